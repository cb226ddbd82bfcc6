// Device rows: global ids, status blocks and their write-back, last-seen
// times, and stub activation.
#include "TestUtil.h"
#include "db_Sirens.h"
#include "device_families.h"
#include "device_store_fixture.h"
#include "shmem_devices.h"
#include "shmem_devices_internal.h"
#include "vtllog_capture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::DeviceStoreTest;

// Group and type lookups fail differently. The group lookup answers unknown numbers such as -1
// with the same family as 0 and 7 (offset 164, 32 devices), while the type lookup answers 0 for a
// type of no family, so a caller can detect that case only by type.
TEST(DeviceIds, GroupAndTypeOffsets)
{
    // Each family takes one offset row plus its devices, so the ranges join without gaps: group 1
    // starts at 1 with 128 devices and ends at 129, group 3 starts at 130 with 10 and ends at 140,
    // group 2 starts at 141, and group 5 ends at 197 + 8 = 205.
    const struct {
        int group;
        uint32_t offset;
        uint32_t devices;
    } groups[] = {{1, 1, 128}, {2, 141, 4},  {3, 130, 10}, {4, 155, 8},  {5, 197, 8},
                  {6, 146, 8}, {0, 164, 32}, {7, 164, 32}, {-1, 164, 32}};
    for (const auto &g : groups) {
        EXPECT_EQ(vtldb_getDeviceIdGlobalOffsetByGroup(g.group), g.offset) << "group " << g.group;
        EXPECT_EQ(vtldb_getMaxDevicesByGroup(g.group), g.devices) << "group " << g.group;
    }
    // The last three rows are types without a family. Offset 0 is free to mean "none" because the
    // first family starts at 1.
    const struct {
        uint32_t type;
        uint32_t offset;
    } types[] = {{38, 1},    {134, 1},  {57, 1},   {59, 1},    {60, 1},   {67, 1},    {70, 1},   {85, 1},
                 {132, 1},   {254, 1},  {40, 146}, {145, 146}, {41, 197}, {133, 197}, {43, 155}, {55, 155},
                 {138, 155}, {83, 155}, {61, 130}, {135, 130}, {87, 164}, {8, 0},     {0, 0},    {255, 0}};
    for (const auto &t : types) {
        EXPECT_EQ(vtldb_getDeviceIdGlobalOffsetByType(t.type), t.offset) << "type " << t.type;
    }
}

// The family predicates of the header answer what the family table does:
// a family's devices, never its offset row.
TEST(DeviceIds, FamilyPredicatesFollowTheFamilyTable)
{
    using device_families::Group;
    // Lambdas without captures convert to plain function pointers, which lets the predicates sit
    // in a table beside the group they must match.
    const struct {
        Group group;
        bool (*is)(uint32_t);
    } predicates[] = {
        {Group::RfDetectors, [](uint32_t g) { return IS_RF_DETECTOR_GLOBAL_ID(g); }},
        {Group::KeyFobs, [](uint32_t g) { return IS_KEYFOB_GLOBAL_ID(g); }},
        {Group::TagReaders, [](uint32_t g) { return IS_TAG_READER_GLOBAL_ID(g); }},
        {Group::RfInputs, [](uint32_t g) { return IS_RF_INPUT_GLOBAL_ID(g); }},
        {Group::RfOutputs, [](uint32_t g) { return IS_RF_OUTPUT_GLOBAL_ID(g); }},
        {Group::Sirens, [](uint32_t g) { return IS_SIREN_GLOBAL_ID(g); }},
    };
    for (const auto &p : predicates) {
        const device_families::Family &f = device_families::of(p.group);
        // The range starts at the panel's id 0 and goes one past the last record, so both ids
        // outside the families are tried as well.
        for (uint32_t g = 0; g <= DEVICES_SHMEM_RECORDS; ++g) {
            // ofGlobalId is compared by address, so it has to return the same table entry as of().
            // The subtraction is done in 64 signed bits: id 0 gives a negative local id instead of
            // wrapping to a huge one. For the sirens, 197 gives local id 0, which is not a device,
            // and 198 gives 1, which is.
            const bool device = device_families::ofGlobalId(g) == &f && f.isLocalId(int64_t{g} - f.globalOffset);
            EXPECT_EQ(p.is(g), device) << "family offset " << f.globalOffset << ", global id " << g;
        }
    }
}

