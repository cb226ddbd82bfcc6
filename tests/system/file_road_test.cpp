// The file road: the whole board in netns_run's namespace, filestored's
// transfers reaching the test HTTPS server over the cellular link. The test
// plays the dial manager: a picture delivery for a file-delivery dialer
// reaches the server while the running frontd shows the transfer; the
// station's configuration download goes through the real messenger, upkeepd
// and filestored to the server and back into the database, and one from a
// file of the panel is refused.
#include "ConfigJson.h"
#include "FileServers.h"
#include "NetNamespace.h"
#include "alarm_road.h"
#include "board_seams.h"
#include "db.h"
#include "dialmgr_vtl.h"
#include "filestored_records.h"
#include "filestored_vtl.h"
#include "kitcore_logs.h"
#include "shmem.h"
#include "shmem_cellular.h"
#include "upkeepd_vtl.h"
#include "zepboard_testing.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace alarmroad;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kPictureDialer = 16;
constexpr int kCellularLed = 22;

std::string eventData(const paneltest::SpyRecord &r)
{
    return r.data.size() >= POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH
               ? std::string(r.data.begin() + POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH, r.data.end())
               : std::string();
}

class FileRoad : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PANEL_REQUIRE_NET_NAMESPACE();
        paneltest::TempBoardRoot &root = road.board.board();
        // upkeepd's check and import of a document: the schema and the
        // simulated board's scripts.
        root.writeFile(CONFIG_JSON_SCHEMA_PATH, paneltest::readFile(CONFIGJSON_TEST_DATA "/schema.json"));
        fs::create_directories(root.path("/data/vtl/scripts"));
        ASSERT_TRUE(root.placeBuildFile(PANEL_JSON2DB, "/data/vtl/scripts/json2db"));
        ASSERT_TRUE(root.placeBuildFile(PANEL_APPLY_SQLITE, "/data/vtl/scripts/apply-sqlite"));
        root.writeFile("/data/vtl/scripts/db-fix-learned", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(chmod(root.path("/data/vtl/scripts/db-fix-learned").c_str(), 0755), 0);
        // The back-end's server and the panel's TLS files.
        certs = std::make_unique<paneltest::TestCertificates>(
            root.path("/sim/certs"), std::vector<std::string>{std::string("IP:") + paneltest::netns::kAddress});
        certs->installOnBoard();
        fs::create_directories(root.path("/sim/files"));
        server = std::make_unique<paneltest::HttpsTestServer>(
            *certs, paneltest::HttpsTestServer::Options{"", "0.0.0.0", true, root.path("/sim/files")});
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        shm->panelParameters.panel_config_enableCellularLed = 1;
        ASSERT_TRUE(road.start({{"PATH", paneltest::micropythonFolder(root) + ":" + std::getenv("PATH")}}))
            << road.diagnostics();
        // The cellular link is up: frontd has ended its SIM-error indication.
        ASSERT_TRUE(road.board.waitReady("LTE_NETWORK_MGR", 60s)) << road.diagnostics();
        ASSERT_TRUE(road.spy->waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
            return indexOf(rs, [](const paneltest::SpyRecord &x) {
                       return x.topic == "Process/FRONTD_TOPIC" && x.data.size() == 2 &&
                              x.data[0] == FRONTD_STATE_SIM_ERROR_OFF_STATE;
                   }) >= 0;
        })) << road.diagnostics();
    }

    std::vector<std::vector<uint32_t>> pictureReplies() const
    {
        std::vector<std::vector<uint32_t>> out;
        for (const paneltest::SpyRecord &r : road.spy->recordsOn("Process/DIAL_MANAGER")) {
            if (r.command == DIAL_MANAGER_CMD_FILE_REPLY && r.sender == "FILESTO") {
                out.push_back({word(r.data, 0), word(r.data, 1), word(r.data, 2)});
            }
        }
        return out;
    }
    bool deliverPicture(const std::string &picture)
    {
        return road.spy->publishRecord("Multicast/DIALER_MULTICAST_TOPIC", "DIALMGR",
                                       DIALER_MULTICAST_CMD_DELIVERY_REQUEST, TOPIC_MULTICAST_DIALER_MULTICAST_TOPIC,
                                       sim::deliveryRequest(DIALER_CONTENT_COMFORT, kPictureDialer, picture + '\0'));
    }
    // The station's "PU": download the document at url over any interface, by HTTPS.
    bool stationDownload(uint16_t session, const std::string &url)
    {
        std::string arguments = "91" + url;
        arguments.resize(82, ' ');
        return road.stationCommand(session, "PU", arguments);
    }
    // The results of filestored's configuration downloads so far.
    std::vector<uint32_t> downloadResults() const
    {
        std::vector<uint32_t> out;
        for (const paneltest::SpyRecord &r : road.spy->recordsOn("Process/UPKEEPD")) {
            if (r.command == UPKEEPD_JSON_DOWNLOAD_ACK && r.sender == "FILESTO" && r.data.size() == 428) {
                out.push_back(word(r.data, 105));
            }
        }
        return out;
    }
    std::vector<std::string> pvhEvents() const
    {
        std::vector<std::string> out;
        for (const paneltest::SpyRecord &r : road.spy->recordsOn("Process/MSME")) {
            if (r.command == 0 && eventCode(r) == "PVH") {
                out.push_back(eventData(r));
            }
        }
        return out;
    }
    static std::string storedAccount()
    {
        char text[16] = {};
        EXPECT_EQ(transact_getvalue(text, sizeof text, "SELECT accountNumber FROM panel_config;", nullptr), 0u);
        return text;
    }

    Road road;
    shared_memory_s *shm = nullptr;
    std::unique_ptr<paneltest::TestCertificates> certs;
    std::unique_ptr<paneltest::HttpsTestServer> server;
};

