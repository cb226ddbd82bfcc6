// Time and calendar helpers with the board clock driven and the zone under
// the board root; network and service helpers in the test's own network
// namespace.
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "NetNamespace.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "db.h"
#include "kitcore_net.h"
#include "kitcore_time.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_time.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace paneltest;

namespace {

// A board with the zone of zoneName (copied from this machine's tzdata),
// its shared area, and the board clock at utcSeconds.
class BoardCalendar : public ::testing::Test {
  protected:
    // Can be called again within a test to change zones. The link must be in place before
    // vtlutils_followBoardTimeZone, which is what makes the change take effect.
    void useZone(const std::string &zoneName)
    {
        ASSERT_FALSE(
            board.copyHostFile("/usr/share/zoneinfo/" + zoneName, std::string(VTLUTILS_TIMEZONE_DIR) + zoneName)
                .empty())
            << "tzdata zone missing: " << zoneName;
        // symlink fails on an existing name, so the link of an earlier call has to go first. The
        // result is ignored because there may be no link yet.
        unlink(board.path(VTLUTILS_TIMEZONE_LINK).c_str());
        // The target is relative and resolves from the link's own directory, which keeps the
        // lookup under the board root instead of the machine's zoneinfo.
        ASSERT_EQ(symlink(("zoneinfo/" + zoneName).c_str(), board.path(VTLUTILS_TIMEZONE_LINK).c_str()), 0);
        vtlutils_followBoardTimeZone();
    }
    void SetUp() override
    {
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        // Start from zero so that a value seen later was put there by the test or by the code
        // under test.
        std::memset(shm, 0, sizeof *shm);
    }
    TempBoardRoot board;
    // A TZ inherited from the shell could otherwise decide the local times.
    ScopedEnv tz{"TZ", std::nullopt};
    shared_memory_s *shm = nullptr;
};

// 2026-12-14 is a Monday; 1797206400 is its midnight UTC.
constexpr int64_t kMondayMidnight = 1797206400;

TEST_F(BoardCalendar, DurationsAndTimestamps)
{
    EXPECT_EQ(seconds_to_string(59), "00:00:59");
    EXPECT_EQ(seconds_to_string(86399), "23:59:59");
    EXPECT_EQ(seconds_to_string(86400), "1, 00:00:00");
    // 90061 is 86400 + 3600 + 60 + 1. The day count appears only from 86400 seconds on; 86399
    // still prints without it.
    EXPECT_EQ(seconds_to_string(90061), "1, 01:01:01");
    // The nanoseconds of the first time are the smaller ones, so their difference is negative: 2 s
    // - 0.5 s = 1.5 s.
    EXPECT_DOUBLE_EQ(diffSeconds({5, 250000000}, {3, 750000000}), 1.5);

    useZone("Asia/Kolkata");
    DrivenClock clock(board::ManualClock::kDefaultMonotonicMs, kMondayMidnight);
    clock.advance(123); // the milliseconds are those of the call
    const time_t at = kMondayMidnight;
    EXPECT_EQ(formatUnixTimestampAuxilary(&at), "2026-12-14T05:30:00.123+05:30");
    useZone("UTC");
    EXPECT_EQ(formatUnixTimestampAuxilary(&at), "2026-12-14T00:00:00.123+00:00");
}

TEST_F(BoardCalendar, PermittedRangesAndWeeklySchedules)
{
    useZone("UTC");
    DrivenClock clock(board::ManualClock::kDefaultMonotonicMs, kMondayMidnight + 12 * 3600); // Monday 12:00
    const std::string ranges = "08:00-12:00,14:00-18:00";
    // The end minute belongs to the range: 12:00 still matches 08:00-12:00, and 12:01 is the first
    // minute outside.
    EXPECT_TRUE(utils_isCurrTimeInUserPermitRange(ranges));
    clock.advance(60 * 1000); // 12:01
    EXPECT_FALSE(utils_isCurrTimeInUserPermitRange(ranges));
    // From 12:01, two hours less 60 seconds lands exactly on 14:00, which shows that the start
    // minute is inside as well.
    clock.advance((2 * 3600 - 60) * 1000); // 14:00
    EXPECT_TRUE(utils_isCurrTimeInUserPermitRange(ranges));
    EXPECT_FALSE(utils_isCurrTimeInUserPermitRange("00:00-00:00,14:00-18:00"));
    EXPECT_FALSE(utils_isCurrTimeInUserPermitRange("22:00-06:00")); // crossing midnight never matches
    clock.advance(9 * 3600 * 1000);                                 // 23:00
    EXPECT_FALSE(utils_isCurrTimeInUserPermitRange("22:00-06:00"));
    EXPECT_TRUE(utils_isCurrTimeInUserPermitRange("ab:cd-ef,22:00-23:30")); // a bad range matches nothing

    // Monday 23:00 now.
    const struct tm today = getNextWeekdayDate({"monday"}, "23:01");
    // At 23:00 on Monday the 14th, 23:01 is still ahead, so the same day is chosen.
    EXPECT_EQ(today.tm_mday, 14);
    EXPECT_EQ(today.tm_hour * 60 + today.tm_min, 23 * 60 + 1);
    // A time equal to the present minute counts as past, so the only permitted day moves on a
    // week: 14 + 7 = 21.
    const struct tm nextWeek = getNextWeekdayDate({"monday"}, "23:00");
    EXPECT_EQ(nextWeek.tm_mday, 21);
    EXPECT_EQ(nextWeek.tm_wday, 1);
    // The unknown name is passed over and Sunday alone decides: the first one after Monday the
    // 14th is the 20th.
    const struct tm rollover = getNextWeekdayDate({"sunday", "bogus"}, "07:30");
    EXPECT_EQ(rollover.tm_mday, 20);
    EXPECT_EQ(rollover.tm_sec, 0);
    // An empty list permits every day. 06:00 has passed on the 14th, so the answer is the 15th.
    const struct tm anyDay = getNextWeekdayDate({}, "06:00");
    EXPECT_EQ(anyDay.tm_mday, 15);
    // A time that cannot be parsed leaves the current date and hour in the result, with no other
    // sign of failure in it.
    const struct tm untouched = getNextWeekdayDate({"monday"}, "7:5x");
    EXPECT_EQ(untouched.tm_mday, 14);
    EXPECT_EQ(untouched.tm_hour, 23);

    // One bit per day, starting with Sunday at bit 0: 0x41 has bits 0 and 6 set, Sunday and
    // Saturday. Bit 7, tested next with 0x80, names no day.
    shm->inactivityHaxParams.inactivity_haxp_days = 0x41;
    EXPECT_EQ(unpackInactivityDays(), (std::vector<std::string>{"sunday", "saturday"}));
    shm->inactivityHaxParams.inactivity_haxp_days = 0x80;
    EXPECT_TRUE(unpackInactivityDays().empty());
}

TEST_F(BoardCalendar, SunriseOfTheAlmanacsExampleAndAPolarDay)
{
    // The almanac's worked example: Wayne, New Jersey, 25 June 1990: sunrise
    // 9.441 UT, 5:26 local daylight time.
    useZone("America/New_York");
    DrivenClock clock(board::ManualClock::kDefaultMonotonicMs, 646315200); // 1990-06-25 12:00 UTC
    shm->panelParameters.panel_latitude = 40.9f;
    shm->panelParameters.panel_longitude = -74.3f;
    // The result is in local hours with a decimal fraction. New York is four hours behind UT in
    // June, so 9.441 - 4 = 5.441, or 5:26; the tolerance is one minute.
    EXPECT_NEAR(calculateSunriseSunsetTime(SUNRISE), 5.441f, 1.0f / 60);
    const float sunset = calculateSunriseSunsetTime(SUNSET);
    EXPECT_GT(sunset, 20.0f);
    EXPECT_LT(sunset, 20.7f);
    // With no sunrise to report the result is NaN, which compares false with everything, so
    // callers have to test it with isnan before using it.
    shm->panelParameters.panel_latitude = 78.2f; // Svalbard: the sun does not set
    EXPECT_TRUE(std::isnan(calculateSunriseSunsetTime(SUNRISE)));
}

// ---- Network and services --------------------------------------------------------------------

TEST(KitcoreNet, InterfaceAddresses)
{
    PANEL_REQUIRE_NET_NAMESPACE();
    // Dummy interfaces where the kernel has them, else ifb ones (as netns_run does).
    for (const std::string name : {"kc0", "kc6"}) {
        ASSERT_EQ(std::system(
                      ("ip link add " + name + " type dummy 2>/dev/null || ip link add " + name + " type ifb").c_str()),
                  0);
    }
    // nodad skips duplicate address detection, so the IPv6 address is usable at once and not
    // tentative for a while.
    ASSERT_EQ(std::system("ip addr add 10.0.0.2/24 dev kc0 && ip link set kc0 up && "
                          "ip -6 addr add fd00::2/64 dev kc6 nodad && ip link set kc6 up"),
              0);
    char address[KITCORE_ADDRESS_SIZE] = {};
    EXPECT_EQ(is_interface_online_and_active("kc0", address), 0);
    EXPECT_STREQ(address, "10.0.0.2");
    // 0 is the success value. kc6 is up but was given only an IPv6 address, and it gets the same 1
    // as an interface that does not exist.
    EXPECT_EQ(is_interface_online_and_active("kc6", address), 1);
    EXPECT_EQ(is_interface_online_and_active("nothere", address), 1);
}

TEST(KitcoreNet, AddressesAndCountryCodes)
{
    EXPECT_EQ(buildAndFixURL("keys.example.net/", "/tags/v1"), "https://keys.example.net/tags/v1");
    // Runs of slashes in the path shrink to one, while the pair after the scheme has to survive.
    EXPECT_EQ(buildAndFixURL("https://keys.example.net//a/", "//b"), "https://keys.example.net/a/b");
    EXPECT_EQ(buildAndFixURL("https://keys.example.net", "x"), "https://keys.example.net/x");

    TempBoardRoot board;
    // Found before this test has written a country file. Once the file exists it replaces this
    // source instead of adding to it: the same lookup gives 000 at the end, where Chile's row
    // lacks its number.
    EXPECT_EQ(getCountry("Chile", COUNTRY_CODE_NUMERIC), "152");
    EXPECT_EQ(getCountry("Chile", COUNTRY_CODE_ALPHA3), "CHL");
    EXPECT_EQ(getCountry("chile", COUNTRY_CODE_NUMERIC), "000");
    EXPECT_EQ(getCountry("Chile", 2), "000");
    EXPECT_EQ(getCountry(nullptr, 1), "000");
    // The blank line must not end the reading, since Atlantis comes after it and is expected to be
    // found.
    board.writeFile(KITCORE_COUNTRY_FILE, "France,FRA,250\n\nAtlantis,,ATL,999\nChile,CHL\n");
    EXPECT_EQ(getCountry("Spain", COUNTRY_CODE_NUMERIC), "000"); // the file holds no Spain
    EXPECT_EQ(getCountry("France", COUNTRY_CODE_NUMERIC), "250");
    EXPECT_EQ(getCountry("Atlantis", COUNTRY_CODE_NUMERIC), "999"); // empty fields do not count
    EXPECT_EQ(getCountry("Chile", COUNTRY_CODE_NUMERIC), "000");    // no third field
}

class WifiSwitch : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db_cleanup();
        makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        // Subscribed before any test body runs, so the message cannot be published before the spy
        // is listening.
        spy.subscribe("Process/WIFI_MANAGER_TOPIC");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "SERIALD", nullptr), 0);
    }
    void TearDown() override
    {
        mqttc_disconnect();
        db_cleanup();
    }
    // Members are destroyed in reverse order after TearDown: the spy goes before the broker, and
    // the broker before the board's files.
    TempBoardRoot board;
    MosquittoBroker broker;
    SpySubscriber spy;
    shared_memory_s *shm = nullptr;
};

