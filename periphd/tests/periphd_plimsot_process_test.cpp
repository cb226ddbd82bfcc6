// The secure tag's road as processes: periphd and frontd on the board in
// netns_run's namespace, the key service played by the test HTTPS server,
// the radio peer as a 6.06 reader. frontd's tag learning, started by its
// learn keys, asks periphd for the new tag's key; periphd fetches it, locks
// the tag and frontd adds the user.
#include "DemoBoard.h"
#include "FileServers.h"
#include "NetNamespace.h"
#include "ProgramBoard.h"
#include "RadioPeer.h"
#include "db_UserInterfaces.h"
#include "frontd_vtl.h"
#include "periphd_fixture.h"
#include "periphd_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "upkeepd_vtl.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using paneltest::SpyRecord;

const paneltest::BoardProgram kPeriphd{"PERIPHD", "/customapps/bin/periphd", PERIPHD_PATH};
const paneltest::BoardProgram kFrontd{"FRONTD", "/customapps/bin/frontd", FRONTD_PATH, {}, {"POST_INIT_LOAD"}, false};
constexpr uint8_t kDigitKeys[10] = {20, 13, 12, 11, 10, 9, 16, 17, 18, 19};
constexpr uint64_t kNewTag = 0x0A0B0C0D0E0F1011ull;
constexpr const char *kNewTag14 = "0A0B0C0E0F1011";

bool seen(const paneltest::SpySubscriber &spy, const std::string &topic, uint16_t command)
{
    return spy.waitFor([&](const std::vector<SpyRecord> &all) {
        return std::any_of(all.begin(), all.end(),
                           [&](const SpyRecord &r) { return r.topic == topic && r.command == command; });
    });
}

uint32_t keyResultStatus(const paneltest::SpySubscriber &spy)
{
    for (const SpyRecord &r : spy.records()) {
        if (r.topic == "Process/DEVICE_MANAGER" && r.command == PERIPHD_PLIMSOT_KEY_RESULT &&
            r.data.size() == sizeof(S_Periphd_Plimsot_KeyRequest)) {
            S_Periphd_Plimsot_KeyRequest result{};
            std::memcpy(&result, r.data.data(), sizeof result);
            return result.status;
        }
    }
    return 0xFFFFFFFF;
}

// A KTZ event at the station's messenger with these data (user, UID, state).
bool ktzSeen(const paneltest::SpySubscriber &spy, const std::string &data)
{
    return spy.waitFor([&](const std::vector<SpyRecord> &all) {
        return std::any_of(all.begin(), all.end(), [&](const SpyRecord &r) {
            return r.topic == "Process/MSME" && periphdtest::codeOf(r) == "KTZ" &&
                   periphdtest::textOf(r).find(data) != std::string::npos;
        });
    });
}

class PlimsotProcess : public ::testing::TestWithParam<bool> {};

