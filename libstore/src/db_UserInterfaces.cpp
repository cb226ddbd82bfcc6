// Table `user_interfaces`: the panel's users as the means they identify
// themselves with, ids 1 to 32 in shared records 1 to 32. A user interface is
// not a device: its row fills only its record. Also the user-interface
// setters: adding and modifying users with their checks, the guard user's
// PIN, the arm counters, and the duress PIN and PIN-required settings.
//
// A PIN-code user's serial number is its PIN's digits read as hexadecimal
// digits (the keypad looks users up by the code in that form) and its colour
// field is the PIN as a number: neither is ever logged.

#include "db_UserInterfaces.h"

#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlutils_settings.h"
#include "vtlutils_strings.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Keeps each user interface twice, as a database row and as a record in shared memory, and offers
// functions that change one or both. The table description ties columns to record fields for
// loading, printing and key checks. addUserInterface, modifyUserInterface and removeUserInterface
// touch the row alone, the two vtldb_Update functions the record alone. vtldb_addUserInterface and
// vtldb_modifyUserInterface run their checks against shared memory, then write the row and copy to
// the record once the row is accepted. The flag, lock-link and panel_config setters write shared
// memory first, and the arm counters change nothing but shared memory.
constexpr int32_t kLastRecord = USERINTERFACES_RECORDS - 1;
constexpr uint32_t kDefaultFobTagColour = 98; // a key fob or tag stored without a colour

// Declared ahead of its body because the two need each other: the table description stores this
// address, and the body parses with the finished description.
int user_interfaces_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// A codec is handed its own field only, so the type is fetched from the record's bytes by offset.
// While a row is being parsed the result is right only once the type column has been stored.
uint8_t typeOf(const db_table::RowContext &row)
{
    return row.record[offsetof(userinterfaces_tbl_t, userInterfaces_type)];
}

bool isPinCode(const db_table::RowContext &row)
{
    return typeOf(row) == USERINTERFACE_TYPE_PIN_CODE;
}

// The row holds the serial as text written by storedSerial, not as a number, so the column needs
// its own reader.
int parseSerial(const db_table::RowContext &, const db_table::Column &column, void *field, const char *text)
{
    // The signed cast only carries the 64 bits through storeInteger. A serial with its top bit set
    // is negative at this point, and printSerial casts it back to unsigned before it prints.
    db_table::storeInteger(field, column.width, static_cast<int64_t>(db_table::readSerial64(text)));
    return 0;
}

void printSerial(const db_table::RowContext &row, const db_table::Column &column, const void *field)
{
    // The serial of a PIN-code user spells out the PIN, so the decision to hide it has to come
    // from the type in the same record, before the value is read.
    if (isPinCode(row)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = [hidden]", column.name);
        return;
    }
    const uint64_t serial = static_cast<uint64_t>(db_table::readInteger(field, column.width, false));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %" PRIx64, column.name, serial);
}

// Taken after the type (column 1): key fobs and tags stored with 0 get 98.
int parseColour(const db_table::RowContext &row, const db_table::Column &column, void *field, const char *text)
{
    uint32_t colour = static_cast<uint32_t>(safe_atoi(text));
    const uint8_t type = typeOf(row);
    // A colour of 0 is replaced for key fobs and tags alone. For a PIN-code user the field is the
    // PIN, and there 0 is the code 0000, which must stay as it is.
    if (colour == 0 && (type == USERINTERFACE_TYPE_KEY_FOB || type == USERINTERFACE_TYPE_TAG)) {
        colour = kDefaultFobTagColour;
    }
    db_table::storeInteger(field, column.width, colour);
    return 0;
}

void printColour(const db_table::RowContext &row, const db_table::Column &column, const void *field)
{
    if (isPinCode(row)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = [hidden]", column.name); // the PIN as a number
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %u", column.name,
               static_cast<unsigned>(db_table::readInteger(field, column.width, false)));
}

// Serial and colour need codecs because their meaning depends on the type stored in the same
// record: for a PIN-code user both fields give away the PIN, so their print functions look at the
// type first.
constexpr db_table::Codec kSerialCodec{parseSerial, nullptr, printSerial};
constexpr db_table::Codec kColourCodec{parseColour, nullptr, printColour};

#define UI(name, member, kind) DBT_RECORD(userinterfaces_tbl_t, name, member, kind)

// Positions in this array matter. kPrintOrder refers to entries by index, and parseColour relies
// on the type, entry 1, being in the record before the colour is taken. Adding or moving an entry
// in the first thirteen shifts what gets printed.
constexpr db_table::Column kColumns[] = {
    UI("userInterfaces_id", userInterfaces_id, Int),
    UI("userInterfaces_type", userInterfaces_type, Int),
    UI("userInterfaces_serialNumber", userInterfaces_serialNumber, Custom).withCodec(&kSerialCodec),
    UI("userInterfaces_label", userInterfaces_label, Text),
    UI("userInterfaces_securityLevel", userInterfaces_securityLevel, Int),
    UI("userInterfaces_attendance", userInterfaces_attendance, Flag),
    UI("userInterfaces_perimiterUser", userInterfaces_perimiterUser, Flag),
    UI("userInterfaces_fullArm", userInterfaces_fullArm, Flag),
    UI("userInterfaces_annex", userInterfaces_annex, Flag),
    UI("userInterfaces_active", userInterfaces_active, Flag),
    UI("userInterfaces_pinCodeColor", userInterfaces_pinCodeColor, Custom).withCodec(&kColourCodec),
    UI("userInterfaces_tag_revision", userInterfaces_tag_revision, Int),
    UI("userInterfaces_numOfConnections", userInterfaces_numOfConnections, Int),
    UI("userInterfaces_linkedDanalockForUnlock", userInterfaces_linkedDanalockForUnlock, Int),
    UI("userInterfaces_linkedDanalockForLock1", userInterfaces_linkedDanalockForLock1, Int),
    UI("userInterfaces_linkedDanalockForLock2", userInterfaces_linkedDanalockForLock2, Int),
    UI("userInterfaces_linkedDanalockForLock3", userInterfaces_linkedDanalockForLock3, Int),
    UI("userInterfaces_linkedDanalockForLock4", userInterfaces_linkedDanalockForLock4, Int),
    UI("userInterfaces_linkedDanalockForLock5", userInterfaces_linkedDanalockForLock5, Int),
    UI("userInterfaces_PUI_sent", userInterfaces_PUI_sent, Flag),
    UI("userInterfaces_tag_is_KTZ", userInterfaces_tag_is_KTZ, Flag),
};

