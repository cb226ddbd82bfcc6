// The catalogue of indication states: one class per state, with its id,
// name, duration, transient flag, cancel and overwrite lists and groups.
// What each state shows is its ledActions (CPUI_Zep_Actions.cpp): its own,
// or that of its family where states differ only in numbers.
#ifndef CPUI_ZEP_CATALOGUE_H
#define CPUI_ZEP_CATALOGUE_H

#include "CPUI_Zep_State.h"

namespace CPUI_Zep_BeepsLeds {

// The families: each is one ledActions for the states derived from it.

/* No LED and no sound: only the engine's part of a request. */
class NoActionState : public State {
  public:
    using State::State;
    // The override keyword ties this to a virtual function of the same signature in State, so a
    // change of that signature there stops the build here instead of leaving a state without its
    // action.
    void ledActions() override;
};

/* Every LED off; in the Xel new layout LED 17 keeps its status. */
class PanelOffState : public State {
  public:
    using State::State;
    // The result does not depend on which derived state runs it. A state that has to keep some
    // other LED lit cannot stay in this family.
    void ledActions() override;
};

/* One beep, no LED. */
class BeepState : public State {
  public:
    using State::State;
    // The derived beep states add no field and no override, so this one body has to tell them
    // apart by what their constructors put into the State base.
    void ledActions() override;
};

/* Echo number n and full-duplex call phone n: the digit LEDs off, then
 * digit n on. */
class DigitEchoState : public State {
  public:
    using State::State;
    // The clearing has to come before the lighting, or digit n would be wiped again. Echo 7
    // followed by echo 3 therefore leaves 3 lit, not both.
    void ledActions() override;
};

/* One digit LED on or off, ungated. */
class DigitLedState : public State {
  public:
    using State::State;
    // The other digits are left alone, unlike in DigitEchoState: the On states of 1 and then 2
    // leave both lit. Being ungated, the write does not wait for the panel LEDs to be operational.
    void ledActions() override;
};

/* The power pair 20/21 (green/red) from the first line of the state's
 * decision list whose states are all active. */
class PowerPairState : public State {
  public:
    using State::State;
    // The first match wins, so the order of a list is part of its meaning. If a line needing state
    // A stands before one needing A and B, the second is not reached, because A alone already
    // matches.
    void ledActions() override;
};

/* Show annex zones on and show partition zones on: the zones of the
 * partitions in exit time. */
class ExitZonesOnState : public State {
  public:
    using State::State;
    // The zones come from the partitions in exit time, not from the state that asked, so the annex
    // and the partition request light the same set.
    void ledActions() override;
};

/* Show annex zones off and show partition zones off: back to the open zones. */
class ExitZonesOffState : public State {
  public:
    using State::State;
    // The open zones are shown again rather than the zones going dark, so a zone that is still
    // open stays visible after the exit display ends.
    void ledActions() override;
};

/* A tamper or low battery off: the status pair for the troubles left. */
class TroubleOffState : public State {
  public:
    using State::State;
    // The end of one trouble must not hide another. If a system tamper ends while a peripheral
    // battery is still low, the pair has to go on showing the low battery.
    void ledActions() override;
};

/* LEDs from a table (CPUI_Zep_Actions.cpp): a base map, then writes made
 * while the gate of the row holds (mostly: the panel LEDs operational,
 * state 12 active). */
class LedTableState : public State {
  public:
    using State::State;
    // The base map has to go first, since the gated writes are laid over it; in the other order it
    // would wipe them. When the gate fails, the base map is still applied and the gated writes are
    // left out.
    void ledActions() override;
};

// This is the pattern for the states below: the base class chooses the LED action and the
// constructor supplies the numbers. Changing the base changes what the panel shows, even if every
// number stays the same. A new state also has to be created in registerCatalogue, or it has no
// object to be requested through.
class cpuiTestLedOnState : public LedTableState {
  public:
    // It takes no arguments, so the values of the state are fixed in the constructor's definition,
    // which can hand them to State through the constructors the family inherits.
    cpuiTestLedOnState();
};

// Turning the test off darkens the panel as a whole instead of undoing the table writes of the On
// state, so LEDs lit by other states go out too.
class cpuiTestLedOffState : public PanelOffState {
  public:
    cpuiTestLedOffState();
};

// On is the half that darkens the panel here, the reverse of what the name suggests.
class cpuiPowerSaveModeLedOnState : public PanelOffState {
  public:
    cpuiPowerSaveModeLedOnState();
};

// This action does not relight anything; LEDs darkened by the On state have to come back by
// another state's action.
class cpuiPowerSaveModeLedOffState : public NoActionState {
  public:
    cpuiPowerSaveModeLedOffState();
};

// Maintenance shares LEDs 20 and 21 with main power and low battery, so the colour follows from
// the combination of active states, not from this state alone.
class cpuiMaintenanceLedOnState : public PowerPairState {
  public:
    cpuiMaintenanceLedOnState();
};

// Unlike the Off states of low battery and main power, this one does not run the decision list
// again, so its own action leaves the pair as it was.
class cpuiMaintenanceLedOffState : public NoActionState {
  public:
    cpuiMaintenanceLedOffState();
};

// Both halves of this pair leave the LEDs alone; a request matters through the lists, groups and
// active state that the engine handles.
class cpuiAudioVerificationLedOnState : public NoActionState {
  public:
    cpuiAudioVerificationLedOnState();
};

class cpuiAudioVerificationLedOffState : public NoActionState {
  public:
    cpuiAudioVerificationLedOffState();
};

class cpuiServiceCallLedOnState : public NoActionState {
  public:
    cpuiServiceCallLedOnState();
};

class cpuiServiceCallLedOffState : public NoActionState {
  public:
    cpuiServiceCallLedOffState();
};

class cpuiPulginIndicationLedOnState : public LedTableState {
  public:
    cpuiPulginIndicationLedOnState();
};

// The On half is a table row, but this half has its own action, so a change to the table does not
// reach it.
class cpuiPulginIndicationLedOffState : public State {
  public:
    cpuiPulginIndicationLedOffState();
    void ledActions() override;
};

// Neither operational state writes an LED itself. Other actions, such as the gated table writes,
// look at whether the panel LEDs are operational.
class cpuiOperationalLedOnState : public NoActionState {
  public:
    cpuiOperationalLedOnState();
};

class cpuiOperationalLedOffState : public NoActionState {
  public:
    cpuiOperationalLedOffState();
};

// The ten echo states share one action and differ in their constructors, which is where the digit
// comes from. Zero is included here, while the temporary digit states further down cover 1 to 9.
class cpuiEchoNumber0State : public DigitEchoState {
  public:
    cpuiEchoNumber0State();
};

class cpuiEchoNumber1State : public DigitEchoState {
  public:
    cpuiEchoNumber1State();
};

class cpuiEchoNumber2State : public DigitEchoState {
  public:
    cpuiEchoNumber2State();
};

class cpuiEchoNumber3State : public DigitEchoState {
  public:
    cpuiEchoNumber3State();
};

class cpuiEchoNumber4State : public DigitEchoState {
  public:
    cpuiEchoNumber4State();
};

class cpuiEchoNumber5State : public DigitEchoState {
  public:
    cpuiEchoNumber5State();
};

class cpuiEchoNumber6State : public DigitEchoState {
  public:
    cpuiEchoNumber6State();
};

class cpuiEchoNumber7State : public DigitEchoState {
  public:
    cpuiEchoNumber7State();
};

class cpuiEchoNumber8State : public DigitEchoState {
  public:
    cpuiEchoNumber8State();
};

class cpuiEchoNumber9State : public DigitEchoState {
  public:
    cpuiEchoNumber9State();
};

class cpuiChimeOnState : public LedTableState {
  public:
    cpuiChimeOnState();
};

// The Off half is a table row as well, so where its row is gated, its writes are also skipped
// while the gate fails.
class cpuiChimeOffState : public LedTableState {
  public:
    cpuiChimeOffState();
};

class cpuiSdCallOnState : public LedTableState {
  public:
    cpuiSdCallOnState();
};

class cpuiSdCallOffState : public LedTableState {
  public:
    cpuiSdCallOffState();
};

// Blink is a state of its own beside On and Off, with its own id and its own cancel and overwrite
// lists, not a mode of the On state.
class cpuiSdCallBlinkState : public LedTableState {
  public:
    cpuiSdCallBlinkState();
};

class cpuiSecurityArmState : public LedTableState {
  public:
    cpuiSecurityArmState();
};

class cpuiSecurityDayArmState : public LedTableState {
  public:
    cpuiSecurityDayArmState();
};

class cpuiSecurityNightArmState : public LedTableState {
  public:
    cpuiSecurityNightArmState();
};

// The three arm states above come from the table and have no Off class each. This state has its
// own action instead of a row.
class cpuiSecurityUnsetState : public State {
  public:
    cpuiSecurityUnsetState();
    void ledActions() override;
};

class cpuiLowBatteryConditionOnState : public PowerPairState {
  public:
    cpuiLowBatteryConditionOnState();
};

// Off does not mean dark here: both halves run the decision list, and the pair shows whatever line
// matches once the active states have changed.
class cpuiLowBatteryConditionOffState : public PowerPairState {
  public:
    cpuiLowBatteryConditionOffState();
};

class cpuiProgramModeBlinkState : public LedTableState {
  public:
    cpuiProgramModeBlinkState();
};

class cpuiProgramModeOnState : public LedTableState {
  public:
    cpuiProgramModeOnState();
};

// Blink and On write LEDs through the table, but this half writes none, so ending program mode
// does not clear them by its own action.
class cpuiProgramModeOffState : public NoActionState {
  public:
    cpuiProgramModeOffState();
};

class cpuiMainPowerStatusOnState : public PowerPairState {
  public:
    cpuiMainPowerStatusOnState();
};

class cpuiMainPowerStatusOffState : public PowerPairState {
  public:
    cpuiMainPowerStatusOffState();
};

// Easily confused with cpuiSecurityAnexArmOnState further down, which does write LEDs through the
// table; this pair writes none.
class cpuiSecurityAnexArmStatusOnState : public NoActionState {
  public:
    cpuiSecurityAnexArmStatusOnState();
};

class cpuiSecurityAnexArmStatusOffState : public NoActionState {
  public:
    cpuiSecurityAnexArmStatusOffState();
};

class cpuiGsmBusyOnState : public LedTableState {
  public:
    cpuiGsmBusyOnState();
};

class cpuiGsmBusyOffState : public LedTableState {
  public:
    cpuiGsmBusyOffState();
};

class cpuiGsmErrorOnState : public LedTableState {
  public:
    cpuiGsmErrorOnState();
};

// The GSM error ends through its own action, while GSM busy and SIM error end through table rows,
// so these three Off states cannot be maintained in one place.
class cpuiGsmErrorOffState : public State {
  public:
    cpuiGsmErrorOffState();
    void ledActions() override;
};

class cpuiSimErrorOnState : public LedTableState {
  public:
    cpuiSimErrorOnState();
};

class cpuiSimErrorOffState : public LedTableState {
  public:
    cpuiSimErrorOffState();
};

class cpuiDisarmOnState : public State {
  public:
    cpuiDisarmOnState();
    void ledActions() override;
};

class cpuiPanicOnState : public LedTableState {
  public:
    cpuiPanicOnState();
};

class cpuiPanicOffState : public LedTableState {
  public:
    cpuiPanicOffState();
};

class cpuiPanicBlinkState : public LedTableState {
  public:
    cpuiPanicBlinkState();
};

class cpuiSecurityPerimerterArmOnState : public LedTableState {
  public:
    cpuiSecurityPerimerterArmOnState();
};

// Perimeter arming has its own Off state, unlike the arm, day arm and night arm states, and that
// state decides its LEDs in code rather than in the table.
class cpuiSecurityPerimerterArmOffState : public State {
  public:
    cpuiSecurityPerimerterArmOffState();
    void ledActions() override;
};

// The order here is Blink, Off, On, while the SD call states run On, Off, Blink. The order follows
// the catalogue, so the position of a sibling state must not be worked out from a fixed offset.
class cpuiCallMeBlinkState : public LedTableState {
  public:
    cpuiCallMeBlinkState();
};

class cpuiCallMeOffState : public LedTableState {
  public:
    cpuiCallMeOffState();
};

class cpuiCallMeOnState : public LedTableState {
  public:
    cpuiCallMeOnState();
};

class cpuiCallGuardOnState : public LedTableState {
  public:
    cpuiCallGuardOnState();
};

// On and Blink are table rows; only this half of the call guard group has code of its own.
class cpuiCallGuardOffState : public State {
  public:
    cpuiCallGuardOffState();
    void ledActions() override;
};

class cpuiCallGuardBlinkState : public LedTableState {
  public:
    cpuiCallGuardBlinkState();
};

class cpuiSystemTamperOnState : public LedTableState {
  public:
    cpuiSystemTamperOnState();
};

// The On half writes a fixed table row, but the Off half works out the pair afresh, because the
// other tamper or a low battery may still be active.
class cpuiSystemTamperOffState : public TroubleOffState {
  public:
    cpuiSystemTamperOffState();
};

class cpuiPeripheralTamperOnState : public LedTableState {
  public:
    cpuiPeripheralTamperOnState();
};

class cpuiPeripheralTamperOffState : public TroubleOffState {
  public:
    cpuiPeripheralTamperOffState();
};

class cpuiPeripheralLowBatOnState : public LedTableState {
  public:
    cpuiPeripheralLowBatOnState();
};

class cpuiPeripheralLowBatOffState : public TroubleOffState {
  public:
    cpuiPeripheralLowBatOffState();
};

// This state has no Off class in the catalogue, and neither has cpuiShowOpenZonesOnState below.
class cpuiStatusOnState : public State {
  public:
    cpuiStatusOnState();
    void ledActions() override;
};

class cpuiShowOpenZonesOnState : public State {
  public:
    cpuiShowOpenZonesOnState();
    void ledActions() override;
};

class cpuiSecurityOpenZoneStatusOnState : public State {
  public:
    cpuiSecurityOpenZoneStatusOnState();
    void ledActions() override;
};

class cpuiSecurityOpenZoneStatusOffState : public State {
  public:
    cpuiSecurityOpenZoneStatusOffState();
    void ledActions() override;
};

class cpuiSecurityAlarmOnState : public State {
  public:
    cpuiSecurityAlarmOnState();
    void ledActions() override;
};

class cpuiSecurityAlarmOffState : public State {
  public:
    cpuiSecurityAlarmOffState();
    void ledActions() override;
};

class cpuiSecurityAnexArmOnState : public LedTableState {
  public:
    cpuiSecurityAnexArmOnState();
};

class cpuiSecurityAnexArmOffState : public LedTableState {
  public:
    cpuiSecurityAnexArmOffState();
};

class cpuiShowAnexZonesOnState : public ExitZonesOnState {
  public:
    cpuiShowAnexZonesOnState();
};

class cpuiShowAnexZonesOffState : public ExitZonesOffState {
  public:
    cpuiShowAnexZonesOffState();
};

class cpuiDisarmOffState : public State {
  public:
    cpuiDisarmOffState();
    void ledActions() override;
};

// The perimeter zones have actions of their own for On and Off, so changes to the exit zone
// families do not affect them.
class cpuiShowPerimerterZonesOnState : public State {
  public:
    cpuiShowPerimerterZonesOnState();
    void ledActions() override;
};

class cpuiShowPerimerterZonesOffState : public State {
  public:
    cpuiShowPerimerterZonesOffState();
    void ledActions() override;
};

class cpuiShowPartitionZonesOnState : public ExitZonesOnState {
  public:
    cpuiShowPartitionZonesOnState();
};

class cpuiShowPartitionZonesOffState : public ExitZonesOffState {
  public:
    cpuiShowPartitionZonesOffState();
};

// It shows nothing by itself; any visible change after this request comes from the engine's part
// or from other states.
class cpuiDeleteDisarmOnState : public NoActionState {
  public:
    cpuiDeleteDisarmOnState();
};

// Phone n lights the same digit as echo number n, so phone 4 and echo 4 look alike on the panel
// though they are separate states.
class cpuiFullDuplexCallPhone0OnState : public DigitEchoState {
  public:
    cpuiFullDuplexCallPhone0OnState();
};

class cpuiFullDuplexCallPhone1OnState : public DigitEchoState {
  public:
    cpuiFullDuplexCallPhone1OnState();
};

class cpuiFullDuplexCallPhone2OnState : public DigitEchoState {
  public:
    cpuiFullDuplexCallPhone2OnState();
};

class cpuiFullDuplexCallPhone3OnState : public DigitEchoState {
  public:
    cpuiFullDuplexCallPhone3OnState();
};

class cpuiFullDuplexCallPhone4OnState : public DigitEchoState {
  public:
    cpuiFullDuplexCallPhone4OnState();
};

class cpuiFullDuplexCallPhone5OnState : public DigitEchoState {
  public:
    cpuiFullDuplexCallPhone5OnState();
};

class cpuiFullDuplexCallPhone6OnState : public DigitEchoState {
  public:
    cpuiFullDuplexCallPhone6OnState();
};

class cpuiFullDuplexCallPhone7OnState : public DigitEchoState {
  public:
    cpuiFullDuplexCallPhone7OnState();
};

class cpuiFullDuplexCallPhone8OnState : public DigitEchoState {
  public:
    cpuiFullDuplexCallPhone8OnState();
};

class cpuiFullDuplexCallPhone9OnState : public DigitEchoState {
  public:
    cpuiFullDuplexCallPhone9OnState();
};

// One Off state serves all ten phones, so the class itself does not say which digit was lit.
class cpuiFullDuplexCallPhoneOffState : public State {
  public:
    cpuiFullDuplexCallPhoneOffState();
    void ledActions() override;
};

class cpuiAudioVerifListenState : public LedTableState {
  public:
    cpuiAudioVerifListenState();
};

// Listening is a table row while talking has its own action, so the two sides of audio
// verification are changed in different places.
class cpuiAudioVerifTalkState : public State {
  public:
    cpuiAudioVerifTalkState();
    void ledActions() override;
};

class cpuiDiagTestLedOnState : public State {
  public:
    cpuiDiagTestLedOnState();
    void ledActions() override;
};

// The beep states have no Off classes; how long each lasts and whether it is transient is set by
// its constructor.
class cpuiSwitchBeepState : public BeepState {
  public:
    cpuiSwitchBeepState();
};

class cpuiLongBeepState : public BeepState {
  public:
    cpuiLongBeepState();
};

class cpuiGoodBeepState : public BeepState {
  public:
    cpuiGoodBeepState();
};

class cpuiBadBeepState : public BeepState {
  public:
    cpuiBadBeepState();
};

class cpuiDingDongBeepState : public BeepState {
  public:
    cpuiDingDongBeepState();
};

class cpuiFirstInstallBeepState : public BeepState {
  public:
    cpuiFirstInstallBeepState();
};

class cpuiPlugInBeepState : public BeepState {
  public:
    cpuiPlugInBeepState();
};

class cpuiPlugOutBeepState : public BeepState {
  public:
    cpuiPlugOutBeepState();
};

class cpuiGsmFotaOnState : public LedTableState {
  public:
    cpuiGsmFotaOnState();
};

class cpuiGsmFotaOffState : public LedTableState {
  public:
    cpuiGsmFotaOffState();
};

class cpuiStatusJammingDemoRequestOnState : public LedTableState {
  public:
    cpuiStatusJammingDemoRequestOnState();
};

class cpuiStatusJammingDemoRequestOffState : public LedTableState {
  public:
    cpuiStatusJammingDemoRequestOffState();
};

class cpuiSdOutgoingCallOnState : public LedTableState {
  public:
    cpuiSdOutgoingCallOnState();
};

class cpuiSdOutgoingCallOffState : public LedTableState {
  public:
    cpuiSdOutgoingCallOffState();
};

class cpuiSdOutgoingCallBlinkState : public LedTableState {
  public:
    cpuiSdOutgoingCallBlinkState();
};

// Despite the similar name this is not a variant of cpuiTestLedOnState in code: it derives
// directly from State and does not use the table.
class cpuiTestLedOnState2 : public State {
  public:
    cpuiTestLedOnState2();
    void ledActions() override;
};

class cpuiTestLedOnStandingState : public LedTableState {
  public:
    cpuiTestLedOnStandingState();
};

class cpuiTestLedOffStandingState : public PanelOffState {
  public:
    cpuiTestLedOffStandingState();
};

class cpuiEnterTelitUnittestMode : public PanelOffState {
  public:
    cpuiEnterTelitUnittestMode();
};

// Leaving the mode darkens the panel just as entering it does, so this action does not bring back
// what was shown before.
class cpuiExitTelitUnittestMode : public PanelOffState {
  public:
    cpuiExitTelitUnittestMode();
};

class cpuiEchoDoorUnlockState : public LedTableState {
  public:
    cpuiEchoDoorUnlockState();
};

class cpuiEchoDoorLockState : public LedTableState {
  public:
    cpuiEchoDoorLockState();
};

class cpuiEchoLightBulbState : public LedTableState {
  public:
    cpuiEchoLightBulbState();
};

// The two sirens run the same action as the short beeps and differ from them in their constructor
// values.
class cpuiInternalSirenSecurityState : public BeepState {
  public:
    cpuiInternalSirenSecurityState();
};

class cpuiInternalSirenSafetyState : public BeepState {
  public:
    cpuiInternalSirenSafetyState();
};

class cpuiTestTurnOnGreenState : public LedTableState {
  public:
    cpuiTestTurnOnGreenState();
};

class cpuiTestTurnOnRedState : public LedTableState {
  public:
    cpuiTestTurnOnRedState();
};

class cpuiTestTurnOnYellowState : public LedTableState {
  public:
    cpuiTestTurnOnYellowState();
};

// One Off state serves the green, red and yellow tests, and its action writes no LED, so it does
// not itself clear the colour.
class cpuiTestTurnOffColorState : public NoActionState {
  public:
    cpuiTestTurnOffColorState();
};

// The unlock indication is spread over three classes, and the Blink and Off names carry their
// suffix after State, which matters when searching for them.
class cpuiEchoDoorUnlockStateBlink : public LedTableState {
  public:
    cpuiEchoDoorUnlockStateBlink();
};

class cpuiEchoDoorUnlockStateOff : public LedTableState {
  public:
    cpuiEchoDoorUnlockStateOff();
};

class cpuiEchoNumber1TempStateOn : public DigitLedState {
  public:
    cpuiEchoNumber1TempStateOn();
};

class cpuiEchoNumber2TempStateOn : public DigitLedState {
  public:
    cpuiEchoNumber2TempStateOn();
};

class cpuiEchoNumber3TempStateOn : public DigitLedState {
  public:
    cpuiEchoNumber3TempStateOn();
};

class cpuiEchoNumber4TempStateOn : public DigitLedState {
  public:
    cpuiEchoNumber4TempStateOn();
};

class cpuiEchoNumber5TempStateOn : public DigitLedState {
  public:
    cpuiEchoNumber5TempStateOn();
};

class cpuiEchoNumber6TempStateOn : public DigitLedState {
  public:
    cpuiEchoNumber6TempStateOn();
};

class cpuiEchoNumber7TempStateOn : public DigitLedState {
  public:
    cpuiEchoNumber7TempStateOn();
};

class cpuiEchoNumber8TempStateOn : public DigitLedState {
  public:
    cpuiEchoNumber8TempStateOn();
};

class cpuiEchoNumber9TempStateOn : public DigitLedState {
  public:
    cpuiEchoNumber9TempStateOn();
};

// Since the temporary digits are lit independently, each needs its own Off state: turning 1 off
// leaves 2 lit.
class cpuiEchoNumber1TempStateOff : public DigitLedState {
  public:
    cpuiEchoNumber1TempStateOff();
};

class cpuiEchoNumber2TempStateOff : public DigitLedState {
  public:
    cpuiEchoNumber2TempStateOff();
};

class cpuiEchoNumber3TempStateOff : public DigitLedState {
  public:
    cpuiEchoNumber3TempStateOff();
};

class cpuiEchoNumber4TempStateOff : public DigitLedState {
  public:
    cpuiEchoNumber4TempStateOff();
};

class cpuiEchoNumber5TempStateOff : public DigitLedState {
  public:
    cpuiEchoNumber5TempStateOff();
};

class cpuiEchoNumber6TempStateOff : public DigitLedState {
  public:
    cpuiEchoNumber6TempStateOff();
};

class cpuiEchoNumber7TempStateOff : public DigitLedState {
  public:
    cpuiEchoNumber7TempStateOff();
};

class cpuiEchoNumber8TempStateOff : public DigitLedState {
  public:
    cpuiEchoNumber8TempStateOff();
};

class cpuiEchoNumber9TempStateOff : public DigitLedState {
  public:
    cpuiEchoNumber9TempStateOff();
};

// As with power save mode, On darkens the panel and the Off state below writes no LED.
class cpuiNightModeLedOnState : public PanelOffState {
  public:
    cpuiNightModeLedOnState();
};

class cpuiNightModeLedOffState : public NoActionState {
  public:
    cpuiNightModeLedOffState();
};

/* Creates one object of every state, in catalogue order, and registers it. */
void registerCatalogue();

} // namespace CPUI_Zep_BeepsLeds

#endif
