// Device family records (sirens, tag readers, key fobs, RF inputs, RF outputs)
// and the schema of their tables. The byte layouts are fixed by static_asserts
// in the headers; here we check what those cannot: that the tables' columns
// stand in the order the loaders read them by (and as many as the headers
// say), and that a row as device learning inserts it carries no null column.
#include "db_KeyFobs.h"
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "db_Sirens.h"
#include "db_TagReaders.h"
#include "schema_helpers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Applies the schema of five device tables and checks each in two ways: its column names against
// the list in kTables, and a minimally filled row for null values. The first test needs only that
// list and the header's counts. The second writes its row with run() and reads it back with
// nullColumns(), so both calls must use the same key. Either way apply() has to come first,
// because it brings in the table that the later calls work on.
class FamilySchema : public schematest::SchemaTest {
  protected:
    // Runs a statement that returns nothing, binding the integers, then the texts.
    void run(const std::string &sql, std::vector<long long> ints = {}, std::vector<std::string> texts = {})
    {
        sqlite3_stmt *st = nullptr;
        // ASSERT leaves only run(), not the calling test, and needs a function that returns void.
        // A failed prepare leaves st null, so there is nothing to finalize on that path.
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // SQLite numbers parameters from 1. The counter runs on through both loops, so after three
        // integers the first text becomes ?4; the SQL has to number its placeholders to suit.
        int i = 1;
        for (long long v : ints)
            sqlite3_bind_int64(st, i++, v);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
        // depend on how long the string lives. The length -1 means up to the terminating zero.
        for (const std::string &t : texts)
            sqlite3_bind_text(st, i++, t.c_str(), -1, SQLITE_TRANSIENT);
        // A statement without result rows finishes in a single step. One that returned a row would
        // give SQLITE_ROW here and fail the check.
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(st);
    }

    // Names of the columns that are null in the row with that key.
    std::vector<std::string> nullColumns(const std::string &table, const std::string &key, int id)
    {
        std::vector<std::string> nulls;
        sqlite3_stmt *st = nullptr;
        // Table and column names cannot be bound as parameters, so they are joined into the text.
        std::string q = "SELECT * FROM " + table + " WHERE " + key + " = " + std::to_string(id);
        // EXPECT is used because ASSERT does not compile in a function that returns a value.
        EXPECT_EQ(sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr), SQLITE_OK);
        // A single step reads one row, which is enough as the callers look up a row by its key. A
        // key without a row fails here.
        EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
        // Result columns count from 0, unlike bound parameters. SELECT * gives them in table
        // order, so the returned names stand in that order too.
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            if (sqlite3_column_type(st, c) == SQLITE_NULL)
                nulls.emplace_back(sqlite3_column_name(st, c));
        // The names were copied into strings above; the pointers SQLite gave for them end with the
        // statement.
        sqlite3_finalize(st);
        return nulls;
    }
};

// The expected shape of one table. The count comes from the header and the names are written out
// here, so the two can be checked against each other as well as against the schema.
struct TableColumns {
    const char *table;
    size_t count;                     // the header's column count
    std::vector<std::string> columns; // in the order the loader reads them
};

