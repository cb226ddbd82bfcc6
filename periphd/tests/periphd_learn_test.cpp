// Learning a peripheral through the learn thread and its state tables, with
// radiod played by the radio peer on the real queues and a real broker.
#include "DeviceRfMessage.h"
#include "Ovar1Cipher.h"
#include "board_time.h"
#include "db_const_data.h"
#include "learn/DeviceLearnThread.h"
#include "periphd_fixture.h"
#include "radiod_vtl.h"
#include "vtllog_capture.h"

#include <map>
#include <openssl/evp.h>
#include <sys/stat.h>

using namespace periphdtest;

namespace {

// The master-learn payloads checked below carry this number: EF CD AB, low byte first, for the
// Ovar1 generations, and 00 AB CD EF, high byte first, for the Ovar2 ones.
constexpr uint32_t kPanelSerial = 0x00ABCDEF;

// Drives the learn thread from outside: the peer sends radio messages and records what is sent to
// radiod, the spy records what is published on the broker, and shm shows the device rows. The
// counting helpers look at everything recorded since the start of a test, so a later step must ask
// for a higher total.
class LearnTest : public ManagerTest {
  protected:
    // The base set-up comes first because shm is used right after it. The serial numbers are in
    // place before a test calls startManager.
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
        // At this rate a real second moves the board clock by about 1 ms, so the short real sleeps
        // in the tests don't bring a 10 s learn timer any closer to its end.
        ASSERT_EQ(board_timeSetRate(0.001), 0);
    }
    DeviceLearnThread &thread() { return DeviceLearnThread::instance(); }
    // State and candidate must match in the same poll. The pair 0, 0 means that no attempt is
    // running, while a state above 0 is waited for with the serial under test, so that an earlier
    // candidate in the same state does not satisfy the wait.
    bool waitState(uint32_t state, uint32_t serial)
    {
        return waitFor([&] { return thread().currentState() == state && thread().candidateSerial() == serial; });
    }
    // A global id of 0 stands for "no such row", so globalId is written on each poll and is 0 when
    // the wait runs out. The status is part of the search: a row that turned from candidate to
    // learned is no longer found as a candidate.
    bool waitRow(uint32_t serial, uint8_t status, uint8_t &globalId)
    {
        return waitFor([&] { return (globalId = DeviceLearnThread::findDeviceInShMem(serial, status)) != 0; });
    }
    // The radio messages periphd sent with an opcode and sub-opcode.
    std::vector<mdl_ovar_msg_type> sent(uint8_t opcode, uint8_t subOpcode)
    {
        return sentIn(peer->received(), opcode, subOpcode);
    }
    static std::vector<mdl_ovar_msg_type> sentIn(const std::vector<sim::PeerRecord> &records, uint8_t opcode,
                                                 uint8_t subOpcode)
    {
        return radioMessagesIn(records, opcode, subOpcode);
    }
    // Counts matching messages from the beginning of the peer's record, not from the time of the
    // call. A test that repeats a message must raise the count or cut the records itself.
    bool waitSent(uint8_t opcode, uint8_t subOpcode, size_t count = 1)
    {
        return peer->waitFor([&](const std::vector<sim::PeerRecord> &records) {
            return sentIn(records, opcode, subOpcode).size() >= count;
        });
    }
    size_t failedExits() { return failedExitsIn(spy->records()); }
    // A failed attempt is published as an exit record of twelve zero bytes, three 32-bit words
    // with result 0. A successful one starts with 1 and the global id, so it is not counted here.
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
    // Waits for a running total: a test with three failures waits for 1, then 2, then 3.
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
    // The device serial goes both into the message head and, low byte first, into payload bytes 0
    // to 3, with the type in byte 4. The rfId is 0 until the device has been given an id; the
    // second constant data carries that id.
    mdl_ovar_msg_type m = ovar1Message(rfId, type, serial, 6, subOpcode, 1);
    m.protocol = protocol;
    std::memcpy(m.payload, &serial, sizeof serial);
    m.payload[4] = type;
    return m;
}

// Packs words low byte first, as the manager's command data is laid out. For example le32({0, 57,
// 7}) gives 00 00 00 00 39 00 00 00 07 00 00 00.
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

// Walks the first generation's table along its good path: constant data 0 to 1, slave learn 1 to
// 2, second constant data 2 to 0. Each message is sent only after the state of the one before has
// been seen, since the same sub-opcode 7 means something else in state 0 than in state 2.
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
    // The local id is chosen by periphd when it makes the candidate row, so the test can only read
    // it from shared memory once the row exists.
    const uint8_t localId = shm->Devices[gid].localId;
    EXPECT_EQ(ml.isBroadcast, 1);
    EXPECT_EQ(ml.payloadLength, 10u);
    // In order: the device serial low byte first (EE FF C0 00), three bytes of the panel serial
    // (EF CD AB), the id given to the device, the low byte of the device serial once more, and the
    // type.
    EXPECT_EQ(std::vector<uint8_t>(ml.payload, ml.payload + 10),
              (std::vector<uint8_t>{0xEE, 0xFF, 0xC0, 0x00, 0xEF, 0xCD, 0xAB, localId, 0xEE, 57}));
    ASSERT_TRUE(waitState(2, serial));

    // The second constant data completes.
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, serial, 57, localId)));
    ASSERT_TRUE(waitState(0, 0));
    // The candidate row itself turns into the learned one, so the global id read earlier stays
    // valid.
    EXPECT_EQ(shm->Devices[gid].status._learned, LEARNED_STATE_LEARNED);
    {
        // The device registry is shared with the manager's threads, so it is looked up under the
        // lock. The braces let the lock go before the next wait, as the learn thread needs it to
        // go on.
        RegistryLock lock = lockRegistry();
        EXPECT_NE(DevMgr::m_deviceDb->getDeviceById(localId, 57), nullptr);
    }
    ASSERT_TRUE(waitSent(6, 2));
    const mdl_ovar_msg_type hs = sent(6, 2).back();
    EXPECT_EQ(hs.rfId, localId);
    EXPECT_EQ(hs.openRxTime, 5);
    const std::vector<uint8_t> goodBeep = {254, 0};
    EXPECT_TRUE(published("Process/FRONTD_TOPIC", 0, nullptr, &goodBeep));
    // The exit record of a success: result 1, the global id of the new row, and 0.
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

