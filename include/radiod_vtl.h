/*
 * radiod's public header: the command codes of its topic "Process/RF_MANAGER"
 * (topic id 10), which also arrive as records in its queue "/RfMqttQ"
 * (rf_mdl_vtl.h), and the records other programs send with them. Commands
 * travel as the common message record (common_vtl.h).
 */
#ifndef RADIOD_VTL_H
#define RADIOD_VTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Command codes on "Process/RF_MANAGER" and "/RfMqttQ". */
typedef enum {
    RADIOD_MQTT_API_CMD_TYPE_SEND_RF_MSG = 0, /* one mdl_ovar_msg_type */
    RADIOD_MQTT_API_CMD_TYPE_TEST_MODE_REQUEST = 1,
    RADIOD_MQTT_API_CMD_TYPE_TEST_MODE_SET_OBJECT = 2,
    RADIOD_MQTT_API_CMD_TYPE_TEST_MODE_GET_OBJECT = 3,
    RADIOD_MQTT_API_CMD_TYPE_RF_DATA_SESSION_CONFIG = 4, /* S_Radiod_GtsRequest */
    RADIOD_MQTT_API_CMD_TYPE_RF_EXTENDED_GTS = 5,        /* S_Radiod_GtsRequest */
    RADIOD_MQTT_API_CMD_TYPE_ESTABLISH_ENCRYPTION = 6,
    RADIOD_MQTT_API_CMD_TYPE_CLEAR_RF_MESSAGES_QUEUE = 7,
    RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352 = 8, /* reply request */
    RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352 = 9,  /* reply request with path */
    RADIOD_MQTT_API_CMD_TYPE_SET_START_RSU_BOOTLOADER = 10,
    RADIOD_MQTT_API_CMD_TYPE_REBOOT_RF_MODULE = 11,
    RADIOD_MQTT_API_CMD_TYPE_GET_RSU_EXEC_STATUS = 12,
    RADIOD_MQTT_API_CMD_TYPE_CARRIER_WAVE = 13,
    RADIOD_MQTT_API_CMD_TYPE_SET_TX_POWER = 14,
    RADIOD_MQTT_API_CMD_TYPE_GET_TX_POWER = 15,
    RADIOD_MQTT_API_CMD_TYPE_SET_LIST_PENDING_ADDRESS = 16,
    RADIOD_MQTT_API_CMD_TYPE_RELOAD_CONFIGURATION_FROM_DB = 17,
    RADIOD_MQTT_API_CMD_TYPE_PRINT_OFFSET_RATIO = 18,
    RADIOD_MQTT_API_CMD_TYPE_SIGFOX_UPDATE_PARAMS = 19,
    RADIOD_MQTT_API_CMD_TYPE_SIGFOX_MSG = 20,
    RADIOD_MQTT_API_CMD_TYPE_SIGFOX_PARAMS_AND_MSG = 21,
    RADIOD_MQTT_API_CMD_TYPE_SIGFOX_CW_ON = 22,
    RADIOD_MQTT_API_CMD_TYPE_SIGFOX_CW_OFF = 23,
    RADIOD_MQTT_API_CMD_TYPE_SIGFOX_TEST_MODE = 24,
    RADIOD_MQTT_API_CMD_TYPE_GET_BACKGROUND_RSSI = 25,
    RADIOD_MQTT_API_CMD_TYPE_TEST_EXTERNAL_FLASH = 26,
    RADIOD_MQTT_API_CMD_TYPE_SET_RADIO_MODE = 27,
    RADIOD_MQTT_API_CMD_TYPE_GET_SIGFOX_LIB_VERSION = 28,
    RADIOD_MQTT_API_CMD_TYPE_LEDS_CONFIGURE = 29,
    RADIOD_MQTT_API_CMD_TYPE_START_PER_TEST = 30,
    RADIOD_MQTT_API_CMD_TYPE_PRINT_PER_TEST_COUNTER = 31,
    RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE = 32,
    RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_SET_LONGER_INTERVAL = 33,
    RADIOD_MQTT_API_CMD_TYPE_SET_SHUTDOWN = 34,
    /* Two bytes: a GPIO number of the radio chip and the level to set it to.
     * radiod logs the outcome; nothing is answered. */
    RADIOD_MQTT_API_CMD_TYPE_SET_CC_GPIO = 35,
    RADIOD_MQTT_API_CMD_TYPE_PERIODIC_BEACON_FILTER = 36,
    RADIOD_MQTT_API_CMD_TYPE_RF_CW_PERIODIC_ON_OFF = 37,
    RADIOD_MQTT_API_CMD_TYPE_VIRTUAL_BEACON_CTRL = 38,  /* one byte, 1 = virtual beacon */
    RADIOD_MQTT_API_CMD_TYPE_CONTROL_JAMMING_LOGS = 39, /* one byte, 1 on, 2 off */
    RADIOD_MQTT_API_CMD_TYPE_COUNT = 40,
} radiod_mqtt_api_cmd_e;

