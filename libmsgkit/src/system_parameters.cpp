// Panel values that event texts are made of, read from the shared panel-state
// area: the panel status of the header, a device's manufacturer, and the time
// since the last arm change.

#include "board_seams.h"
#include "db_PartitionInfo.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Marks a time that is not known. getLastPanelArmChangedTimeValue passes it out unchanged, while
// getPanelArmChangedTimeValueAsOf lowers it to POSESE_TIME_STATUS_UNKNOWN.
constexpr uint32_t kNoArmChange = 0xFFFFFFFFu;
// The largest value of five decimal digits; longer windows are cut to it.
constexpr uint32_t kMaxInactivityMinutes = 99999;
constexpr size_t kAccountLength = 8;
constexpr uint32_t kArmChangePartitions = PARTITION_ANNEX + 1; // full, day, night, perimeter, annex
// An exclusive bound for the loop in anyAlarm, so the partition numbered PARTITION_FDN is itself
// left out.
constexpr uint32_t kAlarmPartitions = PARTITION_FDN;           // 0 to 7

// The codes that report an arm change themselves show the arming before it.
bool reportsArmChange(uint32_t code)
{
    return code == POSESE_CODE_IAE || code == POSESE_CODE_IDE || code == POSESE_CODE_IUS || code == POSESE_CODE_UCU;
}

// Chooses between the arming now and the arming before the last change. Without shared memory the
// previous values fall back to the current ones, so the status is filled in either way.
void fillArming(PosesePanelStatus &status, const PoseseEventDescriptor &descriptor, const shared_memory_s *shm)
{
    const uint32_t curArmType = getCurArmType();
    const uint32_t curArmForced = getCurArmForced();
    const uint32_t prevArmType = shm != nullptr ? shm->noDBParameters._prevArmType : curArmType;
    const uint32_t prevArmForced = shm != nullptr ? shm->noDBParameters._prevArmForced : curArmForced;
    const uint32_t code = descriptor.eventCodeIndex;
    // This test must come before reportsArmChange, which also accepts IUS. A periodic IUS does not
    // report a change, so it shows the current arming; another IUS shows the previous one.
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

// Stops at the first device with a fault, so the log names that one and not others behind it. The
// loop starts at id 1; the panel's tamper and power are judged in panelFault.
bool deviceFault(const shared_memory_s &shm)
{
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s &device = shm.Devices[id];
        const deviceStatus_s &s = device.status;
        // A low battery alone does not make a UX3 device a fault. Its tamper, battery tamper and
        // supervision still count.
        const bool lowBattery = s._lowBat != 0 && device.deviceType != RF_API_DEV_TYPE_UX3;
        // _supervisory works the other way round from its neighbours: 0 means the fault, while for
        // the others a nonzero value does.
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

// Keeps going after the first cause instead of returning, so that a power fault and a tamper at
// the same time both reach the log.
bool panelFault(const shared_memory_s &shm)
{
    bool fault = false;
    const powerManagerStatus_s &power = shm.noDBParameters._powerManagerStatus;
    // Two of these flags say that something is present and are a fault at 0; deadBattery is a
    // fault when it is set.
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
        // The row is tested first, so IsMagnetOpen is not asked about devices that are not learned
        // or whose tamper is bypassed.
        if (counts(shm.Devices[id]) && IsMagnetOpen(id)) {
            return true;
        }
    }
    return false;
}

// A partition counts when it is in alarm now or when armedAfterAlarm is set, so the flag can
// outlast the alarm state. Safety events belong to no partition here and are asked about last.
bool anyAlarm(const shared_memory_s &shm)
{
    for (uint32_t p = 0; p < kAlarmPartitions; ++p) {
        const partitioninfo_tbl_t &partition = shm.controlPanelStatus.partitions[p];
        // The relaxed load reads the state as one whole value while it may be changing elsewhere.
        // It gives no ordering with the other fields of the partition.
        if (partition.armedAfterAlarm != 0 || __atomic_load_n(&partition.state, __ATOMIC_RELAXED) == STATE_ALARM) {
            return true;
        }
    }
    return vtlutils_isSafetyEventInProgress();
}

// Plain range comparisons, so the locale has no influence. Lower case letters, spaces and NUL are
// refused.
bool isManufacturerCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

extern "C" {

// The fields get their values before the test for shared memory, so a caller without the area
// still receives a complete status: the current arming, no fault, nothing open and no alarm. With
// a null argument nothing is written. timeStatus is just set to the unknown value; this function
// does not work it out.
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
    // Both results are stored before they are combined. Writing deviceFault(*shm) ||
    // panelFault(*shm) would skip the second call, and with it the panel's log lines, as soon as a
    // device has a fault.
    const bool panel = panelFault(*shm);
    status->fault = devices || panel;
    status->open = anyMagnetOpen(*shm);
    status->alarm = anyAlarm(*shm);
}

// Writes exactly six characters and no NUL, so the destination must hold six and can't be treated
// as a string. With a bad id or no shared memory it stays as it was, which means the caller has to
// preset it.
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
    // The check does not change the copied characters. It warns once, at the first unexpected one,
    // and leaves the text as the device gave it.
    for (size_t i = 0; i < 6; ++i) {
        if (!isManufacturerCharacter(destination[i])) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Manufacturer is not according to document. Check manufacturer DevId.");
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "DevId: %d, Manufacturer: %c,%c,%c,%c,%c,%c", static_cast<int>(globalId),
                       destination[0], destination[1], destination[2], destination[3], destination[4], destination[5]);
            break;
        }
    }
}

