// The peripheral manager's remaining services: the guard-code report, the
// virtual beacon decision and the device test commands, through periphd's
// topic on a real broker.
#include "periphd_fixture.h"
#include "radiod_vtl.h"

#include <set>

using namespace periphdtest;

namespace {

class ServicesTest : public ManagerTest {
  protected:
    std::vector<uint8_t> beaconDecisions()
    {
        std::vector<uint8_t> out;
        for (const auto &r : spy->records()) {
            if (r.topic == "Process/RF_MANAGER" && r.command == RADIOD_MQTT_API_CMD_TYPE_VIRTUAL_BEACON_CTRL &&
                r.data.size() == 1) {
                out.push_back(r.data[0]);
            }
        }
        return out;
    }
};

std::vector<uint8_t> decision(uint32_t mode, uint8_t major = 0, uint8_t minor = 0, uint8_t type = 0)
{
    S_Periphd_VirtualMsgDesicion d{};
    d.eUpdateMode = mode;
    d.swMajor = major;
    d.swMinor = minor;
    d.deviceType = type;
    std::vector<uint8_t> out(sizeof d);
    std::memcpy(out.data(), &d, sizeof d);
    return out;
}

} // namespace

TEST_F(ServicesTest, GuardCodeReportWaitsForItsPartitionsTimer)
{
    startManager();
    // No timer: the report at once.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_IGC, {1, 0, 0, 0});
    ASSERT_TRUE(waitCode("IGC", 1));
    // A guard-code timer runs for the full partition: held until its end.
    DevMgr::getInstance().AddIgcSender(PARTITION_FULL);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_IGC, {0, 0, 0, 0});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_IGC, {1, 0, 0, 0}); // another partition: at once
    ASSERT_TRUE(waitCode("IGC", 2));
    EXPECT_EQ(codes("IGC"), 2u);
    DevMgr::getInstance().CheckSendIgcMessage(PARTITION_FULL, 1);
    ASSERT_TRUE(waitCode("IGC", 3));
    // A timer cancelled without sending drops the held report.
    DevMgr::getInstance().AddIgcSender(PARTITION_FULL);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_IGC, {0, 0, 0, 0});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_IGC, {1, 0, 0, 0});
    ASSERT_TRUE(waitCode("IGC", 4));
    DevMgr::getInstance().CheckSendIgcMessage(PARTITION_FULL, 0);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_IGC, {1, 0, 0, 0});
    ASSERT_TRUE(waitCode("IGC", 5));
    EXPECT_EQ(codes("IGC"), 5u);
}

TEST_F(ServicesTest, VirtualBeaconFollowsTheDevicesVersions)
{
    const int32_t jy5 = learn(2, 0x53000002, 0x53);
    shm->Devices[jy5].constData.CD_softwareVersion = 4;
    shm->Devices[jy5].constData.CD_softwareSubVersion = 0;
    startManager();
    // At start-up (mode 1) the decision is published: a Jy5 at 4.0 passes 3.9.
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return std::any_of(all.begin(), all.end(), [](const paneltest::SpyRecord &r) {
            return r.topic == "Process/RF_MANAGER" && r.command == RADIOD_MQTT_API_CMD_TYPE_VIRTUAL_BEACON_CTRL;
        });
    }));
    EXPECT_EQ(beaconDecisions(), (std::vector<uint8_t>{1}));
    EXPECT_EQ(shm->noDBParameters._virtualBeaconActive, 1);
    // Mode 1 from radiod publishes again even unchanged.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_VIRTUAL_BEACON_DECISION, decision(1), "RADIOD");
    ASSERT_TRUE(waitFor([&] { return beaconDecisions().size() == 2; }));
    // A device's constant data below its minimum (Danalock 2.8): off.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_VIRTUAL_BEACON_DECISION, decision(2, 2, 8, 0x57));
    ASSERT_TRUE(waitFor([&] { return beaconDecisions().size() == 3; }));
    EXPECT_EQ(beaconDecisions().back(), 0);
    ASSERT_TRUE(waitFor([&] { return shm->noDBParameters._virtualBeaconActive == 0; }));
    // The Jy5 falls to 3.8; an unchanged decision outside mode 1 is not sent.
    shm->Devices[jy5].constData.CD_softwareVersion = 3;
    shm->Devices[jy5].constData.CD_softwareSubVersion = 8;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_VIRTUAL_BEACON_DECISION, decision(3));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_VIRTUAL_BEACON_DECISION, decision(1));
    ASSERT_TRUE(waitFor([&] { return beaconDecisions().size() == 4; }));
    EXPECT_EQ(beaconDecisions().back(), 0);

    // Constant data of a learned Ovar1+ device: periphd asks itself, mode 2.
    mdl_ovar_msg_type cd = ovar1Message(2, 0x53, 0x53000002, 6, 7, 1);
    cd.protocol = MDL_OVAR1_PLUS;
    cd.payload[9] = 4;
    cd.payload[10] = 1;
    DevMgr::getInstance().virtualBeaconDecisionInCdt(&cd);
    const std::vector<uint8_t> expected = decision(2, 4, 1, 0x53);
    EXPECT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_VIRTUAL_BEACON_DECISION, nullptr, &expected));
}

