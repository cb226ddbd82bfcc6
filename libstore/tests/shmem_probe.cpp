// Another program of the panel, for the shared-area tests: it creates or
// re-creates the area, or writes fields of it, as its arguments say.
//   create | recreate-keep       vtldb_initSharedMemory(0 | 1)
//   write <imei> <account>       noDBParameters._imei, accountNumber, partition 0 armed
//   status <globalId> <level>    the row's battery level through vtldb_updateDeviceStatus,
//                                then a normal exit (the write-back is still pending)
//   burst <first> <count> <level> exit|wait
//                                battery level of count rows from global id first
//                                through vtldb_updateDeviceStatus; then a normal exit,
//                                or "queued" on stderr and a wait for a signal
//   keyfob-seq <localId>         acknowledges sequence numbers 1, 2, ... of the key
//                                fob through vtldb_ModifyKeyFobDeviceLastSeqNum,
//                                printing "ack <n>" after each, until killed
//   keyfob-cycle <serial>        learns a Ux3 key fob with that serial (hexadecimal),
//                                removes it, and again, printing "cycle <n>", until killed
//   clean-list <partition>       empties an ignore list through
//                                vtldb_cleanIgnoredDeviceList, "cleaning" on stderr first
//   refill <count> <keep>        upkeepd's refill, count times: creation with the keep
//                                flag, the reflection and the panel row
//   bytes <offset>:<length> ...  prints each range of the area, read through the
//                                read-only mapping, as "bytes <hexadecimal>" lines
//   watch-partitions             reads the nine partition states through the read-only
//                                mapping until SIGUSR1 (at most 60 s); prints "watching"
//                                once mapped, then what it saw; exit 3 when it ever read
//                                state 0 (alarm)
#include "db_DeviceLearning.h"
#include "db_KeyFobs.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_devices.h"
#include "shmem_ignoreLists.h"
#include "shmem_reflection.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onStop(int)
{
    g_stop = 1;
}

