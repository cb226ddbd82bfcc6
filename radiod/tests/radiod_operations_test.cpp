// radiod's operations behind its command codes, through the command thread
// over the simulated chip: the bench answers on "Process/MDL", the raw test
// results, time slots, pending addresses, the watchdog keep-alive, the
// jamming logs, Sigfox and the periodic carrier.
#include "ChildProcess.h"
#include "MosquittoBroker.h"
#include "MqttMessageProcessor.h"
#include "OtherUser.h"
#include "RadioManager/RadioManager.h"
#include "RsuManager/RsuManager.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "radiod_fixture.h"
#include "radiod_vtl.h"
#include "rf_mdl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>

using sim::ChipAnswer;

namespace {

class RadiodOperations : public radiodtest::RadiodTest {
  protected:
    void SetUp() override
    {
        RadiodTest::SetUp();
        ASSERT_TRUE(devQueue.ok()) << strerror(errno);
        for (const char *topic :
             {"Process/MDL", "Process/UNITTEST_RF_MANAGER", "Process/SIGFOX_MANAGER_TOPIC", "Process/UPKEEPD"}) {
            spy.subscribe(topic);
        }
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "RADIOD", nullptr), 0);
        ASSERT_EQ(RfMdl_DirectQueueToDevMgrInit(), 1);
        ASSERT_EQ(initModules(), 1);
        ASSERT_EQ(MqttMessageProcessor_Init(), 1);
        chip->clearReceived();
    }
    void TearDown() override
    {
        // The reverse of the set-up: the command intake and the chip's link
        // (and the carriers on it) before the broker session, the chip last.
        closeRadiod();
        mqttc_disconnect();
        RadiodTest::TearDown();
    }
    // A command as the broker hands it to radiod's queue.
    void command(uint16_t code, const std::vector<uint8_t> &data = {})
    {
        std::vector<uint8_t> record(RF_MQTT_QUEUE_MESSAGE_SIZE, 0);
        vtl_encodePayload(record.data(), record.size(), "PG90", code, TOPIC_RF_MANAGER, data.data(),
                          static_cast<uint32_t>(data.size()));
        MqttMessageProcessor_NewMessageEvent(record.data());
    }
    // The service-port texts so far ([0x11, 2, 0, 0, 0, text] on "Process/MDL").
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const paneltest::SpyRecord &r : spy.recordsOn("Process/MDL")) {
            if (r.data.size() >= NXP_MESSAGE_HEADER_SIZE && r.data[1] == 2) {
                out.emplace_back(r.data.begin() + NXP_MESSAGE_HEADER_SIZE, r.data.end());
            }
        }
        return out;
    }
    bool waitTexts(size_t n) const
    {
        return paneltest::waitUntil([&] { return texts().size() >= n; });
    }
    std::vector<std::vector<uint8_t>> results() const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const paneltest::SpyRecord &r : spy.recordsOn("Process/UNITTEST_RF_MANAGER")) {
            out.push_back(r.data);
        }
        return out;
    }

    paneltest::DevQueueReader devQueue;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy{broker.port(), broker.host()};
};

