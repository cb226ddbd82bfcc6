/*
 * The common header of every deliverable: the message record that travels on
 * the local broker and on the POSIX queues, the topic table, and the result
 * codes with their messages.
 */
#ifndef COMMON_VTL_H
#define COMMON_VTL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Module name ------------------------------------------------------ */

/* A program's module name: at most 7 characters and a NUL, upper case. It is
 * the sender of every message the program publishes. */
#define MOD_NAME_SIZE 8

/* ---- Topics ----------------------------------------------------------- */

/* Topic ids index topicNameTable. */
typedef enum {
    TOPIC_ALL = 0,                                      /* "Process/ALL" */
    TOPIC_MDL = 1,                                      /* "Process/MDL" */
    TOPIC_CCM = 2,                                      /* "Process/CCM" */
    TOPIC_MSME = 3,                                     /* "Process/MSME" */
    TOPIC_FRONTD_TOPIC = 4,                             /* "Process/FRONTD_TOPIC" */
    TOPIC_DEVICE_MANAGER = 5,                           /* "Process/DEVICE_MANAGER" */
    TOPIC_CPUI_CTRL = 6,                                /* "Process/CPUI_CTRL" */
    TOPIC_AUDIO_CODEC = 7,                              /* "Process/AUDIO_CODEC" */
    TOPIC_UNITTEST_MDL = 8,                             /* "Process/UNITTEST_MDL" */
    TOPIC_SERIALD = 9,                                  /* "Process/SERIALD" */
    TOPIC_RF_MANAGER = 10,                              /* "Process/RF_MANAGER" */
    TOPIC_SECURITY_MANAGER = 11,                        /* "Process/SECURITY_MANAGER" */
    TOPIC_MULTICAST_SECURITY_UPDATE_STATE = 12,         /* "Multicast/SECURITY_UPDATE_STATE" */
    TOPIC_UPKEEPD = 13,                                 /* "Process/UPKEEPD" */
    TOPIC_SMSCOM = 14,                                  /* "Process/SMSCOM" */
    TOPIC_UNITTEST_RF_MANAGER = 15,                     /* "Process/UNITTEST_RF_MANAGER" */
    TOPIC_CCM_TESTUNIT = 16,                            /* "Process/Ccm/TestUnit" */
    TOPIC_FILESTORED = 17,                              /* "Process/FILESTORED" */
    TOPIC_UNITTEST_FILESTORED = 18,                     /* "Process/UNITTEST_FILESTORED" */
    TOPIC_MULTICAST_DIALER_MULTICAST_TOPIC = 19,        /* "Multicast/DIALER_MULTICAST_TOPIC" */
    TOPIC_DIAL_MANAGER = 20,                            /* "Process/DIAL_MANAGER" */
    TOPIC_POWER_MANAGER = 21,                           /* "Process/POWER_MANAGER" */
    TOPIC_BATT_MANAGER = 22,                            /* "Process/BATT_MANAGER" */
    TOPIC_MULTICAST_POWER_MULTICAST_TOPIC = 23,         /* "Multicast/POWER_MULTICAST_TOPIC" */
    TOPIC_VOICE_MANAGER_TOPIC = 24,                     /* "Process/VOICE_MANAGER_TOPIC" */
    TOPIC_JSONPROTOCOL = 25,                            /* "Process/JsonProtocol" */
    TOPIC_CCMRAW = 26,                                  /* "Process/CcmRaw" */
    TOPIC_CCMBROADCAST = 27,                            /* "Process/CcmBroadcast" */
    TOPIC_SIGFOX_MANAGER_TOPIC = 28,                    /* "Process/SIGFOX_MANAGER_TOPIC" */
    TOPIC_CU_TOPIC = 29,                                /* "Process/CU_TOPIC" */
    TOPIC_MQTTCOM_TOPIC = 30,                           /* "Process/MQTTCOM_TOPIC" */
    TOPIC_WIFI_MANAGER_TOPIC = 31,                      /* "Process/WIFI_MANAGER_TOPIC" */
    TOPIC_MULTICAST_NETWORKING_UPDATE_STATE = 32,       /* "Multicast/NETWORKING_UPDATE_STATE" */
    TOPIC_MULTICAST_WIFI_SYSLOG_APPENDER_STATE = 33,    /* "Multicast/WIFI_SYSLOG_APPENDER_STATE" */
    TOPIC_FILEXFERD_TOPIC = 34,                         /* "Process/FILEXFERD_TOPIC" */
    TOPIC_UNITTEST_FILEXFERD_TOPIC = 35,                /* "Process/UNITTEST_FILEXFERD_TOPIC" */
    TOPIC_LED_MANAGER_TOPIC = 36,                       /* "Process/LED_MANAGER_TOPIC" */
    TOPIC_BT_MANAGER = 37,                              /* "Process/BT_MANAGER" */
    TOPIC_SMART_RULES = 38,                             /* "Process/SMART_RULES" */
    TOPIC_ZWAVE_MANAGER = 39,                           /* "Process/ZWAVE_MANAGER" */
    TOPIC_MULTICAST_ZWAVE_STATE = 40,                   /* "Multicast/ZWAVE_STATE" */
    TOPIC_LTE_NET_TOPIC = 41,                           /* "Process/LTE_NET_TOPIC" */
    TOPIC_MESSENG_TOPIC = 42,                           /* "Process/MESSENG_TOPIC" */
    TOPIC_MULTICAST_JAMMING_STATE = 43,                 /* "Multicast/JAMMING_STATE" */
    TOPIC_MULTICAST_SIRENS_TOPIC = 44,                  /* "Multicast/SIRENS_TOPIC" */
    TOPIC_POWER_MANAGER_MIREL_TOPIC = 45,               /* "Process/POWER_MANAGER_MIREL_TOPIC" */
    TOPIC_END = 46,                                     /* "Topic/End" */
} vt_topicId;

