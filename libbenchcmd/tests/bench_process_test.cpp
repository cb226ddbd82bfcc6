// The bench's main road through the real programs: seriald with the real
// plug-in on the service port's pseudo-terminal, frontd, and radiod with the
// radio chip on its UART, the modem scripted. A tool logs in and enables the
// bench; lines typed on the port reach frontd, the microcontroller, the
// chip and the modem, and their answers come back to the port.
#include "ProgramBoard.h"
#include "RadioChipSim.h"
#include "ScriptedModem.h"
#include "ServicePortSim.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_time.h"
#include "common_vtl.h"
#include "db_ProcessRegistry.h"
#include "seriald_vtl.h"
#include "shmem.h"
#include "zepboard_testing.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;
using paneltest::SpyRecord;

const paneltest::BoardProgram kSeriald{"SERIALD", "/customapps/bin/seriald", SERIALD_PATH};
const paneltest::BoardProgram kFrontd{"FRONTD", "/customapps/bin/frontd", FRONTD_PATH, {}, {"POST_INIT_LOAD"}, false};
const paneltest::BoardProgram kRadiod{"RADIOD", "/customapps/bin/radiod", RADIOD_PATH};
const paneltest::BoardProgram kSecurity{"SECURITY", "/customapps/bin/security", SECURITY_PATH, {}, {"POST_INIT_LOAD"},
                                        false};
const paneltest::BoardProgram kSupplyd{"SUPPLYD", "/customapps/bin/supplyd", SUPPLYD_PATH};
const paneltest::BoardProgram kCloudlinkd{"CLOUDLINKD", "/customapps/bin/cloudlinkd", CLOUDLINKD_PATH, {},
                                          {"POST_INIT_LOAD"}, false};

constexpr const char *kToolPassword = "Bq71zWe5";

std::string textOf(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

bool isFrontdState(const SpyRecord &r, uint16_t state)
{
    return r.topic == "Process/FRONTD_TOPIC" && r.sender == "FRONTD" && r.command == 0 && r.data.size() == 2 &&
           (r.data[0] | r.data[1] << 8) == state;
}

// The tool logs in on the maintenance protocol (making AP the protocol in
// use); only then does SET_PROG90 enable the bench.
void logInAndEnableTheBench(sim::ServicePortSim &port)
{
    ASSERT_TRUE(port.write(sim::toolFrame(0x40, 1, 3, 2)));
    ASSERT_TRUE(port.write(sim::toolFrame(0x20, 2, 3, 8, Bytes(kToolPassword, kToolPassword + 8))));
    ASSERT_TRUE(port.waitFor([](const Bytes &b) { return sim::ServicePortSim::framesOf(b).size() >= 2; }));
    ASSERT_TRUE(port.writeLine("SET_PROG90:ON;"));
    ASSERT_TRUE(port.waitFor([](const Bytes &b) {
        return textOf(b).find("Program 90 is now 'ON'\n\r\nOK\r\n") != std::string::npos;
    }));
}

// A board a tool can log in to: the bench off, the tool's password stored,
// seriald's plug-ins installed. The shared record, or null when a part is
// missing.
shared_memory_s *boardForTheTool()
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr || !sim::installSerialdPlugins(MAINT_PLUGIN_DIR, LIBBENCHCMD_PATH)) {
        return nullptr;
    }
    shm->controlPanelStatus.prog90Enable = 0;
    std::snprintf(shm->passwords.panel_tools_password, sizeof shm->passwords.panel_tools_password, "%s",
                  kToolPassword);
    return shm;
}

class BenchRoad : public ::testing::Test {
  protected:
    void SetUp() override
    {
        shared_memory_s *shm = boardForTheTool();
        ASSERT_NE(shm, nullptr);
        shm->panelParameters.panel_config_plasticVersion = 4;
        // The board's devices end after its programs (radiod ends when its
        // UART hangs up, seriald's port and cellular calls go to the others).
        port = &board.device<sim::ServicePortSim>();
        chip = &board.device<sim::RadioChipSim>();
        modem = &board.device<sim::ScriptedModem>();
        ASSERT_TRUE(modem->start());
        spy = std::make_unique<paneltest::SpySubscriber>(board.broker().port(), board.broker().host());
        spy->subscribe("#");
        board.start({kSeriald, kFrontd, kRadiod});
        ASSERT_TRUE(board.waitReady("SERIALD", 60s)) << board.supervisor().output() << board.programLogs();
        ASSERT_TRUE(board.waitReady("RADIOD", 60s)) << board.supervisor().output() << board.programLogs();
        ASSERT_TRUE(board.waitLogged("frontd initialized correctly")) << board.programLogs();
        ASSERT_TRUE(seen("TestShell"));
    }

