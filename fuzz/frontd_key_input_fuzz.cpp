// frontd's key input records: one read of the panel's input device (two
// input events of 16 bytes each, or whatever else a read returns) and the
// keypad controller's event bytes that follow an interrupt (bit 7 a press,
// bits 0 to 6 the board's key code). Decoding reads only the bytes given and
// maps every code to a key and its name in both layouts.
#include "CPUI_Keys.h"
#include "CPUI_Zep_PanelButtons.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Copies of exactly the bytes a read returned, so that a read beyond them
    // is seen by the sanitizer.
    const size_t pair = std::min<size_t>(size, 2 * kZepInputEventSize);
    const std::vector<uint8_t> first(data, data + pair);
    const std::vector<uint8_t> whole(data, data + size);
    for (const std::vector<uint8_t> *read : {&first, &whole}) {
        const ZepInputRecord record = Zep_Panel_Buttons::decodeInput(read->data(), read->size());
        if ((record.kind != ZepInputRecord::Invalid) != (read->size() == 2 * kZepInputEventSize)) {
            std::abort();
        }
        if (record.pressTime.tv_nsec < 0 || record.pressTime.tv_nsec >= 1000000000L) {
            std::abort();
        }
    }
    for (size_t i = pair; i < size; ++i) {
        const int code = data[i] & 0x7F;
        const bool held = (data[i] & 0x80) != 0; // as a long press
        for (const uint8_t plastic : {uint8_t{3}, uint8_t{4}}) {
            const nxp_buttons key = Zep_Panel_Buttons::get_nxp_button(code, held, plastic);
            if (buttonName(key, plastic).empty()) {
                std::abort();
            }
        }
    }
    return 0;
}
