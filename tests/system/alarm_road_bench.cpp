// The road of one alarm, measured by hand (not a test): every program of the
// board under its supervisor, the radio chip on the UART.
//
//   build/bench/tests/support/ipcns_run --test-program build/bench/tests/system/alarm_road_bench
//       [detections] [uart seconds] [--busy] [--broker-store memory|disk|stop]
//   build/bench/tests/support/ipcns_run --test-program build/bench/tests/system/alarm_road_bench --idle [seconds]
//   build/bench/tests/system/alarm_road_bench --self-check   (the flood verdict's own check, no board)
//
// (the optimised build: cmake --preset bench && cmake --build --preset bench
// --target alarm_road_bench ipcns_run; the test build's works too, slower).
// It reads the checkout and places the board's files as a test does, so it
// keeps a test's capabilities (--test-program): the checkout may lie where
// the board's user may not enter.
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
//    or "/DevMqttQ" held more than half of its room; a failed verdict names
//    each criterion that failed with its figure. A handshake does not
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
//    road's floor is 4 queue hops and 2 broker hops, through a broker of the
//    bench's own that saves nothing on the way, so that the board's broker's
//    saves of its store stay in the road's processing (its hop is printed
//    beside it). --broker-store: the board's broker saves its store at every
//    change in memory (the board's way, the default), at every change on the
//    temporary folder's disk, or only at its stop. Then the machine's own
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
//    against the warm floor and against the cold floor; how often the
//    board's broker saved its store a detection, and the bench's own CPU
//    (it reads only the records that came since its last look, and its waits
//    wake at each record rather than polling).
//    A long run (400 detections or more, a soak: about 2 s a detection) prints
//    the programs' resident memory every 100 detections and whether the
//    anonymous part of each (heap and stacks; file pages come and go with the
//    machine's page cache) stayed within kFlatBoundKiB after the warm-up (the
//    first 200 detections).
#include "alarm_road.h"
#include "BoardUser.h"
#include "alarm_road_bench_children.h"
#include "boardenv.h"
#include "rf_mdl_vtl.h"

#include "TestUtil.h"
#include "shmem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <linux/magic.h>
#include <map>
#include <mqueue.h>
#include <mutex>
#include <optional>
#include <sched.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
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

