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
#include "frontd_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtllog_capture.h"

#include <cstdlib>
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <typeinfo>

using namespace CPUI_Zep_BeepsLeds;

namespace {

// The two layout numbers match yodLayout and xelNewLayout in frontd.h. The tests switch layout by
// writing one of them into panel_config_plasticVersion between two requests, without
// re-initialising the output.
constexpr uint8_t kYod = 3;
constexpr uint8_t kXelNew = 4;

// Each test gets a fixture database, shared memory with every partition disarmed, and a new
// CPUI_Output_Zep. Requests go in through ask, which applies the cancel and overwrite lists.
// Results are read from two places: active looks at the state's own flag, and led at the status
// held by the LED driver. The two can differ, so many tests check both.
class Catalogue : public ::testing::Test {
  protected:
    // The order matters: the database must exist before its tables are reflected onto shared
    // memory, and the test's own values are written after that so the reflection cannot replace
    // them. A failed ASSERT here keeps the test body from running, though TearDown still runs.
    void SetUp() override
    {
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        // With every partition disarmed at the start, an arm or alarm picture in a test comes from
        // its own requests or from a partition state it writes itself.
        for (auto &p : shm->controlPanelStatus.partitions) {
            p.state = STATE_DISARM;
        }
        shm->panelParameters.panel_config_plasticVersion = kYod;
        shm->panelParameters.panel_config_enableCellularLed = 1;
        shm->noDBParameters._voiceOperationMode = kVoiceIdle;
        ASSERT_EQ(board_timeStart(), 0);
        // At this rate a state of 1 second would last about 1000 real seconds and one of 10
        // seconds nearly three hours, so no timed state runs out by itself in the middle of a
        // test.
        ASSERT_EQ(board_timeSetRate(0.001), 0);
        // Built last, so that its constructor finds shared memory and board time already set up.
        output = std::make_unique<CPUI_Output_Zep>();
    }
    // GoogleTest calls this before the fixture's members are destroyed, so the output object still
    // exists while the database is cleaned up.
    void TearDown() override { db_cleanup(); }

    // Sends the request with empty state data through the same entry that applies the lists, so it
    // may be dropped. A test that needs a state to run regardless calls execute on the state
    // itself.
    void ask(uint16_t id) { output->executeNewState(S_CPUI_StateChangeReqInfo{id, {}}); }
    // Uses at rather than the index operator: an id without a state throws and fails the test,
    // where the index operator would add a null entry to the shared registry.
    static bool active(int id) { return CPUI_Output_Zep::m_States.at(id)->isActive(); }
    static eStatus led(int n) { return BeepsLeds::getInstance().get(static_cast<E_ZEP_LED_t>(n)).status; }
    // Calls the timer's expiry function directly with the current timer's own value, as if the
    // time had run out. There is a single current timer, so call this only after a timed state has
    // been accepted; it ends the state which that timer belongs to.
    static void endTimedState() { CTimer<State>::TimerThreadFunc(CPUI_Output_Zep::m_currStateTimer->GetSigval()); }

