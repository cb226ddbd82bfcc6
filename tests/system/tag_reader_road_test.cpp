// The road of the Lq5 tag reader on the simulated board: its enciphered key
// and tag messages through the chip, radiod and periphd to security; the
// reader's answers back over the UART; the UCU events at the station; and
// the running frontd's bad beep when security refuses an arming.
#include "alarm_road.h"
#include "board_time.h"
#include "db_ProcessRegistry.h"
#include "shmem.h"

#include <gtest/gtest.h>

using namespace alarmroad;

namespace {

using Block = std::vector<uint8_t>;

// The feedback blocks radiod gave the chip for the reader (opcode 5,
// sub-opcode 1: the payload after the message's 9-byte head).
std::vector<Block> readerBlocks(const std::vector<sim::ChipFrame> &frames)
{
    std::vector<Block> out;
    for (const sim::ChipFrame &f : frames) {
        const std::vector<uint8_t> m = sim::RadioChipSim::transmittedMessage(f);
        if (f.container == 1 && f.object == 1 && f.payload.size() > kTxHeader &&
            f.payload[sim::RadioChipSim::kTxDeviceIdAt] == sim::kDemoLq5RfId &&
            f.payload[sim::RadioChipSim::kTxDeviceTypeAt] == sim::kDemoLq5Type && m.size() > 9 && m[3] == 0xFA &&
            m[4] == 5 && m[5] == 1) {
            out.emplace_back(m.begin() + 9, m.end());
        }
    }
    return out;
}

bool isReaderRequest(const paneltest::SpyRecord &x)
{
    return x.topic == "Process/SECURITY_MANAGER" && x.command == 0 && x.sender == "PERIPHD" &&
           x.data.size() == sizeof(Sec_input_msg);
}

} // namespace

TEST(TagReaderRoad, AKeyArmsATagDisarmsAnUnknownTagAndARefusalAnswer)
{
    Road r;
    // frontd writes the line of the bad beep it plays at this level.
    ASSERT_EQ(vtldb_setSeverityNameByProcName("VIDEO", "FRONTD"), 0u);
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    uint8_t number = 0;
    uint32_t sequence = 0;
    const auto key = [&](uint8_t code) {
        return r.chip->sendObject(1, 2, sim::demoLq5KeyMessage(code, ++number, ++sequence));
    };
    const auto tag = [&](uint64_t serial) {
        return r.chip->sendObject(1, 2, sim::demoLq5TagMessage(serial, ++number, ++sequence));
    };
    const auto blockSent = [&](const Block &expected) {
        return r.chip->waitFor([&](const std::vector<sim::ChipFrame> &frames) {
            const std::vector<Block> blocks = readerBlocks(frames);
            return std::find(blocks.begin(), blocks.end(), expected) != blocks.end();
        });
    };
    const auto requests = [&](uint32_t command) {
        size_t n = 0;
        for (const auto &x : r.spy->records()) {
            n += isReaderRequest(x) && word(x.data, 2) == command ? 1 : 0;
        }
        return n;
    };
    const auto state = [&](uint32_t update) {
        return r.spy->waitFor([update](const std::vector<paneltest::SpyRecord> &all) {
            return indexOf(all, [update](const paneltest::SpyRecord &x) {
                       return x.topic == "Multicast/SECURITY_UPDATE_STATE" && word(x.data, 0) == PARTITION_FULL &&
                              word(x.data, 1) == update;
                   }) >= 0;
        });
    };

    // Key 1 (upper left, full arm): security starts the exit time; the
    // good-arm beeps (good beep, the blinking full light, the exit beeps and
    // their tone, the good beep at the end) reach the reader; UCU at the station.
    ASSERT_TRUE(key(1));
    ASSERT_TRUE(state(SECURITY_UPDATE_TO_EXIT_STATE_CMD)) << r.diagnostics();
    EXPECT_EQ(requests(SEC_CMD_ARM_PARTITION), 1u);
    ASSERT_TRUE(blockSent({0, 0, 5, 0, 7, 5, 0, 0, 1, 4, 31, 1, 7, 8, 30, 0, 7, 11, 30, 31, 7, 5, 0}))
        << r.receivedFrames() << r.diagnostics();
    ASSERT_TRUE(r.takeFramesUntil("UCU1")) << r.diagnostics();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    ASSERT_NE(shm, nullptr);
    ASSERT_EQ(board_timeAdvance((shm->timerDelay.timerDelay_exitTimer + 2) * 1000u), 0);
    ASSERT_TRUE(state(SECURITY_UPDATE_TO_ARM_STATE_CMD)) << r.diagnostics();

    // The user's tag disarms: the good-disarm feedback, UCU 6 at the station.
    ASSERT_TRUE(tag(sim::kDemoTagSerial));
    ASSERT_TRUE(state(SECURITY_UPDATE_TO_DISARM_STATE_CMD)) << r.diagnostics();
    ASSERT_TRUE(blockSent({0, 0, 2, 0, 7, 5, 0, 0, 5, 3, 3})) << r.receivedFrames() << r.diagnostics();
    ASSERT_TRUE(r.takeFramesUntil("UCU6")) << r.diagnostics();

    // A tag no user has: a red flash and nothing to security (the next
    // request is the key's; periphd handles the two in order).
    const size_t before = requests(SEC_CMD_DISARM_PARTITION) + requests(SEC_CMD_DISARM);
    ASSERT_TRUE(tag(sim::kDemoUnknownTagSerial));
    ASSERT_TRUE(blockSent({0, 0, 1, 0, 6, 1, 0})) << r.receivedFrames() << r.diagnostics();

    // The door is open: security refuses the arming, the reader shows it and
    // frontd plays the panel's bad beep.
    r.openMagnet(1);
    ASSERT_TRUE(key(1));
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) {
                   return x.topic == "Multicast/SECURITY_UPDATE_STATE" && word(x.data, 0) == PARTITION_FULL &&
                          word(x.data, 1) == SECURITY_UPDATE_STATE_FAIL_CMD && word(x.data, 2) == SEC_REASON_RFD_OPEN;
               }) >= 0;
    })) << r.diagnostics();
    EXPECT_EQ(requests(SEC_CMD_ARM_PARTITION), 2u);
    EXPECT_EQ(requests(SEC_CMD_DISARM_PARTITION) + requests(SEC_CMD_DISARM), before);
    ASSERT_TRUE(blockSent({0, 0, 2, 0, 7, 6, 0, 0, 1, 3, 3})) << r.receivedFrames() << r.diagnostics();
    ASSERT_TRUE(paneltest::waitUntil([&] { return r.logsContain("Execute CPUI_BAD_BEEP_STATE"); })) << r.diagnostics();
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}
