// The road of a mains loss on the simulated board: the test plays the
// microcontroller link and reports the mains lost; supplyd multicasts the
// power state and its TAC report leaves through the messenger in a station
// frame to the dial manager.
#include "alarm_road.h"
#include "supplyd_vtl.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace alarmroad;

namespace {

TEST(MainsRoad, AMainsLossReachesThePowerMulticastAndTheStationAsTac)
{
    Road r;
    ASSERT_TRUE(r.start()) << r.diagnostics();
    // The demo board reports a mains failure at once.
    r.spy->clear();

    // The build's edition (Zep) takes the record's first byte: 0, mains lost.
    ASSERT_TRUE(
        r.spy->publishRecord("Process/POWER_MANAGER", "MDL", POWER_INDICATION_AC_STATE, TOPIC_POWER_MANAGER, {0}));
    ASSERT_TRUE(r.spy->waitFor(
        [](const std::vector<paneltest::SpyRecord> &rs) {
            return std::any_of(rs.begin(), rs.end(), [](const paneltest::SpyRecord &x) {
                return x.topic == "Multicast/POWER_MULTICAST_TOPIC" && x.sender == "PWRMGR" &&
                       x.data == std::vector<uint8_t>{1, 0, 0, 0};
            });
        },
        std::chrono::seconds(20)))
        << r.diagnostics();
    ASSERT_TRUE(r.waitForFrameWith("TAC", 1)) << r.diagnostics();
    EXPECT_EQ(r.framesWith("TAC"), 1u);
}

} // namespace
