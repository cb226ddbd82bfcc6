/*
 * Checks the reboot, clock and kernel log calls in both of their settings. With a temporary board
 * root they must end in the journal and the board's files and leave the tripwire counts at zero;
 * with the root unset they must go through the machine table, which then holds counting stubs.
 * Capabilities are dropped before the first test, so a call that slips past both layers is still
 * refused by the kernel. The last test swaps in a power object and checks that calls go to it only
 * while it is installed.
 */
#include "board_root_fixture.h"
#include "board_seams.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using board::JournalEntry;
using boardtest::SimulatedBoard;
using boardtest::Tripwires;

// A safety net under the tripwires: this test process and every child it
// starts lose the capabilities to reboot, set the clock and clear the kernel
// log, so that even a fault in the seams cannot touch this machine.
class DropMachineCapabilities : public ::testing::Environment {
  public:
    void SetUp() override
    {
        const int caps[] = {CAP_SYS_BOOT, CAP_SYS_TIME, CAP_SYSLOG};
        for (int cap : caps) {
            // The bounding set is separate from the sets changed by capset below: left alone, it
            // could let a program started by root gain these capabilities again.
            prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
        }
        // Version 3 of the interface passes 64 capability bits as two 32-bit words, hence the
        // array of two; pid 0 means the calling thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0) {
            return;
        }
        for (int cap : caps) {
            // CAP_SYS_BOOT is 22, so word 0, bit 22; CAP_SYSLOG is 34, so word 1, bit 2. Only
            // these bits are cleared in what capget returned, which keeps the other capabilities
            // as they were.
            uint32_t bit = 1u << (cap % 32);
            data[cap / 32].effective &= ~bit;
            data[cap / 32].permitted &= ~bit;
            data[cap / 32].inheritable &= ~bit;
        }
        syscall(SYS_capset, &header, data);
    }
};
// Registered during static initialisation, so it is in place before the tests are run. GoogleTest
// owns the object and deletes it.
const auto *const g_dropCapabilities = ::testing::AddGlobalTestEnvironment(new DropMachineCapabilities);

TEST(BoardSeams, TestsRunWithoutTheMachineCapabilities)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    int checked = 0;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0 || line.rfind("CapBnd:", 0) == 0) {
            // Both labels are seven characters long, and stoull skips the tab after them. The mask
            // below needs 1ull because capability 34 lies beyond 32 bits.
            uint64_t caps = std::stoull(line.substr(7), nullptr, 16);
            for (int cap : {CAP_SYS_BOOT, CAP_SYS_TIME, CAP_SYSLOG}) {
                EXPECT_EQ(caps & (1ull << cap), 0u) << line << " still holds capability " << cap;
            }
            ++checked;
        }
    }
    // Without this count the test would pass even if neither line had been found.
    EXPECT_EQ(checked, 2);
}

// Returns only lines ended by a newline: "a\nb" gives just "a", and empty text gives an empty
// vector, on which back() must not be called.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    return out;
}

TEST_F(SimulatedBoard, RefusesToRebootSetTheClockOrClearTheKernelLogAndRecordsTheRequest)
{
    struct timespec when {};
    when.tv_sec = 1900000000;
    // A small value shows that nanoseconds are padded to nine digits: 5 is journalled as
    // .000000005, not .5.
    when.tv_nsec = 5;
    EXPECT_EQ(board_reboot("Reboot after pressing CP Button"), 0);
    EXPECT_EQ(board_setRealtimeClock(&when), 0);
    EXPECT_EQ(board_klogClear(), 0);

    EXPECT_EQ(Tripwires::total(), 0) << "a simulated board acted on the machine";
    std::vector<JournalEntry> expected = {
        {"reboot", "Reboot after pressing CP Button"}, {"set-clock", "1900000000.000000005"}, {"klog-clear", ""}};
    EXPECT_EQ(board::journal(), expected);
    // One line per request: the seam, a tab, the detail. The tab stays when the detail is empty,
    // as for klog-clear.
    EXPECT_EQ(readFile(board::kJournalPath),
              "reboot\tReboot after pressing CP Button\nset-clock\t1900000000.000000005\nklog-clear\t\n");

    // Bad input is refused before anything is recorded.
    when.tv_nsec = 1000000000;
    // 1000000000 is the first value past the valid nanosecond range, which ends at 999999999.
    EXPECT_EQ(board_setRealtimeClock(&when), -1);
    EXPECT_EQ(board_setRealtimeClock(nullptr), -1);
    EXPECT_EQ(board::journal().size(), 3u);
}

