// filexferd's queues, its output records and its broker callback.
#include "filexferd.h"

#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "seriald_vtl.h"
#include "vtlmqttc.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

char MOD_NAME[MOD_NAME_SIZE] = "FILEXFE";

namespace {

// The command queue: only the panel's own programs may write or drain it
// (it carries key files and the configuration).
constexpr mode_t kCommandQueueMode = 0660;
constexpr unsigned kPostOpPriority = 28;
constexpr uint16_t kBroadcastSoftwareUpdate = 2;
constexpr uint16_t kBroadcastConfiguration = 3;
constexpr uint16_t kBroadcastPeriphdRose = 5;

mqd_t g_postOp = static_cast<mqd_t>(-1);

int publishMdl(const sICC_MSG &message)
{
    return vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MDL), sizeof message, MOD_NAME, 0, TOPIC_MDL, &message);
}

sICC_MSG newMessage(uint32_t command, const uint8_t *data, size_t size)
{
    sICC_MSG message{};
    message.bytes[0] = SICC_MSG_START;
    message.bytes[1] = 1;
    const uint32_t protocol = FILEXFERD_PROTOCOL;
    std::memcpy(message.bytes + SICC_MSG_PROTOCOL_AT, &protocol, sizeof protocol);
    std::memcpy(message.bytes + SICC_MSG_COMMAND_AT, &command, sizeof command);
    if (data != nullptr && size > 0) {
        std::memcpy(message.bytes + SICC_MSG_DATA_AT, data,
                    size < MAINT_PROTO_DATA_SIZE ? size : MAINT_PROTO_DATA_SIZE);
    }
    return message;
}

void putU32(sICC_MSG &message, size_t at, uint32_t value)
{
    std::memcpy(message.bytes + at, &value, sizeof value);
}

// ---- "/filexferd" ------------------------------------------------------------------

void onToolCommand(const program::Received &m)
{
    Frame frame;
    frameFromQueueMessage(m.record.command, m.record.data, m.record.length, frame);
    filexferd::protocol().Read(frame);
}

void onToolCack(const program::Received &m)
{
    Frame frame;
    if (!frameFromQueueMessage(m.record.command, m.record.data, m.record.length, frame)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "CACK without the acknowledged command dropped");
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "FP Protocol recieved CACK on [%d] , payload length[%d]", frame.command,
               static_cast<int>(frame.data.size()));
    filexferd::protocol().Read(frame);
}

constexpr uint32_t kQueueData = FILEXFERD_QUEUE_MESSAGE_SIZE - sizeof(vtl_mqttpayload_type_s);
const program::CommandRow kQueueRows[] = {
    {FT_CANCEL, 0, kQueueData, onToolCommand},
    {FT_READ, 0, kQueueData, onToolCommand},
    {FT_WRITE, 0, kQueueData, onToolCommand},
    {FT_SELECT, 0, kQueueData, onToolCommand},
    {FT_TRANSFER_SEGMENT, 0, kQueueData, onToolCommand},
    {FT_RECORD, 0, kQueueData, onToolCommand},
    {FT_GET_CRC_BITS, 0, kQueueData, onToolCommand},
    {FT_POST_OPERATION, 0, kQueueData, onToolCommand},
};

// ---- The broker ----------------------------------------------------------------------

void onAnswer(const program::Received &m)
{
    uint32_t code = 0;
    std::memcpy(&code, m.record.data + 8, sizeof code);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "filexferd command %d got response %s", m.record.command, vtl_getErrorString(code));
    if (code == 0) {
        filexferd::StatusWait &wait = filexferd::statusWait();
        std::lock_guard<std::mutex> lock(wait.m);
        wait.answered = true;
        wait.cv.notify_all();
    }
}

const program::CommandRow kAnswerRows[] = {
    {FILEXFERD_ANSWER_COMMAND, 12, UINT32_MAX, onAnswer},
};
const program::CommandTable kAnswerTable =
    program::commandTable("Process/FILEXFERD_TOPIC", kAnswerRows, [](const program::Received &) {});

// A full queue never holds the broker thread: one try.
void toPostOp(const void *data, size_t size)
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (mq_timedsend(g_postOp, static_cast<const char *>(data), size, kPostOpPriority, &now) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "fp:mq_send boot po: %s", strerror(errno));
    }
}

void onSoftwareUpdateBegins(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "TRIGGERING POST OP - Boot");
    toPostOp(m.record.data, m.record.length);
}

void onConfigurationResult(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "TRIGGERING POST OP - Configuration");
    toPostOp(m.record.data, m.record.length);
}

void onPeriphdRose(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "SYS_BROADCAST_PERIPHD_ROSE - After configuration");
    const int32_t rose = 1;
    toPostOp(&rose, sizeof rose);
}

// What a post-operation message holds at most.
constexpr uint32_t kPostOpData = FILEXFERD_QUEUE_MESSAGE_SIZE;
const program::CommandRow kBroadcastRows[] = {
    {kBroadcastSoftwareUpdate, 0, kPostOpData, onSoftwareUpdateBegins},
    {kBroadcastConfiguration, 0, kPostOpData, onConfigurationResult},
    {kBroadcastPeriphdRose, 0, UINT32_MAX, onPeriphdRose},
};
const program::CommandTable kBroadcastTable =
    program::commandTable("Process/ALL", kBroadcastRows, [](const program::Received &) {});

} // namespace

