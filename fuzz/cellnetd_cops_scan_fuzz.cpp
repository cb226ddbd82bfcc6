// "AT+COPS=?" answers through the seen-networks parser: every record is 77
// characters and a terminator, at most 11 networks each.
#include "cellnetd.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string answer(reinterpret_cast<const char *>(data), size);
    (void)LTE_parseSeenNetworks(answer.c_str(), [](const char *record) {
        if (std::strlen(record) != 77) {
            __builtin_trap();
        }
    });
    return 0;
}