TEST_F(RadiodOperations, BenchCommandsAnswerOnTheServicePortAndTheTestTopic)
{
    command(RADIOD_MQTT_API_CMD_TYPE_SET_TX_POWER, {21});
    ASSERT_TRUE(waitTexts(1));
    EXPECT_EQ(texts(), std::vector<std::string>{"Error: input out of bound [-20, 20]\r\n"});
    EXPECT_TRUE(chip->received(2, 11).empty());
    chip->alwaysSet(2, 11, ChipAnswer::silence());
    command(RADIOD_MQTT_API_CMD_TYPE_SET_TX_POWER, {static_cast<uint8_t>(-20)});
    ASSERT_TRUE(waitTexts(2));
    EXPECT_EQ(texts()[1], "No response from RF Chip\r\n");
    ASSERT_TRUE(paneltest::waitUntil([&] { return results().size() == 2; }));
    EXPECT_EQ(results(), (std::vector<std::vector<uint8_t>>{{0}, {0}}));

    // Sigfox: 12 bytes go as a 13-byte object; 13 are refused.
    command(RADIOD_MQTT_API_CMD_TYPE_SIGFOX_MSG, std::vector<uint8_t>(12, 0x5A));
    ASSERT_TRUE(chip->waitForFrames(3, 33));
    const sim::ChipFrame sent = chip->received(3, 33).front();
    EXPECT_EQ(sent.payload.size(), 13u);
    EXPECT_EQ(sent.payload[0], 12);
    command(RADIOD_MQTT_API_CMD_TYPE_SIGFOX_MSG, std::vector<uint8_t>(13, 0x5A));
    ASSERT_TRUE(waitTexts(4));
    EXPECT_EQ(texts()[2], "Succeed\r\n");
    EXPECT_EQ(texts()[3], "Error: Sigfox message length is too big\r\n");
    EXPECT_EQ(chip->received(3, 33).size(), 1u);

    // The chip's test object: the battery voltage of test 41.
    chip->scriptGet(7, 6, {ChipAnswer::withObject({0x10, 0x0E})});
    command(RADIOD_MQTT_API_CMD_TYPE_TEST_MODE_REQUEST, {41, 0});
    ASSERT_TRUE(waitTexts(5));
    EXPECT_EQ(texts()[4], "battery voltage 3600\r\n");

    // The packet-error-rate print without a test, then with one.
    command(RADIOD_MQTT_API_CMD_TYPE_PRINT_PER_TEST_COUNTER);
    command(RADIOD_MQTT_API_CMD_TYPE_START_PER_TEST, {4, 0, 0, 0});
    command(RADIOD_MQTT_API_CMD_TYPE_PRINT_PER_TEST_COUNTER);
    ASSERT_TRUE(waitTexts(8));
    EXPECT_EQ(texts()[5], "Error: PER Test wasn't started, use PG90 Coommand START_PER_TEST");
    EXPECT_EQ(texts()[6], "PER Test Started");
    EXPECT_EQ(texts()[7], "Received 0 Messages out of 4, PER 100.00 %");
    command(RADIOD_MQTT_API_CMD_TYPE_START_PER_TEST, {0, 0, 0, 0});

    // Raw set and get: their results on the test topic (2 and 268 bytes).
    command(RADIOD_MQTT_API_CMD_TYPE_TEST_MODE_SET_OBJECT, {9, 1, 2, 0, 4, 1});
    command(RADIOD_MQTT_API_CMD_TYPE_TEST_MODE_GET_OBJECT, {2, 11, 0, 0});
    ASSERT_TRUE(paneltest::waitUntil([&] { return results().size() == 4; }));
    EXPECT_EQ(results()[2], (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(results()[3].size(), 268u);
    EXPECT_EQ(chip->received(9, 1).back().payload, (std::vector<uint8_t>{4, 1}));
}

TEST_F(RadiodOperations, SigfoxRssiVersionAndFlashBenchTests)
{
    command(RADIOD_MQTT_API_CMD_TYPE_SIGFOX_TEST_MODE, {'A'});
    chip->scriptGet(3, 16, {ChipAnswer::withObject({0xC4})});
    command(RADIOD_MQTT_API_CMD_TYPE_GET_BACKGROUND_RSSI);
    chip->scriptGet(3, 36, {ChipAnswer::withObject({3, '1', '.', '2'})});
    command(RADIOD_MQTT_API_CMD_TYPE_GET_SIGFOX_LIB_VERSION);
    chip->scriptGet(7, 4, {ChipAnswer::withObject({1})});
    chip->scriptGet(7, 5, {ChipAnswer::withObject({1})});
    command(RADIOD_MQTT_API_CMD_TYPE_TEST_EXTERNAL_FLASH);
    command(RADIOD_MQTT_API_CMD_TYPE_SET_RADIO_MODE, {2});
    ASSERT_TRUE(waitTexts(5)) << ::testing::PrintToString(texts());
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"Succeed\r\n", "Rssi is -60\r\n", "Sigfox library version is: 1.2\r\n",
                                        "External Flash Test Succeed\r\n", "incorrect setting radio mode\r\n"}));
    EXPECT_EQ(chip->received(3, 39).front().payload, std::vector<uint8_t>{'A'});
    // Radio mode 3 and the shutdown reopen the radio (mode 3, then mode 1
    // before the chip's shutdown object).
    chip->clearReceived();
    command(RADIOD_MQTT_API_CMD_TYPE_SET_RADIO_MODE, {3});
    ASSERT_TRUE(waitTexts(6));
    EXPECT_EQ(texts()[5], "Succeeded to update radio configuration\r\n");
    ASSERT_FALSE(chip->received(1, 0).empty());
    EXPECT_EQ(chip->received(1, 0).back().payload[50], 3);
    command(RADIOD_MQTT_API_CMD_TYPE_SET_SHUTDOWN);
    ASSERT_TRUE(chip->waitForFrames(8, 2));
    EXPECT_EQ(chip->received(1, 0).back().payload[50], 1);
    EXPECT_EQ(chip->received(8, 2).front().payload, std::vector<uint8_t>{1});
}