// The print shows id to number of connections; the links and the two
// reporting flags are not printed.
constexpr uint16_t kPrintOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

} // namespace

namespace db_tables {

// The lambda runs at compile time, so the description is complete before any code runs and the
// static_assert below can examine it. The word extern is needed because a constexpr object at
// namespace scope otherwise has internal linkage and could not be reached from another source
// file.
extern constexpr db_table::Table user_interfaces = [] {
    // The table begins at the start of the array with first key 0, so id n is simply record n. The
    // tags table differs: it begins one record in, with first key 1, because its record 0 holds a
    // header.
    db_table::Table t = db_table::indexedTable<userinterfaces_tbl_t>(offsetof(shared_memory_s, userInterfaces),
                                                                     USERINTERFACES_RECORDS, 0);
    t.table = "user_interfaces";
    t.keyColumn = "userInterfaces_id";
    t.tag = "DB_UI";
    // The function and type names here are plain strings, which the compiler does not compare with
    // the real names. Renaming the parser, the loader or the record type means changing these
    // lines too.
    t.parserName = "user_interfaces_tbl_parser_cb";
    t.loaderName = "vtldb_getUserInterfaces";
    t.rowType = "userinterfaces_tbl_t";
    t.parser = user_interfaces_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.printOrder = kPrintOrder;
    t.printOrderCount = std::size(kPrintOrder);
    t.unknownColumn = db_table::ignoreUnknownColumn; // more columns than it knows: 4 without a message
    return t;
}();
// Stops the build when the description fails the consistency check, so a mistake in the columns or
// counts that isValid detects does not wait for the first load to show.
static_assert(db_table::isValid(user_interfaces), "user_interfaces description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::user_interfaces;

int user_interfaces_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// The stored form of a serial number: a PIN-code user's PIN as its 4 digits,
// any other serial as 16 digits, upper case with leading zeros.
std::string storedSerial(uint64_t serialNumber, uint8_t type)
{
    // Sixteen hexadecimal digits for a 64-bit value plus the terminator.
    char text[17];
    if (type == USERINTERFACE_TYPE_PIN_CODE) {
        // The mask and the width together give exactly four characters. PIN 42 has serial 0x42 and
        // is stored as "0042", so leading zeros of the code survive in the row.
        snprintf(text, sizeof text, "%04X", static_cast<unsigned>(serialNumber & 0xFFFFu));
    } else {
        snprintf(text, sizeof text, "%016" PRIX64, serialNumber);
    }
    return text;
}

// The checks of the row insert and modify; the serial number is never logged.
bool rowArgumentsValid(const char *function, uint64_t serialNumber, int32_t id)
{
    // Serial 0 is refused because vtldb_modifyUserInterface uses it to mean that no serial was
    // given. By the rule in pinSerial the PIN 0000 also has serial 0, so a row for such a user is
    // refused here as well.
    if (serialNumber == 0 || !db_table::hasRecord(kTable, id)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s: invalid parameter for user interface index %d", function,
                   static_cast<int>(id));
        return false;
    }
    return true;
}

// The record of a setter reached by remote commands; NULL when the id has no
// record (logged, 45) or there is no shared area (2).
userinterfaces_tbl_t *writableRecord(const char *function, int32_t id, uint32_t &result)
{
    if (!db_table::checkRecordKey(kTable, id, function, "user interface")) {
        result = VTL_DB_BUFFER_TOO_SMALL;
        return nullptr;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        result = VTL_NULL_POINTER;
        return nullptr;
    }
    // The caller gets a pointer into shared memory, not a copy, so whatever it stores there is
    // visible to other programs at once, before any row is written.
    return &shm->userInterfaces[id];
}

// One reporting flag of record and row set to 1: the record first.
uint32_t setFlag(const char *function, int32_t id, uint8_t userinterfaces_tbl_t::*flag, const char *column)
{
    uint32_t result = VTL_NO_ERROR;
    userinterfaces_tbl_t *record = writableRecord(function, id, result);
    if (record == nullptr) {
        return result;
    }
    // The member pointer lets both flag setters share this code. It and the column name must
    // denote the same field, and the compiler cannot check that pair. If the update below fails,
    // the caller gets its error code with the record already set.
    record->*flag = 1;
    // The statement text contains nothing but the column, the number 1 and the id, which is why it
    // may be logged whole when the query fails.
    const std::string sql = db_table::numberUpdate(kTable, {{column, 1}}, id);
    result = transact_getreclist(nullptr, sql.c_str(), nullptr);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Query failed %s", sql.c_str());
    }
    return result;
}

// The columns the row insert and the modify both set, bound to ?1 to ?11.
void bindRow(db_internal::Params &params, uint64_t serialNumber, uint8_t type, const char *label, uint8_t securityLevel,
             uint8_t attendance, uint8_t fullArm, uint8_t perimiterUser, uint8_t annex, uint8_t active,
             uint32_t pinCodeColor, int32_t id)
{
    // The order of the calls gives the parameter numbers, so it has to follow the statements and
    // not the signature. The two differ: the signature has attendance, fullArm, perimiterUser,
    // while the statements expect perimiterUser as ?7 and fullArm as ?8. Both are uint8_t, so a
    // swap would compile without a word.
    params.integer("userInterfaces_id", id)
        .integer("userInterfaces_type", type)
        .text("userInterfaces_serialNumber", storedSerial(serialNumber, type).c_str())
        .text("userInterfaces_label", label)
        .integer("userInterfaces_securityLevel", securityLevel)
        .integer("userInterfaces_attendance", attendance)
        .integer("userInterfaces_perimiterUser", perimiterUser)
        .integer("userInterfaces_fullArm", fullArm)
        .integer("userInterfaces_annex", annex)
        .integer("userInterfaces_active", active)
        .integer("userInterfaces_pinCodeColor", static_cast<int32_t>(pinCodeColor));
}

// A single integer through the access layer's value query: 0 without a row.
int32_t queryInteger(const char *sql)
{
    int32_t value = 0; // with no row only its first byte is written (0)
    if (transact_getvalue(&value, sizeof value, sql, nullptr) != VTL_NO_ERROR) {
        // A failed query gives -1, which callers can tell from the 0 of a query that ran but found
        // no row.
        return -1;
    }
    return value;
}

// ---- The user-interface setters ------------------------------------------------

