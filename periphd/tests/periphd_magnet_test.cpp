// The road of one alarm through the magnet contacts, the security bridge of
// both editions and the Qub+ back-end reports, on the panel's own families
// and reports with a real broker (security and the lock are played here).
#include "BackendReports/BackendReport.h"
#include "MosquittoBroker.h"
#include "RadioPeer.h"
#include "SecurityMdl/SecurityMdl.h"
#include "SpySubscriber.h"
#include "boardenv.h"
#include "jsonprotocol_vtl.h"
#include "magnets/Magnet.h"
#include "msgkit.h"
#include "outputs/Danalock.h"
#include "periphd_fixture.h"
#include "rf_api_vtl.h"
#include "shmem_ignoreLists.h"
#include "shmem_status.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <mqueue.h>

using namespace periphdtest;

namespace {

// A lock that records its commands.
class TestLock : public Danalock {
  public:
    explicit TestLock(uint8_t rfId) : Danalock(rfId) { m_groupOffset = RFOUTPUTS_GLOBAL_ID_OFFSET; }
    void sendLockUnlockCmd(bool lock) override { Journal::get().add(lock ? "lock" : "unlock"); }
    bool checkUserPermissions(uint32_t) override { return true; }
    void setDanalockAction(uint8_t) override {}
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    bool IsThisSecurityEvent(sec_cmd, dev_mgmt_ovar_events_enum, devicePartitionInformation_t &,
                             DeviceDetectionSrtSrfPoseseType_t &) override
    {
        return false;
    }
    int InternalMqttMsgHandler(uint32_t, uint16_t, uint32_t, const uint8_t *) override { return 0; }
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum) override {}
    const char *className() const override { return "Danalock"; }
};

// A siren whose tamper is a security event wherever it is.
class TamperSiren : public GenericDevice {
  public:
    using GenericDevice::GenericDevice;
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &,
                             DeviceDetectionSrtSrfPoseseType_t &) override
    {
        return command == SEC_TAMPER_EVENT && event == BACK_TAMPER_OPEN_EVENT;
    }
};

// A model that takes every event for a security event.
class Eager : public GenericDevice {
  public:
    using GenericDevice::GenericDevice;
    bool IsThisSecurityEvent(sec_cmd, dev_mgmt_ovar_events_enum, devicePartitionInformation_t &,
                             DeviceDetectionSrtSrfPoseseType_t &) override
    {
        return true;
    }
};

Device *families(const char *name, uint8_t rfId, uint32_t type)
{
    const std::string n = name;
    if (n == "Danalock") {
        return new TestLock(rfId);
    }
    if (n == "Wyl" || n == "Wyl_Ovar1Old") {
        return new TamperSiren(name, rfId, type);
    }
    if (n == "Z9_sd") {
        return new Eager(name, rfId, type);
    }
    return DeviceDB::panelFamilyFactory(name, rfId, type);
}

struct Request {
    uint32_t partition, linked, command;
    uint16_t exitTime;
    uint8_t flag;
    uint32_t id, type;
};

