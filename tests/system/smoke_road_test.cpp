// The road of a smoke alarm on the simulated board, after the board's fog
// generator fired: the station's start command reaches periphd through the
// messenger, periphd asks the generator for its one-time key and sends the
// ignition on the UART, the generator reports its deployment and the station
// hears SFG 0; smoke within the masking window goes nowhere. Once the window
// has passed (board time stepped), the old smoke detector's smoke reaches
// security, whose safety machine answers every RF input with command 77 and
// sounds the sirens, and the station gets the SRT and INI events; the
// smoke's end is reported the same way. A second case, without the fog:
// the board's two Jy5 detectors, their status link on, sound with the old
// detector's smoke on the radio and stop at its end; then the first Jy5's
// smoke makes the second one sound until that smoke ends.
#include "alarm_road.h"
#include "board_time.h"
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

// A radio message radiod gave the chip: opcode and sub-opcode of the first
// generation (after status, number and marker), then the payload at byte 9.
bool isRequest(const std::vector<uint8_t> &m, uint8_t opcode, uint8_t subOpcode)
{
    return m.size() >= 9 && m[3] == 0xFA && m[4] == opcode && m[5] == subOpcode;
}

std::string hexOf(const uint8_t *bytes, size_t n)
{
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// The old smoke detector's smoke (message number) reaches security, whose
// safety machine answers every RF input and sounds the sirens, and the
// station; its end (the next number) goes to security and the station too.
void oldSmokeAndItsEnd(Road &r, uint8_t number)
{
    r.smoke(true, number);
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
    r.smoke(false, static_cast<uint8_t>(number + 1));
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) {
                   return isSafetyRequest(x, SEC_SAFETY_SMOKE_SUBSIDED_EVENT);
               }) >= 0;
    })) << r.diagnostics();
    ASSERT_TRUE(r.waitForFrameWith("SRT", 2)) << r.diagnostics();
}

} // namespace

TEST(SmokeRoad, TheFogMasksSmokeForItsWindowThenSmokeAndItsEndReachSecurityTheSirensAndTheStation)
{
    Road r;
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);

    // The station fires the fog generator (the board is disarmed and the
    // certification policy off): its id in three digits, the trigger key.
    const uint8_t trigger[4] = {0x6E, 0x21, 0xB8, 0x4F};
    char arguments[16];
    std::snprintf(arguments, sizeof arguments, "%03u%s", sim::kDemoFogRfId, hexOf(trigger, 4).c_str());
    ASSERT_TRUE(r.stationCommand(7, "FS", arguments));
    const auto toFog = [&] { return r.transmittedTo(sim::kDemoFogRfId, sim::kDemoFogType); };
    ASSERT_TRUE(paneltest::waitUntil([&] {
        for (const auto &m : toFog()) {
            if (isRequest(m, 14, 2)) {
                return true;
            }
        }
        return false;
    })) << r.diagnostics();
    std::vector<uint8_t> skcRequest, ignition;
    for (const auto &m : toFog()) {
        if (isRequest(m, 6, 16) && skcRequest.empty()) {
            skcRequest.assign(m.begin() + 9, m.end());
        } else if (isRequest(m, 14, 2) && ignition.empty()) {
            ignition.assign(m.begin() + 9, m.end());
        }
    }
    EXPECT_EQ(skcRequest, (std::vector<uint8_t>{0x0E, 0x02}));
    std::vector<uint8_t> expected(std::begin(sim::kDemoFogSkcKey), std::end(sim::kDemoFogSkcKey));
    expected.insert(expected.end(), std::begin(trigger), std::end(trigger));
    EXPECT_EQ(ignition, expected);
    ASSERT_TRUE(r.takeFramesUntil("SFG")) << r.diagnostics();
    char deployed[16]; // SFG of the fog generator, state 0: deployed
    std::snprintf(deployed, sizeof deployed, "SFG%03u000", sim::kDemoFogRfId);
    EXPECT_NE(frameOf(r.lastFrameWith("SFG")).find(deployed), std::string::npos) << r.diagnostics();
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return shm->detectors[sim::kDemoFogRfId].rfdetectors_fog_lastDoneIgnitionTime != 0;
    })) << r.diagnostics();

    // Smoke and its end within the window: periphd answers the detector on
    // the UART, and tells neither security nor the station.
    const auto toSmoke = [&] { return r.transmittedTo(sim::kDemoSmokeRfId, sim::kDemoSmokeType).size(); };
    const size_t answered = toSmoke();
    r.smoke(true, 1);
    r.smoke(false, 2);
    ASSERT_TRUE(paneltest::waitUntil([&] { return toSmoke() >= answered + 2; })) << r.diagnostics();

    // The window passes.
    ASSERT_TRUE(r.advanceBoardTime((sim::kDemoFogMaskingMinutes * 60 + 2) * 1000u));
    ASSERT_NO_FATAL_FAILURE(oldSmokeAndItsEnd(r, 3));
    // The smoke within the window left nothing: one smoke, one end.
    size_t smokeRequests = 0;
    for (const auto &x : r.spy->records()) {
        smokeRequests += isSafetyRequest(x, SEC_SAFETY_SMOKE_EVENT) ? 1 : 0;
    }
    EXPECT_EQ(smokeRequests, 1u);
    EXPECT_EQ(r.eventsInFrames("SRT"), 2u);
    // No program logged the keys.
    const std::string logs = r.board.programLogs();
    for (const std::string &key : {hexOf(trigger, 4), hexOf(sim::kDemoFogSkcKey, 4)}) {
        EXPECT_EQ(logs.find(key), std::string::npos) << key;
    }
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}

TEST(SmokeRoad, SmokeAndItsEndReachSecurityTheSirensAndTheStation)
{
    Road r;
    ASSERT_TRUE(r.start()) << r.diagnostics();
    const auto heard = [&](uint8_t id, uint8_t subOpcode, size_t n) {
        return paneltest::waitUntil([&] { return r.plusMessagesTo(sim::kDemoJy5Type, id, 22, subOpcode).size() >= n; },
                                    std::chrono::seconds(30));
    };
    ASSERT_NO_FATAL_FAILURE(oldSmokeAndItsEnd(r, 1));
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
