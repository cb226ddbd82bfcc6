/*
 * Table sec_timers: the exit delays of the four partition groups (rows 0 to
 * 3, key column `partition`), one byte per source of the arming request:
 * key fob (KF), tag reader (TR) and rule (RULE). The four records live in
 * the timer-delay member of the shared area (timerDelay_s, db_PanelConfig.h).
 */
#ifndef DB_SECTIMERS_H
#define DB_SECTIMERS_H

#include <stddef.h>
#include <stdint.h>

#define SECTIMERS_PARTITION_GROUPS 4 /* rows 0 to 3 */
#define SECTIMERS_COLUMN_COUNT 4     /* partition, KF, TR, RULE */

/* One row without its key; the record's index in timerDelay_s is the key.
 * Seconds; 0 makes an arming from that source immediate. */
typedef struct {
    uint8_t KF;   /* key-fob exit delay */
    uint8_t TR;   /* tag-reader exit delay */
    uint8_t RULE; /* rule exit delay */
} sectimers_tbl_t;

static_assert(sizeof(sectimers_tbl_t) == 3, "sectimers_tbl_t is 3 bytes");
static_assert(alignof(sectimers_tbl_t) == 1, "sectimers_tbl_t packs without padding");
static_assert(offsetof(sectimers_tbl_t, KF) == 0, "KF at 0");
static_assert(offsetof(sectimers_tbl_t, TR) == 1, "TR at 1");
static_assert(offsetof(sectimers_tbl_t, RULE) == 2, "RULE at 2");

/* ---- Operations (libstore, db_SecTimers.cpp) -------------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads row `partition` (0 to 3) into its record of timerDelay.sectimers
 * without clearing the record first. 0 also without a row; 19 for a row with
 * an unknown column ("Missing column at position %d") or a partition without
 * a record; 2 for a NULL area. */
uint32_t vtldb_getHaxSecTimers(struct shared_memory_s *area, int32_t partition);

/* Logs KF, TR and RULE of the record at level 30000. */
void vtldb_sectimersTbl_print(const struct shared_memory_s *area, int32_t partition, const char *caller);

#ifdef __cplusplus
}
#endif

#endif /* DB_SECTIMERS_H */
