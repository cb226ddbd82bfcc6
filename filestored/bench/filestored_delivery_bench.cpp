// filestored_delivery_bench [deliveries] [server delay ms]: the latency of
// picture deliveries handed to filestored at once, against an HTTPS server
// that answers each upload after the delay. filestored runs every request to
// its end in the broker callback, one after the other, so the k-th delivery
// waits for the k - 1 before it; a configuration download asked for after
// them waits for all. Prints each delivery's latency (request published to
// its result received) and the download's. Run by hand in netns_run's
// namespace: netns_run filestored_delivery_bench 10 500
#include "FileServers.h"
#include "Filestored.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "NetNamespace.h"
#include "RoadRecords.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "curlw.h"
#include "db.h"
#include "dialmgr_vtl.h"
#include "filestored_records.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void onFilestoredMessage(const program::Received &message)
{
    Filestored::getInstance().onMessage(message);
}

int onBrokerMessage(void *, char *topic, int length, MQTTAsync_message *message)
{
    return program::deliverBrokerMessage(onFilestoredMessage, topic, length, message);
}

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int deliveries = argc > 1 ? std::atoi(argv[1]) : 10;
    const int delayMs = argc > 2 ? std::atoi(argv[2]) : 500;
    const std::string why = paneltest::netns::whyNotInNamespace();
    if (!why.empty()) {
        std::fprintf(stderr, "run it in netns_run's namespace: %s\n", why.c_str());
        return 1;
    }
    paneltest::TempBoardRoot board;
    paneltest::makeFixtureDatabase(board);
    if (vtldb_initSharedMemory(0) != 0) {
        std::fprintf(stderr, "no shared record\n");
        return 1;
    }
    vtldb_reflectPanelDBTablesOnShmem();
    shared_memory_s *shm = getSharedMemoryWritable();
    const std::string address = paneltest::netns::kAddress;
    paneltest::TestCertificates certs(board.path("/sim/certs"), {"IP:" + address});
    certs.installOnBoard();
    std::filesystem::create_directories(board.path("/sim/files"));
    board.writeFile("/sim/files/cfg.json", "{}");
    paneltest::HttpsTestServer server(certs, {"", "0.0.0.0", true, board.path("/sim/files")});
    filestoredtest::setDialer(shm->Dialers[0], 3, 2, 4, static_cast<uint16_t>(server.port()),
                              address + "/slow/" + std::to_string(delayMs) + "/pictures");
    for (int i = 0; i < deliveries; ++i) {
        board.writeFile("/tmp/photos/a_b_c_d_" + std::to_string(i) + ".jpg", std::string(20000, 'p'));
    }

    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    spy.subscribe("Process/DIAL_MANAGER");
    spy.subscribe("Process/UPKEEPD");
    paneltest::ScopedEnv path("PATH", paneltest::micropythonFolder(board) + ":" + std::getenv("PATH"));
    if (Curlw_Global_Init("bench") != 0 || mqttc_connect("127.0.0.1", 1883, "FILESTO", onBrokerMessage) != 0 ||
        vtlmqttc_topicSubscribe("Process/FILESTORED") != 0 ||
        vtlmqttc_topicSubscribe("Multicast/DIALER_MULTICAST_TOPIC") != 0) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    Filestored::getInstance().initUtils();

    std::vector<Clock::time_point> sent;
    for (int i = 0; i < deliveries; ++i) {
        const std::string picture = "/tmp/photos/a_b_c_d_" + std::to_string(i) + ".jpg";
        sent.push_back(Clock::now());
        spy.publishRecord("Multicast/DIALER_MULTICAST_TOPIC", "DIALMGR", DIALER_MULTICAST_CMD_DELIVERY_REQUEST,
                          TOPIC_MULTICAST_DIALER_MULTICAST_TOPIC,
                          sim::deliveryRequest(DIALER_CONTENT_COMFORT, 3, picture + '\0'));
    }
    const Clock::time_point askedDownload = Clock::now();
    spy.publishRecord("Process/FILESTORED", "UPKEEPD", FILESTORED_DOWNLOAD_CONFIG, TOPIC_FILESTORED,
                      filestoredtest::downloadRequest(server.url(address, "/cfg.json"), "", "/tmp/cfg.json"));

    // Each result as it comes (a short poll).
    std::vector<double> latency;
    double downloadMs = -1;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(deliveries * delayMs * 2 + 60000);
    while ((latency.size() < sent.size() || downloadMs < 0) && Clock::now() < limit) {
        size_t results = 0;
        for (const paneltest::SpyRecord &r : spy.recordsOn("Process/DIAL_MANAGER")) {
            uint32_t kind = 0;
            std::memcpy(&kind, r.data.data(), sizeof kind);
            results += kind == DIALER_REPLY_DELIVERY ? 1 : 0;
        }
        while (latency.size() < results && latency.size() < sent.size()) {
            latency.push_back(msSince(sent[latency.size()], Clock::now()));
        }
        if (downloadMs < 0 && !spy.recordsOn("Process/UPKEEPD").empty()) {
            downloadMs = msSince(askedDownload, Clock::now());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("%d deliveries, server delay %d ms\n", deliveries, delayMs);
    for (size_t i = 0; i < latency.size(); ++i) {
        std::printf("  delivery %2zu: %8.1f ms\n", i + 1, latency[i]);
    }
    std::printf("  configuration download asked after them: %.1f ms\n", downloadMs);
    mqttc_disconnect();
    db_cleanup();
    return latency.size() == sent.size() && downloadMs >= 0 ? 0 : 1;
}
