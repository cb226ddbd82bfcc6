/*
 * The security header shared by every deliverable: partitions, partition
 * states, security commands and refusal reasons, the request record that the
 * security program takes on "Process/SECURITY_MANAGER", the state-change
 * record it multicasts on "Multicast/SECURITY_UPDATE_STATE", the safety event
 * record of the panel status, and the name tables used in log lines.
 *
 * The name functions are inline: every program that logs these values carries
 * its own copy of the tables.
 */
#ifndef SECURITY_VTL_H
#define SECURITY_VTL_H

#include "logging_vtl.h"

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#error "security_vtl.h needs C++"
#endif

/* ---- Enumerations (all 32-bit on the wire) ---------------------------- */

enum sec_partition : uint32_t {
    PARTITION_FULL = 0,
    PARTITION_DAY = 1,
    PARTITION_NIGHT = 2,
    PARTITION_PERIMETER = 3,
    PARTITION_ANNEX = 4,
    PARTITION_24_HOURS = 5,
    PARTITION_SAFETY = 6,
    PARTITION_PANIC = 7,
    PARTITION_FDN = 8,    /* full/day/night together, mirrored from 0 to 2 */
    MAX_PARTITION_ID = 9, /* no partition: also "no linked partition" and "no device" */
};

/* The order is fixed: other programs compare states by number (a state
 * above STATE_DISARM is exit time, armed or entry time). */
enum sec_state : uint32_t {
    STATE_ALARM = 0,
    STATE_DISARM = 1,
    STATE_EXIT_TIME = 2,
    STATE_ARM = 3,
    STATE_ENTRY_TIME = 4,
    MAX_SEC_STATE = 5,
};

/* Each safety event has its "subsided" partner at value + 1. */
enum sec_cmd : uint32_t {
    SEC_CMD_ARM_PARTITION = 0,
    SEC_CMD_ARM_PARTITION_IMMEDIATE = 1,
    SEC_CMD_FORCE_ARM_PARTITION = 2,
    SEC_CMD_FORCE_ARM_PARTITION_IMMEDIATE = 3,
    SEC_CMD_DISARM_PARTITION = 4,
    SEC_CMD_DISARM = 5,
    SEC_DETECTION_WITH_ENTRY_TIME_EVENT = 6,
    SEC_DETECTION_WALK_THROUGH_EVENT = 7,
    SEC_DETECTION_IMMEDIATE_EVENT = 8,
    SEC_TAMPER_EVENT = 9,
    SEC_DETECTION_24_HOURS_EVENT = 10,
    SEC_DETECTION_JAMMING_EVENT = 11,
    SEC_PANIC_EVENT = 12,
    SEC_SAFETY_FLOOD_EVENT = 13,
    SEC_SAFETY_FLOOD_SUBSIDED_EVENT = 14,
    SEC_SAFETY_SMOKE_EVENT = 15,
    SEC_SAFETY_SMOKE_SUBSIDED_EVENT = 16,
    SEC_SAFETY_GAS_EVENT = 17,
    SEC_SAFETY_GAS_SUBSIDED_EVENT = 18,
    MAX_SEC_CMD = 19, /* end marker, never accepted */
};

