// The enhanced supervision test (see shmem_enhancedSupervision.h).

#include "shmem_enhancedSupervision.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "db_tables.h"
#include "device_families.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_devices_internal.h"
#include "shmem_setters.h"
#include "vtlmqttc.h"

#include <ctime>

namespace {

// Runs a temporary test in which a device reports at a shorter or otherwise different supervision
// period, and answers which period applies to a device. Each device's enhanced period sits in its
// family record, while one end time in the panel's parameters serves the tests of all devices.
// Starting or stopping a test changes those fields in shared memory, marks the device for
// reconfiguration, publishes a request and then stores the fields. The timer check clears an end
// time that has passed, and a device goes back to its default period when it is itself checked
// after that.
constexpr char kSender[] = "Messenger";
// In minutes; vtldb_getSupervisoryPeriod writes it into the records of WYL and CVO devices.
constexpr uint32_t kFixedDefaultPeriod = 60;

// The device's periods; false for a device outside the feature.
struct Periods {
    DefaultSupervisoryPeriod defaultPeriod;
    // Points into the shared record, so a write through it changes the device's period at once.
    uint32_t *enhanced = nullptr;
};

// On false, out.enhanced may still be null, so callers test the result before they dereference it.
bool periodsOf(shared_memory_s *shm, uint32_t globalId, Periods &out)
{
    return shm != nullptr && getSupervisoryPeriods(shm, globalId, &out.defaultPeriod, &out.enhanced) != 0;
}

// The enhanced-period column of the device's family.
const char *enhancedColumn(const device_families::Family &f)
{
    using device_families::Group;
    switch (f.group) {
    case Group::RfDetectors:
        return "rfdetectors_enhancedPeriodicSupervisory";
    case Group::TagReaders:
        return "tagReaders_enhancedPeriodicSupervisory";
    case Group::RfInputs:
        return "rfinputs_enhancedPeriodicSupervisory";
    case Group::RfOutputs:
        return "rfOutputs_enhancedPeriodicSupervisory";
    case Group::Sirens:
        return "sirens_enhancedPeriodicSupervisory";
    default:
        return nullptr;
    }
}

// Hands over the seconds only; the nanosecond part is kept in shared memory alone.
void storeEndTime(shared_memory_s &shm)
{
    shmem_setters::store(db_tables::panel_config, shm, 0, {"enhancedSupervisoryEndTime"});
}

} // namespace

extern "C" {

// Returns 1 once a start or stop has been applied and scheduled, 0 when nothing was changed. A
// start also moves the shared end time, and with it the end of tests already running on other
// devices.
uint32_t vtldb_setEnhancedSupervisoryPeriod(uint32_t deviceGlobalId, uint32_t periodMinutes, uint32_t durationMinutes,
                                            uint32_t enable)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    // The device row is read before periodsOf checks the id, so the range has to be tested here.
    if (shm == nullptr || deviceGlobalId >= DEVICES_SHMEM_RECORDS) {
        return 0;
    }
    const Devices_s &device = shm->Devices[deviceGlobalId];
    const uint32_t type = device.deviceType;
    const uint8_t localId = device.localId;
    if (type == RF_API_DEV_TYPE_JY2) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Enhance Supervisory period feature not available for JY2 (Id [%d])",
                   static_cast<int>(localId));
        return 0;
    }
    Periods periods;
    const device_families::Family *family = device_families::ofGlobalId(deviceGlobalId);
    if (!periodsOf(shm, deviceGlobalId, periods) || family == nullptr || family->table == nullptr) {
        return 0;
    }

    otherParameters_s &panel = shm->otherParameters;
    // Only bit 0 of enable counts: a value of 2 stops the test just as 0 does.
    if (periodMinutes == 0 || (enable & 1u) == 0) {
        // A device without a running test needs no reconfiguration, so repeated stops cause no
        // radio or database work.
        if (*periods.enhanced == 0) {
            return 0;
        }
        *periods.enhanced = 0;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Enhance Supervisory period test stopped for device Id [%d], type [0x%02X]. It will be "
                   "reconfigured at the next supervisory",
                   static_cast<int>(localId), static_cast<unsigned>(type));
    } else {
        *periods.enhanced = periodMinutes;
        struct timespec now {};
        board_clockRealtime(&now);
        // Started at second 1000 with 30 minutes, the test ends at 1000 + 30 * 60 = 2800. A
        // duration of 0 gives an end that the next timer check already finds reached.
        panel.enhancedSupervisoryEndTime =
            static_cast<uint32_t>(now.tv_sec + static_cast<time_t>(durationMinutes) * 60);
        panel.enhancedSupervisoryEndTime_nsec = static_cast<uint32_t>(now.tv_nsec);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Enhance Supervisory period test started for device Id [%d], type [0x%02X], Duration [%d min], "
                   "Period [each %d min]",
                   static_cast<int>(localId), static_cast<unsigned>(type), static_cast<int>(durationMinutes),
                   static_cast<int>(periodMinutes));
    }

    // The flag is set in a copy because vtldb_updateDeviceStatus compares the new block with the
    // row. Set in the row directly, the change would go unnoticed and its write could wait like a
    // change of live fields.
    deviceStatus_s status = device.status;
    status._configurationUpdateRequired |= CONFIG_REQUEST_SUPERVISION;
    vtldb_updateDeviceStatus(deviceGlobalId, status);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "A configuration was scheduled for device Id [%d], type [0x%02X], configRequest [0x%02x]",
               static_cast<int>(localId), static_cast<unsigned>(type), CONFIG_REQUEST_SUPERVISION);

    S_Periphd_ConfigCmd_tag request{};
    request.configRequest = CONFIG_REQUEST_SUPERVISION;
    request.deviceType = type;
    // A local id is unique only within its family, so the request carries the device type as well.
    request.deviceId = localId;
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof request, kSender, PERIPHD_CONFIGURATION,
                            TOPIC_DEVICE_MANAGER, &request);

    // A stop leaves the end time as it is and stores that value again, so a caller ending the
    // whole test clears it first.
    storeEndTime(*shm);
    shmem_setters::store(*family->table, *shm, localId, {enhancedColumn(*family)});
    return 1;
}

