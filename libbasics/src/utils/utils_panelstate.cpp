// Panel-state predicates: answers about partitions, devices and safety events
// read from the read-only mapping of the shared panel-state record. They run
// on the hot path of every radio message, so they read the record only; the
// one write is the end of an expired detector bypass.

#include "board_seams.h"
#include "kitcore.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "logging_vtl.h"
#include "vtlutils_panelstate.h"

#include <cstring>

namespace {

// Answers yes/no, lookup and timing questions about partitions, devices, dialers and safety
// events, mostly from the shared record that vtldb_getSharedMemory() returns. Functions that need
// the record test that pointer first and fall back to a neutral or error result without it.
// Partition questions go through partition() and the small state predicates. Device questions go
// through deviceRow(), which checks the global id, and often on through recordIdOf() to a row of
// the family's own table. Bypass answers also feed the magnet and camera lid questions, so those
// can end an expired bypass as well. No lock is taken here.
constexpr uint32_t kResultOk = 0;
constexpr uint32_t kResultNullPointer = 2;
constexpr uint32_t kResultBadParameter = 4;

// Partitions 0 to 7 have a table row; FDN (8) is only a mirror of 0 to 2.
constexpr uint32_t kPartitionsRead = PARTITION_FDN;

// The TBB event that reports the end of an expired bypass.
constexpr uint32_t kTbbStateUnbypassed = 1;
constexpr uint32_t kTbbReasonExpiry = 2;
constexpr uint16_t kTbbSession = 65535;

// Does not check the id: callers must pass a partition constant or a loop index below
// kPartitionsRead. The reference points into the live mapping, so reading a field twice may give
// two different values.
const partitioninfo_tbl_t &partition(const shared_memory_s &shm, uint32_t id)
{
    return shm.controlPanelStatus.partitions[id];
}

bool isAlarm(uint32_t state)
{
    return state == STATE_ALARM;
}

// A partition is "on" in every state but disarmed (and the invalid ones).
bool isOn(uint32_t state)
{
    return state == STATE_ALARM || state == STATE_EXIT_TIME || state == STATE_ARM || state == STATE_ENTRY_TIME;
}

// Not the opposite of isOn(): for an invalid state both are false. Code that needs "surely
// disarmed" must use this one, and code that needs "surely on" must use isOn().
bool isDisarmed(uint32_t state)
{
    return state == STATE_DISARM;
}

// Partitions 0 to 7 except those in skipMask (bit n: partition n), in order.
int alarmOrArmAfterAlarm(uint32_t skipMask)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return 0;
    }
    for (uint32_t id = 0; id < kPartitionsRead; ++id) {
        if ((skipMask & (1u << id)) != 0) {
            continue;
        }
        const partitioninfo_tbl_t &p = partition(*shm, id);
        // The stored value is returned as it is, so callers should test for non-zero and not for
        // 1. The lowest partition id with either sign decides: if partition 2 is in alarm and
        // partition 5 has armedAfterAlarm 3, the result is 1, because partition 2 is reached
        // first.
        if (p.armedAfterAlarm != 0) {
            return p.armedAfterAlarm;
        }
        if (isAlarm(p.state)) {
            return 1;
        }
    }
    return 0;
}

// ---- Devices ----------------------------------------------------------------

bool isMagnetModel(uint32_t deviceType)
{
    return deviceType == RF_API_DEV_TYPE_TRUX || deviceType == RF_API_DEV_TYPE_Z9;
}

// Covers all four camera types, while the lid and profile questions further down accept only
// RF_API_DEV_TYPE_QMVEP.
bool isCameraType(uint32_t deviceType)
{
    return deviceType == RF_API_DEV_TYPE_QMV || deviceType == RF_API_DEV_TYPE_QMVEP ||
           deviceType == RF_API_DEV_TYPE_QMVE || deviceType == RF_API_DEV_TYPE_ZURK;
}

// Ids within a family count from 1, so the offset itself lies outside and offset + maxDevices is
// the last id inside. With an offset of 100 and 50 devices, ids 101 to 150 belong.
bool inFamily(uint32_t globalId, uint32_t offset, uint32_t maxDevices)
{
    return globalId > offset && globalId <= offset + maxDevices;
}

