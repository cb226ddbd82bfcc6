// The RF inputs table module: loading, adding, stub activation, the setters,
// the print and the write-back, on a test board's database and shared area.
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "shmem_devices.h"
#include "vtllog_capture.h"
#include "vtlutils_time.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::loggedAt;

// Binds the shared device-family fixture to the RF inputs, so helpers such as device(),
// insertRow() and rowInt() take a local id from 1 to 8. The global ids the module returns are that
// local id plus 155: local 3 gives 158, local 8 gives 163.
class RfInputs : public storetest::DeviceFamilyTest {
  protected:
    // Table name, column prefix, global id offset and load function are what sets this family
    // apart; the outputs fixture passes its own four to the same base.
    RfInputs() : DeviceFamilyTest({"rf_inputs", "rfInputs", RFINPUTS_GLOBAL_ID_OFFSET, vtldb_getRfInputs}) {}

    // The array is indexed by the local id itself, without subtracting one, so input(8) is the
    // last input's record. It returns a reference, so a test that assigns through it changes the
    // shared area.
    rfinputs_tbl_t &input(int localId) { return shm->rfInputs[localId]; }
};

// Loads one fully populated row over a slot dirtied beforehand, then checks device row, record and
// status block. The dirt shows what the load clears, the row what it converts.
TEST_F(RfInputs, LoadTakesEveryColumnIntoDeviceRowRecordAndStatusBlock)
{
    // The values go in by position, so they must follow the table's column order and number
    // exactly 43. Several differ on purpose from what the load should give: the flags 3 and 2 must
    // both become 1, and the lower-case hex serial must become a number.
    exec("INSERT INTO rf_inputs VALUES (6, '00c0ffee', 83, 3, '03-04-2024 05:06:07', 'Kitchen smoke', 2, 4, 5, 0, "
         "20, 10080, 1, 1, 1, 1, 1, 1, 77, -5, 1, 1, 1, 1, 1, 1, 1, 65, 1, 210, -61, 1, 1, -2147483647, 1, 30, 1, "
         "2, 3, 4, 5, 1, 15)");
    std::strcpy(device(6).constData.CD_manufacturer, "XXXX"); // no column fills it: cleared by the load
    // A nonzero time already in the area makes the later check for 0 meaningful: the load must
    // reset the field, not merely skip the date column.
    device(6).lastSeen = 1234;
    // A nonzero padding byte shows whether the load clears the whole record before filling it,
    // rather than just assigning the named fields.
    input(6).pad_74[0] = 0x5A;

    ASSERT_EQ(vtldb_getRfInputs(shm, 6), 0u);
    const Devices_s &d = device(6);
    const rfinputs_tbl_t &r = input(6);
    EXPECT_EQ(d.localId, 6);
    EXPECT_EQ(d.serialNumber, 0xC0FFEEu);
    EXPECT_EQ(d.deviceType, 83u);
    EXPECT_EQ(d.bypass, 1);   // 3 is a set flag
    EXPECT_EQ(d.lastSeen, 0); // the stored date is not read back
    EXPECT_STREQ(r.rfInputs_common_zoneLabel, "Kitchen smoke");
    EXPECT_EQ(r.rfInputs_common_enabled, 1);
    EXPECT_EQ(r.rfInputs_common_firstPriorityCamera, 4);
    EXPECT_EQ(r.rfInputs_common_secondPriorityCamera, 5);
    EXPECT_EQ(r.rfInputs_common_inputDeviceType, 3u); // stored 0, a Jy5
    EXPECT_EQ(r.rfInputs_common_infointerval, 20);
    EXPECT_EQ(r.rfInputs_common_periodicBitExec, 10080);

    // The status block holds exactly the columns that have a field in it.
    deviceStatus_s expected{};
    // Starting from an all-zero block, only the fields that have a column are set. The comparison
    // below covers the whole block, so a stored column that landed in a wrong or additional field
    // would fail it too.
    expected._alarm3 = 1;
    expected._alarm4 = 1;
    expected._tamperBack = 1; // a Jy5's tamper is its back tamper
    expected._supervisory = 1;
    expected._learned = 1;
    expected._lowBat = 1;
    expected._batteryLevel = 77;
    expected._temperature = -5;
    expected._traceOn = 1;
    expected._degradedChamber = 1;
    expected._extTempSupervisory = 1;
    expected._msmeTlbAckState = 65;
    expected._lqi = 210;
    expected._radioLevel = -61;
    expected._rsuRequired = 1;
    expected._resetRequired = 1;
    // The row holds -2147483647, the signed reading of the same 32 bits: 4294967296 - 2147483647 =
    // 2147483649, which is 0x80000001. The load must keep the top bit.
    expected._configurationUpdateRequired = 0x80000001u;
    EXPECT_EQ(std::memcmp(&d.status, &expected, sizeof expected), 0);

    EXPECT_EQ(r.rfInputs_input_ledEnabled, 1);
    EXPECT_EQ(r.rfinputs_jy2_safetysnooze, 30);
    EXPECT_EQ(r.rfinputs_jy5_statusLink, 1);
    EXPECT_EQ(r.rfinputs_jy5_preSmokeThreshold, 2);
    EXPECT_EQ(r.rfinputs_jy5_preLowBattAlarm, 3);
    EXPECT_EQ(r.rfinputs_jy5_smokeLevelMonitoring, 4);
    EXPECT_EQ(r.rfinputs_jy5_temperatureLevelMonitoring, 5);
    EXPECT_EQ(r.rfinputs_jy5_heatAlarmMonitoring, 1);
    EXPECT_EQ(r.rfinputs_enhancedPeriodicSupervisory, 15u);
    EXPECT_STREQ(d.constData.CD_manufacturer, "");
    EXPECT_EQ(r.pad_74[0], 0);
}

