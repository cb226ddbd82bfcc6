// Device rows of the shared panel-state record: global ids, status blocks and
// their write-back to the device tables, last-seen times, and the activation
// of prepared stub rows.

#include "shmem_devices.h"

#include "common_vtl.h"
#include "db.h"
#include "db_KeyFobs.h"
#include "db_RfDetectors.h"
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "db_Sirens.h"
#include "db_TagReaders.h"
#include "db_backgroundWriter.h"
#include "db_internal.h"
#include "db_table.h"
#include "device_families.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_devices_internal.h"
#include "vtlutils_time.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

namespace {

constexpr uint32_t kLastGlobalId = DEVICES_SHMEM_RECORDS - 1;

// How long a change of live fields only may wait before the database has it.
constexpr std::chrono::milliseconds kLiveStatusWait{1000};

// The status fields that the device's next radio message states again (the
// states of its alarm inputs and contact, the link's quality and strength): a
// device that toggles many times a second has them stored once per
// kLiveStatusWait. Should a power cut lose the last of them, the next message
// gives the change again as an event (a repeat, never a loss). Every other field
// (tamper, alarm memory, battery, learned state ...) is stored at once, and
// so is a siren's _isOpen, which is its trace setting.
constexpr struct {
    size_t offset;
    size_t size;
} kLiveStatusFields[] = {
    {offsetof(deviceStatus_s, _alarm), sizeof(deviceStatus_s::_alarm)},
    {offsetof(deviceStatus_s, _alarm2), sizeof(deviceStatus_s::_alarm2)},
    {offsetof(deviceStatus_s, _alarm3), sizeof(deviceStatus_s::_alarm3)},
    {offsetof(deviceStatus_s, _alarm4), sizeof(deviceStatus_s::_alarm4)},
    {offsetof(deviceStatus_s, _isOpen), sizeof(deviceStatus_s::_isOpen)},
    {offsetof(deviceStatus_s, _lqi), sizeof(deviceStatus_s::_lqi)},
    {offsetof(deviceStatus_s, _radioLevel), sizeof(deviceStatus_s::_radioLevel)},
    {offsetof(deviceStatus_s, _deviceRssi), sizeof(deviceStatus_s::_deviceRssi)},
    {offsetof(deviceStatus_s, _rfStrengthTranslated), sizeof(deviceStatus_s::_rfStrengthTranslated)},
};

// True when before and after of a row differ in live fields only (or not at all).
bool onlyLiveFieldsDiffer(uint32_t globalId, const deviceStatus_s &before, const deviceStatus_s &after)
{
    const bool siren = IS_SIREN_GLOBAL_ID(globalId);
    deviceStatus_s a = before;
    deviceStatus_s b = after;
    for (const auto &f : kLiveStatusFields) {
        if (siren && f.offset == offsetof(deviceStatus_s, _isOpen)) {
            continue;
        }
        std::memset(reinterpret_cast<uint8_t *>(&a) + f.offset, 0, f.size);
        std::memset(reinterpret_cast<uint8_t *>(&b) + f.offset, 0, f.size);
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// ---- Families ------------------------------------------------------------------

uint32_t familySize(uint32_t globalOffset)
{
    const device_families::Family *f = device_families::ofGlobalOffset(globalOffset);
    return f != nullptr && f->table != nullptr ? f->maxLocalId : 0;
}

// ---- Family records ------------------------------------------------------------

uint32_t getSupervisoryPeriodFields(shared_memory_s *area, uint32_t globalId, uint32_t **defaultPeriod,
                                    uint32_t **enhancedPeriod)
{
    if (area == nullptr || defaultPeriod == nullptr || enhancedPeriod == nullptr || globalId > kLastGlobalId) {
        return 0;
    }
    const device_families::Family *f = device_families::ofGlobalId(globalId);
    const uint8_t localId = area->Devices[globalId].localId;
    if (f == nullptr || f->periods == nullptr || localId >= f->records) {
        return 0;
    }
    f->periods(*area, localId, defaultPeriod, enhancedPeriod);
    return 1;
}

uint32_t getSupervisoryPeriods(shared_memory_s *area, uint32_t globalId, DefaultSupervisoryPeriod *defaultPeriod,
                               uint32_t **enhancedPeriod)
{
    uint32_t *wide = nullptr;
    if (defaultPeriod == nullptr || getSupervisoryPeriodFields(area, globalId, &wide, enhancedPeriod) == 0) {
        return 0;
    }
    *defaultPeriod = DefaultSupervisoryPeriod{};
    if (wide != nullptr) {
        defaultPeriod->wide = wide;
    } else if (device_families::ofGlobalId(globalId) == &device_families::of(device_families::Group::RfInputs)) {
        defaultPeriod->narrow = &area->rfInputs[area->Devices[globalId].localId].rfInputs_common_infointerval;
    }
    return 1;
}

extern "C" {

uint32_t vtldb_getDeviceIdGlobalOffsetByGroup(int group)
{
    return device_families::ofGroupCode(group).globalOffset;
}

uint32_t vtldb_getMaxDevicesByGroup(int group)
{
    return device_families::ofGroupCode(group).maxLocalId;
}

uint32_t vtldb_getDeviceIdGlobalOffsetByType(uint32_t deviceType)
{
    switch (deviceType) {
    case RF_API_DEV_TYPE_QMV:
    case RF_API_DEV_TYPE_QMV_ALT:
    case RF_API_DEV_TYPE_TRUX:
    case RF_API_DEV_TYPE_QMVEP:
    case RF_API_DEV_TYPE_QMVE:
    case RF_API_DEV_TYPE_ZURK:
    case RF_API_DEV_TYPE_FOG:
    case RF_API_DEV_TYPE_Z9:
    case RF_API_DEV_TYPE_QLV:
    case RF_API_DEV_TYPE_SNIFFER:
        return RFDETECTORS_GLOBAL_ID_OFFSET;
    case RF_API_DEV_TYPE_LQ5:
    case RF_API_DEV_TYPE_TRKPD:
        return TAGREADERS_GLOBAL_ID_OFFSET;
    case RF_API_DEV_TYPE_WYL:
    case RF_API_DEV_TYPE_GAV:
        return SIRENS_GLOBAL_ID_OFFSET;
    case RF_API_DEV_TYPE_CVO:
    case RF_API_DEV_TYPE_JY2:
    case RF_API_DEV_TYPE_JY2_ALT:
    case RF_API_DEV_TYPE_JY5:
        return RFINPUTS_GLOBAL_ID_OFFSET;
    case RF_API_DEV_TYPE_UX3:
    case RF_API_DEV_TYPE_UX2_ALT:
        return KEYFOBS_GLOBAL_ID_OFFSET;
    case RF_API_DEV_TYPE_DANALOCK:
        return RFOUTPUTS_GLOBAL_ID_OFFSET;
    default:
        return 0;
    }
}

// ---- Status blocks ---------------------------------------------------------------

uint32_t shmem_updateDeviceStatus(uint32_t globalId, deviceStatus_s status)
{
    if (globalId < 1 || globalId > kLastGlobalId) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(globalId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    std::memcpy(&shm->Devices[globalId].status, &status, sizeof status);
    return VTL_NO_ERROR;
}

int vtldb_isLearnedKeyFob(const shared_memory_s *area, uint32_t localId)
{
    if (area == nullptr || localId < 1 || localId > MAX_KEYFOBS_DEVICES) {
        return 0;
    }
    const Devices_s &device = area->Devices[KEYFOBS_GLOBAL_ID_OFFSET + localId];
    return device.status._learned != LEARNED_STATE_FREE && device.serialNumber != DEVICE_NO_SERIAL_NUMBER ? 1 : 0;
}

uint32_t vtldb_updateDeviceStatus(uint32_t globalId, deviceStatus_s status)
{
    if (globalId > kLastGlobalId) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(globalId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const bool liveOnly = onlyLiveFieldsDiffer(globalId, shm->Devices[globalId].status, status);
    std::memcpy(&shm->Devices[globalId].status, &status, sizeof status);
    // The write-back reads the block when it runs: a later change of the same
    // row replaces a write that has not started, and the newest block is
    // stored. A change of any other field makes a waiting write run now.
    // A write the database refuses is kept and made again until it lands: a
    // status that reverts at the next start would act on a state the device
    // left.
    db_backgroundWriter::enqueueWithin(
        "deviceStatus:" + std::to_string(globalId),
        [globalId](bool again) { return storeDeviceStatus(globalId, !again); },
        liveOnly ? kLiveStatusWait : std::chrono::milliseconds(0));
    return VTL_NO_ERROR;
}

uint32_t updateDeviceStatusDB(uint32_t globalId)
{
    storeDeviceStatus(globalId, true);
    return VTL_NO_ERROR;
}

} // extern "C"

uint32_t storeDeviceStatus(uint32_t globalId, bool logFailure)
{
    if (globalId > kLastGlobalId) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "updateDeviceStatusDB: Invalid index: %d", static_cast<int>(globalId));
        return VTL_NO_ERROR;
    }
    if (globalId == 0) {
        return VTL_NO_ERROR; // the panel itself has no device row in the database
    }
    const device_families::Family *t = device_families::ofGlobalId(globalId);
    // A family's offset row is never a device.
    if (t == nullptr || t->table == nullptr || globalId == t->globalOffset) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Status update for this device type (globalId = %d) is not implemented",
                   static_cast<int>(globalId));
        return VTL_NO_ERROR;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return VTL_NO_ERROR;
    }
    // The status columns of the family's table, from a copy of the device
    // row: a tamper column takes the flag its type's rule locates.
    Devices_s device;
    std::memcpy(&device, &shm->Devices[globalId], sizeof device);
    const uint32_t deviceType = device.deviceType;
    const db_table::Table &table = *t->table;
    db_table::RowContext row{};
    row.table = &table;
    row.key = static_cast<int32_t>(globalId - t->globalOffset);
    row.device = &device;

    std::string sql = std::string("UPDATE ") + table.table + " SET ";
    db_internal::Params params;
    int bound = 0;
    for (uint32_t i = 0; i < table.columnCount; ++i) {
        const db_table::Column &c = table.columns[i];
        if (c.target != db_table::Target::Status || (c.options & db_table::kNoStatusWriteBack) != 0) {
            continue;
        }
        const void *field = db_table::fieldOf(row, c);
        const int64_t value = db_table::readInteger(field, c.width, c.isSigned);
        ++bound;
        sql += (bound == 1 ? "" : ", ") + std::string(c.name) + " = ?" + std::to_string(bound);
        params.integer(c.name, static_cast<int32_t>(static_cast<uint32_t>(value)));
    }
    sql += std::string(" WHERE ") + table.keyColumn + " = ?" + std::to_string(bound + 1);
    params.integer(table.keyColumn, row.key);
    const uint32_t result = transact_getreclist(nullptr, sql.c_str(), params.record());
    if (result != VTL_NO_ERROR) {
        if (logFailure) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", sql.c_str());
        }
        return result;
    }

