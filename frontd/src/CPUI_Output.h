// The front panel's output as the LED and beep driver sees it: whether the
// panel is in night mode and whether the Zep output sleeps. The output
// facade and the Zep output own these flags; the driver's gate reads them.
#ifndef CPUI_OUTPUT_H
#define CPUI_OUTPUT_H

#include <atomic>
#include <cstdint>

class CPUI_Output {
  public:
    /* Night mode: every LED stays dark (their status is kept). */
    static std::atomic<bool> m_nightMode;
};

class CPUI_Output_Zep : public CPUI_Output {
  public:
    /* Power-save state: 0 normal, 1 asleep (LEDs dark), 2 woken. */
    static std::atomic<int> m_psmState;
    /* An audio test runs. */
    static std::atomic<bool> m_audioTestRunning;

    /* The bench's audio test: tone 1 to 4 plays a test tone and records two
     * seconds of the microphone (with a WAV copy), tone 0 plays the last
     * recording; progress goes to the microcontroller as text lines. Runs
     * on a thread of its own, one test at a time. */
    static void audioTest(uint8_t tone);
};

#endif
