// Table `tag_readers`: the tag readers (Lq5 and the keypad tag reader), local
// ids 1 to 8 (global ids 147 to 154). A row is split between the device row
// and the tag reader record of its local id.

#include "db_TagReaders.h"

#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlutils_strings.h"
#include "vtlutils_time.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// The refusal of the instance and key setters.
constexpr uint32_t kRefused = 72;

// Button functions (eTrButtonFunction).
constexpr uint32_t kButtonDay = 1;
constexpr uint32_t kButtonPerimeter = 3;
// Also the upper limit of a valid function: the range checks in buttonFunctionName and
// vtldb_ModifyTagReaderKey run from kButtonDay to this value.
constexpr uint32_t kButtonAnnex = 4;

// The key number of the lower-left button; every other key is the lower-right one.
constexpr uint32_t kLowerLeftKey = 51;

// The lock expiry's stored form (local time).
constexpr const char kLockDateFormat[] = "%a %b %d %H:%M:%S %Y";

// Declared ahead because the table description needs its address, while its body needs the
// finished description.
int tag_readers_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// The lower-right button is stored as its function - 2: a stored 2 is annex,
// anything else perimeter (the only two functions that button can have).
int parseLowerRight(const db_table::RowContext &, const db_table::Column &, void *field, const char *text)
{
    // A stored 2 becomes 4 (annex) and a stored 1 becomes 3 (perimeter). A 0 or another unexpected
    // number also gives perimeter, so the field holds one of the two after a load.
    db_table::storeInteger(field, sizeof(uint32_t), safe_atoi(text) == 2 ? kButtonAnnex : kButtonPerimeter);
    return 0;
}

// The reverse of parseLowerRight: 4 is written as 2 and 3 as 1. Another value in memory is written
// as 1 as well and would come back as perimeter, which is why vtldb_ModifyTagReaderKey refuses
// such functions.
void bindLowerRight(const db_table::RowContext &, const db_table::Column &column, const void *field,
                    db_internal::Params &params)
{
    params.integer(column.name, db_table::readInteger(field, sizeof(uint32_t), false) == kButtonAnnex ? 2 : 1);
}

// Prints the function as it is held in memory, 3 or 4, and not the 1 or 2 found in the database
// row.
void printLowerRight(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %u", column.name,
               static_cast<unsigned>(db_table::readInteger(field, sizeof(uint32_t), false)));
}

// The three functions are a set: parse and bind have to stay each other's inverse, or the button
// would change with each load and write back.
constexpr db_table::Codec kLowerRight{parseLowerRight, bindLowerRight, printLowerRight};

// The lock expiry: "%a %b %d %H:%M:%S %Y" in local time. An empty or
// unreadable text is 0, "no expiry", as a row that was never locked has it.
int parseLockExpiry(const db_table::RowContext &, const db_table::Column &, void *field, const char *text)
{
    // The converter's -1 for unreadable text must not reach the field, where it would be a moment
    // before 1970 instead of the 0 that means no expiry.
    const int64_t expiry = bypass_string_to_time(text);
    db_table::storeDate(field, sizeof(int32_t), true, expiry == -1 ? 0 : expiry);
    return 0;
}

// Writes the same format the parser reads. As the text carries local time without a zone, a row
// written under one time zone and read under another yields a different moment.
void bindLockExpiry(const db_table::RowContext &, const db_table::Column &column, const void *field,
                    db_internal::Params &params)
{
    params.text(column.name,
                db_table::formatDate(db_table::readInteger(field, sizeof(int32_t), true), kLockDateFormat).c_str());
}

// Shows the expiry in its stored form, so a log line can be compared directly with the text in the
// row.
void printLockExpiry(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %s", column.name,
               db_table::formatDate(db_table::readInteger(field, sizeof(int32_t), true), kLockDateFormat).c_str());
}

// Parse, bind and print share kLockDateFormat or its documented form; a new format has to be
// readable by bypass_string_to_time as well.
constexpr db_table::Codec kLockExpiry{parseLockExpiry, bindLockExpiry, printLockExpiry};

