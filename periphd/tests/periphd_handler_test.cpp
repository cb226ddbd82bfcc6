// The first-generation handler on a magnet-like family: the road of one
// alarm through periphd, the delayed detection reports, the chime, the
// events through the real builders, constant data, the configuration
// sequence and the handler's tables.
#include "BaseRfTlvParameterBuilder.h"
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "DeviceBatteryPosese.h"
#include "DeviceConstData.h"
#include "MosquittoBroker.h"
#include "RadioPeer.h"
#include "SpySubscriber.h"
#include "WorMachine/WorMachine.h"
#include "board_time.h"
#include "boardenv.h"
#include "db_DeviceLearning.h"
#include "frontd_vtl.h"
#include "msgkit.h"
#include "periphd_fixture.h"
#include "shmem_ignoreLists.h"
#include "tlv/RfTlvBuilders.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <chrono>
#include <mqueue.h>
#include <thread>

using namespace periphdtest;

namespace {

size_t handshakes(const std::vector<sim::PeerRecord> &records)
{
    size_t n = 0;
    for (const sim::PeerRecord &r : records) {
        n += r.data.size() == MDL_OVAR_MSG_SIZE && r.data[36] == 6 && r.data[37] == 2 ? 1 : 0;
    }
    return n;
}

// A magnet-like family on the real first-generation handler: detections in a
// partition that is not disarmed are security events.
class TruxLike : public GenericDevice {
  public:
    TruxLike(const char *name, uint8_t rfId, uint32_t type) : GenericDevice(name, rfId, type)
    {
        m_builder = TruxRfTlvParameterBuilder::Instance();
        m_imagePath = "/customapps/versions/trux/Trux.vtl";
    }
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum, devicePartitionInformation_t &entry,
                             DeviceDetectionSrtSrfPoseseType_t &) override
    {
        return command != MAX_SEC_CMD && entry.state != STATE_DISARM;
    }
    void DeviceSpecificEventHandler(dev_mgmt_ovar_events_enum event, bool security, mdl_ovar_msg_type *m) override
    {
        Journal::get().add("specific " + std::to_string(event) + (security ? " security" : ""));
        Device::DeviceSpecificEventHandler(event, security, m);
    }
    void BatteryStatusChangeHandler(dev_mgmt_ovar_events_enum event) override
    {
        Journal::get().add("battery " + std::to_string(event));
    }
    void postConfigurationHandler() override { Journal::get().add("postConfiguration"); }
};

Device *truxLikeFactory(const char *name, uint8_t rfId, uint32_t type)
{
    return new TruxLike(name, rfId, type);
}

// The bridge: when it sees an event, the handshake of the message must
// already be on radiod's queue (it waits a bounded time for the peer to read
// it, which it can only do when periphd sent it first).
struct OrderingSecurity : SecurityMdl {
    sim::RadioPeer *peer = nullptr;
    std::atomic<size_t> handshakesBefore{0};
    void SetDeviceStatusBits(Device *, dev_mgmt_ovar_events_enum event) override
    {
        const size_t wanted = handshakesBefore.load();
        const bool there = peer->waitFor([wanted](const std::vector<sim::PeerRecord> &r) { return r.size() >= wanted; },
                                         std::chrono::seconds(10));
        Journal::get().add(std::string("security ") + std::to_string(event) + (there ? "" : " before its handshake"));
    }
};

// A security bridge that marks the opening (the device's open bit, which
// asks frontd for a refresh) and publishes a security request for every
// event, as the edition's does for a detection.
struct RequestingSecurity : SecurityMdl {
    void SetDeviceStatusBits(Device *device, dev_mgmt_ovar_events_enum) override
    {
        device->setBitOpen(DEVICE_STATE_IS_OPEN);
    }
    bool processSecurityEvent(dev_mgmt_ovar_events_enum event, Device *) override
    {
        const uint32_t code = event;
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SECURITY_MANAGER), sizeof code, "PERIPHD", 1,
                                TOPIC_SECURITY_MANAGER, &code);
        return true;
    }
};

// The back-end report as the Qub+ edition makes it: a device event's
// monitoring events; the delayed detection reports recorded.
struct ReportingBackend : BackendReport {
    int sendSecurityReportByEvent(dev_mgmt_ovar_events_enum event, Device *device) override
    {
        device->SendSecurityEventPosese(event);
        return 0;
    }
    void SendSrfSrtPoseseHandler(uint8_t kind, Device *device) override
    {
        Journal::get().add("srfsrt " + std::to_string(kind) + " " + std::to_string(device->getGlobalId()));
        BackendReport::SendSrfSrtPoseseHandler(kind, device);
    }
};

class HandlerTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(truxLikeFactory);
        BackendReport::setInstance(&reporting);
        magnetId = learn(5, 0x11223344, 57);
        setVersion(magnetId, 2);
        shm->Devices[magnetId].status._isTampered = 0;
        shm->Devices[magnetId].status._tamperBack = 0;
        shm->Devices[magnetId].status._configurationUpdateRequired = 0;
        shm->detectors[5].rfDetectors_magnetParams_magnet = 1;
        shm->detectors[5].zoneMode.scenario_full = 1;
        shm->detectors[5].zoneMode.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_ENTRY_EXIT;
    }
    Device *magnet() { return DevMgr::m_deviceDb->getDeviceById(5, 57); }
    OVAR1Handler *handlerOf(Device *d) { return dynamic_cast<OVAR1Handler *>(d->getHandler()); }
    bool waitCodes(const std::vector<std::string> &codes)
    {
        return spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) { return eventCodesIn(all) == codes; });
    }

    ReportingBackend reporting;
    // The cases' security bridges: the message thread may still be in one
    // when a case's body ends, and parks only in the tear-down.
    OrderingSecurity ordering;
    RequestingSecurity requesting;
    int32_t magnetId = 0;
};

