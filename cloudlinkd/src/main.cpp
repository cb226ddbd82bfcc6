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
    // The main thread may be rebuilding the link: the client as it is now.
    CurrentClient client(pMQTTCommDataHandle);
    if (client.connected()) {
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = 1000;
        MQTTAsync_disconnect(client.handle(), &options);
    }
}

const char kRule[] = "==============================================================";

} // namespace

int main()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // A start-up failure is logged and the tasks run all the same: they take
    // the missing parts again where they need them, and a local broker that
    // is not there yet is connected to once it is (program_frame.h), with
    // the subscriptions of the start-up.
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
