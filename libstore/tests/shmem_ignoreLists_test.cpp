// The partition ignore lists: which partitions share a list, the bit of a
// global id, the refusals, cleaning and saving, and the tamper answer after
// a detector's bypass ends, on a test board's shared area and database.
#include "db_PanelStatus.h"
#include "device_store_fixture.h"
#include "shmem_ignoreLists.h"
#include "ChildProcess.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

using storetest::loggedAt;

class IgnoreLists : public storetest::DeviceStoreTest {
  protected:
    uint8_t (&bitmap(sec_partition_ign list))[IGNORED_DEVICES_BITMAP_SIZE]
    {
        return shm->controlPanelStatus.ignoredDevices[list];
    }
    static std::string storedBlob() { return queryText("SELECT hex(ignoredDevices) FROM panel_status"); }
};

TEST_F(IgnoreLists, FullDayNightAndFdnShareOneListPerimeterAndAnnexHaveTheirOwn)
{
    vtllog::Capture capture;
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_DAY, 7), 0u);
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_PERIMETER, 205), 0u);
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_ANNEX, 0), 0u);

    // Bit n is bit n mod 8 of byte n / 8.
    EXPECT_EQ(bitmap(PARTITION_IGN_FDN)[0], 0x80);
    EXPECT_EQ(bitmap(PARTITION_IGN_PERIMETER)[25], 0x20);
    EXPECT_EQ(bitmap(PARTITION_IGN_ANNEX)[0], 0x01);

    struct {
        uint32_t partition;
        uint32_t id;
        int ignored;
    } const cases[] = {
        {PARTITION_FULL, 7, 1},      {PARTITION_DAY, 7, 1},   {PARTITION_NIGHT, 7, 1},       {PARTITION_FDN, 7, 1},
        {PARTITION_PERIMETER, 7, 0}, {PARTITION_ANNEX, 7, 0}, {PARTITION_PERIMETER, 205, 1}, {PARTITION_FULL, 205, 0},
        {PARTITION_ANNEX, 0, 1},     {PARTITION_FULL, 0, 0},  {PARTITION_FULL, 6, 0},        {PARTITION_FULL, 206, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vtldb_isDeviceIgnored(c.partition, c.id), c.ignored) << c.partition << " " << c.id;
    }
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_NOTABLE,
                         "Device global id 7 security events will be ignored in PARTITION_DAY (stored in "
                         "PARTITION_IGN_FDN)"));
    EXPECT_TRUE(capture.contains("Device global id 205 security events will be ignored in PARTITION_PERIMETER (stored "
                                 "in PARTITION_IGN_PERIMETER)"));

    // Again, through another partition of the same list: nothing changes.
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_ignoreDevice(PARTITION_FDN, 7), 0u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_TRUE(
        loggedAt(capture, VTLLOG_LEVEL_NOTABLE, "device global id 7 sec events are already ignored in PARTITION_FDN"));

    // Setting a bit does not write the database.
    EXPECT_EQ(queryText("SELECT hex(ignoredDevices) FROM panel_status"), "00C1" + std::string(192, '0'))
        << "the factory's empty lists";
}

TEST_F(IgnoreLists, BadPartitionsAndIdsAreRefusedWithoutATouch)
{
    struct {
        uint32_t partition;
        uint32_t id;
        int level;
        const char *log;
        const char *cleanLog;
    } const cases[] = {
        {PARTITION_24_HOURS, 3, VTLLOG_LEVEL_NOTABLE, "Partition PARTITION_24_HOURS has no ignore list.",
         "Partition PARTITION_24_HOURS has no ignore list."},
        {PARTITION_SAFETY, 3, VTLLOG_LEVEL_NOTABLE, "Partition PARTITION_SAFETY has no ignore list.",
         "Partition PARTITION_SAFETY has no ignore list."},
        {PARTITION_PANIC, 3, VTLLOG_LEVEL_NOTABLE, "Partition PARTITION_PANIC has no ignore list.",
         "Partition PARTITION_PANIC has no ignore list."},
        {MAX_PARTITION_ID, 3, VTLLOG_LEVEL_FATAL, "Bad partition id : 9", "Bad ignore partition id : 9"},
        {0xFFFFFFFFu, 3, VTLLOG_LEVEL_FATAL, "Bad partition id : -1", "Bad ignore partition id : -1"},
    };
    std::memset(shm->controlPanelStatus.ignoredDevices, 0xFF, IGNORED_DEVICES_SIZE);
    const shared_memory_s before = *shm;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        vtllog::Capture capture;
        EXPECT_EQ(vtldb_isDeviceIgnored(c.partition, c.id), 0);
        EXPECT_EQ(vtldb_ignoreDevice(c.partition, c.id), 4u);
        EXPECT_EQ(capture.count(c.log), 2u);
        EXPECT_TRUE(loggedAt(capture, c.level, c.log));
        EXPECT_EQ(vtldb_cleanIgnoredDeviceList(c.partition), 4u);
        EXPECT_TRUE(loggedAt(capture, c.level, c.cleanLog));
    }

    // Global ids: the query answers up to 206, the setter takes up to 205.
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_FULL, 206), 1); // a bit of the bitmap all the same
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_FULL, 207), 0);
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_FULL, 0xFFFFFFFFu), 0);
    EXPECT_EQ(vtldb_ignoreDevice(PARTITION_FULL, 206), 4u);
    EXPECT_EQ(vtldb_ignoreDevice(PARTITION_FULL, 256), 4u);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_FATAL, "Bad global device index : 207"));
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_FATAL, "Bad global device index : 206"));
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_FATAL, "Bad global device index : 256"));
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(queryText("SELECT hex(ignoredDevices) FROM panel_status"), "00C1" + std::string(192, '0'))
        << "the factory's empty lists";
}

