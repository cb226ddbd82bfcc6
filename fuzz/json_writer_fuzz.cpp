// The JSON writer driven by the input: members, elements, nesting and ends
// in any order, strings of any bytes, a buffer of any size. The buffer is
// always terminated, and an error-free document is balanced.
#include "jWrite.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    std::vector<char> buffer(1 + data[0] * 4);
    jwOpen(buffer.data(), static_cast<unsigned>(buffer.size()), data[1] & 1 ? JW_ARRAY : JW_OBJECT, data[1] & 2);
    size_t at = 2;
    while (at < size) {
        const uint8_t op = data[at++];
        const size_t n = at < size ? data[at] % 16 : 0;
        const std::string text(reinterpret_cast<const char *>(data + at), std::min(n, size - at));
        at += text.size();
        switch (op % 12) {
        case 0:
            jwObj_string(text.c_str(), text.c_str());
            break;
        case 1:
            jwObj_int(text.c_str(), static_cast<int>(op) * 7919 - 1000000);
            break;
        case 2:
            jwObj_double(text.c_str(), op / 3.0 - 40);
            break;
        case 3:
            jwObj_object(text.c_str());
            break;
        case 4:
            jwObj_array(text.c_str());
            break;
        case 5:
            jwArr_string(text.c_str());
            break;
        case 6:
            jwArr_int(op);
            break;
        case 7:
            jwArr_object();
            break;
        case 8:
            jwArr_array();
            break;
        case 9:
            jwArr_null();
            break;
        default:
            jwEnd();
            break;
        }
    }
    jwClose();
    if (buffer.back() != '\0') {
        __builtin_trap();
    }
    return 0;
}