#define VTL_TOPIC_COUNT 46 /* topics 0 to 45; 46 is the end marker */

/* ---- Boot reasons ----------------------------------------------------- */

/* Why the panel started: the boot reason kept in panel_status and given to
 * vtlutils_RebootSystem. */
typedef enum {
    SOFT_RESET_TYPE_RESERVED = 0,
    SOFT_RESET_TYPE_POWER_ON = 1,
    SOFT_RESET_TYPE_BROWN_OUT = 2,
    SOFT_RESET_TYPE_EXTERNAL = 4,
    SOFT_RESET_TYPE_SOFTWARE = 8,
    SOFT_RESET_TYPE_NO_RF = 10,
    SOFT_RESET_TYPE_PANEL_UPGRADE = 11,
    SOFT_RESET_TYPE_PERIODIC_RESET = 12,
    SOFT_RESET_TYPE_CONNECTION_LOSS = 13,
    SOFT_RESET_TYPE_MAX = 14, /* any other value */
} SoftResetType;

/* ---- Result codes ----------------------------------------------------- */

/* Every function that can fail returns one of these; 0 is success. A failing
 * SQLite call with result r is reported as VTL_DB_SQLITE_BASE + r; a broker
 * client failure with paho result r (negative) as VTL_MQTT_BASE - r. */
