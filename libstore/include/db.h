/*
 * The database access layer of libstore: one connection per process to the
 * configuration database "/data/vtl/tmp/xel.db" (resolved under the board
 * root), opened lazily by the first transaction call, keyed unless the file
 * is a plain SQLite file, with a 10-second busy timeout and fixed cipher
 * settings. The table modules build on the four transaction calls below.
 *
 * Results are vtl_error_e codes (common_vtl.h): 0 success, 15 + r for a
 * failing SQLite result r, 45 an argument outside its range, 47 a
 * single-value query that met a second row.
 *
 * Values that come from outside the program reach SQL only as bound
 * parameters (a db_record_t parameter set); transact_fast and
 * transact_getTblRecord take statements whose text holds none.
 */
#ifndef DB_H
#define DB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The database file, as the system names it. */
#define VTLDB_PATH "/data/vtl/tmp/xel.db"
/* Its factory copy, which a factory reset puts in its place. */
#define VTLDB_FACTORY_PATH "/data/vtl/tmp/xel.factory.db"
/* Key length in characters and the busy timeout of every connection. */
#define VTLDB_KEY_LENGTH 40
#define VTLDB_BUSY_TIMEOUT_MS 10000

/* Field types: the SQLite type codes. */
#define DB_FIELD_INTEGER 1
#define DB_FIELD_TEXT 3
#define DB_FIELD_BLOB 4

/* One column of a row, or one bound parameter. name, and value.text for a
 * text field, are owned (malloc) and freed with the record. For a parameter,
 * name is the column it is bound to (used in logs only). A blob field of a
 * row keeps its name and length; its bytes are not copied. */
typedef struct {
    uint32_t type; /* DB_FIELD_INTEGER, DB_FIELD_TEXT or DB_FIELD_BLOB */
    char *name;
    uint32_t length; /* byte length of a blob parameter */
    union {
        int32_t integer;  /* DB_FIELD_INTEGER */
        char *text;       /* DB_FIELD_TEXT, NUL-terminated */
        const void *blob; /* DB_FIELD_BLOB parameter: length bytes, not owned */
    } value;
} db_field_t;

/* One row, or one parameter set (fields bound in order to ?1, ?2, ...; next
 * is NULL for a parameter set). */
typedef struct db_record_t {
    uint32_t fldlen;
    db_field_t *fields;
    struct db_record_t *next;
} db_record_t;

/* A list of rows; it owns its records. Empty: reclen 0, first NULL. */
typedef struct {
    uint32_t reclen;
    db_record_t *first;
} db_reclist_t;

/* A row parser of transact_getTblRecord: SQLite's row callback with the
 * caller's record as first argument. Returns 0, or 4 for a column it does not
 * know (the statement then stops and the call returns 19). */
typedef int (*db_tbl_parser_cb)(void *record, int argc, char **argv, char **columnNames);

/* Runs one or more complete statements without reading rows. */
uint32_t transact_fast(const char *sql);

/* Runs a query of at most one row and reads its first column into out:
 * an integer as int32_t (outSize 0 or at least 4), a text cut to outSize - 1
 * characters and terminated (nothing for outSize 0); another type leaves out
 * unchanged. Without a row: -1 (outSize 0) or an empty text. params may be
 * NULL. 47 when a second row follows (out then holds the first row's value). */
uint32_t transact_getvalue(void *out, uint32_t outSize, const char *sql, const db_record_t *params);

/* Prepares sql, binds params (may be NULL) and appends every row to outList
 * (empty on entry; NULL for a statement that returns no rows). Rows read
 * before a failure stay in the list: the caller frees it in every case. */
uint32_t transact_getreclist(db_reclist_t *outList, const char *sql, const db_record_t *params);

/* Runs sql and calls parser(record, ...) for each row, on the same record. */
uint32_t transact_getTblRecord(void *record, const char *sql, db_tbl_parser_cb parser);

/* For row parsers: logs null argv or null columns with the caller's place. */
void check_parser_cb_parameters(int argc, char **argv, char **columnNames, const char *file, const char *function,
                                uint32_t line);

/* Frees every record of the list and leaves it empty. Returns 0. */
uint32_t vtldb_reclist_free(db_reclist_t *list);
/* Frees the field names, text values and the field array of one record. */
void db_record_free(db_record_t *record);
/* Prints a list on the standard output (diagnosis). */
void vtldb_reclist_print(const char *title, const db_reclist_t *list);

/* Marks the device slot index of a family as not learned (serial number -1)
 * in its table. group: 0 detectors, 1 key fobs, 3 tag readers, 4 RF inputs,
 * 5 RF outputs, 6 sirens; 2 (keypads) and above 6 give 45. */
uint32_t removeDevice(uint32_t group, int32_t index);

/* Closes the process's connection if open; the next call opens it again. */
void db_cleanup(void);

/* Stores the writes queued in the background (waiting a bounded time for a
 * database another program holds) and takes no more: a program's way out
 * before it closes the connection. */
void db_stopWrites(void);

/* The handler installed for SIGTERM, SIGINT and SIGSEGV: restores the
 * default action and raises the signal again. */
void proc_signal_handler(int signal);

/* ---- A copy of the database to go back to -------------------------------- */

/* Copies the database as it stands, in one consistent step, into the file at
 * path (a system path, resolved under the board root; made afresh, mode 0600,
 * keyed as the database). 0, or the error (no file is left then). */
uint32_t db_saveCopy(const char *path);
/* Puts the content of such a copy back as the database's, in one write
 * transaction that every connection sees whole (a database another program
 * holds is waited for up to the busy bound). 0, or the error: 69 when there
 * is no copy, which is never taken for an empty database. */
uint32_t db_restoreCopy(const char *path);

/* ---- Other database files, for the database builder ---------------------- */

struct sqlite3;

/* Opens a connection of its own to the file at path (a real path, not
 * resolved), exactly as the process's connection is opened: keyed unless the
 * file is a plain SQLite file, or plain when forcePlain is set. A missing or
 * empty file becomes a keyed database. */
uint32_t db_openFile(const char *path, int forcePlain, struct sqlite3 **outHandle);
/* Runs statements on such a connection. */
uint32_t db_execFile(struct sqlite3 *handle, const char *sql);
/* Closes such a connection (NULL is ignored). */
void db_closeFile(struct sqlite3 *handle);

#ifdef __cplusplus
}
#endif

#endif /* DB_H */
