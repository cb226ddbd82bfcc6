/*
 * cloudlinkd's command topic "Process/MQTTCOM_TOPIC" (topic id 30), as the
 * messenger, supplyd and cellnetd send to it.
 */
#ifndef CLOUDLINKD_VTL_H
#define CLOUDLINKD_VTL_H

#include <stdint.h>

typedef enum {
    /* Text at the start of the data: "reconnect_cmd" (reconnect; the
     * sender's module name says why) or "send_wic_cmd" (a WIC event). */
    MQTT_CMD_APP_EVENT = 1,
    /* System-log transfer: u32 subcommand (MQTT_SYSLOG_*), u32 minutes. */
    MQTT_CMD_SYSTEM_LOGS = 2,
    /* One system-log line (text). */
    MQTT_CMD_SYSTEM_LOG_LINE = 3,
    /* Mains: the character '0' (outage) or '1' (restoration). */
    MQTT_CMD_POWER_OUTAGE_AND_RESTORATION = 4,
} MqttComCommand;

#define MQTT_CMD_TEXT_RECONNECT "reconnect_cmd"
#define MQTT_CMD_TEXT_SEND_WIC "send_wic_cmd"

/* Subcommands of MQTT_CMD_SYSTEM_LOGS. */
typedef enum {
    MQTT_SYSLOG_QUERY = 0,
    MQTT_SYSLOG_START = 1,
    MQTT_SYSLOG_STOP_TRANSFER = 2,
} MqttSyslogSubcommand;

/* Minutes from which a system-log transfer is permanent (10 days). */
#define MQTT_SYSLOG_PERMANENT_MINUTES 14400u

/* "Process/ALL" broadcast (cellnetd): write the communication-info system
 * events; cloudlinkd writes its broker connectivity. */
#define SYS_BROADCAST_COMM_INFO 7u

#endif /* CLOUDLINKD_VTL_H */
