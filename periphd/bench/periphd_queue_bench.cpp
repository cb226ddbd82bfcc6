// periphd's hot path, run by hand (not a test): a magnet's radio message
// written into "/DevMqttQ" as radiod writes it, through the message thread,
// the checks and the registry to the first-generation handler, which answers
// with its handshake on "/RfMqttQ" and then works the message's events (its
// front tamper opens and closes, so the reports publish TTS and INI events on
// a real broker, the magnet and the reports being the panel's own). Prints the latency from send to handshake (p50,
// p99, max), the sustained messages per second, the publishes per message and the threads periphd's core runs.
//
//   build/test/tests/support/ipcns_run --test-program build/test/periphd/periphd_queue_bench [messages]
#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DeviceDB.h"
#include "ExtRFMsgHandler.h"
#include "FixtureDatabase.h"
#include "GenericDevice.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "boardenv.h"
#include "db.h"
#include "db_DeviceLearning.h"
#include "kitcore.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// The i-th message: an even one opens the front tamper, an odd one closes it.
std::vector<uint8_t> record(int i)
{
    const uint8_t number = static_cast<uint8_t>(i % 255 + 1);
    const uint16_t status = i % 2 == 0 ? 0x0080 : 0x0000;
    mdl_ovar_msg_type m{};
    m.protocol = MDL_OVAR1;
    m.rfId = 5;
    m.deviceType = 57;
    m.serialNumber = 0x11223344;
    m.serialLsb = 0x44;
    m.msgNumber = number;
    m.opcode = 6;
    m.subOpcode = 6;
    m.statusBits = status;
    std::vector<uint8_t> r(DEV_MQTT_QUEUE_SEND_SIZE(sizeof m), 0);
    vtl_encodePayload(r.data(), r.size(), "RADIOD", 0, TOPIC_DEVICE_MANAGER, &m, sizeof m);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const int messages = argc > 1 ? std::atoi(argv[1]) : 5000;
    paneltest::TempBoardRoot board;
    paneltest::makeFixtureDatabase(board);
    if (vtldb_initSharedMemory(0) != 0) {
        std::fprintf(stderr, "no shared area\n");
        return 1;
    }
    vtldb_reflectPanelDBTablesOnShmem();
    kitcore_testSetProductCodename(3);
    const int32_t id = vtldb_addDevice(5, 0x11223344, 1, 57, LEARNED_STATE_LEARNED, 0);
    getSharedMemoryWritable()->Devices[id].constData.CD_softwareVersion = 2;
    shared_memory_s *area = getSharedMemoryWritable();
    area->Devices[id].status._isTampered = 0;
    // The door is in the armed full partition: each opening tamper is a
    // request to security as well.
    area->detectors[5].zoneMode.scenario_full = 1;
    area->detectors[5].rfDetectors_magnetParams_magnet = 1;
    area->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy(broker.port(), broker.host());
    spy.subscribe("Process/MSME");
    spy.subscribe("Process/SECURITY_MANAGER");
    if (mqttc_connect(broker.host().c_str(), broker.port(), "PERIPHD", nullptr) != 0) {
        std::fprintf(stderr, "no broker\n");
        return 1;
    }

    const mqd_t toPeriphd =
        boardenv::openQueue(DEV_MQTT_QUEUE_NAME, O_WRONLY, DEV_MQTT_QUEUE_MESSAGES, DEV_MQTT_QUEUE_MESSAGE_SIZE);
    const mqd_t fromPeriphd =
        boardenv::openQueue(RF_MQTT_QUEUE_NAME, O_RDONLY, RF_MQTT_QUEUE_MESSAGES, RF_MQTT_QUEUE_MESSAGE_SIZE);
    const int before = paneltest::threadCount();
    if (toPeriphd == static_cast<mqd_t>(-1) || fromPeriphd == static_cast<mqd_t>(-1) ||
        DevMgr::getInstance().internalInit() != 0) {
        std::fprintf(stderr, "periphd did not start (queues at full size need ipcns_run)\n");
        return 1;
    }
    const int running = paneltest::threadCount();

    // Latency: one message at a time.
    std::vector<double> latencyUs;
    uint8_t buffer[RF_MQTT_QUEUE_MESSAGE_SIZE];
    for (int i = 0; i < messages; ++i) {
        const std::vector<uint8_t> r = record(i);
        const Clock::time_point sent = Clock::now();
        mq_send(toPeriphd, reinterpret_cast<const char *>(r.data()), r.size(), 0);
        if (mq_receive(fromPeriphd, reinterpret_cast<char *>(buffer), sizeof buffer, nullptr) <= 0) {
            std::fprintf(stderr, "no handshake for message %d\n", i);
            return 1;
        }
        latencyUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    std::sort(latencyUs.begin(), latencyUs.end());

    // Throughput: a window of messages in flight.
    int answered = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < messages; ++i) {
        const std::vector<uint8_t> r = record(i);
        mq_send(toPeriphd, reinterpret_cast<const char *>(r.data()), r.size(), 0);
        if (i >= 64) {
            answered += mq_receive(fromPeriphd, reinterpret_cast<char *>(buffer), sizeof buffer, nullptr) > 0;
        }
    }
    while (answered < messages) {
        answered += mq_receive(fromPeriphd, reinterpret_cast<char *>(buffer), sizeof buffer, nullptr) > 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("messages %d: send to handshake p50 %.0f us, p99 %.0f us, max %.0f us\n", messages,
                latencyUs[latencyUs.size() / 2], latencyUs[latencyUs.size() * 99 / 100], latencyUs.back());
    std::printf("sustained: %.0f messages per second\n", messages / seconds);
    // Every message changed the tamper: the events' publishes, counted once
    // they have all arrived (or after 30 s).
    const auto tally = [&](const std::vector<paneltest::SpyRecord> &r, bool requestsOnly) {
        size_t n = 0;
        for (const paneltest::SpyRecord &x : r) {
            n += !requestsOnly || x.topic == "Process/SECURITY_MANAGER" ? 1 : 0;
        }
        return n;
    };
    spy.waitFor([&](const std::vector<paneltest::SpyRecord> &r) {
        return tally(r, true) >= static_cast<size_t>(messages) && tally(r, false) >= static_cast<size_t>(messages) * 4;
    });
    const size_t published = tally(spy.records(), false);
    const size_t requests = tally(spy.records(), true);
    std::printf("publishes: %.2f per message (TTS open, INI and the request to security; TTS closed)\n",
                static_cast<double>(published) / (2.0 * messages));
    std::printf("requests to security (topic 11): %zu for %d openings\n", requests, messages);
    std::printf("threads: %d before start-up, %d running, %d after the runs (none per message)\n", before, running,
                paneltest::threadCount());
    std::fflush(stdout);
    paneltest::ExitCleanup::runAll(); // the board and the broker: no destructor runs below
    _exit(0);
}
