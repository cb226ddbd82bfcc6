// cloudlinkd's start-up, the local broker's commands and the task loop.
#include "boardenv.h"
#include "cloudlinkd.h"
#include "cloudlinkd_syslogs.h"
#include "cloudlinkd_vtl.h"
#include "common_vtl.h"
#include "dialmgr_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "os_utils.h"
#include "program_commands.h"
#include "upkeepd_vtl.h"

#include <cerrno>
#include <cstring>

namespace {

// Turns messages from the local broker into work for the back-end link and runs that work as a
// chain of tasks. The broker callback leads to cloudlinkd_onBrokerMessage, which picks a command
// table by topic; the handlers either act at once or put a request on a one-slot queue that the
// task loop reads. cloudlinkd_Driver_Init creates the queue and the conditions the tasks wait on,
// so it has to run before cloudlinkd_runTasks. Handlers and tasks share one static data object
// through pMQTTCommDataHandle.
cloudlinkdDataObj dataObject;
cloudlinkdConfObj confObject;

const char *typeName(uint32_t type)
{
    switch (type) {
    case TYPE_RECONNECTION_REQUEST:
        return "reconnection request";
    case TYPE_MESSAGE_DELIVERY_REQUEST:
        return "message delivery request";
    case TYPE_RECONNECTION_TO_WIFI_REQUEST:
        return "reconnection to WiFi request";
    default:
        return "invalid command";
    }
}

// Wakes the main thread after a request was queued.
bool signalConnection(cloudlinkdDataObj *data)
{
    return cloudlinkd_signalConnection(data) == 0;
}

std::string textOf(const program::Received &m)
{
    // The record need not end in a NUL, so strnlen stops at the first NUL or at the record's
    // length: 6 bytes holding wlan0 and a NUL give 5 characters.
    return std::string(reinterpret_cast<const char *>(m.record.data),
                       strnlen(reinterpret_cast<const char *>(m.record.data), m.record.length));
}

// ---- "Multicast/DIALER_MULTICAST_TOPIC" ----------------------------------------------------

void onDeliveryRequest(const program::Received &m)
{
    cloudlinkd_takeDeliveryRequest(pMQTTCommDataHandle, m.record.data, m.record.length);
}

void ignore(const program::Received &) {}

const program::CommandRow kDialerRows[] = {
    {DIALER_MULTICAST_CMD_DELIVERY_REQUEST, DIALER_DELIVERY_REQUEST_HEAD_SIZE, UINT32_MAX, onDeliveryRequest},
};
const program::CommandTable kDialerTable =
    program::commandTable("Multicast/DIALER_MULTICAST_TOPIC", kDialerRows, ignore, ignore);

// ---- "Process/MQTTCOM_TOPIC" ---------------------------------------------------------------

void onAppEvent(const program::Received &m)
{
    const std::string text = textOf(m);
    // At most the first 13 characters take part, so text after them does not change the match, and
    // a shorter message is compared as it is, without reading past its end.
    if (text.compare(0, 13, MQTT_CMD_TEXT_RECONNECT) == 0) {
        cloudlinkdDataObj *data = pMQTTCommDataHandle;
        // The queued text is the sender's name, not the message: cloudlinkd_decideReconnection
        // later tells events apart by names such as WIFID or LTEMNG and picks the interface from
        // them.
        cloudlinkd_queueReconnection(data, m.record.sender, TYPE_RECONNECTION_REQUEST);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "processing app event: [MQTTCOM_CMD_RECONNECT][%s] command from %s ifr: [%s] =======", text.c_str(),
                   m.record.sender, data->iface);
        if (!signalConnection(data)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "signaling fail: [%s]", m.record.sender);
        }
        return;
    }
    if (text.compare(0, 12, MQTT_CMD_TEXT_SEND_WIC) == 0) {
        const shared_memory_s *shm = vtldb_getSharedMemory();
        const uint32_t connected =
            shm != nullptr && shm->wifi.wifiConnected != 0 && cloudlinkd_isConnected(pMQTTCommDataHandle) ? 1 : 0;
        MESSENGER_SendWICEvent(0, connected, 4095);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported command %s", text.c_str());
}

