/*
 * Table `rf_detectors`: one row per learned radio detector, local ids 1 to
 * 128 (motion detectors with and without camera, magnet contacts, the Z9
 * multi-sensor, fog generators). One row carries the columns of every model.
 *
 * A detector row is split in the shared panel-state record: the fields every
 * device has (serial number, type, last-seen time, status block, information
 * interval) live in the device row `Devices_s` at global id
 * RFDETECTORS_GLOBAL_ID_OFFSET + local id (shmem_devices.h); the detector's
 * own settings live in the `rfdetectors_tbl_t` record of its local id, below.
 * Fields are named after the column they mirror; the zone-mode fields after
 * the part of the column name that follows "rfDetectors_zoneMode_" or
 * "rfDetectors_magnetParams_zoneMode2_".
 */
#ifndef DB_RFDETECTORS_H
#define DB_RFDETECTORS_H

#include "shmem_devices.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

/* Columns 0 to 96; the loader takes them by index. */
#define RF_DETECTORS_COLUMNS 97

/* Local ids 1 to 128; the shared record keeps entries 0 to 128 (0 is never a
 * detector). */
#define RFDETECTORS_SHMEM_RECORDS (MAX_RF_DETECTORS_DEVICES + 1)

/* Texts with their terminator; the radio key is 16 raw bytes. */
#define RF_DETECTOR_ZONE_LABEL_SIZE 63
#define RF_DETECTOR_LAST_VIDEO_SIZE 25
#define RF_DETECTOR_ENCRYPT_KEY_SIZE 16
#define RF_DETECTOR_QR_LABEL_SIZE 63

/* Bypass expiry of a bypass that never ends. */
#define RF_DETECTOR_BYPASS_NEVER_EXPIRES (-1)

/* A zone mode: a detector has one, a magnet or Z9 a second one for its shock
 * input. Other programs read it by byte position (partition flags at 10 to 14,
 * zone type at 15) and copy it whole. */
typedef struct {
    uint8_t mode_hours24DirectEntryexitWalkThrough; /* arm type: 24-hour, direct, entry/exit, walk-through */
    uint8_t mode_chime;                             /* flag */
    uint8_t mode_bypass;                            /* flag */
    uint8_t pad_3;
    int32_t mode_bypassExpiry; /* seconds since the epoch; -1 never */
    uint8_t mode_inactivity;   /* flag */
    uint8_t pad_9;
    uint8_t scenario_full;       /* flag */
    uint8_t scenario_scenario1;  /* flag: partial arming 1 (day) */
    uint8_t scenario_scenario2;  /* flag: partial arming 2 (night) */
    uint8_t scenario_annex;      /* flag */
    uint8_t scenario_perimetral; /* flag */
    uint8_t mode_type;           /* zone type: 1 magnet, 2 curtain, 3 motion, 5 button, 6 shock */
} zoneMode_s;

#define ZONE_MODE_SIZE 16

static_assert(sizeof(zoneMode_s) == ZONE_MODE_SIZE, "zoneMode_s is 16 bytes");
static_assert(offsetof(zoneMode_s, mode_hours24DirectEntryexitWalkThrough) == 0, "mode at 0");
static_assert(offsetof(zoneMode_s, mode_chime) == 1, "chime at 1");
static_assert(offsetof(zoneMode_s, mode_bypass) == 2, "bypass at 2");
static_assert(offsetof(zoneMode_s, pad_3) == 3, "pad_3 at 3");
static_assert(offsetof(zoneMode_s, mode_bypassExpiry) == 4, "bypassExpiry at 4");
static_assert(offsetof(zoneMode_s, mode_inactivity) == 8, "inactivity at 8");
static_assert(offsetof(zoneMode_s, pad_9) == 9, "pad_9 at 9");
static_assert(offsetof(zoneMode_s, scenario_full) == 10, "full at 10");
static_assert(offsetof(zoneMode_s, scenario_scenario1) == 11, "scenario1 at 11");
static_assert(offsetof(zoneMode_s, scenario_scenario2) == 12, "scenario2 at 12");
static_assert(offsetof(zoneMode_s, scenario_annex) == 13, "annex at 13");
static_assert(offsetof(zoneMode_s, scenario_perimetral) == 14, "perimetral at 14");
static_assert(offsetof(zoneMode_s, mode_type) == 15, "type at 15");

/* The detector record. Callers hand whole records (284 bytes) to the instance
 * setters. Fields without a column: rfDetectors_qmve_sliderDetection and
 * rfdetectors_fog_lastDoneIgnitionTime (run time only); the pad_ bytes are
 * not filled by the table. */