constexpr int32_t kFirstOrdinaryId = 2;
// Ids 2 to 31 belong to ordinary users: record 1 is kept for the master and record 32 for the
// guard.
constexpr int32_t kLastOrdinaryId = USERINTERFACE_GUARD_ID - 1;
constexpr uint32_t kHighestPin = 9999;   // four keypad digits
constexpr uint32_t kNoWritableArea = 72; // the guard setters' code without a writable area

// The PIN's four digits read as hexadecimal digits (3142 gives 0x3142): the
// serial number of a PIN-code user, as the keypad looks it up.
uint64_t pinSerial(uint32_t pin)
{
    uint64_t serial = 0;
    // Each decimal digit, taken from the right, gets four bits of its own. For 3142 the value
    // grows from 0x2 to 0x42, 0x142 and 0x3142. Leading zeros leave no trace, so 123 gives 0x123,
    // and 0 gives 0 because the loop does not run.
    for (unsigned shift = 0; pin != 0; shift += 4, pin /= 10) {
        serial |= static_cast<uint64_t>(pin % 10) << shift;
    }
    return serial;
}

// The number the duress PIN text stands for (a leading zero is no digit of
// its own: "0123" is 123).
uint32_t duressPinValue(const shared_memory_s &shm)
{
    // The reference to an array of known size keeps sizeof equal to the field's size; with a
    // pointer it would give the size of the pointer and the length limit below would be wrong.
    const char(&field)[CONFIG_PIN_CODE_SIZE] = shm.passwords.password_duressPinCode;
    // The length is limited to one less than the field, so the copy stays inside it even when the
    // shared bytes have no terminator.
    const std::string text(field, strnlen(field, sizeof field - 1));
    return static_cast<uint32_t>(safe_atoi(text.c_str()));
}

// A record counts as free when it has no serial or when its type lies outside the range from PIN
// code to tag, so leftovers of an unknown type can be reused. The active flag plays no part: a
// deactivated user still occupies its record.
bool isFree(const userinterfaces_tbl_t &record)
{
    return record.userInterfaces_serialNumber == USERINTERFACE_SERIAL_FREE ||
           record.userInterfaces_type < USERINTERFACE_TYPE_PIN_CODE ||
           record.userInterfaces_type > USERINTERFACE_TYPE_TAG;
}

// Logs the failure in one place and leaves the return code to the callers, which differ:
// vtldb_addUserInterface answers -1, the guard setters 72, the arm counters VTL_NULL_POINTER.
shared_memory_s *writableArea()
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Shared memory access failed");
    }
    return shm;
}

// A key-fob user interface must be the one a learned key fob with this
// serial number names.
bool keyFobOwnsUserInterface(const shared_memory_s &shm, int32_t id, uint64_t serialNumber)
{
    // The device serials are compared as 32-bit values. Without this test the cast below would
    // drop the upper half, and 0x100000005 would match a key fob with serial 5.
    if ((serialNumber >> 32) != 0) {
        return false;
    }
    // One local id, counted from 1, selects both the device, after adding the key-fob offset, and
    // the key-fob record. Both conditions must hold for the same key fob; one with the right
    // serial but another user does not end the search.
    for (uint32_t localId = 1; localId <= MAX_KEYFOBS_DEVICES; ++localId) {
        if (shm.Devices[KEYFOBS_GLOBAL_ID_OFFSET + localId].serialNumber == static_cast<uint32_t>(serialNumber) &&
            shm.keyFobs[localId].keyfobs_user_userId == id) {
            return true;
        }
    }
    return false;
}

// A setting value of four decimal digits.
int isGuardPinText(const char *value)
{
    // Used as the check that vtlutils_readSettingsFile applies to the value, hence the int result.
    // The length must be exactly four: "0042" is accepted, "42" is not.
    if (strlen(value) != 4) {
        return 0;
    }
    for (const char *p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return 0;
        }
    }
    return 1;
}

// The guard's PIN while no guard code is issued: the board's setting, else
// the built-in default (also when the settings file is refused: the guard is
// inactive either way).
uint32_t defaultGuardPin()
{
    // Four digits and the terminator, the only length that isGuardPinText accepts.
    char value[5];
    if (vtlutils_readSettingsFile(USERINTERFACE_GUARD_PIN_CONF_PATH, USERINTERFACE_GUARD_PIN_SETTING, isGuardPinText,
                                  value, sizeof value) != VTLUTILS_SETTING_FOUND) {
        return USERINTERFACE_GUARD_DEFAULT_PIN;
    }
    // The text has passed the digit check, so the number lies between 0 and 9999. A setting of
    // "0042" becomes 42, and pinSerial with storedSerial turns it back into "0042" for the row.
    return static_cast<uint32_t>(safe_atoi(value));
}

// One UPDATE of the guard's row with bound values; its failure is logged with
// the statement, which holds no value.
uint32_t updateGuardRow(db_internal::Params &params)
{
    std::string sql;
    if (db_table::updateRow(kTable, USERINTERFACE_GUARD_ID, params, &sql) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", sql.c_str());
        // Whatever updateRow reported, the guard setters return this one code for a failed
        // statement.
        return VTL_DB_ERROR;
    }
    return VTL_NO_ERROR;
}

// A panel_config column set from a shared field written first; a failure is
// logged with the statement (bound values only) and returned.
template <typename Write, typename Bind> uint32_t setPanelConfigColumn(Write write, Bind bind)
{
    // The write step runs before the bind step, and a caller may depend on that:
    // vtldb_updateDuressPincode binds a string that its write step has filled. The row updated is
    // the one with key 0.
    return db_table::setSharedFirst(write, [&] {
        db_internal::Params params;
        bind(params);
        std::string sql;
        const uint32_t result = db_table::updateRow(db_tables::panel_config, 0, params, &sql);
        if (result != VTL_NO_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", sql.c_str());
        }
        return result;
    });
}

// The arm counter of a record: several programs count, so the byte is
// increased in one step (it wraps at 256).
void countArming(userinterfaces_tbl_t &record)
{
    // A plain increment is a read and a write, and two programs counting at the same moment could
    // lose one. Relaxed order is enough because no other data is published together with the
    // count.
    __atomic_fetch_add(&record.userInterfaces_numOfConnections, 1, __ATOMIC_RELAXED);
}

} // namespace

