// Sigfox settings and counters (see shmem_sigfox.h).

#include "shmem_sigfox.h"

#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_setters.h"
#include "shmem_sigfox_internal.h"
#include "vtlutils_strings.h"
#include "vtlutils_time.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

using shmem_setters::OnFailure;

// Keeps the Sigfox settings and counters in the dialerConfig row, mirrors them in shm->sigfox, and
// works out when the next keep-alive is due. Setters update the row first and the shared block
// only on success, while the plain getters read the shared block alone. Time comes from the
// database's clock. For the timer, vtldb_getSigFoxKeepAliveTimer gathers clock, zone and settings
// and passes them to sigfox::keepAliveTimer, which works on its input only. The last sending it
// counts from is stamped by vtldb_notifySigFoxKeepAliveSent.
constexpr uint32_t kTimesInconsistent = VTL_WRONG_SIZE;
constexpr uint32_t kDailyCounterFull = VTL_DB_INTERNAL;
// The cyclic counter runs from 0 to 127 and then starts again at 0.
constexpr uint8_t kLastCyclicValue = 127;
// Added to the end of a window that runs past midnight, so that its length comes out positive.
constexpr uint16_t kMinutesPerDay = 1440;
constexpr int64_t kSecondsPerDay = 86400;
constexpr OnFailure kForQuery{"SQL error for query: %s", VTLLOG_LEVEL_ERROR};

// STRFTIME returns text; adding 0 makes SQLite return an integer.
constexpr char kNow[] = "SELECT (STRFTIME('%s','now') + 0)";

// Row first, then set(sigfox) on the shared block.
template <typename Set>
uint32_t storeThenSet(db_internal::Params &params, Set set, const OnFailure &onFailure = kForQuery)
{
    // Fetched before the UPDATE, so that without the area neither the row nor the shared block
    // changes.
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const uint32_t result = shmem_setters::storeValues(db_tables::dialerConfig, 0, params, onFailure);
    if (result == VTL_NO_ERROR) {
        set(shm->sigfox);
    }
    return result;
}

// A getter of the read-only mapping.
template <typename Get> uint32_t get(Get read)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    return read(shm->sigfox);
}

// One integer of the database's clock.
uint32_t databaseSeconds(const char *sql, int32_t *out)
{
    *out = -1;
    const uint32_t result = transact_getvalue(out, 0, sql, nullptr);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SQL error for query: %s", sql);
    }
    return result;
}

// Now and the local start of day by the database's clock, in one row (two
// rows of a UNION would come back sorted, and east of UTC just after midnight
// the start of day, counted as UTC seconds, is later than now).
uint32_t databaseNowAndStartOfDay(int64_t &now, int64_t &startOfDay)
{
    static const char kSql[] =
        "SELECT (STRFTIME('%s','now') + 0), (STRFTIME('%s','now', 'localtime', 'start of day') + 0)";
    vtlutils_followBoardTimeZone(); // the zone SQLite's 'localtime' reads
    db_reclist_t rows{};
    uint32_t result = transact_getreclist(&rows, kSql, nullptr);
    if (result == VTL_NO_ERROR) {
        // The statement has to give one row of two integers. Anything else is logged and answered
        // with kTimesInconsistent, and now and startOfDay keep the caller's values.
        if (rows.reclen != 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received insufficiend records %d", static_cast<int>(rows.reclen));
            result = kTimesInconsistent;
        } else if (rows.first->fldlen != 2) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: Received %d values instead of 2",
                       static_cast<int>(rows.first->fldlen));
            result = kTimesInconsistent;
        } else {
            const db_field_t *fields = rows.first->fields;
            for (int i = 0; i < 2 && result == VTL_NO_ERROR; ++i) {
                if (fields[i].type != DB_FIELD_INTEGER) {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: Received string value instead of integer (val_i=%d)", i);
                    result = kTimesInconsistent;
                }
            }
            if (result == VTL_NO_ERROR) {
                now = fields[0].value.integer;
                startOfDay = fields[1].value.integer;
            }
        }
    }
    // Reached after failures as well, which is why the checks above set result instead of
    // returning.
    vtldb_reclist_free(&rows);
    return result;
}

// Seconds east of UTC of the board's zone at t.
int64_t zoneOffset(time_t t)
{
    vtlutils_followBoardTimeZone();
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) {
        // A time that cannot be converted is treated as UTC.
        return 0;
    }
    // Positive east of Greenwich and with daylight saving at t included: two hours ahead of UTC
    // gives 7200.
    return local.tm_gmtoff;
}

} // namespace

