// Board time for the clock seam (board_seams.cpp).
#ifndef BOARD_TIME_INTERNAL_H
#define BOARD_TIME_INTERNAL_H

#include <cstdint>
#include <ctime>

namespace boardtime {

// The clocks on board time; false (nothing written) when this process runs
// on the kernel's clocks.
bool monotonic(struct timespec &out);
bool realtime(struct timespec &out);
// A pause of ms board milliseconds; false when not on board time.
bool sleepMs(uint32_t ms);

} // namespace boardtime

#endif
