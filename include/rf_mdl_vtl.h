/*
 * The records that cross the queues between radiod and periphd: the decoded
 * radio message `mdl_ovar_msg_type` (command 0 in both directions) and the
 * radio event `S_Radiod_Event` (command 25 into "/DevMqttQ"), with the
 * protocol generations, message types and radio event codes.
 *
 * Both records are queue formats shared by two programs: packed,
 * little-endian, binding byte for byte.
 */
#ifndef RF_MDL_VTL_H
#define RF_MDL_VTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Queues between the two programs ----------------------------------- */

/* periphd's queue, written by radiod: 256 records of up to 674 bytes. */
#define DEV_MQTT_QUEUE_NAME "/DevMqttQ"
#define DEV_MQTT_QUEUE_MESSAGES 256
#define DEV_MQTT_QUEUE_MESSAGE_SIZE 674
#define DEV_MQTT_QUEUE_DATA_MAX 650
/* The size of one record sent on it: data length + 23 (the receiver reads
 * the 20-byte header, the data and three spare bytes). */
#define DEV_MQTT_QUEUE_SEND_SIZE(length) ((length) + 23u)
/* radiod reboots the panel when periphd left this queue undrained (it only
 * grew, or stayed full) for this many seconds of the board's monotonic
 * clock. */
#define DEV_MQTT_QUEUE_UNDRAINED_LIMIT_S 300

/* radiod's queue, written by periphd and by radiod's broker callback: 256
 * records of 226 bytes (20-byte header, 206 data bytes). */
#define RF_MQTT_QUEUE_NAME "/RfMqttQ"
#define RF_MQTT_QUEUE_MESSAGES 256
#define RF_MQTT_QUEUE_MESSAGE_SIZE 226
#define RF_MQTT_QUEUE_DATA_MAX 206

/* Commands radiod writes into "/DevMqttQ" (topic id 5). */
#define RADIOD_DEV_CMD_RF_MESSAGE 0     /* one mdl_ovar_msg_type */
#define RADIOD_DEV_CMD_RF_EVENT 25      /* one S_Radiod_Event */
#define RADIOD_DEV_CMD_TAMPER_OPEN 250  /* one byte: tamper id */
#define RADIOD_DEV_CMD_TAMPER_CLOSE 251 /* one byte: tamper id */

/* ---- The decoded radio message ------------------------------------------ */

typedef enum {
    MDL_OVAR1 = 0,
    MDL_OVAR1_OLD = 1,
    MDL_OVAR2 = 2,
    MDL_OVAR1_PLUS = 3,
    MDL_OVAR2_PLUS = 4,
} mdl_ovar_protocol_enum;

typedef enum {
    RF_MSG_TYPE_DATA = 1,
    RF_MSG_TYPE_CMD = 3,
    RF_MSG_TYPE_AUDIO = 4,
} E_Rf_MsgType;

#define MDL_OVAR_MSG_SIZE 202
#define MDL_OVAR_PAYLOAD_MAX 160

#pragma pack(push, 1)
typedef struct {
    uint32_t protocol;     /* mdl_ovar_protocol_enum */
    uint8_t rfId;          /* the device's local id within its type */
    uint8_t deviceType;    /* RF_API_DEV_TYPE_E */
    uint8_t serialLsb;     /* low byte of the serial number */
    uint32_t serialNumber; /* unaligned */
    uint8_t isBroadcast;
    uint8_t openRxTime;  /* first-generation header byte */
    uint16_t statusBits; /* first-generation header field */
    uint8_t isUrgent;
    int8_t rssi;             /* dBm, received messages */
    uint8_t lqi;             /* received messages */
    int16_t frequencyOffset; /* Hz, received messages */
    uint32_t radioInfo;      /* copied from the chip header */
    uint8_t msgNumber;       /* written back on transmission */
    uint8_t reserved;
    uint8_t isWakeupMsg;
    uint8_t isWaitForAck;
    uint8_t expectedOpcode; /* old Ovar1: expected message type */
    uint8_t expectedSubOpcode;
    uint8_t isLongResponseWait; /* wait 100 ms, count the message number up per retry */
    uint8_t txDelay;
    uint16_t token;
    uint8_t isManyRetriesRequired;
    uint8_t msgType; /* E_Rf_MsgType */
    uint8_t opcode;  /* Ovar2 and old Ovar1: the message type of the generation */
    uint8_t subOpcode;
    uint32_t payloadLength; /* 0..160; unaligned */
    uint8_t payload[MDL_OVAR_PAYLOAD_MAX];
} mdl_ovar_msg_type;
#pragma pack(pop)

/* ---- Radio events --------------------------------------------------------- */