// The device row of a global id; NULL without the record or for an id past
// the rows.
const Devices_s *deviceRow(const shared_memory_s *shm, uint32_t globalId)
{
    if (shm == nullptr || globalId >= DEVICES_SHMEM_RECORDS) {
        return nullptr;
    }
    return &shm->Devices[globalId];
}

// The family record a device row names (its local id, as libstore's setters
// address it); 0 when the row names none.
uint32_t recordIdOf(const Devices_s &device, uint32_t maxDevices)
{
    // The family tables are indexed by this id directly, without subtracting one. Values below 1
    // or above maxDevices both become 0, so a caller that tests for 0 never indexes past the table
    // with a bad local id.
    return device.localId >= 1 && device.localId <= maxDevices ? device.localId : 0;
}

// Clears a detector bypass whose expiry has passed and reports the end. The
// setter writes the shared record before the table, so the record tells
// whether the bypass has ended even when the table write failed.
void endExpiredBypass(const shared_memory_s &shm, uint32_t globalId, uint32_t recordId, uint32_t deviceType)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Bypass of device %u has expired", static_cast<unsigned>(globalId));
    // The caller has already passed inFamily() for the detectors, so the subtraction gives 1 to
    // MAX_RF_DETECTORS_DEVICES and cannot go below zero.
    const int32_t localId = static_cast<int32_t>(globalId - RFDETECTORS_GLOBAL_ID_OFFSET);
    // Clears the flag and resets the expiry together. Once the record holds a bypass of 0, later
    // queries leave at the bypass test and do not come here to report the end again.
    const uint32_t result = vtldb_ModifyBypassExpiry(localId, 0, RF_DETECTOR_BYPASS_NEVER_EXPIRES);
    if (result != kResultOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to end the expired bypass of device %u (%u)",
                   static_cast<unsigned>(globalId), static_cast<unsigned>(result));
    }
    // Looking at zoneMode alone is enough, because a query for input 1 returns before any expiry
    // is acted on.
    if (shm.detectors[recordId].zoneMode.mode_bypass != 0) {
        return; // nothing was cleared: there is no end to report
    }
    MESSENGER_SendTBBEvent(globalId, deviceType, kTbbStateUnbypassed, kTbbReasonExpiry, 0, 0, kTbbSession);
}

// Decides in a fixed order: no family record means not bypassed, a magnet model's switched-off
// input means bypassed, a clear flag means not bypassed, and only then does the expiry count. The
// call can therefore write to the database and send an event, although it reads like a plain
// question.
bool detectorZoneBypassed(const shared_memory_s &shm, uint32_t globalId, const Devices_s &device, uint32_t input)
{
    const uint32_t recordId = recordIdOf(device, MAX_RF_DETECTORS_DEVICES);
    if (recordId == 0) {
        return false;
    }
    const rfdetectors_tbl_t &record = shm.detectors[recordId];
    const uint32_t deviceType = device.deviceType;
    const bool magnet = isMagnetModel(deviceType);
    // Only magnet models have a second zone here. For another model, input 1 is answered from the
    // first zone's mode, though still without applying the expiry.
    const bool secondZone = magnet && input == 1;
    if (magnet) {
        // A zone whose input is switched off never reports: it counts as bypassed.
        const uint8_t inUse =
            secondZone ? record.rfDetectors_magnetParams_shock : record.rfDetectors_magnetParams_magnet;
        // Comes before the bypass flag is read, so a switched-off input counts as bypassed
        // whatever its flag and expiry say, and no expiry is processed for it.
        if (inUse == 0) {
            return true;
        }
    }
    const zoneMode_s &zone = secondZone ? record.zoneMode2 : record.zoneMode;
    // One read of each field: another program may change them meanwhile.
    const uint8_t bypass = zone.mode_bypass;
    const int32_t expiry = zone.mode_bypassExpiry;
    if (bypass == 0) {
        return false;
    }
    // A bypass holds up to, but not including, its expiry: with an expiry of 1000 it is still
    // active at 999 and has ended at 1000. For input 1 the expiry is ignored and the flag alone
    // decides. Both sides are widened to int64_t so that the comparison is signed, and a negative
    // expiry other than the "never" value counts as past.
    if (input == 1 || expiry == RF_DETECTOR_BYPASS_NEVER_EXPIRES ||
        static_cast<int64_t>(board_time()) < static_cast<int64_t>(expiry)) {
        return true;
    }
    // The zone counts as active again even if clearing the bypass fails. The flag then stays set,
    // so the next query comes back here and tries again.
    endExpiredBypass(shm, globalId, recordId, deviceType);
    return false;
}

} // namespace

