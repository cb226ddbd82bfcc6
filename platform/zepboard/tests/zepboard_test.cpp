#include "DrivenClock.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "boardenv.h"
#include "zepboard.h"
#include "zepboard_testing.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace paneltest;

namespace {

// The board call log without its time column.
std::string untimed(const std::string &log)
{
    std::string out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        out += line.substr(0, line.rfind('\t')) + "\n";
    }
    return out;
}

class ZepBoard : public ::testing::Test {
  protected:
    void SetUp() override
    {
        zepboard::clearResults();
        zepboard::clearCalls();
    }
    void TearDown() override
    {
        zepboard::clearResults();
        zepboard::clearReadings();
    }
    TempBoardRoot board_;
};

TEST_F(ZepBoard, InitSucceedsByDefaultAndIsLogged)
{
    EXPECT_EQ(init_zep_board(), 0);
    EXPECT_EQ(zepboard::calls(), (std::vector<zepboard::Call>{{"init_zep_board", "", 0}}));
    EXPECT_EQ(untimed(readFile(board_.path(zepboard::kCallLogPath))), "init_zep_board\t\t0\n");
}

TEST_F(ZepBoard, InitAnswersTheErrorScriptedInTheProcess)
{
    zepboard::setResult("init_zep_board", -19);
    EXPECT_EQ(init_zep_board(), -19);
    zepboard::clearResults();
    EXPECT_EQ(init_zep_board(), 0);
    EXPECT_EQ(zepboard::calls(), (std::vector<zepboard::Call>{{"init_zep_board", "", -19}, {"init_zep_board", "", 0}}));
    EXPECT_EQ(untimed(readFile(board_.path(zepboard::kCallLogPath))), "init_zep_board\t\t-19\ninit_zep_board\t\t0\n");
}

// The board file scripts programs that run in other processes; it is read at
// every call.
TEST_F(ZepBoard, InitAnswersTheErrorScriptedInTheBoardFile)
{
    struct Case {
        const char *file;
        int result;
    };
    const Case cases[] = {
        {"init_zep_board 7\n", 7},
        {"# init_zep_board 7\nset_zep_led 4\ninit_zep_board   -3  # comment\n", -3},
        {"init_zep_board 1\ninit_zep_board 2\n", 2},
        {"init_zep_board seven\n", 0},
        {"init_zep_board 99999999999\n", 0},
        {"init_zep_board_x 5\n", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        board_.writeFile(zepboard::kResultsPath, c.file);
        EXPECT_EQ(init_zep_board(), c.result) << c.file;
        EXPECT_EQ(zepboard::calls().back().result, c.result) << c.file;
    }
    // A result set in the process comes first.
    board_.writeFile(zepboard::kResultsPath, "init_zep_board 7\n");
    zepboard::setResult("init_zep_board", 11);
    EXPECT_EQ(init_zep_board(), 11);
}

// LEDs and the amplifier: the history with the board clock, in this process
// and from the board file another process would read.
TEST_F(ZepBoard, LedHistoryAndAmplifierKeepTheirState)
{
    DrivenClock clock;
    set_zep_led(22, 1);
    clock.advance(250);
    set_zep_led(22, 0);
    const std::vector<zepboard::LedChange> seen = zepboard::ledHistory();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].atMs - seen[0].atMs, 250u);
    EXPECT_EQ(seen[0].led, 22);
    EXPECT_EQ(seen[0].on, 1);
    const std::vector<zepboard::LedChange> file = zepboard::ledHistoryOf(board_.path(zepboard::kCallLogPath));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[1].atMs - file[0].atMs, 250u);
    EXPECT_EQ(file[1].on, 0);

    int state = -1;
    get_speaker_zep_amp(&state);
    EXPECT_EQ(state, 0);
    set_speaker_zep_amp(1);
    get_speaker_zep_amp(&state);
    EXPECT_EQ(state, 1);
    set_speaker_zep_amp(0);
}

