// The road of the board's Ux3 keyfob: its enciphered buttons through the
// chip, radiod and periphd to security, security's answer back to the
// keyfob as an LED picture on the UART and to the station as UCU events; a
// repeated frame, a forged one and a recorded disarm played again later; a
// disarm after a panic; a recorded frame of the counter's cycle before its
// wrap.
#include "alarm_road.h"
#include "board_time.h"
#include "db_KeyFobs.h"
#include "shmem.h"

#include <gtest/gtest.h>

using namespace alarmroad;

namespace {

// The keyfob's requests to security: {partition, command}.
std::vector<std::pair<uint32_t, uint32_t>> keyfobRequests(const std::vector<paneltest::SpyRecord> &records)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto &x : records) {
        if (x.topic == "Process/SECURITY_MANAGER" && x.sender == "PERIPHD" && x.data.size() == sizeof(Sec_input_msg) &&
            word(x.data, 5) == 0) {
            out.emplace_back(word(x.data, 0), word(x.data, 2));
        }
    }
    return out;
}

// The keyfob's user events ("UCU" and the arm action).
std::vector<std::string> userEvents(const std::vector<paneltest::SpyRecord> &records)
{
    std::vector<std::string> out;
    for (const auto &x : records) {
        if (x.topic == "Process/MSME" && x.command == 0 && eventCode(x) == "UCU") {
            out.emplace_back(x.data.begin() + POSESE_PREFIX_SIZE + 22, x.data.begin() + POSESE_PREFIX_SIZE + 26);
        }
    }
    return out;
}

} // namespace

