// The LED and beep driver in the test process: a board with the fixture
// database and the shared record, the Zep board's and the audio library's
// stand-ins recording what the driver asked.
#include "CPUI_Output.h"
#include "CPUI_Zep_BeepsLeds.h"
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "audiocodec_testing.h"
#include "board_time.h"
#include "db.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtllog_capture.h"
#include "zepboard_testing.h"

#include <gtest/gtest.h>
#include <thread>

using namespace CPUI_Zep_BeepsLeds;

namespace {

class LedsAndBeeps : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        shm->panelParameters.panel_config_enableCellularLed = 1;
        shm->noDBParameters._voiceOperationMode = kVoiceIdle;
        CPUI_Output::m_nightMode = false;
        CPUI_Output_Zep::m_psmState = 0;
        zepboard::clearCalls();
        audiocodec::clear();
    }
    void TearDown() override { db_cleanup(); }

    // What the board's LED last got.
    static int lastOn(int led)
    {
        int on = -1;
        for (const zepboard::LedChange &c : zepboard::ledHistory()) {
            on = c.led == led ? c.on : on;
        }
        return on;
    }
    static void tick() { CTimer<BeepsLeds>::TimerThreadFunc(BeepsLeds::getInstance().blinkTimer()->GetSigval()); }
    static int ampCalls(int on)
    {
        int n = 0;
        for (const zepboard::Call &c : zepboard::calls()) {
            n += c.function == "set_speaker_zep_amp" && c.arguments == std::to_string(on) ? 1 : 0;
        }
        return n;
    }

    paneltest::TempBoardRoot board;
    shared_memory_s *shm = nullptr;
};

