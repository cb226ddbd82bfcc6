// The one object of frontd that touches the panel's LEDs and loudspeaker:
// the logical status of every LED, blinking from one 250 ms phase timer, and
// the sounds, queued by any thread and played one after the other by one
// audio thread.
#ifndef CPUI_ZEP_BEEPSLEDS_H
#define CPUI_ZEP_BEEPSLEDS_H

#include "utils_ctimer_vtl.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace CPUI_Zep_BeepsLeds {

/* The LEDs of the Zep front panel: 0 to 9 the zone LEDs of zones 1 to 10
 * (yellow), 10 to 19 the second row (red), then three two-colour LEDs. */
enum E_ZEP_LED_t : uint8_t {
    E_ZEP_LED_ZONE_1 = 0,
    E_ZEP_LED_ROW2_1 = 10,
    E_ZEP_LED_PAIR1_GREEN = 20,
    E_ZEP_LED_PAIR1_RED = 21,
    E_ZEP_LED_CELLULAR_GREEN = 22,
    E_ZEP_LED_CELLULAR_RED = 23,
    E_ZEP_LED_PAIR3_RED = 24,
    E_ZEP_LED_PAIR3_GREEN = 25,
    E_ZEP_LED_COUNT = 26,
};

enum eLedColor : uint8_t { E_LED_NO_COLOR = 0, E_LED_RED = 1, E_LED_GREEN = 2, E_LED_YELLOW = 3 };

/* Off, on, blink (250 ms on, 250 ms off), long blink (750 ms on, 250 ms off). */
enum eStatus : uint8_t { E_LED_OFF = 0, E_LED_ON = 1, E_LED_BLINK = 2, E_LED_LONG_BLINK = 3 };

enum eBeeps : uint8_t {
    E_CPUI_SWITCH_BEEP = 0,
    E_CPUI_LONG_BEEP = 1,
    E_CPUI_GOOD_BEEP = 2,
    E_CPUI_BAD_BEEP = 3,
    E_CPUI_DING_DONG_BEEP = 4,
    E_CPUI_FIRST_INSTALL_BEEP = 5,
    E_CPUI_PLUG_IN_BEEP = 6,
    E_CPUI_PLUG_OUT_BEEP = 7,
    E_CPUI_RING = 8,
    E_CPUI_TONE_1000HZ_2S = 9,
    E_CPUI_TONE_1200HZ_2S = 10,
    E_CPUI_TONE_1400HZ_2S = 11,
    E_CPUI_TONE_1600HZ_2S = 12,
    E_CPUI_INTERNAL_SIREN_SECURITY = 13,
    E_CPUI_INTERNAL_SIREN_SAFETY = 14,
    E_CPUI_RECORD_2S = 15,
};

/* Where the sounds' PCM files are. */
constexpr const char *kBeepsFolder = "/data/vtl/files/beeps/";
/* The voice module's operating mode between calls. */
constexpr uint32_t kVoiceIdle = 16;

struct LedState {
    bool lit;
    eLedColor color;
    eStatus status;
};

class BeepsLeds {
  public:
    static BeepsLeds &getInstance();

    void set(E_ZEP_LED_t led, eStatus status);
    LedState get(E_ZEP_LED_t led);
    bool isLedON(E_ZEP_LED_t led);
    void updateLeds();
    /* The gate in front of the board: the cellular-LED setting, night mode
     * and sleep keep an LED dark without changing its status. An LED is
     * written only when it changes. */
    void setZEPLed(E_ZEP_LED_t led, bool on);
    /* The next write of every LED goes to the board, changed or not (after
     * someone else may have set them: the bench's tests). */
    void forgetWrittenLeds();
    /* The blink tick. */
    void OnTimeOut(void *timerId);

    /* Any thread: appends a sound for the audio thread. */
    void queueBeep(eBeeps sound, int16_t volume);
    /* The sounds waiting. */
    size_t queueLength();
    /* Plays one sound synchronously (the audio thread). */
    void playBeep(eBeeps sound);
    /* Starts the audio thread ("zepAudio") at the first call; later calls
     * find it running. It plays the queue for the life of the process, as
     * the object it serves. */
    void startAudio();

    static const char *soundName(uint32_t sound);
    static eLedColor colorOf(E_ZEP_LED_t led);
    /* The blink timer (null until an LED first blinks) and the phase 0 to 7. */
    CTimer<BeepsLeds> *blinkTimer();
    uint8_t phase();

  private:
    BeepsLeds();
    /* The audio thread's body; never returns. */
    [[noreturn]] void audioThread();

    std::mutex m_mutex; // the sound queue
    std::deque<std::pair<eBeeps, int16_t>> m_queue;
    std::condition_variable m_cv;
    std::map<eBeeps, std::pair<std::string, std::string>> m_sounds;
    std::once_flag m_audioStarted;
    // The LED map, the phase and the blink timer: the broker thread, the
    // indication states' timers and the blink tick all reach them.
    std::recursive_mutex m_ledMutex;
    std::unique_ptr<CTimer<BeepsLeds>> m_blinkTimer;
    std::map<E_ZEP_LED_t, eStatus> m_leds;
    // What the board was last told for each LED: -1 nothing yet, 0 dark, 1 lit.
    std::array<int8_t, E_ZEP_LED_COUNT> m_written;
    uint8_t m_phase = 0;
};

} // namespace CPUI_Zep_BeepsLeds

#endif