/* Refusal reason of a state-change record. */
enum sec_update_state_fail_reason : uint32_t {
    SEC_REASON_TAMPER_OPEN = 0,
    SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN = 1,
    SEC_REASON_RFD_OPEN = 2,
    SEC_REASON_PARTITION_FDN_ALREADY_ARMED = 3,
    SEC_REASON_PARTITION_NOT_DISARM = 4,
    SEC_REASON_EMPTY_PARTITION = 5,
    SEC_REASON_PARTITION_ALREADY_DISARM = 6,
    SEC_REASON_CP_IN_LEARN_MODE = 7,
    SEC_REASON_CP_IN_INSTALLATION_MODE = 8,
    SEC_REASON_CP_IN_MAINTENANCE_MODE = 9,
    SEC_REASON_DEVICE_IN_SST_MODE = 10,
    SEC_REASON_DEVICE_SUPERVISORY_LOST = 11,
    SEC_REASON_PARTITION_NOT_ARMED = 12,
    SEC_REASON_ALL_DEVICES_IGNORED = 13,
    SEC_REASON_CANT_ARM_LINKED_PART = 14,
    SEC_REASON_CANT_ARM_BECAUSE_LINKED_PART = 15,
    SEC_REASON_LINKED_PART_ALREADY_ARM = 16,
    SEC_REASON_BAD_SEC_EVENT_FOR_PART = 17,
    SEC_REASON_PARTITION_PANIC_IN_ALARM = 18,
    SEC_REASON_STOP_EXIT_FOR_CERTIFICATION = 19,
    MAX_UPDATE_STATE_FAIL_REASON = 20, /* no reason */
};

/* The arm-type setting of a detector zone. */
enum DEVICE_ARM_TYPE_E : uint32_t {
    E_DEVICE_ARM_TYPE_NONE = 0,
    E_DEVICE_ARM_TYPE_IMMEDIATE = 1,
    E_DEVICE_ARM_TYPE_ENTRY_EXIT = 2,
    E_DEVICE_ARM_TYPE_24_HOURS = 3,
    E_DEVICE_ARM_TYPE_WALK_THROUGH = 4,
    E_DEVICE_ARM_TYPE_PERIMETER = 5,
};

/* Update code of a state-change record; there is no code 0. */
enum sec_update_cmd : uint32_t {
    SECURITY_UPDATE_TO_DISARM_STATE_CMD = 1,
    SECURITY_UPDATE_TO_ARM_STATE_CMD = 2,
    SECURITY_UPDATE_TO_EXIT_STATE_CMD = 3,
    SECURITY_UPDATE_TO_ENTRY_STATE_CMD = 4,
    SECURITY_UPDATE_TO_ALARM_STATE_CMD = 5,
    SECURITY_UPDATE_STATE_FAIL_CMD = 6,
    SECURITY_UPDATE_LINKED_ARM_STATE_CMD = 7,
    MAX_SECURITY_UPDATE_STATE = 8,
};

/* Forced-arming mark of a partition (the partition record's armForced). */
enum PanelArmForced : uint32_t {
    PANEL_ARM_NOT_FORCED = 0,
    PANEL_ARM_FORCED = 1,
    PANEL_ARM_FORCED_WITH_IGNORED_DEVICES = 2, /* at least one device went on the ignore list */
};

/* Alarm kind of the back-end event calls; the security program itself gives
 * only 0 to 3. */
enum hax_alarmType : uint32_t {
    HAX_ALARM_TYPE_NONE = 0,
    HAX_ALARM_TYPE_FLOOD = 1,
    HAX_ALARM_TYPE_SMOKE = 2,
    HAX_ALARM_TYPE_GAS = 3,
    HAX_ALARM_TYPE_INTRUSION = 4,
    HAX_ALARM_TYPE_PANIC = 5,
    HAX_ALARM_TYPE_DURESS = 6,
    HAX_ALARM_TYPE_SHOCK = 7,
};
#define HAX_ALARM_TYPE_COUNT 8

/* Security level of a user interface (userInterfaces_securityLevel): what
 * the user's keyfob, tag or lock buttons may do. */
enum E_Ui_SecurityLevel_t : uint32_t {
    MASTER_SECURITY_LEVEL = 0,
    STANDARD_SECURITY_LEVEL = 1,
    PERIMETER_SECURITY_LEVEL = 2,
    FULL_ARM_SECURITY_LEVEL = 3,
    ACCESS_ONLY_SECURITY_LEVEL = 4,
    GUARD_SECURITY_LEVEL = 5,
    ANNEX_USER_SECURITY_LEVEL = 6,
};

