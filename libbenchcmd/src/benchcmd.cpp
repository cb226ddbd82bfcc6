// What every bench handler shares.
#include "benchcmd.h"

#include "boardenv.h"
#include "common_vtl.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "pcd_api.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"
#include "vtlutils_strings.h"
#include "vtlutils_sysfiles.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

extern "C" {
// Supplies what the bench handlers share: clearing the result record, checking parameter counts,
// writing replies, parsing numbers, publishing messages and controlling processes. A handler
// defined with BENCH_COMMAND starts from clear, which presets success, and the checks on Call
// change the status when they refuse. The count checks all end in countCheck; expectCount and
// expectAtLeast build a temporary Call to reach it. Reply writers assume a buffer of
// BENCH_REPLY_SIZE bytes, so a smaller one would be overrun.
const char MOD_NAME[8] = "PG90";

bool IsNumberNegative(const char *text)
{
    return text != nullptr && text[0] == '-';
}

// A type without a case gives 7, the value GetDeviceOffset tests for, so the two must change
// together. No case yields 1 or 2.
int ConvertDeviceType2DeviceGroup(uint32_t deviceType)
{
    switch (deviceType) {
    case RF_API_DEV_TYPE_QMV:
    case RF_API_DEV_TYPE_TRUX:
    case RF_API_DEV_TYPE_QMVEP:
    case RF_API_DEV_TYPE_QMVE:
    case RF_API_DEV_TYPE_ZURK:
    case RF_API_DEV_TYPE_FOG:
    case RF_API_DEV_TYPE_Z9:
        return 0;
    case RF_API_DEV_TYPE_LQ5:
        return 3;
    case RF_API_DEV_TYPE_CVO:
    case RF_API_DEV_TYPE_JY2:
    case RF_API_DEV_TYPE_JY5:
    case RF_API_DEV_TYPE_JY2_ALT:
        return 4;
    case RF_API_DEV_TYPE_DANALOCK:
        return 5;
    case RF_API_DEV_TYPE_WYL:
        return 6;
    default:
        return 7;
    }
}

// The default covers group 6 and also any number without a case, 7 included. Callers must sort out
// "no group" themselves before asking.
int ReadDeviceIdGlobalOffset(int group)
{
    switch (group) {
    case 0:
        return RFDETECTORS_GLOBAL_ID_OFFSET;
    case 2:
        return KEYPADS_GLOBAL_ID_OFFSET;
    case 3:
        return TAGREADERS_GLOBAL_ID_OFFSET;
    case 4:
        return RFINPUTS_GLOBAL_ID_OFFSET;
    case 5:
        return RFOUTPUTS_GLOBAL_ID_OFFSET;
    default:
        return SIRENS_GLOBAL_ID_OFFSET;
    }
}

// Group 7 is caught before the lookup, which would otherwise answer with the siren offset. On
// success the reply buffer is left untouched.
int GetDeviceOffset(char *reply, uint32_t deviceType)
{
    const int group = ConvertDeviceType2DeviceGroup(deviceType);
    if (group == 7) {
        benchcmd::reply(reply, "Device group was not found.\n");
        return 0;
    }
    return ReadDeviceIdGlobalOffset(group);
}

// Each piece overwrites the one before it in buffer, so it has to be sent before the next is
// written. The closing "\n\r" is not sent but left there for the caller. With a bad row, a null
// buffer or no shared area, nothing is sent and the buffer keeps its content.
void PrintConstantdata(int row, char *buffer)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr || row < 0 || row >= DEVICES_SHMEM_RECORDS || buffer == nullptr) {
        return;
    }
    const Devices_s &d = shm->Devices[row];
    const const_data_tbl_t &c = d.constData;
    // Captures the pointer, not the text: the length is measured at each call, so send must follow
    // the reply it belongs to.
    auto send = [buffer] { vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(buffer), std::strlen(buffer), 2); };
    benchcmd::reply(buffer, "\r \r \n");
    send();
    benchcmd::reply(buffer, "\r DeviceId        = [%d]\r DeviceType      = [0x%x]\r SerialNumber    = [0x%08x]\n",
                    d.localId, d.deviceType, d.serialNumber);
    send();
    benchcmd::reply(buffer, " ManufacturerNum = [%02d]\r ManufactureYear = [%02d]\r ManufactureWeek = [%02d]\n",
                    c.CD_manufacturerNumber, c.CD_manufacturerYear, c.CD_manufacturerWeek);
    send();
    benchcmd::reply(buffer,
                    " HardwareVer     = [0x%02x]\r SoftwareVer     = [0x%02x]\r SoftwareSubVer  = [0x%02x]\r "
                    "CustomerNum     = [0x%02x]\n",
                    c.CD_hardwareVersion, c.CD_softwareVersion, c.CD_softwareSubVersion, c.CD_customerNumber);
    send();
    benchcmd::reply(buffer, "\n\r");
}

