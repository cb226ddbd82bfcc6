// One-field setters of the shared area that publish a program's state, some
// with their database column (see shmem_status.h).

#include "shmem_status.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_cellular.h"
#include "shmem_setters.h"
#include "vtlutils_dns.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_strings.h"
#include "vtlutils_sysfiles.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

// Writes program state into the shared area. Many setters end after one assignment made inside
// setShared, while those with a database column go on to shmem_setters. The column setters that
// use store change the shared field first, because store is given only the area, a row and column
// names and takes the values from there; a failed statement therefore leaves the new value in the
// area. vtldb_updateIMSInumber works the other way round and changes the field only after its row
// is written. Ids that serve as array subscripts are range checked before the area is touched. The
// voice functions form a group in which asking for the time left can also end the call.
constexpr uint32_t kNoAreaOne = VTL_GENERAL_ERROR; // the seven flags that answer 1 without the area
constexpr uint32_t kStatementFailed = VTL_INVALID_PARAMETER;
// Answer for a device global id beyond the last record. It borrows a database code, although no
// buffer is involved when it is returned.
constexpr uint32_t kInvalidIndex = VTL_DB_BUFFER_TOO_SMALL;
// Answer of updateCfgLastModificationTime when time and reason equal those already held. No
// statement has run in that case, despite the database code.
constexpr uint32_t kIdenticalModification = VTL_DB_ERROR;
// Highest usable subscript of Devices, so the checks refuse with > and not with >=.
constexpr uint32_t kLastGlobalId = DEVICES_SHMEM_RECORDS - 1;
constexpr uint8_t kUpdatedDeviceSwVersion = 4;
constexpr uint32_t kVideoProfiles = VIDEO_PROFILES_RECORDS;
constexpr uint8_t kMaxCycleMqttTimeout = 99;
// Versions 0 to 3 are logged as layout "Yod", 4 and above as "Xel_New".
constexpr uint8_t kFirstNewLayoutPlasticVersion = 4;

using shmem_setters::OnFailure;
using shmem_setters::setShared;
using shmem_setters::writable;

constexpr char kNoWritablePointer[] = "Failed getting writeable pointer to shmem";
constexpr char kAccessFailed[] = "Shared memory access failed";

// A failed statement of these setters answers 4 unless said otherwise.
constexpr OnFailure kRefusedStatement{shmem_setters::kSqlError, VTLLOG_LEVEL_FATAL, kStatementFailed};
// A statement that fails under this rule is logged at detail level only and answers VTL_NO_ERROR,
// so callers of the setters that use it cannot tell from the result whether the row was written.
constexpr OnFailure kStarredDetail{shmem_setters::kStarredSqlError, VTLLOG_LEVEL_DETAIL, VTL_NO_ERROR};

// A panel_config column whose field setField changes, shared field first.
template <typename Set> uint32_t setPanelConfigColumn(const char *column, Set setField)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // This must run before store, which gets no value of its own and reads the column's content
    // from *shm. If the statement is refused, the caller gets kStatementFailed and the area keeps
    // the new value.
    setField(*shm);
    return shmem_setters::store(db_tables::panel_config, *shm, 0, {column}, kRefusedStatement);
}

// Doubles as the validity test of vtldb_updateTsuErrorStatus: nullptr means an unknown code. A new
// TSU code needs a case here, or it will be stored as MP_TSU_OTHER_ERROR.
const char *tsuErrorName(uint32_t code)
{
    switch (code) {
    case MP_NO_ERROR:
        return "MP_NO_ERROR";
    case MP_TSU_BAD_URL_ERROR:
        return "MP_TSU_BAD_URL_ERROR";
    case MP_TSU_AUTH_ERROR:
        return "MP_TSU_AUTH_ERROR";
    case MP_TSU_FILE_NOT_FOUND_ERROR:
        return "MP_TSU_FILE_NOT_FOUND_ERROR";
    case MP_TSU_CRC_ERROR:
        return "MP_TSU_CRC_ERROR";
    case MP_TSU_BAD_TYPE_ERROR:
        return "MP_TSU_BAD_TYPE_ERROR";
    case MP_TSU_OTHER_ERROR:
        return "MP_TSU_OTHER_ERROR";
    default:
        return nullptr;
    }
}