static_assert(sizeof(sec_partition) == 4 && sizeof(sec_state) == 4 && sizeof(sec_cmd) == 4 &&
                  sizeof(sec_update_state_fail_reason) == 4 && sizeof(sec_update_cmd) == 4,
              "security enumerations are 32-bit");

/* ---- Records ------------------------------------------------------------ */

/* Command of the multicast on "Multicast/SECURITY_UPDATE_STATE". */
#define SECURITY_SEND_EVENT_FROM_SECURITY_MANAGER 1
/* Command of a request (Sec_input_msg) on "Process/SECURITY_MANAGER". */
#define SECURITY_MANAGER_REQUEST 0

/* Request to the security program; little-endian, natural alignment. */
typedef struct {
    uint32_t partition;       /* sec_partition; not read for SEC_CMD_DISARM */
    uint32_t linkedPartition; /* sec_partition armed together with it; MAX_PARTITION_ID = none */
    uint32_t command;         /* sec_cmd */
    uint16_t exitTime;        /* seconds; 0 = the configured time */
    uint8_t alignment1[2];    /* zero */
    uint8_t updatePrevState;  /* non-zero: the shared area also records the time of the arm change */
    uint8_t alignment2[3];    /* zero */
    uint32_t deviceId;        /* RF id of the device of a safety event, else 0 */
    uint32_t deviceType;      /* RF_API_DEV_TYPE_E of that device */
} Sec_input_msg;

#define SEC_INPUT_MSG_SIZE 28
static_assert(sizeof(Sec_input_msg) == SEC_INPUT_MSG_SIZE, "Sec_input_msg is 28 bytes");
static_assert(offsetof(Sec_input_msg, partition) == 0, "partition at 0");
static_assert(offsetof(Sec_input_msg, linkedPartition) == 4, "linkedPartition at 4");
static_assert(offsetof(Sec_input_msg, command) == 8, "command at 8");
static_assert(offsetof(Sec_input_msg, exitTime) == 12, "exitTime at 12");
static_assert(offsetof(Sec_input_msg, alignment1) == 14, "alignment1 at 14");
static_assert(offsetof(Sec_input_msg, updatePrevState) == 16, "updatePrevState at 16");
static_assert(offsetof(Sec_input_msg, alignment2) == 17, "alignment2 at 17");
static_assert(offsetof(Sec_input_msg, deviceId) == 20, "deviceId at 20");
static_assert(offsetof(Sec_input_msg, deviceType) == 24, "deviceType at 24");

/* Bits of Sec_mqtt_output_msg::linkedFlags. */
#define SEC_LINKED_FLAG_SUCCESS 0x1u
#define SEC_LINKED_FLAG_LINKED_ARMED 0x2u

/* State change, refusal or linked-arm result multicast by the security
 * program: eight 32-bit words. */
typedef struct {
    uint32_t partition;        /* sec_partition concerned */
    uint32_t updateCode;       /* sec_update_cmd */
    uint32_t failReason;       /* sec_update_state_fail_reason; not meaningful for codes 1 to 5 */
    uint32_t deviceId;         /* refusal: the device or partition that caused it, else 0 */
    uint32_t exitTime;         /* seconds */
    uint32_t linkedPartition;  /* linked-arm result: the linked partition (MAX_PARTITION_ID = none) */
    uint32_t linkedFlags;      /* SEC_LINKED_FLAG_* */
    uint32_t linkedFailReason; /* linked-arm result: the linked partition's reason */
} Sec_mqtt_output_msg;

