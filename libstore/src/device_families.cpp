#include "device_families.h"

#include "db_KeyFobs.h"
#include "db_RfDetectors.h"
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "db_Sirens.h"
#include "db_TagReaders.h"
#include "db_tables.h"
#include "rf_api_vtl.h"
#include "shmem_devices.h"

#include <type_traits>

namespace device_families {
namespace {

#define STATUS_COLUMN(name, member)                                                                                    \
    StatusColumn                                                                                                       \
    {                                                                                                                  \
        name, offsetof(deviceStatus_s, member), sizeof(deviceStatus_s::member),                                        \
            std::is_signed<decltype(deviceStatus_s::member)>::value, false                                             \
    }
#define TAMPER_COLUMN(name)                                                                                            \
    StatusColumn                                                                                                       \
    {                                                                                                                  \
        name, 0, 1, false, true                                                                                        \
    }

constexpr StatusColumn kDetectorStatus[] = {
    STATUS_COLUMN("rfDetectors_status_alarm", _alarm),
    STATUS_COLUMN("rfDetectors_status_alarm2", _alarm2),
    STATUS_COLUMN("rfDetectors_status_alarm3", _alarm3),
    STATUS_COLUMN("rfDetectors_status_alarm4", _alarm4),
    STATUS_COLUMN("rfDetectors_status_armed", _armed),
    STATUS_COLUMN("rfDetectors_status_batteryTamper", _batteryTamper),
    STATUS_COLUMN("rfDetectors_status_eventDeadBat", _eventDeadBat),
    STATUS_COLUMN("rfDetectors_status_extTempSupervisory", _extTempSupervisory),
    STATUS_COLUMN("rfDetectors_status_learned", _learned),
    STATUS_COLUMN("rfDetectors_status_lowBat", _lowBat),
    STATUS_COLUMN("rfDetectors_common_lqi", _lqi),
    STATUS_COLUMN("rfDetectors_status_eventPanic", _eventPanic),
    STATUS_COLUMN("rfDetectors_status_pulse1", _pulse1),
    STATUS_COLUMN("rfDetectors_status_pulse2", _pulse2),
    STATUS_COLUMN("rfDetectors_common_radioLevel", _radioLevel),
    STATUS_COLUMN("rfDetectors_status_supervisory", _supervisory),
    STATUS_COLUMN("rfDetectors_status_tamperBack", _tamperBack),
    STATUS_COLUMN("rfDetectors_status_tamper", _isTampered),
    STATUS_COLUMN("rfDetectors_status_rsuRequired", _rsuRequired),
    STATUS_COLUMN("rfDetectors_status_batteryLevel", _batteryLevel),
    STATUS_COLUMN("rfDetectors_status_temperature", _temperature),
    STATUS_COLUMN("rfDetectors_status_critical_bat", _criticalBat),
};

constexpr StatusColumn kKeyFobStatus[] = {
    STATUS_COLUMN("keyfobs_status_lowBat", _lowBat),
    STATUS_COLUMN("keyfobs_status_learned", _learned),
    STATUS_COLUMN("keyfobs_common_lqi", _lqi),
    STATUS_COLUMN("keyfobs_status_rsuRequired", _rsuRequired),
    STATUS_COLUMN("keyfobs_status_resetRequired", _resetRequired),
    STATUS_COLUMN("keyfobs_status_configurationUpdateRequired", _configurationUpdateRequired),
    STATUS_COLUMN("keyfobs_status_batteryLevel", _batteryLevel),
    STATUS_COLUMN("keyfobs_status_temperature", _temperature),
};

constexpr StatusColumn kTagReaderStatus[] = {
    STATUS_COLUMN("tagReaders_status_learned", _learned),
    STATUS_COLUMN("tagReaders_status_lowBat", _lowBat),
    STATUS_COLUMN("tagReaders_status_lqi", _lqi),
    STATUS_COLUMN("tagReaders_common_rfLevel", _radioLevel),
    STATUS_COLUMN("tagReaders_status_supervisory", _supervisory),
    STATUS_COLUMN("tagReaders_status_tamper", _tamperBack),
    STATUS_COLUMN("tagReaders_status_rsuRequired", _rsuRequired),
    STATUS_COLUMN("tagReaders_status_batteryLevel", _batteryLevel),
    STATUS_COLUMN("tagReaders_status_temperature", _temperature),
};

constexpr StatusColumn kRfInputStatus[] = {
    STATUS_COLUMN("rfInputs_status_learned", _learned),
    STATUS_COLUMN("rfInputs_status_lowBat", _lowBat),
    STATUS_COLUMN("rfInputs_status_lqi", _lqi),
    STATUS_COLUMN("rfInputs_status_rssi", _radioLevel),
    STATUS_COLUMN("rfInputs_status_supervisory", _supervisory),
    TAMPER_COLUMN("rfInputs_status_tamper"),
    STATUS_COLUMN("rfInputs_status_traceon", _traceOn),
    STATUS_COLUMN("rfInputs_status_rsuRequired", _rsuRequired),
    STATUS_COLUMN("rfInputs_status_batteryLevel", _batteryLevel),
    STATUS_COLUMN("rfInputs_status_temperature", _temperature),
    STATUS_COLUMN("rfInputs_status_degradedchamber", _degradedChamber),
    STATUS_COLUMN("rfInputs_common_alarm3", _alarm3),
    STATUS_COLUMN("rfInputs_common_alarm4", _alarm4),
};

constexpr StatusColumn kRfOutputStatus[] = {
    STATUS_COLUMN("rfOutputs_status_alarm", _alarm),
    STATUS_COLUMN("rfOutputs_status_learned", _learned),
    STATUS_COLUMN("rfOutputs_status_supervisory", _supervisory),
    STATUS_COLUMN("rfOutputs_status_lowBat", _lowBat),
    STATUS_COLUMN("rfOutputs_status_batteryLevel", _batteryLevel),
    STATUS_COLUMN("rfOutputs_status_temperature", _temperature),
    STATUS_COLUMN("rfOutputs_status_lqi", _lqi),
    STATUS_COLUMN("rfOutputs_status_rssi", _radioLevel),
    STATUS_COLUMN("rfOutputs_status_rsuRequired", _rsuRequired),
    STATUS_COLUMN("rfOutputs_status_resetRequired", _resetRequired),
    STATUS_COLUMN("rfOutputs_status_configurationUpdateRequired", _configurationUpdateRequired),
};

constexpr StatusColumn kSirenStatus[] = {
    STATUS_COLUMN("sirens_status_jamming", _jamming),
    STATUS_COLUMN("sirens_status_learned", _learned),
    STATUS_COLUMN("sirens_status_lowBat", _lowBat),
    STATUS_COLUMN("sirens_status_lqi", _lqi),
    STATUS_COLUMN("sirens_device_rfLevel", _radioLevel),
    STATUS_COLUMN("sirens_status_service", _service),
    STATUS_COLUMN("sirens_status_supervisory", _supervisory),
    TAMPER_COLUMN("sirens_status_tamper"),
    STATUS_COLUMN("sirens_status_tamperAlarmPending", _tamperAlarmPending),
    STATUS_COLUMN("sirens_status_trace", _isOpen),
    STATUS_COLUMN("sirens_status_rsuRequired", _rsuRequired),
    STATUS_COLUMN("sirens_status_batteryLevel", _batteryLevel),
    STATUS_COLUMN("sirens_status_temperature", _temperature),
};

constexpr uint32_t kFront = offsetof(deviceStatus_s, _isTampered);
constexpr uint32_t kBack = offsetof(deviceStatus_s, _tamperBack);

// A Jy5 input reports its tamper on the back; other inputs on the front.
uint32_t rfInputTamper(uint32_t deviceType)
{
    return deviceType == RF_API_DEV_TYPE_JY5 ? kBack : kFront;
}
// A Wyl siren reports its tamper on the front; other sirens on the back.
uint32_t sirenTamper(uint32_t deviceType)
{
    return deviceType == RF_API_DEV_TYPE_WYL ? kFront : kBack;
}
uint32_t frontTamper(uint32_t)
{
    return kFront;
}
uint32_t backTamper(uint32_t)
{
    return kBack;
}

template <size_t N> constexpr size_t countOf(const StatusColumn (&)[N])
{
    return N;
}

} // namespace

// In the order of removeDevice's codes.
const Family kFamilies[7] = {
    {Group::RfDetectors, 0, DEVICE_GROUP_RF_DETECTORS, RFDETECTORS_GLOBAL_ID_OFFSET, MAX_RF_DETECTORS_DEVICES,
     &db_tables::rf_detectors, nullptr, frontTamper,
     [](const shared_memory_s &a) -> int32_t { return a.rfDetectorsCount; },
     [](shared_memory_s &a, int d) { a.rfDetectorsCount = static_cast<int16_t>(a.rfDetectorsCount + d); },
     [](shared_memory_s &a, uint8_t id, uint32_t **def, uint32_t **enh) {
         *def = &a.detectors[id].rfDetectors_periodicSupervisory;
         *enh = &a.detectors[id].rfdetectors_enhancedPeriodicSupervisory;
     },
     RFDETECTORS_SHMEM_RECORDS, kDetectorStatus, countOf(kDetectorStatus)},
    {Group::KeyFobs, 1, DEVICE_GROUP_KEYFOBS, KEYFOBS_GLOBAL_ID_OFFSET, MAX_KEYFOBS_DEVICES, &db_tables::key_fobs,
     "keyfobs_lastSequenceNumber", frontTamper, [](const shared_memory_s &a) -> int32_t { return a.keyFobsCount; },
     [](shared_memory_s &a, int d) { a.keyFobsCount = static_cast<uint8_t>(a.keyFobsCount + d); }, nullptr,
     KEYFOBS_SHMEM_RECORDS, kKeyFobStatus, countOf(kKeyFobStatus)},
    {Group::Keypads, 2, DEVICE_GROUP_KEYPADS, KEYPADS_GLOBAL_ID_OFFSET, MAX_KEYPADS_DEVICES, nullptr, nullptr,
     frontTamper, [](const shared_memory_s &a) -> int32_t { return a.keypadsCount; },
     [](shared_memory_s &a, int d) { a.keypadsCount = static_cast<uint8_t>(a.keypadsCount + d); }, nullptr, 0, nullptr,
     0},
    {Group::TagReaders, 3, DEVICE_GROUP_TAG_READERS, TAGREADERS_GLOBAL_ID_OFFSET, MAX_TAG_READERS_DEVICES,
     &db_tables::tag_readers, "tagReaders_lastSequenceNumber", backTamper,
     [](const shared_memory_s &a) -> int32_t { return a.tagReadersCount; },
     [](shared_memory_s &a, int d) { a.tagReadersCount = static_cast<uint8_t>(a.tagReadersCount + d); },
     [](shared_memory_s &a, uint8_t id, uint32_t **def, uint32_t **enh) {
         *def = &a.TagReaders[id].tagReaders_common_periodicSupervisory;
         *enh = &a.TagReaders[id].tagReaders_enhancedPeriodicSupervisory;
     },
     TAGREADERS_SHMEM_RECORDS, kTagReaderStatus, countOf(kTagReaderStatus)},
    {Group::RfInputs, 4, DEVICE_GROUP_RF_INPUTS, RFINPUTS_GLOBAL_ID_OFFSET, MAX_RF_INPUTS_DEVICES,
     &db_tables::rf_inputs, nullptr, rfInputTamper, [](const shared_memory_s &a) -> int32_t { return a.rfInputsCount; },
     [](shared_memory_s &a, int d) { a.rfInputsCount = static_cast<uint8_t>(a.rfInputsCount + d); },
     [](shared_memory_s &a, uint8_t id, uint32_t **def, uint32_t **enh) {
         *def = nullptr; // the RF input record keeps no default period
         *enh = &a.rfInputs[id].rfinputs_enhancedPeriodicSupervisory;
     },
     RFINPUTS_SHMEM_RECORDS, kRfInputStatus, countOf(kRfInputStatus)},
    {Group::RfOutputs, 5, 0, RFOUTPUTS_GLOBAL_ID_OFFSET, MAX_RF_OUTPUTS_DEVICES, &db_tables::rf_outputs, nullptr,
     frontTamper, [](const shared_memory_s &a) -> int32_t { return a.rfOutputsCount; },
     [](shared_memory_s &a, int d) { a.rfOutputsCount = static_cast<uint8_t>(a.rfOutputsCount + d); },
     [](shared_memory_s &a, uint8_t id, uint32_t **def, uint32_t **enh) {
         *def = &a.rfOutputs[id].rfOutputs_newDevicesCommon_periodicSupervisory;
         *enh = &a.rfOutputs[id].rfOutputs_enhancedPeriodicSupervisory;
     },
     RFOUTPUTS_SHMEM_RECORDS, kRfOutputStatus, countOf(kRfOutputStatus)},
    {Group::Sirens, 6, DEVICE_GROUP_SIRENS, SIRENS_GLOBAL_ID_OFFSET, MAX_SIRENS_DEVICES, &db_tables::sirens, nullptr,
     sirenTamper, [](const shared_memory_s &a) -> int32_t { return a.sirensCount; },
     [](shared_memory_s &a, int d) { a.sirensCount = static_cast<uint8_t>(a.sirensCount + d); },
     [](shared_memory_s &a, uint8_t id, uint32_t **def, uint32_t **enh) {
         *def = &a.Sirens[id].sirens_common_periodicSupervisory;
         *enh = &a.Sirens[id].sirens_enhancedPeriodicSupervisory;
     },
     SIRENS_SHMEM_RECORDS, kSirenStatus, countOf(kSirenStatus)},
};

const Family &of(Group group)
{
    for (const Family &f : kFamilies) {
        if (f.group == group) {
            return f;
        }
    }
    return kFamilies[0]; // every group has its row
}

const Family *ofGlobalId(uint32_t globalId)
{
    for (const Family &f : kFamilies) {
        if (globalId >= f.globalOffset && globalId <= f.lastGlobalId()) {
            return &f;
        }
    }
    return nullptr;
}

const Family &ofGroupCode(int code)
{
    for (const Family &f : kFamilies) {
        if (f.groupCode != 0 && f.groupCode == code) {
            return f;
        }
    }
    return of(Group::RfOutputs);
}

const Family *ofRemoveCode(uint32_t code)
{
    for (const Family &f : kFamilies) {
        if (f.removeCode == code) {
            return &f;
        }
    }
    return nullptr;
}

const Family *ofGlobalOffset(uint32_t globalOffset)
{
    for (const Family &f : kFamilies) {
        if (f.globalOffset == globalOffset) {
            return &f;
        }
    }
    return nullptr;
}

} // namespace device_families