namespace {

// The seconds since the latest arm change as of secondsAgo before now (0:
// now). An arm change after that time hides the one before it, which the
// area no longer holds: then the time is not known.
int lastArmChangeAsOf(uint32_t *out, double secondsAgo)
{
    if (out == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return -1;
    }
    *out = kNoArmChange;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    double uptime = 0.0;
    // Ages are measured in uptime, not clock time, so setting the panel's clock does not shift
    // them. The start times of the partitions are on the same scale.
    if (shm == nullptr || utils_get_cp_uptime(&uptime, nullptr) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[Last Arm change] no shared memory or no uptime");
        return -1;
    }
    // With an uptime of 1000 and secondsAgo 60, the moment asked for is 940. A partition that
    // changed at 900 gives a delta of 40; one that changed at 950 gives -10, and the answer
    // becomes unknown.
    const double at = uptime - secondsAgo;
    bool found = false;
    double best = 0.0;
    for (uint32_t p = 0; p < kArmChangePartitions; ++p) {
        double start = 0.0;
        // The atomic load takes the double in one piece, so a store going on at the same moment
        // can't yield half an old and half a new value.
        __atomic_load(&shm->controlPanelStatus.partitions[p].armingStartUptime, &start, __ATOMIC_RELAXED);
        // 0: not armed or disarmed since the area was made.
        if (!(start > 0.0)) {
            // The negated comparison in the test above also skips a NaN, which would pass a plain
            // start <= 0.0 test.
            continue;
        }
        const double delta = at - start;
        // A start beyond the present uptime fails this test and the next one, so it neither hides
        // an earlier change nor becomes the result.
        if (delta < 0.0 && start <= uptime) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "[Last Arm change] info[%u] changed %.0f s after the time asked for",
                       static_cast<unsigned>(p), -delta);
            // Ends the search even if another partition already gave a delta. The output still
            // holds kNoArmChange, because the result is stored after the loop.
            return -1;
        }
        // The smallest delta belongs to the latest change. With deltas of 40 and 300 the result is
        // 40.
        if (delta >= 0.0 && (!found || delta < best)) {
            found = true;
            best = delta;
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "[Last Arm change] delta[%lf] info[%u] time[%ld]", delta,
                       static_cast<unsigned>(p), static_cast<long>(delta));
        }
    }
    // Converting a double that is too large for uint32_t is undefined, so the limit is tested
    // before the cast. The cast drops the fraction: 40.9 becomes 40.
    if (!found || best > static_cast<double>(kNoArmChange)) {
        return -1;
    }
    *out = static_cast<uint32_t>(best);
    return 0;
}

} // namespace