// Position matters as much as spelling: a column added in the middle of a table goes to the same
// place here, and the header's count rises with it. The comparison is case sensitive although
// SQLite's column names are not, so rfInputs_ and rfinputs_ must be kept as the schema has them.
const std::vector<TableColumns> kTables = {
    {"sirens",
     SIRENS_COLUMNS,
     {"sirens_device_id",
      "sirens_device_rfLevel",
      "sirens_device_serialNumber",
      "sirens_device_deviceType",
      "sirens_common_label",
      "sirens_common_periodicSupervisory",
      "sirens_device_lastSeen",
      "sirens_device_serviceModeEnabled",
      "sirens_siren_enableSound",
      "sirens_siren_enableFlashLightsStrobes",
      "sirens_siren_wylSound_enablePerimeterSound",
      "sirens_siren_wylSound_perimeterSound",
      "sirens_siren_wylSound_securitySound",
      "sirens_siren_wylSound_entryExitBeeps",
      "sirens_siren_wylSound_chime",
      "sirens_status_tamper",
      "sirens_status_lowBat",
      "sirens_status_batteryLevel",
      "sirens_status_temperature",
      "sirens_status_supervisory",
      "sirens_status_service",
      "sirens_status_learned",
      "sirens_status_jamming",
      "sirens_status_trace",
      "sirens_status_tamperAlarmPending",
      "sirens_status_lqi",
      "sirens_status_rsuRequired",
      "sirens_status_resetRequired",
      "sirens_status_configurationUpdateRequired",
      "sirens_device_infoInterval",
      "sirens_ve_voiceCallSoundLevel",
      "sirens_status_service_Timestamp",
      "sirens_enhancedPeriodicSupervisory"}},
    {"tag_readers",
     TAG_READERS_COLUMNS,
     {"tagReaders_device_id",
      "tagReaders_device_serialNumber",
      "tagReaders_device_deviceType",
      "tagReaders_common_zoneLabel",
      "tagReaders_common_firstPriorityCamera",
      "tagReaders_common_secondPriorityCamera",
      "tagReaders_common_lastSeen",
      "tagReaders_common_rfLevel",
      "tagReaders_common_periodicSupervisory",
      "tagReaders_lq5_revision",
      "tagReaders_lq5_functionality",
      "tagReaders_lq5_upperLeft",
      "tagReaders_lq5_upperRight",
      "tagReaders_lq5_lowerLeft",
      "tagReaders_lq5_lowerRight",
      "tagReaders_lq5_center",
      "tagReaders_lq5_linkedDeviceType",
      "tagReaders_lq5_doorLock",
      "tagReaders_lq5_rfOutput",
      "tagReaders_lq5_activateDoorLock",
      "tagReaders_lq5_enableBeeps",
      "tagReaders_lq5_enableEntryBeeps",
      "tagReaders_lq5_enableExitBeeps",
      "tagReaders_lq5_bypass",
      "tagReaders_status_tamper",
      "tagReaders_status_lowBat",
      "tagReaders_status_batteryLevel",
      "tagReaders_status_temperature",
      "tagReaders_status_supervisory",
      "tagReaders_status_learned",
      "tagReaders_status_lqi",
      "tagReaders_status_rsuRequired",
      "tagReaders_status_resetRequired",
      "tagReaders_status_configurationUpdateRequired",
      "tagReaders_lastSequenceNumber",
      "tagReaders_islocked",
      "tagReaders_lockExpiry",
      "tagReaders_entryExitBeepsVolume",
      "tagReaders_enablePerimiterSound",
      "tagReaders_deviceInfoInterval",
      "tagReaders_linkedDanalockForUnlock",
      "tagReaders_enhancedPeriodicSupervisory"}},
    {"key_fobs",
     KEY_FOBS_COLUMNS,
     {"keyfobs_device_id", "keyfobs_device_serialNumber", "keyfobs_device_deviceType", "keyfobs_user_userId",
      "keyfobs_scenario_scenarioId", "keyfobs_status_lowBat", "keyfobs_status_batteryLevel",
      "keyfobs_status_temperature", "keyfobs_status_learned", "keyfobs_common_lqi", "keyfobs_status_rsuRequired",
      "keyfobs_status_resetRequired", "keyfobs_status_configurationUpdateRequired", "keyfobs_lastSequenceNumber",
      "keyfobs_bypass"}},
    {"rf_inputs",
     RF_INPUTS_COLUMNS,
     {"rfInputs_device_id",
      "rfInputs_device_serialNumber",
      "rfInputs_device_deviceType",
      "rfInputs_device_bypass",
      "rfInputs_common_lastSeen",
      "rfInputs_common_zoneLabel",
      "rfInputs_common_enabled",
      "rfInputs_common_firstPriorityCamera",
      "rfInputs_common_secondPriorityCamera",
      "rfInputs_common_inputDeviceType",
      "rfInputs_common_infointerval",
      "rfInputs_common_periodicBitExec",
      "rfInputs_common_alarm3",
      "rfInputs_common_alarm4",
      "rfInputs_status_tamper",
      "rfInputs_status_supervisory",
      "rfInputs_status_learned",
      "rfInputs_status_lowBat",
      "rfInputs_status_batteryLevel",
      "rfInputs_status_temperature",
      "rfInputs_status_traceon",
      "rfInputs_status_malfunction",
      "rfInputs_status_degradedchamber",
      "rfInputs_status_active2",
      "rfInputs_status_coSensorNearEol",
      "rfInputs_status_coSensorEol",
      "rfInputs_status_extTempSupervisory",
      "rfInputs_status_msmeTblAckState",
      "rfInputs_status_msmeTblAckStatus",
      "rfInputs_status_lqi",
      "rfInputs_status_rssi",
      "rfInputs_status_rsuRequired",
      "rfInputs_status_resetRequired",
      "rfInputs_status_configurationUpdateRequired",
      "rfInputs_input_ledEnabled",
      "rfinputs_jy2_safetysnooze",
      "rfinputs_jy5_statusLink",
      "rfinputs_jy5_preSmokeThreshold",
      "rfinputs_jy5_preLowBattAlarm",
      "rfinputs_jy5_smokeLevelMonitoring",
      "rfinputs_jy5_temperatureLevelMonitoring",
      "rfinputs_jy5_heatAlarmMonitoring",
      "rfinputs_enhancedPeriodicSupervisory"}},
    {"rf_outputs",
     RF_OUTPUTS_COLUMNS,
     {"rfOutputs_device_id",
      "rfOutputs_device_serialNumber",
      "rfOutputs_device_deviceType",
      "rfOutputs_common_enabled",
      "rfOutputs_common_zoneLabel",
      "rfOutputs_common_lastSeen",
      "rfOutputs_dlck_linkedMagnet",
      "rfOutputs_dlck_holdBackLatch",
      "rfOutputs_dlck_asyncCylinder",
      "rfOutputs_dlck_unused", // skipped by the loader
      "rfOutputs_dlck_lockBeforePartialArm",
      "rfOutputs_dlck_lockBeforeFullArm",
      "rfOutputs_dlck_unlockAfterDisarm",
      "rfOutputs_dlck_lockBeforePerimeterArm",
      "rfOutputs_dlck_autoLockTime",
      "rfOutputs_dlck_batteryLowPercentage",
      "rfOutputs_dlck_enableLed",
      "rfOutputs_dlck_patchSoftwareVersion",
      "rfOutputs_dlck_danalockMotherBoardVersions",
      "rfOutputs_dlck_doorStatusForCalibration",
      "rfOutputs_dlck_antiReplyAttackCounter",
      "rfOutputs_dlck_cylinderInfo",
      "rfOutputs_dlck_actionTime",
      "rfOutputs_newDevicesCommon_periodicSupervisory",
      "rfOutputs_newDevicesCommon_periodicBitExecution",
      "rfOutputs_status_alarm",
      "rfOutputs_status_learned",
      "rfOutputs_status_supervisory",
      "rfOutputs_status_lowBat",
      "rfOutputs_status_batteryLevel",
      "rfOutputs_status_temperature",
      "rfOutputs_status_lqi",
      "rfOutputs_status_rssi",
      "rfOutputs_status_rsuRequired",
      "rfOutputs_status_resetRequired",
      "rfOutputs_status_configurationUpdateRequired",
      "rfOutputs_enhancedPeriodicSupervisory"}},
};

