/*
 * periphd's public header: the command codes of its topic
 * "Process/DEVICE_MANAGER" (topic id 5) and the records other programs send
 * with them. Commands travel as the common message record (common_vtl.h);
 * none of these is answered.
 *
 * Records are little-endian with the byte layouts asserted below.
 */
#ifndef PERIPHD_VTL_H
#define PERIPHD_VTL_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Command codes on "Process/DEVICE_MANAGER". */
typedef enum {
    PERIPHD_RF_MESSAGE = 0,           /* mdl_ovar_msg_type, from radiod */
    PERIPHD_ENTER_LEARN_MODE = 1,     /* u32 device type to learn, 0 any */
    PERIPHD_ENTER_IPM_LEARN_MODE = 2, /* S_Periphd_IpmLearnModeCmd */
    PERIPHD_ENTER_LQ5_LEARN_MODE = 3,
    PERIPHD_ENTER_KEYFOB_LEARN_MODE = 4,
    PERIPHD_ENTER_RF_INPUT_LEARN_MODE = 5,
    PERIPHD_EXIT_LEARN_MODE = 6,   /* S_Periphd_ExitLearnModeCmd */
    PERIPHD_ADD_DEVICE_TO_MAP = 7, /* data[0] RF id, data[4] type */
    PERIPHD_DELETE_ALL_FROM_MAP = 8,
    PERIPHD_PRINT_DB = 9,
    PERIPHD_TAKE_VIDEO = 10,
    PERIPHD_MISSING_VIDEO_READY_CMD = 12,
    PERIPHD_VIDEO_STOP_HAX = 13,
    PERIPHD_TAKE_CONNECTED_DEVICE_VIDEO = 14,
    FIND_VIDEO_FILE_CMD = 15,          /* by the full SEI text */
    FIND_VIDEO_FILE_PART_SEI_CMD = 16, /* by a partial SEI text */
    FIND_VIDEO_DETECTION_CMD = 17,
    /* S_Periphd_ConfigCmd_tag, every device of the type (RF id forced to 0). */
    PERIPHD_CONFIGURATION_ALL = 20,
    PERIPHD_SEND_SIREN_TEST_CMD = 21,
    PERIPHD_ALL_SIRENS_COMMAND = 22,
    PERIPHD_DELETE_ALL_DEVICES = 24,
    PERIPHD_RF_EVENT = 25, /* S_Radiod_Event, from radiod */
    PERIPHD_LQ5_ENTER_TAG_LEARNING = 26,
    PERIPHD_PLIMSOT_KEY_REQUEST = 27,        /* S_Periphd_Plimsot_KeyRequest, frontd to periphd */
    PERIPHD_PLIMSOT_KEY_RESULT = 28,         /* S_Periphd_Plimsot_KeyRequest, periphd to frontd */
    PERIPHD_TAG_LEARNING_TAG_PRESENTED = 29, /* S_Periphd_TagPresented, periphd to frontd */
    PERIPHD_LQ5_EXIT_TAG_LEARNING = 30,
    PERIPHD_VIDEO_ACK = 31,
    PERIPHD_DELETE_DEVICE_CONTENT_CMD = 32,
    PERIPHD_START_RSU = 34,
    PERIPHD_RSU_COMMAND_HAX = 35,
    PERIPHD_PRINT_DEVICES_VERSION = 36,
    PERIPHD_SET_QMVEP_WALK_TEST = 37,
    PERIPHD_CALIBRATION_START = 38,
    PERIPHD_COMMAND_SIRENS = 39,
    PERIPHD_GET_ENTRY_COUNT = 40,
    PERIPHD_GET_SPECIFIC_VIDEO = 41,
    PERIPHD_FIND_VIDEO_DETECTION_ALL = 42,
    PERIPHD_CHECK_KEEP_ALIVE = 43,
    PERIPHD_ARM_AWARENESS_UPDATE = 44,
    PERIPHD_GET_ZURK_SHUTTER_STATUS = 45,
    PERIPHD_FOG_START_GENERATING = 46,
    PERIPHD_FOG_ACTIVATION_DEACTIVATION = 47,
    PERIPHD_DEVICE_COMMAND = 50,
    PERIPHD_SEND_CP_TAMPER_TEST_CMD = 51,
    PERIPHD_SEND_CP_PUSHBUTTON_TEST_CMD = 52,
    PERIPHD_FRONT_TAMPER_OPEN_REPORT = 53,
    PERIPHD_VIDEO_PUBLISH_RESPONSE = 54,
    PERIPHD_INACTIVITY_SETTINGS = 55,
    PERIPHD_INACTIVITY_RESTART_LOCAL = 56,
    PERIPHD_IM_SST_COMMAND = 57,
    PERIPHD_INACTIVITY_RESTART_REMOTE = 58,
    PERIPHD_CP_BUTTON_PRESS = 59,
    PERIPHD_ADD_ALL_EXISTING_DEVICES = 60,
    PERIPHD_CAMERA_ASSOCIATED_TO_SECURITY = 61,
    PERIPHD_INACTIVITY_NOPV = 62,
    PERIPHD_PRINT_RSU_STATUS = 63,
    PERIPHD_FOG_IBH_REQUEST = 64,
    PERIPHD_DANALOCK_AUTO_CALIBRATION_REQUEST_CMD = 65, /* data[0] lock id */
    PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK = 66,           /* data[0] action (2 unlocks), data[1] lock id */
    PERIPHD_DANALOCK_USER_REMOTE_LOCK_UNLOCK = 67,      /* data[0] action, data[1] lock id, data[2] user index */
    PERIPHD_DANALOCK_BUTTON_LOCK_UNLOCK = 68,           /* data[0] action, data[1] lock id */
    PERIPHD_DANALOCK_BUTTON_LOCK_ALL = 69,              /* data[0] action */
    PERIPHD_DANALOCK_GET_STATUS = 70,                   /* data[0] lock id */
    /* 16 bytes from a keyfob: data[0] action, u32 security level at 4, lock ids at 8 to 13. */
    PERIPHD_SET_DANALOCK_MODE = 71,
    /* 12 bytes from a tag reader: data[0] action, u32 partition at 4, lock ids at 8 and 9. */
    PERIPHD_TAGREADER_SET_DANALOCK_MODE = 79,
    /* 12 bytes: u32 response topic id, u16 response command, 2 bytes, u32
     * result (filled in by periphd). */
    PERIPHD_RF_DEVICES_STATUS_REQUEST = 72,
    PERIPHD_START_LID_CMD = 73,
    PERIPHD_JY5_SOUND_TEST_CMD = 74,
    PERIPHD_JY5_LOGS_DOWNLOAD = 75,
    PERIPHD_JY5_GET_SMOKE_LEVEL_CMD = 76,
    PERIPHD_JY5_LOGS_DOWNLOADER_EVENT = 78,
    PERIPHD_SEND_IGC = 81,
    PERIPHD_DELETE_SIGFOX_KEY = 82,
    PERIPHD_PLIMSOT_KEYS_REQUEST = 83, /* S_Periphd_Plimsot_KeyRequest, periphd's key-service thread */
    PERIPHD_TRUX_STATE_PRINT = 85,
    PERIPHD_TRUX_KEEP_ALIVE_PRINT = 86,
    PERIPHD_UPDATE_TOOLS_PASSWORD = 88,
    PERIPHD_CP_TAMPER_OPEN = 250,  /* one byte */
    PERIPHD_CP_TAMPER_CLOSE = 251, /* one byte */
    /* S_Periphd_ConfigCmd_tag: schedule a configuration of one device, or of
     * every device of a type (local id 0). */
    PERIPHD_CONFIGURATION = 19,
    /* 180 bytes: a take-video request of the Hax edition (camera RF id at
     * byte 1, scenario at byte 8, an identifier text from byte 140). */
    PERIPHD_TAKE_VIDEO_HAX = 11,
    /* 12 bytes, three u32 (a security command, a device id, a device type):
     * handed to every RF input. */
    PERIPHD_RF_INPUTS_COMMAND = 77,
    /* Two bytes: an RF id (0: every device of the type) and a device type.
     * Starts the built-in test of the device(s). */
    PERIPHD_START_BIT_CMD = 33,
    /* Two bytes: activate or deactivate every fog generator, one after the
     * other. */
    PERIPHD_FOG_ACTIVATION_DEACTIVATION_ALL = 48,
    /* No data: every fog generator back to its stored activation. */
    PERIPHD_FOG_RESTORE_ACTIVATION_DEACTIVATION_ALL = 49,
    /* One byte: the global id of the device object to drop. */
    PERIPHD_DELETE_DEVICE = 23,
    /* Data not read: drop the stored clips and photos of cameras that are no
     * longer learned. */
    PERIPHD_DELETE_ERASED_VIDEO_CAMERAS = 80,
    /* No data, or one byte: the RF id of a reader to leave out. Sends the
     * Plimsot key table to every Lq5 reader that supports it. */
    PERIPHD_PLIMSOT_UPDATE_ALL_LQ5 = 84,
    /* S_Periphd_VirtualMsgDesicion: decide again which device acts as the
     * virtual beacon. */
    PERIPHD_VIRTUAL_BEACON_DECISION = 87,
} periphd_cmd_e;

