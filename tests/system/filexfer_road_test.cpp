// The service tool's file transfer on the whole board: the tool on the
// service port's pseudo-terminal logs in and reads the configuration, then
// writes it back changed; its frames pass seriald and the file-transfer
// plug-in into filexferd, whose answers come back through "Process/MDL" and
// seriald; upkeepd imports the document.
#include "ConfigJson.h"
#include "FileTransferTool.h"
#include "alarm_road.h"
#include "db.h"
#include "filexferd_vtl.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace alarmroad;

namespace {

using Bytes = std::vector<uint8_t>;

std::string storedAccount()
{
    char account[16] = {};
    transact_getvalue(account, sizeof account, "SELECT accountNumber FROM panel_config;", nullptr);
    return account;
}

TEST(FilexferRoad, TheToolReadsTheConfigurationAndWritesItBackThroughTheServicePort)
{
    Road r;
    paneltest::TempBoardRoot &root = r.board.board();
    std::filesystem::create_directories(root.path("/tmp"));
    // upkeepd's import: the board's scripts and the schema.
    ASSERT_TRUE(
        r.board.installConfigurationScripts(PANEL_JSON2DB, PANEL_APPLY_SQLITE, CONFIGJSON_TEST_DATA "/schema.json"));
    // The tool's end, before seriald opens the UART; it ends after seriald.
    sim::ServicePortSim &port = r.board.device<sim::ServicePortSim>();
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.board.waitLogged("filexferd is up and running")) << r.diagnostics();

    auto imports = [&] {
        size_t n = 0;
        for (const paneltest::SpyRecord &x : r.spy->recordsOn("Process/ALL")) {
            n += x.sender == "UPKEEPD" && x.command == 3 ? 1 : 0;
        }
        return n;
    };
    sim::ServicePortLink link(port);
    ASSERT_TRUE(link.open(sim::kDemoToolsPassword)) << r.diagnostics();
    sim::FileTransferTool tool(link);

    // The read: the panel's configuration, enciphered with the build's key.
    Bytes file;
    ASSERT_TRUE(tool.read(FT_FILE_CONFIGURATION, 200, file)) << r.diagnostics();
    nlohmann::json document = nlohmann::json::parse(sim::toolConfigDocument(file, FILEXFERD_CONFIG_KEY));
    const std::string before = storedAccount();
    document["controlPanel"]["accountNumber"] = "00004321";

    // Written with another key: refused, nothing imported.
    EXPECT_EQ(tool.write({FT_FILE_CONFIGURATION, 1, 200, 0, 3, 0},
                         sim::toolConfigFile(document.dump(4), "00112233445566778899aabbccddeeff")),
              (Bytes{0, 2}))
        << r.diagnostics();
    EXPECT_EQ(imports(), 0u);
    EXPECT_EQ(storedAccount(), before);

    // Written with records 3 and 5 held back: the panel lists them, they
    // are sent again, and upkeepd imports the document.
    EXPECT_EQ(tool.write({FT_FILE_CONFIGURATION, 1, 200, 0, 3, 0},
                         sim::toolConfigFile(document.dump(4), FILEXFERD_CONFIG_KEY), {3, 5}),
              (Bytes{1, 0}))
        << r.diagnostics();
    ASSERT_GE(tool.missingAnswers().size(), 2u);
    EXPECT_EQ(tool.missingAnswers()[0], (Bytes{1, 0, 2, 0, 3, 0, 5}));
    EXPECT_EQ(tool.missingAnswers()[1], (Bytes{1, 0, 0}));
    EXPECT_EQ(imports(), 1u);
    EXPECT_EQ(storedAccount(), "00004321");
    // The new configuration restarts the radio side (upkeepd on periphd's
    // request; periphd's start ends filexferd's last wait), nothing else; the
    // board is not power-cycled.
    for (const paneltest::SupervisorCall &c : r.board.supervisor().journal()) {
        EXPECT_NE(c.call, "power_cycle");
        if (c.call == "exit") {
            EXPECT_TRUE(c.name == "RADIOD" || c.name == "PERIPHD") << c.name;
        }
    }

    // A read the tool leaves half done: the end of its session cancels it
    // in filexferd, and an acknowledgement of someone who has not logged in
    // is refused; nor does the next tool's login take the read over.
    using namespace std::chrono_literals;
    ASSERT_TRUE(link.command(FT_READ, {FT_FILE_CONFIGURATION, 0, 200, 0, 3}));
    sim::PanelFrame f;
    ASSERT_TRUE(link.next(f, 30s));
    ASSERT_TRUE(f.answer && f.command == FT_READ && f.data == (Bytes{1, 0})) << r.diagnostics();
    ASSERT_TRUE(link.next(f, 30s));
    ASSERT_EQ(f.command, FT_TRANSFER_SEGMENT);
    ASSERT_TRUE(link.acknowledge(FT_TRANSFER_SEGMENT, {1, 0, 0, 0, 0}));
    while (link.next(f, 30s) && f.command == FT_RECORD) {
    }
    ASSERT_EQ(f.command, FT_GET_CRC_BITS) << r.diagnostics();
    // The tool leaves (the Bluetooth manager's notice; a pulled cable sends the same).
    ASSERT_TRUE(r.board.publish(TOPIC_BT_MANAGER, 1, {}, "BTMGR"));
    ASSERT_TRUE(r.board.waitLogged("FTCancel Recived")) << r.diagnostics();
    // Someone at the port asks for the whole segment again.
    ASSERT_TRUE(link.acknowledge(FT_GET_CRC_BITS, {1, 1, 0, 0, 0}));
    ASSERT_TRUE(r.board.waitLogged("Unchecked frame of protocol 6 command 9 refused")) << r.diagnostics();
    ASSERT_TRUE(link.open(sim::kDemoToolsPassword)) << r.diagnostics();
    ASSERT_TRUE(link.acknowledge(FT_GET_CRC_BITS, {1, 1, 0, 0, 0}));
    // A new read marks where filexferd is: after the cancel's answer, its
    // answer comes, and no record of the old read before it.
    ASSERT_TRUE(link.command(FT_READ, {FT_FILE_CONFIGURATION, 0, 200, 0, 3}));
    ASSERT_TRUE(link.next(f, 30s));
    EXPECT_TRUE(f.answer && f.command == FT_CANCEL) << int(f.command) << r.diagnostics();
    ASSERT_TRUE(link.next(f, 30s));
    EXPECT_TRUE(f.answer && f.command == FT_READ) << int(f.command) << r.diagnostics();
}

} // namespace