// One record from a client through a broker to another client: from the
// publish to the receiving client's own receive time (a wait that wakes at
// the record, so no polling step is counted).
double brokerHop(const paneltest::MosquittoBroker &broker)
{
    paneltest::SpySubscriber from(broker.port(), broker.host());
    paneltest::SpySubscriber to(broker.port(), broker.host());
    to.subscribe("Process/UNITTEST_MDL");
    std::vector<double> hops;
    for (int i = 0; i < 300; ++i) {
        const size_t before = to.count();
        const Clock::time_point sent = Clock::now();
        from.publishRecord("Process/UNITTEST_MDL", "BENCH", 1, TOPIC_UNITTEST_MDL);
        Clock::time_point received;
        if (!to.waitFor(
                [&](const std::vector<paneltest::SpyRecord> &records) {
                    if (records.size() <= before) {
                        return false;
                    }
                    received = records[before].at;
                    return true;
                },
                std::chrono::seconds(5))) {
            break;
        }
        hops.push_back(ms(received - sent));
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

// The kind of file system a folder is on, in words.
std::string fileSystemOf(const std::string &folder)
{
    struct statfs fs {};
    if (statfs(folder.c_str(), &fs) != 0) {
        return "unknown";
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
    case TMPFS_MAGIC:
        return "tmpfs, in memory";
    case EXT4_SUPER_MAGIC:
        return "ext4, on a disk";
    default: {
        char text[48];
        std::snprintf(text, sizeof text, "file system type 0x%lx", static_cast<unsigned long>(fs.f_type));
        return text;
    }
    }
}

// User and system CPU so far, in seconds: of the whole bench (who is
// RUSAGE_SELF) or of the calling thread (RUSAGE_THREAD).
double ownCpuSeconds(int who)
{
    struct rusage usage {};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
        const pid_t bench = getpid();
        for (int i = 0; on && i < std::max(1, cores); ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Ends with the bench, whatever ends it; a stop signal is
                // not the bench's to take here.
                signal(SIGINT, SIG_DFL);
                signal(SIGTERM, SIG_DFL);
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != bench) {
                    _exit(0);
                }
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

// What the bench follows of the road, read only from where it last stopped
// (the chip's frames and the spy's records only grow): a wait looks at what
// came since, under the record's own lock, and wakes at each new record
// rather than polling. Copying every record at each poll cost the bench a
// share of a core that grew with the detections.
class RoadFollower {
  public:
    explicit RoadFollower(Road &road) : road_(road) {}

    /* Handshakes radiod wrote on the UART so far. */
    size_t handshakes()
    {
        waitForHandshakesBeyond(0, std::chrono::milliseconds(0));
        return handshakes_;
    }
    /* Bounded wait until radiod wrote more than n handshakes in all. */
    bool waitForHandshakesBeyond(size_t n, std::chrono::milliseconds limit)
    {
        return road_.chip->waitFor(
            [&](const std::vector<sim::ChipFrame> &frames) {
                for (; chipRead_ < frames.size(); ++chipRead_) {
                    handshakes_ += Road::isHandshake(frames[chipRead_]) ? 1 : 0;
                }
                return handshakes_ > n;
            },
            limit);
    }

    /* The spy's records so far are not read. */
    void skipRecords() { spyRead_ = road_.spy->count(); }
    /* Hands each spy record that came since the last one read to visit,
     * until visit returns true for one (bounded wait). */
    bool readRecordsUntil(const std::function<bool(const paneltest::SpyRecord &)> &visit,
                          std::chrono::milliseconds limit)
    {
        return road_.spy->waitFor(
            [&](const std::vector<paneltest::SpyRecord> &records) {
                while (spyRead_ < records.size()) {
                    if (visit(records[spyRead_++])) {
                        return true;
                    }
                }
                return false;
            },
            limit);
    }

  private:
    Road &road_;
    size_t chipRead_ = 0;
    size_t handshakes_ = 0;
    size_t spyRead_ = 0;
};

// The flood's figures for its verdict.
struct FloodFigures {
    size_t sent = 0;       // the flood's messages the UART took
    size_t replies = 0;    // the devices' replies meanwhile that ask for a handshake
    size_t handshakes = 0; // every handshake radiod wrote since the flood began
    size_t dropped = 0;    // what radiod logged as dropped (its other records too)
    size_t notQueued = 0;  // handshakes periphd could not queue for radiod (logged)
    size_t unanswered = 0; // sends of radiod the chip left unanswered (logged)
    long mostQueued = 0;   // the most "/DevMqttQ" held
    long queueRoom = 0;    // its room
};

// The name of each criterion in a failed verdict.
constexpr const char *kLostCriterion = "messages lost";
constexpr const char *kNotQueuedCriterion = "handshakes not queued";
constexpr const char *kUnansweredCriterion = "sends unanswered";
constexpr const char *kQueueCriterion = "/DevMqttQ above half";

struct FloodVerdict {
    bool passed = false;
    std::string line; // "flood verdict: PASS. Figures: ..." or "... FAIL on <criteria>. Figures: ..."
};

// Every message answered or, when the link cannot keep up, dropped and
// counted by radiod; no handshake lost (not queued by periphd, or a send
// the chip left unanswered); the queue to periphd never more than half
// full. A failed verdict names each criterion that failed, with its figure,
// before all the figures. A dropped message may be a reply, so the flood's
// messages and the replies are accounted for together: nothing lost means
// handshakes + drops cover both (a dropped configuration response, which
// asks for no handshake, would hide one lost message: radiod drops only when
// "/DevMqttQ" is full, which fails the run anyway).
FloodVerdict floodVerdict(const FloodFigures &f)
{
    const long halfQueue = f.queueRoom / 2;
    const size_t arrived = f.sent + f.replies;
    const size_t lost = f.handshakes + f.dropped >= arrived ? 0 : arrived - f.handshakes - f.dropped;
    std::vector<std::string> failed;
    char text[512];
    if (lost > 0) {
        std::snprintf(text, sizeof text, "%s (%zu of %zu neither answered nor dropped by radiod)", kLostCriterion,
                      lost, arrived);
        failed.emplace_back(text);
    }
    if (f.notQueued > 0) {
        std::snprintf(text, sizeof text, "%s (%zu that periphd could not queue for radiod)", kNotQueuedCriterion,
                      f.notQueued);
        failed.emplace_back(text);
    }
    if (f.unanswered > 0) {
        std::snprintf(text, sizeof text, "%s (%zu sends of radiod the chip left unanswered)", kUnansweredCriterion,
                      f.unanswered);
        failed.emplace_back(text);
    }
    if (f.mostQueued > halfQueue) {
        std::snprintf(text, sizeof text, "%s (it held %ld of %ld, half is %ld)", kQueueCriterion, f.mostQueued,
                      f.queueRoom, halfQueue);
        failed.emplace_back(text);
    }
    FloodVerdict verdict;
    verdict.passed = failed.empty();
    verdict.line = "flood verdict: ";
    if (verdict.passed) {
        verdict.line += "PASS";
    } else {
        verdict.line += "FAIL on ";
        for (size_t i = 0; i < failed.size(); ++i) {
            verdict.line += (i == 0 ? "" : i + 1 == failed.size() ? " and " : ", ") + failed[i];
        }
    }
    std::snprintf(text, sizeof text,
                  ". Figures: %s%zu of %zu messages, the flood's %zu and %zu replies, neither answered nor dropped "
                  "by radiod; %zu handshakes not queued, %zu sends unanswered; /DevMqttQ at most %ld, half is %ld",
                  f.dropped > 0 ? "at least (radiod's drops count its other records too) " : "", lost, arrived,
                  f.sent, f.replies, f.notQueued, f.unanswered, f.mostQueued, halfQueue);
    verdict.line += text;
    return verdict;
}

// The verdict's own check (--self-check, no board): each criterion that
// fails alone is the one named, all four are named together, and a flood
// that met them all passes naming none.
int verdictSelfCheck()
{
    struct Case {
        const char *what;
        FloodFigures figures;
        std::vector<const char *> named; // the criteria the verdict must name
    };
    // 11,240 flood messages and 14 replies, every one answered.
    const FloodFigures good{11240, 14, 11254, 0, 0, 0, 20, 256};
    FloodFigures queueOnly = good;
    queueOnly.mostQueued = 200;
    FloodFigures lostOnly = good;
    lostOnly.handshakes = 11250;
    FloodFigures notQueuedOnly = good;
    notQueuedOnly.notQueued = 3;
    FloodFigures unansweredOnly = good;
    unansweredOnly.unanswered = 2;
    const FloodFigures all{2250, 1091, 2122, 1100, 32, 4, 256, 256};
    const Case cases[] = {
        {"every message answered", good, {}},
        {"the queue above half, nothing lost", queueOnly, {kQueueCriterion}},
        {"4 messages neither answered nor dropped", lostOnly, {kLostCriterion}},
        {"3 handshakes not queued", notQueuedOnly, {kNotQueuedCriterion}},
        {"2 sends unanswered", unansweredOnly, {kUnansweredCriterion}},
        {"all four", all, {kLostCriterion, kNotQueuedCriterion, kUnansweredCriterion, kQueueCriterion}},
    };
    bool ok = true;
    for (const Case &c : cases) {
        const FloodVerdict verdict = floodVerdict(c.figures);
        const std::string named = verdict.line.substr(0, verdict.line.find(". Figures: "));
        bool right = verdict.passed == c.named.empty() &&
                     (c.named.empty() ? named == "flood verdict: PASS" : named.rfind("flood verdict: FAIL on ", 0) == 0);
        for (const char *criterion : {kLostCriterion, kNotQueuedCriterion, kUnansweredCriterion, kQueueCriterion}) {
            const bool expected = std::find(c.named.begin(), c.named.end(), criterion) != c.named.end();
            right = right && (named.find(criterion) != std::string::npos) == expected;
        }
        ok = ok && right;
        std::printf("%s: %s\n  %s\n", right ? "right" : "WRONG", c.what, verdict.line.c_str());
    }
    std::printf("verdict self-check: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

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

// ---- What the bench makes, and its end on SIGINT or SIGTERM ----------------
//
// Every folder and file of the board, its brokers and its child processes'
// output lies in a folder of the bench's own (BenchFolder: TMPDIR points into
// it). The board's parts remove themselves when they end: on a failed start
// by the unwinding of what was made, on SIGINT or SIGTERM (to the bench or
// its process group) by the bench's stop watcher, which stops the board's
// processes, has every part remove itself (the parts' exit actions: the
// brokers, their stores in "/dev/shm", the board root, its shared area and
// queues) and ends the bench. The main thread holds phaseLock while it makes
// or takes down parts, so that the watcher finds each part whole, and once
// the parts are gone (mainEnds) it leaves the end to the main thread.
namespace stop {

std::mutex phaseLock;
bool mainEnds = false;   // the parts are taken down: the main thread ends by itself
int pending = 0;         // a stop signal taken meanwhile: the bench's exit code is 128 + it
std::string boardRoot;   // the board whose processes are stopped
std::string benchFolder; // BenchFolder's path
pid_t unmounter = -1; // see startUnmounter
int unmounterPipe = -1;
pid_t bench = 0;
int signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    if (getpid() != bench) { // a child between its fork and its exec
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    const ssize_t written = write(signalPipe[1], &number, 1);
    (void)written;
    errno = savedErrno;
}

// The stop signals come to the watcher; again after the database library
// installed its own handlers (at its first opening), which end the process
// at once.
void takeStopSignals()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM}) {
        sigaction(sig, &action, nullptr);
    }
}

// The board's processes end: the supervisor (the bench's child) stops its
// programs as at a board's stop; what is left after the bound is killed.
// (The supervisor may hold the capabilities the bench had at its start:
// its environment is then not the bench's to read, so it is known by name.)
void stopBoardProcesses(const std::string &root)
{
    // Ended, not yet reaped (the main thread's wait does that).
    const auto ended = [](pid_t pid) {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
    };
    for (const pid_t supervisor : alarmroadbench::childrenNamed(getpid(), "pcd_supervisor")) {
        if (kill(supervisor, SIGTERM) == 0 &&
            !paneltest::waitUntil([&] { return ended(supervisor); }, std::chrono::seconds(20),
                                  std::chrono::milliseconds(20))) {
            kill(supervisor, SIGKILL);
        }
    }
    if (root.empty()) {
        return;
    }
    // The bench's unmounter carries the board's variables too: it ends later.
    const auto running = [&root] {
        std::vector<pid_t> pids = paneltest::boardProcesses(root);
        pids.erase(std::remove(pids.begin(), pids.end(), unmounter), pids.end());
        return pids;
    };
    const auto gone = [&running] { return running().empty(); };
    if (!paneltest::waitUntil(gone, std::chrono::seconds(10), std::chrono::milliseconds(20))) {
        for (const pid_t pid : running()) {
            kill(pid, SIGKILL);
        }
        paneltest::waitUntil(gone, std::chrono::seconds(5), std::chrono::milliseconds(20));
    }
}

void unmountVolatile();

void watch()
{
    unsigned char number = 0;
    for (;;) {
        const ssize_t n = read(signalPipe[0], &number, 1);
        if (n == 1) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
    std::unique_lock<std::mutex> lock(phaseLock);
    if (mainEnds) {
        pending = number;
        return;
    }
    std::fprintf(stderr, "alarm_road_bench: %s: stopping the board and removing what the bench made\n",
                 strsignal(number));
    stopBoardProcesses(boardRoot);
    unmountVolatile();
    paneltest::ExitCleanup::runAll();
    if (!benchFolder.empty()) {
        paneltest::removeTree(benchFolder);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(128 + number);
}

// The pipe, the watcher (which takes no signal itself) and the handlers.
void startWatcher()
{
    bench = getpid();
    if (pipe2(signalPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("no pipe for the stop signals: pipe2: ") + strerror(errno));
    }
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread(watch).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    takeStopSignals();
}

} // namespace stop

// The bench's own folder in the temporary folder; TMPDIR names it from here.
class BenchFolder {
  public:
    BenchFolder()
    {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) {
            const char *named = std::getenv("TMPDIR");
            throw std::runtime_error("no temporary folder (TMPDIR " + std::string(named != nullptr ? named : "unset") +
                                     "): " + error.message());
        }
        const std::string pattern = (base / "panel-bench-XXXXXX").string();
        std::string folder = pattern;
        if (mkdtemp(&folder[0]) == nullptr) {
            throw std::runtime_error("cannot make the bench's folder: mkdtemp " + pattern + ": " + strerror(errno));
        }
        path_ = folder;
        setenv("TMPDIR", path_.c_str(), 1);
        std::lock_guard<std::mutex> lock(stop::phaseLock);
        stop::benchFolder = path_;
    }
    ~BenchFolder()
    {
        std::lock_guard<std::mutex> lock(stop::phaseLock);
        paneltest::removeTree(path_);
        stop::benchFolder.clear();
    }
    BenchFolder(const BenchFolder &) = delete;
    BenchFolder &operator=(const BenchFolder &) = delete;

  private:
    std::string path_;
};

// ---- The capabilities past the set-up ---------------------------------------
//
// The bench keeps a test program's capabilities (ipcns_run --test-program)
// for its set-up: the board's "/var/volatile" mounted in RAM and the build's
// programs read from a checkout the board's user may not enter. Once the
// board runs it keeps none, in none of its threads (capabilities are each
// thread's own, and the threads that started before hold them too): a change
// of the saved user id to 0 and back, which the C library makes every thread
// do, empties each thread's permitted, effective and ambient sets; the main
// thread then empties its inheritable and bounding sets and sets no new
// privileges (the threads it starts later inherit them). The unmount of
// "/var/volatile" at the end needs CAP_SYS_ADMIN (a mount point cannot be
// removed, and the board root would stay in the temporary folder), and so
// does the listing of the board's queues where "/dev/mqueue" does not show
// them (a mount of their file system): a process forked before the board's
// programs start (startUnmounter, "benchUnmount") keeps that one alone and
// does nothing but the unmount and the queues' removal, when the bench asks
// or ends. It runs as a user of its own, so that the board's user (its
// programs) can neither signal nor trace it (becomeUnmounter).

constexpr int kUnmountCapability = CAP_SYS_ADMIN;

// True where the board's "/var/volatile" is a mount of its own.
bool volatileMounted(const std::string &root)
{
    struct stat folder {};
    struct stat parent {};
    return stat((root + "/var/volatile").c_str(), &folder) == 0 && stat((root + "/var").c_str(), &parent) == 0 &&
           folder.st_dev != parent.st_dev;
}

// The calling thread keeps only the capabilities of keep (capabilityBit()s
// of linux/capability.h numbers) as permitted and effective ones, none
// inheritable, ambient or in its bounding set, with no new privileges. 0 or
// the errno of the step that failed. System calls only (after fork too).
void narrowBoundingSet(uint64_t keep)
{
    // Needs CAP_SETPCAP effective; without it the set stays (nothing
    // permitted is left to use it).
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        if ((keep & (uint64_t{1} << capability)) == 0) {
            prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
        }
    }
}

int keepOnly(uint64_t keep)
{
    narrowBoundingSet(keep);
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
        return errno;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    for (int i = 0; i < 2; ++i) {
        data[i].permitted = data[i].effective = static_cast<uint32_t>(keep >> (32 * i));
    }
    if (syscall(SYS_capset, &header, data) != 0) {
        return errno;
    }
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 ? 0 : errno;
}

// The unmounter's own identity, in its forked child (system calls only):
// its real, effective and saved user ids a user of its own (kBoardUserBase
// and its own process id: no other process alive has that user), which the
// board's user may neither signal (a signal needs one of them to be the
// sender's) nor trace; its file-system user the board's still, whose
// folders lead to the mount point and whose queues it removes (the queue
// file system is sticky); CAP_SYS_ADMIN alone (keepOnly); not dumpable, so
// that its /proc files are root's. boardUser: the bench's user. 0 or the
// errno of the step that failed.
int becomeUnmounter(uid_t boardUser)
{
    const uid_t own = paneltest::kBoardUserBase + static_cast<uid_t>(getpid());
    // Keep-caps: a bench run as root would lose its permitted set with root.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresuid(own, own, own) != 0) {
        return errno;
    }
    // The change may have emptied the effective set (from root): as permitted
    // again, for the file-system user's change.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return errno;
    }
    for (__user_cap_data_struct &set : data) {
        set.effective = set.permitted;
    }
    if (syscall(SYS_capset, &header, data) != 0) {
        return errno;
    }
    // setfsuid answers with the earlier id, never with an error: asked again.
    setfsuid(boardUser);
    if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != boardUser) {
        return EPERM;
    }
    if (prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) {
        return errno;
    }
    if (const int error = keepOnly(uint64_t{1} << kUnmountCapability); error != 0) {
        return error;
    }
    // Last: each change of its ids above set it to the machine's setting.
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : errno;
}

