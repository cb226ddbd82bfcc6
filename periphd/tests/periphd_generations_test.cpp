// The protocol generations beside the first: the old first generation and
// its Jy2 and Lq5 variants, Ovar1+, Ovar2+ and Ovar2. radiod is played by
// the radio peer on the real queues; the broker is real.
#include "DataUpload/DataUploadSM.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "board_time.h"
#include "periphd_fixture.h"
#include "radiod_vtl.h"
#include "security_vtl.h"
#include "tlv/RfTlvBuilders.h"
#include "vtllog_capture.h"

#include <filesystem>
#include <fstream>

using namespace periphdtest;

namespace {

constexpr uint8_t kTypeLq5 = 0x28;
constexpr uint8_t kTypeOldJy2 = 55;
constexpr uint8_t kTypeTrux = 57;
constexpr uint8_t kTypeJy5 = 83;
constexpr uint8_t kTypeZ9 = 85;
constexpr uint8_t kTypeQlv = 132;

// A device of any family with the handler its class name asks for; what a
// handler asks of the family is answered from settable values.
class ProbeDevice : public GenericDevice {
  public:
    ProbeDevice(const char *className, uint8_t rfId, uint32_t type) : GenericDevice(className, rfId, type)
    {
        const std::string name = className;
        if (name == "Jy2_Ovar1Old") {
            delete m_handler;
            m_handler = new RF_OVAR1OLD_JY2_handler();
        } else if (name == "Qmv") {
            m_builder = QmvRfTlvParameterBuilder::Instance();
        } else if (name == "Trux_Ovar1Old" || name == "Lq5_Ovar1Old") {
            m_protocol = MDL_OVAR1_OLD;
            delete m_handler;
            m_handler = ovar_handler_creator(MDL_OVAR1_OLD, static_cast<uint8_t>(type));
        }
    }
    void ProcessUniqueMessage(mdl_ovar_msg_type *m) override
    {
        Journal::get().add("unique " + std::to_string(m->opcode) + "/" + std::to_string(m->subOpcode));
    }
    void postConfigurationHandler() override { Journal::get().add("postConfiguration"); }
    uint16_t getHandshakeStatus() override { return handshakeStatus; }
    void GetOpenRxTimeAccordingToRfMessage(uint8_t &value, mdl_ovar_msg_type *) override
    {
        if (askedOpenRx != 0) {
            value = askedOpenRx;
        }
    }
    time_t GetPanelTimeStamp() override { return clock != 0 ? clock : Device::GetPanelTimeStamp(); }
    uint16_t handshakeStatus = 0;
    uint8_t askedOpenRx = 0;
    time_t clock = 0;
};

Device *probeFactory(const char *className, uint8_t rfId, uint32_t type)
{
    return new ProbeDevice(className, rfId, type);
}

// The retry machine's calls, recorded.
struct CapturingRetry : DeviceRfMessageAppRetry {
    struct Call {
        std::string kind;
        mdl_ovar_msg_type message;
        uint32_t key;
        std::vector<uint32_t> params;
    };
    void StartRetrying(const mdl_ovar_msg_type &m, U_AppRetryKey_t key, uint32_t policy, uint32_t first,
                       uint32_t attempts, uint32_t linear, uint32_t unit, uint32_t maxRetries, GiveUpCallback) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({"retry", m, key, {policy, first, attempts, linear, unit, maxRetries}});
    }
    void StartEventDrivenRetrying(const mdl_ovar_msg_type &m, U_AppRetryKey_t key, GiveUpCallback) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({"event", m, key, {}});
    }
    void StopRetrying(U_AppRetryKey_t key) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({"stop", {}, key, {}});
    }
    std::vector<Call> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Call> out;
        out.swap(calls);
        return out;
    }
    std::mutex mutex;
    std::vector<Call> calls;
};

class GenerationsTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(probeFactory);
        DeviceRfMessageAppRetry::setInstance(&capture);
    }
    void TearDown() override
    {
        DeviceRfMessageAppRetry::setInstance(nullptr);
        ManagerTest::TearDown();
    }
    ProbeDevice *device(uint8_t rfId, uint8_t type)
    {
        return dynamic_cast<ProbeDevice *>(DevMgr::m_deviceDb->getDeviceById(rfId, type));
    }
    static std::vector<mdl_ovar_msg_type> messagesIn(const std::vector<sim::PeerRecord> &records)
    {
        return radioMessagesIn(records);
    }
    // The radio messages periphd sent since the last call, once there are n.
    std::vector<mdl_ovar_msg_type> sent(size_t n)
    {
        const size_t before = seen;
        EXPECT_TRUE(peer->waitFor([&](const std::vector<sim::PeerRecord> &r) {
            return messagesIn(r).size() >= before + n;
        })) << "waiting for "
            << n << " radio messages";
        std::vector<mdl_ovar_msg_type> all = messagesIn(peer->received());
        seen = all.size();
        return std::vector<mdl_ovar_msg_type>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
    }
    static std::vector<uint8_t> payloadOf(const mdl_ovar_msg_type &m)
    {
        uint32_t length = 0;
        std::memcpy(&length, &m.payloadLength, sizeof length);
        return std::vector<uint8_t>(m.payload, m.payload + std::min<uint32_t>(length, MDL_OVAR_PAYLOAD_MAX));
    }
    static uint32_t serialOf(const mdl_ovar_msg_type &m)
    {
        uint32_t serial = 0;
        std::memcpy(&serial, &m.serialNumber, sizeof serial);
        return serial;
    }
    static mdl_ovar_msg_type message(uint8_t protocol, uint8_t rfId, uint8_t type, uint32_t serial, uint8_t opcode,
                                     uint8_t subOpcode, std::vector<uint8_t> payload = {})
    {
        mdl_ovar_msg_type m = ovar1Message(rfId, type, serial, opcode, subOpcode, 1);
        m.protocol = protocol;
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        return m;
    }

    CapturingRetry capture;
    size_t seen = 0;
};

} // namespace

