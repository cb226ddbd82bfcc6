// Remote-command records as the command thread takes them from its queue:
// the table, the attribute and flood checks, the masked log copies.
#include "messenger_fuzz.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    messengerfuzz::setUp();
    if (size > MESSENGER_COMMAND_RECORD_SIZE) {
        return 0; // the queue takes no longer record
    }
    MessengerCommandMessage message{};
    if (size > 0) {
        std::memcpy(message.command, data, size);
    }
    message.length = static_cast<uint16_t>(size);
    try {
        MESSENGER_RunCommandMessage(message);
    } catch (const messengerfuzz::RebootReached &) {
        // the reset's reboot was asked: the board would restart here
    }
    return 0;
}