mdl_ovar_msg_type configAnswer(uint8_t sub, uint8_t number)
{
    mdl_ovar_msg_type m = ovar1Message(5, 57, 0x11223344, 4, sub, number);
    return m;
}

} // namespace

TEST_F(HandlerTest, AlarmRoadHandshakeFirstThenEvents)
{
    ordering.peer = peer.get();
    SecurityMdl::setInstance(&ordering);
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    startManager();

    mdl_ovar_msg_type event = ovar1Message(5, 57, 0x11223344, 6, 6, 3, 0x0001);
    event.rssi = -67;
    event.lqi = 180;
    // Added at start-up, the magnet has its configuration pending: open-RX 2.
    ASSERT_NE(shm->Devices[magnetId].status._configurationUpdateRequired, 0u);
    ordering.handshakesBefore = 1;
    ASSERT_TRUE(peer->sendRadioMessage(event));
    ASSERT_TRUE(Journal::get().waitFor("specific 8193 security"));
    EXPECT_EQ(Journal::get().count("security 8193"), 1u);
    const sim::PeerRecord first = peer->received()[0];
    mdl_ovar_msg_type hs;
    std::memcpy(&hs, first.data.data(), sizeof hs);
    EXPECT_EQ(hs.opcode, 6);
    EXPECT_EQ(hs.subOpcode, 2);
    EXPECT_EQ(hs.isUrgent, 1);
    EXPECT_EQ(hs.isWaitForAck, 0);
    EXPECT_EQ(hs.token, 0);
    EXPECT_EQ(hs.rfId, 5);
    EXPECT_EQ(hs.serialNumber, 0x11223344u);
    EXPECT_EQ(hs.openRxTime, 2);
    EXPECT_NE(shm->Devices[magnetId].lastSeen, 0);
    EXPECT_EQ(shm->Devices[magnetId].status._radioLevel, -67);
    EXPECT_EQ(shm->Devices[magnetId].status._lqi, 180);
    // The event message also started the pending configuration.
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return r.size() == 2; }));
    EXPECT_EQ(peer->received()[1].data[36], 4);

    // The repeat: its handshake only.
    ordering.handshakesBefore = 3;
    ASSERT_TRUE(peer->sendRadioMessage(event));
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return handshakes(r) == 2; }));
    // A black-listed message (6/17): no handshake, its events still worked.
    mdl_ovar_msg_type black = ovar1Message(5, 57, 0x11223344, 6, 17, 4, 0x0003);
    ASSERT_TRUE(peer->sendRadioMessage(black));
    ASSERT_TRUE(Journal::get().waitFor("security 8195"));
    EXPECT_EQ(Journal::get().count("security 8193"), 1u);
    EXPECT_EQ(handshakes(peer->received()), 2u);
    for (const std::string &e : Journal::get().entries()) {
        EXPECT_EQ(e.find("before its handshake"), std::string::npos) << e;
    }
    SecurityMdl::setInstance(nullptr);
}

// The keypad's refresh of a message's events leaves after their security
// requests (the alarm first), once for the message.
TEST_F(HandlerTest, TheSecurityRequestsLeaveBeforeTheKeypadRefresh)
{
    SecurityMdl::setInstance(&requesting);
    startManager();
    const size_t before = spy->records().size();
    const auto refresh = [](const paneltest::SpyRecord &r) {
        return r.topic == "Process/FRONTD_TOPIC" && r.command == FRONTD_STATUS_REFRESH;
    };
    ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(5, 57, 0x11223344, 6, 6, 3, 0x0001)));
    ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) {
        return all.size() > before && std::any_of(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), refresh);
    }));
    std::vector<std::string> order;
    const std::vector<paneltest::SpyRecord> records = spy->records();
    for (size_t i = before; i < records.size(); ++i) {
        const paneltest::SpyRecord &r = records[i];
        if (r.topic == "Process/SECURITY_MANAGER" ||
            (r.topic == "Process/FRONTD_TOPIC" && r.command == FRONTD_STATUS_REFRESH)) {
            order.push_back(r.topic);
        }
    }
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order.back(), "Process/FRONTD_TOPIC");
    EXPECT_EQ(std::count(order.begin(), order.end(), "Process/FRONTD_TOPIC"), 1);
    EXPECT_EQ(order.front(), "Process/SECURITY_MANAGER");
    SecurityMdl::setInstance(nullptr);
}

