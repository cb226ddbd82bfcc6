/*
 * Holds one constant row per device family and finds the row from whichever number a caller has:
 * group, global id, group code, removal code or global offset. The rows also carry small functions
 * for the counters and supervision fields; these work on the shared area passed to them, so
 * nothing here attaches or locks it. Each lookup scans the rows in order and returns the first
 * match from the static table itself. Lookups that return a pointer give NULL for no match, while
 * those that return a reference fall back to a row.
 */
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

namespace device_families {
namespace {

// Tamper flags are given as byte offsets in deviceStatus_s, so that the flag can be chosen at run
// time from the device type.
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
} // namespace

// In the order of removeDevice's codes.
const Family kFamilies[7] = {
    {Group::RfDetectors, 0, DEVICE_GROUP_RF_DETECTORS, RFDETECTORS_GLOBAL_ID_OFFSET, MAX_RF_DETECTORS_DEVICES,
     &db_tables::rf_detectors, nullptr, nullptr, [](const shared_memory_s &a) -> int32_t { return a.rfDetectorsCount; },
     [](shared_memory_s &a, int d) { a.rfDetectorsCount = static_cast<int16_t>(a.rfDetectorsCount + d); },
     [](shared_memory_s &a, uint8_t id, uint32_t **def, uint32_t **enh) {
         *def = &a.detectors[id].rfDetectors_periodicSupervisory;
         *enh = &a.detectors[id].rfdetectors_enhancedPeriodicSupervisory;
     },
     RFDETECTORS_SHMEM_RECORDS},
    {Group::KeyFobs, 1, DEVICE_GROUP_KEYFOBS, KEYFOBS_GLOBAL_ID_OFFSET, MAX_KEYFOBS_DEVICES, &db_tables::key_fobs,
     "keyfobs_lastSequenceNumber", nullptr, [](const shared_memory_s &a) -> int32_t { return a.keyFobsCount; },
     [](shared_memory_s &a, int d) { a.keyFobsCount = static_cast<uint8_t>(a.keyFobsCount + d); }, nullptr,
     KEYFOBS_SHMEM_RECORDS},
    {Group::Keypads, 2, DEVICE_GROUP_KEYPADS, KEYPADS_GLOBAL_ID_OFFSET, MAX_KEYPADS_DEVICES, nullptr, nullptr, nullptr,
     [](const shared_memory_s &a) -> int32_t { return a.keypadsCount; },
     [](shared_memory_s &a, int d) { a.keypadsCount = static_cast<uint8_t>(a.keypadsCount + d); }, nullptr, 0},
    {Group::TagReaders, 3, DEVICE_GROUP_TAG_READERS, TAGREADERS_GLOBAL_ID_OFFSET, MAX_TAG_READERS_DEVICES,
     &db_tables::tag_readers, "tagReaders_lastSequenceNumber", nullptr,
     [](const shared_memory_s &a) -> int32_t { return a.tagReadersCount; },
     [](shared_memory_s &a, int d) { a.tagReadersCount = static_cast<uint8_t>(a.tagReadersCount + d); },
     [](shared_memory_s &a, uint8_t id, uint32_t **def, uint32_t **enh) {
         *def = &a.TagReaders[id].tagReaders_common_periodicSupervisory;
         *enh = &a.TagReaders[id].tagReaders_enhancedPeriodicSupervisory;
     },
     TAGREADERS_SHMEM_RECORDS},
    {Group::RfInputs, 4, DEVICE_GROUP_RF_INPUTS, RFINPUTS_GLOBAL_ID_OFFSET, MAX_RF_INPUTS_DEVICES,
     &db_tables::rf_inputs, nullptr, rfInputTamper, [](const shared_memory_s &a) -> int32_t { return a.rfInputsCount; },
     [](shared_memory_s &a, int d) { a.rfInputsCount = static_cast<uint8_t>(a.rfInputsCount + d); },
     [](shared_memory_s &a, uint8_t id, uint32_t **def, uint32_t **enh) {
         *def = nullptr; // the RF input record keeps no default period
         *enh = &a.rfInputs[id].rfinputs_enhancedPeriodicSupervisory;
     },
     RFINPUTS_SHMEM_RECORDS},
    {Group::RfOutputs, 5, 0, RFOUTPUTS_GLOBAL_ID_OFFSET, MAX_RF_OUTPUTS_DEVICES, &db_tables::rf_outputs, nullptr,
     nullptr, [](const shared_memory_s &a) -> int32_t { return a.rfOutputsCount; },
     [](shared_memory_s &a, int d) { a.rfOutputsCount = static_cast<uint8_t>(a.rfOutputsCount + d); },
     [](shared_memory_s &a, uint8_t id, uint32_t **def, uint32_t **enh) {
         *def = &a.rfOutputs[id].rfOutputs_newDevicesCommon_periodicSupervisory;
         *enh = &a.rfOutputs[id].rfOutputs_enhancedPeriodicSupervisory;
     },
     RFOUTPUTS_SHMEM_RECORDS},
    {Group::Sirens, 6, DEVICE_GROUP_SIRENS, SIRENS_GLOBAL_ID_OFFSET, MAX_SIRENS_DEVICES, &db_tables::sirens, nullptr,
     sirenTamper, [](const shared_memory_s &a) -> int32_t { return a.sirensCount; },
     [](shared_memory_s &a, int d) { a.sirensCount = static_cast<uint8_t>(a.sirensCount + d); },
     [](shared_memory_s &a, uint8_t id, uint32_t **def, uint32_t **enh) {
         *def = &a.Sirens[id].sirens_common_periodicSupervisory;
         *enh = &a.Sirens[id].sirens_enhancedPeriodicSupervisory;
     },
     SIRENS_SHMEM_RECORDS},
};

// Compares the group field instead of using the enum value as an index, so the result does not
// depend on the order of the rows.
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
        // Both ends belong to the range: with an offset of 100 and a maxLocalId of 32, ids 100 to
        // 132 match. Id 100 is the offset row, local id 0, so a match alone does not prove a
        // device; isLocalId tells the two apart.
        if (globalId >= f.globalOffset && globalId <= f.lastGlobalId()) {
            return &f;
        }
    }
    return nullptr;
}

const Family &ofGroupCode(int code)
{
    for (const Family &f : kFamilies) {
        // The RF outputs row has group code 0 for none and is skipped here. Code 0 thus reaches
        // the fallback below like an unknown code, and both give the RF outputs.
        if (f.groupCode != 0 && f.groupCode == code) {
            return f;
        }
    }
    return of(Group::RfOutputs);
}

const Family *ofRemoveCode(uint32_t code)
{
    for (const Family &f : kFamilies) {
        // Codes 0 to 6 find a row; 7 and above give NULL, which the caller must check before using
        // the row.
        if (f.removeCode == code) {
            return &f;
        }
    }
    return nullptr;
}

const Family *ofGlobalOffset(uint32_t globalOffset)
{
    for (const Family &f : kFamilies) {
        // Only the exact offset matches: with an offset of 100, the value 101 gives NULL here
        // although ofGlobalId can find the family for it.
        if (f.globalOffset == globalOffset) {
            return &f;
        }
    }
    return nullptr;
}

} // namespace device_families