class MagnetTest : public PeriphdTest {
  protected:
    void SetUp() override
    {
        PeriphdTest::SetUp();
        for (const char *name : {DEV_MQTT_QUEUE_NAME, RF_MQTT_QUEUE_NAME}) {
            mq_unlink(boardenv::ipcName(name).c_str());
        }
        peer = std::make_unique<sim::RadioPeer>();
        SecurityMdl::setInstance(nullptr);
        BackendReport::setInstance(nullptr);
        DeviceDB::setFamilyFactory(families);
        spy = std::make_unique<paneltest::SpySubscriber>(broker.port(), broker.host());
        spy->subscribe("#");
        ASSERT_EQ(mqttc_connect(broker.host().c_str(), broker.port(), "PERIPHD", nullptr), 0);
        door = addMagnet(5, 0x11223344);
    }
    void TearDown() override
    {
        // The message thread parks before the broker client and the board go.
        DevMgr::beforeDisconnect();
        peer.reset();
        mqttc_disconnect();
        PeriphdTest::TearDown();
    }
    // A learned Trux in the full partition, entry/exit, closed and untampered.
    int32_t addMagnet(uint8_t localId, uint32_t serial)
    {
        const int32_t id = learn(localId, serial, 57);
        setVersion(id, 2);
        deviceStatus_s &s = shm->Devices[id].status;
        s._isTampered = s._tamperBack = s._alarm = s._alarm2 = s._isOpen = 0;
        rfdetectors_tbl_t &d = shm->detectors[localId];
        d.rfDetectors_magnetParams_magnet = 1;
        d.rfDetectors_magnetParams_shock = 0;
        for (zoneMode_s *z : {&d.zoneMode, &d.zoneMode2}) {
            z->scenario_full = z->scenario_scenario1 = z->scenario_scenario2 = 0;
            z->scenario_annex = z->scenario_perimetral = 0;
            z->mode_bypass = 0;
        }
        d.zoneMode.scenario_full = 1;
        d.zoneMode.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_ENTRY_EXIT;
        return id;
    }
    void startManager() { ASSERT_EQ(DevMgr::getInstance().internalInit(), 0); }
    Device *device(uint8_t rfId, uint32_t type) { return DevMgr::m_deviceDb->getDeviceById(rfId, type); }
    void state(sec_partition p, sec_state s) { shm->controlPanelStatus.partitions[p].state = s; }
    // Everything published so far, once a marker published after it came back.
    std::vector<paneltest::SpyRecord> settled()
    {
        static int marker = 0;
        const std::string name = "MARK" + std::to_string(++marker);
        // A burst's keypad refresh may still be on its way: out first, so the
        // marker comes after it.
        Device::waitFrontdRefreshesSent();
        vtlmqttc_messagePublish("Process/CU_TOPIC", 0, name.c_str(), 1, TOPIC_CU_TOPIC, nullptr);
        EXPECT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) {
            return std::any_of(all.begin(), all.end(),
                               [&](const paneltest::SpyRecord &r) { return r.sender == name; });
        }));
        return spy->records();
    }
    // The requests to security since the last call.
    std::vector<Request> requests()
    {
        std::vector<Request> out;
        const std::vector<paneltest::SpyRecord> all = settled();
        for (size_t i = requestsSeen; i < all.size(); ++i) {
            const paneltest::SpyRecord &r = all[i];
            if (r.topic == "Process/SECURITY_MANAGER" && r.command == 0 && r.data.size() == sizeof(Sec_input_msg)) {
                Sec_input_msg m;
                std::memcpy(&m, r.data.data(), sizeof m);
                out.push_back({m.partition, m.linkedPartition, m.command, m.exitTime, m.updatePrevState, m.deviceId,
                               m.deviceType});
            }
        }
        requestsSeen = all.size();
        return out;
    }
    // The codes of the monitoring events since the last call.
    // The events published since the last call: code and data.
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        const std::vector<paneltest::SpyRecord> all = settled();
        for (size_t i = codesSeen; i < all.size(); ++i) {
            const paneltest::SpyRecord &r = all[i];
            if (r.topic == "Process/MSME" && r.command == 0 && r.data.size() >= POSESE_PREFIX_SIZE + 25) {
                out.emplace_back(reinterpret_cast<const char *>(r.data.data()) + POSESE_PREFIX_SIZE + 22,
                                 r.data.size() - POSESE_PREFIX_SIZE - 22);
            }
        }
        codesSeen = all.size();
        return out;
    }
    std::vector<std::string> codes()
    {
        std::vector<std::string> out;
        for (const std::string &e : events()) {
            out.push_back(e.substr(0, 3));
        }
        return out;
    }
    void fire(sec_partition p)
    {
        CTimer<DevicePartitionTimerOwner>::TimerThreadFunc(devicePartitionTimer(p)->GetSigval());
    }

    std::unique_ptr<sim::RadioPeer> peer;
    paneltest::MosquittoBroker broker;
    std::unique_ptr<paneltest::SpySubscriber> spy;
    int32_t door = 0;
    size_t requestsSeen = 0;
    size_t codesSeen = 0;
};

} // namespace