// ---- Partitions ---------------------------------------------------------------

int IsPanelInAlarmOrArmAfterAlarm(void)
{
    return alarmOrArmAfterAlarm(0);
}

int IsPanelInAlarmOrArmAfterAlarmExceptPanic(void)
{
    return alarmOrArmAfterAlarm(1u << PARTITION_PANIC);
}

int IsPanelInAlarmOrArmAfterAlarmExceptAnnexPanic(void)
{
    return alarmOrArmAfterAlarm((1u << PARTITION_ANNEX) | (1u << PARTITION_PANIC));
}

// Looks at the present state only. A partition that was armed again after an alarm does not count
// here, unlike in the functions above.
bool IsPanelInAlarm(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return false;
    }
    for (uint32_t id = 0; id < kPartitionsRead; ++id) {
        if (isAlarm(partition(*shm, id).state)) {
            return true;
        }
    }
    return false;
}

// Every partition from PARTITION_FULL to PARTITION_ANNEX must be exactly in STATE_DISARM. An
// invalid state or a missing record gives false, so true is returned only on positive evidence.
bool IsPanelInDisarmNotEmergemcyPartitions(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return false;
    }
    for (uint32_t id = PARTITION_FULL; id <= PARTITION_ANNEX; ++id) {
        if (!isDisarmed(partition(*shm, id).state)) {
            return false;
        }
    }
    return true;
}

// Returns the strongest value found. Forced with ignored devices ends the scan at once, while
// plain forced is only remembered, because a later partition may hold the stronger value: if
// partition 0 is forced and partition 3 is forced with ignored devices, the latter is returned.
uint32_t getCurArmForced(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return PANEL_ARM_NOT_FORCED;
    }
    uint32_t forced = PANEL_ARM_NOT_FORCED;
    for (uint32_t id = 0; id < kPartitionsRead; ++id) {
        const uint32_t value = partition(*shm, id).armForced;
        if (value == PANEL_ARM_FORCED_WITH_IGNORED_DEVICES) {
            return PANEL_ARM_FORCED_WITH_IGNORED_DEVICES;
        }
        if (value == PANEL_ARM_FORCED) {
            forced = PANEL_ARM_FORCED;
        }
    }
    return forced;
}

uint32_t getCurArmType(void)
{
    // Rows by main mode (day, night, full, none); columns by perimeter and
    // annex (neither, perimeter, annex, both).
    static constexpr uint32_t kArmTypes[4][4] = {
        {1, 7, 10, 13},
        {2, 8, 11, 14},
        {0, 6, 9, 12},
        {5, 3, 4, 15},
    };
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        // Without the record the answer is 5, the same as for a panel with none of these
        // partitions on.
        return kArmTypes[3][0];
    }
    const bool full = isOn(partition(*shm, PARTITION_FULL).state);
    const bool day = isOn(partition(*shm, PARTITION_DAY).state);
    const bool night = isOn(partition(*shm, PARTITION_NIGHT).state);
    const bool perimeter = isOn(partition(*shm, PARTITION_PERIMETER).state);
    const bool annex = isOn(partition(*shm, PARTITION_ANNEX).state);
    // Day wins over night and night over full when several are on at once. With day, full and
    // perimeter on and annex off, the row is 0 and the column 1, which gives 7.
    const unsigned row = day ? 0 : night ? 1 : full ? 2 : 3;
    // Perimeter adds 1 and annex adds 2, so the sum is 0 to 3 and must match the column order of
    // kArmTypes.
    const unsigned column = (perimeter ? 1 : 0) + (annex ? 2 : 0);
    return kArmTypes[row][column];
}

uint32_t getQubpPartitionEntryTime(uint32_t partitionId)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return 0;
    }
    // The id only chooses between two timers and never indexes a table, so an unknown id is
    // harmless and gets the general entry time, as do the full and perimeter partitions.
    const bool partial =
        partitionId == PARTITION_DAY || partitionId == PARTITION_NIGHT || partitionId == PARTITION_ANNEX;
    const uint32_t seconds =
        partial ? shm->timerDelay.timerDelay_partArmEntryTimer : shm->timerDelay.timerDelay_entryTimer;
    // Turns seconds into milliseconds: 30 becomes 30000. The product is a 32-bit unsigned value
    // and would wrap for delays above 4294967 seconds.
    return seconds * 1000u;
}

