// String, number and bit helpers: bounded copies, case conversion, digit and
// BCD conversion, hexadecimal texts, comma-separated lists and bit operations.

#include "common_vtl.h"
#include "utils_hex.h"
#include "logging_vtl.h"
#include "vtlutils_strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using vtlutils_internal::hexValue;

// Copies, edits and converts text in buffers the caller provides; nothing here allocates memory or
// keeps state between calls. Most conversions go digit by digit through vtlutils_Ascii2Digit and
// vtlutils_Digit2Ascii, while two of the hexadecimal readers use hexValue instead. Bounded copies
// cut what does not fit, but replacing a substring and adding to a list measure first and refuse,
// leaving the text as it was. The writers that fill n characters add no terminator, so the caller
// must; the copies and vtlutils_data2hexstr do terminate.
char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// dst must hold n + 1 bytes, because the terminator comes after up to n converted characters.
// Unlike strncpy, the rest of dst is not padded.
char *copyConverted(char *dst, const char *src, size_t n, char (*convert)(char))
{
    if (!dst || !src) {
        return nullptr;
    }
    // strnlen: src need not be terminated within the n characters we read.
    size_t count = strnlen(src, n);
    for (size_t i = 0; i < count; ++i) {
        dst[i] = convert(src[i]);
    }
    dst[count] = '\0';
    return dst;
}

// The value in base of the digits at text: at most n of them (n outside
// 0..maxDigits counts as maxDigits), up to the first that is not a digit.
template <class T> T digitsToNum(const char *text, int n, uint32_t base, int maxDigits)
{
    if (!text) {
        return 0;
    }
    if (n < 0 || n > maxDigits) {
        n = maxDigits;
    }
    T value = 0;
    for (int i = 0; i < n; ++i) {
        // A terminator is no digit either, so a terminated text shorter than n ends the loop
        // before anything past it is read.
        int digit = vtlutils_Ascii2Digit(text[i]);
        if (digit < 0) {
            break;
        }
        // "1F" in base 16 gives 1, then 1 * 16 + 15 = 31.
        value = value * base + static_cast<T>(digit);
    }
    return value;
}

} // namespace

extern "C" {

/* ---- Text copies and tests ---------------------------------------------- */

size_t vtlutils_strlcpy(char *dst, const char *src, size_t size)
{
    // The full length of src is returned even when the copy is cut, so a result of size or more
    // tells the caller that text was lost. A null src counts as empty.
    size_t srcLen = src ? strlen(src) : 0;
    if (!dst || size == 0) {
        return srcLen;
    }
    size_t count = srcLen < size - 1 ? srcLen : size - 1;
    if (count > 0) {
        // memmove, because dst and src may overlap.
        memmove(dst, src, count);
    }
    dst[count] = '\0';
    return srcLen;
}

char *vtlutils_strncpy2Upper(char *dst, const char *src, size_t n)
{
    return copyConverted(dst, src, n, asciiUpper);
}

char *vtlutils_strncpy2Lower(char *dst, const char *src, size_t n)
{
    return copyConverted(dst, src, n, asciiLower);
}

int32_t safe_atoi(const char *text)
{
    if (!text) {
        return 0;
    }
    // The board's long is 32 bits: strtol saturates there, so saturate here too.
    long long value = strtoll(text, nullptr, 10);
    // "3000000000" becomes 2147483647. Numbers too long even for strtoll arrive here already held
    // at its own limits, so they end at the same bounds.
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

int64_t safe_atoll(const char *text)
{
    return text ? static_cast<int64_t>(strtoll(text, nullptr, 10)) : 0;
}

void vtlutils_FixedStringCopyAndTrimRight(char *dst, size_t dstSize, const char *src, size_t srcLen)
{
    if (!dst || !src || dstSize == 0) {
        return;
    }
    size_t count = srcLen < dstSize - 1 ? srcLen : dstSize - 1;
    // A field may end early with a NUL; nothing after it is part of the text.
    count = strnlen(src, count);
    memmove(dst, src, count);
    dst[count] = '\0';
    // Trimming follows the cut, so spaces that become last only through the cut go too: "AB  CD"
    // into 5 bytes is cut to "AB  " and ends as "AB".
    while (count > 0 && dst[count - 1] == ' ') {
        dst[--count] = '\0';
    }
}

// Replaces the first occurrence only, in place; size is the whole buffer with its terminator. A
// null or empty newStr deletes the occurrence, and a text without oldStr is left alone and still
// reported as VTL_NO_ERROR.
uint32_t vtlutils_replaceSubstrInStr(char *text, const char *oldStr, const char *newStr, size_t size)
{
    if (!text || !oldStr || oldStr[0] == '\0') {
        return VTL_INVALID_PARAMETER;
    }
    size_t textLen = strnlen(text, size);
    if (textLen == size) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "text is not terminated within its %zu bytes", size);
        return VTL_INVALID_PARAMETER;
    }
    char *found = strstr(text, oldStr);
    if (!found) {
        return VTL_NO_ERROR;
    }
    size_t oldLen = strlen(oldStr);
    size_t newLen = newStr ? strlen(newStr) : 0;
    // Cannot wrap below zero, since oldStr was found inside text. Replacing "bc" by "XYZ" in
    // "abcd" gives 4 - 2 + 3 = 5 characters, so size must be at least 6.
    size_t resultLen = textLen - oldLen + newLen;
    if (resultLen >= size) {
        // Refused rather than cut: a cut text would silently lose its end.
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "replacement needs %zu bytes, the buffer has %zu", resultLen + 1, size);
        return VTL_INVALID_PARAMETER;
    }
    char *tail = found + oldLen;
    // The tail moves first, with its terminator; writing a longer newStr before that would
    // overwrite it.
    memmove(found + newLen, tail, strlen(tail) + 1);
    if (newLen > 0) {
        memcpy(found, newStr, newLen);
    }
    return VTL_NO_ERROR;
}

