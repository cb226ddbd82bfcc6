// upkeepd's periodic duties in the test process, on a board of its own with
// a real broker, a spy and a driven clock; timer expiries are called
// directly: the test report and its retries, the reset period, IMH, the
// keep-alive print, the firmware-report schedule, the watchdog, the process
// check and the network checks, the reboots and the factory reset, log
// rotation and the kernel messages.
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "PeriodicDuties.h"
#include "SimSupervisor.h"
#include "SpySubscriber.h"
#include "SystemManager.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "db.h"
#include "msgkit.h"
#include "shmem.h"
#include "shmem_cellularNetworks.h"
#include "shmem_reflection.h"
#include "upkeepd_records.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"
#include "vtlutils_process_exec.h"

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using paneltest::SpyRecord;
using upkeepd::PeriodicDuties;

// This wall-clock second is handed to the driven clocks, and the expiry cases work in offsets from
// it. It must stay below 2,147,483,647, because the tests cast it to int32_t for the shared memory
// fields.
constexpr int64_t kNow = 1'781'000'000; // 2026

// The append mode keeps what the file already holds. The temporary stream closes at the end of the
// statement, so the text is on disk before the function returns.
void appendFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::app) << text;
}

// A folder that does not exist makes is_empty throw, so a deleted folder fails the test instead of
// passing as an empty one.
bool folderEmpty(const std::string &path)
{
    return std::filesystem::is_empty(path);
}

// The fixture gives each test a board, a clock, a broker with a spy and one PeriodicDuties. Tests
// set fields in shared memory, call a timer callback or deliver a record, then read back what was
// published, logged or scheduled.
class Duties : public ::testing::Test {
  protected:
    // The order matters: the database is made first, the shared memory is filled from it, the spy
    // subscribes before anything is published, and the duties are created once memory and
    // connection exist.
    void SetUp() override
    {
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        // published() finds records on these topics alone. Process/UPKEEPD is among them because
        // its marker travels there.
        for (const char *topic : {"Process/MSME", "Process/RF_MANAGER", "Process/LTE_NET_TOPIC", "Process/MDL",
                                  "Process/JsonProtocol", "Process/UPKEEPD"}) {
            spy.subscribe(topic);
        }
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "UPKEEPD", nullptr), 0);
        duties = std::make_unique<PeriodicDuties>();
        // Records delivered through deliver() act on the object registered here, while the direct
        // calls in the tests go through the member.
        upkeepd::setDuties(duties.get());
    }
    void TearDown() override
    {
        // The duties go first, while the broker connection and the database are still there.
        duties.reset();
        mqttc_disconnect();
        db_cleanup();
    }

    // Returns the records of one topic since the last look. Records of other topics that arrived
    // in the same span are taken from the spy and dropped, so a test that needs two topics from
    // one action cannot call this twice.
    std::vector<SpyRecord> published(const std::string &topic)
    {
        // The marker is published after everything the test has triggered so far, so reaching it
        // ends the look without a timed wait.
        EXPECT_EQ(vtlmqttc_messagePublish("Process/UPKEEPD", 0, "marker", 9999, TOPIC_UPKEEPD, nullptr), 0);
        std::vector<SpyRecord> before;
        EXPECT_TRUE(spy.takeUntilSender("marker", before));
        std::vector<SpyRecord> out;
        for (const SpyRecord &r : before) {
            if (r.topic == topic) {
                out.push_back(r);
            }
        }
        return out;
    }
    // Station event codes since the last look.
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (const SpyRecord &r : published("Process/MSME")) {
            // Records with another command, or too short to hold the prefix and the header, are
            // skipped rather than sliced.
            if (r.command == 0 && r.data.size() >= POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH) {
                // The half-open range from 22 to 25 of the header gives the three characters of
                // the code, such as IUS.
                out.emplace_back(r.data.begin() + POSESE_PREFIX_SIZE + 22, r.data.begin() + POSESE_PREFIX_SIZE + 25);
            }
        }
        return out;
    }
    // Keeps the arrival order and repeats, so a test can check how many times a command was sent.
    // Like events(), it uses up the records of the other topics too.
    std::vector<uint16_t> commands(const std::string &topic)
    {
        std::vector<uint16_t> out;
        for (const SpyRecord &r : published(topic)) {
            out.push_back(r.command);
        }
        return out;
    }
    // Reads through the timer pointer without a check, so the matching init must have run before.
    // running() does accept a timer that does not exist yet.
    long interval(PeriodicDuties::Timer which) { return duties->timer(which)->GetInterval(); }
    // A timer that was never created counts as not running, which lets tests poll for one that
    // another thread is about to start.
    bool running(PeriodicDuties::Timer which)
    {
        return duties->timer(which) != nullptr && duties->timer(which)->GetState() == CTIMER_RUNNING;
    }
    // The record goes to the daemon's handling with MESSENG as its sender. Tests read the effect
    // straight after the call, except where the handler hands the work to a thread.
    void deliver(uint16_t command, const std::vector<uint8_t> &data = {})
    {
        upkeepdtest::deliverRecord(TOPIC_UPKEEPD, command, data, "MESSENG");
    }

    // Members are destroyed in reverse order, so the spy goes before the broker it is connected
    // to, and the board's folder goes last.
    paneltest::TempBoardRoot board;
    // Expiry checks and pauses see this clock, so tests cross hours of waiting without real time
    // passing.
    paneltest::DrivenClock clock{board::ManualClock::kDefaultMonotonicMs, kNow};
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    shared_memory_s *shm = nullptr;
    std::unique_ptr<PeriodicDuties> duties;
    // Captures from construction on, so lines logged by SetUp are in it as well. Tests that need a
    // clean start clear it or open a second capture.
    vtllog::Capture log;
};