// Shared base for the status tests. A status goes first into the shared memory area and then,
// through the background writer, into the family's table, so a test has to wait for the writer
// before it queries a column.
class DeviceStatusRows : public DeviceStoreTest {
  protected:
    static deviceStatus_s block(uint8_t batteryLevel)
    {
        // Fields not set here start at zero, so a test can set one flag and know that the others
        // are clear. The negative temperature and radio level also show whether the sign survives
        // the way into the database.
        deviceStatus_s s{};
        s._learned = LEARNED_STATE_LEARNED;
        s._lowBat = 1;
        s._batteryLevel = batteryLevel;
        s._temperature = -5;
        s._radioLevel = -60;
        s._lqi = 190;
        return s;
    }
    void writeAndWait(uint32_t globalId, const deviceStatus_s &status)
    {
        // The ASSERT macros return from this helper only. When one fails the test is marked as
        // failed, but the calling test still runs on to its queries.
        ASSERT_EQ(vtldb_updateDeviceStatus(globalId, status), 0u);
        // The flush waits up to ten seconds for the queued write-back; a query made before it
        // could still read the old row.
        ASSERT_TRUE(db_backgroundWriter::flush(std::chrono::seconds(10)));
    }
};

// The two entry points differ on id 0: shmem_updateDeviceStatus refuses it with 45, whereas
// vtldb_updateDeviceStatus takes it as the panel. Both refuse 206, one past the last id, 205.
TEST_F(DeviceStatusRows, StatusCopiesCheckTheGlobalId)
{
    vtllog::Capture capture;
    EXPECT_EQ(shmem_updateDeviceStatus(0, block(1)), 45u);
    EXPECT_TRUE(capture.contains("Invalid index: 0"));
    EXPECT_EQ(shmem_updateDeviceStatus(206, block(1)), 45u);
    EXPECT_EQ(vtldb_updateDeviceStatus(206, block(1)), 45u);
    // The refused block carried battery level 1, so a 0 here shows that nothing was copied before
    // the check.
    EXPECT_EQ(shm->Devices[0].status._batteryLevel, 0);

    const deviceStatus_s status = block(33);
    EXPECT_EQ(shmem_updateDeviceStatus(205, status), 0u);
    // The whole block is compared byte by byte, which also covers fields the test does not name.
    EXPECT_EQ(std::memcmp(&shm->Devices[205].status, &status, sizeof status), 0);
}

TEST_F(DeviceStatusRows, PanelStatusIsCopiedAndItsWriteBackChangesNoRow)
{
    // Global id 0 lies before the first family, so it has no row of its own. Rows 0 and 1 are put
    // there as the likeliest victims if the write-back took the panel for a detector.
    exec("INSERT INTO rf_detectors (rfDetectors_device_id, rfDetectors_device_serialNumber) VALUES (0, '00000010')");
    exec("INSERT INTO rf_detectors (rfDetectors_device_id, rfDetectors_device_serialNumber) VALUES (1, '00000011')");
    deviceStatus_s panel = block(90);
    panel._alarm = 1;
    vtllog::Capture capture;
    writeAndWait(0, panel);
    EXPECT_EQ(shm->Devices[0].status._alarm, 1);
    EXPECT_EQ(shm->Devices[0].status._batteryLevel, 90);
    // Both values were non-zero in the panel's block, so one count over the two columns catches a
    // stray write to either row.
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM rf_detectors WHERE rfDetectors_status_alarm != 0 OR "
                       "rfDetectors_status_batteryLevel != 0"),
              0);
    EXPECT_FALSE(capture.contains("SQL error"));
}

