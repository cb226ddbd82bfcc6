// The RF outputs (Danalock) table module: loading, adding, stub activation,
// the lock setters, the learned-lock count and the print, on a test board's
// database and shared area.
#include "db_RfOutputs.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "shmem_devices.h"
#include "vtllog_capture.h"
#include "vtlutils_time.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace {

using storetest::loggedAt;

// Device type of the locks; the log lines show it in hex as 0x57.
constexpr uint32_t kDanalock = 87;

// The same fixture base, bound to the outputs table. Local ids run from 1 to 32 and global ids are
// the local id plus 164: local 5 gives 169, local 32 gives 196.
class RfOutputs : public storetest::DeviceFamilyTest {
  protected:
    RfOutputs() : DeviceFamilyTest({"rf_outputs", "rfOutputs", RFOUTPUTS_GLOBAL_ID_OFFSET, vtldb_getRfOutputs}) {}

    // Indexed directly by local id, so output(32) is the last lock's record.
    rfoutputs_tbl_t &output(int localId) { return shm->rfOutputs[localId]; }

    // A Danalock row with the table's defaults.
    void insertRow(int localId, const std::string &serial, uint32_t type = kDanalock, int learned = 1)
    {
        // The class name is required: this overload hides the base version, and an unqualified
        // call would call itself without end.
        DeviceFamilyTest::insertRow(localId, serial, type, learned);
    }
};

// Loads a populated row into the last slot, 32, and checks device row, record and status block.
// After that a row 33 must be refused without a byte of the area changing.
TEST_F(RfOutputs, LoadTakesEveryColumnIntoDeviceRowRecordAndStatusBlock)
{
    // Unlike the inputs, the outputs do read the stored date back, so the same text is converted
    // here for the comparison.
    const int64_t lastSeen = date_string_to_time("03-04-2024 05:06:07");
    // Positional as well: the values must match the table's column order. The 99 stands at index 9
    // counted from zero, the column for which the record has no field.
    exec("INSERT INTO rf_outputs VALUES (32, '0000d00d', 87, 1, 'Front door', '03-04-2024 05:06:07', 12, 1, 2, 99, "
         "1, 0, 1, 1, 300, 20, 1, 7, 123, 2, 65535, 'Euro 30/30', 1700000000, 240, 10080, 1, 1, 1, 1, 66, 21, 150, "
         "-70, 1, 1, 16, 5)");
    ASSERT_EQ(vtldb_getRfOutputs(shm, 32), 0u);
    const Devices_s &d = device(32);
    const rfoutputs_tbl_t &r = output(32);
    EXPECT_EQ(d.localId, 32);
    EXPECT_EQ(d.serialNumber, 0xD00Du);
    EXPECT_EQ(d.deviceType, 87u);
    EXPECT_EQ(r.rfOutputs_common_enabled, 1);
    EXPECT_STREQ(r.rfOutputs_common_zoneLabel, "Front door");
    EXPECT_EQ(d.lastSeen, lastSeen);
    EXPECT_EQ(r.rfOutputs_dlck_linkedMagnet, 12);
    EXPECT_EQ(r.rfOutputs_dlck_holdBackLatch, 1);
    EXPECT_EQ(r.rfOutputs_dlck_asyncCylinder, 2);
    EXPECT_EQ(r.pad_86[0], 0); // column 9 lands nowhere
    EXPECT_EQ(r.rfOutputs_dlck_lockBeforePartialArm, 1);
    // Partial and full arm are stored as 1 and 0, so mixing up the two neighbouring columns would
    // be noticed.
    EXPECT_EQ(r.rfOutputs_dlck_lockBeforeFullArm, 0);
    EXPECT_EQ(r.rfOutputs_dlck_unlockAfterDisarm, 1);
    EXPECT_EQ(r.rfOutputs_dlck_lockBeforePerimeterArm, 1);
    EXPECT_EQ(r.rfOutputs_dlck_autoLockTime, 300);
    EXPECT_EQ(r.rfOutputs_dlck_batteryLowPercentage, 20);
    EXPECT_EQ(r.rfOutputs_dlck_enableLed, 1);
    EXPECT_EQ(r.rfOutputs_dlck_patchSoftwareVersion, 7);
    EXPECT_EQ(r.rfOutputs_dlck_danalockMotherBoardVersions, 123u);
    EXPECT_EQ(r.rfOutputs_dlck_doorStatusForCalibration, 2);
    EXPECT_EQ(r.rfOutputs_dlck_antiReplyAttackCounter, 65535);
    EXPECT_STREQ(r.rfOutputs_dlck_cylinderInfo, "Euro 30/30");
    EXPECT_EQ(r.rfOutputs_dlck_actionTime, 1700000000);
    EXPECT_EQ(r.rfOutputs_newDevicesCommon_periodicSupervisory, 240u);
    EXPECT_EQ(r.rfOutputs_newDevicesCommon_periodicBitExecution, 10080u);
    EXPECT_EQ(r.rfOutputs_enhancedPeriodicSupervisory, 5u);

    // Starts from zero and sets just the fields this table has columns for; comparing the whole
    // block then also catches a value written to a field it does not belong in.
    deviceStatus_s expected{};
    expected._alarm = 1;
    expected._learned = 1;
    expected._supervisory = 1;
    expected._lowBat = 1;
    expected._batteryLevel = 66;
    expected._temperature = 21;
    expected._lqi = 150;
    expected._radioLevel = -70;
    expected._rsuRequired = 1;
    expected._resetRequired = 1;
    expected._configurationUpdateRequired = 16;
    EXPECT_EQ(std::memcmp(&d.status, &expected, sizeof expected), 0);

    // Output 33 would be a siren's row.
    insertRow(33, "00000033");
    // A copy of the complete area, because a write for slot 33 would fall outside this family and
    // not in its own records.
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_getRfOutputs(shm, 33), 19u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
}