TEST_F(MagnetTest, MagnetRoadOnTheRealQueue)
{
    shm->panelParameters.panel_magnets_magneticsEvents = 1;
    state(PARTITION_FULL, STATE_ARM);
    const int32_t twoPartitions = addMagnet(6, 0x55667788);
    shm->detectors[6].zoneMode.scenario_scenario1 = 1;
    state(PARTITION_DAY, STATE_ARM);
    startManager();
    ASSERT_NE(dynamic_cast<Trux *>(device(5, 57)), nullptr);
    requests();
    codes();

    ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(5, 57, 0x11223344, 6, 6, 1, 0x0001)));
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        for (const auto &r : all) {
            if (r.topic == "Process/SECURITY_MANAGER") {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(shm->Devices[door].status._isOpen, 1);
    const std::vector<Request> one = requests();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].partition, 0u);
    EXPECT_EQ(one[0].linked, 9u);
    EXPECT_EQ(one[0].command, Device::secType2SecEvent(E_DEVICE_ARM_TYPE_ENTRY_EXIT));
    EXPECT_EQ(one[0].exitTime, 0);
    EXPECT_EQ(one[0].flag, 1);
    EXPECT_EQ(one[0].id, 0u);
    EXPECT_EQ(one[0].type, 0u);

    // In two partitions: two requests.
    ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(6, 57, 0x55667788, 6, 6, 1, 0x0001)));
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        size_t n = 0;
        for (const auto &r : all) {
            n += r.topic == "Process/SECURITY_MANAGER" ? 1 : 0;
        }
        return n == 3; // the first door's and the second door's two
    }));
    const std::vector<Request> two = requests();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].partition, PARTITION_FULL);
    EXPECT_EQ(two[1].partition, PARTITION_DAY);
    EXPECT_GT(twoPartitions, 0);
    // The IMF of each opening reached the station's queue.
    const std::vector<std::string> events = codes();
    EXPECT_EQ(std::count(events.begin(), events.end(), "IMF"), 2);
}

