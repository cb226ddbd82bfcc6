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

#endif /* DB_RSUHAXPARAMETERS_H */