int readTelitFwFile(char *text)
{
    return vtlutils_readTelitFwFile(text, 64);
}
}

namespace benchcmd {

TEST_RESULT *clear(TEST_RESULT *result)
{
    std::memset(result, 0, sizeof *result);
    // Must follow the memset, which would wipe it.
    result->TEST_STATUS = TEST_SUCCESS;
    return result;
}

// No argument may point into buffer itself, because vsnprintf is undefined when source and
// destination overlap.
void reply(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, BENCH_REPLY_SIZE, format, args);
    va_end(args);
}

bool expectCount(TEST_RESULT *result, const char *exported, int received, int expected, char *replyBuffer)
{
    // The command type and parameter list are dummies: the count check reads only the count, the
    // exported name and the reply buffer, and sets the status in result.
    Call call{result, 0, nullptr, received, replyBuffer, exported};
    return call.exactly(expected);
}

bool expectAtLeast(TEST_RESULT *result, const char *exported, int received, int expected, char *replyBuffer)
{
    Call call{result, 0, nullptr, received, replyBuffer, exported};
    return call.atLeast(expected);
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

// Lets a single product through, whereas refuseOnHax turns a single one away. A newly added
// codename would thus be refused here and accepted there.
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

uint32_t digit(const char *text)
{
    return vtlutils_StringToNum(text, 1, 1);
}

bool dig(const char *text)
{
    return digit(text) != 0;
}

// Only the first character counts: "10" gives 1, while an empty text gives -1.
int charSwitch(const char *text)
{
    if (text == nullptr) {
        return -1;
    }
    return text[0] == '0' ? 0 : text[0] == '1' ? 1 : -1;
}

// The topic id is used twice, to look up the topic's name and as a field of the message.
int publish(uint32_t topicId, uint16_t command, const void *data, uint32_t length, const char *sender)
{
    return vtlmqttc_messagePublish(vtl_getTopicName(topicId), length, sender != nullptr ? sender : MOD_NAME, command,
                                   topicId, data);
}

int requestIndication(uint16_t state)
{
    return publish(TOPIC_FRONTD_TOPIC, FRONTD_INDICATION, &state, sizeof state);
}

void sendText(const char *text)
{
    vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(text), static_cast<uint32_t>(std::strlen(text)), 2);
}

namespace {

// A null name becomes an empty one, and a long name is cut to PCD_NAME_SIZE - 1 characters. If the
// descriptor cannot be set, that code is returned and call never runs, so a failure may come from
// either step.
int onProcess(const char *name, const std::function<int(const PcdProcessName &)> &call)
{
    char cut[PCD_NAME_SIZE] = {};
    std::snprintf(cut, sizeof cut, "%s", name != nullptr ? name : "");
    PcdProcessName descriptor{};
    const int rc = pcd_setProcessName(&descriptor, PCD_GROUP_ZEP, cut);
    return rc != PCD_OK ? rc : call(descriptor);
}

} // namespace

// The file is opened at its place under the board's root, but the replies show the system path.
// The caller has to close the returned file.
FILE *openForReply(Call &call, const char *systemPath)
{
    const std::string path = boardenv::path(systemPath);
    if (access(path.c_str(), R_OK) != 0) {
        call.refuse(TEST_FAILURE, "Error: file inaccessible: '%s'\n", systemPath);
        return nullptr;
    }
    // The "e" sets close-on-exec, so programs started while the file is open do not inherit it.
    FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        call.refuse(TEST_FAILURE, "Error: %s:%s\n", systemPath, std::strerror(errno));
    }
    return file;
}