// Two results depend on the device type: which tamper flag receives the single stored tamper
// column, and which input device type replaces a stored 0. A nonzero stored input type wins over
// the type's default.
TEST_F(RfInputs, InputDeviceTypeAndTamperFollowTheDeviceType)
{
    // The first two members are what goes into the row, the other three what the load must produce
    // from it.
    struct Case {
        uint32_t type;
        int storedInputType;
        uint32_t inputType;
        uint8_t tamperBack, tamperFront;
    };
    const Case cases[] = {
        {83, 0, 3, 1, 0},  // Jy5: smoke, back tamper
        {55, 0, 3, 0, 1},  // Jy2: smoke
        {43, 0, 5, 0, 1},  // Cvo: button
        {138, 0, 0, 0, 1}, // Jy2 second code: stays 0
        {57, 0, 0, 0, 1},  // Trux as an input
        {43, 7, 7, 0, 1},  // a stored type is kept
    };
    for (const Case &c : cases) {
        // Names the device type in a failure message. Type 43 occurs twice, so the expected input
        // type in the message tells those two cases apart.
        SCOPED_TRACE(c.type);
        // Leaves one row in the table per pass, which the UPDATE below relies on because it has no
        // WHERE clause. The area is not reset: after the type 83 case has set the back tamper, the
        // type 55 case also proves that a load takes the old flag away.
        exec("DELETE FROM rf_inputs");
        insertRow(2, "00000002", c.type);
        exec("UPDATE rf_inputs SET rfInputs_status_tamper = 1, rfInputs_common_inputDeviceType = " +
             std::to_string(c.storedInputType));
        ASSERT_EQ(vtldb_getRfInputs(shm, 2), 0u);
        EXPECT_EQ(input(2).rfInputs_common_inputDeviceType, c.inputType);
        EXPECT_EQ(device(2).status._tamperBack, c.tamperBack);
        EXPECT_EQ(device(2).status._isTampered, c.tamperFront);
    }
}

