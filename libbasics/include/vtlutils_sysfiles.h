/*
 * Small file helpers: temporary paths, loading a whole file, and the cellular
 * modem's firmware version that the modem daemons write to
 * "/var/run/version". Paths are system paths, resolved under the board root
 * right before opening.
 */
#ifndef VTLUTILS_SYSFILES_H
#define VTLUTILS_SYSFILES_H

#include <stdbool.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True when path begins with "/tmp/" or "/var/volatile/tmp/"; false for
 * NULL. */
bool vtlutils_is_temp_file(const char *path);

/* Makes the file at a fixed name anew, for writing: whatever stood there (a
 * file, a link, a pipe, another user's folder with what it holds; not a
 * folder of the program's own: EISDIR) is removed, and the name is created
 * exclusively without following a link, so a link planted in a shared
 * folder such as "/tmp" is never written through, nor a file another user
 * made first. A name that another process makes again between the two steps
 * is made anew for a bounded time (boardenv::makeAnew; EEXIST after it).
 * The file gets mode whatever the umask. Returns the open descriptor
 * (close-on-exec), or -1 with errno set (NULL path: EINVAL; a name that
 * cannot be removed, such as another user's file in a sticky folder when
 * the program is not root: EPERM or EACCES, and that file is left as it
 * was). Another user's folder is moved aside, the file made at once, and
 * the folder emptied after (boardenv::replaceStanding). */
int vtlutils_createFresh(const char *path, mode_t mode);

/* vtlutils_createFresh for the name in an open folder (a descriptor of
 * openat(), or AT_FDCWD with a host path): removed, then made exclusively. */
int vtlutils_createFreshAt(int folder, const char *name, mode_t mode);

/* Opens the folder at a system path for openat(), walking it one name at a
 * time from the board's root without following a link at any name, and
 * making the missing ones with mode: a link planted at a name in a shared
 * folder ("/tmp/certificates") leads nowhere. Returns the descriptor
 * (close-on-exec), or -1 with errno set (a link on the way: ELOOP or
 * ENOTDIR; ".." in the path: EINVAL). */
int vtlutils_openFolderNoFollow(const char *folder, mode_t mode);

/* vtlutils_openFolderNoFollow, for a folder the program keeps its own files
 * in: no one else may put a name in it or in a folder on the way that
 * someone else could swap. A folder is the program's own when the effective
 * user owns it and group and others may not write in it. Of the walk these
 * must be the program's own: the folder itself, every folder the walk makes,
 * and every folder below one that someone else may write in (a shared folder
 * such as "/tmp", mode 1777: "/tmp/certificates/" and "/tmp/certificates/ca/"
 * of "/tmp/certificates/ca/"); root's folders count as the program's own on
 * the way. The shared folder itself and the folders above it are not
 * checked (the board root is taken as it is). Returns the descriptor, or -1
 * with errno set (another's or an open folder: EPERM). */
int vtlutils_openOwnFolder(const char *folder, mode_t mode);

/* Opens the file at a fixed name for reading, refusing another user's file
 * or a link: the folders are walked as vtlutils_openOwnFolder walks them
 * (none made; the last may be the shared folder itself), the name is opened
 * without following a link or waiting (a pipe planted there does not hold
 * the program), and it must be a regular file owned by the effective user or
 * root with this one name (a file with a second name, a hard link someone
 * else may have made to it, is refused). Returns the descriptor
 * (close-on-exec, blocking reads), or -1 with errno set (missing: ENOENT; a
 * link: ELOOP; not a regular file: EINVAL; another user's file, a file with
 * more than one name, or a folder on the way that is not the program's:
 * EPERM). */
int vtlutils_openOwnFile(const char *path);

/* vtlutils_openOwnFile for the name in an open folder (a descriptor the
 * caller has already walked to). */
int vtlutils_openOwnFileAt(int folder, const char *name);

/* Whether the file at a fixed name is the program's own, as
 * vtlutils_openOwnFile would open it: for a name handed to a library or a
 * script that opens it by name itself (libcurl's and paho's TLS files, a
 * document for the import scripts). What is checked stays so until the name
 * is used, as no one else can change the folders on the way. false with
 * errno set as vtlutils_openOwnFile sets it. */
bool vtlutils_isOwnFile(const char *path);

/* The TLS files a library is about to be handed by name (ca, cert, key; a
 * NULL one is not used): true when each is the program's own
 * (vtlutils_isOwnFile). Else each one that is not is logged with why, and
 * false: another user's authority would be trusted, or its key used. */
bool vtlutils_ownTlsFiles(const char *ca, const char *cert, const char *key);

/* Loads the whole file into a new buffer (malloc; the caller frees it, also
 * after a failure that left it set). Returns the number of bytes loaded: the
 * file's size when it was opened (a file that grows meanwhile is read only up
 * to that size; one that shrinks gives what is left), 0 for an empty file
 * (the buffer is still allocated), or -1: the file cannot be opened or
 * examined (*bufferOut untouched), no memory (*bufferOut NULL), a read error
 * (*bufferOut set). NULL arguments give -1. The file is opened read-only. */
long allocFileToBuff(const char *path, char **bufferOut);

/* Copies the first line of "/var/run/version", with its line end, into out,
 * cut to size - 1 characters and terminated. 0, or 2 when the file is
 * missing, unreadable or empty (out then holds an empty text), or an argument
 * is NULL or size is 0. */
int vtlutils_readTelitFwFile(char *out, size_t size);

/* Modem application version: finds "A0F." in text and takes up to six
 * characters after it (up to a blank). When the first size of them are
 * digits, out (size + 1 bytes) holds those digits and the result is 0;
 * otherwise out is empty and the result 2. The first size bytes of out are
 * cleared first. NULL arguments and a size of 0 give 2 (out emptied when
 * given). */
int getAppModemVersion(const char *text, char *out, size_t size);

/* Modem beta version: after "A0F.", skips to the first '-', expects 'B' and
 * takes up to three characters after it. When the first size of them are
 * digits, out (size + 1 bytes) holds them and the result is 0; otherwise out
 * holds the leading digits (possibly none) and the result is 2. */
int getAppBetaModemVersion(const char *text, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_SYSFILES_H */
