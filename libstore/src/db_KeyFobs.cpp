// Table `key_fobs`: the key fobs (Ux3 and Ux2), local ids 1 to 10 (global ids
// 131 to 140). A row is split between the device row and the 3-byte key-fob
// record of its local id.

#include "db_KeyFobs.h"

#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"

#include <cstdio>
#include <iterator>
#include <string>

namespace {

// User interfaces a Ux3 key fob may belong to, and the id it gets when none
// holds its serial number.
constexpr int kFirstKeyFobUserInterface = 2;
// The last id is included in the search. Ids index the shared userInterfaces array directly, so
// that array needs at least 31 entries.
constexpr int kLastKeyFobUserInterface = 30;
// Lies just above the searched range, so it cannot be confused with an interface that was found.
constexpr uint8_t kNoKeyFobUserInterface = 31;

int key_fobs_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

#define KEY_FOB(name, member, kind) DBT_RECORD(keyfobs_tbl_t, name, member, kind)

// Only the user id and the scenario id live in the key-fob record; the other columns load into the
// device row or its status. A setter must therefore write each value to the place named here.
constexpr db_table::Column kColumns[] = {
    DBT_DEVICE("keyfobs_device_id", localId, Int),
    DBT_DEVICE("keyfobs_device_serialNumber", serialNumber, HexSerial),
    DBT_DEVICE("keyfobs_device_deviceType", deviceType, Int),
    KEY_FOB("keyfobs_user_userId", keyfobs_user_userId, Int),
    KEY_FOB("keyfobs_scenario_scenarioId", keyfobs_scenario_scenarioId, Int),
    DBT_STATUS("keyfobs_status_lowBat", _lowBat, Flag),
    DBT_STATUS("keyfobs_status_batteryLevel", _batteryLevel, Int),
    DBT_STATUS("keyfobs_status_temperature", _temperature, Int),
    DBT_STATUS("keyfobs_status_learned", _learned, Int),
    DBT_STATUS("keyfobs_common_lqi", _lqi, Int),
    DBT_STATUS("keyfobs_status_rsuRequired", _rsuRequired, Flag),
    DBT_STATUS("keyfobs_status_resetRequired", _resetRequired, Flag),
    DBT_STATUS("keyfobs_status_configurationUpdateRequired", _configurationUpdateRequired, Int),
    DBT_DEVICE("keyfobs_lastSequenceNumber", lastSequenceNumber, Int),
    DBT_DEVICE("keyfobs_bypass", bypass, Flag),
};
static_assert(std::size(kColumns) == KEY_FOBS_COLUMNS, "one description per column");

} // namespace

