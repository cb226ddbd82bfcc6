// The two command queues of radiod and their threads.
#include "MqttMessageProcessor.h"

#include "OvarParser/OvarParser.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "os_utils.h"
#include "radiod_vtl.h"
#include "rf_mdl.h"
#include "rf_mdl_vtl.h"
#include "vtlmqttc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <string>

namespace {

mqd_t g_commandQueue = static_cast<mqd_t>(-1);
mqd_t g_outgoingQueue = static_cast<mqd_t>(-1);

void deferRecord(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "sending cmd type %u to outgoing commands queue\r\n", message.record.command);
    if (mq_send(g_outgoingQueue, reinterpret_cast<const char *>(message.bytes), RF_MQTT_QUEUE_MESSAGE_SIZE, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to send message %s", strerror(errno));
    }
}

void transmitNow(const program::Received &message)
{
    mdl_ovar_msg_type record;
    std::memcpy(&record, message.record.data, sizeof record);
    OvarParser_BuildAndSendCmdMessageToRf(&record);
}

// Data messages and non-urgent commands wait their turn on the outgoing
// thread; urgent commands and audio go to the chip at once.
void onSendRfMessage(const program::Received &message)
{
    const uint8_t type = message.record.data[offsetof(mdl_ovar_msg_type, msgType)];
    const uint8_t urgent = message.record.data[offsetof(mdl_ovar_msg_type, isUrgent)];
    if (type == RF_MSG_TYPE_DATA || (type == RF_MSG_TYPE_CMD && urgent == 0)) {
        deferRecord(message);
        return;
    }
    transmitNow(message);
}

void onClearRfMessagesQueue(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "RADIOD_MQTT_API_CMD_TYPE_CLEAR_RF_MESSAGES_QUEUE");
    os_utils_clear_queue(g_outgoingQueue);
}

void onUnexpectedCommand(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received Unexpected cmd_type, from [%s], for topic [%s], cmd_type [%d]\r\n",
               message.record.sender, vtl_getTopicName(message.record.topicId), message.record.command);
}

void onWrongLength(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "cmd_type [%d] from [%s] with %u data bytes dropped", message.record.command,
               message.record.sender, message.record.length);
}

void onUnknownOutgoing(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received unknown MQTT cmd type %u\r\n", message.record.command);
}

const program::CommandRow kCommandRows[] = {
    {RADIOD_MQTT_API_CMD_TYPE_SEND_RF_MSG, MDL_OVAR_MSG_SIZE, RF_MQTT_QUEUE_DATA_MAX, onSendRfMessage},
    {RADIOD_MQTT_API_CMD_TYPE_CLEAR_RF_MESSAGES_QUEUE, 0, RF_MQTT_QUEUE_DATA_MAX, onClearRfMessagesQueue},
};
const program::CommandTable kCommandTable =
    program::commandTable("/RfMqttQ", kCommandRows, onUnexpectedCommand, onWrongLength);

const program::CommandRow kOutgoingRows[] = {
    {RADIOD_MQTT_API_CMD_TYPE_SEND_RF_MSG, MDL_OVAR_MSG_SIZE, RF_MQTT_QUEUE_DATA_MAX, transmitNow},
};
const program::CommandTable kOutgoingTable =
    program::commandTable(RF_OUT_CMD_QUEUE_NAME, kOutgoingRows, onUnknownOutgoing, onWrongLength);

// A record from a queue as the command tables take it; false for a record
// whose length exceeds the queue's record.
bool decodeRecord(const uint8_t *record, const char *queueName, program::Received &out)
{
    return program::decodeRecord(record, RF_MQTT_QUEUE_MESSAGE_SIZE, queueName, out);
}

void receiveForever(mqd_t queue, uint8_t *record)
{
    for (;;) {
        std::memset(record, 0, RF_MQTT_QUEUE_MESSAGE_SIZE);
        const ssize_t bytesRead =
            mq_receive(queue, reinterpret_cast<char *>(record), RF_MQTT_QUEUE_MESSAGE_SIZE, nullptr);
        if (bytesRead >= 0) {
            return;
        }
        if (errno == EINTR) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mq_receive was interrupted");
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "mq_receive failed bytesRead %d, errno %d [%s]\n", static_cast<int>(bytesRead),
                   errno, strerror(errno));
        exit(1);
    }
}

void *MqttRxThread(void *)
{
    uint8_t record[RF_MQTT_QUEUE_MESSAGE_SIZE];
    for (;;) {
        receiveForever(g_commandQueue, record);
        MqttMessageProcessor_HandleRecord(record);
    }
    return nullptr;
}

void *HandleOutgoingCmdMsgsThread(void *)
{
    uint8_t record[RF_MQTT_QUEUE_MESSAGE_SIZE];
    for (;;) {
        receiveForever(g_outgoingQueue, record);
        MqttMessageProcessor_HandleOutgoingRecord(record);
    }
    return nullptr;
}