TEST_F(RadiodOperations, OperationsReachTheChipAsTheirCommandsSay)
{
    vtllog::Capture log;
    // Time slots: an unknown action kind is refused; an RSU slot opens 3.25.
    S_Radiod_GtsRequest gts{1, 0xA1B2C3D4, 5, 57, 6, 3};
    const uint8_t *g = reinterpret_cast<const uint8_t *>(&gts);
    command(RADIOD_MQTT_API_CMD_TYPE_RF_DATA_SESSION_CONFIG, std::vector<uint8_t>(g, g + sizeof gts));
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.contains("Invalid Action Kind 3"); }));
    gts.actionKind = RF_ACTION_KIND_RSU;
    command(RADIOD_MQTT_API_CMD_TYPE_RF_DATA_SESSION_CONFIG, std::vector<uint8_t>(g, g + sizeof gts));
    ASSERT_TRUE(chip->waitForFrames(3, 25));
    EXPECT_EQ(chip->received(3, 25).front().payload, (std::vector<uint8_t>{2, 0, 0xD4, 0xC3, 0xB2, 0xA1, 5, 57}));
    gts.actionKind = RF_ACTION_KIND_AUDIO; // an audio slot is opened at once
    command(RADIOD_MQTT_API_CMD_TYPE_RF_EXTENDED_GTS, std::vector<uint8_t>(g, g + sizeof gts));
    ASSERT_TRUE(chip->waitForFrames(3, 37));
    EXPECT_EQ(chip->received(3, 37).front().payload, (std::vector<uint8_t>{5, 0, 0xD4, 0xC3, 0xB2, 0xA1, 5, 57, 1}));

    // The watchdog keep-alive and the jamming logs: the state is stored even
    // when the chip does not answer; another value changes nothing.
    command(RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE);
    ASSERT_TRUE(chip->waitForFrames(8, 3));
    chip->alwaysSet(3, 41, ChipAnswer::silence());
    shm->noDBParameters._rssiReportJammingState = 1;
    command(RADIOD_MQTT_API_CMD_TYPE_CONTROL_JAMMING_LOGS, {3});
    command(RADIOD_MQTT_API_CMD_TYPE_CONTROL_JAMMING_LOGS, {2});
    ASSERT_TRUE(chip->waitForFrames(3, 41));
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->noDBParameters._rssiReportJammingState == 2; }));
    EXPECT_EQ(chip->received(3, 41).size(), 1u);
    EXPECT_EQ(chip->received(3, 41).front().payload, std::vector<uint8_t>{0});

    // Sigfox parameters: the result byte for the Sigfox manager.
    command(RADIOD_MQTT_API_CMD_TYPE_SIGFOX_UPDATE_PARAMS, std::vector<uint8_t>(20, 7));
    ASSERT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const paneltest::SpyRecord &r) {
            return r.topic == "Process/SIGFOX_MANAGER_TOPIC" && r.command == 1 && r.data == std::vector<uint8_t>{1};
        });
    }));

    // A record too short for its row is refused before the operation.
    command(RADIOD_MQTT_API_CMD_TYPE_SET_LIST_PENDING_ADDRESS, std::vector<uint8_t>(82, 0));
    ASSERT_TRUE(
        paneltest::waitUntil([&] { return log.contains("cmd_type [16] from [PG90] with 82 data bytes dropped"); }));
}

