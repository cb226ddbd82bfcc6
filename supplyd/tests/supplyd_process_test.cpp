// supplyd as a process under the board's supervisor (the build's edition,
// Zep), on board time: its five topics, the delayed mains indications, the
// battery bank, and the reboot that leaves the work-in-low-power mode.
#include "ProgramBoard.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_time.h"
#include "common_vtl.h"
#include "kitcore.h"
#include "shmem.h"
#include "shmem_status.h"
#include "supplyd_vtl.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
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

TEST_F(SupplydProcess, LeavingTheWorkInLowPowerModeRebootsTheBoard)
{
    ASSERT_TRUE(publish("Process/POWER_MANAGER", TOPIC_POWER_MANAGER, POWER_INDICATION_WORK_LOW_POWER, {0}));
    // The reboot's five seconds pass on board time.
    ASSERT_TRUE(paneltest::waitUntil([&] {
        if (paneltest::readFile(board.board().path("/sim/seams.journal")).find("reboot") != std::string::npos) {
            return true;
        }
        board_timeAdvance(1000);
        return false;
    })) << board.supervisor().output();
    EXPECT_EQ(shm->controlPanelStatus.workModeLowPowerMode, 0)
        << paneltest::readFile(board.board().path("/customapps/logs/log4cplus_supplyd.log"));
    EXPECT_TRUE(board.supervisor().waitForJournal([](const std::vector<paneltest::SupervisorCall> &journal) {
        return std::any_of(journal.begin(), journal.end(),
                           [](const paneltest::SupervisorCall &line) { return line.call == "power_cycle"; });
    }));
}

} // namespace