typedef enum {
    VTL_NO_ERROR = 0,                           /* "No error" */
    VTL_GENERAL_ERROR = 1,                      /* "General error" */
    VTL_NULL_POINTER = 2,                       /* "Got NULL pointer" */
    VTL_WRONG_SIZE = 3,                         /* "Received incorrect size of an object" */
    VTL_INVALID_PARAMETER = 4,                  /* "Invalid parameter" */
    VTL_INVALID_IP_ADDRESS = 5,                 /* "Invalid IP address" */
    VTL_SPRINTF_ERROR = 6,                      /* "sprintf returned error" */
    VTL_SOCKET_ERROR = 7,                       /* "socket create error" */
    VTL_IOCTL_ERROR = 8,                        /* "ioctl returned error" */
    VTL_CURL_ERROR = 9,                         /* "libcURL returned error" */
    VTL_JSON_SCHEMA_ERROR = 10,                 /* "Json schema parse error" */
    VTL_JSON_VALIDATION_ERROR = 11,             /* "json file validation error" */
    VTL_JSON_FILE_ERROR = 12,                   /* "json file general error" */
    VTL_MD5_ERROR = 13,                         /* "files MD5 checksum error" */
    VTL_RF_DECRYPTION_ERROR = 14,               /* "RF message decryption error" */
    VTL_NEW_USER_ERROR = 15,                    /* "Error in creation new user" */
    VTL_DB_ERROR = 16,                          /* "DB: The SQLite generic error code" */
    VTL_DB_INTERNAL = 17,                       /* "DB: Internal logic error in SQLite" */
    VTL_DB_PERM = 18,                           /* "DB: Access permission denied" */
    VTL_DB_ABORT = 19,                          /* "DB: Callback routine requested an abort" */
    VTL_DB_BUSY = 20,                           /* "DB: The database file is locked" */
    VTL_DB_LOCKED = 21,                         /* "DB: A table in the database is locked" */
    VTL_DB_NOMEM = 22,                          /* "DB: A malloc() failed" */
    VTL_DB_READONLY = 23,                       /* "DB: Attempt to write a readonly database" */
    VTL_DB_INTERRUPT = 24,                      /* "DB: Operation terminated by sqlite3_interrupt()" */
    VTL_DB_IOERR = 25,                          /* "DB: Some kind of disk I/O error occurred" */
    VTL_DB_CORRUPT = 26,                        /* "DB: The database disk image is malformed" */
    VTL_DB_NOTFOUND = 27,                       /* "DB: Unknown opcode in sqlite3_file_control()" */
    VTL_DB_FULL = 28,                           /* "DB: Insertion failed because database is full" */
    VTL_DB_CANTOPEN = 29,                       /* "DB: Unable to open the database file" */
    VTL_DB_PROTOCOL = 30,                       /* "DB: Database lock protocol error" */
    VTL_DB_EMPTY = 31,                          /* "DB: Database is empty" */
    VTL_DB_SCHEMA = 32,                         /* "DB: The database schema changed" */
    VTL_DB_TOOBIG = 33,                         /* "DB: String or BLOB exceeds size limit" */
    VTL_DB_CONSTRAINT = 34,                     /* "DB: Abort due to constraint violation" */
    VTL_DB_MISMATCH = 35,                       /* "DB: Data type mismatch" */
    VTL_DB_MISUSE = 36,                         /* "DB: Library used incorrectly" */
    VTL_DB_NOLFS = 37,                          /* "DB: Uses OS features not supported on host" */
    VTL_DB_AUTH = 38,                           /* "DB: Authorization denied" */
    VTL_DB_FORMAT = 39,                         /* "DB: Auxiliary database format error" */
    VTL_DB_RANGE = 40,                          /* "DB: 2nd parameter to sqlite3_bind out of range" */
    VTL_DB_NOTADB = 41,                         /* "DB: File opened that is not a database file" */
    VTL_DB_NOTICE = 42,                         /* "DB: Notifications from sqlite3_log()" */
    VTL_DB_WARNING = 43,                        /* "DB: Warnings from sqlite3_log()" */
    VTL_DB_WRONG_INPUT = 44,                    /* "DB: Wrong input parameters" */
    VTL_DB_BUFFER_TOO_SMALL = 45,               /* "DB: The buffer size is not enough" */
    VTL_DB_TOO_MANY_RECORDS = 46,               /* "DB: received too many records" */
    VTL_DB_VALUE_NOT_FOUND = 47,                /* "DB: request value not found" */
    VTL_DB_UNKNOWN_TYPE = 48,                   /* "DB: Unknown/unsupported type" */
    VTL_MQTT_FAILURE = 49,                      /* "MQTT: Generic MQTT failure" */
    VTL_MQTT_PERSISTENCE_ERROR = 50,            /* "MQTT: Persistence error" */
    VTL_MQTT_DISCONNECTED = 51,                 /* "MQTT: MQTT Client is disconnected" */
    VTL_MQTT_MAX_MESSAGES_INFLIGHT = 52,        /* "MQTT: Max number of allowed in-flight messages was reached" */
    VTL_MQTT_BAD_UTF8_STRING = 53,              /* "MQTT: Invalid UTF-8 string has been detected" */
    VTL_MQTT_NULL_PARAMETER = 54,               /* "MQTT: NULL parameter has been supplied" */
    VTL_MQTT_TOPICNAME_TRUNCATED = 55,          /* "MQTT: Topic has been truncated" */
    VTL_MQTT_BAD_STRUCTURE = 56,                /* "MQTT: Structure parameter doesn't have the correct eye-catcher/version number" */
    VTL_MQTT_BAD_QOS = 57,                      /* "MQTT: A QoS parameter is not 0, 1 or 2" */
    VTL_MQTT_NO_MORE_MSGIDS = 58,               /* "MQTT: All 65535 MQTT message IDs are being used" */
    VTL_MQTT_OPERATION_INCOMPLETE = 59,         /* "MQTT: The request is not complete and being discarded" */
    VTL_MQTT_MAX_BUFFERED_MESSAGES = 60,        /* "MQTT: No more messages can be buffered" */
    VTL_MQTT_SSL_NOT_SUPPORTED = 61,            /* "MQTT: Attempting SSL connection using non-SSL version of library" */
    VTL_MQTT_BAD_PROTOCOL = 62,                 /* "MQTT: Protocol prefix in serverURI should be tcp:// or ssl://" */
    VTL_TIMEOUT = 63,                           /* "Timeout" */
    VTL_UNEXPECTED_ACK = 64,                    /* "an unexpected Ack" */
    VTL_WRONG_DEVICE_VERSION = 65,              /* "Wrong device version" */
    VTL_INVALID_JSON_COMMAND = 66,              /* "Invalid Json command input" */
    VTL_INVALID_JSON_EVENT = 67,                /* "Invalid Json event input" */
    VTL_CHANGE_SEVERITY_ERROR = 68,             /* "Change severity error" */
    VTL_FILE_NOT_FOUND = 69,                    /* "File not found" */
    VTL_CYCLE_PERMANENT = 70,                   /* "Cycle Permanent" */
    VTL_LAST_ERROR = 71,                        /* "Last Error" */
} vtl_error_e;