    bool seen(const std::string &text, std::chrono::milliseconds limit = 30s)
    {
        return port->waitFor([&](const Bytes &b) { return textOf(b).find(text) != std::string::npos; }, limit);
    }
    // The port's text since the last clear.
    std::string portText() const { return textOf(port->received()); }

    paneltest::ProgramBoard board;
    sim::ServicePortSim *port = nullptr;
    sim::RadioChipSim *chip = nullptr;
    sim::ScriptedModem *modem = nullptr;
    std::unique_ptr<paneltest::SpySubscriber> spy;
};

TEST_F(BenchRoad, LinesOnThePortReachTheProgramsTheChipAndTheModem)
{
    // A disabled bench: SET_PROG90 of a tool that has not logged in is
    // refused; the tool logs in (making AP the protocol in use) and enables it.
    ASSERT_TRUE(port->writeLine("SET_PROG90:ON;"));
    ASSERT_TRUE(board.waitLogged("SET_PROG90 refused")) << board.programLogs();
    logInAndEnableTheBench(*port);
    EXPECT_NE(zepboard::callsOf(board.board().path(zepboard::kCallLogPath)).size(), 0u);

    // A key: frontd takes it from "MDL_VTL" and acts on it (digit 5: its
    // echo and click, and the keypad's LEDs on the board).
    port->clear();
    spy->clear();
    const size_t callsBefore = zepboard::callsOf(board.board().path(zepboard::kCallLogPath)).size();
    ASSERT_TRUE(port->writeLine("PRESS_BUTTON:9,100;"));
    ASSERT_TRUE(seen("Received button1 = BUTTONS_NUM_5 duration = 100\nOk\n\r\nOK\r\n"));
    ASSERT_TRUE(spy->waitFor([](const std::vector<SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const SpyRecord &r) { return isFrontdState(r, 14 + 5); });
    })) << board.programLogs();
    const std::vector<SpyRecord> pressed = spy->records();
    EXPECT_TRUE(std::any_of(pressed.begin(), pressed.end(), [](const SpyRecord &r) {
        return r.topic == "Process/FRONTD_TOPIC" && r.sender == "MDL_VTL" && r.data == Bytes{0, 0, 0, 0, 0, 9};
    }));
    EXPECT_TRUE(paneltest::waitUntil([&] {
        const std::vector<zepboard::Call> calls = zepboard::callsOf(board.board().path(zepboard::kCallLogPath));
        return std::any_of(calls.begin() + static_cast<long>(callsBefore), calls.end(),
                           [](const zepboard::Call &c) { return c.function == "set_zep_led"; });
    })) << board.programLogs();

    // A round trip through the microcontroller: its command goes out, the
    // test plays the link and answers, the reply reaches the port.
    port->clear();
    spy->clear();
    ASSERT_TRUE(port->writeLine("GET_LED_STATUS:0a;"));
    ASSERT_TRUE(spy->waitFor([](const std::vector<SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const SpyRecord &r) {
            return r.topic == "Process/MDL" && r.data.size() == 5 + 186 && r.data[1] == 4 && r.data[5] == 2 &&
                   r.data[6] == '0' && r.data[7] == 'a';
        });
    }));
    const std::string answer = std::string(1, '\xAF') + "GET_LED_STATUS:0a,2,1;\r\n";
    Bytes own{0, SERIALD_OPCODE_NXP_ANSWER, SERIALD_PROTOCOL_BENCH, 0, 0};
    own.insert(own.end(), answer.begin(), answer.end());
    ASSERT_TRUE(board.publish(TOPIC_SERIALD, 0, own, "MDL"));
    ASSERT_TRUE(seen("Led 10 (0x0a) : color=2 (green) blink=1 (fast)\n\r\nOK\r\n")) << board.programLogs();

    // The transmit power reaches the chip as radiod sets it (the modem kind,
    // then the power), and radiod's answer reaches the port.
    chip->clearReceived();
    port->clear();
    ASSERT_TRUE(port->writeLine("RF_SET_TX_POWER:-10;"));
    ASSERT_TRUE(chip->waitFor([](const std::vector<sim::ChipFrame> &frames) {
        return std::any_of(frames.begin(), frames.end(), [](const sim::ChipFrame &f) {
            return f.container == 2 && f.object == 11 && f.payload.size() == 2 && f.payload[1] == 0xF6;
        });
    })) << board.programLogs();
    EXPECT_TRUE(seen("Succeed\r\n")) << portText();

    // Commands that wait for the chip: radiod read its version at start;
    // it asks the chip for its supply voltage and prints the answer.
    ASSERT_TRUE(port->writeLine("GET_RF_VERSION:"));
    ASSERT_TRUE(seen("RF CC1352 version 1.2.3\r\n\r\nOK\r\n")) << portText();
    chip->scriptGet(7, 6, {sim::ChipAnswer::withObject({0xE4, 0x0C})});
    ASSERT_TRUE(port->writeLine("READ_VOLTAGE:"));
    ASSERT_TRUE(seen("battery voltage 3300\r\n")) << portText() << board.programLogs();

    // An AT command: the scripted modem's answer on the port.
    modem->onAt("AT+CGMR", "M0F.660006\r\n\r\nOK");
    ASSERT_TRUE(port->writeLine("AT_COMMAND_PIPE:AT+CGMR;"));
    ASSERT_TRUE(seen("M0F.660006\r\n\r\nOK\n\r\nOK\r\n")) << board.programLogs();

    // A module the panel has not: refused (status 6), nothing sent.
    port->clear();
    spy->clear();
    ASSERT_TRUE(port->writeLine("GET_PANEL_FREQUENCY:3;"));
    ASSERT_TRUE(seen("TEST_PG90_GET_PANEL_FREQUENCY: no radio module 3 (0 to 2).\n\r\nOK\r\n"));
    ASSERT_TRUE(spy->waitFor([](const std::vector<SpyRecord> &rs) { return !rs.empty(); }));
    for (const SpyRecord &r : spy->records()) {
        // Only the reply's text, on its way to the port.
        EXPECT_EQ(r.topic, "Process/MDL");
        EXPECT_TRUE(r.data.size() > 5 && r.data[1] == 2) << r.sender;
    }
    EXPECT_EQ(board.programLogs().find(kToolPassword), std::string::npos);
}

} // namespace