// Finds the seconds until the next keep-alive window opens and whether now lies inside a window
// that is due. Times are seconds since 1970, the window is a local time of day, and out is zeroed
// first, so a refused input leaves zeros.
uint32_t sigfox::keepAliveTimer(const KeepAliveInput &in, KeepAliveTimer &out)
{
    out = KeepAliveTimer{};
    // The start of day arrives as local clock time counted as if it were UTC, so the offset is
    // taken off to get the real moment. Two hours east, 864000 becomes 856800.
    int64_t midnight = in.startOfDayLocal - in.zoneOffset;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Time now is %d, secondsLastMidnight = %d, difference = %ld [sec]",
               static_cast<int>(in.now), static_cast<int>(midnight), static_cast<long>(in.now - midnight));
    if (in.now < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Time now negative error: %d seconds", static_cast<int>(in.now));
        return kTimesInconsistent;
    }
    if (midnight < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Time last midnight negative error: %d seconds", static_cast<int>(midnight));
        return kTimesInconsistent;
    }
    // Steps back whole days until midnight is not after now; the window arithmetic below relies on
    // that order.
    while (midnight > in.now) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Warning: Adjust last midnight time %d according last midnight time %d",
                   static_cast<int>(midnight - kSecondsPerDay), static_cast<int>(midnight));
        midnight -= kSecondsPerDay;
    }
    if (midnight < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Time last midnight negative error (after adjust): %d seconds",
                   static_cast<int>(midnight));
        return kTimesInconsistent;
    }
    // A last sending later than now, for instance after the clock was set back, is refused.
    if (in.now - in.lastSent < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Resulting time negative error: %d seconds",
                   static_cast<int>(in.now - in.lastSent));
        return kTimesInconsistent;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "keepAlivePeriod = %d", static_cast<int>(in.periodDays));
    // A period of 0 gives success with the timer still all zeros, so callers should read
    // periodSeconds 0 as no schedule.
    if (in.periodDays == 0) {
        return VTL_NO_ERROR;
    }
    const int64_t period = in.periodDays;
    const int64_t window = static_cast<int64_t>(in.durationMinutes) * 60;
    const int64_t start = static_cast<int64_t>(in.startHour) * 3600 + static_cast<int64_t>(in.startMinute) * 60;
    int64_t next = midnight + start;
    // Moves to the first window start at or after now. With a 10:00 start, 09:00 gives today and
    // 12:00 gives tomorrow, while exactly 10:00 stays on today.
    while (next < in.now) {
        next += kSecondsPerDay;
    }
    // Whole days between the last sending and that window start; a part of a day is dropped.
    const int64_t days = (next - in.lastSent) / kSecondsPerDay;
    const int64_t sinceMidnight = in.now - midnight;
    if (days < period) {
        // Not due yet, so skip the days still missing. With period 3, a 10:00 start, last sent on
        // day 0 at 10:05 and now 12:00 the same day, next is day 1 at 10:00 and days is 0. Adding
        // two days gives day 3 at 10:00.
        next += (period - (days + 1)) * kSecondsPerDay;
    } else if (start < sinceMidnight && sinceMidnight < start + window) {
        // Due and inside today's window, both ends excluded: a 30 minute window from 10:00 counts
        // from 10:00:01 to 10:29:59. Next already points at tomorrow's start, so period - 1 more
        // days give the start one full period after today's. A keep-alive that is due outside the
        // window keeps the nearest start.
        out.inWindow = 1;
        next += (period - 1) * kSecondsPerDay;
    }
    out.periodSeconds = static_cast<uint32_t>(period * kSecondsPerDay);
    out.windowSeconds = static_cast<uint32_t>(window);
    // Next is never before now here, because the loop stops at or after now and only zero or more
    // days are added, so the unsigned result cannot wrap.
    out.secondsToNext = static_cast<uint32_t>(next - in.now);
    return VTL_NO_ERROR;
}

