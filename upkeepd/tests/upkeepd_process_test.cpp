// upkeepd as a process under the board's supervisor: the boot, its command
// topic, a crash and the software update's activation.
#include "ConfigJson.h"
#include "OtherUser.h"
#include "ProgramBoard.h"
#include "SpySubscriber.h"
#include "StationCommand.h"
#include "TestUtil.h"
#include "upkeepd_irs.h"
#include "board_time.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "db_PanelStatus.h"
#include "db_RsuParameters.h"
#include "filestored_vtl.h"
#include "msgkit.h"
#include "productionFile.h"
#include "shmem.h"
#include "upkeepd_vtl.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using upkeepdtest::irsEvents;

const paneltest::BoardProgram kUpkeepd{"UPKEEPD", "/customapps/bin/upkeepd", UPKEEPD_PATH};
const paneltest::BoardProgram kMessenger{"MESSENGER", "/customapps/bin/messenger", MESSENGER_PATH};

bool hasRecord(const paneltest::SpySubscriber &spy, const std::string &topic, uint16_t command,
               const std::string &sender)
{
    for (const paneltest::SpyRecord &r : spy.records()) {
        if (r.topic == topic && r.command == command && r.sender == sender) {
            return true;
        }
    }
    return false;
}

TEST(UpkeepdProcess, BootFillsTheAreaReportsTheReasonAndServesTheTopic)
{
    paneltest::ProgramBoard board;
    ASSERT_EQ(board_timeStart(), 0); // the reboot's delay passes on board time
    board.board().writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000,
                                                     "peripheralsFrequencyOffset": 1200})");
    ASSERT_EQ(transact_fast("UPDATE panel_status SET panel_bootReason = 12;"), 0u);
    const shared_memory_s *area = vtldb_getSharedMemory();
    ASSERT_NE(area, nullptr);
    uint16_t before[MODEM_STATISTICS_COUNTERS];
    std::memcpy(before, area->controlPanelStatus.modemStatistics, sizeof before);

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/ALL");
    spy.subscribe("Process/MSME");
    board.start({kUpkeepd});
    ASSERT_TRUE(board.waitReady("UPKEEPD")) << board.supervisor().output();
    ASSERT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        for (const paneltest::SpyRecord &r : records) {
            if (r.topic == "Process/ALL" && r.command == 4 && r.sender == "sysmgr") {
                return true;
            }
        }
        return false;
    })) << board.supervisor().output();
    for (const paneltest::SpyRecord &r : spy.records()) {
        if (r.topic == "Process/ALL" && r.command == 4) {
            uint32_t reason = 0;
            ASSERT_EQ(r.data.size(), sizeof reason);
            std::memcpy(&reason, r.data.data(), sizeof reason);
            EXPECT_EQ(reason, 12u);
        }
    }
    EXPECT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        for (const paneltest::SpyRecord &r : records) {
            if (r.topic == "Process/MSME" && r.dataText().find("IOR") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    // The stored reason goes back to power-on; the counters count the reset
    // (a little after the reason: wait for both).
    EXPECT_TRUE(paneltest::waitUntil([&] {
        uint32_t reason = 0;
        return vtldb_getPanelRebootReason(&reason) == 0 && reason == 1 &&
               area->controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERMANENT_FIRST + 7] !=
                   before[MODEM_STATISTICS_PERMANENT_FIRST + 7];
    }));
    EXPECT_EQ(area->controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERIODIC_FIRST + 7],
              before[MODEM_STATISTICS_PERIODIC_FIRST + 7] + 1);
    EXPECT_EQ(area->controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERMANENT_FIRST + 7],
              before[MODEM_STATISTICS_PERMANENT_FIRST + 7] + 1);
    EXPECT_EQ(area->controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERIODIC_FIRST],
              before[MODEM_STATISTICS_PERIODIC_FIRST]); // not a power-on
    // The production file's values in the area upkeepd made.
    EXPECT_EQ(area->panelParameters.panel_config_serialNumber, 0x1A2B3C4Du);
    EXPECT_EQ(area->cc1352[0].peripheralsFrequency, 868950000u);
    EXPECT_EQ(area->cc1352[0].cc1352_frequencyOffset, 1200);
    EXPECT_EQ(paneltest::readFile(board.board().path("/sim/zepboard.calls")).find("init_zep_board"),
              paneltest::readFile(board.board().path("/sim/zepboard.calls")).rfind("init_zep_board"));

    // 141: radiod, then periphd, through process control (neither is on
    // this board, so both kills are refused and nothing is started).
    ASSERT_TRUE(board.publish(TOPIC_UPKEEPD, UPKEEPD_RESTART_RADIO, {}, "PERIPHD"));
    EXPECT_TRUE(board.supervisor().waitForJournal([](const std::vector<paneltest::SupervisorCall> &journal) {
        bool radiod = false;
        for (const paneltest::SupervisorCall &line : journal) {
            if (line.caller == "UPKEEPD" && line.call == "kill" && line.name == "RADIOD") {
                radiod = true;
            }
            if (radiod && line.caller == "UPKEEPD" && line.call == "kill" && line.name == "PERIPHD") {
                return true;
            }
        }
        return false;
    }));
    EXPECT_FALSE(hasRecord(spy, "Process/ALL", 6, "UPKEEPD")); // the zone is automatic or not yet due

    // 616: the station's reboot, 5 s later, as an external reset.
    ASSERT_TRUE(board.publish(TOPIC_UPKEEPD, UPKEEPD_REBOOT_REMOTE, {}, "MESSENG"));
    // Its delay is slept one board second at a time: move board time on a
    // second at each look until the reboot is asked.
    EXPECT_TRUE(paneltest::waitUntil(
        [&board] {
            if (paneltest::readFile(board.board().path("/sim/seams.journal")).find("reboot") != std::string::npos) {
                return true;
            }
            board_timeAdvance(1000);
            return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20)))
        << board.supervisor().output();
    uint32_t stored = 0;
    ASSERT_EQ(vtldb_getPanelRebootReason(&stored), 0u);
    EXPECT_EQ(stored, 4u);
}

