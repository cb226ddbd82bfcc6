// Table `users`: the users' access codes, disarm rules and arming and
// disarming hours, ids 1 to 32 in shared records 1 to 32. Record 0 is no
// user: its first 8 bytes are the users header, so the module's records start
// at record 1 and no row, key or index ever reaches record 0.

#include "db_Users.h"

#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr int32_t kFirstUser = 1;
// USERS_RECORDS counts record 0 as well, so one is taken off to leave the number of real users.
constexpr int32_t kUserCount = USERS_RECORDS - 1;

// Declared ahead of its body because the table description below stores its address, while the
// body itself reads that description through kTable.
int users_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

#define USER(name, member, kind) DBT_RECORD(users_tbl_t, name, member, kind)

// The position of an entry matters: kPrintOrder picks columns by their index here, so adding or
// moving an entry means renumbering that list. The insert statement further down names its columns
// separately and must be kept in step too.
constexpr db_table::Column kColumns[] = {
    USER("user_id", user_id, Int),
    USER("user_accessCode", user_accessCode, Text).secret(),
    USER("user_disarmAfterAlarmOnly", user_disarmAfterAlarmOnly, Flag),
    USER("user_disarmAfterIntrusionAlarmDelay", user_disarmAfterIntrusionAlarmDelay, Int),
    USER("user_arm_main_hours", user_arm_main_hours, Text),
    USER("user_arm_perimeter_hours", user_arm_perimeter_hours, Text),
    USER("user_disarm_main_hours", user_disarm_main_hours, Text),
    USER("user_disarm_perimeter_hours", user_disarm_perimeter_hours, Text),
};

// Every column but the access code.
constexpr uint16_t kPrintOrder[] = {0, 2, 3, 4, 5, 6, 7};

} // namespace

