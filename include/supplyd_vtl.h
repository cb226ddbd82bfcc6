/*
 * supplyd's public codes: the commands other programs send to the power
 * manager and the records that go with them. Commands travel as the common
 * message record (common_vtl.h); none of these is answered.
 *
 * Only the codes that other deliverables publish today are listed; supplyd
 * adds its own when it is built. Records are little-endian with the byte
 * layouts asserted below.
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
    /* One zero byte, sent before a reboot while power saving is on; supplyd
     * takes it and does nothing. */
    POWER_MANAGER_CMD_BEFORE_REBOOT = 22,
} power_manager_cmd_e;

/* Command codes of the battery-bank handler on
 * "Process/POWER_MANAGER_MIREL_TOPIC" (topic id 45). */
typedef enum {
    /* S_Mirel_NewEvent: book the cellular energy use of a radio-technology
     * class. Any other data length is refused. */
    MIREL_MQTT_COMMAND_NEW_EVENT = 1,
} mirel_mqtt_cmd_e;

/* Events of MIREL_MQTT_COMMAND_NEW_EVENT. */
typedef enum {
    /* The radio technology changed: book the use of the class in
     * radioTechnology, the class before the change. */
    MIREL_EVENT_RADIO_TECH_CHANGED = 0,
    /* Book the use of the current class (_radioTech of the shared area). */
    MIREL_EVENT_CURRENT_RADIO_TECH = 1,
} mirel_event_e;

/* Data of MIREL_MQTT_COMMAND_NEW_EVENT. */
typedef struct {
    uint32_t event;          /* mirel_event_e */
    uint8_t radioTechnology; /* class 0 not attached, 1 2G, 2 3G, 3 4G */
    uint8_t pad_5[3];        /* zero */
} S_Mirel_NewEvent;

#define MIREL_NEW_EVENT_SIZE 8

static_assert(sizeof(S_Mirel_NewEvent) == MIREL_NEW_EVENT_SIZE, "S_Mirel_NewEvent is 8 bytes");
static_assert(offsetof(S_Mirel_NewEvent, event) == 0, "event at 0");
static_assert(offsetof(S_Mirel_NewEvent, radioTechnology) == 4, "radioTechnology at 4");
static_assert(offsetof(S_Mirel_NewEvent, pad_5) == 5, "pad_5 at 5");

#ifdef __cplusplus
}
#endif

#endif /* SUPPLYD_VTL_H */
