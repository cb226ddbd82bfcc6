// A stand-in for one maintenance plug-in of the service port (the board
// maker's libraries, one per protocol: MAINT_PROTOCOL is set per module).
// Each command answers in a fixed, documented way, so that the panel's side
// of the protocol can be seen and tested:
//   protocol 0 (CP): 0x01 "CP OK"; 0x02 waits for periphd's radio message
//     (trigger 4) or data[0] seconds (default 2): "TRIGGER" or "TIMEOUT";
//     0x03 answers with an event (command 0x30, "EVENT"); 0x06 a parameter
//     error (status 6); 0x07 the baud rate (done); 0x0C logs the tool out;
//     0x0D asks for a reset; 0x20 needs no reply; 0xE1/0xE2 the port came or
//     went (appended to the board's "/sim/maint_events").
//   protocol 3 (AP): 0x08 the login, with the panel's service-tool password
//     as data; 0x02 makes AP the protocol in use (`gCurrentProtocol`, where
//     the loading program exports it), then done; 0x03 to 0x07 done.
//   protocol 6 (UDP, the file transfer): every command of the tool (1, 2,
//     3, 7, 8, 9, 10) and its acknowledgements (command 0: seriald puts the
//     acknowledged command ahead of their data) go into filexferd's queue
//     "/filexferd" as filexferd's answers come through "Process/MDL"; no
//     reply of the plug-in's own. Command 6 (also unchecked, as command 0
//     with data {6}) makes protocol 6 the one in use, as AP's 2 does for AP.
//   other protocols: every command done, result code data[0].
#include "boardenv.h"
#include "common_vtl.h"
#include "filexferd_vtl.h"
#include "logging_vtl.h"
#include "seriald_vtl.h"
#include "shmem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mqueue.h>

#ifndef MAINT_PROTOCOL
#error "MAINT_PROTOCOL names the protocol of this module"
#endif

namespace {

TEST_RESULT *answer(TEST_RESULT *result, uint32_t status, Maint_proto_data *reply, const char *text,
                    uint32_t resultCode = 0)
{
    result->TEST_STATUS = status;
    if (reply != nullptr) {
        const size_t length = text != nullptr ? std::strlen(text) : 0;
        std::memcpy(reply->data, text, length);
        reply->length = static_cast<uint32_t>(length);
        reply->resultCode = resultCode;
    }
    return result;
}

[[maybe_unused]] void portEvent(const char *what)
{
    FILE *f = std::fopen(boardenv::path("/sim/maint_events").c_str(), "a");
    if (f != nullptr) {
        std::fprintf(f, "%s\n", what);
        std::fclose(f);
    }
}

[[maybe_unused]] TEST_RESULT *generic(TEST_RESULT *result, int, Maint_proto_data *request, Maint_proto_data *reply,
                                      void *)
{
    const uint32_t code = request != nullptr && request->length > 0 ? request->data[0] : 0;
    return answer(result, TEST_SUCCESS, reply, "DONE", code);
}

} // namespace

// The program's protocol in use (AP and the file transfer set it); weak,
// since a test process that loads the plug-ins need not export it.
extern "C" __attribute__((weak)) int gCurrentProtocol;

#define MAINT_COMMAND(protocol, command)                                                                               \
    extern "C" TEST_RESULT *MAINT_PROTO_##protocol##_CMD_CODE_##command(                                               \
        TEST_RESULT *result, int type, Maint_proto_data *request, Maint_proto_data *reply, void *extra)

#if MAINT_PROTOCOL == 0
MAINT_COMMAND(0x00, 0x01)
{
    (void)type, (void)request, (void)extra;
    return answer(result, TEST_SUCCESS, reply, "CP OK");
}
MAINT_COMMAND(0x00, 0x02)
{
    (void)extra;
    if (type == 1) {
        return answer(result, TEST_SUCCESS, reply, "TRIGGER");
    }
    if (type == 2) {
        return answer(result, TEST_SUCCESS, reply, "TIMEOUT");
    }
    result->triggerId = 4;
    result->timeoutMs = (request->length > 0 && request->data[0] > 0 ? request->data[0] : 2) * 1000u;
    return answer(result, TEST_MAINT_WAIT_TRIGGER, reply, "WAITING");
}
MAINT_COMMAND(0x00, 0x03)
{
    (void)type, (void)request, (void)extra;
    Maint_proto_data event{};
    event.protocol = 0;
    event.command = 0x30;
    std::memcpy(event.data, "EVENT", 5);
    event.length = 5;
    std::memcpy(result->data, &event, sizeof event);
    return answer(result, TEST_MAINT_EVENT, reply, "EVENT SENT");
}
MAINT_COMMAND(0x00, 0x06)
{
    (void)type, (void)request, (void)extra;
    return answer(result, TEST_ILLEGAL_PARAM, reply, "BAD");
}
MAINT_COMMAND(0x00, 0x07)
{
    (void)type, (void)request, (void)extra;
    return answer(result, TEST_SUCCESS, reply, "BAUD");
}
MAINT_COMMAND(0x00, 0x0C)
{
    (void)type, (void)request, (void)extra;
    return answer(result, TEST_MAINT_LOGGED_OUT, reply, "BYE");
}
MAINT_COMMAND(0x00, 0x0D)
{
    (void)type, (void)request, (void)extra;
    return answer(result, TEST_MAINT_RESET_REQUIRED, reply, "RESET");
}
MAINT_COMMAND(0x00, 0x20)
{
    (void)type, (void)request, (void)extra;
    return answer(result, TEST_MAINT_NO_REPLY, reply, nullptr);
}
MAINT_COMMAND(0x00, 0xE1)
{
    (void)type, (void)request, (void)reply, (void)extra;
    portEvent("connected");
    result->TEST_STATUS = TEST_SUCCESS;
    return result;
}
MAINT_COMMAND(0x00, 0xE2)
{
    (void)type, (void)request, (void)reply, (void)extra;
    portEvent("disconnected");
    result->TEST_STATUS = TEST_SUCCESS;
    return result;
}
#elif MAINT_PROTOCOL == 3

