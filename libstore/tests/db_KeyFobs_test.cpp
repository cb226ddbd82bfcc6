// The key fobs table module: loading, insert with its user interface, stub
// activation, the key-fob setters, the sequence-number write and the print,
// on a test board's database and shared area.
#include "db_KeyFobs.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace {

// A key fob is spread over two places in the shared area: the common device row, reached with
// device(), and its own record, reached with keyFob(). Most tests check both against the table
// row.
class KeyFobs : public storetest::DeviceFamilyTest {
  protected:
    // The base fixture gets the table, the prefix of its column names, the offset of the global
    // ids and the loader, and builds its helpers for rows and devices on these.
    KeyFobs() : DeviceFamilyTest({"key_fobs", "keyfobs", KEYFOBS_GLOBAL_ID_OFFSET, vtldb_getKeyFobs}) {}

    // Indexed by the local id itself, with no shift by one.
    keyfobs_tbl_t &keyFob(int localId) { return shm->keyFobs[localId]; }

    // A learned Ux3 key fob with the table's defaults.
    void insertRow(int localId, const std::string &serial = "00000010", uint32_t type = 61)
    {
        // The class name is needed: this method hides the base's insertRow, so a call without it
        // would find this one again and never end.
        DeviceFamilyTest::insertRow(localId, serial, type);
    }
    void userInterface(int id, uint8_t type, uint64_t serial)
    {
        shm->userInterfaces[id].userInterfaces_type = type;
        shm->userInterfaces[id].userInterfaces_serialNumber = serial;
    }
};

TEST_F(KeyFobs, LoadTakesEveryColumnIntoDeviceRowRecordAndStatusBlock)
{
    // The values follow the table's 15 columns. Three are chosen for their conversion: -2147483632
    // is 0x80000010 as 32 bits, -1 is 0xFFFFFFFF, and the bypass value 9 must come out as 1.
    exec("INSERT INTO key_fobs VALUES (7, '1234abcd', 61, 5, 3, 1, 55, -5, 1, 180, 1, 1, -2147483632, -1, 9)");
    // No column holds the alarm flag, so its 0 after the load shows that the status block was
    // cleared before it was filled. The pad byte shows the same for the record.
    device(7).status._alarm = 1;
    keyFob(7).pad_0 = 0x77;
    ASSERT_EQ(vtldb_getKeyFobs(shm, 7), 0u);
    const Devices_s &d = device(7);
    EXPECT_EQ(d.localId, 7);
    EXPECT_EQ(d.serialNumber, 0x1234ABCDu);
    EXPECT_EQ(d.deviceType, 61u);
    EXPECT_EQ(keyFob(7).keyfobs_user_userId, 5);
    EXPECT_EQ(keyFob(7).keyfobs_scenario_scenarioId, 3);
    EXPECT_EQ(d.status._lowBat, 1);
    EXPECT_EQ(d.status._batteryLevel, 55);
    EXPECT_EQ(d.status._temperature, -5);
    EXPECT_EQ(d.status._learned, LEARNED_STATE_LEARNED);
    EXPECT_EQ(d.status._lqi, 180);
    EXPECT_EQ(d.status._rsuRequired, 1);
    EXPECT_EQ(d.status._resetRequired, 1);
    EXPECT_EQ(d.status._configurationUpdateRequired, 0x80000010u);
    EXPECT_EQ(d.lastSequenceNumber, 0xFFFFFFFFu);
    EXPECT_EQ(d.bypass, 1); // 9 is a set flag
    EXPECT_EQ(d.status._alarm, 0);
    EXPECT_EQ(keyFob(7).pad_0, 0);

    // A NULL serial number loads as 0.
    exec("UPDATE key_fobs SET keyfobs_device_serialNumber = NULL");
    ASSERT_EQ(vtldb_getKeyFobs(shm, 7), 0u);
    EXPECT_EQ(device(7).serialNumber, 0u);
}

TEST_F(KeyFobs, UnknownColumnIsAWarningAndTheKnownOnesAreTaken)
{
    insertRow(2, "0000ABCD");
    exec("ALTER TABLE key_fobs ADD COLUMN keyfobs_future INTEGER DEFAULT 7");
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_getKeyFobs(shm, 2), 19u);
    EXPECT_EQ(device(2).serialNumber, 0xABCDu);
    bool warned = false;
    for (const auto &line : capture.lines()) {
        // Columns are numbered from 0, so the 15 known ones end at 14 and the added one is
        // reported as 15.
        warned = warned || (line.text.find("unknown param 15:") != std::string::npos && line.level == 50000);
    }
    EXPECT_TRUE(warned);

    EXPECT_EQ(vtldb_getKeyFobs(nullptr, 2), 2u);
    insertRow(11);
    EXPECT_EQ(vtldb_getKeyFobs(shm, 11), 19u); // no record for it: nothing written
}

