// Cases that end in time, take a second, or never end (in a case, or in a
// suite's set-up), for the test of each case's bound (CaseBound.cpp). The
// hanging case first starts what a case of a board starts: a child that
// ignores SIGTERM, a grandchild in a session of its own and a board root;
// it records them (pid and start time, one per line; then the root) in the
// file CASE_BOUND_PROBE_RECORD names. The CaseThreadsProbe cases are for
// the check of the threads a case leaves running (CaseThreads.cpp).
#include "ProcessTree.h"
#include "TempBoardRoot.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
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

// A worker left waiting on a pipe that no one writes to: it outlives its case.
void leaveAWaitingThread()
{
    static int never[2];
    ASSERT_EQ(pipe(never), 0);
    std::thread([] {
        pthread_setname_np(pthread_self(), "probeLeftOn");
        char c;
        const ssize_t r = read(never[0], &c, 1);
        (void)r;
    }).detach();
}

TEST(CaseThreadsProbe, LeavesAThreadRunning)
{
    leaveAWaitingThread();
}

TEST(CaseThreadsProbe, JoinsItsThread)
{
    std::thread worker([] {});
    worker.join();
}

// Detached on its last step: it ends on its own soon after the case.
TEST(CaseThreadsProbe, ItsDetachedThreadEndsSoonAfter)
{
    std::thread([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }).detach();
}

} // namespace
