// The setters of the partition records: state changes and the arming
// statistics they keep (with a driven clock and the board's "/proc/uptime"),
// the alarm flags, the previous arm type, the arming ability, the usage
// counter reset and the maintenance mode.
#include "DrivenClock.h"
#include "db_PartitionInfo.h"
#include "device_store_fixture.h"
#include "security_vtl.h"
#include "vtllog_capture.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Wall-clock seconds at the start of each test. now() adds the time the driven clock has moved
// since then, so 30 s into a test it gives 1700000030.
constexpr int64_t kNow = 1700000000;

// The tests arrange the shared record, call a setter, then check both the shared area and the
// partition_info row. Time reaches the code under test by two ways, a driven clock and a written
// /proc/uptime; advance() keeps them in step, so now() and uptime() give the exact stamps to
// expect.
class PartitionSetters : public storetest::KeyedTableTest {
  protected:
    PartitionSetters() : KeyedTableTest("partition_info", "id") {}

    void SetUp() override
    {
        KeyedTableTest::SetUp();
        // As the fill leaves them: every partition disarmed.
        for (partitioninfo_tbl_t &p : shm->controlPanelStatus.partitions) {
            // State 0 means alarm, so a record left zeroed would start its test in alarm and the
            // arming statistics would begin from the wrong state.
            p.state = STATE_DISARM;
        }
        writeUptime();
    }

    // The clock and the uptime move together.
    void advance(uint32_t seconds)
    {
        // Widened before the multiplication: in 32 bits the product would wrap from 4294968
        // seconds on. The clock moves first because writeUptime() takes its value from it.
        clock.advance(uint64_t{seconds} * 1000);
        writeUptime();
    }
    void writeUptime()
    {
        char text[64];
        // The first number is the uptime in seconds, 5000.00 at the start. The tests advance by
        // whole seconds, so two decimals lose nothing and a stored uptime can be compared with
        // uptime() for equality.
        snprintf(text, sizeof text, "%.2f 10.00\n", uptime());
        board.writeFile("/proc/uptime", text);
    }
    double uptime() const { return static_cast<double>(clock.monotonicMs()) / 1000.0; }
    uint32_t now() const { return static_cast<uint32_t>(kNow + (clock.monotonicMs() - kStartMs) / 1000); }

    // Gives a reference into the live shared area, without a range check. A test that needs the
    // values from before a call has to copy the record first.
    partitioninfo_tbl_t &partition(uint32_t id) { return shm->controlPanelStatus.partitions[id]; }

    // A record as security passes it: its state and flags.
    static partitioninfo_tbl_t request(uint32_t state, uint32_t armForced = 0, uint8_t armedAfterAlarm = 0)
    {
        // Value-initialised, so the counters, times and flags not named here are passed as 0.
        partitioninfo_tbl_t r{};
        r.state = state;
        r.armForced = armForced;
        r.armedAfterAlarm = armedAfterAlarm;
        return r;
    }
    void change(uint32_t id, const partitioninfo_tbl_t &record)
    {
        // A fatal assertion in a helper leaves only the helper: the calling test is marked failed
        // but runs on.
        ASSERT_EQ(vtldb_updateControlPanelPartitionsInfos(record, id), 0u);
    }

    static constexpr uint64_t kStartMs = 5000000;
    paneltest::DrivenClock clock{kStartMs, kNow};
};

