/*
 * Holds the fixed mapping between a peripheral's status bits and device events, and answers
 * lookups in both directions. One constant table is filled once: default rows first, then the
 * listed bits over them, and last an index from event id back to one side of a row. RF_statuses
 * and findStatusEvent hand out a reference and pointers into that table, so callers neither copy
 * nor free anything. The text lookup, getDeviceEventName, uses its own array and does not touch
 * the table.
 */
#include "RfStatus.h"

#include <unordered_map>

namespace {

// Flat form of one table line, so that the list below reads bit, set side, clear side. `level` is
// given once and serves both sides.
struct Row {
    uint8_t bit;
    dev_mgmt_ovar_events_enum setId;
    const char *setName;
    dev_mgmt_ovar_events_enum clearId;
    const char *clearName;
    bool level;
};

// Splits a row into its two events, which share bit and level. Bit 13 gives LOW_BAT_EVENT with
// `set` true and LOW_BAT_RESTORE_EVENT with `set` false. The braces fill Event by position, so its
// fields must keep their order.
Status makeStatus(const Row &r)
{
    Status s;
    s.clear = Event{r.clearName, r.level, r.clearId, r.bit, false};
    s.set = Event{r.setName, r.level, r.setId, r.bit, true};
    return s;
}

struct Table {
    std::array<Status, kStatusBits> rows;
    std::unordered_map<uint16_t, Event> byId;

    Table()
    {
        // Rows not listed report nothing; their level flag is 1 for bits 8 to
        // 15 and 0 from 16 on.
        for (size_t bit = 0; bit < kStatusBits; ++bit) {
            // Only a default: a listed row replaces it whole. Bit 14 would be true by this rule
            // but is listed as false, and bit 24 is the reverse.
            const bool level = bit < 16;
            rows[bit] = makeStatus(Row{static_cast<uint8_t>(bit), NO_EVENT, "NO_EVENT", NO_EVENT, "NO_EVENT", level});
        }
        const Row listed[] = {
            {0, TOGGLE_ALARM_1_OPEN_EVENT, "TOGGLE_ALARM_1_OPEN_EVENT", TOGGLE_ALARM_1_CLOSE_EVENT,
             "TOGGLE_ALARM_1_CLOSE_EVENT", true},
            {1, TOGGLE_ALARM_2_OPEN_EVENT, "TOGGLE_ALARM_2_OPEN_EVENT", TOGGLE_ALARM_2_CLOSE_EVENT,
             "TOGGLE_ALARM_2_CLOSE_EVENT", true},
            {2, TOGGLE_ALARM_3_OPEN_EVENT, "TOGGLE_ALARM_3_OPEN_EVENT", TOGGLE_ALARM_3_CLOSE_EVENT,
             "TOGGLE_ALARM_3_CLOSE_EVENT", true},
            {3, TOGGLE_ALARM_4_OPEN_EVENT, "TOGGLE_ALARM_4_OPEN_EVENT", TOGGLE_ALARM_4_CLOSE_EVENT,
             "TOGGLE_ALARM_4_CLOSE_EVENT", true},
            {4, PULSE_ALARM_1_EVENT, "PULSE_ALARM_1_EVENT", NO_EVENT, "NO_EVENT", false},
            {5, PULSE_ALARM_2_EVENT, "PULSE_ALARM_2_EVENT", NO_EVENT, "NO_EVENT", false},
            {6, BACK_TAMPER_OPEN_EVENT, "BACK_TAMPER_OPEN_EVENT", BACK_TAMPER_CLOSE_EVENT, "BACK_TAMPER_CLOSE_EVENT",
             true},
            {7, FRONT_TAMPER_OPEN_EVENT, "FRONT_TAMPER_OPEN_EVENT", FRONT_TAMPER_CLOSE_EVENT,
             "FRONT_TAMPER_CLOSE_EVENT", true},
            {13, LOW_BAT_EVENT, "LOW_BAT_EVENT", LOW_BAT_RESTORE_EVENT, "LOW_BAT_RESTORE_EVENT", true},
            {14, SUPERVISORY_EVENT, "SUPERVISORY_EVENT", NO_EVENT, "NO_EVENT", false},
            {24, FOG_CRITICAL_BATTERY_EVENT, "FG_CRITICAL_BATTERY_EVENT", NO_EVENT, "NO_EVENT", true},
            {25, FOG_MODE_WAS_CHANGED_EVENT, "FG_MODE_WAS_CHANGED_EVENT", NO_EVENT, "NO_EVENT", false},
            {26, FOG_MODE_WAS_CHANGED_EVENT, "FG_MODE_WAS_CHANGED_EVENT", NO_EVENT, "NO_EVENT", false},
            {27, FOG_MODE_WAS_CHANGED_EVENT, "FG_MODE_WAS_CHANGED_EVENT", NO_EVENT, "NO_EVENT", false},
            {28, FOG_EXTERNAL_BUTTON_CUT_EVENT, "FG_EXT_BTN_CUT_EVENT", FOG_EXTERNAL_BUTTON_CUT_RESTORE_EVENT,
             "FG_EXT_BTN_CUT_RESTORE_EVENT", false},
            {32, PANIC_EVENT, "PANIC_EVENT", NO_EVENT, "NO_EVENT", false},
            {33, DEAD_BAT_EVENT, "DEAD_BAT_EVENT", DEAD_BAT_RESTORE_EVENT, "DEAD_BAT_RESTORE_EVENT", true},
            {34, FOG_DEPLOYMENT_SUCCEEDED_EVENT, "FG_DEPLOY_SUCCEEDED_EVENT", NO_EVENT, "NO_EVENT", false},
            {35, FOG_EXTERNAL_BUTTON_PRESSED_EVENT, "FG_EXT_BTN_PRESSED_EVENT", NO_EVENT, "NO_EVENT", false},
            {36, FOG_BATTERY_TAMPER_OPEN_EVENT, "FG_BAT_TAMPER_OPEN_EVENT", FOG_BATTERY_TAMPER_CLOSE_EVENT,
             "FG_BAT_TAMPER_CLOSE_EVENT", false},
            {37, FOG_ORIENTATION_ERROR_EVENT, "FG_ORIENTATION_ERROR_EVENT", FOG_ORIENTATION_RESTORE_EVENT,
             "FG_ORIENTATION_RESTORE_EVENT", false},
            {38, INFO_BTN_PRESS_EVENT, "INFO_BTN_PRESS_EVENT", NO_EVENT, "NO_EVENT", false},
            {39, INFO_BTN_RELEASE_EVENT, "INFO_BTN_RELEASE_EVENT", NO_EVENT, "NO_EVENT", false},
            {40, INFO_BTN_MULTI_PRESS_EVENT, "INFO_BTN_MULTI_PRESS_EVENT", NO_EVENT, "NO_EVENT", false},
            {41, INFO_SHOCK_EVENT, "INFO_SHOCK_EVENT", NO_EVENT, "NO_EVENT", false},
        };
        for (const Row &r : listed) {
            // The bit indexes the array unchecked, so a listed bit must stay below kStatusBits.
            rows[r.bit] = makeStatus(r);
        }
        // Must run after the listed rows are in place. It goes up the bits and overwrites: 8214 is
        // stored for bit 25, then 26, then 27, which stays. NO_EVENT is stored too, under id 0,
        // but findStatusEvent rejects that id before it searches.
        for (const Status &s : rows) {
            byId[s.set.id] = s.set;
            byId[s.clear.id] = s.clear;
        }
    }
};

// Built before main, as every later read expects it complete.
const Table g_table;

} // namespace

