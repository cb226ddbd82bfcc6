// Another program of the panel, for the shared-area tests: it creates or
// re-creates the area, or writes fields of it, as its arguments say.
//   create | recreate-keep       vtldb_initSharedMemory(0 | 1)
//   write <imei> <account>       noDBParameters._imei, accountNumber, partition 0 armed
//   status <globalId> <level>    the row's battery level through vtldb_updateDeviceStatus,
//                                then a normal exit (the write-back is still pending)
#include "shmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 2;
    }
    std::string what = argv[1];
    if (what == "create" || what == "recreate-keep") {
        return vtldb_initSharedMemory(what == "recreate-keep" ? 1 : 0) == 0 ? 0 : 1;
    }
    if (what == "write" && argc == 4) {
        shared_memory_s *shm = getSharedMemoryWritable();
        if (shm == nullptr) {
            return 1;
        }
        std::strncpy(shm->noDBParameters._imei, argv[2], sizeof shm->noDBParameters._imei);
        std::snprintf(shm->accountNumber.accountNumber, sizeof shm->accountNumber.accountNumber, "%s", argv[3]);
        shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
        return 0;
    }
    if (what == "status" && argc == 4) {
        const shared_memory_s *shm = vtldb_getSharedMemory();
        const uint32_t globalId = static_cast<uint32_t>(std::atoi(argv[2]));
        if (shm == nullptr || globalId >= DEVICES_SHMEM_RECORDS) {
            return 1;
        }
        deviceStatus_s status = shm->Devices[globalId].status;
        status._batteryLevel = static_cast<uint8_t>(std::atoi(argv[3]));
        return vtldb_updateDeviceStatus(globalId, status) == 0 ? 0 : 1;
    }
    return 2;
}
