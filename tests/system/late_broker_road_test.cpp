// The board's broker down while cloudlinkd and filestored start (a broker
// restart, the first seconds of a power cycle), and back a few seconds later:
// both programs go on after their failed start, connect by themselves once
// the broker is there, say so, and each answers a request on the local
// broker. Once on a board of the two programs alone, once on the whole board
// (the two crash and are started again while its broker is stopped).
#include "NetNamespace.h"
#include "alarm_road.h"
#include "ProgramBoard.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "cloudlinkd_vtl.h"
#include "common_vtl.h"
#include "filestored_records.h"
#include "filestored_vtl.h"
#include "shmem.h"

#include <algorithm>
#include <cstring>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const paneltest::BoardProgram kCloudlinkd{"CLOUDLINKD", "/customapps/bin/cloudlinkd", CLOUDLINKD_PATH,
                                          {},           {"POST_INIT_LOAD"},           false};
const paneltest::BoardProgram kFilestored{"FILESTORED", "/customapps/bin/filestored", FILESTORED_PATH,
                                          {},           {"POST_INIT_LOAD"},           false};

bool any(const std::vector<paneltest::SpyRecord> &records, const std::function<bool(const paneltest::SpyRecord &)> &is)
{
    return std::any_of(records.begin(), records.end(), is);
}

// The subscriptions of both programs as the broker logs them.
const std::vector<std::string> kSubscriptions = {
    "MQTTCOM 1 Process/MQTTCOM_TOPIC", "MQTTCOM 1 Multicast/DIALER_MULTICAST_TOPIC",
    "MQTTCOM 1 Process/ALL",           "MQTTCOM 1 Multicast/WIFI_SYSLOG_APPENDER_STATE",
    "FILESTO 1 Process/FILESTORED",    "FILESTO 1 Multicast/DIALER_MULTICAST_TOPIC",
    "FILESTO 1 Process/ALL",           "FILESTO 1 Multicast/WIFI_SYSLOG_APPENDER_STATE"};

// How many times the broker's log holds each of them so far.
std::vector<int> subscriptionLines(paneltest::ProgramBoard &board)
{
    std::vector<int> out;
    for (const std::string &s : kSubscriptions) {
        out.push_back(board.broker().countInLog(s));
    }
    return out;
}

// Both programs subscribed each topic once more than the broker's log held
// before (the broker keeps their sessions in its store, but a broker
// without it would have forgotten them), and each answers its request on
// the local broker, sent by a spy of the board's broker.
::testing::AssertionResult bothAnswer(paneltest::ProgramBoard &board, const std::vector<int> &before)
{
    const bool subscribed = paneltest::waitUntil(
        [&] {
            const std::vector<int> now = subscriptionLines(board);
            for (size_t i = 0; i < now.size(); ++i) {
                if (now[i] <= before[i]) {
                    return false;
                }
            }
            return true;
        },
        20s);
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/MSME");
    spy.subscribe(vtl_getTopicName(TOPIC_CCM_TESTUNIT));
    // cloudlinkd: a WIC event, which it hands to the messenger.
    const std::string wic = MQTT_CMD_TEXT_SEND_WIC;
    // filestored: an upload of a log file that is not there, answered with
    // its result on a topic no program of the board reads (upkeepd would take
    // an answer on its own for one of its uploads).
    std::vector<uint8_t> upload = filestoredtest::uploadRequest("http://127.0.0.1:1/logs", "", "/tmp/absent.log.gz");
    FilestoredRequest request{};
    std::memcpy(&request, upload.data(), std::min(upload.size(), sizeof request));
    request.replyTopic = TOPIC_CCM_TESTUNIT;
    std::memcpy(upload.data(), &request, std::min(upload.size(), sizeof request));
    if (!spy.publishRecord("Process/MQTTCOM_TOPIC", "MESSENG", MQTT_CMD_APP_EVENT, TOPIC_MQTTCOM_TOPIC,
                           std::vector<uint8_t>(wic.begin(), wic.end())) ||
        !spy.publishRecord("Process/FILESTORED", "UPKEEPD", FILESTORED_UPLOAD_LOG, TOPIC_FILESTORED,
                           upload)) {
        return ::testing::AssertionFailure() << "the requests were not published";
    }
    const bool cloudlinkd = spy.waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
        return any(rs, [](const paneltest::SpyRecord &r) {
            return r.topic == "Process/MSME" && r.dataText().find("WIC") != std::string::npos;
        });
    });
    const bool filestored = spy.waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
        return any(rs, [](const paneltest::SpyRecord &r) {
            uint32_t result = UINT32_MAX;
            if (r.data.size() >= 4) {
                std::memcpy(&result, r.data.data(), 4);
            }
            return r.topic == vtl_getTopicName(TOPIC_CCM_TESTUNIT) && r.sender == "FILESTO" && r.command == filestoredtest::kUploadReply &&
                   result == FILESTORED_RESULT_CANNOT_READ;
        });
    });
    if (subscribed && cloudlinkd && filestored) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "subscribed " << subscribed << ", cloudlinkd's answer " << cloudlinkd
                                         << ", filestored's answer " << filestored << "\n"
                                         << board.broker().log();
}

} // namespace

