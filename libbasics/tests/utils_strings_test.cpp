/*
 * Pins down the text, number, list and bit helpers by calling them directly with literal inputs.
 * Tables of cases cover the conversions, while buffers filled with '#' show which bytes a call
 * wrote and whether it went past the size it was given. Many checks concern the edges: null
 * pointers, size zero, text that just fits or just does not, and input without a terminator. The
 * tests share no state, but inside a test some steps continue from the text the step before left
 * behind.
 */
#include "common_vtl.h"
#include "vtlutils.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// A buffer with a guard region after the part the function may use, to show
// any write past it.
template <size_t N> struct Guarded {
    // The function under test may use the first N bytes; the last eight are the guard.
    char bytes[N + 8];
    Guarded() { memset(bytes, '#', sizeof bytes); }
    char *data() { return bytes; }
    // Only a changed byte is noticed, so the fill must be a character the tested function would
    // not write there.
    bool guardIntact() const
    {
        for (size_t i = N; i < sizeof bytes; ++i) {
            if (bytes[i] != '#') {
                return false;
            }
        }
        return true;
    }
};

// The return value is the full source length, not the number copied, so a result of at least the
// buffer size tells the caller that the text was cut.
TEST(TextCopies, StrlcpyCopiesWhatFitsAndReturnsSourceLength)
{
    Guarded<4> small;
    // Size 4 leaves room for three characters and the terminator, yet all ten source characters
    // are counted.
    EXPECT_EQ(vtlutils_strlcpy(small.data(), "0123456789", 4), 10u);
    EXPECT_STREQ(small.data(), "012");
    EXPECT_TRUE(small.guardIntact());

    char dst[8] = "keep";
    // A null source acts as an empty string: the old text is cleared and the length is 0.
    EXPECT_EQ(vtlutils_strlcpy(dst, nullptr, sizeof dst), 0u);
    EXPECT_STREQ(dst, "");
    strcpy(dst, "keep");
    // With size 0 there is no room even for a terminator, so the buffer keeps its text while the
    // source length is still returned.
    EXPECT_EQ(vtlutils_strlcpy(dst, "abc", 0), 3u);
    EXPECT_STREQ(dst, "keep");
    EXPECT_EQ(vtlutils_strlcpy(nullptr, "abc", 8), 3u);
}

// Here n counts characters, not buffer bytes. The terminator comes on top, so the destination must
// hold n + 1 bytes when the source has n or more characters.
TEST(TextCopies, CaseCopiesStopAtNAndTerminate)
{
    Guarded<4> dst; // n + 1 bytes for n = 3
    EXPECT_EQ(vtlutils_strncpy2Upper(dst.data(), "periphd", 3), dst.data());
    EXPECT_STREQ(dst.data(), "PER");
    EXPECT_TRUE(dst.guardIntact());

    char text[] = "Mixed Case 7";
    // Source and destination may be the same buffer. The copy ends at the terminator long before
    // 50, and blanks and digits pass unchanged.
    EXPECT_EQ(vtlutils_strncpy2Lower(text, text, 50), text);
    EXPECT_STREQ(text, "mixed case 7");
    // Works on the lower-case text from the step above; the terminator lands on the blank at index
    // 5 and cuts the rest off.
    EXPECT_STREQ(vtlutils_strncpy2Upper(text, text, 5), "MIXED");

    // A null on either side gives null back, even when the destination itself is valid.
    EXPECT_EQ(vtlutils_strncpy2Upper(nullptr, "x", 1), nullptr);
    EXPECT_EQ(vtlutils_strncpy2Lower(text, nullptr, 1), nullptr);

    // A source without terminator within n is read no further than n.
    const char unterminated[3] = {'a', 'b', 'c'};
    char out[4];
    EXPECT_STREQ(vtlutils_strncpy2Upper(out, unterminated, 3), "ABC");
}

