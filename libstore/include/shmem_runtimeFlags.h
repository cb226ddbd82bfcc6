/*
 * Run-time values of the shared panel-state record that programs publish for
 * one another: who armed or disarmed last, the video transfer, the broker
 * connection, the post-start status, the voice window and a few flags. They
 * live in noDBParameters only, never in the database; each field has one
 * writer in practice, so no lock is taken.
 *
 * Setters without a writable area change nothing and log it; the ones with a
 * result answer 2 then (72 for vtldb_setOnlyJammingAlarm).
 */
#ifndef SHMEM_RUNTIMEFLAGS_H
#define SHMEM_RUNTIMEFLAGS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* _armDisarmInitiatorId = id (32 bits), _armDisarmInitiatorType = type, and
 * the new-initiator flag raised. */
void vtldb_setArmDisarmInitiator(uint32_t id, uint8_t type);
void vtldb_setNewArmDisarmInitiator(uint8_t flag);

/* Returns the flag. */
uint8_t vtldb_setIsVideoTransfering(uint8_t flag);
/* RF id of the camera whose clip is in transfer, 0 none. */
void vtldb_setRfDeviceIdCurrentlyInFileTransfer(uint8_t id);

uint32_t vtldb_updatePostStartInitStatus(uint32_t status);
uint32_t vtldb_updateMQTTconnStatus(uint8_t status);
uint32_t vtldb_setInFlightData(uint8_t flag);
/* 72 without a writable area ("Shared memory access failed"). */
uint32_t vtldb_setOnlyJammingAlarm(uint8_t flag);
uint32_t vtldb_updateResetRequiredDueToConfUpdateByMp(uint8_t flag);

/* The reset flag of one kind of limited log (0 to 8; 4 for another kind), or
 * of all nine. */
uint32_t vtldb_updateResetLimitedLogsCounters(uint32_t kind, uint8_t value);
uint32_t vtldb_updateAllResetLimitedLogsCounters(uint8_t value);

/* Opens the voice window (the board's monotonic seconds, "WIN ON") or closes
 * it (0, "WIN OFF"). */
void vtldb_updateWinOnTimeStampOnEvent(uint8_t open);

/* Readers through the read-only mapping: 0 without it (logged). */
uint32_t vtldb_getPostStartInitStatus(void);
uint8_t vtldb_isResetRequiredDueToConfUpdateByMp(void);
/* *out = the flag: 0; 2 for a NULL out or without the mapping (*out = 0). */
uint32_t vtldb_isInFlightData(uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_RUNTIMEFLAGS_H */