TEST_F(ServicesTest, EntryCountAndTruxStatePrinting)
{
    const int32_t first = learn(0, 0x39000000, 57);
    const int32_t second = learn(3, 0x39000003, 57);
    startManager();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_GET_ENTRY_COUNT, {'8'}); // not a selector: nothing
    command(TOPIC_DEVICE_MANAGER, PERIPHD_GET_ENTRY_COUNT, {'1'});
    ASSERT_TRUE(waitCode("INE", 1));
    EXPECT_EQ(codes("INE"), 1u);
    std::string text;
    for (const auto &r : msme(spy->records())) {
        if (codeOf(r) == "INE") {
            text = textOf(r);
        }
    }
    std::string entries(64, '0');
    entries[static_cast<size_t>(first - 2)] = '1'; // detectors: global id - 2
    entries[static_cast<size_t>(second - 2)] = '1';
    EXPECT_NE(text.find(entries), std::string::npos) << text;

    // Trux state printing: bit n - 1 for RF id n.
    std::vector<uint8_t> bits(16, 0);
    const uint8_t id = shm->Devices[second].localId;
    bits[(id - 1) / 8] = static_cast<uint8_t>(1u << ((id - 1) % 8));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TRUX_STATE_PRINT, bits);
    ASSERT_TRUE(waitFor([&] { return shm->detectors[id].rfdetectors_trux_drtevkosolution_printstate2uart == 1; }));
    EXPECT_EQ(shm->detectors[shm->Devices[first].localId].rfdetectors_trux_drtevkosolution_printstate2uart, 0);
}

namespace {

// A camera or magnet that records its arm awareness.
class ArmProbe : public GenericDevice {
  public:
    using GenericDevice::GenericDevice;
    void ChangeArmState(bool armed) override
    {
        Journal::get().add(std::string("armState ") + std::to_string(getRfId()) + (armed ? " armed" : " disarmed"));
    }
};

Device *armProbeFactory(const char *className, uint8_t rfId, uint32_t type)
{
    return new ArmProbe(className, rfId, type);
}

} // namespace

TEST_F(ServicesTest, ArmAwarenessAndThePlimsotKeyTable)
{
    DeviceDB::setFamilyFactory(armProbeFactory);
    const int32_t camera = learn(3, 0x3B000003, 0x3B);
    const int32_t other = learn(4, 0x3B000004, 0x3B);
    shm->detectors[3].rfDetectors_cameraParams_armAwareness = 1;
    for (uint8_t id : {3, 4}) {
        auto &z = shm->detectors[id].zoneMode;
        z.scenario_full = id == 3 ? 1 : 0; // 3 in the full partition, 4 in the day partition
        z.scenario_scenario1 = id == 4 ? 1 : 0;
        z.scenario_scenario2 = z.scenario_annex = z.scenario_perimetral = 0;
        z.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_ENTRY_EXIT;
    }
    const int32_t reader = learn(1, 0x28000001, 0x28);
    const int32_t oldReader = learn(2, 0x28000002, 0x28);
    shm->Devices[reader].constData.CD_softwareVersion = 6;
    shm->Devices[reader].constData.CD_softwareSubVersion = 6;
    shm->Devices[oldReader].constData.CD_softwareVersion = 6;
    shm->Devices[oldReader].constData.CD_softwareSubVersion = 5;
    startManager();

    // Command 44: a camera with arm awareness follows its partitions.
    auto &parts = shm->controlPanelStatus.partitions;
    parts[PARTITION_FULL].state = STATE_ARM;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ARM_AWARENESS_UPDATE, {3, 0x3B});
    ASSERT_TRUE(Journal::get().waitFor("armState 3 armed"));
    parts[PARTITION_FULL].state = STATE_DISARM;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ARM_AWARENESS_UPDATE, {3, 0x3B});
    ASSERT_TRUE(Journal::get().waitFor("armState 3 disarmed"));

    // The cameras to tell at a security event: those in partitions armed, in
    // alarm or entry time, and in exit time only for the event's partition.
    devicePartitionInformation_t info{};
    info.partition = PARTITION_DAY;
    std::set<Device *> told;
    parts[PARTITION_FULL].state = STATE_EXIT_TIME;
    parts[PARTITION_DAY].state = STATE_EXIT_TIME;
    {
        RegistryLock lock = lockRegistry();
        DevMgr::getInstance().internalSendArmAwareness(info, told);
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ((*told.begin())->getGlobalId(), other);
    told.clear();
    parts[PARTITION_FULL].state = STATE_ALARM;
    {
        RegistryLock lock = lockRegistry();
        DevMgr::getInstance().internalSendArmAwareness(info, told);
    }
    EXPECT_EQ(told.size(), 2u);
    EXPECT_NE(camera, other);

    // Command 84: only readers above 6.05, the one named left out.
    shm->Devices[reader].status._configurationUpdateRequired = 0;
    shm->Devices[oldReader].status._configurationUpdateRequired = 0;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_PLIMSOT_UPDATE_ALL_LQ5, {1});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_PLIMSOT_UPDATE_ALL_LQ5, {});
    ASSERT_TRUE(waitFor([&] { return (shm->Devices[reader].status._configurationUpdateRequired & 8u) != 0; }));
    EXPECT_EQ(shm->Devices[oldReader].status._configurationUpdateRequired, 0u);
}
