// filestored as a process under the board's supervisor, in netns_run's
// namespace: its start-up lines, a command it does not take, a configuration
// download with the reply its requester reads, a picture delivery for a
// file-delivery dialer, against the test HTTPS server, and a download from a
// file of the panel that it refuses.
#include "FileServers.h"
#include "NetNamespace.h"
#include "OtherUser.h"
#include "ProgramBoard.h"
#include "RoadRecords.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "common_vtl.h"
#include "db_ProcessRegistry.h"
#include "dialmgr_vtl.h"
#include "filestored_records.h"
#include "filestored_vtl.h"
#include "frontd_vtl.h"
#include "kitcore_logs.h"
#include "shmem.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

const paneltest::BoardProgram kFilestored{"FILESTORED", "/customapps/bin/filestored", FILESTORED_PATH,
                                          {},           {"POST_INIT_LOAD"},           false};

uint32_t u32At(const std::vector<uint8_t> &data, size_t at)
{
    uint32_t v = 0;
    if (data.size() >= at + 4) {
        std::memcpy(&v, data.data() + at, 4);
    }
    return v;
}

// Bounded wait until n download replies have come on "Process/UPKEEPD".
bool waitDownloadReplies(paneltest::SpySubscriber &spy, size_t n)
{
    return spy.waitFor([n](const std::vector<paneltest::SpyRecord> &records) {
        size_t seen = 0;
        for (const paneltest::SpyRecord &r : records) {
            seen += r.topic == "Process/UPKEEPD" && r.command == filestoredtest::kDownloadReply ? 1 : 0;
        }
        return seen >= n;
    });
}