// Walks one partition through exit time, arm, alarm, arm again and alarm again. The second arm
// comes with armedAfterAlarm set and must renew the arm time without raising the count.
TEST_F(PartitionSetters, ArmingCountsOnceAndStampsItsTimes)
{
    change(0, request(STATE_EXIT_TIME, 1));
    EXPECT_EQ(partition(0).state, static_cast<uint32_t>(STATE_EXIT_TIME));
    EXPECT_EQ(partition(0).numberOfArms, 0u) << "exit time is no arm yet";
    EXPECT_EQ(partition(0).lastArmOrArmDelayTimestamp, now());

    advance(30);
    change(0, request(STATE_ARM, 1));
    EXPECT_EQ(partition(0).numberOfArms, 1u);
    // Two kinds of time are kept: the start of the arming as uptime, here 5030.0, and the last arm
    // or arm delay as wall-clock seconds, here 1700000030.
    EXPECT_EQ(partition(0).armingStartUptime, uptime());
    EXPECT_EQ(partition(0).lastArmOrArmDelayTimestamp, now());
    EXPECT_EQ(partition(0).armForced, 1u);

    advance(10);
    const uint32_t alarmAt = now();
    change(0, request(STATE_ALARM, 1));
    // With a first alarm both stamps are 1700000040. The next alarm, 10 s later, moves
    // lastAlarmTimestamp to 1700000050 and leaves the other.
    EXPECT_EQ(partition(0).lastAlarmTimestamp, alarmAt);
    EXPECT_EQ(partition(0).firstAlarmAfterDisarmTimestamp, alarmAt);

    advance(10);
    change(0, request(STATE_ARM, 1, 1)); // armed again after the alarm: no new arm
    change(0, request(STATE_ALARM, 1, 1));
    EXPECT_EQ(partition(0).numberOfArms, 1u);
    EXPECT_EQ(partition(0).lastAlarmTimestamp, now());
    EXPECT_EQ(partition(0).firstAlarmAfterDisarmTimestamp, alarmAt) << "the first alarm after the disarm stays";

    // The row follows every change.
    EXPECT_EQ(rowInt("state", 0), 0) << "alarm";
    EXPECT_EQ(rowInt("armForced", 0), 1);
    EXPECT_EQ(rowInt("armedAfterAlarm", 0), 1);
    EXPECT_EQ(rowInt("numberOfArms", 0), 1);
    EXPECT_EQ(static_cast<uint32_t>(rowInt("lastAlarmTimestamp", 0)), now());
    EXPECT_EQ(static_cast<uint32_t>(rowInt("firstAlarmAfterDisarmTimestamp", 0)), alarmAt);
    EXPECT_EQ(static_cast<uint32_t>(rowInt("lastArmOrArmDelayTimestamp", 0)), now());

    // A reload gives the same statistics.
    const partitioninfo_tbl_t written = partition(0);
    // The load replaces the whole record from the row, so equal values afterwards show that the
    // statistics were really stored and not just kept in the shared area.
    ASSERT_EQ(vtldb_getPartitionInfo(shm, 0), 0u);
    EXPECT_EQ(partition(0).numberOfArms, written.numberOfArms);
    EXPECT_EQ(partition(0).lastAlarmTimestamp, written.lastAlarmTimestamp);
    EXPECT_EQ(partition(0).firstAlarmAfterDisarmTimestamp, written.firstAlarmAfterDisarmTimestamp);
}

TEST_F(PartitionSetters, DisarmingAddsTheWholeMinutesSinceTheArmingOrTheLastReset)
{
    // The minutes run from the later of the arming and the counter reset, rounded down. Armed for
    // 90 s with an old reset gives 1; a reset 150 s before the disarm cuts 600 s of arming down to
    // 150 s, which gives 2.
    struct Case {
        uint32_t armedSeconds;
        int32_t resetAgo; // seconds before the disarm; negative: in the future
        uint32_t minutes;
    } const cases[] = {
        {90, 100000, 1},                                  // reset long before the arming
        {90, 30, 0},                                      // counters reset 30 s ago
        {600, 150, 2},   {59, 100000, 0}, {600, -100, 0}, // a reset in the future adds nothing
    };
    for (const Case &c : cases) {
        partition(2) = request(STATE_DISARM);
        // Starting from 7 shows that the minutes are added to the old total and do not replace it:
        // the first case ends at 8.
        partition(2).timeInArmStateMinutes = 7;
        change(2, request(STATE_ARM, 2));
        advance(c.armedSeconds);
        // Set after the clock has moved, so that resetAgo counts back from the moment of the
        // disarm. With -100 the reset lies 100 s ahead of now(), which gives the warning checked
        // below.
        shm->controlPanelStatus.lastIUSCountersReset = static_cast<int32_t>(now()) - c.resetAgo;
        // Built anew for each case, so the warning is looked for among the lines of this disarm
        // alone.
        vtllog::Capture capture;
        change(2, request(STATE_DISARM, 2));
        EXPECT_EQ(partition(2).timeInArmStateMinutes, 7 + c.minutes) << c.armedSeconds << " " << c.resetAgo;
        EXPECT_EQ(rowInt("timeInArmStateMinutes", 2), static_cast<int32_t>(7 + c.minutes));
        EXPECT_EQ(capture.contains("One of the parameter greater then current time lastIUSCountersReset["),
                  c.resetAgo < 0);
        EXPECT_EQ(partition(2).armForced, 0u) << "a disarm clears the forced arming";
        // Disarming restarts armingStartUptime as arming does, so the field holds the uptime of
        // the last arm change in either direction.
        EXPECT_EQ(partition(2).armingStartUptime, uptime()) << "a disarm is an arm change";
        EXPECT_EQ(partition(2).lastDisarmTimestamp, now());
        EXPECT_EQ(partition(2).firstAlarmAfterDisarmTimestamp, 0u);
        EXPECT_EQ(rowInt("armForced", 2), 0);
        advance(1);
    }
}