TEST_F(KeyFobs, InsertFindsTheUx3UserInterfaceAndTakesTheStatusFromTheDeviceRow)
{
    const uint32_t serial = 0x00C0FFEE;
    userInterface(3, USERINTERFACE_TYPE_PIN_CODE, serial); // a PIN user whose digits read alike: not a key fob
    userInterface(4, USERINTERFACE_TYPE_KEY_FOB, (uint64_t{1} << 32) | serial); // does not fit 32 bits
    // The first entry that passes all the checks, so 5 is stored. Entry 6 is an equal match
    // further on and must not replace it.
    userInterface(5, USERINTERFACE_TYPE_KEY_FOB, serial);
    userInterface(6, USERINTERFACE_TYPE_KEY_FOB, serial);

    // The insert takes these readings from the device row and not from its arguments, so they have
    // to be in place before the call.
    Devices_s &d = device(3);
    d.status._lowBat = 1;
    d.status._batteryLevel = 44;
    d.status._temperature = -7;
    d.status._lqi = 170;
    d.status._rsuRequired = 1;
    d.status._resetRequired = 1;
    d.status._configurationUpdateRequired = 0x80000002u;
    d.lastSequenceNumber = 0xFFFFFFFEu;
    deviceStatus_s status = d.status;
    status._learned = LEARNED_STATE_CANDIDATE; // the row takes the caller's state

    vtllog::Capture capture;
    ASSERT_EQ(addKeyFobDevice(61, 0, serial, 1, 3, LEARNED_STATE_CANDIDATE), 0u);
    EXPECT_TRUE(capture.contains("Adding KeyFob device related to UI index: 5"));
    EXPECT_EQ(rowInt("keyfobs_user_userId", 3), 5);
    EXPECT_EQ(rowText("keyfobs_device_serialNumber", 3), "00C0FFEE");
    EXPECT_EQ(rowInt("keyfobs_device_deviceType", 3), 61);
    EXPECT_EQ(rowInt("keyfobs_status_learned", 3), LEARNED_STATE_CANDIDATE);

    // Wiped after the insert, so that the status compared below can only have come back through
    // the table row.
    std::memset(&d, 0, sizeof d);
    ASSERT_EQ(vtldb_getKeyFobs(shm, 3), 0u);
    EXPECT_EQ(std::memcmp(&d.status, &status, sizeof status), 0);
    EXPECT_EQ(d.lastSequenceNumber, 0xFFFFFFFEu);
    EXPECT_EQ(keyFob(3).keyfobs_user_userId, 5);

    const struct {
        uint32_t type;
        uint8_t userId;
        uint32_t serial;
        int32_t stored;
    } cases[] = {{61, 9, 0x0BADF00D, 31}, {135, 9, serial, 9}, {135, 0, serial, 0}};
    for (const auto &c : cases) {
        ASSERT_EQ(addKeyFobDevice(c.type, c.userId, c.serial, 1, 4, 1), 0u);
        EXPECT_EQ(rowInt("keyfobs_user_userId", 4), c.stored) << c.type << " " << int{c.userId};
    }

    // Refused are a serial number of 0 and the local ids -1 and 11. No row may come from these
    // calls: the count stays at 2, for ids 3 and 4, the latter written three times over.
    EXPECT_EQ(addKeyFobDevice(61, 0, 0, 1, 5, 1), 45u);
    EXPECT_EQ(addKeyFobDevice(135, 2, 0x5, 1, -1, 1), 45u);
    EXPECT_EQ(addKeyFobDevice(135, 2, 0x5, 1, 11, 1), 45u);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM key_fobs"), 2);
}

TEST_F(KeyFobs, Ux2ParamsReachTheAreaOnlyWhenTheRowWasWritten)
{
    insertRow(2, "00000002", 135);
    ASSERT_EQ(vtldb_setUx2Params(2, 1, 12), 0u);
    EXPECT_EQ(device(2).bypass, 1);
    EXPECT_EQ(keyFob(2).keyfobs_user_userId, 12);
    EXPECT_EQ(rowInt("keyfobs_bypass", 2), 1);
    EXPECT_EQ(rowInt("keyfobs_user_userId", 2), 12);

    vtllog::Capture capture;
    EXPECT_EQ(vtldb_setUx2Params(0, 1, 1), 45u);
    EXPECT_EQ(vtldb_setUx2Params(11, 1, 1), 45u);
    EXPECT_TRUE(capture.contains("Invalid index: 11"));

    // From here on statements on the table fail. The row is written first, so user 12 and the set
    // bypass must stay in the shared area although 13 and 0 were asked for.
    breakTable();
    EXPECT_NE(vtldb_setUx2Params(2, 0, 13), 0u);
    EXPECT_TRUE(capture.contains("Failed to execute this transaction: UPDATE key_fobs SET keyfobs_user_userId = 13, "
                                 "keyfobs_bypass = 0 WHERE  keyfobs_device_id = 2"));
    EXPECT_EQ(device(2).bypass, 1);
    EXPECT_EQ(keyFob(2).keyfobs_user_userId, 12);
}