// One manager and one log serve all the cases here, so the order matters: the failed exits add up
// to 1, 2 and 3, and the refused slave learns to three.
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
    // 9000 ms stays below the 10 s limit, and the further 1100 ms make 10100 ms, just past it. The
    // two steps show that the timer ends neither too early nor much too late.
    ASSERT_EQ(board_timeAdvance(9000), 0);
    // There is no event to wait for when nothing should happen, so real time is given for a
    // wrongly early exit record to reach the spy before the count is checked.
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
    // A step of 10 ms is enough here, against the 10 s of the timeout above: the refusal itself
    // ends the attempt.
    ASSERT_EQ(board_timeAdvance(10), 0);
    ASSERT_TRUE(waitFailedExits(2));

    // The one-device mode refuses another type; a fog generator is learned
    // in no other mode.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_IPM_LEARN_MODE, le32({0, 57, 7}));
    // The mode is awaited before the device speaks, so that its messages are judged by the rules
    // of the new mode and not of the one before.
    ASSERT_TRUE(waitFor([] { return vtldb_getLearnMode() == 2; }));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, 0x3003, 58, 0)));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(8, 0x3003, 58, 0)));
    // The log shows the types in hexadecimal: 0x39 is the required 57, 0x3a the 58 that was sent.
    ASSERT_TRUE(waitFor([&] { return log.contains("Wrong device type in IPM mode, requiredDev:0x39, RealDev:0x3a"); }));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_LEARN_MODE, le32({0}));
    ASSERT_TRUE(waitFor([] { return vtldb_getLearnMode() == 1; }));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, 0x4004, 70, 0)));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(8, 0x4004, 70, 0)));
    // The slave learn was refused (the third refusal of this test): the
    // state alone would also read 2 while the constant data is handled.
    ASSERT_TRUE(waitFor([&] { return log.count("Event handler failed for message number: 2") >= 3; }));
    // A refused slave learn still moves on to the next state of its table cell, so the attempt
    // stays in state 2 without a row and only the timer ends it.
    ASSERT_TRUE(waitState(2, 0x4004));
    EXPECT_EQ(DeviceLearnThread::findDeviceInShMem(0x3003, LEARNED_STATE_CANDIDATE), 0);
    EXPECT_EQ(DeviceLearnThread::findDeviceInShMem(0x4004, LEARNED_STATE_CANDIDATE), 0);
    // The 10.1 s run past the timer of the attempt that stayed open, which brings the third failed
    // exit.
    ASSERT_EQ(board_timeAdvance(10100), 0);
    ASSERT_TRUE(waitFailedExits(3));

    // A tag reader older than 6.1.0 is removed at its second constant data.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_LQ5_LEARN_MODE, {});
    ASSERT_TRUE(waitFor([] { return vtldb_getLearnMode() == 3; }));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, 0x5005, 40, 0)));
    ASSERT_TRUE(peer->sendRadioMessage(learnMessage(8, 0x5005, 40, 0)));
    ASSERT_TRUE(waitRow(0x5005, LEARNED_STATE_CANDIDATE, gid));
    // The version is checked with the second constant data, so the message must carry the id from
    // the candidate row.
    mdl_ovar_msg_type old = learnMessage(7, 0x5005, 40, shm->Devices[gid].localId);
    // Byte 9 is the major number of the software version; the others stay 0. As one number that is
    // 3 x 65536 = 196608.
    old.payload[9] = 3; // 3.0.0: 196608
    ASSERT_TRUE(peer->sendRadioMessage(old));
    ASSERT_TRUE(waitFor([&] { return log.contains("LQ5 version not supported, must be more than 6.1.0"); }));
    // Both states are looked up, as the row must neither stay a candidate nor have become a
    // learned device.
    EXPECT_EQ(DeviceLearnThread::findDeviceInShMem(0x5005, LEARNED_STATE_CANDIDATE), 0);
    EXPECT_EQ(DeviceLearnThread::findDeviceInShMem(0x5005, LEARNED_STATE_LEARNED), 0);
}

// The send function must report a full queue after a bounded wait instead of blocking its caller.
// The registry lock is a local of the test body, so it is released before the fixture is taken
// down and the learn thread can go on.
TEST_F(LearnTest, AFullLearnQueueNeverHoldsTheMessageThread)
{
    startManager();
    // The learn thread waits for the registry that the test holds: the queue
    // fills, and a further record is dropped after a short wait.
    RegistryLock lock = lockRegistry();
    // Room for the payload header, the nine event bytes and four bytes more; vtl_encodePayload is
    // given the full size of the buffer.
    std::vector<uint8_t> record(VTL_MQTTPAYLOAD_HEADER_SIZE + 9 + 4, 0);
    const uint8_t event[9] = {};
    vtl_encodePayload(record.data(), record.size(), "RADIOD", PERIPHD_RF_EVENT, TOPIC_DEVICE_MANAGER, event, 9);
    int refused = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        // Any result other than 0 counts as refused.
        refused += deviceLearn_SendMessageToMq(record.data(), static_cast<uint32_t>(record.size())) != 0 ? 1 : 0;
    }
    // At most six of the eight records may be taken. That covers those waiting in the queue and
    // any that the learn thread took out before it stopped at the registry. The exact split
    // depends on timing, hence a lower limit and not an exact count.
    EXPECT_GE(refused, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Needs neither fixture nor manager, as it only reads the static tables. Any change of a handler
// or a next state must be made here too.
TEST(LearnTables, EveryGenerationsCellsAndNextStates)
{
    // Handler names are looked up with at(), which throws for an unknown name, so a new handler
    // has to be given a letter here before the test can pass.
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
        // Only the Ovar1+ table has event 7, the encryption result, so its rows are one cell
        // longer.
        const uint32_t events = table.first == MDL_OVAR1_PLUS ? 7 : 6;
        for (uint32_t state = 0; state < 5; ++state) {
            std::string row;
            // Events count from 1, states from 0.
            for (uint32_t event = 1; event <= events; ++event) {
                const DeviceLearnThread::Cell &c = DeviceLearnThread::cell(table.first, state, event);
                // Builds a row such as "C0 L2 H3 N1 I2 I2", to be compared as text. The first
                // generation's good path reads N1 in state 0, L2 in state 1 and C0 in state 2;
                // that of Ovar1+ reads N1, L3, P4 and then E0 for event 7.
                row += (event > 1 ? " " : "") + shortName.at(c.name) + std::to_string(c.next);
            }
            EXPECT_EQ(row, table.second[state]) << "protocol " << table.first << " state " << state;
        }
    }
    // An unknown generation uses the first generation's table.
    EXPECT_STREQ(DeviceLearnThread::cell(9, 2, 1).name, "secondCdtHandler");
}

