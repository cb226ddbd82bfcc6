// The common record arrives from the broker and the queues: decoding must
// never read past the buffer, whatever the length field says.
#include "common_vtl.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Copy into an exact-size heap buffer so ASan sees any overread.
    std::vector<uint8_t> buffer(data, data + size);
    vtl_payload_view view;
    if (vtl_decodePayload(buffer.data(), buffer.size(), &view)) {
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < view.length; ++i) {
            sink = sink ^ view.data[i];
        }
        (void)vtl_getTopicName(view.topicId);
        // Re-encoding what was decoded gives the same bytes back.
        std::vector<uint8_t> again(VTL_MQTTPAYLOAD_HEADER_SIZE + view.length);
        size_t n = vtl_encodePayload(again.data(), again.size(), view.sender, view.command, view.topicId, view.data,
                                     view.length);
        // The two alignment bytes (10, 11) are not read, so they are not compared.
        if (n != again.size() || std::memcmp(again.data() + 8, buffer.data() + 8, 2) != 0 ||
            std::memcmp(again.data() + 12, buffer.data() + 12, 8) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
