// Learning a peripheral through the learn thread and its state tables, with
// radiod played by the radio peer on the real queues and a real broker.
#include "board_time.h"
#include "learn/DeviceLearnThread.h"
#include "periphd_fixture.h"
#include "radiod_vtl.h"
#include "vtllog_capture.h"

#include <map>

using namespace periphdtest;

namespace {

constexpr uint32_t kPanelSerial = 0x00ABCDEF;

class LearnTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        shm->panelParameters.panel_config_serialNumber = kPanelSerial;
        shm->panelParameters.virtualSerialNumber = 0;
    }
    // Board time nearly stopped: the learn timer runs only when the test
    // steps it.
    void useBoardTime()
    {
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0);
    }
    DeviceLearnThread &thread() { return DeviceLearnThread::instance(); }
    bool waitState(uint32_t state, uint32_t serial)
    {
        for (int i = 0; i < 2000; ++i) {
            if (thread().currentState() == state && thread().candidateSerial() == serial) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool waitRow(uint32_t serial, uint8_t status, uint8_t &globalId)
    {
        for (int i = 0; i < 2000; ++i) {
            globalId = DeviceLearnThread::findDeviceInShMem(serial, status);
            if (globalId != 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The radio messages periphd sent with an opcode and sub-opcode.
    std::vector<mdl_ovar_msg_type> sent(uint8_t opcode, uint8_t subOpcode)
    {
        return sentIn(peer->received(), opcode, subOpcode);
    }
    static std::vector<mdl_ovar_msg_type> sentIn(const std::vector<sim::PeerRecord> &records, uint8_t opcode,
                                                 uint8_t subOpcode)
    {
        std::vector<mdl_ovar_msg_type> out;
        for (const sim::PeerRecord &r : records) {
            mdl_ovar_msg_type m{};
            std::memcpy(&m, r.data.data(), std::min(r.data.size(), sizeof m));
            if (r.command == 0 && m.opcode == opcode && m.subOpcode == subOpcode) {
                out.push_back(m);
            }
        }
        return out;
    }
    bool waitSent(uint8_t opcode, uint8_t subOpcode, size_t count = 1)
    {
        return peer->waitFor([&](const std::vector<sim::PeerRecord> &records) {
            return sentIn(records, opcode, subOpcode).size() >= count;
        });
    }
    bool waitFor(const std::function<bool()> &done)
    {
        for (int i = 0; i < 2000; ++i) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    size_t failedExits() { return failedExitsIn(spy->records()); }
    static size_t failedExitsIn(const std::vector<paneltest::SpyRecord> &records)
    {
        size_t n = 0;
        for (const auto &r : records) {
            n += r.topic == "Process/DEVICE_MANAGER" && r.command == PERIPHD_EXIT_LEARN_MODE &&
                         r.data == std::vector<uint8_t>(12, 0)
                     ? 1
                     : 0;
        }
        return n;
    }
    bool waitFailedExits(size_t n)
    {
        return spy->waitFor(
            [&](const std::vector<paneltest::SpyRecord> &records) { return failedExitsIn(records) >= n; });
    }
};

// A learn message of the first generations: constant data (7), slave learn
// (8) or handshake (2) of a device.
mdl_ovar_msg_type learnMessage(uint8_t subOpcode, uint32_t serial, uint8_t type, uint8_t rfId,
                               uint8_t protocol = MDL_OVAR1)
{
    mdl_ovar_msg_type m = ovar1Message(rfId, type, serial, 6, subOpcode, 1);
    m.protocol = protocol;
    std::memcpy(m.payload, &serial, sizeof serial);
    m.payload[4] = type;
    return m;
}

std::vector<uint8_t> le32(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
        }
    }
    return out;
}

} // namespace

TEST_F(LearnTest, AnOvar1MagnetIsLearnedFromConstantDataToItsHandshake)
{
    startManager();
    const uint32_t serial = 0x00C0FFEE;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_LEARN_MODE, le32({0}));
    ASSERT_TRUE(Journal::get().waitFor("panelStatus 8"));
    EXPECT_EQ(vtldb_getLearnMode(), 1u);

    // Constant data: the candidate and its learn timer.
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, serial, 57, 0)));
    ASSERT_TRUE(waitState(1, serial));

    // Slave learn: a candidate row and the master learn to radiod.
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(8, serial, 57, 0)));
    uint8_t gid = 0;
    ASSERT_TRUE(waitRow(serial, LEARNED_STATE_CANDIDATE, gid));
    ASSERT_TRUE(waitSent(6, 9));
    const mdl_ovar_msg_type ml = sent(6, 9).front();
    const uint8_t localId = shm->Devices[gid].localId;
    EXPECT_EQ(ml.isBroadcast, 1);
    EXPECT_EQ(ml.payloadLength, 10u);
    EXPECT_EQ(std::vector<uint8_t>(ml.payload, ml.payload + 10),
              (std::vector<uint8_t>{0xEE, 0xFF, 0xC0, 0x00, 0xEF, 0xCD, 0xAB, localId, 0xEE, 57}));
    ASSERT_TRUE(waitState(2, serial));

    // The second constant data completes.
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, serial, 57, localId)));
    ASSERT_TRUE(waitState(0, 0));
    EXPECT_EQ(shm->Devices[gid].status._learned, LEARNED_STATE_LEARNED);
    {
        RegistryLock lock = lockRegistry();
        EXPECT_NE(DevMgr::m_deviceDb->getDeviceById(localId, 57), nullptr);
    }
    ASSERT_TRUE(waitSent(6, 2));
    const mdl_ovar_msg_type hs = sent(6, 2).back();
    EXPECT_EQ(hs.rfId, localId);
    EXPECT_EQ(hs.openRxTime, 5);
    const std::vector<uint8_t> goodBeep = {254, 0};
    EXPECT_TRUE(published("Process/FRONTD_TOPIC", 0, nullptr, &goodBeep));
    std::vector<uint8_t> exit = le32({1, gid, 0});
    EXPECT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_EXIT_LEARN_MODE, nullptr, &exit));
    EXPECT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &records) {
        const std::vector<std::string> codes = eventCodesIn(records);
        return std::find(codes.begin(), codes.end(), "PDE") != codes.end();
    }));
    EXPECT_TRUE(Journal::get().waitFor("deviceAdded " + std::to_string(localId) + "/57 " + std::to_string(serial)));

    // periphd's own exit record ends the learn mode.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_EXIT_LEARN_MODE, exit, "PERIPHD");
    ASSERT_TRUE(Journal::get().waitFor("panelStatus 9"));
    EXPECT_EQ(vtldb_getLearnMode(), 0u);
    EXPECT_EQ(DevMgr::getIpmModeLearnigDevData().word0, 14u);
}

