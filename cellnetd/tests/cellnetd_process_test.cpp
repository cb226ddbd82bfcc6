// cellnetd as a process under the board's supervisor, against the scripted
// modem (served from the test process), a real broker and the board's
// database, in a network namespace with the cellular link; board time runs
// ten times faster for its pauses.
#include "NetNamespace.h"
#include "ProgramBoard.h"
#include "ScriptedModem.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_time.h"
#include "cellnetd_vtl.h"
#include "common_vtl.h"
#include "frontd_vtl.h"
#include "security_vtl.h"
#include "shmem.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;

namespace {

const paneltest::BoardProgram kCellnetd{"LTE_NETWORK_MGR", "/customapps/bin/cellnetd", CELLNETD_PATH, {}, {}, true};

class CellnetdProcess : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PANEL_REQUIRE_NET_NAMESPACE();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        shm->power.power_v220Present = 1;
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(10), 0);
        modem = std::make_unique<sim::ScriptedModem>();
        ASSERT_TRUE(modem->start());
        spy = std::make_unique<paneltest::SpySubscriber>(board.broker().port(), board.broker().host());
        spy->subscribe("#");
        board.start({kCellnetd});
        ASSERT_TRUE(board.waitReady("LTE_NETWORK_MGR", 60s)) << board.programLogs();
    }

    bool waitForRecord(const std::function<bool(const paneltest::SpyRecord &)> &pred)
    {
        return spy->waitFor([&](const std::vector<paneltest::SpyRecord> &records) {
            return std::any_of(records.begin(), records.end(), pred);
        });
    }
    bool publish(uint16_t command, const std::vector<uint8_t> &data = {})
    {
        return board.publish(TOPIC_LTE_NET_TOPIC, command, data);
    }

    paneltest::ProgramBoard board;
    shared_memory_s *shm = nullptr;
    std::unique_ptr<sim::ScriptedModem> modem;
    std::unique_ptr<paneltest::SpySubscriber> spy;
};

TEST_F(CellnetdProcess, TheModemReachesMonitoringAndTheProgramReportsReady)
{
    const std::string logs = board.programLogs();
    EXPECT_NE(logs.find("Transitioning cellnetd task: LTE_sim_ide -> LTE_sim_cfg"), std::string::npos);
    EXPECT_NE(logs.find("Transitioning cellnetd task: LTE_datcall -> LTE_monitor"), std::string::npos);
    EXPECT_TRUE(waitForRecord([](const paneltest::SpyRecord &r) {
        uint16_t state = 0;
        if (r.data.size() == 2) {
            std::memcpy(&state, r.data.data(), 2);
        }
        return r.topic == "Process/FRONTD_TOPIC" && r.sender == "CELLNET" && state == FRONTD_STATE_SIM_ERROR_OFF_STATE;
    }));
    // The data call's "Net Up": the dial manager and cloudlinkd hear of the link.
    EXPECT_TRUE(waitForRecord([](const paneltest::SpyRecord &r) {
        return r.topic == "Process/DIAL_MANAGER" && r.sender == "LTEMNG" && r.data.size() == 36;
    }));
    EXPECT_TRUE(waitForRecord([](const paneltest::SpyRecord &r) {
        return r.topic == "Process/MQTTCOM_TOPIC" && r.sender == "LTEMNG" &&
               r.dataText().rfind("reconnect_cmd", 0) == 0;
    }));
    const std::string events = paneltest::readFile(board.board().path("/customapps/logs/system_events.log"));
    EXPECT_NE(events.find("LTE: State [ GSM INIT DONE SUCCESSFULLY ] RSSI [ "), std::string::npos) << events;
    const noDBParameters_s &p = shm->noDBParameters;
    EXPECT_EQ(std::string(p._imei, NODB_IMEI_LENGTH), "356000000000001");
    EXPECT_STREQ(p._simMcc, "425");
    EXPECT_STREQ(p._modemModel, "LE910C1-EU");
    EXPECT_EQ(p._isCellularRegistered, 1);
}

TEST_F(CellnetdProcess, CommandsOfTheTopicReachTheModem)
{
    // The jamming switch is always answered (detection is not available).
    ASSERT_TRUE(publish(LTE_NET_CMD_JAMMING_DETECTION, {1}));
    EXPECT_TRUE(waitForRecord([](const paneltest::SpyRecord &r) {
        return r.topic == "Process/MESSENG_TOPIC" && r.command == LTE_NET_ANSWER_JAMMING_DETECTION &&
               r.data == std::vector<uint8_t>{0};
    }));

    ASSERT_TRUE(publish(LTE_NET_CMD_DISCONNECT));
    EXPECT_TRUE(modem->waitForAt("AT+COPS=2"));

    shm->noDBParameters._posesoTimeApplied = 0;
    ASSERT_TRUE(publish(LTE_NET_CMD_POSESA_TIME_CHECKED));
    EXPECT_TRUE(modem->waitForAt("AT+CTZU=0"));
    EXPECT_TRUE(paneltest::waitUntil([&] { return shm->noDBParameters._posesoTimeApplied == 1; }, 10s));
    EXPECT_EQ(modem->countAt("AT#NITZ=6,0"), 1u);

    // The clock: only the modem's own form goes into the command.
    const std::string refused = "26/12/16,14:30:00+04\",\"x";
    ASSERT_TRUE(publish(LTE_NET_CMD_SET_LOCAL_TIME, std::vector<uint8_t>(refused.begin(), refused.end())));
    std::vector<uint8_t> time(LTE_NET_LOCAL_TIME_SIZE, 0);
    std::memcpy(time.data(), "26/12/16,14:30:00+04", 20);
    ASSERT_TRUE(publish(LTE_NET_CMD_SET_LOCAL_TIME, time));
    EXPECT_TRUE(modem->waitForAt("AT+CCLK=\"26/12/16,14:30:00+04\""));
    EXPECT_EQ(modem->countAt("AT+CCLK=*"), 1u);

    // An alarm on the panic partition while registered: INI to the station.
    Sec_mqtt_output_msg alarm{};
    alarm.partition = 7;
    alarm.updateCode = 5;
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t *>(&alarm), reinterpret_cast<uint8_t *>(&alarm) + sizeof alarm);
    ASSERT_TRUE(board.publish(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, bytes));
    EXPECT_TRUE(modem->waitForAt("AT+CIREG?"));
    EXPECT_TRUE(waitForRecord([](const paneltest::SpyRecord &r) {
        return r.topic == "Process/MSME" && r.dataText().find("INI") != std::string::npos;
    }));
}

} // namespace
