// The tag readers table module: loading, insert, stub activation, the reader
// setters, the sequence-number write and the print, on a test board's
// database and shared area.
#include "db_TagReaders.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"
#include "vtlutils_time.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// The day is padded with a blank here, while the print pads it with a zero, so the text cannot be
// used as it stands to check the printed line.
constexpr const char kLockText[] = "Mon Jan  1 12:30:00 2024";

// Table name and column prefix differ in this family: the table is tag_readers, its columns start
// with tagReaders. Both go to DeviceFamilyTest together with the offset and the loader, and its
// row and device helpers depend on them.
class TagReaders : public storetest::DeviceFamilyTest {
  protected:
    TagReaders() : DeviceFamilyTest({"tag_readers", "tagReaders", TAGREADERS_GLOBAL_ID_OFFSET, vtldb_getTagReaders}) {}

    // Indexed by the local id itself; the setters accept 1 to 8.
    tagreaders_tbl_t &reader(int localId) { return shm->TagReaders[localId]; }

    // A learned Lq5 with the table's defaults.
    void insertRow(int localId, const std::string &serial = "00000010", uint32_t type = 40)
    {
        // The class name is needed: this method hides the one of the base, and an unqualified call
        // would call itself.
        DeviceFamilyTest::insertRow(localId, serial, type);
    }
};

TEST_F(TagReaders, LoadTakesEveryColumnIntoDeviceRowRecordAndStatusBlock)
{
    // The values are given by position, one for each of the 42 columns in table order, so a change
    // to the table must be followed here.
    exec(std::string("INSERT INTO tag_readers VALUES (4, '00abcdef', 145, 'Front door', 3, 200, "
                     "'03-04-2024 05:06:07', -70, 60, 2, 1, 1, 4, 2, 2, 3, 87, 5, 6, 7, 1, 0, 1, 1, 1, 1, 87, -10, "
                     "1, 1, 200, 1, 1, -2147483647, -1294967296, 1, '") +
         kLockText + "', 3, 1, 3600, 2, 15)");
    device(4).status._alarm = 1; // no column fills it: cleared by the load
    // Old content in a byte that no column fills, to show that the record is cleared before it is
    // filled.
    reader(4).pad_88[0] = 0x5A;

    ASSERT_EQ(vtldb_getTagReaders(shm, 4), 0u);
    const Devices_s &d = device(4);
    const tagreaders_tbl_t &r = reader(4);
    EXPECT_EQ(d.localId, 4);
    EXPECT_EQ(d.serialNumber, 0xABCDEFu);
    EXPECT_EQ(d.deviceType, 145u);
    EXPECT_STREQ(r.tagReaders_common_zoneLabel, "Front door");
    EXPECT_EQ(r.tagReaders_common_firstPriorityCamera, 3);
    EXPECT_EQ(r.tagReaders_common_secondPriorityCamera, 200);
    EXPECT_EQ(d.lastSeen, date_string_to_time("03-04-2024 05:06:07"));
    EXPECT_EQ(d.status._radioLevel, -70);
    EXPECT_EQ(r.tagReaders_common_periodicSupervisory, 60u);
    EXPECT_EQ(r.tagReaders_lq5_revision, 2);
    EXPECT_EQ(r.tagReaders_lq5_functionality, 1);
    EXPECT_EQ(r.tagReaders_lq5_upperLeft, 1u);
    EXPECT_EQ(r.tagReaders_lq5_upperRight, 4u);
    // The stored 2 is taken as it is for the lower-left button, while the same 2 in the
    // lower-right column becomes 4. Just the latter column has an encoding of its own.
    EXPECT_EQ(r.tagReaders_lq5_lowerLeft, 2u);
    EXPECT_EQ(r.tagReaders_lq5_lowerRight, 4u); // stored 2: annex
    EXPECT_EQ(r.tagReaders_lq5_center, 3u);
    EXPECT_EQ(r.tagReaders_lq5_linkedDeviceType, 87);
    EXPECT_EQ(r.tagReaders_lq5_doorLock, 5);
    EXPECT_EQ(r.tagReaders_lq5_rfOutput, 6);
    EXPECT_EQ(r.tagReaders_lq5_activateDoorLock, 1); // 7 is a set flag
    EXPECT_EQ(r.tagReaders_lq5_enableBeeps, 1);
    EXPECT_EQ(r.tagReaders_lq5_enableEntryBeeps, 0);
    EXPECT_EQ(r.tagReaders_lq5_enableExitBeeps, 1);
    EXPECT_EQ(r.tagReaders_lq5_bypass, 1);
    EXPECT_EQ(d.status._tamperBack, 1);
    EXPECT_EQ(d.status._isTampered, 0);
    EXPECT_EQ(d.status._lowBat, 1);
    EXPECT_EQ(d.status._batteryLevel, 87);
    EXPECT_EQ(d.status._temperature, -10);
    EXPECT_EQ(d.status._supervisory, 1);
    EXPECT_EQ(d.status._learned, LEARNED_STATE_LEARNED);
    EXPECT_EQ(d.status._lqi, 200);
    EXPECT_EQ(d.status._rsuRequired, 1);
    EXPECT_EQ(d.status._resetRequired, 1);
    EXPECT_EQ(d.status._configurationUpdateRequired, 0x80000001u);
    // The signed column value -1294967296 plus 2^32 gives 3000000000, so sequence numbers above
    // 2^31 keep their bits.
    EXPECT_EQ(d.lastSequenceNumber, 3000000000u);
    EXPECT_EQ(r.tagReaders_islocked, 1);
    // The expected time comes from the conversion for the lock's own date form, which is not the
    // one used for lastSeen.
    EXPECT_EQ(r.tagReaders_lockExpiry, bypass_string_to_time(kLockText));
    EXPECT_EQ(r.tagReaders_entryExitBeepsVolume, 3);
    EXPECT_EQ(r.tagReaders_enablePerimiterSound, 1);
    EXPECT_EQ(d.infoInterval, 3600);
    EXPECT_EQ(r.tagReaders_linkedDanalockForUnlock, 2);
    EXPECT_EQ(r.tagReaders_enhancedPeriodicSupervisory, 15u);
    EXPECT_EQ(d.status._alarm, 0);
    EXPECT_EQ(r.pad_88[0], 0);
}