TEST_F(DeviceStatusRows, WriteBackReachesTheStatusColumnsOfEveryFamily)
{
    // Every id is its family's offset plus 1, for example 130 + 1 = 131 for the key fobs, so the
    // same row key 1 serves for each table.
    const struct {
        uint32_t globalId;
        const char *table;
        const char *key;
        const char *battery;
        const char *temperature;
    } families[] = {
        {2, "rf_detectors", "rfDetectors_device_id", "rfDetectors_status_batteryLevel",
         "rfDetectors_status_temperature"},
        {131, "key_fobs", "keyfobs_device_id", "keyfobs_status_batteryLevel", "keyfobs_status_temperature"},
        {147, "tag_readers", "tagReaders_device_id", "tagReaders_status_batteryLevel", "tagReaders_status_temperature"},
        {156, "rf_inputs", "rfInputs_device_id", "rfInputs_status_batteryLevel", "rfInputs_status_temperature"},
        {165, "rf_outputs", "rfOutputs_device_id", "rfOutputs_status_batteryLevel", "rfOutputs_status_temperature"},
        {198, "sirens", "sirens_device_id", "sirens_status_batteryLevel", "sirens_status_temperature"},
    };
    // The capture spans the whole loop: a misspelt column in a single family's statement would
    // show up as an SQL error after it.
    vtllog::Capture capture;
    for (const auto &f : families) {
        SCOPED_TRACE(f.table);
        exec(std::string("INSERT INTO ") + f.table + " (" + f.key + ") VALUES (1)");
        writeAndWait(f.globalId, block(77));
        const std::string where = std::string(" FROM ") + f.table + " WHERE " + f.key + " = 1";
        EXPECT_EQ(queryInt(std::string("SELECT ") + f.battery + where), 77);
        EXPECT_EQ(queryInt(std::string("SELECT ") + f.temperature + where), -5);
    }
    EXPECT_FALSE(capture.contains("SQL error"));
    // Radio level and lqi are stored in columns with "common" in their names, not "status", so
    // they are checked separately from the loop above.
    EXPECT_EQ(queryInt("SELECT rfDetectors_common_radioLevel FROM rf_detectors WHERE rfDetectors_device_id = 1"), -60);
    EXPECT_EQ(queryInt("SELECT keyfobs_common_lqi FROM key_fobs WHERE keyfobs_device_id = 1"), 190);
}