extern "C" {

uint32_t vtldb_getUserInterfaces(struct shared_memory_s *area, int32_t id)
{
    return db_table::load(kTable, area, id);
}

// Prints only the columns listed in kPrintOrder, and the serial and colour go through their
// codecs, which hide them for PIN-code users.
void vtldb_userinterfacesTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller)
{
    db_table::print(kTable, area, id, caller);
}

// Writes the row alone; vtldb_addUserInterface fills the shared record afterwards. INSERT OR
// REPLACE removes an existing row with this id and inserts a new one, so the two columns the
// statement does not name, the number of connections and the KTZ flag, fall back to their defaults
// instead of keeping old values.
uint32_t addUserInterface(uint64_t serialNumber, uint8_t type, const char *label, uint8_t securityLevel,
                          uint8_t attendance, uint8_t fullArm, uint8_t perimiterUser, uint8_t annex, uint8_t active,
                          uint32_t pinCodeColor, int32_t id, uint8_t tagRevision, uint8_t unlockDanalock,
                          uint8_t lockDanalock1, uint8_t lockDanalock2, uint8_t lockDanalock3, uint8_t lockDanalock4,
                          uint8_t lockDanalock5)
{
    if (!rowArgumentsValid(__func__, serialNumber, id)) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    static const char kSql[] =
        "INSERT OR REPLACE INTO user_interfaces (userInterfaces_id, userInterfaces_type, "
        "userInterfaces_serialNumber, userInterfaces_label, userInterfaces_securityLevel, userInterfaces_attendance, "
        "userInterfaces_perimiterUser, userInterfaces_fullArm, userInterfaces_annex, userInterfaces_active, "
        "userInterfaces_pinCodeColor, userInterfaces_tag_revision, userInterfaces_linkedDanalockForUnlock, "
        "userInterfaces_linkedDanalockForLock1, userInterfaces_linkedDanalockForLock2, "
        "userInterfaces_linkedDanalockForLock3, userInterfaces_linkedDanalockForLock4, "
        "userInterfaces_linkedDanalockForLock5, userInterfaces_PUI_sent) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)";
    db_internal::Params params;
    bindRow(params, serialNumber, type, label, securityLevel, attendance, fullArm, perimiterUser, annex, active,
            pinCodeColor, id);
    // These bindings continue at ?12, so they must come after bindRow has used ?1 to ?11. They run
    // from the tag revision at ?12 over the six lock links to the sent flag at ?19, which starts
    // at 0 for a newly written user.
    params.integer("userInterfaces_tag_revision", tagRevision)
        .integer("userInterfaces_linkedDanalockForUnlock", unlockDanalock)
        .integer("userInterfaces_linkedDanalockForLock1", lockDanalock1)
        .integer("userInterfaces_linkedDanalockForLock2", lockDanalock2)
        .integer("userInterfaces_linkedDanalockForLock3", lockDanalock3)
        .integer("userInterfaces_linkedDanalockForLock4", lockDanalock4)
        .integer("userInterfaces_linkedDanalockForLock5", lockDanalock5)
        .integer("userInterfaces_PUI_sent", 0);
    return transact_getreclist(nullptr, kSql, params.record());
}

// Changes the eleven columns of bindRow and leaves the rest of the row alone: tag revision, lock
// links, connection count and both reporting flags, which an insert would replace. In SQLite an
// UPDATE that matches no row is not an error, so this does not create a missing user.
uint32_t modifyUserInterface(uint64_t serialNumber, uint8_t type, const char *label, uint8_t securityLevel,
                             uint8_t attendance, uint8_t fullArm, uint8_t perimiterUser, uint8_t annex, uint8_t active,
                             uint32_t pinCodeColor, int32_t id)
{
    if (!rowArgumentsValid(__func__, serialNumber, id)) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // Parameter ?1 appears both as the new id and in the condition, so the row keeps its id.
    static const char kSql[] =
        "UPDATE user_interfaces SET userInterfaces_id = ?1, userInterfaces_type = ?2, "
        "userInterfaces_serialNumber = ?3, userInterfaces_label = ?4, userInterfaces_securityLevel = ?5, "
        "userInterfaces_attendance = ?6, userInterfaces_perimiterUser = ?7, userInterfaces_fullArm = ?8, "
        "userInterfaces_annex = ?9, userInterfaces_active = ?10, userInterfaces_pinCodeColor = ?11 "
        "WHERE userInterfaces_id = ?1";
    db_internal::Params params;
    bindRow(params, serialNumber, type, label, securityLevel, attendance, fullArm, perimiterUser, annex, active,
            pinCodeColor, id);
    return transact_getreclist(nullptr, kSql, params.record());
}

// Deletes the row only; the record in shared memory stays as it was. In SQLite, deleting an id
// that has no row is not an error.
uint32_t removeUserInterface(int32_t id)
{
    char sql[150];
    snprintf(sql, sizeof sql, "DELETE FROM %s WHERE (%s=%d)", kTable.table, kTable.keyColumn, static_cast<int>(id));
    return transact_getreclist(nullptr, sql, nullptr);
}

uint32_t vtldb_modifyUserInterfaceLockInterraction(int32_t id, uint8_t unlockDanalock, uint8_t lockDanalock1,
                                                   uint8_t lockDanalock2, uint8_t lockDanalock3, uint8_t lockDanalock4,
                                                   uint8_t lockDanalock5)
{
    uint32_t result = VTL_NO_ERROR;
    userinterfaces_tbl_t *record = writableRecord(__func__, id, result);
    if (record == nullptr) {
        return result;
    }
    // Shared memory takes the new links before the row does. When the update below fails, the
    // caller receives the database's code while the record already has the new values.
    record->userInterfaces_linkedDanalockForUnlock = unlockDanalock;
    record->userInterfaces_linkedDanalockForLock1 = lockDanalock1;
    record->userInterfaces_linkedDanalockForLock2 = lockDanalock2;
    record->userInterfaces_linkedDanalockForLock3 = lockDanalock3;
    record->userInterfaces_linkedDanalockForLock4 = lockDanalock4;
    record->userInterfaces_linkedDanalockForLock5 = lockDanalock5;

    const std::string sql = db_table::numberUpdate(kTable,
                                                   {{"userInterfaces_linkedDanalockForUnlock", unlockDanalock},
                                                    {"userInterfaces_linkedDanalockForLock1", lockDanalock1},
                                                    {"userInterfaces_linkedDanalockForLock2", lockDanalock2},
                                                    {"userInterfaces_linkedDanalockForLock3", lockDanalock3},
                                                    {"userInterfaces_linkedDanalockForLock4", lockDanalock4},
                                                    {"userInterfaces_linkedDanalockForLock5", lockDanalock5}},
                                                   id);
    result = transact_getreclist(nullptr, sql.c_str(), nullptr);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "UPDATE of userinterface failed for id %x", static_cast<unsigned>(id));
    }
    return result;
}