// Separates the load's outcomes: a missing row is success and changes nothing, a null area gives
// 2, and both a row number outside the family and an unknown column give 19. Only the unknown
// column leaves loaded data behind.
TEST_F(RfInputs, MissingRowUnknownColumnAndRowWithoutPlace)
{
    // Marks the record, so that a load which clears the slot before finding out that there is no
    // row would be noticed.
    std::strcpy(input(3).rfInputs_common_zoneLabel, "kept");
    EXPECT_EQ(vtldb_getRfInputs(shm, 3), 0u);
    EXPECT_STREQ(input(3).rfInputs_common_zoneLabel, "kept");
    EXPECT_EQ(vtldb_getRfInputs(nullptr, 3), 2u);

    // A row 9 must not reach the next family's rows.
    insertRow(9, "00000009", 83);
    // Copies the whole shared area, not just the inputs. Local id 9 would be global id 155 + 9 =
    // 164, which already belongs to the outputs, so a stray write could land outside this family.
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_getRfInputs(shm, 9), 19u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);

    insertRow(4, "0000ABCD", 43);
    // The new column comes after the 43 known ones. The parser therefore sees 44 columns and
    // reports the new one by its index counted from zero, 43.
    exec("ALTER TABLE rf_inputs ADD COLUMN rfInputs_future INTEGER DEFAULT 7");
    // The parser's messages go to standard output and not to the log, so vtllog::Capture would not
    // see them. The capture ends before the checks, so that a failing check can still print.
    testing::internal::CaptureStdout();
    const uint32_t result = vtldb_getRfInputs(shm, 4);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 19u);
    // The error does not undo the load: columns ahead of the unknown one have already reached the
    // area.
    EXPECT_EQ(device(4).serialNumber, 0xABCDu);
    EXPECT_NE(out.find("[DB_RFD]:rf_inputs_tbl_parser_cb Callback: argc = 44\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[DB_RFD]: problematic index = 43\n"), std::string::npos) << out;
}

// Adds one input with local id 0, which asks for the first free slot, and one with an explicit
// local id. The result is the new device's global id.
TEST_F(RfInputs, AddTakesTheFirstFreeSlotAndFillsRowAndDeviceRow)
{
    // Slots 1 and 2 are occupied in the area, the second by a stub, so the search must stop at 3.
    markLearned(1, 0x11, 43);
    markLearned(2, 0x1, 83, LEARNED_STATE_STUB); // a prepared stub keeps its slot
    // Gives the stub a row as well, so the check further down can show that the add did not
    // replace it.
    insertRow(2, "00000001", 83, LEARNED_STATE_STUB);
    // The counter is set by hand to 1, so the add must bring it to 2. It does not decide the slot,
    // which is 3 here.
    shm->rfInputsCount = 1;

    vtllog::Capture capture;
    // The arguments are serial number, manufacturer, device type, local id and learned state. Slot
    // 3 is returned as 155 + 3 = 158.
    EXPECT_EQ(vtldb_addRfInputsDevice(0xA1B2C3D4u, 1, 83, 0, LEARNED_STATE_CANDIDATE), 158);
    EXPECT_TRUE(loggedAt(capture, 30000, "vtldb_addDevice Adding Device deviceType 0x53, serialNumber 0xA1B2C3D4"));
    EXPECT_EQ(shm->rfInputsCount, 2);
    // Serial numbers are stored as text of eight upper-case hex digits, padded with zeros on the
    // left, as the other serials in these tests show.
    EXPECT_EQ(rowText("rfInputs_device_serialNumber", 3), "A1B2C3D4");
    EXPECT_EQ(rowInt("rfInputs_device_deviceType", 3), 83);
    EXPECT_EQ(rowInt("rfInputs_status_learned", 3), LEARNED_STATE_CANDIDATE);
    EXPECT_EQ(rowInt("rfInputs_common_inputDeviceType", 3), 3);
    EXPECT_EQ(rowInt("rfInputs_common_enabled", 3), 1); // the table's default, reloaded
    EXPECT_EQ(input(3).rfInputs_common_enabled, 1);
    const Devices_s &d = device(3);
    EXPECT_EQ(d.localId, 3);
    EXPECT_EQ(d.serialNumber, 0xA1B2C3D4u);
    EXPECT_EQ(d.deviceType, 83u);
    EXPECT_EQ(d.status._learned, LEARNED_STATE_CANDIDATE);
    EXPECT_EQ(d.lastSeen, 0);
    // A load leaves this text empty, as the first test shows, and the add reloads the row. The add
    // must therefore fill it after that reload, or it would be wiped again.
    EXPECT_STREQ(d.constData.CD_manufacturer, "151617");
    EXPECT_EQ(rowText("rfInputs_device_serialNumber", 2), "00000001"); // the stub is untouched

    // A button gets input device type 5, at the local id asked for.
    EXPECT_EQ(vtldb_addRfInputsDevice(0x43, 1, 43, 8, LEARNED_STATE_LEARNED), 163);
    EXPECT_EQ(rowInt("rfInputs_common_inputDeviceType", 8), 5);
}

