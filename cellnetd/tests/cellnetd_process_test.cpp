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

#include <algorithm>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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
        modem = &board.device<sim::ScriptedModem>(); // ends after cellnetd, its client
        ASSERT_TRUE(modem->start());
        scriptModem();
        spy = std::make_unique<paneltest::SpySubscriber>(board.broker().port(), board.broker().host());
        spy->subscribe("#");
        board.start({kCellnetd});
        ASSERT_TRUE(board.waitReady("LTE_NETWORK_MGR", 60s)) << board.programLogs();
    }

    // Answers the modem gives from the program's start.
    virtual void scriptModem() {}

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
    sim::ScriptedModem *modem = nullptr;
    std::unique_ptr<paneltest::SpySubscriber> spy;
};

TEST_F(CellnetdProcess, TheModemReachesMonitoringAndTheProgramReportsReady)
{
    // The data-call task reports ready just before it hands over to the monitor.
    std::string logs;
    EXPECT_TRUE(paneltest::waitUntil([&] {
        logs = board.programLogs();
        return logs.find("Transitioning cellnetd task: LTE_datcall -> LTE_monitor") != std::string::npos;
    })) << logs;
    EXPECT_NE(logs.find("Transitioning cellnetd task: LTE_sim_ide -> LTE_sim_cfg"), std::string::npos);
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

size_t countOf(const std::vector<paneltest::SpyRecord> &records, const std::string &topic, uint16_t command)
{
    return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const paneltest::SpyRecord &r) {
        return r.topic == topic && r.command == command;
    }));
}

const std::string kJammingStart = "AT#JDRENH2=2,45,35,100,15,70,20,30,30,90,40,1";
const std::string kJammingStop = "AT#JDRENH2=0,45,35,100,15,70,20,30,30,90,40,1";

TEST_F(CellnetdProcess, JammingThatLastsThirtySecondsIsReportedWithItsEnd)
{
    const std::string &start = kJammingStart;
    const std::string file = board.board().path("/data/az/jdrenh2.urc");
    shm->jamming.jamming_enableSiren = 1;
    ASSERT_TRUE(publish(LTE_NET_CMD_JAMMING_DETECTION, {1}));
    ASSERT_TRUE(waitForRecord([](const paneltest::SpyRecord &r) {
        return r.topic == "Process/MESSENG_TOPIC" && r.command == LTE_NET_ANSWER_JAMMING_DETECTION &&
               r.data == std::vector<uint8_t>{1};
    }));
    ASSERT_TRUE(modem->waitForAt(start));
    ASSERT_TRUE(paneltest::waitUntil(
        [&] { return board.programLogs().find("JAMMING detection started successful") != std::string::npos; }));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    auto append = [&](const char *text) { std::ofstream(file, std::ios::app) << text; };
    auto sent = [&](const std::string &topic, uint16_t command, size_t n) {
        return spy->waitFor(
            [&](const std::vector<paneltest::SpyRecord> &rs) { return countOf(rs, topic, command) >= n; });
    };
    auto logged = [&](const std::string &text, size_t n = 1) { return board.waitLogged(text, n); };

    // Jammed within 30 s: nothing is reported.
    append("#JDR: JAMMED\r\n#JDR: OPERATIVE\r\n");
    ASSERT_TRUE(logged("Jamming was active less than 30 seconds,no TJS/Sigfox/Siren will be sent"));

    // Jammed for 126 s: the start after 30 s, the end with 2 minutes. In
    // real time meanwhile: at ten times it, a slow second of the machine
    // would add ten to the duration. Stepped once the jamming is said: its
    // start is taken and its report's timer runs.
    ASSERT_EQ(board_timeSetRate(1), 0);
    append("#JDR: JAMMED\r\n");
    ASSERT_TRUE(logged("jamming detected", 2));
    ASSERT_EQ(board_timeAdvance(31 * 1000), 0);
    EXPECT_TRUE(sent("Process/SIGFOX_MANAGER_TOPIC", 21, 1));
    EXPECT_TRUE(sent("Multicast/JAMMING_STATE", 1, 1));
    EXPECT_TRUE(waitForRecord([](const paneltest::SpyRecord &r) {
        return r.topic == "Process/MSME" && r.dataText().find("TJS") != std::string::npos;
    }));
    ASSERT_EQ(board_timeAdvance(95 * 1000), 0);
    append("#JDR: OPERATIVE\r\n");
    EXPECT_TRUE(logged("jamming ended,sending TJS with time status in minutes 2"));
    EXPECT_TRUE(sent("Process/SIGFOX_MANAGER_TOPIC", 22, 1));
    EXPECT_TRUE(sent("Multicast/JAMMING_STATE", 2, 1));
    ASSERT_EQ(board_timeSetRate(10), 0);

    // Without the siren setting the sirens are not told.
    shm->jamming.jamming_enableSiren = 0;
    append("#JDR: JAMMED\r\n");
    ASSERT_TRUE(logged("jamming detected", 3));
    ASSERT_EQ(board_timeAdvance(31 * 1000), 0);
    EXPECT_TRUE(sent("Process/SIGFOX_MANAGER_TOPIC", 21, 2));
    EXPECT_TRUE(logged("not sending jamming multicast,siren is not activated"));
    EXPECT_EQ(countOf(spy->records(), "Multicast/JAMMING_STATE", 1), 1u);
    append("#JDR: OPERATIVE\r\n");
    EXPECT_TRUE(sent("Process/SIGFOX_MANAGER_TOPIC", 22, 2));

    // Deleting the file sets detection up again; a stop switches it off.
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_TRUE(paneltest::waitUntil([&] { return modem->countAt(start) == 2; }));
    // (The start-up switched the modem's detection off once: the setting is off.)
    const std::string &stop = kJammingStop;
    EXPECT_EQ(modem->countAt(stop), 1u);
    ASSERT_TRUE(publish(LTE_NET_CMD_JAMMING_DETECTION, {0}));
    EXPECT_TRUE(paneltest::waitUntil([&] { return modem->countAt(stop) == 2; }));
}

