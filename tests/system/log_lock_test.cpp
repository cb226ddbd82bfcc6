// A program that is stopped or stalled while it holds system_events.log's
// lock (every program rolls the file over under it) holds no one's logging,
// and so not the road of an alarm: the magnet's alarm reaches the station
// while another process holds the lock, and periphd's record of it lands in
// the file once meanwhile.
#include "FileLockHolder.h"
#include "alarm_road.h"

#include <gtest/gtest.h>

using namespace alarmroad;

namespace {

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

TEST(LogLockRoad, TheAlarmReachesTheStationWhileAnotherProcessHoldsTheSystemLog)
{
    Road r;
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    const std::string events = r.board.board().path("/customapps/logs/system_events.log");
    const std::string alarmRecord = "PERIPHD EVENT [4] POSESE: EventCode [ SRT ]";
    ASSERT_EQ(occurrences(paneltest::readFile(events), alarmRecord), 0u);

    // Held longer than the frame's own wait: the frame comes while it holds.
    paneltest::FileLockHolder holder(events, 120 * 1000);
    ASSERT_TRUE(holder.hold());
    r.openMagnet(1);
    ASSERT_TRUE(r.waitForFrameWith("SRT", 1)) << r.diagnostics();
    ASSERT_TRUE(r.waitForHandshakes(1)) << r.diagnostics();
    // periphd's record of the alarm is in the file (once) while it holds.
    EXPECT_TRUE(paneltest::waitUntil([&] { return occurrences(paneltest::readFile(events), alarmRecord) > 0; },
                                     std::chrono::seconds(10)));
    EXPECT_FALSE(holder.released()) << "the frame came only once the lock was let go";
    r.answerDelivery(r.lastFrameWith("SRT"), true);
    holder.release();

    EXPECT_EQ(occurrences(paneltest::readFile(events), alarmRecord), 1u);
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}