// Walks through the reasons for which an add returns -1. The order of the steps matters: the slots
// filled for one case are the setup for the next, and the last case has to free one again.
TEST_F(RfInputs, AddRefusals)
{
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_addRfInputsDevice(0x55, 2, 83, 0, 1), -1);
    EXPECT_TRUE(loggedAt(capture, 70000, "Manufacturer is currently not supported"));

    // Marks the slot in the area alone. The table is still empty at the end of this test, so the
    // duplicate is found through the device rows and not by a query.
    markLearned(8, 0x1234, 83);
    EXPECT_EQ(vtldb_addRfInputsDevice(0x1234, 1, 83, 0, 1), -1);
    EXPECT_TRUE(loggedAt(capture, 30000, "Device already exists deviceType 0x53, serialNumber 0x00001234"));

    // Slot 8 still holds serial 0x1234, so asking for it with another serial is refused instead of
    // overwriting the device there.
    EXPECT_EQ(vtldb_addRfInputsDevice(0x99, 1, 83, 8, 1), -1);
    EXPECT_TRUE(loggedAt(capture, 70000, " DeviceIndex = 8 is learned with other device"));

    // Together with slot 8 this fills the family. The search for a free slot then runs past the
    // end, which is why the message names index 9 although 0 was asked for.
    for (int id = 1; id <= 7; ++id) {
        markLearned(id, 0x100u + static_cast<uint32_t>(id), 43);
    }
    EXPECT_EQ(vtldb_addRfInputsDevice(0x99, 1, 83, 0, 1), -1);
    EXPECT_TRUE(loggedAt(capture, 70000,
                         "Can't add another RF Input, because maximum RF Input devices (8) was already reached. Bad "
                         "index ID: 9"));
    // Explicit ids outside 1 to 8 meet the same range check. A negative id is not taken as a
    // request for the first free slot; 0 alone means that.
    EXPECT_EQ(vtldb_addRfInputsDevice(0x99, 1, 83, -1, 1), -1);
    EXPECT_EQ(vtldb_addRfInputsDevice(0x99, 1, 83, 12, 1), -1);
    EXPECT_TRUE(capture.contains("Bad index ID: 12"));

    // The database refusing the insert (serial number 0).
    device(4).status._learned = LEARNED_STATE_FREE;
    // Slot 4 was freed just above, otherwise the occupied-slot check would answer first and the
    // INSERT would not be reached.
    EXPECT_EQ(vtldb_addRfInputsDevice(0, 1, 83, 4, 1), -1);
    EXPECT_TRUE(loggedAt(capture, 70000, "Can't add another RF Input. DB Error: 45"));
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM rf_inputs"), 0);
    // The failed INSERT must not raise the counter. It reads 0 even with slots marked as learned,
    // because the fixture's marking does not touch it.
    EXPECT_EQ(shm->rfInputsCount, 0);
}

