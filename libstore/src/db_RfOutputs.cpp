// Table `rf_outputs`: the RF outputs (Danalock smart locks), local ids 1 to 32
// (global ids 165 to 196). A row is split between the device row and the
// output record of its local id.

#include "db_RfOutputs.h"

#include "common_vtl.h"
#include "db.h"
#include "db_DeviceLearning.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <cstring>
#include <iterator>

namespace {

// The refusal of the Danalock setters.
constexpr uint32_t kModifyRefused = 72;

// Magnets are RF detectors, local ids 1 to 128.
constexpr uint16_t kMaxMagnetId = MAX_RF_DETECTORS_DEVICES;

// Declared ahead because the table description below stores this function's address, while its
// body needs kTable, which refers to that finished description.
int rf_outputs_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// Fixes the row type to rfoutputs_tbl_t, so an OUTPUT entry lands in the output record, while
// DBT_DEVICE and DBT_STATUS entries land in the device row of the same lock.
#define OUTPUT(name, member, kind) DBT_RECORD(rfoutputs_tbl_t, name, member, kind)

// Ties each column name to a member and a conversion. The DBT_SKIP entry stores nothing but still
// counts as a column. Names need not match their members: rfOutputs_status_rssi goes to
// _radioLevel.
constexpr db_table::Column kColumns[] = {
    DBT_DEVICE("rfOutputs_device_id", localId, Int),
    DBT_DEVICE("rfOutputs_device_serialNumber", serialNumber, HexSerial),
    DBT_DEVICE("rfOutputs_device_deviceType", deviceType, Int),
    OUTPUT("rfOutputs_common_enabled", rfOutputs_common_enabled, Flag),
    OUTPUT("rfOutputs_common_zoneLabel", rfOutputs_common_zoneLabel, Text),
    DBT_DEVICE("rfOutputs_common_lastSeen", lastSeen, Date),
    OUTPUT("rfOutputs_dlck_linkedMagnet", rfOutputs_dlck_linkedMagnet, Int),
    OUTPUT("rfOutputs_dlck_holdBackLatch", rfOutputs_dlck_holdBackLatch, Int),
    OUTPUT("rfOutputs_dlck_asyncCylinder", rfOutputs_dlck_asyncCylinder, Int),
    DBT_SKIP("rfOutputs_dlck_unused"),
    OUTPUT("rfOutputs_dlck_lockBeforePartialArm", rfOutputs_dlck_lockBeforePartialArm, Flag),
    OUTPUT("rfOutputs_dlck_lockBeforeFullArm", rfOutputs_dlck_lockBeforeFullArm, Flag),
    OUTPUT("rfOutputs_dlck_unlockAfterDisarm", rfOutputs_dlck_unlockAfterDisarm, Flag),
    OUTPUT("rfOutputs_dlck_lockBeforePerimeterArm", rfOutputs_dlck_lockBeforePerimeterArm, Flag),
    OUTPUT("rfOutputs_dlck_autoLockTime", rfOutputs_dlck_autoLockTime, Int),
    OUTPUT("rfOutputs_dlck_batteryLowPercentage", rfOutputs_dlck_batteryLowPercentage, Int),
    OUTPUT("rfOutputs_dlck_enableLed", rfOutputs_dlck_enableLed, Flag),
    OUTPUT("rfOutputs_dlck_patchSoftwareVersion", rfOutputs_dlck_patchSoftwareVersion, Int),
    OUTPUT("rfOutputs_dlck_danalockMotherBoardVersions", rfOutputs_dlck_danalockMotherBoardVersions, Int),
    OUTPUT("rfOutputs_dlck_doorStatusForCalibration", rfOutputs_dlck_doorStatusForCalibration, Int),
    OUTPUT("rfOutputs_dlck_antiReplyAttackCounter", rfOutputs_dlck_antiReplyAttackCounter, Int),
    OUTPUT("rfOutputs_dlck_cylinderInfo", rfOutputs_dlck_cylinderInfo, Text),
    OUTPUT("rfOutputs_dlck_actionTime", rfOutputs_dlck_actionTime, Int),
    OUTPUT("rfOutputs_newDevicesCommon_periodicSupervisory", rfOutputs_newDevicesCommon_periodicSupervisory, Int),
    OUTPUT("rfOutputs_newDevicesCommon_periodicBitExecution", rfOutputs_newDevicesCommon_periodicBitExecution, Int),
    DBT_STATUS("rfOutputs_status_alarm", _alarm, Flag),
    DBT_STATUS("rfOutputs_status_learned", _learned, Int),
    DBT_STATUS("rfOutputs_status_supervisory", _supervisory, Flag),
    DBT_STATUS("rfOutputs_status_lowBat", _lowBat, Flag),
    DBT_STATUS("rfOutputs_status_batteryLevel", _batteryLevel, Int),
    DBT_STATUS("rfOutputs_status_temperature", _temperature, Int),
    DBT_STATUS("rfOutputs_status_lqi", _lqi, Int),
    DBT_STATUS("rfOutputs_status_rssi", _radioLevel, Int),
    DBT_STATUS("rfOutputs_status_rsuRequired", _rsuRequired, Flag),
    DBT_STATUS("rfOutputs_status_resetRequired", _resetRequired, Flag),
    DBT_STATUS("rfOutputs_status_configurationUpdateRequired", _configurationUpdateRequired, Int),
    OUTPUT("rfOutputs_enhancedPeriodicSupervisory", rfOutputs_enhancedPeriodicSupervisory, Int),
};
// Stops the build when a column is added or removed without changing RF_OUTPUTS_COLUMNS. Only the
// number is checked here, not the spelling or the order of the names.
static_assert(std::size(kColumns) == RF_OUTPUTS_COLUMNS, "one description per column");

} // namespace