/* Data of PERIPHD_CONFIGURATION. */
typedef struct {
    uint32_t configRequest; /* configuration-request bits of the device */
    uint32_t deviceType;    /* RF_API_DEV_TYPE_E */
    uint8_t deviceId;       /* local id; 0 every device of that type */
    uint8_t pad_9[3];
} S_Periphd_ConfigCmd_tag;

#define PERIPHD_CONFIG_CMD_SIZE 12

static_assert(sizeof(S_Periphd_ConfigCmd_tag) == PERIPHD_CONFIG_CMD_SIZE, "S_Periphd_ConfigCmd_tag is 12 bytes");
static_assert(offsetof(S_Periphd_ConfigCmd_tag, configRequest) == 0, "configRequest at 0");
static_assert(offsetof(S_Periphd_ConfigCmd_tag, deviceType) == 4, "deviceType at 4");
static_assert(offsetof(S_Periphd_ConfigCmd_tag, deviceId) == 8, "deviceId at 8");
static_assert(offsetof(S_Periphd_ConfigCmd_tag, pad_9) == 9, "pad_9 at 9");

/* Data of PERIPHD_ENTER_IPM_LEARN_MODE; the third word carries the RF id of
 * the announced device. */
typedef struct {
    uint32_t word0;
    uint32_t word1;
    uint32_t devRfId;
} S_Periphd_IpmLearnModeCmd;

