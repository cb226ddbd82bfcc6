// The partition_info table module: loading a partition record, what a load
// clears and what it keeps, the print, and that a reader of the shared area
// never sees an armed partition pass through state 0 (the alarm state) while
// the panel status and the partitions are reloaded.
#include "db_PanelStatus.h"
#include "db_PartitionInfo.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

using storetest::DeviceStoreTest;

// The tests write rows by SQL and records straight into the shared area, load, and compare the
// two. A load acts on a record when a row arrives, so they also pin down what happens when none
// does or when the row is refused.
class PartitionInfo : public DeviceStoreTest {
  protected:
    // Refers to the live record and checks no range; the invalid number used below goes to the
    // loader alone.
    partitioninfo_tbl_t &partition(int id) { return shm->controlPanelStatus.partitions[id]; }
    void setRow(int id, const std::string &values)
    {
        exec("UPDATE partition_info SET " + values + " WHERE id = " + std::to_string(id));
    }
};

TEST_F(PartitionInfo, LoadFillsTheTenFieldsAndClearsTheRestOfTheRecord)
{
    setRow(3, "state = 3, armForced = 2, armedAfterAlarm = 7, alarmInMemory = 1, numberOfArms = 41, "
              "timeInArmStateMinutes = 600, lastDisarmTimestamp = 1700000001, lastArmOrArmDelayTimestamp = 1700000002, "
              "lastAlarmTimestamp = 1700000003, firstAlarmAfterDisarmTimestamp = 2100000000");
    // The old bytes are all nonzero, so anything the load neither fills nor clears stays visible
    // in the comparison, armingStartUptime among them, which has no column.
    std::memset(&partition(3), 0xA5, sizeof(partitioninfo_tbl_t)); // bytes no column fills included
    // The record just before is filled with another pattern, so that a clear or copy with a wrong
    // start or length would damage it noticeably.
    std::memset(&partition(2), 0x5A, sizeof(partitioninfo_tbl_t));
    const partitioninfo_tbl_t neighbour = partition(2);

    ASSERT_EQ(vtldb_getPartitionInfo(shm, 3), 0u);
    partitioninfo_tbl_t expected{};
    expected.state = STATE_ARM;
    expected.armForced = 2;
    // The column holds 7 but the record gets 1: a nonzero value is brought down to a plain flag.
    expected.armedAfterAlarm = 1;
    expected.alarmInMemory = 1;
    expected.numberOfArms = 41;
    expected.timeInArmStateMinutes = 600;
    expected.lastDisarmTimestamp = 1700000001;
    expected.lastArmOrArmDelayTimestamp = 1700000002;
    expected.lastAlarmTimestamp = 1700000003;
    expected.firstAlarmAfterDisarmTimestamp = 2100000000u;
    EXPECT_EQ(std::memcmp(&partition(3), &expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(&partition(2), &neighbour, sizeof neighbour), 0);
}

TEST_F(PartitionInfo, StateOfTheRowReplacesTheOldOneWhateverItIs)
{
    // A stored alarm (0) is an alarm: the row decides, not the old value.
    const uint32_t states[] = {STATE_ALARM, STATE_DISARM, STATE_EXIT_TIME, STATE_ARM, STATE_ENTRY_TIME};
    for (uint32_t stored : states) {
        // Put back to armed in each round, so every stored state is loaded over the same old
        // value.
        partition(5).state = STATE_ARM;
        setRow(5, "state = " + std::to_string(stored));
        ASSERT_EQ(vtldb_getPartitionInfo(shm, 5), 0u);
        EXPECT_EQ(partition(5).state, stored);
    }
}

TEST_F(PartitionInfo, MissingRowOrARowWithoutARecordLeavesTheAreaAsItWas)
{
    exec("DELETE FROM partition_info WHERE id = 2");
    partition(2).state = STATE_ARM;
    partition(2).numberOfArms = 9;
    partition(2).armingStartUptime = 12.5;
    // No row is no error: the result is 0 and the record is not cleared beforehand. Clearing first
    // would leave state 0, an alarm, for a partition whose row is gone.
    EXPECT_EQ(vtldb_getPartitionInfo(shm, 2), 0u);
    EXPECT_EQ(partition(2).state, static_cast<uint32_t>(STATE_ARM));
    EXPECT_EQ(partition(2).numberOfArms, 9u);
    EXPECT_EQ(partition(2).armingStartUptime, 12.5);

    // FDN (8) lives in the shared area only: a row for it is refused.
    exec("INSERT INTO partition_info (id, state) VALUES (8, 0)");
    // The refused row says alarm while the area says disarmed, so a load that took even the state
    // would fail the comparison of the whole area.
    partition(8).state = STATE_DISARM;
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_getPartitionInfo(shm, 8), 19u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(vtldb_getPartitionInfo(shm, -1), 0u); // no such row
    // A null area is turned down with 2, a result different from the 19 of a refused row.
    EXPECT_EQ(vtldb_getPartitionInfo(nullptr, 1), 2u);
}

// A column the parser does not know changes the result to 19, but the known ones are still loaded:
// numberOfArms is 4 afterwards.
TEST_F(PartitionInfo, UnknownColumnGives19WithoutAPrintedLine)
{
    setRow(1, "numberOfArms = 4");
    exec("ALTER TABLE partition_info ADD COLUMN future INTEGER");
    testing::internal::CaptureStdout();
    // Kept for later, because gtest prints failures to stdout and a check made during the capture
    // would lose its message in the captured text.
    const uint32_t result = vtldb_getPartitionInfo(shm, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 19u);
    EXPECT_EQ(partition(1).numberOfArms, 4u);
    EXPECT_EQ(partition(1).state, static_cast<uint32_t>(STATE_DISARM));
    // Twelve columns: the id, the ten fields and the one just added.
    EXPECT_NE(out.find("[DB_PI]:partition_info_tbl_parser_cb Callback: argc = 12\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("problematic index"), std::string::npos) << out;
}

TEST_F(PartitionInfo, PrintShowsTheIdAndTheTenFields)
{
    setRow(6, "state = 4, numberOfArms = 17, lastAlarmTimestamp = 2100000000");
    ASSERT_EQ(vtldb_getPartitionInfo(shm, 6), 0u);
    vtllog::Capture capture;
    vtldb_partitioninfoTbl_print(shm, 6, "test");
    // A null title is allowed and gives the general heading; the lines below it are the same.
    vtldb_partitioninfoTbl_print(shm, 6, nullptr);
    EXPECT_TRUE(capture.contains("==> [test]:partitioninfo_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains("=== >>> partitioninfo_tbl_t struct details:"));
    for (const char *line :
         {" id = 6", " state = 4", " armForced = 0", " armedAfterAlarm = 0", " alarmInMemory = 0", " numberOfArms = 17",
          " timeInArmStateMinutes = 0", " lastDisarmTimestamp = 0", " lastArmOrArmDelayTimestamp = 0",
          " lastAlarmTimestamp = 2100000000", " firstAlarmAfterDisarmTimestamp = 0"}) {
        // Two prints ran, so each line must appear exactly twice; a count of 1 would mean that one
        // of them left the field out.
        EXPECT_EQ(capture.count(line), 2u) << line;
    }
}

// The partition records lie inside controlPanelStatus, so a panel status load that cleared or
// replaced the whole structure would wipe them.
TEST_F(PartitionInfo, PanelStatusLoadKeepsEveryPartitionRecord)
{
    for (int id = 0; id < static_cast<int>(MAX_PARTITION_ID); ++id) {
        std::memset(&partition(id), 0, sizeof(partitioninfo_tbl_t));
        partition(id).state = id % 2 == 0 ? STATE_ARM : STATE_ENTRY_TIME;
        partition(id).numberOfArms = static_cast<uint32_t>(100 + id);
        // No column holds this value, so once lost it could not be brought back by loading the
        // partitions again.
        partition(id).armingStartUptime = id;
    }
    const controlPanelStatus_s before = shm->controlPanelStatus;
    ASSERT_EQ(vtldb_getPanelStatus(shm), 0u);
    EXPECT_EQ(std::memcmp(shm->controlPanelStatus.partitions, before.partitions, sizeof before.partitions), 0);
}

// Other programs read the area while upkeepd reloads it. A reader polling the
// states of armed partitions through its own (read-only) mapping must never
// see 0 while the panel status and every partition are reloaded again and
// again.
TEST_F(PartitionInfo, ReaderNeverSeesAnArmedPartitionInAlarmDuringReloads)
{
    exec("UPDATE partition_info SET state = 3, numberOfArms = 5");
    // Stops before FDN, whose load would be refused. The records have to be armed before the
    // poller starts, or a state from before would count against the reloads.
    for (int id = 0; id < PARTITION_INFO_ROWS; ++id) {
        ASSERT_EQ(vtldb_getPartitionInfo(shm, id), 0u);
        ASSERT_EQ(partition(id).state, static_cast<uint32_t>(STATE_ARM));
    }
    const shared_memory_s *reader = vtldb_getSharedMemory();
    ASSERT_NE(reader, nullptr);

    std::atomic<bool> started{false}, stop{false};
    std::atomic<uint64_t> reads{0}, alarms{0};
    std::thread poller([&] {
        started = true;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int id = 0; id < PARTITION_INFO_ROWS; ++id) {
                const uint32_t state =
                    __atomic_load_n(&reader->controlPanelStatus.partitions[id].state, __ATOMIC_RELAXED);
                if (state == STATE_ALARM) {
                    alarms.fetch_add(1, std::memory_order_relaxed);
                }
            }
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Waits until the poller runs; otherwise the reloads could be over before its first read and
    // the test would prove nothing.
    while (!started) {
        std::this_thread::yield();
    }
    const uint64_t readsBefore = reads.load();
    // Failures are counted and checked after the join, since a fatal assertion inside the loop
    // would return with the thread still running.
    uint32_t failedLoads = 0;
    testing::internal::CaptureStdout(); // the parsers' lines
    for (int round = 0; round < 150; ++round) {
        // The panel status comes first in each round, as it rewrites the structure around the
        // partitions; the comparison adds 1 for a failed load.
        failedLoads += vtldb_getPanelStatus(shm) != 0;
        for (int id = 0; id < PARTITION_INFO_ROWS; ++id) {
            failedLoads += vtldb_getPartitionInfo(shm, id) != 0;
        }
    }
    testing::internal::GetCapturedStdout();
    stop = true;
    poller.join();
    EXPECT_EQ(failedLoads, 0u);
    // Compared with the count from before the loop, so reads made while waiting for the start do
    // not pass for reads made during the reloads.
    EXPECT_GT(reads.load(), readsBefore) << "the reader ran during the reloads";
    EXPECT_EQ(alarms.load(), 0u);
    for (int id = 0; id < PARTITION_INFO_ROWS; ++id) {
        EXPECT_EQ(partition(id).state, static_cast<uint32_t>(STATE_ARM));
    }
}

} // namespace
