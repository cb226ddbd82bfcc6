/*
 * Single settings of learned devices that periphd, the messenger, frontd and
 * the bench commands change: a detector's zone modes, magnet and shock
 * inputs, inactivity, supervision period and last detection; the Qmve
 * settings; the Jy smoke inputs; a Wyl siren's perimeter sound; the Lq5 tag
 * readers; and the camera scenarios (video profiles 1 to 11).
 *
 * Each setter writes the field of the family record in the shared area and
 * one statement on the family's table with bound values (a failure is logged
 * with the statement at 80000 unless said otherwise). Ids are checked against
 * the family's records: detectors 1 to 128, sirens and tag readers 1 to 8;
 * another id answers 45 and writes nothing. Without the writable area nothing
 * is written and the answer is 2. A setter that stores the shared field and
 * then fails in the database answers the database's code; the field keeps its
 * new value.
 */
#ifndef SHMEM_DEVICESETTINGS_H
#define SHMEM_DEVICESETTINGS_H

#include "db_RfDetectors.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Camera scenarios 1 to 11, each backed by the video profile of its id. */
#define CAMERA_SCENARIOS 11

/* The zone mode (all but the bypass columns in the table). A detector with
 * its shock input on may not be perimeter: 4, nothing written. The statement
 * runs first; the shared zone mode is stored whatever its result. */
uint32_t vtldb_updateRfDetectorZoneMode(int32_t localId, zoneMode_s zoneMode);
/* Only the bypass flag, of the second zone mode (which 0) or of the zone mode;
 * same check and order. */
uint32_t vtldb_updateRfDetectorZoneModeBypass(int32_t localId, uint8_t which, zoneMode_s zoneMode);
/* The second zone mode of a Z9 (85) or Trux (57); another type or a perimeter
 * flag answers 4. */
uint32_t vtldb_updateRfDetectorZoneMode2(int32_t localId, zoneMode_s zoneMode);

uint32_t vtldb_updateRfDetectorMode(int32_t localId, uint8_t magnet, uint8_t shock);
uint32_t vtldb_updateInactiveBit(int32_t localId, uint8_t flag);
/* Now into the record at once, into the row on the background writer. */
uint32_t vtldb_updateLastDetectionTime(int32_t localId);
/* The supervision period of every detector record; no database. */
uint32_t vtldb_updateSupervisoryTimeout(uint32_t minutes);
/* An id outside 1 to 128 does nothing (0). */
uint32_t vtldb_updateRfDetectorSupervisoryTimeout(int32_t localId, uint32_t minutes);
/* Sensitivity and slider detection (0 to 2) of one Qmve, or of every learned
 * Qmve for id 0; both 0: nothing (0); a value above 2, another id, or no
 * learned Qmve for id 0: 4. The slider detection lives in the area only. */
uint32_t vtldb_updateQmveConfiguration(int32_t localId, uint8_t sensitivity, uint8_t sliderDetection);

/* The enabled flag of every learned RF input of type 55 or 83. */
uint32_t vtldb_enableJY(uint8_t flag);

uint32_t vtldb_updateDeviceEnablePerimeterSound(int32_t sirenId, uint8_t flag);

/* Exit beeps, and functionality 1 (indoor, beeps on) or 2. */
uint32_t vtldb_setLq5Indoor(int32_t readerId, uint8_t exitBeeps);
uint32_t vtldb_setLq5PicExitTimes(int32_t readerId, uint8_t flag);
/* Locked flag and lock expiry (seconds since the epoch). */
uint32_t vtldb_setTagReaderIsLocked(int32_t readerId, uint8_t locked, int32_t lockExpiry);

/* Scenario id 1 to 11 (4 otherwise): the enable flag in the row; when that
 * is stored, both flags in the record and the automatic transmission in the
 * row. The last statement's result. */
uint32_t updateVideoPhotoTransmission(uint8_t enable, uint8_t transmitAutomatically, uint32_t scenarioId);
/* Eleven characters, one per scenario: '0' unchanged, '1' enabled, '2'
 * disabled, '3' enabled with automatic transmission; another character (or
 * a missing one) answers 1 and leaves its scenario. */
uint32_t vtldb_programScenario(const char *digits);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_DEVICESETTINGS_H */