// A modem that refuses the detection's set-up (both sends each time) at first.
class CellnetdRefusingModem : public CellnetdProcess {
  protected:
    void scriptModem() override
    {
        modem->onAt(kJammingStop, sim::AtAnswer{"+CME ERROR: SIM busy", 0, 1, 1}, 2);
        modem->onAt(kJammingStart, sim::AtAnswer{"+CME ERROR: SIM busy", 0, 1, 1}, 2);
    }
};

TEST_F(CellnetdRefusingModem, ARefusedSetUpIsTriedAgainUntilTakenAndTheOppositeCommandEndsTheTries)
{
    // The start-up's stop (the setting is off): refused, then taken 30 s later.
    ASSERT_TRUE(board.waitLogged("The modem refused to disable jamming detection: [+CME ERROR: SIM busy]"))
        << board.programLogs();
    ASSERT_TRUE(board.waitLogged("Jamming detection set-up (stop) tried again in 30 seconds"));
    ASSERT_EQ(board_timeAdvance(30 * 1000), 0);
    EXPECT_TRUE(paneltest::waitUntil([&] { return modem->countAt(kJammingStop) == 3; }));

    // In real time from here, so that the stop comes well before the start's next try.
    ASSERT_EQ(board_timeSetRate(1), 0);
    ASSERT_TRUE(publish(LTE_NET_CMD_JAMMING_DETECTION, {1}));
    ASSERT_TRUE(board.waitLogged("Jamming detection set-up (start) tried again in 30 seconds"));
    EXPECT_TRUE(board.waitLogged("AT command [AT#JDRENH2=2],to enable jamming detection failed"));
    EXPECT_EQ(modem->countAt(kJammingStart), 2u);
    ASSERT_TRUE(publish(LTE_NET_CMD_JAMMING_DETECTION, {0}));
    ASSERT_TRUE(board.waitLogged("The refused start of jamming detection is not tried again"));
    ASSERT_EQ(board_timeAdvance(60 * 1000), 0);

    // The next start is the station's own, taken at once.
    ASSERT_TRUE(publish(LTE_NET_CMD_JAMMING_DETECTION, {1}));
    ASSERT_TRUE(board.waitLogged("JAMMING detection started successful"));
    const std::string logs = board.programLogs();
    EXPECT_EQ(logs.find("Trying again to enable jamming detection"), std::string::npos);
    EXPECT_EQ(logs.find("Jamming detection is already active"), std::string::npos);
    EXPECT_EQ(modem->countAt(kJammingStart), 3u);
    EXPECT_EQ(modem->countAt(kJammingStop), 3u);
}

} // namespace
