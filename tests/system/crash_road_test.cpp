// The road of one alarm while the board's programs die: every program of
// the board's table is killed in turn (SIGKILL) while the magnet keeps
// opening in the armed full partition. The supervisor starts each one again,
// and every opening reaches the station in a frame exactly once.
#include "alarm_road.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace alarmroad;
using namespace std::chrono_literals;

namespace {

struct TableProgram {
    std::string name;
    std::string path; // system path on the board
};

// The programs of the board's table, in the table's order.
std::vector<TableProgram> tablePrograms()
{
    const nlohmann::json table =
        nlohmann::json::parse(paneltest::readFile(std::string(PANEL_SOURCE_DIR) + "/sim/panel_table.json"));
    std::vector<TableProgram> out;
    for (const nlohmann::json &row : table["processes"]) {
        if (row.contains("path")) {
            out.push_back({row["name"].get<std::string>(), row["path"].get<std::string>()});
        }
    }
    return out;
}

// The dial manager: takes every station frame once, as delivered.
class DialManager {
  public:
    explicit DialManager(Road &road) : road_(road), thread_([this] { run(); }) {}
    ~DialManager()
    {
        stop_ = true;
        thread_.join();
    }

  private:
    void run()
    {
        size_t taken = 0;
        while (!stop_) {
            const std::vector<paneltest::SpyRecord> frames = road_.spy->recordsOn("Process/DIAL_MANAGER");
            for (; taken < frames.size(); ++taken) {
                if (frames[taken].command == 0) {
                    road_.answerDelivery(frames[taken], true);
                }
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    Road &road_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class CrashRoad : public ::testing::Test {
  protected:
    void SetUp() override { road = std::make_unique<Road>(); }

    // The magnet's status message, sent again as a device does while no
    // handshake comes back. After a resend, late handshakes (of the message
    // the UART held while radiod was away, and of its repeats) are let pass
    // before the next message, so that none is taken for the next one's.
    bool magnet(bool open)
    {
        const std::vector<uint8_t> message = sim::demoMagnetMessage(open, ++number);
        const size_t before = road->handshakes();
        for (int attempt = 0; attempt < 30; ++attempt) {
            road->chip->sendObject(1, 2, message);
            if (!paneltest::waitUntil([&] { return road->handshakes() > before; }, 2s)) {
                continue;
            }
            for (size_t seen = road->handshakes(); attempt > 0;) {
                std::this_thread::sleep_for(1s);
                if (road->handshakes() == seen) {
                    break;
                }
                seen = road->handshakes();
            }
            return true;
        }
        return false;
    }
    // One opening: the contact closes, then opens.
    bool opening()
    {
        if (!magnet(false) || !magnet(true)) {
            return false;
        }
        ++openings;
        return true;
    }
    std::string frames() const
    {
        std::string out = "--- station frames ---\n";
        for (const auto &x : road->spy->recordsOn("Process/DIAL_MANAGER")) {
            out += std::to_string(x.command) + " " + (x.command == 0 ? frameOf(x) : std::string()) + "\n";
        }
        return out + "--- journal ---\n" + paneltest::readFile(road->board.board().path("/sim/pcd.journal"));
    }
    // The magnet's events in the station's frames: "OSRT" it opened, "CSRT"
    // it closed.
    bool openingsArrived() const { return road->eventsInFrames("OSRT") >= openings; }
    // Every opening once; no closing twice (the first opening's close
    // changed nothing).
    bool eachOnce() const
    {
        return road->eventsInFrames("OSRT") == openings && road->eventsInFrames("CSRT") < openings;
    }
    std::string counts() const
    {
        return std::to_string(road->eventsInFrames("OSRT")) + " openings and " +
               std::to_string(road->eventsInFrames("CSRT")) + " closings at the station for " +
               std::to_string(openings) + " openings\n";
    }
    size_t journalCount(const paneltest::SupervisorCall &line) { return road->board.supervisor().count(line); }

    std::unique_ptr<Road> road;
    uint8_t number = 0x10;
    size_t openings = 0;
};

} // namespace

TEST_F(CrashRoad, EachProgramKilledInTurnComesBackAndEveryOpeningReachesTheStationOnce)
{
    Road &r = *road;
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    DialManager dialManager(r);
    ASSERT_TRUE(opening()) << r.diagnostics();
    ASSERT_TRUE(paneltest::waitUntil([&] { return openingsArrived(); })) << counts() << r.diagnostics() << frames();

    const paneltest::TempBoardRoot &root = r.board.board();
    for (const TableProgram &program : tablePrograms()) {
        SCOPED_TRACE(program.name);
        const paneltest::SupervisorCall ready{program.name, "ready", program.name, "0"};
        const size_t readyBefore = journalCount(ready);
        const pid_t pid = paneltest::boardProcess(root.path(program.path), root.root());
        ASSERT_GT(pid, 0) << r.diagnostics();
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        auto back = [&] {
            return r.board.supervisor().waitForJournal([&](const std::vector<paneltest::SupervisorCall> &j) {
                return std::count(j.begin(), j.end(),
                                  paneltest::SupervisorCall{"supervisor", "restart", program.name, "0"}) == 1;
            }) && (readyBefore == 0 || paneltest::waitUntil([&] { return journalCount(ready) > readyBefore; }, 60s));
        };
        // upkeepd's start-up fills the shared area again from the database,
        // which holds a device's live state up to a second late: the magnet
        // opens once it has done so (ready).
        if (program.name == "UPKEEPD") {
            ASSERT_TRUE(back()) << r.diagnostics() << frames();
        }
        // The magnet opens while the program is gone or starting again ...
        ASSERT_TRUE(opening()) << r.diagnostics() << frames();
        ASSERT_TRUE(paneltest::waitUntil([&] { return openingsArrived(); })) << counts() << r.diagnostics() << frames();
        ASSERT_TRUE(back()) << r.diagnostics() << frames();
        // ... and once it is back.
        ASSERT_TRUE(opening()) << r.diagnostics() << frames();
        ASSERT_TRUE(paneltest::waitUntil([&] { return openingsArrived(); })) << counts() << r.diagnostics() << frames();
        EXPECT_TRUE(eachOnce()) << counts() << frames();
    }

    std::this_thread::sleep_for(1s); // absence: no alarm twice
    EXPECT_TRUE(eachOnce()) << counts() << frames();
    // Each program ended once, by its kill, and the board was not power-cycled.
    for (const TableProgram &program : tablePrograms()) {
        EXPECT_EQ(journalCount({"supervisor", "exit", program.name, "signal 9"}), 1u) << program.name;
    }
    size_t exits = 0;
    for (const paneltest::SupervisorCall &c : r.board.supervisor().journal()) {
        EXPECT_NE(c.call, "power_cycle") << frames();
        exits += c.call == "exit" ? 1 : 0;
    }
    EXPECT_EQ(exits, tablePrograms().size()) << frames();
}
