/*
 * System-log lines forwarded to the back-end's DEBUG topic while a transfer
 * is enabled. The expiry (0 none, 1 permanent, else the real-time second it
 * ends) is kept in the panel status, so a transfer survives a restart; a
 * queue and a sending thread exist only while it is active.
 */
#ifndef CLOUDLINKD_SYSLOGS_H
#define CLOUDLINKD_SYSLOGS_H

#include <MQTTAsync.h>
#include <cstdint>
#include <mqueue.h>
#include <mutex>
#include <pthread.h>

#define MQTT_SYSLOG_QUEUE_NAME "/SyslogMqtt"
#define MQTT_SYSLOG_TEXT_SIZE 500
#define MQTT_SYSLOG_PERMANENT_SECONDS 864000L

class MqttSystemLogs {
  public:
    enum : uint32_t { MQTT_SYSLOG_STOP = 1, MQTT_SYSLOG_PUBLISH = 2 };
    struct Record {
        uint32_t command;
        // The back-end client's generation when the line came: the line is
        // sent with that client or dropped, never with a later one.
        uint32_t clientGeneration;
        char text[MQTT_SYSLOG_TEXT_SIZE];
    };

    static MqttSystemLogs &getInstance();
    ~MqttSystemLogs();

    void setExpirationTime(uint32_t minutes);
    void loadExpirationTimeSharedMem();
    /* Remaining seconds (0 none, 864000 permanent). */
    long getExpirationTime(bool log);
    /* Remaining minutes (0 none, 14400 permanent). */
    long consultExpirationTime();
    bool isMqttSyslogTransmissionRequired();
    bool checkSystemLogsTransmission();
    void startSystemLogTransmission(uint32_t minutes);
    void stopSystemLogTransmission();
    void transmitSystemLog(uint32_t clientGeneration, const char *line);
    bool isActive() const { return active_; }

    static void publishSystemLog(MQTTAsync client, const char *text);

  private:
    MqttSystemLogs() = default;
    void initSystemLogs();
    void deinitSystemLogs();
    void startSendingSystemLogs();

    std::mutex expiryMutex_;
    int64_t expiry_ = 0;
    bool active_ = false;
    mqd_t queue_ = (mqd_t)-1;
    pthread_t thread_{};
};

static_assert(sizeof(MqttSystemLogs::Record) == 508, "508-byte queue record");

#endif