TEST(TextCopies, SafeAtoiFollowsStrtolWithABoard32BitLong)
{
    struct Case {
        const char *text;
        // Out-of-range values stop at the 32-bit limits even where the host's long has 64 bits:
        // 9999999999 gives INT32_MAX here and its exact value in the next column.
        int32_t i;
        int64_t ll;
    } cases[] = {
        {"42", 42, 42},
        {"  -17xyz", -17, -17},
        {"abc", 0, 0},
        {"", 0, 0},
        {"9999999999", INT32_MAX, 9999999999LL},
        {"-9999999999", INT32_MIN, -9999999999LL},
        {"99999999999999999999", INT32_MAX, INT64_MAX},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(safe_atoi(c.text), c.i) << c.text;
        EXPECT_EQ(safe_atoll(c.text), c.ll) << c.text;
    }
    EXPECT_EQ(safe_atoi(nullptr), 0);
    EXPECT_EQ(safe_atoll(nullptr), 0);
}

// At most dstSize - 1 characters are taken, and only then are blanks removed from the end. From
// "AB  CDEF" with size 5 the cut leaves "AB  ", which trims to "AB". A tab is not trimmed and also
// protects the blanks before it.
TEST(TextCopies, FixedFieldCopyTrimsTrailingSpacesOnly)
{
    struct Case {
        const char *src;
        size_t srcLen;
        size_t dstSize;
        const char *expected;
    } cases[] = {
        {"ABC   ", 6, 16, "ABC"},   {" A B  \t ", 8, 16, " A B  \t"},
        {"ABCDEFGH", 8, 5, "ABCD"}, {"AB  CDEF", 8, 5, "AB"}, // cut first, then trimmed
        {"      ", 6, 16, ""},      {"AB\0CD  ", 7, 16, "AB"},
    };
    for (const auto &c : cases) {
        char dst[16];
        memset(dst, '#', sizeof dst);
        vtlutils_FixedStringCopyAndTrimRight(dst, c.dstSize, c.src, c.srcLen);
        EXPECT_STREQ(dst, c.expected) << c.src;
        // The bytes from dstSize on belong to the caller and must still hold the fill.
        for (size_t i = c.dstSize; i < sizeof dst; ++i) {
            EXPECT_EQ(dst[i], '#');
        }
    }
    char dst[4] = "abc";
    // Size 0 leaves no place for a terminator, so nothing may be written.
    vtlutils_FixedStringCopyAndTrimRight(dst, 0, "xyz", 3);
    EXPECT_STREQ(dst, "abc");
}

TEST(TextCopies, ReplaceSubstringFirstOccurrence)
{
    struct Case {
        const char *text;
        const char *oldStr;
        // A null replacement means the same as an empty one: the old text is deleted.
        const char *newStr;
        const char *expected;
    } cases[] = {
        {"one two two", "two", "three", "one three two"},
        {"one two", "one ", nullptr, "two"},
        {"one two", "two", "", "one "},
        {"one two", "six", "x", "one two"},
        {"abc", "abc", "xyz", "xyz"},
    };
    for (const auto &c : cases) {
        char text[32];
        strcpy(text, c.text);
        // A search text that does not occur is still a success, with the text left as it was.
        EXPECT_EQ(vtlutils_replaceSubstrInStr(text, c.oldStr, c.newStr, sizeof text), 0u) << c.text;
        EXPECT_STREQ(text, c.expected);
    }
    char text[16] = "abc";
    // The text and the search string are required, and an empty search string is refused as well,
    // all with code 4.
    EXPECT_EQ(vtlutils_replaceSubstrInStr(nullptr, "a", "b", 16), 4u);
    EXPECT_EQ(vtlutils_replaceSubstrInStr(text, nullptr, "b", sizeof text), 4u);
    EXPECT_EQ(vtlutils_replaceSubstrInStr(text, "", "b", sizeof text), 4u);
    EXPECT_STREQ(text, "abc");
}