TEST_F(SimulatedBoard, JournalFileShowsWhatAnotherProcessAsked)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        board_reboot("All Devices lost");
        // The child's counters are its own copy, so their verdict travels in the exit status.
        // _exit also keeps the child from returning into GoogleTest, where TearDown would delete
        // the folder the parent still reads.
        _exit(Tripwires::total() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(board::journal().empty()); // not asked in this process
    EXPECT_EQ(lines(readFile(board::kJournalPath)), std::vector<std::string>{"reboot\tAll Devices lost"});

    // Tab and newline separate fields and entries in the file, so inside a detail each becomes a
    // space and one request stays one line.
    board::recordInJournal("reboot", "line\nbreak\tand tab");
    EXPECT_EQ(lines(readFile(board::kJournalPath)).back(), "reboot\tline break and tab");
}

TEST_F(SimulatedBoard, KernelLogComesFromTheBoardFile)
{
    char buffer[256] = {};
    EXPECT_EQ(board_klogSize(), board::kSimKlogSize);
    EXPECT_EQ(board_klogRead(buffer, sizeof buffer), 0); // no file: an empty log

    writeFile(board::kSimKernelLogPath, "<6>usb 1-1: new device\n<4>gpio-keys: probe\n");
    int n = board_klogRead(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "<6>usb 1-1: new device\n<4>gpio-keys: probe\n");
    // As the kernel's read-all: the newest bytes when the buffer is short.
    n = board_klogRead(buffer, 6);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "probe\n");
    EXPECT_EQ(board_klogRead(nullptr, 10), -1);

    EXPECT_EQ(board_klogClear(), 0);
    EXPECT_EQ(board_klogRead(buffer, sizeof buffer), 0);
    EXPECT_EQ(board::journal(), (std::vector<JournalEntry>{{"klog-clear", ""}}));

    // The buffer holds only its size; older lines have gone.
    std::string big(board::kSimKlogSize + 100, 'a');
    big.replace(big.size() - 4, 4, "END\n");
    writeFile(board::kSimKernelLogPath, big);
    // Twice the log size, so that the limit seen below comes from the simulated log and not from
    // the caller's buffer.
    std::vector<char> all(board::kSimKlogSize * 2);
    n = board_klogRead(all.data(), static_cast<int>(all.size()));
    ASSERT_EQ(n, board::kSimKlogSize);
    EXPECT_EQ(std::string(all.data() + n - 4, 4), "END\n");

    EXPECT_EQ(Tripwires::total(), 0);
}

// On the board itself the same calls reach the machine, through the table the
// tests replace: this is what the tripwires above stand in for.
TEST(BoardSeams, OnTheBoardTheMachineCallsAreMade)
{
    // This test has no fixture, so it resets the counters, unsets the root and restores the table
    // by itself.
    Tripwires::reset();
    paneltest::ScopedEnv onTheBoard(BOARDENV_ROOT_VAR, std::nullopt);
    board::detail::MachineOps previous = board::detail::setMachineOps(Tripwires::ops());
    // Must be an ASSERT placed before the first call: if the stubs were not installed, going on
    // would call the real reboot.
    ASSERT_EQ(board::detail::machineOps().reboot, Tripwires::ops().reboot); // never the real one here

    struct timespec when {};
    when.tv_sec = 1900000000;
    EXPECT_EQ(board_reboot("test"), 0);
    EXPECT_EQ(Tripwires::syncs, 1);
    EXPECT_EQ(Tripwires::reboots, 1);
    EXPECT_EQ(board_setRealtimeClock(&when), 0);
    EXPECT_EQ(Tripwires::clockSets, 1);
    // 4096 is what the stub returns, so the size comes straight from the machine call and not from
    // kSimKlogSize.
    EXPECT_EQ(board_klogSize(), 4096);
    EXPECT_EQ(Tripwires::lastKlogType, 10); // SYSLOG_ACTION_SIZE_BUFFER
    EXPECT_EQ(board_klogClear(), 0);
    EXPECT_EQ(Tripwires::lastKlogType, 5); // SYSLOG_ACTION_CLEAR
    EXPECT_TRUE(board::journal().empty());

    board::detail::setMachineOps(previous);
}

class FakePower : public board::Power {
  public:
    int reboot(const char *reason) override
    {
        // Stored as a std::string, so the text outlives the caller's pointer.
        reasons.push_back(reason);
        return 0;
    }
    std::vector<std::string> reasons;
};

TEST_F(SimulatedBoard, ReplacedSeamsTakeTheCalls)
{
    FakePower power;
    {
        board::ScopedPower installed(power);
        EXPECT_EQ(board_reboot("Periodic Reset"), 0);
    }
    EXPECT_EQ(board_reboot("after"), 0); // the board implementation again
    EXPECT_EQ(power.reasons, std::vector<std::string>{"Periodic Reset"});
    EXPECT_EQ(board::journal(), (std::vector<JournalEntry>{{"reboot", "after"}}));
    // setPower returns the object installed before, with nullptr standing for the board
    // implementation. The second call also uninstalls power before it goes out of scope.
    EXPECT_EQ(board::setPower(&power), nullptr);
    EXPECT_EQ(board::setPower(nullptr), &power);
}

} // namespace
