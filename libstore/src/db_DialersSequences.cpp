// Table `dialersSequences`: the single row of dial sequences, each six dialer
// steps kept as comma-separated text and a number of retries, loaded into the
// dialSequences block; and the remote change of one sequence.

#include "db_DialersSequences.h"

#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <cstring>
#include <iterator>
#include <string>

namespace {

// Loads the one row of dial sequences into shared memory, prints it, and changes one sequence in
// both the database and the shared block. The column list drives all three: the db_table helpers
// read it to parse, print and update, and a small codec handles the columns whose text holds
// several steps. A change starts from a sequence type, which is looked up to find its steps column
// and the retries column right after it. The row is then written from the caller's text and the
// shared block from the caller's bytes.
int DialersSequences_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// Digits of an element that count as its step.
constexpr size_t kStepDigits = 2;

// "1,2,3" into the step bytes: the first two characters of each element read
// as a decimal number up to a non-digit; at most six elements. The load has
// cleared the block, so a NULL list leaves the steps 0.
int parseSteps(const db_table::RowContext &, const db_table::Column &column, void *field, const char *text)
{
    // Steps missing from the text stay 0: "12,3" gives 12,3,0,0,0,0.
    uint8_t steps[DIAL_SEQUENCE_STEPS] = {};
    // An empty element still takes a position, so "1,,3" gives 1,0,3,0,0,0. Elements after the
    // sixth are ignored.
    for (size_t i = 0; text != nullptr && *text != '\0' && i < DIAL_SEQUENCE_STEPS; ++i) {
        // Without a further comma this is the length up to the terminator, so the last element
        // needs no comma after it.
        const size_t length = strcspn(text, ",");
        unsigned value = 0;
        // The test against length keeps the digits inside this element. "123" reads as 12, "7x" as
        // 7 and "x7" as 0.
        for (size_t k = 0; k < length && k < kStepDigits && text[k] >= '0' && text[k] <= '9'; ++k) {
            value = value * 10 + static_cast<unsigned>(text[k] - '0');
        }
        // Two digits give at most 99, so the cast to a byte loses nothing.
        steps[i] = static_cast<uint8_t>(value);
        text += length;
        // Only a comma is stepped over. At the end of the text the pointer stays on the
        // terminator, which is what stops the loop.
        if (*text == ',') {
            ++text;
        }
    }
    // The length comes from the column, so a column using this codec must not be wider than
    // DIAL_SEQUENCE_STEPS bytes, or the copy would read past the local array.
    std::memcpy(field, steps, column.width);
    return 0;
}

void printSteps(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    // Six bytes are read whatever the column's width, so this printer fits only fields of at least
    // six steps.
    const uint8_t *s = static_cast<const uint8_t *>(field);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %u,%u,%u,%u,%u,%u", column.name, s[0], s[1], s[2], s[3], s[4], s[5]);
}

// The middle entry stays null. updateDialSequenceDB writes the steps from the caller's text and
// does not go through this codec.
constexpr db_table::Codec kSteps{parseSteps, nullptr, printSteps};

// The member's name is also the column's name in the database, so renaming a member changes the
// SQL column that is looked for.
#define STEPS(name) DBT_RECORD(dialsequences_tbl_t, #name, name, Custom).withCodec(&kSteps)
#define NUMBER(name) DBT_RECORD(dialsequences_tbl_t, #name, name, Int)

// The order matters: kSequenceKinds refers to these entries by index, and each steps column must
// be followed directly by its own retries column.
constexpr db_table::Column kColumns[] = {
    STEPS(dialersSequences_message_protocolTest_sequence), // 0
    NUMBER(dialersSequences_message_protocolTest_retries),
    STEPS(dialersSequences_message_protocolComfort_sequence),
    NUMBER(dialersSequences_message_protocolComfort_retries),
    STEPS(dialersSequences_message_protocolSecurity_sequence),
    NUMBER(dialersSequences_message_protocolSecurity_retries),
    STEPS(dialersSequences_video_protocolTest_sequence),
    NUMBER(dialersSequences_video_protocolTest_retries),
    STEPS(dialersSequences_video_protocolComfort_sequence),
    NUMBER(dialersSequences_video_protocolComfort_retries),
    STEPS(dialersSequences_video_protocolSecurity_sequence), // 10
    NUMBER(dialersSequences_video_protocolSecurity_retries),
    NUMBER(dialersSequences_stun_protocolId),
    NUMBER(dialersSequences_stun_protocolRetries),
    NUMBER(dialersSequences_voice_sequence),
    NUMBER(dialersSequences_voice_retries), // 15
};
static_assert(std::size(kColumns) == DIALERSSEQUENCES_COLUMN_COUNT, "one description per column");

#undef STEPS
#undef NUMBER

// The sequences the setter changes: their type, log names and the column of
// their steps (the retries follow it).
struct SequenceKind {
    uint32_t type;
    const char *typeName;
    const char *label;
    // Index into kColumns. vtldb_updateDialSequence adds 1 to reach the retries, so 8 stands for
    // columns 8 and 9.
    uint16_t stepsColumn;
};

// The stun and voice columns, 12 to 15, have no entry here, so vtldb_updateDialSequence cannot
// change them.
constexpr SequenceKind kSequenceKinds[] = {
    {E_DS_TEST_MSG_SEQ, "E_DS_TEST_MSG_SEQ", "messageTestSequence", 0},
    {E_DS_COMFORT_MSG_SEQ, "E_DS_COMFORT_MSG_SEQ", "messageComfortSequence", 2},
    {E_DS_SECURITY_MSG_SEQ, "E_DS_SECURITY_MSG_SEQ", "messageSecuritySequence", 4},
    {E_DS_TEST_VIDEO_SEQ, "E_DS_TEST_VIDEO_SEQ", "videoTestSequence", 6},
    {E_DS_COMFORT_VIDEO_SEQ, "E_DS_COMFORT_VIDEO_SEQ", "videoComfortSequence", 8},
    {E_DS_SECURITY_VIDEO_SEQ, "E_DS_SECURITY_VIDEO_SEQ", "videoSecuritySequence", 10},
};

// Returns a pointer into the constant table, or null for a type that has no entry.
const SequenceKind *sequenceKind(uint32_t type)
{
    for (const SequenceKind &kind : kSequenceKinds) {
        if (kind.type == type) {
            return &kind;
        }
    }
    return nullptr;
}

// Only the table's own column names reach the statement text.
const db_table::Column *columnNamed(const char *name)
{
    for (const db_table::Column &column : kColumns) {
        if (name != nullptr && std::strcmp(column.name, name) == 0) {
            return &column;
        }
    }
    return nullptr;
}

} // namespace