// A device that toggles many times a second: its contact and link fields wait
// (at most a second) before the database has them; a tamper, like any other
// field, goes at once and takes the waiting fields with it.
TEST_F(DeviceStatusRows, LiveFieldsWaitAndOtherChangesGoAtOnce)
{
    exec("INSERT INTO rf_detectors (rfDetectors_device_id) VALUES (1)");
    exec("INSERT INTO sirens (sirens_device_id) VALUES (1)");
    // These writes set the baseline. Later blocks start from the same block(77), so they differ
    // from the stored status just in the fields a step changes.
    writeAndWait(2, block(77));
    writeAndWait(198, block(77));
    const auto column = [](const char *name) {
        return queryInt(std::string("SELECT ") + name + " FROM rf_detectors WHERE rfDetectors_device_id = 1");
    };
    // A write queued after the status write runs after it unless that one waits.
    const auto afterAProbe = [] {
        // The flag is atomic because the writer sets it while the test polls it.
        std::atomic<bool> ran{false};
        db_backgroundWriter::enqueue("test:probe", [&ran](bool) {
            ran = true;
            return 0u;
        });
        EXPECT_TRUE(paneltest::waitUntil([&] { return ran.load(); }, std::chrono::seconds(10)));
    };

    // Everything changed here is a contact or link field, so the whole update may be held back.
    deviceStatus_s live = block(77);
    live._isOpen = 1;
    live._alarm = 1;
    live._radioLevel = -42;
    live._lqi = 99;
    const auto queued = std::chrono::steady_clock::now();
    ASSERT_EQ(vtldb_updateDeviceStatus(2, live), 0u);
    afterAProbe();
    // The delay is at most a second. On a slow machine it may have run out before the query, and
    // then the new value would be correct, so the old one is expected only within 900 ms.
    if (std::chrono::steady_clock::now() - queued < std::chrono::milliseconds(900)) {
        EXPECT_EQ(column("rfDetectors_common_radioLevel"), -60) << "a live change was written at once";
    }
    // Holding back must not lose the change: without any further update the value has to arrive by
    // itself.
    EXPECT_TRUE(
        paneltest::waitUntil([&] { return column("rfDetectors_common_radioLevel") == -42; }, std::chrono::seconds(10)));

    // A new radio level starts another wait, and the tamper that follows must end it early. Since
    // the tampered block is a copy of this one, the row should show both the tamper and -43.
    live._radioLevel = -43;
    ASSERT_EQ(vtldb_updateDeviceStatus(2, live), 0u);
    deviceStatus_s tampered = live;
    tampered._isTampered = 1;
    ASSERT_EQ(vtldb_updateDeviceStatus(2, tampered), 0u);
    // A siren's _isOpen is its trace setting: never held back.
    deviceStatus_s trace = block(77);
    trace._isOpen = 1;
    ASSERT_EQ(vtldb_updateDeviceStatus(198, trace), 0u);
    // One probe is enough for both devices, as it is queued behind both status writes.
    afterAProbe();
    EXPECT_EQ(column("rfDetectors_status_tamper"), 1);
    EXPECT_EQ(column("rfDetectors_common_radioLevel"), -43);
    EXPECT_EQ(queryInt("SELECT sirens_status_trace FROM sirens WHERE sirens_device_id = 1"), 1);
}

// The ids are the offset rows of five families, plus the first and last id of the range 141 to
// 145. Such an id is not an error to the caller: the result is still 0, and the log is the only
// sign that nothing was stored.
TEST_F(DeviceStatusRows, IdsWithoutATableAreReported)
{
    vtllog::Capture capture;
    for (uint32_t id : {130u, 141u, 145u, 146u, 155u, 164u, 197u}) {
        EXPECT_EQ(updateDeviceStatusDB(id), 0u);
        // The message includes the id, so the messages left in the capture by earlier rounds
        // cannot satisfy this check.
        EXPECT_TRUE(capture.contains("Status update for this device type (globalId = " + std::to_string(id) +
                                     ") is not implemented"));
    }
    EXPECT_EQ(updateDeviceStatusDB(206), 0u);
    EXPECT_TRUE(capture.contains("updateDeviceStatusDB: Invalid index: 206"));
}

// A siren has one tamper column but two tamper flags in its status. Type 41 stores _isTampered and
// type 133 stores _tamperBack; the trace column takes _isOpen for both.
TEST_F(DeviceStatusRows, SirenTamperAndTraceFollowTheType)
{
    exec("INSERT INTO sirens (sirens_device_id) VALUES (1)");
    deviceStatus_s front = block(10);
    front._isTampered = 1;
    front._isOpen = 1;
    deviceStatus_s back = block(10);
    back._tamperBack = 1;
    const struct {
        uint32_t type;
        deviceStatus_s status;
        // Each block is tried with both types, so using the wrong flag gives the opposite value:
        // front is 1 for type 41 and 0 for type 133, back is 0 and 1.
        int tamper;
    } cases[] = {{41, front, 1}, {41, back, 0}, {133, front, 0}, {133, back, 1}};
    for (const auto &c : cases) {
        // The status block does not carry the type, so it has to be in the device record before
        // the write is queued.
        shm->Devices[198].deviceType = c.type;
        writeAndWait(198, c.status);
        EXPECT_EQ(queryInt("SELECT sirens_status_tamper FROM sirens WHERE sirens_device_id = 1"), c.tamper)
            << "type " << c.type;
        EXPECT_EQ(queryInt("SELECT sirens_status_trace FROM sirens WHERE sirens_device_id = 1"), c.status._isOpen);
    }
}