// Returns the lowest matching id, or -1 when nothing matches or there is no area. A PIN-code user
// is found by its digits in hexadecimal form, so the code 3142 must be passed as 0x3142. The type
// is not compared.
int32_t vtldb_findUserInterface(const struct shared_memory_s *area, int32_t /*reserved*/, uint64_t serialNumber)
{
    // The value is left out: for a PIN-code user it is the PIN.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Look for serialNumber");
    if (area != nullptr) {
        // Starts at 1, so record 0 is never reported, and runs up to the guard's record.
        for (int32_t id = 1; id <= kLastRecord; ++id) {
            const userinterfaces_tbl_t &record = area->userInterfaces[id];
            // Inactive records are skipped without ending the search. This is what makes clearing
            // the active flag in vtldb_deactivateGuard sufficient to stop the guard's code from
            // being found.
            if (record.userInterfaces_serialNumber == serialNumber && record.userInterfaces_active != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Found UI [%d]", static_cast<int>(id));
                return id;
            }
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "UI not found");
    return -1;
}

// Asks the database, not shared memory. The result 0 stands both for a stored link of 0 and for an
// id without a row; -1 means the query failed.
int32_t vtldb_get_linkedDanalockForUnlock_Value(int32_t id)
{
    char sql[150];
    snprintf(sql, sizeof sql, "SELECT %s FROM %s WHERE %s = %d", "userInterfaces_linkedDanalockForUnlock", kTable.table,
             kTable.keyColumn, static_cast<int>(id));
    return queryInteger(sql);
}

// COUNT(*) returns a row even when nothing matches, so 0 here really means that the id has no row,
// and -1 that the query failed.
int32_t vtldb_check_userinterface_with_userid(int32_t id)
{
    char sql[150];
    snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM %s WHERE %s = %d", kTable.table, kTable.keyColumn,
             static_cast<int>(id));
    return queryInteger(sql);
}

// Only ever sets the flag to 1. It goes back to 0 in the row through addUserInterface and in the
// record through vtldb_UpdateUserInterfaceShmem.
uint32_t vtldb_setPUISent(int32_t id)
{
    return setFlag(__func__, id, &userinterfaces_tbl_t::userInterfaces_PUI_sent, "userInterfaces_PUI_sent");
}

uint32_t vtldb_setTagAsKTZ(int32_t id)
{
    return setFlag(__func__, id, &userinterfaces_tbl_t::userInterfaces_tag_is_KTZ, "userInterfaces_tag_is_KTZ");
}

// Fills the record without touching its id, label, connection count, lock links or KTZ flag, so a
// caller adding a user must set the id itself. The parameter order differs from addUserInterface:
// here attendance follows active, there it follows securityLevel. Most of them are uint8_t, so the
// compiler does not notice a mix-up.
void vtldb_UpdateUserInterfaceShmem(struct shared_memory_s *area, int32_t id, uint64_t serialNumber, uint8_t type,
                                    uint8_t securityLevel, uint8_t fullArm, uint8_t perimiterUser, uint8_t annex,
                                    uint8_t active, uint8_t attendance, uint32_t pinCodeColor, uint8_t tagRevision)
{
    if (area == nullptr || !db_table::hasRecord(kTable, id)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s: invalid user interface index %d", __func__, static_cast<int>(id));
        return;
    }
    userinterfaces_tbl_t &record = area->userInterfaces[id];
    record.userInterfaces_serialNumber = serialNumber;
    record.userInterfaces_type = type;
    record.userInterfaces_securityLevel = securityLevel;
    record.userInterfaces_fullArm = fullArm;
    record.userInterfaces_perimiterUser = perimiterUser;
    record.userInterfaces_annex = annex;
    record.userInterfaces_active = active;
    record.userInterfaces_attendance = attendance;
    record.userInterfaces_pinCodeColor = pinCodeColor;
    record.userInterfaces_tag_revision = tagRevision;
    // Each update clears this flag, so vtldb_setPUISent has to come after an update to have a
    // lasting effect.
    record.userInterfaces_PUI_sent = 0;
}

// Kept apart from vtldb_UpdateUserInterfaceShmem so that a change of the user's other data, as in
// vtldb_modifyUserInterface, leaves the lock links in the record as they are.
void vtldb_UpdateUserInterfaceIndirectLockShmem(struct shared_memory_s *area, int32_t id, uint8_t unlock, uint8_t lock1,
                                                uint8_t lock2, uint8_t lock3, uint8_t lock4, uint8_t lock5)
{
    if (area == nullptr || !db_table::hasRecord(kTable, id)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s: invalid user interface index %d", __func__, static_cast<int>(id));
        return;
    }
    userinterfaces_tbl_t &record = area->userInterfaces[id];
    record.userInterfaces_linkedDanalockForUnlock = unlock;
    record.userInterfaces_linkedDanalockForLock1 = lock1;
    record.userInterfaces_linkedDanalockForLock2 = lock2;
    record.userInterfaces_linkedDanalockForLock3 = lock3;
    record.userInterfaces_linkedDanalockForLock4 = lock4;
    record.userInterfaces_linkedDanalockForLock5 = lock5;
}

int vtldb_IsUserInterfaceRecordFree(const struct shared_memory_s *area, int32_t id)
{
    if (area == nullptr || !db_table::hasRecord(kTable, id)) {
        // An id without a record is reported as free, so the answer 1 does not mean that the id
        // can be written. Callers have to check the range themselves.
        return 1;
    }
    return isFree(area->userInterfaces[id]) ? 1 : 0;
}

