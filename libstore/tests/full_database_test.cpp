// Writes the database refuses while its file system is full: the panel's
// states and counters the process acted on (a partition's row, a device's
// status, a sequence number, the process registry) are stored once there is
// space again, with the newest value, and said once. The database lives on
// a small tmpfs in this test's own mount namespace (one process per case).
#include "db_KeyFobs.h"
#include "db_PartitionInfo.h"
#include "db_ProcessRegistry.h"
#include "db_TagReaders.h"
#include "device_store_fixture.h"
#include "security_vtl.h"
#include "shmem_devices.h"
#include "vtllog_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 28: SQLite's "database or disk is full" as the access layer returns it.
const std::string kFull = std::to_string(15 + SQLITE_FULL);

class FullDatabase : public storetest::DeviceStoreTest {
  protected:
    void SetUp() override
    {
        // Before the first opening starts the connection's threads: a mount
        // namespace is unshared per process.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        folder_ = board.path("/data/vtl/tmp");
        fs::create_directories(folder_);
        ASSERT_EQ(mount("tmpfs", folder_.c_str(), "tmpfs", 0, "mode=0700,size=8m"), 0) << std::strerror(errno);
        mounted_ = true;
        DeviceStoreTest::SetUp();
    }
    void TearDown() override
    {
        freeSpace();
        DeviceStoreTest::TearDown();
        if (mounted_) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }

    // Writes a file until the file system refuses more.
    void fill()
    {
        FILE *f = std::fopen((folder_ + "/filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::vector<char> block(4096, 'F');
        while (std::fwrite(block.data(), 1, block.size(), f) > 0) {
        }
        std::fclose(f);
        struct statvfs space {};
        ASSERT_EQ(statvfs(folder_.c_str(), &space), 0);
        ASSERT_EQ(space.f_bavail, 0u);
    }
    void freeSpace() { fs::remove(folder_ + "/filler"); }

    int32_t partitionColumn(const char *column, int partition)
    {
        return queryInt(std::string("SELECT ") + column + " FROM partition_info WHERE id = " +
                        std::to_string(partition));
    }
    void change(uint32_t partition, uint32_t state)
    {
        partitioninfo_tbl_t record{};
        record.state = state;
        ASSERT_EQ(vtldb_updateControlPanelPartitionsInfos(record, partition), 0u);
    }

  private:
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(FullDatabase, ARefusedStateChangeIsStoredWithTheNewestStateOnceThereIsSpace)
{
    for (partitioninfo_tbl_t &p : shm->controlPanelStatus.partitions) {
        p.state = STATE_DISARM;
    }
    change(PARTITION_FULL, STATE_ARM);
    ASSERT_EQ(partitionColumn("state", PARTITION_FULL), STATE_ARM);

    vtllog::Capture capture;
    fill();
    change(PARTITION_FULL, STATE_DISARM); // the disarm the panel acted on
    change(PARTITION_DAY, STATE_ARM);
    change(PARTITION_DAY, STATE_DISARM);
    ASSERT_EQ(vtldb_updateControlPanelAlarmInMemory(1, PARTITION_FULL), static_cast<uint32_t>(15 + SQLITE_FULL));
    EXPECT_EQ(capture.count("Can't update partition_info of partition 0: " + kFull), 1u);
    EXPECT_EQ(capture.count("Can't update partition_info of partition 1: " + kFull), 2u);
    EXPECT_EQ(partitionColumn("state", PARTITION_FULL), STATE_ARM);

    freeSpace();
    const uint32_t disarmedAt = shm->controlPanelStatus.partitions[PARTITION_FULL].lastDisarmTimestamp;
    ASSERT_NE(disarmedAt, 0u);
    ASSERT_TRUE(paneltest::waitUntil(
        [&] {
            return partitionColumn("state", PARTITION_FULL) == STATE_DISARM &&
                   partitionColumn("state", PARTITION_DAY) == STATE_DISARM &&
                   partitionColumn("alarmInMemory", PARTITION_FULL) == 1;
        },
        20s));
    EXPECT_EQ(static_cast<uint32_t>(partitionColumn("lastDisarmTimestamp", PARTITION_FULL)), disarmedAt);
    EXPECT_EQ(partitionColumn("numberOfArms", PARTITION_DAY), 1);
    ASSERT_TRUE(db_backgroundWriter::flush(10s));
    // Said once each when refused (above) and once when stored; no retry
    // says anything.
    EXPECT_EQ(capture.count("stored once the database took it: partitionInfo:0"), 1u);
    EXPECT_EQ(capture.count("stored once the database took it: partitionInfo:1"), 1u);
    EXPECT_EQ(capture.count("stored once the database took it: partitionFlag:alarmInMemory:0"), 1u);
    EXPECT_EQ(capture.count("Background write refused"), 0u);
    EXPECT_EQ(capture.count("Can't update partition_info"), 3u);
}

// The kept write reads the record when it runs: a newer state stored by its
// caller in the meantime is never overwritten by the refused older one.
TEST_F(FullDatabase, AKeptStateNeverOverwritesANewerOne)
{
    for (partitioninfo_tbl_t &p : shm->controlPanelStatus.partitions) {
        p.state = STATE_DISARM;
    }
    change(PARTITION_FULL, STATE_ARM);
    vtllog::Capture capture;
    fill();
    change(PARTITION_FULL, STATE_DISARM); // refused, kept
    freeSpace();
    change(PARTITION_FULL, STATE_EXIT_TIME); // stored at once, before the kept write's turn
    ASSERT_EQ(partitionColumn("state", PARTITION_FULL), STATE_EXIT_TIME);
    ASSERT_TRUE(paneltest::waitUntil(
        [&] { return capture.contains("stored once the database took it: partitionInfo:0"); }, 20s));
    EXPECT_EQ(partitionColumn("state", PARTITION_FULL), STATE_EXIT_TIME);
    EXPECT_NE(partitionColumn("lastDisarmTimestamp", PARTITION_FULL), 0);
}

// A device's status and the anti-replay counters, written again until the
// database takes them: the newest value lands, one line says the refusal.
TEST_F(FullDatabase, StatusAndSequenceNumbersRefusedAreStoredOnceThereIsSpace)
{
    exec("INSERT INTO sirens (sirens_device_id) VALUES (1);"
         "INSERT INTO key_fobs (keyfobs_device_id) VALUES (3);"
         "INSERT INTO tag_readers (tagReaders_device_id) VALUES (2);");
    const uint32_t siren = 198; // siren 1
    shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + 3].status._learned = 1;
    shm->Devices[TAGREADERS_GLOBAL_ID_OFFSET + 2].status._learned = 1;
    deviceStatus_s status{};
    status._learned = 1;
    status._batteryLevel = 40;
    ASSERT_EQ(vtldb_updateDeviceStatus(siren, status), 0u);
    ASSERT_TRUE(db_backgroundWriter::flush(10s));

    vtllog::Capture capture;
    fill();
    for (uint8_t level : {41, 42, 43}) {
        status._batteryLevel = level;
        ASSERT_EQ(vtldb_updateDeviceStatus(siren, status), 0u);
        // The first write is refused before the next change comes.
        ASSERT_TRUE(paneltest::waitUntil([&] { return capture.contains("SQL error. SQL query is UPDATE sirens"); }));
    }
    EXPECT_EQ(vtldb_ModifyKeyFobDeviceLastSeqNum(700, 3), 0u);
    EXPECT_EQ(vtldb_ModifyKeyFobDeviceLastSeqNum(701, 3), 0u);
    EXPECT_EQ(vtldb_ModifyTagReaderDeviceLastSeqNum(900, 2), 0u);
    EXPECT_FALSE(db_backgroundWriter::flush(10s)); // tried once more, still refused
    EXPECT_EQ(queryInt("SELECT keyfobs_lastSequenceNumber FROM key_fobs WHERE keyfobs_device_id = 3"), 0);

    freeSpace();
    ASSERT_TRUE(paneltest::waitUntil(
        [&] {
            return queryInt("SELECT sirens_status_batteryLevel FROM sirens WHERE sirens_device_id = 1") == 43 &&
                   queryInt("SELECT keyfobs_lastSequenceNumber FROM key_fobs WHERE keyfobs_device_id = 3") == 701 &&
                   queryInt("SELECT tagReaders_lastSequenceNumber FROM tag_readers WHERE tagReaders_device_id = 2") ==
                       900;
        },
        20s));
    ASSERT_TRUE(db_backgroundWriter::flush(10s));
    EXPECT_EQ(capture.count("Background write refused (" + kFull + "), written again until the database takes it: "
                            "deviceStatus:198"),
              1u);
    EXPECT_EQ(capture.count("SQL error. SQL query is UPDATE sirens"), 1u);
    EXPECT_EQ(capture.count("The last sequence number 700 of key_fobs 3 is not stored yet"), 1u);
    EXPECT_EQ(capture.count("The last sequence number 701 of key_fobs 3 is not stored yet"), 1u);
    EXPECT_EQ(capture.count("Failed to write last sequence number to DB"), 2u); // one per number, none per retry
    for (const char *key : {"deviceStatus:198", "lastSequenceNumber:key_fobs:3", "lastSequenceNumber:tag_readers:2"}) {
        EXPECT_EQ(capture.count(std::string("Background write stored once the database took it: ") + key), 1u)
            << key;
    }
}

// The registry row of a program whose registration was refused names its
// pid once there is space, and keeps a severity stored meanwhile.
TEST_F(FullDatabase, ARefusedRegistrationIsStoredOnceThereIsSpace)
{
    ASSERT_EQ(vtldb_addProc2Log("PERIPHD", "INFO", 4100), 0u); // the run before
    fill();
    EXPECT_EQ(vtldb_addProc2Log("PERIPHD", "INFO", 4242), static_cast<uint32_t>(15 + SQLITE_FULL));
    freeSpace();
    ASSERT_EQ(vtldb_setSeverityNameByProcName("DEBUG", "PERIPHD"), 0u);
    int32_t pid = 0;
    ASSERT_TRUE(paneltest::waitUntil(
        [&] { return vtldb_getProcPIDByName(&pid, "PERIPHD") == 0 && pid == 4242; }, 20s));
    char severity[8] = {};
    ASSERT_EQ(vtldb_getSeverityNameByProcName(severity, sizeof severity, "PERIPHD"), 0u);
    EXPECT_STREQ(severity, "DEBUG");
    // A program new to the registry gets its row whole.
    fill();
    EXPECT_NE(vtldb_addProc2Log("NEWPROG", "WARN", 4300), 0u);
    freeSpace();
    ASSERT_TRUE(paneltest::waitUntil(
        [&] { return vtldb_getProcPIDByName(&pid, "NEWPROG") == 0 && pid == 4300; }, 20s));
    ASSERT_EQ(vtldb_getSeverityNameByProcName(severity, sizeof severity, "NEWPROG"), 0u);
    EXPECT_STREQ(severity, "WARN");
}

} // namespace