// One 250 ms timer for all blinking LEDs; paused when none blinks.
TEST_F(LedsAndBeeps, BlinkingLedsShareOneTimerThatPausesWhenNoneBlinks)
{
    // Board time nearly stands still: the timer fires only when a tick is fired here.
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(0.001), 0);
    BeepsLeds &leds = BeepsLeds::getInstance();
    EXPECT_EQ(leds.blinkTimer(), nullptr);
    leds.set(E_ZEP_LED_ZONE_1, E_LED_BLINK);
    ASSERT_NE(leds.blinkTimer(), nullptr);
    EXPECT_EQ(leds.blinkTimer()->GetState(), CTIMER_RUNNING);
    EXPECT_EQ(leds.blinkTimer()->GetInterval(), 250);
    EXPECT_EQ(leds.blinkTimer()->GetTimerType(), PERIODIC);
    CTimer<BeepsLeds> *timer = leds.blinkTimer();
    leds.set(static_cast<E_ZEP_LED_t>(5), E_LED_LONG_BLINK);
    EXPECT_EQ(leds.blinkTimer(), timer);

    // Phases: blink lit in odd phases, long blink in all but every fourth.
    zepboard::clearCalls();
    std::vector<int> zone1, zone6;
    for (int i = 0; i < 8; ++i) {
        tick();
        zone1.push_back(lastOn(0));
        zone6.push_back(lastOn(5));
    }
    EXPECT_EQ(zone1, (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(zone6, (std::vector<int>{0, 1, 1, 1, 0, 1, 1, 1}));

    // The last blinking LED set steady: the next tick pauses the timer.
    leds.set(E_ZEP_LED_ZONE_1, E_LED_ON);
    leds.set(static_cast<E_ZEP_LED_t>(5), E_LED_OFF);
    EXPECT_EQ(timer->GetState(), CTIMER_RUNNING);
    tick();
    EXPECT_EQ(timer->GetState(), CTIMER_PAUSED);
    leds.set(static_cast<E_ZEP_LED_t>(7), E_LED_BLINK);
    EXPECT_EQ(timer->GetState(), CTIMER_RUNNING);
    EXPECT_EQ(leds.blinkTimer(), timer);
}

// The gate keeps LEDs dark without changing what get reports.
TEST_F(LedsAndBeeps, TheGateKeepsLedsDarkAndTheirStatus)
{
    BeepsLeds &leds = BeepsLeds::getInstance();
    shm->panelParameters.panel_config_enableCellularLed = 0;
    leds.set(E_ZEP_LED_CELLULAR_GREEN, E_LED_ON);
    EXPECT_EQ(lastOn(E_ZEP_LED_CELLULAR_GREEN), 0);
    const LedState cellular = leds.get(E_ZEP_LED_CELLULAR_GREEN);
    EXPECT_EQ(cellular.status, E_LED_ON);
    EXPECT_EQ(cellular.color, E_LED_GREEN);
    shm->panelParameters.panel_config_enableCellularLed = 1;
    leds.updateLeds();
    EXPECT_EQ(lastOn(E_ZEP_LED_CELLULAR_GREEN), 1);

    CPUI_Output::m_nightMode = true;
    leds.set(E_ZEP_LED_PAIR1_RED, E_LED_ON);
    EXPECT_EQ(lastOn(E_ZEP_LED_PAIR1_RED), 0);
    EXPECT_EQ(leds.get(E_ZEP_LED_PAIR1_RED).status, E_LED_ON);
    CPUI_Output::m_nightMode = false;
    CPUI_Output_Zep::m_psmState = 1; // asleep
    leds.updateLeds();
    EXPECT_EQ(lastOn(E_ZEP_LED_PAIR1_RED), 0);
    CPUI_Output_Zep::m_psmState = 2; // woken
    leds.updateLeds();
    EXPECT_EQ(lastOn(E_ZEP_LED_PAIR1_RED), 1);

    // Never set, or off: all zero; the colours of the table.
    const LedState never = leds.get(static_cast<E_ZEP_LED_t>(12));
    EXPECT_FALSE(never.lit);
    EXPECT_EQ(never.color, E_LED_NO_COLOR);
    EXPECT_EQ(never.status, E_LED_OFF);
    EXPECT_EQ(BeepsLeds::colorOf(E_ZEP_LED_ZONE_1), E_LED_YELLOW);
    EXPECT_EQ(BeepsLeds::colorOf(E_ZEP_LED_ROW2_1), E_LED_RED);
    EXPECT_EQ(BeepsLeds::colorOf(E_ZEP_LED_PAIR3_GREEN), E_LED_GREEN);
}

// The board is told of an LED only when it changes: a refresh that sets
// every indication again writes nothing; after a test mode (someone else may
// have set the LEDs) each is written once more.
TEST_F(LedsAndBeeps, AnLedIsWrittenOnlyWhenItChanges)
{
    BeepsLeds &leds = BeepsLeds::getInstance();
    const auto writes = [] { return zepboard::ledHistory().size(); };
    leds.set(E_ZEP_LED_PAIR3_RED, E_LED_ON);
    leds.set(E_ZEP_LED_ZONE_1, E_LED_OFF);
    zepboard::clearCalls();
    for (int i = 0; i < 3; ++i) {
        leds.set(E_ZEP_LED_PAIR3_RED, E_LED_ON);
        leds.set(E_ZEP_LED_ZONE_1, E_LED_OFF);
        leds.updateLeds();
    }
    EXPECT_EQ(writes(), 0u);
    leds.set(E_ZEP_LED_ZONE_1, E_LED_ON);
    leds.set(E_ZEP_LED_PAIR3_RED, E_LED_OFF);
    EXPECT_EQ(writes(), 2u);
    EXPECT_EQ(lastOn(E_ZEP_LED_ZONE_1), 1);
    EXPECT_EQ(lastOn(E_ZEP_LED_PAIR3_RED), 0);
    leds.forgetWrittenLeds();
    leds.set(E_ZEP_LED_ZONE_1, E_LED_ON);
    EXPECT_EQ(writes(), 3u);
}

// Sounds play in turn on the audio thread; the amplifier goes on once and
// off five seconds after the last, the voice module being idle.
TEST_F(LedsAndBeeps, SoundsPlayInTurnAndTheAmplifierFollows)
{
    paneltest::DrivenClock clock; // a play passes its length at once
    vtllog::Capture log;
    board.writeFile(std::string(kBeepsFolder) + "GOOD_BEEP.pcm", std::string(1600, 'g'));
    board.writeFile(std::string(kBeepsFolder) + "BAD_BEEP.pcm", std::string(3200, 'b'));
    board.writeFile(std::string(kBeepsFolder) + "SIREN_SECURITY.pcm", std::string(800, 's'));
    BeepsLeds &leds = BeepsLeds::getInstance();
    leds.startAudio();

    leds.queueBeep(E_CPUI_GOOD_BEEP, 3);
    leds.queueBeep(static_cast<eBeeps>(16), 3); // no such sound
    leds.queueBeep(E_CPUI_RING, 3);             // no file
    leds.queueBeep(E_CPUI_BAD_BEEP, 4);
    leds.queueBeep(E_CPUI_INTERNAL_SIREN_SECURITY, 0x0107);
    ASSERT_TRUE(paneltest::waitUntil([] { return audiocodec::plays().size() == 3; }));
    const std::vector<audiocodec::Play> plays = audiocodec::plays();
    EXPECT_EQ(plays[0].length, 1600u);
    EXPECT_EQ(plays[0].beepsVolume, 3);
    EXPECT_EQ(plays[1].length, 3200u);
    EXPECT_EQ(plays[1].beepsVolume, 4);
    EXPECT_EQ(plays[2].length, 800u);
    EXPECT_EQ(plays[2].sirensVolume, 7); // the low 8 bits
    EXPECT_EQ(plays[0].voiceBusy, 0);
    EXPECT_TRUE(log.contains("Unknown E_CPUI_BEEP_t 16"));
    EXPECT_TRUE(log.contains("Can't play " + board.path(std::string(kBeepsFolder) + "RING.pcm")));
    EXPECT_EQ(ampCalls(1), 1);
    EXPECT_EQ(ampCalls(0), 0);
    // Off five seconds after the last sound.
    EXPECT_TRUE(paneltest::waitUntil([] { return ampCalls(0) == 1; }, std::chrono::seconds(15)));

    // A voice call: the sound says the voice module is busy, and the
    // amplifier stays on after it.
    shm->noDBParameters._voiceOperationMode = 1;
    leds.queueBeep(E_CPUI_GOOD_BEEP, 3);
    ASSERT_TRUE(paneltest::waitUntil([] { return audiocodec::plays().size() == 4; }));
    EXPECT_EQ(audiocodec::plays()[3].voiceBusy, 1);
    std::this_thread::sleep_for(std::chrono::seconds(6)); // absence: the amplifier stays on
    EXPECT_EQ(ampCalls(0), 1);
    EXPECT_EQ(ampCalls(1), 2);
}

} // namespace
