// The cellular link on the whole board: cellnetd brings the scripted modem to
// a data call and reports ready, and upkeepd's first test report, which waits
// for the mobile network, finds it and reaches the dial manager.
#include "alarm_road.h"
#include "board_time.h"

#include <gtest/gtest.h>

using namespace alarmroad;

namespace {

TEST(CellularRoad, TheFirstTestReportFindsTheMobileNetworkAndReachesTheStation)
{
    Road r;
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.board.waitReady("LTE_NETWORK_MGR", std::chrono::seconds(60))) << r.diagnostics();
    EXPECT_TRUE(r.logsContain("Transitioning cellnetd task: LTE_datcall -> LTE_monitor"));
    ASSERT_TRUE(r.waitForFrameWith("IUS", 1)) << r.diagnostics();
    ASSERT_TRUE(r.waitForFrameWith("INI", 1)) << r.diagnostics();
    EXPECT_TRUE(r.logsContain("=====mobile network detected====")) << r.diagnostics();
    // The data call's routes stay off this machine: the board journals them.
    const std::string journal = paneltest::readFile(r.board.board().path("/sim/seams.journal"));
    EXPECT_NE(journal.find("route\tadd 0.0.0.0"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("reboot"), std::string::npos) << journal;
}

} // namespace
