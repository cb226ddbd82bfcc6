// The service port's sustained throughput through the ring, per baud level
// (run by hand, not a test): the session of seriald in this process on a
// pseudo-terminal, fed at each level's byte rate (10 bits a byte) with
// maintenance frames that are read whole and then ignored (flags 0: neither
// checked nor unchecked), for a few seconds each. It prints the bytes sent,
// received and processed, the largest backlog the ring held (of 2,048) and
// whether the reader ever gave up.
//
//   seriald_ring_bench [seconds per level, 3]
#include "ServicePortSim.h"
#include "TempBoardRoot.h"
#include "seriald.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    paneltest::TempBoardRoot board;
    sim::ServicePortSim port;
    // A frame of 700 payload bytes that the reader takes whole and ignores.
    const std::vector<uint8_t> frame = sim::toolFrame(0x00, 1, 0, 1, std::vector<uint8_t>(700, 0x33));
    // One session for every level: a pseudo-terminal takes any speed, so the
    // level is the pace of the writes.
    auto *manager = new UartSerialPort_mgr(); // its threads outlive the loop
    if (manager->startSession(0) != 0) {
        std::fprintf(stderr, "no session\n");
        return 1;
    }
    // startSession starts only the reader: the parser is this thread's twin.
    std::atomic<bool> stop{false};
    std::thread parser([&] {
        while (!stop) {
            unsigned char byte;
            if (manager->readSerialPort(&byte, 1, 50) == 1) {
                manager->processInputData(byte);
            }
        }
    });
    std::printf("level    baud  sent B  received B  processed B  max backlog  reader gave up\n");
    for (unsigned level = 0; level < 4; ++level) {
        SerialPort_mgr::stats_dataReceive = 0;
        SerialPort_mgr::stats_dataProcess = 0;
        SerialPort_mgr::stats_maxBufSize = 0;
        const double bytesPerSecond = seriald_baudOfLevel(level) / 10.0;
        const auto start = std::chrono::steady_clock::now();
        uint64_t sent = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            while (sent + frame.size() <= bytesPerSecond * elapsed) {
                port.write(frame);
                sent += frame.size();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::printf("%5u %7u %7llu %11llu %12llu %12llu  %s\n", level, seriald_baudOfLevel(level),
                    static_cast<unsigned long long>(sent),
                    static_cast<unsigned long long>(SerialPort_mgr::stats_dataReceive.load()),
                    static_cast<unsigned long long>(SerialPort_mgr::stats_dataProcess.load()),
                    static_cast<unsigned long long>(SerialPort_mgr::stats_maxBufSize.load()),
                    manager->isConnected() ? "no" : "yes");
        std::fflush(stdout);
    }
    stop = true;
    parser.join();
    manager->closeSession();
    return 0;
}