// The same block, with just _tamperBack set, is written under three types. Type 83 alone stores it
// as a tamper, and the input device type is 3 for types 83 and 55 but 5 for 43. Global id 157 is
// 155 + 2, hence row 2.
TEST_F(DeviceStatusRows, RfInputTamperAndInputDeviceTypeFollowTheType)
{
    exec("INSERT INTO rf_inputs (rfInputs_device_id) VALUES (2)");
    deviceStatus_s back = block(10);
    back._tamperBack = 1;
    const struct {
        uint32_t type;
        int tamper;
        int inputType;
    } cases[] = {{83, 1, 3}, {55, 0, 3}, {43, 0, 5}};
    for (const auto &c : cases) {
        shm->Devices[157].deviceType = c.type;
        writeAndWait(157, back);
        EXPECT_EQ(queryInt("SELECT rfInputs_status_tamper FROM rf_inputs WHERE rfInputs_device_id = 2"), c.tamper);
        EXPECT_EQ(queryInt("SELECT rfInputs_common_inputDeviceType FROM rf_inputs WHERE rfInputs_device_id = 2"),
                  c.inputType);

        // Cleared first, so that the value checked next can come only from
        // updateRfInputDeviceType. It must agree with what the write-back stored in the table.
        shm->rfInputs[2].rfInputs_common_inputDeviceType = 0;
        updateRfInputDeviceType(157);
        EXPECT_EQ(shm->rfInputs[2].rfInputs_common_inputDeviceType, static_cast<uint32_t>(c.inputType));
    }
    // Type 57 belongs to the detectors. For a type outside the RF inputs the field has to keep its
    // value, here 9, rather than fall back to a default.
    shm->Devices[157].deviceType = 57;
    shm->rfInputs[2].rfInputs_common_inputDeviceType = 9;
    updateRfInputDeviceType(157);
    EXPECT_EQ(shm->rfInputs[2].rfInputs_common_inputDeviceType, 9u);
}

// A refused time does more than return 45: it also clears the stored value, so an old last-seen
// time does not survive a bad update. The non-zero starting values make that visible.
TEST_F(DeviceStatusRows, LastSeenNeedsATrustedValidTime)
{
    shm->Devices[0].lastSeen = 123;
    shm->Devices[5].lastSeen = 456;
    vtllog::Capture capture;
    // The clock is not trusted yet: even a plausible time is refused.
    EXPECT_EQ(vtldb_updateLastSeen(5, 1700000000), 45u);
    EXPECT_EQ(shm->Devices[5].lastSeen, 0);
    // The time is checked before the index. Id 0 gets 45 for an untrusted time, and its field is
    // cleared too, but further down it gets 1 once the time is valid.
    EXPECT_EQ(vtldb_updateLastSeen(0, 1700000000), 45u);
    EXPECT_EQ(shm->Devices[0].lastSeen, 0);
    EXPECT_TRUE(capture.contains("Invalid time: 1700000000"));

    shm->noDBParameters._posesoTimeApplied = 1;
    EXPECT_EQ(vtldb_updateLastSeen(5, 1700000000), 0u);
    EXPECT_EQ(shm->Devices[5].lastSeen, 1700000000);
    // The clock is trusted by now, so this time is refused for its value alone, and the good time
    // stored just before is cleared.
    EXPECT_EQ(vtldb_updateLastSeen(5, 400000000), 45u);
    EXPECT_EQ(shm->Devices[5].lastSeen, 0);
    EXPECT_EQ(vtldb_updateLastSeen(5, 5000000000LL), 45u); // past what the 32-bit field holds
    EXPECT_EQ(vtldb_updateLastSeen(0, 1700000000), 1u);
    EXPECT_EQ(vtldb_updateLastSeen(206, 1700000000), 1u);
    EXPECT_TRUE(capture.contains("Invalid index: 206"));
}

