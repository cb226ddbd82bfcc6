// The road of one alarm, measured by hand (not a test): every program of the
// board under its supervisor, the radio chip on the UART.
//
//   build/test/tests/support/ipcns_run build/test/tests/system/alarm_road_bench [detections] [uart seconds]
//
// 1. The UART at its full rate (921,600 baud): the magnet's messages, opening
//    and closing, as fast as the link carries them, with the partition
//    disarmed; how many reached periphd (each is answered with a handshake
//    on the UART), the most messages "/DevMqttQ" ever held and whether it
//    filled (radiod power-cycles the board when a write to it fails).
// 2. One POSIX queue hop and one broker hop (p50), on the same machine.
// 3. Detections one after the other in the armed full partition: the time
//    from the chip's write of the opening to the station frame with its SRT
//    event on "Process/DIAL_MANAGER" (p50, p99), and its ratio to the hops.
#include "alarm_road.h"
#include "boardenv.h"
#include "rf_mdl_vtl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mqueue.h>
#include <thread>

using Clock = std::chrono::steady_clock;
using namespace alarmroad;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

bool waitUntil(const std::function<bool()> &condition, Clock::duration limit)
{
    const Clock::time_point until = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// One message from a thread to another through a POSIX queue of the board.
double queueHop()
{
    const std::string name = boardenv::ipcName("/benchHopQ");
    struct mq_attr attributes {};
    attributes.mq_maxmsg = 10;
    attributes.mq_msgsize = 64;
    mq_unlink(name.c_str());
    const mqd_t queue = mq_open(name.c_str(), O_RDWR | O_CREAT, 0600, &attributes);
    if (queue == static_cast<mqd_t>(-1)) {
        return 0.0;
    }
    std::vector<double> hops;
    for (int i = 0; i < 2000; ++i) {
        std::atomic<bool> received{false};
        Clock::time_point at;
        std::thread reader([&] {
            char buffer[64];
            mq_receive(queue, buffer, sizeof buffer, nullptr);
            at = Clock::now();
            received = true;
        });
        std::this_thread::sleep_for(std::chrono::microseconds(100)); // the reader waits in mq_receive
        const Clock::time_point sent = Clock::now();
        mq_send(queue, "hop", 4, 0);
        reader.join();
        hops.push_back(ms(at - sent));
    }
    mq_close(queue);
    mq_unlink(name.c_str());
    return percentile(hops, 0.5);
}

// One record from a client through the broker to another client.
double brokerHop(paneltest::ProgramBoard &board)
{
    paneltest::SpySubscriber from(board.broker().port(), board.broker().host());
    paneltest::SpySubscriber to(board.broker().port(), board.broker().host());
    to.subscribe("Process/UNITTEST_MDL");
    std::vector<double> hops;
    for (int i = 0; i < 300; ++i) {
        const size_t before = to.count();
        const Clock::time_point sent = Clock::now();
        from.publishRecord("Process/UNITTEST_MDL", "BENCH", 1, TOPIC_UNITTEST_MDL);
        if (!waitUntil([&] { return to.count() > before; }, std::chrono::seconds(5))) {
            break;
        }
        hops.push_back(ms(Clock::now() - sent));
    }
    return percentile(hops, 0.5);
}

} // namespace

int main(int argc, char **argv)
{
    const int detections = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int uartSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Road road;
    if (!road.start()) {
        std::fprintf(stderr, "the board did not start:\n%s\n", road.diagnostics().c_str());
        return 1;
    }

    // 1. The UART at 921,600 baud (10 bits a byte on the line).
    const size_t frameBytes = sim::RadioChipSim::frame(4, 1, 2, sim::demoMagnetMessage(true, 0)).size();
    const auto perMessage = std::chrono::nanoseconds(static_cast<long long>(frameBytes * 10 * 1e9 / 921600));
    std::atomic<bool> sampling{true};
    std::atomic<long> mostQueued{0};
    std::thread sampler([&] {
        const mqd_t dev = mq_open(boardenv::ipcName("/DevMqttQ").c_str(), O_RDONLY | O_NONBLOCK);
        while (sampling && dev != static_cast<mqd_t>(-1)) {
            struct mq_attr a {};
            if (mq_getattr(dev, &a) == 0 && a.mq_curmsgs > mostQueued) {
                mostQueued = a.mq_curmsgs;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const size_t handshakesBefore = road.handshakes();
    uint8_t number = 0;
    long sent = 0;
    const Clock::time_point start = Clock::now();
    for (Clock::time_point next = start; Clock::now() - start < std::chrono::seconds(uartSeconds); next += perMessage) {
        std::this_thread::sleep_until(next);
        road.chip->sendObject(1, 2, sim::demoMagnetMessage(sent % 2 == 0, ++number));
        ++sent;
    }
    waitUntil([&] { return road.handshakes() - handshakesBefore >= static_cast<size_t>(sent); },
              std::chrono::seconds(30));
    sampling = false;
    sampler.join();
    const size_t answered = road.handshakes() - handshakesBefore;
    std::printf("UART at 921,600 baud for %d s: %ld messages of %zu bytes sent, %zu answered by periphd (%.1f%%); "
                "/DevMqttQ held at most %ld of %d messages (%s); board %s\n",
                uartSeconds, sent, frameBytes, answered, 100.0 * static_cast<double>(answered) / sent,
                mostQueued.load(), static_cast<int>(DEV_MQTT_QUEUE_MESSAGES),
                mostQueued.load() >= static_cast<int>(DEV_MQTT_QUEUE_MESSAGES) ? "it filled" : "never full",
                road.nothingEndedOrRebooted() ? "never power-cycled" : "POWER-CYCLED or a program ended");

    // 2. The hops.
    const double queue = queueHop();
    const double broker = brokerHop(road.board);
    std::printf("one POSIX queue hop p50 %.3f ms, one broker hop p50 %.3f ms (broker/queue %.1f)\n", queue, broker,
                queue > 0 ? broker / queue : 0.0);

    // 3. Detections in the armed full partition.
    if (!road.armFull()) {
        std::fprintf(stderr, "the partition did not arm:\n%s\n", road.diagnostics().c_str());
        return 1;
    }
    std::vector<double> latency;
    for (int i = 0; i < detections; ++i) {
        const size_t handshakes = road.handshakes();
        road.chip->sendObject(1, 2, sim::demoMagnetMessage(false, ++number));
        waitUntil([&] { return road.handshakes() > handshakes; }, std::chrono::seconds(5));
        const size_t frames = road.framesWith("SRT");
        const Clock::time_point written = Clock::now();
        road.chip->sendObject(1, 2, sim::demoMagnetMessage(true, ++number));
        if (!waitUntil([&] { return road.framesWith("SRT") > frames; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "detection %d reached no station frame\n", i);
            continue;
        }
        latency.push_back(ms(Clock::now() - written));
    }
    const double p50 = percentile(latency, 0.5);
    std::printf("chip write to station frame over %zu detections: p50 %.1f ms, p99 %.1f ms (p50 = %.0f queue hops, "
                "%.0f broker hops; by design about 250 ms of it are periphd's wait before it reports a detection and "
                "205 ms the messenger's pause and group timer)\n",
                latency.size(), p50, percentile(latency, 0.99), queue > 0 ? p50 / queue : 0.0,
                broker > 0 ? p50 / broker : 0.0);
    std::printf("programs: %s\n", road.nothingEndedOrRebooted() ? "none ended, no power cycle" : "NOT all running");
    return 0;
}
