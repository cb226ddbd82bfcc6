/*
 * Table `rf_outputs`: one row per learned RF output (Danalock smart locks),
 * local ids 1 to 32.
 *
 * The fields every device has (serial number, type, last-seen time, radio
 * level, status block) live in the device row `Devices_s` at global id
 * RFOUTPUTS_GLOBAL_ID_OFFSET (shmem_devices.h) + local id; the output's own
 * settings live in the `rfoutputs_tbl_t` record of its local id, below. Fields
 * are named after the column they mirror. The Danalock instance setter takes
 * whole records of this layout.
 */
#ifndef DB_RFOUTPUTS_H
#define DB_RFOUTPUTS_H

#include "shmem_devices.h"

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Columns 0 to 36; the loader takes them by index and skips column 9. */
#define RF_OUTPUTS_COLUMNS 37

/* Local ids 1 to 32; the shared record keeps entries 0 to 32 (0 is never an
 * output). */
#define RFOUTPUTS_SHMEM_RECORDS (MAX_RF_OUTPUTS_DEVICES + 1)

/* 62 characters and the terminator, for the label and the cylinder text. */
#define RFOUTPUTS_LABEL_SIZE 63
#define RFOUTPUTS_CYLINDER_INFO_SIZE 63

typedef struct {
    uint8_t rfOutputs_common_enabled; /* flag */
    char rfOutputs_common_zoneLabel[RFOUTPUTS_LABEL_SIZE];
    uint32_t rfOutputs_newDevicesCommon_periodicSupervisory; /* minutes */
    uint32_t rfOutputs_enhancedPeriodicSupervisory;          /* minutes, 0 none */
    uint32_t rfOutputs_newDevicesCommon_periodicBitExecution;
    uint8_t rfOutputs_dlck_linkedMagnet; /* RF detector local id, 0 none */
    uint8_t rfOutputs_dlck_holdBackLatch;
    uint8_t rfOutputs_dlck_asyncCylinder;
    uint8_t rfOutputs_dlck_lockBeforePartialArm;   /* flag */
    uint8_t rfOutputs_dlck_lockBeforeFullArm;      /* flag */
    uint8_t rfOutputs_dlck_unlockAfterDisarm;      /* flag */
    uint8_t rfOutputs_dlck_lockBeforePerimeterArm; /* flag */
    uint8_t rfOutputs_dlck_batteryLowPercentage;
    uint8_t rfOutputs_dlck_enableLed; /* flag */
    uint8_t rfOutputs_dlck_patchSoftwareVersion;
    uint8_t pad_86[2];
    uint32_t rfOutputs_dlck_danalockMotherBoardVersions;
    uint16_t rfOutputs_dlck_antiReplyAttackCounter;
    uint16_t rfOutputs_dlck_autoLockTime; /* minutes */
    uint8_t rfOutputs_dlck_doorStatusForCalibration;
    char rfOutputs_dlck_cylinderInfo[RFOUTPUTS_CYLINDER_INFO_SIZE];
    int32_t rfOutputs_dlck_actionTime; /* seconds since the epoch */
} rfoutputs_tbl_t;

static_assert(sizeof(rfoutputs_tbl_t) == 164, "rfoutputs_tbl_t is 164 bytes");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_common_enabled) == 0, "enabled at 0");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_common_zoneLabel) == 1, "zoneLabel at 1");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_newDevicesCommon_periodicSupervisory) == 64,
              "periodicSupervisory at 64");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_enhancedPeriodicSupervisory) == 68,
              "enhancedPeriodicSupervisory at 68");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_newDevicesCommon_periodicBitExecution) == 72,
              "periodicBitExecution at 72");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_linkedMagnet) == 76, "linkedMagnet at 76");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_holdBackLatch) == 77, "holdBackLatch at 77");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_asyncCylinder) == 78, "asyncCylinder at 78");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_lockBeforePartialArm) == 79, "lockBeforePartialArm at 79");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_lockBeforeFullArm) == 80, "lockBeforeFullArm at 80");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_unlockAfterDisarm) == 81, "unlockAfterDisarm at 81");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_lockBeforePerimeterArm) == 82, "lockBeforePerimeterArm at 82");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_batteryLowPercentage) == 83, "batteryLowPercentage at 83");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_enableLed) == 84, "enableLed at 84");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_patchSoftwareVersion) == 85, "patchSoftwareVersion at 85");