TEST_F(GenerationsTest, HandshakesOfTheOldGenerationAndItsVariants)
{
    const int32_t trux = learn(3, 0x00A1B2C3, kTypeTrux);
    setVersion(static_cast<uint32_t>(trux), 1); // old firmware: the old protocol
    const int32_t jy2a = learn(1, 0x00000A01, kTypeOldJy2);
    const int32_t jy2b = learn(2, 0x00000A02, kTypeOldJy2);
    shm->Devices[jy2a].constData.CD_hardwareVersion = 5;
    shm->Devices[jy2a].status._rsuRequired = 1;
    shm->Devices[jy2b].constData.CD_hardwareVersion = 4;
    shm->Devices[jy2b].status._rsuRequired = 1;
    const int32_t lq5 = learn(4, 0x00000B04, kTypeLq5);
    setVersion(static_cast<uint32_t>(lq5), 3); // before the first generation: the PIC reader
    startManager();
    ProbeDevice *old = device(3, kTypeTrux);
    ASSERT_NE(old, nullptr);
    ASSERT_STREQ(old->getHandler()->handlerName(), "OVAR1OldHandler");
    old->handshakeStatus = 0x0102;
    ASSERT_STREQ(device(1, kTypeOldJy2)->getHandler()->handlerName(), "RF_OVAR1OLD_JY2_handler");
    ProbeDevice *reader = device(4, kTypeLq5);
    ASSERT_STREQ(reader->getHandler()->handlerName(), "RF_LQ5Pic_handler");

    struct Case {
        const char *name;
        uint8_t rfId, type;
        uint32_t serial;
        uint8_t askedOpenRx;
        uint8_t opcode, subOpcode, protocol, openRx, urgent;
        uint16_t status;
    } cases[] = {
        {"old magnet", 3, kTypeTrux, 0x00A1B2C3, 0, 1, 0, MDL_OVAR1_OLD, 0, 1, 0x0102},
        {"Jy2 revision 5, update pending", 1, kTypeOldJy2, 0x00000A01, 0, 6, 2, MDL_OVAR1, 3, 0, 0},
        {"Jy2 revision 4", 2, kTypeOldJy2, 0x00000A02, 0, 1, 0, MDL_OVAR1_OLD, 0, 1, 0},
        {"PIC reader, no open-RX", 4, kTypeLq5, 0x00000B04, 0, 1, 0, MDL_OVAR1_OLD, 0, 1, 0},
        {"PIC reader asks for open-RX", 4, kTypeLq5, 0x00000B04, 5, 6, 2, MDL_OVAR1, 5, 1, 0},
    };
    for (const Case &c : cases) {
        ProbeDevice *d = device(c.rfId, c.type);
        d->askedOpenRx = c.askedOpenRx;
        // A status message of the old protocol (message type 2) asks for the handshake.
        mdl_ovar_msg_type in = message(MDL_OVAR1_OLD, c.rfId, c.type, c.serial, 2, 0);
        std::vector<Event> none;
        d->getHandler()->sendRfHandshakeMsg(none, &in, d);
        const std::vector<mdl_ovar_msg_type> out = sent(1);
        ASSERT_EQ(out.size(), 1u) << c.name;
        const mdl_ovar_msg_type &hs = out[0];
        EXPECT_EQ(hs.opcode, c.opcode) << c.name;
        EXPECT_EQ(hs.subOpcode, c.subOpcode) << c.name;
        EXPECT_EQ(hs.protocol, c.protocol) << c.name;
        EXPECT_EQ(hs.openRxTime, c.openRx) << c.name;
        EXPECT_EQ(hs.isUrgent, c.urgent) << c.name;
        EXPECT_EQ(hs.statusBits, c.status) << c.name;
        EXPECT_EQ(serialOf(hs), c.serial) << c.name;
        EXPECT_EQ(hs.rfId, c.rfId) << c.name;
        if (c.protocol == MDL_OVAR1_OLD) {
            // The device's payload: the level it was heard at, the open-RX value.
            ASSERT_EQ(payloadOf(hs).size(), 4u) << c.name;
            EXPECT_EQ(hs.payload[2], c.openRx) << c.name;
            EXPECT_EQ(hs.expectedOpcode, 1) << c.name;
            EXPECT_EQ(hs.txDelay, 10) << c.name;
        }
    }

    // An id the registry does not hold: nothing sent, result 4; then a
    // message that is sent shows nothing went before it.
    OVAR1OldHandler *handler = dynamic_cast<OVAR1OldHandler *>(old->getHandler());
    EXPECT_EQ(handler->RfMessage_SendHS(9, kTypeTrux, 0x12345678, 0), 4);
    EXPECT_EQ(handler->RfMessage_SendHS(3, kTypeTrux, 0x00A1B2C3, 0), 0);
    EXPECT_EQ(sent(1).front().rfId, 3);

    // The old keypad status: retried under token 25, partition codes, first
    // interval by the system state.
    const struct {
        sec_partition partition;
        uint8_t lsb, code;
        uint32_t first;
    } kpd[] = {{PARTITION_FULL, 0, 1, 3},
               {PARTITION_DAY, 8, 2, 3},
               {PARTITION_NIGHT, 2, 4, 1},
               {PARTITION_PERIMETER, 1, 8, 1}};
    for (const auto &k : kpd) {
        mdl_ovar1Old_kpd_status_type status{k.lsb, 0, 0, 7};
        EXPECT_EQ(handler->RfMessage_SendKPDStatus(status, k.partition, 30), 0);
        const std::vector<CapturingRetry::Call> calls = capture.taken();
        ASSERT_EQ(calls.size(), 1u);
        const CapturingRetry::Call &c = calls[0];
        EXPECT_EQ(c.kind, "retry");
        EXPECT_EQ(c.key, DeviceRfMessageAppRetry::makeKey(0, 0, 25));
        EXPECT_EQ(c.params, (std::vector<uint32_t>{0, k.first, 2, 0, 1, 3})) << k.partition;
        EXPECT_EQ(c.message.opcode, 80);
        EXPECT_EQ(c.message.deviceType, 5);
        EXPECT_EQ(c.message.isWakeupMsg, 1);
        EXPECT_EQ(payloadOf(c.message), (std::vector<uint8_t>{k.lsb, k.code, 30, 7})) << k.partition;
    }

    // Configuration of the old generation goes out as a first-generation
    // message with wake-up; a new device only gets its device-info step.
    mdl_ovar_msg_type config;
    ASSERT_EQ(handler->fillConfigHeaderMsg2Send(&config, 4, 21, MDL_OVAR1_OLD, 3, kTypeTrux, 0xC3, 0, 0, 0, 0,
                                                0x00A1B2C3, false, true, 5, RF_MSG_TYPE_CMD),
              0);
    EXPECT_EQ(config.protocol, MDL_OVAR1);
    EXPECT_EQ(config.isWakeupMsg, 1);
    EXPECT_EQ(config.isWaitForAck, 0);
    shm->Devices[trux].status._configurationUpdateRequired = 0;
    handler->SetConfigurationOnAfterAddDevice(old, true);
    EXPECT_EQ(shm->Devices[trux].status._configurationUpdateRequired, 8u);

    // Old constant data and the device's reported RSSI.
    mdl_ovar_msg_type oldCd = message(MDL_OVAR1_OLD, 3, kTypeTrux, 0x00A1B2C3, 4, 0);
    EXPECT_TRUE(handler->IsConstDataMessage(&oldCd));
    oldCd.protocol = MDL_OVAR1;
    EXPECT_FALSE(handler->IsConstDataMessage(&oldCd));
    mdl_ovar_msg_type rssi = message(MDL_OVAR1_OLD, 3, kTypeTrux, 0x00A1B2C3, 1, 0, {0xB5});
    handler->ProcessMessage(&rssi, old);
    EXPECT_EQ(shm->Devices[trux].status._deviceRssi, -75);
    mdl_ovar_msg_type other = message(MDL_OVAR1_OLD, 3, kTypeTrux, 0x00A1B2C3, 66, 0);
    handler->ProcessMessage(&other, old);
    EXPECT_EQ(Journal::get().count("unique 66/0"), 1u);
}

