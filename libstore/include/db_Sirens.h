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

/* ---- Operations (libstore, db_Sirens.cpp) ------------------------------------ */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of localId into the device row (global id 197 + localId) and
 * the siren record of the area as the caller mapped it. 0 also when there is
 * no such row (nothing changes); 19 when the row has an unknown column (the
 * known ones are taken); 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getSirens(struct shared_memory_s *area, int32_t localId);

/* Inserts (or replaces) the row of localId with the serial number, device
 * type and learned state 1; manufacturer and learnedState are not stored.
 * 45 for a serial number of 0 or a local id outside 0 to 8. */
uint32_t addSirenDevice(uint32_t serialNumber, uint32_t deviceType, uint32_t manufacturer, int32_t localId,
                        uint8_t learnedState);

/* Stores the sound settings and the information interval in the row of
 * localId; only when that succeeded, in the siren record and the device row.
 * Returns the statement's result (45 for a local id outside 0 to 8). */
uint32_t vtldb_addSirenDbFields(uint8_t enablePerimeterSound, uint32_t perimeterSound, uint32_t securitySound,
                                uint32_t entryExitBeeps, uint32_t chime, uint16_t infoInterval, int32_t localId);

/* Stamps the siren's service time with now: the record first, then the row.
 * Returns the statement's result (45 for a local id outside 0 to 8). */
uint32_t vtldb_updateServiceTimestamp(int32_t localId);

/* Writes every siren whose device row is not free back to its row (columns 1
 * to 32). 0; 2 without a shared area. */
uint32_t vtldb_setSirensTableFromShmem(void);

/* Logs the siren of localId at level 30000, with the caller's label when one
 * is given. */
void vtldb_sirensTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller);

/* Stub activation: the prepared row of localId gets learned state 1 and the
 * serial number, then is reloaded into the shared area; deviceType is not
 * used. 45 ("Invalid device index: %d") for a local id outside 0 to 8 or a
 * serial number of 0; 16 when the reload failed; else the UPDATE's result. */
uint32_t vtldb_activateStubSiren(int32_t localId, uint32_t serialNumber, uint32_t deviceType);

#ifdef __cplusplus
}
#endif

#endif /* DB_SIRENS_H */
