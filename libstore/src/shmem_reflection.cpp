// The reflection: upkeepd fills the shared area from every configuration
// table after creating it, then sets the panel's own device row and start
// values.
//
// Other programs keep reading the area while it is filled. The partition
// records are therefore never cleared on the way (state 0 is the alarm
// state): a state is replaced by its new value in one aligned store. The
// group counters are counted afresh on every fill and stored once per group,
// so a fill after a configuration change, with or without a re-creation of
// the area, gives the same counters as a fill of a new area.

#include "shmem_reflection.h"

#include "common_vtl.h"
#include "db.h"
#include "db_DeviceLearning.h"
#include "db_ProcessRegistry.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtlutils_strings.h"

#include <cstring>

namespace {

// The panel's own device row.
constexpr int8_t kPanelRadioLevel = -1;
constexpr uint8_t kPanelLinkQuality = 128;
constexpr char kPanelManufacturerCode[] = "7QX2R5";

// A phone entry with this number is not counted.
constexpr char kNoPhoneNumber[] = "00000000";

// A loader's failure is logged and the fill goes on.
uint32_t check(uint32_t result, int line)
{
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "[SHMEM] rc[%d] SQLerr[%s] line:%d", static_cast<int>(result),
                   vtl_getErrorString(result), line);
    }
    return result;
}

// ---- Partitions ------------------------------------------------------------------

// The partition records a fill may replace: all but the state cleared, then
// the state written in one store, so a reader never meets state 0 (alarm) on
// the way.
void disarmPartition(partitioninfo_tbl_t &record)
{
    constexpr size_t from = sizeof(partitioninfo_tbl_t::state);
    std::memset(reinterpret_cast<uint8_t *>(&record) + from, 0, sizeof record - from);
    __atomic_store_n(&record.state, static_cast<uint32_t>(STATE_DISARM), __ATOMIC_RELAXED);
}

int collectPartitionId(void *mask, int argc, char **argv, char ** /*columnNames*/)
{
    if (argc >= 1 && argv != nullptr && argv[0] != nullptr) {
        const int id = safe_atoi(argv[0]);
        if (id >= 0 && id < PARTITION_INFO_ROWS) {
            *static_cast<uint32_t *>(mask) |= 1u << id;
        }
    }
    return 0;
}

// Partitions 0 to 7 from their rows; a partition the table has no row for is
// disarmed (as a new area has it), never left in state 0. When the table
// cannot be read, the records stay as they are: a database that fails for a
// moment must not disarm the panel.
void reflectPartitions(shared_memory_s &shm)
{
    uint32_t present = 0;
    const bool listed = check(transact_getTblRecord(&present, "SELECT id FROM partition_info", collectPartitionId),
                              __LINE__) == VTL_NO_ERROR;
    for (int32_t id = 0; id < PARTITION_INFO_ROWS; ++id) {
        if (!listed || (present & (1u << id)) != 0) {
            check(vtldb_getPartitionInfo(&shm, id), __LINE__);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "partition_info has no row for partition %d: disarmed",
                       static_cast<int>(id));
            disarmPartition(shm.controlPanelStatus.partitions[id]);
        }
    }
    // FDN has no row: it starts disarmed on every fill.
    disarmPartition(shm.controlPanelStatus.partitions[PARTITION_FDN]);
}

// ---- Device families -------------------------------------------------------------

// Loads local ids 1 to maxLocalId of a device family with the constant data
// of each (by the type the row gave its device row), and returns how many
// loaded rows hold a device that is not free.
template <typename Count>
Count reflectDevices(shared_memory_s &shm, const db_table::Table &table, uint32_t (*load)(shared_memory_s *, int32_t),
                     int line, const char *countLog = nullptr)
{
    Count count = 0;
    for (int32_t localId = 1; localId <= static_cast<int32_t>(table.maxLocalId); ++localId) {
        const uint32_t result = check(load(&shm, localId), line);
        const Devices_s &device = db_table::deviceRow(table, &shm, localId);
        check(vtldb_getConstData(&shm, localId, device.deviceType), line);
        if (result == VTL_NO_ERROR && device.status._learned != LEARNED_STATE_FREE) {
            ++count;
            if (countLog != nullptr) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, countLog, static_cast<int>(count));
            }
        }
    }
    return count;
}

// ---- Phones, user interfaces, tags and users -------------------------------------

bool isPhoneNumber(const char *number, size_t size)
{
    const size_t length = strnlen(number, size);
    return length != 0 && !(length == sizeof kNoPhoneNumber - 1 && std::memcmp(number, kNoPhoneNumber, length) == 0);
}

