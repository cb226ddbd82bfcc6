// The radio chip of the simulated board as a program of its own: it answers
// radiod with the default answers and prints each frame radiod sends, until
// SIGINT or SIGTERM. A person makes the board's magnet talk by writing a line
// into the board's "/sim/chip.in" (a named pipe):
//   magnet open     the magnet's reed contact opens (a new message number)
//   magnet close    it closes
//   magnet repeat   the last message again (a repeat, same number)
//   magnet learn    a second, new magnet asks to be learned (the panel must
//                   be in learn mode: its master learn is answered)
//   qlv open        the second-generation magnet (Qlv) opens
//   qlv close       it closes
//   smoke open      the old smoke detector reports smoke
//   smoke close     the smoke is gone
//   z9 open         the Z9 (set up as a magnet contact) opens
//   z9 close        it closes
//   panel tamper open   the panel's case switch opens (object 9.3)
//   panel tamper close  it closes
//   lq5 key <n>     a key of the tag reader is pressed (1 upper left: full
//                   arm, 2 lower left, 3 lower right, 4 upper right,
//                   5 centre, 7 panic)
//   lq5 tag         the user's tag is presented to the reader
// The chip acknowledges what radiod gives it to transmit, and the magnet
// answers the panel's configuration of it.
#include "DemoBoard.h"
#include "RadioChipSim.h"
#include "boardenv.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;
std::atomic<sim::RadioChipSim *> g_chip{nullptr};

void onSignal(int)
{
    g_stop = 1;
    // A write to a UART nobody reads any more must not hold the stop.
    if (sim::RadioChipSim *chip = g_chip.load()) {
        chip->abandonWrites();
    }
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

// The board's control pipe, opened for reading without waiting for a writer
// (and held open for writing too, so it never reads an end of file).
int openControl(const std::string &path)
{
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) {
        std::fprintf(stderr, "radio_chip_sim: no control pipe %s\n", path.c_str());
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    return fd;
}

// The tag reader's next sequence number: it keeps its counter, as a reader
// does, so the board's anti-replay check takes its messages after a restart.
uint32_t nextLq5Sequence()
{
    const std::string path = boardenv::path("/sim/lq5.sequence");
    uint32_t sequence = 0;
    std::ifstream(path) >> sequence;
    sequence = (sequence + 1) & 0xFFFFFF;
    std::ofstream(path, std::ios::trunc) << sequence << "\n";
    return sequence;
}

// A line for the tag reader: true when it was one.
bool lq5Command(sim::RadioChipSim &chip, const std::string &line)
{
    static uint8_t lq5Number = 0;
    std::vector<uint8_t> object;
    if (line == "lq5 tag") {
        object = sim::demoLq5TagMessage(sim::kDemoTagSerial, ++lq5Number, nextLq5Sequence());
    } else if (line.rfind("lq5 key ", 0) == 0 && line.size() > 8) {
        const int key = std::atoi(line.c_str() + 8);
        if (key <= 0 || key > 255) {
            return false;
        }
        object = sim::demoLq5KeyMessage(static_cast<uint8_t>(key), ++lq5Number, nextLq5Sequence());
    } else {
        return false;
    }
    if (object.empty() || !chip.sendObject(1, 2, object)) {
        std::printf("the tag reader's message %u was not sent\n", lq5Number);
    } else {
        std::printf("sent the tag reader's message %u (%s)\n", lq5Number, line.c_str() + 4);
    }
    return true;
}

// The commands that came complete; the rest waits for its line end.
void runCommands(sim::RadioChipSim &chip, int control, std::string &pending, uint8_t &number, bool &open)
{
    char buffer[256];
    ssize_t n;
    while ((n = read(control, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<size_t>(n));
    }
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line == "magnet learn") {
            // The learn sequence of a new magnet; its second constant data
            // answers the panel's master learn.
            chip.sendObject(1, 2, sim::learnMagnetMessage(7, 0x40, 0));
            chip.sendObject(1, 2, sim::learnMagnetMessage(8, 0x41, 0));
            std::printf("sent the new magnet's constant data and slave learn (serial 0x%08X)\n",
                        sim::kLearnMagnetSerial);
            continue;
        }
        if (line == "qlv open" || line == "qlv close") {
            // The second-generation magnet: a new message number each time.
            static uint8_t qlvNumber = 0;
            const bool qlvOpen = line == "qlv open";
            chip.sendObject(1, 2, sim::demoQlvMessage(qlvOpen, ++qlvNumber));
            std::printf("sent the Qlv's message %u (contact %s)\n", qlvNumber, qlvOpen ? "open" : "closed");
            continue;
        }
        if (line == "z9 open" || line == "z9 close") {
            static uint8_t z9Number = 0;
            const bool z9Open = line == "z9 open";
            chip.sendObject(1, 2, sim::demoZ9Message(z9Open, ++z9Number));
            std::printf("sent the Z9's message %u (contact %s)\n", z9Number, z9Open ? "open" : "closed");
            continue;
        }
        if (line == "panel tamper open" || line == "panel tamper close") {
            const bool tamperOpen = line == "panel tamper open";
            chip.sendObject(9, 3, sim::demoPanelTamper(tamperOpen));
            std::printf("sent the panel's tamper (%s)\n", tamperOpen ? "open" : "closed");
            continue;
        }
        if (line == "smoke open" || line == "smoke close") {
            static uint8_t smokeNumber = 0;
            const bool smoke = line == "smoke open";
            chip.sendObject(1, 2, sim::demoSmokeMessage(smoke, ++smokeNumber));
            std::printf("sent the smoke detector's message %u (%s)\n", smokeNumber, smoke ? "smoke" : "no smoke");
            continue;
        }
        if (lq5Command(chip, line)) {
            continue;
        }
        if (line == "magnet open" || line == "magnet close") {
            open = line == "magnet open";
            ++number;
        } else if (line != "magnet repeat") {
            std::printf("unknown command: %s\n", line.c_str());
            continue;
        }
        chip.sendObject(1, 2, sim::demoMagnetMessage(open, number));
        std::printf("sent the magnet's message %u (reed contact %s)\n", number, open ? "open" : "closed");
    }
}

} // namespace

int main()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        sim::RadioChipSim chip;
        // The chip acknowledges transmissions and the magnet answers its configuration.
        chip.setTransmitHook(sim::answerDemoMagnet);
        g_chip.store(&chip);
        const int control = openControl(boardenv::path("/sim/chip.in"));
        std::string pending;
        uint8_t number = 0;
        bool open = false;
        size_t shown = 0;
        int learnedId = -1;
        while (g_stop == 0) {
            if (control >= 0) {
                runCommands(chip, control, pending, number, open);
            }
            const std::vector<sim::ChipFrame> frames = chip.received();
            for (; shown < frames.size(); ++shown) {
                const sim::ChipFrame &f = frames[shown];
                std::printf("%s %u.%u (%zu bytes)\n", typeName(f.type), f.container, f.object, f.payload.size());
            }
            if (sim::learnMagnetId() != learnedId) {
                learnedId = sim::learnMagnetId();
                std::printf("master learn heard: the new magnet takes id %d and sends its second constant data\n",
                            learnedId);
            }
            std::fflush(stdout);
            usleep(100000);
        }
        g_chip.store(nullptr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "radio_chip_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
