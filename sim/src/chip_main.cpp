// The radio chip of the simulated board as a program of its own: it answers
// radiod with the default answers and prints each frame radiod sends, until
// SIGINT or SIGTERM.
#include "RadioChipSim.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

const char *typeName(uint8_t type)
{
    switch (type) {
    case 3:
        return "get";
    case 4:
        return "set";
    default:
        return "frame";
    }
}

} // namespace

int main()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        sim::RadioChipSim chip;
        size_t shown = 0;
        while (g_stop == 0) {
            const std::vector<sim::ChipFrame> frames = chip.received();
            for (; shown < frames.size(); ++shown) {
                const sim::ChipFrame &f = frames[shown];
                std::printf("%s %u.%u (%zu bytes)\n", typeName(f.type), f.container, f.object, f.payload.size());
            }
            std::fflush(stdout);
            usleep(100000);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "radio_chip_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