uint32_t vtlutils_getDisarmTimestamp(const char *zone, uint32_t *timestamp)
{
    const bool mainZone = zone != nullptr && std::strcmp(zone, "main") == 0;
    const bool perimeterZone = zone != nullptr && std::strcmp(zone, "perimeter") == 0;
    const bool safetyZone = zone != nullptr && std::strcmp(zone, "safety") == 0;
    // The zone is checked before the output pointer, so an unknown or null zone gives
    // kResultBadParameter even when timestamp is null as well.
    if (!mainZone && !perimeterZone && !safetyZone) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Disarm timestamp currently supported only in zones: main, perimeter, safety");
        return kResultBadParameter;
    }
    if (timestamp == nullptr) {
        return kResultNullPointer;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // A missing record gives the same code as a null timestamp, so a caller cannot tell the two
    // apart. On every error the output is left untouched.
    if (shm == nullptr) {
        return kResultNullPointer;
    }
    uint32_t value = 0;
    if (mainZone) {
        // The main zone spans several partitions, and the latest disarm among them counts: stamps
        // of 100, 250 and 0 give 250. If all are 0, the result is 0 and the call still succeeds.
        for (uint32_t id = PARTITION_FULL; id <= PARTITION_NIGHT; ++id) {
            const uint32_t t = partition(*shm, id).lastDisarmTimestamp;
            value = t > value ? t : value;
        }
    } else {
        value = partition(*shm, perimeterZone ? PARTITION_PERIMETER : PARTITION_SAFETY).lastDisarmTimestamp;
    }
    *timestamp = value;
    return kResultOk;
}

// ---- Zone names, arm types and alarm types -------------------------------------

uint32_t vtlutils_getSecPartition(const char *zone, const char *armType, uint32_t *partitionOut)
{
    if (partitionOut == nullptr) {
        return kResultNullPointer;
    }
    // The substitute texts let strcmp and the log calls below run without null checks. A null zone
    // matches no name and ends at the "bad zone" error, while a null arm type does not matter for
    // safety and panic, which ignore it.
    const char *zoneText = zone != nullptr ? zone : "(null)";
    const char *armText = armType != nullptr ? armType : "(null)";
    // This special arm type asks for the partition to be found from the live states instead of
    // from the text. Only such requests need the shared record; named arm types are resolved
    // without it.
    const bool findArmType = std::strcmp(armText, VTLUTILS_FIND_ARM_TYPE) == 0;
    if (std::strcmp(zoneText, "main") == 0) {
        if (std::strcmp(armText, "full") == 0) {
            *partitionOut = PARTITION_FULL;
            return kResultOk;
        }
        if (std::strcmp(armText, "partial1") == 0) {
            *partitionOut = PARTITION_DAY;
            return kResultOk;
        }
        if (std::strcmp(armText, "partial2") == 0) {
            *partitionOut = PARTITION_NIGHT;
            return kResultOk;
        }
        if (!findArmType) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "bad arm_type %s for zone main", armText);
            return kResultBadParameter;
        }
        const shared_memory_s *shm = vtldb_getSharedMemory();
        if (shm == nullptr) {
            return kResultNullPointer;
        }
        // The lowest id that is not disarmed wins when several are. An invalid state also counts
        // as not disarmed.
        for (uint32_t id = PARTITION_FULL; id <= PARTITION_NIGHT; ++id) {
            if (!isDisarmed(partition(*shm, id).state)) {
                *partitionOut = id;
                return kResultOk;
            }
        }
        // All main partitions are disarmed, so there is no arm type to find. This is reported by
        // the return code alone, without a log entry, and partitionOut keeps its old value.
        return kResultBadParameter;
    }
    if (std::strcmp(zoneText, "perimeter") == 0) {
        if (std::strcmp(armText, "full") == 0) {
            *partitionOut = PARTITION_PERIMETER;
            return kResultOk;
        }
        // Any other arm type for the perimeter zone is not rejected here but falls through to the
        // shared "bad zone" error at the end.
        if (findArmType) {
            const shared_memory_s *shm = vtldb_getSharedMemory();
            if (shm == nullptr) {
                return kResultNullPointer;
            }
            if (isDisarmed(partition(*shm, PARTITION_PERIMETER).state)) {
                return kResultBadParameter;
            }
            *partitionOut = PARTITION_PERIMETER;
            return kResultOk;
        }
    } else if (std::strcmp(zoneText, "safety") == 0) {
        *partitionOut = PARTITION_SAFETY;
        return kResultOk;
    } else if (std::strcmp(zoneText, "panic") == 0) {
        *partitionOut = PARTITION_PANIC;
        return kResultOk;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "bad zone (%s - %s)", zoneText, armText);
    return kResultBadParameter;
}

