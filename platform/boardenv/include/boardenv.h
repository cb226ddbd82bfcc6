/*
 * The board environment: where this process's board is.
 *
 * On the board every value is the board's own: system paths are used as they
 * are written, POSIX objects keep their names and the local broker is
 * 127.0.0.1:1883. On a PC the simulated board and the tests move all three,
 * so that many panels run side by side without touching the machine:
 *
 *   PANEL_BOARD_ROOT   folder put in front of every absolute system path
 *   PANEL_IPC_PREFIX   text put in front of POSIX object names
 *                      ("/panelSharedMemory" -> "/<prefix>panelSharedMemory")
 *   PANEL_BROKER_HOST  address of the local broker (default 127.0.0.1)
 *   PANEL_BROKER_PORT  port of the local broker (default 1883)
 *
 * The variables are read once, at the first call; unset or empty means the
 * board's value. A board root makes this a simulated board: the seams
 * (board_seams.h) then refuse every action on the machine itself.
 */
#ifndef BOARDENV_H
#define BOARDENV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARDENV_ROOT_VAR "PANEL_BOARD_ROOT"
#define BOARDENV_IPC_PREFIX_VAR "PANEL_IPC_PREFIX"
#define BOARDENV_BROKER_HOST_VAR "PANEL_BROKER_HOST"
#define BOARDENV_BROKER_PORT_VAR "PANEL_BROKER_PORT"

#define BOARDENV_DEFAULT_BROKER_HOST "127.0.0.1"
#define BOARDENV_DEFAULT_BROKER_PORT 1883

/* The board root without a trailing slash; "" on the board. */
const char *boardenv_root(void);

/* 1 when a board root is set (simulated board or test), else 0. */
int boardenv_isSimulated(void);

/* Resolves a system path: an absolute path gets the board root in front, a
 * relative one is returned unchanged. Writes into out (outSize bytes) and
 * returns out; returns NULL and leaves out empty when the result does not fit
 * or an argument is NULL. */
char *boardenv_path(const char *systemPath, char *out, size_t outSize);

/* Resolves a POSIX object name ("/DevMqttQ"): the instance prefix goes after
 * the leading slash. Returns out, or NULL when it does not fit, the name does
 * not start with '/' or an argument is NULL. */
char *boardenv_ipcName(const char *name, char *out, size_t outSize);

/* The instance prefix of POSIX object names; "" on the board. */
const char *boardenv_ipcPrefix(void);

/* The local broker. */
const char *boardenv_brokerHost(void);
int boardenv_brokerPort(void);

/* Reads the variables again. For tests that change them within one process,
 * also while other threads use the values: each of them sees the values of
 * before the reload or those of after it, and a text handed out above stays
 * valid to the process's end. */
void boardenv_reload(void);

/* Where this module's own lines go: a name that another process makes again
 * each time it is removed, while a name is made anew (failure 1 when the
 * making gave up); a folder moved aside that could not be removed, and one
 * that could not be read (failure 1). The program's log takes them (libbasics installs it as it
 * loads); without a reporter they go to standard error. NULL: standard
 * error again. */
typedef void (*boardenv_reporter_fn)(int failure, const char *text);
void boardenv_setReporter(boardenv_reporter_fn reporter);

#ifdef __cplusplus
}

#include <dirent.h>
#include <functional>
#include <mqueue.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace boardenv {
/* The same resolutions for C++ callers; no length limit. */
std::string path(const std::string &systemPath);
std::string ipcName(const std::string &name);
/* How long a name that another process makes again, each time it is
 * removed, is made anew before the making gives up: real time, since it is
 * a race with another process, not the program's own time. */
constexpr int kMakeAnewBoundMs = 5000;
/* Runs attempt (one removal of what stands at a name and one exclusive
 * making of it) until it gives a descriptor, or fails otherwise than with
 * EEXIST. EEXIST means that the name was made again between the two steps:
 * the attempt is repeated, the first three times at once and then in runs
 * of 64 with a pause of 1 ms after each run, for at most kMakeAnewBoundMs;
 * then -1 with EEXIST. what
 * names the name in the lines (boardenv_setReporter) that say so: once
 * when the pauses begin, and once at the end. A removal that fails is no
 * such race: its own errno (never EEXIST) ends the making at once. */
int makeAnew(const char *what, int (*attempt)(void *context), void *context);
/* Removes what stands at name (relative to the folder descriptor, or
 * AT_FDCWD) without following a link, and then at once runs make(context)
 * (may be NULL), which makes the name exclusively: a file, a link, a pipe or
 * a socket is unlinked; a folder that is not the effective user's own is
 * first moved aside within its folder, to a name with a random part that no
 * one else can have made first (where the name is free at once, and only
 * where a removal is allowed: a sticky folder lets no one but the owner and
 * root move another user's name), make runs, and only then is the folder
 * emptied and removed, a link inside never followed (what cannot be removed
 * stays under the moved-aside name, with a line that says so): the name is
 * free no longer than between the two calls, however long the emptying.
 * A folder of the effective user's own is left (EISDIR): a file's name
 * never takes the program's own folder. make's result and errno (0 without
 * make); -1 with errno, make not run, where what stands there could not be
 * removed (EPERM or EACCES where this process may not; EBUSY, with a line,
 * where no free aside name was found). */
