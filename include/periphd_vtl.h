/*
 * periphd's public header: the command codes of its topic
 * "Process/DEVICE_MANAGER" (topic id 5) and the records other programs send
 * with them. Commands travel as the common message record (common_vtl.h);
 * none of these is answered.
 *
 * Only the codes that other deliverables publish today are listed; periphd
 * adds its own when it is built. Records are little-endian with the byte
 * layouts asserted below.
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
#define SIRENS_REQUEST 0       /* one S_Periphd_SirenRequestCmd_tag */
#define SIRENS_STOP_ALL 1      /* no data */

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
