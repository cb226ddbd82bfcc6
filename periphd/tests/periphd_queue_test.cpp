// periphd's queues with radiod, its message thread and dispatch, with the
// radio peer playing radiod on the real queues and a real broker for what
// periphd publishes.
#include "MosquittoBroker.h"
#include "OtherUser.h"
#include "RadioPeer.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_time.h"
#include "boardenv.h"
#include "inputs/Jy5LogsDownloader.h"
#include "periphd_fixture.h"
#include "shmem_runtime.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "vtlutils_time.h"

#include <atomic>
#include <filesystem>
#include <mqueue.h>
#include <random>
#include <thread>

using namespace periphdtest;

namespace {

// radiod's side must be there first: the peer creates both queues.
class QueueTest : public PeriphdTest {
  protected:
    void SetUp() override
    {
        PeriphdTest::SetUp();
        for (const char *name : {DEV_MQTT_QUEUE_NAME, RF_MQTT_QUEUE_NAME}) {
            mq_unlink(boardenv::ipcName(name).c_str());
        }
        peer = std::make_unique<sim::RadioPeer>();
    }
    void TearDown() override
    {
        // The message thread parks before the board goes; radiod's side ends
        // with the case.
        DevMgr::beforeDisconnect();
        peer.reset();
        mqttc_disconnect();
        PeriphdTest::TearDown();
    }
    // The manager as at start-up (broker connected when the test has one).
    void startManager() { ASSERT_EQ(DevMgr::getInstance().internalInit(), 0); }
    void connectBroker()
    {
        spy = std::make_unique<paneltest::SpySubscriber>(broker.port(), broker.host());
        ASSERT_EQ(mqttc_connect(broker.host().c_str(), broker.port(), "PERIPHD", nullptr), 0);
    }
    // Sends a record as another program would through the broker callback.
    void command(uint32_t topic, uint16_t code, std::vector<uint8_t> data, const char *sender = "TESTER")
    {
        brokerRecord(topic, code, data, sender);
    }

    std::unique_ptr<sim::RadioPeer> peer;
    paneltest::MosquittoBroker broker;
    std::unique_ptr<paneltest::SpySubscriber> spy;
};

std::vector<uint8_t> bytesOf(const mdl_ovar_msg_type &m)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&m);
    return std::vector<uint8_t>(p, p + sizeof m);
}

std::vector<uint8_t> radioEvent(uint8_t code, uint8_t rfId, uint8_t type, uint16_t token)
{
    std::vector<uint8_t> e(9, 0);
    e[0] = code;
    e[5] = rfId;
    e[6] = type;
    e[7] = static_cast<uint8_t>(token);
    e[8] = static_cast<uint8_t>(token >> 8);
    return e;
}

} // namespace

TEST_F(QueueTest, SendPrimitiveOnTheRealQueue)
{
    startManager();
    std::vector<uint8_t> data(203, 0x5A);
    EXPECT_EQ(PERIPHD_SendDirectlyToRadiodQueue("PERIPHDXYZ", 0, data.data(), 202), 0);
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return r.size() == 1; }));
    sim::PeerRecord first = peer->received()[0];
    EXPECT_EQ(first.size, 225u);
    EXPECT_EQ(first.sender, "PERIPHD"); // at most 7 characters and the NUL
    EXPECT_EQ(first.topicId, 10u);
    EXPECT_EQ(first.data, std::vector<uint8_t>(202, 0x5A));

    EXPECT_EQ(PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, data.data(), 203), 3);
    EXPECT_EQ(PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 7, nullptr, 5), 0);
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return r.size() == 2; }));
    const sim::PeerRecord second = peer->received()[1];
    EXPECT_EQ(second.command, 7);
    EXPECT_EQ(second.size, 23u);
    EXPECT_TRUE(second.data.empty());

    // Test mode: nothing reaches radiod, callers see success.
    for (uint32_t marker : {DEVMGR_TEST_MODE_SILENT, DEVMGR_TEST_MODE_DUMP}) {
        shm->noDBParameters._devMgrTestMode = marker;
        EXPECT_EQ(PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, data.data(), 10), 0);
    }
    shm->noDBParameters._devMgrTestMode = 1;
    EXPECT_EQ(PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 9, data.data(), 1), 0);
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return r.size() == 3; }));
    EXPECT_EQ(peer->received()[2].command, 9);
}