namespace db_tables {

// No key column is set because the table has a single row; the calls below pass 0 as the id.
extern constexpr db_table::Table dialersSequences = [] {
    db_table::Table t = db_table::singleRowTable<dialsequences_tbl_t>(offsetof(shared_memory_s, dialSequences));
    t.table = "dialersSequences";
    t.tag = "DB_DS";
    t.parserName = "DialersSequences_tbl_parser_cb";
    t.loaderName = "vtldb_getDialersSequences";
    t.rowType = "dialsequences_tbl_t";
    t.parser = DialersSequences_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
static_assert(db_table::isValid(dialersSequences), "dialersSequences description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::dialersSequences;

// Declared at the top and defined here because the description needs the parser's address, while
// the parser needs the finished description.
int DialersSequences_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getDialersSequences(struct shared_memory_s *area)
{
    return db_table::load(kTable, area, 0);
}

void vtldb_dialerssequencesTbl_print(const struct shared_memory_s *area, const char *caller)
{
    db_table::print(kTable, area, 0, caller);
}

// Returns 1 when the row was updated and 0 on failure, not a VTL_ code. Both names must be exact
// column names of this table.
int updateDialSequenceDB(const char *sequenceColumn, const char *retriesColumn, const char *stepsText, uint8_t retries)
{
    const db_table::Column *steps = columnNamed(sequenceColumn);
    const db_table::Column *count = columnNamed(retriesColumn);
    // Naming the same column twice is refused too, since one statement would then set it to both
    // the steps and the retries.
    if (steps == nullptr || count == nullptr || steps == count) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s and %s are not two columns of %s",
                   sequenceColumn != nullptr ? sequenceColumn : "(null)",
                   retriesColumn != nullptr ? retriesColumn : "(null)", kTable.table);
        return 0;
    }
    // One statement, so that a failure never leaves the steps stored with
    // the old retries.
    db_internal::Params params;
    params.text(steps->name, stepsText).integer(count->name, retries);
    std::string statement;
    if (db_table::updateRow(kTable, 0, params, &statement) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "*****SQL error. SQL query is %s******", statement.c_str());
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DB UPDATED\n");
    return 1;
}

// The steps come in two forms, text for the row and bytes for the shared block. Both must describe
// the same sequence, because nothing here compares them and a later load takes its steps from the
// text.
uint32_t vtldb_updateDialSequence(uint32_t seqType, uint8_t retries, const uint8_t *steps, const char *stepsText)
{
    // Checked before anything is written, so the row is not changed when there is no shared block
    // to change with it.
    if (getSharedMemoryWritable() == nullptr) {
        return VTL_NULL_POINTER;
    }
    const SequenceKind *kind = sequenceKind(seqType);
    if (kind == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "vtldb_updateDialSequence ERROR!\n");
        return VTL_DB_INTERNAL;
    }
    if (steps == nullptr || stepsText == nullptr) {
        return VTL_NULL_POINTER;
    }
    const db_table::Column &stepsColumn = kColumns[kind->stepsColumn];
    const db_table::Column &retriesColumn = kColumns[kind->stepsColumn + 1];
    return db_table::setDatabaseFirst(
        [&] {
            // Turns the 1 or 0 of updateDialSequenceDB into the result codes that this function
            // returns.
            return updateDialSequenceDB(stepsColumn.name, retriesColumn.name, stepsText, retries) == 1
                       ? VTL_NO_ERROR
                       : VTL_DB_INTERNAL;
        },
        [&](shared_memory_s &shm) {
            db_table::RowContext row;
            db_table::rowOf(kTable, &shm, 0, row);
            uint8_t *shared = static_cast<uint8_t *>(db_table::fieldOf(row, stepsColumn));
            // Reads DIAL_SEQUENCE_STEPS bytes, so the caller's array must hold that many even when
            // the sequence is shorter; unused steps should be 0, as a load leaves them.
            std::memcpy(shared, steps, DIAL_SEQUENCE_STEPS);
            // The width comes from the column, since the shared field need not be one byte wide
            // like the argument.
            db_table::storeInteger(db_table::fieldOf(row, retriesColumn), retriesColumn.width, retries);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "seqType: %s \n%s: %d %d %d %d %d %d\nnumOfRetries %d \n", kind->typeName,
                       kind->label, shared[0], shared[1], shared[2], shared[3], shared[4], shared[5],
                       static_cast<int>(retries));
        });
}

} // extern "C"