TEST_F(RadiodOperations, HaxReversesTheSerialsOfSecondGenerationPendingEntries)
{
    kitcore_testSetProductCodename(1);
    std::vector<uint8_t> list(RADIOD_PENDING_LIST_SIZE, 0);
    list[0] = 2;
    const std::vector<uint8_t> first{1, 0, 0x11, 0x22, 0x33, 0x44, 3, 132}; // second generation
    const std::vector<uint8_t> second{0, 1, 0x55, 0x66, 0x77, 0x88, 4, 57}; // first generation
    std::copy(first.begin(), first.end(), list.begin() + 3);
    std::copy(second.begin(), second.end(), list.begin() + 11);
    command(RADIOD_MQTT_API_CMD_TYPE_SET_LIST_PENDING_ADDRESS, list);
    ASSERT_TRUE(chip->waitForFrames(3, 31));
    const std::vector<uint8_t> sent = chip->received(3, 31).front().payload;
    ASSERT_EQ(sent.size(), RADIOD_PENDING_LIST_SIZE);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 3, sent.begin() + 11),
              (std::vector<uint8_t>{1, 0, 0x44, 0x33, 0x22, 0x11, 3, 132}));
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 11, sent.begin() + 19), second);
    const uint32_t global = vtldb_getDeviceIdGlobalOffsetByType(132) + 3;
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->Devices[global].pendingBitState == 1; }));
}

// A reply request (commands 8 to 12): reply command at 8, topic at 12, the
// image path from 20.
std::vector<uint8_t> replyRequest(uint32_t topic, uint16_t replyCommand, const std::string &path = "")
{
    std::vector<uint8_t> r(path.empty() ? RADIOD_REPLY_REQUEST_SIZE : RADIOD_REPLY_REQUEST_PATH_SIZE, 0);
    std::memcpy(r.data() + RADIOD_REPLY_COMMAND_AT, &replyCommand, sizeof replyCommand);
    std::memcpy(r.data() + RADIOD_REPLY_TOPIC_AT, &topic, sizeof topic);
    std::memcpy(r.data() + RADIOD_REPLY_PATH_AT, path.data(), std::min<size_t>(path.size(), 103));
    return r;
}