TEST(TextCopies, ReplacementThatDoesNotFitIsRefusedAndChangesNothing)
{
    Guarded<8> buf;
    strcpy(buf.data(), "ab-cd"); // 6 of 8 bytes
    // Removing one character and adding four makes 5 - 1 + 4 = 8 characters, and the terminator
    // would be the ninth byte.
    EXPECT_EQ(vtlutils_replaceSubstrInStr(buf.data(), "-", "1234", 8), 4u);
    EXPECT_STREQ(buf.data(), "ab-cd");
    EXPECT_EQ(vtlutils_replaceSubstrInStr(buf.data(), "-", "123", 8), 0u); // exactly 8 with the NUL
    EXPECT_STREQ(buf.data(), "ab123cd");
    EXPECT_TRUE(buf.guardIntact());

    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // The replacement has the same length, but without a terminator inside the given size the end
    // of the text is unknown, so the call is refused.
    EXPECT_EQ(vtlutils_replaceSubstrInStr(unterminated, "b", "x", sizeof unterminated), 4u);
    EXPECT_EQ(unterminated[1], 'b');
}

TEST(TextCopies, CharReplaceAsciiTestAndSwap)
{
    char text[] = "a.b.c";
    // Unlike the substring replacement, this changes every occurrence.
    replace_char_from_string('.', '_', text);
    EXPECT_STREQ(text, "a_b_c");
    // There is no result to check; the call only has to return.
    replace_char_from_string('.', '_', nullptr);

    // 0x7f is the highest code that still counts as ASCII.
    EXPECT_TRUE(vtlutils_isStringIsStandardAscii("plain text ~\x7f"));
    EXPECT_TRUE(vtlutils_isStringIsStandardAscii(""));
    EXPECT_FALSE(vtlutils_isStringIsStandardAscii("caf\xc3\xa9"));
    // Null is not treated like the empty string, which passes.
    EXPECT_FALSE(vtlutils_isStringIsStandardAscii(nullptr));

    uint8_t bytes[4] = {1, 2, 3, 4};
    // The four bytes are reversed in place, so the result does not depend on the byte order of the
    // host.
    swap_ptr32(bytes);
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[1], 3);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[3], 1);
    swap_ptr32(nullptr);
}

TEST(TextCopies, SearchInBuffer)
{
    const uint8_t buf[] = {0x10, 0x20, 0x20, 0x30, 0x40};
    const uint8_t p1[] = {0x20, 0x30};
    const uint8_t p2[] = {0x30, 0x40};
    const uint8_t absent[] = {0x40, 0x50};
    // The first 0x20 is followed by another 0x20, so the search must give up that start and try
    // again one byte later.
    EXPECT_EQ(vtlutils_searchInBuf(buf, p1, sizeof buf, sizeof p1), buf + 2);
    EXPECT_EQ(vtlutils_searchInBuf(buf, p2, sizeof buf, sizeof p2), buf + 3); // at the very end
    EXPECT_EQ(vtlutils_searchInBuf(buf, absent, sizeof buf, sizeof absent), nullptr);
    EXPECT_EQ(vtlutils_searchInBuf(buf, buf, 3, 5), nullptr); // pattern longer than buffer
    // A pattern as long as the buffer can match only at its start.
    EXPECT_EQ(vtlutils_searchInBuf(buf, buf, sizeof buf, sizeof buf), buf);
    // An empty pattern finds nothing; it does not match at the start of the buffer.
    EXPECT_EQ(vtlutils_searchInBuf(buf, p1, sizeof buf, 0), nullptr);
    EXPECT_EQ(vtlutils_searchInBuf(nullptr, p1, sizeof buf, 2), nullptr);
}