namespace db_tables {

// A constexpr variable at namespace scope is local to its file by default; extern gives it
// external linkage. The lambda fills the fields one by one while the result stays a compile-time
// constant.
extern constexpr db_table::Table users = [] {
    // The base offset skips one whole record, so key 1 falls on users[1] and key 3, two records
    // further, on users[3].
    db_table::Table t = db_table::indexedTable<users_tbl_t>(offsetof(shared_memory_s, users) + sizeof(users_tbl_t),
                                                            kUserCount, kFirstUser);
    t.table = "users";
    t.keyColumn = "user_id";
    t.tag = "DB_USER";
    t.parserName = "users_tbl_parser_cb";
    t.loaderName = "vtldb_getUserParams";
    t.rowType = "users_tbl_t";
    t.parser = users_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.printOrder = kPrintOrder;
    t.printOrderCount = std::size(kPrintOrder);
    t.unknownColumn = db_table::warnUnknownColumn;
    return t;
}();
// A description that breaks the table rules stops the build here instead of failing at run time.
static_assert(db_table::isValid(users), "users description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::users;

int users_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getUserParams(struct shared_memory_s *area, int32_t id)
{
    return db_table::load(kTable, area, id);
}

void vtldb_usersTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller)
{
    db_table::print(kTable, area, id, caller);
}

// Writes one user to the database and to shared memory from a single cleaned copy, so both hold
// the same values. The index is checked before the record, so a bad index with a null record gives
// VTL_DB_BUFFER_TOO_SMALL.
uint32_t vtldb_insertUserByIndex(const users_tbl_t *record, int32_t index)
{
    if (!db_table::checkRecordKey(kTable, index, __func__, "user")) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    if (record == nullptr) {
        return VTL_INVALID_PARAMETER;
    }
    // The slot gets what a reload of the row gives: its id is the row's key,
    // texts are terminated, padding is zero.
    users_tbl_t user;
    std::memcpy(&user, record, sizeof user);
    // The id in the caller's record is ignored: a record carrying id 9 but inserted at index 4 is
    // stored as user 4. The checked range of 1 to 32 fits the narrower type.
    user.user_id = static_cast<uint8_t>(index);
    db_table::terminateText(user.user_accessCode);
    db_table::terminateText(user.user_arm_main_hours);
    db_table::terminateText(user.user_arm_perimeter_hours);
    db_table::terminateText(user.user_disarm_main_hours);
    db_table::terminateText(user.user_disarm_perimeter_hours);
    std::memset(user.pad_254, 0, sizeof user.pad_254);

    // The first lambda writes the row and returns its result, the second updates the shared copy.
    // Both capture the local user by reference, so neither may run after this function returns.
    return db_table::setDatabaseFirst(
        [&] {
            // The finished statement takes about 250 characters; longer or additional column names
            // need a larger buffer, as snprintf would cut the text off.
            char sql[300];
            // Only fixed names are formatted into the text, while the values are bound to ?1 to
            // ?8. OR REPLACE makes the same call serve for a new user and for changing an existing
            // one.
            snprintf(sql, sizeof sql,
                     "INSERT OR REPLACE INTO %s (%s, %s, %s, %s, %s, %s, %s, %s) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
                     kTable.table, kTable.keyColumn, "user_accessCode", "user_disarmAfterAlarmOnly",
                     "user_disarmAfterIntrusionAlarmDelay", "user_arm_main_hours", "user_arm_perimeter_hours",
                     "user_disarm_main_hours", "user_disarm_perimeter_hours");
            db_internal::Params params;
            // The order of these calls must follow the column list in the statement, since the
            // placeholders are numbered.
            params.integer(kTable.keyColumn, index)
                .text("user_accessCode", user.user_accessCode)
                .integer("user_disarmAfterAlarmOnly", user.user_disarmAfterAlarmOnly)
                .integer("user_disarmAfterIntrusionAlarmDelay", user.user_disarmAfterIntrusionAlarmDelay)
                .text("user_arm_main_hours", user.user_arm_main_hours)
                .text("user_arm_perimeter_hours", user.user_arm_perimeter_hours)
                .text("user_disarm_main_hours", user.user_disarm_main_hours)
                .text("user_disarm_perimeter_hours", user.user_disarm_perimeter_hours);
            const uint32_t result = transact_getreclist(nullptr, sql, params.record());
            if (result != VTL_NO_ERROR) {
                // The message gives just the index and the result, which keeps the access code out
                // of the log.
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Insert of user index %d failed: %u", static_cast<int>(index),
                           static_cast<unsigned>(result));
            }
            return result;
        },
        [&](shared_memory_s &area) {
            // Must be read before the slot is overwritten. If slot 5 already holds id 5 this is a
            // change to a counted user; if it holds 0 the user is new.
            const bool isNew = area.users[index].user_id != static_cast<uint8_t>(index);
            area.users[index] = user;
            // Record 0 has the type of a user but holds the header, so the header is copied out,
            // changed and copied back, and only when the count was altered.
            users_header_s header = db_table::recordHeader<users_header_s>(area.users);
            if (db_table::countRecordChange(header.numberOfUsers, !isNew, true)) {
                db_table::setRecordHeader(area.users, header);
            }
        });
}

uint32_t vtldb_removeUserByIndex(int32_t index)
{
    // The index is used directly as a subscript below; an index of 0 would make the memset wipe
    // the header.
    if (!db_table::checkRecordKey(kTable, index, __func__, "user")) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    return db_table::setDatabaseFirst([&] { return db_table::deleteRow(kTable, index); },
                                      [&](shared_memory_s &area) {
                                          // A slot that held no user was not counted.
                                          const bool wasUsed = area.users[index].user_id != 0;
                                          // Zeroing the slot sets its id to 0, which marks it as
                                          // free, so wasUsed has to be taken first.
                                          std::memset(&area.users[index], 0, sizeof area.users[index]);
                                          users_header_s header = db_table::recordHeader<users_header_s>(area.users);
                                          if (db_table::countRecordChange(header.numberOfUsers, wasUsed, false)) {
                                              db_table::setRecordHeader(area.users, header);
                                          }
                                      });
}

// Changes shared memory only and writes nothing to the database. Without shared memory the call
// returns silently, and the caller is not told.
void vtldb_setUserIdInUsersCommon(uint32_t userId)
{
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr) {
        return;
    }
    // Reading the whole header first keeps numberOfUsers intact when it is written back with the
    // new current user.
    users_header_s header = db_table::recordHeader<users_header_s>(area->users);
    header.currentUserId = userId;
    db_table::setRecordHeader(area->users, header);
}

} // extern "C"
