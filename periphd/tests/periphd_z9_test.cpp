// The Z9 multi-sensor on both radio generations: its configuration builder,
// its security decisions, its built-in test and radio events, and the Hax
// device-information acknowledgement.
#include "BackendReports/BackendReport.h"
#include "board_time.h"
#include "periphd_fixture.h"
#include "rf_api_vtl.h"
#include "shmem_ignoreLists.h"
#include "shmem_status.h"
#include "tlv/RfTlvBuilders.h"
#include "vtllog_capture.h"
#include "z9/Z9.h"

using namespace periphdtest;

namespace {

// Indexes shm->detectors directly, while the same device sits one slot higher in shm->Devices: id
// 7 is detectors[7] and Devices[8].
constexpr uint8_t kZ9Id = 7;
// The acknowledgement event in the last test spells this serial out lowest byte first, 07 00 00
// 55, so the two have to change together.
constexpr uint32_t kZ9Serial = 0x55000007;

class Z9Test : public ManagerTest {
  protected:
    // A learned Z9 in the full partition, both inputs on, nothing bypassed.
    int32_t addZ9()
    {
        // learn returns the index into shm->Devices, which is not the device id; callers keep it
        // for status checks and for the ignore list.
        const int32_t id = learn(kZ9Id, kZ9Serial, RF_API_DEV_TYPE_Z9);
        rfdetectors_tbl_t &d = shm->detectors[kZ9Id];
        d.rfDetectors_magnetParams_magnet = 1;
        d.rfDetectors_magnetParams_shock = 1;
        // Both zones start out equal and with type 0, so a test row has to set just the fields it
        // is about.
        for (zoneMode_s *z : {&d.zoneMode, &d.zoneMode2}) {
            z->scenario_full = 1;
            z->scenario_scenario1 = z->scenario_scenario2 = z->scenario_annex = z->scenario_perimetral = 0;
            z->mode_bypass = 0;
            z->mode_bypassExpiry = RF_DETECTOR_BYPASS_NEVER_EXPIRES;
            z->mode_type = 0;
            z->mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_IMMEDIATE;
        }
        deviceStatus_s &s = shm->Devices[id].status;
        // Requests left over from learning are cleared, so a 1 seen later was set by the call
        // under test.
        s._bitRequest = s._walkTestRequest = s._resetRequired = s._rsuRequired = 0;
        s._configurationUpdateRequired = 0;
        return id;
    }
    rfdetectors_tbl_t &detector() { return shm->detectors[kZ9Id]; }
};

} // namespace

// Runs pairs of zone types through SetConfigurationOn, which picks the builder; before that call
// getBuilder gives null. The builders are singletons, so comparing pointers is enough to tell
// which was chosen.
TEST_F(Z9Test, BuilderFollowsTheZoneTypesOfBothZones)
{
    addZ9();
    struct Row {
        uint8_t zone0, zone1;
        BaseRfTlvParameterBuilder *builder;
        bool logged;
    };
    BaseRfTlvParameterBuilder *magnet = Z9MagnetRfTlvParameterBuilder::Instance();
    BaseRfTlvParameterBuilder *motion = Z9PirCurRfTlvParameterBuilder::Instance();
    BaseRfTlvParameterBuilder *shock = Z9ShockRfTlvParameterBuilder::Instance();
    // The first zone's type 1 gives magnet and 2 or 3 gives motion, but a 6 in the second zone
    // turns {1, 6} into shock. With {0, 0} and {4, 0} neither zone decides: motion is the default,
    // and these are the rows that expect the log line.
    const Row rows[] = {{1, 0, magnet, false}, {1, 4, magnet, false}, {2, 0, motion, false}, {3, 0, motion, false},
                        {0, 6, shock, false},  {1, 6, shock, false},  {0, 0, motion, true},  {4, 0, motion, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.zone0) + " | " + std::to_string(r.zone1));
        detector().zoneMode.mode_type = r.zone0;
        detector().zoneMode2.mode_type = r.zone1;
        // A new object for each row, because a builder once chosen is kept and would hide the next
        // row's choice.
        Z9_sd z9(kZ9Id);
        vtllog::Capture log;
        ASSERT_EQ(z9.getBuilder(), nullptr);
        EXPECT_EQ(z9.SetConfigurationOn(16, E_DEV_CONFIGURATION_SEND_ON_MESSAGE), 0);
        EXPECT_EQ(z9.getBuilder(), r.builder);
        EXPECT_EQ(log.contains("Zone type is not set for Z9 device id = 0x7 Setting default configuration"), r.logged);
        // The builder stays with the object.
        detector().zoneMode.mode_type = 6;
        // The first zone now holds 6, a type no row puts there, and a second configuration still
        // must not choose again.
        z9.SetConfigurationOn(8, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
        EXPECT_EQ(z9.getBuilder(), r.builder);
    }
    // Sending type 8 changes nothing on the Ovar1+ model.
    Z9_sd other(kZ9Id);
    // Zeroed so that the last check sees what this one call does, not what the calls in the loop
    // left behind.
    shm->Devices[1 + kZ9Id].status._configurationUpdateRequired = 0;
    // The result is 0 here as well, so it cannot show that the call was skipped; the null builder
    // and the untouched flag do.
    EXPECT_EQ(other.SetConfigurationOn(16, static_cast<E_DEV_ConfigurationSendingType_t>(8)), 0);
    EXPECT_EQ(other.getBuilder(), nullptr);
    EXPECT_EQ(shm->Devices[1 + kZ9Id].status._configurationUpdateRequired, 0u);
}

