// The catalogue of indication states in the Zep output: the registry, the
// lists that decide which request runs, and what states show in each keypad
// layout. Board time nearly stands still: timed states end when a test
// fires their timer.
#include "CPUI_Output.h"
#include "CPUI_Zep_Catalogue.h"
#include "FixtureDatabase.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_time.h"
#include "db.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtllog_capture.h"

#include <gtest/gtest.h>

using namespace CPUI_Zep_BeepsLeds;

namespace {

constexpr uint8_t kYod = 3;
constexpr uint8_t kXelNew = 4;

class Catalogue : public ::testing::Test {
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
        shm->panelParameters.panel_config_plasticVersion = kYod;
        shm->panelParameters.panel_config_enableCellularLed = 1;
        shm->noDBParameters._voiceOperationMode = kVoiceIdle;
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0);
        output = std::make_unique<CPUI_Output_Zep>();
    }
    void TearDown() override { db_cleanup(); }

    void ask(uint16_t id) { output->executeNewState(S_CPUI_StateChangeReqInfo{id, {}}); }
    static bool active(int id) { return CPUI_Output_Zep::m_States.at(id)->isActive(); }
    static eStatus led(int n) { return BeepsLeds::getInstance().get(static_cast<E_ZEP_LED_t>(n)).status; }
    static void endTimedState() { CTimer<State>::TimerThreadFunc(CPUI_Output_Zep::m_currStateTimer->GetSigval()); }

    paneltest::TempBoardRoot board;
    shared_memory_s *shm = nullptr;
    std::unique_ptr<CPUI_Output_Zep> output;
};

TEST_F(Catalogue, TheRegistryHoldsTheStatesAndTheirData)
{
    EXPECT_EQ(CPUI_Output_Zep::m_States.size(), 147u);
    struct Row {
        int id;
        const char *name;
        int seconds;
        bool transient;
    } rows[] = {
        {0, "CPUI_TEST_LED_ON_STATE", 0, false},
        {14, "CPUI_ECHO_NUMBER_0_STATE", 10, false},
        {48, "CPUI_DISARM_ON_STATE", 10, false},
        {67, "CPUI_SHOW_OPEN_ZONES_ON_STATE", 0, true},
        {99, "CPUI_BAD_BEEP_STATE", 1, false},
        {121, "CPUI_TEST_LED_ON_STATE_2", 5, false},
        {125, "CPUI_ENTER_TELIT_UNITTEST_MODE", 0, true},
        {169, "CPUI_ECHO_NUMBER_9_TEMP_STATE_OFF", 0, false},
        {253, "CPUI_NIGHT_MODE_LED_OFF_STATE", 0, true},
    };
    for (const Row &r : rows) {
        const State *s = CPUI_Output_Zep::m_States.at(r.id);
        EXPECT_EQ(s->name(), r.name);
        EXPECT_EQ(s->durationSec(), r.seconds) << r.name;
        EXPECT_EQ(s->isTransient(), r.transient) << r.name;
    }
    for (int id : {101, 103, 127, 140, 200, 254}) {
        EXPECT_EQ(CPUI_Output_Zep::m_States.count(id), 0u) << id;
    }
    // The class names follow the state names.
    EXPECT_NE(dynamic_cast<cpuiTestLedOnState2 *>(CPUI_Output_Zep::m_States.at(121)), nullptr);
    EXPECT_NE(dynamic_cast<cpuiEchoNumber1TempStateOn *>(CPUI_Output_Zep::m_States.at(145)), nullptr);
    EXPECT_NE(dynamic_cast<cpuiEnterTelitUnittestMode *>(CPUI_Output_Zep::m_States.at(125)), nullptr);
}

TEST_F(Catalogue, TheListsDecideWhichRequestsRun)
{
    ask(12);
    // Arm is dropped while the alarm is on; after alarm off it goes through.
    ask(70);
    ask(29);
    EXPECT_FALSE(active(29));
    ask(71);
    EXPECT_FALSE(active(70));
    ask(29);
    EXPECT_TRUE(active(29));
    // Unset is dropped while the modem update runs.
    ask(111);
    ask(32);
    EXPECT_FALSE(active(32));
    ask(112);
    // GSM busy is dropped while the GSM error or the SIM error is on.
    ask(44);
    ask(42);
    EXPECT_FALSE(active(42));
    ask(45);
    ask(46);
    ask(42);
    EXPECT_FALSE(active(42));
    ask(47);
    // The switch beep is dropped within the bad beep's second.
    BeepsLeds &driver = BeepsLeds::getInstance();
    ask(99);
    EXPECT_TRUE(active(99));
    const size_t waiting = driver.queueLength();
    ask(96);
    EXPECT_EQ(driver.queueLength(), waiting);
    endTimedState();
    EXPECT_FALSE(active(99));
    // Chime off cancels chime on with its LED put back.
    ask(24);
    EXPECT_EQ(led(14), E_LED_ON);
    ask(25);
    EXPECT_FALSE(active(24));
    EXPECT_EQ(led(14), E_LED_OFF);
    // Echo number 0 keeps the group at 0; 3 sets it to 3, and its end resets it.
    ask(17);
    EXPECT_EQ(CPUI_Output_Zep::m_groupStateEchoNumbers, 3);
    endTimedState();
    EXPECT_EQ(CPUI_Output_Zep::m_groupStateEchoNumbers, 0);
}

