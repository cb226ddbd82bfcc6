/*
 * Table `rf_inputs`: one row per learned RF input (Jy2 and Jy5 smoke and heat
 * detectors, the Cvo button, a Trux magnet learned as an input), local ids 1
 * to 8.
 *
 * The fields every device has (serial number, type, bypass flag, radio level,
 * status block) live in the device row `Devices_s` at global id
 * RFINPUTS_GLOBAL_ID_OFFSET (shmem_devices.h) + local id; the input's own
 * settings live in the `rfinputs_tbl_t` record of its local id, below. Fields
 * are named after the column they mirror. Callers of the Jy5 and common-field
 * setters pass whole records of this layout.
 */
#ifndef DB_RFINPUTS_H
#define DB_RFINPUTS_H

#include "shmem_devices.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

/* Columns 0 to 42; the loader takes them by index. */
#define RF_INPUTS_COLUMNS 43

/* Local ids 1 to 8; the shared record keeps entries 0 to 8 (0 is never an
 * input). */
#define RFINPUTS_SHMEM_RECORDS (MAX_RF_INPUTS_DEVICES + 1)

/* 62 characters and the terminator. */
#define RFINPUTS_LABEL_SIZE 63

typedef struct {
    uint32_t rfInputs_common_inputDeviceType;
    uint8_t rfInputs_common_enabled;              /* flag */
    uint8_t rfInputs_input_ledEnabled;            /* flag */
    uint8_t rfInputs_common_firstPriorityCamera;  /* camera local id, 0 none */
    uint8_t rfInputs_common_secondPriorityCamera; /* camera local id, 0 none */
    char rfInputs_common_zoneLabel[RFINPUTS_LABEL_SIZE];
    uint8_t rfinputs_jy2_safetysnooze; /* also the Jy5 hush time */
    uint16_t rfInputs_common_infointerval;
    uint8_t pad_74[2];
    uint32_t rfinputs_enhancedPeriodicSupervisory; /* minutes, 0 none */
    uint16_t rfInputs_common_periodicBitExec;
    uint8_t rfinputs_jy5_statusLink; /* flag */
    uint8_t rfinputs_jy5_preSmokeThreshold;
    uint8_t rfinputs_jy5_preLowBattAlarm;
    uint8_t rfinputs_jy5_smokeLevelMonitoring;
    uint8_t rfinputs_jy5_temperatureLevelMonitoring;
    uint8_t rfinputs_jy5_heatAlarmMonitoring; /* flag */
} rfinputs_tbl_t;

static_assert(sizeof(rfinputs_tbl_t) == 88, "rfinputs_tbl_t is 88 bytes");
static_assert(offsetof(rfinputs_tbl_t, rfInputs_common_inputDeviceType) == 0, "inputDeviceType at 0");
static_assert(offsetof(rfinputs_tbl_t, rfInputs_common_enabled) == 4, "enabled at 4");
static_assert(offsetof(rfinputs_tbl_t, rfInputs_input_ledEnabled) == 5, "ledEnabled at 5");
static_assert(offsetof(rfinputs_tbl_t, rfInputs_common_firstPriorityCamera) == 6, "firstPriorityCamera at 6");
static_assert(offsetof(rfinputs_tbl_t, rfInputs_common_secondPriorityCamera) == 7, "secondPriorityCamera at 7");
static_assert(offsetof(rfinputs_tbl_t, rfInputs_common_zoneLabel) == 8, "zoneLabel at 8");
static_assert(offsetof(rfinputs_tbl_t, rfinputs_jy2_safetysnooze) == 71, "safetysnooze at 71");
static_assert(offsetof(rfinputs_tbl_t, rfInputs_common_infointerval) == 72, "infointerval at 72");
static_assert(offsetof(rfinputs_tbl_t, pad_74) == 74, "pad_74 at 74");
static_assert(offsetof(rfinputs_tbl_t, rfinputs_enhancedPeriodicSupervisory) == 76,
              "enhancedPeriodicSupervisory at 76");
static_assert(offsetof(rfinputs_tbl_t, rfInputs_common_periodicBitExec) == 80, "periodicBitExec at 80");
static_assert(offsetof(rfinputs_tbl_t, rfinputs_jy5_statusLink) == 82, "statusLink at 82");
static_assert(offsetof(rfinputs_tbl_t, rfinputs_jy5_preSmokeThreshold) == 83, "preSmokeThreshold at 83");
static_assert(offsetof(rfinputs_tbl_t, rfinputs_jy5_preLowBattAlarm) == 84, "preLowBattAlarm at 84");
static_assert(offsetof(rfinputs_tbl_t, rfinputs_jy5_smokeLevelMonitoring) == 85, "smokeLevelMonitoring at 85");
static_assert(offsetof(rfinputs_tbl_t, rfinputs_jy5_temperatureLevelMonitoring) == 86,
              "temperatureLevelMonitoring at 86");
static_assert(offsetof(rfinputs_tbl_t, rfinputs_jy5_heatAlarmMonitoring) == 87, "heatAlarmMonitoring at 87");

/* ---- Operations ------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* Stub activation (local ids 1 to 8): writes the learned state and the serial number
 * (8 upper-case hexadecimal digits) into the prepared row of localId and
 * reloads the row into the shared area. 45 for a local id outside the family
 * or a serial number of 0, else the UPDATE's result. handleStubDeviceActivation
 * (shmem_devices.h) calls it. */
uint32_t vtldb_activateStubRfInput(int32_t localId, uint32_t serialNumber, uint8_t learnedState);

#ifdef __cplusplus
}
#endif

#endif /* DB_RFINPUTS_H */
