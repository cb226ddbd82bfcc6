// The road of a smoke alarm on the simulated board: the board's old smoke
// detector reports smoke through the chip; periphd asks security for the
// safety event, security's safety machine answers every RF input with
// command 77 and sounds the sirens, the station gets the SRT and INI events;
// the smoke's end is reported the same way.
#include "alarm_road.h"
#include "periphd_vtl.h"

#include <gtest/gtest.h>

using namespace alarmroad;

namespace {

bool isSafetyRequest(const paneltest::SpyRecord &x, uint32_t command)
{
    return x.topic == "Process/SECURITY_MANAGER" && x.command == 0 && x.sender == "PERIPHD" &&
           x.data.size() == sizeof(Sec_input_msg) && word(x.data, 0) == PARTITION_SAFETY &&
           word(x.data, 2) == command && word(x.data, 5) == sim::kDemoSmokeRfId &&
           word(x.data, 6) == sim::kDemoSmokeType;
}

bool isRfInputsCommand(const paneltest::SpyRecord &x, uint32_t command)
{
    return x.topic == "Process/DEVICE_MANAGER" && x.command == PERIPHD_RF_INPUTS_COMMAND && x.data.size() >= 12 &&
           word(x.data, 0) == command;
}

} // namespace

TEST(SmokeRoad, SmokeAndItsEndReachSecurityTheSirensAndTheStation)
{
    Road r;
    ASSERT_TRUE(r.start()) << r.diagnostics();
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
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}
