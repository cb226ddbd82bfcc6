// Device rows, detector records and constant data. The byte layouts are fixed
// by static_asserts in the headers; here we check what those cannot: that the
// global ids give every device exactly one row, and the schema of
// rf_detectors and const_data (column order the loaders read by, rows as
// learning and the constant-data store write them).
#include "db_KeyFobs.h"
#include "db_RfDetectors.h"
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "db_Sirens.h"
#include "db_TagReaders.h"
#include "db_const_data.h"
#include "schema_helpers.h"
#include "shmem_devices.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Checks how device families are placed in the shared device rows, the sizes of shared blocks, and
// the tables behind detectors and constant data. The row tests need no database: they work from a
// list of family offsets and counts and tally which family claims each global id. The schema tests
// share a fixture that runs SQL on an applied table and reads one row back as text. The detector
// column list serves twice, as the order the schema must have and as the names of row values found
// by index, so a moved column affects both uses.
struct Family {
    const char *name;
    // The row at the offset itself holds no device of the family, because local ids start at 1.
    int offset;
    // Also the highest local id: the family's devices take the rows offset + 1 to offset + count.
    int count;
};

// Every family with its place among the device rows (shmem_devices.h, which
// the family headers include).
const Family kFamilies[] = {
    {"RF detectors", RFDETECTORS_GLOBAL_ID_OFFSET, MAX_RF_DETECTORS_DEVICES},
    {"key fobs", KEYFOBS_GLOBAL_ID_OFFSET, MAX_KEYFOBS_DEVICES},
    {"keypads", KEYPADS_GLOBAL_ID_OFFSET, MAX_KEYPADS_DEVICES},
    {"tag readers", TAGREADERS_GLOBAL_ID_OFFSET, MAX_TAG_READERS_DEVICES},
    {"RF inputs", RFINPUTS_GLOBAL_ID_OFFSET, MAX_RF_INPUTS_DEVICES},
    {"RF outputs", RFOUTPUTS_GLOBAL_ID_OFFSET, MAX_RF_OUTPUTS_DEVICES},
    {"sirens", SIRENS_GLOBAL_ID_OFFSET, MAX_SIRENS_DEVICES},
};

TEST(DeviceRows, EveryGlobalIdIsThePanelAFamilyOffsetOrOneDevice)
{
    // One tally for device rows and one for offset rows. Their sum for an id shows a gap as 0 and
    // a clash as 2 or more, whether two devices meet or a device lands on another family's offset.
    std::vector<int> devicesAt(DEVICES_SHMEM_RECORDS, 0);
    std::vector<int> offsetsAt(DEVICES_SHMEM_RECORDS, 0);
    for (const Family &f : kFamilies) {
        // Puts the family's name into a failure message, which would otherwise show only numbers.
        SCOPED_TRACE(f.name);
        ASSERT_GT(f.offset, PANEL_GLOBAL_ID);
        // The highest index written below is offset + count, so it must stay under the size of the
        // tallies. ASSERT leaves the test at once, where EXPECT would go on and write past the end
        // of the vectors.
        ASSERT_LT(f.offset + f.count, DEVICES_SHMEM_RECORDS);
        ++offsetsAt[f.offset];
        // Runs up to and including count. For the detectors, whose offset is 1, local id 1 is
        // counted at row 2 and row 1 stays the offset row.
        for (int localId = 1; localId <= f.count; ++localId)
            ++devicesAt[f.offset + localId];
    }
    // No family may claim the panel's row. The loop after it expects exactly one claim from id 1
    // upwards, so both can hold only while the panel's id is 0.
    EXPECT_EQ(devicesAt[PANEL_GLOBAL_ID] + offsetsAt[PANEL_GLOBAL_ID], 0);
    for (int id = 1; id < DEVICES_SHMEM_RECORDS; ++id)
        EXPECT_EQ(devicesAt[id] + offsetsAt[id], 1) << "global id " << id;
    // A detector with local id 5 has its device row at global id 6.
    EXPECT_EQ(RFDETECTORS_GLOBAL_ID_OFFSET + 5, 6);
}

