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
#include <stdbool.h>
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

/* ---- Operations (libstore, db_RfInputs.cpp) ---------------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of localId into the device row (global id 155 + localId) and
 * the input record of the area as the caller mapped it. The row's last-seen
 * date is not read (the device row keeps 0); a stored input device type of 0
 * loads as 5 for a Cvo (43) and 3 for a Jy2 (55) or Jy5 (83). 0 also when
 * there is no such row (nothing changes); 19 when the row has an unknown
 * column (the known ones are taken); 2 for a NULL area; else the access
 * layer's code. */
uint32_t vtldb_getRfInputs(struct shared_memory_s *area, int32_t localId);

/* Inserts (or replaces) the row of localId with the serial number, device
 * type, learned state and input device type; manufacturer is not stored.
 * 45 for a serial number of 0 or a local id outside 0 to 8. */
uint32_t addRfInputsDevice(uint32_t serialNumber, uint32_t manufacturer, uint32_t deviceType, uint32_t inputDeviceType,
                           int32_t localId, uint8_t learnedState);

/* Adds an RF input: manufacturer 1 only, no second row with the same serial
 * number and type; localId 0 takes the first free local id, a given one must
 * be free. Inserts the row (input device type 3 for types 55 and 83, else 5),
 * counts it, reloads it and fills the device row (manufacturer code
 * "151617", last seen 0). The new global id (156 to 163), or -1. */
int32_t vtldb_addRfInputsDevice(uint32_t serialNumber, uint32_t manufacturer, uint32_t deviceType, int32_t localId,
                                uint8_t learnedState);

/* Stub activation: writes the learned state and the serial number (8
 * upper-case hexadecimal digits) into the prepared row of localId and reloads
 * the row into the shared area ("vtldb_getRfInputs FAILED" when that fails).
 * 45 for a local id outside 0 to 8 or a serial number of 0, else the UPDATE's
 * result. handleStubDeviceActivation (shmem_devices.h) calls it. */
uint32_t vtldb_activateStubRfInput(int32_t localId, uint32_t serialNumber, uint8_t learnedState);

/* Copies the whole record over the input record of localId (1 to 8), then
 * stores its Jy5 settings, information interval, self-test period and snooze
 * time in the row. 72 for another local id, a NULL record or no shared area;
 * else the statement's result. */
uint32_t vtldb_ModifyJy5Instance(const rfinputs_tbl_t *record, int32_t localId);

/* Stores the record's label, enabled flag, cameras, input device type and LED
 * flag, and infoInterval and bypass, in the row of localId (1 to 8); only
 * when that succeeded, copies the record into the input record with
 * infoInterval, and sets the device row's bypass flag. 4 for a NULL record,
 * 45 for another local id, else the statement's result. */
uint32_t vtldb_modifyRfInputDbFields(const rfinputs_tbl_t *record, uint16_t infoInterval, uint8_t bypass,
                                     int32_t localId);

/* Logs the input of localId at level 30000, with the caller's label when one
 * is given; the tamper line shows 1 when either tamper flag is set. */
void vtldb_rfinputsTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller);

/* Writes every input whose device row is not free back to its row (the last
 * seen time included, as a date). 0; 2 without a shared area. */
uint32_t vtldb_setRfInputsTableFromShmem(void);

/* True for the global ids of the RF input rows, 155 to 163. */
bool vtldb_isRfInput(uint8_t globalId);

#ifdef __cplusplus
}
#endif

#endif /* DB_RFINPUTS_H */