// A stub is a prepared row with a placeholder serial. Activation writes the real serial and
// learned state to the row, then reloads it so that the area follows.
TEST_F(RfInputs, StubActivationStoresSerialAndStateAndReloads)
{
    insertRow(5, "00000001", 83, LEARNED_STATE_STUB);
    ASSERT_EQ(vtldb_getRfInputs(shm, 5), 0u);

    // Through the device rows' stub activation, which now finds this module.
    EXPECT_EQ(handleStubDeviceActivation(83, 5, 0xBEEF, LEARNED_STATE_CANDIDATE, 1), 160);
    EXPECT_EQ(rowText("rfInputs_device_serialNumber", 5), "0000BEEF");
    EXPECT_EQ(rowInt("rfInputs_status_learned", 5), LEARNED_STATE_CANDIDATE);
    EXPECT_EQ(device(5).serialNumber, 0xBEEFu);
    EXPECT_EQ(input(5).rfInputs_common_inputDeviceType, 3u); // reloaded

    // Capturing starts only here, so the lines logged by the activation above do not count in the
    // size check below.
    vtllog::Capture capture;
    // Local ids outside 1 to 8 and a zero serial are refused with 45 before anything is written.
    EXPECT_EQ(vtldb_activateStubRfInput(9, 0xBEEF, 1), 45u);
    EXPECT_EQ(vtldb_activateStubRfInput(-1, 0xBEEF, 1), 45u);
    EXPECT_EQ(vtldb_activateStubRfInput(5, 0, 1), 45u);
    EXPECT_EQ(capture.size(), 0u); // refused without a log line

    // Makes the reload fail with the unknown-column error while the UPDATE still works. The caller
    // gets the UPDATE's 0, and only the log tells that the area may be incomplete.
    exec("ALTER TABLE rf_inputs ADD COLUMN rfInputs_future INTEGER");
    EXPECT_EQ(vtldb_activateStubRfInput(5, 0xCAFE, 1), 0u); // the UPDATE's result stands
    EXPECT_TRUE(loggedAt(capture, 70000, "vtldb_getRfInputs FAILED"));
}

