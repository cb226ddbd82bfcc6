// A datagram of a netlink route dump, as the kernel's socket hands it to the
// gateway lookup: the walk must stay inside the datagram and its parts, end
// on any chain of parts, and find a gateway only from a whole route.
#include "utils_net_route.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size heap copy, so ASan sees any read past the datagram.
    const std::vector<uint8_t> datagram(data, data + size);
    for (const char *text : {"rmnet_data0", "lo", ""}) {
        VtlutilsRouteMatch match{text, false, {}};
        bool finished = false;
        const int error = vtlutils_routeDumpPart(datagram.data(), datagram.size(), match, finished);
        if (error < 0 || (match.found && (!finished || error != 0))) {
            __builtin_trap();
        }
    }
    return 0;
}
