// The messenger's event road, run by hand (not a test): an alarm event
// published on "Process/MSME" by another client, through the broker callback,
// the event queue, the pause and the group timer, to the station frame on
// "Process/DIAL_MANAGER". One event at a time (each waits for its frame), so
// the figure is the latency of a lone event, at least 205 ms by design (the
// 105 ms pause and the 100 ms group timer). Then a burst of events published
// together, to show how they are grouped. Prints p50, p99 and max.
//
//   build/test/tests/support/ipcns_run --test-program build/test/messenger/messenger_event_bench [events]
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "kitcore.h"
#include "messenger.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

std::vector<uint8_t> alarm(int i)
{
    char text[64];
    std::snprintf(text, sizeof text, "XTN999999NNNAMR000000ASRT0%03d000000", i % 128 + 1);
    PoseseEvent record{};
    record.dialSequence = POSESE_DIAL_SECURITY;
    record.comFaultClass = POSESE_CLASS_ALARM;
    record.priority = 3;
    record.textLength = 35;
    record.session = POSESE_UNSOLICITED_SESSION;
    std::memcpy(record.text, text, 35);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&record);
    return std::vector<uint8_t>(bytes, bytes + POSESE_PREFIX_SIZE + 35);
}

size_t frames(const paneltest::SpySubscriber &spy)
{
    return spy.recordsOn("Process/DIAL_MANAGER").size();
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int events = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    paneltest::TempBoardRoot board;
    paneltest::makeFixtureDatabase(board);
    if (vtldb_initSharedMemory(0) != 0) {
        std::fprintf(stderr, "no shared area\n");
        return 1;
    }
    vtldb_reflectPanelDBTablesOnShmem();
    shared_memory_s *shm = getSharedMemoryWritable();
    shm->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_CCS;
    std::strcpy(MOD_NAME, "MESSENG");
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy(broker.port(), broker.host());
    spy.subscribe("Process/DIAL_MANAGER");
    if (mqttc_connect(broker.host().c_str(), broker.port(), "MESSENG", MESSENGER_mqttMessageArrived) != 0 ||
        vtlmqttc_topicSubscribe("Process/MSME") != 0 || MESSENGER_InitPoseseHandler() != 0) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }

    std::vector<double> latency;
    for (int i = 0; i < events; ++i) {
        const size_t before = frames(spy);
        const Clock::time_point start = Clock::now();
        spy.publishRecord("Process/MSME", "SECURIT", MSME_CMD_POSESE_EVENT, TOPIC_MSME, alarm(i));
        while (frames(spy) == before && Clock::now() - start < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        latency.push_back(ms(Clock::now() - start));
    }
    std::sort(latency.begin(), latency.end());
    std::printf("lone event to station frame over %d events: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", events,
                latency[latency.size() / 2], latency[std::min(latency.size() - 1, latency.size() * 99 / 100)],
                latency.back());

    // A burst: thirty events together leave in frames of three.
    const size_t before = frames(spy);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 30; ++i) {
        spy.publishRecord("Process/MSME", "SECURIT", MSME_CMD_POSESE_EVENT, TOPIC_MSME, alarm(i));
    }
    while (frames(spy) < before + 10 && Clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("burst of 30 events: %zu frames, the last after %.1f ms\n", frames(spy) - before,
                ms(Clock::now() - start));
    MESSENGER_StopHandlers();
    mqttc_disconnect();
    return 0;
}
