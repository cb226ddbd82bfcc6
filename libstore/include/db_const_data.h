/*
 * Table `const_data`: the constant data that every learned peripheral reports
 * once after learning (manufacturer, production date, hardware and software
 * versions and, by radio protocol generation, application, modem and boot
 * versions, reset reason, camera versions, hardware capabilities). One row per
 * device, keyed by the pair (CD_device_local_id, CD_device_type).
 *
 * The values live in the device's row `Devices_s` of the shared panel-state
 * record (shmem_devices.h), in the `const_data_tbl_t` block below, which is
 * the row without its two key columns. The device row is found through the
 * group offset of the device type plus the local id. Fields are named after
 * the column they mirror.
 */
#ifndef DB_CONST_DATA_H
#define DB_CONST_DATA_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

/* Columns 0 to 29; the loader takes them by index. */
#define CONST_DATA_COLUMNS 30

/* Texts with their terminator: six characters, three, three. */
#define CD_MANUFACTURER_SIZE 7
#define CD_APPLICATION_NAME_SIZE 4
#define CD_MODEM_APPLICATION_NAME_SIZE 4

/* Constant data of one device, in the order of the table's columns 2 to 29.
 * Every number is 8 bits. Ends with the hardware-capabilities byte. */
typedef struct {
    char CD_manufacturer[CD_MANUFACTURER_SIZE]; /* manufacturer code */
    uint8_t CD_manufacturerNumber;
    uint8_t CD_manufacturerYear;
    uint8_t CD_manufacturerWeek;
    uint8_t CD_softwareVersion;
    uint8_t CD_softwareSubVersion;
    uint8_t CD_hardwareVersion;
    uint8_t CD_customerNumber;
    char CD_applicationName[CD_APPLICATION_NAME_SIZE];            /* Ovar2 */
    uint8_t CD_buildVersion;                                      /* Ovar2 */
    uint8_t CD_subSubVersion;                                     /* Ovar2+ */
    uint8_t CD_memoryMapVersion;                                  /* Ovar2 */
    char CD_modemApplicationName[CD_MODEM_APPLICATION_NAME_SIZE]; /* Ovar2 */
    uint8_t CD_modemHardwareVersion;
    uint8_t CD_modemMajorVersion;
    uint8_t CD_modemMinorVersion;
    uint8_t CD_modemBuildVersion;
    uint8_t CD_modemMemoryMapVersion;
    uint8_t CD_bootHardwareVersion;
    uint8_t CD_bootMajorVersion;
    uint8_t CD_bootMinorVersion;
    uint8_t CD_bootBuildVersion;
    uint8_t CD_bootMemoryMapVersion;
    uint8_t CD_resetReason; /* Ovar2, Ovar2+ */
    /* Camera versions: a Danalock reports its motherboard version here. */
    uint8_t CD_cameraMajorVer;
    uint8_t CD_cameraMinorVer;
    uint8_t CD_cameraBuildVer;
    /* A Danalock reports its patch software version here. */
    uint8_t CD_HWCapabilities;
} const_data_tbl_t;

#define CONST_DATA_TBL_SIZE 40

static_assert(sizeof(const_data_tbl_t) == CONST_DATA_TBL_SIZE, "const_data_tbl_t is 40 bytes");
static_assert(offsetof(const_data_tbl_t, CD_manufacturer) == 0, "CD_manufacturer at 0");
static_assert(offsetof(const_data_tbl_t, CD_manufacturerNumber) == 7, "CD_manufacturerNumber at 7");
static_assert(offsetof(const_data_tbl_t, CD_manufacturerYear) == 8, "CD_manufacturerYear at 8");
static_assert(offsetof(const_data_tbl_t, CD_manufacturerWeek) == 9, "CD_manufacturerWeek at 9");
static_assert(offsetof(const_data_tbl_t, CD_softwareVersion) == 10, "CD_softwareVersion at 10");
static_assert(offsetof(const_data_tbl_t, CD_softwareSubVersion) == 11, "CD_softwareSubVersion at 11");
static_assert(offsetof(const_data_tbl_t, CD_hardwareVersion) == 12, "CD_hardwareVersion at 12");
static_assert(offsetof(const_data_tbl_t, CD_customerNumber) == 13, "CD_customerNumber at 13");
static_assert(offsetof(const_data_tbl_t, CD_applicationName) == 14, "CD_applicationName at 14");
static_assert(offsetof(const_data_tbl_t, CD_buildVersion) == 18, "CD_buildVersion at 18");
static_assert(offsetof(const_data_tbl_t, CD_subSubVersion) == 19, "CD_subSubVersion at 19");
static_assert(offsetof(const_data_tbl_t, CD_memoryMapVersion) == 20, "CD_memoryMapVersion at 20");
static_assert(offsetof(const_data_tbl_t, CD_modemApplicationName) == 21, "CD_modemApplicationName at 21");
static_assert(offsetof(const_data_tbl_t, CD_modemHardwareVersion) == 25, "CD_modemHardwareVersion at 25");
static_assert(offsetof(const_data_tbl_t, CD_modemMajorVersion) == 26, "CD_modemMajorVersion at 26");
static_assert(offsetof(const_data_tbl_t, CD_modemMinorVersion) == 27, "CD_modemMinorVersion at 27");
static_assert(offsetof(const_data_tbl_t, CD_modemBuildVersion) == 28, "CD_modemBuildVersion at 28");
static_assert(offsetof(const_data_tbl_t, CD_modemMemoryMapVersion) == 29, "CD_modemMemoryMapVersion at 29");
static_assert(offsetof(const_data_tbl_t, CD_bootHardwareVersion) == 30, "CD_bootHardwareVersion at 30");
static_assert(offsetof(const_data_tbl_t, CD_bootMajorVersion) == 31, "CD_bootMajorVersion at 31");
static_assert(offsetof(const_data_tbl_t, CD_bootMinorVersion) == 32, "CD_bootMinorVersion at 32");
static_assert(offsetof(const_data_tbl_t, CD_bootBuildVersion) == 33, "CD_bootBuildVersion at 33");
static_assert(offsetof(const_data_tbl_t, CD_bootMemoryMapVersion) == 34, "CD_bootMemoryMapVersion at 34");
static_assert(offsetof(const_data_tbl_t, CD_resetReason) == 35, "CD_resetReason at 35");
static_assert(offsetof(const_data_tbl_t, CD_cameraMajorVer) == 36, "CD_cameraMajorVer at 36");
static_assert(offsetof(const_data_tbl_t, CD_cameraMinorVer) == 37, "CD_cameraMinorVer at 37");
static_assert(offsetof(const_data_tbl_t, CD_cameraBuildVer) == 38, "CD_cameraBuildVer at 38");
static_assert(offsetof(const_data_tbl_t, CD_HWCapabilities) == 39, "CD_HWCapabilities at 39");