TEST_F(KeyFobs, SequenceNumberReachesTheRowInTheBackgroundAndRemovalResetsIt)
{
    insertRow(10);
    // Fifty numbers are handed over in quick succession, and one more follows. What counts is that
    // the last one is in the row once the queue is drained, whatever happened to those between.
    for (uint32_t n = 1; n <= 50; ++n) {
        ASSERT_EQ(vtldb_ModifyKeyFobDeviceLastSeqNum(n, 10), 0u);
    }
    // Above INT32_MAX, so the number must pass through the column as 32 bits and come back without
    // a change.
    ASSERT_EQ(vtldb_ModifyKeyFobDeviceLastSeqNum(0x90000000u, 10), 0u);
    drain();
    device(10).lastSequenceNumber = 0;
    ASSERT_EQ(vtldb_getKeyFobs(shm, 10), 0u);
    EXPECT_EQ(device(10).lastSequenceNumber, 0x90000000u);

    const shared_memory_s before = *shm;
    // Ids outside the range return 0, as a success does, but change nothing. 266 is included
    // because it would become 10 if it were narrowed to a byte, and would then hit a real key fob.
    EXPECT_EQ(vtldb_ModifyKeyFobDeviceLastSeqNum(5, 11), 0u);
    EXPECT_EQ(vtldb_ModifyKeyFobDeviceLastSeqNum(5, 0), 0u);
    EXPECT_EQ(vtldb_ModifyKeyFobDeviceLastSeqNum(5, 256 + 10), 0u);
    drain();
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);

    // The removal reloads the key fob before its background write may have
    // run (held back here): the reset must not be undone by the reload.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the background writer, so the reset queued by the removal waits behind it and the
    // row keeps 0x90000000 for now. The wait ends after ten seconds at the latest, so the queue
    // cannot hang for good.
    db_backgroundWriter::enqueue("test:hold", [released](bool) {
        released.wait_for(std::chrono::seconds(10));
        return 0u;
    });
    ASSERT_EQ(removeDevice(1, 10), 0u);
    EXPECT_EQ(device(10).lastSequenceNumber, 0u);
    // A second load while the write is still held back. The row has the old number, yet the load
    // must leave the reset value in place, or old and new would swap back until the write is done.
    ASSERT_EQ(vtldb_getKeyFobs(shm, 10), 0u);
    EXPECT_EQ(device(10).lastSequenceNumber, 0u);
    release.set_value();
    drain();
    EXPECT_EQ(rowInt("keyfobs_lastSequenceNumber", 10), 0);
    EXPECT_EQ(rowInt("keyfobs_status_learned", 10), 0);

    breakTable();
    vtllog::Capture capture;
    // The result is 0 because the write happens later. Its failure appears in the log only, and
    // the shared area already holds the new number.
    EXPECT_EQ(vtldb_ModifyKeyFobDeviceLastSeqNum(8, 10), 0u);
    drain();
    EXPECT_TRUE(capture.contains("Failed to write last sequence number to DB"));
    EXPECT_EQ(device(10).lastSequenceNumber, 8u);
}

TEST_F(KeyFobs, ScenarioSetsTheAreaThenTheRow)
{
    insertRow(4);
    ASSERT_EQ(vtldb_SetKeyFobPartArmScenario(2, 4), 0u);
    EXPECT_EQ(keyFob(4).keyfobs_scenario_scenarioId, 2);
    EXPECT_EQ(rowInt("keyfobs_scenario_scenarioId", 4), 2);

    vtllog::Capture capture;
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_SetKeyFobPartArmScenario(2, 11), 45u);
    EXPECT_EQ(vtldb_SetKeyFobPartArmScenario(2, 0), 45u);
    EXPECT_TRUE(capture.contains("Invalid index: 11"));
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);

    breakTable();
    // The error is returned, but the area keeps the new scenario while the row still has 2. The
    // serial number setter goes the other way round and leaves the device row alone on failure.
    EXPECT_EQ(vtldb_SetKeyFobPartArmScenario(3, 4), 16u);
    EXPECT_TRUE(capture.contains("Failed to write KeyFob scenario id to DB. Error code: 16"));
    EXPECT_EQ(keyFob(4).keyfobs_scenario_scenarioId, 3); // the area first
}

