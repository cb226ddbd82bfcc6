// The software update's road through the real programs, in netns_run's
// network namespace: the station programs the update server ("PF") and the
// package's path ("PX"), the messenger stores them and asks upkeepd for the
// update, and upkeepd downloads the package from the test HTTPS server,
// verifies it, announces the distribution and stops the programs.
#include "ChildProcess.h"
#include "FileServers.h"
#include "FixtureDatabase.h"
#include "NetNamespace.h"
#include "ProgramBoard.h"
#include "RsuPackageBuilder.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_time.h"
#include "common_vtl.h"
#include "db.h"
#include "db_PanelStatus.h"
#include "msgkit.h"
#include "productionFile.h"
#include "shmem.h"
#include "shmem_status.h"
#include "upkeepd_irs.h"
#include "upkeepd_update_road.h"
#include "upkeepd_vtl.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using upkeepdtest::irsEvents;
using upkeepdtest::pathCommand;
using upkeepdtest::serverCommand;

namespace fs = std::filesystem;
namespace netns = paneltest::netns;
using namespace std::chrono_literals;

const paneltest::BoardProgram kUpkeepd{"UPKEEPD", "/customapps/bin/upkeepd", UPKEEPD_PATH};
const paneltest::BoardProgram kMessenger{"MESSENGER", "/customapps/bin/messenger", MESSENGER_PATH};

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
    paneltest::ChildProcess tar("/bin/tar",
                                {"-czf", root.path("/sim/files/panel.tgz"), "-C", root.path("/sim/pkg"), "RSU"});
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

// radiod as the test plays it on the broker: answers 8, 9 and 10 on
// "Process/UPKEEPD"; the chip runs the new version once an image was written.
class PlayedRadiod {
  public:
    PlayedRadiod(paneltest::ProgramBoard &board, paneltest::SpySubscriber &spy) : board_(board), spy_(spy)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~PlayedRadiod()
    {
        stop_ = true;
        thread_.join();
    }
    std::atomic<int> images{0};

