// Panel values that event texts are made of, read from the shared panel-state
// area: the panel status of the header, a device's manufacturer, and the time
// since the last arm change.

#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_time.h"

#include <cstring>

namespace {

constexpr uint32_t kNoArmChange = 0xFFFFFFFFu;
constexpr uint32_t kMaxInactivityMinutes = 99999;
constexpr size_t kAccountLength = 8;
constexpr uint32_t kArmChangePartitions = PARTITION_ANNEX + 1; // full, day, night, perimeter, annex
constexpr uint32_t kAlarmPartitions = PARTITION_FDN;           // 0 to 7

// The codes that report an arm change themselves show the arming before it.
bool reportsArmChange(uint32_t code)
{
    return code == POSESE_CODE_IAE || code == POSESE_CODE_IDE || code == POSESE_CODE_IUS || code == POSESE_CODE_UCU;
}

void fillArming(PosesePanelStatus &status, const PoseseEventDescriptor &descriptor, const shared_memory_s *shm)
{
    const uint32_t curArmType = getCurArmType();
    const uint32_t curArmForced = getCurArmForced();
    const uint32_t prevArmType = shm != nullptr ? shm->noDBParameters._prevArmType : curArmType;
    const uint32_t prevArmForced = shm != nullptr ? shm->noDBParameters._prevArmForced : curArmForced;
    const uint32_t code = descriptor.eventCodeIndex;
    if (code == POSESE_CODE_IUS && descriptor.periodic != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "IUS in Periodic - using curArmType = %d, curArmForced = %d",
                   static_cast<int>(curArmType), static_cast<int>(curArmForced));
        status.armType = curArmType;
        status.armForce = curArmForced;
    } else if (reportsArmChange(code)) {
        status.armType = prevArmType;
        status.armForce = prevArmForced;
    } else {
        status.armType = curArmType;
        status.armForce = curArmForced;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS,
               "armType= %d, _prevArmType= %d, curArmType= %d, armForce= %d, _prevArmForced= %d, curArmForced = %d",
               static_cast<int>(status.armType), static_cast<int>(prevArmType), static_cast<int>(curArmType),
               static_cast<int>(status.armForce), static_cast<int>(prevArmForced), static_cast<int>(curArmForced));
}

// Learned and active, and its tamper not bypassed.
bool counts(const Devices_s &device)
{
    return device.status._learned == LEARNED_STATE_LEARNED && device.status._bypassTamper == 0;
}

bool deviceFault(const shared_memory_s &shm)
{
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s &device = shm.Devices[id];
        const deviceStatus_s &s = device.status;
        const bool lowBattery = s._lowBat != 0 && device.deviceType != RF_API_DEV_TYPE_UX3;
        if (counts(device) && (s._isTampered != 0 || lowBattery || s._batteryTamper != 0 || s._supervisory == 0)) {
            VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS,
                       "Setting Panel Status to Fault for Device ID = %d Device Type = %s tamper = %d, lowbat = %d, "
                       "batttamper = %d, supervisory = %d",
                       static_cast<int>(device.localId), getDeviceTypeName(device.deviceType),
                       static_cast<int>(s._isTampered), static_cast<int>(s._lowBat), static_cast<int>(s._batteryTamper),
                       static_cast<int>(s._supervisory));
            return true;
        }
    }
    return false;
}

bool panelFault(const shared_memory_s &shm)
{
    bool fault = false;
    const powerManagerStatus_s &power = shm.noDBParameters._powerManagerStatus;
    if (power.mainsPresent == 0 || power.deadBattery != 0 || power.batteryPresent == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS,
                   "Setting Panel Status to Fault because of CP Battery/Power: AC Connected = %d, Dead Battery = %d, "
                   "Battery Exists = %d",
                   static_cast<int>(power.mainsPresent), static_cast<int>(power.deadBattery),
                   static_cast<int>(power.batteryPresent));
        fault = true;
    }
    if (shm.Devices[PANEL_GLOBAL_ID].status._isTampered != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Setting Panel Status to Fault because of CP Tamper");
        fault = true;
    }
    return fault;
}

bool anyMagnetOpen(const shared_memory_s &shm)
{
    for (uint32_t id = 0; id < DEVICES_SHMEM_RECORDS; ++id) {
        if (counts(shm.Devices[id]) && IsMagnetOpen(id)) {
            return true;
        }
    }
    return false;
}

