// The database access layer: the transaction calls of every table module,
// the record lists, device removal and the process's exit and signal hooks.

#include "db.h"

#include "boardenv.h"
#include "common_vtl.h"
#include "db_KeyFobs.h"
#include "db_TagReaders.h"
#include "db_backgroundWriter.h"
#include "db_internal.h"
#include "device_families.h"
#include "logging_vtl.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using db_internal::_sqlite3_open;
using db_internal::finalizeStatement;
using db_internal::mapResult;

namespace {

void errorLogCallback(void * /*context*/, int code, const char *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Database error: %d %s", code, message != nullptr ? message : "");
}

// Open the process's connection and set the busy timeout again; 0 or 15 + r.
uint32_t openAndArm(sqlite3 **db)
{
    uint32_t rc = _sqlite3_open();
    if (rc != 0) {
        return rc;
    }
    *db = db_internal::handle();
    if (*db == nullptr) {
        return mapResult(SQLITE_MISUSE);
    }
    return mapResult(db_internal::armBusyWait(*db));
}

// Runs sql on the process's connection, each result row through parser
// (NULL: rows are dropped); 0 or 15 + r.
uint32_t execOnConnection(const char *sql, db_tbl_parser_cb parser, void *record)
{
    const auto statement = db_internal::statementLock();
    sqlite3 *db = nullptr;
    uint32_t rc = openAndArm(&db);
    if (rc != 0) {
        return rc;
    }
    char *error = nullptr;
    int r = sqlite3_exec(db, sql, parser, record, &error);
    sqlite3_free(error);
    return mapResult(r);
}

// Every page of the main database of from into to, in one step (SQLite's
// online backup: a consistent read of from, one write transaction on to; the
// connections' busy handlers wait for a database another program holds).
// 0 or 15 + r.
uint32_t copyPages(sqlite3 *to, sqlite3 *from)
{
    sqlite3_backup *backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr) {
        return mapResult(sqlite3_errcode(to));
    }
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    return mapResult(step == SQLITE_DONE ? finish : step);
}

// Every page between the process's database and the file at a real path:
// into the file (intoFile), or out of it into the database. 0 or the error.
uint32_t movePages(const std::string &file, bool intoFile)
{
    const auto statement = db_internal::statementLock();
    sqlite3 *live = nullptr;
    uint32_t rc = openAndArm(&live);
    sqlite3 *copy = nullptr;
    if (rc == 0) {
        // The copy is keyed exactly when the database is, or the pages could not move.
        const bool plain = !db_internal::is_db_encrypted(boardenv::path(VTLDB_PATH).c_str());
        rc = db_internal::openConnection(file.c_str(), plain, &copy);
    }
    if (rc == 0) {
        rc = intoFile ? copyPages(copy, live) : copyPages(live, copy);
    }
    if (copy != nullptr) {
        sqlite3_close_v2(copy);
    }
    return rc;
}

void logStatementFailure(sqlite3 *db, const char *function, int rc)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "<%s>[ERROR]: (%d): %s [%s]\n", function, rc, sqlite3_errstr(rc),
               db != nullptr ? sqlite3_errmsg(db) : "");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[ERR extend]: %s\n",
               db != nullptr ? sqlite3_errstr(sqlite3_extended_errcode(db)) : "");
}

} // namespace

extern "C" {

uint32_t transact_fast(const char *sql)
{
    // SQLite takes a log callback only before its first initialisation.
    static std::once_flag logInstalled;
    std::call_once(logInstalled, [] { sqlite3_config(SQLITE_CONFIG_LOG, errorLogCallback, nullptr); });

    return execOnConnection(sql, nullptr, nullptr);
}

uint32_t transact_getvalue(void *out, uint32_t outSize, const char *sql, const db_record_t *params)
{
    const auto statement = db_internal::statementLock();
    sqlite3 *db = nullptr;
    uint32_t rc = openAndArm(&db);
    if (rc != 0) {
        return rc;
    }
    sqlite3_stmt *stmt = nullptr;
    int r = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (r != SQLITE_OK) {
        finalizeStatement(stmt);
        return mapResult(r);
    }
    if (params != nullptr) {
        db_internal::dobind(stmt, params); // a failing bind shows in the step
    }
    char *text = static_cast<char *>(out);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_INTEGER:
            // Never more than the caller's buffer: outSize 0 means an int32_t.
            if (out != nullptr && (outSize == 0 || outSize >= sizeof(int32_t))) {
                int32_t value = sqlite3_column_int(stmt, 0);
                memcpy(out, &value, sizeof value);
            }
            break;
        case SQLITE_TEXT:
            if (out != nullptr && outSize > 0) {
                const unsigned char *value = sqlite3_column_text(stmt, 0);
                size_t length = value != nullptr ? strlen(reinterpret_cast<const char *>(value)) : 0;
                if (length > outSize - 1) {
                    length = outSize - 1;
                }
                if (length > 0) {
                    memcpy(text, value, length);
                }
                text[length] = '\0';
            }
            break;
        default:
            break;
        }
    } else if (out != nullptr) {
        if (outSize == 0) {
            int32_t none = -1;
            memcpy(out, &none, sizeof none);
        } else {
            text[0] = '\0';
        }
    }
    rc = sqlite3_step(stmt) == SQLITE_DONE ? 0u : static_cast<uint32_t>(VTL_DB_VALUE_NOT_FOUND);
    finalizeStatement(stmt);
    return rc;
}