TEST_F(TagReaders, StoredLowerRightLoadsAsAnnexOnlyFromTwoAndAnEmptyLockAsNoExpiry)
{
    // Stored 2 means annex, function 4. Whatever else was tried, 0, 255 and null included, loads
    // as perimeter, function 3, so a damaged value cannot yield an undefined function.
    const struct {
        const char *stored;
        uint32_t function;
    } cases[] = {{"2", 4}, {"1", 3}, {"0", 3}, {"255", 3}, {"NULL", 3}};
    for (const auto &c : cases) {
        insertRow(1);
        exec(std::string("UPDATE tag_readers SET tagReaders_lq5_lowerRight = ") + c.stored);
        ASSERT_EQ(vtldb_getTagReaders(shm, 1), 0u);
        EXPECT_EQ(reader(1).tagReaders_lq5_lowerRight, c.function) << c.stored;
        // The row is removed so that the next round can insert the same local id again with the
        // table's defaults.
        exec("DELETE FROM tag_readers");
    }
    for (const char *lock : {"''", "NULL", "'not a date'"}) {
        insertRow(2);
        exec(std::string("UPDATE tag_readers SET tagReaders_lockExpiry = ") + lock);
        // The old value makes sure that the 0 is written by the load: an unreadable date must not
        // leave the former expiry in place.
        reader(2).tagReaders_lockExpiry = 77;
        ASSERT_EQ(vtldb_getTagReaders(shm, 2), 0u);
        EXPECT_EQ(reader(2).tagReaders_lockExpiry, 0) << lock;
        exec("DELETE FROM tag_readers");
    }
}

