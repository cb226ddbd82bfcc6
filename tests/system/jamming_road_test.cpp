// Cellular jamming on the whole board: the modem's "#JDR: JAMMED" lasting
// 30 s of board time gives TJS, which the messenger carries in a station
// frame to the dial manager, and the sirens hear of it when the siren setting
// is on.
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

    // The station's jamming-detection command, as the messenger passes it on.
    ASSERT_TRUE(r.spy->publishRecord("Process/LTE_NET_TOPIC", "MESSENG", LTE_NET_CMD_JAMMING_DETECTION,
                                     TOPIC_LTE_NET_TOPIC, {1}));
    ASSERT_TRUE(paneltest::waitUntil([&] { return r.logsContain("JAMMING detection started successful"); }))
        << r.diagnostics();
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
