/*
 * Table plimsot_keys: the keys of the secure Plimsot tags, one row per tag
 * UID. The same record is a key slot of the shared area, which holds
 * MAX_PLIMSOT_TAGS of them; rows fill the free slots in order.
 */
#ifndef DB_PLIMSOTKEYS_H
#define DB_PLIMSOTKEYS_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#define MAX_PLIMSOT_TAGS 10
#define PLIMSOT_TAG_UID_SIZE 17 /* 16 hexadecimal characters and the terminator */
#define PLIMSOT_TAG_KEY_SIZE 33 /* 32 hexadecimal characters (16-byte key) and the terminator */

/* One key slot; fields carry the name of the column they mirror. A slot is
 * free when the first byte of its UID is the terminator. The key is a secret:
 * never log it. */
typedef struct {
    char plimsotkeys_tagUid[PLIMSOT_TAG_UID_SIZE]; /* the tag's 64-bit serial, most significant digit first */
    char plimsotkeys_tagKey[PLIMSOT_TAG_KEY_SIZE];
    uint8_t plimsotkeys_written; /* 1: written to the tag readers */
} plimsotkeys_tbl_t;

#define PLIMSOTKEYS_TBL_SIZE 51
static_assert(sizeof(plimsotkeys_tbl_t) == PLIMSOTKEYS_TBL_SIZE, "plimsotkeys_tbl_t is 51 bytes");
static_assert(offsetof(plimsotkeys_tbl_t, plimsotkeys_tagUid) == 0, "tagUid at 0");
static_assert(offsetof(plimsotkeys_tbl_t, plimsotkeys_tagKey) == 17, "tagKey at 17");
static_assert(offsetof(plimsotkeys_tbl_t, plimsotkeys_written) == 50, "written at 50");
static_assert(sizeof(plimsotkeys_tbl_t[MAX_PLIMSOT_TAGS]) == 510, "the slot array is 510 bytes");

#endif /* DB_PLIMSOTKEYS_H */