TEST(FilestoredProcess, StartsThenAnswersADownloadAndDeliversAPicture)
{
    PANEL_REQUIRE_NET_NAMESPACE();
    paneltest::ProgramBoard board;
    paneltest::TempBoardRoot &root = board.board();
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    for (const char *topic : {"Process/UPKEEPD", "Process/MSME", "Process/DIAL_MANAGER", "Process/FRONTD_TOPIC"}) {
        spy.subscribe(topic);
    }
    // Its start-up lines are details (level 30000).
    ASSERT_EQ(vtldb_setSeverityNameByProcName("VIDEO", "FILESTO"), 0u);
    board.start({kFilestored}, {{"PATH", paneltest::micropythonFolder(root) + ":" + std::getenv("PATH")}});
    // No certificate on the board yet: each missing file is named.
    ASSERT_TRUE(board.waitLogged("Initialization successful")) << board.supervisor().output();
    for (const char *line : {"CA certificate is missing", "CAKWB certificate is missing", "CRT certificate is missing",
                             "KEY certificate is missing"}) {
        EXPECT_TRUE(board.waitLogged(line, 1, 1s)) << line;
    }

    // The files come; a command filestored does not know gets no answer.
    const std::string address = paneltest::netns::kAddress;
    paneltest::TestCertificates certs(root.path("/sim/certs"), {"IP:" + address});
    certs.installOnBoard();
    fs::create_directories(root.path("/sim/files"));
    root.writeFile("/sim/files/cfg.json", R"({"controlPanel": {}})");
    paneltest::HttpsTestServer server(certs, {"", "0.0.0.0", true, root.path("/sim/files")});
    ASSERT_TRUE(board.publish(TOPIC_FILESTORED, 9, {1, 2, 3, 4}, "UPKEEPD"));
    ASSERT_TRUE(board.waitLogged("Unsupported command type: 9"));

    ASSERT_TRUE(board.publish(TOPIC_FILESTORED, FILESTORED_DOWNLOAD_CONFIG,
                              filestoredtest::downloadRequest(server.url(address, "/cfg.json"), "", "/tmp/cfg.json"),
                              "UPKEEPD"));
    ASSERT_TRUE(waitDownloadReplies(spy, 1)) << board.programLogs();
    // The one reply is the download's: command 9 was not answered before it.
    const std::vector<paneltest::SpyRecord> replies = spy.recordsOn("Process/UPKEEPD");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].sender, "FILESTO");
    ASSERT_EQ(replies[0].data.size(), 428u);
    EXPECT_EQ(u32At(replies[0].data, 416), 4u);
    EXPECT_EQ(u32At(replies[0].data, 420), FILESTORED_RESULT_OK);
    EXPECT_EQ(paneltest::readFile(root.path("/tmp/cfg.json")), R"({"controlPanel": {}})");
    EXPECT_EQ(paneltest::micropythonCalls(root.root()),
              (std::vector<std::vector<std::string>>{
                  {root.path("/data/vtl/scripts/verify_json_format.py"), root.path("/tmp/cfg.json")}}));

    // A picture for the file-delivery dialer 3 over the cellular link.
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    filestoredtest::setDialer(shm->Dialers[0], 3, 2, 4, static_cast<uint16_t>(server.port()), address + "/pictures");
    root.writeFile("/tmp/plain.jpg", "JPEG picture");
    fs::create_directories(root.path("/customapps/photos"));
    fs::create_directories(root.path("/tmp/photos"));
    ASSERT_EQ(encrypt_video_file("/tmp/plain.jpg", "/customapps/photos/a_b_c_d_e.jpg"), 0);
    const std::string picture = "/tmp/photos/a_b_c_d_e.jpg";
    ASSERT_TRUE(board.publish(TOPIC_MULTICAST_DIALER_MULTICAST_TOPIC, DIALER_MULTICAST_CMD_DELIVERY_REQUEST,
                              sim::deliveryRequest(DIALER_CONTENT_COMFORT, 3, picture + '\0'), "DIALMGR"));
    // Two answers to the dial manager, two indications to frontd (the last sent last).
    ASSERT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        size_t answers = 0, indications = 0;
        for (const paneltest::SpyRecord &r : records) {
            answers += r.topic == "Process/DIAL_MANAGER" ? 1 : 0;
            indications += r.topic == "Process/FRONTD_TOPIC" ? 1 : 0;
        }
        return answers >= 2 && indications >= 2;
    })) << board.programLogs();
    std::vector<std::vector<uint32_t>> answers;
    for (const paneltest::SpyRecord &r : spy.recordsOn("Process/DIAL_MANAGER")) {
        EXPECT_EQ(r.command, DIAL_MANAGER_CMD_FILE_REPLY);
        answers.push_back({u32At(r.data, 0), u32At(r.data, 4), u32At(r.data, 8)});
    }
    EXPECT_EQ(answers, (std::vector<std::vector<uint32_t>>{{0, 3, 0}, {1, 3, 0}}));
    std::vector<uint16_t> states;
    for (const paneltest::SpyRecord &r : spy.recordsOn("Process/FRONTD_TOPIC")) {
        states.push_back(r.data.size() == 2 ? static_cast<uint16_t>(r.data[0] | r.data[1] << 8) : 0);
    }
    EXPECT_EQ(states, (std::vector<uint16_t>{FRONTD_STATE_GSM_BUSY_ON_STATE, FRONTD_STATE_GSM_BUSY_OFF_STATE}));
    const std::vector<paneltest::HttpRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/pictures");
    EXPECT_NE(seen[1].body.find("filename=\"d.bin\""), std::string::npos);
    EXPECT_NE(seen[1].body.find("JPEG picture"), std::string::npos);
    EXPECT_FALSE(fs::exists(root.path(picture)));

    // A download from a file of the panel is refused: nothing is copied.
    root.writeFile("/data/vtl/etc/secret.txt", "secret of the panel");
    ASSERT_TRUE(board.publish(
        TOPIC_FILESTORED, FILESTORED_DOWNLOAD,
        filestoredtest::downloadRequest("file://" + root.path("/data/vtl/etc/secret.txt"), "", "/tmp/copied.txt"),
        "UPKEEPD"));
    ASSERT_TRUE(waitDownloadReplies(spy, 2)) << board.programLogs();
    const std::vector<paneltest::SpyRecord> downloadReplies = spy.recordsOn("Process/UPKEEPD");
    ASSERT_EQ(downloadReplies.size(), 2u);
    EXPECT_EQ(u32At(downloadReplies[1].data, 420), FILESTORED_RESULT_TRANSFER_FAILED);
    EXPECT_FALSE(fs::exists(root.path("/tmp/copied.txt")));
    EXPECT_EQ(server.requests().size(), 2u);

    // Another user's file at the local name in the sticky "/tmp" (root's,
    // as on the board): this program is not root and cannot remove it, so
    // it makes nothing and never writes into that file.
    ASSERT_EQ(chown(root.path("/tmp").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(root.path("/tmp").c_str(), 01777), 0);
    ASSERT_TRUE(paneltest::makeAsOtherUser(root.path("/tmp/theirs.json"), "planted"));
    ASSERT_TRUE(board.publish(TOPIC_FILESTORED, FILESTORED_DOWNLOAD_CONFIG,
                              filestoredtest::downloadRequest(server.url(address, "/cfg.json"), "", "/tmp/theirs.json"),
                              "UPKEEPD"));
    ASSERT_TRUE(waitDownloadReplies(spy, 3)) << board.programLogs();
    EXPECT_EQ(u32At(spy.recordsOn("Process/UPKEEPD").at(2).data, 420), FILESTORED_RESULT_CANNOT_CREATE);
    EXPECT_EQ(paneltest::readFile(root.path("/tmp/theirs.json")), "planted");
    EXPECT_TRUE(board.waitLogged("Cannot create /tmp/theirs.json anew", 1, 1s)) << board.programLogs();
    EXPECT_EQ(server.requests().size(), 2u);
}

} // namespace