// Letters continue the digits in either case, from A = 10 up to Y = 34, and Z is already refused.
// The characters '/' and ':' are the direct neighbours of '0' and '9' and catch a range that is
// one too wide.
TEST(Digits, Ascii2DigitAndBack)
{
    struct Case {
        char c;
        int digit;
    } cases[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'a', 10}, {'F', 15}, {'Y', 34},  {'y', 34},
                 {'Z', -1}, {'z', -1}, {'/', -1}, {':', -1}, {' ', -1}, {'\0', -1}, {'\xe9', -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(vtlutils_Ascii2Digit(c.c), c.digit) << static_cast<int>(c.c);
    }
    EXPECT_EQ(vtlutils_Digit2Ascii(0), '0');
    EXPECT_EQ(vtlutils_Digit2Ascii(9), '9');
    EXPECT_EQ(vtlutils_Digit2Ascii(10), 'A');
    EXPECT_EQ(vtlutils_Digit2Ascii(15), 'F');
    // The way back covers only 0 to 15, so digits from 16 to 34 have no character here and give 0.
    EXPECT_EQ(vtlutils_Digit2Ascii(16), 0);
    EXPECT_EQ(vtlutils_Digit2Ascii(0xFFFFFFFFu), 0);
}

// The base is only the multiplier and does not limit the digits: "12A" in base 10 is 1 * 100 + 2 *
// 10 + 10 = 130. A character that is no digit at all, such as Z, ends the number. A length of 0
// reads nothing, while -1 reads the whole text.
TEST(Digits, StringToNum)
{
    struct Case {
        const char *text;
        int n;
        uint32_t base;
        uint32_t value;
    } cases[] = {
        {"12A", 3, 10, 130},
        {"12Z", 3, 10, 12},
        {"12345", 3, 10, 123},
        {"ff", 2, 16, 255},
        {"7", 0, 10, 0},
        {"4294967295", -1, 10, 4294967295u},
        {"4294967296", 10, 10, 0},                                    // unsigned 32-bit wrap
        {"111111111111111111111111111111111111", 99, 2, 0xFFFFFFFFu}, // 32 characters at most
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vtlutils_StringToNum(c.text, c.n, c.base), c.value) << c.text << " n=" << c.n;
    }
    EXPECT_EQ(vtlutils_StringToNum(nullptr, 3, 10), 0u);

    EXPECT_EQ(vtlutils_StringToLongNum("12345678901", 11, 10), 12345678901ull);
    EXPECT_EQ(vtlutils_StringToLongNum("12A", 3, 10), 130ull);
    // More digits than 64 bits can hold: sixty-four ones in base 2 already give UINT64_MAX.
    std::string ones(70, '1');
    EXPECT_EQ(vtlutils_StringToLongNum(ones.c_str(), 100, 2), UINT64_MAX);
    EXPECT_EQ(vtlutils_StringToLongNum(ones.c_str(), 65, 2), UINT64_MAX); // n above 64 counts as 64
    EXPECT_EQ(vtlutils_StringToLongNum(nullptr, 3, 10), 0ull);
}

TEST(Digits, HexTextToNumberCountsCharacters)
{
    // The odd start value shows that the call really sets the count.
    uint32_t used = 99;
    EXPECT_EQ(vtlutils_hexstr2numRetLen("1aF-77", 10, &used), 0x1AFu);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(vtlutils_hexstr2numRetLen("DEADBEEF", 4, &used), 0xDEADu);
    EXPECT_EQ(used, 4u);
    // The count tells this apart from a real zero: the value is 0 in both cases, but no character
    // was used.
    EXPECT_EQ(vtlutils_hexstr2numRetLen("G1", 2, &used), 0u);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(vtlutils_hexstr2numRetLen("12", 2, nullptr), 0x12u);
}