extern "C" {

// ---- Settings ------------------------------------------------------------------------

uint32_t vtldb_updateSigFoxFunctionality(uint8_t enable, uint8_t enableBootReason)
{
    // Any nonzero argument becomes 1, so the row and the shared block hold the same 0 or 1.
    const uint8_t on = enable != 0 ? 1 : 0;
    const uint8_t bootReason = enableBootReason != 0 ? 1 : 0;
    db_internal::Params params;
    params.integer("sigfox_enable", on).integer("sigfox_enableBootReason", bootReason);
    return storeThenSet(params, [&](sigfox_s &s) {
        s.sigfox_enable = on;
        s.sigfox_enableBootReason = bootReason;
    });
}

uint32_t vtldb_updateSigFoxMode(uint8_t enable)
{
    const uint8_t on = enable != 0 ? 1 : 0;
    db_internal::Params params;
    params.integer("sigfox_enable", on);
    // Changes the enable flag alone; the boot reason flag keeps its value.
    return storeThenSet(params, [&](sigfox_s &s) { s.sigfox_enable = on; });
}

uint32_t vtldb_updateSigFoxKeepAlivePeriod(uint8_t periodDays, uint8_t startHour, uint8_t startMinute, uint8_t endHour,
                                           uint8_t endMinute)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "[in] periodDays = %u, initialHour = %u, initialMinute = %u, finalHour = %u, finalMinute = %u",
               static_cast<unsigned>(periodDays), static_cast<unsigned>(startHour), static_cast<unsigned>(startMinute),
               static_cast<unsigned>(endHour), static_cast<unsigned>(endMinute));
    const int start = startHour * 60 + startMinute;
    int end = endHour * 60 + endMinute;
    // An end earlier than the start belongs to the next day. From 23:30 to 00:15, start is 1410
    // and end goes from 15 to 1455, a window of 45 minutes. Equal times give a length of 0.
    if (end < start) {
        end += kMinutesPerDay;
    }
    // Still true only for values beyond a normal clock, such as a start hour of 255 with an end of
    // 00:00: 15300 against 1440.
    if (end < start) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to calculate keepalive duration properly from %02u:%02u %02u:%02u",
                   static_cast<unsigned>(startHour), static_cast<unsigned>(startMinute), static_cast<unsigned>(endHour),
                   static_cast<unsigned>(endMinute));
        return VTL_INVALID_PARAMETER;
    }
    const uint16_t duration = static_cast<uint16_t>(end - start);
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    db_internal::Params params;
    params.integer("sigfox_keepAlivePeriod", periodDays)
        .integer("sigfox_keepAliveWindowHourStartTime", startHour)
        .integer("sigfox_keepAliveWindowMinuteStartTime", startMinute)
        .integer("sigfox_keepWindowDurationAlive", duration)
        .integer("sigfox_finalHourForRandomWindow", endHour)
        .integer("sigfox_finalMinuteForRandomWindow", endMinute);
    std::string sql;
    // Calls updateRow directly because the statement text is also logged on success, and
    // storeThenSet does not hand it out.
    const uint32_t result = db_table::updateRow(db_tables::dialerConfig, 0, params, &sql);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SQL error for query: %s", sql.c_str());
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SQL query: %s", sql.c_str());
    if (result == VTL_NO_ERROR) {
        sigfox_s &s = shm->sigfox;
        s.sigfox_keepAlivePeriod = periodDays;
        s.sigfox_keepAliveWindowHourStartTime = startHour;
        s.sigfox_keepAliveWindowMinuteStartTime = startMinute;
        s.sigfox_keepWindowDurationAlive = duration;
        // The end time is kept beside the duration; the timer calculation uses only the start and
        // the duration.
        s.sigfox_finalHourForRandomWindow = endHour;
        s.sigfox_finalMinuteForRandomWindow = endMinute;
    }
    return result;
}