const std::array<Status, kStatusBits> &RF_statuses()
{
    return g_table.rows;
}

const Event *findStatusEvent(uint16_t id)
{
    // Passing this range does not mean the id is in the table: 8223 gets through and is answered
    // with null by the search below.
    if (id < kFirstDeviceEvent || id > kLastDeviceEvent) {
        return nullptr;
    }
    auto it = g_table.byId.find(id);
    return it == g_table.byId.end() ? nullptr : &it->second;
}

const char *getDeviceEventName(uint32_t event)
{
    // Indexed by the distance from 8193, so the order and the gap matter. 8223 is index 30, the
    // UNKNOWN_EVENT filler; without it 8224 would be given the name of 8225. These names begin
    // with FOG_ where the status table's begin with FG_, so the two texts for one id can differ.
    static const char *const names[] = {
        "TOGGLE_ALARM_1_OPEN_EVENT",
        "TOGGLE_ALARM_1_CLOSE_EVENT",
        "TOGGLE_ALARM_2_OPEN_EVENT",
        "TOGGLE_ALARM_2_CLOSE_EVENT",
        "TOGGLE_ALARM_3_OPEN_EVENT",
        "TOGGLE_ALARM_3_CLOSE_EVENT",
        "TOGGLE_ALARM_4_OPEN_EVENT",
        "TOGGLE_ALARM_4_CLOSE_EVENT",
        "PULSE_ALARM_1_EVENT",
        "PULSE_ALARM_2_EVENT",
        "BACK_TAMPER_OPEN_EVENT",
        "BACK_TAMPER_CLOSE_EVENT",
        "FRONT_TAMPER_OPEN_EVENT",
        "FRONT_TAMPER_CLOSE_EVENT",
        "LOW_BAT_EVENT",
        "SUPERVISORY_EVENT",
        "PANIC_EVENT",
        "DEAD_BAT_EVENT",
        "LOW_BAT_RESTORE_EVENT",
        "DEAD_BAT_RESTORE_EVENT",
        "FOG_CRITICAL_BATTERY_EVENT",
        "FOG_MODE_WAS_CHANGED_EVENT",
        "FOG_DEPLOYMENT_SUCCEEDED_EVENT",
        "FOG_EXTERNAL_BUTTON_PRESSED_EVENT",
        "FOG_EXTERNAL_BUTTON_CUT_EVENT",
        "FOG_EXTERNAL_BUTTON_CUT_RESTORE_EVENT",
        "FOG_BATTERY_TAMPER_OPEN_EVENT",
        "FOG_BATTERY_TAMPER_CLOSE_EVENT",
        "FOG_ORIENTATION_ERROR_EVENT",
        "FOG_ORIENTATION_RESTORE_EVENT",
        "UNKNOWN_EVENT",
        "INFO_BTN_PRESS_EVENT",
        "INFO_BTN_RELEASE_EVENT",
        "INFO_BTN_MULTI_PRESS_EVENT",
        "INFO_SHOCK_EVENT",
    };
    if (event == NO_EVENT) {
        return "NO_EVENT";
    }
    // The parameter is 32 bits wide, so 73729 (65536 + 8193) is turned away here instead of
    // wrapping to a valid id.
    if (event < kFirstDeviceEvent || event > kLastDeviceEvent) {
        return "UNKNOWN_EVENT";
    }
    return names[event - kFirstDeviceEvent];
}