// Runs three states of the cellular process and expects the same pair of events from each: the
// wait for the network may delay the first report but does not cancel it.
TEST_F(Duties, TheFirstTestReportWaitsForTheCellularNetworkThenIusAndIni)
{
    struct Case {
        const char *why;
        const char *row; // the supervisor's outside row of cellnetd, or none
        const char *line;
    };
    for (const Case &c : {Case{"running", R"({"name": "LTE_NETWORK_MGR", "outside": {"state": 2}})",
                               "=====mobile network detected===="},
                          Case{"not up", R"({"name": "LTE_NETWORK_MGR", "outside": {"state": 1}})",
                               "no network detected. giving up..."},
                          Case{"no such process", "", "Error in PCD"}}) {
        SCOPED_TRACE(c.why);
        paneltest::SimSupervisor supervisor(PANEL_SUPERVISOR, board, std::string(R"({"processes": [)") + c.row + "]}");
        // A new object makes the next callback a first report again; with the old one, the second
        // and third case would skip the wait.
        duties = std::make_unique<PeriodicDuties>();
        ASSERT_EQ(duties->periodicTestTimerInit(), 0);
        vtllog::Capture seen;
        duties->periodicTestTimerCallback();
        // The first report runs on its own thread. Without this join, the log and event checks
        // below could look too early.
        duties->joinFirstReport();
        EXPECT_TRUE(seen.contains(c.line));
        // State 1 is asked about ten times before giving up. A running process or a missing one
        // settles the matter at the first try, hence one line.
        EXPECT_EQ(seen.count("Waiting for network resource"), std::string(c.why) == "not up" ? 10u : 1u);
        EXPECT_EQ(events(), (std::vector<std::string>{"IUS", "INI"}));
        // Every later report goes at once.
        duties->periodicTestTimerCallback();
        EXPECT_EQ(events(), (std::vector<std::string>{"IUS", "INI"}));
    }
}

