/*
 * Table rsuParameters (single row): the software-update server of the Qub,
 * Xel and Zep editions. The shared block adds the update target, which the
 * update keeps in the shared area only.
 */
#ifndef DB_RSUPARAMETERS_H
#define DB_RSUPARAMETERS_H

#include <stddef.h>
#include <stdint.h>

#define RSU_SERVER_ADDRESS_SIZE 50   /* 49 characters and the terminator */
#define RSU_SERVER_USER_NAME_SIZE 13 /* 12 characters and the terminator */
#define RSU_SERVER_PASSWORD_SIZE 13  /* 12 characters and the terminator */
#define RSU_FILE_PATH_SIZE 71        /* 70 characters and the terminator */

/* 156 bytes; the setter takes a record of this layout and copies it whole. */
typedef struct {
    char rsu_serverAddress[RSU_SERVER_ADDRESS_SIZE];
    char rsu_serverUserName[RSU_SERVER_USER_NAME_SIZE];
    char rsu_serverPassword[RSU_SERVER_PASSWORD_SIZE]; /* secret: never logged */
    char rsu_filePath[RSU_FILE_PATH_SIZE];
    uint8_t pad_147;
    uint16_t rsu_serverPort;
    uint8_t rsu_type;
    uint8_t rsu_deviceType;
    uint32_t rsu_target; /* which sub-image of a peripheral is meant; shared area only */
} rsuparameters_tbl_t;

static_assert(sizeof(rsuparameters_tbl_t) == 156, "rsuparameters_tbl_t is 156 bytes");
static_assert(offsetof(rsuparameters_tbl_t, rsu_serverAddress) == 0, "address at 0");
static_assert(offsetof(rsuparameters_tbl_t, rsu_serverUserName) == 50, "user name at 50");
static_assert(offsetof(rsuparameters_tbl_t, rsu_serverPassword) == 63, "password at 63");
static_assert(offsetof(rsuparameters_tbl_t, rsu_filePath) == 76, "file path at 76");
static_assert(offsetof(rsuparameters_tbl_t, rsu_serverPort) == 148, "port at 148");
static_assert(offsetof(rsuparameters_tbl_t, rsu_type) == 150, "type at 150");
static_assert(offsetof(rsuparameters_tbl_t, rsu_deviceType) == 151, "device type at 151");
static_assert(offsetof(rsuparameters_tbl_t, rsu_target) == 152, "target at 152");

/* ---- Operations (libstore, db_RsuParameters.cpp) --------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the single row into area->rsuParameters, clearing the block first.
 * 0 also without a row; 19 for a row with more than the seven known columns
 * (they are still taken); 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getRsuParameters(struct shared_memory_s *area);

/* Stores the seven columns of record (bound values; texts cut to their
 * fields), then, only when the database took them, copies the whole record,
 * update target included, into the shared block. 72 for a NULL record or
 * without a writable shared area; else the statement's result. */
uint32_t vtldb_ModifyRsuParameters(const rsuparameters_tbl_t *record);

/* Logs the database's user version ("Current DB version is: %d", 40000), or
 * the failure to read it (70000). */
void vtldb_printDBVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* DB_RSUPARAMETERS_H */
