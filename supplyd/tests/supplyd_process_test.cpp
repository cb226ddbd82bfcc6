// supplyd as a process under the board's supervisor (the build's edition,
// Zep), on board time: its five topics, the delayed mains indications, the
// battery bank, and the reboot that leaves the work-in-low-power mode.
#include "ProgramBoard.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_time.h"
#include "common_vtl.h"
#include "db.h"
#include "kitcore.h"
#include "productionFile.h"
#include "shmem.h"
#include "shmem_status.h"
#include "supplyd_vtl.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

const paneltest::BoardProgram kSupplyd{"SUPPLYD", "/customapps/bin/supplyd", SUPPLYD_PATH};

std::vector<uint16_t> indications(const std::vector<paneltest::SpyRecord> &records)
{
    std::vector<uint16_t> out;
    for (const paneltest::SpyRecord &r : records) {
        if (r.topic == "Process/FRONTD_TOPIC" && r.data.size() == 2) {
            out.push_back(static_cast<uint16_t>(r.data[0] | (r.data[1] << 8)));
        }
    }
    return out;
}

class SupplydProcess : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (getProductCodename() != PRODUCT_CODENAME_ZEP) {
            GTEST_SKIP() << "the process case runs the Zep edition's manager";
        }
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        shm->power.power_v220FailureMessageEnabled = 2; // mains fault shown 11 s later
        shm->power.power_v220MessageDelayTimeout = 3;
        shm->controlPanelStatus.last_ac_status = 1;
        shm->controlPanelStatus.workModeLowPowerMode = 1;
        shm->noDBParameters._powerManagerStatus.mainsPresent = 1;
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0); // board time moves when the test moves it
        spy = std::make_unique<paneltest::SpySubscriber>(board.broker().port(), board.broker().host());
        spy->subscribe("#");
        board.start({kSupplyd});
        ASSERT_TRUE(board.waitReady("SUPPLYD", std::chrono::seconds(30))) << board.supervisor().output();
    }
    bool publish(const char *topic, uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data,
                 const char *sender = "MDL")
    {
        return spy->publishRecord(topic, sender, command, topicId, data);
    }
    bool waitFor(const std::function<bool(const std::vector<paneltest::SpyRecord> &)> &pred)
    {
        return spy->waitFor(pred, std::chrono::seconds(20));
    }

    paneltest::ProgramBoard board;
    shared_memory_s *shm = nullptr;
    std::unique_ptr<paneltest::SpySubscriber> spy;
};

TEST_F(SupplydProcess, ItsFiveTopicsReachTheManagerAndTheMainsFaultIsShownElevenSecondsLater)
{
    // "Process/POWER_MANAGER": mains lost.
    ASSERT_TRUE(publish("Process/POWER_MANAGER", TOPIC_POWER_MANAGER, POWER_INDICATION_AC_STATE, {0}));
    ASSERT_TRUE(waitFor([](const auto &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const paneltest::SpyRecord &r) {
            return r.topic == "Multicast/POWER_MULTICAST_TOPIC" && r.sender == "PWRMGR" &&
                   r.data == std::vector<uint8_t>{1, 0, 0, 0};
        });
    })) << board.supervisor().output();
    // "Process/BATT_MANAGER": a percentage from the chip. Records are handled
    // in order, so once it is stored the mains fault's timer runs.
    ASSERT_TRUE(publish("Process/BATT_MANAGER", TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_VOLTAGE_VALUE, {64}));
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->noDBParameters._powerManagerStatus.batteryVoltage == 64; }));
    // The indications wait for 11 s of board time.
    EXPECT_TRUE(indications(spy->records()).empty());
    ASSERT_EQ(board_timeAdvance(11000), 0);
    ASSERT_TRUE(waitFor([](const auto &rs) { return indications(rs) == std::vector<uint16_t>{39, 99, 2}; }));

    // "Process/POWER_MANAGER_MIREL_TOPIC", "Process/ALL" and the security
    // multicast: a battery bank configured, the boot reason, an alarm's
    // energy.
    controlPanelMirelParams_s bank{};
    bank.batteryinstallationdatetimemirel = 1700000000;
    bank.batterynominalcapacitymirel = 5055;
    bank.panelinstalledasmirel = 1;
    bank.MirelStarted = 1;
    bank.energyCalculationFactorMirel = 1;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&bank);
    ASSERT_TRUE(publish("Process/POWER_MANAGER_MIREL_TOPIC", TOPIC_POWER_MANAGER_MIREL_TOPIC,
                        MIREL_MQTT_COMMAND_CONFIGURE, std::vector<uint8_t>(bytes, bytes + sizeof bank), "MESSENG"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->controlPanelMirelParams.batterynominalcapacitymirel == 5055; }));
    ASSERT_TRUE(publish("Process/ALL", TOPIC_ALL, 4, {1, 0, 0, 0}, "sysmgr"));
    const uint64_t before = shm->controlPanelMirelParams.batteryUsageMirel;
    uint32_t words[8] = {0, 5};
    ASSERT_TRUE(publish(
        "Multicast/SECURITY_UPDATE_STATE", TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1,
        std::vector<uint8_t>(reinterpret_cast<uint8_t *>(words), reinterpret_cast<uint8_t *>(words) + 32), "SECURIT"));
    EXPECT_TRUE(paneltest::waitUntil([&] { return shm->controlPanelMirelParams.batteryUsageMirel >= before + 65000; }))
        << shm->controlPanelMirelParams.batteryUsageMirel;
    EXPECT_EQ(board.terminate("SUPPLYD"), "exit 0");
}

