// System-log transfer to the back-end's DEBUG topic.
#include "cloudlinkd_syslogs.h"

#include "board_seams.h"
#include "boardenv.h"
#include "cloudlinkd.h"
#include "cloudlinkd_vtl.h"
#include "db_PanelStatus.h"
#include "logging_vtl.h"
#include "os_utils.h"

#include <cerrno>
#include <cstring>

namespace {

// Sends system-log lines to the back-end for a limited time. An expiry time decides whether a
// sending thread should exist: starting, stopping and each log line go through
// checkSystemLogsTransmission, which creates or ends the queue and thread to match. Lines are
// queued with the generation of the client they were meant for, and the thread publishes a line
// only while that client is still the current one. Callers must not hold the client's lock,
// because ending the thread waits for it and the thread takes that lock to publish.
int64_t realtimeNow()
{
    // Expiry times are stored as absolute seconds of this clock, so setting and checking must read
    // the same one.
    return static_cast<int64_t>(board_time());
}

void onPublishSuccess(void *, MQTTAsync_successData *) {}

void onPublishFailure(void *, MQTTAsync_failureData *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failure!");
}

} // namespace

MqttSystemLogs &MqttSystemLogs::getInstance()
{
    // Never destroyed: the sending thread may still run while the process ends.
    static MqttSystemLogs *instance = new MqttSystemLogs();
    return *instance;
}

MqttSystemLogs::~MqttSystemLogs()
{
    deinitSystemLogs();
}

void MqttSystemLogs::setExpirationTime(uint32_t minutes)
{
    // Three meanings share one number: 0 is off, 1 is permanent, another value is the end in
    // absolute seconds. With 10 minutes at time 1000000 it becomes 1000600. Widening before the
    // multiplication keeps large minute counts from wrapping in 32 bits. The lock also covers the
    // store, so two callers cannot store their values in a different order than they set them.
    std::lock_guard<std::mutex> lock(expiryMutex_);
    if (minutes >= MQTT_SYSLOG_PERMANENT_MINUTES) {
        expiry_ = 1;
    } else if (minutes > 0) {
        expiry_ = realtimeNow() + static_cast<int64_t>(minutes) * 60;
    } else {
        expiry_ = 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Saving the expiration time %ld to shared memory and db",
               static_cast<long>(expiry_));
    vtldb_updateMqttSystemLogsExpireTime(static_cast<int32_t>(expiry_));
}

void MqttSystemLogs::loadExpirationTimeSharedMem()
{
    std::lock_guard<std::mutex> lock(expiryMutex_);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr) {
        expiry_ = shm->controlPanelStatus.mqttSystemLogsExpire_time;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Expiration time loaded from shared memory: %ld", static_cast<long>(expiry_));
}

long MqttSystemLogs::getExpirationTime(bool log)
{
    int64_t expiry;
    {
        // Copied under the lock, which is then released: setExpirationTime below takes the same
        // mutex and would block otherwise. Asking for the time left thus also resets an expiry
        // that has passed to off.
        std::lock_guard<std::mutex> lock(expiryMutex_);
        expiry = expiry_;
    }
    long remaining;
    if (expiry == 0) {
        remaining = 0;
    } else if (expiry == 1) {
        remaining = MQTT_SYSLOG_PERMANENT_SECONDS;
    } else {
        const int64_t left = expiry - realtimeNow();
        if (left <= 0) {
            setExpirationTime(0);
            remaining = 0;
        } else if (left > MQTT_SYSLOG_PERMANENT_SECONDS) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unexpected duration for logging to syslog");
            remaining = MQTT_SYSLOG_PERMANENT_SECONDS;
        } else {
            remaining = static_cast<long>(left);
        }
    }
    if (log) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Remaininig duration in seconds = %ld", remaining);
    }
    return remaining;
}

long MqttSystemLogs::consultExpirationTime()
{
    const long seconds = getExpirationTime(false);
    // Whole minutes, rounded down: 119 seconds give 1 and 59 give 0. A permanent transfer gives
    // MQTT_SYSLOG_PERMANENT_MINUTES.
    return seconds >= MQTT_SYSLOG_PERMANENT_SECONDS ? static_cast<long>(MQTT_SYSLOG_PERMANENT_MINUTES) : seconds / 60;
}

bool MqttSystemLogs::isMqttSyslogTransmissionRequired()
{
    return getExpirationTime(false) > 0;
}

bool MqttSystemLogs::checkSystemLogsTransmission()
{
    // While inactive the value comes from shared memory, so a transfer that was set before this
    // program started is taken up. While active the member counts. If initSystemLogs fails,
    // active_ stays false and the next call tries again.
    if (!active_) {
        loadExpirationTimeSharedMem();
    }
    const bool required = isMqttSyslogTransmissionRequired();
    if (required && !active_) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Activating mqtt system log transmission");
        initSystemLogs();
    } else if (!required && active_) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Deactivating mqtt system log transmission");
        deinitSystemLogs();
    }
    return active_;
}