// Ovar1+ has one step more than the first generation: after the second constant data the attempt
// rests in state 4 until radiod reports how the encryption went. The row stays a candidate until
// then.
TEST_F(LearnTest, Ovar1PlusWaitsForTheEncryptionResult)
{
    useBoardTime();
    startManager();
    vtllog::Capture log;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_LEARN_MODE, le32({0}));
    // Brings a device as far as state 4 and hands back its row and local id. The lambda returns
    // nothing because the ASSERT macros need a void function.
    const auto attempt = [&](uint32_t serial, uint8_t &gid, uint8_t &localId) {
        ASSERT_TRUE(peer->sendRadioMessage(learnMessage(7, serial, 83, 0, MDL_OVAR1_PLUS)));
        ASSERT_TRUE(peer->sendRadioMessage(learnMessage(8, serial, 83, 0, MDL_OVAR1_PLUS)));
        ASSERT_TRUE(waitRow(serial, LEARNED_STATE_CANDIDATE, gid));
        // The slave learn leads to state 3 here, not 2 as in the first generation.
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
            // The serial 0x6006 goes low byte first as 06 60 00 00, followed by the local id and
            // the type.
            EXPECT_EQ(r.data, (std::vector<uint8_t>{0x06, 0x60, 0, 0, localId, 83}));
        }
    }
    // Code 5: attached, learned.
    ASSERT_TRUE(peer->sendEvent({5, 0, 0, 0, 0, localId, 83, 0, 0}));
    ASSERT_TRUE(waitState(0, 0));
    EXPECT_EQ(shm->Devices[gid].status._learned, LEARNED_STATE_LEARNED);
    // Two 32-bit words, low byte first: the local id and the type. The manager is told to add the
    // device to its map through this record.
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
    // The log line is awaited before the clock is moved: a step made before the timer is set would
    // not count towards its 20 s.
    ASSERT_TRUE(waitFor([&] { return log.contains("Learn timer set to 20 s"); }));
    ASSERT_EQ(board_timeAdvance(19000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The one failed exit is that of the refused encryption above. After 19 s the 10 s limit would
    // long have added a second one.
    EXPECT_EQ(failedExits(), 1u);
    // 19000 + 1100 = 20100 ms, just past the 20 s.
    ASSERT_EQ(board_timeAdvance(1100), 0);
    EXPECT_TRUE(waitFailedExits(2));
}

// Calls the builders directly and compares what reaches radiod byte by byte, so a change of a
// payload layout shows up here. A count of the peer's records is taken before each send to find
// the new one.
TEST_F(LearnTest, MessageBuildersAreByteExact)
{
    startManager();
    vtllog::Capture log;
    // Master learns of every generation, and the Ux3 keyfob's own layout on
    // the first generation only.
    struct Learn {
        mdl_ovar_protocol_enum protocol;
        uint8_t type;
        uint8_t opcode;
        std::vector<uint8_t> payload;
    };
    // The builder is called with serial 0x11223344 and id 9. MDL_OVAR1_OLD leaves out the device
    // serial; MDL_OVAR2 has both serials high byte first and a closing 0; MDL_OVAR2_PLUS has the
    // device serial low byte first but the panel's high byte first. The keyfob row of
    // MDL_OVAR1_PLUS has 33 22 11 from its own serial in place of the panel bytes, and id 32
    // instead of 9.
    const Learn learns[] = {
        {MDL_OVAR1, 57, 6, {0x44, 0x33, 0x22, 0x11, 0xEF, 0xCD, 0xAB, 9, 0x44, 57}},
        {MDL_OVAR1_PLUS, 0x3D, 6, {0x44, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11, 32, 0x44, 0x3D}},
        {MDL_OVAR1_OLD, 0x3D, 3, {0xEF, 0xCD, 0xAB, 9, 0x44, 0x3D}},
        {MDL_OVAR2, 58, 3, {0x11, 0x22, 0x33, 0x44, 0x00, 0xAB, 0xCD, 0xEF, 9, 0x44, 58, 0}},
        {MDL_OVAR2_PLUS, 85, 6, {0x44, 0x33, 0x22, 0x11, 0x00, 0xAB, 0xCD, 0xEF, 9, 0x44, 85}},
    };
    for (const Learn &l : learns) {
        // The count before the call is also the index of the first record that comes after it.
        const size_t before = peer->received().size();
        ASSERT_EQ(deviceRfMessage_BuildMasterLearnMsg2Send(0x11223344, kPanelSerial, l.type, 9, l.protocol), 0);
        ASSERT_TRUE(peer->waitFor([&](const std::vector<sim::PeerRecord> &r) { return r.size() > before; }));
        mdl_ovar_msg_type m{};
        std::memcpy(&m, peer->received()[before].data.data(), sizeof m);
        EXPECT_EQ(m.protocol, l.protocol);
        EXPECT_EQ(m.opcode, l.opcode);
        EXPECT_EQ(m.isBroadcast, 1);
        ASSERT_EQ(m.payloadLength, l.payload.size()) << "protocol " << int(l.protocol);
        EXPECT_EQ(std::vector<uint8_t>(m.payload, m.payload + m.payloadLength), l.payload)
            << "protocol " << int(l.protocol);
    }
    // Protocol 5 has no builder and is answered with 2.
    EXPECT_EQ(deviceRfMessage_BuildMasterLearnMsg2Send(1, 2, 57, 9, static_cast<mdl_ovar_protocol_enum>(5)), 2);
    uint32_t flipped = 0;
    Ovar2FlippSerial(0x11223344, flipped);
    EXPECT_EQ(flipped, 0x44332211u);

    // The last record sent to radiod, as a radio message.
    const auto last = [&](size_t before, mdl_ovar_msg_type &m, uint16_t &command) {
        if (!peer->waitFor([&](const std::vector<sim::PeerRecord> &r) { return r.size() > before; })) {
            return false;
        }
        // Takes the newest record, not the first new one, so it fits calls that send a single
        // message.
        const sim::PeerRecord record = peer->received().back();
        command = record.command;
        // The message is zeroed and only as many bytes are copied as the record has, so the fields
        // behind a short record read 0.
        std::memset(&m, 0, sizeof m);
        std::memcpy(&m, record.data.data(), std::min(record.data.size(), sizeof m));
        return true;
    };
    mdl_ovar_msg_type m{};
    uint16_t command = 0;

    // Tag-reader outputs: 160 bytes go, 161 do not; once: urgent, the
    // receiver left open while a configuration waits; retried: wake-up,
    // token 20, open-RX 0.
    std::vector<uint8_t> block(161, 7);
    EXPECT_EQ(deviceRfMessage_SendTrOutputMsg(2, 0x0A0B0C0D, block.data(), 161, false), -1);
    // The returned value is the row in shared memory, while the send function is given the local
    // id 2 and the serial.
    const int32_t reader = learn(2, 0x0A0B0C0D, 0x28);
    // A waiting configuration is what makes the expected open-RX time 2 below.
    shm->Devices[reader].status._configurationUpdateRequired = 16;
    size_t before = peer->received().size();
    ASSERT_EQ(deviceRfMessage_SendTrOutputMsg(2, 0x0A0B0C0D, block.data(), 160, false), 0);
    ASSERT_TRUE(last(before, m, command));
    EXPECT_EQ(m.payloadLength, 160u);
    EXPECT_EQ(m.isUrgent, 1);
    EXPECT_EQ(m.openRxTime, 2);
    EXPECT_EQ(m.opcode, 5);
    before = peer->received().size();
    ASSERT_EQ(deviceRfMessage_SendTrOutputMsg(2, 0x0A0B0C0D, block.data(), 4, true), 0);
    // Through the wake-on-radio queue: the receiver-open broadcast, then it.
    ASSERT_TRUE(peer->waitFor([&](const std::vector<sim::PeerRecord> &r) {
        // Only records after the mark are searched, because the output sent just before has the
        // same opcode 5 and sub-opcode 1.
        return sentIn(std::vector<sim::PeerRecord>(r.begin() + static_cast<long>(before), r.end()), 5, 1).size() == 1;
    }));
    {
        const std::vector<sim::PeerRecord> all = peer->received();
        m = sentIn(std::vector<sim::PeerRecord>(all.begin() + static_cast<long>(before), all.end()), 5, 1).front();
    }
    EXPECT_EQ(m.token, 20);
    EXPECT_EQ(m.openRxTime, 0);
    EXPECT_EQ(m.payloadLength, 4u);
    // The retry key packs the id into the low byte, the type above it and the token from bit 16
    // on: 2, 0x28 and 20 give 0x142802.
    EXPECT_TRUE(DeviceRfMessageAppRetry::getInstance()->KeyInRetryMachine(2u | 0x28u << 8 | 20u << 16));
    // Nobody acknowledges the message here, and a repeat arriving later would upset the record
    // counts of the steps below.
    DeviceRfMessageAppRetry::getInstance()->StopAllRetrying();
    // An item takes four bytes, so sixteen hold one for each of the four partitions.
    uint8_t items[16] = {};
    const bool partitions[4] = {true, false, true, false};
    // The result is the number of bytes written. Partitions 0 and 2 are set and give two items
    // with the numbers 1 and 3, so an item counts partitions from 1; the 9 is passed through as
    // its last byte.
    EXPECT_EQ(deviceRfMessage_BuildTrStatusOutputs(partitions, 1, true, 9, items), 8);
    EXPECT_EQ(std::vector<uint8_t>(items, items + 8), (std::vector<uint8_t>{0, 1, 4, 9, 0, 3, 4, 9}));
    const bool none[4] = {};
    EXPECT_EQ(deviceRfMessage_BuildTrStatusOutputs(none, 1, false, 9, items), 0);
    // With no partition set, the second argument decides: 1 gives no item at all, 0 gives a single
    // item with the number 5, which lies beyond the four partitions.
    EXPECT_EQ(deviceRfMessage_BuildTrStatusOutputs(none, 0, false, 9, items), 4);
    EXPECT_EQ(std::vector<uint8_t>(items, items + 4), (std::vector<uint8_t>{0, 5, 3, 3}));

    // Built-in test: urgent for a Z9, a wake-up message otherwise.
    before = peer->received().size();
    ASSERT_EQ(deviceRfMessage_StartBitMsg(7, 0x55, 0x77777777), 0);
    ASSERT_TRUE(last(before, m, command));
    EXPECT_EQ(m.opcode, 15);
    EXPECT_EQ(m.isUrgent, 1);
    EXPECT_EQ(m.isWakeupMsg, 0);
    before = peer->received().size();
    ASSERT_EQ(deviceRfMessage_StartBitMsg(5, 57, 0x11223344), 0);
    ASSERT_TRUE(last(before, m, command));
    EXPECT_EQ(m.isUrgent, 0);
    EXPECT_EQ(m.isWakeupMsg, 1);

    // Time-slot requests: command by action kind and edition.
    struct Gts {
        int edition;
        E_Rf_ActionKind kind;
        int command; // -1: refused
    };
    // For a video the command depends on the edition: 4 for editions 3 and 0, 5 for edition 2, and
    // edition 1 is refused. The other two kinds are checked with edition 3 only.
    const Gts gts[] = {{3, RF_ACTION_KIND_RSU, 4},   {3, RF_ACTION_KIND_AUDIO, 5}, {3, RF_ACTION_KIND_VIDEO, 4},
                       {2, RF_ACTION_KIND_VIDEO, 5}, {0, RF_ACTION_KIND_VIDEO, 4}, {1, RF_ACTION_KIND_VIDEO, -1}};
    for (const Gts &g : gts) {
        kitcore_testSetProductCodename(g.edition);
        before = peer->received().size();
        EXPECT_EQ(deviceRfMessage_OpenCloseGts(true, 5, 57, 0x44, g.kind), g.command < 0 ? -1 : 0);
        // The record checks are left out for the refused request, as waiting for its record would
        // only run into the timeout.
        if (g.command < 0) {
            continue;
        }
        ASSERT_TRUE(peer->waitFor([&](const std::vector<sim::PeerRecord> &r) { return r.size() > before; }));
        const sim::PeerRecord r = peer->received().back();
        EXPECT_EQ(r.command, g.command);
        // The global id is the offset of the type's range plus the local id, here 5.
        const uint8_t globalId = static_cast<uint8_t>(DeviceDB::getDeviceIdGlobalOffset(57) + 5);
        // Nine bytes: 1 for open, the serial 0x44 in four bytes low byte first, the local id, the
        // type, the global id and the action kind.
        EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 0x44, 0, 0, 0, 5, 57, globalId, static_cast<uint8_t>(g.kind)}));
    }
    EXPECT_TRUE(log.contains("Unkown product [1]"));
    // The edition is a global setting and the loop leaves it at the refused 1, so it is put back
    // to 3 for what follows.
    kitcore_testSetProductCodename(3);

    // Firmware-update commands: a Ux3 keyfob is addressed as id 32.
    before = peer->received().size();
    ASSERT_EQ(deviceRfMessage_SendKillRsu(4, 0x3D, 0x00ABCDEF, 0), 0);
    ASSERT_TRUE(last(before, m, command));
    EXPECT_EQ(m.rfId, 32);
    EXPECT_EQ(m.opcode, 7);
    EXPECT_EQ(m.subOpcode, 9);
    EXPECT_EQ(m.isWaitForAck, 1);
    before = peer->received().size();
    ASSERT_EQ(deviceRfMessage_SendCopyFromStorage(4, 57, 0x00ABCDEF, 0), 0);
    ASSERT_TRUE(last(before, m, command));
    EXPECT_EQ(m.rfId, 4);
    EXPECT_EQ(m.subOpcode, 7);
    EXPECT_EQ(m.serialNumber, 0x00ABCDEFu);

    // The Qmvep profile: Ovar1+ devices only, no payload length, the item
    // laid beyond it.
    before = peer->received().size();
    // The call for a first-generation device succeeds with 0 but sends nothing. The count of
    // before + 1 below proves it, since both calls are made after the mark.
    EXPECT_EQ(deviceRfMessage_BuildQmvepProfileUpdate(3, 0x3B, 0x3B3B3B3B, MDL_OVAR1, 1), 0);
    ASSERT_EQ(deviceRfMessage_BuildQmvepProfileUpdate(3, 0x3B, 0x3B3B3B3B, MDL_OVAR1_PLUS, 1), 0);
    ASSERT_TRUE(last(before, m, command));
    EXPECT_EQ(peer->received().size(), before + 1);
    EXPECT_EQ(m.opcode, 4);
    EXPECT_EQ(m.subOpcode, 24);
    EXPECT_EQ(m.payloadLength, 0u);
    // These bytes are read although the payload length is 0: the item is there, but the length
    // does not cover it.
    EXPECT_EQ(std::vector<uint8_t>(m.payload, m.payload + 5), (std::vector<uint8_t>{24, 0, 2, 1, 0}));

    // The take-video payload of a scenario's profile.
    videoprofiles_tbl_t profile{};
    profile.videoProfiles_qmve_numberOfPicturePerSet = 10;
    profile.videoProfiles_qmve_intervalBetweenPictures = 1250;
    profile.videoProfiles_qmve_resolution = 2;
    profile.videoProfiles_qmve_quality = 3;
    // The profile table holds plain pointers and outlives the test, so the old entry is kept and
    // put back before the local profile goes out of scope.
    const videoprofiles_tbl_t *saved = Device::allVideoProfiles[7];
    Device::allVideoProfiles[7] = &profile;
    mdl_ovar_msg_type video{};
    EXPECT_EQ(deviceRfMessage_BuildTakeVideoMsg2Send(&video, 0x5A, 1, 7), 0);
    Device::allVideoProfiles[7] = saved;
    // The first byte is the 10 pictures. The interval of 1250 appears as 12, its whole hundreds,
    // followed by resolution 2 and quality 3; the last byte is the 0x5A passed in.
    EXPECT_EQ(std::vector<uint8_t>(video.payload, video.payload + 11),
              (std::vector<uint8_t>{10, 0, 12, 2, 3, 1, 3, 0, 1, 0, 0x5A}));
}

