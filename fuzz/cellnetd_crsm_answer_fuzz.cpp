// The SIM's forbidden-network list as "AT+CRSM=176" answers it, and the
// network codes of the banned list: the list text is at most 24 hexadecimal
// characters and an encoding always six characters.
#include "cellnetd.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string answer(reinterpret_cast<const char *>(data), size);
    char text[25];
    if (LTE_simListFromAnswer(answer.c_str(), text) && std::strlen(text) > 24) {
        __builtin_trap();
    }
    char code[7];
    (void)MccMncToBCD(answer.c_str(), code);
    if (std::strlen(code) != 6) {
        __builtin_trap();
    }
    return 0;
}