bool anyAlarm(const shared_memory_s &shm)
{
    for (uint32_t p = 0; p < kAlarmPartitions; ++p) {
        const partitioninfo_tbl_t &partition = shm.controlPanelStatus.partitions[p];
        if (partition.armedAfterAlarm != 0 || __atomic_load_n(&partition.state, __ATOMIC_RELAXED) == STATE_ALARM) {
            return true;
        }
    }
    return vtlutils_isSafetyEventInProgress();
}

bool isManufacturerCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

extern "C" {

void getPanelStatus(PosesePanelStatus *status, const PoseseEventDescriptor *descriptor)
{
    if (status == nullptr || descriptor == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    fillArming(*status, *descriptor, shm);
    status->timeStatus = POSESE_TIME_STATUS_UNKNOWN;
    status->open = 0;
    status->alarm = 0;
    status->fault = 0;
    if (shm == nullptr) {
        return;
    }
    // Each check logs its own cause.
    const bool devices = deviceFault(*shm);
    const bool panel = panelFault(*shm);
    status->fault = devices || panel;
    status->open = anyMagnetOpen(*shm);
    status->alarm = anyAlarm(*shm);
}

void GetDeviceManufacturer(uint32_t globalId, char *destination)
{
    if (destination == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    if (globalId >= DEVICES_SHMEM_RECORDS) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "deviceId=%u is outside the bounds of the shmem->Devices array",
                   static_cast<unsigned>(globalId));
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtldb_getSharedMemory");
        return;
    }
    const char *m = shm->Devices[globalId].constData.CD_manufacturer;
    std::memcpy(destination, m, 6);
    for (size_t i = 0; i < 6; ++i) {
        if (!isManufacturerCharacter(destination[i])) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Manufacturer is not according to document. Check manufacturer DevId.");
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "DevId: %d, Manufacturer: %c,%c,%c,%c,%c,%c", static_cast<int>(globalId),
                       destination[0], destination[1], destination[2], destination[3], destination[4], destination[5]);
            break;
        }
    }
}

int getLastPanelArmChangedTimeValue(uint32_t *out)
{
    if (out == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return -1;
    }
    *out = kNoArmChange;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    double uptime = 0.0;
    if (shm == nullptr || utils_get_cp_uptime(&uptime, nullptr) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[Last Arm change] no shared memory or no uptime");
        return -1;
    }
    bool found = false;
    double best = 0.0;
    for (uint32_t p = 0; p < kArmChangePartitions; ++p) {
        double start = 0.0;
        __atomic_load(&shm->controlPanelStatus.partitions[p].armingStartUptime, &start, __ATOMIC_RELAXED);
        // 0: not armed or disarmed since the area was made.
        if (!(start > 0.0)) {
            continue;
        }
        const double delta = uptime - start;
        if (delta >= 0.0 && (!found || delta < best)) {
            found = true;
            best = delta;
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "[Last Arm change] delta[%lf] info[%u] time[%ld]", delta,
                       static_cast<unsigned>(p), static_cast<long>(delta));
        }
    }
    if (!found || best > static_cast<double>(kNoArmChange)) {
        return -1;
    }
    *out = static_cast<uint32_t>(best);
    return 0;
}

void getInactivityTimeValueInMins(uint32_t *out)
{
    if (out == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr) {
        const uint32_t minutes = shm->otherParameters.inactivity_inactivityTimeWindow;
        *out = minutes > kMaxInactivityMinutes ? kMaxInactivityMinutes : minutes;
    }
}

void getRfSecurityZonePartitionId(uint32_t globalId, uint32_t *out)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (out == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    if (shm == nullptr || globalId >= DEVICES_SHMEM_RECORDS) {
        return;
    }
    const uint8_t localId = shm->Devices[globalId].localId;
    if (localId >= RFDETECTORS_SHMEM_RECORDS) {
        return;
    }
    const zoneMode_s &zone = shm->detectors[localId].zoneMode;
    if (zone.scenario_annex != 0) {
        *out = PARTITION_ANNEX;
    } else if (zone.scenario_perimetral != 0) {
        *out = PARTITION_PERIMETER;
    } else if (zone.scenario_full != 0) {
        *out = PARTITION_FULL;
    } else if (zone.scenario_scenario1 != 0) {
        *out = PARTITION_DAY;
    } else if (zone.scenario_scenario2 != 0) {
        *out = PARTITION_NIGHT;
    }
}

void GetAccountNumber(char *out)
{
    if (out == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr) {
        std::memcpy(out, shm->accountNumber.accountNumber, kAccountLength);
    }
}

} // extern "C"