// When the state does not change, the record takes four flags from the caller and keeps its own
// statistics, so a caller may pass a record whose counters and times are stale or empty.
TEST_F(PartitionSetters, SameStateTakesTheCallersFlagsOnly)
{
    change(1, request(STATE_ARM));
    // Copied after the arming, this becomes the expected record once the four flags are set in it
    // below.
    partitioninfo_tbl_t stored = partition(1);
    partitioninfo_tbl_t same = request(STATE_ARM, 2, 1);
    same.lastDetectionCmd = SEC_DETECTION_IMMEDIATE_EVENT;
    same.alarmInMemory = 1;
    same.armingStartUptime = 12345.0; // the caller's statistics are not taken
    same.numberOfArms = 99;
    same.lastDisarmTimestamp = 42;
    same.haxZoneInfo[3] = 77;
    // Without this step a time wrongly stamped by the second call would equal the old one and go
    // unnoticed.
    advance(60);
    change(1, same);

    stored.armForced = 2;
    stored.armedAfterAlarm = 1;
    stored.lastDetectionCmd = SEC_DETECTION_IMMEDIATE_EVENT;
    stored.alarmInMemory = 1;
    // The comparison covers the whole record, so the 99 arms, the false times and the haxZoneInfo
    // entry of the request must all have been left out.
    EXPECT_EQ(std::memcmp(&partition(1), &stored, sizeof stored), 0);
    EXPECT_EQ(rowInt("armForced", 1), 2);
    EXPECT_EQ(rowInt("armedAfterAlarm", 1), 1);
    EXPECT_EQ(rowInt("numberOfArms", 1), 1);
}

// Partition 8 is a valid number for the state setter, with the usual counting, but no row is made
// for it. Numbers from MAX_PARTITION_ID on are refused with 45.
TEST_F(PartitionSetters, FdnLivesInTheSharedAreaOnlyAndOtherNumbersAreRefused)
{
    change(PARTITION_FDN, request(STATE_ARM));
    EXPECT_EQ(partition(PARTITION_FDN).state, static_cast<uint32_t>(STATE_ARM));
    EXPECT_EQ(partition(PARTITION_FDN).numberOfArms, 1u);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM partition_info WHERE id = 8"), 0);

    // A copy of the entire area, so that a refused call writing past the partition array into a
    // neighbouring field would show up too.
    const shared_memory_s before = *shm;
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_updateControlPanelPartitionsInfos(request(STATE_ALARM), MAX_PARTITION_ID), 45u);
    EXPECT_EQ(vtldb_updateControlPanelArmAfterAlarm(1, MAX_PARTITION_ID), 45u);
    // The largest unsigned value would be -1 if it were read as signed; it has to fail the range
    // check like any other number that is too big.
    EXPECT_EQ(vtldb_updateControlPanelAlarmInMemory(1, 0xFFFFFFFFu), 45u);
    EXPECT_EQ(vtldb_updateArmingAbility(1, MAX_PARTITION_ID), 45u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(capture.count("out of range"), 4u);
}

// The shared record counts as the result of this setter. A failed row update gives a warning but
// still returns 0, so a caller cannot learn of it from the return value; the alarm flag setters,
// in contrast, report it.
TEST_F(PartitionSetters, AFailedRowKeepsTheSharedRecordAndTheResult)
{
    breakTable();
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_updateControlPanelPartitionsInfos(request(STATE_ARM), 3), 0u);
    EXPECT_EQ(partition(3).state, static_cast<uint32_t>(STATE_ARM));
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_WARNING, "Can't update partition_info of partition 3"));
}