// Ties three things together through the list: the header's count must equal its length, and the
// schema's columns must equal its names. A column added to the schema alone fails the second
// comparison; a count raised alone fails the first.
TEST_F(FamilySchema, ColumnsStandInLoaderOrder)
{
    for (const TableColumns &t : kTables) {
        // The tables share the same check lines, so a failure needs the table's name to be
        // traceable.
        SCOPED_TRACE(t.table);
        apply(t.table);
        // EXPECT rather than ASSERT lets the name comparison run even when the count is off, and
        // the remaining tables are still checked.
        EXPECT_EQ(t.columns.size(), t.count);
        EXPECT_EQ(columns(t.table), t.columns);
    }
}

// Learning inserts only the key, serial number, type and learned state (plus a
// family column or two); every other column must come from its default, or
// each load of the row logs a null value per column.
TEST_F(FamilySchema, LearnedRowHasNoNullColumn)
{
    // The column names one insert needs. They are held per table because each family has its own
    // prefix and the key, type and learned columns cannot be named by a common rule.
    struct Insert {
        const char *table, *key, *serial, *type, *learned;
    };
    const Insert inserts[] = {
        {"sirens", "sirens_device_id", "sirens_device_serialNumber", "sirens_device_deviceType",
         "sirens_status_learned"},
        {"tag_readers", "tagReaders_device_id", "tagReaders_device_serialNumber", "tagReaders_device_deviceType",
         "tagReaders_status_learned"},
        {"key_fobs", "keyfobs_device_id", "keyfobs_device_serialNumber", "keyfobs_device_deviceType",
         "keyfobs_status_learned"},
        {"rf_inputs", "rfInputs_device_id", "rfInputs_device_serialNumber", "rfInputs_device_deviceType",
         "rfInputs_status_learned"},
        {"rf_outputs", "rfOutputs_device_id", "rfOutputs_device_serialNumber", "rfOutputs_device_deviceType",
         "rfOutputs_status_learned"},
    };
    for (const Insert &in : inserts) {
        SCOPED_TRACE(in.table);
        // Each test runs on a new fixture object, so the schema is applied here again and not
        // taken over from the test above.
        apply(in.table);
        // The serial number stands last because run() binds integers before texts: key 3 is ?1,
        // type 41 is ?2, learned 1 is ?3 and the serial is ?4. Columns left out of the list take
        // their default, or null if they have none. REPLACE writes a whole new row, so nothing of
        // an earlier row with that key would hide a missing default.
        run(std::string("INSERT OR REPLACE INTO ") + in.table + " (" + in.key + ", " + in.type + ", " + in.learned +
                ", " + in.serial + ") VALUES (?1, ?2, ?3, ?4)",
            {3, 41, 1}, {"00A1B2C3"});
        // Comparing with an empty list, not a count of 0, makes a failure print the names of the
        // columns that lack a default.
        EXPECT_EQ(nullColumns(in.table, in.key, 3), std::vector<std::string>{});
    }
}

} // namespace