// The process that unmounts the board's "/var/volatile" (see above): it
// waits on a pipe whose end the bench closes (or its exit closes), then
// unmounts and ends. It takes no stop signal (the group's would end it
// before the unmount) and holds no descriptor of the bench but its pipes and
// the mount's. Started before the board's programs, it has its own identity
// before any of them runs. Under stop::phaseLock. "" or what failed, with
// its error.
std::string startUnmounter(const std::string &mountPoint, const std::string &ipcPrefix)
{
    int fds[2];
    int ready[2]; // the child's 0, or the errno of its identity's step that failed
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::string("pipe2: ") + strerror(errno);
    }
    if (pipe2(ready, O_CLOEXEC) != 0) {
        const std::string error = std::string("pipe2: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return error;
    }
    // The mount itself, held from before the board's programs run: the
    // unmount takes it through this descriptor, whatever the board's user
    // (who owns the folders on the way) has put at its path by then.
    const int point = open(mountPoint.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (point < 0) {
        const std::string error = "open " + mountPoint + ": " + strerror(errno);
        for (const int fd : {fds[0], fds[1], ready[0], ready[1]}) {
            close(fd);
        }
        return error;
    }
    const uid_t boardUser = geteuid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Forked from a threaded process: system calls only, but for the
        // queues' removal at the end (below). Its pipes as 3 and 4 and the
        // mount as 5, by way of numbers above all three.
        const int askFd = fcntl(fds[0], F_DUPFD, 10);
        const int tellFd = fcntl(ready[1], F_DUPFD, 10);
        const int mountFd = fcntl(point, F_DUPFD, 10);
        if (askFd < 0 || tellFd < 0 || mountFd < 0 || dup2(askFd, 3) != 3 || dup2(tellFd, 4) != 4 ||
            dup2(mountFd, 5) != 5) {
            _exit(1);
        }
        syscall(SYS_close_range, 6U, ~0U, 0U);
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        prctl(PR_SET_NAME, "benchUnmount", 0, 0, 0);
        const int error = becomeUnmounter(boardUser);
        const ssize_t told = write(4, &error, sizeof error);
        close(4);
        if (error != 0 || told != static_cast<ssize_t>(sizeof error)) {
            _exit(1);
        }
        char byte = 0;
        while (read(3, &byte, 1) < 0 && errno == EINTR) {
        }
        const bool unmounted = umount2("/proc/self/fd/5", MNT_DETACH) == 0;
        // The board's queues too: where "/dev/mqueue" does not show this
        // IPC namespace's (under the tests' guard), listing them takes a
        // mount of its own (glibc's fork leaves the allocator usable here).
        paneltest::TempBoardRoot::unlinkIpcObjects(ipcPrefix);
        _exit(unmounted ? 0 : 2);
    }
    const int forkError = errno;
    close(fds[0]);
    close(ready[1]);
    close(point);
    if (pid < 0) {
        close(fds[1]);
        close(ready[0]);
        return std::string("fork benchUnmount: ") + strerror(forkError);
    }
    stop::unmounter = pid;
    stop::unmounterPipe = fds[1];
    // Its identity set, or why not (its end tells nothing: it failed first).
    int error = 0;
    ssize_t got = 0;
    while ((got = read(ready[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    if (got != static_cast<ssize_t>(sizeof error) || error != 0) {
        return std::string("benchUnmount: its own user and CAP_SYS_ADMIN alone: ") +
               (got == static_cast<ssize_t>(sizeof error) ? strerror(error) : "it ended first");
    }
    return "";
}

// The board's "/var/volatile" unmounted (its programs have stopped), waited
// for within a bound. Under stop::phaseLock.
void stop::unmountVolatile()
{
    if (unmounter <= 0) {
        return;
    }
    close(unmounterPipe);
    unmounterPipe = -1;
    int status = 0;
    if (!paneltest::waitUntil([&] { return waitpid(unmounter, &status, WNOHANG) == unmounter; },
                              std::chrono::seconds(10), std::chrono::milliseconds(5))) {
        std::fprintf(stderr, "alarm_road_bench: the board's /var/volatile was not unmounted within 10 s\n");
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "alarm_road_bench: the board's /var/volatile could not be unmounted\n");
    }
    unmounter = -1;
}

// Every thread's permitted, effective and ambient sets emptied, the main
// thread's other sets too (see above). 0 or the errno of the step that
// failed.
int dropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return errno;
    }
    const bool holdsAny = (data[0].permitted | data[1].permitted) != 0;
    narrowBoundingSet(0); // while CAP_SETPCAP is still effective
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    getresuid(&real, &effective, &saved);
    // With every user id other than 0 before and after, a saved id of 0 on
    // the way empties the sets (without keep-caps); the C library makes each
    // thread change its ids.
    if (holdsAny && real != 0 && effective != 0 &&
        (setresuid(static_cast<uid_t>(-1), static_cast<uid_t>(-1), 0) != 0 ||
         setresuid(static_cast<uid_t>(-1), static_cast<uid_t>(-1), saved) != 0)) {
        return errno;
    }
    return keepOnly(0);
}

// The capability lines of a status file and its no-new-privileges flag, on
// one line.
std::string capabilityStatus(const std::string &status)
{
    std::istringstream lines(paneltest::readFile(status));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Cap", 0) == 0 || line.rfind("NoNewPrivs:", 0) == 0) {
            for (char &c : line) {
                c = c == '\t' ? ' ' : c;
            }
            out += (out.empty() ? "" : ", ") + line;
        }
    }
    return out;
}

