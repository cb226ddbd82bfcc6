// supplyd: mains power and the backup battery of the panel.
#include "logging_vtl.h"
#include "program_frame.h"
#include "supplyd.h"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <thread>

int main()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // The process frame with a fixed module name: supplyd reads no argument.
    char program[] = "supplyd";
    char name[] = "PWRMGR";
    char *argv[] = {program, name, nullptr};
    if (PowerManager::startFrame(2, argv) != 0) {
        return 1;
    }
    PowerManager *manager = nullptr;
    try {
        manager = &PowerManager::startInstance();
    } catch (const std::exception &) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to start Power Manager");
        return 1;
    }
    if (manager->subscribeAndReady() != 0) {
        return 1;
    }
    // The five-second check runs beside the broker thread; the main thread
    // waits for the stop signal.
    std::thread([manager] { manager->run(); }).detach();
    program::runUntilStop(nullptr);
}