// One table drives both models, then come checks that depend on partition states and power. Both
// objects read the same shared memory, so each step has to set up what it relies on, and the later
// steps build on one another.
TEST_F(Z9Test, SecurityDecisionsOfBothGenerations)
{
    const int32_t id = addZ9();
    Z9_sd sd(kZ9Id);
    Z9_haxp hax(kZ9Id);
    enum Bypass { NONE, FIRST, SECOND, BOTH };
    // zoneType is written to the first zone; the second keeps type 0 from addZ9. arm0 and arm1 are
    // the arm types of the first and second zone, whereas zone is the number handed over in the
    // partition information.
    struct Row {
        Device *model;
        sec_cmd command;
        dev_mgmt_ovar_events_enum event;
        sec_state state;
        uint32_t zone;
        uint8_t zoneType, arm0, arm1;
        Bypass bypass;
        bool security;
        // Expected in the kind argument after the call. It is checked separately from the result:
        // the rows with 2, 4 and 8 expect no security event and yet a kind.
        uint8_t kind;
    };
    const sec_cmd cmd = SEC_DETECTION_IMMEDIATE_EVENT;
    const uint8_t I = E_DEVICE_ARM_TYPE_IMMEDIATE;
    const uint8_t W = E_DEVICE_ARM_TYPE_WALK_THROUGH;
    // Neighbouring rows mostly differ in a field or two, which shows what decides. A walk-through
    // contact opening in entry time gives false and kind 4, but the same opening when armed gives
    // true and kind 0. On Hax a motion pulse is silenced by a bypass of the first zone and not by
    // one of the second.
    const Row rows[] = {
        // Ovar1+.
        {&sd, MAX_SEC_CMD, TOGGLE_ALARM_1_OPEN_EVENT, STATE_ARM, 0, 1, I, I, NONE, false, 0},
        {&sd, cmd, TOGGLE_ALARM_1_OPEN_EVENT, STATE_ARM, 0, 1, I, I, BOTH, false, 0},
        {&sd, cmd, TOGGLE_ALARM_1_OPEN_EVENT, STATE_ARM, 0, 1, I, I, NONE, true, 0},
        {&sd, cmd, TOGGLE_ALARM_1_OPEN_EVENT, STATE_DISARM, 0, 1, I, I, NONE, false, 0},
        {&sd, cmd, TOGGLE_ALARM_1_OPEN_EVENT, STATE_ARM, 0, 1, I, I, FIRST, false, 0},
        {&sd, cmd, TOGGLE_ALARM_1_OPEN_EVENT, STATE_ENTRY_TIME, 0, 1, W, I, NONE, false, 4},
        {&sd, cmd, TOGGLE_ALARM_1_OPEN_EVENT, STATE_ARM, 0, 1, W, I, NONE, true, 0},
        {&sd, cmd, TOGGLE_ALARM_1_CLOSE_EVENT, STATE_ENTRY_TIME, 0, 1, I, I, NONE, false, 8},
        {&sd, cmd, TOGGLE_ALARM_1_CLOSE_EVENT, STATE_ARM, 0, 1, I, I, NONE, false, 0},
        {&sd, cmd, INFO_SHOCK_EVENT, STATE_ARM, 1, 6, I, I, NONE, true, 0},
        {&sd, cmd, INFO_SHOCK_EVENT, STATE_ARM, 0, 6, I, I, NONE, false, 0},
        {&sd, cmd, INFO_SHOCK_EVENT, STATE_ARM, 1, 6, I, I, SECOND, false, 0},
        {&sd, cmd, INFO_SHOCK_EVENT, STATE_EXIT_TIME, 1, 6, I, W, NONE, false, 2},
        {&sd, SEC_TAMPER_EVENT, BACK_TAMPER_OPEN_EVENT, STATE_ARM, 0, 1, I, I, NONE, true, 0},
        {&sd, cmd, PULSE_ALARM_1_EVENT, STATE_ARM, 0, 2, I, I, NONE, false, 0},
        // Ovar2+.
        {&hax, MAX_SEC_CMD, PULSE_ALARM_1_EVENT, STATE_ARM, 0, 2, I, I, NONE, false, 0},
        {&hax, cmd, PULSE_ALARM_1_EVENT, STATE_ARM, 0, 2, I, I, FIRST, false, 0},
        {&hax, cmd, PULSE_ALARM_1_EVENT, STATE_ARM, 0, 2, I, I, SECOND, true, 0},
        {&hax, cmd, PULSE_ALARM_2_EVENT, STATE_ENTRY_TIME, 0, 2, I, I, NONE, true, 0},
        {&hax, cmd, TOGGLE_ALARM_1_OPEN_EVENT, STATE_EXIT_TIME, 0, 1, I, I, NONE, false, 0},
        {&hax, cmd, INFO_SHOCK_EVENT, STATE_ARM, 1, 6, I, I, NONE, false, 0},
        {&hax, cmd, INFO_SHOCK_EVENT, STATE_ALARM, 0, 6, I, I, NONE, true, 0},
        {&hax, cmd, TOGGLE_ALARM_1_CLOSE_EVENT, STATE_ARM, 0, 1, I, I, NONE, false, 0},
        {&hax, SEC_TAMPER_EVENT, BACK_TAMPER_OPEN_EVENT, STATE_EXIT_TIME, 0, 1, I, I, NONE, true, 0},
        {&hax, SEC_TAMPER_EVENT, BACK_TAMPER_OPEN_EVENT, STATE_DISARM, 0, 1, I, I, NONE, false, 0},
        // A magnet zone with a button: its tamper never alarms on Hax.
        {&hax, SEC_TAMPER_EVENT, BACK_TAMPER_OPEN_EVENT, STATE_ARM, 0, 5, I, I, NONE, false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.model->className()) + " event " + std::to_string(r.event) + " state " +
                     std::to_string(r.state) + " zone " + std::to_string(r.zone) + " type " +
                     std::to_string(r.zoneType) + " bypass " + std::to_string(r.bypass));
        // Zone type, arm types and bypasses are rewritten for each row, so nothing carries over
        // and rows can be added or moved freely.
        detector().zoneMode.mode_type = r.zoneType;
        detector().zoneMode.mode_hours24DirectEntryexitWalkThrough = r.arm0;
        detector().zoneMode2.mode_hours24DirectEntryexitWalkThrough = r.arm1;
        detector().zoneMode.mode_bypass = r.bypass == FIRST || r.bypass == BOTH ? 1 : 0;
        detector().zoneMode2.mode_bypass = r.bypass == SECOND || r.bypass == BOTH ? 1 : 0;
        devicePartitionInformation_t info;
        // addZ9 put both zones into this partition, so membership is the same in all rows and
        // never the reason for a false.
        info.partition = PARTITION_FULL;
        info.state = r.state;
        info.zone = r.zone;
        // Reset for each row; otherwise a kind left by the row before could satisfy the check.
        DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_NONE;
        EXPECT_EQ(r.model->IsThisSecurityEvent(r.command, r.event, info, kind), r.security);
        EXPECT_EQ(kind, r.kind);
    }

    // Ovar1+: a tamper while disarmed counts once the FDN partition is armed
    // and the device is not on its ignore list.
    detector().zoneMode.mode_type = 1;
    // The table leaves its last row in shared memory, type 5 among it, so the checks from here on
    // set their own values.
    detector().zoneMode.mode_bypass = detector().zoneMode2.mode_bypass = 0;
    // The same information serves all three calls. The answers false, true, false therefore come
    // from arming the FDN partition and then ignoring the device.
    devicePartitionInformation_t disarmed;
    disarmed.state = STATE_DISARM;
    DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_NONE;
    EXPECT_FALSE(sd.IsThisSecurityEvent(SEC_TAMPER_EVENT, BACK_TAMPER_OPEN_EVENT, disarmed, kind));
    shm->controlPanelStatus.partitions[PARTITION_FDN].state = STATE_ARM;
    EXPECT_TRUE(sd.IsThisSecurityEvent(SEC_TAMPER_EVENT, BACK_TAMPER_OPEN_EVENT, disarmed, kind));
    // The ignore list takes the index from learn, not kZ9Id.
    ASSERT_EQ(vtldb_ignoreDevice(PARTITION_FDN, static_cast<uint32_t>(id)), 0u);
    EXPECT_FALSE(sd.IsThisSecurityEvent(SEC_TAMPER_EVENT, BACK_TAMPER_OPEN_EVENT, disarmed, kind));
    // Both changes are undone because the Hax checks that follow read partition states too and
    // start from a disarmed panel.
    shm->controlPanelStatus.partitions[PARTITION_FDN].state = STATE_DISARM;
    ASSERT_EQ(vtldb_cleanIgnoredDeviceList(PARTITION_FDN), 0u);

    // Hax: motion goes to the server only while a partition of the device is
    // not disarmed; the contact only in battery mode.
    EXPECT_FALSE(hax.needToSendEventToServer(PULSE_ALARM_1_EVENT));
    EXPECT_FALSE(hax.needToSendEventToServer(PULSE_ALARM_2_EVENT));
    EXPECT_TRUE(hax.needToSendEventToServer(TOGGLE_ALARM_1_OPEN_EVENT));
    EXPECT_TRUE(hax.needToSendEventToServer(BACK_TAMPER_OPEN_EVENT));
    // Order matters from here. The contact opening went to the server before battery mode; on
    // battery and disarmed the closing is held back, and arming the full partition lets both
    // motion and contact through.
    shm->controlPanelStatus.power_cp_powerState = E_POWER_SAVE_MODE_BATTERY_MODE_ON;
    EXPECT_FALSE(hax.needToSendEventToServer(TOGGLE_ALARM_1_CLOSE_EVENT));
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    EXPECT_TRUE(hax.needToSendEventToServer(PULSE_ALARM_1_EVENT));
    EXPECT_TRUE(hax.needToSendEventToServer(TOGGLE_ALARM_1_CLOSE_EVENT));
    // The partition is still armed, so the same motion event that Hax just let through is refused
    // by the Ovar1+ model.
    EXPECT_FALSE(sd.needToSendEventToServer(PULSE_ALARM_1_EVENT));
}

