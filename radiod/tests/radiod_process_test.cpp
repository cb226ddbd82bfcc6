// radiod as a process under the board's supervisor, with the radio chip on
// the board's UART.
#include "DemoBoard.h"
#include "ProgramBoard.h"
#include "RadioChipSim.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_time.h"
#include "common_vtl.h"
#include "kitcore.h"
#include "rf_mdl_vtl.h"
#include "shmem.h"
#include "zepboard_testing.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

const paneltest::BoardProgram kRadiod{"RADIOD", "/customapps/bin/radiod", RADIOD_PATH};

bool deviceManagerDecision(const std::vector<paneltest::SpyRecord> &records)
{
    for (const paneltest::SpyRecord &r : records) {
        if (r.topic == "Process/DEVICE_MANAGER" && r.command == 87 && r.sender == "RADIOD" &&
            r.data == std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}) {
            return true;
        }
    }
    return false;
}

TEST(RadiodProcess, StartUpOpensTheRadioReportsReadyAndServesItsTopic)
{
    paneltest::ProgramBoard board;
    // The board's: radiod ends when its UART hangs up, so the chip ends after it.
    sim::RadioChipSim *chip = &board.device<sim::RadioChipSim>();
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/DEVICE_MANAGER");
    board.start({kRadiod});
    ASSERT_TRUE(board.waitReady("RADIOD")) << board.supervisor().output();
    ASSERT_TRUE(spy.waitFor(deviceManagerDecision)) << board.supervisor().output();

    // The chip saw, in order: the radio open after the reset, the jamming
    // threshold, the version read, the start-up carrier on and off, the
    // constant-data message.
    const std::vector<sim::ChipFrame> frames = chip->received();
    std::vector<std::string> order;
    for (const sim::ChipFrame &f : frames) {
        order.push_back(std::to_string(f.container) + "." + std::to_string(f.object));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1.0", "3.42", "0.0", "3.1", "3.2", "1.1"}));
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0].payload.size(), 57u);
    EXPECT_GE(frames[4].at - frames[3].at, std::chrono::milliseconds(900));
    const std::vector<uint8_t> &constant = frames[5].payload;
    ASSERT_EQ(constant.size(), 34u + 21u);
    EXPECT_EQ(constant[1], 5);
    EXPECT_EQ(constant[33], 21);
    EXPECT_EQ(constant[34 + 7], '$');
    EXPECT_GE(chip->resetReleases(), 1u);
    // The chip held in reset, then released.
    std::vector<std::string> resets;
    for (const zepboard::Call &c : zepboard::callsOf(board.board().path(zepboard::kCallLogPath))) {
        if (c.function == "reset_rf1") {
            resets.push_back(c.arguments);
        }
    }
    const std::vector<std::string> holdThenRelease{"1", "0"};
    EXPECT_NE(std::search(resets.begin(), resets.end(), holdThenRelease.begin(), holdThenRelease.end()), resets.end());
    const shared_memory_s *area = vtldb_getSharedMemory();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->cc1352[0].appVersionMajor, 1);
    EXPECT_EQ(area->cc1352[0].appVersionMinor, 2);
    EXPECT_EQ(area->cc1352[0].appVersionBuild, 3);

    // Subscribed to "Process/RF_MANAGER": a radio message to transmit.
    mdl_ovar_msg_type r{};
    r.protocol = MDL_OVAR2;
    r.msgType = RF_MSG_TYPE_CMD;
    r.isUrgent = 1;
    r.token = 0x4242;
    std::vector<uint8_t> data(sizeof r);
    std::memcpy(data.data(), &r, sizeof r);
    ASSERT_TRUE(board.publish(TOPIC_RF_MANAGER, 0, data, "PERIPHD"));
    EXPECT_TRUE(chip->waitFor([](const std::vector<sim::ChipFrame> &all) {
        return all.size() > 6 && all.back().container == 1 && all.back().object == 1 && all.back().payload[24] == 0x42;
    })) << board.supervisor().output();
    // Subscribed to "Process/ALL" too: its records are only logged.
    ASSERT_TRUE(board.publish(TOPIC_ALL, 4, {0, 0, 0, 0}, "SYSMGR"));
    EXPECT_TRUE(paneltest::waitUntil([&] {
        return board.programLogs().find("Received Unexpected MQTT, from [SYSMGR], for topic [Process/ALL]") !=
               std::string::npos;
    }));
    EXPECT_EQ(board.terminate("RADIOD"), "exit 0");
}

TEST(RadiodProcess, AMismatchedRadioInterfaceStillSubscribesAndReportsReady)
{
    paneltest::ProgramBoard board;
    sim::RadioChipSim *chip = &board.device<sim::RadioChipSim>();
    chip->alwaysSet(1, 0, sim::ChipAnswer::withStatus(-7));
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/DEVICE_MANAGER");
    board.start({kRadiod});
    ASSERT_TRUE(board.waitReady("RADIOD")) << board.supervisor().output();
    ASSERT_TRUE(spy.waitFor(deviceManagerDecision));
    const std::string logs = board.programLogs();
    EXPECT_NE(logs.find("RF open failed due to RFAPI mismatch"), std::string::npos) << logs;
    EXPECT_NE(logs.find("waiting for RSU"), std::string::npos);
    EXPECT_TRUE(chip->received(3, 1).empty()) << "no start-up carrier without a radio";
}

