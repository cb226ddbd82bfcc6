/*
 * ipcns_run [--uid N] [--test-program] PROGRAM [ARGS...]
 *
 * Runs a program in an IPC namespace of its own, where the POSIX queue limits
 * are raised to what the board's queues need (256 messages per queue). The
 * machine's own limits are never touched: the values are written only after
 * unshare has succeeded, and they belong to the new namespace alone.
 *
 * The program runs as a user of its own (N, or one made from this process's
 * id) with a group of its own. The kernel charges queue memory to the user
 * that creates a queue, across all namespaces, and root cannot raise that
 * budget here: each board (each test, each run command) then has a budget of
 * its own, and boards side by side never take each other's queues.
 *
 * A board needs no capability once its namespace is made and its limits
 * raised: the program keeps none. A test program (--test-program) keeps
 * those the tests use, never those that change the machine (BoardUser.h).
 *
 * That user may not enter folders that root may (a checkout under "/root",
 * 0700): a program or a library it loads that the user cannot reach ends the
 * run with the folder (or file) that keeps the user out, not with the
 * loader's "cannot open shared object file".
 *
 * The program also gets a mount namespace of its own whose mounts are
 * private (nothing mounted there reaches the machine's mount table, and it
 * all goes with the program's last process), named in PANEL_MOUNT_NAMESPACE
 * ("mnt:[<inode>]"): a test program's board mounts its RAM folders there
 * (TempBoardRoot). Without one (a warning), the variable is not set.
 */
#include "BoardPlace.h"
#include "BoardUser.h"
#include "TempBoardRoot.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

struct Limit {
    const char *file;
    long atLeast;
};

// The board's largest queues hold 256 messages of under 1 KiB.
constexpr Limit kLimits[] = {
    {"/proc/sys/fs/mqueue/msg_max", 256},
    {"/proc/sys/fs/mqueue/msgsize_max", 8192},
    {"/proc/sys/fs/mqueue/queues_max", 256},
};

long readLong(const char *file)
{
    FILE *f = fopen(file, "r");
    if (!f) {
        return -1;
    }
    long v = -1;
    if (fscanf(f, "%ld", &v) != 1) {
        v = -1;
    }
    fclose(f);
    return v;
}

bool raiseLimit(const Limit &limit)
{
    long current = readLong(limit.file);
    if (current >= limit.atLeast) {
        return true;
    }
    FILE *f = fopen(limit.file, "w");
    if (!f) {
        fprintf(stderr, "ipcns_run: cannot open %s: %s\n", limit.file, strerror(errno));
        return false;
    }
    bool ok = fprintf(f, "%ld\n", limit.atLeast) > 0;
    ok = fclose(f) == 0 && ok;
    if (!ok || readLong(limit.file) < limit.atLeast) {
        fprintf(stderr, "ipcns_run: cannot raise %s to %ld\n", limit.file, limit.atLeast);
        return false;
    }
    return true;
}

namespace fs = std::filesystem;

// The file execvp runs for name: name itself when it holds a slash, else the
// first executable of that name in PATH's folders; empty when there is none.
std::string programFile(const std::string &name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char *path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    for (size_t start = 0; start <= folders.size();) {
        const size_t colon = std::min(folders.find(':', start), folders.size());
        const std::string folder = colon > start ? folders.substr(start, colon - start) : ".";
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = colon + 1;
    }
    return "";
}

