/*
 * Table user_interfaces: the panel's users as the means they identify
 * themselves with (PIN code, key fob, tag), ids 1 to 32.
 *
 * The shared area keeps one record per id 0 to 32: record 0 is never used,
 * id 1 is the master user and id 32 the guard user.
 */
#ifndef DB_USERINTERFACES_H
#define DB_USERINTERFACES_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#define USERINTERFACES_RECORDS 33   /* records 0 to 32 of the shared area */
#define USERINTERFACE_MASTER_ID 1   /* security level 0 lives only here */
#define USERINTERFACE_GUARD_ID 32   /* security level 5 lives only here */
#define USERINTERFACE_LABEL_SIZE 63 /* 62 characters and the terminator */

/* userInterfaces_type */
#define USERINTERFACE_TYPE_PIN_CODE 1
#define USERINTERFACE_TYPE_KEY_FOB 2
#define USERINTERFACE_TYPE_TAG 3

/* A record whose serial number is all ones is free (the removal writes it). */
#define USERINTERFACE_SERIAL_FREE UINT64_C(0xFFFFFFFFFFFFFFFF)

/* userInterfaces_securityLevel (E_Ui_SecurityLevel_t): 0 master (record 1
 * only), 5 guard (record 32 only); 1, 2, 3, 4 and 6 ordinary users, of which
 * 4 (access only) requires attendance. */
#define USERINTERFACE_LEVEL_MASTER 0
#define USERINTERFACE_LEVEL_STANDARD 1
#define USERINTERFACE_LEVEL_PERIMETER 2 /* perimeter user */
#define USERINTERFACE_LEVEL_FULL_ARM 3  /* may arm the full partition only */
#define USERINTERFACE_LEVEL_ACCESS_ONLY 4
#define USERINTERFACE_LEVEL_GUARD 5
#define USERINTERFACE_LEVEL_ANNEX 6 /* annex user */
#define USERINTERFACE_LEVEL_HIGHEST 6

/* The guard user's PIN when no guard code is issued. A board may set another
 * one in the settings file below (vtlutils_settings.h), one line
 * "guard_default_pin=<4 decimal digits>"; without the file this default
 * applies, which is also the PIN of the factory guard row. */
#define USERINTERFACE_GUARD_DEFAULT_PIN 3142
#define USERINTERFACE_GUARD_PIN_CONF_PATH "/data/vtl/etc/guard_pin.conf"
#define USERINTERFACE_GUARD_PIN_SETTING "guard_default_pin"

/* One user interface; fields carry the name of the column they mirror. For a
 * PIN-code user the serial number holds the PIN's digits read as hexadecimal
 * digits and userInterfaces_pinCodeColor the PIN as a number, so both are
 * secrets: never log them. */
typedef struct {
    uint8_t userInterfaces_id;
    uint8_t userInterfaces_type;          /* USERINTERFACE_TYPE_... */
    uint8_t pad_2[6];                     /* zero */
    uint64_t userInterfaces_serialNumber; /* column: hexadecimal text */
    char userInterfaces_label[USERINTERFACE_LABEL_SIZE];
    uint8_t userInterfaces_securityLevel; /* E_Ui_SecurityLevel_t */
    uint8_t userInterfaces_attendance;    /* flag */
    uint8_t userInterfaces_perimiterUser; /* flag */
    uint8_t userInterfaces_fullArm;       /* flag */
    uint8_t userInterfaces_annex;         /* flag */
    uint8_t userInterfaces_active;        /* flag */
    uint8_t pad_85[3];                    /* zero */
    uint32_t userInterfaces_pinCodeColor; /* type 1: the PIN; else an E_Ui_Color_t */
    uint8_t userInterfaces_tag_revision;
    uint8_t userInterfaces_numOfConnections;        /* the arm counter, wraps at 256 */
    uint8_t userInterfaces_linkedDanalockForUnlock; /* 0: none */
    uint8_t userInterfaces_linkedDanalockForLock1;  /* 0: none */
    uint8_t userInterfaces_linkedDanalockForLock2;
    uint8_t userInterfaces_linkedDanalockForLock3;
    uint8_t userInterfaces_linkedDanalockForLock4;
    uint8_t userInterfaces_linkedDanalockForLock5;
    uint8_t userInterfaces_PUI_sent;   /* flag */
    uint8_t userInterfaces_tag_is_KTZ; /* flag */
    uint8_t pad_102[2];                /* zero; the record is 8-aligned */
} userinterfaces_tbl_t;