TEST_F(WifiSwitch, StoredThenTheManagerIsToldAndARefusalTellsNothing)
{
    shm->wifi.wifi_enableWifi = 0;
    EXPECT_EQ(vtlutils_wifi_enable(1, 1), 0u);
    EXPECT_EQ(shm->wifi.wifi_enableWifi, 1);
    // -1 is neither switch state, so a query that stored nothing could not pass for a result.
    int32_t stored = -1;
    ASSERT_EQ(transact_getvalue(&stored, 0, "SELECT wifi_enableWifi FROM panel_config", nullptr), 0u);
    EXPECT_EQ(stored, 1);
    ASSERT_TRUE(spy.waitForCount(1));
    const SpyRecord r = spy.records().at(0);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.topicId, 31u);
    EXPECT_EQ(r.command, 1u);
    EXPECT_EQ(r.sender, "");
    EXPECT_EQ(r.data, (std::vector<uint8_t>{'r', 'e', 's', 't', 'a', 'r', 't', '_', 'c', 'm', 'd', 0}));

    // The trigger aborts each UPDATE of panel_config, so the store fails while the database itself
    // stays open and readable.
    ASSERT_EQ(transact_fast("CREATE TRIGGER refuse BEFORE UPDATE ON panel_config "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              0u);
    EXPECT_NE(vtlutils_wifi_enable(0, 1), 0u);
    // Still the 1 of the first call: a refused store must leave shared memory in step with the
    // database.
    EXPECT_EQ(shm->wifi.wifi_enableWifi, 1);
    // Silence can only be shown by waiting. The first call accounts for one message, so a second
    // within half a second would mean the refusal was announced.
    EXPECT_FALSE(spy.waitForCount(2, std::chrono::milliseconds(500)));
}

} // namespace