// Returns 0 with the age in seconds, or -1 when it is not known; then the output holds 0xFFFFFFFF
// unless the pointer was null.
int getLastPanelArmChangedTimeValue(uint32_t *out)
{
    return lastArmChangeAsOf(out, 0.0);
}

// UCU, IAE, IDE and UCC take the stored _prevArmChangeTimeValue, and secondsAgo has no effect on
// them. For other codes the age is worked out from the partitions, with a negative secondsAgo
// treated as 0. The set differs from the one in reportsArmChange: UCC is here and IUS is not.
uint32_t getPanelArmChangedTimeValueAsOf(const char *code, double secondsAgo)
{
    uint32_t value = kNoArmChange;
    if (code == nullptr) {
        // memcmp reads three bytes whatever they hold, so code must point to at least three
        // characters; a closing NUL is not needed.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
    } else if (std::memcmp(code, "UCU", 3) == 0 || std::memcmp(code, "IAE", 3) == 0 ||
               std::memcmp(code, "IDE", 3) == 0 || std::memcmp(code, "UCC", 3) == 0) {
        const shared_memory_s *shm = vtldb_getSharedMemory();
        if (shm != nullptr) {
            value = shm->noDBParameters._prevArmChangeTimeValue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Posese %.3s ,using _prevArmChangeTimeValue = %u", code,
                   static_cast<unsigned>(value));
    } else if (lastArmChangeAsOf(&value, std::max(secondsAgo, 0.0)) != 0) {
        value = kNoArmChange;
    }
    // Brings the unknown marker, and an age too large for the field, down to the same unknown
    // value.
    return std::min(value, POSESE_TIME_STATUS_UNKNOWN);
}

uint32_t getPanelArmChangedTimeValue(const char *code)
{
    return getPanelArmChangedTimeValueAsOf(code, 0.0);
}

// Without shared memory the output keeps what the caller put there, so it needs a starting value.
void getInactivityTimeValueInMins(uint32_t *out)
{
    if (out == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr) {
        // Copied once, so that the value compared with the limit is also the value handed out.
        const uint32_t minutes = shm->otherParameters.inactivity_inactivityTimeWindow;
        *out = minutes > kMaxInactivityMinutes ? kMaxInactivityMinutes : minutes;
    }
}

// A zone can belong to several scenarios, but one partition is reported: annex comes before
// perimeter, then full, day and night. A detector in both full and day gives PARTITION_FULL. If
// none is set or the id has no detector row, the output is left alone.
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
    // Detector rows are found in two steps, global id to localId and localId to row. The second id
    // comes from the area and has a different limit, so it needs its own check.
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

// Copies eight bytes without a closing NUL. The buffer must hold eight, and a caller that wants a
// string has to add the NUL.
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

// ---- Device rows --------------------------------------------------------------------