TEST_F(TagReaders, MissingRowChangesNothingAndAForeignKeyIsRefused)
{
    std::strcpy(reader(3).tagReaders_common_zoneLabel, "kept");
    // No row is not an error: the result is 0 and the record keeps its content. The clearing seen
    // in the other tests therefore happens when a row arrives, and a caller cannot tell from the
    // result whether there was one.
    EXPECT_EQ(vtldb_getTagReaders(shm, 3), 0u);
    EXPECT_STREQ(reader(3).tagReaders_common_zoneLabel, "kept");
    EXPECT_EQ(vtldb_getTagReaders(nullptr, 3), 2u);

    // This row exists, but the area has no place for local id 9, so the loader answers 19 and
    // writes nothing.
    insertRow(9);
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_getTagReaders(shm, 9), 19u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
}

TEST_F(TagReaders, UnknownColumnStillFillsTheKnownOnes)
{
    insertRow(5, "0000ABCD");
    exec("ALTER TABLE tag_readers ADD COLUMN tagReaders_future INTEGER DEFAULT 7");
    testing::internal::CaptureStdout();
    const uint32_t result = vtldb_getTagReaders(shm, 5);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 19u);
    EXPECT_EQ(device(5).serialNumber, 0xABCDu);
    // 42 known columns and the added one make 43, the added one at index 42.
    EXPECT_NE(out.find("[DB_TR]:tag_readers_tbl_parser_cb Callback: argc = 43\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[DB_TR]: problematic index = 42\n"), std::string::npos) << out;
}

TEST_F(TagReaders, InsertStoresTheCallerStateAndNoDanalockAndRefusesBadArguments)
{
    // A row for this local id is already there, linked to 5. The insert has to replace it, so the
    // link of a former device does not pass to the new one.
    exec("INSERT INTO tag_readers (tagReaders_device_id, tagReaders_device_serialNumber, "
         "tagReaders_linkedDanalockForUnlock) VALUES (6, '00000001', 5)");
    EXPECT_EQ(addTagReaderDevice(0x1234ABCD, 145, 1, 6, LEARNED_STATE_CANDIDATE), 0u);
    EXPECT_EQ(rowText("tagReaders_device_serialNumber", 6), "1234ABCD");
    EXPECT_EQ(rowInt("tagReaders_device_deviceType", 6), 145);
    // The caller's state is kept, so a candidate stays a candidate; the siren insert would have
    // stored it as learned.
    EXPECT_EQ(rowInt("tagReaders_status_learned", 6), LEARNED_STATE_CANDIDATE);
    EXPECT_EQ(rowInt("tagReaders_linkedDanalockForUnlock", 6), 0);

    EXPECT_EQ(addTagReaderDevice(0, 40, 1, 5, 1), 45u);
    EXPECT_EQ(addTagReaderDevice(0x5, 40, 1, -1, 1), 45u);
    EXPECT_EQ(addTagReaderDevice(0x5, 40, 1, 9, 1), 45u);
    // Still one row: the accepted insert took the place of the old row, and the three refused ones
    // added nothing.
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM tag_readers"), 1);
}

TEST_F(TagReaders, StubActivationStoresSerialAndStateThenReloads)
{
    insertRow(3, "00000001");
    // The bypass is set beforehand to show that the activation changes serial number and state in
    // the existing row and keeps its other settings.
    exec("UPDATE tag_readers SET tagReaders_status_learned = 2, tagReaders_lq5_bypass = 1");
    ASSERT_EQ(vtldb_activateStubTagReader(3, 0xCAFE, LEARNED_STATE_LEARNED), 0u);
    EXPECT_EQ(rowText("tagReaders_device_serialNumber", 3), "0000CAFE");
    EXPECT_EQ(rowInt("tagReaders_status_learned", 3), 1);
    EXPECT_EQ(device(3).serialNumber, 0xCAFEu);
    EXPECT_EQ(device(3).status._learned, LEARNED_STATE_LEARNED);
    EXPECT_EQ(reader(3).tagReaders_lq5_bypass, 1);

    vtllog::Capture capture;
    EXPECT_EQ(vtldb_activateStubTagReader(9, 0xCAFE, 1), 45u);
    EXPECT_TRUE(capture.contains("Invalid deviceIndex 9"));
    EXPECT_EQ(vtldb_activateStubTagReader(3, 0, 1), 45u);

    // A failed reload is logged; the UPDATE's result stands.
    exec("ALTER TABLE tag_readers ADD COLUMN tagReaders_future INTEGER");
    // The same failed reload makes the siren activation return 16. Here the caller gets 0 although
    // the area was not reloaded cleanly, so the log is the one place where it shows.
    EXPECT_EQ(vtldb_activateStubTagReader(3, 0xBEEF, 1), 0u);
    EXPECT_TRUE(capture.contains("vtldb_getTagReaders FAILED"));
    EXPECT_EQ(rowText("tagReaders_device_serialNumber", 3), "0000BEEF");
}

