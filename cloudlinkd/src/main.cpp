// cloudlinkd: the MQTT link to the back-end broker.
#include "cloudlinkd.h"
#include "cloudlinkd_syslogs.h"
#include "logging_vtl.h"
#include "program_frame.h"

#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

void onStop()
{
    if (pMQTTCommDataHandle->client != nullptr && MQTTAsync_isConnected(pMQTTCommDataHandle->client)) {
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = 1000;
        MQTTAsync_disconnect(pMQTTCommDataHandle->client, &options);
    }
}

const char kRule[] = "==============================================================";

} // namespace

int main()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // A start-up failure is logged and the tasks run all the same: they take
    // the missing parts again where they need them.
    (void)cloudlinkd_Driver_Init(pMQTTCommDataHandle, pMQTTCommConfHandle, CLOUDLINKD_MODULE_NAME);
    // cloudlinkd reports no ready: with its queue, locks and conditions made
    // it takes the records the frame kept since the connection.
    program::takeRecords();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kRule);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "MQTT communication module - START ============================");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kRule);
    // The stop signals end the process from their own thread; the main
    // thread runs the task loop.
    std::thread([] { program::runUntilStop(onStop); }).detach();
    const int result = cloudlinkd_runTasks(pMQTTCommDataHandle, pMQTTCommConfHandle);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "MQTT communication module - Exit(%d) =========================", result);
    return result;
}