void MqttSystemLogs::initSystemLogs()
{
    if (active_) {
        return;
    }
    // Between this program's threads only.
    queue_ = boardenv::recreateQueue(MQTT_SYSLOG_QUEUE_NAME, 20, sizeof(Record), 0);
    if (queue_ == (mqd_t)-1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_open - %s", std::strerror(errno));
        return;
    }
    // The thread reads the queue as soon as it runs, so the queue has to be open first.
    const int rc = pthread_create(
        &thread_, nullptr,
        [](void *self) -> void * {
            static_cast<MqttSystemLogs *>(self)->startSendingSystemLogs();
            return nullptr;
        },
        this);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "pthread_create - %s", std::strerror(rc));
        mq_close(queue_);
        queue_ = (mqd_t)-1;
        return;
    }
    active_ = true;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "initSystemLogs successfull");
}

void MqttSystemLogs::deinitSystemLogs()
{
    if (!active_) {
        return;
    }
    Record stop{};
    stop.command = MQTT_SYSLOG_STOP;
    // Sent with the same priority as the log lines, so the lines queued before it are handled
    // first. The queue is closed after the join, as the thread reads from it until the stop
    // arrives.
    if (mq_timedsend_monotonic(queue_, reinterpret_cast<const char *>(&stop), sizeof stop, 28, 1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed, mq_timedsend - %s", std::strerror(errno));
    }
    const int rc = pthread_join(thread_, nullptr);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "pthread_join failed [%s]", std::strerror(rc));
        return;
    }
    mq_close(queue_);
    mq_unlink(boardenv::ipcName(MQTT_SYSLOG_QUEUE_NAME).c_str());
    queue_ = (mqd_t)-1;
    active_ = false;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "deinitSystemLogs successfull");
}

void MqttSystemLogs::startSystemLogTransmission(uint32_t minutes)
{
    // With a transfer already running, a new duration above zero just moves its end; thread and
    // queue stay as they are.
    setExpirationTime(minutes);
    checkSystemLogsTransmission();
}

void MqttSystemLogs::stopSystemLogTransmission()
{
    setExpirationTime(0);
    checkSystemLogsTransmission();
}

void MqttSystemLogs::transmitSystemLog(uint32_t clientGeneration, const char *line)
{
    // The check comes first, so a transfer whose time has run out is ended by the next line that
    // arrives, and that line is not sent.
    if (!checkSystemLogsTransmission() || line == nullptr) {
        return;
    }
    Record record{};
    record.command = MQTT_SYSLOG_PUBLISH;
    record.clientGeneration = clientGeneration;
    std::strncpy(record.text, line, sizeof record.text - 1);
    if (mq_timedsend_monotonic(queue_, reinterpret_cast<const char *>(&record), sizeof record, 28, 1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed, mq_timedsend - %s", std::strerror(errno));
    }
}

void MqttSystemLogs::startSendingSystemLogs()
{
    while (true) {
        Record record{};
        if (mq_receive(queue_, reinterpret_cast<char *>(&record), sizeof record, nullptr) < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_receive %s", std::strerror(errno));
            record = Record{};
        }
        switch (record.command) {
        case MQTT_SYSLOG_STOP:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "received MQTT_SYSLOG_STOP");
            return;
        case MQTT_SYSLOG_PUBLISH: {
            record.text[sizeof record.text - 1] = '\0';
            // Under the client's lock: the link's rebuild waits for the send.
            CurrentClient client(pMQTTCommDataHandle);
            if (client.handle() == nullptr || client.generation() != record.clientGeneration) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "system log line dropped: the client it came for is gone");
            } else {
                publishSystemLog(client.handle(), record.text);
            }
            break;
        }
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unsupported command received %u", record.command);
            break;
        }
    }
}

void MqttSystemLogs::publishSystemLog(MQTTAsync client, const char *text)
{
    const std::string topic = cloudlinkd_topicName(MQTT_TOPIC_DEBUG);
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char *>(text);
    // The terminating NUL is sent too: abc has a length of 4. At QoS 0 the broker acknowledges
    // nothing, and a good result code below just means that the library accepted the message.
    message.payloadlen = static_cast<int>(std::strlen(text) + 1);
    message.qos = 0;
    message.retained = 0;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = onPublishSuccess;
    options.onFailure = onPublishFailure;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "publishing syslog [%s] on topic: [%s] ...", text, topic.c_str());
    const int rc = MQTTAsync_sendMessage(client, topic.c_str(), &message, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed start sending message %d", rc);
    }
}
