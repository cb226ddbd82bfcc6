// Dates, clock checks, uptime and the time zone, on a test board with zone
// files of its own: nothing here depends on this machine's zone.
#include "DrivenClock.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "kitcore.h"
#include "shmem.h"
#include "vtllog_capture.h"
#include "vtlutils.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace paneltest;
using namespace std::chrono_literals;

namespace {

// Checks the date parsers, clock checks, uptime and zone switching against a temporary board
// folder, comparing results with fixed epoch seconds. The BoardZone fixture fills the zone folder
// and sets the link; its tests parse local time through that link, or change it with applyTimeZone
// and read it back with readLink. DrivenClock supplies the time where a test needs a chosen one,
// and vtllog::Capture collects log lines, so the wording of many messages is checked too. Order
// matters inside several tests, because the process's TZ, the shared area and the product codename
// outlive a single call.
std::string readLink(const std::string &path)
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// A board whose zone folder holds copies of this machine's tzdata files (the
// Debian package tzdata) and whose active zone is Europe/Madrid. TZ is unset
// for the test, so local time can only come from the board's link.
class BoardZone : public ::testing::Test {
  protected:
    // A fatal assertion here keeps the test body from running, so no test works on half a zone
    // folder. The link target is relative: it resolves from the link's own folder and so stays
    // under the temporary root.
    void SetUp() override
    {
        for (const char *zone : {"UTC", "Europe/Madrid"}) {
            ASSERT_FALSE(
                board
                    .copyHostFile(std::string("/usr/share/zoneinfo/") + zone, std::string(VTLUTILS_TIMEZONE_DIR) + zone)
                    .empty())
                << "zone file of tzdata missing: " << zone;
        }
        ASSERT_EQ(symlink("zoneinfo/Europe/Madrid", link().c_str()), 0);
    }

    std::string link() const { return board.path(VTLUTILS_TIMEZONE_LINK); }

