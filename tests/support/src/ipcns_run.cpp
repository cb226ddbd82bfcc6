/*
 * ipcns_run PROGRAM [ARGS...]
 *
 * Runs a program in an IPC namespace of its own, where the POSIX queue limits
 * are raised to what the board's queues need (256 messages per queue). The
 * machine's own limits are never touched: the values are written only after
 * unshare has succeeded, and they belong to the new namespace alone.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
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

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: ipcns_run PROGRAM [ARGS...]\n");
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
    execvp(argv[1], argv + 1);
    fprintf(stderr, "ipcns_run: cannot run %s: %s\n", argv[1], strerror(errno));
    return 127;
}
