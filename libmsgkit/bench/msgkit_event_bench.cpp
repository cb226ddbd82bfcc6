// How many events a program builds and publishes per second: SRT events of a
// learned magnet on a quiet panel, through a real broker (started here) to a
// listener that counts them. A measurement to run by hand, not a test:
//   build/test/libmsgkit/msgkit_event_bench [events]
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "msgkit.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlmqttc.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    const size_t events = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
    paneltest::TempBoardRoot board;
    paneltest::MosquittoBroker broker;
    vtllog_setSeverity("ERROR");
    if (vtldb_initSharedMemory(0) != 0) {
        std::fprintf(stderr, "no shared area\n");
        return 1;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    std::memset(shm, 0, sizeof *shm);
    for (partitioninfo_tbl_t &p : shm->controlPanelStatus.partitions) {
        p.state = STATE_DISARM;
    }
    shm->noDBParameters._powerManagerStatus.mainsPresent = 1;
    shm->noDBParameters._powerManagerStatus.batteryPresent = 1;
    Devices_s &magnet = shm->Devices[6];
    magnet.localId = 5;
    magnet.deviceType = 57;
    magnet.status._learned = LEARNED_STATE_LEARNED;
    magnet.status._supervisory = 1;
    std::memcpy(magnet.constData.CD_manufacturer, "0V917W", 6);

    paneltest::SpySubscriber spy;
    spy.subscribe("Process/MSME");
    if (mqttc_connect("127.0.0.1", 1883, "BENCH", nullptr) != 0) {
        std::fprintf(stderr, "no broker connection\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < events; ++i) {
        MESSENGER_SendSRTEvent(6, 2, 4095);
    }
    const auto built = std::chrono::steady_clock::now();
    const bool all = spy.waitForCount(events, std::chrono::seconds(120));
    const auto received = std::chrono::steady_clock::now();
    mqttc_disconnect();
    const double buildSeconds = std::chrono::duration<double>(built - start).count();
    const double totalSeconds = std::chrono::duration<double>(received - start).count();
    std::printf("%zu events: built and published %.0f/s, received by a listener %.0f/s%s\n", events,
                events / buildSeconds, spy.count() / totalSeconds, all ? "" : " (not all arrived)");
    return all ? 0 : 1;
}