TEST_F(TagReaders, KeySetterStoresTheFunctionAsTheLoaderReadsItBack)
{
    // The lower-right button stores its function less 2: perimeter 3 becomes 1 and annex 4 becomes
    // 2. The lower-left one stores day 1 and night 2 unchanged. Buttons 52 and 7 both mean the
    // lower right, 51 the lower left.
    const struct {
        uint32_t function;
        uint32_t button;
        const char *column;
        int32_t stored;
        const char *log;
    } cases[] = {
        {4, 52, "tagReaders_lq5_lowerRight", 2, "shmem->TagReaders[2].lowerRight <= annex"},
        {3, 7, "tagReaders_lq5_lowerRight", 1, "shmem->TagReaders[2].lowerRight <= perimiter"},
        {2, 51, "tagReaders_lq5_lowerLeft", 2, "shmem->TagReaders[2].lowerLeft <= night"},
        {1, 51, "tagReaders_lq5_lowerLeft", 1, "shmem->TagReaders[2].lowerLeft <= day"},
    };
    insertRow(2);
    for (const auto &c : cases) {
        // A new capture for each round, so a log line of an earlier case cannot satisfy this one.
        vtllog::Capture capture;
        ASSERT_EQ(vtldb_ModifyTagReaderKey(c.function, 2, c.button), 0u) << c.log;
        const uint32_t shared =
            c.button == 51 ? reader(2).tagReaders_lq5_lowerLeft : reader(2).tagReaders_lq5_lowerRight;
        EXPECT_EQ(shared, c.function) << c.log;
        EXPECT_EQ(rowInt(c.column, 2), c.stored) << c.log;
        EXPECT_TRUE(capture.contains(c.log)) << c.log;
        // The loader must turn the stored number back into the function. If setter and loader
        // disagreed on the encoding, a key would change its meaning at the next load.
        ASSERT_EQ(vtldb_getTagReaders(shm, 2), 0u);
        const uint32_t reloaded =
            c.button == 51 ? reader(2).tagReaders_lq5_lowerLeft : reader(2).tagReaders_lq5_lowerRight;
        EXPECT_EQ(reloaded, c.function) << c.log;
    }
}

TEST_F(TagReaders, KeySetterRefusesBadArgumentsWithoutChangingAnything)
{
    insertRow(2);
    // Both keys are first set to their higher function, annex and night, so that a refused call
    // that wrote one of the tested values would be seen.
    ASSERT_EQ(vtldb_ModifyTagReaderKey(4, 2, 52), 0u);
    ASSERT_EQ(vtldb_ModifyTagReaderKey(2, 2, 51), 0u);
    const struct {
        uint32_t function;
        int32_t localId;
        uint32_t button;
    } refused[] = {{5, 2, 52},
                   {0, 2, 51},
                   {3, 9, 52},
                   {3, 0, 52},
                   {3, -1, 51},
                   // the lower-right button is perimeter or annex only
                   {1, 2, 52},
                   {2, 2, 7}};
    const shared_memory_s before = *shm;
    for (const auto &r : refused) {
        EXPECT_EQ(vtldb_ModifyTagReaderKey(r.function, r.localId, r.button), 72u)
            << r.function << " " << r.localId << " " << r.button;
    }
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(rowInt("tagReaders_lq5_lowerRight", 2), 2);
    EXPECT_EQ(rowInt("tagReaders_lq5_lowerLeft", 2), 2);

    breakTable();
    vtllog::Capture capture;
    EXPECT_NE(vtldb_ModifyTagReaderKey(3, 2, 52), 0u);
    // The logged statement shows the stored form: function 3 went out as 1.
    EXPECT_TRUE(capture.contains("SQL error. SQL query is UPDATE tag_readers SET tagReaders_lq5_lowerRight=1 WHERE "
                                 "tagReaders_device_id=2"));
}

