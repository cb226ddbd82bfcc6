// Table `rf_inputs`: the RF inputs (Jy2 and Jy5 smoke and heat detectors, the
// Cvo button, a Trux learned as an input), local ids 1 to 8 (global ids 156 to
// 163). A row is split between the device row and the input record of its
// local id.

#include "db_RfInputs.h"

#include "common_vtl.h"
#include "db.h"
#include "db_DeviceLearning.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "device_families.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_devices_internal.h"
#include "vtlutils_strings.h"

#include <cstring>
#include <iterator>
#include <string>

namespace {

// The refusal of a Modify...Instance setter.
constexpr uint32_t kModifyRefused = 72;

// Declared ahead of its body because the table description below stores its address, while the
// body needs kTable, which can only be defined after that description.
int rf_inputs_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// The tamper flag the input's type reports (the family's rule).
void *inputTamper(const db_table::RowContext &row)
{
    // The offset counts in bytes from the start of the status block, hence the cast to a byte
    // pointer before the addition. It is chosen from the device type already held in the device
    // row, so a changed type can move the column to another field.
    const uint32_t offset = device_families::of(device_families::Group::RfInputs).tamperOffset(row.device->deviceType);
    return reinterpret_cast<uint8_t *>(&row.device->status) + offset;
}

// The tamper column: a flag in the field the type chooses; the print shows
// either tamper flag, since a reader of the log does not know the type rule.
int parseTamper(const db_table::RowContext &, const db_table::Column &, void *field, const char *text)
{
    // Any non-zero number is stored as 1, so a column holding 2 loads as 1 and the field keeps to
    // 0 or 1.
    db_table::storeInteger(field, 1, safe_atoll(text) != 0 ? 1 : 0);
    return 0;
}

// The field handed in is the one inputTamper located, so the column gets the flag that belongs to
// the row's type, again reduced to 0 or 1.
void bindTamper(const db_table::RowContext &, const db_table::Column &column, const void *field,
                db_internal::Params &params)
{
    params.integer(column.name, db_table::readInteger(field, 1, false) != 0 ? 1 : 0);
}

void printTamper(const db_table::RowContext &row, const db_table::Column &column, const void *)
{
    // The located field is ignored here and both flags are read from the status block. With
    // _tamperBack at 1 and _isTampered at 0 the log shows 1, whichever of the two the type uses.
    const deviceStatus_s &status = row.device->status;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %u", column.name,
               static_cast<unsigned>(status._tamperBack != 0 || status._isTampered != 0 ? 1 : 0));
}

// The three functions travel together: parsing and binding work on the field found by inputTamper,
// while printing looks at the whole row.
constexpr db_table::Codec kTamperCodec = {parseTamper, bindTamper, printTamper};

// The input device type of a row stored without one follows its device type.
uint32_t defaultInputDeviceType(uint32_t deviceType)
{
    switch (deviceType) {
    case RF_API_DEV_TYPE_CVO:
        return kInputDeviceTypeButton;
    case RF_API_DEV_TYPE_JY2:
    case RF_API_DEV_TYPE_JY5:
        return kInputDeviceTypeSmoke;
    // Another type, such as a Trux learned as an input, yields 0, and afterLoad then leaves the
    // field at 0.
    default:
        return 0;
    }
}

void afterLoad(const db_table::RowContext &row)
{
    auto *input = reinterpret_cast<rfinputs_tbl_t *>(row.record);
    // Only a stored 0 is replaced; a non-zero value from the row wins. A Jy5 row stored with 0
    // ends up with kInputDeviceTypeSmoke in its record. The hook needs the device type, so it
    // relies on the row's columns having been parsed first.
    if (input->rfInputs_common_inputDeviceType == 0) {
        input->rfInputs_common_inputDeviceType = defaultInputDeviceType(row.device->deviceType);
    }
}

// Shorthand for columns kept in the input record. DBT_DEVICE columns live in the device row and
// DBT_STATUS columns in that row's status block, so the macro picked for a column decides where
// its value is held.
#define INPUT(name, member, kind) DBT_RECORD(rfinputs_tbl_t, name, member, kind)