    // Members are destroyed in reverse order, so the output object goes first, while the temporary
    // board root still stands.
    paneltest::TempBoardRoot board;
    // Borrowed from getSharedMemoryWritable, so the fixture does not free it.
    shared_memory_s *shm = nullptr;
    std::unique_ptr<CPUI_Output_Zep> output;
};

// The catalogue, one row per state: id, class, name, seconds, transient,
// cancel list, overwrite list, group and its value.
struct Row {
    // Both the key in m_States and the number a request carries. The numbering has gaps, for
    // example 101 and 103, and a request for such a number is only logged.
    int id;
    // The class name without its namespace, in the form className returns.
    const char *cls;
    const char *name;
    // Zero means the state has no time limit. Other values are whole seconds, which the timer
    // holds in milliseconds: the 5 of state 128 becomes an interval of 5000.
    int seconds;
    // A transient state does its work and is not active afterwards; the others stay active until
    // they are cancelled or their time ends.
    bool transient;
    // The states this one cancels when it runs. A state may list itself, as 14, 48 and 128 do, so
    // that asking again restarts it. The comparison is between ordered lists, so order and repeats
    // count: 125 has 12 twice, and the row must too.
    std::list<int> cancel;
    // The states that block this one: while any of them is active, the request is dropped. Row 29
    // holds 70, so arming is refused during an alarm.
    std::list<int> overwrite;
    // The name of the group variable the state sets, or empty when it belongs to none.
    const char *group;
    // The number the state gives its group, for instance 3 for state 17. Zero is also the group's
    // resting value, so state 14 cannot be told from rest by this number alone.
    int groupValue;
};
// A change to a state's data in the catalogue must be repeated here, and a new state also changes
// the two checks for 147. Several families are numbered by digit: echo number n is 14 + n, call
// phone n is 82 + n, and the temporary echo states are 144 + n for on and 160 + n for off, with n
// from 1 to 9.
const std::vector<Row> kRows = {
    {0, "cpuiTestLedOnState", "CPUI_TEST_LED_ON_STATE", 0, false, {12, 2, 6, 4, 8, 10, 1}, {}, "", 0},
    {1, "cpuiTestLedOffState", "CPUI_TEST_LED_OFF_STATE", 0, true, {0}, {}, "", 0},
    {2, "cpuiPowerSaveModeLedOnState", "CPUI_POWER_SAVE_MODE_LED_ON_STATE", 0, false, {12, 6, 4, 8, 10}, {0}, "", 0},
    {3, "cpuiPowerSaveModeLedOffState", "CPUI_POWER_SAVE_MODE_LED_OFF_STATE", 0, true, {2}, {}, "", 0},
    {4, "cpuiMaintenanceLedOnState", "CPUI_MAINTENANCE_LED_ON_STATE", 0, false, {12, 6, 8}, {0, 2}, "", 0},
    {5, "cpuiMaintenanceLedOffState", "CPUI_MAINTENANCE_LED_OFF_STATE", 0, true, {4}, {}, "", 0},
    {6,
     "cpuiAudioVerificationLedOnState",
     "CPUI_AUDIO_VERIFICATION_LED_ON_STATE",
     0,
     false,
     {12, 8, 10},
     {4, 2, 0},
     "",
     0},
    {7, "cpuiAudioVerificationLedOffState", "CPUI_AUDIO_VERIFICATION_LED_OFF_STATE", 0, true, {6, 93, 94}, {}, "", 0},
    {8, "cpuiServiceCallLedOnState", "CPUI_SERVICE_CALL_LED_ON_STATE", 0, false, {12, 10}, {6, 4, 2, 0}, "", 0},
    {9, "cpuiServiceCallLedOffState", "CPUI_SERVICE_CALL_LED_OFF_STATE", 0, true, {8}, {}, "", 0},
    {10, "cpuiPulginIndicationLedOnState", "CPUI_PULGIN_INDICATION_LED_ON_STATE", 0, false, {}, {8, 6, 2, 0}, "", 0},
    {11, "cpuiPulginIndicationLedOffState", "CPUI_PULGIN_INDICATION_LED_OFF_STATE", 0, true, {10}, {}, "", 0},
    {12, "cpuiOperationalLedOnState", "CPUI_OPERATIONAL_LED_ON_STATE", 0, false, {}, {10, 8, 6, 4, 2, 0}, "", 0},
    {13, "cpuiOperationalLedOffState", "CPUI_OPERATIONAL_LED_OFF_STATE", 0, true, {12}, {}, "", 0},
    {14,
     "cpuiEchoNumber0State",
     "CPUI_ECHO_NUMBER_0_STATE",
     10,
     false,
     {14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91},
     "G_GROUPSTATEECHONUMBERS",
     0},
    {15,
     "cpuiEchoNumber1State",
     "CPUI_ECHO_NUMBER_1_STATE",
     10,
     false,
     {14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91},
     "G_GROUPSTATEECHONUMBERS",
     1},
    {16,
     "cpuiEchoNumber2State",
     "CPUI_ECHO_NUMBER_2_STATE",
     10,
     false,
     {14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91},
     "G_GROUPSTATEECHONUMBERS",
     2},
    {17,
     "cpuiEchoNumber3State",
     "CPUI_ECHO_NUMBER_3_STATE",
     10,
     false,
     {14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91},
     "G_GROUPSTATEECHONUMBERS",
     3},
    {18,
     "cpuiEchoNumber4State",
     "CPUI_ECHO_NUMBER_4_STATE",
     10,
     false,
     {14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91},
     "G_GROUPSTATEECHONUMBERS",
     4},
    {19,
     "cpuiEchoNumber5State",
     "CPUI_ECHO_NUMBER_5_STATE",
     10,
     false,
     {14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91},
     "G_GROUPSTATEECHONUMBERS",
     5},
    {20,
     "cpuiEchoNumber6State",
     "CPUI_ECHO_NUMBER_6_STATE",
     10,
     false,
     {14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91},
     "G_GROUPSTATEECHONUMBERS",
     6},
    {21,
     "cpuiEchoNumber7State",
     "CPUI_ECHO_NUMBER_7_STATE",
     10,
     false,
     {14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91},
     "G_GROUPSTATEECHONUMBERS",
     7},
    {22,
     "cpuiEchoNumber8State",
     "CPUI_ECHO_NUMBER_8_STATE",
     10,
     false,
     {14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91},
     "G_GROUPSTATEECHONUMBERS",
     8},
    {23,
     "cpuiEchoNumber9State",
     "CPUI_ECHO_NUMBER_9_STATE",
     10,
     false,
     {14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91},
     "G_GROUPSTATEECHONUMBERS",
     9},
    {24, "cpuiChimeOnState", "CPUI_CHIME_ON_STATE", 0, false, {25}, {}, "", 0},
    {25, "cpuiChimeOffState", "CPUI_CHIME_OFF_STATE", 0, true, {24}, {}, "", 0},
    {26, "cpuiSdCallOnState", "CPUI_SD_CALL_ON_STATE", 0, false, {27, 28}, {}, "", 0},
    {27, "cpuiSdCallOffState", "CPUI_SD_CALL_OFF_STATE", 0, true, {26, 28}, {}, "", 0},
    {28, "cpuiSdCallBlinkState", "CPUI_SD_CALL_BLINK_STATE", 0, false, {27, 26}, {}, "", 0},
    {29, "cpuiSecurityArmState", "CPUI_SECURITY_ARM_STATE", 0, false, {32, 30, 31, 76}, {70}, "", 0},
    {30, "cpuiSecurityDayArmState", "CPUI_SECURITY_DAY_ARM_STATE", 0, false, {32, 29, 31, 76, 48}, {}, "", 0},
    {31, "cpuiSecurityNightArmState", "CPUI_SECURITY_NIGHT_ARM_STATE", 0, false, {32, 29, 30, 76, 48}, {}, "", 0},
    {32, "cpuiSecurityUnsetState", "CPUI_SECURITY_UNSET_STATE", 0, false, {29, 30, 31}, {111}, "", 0},
    {33, "cpuiLowBatteryConditionOnState", "CPUI_LOW_BATTERY_CONDITION_ON_STATE", 0, false, {34}, {}, "", 0},
    {34, "cpuiLowBatteryConditionOffState", "CPUI_LOW_BATTERY_CONDITION_OFF_STATE", 0, false, {33}, {}, "", 0},
    {35,
     "cpuiProgramModeBlinkState",
     "CPUI_PROGRAM_MODE_BLINK_STATE",
     0,
     false,
     {36, 37, 35, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {},
     "",
     0},
    {36,
     "cpuiProgramModeOnState",
     "CPUI_PROGRAM_MODE_ON_STATE",
     0,
     false,
     {35, 37, 36, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {},
     "",
     0},
    {37, "cpuiProgramModeOffState", "CPUI_PROGRAM_MODE_OFF_STATE", 0, true, {35, 36}, {}, "", 0},
    {38, "cpuiMainPowerStatusOnState", "CPUI_MAIN_POWER_STATUS_ON_STATE", 0, false, {39}, {}, "", 0},
    {39, "cpuiMainPowerStatusOffState", "CPUI_MAIN_POWER_STATUS_OFF_STATE", 0, false, {38}, {}, "", 0},
    {40, "cpuiSecurityAnexArmStatusOnState", "CPUI_SECURITY_ANEX_ARM_STATUS_ON_STATE", 0, false, {41}, {}, "", 0},
    {41, "cpuiSecurityAnexArmStatusOffState", "CPUI_SECURITY_ANEX_ARM_STATUS_OFF_STATE", 0, true, {40}, {}, "", 0},
    {42, "cpuiGsmBusyOnState", "CPUI_GSM_BUSY_ON_STATE", 0, false, {43}, {46, 44}, "", 0},
    {43, "cpuiGsmBusyOffState", "CPUI_GSM_BUSY_OFF_STATE", 0, false, {42}, {}, "", 0},
    {44, "cpuiGsmErrorOnState", "CPUI_GSM_ERROR_ON_STATE", 0, false, {45}, {}, "", 0},
    {45, "cpuiGsmErrorOffState", "CPUI_GSM_ERROR_OFF_STATE", 0, false, {44}, {}, "", 0},
    {46, "cpuiSimErrorOnState", "CPUI_SIM_ERROR_ON_STATE", 0, false, {47}, {44}, "", 0},
    {47, "cpuiSimErrorOffState", "CPUI_SIM_ERROR_OFF_STATE", 0, false, {46}, {44, 42}, "", 0},
    {48, "cpuiDisarmOnState", "CPUI_DISARM_ON_STATE", 10, false, {76, 48}, {}, "", 0},
    {49, "cpuiPanicOnState", "CPUI_PANIC_ON_STATE", 0, false, {50, 51}, {}, "", 0},
    {50, "cpuiPanicOffState", "CPUI_PANIC_OFF_STATE", 0, true, {49, 51}, {}, "", 0},
    {51, "cpuiPanicBlinkState", "CPUI_PANIC_BLINK_STATE", 0, false, {49, 50}, {}, "", 0},
    {52, "cpuiSecurityPerimerterArmOnState", "CPUI_SECURITY_PERIMERTER_ARM_ON_STATE", 0, false, {53, 48}, {}, "", 0},
    {53, "cpuiSecurityPerimerterArmOffState", "CPUI_SECURITY_PERIMERTER_ARM_OFF_STATE", 0, true, {52}, {}, "", 0},
    {54, "cpuiCallMeBlinkState", "CPUI_CALL_ME_BLINK_STATE", 0, false, {56, 55, 16}, {}, "", 0},
    {55, "cpuiCallMeOffState", "CPUI_CALL_ME_OFF_STATE", 0, true, {56, 54, 16}, {}, "", 0},
    {56, "cpuiCallMeOnState", "CPUI_CALL_ME_ON_STATE", 0, false, {54, 55, 16}, {}, "", 0},
    {57, "cpuiCallGuardOnState", "CPUI_CALL_GUARD_ON_STATE", 0, false, {58, 59}, {}, "", 0},
    {58, "cpuiCallGuardOffState", "CPUI_CALL_GUARD_OFF_STATE", 0, true, {57, 59}, {}, "", 0},
    {59, "cpuiCallGuardBlinkState", "CPUI_CALL_GUARD_BLINK_STATE", 0, false, {57, 58}, {}, "", 0},
    {60, "cpuiSystemTamperOnState", "CPUI_SYSTEM_TAMPER_ON_STATE", 0, false, {61, 113}, {35, 36}, "", 0},
    {61, "cpuiSystemTamperOffState", "CPUI_SYSTEM_TAMPER_OFF_STATE", 0, false, {60}, {35, 36, 113}, "", 0},
    {62, "cpuiPeripheralTamperOnState", "CPUI_PERIPHERAL_TAMPER_ON_STATE", 0, false, {63, 113}, {35, 36}, "", 0},
    {63, "cpuiPeripheralTamperOffState", "CPUI_PERIPHERAL_TAMPER_OFF_STATE", 0, false, {62}, {35, 36, 113}, "", 0},
    {64, "cpuiPeripheralLowBatOnState", "CPUI_PERIPHERAL_LOW_BAT_ON_STATE", 0, false, {65, 113}, {35, 36}, "", 0},
    {65, "cpuiPeripheralLowBatOffState", "CPUI_PERIPHERAL_LOW_BAT_OFF_STATE", 0, false, {64}, {35, 36, 113}, "", 0},
    {66, "cpuiStatusOnState", "CPUI_STATUS_ON_STATE", 0, false, {113}, {}, "", 0},
    {67,
     "cpuiShowOpenZonesOnState",
     "CPUI_SHOW_OPEN_ZONES_ON_STATE",
     0,
     true,
     {},
     {70, 35, 36, 74, 77, 77, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 111},
     "",
     0},
    {68,
     "cpuiSecurityOpenZoneStatusOnState",
     "CPUI_SECURITY_OPEN_ZONE_STATUS_ON_STATE",
     0,
     false,
     {69, 113},
     {35, 36},
     "",
     0},
    {69,
     "cpuiSecurityOpenZoneStatusOffState",
     "CPUI_SECURITY_OPEN_ZONE_STATUS_OFF_STATE",
     0,
     false,
     {68},
     {35, 36, 113},
     "",
     0},
    {70, "cpuiSecurityAlarmOnState", "CPUI_SECURITY_ALARM_ON_STATE", 0, false, {71}, {}, "", 0},
    {71, "cpuiSecurityAlarmOffState", "CPUI_SECURITY_ALARM_OFF_STATE", 0, true, {70}, {111}, "", 0},
    {72, "cpuiSecurityAnexArmOnState", "CPUI_SECURITY_ANEX_ARM_ON_STATE", 0, false, {73, 48}, {}, "", 0},
    {73, "cpuiSecurityAnexArmOffState", "CPUI_SECURITY_ANEX_ARM_OFF_STATE", 0, true, {72, 70}, {}, "", 0},
    {74,
     "cpuiShowAnexZonesOnState",
     "CPUI_SHOW_ANEX_ZONES_ON_STATE",
     0,
     true,
     {75, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70},
     "",
     0},
    {75, "cpuiShowAnexZonesOffState", "CPUI_SHOW_ANEX_ZONES_OFF_STATE", 0, true, {74}, {70}, "", 0},
    {76, "cpuiDisarmOffState", "CPUI_DISARM_OFF_STATE", 0, true, {}, {}, "", 0},
    {77, "cpuiShowPerimerterZonesOnState", "CPUI_SHOW_PERIMERTER_ZONES_ON_STATE", 0, true, {78}, {70}, "", 0},
    {78, "cpuiShowPerimerterZonesOffState", "CPUI_SHOW_PERIMERTER_ZONES_OFF_STATE", 0, true, {77}, {70}, "", 0},
    {79, "cpuiShowPartitionZonesOnState", "CPUI_SHOW_PARTITION_ZONES_ON_STATE", 0, true, {80}, {70}, "", 0},
    {80, "cpuiShowPartitionZonesOffState", "CPUI_SHOW_PARTITION_ZONES_OFF_STATE", 0, true, {79}, {70}, "", 0},
    {81, "cpuiDeleteDisarmOnState", "CPUI_DELETE_DISARM_ON_STATE", 0, false, {48}, {}, "", 0},
    {82,
     "cpuiFullDuplexCallPhone0OnState",
     "CPUI_FULL_DUPLEX_CALL_PHONE_0_ON_STATE",
     0,
     false,
     {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79},
     "G_GROUPSTATEFULLDUPLEXCALL",
     0},
    {83,
     "cpuiFullDuplexCallPhone1OnState",
     "CPUI_FULL_DUPLEX_CALL_PHONE_1_ON_STATE",
     0,
     false,
     {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79},
     "G_GROUPSTATEFULLDUPLEXCALL",
     1},
    {84,
     "cpuiFullDuplexCallPhone2OnState",
     "CPUI_FULL_DUPLEX_CALL_PHONE_2_ON_STATE",
     0,
     false,
     {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79},
     "G_GROUPSTATEFULLDUPLEXCALL",
     2},
    {85,
     "cpuiFullDuplexCallPhone3OnState",
     "CPUI_FULL_DUPLEX_CALL_PHONE_3_ON_STATE",
     0,
     false,
     {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79},
     "G_GROUPSTATEFULLDUPLEXCALL",
     3},
    {86,
     "cpuiFullDuplexCallPhone4OnState",
     "CPUI_FULL_DUPLEX_CALL_PHONE_4_ON_STATE",
     0,
     false,
     {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79},
     "G_GROUPSTATEFULLDUPLEXCALL",
     4},
    {87,
     "cpuiFullDuplexCallPhone5OnState",
     "CPUI_FULL_DUPLEX_CALL_PHONE_5_ON_STATE",
     0,
     false,
     {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79},
     "G_GROUPSTATEFULLDUPLEXCALL",
     5},
    {88,
     "cpuiFullDuplexCallPhone6OnState",
     "CPUI_FULL_DUPLEX_CALL_PHONE_6_ON_STATE",
     0,
     false,
     {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79},
     "G_GROUPSTATEFULLDUPLEXCALL",
     6},
    {89,
     "cpuiFullDuplexCallPhone7OnState",
     "CPUI_FULL_DUPLEX_CALL_PHONE_7_ON_STATE",
     0,
     false,
     {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79},
     "G_GROUPSTATEFULLDUPLEXCALL",
     7},
    {90,
     "cpuiFullDuplexCallPhone8OnState",
     "CPUI_FULL_DUPLEX_CALL_PHONE_8_ON_STATE",
     0,
     false,
     {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79},
     "G_GROUPSTATEFULLDUPLEXCALL",
     8},
    {91,
     "cpuiFullDuplexCallPhone9OnState",
     "CPUI_FULL_DUPLEX_CALL_PHONE_9_ON_STATE",
     0,
     false,
     {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     {70, 77, 74, 79},
     "G_GROUPSTATEFULLDUPLEXCALL",
     9},
    {92,
     "cpuiFullDuplexCallPhoneOffState",
     "CPUI_FULL_DUPLEX_CALL_PHONE_OFF_STATE",
     0,
     true,
     {82, 83, 84, 85, 86, 87, 88, 89, 90, 91},
     {70, 77, 74, 79},
     "",
     0},
    {93, "cpuiAudioVerifListenState", "CPUI_AUDIO_VERIF_LISTEN_STATE", 0, false, {94}, {}, "", 0},
    {94, "cpuiAudioVerifTalkState", "CPUI_AUDIO_VERIF_TALK_STATE", 0, false, {93}, {}, "", 0},
    {95, "cpuiDiagTestLedOnState", "CPUI_DIAG_TEST_LED_ON_STATE", 5, false, {}, {}, "", 0},
    {96, "cpuiSwitchBeepState", "CPUI_SWITCH_BEEP_STATE", 0, true, {}, {99}, "", 0},
    {97, "cpuiLongBeepState", "CPUI_LONG_BEEP_STATE", 0, true, {}, {}, "", 0},
    {98, "cpuiGoodBeepState", "CPUI_GOOD_BEEP_STATE", 0, true, {}, {}, "", 0},
    {99, "cpuiBadBeepState", "CPUI_BAD_BEEP_STATE", 1, false, {}, {}, "", 0},
    {100, "cpuiDingDongBeepState", "CPUI_DING_DONG_BEEP_STATE", 0, true, {}, {}, "", 0},
    {102, "cpuiFirstInstallBeepState", "CPUI_FIRST_INSTALL_BEEP_STATE", 0, true, {}, {}, "", 0},
    {105, "cpuiPlugInBeepState", "CPUI_PLUG_IN_BEEP_STATE", 0, true, {}, {}, "", 0},
    {106, "cpuiPlugOutBeepState", "CPUI_PLUG_OUT_BEEP_STATE", 0, true, {}, {}, "", 0},
    {111, "cpuiGsmFotaOnState", "CPUI_GSM_FOTA_ON_STATE", 0, false, {112}, {}, "", 0},
    {112, "cpuiGsmFotaOffState", "CPUI_GSM_FOTA_OFF_STATE", 0, false, {111}, {}, "", 0},
    {113,
     "cpuiStatusJammingDemoRequestOnState",
     "CPUI_STATUS_JAMMING_DEMO_REQUEST_ON_STATE",
     1,
     false,
     {114},
     {},
     "",
     0},
    {114,
     "cpuiStatusJammingDemoRequestOffState",
     "CPUI_STATUS_JAMMING_DEMO_REQUEST_OFF_STATE",
     0,
     false,
     {113},
     {},
     "",
     0},
    {115, "cpuiSdOutgoingCallOnState", "CPUI_SD_OUTGOING_CALL_ON_STATE", 0, false, {116, 117}, {}, "", 0},
    {116, "cpuiSdOutgoingCallOffState", "CPUI_SD_OUTGOING_CALL_OFF_STATE", 0, false, {115, 117}, {}, "", 0},
    {117, "cpuiSdOutgoingCallBlinkState", "CPUI_SD_OUTGOING_CALL_BLINK_STATE", 0, false, {116, 115}, {}, "", 0},
    {121, "cpuiTestLedOnState2", "CPUI_TEST_LED_ON_STATE_2", 5, false, {12, 2, 6, 4, 8, 10, 1}, {}, "", 0},
    {123,
     "cpuiTestLedOnStandingState",
     "CPUI_TEST_LED_ON_STANDING_STATE",
     0,
     false,
     {12, 2, 6, 4, 8, 10, 1},
     {},
     "",
     0},
    {124, "cpuiTestLedOffStandingState", "CPUI_TEST_LED_OFF_STANDING_STATE", 0, true, {123}, {}, "", 0},
    {125,
     "cpuiEnterTelitUnittestMode",
     "CPUI_ENTER_TELIT_UNITTEST_MODE",
     0,
     true,
     {12, 0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  12,  13,  14,  15,  16, 17, 18, 19, 20,
      21, 22, 23, 24, 25, 26, 27, 28, 29, 30,  31,  32,  33,  34,  35,  36,  37,  38, 39, 40, 41, 42,
      43, 44, 45, 46, 47, 48, 49, 50, 51, 52,  53,  54,  55,  56,  57,  58,  59,  60, 61, 62, 63, 64,
      65, 66, 67, 68, 69, 70, 71, 72, 73, 74,  75,  76,  77,  78,  79,  80,  81,  82, 83, 84, 85, 86,
      87, 88, 89, 90, 91, 92, 93, 94, 95, 111, 112, 113, 114, 115, 116, 117, 121, 123},
     {},
     "",
     0},
    {126,
     "cpuiExitTelitUnittestMode",
     "CPUI_EXIT_TELIT_UNITTEST_MODE",
     0,
     true,
     {12, 0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  12,  13,  14,  15,  16, 17, 18, 19, 20,
      21, 22, 23, 24, 25, 26, 27, 28, 29, 30,  31,  32,  33,  34,  35,  36,  37,  38, 39, 40, 41, 42,
      43, 44, 45, 46, 47, 48, 49, 50, 51, 52,  53,  54,  55,  56,  57,  58,  59,  60, 61, 62, 63, 64,
      65, 66, 67, 68, 69, 70, 71, 72, 73, 74,  75,  76,  77,  78,  79,  80,  81,  82, 83, 84, 85, 86,
      87, 88, 89, 90, 91, 92, 93, 94, 95, 111, 112, 113, 114, 115, 116, 117, 121, 123},
     {},
     "",
     0},
    {128, "cpuiEchoDoorUnlockState", "CPUI_ECHO_DOOR_UNLOCK_STATE", 5, false, {128, 129}, {}, "", 0},
    {129, "cpuiEchoDoorLockState", "CPUI_ECHO_DOOR_LOCK_STATE", 5, false, {128, 129}, {}, "", 0},
    {130, "cpuiEchoLightBulbState", "CPUI_ECHO_LIGHT_BULB_STATE", 10, false, {130}, {}, "", 0},
    {131, "cpuiInternalSirenSecurityState", "CPUI_INTERNAL_SIREN_SECURITY_STATE", 0, true, {}, {}, "", 0},
    {132, "cpuiInternalSirenSafetyState", "CPUI_INTERNAL_SIREN_SAFETY_STATE", 0, true, {}, {}, "", 0},
    {133, "cpuiTestTurnOnGreenState", "CPUI_TEST_TURN_ON_GREEN_STATE", 0, false, {136, 134, 135}, {}, "", 0},
    {134, "cpuiTestTurnOnRedState", "CPUI_TEST_TURN_ON_RED_STATE", 0, false, {136, 133, 135}, {}, "", 0},
    {135, "cpuiTestTurnOnYellowState", "CPUI_TEST_TURN_ON_YELLOW_STATE", 0, false, {136, 133, 134}, {}, "", 0},
    {136, "cpuiTestTurnOffColorState", "CPUI_TEST_TURN_OFF_COLOR_STATE", 0, false, {135, 134, 133}, {}, "", 0},
    {138, "cpuiEchoDoorUnlockStateBlink", "CPUI_ECHO_DOOR_UNLOCK_STATE_BLINK", 0, false, {129}, {}, "", 0},
    {139, "cpuiEchoDoorUnlockStateOff", "CPUI_ECHO_DOOR_UNLOCK_STATE_OFF", 0, false, {138, 128}, {}, "", 0},
    {145, "cpuiEchoNumber1TempStateOn", "CPUI_ECHO_NUMBER_1_TEMP_STATE_ON", 0, false, {}, {}, "", 0},
    {146, "cpuiEchoNumber2TempStateOn", "CPUI_ECHO_NUMBER_2_TEMP_STATE_ON", 0, false, {}, {}, "", 0},
    {147, "cpuiEchoNumber3TempStateOn", "CPUI_ECHO_NUMBER_3_TEMP_STATE_ON", 0, false, {}, {}, "", 0},
    {148, "cpuiEchoNumber4TempStateOn", "CPUI_ECHO_NUMBER_4_TEMP_STATE_ON", 0, false, {}, {}, "", 0},
    {149, "cpuiEchoNumber5TempStateOn", "CPUI_ECHO_NUMBER_5_TEMP_STATE_ON", 0, false, {}, {}, "", 0},
    {150, "cpuiEchoNumber6TempStateOn", "CPUI_ECHO_NUMBER_6_TEMP_STATE_ON", 0, false, {}, {}, "", 0},
    {151, "cpuiEchoNumber7TempStateOn", "CPUI_ECHO_NUMBER_7_TEMP_STATE_ON", 0, false, {}, {}, "", 0},
    {152, "cpuiEchoNumber8TempStateOn", "CPUI_ECHO_NUMBER_8_TEMP_STATE_ON", 0, false, {}, {}, "", 0},
    {153, "cpuiEchoNumber9TempStateOn", "CPUI_ECHO_NUMBER_9_TEMP_STATE_ON", 0, false, {}, {}, "", 0},
    {161, "cpuiEchoNumber1TempStateOff", "CPUI_ECHO_NUMBER_1_TEMP_STATE_OFF", 0, false, {}, {}, "", 0},
    {162, "cpuiEchoNumber2TempStateOff", "CPUI_ECHO_NUMBER_2_TEMP_STATE_OFF", 0, false, {}, {}, "", 0},
    {163, "cpuiEchoNumber3TempStateOff", "CPUI_ECHO_NUMBER_3_TEMP_STATE_OFF", 0, false, {}, {}, "", 0},
    {164, "cpuiEchoNumber4TempStateOff", "CPUI_ECHO_NUMBER_4_TEMP_STATE_OFF", 0, false, {}, {}, "", 0},
    {165, "cpuiEchoNumber5TempStateOff", "CPUI_ECHO_NUMBER_5_TEMP_STATE_OFF", 0, false, {}, {}, "", 0},
    {166, "cpuiEchoNumber6TempStateOff", "CPUI_ECHO_NUMBER_6_TEMP_STATE_OFF", 0, false, {}, {}, "", 0},
    {167, "cpuiEchoNumber7TempStateOff", "CPUI_ECHO_NUMBER_7_TEMP_STATE_OFF", 0, false, {}, {}, "", 0},
    {168, "cpuiEchoNumber8TempStateOff", "CPUI_ECHO_NUMBER_8_TEMP_STATE_OFF", 0, false, {}, {}, "", 0},
    {169, "cpuiEchoNumber9TempStateOff", "CPUI_ECHO_NUMBER_9_TEMP_STATE_OFF", 0, false, {}, {}, "", 0},
    {252, "cpuiNightModeLedOnState", "CPUI_NIGHT_MODE_LED_ON_STATE", 0, false, {12, 6, 4, 8, 10}, {0}, "", 0},
    {253, "cpuiNightModeLedOffState", "CPUI_NIGHT_MODE_LED_OFF_STATE", 0, true, {252}, {}, "", 0},
};

// Takes the state by reference, so that typeid reports the class of the actual object rather than
// the base class State.
std::string className(const State &state)
{
    int status = 0;
    // With a null buffer the demangler allocates the result itself, and the caller has to free it.
    // On failure it returns null with a nonzero status, and the next line then falls back to the
    // mangled name.
    char *name = abi::__cxa_demangle(typeid(state).name(), nullptr, nullptr, &status);
    std::string out = status == 0 ? name : typeid(state).name();
    // The name has been copied into out by now, so the buffer can go; after a failed demangling
    // this frees null, which does nothing.
    std::free(name);
    // Searching from the right drops all enclosing namespaces at once. For "ns::cpuiChimeOnState"
    // the last separator is at 2, and the text from 4 on is the bare class name. A name without a
    // separator is returned whole.
    const size_t colon = out.rfind("::");
    return colon == std::string::npos ? out : out.substr(colon + 2);
}

// Compares the registry with kRows in both directions: each row must find its state, and the equal
// sizes leave no room for a state without a row. The test then covers ids that have no state and
// the ids other programs use.
TEST_F(Catalogue, EveryStateOfTheTable)
{
    // Guards the table itself: without the fixed number, removing a state together with its row
    // would pass unnoticed.
    ASSERT_EQ(kRows.size(), 147u);
    EXPECT_EQ(CPUI_Output_Zep::m_States.size(), kRows.size());
    for (const Row &r : kRows) {
        // Stops the test with the missing id in the message, before at could throw without naming
        // it.
        ASSERT_EQ(CPUI_Output_Zep::m_States.count(r.id), 1u) << r.id;
        const State &s = *CPUI_Output_Zep::m_States.at(r.id);
        EXPECT_EQ(className(s), r.cls) << r.id;
        EXPECT_EQ(s.name(), r.name) << r.id;
        EXPECT_EQ(s.durationSec(), r.seconds) << r.id;
        EXPECT_EQ(s.isTransient(), r.transient) << r.id;
        EXPECT_EQ(s.cancelList(), r.cancel) << r.id;
        EXPECT_EQ(s.overwriteList(), r.overwrite) << r.id;
        // A state outside any group must have an empty map. For the others the whole map is
        // compared, so a second group entry would fail as well.
        if (std::string(r.group).empty()) {
            EXPECT_TRUE(s.groups().empty()) << r.id;
        } else {
            EXPECT_EQ(s.groups(), (std::map<std::string, uint16_t>{{r.group, static_cast<uint16_t>(r.groupValue)}}))
                << r.id;
        }
    }
    vtllog::Capture log;
    // These ids lie in gaps of the table or between and beyond its high numbers. Each must produce
    // its own log line, with the id in hexadecimal: 101 gives "State 0x65 is not implemented" and
    // 255 gives 0xff.
    for (uint16_t id : {101, 103, 200, 255}) {
        ask(id);
        char line[64];
        std::snprintf(line, sizeof line, "State 0x%02x is not implemented", id);
        EXPECT_TRUE(log.contains(line)) << id;
    }
    // The ids other programs send name the states their names say.
    const std::vector<std::pair<unsigned, const char *>> callers = {
        {FRONTD_INDICATION_POWER_SAVE_LED_ON, "CPUI_POWER_SAVE_MODE_LED_ON_STATE"},
        {FRONTD_INDICATION_POWER_SAVE_LED_OFF, "CPUI_POWER_SAVE_MODE_LED_OFF_STATE"},
        {FRONTD_INDICATION_PLUGIN_LED_OFF, "CPUI_PULGIN_INDICATION_LED_OFF_STATE"},
        {FRONTD_INDICATION_OPERATIONAL_LED_ON, "CPUI_OPERATIONAL_LED_ON_STATE"},
        {FRONTD_INDICATION_LOW_BATTERY_ON, "CPUI_LOW_BATTERY_CONDITION_ON_STATE"},
        {FRONTD_INDICATION_LOW_BATTERY_OFF, "CPUI_LOW_BATTERY_CONDITION_OFF_STATE"},
        {FRONTD_INDICATION_MAIN_POWER_ON, "CPUI_MAIN_POWER_STATUS_ON_STATE"},
        {FRONTD_INDICATION_MAIN_POWER_OFF, "CPUI_MAIN_POWER_STATUS_OFF_STATE"},
        {FRONTD_INDICATION_PANIC_ON, "CPUI_PANIC_ON_STATE"},
        {FRONTD_INDICATION_PANIC, "CPUI_PANIC_BLINK_STATE"},
        {FRONTD_INDICATION_GOOD_BEEP, "CPUI_GOOD_BEEP_STATE"},
        {FRONTD_INDICATION_BAD_BEEP, "CPUI_BAD_BEEP_STATE"},
        {FRONTD_INDICATION_CHIME, "CPUI_DING_DONG_BEEP_STATE"},
        {FRONTD_INDICATION_PLUG_OUT_BEEP, "CPUI_PLUG_OUT_BEEP_STATE"},
        {FRONTD_INDICATION_ZONE_ON_BASE + 1, "CPUI_ECHO_NUMBER_1_TEMP_STATE_ON"},
        {FRONTD_INDICATION_ZONE_OFF_BASE + 9, "CPUI_ECHO_NUMBER_9_TEMP_STATE_OFF"},
        {FRONTD_STATE_SECURITY_ARM_STATE, "CPUI_SECURITY_ARM_STATE"},
        {FRONTD_STATE_NIGHT_MODE_LED_OFF_STATE, "CPUI_NIGHT_MODE_LED_OFF_STATE"},
    };
    // Ties the constants in the shared headers to the registry by name, so renumbering either side
    // alone fails here. ZONE_ON_BASE + 1 has to reach state 145 and ZONE_OFF_BASE + 9 state 169,
    // which puts the bases at 144 and 160.
    for (const auto &c : callers) {
        ASSERT_EQ(CPUI_Output_Zep::m_States.count(static_cast<int>(c.first)), 1u) << c.second;
        EXPECT_EQ(CPUI_Output_Zep::m_States.at(static_cast<int>(c.first))->name(), c.second);
    }
}

// Every state runs in both layouts, with the panel LEDs operational, each
// from a panel where no other state is active.
TEST_F(Catalogue, EveryStateRunsInBothLayouts)
{
    // Kept as a reference because it is run again before each row, always directly and past the
    // lists.
    State &operational = *CPUI_Output_Zep::m_States.at(12);
    for (uint8_t layout : {kYod, kXelNew}) {
        shm->panelParameters.panel_config_plasticVersion = layout;
        for (const Row &r : kRows) {
            // Cancels every registered state, including the one the previous row left active and
            // the operational state itself. That is why 12 has to be run again after this loop.
            for (const auto &entry : CPUI_Output_Zep::m_States) {
                entry.second->cancel(false);
            }
            // Without the operational state key LEDs do not change, so a state's LED work would go
            // largely unexercised.
            operational.execute({});
            State &state = *CPUI_Output_Zep::m_States.at(r.id);
            // Executes the state directly instead of asking for it, so no overwrite list can drop
            // it and each row really runs.
            state.execute({});
            // Timed states count as active here too, since board time hardly moves: 99, with its
            // one second, is still active at this point, whereas the transient 96 is not.
            EXPECT_EQ(state.isActive(), !r.transient) << r.id;
        }
    }
}

// A short sample of the registry, independent of kRows, so a mistake made both in the table and in
// the catalogue can still show up for these ids.
TEST_F(Catalogue, TheRegistryHoldsTheStatesAndTheirData)
{
    EXPECT_EQ(CPUI_Output_Zep::m_States.size(), 147u);
    // Hides the larger Row of this file within the test; only the name and the timing data are
    // compared here.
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
    // Numbers that must stay free, among them 127, 140 and 254, which lie next to registered
    // states. Looking them up with count does not add them to the map.
    for (int id : {101, 103, 127, 140, 200, 254}) {
        EXPECT_EQ(CPUI_Output_Zep::m_States.count(id), 0u) << id;
    }
    // The class names follow the state names.
    EXPECT_NE(dynamic_cast<cpuiTestLedOnState2 *>(CPUI_Output_Zep::m_States.at(121)), nullptr);
    // The cast gives null if the object under this id is of another class. Naming the classes in
    // code also means that renaming one breaks the build, not just a string comparison. The three
    // chosen have endings that differ from the usual "State".
    EXPECT_NE(dynamic_cast<cpuiEchoNumber1TempStateOn *>(CPUI_Output_Zep::m_States.at(145)), nullptr);
    EXPECT_NE(dynamic_cast<cpuiEnterTelitUnittestMode *>(CPUI_Output_Zep::m_States.at(125)), nullptr);
}

// Follows requests through both lists: an active state named in the overwrite list drops the new
// request, and an accepted request cancels the states in its cancel list. State 12 comes first
// because the LED checks near the end need it.
TEST_F(Catalogue, TheListsDecideWhichRequestsRun)
{
    ask(12);
    // Arm is dropped while the alarm is on; after alarm off it goes through.
    ask(70);
    // 29 has 70 in its overwrite list, so this request is dropped. 71 then cancels 70, and the
    // test asks for 29 again instead of counting on the dropped request being remembered.
    ask(29);
    EXPECT_FALSE(active(29));
    ask(71);
    EXPECT_FALSE(active(70));
    ask(29);
    EXPECT_TRUE(active(29));
    // Unset is dropped while the modem update runs.
    ask(111);
    // The only entry in the overwrite list of 32 is 111, so nothing else active at this moment
    // could have stopped it.
    ask(32);
    EXPECT_FALSE(active(32));
    ask(112);
    // GSM busy is dropped while the GSM error or the SIM error is on.
    ask(44);
    ask(42);
    EXPECT_FALSE(active(42));
    // The GSM error has to end first: 46 itself lists 44 and would be dropped while that is
    // active, leaving the SIM error case untested.
    ask(45);
    ask(46);
    ask(42);
    EXPECT_FALSE(active(42));
    // 47 lists 42 and 44 as blockers. Neither is active here, as 42 was dropped and 44 has been
    // cancelled, so it runs and ends 46.
    ask(47);
    // The switch beep is dropped within the bad beep's second.
    BeepsLeds &driver = BeepsLeds::getInstance();
    ask(99);
    EXPECT_TRUE(active(99));
    // Measured after 99 has queued its own beep, so that beep is not mistaken for one added by 96.
    const size_t waiting = driver.queueLength();
    ask(96);
    EXPECT_LE(driver.queueLength(), waiting); // nothing added (the audio thread may have taken the bad beep meanwhile)
    // The second of 99 would not pass by itself at this clock rate, so its timer is fired by hand.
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
    // State 17 is echo number 3, as 14 + 3.
    EXPECT_EQ(CPUI_Output_Zep::m_groupStateEchoNumbers, 3);
    endTimedState();
    EXPECT_EQ(CPUI_Output_Zep::m_groupStateEchoNumbers, 0);
}

// Shows that whether a state is active and what its LEDs do are separate matters, and that the
// same LED number belongs to different keys in the two layouts. The layout is changed in the
// middle of the test, so the state that used LED 17 in one is ended before the other takes it
// over.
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
    // The cancel list of 1 holds only 0, so neither 72 nor, further down, 52 is cancelled by it.
    // What happens to LED 17 is thus the choice 1 makes by layout.
    ask(1);
    EXPECT_EQ(led(17), E_LED_ON);
    EXPECT_EQ(led(16), E_LED_OFF);
    shm->panelParameters.panel_config_plasticVersion = kYod;
    // Ends the annex arm that lit LED 17 in the other layout; in the Yod layout that LED is then
    // lit by 52.
    ask(73);
    ask(52);
    EXPECT_EQ(led(17), E_LED_ON);
    ask(1);
    EXPECT_EQ(led(17), E_LED_OFF);

    // Echo number 1 lights LED 0 and darkens the other digits; after 10 s
    // the digits are back as they were.
    ask(12);
    // The digits must be lit beforehand, or the check that they come back after the echo number
    // would prove nothing: dark digits look the same before and after.
    ask(135); // digits lit yellow
    ask(15);
    // Digit n sits on LED n - 1, so 1 is LED 0, while digit 0 comes last, on LED 9. The same
    // mapping holds for the call phone states.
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
    // What 11 shows depends on 33 and 38. Here only 33 has been asked for and both LEDs go dark;
    // with 38 active as well, LED 21 blinks, as MoreListAndLayoutCases checks.
    ask(11);
    EXPECT_EQ(led(20), E_LED_OFF);
    EXPECT_EQ(led(21), E_LED_OFF);
}

// Covers states whose LEDs depend on other active states, on the layout or on flags in shared
// memory, each case building on what the one before it left active.
TEST_F(Catalogue, ArmingStatusAndZoneStates)
{
    ask(12);
    // Day then night arm in the Yod layout.
    ask(30);
    EXPECT_EQ(led(18), E_LED_ON);
    // 31 has 30 in its cancel list, which puts LED 18 out as 19 comes on.
    ask(31);
    EXPECT_EQ(led(18), E_LED_OFF);
    EXPECT_EQ(led(19), E_LED_ON);
    EXPECT_EQ(led(16), E_LED_OFF);

    // Disarm on with day arm active in the Xel new layout: LED 16 blinks,
    // then after 10 s has its earlier status back.
    shm->panelParameters.panel_config_plasticVersion = kXelNew;
    // Day arm now uses LED 16, where the Yod layout has it on 18. The request also cancels the
    // night arm left from the step above.
    ask(30);
    EXPECT_EQ(led(16), E_LED_ON);
    // The cancel list of 48 holds only 76 and itself, so day arm stays active underneath and its
    // LED can be given back when the 10 seconds end.
    ask(48);
    EXPECT_EQ(led(16), E_LED_BLINK);
    endTimedState();
    EXPECT_EQ(led(16), E_LED_ON);
    shm->panelParameters.panel_config_plasticVersion = kYod;

    // Perimeter arm on during an alarm: no LED, yet active.
    ask(70);
    // Taken after the alarm has started, because the alarm may change the arm LEDs itself; the
    // check is only that 52 adds nothing to that.
    const eStatus perimeter = led(17);
    ask(52);
    EXPECT_TRUE(active(52));
    EXPECT_EQ(led(17), perimeter);
    ask(71);

    // The status pair: orange with an open zone, red once the panel's low
    // battery flag joins the detector's.
    ask(64);
    ask(68);
    // 61 makes the pair show the current condition again. LED 24 is the red half and 25 the green
    // half, so both lit give orange. 64 alone does not make it red while the panel's own low
    // battery flag is clear.
    ask(61);
    EXPECT_EQ(led(24), E_LED_ON);
    EXPECT_EQ(led(25), E_LED_ON);
    shm->controlPanelStatus.power_cp_lowBattery = 1;
    // Another status state is asked for after the flag is set, so that the pair is worked out
    // again with it. The green half goes out and red remains.
    ask(63);
    EXPECT_EQ(led(24), E_LED_ON);
    EXPECT_EQ(led(25), E_LED_OFF);
    // Program mode blink: status on changes nothing.
    ask(35);
    const eStatus red = led(24), green = led(25);
    // The overwrite list of 66 is empty, so program mode does not drop the request; the state runs
    // and leaves the pair alone by itself. 69 differs in this, as its list does hold 35 and 36.
    ask(66);
    EXPECT_EQ(led(24), red);
    EXPECT_EQ(led(25), green);
    ask(37);

    // Main power on with audio verification and low battery active: green.
    ask(6);
    // With 38 in the next step, 33 is active but mains is on, and the pair LED 20 and 21 shows
    // plain green: 20 lit, 21 dark.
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
    // 82 lists all the call phone states, so it cancels phone 1 and puts out LED 0 before its own
    // LED 9 counts.
    ask(82);
    EXPECT_EQ(led(9), E_LED_ON);
    EXPECT_EQ(led(0), E_LED_OFF);
}

// The remaining cases of the lists and of what states show.
TEST_F(Catalogue, MoreListAndLayoutCases)
{
    ask(12);
    // 128 asked again after 24: it cancels itself (LEDs back), runs afresh with a new 5 s.
    ask(128);
    EXPECT_EQ(led(12), E_LED_ON);
    // Kept only to be compared with the later timer. It must not be used as an object once 128 has
    // been asked for again.
    CTimer<State> *first = CPUI_Output_Zep::m_currStateTimer;
    ask(24);
    ask(128);
    EXPECT_NE(CPUI_Output_Zep::m_currStateTimer, first);
    // The full 5 seconds of state 128 in milliseconds, so the second request does not carry on
    // with what was left of the first.
    EXPECT_EQ(CPUI_Output_Zep::m_currStateTimer->GetInterval(), 5000);
    EXPECT_EQ(led(12), E_LED_ON);
    endTimedState();
    // Dark, because the first run gave its LEDs back before the second one remembered them. In the
    // opposite order the second run would have remembered LED 12 as lit and left it on.
    EXPECT_EQ(led(12), E_LED_OFF);

    // Each beep state queues its beep: the audio thread then looks for its file.
    vtllog::Capture log;
    const std::vector<std::pair<uint16_t, const char *>> beeps = {
        {96, "SWITCH_BEEP.pcm"}, {97, "LONG_BEEP.pcm"},           {98, "GOOD_BEEP.pcm"},
        {100, "DING_DONG.pcm"},  {102, "FIRST_INSTALL_BEEP.pcm"}, {105, "PLUG_IN.pcm"},
        {106, "PLUG_OUT.pcm"},   {131, "SIREN_SECURITY.pcm"},     {132, "SIREN_SAFETY.pcm"},
    };
    // All of these states are transient, so active could not show that they ran. The log line
    // naming the file is the evidence instead, and it is waited for because the audio thread
    // writes it later. 99 is left out of the list: while active it would block 96.
    for (const auto &beep : beeps) {
        ask(beep.first);
        EXPECT_TRUE(paneltest::waitUntil([&] { return log.contains(beep.second); })) << beep.first;
    }

    // 123 alike in both layouts; 121 leaves 17 alone in Xel new; 95 leaves 15 in Xel new.
    std::vector<eStatus> picture[2];
    for (int layout = 0; layout < 2; ++layout) {
        shm->panelParameters.panel_config_plasticVersion = layout == 0 ? kYod : kXelNew;
        // Clears any standing test first, so that both passes start from the same point.
        ask(124);
        ask(123);
        // Takes all LEDs from 0 to 25, so the comparison below covers the status LEDs as well as
        // the keys.
        for (int n = 0; n < 26; ++n) {
            picture[layout].push_back(led(n));
        }
        ask(124);
    }
    EXPECT_EQ(picture[0], picture[1]);
    // The cancel list of 123 includes 12, so the operational state has to be brought back before
    // 72 can light its key. The same applies after 121 further down.
    ask(12);
    shm->panelParameters.panel_config_plasticVersion = kXelNew;
    ask(72); // LED 17 on
    ask(121);
    EXPECT_EQ(led(17), E_LED_ON);
    EXPECT_EQ(led(16), E_LED_ON);
    endTimedState();
    ask(12);
    ask(10); // LEDs 12 to 15 in long blink
    // Both lists of 95 are empty, so it runs on top of 10. LED 14 changes from long blink to on,
    // while 15 keeps the long blink of 10, which shows that it was left alone.
    ask(95);
    EXPECT_EQ(led(15), E_LED_LONG_BLINK);
    EXPECT_EQ(led(14), E_LED_ON);
    EXPECT_EQ(led(0), E_LED_ON);
    endTimedState();
    ask(11);
    shm->panelParameters.panel_config_plasticVersion = kYod;

    // 11 with 33 and 38 active: LED 21 blinks.
    ask(12);
    ask(38);
    ask(33);
    // The same request as in KeyAndPanelWideStatesInBothLayouts, but with mains power on as well,
    // so LED 21 blinks instead of going dark.
    ask(11);
    EXPECT_EQ(led(20), E_LED_OFF);
    EXPECT_EQ(led(21), E_LED_BLINK);

    // 94 in Xel new leaves LED 17 as it was.
    shm->panelParameters.panel_config_plasticVersion = kXelNew;
    ask(12);
    ask(72);
    // 72 has to come before this, since 6 cancels 12 and key LEDs do not light without the
    // operational state.
    ask(6);
    ask(94);
    EXPECT_EQ(led(17), E_LED_ON);
    EXPECT_EQ(led(16), E_LED_OFF);
    // Ends both 6 and 94, which are in its cancel list.
    ask(7);
    shm->panelParameters.panel_config_plasticVersion = kYod;
}

// Uses requests that carry zone data, and covers states that show something different when an
// alarm, program mode or an echo number is active.
TEST_F(Catalogue, ArmingAndStatusCases)
{
    // An open zone (zone 2) in the request data.
    CPUI_SystemStateData_s open{};
    // Zone n is bit n - 1, so zone 2 is bit 1 and also LED 1. The remaining fields of the request
    // data stay zero.
    open.zoneBits = 1u << 1;
    auto askWith = [&](uint16_t id) { output->executeNewState(S_CPUI_StateChangeReqInfo{id, open}); };
    ask(12);
    // 32 without 70: arm LEDs off, the open zone on, the other digits off.
    ask(52);
    askWith(32);
    EXPECT_EQ(led(1), E_LED_ON);
    EXPECT_EQ(led(0), E_LED_OFF);
    // 52 is not in the cancel list of 32, so the perimeter arm outlasts the unset and keeps its
    // LED, while the day arm LED 18 is dark.
    EXPECT_EQ(led(17), E_LED_ON); // perimeter arm, 52 active
    EXPECT_EQ(led(18), E_LED_OFF);
    // 32 with 70: the four arm LEDs and the open zone blink.
    ask(70);
    // The alarm does not block 32, whose overwrite list holds only 111. The state runs and chooses
    // the blinking picture because 70 is active.
    askWith(32);
    for (int n : {1, 16, 17, 18, 19}) {
        EXPECT_EQ(led(n), E_LED_BLINK) << n;
    }
    ask(71);

    // 66 with 64 active and the panel's low-battery flag clear: 24/25 stay.
    ask(60);
    ask(61); // green
    const eStatus red = led(24), green = led(25);
    ask(64);
    ask(68);
    ask(66);
    EXPECT_EQ(led(24), E_LED_ON); // 64 turned it red
    // Shows the current condition again: an open zone through 68, while 64 does not count as
    // trouble with the panel's flag clear. The pair therefore turns from red to orange.
    ask(61);
    EXPECT_EQ(led(24), E_LED_ON);
    EXPECT_EQ(led(25), E_LED_ON); // orange: open zones, no trouble
    ask(66);
    EXPECT_EQ(led(24), E_LED_ON);
    EXPECT_EQ(led(25), E_LED_ON);
    (void)red;
    (void)green;
    // 69 during program mode with 62 active: nothing; after 37 a new 69 shows red.
    ask(62);
    // 62 must come before program mode, because 36 is in its overwrite list and would have dropped
    // it.
    ask(36);
    const eStatus before24 = led(24), before25 = led(25);
    ask(69);
    EXPECT_EQ(led(24), before24);
    EXPECT_EQ(led(25), before25);
    ask(37);
    // With 36 cancelled by 37 the request gets through, and the peripheral tamper of 62, still
    // active, makes the pair red.
    ask(69);
    EXPECT_EQ(led(24), E_LED_ON);
    EXPECT_EQ(led(25), E_LED_OFF);

    // 45 with 42 active and 46 inactive leaves the GSM pair.
    ask(42);
    EXPECT_EQ(led(22), E_LED_BLINK);
    // 45 runs, since its overwrite list is empty, and cancels only 44. 42 therefore stays active
    // and its blinking on LED 22 must survive.
    ask(45);
    EXPECT_EQ(led(22), E_LED_BLINK);
    EXPECT_EQ(led(23), E_LED_OFF);

    // 75 during an echo number clears 0-9 only.
    ask(135);
    ask(16); // echo number 2
    // The request carries open zone 2, yet LED 1 has to end dark like the other digits: this state
    // clears them whatever the zone data says.
    askWith(75);
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(led(n), E_LED_OFF) << n;
    }
    // 75 does not cancel the echo number, so 16 is still active and its timer is the current one;
    // it is ended here so that it does not outlast the test.
    endTimedState();
}

// The whole picture after the facade's sequences, in both layouts.
TEST_F(Catalogue, TheFacadesSequencesEndInTheirPicture)
{
    // Lists only the LEDs a check is interested in; one that appears in none of the three lists is
    // not looked at.
    struct Picture {
        std::vector<int> on, blink, off;
    };
    auto check = [&](const Picture &p, const char *what) {
        for (int n : p.on) {
            EXPECT_EQ(led(n), E_LED_ON) << what << " LED " << n;
        }
        for (int n : p.blink) {
            EXPECT_EQ(led(n), E_LED_BLINK) << what << " LED " << n;
        }
        for (int n : p.off) {
            EXPECT_EQ(led(n), E_LED_OFF) << what << " LED " << n;
        }
    };
    // Both layouts run in one test on the same output object, so the second pass also shows that
    // the first left nothing behind that would spoil its picture.
    for (uint8_t layout : {kYod, kXelNew}) {
        SCOPED_TRACE(layout);
        shm->panelParameters.panel_config_plasticVersion = layout;
        ask(12);
        // Arming FULL: the exit time, then armed.
        shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_EXIT_TIME;
        // The partition's state is written to shared memory before each call on the output, so
        // that both agree when the picture is made.
        output->updateCPLedToExitTime(PARTITION_FULL);
        shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
        output->updateCPLedToArm(PARTITION_FULL);
        // The day and night arm LEDs are 18 and 19 in the Yod layout, 16 and 18 in the Xel new
        // one. In the latter, LED 16 therefore appears twice in the lists below, which does no
        // harm.
        const int day = layout == kYod ? 18 : 16, night = layout == kYod ? 19 : 18;
        check({{}, {}, {day, night, 16, 0, 1, 2}}, "armed");
        // The alarm: the arm LEDs 16 to 19 blink.
        shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ALARM;
        output->updateCPLedToAlarm(PARTITION_FULL);
        check({{}, {16, 17, 18, 19}, {}}, "alarm");
        // The disarm: the alarm off, the arm LEDs dark again.
        shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_DISARM;
        // The alarm has to go off before the unset: with 70 still active, 32 would make LEDs 16 to
        // 19 blink, as ArmingAndStatusCases shows, instead of leaving them dark.
        output->updateBeepAndLed(71, false);
        output->updateBeepAndLed(32, false);
        check({{}, {}, {day, night, 16, 0, 1, 2}}, "disarmed");
    }
}

} // namespace