// Places a column in the tagreaders_tbl_t record; the columns of the device row and its status use
// the DBT_DEVICE and DBT_STATUS forms instead.
#define TAG_READER(name, member, kind) DBT_RECORD(tagreaders_tbl_t, name, member, kind)

// The names must match the database exactly, including spellings such as
// tagReaders_enablePerimiterSound, which the update functions below repeat as literals. Two
// columns need a codec since their stored form differs from the field: the lower-right button and
// the lock expiry.
constexpr db_table::Column kColumns[] = {
    DBT_DEVICE("tagReaders_device_id", localId, Int),
    DBT_DEVICE("tagReaders_device_serialNumber", serialNumber, HexSerial),
    DBT_DEVICE("tagReaders_device_deviceType", deviceType, Int),
    TAG_READER("tagReaders_common_zoneLabel", tagReaders_common_zoneLabel, Text),
    TAG_READER("tagReaders_common_firstPriorityCamera", tagReaders_common_firstPriorityCamera, Int),
    TAG_READER("tagReaders_common_secondPriorityCamera", tagReaders_common_secondPriorityCamera, Int),
    DBT_DEVICE("tagReaders_common_lastSeen", lastSeen, Date),
    DBT_STATUS("tagReaders_common_rfLevel", _radioLevel, Int),
    TAG_READER("tagReaders_common_periodicSupervisory", tagReaders_common_periodicSupervisory, Int),
    TAG_READER("tagReaders_lq5_revision", tagReaders_lq5_revision, Int),
    TAG_READER("tagReaders_lq5_functionality", tagReaders_lq5_functionality, Int),
    TAG_READER("tagReaders_lq5_upperLeft", tagReaders_lq5_upperLeft, Int),
    TAG_READER("tagReaders_lq5_upperRight", tagReaders_lq5_upperRight, Int),
    TAG_READER("tagReaders_lq5_lowerLeft", tagReaders_lq5_lowerLeft, Int),
    TAG_READER("tagReaders_lq5_lowerRight", tagReaders_lq5_lowerRight, Custom).withCodec(&kLowerRight),
    TAG_READER("tagReaders_lq5_center", tagReaders_lq5_center, Int),
    TAG_READER("tagReaders_lq5_linkedDeviceType", tagReaders_lq5_linkedDeviceType, Int),
    TAG_READER("tagReaders_lq5_doorLock", tagReaders_lq5_doorLock, Int),
    TAG_READER("tagReaders_lq5_rfOutput", tagReaders_lq5_rfOutput, Int),
    TAG_READER("tagReaders_lq5_activateDoorLock", tagReaders_lq5_activateDoorLock, Flag),
    TAG_READER("tagReaders_lq5_enableBeeps", tagReaders_lq5_enableBeeps, Flag),
    TAG_READER("tagReaders_lq5_enableEntryBeeps", tagReaders_lq5_enableEntryBeeps, Flag),
    TAG_READER("tagReaders_lq5_enableExitBeeps", tagReaders_lq5_enableExitBeeps, Flag),
    TAG_READER("tagReaders_lq5_bypass", tagReaders_lq5_bypass, Flag),
    DBT_STATUS("tagReaders_status_tamper", _tamperBack, Flag),
    DBT_STATUS("tagReaders_status_lowBat", _lowBat, Flag),
    DBT_STATUS("tagReaders_status_batteryLevel", _batteryLevel, Int),
    DBT_STATUS("tagReaders_status_temperature", _temperature, Int),
    DBT_STATUS("tagReaders_status_supervisory", _supervisory, Flag),
    DBT_STATUS("tagReaders_status_learned", _learned, Int),
    DBT_STATUS("tagReaders_status_lqi", _lqi, Int),
    DBT_STATUS("tagReaders_status_rsuRequired", _rsuRequired, Flag),
    DBT_STATUS("tagReaders_status_resetRequired", _resetRequired, Flag).notInStatusWriteBack(),
    DBT_STATUS("tagReaders_status_configurationUpdateRequired", _configurationUpdateRequired, Int)
        .notInStatusWriteBack(),
    DBT_DEVICE("tagReaders_lastSequenceNumber", lastSequenceNumber, Int),
    TAG_READER("tagReaders_islocked", tagReaders_islocked, Flag),
    TAG_READER("tagReaders_lockExpiry", tagReaders_lockExpiry, Custom).withCodec(&kLockExpiry),
    TAG_READER("tagReaders_entryExitBeepsVolume", tagReaders_entryExitBeepsVolume, Int),
    TAG_READER("tagReaders_enablePerimiterSound", tagReaders_enablePerimiterSound, Flag),
    DBT_DEVICE("tagReaders_deviceInfoInterval", infoInterval, Int),
    TAG_READER("tagReaders_linkedDanalockForUnlock", tagReaders_linkedDanalockForUnlock, Int),
    TAG_READER("tagReaders_enhancedPeriodicSupervisory", tagReaders_enhancedPeriodicSupervisory, Int),
};
// Adding a column means raising TAG_READERS_COLUMNS too; a mismatch stops the build.
static_assert(std::size(kColumns) == TAG_READERS_COLUMNS, "one description per column");

} // namespace

