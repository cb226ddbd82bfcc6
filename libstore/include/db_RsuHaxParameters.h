/*
 * Table rsuHaxParameters (single row): the manifest URL and the update
 * polling settings of the Hax edition.
 */
#ifndef DB_RSUHAXPARAMETERS_H
#define DB_RSUHAXPARAMETERS_H

#include <stddef.h>
#include <stdint.h>

#define RSU_HAX_MANIFEST_URL_SIZE 256 /* 255 characters and the terminator */

typedef struct {
    char manifestUrl[RSU_HAX_MANIFEST_URL_SIZE];
    uint16_t intervalForCheckingRsu;
    uint8_t retriesToDownloadRsu;
    uint8_t pad_259;
    uint16_t timeoutForRetries;
} rsuhaxparameters_tbl_t;

static_assert(sizeof(rsuhaxparameters_tbl_t) == 262, "rsuhaxparameters_tbl_t is 262 bytes");
static_assert(offsetof(rsuhaxparameters_tbl_t, manifestUrl) == 0, "manifest URL at 0");
static_assert(offsetof(rsuhaxparameters_tbl_t, intervalForCheckingRsu) == 256, "interval at 256");
static_assert(offsetof(rsuhaxparameters_tbl_t, retriesToDownloadRsu) == 258, "retries at 258");
static_assert(offsetof(rsuhaxparameters_tbl_t, timeoutForRetries) == 260, "time-out at 260");

/* ---- Operations (libstore, db_RsuHaxParameters.cpp) ------------------------ */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the single row into area->rsuHaxParameters, clearing the block
 * first. 0 also without a row; 19 for a row with more than the four known
 * columns (they are still taken); 2 for a NULL area. */
uint32_t vtldb_getRsuHaxParameters(struct shared_memory_s *area);

/* Stores the four columns of record (bound values), then, only when the
 * database took them, copies the record into the shared block. 0 for a NULL
 * record (nothing done); 2 without a writable shared area; else the
 * statement's result. */
uint32_t vtldb_ModifyRsuHaxParameters(const rsuhaxparameters_tbl_t *record);

/* Logs the four fields of the block at level 30000. */
void vtldb_rsuHaxParameters_print(const struct shared_memory_s *area);

/* The panel's manifest version from a manifest URL: the last path element
 * (at most 79 characters) without its last extension ("pkg_1.2.3.json" gives
 * "pkg_1.2.3"). Logged, set in the Hax system configuration block, then
 * stored in hax_sys_config.manifestVersion. The URL itself is not changed.
 * 2 for a NULL URL or without a writable shared area; else the statement's
 * result. */
uint32_t vtldb_ModifyManifestVersion(const char *manifestUrl);

#ifdef __cplusplus
}
#endif

#endif /* DB_RSUHAXPARAMETERS_H */