// The position is the reason number, so 2 gives "REASON_REMOTE_CFG". The array's size is also the
// limit for accepted reasons: with four names, reason 4 is refused. Add new names at the end,
// since the number itself is stored in the database.
constexpr const char *kReasonNames[] = {"REASON_LOCAL_TOOLS", "REASON_POSESO", "REASON_REMOTE_CFG", "REASON_DIY"};
// Indexed by zone type and handed as text to vtlutils_getSecPartition, so both order and spelling
// matter. Zone type 1 with arm type 2 looks up "perimeter" and "partial2".
constexpr const char *kHaxZoneNames[] = {"main", "perimeter", "safety", "panic"};
constexpr const char *kHaxArmNames[] = {"full", "partial1", "partial2"};
// updateHaxZoneInfo checks its arguments against the MAX_ constants but then indexes these arrays.
// The assertion ties the two together, so a type that passes the check has a name.
static_assert(std::size(kHaxZoneNames) == MAX_HAX_ZONE_TYPE && std::size(kHaxArmNames) == MAX_HAX_ARM_TYPE,
              "one name per Hax type");

// Reads the monotonic clock, which does not jump when the date is set, so stamps taken here can be
// subtracted from one another. Both parts are narrowed to 32 bits for the shared record.
noDBMonotonicTime_s monotonicNow()
{
    struct timespec now {};
    board_clockMonotonic(&now);
    return noDBMonotonicTime_s{static_cast<int32_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec)};
}

// Replaces up to two servers of one interface, then has the permanent DNS settings written. A null
// argument keeps the server already in that slot: with first null and second given, only slot 1
// changes. An empty string is not null and overwrites the slot. The interface is used as a
// subscript without a check, so callers must pass one of the NODB_DNS_ constants.
uint32_t setDnsServers(noDBDnsInterface_e interface, const char *first, const char *second)
{
    const uint32_t stored = setShared([&](shared_memory_s &shm) {
        // A reference to the array, not a pointer, so that sizeof servers[0] below is the size of
        // a whole slot.
        char(&servers)[NODB_DNS_SERVERS_PER_INTERFACE][NODB_DNS_SERVER_SIZE] =
            shm.noDBParameters._dnsServers[interface];
        if (first != nullptr) {
            vtlutils_strlcpy(servers[0], first, sizeof servers[0]);
        }
        if (second != nullptr) {
            vtlutils_strlcpy(servers[1], second, sizeof servers[1]);
        }
    });
    // Without a stored change the permanent settings are left alone. Otherwise the result of
    // write_permanent_dns becomes the result of the setter.
    if (stored != VTL_NO_ERROR) {
        return stored;
    }
    return static_cast<uint32_t>(write_permanent_dns());
}

} // namespace