// Has to be called for each device under test, since one call resets the period of deviceGlobalId
// only. Only a forceEnd of exactly 1 forces the end.
void checkEnhancedSupervisoryTimer(uint32_t deviceGlobalId, uint8_t forceEnd)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return;
    }
    struct timespec now {};
    board_clockRealtime(&now);
    otherParameters_s &panel = shm->otherParameters;
    const uint32_t endTime = panel.enhancedSupervisoryEndTime;
    // An end time of 0 means that no test is running. With an end of 2800, the check at 2799 lets
    // the test go on and the one at 2800 ends it.
    if ((endTime != 0 && static_cast<time_t>(endTime) <= now.tv_sec) || forceEnd == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Enhanced Supervisory test has ended");
        panel.enhancedSupervisoryEndTime = 0;
        panel.enhancedSupervisoryEndTime_nsec = 0;
        storeEndTime(*shm);
    }
    if (forceEnd == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setting back to default supervisory period now");
        vtldb_setEnhancedSupervisoryPeriod(deviceGlobalId, 0, 0, 0);
        return;
    }
    Periods periods;
    if (!periodsOf(shm, deviceGlobalId, periods) || *periods.enhanced == 0) {
        return;
    }
    // Reads the field again instead of endTime, as it may just have been cleared above; the device
    // is then reset in this same call.
    if (panel.enhancedSupervisoryEndTime == 0) {
        vtldb_setEnhancedSupervisoryPeriod(deviceGlobalId, 0, 0, 0);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Enhanced Supervisory period test is running. Time remaining [%d sec]",
                   static_cast<int>(static_cast<time_t>(panel.enhancedSupervisoryEndTime) - now.tv_sec));
    }
}

// Does not look at the clock: an enhanced period stays in force past its end until
// checkEnhancedSupervisoryTimer clears the end time. Returns 0 for a device outside the feature.
uint32_t vtldb_getSupervisoryPeriod(uint32_t deviceGlobalId)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    Periods periods;
    if (!periodsOf(shm, deviceGlobalId, periods)) {
        const uint32_t type =
            shm != nullptr && deviceGlobalId < DEVICES_SHMEM_RECORDS ? shm->Devices[deviceGlobalId].deviceType : 0;
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Device Id [%d] Type [0x%02x] is not part of the enhanced supervisory feature.",
                   static_cast<int>(deviceGlobalId), static_cast<unsigned>(type));
        return 0;
    }
    const Devices_s &device = shm->Devices[deviceGlobalId];
    // Both values are needed: the end time may belong to another device's test, and a period may
    // remain from a test that is over but not yet reset here.
    if (shm->otherParameters.enhancedSupervisoryEndTime == 0 || *periods.enhanced == 0) {
        if (device.deviceType == RF_API_DEV_TYPE_WYL || device.deviceType == RF_API_DEV_TYPE_CVO) {
            // Overwrites the default in shared memory, which is why this getter takes the writable
            // mapping. For a CVO, an RF input, that is the 16-bit information interval.
            periods.defaultPeriod.set(kFixedDefaultPeriod);
        }
        const uint32_t period = periods.defaultPeriod.get();
        VTLLOG_EXT(
            VTLLOG_LEVEL_DETAIL, "Supervisory period for device id [%d] type [%02x] is the default one [%d min].",
            static_cast<int>(device.localId), static_cast<unsigned>(device.deviceType), static_cast<int>(period));
        return period;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Supervisory period for device id [%d] type [%02x] is enhanced [each %d min instead of each %d min].",
               static_cast<int>(device.localId), static_cast<unsigned>(device.deviceType),
               static_cast<int>(*periods.enhanced), static_cast<int>(periods.defaultPeriod.get()));
    return *periods.enhanced;
}

// Gives the period in the record whether or not a test is running, unlike
// vtldb_getSupervisoryPeriod.
uint32_t vtldb_getStoredEnhancedSupervisoryPeriod(uint32_t deviceGlobalId)
{
    // The read-only mapping serves: the family's fields are only looked up and read.
    shared_memory_s *shm = const_cast<shared_memory_s *>(vtldb_getSharedMemory());
    // Not used afterwards, but getSupervisoryPeriodFields returns 0 if either output address is
    // null.
    uint32_t *defaultPeriod = nullptr;
    uint32_t *enhanced = nullptr;
    if (shm == nullptr || getSupervisoryPeriodFields(shm, deviceGlobalId, &defaultPeriod, &enhanced) == 0) {
        return 0;
    }
    return *enhanced;
}

} // extern "C"