// Board inputs: readings from the process, else the board file, else 0; a
// failing call hands nothing back; an output reads back its level.
TEST_F(ZepBoard, InputsAnswerTheirScriptedReadings)
{
    unsigned adc = 99;
    EXPECT_EQ(get_adc(2, &adc), 0);
    EXPECT_EQ(adc, 0u);
    board_.writeFile(zepboard::kResultsPath, "adc.2 1000000\nhw_ver 10\ngpio.5 1\nmodel_revision 300\n");
    EXPECT_EQ(get_adc(2, &adc), 0);
    EXPECT_EQ(adc, 1000000u);
    zepboard::setReading("adc.2", 7);
    EXPECT_EQ(get_adc(2, &adc), 0);
    EXPECT_EQ(adc, 7u);
    unsigned char byte = 0;
    EXPECT_EQ(read_hw_ver(&byte), 0);
    EXPECT_EQ(byte, 10);
    EXPECT_EQ(read_model_revision(&byte), 0);
    EXPECT_EQ(byte, 300 & 0xFF);
    int level = -1;
    EXPECT_EQ(gpio_get_value(5, &level), 0);
    EXPECT_EQ(level, 1);

    zepboard::setResult("get_adc", -5);
    adc = 42;
    EXPECT_EQ(get_adc(2, &adc), -5);
    EXPECT_EQ(adc, 42u);

    EXPECT_EQ(gpio_set_direction_value(17, 1, 1), 0);
    EXPECT_EQ(gpio_get_value(17, &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(gpio_set_direction_value(17, 0, 2), 0); // an input: its pull is no level
    EXPECT_EQ(gpio_get_value(17, &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(zepboard::calls().back(), (zepboard::Call{"gpio_get_value", "17", 0}));
    EXPECT_NE(readFile(board_.path(zepboard::kCallLogPath)).find("gpio_set_direction_value\t17, 0, 2\t0\t"),
              std::string::npos);
}

// A program calls the board for as long as it runs (the LEDs blink): the
// process keeps the newest calls only, the board file every call.
TEST_F(ZepBoard, KeepsTheNewestCallsInTheProcessAndEveryCallInTheBoardFile)
{
    DrivenClock clock;
    constexpr int kLeds = 26;
    const size_t total = 3 * zepboard::kCallsKept + 7;
    std::vector<int> lastOn(kLeds, -1);
    for (size_t i = 0; i < total; ++i) {
        const int led = static_cast<int>(i % kLeds);
        lastOn[led] = static_cast<int>(i / kLeds % 2);
        set_zep_led(led, lastOn[led]);
        clock.advance(1);
    }
    init_zep_board();

    const std::vector<zepboard::Call> kept = zepboard::calls();
    ASSERT_EQ(kept.size(), zepboard::kCallsKept);
    EXPECT_EQ(kept.back(), (zepboard::Call{"init_zep_board", "", 0}));
    const std::vector<zepboard::LedChange> leds = zepboard::ledHistory();
    ASSERT_EQ(leds.size(), zepboard::kCallsKept - 1);
    for (size_t i = 1; i < leds.size(); ++i) {
        ASSERT_EQ(leds[i].atMs - leds[i - 1].atMs, 1u) << i; // the newest, in order, none missing
    }
    EXPECT_EQ(leds.back().led, static_cast<int>((total - 1) % kLeds));
    std::vector<int> seenOn(kLeds, -1);
    for (const zepboard::LedChange &c : leds) {
        seenOn[c.led] = c.on;
    }
    EXPECT_EQ(seenOn, lastOn); // each LED's state as last set

    const std::vector<zepboard::LedChange> file = zepboard::ledHistoryOf(board_.path(zepboard::kCallLogPath));
    ASSERT_EQ(file.size(), total);
    EXPECT_EQ(file.back().atMs - file.front().atMs, total - 1);

    zepboard::clearCalls();
    EXPECT_TRUE(zepboard::calls().empty());
}

// A tool run as root presses a key for frontd, which runs as the board's
// user: the keypad file it creates is the board folder owner's, and the key
// comes out of the board library.
TEST_F(ZepBoard, TheKeypadFileARootToolCreatesBelongsToTheBoardsUser)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the folder another owner";
    }
    const uid_t boardUser = 1599999901;
    const std::string device = board_.writeFile("/dev/input/event1", "");
    std::filesystem::create_directories(board_.path("/sim"));
    ASSERT_EQ(chown(board_.path("/sim").c_str(), boardUser, boardUser), 0);
    const std::vector<uint8_t> pair = zepboard::inputEventPair(1, 0, 1, 22, 1);
    ASSERT_TRUE(zepboard::announceBoardKeypadEvents({zepboard::keypadEvent(true, 22)}, device, pair));
    ASSERT_TRUE(zepboard::announceBoardKeypadEvents({zepboard::keypadEvent(false, 22)}, device, pair));
    struct stat st {};
    ASSERT_EQ(stat(board_.path(zepboard::kKeypadEventsPath).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, boardUser);
    EXPECT_EQ(st.st_gid, boardUser);
    unsigned char events[ZEP_KEYPAD_EVENTS_MAX] = {};
    int count = 0;
    EXPECT_EQ(read_keypad_events(events, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(events[0], zepboard::keypadEvent(true, 22));
    EXPECT_EQ(events[1], zepboard::keypadEvent(false, 22));
}

TEST(ZepBoardOnTheBoard, KeepsItsLogInTheProcessOnly)
{
    ScopedEnv noBoard(BOARDENV_ROOT_VAR, std::nullopt);
    zepboard::clearCalls();
    EXPECT_EQ(init_zep_board(), 0);
    EXPECT_EQ(zepboard::calls().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(zepboard::kCallLogPath));
}

} // namespace
