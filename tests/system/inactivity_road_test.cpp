// Inactivity on the whole board with the factory's window of no time: the
// station's "35" switches inactivity on and leaves the window at 0, and no
// restart of the watch (command 56 or 58, a disarm, periphd started again)
// sends an inactivity alarm (SID of status A). A window of one minute, set
// with "36", still does once a minute without activity has passed.
#include "alarm_road.h"
#include "board_time.h"
#include "periphd_vtl.h"
#include "shmem.h"

#include <gtest/gtest.h>
#include <thread>

using namespace alarmroad;
using namespace std::chrono_literals;

namespace {

// The SID events to the messenger (only periphd sends them) with this status
// letter: 'A' an inactivity alarm, 'D' activity.
size_t sidEvents(const Road &r, char status)
{
    size_t n = 0;
    for (const paneltest::SpyRecord &x : r.spy->recordsOn("Process/MSME")) {
        n += x.command == 0 && eventCode(x) == "SID" && x.data[POSESE_PREFIX_SIZE + 21] == static_cast<uint8_t>(status)
                 ? 1
                 : 0;
    }
    return n;
}

} // namespace

TEST(InactivityRoad, AWindowOfNoTimeSendsNoInactivityAlarm)
{
    Road r;
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    DialManager dialManager(r);
    const shared_memory_s *area = vtldb_getSharedMemory();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->otherParameters.inactivity_inactivityTimeWindow, 0u);

    // "35" for the panel: inactivity on (digit 0), chime on, the window kept.
    ASSERT_TRUE(r.stationCommand(21, "35", "00000"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return area->otherParameters.inactivity_featureEnable == 1; }))
        << r.diagnostics();

    // Each restart of the watch; a watch of no time ended within milliseconds.
    const auto noAlarmAfter = [&](const char *step) {
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(sidEvents(r, 'A'), 0u) << step << "\n" << r.diagnostics();
    };
    ASSERT_TRUE(r.spy->publishRecord("Process/DEVICE_MANAGER", "FRONTD", PERIPHD_INACTIVITY_RESTART_LOCAL,
                                     TOPIC_DEVICE_MANAGER, {}));
    ASSERT_TRUE(paneltest::waitUntil([&] { return sidEvents(r, 'D') == 1; })) << r.diagnostics();
    noAlarmAfter("command 56");
    ASSERT_TRUE(r.spy->publishRecord("Process/DEVICE_MANAGER", "MESSENG", PERIPHD_INACTIVITY_RESTART_REMOTE,
                                     TOPIC_DEVICE_MANAGER, {}));
    noAlarmAfter("command 58");
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    ASSERT_TRUE(r.enterMasterCode()) << r.diagnostics();
    noAlarmAfter("disarm");
    ASSERT_EQ(r.board.terminate("PERIPHD"), "exit 0");
    ASSERT_TRUE(r.board.startAgain("PERIPHD")) << r.diagnostics();
    noAlarmAfter("periphd started again");
    EXPECT_EQ(sidEvents(r, 'D'), 1u); // the activity, told once

    // A window of a minute: a minute without activity is an alarm at the
    // station. Board time passes a minute at a time until it comes (the
    // restart of the watch may still be under way at the first step).
    ASSERT_TRUE(r.stationCommand(22, "36", "00001"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return area->otherParameters.inactivity_inactivityTimeWindow == 1; }))
        << r.diagnostics();
    ASSERT_TRUE(r.spy->publishRecord("Process/DEVICE_MANAGER", "FRONTD", PERIPHD_INACTIVITY_RESTART_LOCAL,
                                     TOPIC_DEVICE_MANAGER, {}));
    bool alarmed = false;
    for (int minute = 0; minute < 3 && !alarmed; ++minute) {
        ASSERT_TRUE(r.advanceBoardTime(61 * 1000)) << r.diagnostics();
        alarmed = paneltest::waitUntil([&] { return sidEvents(r, 'A') == 1; }, 5s);
    }
    ASSERT_TRUE(alarmed) << r.diagnostics();
    EXPECT_TRUE(r.waitForFrameWith("ASID", 1)) << r.diagnostics();
    for (const paneltest::SupervisorCall &c : r.board.supervisor().journal()) {
        EXPECT_NE(c.call, "power_cycle") << r.diagnostics();
    }
}
