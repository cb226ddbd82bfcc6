/*
 * Table incoming_phones: the white list of numbers from which calls are
 * accepted, ids 1 to 10. The shared area keeps the number of id n in slot
 * n - 1.
 */
#ifndef DB_INCOMINGPHONES_H
#define DB_INCOMINGPHONES_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#define INCOMING_PHONES_RECORDS 10    /* ids 1 to 10, slot = id - 1 */
#define INCOMING_PHONE_NUMBER_SIZE 20 /* 19 characters and the terminator */

typedef struct {
    char incomingphones_number[INCOMING_PHONE_NUMBER_SIZE];
} incomingphones_tbl_t;

static_assert(sizeof(incomingphones_tbl_t) == 20, "incomingphones_tbl_t is 20 bytes");
static_assert(offsetof(incomingphones_tbl_t, incomingphones_number) == 0, "number at 0");

/* ---- Operations (libstore, db_IncomingPhones.cpp) ------------------------------ */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the number of id (1 to 10) into slot id - 1 of the area as the caller
 * mapped it (cleared first, cut to 19 characters). 0 also when there is no
 * such row; 19 for an id without a slot or an unknown column; 2 for a NULL
 * area; else the access layer's code. */
uint32_t vtldb_getIncomingPhones(struct shared_memory_s *area, int32_t id);

/* Logs the id and number of id at level 30000, with the caller's label when
 * one is given. */
void vtldb_incomingphonesTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller);

/* Remote change of one number, ids 1 to 10: the shared slot takes number
 * first (cut to 19 characters; NULL counts as empty), then action 1 or 2
 * inserts or replaces the row (the whole number), action 3 deletes it. 0 on
 * success and for another action (logged, no statement); 4 for an id outside
 * 1 to 10 (nothing changes) or a failed statement; 2 when the statement
 * cannot be built; 2 without a shared area (nothing changes). */
uint32_t vtldb_updateIncomingCalls(uint8_t id, const char *number, uint32_t action);

#ifdef __cplusplus
}
#endif

#endif /* DB_INCOMINGPHONES_H */
