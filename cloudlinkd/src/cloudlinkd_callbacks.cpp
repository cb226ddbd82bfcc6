// The back-end client's callbacks: they run on the client library's threads
// and hand results to the main thread through the two conditions and the
// queue.
#include "cloudlinkd.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "os_utils.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The callbacks log the library's answer and, where a thread may wait for it, record the answer
// and wake that thread. Those that use their context turn it into the shared data object here and
// go through signalConnection to cloudlinkd_signalConnection, which works under connMutex. The
// reply to a delivery takes another path: messagearrivedCb stores it under replyMutex and signals
// replyCond. A lost connection becomes a record in the data object's queue. These last two ignore
// their context and use the global pMQTTCommDataHandle.
cloudlinkdDataObj *dataOf(void *context)
{
    return static_cast<cloudlinkdDataObj *>(context);
}

// Does nothing without a data object, so callbacks may pass on a null context. The format must
// hold exactly one integer conversion, since the error code is its one argument.
void signalConnection(cloudlinkdDataObj *data, const char *failureFormat, volatile int *flag = nullptr)
{
    if (data == nullptr) {
        return;
    }
    const int rc = cloudlinkd_signalConnection(data, flag);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, failureFormat, rc);
    }
}

bool sameTopic(const char *topic, int slot)
{
    // An unnamed slot must match nothing; without the empty check, an empty topic would compare
    // equal to it.
    const std::string name = cloudlinkd_topicName(slot);
    return !name.empty() && std::strncmp(topic, name.c_str(), MQTT_TOPIC_NAME_SIZE) == 0;
}

} // namespace

// Returns the code of pthread_cond_signal, 0 on success. The data object must not be null here;
// signalConnection checks that first.
int cloudlinkd_signalConnection(cloudlinkdDataObj *data, volatile int *flag)
{
    // The flag is set and the signal sent under one lock, so a waiter that tests the flag under
    // connMutex cannot miss the wake between its test and its wait.
    pthread_mutex_lock(&data->connMutex);
    if (flag != nullptr) {
        *flag = 1;
    }
    const int rc = pthread_cond_signal(&data->connCond);
    pthread_mutex_unlock(&data->connMutex);
    return rc;
}

void onConnectSuccess(void *context, MQTTAsync_successData *response)
{
    if (response != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Connect success URI[%s] MQTT Version[%d] session present[%d]",
                   response->alt.connect.serverURI != nullptr ? response->alt.connect.serverURI : "",
                   response->alt.connect.MQTTVersion, response->alt.connect.sessionPresent);
    }
    cloudlinkdDataObj *data = dataOf(context);
    // The flag's address is formed only from a valid object. onConnectFailure sets the same flag,
    // so connectAnswered means that an answer came, not that the connection succeeded.
    signalConnection(data, "pthread_cond_signal. Error:[%d]", data != nullptr ? &data->connectAnswered : nullptr);
}

void onConnectFailure(void *context, MQTTAsync_failureData *response)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[PAHO] Connect failed [%d][%s]", response != nullptr ? response->code : 0,
               response != nullptr && response->message != nullptr ? response->message : "");
    cloudlinkdDataObj *data = dataOf(context);
    signalConnection(data, "pthread_cond_signal. Error:[%d]", data != nullptr ? &data->connectAnswered : nullptr);
}

void onSubscribeSuccess(void *context, MQTTAsync_successData *response)
{
    // A QOS of -1 in the log means the library gave no response data, as 0 is a valid QOS.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[PAHO] Subscribe success QOS [%d]", response != nullptr ? response->alt.qos : -1);
    cloudlinkdDataObj *data = dataOf(context);
    if (data != nullptr) {
        // subscribed is written in a lock of its own, released before signalConnection, because
        // that call takes connMutex itself.
        pthread_mutex_lock(&data->connMutex);
        data->subscribed = 1;
        pthread_mutex_unlock(&data->connMutex);
    }
    signalConnection(data, "pthread_cond_signal. Error: [%d]");
}

void onSubscribeFailure(void *context, MQTTAsync_failureData *response)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[PAHO] Subscribe failed [%d][%s]", response != nullptr ? response->code : 0,
               response != nullptr && response->message != nullptr ? response->message : "");
    cloudlinkdDataObj *data = dataOf(context);
    if (data != nullptr) {
        pthread_mutex_lock(&data->connMutex);
        data->subscribed = 1;
        pthread_mutex_unlock(&data->connMutex);
    }
    signalConnection(data, "pthread_cond_signal. Error: [%d]");
}

void onUnsubscribeSuccess(void *context, MQTTAsync_successData *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[PAHO] Unsubscribe success");
    // No flag is passed, so a waiter learns of this answer from the wake alone.
    signalConnection(dataOf(context), "pthread_cond_signal. Error: [%d]");
}