void reflectPhones(shared_memory_s &shm)
{
    uint8_t incoming = 0;
    for (int32_t id = 1; id <= INCOMING_PHONES_RECORDS; ++id) {
        const incomingphones_tbl_t &entry = shm.incomingPhones[id - 1];
        if (check(vtldb_getIncomingPhones(&shm, id), __LINE__) == VTL_NO_ERROR &&
            isPhoneNumber(entry.incomingphones_number, sizeof entry.incomingphones_number)) {
            ++incoming;
        }
    }
    shm.incomingPhonesCount = incoming;

    // Entry 0 is loaded but not counted.
    uint8_t outgoing = 0;
    for (int32_t id = 0; id < OUTGOING_PHONES_RECORDS; ++id) {
        const outgoingphones_tbl_t &entry = shm.outgoingPhones[id];
        if (check(vtldb_getOutgoingPhones(&shm, id), __LINE__) == VTL_NO_ERROR && id >= 1 &&
            isPhoneNumber(entry.outgoingphones_number, sizeof entry.outgoingphones_number)) {
            ++outgoing;
        }
    }
    shm.outgoingPhonesCount = outgoing;
}

// A key-fob user interface whose key fob is no longer learned (a program
// that ended between the two rows' changes, before they were one
// transaction): it would hold its id, and its serial would match a re-learned
// fob, until no fob could be learned. Removed with a line. Runs after the key
// fobs are reflected.
void repairKeyFobUserInterfaces(shared_memory_s &shm)
{
    for (int32_t id = USERINTERFACE_MASTER_ID + 1; id < USERINTERFACE_GUARD_ID; ++id) {
        const userinterfaces_tbl_t &record = shm.userInterfaces[id];
        if (record.userInterfaces_type != USERINTERFACE_TYPE_KEY_FOB || record.userInterfaces_active == 0 ||
            record.userInterfaces_serialNumber == USERINTERFACE_SERIAL_FREE) {
            continue;
        }
        bool owned = false;
        for (int32_t fob = 1; fob <= MAX_KEYFOBS_DEVICES && !owned; ++fob) {
            owned = vtldb_isLearnedKeyFob(&shm, static_cast<uint32_t>(fob)) != 0 &&
                    (shm.Devices[KEYFOBS_GLOBAL_ID_OFFSET + fob].serialNumber == record.userInterfaces_serialNumber ||
                     shm.keyFobs[fob].keyfobs_user_userId == id);
        }
        if (!owned) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Key-fob user interface %d has no learned key fob: removed",
                       static_cast<int>(id));
            vtldb_removeUserInterface(id, USERINTERFACE_TYPE_KEY_FOB);
        }
    }
}

void reflectUserInterfaces(shared_memory_s &shm)
{
    uint16_t count = 0;
    for (int32_t id = 1; id < USERINTERFACES_RECORDS; ++id) {
        const userinterfaces_tbl_t &record = shm.userInterfaces[id];
        if (check(vtldb_getUserInterfaces(&shm, id), __LINE__) == VTL_NO_ERROR &&
            record.userInterfaces_serialNumber != USERINTERFACE_SERIAL_FREE &&
            record.userInterfaces_type >= USERINTERFACE_TYPE_PIN_CODE &&
            record.userInterfaces_type <= USERINTERFACE_TYPE_TAG) {
            ++count;
        }
    }
    shm.userInterfacesCount = count;
}

// Tags 1 to 32, then the tags header over record 0: the number of tags and
// the lowest free index (0 when every index holds a tag).
void reflectTags(shared_memory_s &shm)
{
    tags_header_s header{};
    for (int32_t id = 1; id < TAGS_RECORDS; ++id) {
        check(vtldb_getTagParams(&shm, id), __LINE__);
        if (shm.tags[id].tag_serialNumber != 0) {
            ++header.numberOfTags;
        } else if (header.firstFreeTagIndex == 0) {
            header.firstFreeTagIndex = static_cast<uint32_t>(id);
        }
    }
    std::memcpy(&shm.tags[0], &header, sizeof header);
}

// Users 1 to 32, then the number of users in the users header; the current
// user id (run-time) stays.
void reflectUsers(shared_memory_s &shm)
{
    uint32_t count = 0;
    for (int32_t id = 1; id < USERS_RECORDS; ++id) {
        check(vtldb_getUserParams(&shm, id), __LINE__);
        if (shm.users[id].user_id != 0) {
            ++count;
        }
    }
    users_header_s header;
    std::memcpy(&header, &shm.users[0], sizeof header);
    header.numberOfUsers = count;
    std::memcpy(&shm.users[0], &header, sizeof header);
}

} // namespace

