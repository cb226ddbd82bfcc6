// Table `sec_timers`: the exit delays of the four partition groups, loaded
// into the security timer records of timerDelay.

#include "db_SecTimers.h"

#include "common_vtl.h"
#include "db.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <iterator>

namespace {

// Describes the sec_timers table to the generic table code and offers a load and a print by
// partition. A loaded row passes through the parser callback, which adds the table description and
// lets parseRow fill the record that the partition selects. The callback is declared first because
// the description stores its address.
int sec_timers_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// Only logs: it returns nothing, so it cannot stop the load. The unnamed table argument is there
// to fit the hook.
void reportMissingColumn(const db_table::Table &, int index)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Missing column at position %d", index);
}

// One name serves as both column and member, so renaming either means renaming both.
#define TIMER(name) DBT_RECORD(sectimers_tbl_t, #name, name, Int).printAs(db_table::PrintForm::Signed)

constexpr db_table::Column kColumns[] = {
    DBT_SKIP("partition"), // selects the record
    TIMER(KF),
    TIMER(TR),
    TIMER(RULE),
};
static_assert(std::size(kColumns) == SECTIMERS_COLUMN_COUNT, "one description per column");

} // namespace

namespace db_tables {

extern constexpr db_table::Table sec_timers = [] {
    // The records sit inside timerDelay, so the two offsets are added to reach them from the start
    // of the shared area.
    db_table::Table t = db_table::indexedTable<sectimers_tbl_t>(
        offsetof(shared_memory_s, timerDelay) + offsetof(timerDelay_s, sectimers), SECTIMERS_PARTITION_GROUPS, 0);
    t.table = "sec_timers";
    t.keyColumn = "partition";
    t.tag = "DB_PI";
    t.parserName = "sec_timers_tbl_parser_cb";
    t.loaderName = "vtldb_getHaxSecTimers";
    t.rowType = "sectimers_tbl_t";
    t.parser = sec_timers_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.keepOnLoad = true; // a column the row lacks keeps its value
    t.unknownColumn = reportMissingColumn;
    return t;
}();
static_assert(db_table::isValid(sec_timers), "sec_timers description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::sec_timers;

int sec_timers_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getHaxSecTimers(struct shared_memory_s *area, int32_t partition)
{
    return db_table::load(kTable, area, partition);
}

void vtldb_sectimersTbl_print(const struct shared_memory_s *area, int32_t partition, const char *caller)
{
    db_table::print(kTable, area, partition, caller);
}

} // extern "C"