TEST_F(MagnetTest, CaseTableOfTheMagnetBridgeAndReports)
{
    shm->timerDelay.timerDelay_entryTimer = 20;
    shm->panelParameters.panel_magnets_magneticsEvents = 1;
    startManager();
    SecurityMdl *bridge = SecurityMdl::getInstance();
    Device *d = device(5, 57);
    rfdetectors_tbl_t &det = shm->detectors[5];
    requests();
    codes();

    // Walk-through door in entry time: no request; SRT 2 at the expiry, then
    // INI once.
    det.zoneMode.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_WALK_THROUGH;
    state(PARTITION_FULL, STATE_ENTRY_TIME);
    vtldb_updateDetectionINIisSent(0);
    EXPECT_FALSE(bridge->processSecurityEvent(TOGGLE_ALARM_1_OPEN_EVENT, d));
    EXPECT_EQ(devicePartitionTimer(PARTITION_FULL)->GetInterval(), 20250);
    fire(PARTITION_FULL);
    EXPECT_TRUE(requests().empty());
    d->SendSecurityEventPosese(TOGGLE_ALARM_1_OPEN_EVENT); // the IMF of the opening
    EXPECT_EQ(codes(), (std::vector<std::string>{"SRT", "INI", "IMF"}));
    EXPECT_FALSE(bridge->processSecurityEvent(TOGGLE_ALARM_1_OPEN_EVENT, d));
    fire(PARTITION_FULL);
    EXPECT_EQ(codes(), (std::vector<std::string>{"SRT"})); // INI only once

    // The door closing in alarm: kind 8, SRT 3, never INI.
    vtldb_updateDetectionINIisSent(0);
    state(PARTITION_FULL, STATE_ALARM);
    EXPECT_FALSE(bridge->processSecurityEvent(TOGGLE_ALARM_1_CLOSE_EVENT, d));
    fire(PARTITION_FULL);
    EXPECT_EQ(codes(), (std::vector<std::string>{"SRT"}));
    EXPECT_TRUE(requests().empty());

    // External magnet: input 2 counts, input 1 never.
    det.zoneMode.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_ENTRY_EXIT;
    det.rfDetectors_trux_externalMagnet = 1;
    state(PARTITION_FULL, STATE_ARM);
    EXPECT_FALSE(bridge->processSecurityEvent(TOGGLE_ALARM_1_OPEN_EVENT, d));
    EXPECT_TRUE(bridge->processSecurityEvent(TOGGLE_ALARM_2_OPEN_EVENT, d));
    det.rfDetectors_trux_externalMagnet = 0;
    Device::StopTimerAndCleanDelayedPosesesForPartition(PARTITION_FULL);
    requests();

    // Back tamper, partition disarmed: only with FDN above disarm and the
    // device not ignored there.
    state(PARTITION_FULL, STATE_DISARM);
    state(PARTITION_FDN, STATE_DISARM);
    EXPECT_FALSE(bridge->processSecurityEvent(BACK_TAMPER_OPEN_EVENT, d));
    state(PARTITION_FDN, STATE_ARM);
    EXPECT_TRUE(bridge->processSecurityEvent(BACK_TAMPER_OPEN_EVENT, d));
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_FDN, static_cast<uint32_t>(door)), 0u);
    EXPECT_FALSE(bridge->processSecurityEvent(BACK_TAMPER_OPEN_EVENT, d));
    state(PARTITION_FDN, STATE_DISARM);
    std::vector<Request> r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].command, SEC_TAMPER_EVENT);

    // First zone ignored in the partition, second zone (shock) still handled.
    det.rfDetectors_magnetParams_shock = 1;
    det.zoneMode2.scenario_full = 1;
    det.zoneMode2.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_IMMEDIATE;
    state(PARTITION_FULL, STATE_ARM);
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_FULL, static_cast<uint32_t>(door)), 0u);
    EXPECT_FALSE(bridge->processSecurityEvent(TOGGLE_ALARM_1_OPEN_EVENT, d));
    EXPECT_TRUE(bridge->processSecurityEvent(PULSE_ALARM_1_EVENT, d));
    r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].command, SEC_DETECTION_IMMEDIATE_EVENT);
    Device::StopTimerAndCleanDelayedPosesesForPartition(PARTITION_FULL);
    vtldb_cleanIgnoredDeviceList(PARTITION_FULL);
    det.rfDetectors_magnetParams_shock = 0;

    // Qlv: no alarm on opening in exit time; on battery power-save with every
    // partition disarmed, no open or close event to the server.
    const int32_t qlv = learn(7, 0x01020304, 132);
    shm->detectors[7].rfDetectors_magnetParams_magnet = 1;
    shm->detectors[7].zoneMode.scenario_full = 1;
    shm->detectors[7].zoneMode.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_ENTRY_EXIT;
    DevMgr::m_deviceDb->addDeviceToDeviceDB(7, 132, false, true, false);
    Device *q = device(7, 132);
    ASSERT_NE(dynamic_cast<Qlv *>(q), nullptr);
    state(PARTITION_FULL, STATE_EXIT_TIME);
    EXPECT_FALSE(bridge->processSecurityEvent(TOGGLE_ALARM_1_OPEN_EVENT, q));
    state(PARTITION_FULL, STATE_DISARM);
    shm->controlPanelStatus.power_cp_powerState = E_POWER_SAVE_MODE_BATTERY_MODE_ON;
    EXPECT_FALSE(q->needToSendEventToServer(TOGGLE_ALARM_1_OPEN_EVENT));
    EXPECT_TRUE(q->needToSendEventToServer(BACK_TAMPER_OPEN_EVENT));
    state(PARTITION_FULL, STATE_ARM);
    EXPECT_TRUE(q->needToSendEventToServer(TOGGLE_ALARM_1_OPEN_EVENT));
    EXPECT_GT(qlv, 0);

    // Comfort delay: an entry/exit detector in an armed partition gives CDI.
    shm->miscellaneous.miscellaneous_sendComfortDelayInformation = 1;
    codes();
    EXPECT_TRUE(bridge->processSecurityEvent(TOGGLE_ALARM_1_OPEN_EVENT, d));
    const std::vector<std::string> cdi = codes();
    EXPECT_NE(std::find(cdi.begin(), cdi.end(), "CDI"), cdi.end());
    Device::StopTimerAndCleanDelayedPosesesForPartition(PARTITION_FULL);
}