TEST_F(GenerationsTest, Ovar1PlusDeviceInfoConfigurationTimeStampAndTransfers)
{
    const int32_t gid = learn(6, 0x00C0DE53, kTypeJy5);
    shm->Devices[gid].status._configurationUpdateRequired = 0;
    shm->Devices[gid].status._batteryLevel = 50;
    shm->Devices[gid].status._temperature = 20;
    startManager();
    ProbeDevice *d = device(6, kTypeJy5);
    ASSERT_NE(d, nullptr);
    auto *h = dynamic_cast<OVAR1PlusHandler *>(d->getHandler());
    ASSERT_NE(h, nullptr);
    const uint32_t serial = 0x00C0DE53;

    // A device-info response: n status bytes, then elements from n + 1 with
    // little-endian tags; the combined report (128) included.
    shm->Devices[gid].status._configurationUpdateRequired = 8;
    mdl_ovar_msg_type info =
        message(MDL_OVAR1_PLUS, 6, kTypeJy5, serial, 4, 24,
                {4, 0, 0, 0, 0, /* tag 1 */ 1, 0, 1, 77, /* tag 128 */ 128, 0, 4, 78, 23, 0xC4, 200});
    h->ProcessMessage(&info, d);
    EXPECT_EQ(shm->Devices[gid].status._batteryLevel, 78);
    EXPECT_EQ(shm->Devices[gid].status._temperature, 23);
    EXPECT_EQ(shm->Devices[gid].status._deviceRssi, -60);
    // Only the device-info step was pending: cleared, nothing more sent.
    EXPECT_EQ(shm->Devices[gid].status._configurationUpdateRequired, 0u);
    // A status part longer than the payload: no elements read.
    mdl_ovar_msg_type longStatus = message(MDL_OVAR1_PLUS, 6, kTypeJy5, serial, 4, 24, {9, 0, 0, 0, 0, 1, 0, 1, 10});
    EXPECT_EQ(h->GetDeviceInfoTlvsDataSize(&longStatus), 0u);
    h->ProcessMessage(&longStatus, d);
    EXPECT_EQ(shm->Devices[gid].status._batteryLevel, 78);

    // The configuration answer: busy keeps step 16, success clears it; both
    // run the device's post-configuration.
    shm->Devices[gid].status._configurationUpdateRequired = 16;
    mdl_ovar_msg_type busy = message(MDL_OVAR1_PLUS, 6, kTypeJy5, serial, 4, 22, {3});
    h->ProcessMessage(&busy, d);
    EXPECT_EQ(shm->Devices[gid].status._configurationUpdateRequired, 16u);
    EXPECT_EQ(Journal::get().count("postConfiguration"), 1u);
    mdl_ovar_msg_type done = message(MDL_OVAR1_PLUS, 6, kTypeJy5, serial, 4, 22, {0});
    h->ProcessMessage(&done, d);
    EXPECT_EQ(shm->Devices[gid].status._configurationUpdateRequired, 0u);
    EXPECT_EQ(Journal::get().count("postConfiguration"), 2u);

    // The time stamp on request, only with a valid clock: tag 15, length 4,
    // the time little-endian.
    mdl_ovar_msg_type ask = message(MDL_OVAR1_PLUS, 6, kTypeJy5, serial, 4, 39);
    d->clock = 1000; // 1970: the panel's clock is not set
    h->ProcessMessage(&ask, d);
    d->clock = 1765000000;
    h->ProcessMessage(&ask, d);
    std::vector<mdl_ovar_msg_type> out = sent(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].opcode, 4);
    EXPECT_EQ(out[0].subOpcode, 21);
    EXPECT_EQ(out[0].isWakeupMsg, 1);
    EXPECT_EQ(out[0].isWaitForAck, 1);
    EXPECT_EQ(payloadOf(out[0]), (std::vector<uint8_t>{15, 0, 4, 0x40, 0xC3, 0x33, 0x69}));

    // Walk test: 4/20, protocol 3, the 6-byte command.
    U_RfApiE1p_EnterWalkTest enter{};
    enter.duration = 0x0105;
    EXPECT_EQ(h->startWalkTest(d, enter), 0);
    out = sent(1);
    EXPECT_EQ(out[0].subOpcode, 20);
    EXPECT_EQ(out[0].protocol, MDL_OVAR1_PLUS);
    EXPECT_EQ(payloadOf(out[0]), (std::vector<uint8_t>{0, 0x05, 0x01, 1, 0x05, 15}));

    // Constant data of a learned device: the virtual beacon is re-decided.
    mdl_ovar_msg_type cd = message(MDL_OVAR1_PLUS, 6, kTypeJy5, serial, 6, 7,
                                   {0x53, 0xDE, 0xC0, 0x00, kTypeJy5, 9, 0x21, 0x12, 1, 3, 5, 0});
    h->ProcessMessage(&cd, d);
    const std::vector<uint8_t> zeros(8, 0);
    EXPECT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_VIRTUAL_BEACON_DECISION, nullptr, &zeros));

    // Transfers: inside the open time slot as Data without wake-up.
    h->isGtsOpen = 1;
    EXPECT_EQ(h->SendRsuStartBurnRequest(d), 0);
    h->isGtsOpen = 0;
    EXPECT_EQ(h->SendRsuStartBurnRequest(d), 0);
    out = sent(2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].subOpcode, 7);
    EXPECT_EQ(out[0].msgType, RF_MSG_TYPE_DATA);
    EXPECT_EQ(out[0].isWakeupMsg, 0);
    EXPECT_EQ(out[1].msgType, RF_MSG_TYPE_CMD);
    EXPECT_EQ(out[1].isWakeupMsg, 1);
    // A block's closing packet waits for its answer under token 29; others go at once.
    uint8_t packet[109] = {0x80, 1, 2, 3};
    EXPECT_EQ(h->SendRsuDataPacket(d, packet, 105), 0);
    const std::vector<CapturingRetry::Call> calls = capture.taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key, DeviceRfMessageAppRetry::makeKey(6, kTypeJy5, 29));
    EXPECT_EQ(calls[0].params, (std::vector<uint32_t>{1, 0, 0, 0, 2, 3}));
    EXPECT_EQ(calls[0].message.payloadLength, 109u);
    packet[0] = 0x01;
    EXPECT_EQ(h->SendRsuDataPacket(d, packet, 105), 0);
    out = sent(1);
    EXPECT_EQ(out[0].subOpcode, 4);
    EXPECT_EQ(out[0].msgType, RF_MSG_TYPE_DATA);
    EXPECT_EQ(h->SendRsuDataPacket(d, packet, 106), -1); // does not fit the packet record
}

