#include "BoardIpcObjects.h"

#include "boardenv.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sim {

namespace {

constexpr long kMqueueMagic = 0x19800202;

bool startsWith(const char *name, const std::string &prefix)
{
    return std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
}

int unlinkQueuesListedIn(DIR *d, const char *folder, const std::string &prefix)
{
    if (!d) {
        return 0;
    }
    // A listing that cannot be read through is said (readFolder): what it
    // showed is removed.
    int count = 0;
    boardenv::readFolder(d, folder, [&](const struct dirent &e) {
        if (startsWith(e.d_name, prefix)) {
            count += mq_unlink(("/" + std::string(e.d_name)).c_str()) == 0 ? 1 : 0;
        }
        return true;
    });
    closedir(d);
    return count;
}

int unlinkQueuesListedIn(const char *folder, const std::string &prefix)
{
    return unlinkQueuesListedIn(opendir(folder), folder, prefix);
}

// A readable descriptor of the queue file system whose root fd is, else -1.
int openQueueListing(int fd)
{
    const int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statfs st {};
    if (listing >= 0 && (fstatfs(listing, &st) != 0 || static_cast<long>(st.f_type) != kMqueueMagic)) {
        close(listing);
        return -1;
    }
    return listing;
}

// The supervisor is single-threaded, so the child may use the C library.
int unlinkQueues(const std::string &prefix, int queueFolder)
{
    // Given by whoever started this process, which may mount nothing.
    if (const int listing = queueFolder >= 0 ? openQueueListing(queueFolder) : -1; listing >= 0) {
        DIR *d = fdopendir(listing);
        if (!d) {
            close(listing);
        }
        return unlinkQueuesListedIn(d, "the board's queue file system", prefix);
    }
    // The mount point is a board folder: nothing is left on the machine.
    mkdir(boardenv::path("/sim").c_str(), 0755); // a board that has not run its supervisor yet
    std::string templ = boardenv::path("/sim/mqueue-XXXXXX");
    char *folder = &templ[0];
    if (mkdtemp(folder)) {
        pid_t pid = fork();
        if (pid == 0) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("mqueue", folder, "mqueue", 0, nullptr) != 0) {
                _exit(255);
            }
            int n = unlinkQueuesListedIn(folder, prefix);
            _exit(n > 254 ? 254 : n);
        }
        int status = 0;
        if (pid > 0) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        rmdir(folder);
        if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) != 255) {
            return WEXITSTATUS(status);
        }
    }
    struct statfs st {};
    if (statfs("/dev/mqueue", &st) == 0 && static_cast<long>(st.f_type) == kMqueueMagic) {
        return unlinkQueuesListedIn("/dev/mqueue", prefix);
    }
    return 0;
}

// Empties the object at name (in the folder) in place, as a new one is:
// size 0. Only this process's own regular object: never what a link points
// to, a pipe (the open never waits on one) or another user's object, whose
// holder would keep what it wrote there.
bool emptiedInPlace(int folder, const char *name)
{
    const int object = openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (object < 0) {
        return false;
    }
    struct stat st {};
    const bool own = fstat(object, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    const bool emptied = own && ftruncate(object, 0) == 0;
    close(object);
    return emptied;
}

void clearSharedMemory(const std::string &prefix, const std::vector<std::string> &kept, BoardIpcCleared &cleared)
{
    DIR *d = opendir("/dev/shm");
    if (!d) {
        return;
    }
    const std::string semaphores = "sem." + prefix;
    boardenv::readFolder(d, "/dev/shm", [&](const struct dirent &e) {
        if (startsWith(e.d_name, prefix)) {
            const bool keep = std::find(kept.begin(), kept.end(), e.d_name + prefix.size()) != kept.end();
            if (keep && emptiedInPlace(dirfd(d), e.d_name)) {
                ++cleared.emptied;
            } else {
                cleared.removed += shm_unlink(("/" + std::string(e.d_name)).c_str()) == 0 ? 1 : 0;
            }
        } else if (startsWith(e.d_name, semaphores)) {
            cleared.removed += sem_unlink(("/" + std::string(e.d_name + 4)).c_str()) == 0 ? 1 : 0;
        }
        return true;
    });
    closedir(d);
}

} // namespace

bool isBoardIpcPrefix(const std::string &prefix)
{
    if (prefix.size() < 2 || prefix.size() > 33 || prefix.back() != '_') {
        return false;
    }
    return std::all_of(prefix.begin(), prefix.end() - 1,
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool isBoardQueueFolder(int fd)
{
    const int listing = openQueueListing(fd);
    if (listing < 0) {
        return false;
    }
    close(listing);
    return true;
}

BoardIpcCleared clearBoardIpcObjects(const std::string &prefix, const std::vector<std::string> &kept, int queueFolder)
{
    BoardIpcCleared cleared;
    if (!isBoardIpcPrefix(prefix)) {
        cleared.removed = -1;
        return cleared;
    }
    std::vector<std::string> endings;
    for (const std::string &name : kept) {
        endings.push_back(name.substr(1)); // "/panelSharedMemory": the name after the prefix
    }
    cleared.removed = unlinkQueues(prefix, queueFolder);
    clearSharedMemory(prefix, endings, cleared);
    return cleared;
}

} // namespace sim
