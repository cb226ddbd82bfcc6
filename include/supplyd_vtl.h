/*
 * supplyd's public codes: the commands other programs send to the power
 * manager and the records that go with them. Commands travel as the common
 * message record (common_vtl.h); none of these is answered.
 *
 * Records are little-endian with the byte layouts asserted below. On
 * "Process/POWER_MANAGER" and "Process/BATT_MANAGER" the data is the record
 * of the microcontroller link as the edition frames it: on Qub+ the payload
 * starts at byte 5 and the record is one byte longer than header and payload;
 * on Hax it is the data itself; on Xel and Zep the first byte (Xel's battery
 * records: then the level byte).
 */
#ifndef SUPPLYD_VTL_H
#define SUPPLYD_VTL_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Command codes on "Process/POWER_MANAGER" (topic id 21). */
typedef enum {
    POWER_INDICATION_AC_STATE = 1,        /* 1 byte: 1 mains connected */
    POWER_INDICATION_NXP_PSM_ENTERED = 2, /* the microcontroller entered power save */
    POWER_INDICATION_NXP_PSM_EXITED = 3,  /* and left it */
    POWER_INDICATION_CHARGER_FAULT = 5,
    POWER_INDICATION_NO_BATTERY = 6,
    POWER_INDICATION_BAD_BATTERY = 7,
    POWER_INDICATION_CHARGING = 8,
    POWER_INDICATION_BATTERY_PRESENT = 9,
    POWER_INDICATION_ENFORCE_PSM = 10,
    POWER_INDICATION_SHUTDOWN_REQUEST = 11,
    POWER_INDICATION_IGNORED_21 = 21,
    /* One zero byte, sent before a reboot while power saving is on; supplyd
     * takes it and does nothing. */
    POWER_MANAGER_CMD_BEFORE_REBOOT = 22,
    POWER_INDICATION_BSM_CONFIGURATION = 23, /* the battery-save setting changed */
    POWER_INDICATION_SAFETY_EVENT = 24,      /* byte 0: 1 a safety alarm, 0 its end */
    POWER_INDICATION_WORK_LOW_POWER = 25,    /* byte 0: 1 work as if a battery were present */
} power_manager_cmd_e;

/* Command codes on "Process/BATT_MANAGER" (topic id 22). */
typedef enum {
    E_BATTERY_INDICATION_VOLTAGE_VALUE = 1,  /* u16 millivolts (Xel, Zep: a percentage byte) */
    E_BATTERY_INDICATION_LOW_STATE = 2,      /* 1 byte: 0 low, 1 restored */
    E_BATTERY_INDICATION_DEAD_STATE = 3,     /* 1 byte: 0 dead, 1 restored */
    E_BATTERY_INDICATION_EXIST_STATE = 4,    /* 1 byte: 1 present */
    E_BATTERY_INDICATION_CHARGER_STATE = 5,  /* 1 byte: 1 charging */
    E_BATTERY_INDICATION_ALL_PARAMS = 6,     /* u16 voltage, low, dead, present, charger */
    E_BATTERY_INDICATION_EXTREME_LOW = 8,    /* 1 byte */
    E_BATTERY_INDICATION_GOOD = 9,           /* 1 byte */
    E_BATTERY_INDICATION_FULLY_CHARGED = 10, /* 1 byte */
} E_BATTERY_INDICATION;

/* The power state supplyd multicasts on "Multicast/POWER_MULTICAST_TOPIC"
 * (topic id 23), command 0: a u32 PowerSaveModeState (shmem_status.h). */
#define POWER_MULTICAST_STATE_CMD 0

/* Command codes of the battery-bank handler on
 * "Process/POWER_MANAGER_MIREL_TOPIC" (topic id 45). */
typedef enum {
    /* A new battery-bank configuration: the 32-byte controlPanelMirelParams_s
     * of libstore (db_PanelConfig.h). Any other data length is refused. */
    MIREL_MQTT_COMMAND_CONFIGURE = 0,
    /* S_Mirel_NewEvent: book an energy use. Any other data length is
     * refused. */
    MIREL_MQTT_COMMAND_NEW_EVENT = 1,
    MIREL_MQTT_COMMAND_CBK_REQUEST = 2, /* no data: report the remaining capacity */
    MIREL_MQTT_COMMAND_AC_REMOVED = 3,  /* no data: pause the accounting */
    MIREL_MQTT_COMMAND_AC_RESTORED = 4, /* no data: resume it */
} mirel_mqtt_cmd_e;

/* Events of MIREL_MQTT_COMMAND_NEW_EVENT. */
typedef enum {
    /* The radio technology changed: book the time since the last update at
     * the rate of radioTechnology, the class in use before the change. */
    MIREL_EVENT_RADIO_TECH_CHANGED = 0,
    /* A video was taken: book its energy and the cellular energy since the
     * last update at the current class (_radioTech of the shared area). */
    MIREL_EVENT_VIDEO_TAKEN = 1,
} mirel_event_e;

/* Data of MIREL_MQTT_COMMAND_NEW_EVENT. */
typedef struct {
    uint32_t event;          /* mirel_event_e */
    uint8_t radioTechnology; /* class 0 not attached, 1 2G, 2 3G, 3 4G */
    uint8_t pad_5[3];        /* zero */
} S_Mirel_NewEvent;

#define MIREL_NEW_EVENT_SIZE 8
#define MIREL_CONFIGURE_SIZE 32 /* sizeof(controlPanelMirelParams_s) */

static_assert(sizeof(S_Mirel_NewEvent) == MIREL_NEW_EVENT_SIZE, "S_Mirel_NewEvent is 8 bytes");
static_assert(offsetof(S_Mirel_NewEvent, event) == 0, "event at 0");
static_assert(offsetof(S_Mirel_NewEvent, radioTechnology) == 4, "radioTechnology at 4");
static_assert(offsetof(S_Mirel_NewEvent, pad_5) == 5, "pad_5 at 5");

#ifdef __cplusplus
}
#endif

#endif /* SUPPLYD_VTL_H */
