// modem_sim [--script FILE]: the board's cellular modem on the board's modem
// socket until SIGTERM or SIGINT (ScriptedModem.h).
#include "ScriptedModem.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// Ends with 2 for a bad option or script, 1 when the modem cannot start, 0 after a signal.
int main(int argc, char **argv)
{
    sim::ScriptedModem modem;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            std::string error;
            if (!modem.loadScript(argv[++i], &error)) {
                fprintf(stderr, "modem_sim: %s\n", error.c_str());
                return 2;
            }
        } else {
            fprintf(stderr, "usage: modem_sim [--script FILE]\n");
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked before start(), so that threads created there inherit the mask and a signal waits
    // for sigwait() instead of killing the process before stop().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (!modem.start()) {
        return 1;
    }
    printf("modem_sim: listening\n");
    // A piped stdout is fully buffered: unflushed, the line would stay unseen until exit.
    fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    modem.stop();
    return 0;
}
