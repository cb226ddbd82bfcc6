/*
 * isolation_probe MARKER
 *
 * Behaves as a program of the board would, through the board environment
 * only: writes MARKER into "/data/vtl/tmp/probe.txt" and "/tmp/probe.txt",
 * sends it into the queue "/DevMqttQ", connects to the local broker as
 * 127.0.0.1:1883 with MARKER as client id, publishes it as a record on
 * "Process/UNITTEST_MDL" and waits to receive it back there. Exits 0 only
 * when everything worked; prints what it used.
 */
#include "boardenv.h"
#include "common_vtl.h"
#include "vtlmqttc.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mqueue.h>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_marker;
std::atomic<bool> g_echoed{false};

int onMessage(void *, char *topicName, int, MQTTAsync_message *message)
{
    vtl_payload_view view{};
    if (vtl_decodePayload(message->payload, static_cast<size_t>(message->payloadlen), &view) &&
        view.topicId == TOPIC_UNITTEST_MDL &&
        std::string(reinterpret_cast<const char *>(view.data), view.length) == g_marker) {
        g_echoed = true;
    }
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    return 1;
}

bool writeBoardFile(const char *systemPath)
{
    char path[4096];
    if (!boardenv_path(systemPath, path, sizeof path)) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::trunc);
    out << g_marker;
    printf("file=%s\n", path);
    return static_cast<bool>(out);
}

bool sendToQueue()
{
    char name[256];
    if (!boardenv_ipcName("/DevMqttQ", name, sizeof name)) {
        return false;
    }
    mq_attr attr{};
    attr.mq_maxmsg = 4;
    attr.mq_msgsize = 674;
    mqd_t q = mq_open(name, O_CREAT | O_WRONLY, 0600, &attr);
    if (q == static_cast<mqd_t>(-1)) {
        fprintf(stderr, "mq_open %s: %s\n", name, strerror(errno));
        return false;
    }
    std::vector<uint8_t> record(VTL_MQTTPAYLOAD_HEADER_SIZE + g_marker.size());
    size_t n = vtl_encodePayload(record.data(), record.size(), "RADIOD", 0, TOPIC_DEVICE_MANAGER, g_marker.data(),
                                 static_cast<uint32_t>(g_marker.size()));
    bool ok = mq_send(q, reinterpret_cast<const char *>(record.data()), n, 0) == 0;
    mq_close(q);
    printf("queue=%s\n", name);
    return ok;
}

bool echoThroughBroker()
{
    int rc = mqttc_connect("127.0.0.1", 1883, g_marker.c_str(), onMessage);
    if (rc != 0) {
        fprintf(stderr, "mqttc_connect: %d\n", rc);
        return false;
    }
    printf("broker=%s:%d\n", boardenv_brokerHost(), boardenv_brokerPort());
    bool ok = vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_UNITTEST_MDL)) == 0 &&
              vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_UNITTEST_MDL), static_cast<uint32_t>(g_marker.size()),
                                      "PROBE", 1, TOPIC_UNITTEST_MDL, g_marker.data()) == 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ok && !g_echoed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mqttc_disconnect();
    return ok && g_echoed;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || !*argv[1]) {
        fprintf(stderr, "usage: isolation_probe MARKER\n");
        return 2;
    }
    // A probe writes board files: never onto the machine itself.
    if (!boardenv_isSimulated()) {
        fprintf(stderr, "isolation_probe: no board root (" BOARDENV_ROOT_VAR ")\n");
        return 2;
    }
    g_marker = argv[1];
    bool ok = writeBoardFile("/data/vtl/tmp/probe.txt");
    ok = writeBoardFile("/tmp/probe.txt") && ok;
    ok = sendToQueue() && ok;
    ok = echoThroughBroker() && ok;
    printf("result=%s\n", ok ? "ok" : "failed");
    return ok ? 0 : 1;
}
