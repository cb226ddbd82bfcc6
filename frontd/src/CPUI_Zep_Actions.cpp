// What each indication state shows: its LEDs and its sounds, decided when
// it runs from the keypad layout, the other states that are active and the
// panel's data. A state without a write for an LED leaves that LED as it is.
// The families come first; then the states with actions of their own.

#include "CPUI_Zep_Catalogue.h"

#include <map>

namespace CPUI_Zep_BeepsLeds {

void NoActionState::ledActions()
{
    beginActions();
    State::ledActions();
}

void PanelOffState::ledActions()
{
    beginActions();
    for (int led = 0; led <= 25; ++led) {
        if (yod() || led != 17) {
            base(led, E_LED_OFF);
        }
    }
    State::ledActions();
}

void BeepState::ledActions()
{
    static const std::map<int, eBeeps> beeps = {
        {96, E_CPUI_SWITCH_BEEP},
        {97, E_CPUI_LONG_BEEP},
        {98, E_CPUI_GOOD_BEEP},
        {99, E_CPUI_BAD_BEEP},
        {100, E_CPUI_DING_DONG_BEEP},
        {102, E_CPUI_FIRST_INSTALL_BEEP},
        {105, E_CPUI_PLUG_IN_BEEP},
        {106, E_CPUI_PLUG_OUT_BEEP},
        {131, E_CPUI_INTERNAL_SIREN_SECURITY},
        {132, E_CPUI_INTERNAL_SIREN_SAFETY},
    };
    beginActions();
    m_beeps = {beeps.at(id())};
    State::ledActions();
}

void DigitEchoState::ledActions()
{
    // Echo number n is state 14 + n; call phone n is state 82 + n and does
    // not show over an alarm.
    const bool call = id() >= 82;
    beginActions();
    base(0, 9, E_LED_OFF);
    if (on(12) && !(call && on(70))) {
        put(digitLed(id() - (call ? 82 : 14)), E_LED_ON);
    }
    State::ledActions();
}

void DigitLedState::ledActions()
{
    // States 145 to 153 light digit LED id - 145; 161 to 169 put out LED id - 161.
    const bool light = id() < 161;
    beginActions();
    put(id() - (light ? 145 : 161), light ? E_LED_ON : E_LED_OFF);
    State::ledActions();
}

void cpuiTestLedOnState::ledActions()
{
    beginActions();
    base(0, 25, E_LED_ON);
    State::ledActions();
}

void cpuiMaintenanceLedOnState::ledActions()
{
    beginActions();
    pair(20, 21, on(38) ? E_LED_ON : E_LED_LONG_BLINK, E_LED_OFF, true);
    State::ledActions();
}

void cpuiPulginIndicationLedOnState::ledActions()
{
    beginActions();
    base(12, 15, E_LED_LONG_BLINK);
    State::ledActions();
}

void cpuiPulginIndicationLedOffState::ledActions()
{
    beginActions();
    base(12, 15, E_LED_OFF);
    if (on(72) && yod()) {
        put(15, E_LED_ON);
    }
    if (on(24)) {
        put(14, E_LED_ON);
    }
    if (on(33)) {
        put(20, E_LED_OFF);
        put(21, on(38) ? E_LED_BLINK : E_LED_OFF);
    }
    State::ledActions();
}

void cpuiChimeOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(14, E_LED_ON);
    }
    State::ledActions();
}

void cpuiChimeOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(14, E_LED_OFF);
    }
    State::ledActions();
}

void cpuiSdCallOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(12, E_LED_ON);
    }
    State::ledActions();
}

void cpuiSdCallOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(12, E_LED_OFF);
    }
    State::ledActions();
}

void cpuiSdCallBlinkState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(12, E_LED_LONG_BLINK);
    }
    State::ledActions();
}

void cpuiSecurityArmState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(dayArmLed(), E_LED_OFF);
        put(nightArmLed(), E_LED_OFF);
        put(16, E_LED_OFF);
    }
    State::ledActions();
}

void cpuiSecurityDayArmState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(16, E_LED_OFF);
        put(nightArmLed(), E_LED_OFF);
        put(dayArmLed(), E_LED_ON);
    }
    State::ledActions();
}

void cpuiSecurityNightArmState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(16, E_LED_OFF);
        put(dayArmLed(), E_LED_OFF);
        put(nightArmLed(), E_LED_ON);
    }
    State::ledActions();
}

