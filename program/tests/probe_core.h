// The probe's modules: its command table on "Process/UNITTEST_MDL".
#ifndef PROGRAM_PROBE_CORE_H
#define PROGRAM_PROBE_CORE_H

#include "program_commands.h"

namespace probe {

extern char MOD_NAME[MOD_NAME_SIZE];

// 1 echo: 0 to 8 bytes, answered on "Process/Ccm/TestUnit" with command 101
//   and the same data;
// 2 device status: global id (u32) and battery level (u8), stored through
//   the shared record and the background write-back;
// 3 delay: a timer of the given ms (u32), answered with command 104 once it
//   is armed; at its end command 103 with the board milliseconds that
//   passed (u32).
// 5 the stop's step: answered with command 105; at the next stop, before the
//   disconnect, the probe publishes command 106 and waits (at most 10 s) for
//   a record the frame no longer hands over, which it answers with command
//   107 and the record's command (u16).
// Anything else is answered with command 199 and the refused command (u16);
// a wrong length with command 198. A record handled before the probe's
// start-up is done (startUpDone) is answered with command 197 and its
// command (u16), as a program whose handlers cannot work yet would fail it.
extern const program::CommandTable kCommands;

void onBrokerMessage(const program::Received &message);
void startUpDone();
void beforeDisconnect();
void onNotTaken(const program::Received &message, const char *why);

} // namespace probe

#endif