// Other programs read the record while security changes it: the state is
// replaced in one store and never reads 0 (alarm) on its way.
TEST_F(PartitionSetters, ReaderNeverSeesAlarmWhileTheStateChanges)
{
    const shared_memory_s *reader = vtldb_getSharedMemory();
    // Checked before the thread starts: a fatal assertion returns from the test, and destroying a
    // std::thread that is still joinable ends the program.
    ASSERT_NE(reader, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0}, alarms{0};
    std::thread poller([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            // An atomic load makes the poller fetch the state from memory on each pass, where a
            // plain read in a loop could be kept in a register.
            if (__atomic_load_n(&reader->controlPanelStatus.partitions[4].state, __ATOMIC_RELAXED) == STATE_ALARM) {
                alarms.fetch_add(1, std::memory_order_relaxed);
            }
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // None of these states is 0, and the partition starts disarmed, so a single 0 seen by the
    // poller can only come from the middle of a change.
    const uint32_t states[] = {STATE_EXIT_TIME, STATE_ARM, STATE_ENTRY_TIME, STATE_DISARM};
    for (int round = 0; round < 100; ++round) {
        for (uint32_t state : states) {
            vtldb_updateControlPanelPartitionsInfos(request(state), 4);
        }
    }
    // The flag has to be set before the join, as the poller has no other way to end.
    stop = true;
    poller.join();
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(alarms.load(), 0u);
    // One arm per round: each round passes through a disarm, so the next STATE_ARM is a new arming
    // and 100 rounds give 100.
    EXPECT_EQ(partition(4).numberOfArms, 100u);
}

// Both flag setters follow the same rule, so one table of function, field and column drives the
// same checks for the two of them.
TEST_F(PartitionSetters, AlarmFlagsWriteOnlyAChange)
{
    struct Setter {
        uint32_t (*set)(uint8_t, uint32_t);
        uint8_t partitioninfo_tbl_t::*field;
        const char *column;
    } const setters[] = {
        {vtldb_updateControlPanelArmAfterAlarm, &partitioninfo_tbl_t::armedAfterAlarm, "armedAfterAlarm"},
        {vtldb_updateControlPanelAlarmInMemory, &partitioninfo_tbl_t::alarmInMemory, "alarmInMemory"},
    };
    for (const Setter &s : setters) {
        EXPECT_EQ(s.set(1, 5), 0u) << s.column;
        EXPECT_EQ(partition(5).*s.field, 1) << s.column;
        EXPECT_EQ(rowInt(s.column, 5), 1) << s.column;
        // The row is changed behind the setter's back. The repeated call finds 1 in the shared
        // record and runs no statement, so the 0 stays in the row; a needless write would put the
        // 1 back.
        exec(std::string("UPDATE partition_info SET ") + s.column + " = 0 WHERE id = 5");
        EXPECT_EQ(s.set(1, 5), 0u) << s.column;
        EXPECT_EQ(rowInt(s.column, 5), 0) << "the record holds it already: no statement";
    }

    breakTable();
    vtllog::Capture capture;
    // The record still holds 1 from the loop above, so this call does not reach the broken table.
    // The next one changes 1 to 0 and does.
    EXPECT_EQ(vtldb_updateControlPanelArmAfterAlarm(1, 5), 0u) << "nothing to write";
    EXPECT_NE(vtldb_updateControlPanelArmAfterAlarm(0, 5), 0u) << "the refused statement is reported";
    EXPECT_EQ(partition(5).armedAfterAlarm, 0) << "the record keeps the new value";
    EXPECT_TRUE(capture.contains("vtldb_updateControlPanelArmAfterAlarm: SQL error"));
}

// The type depends on which partitions are on together. With none on it is 5, and the 24 hours and
// panic partitions do not alter that.
TEST_F(PartitionSetters, PreviousArmTypeFromThePartitionsOn)
{
    struct Case {
        std::vector<uint32_t> on;
        uint32_t armType;
    } const cases[] = {
        {{}, 5},
        {{PARTITION_FULL}, 0},
        {{PARTITION_FULL, PARTITION_ANNEX}, 9},
        {{PARTITION_FULL, PARTITION_DAY}, 1},
        {{PARTITION_FULL, PARTITION_NIGHT, PARTITION_PERIMETER}, 8},
        {{PARTITION_DAY, PARTITION_NIGHT, PARTITION_PERIMETER, PARTITION_ANNEX}, 13},
        {{PARTITION_NIGHT, PARTITION_ANNEX}, 11},
        {{PARTITION_PERIMETER}, 3},
        {{PARTITION_ANNEX}, 4},
        {{PARTITION_PERIMETER, PARTITION_ANNEX}, 15},
        {{PARTITION_24_HOURS, PARTITION_PANIC}, 5},
    };
    const uint32_t onStates[] = {STATE_ALARM, STATE_EXIT_TIME, STATE_ARM, STATE_ENTRY_TIME};
    int n = 0;
    for (const Case &c : cases) {
        for (partitioninfo_tbl_t &p : shm->controlPanelStatus.partitions) {
            p.state = STATE_DISARM;
        }
        for (uint32_t p : c.on) {
            // The counter runs on across the cases, so the "on" states take turns: the full
            // partition is in alarm in its first case, in exit time in its second and in entry
            // time in its third.
            partition(p).state = onStates[n++ % 4]; // each "on" state counts
        }
        // MAX_PARTITION_ID is accepted here, unlike in the setters that change one partition: the
        // type is worked out from all the states, and 0 leaves the change time alone.
        ASSERT_EQ(vtldb_updatePreviousPartitionsState(MAX_PARTITION_ID, 0), 0u);
        EXPECT_EQ(shm->noDBParameters._prevArmType, c.armType) << c.armType;
    }

    // The forced marker: 2 ends the scan, 1 counts unless a 2 follows.
    const std::pair<uint32_t, uint32_t> markers[] = {{0, 0}, {1, 1}, {2, 2}};
    for (const auto &[forced, marker] : markers) {
        partition(1).armForced = 0;
        partition(6).armForced = forced;
        // With 2 in partition 6 and 1 in partition 7 the marker has to be 2; a scan that went on
        // and kept the last value would give 1.
        partition(7).armForced = forced == 2 ? 1 : 0;
        vtldb_updatePreviousPartitionsState(0, 0);
        EXPECT_EQ(shm->noDBParameters._prevArmForced, marker);
    }
    partition(PARTITION_FDN).armForced = 2;
    partition(6).armForced = 0;
    partition(7).armForced = 0;
    vtldb_updatePreviousPartitionsState(0, 0);
    EXPECT_EQ(shm->noDBParameters._prevArmForced, 0u) << "FDN is not scanned";
}

// The second argument decides whether _prevArmChangeTimeValue is renewed. The arm type is updated
// in either case.
TEST_F(PartitionSetters, PreviousArmTypeTakesTheTimeOfTheLastArmChangeWhenAsked)
{
    shm->noDBParameters._prevArmChangeTimeValue = 1234;
    vtllog::Capture capture;
    vtldb_updatePreviousPartitionsState(0, 0);
    EXPECT_EQ(shm->noDBParameters._prevArmChangeTimeValue, 1234u);
    EXPECT_TRUE(capture.contains("Skips updating noDBParameters._prevArmChangeTimeValue"));
    EXPECT_TRUE(capture.contains("About to update _prevArmType from [0] to = [5]"));

    vtldb_updatePreviousPartitionsState(0, 1);
    EXPECT_EQ(shm->noDBParameters._prevArmChangeTimeValue, 0xFFFFFFFFu) << "no arm change since the area was made";

    change(PARTITION_NIGHT, request(STATE_ARM));
    // The stored value is a length of time in seconds and no timestamp: 75 s after the night
    // partition was armed it is 75.
    advance(75);
    vtldb_updatePreviousPartitionsState(0, 1);
    EXPECT_EQ(shm->noDBParameters._prevArmChangeTimeValue, 75u);
}

// With automatic perimeter arming on, the perimeter's own update is skipped while the full
// partition is in exit time, so it does not overwrite the previous type; the full partition's
// update still does its work.
TEST_F(PartitionSetters, PerimeterFollowsAFullArmingInExitTime)
{
    shm->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm = 1;
    partition(PARTITION_FULL).state = STATE_EXIT_TIME;
    // With the full partition on, a recalculation would give 0, so a 5 that survives the perimeter
    // call proves the skip.
    shm->noDBParameters._prevArmType = 5;
    EXPECT_EQ(vtldb_updatePreviousPartitionsState(PARTITION_PERIMETER, 1), 0u);
    EXPECT_EQ(shm->noDBParameters._prevArmType, 5u) << "unchanged";
    vtldb_updatePreviousPartitionsState(PARTITION_FULL, 1);
    EXPECT_EQ(shm->noDBParameters._prevArmType, 0u);
}

TEST_F(PartitionSetters, ArmingAbilityOfEachPartition)
{
    vtllog::Capture capture;
    // The loop includes FDN, which has an arming ability although it has no row. The last value,
    // 0xA0 + 8, is the a8 of the logged line.
    for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
        EXPECT_EQ(vtldb_updateArmingAbility(0xA0 + p, p), 0u);
        EXPECT_EQ(shm->armingAbility[p], 0xA0 + p);
    }
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_DETAIL,
                                    "vtldb_updateArmingAbility changing arming ability = a8 for partition = 8"));
}