void onSystemLogs(const program::Received &m)
{
    uint32_t minutes = 0;
    // The duration sits in bytes 4 to 7 and is copied with memcpy because the record promises no
    // alignment. A shorter message leaves 0 minutes, which for a start command means that the
    // transfer is switched off.
    if (m.record.length >= 8) {
        std::memcpy(&minutes, m.record.data + 4, sizeof minutes);
    }
    MqttSystemLogs &logs = MqttSystemLogs::getInstance();
    switch (m.record.data[0]) {
    case MQTT_SYSLOG_START:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Starting system log transfer, new duration %u", minutes);
        logs.startSystemLogTransmission(minutes);
        MESSENGER_SendSMQEvent(1, minutes, 4095);
        break;
    case MQTT_SYSLOG_STOP_TRANSFER:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Stopping system log transfer");
        logs.stopSystemLogTransmission();
        MESSENGER_SendSMQEvent(2, 0, 4095);
        break;
    case MQTT_SYSLOG_QUERY: {
        const long remaining = logs.consultExpirationTime();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The remaining duration for sending system logs is: %ld", remaining);
        MESSENGER_SendSMQEvent(0, static_cast<uint32_t>(remaining), 4095);
        break;
    }
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unsupported command type %d", m.record.data[0]);
        break;
    }
}

void onSystemLogLine(const program::Received &m)
{
    bool connected;
    uint32_t generation;
    {
        // The client's lock is held just for this snapshot. transmitSystemLog can wait on a full
        // queue or join the sending thread, and that thread takes the same lock to publish, so
        // holding it here could block both for good.
        CurrentClient client(pMQTTCommDataHandle);
        connected = client.connected();
        generation = client.generation();
    }
    if (!connected) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Public client is not connected to broker");
        return;
    }
    // The line goes with the client connected now, or not at all.
    MqttSystemLogs::getInstance().transmitSystemLog(generation, textOf(m).c_str());
}

void onPower(const program::Received &m)
{
    // The state is the character '0' or '1', not a number. The resulting PowerDown or PowerUp is
    // matched in full by cloudlinkd_decideReconnection, which answers with rmnet_data0 or wlan0
    // unless a link over cellular is already up.
    const char state = static_cast<char>(m.record.data[0]);
    if (state != '0' && state != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "MQTT_CMD_POWER_OUTAGE_AND_RESTORATION with unknow state: %c", state);
        return;
    }
    const char *text = state == '0' ? "PowerDown" : "PowerUp";
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Reconnection due to power %s --> %s", state == '0' ? "Outage" : "Restoration",
               text);
    cloudlinkdDataObj *data = pMQTTCommDataHandle;
    cloudlinkd_queueReconnection(data, text, TYPE_RECONNECTION_REQUEST);
    if (!signalConnection(data)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "signaling fail: [%s]", text);
    }
}

void unsupported(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported command");
}

// onSystemLogs and onPower read the first byte without a length check of their own and rely on the
// 1 in their rows for it.
const program::CommandRow kMqttcomRows[] = {
    {MQTT_CMD_APP_EVENT, 1, UINT32_MAX, onAppEvent},
    {MQTT_CMD_SYSTEM_LOGS, 1, UINT32_MAX, onSystemLogs},
    {MQTT_CMD_SYSTEM_LOG_LINE, 1, UINT32_MAX, onSystemLogLine},
    {MQTT_CMD_POWER_OUTAGE_AND_RESTORATION, 1, UINT32_MAX, onPower},
};
const program::CommandTable kMqttcomTable = program::commandTable("Process/MQTTCOM_TOPIC", kMqttcomRows, unsupported);

// ---- "Process/ALL" -----------------------------------------------------------------------------

