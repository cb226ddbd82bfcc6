/*
 * libkitcore time and calendar helpers: sunrise and sunset at the panel's
 * location, durations and timestamps as text, a user's permitted time
 * ranges, the next date of a weekly schedule and the weekdays of the
 * inactivity check. Local time is the board's (its zone link) and "now" the
 * board clock's. A malformed time or day name changes nothing and stops
 * nothing.
 */
#ifndef KITCORE_TIME_H
#define KITCORE_TIME_H

#include <ctime>
#include <string>
#include <vector>

typedef enum {
    SUNRISE = 0,
    SUNSET = 1,
} sunPosition;

/* Today's sunrise or sunset in local hours (6.5 for 06:30); not a number
 * where the sun does not rise or set that day. */
float calculateSunriseSunsetTime(sunPosition position);

/* a - b in seconds. */
double diffSeconds(const struct timespec &a, const struct timespec &b);

/* "[<days>, ]HH:MM:SS" of a non-negative duration. */
std::string seconds_to_string(long seconds);

/* "%FT%T", the milliseconds of the present moment (".mmm") and the offset
 * from UTC ("+05:30"). The time_t form converts to local time first. */
std::string formatUnixTimestampAuxilary(const struct tm *time);
std::string formatUnixTimestampAuxilary(const time_t *time);

/* Whether now (hour and minute) lies in one of the ranges
 * "HH:MM-HH:MM,HH:MM-HH:MM": both ends inclusive; a range whose start equals
 * its end ends the check with false; one that crosses midnight never
 * matches. */
bool utils_isCurrTimeInUserPermitRange(const std::string &ranges);

/* The next occurrence of one of the weekdays ("sunday" ... "saturday"; none:
 * every day) at "HH:MM": today when that minute is still ahead. */
struct tm getNextWeekdayDate(const std::vector<std::string> &days, const std::string &time);

/* The weekday names of the inactivity mask, Sunday first. */
std::vector<std::string> unpackInactivityDays();

#endif /* KITCORE_TIME_H */