TEST_F(HandlerTest, DelayedDetectionReports)
{
    startManager();
    Device *d = magnet();
    shm->timerDelay.timerDelay_entryTimer = 30;
    partitioninfo_tbl_t &full = shm->controlPanelStatus.partitions[PARTITION_FULL];
    CTimer<DevicePartitionTimerOwner> *timer = devicePartitionTimer(PARTITION_FULL);
    ASSERT_NE(timer, nullptr);
    devicePartitionInformation_t entry;
    entry.partition = PARTITION_FULL;

    // Exit time: nothing queued; a walk-through detection keeps its kind.
    full.state = STATE_EXIT_TIME;
    EXPECT_EQ(d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, entry, SEC_DETECTION_WITH_ENTRY_TIME_EVENT,
                                              DEVICE_DETECTION_SRT_2),
              0);
    EXPECT_EQ(d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, entry, SEC_DETECTION_WALK_THROUGH_EVENT,
                                              DEVICE_DETECTION_SRT_2),
              0);
    EXPECT_EQ(d->pendingDetectionKind.load(), DEVICE_DETECTION_SRT_2);
    EXPECT_TRUE(Device::queuedReports().empty());

    // Entry time: queued; the timer runs for the entry delay + 250 ms; a
    // second detection is only queued.
    full.state = STATE_ENTRY_TIME;
    EXPECT_EQ(d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, entry, SEC_DETECTION_WITH_ENTRY_TIME_EVENT,
                                              DEVICE_DETECTION_SRT_2),
              1);
    EXPECT_EQ(timer->GetInterval(), 30250);
    const timer_t running = timer->GetTimerId();
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, entry, SEC_DETECTION_WITH_ENTRY_TIME_EVENT,
                                              DEVICE_DETECTION_SRF_1),
              1);
    EXPECT_EQ(timer->GetTimerId(), running);
    EXPECT_EQ(Device::queuedReports().size(), 2u);
    CTimer<DevicePartitionTimerOwner>::TimerThreadFunc(timer->GetSigval());
    EXPECT_EQ(Journal::get().entries(), (std::vector<std::string>{"srfsrt 4 " + std::to_string(magnetId),
                                                                  "srfsrt 1 " + std::to_string(magnetId)}));
    EXPECT_TRUE(Device::queuedReports().empty());
    EXPECT_EQ(d->pendingDetectionKind.load(), DEVICE_DETECTION_NONE);

    // A disarm on the security multicast before the expiry: queue emptied,
    // nothing fires.
    Journal::get().clear();
    EXPECT_EQ(d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, entry, SEC_DETECTION_WITH_ENTRY_TIME_EVENT,
                                              DEVICE_DETECTION_SRT_2),
              1);
    const sigval stale = timer->GetSigval();
    handleRecord(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1,
                 {PARTITION_FULL, 0, 0, 0, SECURITY_UPDATE_TO_DISARM_STATE_CMD, 0, 0, 0}, "SECURIT");
    EXPECT_TRUE(Device::queuedReports().empty());
    CTimer<DevicePartitionTimerOwner>::TimerThreadFunc(stale);
    for (const std::string &e : Journal::get().entries()) {
        EXPECT_NE(e.rfind("srfsrt", 0), 0u) << e;
    }

    // The arm notice reaches periphd after a detection made while armed (the
    // radio message overtook the broker's record): the clean-up at the end of
    // the exit time keeps that alarm's report; one queued before goes.
    Journal::get().clear();
    full.state = STATE_ENTRY_TIME;
    EXPECT_EQ(d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, entry, SEC_DETECTION_WITH_ENTRY_TIME_EVENT,
                                              DEVICE_DETECTION_SRF_1),
              1);
    full.state = STATE_ARM;
    EXPECT_EQ(d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, entry, SEC_DETECTION_IMMEDIATE_EVENT,
                                              DEVICE_DETECTION_SRT_2),
              1);
    Device::CleanDelayedPosesesOfTheExitTime(PARTITION_FULL);
    ASSERT_EQ(Device::queuedReports().size(), 1u);
    EXPECT_NE(timer->GetState(), CTIMER_STOPPED);
    CTimer<DevicePartitionTimerOwner>::TimerThreadFunc(timer->GetSigval());
    EXPECT_EQ(Journal::get().entries(), (std::vector<std::string>{"srfsrt 4 " + std::to_string(magnetId)}));
    EXPECT_TRUE(Device::queuedReports().empty());

    // A kind-4 report removes a queued kind-8 and kind-4 pair.
    full.state = STATE_ALARM;
    d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, entry, SEC_DETECTION_IMMEDIATE_EVENT,
                                    DEVICE_DETECTION_SRT_3);
    d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, entry, SEC_DETECTION_IMMEDIATE_EVENT,
                                    DEVICE_DETECTION_SRT_2);
    d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, entry, SEC_DETECTION_IMMEDIATE_EVENT,
                                    DEVICE_DETECTION_SRT_2);
    const std::vector<Device::QueuedReport> left = Device::queuedReports();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].kind, DEVICE_DETECTION_SRT_2);
    Device::StopTimerAndCleanDelayedPosesesForPartition(PARTITION_FULL);
}