#define VTL_DB_SQLITE_BASE 15
#define VTL_MQTT_BASE 48
#define VTL_ERROR_COUNT 72

/* ---- The common message record ------------------------------------------ */

/* Little-endian, fields aligned to their size; the 20-byte header is followed
 * directly by `length` data bytes. The same record is the payload of a broker
 * message and one message of a POSIX queue. */
typedef struct {
    char sender[MOD_NAME_SIZE]; /* NUL-terminated module name; zero-filled after the NUL */
    uint16_t command;           /* meaning defined per destination topic */
    uint8_t alignment[2];       /* not read */
    uint32_t topicId;           /* vt_topicId of the destination */
    uint32_t length;            /* number of data bytes that follow */
    uint8_t data[];             /* laid out as the destination's command defines */
} vtl_mqttpayload_type_s;

#define VTL_MQTTPAYLOAD_HEADER_SIZE 20

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(vtl_mqttpayload_type_s) == VTL_MQTTPAYLOAD_HEADER_SIZE, "common record header is 20 bytes");
static_assert(offsetof(vtl_mqttpayload_type_s, sender) == 0, "sender at 0");
static_assert(offsetof(vtl_mqttpayload_type_s, command) == 8, "command at 8");
static_assert(offsetof(vtl_mqttpayload_type_s, topicId) == 12, "topicId at 12");
static_assert(offsetof(vtl_mqttpayload_type_s, length) == 16, "length at 16");
static_assert(offsetof(vtl_mqttpayload_type_s, data) == 20, "data at 20");