static_assert(offsetof(rfoutputs_tbl_t, pad_86) == 86, "pad_86 at 86");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_danalockMotherBoardVersions) == 88,
              "danalockMotherBoardVersions at 88");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_antiReplyAttackCounter) == 92, "antiReplyAttackCounter at 92");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_autoLockTime) == 94, "autoLockTime at 94");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_doorStatusForCalibration) == 96,
              "doorStatusForCalibration at 96");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_cylinderInfo) == 97, "cylinderInfo at 97");
static_assert(offsetof(rfoutputs_tbl_t, rfOutputs_dlck_actionTime) == 160, "actionTime at 160");

/* ---- Operations (libstore, db_RfOutputs.cpp) --------------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of localId into the device row (global id 164 + localId) and
 * the output record of the area as the caller mapped it (column 9 is not
 * read). 0 also when there is no such row (nothing changes); 19 when the row
 * has an unknown column (the known ones are taken); 2 for a NULL area; else
 * the access layer's code. */
uint32_t vtldb_getRfOutputs(struct shared_memory_s *area, int32_t localId);

/* Inserts (or replaces) the row of localId with the serial number, device
 * type and learned state; manufacturer is not stored. 45 for a serial number
 * of 0 or a local id outside 0 to 32; a failure is logged. */
uint32_t addRfOutputsDevice(uint32_t serialNumber, uint32_t manufacturer, uint32_t deviceType, int32_t localId,
                            uint8_t learnedState);

/* Adds an RF output at the caller's local id (1 to 32): manufacturer 1 only,
 * no second row with the same serial number and type. Inserts the row, counts
 * it, reloads it and fills the device row (manufacturer code "151617", last
 * seen 0). The new global id (165 to 196), or -1. */
int32_t vtldb_addRfOutputsDevice(uint32_t serialNumber, uint32_t manufacturer, uint32_t deviceType, int32_t localId,
                                 uint8_t learnedState);

/* Copies the whole record over the output record of localId (1 to 32), then
 * stores the lock settings (hold-back latch, asynchronous cylinder,
 * battery-low percentage, the four arming flags, auto-lock time, self-test
 * period, door status for calibration) in the row. 72 for another local id,
 * a NULL record or no shared area; else the statement's result. */
uint32_t vtldb_ModifyDlckInstance(const rfoutputs_tbl_t *record, int32_t localId);

/* Stores the anti-replay counter of lock localId (1 to 32) in the record,
 * then in the row. 72 for another local id or no shared area; else the
 * statement's result. */
uint32_t vtldb_ModifyDlckAntiReplayCounter(uint16_t localId, uint16_t counter);

/* Links magnet detector magnetId (1 to 128) to lock localId (1 to 32):
 * record, then row. 72 for ids outside those ranges or no shared area; 4
 * (logged) when another learned lock links that magnet; else the statement's
 * result. */
uint32_t vtldb_LinkMagnet(uint16_t localId, uint16_t magnetId);

/* Takes lock localId's (1 to 32) versions from the constant data of its
 * device row (motherboard version 100 x camera major + 10 x camera minor +
 * camera build; patch version the hardware-capabilities byte) into the record
 * and the row. deviceType, which callers pass, is not used. 72 for another
 * local id or no shared area; else the statement's result. */
uint32_t vtldb_addDanalockVersionCD(int32_t localId, uint32_t deviceType);

/* Counts the rows of deviceType that are not free into *count. 45 for a NULL
 * count or a manufacturer of 0; else the query's result (logged on failure,
 * *count then unchanged). */
uint32_t vtldb_getNumberLearnedRfOutputs(uint8_t *count, uint32_t manufacturer, uint32_t deviceType);

/* Stores the time of the last action of lock localId (1 to 32) in the record,
 * then in the row. 72 for another local id or no shared area; else the
 * statement's result. */
uint32_t vtldb_updateDlckActionTime(int32_t localId, int32_t time);

/* Stub activation: writes the learned state and the serial number (8
 * upper-case hexadecimal digits) into the prepared row of localId and reloads
 * the row into the shared area ("vtldb_getRfOutputs FAILED" when that fails).
 * 45 ("Invalid device index: %d") for a local id outside 0 to 32 or a serial
 * number of 0, else the UPDATE's result. handleStubDeviceActivation
 * (shmem_devices.h) calls it. */
uint32_t vtldb_activateStubRfOutputs(int32_t localId, uint32_t serialNumber, uint8_t learnedState);

/* Logs the output of localId at level 30000, with the caller's label when one
 * is given. */
void vtldb_rfoutputsTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller);

/* True for the global ids of the RF output rows, 164 to 196. */
bool vtldb_isRfOutput(uint8_t globalId);

#ifdef __cplusplus
}
#endif

#endif /* DB_RFOUTPUTS_H */