TEST_F(DeviceStatusRows, RfParamsGoToTheStatusBlockOnly)
{
    // Id 0 is accepted here, so the panel can have link values of its own; 206 is refused with 45.
    EXPECT_EQ(vtldb_updateCurrentRfParamsToSharedMemoryOnly(0, 128, -1), 0u);
    EXPECT_EQ(shm->Devices[0].status._lqi, 128);
    EXPECT_EQ(shm->Devices[0].status._radioLevel, -1);
    EXPECT_EQ(vtldb_updateCurrentRfParamsToSharedMemoryOnly(206, 1, 1), 45u);
}

// The result is 1 when the device has supervisory fields and 0 when not. The fields are returned
// as pointers into the shared area, so writing through them changes the record itself.
TEST_F(DeviceStatusRows, SupervisoryPeriodFieldsOfTheFamilies)
{
    uint32_t *period = nullptr;
    uint32_t *enhanced = nullptr;
    // The function goes by the localId stored in the device record, so each case has to set it
    // first. The values match the offsets, here 5 - 1 = 4.
    shm->Devices[5].localId = 4;
    ASSERT_EQ(getSupervisoryPeriodFields(shm, 5, &period, &enhanced), 1u);
    EXPECT_EQ(period, &shm->detectors[4].rfDetectors_periodicSupervisory);
    EXPECT_EQ(enhanced, &shm->detectors[4].rfdetectors_enhancedPeriodicSupervisory);
    shm->Devices[200].localId = 3;
    ASSERT_EQ(getSupervisoryPeriodFields(shm, 200, &period, &enhanced), 1u);
    EXPECT_EQ(period, &shm->Sirens[3].sirens_common_periodicSupervisory);
    EXPECT_EQ(enhanced, &shm->Sirens[3].sirens_enhancedPeriodicSupervisory);
    shm->Devices[170].localId = 6;
    ASSERT_EQ(getSupervisoryPeriodFields(shm, 170, &period, &enhanced), 1u);
    EXPECT_EQ(period, &shm->rfOutputs[6].rfOutputs_newDevicesCommon_periodicSupervisory);
    shm->Devices[150].localId = 4;
    ASSERT_EQ(getSupervisoryPeriodFields(shm, 150, &period, &enhanced), 1u);
    EXPECT_EQ(period, &shm->TagReaders[4].tagReaders_common_periodicSupervisory);
    shm->Devices[158].localId = 3;
    ASSERT_EQ(getSupervisoryPeriodFields(shm, 158, &period, &enhanced), 1u);
    // RF inputs have the enhanced field but no plain period. The pointer still held the tag
    // reader's address from the previous call, so null shows it was reset; a caller must test it
    // before use even when the result is 1.
    EXPECT_EQ(period, nullptr);
    EXPECT_EQ(enhanced, &shm->rfInputs[3].rfinputs_enhancedPeriodicSupervisory);

    // These are the panel, the key fobs' offset row, a real key fob (135), both ends of 141 to
    // 145, and an id past the records.
    for (uint32_t id : {0u, 130u, 135u, 141u, 145u, 206u}) {
        EXPECT_EQ(getSupervisoryPeriodFields(shm, id, &period, &enhanced), 0u) << id;
    }
    shm->Devices[201].localId = 200; // a corrupt local id never indexes past the records
    EXPECT_EQ(getSupervisoryPeriodFields(shm, 201, &period, &enhanced), 0u);
}