extern "C" {

// ---- Power manager -------------------------------------------------------------

uint32_t vtldb_updatePowerManagerStatus(const powerManagerStatus_s *status)
{
    shared_memory_s *shm = writable("getSharedMemoryWritable() error.");
    if (shm == nullptr || status == nullptr) {
        return VTL_NULL_POINTER;
    }
    shm->noDBParameters._powerManagerStatus = *status;
    const bool hax = getProductCodename() == PRODUCT_CODENAME_HAX;
    // Hax panels report a low battery in a field of their own. They also leave power_v220Present
    // as it is, which the other panels take from mainsPresent.
    const uint8_t lowBattery = hax ? status->lowBatteryHax : status->lowBattery;
    if (!hax) {
        shm->power.power_v220Present = status->mainsPresent;
    }
    // The power state already in the area is passed back in, so this call brings new battery flags
    // but no new power state.
    return vtldb_updatePowerBatteryState(shm->controlPanelStatus.power_cp_powerState, lowBattery, status->deadBattery,
                                         status->secondBatteryFailure);
}

// Uses the state as an index, so the order of the names must follow the enum values: 4 gives
// "E_POWER_SAVE_MODE_OFF_REPORTED". From 7 on, the value is logged and a fixed text returned. The
// result is never null and points to static storage, so it can go straight into a log line and
// must not be freed.
const char *stringFromPowerState(uint32_t state)
{
    static constexpr const char *kNames[] = {"E_POWER_SAVE_MODE_OFF",
                                             "E_POWER_SAVE_MODE_ON",
                                             "E_POWER_SAVE_MODE_BATTERY_MODE_ON",
                                             "E_POWER_SAVE_MODE_BATTERY_MODE_DISABLED",
                                             "E_POWER_SAVE_MODE_OFF_REPORTED",
                                             "E_POWER_SAVE_MODE_ON_REPORTED",
                                             "E_POWER_MIREL_MODE_ON"};
    if (state < std::size(kNames)) {
        return kNames[state];
    }
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%d is not a valid powerState", static_cast<int>(state));
    return "ERR ENUM";
}

// ---- Modem ---------------------------------------------------------------------------

uint32_t vtldb_ModifyModemStatistics(const uint16_t counters[MODEM_STATISTICS_PER_SET], uint8_t permanent)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr || counters == nullptr) {
        return VTL_NULL_POINTER;
    }
    const size_t first = permanent != 0 ? MODEM_STATISTICS_PERMANENT_FIRST : MODEM_STATISTICS_PERIODIC_FIRST;
    std::memcpy(&shm->controlPanelStatus.modemStatistics[first], counters, MODEM_STATISTICS_PER_SET * sizeof *counters);
    if (permanent != 0) {
        return shmem_setters::store(db_tables::panel_status, *shm, 0,
                                    {"PermanentPowerOn", "PermanentPowerOff", "PermanentCPIN", "PermanentSlowCommand",
                                     "PermanentSelfReset", "PermanentRegistration", "PermanentGPRSAttachment",
                                     "PermanentResetCounter"},
                                    kStarredDetail);
    }
    return shmem_setters::store(db_tables::panel_status, *shm, 0,
                                {"periodicPowerOn", "periodicPowerOff", "periodicCPIN", "periodicSlowCommand",
                                 "periodicSelfReset", "periodicRegistration", "periodicGPRSAttachment",
                                 "periodicResetCounter"},
                                kStarredDetail);
}

// Null clears the stored version, as it is copied as an empty string.
void vtldb_updateTelitSoftwarePackageVersion(const char *version)
{
    setShared([&](shared_memory_s &shm) {
        vtlutils_strlcpy(shm.noDBParameters._modemSoftwarePackageVersion, version != nullptr ? version : "",
                         sizeof shm.noDBParameters._modemSoftwarePackageVersion);
    });
}

// Stores the application version that getAppModemVersion finds for modemVersion, or "000000" if
// that call answers anything but 0.
void vtldb_updateTelitAppSoftwarePackageVersion(const char *modemVersion)
{
    setShared([&](shared_memory_s &shm) {
        char(&field)[NODB_MODEM_APP_VERSION_SIZE] = shm.noDBParameters._modemAppVersion;
        // The text is built in a zeroed local buffer and the whole field is then overwritten, so
        // nothing of a longer earlier version stays behind it. The length offered is one less than
        // the buffer, which leaves room for the terminator.
        char version[NODB_MODEM_APP_VERSION_SIZE] = {};
        if (getAppModemVersion(modemVersion, version, sizeof field - 1) != 0) {
            vtlutils_strlcpy(version, "000000", sizeof version);
        }
        std::memcpy(field, version, sizeof field);
    });
}

// Works as vtldb_updateTelitAppSoftwarePackageVersion does, with its own field and "000" as the
// text for a failed lookup.
void vtldb_updateTelitBetaAppSoftwarePackageVersion(const char *modemVersion)
{
    setShared([&](shared_memory_s &shm) {
        char(&field)[NODB_MODEM_BETA_APP_VERSION_SIZE] = shm.noDBParameters._modemBetaAppVersion;
        char version[NODB_MODEM_BETA_APP_VERSION_SIZE] = {};
        if (getAppBetaModemVersion(modemVersion, version, sizeof field - 1) != 0) {
            vtlutils_strlcpy(version, "000", sizeof version);
        }
        std::memcpy(field, version, sizeof field);
    });
}

