// program_probe [module name [on]]: a program on the frame, for the frame's
// process tests (probe_core.h says what it answers). With "on" it goes on
// after a failed start-up, as filestored and cloudlinkd do, and logs
// "probe: stopped" from its onStop.
#include "probe_core.h"

#include "logging_vtl.h"

#include <cstdio>
#include <cstring>

namespace {

void onStop()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "probe: stopped");
}

} // namespace

int main(int argc, char **argv)
{
    const bool goesOn = argc > 2 && std::strcmp(argv[2], "on") == 0;
    program::StartUp startUp;
    startUp.brokerCallback = program::brokerCallback<probe::onBrokerMessage>;
    startUp.topics = {TOPIC_UNITTEST_MDL};
    startUp.sharedRecord = true;
    startUp.notTaken = probe::onNotTaken;
    startUp.beforeDisconnect = probe::beforeDisconnect;
    const int rc = program::start(argc, argv, startUp, probe::MOD_NAME);
    if (rc != 0) {
        std::fprintf(stderr, "start-up failed: %d\n", rc);
        if (!goesOn) {
            return 1;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "probe: start-up failed (%d), going on", rc);
    }
    probe::startUpDone();
    program::ready();
    program::runUntilStop(goesOn ? onStop : nullptr);
}
