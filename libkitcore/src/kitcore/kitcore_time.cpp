// Time and calendar helpers (see kitcore_time.h).

#include "kitcore_time.h"

#include "board_seams.h"
#include "kitcore_state.h"
#include "shmem.h"
#include "vtlutils_time.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The helpers below take and return degrees, since the sun formula in calculateSunriseSunsetTime
// is written in degrees; this converts to and from the radians of the C library.
constexpr double kPi = 3.14159265358979323846;
// The sun's centre is taken a little below the horizon, which allows for refraction and the sun's
// own radius.
constexpr double kCosZenith = -0.0144857256; // 90.83 degrees
// The index is the weekday number of tm_wday, 0 for Sunday, and also the bit number in the mask
// unpackInactivityDays reads. Reordering the names would break both.
constexpr const char *kWeekdays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

double sinDeg(double d)
{
    return std::sin(d * kPi / 180.0);
}
double cosDeg(double d)
{
    return std::cos(d * kPi / 180.0);
}
double tanDeg(double d)
{
    return std::tan(d * kPi / 180.0);
}
double toDeg(double r)
{
    return r * 180.0 / kPi;
}
// fmod keeps the sign of its first argument, so a negative rest is moved up by one range:
// reduce(-30, 360) gives 330. A NaN passes through unchanged.
double reduce(double value, double range)
{
    value = std::fmod(value, range);
    return value < 0 ? value + range : value;
}

// The zone is set before the conversion because localtime_r works with the zone the process has at
// that moment.
struct tm localNow()
{
    vtlutils_followBoardTimeZone();
    const time_t now = board_time();
    struct tm local {};
    localtime_r(&now, &local);
    return local;
}

// "HH:MM" read as two decimal numbers; false for anything else.
bool readClock(const std::string &text, int &hour, int &minute)
{
    // The %c is there to catch leftovers: "08:30x" fills three fields instead of two and is
    // refused, while "8:5" is read as 08:05. On failure hour and minute may already have been
    // overwritten.
    char trailing = 0;
    return std::sscanf(text.c_str(), "%2d:%2d%c", &hour, &minute, &trailing) == 2 && hour >= 0 && hour < 24 &&
           minute >= 0 && minute < 60;
}

} // namespace

// Returns a local time of day in decimal hours, so 6.5 means 06:30. Without shared memory the
// place falls back to latitude and longitude 0. Where the sun does not rise or set that day, the
// result is NaN and the caller has to test for it.
float calculateSunriseSunsetTime(sunPosition position)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const double latitude = shm != nullptr ? shm->panelParameters.panel_latitude : 0.0;
    const double longitude = shm != nullptr ? shm->panelParameters.panel_longitude : 0.0;
    const struct tm local = localNow();
    const int day = local.tm_mday, month = local.tm_mon + 1, year = local.tm_year + 1900;

    // The integer divisions are intended: they give the day of the year with leap years counted.
    // For 1 March 2024 that is 91 - 1 * 1 + 1 - 30 = 61, and for 1 March 2023 it is 91 - 1 * 2 + 1
    // - 30 = 60.
    const int n1 = 275 * month / 9;
    const int n2 = (month + 9) / 12;
    const int n3 = 1 + (year - 4 * (year / 4) + 2) / 3;
    const int dayOfYear = n1 - n2 * n3 + day - 30;

    const double lngHour = longitude / 15.0;
    const double t = dayOfYear + ((position == SUNRISE ? 6.0 : 18.0) - lngHour) / 24.0;
    const double m = 0.9856 * t - 3.289;
    const double l = reduce(m + 1.916 * sinDeg(m) + 0.020 * sinDeg(2 * m) + 282.634, 360.0);
    double ra = reduce(toDeg(std::atan(0.91764 * tanDeg(l))), 360.0);
    // atan loses the quadrant, so ra is moved into the one l lies in. With l = 200, atan gives
    // about 18.5 and 180 is added. The next line turns degrees into hours.
    ra += std::floor(l / 90.0) * 90.0 - std::floor(ra / 90.0) * 90.0;
    ra /= 15.0;
    const double sinDec = 0.39782 * sinDeg(l);
    const double cosDec = std::cos(std::asin(sinDec));
    const double cosH = (kCosZenith - sinDec * sinDeg(latitude)) / (cosDec * cosDeg(latitude));
    const double acosH = toDeg(std::acos(cosH)); // not a number without sunrise or sunset
    const double h = (position == SUNRISE ? 360.0 - acosH : acosH) / 15.0;
    const double localMean = h + ra - 0.06571 * t - 6.622;
    const double ut = reduce(localMean - lngHour, 24.0);
    const long offsetHours = local.tm_gmtoff / 3600;
    return static_cast<float>(reduce(ut + static_cast<double>(offsetHours) + 24.0, 24.0));
}