// periphd stops: a report due at once leaves while the broker connection is
// still open, one that waits for its partition's entry delay stays kept for
// the next start (which waits for the rest of the delay), and the message thread takes no radio message after
// the stop: the device hears no handshake, and its message stays in
// "/DevMqttQ" for the next start.
TEST_F(HandlerTest, TheStopSettlesTheDelayedReportsAndAnswersNoLaterRadioMessage)
{
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(0.001), 0); // no report falls due by itself
    shm->timerDelay.timerDelay_partArmEntryTimer = 30;
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ALARM;
    shm->controlPanelStatus.partitions[PARTITION_DAY].state = STATE_ARM;
    startManager();
    Device *d = magnet();
    devicePartitionInformation_t full, day;
    full.partition = PARTITION_FULL;
    day.partition = PARTITION_DAY;
    ASSERT_EQ(d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, full, SEC_DETECTION_IMMEDIATE_EVENT,
                                              DEVICE_DETECTION_SRT_2),
              1);
    ASSERT_EQ(d->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, day, SEC_DETECTION_WITH_ENTRY_TIME_EVENT,
                                              DEVICE_DETECTION_SRF_1),
              1);
    ASSERT_EQ(devicePartitionTimer(PARTITION_DAY)->GetInterval(), 30250);
    // A guard-code report asked for each partition waits with its reports.
    for (uint8_t partition : {PARTITION_FULL, PARTITION_DAY}) {
        handleRecord(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_IGC, {partition, 0, 0, 0}, "FRONTD");
    }
    EXPECT_TRUE(eventCodesIn(spy->records()).empty());

    vtllog::Capture log;
    Journal::get().clear();
    DevMgr::beforeDisconnect();
    EXPECT_EQ(Journal::get().entries(), (std::vector<std::string>{"srfsrt 4 " + std::to_string(magnetId)}));
    EXPECT_TRUE(waitCodes({"IGC"})); // the full partition's, with its report
    const std::string dayName = stringFromSec_partition(PARTITION_DAY);
    EXPECT_EQ(log.count("Kept the detection report (code 1) of device glob " + std::to_string(magnetId) +
                        " in part " + dayName + " for the next start: periphd stopped during the entry delay"),
              1u);
    EXPECT_EQ(log.count("Lost the detection report"), 0u);
    // Its record is the one left in the kept records (128-byte slots).
    const std::string records = paneltest::readFile(board.path(std::string(kept::kFolder) + "/" + kept::kRecords));
    size_t left = 0;
    for (size_t at = 0; at + 128 <= records.size(); at += 128) {
        left += records.compare(at, 4, "PKS1") == 0 ? 1 : 0;
    }
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(
        log.count("Lost the guard-code report held for part " + dayName + ": periphd stopped during the entry delay"),
        1u);
    EXPECT_TRUE(Device::queuedReports().empty());
    for (sec_partition p : {PARTITION_FULL, PARTITION_DAY}) {
        EXPECT_EQ(devicePartitionTimer(p)->GetState(), CTIMER_STOPPED) << p;
    }

    const size_t sent = peer->received().size();
    ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(5, 57, 0x11223344, 6, 6, 9, 0x0001)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // absence: nothing takes it
    const mqd_t queue = mq_open(boardenv::ipcName(DEV_MQTT_QUEUE_NAME).c_str(), O_RDONLY);
    ASSERT_NE(queue, static_cast<mqd_t>(-1));
    struct mq_attr attributes {};
    ASSERT_EQ(mq_getattr(queue, &attributes), 0);
    mq_close(queue);
    EXPECT_GE(attributes.mq_curmsgs, 1); // and the empty record that woke the thread, when it was busy
    EXPECT_EQ(peer->received().size(), sent);
    EXPECT_EQ(Journal::get().countPrefix("specific"), 0u);
}

