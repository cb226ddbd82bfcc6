// The radio chip of the simulated board as a program of its own: it answers
// radiod with the default answers and prints each frame radiod sends, until
// SIGINT or SIGTERM. A person makes the board's magnet talk by writing a line
// into the board's "/sim/chip.in" (a named pipe):
//   magnet open     the magnet's reed contact opens (a new message number)
//   magnet close    it closes
//   magnet repeat   the last message again (a repeat, same number)
//   magnet learn    a second, new magnet asks to be learned (the panel must
//                   be in learn mode: its master learn is answered)
//   new magnet close    the learned second magnet's first message: contact
//                   and lid closed (the panel takes it as tampered until then)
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
//   lq5old key <n>  a key of the old-protocol tag reader (the same numbers)
//   lq5old tag      the user's tag is presented to it
//   jy5 smoke open  the first Jy5 smoke detector reports smoke
//   jy5 smoke close the smoke is gone
//   jy5 hush        its button hushes the alarm
//   keyfob arm      the keyfob's full-arm button (enciphered, its next
//                   sequence number); keyfob disarm, keyfob panic the same
//   keyfob status   its status button (the one button it sends plain)
//   keyfob repeat   the keyfob's last message again (same number and
//                   sequence: a repeat, answered with the status)
//   keypad code <digits>        a code is entered on the keypad tag reader
//   keypad arm full|day|night   an arm key of the keypad
//   keypad panic                its SOS key
// A radio message to a Jy5 is shown with its opcode, sub-opcode and payload
// (22/1 plays sounds: the interconnect; 22/2 stops them).
// The keypad's replies are printed (166 disarmed, 167 armed, 168 refused...).
// The chip acknowledges what radiod gives it to transmit, the magnet
// answers the panel's configuration of it, and the fog generator (detector
// 20) answers its SKC key request, its ignition and its deployment-key
// request. The keyfob keeps its sequence number in the board's
// "/sim/keyfob.counter", as the keyfob keeps it through a restart; the
// panel's answers to it are written in words. The board's camera (a Qmve,
// detector 11, linked to the magnet) answers the panel's take-video with its
// video-ready and sends the clip of the board's "/sim/camera_clip.bin"
// packet by packet as the panel asks for them.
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
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// A radio message the panel transmits to a Jy5 (Ovar1+: number, opcode,
// sub-opcode, payload), in words.
void printJy5Message(const sim::ChipFrame &f)
{
    if (f.container != 1 || f.object != 1 || f.payload.size() <= sim::RadioChipSim::kTxHeaderSize ||
        f.payload[sim::RadioChipSim::kTxDeviceTypeAt] != sim::kDemoJy5Type) {
        return;
    }
    const std::vector<uint8_t> m = sim::RadioChipSim::transmittedMessage(f);
    if (m.size() < 3) {
        return;
    }
    std::string payload;
    for (size_t i = 3; i < m.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02x", m[i]);
        payload += byte;
    }
    const char *what = m[1] == 22 && m[2] == 1   ? " (plays sounds)"
                       : m[1] == 22 && m[2] == 2 ? " (stops its sound)"
                                                 : "";
    std::printf("the Jy5 %u hears %u/%u%s, payload:%s\n", f.payload[sim::RadioChipSim::kTxDeviceIdAt], m[1], m[2], what,
                payload.c_str());
}

// A reader's or keyfob's next sequence number: the device keeps its counter
// in the board file, as it keeps it through a restart, so the board's
// anti-replay check takes its messages after the chip program restarts.
uint32_t nextSequence(const char *file)
{
    const std::string path = boardenv::path(file);
    uint32_t sequence = 0;
    std::ifstream(path) >> sequence;
    sequence = (sequence + 1) & 0xFFFFFF;
    std::ofstream(path, std::ios::trunc) << sequence << "\n";
    return sequence;
}

