// Frames of radiod's SPI transport as the receive path would take them:
// validated, then (when valid) dispatched through the tables, whatever their
// length, type and header bytes say.
#include "Framer/Framer.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > FRAMER_FRAME_MAX) {
        return 0;
    }
    std::vector<uint8_t> frame(data, data + size);
    const uint32_t length = static_cast<uint32_t>(size);
    if (size >= 3) { // the length is read from the first three bytes only
        (void)Framer_CommonCalcFrameLength(frame.data());
    }
    (void)Framer_CommonIsValidHeader(frame.data(), length);
    if (Framer_CommonIsValidPacket(frame.data(), length) == FRAMER_STATUS_SUCCESS) {
        // Table 0's radio entries hand the payload to the link's frame entry;
        // keep to the other handlers here (no link runs in the fuzzer).
        if (frame[5] != 0 && frame[4] != 0) {
            (void)Framer_Dispatcher(frame.data(), length);
            (void)Framer_DispatcherNotify(frame[3], frame.data(), length);
        }
    }
    return 0;
}
