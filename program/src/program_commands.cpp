// Command tables: the length check before a handler, and the paths of a
// command the table does not know.
#include "program_commands.h"

#include "logging_vtl.h"

namespace program {

// Finds a record's command by a linear scan, compares the data length with the row found and only
// then runs a handler. No state is kept between calls, so the outcome depends on the table and the
// record alone. dispatch calls a row's handler without a null test and so relies on tables that
// isWellFormed accepts.
const CommandRow *findCommand(const CommandTable &table, uint16_t command)
{
    for (size_t i = 0; i < table.count; ++i) {
        if (table.rows[i].command == command) {
            return &table.rows[i];
        }
    }
    return nullptr;
}

Dispatch dispatch(const CommandTable &table, const Received &message)
{
    const vtl_payload_view &record = message.record;
    const CommandRow *row = findCommand(table, record.command);
    if (row == nullptr) {
        if (table.unsupported != nullptr) {
            table.unsupported(message);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unsupported command %u on %s from %s", record.command, table.name,
                       record.sender);
        }
        return Dispatch::Unsupported;
    }
    // Both bounds are inclusive: a row with 4 and 4 lets 4 bytes through, while 3 or 5 end as
    // WrongLength.
    if (record.length < row->minLength || record.length > row->maxLength) {
        if (table.wrongLength != nullptr) {
            table.wrongLength(message);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Command %u on %s from %s refused: %u data bytes, %u to %u expected",
                       record.command, table.name, record.sender, record.length, row->minLength, row->maxLength);
        }
        return Dispatch::WrongLength;
    }
    row->handler(message);
    return Dispatch::Handled;
}

bool isWellFormed(const CommandTable &table)
{
    for (size_t i = 0; i < table.count; ++i) {
        const CommandRow &row = table.rows[i];
        if (row.handler == nullptr || row.minLength > row.maxLength) {
            return false;
        }
        // Earlier pairs are already compared, so later rows suffice. findCommand returns the first
        // match, which would leave a duplicate row unreachable.
        for (size_t j = i + 1; j < table.count; ++j) {
            if (table.rows[j].command == row.command) {
                return false;
            }
        }
    }
    return true;
}

} // namespace program