TEST(UpkeepdProcess, ACrashIsReportedAndEndsByItsSignal)
{
    paneltest::ProgramBoard board;
    board.board().writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
    board.start({kUpkeepd});
    ASSERT_TRUE(board.waitReady("UPKEEPD")) << board.supervisor().output();
    const pid_t pid = paneltest::boardProcess(UPKEEPD_PATH, board.board().root());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSEGV), 0);
    EXPECT_TRUE(board.supervisor().waitForJournal([](const std::vector<paneltest::SupervisorCall> &journal) {
        for (const paneltest::SupervisorCall &line : journal) {
            if (line.caller == "supervisor" && line.name == "UPKEEPD" && line.result == "signal 11") {
                return true;
            }
        }
        return false;
    })) << board.supervisor().output();
    const std::string output = board.supervisor().output();
    EXPECT_NE(output.find("UPKEEPD CRASH: SIGSEGV (Segmentation Fault) (signal 11)"), std::string::npos) << output;
    EXPECT_NE(output.find("Backtrace:"), std::string::npos);
}

TEST(UpkeepdProcess, TheWatchdogKeepAliveGoesEveryTwentyEightSecondsOfBoardTime)
{
    paneltest::ProgramBoard board;
    board.board().writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
    ASSERT_EQ(board_timeStart(), 0);
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/RF_MANAGER");
    spy.subscribe("Process/UPKEEPD");
    board.start({kUpkeepd});
    ASSERT_TRUE(board.waitReady("UPKEEPD")) << board.supervisor().output();
    auto keepAlives = [&spy] {
        size_t n = 0;
        for (const paneltest::SpyRecord &r : spy.records()) {
            n += r.command == 32 && r.sender == "UPKEEPD" && r.data.empty() ? 1 : 0;
        }
        return n;
    };
    // The first one at the second start-up phase, then one a period.
    ASSERT_TRUE(paneltest::waitUntil([&] { return keepAlives() >= 1; })) << board.supervisor().output();
    // Its timer is armed just after that first one, before the start-up's
    // configuration notice: board time stops only once the timer runs.
    ASSERT_TRUE(paneltest::waitUntil([&] {
        for (const paneltest::SpyRecord &r : spy.records()) {
            if (r.topic == "Process/UPKEEPD" && r.command == UPKEEPD_LAST_CFG_MODIFICATION) {
                return true;
            }
        }
        return false;
    })) << board.supervisor().output();
    ASSERT_EQ(board_timeSetRate(0.001), 0); // from now board time moves when the test moves it
    const size_t first = keepAlives();
    for (size_t period = 1; period <= 2; ++period) {
        ASSERT_EQ(board_timeAdvance(28000), 0);
        EXPECT_TRUE(paneltest::waitUntil([&] { return keepAlives() >= first + period; })) << period;
    }
    EXPECT_EQ(board.terminate("UPKEEPD"), "exit 0");
}