namespace db_tables {

// The lambda fills the description at compile time, which lets the static_assert below inspect it.
// Without extern, a constexpr object at namespace scope would have internal linkage and other
// source files could not refer to it.
extern constexpr db_table::Table rf_outputs = [] {
    // A global id is the family offset plus the local id, so local id 1 is global id 165 and local
    // id 32 is global id 196.
    db_table::Table t = db_table::deviceTable<rfoutputs_tbl_t>(offsetof(shared_memory_s, rfOutputs),
                                                               RFOUTPUTS_GLOBAL_ID_OFFSET, MAX_RF_OUTPUTS_DEVICES);
    t.table = "rf_outputs";
    t.keyColumn = "rfOutputs_device_id";
    t.serialColumn = "rfOutputs_device_serialNumber";
    t.typeColumn = "rfOutputs_device_deviceType";
    t.learnedColumn = "rfOutputs_status_learned";
    t.tag = "DB_RFD";
    t.parserName = "rf_outputs_tbl_parser_cb";
    t.loaderName = "vtldb_getRfOutputs";
    t.rowType = "rfoutputs_tbl_t";
    t.parser = rf_outputs_tbl_parser_cb;
    // Only a pointer to the array is kept, so the columns must live as long as the table; kColumns
    // has static storage and does.
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
static_assert(db_table::isValid(rf_outputs), "rf_outputs description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::rf_outputs;

// Has the shape of an SQLite row callback, which leaves no argument for a table description. This
// wrapper supplies kTable and leaves the conversion of the row to the shared parser.
int rf_outputs_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// Runs one UPDATE of the row with bound values; a failure is logged with the
// statement text.
uint32_t updateRow(const char *sql, db_internal::Params &params)
{
    // The null first argument fits a statement that returns no rows. SQLite treats an UPDATE whose
    // WHERE matches nothing as a success, so VTL_NO_ERROR does not prove that a row changed.
    const uint32_t result = transact_getreclist(nullptr, sql, params.record());
    if (result != VTL_NO_ERROR) {
        // The logged text shows the placeholders ?1, ?2 and so on, not the bound values. The error
        // code still goes back to the caller unchanged.
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", sql);
    }
    return result;
}

// A setter of one column of an output row, shared field first: write(output)
// sets the field of the output's record, then sql (binding ?1 value and ?2 the
// local id) runs. 72 for an id that is no output or without a writable area.
template <typename Write>
uint32_t setColumn(int32_t localId, const char *sql, const char *column, int32_t value, Write write)
{
    // Must come before the write, because localId indexes rfOutputs directly. Ids 0 and 33, for
    // example, are turned away with 72 before the record or the row is touched.
    if (!db_table::isLocalId(kTable, localId)) {
        return kModifyRefused;
    }
    // Both lambdas capture by reference, so they may run only while this call is active and must
    // not be stored for later.
    return db_table::setSharedFirst([&](shared_memory_s &shm) { write(shm.rfOutputs[localId]); },
                                    [&] {
                                        db_internal::Params params;
                                        // The value is bound before the key, so a statement passed
                                        // to setColumn has to use ?1 in SET and ?2 in WHERE.
                                        params.integer(column, value).integer(kTable.keyColumn, localId);
                                        return updateRow(sql, params);
                                    },
                                    kModifyRefused);
}

} // namespace

extern "C" {

// The caller chooses the area to fill; this function does not fetch the shared one itself.
uint32_t vtldb_getRfOutputs(struct shared_memory_s *area, int32_t localId)
{
    return db_table::load(kTable, area, localId);
}

// The database half of adding a lock. It leaves rfOutputsCount alone and ignores the manufacturer;
// vtldb_addRfOutputsDevice checks the id beforehand and does the shared bookkeeping afterwards.
uint32_t addRfOutputsDevice(uint32_t serialNumber, uint32_t /*manufacturer*/, uint32_t deviceType, int32_t localId,
                            uint8_t learnedState)
{
    const uint32_t result = db_table::insertDeviceRow(kTable, localId, serialNumber, deviceType, learnedState);
    if (result != VTL_NO_ERROR) {
        // The statement is built inside the helper, so the log spells it out as a literal. A
        // renamed key, serial, type or learned column has to be changed here as well as in the
        // table description.
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s",
                   "INSERT OR REPLACE INTO rf_outputs (rfOutputs_device_id, rfOutputs_device_serialNumber, "
                   "rfOutputs_device_deviceType, rfOutputs_status_learned) VALUES (?1,?2,?3,?4)");
    }
    return result;
}

// Works in a fixed order: admission, id check, database row, count, adoption into the shared area.
// A refusal or failure in the first three steps gives -1; after that the result is whatever
// adoptAddedDevice returns.
int32_t vtldb_addRfOutputsDevice(uint32_t serialNumber, uint32_t manufacturer, uint32_t deviceType, int32_t localId,
                                 uint8_t learnedState)
{
    shared_memory_s *shm = db_table::admitAddedDevice(kTable, manufacturer, serialNumber, deviceType);
    if (shm == nullptr) {
        return -1;
    }
    // Row 0 is the family's offset row, never a device.
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't add another RF Output. Bad index: %d", static_cast<int>(localId));
        return -1;
    }
    // The row is stored before the count is raised, so a failed insert leaves rfOutputsCount as it
    // was.
    const uint32_t result = addRfOutputsDevice(serialNumber, manufacturer, deviceType, localId, learnedState);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't add another RF Output. DB Error: %d", static_cast<int>(result));
        return -1;
    }

