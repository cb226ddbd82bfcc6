/*
 * Table `tag_readers`: one row per learned tag reader (Lq5 and the keypad tag
 * reader), local ids 1 to 8.
 *
 * The fields every device has (serial number, type, last-seen time, radio
 * level, status block, information interval, last RF sequence number) live in
 * the device row `Devices_s` at global id TAGREADERS_GLOBAL_ID_OFFSET
 * (shmem_devices.h) + local id; the reader's own settings live in the
 * `tagreaders_tbl_t` record of its local id, below. Fields are named after the
 * column they mirror.
 *
 * The record is 124 bytes: callers hand whole records to the instance setter.
 * The pad_ bytes are not filled by the table.
 */
#ifndef DB_TAGREADERS_H
#define DB_TAGREADERS_H

#include "shmem_devices.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

/* Columns 0 to 41; the loader takes them by index. */
#define TAG_READERS_COLUMNS 42

/* Local ids 1 to 8; the shared record keeps entries 0 to 8 (0 is never a
 * reader). */
#define TAGREADERS_SHMEM_RECORDS (MAX_TAG_READERS_DEVICES + 1)

/* 62 characters and the terminator. */
#define TAGREADERS_LABEL_SIZE 63

typedef struct {
    uint8_t tagReaders_common_firstPriorityCamera;  /* camera local id, 0 none */
    uint8_t tagReaders_common_secondPriorityCamera; /* camera local id, 0 none */
    uint8_t pad_2;
    char tagReaders_common_zoneLabel[TAGREADERS_LABEL_SIZE];
    uint8_t tagReaders_lq5_functionality;
    uint8_t pad_67;
    /* Button functions (eTrButtonFunction: 1 day, 2 night, 3 perimeter, 4 annex);
     * the table stores the lower-right one as function - 2. */
    uint32_t tagReaders_lq5_upperLeft;
    uint32_t tagReaders_lq5_upperRight;
    uint32_t tagReaders_lq5_lowerLeft;
    uint32_t tagReaders_lq5_lowerRight; /* 3 or 4 */
    uint32_t tagReaders_lq5_center;
    uint8_t pad_88[6];
    uint8_t tagReaders_lq5_linkedDeviceType;
    uint8_t tagReaders_lq5_doorLock;
    uint8_t pad_96;
    uint8_t tagReaders_lq5_rfOutput;
    uint8_t tagReaders_lq5_activateDoorLock; /* flag */
    uint8_t tagReaders_lq5_enableEntryBeeps; /* flag */
    uint8_t tagReaders_lq5_enableBeeps;      /* flag */
    uint8_t tagReaders_lq5_enableExitBeeps;  /* flag */
    uint8_t pad_102;
    uint8_t tagReaders_lq5_bypass;                   /* flag */
    uint32_t tagReaders_common_periodicSupervisory;  /* minutes */
    uint32_t tagReaders_enhancedPeriodicSupervisory; /* minutes, 0 none */
    uint8_t tagReaders_lq5_revision;
    uint8_t tagReaders_islocked; /* flag */
    uint8_t pad_114[2];
    int32_t tagReaders_lockExpiry;              /* seconds since the epoch, 0 none */
    uint8_t tagReaders_entryExitBeepsVolume;    /* low two bits used */
    uint8_t tagReaders_enablePerimiterSound;    /* flag */
    uint8_t tagReaders_linkedDanalockForUnlock; /* RF output local id, 0 none */
    uint8_t pad_123;
} tagreaders_tbl_t;

static_assert(sizeof(tagreaders_tbl_t) == 124, "tagreaders_tbl_t is 124 bytes");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_common_firstPriorityCamera) == 0, "firstPriorityCamera at 0");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_common_secondPriorityCamera) == 1, "secondPriorityCamera at 1");
static_assert(offsetof(tagreaders_tbl_t, pad_2) == 2, "pad_2 at 2");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_common_zoneLabel) == 3, "zoneLabel at 3");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_functionality) == 66, "functionality at 66");
static_assert(offsetof(tagreaders_tbl_t, pad_67) == 67, "pad_67 at 67");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_upperLeft) == 68, "upperLeft at 68");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_upperRight) == 72, "upperRight at 72");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_lowerLeft) == 76, "lowerLeft at 76");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_lowerRight) == 80, "lowerRight at 80");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_center) == 84, "center at 84");
static_assert(offsetof(tagreaders_tbl_t, pad_88) == 88, "pad_88 at 88");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_linkedDeviceType) == 94, "linkedDeviceType at 94");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_doorLock) == 95, "doorLock at 95");
static_assert(offsetof(tagreaders_tbl_t, pad_96) == 96, "pad_96 at 96");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_rfOutput) == 97, "rfOutput at 97");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_activateDoorLock) == 98, "activateDoorLock at 98");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_enableEntryBeeps) == 99, "enableEntryBeeps at 99");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_enableBeeps) == 100, "enableBeeps at 100");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_enableExitBeeps) == 101, "enableExitBeeps at 101");
static_assert(offsetof(tagreaders_tbl_t, pad_102) == 102, "pad_102 at 102");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_bypass) == 103, "bypass at 103");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_common_periodicSupervisory) == 104, "periodicSupervisory at 104");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_enhancedPeriodicSupervisory) == 108,
              "enhancedPeriodicSupervisory at 108");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lq5_revision) == 112, "revision at 112");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_islocked) == 113, "islocked at 113");
static_assert(offsetof(tagreaders_tbl_t, pad_114) == 114, "pad_114 at 114");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_lockExpiry) == 116, "lockExpiry at 116");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_entryExitBeepsVolume) == 120, "entryExitBeepsVolume at 120");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_enablePerimiterSound) == 121, "enablePerimiterSound at 121");
static_assert(offsetof(tagreaders_tbl_t, tagReaders_linkedDanalockForUnlock) == 122, "linkedDanalockForUnlock at 122");
static_assert(offsetof(tagreaders_tbl_t, pad_123) == 123, "pad_123 at 123");

/* ---- Operations ------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* Stub activation (local ids 1 to 8): writes the learned state and the serial number
 * (8 upper-case hexadecimal digits) into the prepared row of localId and
 * reloads the row into the shared area. 45 for a local id outside the family
 * or a serial number of 0, else the UPDATE's result. handleStubDeviceActivation
 * (shmem_devices.h) calls it. */
uint32_t vtldb_activateStubTagReader(int32_t localId, uint32_t serialNumber, uint8_t learnedState);

#ifdef __cplusplus
}
#endif

#endif /* DB_TAGREADERS_H */