// A stub is a row prepared for a device whose serial number is not known yet. It exists both in
// the sirens table and in the shared area, and activation has to change the two together.
class StubActivation : public DeviceStoreTest {
  protected:
    // A siren stub prepared in the table and in the area.
    void prepareSirenStub(int localId, uint32_t type)
    {
        exec("INSERT INTO sirens (sirens_device_id, sirens_device_serialNumber, sirens_device_deviceType, "
             "sirens_status_learned) VALUES (" +
             std::to_string(localId) + ", '00000001', " + std::to_string(type) + ", 2)");
        // The offset row shifts nothing further: local id 3 is record 197 + 3 = 200.
        Devices_s &d = shm->Devices[SIRENS_GLOBAL_ID_OFFSET + localId];
        d.serialNumber = DEVICE_STUB_SERIAL_NUMBER;
        d.status._learned = LEARNED_STATE_STUB;
        d.deviceType = type;
        // Last-seen time and info interval get non-zero values so that a test can see activation
        // reset them.
        d.lastSeen = 99;
        d.infoInterval = 7;
    }
};

TEST_F(StubActivation, ActivatesAPreparedSirenRow)
{
    prepareSirenStub(3, 41);
    vtllog::Capture capture;
    // Success returns the global id, 197 + 3 = 200. Only the low 32 bits of the serial number are
    // kept, so 0x10000ABCD becomes 0000ABCD in the log, the table and the area.
    EXPECT_EQ(handleStubDeviceActivation(41, 3, 0x10000ABCDULL, LEARNED_STATE_CANDIDATE, 1), 200);
    EXPECT_TRUE(capture.contains("Adding Stub Device deviceType 0x29, serialNumber 0x0000ABCD, device Id 3"));
    EXPECT_EQ(queryText("SELECT sirens_device_serialNumber FROM sirens WHERE sirens_device_id = 3"), "0000ABCD");
    // The table records 1 whatever learned state the caller passed; that state goes to the shared
    // area only.
    EXPECT_EQ(queryInt("SELECT sirens_status_learned FROM sirens WHERE sirens_device_id = 3"), 1);
    const Devices_s &d = shm->Devices[200];
    EXPECT_EQ(d.serialNumber, 0xABCDu);
    EXPECT_EQ(d.status._learned, LEARNED_STATE_CANDIDATE); // the caller's state in the area
    EXPECT_EQ(d.deviceType, 41u);
    EXPECT_EQ(d.lastSeen, 0);
    EXPECT_EQ(d.infoInterval, 0);
    EXPECT_STREQ(d.constData.CD_manufacturer, "151617");
}

// A result of 0 means that no stub matched. Each call breaks one condition while the prepared row
// would satisfy the rest, so a dropped check shows up as a non-zero result.
TEST_F(StubActivation, NothingToActivate)
{
    prepareSirenStub(2, 133);
    EXPECT_EQ(handleStubDeviceActivation(133, 0, 0xABC, 1, 1), 0); // local id 0
    EXPECT_EQ(handleStubDeviceActivation(41, 2, 0xABC, 1, 1), 0);  // another type
    EXPECT_EQ(handleStubDeviceActivation(133, 9, 0xABC, 1, 1), 0); // past the sirens
    EXPECT_EQ(handleStubDeviceActivation(8, 2, 0xABC, 1, 1), 0);   // a type of no family
    // Serial number and type still match here, so the learned state by itself must be enough to
    // refuse.
    shm->Devices[SIRENS_GLOBAL_ID_OFFSET + 2].status._learned = LEARNED_STATE_LEARNED;
    EXPECT_EQ(handleStubDeviceActivation(133, 2, 0xABC, 1, 1), 0); // not a stub
    // A sniffer stub row is never activated.
    Devices_s &sniffer = shm->Devices[RFDETECTORS_GLOBAL_ID_OFFSET + 4];
    sniffer.serialNumber = DEVICE_STUB_SERIAL_NUMBER;
    sniffer.status._learned = LEARNED_STATE_STUB;
    sniffer.deviceType = 254;
    EXPECT_EQ(handleStubDeviceActivation(254, 4, 0xABC, 1, 1), 0);
    EXPECT_EQ(sniffer.serialNumber, DEVICE_STUB_SERIAL_NUMBER);
}

