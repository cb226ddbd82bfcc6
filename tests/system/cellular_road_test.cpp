// The cellular link on the whole board: cellnetd brings the scripted modem to
// a data call and reports ready, and upkeepd's first test report, which waits
// for the mobile network, finds it and reaches the dial manager.
#include "alarm_road.h"
#include "board_supervisor.h"
#include "board_time.h"
#include "mcm_client.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

using namespace alarmroad;

namespace {

TEST(CellularRoad, TheFirstTestReportFindsTheMobileNetworkAndReachesTheStation)
{
    Road r;
    ASSERT_EQ(board_timeStart(), 0);
    // upkeepd's first report waits ten seconds of board time for the network,
    // from about when cellnetd starts, while cellnetd's chain sleeps about
    // seven. A busy machine must not eat that margin with cellnetd's start-up
    // (real time): board time is held from cellnetd's start until it asks its
    // modem for the first time, then runs at half speed, so the chain's own
    // work weighs half as much.
    // The supervisor's journal file (its object is made by start()).
    const std::string journalFile = r.board.board().path(BOARD_SUPERVISOR_JOURNAL_PATH);
    auto started = [&] {
        return paneltest::readFile(journalFile).find("supervisor\tstart\tLTE_NETWORK_MGR") != std::string::npos;
    };
    auto asked = [&] {
        const std::vector<sim::ModemRequest> requests = r.modem->requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const sim::ModemRequest &q) { return q.id == MCM_REQ_CLIENT_CONFIG; });
    };
    std::thread holder([&] {
        if (paneltest::waitUntil(started, std::chrono::seconds(120))) {
            board_timeSetRate(0.001);
            paneltest::waitUntil(asked, std::chrono::seconds(60));
        }
        board_timeSetRate(0.5);
    });
    const bool up = r.start();
    holder.join();
    ASSERT_TRUE(up) << r.diagnostics();
    ASSERT_TRUE(r.board.waitReady("LTE_NETWORK_MGR", std::chrono::seconds(60))) << r.diagnostics();
    // The hand-over to the monitor follows the ready report.
    EXPECT_TRUE(r.board.waitLogged("Transitioning cellnetd task: LTE_datcall -> LTE_monitor")) << r.diagnostics();
    ASSERT_TRUE(r.waitForFrameWith("IUS", 1)) << r.diagnostics();
    ASSERT_TRUE(r.waitForFrameWith("INI", 1)) << r.diagnostics();
    EXPECT_TRUE(r.logsContain("=====mobile network detected====")) << r.diagnostics();
    // The data call's routes stay off this machine: the board journals them.
    const std::string journal = paneltest::readFile(r.board.board().path("/sim/seams.journal"));
    EXPECT_NE(journal.find("route\tadd 0.0.0.0"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("reboot"), std::string::npos) << journal;
}

} // namespace
