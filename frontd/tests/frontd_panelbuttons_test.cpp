// The Zep panel's own buttons in the test process: the reader thread waits
// on a FIFO at the board's input device; the test queues the keypad
// controller's events and writes the input events that announce them, and
// reads back what the reader publishes and lights. Board time is stepped for
// the held keys.
#include "CPUI_Zep_PanelButtons.h"
#include "board_seams.h"
#include "frontd_keypad_fixture.h"
#include "vtllog_capture.h"
#include "zepboard.h"
#include "zepboard_testing.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace keypadtest;
using paneltest::SpyRecord;

constexpr int kStatusCode = 22; // the board's code of STATUS
constexpr int kDigit1Code = 1;
constexpr int kDigit2Code = 11;

class PanelButtons : public KeypadFixture {
  protected:
    void SetUp() override
    {
        // The device exists before the engine starts the reader.
        for (const char *folder : {"/dev", "/dev/input"}) {
            ASSERT_TRUE(mkdir(board.path(folder).c_str(), 0755) == 0 || errno == EEXIST);
        }
        ASSERT_EQ(mkfifo(board.path(Zep_Panel_Buttons::kEventDevice).c_str(), 0600), 0);
        KeypadFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        spy.subscribe("Process/BT_MANAGER");
        ASSERT_TRUE(paneltest::waitUntil([] {
            for (const zepboard::Call &c : zepboard::calls()) {
                if (c.function == "init_zep_keypad") {
                    return true;
                }
            }
            return false;
        })) << "the reader did not open its device";
        settle();
    }

    // The input events that announce the controller's events, stamped with the board's time.
    std::vector<uint8_t> inputEvents(uint16_t type = 1, uint16_t code = 4, int32_t value = 1)
    {
        timespec now{};
        board_clockRealtime(&now);
        return zepboard::inputEventPair(static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec / 1000),
                                        type, code, value);
    }
    void announce(const std::vector<uint8_t> &events, uint16_t type = 1, uint16_t code = 4, int32_t value = 1)
    {
        ASSERT_TRUE(zepboard::announceKeypadEvents(events, board.path(Zep_Panel_Buttons::kEventDevice),
                                                   inputEvents(type, code, value)));
    }
    void write(const std::vector<uint8_t> &bytes)
    {
        const int fd = open(board.path(Zep_Panel_Buttons::kEventDevice).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    // The reader has handled everything written so far (the controller has nothing pending).
    void drained()
    {
        ASSERT_TRUE(paneltest::waitUntil([] { return zepboard::keypadEventsPending() == 0; }));
    }
    // One event each, taken by the reader before the next (a person's pace).
    void press(int code)
    {
        announce({zepboard::keypadEvent(true, code)});
        drained();
    }
    void release(int code)
    {
        announce({zepboard::keypadEvent(false, code)});
        drained();
    }
    // The keys the reader published, in order.
    std::vector<SpyRecord> keysFromLink(const std::vector<SpyRecord> &rs)
    {
        std::vector<SpyRecord> out;
        for (const SpyRecord &r : rs) {
            if (r.topic == "Process/FRONTD_TOPIC" && r.sender == "MDL_VTL") {
                out.push_back(r);
            }
        }
        return out;
    }
    bool waitForKeys(size_t n)
    {
        return spy.waitFor([&](const std::vector<SpyRecord> &rs) { return keysFromLink(rs).size() >= n; },
                           std::chrono::seconds(10));
    }
};

TEST_F(PanelButtons, ShortAndLongPressesBecomeKeysOfTheLink)
{
    press(kDigit1Code);
    release(kDigit1Code);
    ASSERT_TRUE(waitForKeys(1));
    std::vector<SpyRecord> keys = keysFromLink(spy.records());
    EXPECT_EQ(keys[0].data, (std::vector<uint8_t>{0, 0, 0, 0, 0, BUTTONS_NUM_1}));
    EXPECT_EQ(keys[0].command, FRONTD_KEY_PRESS);
    settle();

    // STATUS held three seconds: 25 once; its release sends nothing more.
    press(kStatusCode);
    ASSERT_EQ(board_timeAdvance(3100), 0);
    ASSERT_TRUE(waitForKeys(1));
    release(kStatusCode);
    keys = keysFromLink(settle());
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].data[5], BUTTONS_STATUS_LONG_PRESS);

    // A digit held: the bad beep, no key, nothing at its release.
    press(kDigit2Code);
    ASSERT_EQ(board_timeAdvance(3100), 0);
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) { return contains(statesIn(rs), {99}); },
                            std::chrono::seconds(10)));
    release(kDigit2Code);
    EXPECT_TRUE(keysFromLink(settle()).empty());

    // A code outside the table is STATUS.
    press(63);
    release(63);
    ASSERT_TRUE(waitForKeys(1));
    EXPECT_EQ(keysFromLink(settle())[0].data[5], BUTTONS_STATUS);
}