uint32_t vtldb_updateSigFoxKeyId(const sigfoxIdKey_s *credentials, uint8_t enable)
{
    if (credentials == nullptr) {
        return VTL_NULL_POINTER;
    }
    char id[SIGFOX_ID_SIZE] = {};
    char key[SIGFOX_KEY_SIZE] = {};
    // The length is capped one short of the buffer, so a source without a terminator is cut and
    // the zeroed last byte still ends the text.
    std::memcpy(id, credentials->sigfox_id, strnlen(credentials->sigfox_id, SIGFOX_ID_SIZE - 1));
    std::memcpy(key, credentials->sigfox_key, strnlen(credentials->sigfox_key, SIGFOX_KEY_SIZE - 1));
    const uint8_t on = enable != 0 ? 1 : 0;
    db_internal::Params params;
    params.integer("sigfox_enable", on).text("sigfox_id", id).text("sigfox_key", key);
    shared_memory_s *shm = getSharedMemoryWritable();
    // Starts out as the answer for a missing area, so that case needs no return of its own.
    uint32_t result = VTL_NULL_POINTER;
    if (shm != nullptr) {
        // The failure line carries the error only: the key stays out of the log.
        result = db_table::updateRow(db_tables::dialerConfig, 0, params);
        if (result != VTL_NO_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SQL error %d while storing the Sigfox id and key",
                       static_cast<int>(result));
        } else {
            sigfox_s &s = shm->sigfox;
            s.sigfox_enable = on;
            // The whole array is copied, zeros after the text included, so nothing of a longer
            // earlier id remains.
            std::memcpy(s.sigfox_id, id, sizeof s.sigfox_id);
            std::memcpy(s.sigfox_key, key, sizeof s.sigfox_key);
        }
    }
    std::memset(key, 0, sizeof key);
    return result;
}

// ---- Getters ------------------------------------------------------------------------------

uint32_t vtldb_getSigFoxEnable(uint8_t *out)
{
    if (out == nullptr) {
        return VTL_NULL_POINTER;
    }
    return get([&](const sigfox_s &s) {
        *out = s.sigfox_enable;
        return VTL_NO_ERROR;
    });
}

uint32_t vtldb_getSigFoxEnableBootReason(uint8_t *out)
{
    if (out == nullptr) {
        return VTL_NULL_POINTER;
    }
    return get([&](const sigfox_s &s) {
        *out = s.sigfox_enableBootReason;
        return VTL_NO_ERROR;
    });
}

uint32_t vtldb_getSigFoxKeepAlive(uint8_t *periodDays, uint8_t *startHour, uint8_t *startMinute,
                                  uint16_t *durationMinutes)
{
    // All four pointers are required, even if the caller wants only one value.
    if (periodDays == nullptr || startHour == nullptr || startMinute == nullptr || durationMinutes == nullptr) {
        return VTL_NULL_POINTER;
    }
    return get([&](const sigfox_s &s) {
        *periodDays = s.sigfox_keepAlivePeriod;
        *startHour = s.sigfox_keepAliveWindowHourStartTime;
        *startMinute = s.sigfox_keepAliveWindowMinuteStartTime;
        *durationMinutes = s.sigfox_keepWindowDurationAlive;
        return VTL_NO_ERROR;
    });
}

