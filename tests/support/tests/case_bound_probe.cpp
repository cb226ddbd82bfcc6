// Cases that end in time, take a second, or never end (in a case, or in a
// suite's set-up), for the test of each case's bound (CaseBound.cpp). The
// hanging case first starts what a case of a board starts: a child that
// ignores SIGTERM, a grandchild in a session of its own and a board root;
// it records them (pid and start time, one per line; then the root) in the
// file CASE_BOUND_PROBE_RECORD names.
#include "ProcessTree.h"
#include "TempBoardRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

[[noreturn]] void sleepLong()
{
    execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
    _exit(127);
}

[[noreturn]] void hangForever()
{
    for (;;) {
        pause();
    }
}

void record(std::ofstream &out, pid_t pid)
{
    // The child may not have run yet: its entry is there from the fork on.
    paneltest::ProcessEntry e;
    ASSERT_TRUE(paneltest::readProcessEntry(pid, e));
    out << pid << " " << e.start << "\n";
}

TEST(CaseBoundProbe, EndsInTime) {}

TEST(CaseBoundProbe, TakesASecond)
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(CaseBoundProbe, Hangs)
{
    const char *recordPath = std::getenv("CASE_BOUND_PROBE_RECORD");
    ASSERT_NE(recordPath, nullptr);
    std::ofstream out(recordPath);
    const pid_t stubborn = fork();
    if (stubborn == 0) {
        signal(SIGTERM, SIG_IGN); // kept across exec
        sleepLong();
    }
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t leader = fork();
    if (leader == 0) {
        setsid();
        const pid_t inner = fork();
        if (inner == 0) {
            sleepLong();
        }
        const ssize_t w = write(started[1], &inner, sizeof inner);
        (void)w;
        waitpid(inner, nullptr, 0);
        _exit(0);
    }
    pid_t inner = -1;
    ASSERT_EQ(read(started[0], &inner, sizeof inner), static_cast<ssize_t>(sizeof inner));
    record(out, stubborn);
    record(out, leader);
    record(out, inner);
    paneltest::TempBoardRoot board(false);
    out << board.root() << "\n";
    out.close();
    hangForever();
}

class CaseBoundProbeSetUp : public testing::Test {
  protected:
    static void SetUpTestSuite() { hangForever(); }
};

TEST_F(CaseBoundProbeSetUp, NeverRuns) {}

} // namespace