// A line for the tag reader: true when it was one.
bool keypadCommand(sim::RadioChipSim &chip, const std::string &line)
{
    static uint8_t keypadNumber = 0;
    std::vector<uint8_t> object;
    const std::string code = "keypad code ";
    if (line.rfind(code, 0) == 0 && line.size() > code.size() &&
        line.find_first_not_of("0123456789", code.size()) == std::string::npos && line.size() - code.size() <= 16) {
        object = sim::demoKeypadCodeMessage(line.substr(code.size()), ++keypadNumber);
    } else if (line == "keypad arm full" || line == "keypad arm day" || line == "keypad arm night") {
        const uint8_t opcode = line == "keypad arm full"  ? sim::kDemoKeypadFullArm
                               : line == "keypad arm day" ? sim::kDemoKeypadDayArm
                                                          : sim::kDemoKeypadNightArm;
        object = sim::demoKeypadMessage(opcode, {0}, ++keypadNumber);
    } else if (line == "keypad panic") {
        object = sim::demoKeypadMessage(sim::kDemoKeypadPanic, {}, ++keypadNumber);
    } else if (line.rfind("keypad", 0) == 0) {
        std::printf("unknown keypad command: %s\n", line.c_str());
        return true;
    } else {
        return false;
    }
    // The digits are not printed: the keypad's line says what was sent.
    std::printf("sent the keypad's message %u\n", keypadNumber);
    if (!chip.sendObject(1, 2, object)) {
        std::printf("the keypad's message %u was not sent\n", keypadNumber);
    }
    return true;
}

