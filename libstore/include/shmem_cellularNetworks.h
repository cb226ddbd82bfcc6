/*
 * Which operator networks the modem avoids (the banned list, one expiration
 * for the whole list) or prefers for a while, and how often it reports the
 * networks it sees. Values live in the shared area and in panel_config and
 * panel_status. Results: 0; 2 without the shared area; 4 an invalid
 * argument; 16 a refused database write; 1 a full list.
 */
#ifndef SHMEM_CELLULARNETWORKS_H
#define SHMEM_CELLULARNETWORKS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The report stamp (real-time seconds; 0 none): shared field, then row. */
uint32_t vtldb_updateLastCellularNetworksReportNow(void);
uint32_t vtldb_resetLastCellularNetworksReport(void);
/* days 0 to 99 (0: no periodic report); row first, then the field and a
 * reset of the stamp. */
uint32_t vtldb_updateReportSeenCellularNetworksPeriodic(uint8_t days);
/* Whether the next report is due; a period of 0 also resets a set stamp. */
bool vtldb_isItTimeForTheNextSeenCellularNetworksReport(void);

/* Adds an MCC+MNC item (5 or 6 digits) to the banned list, expiring in 0 to
 * 999 minutes (the list's expiration only moves later). Row first. */
uint32_t vtldb_addToBannedNetworkList(const char *mccmnc, uint32_t expirationMinutes);
/* Moves an item from the shared banned list to the list of items still to
 * remove from the SIM: 0 when added there, 1 when not. */
uint32_t vtldb_addToBannedNetworksToRemoveList(const char *mccmnc);
uint32_t vtldb_clearBannedNetworksToRemoveList(void);
/* Stores expiration 0 (and an empty list with clearList set); the shared
 * expiration becomes BANNED_NETWORKS_EXPIRATION_CLEARED. */
uint32_t vtldb_clearBannedNetworkList(uint8_t clearList);

/* Sets (MCC of 3 digits, MNC of 2 or 3, expiring in 0 to 999 minutes) or
 * clears (enable 0) the preferred network; the shared fields first. */
uint32_t vtldb_enablePreferredNetwork(uint8_t enable, const char *mcc, const char *mnc, uint32_t expirationMinutes);
uint32_t vtldb_setPreferredNetworkDisconnectAfterPNN(uint8_t flag);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_CELLULARNETWORKS_H */