TEST_F(GenerationsTest, Ovar2PlusPanicWalkTestSettingsConstDataAndHysteresis)
{
    kitcore_testSetProductCodename(1); // Hax
    const int32_t gid = learn(7, 0x00550007, kTypeZ9);
    startManager();
    ProbeDevice *d = device(7, kTypeZ9);
    ASSERT_NE(d, nullptr);
    auto *h = dynamic_cast<OVAR2PlusHandler *>(d->getHandler());
    ASSERT_NE(h, nullptr);
    mdl_ovar_msg_type any = message(MDL_OVAR2_PLUS, 7, kTypeZ9, 0x00550007, 6, 6);

    // The information button: its release is a panic request, its press is not.
    h->DeviceEventHandler(INFO_BTN_PRESS_EVENT, &any, d, false);
    h->DeviceEventHandler(INFO_BTN_RELEASE_EVENT, &any, d, false);
    std::vector<uint8_t> request;
    ASSERT_TRUE(published("Process/SECURITY_MANAGER", 0, &request));
    Sec_input_msg panic{};
    ASSERT_EQ(request.size(), sizeof panic);
    std::memcpy(&panic, request.data(), sizeof panic);
    EXPECT_EQ(panic.partition, uint32_t(PARTITION_PANIC));
    EXPECT_EQ(panic.linkedPartition, uint32_t(MAX_PARTITION_ID));
    EXPECT_EQ(panic.command, 12u);
    EXPECT_EQ(panic.exitTime, 0);
    EXPECT_EQ(panic.updatePrevState, 1);
    EXPECT_EQ(panic.deviceId, 0u);
    EXPECT_EQ(panic.deviceType, 0u);
    EXPECT_EQ(Journal::get().count("alarmEvent 7/85 7 5"), 1u);
    size_t requests = 0;
    for (const auto &r : spy->records()) {
        requests += r.topic == "Process/SECURITY_MANAGER" ? 1 : 0;
    }
    EXPECT_EQ(requests, 1u);

    // Battery and temperature with hysteresis.
    deviceStatus_s s{};
    s._batteryLevel = 40;
    EXPECT_FALSE(h->UpdateBatteryLevel(&s, 44));
    EXPECT_EQ(s._batteryLevel, 40);
    EXPECT_TRUE(h->UpdateBatteryLevel(&s, 45));
    EXPECT_EQ(s._batteryLevel, 45);

    // Walk-test settings after learning: 4/20 of protocol 4 under token 24,
    // no expected answer, no transmit delay.
    ASSERT_EQ(h->SetDeviceInfoMsg2Send(shm, 0x00550007, kTypeZ9, 7, MDL_OVAR2_PLUS,
                                       DevicesInfoHandler::DEVICE_INFO_AFTER_LEARNING),
              0);
    std::vector<CapturingRetry::Call> calls = capture.taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "event");
    EXPECT_EQ(calls[0].key, DeviceRfMessageAppRetry::makeKey(7, kTypeZ9, 24));
    const mdl_ovar_msg_type &wt = calls[0].message;
    EXPECT_EQ(wt.opcode, 4);
    EXPECT_EQ(wt.subOpcode, 20);
    EXPECT_EQ(wt.protocol, MDL_OVAR2_PLUS);
    EXPECT_EQ(wt.txDelay, 0);
    EXPECT_EQ(wt.expectedOpcode, 0);
    EXPECT_EQ(wt.serialLsb, 0x07);
    uint8_t command = 0, timeout = 0, interval = 0, window = 0;
    uint16_t period = 0;
    ASSERT_TRUE(DevMgr::m_devicesInfoHandler->getWTSettings(7, kTypeZ9, DevicesInfoHandler::DEVICE_INFO_AFTER_LEARNING,
                                                            command, timeout, interval, period, window));
    EXPECT_EQ(payloadOf(wt), (std::vector<uint8_t>{command, static_cast<uint8_t>(period & 0xFF),
                                                   static_cast<uint8_t>(period >> 8), window, timeout, interval}));
    EXPECT_EQ(d->installationCommand, 1);
    // Outside the installation mode an ordinary request has nothing to send.
    EXPECT_EQ(
        h->SetDeviceInfoMsg2Send(shm, 0x00550007, kTypeZ9, 7, MDL_OVAR2_PLUS, DevicesInfoHandler::DEVICE_INFO_ORDINARY),
        0);
    EXPECT_TRUE(capture.taken().empty());

    // A device-info response that changes nothing is reported only while
    // the installation mode or the signal test runs.
    shm->Devices[gid].status._batteryLevel = 60;
    mdl_ovar_msg_type same = message(MDL_OVAR2_PLUS, 7, kTypeZ9, 0x00550007, 4, 24, {4, 0, 0, 0, 0, 1, 0, 1, 61});
    EXPECT_FALSE(h->GetDeviceInfoResponseHandler(&same, d));
    EXPECT_EQ(Journal::get().count("deviceInfo 7/85 60 0 0"), 0u);
    shm->noDBParameters._deviceInfoStatus = 1;
    EXPECT_FALSE(h->GetDeviceInfoResponseHandler(&same, d));
    EXPECT_EQ(Journal::get().count("deviceInfo 7/85 60 0 0"), 1u);
    shm->noDBParameters._deviceInfoStatus = 0;

    // Constant data outside learn mode: reported as changed (11), the
    // configuration step pending, learn mode untouched.
    shm->Devices[gid].status._configurationUpdateRequired = 0;
    mdl_ovar_msg_type cd = message(MDL_OVAR2_PLUS, 7, kTypeZ9, 0x00550007, 6, 7,
                                   {0x07, 0x00, 0x55, 0x00, kTypeZ9, 9, 0x21, 0x12, 1, 3, 5, 0});
    h->ProcessMessage(&cd, d);
    EXPECT_EQ(Journal::get().count("deviceStatus 7/85 11"), 1u);
    EXPECT_EQ(Journal::get().count("deviceStatus 7/85 12"), 0u);
    EXPECT_EQ(shm->Devices[gid].status._configurationUpdateRequired & 16u, 16u);
    EXPECT_EQ(Journal::get().count("panelStatus 9"), 0u);
    // In learn mode: 12, then the learn mode ends as a success.
    DevMgr::getInstance().enterLearningMode();
    ASSERT_EQ(vtldb_getLearnMode(), 1u);
    h->ProcessMessage(&cd, d);
    EXPECT_EQ(Journal::get().count("deviceStatus 7/85 12"), 1u);
    EXPECT_TRUE(Journal::get().waitFor("panelStatus 9"));
    EXPECT_EQ(vtldb_getLearnMode(), 0u);
}

