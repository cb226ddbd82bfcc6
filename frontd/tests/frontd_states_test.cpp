// The indication-state engine and the Zep output with states shaped like
// rows of the catalogue; board time nearly stands still, so a timed state
// ends only when its timer is fired here.
#include "CPUI_Output.h"
#include "CPUI_Zep_ISiren.h"
#include "CPUI_Zep_State.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_time.h"
#include "db.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "zepboard_testing.h"

#include <gtest/gtest.h>

using namespace CPUI_Zep_BeepsLeds;

namespace {

// A state with the given lists, LEDs and sounds; counts its runs.
class RowState : public State {
  public:
    RowState(int id, int seconds, bool transient, std::list<int> cancel, std::list<int> overwrite,
             std::map<E_ZEP_LED_t, eStatus> leds, std::list<eBeeps> beeps = {})
        : State(id, "CPUI_ROW_" + std::to_string(id) + "_STATE", seconds, transient), leds_(std::move(leds)),
          beeps_(std::move(beeps))
    {
        m_cancelList = std::move(cancel);
        m_overwriteList = std::move(overwrite);
    }
    void ledActions() override
    {
        ++runs;
        m_leds = leds_;
        m_beeps = beeps_;
        State::ledActions();
    }
    int runs = 0;

  private:
    std::map<E_ZEP_LED_t, eStatus> leds_;
    std::list<eBeeps> beeps_;
};

E_ZEP_LED_t led(int n)
{
    return static_cast<E_ZEP_LED_t>(n);
}

// What the board's LED last got.
int zepboard_lastOn(int n)
{
    int on = -1;
    for (const zepboard::LedChange &c : zepboard::ledHistory()) {
        on = c.led == n ? c.on : on;
    }
    return on;
}

class States : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        for (auto &p : shm->controlPanelStatus.partitions) {
            p.state = STATE_DISARM;
        }
        shm->noDBParameters._voiceOperationMode = kVoiceIdle;
        shm->sound.sound_beepLevel = 4;
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0);
    }
    void TearDown() override { db_cleanup(); }

    RowState *add(RowState *state)
    {
        CPUI_Output_Zep::registerState(state);
        return state;
    }
    static eStatus status(int n) { return BeepsLeds::getInstance().get(led(n)).status; }
    static void run(State *state) { state->execute(CPUI_SystemStateData_s{}); }
    static void endTimedState() { CTimer<State>::TimerThreadFunc(CPUI_Output_Zep::m_currStateTimer->GetSigval()); }

    paneltest::TempBoardRoot board;
    shared_memory_s *shm = nullptr;
};

TEST_F(States, OverwriteCancelAndTimedEnds)
{
    // Blocked: B names active A, A does not name B.
    RowState *a = add(new RowState(40, 0, false, {}, {}, {{led(3), E_LED_ON}}));
    RowState *b = add(new RowState(41, 0, false, {40}, {40}, {{led(4), E_LED_ON}}, {E_CPUI_GOOD_BEEP}));
    run(a);
    run(b);
    EXPECT_EQ(b->runs, 0);
    EXPECT_TRUE(a->isActive());
    EXPECT_EQ(status(4), E_LED_OFF);
    EXPECT_EQ(BeepsLeds::getInstance().queueLength(), 0u);

    // Two states naming each other replace each other without restore.
    RowState *c = add(new RowState(42, 0, false, {}, {43}, {{led(5), E_LED_ON}}));
    RowState *d = add(new RowState(43, 0, false, {}, {42}, {{led(6), E_LED_BLINK}}));
    run(c);
    run(d);
    EXPECT_FALSE(c->isActive());
    EXPECT_TRUE(d->isActive());
    EXPECT_EQ(status(5), E_LED_ON); // left for the new state
    EXPECT_EQ(status(6), E_LED_BLINK);
    // A cancel list puts the cancelled state's LEDs back.
    RowState *e = add(new RowState(44, 0, true, {43}, {}, {}));
    run(e);
    EXPECT_FALSE(d->isActive());
    EXPECT_EQ(status(6), E_LED_OFF);
    EXPECT_FALSE(e->isActive()); // transient

    // A timed state's LED that an untimed state sets again keeps the untimed status.
    RowState *timed = add(new RowState(45, 10, false, {}, {}, {{led(7), E_LED_BLINK}, {led(8), E_LED_ON}}));
    RowState *steady = add(new RowState(46, 0, false, {}, {}, {{led(7), E_LED_ON}}));
    run(timed);
    ASSERT_NE(CPUI_Output_Zep::m_currStateTimer, nullptr);
    EXPECT_EQ(CPUI_Output_Zep::m_currStateTimer->GetInterval(), 10000);
    run(steady);
    endTimedState();
    EXPECT_FALSE(timed->isActive());
    EXPECT_EQ(status(7), E_LED_ON);
    EXPECT_EQ(status(8), E_LED_OFF);

    // A second timed state ends the first at once, with restore.
    RowState *first = add(new RowState(47, 10, false, {}, {}, {{led(1), E_LED_ON}}));
    RowState *second = add(new RowState(48, 5, false, {}, {}, {{led(2), E_LED_ON}}));
    run(first);
    EXPECT_EQ(status(1), E_LED_ON);
    run(second);
    EXPECT_FALSE(first->isActive());
    EXPECT_EQ(status(1), E_LED_OFF);
    EXPECT_EQ(status(2), E_LED_ON);
    EXPECT_EQ(CPUI_Output_Zep::m_currStateTimer->GetInterval(), 5000);
}

