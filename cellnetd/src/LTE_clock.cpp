// The clock and time zone from the modem's network time (automatic time
// zone): the zone from the network's offset, the clock through the board's
// clock seam.
#include "board_seams.h"
#include "cellnetd.h"
#include "logging_vtl.h"
#include "vtlutils_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Both offsets count quarter hours from UTC, the unit of the modem's zone field: -20 is five hours
// behind UTC and 22 is five and a half hours ahead. A row with two equal offsets has no separate
// daylight offset.
struct ZoneRow {
    int standard;
    int dst;
    const char *zone;
};

// First match wins: +36 is Pyongyang, never Tokyo.
const ZoneRow kZones[] = {
    {-44, -44, "Pacific/Pago_Pago"},
    {-40, -40, "Pacific/Tahiti"},
    {-36, -32, "America/Anchorage"},
    {-32, -28, "America/Los_Angeles"},
    {-28, -24, "America/Denver"},
    {-24, -20, "America/Chicago"},
    {-20, -16, "America/New_York"},
    {-16, -12, "America/Halifax"},
    {-12, -12, "America/Argentina/Buenos_Aires"},
    {-8, -8, "America/Sao_Paulo"},
    {-4, 0, "Atlantic/Azores"},
    {0, 4, "Europe/London"},
    {4, 8, "Europe/Berlin"},
    {8, 12, "Europe/Helsinki"},
    {12, 12, "Europe/Istanbul"},
    {16, 16, "Asia/Dubai"},
    {18, 18, "Asia/Kabul"},
    {20, 20, "Indian/Maldives"},
    {22, 22, "Asia/Calcutta"},
    {23, 23, "Asia/Kathmandu"},
    {24, 24, "Asia/Dhaka"},
    {26, 26, "Indian/Cocos"},
    {28, 28, "Asia/Bangkok"},
    {32, 32, "Asia/Hong_Kong"},
    {36, 36, "Asia/Pyongyang"},
    {36, 36, "Asia/Tokyo"},
    {38, 38, "Australia/Darwin"},
    {40, 40, "Australia/Brisbane"},
    {38, 42, "Australia/Adelaide"},
    {40, 44, "Australia/Sydney"},
    {48, 48, "Pacific/Nauru"},
};
static_assert(sizeof kZones / sizeof kZones[0] == 31, "31 zones");

// The fields of a modem time text "yy/MM/dd,hh:mm:ss+zz,d".
struct NetworkTime {
    // The year is the two digits as sent, so 25 stands for 2025, and zone is a signed count of
    // quarter hours. The values are as scanned: fieldOutOfRange has to pass them before they are
    // used as a date.
    int year, month, day, hours, minutes, seconds, zone, daylight;
};

// All eight fields must be read, so a text without the zone or the daylight digit fails here
// although LTE_parseCclkAnswer accepts it. %3d takes the sign and two digits together: "+08"
// becomes 8 and "-20" becomes -20. On failure t may be partly filled.
bool scanNetworkTime(const char *text, NetworkTime &t)
{
    return text != nullptr && sscanf(text, "%2d/%2d/%2d,%2d:%2d:%2d%3d,%1d", &t.year, &t.month, &t.day, &t.hours,
                                     &t.minutes, &t.seconds, &t.zone, &t.daylight) == 8;
}

// The year this software was built ("Mmm dd yyyy"): no true network time is
// earlier.
constexpr int kBuildYear =
    (__DATE__[7] - '0') * 1000 + (__DATE__[8] - '0') * 100 + (__DATE__[9] - '0') * 10 + (__DATE__[10] - '0');
// A network time more than ten years after the build is taken for a wrong
// answer rather than a panel still running this software: a panel takes its
// software updates well within that, and a clock a decade ahead would break
// the back-end's certificates and every expiry as surely as one set back.
constexpr int kYearsAfterBuild = 10;
constexpr int kMostZoneQuarters = 14 * 4; // UTC offsets lie within 14 hours

// The month must be 1 to 12 because it indexes the table directly; fieldOutOfRange checks it
// before calling. February has 29 days in 2028, but 28 in 2100, which divides by 100 and not by
// 400.
int daysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The field that cannot be the network's time, or null when all can.
const char *fieldOutOfRange(const NetworkTime &t)
{
    // With a build in 2025 the years 25 to 35 pass, while 80 is read as 2080 and is refused.
    const int year = 2000 + t.year;
    if (year < kBuildYear || year > kBuildYear + kYearsAfterBuild) {
        return "year";
    }
    if (t.month < 1 || t.month > 12) {
        return "month";
    }
    // This has to stay after the month check, since daysInMonth has no check of its own. Day 31 in
    // month 4 fails because the table gives 30.
    if (t.day < 1 || t.day > daysInMonth(year, t.month)) {
        return "day";
    }
    // A leap second sent as 60 is refused too.
    if (t.hours < 0 || t.hours > 23 || t.minutes < 0 || t.minutes > 59 || t.seconds < 0 || t.seconds > 59) {
        return "time of day";
    }
    if (t.zone < -kMostZoneQuarters || t.zone > kMostZoneQuarters) {
        return "zone";
    }
    return nullptr;
}

} // namespace

