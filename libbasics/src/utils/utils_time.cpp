// Dates, time and time zone: the date parsers, the clock checks, the uptime
// reader and the application of the system time zone.

#include "board_seams.h"
#include "boardenv.h"
#include "kitcore.h"
#include "shmem.h"
#include "logging_vtl.h"
#include "vtlmqttc.h"
#include "vtlutils_process.h"
#include "vtlutils_time.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Anything before this (September 1982) is a clock that was never set.
constexpr int64_t kEarliestTrustedTime = 400000000;
// The clock counts as set from this local calendar year on.
constexpr int kFirstSynchedYear = 2021;
// The zone file path (folder and name) is limited to this many characters.
constexpr size_t kZonePathMax = 127;
constexpr const char kDefaultZone[] = "UTC";
constexpr const char kUptimePath[] = "/proc/uptime";

// ---- Time zone of the simulated board -------------------------------------------

std::mutex g_zoneMutex;
// The TZ value this process set, to tell it from one its caller set. Never
// destroyed: timer threads build events, and read it, while the process exits.
std::string &g_ourTz = *new std::string();
// Two spellings of the same link: glibc reads the zone again only when the
// text of TZ changes, so a reload switches between them.
bool g_alternateSpelling = false;

std::string tzForRoot(const char *root, bool alternate)
{
    std::string link = VTLUTILS_TIMEZONE_LINK;
    if (alternate) {
        link.insert(link.rfind('/'), "/.");
    }
    return std::string(":") + root + link;
}

// Points TZ at the board's link when this is a simulated board and TZ is
// unset or still ours from another board root; takes TZ back when the board
// root went away. Returns true when TZ is ours now. Caller holds g_zoneMutex.
bool adjustTzLocked()
{
    const char *tz = getenv("TZ");
    const bool ours = tz != nullptr && !g_ourTz.empty() && g_ourTz == tz;
    if (!boardenv_isSimulated()) {
        if (ours) {
            unsetenv("TZ");
            g_ourTz.clear();
            tzset();
        }
        return false;
    }
    const std::string wanted = tzForRoot(boardenv_root(), g_alternateSpelling);
    if (tz == nullptr || (ours && wanted != tz && tzForRoot(boardenv_root(), !g_alternateSpelling) != tz)) {
        setenv("TZ", wanted.c_str(), 1);
        g_ourTz = wanted;
        tzset();
        return true;
    }
    return ours;
}

// The parsers and the clock check make sure TZ follows the board before they
// convert local time, without reading the zone again each time.
void followBoardTimeZoneOnce()
{
    std::lock_guard<std::mutex> lock(g_zoneMutex);
    adjustTzLocked();
}

// A program started on a simulated board follows the board's zone from the
// start, before it has threads that could read TZ while it is set. (Defined
// after the state above: initialised in order within this file.)
struct FollowAtLoad {
    FollowAtLoad() { followBoardTimeZoneOnce(); }
} g_followAtLoad;

// ---- Calendar arithmetic ------------------------------------------------------

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar
// (month 1 to 12).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// UTC seconds of a date and time whose fields may lie outside their ranges
// (carried over as timegm does). Computed in 64 bits, whatever the width of
// time_t, so that dates after 2038 are right on a 32-bit board too.
int64_t utcSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second)
{
    const int64_t monthIndex = month - 1;
    const int64_t carry = floorDiv(monthIndex, 12);
    year += carry;
    month = monthIndex - carry * 12 + 1;
    return (daysFromCivil(year, month, 1) + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
}

bool fitsInt(int64_t v)
{
    return v >= INT_MIN && v <= INT_MAX;
}

// Local time through the C library (the zone's daylight-saving rules); -1
// when the fields do not fit a struct tm or the library cannot represent it.
int64_t localSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second)
{
    const int64_t tmYear = year - 1900;
    const int64_t tmMon = month - 1;
    if (!fitsInt(tmYear) || !fitsInt(tmMon) || !fitsInt(day) || !fitsInt(hour) || !fitsInt(minute) ||
        !fitsInt(second)) {
        return -1;
    }
    followBoardTimeZoneOnce();
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = static_cast<int>(tmYear);
    tm.tm_mon = static_cast<int>(tmMon);
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    return t == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

// Two-digit years of the tools' forms: 70 to 99 are 1970 to 1999, the rest of
// 0 to 99 is 2000 to 2069. A year of 100 to 999 is neither a two- nor a
// four-digit year: -1.
int64_t toolsYear(int64_t year)
{
    if (year <= 99) {
        return year > 69 ? 1900 + year : 2000 + year;
    }
    return year >= 1000 ? year : -1;
}

// ---- Time zone names --------------------------------------------------------------

// A zone name stays inside the zone folder: relative, no empty component and
// no "..".
bool zoneNameIsSafe(const char *name)
{
    if (name[0] == '/') {
        return false;
    }
    const char *p = name;
    for (;;) {
        const char *slash = strchr(p, '/');
        const size_t length = slash != nullptr ? static_cast<size_t>(slash - p) : strlen(p);
        if (length == 0 || (length == 2 && p[0] == '.' && p[1] == '.')) {
            return false;
        }
        if (slash == nullptr) {
            return true;
        }
        p = slash + 1;
    }
}

// Replaces the link in one step: the new link is made under a temporary name
// and renamed over the old one, so that no program ever finds the zone
// missing. Returns 0 or the errno of the failure.
int replaceLink(const std::string &target, const char *linkPath)
{
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        std::string(linkPath) + ".new." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        return errno;
    }
    if (rename(temporary.c_str(), linkPath) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return error;
    }
    return 0;
}

} // namespace

