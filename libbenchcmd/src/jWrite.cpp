// The JSON writer of the bench commands and its number formats.
#include "jWrite.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Node {
    int type;
    int elements;
};

// State of the one document being written. stack[0] is the root and stack[depth] the container now
// open, with its element count deciding about commas. The first error makes later member and
// element calls return at once until jwOpen clears it. As there is a single instance, two
// documents must not be interleaved, nor written from two threads.
struct JWriteControl {
    char *buffer = nullptr;
    unsigned int length = 0;
    char *position = nullptr;
    char scratch[32] = {};
    int error = JWRITE_OK;
    int callNo = 0;
    Node stack[JWRITE_STACK_DEPTH] = {};
    int depth = 0;
    int pretty = 0;
};

JWriteControl g_jWriteControl;

void putch(char c)
{
    JWriteControl &w = g_jWriteControl;
    // The last byte is kept back: a buffer of 10 takes 9 characters. Since jwOpen filled the
    // buffer with zeros, the text stays terminated even when it is cut off here.
    if (w.buffer == nullptr || static_cast<unsigned int>(w.position - w.buffer) + 1 >= w.length) {
        w.error = JWRITE_BUF_FULL;
        return;
    }
    *w.position++ = c;
}

void putraw(const char *text)
{
    while (*text != '\0') {
        putch(*text++);
    }
}

// A JSON string: quotes, backslashes and control characters escaped.
void putstring(const char *text)
{
    putch('"');
    // Read as unsigned char, so that bytes from 0x80 up, as in UTF-8, are not negative; they pass
    // the 0x20 test and are copied unchanged.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c != '\0'; ++c) {
        switch (*c) {
        case '"':
            putraw("\\\"");
            break;
        case '\\':
            putraw("\\\\");
            break;
        case '\n':
            putraw("\\n");
            break;
        case '\r':
            putraw("\\r");
            break;
        case '\t':
            putraw("\\t");
            break;
        case '\b':
            putraw("\\b");
            break;
        case '\f':
            putraw("\\f");
            break;
        default:
            if (*c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
                putraw(escaped);
            } else {
                putch(static_cast<char>(*c));
            }
            break;
        }
    }
    putch('"');
}

void prettyBreak()
{
    JWriteControl &w = g_jWriteControl;
    if (!w.pretty) {
        return;
    }
    putch('\n');
    // One indent more than the depth, so members of the root stand at four blanks and those of a
    // container inside it at eight.
    for (int i = 0; i <= w.depth; ++i) {
        putraw("    ");
    }
}

void push(int type)
{
    JWriteControl &w = g_jWriteControl;
    // The root takes place 0, which leaves JWRITE_STACK_DEPTH - 1 levels for nested containers.
    if (w.depth + 1 >= JWRITE_STACK_DEPTH) {
        w.error = JWRITE_STACK_FULL;
        return;
    }
    ++w.depth;
    w.stack[w.depth] = Node{type, 0};
}

// Common start of the jwObj_ calls: checks that the open container is an object, then writes
// comma, line break, key and colon. The caller adds the value when the result is JWRITE_OK.
int objectMember(const char *key)
{
    JWriteControl &w = g_jWriteControl;
    if (w.error != JWRITE_OK) {
        return w.error;
    }
    // Counted after the error test, so the number stays at the call that failed.
    ++w.callNo;
    Node &node = w.stack[w.depth];
    if (node.type == JW_OBJECT) {
        if (node.elements++ > 0) {
            putch(',');
        }
    } else {
        w.error = JWRITE_NOT_OBJECT;
    }
    prettyBreak();
    putstring(key != nullptr ? key : "");
    putch(':');
    if (w.pretty) {
        putch(' ');
    }
    return w.error;
}

// Counterpart of objectMember for arrays, without a key.
int arrayElement()
{
    JWriteControl &w = g_jWriteControl;
    if (w.error != JWRITE_OK) {
        return w.error;
    }
    ++w.callNo;
    Node &node = w.stack[w.depth];
    if (node.type == JW_ARRAY) {
        if (node.elements++ > 0) {
            putch(',');
        }
    } else {
        w.error = JWRITE_NOT_ARRAY;
    }
    prettyBreak();
    return w.error;
}

// Turns the text round in place; end points at the last character, not behind it. The number
// formats use it because they produce their digits from the lowest up.
void reverse(char *begin, char *end)
{
    while (end > begin) {
        const char c = *end;
        *end-- = *begin;
        *begin++ = c;
    }
}

} // namespace