// The result is a minus b, negative when a is earlier. A negative nanosecond part corrects the
// seconds: 2.1 s minus 1.9 s is 1 - 0.8 = 0.2.
double diffSeconds(const struct timespec &a, const struct timespec &b)
{
    return static_cast<double>(a.tv_sec - b.tv_sec) + static_cast<double>(a.tv_nsec - b.tv_nsec) / 1e9;
}

// The day part appears from one full day on: 93784 gives "1, 02:03:04" and 7384 gives "02:03:04".
std::string seconds_to_string(long seconds)
{
    char text[64];
    const long days = seconds / 86400;
    const long rest = seconds % 86400;
    if (days > 0) {
        std::snprintf(text, sizeof text, "%ld, %02ld:%02ld:%02ld", days, rest / 3600, rest % 3600 / 60, rest % 60);
    } else {
        std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", rest / 3600, rest % 3600 / 60, rest % 60);
    }
    return text;
}

std::string formatUnixTimestampAuxilary(const struct tm *time)
{
    if (time == nullptr) {
        return std::string();
    }
    char date[64] = {};
    std::strftime(date, sizeof date, "%FT%T", time);
    // A struct tm holds whole seconds, so the milliseconds are those of the board clock at the
    // time of the call.
    struct timespec now {};
    board_clockRealtime(&now);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(now.tv_nsec / 1000000));
    char zone[16] = {};
    std::strftime(zone, sizeof zone, "%z", time); // "+0530"
    std::string offset(zone);
    if (offset.size() == 5) {
        offset.insert(3, ":");
    }
    return std::string(date) + millis + offset;
}

std::string formatUnixTimestampAuxilary(const time_t *time)
{
    if (time == nullptr) {
        return std::string();
    }
    vtlutils_followBoardTimeZone();
    struct tm local {};
    localtime_r(time, &local);
    return formatUnixTimestampAuxilary(&local);
}

// Both ends of a range belong to it, compared in minutes since midnight: "08:00-12:00" is 480 to
// 720 and still matches at 12:00.
bool utils_isCurrTimeInUserPermitRange(const std::string &ranges)
{
    const struct tm local = localNow();
    const int now = local.tm_hour * 60 + local.tm_min;
    for (const std::string &range : split(ranges, ',')) {
        const size_t dash = range.find('-');
        if (dash == std::string::npos) {
            return false; // no end: counts as a range that starts where it ends
        }
        int startHour = 0, startMinute = 0, endHour = 0, endMinute = 0;
        if (!readClock(range.substr(0, dash), startHour, startMinute) ||
            !readClock(range.substr(dash + 1), endHour, endMinute)) {
            continue; // not a range: it matches nothing
        }
        const int start = startHour * 60 + startMinute;
        const int end = endHour * 60 + endMinute;
        // An empty range ends the whole check, so ranges after it are not looked at.
        if (start == end) {
            return false;
        }
        if (start <= now && now <= end) {
            return true;
        }
    }
    return false;
}

// Finds the nearest wanted weekday at the given time, with an empty list standing for all seven
// days. If the time or all of the names cannot be read, the current local time comes back
// unchanged.
struct tm getNextWeekdayDate(const std::vector<std::string> &days, const std::string &time)
{
    struct tm local = localNow();
    int hour = 0, minute = 0;
    if (!readClock(time, hour, minute)) {
        return local;
    }
    std::vector<int> wanted;
    if (days.empty()) {
        wanted = {0, 1, 2, 3, 4, 5, 6};
    }
    for (const std::string &name : days) {
        for (int n = 0; n < 7; ++n) {
            if (name == kWeekdays[n]) {
                wanted.push_back(n);
            }
        }
    }
    const bool laterToday = hour * 60 + minute > local.tm_hour * 60 + local.tm_min;
    int distance = -1;
    for (const int n : wanted) {
        int d = n - local.tm_wday;
        // A day already past, or today once the time has been reached, moves on a week. On a
        // Wednesday (3), Monday (1) is -2 + 7 = 5 days away.
        if (d < 0 || (d == 0 && !laterToday)) {
            d += 7;
        }
        if (distance < 0 || d < distance) {
            distance = d;
        }
        if (distance == 0) {
            break;
        }
    }
    if (distance < 0) {
        return local; // no weekday that reads
    }
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 0;
    // The day may run past the end of the month; mktime carries it over, so 30 January plus 5
    // becomes 4 February. With tm_isdst at -1, mktime works out daylight saving for the new date
    // itself.
    local.tm_mday += distance;
    local.tm_isdst = -1;
    mktime(&local);
    return local;
}

// Bit 0 is Sunday, so a mask of 0x41 gives "sunday" and "saturday". The list is empty for a zero
// mask and for absent shared memory, and getNextWeekdayDate would take such a list as all days.
std::vector<std::string> unpackInactivityDays()
{
    std::vector<std::string> names;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return names;
    }
    const uint8_t mask = shm->inactivityHaxParams.inactivity_haxp_days;
    for (int n = 0; n < 7; ++n) {
        if ((mask & (1u << n)) != 0) {
            names.emplace_back(kWeekdays[n]);
        }
    }
    return names;
}