TEST(DeviceRows, SharedBlocksHaveTheirFixedSizes)
{
    // The size of an array is its element count times the element size, so one check covers the
    // number of rows and the size of a row: 206 * 132 = 27192 bytes here and 129 * 284 = 36636 for
    // the detectors.
    EXPECT_EQ(sizeof(Devices_s[DEVICES_SHMEM_RECORDS]), 206u * 132u);
    EXPECT_EQ(sizeof(rfdetectors_tbl_t[RFDETECTORS_SHMEM_RECORDS]), 129u * 284u);
    // The status block goes by value as fifteen 32-bit words.
    EXPECT_EQ(sizeof(deviceStatus_s), 15u * sizeof(uint32_t));
    // A packed block with alignment 1 could also be 60 bytes long, so the size alone does not
    // prove that the block is word aligned.
    EXPECT_EQ(alignof(deviceStatus_s), alignof(uint32_t));
}

// Works on the db handle of the base fixture; a test calls apply for each table before it runs SQL
// on it.
class DetectorSchema : public schematest::SchemaTest {
  protected:
    // A failed statement marks the test as failed with SQLite's message but does not stop it, so
    // later checks may fail as a consequence.
    void exec(const std::string &sql)
    {
        char *err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        // SQLite allocates the message on an error and the caller must free it; after a success
        // the pointer is null, which sqlite3_free accepts.
        sqlite3_free(err);
    }

    // The values of one row, as text ("NULL" for a null value).
    std::vector<std::string> row(const std::string &query)
    {
        std::vector<std::string> values;
        sqlite3_stmt *st = nullptr;
        // If this fails, st stays null: the step then returns no row, finalize does nothing, and
        // the caller gets an empty vector.
        EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // Steps once, so only the first row of a result is read. A query without a row gives an
        // empty vector.
        if (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // SQLite converts numbers to text here, so 60 is read as "60", and gives a null
                // pointer for a null value. The text belongs to the statement and ends with it,
                // hence the copy into a string before finalize.
                const unsigned char *v = sqlite3_column_text(st, c);
                values.emplace_back(v ? reinterpret_cast<const char *>(v) : "NULL");
            }
        }
        sqlite3_finalize(st);
        return values;
    }
};

