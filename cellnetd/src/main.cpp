// cellnetd: the cellular network manager.
#include "cellnetd.h"
#include "logging_vtl.h"

#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    const int started = cellnetd_start(argc, argv);
    if (started == -2) {
        return 0;
    }
    if (started != 0) {
        return started;
    }
    // The stop signals end the process from their own thread; the main thread
    // runs the client cycle for ever.
    std::thread([] { program::runUntilStop(nullptr); }).detach();
    for (;;) {
        cellnetd_clientCycle(plteNetworkMngrDataHandle, pConfig_paramhndle);
    }
}