TEST_F(MagnetTest, EndOfExitTimeByEdition)
{
    const int32_t second = addMagnet(6, 0x55667788);
    const int32_t siren = learn(2, 0x0A0B0C0D, 41);
    startManager();
    requests();
    // Two open entry/exit doors: only the first in registry order alarms, and
    // its partition's queued reports stay.
    for (int32_t id : {door, second}) {
        shm->Devices[id].status._isOpen = 1;
        shm->Devices[id].status._alarm = 1;
    }
    state(PARTITION_FULL, STATE_ENTRY_TIME);
    devicePartitionInformation_t entry;
    entry.partition = PARTITION_FULL;
    device(5, 57)->DetectionSrfSrtPoseseHandler(TOGGLE_ALARM_1_OPEN_EVENT, entry, SEC_DETECTION_WITH_ENTRY_TIME_EVENT,
                                                DEVICE_DETECTION_SRT_2);
    state(PARTITION_FULL, STATE_ARM);
    SecurityMdl::getInstance()->postExittimeRoutine(DevMgr::m_deviceDb, PARTITION_FULL);
    std::vector<Request> r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].command, SEC_DETECTION_IMMEDIATE_EVENT);
    // No clean-up: the queued report stays, beside the alarm's own.
    EXPECT_EQ(Device::queuedReports().size(), 2u);
    Device::StopTimerAndCleanDelayedPosesesForPartition(PARTITION_FULL);
    // The 24-hour partition never looks for open doors.
    SecurityMdl::getInstance()->postExittimeRoutine(DevMgr::m_deviceDb, PARTITION_24_HOURS);
    EXPECT_TRUE(requests().empty());

    // Hax: every open magnet, and every open tamper (the siren too, outside
    // the partition).
    kitcore_testSetProductCodename(1);
    shm->Devices[siren].status._isTampered = 1;
    SecurityMdl::getInstance()->postExittimeRoutine(DevMgr::m_deviceDb, PARTITION_FULL);
    r = requests();
    ASSERT_EQ(r.size(), 3u);
    size_t immediate = 0;
    size_t tamper = 0;
    for (const Request &q : r) {
        immediate += q.command == SEC_DETECTION_IMMEDIATE_EVENT ? 1 : 0;
        tamper += q.command == SEC_TAMPER_EVENT ? 1 : 0;
    }
    EXPECT_EQ(immediate, 2u);
    EXPECT_EQ(tamper, 1u);
}

TEST_F(MagnetTest, EndOfExitTimeReachesTheLastDeviceOfEachFamily)
{
    // The last detector (RF id 128, global id 129), the last tag reader and
    // the last siren.
    const int32_t last = addMagnet(MAX_RF_DETECTORS_DEVICES, 0x55667799);
    const int32_t reader = learn(MAX_TAG_READERS_DEVICES, 0x0A0B0C0E, RF_API_DEV_TYPE_LQ5);
    const int32_t siren = learn(MAX_SIRENS_DEVICES, 0x0A0B0C0F, 41);
    ASSERT_EQ(last, RFDETECTORS_GLOBAL_ID_OFFSET + MAX_RF_DETECTORS_DEVICES);
    ASSERT_EQ(reader, TAGREADERS_GLOBAL_ID_OFFSET + MAX_TAG_READERS_DEVICES);
    ASSERT_EQ(siren, SIRENS_GLOBAL_ID_OFFSET + MAX_SIRENS_DEVICES);
    startManager();
    requests();
    // Qub+: the entry/exit door left open on the last detector alarms.
    shm->Devices[last].status._isOpen = 1;
    state(PARTITION_FULL, STATE_ARM);
    SecurityMdl::getInstance()->postExittimeRoutine(DevMgr::m_deviceDb, PARTITION_FULL);
    std::vector<Request> r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].command, SEC_DETECTION_IMMEDIATE_EVENT);
    Device::StopTimerAndCleanDelayedPosesesForPartition(PARTITION_FULL);

    // Hax: the open tamper of the last tag reader and of the last siren.
    kitcore_testSetProductCodename(1);
    shm->Devices[last].status._isOpen = 0;
    shm->Devices[reader].status._isTampered = 1;
    shm->Devices[siren].status._isTampered = 1;
    vtllog::Capture log;
    SecurityMdl::getInstance()->postExittimeRoutine(DevMgr::m_deviceDb, PARTITION_FULL);
    for (int32_t id : {reader, siren}) {
        EXPECT_TRUE(log.contains("Tamper opened while in exit time (global devid: " + std::to_string(id) + ")")) << id;
    }
    EXPECT_FALSE(requests().empty());
}

