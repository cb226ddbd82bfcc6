// Inside of the database access layer, shared by libstore's modules only:
// the opening of a connection, binding, reading rows, and a builder of
// parameter sets.
#ifndef DB_INTERNAL_H
#define DB_INTERNAL_H

#include "db.h"
#include "db_Servers.h"

#include <cstdint>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace db_internal {

// Opens the process's connection unless it is open. 0 or 15 + r.
uint32_t _sqlite3_open();

// Installs the process's exit hook (db_cleanup) and signal handlers now, as
// the first opening would. A module whose own exit hook must run before the
// connection closes registers it after calling this (exit hooks run in
// reverse order).
void installExitHooks();

// The process's connection; NULL while closed.
sqlite3 *handle();

// Waits on a locked database as sqlite3_busy_timeout(VTLDB_BUSY_TIMEOUT_MS)
// would, except once the process has abandoned its waits (below). SQLite's
// result.
int armBusyWait(sqlite3 *db);

// On the way out of the process (exit, or a stop by signal) after the
// background writer's bound: every wait for a locked database gives up at
// once and a running statement of the process's connection is interrupted,
// so that no thread of ours is still inside SQLite afterwards.
void abandonWaits();

// For the signal handler: true when the process's signal watcher took the
// stop signal (it stores the queued writes within their bound, then lets the
// signal take its default effect), or when it repeats a stop whose storing
// is still within that bound (ignored); false when the signal must take its
// effect at once. Async-signal-safe.
bool passStopToWatcher(int signal);

// Closes the process's connection when open (db_cleanup).
void closeHandle();

// Statements of the process's connection run one at a time per process
// while a write transaction is open, so that no other thread's statement
// joins it (or is rolled back with it). Every statement call of the layer
// holds this lock for its statement; a WriteTransaction holds it from BEGIN
// to COMMIT. Recursive: the transaction's own thread runs its statements.
std::unique_lock<std::recursive_mutex> statementLock();

// One write transaction (BEGIN IMMEDIATE ... COMMIT) on the process's
// connection around several statements, so that a crash in between leaves
// all or none of them. Nested transactions join the outermost one. commit()
// ends it (0 or 15 + r); a transaction neither committed nor rolled back is
// committed by the destructor: it guards against a crash half-way.
class WriteTransaction {
  public:
    WriteTransaction();
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;
    uint32_t commit();
    // Undoes the statements of an outermost transaction (a nested one
    // cannot: logged, and it is committed with the outer one).
    void rollback();

  private:
    std::unique_lock<std::recursive_mutex> lock_;
    bool outermost_ = false;
    bool open_ = false;
};

// Opens a connection to path with the layer's settings (see db_openFile).
uint32_t openConnection(const char *path, bool forcePlain, sqlite3 **out);

// True unless the first 16 bytes of the file are the plain SQLite header:
// a missing, empty or unreadable file counts as keyed.
bool is_db_encrypted(const char *path);

// Binds the fields of params to ?1, ?2, ... Returns SQLite's result.
int dobind(sqlite3_stmt *stmt, const db_record_t *params);

// Steps through all rows, appending them to list (NULL: rows are dropped).
// SQLITE_OK at completion, else SQLite's result.
int dostep_reclist(sqlite3_stmt *stmt, db_reclist_t *list);

// Resets, clears and finalises a statement; NULL is ignored.
void finalizeStatement(sqlite3_stmt *stmt);

// 0 for SQLITE_OK, else 15 + r.
inline uint32_t mapResult(int rc)
{
    return rc == SQLITE_OK ? 0u : static_cast<uint32_t>(15 + rc);
}

// A refusal (a mapped result) that a later try of the same write may not
// meet: the database held by another program (past the busy wait), a full
// file system, an I/O failure, a journal that could not be made, no memory.
inline bool mayPassLater(uint32_t result)
{
    switch (static_cast<int>(result) - 15) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
        return true;
    default:
        return false;
    }
}

// Fills the main-broker block and the back-end topic slots 0 to 6 from the
// server tables (db_Servers.cpp; vtldb_getMainPBrokerParameters
// hands it the blocks of the shared area). 0 or the first failure's code.
uint32_t loadMainBroker(mainBroker_s *broker, mqttTopic_s *topics);

// A parameter set built in place; the record it hands out stays valid while
// the builder lives, and the builder frees it.
class Params {
  public:
    Params() = default;
    ~Params();
    Params(const Params &) = delete;
    Params &operator=(const Params &) = delete;

    Params &integer(const char *column, int32_t value);
    Params &text(const char *column, const char *value); // NULL binds an empty text
    // A copy of length bytes (NULL binds a zero-length blob); the copy is
    // wiped when the builder goes, as blobs are often keys.
    Params &blob(const char *column, const void *data, uint32_t length);
    const db_record_t *record();

  private:
    void add(uint32_t type, const char *column);
    std::vector<db_field_t> fields_;
    std::vector<std::vector<uint8_t>> blobs_; // the blob fields' bytes; each buffer stays put
    db_record_t record_{};
};

} // namespace db_internal

#endif
