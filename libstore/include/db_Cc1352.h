/*
 * Table cc1352: the panel's sub-GHz radio chips, ids 0 to 2 (RF protocol,
 * default data bit rate, frequency offset). The shared record of a chip also
 * carries run-time values that never reach the table: the frequency and
 * channel taken from the manufacture-info file, and the chip's application
 * version that radiod reads from the chip.
 */
#ifndef DB_CC1352_H
#define DB_CC1352_H

#include <stddef.h>
#include <stdint.h>

#define CC1352_RECORDS 3          /* chips 0 to 2 */
#define CC1352_RF_PROTOCOL_SIZE 7 /* 6 characters and the terminator */

typedef struct {
    uint8_t cc1352_id;
    uint8_t pad_1[3];
    uint32_t peripheralsFrequency; /* Hz, run-time */
    uint8_t peripheralsChannel;    /* run-time */
    char cc1352_rfProtocol[CC1352_RF_PROTOCOL_SIZE];
    uint8_t cc1352_defaultDataBitRate;
    uint8_t pad_17[3];
    int32_t cc1352_frequencyOffset; /* Hz */
    /* Application version x.y.z of the chip, run-time; cleared by every load. */
    uint8_t appVersionMajor;
    uint8_t appVersionMinor;
    uint8_t appVersionBuild;
    uint8_t pad_27;
} cc1352_tbl_t;

static_assert(sizeof(cc1352_tbl_t) == 28, "cc1352_tbl_t is 28 bytes");
static_assert(offsetof(cc1352_tbl_t, cc1352_id) == 0, "id at 0");
static_assert(offsetof(cc1352_tbl_t, peripheralsFrequency) == 4, "frequency at 4");
static_assert(offsetof(cc1352_tbl_t, peripheralsChannel) == 8, "channel at 8");
static_assert(offsetof(cc1352_tbl_t, cc1352_rfProtocol) == 9, "RF protocol at 9");
static_assert(offsetof(cc1352_tbl_t, cc1352_defaultDataBitRate) == 16, "bit rate at 16");
static_assert(offsetof(cc1352_tbl_t, cc1352_frequencyOffset) == 20, "frequency offset at 20");
static_assert(offsetof(cc1352_tbl_t, appVersionMajor) == 24, "version major at 24");
static_assert(offsetof(cc1352_tbl_t, appVersionMinor) == 25, "version minor at 25");
static_assert(offsetof(cc1352_tbl_t, appVersionBuild) == 26, "version build at 26");

/* ---- Operations (libstore, db_Cc1352.cpp) ----------------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of chip id (0 to 2): the whole record is cleared (the
 * run-time fields and the version included), then filled. 0 also without a
 * row; 19 for a row with an unknown column or an id without a record; 2 for a
 * NULL area. */
uint32_t vtldb_getCc1352(struct shared_memory_s *area, int32_t id);

/* Logs id, RF protocol, default data bit rate and frequency offset at level
 * 30000, with the caller's label when one is given. */
void vtldb_cc1352Tbl_print(const struct shared_memory_s *area, int32_t id, const char *caller);

/* Stores the chip's application version x.y.z in the shared area only.
 * 0; 2 without a shared area; 4 for an id above 2 (nothing changes). */
uint32_t vtldb_cc1352_update_verison(uint8_t id, uint8_t first, uint8_t second, uint8_t third);

#ifdef __cplusplus
}
#endif

#endif /* DB_CC1352_H */