/* Data of PERIPHD_EXIT_LEARN_MODE; the low byte of the first word is the
 * success flag. */
typedef struct {
    uint32_t success;
    uint32_t word1;
    uint32_t word2;
} S_Periphd_ExitLearnModeCmd;

/* Data of PERIPHD_TAG_LEARNING_TAG_PRESENTED: a tag presented to an Lq5 in
 * tag learning. */
typedef struct {
    uint32_t tagType; /* E_TagType as the reader reported it */
    uint8_t pad_4[4];
    uint64_t serialNumber;
    uint8_t readerRfId;
    uint8_t pad_17[7];
} S_Periphd_TagPresented;

static_assert(sizeof(S_Periphd_TagPresented) == 24, "S_Periphd_TagPresented is 24 bytes");
static_assert(offsetof(S_Periphd_TagPresented, serialNumber) == 8, "serialNumber at 8");
static_assert(offsetof(S_Periphd_TagPresented, readerRfId) == 16, "readerRfId at 16");
static_assert(sizeof(S_Periphd_IpmLearnModeCmd) == 12, "S_Periphd_IpmLearnModeCmd is 12 bytes");
static_assert(sizeof(S_Periphd_ExitLearnModeCmd) == 12, "S_Periphd_ExitLearnModeCmd is 12 bytes");

/* Data of PERIPHD_PLIMSOT_KEY_REQUEST, PERIPHD_PLIMSOT_KEY_RESULT and
 * PERIPHD_PLIMSOT_KEYS_REQUEST: a secure tag's key request and its outcome.
 * The key is a secret: never logged. */
#pragma pack(push, 1)
typedef struct {
    uint8_t lockTag; /* 1: the tag is unlocked and must be locked with the key */
    uint8_t rfId;    /* the Lq5 reader concerned; 0 none */
    char uid[17];    /* the tag's UID, 16 upper-case hexadecimal digits */
    char key[33];    /* 32 hexadecimal digits; empty when none was obtained */
    uint8_t written; /* the key service reports the key as written into a tag */
    uint32_t status; /* E_KTZ_PlimsotStatus, little-endian */
    uint8_t userId;  /* the tag's user interface; 0 none */
} S_Periphd_Plimsot_KeyRequest;
#pragma pack(pop)

#define PERIPHD_PLIMSOT_KEY_REQUEST_SIZE 58