void replace_char_from_string(char oldChar, char newChar, char *text)
{
    if (!text) {
        return;
    }
    // The pointer steps on before the next end test, so even a newChar of '\0' does not stop the
    // walk at the first match.
    for (; *text; ++text) {
        if (*text == oldChar) {
            *text = newChar;
        }
    }
}

bool vtlutils_isStringIsStandardAscii(const char *text)
{
    if (!text) {
        return false;
    }
    // Read as unsigned, because where char is signed the bytes from 128 up would be negative and
    // pass the test. An empty text counts as ASCII.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p >= 128) {
            return false;
        }
    }
    return true;
}

uint8_t *vtlutils_searchInBuf(const uint8_t *buffer, const uint8_t *pattern, uint32_t bufferLen, uint32_t patternLen)
{
    // Refusing a pattern longer than the buffer also keeps bufferLen - patternLen below from
    // wrapping to a huge count.
    if (!buffer || !pattern || patternLen == 0 || patternLen > bufferLen) {
        return nullptr;
    }
    for (uint32_t i = 0; i <= bufferLen - patternLen; ++i) {
        if (buffer[i] == pattern[0] && memcmp(buffer + i, pattern, patternLen) == 0) {
            return const_cast<uint8_t *>(buffer + i);
        }
    }
    return nullptr;
}

// Reverses four bytes in place, 12 34 56 78 to 78 56 34 12. Working by bytes, it needs no
// alignment.
void swap_ptr32(uint8_t *bytes)
{
    if (!bytes) {
        return;
    }
    uint8_t b0 = bytes[0];
    uint8_t b1 = bytes[1];
    bytes[0] = bytes[3];
    bytes[1] = bytes[2];
    bytes[2] = b1;
    bytes[3] = b0;
}

/* ---- Digits and numbers ------------------------------------------------- */

int vtlutils_Ascii2Digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'Y') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'y') {
        return c - 'a' + 10;
    }
    return -1;
}

// Gives upper-case letters for 10 to 15. Anything larger yields the NUL character, which would end
// a text it is written into.
char vtlutils_Digit2Ascii(uint32_t digit)
{
    if (digit <= 9) {
        return static_cast<char>('0' + digit);
    }
    if (digit <= 15) {
        return static_cast<char>('A' + digit - 10);
    }
    return 0;
}

// 32 digits are enough for a full value in base 2; in larger bases a long text wraps modulo 2^32.
uint32_t vtlutils_StringToNum(const char *text, int n, uint32_t base)
{
    return digitsToNum<uint32_t>(text, n, base, 32);
}