// Covers two separate rules: which retry counts start the retry timer, and what its expiry does
// with and without a refusal on record.
TEST_F(Duties, RetriesFollowARefusalOnceAndOnlyForOneToEight)
{
    shm->periodic.periodic_periodicTestPeriod_days = 1;
    shm->periodic.periodic_periodicTestPeriod_delayBetweenRetries = 2;
    ASSERT_EQ(duties->periodicTestTimerInit(), 0);
    // One day is 24 * 3,600,000 = 86,400,000 ms.
    EXPECT_EQ(interval(PeriodicDuties::kTest), 86400000);
    duties->periodicTestTimerCallback(); // the first one (its thread)
    duties->joinFirstReport();
    // 0 and 9 lie just outside the accepted range, 1 and 8 are its ends. As 9 follows 8, the last
    // round also shows that a count out of range leaves no timer running from the round before.
    for (uint8_t retries : {0, 1, 8, 9}) {
        shm->periodic.periodic_periodicTestPeriod_numberOfRetries = retries;
        duties->periodicTestTimerCallback();
        EXPECT_EQ(running(PeriodicDuties::kTestRetries), retries >= 1 && retries <= 8) << int(retries);
    }
    shm->periodic.periodic_periodicTestPeriod_numberOfRetries = 3;
    duties->periodicTestTimerCallback();
    // The delay is stored in hours: 2 gives 7,200,000 ms.
    EXPECT_EQ(interval(PeriodicDuties::kTestRetries), 2 * 3600000);
    (void)events();
    duties->periodicTestRetriesTimerCallback(); // no refusal: nothing
    EXPECT_TRUE(events().empty());
    deliver(UPKEEPD_IUS_REFUSED);
    deliver(UPKEEPD_IUS_REFUSED); // two refusals within one delay: one retry
    duties->periodicTestRetriesTimerCallback();
    // The first expiry used up the refusal, so this second one sends nothing: one pair of events
    // is expected and a count of 1.
    duties->periodicTestRetriesTimerCallback();
    EXPECT_EQ(events(), (std::vector<std::string>{"IUS", "INI"}));
    EXPECT_EQ(duties->retryCount(), 1);
}

TEST_F(Duties, ResetPeriodHasItsRandomWindowIsClampedAndRebootsWithReason12)
{
    // The result is random, so it is drawn twenty times. Five minutes is 300,000 ms, and 0 to 59
    // whole seconds are added, giving at most 359,000.
    for (int i = 0; i < 20; ++i) {
        const uint64_t ms = upkeepd::computePeriodicResetMs(0, 0, 5);
        EXPECT_GE(ms, 300000u);
        EXPECT_LE(ms, 359000u);
        EXPECT_EQ(ms % 1000, 0u);
    }
    // A period of zero stays zero; no random seconds are added, so it can still mean that there is
    // no reset.
    EXPECT_EQ(upkeepd::computePeriodicResetMs(0, 0, 0), 0u);
    // 30 days is 2,592,000,000 ms, more than the signed 32-bit maximum of 2,147,483,647, which the
    // timer then gets instead.
    shm->periodic.periodic_periodicResetPeriod_days = 30;
    ASSERT_EQ(duties->periodicResetTimerInit(), 0);
    EXPECT_EQ(interval(PeriodicDuties::kReset), 2147483647);
    EXPECT_TRUE(log.contains("Interval will be clamped to maximum supported value."));

    board::StopAtRebootCommands commands;
    board::ScopedCommands useCommands(commands);
    EXPECT_THROW(duties->periodicResetTimerCallback(), board::RebootReached);
    EXPECT_TRUE(log.contains("REBOOT CP, boot reason = 12, [Periodic maintenace reset boot was triggered]"));
    shm->periodic.periodic_periodicResetPeriod_days = 0;
    // With a period of 0 the callback logs and returns. A reboot here would throw and fail the
    // test.
    duties->periodicResetTimerCallback();
    EXPECT_TRUE(log.contains("Periodic reset callback called when DB interval is set to 0"));
}

// A clock whose pauses wait until the test lets them end.
class GatedClock : public board::ManualClock {
  public:
    GatedClock() : ManualClock(kDefaultMonotonicMs, kNow) {}
    // Blocks the calling thread until open() is called and does not advance the clock's time. Once
    // open, later pauses return at once.
    void sleepMs(uint32_t ms) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        requested_ = ms;
        // Wakes waitForSleepers(), which waits on the same condition variable for the count to
        // rise.
        changed_.notify_all();
        // The predicate covers false wake-ups and the case that open() came before this pause
        // began.
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    // Returns once n threads are paused, or after 20 seconds at the latest. It does not report
    // which, so the checks that follow it in the test decide.
    void waitForSleepers(int n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= n; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Gives the length of the latest pause asked for; the lock is needed because the sleeping
    // threads write it.
    uint32_t requested()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requested_;
    }

