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

/* ---- Operations ------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* Stub activation (local ids 1 to 32): writes the learned state and the serial number
 * (8 upper-case hexadecimal digits) into the prepared row of localId and
 * reloads the row into the shared area. 45 for a local id outside the family
 * or a serial number of 0, else the UPDATE's result. handleStubDeviceActivation
 * (shmem_devices.h) calls it. */
uint32_t vtldb_activateStubRfOutputs(int32_t localId, uint32_t serialNumber, uint8_t learnedState);

#ifdef __cplusplus
}
#endif

#endif /* DB_RFOUTPUTS_H */
