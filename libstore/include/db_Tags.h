/*
 * Table tags: identification tags apart from the user-interface records,
 * ids 1 to 32. The shared area keeps 33 records; record 0 is not a tag: its
 * first 8 bytes hold the tags header.
 */
#ifndef DB_TAGS_H
#define DB_TAGS_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#define TAGS_RECORDS 33      /* record 0 carries the header, tags 1 to 32 */
#define TAG_PASSCODE_SIZE 11 /* 10 characters and the terminator */

/* One tag; fields carry the name of the column they mirror (tag_id selects
 * the record and is not stored in it). The passcode is a secret: never log
 * it. */
typedef struct {
    uint64_t tag_serialNumber; /* column: hexadecimal text; 0 = slot unused */
    char tag_passcode[TAG_PASSCODE_SIZE];
    uint8_t tag_bypass; /* flag */
    uint8_t tag_userId;
    uint8_t pad_21[3]; /* zero; the record is 8-aligned */
} tags_tbl_t;

#define TAGS_TBL_SIZE 24
static_assert(sizeof(tags_tbl_t) == TAGS_TBL_SIZE, "tags_tbl_t is 24 bytes");
static_assert(alignof(tags_tbl_t) == 8, "tags_tbl_t is 8-aligned");
static_assert(offsetof(tags_tbl_t, tag_serialNumber) == 0, "serialNumber at 0");
static_assert(offsetof(tags_tbl_t, tag_passcode) == 8, "passcode at 8");
static_assert(offsetof(tags_tbl_t, tag_bypass) == 19, "bypass at 19");
static_assert(offsetof(tags_tbl_t, tag_userId) == 20, "userId at 20");
static_assert(offsetof(tags_tbl_t, pad_21) == 21, "pad_21 at 21");

/* The tags header: the first 8 bytes of tags record 0 (over its serial
 * number). Copy it in and out with memcpy; it is not a member of the record. */
typedef struct {
    uint32_t firstFreeTagIndex; /* lowest index 1 to 32 whose serial number is 0; 0 when all are used */
    uint32_t numberOfTags;
} tags_header_s;

static_assert(sizeof(tags_header_s) == 8, "tags_header_s is 8 bytes");
static_assert(sizeof(tags_header_s) <= offsetof(tags_tbl_t, tag_passcode), "the header lies over the serial number");
static_assert(alignof(tags_header_s) <= alignof(tags_tbl_t), "the header is aligned in every record 0");
static_assert(offsetof(tags_header_s, firstFreeTagIndex) == 0, "firstFreeTagIndex at 0");
static_assert(offsetof(tags_header_s, numberOfTags) == 4, "numberOfTags at 4");

/* ---- Operations (libstore, db_Tags.cpp) ------------------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of tag id (1 to 32) into its record of the area as the caller
 * mapped it; the record is cleared first. 0 also when there is no such row
 * (nothing changes); 19 when the row has an unknown column (logged "unknown
 * param %d:", the known ones are taken) or an id outside 1 to 32 (record 0
 * holds the header: nothing is written); 2 for a NULL area; else the access
 * layer's code. */
uint32_t vtldb_getTagParams(struct shared_memory_s *area, int32_t id);

/* Logs tag id at level 30000: id, serial number, user id and bypass; the
 * passcode never. */
void vtldb_tagsTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller);

/* Inserts or replaces the row of index (1 to 32) from record (serial number
 * as 8 upper-case hexadecimal digits, 16 when it needs more than 32 bits),
 * then copies record into the tag's slot; with count set the number of tags
 * follows the slot (one more when a free slot took a tag) and the first free
 * index is recomputed. 45 for an index outside 1 to 32, 4 for a NULL record
 * (nothing written); the access layer's code when the statement fails (the
 * shared area is left as it was); 2 when the row is stored but there is no
 * shared area. */
uint32_t vtldb_insertTagByIndex(const tags_tbl_t *record, int32_t index, uint8_t count);

/* Deletes the row of index (1 to 32), then clears its slot: the number of
 * tags shrinks by 1 when the slot held a tag (never below 0) and the first
 * free index is recomputed. 45 for an index outside 1 to 32; else as
 * vtldb_insertTagByIndex. */
uint32_t vtldb_removeTagByIndex(int32_t index);

/* The lowest index 1 to 32 whose tag holds serialNumber; 0 when there is
 * none, for serial number 0 (no tag) and without a shared area. */
uint32_t vtldb_checkTagSerialNumberIndex(uint64_t serialNumber);

#ifdef __cplusplus
}
#endif

#endif /* DB_TAGS_H */