TEST(RadiodProcess, AFullDeviceQueueDropsRecordsAndRebootsTheBoardOnlyAfterFiveMinutesWithoutACrash)
{
    // No periphd drains "/DevMqttQ": radio messages fill it; the records
    // that find it full are dropped and logged; once it has refused every
    // record for five minutes of board time the board reboots (from the
    // UART's receive thread, whose stack is small).
    paneltest::ProgramBoard board;
    ASSERT_EQ(board_timeStart(), 0);
    sim::RadioChipSim *chip = &board.device<sim::RadioChipSim>();
    board.start({kRadiod});
    ASSERT_TRUE(board.waitReady("RADIOD")) << board.supervisor().output();
    const std::string journal = board.board().path("/sim/seams.journal");
    uint8_t number = 0;
    const auto sendSome = [&] {
        // After the power cycle nobody may read the UART for a while: a send
        // that finds no reader ends the round.
        for (int i = 0; i < 20 && chip->sendObject(1, 2, sim::demoMagnetMessage(true, ++number)); ++i) {
        }
    };
    ASSERT_TRUE(paneltest::waitUntil(
        [&] {
            sendSome();
            return board.programLogs().find("dropped, the next ones are dropped while it stays full") !=
                   std::string::npos;
        },
        std::chrono::seconds(120)))
        << board.supervisor().output();
    EXPECT_EQ(paneltest::readFile(journal).find("reboot"), std::string::npos);
    ASSERT_EQ(board_timeAdvance(301 * 1000), 0);
    // One message at a time, the journal read first: once radiod is gone a
    // send would wait for a reader that no longer comes.
    EXPECT_TRUE(paneltest::waitUntil(
        [&] {
            if (paneltest::readFile(journal).find("reboot") != std::string::npos) {
                return true;
            }
            chip->sendObject(1, 2, sim::demoMagnetMessage(true, ++number));
            return false;
        },
        std::chrono::seconds(120)))
        << board.supervisor().output();
    EXPECT_NE(board.programLogs().find("more than five minutes - Reboot now"), std::string::npos);
    EXPECT_NE(board.programLogs().find("REBOOT CP"), std::string::npos);
    EXPECT_EQ(board.supervisor().output().find("signal 11"), std::string::npos) << board.supervisor().output();
    EXPECT_EQ(board.supervisor().output().find("signal 6"), std::string::npos) << board.supervisor().output();
}

} // namespace

namespace {

// Certification: the file's test runs, and radiod neither subscribes nor
// reports ready.
TEST(RadiodProcess, CertificationRunsTheFilesTestAndNeverReportsReady)
{
    struct Case {
        const char *file;
        int8_t power;                      // at the radio open
        std::vector<std::string> expected; // the chip's frames from the first open on
    };
    for (const Case &c :
         {Case{"2,10\n", 10, {"1.0", "3.42", "0.0", "3.1"}}, Case{"1,-5\n", -5, {"1.0", "3.42", "0.0", "1.0"}}}) {
        SCOPED_TRACE(c.file);
        paneltest::ProgramBoard board;
        board.board().writeFile("/data/vtl/tmp/rf_certification_mode.txt", c.file);
        sim::RadioChipSim *chip = &board.device<sim::RadioChipSim>(); // ends after radiod, see above
        board.start({kRadiod});
        ASSERT_TRUE(chip->waitFor([&](const std::vector<sim::ChipFrame> &all) {
            std::vector<std::string> order;
            for (const sim::ChipFrame &f : all) {
                order.push_back(std::to_string(f.container) + "." + std::to_string(f.object));
            }
            return order.size() >= c.expected.size() && std::equal(c.expected.begin(), c.expected.end(), order.begin());
        })) <<
            [&] {
                std::string seen;
                for (const sim::ChipFrame &f : chip->received()) {
                    seen += std::to_string(f.container) + "." + std::to_string(f.object) + " ";
                }
                return seen;
            }();
        const std::vector<sim::ChipFrame> opens = chip->received(1, 0);
        ASSERT_FALSE(opens.empty());
        EXPECT_EQ(static_cast<int8_t>(opens[0].payload[52]), c.power);
        if (c.power == 10) {
            EXPECT_EQ(chip->received(3, 1).back().payload, std::vector<uint8_t>{0}) << "unmodulated";
        } else {
            ASSERT_TRUE(chip->waitForFrames(1, 0, 2));
            EXPECT_EQ(chip->received(1, 0)[1].payload[50], 3) << "reception mode 3";
        }
        EXPECT_FALSE(board.waitReady("RADIOD", std::chrono::seconds(2)));
    }
}

} // namespace
