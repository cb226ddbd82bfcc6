// The road of one alarm while the board's programs die: every program of
// the board's table is killed in turn (SIGKILL) while the magnet keeps
// opening in the armed full partition. The supervisor starts each one again,
// except upkeepd, whose death power-cycles the board (on the board the radio
// chip's watchdog, fed through upkeepd, resets it), and every opening
// reaches the station in a frame exactly once.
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

class CrashRoad : public ::testing::Test {
  protected:
    void SetUp() override { road = std::make_unique<Road>(); }

    bool magnet(bool open) { return road->magnetUntilHandshake(open, ++number); }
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
    // After the power cycle, the board is up as at its start.
    bool upAgain() const
    {
        for (const char *name : Road::kRoadReports) {
            if (!road->board.waitReadyAfterPowerCycle(name, 60s)) {
                return false;
            }
        }
        return true;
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
        const bool powerCycles = program.name == "UPKEEPD";
        const paneltest::SupervisorCall ready{program.name, "ready", program.name, "0"};
        const size_t readyBefore = journalCount(ready);
        const pid_t pid = paneltest::boardProcess(root.path(program.path), root.root());
        ASSERT_GT(pid, 0) << r.diagnostics();
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        // upkeepd's death power-cycles the board at once. The magnet opens
        // once the stop has ended every program, while the board is off: an
        // opening during the stop is either not answered (the magnet sends it
        // again) or reported before periphd's connection closes, and a
        // messenger stopping at the same moment may write it as lost
        // ("stopped") instead of sending it; this test counts deliveries.
        if (powerCycles) {
            ASSERT_TRUE(r.board.supervisor().waitForJournal([&](const std::vector<paneltest::SupervisorCall> &j) {
                const auto cycle = std::find_if(j.begin(), j.end(), [&](const paneltest::SupervisorCall &c) {
                    return c.caller == "supervisor" && c.call == "power_cycle" && c.name == program.name;
                });
                return std::find(cycle, j.end(), paneltest::SupervisorCall{"supervisor", "start", program.name, "0"}) !=
                       j.end();
            })) << r.diagnostics()
                << frames();
        }
        auto back = [&] {
            if (powerCycles) {
                return upAgain();
            }
            return r.board.supervisor().waitForJournal([&](const std::vector<paneltest::SupervisorCall> &j) {
                return std::count(j.begin(), j.end(),
                                  paneltest::SupervisorCall{"supervisor", "restart", program.name, "0"}) == 1;
            }) && (readyBefore == 0 || paneltest::waitUntil([&] { return journalCount(ready) > readyBefore; }, 60s));
        };
        // The magnet opens while the program is gone or starting again (for
        // upkeepd: while the board stops and starts again) ...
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

    // The journal: upkeepd's kill, at once the power cycle (the board's only
    // one), which stopped every other program; then each other program ended
    // by its kill and was started again.
    const std::vector<paneltest::SupervisorCall> journal = r.board.supervisor().journal();
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const paneltest::SupervisorCall &c) { return c.call == "power_cycle"; }),
              1)
        << frames();
    std::vector<paneltest::SupervisorCall> lines;
    for (const paneltest::SupervisorCall &c : journal) {
        if (c.caller == "supervisor" && c.call != "start") {
            lines.push_back(c);
        }
    }
    const auto cycle = std::find_if(lines.begin(), lines.end(),
                                    [](const paneltest::SupervisorCall &c) { return c.call == "power_cycle"; });
    ASSERT_NE(cycle, lines.end()) << frames();
    EXPECT_EQ(cycle->name, "UPKEEPD") << frames();
    EXPECT_EQ(std::vector<paneltest::SupervisorCall>(lines.begin(), cycle),
              (std::vector<paneltest::SupervisorCall>{{"supervisor", "exit", "UPKEEPD", "signal 9"}}))
        << frames();
    for (const TableProgram &program : tablePrograms()) {
        if (program.name == "UPKEEPD") {
            EXPECT_EQ(journalCount({"supervisor", "restart", program.name, "0"}), 0u);
            continue;
        }
        // One end at the power cycle's stop (its status is the program's),
        // one by the kill, one restart.
        size_t exits = 0;
        for (auto c = cycle; c != lines.end(); ++c) {
            exits += c->call == "exit" && c->name == program.name ? 1 : 0;
        }
        EXPECT_EQ(exits, 2u) << program.name << "\n" << frames();
        EXPECT_EQ(journalCount({"supervisor", "restart", program.name, "0"}), 1u) << program.name;
        const auto last = std::find_if(lines.rbegin(), lines.rend(), [&](const paneltest::SupervisorCall &c) {
            return c.call == "exit" && c.name == program.name;
        });
        ASSERT_NE(last, lines.rend());
        EXPECT_EQ(last->result, "signal 9") << program.name;
    }
}
