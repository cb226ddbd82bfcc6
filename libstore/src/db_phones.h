// What the two phone tables share: the remote change of one number. Both
// tables are an id column and a number column; their modules differ only in
// their description and log texts.
#ifndef DB_PHONES_H
#define DB_PHONES_H

#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "shmem.h"
#include "logging_vtl.h"
#include "vtlutils_strings.h"

#include <cstdio>
#include <cstring>

namespace db_phones {

// The ids a remote command may change, in both tables.
constexpr uint8_t kFirstSettableId = 1;
constexpr uint8_t kLastSettableId = 10;

enum : uint32_t {
    kActionAdd = 1,
    kActionModify = 2,
    kActionDelete = 3,
};

// The setter of table t (column 0 the id, column 1 the number): the shared
// slot first, then the row. function names the setter in the log.
inline uint32_t updateNumber(const db_table::Table &t, uint8_t id, const char *number, uint32_t action,
                             const char *function, const char *invalidActionLog)
{
    if (id < kFirstSettableId || id > kLastSettableId) {
        return VTL_INVALID_PARAMETER;
    }
    if (number == nullptr) {
        number = "";
    }
    const db_table::Column &numberColumn = t.columns[1];
    db_table::RowContext row;
    if (!db_table::rowOf(t, getSharedMemoryWritable(), id, row)) {
        return VTL_NULL_POINTER; // no shared area: every settable id has a slot
    }
    char *slot = static_cast<char *>(db_table::fieldOf(row, numberColumn));
    std::memset(slot, 0, numberColumn.width);
    vtlutils_strlcpy(slot, number, numberColumn.width);

    char sql[150];
    int length = 0;
    db_internal::Params params;
    const db_record_t *bound = nullptr;
    if (action == kActionDelete) {
        length = snprintf(sql, sizeof sql, "DELETE FROM %s WHERE %s = %d", t.table, t.keyColumn, id);
    } else if (action == kActionAdd || action == kActionModify) {
        length = snprintf(sql, sizeof sql, "INSERT OR REPLACE INTO %s (%s,%s) VALUES (?1,?2)", t.table, t.keyColumn,
                          numberColumn.name);
        // The table keeps the whole number; only the shared slot is cut.
        bound = params.integer(t.keyColumn, id).text(numberColumn.name, number).record();
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, invalidActionLog, static_cast<int>(action));
        return VTL_NO_ERROR;
    }
    if (length < 0 || static_cast<size_t>(length) >= sizeof sql) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "(%s) Memory allocation wasn't possible", function);
        return VTL_NULL_POINTER;
    }
    if (transact_getreclist(nullptr, sql, bound) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", sql);
        return VTL_INVALID_PARAMETER;
    }
    return VTL_NO_ERROR;
}

} // namespace db_phones

#endif