typedef enum {
    RF_EVENT_TX_MSG_ACKED = 0,
    RF_EVENT_TX_DONE = 1,
    RF_EVENT_TX_TIMEOUT = 2,
    RF_EVENT_TX_FAIL = 3,
    RF_EVENT_NEW_RX_MSG = 4,
    RF_EVENT_ATTACH_SUCCESS = 5,
    RF_EVENT_ATTACH_FAIL = 6,
    RF_EVENT_LOGOUT = 7,
    RF_EVENT_CHANNEL_BUSY = 8,
    RF_EVENT_RESET = 9,
    RF_EVENT_IMMEDIATE_TX_DONE = 10,
    RF_EVENT_TX_DATA_MSG_ACKED = 11,
    RF_EVENT_BEACON_ACQ_DONE = 12,
    RF_EVENT_BEACON_ACQ_INIT = 13,
    RF_EVENT_BEACON_ACQ_STOP = 14,
    RF_EVENT_BEACON_TRACKING_STOP = 15,
    RF_EVENT_NEW_RX_PHY_HEADER = 16,
    RF_EVENT_DATA_SEND_ABORTED = 17,
    RF_EVENT_GTS_OPENED = 18,
    RF_EVENT_GTS_OPENED_FAILED = 19,
    RF_EVENT_GTS_CLOSED = 20,
    RF_EVENT_ANTI_REPLAY_ATTACK_RX_MSG = 21,
    RF_EVENT_NEW_RADIO_MSG = 22,
    RF_EVENT_POWER_UP_INDICATION = 23,
    RF_EVENT_INTERFERER_DETECTED_INDICATION = 24,
    RF_EVENT_INTERFERER_RESTORED_INDICATION = 25,
    RF_EVENT_SOURCE_SHORT_ADDRESS_MATCHING_DONE = 26,
    RF_EVENT_SOURCE_SHORT_ADDRESS_MATCHING_FAIL = 27,
    RF_EVENT_URGENT_TX_DONE = 28,
    RF_EVENT_URGENT_TX_FAIL = 29,
    RF_EVENT_SIGFOX_MSG_RESULT = 30,
    RF_EVENT_AUDIO_TX_FAIL = 31,
    RF_EVENT_JAMMING_DETECTION_REPORT = 32,
} RF_EVENT_E;

/* S_Radiod_Event: the event code, then the event's data as the chip sent it
 * (at most 254 bytes). Byte offsets within the record: */
#define RADIOD_EVENT_DATA_MAX 254
#define RADIOD_EVENT_SERIAL_AT 1 /* u32, transmit-family events */
#define RADIOD_EVENT_RF_ID_AT 5
#define RADIOD_EVENT_DEVICE_TYPE_AT 6
#define RADIOD_EVENT_TOKEN_AT 7        /* u16; not for codes 5, 6, 26, 27 */
#define RADIOD_EVENT_MATCH_ENABLE_AT 4 /* codes 26, 27 */
#define RADIOD_EVENT_MATCH_SERIAL_AT 6 /* codes 26, 27 */
#define RADIOD_EVENT_MATCH_RF_ID_AT 10 /* codes 26, 27 */
#define RADIOD_EVENT_MATCH_TYPE_AT 11  /* codes 26, 27 */
/* The record radiod raises itself for a failed transmission:
 * {3, u32 serial, rf id, device type, u16 token}. */
#define RADIOD_TX_FAIL_EVENT_SIZE 9

#pragma pack(push, 1)
typedef struct {
    uint8_t rfEvent; /* RF_EVENT_E */
    uint8_t data[RADIOD_EVENT_DATA_MAX];
} S_Radiod_Event;
#pragma pack(pop)

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(mdl_ovar_msg_type) == MDL_OVAR_MSG_SIZE, "mdl_ovar_msg_type is 202 bytes");
static_assert(offsetof(mdl_ovar_msg_type, serialNumber) == 7, "serialNumber at 7");
static_assert(offsetof(mdl_ovar_msg_type, isBroadcast) == 11, "isBroadcast at 11");
static_assert(offsetof(mdl_ovar_msg_type, statusBits) == 13, "statusBits at 13");
static_assert(offsetof(mdl_ovar_msg_type, rssi) == 16, "rssi at 16");
static_assert(offsetof(mdl_ovar_msg_type, frequencyOffset) == 18, "frequencyOffset at 18");
static_assert(offsetof(mdl_ovar_msg_type, radioInfo) == 20, "radioInfo at 20");
static_assert(offsetof(mdl_ovar_msg_type, msgNumber) == 24, "msgNumber at 24");
static_assert(offsetof(mdl_ovar_msg_type, isWakeupMsg) == 26, "isWakeupMsg at 26");
static_assert(offsetof(mdl_ovar_msg_type, txDelay) == 31, "txDelay at 31");
static_assert(offsetof(mdl_ovar_msg_type, token) == 32, "token at 32");
static_assert(offsetof(mdl_ovar_msg_type, msgType) == 35, "msgType at 35");
static_assert(offsetof(mdl_ovar_msg_type, payloadLength) == 38, "payloadLength at 38");
static_assert(offsetof(mdl_ovar_msg_type, payload) == 42, "payload at 42");
static_assert(sizeof(S_Radiod_Event) == 1 + RADIOD_EVENT_DATA_MAX, "S_Radiod_Event is 255 bytes");
#endif

#endif /* RF_MDL_VTL_H */
