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

} // namespace

bool LTE_parseCclkAnswer(const char *answer, ModemTime *out)
{
    *out = ModemTime{};
    if (answer == nullptr || sscanf(answer, "%*[^\"]\"%99[^\"]", out->text) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error getting Date&Time - failed parsing modem response");
        return false;
    }
    const int parts = sscanf(out->text, "%2[^/]/%2[^/]/%2[^/],%2[^:]:%2[^:]:%2[^:]%3[^,],%1[^\n]", out->year,
                             out->month, out->day, out->hours, out->minutes, out->seconds, out->zone, out->daylight);
    if (parts < 6) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error getting Date&Time - failed parsing date/time");
        return false;
    }
    return true;
}

const char *LTE_zoneForOffset(int quarters, bool daylight)
{
    for (const ZoneRow &row : kZones) {
        if ((daylight ? row.dst : row.standard) == quarters) {
            return row.zone;
        }
    }
    return nullptr;
}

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
    utc.tm_isdst = -1;
    const time_t asLocal = mktime(&utc);
    *out = static_cast<int>((now - asLocal) / 900);
    return 0;
}

int do_device_and_cellular_have_same_UTC_offset(const char *text, bool *same)
{
    if (text == nullptr || same == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad arguments");
        return 4;
    }
    int yy, mo, dd, hh, mi, ss, zone, dst;
    if (sscanf(text, "%2d/%2d/%2d,%2d:%2d:%2d%3d,%1d", &yy, &mo, &dd, &hh, &mi, &ss, &zone, &dst) != 8) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The date/time string is incorrect");
        return 1;
    }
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

bool synchronize_date_with_LTE(const char *text)
{
    int yy, mo, dd, hh, mi, ss, zone, dst;
    if (text == nullptr ||
        sscanf(text, "%2d/%2d/%2d,%2d:%2d:%2d%3d,%1d", &yy, &mo, &dd, &hh, &mi, &ss, &zone, &dst) != 8) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to set date/time,the string is incorrect");
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "Received LTE date/time: %02d/%02d/%02d,%02d:%02d:%02d zone offset: %+03d dst: %1d", yy, mo, dd, hh, mi,
               ss, zone, dst);
    struct tm local {};
    local.tm_year = 100 + yy;
    local.tm_mon = mo - 1;
    local.tm_mday = dd;
    local.tm_hour = hh;
    local.tm_min = mi;
    local.tm_sec = ss;
    const time_t asUtc = timegm(&local);
    if (asUtc == static_cast<time_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to set date/time, timegm() failed %s", strerror(errno));
        return false;
    }
    // The modem's time is local: UTC is that minus the zone.
    const timespec when{asUtc - 900 * static_cast<time_t>(zone), 0};
    if (board_setRealtimeClock(&when) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to set date/time %s error is %s", text, strerror(errno));
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Date/time applied: %s", text);
    return true;
}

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
    if (std::strcmp(year, "80") == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "The clock is in 1980, automatic timezeone is not possible, set the timezone to the database value");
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
    if (do_device_and_cellular_have_same_UTC_offset(text, &same) != 0 || same) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Total available timezones on the device [%d]",
               static_cast<int>(sizeof kZones / sizeof kZones[0]));
    if (area != nullptr && area->localization.localization_automaticTimeZone != 0) {
        const int quarters = std::atoi(zone);
        int i = 0;
        for (const ZoneRow &row : kZones) {
            VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "iteration [%d] arr [%+03d] zone [%s]...", i++, dst ? row.dst : row.standard,
                       zone);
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
