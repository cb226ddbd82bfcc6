/*
 * Dates, time and time zone of libbasics.
 *
 * Date parsers for the short fixed-format texts of the configuration, the
 * event protocol and the service tools; the clock-trust checks; the uptime
 * reader; and the function that applies the system time zone and tells every
 * program about it.
 *
 * The parsers return seconds since the epoch as a signed 64-bit value (-1 on
 * failure), so that dates after January 2038 (a year 99 means 2099) are
 * representable. A caller that stores the result in a 32-bit field (the
 * configuration tables, the shared record) must check the range first.
 *
 * The time zone is the symbolic link "/data/timezone/localtime" (a system
 * path, resolved under the board root) to a zone file under
 * "/data/timezone/zoneinfo/". Local time is what the C library says it is;
 * on a simulated board (a board root is set) the C library is pointed at the
 * board's link instead of this machine's zone (vtlutils_followBoardTimeZone).
 */
#ifndef VTLUTILS_TIME_H
#define VTLUTILS_TIME_H

#include "common_vtl.h"

#include <stdint.h>
#include <time.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Command on "Process/ALL" (topic id 0): the time zone was changed; no data. */
#define SYS_BROADCAST_TIMEZONE_CHANGED 6u

/* The zone files and the active zone (system paths). */
#define VTLUTILS_TIMEZONE_DIR "/data/timezone/zoneinfo/"
#define VTLUTILS_TIMEZONE_LINK "/data/timezone/localtime"

/* ---- Date parsers --------------------------------------------------------- */

/* "MM-DD-YYYY hh:mm:ss" (numbers of any width, "%d-%d-%d %d:%d:%d"), nothing
 * after the seconds but blanks; local time, daylight saving decided by the
 * zone. A year up to 99 means 2000 plus the year. -1 for NULL or any other
 * text. */
int64_t date_string_to_time(const char *text);

/* "DD/MM/YYYY hh:mm" (two-digit fields, four-digit year), or "DD/MM/YYYY"
 * alone (midnight); UTC. A year up to 99 means 1900 plus the year above 69,
 * else 2000 plus the year. Hour 0-23, minute 0-59, day 1-31 and month 1-12
 * are checked. Every failure is logged; -1. */
int64_t date_string_to_time_limited(const char *text);

/* "DDMMYYYY" and nothing after; UTC midnight; the two-digit-year rule of
 * date_string_to_time_limited. -1 for NULL or any other text. */
int64_t date_string_to_time_tools(const char *text);

/* "%a %b %d %H:%M:%S %Y" ("Mon Jan  1 12:30:00 2024"); local time. -1 for
 * NULL or a text that does not match. */
int64_t bypass_string_to_time(const char *text);

/* "YYMMDDhhmm" (five two-digit numbers: year, month, day, hour, minute;
 * seconds 0); local time. A year below 70 means 2000 plus the year, else 1900
 * plus the year. Fewer than five numbers are logged; -1. */
int64_t localTimeStrToTimeT(const char *text);

/* ---- Clock and uptime ------------------------------------------------------ */

/* The broken-down UTC time as seconds since the epoch, fields out of their
 * range carried as the C library does (second 60, day 0, month 12, ...).
 * The struct and the process environment are left untouched, so any thread
 * may call it at any time. -1 for NULL. */
int64_t vtlutils_timegm_to_epoch(const struct tm *brokenDownTime);

/* True when t is later than 400000000 (September 1982) and the clock is
 * trusted: the shared panel state cannot be mapped, or automatic clock
 * synchronisation from the cellular network is enabled, or the clock was set
 * from a station frame (poseso time applied). */
bool vtlutils_isSystemTimeOk(int64_t t);

/* True (and logged) when the local calendar year of the board clock's "now"
 * is 2021 or later. */
bool _RTC_is_synched(void);
/* The same test for a given time t, not logged: t reads as a time of a set
 * clock (a stamp taken before the clock was set does not). */
bool vtlutils_isSynchedTime(time_t t);

/* Reads "/proc/uptime" (seconds up, seconds idle). idle may be NULL. 1 on
 * success; 0 (outputs untouched) when the file cannot be opened or read or
 * uptime is NULL. */
int utils_get_cp_uptime(double *uptime, double *idle);

/* ---- Time zone ------------------------------------------------------------- */

/* Makes zoneName (a name under the zone folder, such as "Europe/Madrid"; ""
 * means "UTC") the system time zone: relinks "/data/timezone/localtime" to its
 * zone file, makes this process follow it, and, when notify is true and the
 * edition is not Hax, broadcasts SYS_BROADCAST_TIMEZONE_CHANGED on
 * "Process/ALL" with an empty sender (a failed broadcast is logged only).
 * Returns 0; 4 for a NULL name, a name that would leave the zone folder (a
 * leading '/', an empty or ".." component), a name too long for the path, or
 * a link that could not be made; 70 when the zone file does not exist (the
 * previous link is then kept). */
vtl_error_e applyTimeZone(const char *zoneName, bool notify);

/* Makes the C library of this process follow the board's zone: on a
 * simulated board (a board root is set) TZ, when unset, is set to
 * ":<root>/data/timezone/localtime"; then the zone is read again (tzset), so
 * that a zone relinked by another program takes effect here. Programs call it
 * when they receive SYS_BROADCAST_TIMEZONE_CHANGED; applyTimeZone calls it
 * after relinking. The parsers and _RTC_is_synched set TZ the same way when it
 * is unset, without reading the zone again. On the board itself (no root) the
 * C library already follows the link, and this only rereads it. It changes
 * the environment: call it where no other thread converts local time, as a
 * broadcast handler or start-up does. */
void vtlutils_followBoardTimeZone(void);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_TIME_H */