TEST_F(QueueTest, FullQueueDropsTheBrokerMessage)
{
    // periphd's queue filled while its thread waits for the end of the
    // start-up: the next broker message is dropped and logged.
    vtllog::Capture log;
    ASSERT_EQ(sem_init(&DevMgr::m_semDevMgrInit, 0, 0), 0);
    ASSERT_EQ(PERIPHD_DirectQueueToRadiodInit(), 0);
    for (int i = 0; i < DEV_MQTT_QUEUE_MESSAGES + 2; ++i) {
        command(TOPIC_DEVICE_MANAGER, PERIPHD_PRINT_DEVICES_VERSION, {});
    }
    EXPECT_TRUE(log.contains("Failed to send message to Device Manager mqtt message queue"));
    EXPECT_TRUE(log.contains("Maximum # of messages on queue:   256"));
}

TEST_F(QueueTest, RadioMessagesReachTheirHandlerOnce)
{
    const int32_t magnet = learn(5, 0x11223344, 57);
    setVersion(magnet, 2);
    const int32_t other = learn(6, 0x55667788, 57, LEARNED_STATE_STUB);
    setVersion(other, 2);
    startManager();
    vtllog::Capture log;

    mdl_ovar_msg_type event = ovar1Message(5, 57, 0x11223344, 6, 6, 3, 0x0001);
    ASSERT_TRUE(peer->sendRadioMessage(event));
    ASSERT_TRUE(Journal::get().waitFor("handle 5/57 op 6/6 n 3"));
    // The repeat: only its handshake again.
    ASSERT_TRUE(peer->sendRadioMessage(event));
    ASSERT_TRUE(Journal::get().waitFor("handshake 5/57"));
    EXPECT_EQ(Journal::get().count("handle 5/57 op 6/6 n 3"), 1u);
    EXPECT_EQ(Journal::get().count("getNewEvents 5/57"), 1u);
    EXPECT_TRUE(log.contains("Device Manager: Received retry message. Rcv Msg Num[0x03] OpCode [0x06]"));

    // Dropped with their lines: wrong serial low byte, RF id 255, a device
    // not activated, a device not learned.
    mdl_ovar_msg_type wrongSerial = ovar1Message(5, 57, 0x11223399, 6, 6, 4);
    ASSERT_TRUE(peer->sendRadioMessage(wrongSerial));
    mdl_ovar_msg_type broadcastId = ovar1Message(255, 57, 0x11223344, 6, 6, 5);
    ASSERT_TRUE(peer->sendRadioMessage(broadcastId));
    ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(6, 57, 0x55667788, 6, 6, 6)));
    ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(9, 57, 0x99999999, 6, 6, 7)));
    // A marker after them: handled, so the ones before are done.
    ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(5, 57, 0x11223344, 6, 6, 8)));
    ASSERT_TRUE(Journal::get().waitFor("handle 5/57 op 6/6 n 8"));
    EXPECT_TRUE(log.contains("Device ID[5] Type[39] SerialLSB[99] not exist or not activated ()"));
    const std::vector<std::string> all = Journal::get().entries();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string &e) { return e.rfind("handle", 0) == 0; }), 2);

    // A record whose length disagrees with the bytes sent is refused.
    std::vector<uint8_t> shortData = bytesOf(event);
    shortData.resize(100);
    ASSERT_TRUE(peer->send(PERIPHD_RF_MESSAGE, shortData.data(), 100));
    ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(5, 57, 0x11223344, 6, 6, 9)));
    ASSERT_TRUE(Journal::get().waitFor("handle 5/57 op 6/6 n 9"));
    EXPECT_TRUE(log.contains("PERIPHD: command[0] from [RADIOD] refused: 100 data bytes"));
}

TEST_F(QueueTest, KeyfobMatchings)
{
    const int32_t keyfob = learn(2, 0x00ABCDEF, 61);
    ASSERT_GT(keyfob, 130);
    startManager();
    const uint8_t localId = shm->Devices[keyfob].localId;

    // Serial 0xFFFFFFFF: the serial in the first four payload bytes.
    mdl_ovar_msg_type a = ovar1Message(77, 61, 0xFFFFFFFF, 6, 6, 1);
    a.serialLsb = 0xEF;
    const uint32_t serial = 0x00ABCDEF;
    std::memcpy(a.payload, &serial, 4);
    a.payloadLength = 5;
    ASSERT_TRUE(peer->sendRadioMessage(a));
    const std::string handled = "handle " + std::to_string(localId) + "/61 op 6/6 n 1";
    ASSERT_TRUE(Journal::get().waitFor(handled));

    // Serial low byte 0xFF: the serial shifted right by 8 is the keyfob's.
    mdl_ovar_msg_type b = ovar1Message(77, 61, 0xABCDEFFF, 6, 6, 2);
    ASSERT_TRUE(peer->sendRadioMessage(b));
    ASSERT_TRUE(Journal::get().waitFor("handle " + std::to_string(localId) + "/61 op 6/6 n 2"));
}