// Stores the first word of the text and drops whatever surrounds it: "\r\nABC 12\r\n" becomes
// "ABC". Null, or a text of blanks only, leaves the field empty.
void vtldb_updateTelitModel(const char *model)
{
    setShared([&](shared_memory_s &shm) {
        char(&field)[NODB_MODEM_MODEL_SIZE] = shm.noDBParameters._modemModel;
        char copy[NODB_MODEM_MODEL_SIZE] = {};
        if (model != nullptr) {
            // Read as unsigned, bytes from 0x80 up compare greater than a space and are copied. As
            // signed char they would be negative and end the word.
            const unsigned char *p = reinterpret_cast<const unsigned char *>(model);
            // The lower bound of 1 stops the skipping at the terminator, so a text of blanks only
            // is not read past its end.
            while (*p >= 1 && *p <= ' ') {
                ++p;
            }
            // A blank, a control character or the terminator ends the word. The n + 1 limit keeps
            // the last byte of the zeroed copy as terminator, so an overlong word is cut.
            for (size_t n = 0; n + 1 < sizeof copy && p[n] > ' '; ++n) {
                copy[n] = static_cast<char>(p[n]);
            }
        }
        std::memcpy(field, copy, sizeof field);
    });
}

// ---- Battery bank, Hax zones, safety events ---------------------------------------------

uint32_t vtldb_ModifyMirelParameters(const controlPanelMirelParams_s *params)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr || params == nullptr) {
        return VTL_NULL_POINTER;
    }
    shm->controlPanelMirelParams = *params;
    return shmem_setters::store(db_tables::panel_config, *shm, 0,
                                {"panelinstalledasmirel", "MirelStarted", "batteryinstallationdatetimemirel",
                                 "batterynominalcapacitymirel", "batterylownotificationmirel", "batteryUsageMirel",
                                 "TLCSentMirel", "energyCalculationFactorMirel", "wifiEnabledMirelPgCommand"},
                                OnFailure{"SQL error : %s", VTLLOG_LEVEL_FATAL, VTL_NO_ERROR});
}

// Finds the partition that belongs to a zone type and arm type and records its times there. Having
// no result, it reports bad types in the log only; the other reasons to give up are silent here.
void updateHaxZoneInfo(uint32_t zoneType, uint32_t armType, const uint32_t timestamps[HAX_ZONE_TIMESTAMPS])
{
    if (zoneType >= MAX_HAX_ZONE_TYPE) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%d is not a valid hax_zoneType", static_cast<int>(zoneType));
        return;
    }
    if (armType >= MAX_HAX_ARM_TYPE) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%d is not a valid hax_armType", static_cast<int>(armType));
        return;
    }
    uint32_t partition = 0;
    // The order matters: the names may be indexed only after the two range checks above, and
    // partition is compared only once the lookup has filled it. The last test keeps the number
    // inside the partitions array.
    if (timestamps == nullptr ||
        vtlutils_getSecPartition(kHaxZoneNames[zoneType], kHaxArmNames[armType], &partition) != VTL_NO_ERROR ||
        partition >= PARTITION_INFO_ROWS) {
        return;
    }
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return;
    }
    partitioninfo_tbl_t &record = shm->controlPanelStatus.partitions[partition];
    record.lastDisarmTimestamp = timestamps[0];
    record.lastArmOrArmDelayTimestamp = timestamps[1];
    record.lastAlarmTimestamp = timestamps[2];
    record.firstAlarmAfterDisarmTimestamp = timestamps[3];
    // Entries from index 4 on fill haxZoneInfo, whose size decides how many are read, so
    // timestamps must hold all HAX_ZONE_TIMESTAMPS values. This part is not among the columns
    // stored below and is kept in the area only.
    std::memcpy(record.haxZoneInfo, &timestamps[4], sizeof record.haxZoneInfo);
    shmem_setters::store(
        db_tables::partition_info, *shm, static_cast<int32_t>(partition),
        {"lastDisarmTimestamp", "lastArmOrArmDelayTimestamp", "lastAlarmTimestamp", "firstAlarmAfterDisarmTimestamp"},
        kStarredDetail);
}

// Copies the complete event table, so events must point to MAX_SAFETY_EVENTS records even if only
// one has changed.
uint32_t vtldb_updateSafetyEventInfo(const safetyEventInfo_s events[MAX_SAFETY_EVENTS])
{
    if (events == nullptr) {
        return VTL_NULL_POINTER;
    }
    return setShared([&](shared_memory_s &shm) {
        std::memcpy(shm.controlPanelStatus.safetyEventInfo, events, sizeof shm.controlPanelStatus.safetyEventInfo);
    });
}

// ---- Indicators and flags ------------------------------------------------------------------

uint32_t vtldb_updateLedStatus(uint32_t status)
{
    return setShared([&](shared_memory_s &shm) { shm.controlPanelStatus.ledStatus = status; });
}