static_assert(sizeof(S_Periphd_Plimsot_KeyRequest) == PERIPHD_PLIMSOT_KEY_REQUEST_SIZE,
              "S_Periphd_Plimsot_KeyRequest is 58 bytes");
static_assert(offsetof(S_Periphd_Plimsot_KeyRequest, rfId) == 1, "rfId at 1");
static_assert(offsetof(S_Periphd_Plimsot_KeyRequest, uid) == 2, "uid at 2");
static_assert(offsetof(S_Periphd_Plimsot_KeyRequest, key) == 19, "key at 19");
static_assert(offsetof(S_Periphd_Plimsot_KeyRequest, written) == 52, "written at 52");
static_assert(offsetof(S_Periphd_Plimsot_KeyRequest, status) == 53, "status at 53");
static_assert(offsetof(S_Periphd_Plimsot_KeyRequest, userId) == 57, "userId at 57");

/* Data of PERIPHD_VIRTUAL_BEACON_DECISION. A sender may send only the first
 * byte (0: publish the decision only when it changed). */
typedef struct {
    uint32_t eUpdateMode; /* 1 always publish the decision; 2 check one device's versions */
    uint8_t swMajor;
    uint8_t swMinor;
    uint8_t deviceType;
    uint8_t pad_7;
} S_Periphd_VirtualMsgDesicion;

#define PERIPHD_VIRTUAL_MSG_DECISION_SIZE 8

static_assert(sizeof(S_Periphd_VirtualMsgDesicion) == PERIPHD_VIRTUAL_MSG_DECISION_SIZE,
              "S_Periphd_VirtualMsgDesicion is 8 bytes");
static_assert(offsetof(S_Periphd_VirtualMsgDesicion, eUpdateMode) == 0, "eUpdateMode at 0");
static_assert(offsetof(S_Periphd_VirtualMsgDesicion, swMajor) == 4, "swMajor at 4");
static_assert(offsetof(S_Periphd_VirtualMsgDesicion, swMinor) == 5, "swMinor at 5");
static_assert(offsetof(S_Periphd_VirtualMsgDesicion, deviceType) == 6, "deviceType at 6");
static_assert(offsetof(S_Periphd_VirtualMsgDesicion, pad_7) == 7, "pad_7 at 7");

/* Data of PERIPHD_CP_BUTTON_PRESS: how long the panel's push button was held. */
typedef struct {
    uint32_t duration; /* whole seconds */
} S_Periphd_ButtonPress;

static_assert(sizeof(S_Periphd_ButtonPress) == 4, "S_Periphd_ButtonPress is 4 bytes");

/* Siren commands of S_Periphd_SirenRequestCmd_tag. */
typedef enum {
    SIREN_COMMAND_DUMMY = 0,
    SIREN_COMMAND_START = 1,
    SIREN_COMMAND_STOP = 2,
    SIREN_COMMAND_PAUSE = 3,
    SIREN_COMMAND_RESUME = 4,
    SIREN_COMMAND_OPERATION_MODE = 5,
    SIREN_COMMAND_SERVICE_MODE = 6,
    SIREN_COMMAND_START_AFTER_STOP = 7,
    SIREN_COMMAND_RESUME_AFTER_VOICE = 8,
} E_SirenCommand_tag;

/* Commands on "Multicast/SIRENS_TOPIC" (topic id 44). */
#define SIRENS_REQUEST 0  /* one S_Periphd_SirenRequestCmd_tag */
#define SIRENS_STOP_ALL 1 /* no data */

/* A siren request: 6 bytes. */
typedef struct {
    uint8_t deviceType;
    uint8_t sirenId; /* RF id, 0 = every siren */
    uint8_t command; /* E_SirenCommand_tag */
    uint8_t startDelay;
    uint8_t sirenType; /* 2: the safety siren */
    uint8_t duration;  /* seconds */
} S_Periphd_SirenRequestCmd_tag;

#define PERIPHD_SIREN_REQUEST_SIZE 6
static_assert(sizeof(S_Periphd_SirenRequestCmd_tag) == PERIPHD_SIREN_REQUEST_SIZE, "a siren request is 6 bytes");
static_assert(offsetof(S_Periphd_SirenRequestCmd_tag, command) == 2, "command at 2");
static_assert(offsetof(S_Periphd_SirenRequestCmd_tag, duration) == 5, "duration at 5");

#ifdef __cplusplus
}
#endif

#endif /* PERIPHD_VTL_H */
