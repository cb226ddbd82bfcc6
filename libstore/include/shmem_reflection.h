/*
 * Filling the shared panel-state area from the configuration database (the
 * reflection), and the panel's own device row and start values. upkeepd runs
 * both after it created the area (vtldb_initSharedMemory): at boot, and
 * again after a configuration download.
 *
 * Other programs read the area while it is filled; there is no lock. The
 * partition records are never cleared on the way (state 0 is the alarm
 * state): each state is replaced by its new value in one store.
 */
#ifndef SHMEM_REFLECTION_H
#define SHMEM_REFLECTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads every configuration table into the writable area, in a fixed order,
 * and recomputes the group counters (from zero: a second fill counts
 * nothing twice), the tags and users headers and the last-seen times. A
 * table that cannot be loaded is logged and the fill goes on. Returns the
 * result of the last step, the main-broker load; 2 without a writable area. */
uint32_t vtldb_reflectPanelDBTablesOnShmem(void);

/* The panel's device row (global id 0), mains present, the run-time block
 * cleared unless keepNoDbParameters is set (its start time is kept), and the
 * previous arm type recomputed. 0, or 2 without a writable area. */
uint32_t vtldb_setCpData2ShMem(uint8_t keepNoDbParameters);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_REFLECTION_H */
