// The road of one alarm, measured by hand (not a test): every program of the
// board under its supervisor, the radio chip on the UART.
//
//   build/bench/tests/support/ipcns_run build/bench/tests/system/alarm_road_bench
//       [detections] [uart seconds] [--busy]
//   build/bench/tests/support/ipcns_run build/bench/tests/system/alarm_road_bench --idle [seconds]
//
// (the optimised build: cmake --preset bench && cmake --build --preset bench
// --target alarm_road_bench ipcns_run; the test build's works too, slower).
//
// 1. The UART at its full rate (921,600 baud): the magnet's messages, opening
//    and closing, as fast as the link carries them, with the partition
//    disarmed; how many reached periphd (each is answered with a handshake
//    on the UART), how many radiod dropped and logged because "/DevMqttQ"
//    stayed full, how many handshakes were lost and logged (periphd could not
//    queue them, or the chip left radiod's send unanswered), each thread's
//    wake-ups per message, the most messages the queue ever held, whether the board
//    was power-cycled, and the CPU periphd, radiod and frontd spent per
//    message (including the database writes that follow within 1.5 s). With
//    --busy a busy loop runs on every core meanwhile (every core the bench
//    may use: under taskset, those). The run fails (exit code 2) when a
//    message was neither answered nor dropped by radiod, a handshake was
//    lost (not queued by periphd, or its send left unanswered by the chip),
//    or "/DevMqttQ" held more than half of its room. A handshake does not
//    name its message, and the magnet also replies to periphd's
//    configuration during the flood: the chip counts every message it sent
//    and the magnet its replies (its configuration responses ask for no
//    handshake), so the flood's are told from the replies by number. 0 detections
//    measure the flood alone.
//    --idle: the board left alone (nothing sent) for the given seconds
//    (60), from 5 s after cellnetd's modem start-up ended: each program's
//    wake-ups per second (voluntary context switches of all its threads),
//    its threads that woke at least once in ten seconds, and how many
//    clients the broker timed out (none while the keep-alives go).
// 2. One POSIX queue hop and one broker hop (p50), on the same machine; the
//    road's floor is 4 queue hops and 2 broker hops. Then the machine's own
//    wake-up tail: a record along 16 threads that sleep in mq_receive, after
//    quiet gaps of 0 to 1 s (the road hands its record along about as many
//    sleeping threads): with two broker hops, the cold floor of a road that
//    starts after quiet.
// 3. Detections in the armed full partition, each after a quiet gap of 0 to
//    3 s (spread evenly, in a shuffled order): the time from the chip's write
//    of the opening to the station frame with its SRT event on
//    "Process/DIAL_MANAGER" (p50, p99, max), and the processing share (the
//    time less the 456 ms of designed waits: periphd's partition timer of
//    1 + 250 ms, the messenger's pause of 105 ms and group timer of 100 ms)
//    against the warm floor and against the cold floor.
//    A long run (400 detections or more, a soak: about 2 s a detection) prints
//    the programs' resident memory every 100 detections and whether the
//    anonymous part of each (heap and stacks; file pages come and go with the
//    machine's page cache) stayed within kFlatBoundKiB after the warm-up (the
//    first 200 detections).
#include "alarm_road.h"
#include "boardenv.h"
#include "rf_mdl_vtl.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mqueue.h>
#include <sched.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// A fresh POSIX queue of the board for the bench's own hops; its name is
// removed at once, so nothing is left behind.
mqd_t benchQueue(const std::string &name, long messages, long size)
{
    const std::string ipcName = boardenv::ipcName(name);
    struct mq_attr attributes {};
    attributes.mq_maxmsg = messages;
    attributes.mq_msgsize = size;
    mq_unlink(ipcName.c_str());
    const mqd_t queue = mq_open(ipcName.c_str(), O_RDWR | O_CREAT, 0600, &attributes);
    mq_unlink(ipcName.c_str());
    return queue;
}