TEST_F(Z9Test, BuiltInTestResultAndAttachOfTheOvar1PlusModel)
{
    const int32_t id = addZ9();
    Z9_sd z9(kZ9Id);
    // addZ9 cleared the request; starting the test sets it and the result message below takes it
    // back to 0.
    z9.startBitHandler();
    EXPECT_EQ(shm->Devices[id].status._bitRequest, 1);

    // The result: two of three tests failed.
    mdl_ovar_msg_type m{};
    m.protocol = MDL_OVAR1_PLUS;
    m.rfId = kZ9Id;
    m.deviceType = RF_API_DEV_TYPE_Z9;
    m.opcode = 0x0F;
    m.subOpcode = 2;
    m.rssi = -70;
    m.lqi = 90;
    // A count, then one byte for each test, where non-zero means failed: of the three results 01,
    // 00 and 02, the first and last are failures.
    const uint8_t payload[] = {3, 0x01, 0x00, 0x02};
    std::memcpy(m.payload, payload, sizeof payload);
    const uint32_t length = sizeof payload;
    // The length is 4, the count byte and three results, and it stays 4 for the later messages.
    std::memcpy(&m.payloadLength, &length, sizeof length);
    z9.ProcessUniqueMessage(&m);
    EXPECT_EQ(shm->Devices[id].status._bitRequest, 0);
    // The event arrives asynchronously. Waiting for it here makes sure that a late first ICW is
    // not missed by the count further down.
    ASSERT_TRUE(waitCode("ICW", 1));

    // A result that claims more tests than it carries, and another
    // sub-opcode: no event.
    vtllog::Capture log;
    // Claims nine results while the length still allows for three.
    m.payload[0] = 9;
    z9.ProcessUniqueMessage(&m);
    m.subOpcode = 3;
    z9.ProcessUniqueMessage(&m);
    EXPECT_TRUE(log.contains("Z9: Unsupported RF_API_OVAR_PLUS_OPCODE_BIT comand."));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // absence: no second ICW
    EXPECT_EQ(codes("ICW"), 1u);

    // Radio event 5: the attach succeeded.
    shm->Devices[id].status._attached = 0;
    S_Radiod_Event attach{};
    attach.rfEvent = RF_EVENT_ATTACH_SUCCESS;
    z9.RfEventUniqueHandler(&attach);
    EXPECT_EQ(shm->Devices[id].status._attached, 1);
}

