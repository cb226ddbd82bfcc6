/*
 * Fills descriptors and turns process-control calls into requests to the supervisor, one request
 * and one reply per call. Descriptors are checked before sending, so a bad one costs no exchange.
 * The PCD_api functions choose a call code and an argument and meet in call(), which returns the
 * supervisor's own result, or PCD_ERR_CHANNEL when the exchange fails. Nothing is remembered
 * between calls.
 */
#include "pcd_api.h"

#include "board_supervisor.h"

#include <cstring>

namespace {

// Long enough for a termination that ends in SIGKILL, or for a call that
// waits while the board power-cycles; a daemon that has gone away is noticed
// at once (the connection closes).
constexpr int kReplyTimeoutMs = 60000;

// A descriptor may be filled by hand, so a text using all 16 bytes without a NUL is possible and
// is refused, as is an empty one.
bool validText(const char (&text)[PCD_NAME_SIZE])
{
    size_t length = strnlen(text, PCD_NAME_SIZE);
    return length > 0 && length < PCD_NAME_SIZE;
}

// A null descriptor leaves group and name zeroed, which the ready report relies on; callers that
// need one check it first.
int call(board_supervisorCall_e which, const PcdProcessName *descriptor, int32_t argument, int *state)
{
    board_supervisorRequest_s request{};
    request.magic = BOARD_SUPERVISOR_MAGIC;
    request.version = BOARD_SUPERVISOR_VERSION;
    request.call = static_cast<uint16_t>(which);
    request.argument = argument;
    if (descriptor) {
        if (!validText(descriptor->group) || !validText(descriptor->name)) {
            return PCD_ERR_DESCRIPTOR;
        }
        std::memcpy(request.group, descriptor->group, sizeof request.group);
        std::memcpy(request.name, descriptor->name, sizeof request.name);
    }
    board_supervisorReply_s reply{};
    if (board_supervisorCall(&request, &reply, kReplyTimeoutMs) != 0) {
        return PCD_ERR_CHANNEL;
    }
    // On failure *state keeps the caller's value.
    if (state && reply.result == PCD_OK) {
        *state = reply.state;
    }
    return reply.result;
}

int processCall(board_supervisorCall_e which, const PcdProcessName *descriptor, int32_t argument)
{
    if (!descriptor) {
        return PCD_ERR_DESCRIPTOR;
    }
    return call(which, descriptor, argument, nullptr);
}

} // namespace

extern "C" {

int pcd_setProcessName(PcdProcessName *descriptor, const char *group, const char *name)
{
    if (!descriptor) {
        return PCD_ERR_DESCRIPTOR;
    }
    // Zeroed before the checks, so a refused text leaves no old name behind and accepted ones are
    // NUL-padded.
    std::memset(descriptor, 0, sizeof *descriptor);
    if (!group || !name) {
        return PCD_ERR_DESCRIPTOR;
    }
    size_t groupLength = strnlen(group, PCD_NAME_SIZE);
    size_t nameLength = strnlen(name, PCD_NAME_SIZE);
    if (groupLength == 0 || groupLength >= PCD_NAME_SIZE || nameLength == 0 || nameLength >= PCD_NAME_SIZE) {
        return PCD_ERR_DESCRIPTOR;
    }
    std::memcpy(descriptor->group, group, groupLength);
    std::memcpy(descriptor->name, name, nameLength);
    return PCD_OK;
}

int PCD_api_send_process_ready(int status)
{
    return call(BOARD_SUPERVISOR_READY, nullptr, status, nullptr);
}

int PCD_api_get_rule_state(const PcdProcessName *descriptor, int *state)
{
    if (!descriptor || !state) {
        return PCD_ERR_DESCRIPTOR;
    }
    return call(BOARD_SUPERVISOR_STATE, descriptor, 0, state);
}

int PCD_api_start_process(const PcdProcessName *descriptor, int flags)
{
    return processCall(BOARD_SUPERVISOR_START, descriptor, flags);
}

int PCD_api_terminate_process(const PcdProcessName *descriptor)
{
    return processCall(BOARD_SUPERVISOR_TERMINATE, descriptor, 0);
}

int PCD_api_kill_process(const PcdProcessName *descriptor)
{
    return processCall(BOARD_SUPERVISOR_KILL, descriptor, 0);
}

} // extern "C"