// Answers VTL_NO_ERROR even when the area is unavailable, because the result of setShared is
// dropped.
uint32_t vtldb_updateRCUStatus(uint8_t status)
{
    setShared([&](shared_memory_s &shm) { shm.controlPanelStatus.rcuStatus = status; });
    return VTL_NO_ERROR;
}

// As in vtldb_updateRCUStatus, the answer does not show whether the value was stored.
uint32_t vtldb_updateZwaveDetectStatus(uint8_t status)
{
    setShared([&](shared_memory_s &shm) { shm.noDBParameters._zwaveDetectStatus = status; });
    return VTL_NO_ERROR;
}

void vtldb_updateMaintenanceProtoActive(uint8_t active)
{
    setShared([&](shared_memory_s &shm) { shm.noDBParameters._maintenanceProtoActive = active; }, VTL_NULL_POINTER,
              kNoWritablePointer);
}

// Only raises the mark; no setter here lowers it again. An id beyond the last record is ignored
// without a log line.
void vtldb_setKfSupervisoryStatus(uint32_t globalId)
{
    if (globalId > kLastGlobalId) {
        return;
    }
    setShared([&](shared_memory_s &shm) { shm.Devices[globalId].status._supervisory = 1; }, VTL_NULL_POINTER,
              kNoWritablePointer);
}

uint32_t vtldb_updateIsPreventSigfoxApplicationMessages(uint8_t flag)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._isPreventSigfoxApplicationMessages = flag; });
}

void vtlshmem_updateVirtualBeaconActive(uint8_t active)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Update virtualBeaconActive %d", static_cast<int>(active));
    setShared([&](shared_memory_s &shm) { shm.noDBParameters._virtualBeaconActive = active; });
}

uint32_t vtldb_setTestButtonsMode(uint8_t mode)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._testButtonsMode = mode; }, VTL_NULL_POINTER,
                     kAccessFailed, VTLLOG_LEVEL_ERROR);
}

uint32_t vtldb_setStunSrvPortInUse(uint16_t port)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._stunSrvPortInUse = port; }, VTL_NULL_POINTER,
                     kAccessFailed, VTLLOG_LEVEL_ERROR);
}

uint32_t vtldb_updateVolteStatus(uint8_t status)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._volteStatus = status; }, kNoAreaOne);
}

uint32_t vtldb_updateDialMngUpAndRunning(uint8_t flag)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._dialMngUpAndRunning = flag; }, kNoAreaOne);
}

uint32_t vtldb_updatePosesePanicAcked(uint8_t flag)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._posesePanicAcked = flag; }, kNoAreaOne);
}

uint32_t vtldb_updateDetectionINIisSent(uint8_t flag)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._detectionINIisSent = flag; }, kNoAreaOne);
}

// One-way flag: it takes no argument, and nothing here sets it back to 0.
uint32_t vtldb_posesoTimeApplied(void)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._posesoTimeApplied = 1; }, kNoAreaOne);
}

uint32_t vtldb_updatelastLongPreambleTimeStamp(void)
{
    return setShared(
        [&](shared_memory_s &shm) {
            // Taken from board_time, not from the monotonic clock behind the voice stamps, so the
            // two kinds must not be subtracted from each other.
            shm.controlPanelStatus.lastLongPreambleTimeStamp = static_cast<int32_t>(board_time());
        },
        kNoAreaOne);
}

// ---- DNS servers ------------------------------------------------------------------------------

uint32_t vtldb_setDNSservers_LTE(const char *first, const char *second)
{
    return setDnsServers(NODB_DNS_LTE, first, second);
}

uint32_t vtldb_setDNSservers_WIFI(const char *first, const char *second)
{
    return setDnsServers(NODB_DNS_WIFI, first, second);
}

uint32_t vtldb_setDNSservers_ETH(const char *first, const char *second)
{
    return setDnsServers(NODB_DNS_ETH, first, second);
}

// ---- Software update -------------------------------------------------------------------------------

void vtldb_updateRsuDownloadStatus(uint8_t status)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updating RSU download status to %d", static_cast<int>(status));
    setShared([&](shared_memory_s &shm) { shm.noDBParameters._rsuDownloadStatus = status; }, VTL_NULL_POINTER,
              kNoWritablePointer);
}

void vtldb_updateErrorStatus(uint8_t status)
{
    setShared([&](shared_memory_s &shm) { shm.noDBParameters._errorStatus = status; }, VTL_NULL_POINTER,
              kNoWritablePointer);
}