TEST(UpkeepdProcess, TheRebootMarkerHoldsTheStartAndRebootsTwoMinutesLater)
{
    paneltest::ProgramBoard board;
    board.board().writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
    board.board().writeFile("/var/volatile/tmp/NEED-REBOOT", "");
    // Board time: the two minutes pass in about a second.
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(200), 0);
    board.start({kUpkeepd});
    ASSERT_TRUE(paneltest::waitUntil([&board] {
        return paneltest::readFile(board.board().path("/sim/seams.journal")).find("reboot") != std::string::npos;
    })) << board.supervisor().output();
    EXPECT_NE(access(board.board().path("/var/volatile/tmp/NEED-REBOOT").c_str(), F_OK), 0);
    // Before the reboot it did not report ready (the board's power cycle
    // starts it again, without the marker).
    EXPECT_TRUE(board.supervisor().waitForJournal([](const std::vector<paneltest::SupervisorCall> &journal) {
        for (const paneltest::SupervisorCall &line : journal) {
            if (line.call == "power_cycle") {
                return true;
            }
            if (line.caller == "UPKEEPD" && line.call == "ready") {
                return false; // ready before the power cycle
            }
        }
        return false;
    }));
}

// A marker that another user left in the marker's folder (open to every
// user) asks for nothing: upkeepd says so, removes it (the folder is the
// board's user's here, as it is root's on the board, where upkeepd runs as
// root) and starts.
TEST(UpkeepdProcess, AnotherUsersRebootMarkerDoesNotHoldTheStart)
{
    paneltest::ProgramBoard board;
    board.board().writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
    const std::string folder = board.board().path("/var/volatile/tmp");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    ASSERT_TRUE(paneltest::makeAsOtherUser(folder + "/NEED-REBOOT", ""));
    board.start({kUpkeepd});
    ASSERT_TRUE(board.waitReady("UPKEEPD")) << board.supervisor().output() << board.programLogs();
    // Before its log files open, upkeepd writes its lines to standard error,
    // which the supervisor keeps.
    const std::string logs = board.supervisor().output() + board.programLogs();
    EXPECT_NE(logs.find("/var/volatile/tmp/NEED-REBOOT is not a file of this system (uid 65534, mode 100666): "
                        "ignored, removed"),
              std::string::npos)
        << logs;
    EXPECT_EQ(logs.find("Recognized reboot is needed"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(board.board().path("/var/volatile/tmp/NEED-REBOOT")));
    EXPECT_EQ(paneltest::readFile(board.board().path("/sim/seams.journal")).find("reboot"), std::string::npos);
    // Its start goes on to the end (a stop is taken once the start-up is
    // done: on a busy machine that may be more than the supervisor's bound
    // for a stop), and it then stops cleanly.
    ASSERT_TRUE(board.waitLogged("Post init success")) << board.supervisor().output() << board.programLogs();
    EXPECT_EQ(board.terminate("UPKEEPD"), "exit 0") << board.supervisor().output() << board.programLogs();
}

// The account number of the board's shared area as a program that attaches
// now sees it (a power cycle made the area anew).
std::string accountInFreshArea()
{
    const int fd = shm_open(boardenv::ipcName(SHARED_MEMORY_NAME).c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return std::string();
    }
    void *p = mmap(nullptr, sizeof(shared_memory_s), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        return std::string();
    }
    const std::string account = static_cast<const shared_memory_s *>(p)->accountNumber.accountNumber;
    munmap(p, sizeof(shared_memory_s));
    return account;
}

TEST(UpkeepdProcess, ADownloadedConfigurationIsAppliedReportedAndTakenAtTheRestart)
{
    paneltest::ProgramBoard board;
    paneltest::TempBoardRoot &root = board.board();
    root.writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
    // The board's scripts: the simulated board's stand-ins.
    ASSERT_TRUE(
        board.installConfigurationScripts(PANEL_JSON2DB, PANEL_APPLY_SQLITE, CONFIGJSON_TEST_DATA "/schema.json"));
    ASSERT_EQ(board_timeStart(), 0);

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/MSME");
    spy.subscribe("Process/FILESTORED");
    board.start({kUpkeepd});
    ASSERT_TRUE(board.waitReady("UPKEEPD")) << board.supervisor().output();
    EXPECT_NE(accountInFreshArea(), "00004321");

    // The messenger's request for the station's download command.
    FilestoredRequest request{};
    std::strcpy(request.form.download.url, "https://cfg.example.net/panel/cfg.json");
    request.form.download.port = 5000;
    std::strcpy(request.form.download.localPath, "cfg.json");
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&request);
    ASSERT_TRUE(board.publish(TOPIC_UPKEEPD, UPKEEPD_JSON_DOWNLOAD, std::vector<uint8_t>(raw, raw + sizeof request),
                              "MESSENG"));
    paneltest::SpyRecord asked;
    ASSERT_TRUE(spy.waitFor([&asked](const std::vector<paneltest::SpyRecord> &records) {
        for (const paneltest::SpyRecord &r : records) {
            if (r.topic == "Process/FILESTORED" && r.command == FILESTORED_DOWNLOAD_CONFIG) {
                asked = r;
                return true;
            }
        }
        return false;
    })) << board.supervisor().output();
    ASSERT_EQ(asked.data.size(), FILESTORED_REQUEST_SIZE);

    // filestored fetched the document into the path upkeepd named, and answers.
    nlohmann::json document = nlohmann::json::parse(paneltest::readFile(CONFIGJSON_TEST_DATA "/golden_qubp.json"));
    document["controlPanel"]["accountNumber"] = "00004321";
    root.writeFile("/tmp/cfg.json", document.dump(4));
    std::vector<uint8_t> reply(asked.data.begin(), asked.data.end());
    reply.resize(FILESTORED_REQUEST_SIZE + 4);
    const uint32_t length = 4, result = 0;
    std::memcpy(&reply[416], &length, 4);
    std::memcpy(&reply[420], &result, 4);
    ASSERT_TRUE(board.publish(TOPIC_UPKEEPD, UPKEEPD_JSON_DOWNLOAD_ACK, reply, "FILESTO"));
    ASSERT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        for (const paneltest::SpyRecord &r : records) {
            if (r.topic == "Process/MSME" && r.dataText().find("PVH") != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << board.supervisor().output();
    for (const paneltest::SpyRecord &r : spy.recordsOn("Process/MSME")) {
        const std::string text = r.dataText();
        if (text.find("PVH") != std::string::npos) {
            EXPECT_EQ(text.substr(text.size() - 2), "00") << text;
        }
    }
    char account[16] = {};
    ASSERT_EQ(transact_getvalue(account, sizeof account, "SELECT accountNumber FROM panel_config;", nullptr), 0u);
    EXPECT_STREQ(account, "00004321");
    EXPECT_FALSE(std::filesystem::exists(root.path("/tmp/cfg.json")));

    // The station took the event: the messenger's 202 restarts the panel a
    // second later, and the new configuration fills the area.
    ASSERT_TRUE(board.publish(TOPIC_UPKEEPD, UPKEEPD_JSON_CONFIG_DOWNLOADED, {}, "MESSENG"));
    EXPECT_TRUE(paneltest::waitUntil(
        [&board] {
            if (paneltest::readFile(board.board().path("/sim/seams.journal")).find("reboot") != std::string::npos) {
                return true;
            }
            board_timeAdvance(1000);
            return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20)))
        << board.supervisor().output();
    EXPECT_NE(paneltest::readFile(root.path("/customapps/logs/log4cplus_upkeepd.log"))
                  .find("After configuration update succeeded"),
              std::string::npos);
    EXPECT_TRUE(board.waitReadyAfterPowerCycle("UPKEEPD")) << board.supervisor().output();
    EXPECT_EQ(accountInFreshArea(), "00004321");
    // The 202 was taken once: the restarted upkeepd stays up.
    EXPECT_EQ(paneltest::readFile(root.path("/sim/seams.journal")), "reboot\tsync; reboot\n");
}

// ---- The software update's activation -------------------------------------

// upkeepd's log holds the update's detail lines too.
constexpr char kUpkeepdLogsDetails[] = "UPDATE log_runtime SET severity = 'DEBUG' WHERE name = 'UPKEEPD';";

// The update parameters as the messenger stores them before its command.
void storeUpdateParameters(uint8_t deviceType)
{
    rsuparameters_tbl_t parameters = vtldb_getSharedMemory()->rsuParameters;
    parameters.rsu_deviceType = deviceType;
    std::snprintf(parameters.rsu_filePath, sizeof parameters.rsu_filePath, "%s", "/fw/panel.tgz");
    ASSERT_EQ(vtldb_ModifyRsuParameters(&parameters), 0u);
}


uint16_t storedStatus(const char *column)
{
    uint32_t value = 0xFFFFFFFF;
    const std::string sql = std::string("SELECT ") + column + " FROM panel_status;";
    EXPECT_EQ(transact_getvalue(&value, sizeof value, sql.c_str(), nullptr), 0u);
    return static_cast<uint16_t>(value);
}

TEST(UpkeepdProcess, TheActivationStateTakesEachUpdateCommandAndWaitsAgain)
{
    paneltest::ProgramBoard board;
    board.board().writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/MSME");
    ASSERT_EQ(transact_fast(kUpkeepdLogsDetails), 0u);
    board.start({kUpkeepd});
    ASSERT_TRUE(board.waitReady("UPKEEPD")) << board.supervisor().output();
    ASSERT_TRUE(board.waitLogged("RSU Init progress is set to 0")) << board.supervisor().output();

    // The start made the update's folders (the unit cases check them all).
    struct stat folder {};
    ASSERT_EQ(stat(board.board().path("/cache/fota_redbend").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    area->noDBParameters._rsuDownloadStatus = 7;
    area->noDBParameters._errorStatus = 7;
    area->noDBParameters._tsuErrorStatus = 0;
    // Each command the activation takes goes on to the download, which
    // refuses the blank server address (IRS 1, except for a local update).
    struct Case {
        uint16_t command;
        uint8_t deviceType;
        bool succeeds; // the activation took it
        uint16_t word; // the last non-zero status word
        size_t irs;    // IRS events so far
        const char *logged;
    } cases[] = {
        {UPKEEPD_RSU_BASE + RSU_BEGIN_UPDATE, 0, true, 0x12, 1, "software update type 1"},
        {UPKEEPD_RSU_BASE + RSU_BEGIN_UPDATE, 60, true, 0x12, 2, "Supported SU Device type = (0x3c)"},
        {UPKEEPD_RSU_BASE + RSU_BEGIN_UPDATE, 42, false, 0x10, 3, "Not supported SU device type = (0x2a)"},
        {UPKEEPD_RSU_BASE + LSU_BEGIN_UPDATE, 42, false, 0x20, 3, "Not supported device type = (0x2a)"},
        {UPKEEPD_RSU_BASE + FOTA_BEGIN_UPDATE, 60, true, 0x42, 4, "software update type 4"},
        {UPKEEPD_RSU_BASE + TSU_BEGIN_UPDATE, 0, true, 0x32, 5, "software update type 3"},
        {UPKEEPD_RSU_BASE + TSU_TOOL_GO_AHEAD, 0, false, 0x32, 5, "Not supported su type = (0x04)"},
    };
    size_t successes = 0, failures = 0, runs = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + " with device type " + std::to_string(c.deviceType));
        storeUpdateParameters(c.deviceType);
        ASSERT_TRUE(board.publish(TOPIC_UPKEEPD, c.command, {}, "MESSENG"));
        (c.succeeds ? successes : failures) += 1;
        ++runs;
        ASSERT_TRUE(board.waitLogged(c.succeeds ? "State Machine ended with status #FAIL, progress #1"
                                                : "State Machine ended with status #FAIL, progress #0",
                                     c.succeeds ? successes : failures))
            << board.supervisor().output();
        EXPECT_TRUE(board.waitLogged(c.logged));
        // The word is 0 again and the state waits for the next command.
        EXPECT_TRUE(paneltest::waitUntil([&] {
            return area->controlPanelStatus.rsuStatus == 0 && area->controlPanelStatus.prevRsuStatus == c.word;
        })) << std::hex
            << area->controlPanelStatus.rsuStatus << " " << area->controlPanelStatus.prevRsuStatus;
        EXPECT_TRUE(board.waitLogged("Resetting SU Status", 1 + 2 * runs));
        EXPECT_TRUE(spy.waitFor([&](const auto &records) { return irsEvents(records).size() == c.irs; }));
    }
    EXPECT_TRUE(board.waitLogged("Failed downloading image, server address is blank", 4));
    const std::vector<std::string> irs = irsEvents(spy.records());
    ASSERT_EQ(irs.size(), 5u);
    // Target, "00", the code; a modem update's target is "ZZ".
    const char *endings[] = {"000001", "000001", "000006", "ZZ0001", "000001"};
    for (size_t i = 0; i < irs.size(); ++i) {
        EXPECT_EQ(irs[i].substr(irs[i].size() - 6), endings[i]) << irs[i];
    }
    EXPECT_EQ(storedStatus("rsuStatus"), 0);
    EXPECT_EQ(storedStatus("prevRsuStatus"), 0x32);
    // The TSU's status block: the activation set a general error, the
    // download's refusal the bad address.
    EXPECT_EQ(area->noDBParameters._rsuDownloadStatus, 0);
    EXPECT_EQ(area->noDBParameters._errorStatus, 2);
    EXPECT_EQ(area->noDBParameters._tsuErrorStatus, 20u);
}

// The station's software-update command: target, then the path in 70 places.
std::vector<uint8_t> updateCommand(const std::string &target, const std::string &path, uint16_t session)
{
    return paneltest::stationCommand("PX", target + path + std::string(70 - path.size(), ' '), E_SOURCE_TYPE_NET,
                                     session);
}

size_t countOn(const std::vector<paneltest::SpyRecord> &records, const std::string &topic, uint16_t command)
{
    size_t n = 0;
    for (const paneltest::SpyRecord &r : records) {
        n += r.topic == topic && r.command == command ? 1 : 0;
    }
    return n;
}

// The messenger's answers to the station's commands.
size_t answers(const std::vector<paneltest::SpyRecord> &records)
{
    size_t n = 0;
    for (const paneltest::SpyRecord &r : records) {
        n += r.topic == "Process/MSME" && r.dataText().find("USM") != std::string::npos ? 1 : 0;
    }
    return n;
}

TEST(UpkeepdProcess, TheStationsUpdateCommandReachesTheActivationStateThroughTheMessenger)
{
    paneltest::ProgramBoard board;
    board.board().writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/MSME");
    spy.subscribe("Process/UPKEEPD");
    ASSERT_EQ(transact_fast(kUpkeepdLogsDetails), 0u);
    board.start({kUpkeepd, kMessenger});
    ASSERT_TRUE(board.waitReady("UPKEEPD")) << board.supervisor().output();
    ASSERT_TRUE(board.waitReady("MESSENGER")) << board.supervisor().output();
    const uint16_t begin = UPKEEPD_RSU_BASE + RSU_BEGIN_UPDATE;

    // The station's "PX": the messenger stores the parameters and asks for
    // the update; the activation state takes it (SU type 1, status 2) and
    // the download refuses the server address no "PF" programmed.
    ASSERT_TRUE(board.publish(TOPIC_MSME, 1, updateCommand("00", "/fw/panel.tgz", 0x31)));
    ASSERT_TRUE(spy.waitFor([&](const auto &records) { return countOn(records, "Process/UPKEEPD", begin) == 1; }))
        << board.supervisor().output();
    ASSERT_TRUE(board.waitLogged("State Machine ended with status #FAIL, progress #1")) << board.programLogs();
    EXPECT_TRUE(board.waitLogged("software update type 1"));
    EXPECT_TRUE(board.waitLogged("Failed downloading image, server address is blank"));
    EXPECT_STREQ(vtldb_getSharedMemory()->rsuParameters.rsu_filePath, "/fw/panel.tgz");
    EXPECT_TRUE(paneltest::waitUntil([] { return storedStatus("prevRsuStatus") == 0x12; }));
    EXPECT_EQ(storedStatus("rsuStatus"), 0);
    ASSERT_TRUE(spy.waitFor([](const auto &records) { return irsEvents(records).size() == 1; })) << board.programLogs();

    // While an update holds the word, the messenger refuses a second one.
    ASSERT_EQ(vtldb_setRsuStatus(0x12, 0), 0u);
    const size_t answered = answers(spy.records());
    ASSERT_TRUE(board.publish(TOPIC_MSME, 1, updateCommand("00", "/fw/other.tgz", 0x32)));
    ASSERT_TRUE(spy.waitFor([&](const auto &records) { return answers(records) > answered; })) << board.programLogs();
    EXPECT_EQ(countOn(spy.records(), "Process/UPKEEPD", begin), 1u);
    const std::string logs = board.programLogs();
    EXPECT_EQ(logs.find("RSU received command: 1 "), logs.rfind("RSU received command: 1 ")); // the first only
    ASSERT_EQ(vtldb_setRsuStatus(0, 0), 0u);

    // A device type the update cannot serve: IRS 6 for the station, the word 0.
    ASSERT_TRUE(board.publish(TOPIC_MSME, 1, updateCommand("2A", "/fw/unknown.vtl", 0x33)));
    ASSERT_TRUE(board.waitLogged("State Machine ended with status #FAIL, progress #0")) << board.programLogs();
    ASSERT_TRUE(spy.waitFor([](const auto &records) { return irsEvents(records).size() == 2; })) << board.programLogs();
    const std::string irs = irsEvents(spy.records()).back();
    EXPECT_EQ(irs.substr(irs.size() - 2), "06") << irs;
    EXPECT_TRUE(paneltest::waitUntil([] { return vtldb_getSharedMemory()->controlPanelStatus.rsuStatus == 0; }));
}

} // namespace
