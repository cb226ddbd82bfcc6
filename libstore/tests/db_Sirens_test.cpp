// The sirens table module: loading, insert, stub activation, the setters,
// the print and the write-back, on a test board's database and shared area.
#include "DrivenClock.h"
#include "db_Sirens.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"
#include "vtlutils_time.h"

#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {

// The constructor tells DeviceFamilyTest which table, column prefix, global id offset and loader
// belong to sirens, so that its helpers for rows, devices and reloads work on this family. The
// tests then reach a siren through two records: device() for the common part and siren() for the
// part of its own.
class Sirens : public storetest::DeviceFamilyTest {
  protected:
    Sirens() : DeviceFamilyTest({"sirens", "sirens", SIRENS_GLOBAL_ID_OFFSET, vtldb_getSirens}) {}

    // The local id is the index itself, without subtracting one.
    sirens_s &siren(int localId) { return shm->Sirens[localId]; }
};

TEST_F(Sirens, LoadTakesEveryColumnIntoDeviceRowRecordAndStatusBlock)
{
    // The two dates are written differently, one with a four-digit and one with a two-digit year,
    // and both forms must load. The expected times come from the same conversion function, so the
    // test does not depend on the time zone.
    const int64_t lastSeen = date_string_to_time("03-04-2024 05:06:07");
    const int64_t serviceStamp = date_string_to_time("11-12-23 13:14:15");
    // The values are given without column names, so they must follow the table's column order, one
    // for each of its 33 columns. A new column in the table means a new value here.
    exec("INSERT INTO sirens VALUES (4, -70, '00abcdef', 133, 'Hall siren', 60, '03-04-2024 05:06:07', 5, 1, 0, 1, "
         "1, 2, 3, 0, 1, 1, 87, -10, 1, 1, 1, 1, 1, 1, 200, 1, 1, -2147483647, 3600, 4, '11-12-23 13:14:15', 15)");
    std::strcpy(device(4).constData.CD_manufacturer, "XXXX"); // no column fills it: cleared by the load
    // No column carries the alarm flag, so the check for 0 at the end shows that the status block
    // was cleared before it was filled.
    device(4).status._alarm = 1;

    ASSERT_EQ(vtldb_getSirens(shm, 4), 0u);
    const Devices_s &d = device(4);
    const sirens_s &s = siren(4);
    EXPECT_EQ(d.localId, 4);
    EXPECT_EQ(d.status._radioLevel, -70);
    // The serial number is stored as hexadecimal text, and 00abcdef is read as the number
    // 0xABCDEF.
    EXPECT_EQ(d.serialNumber, 0xABCDEFu);
    EXPECT_EQ(d.deviceType, 133u);
    EXPECT_STREQ(s.sirens_common_label, "Hall siren");
    EXPECT_EQ(s.sirens_common_periodicSupervisory, 60u);
    EXPECT_EQ(d.lastSeen, lastSeen);
    EXPECT_EQ(s.sirens_device_serviceModeEnabled, 1); // 5 is a set flag
    EXPECT_EQ(s.sirens_siren_enableSound, 1);
    EXPECT_EQ(s.sirens_siren_enableFlashLightsStrobes, 0);
    EXPECT_EQ(s.sirens_siren_wylSound_enablePerimeterSound, 1);
    EXPECT_EQ(s.sirens_siren_wylSound_perimeterSound, 1u);
    EXPECT_EQ(s.sirens_siren_wylSound_securitySound, 2u);
    EXPECT_EQ(s.sirens_siren_wylSound_entryExitBeeps, 3u);
    EXPECT_EQ(s.sirens_siren_wylSound_chime, 0u);
    EXPECT_EQ(d.status._tamperBack, 1); // a Gav siren's tamper is its back tamper
    EXPECT_EQ(d.status._isTampered, 0);
    EXPECT_EQ(d.status._lowBat, 1);
    EXPECT_EQ(d.status._batteryLevel, 87);
    EXPECT_EQ(d.status._temperature, -10);
    EXPECT_EQ(d.status._supervisory, 1);
    EXPECT_EQ(d.status._service, 1);
    EXPECT_EQ(d.status._learned, 1);
    EXPECT_EQ(d.status._jamming, 1);
    EXPECT_EQ(d.status._isOpen, 1); // the trace flag
    EXPECT_EQ(d.status._tamperAlarmPending, 1);
    EXPECT_EQ(d.status._lqi, 200);
    EXPECT_EQ(d.status._rsuRequired, 1);
    EXPECT_EQ(d.status._resetRequired, 1);
    // The column holds a signed number: -2147483647 plus 2^32 is 2147483649, which is 0x80000001.
    // The top bit has to survive the way through the table.
    EXPECT_EQ(d.status._configurationUpdateRequired, 0x80000001u);
    EXPECT_EQ(d.infoInterval, 3600);
    EXPECT_EQ(s.sirens_ve_voiceCallSoundLevel, 4);
    EXPECT_EQ(s.sirens_status_service_Timestamp, serviceStamp);
    EXPECT_EQ(s.sirens_enhancedPeriodicSupervisory, 15u);
    EXPECT_STREQ(d.constData.CD_manufacturer, "");
    EXPECT_EQ(d.status._alarm, 0);
}

