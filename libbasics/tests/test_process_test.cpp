// A test process (this one: it links the board's testing library) without a
// board root never acts on the machine: a reboot, the clock, the kernel log's
// clear, a command and a route are refused, recorded and fail the test.
//
// Each call runs in a child that first drops the capabilities these calls
// need, so that even a broken guard could not reach the machine; the child
// reports what the seam answered and what was recorded.
#include "TestUtil.h"
#include "board_seams.h"
#include "boardenv.h"
#include "vtlutils.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/route.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void dropMachineCapabilities()
{
    const int caps[] = {CAP_SYS_BOOT, CAP_SYS_TIME, CAP_SYSLOG, CAP_SYS_MODULE, CAP_NET_ADMIN};
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        _exit(90);
    }
    for (int cap : caps) {
        prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, cap, 0, 0);
        const uint32_t bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    if (syscall(SYS_capset, &header, data) != 0) {
        _exit(91);
    }
}

int g_reports = 0;
void countReport(const board::JournalEntry &)
{
    ++g_reports;
}

// Runs call in a child without the machine's capabilities and outside any
// test network namespace; the child's exit code: 0 when the call failed, was
// recorded once under seam and reported once.
int refusedInChild(const char *seam, const std::function<int()> &call)
{
    const pid_t child = fork();
    if (child == 0) {
        dropMachineCapabilities();
        unsetenv("PANEL_NET_NAMESPACE");
        board::clearRefusedMachineCalls();
        board::setMachineCallReporter(countReport);
        const int result = call();
        const std::vector<board::JournalEntry> refused = board::refusedMachineCalls();
        if (result == 0) {
            _exit(1);
        }
        if (refused.size() != 1 || refused[0].seam != seam) {
            _exit(2);
        }
        _exit(g_reports == 1 ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TestProcess, WithoutABoardRootItNeverActsOnTheMachine)
{
    ASSERT_EQ(board_isTestProcess(), 1);
    paneltest::ScopedEnv noRoot(BOARDENV_ROOT_VAR, std::nullopt);
    ASSERT_EQ(boardenv_isSimulated(), 0);
    char folder[] = "/tmp/machine-guard.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string touched = std::string(folder) + "/touched";

    struct Case {
        const char *seam;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"reboot", [] { return board_reboot("Soft Reset Command"); }},
        {"set-clock",
         [] {
             struct timespec when {};
             when.tv_sec = 1900000000;
             return board_setRealtimeClock(&when);
         }},
        {"klog", [] { return board_klogClear(); }},
        {"command", [&touched] { return board_system(("touch " + touched).c_str()) == 0 ? 0 : -1; }},
        {"route", [] { return checkRouteAndAdd("10.99.0.0", "0.0.0.0", "255.255.0.0", "lo", 0, RTF_UP); }},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(refusedInChild(c.seam, c.call), 0) << c.seam;
    }
    struct stat st {};
    EXPECT_NE(stat(touched.c_str(), &st), 0) << "the command ran";
    rmdir(folder);

    // In the test itself a refusal fails the running test.
    EXPECT_NONFATAL_FAILURE(board_machineCallAllowed("reboot", "probe"),
                            "a test process without a board root asked the machine: reboot probe");
    board::clearRefusedMachineCalls();
}

} // namespace