TEST_F(LearnTest, FailedAttemptsEndWithoutARow)
{
    useBoardTime();
    startManager();
    vtllog::Capture log;

    // No second constant data within 10 s: the candidate row goes, the learn
    // mode ends with result 0, the front panel beeps bad.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_LEARN_MODE, le32({0}));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, 0x1001, 57, 0)));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(8, 0x1001, 57, 0)));
    uint8_t gid = 0;
    ASSERT_TRUE(waitRow(0x1001, LEARNED_STATE_CANDIDATE, gid));
    ASSERT_TRUE(waitState(2, 0x1001));
    ASSERT_EQ(board_timeAdvance(9000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(failedExits(), 0u);
    ASSERT_EQ(board_timeAdvance(1100), 0);
    ASSERT_TRUE(waitFailedExits(1));
    EXPECT_EQ(DeviceLearnThread::findDeviceInShMem(0x1001, LEARNED_STATE_CANDIDATE), 0);
    EXPECT_EQ(thread().currentState(), 0u);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_EXIT_LEARN_MODE, std::vector<uint8_t>(12, 0), "PERIPHD");
    ASSERT_TRUE(Journal::get().waitFor("panelStatus 11"));
    const std::vector<uint8_t> badBeep = {99, 0};
    EXPECT_TRUE(published("Process/FRONTD_TOPIC", 0, nullptr, &badBeep));

    // A device that is already learned ends the attempt at once.
    learn(9, 0x2002, 57);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_LEARN_MODE, le32({0}));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, 0x2002, 57, 0)));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(8, 0x2002, 57, 0)));
    ASSERT_TRUE(waitFor([&] { return log.contains("Device already exists - Exit learning mode unsuccessfully"); }));
    ASSERT_EQ(board_timeAdvance(10), 0);
    ASSERT_TRUE(waitFailedExits(2));

    // The one-device mode refuses another type; a fog generator is learned
    // in no other mode.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_IPM_LEARN_MODE, le32({0, 57, 7}));
    ASSERT_TRUE(waitFor([] { return vtldb_getLearnMode() == 2; }));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, 0x3003, 58, 0)));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(8, 0x3003, 58, 0)));
    ASSERT_TRUE(waitFor([&] { return log.contains("Wrong device type in IPM mode, requiredDev:0x39, RealDev:0x3a"); }));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_LEARN_MODE, le32({0}));
    ASSERT_TRUE(waitFor([] { return vtldb_getLearnMode() == 1; }));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, 0x4004, 70, 0)));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(8, 0x4004, 70, 0)));
    ASSERT_TRUE(waitState(2, 0x4004)); // the slave learn was refused
    EXPECT_EQ(DeviceLearnThread::findDeviceInShMem(0x3003, LEARNED_STATE_CANDIDATE), 0);
    EXPECT_EQ(DeviceLearnThread::findDeviceInShMem(0x4004, LEARNED_STATE_CANDIDATE), 0);
    ASSERT_EQ(board_timeAdvance(10100), 0);
    ASSERT_TRUE(waitFailedExits(3));

    // A tag reader older than 6.1.0 is removed at its second constant data.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_LQ5_LEARN_MODE, {});
    ASSERT_TRUE(waitFor([] { return vtldb_getLearnMode() == 3; }));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, 0x5005, 40, 0)));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(8, 0x5005, 40, 0)));
    ASSERT_TRUE(waitRow(0x5005, LEARNED_STATE_CANDIDATE, gid));
    mdl_ovar_msg_type old = learnMessage(7, 0x5005, 40, shm->Devices[gid].localId);
    old.payload[9] = 3; // 3.0.0: 196608
    ASSERT_TRUE(peer->sendRadioMessage(old));
    ASSERT_TRUE(waitFor([&] { return log.contains("LQ5 version not supported, must be more than 6.1.0"); }));
    EXPECT_EQ(DeviceLearnThread::findDeviceInShMem(0x5005, LEARNED_STATE_CANDIDATE), 0);
    EXPECT_EQ(DeviceLearnThread::findDeviceInShMem(0x5005, LEARNED_STATE_LEARNED), 0);
}