TEST_F(PanelButtons, TwoKeysAtOnceAndBadInputEvents)
{
    vtllog::Capture capture;
    in->newInput(BUTTONS_PROGRAM); // a dialogue to end
    settle();
    announce({zepboard::keypadEvent(true, kDigit1Code), zepboard::keypadEvent(true, kDigit2Code)});
    ASSERT_TRUE(spy.waitFor(
        [](const std::vector<SpyRecord> &rs) {
            return contains(statesIn(rs), {99, 37, 81, 76});
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(capture.contains("Can't press more than one key"));

    // A short event and an event pair without its synchronisation are refused; the reader goes on.
    write(std::vector<uint8_t>(20, 0x11));
    ASSERT_TRUE(
        paneltest::waitUntil([&] { return capture.contains("Reading event file returned wrong number of bytes"); }));
    std::vector<uint8_t> noSync = zepboard::inputEventPair(0, 0, 1, 4, 1);
    noSync[24] = 3; // the second event's type
    write(noSync);
    ASSERT_TRUE(paneltest::waitUntil([&] { return capture.contains("Second event should be EV_SYN but got 3"); }));
    // An oversized write: the reader takes one pair's bytes at a time and refuses the rest.
    const size_t shortReads = capture.count("Reading event file returned wrong number of bytes");
    std::vector<uint8_t> oversized = zepboard::inputEventPair(0, 0, 1, 4, 1);
    oversized.resize(40, 0x22);
    write(oversized);
    ASSERT_TRUE(paneltest::waitUntil(
        [&] { return capture.count("Reading event file returned wrong number of bytes") > shortReads; }));
    settle();
    press(kDigit1Code);
    release(kDigit1Code);
    ASSERT_TRUE(waitForKeys(1));
}

TEST_F(PanelButtons, TheServiceCableSwitchesTheMaintenanceMode)
{
    announce({}, 5, kZepCableSwitch, 0); // connected
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const SpyRecord &r) { return r.topic == "Process/BT_MANAGER"; });
    }));
    std::vector<SpyRecord> seen = settle();
    EXPECT_EQ(shm->controlPanelStatus.maintenance_modeEnable, 1);
    EXPECT_TRUE(
        contains(statesIn(seen), {FRONTD_STATE_PULGIN_INDICATION_LED_ON_STATE, FRONTD_STATE_PLUG_IN_BEEP_STATE}));
    const auto bt = [](const std::vector<SpyRecord> &rs) {
        std::vector<uint16_t> out;
        for (const SpyRecord &r : rs) {
            if (r.topic == "Process/BT_MANAGER") {
                out.push_back(r.command);
            }
        }
        return out;
    };
    EXPECT_EQ(bt(seen), std::vector<uint16_t>{0});

    announce({}, 5, kZepCableSwitch, 1); // disconnected
    ASSERT_TRUE(spy.waitFor([&](const std::vector<SpyRecord> &rs) { return !bt(rs).empty(); }));
    seen = settle();
    EXPECT_EQ(shm->controlPanelStatus.maintenance_modeEnable, 0);
    EXPECT_EQ(bt(seen), std::vector<uint16_t>{1});
    EXPECT_TRUE(contains(statesIn(seen), {FRONTD_STATE_PLUG_OUT_BEEP_STATE}));

    // With a partition armed the cable gives the bad beep, no maintenance; the notice goes anyway.
    shm->controlPanelStatus.partitions[PARTITION_DAY].state = STATE_ARM;
    announce({}, 5, kZepCableSwitch, 0);
    ASSERT_TRUE(spy.waitFor([&](const std::vector<SpyRecord> &rs) { return !bt(rs).empty(); }));
    seen = settle();
    EXPECT_EQ(shm->controlPanelStatus.maintenance_modeEnable, 0);
    EXPECT_TRUE(contains(statesIn(seen), {99}));
    EXPECT_EQ(bt(seen), std::vector<uint16_t>{0});
}

// The reader is a thread of the engine that started it: it ends with the
// engine, and the device is no longer open (a writer finds no reader).
TEST_F(PanelButtons, TheReaderEndsWithItsEngine)
{
    EXPECT_EQ(paneltest::threadsNamed(Zep_Panel_Buttons::kThreadName), 1);
    in.reset();
    EXPECT_EQ(paneltest::threadsNamed(Zep_Panel_Buttons::kThreadName), 0);
    const int fd = open(board.path(Zep_Panel_Buttons::kEventDevice).c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, ENXIO);
    if (fd >= 0) {
        close(fd);
    }
}

} // namespace