TEST_F(HandlerTest, ChimeAndItsRefusals)
{
    startManager();
    Device *d = magnet();
    vtllog::Capture log;
    shm->otherParameters.inactivity_featureEnable = 0;
    shm->controlPanelStatus.chimeButtonStatus = 0;
    d->chimeHandler(TOGGLE_ALARM_1_OPEN_EVENT, false);
    shm->controlPanelStatus.chimeButtonStatus = 1;
    shm->detectors[5].zoneMode.mode_chime = 0;
    d->chimeHandler(TOGGLE_ALARM_1_OPEN_EVENT, false);
    shm->detectors[5].zoneMode.mode_chime = 1;
    shm->controlPanelStatus.partitions[PARTITION_DAY].state = STATE_EXIT_TIME;
    d->chimeHandler(TOGGLE_ALARM_1_OPEN_EVENT, false);
    shm->controlPanelStatus.partitions[PARTITION_DAY].state = STATE_DISARM;
    shm->controlPanelStatus.partitions[PARTITION_FDN].state = STATE_ARM;
    d->chimeHandler(TOGGLE_ALARM_1_OPEN_EVENT, false);
    shm->controlPanelStatus.partitions[PARTITION_FDN].state = STATE_DISARM;
    d->chimeHandler(TOGGLE_ALARM_1_OPEN_EVENT, true);
    for (const char *line :
         {"No chime for device 6 (type 0x39). Chime feature disabled",
          "No chime for device 6 (type 0x39). Chime option disabled in z1",
          "Device 6 (type 0x39) can't chime now : partition PARTITION_DAY is state STATE_EXIT_TIME or ArmAfterAlarm "
          "(0).",
          "Device 6 (type 0x39) can't chime now : device in partition PARTITION_FULL but it is not Disarmed",
          "No chime for device 6 (type 0x39). [TOGGLE_ALARM_1_OPEN_EVENT] is a security event"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    // The z2 option of a magnet chimes a pulse even with z1 off.
    shm->detectors[5].zoneMode.mode_chime = 0;
    shm->detectors[5].zoneMode2.mode_chime = 1;
    d->chimeHandler(PULSE_ALARM_1_EVENT, false);
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        for (const auto &r : all) {
            if (r.topic == "Process/DEVICE_MANAGER" && r.command == PERIPHD_ALL_SIRENS_COMMAND) {
                return true;
            }
        }
        return false;
    }));
    std::vector<std::string> order;
    for (const auto &r : spy->records()) {
        if (r.sender == "PERIPHD" && (r.topic == "Process/FRONTD_TOPIC" || r.command == PERIPHD_ALL_SIRENS_COMMAND)) {
            order.push_back(r.topic + " " + std::to_string(r.command) + " " + std::to_string(r.data.size()) +
                            (r.data.size() == 2 ? " " + std::to_string(r.data[0] | r.data[1] << 8) : ""));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Process/FRONTD_TOPIC 0 2 100", "Process/DEVICE_MANAGER 22 0"}));
}

TEST_F(HandlerTest, TamperAndBitEventsThroughTheBuilders)
{
    const int32_t smoke = learn(3, 0x0A0B0C0D, 83);
    startManager();
    Device *d = magnet();
    d->SendSecurityEventPosese(BACK_TAMPER_OPEN_EVENT);
    ASSERT_TRUE(waitCodes({"TTS", "INI"}));
    const auto tts = msme(spy->records())[0];
    uint16_t session = 0;
    std::memcpy(&session, tts.data.data() + 16, 2);
    EXPECT_EQ(session, 4095);
    Device *jy5 = DevMgr::m_deviceDb->getDeviceById(3, 83);
    ASSERT_NE(jy5, nullptr);
    jy5->SendSecurityEventPosese(FRONT_TAMPER_OPEN_EVENT); // no INI for this type
    // Bypassed (both zones): nothing.
    for (zoneMode_s *z : {&shm->detectors[5].zoneMode, &shm->detectors[5].zoneMode2}) {
        z->mode_bypass = 1;
        z->mode_bypassExpiry = -1;
    }
    d->SendSecurityEventPosese(FRONT_TAMPER_OPEN_EVENT);
    // BIT result: CST unless the first zone is bypassed.
    uint8_t element[7] = {0, 7, 4, 1, 2, 3, 4};
    deviceStatus_s status = d->readStatus();
    bool rssiChanged = false;
    int8_t rssi = -60;
    EXPECT_FALSE(handlerOf(d)->ParseDeviceInfoParameter(element, &status, d, rssiChanged, rssi, 100));
    shm->detectors[5].zoneMode.mode_bypass = 0;
    EXPECT_TRUE(handlerOf(d)->ParseDeviceInfoParameter(element, &status, d, rssiChanged, rssi, 100));
    ASSERT_TRUE(waitCodes({"TTS", "INI", "TTS", "CST"}));
    EXPECT_EQ(smoke, RFINPUTS_GLOBAL_ID_OFFSET + 3);
}

TEST_F(HandlerTest, BatteryEventsWaitForTheReportedLevel)
{
    ASSERT_EQ(board_timeStart(), 0);
    startManager();
    Device *d = magnet();
    deviceBatteryPoseseHDL &batch = deviceBatteryPoseseHDL::getInstance();
    const auto tick = [&] { CTimer<deviceBatteryPoseseHDL>::TimerThreadFunc(batch.timer().GetSigval()); };
    vtllog::Capture log;

    // No device-info response: estimated level 20 at the first tick after 5 s.
    d->SendSecurityEventPosese(LOW_BAT_EVENT);
    d->SendSecurityEventPosese(LOW_BAT_EVENT); // refused: already pending
    EXPECT_TRUE(log.contains("Device Battery Posese already exists in the List "));
    EXPECT_EQ(batch.pending(), 1u);
    ASSERT_EQ(board_timeAdvance(5000), 0);
    tick();
    ASSERT_TRUE(waitCodes({"TLB"}));
    EXPECT_EQ(textOf(msme(spy->records())[0]).substr(POSESE_HEADER_LENGTH), "005020");
    EXPECT_EQ(batch.timer().GetState(), CTIMER_PAUSED);

    // The restore: level 100 when estimated.
    d->SendSecurityEventPosese(LOW_BAT_RESTORE_EVENT);
    ASSERT_EQ(board_timeAdvance(5000), 0);
    tick();
    ASSERT_TRUE(waitCodes({"TLB", "TLB"}));
    EXPECT_EQ(textOf(msme(spy->records())[1]).substr(POSESE_HEADER_LENGTH), "005100");

    // With a device-info response in between: the next tick, the reported level.
    d->SendSecurityEventPosese(LOW_BAT_EVENT);
    mdl_ovar_msg_type info = ovar1Message(5, 57, 0x11223344, 4, 24, 9);
    const uint8_t elements[] = {0, 1, 1, 55, 0, 2, 1, 21};
    std::memcpy(info.payload, elements, sizeof elements);
    info.payloadLength = sizeof elements;
    EXPECT_TRUE(handlerOf(d)->GetDeviceInfoResponseHandler(&info, d));
    tick();
    ASSERT_TRUE(waitCodes({"TLB", "TLB", "TLB"}));
    EXPECT_EQ(textOf(msme(spy->records())[2]).substr(POSESE_HEADER_LENGTH), "005055");
    EXPECT_EQ(shm->Devices[magnetId].status._temperature, 21);
}

TEST_F(HandlerTest, ConstantData)
{
    startManager();
    // The magnet's constant data in an Ovar1 CONST_DATA message.
    mdl_ovar_msg_type cd = ovar1Message(5, 57, 0x11223344, 6, 7, 1);
    const uint8_t values[7] = {9, 0x21, 0x12, 1, 3, 5, 0};
    std::memcpy(cd.payload + 5, values, sizeof values);
    cd.payloadLength = 12;
    handlerOf(magnet())->handleConstDataMsg(&cd, magnet());
    EXPECT_EQ(std::string(shm->Devices[magnetId].constData.CD_manufacturer, 6), "0V917W");
    EXPECT_EQ(shm->Devices[magnetId].constData.CD_softwareVersion, 3);
    EXPECT_EQ(BuildPoseseData(36, 1).substr(0, 4), "000Z");
    EXPECT_EQ(BuildPoseseData(0, 0), "0ZZZ0Z");
    EXPECT_EQ(constDataHardwareVersion(0x3C), 9);
    EXPECT_EQ(constDataHardwareVersion(0x40), 2);
    EXPECT_EQ(constDataHardwareVersion(15), 15);

    // Hardware capabilities of a multi-sensor.
    const int32_t z9 = learn(7, 0x77777777, 85);
    EXPECT_EQ(SetHWCapabilities(static_cast<uint8_t>(z9), 0x44), 0u);
    EXPECT_EQ(shm->detectors[7].zoneMode.mode_type, 3);
    EXPECT_EQ(shm->detectors[7].zoneMode2.mode_type, 6);
    EXPECT_EQ(shm->detectors[7].zoneMode2.scenario_full, 1);
    EXPECT_EQ(shm->detectors[7].rfDetectors_magnetParams_shock, 1);
    EXPECT_EQ(shm->detectors[7].rfDetectors_magnetParams_magnet, 0);
    const zoneMode_s before = shm->detectors[7].zoneMode;
    EXPECT_EQ(SetHWCapabilities(static_cast<uint8_t>(z9), 0x10), 4u);
    EXPECT_EQ(std::memcmp(&before, &shm->detectors[7].zoneMode, sizeof before), 0);
}

TEST_F(HandlerTest, ConfigurationOneConfirmedStepAtATime)
{
    DeviceRfMessageAppRetry::setInstance(nullptr); // the retry machine itself
    DeviceRfMessageAppRetry *retry = DeviceRfMessageAppRetry::getInstance();
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(0.001), 0); // only the test moves board time
    startManager();
    Device *d = magnet();
    OVAR1Handler *h = handlerOf(d);
    vtllog::Capture log;
    shm->detectors[5].rfDetectors_magnetParams_shock = 1;
    shm->detectors[5].rfDetectors_trux_externalMagnet = 0;
    shm->Devices[magnetId].status._configurationUpdateRequired = 0x18;
    ASSERT_EQ(h->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, d), 0);
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return r.size() == 1; }));
    mdl_ovar_msg_type m;
    std::memcpy(&m, peer->received()[0].data.data(), sizeof m);
    EXPECT_EQ(m.opcode, 4);
    EXPECT_EQ(m.subOpcode, 21);
    EXPECT_EQ(m.openRxTime, 2);
    EXPECT_EQ(m.isWaitForAck, 1);
    EXPECT_EQ(m.token, 12);
    // The Trux's configuration: sensitivity, inputs (mask 0x10), supervision,
    // LED, information period.
    ASSERT_EQ(m.payloadLength, 26u);
    EXPECT_EQ(std::vector<uint8_t>(m.payload + 4, m.payload + 8), std::vector<uint8_t>({0x12, 0x02, 0x01, 0x10}));
    EXPECT_EQ(std::vector<uint8_t>(m.payload + 17, m.payload + 20), std::vector<uint8_t>({0x00, 0x03, 0x06}));
    EXPECT_FALSE(retry->KeyInRetryMachine(DeviceRfMessageAppRetry::makeKey(5, 57, 12))); // sent directly
    EXPECT_TRUE(log.contains("DEVICE: Action [ Configuration ] DeviceType [ ", vtllog::Capture::kAnyKind));

    // A response to another step changes nothing.
    mdl_ovar_msg_type wrong = configAnswer(24, 2);
    EXPECT_EQ(h->ConfigResponseProcessing(4, 24, &wrong, d), -1);
    EXPECT_EQ(shm->Devices[magnetId].status._configurationUpdateRequired, 0x18u);

    // Its response clears bit 4 and asks for battery and temperature, open-RX 0.
    mdl_ovar_msg_type done = configAnswer(22, 3);
    h->ProcessMessage(&done, d);
    EXPECT_EQ(shm->Devices[magnetId].status._configurationUpdateRequired, 0x08u);
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return r.size() == 2; }));
    std::memcpy(&m, peer->received()[1].data.data(), sizeof m);
    EXPECT_EQ(m.subOpcode, 23);
    EXPECT_EQ(m.openRxTime, 0);
    ASSERT_EQ(m.payloadLength, 4u);
    EXPECT_EQ(std::vector<uint8_t>(m.payload, m.payload + 4), std::vector<uint8_t>({0x00, 0x01, 0x00, 0x02}));
    // That response ends the sequence.
    mdl_ovar_msg_type info = configAnswer(24, 4);
    h->ProcessMessage(&info, d);
    EXPECT_EQ(shm->Devices[magnetId].status._configurationUpdateRequired, 0u);
    EXPECT_EQ(Journal::get().count("postConfiguration"), 1u);

    // Sending type 1: event-driven retry under token 13, a wake-up message
    // that leaves with the wake-on-radio queue's next batch.
    const auto received = [&](size_t n) {
        return peer->waitFor([n](const std::vector<sim::PeerRecord> &r) { return r.size() == n; });
    };
    peer->clearReceived();
    shm->Devices[magnetId].status._configurationUpdateRequired = 0x10;
    ASSERT_EQ(h->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_WOR, d), 0);
    EXPECT_TRUE(retry->KeyInRetryMachine(DeviceRfMessageAppRetry::makeKey(5, 57, 13)));
    ASSERT_EQ(board_timeAdvance(100), 0); // the queue's window
    ASSERT_TRUE(received(2));             // the RX-open broadcast, then the message
    std::memcpy(&m, peer->received()[1].data.data(), sizeof m);
    EXPECT_EQ(m.token, 13);
    retry->StopAllRetrying();

    // A wake-on-radio device: retried every 5.1 s, its resends through the
    // wake-on-radio queue behind the RX-open broadcast.
    d->SetIsWorDevice(true);
    peer->clearReceived();
    ASSERT_EQ(h->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, d), 0);
    EXPECT_TRUE(retry->KeyInRetryMachine(DeviceRfMessageAppRetry::makeKey(5, 57, 12)));
    ASSERT_TRUE(received(1));
    EXPECT_TRUE(log.contains("secToNextTimeout 5100", vtllog::Capture::kAnyKind));
    // The message waits for radiod's answer: a failure report lets the next time-out resend.
    EXPECT_EQ(retry->nackHandler(DeviceRfMessageAppRetry::makeKey(5, 57, 12)), 1);
    ASSERT_EQ(board_timeAdvance(5100), 0);
    ASSERT_TRUE(paneltest::waitUntil([] { return WorMachine::getInstance()->queued() == 1; }));
    ASSERT_EQ(board_timeAdvance(100), 0); // the queue's window
    ASSERT_TRUE(received(3));
    std::memcpy(&m, peer->received()[1].data.data(), sizeof m);
    EXPECT_EQ(m.subOpcode, 5); // OPEN_RX_TO_LIST_OF_DEVICES
    EXPECT_EQ(std::vector<uint8_t>(m.payload, m.payload + 3), std::vector<uint8_t>({2, 57, 5}));
    std::memcpy(&m, peer->received()[2].data.data(), sizeof m);
    EXPECT_EQ(m.subOpcode, 21);
    EXPECT_EQ(m.token, 12);
    retry->StopAllRetrying();
    d->SetIsWorDevice(false);

    // Nothing leaves while an update runs.
    shm->Devices[magnetId].status._configurationUpdateRequired = 0x10;
    DeviceRsuStateSystem::m_isDuringRsu = true;
    EXPECT_EQ(h->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, d), -1);
    DeviceRsuStateSystem::m_isDuringRsu = false;

    // The multi-sensor: urgent, no acknowledge wait, never open-RX 2.
    const int32_t z9 = learn(7, 0x77777777, 85);
    setVersion(z9, 2);
    DevMgr::m_deviceDb->addDeviceToDeviceDB(7, 85, false, true, false);
    Device *multi = DevMgr::m_deviceDb->getDeviceById(7, 85);
    ASSERT_NE(multi, nullptr);
    shm->Devices[z9].status._configurationUpdateRequired = 0x18;
    peer->clearReceived();
    ASSERT_EQ(multi->getHandler()->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, multi), 0);
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return r.size() == 1; }));
    std::memcpy(&m, peer->received()[0].data.data(), sizeof m);
    EXPECT_EQ(m.isUrgent, 1);
    EXPECT_EQ(m.isWaitForAck, 0);
    EXPECT_EQ(m.openRxTime, 0);
}