TEST(LateBrokerRoad, CloudlinkdAndFilestoredStartedWhileTheBrokerIsDownAnswerOnceItIsBack)
{
    PANEL_REQUIRE_NET_NAMESPACE();
    paneltest::ProgramBoard board;
    // cloudlinkd's back-end: none on the namespace's cellular link; its
    // local side is what this case asks for.
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    std::snprintf(shm->mainBroker.server_address, sizeof shm->mainBroker.server_address, "127.0.0.1");
    shm->mainBroker.server_port = 1;
    shm->mainBroker.server_connectfaultrandomtimemin = 0;
    shm->mainBroker.server_connectfaultrandomtimemax = 0;
    shm->mainBroker.server_mqtt_supported_interfaces = 1;

    board.broker().stop();
    const std::vector<int> before = subscriptionLines(board);
    board.start({kCloudlinkd, kFilestored});
    // Both tried the broker, heard of the failure and went on.
    ASSERT_TRUE(board.waitLogged("mqttc_connect returned", 2)) << board.programLogs();
    ASSERT_TRUE(board.waitLogged("MQTT communication module - START")) << board.programLogs();

    board.broker().start();
    // Each connects by itself within seconds and subscribes its topics.
    EXPECT_TRUE(board.waitLogged("connected to the broker (first connection after a failed start)", 2, 20s))
        << board.programLogs();
    EXPECT_TRUE(bothAnswer(board, before)) << board.programLogs();
}

TEST(LateBrokerRoad, OnTheWholeBoardCloudlinkdAndFilestoredStartedAgainWhileTheBrokerIsDownServeOnceItIsBack)
{
    PANEL_REQUIRE_NET_NAMESPACE();
    alarmroad::Road road;
    ASSERT_TRUE(road.start()) << road.diagnostics();
    paneltest::ProgramBoard &board = road.board;
    const std::string root = board.board().root();
    // The road waits for neither: both connected before the broker goes.
    const std::vector<std::string> clients = {"MQTTCOM", "FILESTO"};
    std::map<std::string, size_t> failed;
    std::map<std::string, size_t> late;
    for (const std::string &client : clients) {
        ASSERT_TRUE(board.waitLogged("client " + client + " connected to the broker (connect)")) << road.diagnostics();
        failed[client] = board.loggedCount(" " + client + " Initialization problem");
        late[client] = board.loggedCount("client " + client + " connected to the broker (first connection after a failed start)");
    }

    board.broker().stop();
    const std::vector<int> before = subscriptionLines(board);
    // Both crash; the supervisor starts them again while the broker is away,
    // and each says its start failed.
    for (const char *executable : {CLOUDLINKD_PATH, FILESTORED_PATH}) {
        const pid_t pid = paneltest::boardProcess(executable, root);
        ASSERT_GT(pid, 0) << executable;
        ASSERT_EQ(::kill(pid, SIGKILL), 0) << executable;
    }
    for (const std::string &client : clients) {
        ASSERT_TRUE(board.waitLogged(" " + client + " Initialization problem", failed[client] + 1, 60s))
            << road.diagnostics();
    }

    board.broker().start();
    for (const std::string &client : clients) {
        EXPECT_TRUE(board.waitLogged("client " + client +
                                         " connected to the broker (first connection after a failed start)",
                                     late[client] + 1, 20s))
            << road.diagnostics();
    }
    EXPECT_TRUE(bothAnswer(board, before)) << road.diagnostics();
}
