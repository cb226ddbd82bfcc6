// The board's broker down while cloudlinkd and filestored start (a broker
// restart, the first seconds of a power cycle), and back a few seconds later:
// both programs go on after their failed start, connect by themselves once
// the broker is there, say so, and each answers a request on the local
// broker.
#include "NetNamespace.h"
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
#include <gtest/gtest.h>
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
    board.start({kCloudlinkd, kFilestored});
    // Both tried the broker, heard of the failure and went on.
    ASSERT_TRUE(board.waitLogged("mqttc_connect returned", 2)) << board.programLogs();
    ASSERT_TRUE(board.waitLogged("MQTT communication module - START")) << board.programLogs();

    board.broker().start();
    // Each connects by itself within seconds and subscribes its topics.
    EXPECT_TRUE(board.waitLogged("connected to the broker (first connection after a failed start)", 2, 20s))
        << board.programLogs();
    const std::vector<std::string> subscriptions = {
        "MQTTCOM 1 Process/MQTTCOM_TOPIC", "MQTTCOM 1 Multicast/DIALER_MULTICAST_TOPIC",
        "MQTTCOM 1 Process/ALL",           "MQTTCOM 1 Multicast/WIFI_SYSLOG_APPENDER_STATE",
        "FILESTO 1 Process/FILESTORED",    "FILESTO 1 Multicast/DIALER_MULTICAST_TOPIC",
        "FILESTO 1 Process/ALL",           "FILESTO 1 Multicast/WIFI_SYSLOG_APPENDER_STATE"};
    EXPECT_TRUE(paneltest::waitUntil(
        [&] {
            return std::all_of(subscriptions.begin(), subscriptions.end(),
                               [&](const std::string &s) { return board.broker().countInLog(s) >= 1; });
        },
        20s))
        << board.broker().log();

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/MSME");
    spy.subscribe("Process/UPKEEPD");
    // cloudlinkd: a WIC event, which it hands to the messenger.
    const std::string wic = MQTT_CMD_TEXT_SEND_WIC;
    ASSERT_TRUE(spy.publishRecord("Process/MQTTCOM_TOPIC", "MESSENG", MQTT_CMD_APP_EVENT, TOPIC_MQTTCOM_TOPIC,
                                  std::vector<uint8_t>(wic.begin(), wic.end())));
    // filestored: an upload of a log file that is not there, answered with
    // its result.
    ASSERT_TRUE(spy.publishRecord("Process/FILESTORED", "UPKEEPD", FILESTORED_UPLOAD_LOG, TOPIC_FILESTORED,
                                  filestoredtest::uploadRequest("http://127.0.0.1:1/logs", "", "/tmp/absent.log.gz")));
    EXPECT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
        return any(rs, [](const paneltest::SpyRecord &r) {
            return r.topic == "Process/MSME" && r.dataText().find("WIC") != std::string::npos;
        });
    })) << board.programLogs();
    EXPECT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
        return any(rs, [](const paneltest::SpyRecord &r) {
            uint32_t result = UINT32_MAX;
            if (r.data.size() >= 4) {
                std::memcpy(&result, r.data.data(), 4);
            }
            return r.topic == "Process/UPKEEPD" && r.sender == "FILESTO" && r.command == filestoredtest::kUploadReply &&
                   result == FILESTORED_RESULT_CANNOT_READ;
        });
    })) << board.programLogs();
}