namespace db_tables {

// extern gives the constexpr table external linkage, so other source files can refer to it by its
// db_tables name.
extern constexpr db_table::Table tag_readers = [] {
    // Global ids are the local id plus the offset: local id 1 is 147 and local id 8 is 154, with
    // an offset of 146.
    db_table::Table t = db_table::deviceTable<tagreaders_tbl_t>(offsetof(shared_memory_s, TagReaders),
                                                                TAGREADERS_GLOBAL_ID_OFFSET, MAX_TAG_READERS_DEVICES);
    t.table = "tag_readers";
    t.keyColumn = "tagReaders_device_id";
    t.serialColumn = "tagReaders_device_serialNumber";
    t.typeColumn = "tagReaders_device_deviceType";
    t.learnedColumn = "tagReaders_status_learned";
    t.tag = "DB_TR";
    t.parserName = "tag_readers_tbl_parser_cb";
    t.loaderName = "vtldb_getTagReaders";
    t.rowType = "tagreaders_tbl_t";
    // Stored as a plain function pointer, through which the loader reaches the parser despite its
    // internal linkage.
    t.parser = tag_readers_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
static_assert(db_table::isValid(tag_readers), "tag_readers description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::tag_readers;

// The context pointer is the whole area; the local id in the row decides which device row and
// which tag reader record are filled.
int tag_readers_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// Runs a statement whose text holds only numbers and this table's names.
uint32_t run(const std::string &sql)
{
    // No parameters are passed, so the statement must not contain placeholders. Text supplied by a
    // caller belongs in a statement with bound parameters instead.
    return transact_getreclist(nullptr, sql.c_str(), nullptr);
}

const char *buttonFunctionName(uint32_t function)
{
    static const char *const kNames[] = {"day", "night", "perimiter", "annex"};
    // The function is shifted by one to index the names: 1 gives "day" and 4 gives "annex". The
    // range test stands before the subtraction, so 0 does not wrap to a huge unsigned index but
    // gives an empty name.
    return function >= kButtonDay && function <= kButtonAnnex ? kNames[function - kButtonDay] : "";
}

} // namespace

extern "C" {

// Fills the given area from the database, translating the button and the lock expiry through their
// codecs on the way.
uint32_t vtldb_getTagReaders(struct shared_memory_s *area, int32_t localId)
{
    return db_table::load(kTable, area, localId);
}

// Unlike addSirenDevice, this stores the learned state the caller passes. The manufacturer is not
// used.
uint32_t addTagReaderDevice(uint32_t serialNumber, uint32_t deviceType, uint32_t /*manufacturer*/, int32_t localId,
                            uint8_t learnedState)
{
    // The extra column starts the new row without a linked lock;
    // vtldb_modifyTagReadersLockInteraction sets it later.
    return db_table::insertDeviceRow(kTable, localId, serialNumber, deviceType, learnedState,
                                     {{"tagReaders_linkedDanalockForUnlock", 0}});
}

// Activates a prepared row with the caller's learned state, where the siren version always stores
// it as learned.
uint32_t vtldb_activateStubTagReader(int32_t localId, uint32_t serialNumber, uint8_t learnedState)
{
    db_table::StubRules rules;
    // Used as a log format for the index, so it needs its single %d.
    rules.invalidIndexLog = "Invalid deviceIndex %d";
    return db_table::activateStub(kTable, localId, serialNumber, learnedState, rules);
}

void vtldb_tagreadersTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller)
{
    db_table::print(kTable, area, localId, caller);
}

// Replaces the complete shared record but writes just two columns, the functionality and the entry
// beeps, to the row. Other fields changed through this call live in shared memory alone until
// something else stores them.
uint32_t vtldb_ModifyTagReaderDeviceInstance(const tagreaders_tbl_t *record, int32_t localId)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    // A null record, a missing shared area and a bad id all give the same refusal code, before
    // anything is changed.
    if (record == nullptr || shm == nullptr || !db_table::isLocalId(kTable, localId)) {
        return kRefused;
    }
    tagreaders_tbl_t &reader = shm->TagReaders[localId];
    std::memmove(&reader, record, sizeof reader); // the caller may hand a record of the area itself
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Modify request for id: %d , func: %d, Eb: %d", static_cast<int>(localId),
               static_cast<int>(reader.tagReaders_lq5_functionality),
               static_cast<int>(reader.tagReaders_lq5_enableEntryBeeps));