namespace {

// Takes the output pointer just to test it, as void so that one function serves outputs of
// different types. A null pointer is logged; a bad id or missing shared memory gives null
// silently.
const Devices_s *rowFor(uint32_t globalId, const void *out)
{
    if (out == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return nullptr;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr && globalId < DEVICES_SHMEM_RECORDS ? &shm->Devices[globalId] : nullptr;
}

// The counterpart of rowFor for getters that read the area outside a device row. A null result
// covers both a null output and a missing area, so callers need one test.
const shared_memory_s *areaFor(const void *out)
{
    if (out == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return nullptr;
    }
    return vtldb_getSharedMemory();
}

// Getters built on this leave the output untouched when there is no row, so the caller's preset
// value serves as the default. The cast narrows the field to the output's type.
template <typename T, typename Read> void readRow(uint32_t globalId, T *out, Read read)
{
    if (const Devices_s *row = rowFor(globalId, out)) {
        *out = static_cast<T>(read(*row));
    }
}

constexpr char kImei[] = "229999999999933";
constexpr int16_t kPeriodicStatistic = -92;
constexpr int16_t kPermanentStatistic = -192;
constexpr size_t kDtmfLength = 4;
constexpr size_t kIccLength = 20;
constexpr size_t kSerialDigits = 9;
constexpr uint8_t kNoPrivilege = 98;
constexpr uint8_t kNoKeyfobFunction = 'c';
constexpr uint8_t kBerNotKnown = 99; // the modem's "not known or not detectable"

} // namespace

extern "C" {

void GetDeviceRelId(uint32_t globalId, uint8_t *out)
{
    readRow(globalId, out, [](const Devices_s &d) { return d.localId; });
}

// Returns 0 both for a device whose localId is 0 and for an id outside the array. A caller that
// must tell them apart can preset a value and use GetDeviceRelId.
uint8_t GetDeviceRelativeId(uint32_t globalId)
{
    uint8_t id = 0;
    GetDeviceRelId(globalId, &id);
    return id;
}

// Hands the id back without a range check.
uint32_t GetDeviceGeneralId(uint32_t globalId)
{
    return globalId;
}

// Keeps the low eight bits, so a type of 300 would come out as 44.
void GetDeviceType(uint32_t globalId, uint8_t *out)
{
    readRow(globalId, out, [](const Devices_s &d) { return d.deviceType & 0xFFu; });
}

void GetDeviceRssi(uint32_t globalId, int8_t *out)
{
    readRow(globalId, out, [](const Devices_s &d) { return d.status._radioLevel; });
}

void GetDeviceLqi(uint32_t globalId, uint8_t *out)
{
    readRow(globalId, out, [](const Devices_s &d) { return d.status._lqi; });
}

// Goes through localId to the detector row, as getRfSecurityZonePartitionId does, and leaves the
// output alone if either id is out of range.
void getDeviceMode(uint32_t globalId, uint8_t *out)
{
    const shared_memory_s *shm = areaFor(out);
    if (shm != nullptr && globalId < DEVICES_SHMEM_RECORDS &&
        shm->Devices[globalId].localId < RFDETECTORS_SHMEM_RECORDS) {
        *out = shm->detectors[shm->Devices[globalId].localId].zoneMode.mode_hours24DirectEntryexitWalkThrough;
    }
}

void GetDeviceLearnState(uint32_t globalId, uint8_t *out)
{
    readRow(globalId, out, [](const Devices_s &d) { return d.status._learned; });
}

// Passes the raw flag on, in which 0 is the fault, as deviceFault reads it.
void GetDeviceSupervisionFaultState(uint32_t globalId, uint8_t *out)
{
    readRow(globalId, out, [](const Devices_s &d) { return d.status._supervisory; });
}

void GetDeviceLowBatteryState(uint32_t globalId, uint8_t *out)
{
    readRow(globalId, out, [](const Devices_s &d) { return d.status._lowBat; });
}

void GetDeviceTamperState(uint32_t globalId, uint8_t *out)
{
    readRow(globalId, out, [](const Devices_s &d) { return d.status._isTampered; });
}

// Writes the serial number in hexadecimal, right-aligned in width characters with '0' in front. A
// width below nine is refused, because the start of the digits would fall before the buffer.
void GetDeviceSerialNumber(uint32_t globalId, char *destination, uint32_t width, uint32_t serial)
{
    if (destination == nullptr || width < kSerialDigits) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    // This value means that the caller has no serial number and wants it looked up. Another value
    // is written as given, and then globalId is not used.
    if (serial == 0xFFFFFFFFu) {
        const shared_memory_s *shm = vtldb_getSharedMemory();
        if (globalId >= DEVICES_SHMEM_RECORDS || shm == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Invalid device id %d", static_cast<int>(globalId));
            return;
        }
        // The panel's serial number is kept in its parameters, not in its device row.
        serial = globalId == PANEL_GLOBAL_ID ? shm->panelParameters.panel_config_serialNumber
                                             : shm->Devices[globalId].serialNumber;
    }
    // The fill must come first, since it covers the whole width. With a width of 12, the first
    // three characters stay '0' and UtilsNum2hexstr is given the nine from offset 3.
    std::memset(destination, '0', width);
    UtilsNum2hexstr(serial, destination + width - kSerialDigits, kSerialDigits);
}

void GetIPDESensitivity(uint32_t detectorIndex, uint8_t *out)
{
    const shared_memory_s *shm = areaFor(out);
    if (shm != nullptr && detectorIndex < RFDETECTORS_SHMEM_RECORDS) {
        *out = shm->detectors[detectorIndex].rfDetectors_qmve_sensitivity;
    }
}

// The answer is fixed at 2 and does not depend on the device.
void GetIPDESliderDetection(uint32_t, uint8_t *out)
{
    if (out != nullptr) {
        *out = 2;
    }
}

// Fixed at 4 for each device, without reading shared memory.
void GetPerimetralDeviceInfo(uint32_t, uint8_t *out)
{
    if (out != nullptr) {
        *out = 4;
    }
}

// ---- Arming and panel state ------------------------------------------------------------

void GetArmTimes(uint32_t *total, uint32_t *partial, uint32_t *perimeter, uint32_t *annex)
{
    // Either the four outputs are all written or none is. The partial figure is the sum of the day
    // and night partitions.
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr || total == nullptr || partial == nullptr || perimeter == nullptr || annex == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    // Clock time is used here because the timestamps it is compared with are clock times. Doubles
    // keep the subtraction from overflowing 32 bits.
    const double now = static_cast<double>(board_time());
    const int32_t reset = shm->controlPanelStatus.lastIUSCountersReset;
    // Adds the stored minutes and, for a partition armed now, the running stretch. With 150 stored
    // minutes and 5400 seconds since arming, this is 2 + 1 = 3 hours: each part drops its own
    // fraction before the sum.
    auto hours = [&](uint32_t id) {
        const partitioninfo_tbl_t &p = shm->controlPanelStatus.partitions[id];
        uint32_t h = p.timeInArmStateMinutes / 60;
        if (p.state == STATE_ARM) {
            // The later of the two times counts. If the counters were reset after arming, the
            // hours before the reset must not come in again.
            const double since =
                std::max(static_cast<double>(reset), static_cast<double>(p.lastArmOrArmDelayTimestamp));
            // After the clock has been set back, the difference can be negative, and converting
            // that to an unsigned type is undefined. Such a stretch adds nothing.
            if (now > since) {
                h += static_cast<uint32_t>((now - since) / 3600.0);
            }
        }
        return h;
    };
    *total = hours(PARTITION_FULL);
    *partial = hours(PARTITION_DAY) + hours(PARTITION_NIGHT);
    *perimeter = hours(PARTITION_PERIMETER);
    *annex = hours(PARTITION_ANNEX);
}

// The counts are cut to eight bits, the partial one after the addition: 200 day arms and 100 night
// arms make 300, which comes out as 44. As in GetArmTimes, one null pointer means that nothing is
// written.
void GetConnectionsNumber(uint8_t *total, uint8_t *partial, uint8_t *perimeter, uint8_t *annex)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr || total == nullptr || partial == nullptr || perimeter == nullptr || annex == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    const partitioninfo_tbl_t *p = shm->controlPanelStatus.partitions;
    *total = static_cast<uint8_t>(p[PARTITION_FULL].numberOfArms);
    *partial = static_cast<uint8_t>(p[PARTITION_DAY].numberOfArms + p[PARTITION_NIGHT].numberOfArms);
    *perimeter = static_cast<uint8_t>(p[PARTITION_PERIMETER].numberOfArms);
    *annex = static_cast<uint8_t>(p[PARTITION_ANNEX].numberOfArms);
}

// The order is entry, exit, part-arm entry and part-arm exit. The four have the same type, so a
// swapped argument compiles without complaint.
void GetArmingTimers(uint16_t *a, uint16_t *b, uint16_t *c, uint16_t *d)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr || a == nullptr || b == nullptr || c == nullptr || d == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    *a = shm->timerDelay.timerDelay_entryTimer;
    *b = shm->timerDelay.timerDelay_exitTimer;
    *c = shm->timerDelay.timerDelay_partArmEntryTimer;
    *d = shm->timerDelay.timerDelay_partArmExitTimer;
}