  private:
    // Guards the fields below. It is released while a thread waits, so several sleepers can be
    // paused together.
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    uint32_t requested_ = 0;
    bool open_ = false;
};

// The first half checks the start at init, the second lets two delayed starts overlap and checks
// that one of them gives way.
TEST_F(Duties, ImhStartsAtOnceOrAfterAPeriodAndOnlyTheLastDelayedStartCounts)
{
    shm->periodic.periodic_periodicCommunicationStatus_statusEnabled = 1;
    shm->periodic.periodic_periodicCommunicationStatus_statusPeriod = 300;
    ASSERT_EQ(duties->periodicIMHTimerInit(), 0);
    // The start happens away from the calling thread, so the timer is polled for rather than
    // checked at once.
    ASSERT_TRUE(paneltest::waitUntil([&] { return running(PeriodicDuties::kImh); }));
    EXPECT_EQ(interval(PeriodicDuties::kImh), 44 * 60000); // 300 & 0xFF minutes

    // The gated clock replaces the driven one, whose pauses would not hold the two starts back
    // long enough to overlap.
    GatedClock gated;
    board::ScopedClock useClock(gated);
    deliver(UPKEEPD_IMH_RESTART, {0});
    deliver(UPKEEPD_IMH_RESTART, {0});
    // Both starts must be pausing before the gate opens; otherwise the first could finish before
    // the second exists and nothing would be replaced.
    gated.waitForSleepers(2);
    EXPECT_EQ(gated.requested(), 300u * 60000u); // the first wait: 300 minutes
    // The command has already stopped the timer from the init, and it stays stopped during the
    // wait.
    EXPECT_FALSE(running(PeriodicDuties::kImh));
    gated.open();
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.contains("A newer IMH start replaced this one"); }));
    // One line stems from the init and one from the surviving start. Waiting for both outcomes
    // also lets the two starts get past their pause before the gated clock goes out of scope.
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.count("IMH timer started") >= 2; }));
    EXPECT_TRUE(running(PeriodicDuties::kImh));
    EXPECT_EQ(log.count("IMH timer started"), 2u) << "at the init and by the second command only";
}