extern "C" {

uint32_t vtldb_reflectPanelDBTablesOnShmem(void)
{
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "NULL Pointer");
        return VTL_NULL_POINTER;
    }
    shared_memory_s &shm = *area;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "-[SHMEM]- vtldb_reflectPanelDBTablesOnShmem [IN]");

    // No keypad is ever learned; the other counters are stored by their steps.
    shm.keypadsCount = 0;

    check(vtldb_getPanelConfig(&shm), __LINE__);
    check(vtldb_getPanelStatus(&shm), __LINE__);
    check(vtldb_getRsuParameters(&shm), __LINE__);
    check(vtldb_getHaxSysConfigParams(&shm), __LINE__);
    check(vtldb_getRsuHaxParameters(&shm), __LINE__);

    reflectPartitions(shm);

    for (int32_t partition = 0; partition < SECTIMERS_PARTITION_GROUPS; ++partition) {
        check(vtldb_getHaxSecTimers(&shm, partition), __LINE__);
    }

    shm.rfDetectorsCount = reflectDevices<int16_t>(shm, db_tables::rf_detectors, vtldb_getRfDetectors, __LINE__);
    shm.sirensCount = reflectDevices<uint8_t>(shm, db_tables::sirens, vtldb_getSirens, __LINE__);
    shm.tagReadersCount = reflectDevices<uint8_t>(shm, db_tables::tag_readers, vtldb_getTagReaders, __LINE__);
    shm.keyFobsCount = reflectDevices<uint8_t>(shm, db_tables::key_fobs, vtldb_getKeyFobs, __LINE__);

    for (int32_t id = 0; id < CC1352_RECORDS; ++id) {
        check(vtldb_getCc1352(&shm, id), __LINE__);
    }
    for (int32_t id = 0; id < MEFA_PROFILES_RECORDS; ++id) {
        check(vtldb_getQmvepProfiles(&shm, id), __LINE__);
    }
    for (int32_t id = 0; id < VIDEO_PROFILES_RECORDS; ++id) {
        check(vtldb_getVideoProfiles(&shm, id), __LINE__);
    }

    reflectPhones(shm);
    reflectUserInterfaces(shm);
    repairKeyFobUserInterfaces(shm);
    check(vtldb_getPlimsotKeys(&shm), __LINE__);

    // RF inputs count their learned rows like the other families: a removed
    // input keeps a serial number (all ones) in its row.
    shm.rfInputsCount =
        reflectDevices<uint8_t>(shm, db_tables::rf_inputs, vtldb_getRfInputs, __LINE__, "rfInputsCount[%d]");
    shm.rfOutputsCount =
        reflectDevices<uint8_t>(shm, db_tables::rf_outputs, vtldb_getRfOutputs, __LINE__, "rfOutputsCount[%d]");

    // The dialer loader recounts dialersCount from the slots.
    for (int32_t id = 1; id <= MAX_DIALERS; ++id) {
        check(vtldb_getDialers(&shm, id), __LINE__);
    }
    check(vtldb_getKtzKeys(&shm), __LINE__);
    check(vtldb_getFirmwareVersionsUrls(&shm), __LINE__);
    check(vtldb_getDialerConfig(&shm), __LINE__);
    check(vtldb_getDialersSequences(&shm), __LINE__);

    for (uint32_t globalId = PANEL_GLOBAL_ID + 1; globalId < DEVICES_SHMEM_RECORDS; ++globalId) {
        check(vtldb_UpdateDeviceLastSeen(&shm, globalId), __LINE__);
    }

    reflectTags(shm);
    reflectUsers(shm);

    const uint32_t result = check(vtldb_getMainPBrokerParameters(&shm), __LINE__);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "-[SHMEM]- vtldb_reflectPanelDBTablesOnShmem [OUT]");
    return result;
}

uint32_t vtldb_setCpData2ShMem(uint8_t keepNoDbParameters)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "NULL Pointer");
        return VTL_NULL_POINTER;
    }
    Devices_s &panel = shm->Devices[PANEL_GLOBAL_ID];
    panel.deviceType = RF_API_DEV_TYPE_CP;
    panel.localId = 0;
    panel.status._radioLevel = kPanelRadioLevel;
    panel.status._lqi = kPanelLinkQuality;
    panel.status._learned = LEARNED_STATE_LEARNED;
    static_assert(sizeof kPanelManufacturerCode <= sizeof panel.constData.CD_manufacturer, "code fits its field");
    std::memset(panel.constData.CD_manufacturer, 0, sizeof panel.constData.CD_manufacturer);
    std::memcpy(panel.constData.CD_manufacturer, kPanelManufacturerCode, sizeof kPanelManufacturerCode - 1);

    shm->power.power_v220Present = 1;

    if (keepNoDbParameters == 0) {
        // The creation has just stamped the start time of the area: keep it.
        const noDBMonotonicTime_s started = shm->noDBParameters._startTime;
        vtldb_resetNoDBParameters();
        shm->noDBParameters._startTime = started;
    }
    vtldb_updatePreviousPartitionsState(MAX_PARTITION_ID, 1);
    return VTL_NO_ERROR;
}

} // extern "C"