mqd_t openCommandQueue(const char *name, const char *failure)
{
    const mqd_t queue = boardenv::openQueue(name, O_RDWR, RF_MQTT_QUEUE_MESSAGES, RF_MQTT_QUEUE_MESSAGE_SIZE);
    if (queue == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, failure, name, errno, strerror(errno));
        return queue;
    }
    // Whatever the previous run left is not for this one.
    if (os_utils_clear_queue(queue) < 0) {
        mq_close(queue);
        return static_cast<mqd_t>(-1);
    }
    return queue;
}

} // namespace

const program::CommandTable &MqttMessageProcessor_CommandTable(void)
{
    return kCommandTable;
}

const program::CommandTable &MqttMessageProcessor_OutgoingTable(void)
{
    return kOutgoingTable;
}

int RadioManager_IsDuringRsu(void)
{
    return RfMdl_IsRsuInProgress();
}

int RadioManager_IsAllowedCmdDuringRsu(uint16_t command)
{
    return (command >= RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352 &&
            command <= RADIOD_MQTT_API_CMD_TYPE_GET_RSU_EXEC_STATUS) ||
                   command == RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE
               ? 1
               : 0;
}

int RadioManager_IsValidTopic(uint32_t topicId)
{
    if (topicId < VTL_TOPIC_COUNT) {
        return 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Response topic does not exist id\n");
    return 0;
}

void MqttMessageProcessor_NewMessageEvent(const uint8_t *record)
{
    uint16_t command = 0;
    std::memcpy(&command, record + 8, sizeof command);
    const unsigned priority = RadioManager_IsAllowedCmdDuringRsu(command) ? 1 : 0;
    if (mq_send(g_commandQueue, reinterpret_cast<const char *>(record), RF_MQTT_QUEUE_MESSAGE_SIZE, priority) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to send message %s", strerror(errno));
    }
}

void MqttMessageProcessor_HandleRecord(const uint8_t *record)
{
    program::Received message{};
    if (!decodeRecord(record, RF_MQTT_QUEUE_NAME, message)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Dropped a record of %s longer than the queue's record", RF_MQTT_QUEUE_NAME);
        return;
    }
    const vtl_payload_view &r = message.record;
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Received MQTT, from [%s], for topic [%s], cmd_type [%d]\r\n", r.sender,
               vtl_getTopicName(r.topicId), r.command);
    if (r.topicId != TOPIC_RF_MANAGER) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Received Unexpected MQTT, from [%s], for topic [%s], cmd_type [%d]\r\n",
                   r.sender, vtl_getTopicName(r.topicId), r.command);
        return;
    }
    if (RadioManager_IsDuringRsu() && !RadioManager_IsAllowedCmdDuringRsu(r.command)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Failed to handle CmdType %u, RADIOD API is disabled, (due to an RSU in progress)", r.command);
        return;
    }
    program::dispatch(kCommandTable, message);
}

void MqttMessageProcessor_HandleOutgoingRecord(const uint8_t *record)
{
    program::Received message{};
    if (!decodeRecord(record, RF_OUT_CMD_QUEUE_NAME, message)) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Received MQTT cmd type %u\r\n", message.record.command);
    program::dispatch(kOutgoingTable, message);
}

int MqttMessageProcessor_Init(void)
{
    g_commandQueue = openCommandQueue(RF_MQTT_QUEUE_NAME, "Failed to create mail queue %s. errno %d, [%s]\n");
    if (g_commandQueue == static_cast<mqd_t>(-1)) {
        return 0;
    }
    g_outgoingQueue = openCommandQueue(RF_OUT_CMD_QUEUE_NAME, "Failed to create cmd mail queue %s. errno %d, [%s]\n");
    if (g_outgoingQueue == static_cast<mqd_t>(-1)) {
        return 0;
    }
    pthread_t thread;
    if (os_utils_create_thread(&thread, "IntMsgRxThread", MqttRxThread, nullptr) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to create mqtt rx thread");
        return 0;
    }
    pthread_detach(thread);
    if (os_utils_create_thread(&thread, "IntOutCmdMsgsThread", HandleOutgoingCmdMsgsThread, nullptr) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to create mqtt rx cmd thread");
        return 0;
    }
    pthread_detach(thread);
    return 1;
}

int MqttMessageProcessor_Subscribe(void)
{
    int rc = vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_ALL));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mqtt Processor init fail BROADCAST_TOPIC %d\n", rc);
        return 0;
    }
    rc = vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_RF_MANAGER));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mqtt Processor init fail RF_MANAGER_TOPIC %d\n", rc);
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Mqtt Processor init success - connected to broker\n");
    return 1;
}