// The status block has no field for the malfunction, active-2, CO sensor
// and acknowledge-status columns: they are neither loaded nor written back,
// so the stored values stay as they are.
constexpr db_table::Column kColumns[] = {
    DBT_DEVICE("rfInputs_device_id", localId, Int),
    DBT_DEVICE("rfInputs_device_serialNumber", serialNumber, HexSerial),
    DBT_DEVICE("rfInputs_device_deviceType", deviceType, Int),
    DBT_DEVICE("rfInputs_device_bypass", bypass, Flag),
    DBT_DEVICE("rfInputs_common_lastSeen", lastSeen, Date).notLoaded(), // stored, never read back
    INPUT("rfInputs_common_zoneLabel", rfInputs_common_zoneLabel, Text),
    INPUT("rfInputs_common_enabled", rfInputs_common_enabled, Flag),
    INPUT("rfInputs_common_firstPriorityCamera", rfInputs_common_firstPriorityCamera, Int),
    INPUT("rfInputs_common_secondPriorityCamera", rfInputs_common_secondPriorityCamera, Int),
    INPUT("rfInputs_common_inputDeviceType", rfInputs_common_inputDeviceType, Int), // 0: see afterLoad
    INPUT("rfInputs_common_infointerval", rfInputs_common_infointerval, Int),
    INPUT("rfInputs_common_periodicBitExec", rfInputs_common_periodicBitExec, Int),
    DBT_STATUS("rfInputs_common_alarm3", _alarm3, Flag),
    DBT_STATUS("rfInputs_common_alarm4", _alarm4, Flag),
    DBT_STATUS("rfInputs_status_tamper", _isTampered, Custom) // after the type (column 2)
        .locatedBy(inputTamper)
        .withCodec(&kTamperCodec),
    DBT_STATUS("rfInputs_status_supervisory", _supervisory, Flag),
    DBT_STATUS("rfInputs_status_learned", _learned, Int),
    DBT_STATUS("rfInputs_status_lowBat", _lowBat, Flag),
    DBT_STATUS("rfInputs_status_batteryLevel", _batteryLevel, Int),
    DBT_STATUS("rfInputs_status_temperature", _temperature, Int),
    DBT_STATUS("rfInputs_status_traceon", _traceOn, Flag),
    DBT_SKIP("rfInputs_status_malfunction"),
    DBT_STATUS("rfInputs_status_degradedchamber", _degradedChamber, Flag),
    DBT_SKIP("rfInputs_status_active2"),
    DBT_SKIP("rfInputs_status_coSensorNearEol"),
    DBT_SKIP("rfInputs_status_coSensorEol"),
    DBT_STATUS("rfInputs_status_extTempSupervisory", _extTempSupervisory, Flag).notInStatusWriteBack(),
    DBT_STATUS("rfInputs_status_msmeTblAckState", _msmeTlbAckState, Int).notInStatusWriteBack(),
    DBT_SKIP("rfInputs_status_msmeTblAckStatus"),
    DBT_STATUS("rfInputs_status_lqi", _lqi, Int),
    DBT_STATUS("rfInputs_status_rssi", _radioLevel, Int),
    DBT_STATUS("rfInputs_status_rsuRequired", _rsuRequired, Flag),
    DBT_STATUS("rfInputs_status_resetRequired", _resetRequired, Flag).notInStatusWriteBack(),
    DBT_STATUS("rfInputs_status_configurationUpdateRequired", _configurationUpdateRequired, Int).notInStatusWriteBack(),
    INPUT("rfInputs_input_ledEnabled", rfInputs_input_ledEnabled, Flag),
    INPUT("rfinputs_jy2_safetysnooze", rfinputs_jy2_safetysnooze, Int),
    INPUT("rfinputs_jy5_statusLink", rfinputs_jy5_statusLink, Flag),
    INPUT("rfinputs_jy5_preSmokeThreshold", rfinputs_jy5_preSmokeThreshold, Int),
    INPUT("rfinputs_jy5_preLowBattAlarm", rfinputs_jy5_preLowBattAlarm, Int),
    INPUT("rfinputs_jy5_smokeLevelMonitoring", rfinputs_jy5_smokeLevelMonitoring, Int),
    INPUT("rfinputs_jy5_temperatureLevelMonitoring", rfinputs_jy5_temperatureLevelMonitoring, Int),
    INPUT("rfinputs_jy5_heatAlarmMonitoring", rfinputs_jy5_heatAlarmMonitoring, Flag),
    INPUT("rfinputs_enhancedPeriodicSupervisory", rfinputs_enhancedPeriodicSupervisory, Int),
};
// Skipped columns count too, which is why they are listed although they have no field. Adding or
// removing a column needs RF_INPUTS_COLUMNS changed with it, or the build stops here.
static_assert(std::size(kColumns) == RF_INPUTS_COLUMNS, "one description per column");

} // namespace