void cpuiSecurityUnsetState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    if (on(12)) {
        if (!on(70)) {
            put(perimeterArmLed(), on(52) ? E_LED_ON : E_LED_OFF);
            put(dayArmLed(), E_LED_OFF);
            put(nightArmLed(), E_LED_OFF);
            if (!on(48)) {
                put(16, E_LED_OFF);
            }
            CPUI_GetOpenZonesOrTamperLeds(E_LED_YELLOW, E_LED_ON);
        } else {
            CPUI_GetOpenZonesOrTamperLeds(E_LED_YELLOW, E_LED_BLINK);
            put(perimeterArmLed(), E_LED_BLINK);
            put(16, E_LED_BLINK);
            put(dayArmLed(), E_LED_BLINK);
            put(nightArmLed(), E_LED_BLINK);
        }
    }
    State::ledActions();
}

void cpuiLowBatteryConditionOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        pair(20, 21, E_LED_OFF, on(38) ? E_LED_BLINK : E_LED_OFF, true);
    }
    State::ledActions();
}

void cpuiLowBatteryConditionOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        pair(20, 21, on(38) ? E_LED_ON : E_LED_OFF, on(38) ? E_LED_OFF : E_LED_LONG_BLINK, true);
    }
    State::ledActions();
}

void cpuiProgramModeBlinkState::ledActions()
{
    beginActions();
    if (on(12)) {
        pair(24, 25, E_LED_OFF, E_LED_BLINK, true);
    }
    State::ledActions();
}

void cpuiProgramModeOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        pair(24, 25, E_LED_BLINK, E_LED_OFF, true);
    }
    State::ledActions();
}

void cpuiMainPowerStatusOnState::ledActions()
{
    beginActions();
    if (on(6) || on(4)) {
        pair(20, 21, E_LED_ON, E_LED_OFF, true);
    } else if (on(12) && on(33)) {
        pair(20, 21, E_LED_OFF, E_LED_BLINK, true);
    } else if (on(12)) {
        pair(20, 21, E_LED_ON, E_LED_OFF, true);
    }
    State::ledActions();
}

void cpuiMainPowerStatusOffState::ledActions()
{
    beginActions();
    if (on(6)) {
        pair(20, 21, E_LED_OFF, E_LED_ON, true);
    } else if (on(4)) {
        pair(20, 21, E_LED_LONG_BLINK, E_LED_OFF, true);
    } else if (on(12) && on(33)) {
        pair(20, 21, E_LED_OFF, E_LED_OFF, true);
    } else if (on(12)) {
        pair(20, 21, E_LED_OFF, E_LED_LONG_BLINK, true);
    }
    State::ledActions();
}

void cpuiGsmBusyOnState::ledActions()
{
    beginActions();
    if (on(12) || on(4)) {
        pair(22, 23, E_LED_BLINK, E_LED_OFF, true);
    }
    State::ledActions();
}

void cpuiGsmBusyOffState::ledActions()
{
    beginActions();
    if (on(12) || on(4)) {
        if (!on(44) && !on(46)) {
            pair(22, 23, E_LED_ON, E_LED_OFF, true);
        }
    }
    State::ledActions();
}

void cpuiGsmErrorOnState::ledActions()
{
    beginActions();
    if (on(12) || on(4)) {
        pair(22, 23, E_LED_OFF, E_LED_ON, true);
    }
    State::ledActions();
}

void cpuiGsmErrorOffState::ledActions()
{
    beginActions();
    if (on(12) || on(4)) {
        if (on(46)) {
            pair(22, 23, E_LED_OFF, E_LED_LONG_BLINK, true);
        } else if (!on(42)) {
            pair(22, 23, E_LED_ON, E_LED_OFF, true);
        }
    }
    State::ledActions();
}

void cpuiSimErrorOnState::ledActions()
{
    beginActions();
    if (on(12) || on(4)) {
        if (!on(44)) {
            pair(22, 23, E_LED_OFF, E_LED_LONG_BLINK, true);
        }
    }
    State::ledActions();
}

void cpuiSimErrorOffState::ledActions()
{
    beginActions();
    if (on(12) || on(4)) {
        if (!on(44)) {
            pair(22, 23, E_LED_ON, E_LED_OFF, true);
        }
    }
    State::ledActions();
}

