#include "TempBoardRoot.h"

#include "BoardPlace.h"

#include "TestUtil.h"
#include "boardenv.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mqueue.h>
#include <random>
#include <sched.h>
#include <semaphore.h>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace paneltest {

namespace {

constexpr long kMqueueMagic = 0x19800202;

std::atomic<int> g_counter{0};

bool startsWith(const char *name, const std::string &prefix)
{
    return strncmp(name, prefix.c_str(), prefix.size()) == 0;
}

// Calls act(name with its leading slash, context) for each queue of the
// folder whose name starts with prefix; returns how many acts returned true.
// Raw getdents64 and no allocation: this may run in a forked child of a
// threaded process.
int forQueuesIn(int dirFd, const std::string &prefix, bool (*act)(const char *, void *), void *context)
{
    alignas(8) char buffer[4096];
    char name[300];
    int count = 0;
    for (;;) {
        long n = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (long off = 0; off < n;) {
            // linux_dirent64: u64 inode, s64 offset, u16 record length, u8 type, name
            unsigned short reclen = 0;
            memcpy(&reclen, buffer + off + 16, sizeof reclen);
            const char *entryName = buffer + off + 19;
            off += reclen;
            if (reclen == 0) {
                break;
            }
            if (!startsWith(entryName, prefix) || strlen(entryName) + 2 > sizeof name) {
                continue;
            }
            name[0] = '/';
            strcpy(name + 1, entryName);
            if (act(name, context)) {
                ++count;
            }
        }
    }
    return count;
}

bool unlinkOne(const char *name, void *)
{
    return mq_unlink(name) == 0;
}

// Writes the name and a newline to the descriptor the context points at.
bool writeName(const char *name, void *context)
{
    const int fd = *static_cast<int *>(context);
    const size_t length = strlen(name);
    return write(fd, name, length) == static_cast<ssize_t>(length) && write(fd, "\n", 1) == 1;
}

// The queues of this IPC namespace are listed only by an mqueue file system.
// When /dev/mqueue is not one, a child mounts one in a private mount
// namespace of its own, so that the machine's mounts never change. Returns
// the count of the acts that held (at most 254 through a child).
int forQueues(const std::string &prefix, bool (*act)(const char *, void *), void *context)
{
    struct statfs st {};
    if (statfs("/dev/mqueue", &st) == 0 && static_cast<long>(st.f_type) == kMqueueMagic) {
        int fd = open("/dev/mqueue", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return 0;
        }
        int count = forQueuesIn(fd, prefix, act, context);
        close(fd);
        return count;
    }
    std::string dir = (fs::temp_directory_path() / "panel-mq-XXXXXX").string();
    if (!mkdtemp(&dir[0])) {
        return 0;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("mqueue", dir.c_str(), "mqueue", 0, nullptr) != 0) {
            _exit(255);
        }
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            _exit(255);
        }
        int count = forQueuesIn(fd, prefix, act, context);
        _exit(count > 254 ? 254 : count);
    }
    int count = 0;
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) != 255) {
            count = WEXITSTATUS(status);
        }
    }
    rmdir(dir.c_str());
    return count;
}

int unlinkQueues(const std::string &prefix)
{
    return forQueues(prefix, unlinkOne, nullptr);
}

int unlinkShared(const std::string &prefix)
{
    int count = 0;
    DIR *d = opendir("/dev/shm");
    if (!d) {
        return 0;
    }
    const std::string semPrefix = "sem." + prefix;
    while (dirent *e = readdir(d)) {
        if (startsWith(e->d_name, prefix)) {
            count += shm_unlink(("/" + std::string(e->d_name)).c_str()) == 0 ? 1 : 0;
        } else if (startsWith(e->d_name, semPrefix)) {
            count += sem_unlink(("/" + std::string(e->d_name + 4)).c_str()) == 0 ? 1 : 0;
        }
    }
    closedir(d);
    return count;
}

// The board's RAM folder, as its board mounts it.
constexpr const char *kVolatile = "/var/volatile";