// One add succeeds, then the refusals follow on the same database. The closing row count and
// counter of 1 show that none of them left anything behind.
TEST_F(RfOutputs, AddInsertsCountsReloadsAndFillsTheDeviceRow)
{
    vtllog::Capture capture;
    // Slot 5 is asked for explicitly and returned as global id 164 + 5 = 169.
    EXPECT_EQ(vtldb_addRfOutputsDevice(0x0DA10C4Bu, 1, kDanalock, 5, LEARNED_STATE_CANDIDATE), 169);
    EXPECT_TRUE(loggedAt(capture, 30000, "vtldb_addDevice Adding Device deviceType 0x57, serialNumber 0x0DA10C4B"));
    EXPECT_EQ(rowText("rfOutputs_device_serialNumber", 5), "0DA10C4B");
    EXPECT_EQ(rowInt("rfOutputs_device_deviceType", 5), 87);
    EXPECT_EQ(rowInt("rfOutputs_status_learned", 5), LEARNED_STATE_CANDIDATE);
    EXPECT_EQ(shm->rfOutputsCount, 1);
    EXPECT_EQ(output(5).rfOutputs_common_enabled, 1); // the table's default, reloaded
    const Devices_s &d = device(5);
    EXPECT_EQ(d.localId, 5);
    EXPECT_EQ(d.serialNumber, 0x0DA10C4Bu);
    EXPECT_EQ(d.status._learned, LEARNED_STATE_CANDIDATE);
    EXPECT_EQ(d.lastSeen, 0);
    // As with the inputs, the add supplies this text itself.
    EXPECT_STREQ(d.constData.CD_manufacturer, "151617");

    // A different free slot is asked for, so the refusal rests on the device type and serial
    // number already being learned elsewhere.
    EXPECT_EQ(vtldb_addRfOutputsDevice(0x0DA10C4Bu, 1, kDanalock, 6, 1), -1);
    EXPECT_TRUE(loggedAt(capture, 30000, "Device already exists deviceType 0x57, serialNumber 0x0DA10C4B"));
    EXPECT_EQ(vtldb_addRfOutputsDevice(0x77, 3, kDanalock, 6, 1), -1);
    EXPECT_TRUE(loggedAt(capture, 70000, "Manufacturer is currently not supported"));
    // For outputs 0 is simply a bad index. The inputs' add takes 0 as a request for the first free
    // slot; this one needs an explicit id from 1 to 32.
    for (int id : {33, 0, -4}) {
        EXPECT_EQ(vtldb_addRfOutputsDevice(0x77, 1, kDanalock, id, 1), -1);
        EXPECT_TRUE(loggedAt(capture, 70000, "Can't add another RF Output. Bad index: " + std::to_string(id)));
    }
    // Serial 0 passes the add's own checks and is refused by the database, so two lines are
    // logged: the failed statement at 80000 and the add's own message at 70000.
    EXPECT_EQ(vtldb_addRfOutputsDevice(0, 1, kDanalock, 6, 1), -1);
    EXPECT_TRUE(loggedAt(capture, 70000, "Can't add another RF Output. DB Error: 45"));
    EXPECT_TRUE(loggedAt(capture, 80000, "SQL error. SQL query is INSERT OR REPLACE INTO rf_outputs"));
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM rf_outputs"), 1);
    EXPECT_EQ(shm->rfOutputsCount, 1);
}

