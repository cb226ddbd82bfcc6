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

/* ---- Operations (libstore, db_PlimsotKeys.cpp) ------------------------------
 * The table's loader and the slot operations. A tag UID has at most one slot:
 * a row or key of a UID that already has a slot replaces that slot, as the
 * table keeps one row per UID. UIDs are looked up by all 17 bytes. The key is
 * never logged. */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the rows of plimsot_keys into the slots of the area as the caller
 * mapped it, without clearing them first: each row takes the slot of its UID,
 * else the first free one. With no slot left the rest of the rows are not read
 * (logged once) and the result is 19; 2 for a NULL area; else the access
 * layer's result. */
uint32_t vtldb_getPlimsotKeys(struct shared_memory_s *area);

/* Stores the key of tagUid (a 17-byte text) in plimsot_keys (insert or
 * replace by UID) and in the UID's slot, else the first free one; the slot is
 * written whatever the database answers. Returns the database result, 1 when
 * the UID has no slot and none is free, 4 for a NULL or empty UID or a NULL
 * key, 2 without a shared area (nothing written in these cases). */
uint32_t vtldb_addPlimsotKey(const char *tagUid, const char *tagKey, uint8_t written);

/* Marks the key of tagUid written (row, then slot whatever the database
 * answers). The database result, 1 when no slot has the UID, 4 for a NULL
 * UID, 2 without a shared area. */
uint32_t vtldb_setPlimsotWritten(const char *tagUid);

/* Copies the 33-byte key text of tagUid into tagKey and, when written is not
 * NULL, its written flag into *written (read-only mapping). 0, 70 when no
 * slot has the UID, 4 for a NULL UID or key buffer, 2 without a shared area. */
uint32_t vtldb_getPlimsotKey(const char *tagUid, char *tagKey, uint8_t *written);

/* The number of used slots; when both arrays (MAX_PLIMSOT_TAGS elements each)
 * are given, the UID and key of each used slot in slot order go into
 * consecutive elements. 0 without a shared area. */
uint8_t vtldb_getPlimsots(char (*tagUids)[PLIMSOT_TAG_UID_SIZE], char (*tagKeys)[PLIMSOT_TAG_KEY_SIZE]);

/* Drops every key whose tag (its UID read as a 64-bit number) belongs to no
 * active user interface: row deleted, slot cleared. When one was dropped,
 * publishes PERIPHD_PLIMSOT_UPDATE_ALL_LQ5 (sender "DB_SO", no data) on
 * "Process/DEVICE_MANAGER". */
void vtldb_syncPlimsotKeys(void);

#ifdef __cplusplus
}
#endif

#endif /* DB_PLIMSOTKEYS_H */