// Gives the full hours since the counters were reset: 7300 seconds make 2. Reading can also write,
// because a missing reset time is filled in on the way.
void getIUSPeriodicResetTime(uint32_t *out)
{
    const shared_memory_s *shm = areaFor(out);
    if (shm == nullptr) {
        return;
    }
    const int64_t now = static_cast<int64_t>(board_time());
    int64_t reset = shm->controlPanelStatus.lastIUSCountersReset;
    // 0 means that no reset was recorded, and a time in the future can follow a change of the
    // clock. Both start the period now, so the result is 0 and the subtraction can't go negative.
    if (reset == 0 || reset > now) {
        reset = now;
        // The area is read-only through this pointer, so the new time goes in through the setter.
        // Later calls then count from it.
        vtldb_setlastIUSCountersReset(static_cast<int32_t>(now));
    }
    *out = static_cast<uint32_t>((now - reset) / 3600);
}

void GetInstallationstatus(uint8_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        *out = shm->controlPanelStatus.installationCompleteIndication;
    }
}

// The size in the parameter is not enforced by the language; the caller must really provide five
// bytes. Their order is days, hours, minutes, retries and the delay between retries.
void getPeriodicTestTime(uint8_t out[5])
{
    if (const shared_memory_s *shm = areaFor(out)) {
        const periodic_s &p = shm->periodic;
        out[0] = p.periodic_periodicTestPeriod_days;
        out[1] = p.periodic_periodicTestPeriod_hours;
        out[2] = p.periodic_periodicTestPeriod_minutes;
        out[3] = p.periodic_periodicTestPeriod_numberOfRetries;
        out[4] = p.periodic_periodicTestPeriod_delayBetweenRetries;
    }
}