    TempBoardRoot board;
    ScopedEnv tz{"TZ", std::nullopt};
};

// ---- Local-time parsers ---------------------------------------------------------

TEST_F(BoardZone, LocalFormsReadTheBoardZone)
{
    // Shows that the fixture really unset TZ, so the value found after the first parse was put
    // there by the parser.
    ASSERT_EQ(getenv("TZ"), nullptr);
    EXPECT_EQ(date_string_to_time("12-31-99 23:59:59"), 4102441199);
    const char *tzValue = getenv("TZ");
    ASSERT_NE(tzValue, nullptr);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // leading colon tells the C library that the rest names a zone file.
    EXPECT_EQ(std::string(tzValue).rfind(":" + board.root() + "/data/timezone/", 0), 0u) << tzValue;

    // The month comes first here. July 1st 12:00 at UTC+2 is 10:00 UTC, 1719828000; the 2099 case
    // is 22:59:59 UTC, one hour below the 4102444799 that the timegm test expects for the same
    // fields.
    struct Case {
        const char *text;
        int64_t expected;
    } const dateCases[] = {
        {"12-31-99 23:59:59", 4102441199},   // 2099, winter time (UTC+1), past 2038
        {"07-01-2024 12:00:00", 1719828000}, // summer time (UTC+2)
        {"7-1-24 12:0:0  ", 1719828000},     // any width, trailing blanks
        {"12-31-99 23:59:59x", -1},
        {"12-31-99 23:59:59 1", -1},
        {"12-31-99 23:59", -1},
        {"31/12/2099 23:59:59", -1},
        {"", -1},
        {"-2147483648-1-2147483647 1:1:1", -1}, // does not fit the C library's fields
    };
    for (const Case &c : dateCases) {
        EXPECT_EQ(date_string_to_time(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(date_string_to_time(nullptr), -1);

    // The digits run year, month, day, hour, minute, two each. 12:30 at UTC+1 is 11:30 UTC, so the
    // result is 1704067200 + 41400 = 1704108600.
    EXPECT_EQ(localTimeStrToTimeT("2401011230"), 1704108600); // 1 Jan 2024 12:30, UTC+1
    // 01:00 in Madrid on 1 January 1970 is midnight UTC, so 0 is a valid result and only -1 means
    // failure.
    EXPECT_EQ(localTimeStrToTimeT("7001010100"), 0);          // 70 is 1970
    EXPECT_EQ(bypass_string_to_time("Mon Jul  1 12:00:00 2024"), 1719828000);
    EXPECT_EQ(bypass_string_to_time("Jul 1 12:00:00 2024"), -1);
    EXPECT_EQ(bypass_string_to_time(nullptr), -1);

    // The capture starts after the valid calls, so the count of two belongs to the short text and
    // the null below.
    vtllog::Capture log;
    EXPECT_EQ(localTimeStrToTimeT("24010112"), -1);
    EXPECT_EQ(localTimeStrToTimeT(nullptr), -1);
    EXPECT_EQ(log.count("invalid date time provided"), 2u);
}

TEST_F(BoardZone, RelinkedZoneTakesEffectInThisProcess)
{
    const char *text = "07-01-2024 12:00:00";
    // This first parse loads Madrid into the process. The later results therefore show that a
    // relink replaces a zone already in use: the same text read as UTC is 7200 seconds later, and
    // going back restores the first value.
    ASSERT_EQ(date_string_to_time(text), 1719828000);
    ASSERT_EQ(applyTimeZone("UTC", false), VTL_NO_ERROR);
    EXPECT_EQ(date_string_to_time(text), 1719835200);
    ASSERT_EQ(applyTimeZone("Europe/Madrid", false), VTL_NO_ERROR);
    EXPECT_EQ(date_string_to_time(text), 1719828000);
}

// ---- UTC parsers ------------------------------------------------------------------

TEST(DateLimited, FormsRangesAndTheirLogLines)
{
    // Day comes first and the result is UTC: 12:30 adds 45000 seconds to 1735603200, giving
    // 1735648200. A two-digit year is logged as typed (0099) although it is converted to 1999, and
    // 69 becomes 2069.
    struct Case {
        const char *text;
        int64_t expected;
        const char *line; // a line that must be logged
        int level;
    } const cases[] = {
        {"31/12/2024", 1735603200, "Parsed date without time: 31/12/2024", VTLLOG_LEVEL_DETAIL},
        {"31/12/2024 12:30", 1735648200, "Parsed date with time: 31-12-2024 12:30", VTLLOG_LEVEL_DETAIL},
        {"1/2/2024", 1706745600, "Parsed date without time: 01/02/2024", VTLLOG_LEVEL_DETAIL},
        {"31/12/99", 946598400, "Parsed date without time: 31/12/0099", VTLLOG_LEVEL_DETAIL},  // 1999
        {"31/12/69", 3155673600, "Parsed date without time: 31/12/0069", VTLLOG_LEVEL_DETAIL}, // 2069
        {"31/12/2024 24:00", -1, "Invalid time values: hour=24, min=0", VTLLOG_LEVEL_ERROR},
        {"31/12/2024 23:60", -1, "Invalid time values: hour=23, min=60", VTLLOG_LEVEL_ERROR},
        {"32/01/2024", -1, "Invalid date values: year=2024, day=32, month=1", VTLLOG_LEVEL_ERROR},
        {"01/13/2024", -1, "Invalid date values: year=2024, day=1, month=13", VTLLOG_LEVEL_ERROR},
        {"0/12/2024", -1, "Invalid date values: year=2024, day=0, month=12", VTLLOG_LEVEL_ERROR},
        {"2024-12-31", -1, "Invalid date format, expected 'DD/MM/YYYY' or 'DD-MM-YYYY HH:mm'", VTLLOG_LEVEL_ERROR},
        {"31/12/2024 12", -1, "Invalid date format, expected 'DD/MM/YYYY' or 'DD-MM-YYYY HH:mm'", VTLLOG_LEVEL_ERROR},
        {"01/01/200", -1, "Invalid date values: year=200, day=1, month=1", VTLLOG_LEVEL_ERROR},
        {nullptr, -1, "Date string is NULL", VTLLOG_LEVEL_ERROR},
    };
    for (const Case &c : cases) {
        // A new capture for each case keeps a line logged by an earlier case from satisfying this
        // one.
        vtllog::Capture log;
        const char *shown = c.text != nullptr ? c.text : "(null)";
        EXPECT_EQ(date_string_to_time_limited(c.text), c.expected) << shown;
        bool found = false;
        for (const vtllog::CapturedLine &line : log.lines()) {
            // Text and level must match on the same captured line; the right text at another level
            // does not count. The text may be only part of the line.
            found = found || (line.text.find(c.line) != std::string::npos && line.level == c.level);
        }
        EXPECT_TRUE(found) << shown << ": no line \"" << c.line << "\" at " << c.level;
    }
}

TEST(DateTools, EightDigitsAndNothingElse)
{
    // The order is day, month, year, without separators. Six digits mean a two-digit year, so
    // "010124" is 1 January 2024. A trailing blank is refused here, unlike in the local form with
    // dashes.
    struct Case {
        const char *text;
        int64_t expected;
    } const cases[] = {
        // 2099 lies past 2038; a year is two or four digits: "0101200" is no date.
        {"01012000", 946684800},
        {"31122099", 4102358400},
        {"31121999", 946598400},
        {"010124", 1704067200},
        {"0101200", -1},
        {"01010200", -1},
        {"01012000x", -1},
        {"01012000 ", -1},
        {"0101", -1},
        {"", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(date_string_to_time_tools(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(date_string_to_time_tools(nullptr), -1);
}

// ---- timegm ------------------------------------------------------------------------

TEST_F(BoardZone, TimegmIgnoresTheZoneAndLeavesItAlone)
{
    // The fixture leaves TZ unset, and building a std::string from a null getenv result is
    // undefined, so the zone has to be put into TZ first. The copy keeps the old value even if the
    // environment changes later.
    vtlutils_followBoardTimeZone();
    const std::string tzBefore = getenv("TZ");
    struct tm t;
    memset(&t, 0, sizeof t);
    // tm_year counts from 1900 and tm_mon from 0, so these fields mean 31 December 2099, 23:59:59.
    t.tm_year = 199;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    EXPECT_EQ(vtlutils_timegm_to_epoch(&t), 4102444799);
    EXPECT_EQ(t.tm_mday, 31);
    EXPECT_EQ(getenv("TZ"), tzBefore);
    EXPECT_EQ(date_string_to_time("07-01-2024 12:00:00"), 1719828000) << "local time still Madrid";
    EXPECT_EQ(vtlutils_timegm_to_epoch(nullptr), -1);

    // Fields outside their range carry over as the C library's timegm does.
    const int fields[][6] = {
        {124, 12, 1, 0, 0, 0},    {124, -1, 1, 0, 0, 0},  {124, 1, 29, 0, 0, 0},  {123, 1, 29, 0, 0, 0},
        {100, 1, 29, 12, 0, 60},  {0, 0, 0, 0, 0, 0},     {70, 0, 1, -1, 0, 0},   {-1000, 5, 15, 3, 4, 5},
        {69, 11, 31, 23, 59, 59}, {400, 2, 1, 25, 61, 0}, {138, 0, 19, 3, 14, 8}, {124, -25, 400, 0, -90, 7},
    };
    // Each row is year, month, day, hour, minute, second in struct tm terms. {124, 12, 1, ...}
    // carries into 1 January 2025, {70, 0, 1, -1, 0, 0} is -3600, and {138, 0, 19, 3, 14, 8} is
    // 2147483648, the first second past a signed 32-bit count. {69, 11, 31, 23, 59, 59} is truly
    // -1, the same value a null pointer gives.
    for (const auto &f : fields) {
        struct tm a;
        memset(&a, 0, sizeof a);
        a.tm_year = f[0];
        a.tm_mon = f[1];
        a.tm_mday = f[2];
        a.tm_hour = f[3];
        a.tm_min = f[4];
        a.tm_sec = f[5];
        // timegm normalises the struct it is given, so it works on its own copy, taken before
        // either conversion runs.
        struct tm b = a;
        EXPECT_EQ(vtlutils_timegm_to_epoch(&a), static_cast<int64_t>(timegm(&b)))
            << f[0] << " " << f[1] << " " << f[2] << " " << f[3] << " " << f[4] << " " << f[5];
    }
}

// ---- Clock checks and uptime -----------------------------------------------------

TEST_F(BoardZone, RtcSynchedFromTheLocalYearOfTheBoardClock)
{
    // A local year of 2020 is refused and 2021 accepted. Midnight in Madrid falls at 1609455600,
    // one second after the last case, so a check on the UTC year would fail the third case.
    struct Case {
        int64_t now;
        bool synched;
        const char *line;
    } const cases[] = {
        {1700000000, true, "local time [2023]"},
        {1600000000, false, nullptr},
        {1609457400, true, "local time [2021]"}, // 31 Dec 2020 23:30 UTC is 2021 in Madrid
        {1609455599, false, nullptr},            // 22:59:59 UTC, still 2020 there
    };
    for (const Case &c : cases) {
        DrivenClock clock(board::ManualClock::kDefaultMonotonicMs, c.now);
        vtllog::Capture log;
        EXPECT_EQ(_RTC_is_synched(), c.synched) << c.now;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << c.now;
        } else {
            // A null line in the table means that the year message must be absent, not merely
            // different.
            EXPECT_FALSE(log.contains("local time [")) << c.now;
        }
    }
}

TEST(SystemTime, TrustNeedsALateTimeAndASetClock)
{
    TempBoardRoot board;
    // The limit itself is refused: 400000000 fails, while 400000001 passes further down.
    EXPECT_FALSE(vtlutils_isSystemTimeOk(400000000));
    EXPECT_FALSE(vtlutils_isSystemTimeOk(-1));
    // No shared area: nothing says the clock is unset.
    ASSERT_EQ(vtldb_getSharedMemory(), nullptr) << "this test needs a process that has not mapped the area";
    EXPECT_TRUE(vtlutils_isSystemTimeOk(400000001));

    // The check without a shared area has to come before this call. From here on a late time is
    // not enough: with both flags at zero even 1700000000 is refused.
    ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    EXPECT_FALSE(vtlutils_isSystemTimeOk(1700000000));
    shm->localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork = 1;
    EXPECT_TRUE(vtlutils_isSystemTimeOk(1700000000));
    EXPECT_FALSE(vtlutils_isSystemTimeOk(400000000));
    // The first flag is cleared before the second is set, which shows that either one is enough by
    // itself.
    shm->localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork = 0;
    shm->noDBParameters._posesoTimeApplied = 1;
    EXPECT_TRUE(vtlutils_isSystemTimeOk(1700000000));
    shm->noDBParameters._posesoTimeApplied = 0;
    EXPECT_FALSE(vtlutils_isSystemTimeOk(4102444799));
}

TEST(Uptime, ReadsTheBoardsProcUptime)
{
    TempBoardRoot board;
    double up = -1.0;
    double idle = -1.0;
    {
        // Without the file: the board's monotonic time.
        paneltest::DrivenClock clock(1234500);
        // 1,234,500 milliseconds come back as 1234.5 seconds, with idle reported as 0. The clock
        // lives only in this block, so the values read later come from the file.
        EXPECT_EQ(utils_get_cp_uptime(&up, &idle), 1);
        EXPECT_DOUBLE_EQ(up, 1234.5);
        EXPECT_DOUBLE_EQ(idle, 0.0);
    }

    board.writeFile("/proc/uptime", "12345.67 890.12\n");
    EXPECT_EQ(utils_get_cp_uptime(&up, &idle), 1);
    EXPECT_DOUBLE_EQ(up, 12345.67);
    EXPECT_DOUBLE_EQ(idle, 890.12);
    // The idle pointer may be null, but the uptime pointer may not; 1 means success and 0 failure.
    EXPECT_EQ(utils_get_cp_uptime(&up, nullptr), 1);
    EXPECT_EQ(utils_get_cp_uptime(nullptr, &idle), 0);

    board.writeFile("/proc/uptime", "garbage\n");
    // Set back to a value no uptime can have, so that a failed call which still wrote its output
    // would be noticed.
    up = -1.0;
    EXPECT_EQ(utils_get_cp_uptime(&up, &idle), 0);
    EXPECT_EQ(up, -1.0);
}

// ---- Time zone ---------------------------------------------------------------------

TEST_F(BoardZone, EmptyNameLinksUtcInsideTheBoard)
{
    vtllog::Capture log;
    EXPECT_EQ(applyTimeZone("", false), VTL_NO_ERROR);
    EXPECT_TRUE(log.contains("Time zone not defined, setting default UTC"));
    EXPECT_EQ(readLink(link()), "zoneinfo/UTC");
    char resolved[PATH_MAX];
    // The link text alone does not show where it leads, so realpath follows it and the result is
    // compared with the UTC file under the board's root.
    ASSERT_NE(realpath(link().c_str(), resolved), nullptr);
    EXPECT_EQ(std::string(resolved), board.path("/data/timezone/zoneinfo/UTC"));

    EXPECT_EQ(applyTimeZone("Europe/Madrid", false), VTL_NO_ERROR);
    EXPECT_TRUE(log.contains("Applying timezone: [Europe/Madrid]"));
    EXPECT_EQ(readLink(link()), "zoneinfo/Europe/Madrid");
    EXPECT_FALSE(log.contains("SYS_BROADCAST_TIMEZONE_CHANGED")) << "notify false";
}

TEST_F(BoardZone, UnknownZoneKeepsThePreviousLink)
{
    vtllog::Capture log;
    board.writeFile("/data/timezone/zoneinfo/Europe/Nowhere/.keep", "");
    // Three ways of not being a zone file: a path that is absent, the Europe folder made by the
    // fixture, and a folder that exists only because .keep was written into it. A check for mere
    // existence would accept the last two.
    for (const char *name : {"Mars/Olympus", "Europe", "Europe/Nowhere"}) {
        EXPECT_EQ(applyTimeZone(name, true), VTL_CYCLE_PERMANENT) << name;
        EXPECT_TRUE(log.contains(std::string("Time zone file doesn't exist: '/data/timezone/zoneinfo/") + name + "'"))
            << name;
    }
    EXPECT_EQ(readLink(link()), "zoneinfo/Europe/Madrid");
    EXPECT_FALSE(log.contains("SYS_BROADCAST_TIMEZONE_CHANGED"));
}

TEST_F(BoardZone, NamesThatLeaveTheZoneFolderAreRefused)
{
    // A file that exists just outside the zone folder, so a refusal is not
    // merely "not found".
    board.writeFile("/data/timezone/outside", std::string("TZif"));
    // This name has 7 + 120 = 127 characters. The zone folder's path takes 24, so the file written
    // next sits at the full path cut to 127 characters. Code that shortened the path instead of
    // refusing the name would find that file.
    const std::string tooLong = "Europe/" + std::string(120, 'x');
    board.writeFile(std::string(VTLUTILS_TIMEZONE_DIR) + tooLong.substr(0, 127 - 24), "TZif");
    // Some of these would still reach a real file: "Europe/../../outside" leads to the file
    // written above, and "Europe//Madrid" to the active zone. The refusal must therefore come from
    // the form of the name, and the link must stay as it was after each one.
    for (const std::string &name :
         {std::string("../outside"), std::string("/data/timezone/outside"), std::string("Europe/../../outside"),
          std::string(".."), std::string("Europe//Madrid"), std::string("Europe/Madrid/"), std::string("/UTC"),
          tooLong}) {
        vtllog::Capture log;
        EXPECT_EQ(applyTimeZone(name.c_str(), true), VTL_INVALID_PARAMETER) << name;
        EXPECT_TRUE(log.contains("Timezone not applied, invalid zone name")) << name;
        EXPECT_EQ(readLink(link()), "zoneinfo/Europe/Madrid") << name;
    }

    vtllog::Capture log;
    EXPECT_EQ(applyTimeZone(nullptr, true), VTL_INVALID_PARAMETER);
    EXPECT_TRUE(log.contains("Timezone not applied, argument timeZoneString is null"));
}

TEST_F(BoardZone, LinkFailureIsReported)
{
    // The link goes first so that the same path can become a folder. Because that folder holds a
    // file, it can be neither unlinked nor replaced by a rename.
    ASSERT_EQ(unlink(link().c_str()), 0);
    board.writeFile("/data/timezone/localtime/occupied", "x"); // a folder in the way
    vtllog::Capture log;
    EXPECT_EQ(applyTimeZone("UTC", true), VTL_INVALID_PARAMETER);
    EXPECT_TRUE(log.contains("Failed to create localtime symlink: /data/timezone/zoneinfo/UTC <-- "
                             "/data/timezone/localtime, Error: "));
    EXPECT_FALSE(log.contains("SYS_BROADCAST_TIMEZONE_CHANGED"));
    struct stat st;
    // lstat looks at the path itself, so a link pointing to a folder would not pass for the
    // folder.
    ASSERT_EQ(lstat(link().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // No temporary link is left behind.
    std::set<std::string> entries;
    // Comparing the whole set of names catches a leftover link whatever it is called.
    for (const auto &entry : std::filesystem::directory_iterator(board.path("/data/timezone"))) {
        entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, (std::set<std::string>{"localtime", "zoneinfo"}));
}

TEST_F(BoardZone, ChangeIsBroadcastExceptOnHaxOrWithoutNotify)
{
    MosquittoBroker broker;
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "TZTEST", nullptr), 0);
    // The spy subscribes before the first change, since a subscriber does not get ordinary
    // messages published earlier.
    SpySubscriber spy;
    spy.subscribe("Process/ALL");

    vtllog::Capture log;
    // Each of the three calls moves to a zone other than the current one, so a missing broadcast
    // cannot be put down to an unchanged zone. Only the last has both notify set and a product
    // other than Hax.
    EXPECT_EQ(applyTimeZone("UTC", false), VTL_NO_ERROR);
    kitcore_testSetProductCodename(PRODUCT_CODENAME_HAX);
    EXPECT_EQ(applyTimeZone("Europe/Madrid", true), VTL_NO_ERROR);
    kitcore_testSetProductCodename(PRODUCT_CODENAME_ZEP);
    EXPECT_EQ(applyTimeZone("UTC", true), VTL_NO_ERROR);
    // Reset before the next fatal assertion, which could leave the test early with the codename
    // still replaced.
    kitcore_testResetProductCodename();

    // The three changes went out in order on one connection: once the last
    // one's broadcast is here, an earlier one would be too.
    ASSERT_TRUE(spy.waitForCount(1));
    const std::vector<SpyRecord> records = spy.recordsOn("Process/ALL");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].valid);
    EXPECT_EQ(records[0].sender, "");
    EXPECT_EQ(records[0].command, SYS_BROADCAST_TIMEZONE_CHANGED);
    EXPECT_EQ(records[0].topicId, 0u);
    EXPECT_EQ(records[0].length, 0u);
    // The payload length is 0, so these 20 bytes are the message without any data.
    EXPECT_EQ(records[0].rawSize, 20u);
    EXPECT_EQ(log.count("Sending a broadcast mqtt message to all processes to notify them that the time zone has "
                        "changed"),
              1u);
    EXPECT_TRUE(log.contains("The SYS_BROADCAST_TIMEZONE_CHANGED message was sent (result=0)"));
    EXPECT_EQ(readLink(link()), "zoneinfo/UTC");
    mqttc_disconnect();
}

} // namespace
