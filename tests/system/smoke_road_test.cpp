// The road of a smoke alarm on the simulated board: the board's old smoke
// detector reports smoke through the chip; periphd asks security for the
// safety event, security's safety machine answers every RF input with
// command 77 and sounds the sirens, the station gets the SRT and INI events;
// the smoke's end is reported the same way. The board's two Jy5 detectors,
// their status link on, sound with it on the radio and stop at its end; then
// the first Jy5's smoke makes the second one sound until that smoke ends.
#include "alarm_road.h"
#include "periphd_vtl.h"

#include <gtest/gtest.h>

using namespace alarmroad;

namespace {

bool isSafetyRequest(const paneltest::SpyRecord &x, uint32_t command, uint32_t id = sim::kDemoSmokeRfId,
                     uint32_t type = sim::kDemoSmokeType)
{
    return x.topic == "Process/SECURITY_MANAGER" && x.command == 0 && x.sender == "PERIPHD" &&
           x.data.size() == sizeof(Sec_input_msg) && word(x.data, 0) == PARTITION_SAFETY &&
           word(x.data, 2) == command && word(x.data, 5) == id && word(x.data, 6) == type;
}

bool isRfInputsCommand(const paneltest::SpyRecord &x, uint32_t command, int64_t id = -1)
{
    return x.topic == "Process/DEVICE_MANAGER" && x.command == PERIPHD_RF_INPUTS_COMMAND && x.data.size() >= 12 &&
           word(x.data, 0) == command && (id < 0 || word(x.data, 1) == id);
}

} // namespace

TEST(SmokeRoad, SmokeAndItsEndReachSecurityTheSirensAndTheStation)
{
    Road r;
    ASSERT_TRUE(r.start()) << r.diagnostics();
    const auto heard = [&](uint8_t id, uint8_t subOpcode, size_t n) {
        return paneltest::waitUntil([&] { return r.plusMessagesTo(sim::kDemoJy5Type, id, 22, subOpcode).size() >= n; },
                                    std::chrono::seconds(30));
    };
    r.smoke(true, 1);
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all,
                       [](const paneltest::SpyRecord &x) { return isRfInputsCommand(x, SEC_SAFETY_SMOKE_EVENT); }) >= 0;
    })) << r.diagnostics();
    ASSERT_TRUE(r.waitForFrameWith("SRT", 1)) << r.diagnostics();
    const std::vector<paneltest::SpyRecord> records = r.spy->records();
    const int request =
        indexOf(records, [](const paneltest::SpyRecord &x) { return isSafetyRequest(x, SEC_SAFETY_SMOKE_EVENT); });
    const int answer =
        indexOf(records, [](const paneltest::SpyRecord &x) { return isRfInputsCommand(x, SEC_SAFETY_SMOKE_EVENT); });
    ASSERT_GE(request, 0);
    EXPECT_LT(request, answer);
    EXPECT_EQ(word(records[static_cast<size_t>(answer)].data, 1), sim::kDemoSmokeRfId);
    EXPECT_TRUE(r.waitForEvent("INI")) << r.diagnostics();
    EXPECT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) { return x.topic == "Multicast/SIRENS_TOPIC"; }) >= 0;
    })) << r.diagnostics();

    // The smoke is gone: the end goes to security and the station.
    r.smoke(false, 2);
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) {
                   return isSafetyRequest(x, SEC_SAFETY_SMOKE_SUBSIDED_EVENT);
               }) >= 0;
    })) << r.diagnostics();
    ASSERT_TRUE(r.waitForFrameWith("SRT", 2)) << r.diagnostics();
    // The Jy5 detectors sounded with the old detector and stopped at its end.
    for (uint8_t id : {sim::kDemoJy5RfId, sim::kDemoJy5SecondRfId}) {
        ASSERT_TRUE(heard(id, 1, 1)) << int(id) << r.receivedFrames() << r.diagnostics();
        ASSERT_TRUE(heard(id, 2, 1)) << int(id) << r.receivedFrames() << r.diagnostics();
    }

    // The first Jy5's smoke: security answers every RF input, and the second
    // Jy5 sounds on the radio; the station gets the smoke in a frame as the
    // old detector's.
    const auto seen = [&](const std::function<bool(const paneltest::SpyRecord &)> &pred) {
        return r.spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) { return indexOf(all, pred) >= 0; });
    };
    const size_t framesBefore = r.framesWith("SRT");
    r.jy5Smoke(true, 1);
    ASSERT_TRUE(seen([](const paneltest::SpyRecord &x) {
        return isSafetyRequest(x, SEC_SAFETY_SMOKE_EVENT, sim::kDemoJy5RfId, sim::kDemoJy5Type);
    })) << r.diagnostics();
    ASSERT_TRUE(seen([](const paneltest::SpyRecord &x) {
        return isRfInputsCommand(x, SEC_SAFETY_SMOKE_EVENT, sim::kDemoJy5RfId) && word(x.data, 2) == sim::kDemoJy5Type;
    })) << r.diagnostics();
    ASSERT_TRUE(heard(sim::kDemoJy5SecondRfId, 1, 2)) << r.receivedFrames() << r.diagnostics();
    EXPECT_EQ(r.plusMessagesTo(sim::kDemoJy5Type, sim::kDemoJy5SecondRfId, 22, 1)[1],
              (std::vector<uint8_t>{4, 1, 3, 0, 1, 3}));
    // The origin had only the sound it made with the old detector.
    EXPECT_EQ(r.plusMessagesTo(sim::kDemoJy5Type, sim::kDemoJy5RfId, 22, 1).size(), 1u);
    ASSERT_TRUE(r.waitForFrameWith("SRT", framesBefore + 1)) << r.diagnostics();

    // Its end stops the second one.
    r.jy5Smoke(false, 2);
    ASSERT_TRUE(seen([](const paneltest::SpyRecord &x) {
        return isRfInputsCommand(x, SEC_SAFETY_SMOKE_SUBSIDED_EVENT, sim::kDemoJy5RfId);
    })) << r.diagnostics();
    ASSERT_TRUE(heard(sim::kDemoJy5SecondRfId, 2, 2)) << r.receivedFrames() << r.diagnostics();
    EXPECT_EQ(r.plusMessagesTo(sim::kDemoJy5Type, sim::kDemoJy5RfId, 22, 2).size(), 1u);
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}
