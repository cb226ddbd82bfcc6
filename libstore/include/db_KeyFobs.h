/*
 * Table `key_fobs`: one row per learned key fob (Ux3 and Ux2), local ids 1 to
 * 10.
 *
 * The fields every device has (serial number, type, status block, last RF
 * sequence number, bypass flag) live in the device row `Devices_s` at global
 * id KEYFOBS_GLOBAL_ID_OFFSET (shmem_devices.h) + local id; the key fob's own
 * fields live in the 3-byte `keyfobs_tbl_t` record of its local id, below.
 * Fields are named after the column they mirror.
 */
#ifndef DB_KEYFOBS_H
#define DB_KEYFOBS_H

#include "shmem_devices.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

/* Columns 0 to 14; the loader takes them by index. */
#define KEY_FOBS_COLUMNS 15

/* Local ids 1 to 10; the shared record keeps entries 0 to 10 (0 is never a
 * key fob). */
#define KEYFOBS_SHMEM_RECORDS (MAX_KEYFOBS_DEVICES + 1)

typedef struct {
    uint8_t pad_0;                       /* not filled by the table */
    uint8_t keyfobs_user_userId;         /* user interface the key fob belongs to */
    uint8_t keyfobs_scenario_scenarioId; /* partial-arm scenario (button functionality) */
} keyfobs_tbl_t;

static_assert(sizeof(keyfobs_tbl_t) == 3, "keyfobs_tbl_t is 3 bytes");
static_assert(offsetof(keyfobs_tbl_t, pad_0) == 0, "pad_0 at 0");
static_assert(offsetof(keyfobs_tbl_t, keyfobs_user_userId) == 1, "userId at 1");
static_assert(offsetof(keyfobs_tbl_t, keyfobs_scenario_scenarioId) == 2, "scenarioId at 2");

/* ---- Operations (libstore, db_KeyFobs.cpp) --------------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of localId into the device row (global id 130 + localId) and
 * the key-fob record of the area as the caller mapped it. 0 also when there is
 * no such row (nothing changes); 19 when the row has an unknown column (the
 * known ones are taken); 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getKeyFobs(struct shared_memory_s *area, int32_t localId);

/* Inserts (or replaces) the row of localId: serial number, device type, user
 * interface, learned state, and the status and last sequence number the key
 * fob's device row holds now; manufacturer is not stored. A Ux3 key fob (61)
 * belongs to the key-fob user interface 2 to 30 that holds its serial number,
 * else to 31; other types to userId. 45 for a serial number of 0 or a local id
 * outside 0 to 10; 2 without a shared area. */
uint32_t addKeyFobDevice(uint32_t deviceType, uint8_t userId, uint32_t serialNumber, uint32_t manufacturer,
                         int32_t localId, uint8_t learnedState);

/* Logs the key fob of localId at level 30000, with the caller's label when one
 * is given. */
void vtldb_keyfobsTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller);

/* Stores the Ux2 key fob's user interface and bypass flag in the row of
 * localId (1 to 10); only when that succeeded, in the record and the device
 * row. 45 for a bad local id; else the statement's result. */
uint32_t vtldb_setUx2Params(int32_t localId, uint8_t bypass, uint8_t userId);

/* Sets the last RF sequence number of key fob localId (1 to 10) in its device
 * row and stores the row at once, before the caller acts on the frame (an
 * anti-replay counter must survive a crash). 0 (also for a local id outside
 * 1 to 10, ignored, or without a shared area). */
uint32_t vtldb_ModifyKeyFobDeviceLastSeqNum(uint32_t sequenceNumber, uint16_t localId);

/* The row's write: stores the sequence number the device row holds when it
 * runs. A failure is logged. The statement's result (0 once stored). */
uint32_t modifyKeyFobDeviceLastSeqNumInDb(uint16_t localId);

/* Sets the partial-arm scenario of key fob localId (1 to 10): the record
 * first, then the row. 45 for a bad local id; else the statement's result. */
uint32_t vtldb_SetKeyFobPartArmScenario(uint8_t scenarioId, uint8_t localId);

/* Stores the low 32 bits of serialNumber in the row of localId (1 to 10) as
 * 8 upper-case hexadecimal digits; only when that succeeded, in the device
 * row. 45 for a bad local id; else the statement's result. */
uint32_t vtldb_SetKeyFobSerialNumber(uint64_t serialNumber, int32_t localId);

/* Stub activation (local ids 1 to 10): writes the learned state and the serial
 * number (8 upper-case hexadecimal digits) into the prepared row of localId
 * and reloads the row into the shared area. 45 for a local id outside the
 * family or a serial number of 0, else the UPDATE's result.
 * handleStubDeviceActivation (shmem_devices.h) calls it. */
uint32_t vtldb_activateStubKeyFob(int32_t localId, uint32_t serialNumber, uint8_t learnedState);

#ifdef __cplusplus
}
#endif

#endif /* DB_KEYFOBS_H */