namespace db_tables {

// A constexpr object at namespace scope has internal linkage by default; extern makes the table
// visible to other source files. The lambda is called on the spot, so the fields can be set one by
// one and the result is still a compile-time constant.
extern constexpr db_table::Table rf_inputs = [] {
    // Starts from the settings common to device tables: where the input records lie in shared
    // memory, the distance from local to global ids, and the capacity. Local id 1 is global id
    // 156, so that distance is 155.
    db_table::Table t = db_table::deviceTable<rfinputs_tbl_t>(offsetof(shared_memory_s, rfInputs),
                                                              RFINPUTS_GLOBAL_ID_OFFSET, MAX_RF_INPUTS_DEVICES);
    t.table = "rf_inputs";
    // These four names repeat strings from kColumns, so renaming a key, serial, type or learned
    // column means changing both places.
    t.keyColumn = "rfInputs_device_id";
    t.serialColumn = "rfInputs_device_serialNumber";
    t.typeColumn = "rfInputs_device_deviceType";
    t.learnedColumn = "rfInputs_status_learned";
    t.tag = "DB_RFD";
    t.parserName = "rf_inputs_tbl_parser_cb";
    t.loaderName = "vtldb_getRfInputs";
    t.rowType = "rfinputs_tbl_t";
    t.parser = rf_inputs_tbl_parser_cb;
    // The description refers to the column array, which has static storage and so outlives the
    // lambda that fills in the table.
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.afterLoad = afterLoad;
    return t;
}();
// Evaluated by the compiler, so a description that breaks the rules of isValid stops the build
// instead of failing at run time.
static_assert(db_table::isValid(rf_inputs), "rf_inputs description");

} // namespace db_tables

namespace {

// The shared entry point for the functions below. It refers to a compile-time constant, so it does
// not depend on the order in which source files are initialised.
const db_table::Table &kTable = db_tables::rf_inputs;

// The callback signature has no room for a table, so this wrapper supplies kTable and leaves the
// row to the generic parser.
int rf_inputs_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// The text of a record's label, never read past its field.
std::string labelOf(const rfinputs_tbl_t &record)
{
    // A label that fills its whole field has no terminating zero; strnlen then returns the field
    // size. The copy is always terminated, so callers can use c_str() on it.
    return std::string(record.rfInputs_common_zoneLabel,
                       strnlen(record.rfInputs_common_zoneLabel, sizeof record.rfInputs_common_zoneLabel));
}

} // namespace

extern "C" {

// The parser and afterLoad are not called by name in these functions; they are reached through the
// pointers held in kTable.
uint32_t vtldb_getRfInputs(struct shared_memory_s *area, int32_t localId)
{
    return db_table::load(kTable, area, localId);
}

// Neither the id nor the state of the slot is checked here; vtldb_addRfInputsDevice does both
// before it calls. The manufacturer is accepted but does not reach the row.
uint32_t addRfInputsDevice(uint32_t serialNumber, uint32_t /*manufacturer*/, uint32_t deviceType,
                           uint32_t inputDeviceType, int32_t localId, uint8_t learnedState)
{
    // The input device type is passed as an extra named column because the other arguments cover
    // only the id, serial number, type and learned state.
    return db_table::insertDeviceRow(kTable, localId, serialNumber, deviceType, learnedState,
                                     {{"rfInputs_common_inputDeviceType", static_cast<int32_t>(inputDeviceType)}});
}

int32_t vtldb_addRfInputsDevice(uint32_t serialNumber, uint32_t manufacturer, uint32_t deviceType, int32_t localId,
                                uint8_t learnedState)
{
    // Admission comes before any slot is looked at and also delivers the shared memory pointer;
    // null means the device was refused and nothing has been changed here.
    shared_memory_s *shm = db_table::admitAddedDevice(kTable, manufacturer, serialNumber, deviceType);
    if (shm == nullptr) {
        return -1;
    }

    // A slot is taken only when it is free: a prepared stub or a learning
    // candidate keeps its row.
    if (localId == 0) {
        // Local id 0 asks for the first free slot. With slots 1 and 2 taken and 3 free the loop
        // stops at 3; with all eight taken it stops at 9, which the range check below turns away.
        // The range test comes first in the condition so that no device row is looked up for id 9.
        localId = 1;
        while (db_table::isLocalId(kTable, localId) &&
               db_table::deviceRow(kTable, shm, localId).status._learned != LEARNED_STATE_FREE) {
            ++localId;
        }
    } else if (db_table::isLocalId(kTable, localId) &&
               db_table::deviceRow(kTable, shm, localId).status._learned != LEARNED_STATE_FREE) {
        // A slot the caller names is never swapped for another one: if it is not free, the call
        // fails. An id outside the range skips this branch and is caught by the next check.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, " DeviceIndex = %d is learned with other device", static_cast<int>(localId));
        return -1;
    }
    // Serves both paths: a search that ran past the last slot, and a requested id such as 12. That
    // is why the message speaks of a full table and also prints the index.
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Can't add another RF Input, because maximum RF Input devices (%d) was already reached. Bad index "
                   "ID: %d",
                   MAX_RF_INPUTS_DEVICES, static_cast<int>(localId));
        return -1;
    }

    // Both detector types count as smoke inputs, and everything else, a Trux included, as a
    // button. This differs from defaultInputDeviceType, which gives 0 for types it does not list.
    const uint32_t inputDeviceType = deviceType == RF_API_DEV_TYPE_JY2 || deviceType == RF_API_DEV_TYPE_JY5
                                         ? kInputDeviceTypeSmoke
                                         : kInputDeviceTypeButton;
    // The database row comes first; the count and the adoption in shared memory follow only if the
    // insert succeeded.
    const uint32_t result =
        addRfInputsDevice(serialNumber, manufacturer, deviceType, inputDeviceType, localId, learnedState);
    if (result != VTL_NO_ERROR) {
        // The database code appears only in the log, since the caller gets -1 for each refusal in
        // this function.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't add another RF Input. DB Error: %d", static_cast<int>(result));
        return -1;
    }

    // Raised only once the row exists, so none of the early returns above disturbs the count.
    ++shm->rfInputsCount;
    // The manufacturer code handed on is a fixed entry of kManufacturerCodes; the caller's
    // argument served only for admission and the insert call. The adoption's result becomes the
    // result of the whole call.
    return db_table::adoptAddedDevice(kTable, shm, localId, learnedState, serialNumber, deviceType,
                                      db_table::kManufacturerCodes[VTLDB_MANUFACTURER_VANTREL]);
}