TEST(Digits, NumberWriters)
{
    Guarded<5> dec;
    // The width is fixed: leading zeros fill all five places and no terminator follows.
    EXPECT_EQ(vtlutils_num2decstr(123, dec.data(), 5), 5u);
    EXPECT_EQ(std::string(dec.data(), 5), "00123");
    EXPECT_TRUE(dec.guardIntact());
    char out[16] = {};
    // A number too wide for the field loses its leading digits, so only 765 of 98765 remains.
    EXPECT_EQ(vtlutils_num2decstr(98765, out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "765");

    Guarded<5> min;
    EXPECT_EQ(vtlutils_Num2MinimalDecStr(0, min.data(), 5), 1u);
    EXPECT_EQ(min.data()[0], '0');
    EXPECT_EQ(min.data()[1], '#'); // no terminator
    EXPECT_EQ(vtlutils_Num2MinimalDecStr(4294967295u, out, 10), 10u);
    EXPECT_EQ(std::string(out, 10), "4294967295");
    EXPECT_EQ(vtlutils_Num2MinimalDecStr(5, out, 0), 0u);
    Guarded<2> tooSmall;
    // The minimal form never cuts: three digits do not fit in two bytes, so it returns 0 and
    // leaves the buffer alone.
    EXPECT_EQ(vtlutils_Num2MinimalDecStr(123, tooSmall.data(), 2), 0u);
    EXPECT_TRUE(tooSmall.guardIntact());
    EXPECT_EQ(tooSmall.data()[0], '#');

    EXPECT_EQ(vtlutils_num2hexstr(0xABCDEF0123456789ull, out, 16), 16u);
    EXPECT_EQ(std::string(out, 16), "ABCDEF0123456789");
    EXPECT_EQ(vtlutils_num2hexstr(0x2F, out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "002F");
    // Like the decimal writer, this one drops what does not fit instead of refusing.
    EXPECT_EQ(vtlutils_num2hexstr(UINT64_MAX, out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "FFF");
}

TEST(Digits, BcdAndByteTexts)
{
    EXPECT_EQ(vtlutils_bcd2num(0x59), 59u);
    EXPECT_EQ(vtlutils_bcd2num(0x00), 0u);
    // Each byte is high nibble * 10 + low nibble without a range check: 5 * 10 + 10 = 60, and 0xFF
    // gives 15 * 10 + 15 = 165.
    EXPECT_EQ(vtlutils_bcd2num(0x5A), 60u); // nibble 10 counts as 10
    EXPECT_EQ(vtlutils_bcd2num(0xFF), 165u);

    const uint8_t bytes[] = {0x00, 0x9F, 0xA5};
    // Six digits and a zero from the initializer, so the comparison does not depend on the
    // function adding a terminator.
    char text[7] = {};
    vtlutils_String2Ascii(text, bytes, 3);
    EXPECT_STREQ(text, "009FA5");

    uint8_t back[3] = {};
    // Converts pairs of hex digits back to bytes, in either letter case; the length counts bytes,
    // not characters.
    vtlutils_Ascii2String(back, "009fA5", 3);
    EXPECT_EQ(0, memcmp(back, bytes, 3));

    uint8_t partial[3] = {0xEE, 0xEE, 0xEE};
    vtlutils_Ascii2String(partial, "12", 3); // short text: the rest stays
    EXPECT_EQ(partial[0], 0x12);
    EXPECT_EQ(partial[1], 0xEE);
    EXPECT_EQ(partial[2], 0xEE);
}

// The number of bytes shown is (outSize - 1) / (2 + separator length). This counts a separator
// after the last byte too, so size 9 gives two bytes although "01-02-03" and its terminator would
// take exactly nine. Size 2 gives 1 / 3 = 0 bytes and an empty text.
TEST(Digits, DataToHexTextFitsTheOutput)
{
    const uint8_t bytes[] = {1, 2, 3};
    struct Case {
        const char *separator;
        uint32_t outSize;
        const char *expected;
    } cases[] = {
        {"-", 9, "01-02"}, // (9 - 1) / 3 = 2 bytes
        {"-", 16, "01-02-03"},    {nullptr, 7, "010203"}, {"", 6, "0102"},
        {", ", 16, "01, 02, 03"}, {"-", 2, ""},           {"-", 1, ""},
    };
    for (const auto &c : cases) {
        char out[24];
        memset(out, '#', sizeof out);
        EXPECT_EQ(vtlutils_data2hexstr(bytes, 3, out, c.outSize, c.separator), out);
        EXPECT_STREQ(out, c.expected) << c.outSize;
        for (size_t i = c.outSize; i < sizeof out; ++i) {
            ASSERT_EQ(out[i], '#') << "written past outSize " << c.outSize;
        }
    }
    EXPECT_EQ(vtlutils_data2hexstr(bytes, 3, nullptr, 9, "-"), nullptr);
}

TEST(Digits, HexStringToBinary)
{
    uint8_t out[4] = {};
    EXPECT_EQ(vtlutils_hexStringToBinary("0A0B", out, sizeof out, false), 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0x0B);
    // The last argument reverses the order of the bytes, not of the digits inside a byte.
    EXPECT_EQ(vtlutils_hexStringToBinary("0A0B", out, sizeof out, true), 2);
    EXPECT_EQ(out[0], 0x0B);
    EXPECT_EQ(out[1], 0x0A);
    EXPECT_EQ(vtlutils_hexStringToBinary("deadBEEF", out, sizeof out, false), 4);
    EXPECT_EQ(out[3], 0xEF);
    EXPECT_EQ(vtlutils_hexStringToBinary("", out, sizeof out, false), 0);

    // Malformed input (odd length, a character that is not hex, null) gives -1, and a missing or
    // too small output gives -2. The fill shows that the checks come before the first write.
    uint8_t guard[4] = {0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(vtlutils_hexStringToBinary("0A0B0", guard, sizeof guard, false), -1);
    EXPECT_EQ(vtlutils_hexStringToBinary("0G", guard, sizeof guard, false), -1);
    EXPECT_EQ(vtlutils_hexStringToBinary(nullptr, guard, sizeof guard, false), -1);
    EXPECT_EQ(vtlutils_hexStringToBinary("0102030405", guard, sizeof guard, false), -2);
    EXPECT_EQ(vtlutils_hexStringToBinary("01", nullptr, 4, false), -2);
    EXPECT_EQ(guard[0], 0x55); // refused input writes nothing
}

TEST(Lists, AddItems)
{
    char list[12] = "";
    EXPECT_EQ(vtlutils_addToCommaSeparatedStringList(list, "ab", sizeof list), 1);
    EXPECT_STREQ(list, "ab");
    EXPECT_EQ(vtlutils_addToCommaSeparatedStringList(list, "cd", sizeof list), 1);
    EXPECT_STREQ(list, "ab,cd");
    EXPECT_EQ(vtlutils_addToCommaSeparatedStringList(list, "efgh", sizeof list), 1); // 10 + NUL of 12
    EXPECT_STREQ(list, "ab,cd,efgh");
    // The comma counts too: 10 + 1 + 1 characters and the terminator make 13 bytes for a list of
    // 12.
    EXPECT_EQ(vtlutils_addToCommaSeparatedStringList(list, "i", sizeof list), 0); // needs 13
    EXPECT_STREQ(list, "ab,cd,efgh");
    // An empty item is refused, so adding cannot create an empty element.
    EXPECT_EQ(vtlutils_addToCommaSeparatedStringList(list, "", sizeof list), 0);
    EXPECT_EQ(vtlutils_addToCommaSeparatedStringList(nullptr, "x", 8), 0);
    EXPECT_EQ(vtlutils_addToCommaSeparatedStringList(list, nullptr, sizeof list), 0);
    char unterminated[3] = {'a', 'b', 'c'};
    // The end of the list cannot be found within the size, so there is no known place to append.
    EXPECT_EQ(vtlutils_addToCommaSeparatedStringList(unterminated, "x", sizeof unterminated), 0);
}

// One comma goes with the removed element, so none is left over at either end. Only the first
// match is removed, and an item that contains a comma never matches because elements are compared
// one at a time.
TEST(Lists, RemoveItemsWithOneComma)
{
    struct Case {
        const char *list;
        const char *item;
        int result;
        const char *after;
        // The printed number equals the length of the text behind the removed part: 2 for "cd", 3
        // for ",ef" and 0 at the end of the list. Nothing is printed when nothing is removed.
        const char *printed;
    } cases[] = {
        {"ab,cd", "ab", 1, "cd", "\n--2--"},
        {"ab,cd", "cd", 1, "ab", "\n--0--"},
        {"ab,cd,ef", "cd", 1, "ab,ef", "\n--3--"},
        {"ab", "ab", 1, "", "\n--0--"},
        {"ab,ab", "ab", 1, "ab", "\n--2--"},
        {"abc,ab", "ab", 1, "abc", "\n--0--"}, // whole elements only
        {"ab,cd", "b", 0, "ab,cd", ""},
        {"ab,cd", "ab,cd", 0, "ab,cd", ""},
        {"", "ab", 0, "", ""},
        {"ab,,cd", "", 0, "ab,,cd", ""},
    };
    for (const auto &c : cases) {
        char list[16];
        strcpy(list, c.list);
        testing::internal::CaptureStdout();
        int result = vtlutils_removeFromCommaSeparatedStringList(list, c.item, sizeof list);
        // The capture ends before the checks, so that their failure messages still reach the real
        // output.
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.list << " - " << c.item;
        EXPECT_STREQ(list, c.after) << c.list << " - " << c.item;
        EXPECT_EQ(printed, c.printed) << c.list << " - " << c.item;
    }
}

TEST(Lists, RemoveRefusesUnterminatedInput)
{
    char list[8] = "ab,cd";
    EXPECT_EQ(vtlutils_removeFromCommaSeparatedStringList(list, "ab", 5), 0); // NUL at 5 is not within 5
    EXPECT_EQ(vtlutils_removeFromCommaSeparatedStringList(list, "ab", 0), 0);
    // The size limits the item as well: eight letters have no terminator within six bytes.
    EXPECT_EQ(vtlutils_removeFromCommaSeparatedStringList(list, "abcdefgh", 6), 0);
    EXPECT_EQ(vtlutils_removeFromCommaSeparatedStringList(nullptr, "ab", 6), 0);
    EXPECT_EQ(vtlutils_removeFromCommaSeparatedStringList(list, nullptr, 6), 0);
    EXPECT_STREQ(list, "ab,cd");
}

TEST(Bits, CountSetClearAndHighestBit)
{
    EXPECT_EQ(countSetBits(0), 0u);
    EXPECT_EQ(countSetBits(0xF0F0F0F0u), 16u);
    EXPECT_EQ(countSetBits(0xFFFFFFFFu), 32u);

    EXPECT_EQ(SetBit(0, 0), 1u);
    EXPECT_EQ(SetBit(0, 31), 0x80000000u);
    // Positions from 32 on leave the value unchanged; a plain 32-bit shift by that much would be
    // undefined in C++.
    EXPECT_EQ(SetBit(0, 32), 0u);
    EXPECT_EQ(SetBit(5, 200), 5u);
    EXPECT_EQ(ClearBit(0xFFFFFFFFu, 31), 0x7FFFFFFFu);
    EXPECT_EQ(ClearBit(0xFFFFFFFFu, 32), 0xFFFFFFFFu);

    // Zero has no set bit but gives 0, the same as for 1, so a caller that cares must test for
    // zero first.
    EXPECT_EQ(msbSetBitNumber(0), 0u);
    EXPECT_EQ(msbSetBitNumber(1), 0u);
    EXPECT_EQ(msbSetBitNumber(0x80000000u), 31u);
    // The top digit of 0x12345 is 0x10000, which is bit 16.
    EXPECT_EQ(msbSetBitNumber(0x00012345u), 16u);
}

} // namespace