uint32_t vtlutils_getHaxPartition(uint32_t partitionId, uint32_t *zoneIndex, uint32_t *armIndex)
{
    // One row ties a partition to a zone index and to an arm index within that zone. Only zone 0
    // has several arm indexes: PARTITION_NIGHT, for instance, gives zone 0 and arm 2.
    struct HaxPlace {
        uint32_t partition;
        uint32_t zone;
        uint32_t arm;
    };
    static constexpr HaxPlace kPlaces[] = {
        {PARTITION_FULL, 0, 0},      {PARTITION_DAY, 0, 1},    {PARTITION_NIGHT, 0, 2},
        {PARTITION_PERIMETER, 1, 0}, {PARTITION_SAFETY, 2, 0}, {PARTITION_PANIC, 3, 0},
    };
    if (zoneIndex == nullptr || armIndex == nullptr) {
        return kResultNullPointer;
    }
    // Both outputs are written together or not at all. A partition without a row, such as
    // PARTITION_ANNEX, ends in the error below.
    for (const HaxPlace &place : kPlaces) {
        if (place.partition == partitionId) {
            *zoneIndex = place.zone;
            *armIndex = place.arm;
            return kResultOk;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "bad partition id %d", static_cast<int>(partitionId));
    return kResultBadParameter;
}

uint32_t vtlutils_getHaxAlarmType(const char *name, uint32_t *alarmType)
{
    if (alarmType == nullptr) {
        return kResultNullPointer;
    }
    if (name != nullptr) {
        // Index 0 ("none") names no alarm and is never matched.
        for (uint32_t type = HAX_ALARM_TYPE_FLOOD; type < HAX_ALARM_TYPE_COUNT; ++type) {
            // The match is exact and case-sensitive. The result is the position in
            // hax_alarmType_names, so the order of that table must stay in step with the
            // HAX_ALARM_TYPE_ values.
            if (std::strcmp(name, hax_alarmType_names[type]) == 0) {
                *alarmType = type;
                return kResultOk;
            }
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "bad alarm type '%s'", name != nullptr ? name : "(null)");
    return kResultBadParameter;
}

// ---- Devices --------------------------------------------------------------------

bool IsDeviceMagnetType(uint32_t globalId)
{
    const Devices_s *device = deviceRow(vtldb_getSharedMemory(), globalId);
    return device != nullptr && isMagnetModel(device->deviceType);
}

bool vtlutils_isCameraDevice(uint32_t globalId)
{
    const Devices_s *device = deviceRow(vtldb_getSharedMemory(), globalId);
    return device != nullptr && isCameraType(device->deviceType);
}

// Chooses the rule by the family that the global id falls in; an id outside the three families is
// never bypassed. The input number matters only for detectors. A query for a detector can end an
// expired bypass and send its event, so it is not always a pure read.
bool vtlutils_isZoneBypassed(uint32_t globalId, uint32_t input)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const Devices_s *device = deviceRow(shm, globalId);
    if (device == nullptr) {
        return false;
    }
    if (inFamily(globalId, TAGREADERS_GLOBAL_ID_OFFSET, MAX_TAG_READERS_DEVICES)) {
        const uint32_t recordId = recordIdOf(*device, MAX_TAG_READERS_DEVICES);
        return recordId != 0 && shm->TagReaders[recordId].tagReaders_lq5_bypass != 0;
    }
    if (inFamily(globalId, RFINPUTS_GLOBAL_ID_OFFSET, MAX_RF_INPUTS_DEVICES)) {
        const uint32_t recordId = recordIdOf(*device, MAX_RF_INPUTS_DEVICES);
        // This family has no bypass flag in use here: an input that is not enabled is what counts
        // as bypassed.
        return recordId != 0 && shm->rfInputs[recordId].rfInputs_common_enabled == 0;
    }
    if (inFamily(globalId, RFDETECTORS_GLOBAL_ID_OFFSET, MAX_RF_DETECTORS_DEVICES)) {
        return detectorZoneBypassed(*shm, globalId, *device, input);
    }
    return false;
}

bool IsMagnetOpen(uint32_t globalId)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const Devices_s *device = deviceRow(shm, globalId);
    if (device == nullptr || !inFamily(globalId, RFDETECTORS_GLOBAL_ID_OFFSET, MAX_RF_DETECTORS_DEVICES) ||
        !isMagnetModel(device->deviceType)) {
        return false;
    }
    const uint32_t recordId = recordIdOf(*device, MAX_RF_DETECTORS_DEVICES);
    // The record id must be tested before it is used as an index. A device whose magnet input is
    // switched off is never reported open, whatever its status says.
    if (recordId == 0 || shm->detectors[recordId].rfDetectors_magnetParams_magnet == 0) {
        return false;
    }
    // The status is tested first, so the bypass question, with its possible write and event, is
    // asked only while the magnet is open.
    return device->status._isOpen != 0 && !vtlutils_isZoneBypassed(globalId, 0);
}