    static const char kSql[] = " UPDATE tag_readers SET tagReaders_lq5_functionality = ?1, "
                               "tagReaders_lq5_enableEntryBeeps = ?2  WHERE  tagReaders_device_id = ?3";
    db_internal::Params params;
    // The values are taken from the shared record after the copy, so the row receives what memory
    // now holds.
    params.integer("tagReaders_lq5_functionality", reader.tagReaders_lq5_functionality)
        .integer("tagReaders_lq5_enableEntryBeeps", reader.tagReaders_lq5_enableEntryBeeps)
        .integer("tagReaders_device_id", localId);
    return transact_getreclist(nullptr, kSql, params.record());
}

// Assigns a function to one of the two lower buttons, in shared memory first and then in the row.
// Valid functions are 1 to 4 for the lower-left button, and 3 or 4 for the lower-right one.
uint32_t vtldb_ModifyTagReaderKey(uint32_t function, int32_t localId, uint32_t button)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr || !db_table::isLocalId(kTable, localId) || function < kButtonDay || function > kButtonAnnex) {
        return kRefused;
    }
    // Any key number other than 51 selects the lower-right button; an unknown number is not
    // refused as such.
    const bool lowerLeft = button == kLowerLeftKey;
    // The lower-right button is perimeter or annex: its column cannot hold
    // another function, which would come back as perimeter on the next load.
    if (!lowerLeft && function != kButtonPerimeter && function != kButtonAnnex) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The lower-right button of tag reader %d can't be %s", static_cast<int>(localId),
                   buttonFunctionName(function));
        return kRefused;
    }
    // The conditional below yields the member itself and not a copy, as both members have the same
    // type, so the assignment changes the shared record.
    tagreaders_tbl_t &reader = shm->TagReaders[localId];
    (lowerLeft ? reader.tagReaders_lq5_lowerLeft : reader.tagReaders_lq5_lowerRight) = function;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "shmem->TagReaders[%d].%s <= %s\n", static_cast<int>(localId),
               lowerLeft ? "lowerLeft" : "lowerRight", buttonFunctionName(function));

    // The lower-left function is stored as it is, whereas the lower-right one is stored less 2, so
    // that parseLowerRight restores it: perimeter 3 becomes 1 and annex 4 becomes 2.
    const std::string sql =
        db_table::numberUpdate(kTable,
                               {{lowerLeft ? "tagReaders_lq5_lowerLeft" : "tagReaders_lq5_lowerRight",
                                 static_cast<int>(lowerLeft ? function : function - 2)}},
                               localId);
    const uint32_t result = run(sql);
    // Shared memory already has the new function here and is not set back, so after an error the
    // two sides differ.
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", sql.c_str());
    }
    return result;
}

} // extern "C"

