// Table `outgoing_phones`: the numbers the panel calls, ids 0 to 19 in shared
// slots 0 to 19. Remote commands change ids 1 to 10 only.

#include "db_OutgoingPhones.h"

#include "db_phones.h"
#include "db_table.h"
#include "db_tables.h"
#include "shmem.h"

#include <iterator>

namespace {

// The description below stores this function's address, and the function body uses that
// description through kTable, so the declaration has to come first.
int outgoing_phones_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// The id has no member in the record and so goes through the key codec, while the number is an
// ordinary text member.
constexpr db_table::Column kColumns[] = {
    db_table::customColumn("outgoingphones_id", &db_table::kKeyCodec), // selects the slot
    DBT_RECORD(outgoingphones_tbl_t, "outgoingphones_number", outgoingphones_number, Text),
};

} // namespace

namespace db_tables {

extern constexpr db_table::Table outgoing_phones = [] {
    // Offset and record count tie the table to the outgoingPhones array of the shared area; both
    // must follow that member if it changes.
    db_table::Table t = db_table::indexedTable<outgoingphones_tbl_t>(offsetof(shared_memory_s, outgoingPhones),
                                                                     OUTGOING_PHONES_RECORDS, 0);
    t.table = "outgoing_phones";
    t.keyColumn = "outgoingphones_id";
    t.tag = "DB_OP";
    t.parserName = "outgoing_phones_tbl_parser_cb";
    t.loaderName = "vtldb_getOutgoingPhones";
    t.rowType = "outgoingphones_tbl_t";
    t.parser = outgoing_phones_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
// Checked while compiling, so an inconsistent description never reaches a running panel.
static_assert(db_table::isValid(outgoing_phones), "outgoing_phones description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::outgoing_phones;

int outgoing_phones_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getOutgoingPhones(struct shared_memory_s *area, int32_t id)
{
    return db_table::load(kTable, area, id);
}

void vtldb_outgoingphonesTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller)
{
    db_table::print(kTable, area, id, caller);
}

// Nothing is tested here: id, number and action go on as they came. The function name and the
// message for an invalid action travel along, and that message needs its %d for the action.
uint32_t vtldb_updateOutgoingCalls(uint8_t id, const char *number, uint32_t action)
{
    return db_phones::updateNumber(kTable, id, number, action, __func__,
                                   "Invalid action while trying to update Outgoing Phones table. action:%d");
}

} // extern "C"
