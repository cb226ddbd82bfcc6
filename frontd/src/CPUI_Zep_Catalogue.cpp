/*
 * Builds the catalogue of panel indications: 147 state objects, each with a numeric id, a text
 * name and, for many, lists of related ids. A constructor picks the base class that supplies the
 * behaviour, passes it the id, the name, a number and a flag, then fills m_cancelList,
 * m_overwriteList and, for the DigitEchoState family, m_groups. Lists point at states by id, not
 * by type, so an id changed in one constructor has to change in every list that holds it.
 * registerCatalogue creates the objects and hands them to CPUI_Output_Zep; the constructors don't
 * register themselves.
 */
#include "CPUI_Zep_Catalogue.h"

#include "CPUI_Output.h"

namespace CPUI_Zep_BeepsLeds {

// The even ids 0 to 12 form a ladder. A rung names higher rungs in its cancel list and lower rungs
// in its overwrite list: state 2 has 6 in its cancel list, and state 6 has 2 in its overwrite
// list.
cpuiTestLedOnState::cpuiTestLedOnState() : LedTableState(0, "CPUI_TEST_LED_ON_STATE", 0, false)
{
    // The bottom rung, so the six others are all here, plus 1, its own off state. States 121 and
    // 123 carry the same seven ids.
    m_cancelList = {12, 2, 6, 4, 8, 10, 1};
}

cpuiTestLedOffState::cpuiTestLedOffState() : PanelOffState(1, "CPUI_TEST_LED_OFF_STATE", 0, true)
{
    // Names only state 0. The standing test, 123, has an off state of its own, 124.
    m_cancelList = {0};
}

// Second rung of the ladder. Night mode, 252, uses the same base class and the same two lists, so
// a change here probably concerns it too.
cpuiPowerSaveModeLedOnState::cpuiPowerSaveModeLedOnState()
    : PanelOffState(2, "CPUI_POWER_SAVE_MODE_LED_ON_STATE", 0, false)
{
    m_cancelList = {12, 6, 4, 8, 10};
    // Only the LED test lies below this rung.
    m_overwriteList = {0};
}

cpuiPowerSaveModeLedOffState::cpuiPowerSaveModeLedOffState()
    : NoActionState(3, "CPUI_POWER_SAVE_MODE_LED_OFF_STATE", 0, true)
{
    // An off state of the ladder names its on state and stays out of the ordering, so it needs no
    // overwrite list.
    m_cancelList = {2};
}

// Shares PowerPairState with the battery states 33 and 34 and the mains states 38 and 39, so a
// change in that base class reaches all five.
cpuiMaintenanceLedOnState::cpuiMaintenanceLedOnState() : PowerPairState(4, "CPUI_MAINTENANCE_LED_ON_STATE", 0, false)
{
    m_cancelList = {12, 6, 8};
    // The two lower rungs: LED test and power save.
    m_overwriteList = {0, 2};
}

cpuiMaintenanceLedOffState::cpuiMaintenanceLedOffState() : NoActionState(5, "CPUI_MAINTENANCE_LED_OFF_STATE", 0, true)
{
    m_cancelList = {4};
}

cpuiAudioVerificationLedOnState::cpuiAudioVerificationLedOnState()
    : NoActionState(6, "CPUI_AUDIO_VERIFICATION_LED_ON_STATE", 0, false)
{
    // Higher rungs only: operational, service call and plug-in.
    m_cancelList = {12, 8, 10};
    // Maintenance, power save and LED test, the three rungs below 6.
    m_overwriteList = {4, 2, 0};
}

cpuiAudioVerificationLedOffState::cpuiAudioVerificationLedOffState()
    : NoActionState(7, "CPUI_AUDIO_VERIFICATION_LED_OFF_STATE", 0, true)
{
    // Besides its on state it names 93 and 94, the listen and talk states, so the end of audio
    // verification covers whichever of the two was showing.
    m_cancelList = {6, 93, 94};
}

cpuiServiceCallLedOnState::cpuiServiceCallLedOnState() : NoActionState(8, "CPUI_SERVICE_CALL_LED_ON_STATE", 0, false)
{
    // Only plug-in (10) and operational (12) stand above this rung.
    m_cancelList = {12, 10};
    // Holds every rung below 8.
    m_overwriteList = {6, 4, 2, 0};
}

cpuiServiceCallLedOffState::cpuiServiceCallLedOffState() : NoActionState(9, "CPUI_SERVICE_CALL_LED_OFF_STATE", 0, true)
{
    m_cancelList = {8};
}

// The only rung besides the LED test built on LedTableState. It has no cancel list.
cpuiPulginIndicationLedOnState::cpuiPulginIndicationLedOnState()
    : LedTableState(10, "CPUI_PULGIN_INDICATION_LED_ON_STATE", 0, false)
{
    m_overwriteList = {8, 6, 2, 0};
}

// Built on plain State, whereas the other off states of the ladder use NoActionState or
// PanelOffState.
cpuiPulginIndicationLedOffState::cpuiPulginIndicationLedOffState()
    : State(11, "CPUI_PULGIN_INDICATION_LED_OFF_STATE", 0, true)
{
    m_cancelList = {10};
}

// Top rung: no cancel list, and all six other rungs in the overwrite list. A new rung would have
// to be added here as well.
cpuiOperationalLedOnState::cpuiOperationalLedOnState() : NoActionState(12, "CPUI_OPERATIONAL_LED_ON_STATE", 0, false)
{
    m_overwriteList = {10, 8, 6, 4, 2, 0};
}

cpuiOperationalLedOffState::cpuiOperationalLedOffState() : NoActionState(13, "CPUI_OPERATIONAL_LED_OFF_STATE", 0, true)
{
    m_cancelList = {12};
}

// First of ten digit echoes. The id is 14 plus the digit, and the group index is the digit itself:
// digit 3 has id 17 and index 3.
cpuiEchoNumber0State::cpuiEchoNumber0State() : DigitEchoState(14, "CPUI_ECHO_NUMBER_0_STATE", 10, false)
{
    // The whole echo group, this state included, so the list is the same for all ten digits and
    // also covers a repeat of the same key.
    m_cancelList = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    // 70 is the security alarm; 77, 74 and 79 show perimeter, annex and partition zones; 82 to 91
    // are the full-duplex call states.
    m_overwriteList = {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    // Places this state in the echo group at index 0. The index has to agree with the digit, not
    // with the state id.
    m_groups = {{"G_GROUPSTATEECHONUMBERS", 0}};
}

// Differs from digit 0 only in id, name and group index; the two lists must stay equal across the
// ten digits.
cpuiEchoNumber1State::cpuiEchoNumber1State() : DigitEchoState(15, "CPUI_ECHO_NUMBER_1_STATE", 10, false)
{
    m_cancelList = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    m_groups = {{"G_GROUPSTATEECHONUMBERS", 1}};
}

// Id 16 is also named by the three call-me states, 54 to 56, the only digit they refer to.
cpuiEchoNumber2State::cpuiEchoNumber2State() : DigitEchoState(16, "CPUI_ECHO_NUMBER_2_STATE", 10, false)
{
    m_cancelList = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    m_groups = {{"G_GROUPSTATEECHONUMBERS", 2}};
}

cpuiEchoNumber3State::cpuiEchoNumber3State() : DigitEchoState(17, "CPUI_ECHO_NUMBER_3_STATE", 10, false)
{
    m_cancelList = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    m_groups = {{"G_GROUPSTATEECHONUMBERS", 3}};
}

cpuiEchoNumber4State::cpuiEchoNumber4State() : DigitEchoState(18, "CPUI_ECHO_NUMBER_4_STATE", 10, false)
{
    m_cancelList = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    m_groups = {{"G_GROUPSTATEECHONUMBERS", 4}};
}

// 14 plus 5 gives 19, with group index 5.
cpuiEchoNumber5State::cpuiEchoNumber5State() : DigitEchoState(19, "CPUI_ECHO_NUMBER_5_STATE", 10, false)
{
    m_cancelList = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    m_groups = {{"G_GROUPSTATEECHONUMBERS", 5}};
}

cpuiEchoNumber6State::cpuiEchoNumber6State() : DigitEchoState(20, "CPUI_ECHO_NUMBER_6_STATE", 10, false)
{
    m_cancelList = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    m_groups = {{"G_GROUPSTATEECHONUMBERS", 6}};
}

cpuiEchoNumber7State::cpuiEchoNumber7State() : DigitEchoState(21, "CPUI_ECHO_NUMBER_7_STATE", 10, false)
{
    m_cancelList = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    m_groups = {{"G_GROUPSTATEECHONUMBERS", 7}};
}

cpuiEchoNumber8State::cpuiEchoNumber8State() : DigitEchoState(22, "CPUI_ECHO_NUMBER_8_STATE", 10, false)
{
    m_cancelList = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    m_groups = {{"G_GROUPSTATEECHONUMBERS", 8}};
}

// Last of the group. 23 closes the range 14 to 23 that the program-mode, annex-zone and
// full-duplex lists spell out id by id.
cpuiEchoNumber9State::cpuiEchoNumber9State() : DigitEchoState(23, "CPUI_ECHO_NUMBER_9_STATE", 10, false)
{
    m_cancelList = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    m_groups = {{"G_GROUPSTATEECHONUMBERS", 9}};
}

// The chime's on and off states are both table-driven and name only each other.
cpuiChimeOnState::cpuiChimeOnState() : LedTableState(24, "CPUI_CHIME_ON_STATE", 0, false)
{
    m_cancelList = {25};
}

cpuiChimeOffState::cpuiChimeOffState() : LedTableState(25, "CPUI_CHIME_OFF_STATE", 0, true)
{
    m_cancelList = {24};
}

// On, off and blink form a set of three in which each names the other two. Panic, call guard and
// outgoing call follow the same pattern.
cpuiSdCallOnState::cpuiSdCallOnState() : LedTableState(26, "CPUI_SD_CALL_ON_STATE", 0, false)
{
    m_cancelList = {27, 28};
}

cpuiSdCallOffState::cpuiSdCallOffState() : LedTableState(27, "CPUI_SD_CALL_OFF_STATE", 0, true)
{
    // Off names both visible forms, steady (26) and blinking (28), because either may be the one
    // showing.
    m_cancelList = {26, 28};
}

cpuiSdCallBlinkState::cpuiSdCallBlinkState() : LedTableState(28, "CPUI_SD_CALL_BLINK_STATE", 0, false)
{
    m_cancelList = {27, 26};
}

// The arm states 29, 30 and 31 name each other, the unset state 32 and the disarm-off state 76.
cpuiSecurityArmState::cpuiSecurityArmState() : LedTableState(29, "CPUI_SECURITY_ARM_STATE", 0, false)
{
    m_cancelList = {32, 30, 31, 76};
    // The full arm alone has the security alarm in an overwrite list; the day and night arms have
    // no such list.
    m_overwriteList = {70};
}

cpuiSecurityDayArmState::cpuiSecurityDayArmState() : LedTableState(30, "CPUI_SECURITY_DAY_ARM_STATE", 0, false)
{
    // Adds 48, the disarm-on state, to the ids that the full arm holds.
    m_cancelList = {32, 29, 31, 76, 48};
}

cpuiSecurityNightArmState::cpuiSecurityNightArmState() : LedTableState(31, "CPUI_SECURITY_NIGHT_ARM_STATE", 0, false)
{
    // Mirrors the day arm, with 30 in place of 31.
    m_cancelList = {32, 29, 30, 76, 48};
}

cpuiSecurityUnsetState::cpuiSecurityUnsetState() : State(32, "CPUI_SECURITY_UNSET_STATE", 0, false)
{
    // All three arm modes, since any of them may be the one being left.
    m_cancelList = {29, 30, 31};
    // 111 is the GSM FOTA on state. The alarm-off state 71 also has it in its overwrite list.
    m_overwriteList = {111};
}

// Both battery states share one base class and name each other, as do the mains states 38 and 39.
cpuiLowBatteryConditionOnState::cpuiLowBatteryConditionOnState()
    : PowerPairState(33, "CPUI_LOW_BATTERY_CONDITION_ON_STATE", 0, false)
{
    m_cancelList = {34};
}

cpuiLowBatteryConditionOffState::cpuiLowBatteryConditionOffState()
    : PowerPairState(34, "CPUI_LOW_BATTERY_CONDITION_OFF_STATE", 0, false)
{
    m_cancelList = {33};
}

// Blink and steady program mode carry the same thirteen ids in a different order.
cpuiProgramModeBlinkState::cpuiProgramModeBlinkState() : LedTableState(35, "CPUI_PROGRAM_MODE_BLINK_STATE", 0, false)
{
    // Both visible forms and the off state, then the ten digit echoes. It names itself too.
    m_cancelList = {36, 37, 35, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
}

cpuiProgramModeOnState::cpuiProgramModeOnState() : LedTableState(36, "CPUI_PROGRAM_MODE_ON_STATE", 0, false)
{
    // Same members as the blink form, including this state's own id.
    m_cancelList = {35, 37, 36, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
}

cpuiProgramModeOffState::cpuiProgramModeOffState() : NoActionState(37, "CPUI_PROGRAM_MODE_OFF_STATE", 0, true)
{
    // Unlike the two visible forms, it leaves the digit echoes alone.
    m_cancelList = {35, 36};
}

// Shows mains power through the same base class as the battery pair, but neither pair names the
// other.
cpuiMainPowerStatusOnState::cpuiMainPowerStatusOnState()
    : PowerPairState(38, "CPUI_MAIN_POWER_STATUS_ON_STATE", 0, false)
{
    m_cancelList = {39};
}

cpuiMainPowerStatusOffState::cpuiMainPowerStatusOffState()
    : PowerPairState(39, "CPUI_MAIN_POWER_STATUS_OFF_STATE", 0, false)
{
    m_cancelList = {38};
}

// A separate pair from 72 and 73, despite the similar names: this one uses NoActionState, the
// other LedTableState.
cpuiSecurityAnexArmStatusOnState::cpuiSecurityAnexArmStatusOnState()
    : NoActionState(40, "CPUI_SECURITY_ANEX_ARM_STATUS_ON_STATE", 0, false)
{
    m_cancelList = {41};
}

cpuiSecurityAnexArmStatusOffState::cpuiSecurityAnexArmStatusOffState()
    : NoActionState(41, "CPUI_SECURITY_ANEX_ARM_STATUS_OFF_STATE", 0, true)
{
    m_cancelList = {40};
}

// The cellular indications rank busy above SIM error above GSM error: each has the lower ones in
// its overwrite list.
cpuiGsmBusyOnState::cpuiGsmBusyOnState() : LedTableState(42, "CPUI_GSM_BUSY_ON_STATE", 0, false)
{
    m_cancelList = {43};
    // SIM error (46) and GSM error (44).
    m_overwriteList = {46, 44};
}

cpuiGsmBusyOffState::cpuiGsmBusyOffState() : LedTableState(43, "CPUI_GSM_BUSY_OFF_STATE", 0, false)
{
    m_cancelList = {42};
}

cpuiGsmErrorOnState::cpuiGsmErrorOnState() : LedTableState(44, "CPUI_GSM_ERROR_ON_STATE", 0, false)
{
    // Lowest of the three cellular indications, so it has no overwrite list.
    m_cancelList = {45};
}

// Plain State, while the busy and SIM off states are table-driven.
cpuiGsmErrorOffState::cpuiGsmErrorOffState() : State(45, "CPUI_GSM_ERROR_OFF_STATE", 0, false)
{
    m_cancelList = {44};
}

cpuiSimErrorOnState::cpuiSimErrorOnState() : LedTableState(46, "CPUI_SIM_ERROR_ON_STATE", 0, false)
{
    m_cancelList = {47};
    // SIM error stands above GSM error but below busy, so only 44 is here.
    m_overwriteList = {44};
}

cpuiSimErrorOffState::cpuiSimErrorOffState() : LedTableState(47, "CPUI_SIM_ERROR_OFF_STATE", 0, false)
{
    m_cancelList = {46};
    // This off state also names conditions outside its own pair: GSM error (44) and GSM busy (42).
    m_overwriteList = {44, 42};
}

cpuiDisarmOnState::cpuiDisarmOnState() : State(48, "CPUI_DISARM_ON_STATE", 10, false)
{
    // Names its off state and itself. 48 also appears in the lists of the day, night, perimeter
    // and annex arm states and of 81.
    m_cancelList = {76, 48};
}

cpuiPanicOnState::cpuiPanicOnState() : LedTableState(49, "CPUI_PANIC_ON_STATE", 0, false)
{
    m_cancelList = {50, 51};
}

// Names the steady and the blinking form, so one off state serves both.
cpuiPanicOffState::cpuiPanicOffState() : LedTableState(50, "CPUI_PANIC_OFF_STATE", 0, true)
{
    m_cancelList = {49, 51};
}

cpuiPanicBlinkState::cpuiPanicBlinkState() : LedTableState(51, "CPUI_PANIC_BLINK_STATE", 0, false)
{
    m_cancelList = {49, 50};
}

cpuiSecurityPerimerterArmOnState::cpuiSecurityPerimerterArmOnState()
    : LedTableState(52, "CPUI_SECURITY_PERIMERTER_ARM_ON_STATE", 0, false)
{
    // Besides its off state it names disarm-on (48), as annex arm 72 does.
    m_cancelList = {53, 48};
}

cpuiSecurityPerimerterArmOffState::cpuiSecurityPerimerterArmOffState()
    : State(53, "CPUI_SECURITY_PERIMERTER_ARM_OFF_STATE", 0, true)
{
    m_cancelList = {52};
}

cpuiCallMeBlinkState::cpuiCallMeBlinkState() : LedTableState(54, "CPUI_CALL_ME_BLINK_STATE", 0, false)
{
    // Besides its two siblings it names 16, the echo of digit 2. The off and steady forms do the
    // same.
    m_cancelList = {56, 55, 16};
}

cpuiCallMeOffState::cpuiCallMeOffState() : LedTableState(55, "CPUI_CALL_ME_OFF_STATE", 0, true)
{
    m_cancelList = {56, 54, 16};
}

cpuiCallMeOnState::cpuiCallMeOnState() : LedTableState(56, "CPUI_CALL_ME_ON_STATE", 0, false)
{
    m_cancelList = {54, 55, 16};
}

cpuiCallGuardOnState::cpuiCallGuardOnState() : LedTableState(57, "CPUI_CALL_GUARD_ON_STATE", 0, false)
{
    m_cancelList = {58, 59};
}

// Plain State, whereas the steady and blinking call-guard forms are table-driven.
cpuiCallGuardOffState::cpuiCallGuardOffState() : State(58, "CPUI_CALL_GUARD_OFF_STATE", 0, true)
{
    m_cancelList = {57, 59};
}

cpuiCallGuardBlinkState::cpuiCallGuardBlinkState() : LedTableState(59, "CPUI_CALL_GUARD_BLINK_STATE", 0, false)
{
    m_cancelList = {57, 58};
}

// The tamper and low-battery pairs 60 to 65 are built alike: an on state from the LED table and an
// off state from TroubleOffState.
cpuiSystemTamperOnState::cpuiSystemTamperOnState() : LedTableState(60, "CPUI_SYSTEM_TAMPER_ON_STATE", 0, false)
{
    // Its off state, and 113, the jamming demo request.
    m_cancelList = {61, 113};
    // Both visible forms of program mode, 35 and 36.
    m_overwriteList = {35, 36};
}

cpuiSystemTamperOffState::cpuiSystemTamperOffState() : TroubleOffState(61, "CPUI_SYSTEM_TAMPER_OFF_STATE", 0, false)
{
    m_cancelList = {60};
    // Here 113 is in the overwrite list, while the matching on state has it in its cancel list.
    // The peripheral tamper, low battery and open zone pairs do the same.
    m_overwriteList = {35, 36, 113};
}

// Has the lists of system tamper with its own partner, 63, in place of 61.
cpuiPeripheralTamperOnState::cpuiPeripheralTamperOnState()
    : LedTableState(62, "CPUI_PERIPHERAL_TAMPER_ON_STATE", 0, false)
{
    m_cancelList = {63, 113};
    m_overwriteList = {35, 36};
}

cpuiPeripheralTamperOffState::cpuiPeripheralTamperOffState()
    : TroubleOffState(63, "CPUI_PERIPHERAL_TAMPER_OFF_STATE", 0, false)
{
    m_cancelList = {62};
    m_overwriteList = {35, 36, 113};
}

// Third of the trouble pairs. A condition added to the family would repeat this pattern of two
// lists.
cpuiPeripheralLowBatOnState::cpuiPeripheralLowBatOnState()
    : LedTableState(64, "CPUI_PERIPHERAL_LOW_BAT_ON_STATE", 0, false)
{
    m_cancelList = {65, 113};
    m_overwriteList = {35, 36};
}

cpuiPeripheralLowBatOffState::cpuiPeripheralLowBatOffState()
    : TroubleOffState(65, "CPUI_PERIPHERAL_LOW_BAT_OFF_STATE", 0, false)
{
    m_cancelList = {64};
    m_overwriteList = {35, 36, 113};
}

cpuiStatusOnState::cpuiStatusOnState() : State(66, "CPUI_STATUS_ON_STATE", 0, false)
{
    // The jamming demo request, the one id it shares with the trouble on states 60, 62 and 64.
    m_cancelList = {113};
}

// Has no cancel list; all its relations are in the overwrite list.
cpuiShowOpenZonesOnState::cpuiShowOpenZonesOnState() : State(67, "CPUI_SHOW_OPEN_ZONES_ON_STATE", 0, true)
{
    // Covers the alarm (70), program mode (35, 36), the zone displays (74, 77, 79), the ten
    // full-duplex calls and GSM FOTA (111).
    m_overwriteList = {70, 35, 36, 74, 77, 77, 79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 111};
}

// Same lists as the tamper and low-battery on states, but built on State, as is its off state 69.
cpuiSecurityOpenZoneStatusOnState::cpuiSecurityOpenZoneStatusOnState()
    : State(68, "CPUI_SECURITY_OPEN_ZONE_STATUS_ON_STATE", 0, false)
{
    m_cancelList = {69, 113};
    m_overwriteList = {35, 36};
}

cpuiSecurityOpenZoneStatusOffState::cpuiSecurityOpenZoneStatusOffState()
    : State(69, "CPUI_SECURITY_OPEN_ZONE_STATUS_OFF_STATE", 0, false)
{
    m_cancelList = {68};
    m_overwriteList = {35, 36, 113};
}

// 70 is in the overwrite lists of the digit echoes, the full-duplex calls and the zone displays,
// so a new id for it would touch many constructors.
cpuiSecurityAlarmOnState::cpuiSecurityAlarmOnState() : State(70, "CPUI_SECURITY_ALARM_ON_STATE", 0, false)
{
    m_cancelList = {71};
}

cpuiSecurityAlarmOffState::cpuiSecurityAlarmOffState() : State(71, "CPUI_SECURITY_ALARM_OFF_STATE", 0, true)
{
    m_cancelList = {70};
    m_overwriteList = {111};
}

cpuiSecurityAnexArmOnState::cpuiSecurityAnexArmOnState()
    : LedTableState(72, "CPUI_SECURITY_ANEX_ARM_ON_STATE", 0, false)
{
    m_cancelList = {73, 48};
}

cpuiSecurityAnexArmOffState::cpuiSecurityAnexArmOffState()
    : LedTableState(73, "CPUI_SECURITY_ANEX_ARM_OFF_STATE", 0, true)
{
    // Names the alarm state 70 besides its own partner. The perimeter off state 53 names only its
    // partner.
    m_cancelList = {72, 70};
}

// Annex and partition zones share the ExitZones base classes; perimeter zones, 77 and 78, use
// State.
cpuiShowAnexZonesOnState::cpuiShowAnexZonesOnState() : ExitZonesOnState(74, "CPUI_SHOW_ANEX_ZONES_ON_STATE", 0, true)
{
    // After its off state come the full-duplex calls 82 to 91 and the digit echoes 14 to 23. The
    // other two zone displays name only their off state.
    m_cancelList = {75, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70};
}

cpuiShowAnexZonesOffState::cpuiShowAnexZonesOffState()
    : ExitZonesOffState(75, "CPUI_SHOW_ANEX_ZONES_OFF_STATE", 0, true)
{
    m_cancelList = {74};
    // Both the on and the off form hold the alarm in the overwrite list; the perimeter and
    // partition pairs do so too.
    m_overwriteList = {70};
}

// No lists of its own. Other states refer to it: the arm states 29 to 31 and disarm-on 48.
cpuiDisarmOffState::cpuiDisarmOffState() : State(76, "CPUI_DISARM_OFF_STATE", 0, true) {}

cpuiShowPerimerterZonesOnState::cpuiShowPerimerterZonesOnState()
    : State(77, "CPUI_SHOW_PERIMERTER_ZONES_ON_STATE", 0, true)
{
    m_cancelList = {78};
    m_overwriteList = {70};
}

cpuiShowPerimerterZonesOffState::cpuiShowPerimerterZonesOffState()
    : State(78, "CPUI_SHOW_PERIMERTER_ZONES_OFF_STATE", 0, true)
{
    m_cancelList = {77};
    m_overwriteList = {70};
}

// Uses the same base class as annex zones, yet with only its off state, 80, in the cancel list.
cpuiShowPartitionZonesOnState::cpuiShowPartitionZonesOnState()
    : ExitZonesOnState(79, "CPUI_SHOW_PARTITION_ZONES_ON_STATE", 0, true)
{
    m_cancelList = {80};
    m_overwriteList = {70};
}

cpuiShowPartitionZonesOffState::cpuiShowPartitionZonesOffState()
    : ExitZonesOffState(80, "CPUI_SHOW_PARTITION_ZONES_OFF_STATE", 0, true)
{
    m_cancelList = {79};
    m_overwriteList = {70};
}

// Refers to disarm-on (48) without being its off state, which is 76.
cpuiDeleteDisarmOnState::cpuiDeleteDisarmOnState() : NoActionState(81, "CPUI_DELETE_DISARM_ON_STATE", 0, false)
{
    m_cancelList = {48};
}

// First of ten full-duplex call states. The id is 82 plus the digit and the group index is the
// digit: phone 4 has id 86 and index 4.
cpuiFullDuplexCallPhone0OnState::cpuiFullDuplexCallPhone0OnState()
    : DigitEchoState(82, "CPUI_FULL_DUPLEX_CALL_PHONE_0_ON_STATE", 0, false)
{
    // All ten calls, this one included, and all ten digit echoes. The echoes have 82 to 91 in
    // their overwrite list instead, so the relation between the two groups is not symmetrical.
    m_cancelList = {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    // The alarm and the three zone displays, which are also the first four ids in the digit
    // echoes' overwrite list.
    m_overwriteList = {70, 77, 74, 79};
    // Uses its own group name, so index 0 here is separate from index 0 of the digit echoes.
    m_groups = {{"G_GROUPSTATEFULLDUPLEXCALL", 0}};
}

cpuiFullDuplexCallPhone1OnState::cpuiFullDuplexCallPhone1OnState()
    : DigitEchoState(83, "CPUI_FULL_DUPLEX_CALL_PHONE_1_ON_STATE", 0, false)
{
    m_cancelList = {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79};
    m_groups = {{"G_GROUPSTATEFULLDUPLEXCALL", 1}};
}

cpuiFullDuplexCallPhone2OnState::cpuiFullDuplexCallPhone2OnState()
    : DigitEchoState(84, "CPUI_FULL_DUPLEX_CALL_PHONE_2_ON_STATE", 0, false)
{
    m_cancelList = {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79};
    m_groups = {{"G_GROUPSTATEFULLDUPLEXCALL", 2}};
}

cpuiFullDuplexCallPhone3OnState::cpuiFullDuplexCallPhone3OnState()
    : DigitEchoState(85, "CPUI_FULL_DUPLEX_CALL_PHONE_3_ON_STATE", 0, false)
{
    m_cancelList = {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79};
    m_groups = {{"G_GROUPSTATEFULLDUPLEXCALL", 3}};
}

cpuiFullDuplexCallPhone4OnState::cpuiFullDuplexCallPhone4OnState()
    : DigitEchoState(86, "CPUI_FULL_DUPLEX_CALL_PHONE_4_ON_STATE", 0, false)
{
    m_cancelList = {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79};
    m_groups = {{"G_GROUPSTATEFULLDUPLEXCALL", 4}};
}

// 82 plus 5 gives 87. Only the id, the name and the index differ from its neighbours.
cpuiFullDuplexCallPhone5OnState::cpuiFullDuplexCallPhone5OnState()
    : DigitEchoState(87, "CPUI_FULL_DUPLEX_CALL_PHONE_5_ON_STATE", 0, false)
{
    m_cancelList = {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79};
    m_groups = {{"G_GROUPSTATEFULLDUPLEXCALL", 5}};
}

cpuiFullDuplexCallPhone6OnState::cpuiFullDuplexCallPhone6OnState()
    : DigitEchoState(88, "CPUI_FULL_DUPLEX_CALL_PHONE_6_ON_STATE", 0, false)
{
    m_cancelList = {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79};
    m_groups = {{"G_GROUPSTATEFULLDUPLEXCALL", 6}};
}

cpuiFullDuplexCallPhone7OnState::cpuiFullDuplexCallPhone7OnState()
    : DigitEchoState(89, "CPUI_FULL_DUPLEX_CALL_PHONE_7_ON_STATE", 0, false)
{
    m_cancelList = {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79};
    m_groups = {{"G_GROUPSTATEFULLDUPLEXCALL", 7}};
}

cpuiFullDuplexCallPhone8OnState::cpuiFullDuplexCallPhone8OnState()
    : DigitEchoState(90, "CPUI_FULL_DUPLEX_CALL_PHONE_8_ON_STATE", 0, false)
{
    m_cancelList = {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79};
    m_groups = {{"G_GROUPSTATEFULLDUPLEXCALL", 8}};
}

// 91 closes the range 82 to 91 that the echo, open-zone, annex-zone and call-off lists spell out.
cpuiFullDuplexCallPhone9OnState::cpuiFullDuplexCallPhone9OnState()
    : DigitEchoState(91, "CPUI_FULL_DUPLEX_CALL_PHONE_9_ON_STATE", 0, false)
{
    m_cancelList = {82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    m_overwriteList = {70, 77, 74, 79};
    m_groups = {{"G_GROUPSTATEFULLDUPLEXCALL", 9}};
}

// One off state serves all ten calls, so the caller needn't know which phone was showing.
cpuiFullDuplexCallPhoneOffState::cpuiFullDuplexCallPhoneOffState()
    : State(92, "CPUI_FULL_DUPLEX_CALL_PHONE_OFF_STATE", 0, true)
{
    // The calls only. The digit echoes, present in each call's own list, are left out here.
    m_cancelList = {82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    m_overwriteList = {70, 77, 74, 79};
}

// Listen and talk name each other, and audio-verification off (7) names them both.
cpuiAudioVerifListenState::cpuiAudioVerifListenState() : LedTableState(93, "CPUI_AUDIO_VERIF_LISTEN_STATE", 0, false)
{
    m_cancelList = {94};
}

// Uses State, while its listen counterpart is table-driven.
cpuiAudioVerifTalkState::cpuiAudioVerifTalkState() : State(94, "CPUI_AUDIO_VERIF_TALK_STATE", 0, false)
{
    m_cancelList = {93};
}

// No lists. It shares base class and third argument, 5, with the second LED test, 121.
cpuiDiagTestLedOnState::cpuiDiagTestLedOnState() : State(95, "CPUI_DIAG_TEST_LED_ON_STATE", 5, false) {}

// First of the beep states. Their ids are not the sound numbers of eBeeps: the first-install beep
// is state 102 but sound 5.
cpuiSwitchBeepState::cpuiSwitchBeepState() : BeepState(96, "CPUI_SWITCH_BEEP_STATE", 0, true)
{
    // 99 is the bad beep. No other beep state has a list.
    m_overwriteList = {99};
}

cpuiLongBeepState::cpuiLongBeepState() : BeepState(97, "CPUI_LONG_BEEP_STATE", 0, true) {}

cpuiGoodBeepState::cpuiGoodBeepState() : BeepState(98, "CPUI_GOOD_BEEP_STATE", 0, true) {}

// The one BeepState built with 1 and false; the others pass 0 and true.
cpuiBadBeepState::cpuiBadBeepState() : BeepState(99, "CPUI_BAD_BEEP_STATE", 1, false) {}

cpuiDingDongBeepState::cpuiDingDongBeepState() : BeepState(100, "CPUI_DING_DONG_BEEP_STATE", 0, true) {}

// Id 101 is not used, so beep ids can't be computed by counting on from 96.
cpuiFirstInstallBeepState::cpuiFirstInstallBeepState() : BeepState(102, "CPUI_FIRST_INSTALL_BEEP_STATE", 0, true) {}

cpuiPlugInBeepState::cpuiPlugInBeepState() : BeepState(105, "CPUI_PLUG_IN_BEEP_STATE", 0, true) {}

cpuiPlugOutBeepState::cpuiPlugOutBeepState() : BeepState(106, "CPUI_PLUG_OUT_BEEP_STATE", 0, true) {}

// The on and off forms name each other. The on form also appears in the overwrite lists of 32, 67
// and 71.
cpuiGsmFotaOnState::cpuiGsmFotaOnState() : LedTableState(111, "CPUI_GSM_FOTA_ON_STATE", 0, false)
{
    m_cancelList = {112};
}

cpuiGsmFotaOffState::cpuiGsmFotaOffState() : LedTableState(112, "CPUI_GSM_FOTA_OFF_STATE", 0, false)
{
    m_cancelList = {111};
}

// The trouble, status and open-zone states refer to this id, some in the cancel list and some in
// the overwrite list, so check both kinds before renumbering it.
cpuiStatusJammingDemoRequestOnState::cpuiStatusJammingDemoRequestOnState()
    : LedTableState(113, "CPUI_STATUS_JAMMING_DEMO_REQUEST_ON_STATE", 1, false)
{
    m_cancelList = {114};
}

cpuiStatusJammingDemoRequestOffState::cpuiStatusJammingDemoRequestOffState()
    : LedTableState(114, "CPUI_STATUS_JAMMING_DEMO_REQUEST_OFF_STATE", 0, false)
{
    m_cancelList = {113};
}

// A set of three like the SD call states 26 to 28, but separate from it: neither set names the
// other.
cpuiSdOutgoingCallOnState::cpuiSdOutgoingCallOnState() : LedTableState(115, "CPUI_SD_OUTGOING_CALL_ON_STATE", 0, false)
{
    m_cancelList = {116, 117};
}

// Passes false as its flag, where the off state of the SD call set, 27, passes true.
cpuiSdOutgoingCallOffState::cpuiSdOutgoingCallOffState()
    : LedTableState(116, "CPUI_SD_OUTGOING_CALL_OFF_STATE", 0, false)
{
    m_cancelList = {115, 117};
}

cpuiSdOutgoingCallBlinkState::cpuiSdOutgoingCallBlinkState()
    : LedTableState(117, "CPUI_SD_OUTGOING_CALL_BLINK_STATE", 0, false)
{
    m_cancelList = {116, 115};
}

cpuiTestLedOnState2::cpuiTestLedOnState2() : State(121, "CPUI_TEST_LED_ON_STATE_2", 5, false)
{
    // The same seven ids as the first LED test, 0.
    m_cancelList = {12, 2, 6, 4, 8, 10, 1};
}

// Has the lists of test 0 but its own off state, 124. State 1, named here as well, refers back
// only to 0.
cpuiTestLedOnStandingState::cpuiTestLedOnStandingState()
    : LedTableState(123, "CPUI_TEST_LED_ON_STANDING_STATE", 0, false)
{
    m_cancelList = {12, 2, 6, 4, 8, 10, 1};
}

cpuiTestLedOffStandingState::cpuiTestLedOffStandingState()
    : PanelOffState(124, "CPUI_TEST_LED_OFF_STANDING_STATE", 0, true)
{
    // Only the standing test, so this state doesn't refer to tests 0 and 121.
    m_cancelList = {123};
}

// Entering and leaving this mode are both panel-off states with the same cancel list.
cpuiEnterTelitUnittestMode::cpuiEnterTelitUnittestMode() : PanelOffState(125, "CPUI_ENTER_TELIT_UNITTEST_MODE", 0, true)
{
    // Covers 0 to 95, 111 to 117, 121 and 123. The beeps from 96 to 106 are not in it, nor are the
    // ids from 124 up, such as the door echoes and night mode. The list is written out by hand, so
    // a new state is not covered until its id is added here and in state 126.
    m_cancelList = {12, 0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  12,  13,  14,  15,  16, 17, 18, 19, 20,
                    21, 22, 23, 24, 25, 26, 27, 28, 29, 30,  31,  32,  33,  34,  35,  36,  37,  38, 39, 40, 41, 42,
                    43, 44, 45, 46, 47, 48, 49, 50, 51, 52,  53,  54,  55,  56,  57,  58,  59,  60, 61, 62, 63, 64,
                    65, 66, 67, 68, 69, 70, 71, 72, 73, 74,  75,  76,  77,  78,  79,  80,  81,  82, 83, 84, 85, 86,
                    87, 88, 89, 90, 91, 92, 93, 94, 95, 111, 112, 113, 114, 115, 116, 117, 121, 123};
}

cpuiExitTelitUnittestMode::cpuiExitTelitUnittestMode() : PanelOffState(126, "CPUI_EXIT_TELIT_UNITTEST_MODE", 0, true)
{
    // Must stay equal to the list of state 125 if both ends of the mode are to reach the same
    // indications.
    m_cancelList = {12, 0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  12,  13,  14,  15,  16, 17, 18, 19, 20,
                    21, 22, 23, 24, 25, 26, 27, 28, 29, 30,  31,  32,  33,  34,  35,  36,  37,  38, 39, 40, 41, 42,
                    43, 44, 45, 46, 47, 48, 49, 50, 51, 52,  53,  54,  55,  56,  57,  58,  59,  60, 61, 62, 63, 64,
                    65, 66, 67, 68, 69, 70, 71, 72, 73, 74,  75,  76,  77,  78,  79,  80,  81,  82, 83, 84, 85, 86,
                    87, 88, 89, 90, 91, 92, 93, 94, 95, 111, 112, 113, 114, 115, 116, 117, 121, 123};
}

// Unlock and lock carry the same two ids, so each names itself as well as the other.
cpuiEchoDoorUnlockState::cpuiEchoDoorUnlockState() : LedTableState(128, "CPUI_ECHO_DOOR_UNLOCK_STATE", 5, false)
{
    m_cancelList = {128, 129};
}

cpuiEchoDoorLockState::cpuiEchoDoorLockState() : LedTableState(129, "CPUI_ECHO_DOOR_LOCK_STATE", 5, false)
{
    m_cancelList = {128, 129};
}

// Names only itself: there is no off state for it in the catalogue.
cpuiEchoLightBulbState::cpuiEchoLightBulbState() : LedTableState(130, "CPUI_ECHO_LIGHT_BULB_STATE", 10, false)
{
    m_cancelList = {130};
}

// The two siren states use the same base class and arguments as the ordinary beeps; the siren
// volume is chosen later, by the audio thread, from the sound played.
cpuiInternalSirenSecurityState::cpuiInternalSirenSecurityState()
    : BeepState(131, "CPUI_INTERNAL_SIREN_SECURITY_STATE", 0, true)
{
}

cpuiInternalSirenSafetyState::cpuiInternalSirenSafetyState()
    : BeepState(132, "CPUI_INTERNAL_SIREN_SAFETY_STATE", 0, true)
{
}

// Green, red, yellow and colour-off form a set of four, each naming the other three. A further
// colour would have to be added to all four lists.
cpuiTestTurnOnGreenState::cpuiTestTurnOnGreenState() : LedTableState(133, "CPUI_TEST_TURN_ON_GREEN_STATE", 0, false)
{
    m_cancelList = {136, 134, 135};
}

cpuiTestTurnOnRedState::cpuiTestTurnOnRedState() : LedTableState(134, "CPUI_TEST_TURN_ON_RED_STATE", 0, false)
{
    m_cancelList = {136, 133, 135};
}

cpuiTestTurnOnYellowState::cpuiTestTurnOnYellowState() : LedTableState(135, "CPUI_TEST_TURN_ON_YELLOW_STATE", 0, false)
{
    m_cancelList = {136, 133, 134};
}

// The off member needs all three colours in its list, as any of them may be lit.
cpuiTestTurnOffColorState::cpuiTestTurnOffColorState() : NoActionState(136, "CPUI_TEST_TURN_OFF_COLOR_STATE", 0, false)
{
    m_cancelList = {135, 134, 133};
}

// Names the lock echo, 129, but not the timed-looking sibling 128; the off state 139 covers both
// unlock forms.
cpuiEchoDoorUnlockStateBlink::cpuiEchoDoorUnlockStateBlink()
    : LedTableState(138, "CPUI_ECHO_DOOR_UNLOCK_STATE_BLINK", 0, false)
{
    m_cancelList = {129};
}

cpuiEchoDoorUnlockStateOff::cpuiEchoDoorUnlockStateOff()
    : LedTableState(139, "CPUI_ECHO_DOOR_UNLOCK_STATE_OFF", 0, false)
{
    // Blinking (138) and plain (128) unlock.
    m_cancelList = {138, 128};
}

// The temporary digit states have no lists and no group, unlike the echoes 14 to 23. The on id is
// 144 plus the digit, for digits 1 to 9; there is none for 0.
cpuiEchoNumber1TempStateOn::cpuiEchoNumber1TempStateOn()
    : DigitLedState(145, "CPUI_ECHO_NUMBER_1_TEMP_STATE_ON", 0, false)
{
}

cpuiEchoNumber2TempStateOn::cpuiEchoNumber2TempStateOn()
    : DigitLedState(146, "CPUI_ECHO_NUMBER_2_TEMP_STATE_ON", 0, false)
{
}

cpuiEchoNumber3TempStateOn::cpuiEchoNumber3TempStateOn()
    : DigitLedState(147, "CPUI_ECHO_NUMBER_3_TEMP_STATE_ON", 0, false)
{
}

cpuiEchoNumber4TempStateOn::cpuiEchoNumber4TempStateOn()
    : DigitLedState(148, "CPUI_ECHO_NUMBER_4_TEMP_STATE_ON", 0, false)
{
}

// 144 plus 5 gives 149.
cpuiEchoNumber5TempStateOn::cpuiEchoNumber5TempStateOn()
    : DigitLedState(149, "CPUI_ECHO_NUMBER_5_TEMP_STATE_ON", 0, false)
{
}

cpuiEchoNumber6TempStateOn::cpuiEchoNumber6TempStateOn()
    : DigitLedState(150, "CPUI_ECHO_NUMBER_6_TEMP_STATE_ON", 0, false)
{
}

cpuiEchoNumber7TempStateOn::cpuiEchoNumber7TempStateOn()
    : DigitLedState(151, "CPUI_ECHO_NUMBER_7_TEMP_STATE_ON", 0, false)
{
}

cpuiEchoNumber8TempStateOn::cpuiEchoNumber8TempStateOn()
    : DigitLedState(152, "CPUI_ECHO_NUMBER_8_TEMP_STATE_ON", 0, false)
{
}

// Digit 9 ends the on range at 153; the off range starts at 161.
cpuiEchoNumber9TempStateOn::cpuiEchoNumber9TempStateOn()
    : DigitLedState(153, "CPUI_ECHO_NUMBER_9_TEMP_STATE_ON", 0, false)
{
}

// The off id is 160 plus the digit, 16 above the matching on id: digit 7 is 151 on and 167 off.
cpuiEchoNumber1TempStateOff::cpuiEchoNumber1TempStateOff()
    : DigitLedState(161, "CPUI_ECHO_NUMBER_1_TEMP_STATE_OFF", 0, false)
{
}

cpuiEchoNumber2TempStateOff::cpuiEchoNumber2TempStateOff()
    : DigitLedState(162, "CPUI_ECHO_NUMBER_2_TEMP_STATE_OFF", 0, false)
{
}

cpuiEchoNumber3TempStateOff::cpuiEchoNumber3TempStateOff()
    : DigitLedState(163, "CPUI_ECHO_NUMBER_3_TEMP_STATE_OFF", 0, false)
{
}

cpuiEchoNumber4TempStateOff::cpuiEchoNumber4TempStateOff()
    : DigitLedState(164, "CPUI_ECHO_NUMBER_4_TEMP_STATE_OFF", 0, false)
{
}

// 160 plus 5 gives 165, the partner of 149.
cpuiEchoNumber5TempStateOff::cpuiEchoNumber5TempStateOff()
    : DigitLedState(165, "CPUI_ECHO_NUMBER_5_TEMP_STATE_OFF", 0, false)
{
}

cpuiEchoNumber6TempStateOff::cpuiEchoNumber6TempStateOff()
    : DigitLedState(166, "CPUI_ECHO_NUMBER_6_TEMP_STATE_OFF", 0, false)
{
}

cpuiEchoNumber7TempStateOff::cpuiEchoNumber7TempStateOff()
    : DigitLedState(167, "CPUI_ECHO_NUMBER_7_TEMP_STATE_OFF", 0, false)
{
}

cpuiEchoNumber8TempStateOff::cpuiEchoNumber8TempStateOff()
    : DigitLedState(168, "CPUI_ECHO_NUMBER_8_TEMP_STATE_OFF", 0, false)
{
}

cpuiEchoNumber9TempStateOff::cpuiEchoNumber9TempStateOff()
    : DigitLedState(169, "CPUI_ECHO_NUMBER_9_TEMP_STATE_OFF", 0, false)
{
}

// Set up like power save (2), with the same base class, flag and lists, but far outside the run of
// the other ids.
cpuiNightModeLedOnState::cpuiNightModeLedOnState() : PanelOffState(252, "CPUI_NIGHT_MODE_LED_ON_STATE", 0, false)
{
    // The ladder rungs above power save. Power save itself, 2, is in neither list.
    m_cancelList = {12, 6, 4, 8, 10};
    m_overwriteList = {0};
}

cpuiNightModeLedOffState::cpuiNightModeLedOffState() : NoActionState(253, "CPUI_NIGHT_MODE_LED_OFF_STATE", 0, true)
{
    // Names night mode only, so it makes no reference to the power-save state with the same lists.
    m_cancelList = {252};
}

// Creates one object of each state class and passes it on, keeping no pointer here. A second call
// would build and submit a complete second set. A new class has to be added here as well: its
// constructor alone doesn't make it known to CPUI_Output_Zep.
void registerCatalogue()
{
    // The calls run in ascending id order, from 0 to 253, which makes a missing entry easy to spot
    // against the constructors above.
    CPUI_Output_Zep::registerState(new cpuiTestLedOnState());
    CPUI_Output_Zep::registerState(new cpuiTestLedOffState());
    CPUI_Output_Zep::registerState(new cpuiPowerSaveModeLedOnState());
    CPUI_Output_Zep::registerState(new cpuiPowerSaveModeLedOffState());
    CPUI_Output_Zep::registerState(new cpuiMaintenanceLedOnState());
    CPUI_Output_Zep::registerState(new cpuiMaintenanceLedOffState());
    CPUI_Output_Zep::registerState(new cpuiAudioVerificationLedOnState());
    CPUI_Output_Zep::registerState(new cpuiAudioVerificationLedOffState());
    CPUI_Output_Zep::registerState(new cpuiServiceCallLedOnState());
    CPUI_Output_Zep::registerState(new cpuiServiceCallLedOffState());
    CPUI_Output_Zep::registerState(new cpuiPulginIndicationLedOnState());
    CPUI_Output_Zep::registerState(new cpuiPulginIndicationLedOffState());
    CPUI_Output_Zep::registerState(new cpuiOperationalLedOnState());
    CPUI_Output_Zep::registerState(new cpuiOperationalLedOffState());
    // Ids 14 to 23. All ten must be present, because many lists refer to the range as a whole.
    CPUI_Output_Zep::registerState(new cpuiEchoNumber0State());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber1State());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber2State());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber3State());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber4State());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber5State());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber6State());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber7State());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber8State());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber9State());
    CPUI_Output_Zep::registerState(new cpuiChimeOnState());
    CPUI_Output_Zep::registerState(new cpuiChimeOffState());
    CPUI_Output_Zep::registerState(new cpuiSdCallOnState());
    CPUI_Output_Zep::registerState(new cpuiSdCallOffState());
    CPUI_Output_Zep::registerState(new cpuiSdCallBlinkState());
    CPUI_Output_Zep::registerState(new cpuiSecurityArmState());
    CPUI_Output_Zep::registerState(new cpuiSecurityDayArmState());
    CPUI_Output_Zep::registerState(new cpuiSecurityNightArmState());
    CPUI_Output_Zep::registerState(new cpuiSecurityUnsetState());
    CPUI_Output_Zep::registerState(new cpuiLowBatteryConditionOnState());
    CPUI_Output_Zep::registerState(new cpuiLowBatteryConditionOffState());
    CPUI_Output_Zep::registerState(new cpuiProgramModeBlinkState());
    CPUI_Output_Zep::registerState(new cpuiProgramModeOnState());
    CPUI_Output_Zep::registerState(new cpuiProgramModeOffState());
    CPUI_Output_Zep::registerState(new cpuiMainPowerStatusOnState());
    CPUI_Output_Zep::registerState(new cpuiMainPowerStatusOffState());
    CPUI_Output_Zep::registerState(new cpuiSecurityAnexArmStatusOnState());
    CPUI_Output_Zep::registerState(new cpuiSecurityAnexArmStatusOffState());
    CPUI_Output_Zep::registerState(new cpuiGsmBusyOnState());
    CPUI_Output_Zep::registerState(new cpuiGsmBusyOffState());
    CPUI_Output_Zep::registerState(new cpuiGsmErrorOnState());
    CPUI_Output_Zep::registerState(new cpuiGsmErrorOffState());
    CPUI_Output_Zep::registerState(new cpuiSimErrorOnState());
    CPUI_Output_Zep::registerState(new cpuiSimErrorOffState());
    CPUI_Output_Zep::registerState(new cpuiDisarmOnState());
    CPUI_Output_Zep::registerState(new cpuiPanicOnState());
    CPUI_Output_Zep::registerState(new cpuiPanicOffState());
    CPUI_Output_Zep::registerState(new cpuiPanicBlinkState());
    CPUI_Output_Zep::registerState(new cpuiSecurityPerimerterArmOnState());
    CPUI_Output_Zep::registerState(new cpuiSecurityPerimerterArmOffState());
    CPUI_Output_Zep::registerState(new cpuiCallMeBlinkState());
    CPUI_Output_Zep::registerState(new cpuiCallMeOffState());
    CPUI_Output_Zep::registerState(new cpuiCallMeOnState());
    CPUI_Output_Zep::registerState(new cpuiCallGuardOnState());
    CPUI_Output_Zep::registerState(new cpuiCallGuardOffState());
    CPUI_Output_Zep::registerState(new cpuiCallGuardBlinkState());
    CPUI_Output_Zep::registerState(new cpuiSystemTamperOnState());
    CPUI_Output_Zep::registerState(new cpuiSystemTamperOffState());
    CPUI_Output_Zep::registerState(new cpuiPeripheralTamperOnState());
    CPUI_Output_Zep::registerState(new cpuiPeripheralTamperOffState());
    CPUI_Output_Zep::registerState(new cpuiPeripheralLowBatOnState());
    CPUI_Output_Zep::registerState(new cpuiPeripheralLowBatOffState());
    CPUI_Output_Zep::registerState(new cpuiStatusOnState());
    CPUI_Output_Zep::registerState(new cpuiShowOpenZonesOnState());
    CPUI_Output_Zep::registerState(new cpuiSecurityOpenZoneStatusOnState());
    CPUI_Output_Zep::registerState(new cpuiSecurityOpenZoneStatusOffState());
    CPUI_Output_Zep::registerState(new cpuiSecurityAlarmOnState());
    CPUI_Output_Zep::registerState(new cpuiSecurityAlarmOffState());
    CPUI_Output_Zep::registerState(new cpuiSecurityAnexArmOnState());
    CPUI_Output_Zep::registerState(new cpuiSecurityAnexArmOffState());
    CPUI_Output_Zep::registerState(new cpuiShowAnexZonesOnState());
    CPUI_Output_Zep::registerState(new cpuiShowAnexZonesOffState());
    CPUI_Output_Zep::registerState(new cpuiDisarmOffState());
    CPUI_Output_Zep::registerState(new cpuiShowPerimerterZonesOnState());
    CPUI_Output_Zep::registerState(new cpuiShowPerimerterZonesOffState());
    CPUI_Output_Zep::registerState(new cpuiShowPartitionZonesOnState());
    CPUI_Output_Zep::registerState(new cpuiShowPartitionZonesOffState());
    CPUI_Output_Zep::registerState(new cpuiDeleteDisarmOnState());
    // Ids 82 to 91, the second full range of ten that other lists rely on.
    CPUI_Output_Zep::registerState(new cpuiFullDuplexCallPhone0OnState());
    CPUI_Output_Zep::registerState(new cpuiFullDuplexCallPhone1OnState());
    CPUI_Output_Zep::registerState(new cpuiFullDuplexCallPhone2OnState());
    CPUI_Output_Zep::registerState(new cpuiFullDuplexCallPhone3OnState());
    CPUI_Output_Zep::registerState(new cpuiFullDuplexCallPhone4OnState());
    CPUI_Output_Zep::registerState(new cpuiFullDuplexCallPhone5OnState());
    CPUI_Output_Zep::registerState(new cpuiFullDuplexCallPhone6OnState());
    CPUI_Output_Zep::registerState(new cpuiFullDuplexCallPhone7OnState());
    CPUI_Output_Zep::registerState(new cpuiFullDuplexCallPhone8OnState());
    CPUI_Output_Zep::registerState(new cpuiFullDuplexCallPhone9OnState());
    CPUI_Output_Zep::registerState(new cpuiFullDuplexCallPhoneOffState());
    CPUI_Output_Zep::registerState(new cpuiAudioVerifListenState());
    CPUI_Output_Zep::registerState(new cpuiAudioVerifTalkState());
    CPUI_Output_Zep::registerState(new cpuiDiagTestLedOnState());
    CPUI_Output_Zep::registerState(new cpuiSwitchBeepState());
    CPUI_Output_Zep::registerState(new cpuiLongBeepState());
    CPUI_Output_Zep::registerState(new cpuiGoodBeepState());
    CPUI_Output_Zep::registerState(new cpuiBadBeepState());
    CPUI_Output_Zep::registerState(new cpuiDingDongBeepState());
    // The ids are no longer consecutive from here on: 101, 103 and 104 have no state.
    CPUI_Output_Zep::registerState(new cpuiFirstInstallBeepState());
    CPUI_Output_Zep::registerState(new cpuiPlugInBeepState());
    CPUI_Output_Zep::registerState(new cpuiPlugOutBeepState());
    CPUI_Output_Zep::registerState(new cpuiGsmFotaOnState());
    CPUI_Output_Zep::registerState(new cpuiGsmFotaOffState());
    CPUI_Output_Zep::registerState(new cpuiStatusJammingDemoRequestOnState());
    CPUI_Output_Zep::registerState(new cpuiStatusJammingDemoRequestOffState());
    CPUI_Output_Zep::registerState(new cpuiSdOutgoingCallOnState());
    CPUI_Output_Zep::registerState(new cpuiSdOutgoingCallOffState());
    CPUI_Output_Zep::registerState(new cpuiSdOutgoingCallBlinkState());
    CPUI_Output_Zep::registerState(new cpuiTestLedOnState2());
    CPUI_Output_Zep::registerState(new cpuiTestLedOnStandingState());
    CPUI_Output_Zep::registerState(new cpuiTestLedOffStandingState());
    CPUI_Output_Zep::registerState(new cpuiEnterTelitUnittestMode());
    CPUI_Output_Zep::registerState(new cpuiExitTelitUnittestMode());
    CPUI_Output_Zep::registerState(new cpuiEchoDoorUnlockState());
    CPUI_Output_Zep::registerState(new cpuiEchoDoorLockState());
    CPUI_Output_Zep::registerState(new cpuiEchoLightBulbState());
    CPUI_Output_Zep::registerState(new cpuiInternalSirenSecurityState());
    CPUI_Output_Zep::registerState(new cpuiInternalSirenSafetyState());
    CPUI_Output_Zep::registerState(new cpuiTestTurnOnGreenState());
    CPUI_Output_Zep::registerState(new cpuiTestTurnOnRedState());
    CPUI_Output_Zep::registerState(new cpuiTestTurnOnYellowState());
    CPUI_Output_Zep::registerState(new cpuiTestTurnOffColorState());
    CPUI_Output_Zep::registerState(new cpuiEchoDoorUnlockStateBlink());
    CPUI_Output_Zep::registerState(new cpuiEchoDoorUnlockStateOff());
    // Ids 145 to 153, digits 1 to 9.
    CPUI_Output_Zep::registerState(new cpuiEchoNumber1TempStateOn());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber2TempStateOn());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber3TempStateOn());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber4TempStateOn());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber5TempStateOn());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber6TempStateOn());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber7TempStateOn());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber8TempStateOn());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber9TempStateOn());
    // Ids 161 to 169, in the same digit order as the on states.
    CPUI_Output_Zep::registerState(new cpuiEchoNumber1TempStateOff());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber2TempStateOff());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber3TempStateOff());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber4TempStateOff());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber5TempStateOff());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber6TempStateOff());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber7TempStateOff());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber8TempStateOff());
    CPUI_Output_Zep::registerState(new cpuiEchoNumber9TempStateOff());
    CPUI_Output_Zep::registerState(new cpuiNightModeLedOnState());
    CPUI_Output_Zep::registerState(new cpuiNightModeLedOffState());
}

} // namespace CPUI_Zep_BeepsLeds
