// The CPU a log line costs (user + system time of the writing process, from
// getrusage), measured by hand (not a test): a line to the program's own
// file, a record to system_events.log, and records to system_events.log from
// two processes at once (each process's own CPU per record, averaged).
//
//   build/bench/platform/vtllog/vtllog_bench [lines]     (default 200000)
//
// The files are in a board root of its own under TMPDIR (or /tmp), made and
// removed by the bench; the files roll over as they do on the board.
#include "boardenv.h"
#include "logging_vtl.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Microseconds of CPU per line.
double ownFileLines(long lines)
{
    const double start = cpuSeconds();
    for (long i = 0; i < lines; ++i) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device [%d] status: battery %d%%, rssi %d, supervision ok, line %ld", 12, 87,
                   -71, i);
    }
    return (cpuSeconds() - start) * 1e6 / static_cast<double>(lines);
}

double eventRecords(long lines)
{
    const double start = cpuSeconds();
    for (long i = 0; i < lines; ++i) {
        LOG_system_event(
            14, ("SOCKET OPEN: Server [ 10.0.0.1 ] Port [ 443 ] Name [ NONAME ] " + std::to_string(i)).c_str());
    }
    return (cpuSeconds() - start) * 1e6 / static_cast<double>(lines);
}

// Two processes writing records at once; the second is a fresh process of
// its own (its own descriptors), started by fork before either writes.
double twoWriters(long lines)
{
    int answer[2];
    if (pipe(answer) != 0) {
        return -1;
    }
    const pid_t other = fork();
    if (other == 0) {
        vtllog_init("BENCH2");
        const double us = eventRecords(lines);
        const ssize_t n = write(answer[1], &us, sizeof us);
        _exit(n == sizeof us ? 0 : 1);
    }
    vtllog_init("BENCH");
    const double mine = eventRecords(lines);
    double theirs = -1;
    if (read(answer[0], &theirs, sizeof theirs) != sizeof theirs) {
        theirs = -1;
    }
    waitpid(other, nullptr, 0);
    close(answer[0]);
    close(answer[1]);
    return (mine + theirs) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const long lines = argc > 1 ? std::atol(argv[1]) : 200000;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vtllog_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || lines <= 0) {
        std::perror("vtllog_bench: a board root");
        return 1;
    }
    setenv(BOARDENV_ROOT_VAR, pattern.c_str(), 1);
    boardenv_reload();
    if (vtllog_init("BENCH") != 0 || vtllog_setSeverity("DEBUG") != 0) {
        std::fprintf(stderr, "vtllog_bench: logging did not start in %s\n", pattern.c_str());
        return 1;
    }
    ownFileLines(lines / 10); // warm-up: the page cache, the allocator
    const double own = ownFileLines(lines);
    const double events = eventRecords(lines);
    const double two = twoWriters(lines);
    std::printf("own file %.3f us/line, system_events.log %.3f us/record, two writers %.3f us/record\n", own, events,
                two);
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return 0;
}