// Past the set-up (the board runs): the capabilities dropped, and the line
// that says what is left.
bool dropPastSetUp()
{
    if (const int error = dropCapabilities(); error != 0) {
        std::fprintf(stderr, "alarm_road_bench: cannot run: dropping its capabilities: %s\n", strerror(error));
        return false;
    }
    std::string threads;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string status = (task.path() / "status").string();
        const bool none = paneltest::statusValue(status, "CapPrm:") == 0 &&
                          paneltest::statusValue(status, "CapEff:") == 0 &&
                          paneltest::statusValue(status, "CapAmb:") == 0;
        threads += none ? "" : " " + task.path().filename().string();
    }
    std::printf("alarm_road_bench: the board runs; capabilities past the set-up: %s; threads that hold any:%s%s\n",
                capabilityStatus("/proc/self/status").c_str(), threads.empty() ? " none" : threads.c_str(),
                stop::unmounter > 0 ? "; the board's /var/volatile is unmounted at the end by process benchUnmount, "
                                      "which keeps CAP_SYS_ADMIN alone, as a user of its own"
                                    : "");
    std::fflush(stdout);
    return true;
}

// At the end of runBench, before the board's parts go: the programs stopped,
// the bench's database connection closed (it is on the board root's
// database, which the root's removal unlinks: closed later, the database
// library would warn that the file was unlinked while open), the board's
// "/var/volatile" unmounted. Declared after the Road, so it runs before its end.
class TakeDown {
  public:
    TakeDown(Road &road, std::unique_lock<std::mutex> &phase) : road_(road), phase_(phase) {}
    ~TakeDown()
    {
        if (!phase_.owns_lock()) {
            phase_.lock();
        }
        road_.board.stopPrograms();
        vtldb_close();
        stop::unmountVolatile();
    }
    TakeDown(const TakeDown &) = delete;
    TakeDown &operator=(const TakeDown &) = delete;