TEST_F(QueueTest, RadioEventsReachTheRetryHooks)
{
    const int32_t magnet = learn(5, 0x11223344, 57);
    setVersion(magnet, 2);
    startManager();
    const uint32_t key = 5u | 57u << 8 | 0x1234u << 16;
    for (uint8_t code : {RF_EVENT_TX_MSG_ACKED, RF_EVENT_TX_DATA_MSG_ACKED}) {
        ASSERT_TRUE(peer->sendEvent(radioEvent(code, 5, 57, 0x1234)));
    }
    for (uint8_t code : {RF_EVENT_TX_TIMEOUT, RF_EVENT_TX_FAIL}) {
        ASSERT_TRUE(peer->sendEvent(radioEvent(code, 5, 57, 0x1234)));
    }
    ASSERT_TRUE(peer->sendEvent(radioEvent(RF_EVENT_TX_DONE, 5, 57, 23)));
    ASSERT_TRUE(peer->sendEvent(radioEvent(RF_EVENT_TX_DONE, 5, 57, 24)));
    ASSERT_TRUE(Journal::get().waitFor("rfEvent 5/57 1"));
    const std::vector<std::string> expected = {"ack " + std::to_string(key),
                                               "rfEvent 5/57 0",
                                               "ack " + std::to_string(key),
                                               "rfEvent 5/57 11",
                                               "nack " + std::to_string(key),
                                               "rfEvent 5/57 2",
                                               "nack " + std::to_string(key),
                                               "rfEvent 5/57 3",
                                               "rfEvent 5/57 1"};
    EXPECT_EQ(Journal::get().entries(), expected); // code 1 with token 23 left no trace
}

