/*
 * cloudlinkd: the panel's MQTT link to the back-end broker.
 *
 * The main thread runs a chain of task functions (selection, client
 * configuration, connection, subscription, then the monitor, which starts
 * deliveries and keep-alives); every task names its successor in
 * cloudlinkd_base_task_ptr and returns a result code, and a non-zero code goes
 * through cloudlinkd_ErrorHandler. The local broker's callback and the
 * back-end client's threads hand work to the main thread through the private
 * queue "/MQTTCom" and two condition variables on the monotonic clock.
 */
#ifndef CLOUDLINKD_H
#define CLOUDLINKD_H

#include "db_Dialers.h"
#include "db_Servers.h"
#include "program_frame.h"
#include "shmem.h"

#include <MQTTAsync.h>
#include <cstddef>
#include <cstdint>
#include <mqueue.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/time.h>

#define CLOUDLINKD_MODULE_NAME "MQTTCOM"
#define MQTTCOM_QUEUE_NAME "/MQTTCom"
#define MQTTCOM_TEXT_SIZE 300
#define MQTTCOM_IFACE_SIZE 16
#define STUN_RECORD_SIZE 73
#define CLOUDLINKD_CLIENT_ID_SIZE 24

/* Topic slots of the back-end link. */
typedef enum {
    MQTT_TOPIC_CMD = 0,
    MQTT_TOPIC_ACK = 1,
    MQTT_TOPIC_SEC = 2,
    MQTT_TOPIC_COM = 3,
    MQTT_TOPIC_TEST = 4,
    MQTT_TOPIC_STUN = 5,
    MQTT_TOPIC_DEBUG = 6,
} mqtt_topic_descriptor;

/* Interface preference (server_mqtt_supported_interfaces). */
typedef enum {
    MQTT_SUPPORTED_INTERFACES_NONE = 0,
    MQTT_SUPPORTED_INTERFACES_CELLULAR_ONLY = 1,
    MQTT_SUPPORTED_INTERFACES_WIFI_ONLY = 2,
    MQTT_SUPPORTED_INTERFACES_AUTOMATIC = 3,
} MqttSupportedInterfaces;

typedef enum : uint32_t {
    TYPE_RECONNECTION_REQUEST = 0,
    TYPE_MESSAGE_DELIVERY_REQUEST = 1,
    TYPE_CONNECTION_LOST = 2,
    TYPE_RECONNECTION_TO_WIFI_REQUEST = 3,
} MqttComMsgType;

typedef enum {
    MQTT_COM_OK = 0,
    MQTT_COM_ARG_ERR = 1,
    MQTT_COM_MQTT_ERR = 2,
    MQTT_COM_GEN_ERR = 3,
    MQTT_COM_INT_ERR = 4,
    MQTT_COM_INITIALIZATION_ERR = 5,
    MQTT_COM_DELIVERY_FAIL_ERR = 6,
    MQTT_COM_CONNECTION_LOST = 7,
    MQTT_NETWORK_REG_ERR = 8,
    MQTT_COM_CON_ERR = 9,
    MQTT_COM_IFR_SEL_ERR = 10,
    MQTT_COM_FAILED_GW_ERR = 11,
    MQTT_COM_END = 12,
} MqttComError;

/* The record of "/MQTTCom" (between this program's threads). */
typedef struct s_MQTTCom_msg {
    uint32_t type;  // MqttComMsgType
    uint32_t topic; // mqtt_topic_descriptor of a delivery
    dialers_tbl_t dialer;
    char text[MQTTCOM_TEXT_SIZE];
    uint16_t length;
} MQTTCom_msg;

static_assert(offsetof(MQTTCom_msg, dialer) == 8, "dialer row at 8");
static_assert(offsetof(MQTTCom_msg, text) == 140, "text at 140");
static_assert(offsetof(MQTTCom_msg, length) == 440, "length at 440");

/* Reply types of the last acknowledgement. */
enum : uint32_t { MQTT_REPLY_ACK = 1, MQTT_REPLY_NACK = 2, MQTT_REPLY_WAITING = 3 };