TEST_F(GenerationsTest, Ovar2StatusWordDeviceInfoAndConstData)
{
    const uint32_t serial = 0x84000005;
    const int32_t gid = learn(5, serial, kTypeQlv);
    shm->Devices[gid].status._batteryLevel = 50;
    shm->Devices[gid].status._temperature = 20;
    startManager();
    ProbeDevice *d = device(5, kTypeQlv);
    ASSERT_NE(d, nullptr);
    auto *h = dynamic_cast<OVAR2Handler *>(d->getHandler());
    ASSERT_NE(h, nullptr);

    // The status word: events by the level rules, stored only on a change.
    const struct {
        std::vector<uint8_t> word;
        std::vector<uint16_t> events;
        uint8_t alarm;
    } steps[] = {
        {{0x01, 0x00}, {TOGGLE_ALARM_1_OPEN_EVENT}, 1},
        {{0x01, 0x00}, {}, 1},
        {{0x10, 0x20}, {TOGGLE_ALARM_1_CLOSE_EVENT, PULSE_ALARM_1_EVENT, LOW_BAT_EVENT}, 0},
        {{0x10, 0x20}, {PULSE_ALARM_1_EVENT}, 0},
    };
    for (const auto &step : steps) {
        mdl_ovar_msg_type status = message(MDL_OVAR2, 5, kTypeQlv, serial, 0, 0, step.word);
        std::vector<uint16_t> ids;
        for (const Event &e : h->getNewEvents(&status, d)) {
            ids.push_back(e.id);
        }
        EXPECT_EQ(ids, step.events);
        EXPECT_EQ(shm->Devices[gid].status._alarm, step.alarm);
    }
    EXPECT_EQ(shm->Devices[gid].status._lowBat, 1);
    mdl_ovar_msg_type clip = message(MDL_OVAR2, 5, kTypeQlv, serial, 71, 0, {0x00, 0x00});
    EXPECT_TRUE(h->getNewEvents(&clip, d).empty());

    // The base flow sends no handshake; the stand-alone one is opcode 1 of
    // protocol 2 without sub-opcode or open-RX value.
    mdl_ovar_msg_type status = message(MDL_OVAR2, 5, kTypeQlv, serial, 0, 0, {0x10, 0x20});
    h->ExternalRfMessageHandler(&status, d);
    EXPECT_EQ(h->RfMessage_SendHS(5, kTypeQlv, serial, 7), 0);
    std::vector<mdl_ovar_msg_type> out = sent(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].opcode, 1);
    EXPECT_EQ(out[0].subOpcode, 0);
    EXPECT_EQ(out[0].openRxTime, 0);
    EXPECT_EQ(out[0].protocol, MDL_OVAR2);
    EXPECT_EQ(serialOf(out[0]), serial);

    // Device info to the device: the three settings, then 3, 1, 2, 3.
    ASSERT_EQ(h->SetDeviceInfoMsg2Send(shm, serial, kTypeQlv, 5, MDL_OVAR2, DevicesInfoHandler::DEVICE_INFO_ORDINARY),
              0);
    out = sent(1);
    EXPECT_EQ(out[0].opcode, 243);
    EXPECT_EQ(out[0].isWaitForAck, 1);
    EXPECT_EQ(out[0].txDelay, 0);
    uint16_t background = 0, interval = 0, timeout = 0;
    DevMgr::m_devicesInfoHandler->getSettings(5, kTypeQlv, DevicesInfoHandler::DEVICE_INFO_ORDINARY, background,
                                              interval, timeout);
    EXPECT_EQ(payloadOf(out[0]),
              (std::vector<uint8_t>{static_cast<uint8_t>(background & 0xFF), static_cast<uint8_t>(background >> 8),
                                    static_cast<uint8_t>(interval & 0xFF), static_cast<uint8_t>(interval >> 8),
                                    static_cast<uint8_t>(timeout & 0xFF), 3, 1, 2, 3}));

    // In the installation mode the device gets the mode's walk-test values.
    shm->haxSysConfig.WalktestDeviceInfoInterval = 7;
    shm->haxSysConfig.installationWalkTestDuration = 3;
    DevMgr::m_devicesInfoHandler->startIM();
    ASSERT_EQ(h->SetDeviceInfoMsg2Send(shm, serial, kTypeQlv, 5, MDL_OVAR2, DevicesInfoHandler::DEVICE_INFO_ORDINARY),
              0);
    out = sent(1);
    EXPECT_EQ(std::vector<uint8_t>(out[0].payload + 2, out[0].payload + 9),
              (std::vector<uint8_t>{7, 0, 3, 3, 1, 2, 3}));
    DevMgr::m_devicesInfoHandler->endIM();

    // Device info from the device: an unknown tag skipped by its length, an
    // item running past the payload not read, battery with hysteresis.
    mdl_ovar_msg_type info =
        message(MDL_OVAR2, 5, kTypeQlv, serial, 243, 0, {0x10, 0x20, 9, 2, 0xAA, 0xBB, 1, 1, 80, 2, 5, 0x7F});
    h->ProcessMessage(&info, d);
    EXPECT_EQ(shm->Devices[gid].status._batteryLevel, 80);
    EXPECT_EQ(shm->Devices[gid].status._temperature, 20);
    EXPECT_EQ(Journal::get().count("deviceInfo 5/132 80 20 0"), 1u);

    // The device took the settings: steps 8 and 16 cleared.
    shm->Devices[gid].status._configurationUpdateRequired = 8 | 16 | 2;
    mdl_ovar_msg_type ack = message(MDL_OVAR2, 5, kTypeQlv, serial, 244, 0, {0x10, 0x20});
    h->ProcessMessage(&ack, d);
    EXPECT_EQ(shm->Devices[gid].status._configurationUpdateRequired, 2u);

    // Constant data in learn mode: the learn ends as a success with 12, then 11.
    DevMgr::getInstance().enterLearningMode();
    mdl_ovar_msg_type cd =
        message(MDL_OVAR2, 5, kTypeQlv, serial, 4, 0, {0x10, 0x20, 0, 0, 0, 0, 0, 9, 0x21, 0x12, 0, 0, 0, 1, 3, 5});
    h->ProcessMessage(&cd, d);
    EXPECT_TRUE(Journal::get().waitFor("panelStatus 9"));
    const std::vector<std::string> all = Journal::get().entries();
    const auto at = [&](const std::string &e) { return std::find(all.begin(), all.end(), e) - all.begin(); };
    EXPECT_LT(at("deviceStatus 5/132 12"), at("deviceStatus 5/132 11"));
    EXPECT_LT(at("deviceStatus 5/132 11"), static_cast<long>(all.size()));
    EXPECT_EQ(vtldb_getLearnMode(), 0u);
    EXPECT_EQ(shm->Devices[gid].constData.CD_softwareVersion, 3);
    // Not a wake-on-radio device: its device info waits for its next message.
    EXPECT_EQ(shm->Devices[gid].status._configurationUpdateRequired & 16u, 16u);
}

// ---- Clips ---------------------------------------------------------------------------------------