TEST_F(QueueTest, DispatchOfTheTopics)
{
    const int32_t magnet = learn(5, 0x11223344, 57);
    setVersion(magnet, 2);
    connectBroker();
    spy->subscribe("#");
    startManager();
    vtllog::Capture log;

    // Restart request: upkeepd is asked; data[0] 1 is unsupported.
    command(TOPIC_ALL, 3, {0});
    command(TOPIC_ALL, 3, {1});
    // Codes without a handler; a code above the second dispatcher's range.
    command(TOPIC_DEVICE_MANAGER, 18, {});
    command(TOPIC_DEVICE_MANAGER, 28, {});
    command(TOPIC_DEVICE_MANAGER, 252, {});
    // The status request answers on the caller's topic with the result.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RF_DEVICES_STATUS_REQUEST, {13, 0, 0, 0, 0x39, 0x05, 0, 0, 0, 0, 0, 0});
    // Sigfox key deleted: the Sigfox manager is told.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DELETE_SIGFOX_KEY, {});
    // Siren topic during a voice call.
    shm->noDBParameters._voiceCallIsActive = 1;
    command(TOPIC_MULTICAST_SIRENS_TOPIC, 0, {0, 3, SIREN_COMMAND_START, 0, 0, 0});
    command(TOPIC_MULTICAST_SIRENS_TOPIC, 0, {0, 3, SIREN_COMMAND_RESUME_AFTER_VOICE, 0, 0, 0});
    command(TOPIC_MULTICAST_SIRENS_TOPIC, 0, {0, 3, SIREN_COMMAND_STOP, 0, 0, 0});
    command(TOPIC_MULTICAST_SIRENS_TOPIC, 9, {});
    // Security state: armed full partition, then an unsupported command.
    command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, {0, 0, 0, 0, 2, 0, 0, 0});
    command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 2, {0, 0, 0, 0, 2, 0, 0, 0});
    // Configuration of every device of the type, whatever RF id it names.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_CONFIGURATION_ALL, {16, 0, 0, 0, 57, 0, 0, 0, 5, 0, 0, 0});
    // Connection notices: 0 and 2 retry the offline upload, 1 does nothing.
    for (uint16_t code : {0, 1, 2}) {
        command(TOPIC_CCMBROADCAST, code, {});
    }
    command(TOPIC_DEVICE_MANAGER, PERIPHD_PRINT_DB, {}); // marker

    ASSERT_TRUE(waitFor([&] { return log.contains("Found 2 devices"); }));
    const auto has = [&](const std::string &topic, uint16_t code) {
        return spy->waitFor([&](const std::vector<paneltest::SpyRecord> &records) {
            for (const auto &r : records) {
                if (r.topic == topic && r.command == code && r.sender == "PERIPHD") {
                    return true;
                }
            }
            return false;
        });
    };
    EXPECT_TRUE(has("Process/UPKEEPD", 141));
    EXPECT_TRUE(has("Process/SIGFOX_MANAGER_TOPIC", 5));
    ASSERT_TRUE(has("Process/UPKEEPD", 0x539));
    for (const auto &r : spy->records()) {
        if (r.topic == "Process/UPKEEPD" && r.command == 0x539) {
            EXPECT_EQ(r.topicId, 13u);
            EXPECT_EQ(r.data, (std::vector<uint8_t>{13, 0, 0, 0, 0x39, 0x05, 0, 0, VTL_TIMEOUT, 0, 0, 0}));
        }
    }
    EXPECT_TRUE(log.contains("PERIPHD: Unsupported command[3] from [TESTER]"));
    EXPECT_TRUE(log.contains("PERIPHD: 1.Unsupported command[12] from [TESTER]"));
    EXPECT_TRUE(log.contains("PERIPHD: 1.Unsupported command[1c] from [TESTER]"));
    EXPECT_TRUE(log.contains("PERIPHD: 1.Unsupported command[fc] from [TESTER]"));
    EXPECT_TRUE(
        log.contains("periphd sirens SIREN_COMMAND_START is requested, but voice call is active, refusing... "));
    EXPECT_TRUE(log.contains("periphd SIRENS_SEND_SIREN_CMD Call DeviceId = [3], Command = [SIREN_COMMAND_RESUME] "));
    EXPECT_TRUE(log.contains("periphd SIRENS_SEND_SIREN_CMD Call DeviceId = [3], Command = [SIREN_COMMAND_STOP] "));
    EXPECT_FALSE(log.contains("periphd SIRENS_SEND_SIREN_CMD Call DeviceId = [3], Command = [SIREN_COMMAND_START] "));
    EXPECT_TRUE(log.contains("periphd Unsupported sirens command 9 "));
    EXPECT_TRUE(log.contains("2.PERIPHD: Unsupported command[2]"));
    EXPECT_TRUE(log.contains("PARTITION_FULL >> SECURITY_UPDATE_TO_ARM_STATE_CMD"));
    for (const vtllog::CapturedLine &line : log.lines()) {
        if (line.text.find(" >> SECURITY_UPDATE_") != std::string::npos) {
            EXPECT_EQ(line.level, VTLLOG_LEVEL_DETAIL) << line.text;
        }
    }
    EXPECT_EQ(shm->Devices[magnet].status._configurationUpdateRequired & 16u, 16u);
    EXPECT_EQ(Journal::get().count("connectionRestore"), 2u);

    // Topic 12 in its order: inactivity, the update code's action, the
    // update-code report, every device; the unsupported command reaches only
    // the inactivity service.
    std::vector<std::string> order;
    for (const std::string &e : Journal::get().entries()) {
        if (e.rfind("inactivity", 0) == 0 || e.rfind("postExit", 0) == 0 || e == "clearUcuInfo" ||
            e.find("topic 12") != std::string::npos) {
            order.push_back(e);
        }
    }
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0], "inactivity topic 12 command 1");
    EXPECT_EQ(order[1], "postExittimeRoutine 0");
    EXPECT_EQ(order[2], "clearUcuInfo");
    EXPECT_EQ(order.back(), "inactivity topic 12 command 2");
    EXPECT_EQ(std::count(order.begin(), order.end(), "device 6 topic 12 command 1"), 1);
    EXPECT_EQ(std::count(order.begin(), order.end(), "device 0 topic 12 command 1"), 1);
}

