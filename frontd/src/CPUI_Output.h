// The front panel's output as the LED and beep driver sees it: whether the
// panel is in night mode and whether the Zep output sleeps. The output
// facade and the Zep output own these flags; the driver's gate reads them.
#ifndef CPUI_OUTPUT_H
#define CPUI_OUTPUT_H

#include <atomic>

class CPUI_Output {
  public:
    /* Night mode: every LED stays dark (their status is kept). */
    static std::atomic<bool> m_nightMode;
};

class CPUI_Output_Zep : public CPUI_Output {
  public:
    /* Power-save state: 0 normal, 1 asleep (LEDs dark), 2 woken. */
    static std::atomic<int> m_psmState;
};

#endif
