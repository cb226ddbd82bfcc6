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

/* ---- Operations ------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* Stub activation (local ids 1 to 10): writes the learned state and the serial number
 * (8 upper-case hexadecimal digits) into the prepared row of localId and
 * reloads the row into the shared area. 45 for a local id outside the family
 * or a serial number of 0, else the UPDATE's result. handleStubDeviceActivation
 * (shmem_devices.h) calls it. */
uint32_t vtldb_activateStubKeyFob(int32_t localId, uint32_t serialNumber, uint8_t learnedState);

#ifdef __cplusplus
}
#endif

#endif /* DB_KEYFOBS_H */