TEST_F(QueueTest, SecondDispatcherResults)
{
    startManager();
    const auto result = [](uint32_t topic, uint16_t code, std::vector<uint8_t> data) {
        std::vector<uint8_t> record(VTL_MQTTPAYLOAD_HEADER_SIZE + data.size());
        vtl_encodePayload(record.data(), record.size(), "TESTER", code, topic, data.data(),
                          static_cast<uint32_t>(data.size()));
        program::Received r{};
        program::decodeRecord(record.data(), record.size(), "test", r);
        RegistryLock lock = lockRegistry();
        return DevMgr::getInstance().internalMessageHandler(r);
    };
    EXPECT_EQ(result(TOPIC_DEVICE_MANAGER, 18, {}), -1);
    EXPECT_EQ(result(TOPIC_DEVICE_MANAGER, 29, {}), -1);
    EXPECT_EQ(result(TOPIC_DEVICE_MANAGER, 9, {}), -1);   // below 10
    EXPECT_EQ(result(TOPIC_DEVICE_MANAGER, 252, {}), -1); // above 251
    EXPECT_EQ(result(TOPIC_DEVICE_MANAGER, PERIPHD_CP_TAMPER_OPEN, {1}), 0);
    EXPECT_EQ(result(TOPIC_DEVICE_MANAGER, PERIPHD_CP_TAMPER_OPEN, {}), -1); // no data byte
    EXPECT_EQ(result(TOPIC_DEVICE_MANAGER, PERIPHD_CONFIGURATION, {16, 0, 0}), -1);
    EXPECT_EQ(result(TOPIC_DEVICE_MANAGER, PERIPHD_CONFIGURATION, {}), 0);
    EXPECT_EQ(result(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 2, {0, 0, 0, 0, 1, 0, 0, 0}), -1);
    EXPECT_EQ(result(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, {0, 0, 0, 0, 1, 0, 0, 0}), 0);
    EXPECT_EQ(result(TOPIC_SMART_RULES, 1, {}), -1);
    EXPECT_EQ(Journal::get().count("device 0 topic 5 command 250"), 1u); // the panel got its tamper
}

TEST_F(QueueTest, PendingMarkRecordToRadiod)
{
    const int32_t id = learn(5, 0x11223344, 57);
    setVersion(id, 2);
    startManager();
    Device *magnet = DevMgr::m_deviceDb->getDeviceById(5, 57);
    ASSERT_NE(magnet, nullptr);
    magnet->enablePendingBit();
    shm->Devices[id].status._walkTestRequest = 0;
    shm->Devices[id].status._configurationUpdateRequired = 0;
    magnet->disablePendingBit();
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return r.size() == 2; }));
    std::vector<uint8_t> expected(83, 0);
    expected[0] = 1;
    expected[3] = 1;
    expected[4] = 1; // not the second generation
    expected[5] = 0x44;
    expected[6] = 0x33;
    expected[7] = 0x22;
    expected[8] = 0x11;
    expected[9] = 5;
    expected[10] = 57;
    const std::vector<sim::PeerRecord> records = peer->received();
    EXPECT_EQ(records[0].command, 16);
    EXPECT_EQ(records[0].data, expected);
    expected[3] = 0;
    EXPECT_EQ(records[1].data, expected);
}

TEST_F(QueueTest, CommandDuringStartUpWaitsForIt)
{
    // Waiting in periphd's queue when it starts: handled once the start-up
    // is complete, after the registry has the panel.
    ASSERT_TRUE(peer->send(PERIPHD_PRINT_DB, nullptr, 0, "SERIALD"));
    vtllog::Capture log;
    startManager();
    ASSERT_TRUE(waitFor([&] { return log.contains("Found 1 devices"); }));
    size_t panelAdded = 0;
    size_t printed = 0;
    const std::vector<vtllog::CapturedLine> lines = log.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text.find("Added ControlPanel") != std::string::npos) {
            panelAdded = i;
        }
        if (lines[i].text.find("Print DB is requested") != std::string::npos) {
            printed = i;
        }
    }
    EXPECT_GT(printed, panelAdded);
    EXPECT_GT(panelAdded, 0u);
}