void vtldb_updateRsuSoftWareType(uint8_t type)
{
    setShared([&](shared_memory_s &shm) { shm.noDBParameters._rsuSoftwareType = type; }, VTL_NULL_POINTER,
              kNoWritablePointer);
}

// Stores a TSU code after replacing an unknown one with MP_TSU_OTHER_ERROR. The area thus receives
// only codes that tsuErrorName knows, which also means the name printed at the end cannot be null.
void vtldb_updateTsuErrorStatus(uint32_t code)
{
    if (tsuErrorName(code) == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Bad TSU error code 0x%02x.", static_cast<unsigned>(code));
        code = MP_TSU_OTHER_ERROR;
    }
    const uint32_t stored = setShared([&](shared_memory_s &shm) { shm.noDBParameters._tsuErrorStatus = code; },
                                      VTL_NULL_POINTER, kNoWritablePointer);
    // Logged only after a successful store, so the line proves that the area holds the code.
    if (stored == VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TSU error set to 0x%02x (%s).", static_cast<unsigned>(code),
                   tsuErrorName(code));
    }
}

uint32_t vtldb_updateDeviceInfoStatus(uint32_t status)
{
    // Accepts 0, 1 and 2. A 3 is logged and refused, and the previous status stays.
    if (status > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Bad deviceInfoStatus %d", static_cast<int>(status));
        return VTL_INVALID_PARAMETER;
    }
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._deviceInfoStatus = status; });
}

uint32_t vtldb_updateRsuCommand(uint32_t command)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._rsuCommand = command; });
}

// Command 0 stands for no command, so clearing is an ordinary update.
uint32_t vtldb_clearRsuCommand(void)
{
    return vtldb_updateRsuCommand(0);
}

// Sets the device's software version to the fixed value 4, whatever it was before. Only the area
// changes, not the database, and an unknown id is ignored.
void vtlshmem_updateDeviceSwVer(uint32_t globalId)
{
    if (globalId > kLastGlobalId) {
        return;
    }
    setShared(
        [&](shared_memory_s &shm) { shm.Devices[globalId].constData.CD_softwareVersion = kUpdatedDeviceSwVersion; });
}

// ---- Configuration values -------------------------------------------------------------------------------

uint32_t vtldb_setCycleMqtt_timeout(uint8_t value)
{
    // 99 is the last accepted value; 100 is refused before the area or the database is touched.
    if (value > kMaxCycleMqttTimeout) {
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    db_internal::Params params;
    params.integer("CYCLE_MQTT", value);
    const uint32_t result = shmem_setters::storeValues(db_tables::dialerConfig, 0, params, kStarredDetail);
    if (result == VTL_NO_ERROR) {
        shm->cellular.cycle_mqtt = value;
    }
    return result;
}

// Changes the five picture settings of one profile together and stores them in the row with the
// same number. An unknown profileId answers VTL_NO_ERROR with nothing changed, so the result does
// not prove that the profile exists.
uint32_t updateVideoProfile(uint32_t profileId, uint8_t picturesPerSet, uint16_t intervalBetweenPictures,
                            uint8_t resolution, uint8_t quality, uint8_t qmvepProfile)
{
    if (profileId >= kVideoProfiles) {
        return VTL_NO_ERROR;
    }
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    videoprofiles_tbl_t &profile = shm->videoProfiles[profileId];
    profile.videoProfiles_qmve_numberOfPicturePerSet = picturesPerSet;
    profile.videoProfiles_qmve_intervalBetweenPictures = intervalBetweenPictures;
    profile.videoProfiles_qmve_resolution = resolution;
    profile.videoProfiles_qmve_quality = quality;
    profile.videoProfiles_qmvep_profile = qmvepProfile;
    return shmem_setters::store(db_tables::video_profiles, *shm, static_cast<int32_t>(profileId),
                                {"videoProfiles_qmve_numberOfPicturePerSet",
                                 "videoProfiles_qmve_intervalBetweenPictures", "videoProfiles_qmve_resolution",
                                 "videoProfiles_qmve_quality", "videoProfiles_qmvep_profile"});
}

// Answers VTL_NO_ERROR on each path: without the area, with an unchanged value and after a failed
// statement. The comparison spares a database write and a log line when the setting is already as
// wanted.
uint32_t vtldb_updateSendComfortDelayInformation(uint8_t enabled)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr || shm->miscellaneous.miscellaneous_sendComfortDelayInformation == enabled) {
        return VTL_NO_ERROR;
    }
    shm->miscellaneous.miscellaneous_sendComfortDelayInformation = enabled;
    if (shmem_setters::store(db_tables::panel_config, *shm, 0, {"miscellaneous_sendComfortDelayInformation"}) ==
        VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending posese Comfort Delay Information (CDI) was %s.",
                   enabled != 0 ? "enabled" : "disabled");
    }
    return VTL_NO_ERROR;
}

