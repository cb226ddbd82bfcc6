// Radio delivery: the application retry machine's schedules, answers and
// failures, and the wake-on-radio queue's batches, read from the real
// "/RfMqttQ" through the radio peer. Time is the board's, driven by the test.
#include "DevMgr.h"
#include "RadioPeer.h"
#include "WorMachine/WorMachine.h"
#include "board_time.h"
#include "boardenv.h"
#include "periphd_fixture.h"
#include "vtllog_capture.h"

#include <atomic>
#include <mqueue.h>
#include <thread>

using namespace periphdtest;

namespace {

std::atomic<int> g_givenUp{0};
std::atomic<uint32_t> g_givenUpKey{0};
void countGiveUp(const uint32_t *key)
{
    g_givenUpKey = *key;
    ++g_givenUp;
}

mdl_ovar_msg_type command(uint8_t rfId, uint8_t type, mdl_ovar_protocol_enum protocol, uint8_t opcode = 4,
                          uint8_t subOpcode = 21)
{
    mdl_ovar_msg_type m{};
    m.protocol = protocol;
    m.rfId = rfId;
    m.deviceType = type;
    m.serialLsb = rfId;
    m.opcode = opcode;
    m.subOpcode = subOpcode;
    m.msgType = RF_MSG_TYPE_CMD;
    m.payloadLength = 1;
    return m;
}

mdl_ovar_msg_type messageOf(const sim::PeerRecord &r)
{
    mdl_ovar_msg_type m{};
    std::memcpy(&m, r.data.data(), std::min(sizeof m, r.data.size()));
    return m;
}

class RetryTest : public PeriphdTest {
  protected:
    void SetUp() override
    {
        PeriphdTest::SetUp();
        DeviceRfMessageAppRetry::setInstance(nullptr); // the machine itself
        for (const char *name : {DEV_MQTT_QUEUE_NAME, RF_MQTT_QUEUE_NAME}) {
            mq_unlink(boardenv::ipcName(name).c_str());
        }
        peer = std::make_unique<sim::RadioPeer>();
        ASSERT_EQ(PERIPHD_DirectQueueToRadiodInit(), 0);
        ASSERT_EQ(board_timeStart(), 0);
        // Board time all but stands still: only the test moves it, so a
        // batch's 100 ms window holds whatever the machine's load.
        ASSERT_EQ(board_timeSetRate(0.001), 0);
        machine = DeviceRfMessageAppRetry::getInstance();
        g_givenUp = 0;
    }
    bool sent(size_t n)
    {
        return peer->waitFor([n](const std::vector<sim::PeerRecord> &r) { return r.size() >= n; },
                             std::chrono::seconds(20));
    }
    /* Nothing more than n records after the queue had its chance. */
    bool stillSent(size_t n)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return peer->received().size() == n;
    }
    void acknowledge(uint32_t key, bool ok)
    {
        ok ? machine->ackHandler(key) : static_cast<void>(machine->nackHandler(key));
    }

    std::unique_ptr<sim::RadioPeer> peer; // the machine's sends need a reader
    DeviceRfMessageAppRetry *machine = nullptr;
};

} // namespace

