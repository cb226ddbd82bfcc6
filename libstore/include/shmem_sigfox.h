/*
 * Sigfox settings and counters (dialerConfig and the shared sigfox block):
 * on/off, credentials, a keep-alive every few days inside a daily window, a
 * cyclic message counter (0 to 127) and a daily counter with its limit. The
 * keep-alive and daily-reset times are Unix seconds of the database's clock.
 *
 * Results: 0; 2 a missing area or argument; 3 time values that do not fit
 * together; 4 a window that cannot be computed; 17 the daily counter full; or
 * the database's error. Setters write the row first and change the shared
 * area only once it is stored. The key never reaches the log.
 */
#ifndef SHMEM_SIGFOX_H
#define SHMEM_SIGFOX_H

#include "db_DialerConfig.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t vtldb_updateSigFoxFunctionality(uint8_t enable, uint8_t enableBootReason);
uint32_t vtldb_updateSigFoxMode(uint8_t enable);
/* The window runs from start to end (over midnight when end is earlier). */
uint32_t vtldb_updateSigFoxKeepAlivePeriod(uint8_t periodDays, uint8_t startHour, uint8_t startMinute, uint8_t endHour,
                                           uint8_t endMinute);
uint32_t vtldb_updateSigFoxKeyId(const sigfoxIdKey_s *credentials, uint8_t enable);

uint32_t vtldb_getSigFoxEnable(uint8_t *out);
uint32_t vtldb_getSigFoxEnableBootReason(uint8_t *out);
uint32_t vtldb_getSigFoxKeepAlive(uint8_t *periodDays, uint8_t *startHour, uint8_t *startMinute,
                                  uint16_t *durationMinutes);
/* Seconds to the next keep-alive, the window and the period in seconds, and
 * whether the present window is the one to send in. */
uint32_t vtldb_getSigFoxKeepAliveTimer(uint32_t *secondsToNext, uint32_t *windowSeconds, uint32_t *periodSeconds,
                                       uint8_t *inWindow);
uint32_t vtldb_notifySigFoxKeepAliveSent(void);

uint32_t vtldb_getSigFoxCyclicCounter(uint8_t *out);
uint32_t vtldb_incrementSigFoxCyclicCounter(void);
uint32_t vtldb_getSigFoxDailyCounter(uint8_t *out);
uint32_t vtldb_setSigFoxDailyCounter(uint8_t value);
uint32_t vtldb_setSigFoxDailyCounterLimit(uint8_t value);
uint32_t vtldb_incrementSigFoxDailyCounter(void);
uint32_t vtldb_clearSigFoxDailyCounter(void);
uint32_t vtldb_getTimeAfterSigFoxDailyCounterCleared(uint32_t *seconds);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_SIGFOX_H */