// Why this process (the board's user by now) cannot reach path, as the
// loader or execvp opens it: the first folder on the way that the user may
// not enter, else the file itself. The kernel is asked with the process's
// own rights and capabilities.
std::string keptOut(const std::string &path, const char *what)
{
    // A path from the working folder starts there: the user may be unable
    // to enter even that. Shown whole, looked at as opened.
    std::error_code ec;
    const std::string start = path[0] == '/' ? "" : fs::current_path(ec).string() + "/";
    auto describe = [&start](const char *verb, const std::string &at) {
        const std::string shown = at == "." ? start.substr(0, start.size() - 1) : start + at;
        char text[512];
        struct stat st {};
        if (stat(at.c_str(), &st) != 0) {
            std::snprintf(text, sizeof text, "cannot %s %s: %s", verb, shown.c_str(), std::strerror(errno));
        } else {
            std::snprintf(text, sizeof text, "cannot %s %s (owner %lu, mode %04o)", verb, shown.c_str(),
                          static_cast<unsigned long>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        }
        return std::string(text);
    };
    for (size_t slash = path[0] == '/' ? path.find('/', 1) : 0; slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = slash == 0 ? "." : path.substr(0, slash);
        const int fd = open((folder + "/.").c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            return describe("enter", folder) + ", on the way to " + path;
        }
        close(fd);
    }
    return describe(what, path);
}

// of: the program whose library path is (nullptr for the program itself).
void refuse(uid_t uid, const std::string &why, const char *of)
{
    fprintf(stderr,
            "ipcns_run: user %lu %s%s%s%s: run it from a folder every user may enter, or a test program "
            "with --test-program\n",
            static_cast<unsigned long>(uid), why.c_str(), of != nullptr ? " (a library of " : "",
            of != nullptr ? of : "", of != nullptr ? ")" : "");
}

// A mount namespace of the program's own, its mounts private, named in the
// variable; without one the program runs on (its boards keep their RAM
// folders on the disk).
void privateMounts()
{
    unsetenv(paneltest::kMountNamespaceVar);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fprintf(stderr, "ipcns_run: warning: no private mount namespace: %s\n", strerror(errno));
        return;
    }
    const std::string identity = paneltest::currentMountNamespace();
    if (!identity.empty()) {
        setenv(paneltest::kMountNamespaceVar, identity.c_str(), 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    int first = 1;
    // A process id makes it unique among the boards that run at the same time.
    uid_t uid = paneltest::kBoardUserBase + static_cast<uid_t>(getpid());
    uint64_t keep = 0;
    for (;;) {
        if (argc > first + 1 && strcmp(argv[first], "--uid") == 0) {
            char *end = nullptr;
            const unsigned long value = strtoul(argv[first + 1], &end, 10);
            if (end == argv[first + 1] || *end != '\0' || value == 0 || value >= 0xFFFFFFFFUL) {
                fprintf(stderr, "ipcns_run: --uid needs a user id other than 0\n");
                return 2;
            }
            uid = static_cast<uid_t>(value);
            first += 2;
        } else if (argc > first && strcmp(argv[first], "--test-program") == 0) {
            keep = paneltest::kTestProgramCapabilities;
            first += 1;
        } else {
            break;
        }
    }
    if (argc <= first) {
        fprintf(stderr, "usage: ipcns_run [--uid N] [--test-program] PROGRAM [ARGS...]\n");
        return 2;
    }
    if (unshare(CLONE_NEWIPC) != 0) {
        fprintf(stderr, "ipcns_run: unshare(CLONE_NEWIPC) failed: %s\n", strerror(errno));
        return 126;
    }
    for (const Limit &limit : kLimits) {
        if (!raiseLimit(limit)) {
            return 126;
        }
    }
    privateMounts();
    // What the program loads, as root finds it: the board's user must find
    // each of them too.
    const std::string program = programFile(argv[first]);
    const std::vector<std::string> libraries =
        program.empty() ? std::vector<std::string>{} : sim::ownLibraries(program);
    if (int err = paneltest::becomeBoardUser(uid, keep); err != 0) {
        fprintf(stderr, "ipcns_run: cannot become user %lu with its capabilities: %s\n",
                static_cast<unsigned long>(uid), strerror(err));
        return 126;
    }
    // A library this user cannot open where root found it may still be found
    // further along the loader's path: the search as this user tells.
    std::vector<std::string> found;
    bool searched = false;
    for (const std::string &library : libraries) {
        if (sim::openable(library)) {
            continue;
        }
        if (!searched) {
            found = sim::ownLibraries(program);
            searched = true;
        }
        const fs::path name = fs::path(library).filename();
        if (std::none_of(found.begin(), found.end(),
                         [&name](const std::string &at) { return fs::path(at).filename() == name; })) {
            refuse(uid, keptOut(library, "read"), program.c_str());
            return 126;
        }
    }
    execvp(argv[first], argv + first);
    const int err = errno;
    if (err == EACCES && !program.empty()) {
        refuse(uid, keptOut(program, "run"), nullptr);
        return 126;
    }
    fprintf(stderr, "ipcns_run: cannot run %s: %s\n", argv[first], strerror(err));
    return 127;
}