// Runs one full learning for each remaining generation. These tables start from the slave learn:
// in state 0 it is S2, or S3 for Ovar2+, so no constant data is needed beforehand. Each case must
// be back at learn mode 0 before the next one starts.
TEST_F(LearnTest, OtherGenerationsAreLearnedWithTheirMasterLearn)
{
    startManager();
    struct Case {
        mdl_ovar_protocol_enum protocol;
        uint8_t type;
        uint32_t serial;
        uint8_t mlOpcode;
        uint32_t mlLength;
    };
    // The opcodes and lengths agree with the payloads of MessageBuildersAreByteExact: 6, 12 and 11
    // bytes.
    const Case cases[] = {
        {MDL_OVAR1_OLD, 55, 0x00A0A0A1, 3, 6},
        {MDL_OVAR2, 132, 0x00B0B0B2, 3, 12},
        {MDL_OVAR2_PLUS, 85, 0x00C0C0C3, 6, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("protocol " + std::to_string(c.protocol));
        command(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_LEARN_MODE, le32({0}));
        ASSERT_TRUE(waitFor([] { return vtldb_getLearnMode() == 1; }));
        // The slave learn starts the attempt and brings the master learn.
        mdl_ovar_msg_type sl = learnMessage(8, c.serial, c.type, 0, c.protocol);
        mdl_ovar_msg_type cd = learnMessage(7, c.serial, c.type, 0, c.protocol);
        // The two older forms use opcodes of their own, 2 for the slave learn and 4 for the
        // constant data, and the slave learn has its serial in the message head.
        if (c.protocol != MDL_OVAR2_PLUS) {
            sl.opcode = 2;
            cd.opcode = 4;
            sl.serialNumber = c.serial;
        }
        if (c.protocol == MDL_OVAR2) {
            // Serial bytes 2 to 5, high byte first, then the type.
            for (int i = 0; i < 4; ++i) {
                // The serial 0x00B0B0B2 becomes 00 B0 B0 B2 in bytes 2 to 5. This overwrites part
                // of the layout that learnMessage wrote; bytes 0 and 1 keep its values.
                sl.payload[2 + i] = cd.payload[2 + i] = static_cast<uint8_t>(c.serial >> (8 * (3 - i)));
            }
            sl.payload[6] = cd.payload[6] = c.type;
        }
        // Marked before the slave learn goes out, so that the master learn it brings is surely
        // behind the mark.
        const size_t before = peer->received().size();
        ASSERT_TRUE(peer->sendRadioMessage(sl));
        uint8_t gid = 0;
        ASSERT_TRUE(waitRow(c.serial, LEARNED_STATE_CANDIDATE, gid));
        ASSERT_TRUE(peer->waitFor([&](const std::vector<sim::PeerRecord> &r) {
            // The master learn has sub-opcode 9 with opcode 6 and sub-opcode 0 with opcode 3.
            // Exactly one is expected, so a repeated one would fail the wait.
            return sentIn(std::vector<sim::PeerRecord>(r.begin() + static_cast<long>(before), r.end()), c.mlOpcode,
                          c.mlOpcode == 6 ? 9 : 0)
                       .size() == 1;
        }));
        const std::vector<sim::PeerRecord> all = peer->received();
        const mdl_ovar_msg_type ml =
            sentIn(std::vector<sim::PeerRecord>(all.begin() + static_cast<long>(before), all.end()), c.mlOpcode,
                   c.mlOpcode == 6 ? 9 : 0)
                .front();
        EXPECT_EQ(ml.protocol, c.protocol);
        EXPECT_EQ(ml.payloadLength, c.mlLength);
        // Its constant data under the given id completes.
        if (c.protocol == MDL_OVAR2) {
            // Ovar2 also carries the given id in the payload, right behind the type.
            cd.payload[7] = shm->Devices[gid].localId;
        }
        cd.rfId = shm->Devices[gid].localId;
        cd.payload[17] = 0x02; // a Z9's hardware capabilities: a magnet
        ASSERT_TRUE(peer->sendRadioMessage(cd));
        ASSERT_TRUE(waitFor([&] { return shm->Devices[gid].status._learned == LEARNED_STATE_LEARNED; }));
        ASSERT_TRUE(waitState(0, 0));
        // For Ovar2+ no exit record is sent by the test, yet the learn mode must still come back
        // to 0 below.
        if (c.protocol != MDL_OVAR2_PLUS) {
            std::vector<uint8_t> exit = le32({1, gid, 0});
            ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_EXIT_LEARN_MODE, nullptr, &exit));
            command(TOPIC_DEVICE_MANAGER, PERIPHD_EXIT_LEARN_MODE, exit, "PERIPHD");
        }
        ASSERT_TRUE(waitFor([] { return vtldb_getLearnMode() == 0; }));
        if (c.protocol != MDL_OVAR2_PLUS) {
            // The new device's handshake in its generation's form.
            EXPECT_TRUE(peer->waitFor([&](const std::vector<sim::PeerRecord> &r) {
                for (const mdl_ovar_msg_type &m :
                     sentIn(std::vector<sim::PeerRecord>(r.begin() + static_cast<long>(before), r.end()), 1, 0)) {
                    if (m.protocol == c.protocol && m.rfId == shm->Devices[gid].localId) {
                        return true;
                    }
                }
                return false;
            }));
        }
        // The lock lasts until the end of this round only, so the learn thread has the registry
        // again for the next generation.
        RegistryLock lock = lockRegistry();
        EXPECT_NE(DevMgr::m_deviceDb->getDeviceById(shm->Devices[gid].localId, c.type), nullptr);
    }
}