TEST_F(MagnetTest, HaxBridgeBypassIgnoreAndAlarmRecord)
{
    kitcore_testSetProductCodename(1);
    startManager();
    SecurityMdl *bridge = SecurityMdl::getInstance();
    ASSERT_NE(dynamic_cast<SecurityMdlHax *>(bridge), nullptr);
    Device *d = device(5, 57);
    state(PARTITION_FULL, STATE_ARM);
    requests();
    // Bypassed: the tamper is silenced, the supervision is not filtered.
    shm->detectors[5].zoneMode.mode_bypass = 1;
    shm->detectors[5].zoneMode.mode_bypassExpiry = -1;
    vtllog::Capture log;
    EXPECT_FALSE(bridge->processSecurityEvent(BACK_TAMPER_OPEN_EVENT, d));
    EXPECT_TRUE(log.contains("Device security event is ignored because device is bypassed"));
    bridge->processSecurityEvent(SUPERVISORY_EVENT, d);
    EXPECT_TRUE(log.contains("Proccsing event 0x2010"));
    EXPECT_EQ(log.count("Device security event is ignored because device is bypassed"), 1u);
    shm->detectors[5].zoneMode.mode_bypass = 0;
    // The ignore list counts only when the partition was force-armed (2).
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_FULL, static_cast<uint32_t>(door)), 0u);
    EXPECT_TRUE(bridge->processSecurityEvent(TOGGLE_ALARM_1_OPEN_EVENT, d));
    shm->controlPanelStatus.partitions[PARTITION_FULL].armForced = 2;
    EXPECT_FALSE(bridge->processSecurityEvent(TOGGLE_ALARM_1_OPEN_EVENT, d));
    ASSERT_EQ(requests().size(), 1u);
    // The accepted event waits as a trigger until security multicasts the
    // partition in alarm: then the 20-byte alarm record.
    handleRecord(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1,
                 {PARTITION_FULL, 0, 0, 0, SECURITY_UPDATE_TO_ALARM_STATE_CMD, 0, 0, 0}, "SECURIT");
    std::vector<std::vector<uint8_t>> records;
    for (const auto &r : settled()) {
        if (r.topic == "Process/JsonProtocol" && r.command == JSON_EVENT_ALARM) {
            records.push_back(r.data);
        }
    }
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), sizeof(S_Json_AlarmEvent));
    S_Json_AlarmEvent event;
    std::memcpy(&event, records[0].data(), sizeof event);
    EXPECT_EQ(event.deviceId, 5);
    EXPECT_EQ(event.deviceType, 57u);
    EXPECT_EQ(event.partition, 0u);
    EXPECT_EQ(event.alarmType, 4u);
}

