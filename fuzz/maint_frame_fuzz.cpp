// The service tool's maintenance frames, read from memory (as the Bluetooth
// manager hands them over): the reader must never read past the bytes given,
// whatever the length field says, and the handling must not crash.
#include "seriald.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No port and no plug-ins: what a frame asks ends in the handler's
    // checks and an unknown-command reply.
    static BT_UART_maintenance_proto_handler *handler = new BT_UART_maintenance_proto_handler();
    std::vector<uint8_t> buffer(data, data + size);
    handler->readMaintFrame(buffer.data(), buffer.size());
    return 0;
}