// Activates a stub in the last slot through the common entry point, then tries the module's
// function directly with bad arguments and with a reload that fails.
TEST_F(RfOutputs, StubActivation)
{
    insertRow(32, "00000001", kDanalock, LEARNED_STATE_STUB);
    ASSERT_EQ(vtldb_getRfOutputs(shm, 32), 0u);
    EXPECT_EQ(handleStubDeviceActivation(kDanalock, 32, 0xFACE, LEARNED_STATE_CANDIDATE, 1), 196);
    EXPECT_EQ(rowText("rfOutputs_device_serialNumber", 32), "0000FACE");
    EXPECT_EQ(rowInt("rfOutputs_status_learned", 32), LEARNED_STATE_CANDIDATE);
    EXPECT_EQ(device(32).serialNumber, 0xFACEu);

    vtllog::Capture capture;
    // The same code as for the inputs, but here the refusal is also logged.
    EXPECT_EQ(vtldb_activateStubRfOutputs(33, 0xFACE, 1), 45u);
    EXPECT_TRUE(loggedAt(capture, 70000, "Invalid device index: 33"));
    EXPECT_EQ(vtldb_activateStubRfOutputs(4, 0, 1), 45u);
    // Index 4 is in range; the zero serial is what is refused. Both share one message, so the log
    // alone does not tell which argument was bad.
    EXPECT_TRUE(loggedAt(capture, 70000, "Invalid device index: 4"));

    // The unknown column breaks the reload only. The serial has been stored by then, so the
    // function reports success and logs the failed reload.
    exec("ALTER TABLE rf_outputs ADD COLUMN rfOutputs_future INTEGER");
    EXPECT_EQ(vtldb_activateStubRfOutputs(32, 0xCAFE, 1), 0u); // the UPDATE's result stands
    EXPECT_TRUE(loggedAt(capture, 70000, "vtldb_getRfOutputs FAILED"));
}

