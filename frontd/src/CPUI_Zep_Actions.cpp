// What each indication state shows: its LEDs and its sounds, decided when
// it runs from the keypad layout, the other states that are active and the
// panel's data. A state without a write for an LED leaves that LED as it is.
// The families come first; then the states with actions of their own.

#include "CPUI_Zep_Catalogue.h"

#include <algorithm>
#include <map>
#include <vector>

namespace CPUI_Zep_BeepsLeds {

namespace {

// A write of a LED table row: LEDs first to last, or the LED that a layout
// role has when the state runs.
struct LedWrite {
    int first;
    int last;
    eStatus status;
    int (*role)();

    int from() const { return role != nullptr ? role() : first; }
    int to() const { return role != nullptr ? role() : last; }
};

LedWrite write(int led, eStatus status)
{
    return {led, led, status, nullptr};
}

LedWrite writeRange(int first, int last, eStatus status)
{
    return {first, last, status, nullptr};
}

LedWrite writeRole(int (*role)(), eStatus status)
{
    return {0, 0, status, role};
}

// A row: the base map, then the writes (in order: a later write to a LED
// replaces an earlier one), made while one of the `when` states is active
// and none of the `unless` states.
struct LedRow {
    std::vector<LedWrite> base;
    std::vector<LedWrite> writes;
    std::vector<int> when = {12};
    std::vector<int> unless = {};
};

} // namespace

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

void PowerPairState::ledActions()
{
    // The first line whose states are all active gives the pair.
    struct Line {
        std::vector<int> active;
        eStatus green;
        eStatus red;
    };
    static const std::map<int, std::vector<Line>> lines = {
        {4, {{{38}, E_LED_ON, E_LED_OFF}, {{}, E_LED_LONG_BLINK, E_LED_OFF}}},
        {33, {{{12, 38}, E_LED_OFF, E_LED_BLINK}, {{12}, E_LED_OFF, E_LED_OFF}}},
        {34, {{{12, 38}, E_LED_ON, E_LED_OFF}, {{12}, E_LED_OFF, E_LED_LONG_BLINK}}},
        {38,
         {{{6}, E_LED_ON, E_LED_OFF},
          {{4}, E_LED_ON, E_LED_OFF},
          {{12, 33}, E_LED_OFF, E_LED_BLINK},
          {{12}, E_LED_ON, E_LED_OFF}}},
        {39,
         {{{6}, E_LED_OFF, E_LED_ON},
          {{4}, E_LED_LONG_BLINK, E_LED_OFF},
          {{12, 33}, E_LED_OFF, E_LED_OFF},
          {{12}, E_LED_OFF, E_LED_LONG_BLINK}}},
    };
    beginActions();
    for (const Line &line : lines.at(id())) {
        if (std::all_of(line.active.begin(), line.active.end(), on)) {
            pair(20, 21, line.green, line.red, true);
            break;
        }
    }
    State::ledActions();
}

void ExitZonesOnState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    if (on(12) && !on(70)) {
        CPUI_GetPartitionPerimeterAnnexZoneLeds(E_LED_YELLOW, E_LED_ON);
    }
    State::ledActions();
}

void ExitZonesOffState::ledActions()
{
    beginActions();
    base(0, 9, E_LED_OFF);
    if (on(12) && !on(70) && !CPUI_CheckEchoNumberState()) {
        CPUI_GetOpenZonesOrTamperLeds(E_LED_YELLOW, E_LED_ON);
    }
    State::ledActions();
}

void TroubleOffState::ledActions()
{
    // Another trouble still shows red; the one ended is the state before this.
    const int ended = id() - 1;
    const bool other =
        (ended != 60 && on(60)) || (ended != 62 && on(62)) || (ended != 64 && on(64) && CPUI_GetLowBatteryIndication());
    beginActions();
    if (on(12)) {
        if (other) {
            status(E_LED_ON, E_LED_OFF);
        } else if (on(68)) {
            status(E_LED_ON, E_LED_ON);
        } else {
            status(E_LED_OFF, E_LED_ON);
        }
    }
    State::ledActions();
}

