// The catalogue of indication states: one class per state, with its id,
// name, duration, transient flag, cancel and overwrite lists and groups.
// What each state shows is its ledActions (CPUI_Zep_Actions.cpp).
#ifndef CPUI_ZEP_CATALOGUE_H
#define CPUI_ZEP_CATALOGUE_H

#include "CPUI_Zep_State.h"

namespace CPUI_Zep_BeepsLeds {

class cpuiTestLedOnState : public State {
  public:
    cpuiTestLedOnState();
    void ledActions() override;
};

class cpuiTestLedOffState : public State {
  public:
    cpuiTestLedOffState();
    void ledActions() override;
};

class cpuiPowerSaveModeLedOnState : public State {
  public:
    cpuiPowerSaveModeLedOnState();
    void ledActions() override;
};

class cpuiPowerSaveModeLedOffState : public State {
  public:
    cpuiPowerSaveModeLedOffState();
    void ledActions() override;
};

class cpuiMaintenanceLedOnState : public State {
  public:
    cpuiMaintenanceLedOnState();
    void ledActions() override;
};

class cpuiMaintenanceLedOffState : public State {
  public:
    cpuiMaintenanceLedOffState();
    void ledActions() override;
};

class cpuiAudioVerificationLedOnState : public State {
  public:
    cpuiAudioVerificationLedOnState();
    void ledActions() override;
};

class cpuiAudioVerificationLedOffState : public State {
  public:
    cpuiAudioVerificationLedOffState();
    void ledActions() override;
};

class cpuiServiceCallLedOnState : public State {
  public:
    cpuiServiceCallLedOnState();
    void ledActions() override;
};

class cpuiServiceCallLedOffState : public State {
  public:
    cpuiServiceCallLedOffState();
    void ledActions() override;
};

class cpuiPulginIndicationLedOnState : public State {
  public:
    cpuiPulginIndicationLedOnState();
    void ledActions() override;
};

class cpuiPulginIndicationLedOffState : public State {
  public:
    cpuiPulginIndicationLedOffState();
    void ledActions() override;
};

class cpuiOperationalLedOnState : public State {
  public:
    cpuiOperationalLedOnState();
    void ledActions() override;
};

class cpuiOperationalLedOffState : public State {
  public:
    cpuiOperationalLedOffState();
    void ledActions() override;
};

class cpuiEchoNumber0State : public State {
  public:
    cpuiEchoNumber0State();
    void ledActions() override;
};

class cpuiEchoNumber1State : public State {
  public:
    cpuiEchoNumber1State();
    void ledActions() override;
};

class cpuiEchoNumber2State : public State {
  public:
    cpuiEchoNumber2State();
    void ledActions() override;
};

class cpuiEchoNumber3State : public State {
  public:
    cpuiEchoNumber3State();
    void ledActions() override;
};

class cpuiEchoNumber4State : public State {
  public:
    cpuiEchoNumber4State();
    void ledActions() override;
};

class cpuiEchoNumber5State : public State {
  public:
    cpuiEchoNumber5State();
    void ledActions() override;
};

class cpuiEchoNumber6State : public State {
  public:
    cpuiEchoNumber6State();
    void ledActions() override;
};

class cpuiEchoNumber7State : public State {
  public:
    cpuiEchoNumber7State();
    void ledActions() override;
};

class cpuiEchoNumber8State : public State {
  public:
    cpuiEchoNumber8State();
    void ledActions() override;
};

class cpuiEchoNumber9State : public State {
  public:
    cpuiEchoNumber9State();
    void ledActions() override;
};

class cpuiChimeOnState : public State {
  public:
    cpuiChimeOnState();
    void ledActions() override;
};

class cpuiChimeOffState : public State {
  public:
    cpuiChimeOffState();
    void ledActions() override;
};

class cpuiSdCallOnState : public State {
  public:
    cpuiSdCallOnState();
    void ledActions() override;
};

class cpuiSdCallOffState : public State {
  public:
    cpuiSdCallOffState();
    void ledActions() override;
};

class cpuiSdCallBlinkState : public State {
  public:
    cpuiSdCallBlinkState();
    void ledActions() override;
};

class cpuiSecurityArmState : public State {
  public:
    cpuiSecurityArmState();
    void ledActions() override;
};

class cpuiSecurityDayArmState : public State {
  public:
    cpuiSecurityDayArmState();
    void ledActions() override;
};

class cpuiSecurityNightArmState : public State {
  public:
    cpuiSecurityNightArmState();
    void ledActions() override;
};

class cpuiSecurityUnsetState : public State {
  public:
    cpuiSecurityUnsetState();
    void ledActions() override;
};

class cpuiLowBatteryConditionOnState : public State {
  public:
    cpuiLowBatteryConditionOnState();
    void ledActions() override;
};

class cpuiLowBatteryConditionOffState : public State {
  public:
    cpuiLowBatteryConditionOffState();
    void ledActions() override;
};

class cpuiProgramModeBlinkState : public State {
  public:
    cpuiProgramModeBlinkState();
    void ledActions() override;
};

class cpuiProgramModeOnState : public State {
  public:
    cpuiProgramModeOnState();
    void ledActions() override;
};

class cpuiProgramModeOffState : public State {
  public:
    cpuiProgramModeOffState();
    void ledActions() override;
};

class cpuiMainPowerStatusOnState : public State {
  public:
    cpuiMainPowerStatusOnState();
    void ledActions() override;
};

class cpuiMainPowerStatusOffState : public State {
  public:
    cpuiMainPowerStatusOffState();
    void ledActions() override;
};

class cpuiSecurityAnexArmStatusOnState : public State {
  public:
    cpuiSecurityAnexArmStatusOnState();
    void ledActions() override;
};

class cpuiSecurityAnexArmStatusOffState : public State {
  public:
    cpuiSecurityAnexArmStatusOffState();
    void ledActions() override;
};

class cpuiGsmBusyOnState : public State {
  public:
    cpuiGsmBusyOnState();
    void ledActions() override;
};

class cpuiGsmBusyOffState : public State {
  public:
    cpuiGsmBusyOffState();
    void ledActions() override;
};

class cpuiGsmErrorOnState : public State {
  public:
    cpuiGsmErrorOnState();
    void ledActions() override;
};

class cpuiGsmErrorOffState : public State {
  public:
    cpuiGsmErrorOffState();
    void ledActions() override;
};

class cpuiSimErrorOnState : public State {
  public:
    cpuiSimErrorOnState();
    void ledActions() override;
};

class cpuiSimErrorOffState : public State {
  public:
    cpuiSimErrorOffState();
    void ledActions() override;
};

class cpuiDisarmOnState : public State {
  public:
    cpuiDisarmOnState();
    void ledActions() override;
};

class cpuiPanicOnState : public State {
  public:
    cpuiPanicOnState();
    void ledActions() override;
};

class cpuiPanicOffState : public State {
  public:
    cpuiPanicOffState();
    void ledActions() override;
};

class cpuiPanicBlinkState : public State {
  public:
    cpuiPanicBlinkState();
    void ledActions() override;
};

class cpuiSecurityPerimerterArmOnState : public State {
  public:
    cpuiSecurityPerimerterArmOnState();
    void ledActions() override;
};

class cpuiSecurityPerimerterArmOffState : public State {
  public:
    cpuiSecurityPerimerterArmOffState();
    void ledActions() override;
};

class cpuiCallMeBlinkState : public State {
  public:
    cpuiCallMeBlinkState();
    void ledActions() override;
};

class cpuiCallMeOffState : public State {
  public:
    cpuiCallMeOffState();
    void ledActions() override;
};

class cpuiCallMeOnState : public State {
  public:
    cpuiCallMeOnState();
    void ledActions() override;
};

class cpuiCallGuardOnState : public State {
  public:
    cpuiCallGuardOnState();
    void ledActions() override;
};

class cpuiCallGuardOffState : public State {
  public:
    cpuiCallGuardOffState();
    void ledActions() override;
};

class cpuiCallGuardBlinkState : public State {
  public:
    cpuiCallGuardBlinkState();
    void ledActions() override;
};

class cpuiSystemTamperOnState : public State {
  public:
    cpuiSystemTamperOnState();
    void ledActions() override;
};

class cpuiSystemTamperOffState : public State {
  public:
    cpuiSystemTamperOffState();
    void ledActions() override;
};

class cpuiPeripheralTamperOnState : public State {
  public:
    cpuiPeripheralTamperOnState();
    void ledActions() override;
};

class cpuiPeripheralTamperOffState : public State {
  public:
    cpuiPeripheralTamperOffState();
    void ledActions() override;
};

class cpuiPeripheralLowBatOnState : public State {
  public:
    cpuiPeripheralLowBatOnState();
    void ledActions() override;
};

class cpuiPeripheralLowBatOffState : public State {
  public:
    cpuiPeripheralLowBatOffState();
    void ledActions() override;
};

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

class cpuiSecurityAnexArmOnState : public State {
  public:
    cpuiSecurityAnexArmOnState();
    void ledActions() override;
};

class cpuiSecurityAnexArmOffState : public State {
  public:
    cpuiSecurityAnexArmOffState();
    void ledActions() override;
};

class cpuiShowAnexZonesOnState : public State {
  public:
    cpuiShowAnexZonesOnState();
    void ledActions() override;
};

class cpuiShowAnexZonesOffState : public State {
  public:
    cpuiShowAnexZonesOffState();
    void ledActions() override;
};

class cpuiDisarmOffState : public State {
  public:
    cpuiDisarmOffState();
    void ledActions() override;
};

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

class cpuiShowPartitionZonesOnState : public State {
  public:
    cpuiShowPartitionZonesOnState();
    void ledActions() override;
};

class cpuiShowPartitionZonesOffState : public State {
  public:
    cpuiShowPartitionZonesOffState();
    void ledActions() override;
};

class cpuiDeleteDisarmOnState : public State {
  public:
    cpuiDeleteDisarmOnState();
    void ledActions() override;
};

class cpuiFullDuplexCallPhone0OnState : public State {
  public:
    cpuiFullDuplexCallPhone0OnState();
    void ledActions() override;
};

class cpuiFullDuplexCallPhone1OnState : public State {
  public:
    cpuiFullDuplexCallPhone1OnState();
    void ledActions() override;
};

class cpuiFullDuplexCallPhone2OnState : public State {
  public:
    cpuiFullDuplexCallPhone2OnState();
    void ledActions() override;
};

class cpuiFullDuplexCallPhone3OnState : public State {
  public:
    cpuiFullDuplexCallPhone3OnState();
    void ledActions() override;
};

class cpuiFullDuplexCallPhone4OnState : public State {
  public:
    cpuiFullDuplexCallPhone4OnState();
    void ledActions() override;
};

class cpuiFullDuplexCallPhone5OnState : public State {
  public:
    cpuiFullDuplexCallPhone5OnState();
    void ledActions() override;
};

class cpuiFullDuplexCallPhone6OnState : public State {
  public:
    cpuiFullDuplexCallPhone6OnState();
    void ledActions() override;
};

class cpuiFullDuplexCallPhone7OnState : public State {
  public:
    cpuiFullDuplexCallPhone7OnState();
    void ledActions() override;
};

class cpuiFullDuplexCallPhone8OnState : public State {
  public:
    cpuiFullDuplexCallPhone8OnState();
    void ledActions() override;
};

class cpuiFullDuplexCallPhone9OnState : public State {
  public:
    cpuiFullDuplexCallPhone9OnState();
    void ledActions() override;
};

class cpuiFullDuplexCallPhoneOffState : public State {
  public:
    cpuiFullDuplexCallPhoneOffState();
    void ledActions() override;
};

class cpuiAudioVerifListenState : public State {
  public:
    cpuiAudioVerifListenState();
    void ledActions() override;
};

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

class cpuiSwitchBeepState : public State {
  public:
    cpuiSwitchBeepState();
    void ledActions() override;
};

class cpuiLongBeepState : public State {
  public:
    cpuiLongBeepState();
    void ledActions() override;
};

class cpuiGoodBeepState : public State {
  public:
    cpuiGoodBeepState();
    void ledActions() override;
};

class cpuiBadBeepState : public State {
  public:
    cpuiBadBeepState();
    void ledActions() override;
};

class cpuiDingDongBeepState : public State {
  public:
    cpuiDingDongBeepState();
    void ledActions() override;
};

class cpuiFirstInstallBeepState : public State {
  public:
    cpuiFirstInstallBeepState();
    void ledActions() override;
};

class cpuiPlugInBeepState : public State {
  public:
    cpuiPlugInBeepState();
    void ledActions() override;
};

class cpuiPlugOutBeepState : public State {
  public:
    cpuiPlugOutBeepState();
    void ledActions() override;
};

class cpuiGsmFotaOnState : public State {
  public:
    cpuiGsmFotaOnState();
    void ledActions() override;
};

class cpuiGsmFotaOffState : public State {
  public:
    cpuiGsmFotaOffState();
    void ledActions() override;
};

class cpuiStatusJammingDemoRequestOnState : public State {
  public:
    cpuiStatusJammingDemoRequestOnState();
    void ledActions() override;
};

class cpuiStatusJammingDemoRequestOffState : public State {
  public:
    cpuiStatusJammingDemoRequestOffState();
    void ledActions() override;
};

class cpuiSdOutgoingCallOnState : public State {
  public:
    cpuiSdOutgoingCallOnState();
    void ledActions() override;
};

class cpuiSdOutgoingCallOffState : public State {
  public:
    cpuiSdOutgoingCallOffState();
    void ledActions() override;
};

class cpuiSdOutgoingCallBlinkState : public State {
  public:
    cpuiSdOutgoingCallBlinkState();
    void ledActions() override;
};

class cpuiTestLedOnState2 : public State {
  public:
    cpuiTestLedOnState2();
    void ledActions() override;
};

class cpuiTestLedOnStandingState : public State {
  public:
    cpuiTestLedOnStandingState();
    void ledActions() override;
};

class cpuiTestLedOffStandingState : public State {
  public:
    cpuiTestLedOffStandingState();
    void ledActions() override;
};

class cpuiEnterTelitUnittestMode : public State {
  public:
    cpuiEnterTelitUnittestMode();
    void ledActions() override;
};

class cpuiExitTelitUnittestMode : public State {
  public:
    cpuiExitTelitUnittestMode();
    void ledActions() override;
};

class cpuiEchoDoorUnlockState : public State {
  public:
    cpuiEchoDoorUnlockState();
    void ledActions() override;
};

class cpuiEchoDoorLockState : public State {
  public:
    cpuiEchoDoorLockState();
    void ledActions() override;
};

class cpuiEchoLightBulbState : public State {
  public:
    cpuiEchoLightBulbState();
    void ledActions() override;
};

class cpuiInternalSirenSecurityState : public State {
  public:
    cpuiInternalSirenSecurityState();
    void ledActions() override;
};

class cpuiInternalSirenSafetyState : public State {
  public:
    cpuiInternalSirenSafetyState();
    void ledActions() override;
};

class cpuiTestTurnOnGreenState : public State {
  public:
    cpuiTestTurnOnGreenState();
    void ledActions() override;
};

class cpuiTestTurnOnRedState : public State {
  public:
    cpuiTestTurnOnRedState();
    void ledActions() override;
};

class cpuiTestTurnOnYellowState : public State {
  public:
    cpuiTestTurnOnYellowState();
    void ledActions() override;
};

class cpuiTestTurnOffColorState : public State {
  public:
    cpuiTestTurnOffColorState();
    void ledActions() override;
};

class cpuiEchoDoorUnlockStateBlink : public State {
  public:
    cpuiEchoDoorUnlockStateBlink();
    void ledActions() override;
};

class cpuiEchoDoorUnlockStateOff : public State {
  public:
    cpuiEchoDoorUnlockStateOff();
    void ledActions() override;
};

class cpuiEchoNumber1TempStateOn : public State {
  public:
    cpuiEchoNumber1TempStateOn();
    void ledActions() override;
};

class cpuiEchoNumber2TempStateOn : public State {
  public:
    cpuiEchoNumber2TempStateOn();
    void ledActions() override;
};

class cpuiEchoNumber3TempStateOn : public State {
  public:
    cpuiEchoNumber3TempStateOn();
    void ledActions() override;
};

class cpuiEchoNumber4TempStateOn : public State {
  public:
    cpuiEchoNumber4TempStateOn();
    void ledActions() override;
};

class cpuiEchoNumber5TempStateOn : public State {
  public:
    cpuiEchoNumber5TempStateOn();
    void ledActions() override;
};

class cpuiEchoNumber6TempStateOn : public State {
  public:
    cpuiEchoNumber6TempStateOn();
    void ledActions() override;
};

class cpuiEchoNumber7TempStateOn : public State {
  public:
    cpuiEchoNumber7TempStateOn();
    void ledActions() override;
};

class cpuiEchoNumber8TempStateOn : public State {
  public:
    cpuiEchoNumber8TempStateOn();
    void ledActions() override;
};

class cpuiEchoNumber9TempStateOn : public State {
  public:
    cpuiEchoNumber9TempStateOn();
    void ledActions() override;
};

class cpuiEchoNumber1TempStateOff : public State {
  public:
    cpuiEchoNumber1TempStateOff();
    void ledActions() override;
};

class cpuiEchoNumber2TempStateOff : public State {
  public:
    cpuiEchoNumber2TempStateOff();
    void ledActions() override;
};

class cpuiEchoNumber3TempStateOff : public State {
  public:
    cpuiEchoNumber3TempStateOff();
    void ledActions() override;
};

class cpuiEchoNumber4TempStateOff : public State {
  public:
    cpuiEchoNumber4TempStateOff();
    void ledActions() override;
};

class cpuiEchoNumber5TempStateOff : public State {
  public:
    cpuiEchoNumber5TempStateOff();
    void ledActions() override;
};

class cpuiEchoNumber6TempStateOff : public State {
  public:
    cpuiEchoNumber6TempStateOff();
    void ledActions() override;
};

class cpuiEchoNumber7TempStateOff : public State {
  public:
    cpuiEchoNumber7TempStateOff();
    void ledActions() override;
};

class cpuiEchoNumber8TempStateOff : public State {
  public:
    cpuiEchoNumber8TempStateOff();
    void ledActions() override;
};

class cpuiEchoNumber9TempStateOff : public State {
  public:
    cpuiEchoNumber9TempStateOff();
    void ledActions() override;
};

class cpuiNightModeLedOnState : public State {
  public:
    cpuiNightModeLedOnState();
    void ledActions() override;
};

class cpuiNightModeLedOffState : public State {
  public:
    cpuiNightModeLedOffState();
    void ledActions() override;
};

/* Creates one object of every state, in catalogue order, and registers it. */
void registerCatalogue();

} // namespace CPUI_Zep_BeepsLeds

#endif