struct cloudlinkdDataObj {
    volatile uint32_t replyType;
    MQTTCom_msg msg;
    pthread_cond_t connCond;
    pthread_mutex_t connMutex;
    pthread_cond_t replyCond;
    pthread_mutex_t replyMutex;
    mqd_t queue = (mqd_t)-1;
    struct mq_attr queueAttr;
    const shared_memory_s *shm;
    // The back-end client. The main thread creates and destroys it, other
    // threads use it too (the local broker's, the system-log sender, the
    // stop handler): every use goes through CurrentClient, under
    // clientMutex. clientGeneration counts the clients destroyed, so work
    // queued for one client is never done with a later one.
    MQTTAsync client;
    mutable std::mutex clientMutex;
    uint32_t clientGeneration;
    struct timeval monitorTimeout;
    struct timeval *monitorTimeoutPtr;
    char iface[MQTTCOM_IFACE_SIZE];
    char nextIface[MQTTCOM_IFACE_SIZE];
    long nextWifiCheck;
    volatile int subscribed;
    // Set by the connect and send callbacks under connMutex: what a waiter on
    // connCond looks for (a wake-up without it is spurious).
    volatile int connectAnswered;
    volatile int sendAnswered;
    uint16_t randomMin;
    uint16_t randomMax;
    int firstConnection;
    int firstConnectionSuccess;
    uint8_t progressiveWait;
    uint32_t stunSeconds;
    int returnedToWifi;
    uint8_t stunRecord[STUN_RECORD_SIZE];
};

struct cloudlinkdConfObj {
    const mainBroker_s *broker;
    uint8_t retriesLeft;
    char gateway[16];
};

/* The back-end client as it is now, held under its lock: while this object
 * lives the client is neither destroyed nor replaced. */
class CurrentClient {
  public:
    explicit CurrentClient(const cloudlinkdDataObj *data) : lock_(data->clientMutex), data_(data) {}
    MQTTAsync handle() const { return data_->client; }
    uint32_t generation() const { return data_->clientGeneration; }
    bool connected() const { return data_->client != nullptr && MQTTAsync_isConnected(data_->client) != 0; }

  private:
    std::lock_guard<std::mutex> lock_;
    const cloudlinkdDataObj *data_;
};

typedef MqttComError (*cloudlinkd_task)(cloudlinkdDataObj *data, cloudlinkdConfObj *conf);

extern cloudlinkdDataObj *pMQTTCommDataHandle;
extern cloudlinkdConfObj *pMQTTCommConfHandle;
extern cloudlinkd_task cloudlinkd_base_task_ptr;
/* Set by the first delivery request of the program's life. */
extern volatile int firstConnectionWait;

// ---- start-up and the local broker (cloudlinkd_Ctl) ----------------------------

int cloudlinkd_Driver_Init(cloudlinkdDataObj *data, cloudlinkdConfObj *conf, const char *moduleName);
/* The local broker's records, as the program frame hands them over. */
void cloudlinkd_onBrokerMessage(const program::Received &message);
int mqttMessageArrived(void *context, char *topicName, int topicLength, MQTTAsync_message *message);
/* Queues a reconnection request with text; 0 or -1 (logged). */
int cloudlinkd_queueReconnection(cloudlinkdDataObj *data, const char *text, MqttComMsgType type);
/* The main loop: runs tasks until none is left; the last result. */
int cloudlinkd_runTasks(cloudlinkdDataObj *data, cloudlinkdConfObj *conf);
/* The log name of a queue record's type. */
const char *cloudlinkd_typeName(uint32_t type);
/* True when a back-end client exists and is connected. */
bool cloudlinkd_isConnected(const cloudlinkdDataObj *data);

// ---- tasks (cloudlinkd_Tasks) -------------------------------------------------------

MqttComError MQTTComNetConf(cloudlinkdDataObj *data, cloudlinkdConfObj *conf);
MqttComError MQTTCleintConf(cloudlinkdDataObj *data, cloudlinkdConfObj *conf);
MqttComError MQTTComConnect(cloudlinkdDataObj *data, cloudlinkdConfObj *conf);
MqttComError MQTTComSubscribe(cloudlinkdDataObj *data, cloudlinkdConfObj *conf);
MqttComError MQTTComMonitor(cloudlinkdDataObj *data, cloudlinkdConfObj *conf);
MqttComError MQTTComPublishMessage(cloudlinkdDataObj *data, cloudlinkdConfObj *conf);
MqttComError MQTTComPublishStunKeepAlive(cloudlinkdDataObj *data, cloudlinkdConfObj *conf);
void cloudlinkd_ErrorHandler(int code, cloudlinkdDataObj *data, cloudlinkdConfObj *conf);
/* Destroys the back-end client under its lock (disconnecting it first when
 * asked and connected); what was queued for it is not sent. */
void cloudlinkd_destroyClient(cloudlinkdDataObj *data, bool disconnect);

/* The name and text of a result code ("Undefined", "unknown error" for any
 * other value) and whether it takes the reconnection path. */
const char *cloudlinkd_errorName(int code);
const char *cloudlinkd_errorText(int code);
bool cloudlinkd_isReconnectionCode(int code);

/* The monitor's decision on a reconnection request. */
struct ReconnectDecision {
    enum Action { Discard, Reconnect, NoInterface } action;
    std::string nextIface; // for Reconnect: "" leaves the rotation where it was
    bool clearReturnedToWifi;
};
ReconnectDecision cloudlinkd_decideReconnection(const char *text, bool connected, const char *currentIface,
                                                bool wifiCheckDue, uint8_t supportedInterfaces);