TEST_F(IgnoreLists, CleaningEmptiesOneListAndSavesAllThreeForTheNextStart)
{
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_NIGHT, 12), 0u);
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_PERIMETER, 129), 0u);
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_ANNEX, 200), 0u);

    vtllog::Capture capture;
    ASSERT_EQ(vtldb_cleanIgnoredDeviceList(PARTITION_FULL), 0u);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL, "Ignored devices list of partition PARTITION_FULL was clean"));
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_NIGHT, 12), 0);
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_PERIMETER, 129), 1);
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_ANNEX, 200), 1);

    // The saved lists come back at the next start; a bit set since does not.
    uint8_t saved[IGNORED_DEVICES_SIZE];
    std::memcpy(saved, shm->controlPanelStatus.ignoredDevices, sizeof saved);
    EXPECT_EQ(storedBlob().substr(0, 4), "00C1");
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_DAY, 40), 0u);
    std::memset(shm->controlPanelStatus.ignoredDevices, 0, IGNORED_DEVICES_SIZE);
    ASSERT_EQ(vtldb_getPanelStatus(shm), 0u);
    EXPECT_EQ(std::memcmp(saved, shm->controlPanelStatus.ignoredDevices, sizeof saved), 0);
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_DAY, 40), 0);

    // A refused save is the result; the list is empty all the same.
    exec("ALTER TABLE panel_status RENAME TO panel_status_elsewhere");
    EXPECT_EQ(vtldb_cleanIgnoredDeviceList(PARTITION_PERIMETER), 16u);
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_PERIMETER, 129), 0);
}

TEST_F(IgnoreLists, TamperAfterUnbypassIsTheFrontTamperOfADetectorNotBypassed)
{
    // Detector 2 (global id 3), a plain detector: tampered, first zone not bypassed.
    Devices_s &device = shm->Devices[RFDETECTORS_GLOBAL_ID_OFFSET + 2];
    device.localId = 2;
    device.deviceType = 1;
    device.status._learned = LEARNED_STATE_LEARNED;
    device.status._isTampered = 1;
    zoneMode_s &zone = shm->detectors[2].zoneMode;
    zone.mode_bypassExpiry = RF_DETECTOR_BYPASS_NEVER_EXPIRES;

    uint8_t send = 0xAA;
    EXPECT_EQ(vtldb_shouldSendTamperAfterUnbypass(3, 1, &send), 0u);
    EXPECT_EQ(send, 1);
    EXPECT_EQ(vtldb_shouldSendTamperAfterUnbypass(3, 0, &send), 0u); // not enabled
    EXPECT_EQ(send, 0);
    zone.mode_bypass = 1;
    send = 0xAA;
    EXPECT_EQ(vtldb_shouldSendTamperAfterUnbypass(3, 1, &send), 0u);
    EXPECT_EQ(send, 0);
    zone.mode_bypass = 0;
    device.status._isTampered = 0;
    EXPECT_EQ(vtldb_shouldSendTamperAfterUnbypass(3, 1, &send), 0u);
    EXPECT_EQ(send, 0);

    // Both ends of the detector group answer; anything else is refused and nothing is written.
    EXPECT_EQ(vtldb_shouldSendTamperAfterUnbypass(129, 1, &send), 0u);
    vtllog::Capture capture;
    for (uint32_t id : {0u, 130u, 205u, 0xFFFFFFFFu}) {
        send = 0xAA;
        EXPECT_EQ(vtldb_shouldSendTamperAfterUnbypass(id, 1, &send), 4u) << id;
        EXPECT_EQ(send, 0xAA) << id;
    }
    EXPECT_EQ(capture.count("Only RF detectors supported currently"), 4u);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, "Only RF detectors supported currently"));
    EXPECT_EQ(vtldb_shouldSendTamperAfterUnbypass(200, 0, &send), 0u); // not enabled: no check at all
    EXPECT_EQ(send, 0);
    EXPECT_EQ(vtldb_shouldSendTamperAfterUnbypass(3, 1, nullptr), 4u);
}

} // namespace

namespace {

std::string hexOf(const uint8_t *bytes, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// Another program stores the lists while this one ignores a device: the copy
// that is stored last is taken after the other program's change, so the
// table ends with what the shared area holds.
TEST_F(IgnoreLists, TheLastStoredListsAreTakenWhenTheyAreStored)
{
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_PERIMETER, 20), 0u);
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_FULL, 30), 0u);
    {
        storetest::HeldWriteLock lock(dbPath); // a program storing something else
        paneltest::ChildProcess child(LIBSTORE_SHMEM_PROBE, {"clean-list", std::to_string(PARTITION_PERIMETER)},
                                      board.environment());
        ASSERT_TRUE(child.waitForOutput("cleaning")) << child.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // it waits for the lock now
        ASSERT_EQ(vtldb_ignoreDevice(PARTITION_FULL, 40), 0u);  // meanwhile in this program
        lock.release();
        ASSERT_TRUE(child.wait());
        ASSERT_EQ(child.exitCode(), 0) << child.output();
    }
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_FULL, 40), 1);
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_PERIMETER, 20), 0);
    EXPECT_EQ(storedBlob(),
              "00C1" + hexOf(&shm->controlPanelStatus.ignoredDevices[0][0], sizeof shm->controlPanelStatus.ignoredDevices));
}

} // namespace