TEST_F(HandlerTest, AddDeviceToMapTakesTheTypeFromItsOneByte)
{
    startManager();
    vtllog::Capture log;
    // Five bytes: RF id, three unused, the type; nothing past them is read.
    handleRecord(TOPIC_DEVICE_MANAGER, PERIPHD_ADD_DEVICE_TO_MAP, {9, 0xFF, 0xFF, 0xFF, 57});
    EXPECT_TRUE(log.contains("Add device to map. type: 39, id: 9"));
}

TEST_F(HandlerTest, FirmwareImageIsReadUnderTheBoardRoot)
{
    startManager();
    Device *d = magnet();
    OVAR1Handler *h = handlerOf(d);
    // 32 bytes of head, then the first packet of 128 bytes.
    std::string image(32, 'H');
    for (int i = 0; i < 128; ++i) {
        image.push_back(static_cast<char>(i));
    }
    board.writeFile(d->getImagePath(), image);
    DeviceOvar1RsuStateSystem context(d);
    ASSERT_EQ(h->sendRsuDataPacket(d, &context), 0);
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return r.size() == 1; }));
    mdl_ovar_msg_type m;
    std::memcpy(&m, peer->received()[0].data.data(), sizeof m);
    ASSERT_GE(m.payloadLength, 130u);
    EXPECT_EQ(m.payload[0], 0);
    EXPECT_EQ(m.payload[1], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.payload) + 2, 128), image.substr(32));
}