typedef struct {
    uint8_t rfDetectors_protocol; /* radio protocol generation */
    char rfDetectors_common_zoneLabel[RF_DETECTOR_ZONE_LABEL_SIZE];
    int32_t rfDetectors_lastDetectionTime;           /* seconds since the epoch */
    uint8_t rfDetectors_common_firstPriorityCamera;  /* detector local id, 0 none */
    uint8_t rfDetectors_common_secondPriorityCamera; /* detector local id, 0 none */
    uint8_t rfDetectors_cameraParams_armAwareness;   /* flag */
    uint8_t rfDetectors_qmve_isPetImmune;            /* flag */
    uint8_t rfDetectors_qmve_sensitivity;
    uint8_t rfDetectors_qmve_sliderDetection;   /* no column */
    uint8_t rfDetectors_magnetParams_enableLed; /* flag */
    uint8_t rfDetectors_magnetParams_shock;     /* flag: shock input (second zone) on */
    uint8_t rfDetectors_magnetParams_magnet;    /* flag: magnet input (first zone) on */
    uint8_t pad_77[3];
    uint32_t rfDetectors_periodicSupervisory;                   /* minutes */
    uint32_t rfdetectors_enhancedPeriodicSupervisory;           /* minutes, during an enhanced-supervisory test */
    uint32_t rfDetectors_newDevicesCommon_periodicBitExecution; /* minutes */
    uint8_t rfDetectors_bvq_calibrationRequired;                /* flag */
    uint8_t rfDetectors_bvq_grossShock;
    uint8_t rfDetectors_bvq_repetitiveShock;
    uint8_t rfDetectors_bvq_surfaceType;
    uint8_t rfDetectors_mefa_ledEnabled;             /* flag */
    uint8_t rfDetectors_mefa_irSlidingWindowEnabled; /* flag */
    uint8_t rfDetectors_mefa_irSlidingWindow;
    uint8_t rfDetectors_mefa_irMode;
    uint8_t rfDetectors_mefa_luxLevel;
    uint8_t rfDetectors_mefa_lowBattProfile;
    uint8_t rfDetectors_mefa_normalProfile;
    uint8_t rfDetectors_mefa_comfortProfile;
    uint8_t rfDetectors_mefa_cameraMainVersion;
    uint8_t rfDetectors_mefa_cameraSubVersion;
    char rfDetectors_cameraParams_lastVideoCaptured[RF_DETECTOR_LAST_VIDEO_SIZE];
    uint8_t rfDetectors_zurk_flashEnable; /* flag */
    uint8_t rfDetectors_zurk_shutterStatus;
    uint8_t rfDetectors_zurk_ledEnabled;
    uint8_t rfDetectors_zurk_encrypt_key[RF_DETECTOR_ENCRYPT_KEY_SIZE]; /* radio key: never logged */
    uint8_t rfDetectors_qmve_ledEnabled;
    uint8_t rfdetectors_fog_enabled;         /* flag */
    uint8_t rfdetectors_fog_wiredconnection; /* flag */
    uint8_t rfdetectors_fog_resistormode;
    uint16_t rfdetectors_fog_firstprioritycameradelay;  /* seconds */
    uint16_t rfdetectors_fog_secondprioritycameradelay; /* seconds */
    char rfdetectors_fog_qrlabel[RF_DETECTOR_QR_LABEL_SIZE];
    uint8_t pad_221[3];
    int32_t rfdetectors_fog_lastDoneIgnitionTime; /* seconds since the epoch, 0 none; no column */
    uint8_t rfDetectors_z9_tamperEnabled;         /* flag */
    uint8_t pad_229[3];
    zoneMode_s zoneMode;  /* columns 4 to 14 */
    zoneMode_s zoneMode2; /* columns 62 to 72 */
    uint8_t rfDetectors_trux_shockAttenuation;
    uint8_t rfDetectors_trux_externalMagnet;                  /* flag */
    uint8_t rfDetectors_trux_MirelCabinetMagnet;              /* flag */
    uint8_t rfdetectors_trux_drtevkosolution_printstate2uart; /* flag */
    uint8_t pad_268[16];
} rfdetectors_tbl_t;

#define RFDETECTORS_TBL_SIZE 284