void onUnsubscribeFailure(void *, MQTTAsync_failureData *response)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[PAHO] Unsubscribe failed [%d]", response != nullptr ? response->code : 0);
}

void onDisconnectSuccess(void *, MQTTAsync_successData *response)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "disConnect success URI[%s] MQTT Version [%d] session Present [%d]",
               response != nullptr && response->alt.connect.serverURI != nullptr ? response->alt.connect.serverURI : "",
               response != nullptr ? response->alt.connect.MQTTVersion : 0,
               response != nullptr ? response->alt.connect.sessionPresent : 0);
}

void onDisconnectFailure(void *, MQTTAsync_failureData *response)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[PAHO] Disconnect failed [%d]", response != nullptr ? response->code : 0);
}

void onSendSuccess(void *context, MQTTAsync_successData *response)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[PAHO] send success [%d]dest[%s]", response != nullptr ? response->token : 0,
               response != nullptr && response->alt.pub.destinationName != nullptr ? response->alt.pub.destinationName
                                                                                   : "");
    // The pause comes before the flag is set, so a sender waiting on sendAnswered resumes at least
    // 20 ms after the library's success report. It holds up the thread that runs this callback,
    // and connMutex is not held meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cloudlinkdDataObj *data = dataOf(context);
    signalConnection(data, "pthread_cond_signal. Error:[%d]", data != nullptr ? &data->sendAnswered : nullptr);
}

void onSendFailure(void *, MQTTAsync_failureData *response)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[PAHO] send failed [%d][%s]", response != nullptr ? response->token : 0,
               response != nullptr && response->message != nullptr ? response->message : "");
}

void connectionlostCb(void *, char *cause)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "=========== connection with Broker lost [%s]! ", cause != nullptr ? cause : "");
    cloudlinkdDataObj *data = pMQTTCommDataHandle;
    // Zeroed first, because all sizeof msg bytes go into the queue, including the fields not set
    // here.
    MQTTCom_msg msg{};
    msg.type = TYPE_CONNECTION_LOST;
    if (mq_timedsend_monotonic(data->queue, reinterpret_cast<const char *>(&msg), sizeof msg, 0, 5) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "mq_timedsend_monotonic: Error:%s\n", std::strerror(errno));
    }
}

// Sorts a message by its topic: the ACK topic may release a thread waiting for a delivery's reply,
// the CMD topic is handed on for processing, and any other is dropped. In all three cases the
// message and the topic name are freed at the end.
int messagearrivedCb(void *, char *topicName, int topicLength, MQTTAsync_message *message)
{
    cloudlinkdDataObj *data = pMQTTCommDataHandle;
    const char *payload = static_cast<const char *>(message->payload);
    // A negative length becomes 0 before the cast, which would otherwise turn -1 into 4294967295.
    const uint32_t length = message->payloadlen > 0 ? static_cast<uint32_t>(message->payloadlen) : 0;
    if (sameTopic(topicName, MQTT_TOPIC_ACK)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "received reply on topic:[%s], length[%d]", topicName, message->payloadlen);
        const uint32_t answer = MESSENGER_ProcessIncomeMessage(payload, length, E_SOURCE_TYPE_NET, nullptr);
        // Other results are not stored or signalled, so an unrelated frame on this topic does not
        // end the wait for a reply.
        if (answer == MQTT_REPLY_ACK || answer == MQTT_REPLY_NACK) {
            // replyType is stored before the signal and under the same mutex, so the woken thread
            // reads this answer and not the previous one.
            pthread_mutex_lock(&data->replyMutex);
            data->replyType = answer;
            const int rc = pthread_cond_signal(&data->replyCond);
            pthread_mutex_unlock(&data->replyMutex);
            if (rc != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "pthread_cond_signal. Error: %d \n\r", rc);
            }
        }
    } else if (sameTopic(topicName, MQTT_TOPIC_CMD)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "received command on topic: %s\n", topicName);
        (void)MESSENGER_ProcessIncomeMessage(payload, length, E_SOURCE_TYPE_NET, nullptr);
    }
    (void)topicLength;
    // Returning 1 tells Paho that the message was taken, which makes this callback the owner of
    // both blocks. An early return added above would leak them; returning 0 after freeing them
    // would let the library deliver freed memory again.
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    return 1;
}

void deliverycompleteCb(void *, MQTTAsync_token token)
{
    VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "MQTTAsync delivery complete: Token=%d", token);
}

void traceCallback(enum MQTTASYNC_TRACE_LEVELS, char *message)
{
    // Trace lines that contain the module's name are left out. The null test must come first, as
    // strstr needs a valid string.
    if (message == nullptr || std::strstr(message, CLOUDLINKD_MODULE_NAME) != nullptr) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "[%s]", message);
}