void cpuiDisarmOnState::ledActions()
{
    beginActions();
    base(16, E_LED_ON);
    if (on(12)) {
        if (on(30)) {
            put(dayArmLed(), E_LED_BLINK);
        }
        if (on(31)) {
            put(nightArmLed(), E_LED_BLINK);
        }
        put(perimeterArmLed(), on(52) ? E_LED_BLINK : E_LED_OFF);
    }
    State::ledActions();
}

void cpuiPanicOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(10, E_LED_ON);
    }
    State::ledActions();
}

void cpuiPanicOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(10, E_LED_OFF);
    }
    State::ledActions();
}

void cpuiPanicBlinkState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(10, E_LED_LONG_BLINK);
    }
    State::ledActions();
}

void cpuiSecurityPerimerterArmOnState::ledActions()
{
    beginActions();
    if (on(12) && !on(70)) {
        put(perimeterArmLed(), E_LED_ON);
    }
    State::ledActions();
}

void cpuiSecurityPerimerterArmOffState::ledActions()
{
    beginActions();
    if (on(12) && (on(48) || !on(70))) {
        put(perimeterArmLed(), E_LED_OFF);
    }
    State::ledActions();
}

void cpuiCallMeBlinkState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(1, E_LED_LONG_BLINK);
    }
    State::ledActions();
}

void cpuiCallMeOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(1, E_LED_OFF);
    }
    State::ledActions();
}

void cpuiCallMeOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(1, E_LED_ON);
    }
    State::ledActions();
}

void cpuiCallGuardOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(11, E_LED_ON);
    }
    State::ledActions();
}

void cpuiCallGuardOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(11, E_LED_OFF);
        CPUI_GetOpenZonesOrTamperLeds(E_LED_YELLOW, E_LED_ON);
    }
    State::ledActions();
}

void cpuiCallGuardBlinkState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(11, E_LED_LONG_BLINK);
    }
    State::ledActions();
}

void cpuiSystemTamperOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        status(E_LED_ON, E_LED_OFF);
    }
    State::ledActions();
}

void cpuiSystemTamperOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        if (on(62) || (on(64) && CPUI_GetLowBatteryIndication())) {
            status(E_LED_ON, E_LED_OFF);
        } else if (on(68)) {
            status(E_LED_ON, E_LED_ON);
        } else {
            status(E_LED_OFF, E_LED_ON);
        }
    }
    State::ledActions();
}

void cpuiPeripheralTamperOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        status(E_LED_ON, E_LED_OFF);
    }
    State::ledActions();
}

void cpuiPeripheralTamperOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        if (on(60) || (on(64) && CPUI_GetLowBatteryIndication())) {
            status(E_LED_ON, E_LED_OFF);
        } else if (on(68)) {
            status(E_LED_ON, E_LED_ON);
        } else {
            status(E_LED_OFF, E_LED_ON);
        }
    }
    State::ledActions();
}

void cpuiPeripheralLowBatOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        status(E_LED_ON, E_LED_OFF);
    }
    State::ledActions();
}

void cpuiPeripheralLowBatOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        if (on(60) || on(62)) {
            status(E_LED_ON, E_LED_OFF);
        } else if (on(68)) {
            status(E_LED_ON, E_LED_ON);
        } else {
            status(E_LED_OFF, E_LED_ON);
        }
    }
    State::ledActions();
}

void cpuiStatusOnState::ledActions()
{
    beginActions();
    if ((on(12) || on(4)) && !on(35) && !on(36)) {
        if (trouble()) {
            status(E_LED_ON, E_LED_OFF);
        } else if (on(64)) {
            // a low battery with the panel's flag clear: the status LEDs stay
        } else if (on(68)) {
            status(E_LED_ON, E_LED_ON);
        } else {
            status(E_LED_OFF, E_LED_ON);
        }
    }
    State::ledActions();
}

void cpuiShowOpenZonesOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(0, 9, E_LED_OFF);
        if (!on(70)) {
            CPUI_GetOpenZonesOrTamperLeds(E_LED_YELLOW, E_LED_ON);
        }
    }
    State::ledActions();
}

void cpuiSecurityOpenZoneStatusOnState::ledActions()
{
    beginActions();
    if (on(12) && !trouble()) {
        status(E_LED_ON, E_LED_ON);
    }
    State::ledActions();
}

void cpuiSecurityOpenZoneStatusOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        if (trouble() && !on(35) && !on(36)) {
            status(E_LED_ON, E_LED_OFF);
        } else if (!trouble()) {
            status(E_LED_OFF, E_LED_ON);
        }
    }
    State::ledActions();
}

