/*
 * The status model of the peripherals: 42 status bits per device, the table
 * that maps each bit to the event of its set and of its cleared state, and
 * the device events with their names.
 */
#ifndef PERIPHD_RF_STATUS_H
#define PERIPHD_RF_STATUS_H

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

/* Device events. 0 is no event; 8223 is not used. */
enum dev_mgmt_ovar_events_enum : uint16_t {
    NO_EVENT = 0,
    TOGGLE_ALARM_1_OPEN_EVENT = 8193,
    TOGGLE_ALARM_1_CLOSE_EVENT = 8194,
    TOGGLE_ALARM_2_OPEN_EVENT = 8195,
    TOGGLE_ALARM_2_CLOSE_EVENT = 8196,
    TOGGLE_ALARM_3_OPEN_EVENT = 8197,
    TOGGLE_ALARM_3_CLOSE_EVENT = 8198,
    TOGGLE_ALARM_4_OPEN_EVENT = 8199,
    TOGGLE_ALARM_4_CLOSE_EVENT = 8200,
    PULSE_ALARM_1_EVENT = 8201,
    PULSE_ALARM_2_EVENT = 8202,
    BACK_TAMPER_OPEN_EVENT = 8203,
    BACK_TAMPER_CLOSE_EVENT = 8204,
    FRONT_TAMPER_OPEN_EVENT = 8205,
    FRONT_TAMPER_CLOSE_EVENT = 8206,
    LOW_BAT_EVENT = 8207,
    SUPERVISORY_EVENT = 8208,
    PANIC_EVENT = 8209,
    DEAD_BAT_EVENT = 8210,
    LOW_BAT_RESTORE_EVENT = 8211,
    DEAD_BAT_RESTORE_EVENT = 8212,
    FOG_CRITICAL_BATTERY_EVENT = 8213,
    FOG_MODE_WAS_CHANGED_EVENT = 8214,
    FOG_DEPLOYMENT_SUCCEEDED_EVENT = 8215,
    FOG_EXTERNAL_BUTTON_PRESSED_EVENT = 8216,
    FOG_EXTERNAL_BUTTON_CUT_EVENT = 8217,
    FOG_EXTERNAL_BUTTON_CUT_RESTORE_EVENT = 8218,
    FOG_BATTERY_TAMPER_OPEN_EVENT = 8219,
    FOG_BATTERY_TAMPER_CLOSE_EVENT = 8220,
    FOG_ORIENTATION_ERROR_EVENT = 8221,
    FOG_ORIENTATION_RESTORE_EVENT = 8222,
    INFO_BTN_PRESS_EVENT = 8224,
    INFO_BTN_RELEASE_EVENT = 8225,
    INFO_BTN_MULTI_PRESS_EVENT = 8226,
    INFO_SHOCK_EVENT = 8227,
};

constexpr uint16_t kFirstDeviceEvent = 8193;
constexpr uint16_t kLastDeviceEvent = 8227;
constexpr size_t kStatusBits = 42;
using StatusBits = std::bitset<kStatusBits>;

/* "NO_EVENT" for 0; "UNKNOWN_EVENT" outside 8193..8227 and for 8223. */
const char *getDeviceEventName(uint32_t event);

/* One side of a status bit. `level`: a set bit that stays set is reported
 * only when it changes (1), or with every message (0). */
struct Event {
    const char *name = "NO_EVENT";
    bool level = true;
    dev_mgmt_ovar_events_enum id = NO_EVENT;
    uint8_t bit = 0;
    bool set = false;
};

/* One table row: the event of the cleared bit, then that of the set bit. */
struct Status {
    Event clear;
    Event set;
};

/* The 42 rows, index = bit number. */
const std::array<Status, kStatusBits> &RF_statuses();

/* The event an id stands for (its bit, and whether it sets or clears it);
 * null for ids the table does not hold. Where several rows name one id the
 * last row wins (8214 is bit 27). */
const Event *findStatusEvent(uint16_t id);

#endif