/* The progressive wait after a failure: 30, 40, ... 120 seconds. */
uint8_t cloudlinkd_nextProgressiveWait(uint8_t current);

// ---- back-end client callbacks (cloudlinkd_callbacks) -----------------------------

void onConnectSuccess(void *context, MQTTAsync_successData *response);
void onConnectFailure(void *context, MQTTAsync_failureData *response);
void onSubscribeSuccess(void *context, MQTTAsync_successData *response);
void onSubscribeFailure(void *context, MQTTAsync_failureData *response);
void onUnsubscribeSuccess(void *context, MQTTAsync_successData *response);
void onUnsubscribeFailure(void *context, MQTTAsync_failureData *response);
void onDisconnectSuccess(void *context, MQTTAsync_successData *response);
void onDisconnectFailure(void *context, MQTTAsync_failureData *response);
void onSendSuccess(void *context, MQTTAsync_successData *response);
void onSendFailure(void *context, MQTTAsync_failureData *response);
void connectionlostCb(void *context, char *cause);
int messagearrivedCb(void *context, char *topicName, int topicLength, MQTTAsync_message *message);
void deliverycompleteCb(void *context, MQTTAsync_token token);
void traceCallback(enum MQTTASYNC_TRACE_LEVELS level, char *message);
/* Wakes the main thread's wait on the connection condition, setting flag
 * (when given) under its mutex; the signal's result. */
int cloudlinkd_signalConnection(cloudlinkdDataObj *data, volatile int *flag = nullptr);

// ---- helpers (cloudlinkd_func) ---------------------------------------------------

const char *getVerboseType(int slot);
/* "0" + numeric country code + account number without leading zeros, padded
 * on the left with "0" to at least 6 characters. */
std::string cloudlinkd_panelId(const shared_memory_s *shm);
int GenUniqueMQTTClientName(char *buffer, size_t size);
/* The generated topic name of a slot for an interface. */
std::string genTopicPerIface(int slot, const char *iface);
bool isTopicNameAutoGenerated(const char *name, const std::string &panelId, const std::string &serial);
void mqtt_topicsAutogen(const char *iface);
/* The shared topic name of a slot (empty without the area). */
std::string cloudlinkd_topicName(int slot);

/* Requests a frontd indication state (42 before a publication, 43 after). */
void cloudlinkd_requestIndication(uint16_t state);
/* The dial manager's reply (kind, dialer id, result 0 or 4). */
void SendSpecificReplyToDialManager(const uint32_t *kind, uint32_t dialerId, bool success);
void cloudlinkd_reply(uint32_t kind, uint32_t dialerId, bool success);
/* A delivery the link cannot carry now: logged, its NACK line, reply kind 1
 * result 4. */
void cloudlinkd_refuseNotConnected(const MQTTCom_msg &msg);
/* Board monotonic seconds. */
long cloudlinkd_monotonicSeconds();
/* The transmission log's ACK or NACK line of a delivery. */
void cloudlinkd_logTransmission(const char *content, uint32_t dialerId, bool ack);
/* The delivery request of the dial manager (topic 19, command 1). */
void cloudlinkd_takeDeliveryRequest(cloudlinkdDataObj *data, const uint8_t *bytes, uint32_t length);

void exec_onConnectionChange(bool connected, uint8_t *progressiveWait);
void syslogPrint_MQTTBrokerConnectivity();

/* Interface selection: 0 with the name in iface, 1 none, -1 failure. */
int mqtt_get_iface(char *iface, char *ip);
void cloudlinkd_resetIfaceRotation();
int get_gateway_for_interface_with_metric(const char *iface, char *gateway, int *metric);

void MQTT_BuildStunKeepAlive(cloudlinkdDataObj *data);
std::string MQTT_ConvertStunToTextInBuff(const uint8_t *record);

// ---- Wi-Fi probe (cloudlinkd_func) ----------------------------------------------------

int mqtt_set_next_wifi_check(cloudlinkdDataObj *data, cloudlinkdConfObj *conf);
bool cloudlinkd_wifiCheckDue(const cloudlinkdDataObj *data);
int are_wlan_and_ntp_operational(const mainBroker_s *broker);
void MQTTCom_ReturnToWiFiIfPossible(cloudlinkdDataObj *data, cloudlinkdConfObj *conf);
int resolve_over_wifi(const char *host, char *buffer, size_t size);
int custom_ping(const char *address, int deadlineSeconds, const char *iface);
int open_socket(const char *address, int port, const char *iface, int seconds);
int try_reach_ntp_server();
int cli_ntp(const char *iface, const char *address);

#endif