// Mounts a tmpfs at the root's "/var/volatile", of this process's user
// (mode 0755, as root's on the board), where the mounts of this process's
// namespace are private: true when mounted. Elsewhere nothing is mounted
// (a mount in the machine's own table would outlive a killed test).
bool mountVolatile(const std::string &root)
{
    const char *named = std::getenv(kMountNamespaceVar);
    if (named == nullptr || named[0] == '\0' || currentMountNamespace() != named) {
        return false;
    }
    const std::string folder = root + kVolatile;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const std::string options =
        "mode=0755,size=64m,uid=" + std::to_string(geteuid()) + ",gid=" + std::to_string(getegid());
    if (mount("panel-volatile", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        fs::remove(folder, ignored); // no capability to mount: as before, made where used
        return false;
    }
    return true;
}

} // namespace

TempBoardRoot::TempBoardRoot(bool setEnvironment)
{
    std::string templ = (fs::temp_directory_path() / "panel-board-XXXXXX").string();
    if (!mkdtemp(&templ[0])) {
        throw std::runtime_error("TempBoardRoot: cannot create a temporary folder: " + std::string(strerror(errno)));
    }
    root_ = fs::canonical(templ).string();
    std::random_device rd;
    char tag[16];
    snprintf(tag, sizeof tag, "%04x", static_cast<unsigned>(rd() & 0xffff));
    ipcPrefix_ = "pt" + std::to_string(getpid()) + "x" + std::to_string(g_counter++) + tag + "_";

    const bool mounted = mountVolatile(root_);
    removal_ = std::make_unique<ExitCleanup>([root = root_, prefix = ipcPrefix_, mounted] {
        unlinkIpcObjects(prefix);
        if (mounted) {
            umount2((root + kVolatile).c_str(), MNT_DETACH);
        }
        removeTree(root);
    });
    if (setEnvironment) {
        // What this process starts (a program, or a script the code under
        // test runs) finds the board's copies of the build's libraries.
        env_ = std::make_unique<ScopedEnv>(ScopedEnv::Values{{BOARDENV_ROOT_VAR, root_},
                                                             {BOARDENV_IPC_PREFIX_VAR, ipcPrefix_},
                                                             {"LD_LIBRARY_PATH", path(sim::kBoardLibraryFolder)}});
    }
}

TempBoardRoot::~TempBoardRoot()
{
    env_.reset();
    removal_.reset();
}

std::string TempBoardRoot::path(const std::string &systemPath) const
{
    if (systemPath.empty() || systemPath[0] != '/') {
        return systemPath;
    }
    return root_ + systemPath;
}

std::string TempBoardRoot::ipcName(const std::string &name) const
{
    if (name.empty() || name[0] != '/') {
        return name;
    }
    return "/" + ipcPrefix_ + name.substr(1);
}

std::string TempBoardRoot::writeFile(const std::string &systemPath, const std::string &content) const
{
    fs::path p = path(systemPath);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("TempBoardRoot: cannot write " + p.string());
    }
    return p.string();
}

std::string TempBoardRoot::copyHostFile(const std::string &hostPath, const std::string &systemPath) const
{
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::ostringstream content;
    content << in.rdbuf();
    return writeFile(systemPath, content.str());
}

std::map<std::string, std::string> TempBoardRoot::environment() const
{
    // The loader takes the board's copies of the build's libraries before
    // the build tree's run path, which the board's user may not enter.
    return {{BOARDENV_ROOT_VAR, root_},
            {BOARDENV_IPC_PREFIX_VAR, ipcPrefix_},
            {"LD_LIBRARY_PATH", path(sim::kBoardLibraryFolder)}};
}

bool TempBoardRoot::placeBuildFile(const std::string &buildFile, const std::string &systemPath) const
{
    return sim::placeBoardFile(buildFile, path(systemPath), path(sim::kBoardLibraryFolder));
}

std::vector<std::string> TempBoardRoot::queueNames(const std::string &prefix)
{
    std::vector<std::string> names;
    int fds[2];
    if (prefix.empty() || pipe2(fds, O_CLOEXEC) != 0) {
        return names;
    }
    // A pipe holds the few names of a board; the child writes them all
    // before it ends.
    forQueues(prefix, writeName, &fds[1]);
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        names.push_back(line);
    }
    return names;
}

int TempBoardRoot::unlinkIpcObjects(const std::string &prefix)
{
    // An empty prefix would name every object of the machine.
    if (prefix.empty() || prefix.find('/') != std::string::npos) {
        return 0;
    }
    return unlinkQueues(prefix) + unlinkShared(prefix);
}

} // namespace paneltest