void onConfigurationBroadcast(const program::Received &m)
{
    if (m.record.data[0] != 0) {
        return;
    }
    cloudlinkdDataObj *data = pMQTTCommDataHandle;
    // cloudlinkd_decideReconnection knows no event called eth0, so the text is taken as the
    // interface itself and the link is rebuilt even if it is up at this moment.
    cloudlinkd_queueReconnection(data, "eth0", TYPE_RECONNECTION_REQUEST);
    const bool signalled = signalConnection(data);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "signaling done: [%s]", signalled ? "eth0" : "fail");
}

void onCommunicationInfo(const program::Received &)
{
    syslogPrint_MQTTBrokerConnectivity();
}

const program::CommandRow kAllRows[] = {
    {SYS_BROADCAST_CONFIGURATION, 1, UINT32_MAX, onConfigurationBroadcast},
    {SYS_BROADCAST_COMM_INFO, 0, UINT32_MAX, onCommunicationInfo},
};
const program::CommandTable kAllTable = program::commandTable("Process/ALL", kAllRows, ignore, ignore);

} // namespace

cloudlinkdDataObj *pMQTTCommDataHandle = &dataObject;
cloudlinkdConfObj *pMQTTCommConfHandle = &confObject;
// The task that the loop runs next. It begins with the interface selection, and each task sets its
// follower before it returns.
cloudlinkd_task cloudlinkd_base_task_ptr = MQTTComNetConf;
volatile int firstConnectionWait = 1;

bool cloudlinkd_isConnected(const cloudlinkdDataObj *data)
{
    // The lock of CurrentClient ends with this expression, so the answer can be outdated when the
    // caller uses it. A thread that already holds the client's lock must not call this, as the
    // mutex is not recursive.
    return data != nullptr && CurrentClient(data).connected();
}

int cloudlinkd_queueReconnection(cloudlinkdDataObj *data, const char *text, MqttComMsgType type)
{
    // Zeroing the message and copying one byte less than the field keeps the text NUL-terminated.
    // The queue holds one message, so a second request waits for the task loop to take the first;
    // if the time limit runs out, the request is lost and -1 tells the caller.
    MQTTCom_msg msg{};
    msg.type = type;
    std::strncpy(msg.text, text, sizeof msg.text - 1);
    if (mq_timedsend_monotonic(data->queue, reinterpret_cast<const char *>(&msg), sizeof msg, 0, 5) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "mq_timedsend_monotonic: Error:%s\n", std::strerror(errno));
        return -1;
    }
    return 0;
}

void cloudlinkd_onBrokerMessage(const program::Received &m)
{
    switch (m.record.topicId) {
    case TOPIC_MULTICAST_DIALER_MULTICAST_TOPIC:
        program::dispatch(kDialerTable, m);
        break;
    case TOPIC_MQTTCOM_TOPIC:
        program::dispatch(kMqttcomTable, m);
        break;
    case TOPIC_ALL:
        // The length is checked before the first byte is read, because this topic also carries a
        // command whose row allows an empty payload.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "MQTT BROAD CAST TOPIC HANDLE [%d]",
                   m.record.length > 0 ? m.record.data[0] : 0);
        program::dispatch(kAllTable, m);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported command");
        break;
    }
}

int mqttMessageArrived(void *context, char *topicName, int topicLength, MQTTAsync_message *message)
{
    return program::brokerCallback<cloudlinkd_onBrokerMessage>(context, topicName, topicLength, message);
}