int watchPartitions()
{
    std::signal(SIGUSR1, onStop);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const shared_memory_s *shm = nullptr;
    while ((shm = vtldb_getSharedMemory()) == nullptr) {
        if (g_stop != 0 || std::chrono::steady_clock::now() > deadline) {
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "watching\n");
    unsigned long long reads = 0;
    unsigned long long zeros[MAX_PARTITION_ID] = {};
    bool armedSeen = false;
    while (g_stop == 0 && std::chrono::steady_clock::now() < deadline) {
        for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
            const uint32_t state = __atomic_load_n(&shm->controlPanelStatus.partitions[p].state, __ATOMIC_RELAXED);
            zeros[p] += state == STATE_ALARM ? 1 : 0;
            armedSeen = armedSeen || state > STATE_DISARM;
        }
        ++reads;
    }
    unsigned long long total = 0;
    for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
        total += zeros[p];
        if (zeros[p] != 0) {
            std::fprintf(stderr, "partition %u read as 0 (alarm) %llu times\n", p, zeros[p]);
        }
    }
    std::fprintf(stderr, "reads=%llu zeros=%llu armed-seen=%d\n", reads, total, armedSeen ? 1 : 0);
    return total == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 2;
    }
    std::string what = argv[1];
    if (what == "bytes") {
        const auto *area = reinterpret_cast<const unsigned char *>(vtldb_getSharedMemory());
        if (area == nullptr) {
            return 1;
        }
        for (int i = 2; i < argc; ++i) {
            const unsigned long offset = std::strtoul(argv[i], nullptr, 10);
            const char *colon = std::strchr(argv[i], ':');
            const unsigned long length = colon != nullptr ? std::strtoul(colon + 1, nullptr, 10) : 0;
            if (offset + length > sizeof(shared_memory_s)) {
                return 2;
            }
            std::printf("bytes ");
            for (unsigned long b = 0; b < length; ++b) {
                std::printf("%02x", area[offset + b]);
            }
            std::printf("\n");
        }
        return 0;
    }
    if (what == "create" || what == "recreate-keep") {
        return vtldb_initSharedMemory(what == "recreate-keep" ? 1 : 0) == 0 ? 0 : 1;
    }
    if (what == "refill" && argc == 4) {
        const int count = std::atoi(argv[2]);
        const uint8_t keep = std::atoi(argv[3]) != 0 ? 1 : 0;
        for (int i = 0; i < count; ++i) {
            if (vtldb_initSharedMemory(keep) != 0 || vtldb_getSharedMemory() == nullptr) {
                return 1;
            }
            vtldb_reflectPanelDBTablesOnShmem();
            if (vtldb_setCpData2ShMem(keep) != 0) {
                return 1;
            }
        }
        return 0;
    }
    if (what == "watch-partitions") {
        return watchPartitions();
    }
    if (what == "write" && argc == 4) {
        shared_memory_s *shm = getSharedMemoryWritable();
        if (shm == nullptr) {
            return 1;
        }
        // The field as strncpy fills it (zero-padded, no terminator when full),
        // spelled out: the optimiser warns about strncpy's full bound.
        char *imei = shm->noDBParameters._imei;
        std::memset(imei, 0, sizeof shm->noDBParameters._imei);
        std::memcpy(imei, argv[2], std::min(std::strlen(argv[2]), sizeof shm->noDBParameters._imei));
        std::snprintf(shm->accountNumber.accountNumber, sizeof shm->accountNumber.accountNumber, "%s", argv[3]);
        shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
        return 0;
    }
    if (what == "burst" && argc == 6) {
        const shared_memory_s *shm = vtldb_getSharedMemory();
        const uint32_t first = static_cast<uint32_t>(std::atoi(argv[2]));
        const uint32_t count = static_cast<uint32_t>(std::atoi(argv[3]));
        if (shm == nullptr || first + count > DEVICES_SHMEM_RECORDS) {
            return 1;
        }
        for (uint32_t id = first; id < first + count; ++id) {
            deviceStatus_s status = shm->Devices[id].status;
            status._batteryLevel = static_cast<uint8_t>(std::atoi(argv[4]));
            if (vtldb_updateDeviceStatus(id, status) != 0) {
                return 1;
            }
        }
        if (std::string(argv[5]) == "wait") {
            std::fprintf(stderr, "queued\n");
            for (;;) {
                pause();
            }
        }
        return 0;
    }
    if (what == "keyfob-cycle" && argc == 3) {
        const uint32_t serial = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16));
        for (unsigned n = 1;; ++n) {
            const int32_t globalId =
                vtldb_addDevice(0, serial, VTLDB_MANUFACTURER_VANTREL, RF_API_DEV_TYPE_UX3, LEARNED_STATE_CANDIDATE, 0);
            if (globalId <= 0 || vtldb_removeDevice(static_cast<uint32_t>(globalId)) != 0) {
                std::fprintf(stderr, "cycle %u failed: %d\n", n, static_cast<int>(globalId));
                return 1;
            }
            std::printf("cycle %u\n", n);
            std::fflush(stdout);
        }
    }
    if (what == "clean-list" && argc == 3) {
        std::fprintf(stderr, "cleaning\n");
        return vtldb_cleanIgnoredDeviceList(static_cast<uint32_t>(std::atoi(argv[2]))) == 0 ? 0 : 1;
    }
    if (what == "keyfob-seq-once" && argc == 4) {
        // One counter while the database may be held by another process; then
        // waits until the background writer has stored it (or 60 s).
        const uint16_t localId = static_cast<uint16_t>(std::atoi(argv[2]));
        const uint32_t value = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
        std::printf("answered %u\n", static_cast<unsigned>(vtldb_ModifyKeyFobDeviceLastSeqNum(value, localId)));
        std::fflush(stdout);
        for (int i = 0; i < 600; ++i) {
            usleep(100000);
        }
        return 0;
    }
    if (what == "keyfob-seq" && argc == 3) {
        const uint16_t localId = static_cast<uint16_t>(std::atoi(argv[2]));
        for (uint32_t n = 1; n < 1000000; ++n) {
            if (vtldb_ModifyKeyFobDeviceLastSeqNum(n, localId) != 0) {
                return 1;
            }
            std::printf("ack %u\n", static_cast<unsigned>(n));
            std::fflush(stdout);
        }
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