TEST_F(HandlerTest, HandlerTables)
{
    startManager();
    Device *d = magnet();
    OVAR1Handler *h = handlerOf(d);

    // Open-RX of the handshake by the received message.
    shm->Devices[magnetId].status._configurationUpdateRequired = 0x18;
    const struct {
        uint8_t op, sub, serialLsb, given, expected;
    } open[] = {{6, 7, 255, 7, 7}, {6, 7, 0x44, 7, 2}, {7, 2, 0x44, 0, 3}, {4, 22, 0x44, 0, 2}, {6, 6, 0x44, 5, 5}};
    for (const auto &c : open) {
        mdl_ovar_msg_type m = ovar1Message(5, 57, 0x11223344, c.op, c.sub, 1);
        m.serialLsb = c.serialLsb;
        uint8_t value = c.given;
        h->CommonGetOpenRxTimeAccordingToRfMessage(value, &m, d);
        EXPECT_EQ(value, c.expected) << int(c.op) << "/" << int(c.sub);
    }
    shm->Devices[magnetId].status._configurationUpdateRequired = 0x10;
    uint8_t single = 0;
    mdl_ovar_msg_type resp = configAnswer(22, 1);
    h->CommonGetOpenRxTimeAccordingToRfMessage(single, &resp, d);
    EXPECT_EQ(single, 0);

    // Hysteresis: battery 5 points, RSSI 4 dBm (the base rule).
    deviceStatus_s s{};
    s._batteryLevel = 50;
    EXPECT_FALSE(h->UpdateBatteryLevelWithHysteresis(&s, 54));
    EXPECT_EQ(s._batteryLevel, 50);
    EXPECT_TRUE(h->UpdateBatteryLevelWithHysteresis(&s, 55));
    EXPECT_EQ(s._batteryLevel, 55);
    s._temperature = 20;
    EXPECT_FALSE(h->UpdateTemperatureWithHysteresis(&s, 21));
    EXPECT_TRUE(h->UpdateTemperatureWithHysteresis(&s, 22));
    d->lastReportedRssi = -74;
    EXPECT_FALSE(h->ExtRFMsgHandler::RssiChangedWithHysteresis(*d, -70));
    EXPECT_TRUE(h->ExtRFMsgHandler::RssiChangedWithHysteresis(*d, -69));
    EXPECT_TRUE(h->RssiChangedWithHysteresis(*d, -74)); // the first generation: always

    // Partitions of a device.
    shm->detectors[5].rfDetectors_magnetParams_magnet = 0;
    shm->detectors[5].zoneMode.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_24_HOURS;
    std::vector<devicePartitionInformation_t> p = Device::GetDevicePartitionStateAndId(static_cast<uint8_t>(magnetId));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].partition, PARTITION_24_HOURS);
    const int32_t keyfob = learn(2, 0x00ABCDEF, 61);
    p = Device::GetDevicePartitionStateAndId(static_cast<uint8_t>(keyfob));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].partition, PARTITION_FDN);
    shm->Devices[150].deviceType = 145;
    shm->Devices[150].localId = 4;
    p = Device::GetDevicePartitionStateAndId(150);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].partition, PARTITION_PERIMETER);
    // An ignored first entry ends the walk, even with a later one armed.
    shm->detectors[5].rfDetectors_magnetParams_magnet = 1;
    shm->detectors[5].zoneMode.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_ENTRY_EXIT;
    shm->detectors[5].zoneMode.scenario_scenario1 = 1;
    shm->controlPanelStatus.partitions[PARTITION_DAY].state = STATE_ARM;
    EXPECT_TRUE(Device::IsOnePartitionNotDisarmed(static_cast<uint8_t>(magnetId)));
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_FULL, static_cast<uint32_t>(magnetId)), 0u);
    EXPECT_FALSE(Device::IsOnePartitionNotDisarmed(static_cast<uint8_t>(magnetId)));
}

