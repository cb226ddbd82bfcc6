/*
 * Table outgoing_phones: the numbers the panel calls, ids 0 to 19. The
 * shared area keeps the number of id n in slot n.
 */
#ifndef DB_OUTGOINGPHONES_H
#define DB_OUTGOINGPHONES_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#define OUTGOING_PHONES_RECORDS 20    /* ids 0 to 19, slot = id */
#define OUTGOING_PHONE_NUMBER_SIZE 20 /* 19 characters and the terminator */

typedef struct {
    char outgoingphones_number[OUTGOING_PHONE_NUMBER_SIZE];
} outgoingphones_tbl_t;

static_assert(sizeof(outgoingphones_tbl_t) == 20, "outgoingphones_tbl_t is 20 bytes");
static_assert(offsetof(outgoingphones_tbl_t, outgoingphones_number) == 0, "number at 0");

/* ---- Operations (libstore, db_OutgoingPhones.cpp) ------------------------------ */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the number of id (0 to 19) into slot id of the area as the caller
 * mapped it (cleared first, cut to 19 characters). 0 also when there is no
 * such row; 19 for an id without a slot or an unknown column; 2 for a NULL
 * area; else the access layer's code. */
uint32_t vtldb_getOutgoingPhones(struct shared_memory_s *area, int32_t id);

/* Logs the id and number of id at level 30000, with the caller's label when
 * one is given. */
void vtldb_outgoingphonesTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller);

/* Remote change of one number, ids 1 to 10 only (the remote command's slots;
 * the other ids are loaded but not changed here): the shared slot takes number
 * first (cut to 19 characters; NULL counts as empty), then action 1 or 2
 * inserts or replaces the row (the whole number), action 3 deletes it. 0 on
 * success and for another action (logged, no statement); 4 for an id outside
 * 1 to 10 (nothing changes) or a failed statement; 2 when the statement
 * cannot be built; 2 without a shared area (nothing changes). */
uint32_t vtldb_updateOutgoingCalls(uint8_t id, const char *number, uint32_t action);

#ifdef __cplusplus
}
#endif

#endif /* DB_OUTGOINGPHONES_H */