// Goes through the print timer first, then the report schedule: its first delay, the early report
// after a change of method, and the reaction to three upload replies.
TEST_F(Duties, KeepAlivePrintAndTheFirmwareReportSchedule)
{
    shm->otherParameters.drtevkosolution_ctrl = 1;
    shm->otherParameters.drtevkosolution_uart_print_seconds = 30;
    ASSERT_EQ(duties->periodicUartKeepAlivePrintTimerInit(), 0);
    EXPECT_TRUE(running(PeriodicDuties::kUartPrint));
    EXPECT_EQ(interval(PeriodicDuties::kUartPrint), 30000);
    duties->periodicUartKeepAlivePrintTimerCallback();
    const auto mdl = published("Process/MDL");
    ASSERT_EQ(mdl.size(), 1u);
    EXPECT_EQ(mdl[0].data[1], 2); // kind 2
    // The payload after the header must be exactly this text, without a terminating zero.
    EXPECT_EQ(std::string(mdl[0].data.begin() + NXP_MESSAGE_HEADER_SIZE, mdl[0].data.end()), "{ST}BLV{EN}\r\n");
    shm->otherParameters.drtevkosolution_uart_print_seconds = 0;
    // Zero seconds turns the print off: the change command stops the running timer.
    deliver(UPKEEPD_UART_PRINT_CHANGED);
    EXPECT_FALSE(running(PeriodicDuties::kUartPrint));

    shm->panelParameters.panel_config_communicationMethod = 1;
    ASSERT_EQ(duties->periodicFwVersionsReportTimerInit(), 0);
    // The first report is due after a delay of one to two minutes.
    EXPECT_GE(interval(PeriodicDuties::kFwReport), 60000);
    EXPECT_LE(interval(PeriodicDuties::kFwReport), 120000);
    deliver(UPKEEPD_COMM_METHOD_CHANGED, {3});
    EXPECT_EQ(interval(PeriodicDuties::kFwReport), 5000);
    deliver(UPKEEPD_COMM_METHOD_CHANGED, {0});
    deliver(UPKEEPD_COMM_METHOD_CHANGED, {3}); // 0 -> 3: no early report
    EXPECT_EQ(interval(PeriodicDuties::kFwReport), 5000);

    // filestored's answers: success; then Wi-Fi failure, cellular failure.
    auto reply = [&](uint32_t result, const std::string &path) {
        // The reply is a 16-byte head with the result in its first four bytes, then the path and
        // its terminating zero.
        std::vector<uint8_t> data(16 + path.size() + 1, 0);
        std::memcpy(data.data(), &result, 4);
        data[8] = 7;
        std::memcpy(data.data() + 16, path.c_str(), path.size());
        deliver(UPKEEPD_FW_REPORT_UPLOADED, data);
    };
    // The account number gives the name of the daemon's own report file; the cleanup after a reply
    // is tied to this name.
    const std::string report = std::string("/tmp/") + shm->accountNumber.accountNumber + ".json";
    board.writeFile(report, "{}");
    board.writeFile("/tmp/other.json", "{}");
    (void)events();
    reply(0, report);
    EXPECT_EQ(duties->reportInterface(), 0);
    // After a finished round the next report is 12 to 36 hours away: 43,200,000 to 129,600,000 ms.
    EXPECT_GE(interval(PeriodicDuties::kFwReport), 43200000);
    EXPECT_LE(interval(PeriodicDuties::kFwReport), 129600000);
    EXPECT_EQ(events(), std::vector<std::string>{"FVE"});
    EXPECT_NE(access(board.path(report).c_str(), F_OK), 0) << "the report upkeepd wrote is deleted";
    // A failure on interface 0 is not final: the next try is due in five seconds on interface 1,
    // and no event is sent yet.
    reply(5, "/tmp/other.json");
    EXPECT_EQ(duties->reportInterface(), 1);
    EXPECT_EQ(interval(PeriodicDuties::kFwReport), 5000);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(access(board.path("/tmp/other.json").c_str(), F_OK), 0) << "another file is left alone";
    // A failure on interface 1 ends the round: back to interface 0, the long interval again, and
    // the event that was held back.
    reply(6, report);
    EXPECT_EQ(duties->reportInterface(), 0);
    EXPECT_GE(interval(PeriodicDuties::kFwReport), 43200000);
    EXPECT_EQ(events(), std::vector<std::string>{"FVE"});
}

