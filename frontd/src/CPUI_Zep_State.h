// Indication states: what every state of the catalogue shares. A state holds
// its LED actions and sounds, the states it cancels and those it conflicts
// with, the groups it sets while active and the LED statuses it replaced;
// running it cancels or is blocked by other states, and a timed state ends
// by itself and puts its LEDs back.
#ifndef CPUI_ZEP_STATE_H
#define CPUI_ZEP_STATE_H

#include "CPUI_Zep_BeepsLeds.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace CPUI_Zep_BeepsLeds {

#pragma pack(push, 1)
/* The panel situation that comes with every request. Zone n (1 to 11) is
 * open at bit n-1 of zoneBits, its tamper open at bit n+15, in a partition
 * in exit time at bit n-1 of exitZoneBits; zone n shows on LED n-1. */
struct CPUI_SystemStateData_s {
    uint32_t zoneBits;
    uint16_t exitZoneBits;
    uint8_t alarmZone; /* the zone in alarm, 0 none */
    uint8_t alarmFlag; /* 1: a zone belongs to a partition in alarm */
    uint8_t beepLevel; /* sound_beepLevel */
};
#pragma pack(pop)
static_assert(sizeof(CPUI_SystemStateData_s) == 9, "the system data is 9 bytes");

constexpr int kTamperBitOffset = 16;

class State {
  public:
    State(int id, std::string name, int durationSec, bool transient);
    virtual ~State();
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    /* Each state fills m_leds and m_beeps, then calls this base part: timer,
     * active flag, groups, LEDs, sounds. */
    virtual void ledActions();

    /* Runs the state for one request. */
    void execute(const CPUI_SystemStateData_s &data);
    /* Non-zero when an active state this one conflicts with blocks it. */
    int overwrite();
    void cancelStates();
    void cancel(bool restore);
    void setLed(E_ZEP_LED_t led, eStatus status);
    void restorePrevious();
    /* The end of a timed state, and its timer stopped. */
    void OnTimeOut(void *timerId);
    void OnStop();

    static void updateGroup(const std::string &name, uint16_t value);
    bool isBeepState() const { return !m_beeps.empty(); }
    bool overwriteListContains(int id) const;

    // Helpers of the states' LED actions (zone LEDs 1 to 10; the colour is not used).
    bool CPUI_GetOpenZonesOrTamperLeds(eLedColor colour, eStatus status);
    bool CPUI_GetAlarmLeds(eLedColor colour, eStatus status);
    bool CPUI_GetPartitionPerimeterAnnexZoneLeds(eLedColor colour, eStatus status);
    static bool CPUI_GetLowBatteryIndication();
    static bool CPUI_CheckEchoNumberState();
    bool CPUI_GetFullDuplexCallLed(eLedColor, eStatus) { return false; }
    static bool CPUI_CallGuardBlink() { return false; }
    static bool CPUI_CheckFullDuplexCall() { return false; }

    int id() const { return m_id; }
    const std::string &name() const { return m_name; }
    int durationSec() const { return m_durationSec; }
    bool isTransient() const { return m_transient; }
    bool isActive() const { return m_active; }
    const CPUI_SystemStateData_s &systemData() const { return m_systemData; }
    const std::list<int> &cancelList() const { return m_cancelList; }
    const std::list<int> &overwriteList() const { return m_overwriteList; }
    const std::map<std::string, uint16_t> &groups() const { return m_groups; }

    /* The last alarm zone seen (0 none). */
    static uint8_t m_lastAlarmZone;
    /* Set by whoever stops or replaces this state's timer while holding the
     * output lock: an expiry waiting for that lock then gives way. */
    std::atomic<bool> m_timerRetired{false};

  protected:
    void recordAlarmZone();

    // The vocabulary of the states' actions. The base map is written first
    // (a LED named twice keeps its first entry); later writes replace.
    void beginActions()
    {
        m_leds.clear();
        m_beeps.clear();
    }
    void base(int led, eStatus status) { m_leds.emplace(static_cast<E_ZEP_LED_t>(led), status); }
    void base(int first, int last, eStatus status)
    {
        for (int led = first; led <= last; ++led) {
            base(led, status);
        }
    }
    void put(int led, eStatus status) { m_leds[static_cast<E_ZEP_LED_t>(led)] = status; }
    void put(int first, int last, eStatus status)
    {
        for (int led = first; led <= last; ++led) {
            put(led, status);
        }
    }
    /* Two LEDs of a pair: a := first, b := second. */
    void pair(int a, int b, eStatus first, eStatus second, bool write = false)
    {
        if (write) {
            put(a, first);
            put(b, second);
        } else {
            base(a, first);
            base(b, second);
        }
    }
    /* The status pair 24/25: 1/0 red, 1/1 orange, 0/1 green. */
    void status(eStatus red, eStatus green) { pair(24, 25, red, green, true); }
    /* State id is active now. */
    static bool on(int id);
    /* The keypad layout: any plastic version but 4 (Xel new) is the Yod layout. */
    static bool yod();
    static int annexArmLed() { return yod() ? 15 : 17; }
    static int perimeterArmLed() { return yod() ? 17 : 19; }
    static int dayArmLed() { return yod() ? 18 : 16; }
    static int nightArmLed() { return yod() ? 19 : 18; }
    static int sdOutgoingLed() { return yod() ? 13 : 11; }
    /* Digit d's LED: d - 1 for 1 to 9, 9 for 0. */
    static int digitLed(int digit) { return digit == 0 ? 9 : digit - 1; }
    /* A trouble to show red: a tamper, or a low battery with the panel's flag set. */
    static bool trouble() { return on(60) || on(62) || (on(64) && CPUI_GetLowBatteryIndication()); }

    std::list<int> m_cancelList;
    std::list<int> m_overwriteList;
    std::map<E_ZEP_LED_t, eStatus> m_leds;
    std::map<std::string, uint16_t> m_groups;
    std::list<eBeeps> m_beeps;
    CPUI_SystemStateData_s m_systemData{};
    std::map<E_ZEP_LED_t, eStatus> m_previousLeds;
    int m_id;
    std::string m_name;
    int m_durationSec;
    bool m_transient;
    bool m_active = false;
};

} // namespace CPUI_Zep_BeepsLeds

#endif