// This setter copies the record to the shared area and then updates the row, so a failed UPDATE
// leaves the two different. The setter for the common fields, tested next, works in the opposite
// order.
TEST_F(RfInputs, Jy5InstanceGoesToTheAreaFirstThenTheRow)
{
    // Only the table gets the row; slot 4 is not loaded, so what the area holds later comes from
    // the setter's copy.
    insertRow(4, "00000004", 83);
    rfinputs_tbl_t record{};
    std::strcpy(record.rfInputs_common_zoneLabel, "Hall");
    record.rfinputs_jy5_preSmokeThreshold = 2;
    record.rfinputs_jy5_preLowBattAlarm = 3;
    record.rfInputs_common_infointerval = 20;
    record.rfInputs_common_periodicBitExec = 1440;
    record.rfinputs_jy2_safetysnooze = 9;
    record.rfinputs_jy5_smokeLevelMonitoring = 4;
    record.rfinputs_jy5_temperatureLevelMonitoring = 5;
    record.rfinputs_jy5_heatAlarmMonitoring = 1;
    record.rfinputs_jy5_statusLink = 1;

    vtllog::Capture capture;
    ASSERT_EQ(vtldb_ModifyJy5Instance(&record, 4), 0u);
    EXPECT_TRUE(loggedAt(capture, 30000, "Modify request for id: 4"));
    // The whole record is copied, label included, although the UPDATE writes just the setter's own
    // columns. The label "Hall" is therefore in the area and not in the row.
    EXPECT_EQ(std::memcmp(&input(4), &record, sizeof record), 0);
    EXPECT_EQ(rowInt("rfinputs_jy5_preSmokeThreshold", 4), 2);
    EXPECT_EQ(rowInt("rfinputs_jy5_preLowBattAlarm", 4), 3);
    EXPECT_EQ(rowInt("rfInputs_common_infointerval", 4), 20);
    EXPECT_EQ(rowInt("rfInputs_common_periodicBitExec", 4), 1440);
    EXPECT_EQ(rowInt("rfinputs_jy2_safetysnooze", 4), 9);
    EXPECT_EQ(rowInt("rfinputs_jy5_smokeLevelMonitoring", 4), 4);
    EXPECT_EQ(rowInt("rfinputs_jy5_temperatureLevelMonitoring", 4), 5);
    EXPECT_EQ(rowInt("rfinputs_jy5_heatAlarmMonitoring", 4), 1);
    EXPECT_EQ(rowInt("rfinputs_jy5_statusLink", 4), 1);
    EXPECT_EQ(rowText("rfInputs_common_zoneLabel", 4), ""); // not one of its columns

    // Keeps a neighbouring record to show that refused ids do not spill into it.
    const rfinputs_tbl_t untouched = input(1);
    for (int id : {0, 9, -1}) {
        EXPECT_EQ(vtldb_ModifyJy5Instance(&record, id), 72u) << id;
    }
    EXPECT_EQ(vtldb_ModifyJy5Instance(nullptr, 4), 72u);
    EXPECT_EQ(std::memcmp(&input(1), &untouched, sizeof untouched), 0);

    // From here on the UPDATE fails. The area takes the new threshold 7 while the row was last
    // written with 2.
    breakTable();
    record.rfinputs_jy5_preSmokeThreshold = 7;
    EXPECT_NE(vtldb_ModifyJy5Instance(&record, 4), 0u);
    EXPECT_TRUE(loggedAt(capture, 80000, "SQL error. SQL query is UPDATE rf_inputs SET"));
    EXPECT_EQ(input(4).rfinputs_jy5_preSmokeThreshold, 7); // the area was written first
}

// Here the row is written first and the area follows only on success. The info interval and the
// bypass flag come as arguments and not from the record.
TEST_F(RfInputs, CommonFieldsReachTheAreaOnlyWhenTheRowWasWritten)
{
    insertRow(2, "00000002", 43);
    rfinputs_tbl_t record{};
    // Filling the label to its last byte checks that the setter limits the length itself: reading
    // up to a terminator would run into the fields behind it.
    std::memset(record.rfInputs_common_zoneLabel, 'x', sizeof record.rfInputs_common_zoneLabel); // no terminator
    record.rfInputs_common_enabled = 1;
    record.rfInputs_common_firstPriorityCamera = 3;
    record.rfInputs_common_secondPriorityCamera = 4;
    record.rfInputs_common_inputDeviceType = 5;
    record.rfInputs_input_ledEnabled = 1;
    record.rfInputs_common_infointerval = 1; // replaced by the argument

    // The arguments after the record are the info interval, the bypass flag and the local id. The
    // interval 600 must win over the 1 inside the record.
    ASSERT_EQ(vtldb_modifyRfInputDbFields(&record, 600, 1, 2), 0u);
    EXPECT_EQ(rowText("rfInputs_common_zoneLabel", 2), std::string(RFINPUTS_LABEL_SIZE, 'x'));
    EXPECT_EQ(rowInt("rfInputs_common_enabled", 2), 1);
    EXPECT_EQ(rowInt("rfInputs_common_firstPriorityCamera", 2), 3);
    EXPECT_EQ(rowInt("rfInputs_common_secondPriorityCamera", 2), 4);
    EXPECT_EQ(rowInt("rfInputs_common_inputDeviceType", 2), 5);
    EXPECT_EQ(rowInt("rfInputs_input_ledEnabled", 2), 1);
    EXPECT_EQ(rowInt("rfInputs_common_infointerval", 2), 600);
    EXPECT_EQ(rowInt("rfInputs_device_bypass", 2), 1);
    EXPECT_EQ(input(2).rfInputs_common_infointerval, 600);
    EXPECT_EQ(input(2).rfInputs_common_secondPriorityCamera, 4);
    // Bypass belongs to the device row and not to the input record, so the setter has two places
    // in the area to update.
    EXPECT_EQ(device(2).bypass, 1);

    // Bad local ids give 45 and a null record 4, whereas the Jy5 setter answers both with 72.
    // Callers cannot treat the codes alike.
    EXPECT_EQ(vtldb_modifyRfInputDbFields(&record, 600, 1, 0), 45u);
    EXPECT_EQ(vtldb_modifyRfInputDbFields(&record, 600, 1, 9), 45u);
    EXPECT_EQ(vtldb_modifyRfInputDbFields(nullptr, 600, 1, 2), 4u);

    breakTable();
    // Camera, interval and bypass all differ from the stored values, so a partial update of the
    // area would show in one of the three checks below.
    record.rfInputs_common_firstPriorityCamera = 9;
    EXPECT_NE(vtldb_modifyRfInputDbFields(&record, 60, 0, 2), 0u);
    EXPECT_EQ(input(2).rfInputs_common_firstPriorityCamera, 3);
    EXPECT_EQ(input(2).rfInputs_common_infointerval, 600);
    EXPECT_EQ(device(2).bypass, 1);
}