TEST_F(LearnTest, AFullLearnQueueNeverHoldsTheMessageThread)
{
    startManager();
    // The learn thread waits for the registry that the test holds: the queue
    // fills, and a further record is dropped after a short wait.
    RegistryLock lock = lockRegistry();
    std::vector<uint8_t> record(VTL_MQTTPAYLOAD_HEADER_SIZE + 9 + 4, 0);
    const uint8_t event[9] = {};
    vtl_encodePayload(record.data(), record.size(), "RADIOD", PERIPHD_RF_EVENT, TOPIC_DEVICE_MANAGER, event, 9);
    int refused = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        refused += deviceLearn_SendMessageToMq(record.data(), static_cast<uint32_t>(record.size())) != 0 ? 1 : 0;
    }
    EXPECT_GE(refused, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(LearnTables, EveryGenerationsCellsAndNextStates)
{
    const std::map<std::string, std::string> shortName = {{"illegalMsgHandler", "I"},
                                                          {"newCdtHandler", "N"},
                                                          {"firstCDMsgHandler", "F"},
                                                          {"startLearningMsgHandler", "S"},
                                                          {"slHandler", "L"},
                                                          {"hsHandler", "H"},
                                                          {"secondCdtHandler", "C"},
                                                          {"wrongStateSLOvar2MsgHandler", "W"},
                                                          {"secondCdtOvar1PlusHandler", "P"},
                                                          {"secondCdtOvar2PlusHandler", "Q"},
                                                          {"establishEncryptionHandler", "E"},
                                                          {"none", "-"}};
    // Per state, events 1 to 7: handler and next state.
    const std::map<uint32_t, std::vector<std::string>> expected = {
        {MDL_OVAR1,
         {"N1 I0 I0 N1 I0 I0", "N1 L2 I1 N1 I1 I1", "C0 L2 H3 N1 I2 I2", "C0 I3 I3 N1 I3 I3", "N1 I0 I0 N1 I0 I0"}},
        {MDL_OVAR1_OLD,
         {"F0 S2 I0 F0 S2 I0", "I0 I0 I0 I0 I0 I0", "C0 L2 H3 F1 S2 I2", "C0 I3 I3 F0 I3 I3", "I0 I0 I0 I0 I0 I0"}},
        {MDL_OVAR2,
         {"F0 S2 I0 F0 S2 I0", "I0 I0 I0 I0 I0 I0", "C0 W2 H3 I0 I0 I0", "C0 W3 I3 I3 I3 I3", "-0 -0 -0 -0 -0 -0"}},
        {MDL_OVAR1_PLUS,
         {"N1 I0 I0 N1 I0 I0 I0", "N1 L3 I1 N1 I1 I1 I1", "I0 I0 I0 I0 I0 I0 I0", "P4 L3 I3 N1 I3 I3 I0",
          "N1 I4 I4 N1 I4 I4 E0"}},
        {MDL_OVAR2_PLUS,
         {"F0 S3 I0 F0 S3 I0", "I0 I0 I0 I0 I0 I0", "I0 I0 I0 I0 I0 I0", "Q0 W3 I3 F0 I3 I3", "-0 -0 -0 -0 -0 -0"}},
    };
    for (const auto &table : expected) {
        const uint32_t events = table.first == MDL_OVAR1_PLUS ? 7 : 6;
        for (uint32_t state = 0; state < 5; ++state) {
            std::string row;
            for (uint32_t event = 1; event <= events; ++event) {
                const DeviceLearnThread::Cell &c = DeviceLearnThread::cell(table.first, state, event);
                row += (event > 1 ? " " : "") + shortName.at(c.name) + std::to_string(c.next);
            }
            EXPECT_EQ(row, table.second[state]) << "protocol " << table.first << " state " << state;
        }
    }
    // An unknown generation uses the first generation's table.
    EXPECT_STREQ(DeviceLearnThread::cell(9, 2, 1).name, "secondCdtHandler");
}

TEST_F(LearnTest, Ovar1PlusWaitsForTheEncryptionResult)
{
    useBoardTime();
    startManager();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_LEARN_MODE, le32({0}));
    const auto attempt = [&](uint32_t serial, uint8_t &gid, uint8_t &localId) {
        ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, serial, 83, 0, MDL_OVAR1_PLUS)));
        ASSERT_TRUE(peer->sendRadioMessage(learnMessage(8, serial, 83, 0, MDL_OVAR1_PLUS)));
        ASSERT_TRUE(waitRow(serial, LEARNED_STATE_CANDIDATE, gid));
        ASSERT_TRUE(waitState(3, serial));
        localId = shm->Devices[gid].localId;
        ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, serial, 83, localId, MDL_OVAR1_PLUS)));
        ASSERT_TRUE(waitState(4, serial));
    };
    uint8_t gid = 0;
    uint8_t localId = 0;
    attempt(0x6006, gid, localId);
    // radiod is asked to establish the encryption: serial, id, type.
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &records) {
        for (const auto &r : records) {
            if (r.command == RADIOD_MQTT_API_CMD_TYPE_ESTABLISH_ENCRYPTION) {
                return true;
            }
        }
        return false;
    }));
    for (const auto &r : peer->received()) {
        if (r.command == RADIOD_MQTT_API_CMD_TYPE_ESTABLISH_ENCRYPTION) {
            EXPECT_EQ(r.data, (std::vector<uint8_t>{0x06, 0x60, 0, 0, localId, 83}));
        }
    }
    // Code 5: attached, learned.
    ASSERT_TRUE(peer->sendEvent({5, 0, 0, 0, 0, localId, 83, 0, 0}));
    ASSERT_TRUE(waitState(0, 0));
    EXPECT_EQ(shm->Devices[gid].status._learned, LEARNED_STATE_LEARNED);
    std::vector<uint8_t> add = {localId, 0, 0, 0, 83, 0, 0, 0};
    EXPECT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_ADD_DEVICE_TO_MAP, nullptr, &add));
    std::vector<uint8_t> exit = le32({1, gid, 0});
    EXPECT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_EXIT_LEARN_MODE, nullptr, &exit));
    EXPECT_TRUE(Journal::get().waitFor("deviceInfoReport " + std::to_string(gid)));

    // Another code: the attempt fails and its row goes.
    attempt(0x7007, gid, localId);
    ASSERT_TRUE(peer->sendEvent({6, 0, 0, 0, 0, localId, 83, 0, 0}));
    ASSERT_TRUE(waitFailedExits(1));
    EXPECT_EQ(DeviceLearnThread::findDeviceInShMem(0x7007, LEARNED_STATE_CANDIDATE), 0);

    // The one-device mode of a Danalock waits 20 s, not 10.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_IPM_LEARN_MODE, le32({0, 87, 2}));
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &records) {
        for (const auto &r : records) {
            if (r.command == RADIOD_MQTT_API_CMD_TYPE_CLEAR_RF_MESSAGES_QUEUE) {
                return true;
            }
        }
        return false;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the thread took the record
    ASSERT_EQ(board_timeAdvance(19000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(failedExits(), 1u);
    ASSERT_EQ(board_timeAdvance(1100), 0);
    EXPECT_TRUE(waitFailedExits(2));
}