int LTE_buildYear()
{
    return kBuildYear;
}

// Changes nothing: a null or unreadable text and a field out of range each log a warning and give
// false. LTE_set_date asks before it touches the zone, and synchronize_date_with_LTE asks again
// because it can be called on its own.
bool LTE_networkTimeInRange(const char *text)
{
    NetworkTime t{};
    if (!scanNetworkTime(text, t)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The network time [%s] is not applied: it does not read as a time",
                   text != nullptr ? text : "");
        return false;
    }
    const char *field = fieldOutOfRange(t);
    if (field != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "The network time [%s] is not applied: its %s is out of range (years %d to %d, zones within "
                   "14 hours); the clock and the time zone stay",
                   text, field, kBuildYear, kBuildYear + kYearsAfterBuild);
        return false;
    }
    return true;
}

// Splits the quoted part of the answer into text fields without judging their values. out must not
// be null, as it is cleared before the answer is looked at; the clearing also leaves fields the
// modem did not send as empty strings.
bool LTE_parseCclkAnswer(const char *answer, ModemTime *out)
{
    *out = ModemTime{};
    if (answer == nullptr || sscanf(answer, "%*[^\"]\"%99[^\"]", out->text) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error getting Date&Time - failed parsing modem response");
        return false;
    }
    // The seconds end by their width of two, not by a separator, so "09+08,1" gives seconds "09",
    // zone "+08" and daylight "1". Six parts are enough: the zone and the daylight flag may be
    // absent, and LTE_set_date tests for an empty zone.
    const int parts = sscanf(out->text, "%2[^/]/%2[^/]/%2[^/],%2[^:]:%2[^:]:%2[^:]%3[^,],%1[^\n]", out->year,
                             out->month, out->day, out->hours, out->minutes, out->seconds, out->zone, out->daylight);
    if (parts < 6) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error getting Date&Time - failed parsing date/time");
        return false;
    }
    return true;
}

// The daylight flag picks the column to compare, so the same offset can name two zones: 4 gives
// Europe/Berlin without daylight time and Europe/London with it. Returns a string constant, or
// null when no row has the offset.
const char *LTE_zoneForOffset(int quarters, bool daylight)
{
    for (const ZoneRow &row : kZones) {
        if ((daylight ? row.dst : row.standard) == quarters) {
            return row.zone;
        }
    }
    return nullptr;
}

// Derives the device's offset from the C library's local zone instead of reading a setting.
// Returns 0 on success, 4 for a null argument and 1 when the time cannot be split; out is written
// on success alone.
int get_current_timezone_offset_quarter(int *out)
{
    if (out == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad argument");
        return 4;
    }
    const time_t now = board_time();
    struct tm utc {};
    if (gmtime_r(&now, &utc) == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Function gmtime_r() failed error is");
        return 1;
    }
    // -1 lets mktime work out whether daylight time applies; the 0 left by gmtime_r would claim
    // standard time.
    utc.tm_isdst = -1;
    // The UTC fields are deliberately read as local time, so the result is off by exactly the
    // offset. At 12:00 UTC in Berlin's winter, 12:00 local is 11:00 UTC; the difference of 3600
    // seconds divided by 900 gives 4.
    const time_t asLocal = mktime(&utc);
    *out = static_cast<int>((now - asLocal) / 900);
    return 0;
}

// The answer is in *same and the return value is an error code, 0 for success. *same is not
// written on an error, so callers must test the code first.
int do_device_and_cellular_have_same_UTC_offset(const char *text, bool *same)
{
    if (text == nullptr || same == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad arguments");
        return 4;
    }
    NetworkTime t{};
    if (!scanNetworkTime(text, t)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The date/time string is incorrect");
        return 1;
    }
    const int zone = t.zone;
    int device = 0;
    const int rc = get_current_timezone_offset_quarter(&device);
    if (rc != 0) {
        return rc;
    }
    *same = device == zone;
    if (*same) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "No changes to timezone will be made, the device and the lte network, do have the same utc quarter "
                   "offset: %+03d",
                   zone);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The device UTC quarter offset: %+03d, lte UTC quarter offset: %+03d", device,
                   zone);
    }
    return 0;
}

