// Table `user_interfaces`: the panel's users as the means they identify
// themselves with, ids 1 to 32 in shared records 1 to 32. A user interface is
// not a device: its row fills only its record.
//
// A PIN-code user's serial number is its PIN's digits read as hexadecimal
// digits (the keypad looks users up by the code in that form) and its colour
// field is the PIN as a number: neither is ever logged.

#include "db_UserInterfaces.h"

#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlutils_strings.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <string>

namespace {

constexpr int32_t kLastRecord = USERINTERFACES_RECORDS - 1;
constexpr uint32_t kDefaultFobTagColour = 98; // a key fob or tag stored without a colour

int user_interfaces_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

uint8_t typeOf(const db_table::RowContext &row)
{
    return row.record[offsetof(userinterfaces_tbl_t, userInterfaces_type)];
}

bool isPinCode(const db_table::RowContext &row)
{
    return typeOf(row) == USERINTERFACE_TYPE_PIN_CODE;
}

// Hexadecimal digits up to the first other character, into 64 bits.
uint64_t readSerial64(const char *text)
{
    uint64_t value = 0;
    for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
        const char c = *p;
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        value = (value << 4) | digit;
    }
    return value;
}

int parseSerial(const db_table::RowContext &, const db_table::Column &column, void *field, const char *text)
{
    db_table::storeInteger(field, column.width, static_cast<int64_t>(readSerial64(text)));
    return 0;
}

void printSerial(const db_table::RowContext &row, const db_table::Column &column, const void *field)
{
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

constexpr db_table::Codec kSerialCodec{parseSerial, nullptr, printSerial};
constexpr db_table::Codec kColourCodec{parseColour, nullptr, printColour};

#define UI(name, member, kind) DBT_RECORD(userinterfaces_tbl_t, name, member, kind)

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

extern constexpr db_table::Table user_interfaces = [] {
    db_table::Table t = db_table::indexedTable<userinterfaces_tbl_t>(offsetof(shared_memory_s, userInterfaces),
                                                                     USERINTERFACES_RECORDS, 0);
    t.table = "user_interfaces";
    t.keyColumn = "userInterfaces_id";
    t.tag = "DB_UI";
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
    char text[17];
    if (type == USERINTERFACE_TYPE_PIN_CODE) {
        snprintf(text, sizeof text, "%04X", static_cast<unsigned>(serialNumber & 0xFFFFu));
    } else {
        snprintf(text, sizeof text, "%016" PRIX64, serialNumber);
    }
    return text;
}

// The checks of the row insert and modify; the serial number is never logged.
bool rowArgumentsValid(const char *function, uint64_t serialNumber, int32_t id)
{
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
    if (!db_table::hasRecord(kTable, id)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s: invalid user interface index %d", function, static_cast<int>(id));
        result = VTL_DB_BUFFER_TOO_SMALL;
        return nullptr;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        result = VTL_NULL_POINTER;
        return nullptr;
    }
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
    record->*flag = 1;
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
        return -1;
    }
    return value;
}

} // namespace

extern "C" {

uint32_t vtldb_getUserInterfaces(struct shared_memory_s *area, int32_t id)
{
    return db_table::load(kTable, area, id);
}

void vtldb_userinterfacesTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller)
{
    db_table::print(kTable, area, id, caller);
}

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

uint32_t modifyUserInterface(uint64_t serialNumber, uint8_t type, const char *label, uint8_t securityLevel,
                             uint8_t attendance, uint8_t fullArm, uint8_t perimiterUser, uint8_t annex, uint8_t active,
                             uint32_t pinCodeColor, int32_t id)
{
    if (!rowArgumentsValid(__func__, serialNumber, id)) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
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

int32_t vtldb_findUserInterface(const struct shared_memory_s *area, int32_t /*reserved*/, uint64_t serialNumber)
{
    // The value is left out: for a PIN-code user it is the PIN.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Look for serialNumber");
    if (area != nullptr) {
        for (int32_t id = 1; id <= kLastRecord; ++id) {
            const userinterfaces_tbl_t &record = area->userInterfaces[id];
            if (record.userInterfaces_serialNumber == serialNumber && record.userInterfaces_active != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Found UI [%d]", static_cast<int>(id));
                return id;
            }
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "UI not found");
    return -1;
}

int32_t vtldb_get_linkedDanalockForUnlock_Value(int32_t id)
{
    char sql[150];
    snprintf(sql, sizeof sql, "SELECT %s FROM %s WHERE %s = %d", "userInterfaces_linkedDanalockForUnlock", kTable.table,
             kTable.keyColumn, static_cast<int>(id));
    return queryInteger(sql);
}

int32_t vtldb_check_userinterface_with_userid(int32_t id)
{
    char sql[150];
    snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM %s WHERE %s = %d", kTable.table, kTable.keyColumn,
             static_cast<int>(id));
    return queryInteger(sql);
}

uint32_t vtldb_setPUISent(int32_t id)
{
    return setFlag(__func__, id, &userinterfaces_tbl_t::userInterfaces_PUI_sent, "userInterfaces_PUI_sent");
}

uint32_t vtldb_setTagAsKTZ(int32_t id)
{
    return setFlag(__func__, id, &userinterfaces_tbl_t::userInterfaces_tag_is_KTZ, "userInterfaces_tag_is_KTZ");
}

} // extern "C"
