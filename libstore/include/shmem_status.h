/*
 * One-field setters of the shared panel-state record that programs use to
 * publish their state: the power manager's status, modem counters and
 * versions, battery-bank parameters, Hax zone times, safety events, indicator
 * and protocol flags, DNS servers per interface, software-update status and
 * errors, video profiles, the voice call, the IP address, device flags and a
 * few configuration values.
 *
 * Common rules:
 *   - Without the writable mapping nothing is written, neither to the area
 *     nor to the database; a setter with a result answers 2 then (the seven
 *     marked "1 without the area" answer 1), one without a result returns.
 *   - The shared field is written first unless a setter says "database
 *     first"; it keeps its new value when the statement then fails.
 *   - Statements bind their values; a failed one is logged at 80000 and the
 *     setter answers 4 unless its comment gives another result.
 * They run in the caller's thread without a lock, as every setter of the area.
 */
#ifndef SHMEM_STATUS_H
#define SHMEM_STATUS_H

#include "db_PanelConfig.h"
#include "db_PanelStatus.h"
#include "shmem_runtime.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The panel's power-saving state (power_cp_powerState). */
typedef enum {
    E_POWER_SAVE_MODE_OFF = 0,
    E_POWER_SAVE_MODE_ON = 1,
    E_POWER_SAVE_MODE_BATTERY_MODE_ON = 2,
    E_POWER_SAVE_MODE_BATTERY_MODE_DISABLED = 3,
    E_POWER_SAVE_MODE_OFF_REPORTED = 4,
    E_POWER_SAVE_MODE_ON_REPORTED = 5,
    E_POWER_MIREL_MODE_ON = 6,
    E_POWER_SAVE_MODE_LOW_POWER = 7, /* Zep: mains present, waiting for the battery */
} PowerSaveModeState;

/* Hax zones and arm types of updateHaxZoneInfo. */
typedef enum {
    HAX_ZONE_MAIN = 0,
    HAX_ZONE_PERIMETER = 1,
    HAX_ZONE_SAFETY = 2,
    HAX_ZONE_PANIC = 3,
    MAX_HAX_ZONE_TYPE = 4,
} hax_zoneType;

typedef enum {
    HAX_ARM_FULL = 0,
    HAX_ARM_PARTIAL1 = 1,
    HAX_ARM_PARTIAL2 = 2,
    MAX_HAX_ARM_TYPE = 3,
} hax_armType;

/* Timestamps of updateHaxZoneInfo: the partition record's four times, then
 * the four words stored after them. */
#define HAX_ZONE_TIMESTAMPS 8

/* TSU error codes (_tsuErrorStatus). */
typedef enum {
    MP_NO_ERROR = 0,
    MP_TSU_BAD_URL_ERROR = 20,
    MP_TSU_AUTH_ERROR = 21,
    MP_TSU_FILE_NOT_FOUND_ERROR = 22,
    MP_TSU_CRC_ERROR = 23,
    MP_TSU_BAD_TYPE_ERROR = 24,
    MP_TSU_OTHER_ERROR = 25,
} tsuErrorCode;

/* Why the configuration changed last (cfg_last_modification_reason). */
typedef enum {
    REASON_LOCAL_TOOLS = 0,
    REASON_POSESO = 1,
    REASON_REMOTE_CFG = 2,
    REASON_DIY = 3,
} cfgModificationReason;

/* The voice window lasts this long after it opens (monotonic seconds). */
#define VOICE_WINDOW_SECONDS 600

/* ---- Power manager ------------------------------------------------------------ */

/* Stores supplyd's record unchanged, then the power state (kept), battery
 * flags and second-battery state through vtldb_updatePowerBatteryState: low
 * battery from the Hax flag in the Hax edition, from the other flag
 * otherwise; outside Hax the mains-present flag also goes to
 * power.power_v220Present. That call's result; 2 without the area or record. */
uint32_t vtldb_updatePowerManagerStatus(const powerManagerStatus_s *status);

/* The PowerSaveModeState name; "ERR ENUM" (logged) for another value. */
const char *stringFromPowerState(uint32_t state);

/* ---- Modem ---------------------------------------------------------------------- */

/* The eight counters of one set (selector 0 periodic, else permanent) in the
 * area and panel_status. The statement's result ("*****SQL error. SQL query
 * is %s******" at 30000). */
uint32_t vtldb_ModifyModemStatistics(const uint16_t counters[MODEM_STATISTICS_PER_SET], uint8_t permanent);

/* The modem software package version (127 characters at most). */
void vtldb_updateTelitSoftwarePackageVersion(const char *version);
/* The application and beta versions taken from a modem version text;
 * "000000" / "000" when it has none. */
void vtldb_updateTelitAppSoftwarePackageVersion(const char *modemVersion);
void vtldb_updateTelitBetaAppSoftwarePackageVersion(const char *modemVersion);
/* The first word of the text, leading blanks and control characters skipped,
 * at most 15 characters; NULL stores an empty model. */
void vtldb_updateTelitModel(const char *model);

/* ---- Battery bank, Hax zones, safety events --------------------------------------- */

/* The record into the area and its nine panel_config columns. The statement's
 * result ("SQL error : %s"). */
uint32_t vtldb_ModifyMirelParameters(const controlPanelMirelParams_s *params);

/* The first four timestamps into the four times of the zone's partition (and
 * its partition_info row), the other four into the words after them. Invalid
 * types or a pair without a partition write nothing (logged). */