TEST_F(TagReaders, InstanceSetterCopiesTheWholeRecordAndStoresTwoColumns)
{
    insertRow(4);
    tagreaders_tbl_t record{};
    std::strcpy(record.tagReaders_common_zoneLabel, "Garage");
    record.tagReaders_lq5_functionality = 2;
    record.tagReaders_lq5_enableEntryBeeps = 1;
    record.tagReaders_lq5_revision = 3;
    // Even the padding is set, because the whole record is expected to be copied byte for byte.
    record.pad_88[1] = 0x33;

    vtllog::Capture capture;
    ASSERT_EQ(vtldb_ModifyTagReaderDeviceInstance(&record, 4), 0u);
    EXPECT_EQ(std::memcmp(&reader(4), &record, sizeof record), 0);
    EXPECT_TRUE(capture.contains("Modify request for id: 4 , func: 2, Eb: 1"));
    EXPECT_EQ(rowInt("tagReaders_lq5_functionality", 4), 2);
    EXPECT_EQ(rowInt("tagReaders_lq5_enableEntryBeeps", 4), 1);
    // The area now has the label Garage while the table still has none, so a reload would lose
    // whatever the two columns do not hold.
    EXPECT_EQ(rowText("tagReaders_common_zoneLabel", 4), ""); // only the two columns reach the table
    EXPECT_EQ(rowInt("tagReaders_lq5_revision", 4), 0);

    // The caller may hand the shared record itself.
    reader(4).tagReaders_lq5_functionality = 1;
    // Source and destination are the same record here, so the copy must cope with that and still
    // write the row.
    ASSERT_EQ(vtldb_ModifyTagReaderDeviceInstance(&reader(4), 4), 0u);
    EXPECT_EQ(rowInt("tagReaders_lq5_functionality", 4), 1);

    const shared_memory_s before = *shm;
    // Null record and local id are both checked before anything is copied; the comparison with the
    // earlier copy of the area depends on that.
    EXPECT_EQ(vtldb_ModifyTagReaderDeviceInstance(nullptr, 4), 72u);
    EXPECT_EQ(vtldb_ModifyTagReaderDeviceInstance(&record, 0), 72u);
    EXPECT_EQ(vtldb_ModifyTagReaderDeviceInstance(&record, 9), 72u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
}

TEST_F(TagReaders, SequenceNumberReachesTheRowInTheBackgroundAndReloadsBitForBit)
{
    insertRow(3);
    // Many writes in quick succession: the background writer may be behind, but the value found in
    // the end has to be the newest.
    for (uint32_t n = 1; n <= 50; ++n) {
        ASSERT_EQ(vtldb_ModifyTagReaderDeviceLastSeqNum(n, 3), 0u);
    }
    ASSERT_EQ(vtldb_ModifyTagReaderDeviceLastSeqNum(0xFFFFFFF0u, 3), 0u);
    // The area has the number as soon as the call returns, before the row is written.
    EXPECT_EQ(device(3).lastSequenceNumber, 0xFFFFFFF0u);
    // Waits for the background writer. Without it the load below could still read an older number
    // from the row.
    drain();
    device(3).lastSequenceNumber = 0;
    ASSERT_EQ(vtldb_getTagReaders(shm, 3), 0u);
    EXPECT_EQ(device(3).lastSequenceNumber, 0xFFFFFFF0u); // the newest value, above 2^31

    // Outside 1..8: ignored.
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_ModifyTagReaderDeviceLastSeqNum(100, 9), 0u);
    EXPECT_EQ(vtldb_ModifyTagReaderDeviceLastSeqNum(100, 0), 0u);
    // 259 cut to 8 bits would be 3, a valid reader, so the range must be checked on the full
    // number.
    EXPECT_EQ(vtldb_ModifyTagReaderDeviceLastSeqNum(100, 256 + 3), 0u); // no 8-bit wrap onto reader 3
    // An ignored call must not have queued a write either, so the writer gets the chance to run
    // before the area is compared.
    drain();
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);

    // A failed write is logged by the background writer; the caller has its 0.
    breakTable();
    vtllog::Capture capture;
    // The 0 says that the number was taken over, not that the row was written. The failure turns
    // up after drain(), in the log alone.
    EXPECT_EQ(vtldb_ModifyTagReaderDeviceLastSeqNum(7, 3), 0u);
    drain();
    EXPECT_TRUE(capture.contains("Failed to run query, error 16 - DB: The SQLite generic error code, sql query {UPDATE "
                                 "tag_readers SET tagReaders_lastSequenceNumber = 7 WHERE tagReaders_device_id = 3}"));
}