// False does not mean that the lid is open: it is also the answer for other device types, a
// missing row and a bypassed camera.
bool IsCameraLidClosed(uint32_t globalId)
{
    const Devices_s *device = deviceRow(vtldb_getSharedMemory(), globalId);
    if (device == nullptr || device->deviceType != RF_API_DEV_TYPE_QMVEP) {
        return false;
    }
    return device->status._isOpen == 0 && !vtlutils_isZoneBypassed(globalId, 0);
}

// Returns the global id of the first row where serial number, type and learned state all match, or
// -1. The serial number alone is not enough, and a row that is not in the learned state is passed
// over.
int32_t vtlutils_isDeviceExistsAndActive(uint32_t serialNumber, uint32_t deviceType)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return -1;
    }
    for (uint32_t globalId = 1; globalId < DEVICES_SHMEM_RECORDS; ++globalId) {
        const Devices_s &device = shm->Devices[globalId];
        if (device.serialNumber == serialNumber && device.deviceType == deviceType &&
            device.status._learned == LEARNED_STATE_LEARNED) {
            return static_cast<int32_t>(globalId);
        }
    }
    return -1;
}

bool isDanalockExistAndActived(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return false;
    }
    for (uint32_t globalId = RFOUTPUTS_GLOBAL_ID_OFFSET;
         globalId <= RFOUTPUTS_GLOBAL_ID_OFFSET + MAX_RF_OUTPUTS_DEVICES; ++globalId) {
        const Devices_s &device = shm->Devices[globalId];
        // The type alone does not prove that the lock is present; the row must also be in the
        // learned state.
        if (device.deviceType == RF_API_DEV_TYPE_DANALOCK && device.status._learned == LEARNED_STATE_LEARNED) {
            return true;
        }
    }
    return false;
}

bool isQmvepVersionSupportProfile(uint32_t globalId)
{
    const Devices_s *device = deviceRow(vtldb_getSharedMemory(), globalId);
    if (device == nullptr || device->deviceType != RF_API_DEV_TYPE_QMVEP) {
        return false;
    }
    const uint32_t major = device->constData.CD_softwareVersion;
    const uint32_t minor = device->constData.CD_softwareSubVersion;
    // The camera reports its build number in the version byte after the
    // sub-version (the hardware-version field of the row).
    const uint32_t build = device->constData.CD_hardwareVersion;
    // Compares the version part by part, a lower part counting only when the higher ones are
    // equal. The first accepted version is 1.3.2: 1.3.1 fails, while 1.4.0 and 2.0.0 pass whatever
    // their build.
    return major > 1 || (major == 1 && minor > 3) || (major == 1 && minor == 3 && build > 1);
}