namespace db_tables {

// The key, serial, type and learned names repeat entries of kColumns, so a renamed column has to
// be changed in both places, and in the statements further down.
extern constexpr db_table::Table key_fobs = [] {
    db_table::Table t = db_table::deviceTable<keyfobs_tbl_t>(offsetof(shared_memory_s, keyFobs),
                                                             KEYFOBS_GLOBAL_ID_OFFSET, MAX_KEYFOBS_DEVICES);
    t.table = "key_fobs";
    t.keyColumn = "keyfobs_device_id";
    t.serialColumn = "keyfobs_device_serialNumber";
    t.typeColumn = "keyfobs_device_deviceType";
    t.learnedColumn = "keyfobs_status_learned";
    t.tag = "DB_KF";
    t.parserName = "key_fobs_tbl_parser_cb";
    t.loaderName = "vtldb_getKeyFobs";
    t.rowType = "keyfobs_tbl_t";
    t.parser = key_fobs_tbl_parser_cb;
    t.unknownColumn = db_table::warnUnknownColumn;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
static_assert(db_table::isValid(key_fobs), "key_fobs description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::key_fobs;

// The table description holds this function's address and the function hands the same description
// to parseRow, which is why it is declared before the table and defined after it.
int key_fobs_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// Runs a statement whose text holds only numbers and this table's names.
uint32_t run(const char *sql)
{
    // No record and no row parser are passed, because the updates sent through here return no
    // rows.
    return transact_getreclist(nullptr, sql, nullptr);
}

// The key-fob user interface (2 to 30) whose serial number is this key fob's.
uint8_t keyFobUserInterface(const shared_memory_s *shm, uint32_t serialNumber)
{
    // The search runs upwards, so if two interfaces hold the same serial number the lowest id
    // wins.
    for (int id = kFirstKeyFobUserInterface; id <= kLastKeyFobUserInterface; ++id) {
        const userinterfaces_tbl_t &ui = shm->userInterfaces[id];
        // The interface's serial number is wider than 32 bits, so its upper half must be 0 before
        // the lower half is compared. Otherwise 0x100000005 would match a key fob with serial
        // number 5.
        if (ui.userInterfaces_type == USERINTERFACE_TYPE_KEY_FOB && (ui.userInterfaces_serialNumber >> 32) == 0 &&
            static_cast<uint32_t>(ui.userInterfaces_serialNumber) == serialNumber) {
            return static_cast<uint8_t>(id);
        }
    }
    return kNoKeyFobUserInterface;
}

} // namespace

extern "C" {

uint32_t vtldb_getKeyFobs(struct shared_memory_s *area, int32_t localId)
{
    return db_table::load(kTable, area, localId);
}

// Inserts a row from the arguments and from the status already in shared memory, so that status
// must be filled before the call. The manufacturer is not used.
uint32_t addKeyFobDevice(uint32_t deviceType, uint8_t userId, uint32_t serialNumber, uint32_t /*manufacturer*/,
                         int32_t localId, uint8_t learnedState)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // For a Ux3 the caller's userId is always replaced, with 31 if no interface matches. Other
    // types keep the value passed in.
    if (deviceType == RF_API_DEV_TYPE_UX3) {
        userId = keyFobUserInterface(shm, serialNumber);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Adding KeyFob device related to UI index: %d", static_cast<int>(userId));
    // The message above is logged before these checks, so it also appears for an add that is
    // refused here.
    if (serialNumber == 0 || !db_table::hasRecord(kTable, localId)) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // The status as the device row holds it now (the learning has filled it).
    const Devices_s &device = db_table::deviceRow(kTable, shm, localId);
    const deviceStatus_s &status = device.status;
    // The scenario and bypass columns are not among the values given here.
    return db_table::insertDeviceRow(
        kTable, localId, serialNumber, deviceType, learnedState,
        {{"keyfobs_user_userId", userId},
         {"keyfobs_status_lowBat", status._lowBat},
         {"keyfobs_status_batteryLevel", status._batteryLevel},
         {"keyfobs_status_temperature", status._temperature},
         {"keyfobs_common_lqi", status._lqi},
         {"keyfobs_status_rsuRequired", status._rsuRequired},
         {"keyfobs_status_resetRequired", status._resetRequired},
         // 32-bit words as the signed values the loader reads back bit for bit
         {"keyfobs_status_configurationUpdateRequired", static_cast<int32_t>(status._configurationUpdateRequired)},
         {"keyfobs_lastSequenceNumber",
          static_cast<int32_t>(__atomic_load_n(&device.lastSequenceNumber, __ATOMIC_RELAXED))}});
}

void vtldb_keyfobsTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller)
{
    db_table::print(kTable, area, localId, caller);
}

// Sets the bypass and the user id of one key fob. The device type is not checked, so the caller
// must choose the right local id.
uint32_t vtldb_setUx2Params(int32_t localId, uint8_t bypass, uint8_t userId)
{
    // Must come first, because localId is used below as a direct index into the shared keyFobs
    // array.
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(localId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    return db_table::setDatabaseFirst(
        [&] {
            // With both values at 255 and local id 10 the statement has 97 characters. A longer
            // one would be cut by snprintf, so check the size when adding columns.
            char sql[160];
            snprintf(sql, sizeof sql, "UPDATE %s SET %s = %d, %s = %d WHERE  %s = %d", "key_fobs",
                     "keyfobs_user_userId", static_cast<int>(userId), "keyfobs_bypass", static_cast<int>(bypass),
                     "keyfobs_device_id", static_cast<int>(localId));
            const uint32_t result = run(sql);
            if (result != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to execute this transaction: %s", sql);
            }
            return result;
        },
        [&](shared_memory_s &shm) {
            // The user id belongs to the key-fob record and the bypass to the device row, so one
            // UPDATE is matched by two shared writes.
            shm.keyFobs[localId].keyfobs_user_userId = userId;
            db_table::deviceRow(kTable, &shm, localId).bypass = bypass;
        });
}

} // extern "C"

namespace {

// Writes the row's sequence number (the failure logged only with
// logFailure).
uint32_t storeLastSequenceNumber(uint16_t localId, bool logFailure)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Without shared memory or with an invalid id no statement is run and nothing is logged; the
    // result is then 0.
    if (shm == nullptr || !db_table::isLocalId(kTable, localId)) {
        return 0;
    }
    // The value the row holds now: a burst of changes ends with the newest.
    const uint32_t sequenceNumber =
        __atomic_load_n(&db_table::deviceRow(kTable, shm, localId).lastSequenceNumber, __ATOMIC_RELAXED);
    // The number is written as a signed value: 4294967295 goes into the row as -1, and the same 32
    // bits come back when it is read as an unsigned number.
    char sql[160];
    snprintf(sql, sizeof sql, " UPDATE %s SET %s = %d  WHERE  %s = %d", "key_fobs", "keyfobs_lastSequenceNumber",
             static_cast<int>(static_cast<int32_t>(sequenceNumber)), "keyfobs_device_id", static_cast<int>(localId));
    const uint32_t result = run(sql);
    if (result != VTL_NO_ERROR && logFailure) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to write last sequence number to DB");
    }
    return result;
}

} // namespace

