// Table `cc1352`: the panel's sub-GHz radio chips 0 to 2, loaded into the
// radio-chip records of the shared area; the chip's application version is
// kept in the shared area only.

#include "db_Cc1352.h"

#include "common_vtl.h"
#include "db.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <iterator>

namespace {

// Describes one table as constant data and leaves the row parsing, loading and printing to the
// shared db_table code. The column list goes into a table description, and the loader, the printer
// and the row callback all pass that same description on. The callback is declared ahead of its
// body because the description stores its address while the body needs the finished description.
// The version setter goes past all this and writes straight into the shared record.
int cc1352_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// One word gives both the column's text name and the record's field, so a field must be spelled
// exactly like its column.
#define CC(name, kind) DBT_RECORD(cc1352_tbl_t, #name, name, kind)

constexpr db_table::Column kColumns[] = {
    CC(cc1352_id, Int),
    CC(cc1352_rfProtocol, Text),
    CC(cc1352_defaultDataBitRate, Int),
    CC(cc1352_frequencyOffset, Int),
};
static_assert(std::size(kColumns) == 4, "one description per column");

} // namespace

namespace db_tables {

// A constexpr object at namespace scope has internal linkage by default; extern makes it visible
// to other source files.
extern constexpr db_table::Table cc1352 = [] {
    db_table::Table t = db_table::indexedTable<cc1352_tbl_t>(offsetof(shared_memory_s, cc1352), CC1352_RECORDS, 0);
    t.table = "cc1352";
    t.keyColumn = "cc1352_id";
    t.tag = "DB_CC";
    t.parserName = "cc1352_tbl_parser_cb";
    t.loaderName = "vtldb_getCc1352";
    t.rowType = "cc1352_tbl_t";
    t.parser = cc1352_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.unknownColumn = db_table::ignoreUnknownColumn; // columns 4 and beyond: 4 without a printed line
    return t;
}();
static_assert(db_table::isValid(cc1352), "cc1352 description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::cc1352;

int cc1352_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getCc1352(struct shared_memory_s *area, int32_t id)
{
    return db_table::load(kTable, area, id);
}

void vtldb_cc1352Tbl_print(const struct shared_memory_s *area, int32_t id, const char *caller)
{
    db_table::print(kTable, area, id, caller);
}

uint32_t vtldb_cc1352_update_verison(uint8_t id, uint8_t first, uint8_t second, uint8_t third)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Null pointer");
        return VTL_NULL_POINTER;
    }
    // The id is unsigned, so this upper bound alone keeps the index valid; an id equal to
    // CC1352_RECORDS is already refused.
    if (id >= CC1352_RECORDS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid cc1352 id %u", static_cast<unsigned>(id));
        return VTL_INVALID_PARAMETER;
    }
    cc1352_tbl_t &chip = shm->cc1352[id];
    chip.appVersionMajor = first;
    chip.appVersionMinor = second;
    chip.appVersionBuild = third;
    return VTL_NO_ERROR;
}

} // extern "C"