TEST_F(HandlerTest, ZepConfigurationChangeNotice)
{
    startManager();
    Device *d = magnet();
    OVAR1Handler *h = handlerOf(d);
    mdl_ovar_msg_type cd = ovar1Message(5, 57, 0x11223344, 6, 7, 1);
    const uint8_t values[7] = {9, 0x21, 0x12, 1, 3, 5, 0};
    std::memcpy(cd.payload + 5, values, sizeof values);
    cd.payloadLength = 12;
    ASSERT_EQ(vtldb_updateDeviceStatus(static_cast<uint32_t>(magnetId), shm->Devices[magnetId].status), 0u);
    h->FillCdAndManufacturer(static_cast<uint8_t>(magnetId), &cd); // changed: reason 0
    h->FillCdAndManufacturer(static_cast<uint8_t>(magnetId), &cd); // unchanged: nothing
    vtldb_setLearnMode("PERIPHD", 1);
    cd.payload[9] = 4;                                             // another software version
    h->FillCdAndManufacturer(static_cast<uint8_t>(magnetId), &cd); // learning: reason 3
    vtldb_setLearnMode("PERIPHD", 0);
    kitcore_testSetProductCodename(0);
    cd.payload[9] = 5;
    h->FillCdAndManufacturer(static_cast<uint8_t>(magnetId), &cd); // not Zep: nothing
    const auto notices = [](const std::vector<paneltest::SpyRecord> &all) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto &r : all) {
            if (r.topic == "Process/UPKEEPD" && r.command == 142 && r.sender == "UNDEF") {
                out.push_back(r.data);
            }
        }
        return out;
    };
    ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) { return notices(all).size() >= 2; }));
    // The last, on another edition, would have come before a marker.
    Device::waitFrontdRefreshesSent();
    vtlmqttc_messagePublish("Process/UPKEEPD", 0, "MARKER", 1, TOPIC_UPKEEPD, nullptr);
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return std::any_of(all.begin(), all.end(), [](const paneltest::SpyRecord &r) { return r.sender == "MARKER"; });
    }));
    EXPECT_EQ(notices(spy->records()),
              (std::vector<std::vector<uint8_t>>{{0, 0, 0, 0, 2, 0, 0, 0}, {3, 0, 0, 0, 2, 0, 0, 0}}));
}
