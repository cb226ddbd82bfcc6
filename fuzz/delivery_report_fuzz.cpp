// Delivery reports of the dial manager ("Process/MSME" command 2): the head,
// the walk over the frame's events and the fault state they drive.
#include "messenger_fuzz.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    messengerfuzz::setUp();
    if (size < sizeof(MessengerDeliveryReport) || size > 4096) {
        return 0; // the command table takes no other length
    }
    const std::vector<uint8_t> report(data, data + size);
    MESSENGER_HandleDeliveryReport(report.data(), static_cast<uint32_t>(report.size()));
    return 0;
}
