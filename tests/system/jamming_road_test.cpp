// Cellular jamming on the whole board: the modem's "#JDR: JAMMED" lasting
// 30 s of board time gives TJS, which the messenger carries in a station
// frame to the dial manager, and the sirens hear of it when the siren setting
// is on. A modem that refuses the detection's set-up at first is asked again
// every 30 s of board time until it takes it.
#include "alarm_road.h"
#include "board_time.h"
#include "cellnetd_vtl.h"
#include "shmem.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

using namespace alarmroad;

namespace {

TEST(JammingRoad, CellularJammingReachesTheStationAndTheSirens)
{
    Road r;
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.board.waitReady("LTE_NETWORK_MGR", std::chrono::seconds(60))) << r.diagnostics();
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    area->jamming.jamming_enableSiren = 1;

    // The modem refuses the set-up twice (both sends each time), then takes it.
    const std::string setUp = "AT#JDRENH2=2,*";
    r.modem->onAt(setUp, sim::AtAnswer{"+CME ERROR: SIM busy", 0, 1, 1}, 4);

    // The station's jamming-detection command, as the messenger passes it on.
    ASSERT_TRUE(r.spy->publishRecord("Process/LTE_NET_TOPIC", "MESSENG", LTE_NET_CMD_JAMMING_DETECTION,
                                     TOPIC_LTE_NET_TOPIC, {1}));
    for (size_t refusals = 1; refusals <= 2; ++refusals) {
        ASSERT_TRUE(r.board.waitLogged("Jamming detection set-up (start) tried again in 30 seconds", refusals))
            << r.diagnostics();
        EXPECT_EQ(r.modem->countAt(setUp), 2 * refusals);
        ASSERT_EQ(board_timeAdvance(30 * 1000), 0);
    }
    ASSERT_TRUE(paneltest::waitUntil([&] { return r.logsContain("JAMMING detection started successful"); }))
        << r.diagnostics();
    EXPECT_TRUE(r.logsContain("The modem refused to enable jamming detection: [+CME ERROR: SIM busy]"));
    EXPECT_EQ(r.modem->countAt(setUp), 5u);
    std::ofstream(r.board.board().path("/data/az/jdrenh2.urc"), std::ios::app) << "#JDR: JAMMED\r\n";
    ASSERT_TRUE(paneltest::waitUntil([&] { return r.logsContain("jamming detected"); })) << r.diagnostics();
    ASSERT_EQ(board_timeAdvance(31 * 1000), 0);

    EXPECT_TRUE(r.waitForFrameWith("TJS", 1)) << r.diagnostics();
    EXPECT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const paneltest::SpyRecord &x) {
            return x.topic == "Multicast/JAMMING_STATE" && x.command == 1;
        });
    })) << r.diagnostics();
}

} // namespace