TEST_F(RadiodOperations, TheChipsFirmwareIsCopiedVerifiedAndStartedOnRequest)
{
    vtllog::Capture log;
    auto replies = [&](uint16_t code) {
        size_t n = 0;
        for (const paneltest::SpyRecord &r : spy.recordsOn("Process/UPKEEPD")) {
            n += r.command == code && r.sender == "RADIOD" ? 1 : 0;
        }
        return n;
    };
    command(RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352, replyRequest(TOPIC_UPKEEPD, 0x111));
    ASSERT_TRUE(paneltest::waitUntil([&] { return replies(0x111) == 1; }));
    EXPECT_EQ(spy.recordsOn("Process/UPKEEPD").back().data.size(), 30u);

    // A 401-byte image: delete, chunks of 200, 200 and 1, verify, reply.
    std::string image(401, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 7);
    }
    image[RSU_IMAGE_VERSION_AT] = 0x12;
    image[RSU_IMAGE_VERSION_AT + 1] = 0x05;
    image[RSU_IMAGE_VERSION_AT + 2] = 0x31;
    board.writeFile("/tmp/RSU/cc.bin", image);
    RsuImageHeader header;
    ASSERT_TRUE(GetRsuFileHeader("/tmp/RSU/cc.bin", &header));
    EXPECT_EQ(std::vector<uint8_t>(header.version, header.version + 3), (std::vector<uint8_t>{12, 5, 31}));
    command(RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352, replyRequest(TOPIC_UPKEEPD, 0x112, "/tmp/RSU/cc.bin"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return replies(0x112) == 1; })) << "the copy is verified";
    EXPECT_EQ(chip->storedFile(RSU_STORE_FILE_NAME), std::vector<uint8_t>(image.begin(), image.end()));
    std::vector<std::pair<uint8_t, uint32_t>> chunks;
    for (const sim::ChipFrame &f : chip->received(5, 1)) {
        chunks.emplace_back(f.payload[5], static_cast<uint32_t>(f.payload[6] | f.payload[7] << 8));
    }
    EXPECT_EQ(chunks, (std::vector<std::pair<uint8_t, uint32_t>>{{200, 0}, {200, 200}, {1, 400}}));
    EXPECT_EQ(chip->received(5, 0).size(), 1u);
    EXPECT_EQ(chip->received(0, 2).size(), 1u);
    EXPECT_EQ(RfMdl_IsRsuInProgress(), 1);

    // During the update: 13 is dropped, 32 still reaches the chip; 10, 11
    // and 12 are served.
    command(RADIOD_MQTT_API_CMD_TYPE_CARRIER_WAVE, {1, 0});
    command(RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE);
    command(RADIOD_MQTT_API_CMD_TYPE_SET_START_RSU_BOOTLOADER, replyRequest(TOPIC_UPKEEPD, 0x113));
    command(RADIOD_MQTT_API_CMD_TYPE_REBOOT_RF_MODULE, replyRequest(TOPIC_UPKEEPD, 0x114));
    chip->scriptGet(0, 4, {ChipAnswer::withObject({1}), ChipAnswer::withObject({6})});
    command(RADIOD_MQTT_API_CMD_TYPE_GET_RSU_EXEC_STATUS, replyRequest(TOPIC_UPKEEPD, 0x115));
    command(RADIOD_MQTT_API_CMD_TYPE_GET_RSU_EXEC_STATUS, replyRequest(TOPIC_UPKEEPD, 0x115));
    // The update's commands are queued ahead of the others: 13 may come last.
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return log.contains("RSU failed due to signature error") &&
               log.contains("Failed to handle CmdType 13, RADIOD API is disabled");
    }));
    EXPECT_TRUE(chip->received(3, 1).empty());
    EXPECT_FALSE(chip->received(8, 3).empty());
    EXPECT_EQ(chip->received(0, 3).size(), 1u);
    EXPECT_EQ(chip->received(0, 1).size(), 1u);
    // The replies reach the spy through the broker, after the chip's frames.
    EXPECT_TRUE(paneltest::waitUntil([&] { return replies(0x113) + replies(0x114) + replies(0x115) >= 3; }));
    EXPECT_EQ(replies(0x113), 1u);
    EXPECT_EQ(replies(0x114), 1u);
    EXPECT_EQ(replies(0x115), 1u) << "only the successful result is answered";
    // The rebooted chip's power-up opens the radio, which ends the update.
    chip->sendObject(4, 23, {});
    EXPECT_TRUE(paneltest::waitUntil([] { return RfMdl_IsRsuInProgress() == 0; }));
    RfMdl_SetRsuInProgress(0);

    // Refused: a reply topic that does not exist (no gate either), a path
    // outside the update folder, a folder instead of a file.
    chip->clearReceived();
    command(RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352, replyRequest(46, 0x112, "/tmp/RSU/cc.bin"));
    board.writeFile("/tmp/other.bin", image);
    board.writeFile("/tmp/RSU/dir/x", "x");
    command(RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352, replyRequest(TOPIC_UPKEEPD, 0x112, "/tmp/other.bin"));
    command(RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352,
            replyRequest(TOPIC_UPKEEPD, 0x112, "/tmp/RSU/../other.bin"));
    command(RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352, replyRequest(TOPIC_UPKEEPD, 0x112, "/tmp/RSU/dir"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.count("is not a file of /tmp/RSU/: refused") == 3; }));
    EXPECT_TRUE(log.contains("Response topic does not exist id"));
    EXPECT_TRUE(chip->received(5, 0).empty());
    EXPECT_EQ(RfMdl_IsRsuInProgress(), 0);

    // A verify answered with status 0 is a failure.
    chip->scriptSet(0, 2, {ChipAnswer::withStatus(0)});
    EXPECT_EQ(RsuManager_UpdateVersionFromPath("/tmp/RSU/cc.bin", RadioCom_SetObject), 0);
    EXPECT_TRUE(log.contains("RSU verify fail. Status: 0"));
}

