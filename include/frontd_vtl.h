/*
 * frontd's public header: the command codes of its topic
 * "Process/FRONTD_TOPIC" (topic id 4) that other programs send. Commands
 * travel as the common message record (common_vtl.h); none is answered.
 *
 * Only the codes that other deliverables publish today are listed; frontd
 * adds its own when it is built.
 */
#ifndef FRONTD_VTL_H
#define FRONTD_VTL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Command codes on "Process/FRONTD_TOPIC". */
typedef enum {
    /* A 16-bit indication id to show (a sound, a LED pattern). */
    FRONTD_INDICATION = 0,
    /* Two data bytes, not read: refresh the call-button (SD) LED from the
     * shared panel state. */
    FRONTD_CALL_BUTTON_REFRESH = 1,
    /* Two data bytes, not read: refresh the chime-button LED. */
    FRONTD_CHIME_BUTTON_REFRESH = 2,
    /* Two data bytes, not read: refresh the open-tamper indication from the
     * shared panel state (after a device was removed). */
    FRONTD_STATUS_REFRESH = 3,
    /* Two data bytes, not read: a device saw a shock or pulse (LED). */
    FRONTD_LED_PULSE_DETECTION = 4,
    /* Two data bytes {u8 on, 0}: the GSM LED on or off. */
    FRONTD_GSM_LED = 9,
} frontd_cmd_e;

/* Data length of FRONTD_STATUS_REFRESH; senders send zero bytes. */
#define FRONTD_STATUS_REFRESH_DATA_SIZE 2

/* Indications of FRONTD_INDICATION that other programs ask for. */
#define FRONTD_INDICATION_POWER_SAVE_LED_ON 2u   /* CPUI_POWER_SAVE_MODE_LED_ON_STATE */
#define FRONTD_INDICATION_POWER_SAVE_LED_OFF 3u  /* CPUI_POWER_SAVE_MODE_LED_OFF_STATE */
#define FRONTD_INDICATION_PLUGIN_LED_OFF 11u     /* CPUI_PULGIN_INDICATION_LED_OFF_STATE */
#define FRONTD_INDICATION_OPERATIONAL_LED_ON 12u /* CPUI_OPERATIONAL_LED_ON_STATE */
#define FRONTD_INDICATION_LOW_BATTERY_ON 33u     /* CPUI_LOW_BATTERY_CONDITION_ON_STATE */
#define FRONTD_INDICATION_LOW_BATTERY_OFF 34u    /* CPUI_LOW_BATTERY_CONDITION_OFF_STATE */
#define FRONTD_INDICATION_MAIN_POWER_ON 38u      /* CPUI_MAIN_POWER_STATUS_ON_STATE */
#define FRONTD_INDICATION_MAIN_POWER_OFF 39u     /* CPUI_MAIN_POWER_STATUS_OFF_STATE */
#define FRONTD_INDICATION_PANIC_ON 49u /* CPUI_PANIC_ON_STATE: the panic LED fixed red */
#define FRONTD_INDICATION_PANIC 51u
#define FRONTD_INDICATION_GOOD_BEEP 98u /* CPUI_GOOD_BEEP_STATE */
#define FRONTD_INDICATION_BAD_BEEP 99u  /* CPUI_BAD_BEEP_STATE */
#define FRONTD_INDICATION_CHIME 100u
#define FRONTD_INDICATION_PLUG_OUT_BEEP 106u /* CPUI_PLUG_OUT_BEEP_STATE */
/* The zone indications of a magnet (ids 1 to 9): on, then back off. */
#define FRONTD_INDICATION_ZONE_ON_BASE 144u    /* + the magnet's id */
#define FRONTD_INDICATION_ZONE_OFF_BASE 160u   /* + the magnet's id */
#define FRONTD_INDICATION_LEARN_GOOD_BEEP 254u /* a device was learned: the good-beep sequence */

#ifdef __cplusplus
}
#endif

#endif /* FRONTD_VTL_H */
