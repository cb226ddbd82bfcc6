// Modem answers through cellnetd's readers: the registration digit, the
// "#CIMI", "#CGSN" and "#CCID" values (and the IMSI split), the "+CSQ"
// numbers and the masked log form of a command.
#include "cellnetd.h"
#include "vtlutils_countries.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string answer(reinterpret_cast<const char *>(data), size);
    const char *text = answer.c_str();
    (void)LTE_registrationDigit(text);
    for (const char *prefix : {"#CIMI: ", "#CGSN: ", "#CCID: "}) {
        char value[32];
        if (LTE_answerValue(text, prefix, value, sizeof value)) {
            if (strnlen(value, sizeof value) == sizeof value) {
                __builtin_trap();
            }
            char mcc[4], mnc[4];
            (void)vtlutils_IMSItoMccMnc(value, mcc, mnc);
        }
    }
    int first = 0, second = 0;
    (void)LTE_firstTwoNumbers(std::strstr(text, "+CSQ:"), &first, &second);
    const std::string masked = LTE_maskedAtCommand(text);
    if (masked.size() != std::strlen(text)) {
        __builtin_trap();
    }
    return 0;
}
