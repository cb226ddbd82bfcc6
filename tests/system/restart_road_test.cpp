// The road of an alarm across a restart of the messenger on the whole
// simulated board: the messenger ends (killed, as a crash ends it, or stopped
// with SIGTERM) while the magnet keeps opening in the armed full partition,
// and process control starts it again. The detection reports (SRT) of the
// outage wait at the broker in the messenger's session and each reaches the
// station in a frame exactly once.
#include "alarm_road.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>

using namespace alarmroad;
using namespace std::chrono_literals;

namespace {

class RestartRoad : public ::testing::Test {
  protected:
    void SetUp() override { road = std::make_unique<Road>(); }

    // The magnet closes and opens again. In the alarm state periphd reports
    // each as an SRT event (the closing with its restore status); each step
    // waits for its report, as a closing and an opening within periphd's
    // short wait would be reported together.
    void opening()
    {
        for (const bool open : {false, true}) {
            const size_t events = srtEvents();
            road->chip->sendObject(1, 2, sim::demoMagnetMessage(open, ++number));
            ASSERT_TRUE(paneltest::waitUntil([&] { return srtEvents() > events; })) << road->diagnostics();
        }
    }
    size_t srtEvents() const
    {
        size_t n = 0;
        for (const auto &x : road->spy->recordsOn("Process/MSME")) {
            n += x.command == 0 && eventCode(x) == "SRT" ? 1 : 0;
        }
        return n;
    }
    // True once the frames from fromFrame on hold n SRT events.
    bool takeFramesUntilSrt(size_t fromFrame, size_t n)
    {
        return road->deliverFramesUntil([&] { return road->eventsInFrames("SRT", fromFrame) >= n; });
    }

    std::unique_ptr<Road> road;
    uint8_t number = 0;
};

} // namespace

TEST_F(RestartRoad, EveryDetectionOfAMessengerOutageReachesTheStationOnce)
{
    Road &r = *road;
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    r.openMagnet(++number);
    ASSERT_TRUE(takeFramesUntilSrt(0, 1)) << r.diagnostics();

    constexpr size_t kOpenings = 3;
    for (const bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "killed" : "stopped by SIGTERM");
        const std::string ending = crash ? r.board.kill("MESSENGER") : r.board.terminate("MESSENGER");
        EXPECT_EQ(ending, crash ? "signal 9" : "exit 0");
        const size_t events = srtEvents();
        const size_t fromFrame = r.spy->recordsOn("Process/DIAL_MANAGER").size();
        for (size_t i = 0; i < kOpenings; ++i) {
            ASSERT_NO_FATAL_FAILURE(opening());
        }
        // What periphd reported waits at the broker for the messenger.
        const size_t outage = 2 * kOpenings;
        ASSERT_EQ(srtEvents(), events + outage) << r.diagnostics();
        ASSERT_TRUE(r.board.startAgain("MESSENGER")) << r.diagnostics();
        ASSERT_TRUE(takeFramesUntilSrt(fromFrame, outage)) << r.diagnostics();
        std::this_thread::sleep_for(1s); // absence: no event twice
        EXPECT_EQ(r.eventsInFrames("SRT", fromFrame), outage) << r.diagnostics();
    }
    for (const paneltest::SupervisorCall &c : r.board.supervisor().journal()) {
        EXPECT_NE(c.call, "power_cycle") << r.diagnostics();
    }
}