    if (t->globalOffset == RFINPUTS_GLOBAL_ID_OFFSET) {
        if (deviceType == RF_API_DEV_TYPE_JY2 || deviceType == RF_API_DEV_TYPE_JY5) {
            vtldb_fixRfInputDeviceType(globalId, kInputDeviceTypeSmoke);
        } else if (deviceType == RF_API_DEV_TYPE_CVO) {
            vtldb_fixRfInputDeviceType(globalId, kInputDeviceTypeButton);
        }
    }
    return VTL_NO_ERROR;
}

extern "C" {

uint32_t vtldb_updateLastSeen(uint32_t globalId, int64_t time)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    // A time the 32-bit field cannot hold is no valid time for it either.
    if (!vtlutils_isSystemTimeOk(time) || time > INT32_MAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid time: %d", static_cast<int>(time));
        if (globalId <= kLastGlobalId && shm != nullptr) {
            shm->Devices[globalId].lastSeen = 0;
        }
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    if (globalId < 1 || globalId > kLastGlobalId) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(globalId));
        return 1;
    }
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    shm->Devices[globalId].lastSeen = static_cast<int32_t>(time);
    return VTL_NO_ERROR;
}

uint32_t vtldb_updateCurrentRfParamsToSharedMemoryOnly(uint32_t globalId, uint8_t lqi, int8_t radioLevel)
{
    if (globalId > kLastGlobalId) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(globalId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    shm->Devices[globalId].status._lqi = lqi;
    shm->Devices[globalId].status._radioLevel = radioLevel;
    return VTL_NO_ERROR;
}

void updateRfInputDeviceType(uint32_t globalId)
{
    if (globalId <= RFINPUTS_GLOBAL_ID_OFFSET || globalId > RFINPUTS_GLOBAL_ID_OFFSET + MAX_RF_INPUTS_DEVICES) {
        return;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return;
    }
    rfinputs_tbl_t &input = shm->rfInputs[globalId - RFINPUTS_GLOBAL_ID_OFFSET];
    switch (shm->Devices[globalId].deviceType) {
    case RF_API_DEV_TYPE_CVO:
        input.rfInputs_common_inputDeviceType = kInputDeviceTypeButton;
        break;
    case RF_API_DEV_TYPE_JY2:
    case RF_API_DEV_TYPE_JY5:
        input.rfInputs_common_inputDeviceType = kInputDeviceTypeSmoke;
        break;
    default:
        break;
    }
}

void vtldb_fixRfInputDeviceType(uint32_t globalId, uint32_t inputDeviceType)
{
    static const char kSql[] =
        "UPDATE rf_inputs SET rfInputs_common_inputDeviceType = ?1 WHERE rfInputs_device_id = ?2";
    db_internal::Params params;
    params.integer("rfInputs_common_inputDeviceType", static_cast<int32_t>(inputDeviceType))
        .integer("rfInputs_device_id", static_cast<int32_t>(globalId) - RFINPUTS_GLOBAL_ID_OFFSET);
    if (transact_getreclist(nullptr, kSql, params.record()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", kSql);
    }
}

// ---- Stub activation ---------------------------------------------------------------

int32_t handleStubDeviceActivation(uint32_t deviceType, uint8_t localId, uint64_t serialNumber, uint8_t learnedState,
                                   uint32_t manufacturerIndex)
{
    const uint32_t offset = vtldb_getDeviceIdGlobalOffsetByType(deviceType);
    // A local id past its family would name another family's row.
    if (offset == 0 || localId == 0 || localId > familySize(offset) || deviceType == RF_API_DEV_TYPE_SNIFFER) {
        return 0;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return 0;
    }
    const uint32_t globalId = offset + localId;
    const Devices_s &row = shm->Devices[globalId];
    if (row.serialNumber != DEVICE_STUB_SERIAL_NUMBER || row.status._learned != LEARNED_STATE_STUB ||
        row.deviceType != deviceType) {
        return 0;
    }
    const uint32_t serial = static_cast<uint32_t>(serialNumber);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Adding Stub Device deviceType 0x%02X, serialNumber 0x%08X, device Id %d",
               static_cast<unsigned>(deviceType), static_cast<unsigned>(serial), static_cast<int>(localId));

    // Every family but the sirens activates with the learned state.
    uint32_t (*activate)(int32_t localId, uint32_t serialNumber, uint8_t learnedState) = nullptr;
    switch (offset) {
    case RFDETECTORS_GLOBAL_ID_OFFSET:
        activate = vtldb_activateStubRfDetector;
        break;
    case KEYFOBS_GLOBAL_ID_OFFSET:
        activate = vtldb_activateStubKeyFob;
        break;
    case TAGREADERS_GLOBAL_ID_OFFSET:
        activate = vtldb_activateStubTagReader;
        break;
    case RFINPUTS_GLOBAL_ID_OFFSET:
        activate = vtldb_activateStubRfInput;
        break;
    case RFOUTPUTS_GLOBAL_ID_OFFSET:
        activate = vtldb_activateStubRfOutputs;
        break;
    default:
        break;
    }
    uint32_t result;
    if (offset == SIRENS_GLOBAL_ID_OFFSET) {
        result = vtldb_activateStubSiren(localId, serial, deviceType); // sirens take the type
    } else if (activate != nullptr) {
        result = activate(localId, serial, learnedState);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid device entry type for STUB device: %d", static_cast<int>(offset));
        return -2;
    }
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to activate stub device. DB Error: %d", static_cast<int>(result));
        return -1;
    }

    Devices_s &device = shm->Devices[globalId];
    // An index past the table gives no code rather than a read past it.
    const char *manufacturer = manufacturerIndex < std::size(db_table::kManufacturerCodes)
                                   ? db_table::kManufacturerCodes[manufacturerIndex]
                                   : "";
    db_table::markDeviceLearned(device, learnedState, serial, deviceType, manufacturer);
    device.infoInterval = 0;
    return static_cast<int32_t>(globalId);
}

} // extern "C"
