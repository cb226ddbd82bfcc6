// filexferd as a process under the board's supervisor: the tool's messages
// written into its queue "/filexferd", its answers read as sICC_MSG records
// on "Process/MDL"; board time, which the test steps where filexferd waits
// out a bound.
#include "ConfigJson.h"
#include "FileTransferTool.h"
#include "ProgramBoard.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_time.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "filexferd_tool.h"
#include "filexferd_vtl.h"
#include "productionFile.h"
#include "upkeepd_vtl.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

namespace filexferdtest {
namespace {

const paneltest::BoardProgram kFilexferd{"FILEXFERD", "/customapps/bin/filexferd", FILEXFERD_PATH,
                                         {},          {"POST_INIT_LOAD"},          false};
const paneltest::BoardProgram kUpkeepd{"UPKEEPD", "/customapps/bin/upkeepd", UPKEEPD_PATH};

class FilexferdProcess : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(board_timeStart(), 0);
        std::filesystem::create_directories(board.board().path("/tmp"));
        spy = std::make_unique<paneltest::SpySubscriber>(board.broker().port(), board.broker().host());
        spy->subscribe("Process/#");
    }
    /* whileWaiting: what the tool does between looks for filexferd's frames. */
    void startWith(const std::vector<paneltest::BoardProgram> &programs, std::function<void()> whileWaiting)
    {
        board.start(programs);
        ASSERT_TRUE(board.waitLogged("filexferd is up and running")) << board.supervisor().output();
        link = std::make_unique<QueueLink>(*spy);
        ASSERT_TRUE(link->opened());
        tool = std::make_unique<sim::FileTransferTool>(*link, std::move(whileWaiting));
    }

    paneltest::ProgramBoard board;
    std::unique_ptr<paneltest::SpySubscriber> spy;
    std::unique_ptr<QueueLink> link;
    std::unique_ptr<sim::FileTransferTool> tool;
};

TEST_F(FilexferdProcess, TheConfigurationReadAndWrittenBackIsImportedByUpkeepd)
{
    paneltest::TempBoardRoot &root = board.board();
    root.writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
    ASSERT_TRUE(
        board.installConfigurationScripts(PANEL_JSON2DB, PANEL_APPLY_SQLITE, CONFIGJSON_TEST_DATA "/schema.json"));
    // Board time is stepped once filexferd has taken upkeepd's answer to the
    // import: it then waits for periphd, which this board does not run.
    startWith({kUpkeepd, kFilexferd}, [this] {
        if (board.waitLogged("Wait Periphd Reboot", 1, std::chrono::milliseconds(0))) {
            board_timeAdvance(1000);
        }
    });
    ASSERT_TRUE(board.waitReady("UPKEEPD")) << board.supervisor().output();

    // The export, as the tool reads and deciphers it.
    std::vector<uint8_t> exported;
    ASSERT_TRUE(tool->read(FT_FILE_CONFIGURATION, 600, exported)) << board.programLogs();
    nlohmann::json document = nlohmann::json::parse(sim::toolConfigDocument(exported, FILEXFERD_CONFIG_KEY));
    // Removed once filexferd has taken the tool's acknowledgement of the end.
    EXPECT_TRUE(paneltest::waitUntil([&] { return !std::filesystem::exists(root.path("/tmp/CONFIG.json")); }));

    // Changed and written back: upkeepd imports it and tells filexferd.
    document["controlPanel"]["accountNumber"] = "00004321";
    EXPECT_EQ(tool->write({FT_FILE_CONFIGURATION, 1, 0x58, 0x02, 3, 0},
                          sim::toolConfigFile(document.dump(4), FILEXFERD_CONFIG_KEY)),
              (std::vector<uint8_t>{1, 0}))
        << board.programLogs();
    char account[16] = {};
    ASSERT_EQ(transact_getvalue(account, sizeof account, "SELECT accountNumber FROM panel_config;", nullptr), 0u);
    EXPECT_STREQ(account, "00004321");
    bool toldFilexferd = false;
    for (const paneltest::SpyRecord &r : spy->recordsOn("Process/ALL")) {
        toldFilexferd |= r.sender == "UPKEEPD" && r.command == 3 && r.data == std::vector<uint8_t>{0, 0, 0, 0};
    }
    EXPECT_TRUE(toldFilexferd);
}