namespace {

// A reader's or keyfob's plain payload: inner bytes, the 24-bit sequence
// number and the signature the device computes with the signature key.
std::vector<uint8_t> signedPlain(const std::vector<uint8_t> &inner, uint32_t sequence, uint32_t serial,
                                 const std::string &materialHex)
{
    // Reads the two hexadecimal digits that start at the given character position as one byte.
    const auto hex = [&](size_t at) { return static_cast<uint8_t>(std::stoi(materialHex.substr(at, 2), nullptr, 16)); };
    uint8_t table[32];
    for (size_t i = 0; i < 32; ++i) {
        table[i] = hex(2 * i);
    }
    uint8_t key[16];
    uint8_t iv[16];
    // High byte first: the digit 0 in the key material picks the high byte of the serial and the
    // digit 3 the low one.
    const uint8_t serialBytes[4] = {static_cast<uint8_t>(serial >> 24), static_cast<uint8_t>(serial >> 16),
                                    static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial)};
    for (size_t i = 0; i < 16; ++i) {
        // The material is 64 hex digits of table, two strings of 16 decimal digits, then two
        // 16-byte values in hex. The signature uses the second one of each pair: table bytes 16 to
        // 31, the digits from character 80 and the IV from character 128. The digits index the
        // four serial bytes, so they must lie between 0 and 3.
        key[i] = table[16 + i] ^ serialBytes[materialHex[64 + 16 + i] - '0'];
        iv[i] = hex(64 + 32 + 32 + 2 * i);
    }
    std::vector<uint8_t> plain(inner);
    // The number goes low byte first in three bytes, so 8 becomes 08 00 00, and the highest
    // possible value is 16777215.
    plain.push_back(static_cast<uint8_t>(sequence));
    plain.push_back(static_cast<uint8_t>(sequence >> 8));
    plain.push_back(static_cast<uint8_t>(sequence >> 16));
    uint8_t block[16] = {};
    // The signature covers exactly one block: a shorter text is filled up with zeros, and bytes
    // past the sixteenth are not part of it.
    std::memcpy(block, plain.data(), std::min<size_t>(plain.size(), 16));
    uint8_t out[32] = {};
    int written = 0;
    int last = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    // Without padding the one full block gives 16 bytes and the final call adds none. With padding
    // a second block would follow.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out, &written, block, 16);
    EVP_EncryptFinal_ex(ctx, out + written, &last);
    EVP_CIPHER_CTX_free(ctx);
    // Only bytes 2 and 12 of the enciphered block are sent as the signature, so the plain payload
    // is the inner bytes plus five: three of number and two of signature.
    plain.push_back(out[2]);
    plain.push_back(out[12]);
    return plain;
}

} // namespace