uint32_t transact_getreclist(db_reclist_t *outList, const char *sql, const db_record_t *params)
{
    const auto statement = db_internal::statementLock();
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    int r = SQLITE_OK;
    uint32_t rc = _sqlite3_open();
    if (rc != 0) {
        r = static_cast<int>(rc) - 15;
    } else {
        db = db_internal::handle();
        r = db != nullptr ? db_internal::armBusyWait(db) : SQLITE_MISUSE;
    }
    if (r == SQLITE_OK) {
        r = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    }
    if (params != nullptr) {
        if (r != SQLITE_OK) {
            logStatementFailure(db, __func__, r);
        } else {
            r = db_internal::dobind(stmt, params);
        }
    }
    if (r == SQLITE_OK) {
        r = db_internal::dostep_reclist(stmt, outList);
    }
    if (r != SQLITE_OK) {
        logStatementFailure(db, __func__, r);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "outreclist->reclen  = %d",
                   outList != nullptr ? static_cast<int>(outList->reclen) : 0);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "stmt = %p", static_cast<void *>(stmt));
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[ERR extend]: %s\n",
                   db != nullptr ? sqlite3_errstr(sqlite3_extended_errcode(db)) : "");
    }
    finalizeStatement(stmt);
    return mapResult(r);
}

uint32_t transact_getTblRecord(void *record, const char *sql, db_tbl_parser_cb parser)
{
    return execOnConnection(sql, parser, record);
}

void check_parser_cb_parameters(int argc, char **argv, char **columnNames, const char *file, const char *function,
                                uint32_t line)
{
    file = file != nullptr ? file : "";
    function = function != nullptr ? function : "";
    if (argc > 0 && argv == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Parameter argv has a value of null (%s [%s: %u])", file, function, line);
        return;
    }
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) {
            const char *name = (columnNames != nullptr && columnNames[i] != nullptr) ? columnNames[i] : "<unknown>";
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Column %s has a value of null (%s [%s: %u])", name, file, function, line);
        }
    }
}

void db_record_free(db_record_t *record)
{
    if (record == nullptr || record->fldlen == 0 || record->fields == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < record->fldlen; ++i) {
        db_field_t &field = record->fields[i];
        free(field.name);
        field.name = nullptr;
        if (field.type == DB_FIELD_TEXT) {
            free(field.value.text);
            field.value.text = nullptr;
        }
    }
    free(record->fields);
    record->fields = nullptr;
}

uint32_t vtldb_reclist_free(db_reclist_t *list)
{
    if (list == nullptr || list->first == nullptr) {
        return 0;
    }
    db_record_t *record = list->first;
    while (record != nullptr) {
        db_record_t *next = record->next;
        db_record_free(record);
        free(record);
        record = next;
    }
    list->first = nullptr;
    list->reclen = 0;
    return 0;
}

void vtldb_reclist_print(const char *title, const db_reclist_t *list)
{
    title = title != nullptr ? title : "";
    if (list == nullptr) {
        printf("%s: Record list pointer is NULL\n", title);
        return;
    }
    if (list->reclen == 0 || list->first == nullptr) {
        printf("%s: Record list - empty(reclen = %d)\n", title, static_cast<int>(list->reclen));
        return;
    }
    printf("%s: Record list len = %d\n", title, static_cast<int>(list->reclen));
    printf("\n [%s]<RECORD LIST>: reclen = %d\n", title, static_cast<int>(list->reclen));
    for (const db_record_t *record = list->first; record != nullptr; record = record->next) {
        printf("fldlen = %d: ", static_cast<int>(record->fldlen));
        for (uint32_t i = 0; record->fields != nullptr && i < record->fldlen; ++i) {
            const db_field_t &field = record->fields[i];
            const char *name = field.name != nullptr ? field.name : "";
            if (field.type == DB_FIELD_INTEGER) {
                printf("name = %s, val = %d; ", name, static_cast<int>(field.value.integer));
            } else {
                const char *value =
                    (field.type == DB_FIELD_TEXT && field.value.text != nullptr) ? field.value.text : "";
                printf("name = %s, val = %s; ", name, value);
            }
        }
        printf("\n");
    }
    printf("============================\n\n");
}

