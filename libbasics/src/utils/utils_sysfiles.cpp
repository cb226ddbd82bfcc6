// Temporary paths, whole-file loading and the modem firmware version; see
// vtlutils_sysfiles.h.

#include "boardenv.h"
#include "logging_vtl.h"
#include "vtlutils_sysfiles.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kModemVersionFile = "/var/run/version";
constexpr const char *kModemVersionMark = "A0F.";
constexpr size_t kReadChunk = 256;

bool startsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Number of leading decimal digits of text, looking at most max characters.
size_t leadingDigits(const char *text, size_t max)
{
    size_t n = 0;
    while (n < max && isdigit(static_cast<unsigned char>(text[n]))) {
        ++n;
    }
    return n;
}

// A folder only the program may put names in: owned by the effective user
// (or root, where rootToo), closed to writing by group and others.
bool ownFolder(const struct stat &st, bool rootToo)
{
    return (st.st_uid == geteuid() || (rootToo && st.st_uid == 0)) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens folder name by name from the board's root ("." for a relative
// path) without following a link, making the missing names with mode when
// make is set. With own, every folder the walk makes and every folder below
// one that someone else may write in (a shared folder such as "/tmp") must
// be the program's own (ownFolder, root's too): another user could swap
// such a folder's names. The descriptor, or -1 with errno set.
int walkFolders(const char *folder, mode_t mode, bool make, bool own)
{
    if (folder == nullptr || folder[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    const std::string path(folder);
    int dir = open(path[0] == '/' ? boardenv::path("/").c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool belowShared = false;
    for (size_t start = 0; dir >= 0 && start < path.size();) {
        size_t end = path.find('/', start);
        end = end == std::string::npos ? path.size() : end;
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        int next = -1;
        bool made = false;
        if (name == "..") {
            errno = EINVAL;
        } else {
            next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && make) {
                made = mkdirat(dir, name.c_str(), mode) == 0;
                if (made || errno == EEXIST) {
                    next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                }
            }
        }
        struct stat st {};
        if (next >= 0 && own) {
            if (fstat(next, &st) != 0) {
                close(next);
                next = -1;
            } else if ((made || belowShared) && !ownFolder(st, true)) {
                close(next);
                next = -1;
                errno = EPERM;
            } else {
                belowShared = belowShared || !ownFolder(st, true);
            }
        }
        const int error = errno;
        close(dir);
        dir = next;
        errno = error;
    }
    return dir;
}

struct FreshName {
    int folder;
    const char *name;
    mode_t mode;
};

// The exclusive making, right after the removal: a link or a file planted
// at the name meanwhile is refused.
int makeExclusive(void *context)
{
    const FreshName &fresh = *static_cast<const FreshName *>(context);
    const int fd = openat(fresh.folder, fresh.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fresh.mode);
    if (fd >= 0) {
        (void)fchmod(fd, fresh.mode);
    }
    return fd;
}

// One removal and one exclusive making of a fresh name (boardenv::makeAnew
// repeats it while another process makes the name again in between).
// Another user's file in a sticky folder cannot be removed by a program
// that is not root: then nothing is made, and that file is not written.
int makeFresh(void *context)
{
    const FreshName &fresh = *static_cast<const FreshName *>(context);
    return boardenv::replaceStanding(fresh.folder, fresh.name, makeExclusive, context);
}

} // namespace

extern "C" {

bool vtlutils_is_temp_file(const char *path)
{
    return path != nullptr && (startsWith(path, "/tmp/") || startsWith(path, "/var/volatile/tmp/"));
}

int vtlutils_createFresh(const char *path, mode_t mode)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return vtlutils_createFreshAt(AT_FDCWD, boardenv::path(path).c_str(), mode);
}

int vtlutils_createFreshAt(int folder, const char *name, mode_t mode)
{
    if (name == nullptr || name[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    FreshName fresh{folder, name, mode};
    return boardenv::makeAnew(name, makeFresh, &fresh);
}

int vtlutils_openFolderNoFollow(const char *folder, mode_t mode)
{
    return walkFolders(folder, mode, true, false);
}

int vtlutils_openOwnFolder(const char *folder, mode_t mode)
{
    const int dir = walkFolders(folder, mode, true, true);
    struct stat st {};
    if (dir >= 0 && (fstat(dir, &st) != 0 || !ownFolder(st, false))) {
        close(dir);
        errno = EPERM;
        return -1;
    }
    return dir;
}

int vtlutils_openOwnFile(const char *path)
{
    const char *slash = path != nullptr ? strrchr(path, '/') : nullptr;
    if (path == nullptr || (slash != nullptr && slash[1] == '\0') || path[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    const std::string folder = slash != nullptr ? std::string(path, static_cast<size_t>(slash - path) + 1) : ".";
    const int dir = walkFolders(folder.c_str(), 0, false, true);
    if (dir < 0) {
        return -1;
    }
    const int fd = vtlutils_openOwnFileAt(dir, slash != nullptr ? slash + 1 : path);
    const int error = errno;
    close(dir);
    errno = error;
    return fd;
}

int vtlutils_openOwnFileAt(int folder, const char *name)
{
    if (name == nullptr || name[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    // Without waiting: a pipe planted at the name would hold the open.
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if ((st.st_uid != geteuid() && st.st_uid != 0) || st.st_nlink != 1) {
        // Another user's file, or a second name of a file (a hard link
        // another user made to one of the panel's files).
        error = EPERM;
    } else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool vtlutils_isOwnFile(const char *path)
{
    const int fd = vtlutils_openOwnFile(path);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

bool vtlutils_ownTlsFiles(const char *ca, const char *cert, const char *key)
{
    bool own = true;
    for (const char *file : {ca, cert, key}) {
        if (file != nullptr && !vtlutils_isOwnFile(file)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The TLS file %s is not the panel's own: %s", file, strerror(errno));
            own = false;
        }
    }
    return own;
}

long allocFileToBuff(const char *path, char **bufferOut)
{
    if (path == nullptr || bufferOut == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "error opening file");
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "loading file content '%s' into dynamic memory", path);
    // Size and content come from the same open file, read-only.
    const std::string real = boardenv::path(path);
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "error opening file %d", errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<unsigned long long>(st.st_size) >= LONG_MAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "error opening file");
        close(fd);
        return -1;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // At least one byte, so that an empty file also gets a buffer to free.
    *bufferOut = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (*bufferOut == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "unable to allocate enough memory");
        close(fd);
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "memory allocated successfully");
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "file opened successfully");
    // Never past the size taken above: a file that grows meanwhile is cut.
    size_t total = 0;
    bool failed = false;
    while (total < size) {
        size_t want = size - total < kReadChunk ? size - total : kReadChunk;
        ssize_t n = read(fd, *bufferOut + total, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "file red encountered an error %d", errno);
            failed = true;
            break;
        }
        if (n == 0) {
            break; // shrank meanwhile
        }
        total += static_cast<size_t>(n);
    }
    if (!failed) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "file red %d bytes", static_cast<int>(total));
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "closing file...  ");
    int closed = close(fd);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "file closed %d", closed);
    return failed ? -1 : static_cast<long>(total);
}

int vtlutils_readTelitFwFile(char *out, size_t size)
{
    if (out == nullptr || size == 0) {
        return 2;
    }
    out[0] = '\0';
    const std::string real = boardenv::path(kModemVersionFile);
    FILE *file = fopen(real.c_str(), "re");
    if (file == nullptr) {
        return 2;
    }
    // fgets keeps the line end and cuts at size - 1 characters.
    const int limit = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    const bool read = fgets(out, limit, file) != nullptr;
    fclose(file);
    if (!read) {
        out[0] = '\0';
        return 2;
    }
    return 0;
}

int getAppModemVersion(const char *text, char *out, size_t size)
{
    if (out == nullptr) {
        return 2;
    }
    if (size > 0) {
        memset(out, 0, size);
    }
    out[0] = '\0';
    const char *mark = text != nullptr ? strstr(text, kModemVersionMark) : nullptr;
    if (mark == nullptr || size == 0) {
        return 2;
    }
    char found[7] = {};
    if (sscanf(mark + strlen(kModemVersionMark), "%6s", found) != 1 || leadingDigits(found, sizeof found - 1) < size) {
        return 2;
    }
    memcpy(out, found, size);
    out[size] = '\0';
    return 0;
}

int getAppBetaModemVersion(const char *text, char *out, size_t size)
{
    if (out == nullptr) {
        return 2;
    }
    if (size > 0) {
        memset(out, 0, size);
    }
    out[0] = '\0';
    const char *mark = text != nullptr ? strstr(text, kModemVersionMark) : nullptr;
    if (mark == nullptr || size == 0) {
        return 2;
    }
    char found[4] = {};
    if (sscanf(mark + strlen(kModemVersionMark), "%*[^-]-B%3s", found) != 1) {
        return 2;
    }
    size_t digits = leadingDigits(found, sizeof found - 1);
    if (digits >= size) {
        memcpy(out, found, size);
        out[size] = '\0';
        return 0;
    }
    memcpy(out, found, digits);
    out[digits] = '\0';
    return 2;
}

} // extern "C"