bool lq5Command(sim::RadioChipSim &chip, const std::string &line)
{
    static uint8_t lq5Number = 0;
    static uint8_t oldNumber = 0;
    std::vector<uint8_t> object;
    if (line == "lq5old tag" || (line.rfind("lq5old key ", 0) == 0 && line.size() > 11)) {
        object = line == "lq5old tag"
                     ? sim::demoLq5OldTagMessage(sim::kDemoTagSerial, ++oldNumber)
                     : sim::demoLq5OldKeyMessage(static_cast<uint8_t>(std::atoi(line.c_str() + 11)), ++oldNumber);
        if (object.empty() || !chip.sendObject(1, 2, object)) {
            std::printf("the old tag reader's message %u was not sent\n", oldNumber);
        } else {
            std::printf("sent the old tag reader's message %u (%s)\n", oldNumber, line.c_str() + 7);
        }
        return true;
    }
    if (line == "lq5 tag") {
        object = sim::demoLq5TagMessage(sim::kDemoTagSerial, ++lq5Number, nextSequence("/sim/lq5.sequence"));
    } else if (line.rfind("lq5 key ", 0) == 0 && line.size() > 8) {
        const int key = std::atoi(line.c_str() + 8);
        if (key <= 0 || key > 255) {
            return false;
        }
        object = sim::demoLq5KeyMessage(static_cast<uint8_t>(key), ++lq5Number, nextSequence("/sim/lq5.sequence"));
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

// A keyfob line: its button with the next number and sequence, or the last
// message again.
void keyfobCommand(sim::RadioChipSim &chip, const std::string &button)
{
    static uint8_t number = 0;
    static std::vector<uint8_t> last;
    if (button != "repeat") {
        uint8_t code = 0;
        if (button == "arm") {
            code = sim::kKeyfobFullArm;
        } else if (button == "disarm") {
            code = sim::kKeyfobDisarm;
        } else if (button == "status") {
            code = sim::kKeyfobStatus;
        } else if (button == "panic") {
            code = sim::kKeyfobPanic;
        } else {
            std::printf("unknown keyfob button: %s\n", button.c_str());
            return;
        }
        const uint32_t sequence = nextSequence("/sim/keyfob.counter");
        last = sim::demoKeyfobMessage(code, ++number, sequence);
        if (last.empty()) {
            std::printf("the keyfob cannot encipher (no usable key table)\n");
            return;
        }
        std::printf("sent the keyfob's %s (message %u, sequence %u)\n", button.c_str(), number, sequence);
    } else if (last.empty()) {
        std::printf("the keyfob has sent nothing yet\n");
        return;
    } else {
        std::printf("sent the keyfob's last message again\n");
    }
    chip.sendObject(1, 2, last);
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
        if (line == "new magnet close") {
            static uint8_t learnedNumber = 0x42;
            const int id = sim::learnMagnetId();
            if (id < 0) {
                std::printf("the new magnet is not learned yet (magnet learn, in learn mode)\n");
                continue;
            }
            chip.sendObject(1, 2, sim::learnedMagnetMessage(++learnedNumber, static_cast<uint8_t>(id)));
            std::printf("sent the new magnet's message %u (id %d, contact and lid closed)\n", learnedNumber, id);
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
        if (line == "jy5 smoke open" || line == "jy5 smoke close" || line == "jy5 hush") {
            static uint8_t jy5Number = 0;
            const bool hush = line == "jy5 hush";
            const bool smoke = hush ? sim::demoJy5Smoke().load() : line == "jy5 smoke open";
            chip.sendObject(1, 2, sim::demoJy5Message(smoke, hush, ++jy5Number));
            std::printf("sent the Jy5 %u's message %u (%s)\n", sim::kDemoJy5RfId, jy5Number,
                        hush    ? "hush"
                        : smoke ? "smoke"
                                : "no smoke");
            continue;
        }
        if (lq5Command(chip, line) || keypadCommand(chip, line)) {
            continue;
        }
        if (line.rfind("keyfob ", 0) == 0) {
            keyfobCommand(chip, line.substr(7));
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
        // The chip acknowledges transmissions; the magnet and the fog generator answer.
        chip.setTransmitHook(sim::answerDemoDevices);
        std::ifstream clipFile(boardenv::path(sim::kDemoCameraClipFile), std::ios::binary);
        if (clipFile) {
            sim::demoCamera().setClip(
                std::vector<uint8_t>(std::istreambuf_iterator<char>(clipFile), std::istreambuf_iterator<char>()));
        }
        g_chip.store(&chip);
        const int control = openControl(boardenv::path("/sim/chip.in"));
        std::string pending;
        uint8_t number = 0;
        bool open = false;
        size_t shown = 0;
        int learnedId = -1;
        unsigned fogSkcKeys = 0, fogDeployments = 0, fogDeploymentKeys = 0;
        unsigned cameraTakes = 0, cameraClips = 0;
        while (g_stop == 0) {
            if (control >= 0) {
                runCommands(chip, control, pending, number, open);
            }
            const std::vector<sim::ChipFrame> frames = chip.received();
            for (; shown < frames.size(); ++shown) {
                const sim::ChipFrame &f = frames[shown];
                std::printf("%s %u.%u (%zu bytes)\n", typeName(f.type), f.container, f.object, f.payload.size());
                std::vector<uint8_t> reply;
                const int opcode = sim::demoKeypadReply(f, reply);
                if (opcode >= 0) {
                    std::printf("the keypad's reply %d:", opcode);
                    for (uint8_t b : reply) {
                        std::printf(" %u", b);
                    }
                    std::printf("\n");
                }
                const std::string siren = sim::demoWylCommand(f);
                if (!siren.empty()) {
                    std::printf("  the siren's %s\n", siren.c_str());
                }
                printJy5Message(f);
                if (f.type == 4 && f.container == 1 && f.object == 1) {
                    const std::string answer = sim::demoKeyfobAnswer(f);
                    if (!answer.empty()) {
                        std::printf("%s\n", answer.c_str());
                    }
                }
            }
            if (sim::learnMagnetId() != learnedId) {
                learnedId = sim::learnMagnetId();
                std::printf("master learn heard: the new magnet takes id %d and sends its second constant data\n",
                            learnedId);
            }
            // One line per answer of the fog generator (its keys are not printed).
            for (; fogSkcKeys < sim::demoFogAnswers().skcKeys; ++fogSkcKeys) {
                std::printf("the fog generator answered the SKC key request with a new key\n");
            }
            for (; fogDeployments < sim::demoFogAnswers().deployments; ++fogDeployments) {
                std::printf("the fog generator answered the ignition: deployment succeeded\n");
            }
            for (; fogDeploymentKeys < sim::demoFogAnswers().deploymentKeys; ++fogDeploymentKeys) {
                std::printf("the fog generator answered the deployment-key request with its key\n");
            }
            for (; cameraTakes < sim::demoCamera().takeVideos(); ++cameraTakes) {
                std::printf("the camera answered a take-video with its video-ready\n");
            }
            for (; cameraClips < sim::demoCamera().clipsSent(); ++cameraClips) {
                std::printf("the camera sent its whole clip and its result\n");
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