// Sets up a pending device-information request, then acknowledges two references: 12 must leave
// the mark alone and 24 must end it, seen as a frame with mark 0 at the peer.
TEST_F(Z9Test, HaxAcknowledgementOfTheDeviceInformationEndsItsPendingMark)
{
    kitcore_testSetProductCodename(1);
    DeviceDB::setFamilyFactory(nullptr);
    ASSERT_EQ(board_timeStart(), 0);
    // At this rate one board second lasts about 1000 real seconds, so a timeout cannot end the
    // mark in place of the acknowledgement.
    ASSERT_EQ(board_timeSetRate(0.001), 0); // the confirmation's one second does not pass
    shm->haxSysConfig.installationWalkTestDuration = 15;
    addZ9();
    startManager();
    // The lookup needs the running manager, and it also proves that the object made for this
    // device is the Hax model.
    Z9_haxp *z9 = device<Z9_haxp>(kZ9Id, RF_API_DEV_TYPE_Z9);
    ASSERT_NE(z9, nullptr);
    DevicesInfoHandler &h = *DevMgr::m_devicesInfoHandler;
    // Outputs that getWTSettings demands; the test checks its result and not these values.
    uint8_t a = 0, b = 0, c = 0, e = 0;
    uint16_t d = 0;
    // The installation mode gives the Z9 its values at its next message; it
    // talked, so the panel waits for the acknowledgement of its request.
    h.startIM();
    ASSERT_TRUE(h.getWTSettings(kZ9Id, RF_API_DEV_TYPE_Z9, DevicesInfoHandler::DEVICE_INFO_ORDINARY, a, b, c, d, e));
    h.extendIM();
    {
        // The registry is locked for the trigger check alone. The block ends before the
        // acknowledgements are sent, so their handling cannot be held up by this thread.
        RegistryLock registry = lockRegistry();
        h.checkTriggers(0, z9);
    }
    const auto marksIn = [&](const std::vector<sim::PeerRecord> &records, uint8_t mark) {
        size_t n = 0;
        for (const sim::PeerRecord &r : records) {
            // The size is compared before any byte is read, so shorter records never reach
            // data[3], the mark, or data[9], the device id.
            n += r.command == 16 && r.data.size() == 83 && r.data[3] == mark && r.data[9] == kZ9Id ? 1 : 0;
        }
        return n;
    };
    // Asks the peer for its records, while the waitFor predicate at the end is handed them; both
    // count through marksIn.
    const auto marks = [&](uint8_t mark) { return marksIn(peer->received(), mark); };
    const auto ack = [&](uint16_t reference) {
        // Serial and reference go lowest byte first: reference 24 becomes 18 00.
        std::vector<uint8_t> event = {RF_EVENT_TX_MSG_ACKED, 0x07, 0x00, 0x00, 0x55, kZ9Id, RF_API_DEV_TYPE_Z9,
                                      static_cast<uint8_t>(reference), static_cast<uint8_t>(reference >> 8)};
        ASSERT_TRUE(peer->sendEvent(event));
        const uint32_t key = DeviceRfMessageAppRetry::makeKey(kZ9Id, RF_API_DEV_TYPE_Z9, reference);
        // Waits for the journal entry of this very reference; without it the check for no mark 0
        // could pass before the event was looked at. A failed ASSERT leaves just the lambda, and
        // the test goes on.
        ASSERT_TRUE(Journal::get().waitFor("ack " + std::to_string(key)));
    };
    // Nothing else keeps the mark: the configuration the start-up asked for went.
    shm->Devices[1 + kZ9Id].status._configurationUpdateRequired = 0;
    ack(12);
    EXPECT_EQ(marks(0), 0u);
    ack(24);
    // The frame is sent asynchronously, so it is waited for, and exactly one is accepted.
    EXPECT_TRUE(peer->waitFor([&](const std::vector<sim::PeerRecord> &all) { return marksIn(all, 0) == 1; }));
}