TEST_F(Sirens, TamperColumnFollowsTheSirenType)
{
    insertRow(1, "00000011", 41);
    insertRow(2, "00000022", 133);
    // Both rows get the same value in the same column, so the different flags below can come from
    // the device type alone.
    exec("UPDATE sirens SET sirens_status_tamper = 1");
    ASSERT_EQ(vtldb_getSirens(shm, 1), 0u);
    ASSERT_EQ(vtldb_getSirens(shm, 2), 0u);
    EXPECT_EQ(device(1).status._isTampered, 1); // Wyl: front tamper
    EXPECT_EQ(device(1).status._tamperBack, 0);
    EXPECT_EQ(device(2).status._isTampered, 0); // Gav: back tamper
    EXPECT_EQ(device(2).status._tamperBack, 1);
}

TEST_F(Sirens, UnknownColumnStillFillsTheKnownOnesAndTheLoadReports19)
{
    insertRow(5, "0000ABCD", 41);
    // The default makes the existing row carry a value in the new column as well.
    exec("ALTER TABLE sirens ADD COLUMN sirens_future INTEGER DEFAULT 7");
    testing::internal::CaptureStdout();
    const uint32_t result = vtldb_getSirens(shm, 5);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 19u);
    EXPECT_EQ(device(5).serialNumber, 0xABCDu);
    EXPECT_EQ(siren(5).sirens_enhancedPeriodicSupervisory, 0u);
    EXPECT_EQ(siren(5).sirens_siren_wylSound_chime, 3u); // the table's default
    // 33 known columns and the added one make 34, and the added one has the index 33.
    EXPECT_NE(out.find("[DB_S]:sirens_tbl_parser_cb Callback: argc = 34\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[DB_S]: problematic index = 33\n"), std::string::npos) << out;
}

TEST_F(Sirens, RowWhoseKeyHasNoRecordIsRefusedWithoutWriting)
{
    // The row does exist in the table, so the refusal comes from the loader, which has no record
    // for local id 9.
    insertRow(9, "00000099", 41);
    // A copy of the whole shared area is compared afterwards, so a write anywhere in it is
    // noticed, not just one in a neighbouring siren.
    const shared_memory_s before = *shm;
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_getSirens(shm, 9), 19u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_TRUE(capture.contains("has no place in the shared area"));
}

TEST_F(Sirens, InsertStoresTheRowLearnedWhateverTheCallerState)
{
    // The caller passes the candidate state, yet the row is stored as learned. The tag reader
    // insert differs here: it keeps the state it is given.
    EXPECT_EQ(addSirenDevice(0x1234ABCD, 133, 1, 4, LEARNED_STATE_CANDIDATE), 0u);
    EXPECT_EQ(rowText("sirens_device_serialNumber", 4), "1234ABCD");
    EXPECT_EQ(rowInt("sirens_status_learned", 4), 1);
    EXPECT_EQ(rowInt("sirens_device_deviceType", 4), 133);
    ASSERT_EQ(vtldb_getSirens(shm, 4), 0u);
    EXPECT_EQ(device(4).status._learned, LEARNED_STATE_LEARNED);
    EXPECT_EQ(device(4).serialNumber, 0x1234ABCDu);

    // A serial number of zero and local ids outside the table's range all give 45. The count below
    // shows that none of them left a row behind.
    EXPECT_EQ(addSirenDevice(0, 133, 1, 5, 1), 45u);
    EXPECT_EQ(addSirenDevice(0x5, 133, 1, -1, 1), 45u);
    EXPECT_EQ(addSirenDevice(0x5, 133, 1, 9, 1), 45u);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM sirens"), 1);
}