namespace {

// The road to the security program and the power manager: an arming typed
// at the bench reaches security, which announces the change; a battery-bank
// configuration reaches supplyd whole; a partition out of range reaches
// nobody.
TEST(BenchRoadToSecurityAndPower, ArmingAndTheBatteryBankReachTheRunningPrograms)
{
    paneltest::ProgramBoard board;
    shared_memory_s *shm = boardForTheTool();
    ASSERT_NE(shm, nullptr);
    shm->controlPanelMirelParams.panelinstalledasmirel = 1;
    shm->controlPanelMirelParams.energyCalculationFactorMirel = 1;
    sim::ServicePortSim port;
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("#");
    board.start({kSeriald, kSecurity, kSupplyd});
    ASSERT_TRUE(board.waitReady("SERIALD", 60s)) << board.supervisor().output() << board.programLogs();
    ASSERT_TRUE(board.waitReady("SUPPLYD", 60s)) << board.programLogs();
    ASSERT_TRUE(board.waitLogged("Security initialized correctly")) << board.programLogs();
    logInAndEnableTheBench(port);
    const auto seen = [&port](const std::string &text) {
        return port.waitFor([&](const Bytes &b) { return textOf(b).find(text) != std::string::npos; });
    };

    ASSERT_TRUE(port.writeLine("ARM_PARTITION:0;"));
    ASSERT_TRUE(seen("ARM command sent to partition PARTITION_FULL\n\r\nOK\r\n")) << board.programLogs();
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const SpyRecord &r) {
            return r.topic == "Multicast/SECURITY_UPDATE_STATE" && r.sender == "SECURIT" && r.data.size() == 32 &&
                   r.data[0] == PARTITION_FULL;
        });
    })) << board.programLogs();

    ASSERT_TRUE(port.writeLine("SET_MIREL_START_NOW:"));
    ASSERT_TRUE(seen("Restart Mirel to (re)start monitoring.\r\nOK\r\n"));
    ASSERT_TRUE(paneltest::waitUntil(
        [&] { return shm->controlPanelMirelParams.batterynominalcapacitymirel == 5055; }, 30s))
        << board.programLogs();
    EXPECT_EQ(shm->controlPanelMirelParams.MirelStarted, 1);
    EXPECT_TRUE(board.waitLogged("PowerManagerZEP::Mirel: Mirel was started on the")) << board.programLogs();

    port.clear();
    spy.clear();
    ASSERT_TRUE(port.writeLine("ARM_PARTITION:7;"));
    ASSERT_TRUE(seen("TEST_PG90_ARM_PARTITION: unknown partition ID (7).\n\r\nOK\r\n"));
    // The reply went out after anything the line sent.
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const SpyRecord &r) { return r.topic == "Process/MDL"; });
    }));
    for (const SpyRecord &r : spy.records()) {
        EXPECT_NE(r.topic, "Process/SECURITY_MANAGER");
    }
}

} // namespace