/* ---- Operations (libstore, db_const_data.cpp) -------------------------------- */

/* A device's row is the row of global id = group offset of its type
 * (vtldb_getDeviceIdGlobalOffsetByType) + local id; a type of no family or a
 * local id past its family has none. */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the constant data of (localId, deviceType) into the device's row of
 * the area as the caller mapped it; nothing is cleared first. 0 also when
 * there is no such row (nothing changes); 19 when the row has an unknown
 * column (logged "unknown param %d:", the known ones are taken) or names no
 * device row; 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getConstData(struct shared_memory_s *area, int32_t localId, uint32_t deviceType);

/* Deletes the row of (localId, deviceType); the access layer's result. */
uint32_t vtldb_deleteConstData(int32_t localId, uint32_t deviceType);

/* Stores the general constant data: the device row's manufacturer code (at
 * most 6 characters of manufacturerCode, terminated), manufacturer number,
 * year, week, software version and sub-version, hardware version and customer
 * number, then replaces the table row with them (the specific columns return
 * to their defaults). 45 ("Invalid index: %d") when the pair has no device
 * row; 2 for a NULL code or without a shared area; else the statement's
 * result ("SQL error. SQL query is %s" on failure). */
uint32_t vtldb_fillGeneralConstData(uint8_t localId, uint32_t deviceType, uint8_t manufacturerNumber, uint8_t year,
                                    uint8_t week, uint8_t hardwareVersion, uint8_t softwareVersion,
                                    uint8_t softwareSubVersion, uint8_t customerNumber, const char *manufacturerCode);

/* Ovar1 devices have no specific constant data: 0. */
uint32_t vtldb_fillSpecificOVAR1Cd(void);

/* Store a generation's specific constant data, taken by byte position from the
 * payload `data` of `length` bytes of the device's constant-data message, in
 * the device row and then in the table row (one UPDATE; no row, no change).
 *   Ovar1+: camera major (byte 14), minor (15; 16 for type 59), build (16; 15
 *           for type 59), hardware capabilities (17): 18 bytes needed;
 *   Ovar2:  application name (10-12), build version (16), memory map (17),
 *           modem application name (18-20), modem versions (21-25), boot
 *           versions (26-30), reset reason (31): 32 bytes needed;
 *   Ovar2+: sub-sub-version (12), reset reason (13), camera major, minor,
 *           build (14-16), hardware capabilities (17): 18 bytes needed.
 * A shorter payload gives 3 and a NULL one 2 (logged), changing nothing; 45
 * ("Invalid index: %d") when the pair has no device row; else the statement's
 * result ("SQL error. SQL query is %s" on failure). */
uint32_t vtldb_fillSpecificOVAR1PlusCd(uint8_t localId, uint32_t deviceType, const uint8_t *data, uint32_t length);
uint32_t vtldb_fillSpecificOVAR2Cd(uint8_t localId, uint32_t deviceType, const uint8_t *data, uint32_t length);
uint32_t vtldb_fillSpecificOVAR2PlusCd(uint8_t localId, uint32_t deviceType, const uint8_t *data, uint32_t length);

/* Logs the 28 constant-data fields of the device's row at level 30000,
 * without a header. */
void vtldb_constDataTbl_print(const struct shared_memory_s *area, int32_t localId, uint32_t deviceType);

#ifdef __cplusplus
}
#endif

#endif /* DB_CONST_DATA_H */