// Enciphers as the device and deciphers as the panel by calling the cipher directly, without a
// running manager. The reader still has to be in the database, as its software version decides
// which length is accepted.
TEST_F(LearnTest, ASecureTagReadersTagMessageCarriesTwelveInnerBytes)
{
    // A reader of secure tags (software 6.06 and later) sends the UID record
    // and the secure-tag information byte behind it, whatever the record's
    // length byte says; an older reader the record alone.
    constexpr uint8_t kReader = 4;
    constexpr uint32_t kReaderSerial = 0x28000004;
    ASSERT_GT(vtldb_addDevice(kReader, kReaderSerial, 1, RF_API_DEV_TYPE_LQ5, LEARNED_STATE_LEARNED, 0), 0);
    // Eleven bytes: the length byte 10 and the ten bytes it counts.
    const std::vector<uint8_t> record = {10, 0, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0};
    std::vector<uint8_t> secure = record;
    // The record grows to twelve bytes while its length byte stays 10.
    secure.push_back(0xF0);
    std::vector<uint8_t> tooLong = secure;
    // Here the length byte grows too, so this is a consistent record of thirteen bytes, which is
    // still refused.
    tooLong[0] = 12;
    tooLong.push_back(0);
    struct Case {
        const char *what;
        uint8_t minor; // of software 6
        uint8_t subOpcode;
        std::vector<uint8_t> inner;
        uint32_t rc;
    };
    const Case cases[] = {
        {"6.06 tag", 6, 3, secure, 0},
        {"6.06 cloned tag", 6, 12, secure, 0},
        {"6.05 tag", 5, 3, record, 0},
        {"6.05 tag with a byte behind", 5, 3, secure, 3},
        {"6.06 tag without the byte", 6, 3, record, 3},
        {"6.05 record above 12 bytes", 5, 3, tooLong, 3},
    };
    uint32_t stored = 0;
    uint8_t number = 0;
    for (const Case &c : cases) {
        // The version must be stored before the message is deciphered. It is written again for
        // each case, as the cases differ in the minor number.
        ASSERT_EQ(vtldb_fillGeneralConstData(kReader, RF_API_DEV_TYPE_LQ5, 1, 24, 10, 1, 6, c.minor, 0, "VTL"), 0u);
        mdl_ovar_msg_type m = ovar1Message(kReader, RF_API_DEV_TYPE_LQ5, kReaderSerial, 0, c.subOpcode, ++number);
        std::memcpy(m.payload, c.inner.data(), c.inner.size());
        m.payloadLength = static_cast<uint32_t>(c.inner.size());
        // The stored number moves on with each accepted message, so stored + 1 is always newer and
        // a refusal cannot come from the replay check.
        ASSERT_EQ(ovar1DeviceEncryption(&m, stored + 1, kReaderSerial), 0u) << c.what;
        EXPECT_EQ(ovar1Decryption(&m, &stored, kReaderSerial), c.rc) << c.what;
        if (c.rc == 0) {
            const uint32_t length = m.payloadLength;
            // The number, the signature and the block padding are gone again, and only the inner
            // bytes are left.
            EXPECT_EQ(length, c.inner.size()) << c.what;
            EXPECT_EQ(std::vector<uint8_t>(m.payload, m.payload + length), c.inner) << c.what;
            EXPECT_EQ(m.opcode, 5) << c.what;
        }
    }
}