extern "C" {

// Takes no sequence number: it saves the one already in the shared device row, so that row must be
// updated before this call.
uint32_t modifyKeyFobDeviceLastSeqNumInDb(uint16_t localId)
{
    return storeLastSequenceNumber(localId, true);
}

// Passes storeLastSequenceNumber along as the function that writes the row. That function ignores
// sequenceNumber and reads the shared row again, so the new number has to be in shared memory
// before it runs.
uint32_t vtldb_ModifyKeyFobDeviceLastSeqNum(uint32_t sequenceNumber, uint16_t localId)
{
    return db_table::setLastSequenceNumber(kTable, localId, sequenceNumber, storeLastSequenceNumber);
}

// The scenario comes before the local id, and both are uint8_t, so the compiler does not notice
// swapped arguments.
uint32_t vtldb_SetKeyFobPartArmScenario(uint8_t scenarioId, uint8_t localId)
{
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(localId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // Shared memory is changed first. If the statement fails, the new scenario stays there while
    // the row keeps the old one, and the result reports the failure.
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) { shm.keyFobs[localId].keyfobs_scenario_scenarioId = scenarioId; },
        [&] {
            char sql[160];
            snprintf(sql, sizeof sql, " UPDATE %s SET %s = %d  WHERE  %s = %d", "key_fobs",
                     "keyfobs_scenario_scenarioId", static_cast<int>(scenarioId), "keyfobs_device_id",
                     static_cast<int>(localId));
            const uint32_t result = run(sql);
            if (result != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to write KeyFob scenario id to DB. Error code: %d",
                           static_cast<int>(result));
            }
            return result;
        });
}

// The serial number comes before the local id here, the reverse of vtldb_activateStubKeyFob. The
// row is written before the shared value, unlike in the scenario setter.
uint32_t vtldb_SetKeyFobSerialNumber(uint64_t serialNumber, int32_t localId)
{
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(localId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // Cut down once, before either write, so that the row and the shared device row get the same
    // value: 0x100000005 becomes 5 in both.
    const uint32_t serial = static_cast<uint32_t>(serialNumber); // the radio serial is 32 bits
    return db_table::setDatabaseFirst(
        [&] {
            char sql[160];
            // The serial number is quoted because it is written as text. The temporary string from
            // formatSerial lives until this call ends, long enough for c_str to be copied into the
            // buffer.
            snprintf(sql, sizeof sql, " UPDATE %s SET %s = '%s'  WHERE  %s = %d", "key_fobs",
                     "keyfobs_device_serialNumber", db_table::formatSerial(serial).c_str(), "keyfobs_device_id",
                     static_cast<int>(localId));
            const uint32_t result = run(sql);
            if (result != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to write KeyFob serial id to DB. Error code: %d",
                           static_cast<int>(result));
            }
            return result;
        },
        [&](shared_memory_s &shm) { db_table::deviceRow(kTable, &shm, localId).serialNumber = serial; });
}

uint32_t vtldb_activateStubKeyFob(int32_t localId, uint32_t serialNumber, uint8_t learnedState)
{
    db_table::StubRules rules;
    // Local ids start at 1, so 0 names no key fob of this table.
    rules.refuseLocalIdZero = true;
    // Used as a format, so it must keep exactly one %s, for the text of the statement.
    rules.updateFailedLog = "SQL error. Failed to execute this transaction: %s";
    return db_table::activateStub(kTable, localId, serialNumber, learnedState, rules);
}

} // extern "C"