#define SEC_MQTT_OUTPUT_MSG_SIZE 32
static_assert(sizeof(Sec_mqtt_output_msg) == SEC_MQTT_OUTPUT_MSG_SIZE, "Sec_mqtt_output_msg is 32 bytes");
static_assert(offsetof(Sec_mqtt_output_msg, partition) == 0, "partition at 0");
static_assert(offsetof(Sec_mqtt_output_msg, updateCode) == 4, "updateCode at 4");
static_assert(offsetof(Sec_mqtt_output_msg, failReason) == 8, "failReason at 8");
static_assert(offsetof(Sec_mqtt_output_msg, deviceId) == 12, "deviceId at 12");
static_assert(offsetof(Sec_mqtt_output_msg, exitTime) == 16, "exitTime at 16");
static_assert(offsetof(Sec_mqtt_output_msg, linkedPartition) == 20, "linkedPartition at 20");
static_assert(offsetof(Sec_mqtt_output_msg, linkedFlags) == 24, "linkedFlags at 24");
static_assert(offsetof(Sec_mqtt_output_msg, linkedFailReason) == 28, "linkedFailReason at 28");

/* One safety event of the panel status. The block of MAX_SAFETY_EVENTS
 * records is written whole by the security program; records past the last
 * event are all zero. */
typedef struct {
    uint32_t kind;         /* hax_alarmType: 1 flood, 2 smoke, 3 gas, 0 other */
    uint32_t time;         /* last occurrence, seconds since the epoch; 0 = none */
    uint8_t deviceId;      /* low byte of the request's device id */
    uint8_t alignment1[3]; /* zero */
    uint32_t deviceType;   /* RF_API_DEV_TYPE_E */
    uint8_t disarmed;      /* 1 once the user has dismissed the event */
    uint8_t alignment2[3]; /* zero */
} safetyEventInfo_s;

#define MAX_SAFETY_EVENTS 50
#define SAFETY_EVENT_INFO_SIZE 20
#define SAFETY_EVENT_BLOCK_SIZE (MAX_SAFETY_EVENTS * SAFETY_EVENT_INFO_SIZE)
static_assert(sizeof(safetyEventInfo_s) == SAFETY_EVENT_INFO_SIZE, "safety event record is 20 bytes");
static_assert(sizeof(safetyEventInfo_s[MAX_SAFETY_EVENTS]) == 1000, "safety event block is 1000 bytes");
static_assert(offsetof(safetyEventInfo_s, kind) == 0, "kind at 0");
static_assert(offsetof(safetyEventInfo_s, time) == 4, "time at 4");
static_assert(offsetof(safetyEventInfo_s, deviceId) == 8, "deviceId at 8");
static_assert(offsetof(safetyEventInfo_s, alignment1) == 9, "alignment1 at 9");
static_assert(offsetof(safetyEventInfo_s, deviceType) == 12, "deviceType at 12");
static_assert(offsetof(safetyEventInfo_s, disarmed) == 16, "disarmed at 16");
static_assert(offsetof(safetyEventInfo_s, alignment2) == 17, "alignment2 at 17");

/* ---- Name tables -------------------------------------------------------- */

inline constexpr const char *sec_partition_names[MAX_PARTITION_ID + 1] = {
    "PARTITION_FULL",     "PARTITION_DAY",    "PARTITION_NIGHT", "PARTITION_PERIMETER", "PARTITION_ANNEX",
    "PARTITION_24_HOURS", "PARTITION_SAFETY", "PARTITION_PANIC", "PARTITION_FDN",       "MAX_PARTITION_ID",
};

inline constexpr const char *sec_state_names[MAX_SEC_STATE + 1] = {
    "STATE_ALARM", "STATE_DISARM", "STATE_EXIT_TIME", "STATE_ARM", "STATE_ENTRY_TIME", "MAX_SEC_STATE",
};