extern "C" {

void jwOpen(char *buffer, unsigned int length, int rootType, int pretty)
{
    JWriteControl &w = g_jWriteControl;
    if (buffer != nullptr && length > 0) {
        std::memset(buffer, 0, length);
    }
    w.buffer = buffer;
    w.length = length;
    w.position = buffer;
    // Cleared before the opening bracket is put, because a null buffer or a length below 2 already
    // sets JWRITE_BUF_FULL there.
    w.error = JWRITE_OK;
    w.callNo = 1;
    w.depth = 0;
    w.stack[0] = Node{rootType, 0};
    w.pretty = pretty;
    putch(rootType == JW_OBJECT ? '{' : '[');
}

int jwClose(void)
{
    JWriteControl &w = g_jWriteControl;
    if (w.error != JWRITE_OK) {
        return w.error;
    }
    // Containers still open are not closed on the caller's behalf; the document ends with an error
    // and without its last bracket.
    if (w.depth != 0) {
        w.error = JWRITE_NEST_ERROR;
        return w.error;
    }
    if (w.pretty) {
        putch('\n');
    }
    putch(w.stack[0].type == JW_OBJECT ? '}' : ']');
    return w.error;
}

int jwEnd(void)
{
    JWriteControl &w = g_jWriteControl;
    if (w.error != JWRITE_OK) {
        return w.error;
    }
    // Copied before the depth drops, as the type of the container being closed selects the
    // bracket.
    const Node node = w.stack[w.depth];
    if (w.depth == 0) {
        w.error = JWRITE_STACK_EMPTY;
    } else {
        --w.depth;
    }
    // The depth is already the parent's, so the bracket lines up with the line that opened the
    // container. An empty container is closed on the same line, as {} or [].
    if (node.elements > 0) {
        prettyBreak();
    }
    putch(node.type == JW_OBJECT ? '}' : ']');
    return w.error;
}

int jwErrorPos(void)
{
    // jwOpen counts as call 1, so the first member or element is call 2. jwEnd and jwClose are not
    // counted.
    return g_jWriteControl.callNo;
}

const char *jwErrorToString(int code)
{
    switch (code) {
    case JWRITE_OK:
        return "OK";
    case JWRITE_BUF_FULL:
        return "output buffer full";
    case JWRITE_NOT_ARRAY:
        return "tried to write Array value into Object";
    case JWRITE_NOT_OBJECT:
        return "tried to write Object key/value into Array";
    case JWRITE_STACK_FULL:
        return "array/object nesting > JWRITE_STACK_DEPTH";
    case JWRITE_STACK_EMPTY:
        return "stack underflow error (too many 'end's)";
    case JWRITE_NEST_ERROR:
        return "nesting error, not all objects closed when jwClose() called";
    default:
        return "Unknown error";
    }
}

void jwObj_string(const char *key, const char *value)
{
    if (objectMember(key) == JWRITE_OK) {
        putstring(value != nullptr ? value : "");
    }
}

void jwObj_int(const char *key, int value)
{
    if (objectMember(key) == JWRITE_OK) {
        modp_itoa10(value, g_jWriteControl.scratch);
        putraw(g_jWriteControl.scratch);
    }
}

void jwObj_double(const char *key, double value)
{
    if (objectMember(key) == JWRITE_OK) {
        // Up to six decimals, trailing zeros dropped. scratch has the 32 bytes that modp_dtoa2 may
        // use.
        modp_dtoa2(value, g_jWriteControl.scratch, 6);
        putraw(g_jWriteControl.scratch);
    }
}

void jwObj_bool(const char *key, int value)
{
    if (objectMember(key) == JWRITE_OK) {
        putraw(value ? "true" : "false");
    }
}

void jwObj_null(const char *key)
{
    if (objectMember(key) == JWRITE_OK) {
        putraw("null");
    }
}

// The text goes in without quotes or escapes, so it must be a complete JSON value itself.
void jwObj_raw(const char *key, const char *raw)
{
    if (objectMember(key) == JWRITE_OK) {
        putraw(raw != nullptr ? raw : "");
    }
}

void jwObj_object(const char *key)
{
    if (objectMember(key) == JWRITE_OK) {
        // The bracket belongs to the member just started in the parent; after the push, calls
        // apply to the new object until jwEnd.
        putch('{');
        push(JW_OBJECT);
    }
}

void jwObj_array(const char *key)
{
    if (objectMember(key) == JWRITE_OK) {
        putch('[');
        push(JW_ARRAY);
    }
}

void jwArr_string(const char *value)
{
    if (arrayElement() == JWRITE_OK) {
        putstring(value != nullptr ? value : "");
    }
}

void jwArr_int(int value)
{
    if (arrayElement() == JWRITE_OK) {
        modp_itoa10(value, g_jWriteControl.scratch);
        putraw(g_jWriteControl.scratch);
    }
}

void jwArr_double(double value)
{
    if (arrayElement() == JWRITE_OK) {
        modp_dtoa2(value, g_jWriteControl.scratch, 6);
        putraw(g_jWriteControl.scratch);
    }
}

void jwArr_bool(int value)
{
    if (arrayElement() == JWRITE_OK) {
        putraw(value ? "true" : "false");
    }
}

void jwArr_null(void)
{
    if (arrayElement() == JWRITE_OK) {
        putraw("null");
    }
}

void jwArr_raw(const char *raw)
{
    if (arrayElement() == JWRITE_OK) {
        putraw(raw != nullptr ? raw : "");
    }
}

void jwArr_object(void)
{
    if (arrayElement() == JWRITE_OK) {
        putch('{');
        push(JW_OBJECT);
    }
}

void jwArr_array(void)
{
    if (arrayElement() == JWRITE_OK) {
        putch('[');
        push(JW_ARRAY);
    }
}

// Needs up to 12 bytes in out. For -120 the digits come out as "021", the sign is appended, and
// the reversal gives "-120". The loop body runs before its test, so 0 gives "0".
void modp_itoa10(int value, char *out)
{
    char *w = out;
    // Unsigned arithmetic: the most negative value has no positive twin.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        *w++ = static_cast<char>('0' + magnitude % 10);
    } while ((magnitude /= 10) != 0);
    if (value < 0) {
        *w++ = '-';
    }
    *w = '\0';
    reverse(out, w - 1);
}