// "/tmp/RSU" is a name any user may take in the board's "/tmp": an image
// there is copied to the chip only as the panel's own file in the panel's
// own folder, never one another user put there or leads to.
TEST_F(RadiodOperations, AnImageThatIsNotThePanelsOwnIsRefused)
{
    namespace fs = std::filesystem;
    vtllog::Capture log;
    fs::create_directories(board.path("/tmp"));
    ASSERT_EQ(chmod(board.path("/tmp").c_str(), 01777), 0);
    const std::string image(300, '\x11');
    board.writeFile("/data/vtl/images/cc.bin", image);
    const struct {
        const char *what;
        std::function<void()> plant;
    } cases[] = {
        {"another user's folder, the panel's image in it",
         [&] {
             ASSERT_TRUE(paneltest::makeAsOtherUser(board.path("/tmp/RSU"), std::nullopt));
             board.writeFile("/tmp/RSU/cc.bin", image);
         }},
        {"another user's image in its folder",
         [&] {
             ASSERT_TRUE(paneltest::makeAsOtherUser(board.path("/tmp/RSU"), std::nullopt));
             ASSERT_TRUE(paneltest::makeAsOtherUser(board.path("/tmp/RSU/cc.bin"), image));
         }},
        {"a link to a folder of images",
         [&] { fs::create_symlink(board.path("/data/vtl/images"), board.path("/tmp/RSU")); }},
    };
    size_t refused = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(board.path("/tmp/RSU"));
        c.plant();
        command(RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352, replyRequest(TOPIC_UPKEEPD, 0x112, "/tmp/RSU/cc.bin"));
        ASSERT_TRUE(paneltest::waitUntil([&] { return log.count("is not a file of /tmp/RSU/: refused") > refused; }));
        ++refused;
        EXPECT_TRUE(chip->received(5, 0).empty()) << "the chip's stored image was deleted";
        EXPECT_EQ(RfMdl_IsRsuInProgress(), 0);
    }
}

TEST_F(RadiodOperations, TheFixedImageUpdatesOnlyAnotherVersionAndTwoFailedCopiesEndRadiod)
{
    board::ManualClock clock; // the update's ten seconds after the reboot pass at once
    board::ScopedClock useClock(clock);
    std::string image(300, '\x11');
    image[RSU_IMAGE_VERSION_AT] = 0x01;
    image[RSU_IMAGE_VERSION_AT + 1] = 0x02;
    image[RSU_IMAGE_VERSION_AT + 2] = 0x03;
    board.writeFile(RSU_FIXED_IMAGE_PATH, image);
    const uint8_t running[3] = {1, 2, 3};
    EXPECT_EQ(RsuManager_UpdateDeviceIfNeeded(running, RadioCom_SetObject, RadioCom_GetObject), 0);
    EXPECT_TRUE(chip->received(5, 0).empty());
    const uint8_t older[3] = {1, 2, 2};
    EXPECT_EQ(RsuManager_UpdateDeviceIfNeeded(older, RadioCom_SetObject, RadioCom_GetObject), 1);
    EXPECT_EQ(chip->storedFile(RSU_STORE_FILE_NAME), std::vector<uint8_t>(image.begin(), image.end()));
    EXPECT_EQ(chip->received(0, 3).size(), 1u);
    EXPECT_EQ(chip->received(0, 1).size(), 1u);

    // A copy that fails to verify twice, with a chip reset between, ends
    // radiod.
    board.writeFile("/tmp/RSU/cc.bin", image);
    chip->alwaysSet(0, 2, ChipAnswer::withStatus(0));
    const std::vector<uint8_t> request = replyRequest(TOPIC_UPKEEPD, 0x112, "/tmp/RSU/cc.bin");
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(RadioManager_HandleUpdateImageInCC1352Req(request.data(), static_cast<uint32_t>(request.size())),
                ::testing::ExitedWithCode(255), "");
}

// The case above ends radiod inside a child that runs the whole case again
// (board, broker and chip of its own) and never returns to its fixture. Run
// with a temporary folder of its own, it leaves nothing in it.
TEST(RadiodLeftovers, TheCaseThatEndsRadiodLeavesNothingInTheTemporaryFolder)
{
    namespace fs = std::filesystem;
    std::string scratch = (fs::temp_directory_path() / "radiod-leftovers-XXXXXX").string();
    ASSERT_NE(mkdtemp(&scratch[0]), nullptr);
    {
        paneltest::ChildProcess run(
            fs::read_symlink("/proc/self/exe").string(),
            {"--gtest_filter=RadiodOperations.TheFixedImageUpdatesOnlyAnotherVersionAndTwoFailedCopiesEndRadiod"},
            {{"TMPDIR", scratch}});
        ASSERT_TRUE(run.wait(std::chrono::seconds(120)));
        EXPECT_EQ(run.exitCode(), 0) << run.output();
        EXPECT_NE(run.output().find("[  PASSED  ] 1 test"), std::string::npos) << run.output();
    }
    std::string left;
    for (const fs::directory_entry &entry : fs::directory_iterator(scratch)) {
        left += entry.path().filename().string() + " ";
    }
    EXPECT_EQ(left, "");
    fs::remove_all(scratch);
}

