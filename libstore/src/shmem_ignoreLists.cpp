// Partition ignore lists: three 256-bit bitmaps in the panel part of the
// shared area, one per partition group, bit n for global device id n.
//
// Several programs set bits of the same bytes (security and libkitcore's
// callers), so a bit is set and a list cleared with atomic byte operations:
// no update of another program is lost.

#include "shmem_ignoreLists.h"

#include "common_vtl.h"
#include "db_PanelStatus.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlutils_panelstate.h"

namespace {

// The list of each sec_partition; MAX_PARTITION_IGN: none.
constexpr sec_partition_ign kListOfPartition[MAX_PARTITION_ID] = {
    PARTITION_IGN_FDN,       // PARTITION_FULL
    PARTITION_IGN_FDN,       // PARTITION_DAY
    PARTITION_IGN_FDN,       // PARTITION_NIGHT
    PARTITION_IGN_PERIMETER, // PARTITION_PERIMETER
    PARTITION_IGN_ANNEX,     // PARTITION_ANNEX
    MAX_PARTITION_IGN,       // PARTITION_24_HOURS
    MAX_PARTITION_IGN,       // PARTITION_SAFETY
    MAX_PARTITION_IGN,       // PARTITION_PANIC
    PARTITION_IGN_FDN,       // PARTITION_FDN
};

// The bitmaps hold every global id a byte can name; a device id is below 206.
static_assert(IGNORED_DEVICES_BITMAP_BITS >= DEVICES_SHMEM_RECORDS + 1, "a bit for every global id checked");

constexpr uint32_t kLastQueriedId = DEVICES_SHMEM_RECORDS;    // 206: answered, always 0
constexpr uint32_t kLastDeviceId = DEVICES_SHMEM_RECORDS - 1; // 205
constexpr uint32_t kFirstDetectorId = RFDETECTORS_GLOBAL_ID_OFFSET;
constexpr uint32_t kLastDetectorId = RFDETECTORS_GLOBAL_ID_OFFSET + MAX_RF_DETECTORS_DEVICES;

// The list of a partition after the common checks (logged), or
// MAX_PARTITION_IGN for a refusal.
sec_partition_ign listOf(uint32_t partition, const char *badPartitionLog)
{
    if (partition >= MAX_PARTITION_ID) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, badPartitionLog, static_cast<int>(partition));
        return MAX_PARTITION_IGN;
    }
    const sec_partition_ign list = kListOfPartition[partition];
    if (list == MAX_PARTITION_IGN) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Partition %s has no ignore list.", stringFromSec_partition(partition));
    }
    return list;
}

uint8_t *byteOf(shared_memory_s &shm, sec_partition_ign list, uint32_t id)
{
    return &shm.controlPanelStatus.ignoredDevices[list][id / 8];
}

uint8_t bitOf(uint32_t id)
{
    return static_cast<uint8_t>(1u << (id % 8));
}

} // namespace

extern "C" {

int vtldb_isDeviceIgnored(uint32_t partition, uint32_t deviceGlobalId)
{
    const sec_partition_ign list = listOf(partition, "Bad partition id : %d");
    if (list == MAX_PARTITION_IGN) {
        return 0;
    }
    if (deviceGlobalId > kLastQueriedId) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Bad global device index : %d", static_cast<int>(deviceGlobalId));
        return 0;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return 0;
    }
    const uint8_t byte =
        __atomic_load_n(&shm->controlPanelStatus.ignoredDevices[list][deviceGlobalId / 8], __ATOMIC_RELAXED);
    return (byte & bitOf(deviceGlobalId)) != 0 ? 1 : 0;
}

uint32_t vtldb_ignoreDevice(uint32_t partition, uint32_t deviceGlobalId)
{
    const sec_partition_ign list = listOf(partition, "Bad partition id : %d");
    if (list == MAX_PARTITION_IGN) {
        return VTL_INVALID_PARAMETER;
    }
    if (deviceGlobalId > kLastDeviceId) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Bad global device index : %d", static_cast<int>(deviceGlobalId));
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const uint8_t before =
        __atomic_fetch_or(byteOf(*shm, list, deviceGlobalId), bitOf(deviceGlobalId), __ATOMIC_RELAXED);
    if ((before & bitOf(deviceGlobalId)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "device global id %d sec events are already ignored in %s",
                   static_cast<int>(deviceGlobalId), stringFromSec_partition(partition));
        return VTL_NO_ERROR;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Device global id %d security events will be ignored in %s (stored in %s)",
               static_cast<int>(deviceGlobalId), stringFromSec_partition(partition),
               stringFromSec_partition_ign_t(list));
    return VTL_NO_ERROR;
}

uint32_t vtldb_cleanIgnoredDeviceList(uint32_t partition)
{
    const sec_partition_ign list = listOf(partition, "Bad ignore partition id : %d");
    if (list == MAX_PARTITION_IGN) {
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    for (uint8_t &byte : shm->controlPanelStatus.ignoredDevices[list]) {
        __atomic_store_n(&byte, 0, __ATOMIC_RELAXED);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ignored devices list of partition %s was clean",
               stringFromSec_partition(partition));
    return vtldb_saveIgnoredDevicesInDb();
}

uint32_t vtldb_shouldSendTamperAfterUnbypass(uint32_t deviceGlobalId, uint8_t enabled, uint8_t *sendTamper)
{
    if (sendTamper == nullptr) {
        return VTL_INVALID_PARAMETER;
    }
    if (enabled == 0) {
        *sendTamper = 0;
        return VTL_NO_ERROR;
    }
    if (deviceGlobalId < kFirstDetectorId || deviceGlobalId > kLastDetectorId) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Only RF detectors supported currently");
        return VTL_INVALID_PARAMETER;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    if (vtlutils_isZoneBypassed(deviceGlobalId, 0)) {
        *sendTamper = 0;
    } else {
        *sendTamper = shm->Devices[deviceGlobalId].status._isTampered != 0 ? 1 : 0;
    }
    return VTL_NO_ERROR;
}

} // extern "C"