MAINT_COMMAND(0x03, 0x02)
{
    if (&gCurrentProtocol != nullptr) {
        gCurrentProtocol = MAINT_PROTOCOL;
    }
    return generic(result, type, request, reply, extra);
}
MAINT_COMMAND(0x03, 0x08)
{
    (void)type, (void)extra;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const char *stored = shm != nullptr ? shm->passwords.panel_tools_password : "";
    const size_t storedLength = strnlen(stored, sizeof shm->passwords.panel_tools_password);
    const bool good = shm != nullptr && storedLength > 0 && request->length == storedLength &&
                      std::memcmp(request->data, stored, storedLength) == 0;
    return answer(result, good ? TEST_SUCCESS : TEST_MAINT_WRONG_PASSWORD, reply, good ? "WELCOME" : "WRONG");
}
#define AP_OPEN(command)                                                                                               \
    MAINT_COMMAND(0x03, command)                                                                                       \
    {                                                                                                                  \
        return generic(result, type, request, reply, extra);                                                           \
    }
AP_OPEN(0x03)
AP_OPEN(0x04)
AP_OPEN(0x05)
AP_OPEN(0x06)
AP_OPEN(0x07)
#elif MAINT_PROTOCOL == 6

namespace {

// The tool's frame into filexferd's queue, opened for each message: filexferd
// makes the queue anew at its start. A queue that stays full (filexferd busy
// with a post operation) is given up after a bound, and the frame is lost as
// it would be on the line.
void toFilexferd(const Maint_proto_data &request)
{
    uint8_t record[FILEXFERD_QUEUE_MESSAGE_SIZE];
    const size_t size = vtl_encodePayload(record, sizeof record, "SERIALD", static_cast<uint16_t>(request.command), 0,
                                          request.data, request.length);
    if (size == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "File-transfer frame of %u bytes does not fit the queue", request.length);
        return;
    }
    const mqd_t queue = mq_open(boardenv::ipcName(FILEXFERD_QUEUE_NAME).c_str(), O_WRONLY | O_CLOEXEC);
    if (queue == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No file-transfer queue: %s", std::strerror(errno));
        return;
    }
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    if (mq_timedsend(queue, reinterpret_cast<const char *>(record), size, 0, &deadline) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "File-transfer frame of command %u lost: %s", request.command,
                   std::strerror(errno));
    }
    mq_close(queue);
}

TEST_RESULT *selectTransfer(TEST_RESULT *result, uint32_t status)
{
    if (&gCurrentProtocol != nullptr) {
        gCurrentProtocol = MAINT_PROTOCOL;
    }
    result->TEST_STATUS = status;
    return result;
}

TEST_RESULT *passOn(TEST_RESULT *result, const Maint_proto_data *request)
{
    toFilexferd(*request);
    result->TEST_STATUS = TEST_MAINT_NO_REPLY; // filexferd answers
    return result;
}

} // namespace

MAINT_COMMAND(0x06, 0x00)
{
    (void)type, (void)reply, (void)extra;
    if (request->length == 1 && request->data[0] == FT_SELECT) {
        return selectTransfer(result, TEST_MAINT_NO_REPLY);
    }
    return passOn(result, request);
}
MAINT_COMMAND(0x06, 0x06)
{
    (void)type, (void)request, (void)reply, (void)extra;
    return selectTransfer(result, TEST_SUCCESS);
}
#define TRANSFER(command)                                                                                              \
    MAINT_COMMAND(0x06, command)                                                                                       \
    {                                                                                                                  \
        (void)type, (void)reply, (void)extra;                                                                          \
        return passOn(result, request);                                                                                \
    }
TRANSFER(0x01)
TRANSFER(0x02)
TRANSFER(0x03)
TRANSFER(0x07)
TRANSFER(0x08)
TRANSFER(0x09)
TRANSFER(0x0A)
#else
#define GENERIC(protocol, command)                                                                                     \
    MAINT_COMMAND(protocol, command)                                                                                   \
    {                                                                                                                  \
        return generic(result, type, request, reply, extra);                                                           \
    }
#if MAINT_PROTOCOL == 1
GENERIC(0x01, 0x01)
GENERIC(0x01, 0x06)
#elif MAINT_PROTOCOL == 2
GENERIC(0x02, 0x05)
GENERIC(0x02, 0x06)
#elif MAINT_PROTOCOL == 7
GENERIC(0x07, 0x06)
#endif
#endif