namespace {

// The upload side of a session: what the handlers ask of it, recorded.
struct UploadDouble : DataUpload {
    int dataUploadThread_init() override { return 0; } // no thread on a double
    void SetCurrentState(uint32_t value) override
    {
        DataUpload::SetCurrentState(value);
        steps.push_back("state " + std::to_string(value));
    }
    void ArmFrameTimer(long ms) override { steps.push_back("frame " + std::to_string(ms)); }
    void ArmFirstPacketTimer(long ms) override { steps.push_back("first " + std::to_string(ms)); }
    void DisarmFirstPacketTimer() override {}
    void ArmLastPacketTimer() override {}
    void DisarmLastPacketTimer(long ms) override { steps.push_back("last " + std::to_string(ms)); }
    void ArmGtsClosedTimer() override { steps.push_back("gts timer"); }
    void SendVideoKillToDataUpload(uint32_t reason) override { steps.push_back("kill " + std::to_string(reason)); }
    void SendVideoStopToDataUpload(uint32_t reason) override { steps.push_back("stop " + std::to_string(reason)); }
    void SendKillAckedToDataUpload() override { steps.push_back("kill acked"); }
    void SendVideoFinishedToDataUpload() override { steps.push_back("finished"); }
    void SendGtsClosedToDataUpload() override { steps.push_back("gts closed"); }
    void *frameTimerId() override { return &ids[0]; }
    void *firstPacketTimerId() override { return &ids[1]; }
    void *lastPacketTimerId() override { return &ids[2]; }
    void *gtsClosedTimerId() override { return &ids[3]; }
    void *killTimerId() override { return &ids[4]; }
    std::string clipFileHeader(const VideoInfo &info) override { return "CLIP " + std::to_string(info.videoId) + "\n"; }
    size_t count(const std::string &step) const
    {
        return static_cast<size_t>(std::count(steps.begin(), steps.end(), step));
    }
    std::vector<std::string> steps;
    char ids[5] = {};
};

struct StreamDouble : DataUploadHaxSM {
    struct Pipe : RtspRequest {
        int rtspDataSend(const uint8_t *data, uint32_t length) override
        {
            sent.emplace_back(data, data + length);
            return refuse;
        }
        std::vector<std::vector<uint8_t>> sent;
        int refuse = 0;
    };
    int videoClipTransferComplete(DataUpload &) override
    {
        ++completed;
        return 0;
    }
    RtspRequest &rtspRequest() override { return pipe; }
    Pipe pipe;
    int completed = 0;
};

std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An Ovar1 clip packet: absolute number, index in the frame, last flag, data.
mdl_ovar_msg_type ovar1Packet(uint8_t rfId, uint8_t type, uint32_t absolute, uint8_t index, bool last,
                              const std::vector<uint8_t> &data)
{
    mdl_ovar_msg_type m = ovar1Message(rfId, type, 0x3C000002, 1, 5, 1);
    m.payload[0] = static_cast<uint8_t>(absolute >> 8);
    m.payload[1] = static_cast<uint8_t>(absolute);
    m.payload[2] = index;
    m.payload[3] = last ? 1 : 0;
    std::memcpy(m.payload + 4, data.data(), data.size());
    m.payloadLength = static_cast<uint32_t>(4 + data.size());
    return m;
}

class VideoTest : public GenerationsTest {
  protected:
    void SetUp() override
    {
        GenerationsTest::SetUp();
        DataUploadHaxSM::setInstance(&stream);
        DataUpload::setInstance(&upload);
    }
    void TearDown() override
    {
        DataUploadHaxSM::setInstance(nullptr);
        DataUpload::setInstance(nullptr);
        GenerationsTest::TearDown();
    }
    // A session of a camera with its clip file under the board root.
    void session(Device *camera, uint32_t kind, uint32_t size, uint8_t perFrame, uint16_t packetSize)
    {
        record = std::make_unique<VideoInfo>();
        record->kind = kind;
        record->clipSize = size;
        record->device = camera;
        record->videoId = 9;
        record->packetsPerFrame = perFrame;
        record->packetSize = packetSize;
        upload.current = record.get();
        clipPath = boardenv::path("/tmp/photos/clip.bin");
        std::filesystem::create_directories(boardenv::path("/tmp/photos"));
        if (upload.clipFile.is_open()) {
            upload.clipFile.close();
        }
        upload.clipFile.exceptions(std::ofstream::goodbit);
        upload.clipFile.clear();
        upload.clipFile.open(clipPath, std::ios::binary | std::ios::trunc);
        upload.steps.clear();
    }
    UploadDouble upload;
    StreamDouble stream;
    std::unique_ptr<VideoInfo> record;
    std::string clipPath;
};

std::vector<uint8_t> bytes(uint8_t from, size_t n)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(from + i);
    }
    return out;
}

} // namespace

TEST_F(VideoTest, Ovar1ClipWithALostPacketIsCompletedByItsResendAndWrittenOnce)
{
    const uint8_t kQmve = 0x3C;
    const int32_t gid = learn(2, 0x3C000002, kQmve);
    setVersion(static_cast<uint32_t>(gid), 3);
    const int32_t other = learn(3, 0x3C000003, kQmve);
    setVersion(static_cast<uint32_t>(other), 3);
    startManager();
    ProbeDevice *camera = device(2, kQmve);
    ASSERT_NE(camera, nullptr);
    ExtRFMsgHandler *h = camera->getHandler();
    ASSERT_STREQ(h->handlerName(), "OVAR1Handler");
    // Two frames of three 20-byte packets.
    session(camera, 1, 120, 3, 20);
    ASSERT_EQ(h->videoStartSessionHandler(upload, camera), 0);
    EXPECT_EQ(upload.steps, (std::vector<std::string>{"state 1", "frame 15000"}));
    std::vector<std::vector<uint8_t>> data;
    for (uint8_t i = 0; i < 6; ++i) {
        data.push_back(bytes(static_cast<uint8_t>(i * 20), 20));
    }

    // Frame 0 with packet 1 lost: no answer until the first-packet timer.
    mdl_ovar_msg_type p0 = ovar1Packet(2, kQmve, 0, 0, false, data[0]);
    mdl_ovar_msg_type p2 = ovar1Packet(2, kQmve, 2, 2, true, data[2]);
    EXPECT_EQ(h->videoPacketHandler(upload, &p0, camera), 0);
    EXPECT_EQ(upload.count("last 300"), 1u);
    EXPECT_EQ(h->videoPacketHandler(upload, &p2, camera), 0);
    EXPECT_EQ(upload.count("first 300"), 1u);
    EXPECT_EQ(h->videoTimerTimeoutHandler(upload, upload.firstPacketTimerId()), 0);
    std::vector<mdl_ovar_msg_type> out = sent(1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].opcode, 1);
    EXPECT_EQ(out[0].subOpcode, 6);
    EXPECT_EQ(payloadOf(out[0]), (std::vector<uint8_t>{1, 0xFF, 0xFA})); // packets 0 and 2 taken
    // A packet index beyond the frame is refused and changes nothing.
    mdl_ovar_msg_type beyond = ovar1Packet(2, kQmve, 1, 3, true, data[1]);
    EXPECT_EQ(h->videoPacketHandler(upload, &beyond, camera), 0);
    EXPECT_EQ(upload.packetCounter, 2u);

    // The resent packet completes the frame: header and frame written, code 0.
    mdl_ovar_msg_type p1 = ovar1Packet(2, kQmve, 1, 1, true, data[1]);
    EXPECT_EQ(h->videoPacketHandler(upload, &p1, camera), 0);
    out = sent(1);
    EXPECT_EQ(payloadOf(out[0]), (std::vector<uint8_t>{0, 0xFF, 0xFF}));
    EXPECT_EQ(upload.frameCounter, 1);
    // Its answer was lost: the repeated last packet is answered again, not written.
    EXPECT_EQ(h->videoPacketHandler(upload, &p1, camera), 0);
    out = sent(1);
    EXPECT_EQ(payloadOf(out[0]), (std::vector<uint8_t>{0, 0xFF, 0xFF}));

    // Frame 1 whole: the clip is complete, the frame timer waits for the result.
    for (uint8_t i = 3; i < 6; ++i) {
        mdl_ovar_msg_type p = ovar1Packet(2, kQmve, i, static_cast<uint8_t>(i - 3), i == 5, data[i]);
        EXPECT_EQ(h->videoPacketHandler(upload, &p, camera), 0);
    }
    sent(1);
    EXPECT_EQ(upload.steps.back(), "frame 5000");
    upload.clipFile.close();
    std::vector<uint8_t> expected = {'C', 'L', 'I', 'P', ' ', '9', '\n'};
    for (const auto &d : data) {
        expected.insert(expected.end(), d.begin(), d.end());
    }
    EXPECT_EQ(readFile(clipPath), expected);
    EXPECT_EQ(h->videoTimerTimeoutHandler(upload, upload.frameTimerId()), 0);
    EXPECT_EQ(upload.count("finished"), 1u);
    mdl_ovar_msg_type result = ovar1Message(2, kQmve, 0x3C000002, 1, 7, 1);
    result.payload[0] = 2;
    EXPECT_TRUE(h->isVideoFinishedSuccessfully(&result));

    // A packet of another camera during the session: that camera is told to stop.
    mdl_ovar_msg_type stranger = ovar1Packet(3, kQmve, 6, 0, false, data[0]);
    EXPECT_EQ(h->videoPacketHandler(upload, &stranger, device(3, kQmve)), 0);
    const std::vector<CapturingRetry::Call> calls = capture.taken();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().key, DeviceRfMessageAppRetry::makeKey(3, kQmve, 11));
    EXPECT_EQ(payloadOf(calls.back().message), (std::vector<uint8_t>{2, 0, 0}));
}