namespace {

// A severity set at the bench reaches the running program that registered
// under the name given, whatever its executable is called: cloudlinkd
// registers as "MQTTCOM". It takes the stored severity on the hang-up and
// runs on.
TEST(BenchRoadToTheLink, ALogSeverityReachesTheRunningCloudlinkdWhichRunsOn)
{
    paneltest::ProgramBoard board;
    ASSERT_NE(boardForTheTool(), nullptr);
    sim::ServicePortSim port;
    board.start({kSeriald, kCloudlinkd});
    ASSERT_TRUE(board.waitReady("SERIALD", 60s)) << board.supervisor().output() << board.programLogs();
    const std::string started = "MQTT communication module - START";
    ASSERT_TRUE(board.waitLogged(started, 1, 60s)) << board.programLogs();
    int32_t pid = -1;
    ASSERT_TRUE(paneltest::waitUntil([&] { return vtldb_getProcPIDByName(&pid, "MQTTCOM") == 0 && pid > 0; }));
    logInAndEnableTheBench(port);

    port.clear();
    ASSERT_TRUE(port.writeLine("SET_DEVLOG_LEVEL:DEBUG,MQTTCOM;"));
    ASSERT_TRUE(port.waitFor([](const Bytes &b) { return textOf(b).find("\r\nOK\r\n") != std::string::npos; }));
    ASSERT_TRUE(board.waitLogged("Log severity 'DEBUG' taken again")) << board.programLogs();
    char severity[8] = {};
    ASSERT_EQ(vtldb_getSeverityNameByProcName(severity, sizeof severity, "MQTTCOM"), 0u);
    EXPECT_STREQ(severity, "DEBUG");
    // The same process runs on: no restart, no stop.
    EXPECT_EQ(kill(pid, 0), 0);
    EXPECT_EQ(board.loggedCount(started), 1u) << board.programLogs();
    EXPECT_EQ(board.loggedCount("Stopping on signal"), 0u) << board.programLogs();
}

} // namespace