// The comparison is exact, so "on" is refused. When -1 comes back the status and reply are already
// set, and the handler can simply return.
int onOffParameter(Call &call)
{
    if (!call.atLeast(1)) {
        return -1;
    }
    if (std::strcmp(call.param(0), "ON") == 0) {
        return 1;
    }
    if (std::strcmp(call.param(0), "OFF") == 0) {
        return 0;
    }
    call.refuse(TEST_ILLEGAL_PARAM, "%s : Error, received '%s' instead or ON or OFF.\n", call.exported, call.param(0));
    return -1;
}

int startProcess(const char *name)
{
    return onProcess(name, [](const PcdProcessName &d) { return PCD_api_start_process(&d, 0); });
}

int terminateProcess(const char *name)
{
    return onProcess(name, [](const PcdProcessName &d) { return PCD_api_terminate_process(&d); });
}

int killProcess(const char *name)
{
    return onProcess(name, [](const PcdProcessName &d) { return PCD_api_kill_process(&d); });
}

namespace {

void appendTo(char *buffer, const char *format, va_list args)
{
    // Capping the length at BENCH_REPLY_SIZE - 1 leaves room for at least the terminator. With a
    // full buffer the remaining size is 1 and nothing is added; without the cap, unterminated text
    // could make the subtraction reach 0 or wrap.
    const size_t used = strnlen(buffer, BENCH_REPLY_SIZE - 1);
    std::vsnprintf(buffer + used, BENCH_REPLY_SIZE - used, format, args);
}

// With failStatus 0 and 2 expected, a count of 1 gives TEST_NOT_ENOUGH_PARAMS and a count of 3
// TEST_TOO_MANY_PARAMS. The second can arise only from the exact checks, since the others fail
// only below the minimum. A null tail leaves the reply buffer as it was.
bool countCheck(Call &call, bool ok, int expected, uint32_t failStatus, const char *tail)
{
    if (ok) {
        return true;
    }
    call.status(failStatus != 0         ? failStatus
                : call.count < expected ? uint32_t(TEST_NOT_ENOUGH_PARAMS)
                                        : uint32_t(TEST_TOO_MANY_PARAMS));
    if (tail != nullptr) {
        call.say("%s: received %d params instead of %d%s", call.exported, call.count, expected, tail);
    }
    return false;
}

} // namespace

void Call::say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(replyBuffer, BENCH_REPLY_SIZE, format, args);
    va_end(args);
}

// Continues whatever text the buffer already holds, so it needs a terminated string there,
// normally from an earlier say.
void Call::add(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    appendTo(replyBuffer, format, args);
    va_end(args);
}

// Formats the text itself because variable arguments cannot be handed on to say.
void Call::refuse(uint32_t value, const char *format, ...)
{
    status(value);
    va_list args;
    va_start(args, format);
    std::vsnprintf(replyBuffer, BENCH_REPLY_SIZE, format, args);
    va_end(args);
}

// The caller must test for null before use. On failure only the log and the status change, so a
// reply text is up to the handler. Logging through "%s" keeps percent signs in the text from being
// read as a format.
const shared_memory_s *Call::area(const char *logged)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", logged);
        status(TEST_FAILURE);
    }
    return shm;
}

bool Call::exactly(int expected, uint32_t failStatus, const char *tail)
{
    return countCheck(*this, count == expected, expected, failStatus, tail);
}

bool Call::atLeast(int expected, uint32_t failStatus, const char *tail)
{
    return countCheck(*this, count >= expected, expected, failStatus, tail);
}

bool Call::exactlySilent(int expected, uint32_t failStatus)
{
    return countCheck(*this, count == expected, expected, failStatus, nullptr);
}

bool Call::atLeastSilent(int expected, uint32_t failStatus)
{
    return countCheck(*this, count >= expected, expected, failStatus, nullptr);
}

} // namespace benchcmd
