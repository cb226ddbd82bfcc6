// The service tool on the simulated board's service UART, as a program of
// its own, until SIGINT or SIGTERM. A person types into the board's
// "/sim/serial.in" (a named pipe):
//   GET_PANEL_SW_VERSION:      a bench line (0xAF, the text, "\r\n")
//   hex 7E 00 01 20 00 05 10 0A 01 00 40 7B    raw bytes (a maintenance frame)
// and reads what the panel answers on standard output: text as it is, other
// bytes in hexadecimal.
#include "ServicePortSim.h"
#include "boardenv.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

int openControl(const std::string &path)
{
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) {
        std::fprintf(stderr, "service_port_sim: no control pipe %s\n", path.c_str());
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // never an end of file
    }
    return fd;
}

void print(const std::vector<uint8_t> &bytes)
{
    std::string out;
    for (uint8_t b : bytes) {
        if (b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F)) {
            out.push_back(static_cast<char>(b));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            out += hex;
        }
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int main()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        sim::ServicePortSim port;
        const int control = openControl(boardenv::path("/sim/serial.in"));
        std::string pending;
        size_t shown = 0;
        while (!g_stop) {
            char buffer[256];
            ssize_t n;
            while (control >= 0 && (n = read(control, buffer, sizeof buffer)) > 0) {
                pending.append(buffer, static_cast<size_t>(n));
            }
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line.rfind("hex ", 0) == 0) {
                    std::istringstream in(line.substr(4));
                    std::vector<uint8_t> bytes;
                    unsigned value;
                    while (in >> std::hex >> value) {
                        bytes.push_back(static_cast<uint8_t>(value));
                    }
                    port.write(bytes);
                } else if (!line.empty()) {
                    port.writeLine(line);
                }
            }
            const std::vector<uint8_t> received = port.received();
            if (received.size() > shown) {
                print(std::vector<uint8_t>(received.begin() + static_cast<long>(shown), received.end()));
                shown = received.size();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "service_port_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
