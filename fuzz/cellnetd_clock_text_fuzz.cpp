// The local-time text of command 8: only the modem's clock form passes, and
// what passes holds no quote or control character.
#include "cellnetd.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (LTE_isModemClockText(text.c_str()) && !LTE_isSafeAtText(text.c_str())) {
        __builtin_trap();
    }
    return 0;
}
