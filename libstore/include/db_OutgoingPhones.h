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

#endif /* DB_OUTGOINGPHONES_H */