static_assert(sizeof(rfdetectors_tbl_t) == RFDETECTORS_TBL_SIZE, "rfdetectors_tbl_t is 284 bytes");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_protocol) == 0, "protocol at 0");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_common_zoneLabel) == 1, "zoneLabel at 1");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_lastDetectionTime) == 64, "lastDetectionTime at 64");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_common_firstPriorityCamera) == 68, "firstPriorityCamera at 68");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_common_secondPriorityCamera) == 69, "secondPriorityCamera at 69");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_cameraParams_armAwareness) == 70, "armAwareness at 70");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_qmve_isPetImmune) == 71, "isPetImmune at 71");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_qmve_sensitivity) == 72, "qmve_sensitivity at 72");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_qmve_sliderDetection) == 73, "qmve_sliderDetection at 73");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_magnetParams_enableLed) == 74, "enableLed at 74");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_magnetParams_shock) == 75, "shock at 75");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_magnetParams_magnet) == 76, "magnet at 76");
static_assert(offsetof(rfdetectors_tbl_t, pad_77) == 77, "pad_77 at 77");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_periodicSupervisory) == 80, "periodicSupervisory at 80");
static_assert(offsetof(rfdetectors_tbl_t, rfdetectors_enhancedPeriodicSupervisory) == 84,
              "enhancedPeriodicSupervisory at 84");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_newDevicesCommon_periodicBitExecution) == 88,
              "periodicBitExecution at 88");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_bvq_calibrationRequired) == 92, "bvq_calibrationRequired at 92");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_bvq_grossShock) == 93, "bvq_grossShock at 93");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_bvq_repetitiveShock) == 94, "bvq_repetitiveShock at 94");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_bvq_surfaceType) == 95, "bvq_surfaceType at 95");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_mefa_ledEnabled) == 96, "mefa_ledEnabled at 96");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_mefa_irSlidingWindowEnabled) == 97,
              "irSlidingWindowEnabled at 97");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_mefa_irSlidingWindow) == 98, "irSlidingWindow at 98");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_mefa_irMode) == 99, "irMode at 99");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_mefa_luxLevel) == 100, "luxLevel at 100");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_mefa_lowBattProfile) == 101, "lowBattProfile at 101");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_mefa_normalProfile) == 102, "normalProfile at 102");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_mefa_comfortProfile) == 103, "comfortProfile at 103");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_mefa_cameraMainVersion) == 104, "cameraMainVersion at 104");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_mefa_cameraSubVersion) == 105, "cameraSubVersion at 105");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_cameraParams_lastVideoCaptured) == 106,
              "lastVideoCaptured at 106");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_zurk_flashEnable) == 131, "zurk_flashEnable at 131");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_zurk_shutterStatus) == 132, "zurk_shutterStatus at 132");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_zurk_ledEnabled) == 133, "zurk_ledEnabled at 133");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_zurk_encrypt_key) == 134, "zurk_encrypt_key at 134");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_qmve_ledEnabled) == 150, "qmve_ledEnabled at 150");
static_assert(offsetof(rfdetectors_tbl_t, rfdetectors_fog_enabled) == 151, "fog_enabled at 151");
static_assert(offsetof(rfdetectors_tbl_t, rfdetectors_fog_wiredconnection) == 152, "fog_wiredconnection at 152");
static_assert(offsetof(rfdetectors_tbl_t, rfdetectors_fog_resistormode) == 153, "fog_resistormode at 153");
static_assert(offsetof(rfdetectors_tbl_t, rfdetectors_fog_firstprioritycameradelay) == 154,
              "fog_firstprioritycameradelay at 154");
static_assert(offsetof(rfdetectors_tbl_t, rfdetectors_fog_secondprioritycameradelay) == 156,
              "fog_secondprioritycameradelay at 156");
static_assert(offsetof(rfdetectors_tbl_t, rfdetectors_fog_qrlabel) == 158, "fog_qrlabel at 158");
static_assert(offsetof(rfdetectors_tbl_t, pad_221) == 221, "pad_221 at 221");
static_assert(offsetof(rfdetectors_tbl_t, rfdetectors_fog_lastDoneIgnitionTime) == 224,
              "fog_lastDoneIgnitionTime at 224");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_z9_tamperEnabled) == 228, "z9_tamperEnabled at 228");
static_assert(offsetof(rfdetectors_tbl_t, pad_229) == 229, "pad_229 at 229");
static_assert(offsetof(rfdetectors_tbl_t, zoneMode) == 232, "zoneMode at 232");
static_assert(offsetof(rfdetectors_tbl_t, zoneMode2) == 248, "zoneMode2 at 248");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_trux_shockAttenuation) == 264, "trux_shockAttenuation at 264");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_trux_externalMagnet) == 265, "trux_externalMagnet at 265");
static_assert(offsetof(rfdetectors_tbl_t, rfDetectors_trux_MirelCabinetMagnet) == 266,
              "trux_MirelCabinetMagnet at 266");