// Fills the input from the database's clock, the board's zone and the shared settings, then runs
// the calculation. The four outputs are written only on success; after an error they keep what the
// caller had in them.
uint32_t vtldb_getSigFoxKeepAliveTimer(uint32_t *secondsToNext, uint32_t *windowSeconds, uint32_t *periodSeconds,
                                       uint8_t *inWindow)
{
    if (secondsToNext == nullptr || windowSeconds == nullptr || periodSeconds == nullptr || inWindow == nullptr) {
        return VTL_NULL_POINTER;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    sigfox::KeepAliveInput in{};
    const uint32_t read = databaseNowAndStartOfDay(in.now, in.startOfDayLocal);
    if (read != VTL_NO_ERROR) {
        return read;
    }
    const sigfox_s &s = shm->sigfox;
    // The offset is taken at the current time, so it follows daylight saving.
    in.zoneOffset = zoneOffset(static_cast<time_t>(in.now));
    in.lastSent = s.sigfox_timestampOfYearLastSentKeepAlive;
    in.periodDays = s.sigfox_keepAlivePeriod;
    in.startHour = s.sigfox_keepAliveWindowHourStartTime;
    in.startMinute = s.sigfox_keepAliveWindowMinuteStartTime;
    in.durationMinutes = s.sigfox_keepWindowDurationAlive;
    sigfox::KeepAliveTimer timer;
    const uint32_t result = sigfox::keepAliveTimer(in, timer);
    if (result == VTL_NO_ERROR) {
        *secondsToNext = timer.secondsToNext;
        *windowSeconds = timer.windowSeconds;
        *periodSeconds = timer.periodSeconds;
        *inWindow = timer.inWindow;
    }
    return result;
}

// ---- Counters ---------------------------------------------------------------------------------

uint32_t vtldb_notifySigFoxKeepAliveSent(void)
{
    int32_t now = -1;
    const uint32_t read = databaseSeconds(kNow, &now);
    if (read != VTL_NO_ERROR) {
        return read;
    }
    db_internal::Params params;
    params.integer("sigfox_timestampOfYearLastSentKeepAlive", now);
    // The same reading of the clock goes into the row and the shared block, so the two stamps
    // match.
    return storeThenSet(params,
                        [&](sigfox_s &s) { s.sigfox_timestampOfYearLastSentKeepAlive = static_cast<uint32_t>(now); });
}

uint32_t vtldb_getSigFoxCyclicCounter(uint8_t *out)
{
    if (out == nullptr) {
        return VTL_NULL_POINTER;
    }
    return get([&](const sigfox_s &s) {
        *out = s.sigfox_cyclicCounter;
        return VTL_NO_ERROR;
    });
}

uint32_t vtldb_incrementSigFoxCyclicCounter(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const uint8_t current = shm->sigfox.sigfox_cyclicCounter;
    // 126 goes to 127 and 127 goes to 0. The comparison also brings a value above the range back
    // to 0.
    const uint8_t next = current >= kLastCyclicValue ? 0 : static_cast<uint8_t>(current + 1);
    db_internal::Params params;
    params.integer("sigfox_cyclicCounter", next);
    return storeThenSet(params, [&](sigfox_s &s) { s.sigfox_cyclicCounter = next; });
}

uint32_t vtldb_getSigFoxDailyCounter(uint8_t *out)
{
    if (out == nullptr) {
        return VTL_NULL_POINTER;
    }
    return get([&](const sigfox_s &s) {
        *out = s.sigfox_dailyCounter;
        return VTL_NO_ERROR;
    });
}

uint32_t vtldb_setSigFoxDailyCounter(uint8_t value)
{
    db_internal::Params params;
    params.integer("sigfox_dailyCounter", value);
    return storeThenSet(params, [&](sigfox_s &s) { s.sigfox_dailyCounter = value; });
}

uint32_t vtldb_setSigFoxDailyCounterLimit(uint8_t value)
{
    db_internal::Params params;
    params.integer("sigfox_maximumDailyMessages", value);
    // Stores the limit only; the increment of the daily counter does not compare against it.
    return storeThenSet(params, [&](sigfox_s &s) { s.sigfox_maximumDailyMessages = value; });
}

uint32_t vtldb_incrementSigFoxDailyCounter(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const uint8_t current = shm->sigfox.sigfox_dailyCounter;
    // At 255 one more would wrap to 0 and look like a fresh day, so the call is refused and the
    // counter stays.
    if (current == UINT8_MAX) {
        return kDailyCounterFull;
    }
    return vtldb_setSigFoxDailyCounter(static_cast<uint8_t>(current + 1));
}

uint32_t vtldb_clearSigFoxDailyCounter(void)
{
    int32_t now = -1;
    const uint32_t read = databaseSeconds(kNow, &now);
    if (read != VTL_NO_ERROR) {
        return read;
    }
    db_internal::Params params;
    // The count and the time of its reset go into one UPDATE, so the row cannot hold one without
    // the other.
    params.integer("sigfox_dailyCounter", 0).integer("sigfox_timestampOfYearLastResetDaylyCounter", now);
    return storeThenSet(params, [&](sigfox_s &s) {
        s.sigfox_dailyCounter = 0;
        s.sigfox_timestampOfYearLastResetDaylyCounter = static_cast<uint32_t>(now);
    });
}

uint32_t vtldb_getTimeAfterSigFoxDailyCounterCleared(uint32_t *seconds)
{
    if (seconds == nullptr) {
        return VTL_NULL_POINTER;
    }
    int32_t elapsed = -1;
    // The subtraction runs in SQL and reads the reset time from the row, not from the shared
    // block.
    const uint32_t read = databaseSeconds(
        "SELECT (STRFTIME('%s','now') - (SELECT sigfox_timestampOfYearLastResetDaylyCounter from dialerConfig))",
        &elapsed);
    if (read != VTL_NO_ERROR) {
        return read;
    }
    // Happens when the clock was set back after the last reset. The caller's value is then left as
    // it was.
    if (elapsed < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Resulting time negative error: %d seconds", static_cast<int>(elapsed));
        return kTimesInconsistent;
    }
    *seconds = static_cast<uint32_t>(elapsed);
    return VTL_NO_ERROR;
}

} // extern "C"
