// libbasics_frame_probe <mode> <module name>: a program on a test board
// (PANEL_BOARD_ROOT, broker variables) that runs the process frame.
//
//   run    frame, a notable and a warning line, frame again; then waits up to
//          15 s for a message on a subscribed topic and prints it.
//   retry  frame; then waits up to 20 s for the board file "/sim/go" and runs
//          the frame again.
//
// Results are printed as "<step>=<code>" lines.
#include "TestUtil.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "vtlmqttc.h"
#include "vtlutils.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

char MOD_NAME[MOD_NAME_SIZE];

std::mutex g_mutex;
std::string g_received;
std::atomic<bool> g_got{false};

int onMessage(void * /*context*/, char *topicName, int /*topicLen*/, MQTTAsync_message *message)
{
    vtl_payload_view view{};
    if (vtl_decodePayload(message->payload, static_cast<size_t>(message->payloadlen), &view)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_received = std::string(topicName) + " command=" + std::to_string(view.command) + " sender=" + view.sender;
        g_got = true;
    }
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    return 1;
}

void report(const char *step, int rc)
{
    printf("%s=%d\n", step, rc);
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s run|retry <module name>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    vtlutils_getShortUpperModName(MOD_NAME, argv[2], sizeof MOD_NAME);

    if (mode == "run") {
        report("init", vtlutils_processInit(MOD_NAME, onMessage));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "probe notable line");
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "probe warning line");
        report("second", vtlutils_processInit(MOD_NAME, onMessage));
        printf("ready\n");
        fflush(stdout);
        if (!paneltest::waitUntil([] { return g_got.load(); }, 15s, 10ms)) {
            return 3;
        }
        std::lock_guard<std::mutex> lock(g_mutex);
        printf("received %s\n", g_received.c_str());
        fflush(stdout);
        return 0;
    }
    if (mode == "retry") {
        report("first", vtlutils_processInit(MOD_NAME, onMessage));
        const std::string go = boardenv::path("/sim/go");
        if (!paneltest::waitUntil([&] { return access(go.c_str(), F_OK) == 0; }, 20s, 10ms)) {
            return 3;
        }
        report("retry", vtlutils_processInit(MOD_NAME, onMessage));
        return 0;
    }
    return 2;
}
