// The command thread: remote commands one at a time, checked against the
// command table and the code's attributes (source, argument length), the
// upload commands guarded against floods, logged without credentials, run
// by their handler and answered with a USM event.

#include "board_seams.h"
#include "db_PanelConfig.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "shmem.h"
#include "upkeepd_vtl.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace messenger_internal {
// The command loop tests this flag both before and after each receive, because the receive can
// block for long while a shutdown is requested.
extern std::atomic<bool> stopping;
}

namespace {

constexpr uint16_t kSessionNone = 4095;
constexpr int kSystemEventPoseso = 4;
constexpr size_t kLoggedArguments = 40;
constexpr int64_t kFloodWindowSeconds = 300;
constexpr size_t kFloodLimit = 10;
constexpr auto kNonConcatenatedPause = std::chrono::milliseconds(150);

// Accepted upload commands (command thread only).
int64_t floodStamps[kFloodLimit] = {};
// Only the first floodCount entries of floodStamps are valid, so setting the count to zero empties
// the list.
size_t floodCount = 0;

const PosesoCommandRow *findRow(char first, char second)
{
    for (size_t i = 0; i < POSESO_CMD_TBL_SIZE; ++i) {
        if (POSESO_CMD_TBL[i].code[0] == first && POSESO_CMD_TBL[i].code[1] == second) {
            return &POSESO_CMD_TBL[i];
        }
    }
    return nullptr;
}

bool isNetwork(uint32_t source)
{
    return source == E_SOURCE_TYPE_SMS || source == E_SOURCE_TYPE_NET;
}

// The monotonic clock keeps a change of the wall-clock time from shortening or stretching the
// flood window.
int64_t monotonicSeconds()
{
    struct timespec now {};
    board_clockMonotonic(&now);
    return static_cast<int64_t>(now.tv_sec);
}

} // namespace

const char *MESSENGER_SourceName(uint32_t source)
{
    switch (source) {
    case E_SOURCE_TYPE_SMS:
        return "SMS";
    case E_SOURCE_TYPE_NET:
        return "NET";
    case E_SOURCE_TYPE_DTMF:
        return "DTMF";
    default:
        return "UNKNOWN";
    }
}

// Returns 1 to refuse and 0 to go on; only PV, PW and QW are counted, in a sliding window. With
// ten uploads accepted at seconds 0 to 9, one at second 100 is refused; at second 300 the stamp of
// second 0 has expired (300 - 0 is not below 300), so one is accepted again.
int handleDDOSAttack(char first, char second)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const bool upload = first == 'P' ? (second == 'V' || second == 'W') : (first == 'Q' && second == 'W');
    // Without shared memory the setting cannot be read, and the guard then stays on.
    if (!upload || (shm != nullptr && shm->panelParameters.panel_ddos_prevention == 0)) {
        return 0;
    }
    const int64_t now = monotonicSeconds();
    size_t kept = 0;
    for (size_t i = 0; i < floodCount; ++i) {
        if (now - floodStamps[i] < kFloodWindowSeconds) {
            // The list is compacted in place: kept never passes i, so no stamp is overwritten
            // before it has been read.
            floodStamps[kept++] = floodStamps[i];
        }
    }
    floodCount = kept;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Data Uplaod requests in the last %d Seconds - [%d]",
               static_cast<int>(kFloodWindowSeconds), static_cast<int>(floodCount));
    // A refused attempt leaves before it is stamped, so repeated attempts do not prolong the
    // block. The same test keeps the index below the array's ten entries.
    if (floodCount >= kFloodLimit) {
        return 1;
    }
    floodStamps[floodCount++] = now;
    return 0;
}

void MESSENGER_resetFloodGuard()
{
    floodCount = 0;
}

// The checks run from command to source to length to flood, and the first that fails sets the
// status and returns. The handler therefore sees arguments of exactly the length its attributes
// name and can index them at fixed positions.
void operate_poseso(PosesoResult &result, uint32_t source, const char *origin, char first, char second,
                    const char *arguments, uint32_t argumentLength, uint16_t session)
{
    // The unknown status stays in place for a command without a table row and for a row without a
    // handler.
    result = PosesoResult{POSESO_STATUS_UNKNOWN, kSessionNone, 0};
    const PosesoCommandRow *row = findRow(first, second);
    if (row == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid poseso command \"%c%c\".", first, second);
        return;
    }
    const PosesoCommandAttributes attributes = getPosesoCommandAttributes(first, second);
    if (source == E_SOURCE_TYPE_DTMF && attributes.dtmf == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Poseso \"%c%c\" is not a DTMF command.", first, second);
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    if (isNetwork(source) && attributes.network == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Poseso \"%c%c\" is not a network command.", first, second);
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    // Every copy that is logged has its credentials masked.
    char masked[MESSENGER_COMMAND_RECORD_SIZE + 1] = {};
    // The copy is made before the length check because the length error logs it too. The limit
    // leaves the last zero byte of the buffer as terminator.
    const uint32_t copied = std::min<uint32_t>(argumentLength, MESSENGER_COMMAND_RECORD_SIZE);
    std::memcpy(masked, arguments, copied);
    getPosesoCodeArgument_secure(first, second, masked, copied);
    if (argumentLength != attributes.argumentLength) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Invalid arguments length in poseso command \"%c%c%s\". argsLen = %d (must be %d).", first, second,
                   masked, static_cast<int>(argumentLength), static_cast<int>(attributes.argumentLength));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // Coming after the length check, the guard spends none of its ten places on malformed
    // commands.
    if (handleDDOSAttack(first, second) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "DDoS attack detected for command \"%c%c\". Blocking further attempts.", first,
                   second);
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text, "POSESO: Opcode [ %c%c ] Args [ %.*s ] Source [ %s ].", first, second,
                  static_cast<int>(kLoggedArguments), masked, MESSENGER_SourceName(source));
    // The event is written before the handler runs, so a command this panel does not support is
    // recorded as well.
    LOG_system_event(kSystemEventPoseso, text);
    if (row->handler == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Poseso \"%c%c\" is not supported by this panel", first, second);
        return;
    }
    row->handler(result, arguments, source, origin, MESSENGER_HandlerSession(source, session));
}