  private:
    Road &road_;
    std::unique_lock<std::mutex> &phase_;
};

// Declared before the Road: once it has ended (its parts removed), the main
// thread ends the bench by itself.
struct PartsGone {
    PartsGone() = default;
    PartsGone(const PartsGone &) = delete;
    PartsGone &operator=(const PartsGone &) = delete;
    ~PartsGone() { stop::mainEnds = true; }
};

// The bench's run on its board; what it makes is removed when it returns or
// throws.
int runBench(paneltest::BoardBrokerStore store, bool busy, bool idle, const std::vector<std::string> &args)
{
    std::unique_lock<std::mutex> phase(stop::phaseLock);
    PartsGone partsGone;
    Road road(store);
    stop::takeStopSignals();
    const std::string &root = road.board.board().root();
    stop::boardRoot = root;
    TakeDown takeDown(road, phase);
    if (volatileMounted(root)) {
        const std::string error = startUnmounter(root + "/var/volatile", road.board.board().ipcPrefix());
        if (!error.empty()) {
            std::fprintf(stderr, "alarm_road_bench: cannot run: %s\n", error.c_str());
            return 1;
        }
    }
    phase.unlock();
    // periphd's cost is measured at the board's own severity, not at the
    // road tests' (which logs its partition changes).
    if (vtldb_setSeverityNameByProcName("INFO", "PERIPHD") != 0) {
        std::fprintf(stderr, "alarm_road_bench: cannot run: vtldb_setSeverityNameByProcName: periphd's log severity "
                             "was not stored\n");
        return 1;
    }
    if (!road.start()) {
        std::fprintf(stderr, "alarm_road_bench: cannot run: %s\n", road.startFailure.c_str());
        // The supervisor's output and the programs' logs, where they ran.
        if (road.board.started()) {
            std::fprintf(stderr, "the board did not start:\n%s\n", road.diagnostics().c_str());
        }
        return 1;
    }
    if (!dropPastSetUp()) {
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
    RoadFollower follower(road);
    const pid_t periphd = paneltest::boardProcess(PERIPHD_PATH, road.board.board().root());
    const pid_t radiod = paneltest::boardProcess(RADIOD_PATH, road.board.board().root());
    const pid_t frontd = paneltest::boardProcess(FRONTD_PATH, road.board.board().root());
    // Handshakes answer the flood and the radio messages of the devices'
    // stand-ins (the magnet's replies to periphd's configuration): both
    // counted from here.
    const size_t handshakesBefore = follower.handshakes();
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
            if (follower.handshakes() - handshakesBefore + droppedByRadiod(logs, any) + handshakesNotQueued(logs) +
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
    const size_t handshakes = follower.handshakes() - handshakesBefore;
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
        // periphd keeps each answered message there: in RAM on the board.
        const std::string kept = road.board.board().path("/var/volatile");
        struct statfs keptFs {};
        const bool inRam = statfs(kept.c_str(), &keptFs) == 0 && static_cast<unsigned long>(keptFs.f_type) == TMPFS_MAGIC;
        std::printf("the board's /var/volatile (periphd's kept detections): %s%s\n", fileSystemOf(kept).c_str(),
                    inRam ? "" : " (under ipcns_run --test-program, a tmpfs as on the board)");
    } else {
        std::printf("CPU per message: periphd, radiod or frontd not found in /proc\n");
    }
    FloodFigures figures;
    figures.sent = static_cast<size_t>(sent);
    figures.replies = replies;
    figures.handshakes = handshakes;
    figures.dropped = dropped;
    figures.notQueued = notQueued;
    figures.unanswered = unanswered;
    figures.mostQueued = mostQueued.load();
    figures.queueRoom = static_cast<long>(DEV_MQTT_QUEUE_MESSAGES);
    const FloodVerdict verdict = floodVerdict(figures);
    const bool floodPassed = verdict.passed;
    std::printf("%s\n", verdict.line.c_str());
    std::fflush(stdout);
    if (detections == 0) {
        return floodPassed ? 0 : 2;
    }

    // 2. The hops.
    const double queue = queueHop();
    // The floor's broker hop is a broker's that saves nothing on the way (its
    // store only at its stop): the board's broker's save is the road's cost,
    // not the floor's.
    double broker = 0.0;
    {
        phase.lock(); // a part made whole or not at all for the stop watcher
        std::optional<paneltest::MosquittoBroker> plain;
        plain.emplace(false);
        phase.unlock();
        broker = brokerHop(*plain);
        phase.lock();
        plain.reset();
        phase.unlock();
    }
    const double boardBroker = brokerHop(road.board.broker());
    const std::string storeFolder = road.board.broker().storeFolder();
    std::printf("one POSIX queue hop p50 %.3f ms, one broker hop p50 %.3f ms (broker/queue %.1f) through a broker "
                "that saves its store only at its stop\n",
                queue, broker, queue > 0 ? broker / queue : 0.0);
    std::printf("one broker hop p50 %.3f ms through the board's broker (%s; its store in %s, %s): %+.3f ms a hop\n",
                boardBroker,
                store == paneltest::BoardBrokerStore::AtStop ? "its store saved only at its stop"
                                                             : "its store saved at every change",
                storeFolder.c_str(), fileSystemOf(storeFolder).c_str(), boardBroker - broker);
    constexpr int kChainHops = 16;
    const Spread chain = wakeChain(kChainHops, 60, 1.0);
    std::printf(
        "the machine's wake-up tail: a record along %d sleeping threads (POSIX queues) after quiet gaps of 0 to "
        "1 s, 60 rounds: p50 %.3f ms, p99 %.3f ms (p50 %+.1f), max %.3f ms (p50 %+.1f)\n",
        kChainHops, chain.p50, chain.p99, chain.p99 - chain.p50, chain.max, chain.max - chain.p50);

    // 3. Detections in the armed full partition. periphd does not log the
    // arming at its severity here, so the bench does not wait for it: the
    // magnet is closed when the partition arms, and each opening follows a
    // closing and its handshake.
    if (!road.arm(PARTITION_FULL, false)) {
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
    constexpr const char *kSaveLine = "Saving in-memory database";
    const int savesBefore = road.board.broker().countInLog(kSaveLine);
    const double benchCpuBefore = ownCpuSeconds(RUSAGE_SELF);
    const double waitsCpuBefore = ownCpuSeconds(RUSAGE_THREAD);
    const Clock::time_point detectionsStart = Clock::now();
    std::vector<double> latency;
    std::map<std::string, std::vector<double>> stages; // topic -> its first record after each write
    std::vector<std::string> roads;                    // each detection's stages, for the slow ones
    std::vector<double> writtenAt;                     // monotonic seconds of each write, to match a trace
    for (int i = 0; i < detections; ++i) {
        const size_t handshakes = follower.handshakes();
        road.chip->sendObject(1, 2, sim::demoMagnetMessage(false, ++number));
        follower.waitForHandshakesBeyond(handshakes, std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::duration<double>(gaps[i]));
        follower.skipRecords();
        const Clock::time_point written = Clock::now();
        road.chip->sendObject(1, 2, sim::demoMagnetMessage(true, ++number));
        // The spy's own receive times: the bench's waiting adds nothing.
        // Each topic's first record after the write, up to the station frame.
        paneltest::SpyRecord frame;
        std::vector<std::pair<std::string, double>> firsts;
        std::map<std::string, bool> seen;
        const bool reached = follower.readRecordsUntil(
            [&](const paneltest::SpyRecord &r) {
                if (r.at >= written && !seen[r.topic]) {
                    seen[r.topic] = true;
                    firsts.emplace_back(r.topic, ms(r.at - written));
                }
                if (Road::isFrameWith(r, "SRT")) {
                    frame = r;
                    return true;
                }
                return false;
            },
            std::chrono::seconds(10));
        if (memory) {
            memory->detected(i + 1);
        }
        if (!reached) {
            std::fprintf(stderr, "detection %d reached no station frame\n", i);
            continue;
        }
        latency.push_back(ms(frame.at - written));
        writtenAt.push_back(std::chrono::duration<double>(written.time_since_epoch()).count());
        std::string trace;
        for (const auto &[topic, at] : firsts) {
            stages[topic].push_back(at);
            char stage[160];
            std::snprintf(stage, sizeof stage, " %s %.3f", topic.c_str(), at);
            trace += stage;
        }
        roads.push_back(trace);
    }
    const double detectionsSeconds = std::chrono::duration<double>(Clock::now() - detectionsStart).count();
    const double benchCpu = ownCpuSeconds(RUSAGE_SELF) - benchCpuBefore;
    const double waitsCpu = ownCpuSeconds(RUSAGE_THREAD) - waitsCpuBefore;
    const int saves = road.board.broker().countInLog(kSaveLine) - savesBefore;
    const long messengerAfter = paneltest::residentKiB(messenger);
    std::printf("messenger resident memory: %ld KiB before the detections, %ld KiB after (%+.1f KiB an alarm)\n",
                messengerBefore, messengerAfter,
                latency.empty() ? 0.0 : static_cast<double>(messengerAfter - messengerBefore) / latency.size());
    if (memory) {
        memory->summary();
    }
    // Each detection is a closing and an opening of the magnet.
    std::printf("the board's broker saved its store %d times over the %d detections, %.1f a detection (its closing "
                "and its opening), into %s (%s)\n",
                saves, detections, detections > 0 ? static_cast<double>(saves) / detections : 0.0,
                storeFolder.c_str(), fileSystemOf(storeFolder).c_str());
    std::printf("the bench's own CPU over the detections (%.0f s): %.1f%% of a core in all (its chip, spy and "
                "waits), %.1f%% its main thread (the waits)\n",
                detectionsSeconds, detectionsSeconds > 0 ? 100.0 * benchCpu / detectionsSeconds : 0.0,
                detectionsSeconds > 0 ? 100.0 * waitsCpu / detectionsSeconds : 0.0);
    constexpr double kDesignedWaits = 251.0 + 105.0 + 100.0;
    // The floor's broker hops save nothing: what the board's broker's saves
    // cost stays in the processing.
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
    std::printf("processing (p50 less the %.0f ms of designed waits, the board's broker's saves included): %.2f ms "
                "against a floor of %.2f ms (4 queue hops and 2 hops of a broker that saves nothing on the way): "
                "%.1fx\n",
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

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--self-check") == 0) {
        return verdictSelfCheck();
    }
    std::vector<std::string> args;
    bool busy = false;
    bool idle = false;
    // The board's broker keeps its store as the board does; the other two
    // ways are there to measure what the save costs the road.
    paneltest::BoardBrokerStore store = paneltest::BoardBrokerStore::EveryChangeInMemory;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0) {
            busy = true;
        } else if (std::strcmp(argv[i], "--idle") == 0) {
            idle = true;
        } else if (std::strcmp(argv[i], "--broker-store") == 0) {
            const std::string way = i + 1 < argc ? argv[++i] : "";
            if (way == "memory") {
                store = paneltest::BoardBrokerStore::EveryChangeInMemory;
            } else if (way == "disk") {
                store = paneltest::BoardBrokerStore::EveryChangeOnDisk;
            } else if (way == "stop") {
                store = paneltest::BoardBrokerStore::AtStop;
            } else {
                std::fprintf(stderr, "--broker-store takes memory, disk or stop\n");
                return 1;
            }
        } else {
            args.emplace_back(argv[i]);
        }
    }
    int code = 1;
    try {
        stop::startWatcher();
        BenchFolder folder;
        code = runBench(store, busy, idle, args);
    } catch (const std::exception &e) {
        // What was made is removed by now (the unwinding).
        std::fprintf(stderr, "alarm_road_bench: cannot run: %s\n", e.what());
        code = 1;
    }
    std::lock_guard<std::mutex> lock(stop::phaseLock);
    return stop::pending != 0 ? 128 + stop::pending : code;
}
