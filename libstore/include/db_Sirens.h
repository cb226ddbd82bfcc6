/*
 * Table `sirens`: one row per learned RF siren, local ids 1 to 8.
 *
 * A siren row is split in the shared panel-state record: the fields every
 * device has (serial number, type, last-seen time, status block, information
 * interval) live in the device row `Devices_s` at global id
 * SIRENS_GLOBAL_ID_OFFSET (shmem_devices.h) + local id; the siren's own
 * settings live in the `sirens_s` record of its local id, below. Fields are
 * named after the column they mirror.
 */
#ifndef DB_SIRENS_H
#define DB_SIRENS_H

#include "shmem_devices.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

/* Columns 0 to 32; the loader takes them by index. */
#define SIRENS_COLUMNS 33

/* Local ids 1 to 8; the shared record keeps entries 0 to 8 (0 is never a
 * siren). */
#define SIRENS_SHMEM_RECORDS (MAX_SIRENS_DEVICES + 1)

/* 62 characters and the terminator. */
#define SIRENS_LABEL_SIZE 63

/* The siren record; log lines name the row type "sirens_tbl_t". */
typedef struct {
    uint8_t sirens_device_serviceModeEnabled; /* flag */
    char sirens_common_label[SIRENS_LABEL_SIZE];
    uint8_t sirens_siren_enableSound;                   /* flag */
    uint8_t sirens_siren_enableFlashLightsStrobes;      /* flag */
    uint8_t sirens_siren_wylSound_enablePerimeterSound; /* flag */
    uint8_t pad_67;
    uint32_t sirens_siren_wylSound_perimeterSound; /* level 0..3 */
    uint32_t sirens_siren_wylSound_securitySound;  /* level 0..3 */
    uint32_t sirens_siren_wylSound_entryExitBeeps; /* level 0..3 */
    uint32_t sirens_siren_wylSound_chime;          /* level 0..3 */
    uint32_t sirens_common_periodicSupervisory;    /* minutes */
    uint32_t sirens_enhancedPeriodicSupervisory;   /* minutes, 0 none */
    uint8_t sirens_ve_voiceCallSoundLevel;
    uint8_t pad_93[3];
    int32_t sirens_status_service_Timestamp; /* seconds since the epoch */
} sirens_s;

static_assert(sizeof(sirens_s) == 100, "sirens_s is 100 bytes");
static_assert(offsetof(sirens_s, sirens_device_serviceModeEnabled) == 0, "serviceModeEnabled at 0");
static_assert(offsetof(sirens_s, sirens_common_label) == 1, "label at 1");
static_assert(offsetof(sirens_s, sirens_siren_enableSound) == 64, "enableSound at 64");
static_assert(offsetof(sirens_s, sirens_siren_enableFlashLightsStrobes) == 65, "enableFlashLightsStrobes at 65");
static_assert(offsetof(sirens_s, sirens_siren_wylSound_enablePerimeterSound) == 66, "enablePerimeterSound at 66");
static_assert(offsetof(sirens_s, pad_67) == 67, "pad_67 at 67");
static_assert(offsetof(sirens_s, sirens_siren_wylSound_perimeterSound) == 68, "perimeterSound at 68");
static_assert(offsetof(sirens_s, sirens_siren_wylSound_securitySound) == 72, "securitySound at 72");
static_assert(offsetof(sirens_s, sirens_siren_wylSound_entryExitBeeps) == 76, "entryExitBeeps at 76");
static_assert(offsetof(sirens_s, sirens_siren_wylSound_chime) == 80, "chime at 80");
static_assert(offsetof(sirens_s, sirens_common_periodicSupervisory) == 84, "periodicSupervisory at 84");
static_assert(offsetof(sirens_s, sirens_enhancedPeriodicSupervisory) == 88, "enhancedPeriodicSupervisory at 88");
static_assert(offsetof(sirens_s, sirens_ve_voiceCallSoundLevel) == 92, "voiceCallSoundLevel at 92");
static_assert(offsetof(sirens_s, pad_93) == 93, "pad_93 at 93");
static_assert(offsetof(sirens_s, sirens_status_service_Timestamp) == 96, "service_Timestamp at 96");

#endif /* DB_SIRENS_H */
