// Table `sirens`: the RF sirens, local ids 1 to 8 (global ids 198 to 205).
// A row is split between the device row and the siren record of its local id.

#include "db_Sirens.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "device_families.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"

#include <iterator>

namespace {

// The row parser of the loader (transact_getTblRecord).
int sirens_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// The tamper flag the siren's type reports (the family's rule).
void *sirenTamper(const db_table::RowContext &row)
{
    // The device type must already be in the device row when this runs, because it decides which
    // status byte is returned. While a row is parsed, this holds because the type column comes
    // before the tamper column.
    const uint32_t offset = device_families::of(device_families::Group::Sirens).tamperOffset(row.device->deviceType);
    // The offset counts bytes from the start of the status block, so the result may be a different
    // member from the _tamperBack named in the column description.
    return reinterpret_cast<uint8_t *>(&row.device->status) + offset;
}

// Places a column in the sirens_s record. The column name is given separately from the member,
// unlike in a macro that derives one from the other.
#define SIREN(name, member, kind) DBT_RECORD(sirens_s, name, member, kind)

// The order matters for sirens_device_deviceType, which has to stay ahead of sirens_status_tamper.
// Column names do not always match their members: sirens_status_trace is kept in _isOpen and
// sirens_device_rfLevel in _radioLevel. The two columns marked notInStatusWriteBack are the reset
// and configuration update requests.
constexpr db_table::Column kColumns[] = {
    DBT_DEVICE("sirens_device_id", localId, Int),
    DBT_STATUS("sirens_device_rfLevel", _radioLevel, Int),
    DBT_DEVICE("sirens_device_serialNumber", serialNumber, HexSerial),
    DBT_DEVICE("sirens_device_deviceType", deviceType, Int),
    SIREN("sirens_common_label", sirens_common_label, Text),
    SIREN("sirens_common_periodicSupervisory", sirens_common_periodicSupervisory, Int),
    DBT_DEVICE("sirens_device_lastSeen", lastSeen, Date),
    SIREN("sirens_device_serviceModeEnabled", sirens_device_serviceModeEnabled, Flag),
    SIREN("sirens_siren_enableSound", sirens_siren_enableSound, Flag),
    SIREN("sirens_siren_enableFlashLightsStrobes", sirens_siren_enableFlashLightsStrobes, Flag),
    SIREN("sirens_siren_wylSound_enablePerimeterSound", sirens_siren_wylSound_enablePerimeterSound, Flag),
    SIREN("sirens_siren_wylSound_perimeterSound", sirens_siren_wylSound_perimeterSound, Int),
    SIREN("sirens_siren_wylSound_securitySound", sirens_siren_wylSound_securitySound, Int),
    SIREN("sirens_siren_wylSound_entryExitBeeps", sirens_siren_wylSound_entryExitBeeps, Int),
    SIREN("sirens_siren_wylSound_chime", sirens_siren_wylSound_chime, Int),
    DBT_STATUS("sirens_status_tamper", _tamperBack, Flag).locatedBy(sirenTamper), // after the type (column 3)
    DBT_STATUS("sirens_status_lowBat", _lowBat, Flag),
    DBT_STATUS("sirens_status_batteryLevel", _batteryLevel, Int),
    DBT_STATUS("sirens_status_temperature", _temperature, Int),
    DBT_STATUS("sirens_status_supervisory", _supervisory, Flag),
    DBT_STATUS("sirens_status_service", _service, Flag),
    DBT_STATUS("sirens_status_learned", _learned, Int),
    DBT_STATUS("sirens_status_jamming", _jamming, Flag),
    DBT_STATUS("sirens_status_trace", _isOpen, Flag),
    DBT_STATUS("sirens_status_tamperAlarmPending", _tamperAlarmPending, Flag),
    DBT_STATUS("sirens_status_lqi", _lqi, Int),
    DBT_STATUS("sirens_status_rsuRequired", _rsuRequired, Flag),
    DBT_STATUS("sirens_status_resetRequired", _resetRequired, Flag).notInStatusWriteBack(),
    DBT_STATUS("sirens_status_configurationUpdateRequired", _configurationUpdateRequired, Int).notInStatusWriteBack(),
    DBT_DEVICE("sirens_device_infoInterval", infoInterval, Int),
    SIREN("sirens_ve_voiceCallSoundLevel", sirens_ve_voiceCallSoundLevel, Int),
    SIREN("sirens_status_service_Timestamp", sirens_status_service_Timestamp, Date),
    SIREN("sirens_enhancedPeriodicSupervisory", sirens_enhancedPeriodicSupervisory, Int),
};
static_assert(std::size(kColumns) == SIRENS_COLUMNS, "one description per column");

} // namespace

