// The messenger's modules on a fuzz board: the shared record with an account
// and a SIM number, no broker (publishes fail and are logged) and no queues
// (what would be queued is refused and logged).
#ifndef PANEL_FUZZ_MESSENGER_FUZZ_H
#define PANEL_FUZZ_MESSENGER_FUZZ_H

#include "board_seams.h"
#include "fuzz_board.h"
#include "messenger.h"

#include <cstring>

namespace messengerfuzz {

// A command that reboots the panel ("E4") ends at the power seam: the
// target catches it. Board time is a manual clock, so the reboot's delay
// passes at once.
struct RebootReached {};
class EndingPower : public board::Power {
  public:
    int reboot(const char *) override { throw RebootReached{}; }
};
// Time that moves only by the sleeps asked of it.
class SleeplessClock : public board::Clock {
  public:
    struct timespec monotonic() override { return at(0); }
    struct timespec realtime() override { return at(1'781'000'000); }
    void sleepMs(uint32_t ms) override { ms_ += ms; }

  private:
    struct timespec at(long base) const
    {
        struct timespec t {};
        t.tv_sec = base + static_cast<long>(ms_ / 1000);
        t.tv_nsec = static_cast<long>(ms_ % 1000) * 1000000;
        return t;
    }
    uint64_t ms_ = 1000;
};

inline void setUp()
{
    static SleeplessClock clock;
    static board::ScopedClock useClock(clock);
    static EndingPower power;
    static board::ScopedPower usePower(power);
    static const bool done = [] {
        shared_memory_s *area = fuzzboard::boardArea();
        std::memcpy(area->accountNumber.accountNumber, "00001234", 8);
        std::memcpy(area->cellular.cellular_simPhoneNumber, "600123456", 9);
        area->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_CCS;
        std::strcpy(MOD_NAME, "MESSENG");
        return true;
    }();
    (void)done;
}

} // namespace messengerfuzz

#endif
