// panel_shm_name: what scripts/panel-board.sh does at names of a shared
// folder ("/dev/shm", where any user may add a name) that a shell cannot do
// without following a link or opening a pipe that stands there:
//
//   panel_shm_name create PATH    a new file with standard input as its
//                                 content, made exclusively (never through a
//                                 link); exit 3 when the name exists
//   panel_shm_name read PATH      its content, when it is this user's
//                                 regular file with one link
//   panel_shm_name write PATH     standard input as its new content, the same
//                                 file only
//   panel_shm_name place FROM TO  FROM (in a folder of this user's alone) put
//                                 at TO in one step, whatever stands there:
//                                 what stood at TO is left at FROM
//
// Any other failure: exit 1, the reason on standard error.
#include "boardenv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kExists = 3;
// A record is a few lines: more than this is not one.
constexpr size_t kMaxContent = 64 * 1024;
// place: each try is one atomic step; a name that another process removes
// and makes again between two of them is tried again, so many times.
constexpr int kPlaceTries = 1000;

int fail(const char *verb, const char *path, const char *why)
{
    std::fprintf(stderr, "panel_shm_name: %s %s: %s\n", verb, path, why);
    return 1;
}

bool readAll(int fd, std::string &out)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > kMaxContent) {
            errno = EFBIG;
            return false;
        }
    }
}

bool writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file at path opened (never through a link, never waiting on a pipe)
// when it is this user's regular file with one link; else -1, the reason in
// why.
int openOwnFile(const char *path, int access, std::string &why)
{
    const int fd = open(path, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP ? "a link: not used" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        why = std::string("not this user's regular file with one link (") + boardenv::typeName(st.st_mode) +
              " of uid " + std::to_string(st.st_uid) + ", " + std::to_string(st.st_nlink) + " link(s)): not used";
        close(fd);
        return -1;
    }
    // Read and written as a file from here on: nothing blocks on it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int create(const char *path)
{
    std::string content;
    if (!readAll(STDIN_FILENO, content)) {
        return fail("create", path, std::strerror(errno));
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) {
            return kExists;
        }
        return fail("create", path, std::strerror(errno));
    }
    const bool written = writeAll(fd, content);
    const int error = errno;
    if (close(fd) != 0 || !written) {
        unlink(path); // made a moment ago, this user's in a folder where only its owner removes it
        return fail("create", path, std::strerror(written ? errno : error));
    }
    return 0;
}

int readFile(const char *path)
{
    std::string why;
    const int fd = openOwnFile(path, O_RDONLY, why);
    if (fd < 0) {
        return fail("read", path, why.c_str());
    }
    std::string content;
    const bool read = readAll(fd, content);
    const int error = errno;
    close(fd);
    if (!read) {
        return fail("read", path, std::strerror(error));
    }
    return writeAll(STDOUT_FILENO, content) ? 0 : 1;
}

int writeFile(const char *path)
{
    std::string content;
    if (!readAll(STDIN_FILENO, content)) {
        return fail("write", path, std::strerror(errno));
    }
    std::string why;
    const int fd = openOwnFile(path, O_WRONLY, why);
    if (fd < 0) {
        return fail("write", path, why.c_str());
    }
    const bool written = ftruncate(fd, 0) == 0 && writeAll(fd, content);
    const int error = errno;
    if (close(fd) != 0 || !written) {
        return fail("write", path, std::strerror(written ? errno : error));
    }
    return 0;
}

// An exchange puts FROM at TO whatever stands there (a folder, a link, a
// pipe, a file) in one step; with nothing there, a rename that replaces
// nothing. Either way no moment exists where TO is free for another user.
int place(const char *from, const char *to)
{
    for (int tries = 0; tries < kPlaceTries; ++tries) {
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
            return 0;
        }
        if (errno != ENOENT) {
            return fail("place", to, std::strerror(errno));
        }
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
            return 0;
        }
        if (errno != EEXIST) {
            return fail("place", to, std::strerror(errno));
        }
    }
    return fail("place", to, "made again by another process at each try");
}

} // namespace

int main(int argc, char **argv)
{
    const std::string verb = argc >= 2 ? argv[1] : "";
    if (argc == 3 && verb == "create") {
        return create(argv[2]);
    }
    if (argc == 3 && verb == "read") {
        return readFile(argv[2]);
    }
    if (argc == 3 && verb == "write") {
        return writeFile(argv[2]);
    }
    if (argc == 4 && verb == "place") {
        return place(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: panel_shm_name create|read|write PATH, or panel_shm_name place FROM TO\n");
    return 2;
}
