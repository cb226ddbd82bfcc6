// Start-up, broker delivery and the way out shared by every program.
#include "program_frame.h"

#include "db.h"
#include "program_gate.h"
#include "logging_vtl.h"
#include "pcd_api.h"
#include "shmem.h"
#include "vtlutils_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace program {
namespace {

// The stop signals and the hang-up reach runUntilStop through this pipe: the
// handler may strike inside any library, so it only writes the signal's
// number.
int g_signalPipe[2] = {-1, -1};

// Set once SIGTERM and SIGINT reach the pipe.
bool g_stopSignalsTaken = false;

// The program's step before the broker connection closes at a stop.
void (*g_beforeDisconnect)() = nullptr;

void onSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    ssize_t written = write(g_signalPipe[1], &number, 1);
    (void)written;
    errno = saved;
}

int takeSignals(std::initializer_list<int> signals)
{
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "No pipe for the signals: %s", strerror(errno));
        return VTL_GENERAL_ERROR;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : signals) {
        if (sigaction(sig, &action, nullptr) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Signal %d cannot be taken: %s", sig, strerror(errno));
            return VTL_GENERAL_ERROR;
        }
    }
    return VTL_NO_ERROR;
}

// The hang-up tells the program that its stored log severity changed (the
// bench's severity change), from the moment it is registered: its default
// effect would end the program.
int takeHangUp()
{
    return takeSignals({SIGHUP});
}

// Installed after the process frame: the database library installs its own
// stop handler when it first opens, and ours replaces it (the way out below
// stores the queued writes as that one would).
int takeStopSignals()
{
    const int rc = takeSignals({SIGTERM, SIGINT});
    g_stopSignalsTaken = rc == VTL_NO_ERROR;
    return rc;
}

// The process's gate between the broker client and the program's callback.
// Never destroyed: the client's thread may still call in while the process
// exits.
RecordGate &gate()
{
    static RecordGate *g = new RecordGate;
    return *g;
}

int gateCallback(void *context, char *topicName, int topicLength, MQTTAsync_message *message)
{
    return gate().arrive(context, topicName, topicLength, message);
}

// A program that ends without the frame's way out (a start-up that failed
// after the connection) still names what it never took.
void closeGateAtExit()
{
    gate().close("the program ended");
}

} // namespace

bool decodeRecord(const uint8_t *bytes, size_t size, const char *name, Received &out)
{
    out.topic = name;
    out.bytes = bytes;
    out.size = size;
    return vtl_decodePayload(bytes, size, &out.record);
}

int deliverBrokerMessage(MessageHandler handler, char *topicName, int topicLength, MQTTAsync_message *message)
{
    // paho gives a length only for a topic that is not NUL-terminated.
    const std::string topic = topicName == nullptr ? std::string()
                              : topicLength > 0    ? std::string(topicName, static_cast<size_t>(topicLength))
                                                   : std::string(topicName);
    if (message != nullptr) {
        Received received{};
        const size_t size = message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
        if (!decodeRecord(static_cast<const uint8_t *>(message->payload), size, topic.c_str(), received)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Dropped a record of %zu bytes on %s: shorter than its header says",
                       received.size, topic.c_str());
        } else if (handler != nullptr) {
            handler(received);
        }
        MQTTAsync_freeMessage(&message);
    }
    if (topicName != nullptr) {
        MQTTAsync_free(topicName);
    }
    return 1;
}

int start(int argc, char **argv, const StartUp &startUp, char (&moduleName)[MOD_NAME_SIZE])
{
    vtlutils_getShortUpperModName(moduleName, argc > 1 ? argv[1] : nullptr, sizeof moduleName);
    // The broker hands over what waited for the program as soon as it
    // connects: the gate keeps it until the program takes records.
    gate().setProgram(startUp.brokerCallback, startUp.notTaken);
    g_beforeDisconnect = startUp.beforeDisconnect;
    int rc = takeHangUp();
    if (rc != 0) {
        return rc;
    }
    rc = vtlutils_processInit(moduleName, startUp.brokerCallback != nullptr ? gateCallback : nullptr);
    // Whatever the frame's result: its first database call put the database
    // library's stop handler in place, and a program that goes on after a
    // failed start-up must still stop through runUntilStop, not end by the
    // signal.
    const int stopSignals = takeStopSignals();
    // A broker that is not there yet, or refuses, leaves the client trying:
    // the start-up goes on, so that its subscriptions are made at the
    // connection, and still reports the failure.
    const int started = rc;
    if (rc != 0 && mqttc_hasClient() == 0) {
        return rc;
    }
    if (stopSignals != 0) {
        return stopSignals;
    }
    static bool exitHook = false;
    if (!exitHook) {
        exitHook = true;
        // After the process frame's own: it runs before the connection closes.
        atexit(closeGateAtExit);
    }
    if (startUp.sharedRecord && vtldb_getSharedMemory() == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%s: the shared panel-state record is not there", moduleName);
        return VTL_GENERAL_ERROR;
    }
    const int subscribed = subscribe(startUp.topics);
    return started != 0 ? started : subscribed;
}

int subscribe(const std::vector<uint32_t> &topics)
{
    for (uint32_t topic : topics) {
        if (topic >= VTL_TOPIC_COUNT) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "No topic of id %u", topic);
            return VTL_INVALID_PARAMETER;
        }
    }
    // Every topic is asked for, also after a failure: while the broker is
    // away the client notes each one for the connection it makes.
    int first = VTL_NO_ERROR;
    for (uint32_t topic : topics) {
        const int rc = vtlmqttc_topicSubscribe(vtl_getTopicName(topic));
        if (rc != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Subscribing to %s failed: %d", vtl_getTopicName(topic), rc);
            if (first == VTL_NO_ERROR) {
                first = rc;
            }
        }
    }
    return first;
}

void takeRecords()
{
    gate().take();
}

int ready()
{
    takeRecords();
    const int rc = PCD_api_send_process_ready(0);
    if (rc != PCD_OK) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The ready report was not taken: %d", rc);
    }
    return rc;
}

void runUntilStop(void (*onStop)())
{
    // start() takes the signals; a program whose start() did not get that far
    // takes them here.
    if (!g_stopSignalsTaken && (takeHangUp() != 0 || takeStopSignals() != 0)) {
        for (;;) {
            pause(); // a stop signal keeps its default effect
        }
    }
    unsigned char number = 0;
    for (;;) {
        struct pollfd waitFor {
            g_signalPipe[0], POLLIN, 0
        };
        if (poll(&waitFor, 1, -1) < 0 && errno != EINTR) {
            continue;
        }
        if (read(g_signalPipe[0], &number, 1) != 1) {
            continue;
        }
        if (number != SIGHUP) {
            break;
        }
        vtlutils_processReloadSeverity();
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Stopping on signal %d", number);
    // Broker delivery to the program ends before it drains and closes its
    // queues: no record enters them after that. While the connection is
    // still open the program publishes what it took and still holds; then
    // the connection closes, and what is published for the program from now
    // on waits at the broker for its next start.
    gate().close("the program stopped");
    if (g_beforeDisconnect != nullptr) {
        g_beforeDisconnect();
    }
    cleanup();
    if (onStop != nullptr) {
        onStop();
    }
    db_stopWrites();
    db_cleanup();
    _exit(0);
}

void rebootAside(std::function<void()> work)
{
    try {
        std::thread(work).detach(); // a copy: work stays ours if no thread comes
    } catch (const std::system_error &e) {
        // Without a thread the reboot still happens, in the caller's.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No thread for the reboot (%s): it runs in the caller's", e.what());
        work();
    }
}

} // namespace program