TEST_F(FilexferdProcess, WaitsForAnAnswerThatNeverComesEndOnBoardTime)
{
    // filexferd's waits pass as the test steps board time.
    startWith({kFilexferd}, [] { board_timeAdvance(1000); });
    // No periphd answers the status file's request: error 25 after 3 s.
    std::vector<uint8_t> file;
    EXPECT_FALSE(tool->read(FT_FILE_RF_ALL_DEVICES_STATUS_JSON_FILE, 200, file));
    EXPECT_EQ(tool->lastAnswer(), (std::vector<uint8_t>{0, 25}));
    // No upkeepd gives feedback on an import: error 2 after 20 s.
    const std::string document = R"({"controlPanel": {"accountNumber": "00004321"}})";
    EXPECT_EQ(
        tool->write({FT_FILE_CONFIGURATION, 1, 200, 0, 3, 0}, sim::toolConfigFile(document, FILEXFERD_CONFIG_KEY)),
        (std::vector<uint8_t>{0, 2}))
        << board.programLogs();
    EXPECT_EQ(spy->recordsOn("Process/DEVICE_MANAGER").size(), 1u);
    EXPECT_EQ(spy->recordsOn("Process/UPKEEPD").size(), 1u);
    EXPECT_TRUE(board.waitLogged("No feedback received by importing a new configuration"));
}

TEST_F(FilexferdProcess, AReadWhoseToolStopsAnsweringEndsAfterAMinute)
{
    using namespace std::chrono_literals;
    startWith({kFilexferd}, [] {});
    board.board().writeFile("/tmp/PUBLIC_KEY.bin", std::string(900, 'k'));
    // A whole read first: once its end is acknowledged no transfer is under
    // way, and minutes of silence after it end nothing.
    std::vector<uint8_t> whole;
    ASSERT_TRUE(tool->read(FT_FILE_CLIENT_PUBLIC_KEY_CERTIFICATE, 200, whole)) << board.programLogs();
    for (int step = 0; step < 12; ++step) {
        ASSERT_EQ(board_timeAdvance(10 * 1000), 0);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(link->command(FT_READ, {FT_FILE_CLIENT_PUBLIC_KEY_CERTIFICATE, 0, 200, 0, 3}));
    sim::PanelFrame f;
    ASSERT_TRUE(link->next(f, 30s));
    ASSERT_TRUE(f.answer && f.command == FT_READ && f.data == (Bytes{1, 0})) << board.programLogs();
    ASSERT_TRUE(link->next(f, 30s));
    ASSERT_EQ(f.command, FT_TRANSFER_SEGMENT);
    // An answer within the minute goes on with the read.
    ASSERT_EQ(board_timeAdvance(50 * 1000), 0);
    ASSERT_TRUE(link->acknowledge(FT_TRANSFER_SEGMENT, {1, 0, 0, 0, 0}));
    size_t records = 0;
    while (link->next(f, 30s) && f.command == FT_RECORD) {
        ++records;
    }
    ASSERT_EQ(f.command, FT_GET_CRC_BITS);
    EXPECT_EQ(records, 5u);

    // No answer to the question for a minute of board time: the read ends.
    const std::string ended = "No answer of the service tool for 60 s: the transfer ends";
    ASSERT_TRUE(paneltest::waitUntil([&] {
        board_timeAdvance(10 * 1000);
        return board.waitLogged(ended, 1, 0ms);
    })) << board.programLogs();
    // A late answer asking for the whole segment again gets nothing: the
    // next frame filexferd sends answers the cancel that follows it.
    ASSERT_TRUE(link->acknowledge(FT_GET_CRC_BITS, {1, 1, 0, 0, 0}));
    ASSERT_TRUE(link->command(FT_CANCEL, {}));
    ASSERT_TRUE(link->next(f, 30s));
    EXPECT_TRUE(f.answer && f.command == FT_CANCEL) << int(f.command) << board.programLogs();
    const std::string logs = board.programLogs();
    EXPECT_EQ(logs.find(ended), logs.rfind(ended)) << "only the abandoned read ended for silence" << logs;
}

} // namespace
} // namespace filexferdtest