TEST_F(QueueTest, RegistryUnderConcurrentThreads)
{
    // The message thread adds and deletes, a timer thread and a learn thread
    // look devices up and change status fields of one device at once.
    for (uint8_t id = 1; id <= 8; ++id) {
        setVersion(learn(id, 0x1000u + id, 57), 2);
    }
    startManager();
    DeviceDB *db = DevMgr::m_deviceDb;
    const uint8_t kept = 1;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread churn([&] {
        std::mt19937 rng(7);
        while (!stop) {
            const uint8_t id = static_cast<uint8_t>(2 + rng() % 7);
            RegistryLock lock = lockRegistry();
            if (db->getDeviceById(id, 57) != nullptr) {
                db->deleteDevice(static_cast<uint8_t>(1 + id));
            } else {
                db->addDeviceToDeviceDB(id, 57, false, true, false);
            }
        }
    });
    auto field = [&](std::function<void(deviceStatus_s &, int)> set) {
        return std::thread([&, set] {
            for (int i = 1; i <= 400; ++i) {
                RegistryLock lock = lockRegistry();
                Device *d = db->getDeviceById(kept, 57);
                ASSERT_NE(d, nullptr);
                d->modifyStatus([&](deviceStatus_s &s) { set(s, i); });
                for (Device *any : db->getAllDevices()) {
                    (void)any->getGlobalId();
                }
                ++rounds;
            }
        });
    };
    std::thread timer = field([](deviceStatus_s &s, int i) { s._batteryLevel = static_cast<uint8_t>(i % 200 + 1); });
    std::thread learnThread =
        field([](deviceStatus_s &s, int i) { s._temperature = static_cast<int8_t>(i % 100 + 1); });
    std::thread message = field([](deviceStatus_s &s, int) { ++s._configurationUpdateRequired; });
    timer.join();
    learnThread.join();
    message.join();
    stop = true;
    churn.join();
    const deviceStatus_s &s = shm->Devices[1 + kept].status;
    EXPECT_EQ(s._batteryLevel, 400 % 200 + 1);
    EXPECT_EQ(s._temperature, 400 % 100 + 1);
    EXPECT_EQ(s._configurationUpdateRequired, 400u);
    EXPECT_EQ(rounds.load(), 1200);
}

namespace {

// The radio queues as periphd opens them, when another user made them first
// and keeps them open. "/RfMqttQ", which periphd only writes, is refused:
// its radio commands never reach that user. "/DevMqttQ", which periphd
// reads, is made anew: what that user sends never reaches a handler.
TEST_F(PeriphdTest, RadioQueuesAnotherUserMadeFirstAreNeverUsed)
{
    using paneltest::OtherUsersObject;
    const int32_t magnet = learn(5, 0x11223344, 57);
    setVersion(magnet, 2);
    const std::string rfName = boardenv::ipcName(RF_MQTT_QUEUE_NAME);
    const std::string devName = boardenv::ipcName(DEV_MQTT_QUEUE_NAME);
    for (const std::string &name : {rfName, devName}) {
        mq_unlink(name.c_str());
    }
    vtllog::Capture log;
    {
        OtherUsersObject rf(OtherUsersObject::Kind::Queue, rfName, RF_MQTT_QUEUE_MESSAGE_SIZE);
        ASSERT_TRUE(rf.made()) << rf.error();
        EXPECT_NE(PERIPHD_DirectQueueToRadiodInit(), 0);
        EXPECT_TRUE(log.contains("Device Manager: Error Failed to open direct queue for rf errno 1"));
        EXPECT_EQ(rf.waiting(), 0);
        EXPECT_EQ(paneltest::queueOwner(rfName), static_cast<long>(paneltest::kOtherUser));
    }
    for (const std::string &name : {rfName, devName}) {
        mq_unlink(name.c_str());
    }

    OtherUsersObject dev(OtherUsersObject::Kind::Queue, devName, DEV_MQTT_QUEUE_MESSAGE_SIZE);
    ASSERT_TRUE(dev.made()) << dev.error();
    ASSERT_EQ(DevMgr::getInstance().internalInit(), 0);
    EXPECT_EQ(paneltest::queueOwner(devName), static_cast<long>(geteuid()));
    const auto peer = std::make_unique<sim::RadioPeer>();

    const mdl_ovar_msg_type injected = ovar1Message(5, 57, 0x11223344, 6, 6, 3);
    uint8_t record[DEV_MQTT_QUEUE_MESSAGE_SIZE] = {};
    ASSERT_NE(vtl_encodePayload(record, sizeof record, "RADIOD", RADIOD_DEV_CMD_RF_MESSAGE, TOPIC_DEVICE_MANAGER,
                                &injected, sizeof injected),
              0u);
    ASSERT_TRUE(
        dev.send(std::string(reinterpret_cast<const char *>(record), DEV_MQTT_QUEUE_SEND_SIZE(sizeof injected))));
    // radiod's own message after it: handled, and the other user's never.
    ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(5, 57, 0x11223344, 6, 6, 4)));
    ASSERT_TRUE(Journal::get().waitFor("handle 5/57 op 6/6 n 4"));
    EXPECT_EQ(Journal::get().count("handle 5/57 op 6/6 n 3"), 0u);
}