// DTMF commands have no session to answer in; they, and numbers above the unsolicited session, get
// the "none" value 4095.
uint16_t MESSENGER_HandlerSession(uint32_t source, uint16_t session)
{
    return source == E_SOURCE_TYPE_DTMF || session > POSESE_UNSOLICITED_SESSION ? kSessionNone : session;
}

void MESSENGER_RunCommandMessage(const MessengerCommandMessage &message)
{
    // The length covers header and arguments. The lower bound keeps the subtraction below from
    // wrapping around, the upper one keeps the copies inside their buffers.
    if (message.length < POSESO_COMMAND_HEADER_SIZE || message.length > MESSENGER_COMMAND_RECORD_SIZE) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad arguments");
        return;
    }
    PosesoCommand command{};
    std::memcpy(&command, message.command, message.length);
    const uint32_t argumentLength = message.length - POSESO_COMMAND_HEADER_SIZE;
    char arguments[MESSENGER_COMMAND_RECORD_SIZE + 1] = {};
    std::memcpy(arguments, command.arguments, argumentLength);
    // The origin may fill its whole field without a terminator; the extra zero byte supplies one.
    char origin[sizeof command.origin + 1] = {};
    std::memcpy(origin, command.origin, sizeof command.origin);
    PosesoResult result{};
    operate_poseso(result, command.source, origin, command.code[0], command.code[1], arguments, argumentLength,
                   command.session);
    // A handler that has sent its own answer reports POSESO_STATUS_OWN_ANSWER, which prevents a
    // second one here.
    if (isNetwork(command.source) && result.status != POSESO_STATUS_OWN_ANSWER) {
        MESSENGER_SendUSMEvent(result.status, result.detail, 0, command.session, POSESE_CLASS_INFO);
    }
    std::memset(arguments, 0, sizeof arguments);
}

void *MESSENGER_poseso_event_handler(void *)
{
    MessengerCommandMessage message{};
    while (!messenger_internal::stopping) {
        const ssize_t size =
            mq_receive(MESSENGER_commandQueue(), reinterpret_cast<char *>(&message), sizeof message, nullptr);
        if (messenger_internal::stopping) {
            break;
        }
        // Covers a failed receive (-1) as well as a message of another size; neither may reach the
        // type check with stale data.
        if (size != static_cast<ssize_t>(sizeof message)) {
            continue;
        }
        if (message.type != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad arguments");
            continue;
        }
        MESSENGER_RunCommandMessage(message);
    }
    return nullptr;
}

// Blocks the calling thread for 150 ms after queuing the event.
void sendNonConcatenatedUSM(uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sends a non-concatinated USM message...");
    MESSENGER_SendUSMEvent(POSESO_STATUS_DONE, 0, 0, session, POSESE_CLASS_INFO);
    // Longer than the event thread's group timer: the USM leaves in a frame of its own.
    std::this_thread::sleep_for(kNonConcatenatedPause);
}

void MESSENGER_AnswerLostCommand(const uint8_t *data, uint32_t length)
{
    PosesoCommand command{};
    // A command shorter than the structure leaves the remaining fields zero, so the fields read
    // below are defined whatever the length.
    std::memcpy(&command, data, std::min<size_t>(length, sizeof command));
    char text[96];
    std::snprintf(text, sizeof text, "POSESO: Lost Opcode [ %c%c ] Source [ %s ] Reason [ queue full ]",
                  command.code[0], command.code[1], MESSENGER_SourceName(command.source));
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", text);
    LOG_system_event(kSystemEventPoseso, text);
    if (isNetwork(command.source)) {
        MESSENGER_SendUSMEvent(POSESO_STATUS_REFUSED, 0, 0, command.session, POSESE_CLASS_INFO);
    } else if (command.source == E_SOURCE_TYPE_DTMF) {
        MESSENGER_SendIndication(FRONTD_INDICATION_BAD_BEEP);
    }
}

// A failed publish is only logged; the caller is not told.
void MESSENGER_SendIndication(uint16_t state)
{
    if (MESSENGER_Publish(TOPIC_FRONTD_TOPIC, MOD_NAME, FRONTD_INDICATION, &state, sizeof state) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Indication %d was not published", static_cast<int>(state));
    }
}

bool MESSENGER_SendCfgChangeNotice(uint32_t reason, uint32_t action)
{
    if (vtlutils_sendCfgModificationNotice(reason, action) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send event to upkeepd");
        return false;
    }
    return true;
}