int vtldb_isUiDuplicated(const struct shared_memory_s *area, uint8_t securityLevel, uint64_t serialNumber, uint8_t type)
{
    if (area == nullptr) {
        return 0;
    }
    // The master and the guard have one fixed record each, so for these levels the question is
    // only whether that record is occupied; the serial and type are not looked at.
    if (securityLevel == USERINTERFACE_LEVEL_MASTER) {
        return vtldb_IsUserInterfaceRecordFree(area, USERINTERFACE_MASTER_ID) ? 0 : 1;
    }
    if (securityLevel == USERINTERFACE_LEVEL_GUARD) {
        return vtldb_IsUserInterfaceRecordFree(area, USERINTERFACE_GUARD_ID) ? 0 : 1;
    }
    // Ordinary users clash when both serial and type agree, so a tag and a key fob may have the
    // same serial. PIN codes get a second check, vtldb_isPinCodeDuplicated, which also covers the
    // master.
    for (int32_t id = kFirstOrdinaryId; id <= kLastOrdinaryId; ++id) {
        const userinterfaces_tbl_t &record = area->userInterfaces[id];
        if (record.userInterfaces_serialNumber == serialNumber && record.userInterfaces_type == type) {
            return 1;
        }
    }
    return 0;
}

// Compares the PIN as a number with each PIN-code user from the master to id 31, active or not.
// The guard's record is outside the range. exceptId names the record being modified, whose own
// code is no clash; a new user passes -1, which matches no id.
int vtldb_isPinCodeDuplicated(const struct shared_memory_s *area, int32_t exceptId, uint32_t pin)
{
    if (area == nullptr) {
        return 0;
    }
    for (int32_t id = USERINTERFACE_MASTER_ID; id <= kLastOrdinaryId; ++id) {
        const userinterfaces_tbl_t &record = area->userInterfaces[id];
        if (id != exceptId && record.userInterfaces_type == USERINTERFACE_TYPE_PIN_CODE &&
            record.userInterfaces_pinCodeColor == pin) {
            return 1;
        }
    }
    return 0;
}

// Returns the id of the new user, -2 when the serial or PIN is already taken or equals the duress
// code, and -1 for other failures. An id of 0 asks for the lowest free ordinary record. The checks
// come before the first write, and the row is written before the record, so a refused insert
// leaves shared memory unchanged.
int32_t vtldb_addUserInterface(int32_t id, uint64_t serialNumber, uint8_t type, uint8_t securityLevel, uint8_t fullArm,
                               uint8_t perimiterUser, uint8_t annex, uint8_t active, uint8_t attendance,
                               uint32_t pinCodeColor, uint8_t tagRevision, uint8_t unlockDanalock,
                               uint8_t lockDanalock1, uint8_t lockDanalock2, uint8_t lockDanalock3,
                               uint8_t lockDanalock4, uint8_t lockDanalock5)
{
    shared_memory_s *shm = writableArea();
    if (shm == nullptr) {
        return -1;
    }
    if (securityLevel == USERINTERFACE_LEVEL_GUARD) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Add guard user currently is prohibited");
        return -1;
    }
    if (vtldb_isUiDuplicated(shm, securityLevel, serialNumber, type)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Found duplicated User Interface Entry");
        return -2;
    }
    if (type == USERINTERFACE_TYPE_PIN_CODE) {
        if (vtldb_isPinCodeDuplicated(shm, -1, pinCodeColor)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Found a user interface entry with a duplicated PIN code");
            return -2;
        }
        // Both sides are numbers, so a duress text of "0123" clashes with a PIN of 123. If the
        // codes were equal, keying one in could not tell a normal entry from one under duress.
        if (pinCodeColor == duressPinValue(*shm)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Can't add User Interface. The PIN code must be different from the duress code.");
            return -2;
        }
    }
    // With id 0 there is no record to test yet; the search further down picks one.
    if (id != 0 && !vtldb_IsUserInterfaceRecordFree(shm, id)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "User Interface Entry [%d] is not empty\n", static_cast<int>(id));
        return -1;
    }

    // The master goes to its fixed record whatever id was given, with the arm, perimeter and annex
    // flags and the lock links at 0. That record is known to be free here, because
    // vtldb_isUiDuplicated has already refused the call otherwise.
    if (securityLevel == USERINTERFACE_LEVEL_MASTER) {
        const uint32_t result =
            addUserInterface(serialNumber, type, "", USERINTERFACE_LEVEL_MASTER, attendance, 0, 0, 0, active,
                             pinCodeColor, USERINTERFACE_MASTER_ID, tagRevision, 0, 0, 0, 0, 0, 0);
        if (result != VTL_NO_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't add another User Interface. DB Error: %d", static_cast<int>(result));
            return -1;
        }
        vtldb_UpdateUserInterfaceShmem(shm, USERINTERFACE_MASTER_ID, serialNumber, type, USERINTERFACE_LEVEL_MASTER, 0,
                                       0, 0, active, attendance, pinCodeColor, tagRevision);
        vtldb_UpdateUserInterfaceIndirectLockShmem(shm, USERINTERFACE_MASTER_ID, 0, 0, 0, 0, 0, 0);
        // Set separately because vtldb_UpdateUserInterfaceShmem does not store the id.
        shm->userInterfaces[USERINTERFACE_MASTER_ID].userInterfaces_id = USERINTERFACE_MASTER_ID;
        ++shm->userInterfacesCount;
        return USERINTERFACE_MASTER_ID;
    }
    if (securityLevel > USERINTERFACE_LEVEL_HIGHEST) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to add User Interface. Unknown security level: %d",
                   static_cast<int>(securityLevel));
        return -1;
    }

    int32_t newId = id;
    if (newId != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "specificId[%d]", static_cast<int>(newId));
    } else {
        newId = kFirstOrdinaryId;
        // If records 2 to 31 are all used, the loop stops at 32 and the range check below refuses
        // it. The same check catches a given id such as 40, which vtldb_IsUserInterfaceRecordFree
        // has reported as free because it has no record.
        while (newId <= kLastOrdinaryId && !vtldb_IsUserInterfaceRecordFree(shm, newId)) {
            ++newId;
        }
    }
    // Record 1 is the master's and record 32 the guard's, whatever their state.
    if (newId < kFirstOrdinaryId || newId > kLastOrdinaryId) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to add User Interface. Bad index: %d", static_cast<int>(newId));
        return -1;
    }
    const uint32_t result = addUserInterface(serialNumber, type, "", securityLevel, attendance, fullArm, perimiterUser,
                                             annex, active, pinCodeColor, newId, tagRevision, unlockDanalock,
                                             lockDanalock1, lockDanalock2, lockDanalock3, lockDanalock4, lockDanalock5);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to add User Interface. DB Error: %d", static_cast<int>(result));
        return -1;
    }
    vtldb_UpdateUserInterfaceShmem(shm, newId, serialNumber, type, securityLevel, fullArm, perimiterUser, annex, active,
                                   attendance, pinCodeColor, tagRevision);
    vtldb_UpdateUserInterfaceIndirectLockShmem(shm, newId, 0, 0, 0, 0, 0, 0);
    // The range check above limits the id to 31, so the cast to one byte loses nothing.
    shm->userInterfaces[newId].userInterfaces_id = static_cast<uint8_t>(newId);
    ++shm->userInterfacesCount;
    return newId;
}