    ++shm->rfOutputsCount;
    // The manufacturer code handed on is a fixed entry of kManufacturerCodes; the caller's
    // manufacturer number matters only for admission.
    return db_table::adoptAddedDevice(kTable, shm, localId, learnedState, serialNumber, deviceType,
                                      db_table::kManufacturerCodes[VTLDB_MANUFACTURER_VANTREL]);
}

// The record replaces the whole shared record, while the statement stores just ten of its columns.
// A caller therefore needs to pass a complete record: a linked magnet or action time in it reaches
// the shared area but not the row.
uint32_t vtldb_ModifyDlckInstance(const rfoutputs_tbl_t *record, int32_t localId)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    // All three conditions are tested before the copy, so a refused call changes neither the
    // shared record nor the database.
    if (!db_table::isLocalId(kTable, localId) || record == nullptr || shm == nullptr) {
        return kModifyRefused;
    }
    std::memcpy(&shm->rfOutputs[localId], record, sizeof *record);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Modify request for id: %d", static_cast<int>(localId));

    static const char kSql[] =
        "UPDATE rf_outputs SET rfOutputs_dlck_holdBackLatch = ?1, rfOutputs_dlck_asyncCylinder = ?2, "
        "rfOutputs_dlck_batteryLowPercentage = ?3, rfOutputs_dlck_lockBeforePartialArm = ?4, "
        "rfOutputs_dlck_lockBeforeFullArm = ?5, rfOutputs_dlck_unlockAfterDisarm = ?6, "
        "rfOutputs_dlck_lockBeforePerimeterArm = ?7, rfOutputs_dlck_autoLockTime = ?8, "
        "rfOutputs_newDevicesCommon_periodicBitExecution = ?9, rfOutputs_dlck_doorStatusForCalibration = ?10 "
        "WHERE rfOutputs_device_id = ?11";
    db_internal::Params params;
    // Placeholders are numbered by the order of these calls: the first fills ?1 and the eleventh,
    // the id, fills ?11. Inserting a column means renumbering the statement and placing its call
    // at the same position.
    params.integer("rfOutputs_dlck_holdBackLatch", record->rfOutputs_dlck_holdBackLatch)
        .integer("rfOutputs_dlck_asyncCylinder", record->rfOutputs_dlck_asyncCylinder)
        .integer("rfOutputs_dlck_batteryLowPercentage", record->rfOutputs_dlck_batteryLowPercentage)
        .integer("rfOutputs_dlck_lockBeforePartialArm", record->rfOutputs_dlck_lockBeforePartialArm)
        .integer("rfOutputs_dlck_lockBeforeFullArm", record->rfOutputs_dlck_lockBeforeFullArm)
        .integer("rfOutputs_dlck_unlockAfterDisarm", record->rfOutputs_dlck_unlockAfterDisarm)
        .integer("rfOutputs_dlck_lockBeforePerimeterArm", record->rfOutputs_dlck_lockBeforePerimeterArm)
        .integer("rfOutputs_dlck_autoLockTime", record->rfOutputs_dlck_autoLockTime)
        .integer("rfOutputs_newDevicesCommon_periodicBitExecution",
                 static_cast<int32_t>(record->rfOutputs_newDevicesCommon_periodicBitExecution))
        .integer("rfOutputs_dlck_doorStatusForCalibration", record->rfOutputs_dlck_doorStatusForCalibration)
        .integer("rfOutputs_device_id", localId);
    return updateRow(kSql, params);
}