  private:
    void run()
    {
        size_t handled = 0;
        while (!stop_) {
            const std::vector<paneltest::SpyRecord> records = spy_.records();
            for (; handled < records.size(); ++handled) {
                const paneltest::SpyRecord &r = records[handled];
                if (r.topic != "Process/RF_MANAGER" || r.command < 8 || r.command > 10) {
                    continue;
                }
                std::vector<uint8_t> data;
                if (r.command == 8) {
                    data = images > 0 ? std::vector<uint8_t>{2, 1, 0, 0, 4, 0x2C, 0x01}
                                      : std::vector<uint8_t>{2, 0, 9, 0, 1, 0, 0};
                } else if (r.command == 9) {
                    ++images;
                }
                board_.publish(TOPIC_UPKEEPD, static_cast<uint16_t>(0x500 + 72 + r.command), data, "RADIOD");
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    paneltest::ProgramBoard &board_;
    paneltest::SpySubscriber &spy_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::vector<std::string> stationEvents(const std::vector<paneltest::SpyRecord> &records, const std::string &kind)
{
    std::vector<std::string> out;
    for (const paneltest::SpyRecord &r : records) {
        if (r.topic == "Process/MSME" && r.dataText().find(kind) != std::string::npos) {
            out.push_back(r.dataText());
        }
    }
    return out;
}

// The road from the station's "PF" and "PX" through the installation, the
// reboot and the checks after it; with opkgFails the modem packages fail
// once, the backup package is put back and the failure reported.
void installationRoad(bool opkgFails)
{
    paneltest::ProgramBoard board;
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(5), 0);
    paneltest::TempBoardRoot &root = board.board();
    root.writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
    paneltest::TestCertificates certs(root.path("/sim/certs"), {std::string("IP:") + netns::kAddress});
    certs.installOnBoard();
    rsutest::PackageBuilder package(root.path("/sim/pkg"));
    package.build(root.path("/sim/files/panel.tgz"));
    rsutest::PackageBuilder backup(root.path("/sim/old"));
    backup.modem = "LE910C1_37.0.1.0.3.409.ipk";
    backup.build(root.path("/customapps/versions/cp_backup/backup.tgz"));
    upkeepdtest::installOpkg(root, "37.0.1.0.3.409", "37.0.1.0.3.410", opkgFails);
    paneltest::HttpsTestServer server(certs, {"", "0.0.0.0", true, root.path("/sim/files")});

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/MSME");
    spy.subscribe("Process/RF_MANAGER");
    PlayedRadiod radiod(board, spy);
    const paneltest::BoardProgram standInRadiod{"RADIOD",   "/customapps/bin/radiod", "/bin/sleep",
                                                {"100000"}, {"POST_INIT_LOAD"},       false};
    board.start({kUpkeepd, kMessenger, standInRadiod});
    ASSERT_TRUE(board.waitReady("UPKEEPD")) << board.supervisor().output();
    ASSERT_TRUE(board.waitReady("MESSENGER")) << board.supervisor().output();
    ASSERT_TRUE(board.publish(TOPIC_MSME, 1, serverCommand(2, netns::kAddress, server.port(), 0x41)));
    ASSERT_TRUE(paneltest::waitUntil([] { return vtldb_getSharedMemory()->rsuParameters.rsu_type == 2; }));
    ASSERT_TRUE(board.publish(TOPIC_MSME, 1, pathCommand("/panel.tgz", 0x42)));

    // Installed (the image written, the modem packages installed, radiod
    // stopped) or rolled back; then the reboot for the update, the power
    // cycle and the checks after it.
    ASSERT_TRUE(board.waitLogged(opkgFails ? "Rebooting, then proceed to initialization and recovery"
                                           : "Proceed to initialization and recovery",
                                 1, 90s))
        << board.programLogs();
    EXPECT_EQ(radiod.images, 1);
    ASSERT_TRUE(board.waitReadyAfterPowerCycle("UPKEEPD", 90s)) << board.programLogs();
    ASSERT_TRUE(board.waitLogged("Rsu State System Initialization And Recovery", 1, 60s)) << board.programLogs();
    bool cycled = false;
    for (const paneltest::SupervisorCall &call : board.supervisor().journal()) {
        cycled = cycled || call.call == "power_cycle";
    }
    EXPECT_TRUE(cycled);
    if (opkgFails) {
        ASSERT_TRUE(spy.waitFor([](const auto &records) { return irsEvents(records).size() == 2; }, 90s))
            << board.programLogs();
        const std::string irs = irsEvents(spy.records())[1];
        EXPECT_EQ(irs.substr(irs.size() - 2), "08") << irs;
        // The backup's packages forced back in; the backup stays the backup.
        EXPECT_EQ(paneltest::readFile(root.path("/data/opkg/bin/calls")), "list-installed\ninstall\ninstall\n");
        EXPECT_TRUE(fs::exists(root.path("/customapps/versions/cp_backup/backup.tgz")));
        EXPECT_FALSE(fs::exists(root.path("/data/vtl/tmp/xel.rollback.db")));
        EXPECT_TRUE(stationEvents(spy.records(), "IVT").empty());
    } else {
        ASSERT_TRUE(spy.waitFor(
            [](const auto &records) {
                return stationEvents(records, "IVT").size() == 1 && stationEvents(records, "IPR").size() == 2;
            },
            90s))
            << board.programLogs();
        EXPECT_EQ(paneltest::readFile(root.path("/data/opkg/bin/calls")), "list-installed\ninstall\nlist-installed\n");
        EXPECT_EQ(paneltest::readFile(root.path("/customapps/versions/cp_backup/panel.tgz")),
                  paneltest::readFile(root.path("/sim/files/panel.tgz")));
        EXPECT_FALSE(fs::exists(root.path("/customapps/versions/cp_backup/backup.tgz")));
        EXPECT_EQ(irsEvents(spy.records()).size(), 1u); // the download's success only
    }
    // The word is 0 again in the database (the shared area was made anew at the power cycle).
    EXPECT_TRUE(paneltest::waitUntil([] { return upkeepdtest::storedStatusWord() == 0; }))
        << upkeepdtest::storedStatusWord();
}

// A rollback renames the database's copy into the file's place while this
// process holds a connection it opened before: the word read is the one of
// the file now in place, as a program started after the reboot reads it.
TEST(UpkeepdUpdateProcess, TheStoredWordIsTheOneOfTheDatabaseARollbackPutInPlace)
{
    paneltest::TempBoardRoot root;
    const std::string database = paneltest::makeFixtureDatabase(root);
    const std::string copy = root.path("/data/vtl/tmp/xel.rollback.db");
    ASSERT_EQ(transact_fast("UPDATE panel_status SET rsuStatus = 0;"), 0u);
    ASSERT_TRUE(fs::copy_file(database, copy));
    ASSERT_EQ(transact_fast("UPDATE panel_status SET rsuStatus = 21;"), 0u);
    EXPECT_EQ(upkeepdtest::storedStatusWord(), 21u);
    ASSERT_EQ(transact_fast("SELECT rsuStatus FROM panel_status;"), 0u); // this process's connection again
    fs::rename(copy, database);
    EXPECT_EQ(upkeepdtest::storedStatusWord(), 0u);
}

TEST(UpkeepdUpdateProcess, ThePackageIsInstalledTheBoardRebootsAndTheChecksReportTheSuccess)
{
    PANEL_REQUIRE_NET_NAMESPACE();
    installationRoad(false);
}

TEST(UpkeepdUpdateProcess, AFailingModemPackageIsRolledBackAndReportedAfterTheReboot)
{
    PANEL_REQUIRE_NET_NAMESPACE();
    installationRoad(true);
}

} // namespace