// Each pulse measures the load since the previous one, so the test feeds growing counters and
// compares the keep-alives sent.
TEST_F(Duties, TheWatchdogStopsAfterElevenFullLoadPulsesAndResumesWithIdleTime)
{
    ASSERT_EQ(duties->periodicWdTimerInit(), 0);
    EXPECT_EQ(interval(PeriodicDuties::kWatchdog), 28000);
    uint64_t total = 1000;
    uint64_t idle = 100;
    // Adds to the running totals and rewrites the file, as the kernel's counters grow from boot.
    // The first write gives 900 busy and 100 idle; after stat(100, 0) it is 1000 and 100, so the
    // share of idle time since then is zero.
    auto stat = [&](uint64_t busy, uint64_t idleMore) {
        total += busy + idleMore;
        idle += idleMore;
        board.writeFile("/proc/stat", "cpu  " + std::to_string(total - idle) + " 0 0 " + std::to_string(idle) +
                                          " 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
    };
    stat(0, 0);
    duties->pulseWatchdog(); // since the start: idle
    (void)commands("Process/RF_MANAGER");
    for (int i = 0; i < 11; ++i) {
        stat(100, 0);
        duties->pulseWatchdog();
    }
    // Eleven busy pulses give ten keep-alives: the eleventh is held back. At 28 seconds each, ten
    // make 280 seconds and eleven make 308, the first to pass five minutes.
    EXPECT_EQ(commands("Process/RF_MANAGER"), std::vector<uint16_t>(10, 32));
    EXPECT_TRUE(log.contains("The CPU load is 100% for more than 5 minutes. The watchdog will be activated !!!"));
    stat(100, 0);
    duties->pulseWatchdog();
    EXPECT_TRUE(commands("Process/RF_MANAGER").empty());
    // 10 idle out of 100 is a load of 90%, and a single such pulse is enough to resume.
    stat(90, 10);
    duties->pulseWatchdog();
    EXPECT_EQ(commands("Process/RF_MANAGER"), std::vector<uint16_t>{32});
    // Unreadable: the last percentage, and the keep-alives go on.
    unlink(board.path("/proc/stat").c_str());
    // The last load known was 90%, below full, so a keep-alive is still sent without a new
    // reading.
    duties->pulseWatchdog();
    EXPECT_EQ(commands("Process/RF_MANAGER"), std::vector<uint16_t>{32});
    EXPECT_TRUE(log.contains("Could not open /proc/stat"));
}

TEST_F(Duties, ProcessCheckRestartsTheModemDaemonsThenRunsTheNetworkChecks)
{
    board::StopAtRebootCommands commands;
    // Makes the start of the first daemon fail, to show that the third step is run all the same.
    commands.answer("start-stop-daemon -S", 1);
    board::ScopedCommands useCommands(commands);
    duties->periodicCheckProcessesCallback();
    EXPECT_EQ(commands.commands(), (std::vector<std::string>{"start-stop-daemon -K -n atfwd_daemon",
                                                             "start-stop-daemon -S -b -a /usr/bin/atfwd_daemon",
                                                             "/etc/init.d/sdaemon-telit.rc start"}));
    // The status as the shell returns it (exit 1).
    EXPECT_TRUE(log.contains("[2/3] Starting atfwd_daemon - Failed (exit code 256)"));
    EXPECT_TRUE(log.contains("[3/3] Starting ipc_server - OK (exit code 0)"));

    // A process of that name: nothing to restart.
    const pid_t helper = fork();
    if (helper == 0) {
        // The child runs sleep under the name of the daemon, and the process search looks for that
        // name. It ends by itself after 30 seconds if the test stops early.
        execl("/bin/sleep", "/usr/bin/ipc_server", "30", static_cast<char *>(nullptr));
        // If the exec fails, _exit leaves the child without running the test framework's own
        // shutdown a second time.
        _exit(127);
    }
    ASSERT_GT(helper, 0);
    // Until the exec is done the child still carries the test's own name, so the check must not
    // run before it is found.
    ASSERT_TRUE(paneltest::waitUntil([] { return vtlutils_findProcessId("/usr/bin/ipc_server") > 0; }));
    commands.clear();
    duties->periodicCheckProcessesCallback();
    kill(helper, SIGKILL);
    // Reaps the child, so no zombie with that name is left in the process table.
    waitpid(helper, nullptr, 0);
    EXPECT_TRUE(commands.commands().empty());
}

// Each check reads an expiry from shared memory and acts through a command to another process, so
// the test sets the expiry and looks at the commands.
TEST_F(Duties, JammingLogBannedAndPreferredNetworksAndTheFrequencyReport)
{
    struct Case {
        uint8_t state;
        int32_t expiry; // relative to now unless 0 or 1
        bool relative;
        std::vector<uint8_t> sent; // command 39's byte, or none
        uint8_t stateAfter;
    };
    // An expiry of 1 or in the future counts as active, 0 or in the past as over. State 0 sends
    // byte 1 while active and moves to 2 when over; state 1 sends byte 2 when over and is silent
    // while active. So state 1 with now - 60 sends 2.
    for (const Case &c : {Case{0, 1, false, {1}, 0}, Case{0, 60, true, {1}, 0}, Case{0, 0, false, {}, 2},
                          Case{0, -60, true, {}, 2}, Case{1, 0, false, {2}, 1}, Case{1, -60, true, {2}, 1},
                          Case{1, 1, false, {}, 1}, Case{1, 60, true, {}, 1}, Case{2, 1, false, {}, 2}}) {
        SCOPED_TRACE(testing::Message() << int(c.state) << " " << c.expiry);
        shm->noDBParameters._rssiReportJammingState = c.state;
        shm->controlPanelStatus.syslogCommInfoExpire_time =
            c.relative ? static_cast<int32_t>(kNow) + c.expiry : c.expiry;
        EXPECT_EQ(duties->JammingRssiLogMgr(), 0);
        const auto sent = published("Process/RF_MANAGER");
        if (c.sent.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].command, 39u);
            EXPECT_EQ(sent[0].data, c.sent);
        }
        EXPECT_EQ(shm->noDBParameters._rssiReportJammingState, c.stateAfter);
    }

    std::snprintf(shm->cellular.banned_networks_list, sizeof shm->cellular.banned_networks_list, "%s", "21401");
    shm->cellular.banned_networks_exparation_time = static_cast<uint32_t>(kNow - 1);
    duties->CheckBannedNetworks();
    duties->CheckBannedNetworks();
    // The check leaves the expired list as it is, so the command is sent again at each check until
    // something else clears it.
    EXPECT_EQ(commands("Process/LTE_NET_TOPIC"), (std::vector<uint16_t>{9, 9}));
    shm->cellular.banned_networks_exparation_time = static_cast<uint32_t>(kNow + 60);
    duties->CheckBannedNetworks();
    EXPECT_TRUE(commands("Process/LTE_NET_TOPIC").empty());

    ASSERT_EQ(vtldb_enablePreferredNetwork(1, "214", "01", 10), 0u);
    duties->CheckPreferredNetwork();
    EXPECT_TRUE(commands("Process/LTE_NET_TOPIC").empty());
    // The limit is inclusive: an expiry equal to the current second already counts as over. The
    // check then also clears the enabled flag.
    shm->cellular.preferred_network_exparation_time = static_cast<int32_t>(kNow); // expires this second
    duties->CheckPreferredNetwork();
    EXPECT_EQ(commands("Process/LTE_NET_TOPIC"), std::vector<uint16_t>{10});
    EXPECT_EQ(shm->cellular.preferred_network_enabled, 0);

    shm->cc1352[0].peripheralsFrequency = 0;
    shm->cc1352[1].peripheralsFrequency = 0;
    // The first two entries are 0, so the third is the one reported: 868,300,000 is logged as 868.
    shm->cc1352[2].peripheralsFrequency = 868300000;
    (void)events();
    deliver(UPKEEPD_FREQUENCY_REQUEST);
    EXPECT_EQ(events(), std::vector<std::string>{"IRF"});
    EXPECT_TRUE(log.contains("Frequency value is 868"));
}