TEST_F(VideoTest, IncompleteFramesEndTheTransferAtEachGenerationsLimit)
{
    const uint8_t kQmve = 0x3C;
    const uint8_t kQmvep = 59;
    const int32_t ovar1 = learn(1, 0x3C000001, kQmve);
    setVersion(static_cast<uint32_t>(ovar1), 3);
    const int32_t old = learn(2, 0x3C000002, kQmve);
    setVersion(static_cast<uint32_t>(old), 2);
    learn(3, 0x3B000003, kQmvep);
    startManager();
    const struct {
        uint8_t rfId, type;
        uint32_t limit;
        mdl_ovar_msg_type packet;
    } cases[] = {
        {1, kQmve, 100, ovar1Packet(1, kQmve, 1, 1, true, bytes(0, 20))},
        {2, kQmve, 50,
         [] {
             // Old: absolute number 2 (from 1) ends frame 0; data from byte 8.
             mdl_ovar_msg_type m = ovar1Message(2, 0x3C, 0x3C000002, 71, 0, 1);
             m.protocol = MDL_OVAR1_OLD;
             m.payload[4] = 2;
             m.payloadLength = 28;
             return m;
         }()},
        {3, kQmvep, 50,
         [] {
             // Ovar1+: frame 1 (0 + 1), packet 1 asks for the answer; packet 0 lost.
             mdl_ovar_msg_type m = ovar1Message(3, 59, 0x3B000003, 1, 5, 1);
             m.protocol = MDL_OVAR1_PLUS;
             m.msgType = RF_MSG_TYPE_DATA;
             m.payload[0] = 1;
             m.payload[2] = 0x81;
             m.payloadLength = 23;
             return m;
         }()},
    };
    for (const auto &c : cases) {
        ProbeDevice *camera = device(c.rfId, c.type);
        ASSERT_NE(camera, nullptr);
        ExtRFMsgHandler *h = camera->getHandler();
        session(camera, 1, 200, 2, 20);
        ASSERT_EQ(h->videoStartSessionHandler(upload, camera), 0);
        uint32_t n = 0;
        int rc = 0;
        while (rc == 0 && n < 200) {
            mdl_ovar_msg_type m = c.packet;
            rc = h->videoPacketHandler(upload, &m, camera);
            ++n;
        }
        EXPECT_EQ(rc, -5) << h->handlerName();
        EXPECT_EQ(n, c.limit + 1) << h->handlerName();
    }
}

TEST_F(VideoTest, Ovar2ComfortFramesGoToTheStreamAndSecurityClipsToTheFile)
{
    kitcore_testSetProductCodename(1);
    const uint8_t kQmv = 134;
    learn(4, 0x86000004, kQmv);
    startManager();
    ProbeDevice *camera = device(4, kQmv);
    ASSERT_NE(camera, nullptr);
    ExtRFMsgHandler *h = camera->getHandler();
    ASSERT_STREQ(h->handlerName(), "OVAR2Handler");
    // Its configuration: the camera's whole 28-byte record, sent as it is,
    // first when the registry added it at start-up, then on request.
    ASSERT_EQ(sent(1).front().opcode, 33);
    shm->Devices[camera->getGlobalId()].status._configurationUpdateRequired = 16;
    ASSERT_EQ(h->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, camera), 0);
    const std::vector<mdl_ovar_msg_type> config = sent(1);
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0].opcode, 33);
    EXPECT_EQ(payloadOf(config[0]).size(), 28u);
    EXPECT_EQ(serialOf(config[0]), 0x86000004u);

    auto packet = [](const std::vector<uint8_t> &data) {
        mdl_ovar_msg_type m = ovar1Message(4, 134, 0x86000004, 71, 0, 1);
        m.protocol = MDL_OVAR2;
        std::memcpy(m.payload, data.data(), std::min<size_t>(data.size(), 108));
        m.payloadLength = 108;
        return m;
    };

    // A comfort view: the frame from its start marker to its end marker,
    // filler packets ignored (the frame timer not re-armed by them).
    session(camera, 7, 0, 0, 108);
    ASSERT_EQ(h->videoStartSessionHandler(upload, camera), 0);
    EXPECT_EQ(upload.steps.back(), "frame 5000");
    std::vector<uint8_t> jpeg = readFile(std::string(PERIPHD_FIXTURES) + "/comfort_frame.jpg");
    ASSERT_GT(jpeg.size(), 300u);
    // The camera starts a frame at a packet's start and pads its last packet.
    std::vector<uint8_t> air = jpeg;
    air.resize((air.size() + 107) / 108 * 108, 0x00);
    for (size_t at = 0; at < air.size(); at += 108) {
        mdl_ovar_msg_type m = packet(
            std::vector<uint8_t>(air.begin() + static_cast<long>(at), air.begin() + static_cast<long>(at) + 108));
        upload.steps.clear();
        EXPECT_EQ(h->videoPacketHandler(upload, &m, camera), 0);
        EXPECT_EQ(upload.steps, (std::vector<std::string>{"frame 5000"}));
        if (at == 108) {
            mdl_ovar_msg_type filler = packet(std::vector<uint8_t>(108, 0xFF));
            upload.steps.clear();
            EXPECT_EQ(h->videoPacketHandler(upload, &filler, camera), 0);
            EXPECT_TRUE(upload.steps.empty());
        }
    }
    ASSERT_EQ(stream.pipe.sent.size(), 1u);
    EXPECT_EQ(stream.pipe.sent[0], jpeg);
    EXPECT_EQ(upload.frameCounter, 1);

    // A frame that needs more than 474 packets is dropped.
    {
        vtllog::Capture logs;
        std::vector<uint8_t> start(108, 0x10);
        start[0] = 0xFF;
        start[1] = 0xD8;
        mdl_ovar_msg_type first = packet(start);
        h->videoPacketHandler(upload, &first, camera);
        mdl_ovar_msg_type middle = packet(std::vector<uint8_t>(108, 0x20));
        for (int i = 0; i < 473; ++i) {
            h->videoPacketHandler(upload, &middle, camera);
        }
        EXPECT_EQ(logs.count("Buffer overflow"), 0u);
        h->videoPacketHandler(upload, &middle, camera);
        EXPECT_EQ(logs.count("Buffer overflow"), 1u);
        EXPECT_EQ(upload.packetCounter, 0u);
    }

    // The frame timer: one frame sent, so the kill has reason 0 and the
    // backup frame goes out three times more.
    stream.pipe.sent.clear();
    EXPECT_EQ(h->videoTimerTimeoutHandler(upload, upload.frameTimerId()), 0);
    EXPECT_EQ(upload.count("kill 0"), 1u);
    ASSERT_EQ(stream.pipe.sent.size(), 3u);
    EXPECT_EQ(stream.pipe.sent[2], jpeg);
    session(camera, 7, 0, 0, 108);
    ASSERT_EQ(h->videoStartSessionHandler(upload, camera), 0);
    EXPECT_EQ(h->videoTimerTimeoutHandler(upload, upload.frameTimerId()), 0);
    EXPECT_EQ(upload.count("kill 802"), 1u);

    // A security clip of 230 bytes: three packets appended, the third completes it.
    session(camera, 1, 230, 0, 108);
    ASSERT_EQ(h->videoStartSessionHandler(upload, camera), 0);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> d = bytes(static_cast<uint8_t>(i * 50), 108);
        expected.insert(expected.end(), d.begin(), d.end());
        mdl_ovar_msg_type m = packet(d);
        EXPECT_EQ(h->videoPacketHandler(upload, &m, camera), i == 2 ? 1 : 0);
    }
    EXPECT_EQ(stream.completed, 1);
    upload.clipFile.close();
    EXPECT_EQ(readFile(clipPath), expected);

    // The get message: a second one replaces the first retry.
    EXPECT_EQ(h->sendVideoGetMsg(camera, 5), 0);
    EXPECT_EQ(h->sendVideoGetMsg(camera, 6), 0);
    const std::vector<CapturingRetry::Call> calls = capture.taken();
    ASSERT_EQ(calls.size(), 4u);
    const uint32_t key = DeviceRfMessageAppRetry::makeKey(4, kQmv, 10);
    EXPECT_EQ(calls[2].kind, "stop");
    EXPECT_EQ(calls[2].key, key);
    EXPECT_EQ(calls[3].kind, "retry");
    EXPECT_EQ(calls[3].params, (std::vector<uint32_t>{0, 0, 0, 0, 5, 4}));
    EXPECT_EQ(payloadOf(calls[3].message), (std::vector<uint8_t>{6, 'I'}));
    EXPECT_EQ(calls[3].message.opcode, 65);
}