uint32_t vtldb_activateStubRfInput(int32_t localId, uint32_t serialNumber, uint8_t learnedState)
{
    // Uses the default stub rules, with no exceptions for this family. The slot search in
    // vtldb_addRfInputsDevice passes over stubs because they are not free, so they are taken into
    // use through this call instead.
    return db_table::activateStub(kTable, localId, serialNumber, learnedState, db_table::StubRules{});
}

uint32_t vtldb_ModifyJy5Instance(const rfinputs_tbl_t *record, int32_t localId)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    // A bad id, a null record and missing shared memory all give the same code. The id must be
    // tested before it is used as an array index below.
    if (!db_table::isLocalId(kTable, localId) || record == nullptr || shm == nullptr) {
        return kModifyRefused;
    }
    // The array is indexed directly by local id, with no subtraction of one. The whole record is
    // copied, whereas the UPDATE below lists nine of its columns.
    std::memcpy(&shm->rfInputs[localId], record, sizeof *record);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Modify request for id: %d", static_cast<int>(localId));

    // The values below are added in the order of ?1 to ?10, with the row's key last, so a column
    // added to the statement needs its value at the matching place. Despite the function's name,
    // the Jy2 snooze setting is written too.
    static const char kSql[] = "UPDATE rf_inputs SET rfinputs_jy5_preSmokeThreshold = ?1, "
                               "rfinputs_jy5_preLowBattAlarm = ?2, rfInputs_common_infointerval = ?3, "
                               "rfInputs_common_periodicBitExec = ?4, rfinputs_jy2_safetysnooze = ?5, "
                               "rfinputs_jy5_smokeLevelMonitoring = ?6, rfinputs_jy5_temperatureLevelMonitoring = ?7, "
                               "rfinputs_jy5_heatAlarmMonitoring = ?8, rfinputs_jy5_statusLink = ?9 "
                               "WHERE rfInputs_device_id = ?10";
    db_internal::Params params;
    params.integer("rfinputs_jy5_preSmokeThreshold", record->rfinputs_jy5_preSmokeThreshold)
        .integer("rfinputs_jy5_preLowBattAlarm", record->rfinputs_jy5_preLowBattAlarm)
        .integer("rfInputs_common_infointerval", record->rfInputs_common_infointerval)
        .integer("rfInputs_common_periodicBitExec", record->rfInputs_common_periodicBitExec)
        .integer("rfinputs_jy2_safetysnooze", record->rfinputs_jy2_safetysnooze)
        .integer("rfinputs_jy5_smokeLevelMonitoring", record->rfinputs_jy5_smokeLevelMonitoring)
        .integer("rfinputs_jy5_temperatureLevelMonitoring", record->rfinputs_jy5_temperatureLevelMonitoring)
        .integer("rfinputs_jy5_heatAlarmMonitoring", record->rfinputs_jy5_heatAlarmMonitoring)
        .integer("rfinputs_jy5_statusLink", record->rfinputs_jy5_statusLink)
        .integer("rfInputs_device_id", localId);
    const uint32_t result = transact_getreclist(nullptr, kSql, params.record());
    if (result != VTL_NO_ERROR) {
        // The logged text holds the placeholders, not the bound values; the database code itself
        // goes back to the caller.
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", kSql);
    }
    return result;
}

