// Table `rsuParameters`: the single row of the software-update server
// (Qub, Xel and Zep editions), loaded into the update-server block of the
// shared area; its setter; and the log line of the database's user version.

#include "db_RsuParameters.h"

#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <iterator>
#include <sqlite3.h>

namespace {

// The refusal of a Modify... setter.
constexpr uint32_t kModifyRefused = 72;

int RsuParameters_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

#define RSU(name, kind) DBT_RECORD(rsuparameters_tbl_t, #name, name, kind)

// The port is 16 bits: a larger stored port keeps its low 16 bits.
constexpr db_table::Column kColumns[] = {
    RSU(rsu_serverAddress, Text),           // 0
    RSU(rsu_serverUserName, Text),          // 1
    RSU(rsu_serverPassword, Text).secret(), // 2
    RSU(rsu_filePath, Text),                // 3
    RSU(rsu_serverPort, Int),               // 4
    RSU(rsu_type, Int),                     // 5
    RSU(rsu_deviceType, Int),               // 6
};
static_assert(std::size(kColumns) == 7, "one description per column");

} // namespace

namespace db_tables {

extern constexpr db_table::Table rsuParameters = [] {
    db_table::Table t = db_table::singleRowTable<rsuparameters_tbl_t>(offsetof(shared_memory_s, rsuParameters));
    t.table = "rsuParameters";
    t.tag = "DB_RSU";
    t.parserName = "RsuParameters_tbl_parser_cb";
    t.loaderName = "vtldb_getRsuParameters";
    t.rowType = "rsuparameters_tbl_t";
    t.parser = RsuParameters_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
static_assert(db_table::isValid(rsuParameters), "rsuParameters description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::rsuParameters;

int RsuParameters_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getRsuParameters(struct shared_memory_s *area)
{
    return db_table::load(kTable, area, 0);
}

uint32_t vtldb_ModifyRsuParameters(const rsuparameters_tbl_t *record)
{
    if (record == nullptr || getSharedMemoryWritable() == nullptr) {
        return kModifyRefused;
    }
    // Texts cut to their fields, so the shared block holds what a reload gives.
    rsuparameters_tbl_t values = *record;
    db_table::terminateText(values.rsu_serverAddress);
    db_table::terminateText(values.rsu_serverUserName);
    db_table::terminateText(values.rsu_serverPassword);
    db_table::terminateText(values.rsu_filePath);

    // The database first: the shared block changes only when the row did, and
    // the caller learns of a refusal. The password travels as a bound value only.
    return db_table::setDatabaseFirst(
        [&] {
            return db_table::updateRecord(
                db_table::RowContext{nullptr, &kTable, 0, nullptr, reinterpret_cast<uint8_t *>(&values)});
        },
        [&](shared_memory_s &shm) { shm.rsuParameters = values; }, kModifyRefused);
}

void vtldb_printDBVersion(void)
{
    static const char kPragma[] = "PRAGMA user_version";
    int32_t version = 0;
    const uint32_t result = transact_getvalue(&version, 0, kPragma, nullptr);
    if (result == VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Current DB version is: %d", static_cast<int>(version));
        return;
    }
    // SQLite's own words for the failure: the connection's last message (a
    // failing step reaches us only as 47), else the description of the code.
    sqlite3 *db = db_internal::handle();
    const bool sqliteCode = result > VTL_DB_SQLITE_BASE && result <= VTL_DB_SQLITE_BASE + SQLITE_WARNING;
    const char *why = db != nullptr
                          ? sqlite3_errmsg(db)
                          : sqlite3_errstr(sqliteCode ? static_cast<int>(result - VTL_DB_SQLITE_BASE) : SQLITE_ERROR);
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "DB error: %s (query: '%s')", why, kPragma);
}

} // extern "C"
