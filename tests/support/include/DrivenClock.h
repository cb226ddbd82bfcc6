/*
 * A driven clock installed for the life of the object: the board's "now"
 * (board_clockMonotonic, board_clockRealtime, board_monotonicMs, board_time)
 * moves only when the test advances it, board_sleepMs advances it instead of
 * waiting, and setting the real-time clock moves its real-time reading.
 */
#ifndef PANEL_TEST_DRIVEN_CLOCK_H
#define PANEL_TEST_DRIVEN_CLOCK_H

#include "board_testing.h"

#include <cstdint>

namespace paneltest {

class DrivenClock {
  public:
    explicit DrivenClock(uint64_t monotonicMs = board::ManualClock::kDefaultMonotonicMs,
                         int64_t realtimeSec = board::ManualClock::kDefaultRealtimeSec)
        : clock_(monotonicMs, realtimeSec), installClock_(clock_), installSystemClock_(clock_)
    {
    }

    void advance(uint64_t ms) { clock_.advance(ms); }
    /* Advances in steps of stepMs, calling tick() after each (a timer loop
     * that must see every step). */
    template <class Tick> void advanceInSteps(uint64_t totalMs, uint64_t stepMs, Tick tick)
    {
        if (stepMs == 0) {
            stepMs = totalMs;
        }
        for (uint64_t done = 0; done < totalMs;) {
            uint64_t step = totalMs - done < stepMs ? totalMs - done : stepMs;
            clock_.advance(step);
            done += step;
            tick();
        }
    }
    uint64_t monotonicMs() const { return clock_.monotonicMs(); }
    board::ManualClock &clock() { return clock_; }

  private:
    board::ManualClock clock_;
    board::ScopedClock installClock_;
    board::ScopedSystemClock installSystemClock_;
};

} // namespace paneltest

#endif