TEST_F(Sirens, ServiceTimestampReadsBackAsTheSameSecond)
{
    // The clock is fixed before the call, so the stamp can be compared as an exact second.
    paneltest::DrivenClock clock(board::ManualClock::kDefaultMonotonicMs, 1700000123);
    insertRow(2, "00000002", 41);
    ASSERT_EQ(vtldb_updateServiceTimestamp(2), 0u);
    EXPECT_EQ(siren(2).sirens_status_service_Timestamp, 1700000123);
    // The row holds the time as text with whole seconds and a four-digit year, which is enough to
    // read back the same second.
    const std::string stored = rowText("sirens_status_service_Timestamp", 2);
    EXPECT_TRUE(std::regex_match(stored, std::regex(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d)"))) << stored;
    // Cleared so that the value after the load must come from the row and not from the setter's
    // own write.
    siren(2).sirens_status_service_Timestamp = 0;
    ASSERT_EQ(vtldb_getSirens(shm, 2), 0u);
    EXPECT_EQ(siren(2).sirens_status_service_Timestamp, 1700000123);
    EXPECT_EQ(vtldb_updateServiceTimestamp(9), 45u);
}

TEST_F(Sirens, SoundSettingsReachTheAreaOnlyWhenTheRowWasWritten)
{
    insertRow(3, "00000003", 133);
    // The arguments are, in order: perimeter sound on, perimeter sound, security sound, entry and
    // exit beeps, chime, info interval and, last, the local id. All but the first and last few are
    // plain sound numbers, so a swap is easy to miss at the call.
    ASSERT_EQ(vtldb_addSirenDbFields(1, 2, 1, 0, 3, 1800, 3), 0u);
    EXPECT_EQ(siren(3).sirens_siren_wylSound_enablePerimeterSound, 1);
    EXPECT_EQ(siren(3).sirens_siren_wylSound_perimeterSound, 2u);
    EXPECT_EQ(siren(3).sirens_siren_wylSound_securitySound, 1u);
    EXPECT_EQ(siren(3).sirens_siren_wylSound_entryExitBeeps, 0u);
    EXPECT_EQ(siren(3).sirens_siren_wylSound_chime, 3u);
    EXPECT_EQ(device(3).infoInterval, 1800);
    EXPECT_EQ(rowInt("sirens_siren_wylSound_perimeterSound", 3), 2);
    EXPECT_EQ(rowInt("sirens_device_infoInterval", 3), 1800);

    breakTable();
    vtllog::Capture capture;
    // The values differ from the stored ones, so a write to the area ahead of the statement would
    // show in the two checks below.
    EXPECT_NE(vtldb_addSirenDbFields(0, 3, 3, 3, 0, 60, 3), 0u);
    EXPECT_TRUE(capture.contains("Failed for id 3"));
    EXPECT_EQ(siren(3).sirens_siren_wylSound_perimeterSound, 2u);
    EXPECT_EQ(device(3).infoInterval, 1800);
}

TEST_F(Sirens, StubActivationStoresTheSerialLearnedAndReloads)
{
    // The row starts as a stub, so the learned state found afterwards is the work of the
    // activation.
    insertRow(3, "00000001", 41, LEARNED_STATE_STUB);
    ASSERT_EQ(vtldb_activateStubSiren(3, 0xCAFE, 41), 0u);
    // The number is stored with eight hexadecimal digits, so 0xCAFE is padded to 0000CAFE.
    EXPECT_EQ(rowText("sirens_device_serialNumber", 3), "0000CAFE");
    EXPECT_EQ(rowInt("sirens_status_learned", 3), 1);
    EXPECT_EQ(device(3).serialNumber, 0xCAFEu);
    EXPECT_EQ(device(3).status._learned, LEARNED_STATE_LEARNED);

    vtllog::Capture capture;
    EXPECT_EQ(vtldb_activateStubSiren(9, 0xCAFE, 41), 45u);
    EXPECT_TRUE(capture.contains("Invalid device index: 9"));
    EXPECT_EQ(vtldb_activateStubSiren(3, 0, 41), 45u);

    // A reload that fails is a failure of the activation.
    exec("ALTER TABLE sirens ADD COLUMN sirens_future INTEGER");
    // The loader itself answers an unknown column with 19; the activation reports 16 instead, so
    // the caller cannot tell the cause from the result. The log line names the loader.
    EXPECT_EQ(vtldb_activateStubSiren(3, 0xBEEF, 41), 16u);
    EXPECT_TRUE(capture.contains("vtldb_getSirens FAILED"));
}

TEST_F(Sirens, WriteBackCoversEveryLearnedRowAndReloadsToTheSameValues)
{
    insertRow(2, "00000002", 41);
    insertRow(5, "00000005", 133);
    // This row is never loaded, so its record in the area is not learned. The write-back must go
    // by the area and must not overwrite the row with empty values.
    insertRow(7, "00000007", 133); // learned in the table, free in the area: left alone
    ASSERT_EQ(vtldb_getSirens(shm, 2), 0u);
    ASSERT_EQ(vtldb_getSirens(shm, 5), 0u);
    // A write-back that stopped after this many sirens, or looked just at the first ids, would
    // miss local id 5.
    shm->sirensCount = 1; // the counter says one siren; local ids 2 and 5 are learned

    const int32_t now = static_cast<int32_t>(date_string_to_time("06-07-2024 08:09:10"));
    // Most values include the local id, so a row written from the other siren's record is noticed
    // after the reload.
    for (int id : {2, 5}) {
        Devices_s &d = device(id);
        sirens_s &s = siren(id);
        d.serialNumber = 0x00A0B0C0u + static_cast<uint32_t>(id);
        d.lastSeen = now + id;
        d.infoInterval = static_cast<uint16_t>(600 + id);
        d.status._radioLevel = static_cast<int8_t>(-50 - id);
        d.status._lowBat = 1;
        d.status._batteryLevel = static_cast<uint8_t>(40 + id);
        d.status._temperature = -3;
        d.status._supervisory = 1;
        d.status._jamming = 1;
        d.status._isOpen = 1;
        d.status._lqi = 180;
        // With the top bit set the value is above the signed 32-bit range, which checks that it
        // keeps its bits on the way to the table and back.
        d.status._configurationUpdateRequired = 0x80000010u;
        (id == 2 ? d.status._isTampered : d.status._tamperBack) = 1; // Wyl front, Gav back
        std::snprintf(s.sirens_common_label, sizeof s.sirens_common_label, "Siren %d", id);
        s.sirens_siren_enableSound = 1;
        s.sirens_siren_wylSound_chime = 2;
        s.sirens_common_periodicSupervisory = 240;
        s.sirens_enhancedPeriodicSupervisory = 5;
        s.sirens_ve_voiceCallSoundLevel = 9;
        s.sirens_status_service_Timestamp = now - id;
    }
    // Copies are needed because the reloads below write into the very records they are compared
    // with.
    const Devices_s written2 = device(2), written5 = device(5);
    const sirens_s record2 = siren(2), record5 = siren(5);

    ASSERT_EQ(vtldb_setSirensTableFromShmem(), 0u);
    // 0x00A0B0C0 + 5 gives 0x00A0B0C5, stored as eight digits.
    EXPECT_EQ(rowText("sirens_device_serialNumber", 5), "00A0B0C5");
    EXPECT_EQ(rowText("sirens_device_lastSeen", 5), db_table::formatDate(now + 5));
    EXPECT_TRUE(std::regex_match(rowText("sirens_status_service_Timestamp", 2),
                                 std::regex(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d)")));
    // The row keeps its first serial number, which shows that the write-back passed over it.
    EXPECT_EQ(rowText("sirens_device_serialNumber", 7), "00000007");

    // The tamper flag makes the full round too: one column holds it, and the siren type decides on
    // reload whether it is the front or the back flag.
    expectReloadGives(2, siren(2), written2, record2);
    expectReloadGives(5, siren(5), written5, record5);
}

TEST_F(Sirens, PrintNamesTheRowTypeAndEveryColumn)
{
    insertRow(6, "0000BEEF", 41);
    ASSERT_EQ(vtldb_getSirens(shm, 6), 0u);
    vtllog::Capture capture;
    vtldb_sirensTbl_print(shm, 6, "test");
    // Without a caller's text the title takes another form, and a null must be accepted.
    vtldb_sirensTbl_print(shm, 6, nullptr);
    EXPECT_TRUE(capture.contains("==> [test]:sirens_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains("=== >>> sirens_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" sirens_device_serialNumber = 0xBEEF"));
    EXPECT_TRUE(capture.contains(" sirens_device_id = 6"));
    // The row was inserted without a chime, so 3 is the table's default as it passed through the
    // load.
    EXPECT_TRUE(capture.contains(" sirens_siren_wylSound_chime = 3"));
    EXPECT_TRUE(capture.contains(" sirens_enhancedPeriodicSupervisory = 0"));
}

} // namespace
