// The keep-alive window of Sigfox as a function of the present moment, so
// that it can be checked for any clock and zone.
#ifndef SHMEM_SIGFOX_INTERNAL_H
#define SHMEM_SIGFOX_INTERNAL_H

#include <cstdint>

namespace sigfox {

struct KeepAliveInput {
    int64_t now;             // Unix seconds
    int64_t startOfDayLocal; // local midnight of today, counted as if it were UTC seconds
    int64_t zoneOffset;      // seconds east of UTC
    int64_t lastSent;        // Unix seconds of the last keep-alive
    uint8_t periodDays;
    uint8_t startHour;
    uint8_t startMinute;
    uint16_t durationMinutes;
};

struct KeepAliveTimer {
    uint32_t secondsToNext = 0;
    uint32_t windowSeconds = 0;
    uint32_t periodSeconds = 0;
    uint8_t inWindow = 0;
};

// 0, or 3 for times that do not fit together (logged).
uint32_t keepAliveTimer(const KeepAliveInput &in, KeepAliveTimer &out);

} // namespace sigfox

#endif