uint32_t updateSemiArmAwareTimer(uint8_t value)
{
    return setPanelConfigColumn("videoProfiles_semiArmAware", [&](shared_memory_s &shm) {
        shm.videoProfileSettings.videoProfiles_semiArmAware = value;
    });
}

uint32_t updatePlasticVersion(uint8_t version)
{
    const uint32_t result = setPanelConfigColumn("panel_config_plasticVersion", [&](shared_memory_s &shm) {
        shm.panelParameters.panel_config_plasticVersion = version;
    });
    // VTL_NULL_POINTER means that the area was missing and nothing changed. With any other result
    // the shared field already holds the new version, so the layout is logged even if the
    // statement was refused.
    if (result != VTL_NULL_POINTER) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Plastic version is %d. Layout %s", static_cast<int>(version),
                   version < kFirstNewLayoutPlasticVersion ? "Yod" : "Xel_New");
    }
    return result;
}

uint32_t vtldb_updateQmvepFlash(uint8_t mode)
{
    return setPanelConfigColumn("videoProfiles_cameraFlashMode", [&](shared_memory_s &shm) {
        shm.videoProfileSettings.videoProfiles_cameraFlashMode = mode;
    });
}

// Keeps the number as an integer in the area and as decimal text in the database.
uint32_t vtldb_updateIMSInumber(uint64_t imsi)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // An equal number is taken as already stored. This is why the field below changes only after a
    // successful statement: set earlier, it would make the next call with the same number return
    // here, and the row would never be written.
    if (shm->cellular.IMSI_number == imsi) {
        return VTL_NO_ERROR;
    }
    db_internal::Params params;
    params.text("IMSI_number", std::to_string(imsi).c_str());
    const uint32_t result = shmem_setters::storeValues(db_tables::panel_config, 0, params, kRefusedStatement);
    if (result == VTL_NO_ERROR) {
        shm->cellular.IMSI_number = imsi;
    }
    return result;
}

// Records when and why the configuration last changed, first in the area and then in panel_config.
// The reason must be an index into kReasonNames, which the log line at the end relies on.
uint32_t updateCfgLastModificationTime(uint32_t reason)
{
    if (reason >= std::size(kReasonNames)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unknow config last modification reason %d.", static_cast<int>(reason));
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const time_t now = board_time();
    panelParameters_s &panel = shm->panelParameters;
    // Times are compared in whole seconds. Two calls with reason 2 in the same second give one
    // write and one kIdenticalModification, while reason 3 in that second is still stored. Callers
    // should not take this answer for a database failure.
    if (panel.cfg_last_modification_time == static_cast<uint32_t>(now) &&
        panel.cfg_last_modification_reason == reason) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The last modification time and reason are identicals. Won't update");
        return kIdenticalModification;
    }
    panel.cfg_last_modification_time = static_cast<uint32_t>(now);
    panel.cfg_last_modification_reason = reason;
    const uint32_t result = shmem_setters::store(db_tables::panel_config, *shm, 0,
                                                 {"cfg_last_modification_time", "cfg_last_modification_reason"});
    if (result != VTL_NO_ERROR) {
        return result;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Last CFG modification handler : update to date-time [%s] reason [%d-%s]",
               db_table::formatDate(now, "%Y-%m-%d %H:%M:%S").c_str(), static_cast<int>(reason), kReasonNames[reason]);
    return VTL_NO_ERROR;
}

// ---- Devices -------------------------------------------------------------------------------------------------

uint32_t vtldb_updateDeviceStatusMsmeTlbAckState(uint32_t globalId, uint8_t state)
{
    if (globalId > kLastGlobalId) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(globalId));
        return kInvalidIndex;
    }
    const shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // The copy carries the other fields over as they are now. Passing a fresh record instead would
    // reset them.
    deviceStatus_s status = shm->Devices[globalId].status;
    status._msmeTlbAckState = state;
    return vtldb_updateDeviceStatus(globalId, status);
}