namespace {

// Writes the row's sequence number (the failure logged only with
// logFailure).
uint32_t storeLastSequenceNumber(uint16_t localId, bool logFailure)
{
    // Read access is enough, because this function changes the row and not the shared area.
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // With no area or an invalid id there is no value to store. The function then returns 0, so a
    // 0 does not prove that a row was written.
    if (shm == nullptr || !db_table::isLocalId(kTable, localId)) {
        return 0;
    }
    // The value the row holds now: a burst of changes ends with the newest.
    const uint32_t sequenceNumber =
        __atomic_load_n(&db_table::deviceRow(kTable, shm, localId).lastSequenceNumber, __ATOMIC_RELAXED);
    // Stored as the signed 32-bit value the loader reads back bit for bit.
    char sql[160];
    // Numbers above 2147483647 appear as negative ones in the statement: 4294967295 is written as
    // -1, which has the same 32 bits.
    snprintf(sql, sizeof sql, "UPDATE %s SET %s = %d WHERE %s = %u", "tag_readers", "tagReaders_lastSequenceNumber",
             static_cast<int>(static_cast<int32_t>(sequenceNumber)), "tagReaders_device_id",
             static_cast<unsigned>(localId));
    const uint32_t result = run(sql);
    // The flag silences the log line but not the result, which is returned in both cases.
    if (result != VTL_NO_ERROR && logFailure) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to run query, error %d - %s, sql query {%s}", static_cast<int>(result),
                   vtl_getErrorString(result), sql);
    }
    return result;
}

} // namespace

extern "C" {

// Stores the number that shared memory holds at the moment of the call; the caller does not supply
// one and must have updated the area before.
uint32_t modifyTagReaderDeviceLastSeqNumInDb(uint16_t localId)
{
    return storeLastSequenceNumber(localId, true);
}

// Takes the new number and hands storeLastSequenceNumber over as the function that writes the row.
// That function reads the number from the shared area again, so the area has to be updated before
// it runs.
uint32_t vtldb_ModifyTagReaderDeviceLastSeqNum(uint32_t sequenceNumber, uint16_t localId)
{
    return db_table::setLastSequenceNumber(kTable, localId, sequenceNumber, storeLastSequenceNumber);
}

// Updates four settings of a keypad tag reader in one statement, so the row cannot end up with
// just some of them changed.
uint32_t vtldb_updateTrkpdDbFields(uint8_t volume, uint8_t perimeterSound, uint8_t bypass, uint16_t infoInterval,
                                   int32_t localId)
{
    // The id is checked ahead of both steps, since the second one uses it as an index into the
    // TagReaders array.
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(localId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // The first function writes the row and returns its result, the second applies the same values
    // to the shared area. Both capture the arguments by reference, so they must not be kept beyond
    // this call.
    return db_table::setDatabaseFirst(
        [&] {
            const uint32_t result = run(db_table::numberUpdate(kTable,
                                                               {{"tagReaders_entryExitBeepsVolume", volume},
                                                                {"tagReaders_enablePerimiterSound", perimeterSound},
                                                                {"tagReaders_lq5_bypass", bypass},
                                                                {"tagReaders_deviceInfoInterval", infoInterval}},
                                                               localId));
            if (result != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "UPDATE of TRKPD failed for id %x", static_cast<unsigned>(localId));
            }
            return result;
        },
        [&](shared_memory_s &shm) {
            tagreaders_tbl_t &reader = shm.TagReaders[localId];
            reader.tagReaders_entryExitBeepsVolume = volume;
            reader.tagReaders_enablePerimiterSound = perimeterSound;
            reader.tagReaders_lq5_bypass = bypass;
            // The info interval is kept in the device row, while the other three values go to the
            // tag reader record.
            db_table::deviceRow(kTable, &shm, localId).infoInterval = infoInterval;
        });
}

bool vtldb_isTagReader(uint32_t globalId)
{
    // The family's block of ids with both offset rows around it (146 to 155).
    const uint32_t low = globalId & 0xFFu;
    // Only the low 8 bits count, so 403 (0x193) is tested as 147 and accepted. Because 146 and 155
    // are accepted as well, a true result does not guarantee a usable local id; isLocalId has to
    // check that before an array access.
    return low >= TAGREADERS_GLOBAL_ID_OFFSET && low <= RFINPUTS_GLOBAL_ID_OFFSET;
}

// Links a lock to the tag reader, with the shared area changed before the row, the opposite of
// vtldb_updateTrkpdDbFields.
uint32_t vtldb_modifyTagReadersLockInteraction(int32_t localId, uint8_t danalockId)
{
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(localId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) { shm.TagReaders[localId].tagReaders_linkedDanalockForUnlock = danalockId; },
        [&] {
            // The result is returned from the function object, so the database error can travel
            // back through setSharedFirst.
            const uint32_t result =
                run(db_table::numberUpdate(kTable, {{"tagReaders_linkedDanalockForUnlock", danalockId}}, localId));
            if (result != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "UPDATE of tagReader failed for id %d", static_cast<int>(localId));
            }
            return result;
        });
}