const program::CommandTable filexferd::kQueueTable =
    program::commandTable(FILEXFERD_QUEUE_NAME, kQueueRows, onToolCack);

int FP_SendCommand(const uint8_t *data, size_t size, uint8_t command)
{
    if (size > MAINT_PROTO_DATA_SIZE) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Command %d of %zu bytes cut to %d", command, size, MAINT_PROTO_DATA_SIZE);
        size = MAINT_PROTO_DATA_SIZE;
    }
    sICC_MSG message = newMessage(command, data, data != nullptr ? size : 0);
    putU32(message, SICC_MSG_LENGTH_AT, static_cast<uint32_t>((data != nullptr ? size : 0) + 1));
    return publishMdl(message);
}

int FP_SendCmdAcknowledge(const uint8_t *data, size_t frameLength, uint32_t errorCode, uint8_t command)
{
    const size_t size = frameLength > 0 ? frameLength - 1 : 0;
    sICC_MSG message = newMessage(static_cast<uint32_t>(command) | 0x80u, data, size);
    putU32(message, SICC_MSG_LENGTH_AT, static_cast<uint32_t>(frameLength + 3));
    putU32(message, SICC_MSG_RESULT_AT, errorCode);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending CACK [command code:%d error code:%d]", command,
               static_cast<int>(errorCode));
    return publishMdl(message);
}

FileTransferProtocol &filexferd::protocol()
{
    // Never destroyed: the queue's reader may still run while the process ends.
    static FileTransferProtocol *fpProtocol = new FileTransferProtocol();
    return *fpProtocol;
}

mqd_t filexferd::postOpQueue()
{
    return g_postOp;
}

mqd_t filexferd::openQueues()
{
    const mqd_t commands = boardenv::recreateQueue(FILEXFERD_QUEUE_NAME, FILEXFERD_QUEUE_MESSAGES,
                                                   FILEXFERD_QUEUE_MESSAGE_SIZE, kCommandQueueMode);
    if (commands == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "fail mq_open event queue %d\n", errno);
        return commands;
    }
    // Mode 0: no other process opens it.
    g_postOp = boardenv::recreateQueue(FILEXFERD_POST_OP_QUEUE_NAME, FILEXFERD_QUEUE_MESSAGES,
                                       FILEXFERD_QUEUE_MESSAGE_SIZE, 0);
    if (g_postOp == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "fail mq_open post op %d\n", errno);
        mq_close(commands);
        return g_postOp;
    }
    return commands;
}

void filexferd::drainPostOpQueue()
{
    char buffer[FILEXFERD_QUEUE_MESSAGE_SIZE];
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    while (mq_timedreceive(g_postOp, buffer, sizeof buffer, nullptr, &now) >= 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "A late post-operation message was dropped");
    }
}

filexferd::StatusWait &filexferd::statusWait()
{
    static StatusWait *wait = new StatusWait();
    return *wait;
}

void filexferd::onBrokerMessage(const program::Received &m)
{
    switch (m.record.topicId) {
    case TOPIC_FILEXFERD_TOPIC:
        program::dispatch(kAnswerTable, m);
        break;
    case TOPIC_ALL:
        // Only a post operation waits for a broadcast.
        if (protocol().GetCurrentCommand() == FT_POST_OPERATION) {
            program::dispatch(kBroadcastTable, m);
        }
        break;
    default:
        break;
    }
}

int filexferd::mqttMessageArrived(void *context, char *topic, int length, MQTTAsync_message *message)
{
    return program::brokerCallback<filexferd::onBrokerMessage>(context, topic, length, message);
}

void filexferd::handleQueueMessage(const uint8_t *bytes, size_t size)
{
    program::Received message{};
    if (!program::decodeRecord(bytes, size, FILEXFERD_QUEUE_NAME, message)) {
        return;
    }
    program::dispatch(kQueueTable, message);
}

void filexferd::readNext(mqd_t queue)
{
    uint8_t buffer[FILEXFERD_QUEUE_MESSAGE_SIZE];
    // A transfer under way waits for the tool's next frame only so long: a
    // tool that left must not leave it open for whoever answers later.
    const bool underWay = !protocol().Idle();
    const ssize_t n = underWay ? board_mqReceiveUntil(queue, reinterpret_cast<char *>(buffer), sizeof buffer, nullptr,
                                                      board_waitDeadline(FILEXFERD_TOOL_ANSWER_MS))
                               : mq_receive(queue, reinterpret_cast<char *>(buffer), sizeof buffer, nullptr);
    if (n <= 0) {
        if (n < 0 && errno == ETIMEDOUT && underWay) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "No answer of the service tool for %d s: the transfer ends",
                       FILEXFERD_TOOL_ANSWER_MS / 1000);
            protocol().Recovery();
            protocol().closeInput();
        } else if (n < 0 && errno != EINTR) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Reading %s failed: %s", FILEXFERD_QUEUE_NAME, strerror(errno));
            board_sleepMs(1000);
        }
        return;
    }
    handleQueueMessage(buffer, static_cast<size_t>(n));
}

void filexferd::readQueue(mqd_t queue)
{
    for (;;) {
        readNext(queue);
    }
}