TEST(KeyfobRoad, TheKeyfobArmsAndDisarmsAndNoReplayedFrameActs)
{
    Road r;
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    // The keyfob's answer must follow its press within 2 s of the board's
    // time: board time runs at a tenth of real time here, so a busy
    // machine's round trip through security stays inside it.
    ASSERT_EQ(board_timeSetRate(0.1), 0);
    const auto answers = [&] { return r.keyfobAnswers(); };
    const auto waitAnswers = [&](size_t n) {
        return paneltest::waitUntil([&] { return answers().size() >= n; }, std::chrono::seconds(30));
    };
    const auto requests = [&] { return keyfobRequests(r.spy->records()); };
    // A status press, answered plain: everything sent before it is handled.
    uint8_t number = 0;
    const auto status = [&] {
        const size_t n = answers().size();
        r.chip->sendObject(1, 2, sim::demoKeyfobMessage(sim::kKeyfobStatus, ++number, 0));
        return waitAnswers(n + 1) && answers().back().rfind("keyfob answer: status", 0) == 0;
    };

    // Full arm: security arms the full partition, the keyfob shows LED 0,
    // the station gets UCU 1.
    const std::vector<uint8_t> arm = sim::demoKeyfobMessage(sim::kKeyfobFullArm, ++number, 1);
    ASSERT_FALSE(arm.empty());
    r.chip->sendObject(1, 2, arm);
    ASSERT_TRUE(waitAnswers(1)) << r.diagnostics();
    EXPECT_EQ(answers()[0], "keyfob answer: request approved, LED 0 on, display 3");
    EXPECT_EQ(requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{PARTITION_FULL, SEC_CMD_ARM_PARTITION}}));
    ASSERT_TRUE(r.takeFramesUntil("UCU")) << r.diagnostics();
    EXPECT_EQ(userEvents(r.spy->records()), std::vector<std::string>{"UCU1"});

    // The same frame again (the keyfob did not hear its answer): the status
    // picture, no second request.
    r.chip->sendObject(1, 2, arm);
    ASSERT_TRUE(waitAnswers(2)) << r.diagnostics();
    EXPECT_EQ(answers()[1].rfind("keyfob answer: status", 0), 0u) << answers()[1];

    // A frame with a broken signature: nothing on the UART or the broker.
    std::vector<uint8_t> forged = sim::demoKeyfobMessage(sim::kKeyfobDisarm, ++number, 2);
    forged.back() ^= 0x5A;
    r.chip->sendObject(1, 2, forged);
    ASSERT_TRUE(status()) << r.diagnostics();
    EXPECT_EQ(answers().size(), 3u);
    EXPECT_EQ(requests().size(), 1u);

    // Disarm: every partition; the station gets UCU 6, the keyfob its LED
    // answer. (On this new board the panic partition is not armed yet: the
    // disarm arms it, which is that partition's answer to a disarm.)
    const std::vector<uint8_t> disarm = sim::demoKeyfobMessage(sim::kKeyfobDisarm, ++number, 3);
    size_t shown = answers().size();
    r.chip->sendObject(1, 2, disarm);
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return userEvents(all).size() >= 2;
    })) << r.diagnostics();
    EXPECT_EQ(userEvents(r.spy->records())[1], "UCU6");
    EXPECT_EQ(requests().back(),
              std::make_pair(static_cast<uint32_t>(MAX_PARTITION_ID), static_cast<uint32_t>(SEC_CMD_DISARM)));
    ASSERT_TRUE(waitAnswers(shown + 1)) << r.diagnostics();
    EXPECT_EQ(answers().back(), "keyfob answer: request approved, LED 3 on, display 3");

    // Armed again by a newer press; the recorded disarm played again acts
    // on nothing: no request, the full partition stays armed, the station
    // hears of the refused message.
    shown = answers().size();
    r.chip->sendObject(1, 2, sim::demoKeyfobMessage(sim::kKeyfobFullArm, ++number, 4));
    ASSERT_TRUE(waitAnswers(shown + 1)) << r.diagnostics();
    EXPECT_EQ(answers().back(), "keyfob answer: request approved, LED 0 on, display 3");
    const size_t before = requests().size();
    r.chip->sendObject(1, 2, disarm);
    ASSERT_TRUE(r.waitForEvent("SRA")) << r.diagnostics();
    ASSERT_TRUE(status()) << r.diagnostics();
    EXPECT_EQ(requests().size(), before);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    ASSERT_NE(shm, nullptr);
    EXPECT_NE(shm->controlPanelStatus.partitions[PARTITION_FULL].state, static_cast<uint32_t>(STATE_DISARM));
    EXPECT_EQ(shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + sim::kDemoKeyfobRfId].lastSequenceNumber, 4u);

    // Panic, then disarm: the panic alarm is confirmed, and the disarm,
    // which brings the panic partition back from its alarm, is answered too.
    shown = answers().size();
    r.chip->sendObject(1, 2, sim::demoKeyfobMessage(sim::kKeyfobPanic, ++number, 5));
    ASSERT_TRUE(waitAnswers(shown + 1)) << r.diagnostics();
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_PANIC].state, static_cast<uint32_t>(STATE_ALARM));
    r.chip->sendObject(1, 2, sim::demoKeyfobMessage(sim::kKeyfobDisarm, ++number, 6));
    ASSERT_TRUE(waitAnswers(shown + 2)) << r.diagnostics();
    EXPECT_EQ(answers().back(), "keyfob answer: request approved, LED 3 on, display 3");
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_PANIC].state, static_cast<uint32_t>(STATE_ARM));

    // Near the top of its 24-bit counter the keyfob arms (the frame is
    // recorded), its counter runs over the top and it disarms: both act.
    // The recorded arm of the cycle before played again acts on nothing.
    const auto sras = [&] {
        size_t n = 0;
        for (const auto &x : r.spy->records()) {
            n += x.topic == "Process/MSME" && x.command == 0 && eventCode(x) == "SRA" ? 1 : 0;
        }
        return n;
    };
    constexpr uint32_t kTop = (1u << 24) - 1;
    ASSERT_EQ(vtldb_ModifyKeyFobDeviceLastSeqNum(kTop - 15, sim::kDemoKeyfobRfId), 0u);
    const std::vector<uint8_t> oldCycle = sim::demoKeyfobMessage(sim::kKeyfobFullArm, ++number, kTop - 5);
    shown = answers().size();
    r.chip->sendObject(1, 2, oldCycle);
    ASSERT_TRUE(waitAnswers(shown + 1)) << r.diagnostics();
    EXPECT_EQ(answers().back(), "keyfob answer: request approved, LED 0 on, display 3");
    r.chip->sendObject(1, 2, sim::demoKeyfobMessage(sim::kKeyfobDisarm, ++number, 2));
    ASSERT_TRUE(waitAnswers(shown + 2)) << r.diagnostics();
    EXPECT_EQ(answers().back(), "keyfob answer: request approved, LED 3 on, display 3");
    const size_t acted = requests().size();
    const size_t refused = sras();
    r.chip->sendObject(1, 2, oldCycle); // not the last message: no repeat
    ASSERT_TRUE(paneltest::waitUntil([&] { return sras() > refused; })) << r.diagnostics();
    ASSERT_TRUE(status()) << r.diagnostics();
    EXPECT_EQ(requests().size(), acted);
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_FULL].state, static_cast<uint32_t>(STATE_DISARM));
    EXPECT_EQ(shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + sim::kDemoKeyfobRfId].lastSequenceNumber, 2u);
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}