extern "C" {

void vtlutils_followBoardTimeZone(void)
{
    std::lock_guard<std::mutex> lock(g_zoneMutex);
    if (adjustTzLocked()) {
        g_alternateSpelling = !g_alternateSpelling;
        g_ourTz = tzForRoot(boardenv_root(), g_alternateSpelling);
        setenv("TZ", g_ourTz.c_str(), 1);
    }
    tzset();
}

// ---- Date parsers --------------------------------------------------------------

int64_t date_string_to_time(const char *text)
{
    if (text == nullptr) {
        return -1;
    }
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0, end = -1;
    if (sscanf(text, "%d-%d-%d %d:%d:%d %n", &month, &day, &year, &hour, &minute, &second, &end) != 6 || end < 0 ||
        text[end] != '\0') {
        return -1;
    }
    const int64_t fullYear = year <= 99 ? 2000 + static_cast<int64_t>(year) : year;
    return localSeconds(fullYear, month, day, hour, minute, second);
}

int64_t date_string_to_time_limited(const char *text)
{
    if (text == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Date string is NULL");
        return -1;
    }
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, end = -1;
    if (sscanf(text, "%2d/%2d/%4d %2d:%2d", &day, &month, &year, &hour, &minute) == 5) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Parsed date with time: %02d-%02d-%04d %02d:%02d", day, month, year, hour,
                   minute);
    } else {
        hour = 0;
        minute = 0;
        if (sscanf(text, "%d/%d/%d %n", &day, &month, &year, &end) != 3 || end < 0 || text[end] != '\0') {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid date format, expected 'DD/MM/YYYY' or 'DD-MM-YYYY HH:mm'");
            return -1;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Parsed date without time: %02d/%02d/%04d", day, month, year);
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid time values: hour=%d, min=%d", hour, minute);
        return -1;
    }
    if (day < 1 || day > 31 || month < 1 || month > 12) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid date values: year=%d, day=%d, month=%d", year, day, month);
        return -1;
    }
    const int64_t fullYear = toolsYear(year);
    if (fullYear < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid date values: year=%d, day=%d, month=%d", year, day, month);
        return -1;
    }
    return utcSeconds(fullYear, month, day, hour, minute, 0);
}

int64_t date_string_to_time_tools(const char *text)
{
    if (text == nullptr) {
        return -1;
    }
    int day = 0, month = 0, year = 0, end = -1;
    if (sscanf(text, "%2d%2d%4d%n", &day, &month, &year, &end) != 3 || end < 0 || text[end] != '\0') {
        return -1;
    }
    // DDMMYY or DDMMYYYY: "0101200" is no date.
    const int64_t fullYear = toolsYear(year);
    if ((end != 6 && end != 8) || fullYear < 0) {
        return -1;
    }
    return utcSeconds(fullYear, month, day, 0, 0, 0);
}