// Both requests end in a reboot, so whatever they owe the sender has to be published before it.
TEST_F(Duties, RebootAndFactoryResetAcknowledgeFirstAndStayOnTheBoard)
{
    board::StopAtRebootCommands commands;
    board::ScopedCommands useCommands(commands);
    EXPECT_THROW(duties->RebootRequest("g-1"),
                 board::RebootReached); // commands 201 and 200 run it beside the broker thread
    auto ack = published("Process/JsonProtocol");
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].command, 100u);
    // The acknowledgement is the value 1 as four bytes, lowest first.
    EXPECT_EQ(ack[0].data, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(log.contains("Reboot request, command GUID: g-1"));
    EXPECT_TRUE(log.contains("REBOOT CP, boot reason = 8, [After Reboot command]"));

    for (const char *file :
         {"/customapps/photos/p1.jpg", "/customapps/photos/sub/p2.jpg", "/customapps/photosSymbolicLinks/l1",
          "/tmp/certificates/ca.pem", "/customapps/prsst/state"}) {
        board.writeFile(file, "x");
    }
    // The added word makes the factory database differ from the current one, so the comparison at
    // the end proves that it was copied over.
    const std::string factory = paneltest::readFile(board.path("/data/vtl/tmp/xel.db")) + "factory";
    board.writeFile("/data/vtl/tmp/xel.factory.db", factory);
    // Without this, the reboot line of the first request would still be in the log.
    log.clear();
    EXPECT_THROW(duties->ResetToFactoryRequest("g"), board::RebootReached);
    ack = published("Process/JsonProtocol");
    ASSERT_EQ(ack.size(), 1u);
    for (const char *folder :
         {"/customapps/photos", "/customapps/photosSymbolicLinks", "/tmp/certificates", "/customapps/prsst"}) {
        // The reset empties the folders, nested ones included, but keeps the folders themselves.
        EXPECT_TRUE(folderEmpty(board.path(folder))) << folder;
        EXPECT_EQ(access(board.path(folder).c_str(), F_OK), 0) << folder << " stays";
    }
    EXPECT_EQ(paneltest::readFile(board.path("/data/vtl/tmp/xel.db")), factory);
    EXPECT_TRUE(log.contains("REBOOT CP, boot reason = 8, []"));
}

