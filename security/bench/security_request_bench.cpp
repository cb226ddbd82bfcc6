// security_request_bench [cycles]: the time from a request handed to the
// dispatcher to its state-change record received from a real broker, for
// immediate arms and disarms of one partition (p50, p99). Run by hand.
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "Security.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "db.h"
#include "rf_api_vtl.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Builds a temporary board with one learned detector, connects to a broker on port 1883, then
// passes alternating arm and disarm requests straight to gSecurity and times each until the spy
// holds the resulting record. Shared memory comes first because the detector row is written into
// it, and the spy subscribes before any request is sent. A failed start or a missing record ends
// the run with 1; otherwise the sorted times give both percentiles.
int main(int argc, char **argv)
{
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 500;
    paneltest::TempBoardRoot board;
    paneltest::makeFixtureDatabase(board);
    if (vtldb_initSharedMemory(0) != 0) {
        std::fprintf(stderr, "no shared record\n");
        return 1;
    }
    vtldb_reflectPanelDBTablesOnShmem();
    shared_memory_s *shm = getSharedMemoryWritable();
    // Wipes the statuses from slot 1 up, so the row filled in below is the only learned device.
    for (uint32_t g = 1; g < DEVICES_SHMEM_RECORDS; ++g) {
        shm->Devices[g].status = deviceStatus_s{};
    }
    shm->controlPanelStatus.installationCompleteIndication = 1;
    // Devices row 6 and detectors row 5 describe the same detector: one is indexed by global id,
    // the other by local id.
    Devices_s &row = shm->Devices[6];
    row.localId = 5;
    row.deviceType = RF_API_DEV_TYPE_TRUX;
    row.status._learned = LEARNED_STATE_LEARNED;
    row.status._supervisory = 1;
    shm->detectors[5].rfDetectors_magnetParams_magnet = 1;
    shm->detectors[5].zoneMode.scenario_full = 1;
    shm->detectors[5].zoneMode.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_ENTRY_EXIT;

    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    spy.subscribe("Multicast/SECURITY_UPDATE_STATE");
    if (mqttc_connect("127.0.0.1", 1883, "SECURIT", nullptr) != 0 || gSecurity.initialize(false) != 0) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    std::vector<double> us;
    // Even steps arm and odd steps disarm, so 500 cycles give 1000 samples and p99 is read from
    // index 990.
    for (int i = 0; i < 2 * cycles; ++i) {
        Sec_input_msg m{};
        m.partition = PARTITION_FULL;
        m.linkedPartition = MAX_PARTITION_ID;
        m.command = i % 2 == 0 ? SEC_CMD_ARM_PARTITION_IMMEDIATE : SEC_CMD_DISARM_PARTITION;
        // Without this, waitForCount(1) would be satisfied by the previous request's record.
        spy.clear();
        const auto start = std::chrono::steady_clock::now();
        gSecurity.handleRequest(TOPIC_SECURITY_MANAGER, 0, "BENCH", reinterpret_cast<const uint8_t *>(&m), sizeof m);
        if (!spy.waitForCount(1)) {
            std::fprintf(stderr, "no state change after request %d\n", i);
            return 1;
        }
        // The spy's own receive time: the wait's wake-up adds nothing.
        us.push_back(std::chrono::duration<double, std::micro>(spy.records().front().at - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("requests %zu  p50 %.0f us  p99 %.0f us\n", us.size(), us[us.size() / 2], us[us.size() * 99 / 100]);
    gSecurity.clear();
    mqttc_disconnect();
    db_cleanup();
    return 0;
}