// A single character, not a string: no NUL follows it.
void getAllianceCall(char *out)
{
    if (out != nullptr) {
        *out = 'b';
    }
}

void getDeviceType(uint8_t *out)
{
    if (out != nullptr) {
        *out = 0;
    }
}

// Both pointers are needed; if one is null, the other output is not written either.
void getVideoScenarioEnableAndAutoTransmit(uint32_t, uint8_t *enable, uint8_t *automatic)
{
    if (enable != nullptr && automatic != nullptr) {
        *enable = 1;
        *automatic = 1;
    }
}

// Four bytes without a closing NUL, so the length has to be known to the caller.
void getDTMFCode(char *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        std::memcpy(out, shm->passwords.password_cmsDtmfCode, kDtmfLength);
    }
}

void getJammingConfigurationStatus(uint8_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        *out = shm->jamming.jamming_radioJammingDetection;
    }
}

// The answer is the configured setting, the same one getJammingConfigurationStatus reads, not a
// measurement of jamming at this moment.
void GetRadioJammingDetectionStatus(uint8_t *out)
{
    getJammingConfigurationStatus(out);
}

void GetGsmJammingDetectionStatus(uint8_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        *out = shm->jamming.jamming_cellularJammingDetection;
    }
}

void GetSigfoxStatus(uint8_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        *out = shm->sigfox.sigfox_enable;
    }
}

// The size less one leaves out the closing NUL, so just the digits are written.
void GetImeCode(char *out)
{
    if (out != nullptr) {
        std::memcpy(out, kImei, sizeof kImei - 1);
    }
}

void getGsmPeriodicStatistics(int16_t out[8])
{
    // The null test is part of the loop condition, so a null array means no pass at all.
    for (int i = 0; out != nullptr && i < 8; ++i) {
        out[i] = kPeriodicStatistic;
    }
}

void getGsmPermanentStatistics(int16_t out[8])
{
    for (int i = 0; out != nullptr && i < 8; ++i) {
        out[i] = kPermanentStatistic;
    }
}

void getGPRSIPAddress(char *out)
{
    if (out != nullptr) {
        // The buffer must hold 16 bytes. snprintf closes the text with a NUL and cuts it after 15
        // characters, enough for a dotted IPv4 address.
        std::snprintf(out, 16, "%s", MSGKIT_GPRS_IP_ADDRESS);
    }
}

// On is 1 and off is 2. A 0 does not come from here, so it can serve the caller as a preset for
// "no answer".
void GetGsmSyncClock(uint8_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        *out = shm->localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork != 0 ? 1 : 2;
    }
}