uint32_t vtldb_modifyRfInputDbFields(const rfinputs_tbl_t *record, uint16_t infoInterval, uint8_t bypass,
                                     int32_t localId)
{
    // A null record and a bad id have different codes here, unlike in vtldb_ModifyJy5Instance.
    // Both are settled before any SQL runs.
    if (record == nullptr) {
        return VTL_INVALID_PARAMETER;
    }
    if (!db_table::isLocalId(kTable, localId)) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // The interval and the bypass flag come from the arguments, not from the record. As above, the
    // order of the values must follow ?1 to ?9.
    static const char kSql[] = "UPDATE rf_inputs SET rfInputs_common_zoneLabel = ?1, rfInputs_common_enabled = ?2, "
                               "rfInputs_common_firstPriorityCamera = ?3, rfInputs_common_secondPriorityCamera = ?4, "
                               "rfInputs_common_inputDeviceType = ?5, rfInputs_input_ledEnabled = ?6, "
                               "rfInputs_common_infointerval = ?7, rfInputs_device_bypass = ?8 "
                               "WHERE  rfInputs_device_id = ?9";
    db_internal::Params params;
    // The label goes through labelOf because the binding takes a C string and a full label field
    // has no terminator. The enabled, LED and bypass values are reduced to 0 or 1 for the row.
    params.text("rfInputs_common_zoneLabel", labelOf(*record).c_str())
        .integer("rfInputs_common_enabled", record->rfInputs_common_enabled != 0 ? 1 : 0)
        .integer("rfInputs_common_firstPriorityCamera", record->rfInputs_common_firstPriorityCamera)
        .integer("rfInputs_common_secondPriorityCamera", record->rfInputs_common_secondPriorityCamera)
        .integer("rfInputs_common_inputDeviceType", static_cast<int32_t>(record->rfInputs_common_inputDeviceType))
        .integer("rfInputs_input_ledEnabled", record->rfInputs_input_ledEnabled != 0 ? 1 : 0)
        .integer("rfInputs_common_infointerval", infoInterval)
        .integer("rfInputs_device_bypass", bypass != 0 ? 1 : 0)
        .integer("rfInputs_device_id", localId);
    const uint32_t result = transact_getreclist(nullptr, kSql, params.record());
    // Returning here leaves shared memory untouched, so it takes the new values only after the row
    // has been updated.
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", kSql);
        return result;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    // The row is already written at this point, so this code means that the shared copy could not
    // be updated, not that the change was rejected.
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    rfinputs_tbl_t &input = shm->rfInputs[localId];
    // The copy must come before the interval is set, because it overwrites the whole record. If
    // the record says 60 and the argument 300, this order leaves 300, the value bound for the row.
    std::memcpy(&input, record, sizeof input);
    input.rfInputs_common_infointerval = infoInterval;
    // The bypass flag belongs to the device row, not to the input record, so the copy above does
    // not carry it.
    db_table::deviceRow(kTable, shm, localId).bypass = bypass != 0 ? 1 : 0;
    return result;
}

void vtldb_rfinputsTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller)
{
    // Prints from the area handed in instead of fetching shared memory itself, so the caller
    // decides which block is shown.
    db_table::print(kTable, area, localId, caller);
}

uint32_t vtldb_setRfInputsTableFromShmem(void)
{
    // What is written follows from the column descriptions, so changing the marks in kColumns
    // changes this call without an edit here.
    return db_table::writeBack(kTable);
}

// Ids 155 to 163 give true and 164 gives false. Since 155 corresponds to local id 0, a true result
// alone does not prove that the id names one of the eight slots.
bool vtldb_isRfInput(uint8_t globalId)
{
    // The family's rows, the offset row included; 164 is the first RF output row.
    return globalId >= RFINPUTS_GLOBAL_ID_OFFSET && globalId < RFOUTPUTS_GLOBAL_ID_OFFSET;
}

} // extern "C"