/* The topic names, indexed by topic id; every program carries the same table. */
inline constexpr const char *topicNameTable[VTL_TOPIC_COUNT + 1] = {
    "Process/ALL",
    "Process/MDL",
    "Process/CCM",
    "Process/MSME",
    "Process/FRONTD_TOPIC",
    "Process/DEVICE_MANAGER",
    "Process/CPUI_CTRL",
    "Process/AUDIO_CODEC",
    "Process/UNITTEST_MDL",
    "Process/SERIALD",
    "Process/RF_MANAGER",
    "Process/SECURITY_MANAGER",
    "Multicast/SECURITY_UPDATE_STATE",
    "Process/UPKEEPD",
    "Process/SMSCOM",
    "Process/UNITTEST_RF_MANAGER",
    "Process/Ccm/TestUnit",
    "Process/FILESTORED",
    "Process/UNITTEST_FILESTORED",
    "Multicast/DIALER_MULTICAST_TOPIC",
    "Process/DIAL_MANAGER",
    "Process/POWER_MANAGER",
    "Process/BATT_MANAGER",
    "Multicast/POWER_MULTICAST_TOPIC",
    "Process/VOICE_MANAGER_TOPIC",
    "Process/JsonProtocol",
    "Process/CcmRaw",
    "Process/CcmBroadcast",
    "Process/SIGFOX_MANAGER_TOPIC",
    "Process/CU_TOPIC",
    "Process/MQTTCOM_TOPIC",
    "Process/WIFI_MANAGER_TOPIC",
    "Multicast/NETWORKING_UPDATE_STATE",
    "Multicast/WIFI_SYSLOG_APPENDER_STATE",
    "Process/FILEXFERD_TOPIC",
    "Process/UNITTEST_FILEXFERD_TOPIC",
    "Process/LED_MANAGER_TOPIC",
    "Process/BT_MANAGER",
    "Process/SMART_RULES",
    "Process/ZWAVE_MANAGER",
    "Multicast/ZWAVE_STATE",
    "Process/LTE_NET_TOPIC",
    "Process/MESSENG_TOPIC",
    "Multicast/JAMMING_STATE",
    "Multicast/SIRENS_TOPIC",
    "Process/POWER_MANAGER_MIREL_TOPIC",
    "Topic/End",
};

/* The topic name of a topic id; "Topic/End" for any id above 45. */
inline const char *vtl_getTopicName(uint32_t topicId)
{
    return topicId < VTL_TOPIC_COUNT ? topicNameTable[topicId] : topicNameTable[TOPIC_END];
}

/* The messages of the result codes, indexed by code. */
inline constexpr const char *errorCodeStrings[VTL_ERROR_COUNT] = {
    "No error",
    "General error",
    "Got NULL pointer",
    "Received incorrect size of an object",
    "Invalid parameter",
    "Invalid IP address",
    "sprintf returned error",
    "socket create error",
    "ioctl returned error",
    "libcURL returned error",
    "Json schema parse error",
    "json file validation error",
    "json file general error",
    "files MD5 checksum error",
    "RF message decryption error",
    "Error in creation new user",
    "DB: The SQLite generic error code",
    "DB: Internal logic error in SQLite",
    "DB: Access permission denied",
    "DB: Callback routine requested an abort",
    "DB: The database file is locked",
    "DB: A table in the database is locked",
    "DB: A malloc() failed",
    "DB: Attempt to write a readonly database",
    "DB: Operation terminated by sqlite3_interrupt()",
    "DB: Some kind of disk I/O error occurred",
    "DB: The database disk image is malformed",
    "DB: Unknown opcode in sqlite3_file_control()",
    "DB: Insertion failed because database is full",
    "DB: Unable to open the database file",
    "DB: Database lock protocol error",
    "DB: Database is empty",
    "DB: The database schema changed",
    "DB: String or BLOB exceeds size limit",
    "DB: Abort due to constraint violation",
    "DB: Data type mismatch",
    "DB: Library used incorrectly",
    "DB: Uses OS features not supported on host",
    "DB: Authorization denied",
    "DB: Auxiliary database format error",
    "DB: 2nd parameter to sqlite3_bind out of range",
    "DB: File opened that is not a database file",
    "DB: Notifications from sqlite3_log()",
    "DB: Warnings from sqlite3_log()",
    "DB: Wrong input parameters",
    "DB: The buffer size is not enough",
    "DB: received too many records",
    "DB: request value not found",
    "DB: Unknown/unsupported type",
    "MQTT: Generic MQTT failure",
    "MQTT: Persistence error",
    "MQTT: MQTT Client is disconnected",
    "MQTT: Max number of allowed in-flight messages was reached",
    "MQTT: Invalid UTF-8 string has been detected",
    "MQTT: NULL parameter has been supplied",
    "MQTT: Topic has been truncated",
    "MQTT: Structure parameter doesn't have the correct eye-catcher/version number",
    "MQTT: A QoS parameter is not 0, 1 or 2",
    "MQTT: All 65535 MQTT message IDs are being used",
    "MQTT: The request is not complete and being discarded",
    "MQTT: No more messages can be buffered",
    "MQTT: Attempting SSL connection using non-SSL version of library",
    "MQTT: Protocol prefix in serverURI should be tcp:// or ssl://",
    "Timeout",
    "an unexpected Ack",
    "Wrong device version",
    "Invalid Json command input",
    "Invalid Json event input",
    "Change severity error",
    "File not found",
    "Cycle Permanent",
    "Last Error",
};