static_assert(offsetof(rfdetectors_tbl_t, rfdetectors_trux_drtevkosolution_printstate2uart) == 267,
              "printstate2uart at 267");
static_assert(offsetof(rfdetectors_tbl_t, pad_268) == 268, "pad_268 at 268");

/* ---- Operations (libstore, db_RfDetectors.cpp) -------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of localId into the device row (global id localId + 1) and
 * the detector record of the area as the caller mapped it. 0 also when there
 * is no such row (nothing changes); 19 when the row has an unknown column (the
 * known ones are taken); 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getRfDetectors(struct shared_memory_s *area, int32_t localId);

/* Inserts (or replaces) the row of localId with the serial number, device
 * type and learned state, zone mode 2 (entry/exit) and inactivity on;
 * manufacturer is not stored. 45 for a serial number of 0 or a local id
 * outside 0 to 128. */
uint32_t addRfDetectorsDevice(uint32_t serialNumber, uint32_t deviceType, uint32_t manufacturer, int32_t localId,
                              uint8_t learnedState);

/* Stub activation (local ids 1 to 128): writes the learned state and the serial number
 * (8 upper-case hexadecimal digits) into the prepared row of localId and
 * reloads the row into the shared area. 45 for a local id outside the family
 * or a serial number of 0, else the UPDATE's result. handleStubDeviceActivation
 * (shmem_devices.h) calls it. */
uint32_t vtldb_activateStubRfDetector(int32_t localId, uint32_t serialNumber, uint8_t learnedState);

/* Writes every detector whose device row is not free back to its row
 * (columns 1 to 96). 0; 2 without a shared area. */
uint32_t vtldb_setRfDetectorsTableFromShmem(void);

/* Logs the detector of localId at level 30000, with the caller's label when
 * one is given. The radio key is never shown. */
void vtldb_rfdetectorsTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller);

/* Counts the rows of deviceType whose learned state is not free (stubs and
 * candidates included) into *count. 45 for a NULL count or a flag of 0; else
 * the access layer's code (logged). */
uint32_t vtldb_getNumberLearnedRfDetectors(uint8_t *count, uint8_t flag, uint32_t deviceType);

/* 1 when the global id lies in the detector group (1 to 129), else 0. */
int vtldb_isRfDetector(uint8_t globalId);

/* 1 when the global id is a detector of type 57 (Trux) or 85 (Z9) whose
 * record has the shock input on and the magnet input off; else 0. Reads the
 * read-only mapping. */
int vtldb_isMagnetShockOnly(uint32_t globalId);

/* The last-seen time of the device row of globalId (0 to 205): 0 when the
 * system time is not trusted, now when the row is learned. No database
 * access. 0; 2 for a NULL area; 45 for an id past the rows. */
uint32_t vtldb_UpdateDeviceLastSeen(struct shared_memory_s *area, uint32_t globalId);

/* ---- Setters of detector settings ------------------------------------------
 * A detector is addressed by its local id (1 to 128, device row localId + 1).
 * Results: 0, 72 the refusal of the Modify...Instance setters (wrong id, NULL
 * record, no shared area, wrong device type), 45 an id outside 1 to 128 for
 * the other setters, 2 no shared area, or the access layer's code. "Shared
 * first": the shared fields are written, then the row; "database first": the
 * shared fields are written only when the row was. */

/* Database first: stores 34 settings of record (zone modes, magnet, Bvq,
 * camera and LED settings, periods) in the row, then copies the whole record
 * into the shared area. 72 for a local id outside 0 to 128 or a NULL record. */
uint32_t vtldb_ModifyIntrusionDeviceInstance(const rfdetectors_tbl_t *record, int32_t localId);

/* As vtldb_ModifyIntrusionDeviceInstance, with the serial number stored too
 * (row and device row). A serial number that differs from the device row's
 * replaces the detector: periphd is told to drop the old device (command 23,
 * sender "P1") and the device row gets learned state 2 (waiting for the new
 * device), also in the row. */
uint32_t vtldb_ModifyIntrusionDeviceInstanceSN(const rfdetectors_tbl_t *record, int32_t localId, uint32_t serialNumber);

/* Shared first: copies the record, then stores the Qmvep camera settings. */
uint32_t vtldb_ModifyQmvepInstance(const rfdetectors_tbl_t *record, int32_t localId);