// Checks the request against the stored record, fills in a serial that was not given, then writes
// the row and finally the record. Returns -2 for a PIN another user has and VTL_INVALID_PARAMETER
// for other refusals, including a database error. The lock links, the label in the record and the
// connection count are not changed.
int32_t vtldb_modifyUserInterface(int32_t id, uint64_t serialNumber, uint8_t type, uint8_t securityLevel,
                                  uint8_t fullArm, uint8_t perimiterUser, uint8_t annex, uint8_t active,
                                  uint8_t attendance, uint32_t pinCodeColor)
{
    // The guard's id passes this range check and is refused further down by a test of its own; id
    // 0 is refused here.
    if (id < USERINTERFACE_MASTER_ID || id > USERINTERFACE_GUARD_ID) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't modify User Interface. Bad index: %d", static_cast<int>(id));
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = writableArea();
    if (shm == nullptr) {
        return VTL_INVALID_PARAMETER;
    }
    if (securityLevel == USERINTERFACE_LEVEL_ACCESS_ONLY && attendance == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't modify User Interface. Attendence should be always yes");
        return VTL_INVALID_PARAMETER;
    }
    // A reference into shared memory, not a copy. The steps below read the old serial and PIN
    // through it, so they must run before vtldb_UpdateUserInterfaceShmem overwrites the record.
    const userinterfaces_tbl_t &stored = shm->userInterfaces[id];
    // The type decides what the serial and colour fields mean, so it cannot be changed here: a
    // tag's colour would suddenly be read as a PIN.
    if (stored.userInterfaces_type != type) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't modify. UI index [%d] did not match type given [%d] shmem [%d]",
                   static_cast<int>(id), static_cast<int>(type), static_cast<int>(stored.userInterfaces_type));
        return VTL_INVALID_PARAMETER;
    }
    const bool pinCode = type == USERINTERFACE_TYPE_PIN_CODE;
    if (pinCode && pinCodeColor == duressPinValue(*shm)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't modify. The pin code must be different from the duress code.");
        return VTL_INVALID_PARAMETER;
    }
    // Applies to a master that uses a PIN code; it keeps that code usable at the keypad. A master
    // stored as a tag or key fob is not held to it.
    if (id == USERINTERFACE_MASTER_ID && pinCode && active == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The master user PIN code cannot be disabled");
        return VTL_INVALID_PARAMETER;
    }
    char serialText[24] = "hidden"; // a PIN-code user's serial number is its PIN
    if (!pinCode) {
        snprintf(serialText, sizeof serialText, "%016" PRIX64, serialNumber);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Modify User Interface: index[%d] sn[%s] type[%d] secLevel[%d] fullArm[%d] perimeter[%d] annex[%d] "
               "active[%d] attendence[%d]",
               static_cast<int>(id), serialText, static_cast<int>(type), static_cast<int>(securityLevel),
               static_cast<int>(fullArm), static_cast<int>(perimiterUser), static_cast<int>(annex),
               static_cast<int>(active), static_cast<int>(attendance));
    // The user's own record is excepted, so saving a user with its PIN unchanged is not taken for
    // a duplicate.
    if (pinCode && vtldb_isPinCodeDuplicated(shm, id, pinCodeColor)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Found a user interface entry with a duplicated PIN code");
        return -2;
    }

    // Serial 0 means not given, and each type deals with it in its own way before the row is
    // written, since modifyUserInterface refuses a serial of 0. A tag takes its stored serial, a
    // PIN-code user its stored serial and PIN, and a key fob must name a serial that belongs to
    // this user.
    switch (type) {
    case USERINTERFACE_TYPE_TAG:
        if (serialNumber == 0) {
            serialNumber = stored.userInterfaces_serialNumber;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Empty SN for tag index %d was fixed to [%016" PRIX64 "]",
                       static_cast<int>(id), serialNumber);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set SN for tag index %d to [%016" PRIX64 "]", static_cast<int>(id),
                       serialNumber);
        }
        break;
    case USERINTERFACE_TYPE_PIN_CODE:
        // A PIN-code record without a serial has no user in it, so there is nothing to modify and
        // no stored code to fall back on.
        if (stored.userInterfaces_serialNumber == USERINTERFACE_SERIAL_FREE) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't modify. User Interface not found");
            return VTL_INVALID_PARAMETER;
        }
        if (serialNumber == 0) {
            serialNumber = stored.userInterfaces_serialNumber;
            // Serial and PIN are two forms of one code, such as 0x3142 and 3142, so they are
            // restored together. Taking back only the serial would leave the keypad and the
            // duplicate check with different codes.
            pinCodeColor = stored.userInterfaces_pinCodeColor;
        }
        break;
    case USERINTERFACE_TYPE_KEY_FOB:
        if (!keyFobOwnsUserInterface(*shm, id, serialNumber)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Can't modify. User Interface index [%d]: no key fob with serial number [%016" PRIX64
                       "] belongs to user interface [%d]",
                       static_cast<int>(id), serialNumber, static_cast<int>(id));
            return VTL_INVALID_PARAMETER;
        }
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't modify. Unknown User Interface type");
        return VTL_INVALID_PARAMETER;
    }

    if (securityLevel > USERINTERFACE_LEVEL_HIGHEST) {
        return VTL_NO_ERROR;
    }
    if (securityLevel == USERINTERFACE_LEVEL_MASTER) {
        id = USERINTERFACE_MASTER_ID;
    }
    // The guard's record changes only through the guard functions: whatever
    // level a caller names, it never becomes a user that could be activated.
    if (securityLevel == USERINTERFACE_LEVEL_GUARD || id == USERINTERFACE_GUARD_ID) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modify guard user is prohibited");
        return VTL_INVALID_PARAMETER;
    }
    const uint32_t result = modifyUserInterface(serialNumber, type, "", securityLevel, attendance, fullArm,
                                                perimiterUser, annex, active, pinCodeColor, id);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't modify User Interface. DB Error: %d", static_cast<int>(result));
        return VTL_INVALID_PARAMETER;
    }
    // The revision is not a parameter of this function, but vtldb_UpdateUserInterfaceShmem
    // overwrites the field, so it is read from the record first and passed back as 0 or 1.
    const uint8_t tagRevision = shm->userInterfaces[id].userInterfaces_tag_revision != 0 ? 1 : 0;
    vtldb_UpdateUserInterfaceShmem(shm, id, serialNumber, type, securityLevel, fullArm, perimiterUser, annex, active,
                                   attendance, pinCodeColor, tagRevision);
    return VTL_NO_ERROR;
}