namespace {

size_t occurrences(const std::string &haystack, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// A bench that a logged-in tool enabled is that tool's: whichever way its
// session ends, the bench is off again, and lines of someone who has not
// logged in (the tool's password, a disarming, the factory reset) are
// refused, from the port and from the microcontroller link alike.
TEST(BenchRoadAfterTheTool, TheBenchAToolEnabledClosesWithItsSession)
{
    paneltest::ProgramBoard board;
    ASSERT_EQ(board_timeStart(), 0);
    shared_memory_s *shm = boardForTheTool();
    ASSERT_NE(shm, nullptr);
    shm->controlPanelStatus.maintenance_modeEnable = 0;
    std::filesystem::create_directories(board.board().path("/data/vtl"));
    sim::ServicePortSim port;
    board.start({kSeriald});
    ASSERT_TRUE(board.waitReady("SERIALD", 60s)) << board.supervisor().output() << board.programLogs();

    uint16_t sequence = 50;
    struct End {
        const char *name;
        std::function<void()> end;
    };
    const End ends[] = {
        // Also what frontd sends when the service cable is pulled.
        {"the Bluetooth manager's disconnection",
         [&] { ASSERT_TRUE(board.publish(TOPIC_BT_MANAGER, 1, {}, "BTMGR")); }},
        {"the tool's logout (status 12)", [&] { ASSERT_TRUE(port.write(sim::toolFrame(0x20, sequence++, 0, 0x0C))); }},
        {"two quiet hours (board time)",
         [&] {
             ASSERT_EQ(board_timeSetRate(0.001), 0);
             ASSERT_TRUE(paneltest::waitUntil([&] {
                 board_timeAdvance(2 * 60 * 60 * 1000 + 1000);
                 return shm->controlPanelStatus.prog90Enable == 0;
             }));
             ASSERT_EQ(board_timeSetRate(1), 0);
         }},
        // seriald killed and started again by the supervisor: the session
        // ended with the process, and the new seriald finds the tool's mark.
        {"seriald's restart",
         [&] {
             ASSERT_TRUE(board.crashAndWaitLogged(SERIALD_PATH, "seriald initialized correctly"))
                 << board.supervisor().output() << board.programLogs();
         }},
        // The bench's own restart of seriald (its kill, then its start).
        {"SET_BAUD_RATE_LEVEL",
         [&] {
             const std::string up = "seriald initialized correctly";
             const size_t started = occurrences(board.programLogs(), up);
             ASSERT_TRUE(port.writeLine("SET_BAUD_RATE_LEVEL:0;"));
             ASSERT_TRUE(paneltest::waitUntil([&] { return occurrences(board.programLogs(), up) > started; }, 60s))
                 << board.supervisor().output() << board.programLogs();
         }},
        // Last: the UART session stays closed.
        {"the UART session's close (status 13)",
         [&] { ASSERT_TRUE(port.write(sim::toolFrame(0x20, sequence++, 0, 0x0D))); }},
    };
    const std::string refused = "Can't start PG90";
    for (const End &e : ends) {
        port.clear();
        logInAndEnableTheBench(port);
        ASSERT_EQ(shm->controlPanelStatus.prog90Enable, 1) << e.name;
        e.end();
        ASSERT_TRUE(paneltest::waitUntil([&] { return shm->controlPanelStatus.prog90Enable == 0; }))
            << e.name << board.programLogs();

        const size_t before = occurrences(board.programLogs(), refused);
        size_t lines = 0;
        for (const char *line : {"GET_TOOLS_AUTH_PASSWORD:", "DISARM_PARTITION:0;", "RESTORE_FACTORY_STATE:"}) {
            const std::string text = std::string(1, '\xAF') + line + "\r\n";
            Bytes own{0, SERIALD_OPCODE_COMMAND, SERIALD_PROTOCOL_BENCH, 0, 0};
            own.insert(own.end(), text.begin(), text.end());
            ASSERT_TRUE(board.publish(TOPIC_SERIALD, 0, own, "MDL"));
            ++lines;
            if (&e != &ends[5]) {
                ASSERT_TRUE(port.writeLine(line));
                ++lines;
            }
        }
        ASSERT_TRUE(paneltest::waitUntil([&] { return occurrences(board.programLogs(), refused) >= before + lines; }))
            << e.name << board.programLogs();
        EXPECT_EQ(textOf(port.received()).find("TOOLS AUTH PASSWORD"), std::string::npos) << e.name;
        EXPECT_EQ(shm->controlPanelStatus.prog90Enable, 0) << e.name;
    }
    // No UART session now: a tool on Bluetooth logs in and enables the
    // bench through the microcontroller link, then stays quiet for two
    // hours; its next frame finds its login and its bench over.
    auto bluetooth = [&](uint8_t flags, uint8_t protocol, uint8_t command, const Bytes &payload) {
        Bytes data{0};
        const Bytes frame = sim::toolFrame(flags, sequence++, protocol, command, payload);
        data.insert(data.end(), frame.begin(), frame.end());
        ASSERT_TRUE(board.publish(TOPIC_BT_MANAGER, 2, data, "BTMGR"));
    };
    bluetooth(0x40, 3, 2, {});
    bluetooth(0x20, 3, 8, Bytes(kToolPassword, kToolPassword + 8));
    const std::string enable = std::string(1, '\xAF') + "SET_PROG90:ON;\r\n";
    Bytes own{0, SERIALD_OPCODE_COMMAND, SERIALD_PROTOCOL_BENCH, 0, 0};
    own.insert(own.end(), enable.begin(), enable.end());
    // One line at a time, each waited for (taken, or refused before the
    // login is in): a line still on its way after the time step would be
    // the tool's activity after it.
    for (int attempt = 0; attempt < 20 && shm->controlPanelStatus.prog90Enable != 1; ++attempt) {
        const size_t refusedBefore = occurrences(board.programLogs(), "SET_PROG90 refused");
        ASSERT_TRUE(board.publish(TOPIC_SERIALD, 0, own, "MDL"));
        ASSERT_TRUE(paneltest::waitUntil([&] {
            return shm->controlPanelStatus.prog90Enable == 1 ||
                   occurrences(board.programLogs(), "SET_PROG90 refused") > refusedBefore;
        })) << board.programLogs();
    }
    ASSERT_EQ(shm->controlPanelStatus.prog90Enable, 1) << board.programLogs();
    ASSERT_EQ(board_timeAdvance(2 * 60 * 60 * 1000 + 60 * 1000), 0);
    bluetooth(0x20, 0, 1, {});
    EXPECT_TRUE(paneltest::waitUntil([&] { return shm->controlPanelStatus.prog90Enable == 0; }))
        << board.programLogs();

    const std::string logs = board.programLogs();
    EXPECT_EQ(occurrences(logs, "the bench it enabled is switched off"), 7u) << logs;
    EXPECT_EQ(logs.find("Relinking"), std::string::npos); // the factory reset never began
    EXPECT_EQ(logs.find(kToolPassword), std::string::npos);
}

} // namespace