/* The message of a result code; "out of range" above 71. */
inline const char *vtl_getErrorString(uint32_t code)
{
    return code < VTL_ERROR_COUNT ? errorCodeStrings[code] : "out of range";
}

/* Decoded header of a common record, copied out of a byte buffer (a broker
 * payload or a queue message) after its length was checked. */
struct vtl_payload_view {
    char sender[MOD_NAME_SIZE];
    uint16_t command;
    uint32_t topicId;
    uint32_t length;
    const uint8_t *data; /* points into the buffer; `length` bytes */
};

/* Decodes a received record. False when the buffer is shorter than the
 * header or than the data length it announces; the sender is always
 * NUL-terminated in the view. */
inline bool vtl_decodePayload(const void *buffer, size_t size, vtl_payload_view *out)
{
    if (!buffer || !out || size < VTL_MQTTPAYLOAD_HEADER_SIZE) {
        return false;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buffer);
    memcpy(out->sender, b, MOD_NAME_SIZE);
    out->sender[MOD_NAME_SIZE - 1] = '\0';
    memcpy(&out->command, b + 8, sizeof out->command);
    memcpy(&out->topicId, b + 12, sizeof out->topicId);
    memcpy(&out->length, b + 16, sizeof out->length);
    if (out->length > size - VTL_MQTTPAYLOAD_HEADER_SIZE) {
        return false;
    }
    out->data = b + VTL_MQTTPAYLOAD_HEADER_SIZE;
    return true;
}

/* Encodes a record into buffer; returns the bytes written (20 + length), or 0
 * when it does not fit or data is NULL with a non-zero length. The sender is
 * cut to 7 characters and zero-filled; NULL gives an empty sender. */
inline size_t vtl_encodePayload(void *buffer, size_t size, const char *sender, uint16_t command, uint32_t topicId,
                                const void *data, uint32_t length)
{
    if (!buffer || (length > 0 && !data) || size < VTL_MQTTPAYLOAD_HEADER_SIZE ||
        length > size - VTL_MQTTPAYLOAD_HEADER_SIZE) {
        return 0;
    }
    uint8_t *b = static_cast<uint8_t *>(buffer);
    memset(b, 0, VTL_MQTTPAYLOAD_HEADER_SIZE);
    if (sender) {
        size_t n = strnlen(sender, MOD_NAME_SIZE - 1);
        memcpy(b, sender, n);
    }
    memcpy(b + 8, &command, sizeof command);
    memcpy(b + 12, &topicId, sizeof topicId);
    memcpy(b + 16, &length, sizeof length);
    if (length > 0) {
        memcpy(b + VTL_MQTTPAYLOAD_HEADER_SIZE, data, length);
    }
    return VTL_MQTTPAYLOAD_HEADER_SIZE + length;
}
#endif /* __cplusplus */

#endif /* COMMON_VTL_H */
