// The software update's road through the real programs, in netns_run's
// network namespace: the station programs the update server ("PF") and the
// package's path ("PX"), the messenger stores them and asks upkeepd for the
// update, and upkeepd downloads the package from the test HTTPS server,
// verifies it, announces the distribution and stops the programs.
#include "ChildProcess.h"
#include "FileServers.h"
#include "NetNamespace.h"
#include "ProgramBoard.h"
#include "SpySubscriber.h"
#include "StationCommand.h"
#include "TestUtil.h"
#include "upkeepd_irs.h"
#include "board_time.h"
#include "common_vtl.h"
#include "db.h"
#include "db_PanelStatus.h"
#include "msgkit.h"
#include "productionFile.h"
#include "shmem.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

using upkeepdtest::irsEvents;

namespace fs = std::filesystem;
namespace netns = paneltest::netns;
using namespace std::chrono_literals;

const paneltest::BoardProgram kUpkeepd{"UPKEEPD", "/customapps/bin/upkeepd", UPKEEPD_PATH};
const paneltest::BoardProgram kMessenger{"MESSENGER", "/customapps/bin/messenger", MESSENGER_PATH};

std::string padded(const std::string &text, size_t width)
{
    return text + std::string(width - text.size(), ' ');
}

// "PF": rsu_type, server address (43), port (4 hex digits), user and password (12 each, blank).
std::vector<uint8_t> serverCommand(uint8_t type, const std::string &address, int port, uint16_t session)
{
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, "%04X", port);
    return paneltest::stationCommand("PF", std::to_string(type) + padded(address, 43) + hexPort +
                                               std::string(24, ' '),
                                     E_SOURCE_TYPE_NET, session);
}

// "PX": target "00" (the panel's package), then the path in 70 places.
std::vector<uint8_t> pathCommand(const std::string &path, uint16_t session)
{
    return paneltest::stationCommand("PX", "00" + padded(path, 70), E_SOURCE_TYPE_NET, session);
}


std::vector<std::string> terminations(const paneltest::SimSupervisor &supervisor)
{
    std::vector<std::string> names;
    for (const paneltest::SupervisorCall &call : supervisor.journal()) {
        if (call.call == "terminate") {
            names.push_back(call.name);
        }
    }
    return names;
}

TEST(UpkeepdUpdateProcess, TheStationsUpdateIsDownloadedVerifiedAndTheProgramsStopped)
{
    PANEL_REQUIRE_NET_NAMESPACE();
    paneltest::ProgramBoard board;
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(20), 0); // the objection window passes in half a second
    paneltest::TempBoardRoot &root = board.board();
    root.writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
    ASSERT_EQ(transact_fast("UPDATE log_runtime SET severity = 'DEBUG' WHERE name = 'UPKEEPD';"), 0u);
    paneltest::TestCertificates certs(root.path("/sim/certs"), {std::string("IP:") + netns::kAddress});
    certs.installOnBoard();
    // A package and a file that is no archive, served over the cellular link.
    root.writeFile("/sim/pkg/RSU/manifest.json", "{}");
    fs::create_directories(root.path("/sim/files"));
    paneltest::ChildProcess tar("/bin/tar", {"-czf", root.path("/sim/files/panel.tgz"), "-C", root.path("/sim/pkg"),
                                             "RSU"});
    ASSERT_TRUE(tar.wait(30s));
    ASSERT_EQ(tar.exitCode(), 0) << tar.output();
    root.writeFile("/sim/files/broken.tgz", "no archive");
    paneltest::HttpsTestServer server(certs, {"", "0.0.0.0", true, root.path("/sim/files")});

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/MSME");
    spy.subscribe("Process/ALL");
    board.start({kUpkeepd, kMessenger});
    ASSERT_TRUE(board.waitReady("UPKEEPD")) << board.supervisor().output();
    ASSERT_TRUE(board.waitReady("MESSENGER")) << board.supervisor().output();
    ASSERT_TRUE(board.publish(TOPIC_MSME, 1, serverCommand(2, netns::kAddress, server.port(), 0x41)));
    ASSERT_TRUE(paneltest::waitUntil([] { return vtldb_getSharedMemory()->rsuParameters.rsu_type == 2; }))
        << board.programLogs();

    // A file that is no archive: IRS 4 (TSU error 24), nothing stopped, the word 0.
    ASSERT_TRUE(board.publish(TOPIC_MSME, 1, pathCommand("/broken.tgz", 0x42)));
    ASSERT_TRUE(board.waitLogged("RSU verification fail", 1, 60s)) << board.programLogs();
    ASSERT_TRUE(spy.waitFor([](const auto &records) { return irsEvents(records).size() == 2; })) << board.programLogs();
    std::vector<std::string> irs = irsEvents(spy.records());
    EXPECT_EQ(irs[0].substr(irs[0].size() - 2), "05") << irs[0]; // the download's success
    EXPECT_EQ(irs[1].substr(irs[1].size() - 2), "04") << irs[1];
    EXPECT_EQ(vtldb_getSharedMemory()->noDBParameters._tsuErrorStatus, uint32_t{MP_TSU_BAD_TYPE_ERROR});
    EXPECT_TRUE(terminations(board.supervisor()).empty());
    EXPECT_TRUE(paneltest::waitUntil([] { return vtldb_getSharedMemory()->controlPanelStatus.rsuStatus == 0; }));

    // The package: downloaded with the panel's certificate, verified, announced,
    // and the programs stopped in their order (the board knows the messenger;
    // the names it has no row for are refused and logged).
    ASSERT_TRUE(board.publish(TOPIC_MSME, 1, pathCommand("/panel.tgz", 0x43)));
    ASSERT_TRUE(board.waitLogged("Image Verified. Broadcast notification sent. starting in 10 seconds", 1, 60s))
        << board.programLogs();
    ASSERT_TRUE(spy.waitFor([](const auto &records) {
        for (const paneltest::SpyRecord &r : records) {
            if (r.topic == "Process/ALL" && r.command == SYS_BROADCAST_SW_DISTRIBUTION && r.sender == "sysmgr") {
                return true;
            }
        }
        return false;
    }));
    ASSERT_TRUE(board.waitLogged("System is ready to SU. starting distribution... ", 1, 60s)) << board.programLogs();
    EXPECT_EQ(paneltest::readFile(root.path("/customapps/versions/cp_upgrade/panel.tgz")),
              paneltest::readFile(root.path("/sim/files/panel.tgz")));
    const std::vector<paneltest::HttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/panel.tgz");
    EXPECT_EQ(requests[1].client, "panel");
    const std::vector<std::string> stopped = terminations(board.supervisor());
    ASSERT_EQ(stopped.size(), 18u);
    EXPECT_EQ(stopped.front(), "IP_NETWORK_MGR");
    EXPECT_EQ(stopped[13], "MESSENGER");
    EXPECT_EQ(stopped.back(), "SIGFOX");
    EXPECT_TRUE(board.waitLogged("terminate process MESSENGER OK!"));
    EXPECT_TRUE(board.waitLogged("Graceful shutdown:[conditional success]"));
    EXPECT_EQ(vtldb_getSharedMemory()->noDBParameters._rsuDownloadStatus, 100);
}

} // namespace