// Turns an id counted within a device type into a global one: with a type offset of 10, localId 3
// addresses record 13. The limit is applied to the sum, so the caller has to keep localId within
// its own type.
uint32_t vtldb_updateDevicePendingBitState(uint32_t localId, uint32_t deviceType, uint8_t pending)
{
    const uint32_t globalId = vtldb_getDeviceIdGlobalOffsetByType(deviceType) + localId;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pending Bit Status : deviceid[%d] deviceGlobalId[%d] isPendingOn[%d]",
               static_cast<int>(localId), static_cast<int>(globalId), static_cast<int>(pending));
    if (globalId > kLastGlobalId) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid device global id: %d", static_cast<int>(globalId));
        return kInvalidIndex;
    }
    return setShared([&](shared_memory_s &shm) { shm.Devices[globalId].pendingBitState = pending; });
}

// ---- Voice call and address ------------------------------------------------------------------------------------

uint32_t vtldb_updateVoiceCallStatus(uint8_t active)
{
    return setShared(
        [&](shared_memory_s &shm) {
            // Flag and time of change are set in the same callback. The time is renewed on each
            // call, even if the flag keeps its value.
            shm.noDBParameters._voiceCallIsActive = active;
            shm.noDBParameters._voiceCallChangeTime = monotonicNow();
        },
        kNoAreaOne);
}

// Marks the start of a talk, or forgets it when on is 0. Repeated calls with on set are harmless
// to the start time, which is kept until it is reset.
void vtldb_setVoiceTalkStartPoint(uint8_t on)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return;
    }
    noDBParameters_s &block = shm->noDBParameters;
    if (on == 0) {
        block._voiceTalkStartPoint = noDBMonotonicTime_s{0, 0};
        return;
    }
    // Zero seconds means that no talk has started, the state the reset above leaves. Without this
    // test each repeated call would move the start forward.
    if (block._voiceTalkStartPoint.seconds == 0) {
        block._voiceTalkStartPoint = monotonicNow();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Voice talk started");
    }
    // Checked on every call with on set, not just the first, so the radio technology is saved as
    // long as none has been noted.
    if (block._radioTechForVciSaved == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No voice registration event received yet, init. of tech for VCI");
        vtldb_saveRadioTechForVCI();
    }
}

// Returns the seconds left in the voice window, or 0 if none is open or it has run out. It is more
// than a getter: in the 0 case it also ends a call still marked active.
uint32_t vtldb_getVoiceWindowLeftTime(void)
{
    const shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return 0;
    }
    const uint32_t openedAt = shm->noDBParameters._voiceWindowOpenTime;
    if (openedAt != 0) {
        // Computed in signed 64 bits, so a window that closed long ago gives a negative number
        // instead of wrapping to a huge one. With openedAt 1000, the result is 5 at second 995 +
        // VOICE_WINDOW_SECONDS and 0 five seconds later, which already counts as closed. openedAt
        // has to come from the monotonic clock too.
        const int64_t left = static_cast<int64_t>(openedAt) + VOICE_WINDOW_SECONDS - monotonicNow().seconds;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Win On Left time: [%d]", static_cast<int>(left));
        if (left > 0) {
            return static_cast<uint32_t>(left);
        }
    }
    // Reached when no window was opened or the time is up. Since the flag is cleared here, later
    // calls skip this block and leave _voiceCallChangeTime at the moment the end was noticed.
    if (shm->noDBParameters._voiceCallIsActive != 0) {
        vtldb_updateVoiceCallStatus(0);
        vtldb_setVoiceTalkStartPoint(0);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "noDBParameters._voiceCallIsActive is set to false because the voice window is closed.");
    }
    return 0;
}

// Null stores an all-zero dotted text instead of an empty one, so the field keeps the form of an
// address.
uint32_t vtldb_updateIpAddress(const char *address)
{
    return setShared([&](shared_memory_s &shm) {
        vtlutils_strlcpy(shm.noDBParameters._ipAddress, address != nullptr ? address : "000.000.000.000",
                         sizeof shm.noDBParameters._ipAddress);
    });
}

} // extern "C"