uint64_t vtlutils_StringToLongNum(const char *text, int n, uint32_t base)
{
    return digitsToNum<uint64_t>(text, n, base, 64);
}

// count receives the characters used, which tells a real 0 from a text without digits: "1A2G"
// gives 0x1A2 and 3. Beyond eight digits the leading ones are shifted out.
uint32_t vtlutils_hexstr2numRetLen(const char *text, uint32_t n, uint32_t *count)
{
    uint32_t value = 0;
    uint32_t used = 0;
    if (text) {
        for (; used < n; ++used) {
            int digit = hexValue(text[used]);
            if (digit < 0) {
                break;
            }
            value = (value << 4) | static_cast<uint32_t>(digit);
        }
    }
    if (count) {
        *count = used;
    }
    return value;
}

// Fills exactly n characters from the right: 7 in three characters is "007", while 1234 loses its
// leading digit and becomes "234".
uint32_t vtlutils_num2decstr(uint32_t value, char *out, uint32_t n)
{
    if (!out) {
        return 0;
    }
    for (uint32_t i = n; i > 0; --i) {
        out[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return n;
}

uint32_t vtlutils_Num2MinimalDecStr(uint32_t value, char *out, uint32_t n)
{
    if (!out || n == 0) {
        return 0;
    }
    // Starts at 1 so that 0 is written as "0". For 345, rest runs through 34 and 3, giving 3
    // digits.
    uint32_t digits = 1;
    for (uint32_t rest = value / 10; rest > 0; rest /= 10) {
        ++digits;
    }
    if (digits > n) {
        return 0; // never past the caller's n characters
    }
    return vtlutils_num2decstr(value, out, digits);
}

uint32_t vtlutils_num2hexstr(uint64_t value, char *out, uint32_t n)
{
    if (!out) {
        return 0;
    }
    for (uint32_t i = n; i > 0; --i) {
        out[i - 1] = vtlutils_Digit2Ascii(static_cast<uint32_t>(value & 0xF));
        value >>= 4;
    }
    return n;
}

uint32_t vtlutils_bcd2num(uint8_t byte)
{
    const char digits[2] = {vtlutils_Digit2Ascii(byte >> 4), vtlutils_Digit2Ascii(byte & 0x0F)};
    // The length must be passed, as digits has no terminator. 0x59 becomes '5' and '9', then 59.
    return vtlutils_StringToNum(digits, 2, 10);
}

// out needs 2 * n characters.
void vtlutils_String2Ascii(char *out, const uint8_t *bytes, uint32_t n)
{
    if (!out || !bytes) {
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        out[2 * i] = vtlutils_Digit2Ascii(bytes[i] >> 4);
        out[2 * i + 1] = vtlutils_Digit2Ascii(bytes[i] & 0x0F);
    }
}

// n counts the bytes to write, so up to 2 * n characters are read. When the text ends early, the
// remaining bytes of out keep their old contents.
void vtlutils_Ascii2String(uint8_t *out, const char *text, uint32_t n)
{
    if (!out || !text) {
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // Stop at the terminator: a short text must not make us read past it.
        if (text[2 * i] == '\0' || text[2 * i + 1] == '\0') {
            return;
        }
        int high = vtlutils_Ascii2Digit(text[2 * i]);
        int low = vtlutils_Ascii2Digit(text[2 * i + 1]);
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
}

char *vtlutils_data2hexstr(const uint8_t *bytes, uint32_t n, char *out, uint32_t outSize, const char *separator)
{
    if (!out) {
        return nullptr;
    }
    if (outSize == 0) {
        return out;
    }
    if (!bytes) {
        n = 0;
    }
    size_t sepLen = separator ? strlen(separator) : 0;
    // Reserves a separator for each byte and one place for the terminator, so only whole bytes are
    // written: 10 bytes with ":" give 9 / 3 = 3, as in "AB:CD:EF".
    size_t fit = (outSize - 1) / (sepLen + 2);
    size_t count = n < fit ? n : fit;
    char *p = out;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && sepLen > 0) {
            memcpy(p, separator, sepLen);
            p += sepLen;
        }
        *p++ = vtlutils_Digit2Ascii(bytes[i] >> 4);
        *p++ = vtlutils_Digit2Ascii(bytes[i] & 0x0F);
    }
    *p = '\0';
    return out;
}

// Returns the number of bytes, -1 for a null, odd-length or non-hexadecimal text, or -2 when out
// is too small. All checks come before the first write, so a failure leaves out untouched.
int vtlutils_hexStringToBinary(const char *text, uint8_t *out, uint32_t outSize, bool reverse)
{
    if (!text) {
        return -1;
    }
    size_t len = strlen(text);
    if (len % 2 != 0) {
        return -1;
    }
    for (size_t i = 0; i < len; ++i) {
        if (hexValue(text[i]) < 0) {
            return -1;
        }
    }
    size_t count = len / 2;
    // A null out has room for nothing, so only an empty text passes, with result 0.
    if (count > (out ? outSize : 0)) {
        return -2;
    }
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = static_cast<uint8_t>((hexValue(text[2 * i]) << 4) | hexValue(text[2 * i + 1]));
        // With reverse, "0102" is stored as 02 01.
        out[reverse ? count - 1 - i : i] = byte;
    }
    return static_cast<int>(count);
}

