// Table `incoming_phones`: the white list of callers, ids 1 to 10 in shared
// slots 0 to 9.

#include "db_IncomingPhones.h"

#include "db_phones.h"
#include "db_table.h"
#include "db_tables.h"
#include "shmem.h"

#include <iterator>

namespace {

// Loads, prints and changes the white-list numbers held in shared memory. The column list and the
// table description carry what is particular to this table, while db_table does the loading and
// printing and db_phones carries out a change of number.
int incoming_phones_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

constexpr db_table::Column kColumns[] = {
    db_table::customColumn("incomingphones_id", &db_table::kKeyCodec), // selects the slot
    DBT_RECORD(incomingphones_tbl_t, "incomingphones_number", incomingphones_number, Text),
};

} // namespace

namespace db_tables {

extern constexpr db_table::Table incoming_phones = [] {
    // The final 1 is the lowest id, which maps to the first slot: id 1 goes to slot 0 and id 10 to
    // slot 9.
    db_table::Table t = db_table::indexedTable<incomingphones_tbl_t>(offsetof(shared_memory_s, incomingPhones),
                                                                     INCOMING_PHONES_RECORDS, 1);
    t.table = "incoming_phones";
    t.keyColumn = "incomingphones_id";
    t.tag = "DB_IP";
    t.parserName = "incoming_phones_tbl_parser_cb";
    t.loaderName = "vtldb_getIncomingPhones";
    t.rowType = "incomingphones_tbl_t";
    t.parser = incoming_phones_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
static_assert(db_table::isValid(incoming_phones), "incoming_phones description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::incoming_phones;

int incoming_phones_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

// The id is the row's key, counted from 1, and not the slot number. It is passed on without a
// check here.
uint32_t vtldb_getIncomingPhones(struct shared_memory_s *area, int32_t id)
{
    return db_table::load(kTable, area, id);
}

void vtldb_incomingphonesTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller)
{
    db_table::print(kTable, area, id, caller);
}

uint32_t vtldb_updateIncomingCalls(uint8_t id, const char *number, uint32_t action)
{
    // The message must keep its single %d, which stands for the action.
    return db_phones::updateNumber(kTable, id, number, action, __func__,
                                   "Invalid action while trying to update Incoming Phones table. action:%d");
}

} // extern "C"