int replaceStanding(int folder, const char *name, int (*make)(void *context), void *context);
/* Reads an open folder (opendir, fdopendir) on from where it is, handing
 * each entry but "." and ".." to each, until each returns false or the
 * folder ends. readdir's failure is told from the folder's end (errno): a
 * folder that cannot be read on is never taken for a shorter one: a line
 * (boardenv_setReporter) with what (the folder's name for the line) and -1
 * with errno; else 0. The folder stays open. */
int readFolder(DIR *folder, const char *what, const std::function<bool(const struct dirent &entry)> &each);

/* What stood at a board object's name and was not taken as this process's
 * own: owner (uid_t)-1 when nothing such was found. type: the file type
 * bits (S_IFREG for an object or a file, S_IFDIR, S_IFLNK, S_IFIFO, ...),
 * 0 where they cannot be seen. */
struct Found {
    uid_t owner = static_cast<uid_t>(-1);
    mode_t type = 0;
};
/* A word for a file type: "object" (S_IFREG), "folder", "link", "pipe",
 * "socket", "device", "name" (unknown). */
const char *typeName(mode_t type);

/* Opens a POSIX queue of the board by its system name ("/DevMqttQ"), creating
 * it when absent (mode 0660 for it and for one left by an older start: only
 * the panel's own programs use them; the given size, an existing queue keeps
 * its own), close-on-exec. flags: O_RDONLY, O_WRONLY or O_RDWR.
 * A queue that another user made first (its owner is not this process's
 * user) is never used: that user keeps its own descriptor, whatever the mode.
 * A reader (O_RDONLY, O_RDWR), whose queue it is, removes it and makes it
 * anew (makeAnew: against a process that makes it again, for a bounded
 * time); a writer (O_WRONLY) refuses it (EPERM), so that two programs never
 * make two queues under one name. -1 with errno on failure (EPERM also when
 * the other user's queue cannot be removed, EEXIST when it was made again
 * each time). The queue file system holds queues only: no folder, link or
 * pipe can stand at a queue's name. */
mqd_t openQueue(const std::string &name, int flags, long maxMessages, long messageSize);
/* Opens the board's POSIX shared-memory object by its system name, O_RDONLY
 * or O_RDWR, close-on-exec, without waiting (a pipe at the name does not
 * hold the open). With create, makes it when absent and sets mode on it
 * (made now or left by an older start). What is not this process's own
 * object (another user's object, or a folder, link, pipe or socket at the
 * name, "/dev/shm/<name>") is refused (EPERM) or, with create and
 * remakeForeign, removed and the object made anew (replaceStanding) (its
 * holder keeps the old one; makeAnew against one that is made again); a
 * process that may not remove it refuses it. *found (may be NULL) gets what
 * stood there. A descriptor, or -1 with errno. */
int openSharedMemory(const std::string &name, int flags, bool create, mode_t mode, bool remakeForeign, Found *found);
/* A program's private queue, for reading and writing, with exactly the
 * given permission bits whatever the umask (0 or 0600; 0660 where the
 * board's programs share it), holding nothing from an earlier run: the
 * program's own queue of this size, closed to other users, is opened again
 * and emptied; anything else at the name (another user's queue, one of
 * another size or one that was open to others) is removed and the queue
 * made anew (makeAnew). Bits for other users are refused (EINVAL). -1 with
 * errno on failure (EPERM where another user's queue cannot be removed,
 * EEXIST where it was made again each time). */
mqd_t recreateQueue(const std::string &name, long maxMessages, long messageSize, mode_t mode);
/* Creates every missing folder of folder (an absolute path as given, not
 * resolved), parents first, each with exactly mode whatever the umask;
 * folders that exist keep theirs. false (errno set) when one cannot be
 * made. */
bool makeFolders(const std::string &folder, mode_t mode);
/* bind(2) and connect(2) of a unix socket (fd) to the socket at path, a
 * host path of any length: one that fits in a socket address is used as it
 * is; a longer one (a board root deep in a temporary folder) through a
 * descriptor of its folder, opened for the call and closed again, so that
 * only the socket's own name must fit (ENAMETOOLONG where it does not). The
 * same rights apply as on the path. 0, or -1 with errno. System calls only:
 * a forked child may call them. */
int bindSocket(int fd, const char *path);
int connectSocket(int fd, const char *path);
} // namespace boardenv
#endif

#endif /* BOARDENV_H */