// Copies 20 bytes and adds no NUL. The return value tells whether the first byte is filled; with 0
// the buffer may still have been overwritten by an empty number, or left alone when there was no
// shared memory.
uint32_t GetSimIccCode(char *out)
{
    const shared_memory_s *shm = areaFor(out);
    if (shm == nullptr) {
        return 0;
    }
    std::memcpy(out, shm->noDBParameters._iccid, kIccLength);
    return out[0] != '\0' ? 1 : 0;
}

// ---- User interfaces ---------------------------------------------------------------------

void GetInterfaceSerialNumber(const userinterfaces_tbl_t *record, uint64_t *out)
{
    if (record != nullptr && out != nullptr) {
        *out = record->userInterfaces_serialNumber;
    }
}

// A tag marked as KTZ is reported as type 4; other records keep the type number they have. The
// mark is looked at for tags alone, so it has no effect on another type.
void GetInterfaceType(const userinterfaces_tbl_t *record, uint8_t *out)
{
    if (record != nullptr && out != nullptr) {
        const bool ktz =
            record->userInterfaces_type == USERINTERFACE_TYPE_TAG && record->userInterfaces_tag_is_KTZ != 0;
        *out = ktz ? 4 : record->userInterfaces_type;
    }
}

void GetInterfacePrivilege(const userinterfaces_tbl_t *record, uint8_t *out)
{
    if (record == nullptr || out == nullptr) {
        return;
    }
    // Levels 0 to 4 move up by one, so 3 becomes 4. Level 6 stays 6, and level 5 and those above 6
    // have no counterpart and give 98.
    const uint8_t level = record->userInterfaces_securityLevel;
    *out = level <= 4 ? static_cast<uint8_t>(level + 1) : level == 6 ? 6 : kNoPrivilege;
}

void GetInterfaceAttendance(const userinterfaces_tbl_t *record, uint8_t *out)
{
    if (record != nullptr && out != nullptr) {
        *out = record->userInterfaces_attendance;
    }
}

void GetInterfaceActive(const userinterfaces_tbl_t *record, uint8_t *out)
{
    if (record != nullptr && out != nullptr) {
        *out = record->userInterfaces_active;
    }
}

// A PIN code record gives the character 'c', numerically 99, instead of its stored colour.
void GetInterfaceColorCode(const userinterfaces_tbl_t *record, uint32_t *out)
{
    if (record != nullptr && out != nullptr) {
        *out = record->userInterfaces_type == USERINTERFACE_TYPE_PIN_CODE ? 'c' : record->userInterfaces_pinCodeColor;
    }
}

// The output gets 'c' before the search, so the early return and a search without a match both
// leave a defined answer. Just a null argument leaves it unwritten.
void GetInterfaceButtonFunctionality(const userinterfaces_tbl_t *record, uint8_t *out)
{
    if (record == nullptr || out == nullptr) {
        return;
    }
    *out = kNoKeyfobFunction;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (record->userInterfaces_type != USERINTERFACE_TYPE_KEY_FOB || shm == nullptr) {
        return;
    }
    // Key fob rows are used from 1 up to and including the maximum; row 0 is not looked at. The
    // first row that belongs to the user decides.
    for (uint32_t k = 1; k <= MAX_KEYFOBS_DEVICES; ++k) {
        if (shm->keyFobs[k].keyfobs_user_userId == record->userInterfaces_id) {
            *out = shm->keyFobs[k].keyfobs_scenario_scenarioId;
            return;
        }
    }
}

// A key fob gives 3 and another type of interface gives 9; no stored model is read.
void GetKeyfobModel(const userinterfaces_tbl_t *record, uint8_t *out)
{
    if (record != nullptr && out != nullptr) {
        *out = record->userInterfaces_type == USERINTERFACE_TYPE_KEY_FOB ? 3 : 9;
    }
}

// Takes the index of the record, unlike its neighbours, which take the record itself, so the range
// is checked here.
void GetUserInterfaceNumOfConnections(uint32_t id, uint8_t *out)
{
    const shared_memory_s *shm = areaFor(out);
    if (shm != nullptr && id < USERINTERFACES_RECORDS) {
        *out = shm->userInterfaces[id].userInterfaces_numOfConnections;
    }
}

