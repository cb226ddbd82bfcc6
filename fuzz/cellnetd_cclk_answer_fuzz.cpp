// "AT#CCLK?" answers through the network-time parser, its range check and
// the zone look-up. A time the range check lets through must read as one.
#include "cellnetd.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string answer(reinterpret_cast<const char *>(data), size);
    ModemTime t;
    if (LTE_parseCclkAnswer(answer.c_str(), &t)) {
        (void)LTE_zoneForOffset(std::atoi(t.zone), t.daylight[0] == '1');
        bool same = false;
        const int compared = do_device_and_cellular_have_same_UTC_offset(t.text, &same);
        if (LTE_networkTimeInRange(t.text) && compared != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
