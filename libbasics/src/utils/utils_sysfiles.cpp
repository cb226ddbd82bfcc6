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
    const std::string real = boardenv::path(path);
    if (unlink(real.c_str()) != 0 && errno != ENOENT) {
        return -1;
    }
    // Exclusive: a link planted at the name after the removal is refused.
    const int fd = open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
        (void)fchmod(fd, mode);
    }
    return fd;
}

int vtlutils_openFolderNoFollow(const char *folder, mode_t mode)
{
    if (folder == nullptr || folder[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    const std::string path(folder);
    int dir = open(path[0] == '/' ? boardenv::path("/").c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t start = 0; dir >= 0 && start < path.size();) {
        size_t end = path.find('/', start);
        end = end == std::string::npos ? path.size() : end;
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        int next = -1;
        if (name == "..") {
            errno = EINVAL;
        } else {
            next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && (mkdirat(dir, name.c_str(), mode) == 0 || errno == EEXIST)) {
                next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
        }
        const int error = errno;
        close(dir);
        dir = next;
        errno = error;
    }
    return dir;
}

int vtlutils_openOwnFolder(const char *folder, mode_t mode)
{
    const int dir = vtlutils_openFolderNoFollow(folder, mode);
    struct stat st {};
    if (dir >= 0 && (fstat(dir, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        close(dir);
        errno = EPERM;
        return -1;
    }
    return dir;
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