TEST_F(KeyFobs, SerialNumberKeepsTheLow32BitsInRowAndDeviceRow)
{
    insertRow(1);
    // The upper byte 0xAB is dropped and 0x0012ABCD remains. The row stores it as eight upper-case
    // hex digits, so the leading zeros are part of the text.
    ASSERT_EQ(vtldb_SetKeyFobSerialNumber(0xAB0012ABCDull, 1), 0u);
    EXPECT_EQ(rowText("keyfobs_device_serialNumber", 1), "0012ABCD");
    EXPECT_EQ(device(1).serialNumber, 0x0012ABCDu);

    EXPECT_EQ(vtldb_SetKeyFobSerialNumber(0x5, 11), 45u);
    EXPECT_EQ(vtldb_SetKeyFobSerialNumber(0x5, 0), 45u);

    breakTable();
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_SetKeyFobSerialNumber(0x77, 1), 16u);
    EXPECT_TRUE(capture.contains("Failed to write KeyFob serial id to DB. Error code: 16"));
    EXPECT_EQ(device(1).serialNumber, 0x0012ABCDu);
}

TEST_F(KeyFobs, StubActivationRefusesSlotZeroSilentlyAndReloadsEvenAfterAFailedUpdate)
{
    insertRow(3, "00000001");
    // The scenario is set in the row only, so finding 4 in the record after the activation proves
    // that the row was reloaded. The activation itself writes just the learned state and the
    // serial number.
    exec("UPDATE key_fobs SET keyfobs_status_learned = 2, keyfobs_scenario_scenarioId = 4");
    ASSERT_EQ(vtldb_activateStubKeyFob(3, 0xCAFE, LEARNED_STATE_LEARNED), 0u);
    EXPECT_EQ(rowText("keyfobs_device_serialNumber", 3), "0000CAFE");
    EXPECT_EQ(rowInt("keyfobs_status_learned", 3), 1);
    EXPECT_EQ(device(3).serialNumber, 0xCAFEu);
    EXPECT_EQ(keyFob(3).keyfobs_scenario_scenarioId, 4);

    vtllog::Capture capture;
    EXPECT_EQ(vtldb_activateStubKeyFob(0, 0xCAFE, 1), 45u);
    EXPECT_EQ(vtldb_activateStubKeyFob(11, 0xCAFE, 1), 45u);
    EXPECT_EQ(vtldb_activateStubKeyFob(3, 0, 1), 45u);
    // None of the three refusals leaves a line, unlike those of the scenario setter, so the result
    // of 45 is the only sign of them.
    EXPECT_EQ(capture.size(), 0u);

    breakTable();
    EXPECT_NE(vtldb_activateStubKeyFob(3, 0xBEEF, 1), 0u);
    EXPECT_TRUE(capture.contains("SQL error. Failed to execute this transaction: UPDATE key_fobs SET "
                                 "keyfobs_status_learned = ?1, keyfobs_device_serialNumber = ?2 WHERE "
                                 "keyfobs_device_id = ?3"));
    // The reload runs even though the update failed, and fails too on the broken table, so both
    // errors are in the log.
    EXPECT_TRUE(capture.contains("vtldb_getKeyFobs FAILED"));
}

TEST_F(KeyFobs, PrintShowsEveryColumn)
{
    insertRow(6, "0000BEEF");
    exec("UPDATE key_fobs SET keyfobs_status_temperature = -3");
    ASSERT_EQ(vtldb_getKeyFobs(shm, 6), 0u);
    vtllog::Capture capture;
    vtldb_keyfobsTbl_print(shm, 6, "test");
    EXPECT_TRUE(capture.contains("==> [test]:keyfobs_tbl_t struct details:"));
    // Printed as a number, so the leading zeros of the stored "0000BEEF" are gone.
    EXPECT_TRUE(capture.contains(" keyfobs_device_serialNumber = 0xBEEF"));
    EXPECT_TRUE(capture.contains(" keyfobs_status_temperature = -3"));
    EXPECT_TRUE(capture.contains(" keyfobs_device_id = 6"));
    // Counts the field lines by their common prefix and leaves out the header, so a column missing
    // from the print is noticed here.
    EXPECT_EQ(capture.count(" keyfobs_"), static_cast<size_t>(KEY_FOBS_COLUMNS));
}

} // namespace