#define USERINTERFACES_TBL_SIZE 104
static_assert(sizeof(userinterfaces_tbl_t) == USERINTERFACES_TBL_SIZE, "userinterfaces_tbl_t is 104 bytes");
static_assert(alignof(userinterfaces_tbl_t) == 8, "userinterfaces_tbl_t is 8-aligned");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_id) == 0, "id at 0");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_type) == 1, "type at 1");
static_assert(offsetof(userinterfaces_tbl_t, pad_2) == 2, "pad_2 at 2");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_serialNumber) == 8, "serialNumber at 8");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_label) == 16, "label at 16");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_securityLevel) == 79, "securityLevel at 79");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_attendance) == 80, "attendance at 80");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_perimiterUser) == 81, "perimiterUser at 81");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_fullArm) == 82, "fullArm at 82");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_annex) == 83, "annex at 83");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_active) == 84, "active at 84");
static_assert(offsetof(userinterfaces_tbl_t, pad_85) == 85, "pad_85 at 85");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_pinCodeColor) == 88, "pinCodeColor at 88");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_tag_revision) == 92, "tag_revision at 92");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_numOfConnections) == 93, "numOfConnections at 93");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_linkedDanalockForUnlock) == 94, "unlock link at 94");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_linkedDanalockForLock1) == 95, "lock link 1 at 95");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_linkedDanalockForLock2) == 96, "lock link 2 at 96");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_linkedDanalockForLock3) == 97, "lock link 3 at 97");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_linkedDanalockForLock4) == 98, "lock link 4 at 98");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_linkedDanalockForLock5) == 99, "lock link 5 at 99");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_PUI_sent) == 100, "PUI_sent at 100");
static_assert(offsetof(userinterfaces_tbl_t, userInterfaces_tag_is_KTZ) == 101, "tag_is_KTZ at 101");
static_assert(offsetof(userinterfaces_tbl_t, pad_102) == 102, "pad_102 at 102");

/* ---- Operations (libstore, db_UserInterfaces.cpp) ---------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of id into record id of the area as the caller mapped it: the
 * record is cleared first; a key fob or tag stored with colour 0 gets colour
 * 98. 0 also when there is no such row (nothing changes); 19 when the row has
 * an unknown column or an id outside 0 to 32; 2 for a NULL area; else the
 * access layer's code. */
uint32_t vtldb_getUserInterfaces(struct shared_memory_s *area, int32_t id);

/* Logs record id at level 30000, with the caller's label when one is given.
 * A PIN-code user's serial number and colour (both its PIN) are not shown. */
void vtldb_userinterfacesTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller);

/* Inserts (or replaces) the row of id with PUI-sent 0; the serial number is
 * written as 4 upper-case hexadecimal digits for a PIN-code user (type 1),
 * else 16. The shared record is the caller's. 45 for a serial number of 0 or
 * an id outside 0 to 32 (nothing written); else the access layer's result. */
uint32_t addUserInterface(uint64_t serialNumber, uint8_t type, const char *label, uint8_t securityLevel,
                          uint8_t attendance, uint8_t fullArm, uint8_t perimiterUser, uint8_t annex, uint8_t active,
                          uint32_t pinCodeColor, int32_t id, uint8_t tagRevision, uint8_t unlockDanalock,
                          uint8_t lockDanalock1, uint8_t lockDanalock2, uint8_t lockDanalock3, uint8_t lockDanalock4,
                          uint8_t lockDanalock5);

/* Updates id, type, serial number (as in addUserInterface), label, security
 * level, the five flags and the colour of the row of id. The same refusals
 * (45); else the access layer's result. */
uint32_t modifyUserInterface(uint64_t serialNumber, uint8_t type, const char *label, uint8_t securityLevel,
                             uint8_t attendance, uint8_t fullArm, uint8_t perimiterUser, uint8_t annex, uint8_t active,
                             uint32_t pinCodeColor, int32_t id);

/* Deletes the row of id; the shared record is the caller's. */
uint32_t removeUserInterface(int32_t id);

/* Sets the six Danalock links of record id, then of its row. 45 for an id
 * outside 0 to 32 (nothing changes), 2 without a shared area; else the
 * statement's result (the record keeps the new links when it failed). */
uint32_t vtldb_modifyUserInterfaceLockInterraction(int32_t id, uint8_t unlockDanalock, uint8_t lockDanalock1,
                                                   uint8_t lockDanalock2, uint8_t lockDanalock3, uint8_t lockDanalock4,
                                                   uint8_t lockDanalock5);

/* The lowest id 1 to 32 whose record is active and holds serialNumber (for a
 * PIN-code user the PIN's digits read as hexadecimal digits); -1 when there
 * is none or area is NULL. reserved is not used. */
int32_t vtldb_findUserInterface(const struct shared_memory_s *area, int32_t reserved, uint64_t serialNumber);

/* userInterfaces_linkedDanalockForUnlock of the row of id; 0 without a row,
 * -1 when the query fails. */
int32_t vtldb_get_linkedDanalockForUnlock_Value(int32_t id);

/* The number of rows with that id (0 or 1); -1 when the query fails. */
int32_t vtldb_check_userinterface_with_userid(int32_t id);

/* Set the PUI-sent flag, or the tag-is-KTZ flag, of record id, then of its
 * row. 45 for an id outside 0 to 32 (nothing changes), 2 without a shared
 * area; else the statement's result. */
uint32_t vtldb_setPUISent(int32_t id);
uint32_t vtldb_setTagAsKTZ(int32_t id);

/* ---- User-interface setters (libstore, db_UserInterfaces.cpp) ---------------
 * A PIN-code user (type 1) carries its PIN twice: as a number in
 * userInterfaces_pinCodeColor and as its four digits read as hexadecimal
 * digits (packed BCD: 3142 is 0x3142) in the serial number, the form the
 * keypad looks users up by. */