// Changes two learned inputs in the area, writes the table from it and reloads. It covers which
// rows are written, which columns stay as they were, and whether values at the edge of their range
// survive the round trip.
TEST_F(RfInputs, WriteBackCoversEveryLearnedRowAndReloadsToTheSameValues)
{
    insertRow(2, "00000002", 43);
    insertRow(8, "00000008", 83);
    insertRow(5, "00000005", 83); // learned in the table, free in the area: left alone
    ASSERT_EQ(vtldb_getRfInputs(shm, 2), 0u);
    ASSERT_EQ(vtldb_getRfInputs(shm, 8), 0u);
    // The counter is wrong on purpose. A write-back that stopped after that many inputs would miss
    // local id 8, so it has to go by the learned state of the slots.
    shm->rfInputsCount = 1; // the counter says one input; local ids 2 and 8 are learned
    // Sets two columns that have no counterpart in the area. A write-back that replaced the whole
    // row would lose them.
    exec("UPDATE rf_inputs SET rfInputs_status_malfunction = 1, rfInputs_status_coSensorEol = 1");

    const int32_t now = static_cast<int32_t>(date_string_to_time("06-07-2024 08:09:10"));
    for (int id : {2, 8}) {
        Devices_s &d = device(id);
        rfinputs_tbl_t &r = input(id);
        // Values that depend on the id, here and below, would reveal the two rows being swapped.
        // Id 8 gives 0x00D0E0F8, a battery level of 58 and a radio level of -48.
        d.serialNumber = 0x00D0E0F0u + static_cast<uint32_t>(id);
        d.bypass = 1;
        d.lastSeen = now + id;
        d.status._alarm3 = 1;
        (id == 8 ? d.status._tamperBack : d.status._isTampered) = 1; // Jy5 back, Cvo front
        d.status._supervisory = 1;
        d.status._lowBat = 1;
        d.status._batteryLevel = static_cast<uint8_t>(50 + id);
        d.status._temperature = -7;
        d.status._traceOn = 1;
        d.status._degradedChamber = 1;
        d.status._extTempSupervisory = 1;
        d.status._msmeTlbAckState = 'A';
        d.status._lqi = 190;
        d.status._radioLevel = static_cast<int8_t>(-40 - id);
        d.status._rsuRequired = 1;
        d.status._configurationUpdateRequired = 0x80000010u;
        std::snprintf(r.rfInputs_common_zoneLabel, sizeof r.rfInputs_common_zoneLabel, "Input %d", id);
        r.rfInputs_common_enabled = 0;
        r.rfInputs_common_firstPriorityCamera = 7;
        // Must not be 0, because the load would then put in the default of the device type and the
        // comparison after the reload would fail.
        r.rfInputs_common_inputDeviceType = 4;
        r.rfInputs_common_infointerval = 20;
        r.rfInputs_common_periodicBitExec = 65535;
        r.rfInputs_input_ledEnabled = 1;
        r.rfinputs_jy2_safetysnooze = 250;
        r.rfinputs_jy5_temperatureLevelMonitoring = 6;
        r.rfinputs_jy5_heatAlarmMonitoring = 1;
        // Does not fit a signed 32-bit number, so it checks that the upper half of the range is
        // written and read back unchanged.
        r.rfinputs_enhancedPeriodicSupervisory = 0xFFFFFFF0u;
    }
    // The copies are taken before the write-back, because the reload overwrites the slots. The
    // device rows are not const because their last-seen time has to be adjusted first.
    Devices_s written2 = device(2), written8 = device(8);
    const rfinputs_tbl_t record2 = input(2), record8 = input(8);

    ASSERT_EQ(vtldb_setRfInputsTableFromShmem(), 0u);
    EXPECT_EQ(rowText("rfInputs_device_serialNumber", 8), "00D0E0F8");
    EXPECT_EQ(rowText("rfInputs_common_lastSeen", 8), db_table::formatDate(now + 8));
    EXPECT_EQ(rowText("rfInputs_device_serialNumber", 5), "00000005");
    EXPECT_EQ(rowInt("rfInputs_status_malfunction", 2), 1); // no field: the stored value stays
    EXPECT_EQ(rowInt("rfInputs_status_coSensorEol", 8), 1);

    written2.lastSeen = 0; // stored, never read back
    written8.lastSeen = 0;
    expectReloadGives(2, input(2), written2, record2);
    expectReloadGives(8, input(8), written8, record8);
}

