// A read of the Xel panel's input device, as its reader takes it: any bytes,
// whole blocks or not.
#include "Panel/HwTamperButtonEventDiscovery.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const PanelInputBlock block = HwTamperButtonEventDiscovery::decodeBlock(data, size);
    if (size < HwTamperButtonEventDiscovery::kBlockSize && block.kind != PanelInputBlock::Short) {
        __builtin_trap(); // a short read is never an event
    }
    return 0;
}