/* ---- Lists and bits ----------------------------------------------------- */

int vtlutils_addToCommaSeparatedStringList(char *list, const char *item, uint32_t size)
{
    if (!list || !item || item[0] == '\0') {
        return 0;
    }
    size_t listLen = strnlen(list, size);
    if (listLen == size) {
        return 0;
    }
    size_t itemLen = strlen(item);
    size_t comma = listLen > 0 ? 1 : 0;
    // Adding "cd" to "a,b" needs 3 + 1 + 2 + 1 = 7 bytes. An item already in the list is not
    // looked for and is added again.
    if (listLen + comma + itemLen + 1 > size) {
        return 0;
    }
    if (comma) {
        list[listLen] = ',';
    }
    // The comma replaced the old terminator, so the item's own is copied along.
    memcpy(list + listLen + comma, item, itemLen + 1);
    return 1;
}

// Removes the first element equal to item as a whole: "ab" does not match "abc". Returns 1 when
// one was removed, otherwise 0.
int vtlutils_removeFromCommaSeparatedStringList(char *list, const char *item, uint32_t maxLen)
{
    if (!list || !item || maxLen == 0 || item[0] == '\0') {
        return 0;
    }
    size_t listLen = strnlen(list, maxLen);
    size_t itemLen = strnlen(item, maxLen);
    if (listLen == maxLen || itemLen == maxLen) {
        return 0;
    }
    size_t start = 0;
    while (start <= listLen) {
        const char *comma = static_cast<const char *>(memchr(list + start, ',', listLen - start));
        size_t end = comma ? static_cast<size_t>(comma - list) : listLen;
        if (end - start == itemLen && memcmp(list + start, item, itemLen) == 0) {
            // The first element takes the comma after it, any other the one before it.
            size_t cutFrom = start;
            size_t cutTo = end;
            if (start > 0) {
                cutFrom = start - 1;
            } else if (end < listLen) {
                cutTo = end + 1;
            }
            size_t tailLen = listLen - cutTo;
            // Moves the terminator too. Removing "b" from "a,b,c" cuts positions 1 to 2 and leaves
            // "a,c"; removing "a" cuts 0 to 1 and leaves "b,c".
            memmove(list + cutFrom, list + cutTo, tailLen + 1);
            printf("\n--%d--", static_cast<int>(tailLen));
            return 1;
        }
        if (!comma) {
            break;
        }
        start = end + 1;
    }
    return 0;
}

uint32_t countSetBits(uint32_t word)
{
    return static_cast<uint32_t>(__builtin_popcount(word));
}

uint32_t SetBit(uint32_t word, uint32_t n)
{
    // Shifting a 32-bit value by 32 or more is undefined, so such an n leaves word unchanged.
    return n > 31 ? word : word | (1u << n);
}

uint32_t ClearBit(uint32_t word, uint32_t n)
{
    return n > 31 ? word : word & ~(1u << n);
}

uint32_t msbSetBitNumber(uint32_t word)
{
    // __builtin_clz is undefined for 0. The 0 returned then is also the answer for word 1, so
    // callers must tell them apart themselves. 0x90 has 24 leading zeros, giving bit 7.
    return word == 0 ? 0 : 31u - static_cast<uint32_t>(__builtin_clz(word));
}

} // extern "C"
