// The run-time values of noDBParameters: one-field setters and readers of the
// shared area, and the voice window on the board's monotonic clock.
#include "DrivenClock.h"
#include "device_store_fixture.h"
#include "shmem_runtimeFlags.h"
#include "vtllog_capture.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using storetest::DeviceStoreTest;

// Works on the shared area from both ends: a test plants fields through block() and calls a
// reader, or calls a setter and looks at the fields it left. block() is a live reference into the
// fixture's area, so a setter's write shows in it at once. The voice window test also needs a
// driven clock and a log capture, both in place before its first event.
class RuntimeFlags : public DeviceStoreTest {
  protected:
    noDBParameters_s &block() { return shm->noDBParameters; }
};

TEST_F(RuntimeFlags, SettersStoreTheirFieldAndAnswer)
{
    // A row pairs a setter call with a predicate over the block. The loop expects 0 from set, so
    // the video transfer row subtracts 1 from that setter's answer of 1.
    struct Case {
        const char *what;
        std::function<uint32_t()> set;
        std::function<bool(const noDBParameters_s &)> stored;
    } const cases[] = {
        {"post-start status", [] { return vtldb_updatePostStartInitStatus(0x80000002u); },
         [](const noDBParameters_s &b) { return b._postStartInitStatus == 0x80000002u; }},
        {"broker connection", [] { return vtldb_updateMQTTconnStatus(1); },
         [](const noDBParameters_s &b) { return b._mqttConnStatus == 1; }},
        {"in-flight data", [] { return vtldb_setInFlightData(1); },
         [](const noDBParameters_s &b) { return b._isInFlightData == 1; }},
        {"only jamming alarm", [] { return vtldb_setOnlyJammingAlarm(1); },
         [](const noDBParameters_s &b) { return b._onlyJammingAlarm == 1; }},
        {"reset required", [] { return vtldb_updateResetRequiredDueToConfUpdateByMp(1); },
         [](const noDBParameters_s &b) { return b._isResetRequiredDueToConfUpdateByMp == 1; }},
        {"limited logs kind 8", [] { return vtldb_updateResetLimitedLogsCounters(8, 1); },
         [](const noDBParameters_s &b) {
             // Kind 8 is the highest one accepted; its neighbour 7 must stay 0, which shows that
             // the write hit a single counter.
             return b._resetLimitedLogsCounters[8] == 1 && b._resetLimitedLogsCounters[7] == 0;
         }},
        {"all limited logs", [] { return vtldb_updateAllResetLimitedLogsCounters(1); },
         [](const noDBParameters_s &b) {
             for (uint8_t c : b._resetLimitedLogsCounters) {
                 if (c != 1) {
                     return false;
                 }
             }
             return true;
         }},
        {"video transfer", [] { return uint32_t{vtldb_setIsVideoTransfering(1)} - 1; },
         [](const noDBParameters_s &b) { return b._isVideoTransfering == 1; }},
        {"device in file transfer",
         [] {
             // The lambda supplies the 0 that the loop expects, so the stored field alone decides
             // this row.
             vtldb_setRfDeviceIdCurrentlyInFileTransfer(17);
             return 0u;
         },
         [](const noDBParameters_s &b) { return b._rfDeviceIdInFileTransfer == 17; }},
        {"arm/disarm initiator",
         [] {
             vtldb_setArmDisarmInitiator(7, 99);
             return 0u;
         },
         [](const noDBParameters_s &b) {
             // Storing an initiator also raises the new-initiator flag, with no separate call.
             return b._armDisarmInitiatorId == 7 && b._armDisarmInitiatorType == 99 && b._isNewArmDisarmInitiator == 1;
         }},
    };
    for (const Case &c : cases) {
        // Zeroed before each row, so that a value left by an earlier row cannot satisfy a later
        // predicate.
        std::memset(&block(), 0, sizeof(noDBParameters_s));
        EXPECT_EQ(c.set(), 0u) << c.what;
        EXPECT_TRUE(c.stored(block())) << c.what;
    }
    // Relies on the initiator row being the last: its 7 is still in the block, and clearing the
    // flag must leave it there.
    vtldb_setNewArmDisarmInitiator(0);
    EXPECT_EQ(block()._isNewArmDisarmInitiator, 0);
    EXPECT_EQ(block()._armDisarmInitiatorId, 7u);
}

TEST_F(RuntimeFlags, LimitedLogsKindAboveEightIsRefused)
{
    // Comparing the whole block, not just the counters, also catches a write past their end.
    const noDBParameters_s before = block();
    EXPECT_EQ(vtldb_updateResetLimitedLogsCounters(9, 1), 4u);
    EXPECT_EQ(std::memcmp(&before, &block(), sizeof before), 0);
}

TEST_F(RuntimeFlags, ReadersSeeTheFields)
{
    block()._postStartInitStatus = 2;
    block()._isResetRequiredDueToConfUpdateByMp = 1;
    block()._isInFlightData = 1;
    EXPECT_EQ(vtldb_getPostStartInitStatus(), 2u);
    EXPECT_EQ(vtldb_isResetRequiredDueToConfUpdateByMp(), 1);
    // Starts at 9, a value the flag does not have, so the 1 below must come from the reader.
    uint8_t inFlight = 9;
    EXPECT_EQ(vtldb_isInFlightData(&inFlight), 0u);
    EXPECT_EQ(inFlight, 1);
    EXPECT_EQ(vtldb_isInFlightData(nullptr), 2u);
}

TEST_F(RuntimeFlags, VoiceWindowOpensAtTheMonotonicSecondAndCloses)
{
    // The window keeps whole seconds: 7250500 ms is stored as 7250, with the half second dropped.
    paneltest::DrivenClock clock(7250500); // 7250.5 s after boot
    vtllog::Capture capture;
    vtldb_updateWinOnTimeStampOnEvent(1);
    EXPECT_EQ(block()._voiceWindowOpenTime, 7250u);
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_NOTABLE, "WIN ON"));
    // The closing event stores 0, so 0 in the field stands for a closed window.
    vtldb_updateWinOnTimeStampOnEvent(0);
    EXPECT_EQ(block()._voiceWindowOpenTime, 0u);
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_NOTABLE, "WIN OFF"));
}

} // namespace