/* Writes the fields of record id of area (the serial number as 64 bits) and
 * clears its PUI-sent flag; no other check, no database. An id outside 0 to
 * 32 or a NULL area is logged and changes nothing. */
void vtldb_UpdateUserInterfaceShmem(struct shared_memory_s *area, int32_t id, uint64_t serialNumber, uint8_t type,
                                    uint8_t securityLevel, uint8_t fullArm, uint8_t perimiterUser, uint8_t annex,
                                    uint8_t active, uint8_t attendance, uint32_t pinCodeColor, uint8_t tagRevision);

/* Writes the six Danalock links of record id of area, the same way. */
void vtldb_UpdateUserInterfaceIndirectLockShmem(struct shared_memory_s *area, int32_t id, uint8_t unlock, uint8_t lock1,
                                                uint8_t lock2, uint8_t lock3, uint8_t lock4, uint8_t lock5);

/* 1 when record id is free: id above 32 (or below 0), serial number all
 * ones, or a type other than 1 to 3 (also for a NULL area); else 0. */
int vtldb_IsUserInterfaceRecordFree(const struct shared_memory_s *area, int32_t id);

/* Security level 0: whether record 1 is in use; 5: whether record 32 is in
 * use; any other level: whether a record 2 to 31 holds the same serial number
 * and type. 1 or 0 (0 for a NULL area). */
int vtldb_isUiDuplicated(const struct shared_memory_s *area, uint8_t securityLevel, uint64_t serialNumber,
                         uint8_t type);

/* 1 when a record 1 to 31 other than exceptId is a PIN-code user with pin as
 * its userInterfaces_pinCodeColor; else 0 (0 for a NULL area). */
int vtldb_isPinCodeDuplicated(const struct shared_memory_s *area, int32_t exceptId, uint32_t pin);

/* Adds a user interface: row first, then the record; id 0 takes the first
 * free record from 2 (master users always go to record 1). The new id, or -1
 * (guard level, a record that is not free, a bad id, no shared area, a
 * database failure, an unknown level) or -2 (a duplicate entry, a PIN used by
 * another user or equal to the duress PIN). */
int32_t vtldb_addUserInterface(int32_t id, uint64_t serialNumber, uint8_t type, uint8_t securityLevel, uint8_t fullArm,
                               uint8_t perimiterUser, uint8_t annex, uint8_t active, uint8_t attendance,
                               uint32_t pinCodeColor, uint8_t tagRevision, uint8_t unlockDanalock,
                               uint8_t lockDanalock1, uint8_t lockDanalock2, uint8_t lockDanalock3,
                               uint8_t lockDanalock4, uint8_t lockDanalock5);

/* Modifies user interface id (1 to 31; the guard record 32 is refused): row
 * first, then the record. 0 (also, with nothing changed, for a security
 * level above 6); 4 for a refusal or a database failure; -2 for a PIN used
 * by another PIN-code user. */
int32_t vtldb_modifyUserInterface(int32_t id, uint64_t serialNumber, uint8_t type, uint8_t securityLevel,
                                  uint8_t fullArm, uint8_t perimiterUser, uint8_t annex, uint8_t active,
                                  uint8_t attendance, uint32_t pinCodeColor);

/* Gives the guard user (record 32) pin (0 to 9999) and makes it active: row
 * first, then the record. 0; 4 for a PIN above 9999; 16 when the database
 * refused (the record is unchanged); 72 without a writable area. */
uint32_t vtldb_modifyGuardPin(uint32_t pin);

/* Makes the guard user inactive and gives it the default guard PIN (the
 * setting, else USERINTERFACE_GUARD_DEFAULT_PIN). The record is inactive
 * before anything else happens and never active again on the way; the row is
 * changed in one statement. 0; 16 when the database refused (the record
 * stays inactive with its PIN); 72 without a writable area. */
uint32_t vtldb_deactivateGuard(void);

/* Adds 1 (modulo 256) to the arm counter (number of connections) of record
 * index 0 to 31; shared area only. 0; 4 for another index; 2 without a
 * writable area. */
uint32_t vtldb_modifyUserInterfaceArmCounter(int32_t index);

/* The same for user id 1 to 31 when its record is active; 4 otherwise. */
uint32_t vtldb_modifyUserInterfaceArmCounterByAuthenticatedUserId(int32_t userId);

/* Stores at most 4 characters of text as the duress PIN, shared field first,
 * then password_duressPinCode of panel_config. 0; 4 for a NULL text; 2
 * without a writable area; else the statement's result (logged by error
 * code, never with the PIN; the shared field keeps the new PIN). */
uint32_t vtldb_updateDuressPincode(const char *text);

/* Stores the PIN-required flag, shared field first, then
 * panel_config_requirePinCode. 0; 2 without a writable area; else the
 * statement's result (logged; the shared field keeps the new value). */
uint32_t vtldb_setRequirePinCodeFlag(uint8_t value);

#ifdef __cplusplus
}
#endif

#endif /* DB_USERINTERFACES_H */