// Checks both size limits one byte on each side, then the filter and the read size of the kernel
// messages.
TEST_F(Duties, LogRotationAtItsLimitsAndTheKernelMessages)
{
    struct Case {
        off_t file;
        off_t copy; // -1: none
        bool rotated;
        off_t copyAfter;
    };
    // A log rotates above 204,800 bytes, not at it. A copy is cut to its last 204,800 bytes once
    // it reaches 225,280. The last row does both: 250,000 bytes are moved to the copy and then
    // cut.
    for (const Case &c : {Case{204800, -1, false, -1}, Case{204801, -1, true, 204801}, Case{100, 225279, false, 225279},
                          Case{100, 225280, false, 204800}, Case{250000, -1, true, 204800}}) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.copy);
        const std::string name = "/data/log/mosquitto.log";
        unlink(board.path(name + ".1").c_str());
        std::string content(static_cast<size_t>(c.file), 'a');
        // The last byte tells the two contents apart, z for the log and y for the old copy, and
        // shows that cutting removes the front.
        content.back() = 'z';
        board.writeFile(name, content);
        if (c.copy >= 0) {
            std::string copy(static_cast<size_t>(c.copy), 'b');
            copy.back() = 'y';
            board.writeFile(name + ".1", copy);
        }
        upkeepd::logrotationTask();
        struct stat st {};
        EXPECT_EQ(stat(board.path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_size, c.rotated ? 0 : c.file);
        if (c.copyAfter < 0) {
            EXPECT_NE(stat(board.path(name + ".1").c_str(), &st), 0);
        } else {
            ASSERT_EQ(stat(board.path(name + ".1").c_str(), &st), 0);
            EXPECT_EQ(st.st_size, c.copyAfter);
            EXPECT_EQ(paneltest::readFile(board.path(name + ".1")).back(), c.rotated ? 'z' : 'y')
                << "the newest end kept";
        }
    }

    // The simulated kernel log: what start-up finds is discarded, new lines
    // are logged one each, "SIGMA-DROP" never.
    board.writeFile("/sim/kernel.log", "old line\n");
    // Moves past what the log holds now, so the check below finds just the lines appended later.
    duties->dmesgClear();
    log.clear();
    appendFile(board.path("/sim/kernel.log"), "modem up\nSIGMA-DROP packet\nwifi ok\n");
    duties->dmesgCheck();
    EXPECT_TRUE(log.contains("DMESG: modem up"));
    EXPECT_TRUE(log.contains("DMESG: wifi ok"));
    EXPECT_FALSE(log.contains("SIGMA-DROP"));
    EXPECT_FALSE(log.contains("old line"));
    // A read of 4,095 bytes that ends inside a message loses its last
    // character and splits it over two lines.
    log.clear();
    // 4,090 letters and a line break fill 4,091 bytes, so the first read still takes ABCD. D is
    // the character lost, ABC ends that read and EFGH opens the next.
    std::string big(4090, 'k');
    appendFile(board.path("/sim/kernel.log"), big + "\nABCDEFGH\n");
    duties->dmesgCheck();
    EXPECT_TRUE(log.contains("DMESG: ABC"));
    EXPECT_FALSE(log.contains("ABCD"));
    EXPECT_TRUE(log.contains("DMESG: EFGH"));

    // Five digits are taken as they stand. Six are reduced with whole-number division: 123456
    // gives 12 * 1000 + 456 = 12456. Text without a number after the marker gives 0.
    for (auto [text, version] : {std::pair<const char *, uint32_t>{"Telit Modem SW Version M0F.94012", 94012},
                                 {"M0F.94012 B008", 94112},
                                 {"SW M0F.123456 x", 123456 / 10000 * 1000 + 456},
                                 {"no version", 0},
                                 {"M0F.", 0}}) {
        EXPECT_EQ(upkeepd::parseFirmwareVersion(text), version) << text;
    }
}

} // namespace