// Sets the clock alone, not the zone. It returns true once the board has accepted the new time;
// each earlier exit leaves the clock as it was.
bool synchronize_date_with_LTE(const char *text)
{
    NetworkTime t{};
    if (!scanNetworkTime(text, t)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to set date/time,the string is incorrect");
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "Received LTE date/time: %02d/%02d/%02d,%02d:%02d:%02d zone offset: %+03d dst: %1d", t.year, t.month,
               t.day, t.hours, t.minutes, t.seconds, t.zone, t.daylight);
    if (!LTE_networkTimeInRange(text)) {
        return false;
    }
    struct tm local {};
    // tm_year counts from 1900 and tm_mon from 0, so year 25 becomes 125 and June becomes 5.
    local.tm_year = 100 + t.year;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hours;
    local.tm_min = t.minutes;
    local.tm_sec = t.seconds;
    // timegm reads the fields as UTC whatever zone the device has, so the result does not depend
    // on a zone applied just before. The network's offset is taken off afterwards: 14:00 with zone
    // +08 loses 7200 seconds and becomes 12:00 UTC.
    const time_t asUtc = timegm(&local);
    if (asUtc == static_cast<time_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to set date/time, timegm() failed %s", strerror(errno));
        return false;
    }
    // The modem's time is local: UTC is that minus the zone.
    const timespec when{asUtc - 900 * static_cast<time_t>(t.zone), 0};
    if (board_setRealtimeClock(&when) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to set date/time %s error is %s", text, strerror(errno));
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Date/time applied: %s", text);
    return true;
}

// Asks the modem once and gives up, with both settings unchanged, when the answer cannot be used.
// The zone is applied before the clock, and the outcome is reported in the log alone.
void LTE_set_date(lteNetworkMngrData_s *state)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Try to set LTE Date&Time and Automatic timezone.. ");
    if (!LTE_at(state, "AT#CCLK?\r")) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error getting Date&Time - failed getting time from modem");
        return;
    }
    const char *answer = LTE_atAnswer(state);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "resp [%s]", answer);
    ModemTime t;
    if (!LTE_parseCclkAnswer(answer, &t)) {
        return;
    }
    const char *text = t.text;
    const char *year = t.year, *zone = t.zone, *daylight = t.daylight;
    if (zone[0] == '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, " clock can not be synchronized");
        return;
    }
    const shared_memory_s *area = cellnetd_area();
    // This test must come before the range check, which would refuse year 80 and return without
    // restoring the configured zone.
    if (std::strcmp(year, "80") == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "The clock is in 1980, automatic timezeone is not possible, set the timezone to the database value");
        // One byte longer than the stored field and zero filled, so the copy is terminated even
        // when the field is full. sizeof does not evaluate its operand, so a null area does no
        // harm here.
        char configured[sizeof area->localization.localization_timeZone + 1] = "";
        if (area != nullptr) {
            std::memcpy(configured, area->localization.localization_timeZone,
                        sizeof area->localization.localization_timeZone);
        }
        if (applyTimeZone(configured, false) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Could not set timezone");
        }
        return;
    }
    const bool dst = std::strcmp(daylight, "1") == 0;
    bool same = false;
    // Equal offsets end the work here, before both the zone search and the clock write.
    if (do_device_and_cellular_have_same_UTC_offset(text, &same) != 0 || same) {
        return;
    }
    // A time the network cannot mean changes neither the zone nor the clock.
    if (!LTE_networkTimeInRange(text)) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Total available timezones on the device [%d]",
               static_cast<int>(sizeof kZones / sizeof kZones[0]));
    // The setting governs the zone alone: with it off, or with no matching row, the clock is still
    // set below.
    if (area != nullptr && area->localization.localization_automaticTimeZone != 0) {
        const int quarters = std::atoi(zone);
        int i = 0;
        for (const ZoneRow &row : kZones) {
            VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "iteration [%d] arr [%+03d] zone [%s]...", i++, dst ? row.dst : row.standard,
                       zone);
            // The same first-match rule as LTE_zoneForOffset. The search stops at the match even
            // when applying it fails.
            if ((dst ? row.dst : row.standard) == quarters) {
                if (applyTimeZone(row.zone, true) == 0) {
                    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Timezone [%s] correctly applied", row.zone);
                } else {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error setting timezone [%s]", row.zone);
                }
                break;
            }
        }
    }
    (void)synchronize_date_with_LTE(text);
}