/* The first byte of RADIOD_MQTT_API_CMD_TYPE_TEST_MODE_REQUEST: the radio
 * chip's test (the bench's chip tests). radiod prints the chip's answer on
 * the service port. */
typedef enum {
    RADIOD_CHIP_TEST_FLASH_ID = 0x23,               /* {0x23, 0} */
    RADIOD_CHIP_TEST_READ_GPIO = 0x27,              /* {0x27, 1, gpio} */
    RADIOD_CHIP_TEST_SET_GPIO = 0x28,               /* {0x28, 2, gpio, level} */
    RADIOD_CHIP_TEST_SUPPLY_VOLTAGE = 0x29,         /* {0x29, 0} */
    RADIOD_CHIP_TEST_ACCELEROMETER_ID = 0x2A,       /* {0x2A, 0} */
    RADIOD_CHIP_TEST_ACCELEROMETER_XYZ = 0x2B,      /* {0x2B} */
    RADIOD_CHIP_TEST_ACCELEROMETER_SELF_TEST = 0x2C /* {0x2C} */
} radiod_chip_test_e;

/* Data length of RADIOD_MQTT_API_CMD_TYPE_SET_CC_GPIO. */
#define RADIOD_SET_CC_GPIO_SIZE 2

/* Reply request (commands 8 to 12): where radiod answers. Bytes 0-7 and
 * 16-19 are not read; command 9 carries the image path from byte 20. */
#define RADIOD_REPLY_COMMAND_AT 8
#define RADIOD_REPLY_TOPIC_AT 12
#define RADIOD_REPLY_PATH_AT 20
#define RADIOD_REPLY_REQUEST_SIZE 24
#define RADIOD_REPLY_REQUEST_PATH_SIZE 124

/* Data sizes of the commands that carry fixed records. */
#define RADIOD_ENCRYPTION_REQUEST_SIZE 6 /* command 6 */
#define RADIOD_TEST_OBJECT_HEADER_SIZE 4 /* commands 2, 3: container, object, u16 length */
#define RADIOD_TEST_REQUEST_MAX 206      /* commands 1 to 3: the queue record's room */
#define RADIOD_PENDING_LIST_ENTRIES 10
#define RADIOD_PENDING_LIST_SIZE 83 /* command 16: count, 2 zero bytes, 10 entries of 8 */
#define RADIOD_SIGFOX_PARAMS_SIZE 20
#define RADIOD_SIGFOX_MESSAGE_MAX 12
#define RADIOD_SIGFOX_PARAMS_AND_MSG_SIZE 33 /* command 21: parameters, message, its length */
#define RADIOD_SIGFOX_CW_SIZE 5              /* commands 22, 23, 37 */
#define RADIOD_LEDS_CONFIGURE_SIZE 19        /* command 29 */

/* Time-slot request (commands 4 and 5), 9 bytes. */
typedef enum { RF_ACTION_KIND_RSU = 0, RF_ACTION_KIND_AUDIO = 1, RF_ACTION_KIND_VIDEO = 2 } E_Rf_ActionKind;
#pragma pack(push, 1)
typedef struct {
    uint8_t open; /* non-zero open, 0 close */
    uint32_t serial;
    uint8_t rfId;
    uint8_t deviceType;
    uint8_t globalId;
    uint8_t actionKind; /* E_Rf_ActionKind */
} S_Radiod_GtsRequest;
#pragma pack(pop)
#define RADIOD_GTS_REQUEST_SIZE 9

#ifdef __cplusplus
}
static_assert(sizeof(S_Radiod_GtsRequest) == RADIOD_GTS_REQUEST_SIZE, "time-slot request is 9 bytes");
#endif

#endif /* RADIOD_VTL_H */