// Both arguments widen to int32_t without loss, so a counter of 65535 is bound as 65535 and not as
// a negative number. The column name's own spelling, antiReply, must be kept in the statement.
uint32_t vtldb_ModifyDlckAntiReplayCounter(uint16_t localId, uint16_t counter)
{
    return setColumn(localId,
                     "UPDATE rf_outputs SET rfOutputs_dlck_antiReplyAttackCounter = ?1 WHERE rfOutputs_device_id = ?2",
                     "rfOutputs_dlck_antiReplyAttackCounter", counter,
                     [&](rfoutputs_tbl_t &output) { output.rfOutputs_dlck_antiReplyAttackCounter = counter; });
}

// Keeps a magnet linked to at most one learned lock. The search for a conflict finishes before
// anything is written, so a rejected link leaves the shared record and the row unchanged.
uint32_t vtldb_LinkMagnet(uint16_t localId, uint16_t magnetId)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    // Magnet ids 1 to 128 pass; 0 and 129 are refused, so 0 cannot be used here to clear a link.
    if (!db_table::isLocalId(kTable, localId) || magnetId < 1 || magnetId > kMaxMagnetId || shm == nullptr) {
        return kModifyRefused;
    }
    // The loop ends when isLocalId rejects the id after the last output. The lock itself is
    // skipped, and a link left in an output that is not learned does not count. If learned lock 3
    // holds magnet 7, linking 7 to lock 5 fails, while linking it to lock 3 again succeeds.
    for (int32_t other = 1; db_table::isLocalId(kTable, other); ++other) {
        if (other != localId && db_table::deviceRow(kTable, shm, other).status._learned == LEARNED_STATE_LEARNED &&
            shm->rfOutputs[other].rfOutputs_dlck_linkedMagnet == magnetId) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The magnet #%d is already linked to the danalock #%d",
                       static_cast<int>(magnetId), static_cast<int>(other));
            return VTL_INVALID_PARAMETER;
        }
    }
    // The cast to eight bits loses nothing, because the check above limits the magnet id to 128.
    shm->rfOutputs[localId].rfOutputs_dlck_linkedMagnet = static_cast<uint8_t>(magnetId);

    static const char kSql[] = "UPDATE rf_outputs SET rfOutputs_dlck_linkedMagnet = ?1 WHERE rfOutputs_device_id = ?2";
    db_internal::Params params;
    params.integer("rfOutputs_dlck_linkedMagnet", magnetId).integer("rfOutputs_device_id", localId);
    return updateRow(kSql, params);
}