TEST_F(RetryTest, ASilentDeviceGetsItsScheduleThenTheGiveUpOnce)
{
    vtllog::Capture log;
    const uint32_t key = DeviceRfMessageAppRetry::makeKey(5, 57, 12);
    // Ovar2: sent directly; no acknowledge wait, so every time-out resends.
    machine->StartRetrying(command(5, 57, MDL_OVAR2), key, 0, 0, 0, 0, 5, 2, countGiveUp);
    ASSERT_TRUE(sent(1));
    EXPECT_EQ(messageOf(peer->received()[0]).token, 12);
    EXPECT_TRUE(log.contains("secToNextTimeout 5100", vtllog::Capture::kAnyKind));
    for (size_t n : {2u, 3u}) {
        ASSERT_EQ(board_timeAdvance(5100), 0);
        ASSERT_TRUE(sent(n)) << n;
        EXPECT_EQ(messageOf(peer->received()[n - 1]).isWakeupMsg, 1); // a retry wakes the device
    }
    ASSERT_EQ(board_timeAdvance(5100), 0);
    ASSERT_TRUE(paneltest::waitUntil([] { return g_givenUp.load() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(g_givenUpKey.load(), key);
    EXPECT_TRUE(stillSent(3));
    EXPECT_TRUE(machine->KeyInRetryMachine(key)); // stays until stopped
    machine->StopRetrying(key);
    EXPECT_FALSE(machine->KeyInRetryMachine(key));

    // As many retries as first attempts: nothing at all.
    const uint32_t other = DeviceRfMessageAppRetry::makeKey(6, 57, 12);
    machine->StartRetrying(command(6, 57, MDL_OVAR2), other, 0, 5, 3, 0, 5, 3, countGiveUp);
    EXPECT_FALSE(machine->KeyInRetryMachine(other));
    EXPECT_TRUE(stillSent(3));
}

TEST_F(RetryTest, AnswersAndFailuresStopOrResend)
{
    vtllog::Capture log;
    // Policy 0: radiod's acknowledgement ends it; policy 1 goes on.
    const uint32_t ended = DeviceRfMessageAppRetry::makeKey(5, 57, 12);
    const uint32_t kept = DeviceRfMessageAppRetry::makeKey(6, 57, 12);
    machine->StartRetrying(command(5, 57, MDL_OVAR2), ended, 0, 5, 3, 0, 5, 10, countGiveUp);
    machine->StartRetrying(command(6, 57, MDL_OVAR2), kept, 1, 0, 0, 0, 2, 3, countGiveUp);
    ASSERT_TRUE(sent(2));
    acknowledge(ended, true);
    acknowledge(kept, true);
    EXPECT_FALSE(machine->KeyInRetryMachine(ended));
    EXPECT_TRUE(machine->KeyInRetryMachine(kept));
    ASSERT_EQ(board_timeAdvance(2100), 0);
    ASSERT_TRUE(sent(3));
    EXPECT_EQ(messageOf(peer->received()[2]).rfId, 6);
    machine->StopRetrying(kept);

    // Token 30: a failure sends the urgent retry at once, as a wake-up message.
    const uint32_t urgent = DeviceRfMessageAppRetry::makeKey(7, 57, 30);
    mdl_ovar_msg_type u = command(7, 57, MDL_OVAR2);
    u.isUrgent = 1;
    machine->StartRetrying(u, urgent, 0, 5, 3, 0, 5, 10, countGiveUp);
    ASSERT_TRUE(sent(4));
    acknowledge(urgent, false);
    ASSERT_TRUE(sent(5));
    EXPECT_EQ(messageOf(peer->received()[4]).isUrgent, 0);
    EXPECT_EQ(messageOf(peer->received()[4]).isWakeupMsg, 1);
    machine->StopRetrying(urgent);

    // Event driven: resends only on failures; three sends, then the give-up.
    const uint32_t driven = DeviceRfMessageAppRetry::makeKey(8, 57, 13);
    machine->StartEventDrivenRetrying(command(8, 57, MDL_OVAR2), driven, countGiveUp);
    ASSERT_TRUE(sent(6));
    ASSERT_EQ(board_timeAdvance(10100), 0);
    EXPECT_TRUE(paneltest::waitUntil(
        [&] { return log.contains("EventDrivenElem::OnTimeOut [appToken:13][deviceType:39][deviceId:8]"); }));
    EXPECT_TRUE(stillSent(6));
    acknowledge(driven, false);
    acknowledge(driven, false);
    ASSERT_TRUE(sent(8));
    EXPECT_EQ(g_givenUp.load(), 0);
    acknowledge(driven, false);
    EXPECT_EQ(g_givenUp.load(), 1);
    EXPECT_FALSE(machine->KeyInRetryMachine(driven));
    EXPECT_TRUE(stillSent(8));

    // The same old-Ovar1 broadcast twice within a second: the first stays.
    const uint32_t broadcast = DeviceRfMessageAppRetry::makeKey(9, 57, 5);
    mdl_ovar_msg_type b = command(9, 57, MDL_OVAR1_OLD, 3, 0);
    b.isBroadcast = 1;
    machine->StartRetrying(b, broadcast, 0, 5, 3, 0, 5, 10, countGiveUp);
    const auto first = machine->elementOf(broadcast);
    machine->StartRetrying(b, broadcast, 0, 5, 3, 0, 5, 10, countGiveUp);
    EXPECT_EQ(machine->elementOf(broadcast), first);
    EXPECT_TRUE(log.contains("Retry prohibited Id[9] OpCode[0x3] SubOpCode[0x0]", vtllog::Capture::kAnyKind));

    // A deleted device's tokens 1 to 34 go; its token 35 and other devices stay.
    for (uint16_t token : {1, 17, 34, 35}) {
        machine->StartRetrying(command(5, 57, MDL_OVAR2), DeviceRfMessageAppRetry::makeKey(5, 57, token), 0, 5, 3, 0, 5,
                               10, nullptr);
    }
    machine->StartRetrying(command(5, 58, MDL_OVAR2), DeviceRfMessageAppRetry::makeKey(5, 58, 1), 0, 5, 3, 0, 5, 10,
                           nullptr);
    machine->eraseAllDeviceRetryRequests(5, 57);
    for (uint16_t token : {1, 17, 34}) {
        EXPECT_FALSE(machine->KeyInRetryMachine(DeviceRfMessageAppRetry::makeKey(5, 57, token))) << token;
    }
    EXPECT_TRUE(machine->KeyInRetryMachine(DeviceRfMessageAppRetry::makeKey(5, 57, 35)));
    EXPECT_TRUE(machine->KeyInRetryMachine(DeviceRfMessageAppRetry::makeKey(5, 58, 1)));
    machine->StopAllRetrying();
    EXPECT_EQ(machine->size(), 0u);
}

TEST_F(RetryTest, WakeOnRadioBatchesOpenTheReceiversFirst)
{
    WorMachine *wor = WorMachine::getInstance();
    const auto wake = [](uint8_t rfId, mdl_ovar_protocol_enum protocol) {
        mdl_ovar_msg_type m = command(rfId, 57, protocol);
        m.isWakeupMsg = 1;
        return m;
    };
    // Three Ovar1 devices through the retry machine: one broadcast, then the three.
    for (uint8_t id : {1, 2, 3}) {
        machine->StartRetrying(wake(id, MDL_OVAR1), DeviceRfMessageAppRetry::makeKey(id, 57, 12), 0, 5, 1, 0, 5, 3,
                               nullptr);
    }
    ASSERT_EQ(board_timeAdvance(100), 0);
    ASSERT_TRUE(sent(4));
    const mdl_ovar_msg_type open = messageOf(peer->received()[0]);
    EXPECT_EQ(open.opcode, 6);
    EXPECT_EQ(open.subOpcode, 5);
    EXPECT_EQ(open.rfId, 0xFF);
    EXPECT_EQ(open.deviceType, 0xFF);
    EXPECT_EQ(open.serialLsb, 0xFF);
    EXPECT_EQ(open.token, 23);
    EXPECT_EQ(open.payloadLength, 7u);
    EXPECT_EQ(std::vector<uint8_t>(open.payload, open.payload + 7), std::vector<uint8_t>({2, 57, 1, 57, 2, 57, 3}));
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(messageOf(peer->received()[i]).isWakeupMsg, 0);
    }
    machine->StopAllRetrying();
    peer->clearReceived();

    // Seven devices: open time ceil(2.1) = 3. A second message of device 1
    // raises its first one's open time to ceil(0.3 n) and lists it once.
    for (uint8_t id = 1; id <= 7; ++id) {
        wor->sendLongPreamble(&static_cast<const mdl_ovar_msg_type &>(wake(id, MDL_OVAR1)));
    }
    const mdl_ovar_msg_type again = wake(1, MDL_OVAR1);
    wor->sendLongPreamble(&again);
    ASSERT_EQ(board_timeAdvance(100), 0);
    ASSERT_TRUE(sent(9));
    const std::vector<sim::PeerRecord> seven = peer->received();
    EXPECT_EQ(messageOf(seven[0]).payload[0], 3);
    EXPECT_EQ(messageOf(seven[0]).payloadLength, 15u);
    EXPECT_EQ(messageOf(seven[1]).openRxTime, 3); // 7 queued from it: ceil(2.1)
    peer->clearReceived();

    // Old Ovar1 goes as a wake-up message without a broadcast; Ovar2 alone has none either.
    const mdl_ovar_msg_type old = wake(4, MDL_OVAR1_OLD);
    const mdl_ovar_msg_type second = wake(5, MDL_OVAR2);
    wor->sendLongPreamble(&old);
    wor->sendLongPreamble(&second);
    ASSERT_EQ(board_timeAdvance(100), 0);
    ASSERT_TRUE(sent(2));
    EXPECT_TRUE(stillSent(2));
    EXPECT_EQ(messageOf(peer->received()[0]).protocol, static_cast<uint32_t>(MDL_OVAR2)); // newest first
    EXPECT_EQ(messageOf(peer->received()[1]).isWakeupMsg, 1);
    peer->clearReceived();

    // An old-firmware Qmve's video message is listed as Ovar1, sent as old Ovar1.
    const int32_t qmve = learn(0, 0x3C3C3C3C, 60);
    shm->Devices[qmve].constData.CD_softwareVersion = 2;
    const uint8_t qmveId = static_cast<uint8_t>(qmve - 1);
    mdl_ovar_msg_type video = command(qmveId, 60, MDL_OVAR1_OLD, 67, 0);
    wor->sendLongPreamble(&video);
    ASSERT_EQ(board_timeAdvance(100), 0);
    ASSERT_TRUE(sent(2));
    EXPECT_EQ(messageOf(peer->received()[0]).payloadLength, 3u);
    EXPECT_EQ(messageOf(peer->received()[1]).protocol, static_cast<uint32_t>(MDL_OVAR1_OLD));
    EXPECT_EQ(messageOf(peer->received()[1]).isWakeupMsg, 0);
    peer->clearReceived();

    // A batch larger than one broadcast lists: 79 devices, then the rest.
    for (int id = 1; id <= 80; ++id) {
        const mdl_ovar_msg_type m = command(static_cast<uint8_t>(id), id <= 40 ? 57 : 58, MDL_OVAR1);
        wor->sendLongPreamble(&m);
    }
    ASSERT_EQ(board_timeAdvance(100), 0);
    ASSERT_TRUE(sent(82));
    EXPECT_EQ(messageOf(peer->received()[0]).payloadLength, 159u);
    EXPECT_EQ(messageOf(peer->received()[1]).payloadLength, 3u);
    EXPECT_EQ(messageOf(peer->received()[2]).opcode, 4);
}

TEST_F(RetryTest, AMessageStoppedBeforeItsBatchIsNeverSent)
{
    vtllog::Capture log;
    mdl_ovar_msg_type m = command(3, 57, MDL_OVAR1);
    m.isWakeupMsg = 1;
    const uint32_t key = DeviceRfMessageAppRetry::makeKey(3, 57, 12);
    machine->StartRetrying(m, key, 0, 5, 1, 0, 5, 3, nullptr);
    EXPECT_EQ(WorMachine::getInstance()->queued(), 1u);
    machine->StopRetrying(key);
    EXPECT_EQ(WorMachine::getInstance()->queued(), 0u);

    // Its removal misses the queue's lock: withdrawn all the same.
    for (int round = 0; round < 5; ++round) {
        machine->StartRetrying(m, key, 0, 5, 1, 0, 5, 3, nullptr);
        {
            std::unique_lock<std::timed_mutex> held = WorMachine::getInstance()->holdQueue();
            machine->StopRetrying(key);
        }
    }
    EXPECT_TRUE(log.contains("Mutex timeout", vtllog::Capture::kAnyKind));
    ASSERT_EQ(board_timeAdvance(100), 0);
    EXPECT_TRUE(paneltest::waitUntil([] { return WorMachine::getInstance()->queued() == 0; }));
    EXPECT_TRUE(stillSent(0));
}

TEST_F(RetryTest, AMachineThatEndsWhileATimeOutRunsIsNeverTouchedByIt)
{
    // Each round a machine of its own ends while its element's time-out runs
    // in another thread; the element outlives it, as a running time-out
    // keeps it. The sanitizers see any use of the ended machine.
    using ElementTimer = CTimer<DeviceRfMessageAppRetryElem>;
    const uint32_t key = DeviceRfMessageAppRetry::makeKey(5, 57, 12);
    for (int round = 0; round < 1000; ++round) {
        auto own = std::make_unique<DeviceRfMessageAppRetry>();
        own->StartRetrying(command(5, 57, MDL_OVAR2), key, 1, 0, 0, 0, 5, 3, nullptr);
        const std::shared_ptr<DeviceRfMessageAppRetryElem> element = own->elementOf(key);
        ASSERT_NE(element, nullptr);
        const sigval expiry = element->timer().GetSigval();
        std::atomic<bool> go{false};
        std::thread timeOut([&, round] {
            while (!go.load()) {
            }
            // A start a little later each round sweeps the machine's end.
            for (volatile int spin = 0; spin < round % 100 * 50; spin = spin + 1) {
            }
            ElementTimer::TimerThreadFunc(expiry);
        });
        go = true;
        own.reset();
        timeOut.join();
        EXPECT_EQ(element->timer().GetTimerId(), nullptr) << "an ended machine's element left armed, round " << round;
    }
}