// Gives the guard a new code and activates it, first in the row, then in the record. For PIN 42
// the row gets colour 42, serial "0042" and active 1, and the record gets 42, 0x42 and 1.
uint32_t vtldb_modifyGuardPin(uint32_t pin)
{
    shared_memory_s *shm = writableArea();
    if (shm == nullptr) {
        return kNoWritableArea;
    }
    // A larger number would not survive storage: 12345 has the serial 0x12345, which storedSerial
    // would cut to "2345", so row and record would hold different codes.
    if (pin > kHighestPin) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't modify the guard PIN: not a code of 4 digits");
        return VTL_INVALID_PARAMETER;
    }
    const uint64_t serial = pinSerial(pin);
    db_internal::Params params;
    params.integer("userInterfaces_pinCodeColor", static_cast<int32_t>(pin))
        .text("userInterfaces_serialNumber", storedSerial(serial, USERINTERFACE_TYPE_PIN_CODE).c_str())
        .integer("userInterfaces_active", 1);
    const uint32_t result = updateGuardRow(params);
    // Returning here leaves the record untouched, so after a refused statement the guard's
    // previous code and state stay in force.
    if (result != VTL_NO_ERROR) {
        return result;
    }
    // The code before the flag: the keypad never sees an active guard with
    // half a code.
    userinterfaces_tbl_t &guard = shm->userInterfaces[USERINTERFACE_GUARD_ID];
    guard.userInterfaces_pinCodeColor = pin;
    guard.userInterfaces_serialNumber = serial;
    // Release order keeps the two stores above from being moved behind the flag; a plain store
    // would let the compiler or processor show the flag first.
    __atomic_store_n(&guard.userInterfaces_active, 1, __ATOMIC_RELEASE);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Guard user PIN updated in shmem and db");
    return VTL_NO_ERROR;
}

// Works in the opposite order to vtldb_modifyGuardPin: the flag in shared memory drops before
// anything that can fail, and the default code reaches the record only after the row has accepted
// it.
uint32_t vtldb_deactivateGuard(void)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set the default guard PIN");
    shared_memory_s *shm = writableArea();
    if (shm == nullptr) {
        return kNoWritableArea;
    }
    // Inactive first, so that neither the old code nor the default is ever
    // accepted on the way; a refused statement keeps the record inactive.
    userinterfaces_tbl_t &guard = shm->userInterfaces[USERINTERFACE_GUARD_ID];
    __atomic_store_n(&guard.userInterfaces_active, 0, __ATOMIC_RELEASE);

    // Read after the flag is cleared, so the time spent on the settings file does not keep the old
    // code valid any longer.
    const uint32_t pin = defaultGuardPin();
    const uint64_t serial = pinSerial(pin);
    db_internal::Params params;
    params.integer("userInterfaces_pinCodeColor", static_cast<int32_t>(pin))
        .text("userInterfaces_serialNumber", storedSerial(serial, USERINTERFACE_TYPE_PIN_CODE).c_str())
        .integer("userInterfaces_active", 0);
    const uint32_t result = updateGuardRow(params);
    // On failure the record keeps the old code but stays inactive, and vtldb_findUserInterface
    // passes over inactive records.
    if (result != VTL_NO_ERROR) {
        return result;
    }
    guard.userInterfaces_pinCodeColor = pin;
    guard.userInterfaces_serialNumber = serial;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updated guard to 'inactive' in shmem and db");
    return VTL_NO_ERROR;
}

// Counts in shared memory only; no row is written. The guard's record is outside the accepted
// range, and the user's active flag is not looked at.
uint32_t vtldb_modifyUserInterfaceArmCounter(int32_t index)
{
    if (index < 0 || index > kLastOrdinaryId) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't modify User Interface. Bad index: %d", static_cast<int>(index));
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = writableArea();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    countArming(shm->userInterfaces[index]);
    return VTL_NO_ERROR;
}

// The stricter form of the function above: the id must lie between the master's and 31, and the
// user must be active, or nothing is counted.
uint32_t vtldb_modifyUserInterfaceArmCounterByAuthenticatedUserId(int32_t userId)
{
    if (userId < USERINTERFACE_MASTER_ID || userId > kLastOrdinaryId) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't modify User Interface. The given userId doesn't exist. [%d]",
                   static_cast<int>(userId));
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = writableArea();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    userinterfaces_tbl_t &record = shm->userInterfaces[userId];
    if (record.userInterfaces_active == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't modify User Interface. The given userId doesn't active. [%d]",
                   static_cast<int>(userId));
        return VTL_INVALID_PARAMETER;
    }
    countArming(record);
    return VTL_NO_ERROR;
}

uint32_t vtldb_updateDuressPincode(const char *text)
{
    if (text == nullptr) {
        return VTL_INVALID_PARAMETER;
    }
    // Lives outside both lambdas because it carries the text from the first to the second: the
    // write step fills it and the bind step, which runs later, stores it in the row.
    std::string stored;
    return setPanelConfigColumn(
        [&](shared_memory_s &shm) {
            char(&field)[CONFIG_PIN_CODE_SIZE] = shm.passwords.password_duressPinCode;
            // A text longer than the field is cut to its size less one and terminated. The string
            // for the row is then read back from the field, not from the argument, so both places
            // hold the same, possibly shortened, code.
            vtlutils_strlcpy(field, text, sizeof field);
            stored = field;
        },
        [&](db_internal::Params &params) { params.text("password_duressPinCode", stored.c_str()); });
}

// The value goes to the shared field and the column as it was given, without being reduced to 0 or
// 1. Shared memory is written first, and a failed row update is returned to the caller.
uint32_t vtldb_setRequirePinCodeFlag(uint8_t value)
{
    return setPanelConfigColumn(
        [&](shared_memory_s &shm) { shm.panelParameters.panel_config_requirePinCode = value; },
        [&](db_internal::Params &params) { params.integer("panel_config_requirePinCode", value); });
}

} // extern "C"
