// Banned and preferred networks, the seen-networks report, and Sigfox's
// counters and keep-alive window.
#include "DrivenClock.h"
#include "device_store_fixture.h"
#include "shmem_cellularNetworks.h"
#include "shmem_sigfox.h"
#include "shmem_sigfox_internal.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::DeviceStoreTest;

// The clock is a member, so it is in place before SetUp runs and is released only after TearDown.
// Expiry and report times can then be compared exactly.
class Networks : public DeviceStoreTest {
  protected:
    cellular_s &cellular() { return shm->cellular; }
    paneltest::DrivenClock clock;
};

// The list has a single expiration time for all its items, given in minutes and kept in seconds:
// 10 minutes is now + 600.
TEST_F(Networks, BannedListTakesWholeItemsUntilFullAndExpiresAsOne)
{
    const uint32_t now = static_cast<uint32_t>(board::ManualClock::kDefaultRealtimeSec);
    // Writing straight into the shared area sets the starting list without touching the database;
    // the functions under test work from this shared copy.
    std::strcpy(cellular().banned_networks_list, "123456");
    EXPECT_EQ(vtldb_addToBannedNetworkList("12345", 10), 0u); // a prefix of an item is not the item
    EXPECT_STREQ(cellular().banned_networks_list, "123456,12345");
    EXPECT_EQ(cellular().banned_networks_exparation_time, now + 600);
    // An item already listed is not appended a second time, but it still moves the common
    // expiration, here to now + 59940.
    EXPECT_EQ(vtldb_addToBannedNetworkList("123456", 999), 0u);
    EXPECT_STREQ(cellular().banned_networks_list, "123456,12345");
    EXPECT_EQ(cellular().banned_networks_exparation_time, now + 999 * 60);
    EXPECT_EQ(vtldb_addToBannedNetworkList("12345", 1), 0u); // the expiration only moves later
    EXPECT_EQ(cellular().banned_networks_exparation_time, now + 999 * 60);
    EXPECT_EQ(queryText("SELECT banned_networks_list FROM panel_config"), "123456,12345");

    // The limit is judged on the list as it stands, not on the result. Both additions would give
    // 27 characters (20 + 1 + 6 and 21 + 1 + 5), yet the 20-character list takes its item and the
    // 21-character one is refused with 1.
    std::strcpy(cellular().banned_networks_list, "111111,222222,333333"); // 20 characters
    EXPECT_EQ(vtldb_addToBannedNetworkList("444444", 5), 0u);
    EXPECT_STREQ(cellular().banned_networks_list, "111111,222222,333333,444444");
    std::strcpy(cellular().banned_networks_list, "111111,222222,3333333"); // 21 characters
    EXPECT_EQ(vtldb_addToBannedNetworkList("44444", 5), 1u);

    std::strcpy(cellular().banned_networks_list, "111111,222222,333333");
    // The item moves from one list to the other, and its comma goes with it, so the neighbours
    // stay separated by exactly one.
    EXPECT_EQ(vtldb_addToBannedNetworksToRemoveList("222222"), 0u);
    EXPECT_STREQ(cellular().banned_networks_list, "111111,333333");
    EXPECT_STREQ(cellular().banned_networks_to_remove_list, "222222");
    EXPECT_EQ(vtldb_clearBannedNetworksToRemoveList(), 0u);
    EXPECT_STREQ(cellular().banned_networks_to_remove_list, "");

    EXPECT_EQ(vtldb_clearBannedNetworkList(1), 0u);
    EXPECT_STREQ(cellular().banned_networks_list, "");
    EXPECT_EQ(cellular().banned_networks_exparation_time, BANNED_NETWORKS_EXPIRATION_CLEARED);
    EXPECT_EQ(queryInt("SELECT banned_networks_exparation_time FROM panel_config"), 0);
    EXPECT_EQ(queryText("SELECT banned_networks_list FROM panel_config"), "");
}

