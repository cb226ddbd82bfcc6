// modp_dtoa2 over any double and precision: the text fits its 32 bytes and
// is terminated.
#include "jWrite.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < sizeof(double) + 1) {
        return 0;
    }
    double value;
    std::memcpy(&value, data, sizeof value);
    char out[48];
    std::memset(out, 0x5A, sizeof out);
    modp_dtoa2(value, out, static_cast<int8_t>(data[sizeof value]));
    if (std::memchr(out, '\0', 32) == nullptr) {
        __builtin_trap();
    }
    return 0;
}