// Stores the revision together with the lower-right button, because one revision dictates the
// function of that button.
uint32_t vtldb_setLq5Revision(int32_t localId, uint8_t revision)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    // The id is tested before the area pointer, so a bad id gives VTL_DB_BUFFER_TOO_SMALL even
    // when no shared area is available.
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(localId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    tagreaders_tbl_t &reader = shm->TagReaders[localId];
    reader.tagReaders_lq5_revision = revision;
    // Revision 3 forces the lower-right button to perimeter and overwrites an annex setting. Other
    // revisions leave the button as it was.
    if (revision == 3) {
        reader.tagReaders_lq5_lowerRight = kButtonPerimeter;
    }
    // This statement bypasses the column's codec, so the stored form is produced by hand:
    // perimeter (3) is written as 1 and annex (4) as 2. A change to bindLowerRight has to be
    // repeated here.
    const std::string sql = db_table::numberUpdate(
        kTable,
        {{"tagReaders_lq5_revision", revision},
         {"tagReaders_lq5_lowerRight", reader.tagReaders_lq5_lowerRight == kButtonPerimeter ? 1 : 2}},
        localId);
    // Memory was changed before this point, so a failed update is reported but leaves the new
    // revision in the shared record.
    const uint32_t result = run(sql);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Error in the SQL query : %s", sql.c_str());
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 #%d : Revision [%d] Lower right (eTrButtonFunction) [%d]",
               static_cast<int>(localId), static_cast<int>(revision),
               static_cast<int>(reader.tagReaders_lq5_lowerRight));
    return result;
}

// Despite its name, the function sets the exit beeps flag: the value goes to
// tagReaders_lq5_enableExitBeeps in memory and then to the column of the same name.
uint32_t vtldb_setTr5PicExitTimes(int32_t localId, uint8_t value)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(localId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // Written before the statement runs, so the new setting applies in shared memory even if the
    // row cannot be updated.
    shm->TagReaders[localId].tagReaders_lq5_enableExitBeeps = value;
    const std::string sql = db_table::numberUpdate(kTable, {{"tagReaders_lq5_enableExitBeeps", value}}, localId);
    const uint32_t result = run(sql);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Error in the SQL query : %s", sql.c_str());
    }
    return result;
}

} // extern "C"