TEST_F(Networks, PreferredNetworkAndTheSeenNetworksReport)
{
    // The codes are kept as text: the joined columns read 425015, whereas a numeric 015 would lose
    // its leading zero.
    EXPECT_EQ(vtldb_enablePreferredNetwork(1, "425", "015", 30), 0u);
    EXPECT_EQ(cellular().preferred_network_enabled, 1);
    EXPECT_STREQ(cellular().preferred_network_mnc, "015");
    EXPECT_EQ(queryText("SELECT preferred_network_mcc || preferred_network_mnc FROM panel_config"), "425015");
    // Null codes are accepted when switching off, and the stored expiration is zeroed. When
    // switching on, a null code is refused with 4 and logged.
    EXPECT_EQ(vtldb_enablePreferredNetwork(0, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(cellular().preferred_network_enabled, 0);
    EXPECT_EQ(queryInt("SELECT preferred_network_exparation_time FROM panel_config"), 0);
    vtllog::Capture log;
    EXPECT_EQ(vtldb_enablePreferredNetwork(1, nullptr, "01", 30), 4u);
    EXPECT_TRUE(log.contains("Invalid MCC/MNC pair ((null)/01)"));

    EXPECT_EQ(vtldb_updateReportSeenCellularNetworksPeriodic(2), 0u);
    EXPECT_EQ(shm->controlPanelStatus.lastSeenCellularNetworksReport, 0);
    EXPECT_EQ(vtldb_updateLastCellularNetworksReportNow(), 0u);
    EXPECT_FALSE(vtldb_isItTimeForTheNextSeenCellularNetworksReport());
    // The clock advances in milliseconds. Exactly two days after the last report already counts as
    // due, and the check leaves the stored report time as it was.
    clock.advance(2 * 86400 * 1000ull);
    EXPECT_TRUE(vtldb_isItTimeForTheNextSeenCellularNetworksReport());
    EXPECT_EQ(queryInt("SELECT lastSeenCellularNetworksReport FROM panel_status"),
              static_cast<int32_t>(board::ManualClock::kDefaultRealtimeSec));

    // Period 0 turns the report off. The check then does more than answer false: it clears the
    // time just stored, in shared memory and in the database.
    EXPECT_EQ(vtldb_updateReportSeenCellularNetworksPeriodic(0), 0u);
    EXPECT_EQ(vtldb_updateLastCellularNetworksReportNow(), 0u);
    EXPECT_FALSE(vtldb_isItTimeForTheNextSeenCellularNetworksReport());
    EXPECT_EQ(shm->controlPanelStatus.lastSeenCellularNetworksReport, 0); // reset by the check
    EXPECT_EQ(queryInt("SELECT lastSeenCellularNetworksReport FROM panel_status"), 0);
}

using Sigfox = DeviceStoreTest;

// Another program's trigger refuses every UPDATE of the Sigfox row.
void refuseUpdates()
{
    // ABORT makes the UPDATE statement fail and undoes its changes. SQLite fires the trigger per
    // row, so it refuses only when the table has a row to update.
    ASSERT_EQ(transact_fast("CREATE TRIGGER refuse BEFORE UPDATE ON dialerConfig "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              0u);
}

TEST_F(Sigfox, WindowCountersAndDatabaseTimes)
{
    // Durations are in minutes, and an end before the start falls on the next day: 22:30 to 01:15
    // is 90 + 75 = 165. Equal start and end give 0, not a whole day.
    struct Window {
        uint8_t startHour, startMinute, endHour, endMinute;
        uint16_t duration;
    } const windows[] = {{22, 30, 1, 15, 165}, {10, 0, 10, 0, 0}, {8, 0, 9, 30, 90}};
    for (const Window &w : windows) {
        EXPECT_EQ(vtldb_updateSigFoxKeepAlivePeriod(3, w.startHour, w.startMinute, w.endHour, w.endMinute), 0u);
        uint8_t period = 0, hour = 0, minute = 0;
        uint16_t duration = 0;
        ASSERT_EQ(vtldb_getSigFoxKeepAlive(&period, &hour, &minute, &duration), 0u);
        EXPECT_EQ(duration, w.duration) << int(w.startHour) << ":" << int(w.startMinute);
        EXPECT_EQ(queryInt("SELECT sigfox_keepWindowDurationAlive FROM dialerConfig"), w.duration);
    }

    // The cyclic counter runs from 0 to 127 and wraps, so 126 is followed by 127, 0 and 1.
    shm->sigfox.sigfox_cyclicCounter = 126;
    uint8_t counter = 0;
    for (uint8_t expected : {127, 0, 1}) {
        ASSERT_EQ(vtldb_incrementSigFoxCyclicCounter(), 0u);
        ASSERT_EQ(vtldb_getSigFoxCyclicCounter(&counter), 0u);
        EXPECT_EQ(counter, expected);
    }
    EXPECT_EQ(queryInt("SELECT sigfox_cyclicCounter FROM dialerConfig"), 1);

    // Unlike the cyclic counter this one does not wrap: 254 goes to 255, and the next increment
    // returns 17 and leaves 255.
    ASSERT_EQ(vtldb_setSigFoxDailyCounter(254), 0u);
    EXPECT_EQ(vtldb_incrementSigFoxDailyCounter(), 0u);
    EXPECT_EQ(vtldb_incrementSigFoxDailyCounter(), 17u);
    ASSERT_EQ(vtldb_getSigFoxDailyCounter(&counter), 0u);
    EXPECT_EQ(counter, 255);

    // The database's own clock.
    ASSERT_EQ(vtldb_clearSigFoxDailyCounter(), 0u);
    EXPECT_EQ(shm->sigfox.sigfox_dailyCounter, 0);
    // Starts above the limit checked below, so a call that wrote nothing would fail. The driven
    // clock does not govern the database's time, hence bounds instead of exact values.
    uint32_t elapsed = 99;
    ASSERT_EQ(vtldb_getTimeAfterSigFoxDailyCounterCleared(&elapsed), 0u);
    EXPECT_LT(elapsed, 60u);
    ASSERT_EQ(vtldb_notifySigFoxKeepAliveSent(), 0u);
    EXPECT_GT(shm->sigfox.sigfox_timestampOfYearLastSentKeepAlive, 1700000000u);
    // All four start at 1, so the zero sum shows that each was overwritten. Period 0 disables the
    // keep-alive even though a window from 10:00 to 11:00 is set.
    uint32_t toNext = 1, window = 1, periodSeconds = 1;
    uint8_t inWindow = 1;
    ASSERT_EQ(vtldb_updateSigFoxKeepAlivePeriod(0, 10, 0, 11, 0), 0u);
    ASSERT_EQ(vtldb_getSigFoxKeepAliveTimer(&toNext, &window, &periodSeconds, &inWindow), 0u);
    EXPECT_EQ(toNext + window + periodSeconds + inWindow, 0u); // no keep-alive
    EXPECT_EQ(vtldb_getSigFoxKeepAliveTimer(nullptr, &window, &periodSeconds, &inWindow), 2u);

    const sigfoxIdKey_s credentials{"0A1B2C3D", "00112233445566778899AABBCCDDEEFF"};
    vtllog::Capture log;
    // Comes last because the trigger would also refuse the updates above. After the refusal the
    // shared area must not hold the new key, and no captured log line may contain it.
    refuseUpdates();
    EXPECT_NE(vtldb_updateSigFoxKeyId(&credentials, 1), 0u);
    EXPECT_STRNE(shm->sigfox.sigfox_key, credentials.sigfox_key);
    EXPECT_TRUE(log.noneContains(credentials.sigfox_key));
}

// The keep-alive window for pinned moments. Day 0 is 2026-12-14 (UTC
// midnight 1797206400); the window opens at 10:00 local time for 60 minutes.
TEST(SigfoxKeepAliveWindow, NextKeepAliveForPinnedMoments)
{
    constexpr int64_t kDay = 86400, kMidnight = 1797206400;
    struct Case {
        const char *name;
        int64_t now, zoneOffset, lastSent;
        uint8_t period;
        // Counted from now to the opening of the next window that is due. In the window case it is
        // 10:30, so tomorrow's opening is 84600 seconds away, and period - 1 = 2 more days make
        // 257400.
        uint32_t secondsToNext;
        uint8_t inWindow;
    } const cases[] = {
        {"period 0", kMidnight + 8 * 3600, 0, kMidnight - kDay, 0, 0, 0},
        // Sent yesterday 10:05, now 08:00: due at 10:00 two days after today.
        {"period not over", kMidnight + 8 * 3600, 0, kMidnight - kDay + 10 * 3600 + 300, 3, 2 * 3600 + 2 * kDay, 0},
        // Period over and now inside today's window: the next one period - 1 days after tomorrow's window.
        {"in the window", kMidnight + 10 * 3600 + 1800, 0, kMidnight - 5 * kDay, 3, 23 * 3600 + 1800 + 2 * kDay, 1},
        {"period over, before the window", kMidnight + 9 * 3600, 0, kMidnight - 5 * kDay, 3, 3600, 0},
        // UTC+3 at 00:30 local: local midnight is 30 minutes ago, the window 9.5 hours ahead.
        {"east of UTC after midnight", kMidnight - 3 * 3600 + 1800, 3 * 3600, kMidnight - 5 * kDay, 1, 9 * 3600 + 1800,
         0},
    };
    for (const Case &c : cases) {
        sigfox::KeepAliveInput in{};
        in.now = c.now;
        in.zoneOffset = c.zoneOffset;
        // Local midnight of the local day of now, as UTC seconds.
        const int64_t local = c.now + c.zoneOffset;
        // The zone offset stays in this value. In the UTC+3 case local is kMidnight + 1800, so the
        // day starts at kMidnight, and the window at kMidnight + 36000 is the expected 34200
        // seconds ahead of local.
        in.startOfDayLocal = local - local % kDay;
        in.lastSent = c.lastSent;
        in.periodDays = c.period;
        in.startHour = 10;
        in.durationMinutes = 60;
        sigfox::KeepAliveTimer out;
        ASSERT_EQ(sigfox::keepAliveTimer(in, out), 0u) << c.name;
        EXPECT_EQ(out.secondsToNext, c.secondsToNext) << c.name;
        EXPECT_EQ(out.inWindow, c.inWindow) << c.name;
        EXPECT_EQ(out.periodSeconds, c.period * 86400u) << c.name;
        // With period 0 the window length is reported as 0 too, although 60 minutes were passed
        // in.
        EXPECT_EQ(out.windowSeconds, c.period == 0 ? 0u : 3600u) << c.name;
    }

    sigfox::KeepAliveInput sentLater{};
    sentLater.now = kMidnight;
    sentLater.startOfDayLocal = kMidnight;
    // A last keep-alive even one minute ahead of now is refused with 3 instead of being used to
    // compute a time.
    sentLater.lastSent = kMidnight + 60; // a keep-alive in the future
    sentLater.periodDays = 1;
    sigfox::KeepAliveTimer out;
    EXPECT_EQ(sigfox::keepAliveTimer(sentLater, out), 3u);
}

} // namespace