TEST_F(MagnetTest, AutoLockEchoAndOldHandshake)
{
    const int32_t lockId = learn(2, 0x0D0D0D0D, 87);
    ASSERT_GT(lockId, 0);
    const uint8_t lockLocal = shm->Devices[lockId].localId;
    shm->rfOutputs[lockLocal].rfOutputs_common_enabled = 1;
    shm->rfOutputs[lockLocal].rfOutputs_dlck_linkedMagnet = 5;
    shm->rfOutputs[lockLocal].rfOutputs_dlck_autoLockTime = 2;
    startManager();
    Trux *t = dynamic_cast<Trux *>(device(5, 57));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->isMagnetLinked2Dlck(), lockLocal);
    t->DeviceSpecificEventHandler(TOGGLE_ALARM_1_CLOSE_EVENT, false, nullptr);
    EXPECT_EQ(t->autoLockTimer().GetInterval(), 120000);
    EXPECT_NE(t->autoLockTimer().GetTimerId(), nullptr);
    t->DeviceSpecificEventHandler(TOGGLE_ALARM_1_OPEN_EVENT, false, nullptr);
    EXPECT_EQ(t->autoLockTimer().GetTimerId(), nullptr);
    t->DeviceSpecificEventHandler(TOGGLE_ALARM_1_CLOSE_EVENT, false, nullptr);
    CTimer<Trux>::TimerThreadFunc(t->autoLockTimer().GetSigval());
    EXPECT_EQ(Journal::get().count("lock"), 1u);
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorId, 99u);
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 8);

    // An expiry that comes while the magnet is being deleted (the deleting
    // thread holds the registry) ends without locking.
    t->DeviceSpecificEventHandler(TOGGLE_ALARM_1_CLOSE_EVENT, false, nullptr);
    {
        RegistryLock registry = lockRegistry();
        std::thread expiry([sig = t->autoLockTimer().GetSigval()] { CTimer<Trux>::TimerThreadFunc(sig); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the expiry is waiting for the registry
        DevMgr::m_deviceDb->deleteDevice(6);
        expiry.join();
    }
    EXPECT_EQ(Journal::get().count("lock"), 1u);
    ASSERT_TRUE(DevMgr::m_deviceDb->getDeviceById(5, 57) == nullptr);
    DevMgr::m_deviceDb->addDeviceToDeviceDB(5, 57, false, true, false);

    // The home-care echo of device 3.
    const int32_t three = addMagnet(3, 0x33333333);
    DevMgr::m_deviceDb->addDeviceToDeviceDB(3, 57, false, true, false);
    shm->otherParameters.drtevkosolution_ctrl = 1;
    shm->detectors[3].rfdetectors_trux_drtevkosolution_printstate2uart = 1;
    dynamic_cast<Trux *>(device(3, 57))->printStateToUart(TOGGLE_ALARM_1_OPEN_EVENT);
    bool echoed = false;
    for (const auto &r : settled()) {
        const std::string text(r.data.begin(), r.data.end());
        echoed = echoed || (r.topic == "Process/MDL" && text.find("{ST}ASCSI0031{EN}\r\n") != std::string::npos);
    }
    EXPECT_TRUE(echoed);
    EXPECT_GT(three, 0);

    // The old handshake: status word and payload.
    const int32_t old = addMagnet(4, 0x44444444);
    setVersion(old, 1);
    DevMgr::m_deviceDb->addDeviceToDeviceDB(4, 57, false, true, false);
    Trux_Ovar1Old *o = dynamic_cast<Trux_Ovar1Old *>(device(4, 57));
    ASSERT_NE(o, nullptr);
    const struct {
        uint8_t led, reed, shock, external;
        uint16_t word;
    } words[] = {{1, 1, 1, 0, 0x4001}, {0, 0, 1, 0, 0x6000}, {0, 1, 0, 0, 0xC000}, {0, 1, 1, 1, 0xA000}};
    for (const auto &w : words) {
        shm->detectors[4].rfDetectors_magnetParams_enableLed = w.led;
        shm->detectors[4].rfDetectors_magnetParams_magnet = w.reed;
        shm->detectors[4].rfDetectors_magnetParams_shock = w.shock;
        shm->detectors[4].rfDetectors_trux_externalMagnet = w.external;
        EXPECT_EQ(o->getHandshakeStatus(), w.word);
    }
    shm->Devices[old].status._radioLevel = -70;
    shm->detectors[4].rfDetectors_trux_shockAttenuation = 7;
    mdl_ovar_msg_type m{};
    o->fillRfHandshakeMsgPayload(&m, 3);
    EXPECT_EQ(m.payloadLength, 4u);
    EXPECT_EQ((std::vector<uint8_t>(m.payload, m.payload + 4)), (std::vector<uint8_t>{0xBA, 7, 3, 60}));
}

TEST_F(MagnetTest, QubPlusReports)
{
    shm->panelParameters.entryExitDeviceAccordingToCertification = 1;
    shm->miscellaneous.miscellaneous_alwaysSendArmDisarm = 1;
    startManager();
    QubpBackendReports *reports = QubpBackendReports::getInstance();
    codes();
    // UCU: the first entry of the partition at the end of the exit time; a
    // state change other than arm or exit drops the partition's entries.
    // Callers hold (global device id, action, user, partition): the report
    // names the tag reader and the user.
    const int32_t reader = learn(3, 0x0A0B0C0E, RF_API_DEV_TYPE_LQ5);
    shm->TagReaders[3].tagReaders_lq5_functionality = 2;
    const uint16_t readerId = static_cast<uint16_t>(reader);
    reports->fillUcuInfo(readerId, E_ARM_ACTION_TYPE_FULL_ARM, 5, PARTITION_FULL);
    reports->fillUcuInfo(readerId, E_ARM_ACTION_TYPE_FULL_ARM, 6, PARTITION_FULL);
    reports->fillUcuInfo(readerId, E_ARM_ACTION_TYPE_FULL_ARM, 7, PARTITION_DAY);
    reports->sendArmUcu(PARTITION_FULL);
    EXPECT_EQ(events(), std::vector<std::string>{"UCU" + std::to_string(E_ARM_ACTION_TYPE_FULL_ARM) + "1003005"});
    const uint8_t exit[8] = {PARTITION_FULL, 0, 0, 0, SECURITY_UPDATE_TO_EXIT_STATE_CMD, 0, 0, 0};
    reports->clearUcuInfo(exit, sizeof exit);
    EXPECT_EQ(reports->ucuInfo().size(), 2u);
    const uint8_t disarm[8] = {PARTITION_FULL, 0, 0, 0, SECURITY_UPDATE_TO_DISARM_STATE_CMD, 0, 0, 0};
    reports->clearUcuInfo(disarm, sizeof disarm);
    ASSERT_EQ(reports->ucuInfo().size(), 1u);
    EXPECT_EQ(reports->ucuInfo()[0].partition, PARTITION_DAY);

    // Update results: IRS for 0, 1, 3; IVT for 19; nothing for others.
    for (uint32_t code : {0u, 1u, 3u, 2u, 8u, 18u}) {
        reports->sendRsuBackendReport(5, 57, code);
    }
    reports->sendRsuBackendReport(5, 57, 19);
    EXPECT_EQ(codes(), (std::vector<std::string>{"IRS", "IRS", "IRS", "IVT"}));
    // A keyfob's inventory goes by its user; a row that is no keyfob sends none.
    const int32_t keyfob = learn(2, 0x00ABCDEF, 61);
    const uint8_t fobLocal = shm->Devices[keyfob].localId;
    vtllog::Capture log;
    reports->sendRsuBackendReport(fobLocal, 61, 19);
    EXPECT_EQ(codes(), std::vector<std::string>{"IVT"});
    EXPECT_TRUE(log.contains("userId = " + std::to_string(shm->keyFobs[fobLocal].keyfobs_user_userId)));
    reports->sendRsuBackendReport(7, 61, 19); // row 137: no keyfob learned there
    EXPECT_TRUE(log.contains("RSU subject was not UX3 or KEYFOB device"));
    EXPECT_TRUE(codes().empty());

    // Battery removal and restore; no ITU for a bypassed device.
    Device *d = device(5, 57);
    reports->batteryRemovedReport(d);
    reports->batteryRestoredReport(d);
    reports->sendDeviceInfoReport(d, 0, 0, 0);
    shm->detectors[5].zoneMode.mode_bypass = 1;
    shm->detectors[5].zoneMode.mode_bypassExpiry = -1;
    reports->sendDeviceInfoReport(d, 0, 0, 0);
    EXPECT_EQ(codes(), (std::vector<std::string>{"TBR", "TBR", "ITU"}));
}

TEST_F(MagnetTest, NoRequestForNoSecurityCommand)
{
    // A model that answers true for every event still sends nothing for an
    // event without a security command.
    learn(9, 0x0C0C0C0C, 85);
    shm->detectors[9].zoneMode.scenario_full = 1;
    startManager();
    Device *eager = device(9, 85);
    ASSERT_NE(dynamic_cast<Eager *>(eager), nullptr);
    state(PARTITION_FULL, STATE_ARM);
    requests();
    EXPECT_FALSE(SecurityMdl::getInstance()->processSecurityEvent(LOW_BAT_EVENT, eager));
    EXPECT_TRUE(requests().empty());
}