// Cases one after another in one process: the queues' readers end with
// their case, and the next case's commands reach radiod through its own
// board's queues (a reader left on the first board's queue kept them from
// radiod, and the second case failed at its first command).
TEST(RadiodCasesInOneProcess, TheCarrierCasesPassOneAfterAnother)
{
    paneltest::ChildProcess run(std::filesystem::read_symlink("/proc/self/exe").string(),
                                {"--gtest_filter=RadiodOperations.*Carrier*"});
    ASSERT_TRUE(run.wait(std::chrono::seconds(120)));
    EXPECT_EQ(run.exitCode(), 0) << run.output();
    EXPECT_NE(run.output().find("[  PASSED  ] 3 tests"), std::string::npos) << run.output();
}

// A later start of the command queues (a test's) leaves one reader on each:
// two would take a queue's commands out of their order.
TEST_F(RadiodOperations, AnotherStartOfTheCommandQueuesKeepsOneReaderOnEach)
{
    // The readers of the set-up's start name themselves as they start.
    // (The kernel keeps 15 characters of "IntOutCmdMsgsThread".)
    const char *const outgoing = "IntOutCmdMsgsTh";
    ASSERT_TRUE(paneltest::waitUntil(
        [&] { return paneltest::threadsNamed("IntMsgRxThread") > 0 && paneltest::threadsNamed(outgoing) > 0; }));
    ASSERT_EQ(MqttMessageProcessor_Init(), 1);
    // The start joined the earlier readers (a joined thread is listed until
    // the kernel has reaped it); its own name themselves as they start.
    EXPECT_TRUE(paneltest::waitUntil([&] {
        return paneltest::threadsNamed("IntMsgRxThread") == 1 && paneltest::threadsNamed(outgoing) == 1;
    })) << paneltest::threadsNamed("IntMsgRxThread")
        << " and " << paneltest::threadsNamed(outgoing);
    command(RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE);
    EXPECT_TRUE(chip->waitForFrames(8, 3)) << "the reader serves the queue opened last";
}

// This process's descriptors on a queue of the board.
std::vector<int> descriptorsOf(const std::string &queue)
{
    std::vector<int> found;
    for (const std::filesystem::directory_entry &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(fd.path(), error).string() == boardenv::ipcName(queue)) {
            found.push_back(std::stoi(fd.path().filename().string()));
        }
    }
    return found;
}

int descriptorsOn(const std::string &queue)
{
    return static_cast<int>(descriptorsOf(queue).size());
}

// The reader of a queue whose descriptor no longer names a queue (it now
// stands for /dev/null, which is always readable): its receive fails, and
// ends the program. Returns only when it did not.
void failTheReceiveOn(const std::string &queue)
{
    paneltest::TempBoardRoot board;
    if (MqttMessageProcessor_Init() != 1) {
        _exit(2);
    }
    const std::vector<int> reader = descriptorsOf(queue);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (reader.size() != 1 || null < 0 || dup2(null, reader[0]) < 0) {
        _exit(3);
    }
    // A reader already waiting waits on the queue itself: a record wakes it.
    const mqd_t writer = boardenv::openQueue(queue, O_WRONLY, RF_MQTT_QUEUE_MESSAGES, RF_MQTT_QUEUE_MESSAGE_SIZE);
    const std::vector<char> record(RF_MQTT_QUEUE_MESSAGE_SIZE, 0);
    if (writer == static_cast<mqd_t>(-1) || mq_send(writer, record.data(), record.size(), 0) != 0) {
        _exit(4);
    }
    sleep(30); // the reader ends the program first
}

