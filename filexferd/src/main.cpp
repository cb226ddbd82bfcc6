// filexferd: the service tool's file transfer.
#include "filexferd.h"
#include "logging_vtl.h"
#include "program_frame.h"

#include <thread>

int main(int argc, char **argv)
{
    program::StartUp startUp;
    startUp.brokerCallback = filexferd::mqttMessageArrived;
    startUp.topics = {TOPIC_ALL, TOPIC_FILEXFERD_TOPIC};
    startUp.sharedRecord = true;
    const int started = program::start(argc, argv, startUp, MOD_NAME);
    if (started != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, " %s Initialization problem - Exit: [%s(%d)]\n", MOD_NAME,
                   vtl_getErrorString(static_cast<uint32_t>(started)), started);
        return started;
    }
    filexferd::protocol();
    const mqd_t queue = filexferd::openQueues();
    if (queue == static_cast<mqd_t>(-1)) {
        return 2;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "filexferd is up and running ");
    // No ready report: the broadcasts may come from now on.
    program::takeRecords();
    // The tool's commands run one after the other on their own thread, beside
    // the frame's way out on this one.
    std::thread([queue] { filexferd::readQueue(queue); }).detach();
    program::runUntilStop(nullptr);
}
