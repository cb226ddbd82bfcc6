// filestored: downloads, uploads, certificates and picture deliveries for
// the panel's programs and the dial manager.
#include "Filestored.h"
#include "curlw.h"
#include "logging_vtl.h"
#include "program_frame.h"
#include "vtlutils_process.h"

#include <exception>
#include <stdexcept>

namespace {

void onBrokerMessage(const program::Received &message)
{
    Filestored::getInstance().onMessage(message);
}

} // namespace

int main(int argc, char **argv)
{
    char name[MOD_NAME_SIZE] = "";
    vtlutils_getShortUpperModName(name, argc > 1 ? argv[1] : nullptr, sizeof name);
    try {
        if (Curlw_Global_Init(name) != 0) {
            throw std::runtime_error("Curl global initialization failed!");
        }
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Exception: %s", e.what());
        return 1;
    } catch (...) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Exception!");
        return 1;
    }
    program::StartUp startUp;
    startUp.brokerCallback = program::brokerCallback<onBrokerMessage>;
    const int rc = program::start(argc, argv, startUp, gFilestoredModuleName);
    if (rc != 0) {
        // Logged and gone on with: a broker that is not there yet leaves the
        // client trying, and the subscriptions below are made at the
        // connection it makes (program_frame.h).
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, " %s Initialization problem - Exit: [%s(%d)]\n", gFilestoredModuleName,
                   vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
    }
    int subscribed = 0;
    for (uint32_t topic : {TOPIC_FILESTORED, TOPIC_MULTICAST_DIALER_MULTICAST_TOPIC, TOPIC_ALL}) {
        subscribed = program::subscribe({topic});
        if (subscribed != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't subscribe on constant %s topic :(%d) %s", vtl_getTopicName(topic),
                       subscribed, vtl_getErrorString(static_cast<uint32_t>(subscribed)));
        }
    }
    Filestored::getInstance().initUtils();
    if (subscribed == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Initialization successful");
    }
    // filestored reports no ready: its handlers work from here on.
    program::takeRecords();
    program::runUntilStop(nullptr);
}