// Keeps the n lowest bytes and clears the rest: 0x11223344 with n = 2 gives 0x3344. With n at 0 or
// above 8, the error is logged and the value comes back unchanged.
uint64_t LeaveNMSBytes(uint64_t value, uint32_t n)
{
    if (n < 1 || n > 8) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return value;
    }
    // n = 8 is handled apart because shifting a 64-bit value by 64 is undefined. For n = 2 the
    // mask is (1 << 16) - 1, which is 0xFFFF.
    return n == 8 ? value : value & ((uint64_t{1} << (8 * n)) - 1);
}

// ---- Modem and panel settings ------------------------------------------------------------

void getGSMCoverage(uint8_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        *out = shm->noDBParameters._signalQualityValue;
    }
}

void getGSMTechnology(uint8_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        *out = shm->noDBParameters._radioTech;
    }
}

void getNetworkOperatorCode(uint32_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        char code[2 * NODB_MCC_MNC_SIZE] = {};
        // The two parts are joined as text and not added, so the zeros of the second part survive:
        // "214" and "07" give 21407. The precision of four stops the reading even if a field has
        // no NUL. With both fields empty the number is 0, and base 10 keeps a leading zero from
        // meaning octal.
        std::snprintf(code, sizeof code, "%.4s%.4s", shm->noDBParameters._providerMcc,
                      shm->noDBParameters._providerMnc);
        *out = static_cast<uint32_t>(std::strtoul(code, nullptr, 10));
    }
}

void GetGsmModuleManufacturer(uint8_t *out)
{
    if (out != nullptr) {
        *out = MSGKIT_MODEM_MAKER;
    }
}

void GetGsmFirmwareVersion(uint32_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        *out = shm->noDBParameters._moduleSoftwareVersion;
    }
}

void GetGsmRssi(uint8_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        *out = shm->noDBParameters._csqLevel;
    }
}

// The value is fixed, so it does not reflect the modem's present state.
void GetGsmBer(uint8_t *out)
{
    if (out != nullptr) {
        *out = kBerNotKnown;
    }
}

// The outputs are the siren duration, the level of the internal siren and the switch for the
// perimeter siren, in that order.
void GetInternalSirenParam(uint8_t *a, uint8_t *b, uint8_t *c)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr || a == nullptr || b == nullptr || c == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    *a = shm->sound.sound_sirenDuration;
    *b = shm->sound.sound_internalSirenSoundLevel;
    *c = shm->sound.sound_enablePerimeterSirenInPanel;
}

// The two timing values are cut to 16 bits: a stored 70000 would come out as 4464. A missing area
// or one null pointer leaves the four outputs unwritten.
void GetACFaultParam(uint8_t *a, uint16_t *b, uint8_t *c, uint16_t *d)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr || a == nullptr || b == nullptr || c == nullptr || d == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    *a = shm->power.power_v220FailureMessageEnabled;
    *b = static_cast<uint16_t>(shm->power.power_v220MessageDelayTimeout);
    *c = shm->power.power_v220Present;
    *d = static_cast<uint16_t>(shm->power.power_v220RangeLimitForFailRandom);
}

// The third output is turned round: 1 means that no battery is present. The first two pass the
// stored low and dead battery values on as they are.
void GetBatteryParam(uint8_t *a, uint8_t *b, uint8_t *c)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr || a == nullptr || b == nullptr || c == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    *a = shm->controlPanelStatus.power_cp_lowBattery;
    *b = shm->controlPanelStatus.power_cp_deadBattery;
    *c = shm->noDBParameters._powerManagerStatus.batteryPresent != 0 ? 0 : 1;
}

void GetCpLowerButtonRevision(uint8_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        *out = shm->panelParameters.qubPlusHwRevision;
    }
}

// Uses the same coding as GetGsmSyncClock: 1 when the white list is in use and 2 when it is not.
void GetIncomingCallsStatus(uint8_t *out)
{
    if (const shared_memory_s *shm = areaFor(out)) {
        *out = shm->otherParameters.incomingPhones_useWhiteList != 0 ? 1 : 2;
    }
}

} // extern "C"