// A mains loss published while supplyd restarts waits at the broker and is
// handled once supplyd can: the power state goes out and the station's TAC.
TEST_F(SupplydProcess, AMainsLossPublishedWhileItRestartsIsReported)
{
    shm->power.power_v220FailureMessageEnabled = 3; // reported at once
    shm->noDBParameters._dialMngUpAndRunning = 1;
    ASSERT_EQ(board.terminate("SUPPLYD"), "exit 0");
    spy->clear();
    ASSERT_TRUE(publish("Process/POWER_MANAGER", TOPIC_POWER_MANAGER, POWER_INDICATION_AC_STATE, {0}));
    ASSERT_TRUE(board.startAgain("SUPPLYD")) << board.supervisor().output();
    EXPECT_TRUE(waitFor([](const auto &rs) {
        const bool state = std::any_of(rs.begin(), rs.end(), [](const paneltest::SpyRecord &r) {
            return r.topic == "Multicast/POWER_MULTICAST_TOPIC" && r.sender == "PWRMGR" &&
                   r.data == std::vector<uint8_t>{1, 0, 0, 0};
        });
        const bool tac = std::any_of(rs.begin(), rs.end(), [](const paneltest::SpyRecord &r) {
            return r.topic == "Process/MSME" && r.command == 0 && r.dataText().find("TAC") != std::string::npos;
        });
        return state && tac;
    })) << paneltest::readFile(board.board().path("/customapps/logs/log4cplus_supplyd.log"));
    EXPECT_EQ(shm->controlPanelStatus.last_ac_status, 0);
}

// Leaving the work-in-low-power mode reboots the board beside the broker
// thread: the handler returns, the reboot's announcement reaches the broker,
// and the record is not handed over again at the next start (the board as it
// starts: upkeepd makes the shared area again after the power cycle).
TEST(SupplydReboot, LeavingTheWorkInLowPowerModeAnnouncesTheRebootAndRebootsOnce)
{
    if (getProductCodename() != PRODUCT_CODENAME_ZEP) {
        GTEST_SKIP() << "the process case runs the Zep edition's manager";
    }
    paneltest::ProgramBoard board;
    board.board().writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(0.001), 0); // board time moves when the test moves it
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/ALL");
    board.start({{"UPKEEPD", "/customapps/bin/upkeepd", UPKEEPD_PATH}, kSupplyd});
    ASSERT_TRUE(board.waitReady("SUPPLYD", std::chrono::seconds(60))) << board.supervisor().output();
    const std::string journal = board.board().path("/sim/seams.journal");
    const std::string log = board.board().path("/customapps/logs/log4cplus_supplyd.log");
    auto reboots = [&] {
        const std::string text = paneltest::readFile(journal);
        size_t n = 0;
        for (size_t at = text.find("reboot\tsync; reboot"); at != std::string::npos;
             at = text.find("reboot\tsync; reboot", at + 1)) {
            ++n;
        }
        return n;
    };
    spy.clear();

    ASSERT_TRUE(spy.publishRecord("Process/POWER_MANAGER", "MDL", POWER_INDICATION_WORK_LOW_POWER,
                                  TOPIC_POWER_MANAGER, {0}));
    // The announcement leaves before the reboot's five seconds of board time.
    ASSERT_TRUE(spy.waitFor([](const auto &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const paneltest::SpyRecord &r) {
            return r.topic == "Process/ALL" && r.command == 1 && r.sender == "LTE";
        });
    })) << paneltest::readFile(log);
    EXPECT_EQ(reboots(), 0u);
    const std::string before = paneltest::readFile(log);
    EXPECT_NE(before.find("Requesting Work Low Power Mode: Disable"), std::string::npos) << before;
    EXPECT_NE(before.find("REBOOT CP, boot reason = 8, [Update Work mode in Low Power Mode: ]"), std::string::npos);
    ASSERT_TRUE(paneltest::waitUntil([&] {
        if (reboots() > 0) {
            return true;
        }
        board_timeAdvance(1000);
        return false;
    })) << board.supervisor().output();

    // The board's power cycle starts the table again; supplyd comes back and
    // is not told to leave the mode again.
    ASSERT_TRUE(board.waitReadyAfterPowerCycle("SUPPLYD", std::chrono::seconds(60))) << board.supervisor().output();
    for (int second = 0; second < 8; ++second) {
        ASSERT_EQ(board_timeAdvance(1000), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(reboots(), 1u) << paneltest::readFile(journal);
    int32_t stored = 1;
    ASSERT_EQ(transact_getvalue(&stored, 0, "SELECT workModeLowPowerMode FROM panel_status;", nullptr), 0u);
    EXPECT_EQ(stored, 0);
}

} // namespace
