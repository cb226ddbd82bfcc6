/*
 * Command tables: per topic (or queue) the commands a program takes, the data
 * length each allows, and its handler. The length is checked before a handler
 * runs, so a handler reads its data without checking the size again.
 *
 *   const program::CommandRow kDeviceCommands[] = {
 *       {PERIPHD_CMD_LEARN, 4, 4, onLearn},
 *       {PERIPHD_CMD_STATUS, 0, 0, onStatus},
 *   };
 *   const program::CommandTable kDeviceTable =
 *       program::commandTable("Process/DEVICE_MANAGER", kDeviceCommands, onUnsupported);
 *   ...
 *   program::dispatch(kDeviceTable, message);
 */
#ifndef PROGRAM_COMMANDS_H
#define PROGRAM_COMMANDS_H

#include "program_frame.h"

#include <cstddef>
#include <cstdint>

namespace program {

struct CommandRow {
    uint16_t command;
    uint32_t minLength; // data bytes, inclusive
    uint32_t maxLength;
    MessageHandler handler;
};

struct CommandTable {
    const char *name; // the topic or queue, for log lines
    const CommandRow *rows;
    size_t count;
    MessageHandler unsupported; // a command without a row; null: logged and dropped
    MessageHandler wrongLength; // a length outside the row's range; null: logged and dropped
};

template <size_t N>
constexpr CommandTable commandTable(const char *name, const CommandRow (&rows)[N], MessageHandler unsupported = nullptr,
                                    MessageHandler wrongLength = nullptr)
{
    return CommandTable{name, rows, N, unsupported, wrongLength};
}

/* The row of a command, or null. */
const CommandRow *findCommand(const CommandTable &table, uint16_t command);

enum class Dispatch { Handled, Unsupported, WrongLength };

/* Runs the handler of the message's command when its data length is in the
 * row's range; otherwise the table's unsupported or wrong-length path. */
Dispatch dispatch(const CommandTable &table, const Received &message);

/* True when every row has a handler, a range with min <= max, and no command
 * has two rows (a table a program can rely on). */
bool isWellFormed(const CommandTable &table);

} // namespace program

#endif