// Reads the version bytes from the device row in the shared area, not from the database, so they
// must already be there when this is called.
uint32_t vtldb_addDanalockVersionCD(int32_t localId, uint32_t /*deviceType*/)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (!db_table::isLocalId(kTable, localId) || shm == nullptr) {
        return kModifyRefused;
    }
    // A Danalock reports its versions in the camera-version and capability bytes.
    const const_data_tbl_t &cd = db_table::deviceRow(kTable, shm, localId).constData;
    rfoutputs_tbl_t &output = shm->rfOutputs[localId];
    // Packs three numbers into one: major 2, minor 3 and build 4 give 200 + 30 + 4 = 234. The
    // result reads as three separate digits only while minor and build stay below 10.
    output.rfOutputs_dlck_danalockMotherBoardVersions =
        100u * cd.CD_cameraMajorVer + 10u * cd.CD_cameraMinorVer + cd.CD_cameraBuildVer;
    output.rfOutputs_dlck_patchSoftwareVersion = cd.CD_HWCapabilities;

    static const char kSql[] = "UPDATE  rf_outputs SET rfOutputs_dlck_patchSoftwareVersion = ?1, "
                               "rfOutputs_dlck_danalockMotherBoardVersions = ?2 WHERE  rfOutputs_device_id = ?3";
    db_internal::Params params;
    // Binds the fields just written rather than the source bytes, so the row receives what the
    // shared record holds.
    params.integer("rfOutputs_dlck_patchSoftwareVersion", output.rfOutputs_dlck_patchSoftwareVersion)
        .integer("rfOutputs_dlck_danalockMotherBoardVersions",
                 static_cast<int32_t>(output.rfOutputs_dlck_danalockMotherBoardVersions))
        .integer("rfOutputs_device_id", localId);
    return updateRow(kSql, params);
}

// The manufacturer only has to be nonzero and does not narrow the count; the device type is what
// goes to the query.
uint32_t vtldb_getNumberLearnedRfOutputs(uint8_t *count, uint32_t manufacturer, uint32_t deviceType)
{
    // Both a null count and a zero manufacturer give VTL_DB_BUFFER_TOO_SMALL, and the counter is
    // left unwritten.
    if (count == nullptr || manufacturer == 0) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    const uint32_t result = db_table::countLearned(kTable, deviceType, count);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to get number of learned RF Outputs devices. SQL error: %d",
                   static_cast<int>(result));
    }
    return result;
}

// The time is passed on without a range check, zero and negative values included. Refusal of a bad
// id comes from setColumn.
uint32_t vtldb_updateDlckActionTime(int32_t localId, int32_t time)
{
    return setColumn(localId, "update rf_outputs set rfOutputs_dlck_actionTime = ?1 where rfOutputs_device_id = ?2;",
                     "rfOutputs_dlck_actionTime", time,
                     [&](rfoutputs_tbl_t &output) { output.rfOutputs_dlck_actionTime = time; });
}

uint32_t vtldb_activateStubRfOutputs(int32_t localId, uint32_t serialNumber, uint8_t learnedState)
{
    db_table::StubRules rules;
    // This is a format string, so a changed text must keep its single %d for the index. The other
    // rules stay at the defaults of StubRules.
    rules.invalidIndexLog = "Invalid device index: %d";
    return db_table::activateStub(kTable, localId, serialNumber, learnedState, rules);
}

void vtldb_rfoutputsTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller)
{
    db_table::print(kTable, area, localId, caller);
}

// Takes a global id, unlike the functions above that take local ones. 165 is accepted and 197 is
// not. The offset row passes too although it is no device, so a true result does not by itself
// mean a usable local id.
bool vtldb_isRfOutput(uint8_t globalId)
{
    // The family's rows, the offset row included; 197 is the first siren row.
    return globalId >= RFOUTPUTS_GLOBAL_ID_OFFSET && globalId < SIRENS_GLOBAL_ID_OFFSET;
}

} // extern "C"