void LedTableState::ledActions()
{
    static const std::map<int, LedRow> rows = {
        // test LEDs on; plug-in indication on
        {0, {{writeRange(0, 25, E_LED_ON)}, {}}},
        {10, {{writeRange(12, 15, E_LED_LONG_BLINK)}, {}}},
        // chime on, off
        {24, {{}, {write(14, E_LED_ON)}}},
        {25, {{}, {write(14, E_LED_OFF)}}},
        // SD call on, off, blink
        {26, {{}, {write(12, E_LED_ON)}}},
        {27, {{}, {write(12, E_LED_OFF)}}},
        {28, {{}, {write(12, E_LED_LONG_BLINK)}}},
        // arm, day arm, night arm (in the Xel new layout the day-arm LED is 16)
        {29, {{}, {writeRole(dayArmLed, E_LED_OFF), writeRole(nightArmLed, E_LED_OFF), write(16, E_LED_OFF)}}},
        {30, {{}, {write(16, E_LED_OFF), writeRole(nightArmLed, E_LED_OFF), writeRole(dayArmLed, E_LED_ON)}}},
        {31, {{}, {write(16, E_LED_OFF), writeRole(dayArmLed, E_LED_OFF), writeRole(nightArmLed, E_LED_ON)}}},
        // program mode blink, on: the status pair
        {35, {{}, {write(24, E_LED_OFF), write(25, E_LED_BLINK)}}},
        {36, {{}, {write(24, E_LED_BLINK), write(25, E_LED_OFF)}}},
        // GSM busy on, off; GSM error on; SIM error on, off: the GSM pair, with
        // the panel LEDs operational or in maintenance
        {42, {{}, {write(22, E_LED_BLINK), write(23, E_LED_OFF)}, {12, 4}}},
        {43, {{}, {write(22, E_LED_ON), write(23, E_LED_OFF)}, {12, 4}, {44, 46}}},
        {44, {{}, {write(22, E_LED_OFF), write(23, E_LED_ON)}, {12, 4}}},
        {46, {{}, {write(22, E_LED_OFF), write(23, E_LED_LONG_BLINK)}, {12, 4}, {44}}},
        {47, {{}, {write(22, E_LED_ON), write(23, E_LED_OFF)}, {12, 4}, {44}}},
        // panic on, off, blink
        {49, {{}, {write(10, E_LED_ON)}}},
        {50, {{}, {write(10, E_LED_OFF)}}},
        {51, {{}, {write(10, E_LED_LONG_BLINK)}}},
        // perimeter arm on, not over an alarm
        {52, {{}, {writeRole(perimeterArmLed, E_LED_ON)}, {12}, {70}}},
        // call me blink, off, on
        {54, {{}, {write(1, E_LED_LONG_BLINK)}}},
        {55, {{}, {write(1, E_LED_OFF)}}},
        {56, {{}, {write(1, E_LED_ON)}}},
        // call guard on, blink
        {57, {{}, {write(11, E_LED_ON)}}},
        {59, {{}, {write(11, E_LED_LONG_BLINK)}}},
        // system tamper, peripheral tamper, peripheral low battery on: status red
        {60, {{}, {write(24, E_LED_ON), write(25, E_LED_OFF)}}},
        {62, {{}, {write(24, E_LED_ON), write(25, E_LED_OFF)}}},
        {64, {{}, {write(24, E_LED_ON), write(25, E_LED_OFF)}}},
        // annex arm on, off
        {72, {{}, {writeRole(annexArmLed, E_LED_ON)}}},
        {73, {{}, {writeRole(annexArmLed, E_LED_OFF)}}},
        // audio verification listen
        {93, {{writeRange(20, 25, E_LED_ON)}, {writeRange(10, 19, E_LED_ON)}, {6}}},
        // modem firmware update on, off
        {111, {{}, {writeRange(0, 9, E_LED_BLINK)}}},
        {112, {{}, {writeRange(0, 9, E_LED_OFF)}}},
        // jamming demo request on, off: the status pair
        {113, {{}, {write(24, E_LED_BLINK), write(25, E_LED_OFF)}}},
        {114, {{}, {write(24, E_LED_OFF), write(25, E_LED_OFF)}}},
        // SD outgoing call on, off, blink
        {115, {{}, {writeRole(sdOutgoingLed, E_LED_ON)}}},
        {116, {{}, {writeRole(sdOutgoingLed, E_LED_OFF)}}},
        {117, {{}, {writeRole(sdOutgoingLed, E_LED_LONG_BLINK)}}},
        // test LEDs on, standing
        {123,
         {{writeRange(0, 11, E_LED_ON), writeRange(16, 19, E_LED_ON), write(24, E_LED_ON),
           writeRange(12, 15, E_LED_BLINK), write(20, E_LED_BLINK), write(22, E_LED_BLINK), write(21, E_LED_OFF),
           write(23, E_LED_OFF), write(25, E_LED_OFF)},
          {}}},
        // door unlock, door lock, light bulb echoes
        {128, {{writeRange(12, 13, E_LED_OFF)}, {write(12, E_LED_ON)}}},
        {129, {{writeRange(12, 13, E_LED_OFF)}, {write(13, E_LED_ON)}}},
        {130, {{write(15, E_LED_OFF)}, {write(15, E_LED_ON)}}},
        // test colours: green, red, yellow
        {133,
         {{write(20, E_LED_ON), write(21, E_LED_OFF), write(22, E_LED_ON), write(23, E_LED_OFF), write(25, E_LED_ON),
           write(24, E_LED_OFF)},
          {}}},
        {134,
         {{writeRange(10, 19, E_LED_ON), write(21, E_LED_ON), write(20, E_LED_OFF), write(23, E_LED_ON),
           write(22, E_LED_OFF), write(24, E_LED_ON), write(25, E_LED_OFF)},
          {}}},
        {135, {{writeRange(0, 9, E_LED_ON)}, {}}},
        // door unlock blink, off
        {138, {{writeRange(12, 13, E_LED_OFF)}, {write(12, E_LED_LONG_BLINK)}}},
        {139, {{}, {write(12, E_LED_OFF)}}},
    };
    const LedRow &row = rows.at(id());
    beginActions();
    for (const LedWrite &w : row.base) {
        base(w.from(), w.to(), w.status);
    }
    if (std::any_of(row.when.begin(), row.when.end(), on) && std::none_of(row.unless.begin(), row.unless.end(), on)) {
        for (const LedWrite &w : row.writes) {
            put(w.from(), w.to(), w.status);
        }
    }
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

void cpuiSecurityPerimerterArmOffState::ledActions()
{
    beginActions();
    if (on(12) && (on(48) || !on(70))) {
        put(perimeterArmLed(), E_LED_OFF);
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

} // namespace CPUI_Zep_BeepsLeds