TEST_F(TagReaders, RemovalResetsTheSequenceNumber)
{
    insertRow(6);
    ASSERT_EQ(vtldb_ModifyTagReaderDeviceLastSeqNum(1234, 6), 0u);
    drain();
    // Makes sure that the number did reach the row; otherwise the 0 expected after the removal
    // would prove nothing.
    ASSERT_EQ(rowInt("tagReaders_lastSequenceNumber", 6), 1234);

    ASSERT_EQ(removeDevice(3, 6), 0u);
    EXPECT_EQ(device(6).lastSequenceNumber, 0u);
    // The reset of the row is waited for as well, since sequence numbers are written in the
    // background. The area, checked just before, is already reset when removeDevice returns.
    drain();
    EXPECT_EQ(rowInt("tagReaders_lastSequenceNumber", 6), 0);
    EXPECT_EQ(rowInt("tagReaders_status_learned", 6), 0);
}

TEST_F(TagReaders, KeypadFieldsReachTheAreaOnlyWhenTheRowWasWritten)
{
    insertRow(3, "00000003", 145);
    // The arguments are, in order: beep volume, perimeter sound, bypass, info interval and local
    // id. The first four reach the area after the UPDATE has succeeded.
    ASSERT_EQ(vtldb_updateTrkpdDbFields(2, 1, 1, 1800, 3), 0u);
    EXPECT_EQ(reader(3).tagReaders_entryExitBeepsVolume, 2);
    EXPECT_EQ(reader(3).tagReaders_enablePerimiterSound, 1);
    EXPECT_EQ(reader(3).tagReaders_lq5_bypass, 1);
    EXPECT_EQ(device(3).infoInterval, 1800);
    EXPECT_EQ(rowInt("tagReaders_entryExitBeepsVolume", 3), 2);
    EXPECT_EQ(rowInt("tagReaders_deviceInfoInterval", 3), 1800);

    EXPECT_EQ(vtldb_updateTrkpdDbFields(1, 0, 0, 60, 9), 45u);
    EXPECT_EQ(vtldb_updateTrkpdDbFields(1, 0, 0, 60, 0), 45u);

    breakTable();
    vtllog::Capture capture;
    // Volume and interval differ from the stored ones, so the checks below would see a write made
    // in spite of the failure.
    EXPECT_NE(vtldb_updateTrkpdDbFields(0, 0, 0, 60, 3), 0u);
    EXPECT_TRUE(capture.contains("UPDATE of TRKPD failed for id 3"));
    EXPECT_EQ(reader(3).tagReaders_entryExitBeepsVolume, 2);
    EXPECT_EQ(device(3).infoInterval, 1800);
}

