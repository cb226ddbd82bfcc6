// program_probe [module name]: a program on the frame, for the frame's
// process tests (probe_core.h says what it answers).
#include "probe_core.h"

#include <cstdio>

int main(int argc, char **argv)
{
    program::StartUp startUp;
    startUp.brokerCallback = program::brokerCallback<probe::onBrokerMessage>;
    startUp.topics = {TOPIC_UNITTEST_MDL};
    startUp.sharedRecord = true;
    startUp.notTaken = probe::onNotTaken;
    startUp.beforeDisconnect = probe::beforeDisconnect;
    const int rc = program::start(argc, argv, startUp, probe::MOD_NAME);
    if (rc != 0) {
        std::fprintf(stderr, "start-up failed: %d\n", rc);
        return 1;
    }
    probe::startUpDone();
    program::ready();
    program::runUntilStop(nullptr);
}
