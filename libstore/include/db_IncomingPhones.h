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

#endif /* DB_INCOMINGPHONES_H */