// One message from a thread to another through a POSIX queue of the board.
double queueHop()
{
    const mqd_t queue = benchQueue("/benchHopQ", 10, 64);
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
    return percentile(hops, 0.5);
}

struct Spread {
    double p50 = 0.0;
    double p99 = 0.0;
    double max = 0.0;
};

// The machine's own tail: a record handed along a chain of threads, each
// asleep in mq_receive until its record comes, after quiet gaps like the
// detections' (no program, no file, no broker). The road hands its record
// along about as many sleeping threads; a waking thread's delay here is the
// machine's, not the road's.
Spread wakeChain(int hops, int rounds, double maxGapSeconds)
{
    std::vector<mqd_t> queues;
    for (int i = 0; i <= hops; ++i) {
        queues.push_back(benchQueue("/benchChainQ" + std::to_string(i), 4, 8));
        if (queues.back() == static_cast<mqd_t>(-1)) {
            return {};
        }
    }
    std::vector<std::thread> links;
    for (int i = 0; i < hops; ++i) {
        links.emplace_back([&queues, i] {
            char record[8];
            for (;;) {
                const ssize_t n = mq_receive(queues[i], record, sizeof record, nullptr);
                mq_send(queues[i + 1], record, n > 0 ? static_cast<size_t>(n) : 1, 0);
                if (n <= 0 || record[0] == 'q') {
                    return;
                }
            }
        });
    }
    std::vector<double> gaps;
    for (int i = 0; i < rounds; ++i) {
        gaps.push_back(rounds > 1 ? maxGapSeconds * i / (rounds - 1) : 0.0);
    }
    std::shuffle(gaps.begin(), gaps.end(), std::mt19937(20261216));
    std::vector<double> times;
    char record[8];
    for (const double gap : gaps) {
        std::this_thread::sleep_for(std::chrono::duration<double>(gap));
        const Clock::time_point sent = Clock::now();
        mq_send(queues[0], "r", 1, 0);
        mq_receive(queues[hops], record, sizeof record, nullptr);
        times.push_back(ms(Clock::now() - sent));
    }
    mq_send(queues[0], "q", 1, 0);
    mq_receive(queues[hops], record, sizeof record, nullptr);
    for (std::thread &link : links) {
        link.join();
    }
    for (const mqd_t q : queues) {
        mq_close(q);
    }
    return {percentile(times, 0.5), percentile(times, 0.99), *std::max_element(times.begin(), times.end())};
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

// One file of a thread's /proc folder, without its last line feeds.
std::string taskFile(const std::filesystem::path &task, const char *file)
{
    std::string text = paneltest::readFile(task / file);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Each thread of a process: its name, state and where in the kernel it waits.
std::string threadStates(pid_t pid)
{
    std::string out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks)) {
        const std::string stat = taskFile(task.path(), "stat");
        const size_t close = stat.rfind(')');
        out += "  " + taskFile(task.path(), "comm") + " " +
               (close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?") + " " +
               taskFile(task.path(), "wchan") + "\n";
    }
    return out;
}

// How often each thread of a process has gone to sleep so far (its
// voluntary context switches: each is a later wake-up), by thread id.
std::map<std::string, long> sleepsByThread(pid_t pid)
{
    std::map<std::string, long> sleeps;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        const long count = paneltest::statusValue(task.path() / "status", "voluntary_ctxt_switches:");
        if (count >= 0) {
            sleeps[taskFile(task.path(), "comm") + "[" + task.path().filename().string() + "]"] = count;
        }
    }
    return sleeps;
}

// The wake-ups per message of the threads that woke at least once for every
// twentieth message, from two counts of sleepsByThread.
std::string wakeUpsPerMessage(const std::map<std::string, long> &before, const std::map<std::string, long> &after,
                              long messages)
{
    std::string out;
    double total = 0.0;
    for (const auto &[thread, count] : after) {
        const auto was = before.find(thread);
        const double each =
            static_cast<double>(count - (was == before.end() ? 0 : was->second)) / static_cast<double>(messages);
        total += each;
        if (each >= 0.05) {
            char text[96];
            std::snprintf(text, sizeof text, " %s %.2f", thread.c_str(), each);
            out += text;
        }
    }
    char sum[32];
    std::snprintf(sum, sizeof sum, " (all threads %.2f)", total);
    return out + sum;
}

