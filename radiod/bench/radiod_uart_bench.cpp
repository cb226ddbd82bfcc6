// The hot path of radiod, run by hand (not a test): received radio messages
// from the chip's UART, paced at the link's 921,600 baud, to periphd's queue
// "/DevMqttQ". Prints how many arrived and the latency from the frame's last
// byte to the queue (p50, p99, max). Nothing may be lost.
//
//   build/test/tests/support/ipcns_run --test-program build/test/radiod/radiod_uart_bench [messages]
#include "DevQueueReader.h"
#include "FixtureDatabase.h"
#include "RadioChipSim.h"
#include "TempBoardRoot.h"
#include "boardenv.h"
#include "db.h"
#include "kitcore.h"
#include "rf_mdl.h"
#include "rf_mdl_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

int main(int argc, char **argv)
{
    const int messages = argc > 1 ? std::atoi(argv[1]) : 5000;
    paneltest::TempBoardRoot board;
    paneltest::makeFixtureDatabase(board);
    if (vtldb_initSharedMemory(0) != 0) {
        std::fprintf(stderr, "no shared area\n");
        return 1;
    }
    vtldb_reflectPanelDBTablesOnShmem();
    sim::RadioChipSim chip;

    paneltest::DevQueueReader devQueue;
    if (!devQueue.ok() || RfMdl_DirectQueueToDevMgrInit() != 1 || initModules() != 1) {
        std::fprintf(stderr, "radiod did not start (queues at full size need ipcns_run)\n");
        return 1;
    }

    std::vector<Clock::time_point> sentAt(static_cast<size_t>(messages));
    std::vector<Clock::time_point> arrivedAt(static_cast<size_t>(messages));
    std::atomic<int> arrived{0};
    std::thread periphd([&] {
        while (arrived < messages) {
            // Nothing for 2 s: the rest is lost.
            const std::optional<paneltest::DevRecord> r = devQueue.next(std::chrono::seconds(2));
            if (!r) {
                return;
            }
            uint32_t sequence = 0;
            std::memcpy(&sequence, r->data.data() + offsetof(mdl_ovar_msg_type, payload), sizeof sequence);
            if (sequence < static_cast<uint32_t>(messages)) {
                arrivedAt[sequence] = Clock::now();
            }
            ++arrived;
        }
    });

    // An Ovar1+ message with a 16-byte payload: a 58-byte frame, 10 bits a
    // byte on the wire.
    constexpr double kBytesPerSecond = 921600.0 / 10.0;
    const Clock::time_point start = Clock::now();
    size_t bytesSent = 0;
    for (int i = 0; i < messages; ++i) {
        std::vector<uint8_t> message{static_cast<uint8_t>(i), 6, 6};
        for (int b = 0; b < 4; ++b) {
            message.push_back(static_cast<uint8_t>(i >> (8 * b)));
        }
        message.resize(19, 0);
        // The 23-byte receive header, then the message (one allocation: GCC
        // 12's bounds check misreads an insert after a fixed-size start).
        std::vector<uint8_t> object(23 + message.size(), 0);
        object[0] = 5;
        object[1] = static_cast<uint8_t>(message.size());
        std::copy(message.begin(), message.end(), object.begin() + 23);
        const std::vector<uint8_t> frame = sim::RadioChipSim::frame(4, 1, 2, object);
        bytesSent += frame.size();
        std::this_thread::sleep_until(start +
                                      std::chrono::microseconds(static_cast<long>(bytesSent / kBytesPerSecond * 1e6)));
        chip.sendRaw(frame);
        sentAt[static_cast<size_t>(i)] = Clock::now();
    }
    periphd.join();

    std::vector<double> latencies;
    for (int i = 0; i < messages; ++i) {
        if (arrivedAt[static_cast<size_t>(i)] != Clock::time_point{}) {
            latencies.push_back(std::chrono::duration<double, std::micro>(arrivedAt[static_cast<size_t>(i)] -
                                                                          sentAt[static_cast<size_t>(i)])
                                    .count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("messages sent %d, arrived %d, lost %d, %.0f messages/s offered (%.0f bytes/s)\n", messages,
                arrived.load(), messages - arrived.load(), messages / seconds, bytesSent / seconds);
    if (!latencies.empty()) {
        std::printf("latency UART to /DevMqttQ: p50 %.0f us, p99 %.0f us, max %.0f us\n",
                    latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100], latencies.back());
    }
    return arrived == messages ? 0 : 2;
}