// The threads of a service's start run on its object until the process ends:
// a replacement (a test's double, gone with its case) that does not override
// the start is refused them, with the reason, and starts none; the manager's
// start with such a double fails at once.
TEST_F(QueueTest, AReplacementIsRefusedTheThreadsOfItsStart)
{
    struct BareUpload : DataUpload {
    } upload;
    struct BareRtsp : RtspUpload {
    } rtsp;
    struct BareLogs : Jy5LogsDownloader {
    } logs;
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    const struct {
        const char *start;
        std::function<int()> call;
    } starts[] = {
        {"dataUploadThread_init", [&] { return upload.dataUploadThread_init(); }},
        {"OfflineRtspUpload_init", [&] { return rtsp.OfflineRtspUpload_init(); }},
        {"Jy5LogsDownloader::initialize", [&] { return logs.initialize(); }},
    };
    for (const auto &s : starts) {
        vtllog::Capture log;
        const auto before = threads();
        EXPECT_EQ(s.call(), -1) << s.start;
        EXPECT_EQ(threads(), before) << s.start;
        EXPECT_TRUE(log.contains(std::string(s.start) + " refused: a replacement instance starts no thread"))
            << s.start;
    }

    DataUpload::setInstance(&upload);
    EXPECT_EQ(DevMgr::getInstance().internalInit(), -1);
    DataUpload::setInstance(nullptr);
}

// A process that ends with exit() (a test's, a fuzz target's) destroys its
// static objects while periphd's process-wide threads and timers still run
// (the battery events' timer fires every second until the end). Each row runs
// in a fresh copy of the test program, which removes its own board and exits.
void leaveTheBoard(const std::string &root)
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// The time check of every event such a timer builds, in two threads that go
// on through the exit.
[[noreturn]] void checkEventTimesThroughTheExit(const std::string &root)
{
    unsetenv("TZ"); // the library sets the board's zone itself
    std::atomic<int> checks{0};
    for (int i = 0; i < 2; ++i) {
        std::thread([&checks] {
            for (;;) {
                vtlutils_isSynchedTime(board_time());
                ++checks;
            }
        }).detach();
    }
    while (checks.load() < 100) {
        std::this_thread::yield();
    }
    // A fault met during the exit may leave the copy hung in its report:
    // it ends anyway, and the case fails. The bound is far beyond a
    // sanitizer build's exit on a busy machine, and within the case's.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::_Exit(2);
    }).detach();
    leaveTheBoard(root);
    std::exit(0);
}

// The manager's registry, which the message and upload threads and the
// devices' timers use, as an exit hook registered before the manager was
// made finds it: after every object made later has been destroyed.
DeviceDB *g_registryMade = nullptr;

void lookUpTheRegistryAtTheEnd()
{
    const RegistryLock lock = lockRegistry();
    if (DevMgr::m_deviceDb != g_registryMade || DevMgr::m_deviceDb->size() != 0) {
        std::_Exit(3);
    }
}

[[noreturn]] void makeTheManagerThenExit(const std::string &root)
{
    std::atexit(lookUpTheRegistryAtTheEnd);
    DevMgr::getInstance();
    DevMgr::m_deviceDb = g_registryMade = new DeviceDB();
    leaveTheBoard(root);
    std::exit(0);
}

TEST(PeriphdExit, WhatItsThreadsUseIsThereThroughTheExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    paneltest::TempBoardRoot board;
    const struct {
        const char *what;
        void (*run)(const std::string &root);
    } rows[] = {
        {"the time check of the events", checkEventTimesThroughTheExit},
        {"the manager's registry", makeTheManagerThenExit},
    };
    for (const auto &row : rows) {
        EXPECT_EXIT(row.run(board.root()), ::testing::ExitedWithCode(0), "") << row.what;
    }
}

} // namespace