// User and system CPU of a process so far, in seconds.
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0.0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0.0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) { // utime, stime
            ticks += std::atof(field.c_str());
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A busy loop on every core the bench may run on (under taskset, those
// cores only), in processes of its own, until stopped.
class BusyLoop {
  public:
    explicit BusyLoop(bool on)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                              ? CPU_COUNT(&allowed)
                              : static_cast<int>(std::thread::hardware_concurrency());
        for (int i = 0; on && i < std::max(1, cores); ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~BusyLoop()
    {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

  private:
    std::vector<pid_t> pids_;
};

// The programs' resident memory over a long run: a sample every so many
// detections, and the spread of each program's anonymous part after the
// warm-up against a bound.
class MemoryWatch {
  public:
    static constexpr int kWarmUpDetections = 200;
    static constexpr int kEvery = 100;
    static constexpr long kFlatBoundKiB = 1024;

    explicit MemoryWatch(const std::string &root)
    {
        const std::pair<const char *, const char *> programs[] = {
            {"upkeepd", UPKEEPD_PATH},     {"seriald", SERIALD_PATH}, {"supplyd", SUPPLYD_PATH},
            {"radiod", RADIOD_PATH},       {"periphd", PERIPHD_PATH}, {"security", SECURITY_PATH},
            {"messenger", MESSENGER_PATH}, {"frontd", FRONTD_PATH},   {"cloudlinkd", CLOUDLINKD_PATH},
            {"cellnetd", CELLNETD_PATH}};
        for (const auto &[name, path] : programs) {
            programs_.push_back({name, paneltest::boardProcess(path, root), {}});
        }
        start_ = Clock::now();
    }

    /* After each detection: a line every kEvery detections. */
    void detected(int done)
    {
        if (done % kEvery != 0) {
            return;
        }
        std::string line;
        for (Program &p : programs_) {
            const long anonymous = paneltest::statusValue("/proc/" + std::to_string(p.pid) + "/status", "RssAnon:");
            if (done >= kWarmUpDetections) {
                p.afterWarmUp.push_back(anonymous);
            }
            line +=
                " " + p.name + " " + std::to_string(anonymous) + "/" + std::to_string(paneltest::residentKiB(p.pid));
        }
        std::printf("resident memory (KiB, anonymous/all) after %d detections, %.1f min:%s\n", done,
                    std::chrono::duration<double>(Clock::now() - start_).count() / 60.0, line.c_str());
        std::fflush(stdout);
    }

    /* Each program's lowest and highest sample after the warm-up. */
    void summary() const
    {
        bool flat = true;
        std::string line;
        for (const Program &p : programs_) {
            if (p.afterWarmUp.empty()) {
                continue;
            }
            const auto [low, high] = std::minmax_element(p.afterWarmUp.begin(), p.afterWarmUp.end());
            const bool within = *low > 0 && *high - *low <= kFlatBoundKiB;
            flat = flat && within;
            line +=
                " " + p.name + " " + std::to_string(*low) + "-" + std::to_string(*high) + (within ? "" : " (NOT FLAT)");
        }
        if (line.empty()) {
            std::printf("resident memory: too few detections for a sample after the warm-up\n");
            return;
        }
        std::printf("anonymous resident memory after the warm-up (%d detections), lowest-highest KiB:%s\n",
                    kWarmUpDetections, line.c_str());
        std::printf("anonymous resident memory %s within %ld KiB after the warm-up\n",
                    flat ? "FLAT: every program" : "NOT FLAT: not every program", kFlatBoundKiB);
    }

  private:
    struct Program {
        std::string name;
        pid_t pid;
        std::vector<long> afterWarmUp;
    };
    std::vector<Program> programs_;
    Clock::time_point start_;
};

// How many records radiod logged as dropped (its count when periphd read
// "/DevMqttQ" again, or when the object queue took frames again), and
// whether it logged a drop at all.
size_t droppedByRadiod(const std::string &logs, bool &anyDrop)
{
    anyDrop = logs.find("dropped, the next ones are dropped while it stays full") != std::string::npos;
    anyDrop = anyDrop || logs.find("RadioCom object queue full") != std::string::npos;
    size_t total = 0;
    for (const std::string marker : {"Periphd reads DevMgrQueue again: ", "RadioCom object queue takes frames again: "}) {
        for (size_t at = logs.find(marker); at != std::string::npos; at = logs.find(marker, at + 1)) {
            total += std::strtoul(logs.c_str() + at + marker.size(), nullptr, 10);
        }
    }
    return total;
}

// How many lines of the logs hold a text.
size_t linesWith(const std::string &logs, const std::string &text)
{
    size_t n = 0;
    for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + text.size())) {
        ++n;
    }
    return n;
}

// Handshakes periphd could not queue for radiod (logged each time).
size_t handshakesNotQueued(const std::string &logs)
{
    return linesWith(logs, "Failed to send message to Rf manager direct message queue");
}

// Sends of radiod that the chip left unanswered (logged each time).
size_t sendsUnanswered(const std::string &logs)
{
    return linesWith(logs, "TX object failed to send");
}

// The program a board process runs (the name of its executable).
std::string programName(pid_t pid)
{
    std::error_code error;
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? taskFile("/proc/" + std::to_string(pid), "comm") : exe.filename().string();
}

// An idle board: every process of the board left alone for the given
// seconds; each one's wake-ups per second (all its threads' voluntary
// context switches) and the threads that woke at least every ten seconds.
void idleWakeUps(paneltest::ProgramBoard &board, int seconds)
{
    const std::vector<pid_t> pids = paneltest::boardProcesses(board.board().root());
    std::map<pid_t, std::map<std::string, long>> before;
    for (const pid_t pid : pids) {
        before[pid] = sleepsByThread(pid);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::vector<std::pair<double, std::string>> lines;
    double total = 0.0;
    for (const pid_t pid : pids) {
        const std::map<std::string, long> after = sleepsByThread(pid);
        double all = 0.0;
        std::string threads;
        for (const auto &[thread, count] : after) {
            const auto was = before[pid].find(thread);
            const double each = static_cast<double>(count - (was == before[pid].end() ? 0 : was->second)) / seconds;
            all += each;
            if (each >= 0.1) {
                char text[96];
                std::snprintf(text, sizeof text, " %s %.2f", thread.c_str(), each);
                threads += text;
            }
        }
        total += all;
        char line[64];
        std::snprintf(line, sizeof line, "  %-18s %6.2f /s:", programName(pid).c_str(), all);
        lines.emplace_back(all, line + threads);
    }
    std::sort(lines.rbegin(), lines.rend());
    // The clients sleep up to a keep-alive: the broker must not have found
    // one silent past its keep-alive's grace.
    const std::string brokerLog = board.broker().log();
    std::printf("idle board for %d s, %zu processes: %.2f wake-ups a second in all; clients the broker timed out "
                "since it started: %zu\n",
                seconds, pids.size(), total, linesWith(brokerLog, "exceeded timeout"));
    for (const auto &line : lines) {
        std::printf("%s\n", line.second.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args;
    bool busy = false;
    bool idle = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0) {
            busy = true;
        } else if (std::strcmp(argv[i], "--idle") == 0) {
            idle = true;
        } else {
            args.emplace_back(argv[i]);
        }
    }
    Road road;
    if (!road.start()) {
        std::fprintf(stderr, "the board did not start:\n%s\n", road.diagnostics().c_str());
        return 1;
    }
    if (idle) {
        // The board's start-up work done: cellnetd's modem start-up (a data
        // call polled each second) ends in its monitoring, then the database
        // writes and first reports settle.
        for (const Clock::time_point until = Clock::now() + std::chrono::seconds(60);
             Clock::now() < until && !road.logsContain("-> LTE_monitor");) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        idleWakeUps(road.board, args.size() > 0 ? std::max(1, std::atoi(args[0].c_str())) : 60);
        return road.nothingEndedOrRebooted() ? 0 : 1;
    }
    const int detections = args.size() > 0 ? std::max(0, std::atoi(args[0].c_str())) : 40;
    const int uartSeconds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 5;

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
    const pid_t periphd = paneltest::boardProcess(PERIPHD_PATH, road.board.board().root());
    const pid_t radiod = paneltest::boardProcess(RADIOD_PATH, road.board.board().root());
    const pid_t frontd = paneltest::boardProcess(FRONTD_PATH, road.board.board().root());
    // Handshakes answer the flood and the radio messages of the devices'
    // stand-ins (the magnet's replies to periphd's configuration): both
    // counted from here.
    const size_t handshakesBefore = road.handshakes();
    const size_t chipMessagesBefore = road.chip->sentObjects(1, 2);
    const size_t configResponsesBefore = sim::demoMagnetReplies().configResponses;
    const size_t configurationStepsBefore = road.configurationSteps();
    // The messages that ask for a handshake since the baseline: all the chip
    // sent but the magnet's configuration responses (the panel answers none).
    const auto awaitingHandshake = [&] {
        return road.chip->sentObjects(1, 2) - chipMessagesBefore -
               (sim::demoMagnetReplies().configResponses - configResponsesBefore);
    };
    uint8_t number = 0;
    long sent = 0;
    long unwritten = 0;
    double periphdCpu = 0.0;
    double radiodCpu = 0.0;
    double frontdCpu = 0.0;
    std::map<std::string, long> periphdSleeps;
    std::map<std::string, long> radiodSleeps;
    std::string periphdWakeUps;
    std::string radiodWakeUps;
    std::map<std::string, long> frontdSleeps;
    std::string frontdWakeUps;
    {
        BusyLoop loop(busy);
        periphdCpu = -cpuSeconds(periphd);
        radiodCpu = -cpuSeconds(radiod);
        frontdCpu = -cpuSeconds(frontd);
        periphdSleeps = sleepsByThread(periphd);
        frontdSleeps = sleepsByThread(frontd);
        radiodSleeps = sleepsByThread(radiod);
        // A write the UART never took (nobody read it for 10 s) is not sent.
        const auto send = [&](bool open) {
            if (road.chip->sendObject(1, 2, sim::demoMagnetMessage(open, ++number))) {
                ++sent;
            } else {
                ++unwritten;
            }
        };
        const Clock::time_point start = Clock::now();
        for (Clock::time_point next = start; Clock::now() - start < std::chrono::seconds(uartSeconds);
             next += perMessage) {
            std::this_thread::sleep_until(next);
            send(sent % 2 == 0);
        }
        // The magnet ends closed whatever the count, so the partition arms.
        if (sent % 2 == 1) {
            send(false);
        }
        // Every message answered, dropped by radiod or its handshake lost (each
        // logged), the stand-ins' replies included.
        bool accounted = false;
        for (const Clock::time_point until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
            bool any = false;
            const std::string logs = road.board.programLogs();
            if (road.handshakes() - handshakesBefore + droppedByRadiod(logs, any) + handshakesNotQueued(logs) +
                    sendsUnanswered(logs) >=
                awaitingHandshake()) {
                accounted = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!accounted) {
            std::fprintf(stderr,
                         "messages neither answered nor dropped nor their handshakes lost after 30 s; periphd's "
                         "threads:\n%sradiod's:\n%s%s\n",
                         threadStates(periphd).c_str(), threadStates(radiod).c_str(), road.diagnostics().c_str());
            std::fprintf(stderr, "frames the chip received from radiod:\n%s", road.receivedFrames().c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the coalesced database writes
        periphdCpu += cpuSeconds(periphd);
        radiodCpu += cpuSeconds(radiod);
        frontdCpu += cpuSeconds(frontd);
        periphdWakeUps = wakeUpsPerMessage(periphdSleeps, sleepsByThread(periphd), sent);
        radiodWakeUps = wakeUpsPerMessage(radiodSleeps, sleepsByThread(radiod), sent);
        frontdWakeUps = wakeUpsPerMessage(frontdSleeps, sleepsByThread(frontd), sent);
    }
    sampling = false;
    sampler.join();
    // A handshake does not name its message: those beyond the stand-ins'
    // replies that ask for one are the flood's (all of them when every such
    // reply was answered; the verdict below needs that too).
    const size_t handshakes = road.handshakes() - handshakesBefore;
    const size_t replies = awaitingHandshake() - static_cast<size_t>(sent);
    const size_t answered = handshakes > replies ? handshakes - replies : 0;
    bool anyDrop = false;
    const std::string logs = road.board.programLogs();
    const size_t dropped = droppedByRadiod(logs, anyDrop);
    const size_t notQueued = handshakesNotQueued(logs);
    const size_t unanswered = sendsUnanswered(logs);
    std::printf(
        "UART at 921,600 baud for %d s%s: %ld messages of %zu bytes sent (%ld more not taken by the UART), "
        "%zu answered by periphd (%.1f%%; %zu handshakes in all, %zu of them for the devices' %zu replies to "
        "periphd's configuration that ask for one), "
        "%zu dropped by radiod and logged%s, %zu handshakes periphd could not queue and %zu sends the chip left "
        "unanswered (each logged); /DevMqttQ held at most %ld of %d messages (%s); board %s\n",
        uartSeconds, busy ? " beside a busy loop on every core" : "", sent, frameBytes, unwritten, answered,
        100.0 * static_cast<double>(answered) / static_cast<double>(sent), handshakes, std::min(handshakes, replies),
        replies, dropped,
        anyDrop && dropped == 0 ? " (a drop logged, its count not yet)" : "", notQueued, unanswered, mostQueued.load(),
        static_cast<int>(DEV_MQTT_QUEUE_MESSAGES),
        mostQueued.load() >= static_cast<int>(DEV_MQTT_QUEUE_MESSAGES) ? "it filled" : "never full",
        road.nothingEndedOrRebooted() ? "never power-cycled" : "POWER-CYCLED or a program ended");
    // A step is sent again with each message of the device until its answer
    // is read: behind a backlog, once per message.
    std::printf("configuration steps to the magnet: %zu sent, %u configuration responses and %zu device-information "
                "replies from it\n",
                road.configurationSteps() - configurationStepsBefore,
                sim::demoMagnetReplies().configResponses - static_cast<unsigned>(configResponsesBefore), replies);
    if (periphd > 0 && radiod > 0 && frontd > 0 && sent > 0) {
        std::printf("CPU per message: periphd %.0f us, radiod %.0f us, frontd %.0f us (%.2f of periphd's) (%.2f s, "
                    "%.2f s and %.2f s for %ld messages)\n",
                    periphdCpu * 1e6 / static_cast<double>(sent), radiodCpu * 1e6 / static_cast<double>(sent),
                    frontdCpu * 1e6 / static_cast<double>(sent), periphdCpu > 0 ? frontdCpu / periphdCpu : 0.0,
                    periphdCpu, radiodCpu, frontdCpu, sent);
        std::printf("wake-ups per message: periphd%s; radiod%s; frontd%s\n", periphdWakeUps.c_str(),
                    radiodWakeUps.c_str(), frontdWakeUps.c_str());
    } else {
        std::printf("CPU per message: periphd, radiod or frontd not found in /proc\n");
    }
    // Every message answered or, when the link cannot keep up, dropped and
    // counted by radiod; no handshake lost (not queued by periphd, or a send
    // the chip left unanswered); the queue to periphd never more than half
    // full. A dropped message may be a reply, so the flood's messages and
    // the replies are accounted for together: nothing lost means handshakes
    // + drops cover both (a dropped configuration response, which asks for
    // no handshake, would hide one lost message: radiod drops only when
    // "/DevMqttQ" is full, which fails the run anyway).
    const long halfQueue = static_cast<long>(DEV_MQTT_QUEUE_MESSAGES) / 2;
    const size_t arrived = static_cast<size_t>(sent) + replies;
    const size_t lost = handshakes + dropped >= arrived ? 0 : arrived - handshakes - dropped;
    const bool floodPassed = lost == 0 && notQueued == 0 && unanswered == 0 && mostQueued.load() <= halfQueue;
    std::printf("flood verdict: %s (%s%zu of %zu messages, the flood's %ld and %zu replies, neither answered nor "
                "dropped by radiod; %zu handshakes not queued, %zu sends unanswered; /DevMqttQ at most %ld, "
                "half is %ld)\n",
                floodPassed ? "PASS" : "FAIL",
                dropped > 0 ? "at least (radiod's drops count its other records too) " : "", lost, arrived, sent,
                replies, notQueued, unanswered, mostQueued.load(), halfQueue);
    std::fflush(stdout);
    if (detections == 0) {
        return floodPassed ? 0 : 2;
    }

    // 2. The hops.
    const double queue = queueHop();
    const double broker = brokerHop(road.board);
    std::printf("one POSIX queue hop p50 %.3f ms, one broker hop p50 %.3f ms (broker/queue %.1f)\n", queue, broker,
                queue > 0 ? broker / queue : 0.0);
    constexpr int kChainHops = 16;
    const Spread chain = wakeChain(kChainHops, 60, 1.0);
    std::printf(
        "the machine's wake-up tail: a record along %d sleeping threads (POSIX queues) after quiet gaps of 0 to "
        "1 s, 60 rounds: p50 %.3f ms, p99 %.3f ms (p50 %+.1f), max %.3f ms (p50 %+.1f)\n",
        kChainHops, chain.p50, chain.p99, chain.p99 - chain.p50, chain.max, chain.max - chain.p50);

    // 3. Detections in the armed full partition.
    if (!road.armFull()) {
        std::fprintf(stderr, "the partition did not arm:\n%s\n", road.diagnostics().c_str());
        return 1;
    }
    // Quiet gaps 0 to 3 s, spread evenly and shuffled.
    std::vector<double> gaps;
    for (int i = 0; i < detections; ++i) {
        gaps.push_back(detections > 1 ? 3.0 * i / (detections - 1) : 0.0);
    }
    std::shuffle(gaps.begin(), gaps.end(), std::mt19937(20261215));
    const pid_t messenger = paneltest::boardProcess(MESSENGER_PATH, road.board.board().root());
    const long messengerBefore = paneltest::residentKiB(messenger);
    std::unique_ptr<MemoryWatch> memory;
    if (detections >= 400) {
        memory = std::make_unique<MemoryWatch>(road.board.board().root());
    }
    std::vector<double> latency;
    std::map<std::string, std::vector<double>> stages; // topic -> its first record after each write
    std::vector<std::string> roads;                    // each detection's stages, for the slow ones
    std::vector<double> writtenAt;                     // monotonic seconds of each write, to match a trace
    for (int i = 0; i < detections; ++i) {
        const size_t handshakes = road.handshakes();
        road.chip->sendObject(1, 2, sim::demoMagnetMessage(false, ++number));
        waitUntil([&] { return road.handshakes() > handshakes; }, std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::duration<double>(gaps[i]));
        const size_t frames = road.framesWith("SRT");
        const Clock::time_point written = Clock::now();
        road.chip->sendObject(1, 2, sim::demoMagnetMessage(true, ++number));
        const bool reached = waitUntil([&] { return road.framesWith("SRT") > frames; }, std::chrono::seconds(10));
        if (memory) {
            memory->detected(i + 1);
        }
        if (!reached) {
            std::fprintf(stderr, "detection %d reached no station frame\n", i);
            continue;
        }
        // The spy's own receive times: the bench's polling adds nothing.
        const paneltest::SpyRecord frame = road.lastFrameWith("SRT");
        latency.push_back(ms(frame.at - written));
        writtenAt.push_back(std::chrono::duration<double>(written.time_since_epoch()).count());
        std::map<std::string, bool> seen;
        std::string trace;
        for (const paneltest::SpyRecord &r : road.spy->records()) {
            if (r.at >= written && r.at <= frame.at && !seen[r.topic]) {
                seen[r.topic] = true;
                stages[r.topic].push_back(ms(r.at - written));
                char stage[160];
                std::snprintf(stage, sizeof stage, " %s %.3f", r.topic.c_str(), ms(r.at - written));
                trace += stage;
            }
        }
        roads.push_back(trace);
    }
    const long messengerAfter = paneltest::residentKiB(messenger);
    std::printf("messenger resident memory: %ld KiB before the detections, %ld KiB after (%+.1f KiB an alarm)\n",
                messengerBefore, messengerAfter,
                latency.empty() ? 0.0 : static_cast<double>(messengerAfter - messengerBefore) / latency.size());
    if (memory) {
        memory->summary();
    }
    constexpr double kDesignedWaits = 251.0 + 105.0 + 100.0;
    const double floor = 4 * queue + 2 * broker;
    // After quiet every hand-off wakes a sleeping thread: the wake chain's
    // p50 (as many hand-offs as the road has) and the two broker hops.
    const double coldFloor = chain.p50 + 2 * broker;
    const double p50 = percentile(latency, 0.5);
    const double p99 = percentile(latency, 0.99);
    const double most = latency.empty() ? 0.0 : *std::max_element(latency.begin(), latency.end());
    std::printf("chip write to station frame over %zu detections after quiet gaps of 0 to 3 s: p50 %.1f ms, p99 %.1f "
                "ms (p50 %+.1f), max %.1f ms (p50 %+.1f)\n",
                latency.size(), p50, p99, p99 - p50, most, most - p50);
    std::printf("processing (p50 less the %.0f ms of designed waits): %.2f ms against a floor of %.2f ms (4 queue "
                "hops and 2 broker hops): %.1fx\n",
                kDesignedWaits, p50 - kDesignedWaits, floor, floor > 0 ? (p50 - kDesignedWaits) / floor : 0.0);
    std::printf("processing against the cold floor of the same run, %.2f ms (the wake chain's p50 and 2 broker "
                "hops): %.1fx\n",
                coldFloor, coldFloor > 0 ? (p50 - kDesignedWaits) / coldFloor : 0.0);
    // Where the time goes: each topic's first record after the write (p50).
    std::vector<std::pair<double, std::string>> order;
    for (const auto &stage : stages) {
        order.emplace_back(percentile(stage.second, 0.5), stage.first);
    }
    std::sort(order.begin(), order.end());
    for (const auto &stage : order) {
        std::printf("  %9.3f ms  %s (%zu of %zu detections)\n", stage.first, stage.second.c_str(),
                    stages[stage.second].size(), latency.size());
    }
    for (size_t i = 0; i < latency.size(); ++i) {
        if (latency[i] > p50 + 2.0) {
            std::printf("  slow (p50 %+.1f ms, written at %.6f s monotonic):%s\n", latency[i] - p50, writtenAt[i],
                        roads[i].c_str());
        }
    }
    std::printf("programs: %s\n", road.nothingEndedOrRebooted() ? "none ended, no power cycle" : "NOT all running");
    return floodPassed ? 0 : 2;
}
