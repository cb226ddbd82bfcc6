// The periodic test report on the simulated board, on board time: after
// upkeepd's start its first report (IUS, INI) reaches the dial manager in
// station frames; once the test period has passed the next one does too, and
// the board is never power-cycled.
#include "alarm_road.h"
#include "board_time.h"
#include "shmem.h"
#include "upkeepd_vtl.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace alarmroad;

namespace {

TEST(PeriodicRoad, TheTestReportReachesTheStationAtStartAndAfterEachPeriod)
{
    Road r;
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.waitForFrameWith("IUS", 1)) << r.diagnostics();
    ASSERT_TRUE(r.waitForFrameWith("INI", 1)) << r.diagnostics();

    // The station sets a test period of five minutes; the messenger stores it
    // and tells upkeepd (command 112).
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    area->periodic.periodic_periodicTestPeriod_days = 0;
    area->periodic.periodic_periodicTestPeriod_hours = 0;
    area->periodic.periodic_periodicTestPeriod_minutes = 5;
    ASSERT_TRUE(r.spy->publishRecord("Process/UPKEEPD", "MESSENG", UPKEEPD_PERIODIC_TEST_CHANGED, TOPIC_UPKEEPD, {}));
    // upkeepd takes its commands in order: once the frequency report (111)
    // it asks next is out, the new period is armed.
    ASSERT_TRUE(r.spy->publishRecord("Process/UPKEEPD", "MESSENG", UPKEEPD_FREQUENCY_REQUEST, TOPIC_UPKEEPD, {}));
    ASSERT_TRUE(r.spy->waitFor(
        [](const std::vector<paneltest::SpyRecord> &rs) {
            return std::any_of(rs.begin(), rs.end(), [](const paneltest::SpyRecord &x) {
                return x.topic == "Process/MSME" && x.command == 0 && eventCode(x) == "IRF";
            });
        },
        std::chrono::seconds(20)))
        << r.diagnostics();
    const size_t ius = r.framesWith("IUS");
    const size_t ini = r.framesWith("INI");
    ASSERT_TRUE(r.advanceBoardTime(5 * 60 * 1000 + 1000));
    EXPECT_TRUE(r.waitForFrameWith("IUS", ius + 1)) << r.diagnostics();
    EXPECT_TRUE(r.waitForFrameWith("INI", ini + 1)) << r.diagnostics();

    const auto journal = r.board.supervisor().journal();
    EXPECT_TRUE(std::none_of(journal.begin(), journal.end(),
                             [](const paneltest::SupervisorCall &line) { return line.call == "power_cycle"; }));
}

} // namespace