// The print reads the area and shows one tamper line for both flags, so a flag that does not suit
// the device type is still visible.
TEST_F(RfInputs, PrintShowsTheFieldsAndEitherTamper)
{
    insertRow(7, "0000F00D", 43);
    ASSERT_EQ(vtldb_getRfInputs(shm, 7), 0u);
    device(7).status._tamperBack = 1; // not the Cvo's own tamper flag
    vtllog::Capture capture;
    // The text argument appears in the heading as a tag; with a null pointer the print uses
    // another heading without one.
    vtldb_rfinputsTbl_print(shm, 7, "test");
    vtldb_rfinputsTbl_print(shm, 7, nullptr);
    EXPECT_TRUE(loggedAt(capture, 30000, "==> [test]:rfinputs_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains("=== >>> rfinputs_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" rfInputs_device_serialNumber = 0xF00D"));
    EXPECT_TRUE(capture.contains(" rfInputs_status_tamper = 1"));
    EXPECT_TRUE(capture.contains(" rfInputs_common_inputDeviceType = 5"));
    EXPECT_TRUE(capture.contains(" rfinputs_enhancedPeriodicSupervisory = 0"));
    // This column has no field in the area, so the print has nothing to show for it.
    EXPECT_FALSE(capture.contains("rfInputs_status_malfunction"));
}

// Needs no fixture, since the functions judge the bare global id. Inputs are 155 to 163 and
// outputs 164 to 196, so the cases sit on both sides of each border.
TEST(RfInputIds, FamilyRowsOnly)
{
    const struct {
        uint8_t globalId;
        bool input, output;
    } cases[] = {{154, false, false}, {155, true, false}, {156, true, false},  {163, true, false}, {164, false, true},
                 {165, false, true},  {196, false, true}, {197, false, false}, {0, false, false},  {205, false, false}};
    for (const auto &c : cases) {
        // The cast prints the id as a number in a failure message; a uint8_t would be streamed as
        // a character.
        EXPECT_EQ(vtldb_isRfInput(c.globalId), c.input) << int(c.globalId);
        EXPECT_EQ(vtldb_isRfOutput(c.globalId), c.output) << int(c.globalId);
    }
}

} // namespace