uint32_t removeDevice(uint32_t group, int32_t index)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device group: %d , Group index: %d ", static_cast<int>(group),
               static_cast<int>(index));
    const device_families::Family *family = device_families::ofRemoveCode(group);
    if (family == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    if (family->table == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Keypads are currently not supported");
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // A removed key fob or tag reader starts again from sequence number 0. The
    // setters ignore a slot outside their family; an index that does not fit
    // their argument is passed as 0 rather than cut onto another slot.
    const uint16_t slot = (index >= 0 && index <= UINT16_MAX) ? static_cast<uint16_t>(index) : 0;
    if (family->group == device_families::Group::KeyFobs) {
        vtldb_ModifyKeyFobDeviceLastSeqNum(0, slot);
    }
    if (family->group == device_families::Group::TagReaders) {
        vtldb_ModifyTagReaderDeviceLastSeqNum(0, slot);
    }
    const db_table::Table &t = *family->table;
    const char *sequenceColumn = family->sequenceColumn;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Remove group from DB: %s,  %s, %s, %s ", t.table, t.learnedColumn, t.serialColumn,
               t.keyColumn);
    char sql[256];
    db_internal::Params params;
    // "No device" as the rows store serials (8 hexadecimal digits), so that
    // a reload reads the same 0xFFFFFFFF that the shared area holds.
    params.integer(t.learnedColumn, 0).text(t.serialColumn, "FFFFFFFF");
    if (sequenceColumn != nullptr) {
        // The reset sequence number reaches the row with the removal itself:
        // the setter's background write may come only after a reload of the
        // row, which would then bring the old number back for good.
        snprintf(sql, sizeof sql, "UPDATE %s SET %s = ?1, %s = ?2, %s = ?3 WHERE %s = ?4", t.table, t.learnedColumn,
                 t.serialColumn, sequenceColumn, t.keyColumn);
        params.integer(sequenceColumn, 0);
    } else {
        snprintf(sql, sizeof sql, "UPDATE %s SET %s = ?1, %s = ?2 WHERE %s = ?3", t.table, t.learnedColumn,
                 t.serialColumn, t.keyColumn);
    }
    params.integer(t.keyColumn, index);
    return transact_getreclist(nullptr, sql, params.record());
}

void db_cleanup(void)
{
    db_internal::closeHandle();
}

void db_stopWrites(void)
{
    db_backgroundWriter::stopForExit();
}

void proc_signal_handler(int signal)
{
    // Only async-signal-safe calls here: the signal may have struck inside
    // SQLite or the logger. A stop (SIGTERM, SIGINT) is handed to the
    // process's signal watcher, which stores the queued writes first; a
    // second stop within the storing's bound is ignored; any other signal, a
    // stop after that bound, or a process without its watcher (a child
    // forked after the opening) takes the default effect at once. The
    // connection is never closed here: SQLite's journal keeps the file
    // consistent.
    if ((signal == SIGTERM || signal == SIGINT) && db_internal::passStopToWatcher(signal)) {
        return;
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

uint32_t db_saveCopy(const char *path)
{
    if (path == nullptr) {
        return VTL_NULL_POINTER;
    }
    const std::string target = boardenv::path(path);
    unlink(target.c_str()); // made afresh, never through what stood there
    const uint32_t rc = movePages(target, true);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The database could not be copied to %s: %s", path, vtl_getErrorString(rc));
        unlink(target.c_str());
    }
    return rc;
}

uint32_t db_restoreCopy(const char *path)
{
    if (path == nullptr) {
        return VTL_NULL_POINTER;
    }
    const std::string source = boardenv::path(path);
    struct stat st {};
    // Opening a missing file would make an empty database, and restore that.
    if (lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No copy of the database at %s", path);
        return VTL_FILE_NOT_FOUND;
    }
    const uint32_t rc = movePages(source, false);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The database could not be restored from %s: %s", path, vtl_getErrorString(rc));
    }
    return rc;
}

uint32_t db_openFile(const char *path, int forcePlain, struct sqlite3 **outHandle)
{
    if (path == nullptr || outHandle == nullptr) {
        return VTL_NULL_POINTER;
    }
    return db_internal::openConnection(path, forcePlain != 0, outHandle);
}

uint32_t db_execFile(struct sqlite3 *handle, const char *sql)
{
    if (handle == nullptr || sql == nullptr) {
        return VTL_NULL_POINTER;
    }
    char *error = nullptr;
    int r = sqlite3_exec(handle, sql, nullptr, nullptr, &error);
    if (r != SQLITE_OK) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Database error: %d %s", r, error != nullptr ? error : sqlite3_errstr(r));
    }
    sqlite3_free(error);
    return mapResult(r);
}

void db_closeFile(struct sqlite3 *handle)
{
    if (handle != nullptr) {
        sqlite3_close_v2(handle);
    }
}

} // extern "C"
