/*
 * String, number and bit helpers of libbasics.
 *
 * Small conversions between the fixed-width text fields of the configuration,
 * the event protocol and the radio protocol and numbers or bytes. They keep
 * no state and never allocate: output buffers belong to the caller. The
 * digit writers write exactly the requested count without a terminator
 * unless stated otherwise.
 */
#ifndef VTLUTILS_STRINGS_H
#define VTLUTILS_STRINGS_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Text copies and tests ---------------------------------------------- */

/* Copies at most size - 1 characters of src and terminates dst. Returns the
 * length of src (0 for a NULL src, which leaves dst empty). A NULL dst or a
 * size of 0 copies nothing. */
size_t vtlutils_strlcpy(char *dst, const char *src, size_t size);

/* Copy the first min(strlen(src), n) characters converted to upper or lower
 * case and terminate after them: dst must hold n + 1 bytes. dst may equal src.
 * Return dst, or NULL for a NULL dst or src. */
char *vtlutils_strncpy2Upper(char *dst, const char *src, size_t n);
char *vtlutils_strncpy2Lower(char *dst, const char *src, size_t n);

/* Decimal text to a number as strtol/strtoll with base 10; 0 for NULL.
 * safe_atoi saturates at the 32-bit limits on every machine, as strtol does
 * with the board's 32-bit long. */
int32_t safe_atoi(const char *text);
int64_t safe_atoll(const char *text);

/* Copies min(dstSize - 1, srcLen) bytes of a fixed-width field, terminates,
 * then removes trailing spaces. Does nothing for a NULL argument or a dstSize
 * of 0. */
void vtlutils_FixedStringCopyAndTrimRight(char *dst, size_t dstSize, const char *src, size_t srcLen);

/* Replaces the first occurrence of oldStr in text (a buffer of size bytes) by
 * newStr (NULL counts as empty). Returns 4 for a NULL text or oldStr, an empty
 * oldStr, a text not terminated within size, or a result that would not fit
 * in size bytes (text is then left unchanged); else 0, also when oldStr does
 * not occur. newStr must not point into text. */
uint32_t vtlutils_replaceSubstrInStr(char *text, const char *oldStr, const char *newStr, size_t size);

/* Replaces every occurrence of the character oldChar by newChar; NULL text
 * is ignored. */
void replace_char_from_string(char oldChar, char newChar, char *text);

/* True when every byte is below 128; false for NULL. */
bool vtlutils_isStringIsStandardAscii(const char *text);

/* Address of the first occurrence of pattern in buffer; NULL when the pattern
 * is longer than the buffer, absent or empty, or an argument is NULL. */
uint8_t *vtlutils_searchInBuf(const uint8_t *buffer, const uint8_t *pattern, uint32_t bufferLen, uint32_t patternLen);

/* Reverses the order of four bytes in place; NULL is ignored. */
void swap_ptr32(uint8_t *bytes);

/* ---- Digits and numbers ------------------------------------------------- */

/* '0'-'9' give 0-9, 'A'-'Y' and 'a'-'y' give 10-34, anything else -1. */
int vtlutils_Ascii2Digit(char c);

/* 0-9 give '0'-'9', 10-15 give 'A'-'F', anything above 15 gives 0. */
char vtlutils_Digit2Ascii(uint32_t digit);

/* Reads at most n characters (n outside 0 to 32 counts as 32), stopping at
 * the first one vtlutils_Ascii2Digit refuses; value = value * base + digit in
 * unsigned 32-bit arithmetic (a letter counts with its value whatever the
 * base). 0 for NULL. */
uint32_t vtlutils_StringToNum(const char *text, int n, uint32_t base);

/* The same with a 64-bit result and at most 64 characters. */
uint64_t vtlutils_StringToLongNum(const char *text, int n, uint32_t base);

/* Reads at most n hexadecimal characters, stopping at the first other one.
 * When count is not NULL it receives the number of characters used. */
uint32_t vtlutils_hexstr2numRetLen(const char *text, uint32_t n, uint32_t *count);

/* Writes the lowest n decimal digits of value with leading zeros, no
 * terminator; returns n (0 for a NULL out). */
uint32_t vtlutils_num2decstr(uint32_t value, char *out, uint32_t n);

/* Writes the decimal digits of value without leading zeros ("0" for zero), no
 * terminator; returns the number of digits. Returns 0 and writes nothing when
 * out is NULL or n is smaller than the number of digits. */
uint32_t vtlutils_Num2MinimalDecStr(uint32_t value, char *out, uint32_t n);

/* Writes the lowest n hexadecimal digits of value, upper case, with leading
 * zeros, no terminator; returns n (0 for a NULL out). */
uint32_t vtlutils_num2hexstr(uint64_t value, char *out, uint32_t n);

/* Value of a BCD byte (0x59 gives 59; a nibble above 9 counts as 10 to 15). */
uint32_t vtlutils_bcd2num(uint8_t byte);

/* Two upper-case hexadecimal characters per byte for n bytes, no terminator. */
void vtlutils_String2Ascii(char *out, const uint8_t *bytes, uint32_t n);

/* Reads two characters per byte through vtlutils_Ascii2Digit into n bytes;
 * stops at the end of text (bytes not reached keep their value). */
void vtlutils_Ascii2String(uint8_t *out, const char *text, uint32_t n);

/* Writes "%02X" per byte with separator (may be NULL or empty) between bytes,
 * as many bytes as fit in outSize with the terminator; returns out (NULL for
 * a NULL out). */
char *vtlutils_data2hexstr(const uint8_t *bytes, uint32_t n, char *out, uint32_t outSize, const char *separator);

/* Converts hexadecimal pairs into bytes; with reverse set the first pair goes
 * to the last byte of the result. Returns the number of bytes, -1 when the
 * text is NULL, of odd length or not hexadecimal, -2 when more than outSize
 * bytes would result. */
int vtlutils_hexStringToBinary(const char *text, uint8_t *out, uint32_t outSize, bool reverse);

/* ---- Lists and bits ----------------------------------------------------- */

/* Appends item to a comma-separated list when the result and its terminator
 * fit in size bytes. 1 when appended; 0 for NULL arguments, an empty item, a
 * list not terminated within size, or no room. */
int vtlutils_addToCommaSeparatedStringList(char *list, const char *item, uint32_t size);

/* Removes the first element equal to item together with one separating comma.
 * 1 when removed; 0 for NULL arguments, an empty item, a maxLen of 0, a list
 * or item not terminated within maxLen, or an item not in the list. A removal
 * prints the length of the moved tail on the standard output. */
int vtlutils_removeFromCommaSeparatedStringList(char *list, const char *item, uint32_t maxLen);

uint32_t countSetBits(uint32_t word);
/* The word with bit n set or cleared; unchanged for n above 31. */
uint32_t SetBit(uint32_t word, uint32_t n);
uint32_t ClearBit(uint32_t word, uint32_t n);
/* Number of the highest set bit; 0 for bit 0 and for a zero word. */
uint32_t msbSetBitNumber(uint32_t word);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_STRINGS_H */