int cloudlinkd_Driver_Init(cloudlinkdDataObj *data, cloudlinkdConfObj *conf, const char *moduleName)
{
    if (data == nullptr || conf == nullptr || moduleName == nullptr) {
        return MQTT_COM_INT_ERR;
    }
    // A queue between this program's threads: no other user reads it.
    data->queue = boardenv::recreateQueue(MQTTCOM_QUEUE_NAME, 1, sizeof(MQTTCom_msg), 0);
    if (data->queue == (mqd_t)-1) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed when trying to create queue \n");
        return MQTT_COM_INT_ERR;
    }
    // Both figures matter: the readers pass a buffer of exactly one MQTTCom_msg, and a receive
    // fails when the queue's message size is larger than the buffer.
    if (mq_getattr(data->queue, &data->queueAttr) != 0 || data->queueAttr.mq_maxmsg != 1 ||
        data->queueAttr.mq_msgsize != static_cast<long>(sizeof(MQTTCom_msg))) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed when verifying mqueue\n");
        return MQTT_COM_INT_ERR;
    }
    char name[MOD_NAME_SIZE] = {};
    std::strncpy(name, moduleName, sizeof name - 1);
    char program[] = "cloudlinkd";
    char *argv[] = {program, name, nullptr};
    program::StartUp startUp;
    startUp.brokerCallback = mqttMessageArrived;
    startUp.sharedRecord = true;
    startUp.topics = {TOPIC_MULTICAST_DIALER_MULTICAST_TOPIC, TOPIC_MQTTCOM_TOPIC, TOPIC_ALL};
    char module[MOD_NAME_SIZE] = {};
    // The queue exists before the broker callback is handed over, since a message that arrives at
    // once may lead to a queued request.
    const int started = program::start(2, argv, startUp, module);
    data->shm = vtldb_getSharedMemory();
    if (data->shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "shmem failed \n");
        return MQTT_COM_INT_ERR;
    }
    if (started != 0) {
        // Reported, and the set-up of the tasks' own objects made all the
        // same: the task loop runs whatever the frame's result, and the
        // broker client connects once the broker is there.
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, " %s Initialization problem -  [%s(%d)]\n", moduleName,
                   started > 71 ? "out of range" : vtl_getErrorString(static_cast<uint32_t>(started)), started);
    }
    // The broker's settings are read in place in shared memory, not copied, so the tasks see a
    // change the next time they read a field.
    conf->broker = &data->shm->mainBroker;
    {
        std::lock_guard<std::mutex> lock(data->clientMutex);
        data->client = nullptr;
    }
    data->subscribed = 0;
    // Makes the first run of MQTTComConnect wait a random time. The 30 in progressiveWait below is
    // the first pause between failed attempts.
    data->firstConnection = 1;
    data->firstConnectionSuccess = 0;
    data->progressiveWait = 30;
    data->returnedToWifi = 0;
    data->stunSeconds = 0;
    data->monitorTimeoutPtr = nullptr;
    data->iface[0] = '\0';
    data->nextIface[0] = '\0';
    data->replyType = MQTT_REPLY_WAITING;
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to init attributes %d [%s]\r\n", rc, std::strerror(rc));
        return MQTT_COM_INITIALIZATION_ERR;
    }
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to set clock of condition variable %d [%s]\r\n", rc, std::strerror(rc));
        return MQTT_COM_INITIALIZATION_ERR;
    }
    pthread_mutex_init(&data->connMutex, nullptr);
    pthread_mutex_init(&data->replyMutex, nullptr);
    rc = pthread_cond_init(&data->connCond, &attr);
    if (rc == 0) {
        rc = pthread_cond_init(&data->replyCond, &attr);
    }
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to create condition variable %d [%s]\r\n", rc, std::strerror(rc));
        return MQTT_COM_INITIALIZATION_ERR;
    }
    return started != 0 ? MQTT_COM_INT_ERR : MQTT_COM_OK;
}

int cloudlinkd_runTasks(cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    int result = MQTT_COM_OK;
    while (cloudlinkd_base_task_ptr != nullptr) {
        // A task's result and its chosen follower are separate: after a failure the error handler
        // runs before the next round and may replace the follower. A missing gateway, for example,
        // leaves MQTTCleintConf as next, and the handler changes this to MQTTComNetConf.
        result = cloudlinkd_base_task_ptr(data, conf);
        if (result != MQTT_COM_OK) {
            cloudlinkd_ErrorHandler(result, data, conf);
        }
    }
    return result;
}

const char *cloudlinkd_typeName(uint32_t type)
{
    return typeName(type);
}