// A failed receive on either queue ends radiod (exit code 1) with the
// receive's line.
TEST(RadiodReaders, AFailedReceiveEndsTheProgramWithItsLine)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const char *queue : {RF_MQTT_QUEUE_NAME, RF_OUT_CMD_QUEUE_NAME}) {
        EXPECT_EXIT(failTheReceiveOn(queue), ::testing::ExitedWithCode(1),
                    "mq_receive failed bytesRead -1, errno 9 \\[Bad file descriptor\\]")
            << queue;
    }
}

// A later open of radiod's queues closes the descriptors of the one before:
// each one left open held its queue's room in the user's queue allowance,
// and after a few cases in one process radiod's opens failed.
TEST_F(RadiodOperations, AnotherOpenOfTheQueuesKeepsNoEarlierDescriptor)
{
    const std::vector<std::string> queues{DEV_MQTT_QUEUE_NAME, RF_MQTT_QUEUE_NAME, RF_OUT_CMD_QUEUE_NAME};
    std::vector<int> before;
    for (const std::string &queue : queues) {
        before.push_back(descriptorsOn(queue));
        ASSERT_GT(before.back(), 0) << queue;
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(RfMdl_DirectQueueToDevMgrInit(), 1);
        ASSERT_EQ(MqttMessageProcessor_Init(), 1);
    }
    for (size_t i = 0; i < queues.size(); ++i) {
        EXPECT_EQ(descriptorsOn(queues[i]), before[i]) << queues[i];
    }
    command(RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE);
    EXPECT_TRUE(chip->waitForFrames(8, 3)) << "the queues opened last serve";
}

// The periodic carrier ends when the link to the chip closes: no carrier
// goes on writing to a chip that is gone.
TEST_F(RadiodOperations, TheLinksCloseEndsThePeriodicCarrier)
{
    command(RADIOD_MQTT_API_CMD_TYPE_RF_CW_PERIODIC_ON_OFF, {0, 0, 0, 0, 0});
    ASSERT_TRUE(chip->waitForFrames(3, 1));
    ASSERT_EQ(paneltest::threadsNamed("rfCarrier"), 1);
    closeModules();
    // Joined; listed until the kernel has reaped it.
    EXPECT_TRUE(paneltest::waitUntil([] { return paneltest::threadsNamed("uartRxThread") == 0; }));
    EXPECT_TRUE(
        paneltest::waitUntil([] { return paneltest::threadsNamed("rfCarrier") == 0; }, std::chrono::seconds(5)));
}

// The link's close ends the carriers for that link only: once the modules
// start again, a periodic carrier runs again (in the same process).
TEST_F(RadiodOperations, APeriodicCarrierRunsAgainOnceTheLinkOpensAgain)
{
    command(RADIOD_MQTT_API_CMD_TYPE_RF_CW_PERIODIC_ON_OFF, {0, 0, 0, 0, 0});
    ASSERT_TRUE(chip->waitForFrames(3, 1));
    closeModules();
    ASSERT_TRUE(
        paneltest::waitUntil([] { return paneltest::threadsNamed("rfCarrier") == 0; }, std::chrono::seconds(5)));
    ASSERT_EQ(initModules(), 1);
    chip->clearReceived();
    command(RADIOD_MQTT_API_CMD_TYPE_RF_CW_PERIODIC_ON_OFF, {0, 0, 0, 0, 0});
    ASSERT_TRUE(chip->waitForFrames(3, 1)) << "the second carrier starts";
    EXPECT_TRUE(chip->waitForFrames(3, 2)) << "and toggles";
    EXPECT_EQ(paneltest::threadsNamed("rfCarrier"), 1);
}

TEST_F(RadiodOperations, ThePeriodicCarrierLeavesTheCommandThreadServing)
{
    command(RADIOD_MQTT_API_CMD_TYPE_RF_CW_PERIODIC_ON_OFF, {0, 0, 0, 0, 0});
    ASSERT_TRUE(chip->waitForFrames(3, 1));
    command(RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE);
    ASSERT_TRUE(chip->waitForFrames(8, 3)) << "the keep-alive still reaches the chip";
    command(RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352, replyRequest(TOPIC_UPKEEPD, 0x111));
    ASSERT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const paneltest::SpyRecord &r) { return r.command == 0x111; });
    })) << "and the update's requests are served";
    ASSERT_TRUE(chip->waitForFrames(3, 2)) << "and the carrier goes on";
}

} // namespace
