/*
 * radiod's public header: the command codes of its topic "Process/RF_MANAGER"
 * (topic id 10) and the records other programs send with them. Commands
 * travel as the common message record (common_vtl.h).
 *
 * Only the codes that other deliverables publish today are listed; radiod
 * adds its own when it is built.
 */
#ifndef RADIOD_VTL_H
#define RADIOD_VTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Command codes on "Process/RF_MANAGER". */
typedef enum {
    /* Two bytes: a GPIO number of the radio chip and the level to set it to.
     * radiod logs the outcome; nothing is answered. */
    RADIOD_MQTT_API_CMD_TYPE_SET_CC_GPIO = 35,
} radiod_mqtt_api_cmd_e;

/* Data length of RADIOD_MQTT_API_CMD_TYPE_SET_CC_GPIO. */
#define RADIOD_SET_CC_GPIO_SIZE 2

#ifdef __cplusplus
}
#endif

#endif /* RADIOD_VTL_H */
