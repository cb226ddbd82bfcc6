// Lines of the operator APN file through cellnetd's splitter: every field
// within its size and terminated, whatever the line holds.
#include "cellnetd.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    ApnCsvLine out;
    (void)LTE_splitApnLine(line.c_str(), &out);
    for (const auto &field :
         {std::make_pair(out.apn, sizeof out.apn), std::make_pair(out.userName, sizeof out.userName),
          std::make_pair(out.password, sizeof out.password), std::make_pair(out.mcc, sizeof out.mcc),
          std::make_pair(out.mnc, sizeof out.mnc)}) {
        if (strnlen(field.first, field.second) == field.second) {
            __builtin_trap();
        }
    }
    return 0;
}