// Runs the setter with three combinations of the two arming flags, so that one flag written in
// place of the other, or both from one source, fails in at least one pass.
TEST_F(RfOutputs, DlckInstanceStoresEachSettingOnItsOwn)
{
    insertRow(3, "00000003");
    struct Case {
        uint8_t partial, full;
    };
    for (const Case c : {Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
        // Starts from the record in the area, so fields this test does not set keep their current
        // values when the setter copies the whole record back.
        rfoutputs_tbl_t record = output(3);
        record.rfOutputs_dlck_lockBeforePartialArm = c.partial;
        record.rfOutputs_dlck_lockBeforeFullArm = c.full;
        record.rfOutputs_dlck_holdBackLatch = 1;
        record.rfOutputs_dlck_asyncCylinder = 2;
        record.rfOutputs_dlck_batteryLowPercentage = 15;
        record.rfOutputs_dlck_unlockAfterDisarm = 1;
        record.rfOutputs_dlck_lockBeforePerimeterArm = 1;
        record.rfOutputs_dlck_autoLockTime = 65535;
        record.rfOutputs_newDevicesCommon_periodicBitExecution = 10080;
        record.rfOutputs_dlck_doorStatusForCalibration = 3;
        ASSERT_EQ(vtldb_ModifyDlckInstance(&record, 3), 0u);
        // The area must hold the complete record, not just the columns that the UPDATE names.
        EXPECT_EQ(std::memcmp(&output(3), &record, sizeof record), 0);
        EXPECT_EQ(rowInt("rfOutputs_dlck_lockBeforePartialArm", 3), c.partial);
        EXPECT_EQ(rowInt("rfOutputs_dlck_lockBeforeFullArm", 3), c.full);
    }
    // These settings are the same in each pass, so checking them once after the loop is enough.
    EXPECT_EQ(rowInt("rfOutputs_dlck_holdBackLatch", 3), 1);
    EXPECT_EQ(rowInt("rfOutputs_dlck_asyncCylinder", 3), 2);
    EXPECT_EQ(rowInt("rfOutputs_dlck_batteryLowPercentage", 3), 15);
    EXPECT_EQ(rowInt("rfOutputs_dlck_unlockAfterDisarm", 3), 1);
    EXPECT_EQ(rowInt("rfOutputs_dlck_lockBeforePerimeterArm", 3), 1);
    EXPECT_EQ(rowInt("rfOutputs_dlck_autoLockTime", 3), 65535);
    EXPECT_EQ(rowInt("rfOutputs_newDevicesCommon_periodicBitExecution", 3), 10080);
    EXPECT_EQ(rowInt("rfOutputs_dlck_doorStatusForCalibration", 3), 3);

    rfoutputs_tbl_t record{};
    // Ids just outside 1 to 32 and a negative one are refused with 72, as is a null record below.
    for (int id : {0, 33, -1}) {
        EXPECT_EQ(vtldb_ModifyDlckInstance(&record, id), 72u) << id;
    }
    EXPECT_EQ(vtldb_ModifyDlckInstance(nullptr, 3), 72u);
}

// Three small setters that write a value to both the record and the row. The counter and the time
// come from the caller, the versions from the constant data already in the device row.
TEST_F(RfOutputs, CounterActionTimeAndVersions)
{
    insertRow(1, "00000001");
    insertRow(32, "00000020");
    // Uses the largest 16-bit value in the last slot, so a signed conversion or an index that is
    // off by one would show.
    ASSERT_EQ(vtldb_ModifyDlckAntiReplayCounter(32, 65535), 0u);
    EXPECT_EQ(output(32).rfOutputs_dlck_antiReplyAttackCounter, 65535);
    EXPECT_EQ(rowInt("rfOutputs_dlck_antiReplyAttackCounter", 32), 65535);

    ASSERT_EQ(vtldb_updateDlckActionTime(1, 1700000123), 0u);
    EXPECT_EQ(output(1).rfOutputs_dlck_actionTime, 1700000123);
    EXPECT_EQ(rowInt("rfOutputs_dlck_actionTime", 1), 1700000123);

    const_data_tbl_t &cd = device(1).constData;
    // The three version parts become decimal digits of one number: 1, 2 and 3 give 123. The
    // hardware capabilities value, 9, ends up as the patch software version.
    cd.CD_cameraMajorVer = 1;
    cd.CD_cameraMinorVer = 2;
    cd.CD_cameraBuildVer = 3;
    cd.CD_HWCapabilities = 9;
    ASSERT_EQ(vtldb_addDanalockVersionCD(1, kDanalock), 0u);
    EXPECT_EQ(output(1).rfOutputs_dlck_danalockMotherBoardVersions, 123u);
    EXPECT_EQ(output(1).rfOutputs_dlck_patchSoftwareVersion, 9);
    EXPECT_EQ(rowInt("rfOutputs_dlck_danalockMotherBoardVersions", 1), 123);
    EXPECT_EQ(rowInt("rfOutputs_dlck_patchSoftwareVersion", 1), 9);

    for (int id : {0, 33}) {
        EXPECT_EQ(vtldb_ModifyDlckAntiReplayCounter(static_cast<uint16_t>(id), 1), 72u) << id;
        EXPECT_EQ(vtldb_updateDlckActionTime(id, 1), 72u) << id;
        EXPECT_EQ(vtldb_addDanalockVersionCD(id, kDanalock), 72u) << id;
    }
    // The counter setter takes an unsigned 16-bit id, so a caller's -1 would arrive as 65535 and
    // has to fail the upper limit.
    EXPECT_EQ(vtldb_ModifyDlckAntiReplayCounter(65535, 1), 72u);

    breakTable();
    vtllog::Capture capture;
    EXPECT_NE(vtldb_ModifyDlckAntiReplayCounter(32, 7), 0u);
    EXPECT_TRUE(loggedAt(capture, 80000,
                         "SQL error. SQL query is UPDATE rf_outputs SET "
                         "rfOutputs_dlck_antiReplyAttackCounter"));
    EXPECT_EQ(output(32).rfOutputs_dlck_antiReplyAttackCounter, 7); // the record was written first
}

// A magnet may belong to one learned lock at a time. The test covers the conflict, the two cases
// that are not one, and the limits for both ids.
TEST_F(RfOutputs, LinkMagnetRefusesAMagnetALearnedLockHolds)
{
    insertRow(1, "00000001");
    insertRow(2, "00000002");
    // The link is set in the area alone, so the conflict check must look at the records there and
    // not at the table.
    output(1).rfOutputs_dlck_linkedMagnet = 7;
    device(1).status._learned = LEARNED_STATE_LEARNED;

    vtllog::Capture capture;
    EXPECT_EQ(vtldb_LinkMagnet(2, 7), 4u);
    EXPECT_TRUE(loggedAt(capture, 70000, "The magnet #7 is already linked to the danalock #1"));
    // The conflict is found before anything is written, so lock 2 keeps no link.
    EXPECT_EQ(output(2).rfOutputs_dlck_linkedMagnet, 0);

    device(1).status._learned = LEARNED_STATE_STUB; // a stub's link does not count
    EXPECT_EQ(vtldb_LinkMagnet(2, 7), 0u);
    EXPECT_EQ(output(2).rfOutputs_dlck_linkedMagnet, 7);
    EXPECT_EQ(rowInt("rfOutputs_dlck_linkedMagnet", 2), 7);
    EXPECT_EQ(vtldb_LinkMagnet(2, 7), 0u); // linking again to the same lock is no conflict

    // 128 is the highest magnet id accepted. The pairs below step over one limit at a time: magnet
    // 129, lock 33, magnet 0, lock 0 and magnet 65535.
    EXPECT_EQ(vtldb_LinkMagnet(1, 128), 0u);
    for (const auto &ids : {std::make_pair(1, 129), std::make_pair(33, 1), std::make_pair(1, 0), std::make_pair(0, 1),
                            std::make_pair(1, 65535)}) {
        EXPECT_EQ(vtldb_LinkMagnet(static_cast<uint16_t>(ids.first), static_cast<uint16_t>(ids.second)), 72u)
            << ids.first << " " << ids.second;
    }
}

// Nothing is loaded into the area here, so the count comes from the table. It includes the stub in
// row 2 and leaves out the free row 3 and row 4 with its other device type, which makes 2.
TEST_F(RfOutputs, NumberOfLearnedLocksCountsRowsThatAreNotFree)
{
    insertRow(1, "00000001", kDanalock, LEARNED_STATE_LEARNED);
    insertRow(2, "00000002", kDanalock, LEARNED_STATE_STUB);
    insertRow(3, "00000003", kDanalock, LEARNED_STATE_FREE);
    insertRow(4, "00000004", 86, LEARNED_STATE_LEARNED);
    // A value the count cannot have here, so a function that returned 0 without storing a result
    // would fail the check.
    uint8_t count = 99;
    ASSERT_EQ(vtldb_getNumberLearnedRfOutputs(&count, 1, kDanalock), 0u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(vtldb_getNumberLearnedRfOutputs(nullptr, 1, kDanalock), 45u);
    EXPECT_EQ(vtldb_getNumberLearnedRfOutputs(&count, 0, kDanalock), 45u);

    breakTable();
    vtllog::Capture capture;
    // Set again, to show that a failed query leaves the caller's variable alone instead of storing
    // 0.
    count = 99;
    EXPECT_NE(vtldb_getNumberLearnedRfOutputs(&count, 1, kDanalock), 0u);
    EXPECT_EQ(count, 99);
    EXPECT_TRUE(loggedAt(capture, 70000, "Failed to get number of learned RF Outputs devices. SQL error:"));
}

// Checks that values appear under the names of their columns, and that both headings, with and
// without a tag, are used.
TEST_F(RfOutputs, PrintLabelsEachFieldWithItsColumn)
{
    insertRow(9, "0000BEEF");
    ASSERT_EQ(vtldb_getRfOutputs(shm, 9), 0u);
    vtllog::Capture capture;
    vtldb_rfoutputsTbl_print(shm, 9, "test");
    vtldb_rfoutputsTbl_print(shm, 9, nullptr);
    EXPECT_TRUE(loggedAt(capture, 30000, "==> [test]:rfoutputs_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains("=== >>> rfoutputs_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" rfOutputs_device_serialNumber = 0xBEEF"));
    EXPECT_TRUE(capture.contains(" rfOutputs_device_id = 9"));
    EXPECT_TRUE(capture.contains(" rfOutputs_common_enabled = 1"));
    // The inserted row gives no cylinder text, so only the label is matched.
    EXPECT_TRUE(capture.contains(" rfOutputs_dlck_cylinderInfo = "));
    // The column without a field in the record must not turn up in the print.
    EXPECT_FALSE(capture.contains("rfOutputs_dlck_unused"));
}

} // namespace
