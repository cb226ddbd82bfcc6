/*
 * Changes of the main back-end broker (server 0 of the server tables) and of
 * the back-end topic slots, which cloudlinkd reads from the shared area. Each
 * writes the table first (a refused write answers 45 and leaves the shared
 * copy as it was), then the shared copy. Without the writable area: 2.
 *
 * The server row is built from the stored row with the shared copy's values
 * over it, so the row's columns that the shared copy does not carry keep
 * their values. The shared copy keeps 31 characters of the password while
 * the table keeps 79. Neither the password nor a statement holding it is
 * logged.
 */
#ifndef SHMEM_MAINBROKER_H
#define SHMEM_MAINBROKER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Topic rows 0 to 29. */
#define MAIN_BROKER_TOPIC_INDEXES 30

uint32_t vtldb_programMainPBrokerConnectParameters(const char *address, uint16_t port, uint16_t keepAlive);
uint32_t vtldb_programMainPBrokerSupportedInterfaces(uint8_t interfaces);
/* The server row, then the user row (a refusal there leaves the server row
 * with the new flags and the shared copy with the old ones). */
uint32_t vtldb_programMainPBrokerAuthParameters(uint8_t passwordUsed, uint8_t secure, const char *userName,
                                                const char *password);
/* index 0 to 29 (else 4). With save set the topic row is written first;
 * type, subtype and name then go to slot index. Concatenation, group and
 * message go to the table only. */
uint32_t vtldb_programMainPBrokerTopic(uint32_t index, uint8_t type, uint8_t subtype, const char *name,
                                       uint8_t concatenation, uint8_t group, const char *message, uint8_t save);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_MAINBROKER_H */
