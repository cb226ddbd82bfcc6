// Table `partition_info`: the arming state and statistics of partitions 0 to
// 7, loaded into the first eight partition records of controlPanelStatus.
// Record 8 (FDN) has no row and lives in the shared area only.

#include "db_PartitionInfo.h"

#include "common_vtl.h"
#include "db.h"
#include "db_table.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlutils_strings.h"

#include <cstring>
#include <iterator>

namespace {

int partition_info_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// State 0 is the alarm state, and other programs read the record while it is
// reloaded: the state is never cleared, and the row's value replaces the old
// one in a single store, so a reader sees either of the two and nothing else.
void clearAllButState(const db_table::RowContext &row)
{
    static_assert(offsetof(partitioninfo_tbl_t, state) == 0, "the state comes first");
    constexpr size_t from = sizeof(partitioninfo_tbl_t::state);
    std::memset(row.record + from, 0, sizeof(partitioninfo_tbl_t) - from);
}

int parseState(const db_table::RowContext &, const db_table::Column &, void *field, const char *text)
{
    const uint32_t state = static_cast<uint32_t>(safe_atoi(text));
    __atomic_store_n(static_cast<uint32_t *>(field), state, __ATOMIC_RELAXED);
    return 0;
}

void printState(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %u", column.name,
               static_cast<unsigned>(__atomic_load_n(static_cast<const uint32_t *>(field), __ATOMIC_RELAXED)));
}

const db_table::Codec kState{parseState, nullptr, printState};

#define PI(name, kind) DBT_RECORD(partitioninfo_tbl_t, #name, name, kind)

constexpr db_table::Column kColumns[] = {
    db_table::customColumn("id", &db_table::kKeyCodec), // selects the record; printed
    PI(state, Custom).withCodec(&kState),
    PI(armForced, Int),
    PI(armedAfterAlarm, Flag),
    PI(alarmInMemory, Flag),
    PI(numberOfArms, Int),
    PI(timeInArmStateMinutes, Int),
    PI(lastDisarmTimestamp, Int).printAs(db_table::PrintForm::Time),
    PI(lastArmOrArmDelayTimestamp, Int).printAs(db_table::PrintForm::Time),
    PI(lastAlarmTimestamp, Int).printAs(db_table::PrintForm::Time),
    PI(firstAlarmAfterDisarmTimestamp, Int).printAs(db_table::PrintForm::Time),
};
static_assert(std::size(kColumns) == 11, "one description per column");

} // namespace

namespace db_tables {

// Only the records with a row: FDN (8) is never loaded from the table.
extern constexpr db_table::Table partition_info = [] {
    db_table::Table t = db_table::indexedTable<partitioninfo_tbl_t>(offsetof(shared_memory_s, controlPanelStatus) +
                                                                        offsetof(panelstatus_tbl_t, partitions),
                                                                    PARTITION_INFO_ROWS, 0);
    t.table = "partition_info";
    t.keyColumn = "id";
    t.tag = "DB_PI";
    t.parserName = "partition_info_tbl_parser_cb";
    t.loaderName = "vtldb_getPartitionInfo";
    t.rowType = "partitioninfo_tbl_t";
    t.parser = partition_info_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.clearOnLoad = clearAllButState;
    t.unknownColumn = db_table::ignoreUnknownColumn; // columns 11 and beyond: 4 without a printed line
    return t;
}();
static_assert(db_table::isValid(partition_info), "partition_info description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::partition_info;

int partition_info_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getPartitionInfo(struct shared_memory_s *area, int32_t id)
{
    return db_table::load(kTable, area, id);
}

void vtldb_partitioninfoTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller)
{
    db_table::print(kTable, area, id, caller);
}

} // extern "C"