TEST_F(TagReaders, LockInteractionAndRevisionSetTheAreaThenTheRow)
{
    insertRow(3);
    // Unlike the keypad fields, this setter changes the area before it writes the row.
    ASSERT_EQ(vtldb_modifyTagReadersLockInteraction(3, 5), 0u);
    EXPECT_EQ(reader(3).tagReaders_linkedDanalockForUnlock, 5);
    EXPECT_EQ(rowInt("tagReaders_linkedDanalockForUnlock", 3), 5);

    // Revision 3 forces perimeter on the lower-right button; another keeps it.
    reader(3).tagReaders_lq5_lowerRight = 4;
    vtllog::Capture capture;
    ASSERT_EQ(vtldb_setLq5Revision(3, 2), 0u);
    EXPECT_EQ(reader(3).tagReaders_lq5_revision, 2);
    EXPECT_EQ(rowInt("tagReaders_lq5_lowerRight", 3), 2);
    ASSERT_EQ(vtldb_setLq5Revision(3, 3), 0u);
    // Annex was in force until now; revision 3 replaces it with perimeter, function 3, which the
    // row stores as 1.
    EXPECT_EQ(reader(3).tagReaders_lq5_lowerRight, 3u);
    EXPECT_EQ(rowInt("tagReaders_lq5_revision", 3), 3);
    EXPECT_EQ(rowInt("tagReaders_lq5_lowerRight", 3), 1);
    EXPECT_TRUE(capture.contains("LQ5 #3 : Revision [3] Lower right (eTrButtonFunction) [3]"));

    const shared_memory_s before = *shm;
    // The ids just outside the range 1 to 8 and a negative one are refused with 45, before the
    // area is touched.
    for (int32_t bad : {0, 9, -1}) {
        EXPECT_EQ(vtldb_modifyTagReadersLockInteraction(bad, 1), 45u) << bad;
        EXPECT_EQ(vtldb_setLq5Revision(bad, 3), 45u) << bad;
    }
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);

    breakTable();
    EXPECT_NE(vtldb_modifyTagReadersLockInteraction(3, 6), 0u);
    EXPECT_TRUE(capture.contains("UPDATE of tagReader failed for id 3"));
    // The failed call has left 6 in the area, while a setter that writes the row first would still
    // show 5.
    EXPECT_EQ(reader(3).tagReaders_linkedDanalockForUnlock, 6); // the area first
    EXPECT_NE(vtldb_setLq5Revision(3, 4), 0u);
    // Revision 4 does not force the button, but the area still holds the perimeter function from
    // the step before, so the statement carries 1.
    EXPECT_TRUE(capture.contains("Error in the SQL query : UPDATE tag_readers SET tagReaders_lq5_revision=4, "
                                 "tagReaders_lq5_lowerRight=1 WHERE tagReaders_device_id=3"));
}

TEST(TagReaderIds, LowByteOfTheGlobalIdInTheFamilyBlock)
{
    // The family's block runs from 146 to 155. 146 + 256 = 402 has the low byte 146 and therefore
    // counts as a reader, so a caller who needs the full id to match must check the higher bits.
    const struct {
        uint32_t globalId;
        bool isReader;
    } cases[] = {{145, false}, {146, true}, {150, true}, {155, true}, {156, false}, {146 + 256, true}, {0, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(vtldb_isTagReader(c.globalId), c.isReader) << c.globalId;
    }
}

TEST_F(TagReaders, PrintShowsEveryColumnWithTheDecodedButtonAndLockDate)
{
    insertRow(6, "0000BEEF");
    // The stored 2 has to be printed as the decoded 4, which shows that the print works on the
    // loaded record and not on the raw column.
    exec(std::string("UPDATE tag_readers SET tagReaders_lq5_lowerRight = 2, tagReaders_lockExpiry = '") + kLockText +
         "', tagReaders_common_rfLevel = -60");
    ASSERT_EQ(vtldb_getTagReaders(shm, 6), 0u);
    vtllog::Capture capture;
    vtldb_tagreadersTbl_print(shm, 6, "test");
    vtldb_tagreadersTbl_print(shm, 6, nullptr);
    EXPECT_TRUE(capture.contains("==> [test]:tagreaders_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains("=== >>> tagreaders_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" tagReaders_device_serialNumber = 0xBEEF"));
    EXPECT_TRUE(capture.contains(" tagReaders_lq5_lowerRight = 4"));
    EXPECT_TRUE(capture.contains(" tagReaders_common_rfLevel = -60"));
    // The stored text had the day as a blank and 1; the print builds the date anew from the loaded
    // time and writes 01.
    EXPECT_TRUE(capture.contains(" tagReaders_lockExpiry = Mon Jan 01 12:30:00 2024"));
    // The two prints must give one line per column each. The title lines are not counted, since
    // they spell the name without the capital R, so a column missing from the print changes the
    // total.
    EXPECT_EQ(capture.count(" tagReaders_"), 2u * TAG_READERS_COLUMNS);
}

} // namespace