TEST_F(VideoTest, Qmve2xFramesAreAcknowledgedAndARecoveryBroadcastKeepsTheCameraListening)
{
    const uint8_t kQmve = 0x3C;
    const int32_t gid = learn(3, 0x3C000003, kQmve);
    setVersion(static_cast<uint32_t>(gid), 2); // old firmware: the old protocol
    startManager();
    ProbeDevice *camera = device(3, kQmve);
    ASSERT_NE(camera, nullptr);
    auto *h = dynamic_cast<RF_OVAR1_QMVE2x_handler *>(camera->getHandler());
    ASSERT_NE(h, nullptr);
    // Two frames of two 20-byte packets.
    session(camera, 1, 80, 2, 20);
    ASSERT_EQ(h->videoStartSessionHandler(upload, camera), 0);
    auto packet = [&](uint16_t number, uint8_t fill) {
        mdl_ovar_msg_type m = ovar1Message(3, kQmve, 0x3C000003, 71, 0, 1);
        m.protocol = MDL_OVAR1_OLD;
        m.payload[4] = static_cast<uint8_t>(number);
        m.payload[5] = static_cast<uint8_t>(number >> 8);
        std::memset(m.payload + 8, fill, 20);
        m.payloadLength = 28;
        return m;
    };
    auto broadcasts = [&](uint8_t value) {
        size_t n = 0;
        for (const mdl_ovar_msg_type &m : messagesIn(peer->received())) {
            n += m.opcode == 6 && m.subOpcode == 5 && m.token == 23 && m.payload[0] == value && m.payload[2] == 3 ? 1
                                                                                                                  : 0;
        }
        return n;
    };

    // Packet 2 alone ends the frame: answered with packet 1's bit missing.
    // Each answer counts; the fifth brings the recovery broadcast.
    for (int answer = 1; answer <= 5; ++answer) {
        mdl_ovar_msg_type p2 = packet(2, 0xB2);
        ASSERT_EQ(h->videoPacketHandler(upload, &p2, camera), 0);
        const std::vector<mdl_ovar_msg_type> out = sent(answer == 5 ? 2 : 1);
        const mdl_ovar_msg_type &response = out.back();
        EXPECT_EQ(response.opcode, 66);
        EXPECT_EQ(payloadOf(response), (std::vector<uint8_t>{0, 0, 0x01, 0, 2})) << answer;
        EXPECT_EQ(broadcasts(255), answer == 5 ? 1u : 0u) << answer;
    }
    // The missing packet, then the frame's end again: the frame is written.
    mdl_ovar_msg_type p1 = packet(1, 0xB1);
    ASSERT_EQ(h->videoPacketHandler(upload, &p1, camera), 0);
    EXPECT_EQ(upload.steps.back(), "last 65");
    mdl_ovar_msg_type p2 = packet(2, 0xB2);
    ASSERT_EQ(h->videoPacketHandler(upload, &p2, camera), 0);
    EXPECT_EQ(payloadOf(sent(1).back()), (std::vector<uint8_t>{0, 0, 0x03, 0, 2}));
    EXPECT_EQ(upload.frameCounter, 1);
    EXPECT_EQ(h->getRetriesOnPacket(), 1u); // zeroed with the frame, then this answer
    // Its repeat is answered again and not written twice; then frame 2.
    ASSERT_EQ(h->videoPacketHandler(upload, &p2, camera), 0);
    sent(1);
    for (uint16_t n : {3, 4}) {
        mdl_ovar_msg_type p = packet(n, static_cast<uint8_t>(0xB0 + n));
        ASSERT_EQ(h->videoPacketHandler(upload, &p, camera), 0);
    }
    sent(1);
    EXPECT_EQ(upload.steps.back(), "frame 5000");
    upload.clipFile.close();
    std::string expected = "CLIP 9\n";
    for (uint8_t fill : {0xB1, 0xB2, 0xB3, 0xB4}) {
        expected += std::string(20, static_cast<char>(fill));
    }
    const std::vector<uint8_t> file = readFile(clipPath);
    EXPECT_TRUE(std::string(file.begin(), file.end()) == expected) << "the clip file";

    // The end of the transfer cancels the recovery broadcast, once.
    h->sendCleanQmve2XRxOpen();
    h->sendCleanQmve2XRxOpen();
    sent(1);
    EXPECT_EQ(broadcasts(1), 1u);
    EXPECT_EQ(h->recoveryDevice(), 0);

    // A siren with the camera's id halves the patience.
    EXPECT_TRUE(RF_OVAR1_QMVE2x_handler::isNotFoundSameTrOrSirenId(3));
    learn(3, 0x29000003, 0x29);
    EXPECT_FALSE(RF_OVAR1_QMVE2x_handler::isNotFoundSameTrOrSirenId(3));

    // The boot request always goes through the event-driven retry.
    capture.taken();
    S_RfApi_RsuBootReq boot{};
    ASSERT_EQ(h->SendBootRequest(camera, &boot, false), 0);
    const std::vector<CapturingRetry::Call> calls = capture.taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "event");
    EXPECT_EQ(calls[0].key, DeviceRfMessageAppRetry::makeKey(3, kQmve, 26));
    EXPECT_EQ(calls[0].message.isWakeupMsg, 1);
}