// A result of -1 means that a matching stub was found but the table did not take the change, which
// keeps it apart from 0, nothing to activate.
TEST_F(StubActivation, RefusalOfTheTableIsMinusOne)
{
    prepareSirenStub(4, 41);
    vtllog::Capture capture;
    // The low 32 bits of the serial number are 0: the table refuses.
    EXPECT_EQ(handleStubDeviceActivation(41, 4, 0x100000000ULL, 1, 0), -1);
    EXPECT_TRUE(capture.contains("Failed to activate stub device. DB Error: 45"));
    // The shared record must still be the stub after the refusal; otherwise the area would show a
    // device that the table does not have.
    EXPECT_EQ(shm->Devices[201].serialNumber, DEVICE_STUB_SERIAL_NUMBER);
}

} // namespace

namespace {

// The family table is the one place that knows the families: it must agree
// with the table descriptions and with the schema, and the families must
// fill ids 1 to 205 in order.
TEST_F(DeviceStatusRows, TheFamilyTableAgreesWithTheTableDescriptionsAndTheSchema)
{
    // Id 0 is the panel, so the families start at 1. Each must begin right after the last id of
    // the one before: a family ending at 129 requires the next offset to be 130.
    uint32_t next = 1;
    for (const device_families::Family &f : device_families::kFamilies) {
        EXPECT_EQ(f.globalOffset, next);
        next = f.lastGlobalId() + 1;
        // A family without a table has nothing to compare, but its ids have already been counted
        // into next.
        if (f.table == nullptr) {
            continue;
        }
        const db_table::Table &t = *f.table;
        EXPECT_EQ(t.globalOffset, f.globalOffset) << t.table;
        EXPECT_EQ(t.maxLocalId, f.maxLocalId) << t.table;
        EXPECT_EQ(t.recordCount, f.records) << t.table;
        const std::vector<std::string> columns = storetest::tableColumns(t.table);
        const auto has = [&columns](const char *name) {
            return std::find(columns.begin(), columns.end(), name) != columns.end();
        };
        // A null sequence column is allowed; a named one has to exist in the schema, or a
        // statement built from it would fail at run time.
        EXPECT_TRUE(f.sequenceColumn == nullptr || has(f.sequenceColumn)) << t.table;
        // Looking up a family's remove code must lead back to the same entry, so two families with
        // tables cannot share a code.
        EXPECT_EQ(device_families::ofRemoveCode(f.removeCode), &f);
    }
    // After the last family next is 206: 205 family ids plus the panel's record 0, which is the
    // size of the device array.
    EXPECT_EQ(next, static_cast<uint32_t>(DEVICES_SHMEM_RECORDS));
}

// The status write-back stores the status columns of the table description
// except those marked out of it, which other paths write.
TEST_F(DeviceStatusRows, TheStatusWriteBackLeavesTheColumnsMarkedOutOfIt)
{
    exec("INSERT INTO rf_detectors (rfDetectors_device_id) VALUES (1)");
    deviceStatus_s status = block(44);
    // Both flags travel in the same block as battery level 44. The stored 44 proves that the write
    // ran, so the zero sum below means that the two columns were left out, not that the write is
    // still pending.
    status._resetRequired = 1;
    status._bypassTamper = 1;
    writeAndWait(2, status);
    EXPECT_EQ(queryInt("SELECT rfDetectors_status_batteryLevel FROM rf_detectors WHERE rfDetectors_device_id = 1"), 44);
    EXPECT_EQ(queryInt("SELECT rfDetectors_status_resetRequired + rfDetectors_status_bypassTamper FROM rf_detectors "
                       "WHERE rfDetectors_device_id = 1"),
              0);
}

} // namespace