/* Shared first: copies the record, then stores the Zurk flash and shutter. */
uint32_t vtldb_ModifyZurkInstance(const rfdetectors_tbl_t *record, int32_t localId);

/* Shared first: the 16-byte radio key of a Zurk (type 67; others 72). */
uint32_t vtldb_ModifyEncryptKeyDeviceInstance(int32_t localId, const uint8_t *key);

/* Shared first: the LED setting of a Qmve (60), Zurk (67) or Qmvep (59, as a
 * flag); other types 72. */
uint32_t vtldb_ModifyLedEnabledDeviceInstance(int32_t localId, uint8_t value);

/* Shared area only: version bytes of a camera in its device row's constant
 * data and its record. Always 0; an id outside 1 to 128 changes nothing. */
uint32_t vtldb_ModifyQmvepVersion(int32_t localId, uint8_t swVersion, uint8_t swSubVersion, uint8_t hwVersion,
                                  uint8_t cameraVersion, uint8_t cameraSubVersion);

/* Shared first: bypass flag and expiry (-1 never, else seconds since the
 * epoch) of both zone modes of the detector the device row names. 72 for a
 * local id outside 0 to 128. */
uint32_t vtldb_ModifyBypassExpiry(int32_t localId, uint8_t bypass, int32_t expiry);

/* Bypass without end, then shared first: pet immunity and information
 * interval. Returns the bypass's failure, else the statement's result. */
uint32_t vtldb_setQMVParameters(uint8_t petImmune, uint16_t infoInterval, uint8_t bypass, int32_t localId);

/* Bypass without end (its failure is returned at once), then database first:
 * information interval and chime. */
uint32_t vtldb_setQLVParameters(uint16_t infoInterval, uint8_t bypass, uint8_t chime, int32_t localId);

/* Bypass without end (its failure is returned at once), then shared first:
 * the Z9 settings; the sliding window is stored in tenths (25 gives 2). */
uint32_t vtldb_setZ9Parameters(uint8_t petImmune, uint8_t enableLed, uint8_t grossShock, uint8_t surfaceType,
                               uint32_t bitPeriod, uint8_t slidingEnabled, uint32_t slidingWindow,
                               uint16_t infoInterval, uint8_t bypass, uint8_t tamperEnabled, int32_t localId);

/* Database first: the four Bvq bytes at values (calibration required, gross
 * shock, repetitive shock, surface type: the record's order). */
uint32_t vtldb_UpdateBvqParameters(const uint8_t *values, int32_t localId);

/* Database first: shock attenuation, magnet flag and LED flag. */
uint32_t vtldb_UpdateMagnetParameters(uint8_t shockAttenuation, uint8_t magnet, uint8_t enableLed, int32_t localId);

/* Database first: the battery-bank cabinet magnet flag. */
uint32_t vtldb_UpdateMagnetMirel(uint8_t flag, int32_t localId);

/* Database only: the Qmve sensitivity of row localId, or of every Qmve row
 * (type 60) for localId 0. */
uint32_t vtldb_updateQmveParametersDB(int32_t localId, uint8_t sensitivity);

/* Shared first: a fog generator's wired input, resistor mode, cameras (detector
 * ids, 0 none) and their delays; the arm awareness of each named camera goes
 * to the shared area only. 45 for a generator outside 1 to 128 or a camera
 * above 128. */
uint32_t vtldb_updateFogParametersDB(int32_t localId, uint8_t wired, uint8_t resistorMode, uint8_t firstCamera,
                                     uint16_t firstDelay, uint8_t secondCamera, uint16_t secondDelay,
                                     uint8_t firstCameraArmAwareness, uint8_t secondCameraArmAwareness);

/* The fog generator's enabled flag: in the shared area now, in the row on the
 * background writer. 0 once queued. */
uint32_t vtldb_updateFogStatusDB(int32_t localId, uint8_t enabled);

/* Shared area only: the last fog ignition time (0 none). */
uint32_t vtldb_updateFogLastDoneIgnitionTime(int32_t localId, int32_t time);

/* Shared first: a camera's arm awareness (as a flag). */
uint32_t vtldb_setArmAwarness(int32_t localId, uint8_t flag);

/* Shared first: whether a Trux prints its state on the serial port. */
uint32_t vtldb_setPrintMagnetState2Uart(int32_t localId, uint8_t flag);

#ifdef __cplusplus
}
#endif

#endif /* DB_RFDETECTORS_H */