// The board's broker killed (a crash: nothing saved on the way out) while
// the magnet keeps opening, and started again two minutes of board time
// later. Its store is saved at every change into memory, as the board keeps
// it. periphd keeps its records and sends them at its reconnect; here it is
// back before the messenger (held stopped meanwhile), so the records find at
// the broker only the messenger's session, which must have outlived the
// kill. Each detection reaches the station in a frame exactly once, with
// the date and time status of its taking, not of its delivery after the
// outage: the station can still order them.
TEST_F(RestartRoad, EveryDetectionOfABrokerKilledReachesTheStationOnce)
{
    Road &r = *road;
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    const time_t armFrom = board_time();
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    const time_t armTo = board_time();
    r.openMagnet(++number);
    ASSERT_TRUE(takeFramesUntilSrt(0, 1)) << r.diagnostics();
    const size_t fromFrame = r.spy->recordsOn("Process/DIAL_MANAGER").size();
    pid_t messenger = -1;
    for (pid_t pid : paneltest::boardProcesses(r.board.board().root())) {
        if (paneltest::readFile("/proc/" + std::to_string(pid) + "/comm") == "messenger\n") {
            messenger = pid;
        }
    }
    ASSERT_GT(messenger, 0);

    r.board.broker().kill();
    // What the killed broker finds at its restart: the store of its last
    // save, in memory (a tmpfs), so that no save on the road waited for a
    // disk.
    struct statfs store {};
    ASSERT_EQ(statfs(r.board.broker().storeFolder().c_str(), &store), 0) << r.board.broker().storeFolder();
    EXPECT_EQ(static_cast<unsigned long>(store.f_type), static_cast<unsigned long>(TMPFS_MAGIC))
        << r.board.broker().storeFolder();
    EXPECT_TRUE(std::filesystem::exists(r.board.broker().storeFolder() + "/mosquitto.db"));
    constexpr size_t kOpenings = 3;
    std::vector<std::pair<time_t, time_t>> takenIn; // board time from the radio message to its report
    for (size_t i = 0; i < 2 * kOpenings; ++i) {
        const size_t handshakes = r.handshakes();
        const time_t sentAt = board_time();
        r.chip->sendObject(1, 2, sim::demoMagnetMessage(i % 2 == 1, ++number));
        ASSERT_TRUE(paneltest::waitUntil([&] { return r.handshakes() > handshakes; })) << r.diagnostics();
        std::this_thread::sleep_for(500ms); // periphd holds a report back a quarter second
        takenIn.push_back({sentAt, board_time()});
    }
    ASSERT_TRUE(r.advanceBoardTime(120 * 1000)) << r.diagnostics();
    ASSERT_EQ(::kill(messenger, SIGSTOP), 0);
    const int periphdConnects = r.board.broker().countInLog(" as PERIPHD ");
    r.board.broker().start();
    const bool periphdBack = paneltest::waitUntil(
        [&] { return r.board.broker().countInLog(" as PERIPHD ") > periphdConnects; }, std::chrono::seconds(30));
    std::this_thread::sleep_for(1s); // what periphd kept leaves with its reconnect
    ASSERT_EQ(::kill(messenger, SIGCONT), 0);
    ASSERT_TRUE(periphdBack) << r.board.broker().log();
    ASSERT_TRUE(takeFramesUntilSrt(fromFrame, 2 * kOpenings)) << r.diagnostics();
    std::this_thread::sleep_for(1s); // absence: no event twice
    EXPECT_EQ(r.eventsInFrames("SRT", fromFrame), 2 * kOpenings) << r.diagnostics();

    // Each in its minute, with the seconds since the arming as of its taking
    // (a second either way for the clock's whole seconds).
    const std::vector<DatedEvent> events = r.datedEvents("SRT", fromFrame);
    ASSERT_EQ(events.size(), takenIn.size()) << r.diagnostics();
    for (size_t k = 0; k < events.size(); ++k) {
        const auto [from, to] = takenIn[k];
        EXPECT_TRUE(frameMinute(from) <= events[k].date && events[k].date <= frameMinute(to))
            << "report " << k << " dated " << events[k].date << ", taken from " << frameMinute(from);
        const long timeStatus = std::stol(events[k].timeStatus);
        EXPECT_TRUE(from - armTo - 1 <= timeStatus && timeStatus <= to - armFrom + 1)
            << "report " << k << " with time status " << timeStatus << ", taken " << from - armTo << " to "
            << to - armFrom << " s after the arming";
    }
}
