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
 * The program also gets a mount namespace of its own whose mounts are
 * private (nothing mounted there reaches the machine's mount table, and it
 * all goes with the program's last process), named in PANEL_MOUNT_NAMESPACE
 * ("mnt:[<inode>]"): a test program's board mounts its RAM folders there
 * (TempBoardRoot). Without one (a warning), the variable is not set.
 */
#include "BoardUser.h"
#include "TempBoardRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Far above any account of the machine; a process id makes it unique among
// the boards that run at the same time.
constexpr unsigned long kBoardUserBase = 1600000000UL;

} // namespace

int main(int argc, char **argv)
{
    int first = 1;
    uid_t uid = static_cast<uid_t>(kBoardUserBase + static_cast<unsigned long>(getpid()));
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
    if (int err = paneltest::becomeBoardUser(uid, keep); err != 0) {
        fprintf(stderr, "ipcns_run: cannot become user %lu with its capabilities: %s\n",
                static_cast<unsigned long>(uid), strerror(err));
        return 126;
    }
    execvp(argv[first], argv + first);
    fprintf(stderr, "ipcns_run: cannot run %s: %s\n", argv[first], strerror(errno));
    return 127;
}
