/*
 * How often the panel reports, as the monitoring station programs it: the
 * periodic test, reset and ITR reports, the communication-status message,
 * the keep-alive intervals of the cellular link, the jamming detection, the
 * keep-alive (STUN) dialer's address and a dialer's video server address.
 * Values go to the shared area (periodic, jamming, the dialer configuration
 * and the dialer slots) and to panel_config, dialerConfig or dialers, always
 * as bound values. Without the writable area nothing is written: 2.
 */
#ifndef SHMEM_REPORTS_H
#define SHMEM_REPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Communication type of a keep-alive (STUN) dialer. */
#define DIALER_COMM_TYPE_STUN 1

/* Shared fields first, then the columns; the statement's result. */
uint32_t vtldb_updatePeriodicTestParams(uint8_t days, uint8_t hours, uint8_t minutes, uint8_t retries, uint8_t delay);
uint32_t vtldb_updatePeriodicResetPeriod(uint8_t days, uint8_t hours, uint8_t minutes);
uint32_t vtldb_updatePeriodicItrTimer(uint8_t days, uint8_t hours, uint8_t minutes);
uint32_t vtldb_enablePeriodicItr(uint8_t flag);

/* Columns first, then the shared fields. */
uint32_t vtldb_programCommStatusPeriodicMsg(uint8_t enabled, uint32_t periodMinutes, uint8_t sendBeforeReset);

/* Keep-alive groups disarmed, armed and low power; a group is taken when its
 * interval is above 0: enabled with its interval, or (flag clear) disabled
 * with its interval kept. Rows first, then the shared fields; the first
 * failing statement's result. deviceKind is not read. */
uint32_t vtldb_programPeriodicPingPeriodicity(uint8_t deviceKind, uint8_t disarmEnabled, uint16_t disarmInterval,
                                              uint8_t armEnabled, uint16_t armInterval, uint8_t lowPowerEnabled,
                                              uint16_t lowPowerInterval);
/* kind must be the character '4' (else 4); each interval above 0 is set. */
uint32_t vtldb_programStunKeepAliveMQTTPeriodicity(char kind, uint16_t mqttInterval, uint16_t cellularInterval);

/* Column jamming_sequenceReplyDetection = 10 x (radio set) + cellular, and
 * the two detection flags; then the three flags in the area. */
uint32_t vtldb_programProgramGsmJammingDetection(uint8_t radio, uint8_t cellular);

/* Puts keep-alive dialer dialerId (1 to 16) in its slot, or in the lowest
 * free slot: 4 without a slot, or when its slot holds a dialer of another
 * type. The row is replaced, then the slot written and dialersCount
 * recounted. */
uint32_t vtldb_programPingDestinationAddress(uint8_t dialerId, uint8_t ignored, uint8_t commType, uint8_t commChannel,
                                             const char *address, uint16_t port);

/* The address (99 characters at most) of dialer slot 0 to 15 and its row;
 * 45 for another slot or a refused statement. */
uint32_t vtldb_updateVideoServerAddress(const char *address, uint32_t slot);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_REPORTS_H */
