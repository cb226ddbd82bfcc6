/*
 * Records the panel's programs publish to the back-end JSON protocol module
 * ("Process/JsonProtocol", topic id 25) and to the smart-rules engine
 * ("Process/SMART_RULES", topic id 38). Both modules take each record without
 * an answer. Little-endian, natural alignment; the layouts are asserted below.
 */
#ifndef JSONPROTOCOL_VTL_H
#define JSONPROTOCOL_VTL_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Commands on "Process/JsonProtocol". */
typedef enum {
    JSON_EXECUTE_MESSAGE = 1,         /* a JSON text (no NUL), run as if the back-end had sent it */
    JSON_ACK = 100,                   /* u32 acknowledge code */
    JSON_DEVICE_STATUS_CHANGED = 103, /* S_Json_DeviceStatusChanged */
    JSON_EVENT_ARM = 106,             /* S_Json_ArmEvent */
    JSON_EVENT_DISARM = 109,          /* S_Json_ArmEvent layout */
    JSON_EVENT_ALARM = 111,           /* S_Json_AlarmEvent */
    JSON_EVENT_ALARM_CANCEL = 112,    /* u32 partition */
    JSON_DEVICE_ADDED = 114,          /* S_Json_DeviceAdded */
    JSON_DEVICE_MODIFIED = 115,       /* u8 device id */
    JSON_DEVICE_INFO = 122,           /* S_Json_DeviceInfo */
} json_protocol_cmd_e;

/* Commands on "Process/SMART_RULES". */
typedef enum {
    SMART_RULES_SIREN_ANSWER = 5, /* S_SmartRules_SirenAnswer */
    SMART_RULES_VIDEO = 6,        /* S_SmartRules_Video */
    SMART_RULES_TRIGGER = 7,      /* S_SmartRules_Trigger */
    SMART_RULES_RULE_EVENT = 8,   /* a JSON text (no NUL): a Z-Wave rule event, simulated */
} smart_rules_cmd_e;

typedef struct {
    uint8_t deviceId; /* the device's own id */
    uint8_t pad_1[3];
    uint32_t deviceType; /* RF_API_DEV_TYPE_E */
    uint8_t inAlarm;
    uint8_t flag;
    uint8_t pad_10[2];
    uint32_t deviceStatus; /* JsonProtocolCommDeviceStatusTypes */
} S_Json_DeviceStatusChanged;

typedef struct {
    uint8_t deviceId; /* the reader's or keyfob's RF id */
    uint8_t pad_1[3];
    uint32_t deviceType;
    uint32_t partition; /* sec_partition */
    uint8_t user;       /* 0xFF, or the user index */
    uint8_t delayed;    /* the partition entered exit time */
    uint8_t forced;     /* the partition's arm-forced value is not 0 */
    uint8_t pad_15;
} S_Json_ArmEvent;

typedef struct {
    uint8_t deviceId;
    uint8_t pad_1[3];
    uint32_t deviceType;
    uint32_t partition;    /* sec_partition */
    uint32_t alarmType;    /* 4 a device's alarm */
    uint32_t deviceStatus; /* the device's last JSON device status */
} S_Json_AlarmEvent;

typedef struct {
    uint8_t deviceId;
    uint8_t pad_1[3];
    uint32_t deviceType;
    uint32_t value;
} S_Json_DeviceAdded;

typedef struct {
    uint8_t deviceId;
    uint8_t pad_1[3];
    uint32_t deviceType;
    uint8_t info[3];
    uint8_t pad_11;
} S_Json_DeviceInfo;

typedef struct {
    uint8_t deviceType; /* 133, the Gav siren */
    uint8_t localId;
    uint8_t request; /* 5 */
    uint8_t success;
    uint32_t error; /* 0 success, 1 refused */
} S_SmartRules_SirenAnswer;

typedef struct {
    uint8_t deviceType;
    uint8_t deviceId;
    uint8_t scenario;    /* E_SC_videoPhoto_scenario_id */
    char videoUuid[37];  /* 36 characters and the terminator */
    uint32_t completion; /* JsonProtocolVideoCompletionStatus */
} S_SmartRules_Video;

typedef struct {
    uint32_t deviceId;
    uint32_t deviceType;
    char ruleName[32]; /* "deviceOpened", "deviceClosed", "motionDetected" */
    uint8_t hasValue;
    int8_t value;
    uint8_t pad_42[2];
} S_SmartRules_Trigger;

#ifdef __cplusplus
}
#endif

static_assert(sizeof(S_Json_DeviceStatusChanged) == 16, "S_Json_DeviceStatusChanged is 16 bytes");
static_assert(offsetof(S_Json_DeviceStatusChanged, deviceType) == 4, "deviceType at 4");
static_assert(offsetof(S_Json_DeviceStatusChanged, inAlarm) == 8, "inAlarm at 8");
static_assert(offsetof(S_Json_DeviceStatusChanged, flag) == 9, "flag at 9");
static_assert(offsetof(S_Json_DeviceStatusChanged, deviceStatus) == 12, "deviceStatus at 12");
static_assert(sizeof(S_Json_ArmEvent) == 16, "S_Json_ArmEvent is 16 bytes");
static_assert(offsetof(S_Json_ArmEvent, partition) == 8, "partition at 8");
static_assert(offsetof(S_Json_ArmEvent, user) == 12, "user at 12");
static_assert(offsetof(S_Json_ArmEvent, delayed) == 13, "delayed at 13");
static_assert(offsetof(S_Json_ArmEvent, forced) == 14, "forced at 14");
static_assert(sizeof(S_Json_AlarmEvent) == 20, "S_Json_AlarmEvent is 20 bytes");
static_assert(offsetof(S_Json_AlarmEvent, deviceType) == 4, "deviceType at 4");
static_assert(offsetof(S_Json_AlarmEvent, partition) == 8, "partition at 8");
static_assert(offsetof(S_Json_AlarmEvent, alarmType) == 12, "alarmType at 12");
static_assert(offsetof(S_Json_AlarmEvent, deviceStatus) == 16, "deviceStatus at 16");
static_assert(sizeof(S_Json_DeviceAdded) == 12, "S_Json_DeviceAdded is 12 bytes");
static_assert(offsetof(S_Json_DeviceAdded, value) == 8, "value at 8");
static_assert(sizeof(S_Json_DeviceInfo) == 12, "S_Json_DeviceInfo is 12 bytes");
static_assert(offsetof(S_Json_DeviceInfo, info) == 8, "info at 8");
static_assert(sizeof(S_SmartRules_SirenAnswer) == 8, "S_SmartRules_SirenAnswer is 8 bytes");
static_assert(offsetof(S_SmartRules_SirenAnswer, error) == 4, "error at 4");
static_assert(sizeof(S_SmartRules_Video) == 44, "S_SmartRules_Video is 44 bytes");
static_assert(offsetof(S_SmartRules_Video, videoUuid) == 3, "videoUuid at 3");
static_assert(offsetof(S_SmartRules_Video, completion) == 40, "completion at 40");
static_assert(sizeof(S_SmartRules_Trigger) == 44, "S_SmartRules_Trigger is 44 bytes");
static_assert(offsetof(S_SmartRules_Trigger, ruleName) == 8, "ruleName at 8");
static_assert(offsetof(S_SmartRules_Trigger, hasValue) == 40, "hasValue at 40");
static_assert(offsetof(S_SmartRules_Trigger, value) == 41, "value at 41");

#endif