void modp_dtoa2(double value, char *out, int precision)
{
    static const double kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    // NaN is the one value unequal to itself. It has to leave here, since it would pass the range
    // test below and its conversion to an integer is undefined.
    if (value != value) {
        std::strcpy(out, "nan");
        return;
    }
    if (precision < 0) {
        precision = 0;
    } else if (precision > 9) {
        precision = 9;
    }
    const bool negative = value < 0;
    const double magnitude = negative ? -value : value;
    // Beyond this the whole part would not fit an int32_t. The exponent form is used instead, and
    // out must have 32 bytes for it.
    if (magnitude > 2147483647.0) {
        std::snprintf(out, 32, "%e", value);
        return;
    }
    int32_t whole = static_cast<int32_t>(magnitude);
    const double scaled = (magnitude - whole) * kPow10[precision];
    uint32_t fraction = static_cast<uint32_t>(scaled);
    const double remainder = scaled - fraction;
    // An exact half goes to the even digit, except that a fraction of 0 is rounded up: with one
    // decimal, 0.25 stays at 0.2 and 0.75 becomes 0.8.
    if (remainder > 0.5 || (remainder == 0.5 && (fraction == 0 || (fraction & 1)))) {
        ++fraction;
        // The rounding can carry into the whole part: 0.9999999 with six decimals reaches 1000000,
        // so the fraction becomes 0 and the whole 1.
        if (fraction >= kPow10[precision]) {
            fraction = 0;
            ++whole;
        }
    }
    char *w = out;
    if (precision == 0) {
        // Starts again from the magnitude, dropping a carry made above, so that halves go to the
        // even number: 2.5 gives 2 and 3.5 gives 4.
        const double rest = magnitude - static_cast<int32_t>(magnitude);
        whole = static_cast<int32_t>(magnitude);
        if (rest > 0.5 || (rest == 0.5 && (whole & 1))) {
            ++whole;
        }
    } else if (fraction != 0) {
        int count = precision;
        // Written backwards. For 1.0625 with six decimals the fraction 62500 loses two zeros,
        // leaving 625 and a count of 4; the digits "526" bring the count to 1, which puts back the
        // one leading zero. With ".1" added, the reversal gives "1.0625".
        while (fraction % 10 == 0) {
            --count;
            fraction /= 10;
        }
        do {
            --count;
            *w++ = static_cast<char>('0' + fraction % 10);
        } while ((fraction /= 10) != 0);
        while (count-- > 0) {
            *w++ = '0';
        }
        *w++ = '.';
    }
    do {
        *w++ = static_cast<char>('0' + whole % 10);
    } while ((whole /= 10) != 0);
    // The sign comes from the original value, so a small negative number rounded to zero is
    // written as "-0".
    if (negative) {
        *w++ = '-';
    }
    *w = '\0';
    reverse(out, w - 1);
}

} // extern "C"