void cpuiSecurityAlarmOnState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    if (on(12)) {
        CPUI_GetAlarmLeds(E_LED_YELLOW, E_LED_BLINK);
        put(16, 19, E_LED_BLINK);
    }
    State::ledActions();
}

void cpuiSecurityAlarmOffState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    base(perimeterArmLed(), E_LED_OFF);
    base(dayArmLed(), E_LED_OFF);
    base(nightArmLed(), E_LED_OFF);
    if (!yod()) {
        base(17, E_LED_OFF);
    }
    if (on(12)) {
        if (!on(48)) {
            put(16, E_LED_OFF);
        }
        CPUI_GetOpenZonesOrTamperLeds(E_LED_YELLOW, E_LED_ON);
        if (on(30)) {
            put(dayArmLed(), E_LED_ON);
        }
        if (on(31)) {
            put(nightArmLed(), E_LED_ON);
        }
        if (on(52)) {
            put(perimeterArmLed(), E_LED_ON);
        }
        if (!yod() && on(72)) {
            put(17, E_LED_ON);
        }
    }
    State::ledActions();
}

void cpuiSecurityAnexArmOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(annexArmLed(), E_LED_ON);
    }
    State::ledActions();
}

void cpuiSecurityAnexArmOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(annexArmLed(), E_LED_OFF);
    }
    State::ledActions();
}

void cpuiShowAnexZonesOnState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    if (on(12) && !on(70)) {
        CPUI_GetPartitionPerimeterAnnexZoneLeds(E_LED_YELLOW, E_LED_ON);
    }
    State::ledActions();
}

void cpuiShowAnexZonesOffState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    if (on(12) && !on(70) && !CPUI_CheckEchoNumberState()) {
        CPUI_GetOpenZonesOrTamperLeds(E_LED_YELLOW, E_LED_ON);
    }
    State::ledActions();
}

void cpuiDisarmOffState::ledActions()
{
    beginActions();
    if (on(12) && !on(70)) {
        put(perimeterArmLed(), on(52) ? E_LED_ON : E_LED_OFF);
        if (on(72)) {
            put(annexArmLed(), E_LED_ON);
        }
    }
    State::ledActions();
}

void cpuiShowPerimerterZonesOnState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    if (on(12)) {
        if (on(48)) {
            put(perimeterArmLed(), E_LED_BLINK);
        }
        if (!on(70)) {
            CPUI_GetPartitionPerimeterAnnexZoneLeds(E_LED_YELLOW, E_LED_ON);
        }
        if (!on(48) && !on(70)) {
            put(perimeterArmLed(), E_LED_ON);
        }
    }
    State::ledActions();
}

void cpuiShowPerimerterZonesOffState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    if (on(12)) {
        if (on(48)) {
            put(perimeterArmLed(), on(52) ? E_LED_BLINK : E_LED_OFF);
        } else if (!on(70)) {
            put(perimeterArmLed(), on(52) ? E_LED_ON : E_LED_OFF);
        }
        if (!on(70) && !CPUI_CheckEchoNumberState()) {
            CPUI_GetOpenZonesOrTamperLeds(E_LED_YELLOW, E_LED_ON);
        }
    }
    State::ledActions();
}

void cpuiShowPartitionZonesOnState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    if (on(12) && !on(70)) {
        CPUI_GetPartitionPerimeterAnnexZoneLeds(E_LED_YELLOW, E_LED_ON);
    }
    State::ledActions();
}

void cpuiShowPartitionZonesOffState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    if (on(12) && !on(70) && !CPUI_CheckEchoNumberState()) {
        CPUI_GetOpenZonesOrTamperLeds(E_LED_YELLOW, E_LED_ON);
    }
    State::ledActions();
}

void cpuiFullDuplexCallPhoneOffState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    base(11, E_LED_OFF);
    if (on(12) && !on(70)) {
        CPUI_GetOpenZonesOrTamperLeds(E_LED_YELLOW, E_LED_ON);
    }
    State::ledActions();
}

void cpuiAudioVerifListenState::ledActions()
{
    beginActions();
    base(20, 25, E_LED_ON);
    if (on(6)) {
        put(10, 19, E_LED_ON);
    }
    State::ledActions();
}