inline constexpr const char *sec_cmd_names[MAX_SEC_CMD + 1] = {
    "SEC_CMD_ARM_PARTITION",
    "SEC_CMD_ARM_PARTITION_IMMEDIATE",
    "SEC_CMD_FORCE_ARM_PARTITION",
    "SEC_CMD_FORCE_ARM_PARTITION_IMMEDIATE",
    "SEC_CMD_DISARM_PARTITION",
    "SEC_CMD_DISARM",
    "SEC_DETECTION_WITH_ENTRY_TIME_EVENT",
    "SEC_DETECTION_WALK_THROUGH_EVENT",
    "SEC_DETECTION_IMMEDIATE_EVENT",
    "SEC_TAMPER_EVENT",
    "SEC_DETECTION_24_HOURS_EVENT",
    "SEC_DETECTION_JAMMING_EVENT",
    "SEC_PANIC_EVENT",
    "SEC_SAFETY_FLOOD_EVENT",
    "SEC_SAFETY_FLOOD_SUBSIDED_EVENT",
    "SEC_SAFETY_SMOKE_EVENT",
    "SEC_SAFETY_SMOKE_SUBSIDED_EVENT",
    "SEC_SAFETY_GAS_EVENT",
    "SEC_SAFETY_GAS_SUBSIDED_EVENT",
    "MAX_SEC_CMD",
};

inline constexpr const char *sec_update_state_fail_reason_names[MAX_UPDATE_STATE_FAIL_REASON + 1] = {
    "SEC_REASON_TAMPER_OPEN",
    "SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN",
    "SEC_REASON_RFD_OPEN",
    "SEC_REASON_PARTITION_FDN_ALREADY_ARMED",
    "SEC_REASON_PARTITION_NOT_DISARM",
    "SEC_REASON_EMPTY_PARTITION",
    "SEC_REASON_PARTITION_ALREADY_DISARM",
    "SEC_REASON_CP_IN_LEARN_MODE",
    "SEC_REASON_CP_IN_INSTALLATION_MODE",
    "SEC_REASON_CP_IN_MAINTENANCE_MODE",
    "SEC_REASON_DEVICE_IN_SST_MODE",
    "SEC_REASON_DEVICE_SUPERVISORY_LOST",
    "SEC_REASON_PARTITION_NOT_ARMED",
    "SEC_REASON_ALL_DEVICES_IGNORED",
    "SEC_REASON_CANT_ARM_LINKED_PART",
    "SEC_REASON_CANT_ARM_BECAUSE_LINKED_PART",
    "SEC_REASON_LINKED_PART_ALREADY_ARM",
    "SEC_REASON_BAD_SEC_EVENT_FOR_PART",
    "SEC_REASON_PARTITION_PANIC_IN_ALARM",
    "SEC_REASON_STOP_EXIT_FOR_CERTIFICATION",
    "MAX_UPDATE_STATE_FAIL_REASON",
};

inline constexpr const char *device_arm_type_names[E_DEVICE_ARM_TYPE_PERIMETER + 1] = {
    "E_DEVICE_ARM_TYPE_NONE",     "E_DEVICE_ARM_TYPE_IMMEDIATE",    "E_DEVICE_ARM_TYPE_ENTRY_EXIT",
    "E_DEVICE_ARM_TYPE_24_HOURS", "E_DEVICE_ARM_TYPE_WALK_THROUGH", "E_DEVICE_ARM_TYPE_PERIMETER",
};

/* Indexed by update code minus 1: there is no code 0. */
inline constexpr const char *sec_update_cmd_names[MAX_SECURITY_UPDATE_STATE] = {
    "SECURITY_UPDATE_TO_DISARM_STATE_CMD",  "SECURITY_UPDATE_TO_ARM_STATE_CMD",   "SECURITY_UPDATE_TO_EXIT_STATE_CMD",
    "SECURITY_UPDATE_TO_ENTRY_STATE_CMD",   "SECURITY_UPDATE_TO_ALARM_STATE_CMD", "SECURITY_UPDATE_STATE_FAIL_CMD",
    "SECURITY_UPDATE_LINKED_ARM_STATE_CMD", "MAX_SECURITY_UPDATE_STATE",
};

/* Zone and arm-type names of the Hax edition's JSON protocol, indexed by
 * hax_zoneType and hax_armType (libstore's shmem_status.h). */