int64_t bypass_string_to_time(const char *text)
{
    if (text == nullptr) {
        return -1;
    }
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    if (strptime(text, "%a %b %d %H:%M:%S %Y", &tm) == nullptr) {
        return -1;
    }
    return localSeconds(static_cast<int64_t>(tm.tm_year) + 1900, static_cast<int64_t>(tm.tm_mon) + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int64_t localTimeStrToTimeT(const char *text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    if (text == nullptr || sscanf(text, "%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute) != 5) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "invalid date time provided");
        return -1;
    }
    const int64_t fullYear = year < 70 ? 2000 + static_cast<int64_t>(year) : 1900 + static_cast<int64_t>(year);
    return localSeconds(fullYear, month, day, hour, minute, 0);
}

// ---- Clock and uptime ------------------------------------------------------------

int64_t vtlutils_timegm_to_epoch(const struct tm *brokenDownTime)
{
    if (brokenDownTime == nullptr) {
        return -1;
    }
    const struct tm &t = *brokenDownTime;
    return utcSeconds(static_cast<int64_t>(t.tm_year) + 1900, static_cast<int64_t>(t.tm_mon) + 1, t.tm_mday, t.tm_hour,
                      t.tm_min, t.tm_sec);
}

bool vtlutils_isSystemTimeOk(int64_t t)
{
    if (t <= kEarliestTrustedTime) {
        return false;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return true;
    }
    return shm->localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork != 0 ||
           shm->noDBParameters._posesoTimeApplied != 0;
}

namespace {

// The local calendar year of t, or 0 when it cannot be converted.
int localYear(time_t t)
{
    followBoardTimeZoneOnce();
    struct tm local;
    return localtime_r(&t, &local) == nullptr ? 0 : local.tm_year + 1900;
}

} // namespace

bool vtlutils_isSynchedTime(time_t t)
{
    return localYear(t) >= kFirstSynchedYear;
}

bool _RTC_is_synched(void)
{
    const int year = localYear(board_time());
    if (year < kFirstSynchedYear) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "local time [%d]", year);
    return true;
}

int utils_get_cp_uptime(double *uptime, double *idle)
{
    if (uptime == nullptr) {
        return 0;
    }
    FILE *file = fopen(boardenv::path(kUptimePath).c_str(), "re");
    if (file == nullptr) {
        if (!boardenv_isSimulated()) {
            return 0;
        }
        // A simulated board has no kernel of its own: it has been up as long
        // as its monotonic clock says (board time, which tests drive).
        struct timespec now {};
        board_clockMonotonic(&now);
        *uptime = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        if (idle != nullptr) {
            *idle = 0.0;
        }
        return 1;
    }
    double up = 0.0;
    double idleSeconds = 0.0;
    const int read = fscanf(file, "%lf %lf", &up, &idleSeconds);
    fclose(file);
    if (read != 2) {
        return 0;
    }
    *uptime = up;
    if (idle != nullptr) {
        *idle = idleSeconds;
    }
    return 1;
}

// ---- Time zone -----------------------------------------------------------------------

vtl_error_e applyTimeZone(const char *zoneName, bool notify)
{
    if (zoneName == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Timezone not applied, argument timeZoneString is null");
        return VTL_INVALID_PARAMETER;
    }
    const char *name = zoneName;
    if (name[0] == '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Time zone not defined, setting default UTC");
        name = kDefaultZone;
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Applying timezone: [%s]", name);
    }
    // The name comes from the configuration, a station frame or the network:
    // it must name a file inside the zone folder, and a path that does not
    // fit is refused rather than cut to another name.
    const std::string zoneFile = std::string(VTLUTILS_TIMEZONE_DIR) + name;
    if (!zoneNameIsSafe(name) || zoneFile.size() > kZonePathMax) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Timezone not applied, invalid zone name: '%s'", name);
        return VTL_INVALID_PARAMETER;
    }

    const std::string zoneFileOnBoard = boardenv::path(zoneFile);
    struct stat st;
    if (stat(zoneFileOnBoard.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Time zone file doesn't exist: '%s'", zoneFile.c_str());
        return VTL_CYCLE_PERMANENT; // 70: not found
    }

    // Relative to the link's folder, so the link works on the board and under
    // a board root alike.
    const std::string linkDir = VTLUTILS_TIMEZONE_LINK;
    const std::string target = zoneFile.substr(linkDir.rfind('/') + 1);
    const std::string linkOnBoard = boardenv::path(VTLUTILS_TIMEZONE_LINK);
    const int error = replaceLink(target, linkOnBoard.c_str());
    if (error != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to create localtime symlink: %s <-- %s, Error: %s", zoneFile.c_str(),
                   VTLUTILS_TIMEZONE_LINK, strerror(error));
        return VTL_INVALID_PARAMETER;
    }
    vtlutils_followBoardTimeZone();

    if (getProductCodename() != PRODUCT_CODENAME_HAX && notify) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Sending a broadcast mqtt message to all processes to notify them that the time zone has changed");
        const int published = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_ALL), 0, libbasicsSender,
                                                      SYS_BROADCAST_TIMEZONE_CHANGED, TOPIC_ALL, nullptr);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The SYS_BROADCAST_TIMEZONE_CHANGED message was sent (result=%d)", published);
    }
    return VTL_NO_ERROR;
}

} // extern "C"