TEST_F(Catalogue, KeyAndPanelWideStatesInBothLayouts)
{
    // Without the operational gate a key LED does not change, yet the state is active.
    ask(24);
    EXPECT_EQ(led(14), E_LED_OFF);
    EXPECT_TRUE(active(24));
    ask(25);
    EXPECT_FALSE(active(24));
    ask(12);

    // 1 leaves LED 17 alone in the Xel new layout (there the annex-arm LED),
    // not in the Yod layout (there the perimeter-arm LED).
    shm->panelParameters.panel_config_plasticVersion = kXelNew;
    ask(72);
    EXPECT_EQ(led(17), E_LED_ON);
    ask(1);
    EXPECT_EQ(led(17), E_LED_ON);
    EXPECT_EQ(led(16), E_LED_OFF);
    shm->panelParameters.panel_config_plasticVersion = kYod;
    ask(73);
    ask(52);
    EXPECT_EQ(led(17), E_LED_ON);
    ask(1);
    EXPECT_EQ(led(17), E_LED_OFF);

    // Echo number 1 lights LED 0 and darkens the other digits; after 10 s
    // the digits are back as they were.
    ask(12);
    ask(135); // digits lit yellow
    ask(15);
    EXPECT_EQ(led(0), E_LED_ON);
    EXPECT_EQ(led(5), E_LED_OFF);
    endTimedState();
    EXPECT_EQ(led(5), E_LED_ON);
    ask(14);
    EXPECT_EQ(led(9), E_LED_ON);
    endTimedState();

    // 4 with mains off: LED 20 in long blink; 11 with 33 on and 38 off darkens 20 and 21.
    ask(4);
    EXPECT_EQ(led(20), E_LED_LONG_BLINK);
    ask(12);
    ask(33);
    ask(11);
    EXPECT_EQ(led(20), E_LED_OFF);
    EXPECT_EQ(led(21), E_LED_OFF);
}

TEST_F(Catalogue, ArmingStatusAndZoneStates)
{
    ask(12);
    // Day then night arm in the Yod layout.
    ask(30);
    EXPECT_EQ(led(18), E_LED_ON);
    ask(31);
    EXPECT_EQ(led(18), E_LED_OFF);
    EXPECT_EQ(led(19), E_LED_ON);
    EXPECT_EQ(led(16), E_LED_OFF);

    // Disarm on with day arm active in the Xel new layout: LED 16 blinks,
    // then after 10 s has its earlier status back.
    shm->panelParameters.panel_config_plasticVersion = kXelNew;
    ask(30);
    EXPECT_EQ(led(16), E_LED_ON);
    ask(48);
    EXPECT_EQ(led(16), E_LED_BLINK);
    endTimedState();
    EXPECT_EQ(led(16), E_LED_ON);
    shm->panelParameters.panel_config_plasticVersion = kYod;

    // Perimeter arm on during an alarm: no LED, yet active.
    ask(70);
    const eStatus perimeter = led(17);
    ask(52);
    EXPECT_TRUE(active(52));
    EXPECT_EQ(led(17), perimeter);
    ask(71);

    // The status pair: orange with an open zone, red once the panel's low
    // battery flag joins the detector's.
    ask(64);
    ask(68);
    ask(61);
    EXPECT_EQ(led(24), E_LED_ON);
    EXPECT_EQ(led(25), E_LED_ON);
    shm->controlPanelStatus.power_cp_lowBattery = 1;
    ask(63);
    EXPECT_EQ(led(24), E_LED_ON);
    EXPECT_EQ(led(25), E_LED_OFF);
    // Program mode blink: status on changes nothing.
    ask(35);
    const eStatus red = led(24), green = led(25);
    ask(66);
    EXPECT_EQ(led(24), red);
    EXPECT_EQ(led(25), green);
    ask(37);

    // Main power on with audio verification and low battery active: green.
    ask(6);
    ask(33);
    ask(38);
    EXPECT_EQ(led(20), E_LED_ON);
    EXPECT_EQ(led(21), E_LED_OFF);

    // Call phone 1 lights LED 0, phone 0 LED 9 (audio verification off
    // first: while it is on, 12 is dropped).
    ask(7);
    ask(12);
    ask(83);
    EXPECT_EQ(led(0), E_LED_ON);
    ask(82);
    EXPECT_EQ(led(9), E_LED_ON);
    EXPECT_EQ(led(0), E_LED_OFF);
}

} // namespace