// Positions count from 0 and the tests below use some of them as numbers, so a column inserted in
// the middle moves those too. The spelling must match the schema exactly, including the names that
// begin with a lower-case rfdetectors: these strings are compared by case, although SQLite itself
// ignores case in column names.
const std::vector<std::string> kRfDetectorsColumns = {
    "rfDetectors_device_id",
    "rfDetectors_device_serialNumber",
    "rfDetectors_device_deviceType",
    "rfDetectors_protocol",
    "rfDetectors_zoneMode_mode_hours24DirectEntryexitWalkThrough",
    "rfDetectors_zoneMode_mode_chime",
    "rfDetectors_zoneMode_mode_bypass",
    "rfDetectors_zoneMode_mode_bypassExpiry",
    "rfDetectors_zoneMode_mode_inactivity",
    "rfDetectors_zoneMode_scenario_full",
    "rfDetectors_zoneMode_scenario_scenario1",
    "rfDetectors_zoneMode_scenario_scenario2",
    "rfDetectors_zoneMode_scenario_annex",
    "rfDetectors_zoneMode_scenario_perimetral",
    "rfDetectors_zoneMode_mode_type",
    "rfDetectors_status_tamper",
    "rfDetectors_status_tamperBack",
    "rfDetectors_status_batteryTamper",
    "rfDetectors_status_alarm",
    "rfDetectors_status_alarm2",
    "rfDetectors_status_supervisory",
    "rfDetectors_status_learned",
    "rfDetectors_status_lowBat",
    "rfDetectors_status_batteryLevel",
    "rfDetectors_status_temperature",
    "rfDetectors_status_extTempSupervisory",
    "rfDetectors_status_armed",
    "rfDetectors_status_alarm3",
    "rfDetectors_status_alarm4",
    "rfDetectors_status_pulse1",
    "rfDetectors_status_pulse2",
    "rfDetectors_status_eventPanic",
    "rfDetectors_status_eventDeadBat",
    "rfDetectors_status_rsuRequired",
    "rfDetectors_status_resetRequired",
    "rfDetectors_status_configurationUpdateRequired",
    "rfDetectors_status_bypassTamper",
    "rfDetectors_common_zoneLabel",
    "rfDetectors_common_radioLevel",
    "rfDetectors_common_lastSeen",
    "rfDetectors_lastDetectionTime",
    "rfDetectors_common_firstPriorityCamera",
    "rfDetectors_common_secondPriorityCamera",
    "rfDetectors_common_lqi",
    "rfDetectors_cameraParams_armAwareness",
    "rfDetectors_cameraParams_lastVideoCaptured",
    "rfDetectors_qmve_sensitivity",
    "rfDetectors_qmve_isPetImmune",
    "rfDetectors_qmve_ledEnabled",
    "rfDetectors_mefa_ledEnabled",
    "rfDetectors_mefa_lowBattProfile",
    "rfDetectors_mefa_normalProfile",
    "rfDetectors_mefa_comfortProfile",
    "rfDetectors_mefa_irMode",
    "rfDetectors_mefa_irSlidingWindowEnabled",
    "rfDetectors_mefa_irSlidingWindow",
    "rfDetectors_mefa_luxLevel",
    "rfDetectors_mefa_cameraMainVersion",
    "rfDetectors_mefa_cameraSubVersion",
    "rfDetectors_magnetParams_enableLed",
    "rfDetectors_magnetParams_shock",
    "rfDetectors_magnetParams_magnet",
    "rfDetectors_magnetParams_zoneMode2_mode_hours24DirectEntryexitWalkThrough",
    "rfDetectors_magnetParams_zoneMode2_mode_chime",
    "rfDetectors_magnetParams_zoneMode2_mode_bypass",
    "rfDetectors_magnetParams_zoneMode2_mode_bypassExpiry",
    "rfDetectors_magnetParams_zoneMode2_mode_inactivity",
    "rfDetectors_magnetParams_zoneMode2_scenario_full",
    "rfDetectors_magnetParams_zoneMode2_scenario_scenario1",
    "rfDetectors_magnetParams_zoneMode2_scenario_scenario2",
    "rfDetectors_magnetParams_zoneMode2_scenario_annex",
    "rfDetectors_magnetParams_zoneMode2_scenario_perimetral",
    "rfDetectors_magnetParams_zoneMode2_mode_type",
    "rfDetectors_trux_shockAttenuation",
    "rfDetectors_trux_externalMagnet",
    "rfDetectors_trux_MirelCabinetMagnet",
    "rfDetectors_bvq_calibrationRequired",
    "rfDetectors_bvq_grossShock",
    "rfDetectors_bvq_repetitiveShock",
    "rfDetectors_bvq_surfaceType",
    "rfDetectors_periodicSupervisory",
    "rfDetectors_newDevicesCommon_periodicBitExecution",
    "rfDetectors_zurk_flashEnable",
    "rfDetectors_zurk_shutterStatus",
    "rfDetectors_zurk_ledEnabled",
    "rfDetectors_zurk_encrypt_key",
    "rfdetectors_fog_enabled",
    "rfdetectors_fog_wiredconnection",
    "rfdetectors_fog_resistormode",
    "rfdetectors_fog_firstprioritycameradelay",
    "rfdetectors_fog_secondprioritycameradelay",
    "rfdetectors_fog_qrlabel",
    "rfDetectors_infoInterval",
    "rfDetectors_z9_tamperEnabled",
    "rfDetectors_status_critical_bat",
    "rfdetectors_trux_drtevkosolution_printstate2uart",
    "rfdetectors_enhancedPeriodicSupervisory"};

const std::vector<std::string> kConstDataColumns = {
    "CD_device_local_id",      "CD_device_type",       "CD_manufacturer",         "CD_manufacturerNumber",
    "CD_manufacturerYear",     "CD_manufacturerWeek",  "CD_softwareVersion",      "CD_softwareSubVersion",
    "CD_hardwareVersion",      "CD_customerNumber",    "CD_applicationName",      "CD_buildVersion",
    "CD_subSubVersion",        "CD_memoryMapVersion",  "CD_modemApplicationName", "CD_modemHardwareVersion",
    "CD_modemMajorVersion",    "CD_modemMinorVersion", "CD_modemBuildVersion",    "CD_modemMemoryMapVersion",
    "CD_bootHardwareVersion",  "CD_bootMajorVersion",  "CD_bootMinorVersion",     "CD_bootBuildVersion",
    "CD_bootMemoryMapVersion", "CD_resetReason",       "CD_cameraMajorVer",       "CD_cameraMinorVer",
    "CD_cameraBuildVer",       "CD_HWCapabilities"};

