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
#include <stdbool.h>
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
    uint8_t tagReaders_model;                       /* run time: the reader's model value */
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
static_assert(offsetof(tagreaders_tbl_t, tagReaders_model) == 2, "tagReaders_model at 2");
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

/* ---- Operations (libstore, db_TagReaders.cpp) ------------------------------ */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of localId into the device row (global id 146 + localId) and
 * the tag reader record of the area as the caller mapped it. 0 also when there
 * is no such row (nothing changes); 19 when the row has an unknown column (the
 * known ones are taken); 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getTagReaders(struct shared_memory_s *area, int32_t localId);

/* Inserts (or replaces) the row of localId with the serial number, device
 * type, learned state and no linked Danalock; manufacturer is not stored.
 * 45 for a serial number of 0 or a local id outside 0 to 8. */
uint32_t addTagReaderDevice(uint32_t serialNumber, uint32_t deviceType, uint32_t manufacturer, int32_t localId,
                            uint8_t learnedState);

/* Stub activation (local ids 0 to 8): writes the learned state and the serial
 * number (8 upper-case hexadecimal digits) into the prepared row of localId
 * and reloads the row into the shared area. 45 ("Invalid deviceIndex %d") for
 * a local id outside the family or a serial number of 0, else the UPDATE's
 * result. handleStubDeviceActivation (shmem_devices.h) calls it. */
uint32_t vtldb_activateStubTagReader(int32_t localId, uint32_t serialNumber, uint8_t learnedState);

/* Logs the tag reader of localId at level 30000, with the caller's label when
 * one is given. */
void vtldb_tagreadersTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller);

/* Copies the whole record over the shared record of localId (1 to 8), then
 * stores its functionality and entry-beeps flag in the row (only these two
 * columns). 72 without a record, a shared area or a valid local id; else the
 * statement's result. */
uint32_t vtldb_ModifyTagReaderDeviceInstance(const tagreaders_tbl_t *record, int32_t localId);

/* Sets one button function (1 day, 2 night, 3 perimeter, 4 annex) of reader
 * localId (1 to 8): key 51 is the lower-left button, any other key the
 * lower-right one, which takes only perimeter or annex. The shared record
 * first, then the row. 72 for a refused argument or without a shared area;
 * else the statement's result. */
uint32_t vtldb_ModifyTagReaderKey(uint32_t function, int32_t localId, uint32_t button);

/* Sets the last RF sequence number of reader localId (1 to 8) in its device
 * row and stores the row at once, before the caller acts on the frame (an
 * anti-replay counter must survive a crash). 0 (also for a local id outside
 * 1 to 8, ignored, or without a shared area). */
uint32_t vtldb_ModifyTagReaderDeviceLastSeqNum(uint32_t sequenceNumber, uint16_t localId);

/* The row's write: stores the sequence number the device row holds when it
 * runs. A failure is logged. The statement's result (0 once stored). */
uint32_t modifyTagReaderDeviceLastSeqNumInDb(uint16_t localId);

/* Stores the keypad tag reader's entry/exit beeps volume, perimeter sound,
 * bypass and information interval in the row of localId (1 to 8); only when
 * that succeeded, in the record and the device row. 45 for a bad local id;
 * else the statement's result. */
uint32_t vtldb_updateTrkpdDbFields(uint8_t volume, uint8_t perimeterSound, uint8_t bypass, uint16_t infoInterval,
                                   int32_t localId);

/* True when the low 8 bits of the global id are 146 to 155. */
bool vtldb_isTagReader(uint32_t globalId);

/* Links reader localId (1 to 8) to the Danalock it unlocks (0 none): the
 * record first, then the row. 45 for a bad local id; else the statement's
 * result. */
uint32_t vtldb_modifyTagReadersLockInteraction(int32_t localId, uint8_t danalockId);

/* Sets the revision of reader localId (1 to 8); revision 3 also makes the
 * lower-right button perimeter. The record first, then the row. 45 for a bad
 * local id; else the statement's result. */
uint32_t vtldb_setLq5Revision(int32_t localId, uint8_t revision);

/* Sets the exit-beeps flag of reader localId (1 to 8): the record first,
 * then the row. 45 for a bad local id; else the statement's result. */
uint32_t vtldb_setTr5PicExitTimes(int32_t localId, uint8_t value);

#ifdef __cplusplus
}
#endif

#endif /* DB_TAGREADERS_H */
