// Inside of libbasics: the value of one hexadecimal digit, for the modules
// that read hexadecimal texts (strings, database key).
#ifndef LIBBASICS_UTILS_HEX_H
#define LIBBASICS_UTILS_HEX_H

namespace vtlutils_internal {

// 0 to 15 for 0-9, A-F and a-f; -1 for any other character.
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace vtlutils_internal

#endif