TEST_F(States, SoundsQueueUnlessTwoWaitOrTheSafetySirenPlays)
{
    BeepsLeds &driver = BeepsLeds::getInstance();
    RowState *bad = add(new RowState(99, 1, false, {}, {}, {}, {E_CPUI_BAD_BEEP}));
    RowState *good = add(new RowState(98, 0, true, {}, {}, {}, {E_CPUI_GOOD_BEEP}));
    run(good);
    EXPECT_EQ(driver.queueLength(), 1u);
    driver.queueBeep(E_CPUI_LONG_BEEP, 4);
    run(good); // two wait: nothing more
    EXPECT_EQ(driver.queueLength(), 2u);

    // Another process's queue is not ours to drain: start from a fresh count.
    const size_t waiting = driver.queueLength();
    CPUI_Zep_ISiren::InternalSirens::getInstance().safety().handleISirenAlarm(SIREN_COMMAND_START, false);
    ASSERT_TRUE(CPUI_Zep_ISiren::InternalSirens::getInstance().isSafetySirenPlaying());
    run(bad);
    EXPECT_EQ(driver.queueLength(), waiting);
    EXPECT_TRUE(bad->isBeepState());
}

// One player plays the sounds, however many outputs start it: two would
// play the queue's sounds over each other.
TEST_F(States, EveryOutputSharesTheOnePlayer)
{
    {
        CPUI_Output_Zep first;
        CPUI_Output_Zep second;
        CPUI_Zep_BeepsLeds::BeepsLeds::getInstance().startAudio();
    }
    // The player names itself as it starts.
    ASSERT_TRUE(paneltest::waitUntil([] { return paneltest::threadsNamed("zepAudio") > 0; }));
    EXPECT_EQ(paneltest::threadsNamed("zepAudio"), 1);
}