namespace db_tables {

// Built by a lambda at compile time, so the table is constexpr, while extern makes it visible to
// other source files.
extern constexpr db_table::Table sirens = [] {
    // The three arguments locate a siren: the start of the Sirens array in the area, the distance
    // from local to global ids, and the number of devices. Local id 1 is global id 198, so the
    // distance is 197.
    db_table::Table t =
        db_table::deviceTable<sirens_s>(offsetof(shared_memory_s, Sirens), SIRENS_GLOBAL_ID_OFFSET, MAX_SIRENS_DEVICES);
    t.table = "sirens";
    t.keyColumn = "sirens_device_id";
    t.serialColumn = "sirens_device_serialNumber";
    t.typeColumn = "sirens_device_deviceType";
    t.learnedColumn = "sirens_status_learned";
    t.tag = "DB_S";
    t.parserName = "sirens_tbl_parser_cb";
    t.loaderName = "vtldb_getSirens";
    t.rowType = "sirens_tbl_t";
    // The parser needs this table and the table needs the parser's address, which is why the
    // parser is declared at the top and defined after the table.
    t.parser = sirens_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
static_assert(db_table::isValid(sirens), "sirens description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::sirens;

// Here the context pointer is the shared area and not a single record, since a siren row is spread
// over two blocks of it.
int sirens_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

// The caller chooses the area to fill, so the same loader also serves an area other than the live
// one.
uint32_t vtldb_getSirens(struct shared_memory_s *area, int32_t localId)
{
    return db_table::load(kTable, area, localId);
}

uint32_t addSirenDevice(uint32_t serialNumber, uint32_t deviceType, uint32_t /*manufacturer*/, int32_t localId,
                        uint8_t /*learnedState*/)
{
    // The row is always stored learned; the device row gets the caller's state.
    return db_table::insertDeviceRow(kTable, localId, serialNumber, deviceType, LEARNED_STATE_LEARNED);
}

// Stores the sound settings in the database first and copies them to shared memory once that has
// succeeded, so a failed update leaves both sides at the old values.
uint32_t vtldb_addSirenDbFields(uint8_t enablePerimeterSound, uint32_t perimeterSound, uint32_t securitySound,
                                uint32_t entryExitBeeps, uint32_t chime, uint16_t infoInterval, int32_t localId)
{
    // The check has to come first: localId is used below as a direct index into the Sirens array.
    if (!db_table::hasRecord(kTable, localId)) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // The placeholders are numbered in the order of the bindings below; the device id is ?7 and
    // comes last.
    static const char kSql[] = "UPDATE sirens SET sirens_siren_wylSound_enablePerimeterSound = ?1, "
                               "sirens_siren_wylSound_perimeterSound = ?2, sirens_siren_wylSound_securitySound = ?3, "
                               "sirens_siren_wylSound_entryExitBeeps = ?4, sirens_siren_wylSound_chime = ?5, "
                               "sirens_device_infoInterval = ?6 WHERE sirens_device_id = ?7";
    db_internal::Params params;
    // The 32-bit settings are bound as signed numbers. Values up to 2147483647 are stored
    // unchanged, and 4294967295 is stored as -1.
    params.integer("sirens_siren_wylSound_enablePerimeterSound", enablePerimeterSound)
        .integer("sirens_siren_wylSound_perimeterSound", static_cast<int32_t>(perimeterSound))
        .integer("sirens_siren_wylSound_securitySound", static_cast<int32_t>(securitySound))
        .integer("sirens_siren_wylSound_entryExitBeeps", static_cast<int32_t>(entryExitBeeps))
        .integer("sirens_siren_wylSound_chime", static_cast<int32_t>(chime))
        .integer("sirens_device_infoInterval", infoInterval)
        .integer("sirens_device_id", localId);
    uint32_t result = transact_getreclist(nullptr, kSql, params.record());
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed for id %x", static_cast<unsigned>(localId));
        return result;
    }
    // The row has already been changed at this point, so VTL_NULL_POINTER from here means that
    // just the shared copy was not updated.
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    sirens_s &siren = shm->Sirens[localId];
    siren.sirens_siren_wylSound_enablePerimeterSound = enablePerimeterSound;
    siren.sirens_siren_wylSound_perimeterSound = perimeterSound;
    siren.sirens_siren_wylSound_securitySound = securitySound;
    siren.sirens_siren_wylSound_entryExitBeeps = entryExitBeeps;
    siren.sirens_siren_wylSound_chime = chime;
    // The info interval belongs to the device row, not to the siren record, although the statement
    // above writes it to the same table row.
    db_table::deviceRow(kTable, shm, localId).infoInterval = infoInterval;
    return result;
}

// Sets the service time of one siren to the current board time. The order is the reverse of
// vtldb_addSirenDbFields: shared memory first, then the row.
uint32_t vtldb_updateServiceTimestamp(int32_t localId)
{
    if (!db_table::hasRecord(kTable, localId)) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    int32_t &stamp = shm->Sirens[localId].sirens_status_service_Timestamp;
    // The 64-bit time goes into a signed 32-bit field through storeDate. The text for the database
    // is then formatted from the stored field, so the row and the shared copy show the same
    // moment.
    db_table::storeDate(&stamp, sizeof stamp, true, static_cast<int64_t>(board_time()));

    static const char kSql[] = "UPDATE sirens SET sirens_status_service_Timestamp = ?1 WHERE sirens_device_id = ?2";
    db_internal::Params params;
    params.text("sirens_status_service_Timestamp", db_table::formatDate(stamp).c_str())
        .integer("sirens_device_id", localId);
    // If the update fails, shared memory keeps the new time while the row still has the old one;
    // the caller learns of it through the result.
    uint32_t result = transact_getreclist(nullptr, kSql, params.record());
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed for id %x", static_cast<unsigned>(localId));
    }
    return result;
}

// Works from the live shared memory to the database, the opposite direction of vtldb_getSirens, so
// values changed only in memory have to be in place before the call.
uint32_t vtldb_setSirensTableFromShmem(void)
{
    return db_table::writeBack(kTable);
}

// The caller's name is passed on for the print's header.
void vtldb_sirensTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller)
{
    db_table::print(kTable, area, localId, caller);
}

// Turns a prepared row into a learned siren with the given serial number. The device type argument
// is ignored.
uint32_t vtldb_activateStubSiren(int32_t localId, uint32_t serialNumber, uint32_t /*deviceType*/)
{
    db_table::StubRules rules;
    // The text is used as a log format for the index, so it must keep exactly one %d.
    rules.invalidIndexLog = "Invalid device index: %d";
    // Sets the result reported when the row cannot be loaded again after the change; the tag
    // reader counterpart leaves this rule at its default.
    rules.reloadFailedResult = VTL_DB_ERROR;
    // As in the row insert, the row is stored learned.
    return db_table::activateStub(kTable, localId, serialNumber, LEARNED_STATE_LEARNED, rules);
}

} // extern "C"