void cpuiAudioVerifTalkState::ledActions()
{
    beginActions();
    if (on(6)) {
        pair(20, 21, E_LED_ON, E_LED_OFF, true);
        put(22, 25, E_LED_OFF);
        for (int led = 10; led <= 19; ++led) {
            if (yod() || led != 17) {
                put(led, E_LED_OFF);
            }
        }
    }
    State::ledActions();
}

void cpuiDiagTestLedOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        for (int led = 0; led <= 25; ++led) {
            if (yod() || led != 15) {
                put(led, E_LED_ON);
            }
        }
    }
    State::ledActions();
}

void cpuiGsmFotaOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(0, 9, E_LED_BLINK);
    }
    State::ledActions();
}

void cpuiGsmFotaOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(0, 9, E_LED_OFF);
    }
    State::ledActions();
}

void cpuiStatusJammingDemoRequestOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        pair(24, 25, E_LED_BLINK, E_LED_OFF, true);
    }
    State::ledActions();
}

void cpuiStatusJammingDemoRequestOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        pair(24, 25, E_LED_OFF, E_LED_OFF, true);
    }
    State::ledActions();
}

void cpuiSdOutgoingCallOnState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(sdOutgoingLed(), E_LED_ON);
    }
    State::ledActions();
}

void cpuiSdOutgoingCallOffState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(sdOutgoingLed(), E_LED_OFF);
    }
    State::ledActions();
}

void cpuiSdOutgoingCallBlinkState::ledActions()
{
    beginActions();
    if (on(12)) {
        put(sdOutgoingLed(), E_LED_LONG_BLINK);
    }
    State::ledActions();
}

void cpuiTestLedOnState2::ledActions()
{
    beginActions();
    base(0, 11, E_LED_ON);
    base(16, E_LED_ON);
    base(18, E_LED_ON);
    base(19, E_LED_ON);
    if (yod()) {
        base(17, E_LED_ON);
    }
    base(12, 15, E_LED_BLINK);
    base(23, E_LED_BLINK);
    base(22, E_LED_OFF);
    State::ledActions();
}

void cpuiTestLedOnStandingState::ledActions()
{
    beginActions();
    base(0, 11, E_LED_ON);
    base(16, 19, E_LED_ON);
    base(24, E_LED_ON);
    base(12, 15, E_LED_BLINK);
    base(20, E_LED_BLINK);
    base(22, E_LED_BLINK);
    base(21, E_LED_OFF);
    base(23, E_LED_OFF);
    base(25, E_LED_OFF);
    State::ledActions();
}

void cpuiEchoDoorUnlockState::ledActions()
{
    beginActions();
    base(12, 13, E_LED_OFF);
    if (on(12)) {
        put(12, E_LED_ON);
    }
    State::ledActions();
}

void cpuiEchoDoorLockState::ledActions()
{
    beginActions();
    base(12, 13, E_LED_OFF);
    if (on(12)) {
        put(13, E_LED_ON);
    }
    State::ledActions();
}

void cpuiEchoLightBulbState::ledActions()
{
    beginActions();
    base(15, E_LED_OFF);
    if (on(12)) {
        put(15, E_LED_ON);
    }
    State::ledActions();
}

void cpuiTestTurnOnGreenState::ledActions()
{
    beginActions();
    pair(20, 21, E_LED_ON, E_LED_OFF);
    pair(22, 23, E_LED_ON, E_LED_OFF);
    pair(25, 24, E_LED_ON, E_LED_OFF);
    State::ledActions();
}

void cpuiTestTurnOnRedState::ledActions()
{
    beginActions();
    base(10, 19, E_LED_ON);
    pair(21, 20, E_LED_ON, E_LED_OFF);
    pair(23, 22, E_LED_ON, E_LED_OFF);
    pair(24, 25, E_LED_ON, E_LED_OFF);
    State::ledActions();
}

void cpuiTestTurnOnYellowState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_ON);
    State::ledActions();
}

void cpuiEchoDoorUnlockStateBlink::ledActions()
{
    beginActions();
    base(12, 13, E_LED_OFF);
    if (on(12)) {
        put(12, E_LED_LONG_BLINK);
    }
    State::ledActions();
}

void cpuiEchoDoorUnlockStateOff::ledActions()
{
    beginActions();
    if (on(12)) {
        put(12, E_LED_OFF);
    }
    State::ledActions();
}

} // namespace CPUI_Zep_BeepsLeds