#define HAX_ZONE_TYPE_COUNT 4
#define HAX_ARM_TYPE_COUNT 3
inline constexpr const char *hax_zoneType_names[HAX_ZONE_TYPE_COUNT] = {"main", "perimeter", "safety", "panic"};
inline constexpr const char *hax_armType_names[HAX_ARM_TYPE_COUNT] = {"full", "partial1", "partial2"};

/* Alarm-type names, indexed by hax_alarmType. */
inline constexpr const char *hax_alarmType_names[HAX_ALARM_TYPE_COUNT] = {
    "none", "flood", "smoke", "gas", "intrusion", "panic", "duress", "shock",
};

/* ---- Name functions ------------------------------------------------------
 * The enumerator's own name; a value outside the table is logged (level
 * 80000) and named "ERR ENUM". They take the raw 32-bit value, as it arrives
 * in a record. */

#define SEC_VTL_ERR_ENUM "ERR ENUM"

/* The name of value in a table whose first entry names the value first; a
 * value outside first..last is logged as not a valid typeName, under the
 * calling name function and its line. */
template <size_t N>
inline const char *sec_vtl_nameFromTable(const char *const (&table)[N], uint32_t value, uint32_t first, uint32_t last,
                                         const char *typeName, const char *function = __builtin_FUNCTION(),
                                         int line = __builtin_LINE())
{
    if (value < first || value > last) {
        vtllog_printf_extend(VTLLOG_LEVEL_FATAL, "%d is not a valid %s", __FILE__, function, line,
                             static_cast<int>(value), typeName);
        return SEC_VTL_ERR_ENUM;
    }
    return table[value - first];
}

inline const char *stringFromSec_partition(uint32_t value)
{
    return sec_vtl_nameFromTable(sec_partition_names, value, PARTITION_FULL, MAX_PARTITION_ID, "sec_partition");
}

inline const char *stringFromSec_state(uint32_t value)
{
    return sec_vtl_nameFromTable(sec_state_names, value, STATE_ALARM, MAX_SEC_STATE, "sec_state");
}

inline const char *stringFromSec_cmd(uint32_t value)
{
    return sec_vtl_nameFromTable(sec_cmd_names, value, SEC_CMD_ARM_PARTITION, MAX_SEC_CMD, "sec_cmd");
}

inline const char *stringFromSec_update_state_fail_reason(uint32_t value)
{
    return sec_vtl_nameFromTable(sec_update_state_fail_reason_names, value, SEC_REASON_TAMPER_OPEN,
                                 MAX_UPDATE_STATE_FAIL_REASON, "sec_update_state_fail_reason");
}

/* Update codes start at 1: 0 is refused like a value above the table. */
inline const char *stringFromSec_Update_cmd(uint32_t value)
{
    return sec_vtl_nameFromTable(sec_update_cmd_names, value, SECURITY_UPDATE_TO_DISARM_STATE_CMD,
                                 MAX_SECURITY_UPDATE_STATE, "sec_update_cmd");
}

inline const char *hax_zoneType_str(uint32_t value)
{
    return sec_vtl_nameFromTable(hax_zoneType_names, value, 0, HAX_ZONE_TYPE_COUNT - 1, "hax_zoneType");
}

inline const char *hax_armType_str(uint32_t value)
{
    return sec_vtl_nameFromTable(hax_armType_names, value, 0, HAX_ARM_TYPE_COUNT - 1, "hax_armType");
}

inline const char *hax_alarmType_str(uint32_t value)
{
    return sec_vtl_nameFromTable(hax_alarmType_names, value, HAX_ALARM_TYPE_NONE, HAX_ALARM_TYPE_COUNT - 1,
                                 "hax_alarmType");
}

/* Arm types above the table are named in log lines, not logged. */
inline const char *stringFromDEVICE_ARM_TYPE_E(uint32_t value)
{
    return value <= E_DEVICE_ARM_TYPE_PERIMETER ? device_arm_type_names[value] : "Unknown E_DeviceArmType";
}

#endif /* SECURITY_VTL_H */