TEST_F(States, TheZepOutputRunsRequestsSleepsAndWakes)
{
    vtllog::Capture log;
    CPUI_Output_Zep output;
    RowState *operational = add(new RowState(12, 0, false, {}, {}, {{led(20), E_LED_ON}}));
    RowState *alarm = add(new RowState(70, 0, false, {71}, {}, {{led(21), E_LED_BLINK}}));
    RowState *gsm = add(new RowState(44, 0, false, {45}, {}, {{led(23), E_LED_ON}}));
    RowState *beep = add(new RowState(98, 0, true, {}, {}, {}, {E_CPUI_GOOD_BEEP}));
    add(new RowState(2, 0, false, {12, 6, 4, 8, 10}, {0}, {})); // power save on
    add(new RowState(3, 0, true, {2}, {}, {}));                 // power save off

    output.executeNewState(S_CPUI_StateChangeReqInfo{101, {}});
    EXPECT_TRUE(log.contains("State 0x65 is not implemented"));
    output.executeNewState(S_CPUI_StateChangeReqInfo{70, {}});
    output.executeNewState(S_CPUI_StateChangeReqInfo{70, {}});
    EXPECT_EQ(alarm->runs, 1);
    EXPECT_TRUE(log.contains("Skip duplicate state 0x46"));
    output.executeNewState(S_CPUI_StateChangeReqInfo{98, {}});
    output.executeNewState(S_CPUI_StateChangeReqInfo{98, {}});
    EXPECT_EQ(beep->runs, 2);

    // A Mirel installation, asleep: 44 runs without waking; 70 wakes for 10 s.
    getSharedMemoryWritable()->controlPanelMirelParams.panelinstalledasmirel = 1;
    output.executeNewState(S_CPUI_StateChangeReqInfo{2, {}});
    EXPECT_EQ(CPUI_Output_Zep::m_psmState, 1);
    output.executeNewState(S_CPUI_StateChangeReqInfo{44, {}});
    EXPECT_EQ(gsm->runs, 1);
    EXPECT_EQ(CPUI_Output_Zep::m_psmState, 1);
    EXPECT_EQ(zepboard_lastOn(23), 0); // dark while asleep
    output.executeNewState(S_CPUI_StateChangeReqInfo{70, {}});
    EXPECT_EQ(CPUI_Output_Zep::m_psmState, 2);
    EXPECT_TRUE(log.contains("CP UI in PSM : wake up for 10 sec"));
    EXPECT_EQ(operational->runs, 1);
    EXPECT_EQ(output.powerSaveTimer().GetState(), CTIMER_RUNNING);
    EXPECT_EQ(output.powerSaveTimer().GetInterval(), 10000);

    // The tick keeps the panel awake during an exit time, then sleeps.
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_EXIT_TIME;
    output.OnTimeOut(nullptr);
    EXPECT_TRUE(log.contains("The CP UI can't go to sleep yet because PARTITION_FULL is state STATE_EXIT_TIME"));
    EXPECT_EQ(CPUI_Output_Zep::m_psmState, 2);
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_DISARM;
    output.OnTimeOut(nullptr);
    EXPECT_EQ(CPUI_Output_Zep::m_psmState, 1);
    EXPECT_EQ(output.powerSaveTimer().GetState(), CTIMER_PAUSED);
    output.executeNewState(S_CPUI_StateChangeReqInfo{3, {}});
    EXPECT_EQ(CPUI_Output_Zep::m_psmState, 0);
}

TEST_F(States, LedQuestionsAreAnsweredToTheServicePort)
{
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    spy.subscribe("Process/SERIALD");
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "CPUI_MGR", nullptr), 0);
    CPUI_Output_Zep output;
    BeepsLeds &driver = BeepsLeds::getInstance();
    driver.set(E_ZEP_LED_CELLULAR_GREEN, E_LED_ON);
    driver.set(E_ZEP_LED_CELLULAR_RED, E_LED_BLINK);

    output.getLedStatus("1D");
    output.getLedStatus("05"); // no such Yod LED: no answer
    output.getAllLedStatus();
    ASSERT_TRUE(spy.waitFor([](const auto &rs) { return rs.size() >= 2; }));
    const auto replies = spy.recordsOn("Process/SERIALD");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].sender, "MDL_VTL");
    EXPECT_EQ(replies[0].command, 0);
    ASSERT_EQ(replies[0].data.size(), 39u);
    EXPECT_EQ(std::vector<uint8_t>(replies[0].data.begin(), replies[0].data.begin() + 6),
              (std::vector<uint8_t>{0, 3, 2, 0, 0, 0xAF}));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(replies[0].data.data()) + 6), "GET LED STATUS:1D,03,01;\r\n");

    ASSERT_EQ(replies[1].data.size(), 93u);
    const std::string all(reinterpret_cast<const char *>(replies[1].data.data()) + 6);
    ASSERT_EQ(all.substr(0, 19), "GET ALL LED STATUS:");
    const std::string digits = all.substr(19, 64);
    EXPECT_EQ(digits.substr(2 * 29, 2), "31"); // both halves: colour 3, blink
    for (int yod : {5, 6, 7, 13, 14, 15, 23, 30, 31}) {
        EXPECT_EQ(digits.substr(2 * yod, 2), "00") << yod;
    }
    EXPECT_EQ(all.substr(83), ";\r\n");
    mqttc_disconnect();
}

} // namespace
