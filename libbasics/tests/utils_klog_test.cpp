/*
 * Exercises the kernel log helpers (size query, text search, clear) against a replaceable log
 * provider instead of the machine's own log. Most tests install a fake whose text, size and
 * failures they set, then check three things: the helper's result, what the fake recorded, and the
 * captured log lines. The last test leaves the fake out and checks that the same helpers work on a
 * simulated board's file and journal.
 */
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "vtllog_capture.h"
#include "vtlutils.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace paneltest;

namespace {

// A kernel log buffer held in the test; a read hands back the newest bytes, as
// the kernel does.
class FakeKernelLog : public board::KernelLog {
  public:
    std::string content;
    int bufferSize = 4096;
    bool failRead = false;
    bool failClear = false;
    int clears = 0;
    // Failed reads are recorded too, since the length is stored before failRead is looked at.
    std::vector<int> readLengths;

    int size() override { return bufferSize; }
    int read(char *buffer, int length) override
    {
        readLengths.push_back(length);
        if (failRead) {
            errno = EPERM;
            return -1;
        }
        // With 225 bytes held and 63 asked for, n is 63 and the copy starts at 162. No terminator
        // is written, so the caller must keep a byte for it. An empty log gives 0.
        int n = std::min(length, static_cast<int>(content.size()));
        content.copy(buffer, static_cast<size_t>(n), content.size() - static_cast<size_t>(n));
        return n;
    }
    int clear() override
    {
        if (failClear) {
            errno = EPERM;
            return -1;
        }
        ++clears;
        content.clear();
        return 0;
    }
};

class KernelLog : public ::testing::Test {
  protected:
    // Declared before install, so it is built first and destroyed last: the installed provider
    // stays valid for as long as it is in use.
    FakeKernelLog fake;
    board::ScopedKernelLog install{fake};
    vtllog::Capture capture;
};

TEST_F(KernelLog, SizeIsTheBufferSizePlusOne)
{
    EXPECT_EQ(get_ring_buffer_size(), 4097);
    // A provider that fails with -1 comes out as size 0, not as a negative size.
    fake.bufferSize = -1;
    EXPECT_EQ(get_ring_buffer_size(), 0);
}

TEST_F(KernelLog, LocateFindsTheNeedleAndLogsItsLine)
{
    const std::string longTail(150, 't');
    fake.content = "[    1.000] boot\n"
                   "[    2.500] usb 1-1: new high-speed USB device number 2\n"
                   "[    3.000] wlan0: link up " +
                   longTail + "\n[    4.000] done\n";
    const int size = get_ring_buffer_size();
    std::vector<char> buffer(static_cast<size_t>(size));

    EXPECT_TRUE(locate_in_kernel_ring_buffer(buffer.data(), size, "usb 1-1"));
    // The logged text leaves out the timestamp before the needle and ends before the newline.
    EXPECT_TRUE(capture.contains("Found in kernel ring buffer: [usb 1-1: new high-speed USB device number 2]"));
    EXPECT_EQ(fake.readLengths.back(), size - 1); // room kept for the terminator
    EXPECT_FALSE(capture.contains("is different than"));

    // A line longer than 100 characters is shown by its first 100.
    capture.clear();
    EXPECT_TRUE(locate_in_kernel_ring_buffer(buffer.data(), size, "wlan0"));
    // The prefix takes 15 characters, so 85 of the 150 t's remain.
    const std::string shown = ("wlan0: link up " + longTail).substr(0, 100);
    EXPECT_TRUE(capture.contains("Found in kernel ring buffer: [" + shown + "]"));

    EXPECT_FALSE(locate_in_kernel_ring_buffer(buffer.data(), size, "not there"));
    EXPECT_EQ(fake.clears, 0); // searching never clears
}

TEST_F(KernelLog, ASmallerBufferHoldsTheNewestPart)
{
    // 225 bytes in all: the last 63 are 50 dots and the 13 bytes around NEWEST, so OLDEST is out
    // of reach.
    fake.content = "OLDEST line\n" + std::string(200, '.') + "\nNEWEST line\n";
    std::vector<char> small(64);
    EXPECT_FALSE(locate_in_kernel_ring_buffer(small.data(), 64, "OLDEST"));
    // A size mismatch is reported but does not stop the search, as the next call shows.
    EXPECT_TRUE(capture.contains("The size of the provided buffer 64 is different than get_ring_buffer_size() 4097"));
    EXPECT_TRUE(locate_in_kernel_ring_buffer(small.data(), 64, "NEWEST"));
    EXPECT_EQ(fake.readLengths.back(), 63);
}

TEST_F(KernelLog, LocateFailures)
{
    char buffer[128];
    // The first five rows each spoil one argument. The last is valid but meets an empty log, so
    // the read returns 0.
    struct Case {
        char *buffer;
        int size;
        const char *needle;
        const char *logLine;
    } const cases[] = {
        {nullptr, 128, "x", "Bad arguments"}, {buffer, 0, "x", "Bad arguments"},
        {buffer, -5, "x", "Bad arguments"},   {buffer, 128, nullptr, "Bad arguments"},
        {buffer, 128, "", "Bad arguments"},   {buffer, 128, "x", "SYSLOG_ACTION_READ_ALL: O bytes read"}, // empty log
    };
    for (const Case &c : cases) {
        // Without this, a message left by an earlier row could satisfy the check.
        capture.clear();
        EXPECT_FALSE(locate_in_kernel_ring_buffer(c.buffer, c.size, c.needle)) << c.logLine;
        EXPECT_TRUE(capture.contains(c.logLine)) << c.logLine;
    }
    // The needle is present, so a false result must come from the failed read.
    fake.content = "x marks the spot\n";
    fake.failRead = true;
    EXPECT_FALSE(locate_in_kernel_ring_buffer(buffer, sizeof buffer, "x"));
    EXPECT_TRUE(capture.contains("SYSLOG_ACTION_READ_ALL failed: Operation not permitted"));
}

TEST_F(KernelLog, ClearReportsTheProvidersAnswer)
{
    fake.content = "something\n";
    EXPECT_TRUE(clear_ring_buffer());
    EXPECT_EQ(fake.clears, 1);
    EXPECT_TRUE(fake.content.empty());

    fake.failClear = true;
    EXPECT_FALSE(clear_ring_buffer());
    EXPECT_TRUE(capture.contains("SYSLOG_ACTION_CLEAR failed: Operation not permitted"));
}

// Without a replacement, a simulated board's kernel log is its board file.
TEST(KernelLogOnSimulatedBoard, ReadsAndClearsTheBoardFile)
{
    TempBoardRoot board;
    // Starts from an empty journal, so the comparison below sees just this test's entries.
    board::clearJournal();
    std::string file = board.writeFile(board::kSimKernelLogPath, "[ 9.0] radio: chip reset\n");
    const int size = get_ring_buffer_size();
    EXPECT_EQ(size, board::kSimKlogSize + 1);
    std::vector<char> buffer(static_cast<size_t>(size));
    EXPECT_TRUE(locate_in_kernel_ring_buffer(buffer.data(), size, "chip reset"));

    EXPECT_TRUE(clear_ring_buffer());
    EXPECT_EQ(readFile(file), "");
    // One entry in total: the clear is journalled, the size query and the search are not.
    const std::vector<board::JournalEntry> expected{{"klog-clear", ""}};
    EXPECT_EQ(board::journal(), expected);
}

} // namespace