TEST_F(DetectorSchema, ColumnsStandInLoaderOrder)
{
    apply("rf_detectors");
    apply("const_data");
    // Ties the list to the column count in the header, so a column added to the schema needs the
    // list and the constant changed together.
    EXPECT_EQ(kRfDetectorsColumns.size(), static_cast<size_t>(RF_DETECTORS_COLUMNS));
    EXPECT_EQ(columns("rf_detectors"), kRfDetectorsColumns);
    EXPECT_EQ(kConstDataColumns.size(), static_cast<size_t>(CONST_DATA_COLUMNS));
    EXPECT_EQ(columns("const_data"), kConstDataColumns);
}

// Learning inserts six columns; every other one must come from its default, or
// each load of the row logs a null value per column. Removal keeps the row,
// not learned and without a serial number.
TEST_F(DetectorSchema, LearnedRowHasNoNullColumnAndRemovalKeepsTheRow)
{
    apply("rf_detectors");
    exec("INSERT OR REPLACE INTO rf_detectors (rfDetectors_device_id, rfDetectors_device_serialNumber, "
         "rfDetectors_device_deviceType, rfDetectors_status_learned, "
         "rfDetectors_zoneMode_mode_hours24DirectEntryexitWalkThrough, rfDetectors_zoneMode_mode_inactivity) "
         "VALUES (5, '00001A2B', 38, 3, 2, 1)");
    std::vector<std::string> values = row("SELECT * FROM rf_detectors WHERE rfDetectors_device_id = 5");
    // Must stop the test on a mismatch, because the loop and the fixed positions below index both
    // vectors.
    ASSERT_EQ(values.size(), kRfDetectorsColumns.size());
    for (size_t c = 0; c < values.size(); ++c)
        EXPECT_NE(values[c], "NULL") << kRfDetectorsColumns[c];
    // A bypass set later without an expiry never ends; a new detector is
    // supervised every 60 minutes.
    EXPECT_EQ(values[7], "-1");
    // Position 65 is the bypass expiry of the second zone mode, in the magnet parameters; position
    // 7 is that of the first.
    EXPECT_EQ(values[65], "-1");
    EXPECT_EQ(values[80], "60");

    // The serial number column takes the text '00001A2B' at learning and the number -1 at removal.
    exec("UPDATE rf_detectors SET rfDetectors_status_learned = 0, rfDetectors_device_serialNumber = -1 "
         "WHERE rfDetectors_device_id = 5");
    // The count of 1 shows that the update left the row in place.
    EXPECT_EQ(row("SELECT rfDetectors_status_learned, rfDetectors_device_serialNumber, count(*) FROM rf_detectors"),
              (std::vector<std::string>{"0", "-1", "1"}));
}

// One row per device, keyed by local id and type; the general store replaces
// the whole row, so the specific columns are empty (their defaults) until
// their store runs.
TEST_F(DetectorSchema, ConstDataRowIsKeyedByLocalIdAndType)
{
    apply("const_data");
    // Only the ten general columns are named. On a key that already exists, OR REPLACE deletes the
    // old row and inserts a new one, so a column not named here loses its value.
    const std::string general = "INSERT OR REPLACE INTO const_data (CD_device_local_id, CD_device_type, "
                                "CD_manufacturer, CD_manufacturerNumber, CD_manufacturerYear, CD_manufacturerWeek, "
                                "CD_hardwareVersion, CD_softwareVersion, CD_softwareSubVersion, CD_customerNumber) ";
    exec(general + "VALUES (5, 38, '151617', 1, 24, 10, 2, 3, 4, 0)");
    exec("UPDATE const_data SET CD_resetReason = 7 WHERE CD_device_local_id = 5 AND CD_device_type = 38");
    // Same local id but another type, so this adds a second row instead of replacing the first.
    exec(general + "VALUES (5, 41, '151617', 1, 24, 11, 2, 3, 4, 0)");
    // Repeats the key (5, 38): the row is replaced, year 24 becomes 25, software version 3 becomes
    // 5, and the reset reason 7 set above falls back to its default 0.
    exec(general + "VALUES (5, 38, '151617', 1, 25, 12, 2, 5, 6, 0)");

    EXPECT_EQ(row("SELECT count(*) FROM const_data"), std::vector<std::string>{"2"});
    EXPECT_EQ(row("SELECT CD_manufacturerYear, CD_softwareVersion, CD_resetReason FROM const_data "
                  "WHERE CD_device_local_id = 5 AND CD_device_type = 38"),
              (std::vector<std::string>{"25", "5", "0"}));
}

} // namespace