void updateHaxZoneInfo(uint32_t zoneType, uint32_t armType, const uint32_t timestamps[HAX_ZONE_TIMESTAMPS]);

/* The 50 safety-event records, copied whole. 2 for a NULL table. */
uint32_t vtldb_updateSafetyEventInfo(const safetyEventInfo_s events[MAX_SAFETY_EVENTS]);

/* ---- Indicators and flags ------------------------------------------------------------ */

uint32_t vtldb_updateLedStatus(uint32_t status);
uint32_t vtldb_updateRCUStatus(uint8_t status);         /* always 0 */
uint32_t vtldb_updateZwaveDetectStatus(uint8_t status); /* always 0 */
void vtldb_updateMaintenanceProtoActive(uint8_t active);
/* _supervisory = 1 for a global id 0..205; other ids are ignored. */
void vtldb_setKfSupervisoryStatus(uint32_t globalId);
uint32_t vtldb_updateIsPreventSigfoxApplicationMessages(uint8_t flag);
void vtlshmem_updateVirtualBeaconActive(uint8_t active);
uint32_t vtldb_setTestButtonsMode(uint8_t mode);
uint32_t vtldb_setStunSrvPortInUse(uint16_t port);

/* 1 without the area. */
uint32_t vtldb_updateVolteStatus(uint8_t status);
uint32_t vtldb_updateDialMngUpAndRunning(uint8_t flag);
uint32_t vtldb_updatePosesePanicAcked(uint8_t flag);
uint32_t vtldb_updateDetectionINIisSent(uint8_t flag);
uint32_t vtldb_posesoTimeApplied(void);
uint32_t vtldb_updatelastLongPreambleTimeStamp(void); /* now, wall-clock seconds */

/* ---- DNS servers ------------------------------------------------------------------------ */

/* Stores each given server of the interface (99 characters at most; NULL
 * keeps that entry), then rewrites the permanent DNS file from all six
 * (write_permanent_dns). Its result. */
uint32_t vtldb_setDNSservers_LTE(const char *first, const char *second);
uint32_t vtldb_setDNSservers_WIFI(const char *first, const char *second);
uint32_t vtldb_setDNSservers_ETH(const char *first, const char *second);

/* ---- Software update ------------------------------------------------------------------------ */

void vtldb_updateRsuDownloadStatus(uint8_t status);
void vtldb_updateErrorStatus(uint8_t status);
void vtldb_updateRsuSoftWareType(uint8_t type);
/* An unknown code is logged and stored as MP_TSU_OTHER_ERROR. */
void vtldb_updateTsuErrorStatus(uint32_t code);
/* 0 none, 1 installation mode, 2 signal-strength test; above 2 answers 4. */
uint32_t vtldb_updateDeviceInfoStatus(uint32_t status);
uint32_t vtldb_updateRsuCommand(uint32_t command);
uint32_t vtldb_clearRsuCommand(void);
/* CD_softwareVersion of the device row = 4, for global ids 0..205. */
void vtlshmem_updateDeviceSwVer(uint32_t globalId);

/* ---- Configuration values ---------------------------------------------------------------------- */

/* The MQTT cycle time-out 0..99 (4 above), database first. The statement's
 * result ("*****SQL error. SQL query is %s******" at 30000). */
uint32_t vtldb_setCycleMqtt_timeout(uint8_t value);
/* The five values of video profile 0..11 and its video_profiles row; other
 * ids are ignored (0). */
uint32_t updateVideoProfile(uint32_t profileId, uint8_t picturesPerSet, uint16_t intervalBetweenPictures,
                            uint8_t resolution, uint8_t quality, uint8_t qmvepProfile);
/* Nothing when unchanged; always 0. */
uint32_t vtldb_updateSendComfortDelayInformation(uint8_t enabled);
uint32_t updateSemiArmAwareTimer(uint8_t value);
uint32_t updatePlasticVersion(uint8_t version);
uint32_t vtldb_updateQmvepFlash(uint8_t mode);
/* Database first; nothing when unchanged. */
uint32_t vtldb_updateIMSInumber(uint64_t imsi);
/* Time (board wall clock) and reason 0..3 of the last configuration change;
 * 4 for another reason, 16 when both equal the stored ones, else the
 * statement's result. */
uint32_t updateCfgLastModificationTime(uint32_t reason);

/* ---- Devices ------------------------------------------------------------------------------------ */

/* The MSME TLB acknowledgement byte of a device's status, stored through
 * vtldb_updateDeviceStatus (its result); 45 for an id above 205. */
uint32_t vtldb_updateDeviceStatusMsmeTlbAckState(uint32_t globalId, uint8_t state);
/* The pending-bit state of the row at the type's group offset + local id;
 * 45 for a global id above 205. */
uint32_t vtldb_updateDevicePendingBitState(uint32_t localId, uint32_t deviceType, uint8_t pending);

/* ---- Voice call and address --------------------------------------------------------------------- */

/* 1 without the area. Also notes the monotonic time of the change. */
uint32_t vtldb_updateVoiceCallStatus(uint8_t active);
/* Starts (once) or clears the talk start point; a start before any voice
 * registration also records the radio technology for the call. */
void vtldb_setVoiceTalkStartPoint(uint8_t on);
/* Seconds left of an open voice window; 0 when it is closed or over, and an
 * active call is then ended. */
uint32_t vtldb_getVoiceWindowLeftTime(void);
/* NULL stores "000.000.000.000"; otherwise at most 15 characters. */
uint32_t vtldb_updateIpAddress(const char *address);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_STATUS_H */