// The reset clears arms and minutes for the partitions that have a row, and the connection counts
// from user interface 1 on. FDN and interface 0 keep theirs.
TEST_F(PartitionSetters, CountersResetClearsTheUsageStatistics)
{
    for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
        // Different for each partition, so the 18 expected for FDN below (10 + 8) can only be its
        // own value.
        partition(p).numberOfArms = 10 + p;
        partition(p).timeInArmStateMinutes = 100 + p;
    }
    for (userinterfaces_tbl_t &ui : shm->userInterfaces) {
        ui.userInterfaces_numOfConnections = 9;
    }
    EXPECT_EQ(vtldb_setlastIUSCountersReset(static_cast<int32_t>(kNow - 60)), 0u);
    for (uint32_t p = 0; p < PARTITION_INFO_ROWS; ++p) {
        EXPECT_EQ(partition(p).numberOfArms, 0u);
        EXPECT_EQ(partition(p).timeInArmStateMinutes, 0u);
    }
    EXPECT_EQ(partition(PARTITION_FDN).numberOfArms, 18u) << "FDN keeps its own";
    EXPECT_EQ(shm->userInterfaces[0].userInterfaces_numOfConnections, 9);
    for (uint32_t id = 1; id < USERINTERFACES_RECORDS; ++id) {
        EXPECT_EQ(shm->userInterfaces[id].userInterfaces_numOfConnections, 0) << id;
    }
    EXPECT_EQ(shm->controlPanelStatus.lastIUSCountersReset, kNow - 60);
    EXPECT_EQ(queryInt("SELECT lastIUSCountersReset FROM panel_status"), kNow - 60);

    // With the table gone the statement fails and 1 is returned, yet the shared area already holds
    // the new time: a failure leaves the area ahead of the database.
    exec("ALTER TABLE panel_status RENAME TO panel_status_elsewhere");
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_setlastIUSCountersReset(static_cast<int32_t>(kNow)), 1u);
    EXPECT_EQ(shm->controlPanelStatus.lastIUSCountersReset, kNow);
    EXPECT_TRUE(capture.contains("UPDATE panel_status SET lastIUSCountersReset = ?1"));
}

TEST_F(PartitionSetters, MaintenanceModeIsStoredWhenAsked)
{
    // The row starts from a known 0, so that the call which must not store leaves a visible
    // difference between the shared area and the row.
    exec("UPDATE panel_status SET maintenance_modeEnable = 0");
    EXPECT_EQ(vtldb_setMaintenanceMode(1, 0), 0u);
    EXPECT_EQ(shm->controlPanelStatus.maintenance_modeEnable, 1);
    EXPECT_EQ(queryInt("SELECT maintenance_modeEnable FROM panel_status"), 0);
    // The area already holds 1 from the call before, but the row is written all the same. Unlike
    // the alarm flags, this setter does not skip the statement for an equal value.
    EXPECT_EQ(vtldb_setMaintenanceMode(1, 1), 0u);
    EXPECT_EQ(queryInt("SELECT maintenance_modeEnable FROM panel_status"), 1);
    EXPECT_EQ(vtldb_setMaintenanceMode(0, 1), 0u);
    EXPECT_EQ(shm->controlPanelStatus.maintenance_modeEnable, 0);
    EXPECT_EQ(queryInt("SELECT maintenance_modeEnable FROM panel_status"), 0);
}

} // namespace
