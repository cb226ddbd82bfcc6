/*
 * Table users: access codes, disarm rules and arming and disarming hours of
 * the users, ids 1 to 32. The shared area keeps 33 records; record 0 is not a
 * user: its first 8 bytes hold the users header (the users' common block).
 */
#ifndef DB_USERS_H
#define DB_USERS_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#define USERS_RECORDS 33         /* record 0 carries the header, users 1 to 32 */
#define USER_ACCESS_CODE_SIZE 11 /* 10 characters and the terminator */
#define USER_HOURS_SIZE 60       /* 59 characters and the terminator */

/* One user; fields carry the name of the column they mirror. The access code
 * is a secret: never log it. Aligned to 4 so that the header words over
 * record 0 are aligned wherever the array lies. */
typedef struct {
    alignas(4) uint8_t user_id;                  /* 0 = record unused */
    uint8_t user_disarmAfterAlarmOnly;           /* flag */
    uint8_t user_disarmAfterIntrusionAlarmDelay; /* minutes */
    char user_accessCode[USER_ACCESS_CODE_SIZE];
    char user_arm_main_hours[USER_HOURS_SIZE];
    char user_arm_perimeter_hours[USER_HOURS_SIZE];
    char user_disarm_main_hours[USER_HOURS_SIZE];
    char user_disarm_perimeter_hours[USER_HOURS_SIZE];
    uint8_t pad_254[2]; /* zero */
} users_tbl_t;

#define USERS_TBL_SIZE 256
static_assert(sizeof(users_tbl_t) == USERS_TBL_SIZE, "users_tbl_t is 256 bytes");
static_assert(alignof(users_tbl_t) == 4, "users_tbl_t is 4-aligned");
static_assert(offsetof(users_tbl_t, user_id) == 0, "id at 0");
static_assert(offsetof(users_tbl_t, user_disarmAfterAlarmOnly) == 1, "disarmAfterAlarmOnly at 1");
static_assert(offsetof(users_tbl_t, user_disarmAfterIntrusionAlarmDelay) == 2, "disarm delay at 2");
static_assert(offsetof(users_tbl_t, user_accessCode) == 3, "accessCode at 3");
static_assert(offsetof(users_tbl_t, user_arm_main_hours) == 14, "arm main hours at 14");
static_assert(offsetof(users_tbl_t, user_arm_perimeter_hours) == 74, "arm perimeter hours at 74");
static_assert(offsetof(users_tbl_t, user_disarm_main_hours) == 134, "disarm main hours at 134");
static_assert(offsetof(users_tbl_t, user_disarm_perimeter_hours) == 194, "disarm perimeter hours at 194");
static_assert(offsetof(users_tbl_t, pad_254) == 254, "pad_254 at 254");

/* The users header: the first 8 bytes of users record 0. Copy it in and out
 * with memcpy; it is not a member of the record. */
typedef struct {
    uint32_t currentUserId; /* the user being learned; set by the front panel and the bench commands */
    uint32_t numberOfUsers;
} users_header_s;

static_assert(sizeof(users_header_s) == 8, "users_header_s is 8 bytes");
static_assert(sizeof(users_header_s) <= sizeof(users_tbl_t), "the header lies inside record 0");
static_assert(alignof(users_header_s) <= alignof(users_tbl_t), "the header is aligned in every record 0");
static_assert(offsetof(users_header_s, currentUserId) == 0, "currentUserId at 0");
static_assert(offsetof(users_header_s, numberOfUsers) == 4, "numberOfUsers at 4");

/* ---- Operations (libstore, db_Users.cpp) ------------------------------------ */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of user id (1 to 32) into its record of the area as the
 * caller mapped it; the record is cleared first. Results as
 * vtldb_getTagParams (db_Tags.h). */
uint32_t vtldb_getUserParams(struct shared_memory_s *area, int32_t id);

/* Logs user id at level 30000: id, the two disarm fields and the four hour
 * texts; the access code never. */
void vtldb_usersTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller);

/* Inserts or replaces the row of index (1 to 32) from record, then copies
 * record into the user's slot with its id set to index (as a reload gives
 * it); a slot whose id was not index counts one user more. 45 for an index
 * outside 1 to 32, 4 for a NULL record (nothing written); the access layer's
 * code when the statement fails (the shared area is left as it was); 2 when
 * the row is stored but there is no shared area. */
uint32_t vtldb_insertUserByIndex(const users_tbl_t *record, int32_t index);

/* Deletes the row of index (1 to 32), then clears its slot; the number of
 * users shrinks by 1 when the slot held a user (never below 0). Results as
 * vtldb_insertUserByIndex. */
uint32_t vtldb_removeUserByIndex(int32_t index);

/* Stores the current user id in the users header of the shared area (no
 * table); nothing without a shared area. */
void vtldb_setUserIdInUsersCommon(uint32_t userId);

#ifdef __cplusplus
}
#endif

#endif /* DB_USERS_H */