// true: the service has the key; false: it answers 404.
TEST_P(PlimsotProcess, FrontdLearnsASecureTagThroughTheKeyService)
{
    PANEL_REQUIRE_NET_NAMESPACE();
    const bool found = GetParam();
    paneltest::ProgramBoard board;
    ASSERT_EQ(sim::prepareDemoBoard(), ""); // the master code, the Lq5 reader
    ASSERT_EQ(vtldb_fillGeneralConstData(sim::kDemoLq5RfId, sim::kDemoLq5Type, 1, 24, 10, 1, 6, 6, 0, "VTL"), 0u);
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    ASSERT_EQ(vtldb_setCpData2ShMem(1), 0u); // the panel's own row, as upkeepd leaves it: events name it

    paneltest::TestCertificates certs(board.board().path("/sim/certs"), {"IP:127.0.0.1"});
    certs.installOnBoard();
    const std::string files = board.board().path("/sim/files");
    fs::create_directories(files + "/" + kNewTag14);
    std::ofstream(files + "/" + kNewTag14 + "/plaintext")
        << R"({"key": "AAECAwQFBgcICQoLDA0ODw==", "plimsotWritten": false})";
    paneltest::HttpsTestServer server(certs, {"", "127.0.0.1", true, files});
    const std::string domain = "127.0.0.1:" + std::to_string(server.port()) + (found ? "" : "/status/404");
    std::snprintf(shm->ktzKeys.ktzKeys_domain, sizeof shm->ktzKeys.ktzKeys_domain, "%s", domain.c_str());

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("#");
    const auto peer = std::make_unique<sim::RadioPeer>();
    board.start({kPeriphd, kFrontd});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return board.programLogs().find("frontd initialized correctly") != std::string::npos;
    })) << board.supervisor().output();

    // The installer's learn-tags keys: PROGRAM, the master code, 04, 00.
    std::vector<uint8_t> keys = {21};
    for (char c : std::to_string(sim::kDemoMasterCode) + "0400") {
        keys.push_back(kDigitKeys[c - '0']);
    }
    for (uint8_t key : keys) {
        ASSERT_TRUE(spy.publishRecord("Process/FRONTD_TOPIC", FRONTD_KEY_PRESS_SENDER, FRONTD_KEY_PRESS,
                                      TOPIC_FRONTD_TOPIC, {0, 0, 0, 0, 0, key}));
    }
    ASSERT_TRUE(seen(spy, "Process/DEVICE_MANAGER", PERIPHD_LQ5_ENTER_TAG_LEARNING)) << board.programLogs();

    // The reader shows a new, unlocked secure tag until periphd reports it.
    uint8_t number = 0;
    auto readerMessage = [&](uint8_t subOpcode, const std::vector<uint8_t> &payload) {
        mdl_ovar_msg_type m = periphdtest::ovar1Message(sim::kDemoLq5RfId, sim::kDemoLq5Type, sim::kDemoLq5Serial, 5,
                                                        subOpcode, ++number);
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        return peer->sendRadioMessage(m);
    };
    std::vector<uint8_t> uid;
    for (int i = 7; i >= 0; --i) {
        uid.push_back(static_cast<uint8_t>(kNewTag >> (8 * i)));
    }
    std::vector<uint8_t> tag = {10, 0};
    tag.insert(tag.end(), uid.begin(), uid.end());
    tag.insert(tag.end(), {0, 0x80});
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return readerMessage(3, tag) && spy.waitFor(
                                            [](const std::vector<SpyRecord> &all) {
                                                return std::any_of(all.begin(), all.end(), [](const SpyRecord &r) {
                                                    return r.command == PERIPHD_TAG_LEARNING_TAG_PRESENTED &&
                                                           r.topic == "Process/DEVICE_MANAGER";
                                                });
                                            },
                                            std::chrono::seconds(2));
    })) << board.programLogs();
    // frontd asks for the key.
    ASSERT_TRUE(seen(spy, "Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_KEY_REQUEST)) << board.programLogs();
    ASSERT_TRUE(server.waitRequests(1)) << board.programLogs();
    EXPECT_EQ(server.requests()[0].path, std::string("/") + (found ? "" : "status/404/") + kNewTag14 + "/plaintext");

    if (!found) {
        // KTZ 1, the learning ends with no user.
        ASSERT_TRUE(seen(spy, "Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_KEY_RESULT)) << board.programLogs();
        EXPECT_EQ(keyResultStatus(spy), 1u);
        // The KTZ event names no user (it does not exist yet), the tag and state 1.
        ASSERT_TRUE(ktzSeen(spy, "000A0B0C0D0E0F101101")) << board.programLogs();
        ASSERT_TRUE(seen(spy, "Process/DEVICE_MANAGER", PERIPHD_LQ5_EXIT_TAG_LEARNING)) << board.programLogs();
        EXPECT_LT(vtldb_findUserInterface(shm, 0, kNewTag), 1);
        return;
    }

    // The key comes back, the lock goes to the reader, which locks the tag.
    ASSERT_TRUE(paneltest::waitUntil([&] {
        for (const mdl_ovar_msg_type &m : periphdtest::radioMessagesIn(peer->received(), 0xFE, 13)) {
            if (m.rfId == sim::kDemoLq5RfId) {
                return true;
            }
        }
        return false;
    })) << board.programLogs();
    std::vector<uint8_t> ack = uid;
    ack.insert(ack.end(), {0, 0, 0});
    ASSERT_TRUE(readerMessage(14, ack));
    ASSERT_TRUE(seen(spy, "Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_KEY_RESULT)) << board.programLogs();
    EXPECT_EQ(keyResultStatus(spy), 0u);
    // frontd adds the user, marked KTZ; the service hears the written report;
    // the configuration change reaches upkeepd's topic.
    ASSERT_TRUE(paneltest::waitUntil([&] { return vtldb_findUserInterface(shm, 0, kNewTag) >= 1; }))
        << board.programLogs();
    const int32_t user = vtldb_findUserInterface(shm, 0, kNewTag);
    EXPECT_EQ(shm->userInterfaces[user].userInterfaces_tag_is_KTZ, 1);
    ASSERT_TRUE(server.waitRequests(2)) << board.programLogs();
    EXPECT_EQ(server.requests()[1].method, "PUT");
    EXPECT_EQ(server.requests()[1].path, std::string("/") + kNewTag14 + "/written");
    ASSERT_TRUE(seen(spy, "Process/UPKEEPD", UPKEEPD_LAST_CFG_MODIFICATION)) << board.programLogs();
    EXPECT_EQ(board.programLogs().find("000102030405060708090A0B0C0D0E0F"), std::string::npos);
    EXPECT_TRUE(ktzSeen(spy, "000A0B0C0D0E0F101100")); // no user yet, the key downloaded
}

INSTANTIATE_TEST_SUITE_P(KeyService, PlimsotProcess, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Found" : "NotFound"; });

} // namespace