uint32_t getUX3IdFromUser(uint32_t userId)
{
    // Here the lookup is refused before the record is read, and the caller gets the same 0 as when
    // no key fob is found.
    if (getProductCodename() == PRODUCT_CODENAME_HAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%s not available on the project Hax+.", __func__);
        return 0;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // User 0 is no user: it is the value of every key-fob record without one.
    if (shm != nullptr && userId != 0) {
        // The loop runs over local ids, which index keyFobs directly, while the device row needs
        // KEYFOBS_GLOBAL_ID_OFFSET added. The result is the local id, and the lowest one wins if a
        // user has several: with fobs 2 and 5, the answer is 2.
        for (uint32_t keyFobId = 1; keyFobId <= MAX_KEYFOBS_DEVICES; ++keyFobId) {
            // Only a learned third-generation key fob is a user's: a removed
            // one keeps its user in its row.
            if (vtldb_isLearnedKeyFob(shm, keyFobId) == 0 ||
                shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + keyFobId].deviceType != RF_API_DEV_TYPE_UX3) {
                continue;
            }
            if (shm->keyFobs[keyFobId].keyfobs_user_userId == userId) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Found UX3 Id %d for the user ID %d", static_cast<int>(keyFobId),
                           static_cast<int>(userId));
                return keyFobId;
            }
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Can't find any corresponding KeyFob for the user %d", static_cast<int>(userId));
    return 0;
}

// Turns a dialer id, counted from 1, into the zero-based index of its row in Dialers. The row is
// searched by its stored id, so the index need not be id - 1. Index 0 is a valid result; failure
// is -1.
int32_t check_dial_table_id(uint32_t id, uint32_t commChannel, uint32_t commType)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failure allocating shmem");
        return -1;
    }
    if (id == 0 || id > MAX_DIALERS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "zero or not in range index: [%d]", static_cast<int>(id));
        return -1;
    }
    for (int32_t index = 0; index < MAX_DIALERS; ++index) {
        const dialers_tbl_t &dialer = shm->Dialers[index];
        if (dialer.dialers_id != id) {
            continue;
        }
        // The first row with this id settles the answer. If its type or channel differs, the
        // result is -1 without a log entry, and later rows are not tried.
        return dialer.dialers_commType == commType && dialer.dialers_commChannel == commChannel ? index : -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "dialer id not found in Data base");
    return -1;
}

bool isNoPSMandNoMirelMode(uint32_t powerState)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Shared memory pointer is null in isNoPSMandNoMirelMode");
        return false;
    }
    // 0: power saving off; 4: off, and already reported.
    const bool noPowerSaving = powerState == 0 || powerState == 4;
    // Both conditions are needed: a panel installed as mirel gives false in every power state.
    return noPowerSaving && shm->controlPanelMirelParams.panelinstalledasmirel == 0;
}

// ---- Safety events -----------------------------------------------------------------

bool vtlutils_isSafetyEventInProgress(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return false;
    }
    for (const safetyEventInfo_s &event : shm->controlPanelStatus.safetyEventInfo) {
        // A time of 0 marks an entry that holds no event. An entry counts until its disarmed field
        // is set, however long ago it began, and the first such entry ends the search.
        if (event.time != 0 && event.disarmed == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Safety event in progress because of the device RfId %d of type 0x%02X.",
                       static_cast<int>(event.deviceId), static_cast<unsigned>(event.deviceType));
            return true;
        }
    }
    return false;
}

// Returns the seconds left in the siren window, measured from the most recent safety event, or 0
// when none falls inside it. With a window of 180 and events that began 50 and 20 seconds ago, the
// smallest elapsed time is 20 and the result 160.
uint32_t vtlutils_isSafetySirenInProgress(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return 0;
    }
    const int64_t now = static_cast<int64_t>(board_time());
    constexpr int64_t kWindow = VTLUTILS_SAFETY_SIREN_WINDOW_S;
    // Starting at the full window makes the final subtraction give 0 when no event qualifies, and
    // it shuts out events as old as the window or older.
    int64_t smallest = kWindow;
    for (const safetyEventInfo_s &event : shm->controlPanelStatus.safetyEventInfo) {
        const uint32_t start = event.time;
        if (start == 0) {
            continue;
        }
        // Signed 64-bit arithmetic lets a start time later than now give a negative value, which
        // the next test drops, instead of wrapping to a huge one.
        const int64_t elapsed = now - static_cast<int64_t>(start);
        if (elapsed > 0 && elapsed < smallest) {
            smallest = elapsed;
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "Safety alarm is running for %.0lf sec for the device RfId %d of type 0x%02X.",
                       static_cast<double>(elapsed), static_cast<int>(event.deviceId),
                       static_cast<unsigned>(event.deviceType));
        }
    }
    // smallest lies between 1 and kWindow here, so the result is 0 to kWindow - 1 and the cast to
    // unsigned loses nothing.
    return static_cast<uint32_t>(kWindow - smallest);
}