TEST_F(FileRoad, APictureAndTheStationsConfigurationGoThroughFilestored)
{
    paneltest::TempBoardRoot &root = road.board.board();
    const std::string address = paneltest::netns::kAddress;

    // ---- a picture for the file-delivery dialer, over the cellular link ----
    // The server takes a while: frontd blinks the cellular LED meanwhile.
    filestoredtest::setDialer(shm->Dialers[MAX_DIALERS - 1], kPictureDialer, 2, 4,
                              static_cast<uint16_t>(server->port()), address + "/slow/1500/pictures");
    root.writeFile("/tmp/plain.jpg", "JPEG picture");
    fs::create_directories(root.path("/customapps/photos"));
    fs::create_directories(root.path("/tmp/photos"));
    ASSERT_EQ(encrypt_video_file("/tmp/plain.jpg", "/customapps/photos/a_b_c_d_e.jpg"), 0);
    const std::string calls = root.path(zepboard::kCallLogPath);
    const size_t ledsBefore = zepboard::ledHistoryOf(calls).size();
    ASSERT_TRUE(deliverPicture("/tmp/photos/a_b_c_d_e.jpg"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return pictureReplies().size() >= 2; })) << road.diagnostics();
    EXPECT_EQ(pictureReplies(), (std::vector<std::vector<uint32_t>>{{0, kPictureDialer, 0}, {1, kPictureDialer, 0}}));
    ASSERT_EQ(server->requests().size(), 1u);
    const paneltest::HttpRequest upload = server->requests().at(0);
    EXPECT_EQ(upload.path, "/slow/1500/pictures");
    EXPECT_NE(upload.body.find("filename=\"d.bin\""), std::string::npos);
    EXPECT_NE(upload.body.find("JPEG picture"), std::string::npos);
    EXPECT_FALSE(fs::exists(root.path("/tmp/photos/a_b_c_d_e.jpg")));
    // frontd showed 42 (the LED blinking while the upload ran), then 43 (on).
    auto cellularLed = [&] {
        const std::vector<zepboard::LedChange> all = zepboard::ledHistoryOf(calls);
        std::vector<int> out;
        for (size_t i = ledsBefore; i < all.size(); ++i) {
            if (all[i].led == kCellularLed) {
                out.push_back(all[i].on);
            }
        }
        return out;
    };
    const std::vector<int> during = cellularLed();
    EXPECT_NE(std::find(during.begin(), during.end(), 0), during.end())
        << "the LED did not blink: " << ::testing::PrintToString(during);
    ASSERT_TRUE(road.spy->waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
        return indexOf(rs, [](const paneltest::SpyRecord &x) {
                   return x.topic == "Process/FRONTD_TOPIC" && x.sender == "FILESTO" && x.data.size() == 2 &&
                          x.data[0] == FRONTD_STATE_GSM_BUSY_OFF_STATE;
               }) >= 0;
    }));
    // Once frontd took 43 the LED stays on: no blink for three of its
    // periods. frontd takes it a moment after the spy saw it: first the LED
    // on and unchanged for more than two periods of its blink (250 ms).
    const auto steadyOn = [&] {
        const std::vector<zepboard::LedChange> all = zepboard::ledHistoryOf(calls);
        for (size_t i = all.size(); i-- > ledsBefore;) {
            if (all[i].led == kCellularLed) {
                return all[i].on == 1 && board_monotonicMs() - all[i].atMs > 600;
            }
        }
        return false;
    };
    ASSERT_TRUE(paneltest::waitUntil(steadyOn, 30s)) << ::testing::PrintToString(cellularLed());
    const size_t settled = cellularLed().size();
    std::this_thread::sleep_for(750ms);
    const std::vector<int> after = cellularLed();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), 1);
    EXPECT_EQ(std::count(after.begin() + settled, after.end(), 0), 0) << ::testing::PrintToString(after);

    // A path that leaves the picture folder: nothing leaves the panel, nothing is removed.
    root.writeFile("/tmp/x_x_x_x_out.jpg", "not a picture");
    ASSERT_TRUE(deliverPicture("/tmp/photos/../x_x_x_x_out.jpg"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return pictureReplies().size() >= 4; })) << road.diagnostics();
    EXPECT_EQ(pictureReplies().back(), (std::vector<uint32_t>{1, kPictureDialer, 4}));
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_TRUE(fs::exists(root.path("/tmp/x_x_x_x_out.jpg")));

    // ---- the station's configuration download ----
    ASSERT_EQ(vtldb_updateVoiceOperationModeInShmem(16), 0u); // no call
    const std::string account = storedAccount();
    // The server answers 404: a failed transfer, reported, and no import.
    ASSERT_TRUE(stationDownload(21, server->url(address, "/status/404/cfg.json")));
    ASSERT_TRUE(paneltest::waitUntil([&] { return !pvhEvents().empty(); })) << road.diagnostics();
    EXPECT_EQ(downloadResults(), std::vector<uint32_t>{FILESTORED_RESULT_TRANSFER_FAILED});
    EXPECT_EQ(pvhEvents(), std::vector<std::string>{"01"});
    EXPECT_EQ(storedAccount(), account);

    // The document: checked by filestored's scripts, applied by upkeepd, and
    // its PVH 00 goes to the station in a frame.
    nlohmann::json document = nlohmann::json::parse(paneltest::readFile(CONFIGJSON_TEST_DATA "/golden_qubp.json"));
    document["controlPanel"]["accountNumber"] = "00004321";
    root.writeFile("/sim/files/cfg.json", document.dump(4));
    ASSERT_TRUE(stationDownload(22, server->url(address, "/cfg.json")));
    ASSERT_TRUE(paneltest::waitUntil([&] { return pvhEvents().size() >= 2; })) << road.diagnostics();
    EXPECT_EQ(downloadResults(), (std::vector<uint32_t>{FILESTORED_RESULT_TRANSFER_FAILED, FILESTORED_RESULT_OK}));
    EXPECT_EQ(pvhEvents().back(), "00");
    EXPECT_EQ(storedAccount(), "00004321");
    const std::vector<paneltest::HttpRequest> requests = server->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].path, "/cfg.json");
    EXPECT_EQ(requests[2].client, "panel");
    const std::vector<std::vector<std::string>> checks = paneltest::micropythonCalls(root.root());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0][0], root.path("/data/vtl/scripts/verify_json_format.py"));
    ASSERT_TRUE(road.takeFramesUntil("PVH00")) << road.diagnostics();

    // The station's download as upkeepd takes it, from an address of a file
    // of the panel: filestored refuses it, and no file of "/tmp" holds the file.
    const std::string secret = "secret of the panel";
    root.writeFile("/data/vtl/etc/secret.txt", secret);
    ASSERT_TRUE(road.spy->publishRecord(
        "Process/UPKEEPD", "MESSENG", UPKEEPD_JSON_DOWNLOAD, TOPIC_UPKEEPD,
        filestoredtest::downloadRequest("file://" + root.path("/data/vtl/etc/secret.txt"), "", "copied.txt")));
    ASSERT_TRUE(paneltest::waitUntil([&] { return pvhEvents().size() >= 3; })) << road.diagnostics();
    EXPECT_EQ(downloadResults().back(), FILESTORED_RESULT_TRANSFER_FAILED);
    // Refused before anything was read (the copy would go once the import failed).
    EXPECT_TRUE(road.board.waitLogged("is not a URL of [http,https]"));
    EXPECT_EQ(pvhEvents().back(), "01");
    EXPECT_EQ(storedAccount(), "00004321");
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root.path("/tmp"))) {
        if (e.is_regular_file()) {
            EXPECT_EQ(paneltest::readFile(e.path()).find(secret), std::string::npos) << e.path();
        }
    }
    EXPECT_EQ(server->requests().size(), 3u);
}

} // namespace