// Builds enciphered payloads with signedPlain, a second way of computing the device's signature,
// and checks the answers of the decryption: 0 for accepted, 3 for a payload that is not valid and
// 4 for a replay. The payload is deciphered in place and the stored number is moved on only by an
// accepted message.
TEST_F(LearnTest, EncipheredPayloadsAreCheckedForSignatureAndReplay)
{
    startManager();
    // A test key material on the board (the build's values are not used).
    const std::string material = "00112233445566778899AABBCCDDEEFF0F1E2D3C4B5A69788796A5B4C3D2E1F0"
                                 "0123012301230123"
                                 "3210321032103210"
                                 "000102030405060708090A0B0C0D0E0F"
                                 "F0E0D0C0B0A090807060504030201000";
    ASSERT_TRUE(boardenv::makeFolders(boardenv::path("/etc/periphd"), 0700));
    const std::string path = boardenv::path(OVAR1_CIPHER_CONF_PATH);
    {
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The whole material has to stand on one line as name=value; the string above is only
        // split to show its parts.
        std::fprintf(f, "%s=%s\n", OVAR1_CIPHER_SETTING, material.c_str());
        std::fclose(f);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    }
    const uint32_t serial = 0x0A0B0C0D;
    const auto enciphered = [&](uint8_t type, uint8_t subOpcode, const std::vector<uint8_t> &plain) {
        mdl_ovar_msg_type m = ovar1Message(3, type, serial, 0, subOpcode, 1);
        std::memcpy(m.payload, plain.data(), plain.size());
        m.payloadLength = static_cast<uint32_t>(plain.size());
        EXPECT_EQ(ovar1Encryption(&m, serial), 0u);
        // The sub-opcode is set once more after the enciphering, so that the message carries the
        // one under test for the decryption to judge.
        m.subOpcode = subOpcode;
        return m;
    };

    // Round trip of a reader's user input; the same number again is a replay.
    uint32_t stored = 7;
    // Two inner bytes, three of number and two of signature make seven, which the cipher fills up
    // to one block of 16. The number 8 is just newer than the stored 7.
    mdl_ovar_msg_type m = enciphered(0x28, 2, signedPlain({0x11, 0x22}, 8, serial, material));
    EXPECT_EQ(m.opcode, 254);
    EXPECT_EQ(m.payloadLength, 16u);
    // Decryption changes the message itself, so the copy has to be taken before it.
    mdl_ovar_msg_type replay = m;
    EXPECT_EQ(ovar1Decryption(&m, &stored, serial), 0u);
    EXPECT_EQ(m.opcode, 5);
    EXPECT_EQ(m.payloadLength, 2u);
    EXPECT_EQ(std::vector<uint8_t>(m.payload, m.payload + 2), (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(stored, 8u);
    // The stored number is 8 by now, so the same message is no longer newer.
    EXPECT_EQ(ovar1Decryption(&replay, &stored, serial), 4u);
    EXPECT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        const std::vector<std::string> codes = eventCodesIn(records);
        return std::find(codes.begin(), codes.end(), "SRA") != codes.end();
    }));
    // A forged signature, a 48-byte payload, an unknown inner message.
    std::vector<uint8_t> forged = signedPlain({0x11, 0x22}, 9, serial, material);
    // Changes the last byte, the second one of the signature. The number 9 in this and the next
    // two messages would be new enough, so each is refused for its own defect only.
    forged.back() ^= 0xFF;
    m = enciphered(0x28, 2, forged);
    EXPECT_EQ(ovar1Decryption(&m, &stored, serial), 3u);
    m = enciphered(0x28, 2, signedPlain({0x11, 0x22}, 9, serial, material));
    // The contents stay valid; only the stated length is wrong.
    m.payloadLength = 48;
    EXPECT_EQ(ovar1Decryption(&m, &stored, serial), 3u);
    m = enciphered(0x28, 99, signedPlain({0x11, 0x22}, 9, serial, material));
    EXPECT_EQ(ovar1Decryption(&m, &stored, serial), 3u);
    // A keyfob's number must be newer too: an equal or older one is a replay
    // and leaves the stored number; the keyfob's own repeat of its last
    // message carries the stored number itself.
    uint32_t keyfob = 20;
    for (uint32_t replayed : {20u, 19u}) {
        // An empty inner part is enough for a keyfob message: the plain payload is then just the
        // number and the signature, five bytes.
        m = enciphered(0x3D, 50, signedPlain({}, replayed, serial, material));
        EXPECT_EQ(ovar1Decryption(&m, &keyfob, serial), 4u) << replayed;
        EXPECT_EQ(keyfob, 20u);
    }
    m = enciphered(0x3D, 50, signedPlain({}, 20, serial, material));
    // The stored number is passed by value here, so a repeat cannot move it. Number 20 equals the
    // stored one and is accepted; the older 19 is not.
    EXPECT_EQ(ovar1DecryptionOfRepeat(&m, keyfob, serial), 0u);
    m = enciphered(0x3D, 50, signedPlain({}, 19, serial, material));
    EXPECT_EQ(ovar1DecryptionOfRepeat(&m, keyfob, serial), 4u);
    m = enciphered(0x3D, 50, signedPlain({}, 21, serial, material));
    EXPECT_EQ(ovar1Decryption(&m, &keyfob, serial), 0u);
    // A keyfob message comes out with opcode 8, a reader's with 5.
    EXPECT_EQ(m.opcode, 8);
    EXPECT_EQ(keyfob, 21u);
    // The keyfob's own form of a message: the same bytes as the device's.
    mdl_ovar_msg_type own = ovar1Message(3, 0x3D, serial, 0, 52, 1);
    ASSERT_EQ(ovar1DeviceEncryption(&own, 22, serial), 0u);
    m = enciphered(0x3D, 52, signedPlain({}, 22, serial, material));
    // Compares the one enciphered block: ovar1DeviceEncryption must sign number 22 in the same way
    // as signedPlain.
    EXPECT_EQ(std::vector<uint8_t>(own.payload, own.payload + 16), std::vector<uint8_t>(m.payload, m.payload + 16));
    // A reader's or keyfob's counter that wrapped starts again.
    uint32_t high = 16776300;
    m = enciphered(0x28, 16, signedPlain({0x01}, 5, serial, material));
    EXPECT_EQ(ovar1Decryption(&m, &high, serial), 0u);
    EXPECT_EQ(high, 5u);
    // The reader's message has set the variable to 5, so it must be raised again for the keyfob.
    high = 16776300;
    m = enciphered(0x3D, 55, signedPlain({}, 5, serial, material));
    EXPECT_EQ(ovar1Decryption(&m, &high, serial), 0u);
    EXPECT_EQ(high, 5u);
    // A camera's payload has neither number nor signature.
    uint32_t none = 0;
    // Thirteen bytes do not fill a block, so the check of the length shows that the camera's
    // payload comes back without the filling, and that no five bytes are cut off as for a reader
    // or keyfob.
    std::vector<uint8_t> camera(13, 0x33);
    m = enciphered(0x43, 34, camera);
    EXPECT_EQ(ovar1Decryption(&m, &none, serial), 0u);
    EXPECT_EQ(m.payloadLength, 13u);
    EXPECT_EQ(std::vector<uint8_t>(m.payload, m.payload + 13), camera);
}
