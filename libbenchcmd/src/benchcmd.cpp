// What every bench handler shares.
#include "benchcmd.h"

#include "common_vtl.h"
#include "kitcore.h"
#include "vtlmqttc.h"
#include "vtlutils_strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
const char MOD_NAME[8] = "PG90";

bool IsNumberNegative(const char *text)
{
    return text != nullptr && text[0] == '-';
}
}

namespace benchcmd {

TEST_RESULT *clear(TEST_RESULT *result)
{
    std::memset(result, 0, sizeof *result);
    result->TEST_STATUS = TEST_SUCCESS;
    return result;
}

void reply(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, BENCH_REPLY_SIZE, format, args);
    va_end(args);
}

bool expectCount(TEST_RESULT *result, const char *exported, int received, int expected, char *replyBuffer)
{
    if (received == expected) {
        return true;
    }
    result->TEST_STATUS = received < expected ? TEST_NOT_ENOUGH_PARAMS : TEST_TOO_MANY_PARAMS;
    reply(replyBuffer, "%s: received %d params instead of %d.\n", exported, received, expected);
    return false;
}

bool expectAtLeast(TEST_RESULT *result, const char *exported, int received, int expected, char *replyBuffer)
{
    if (received >= expected) {
        return true;
    }
    result->TEST_STATUS = TEST_NOT_ENOUGH_PARAMS;
    reply(replyBuffer, "%s: received %d params instead of %d.\n", exported, received, expected);
    return false;
}

bool refuseOnHax(TEST_RESULT *result, char *replyBuffer)
{
    if (getProductCodename() != PRODUCT_CODENAME_HAX) {
        return false;
    }
    result->TEST_STATUS = TEST_NOT_ENOUGH_PARAMS;
    reply(replyBuffer, "Qub+ command only.");
    return true;
}

bool refuseUnlessZep(TEST_RESULT *result, const char *exported, char *replyBuffer)
{
    const unsigned code = getProductCodename();
    if (code == PRODUCT_CODENAME_ZEP) {
        return false;
    }
    result->TEST_STATUS = TEST_FAILURE;
    reply(replyBuffer, "%s: not available on product %s.\n", exported, getProductName(code));
    return true;
}

void notSupported(TEST_RESULT *, char *replyBuffer)
{
    reply(replyBuffer, "Functionality not supported for this target\n");
}

uint32_t dec(const char *text, int digits)
{
    return vtlutils_StringToNum(text, digits, 10);
}

uint32_t hex(const char *text, int digits)
{
    return vtlutils_StringToNum(text, digits, 16);
}

bool dig(const char *text)
{
    return vtlutils_StringToNum(text, 1, 1) != 0;
}

int charSwitch(const char *text)
{
    if (text == nullptr) {
        return -1;
    }
    return text[0] == '0' ? 0 : text[0] == '1' ? 1 : -1;
}

int publish(uint32_t topicId, uint16_t command, const void *data, uint32_t length, const char *sender)
{
    return vtlmqttc_messagePublish(vtl_getTopicName(topicId), length, sender != nullptr ? sender : MOD_NAME, command,
                                   topicId, data);
}

} // namespace benchcmd
