// The radio inputs with the panel's own classes: smoke detectors (Ovar2 and
// old protocol), their fog masking and the safety machine's command 77, and
// the button input's panic and case tamper.
#include "DevRsuState/DeviceRsu.h"
#include "board_seams.h"
#include "board_time.h"
#include "periphd_families.h"
#include "rf_inputs/RfInputs.h"
#include "tlv/RfTlvBuilders.h"
#include "vtllog_capture.h"

using namespace periphdtest;

namespace {

// Drives radio inputs inside a running periphd manager and checks what reaches the broker. Each
// test learns devices, sets their rows in shared memory, starts the manager and then feeds events,
// either as radio messages from the peer or by calling the device object under the registry lock.
// Results come back asynchronously: the spy holds broker records, the Journal holds what the
// doubles were asked to do. Absence is mostly shown by sending a later event that must be reported
// and then comparing the whole list or count.
constexpr uint8_t kInputCvo = 43;
constexpr uint8_t kInputOldJy2 = 55;
constexpr uint8_t kInputJy2 = 138;
constexpr uint8_t kInputFogRow = 70;

// Takes the place of the update driver, so a stop request leaves only a journal line with its
// reason and touches no device.
struct StopRecordingRsu : DeviceRsu {
    void stopRsu(Device *, uint32_t reason) override { Journal::get().add("stopRsu " + std::to_string(reason)); }
};

class RfInputsTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // Set before any test calls startManager, so the manager builds its devices with the
        // recording cameras whose "take" lines the button test counts.
        DeviceDB::setFamilyFactory(panelWithRecordingCameras);
        DeviceRsu::setInstance(&rsu);
        shm->noDBParameters._posesoTimeApplied = 1; // the clock is trusted
    }
    void TearDown() override
    {
        // The driver is a member of this fixture, so the global pointer has to be dropped before
        // the fixture is destroyed.
        DeviceRsu::setInstance(nullptr);
        ManagerTest::TearDown();
    }
    /* The requests periphd sent to security, as their 28 bytes. */
    std::vector<std::vector<uint8_t>> requests(const std::vector<paneltest::SpyRecord> &records)
    {
        // Keeps the order of arrival, which lets the tests compare the complete list and so catch
        // extra, missing or swapped requests.
        std::vector<std::vector<uint8_t>> out;
        for (const auto &r : records) {
            if (r.topic == "Process/SECURITY_MANAGER" && r.command == 0 && r.sender == "PERIPHD") {
                out.push_back(r.data);
            }
        }
        return out;
    }
    // The count is cumulative from the start of the test, and more than n also passes. An exact
    // check therefore needs a comparison of requests() afterwards.
    bool waitRequests(size_t n)
    {
        return spy->waitFor([&](const std::vector<paneltest::SpyRecord> &r) { return requests(r).size() >= n; });
    }
    // Builds the expected request for a byte-by-byte comparison. Fields not set here stay zero, so
    // a request that fills another field no longer matches.
    static std::vector<uint8_t> request(uint32_t partition, uint32_t command, uint32_t id, uint32_t type)
    {
        Sec_input_msg m{};
        m.partition = partition;
        m.linkedPartition = MAX_PARTITION_ID;
        m.command = command;
        m.updatePrevState = 1;
        m.deviceId = id;
        m.deviceType = type;
        std::vector<uint8_t> out(sizeof m);
        std::memcpy(out.data(), &m, sizeof m);
        return out;
    }

    StopRecordingRsu rsu;
};

// Smoke and its end travel the whole radio path, while the repeated end and the supervision are
// put to the device object directly.
TEST_F(RfInputsTest, Ovar2SmokeDetectorSendsSmokeAndItsEndOnceAndAnswersSupervision)
{
    learn(3, 0x8A000003, kInputJy2);
    startManager();
    Jy2 *jy2 = device<Jy2>(3, kInputJy2);
    ASSERT_NE(jy2, nullptr);
    // A failed assertion in here leaves only the lambda, not the test; the wait after each call
    // then fails for want of the request.
    const auto status = [&](uint8_t number, uint8_t word) {
        mdl_ovar_msg_type m = ovar1Message(3, kInputJy2, 0x8A000003, 0, 0, number);
        m.protocol = MDL_OVAR2;
        m.payload[0] = word;
        m.payloadLength = 2;
        ASSERT_TRUE(peer->sendRadioMessage(m));
    };
    status(1, 0x01); // smoke
    // Waiting here before the end is sent keeps the two requests in a fixed order for the
    // comparison at the end.
    ASSERT_TRUE(waitRequests(1));
    status(2, 0x00); // gone
    ASSERT_TRUE(waitRequests(2));
    // A second end without smoke between sends nothing.
    {
        // The manager is already running, so direct calls on the device need the registry lock.
        // The block releases it before the wait for the answer.
        RegistryLock lock = lockRegistry();
        devicePartitionInformation_t info{};
        DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_NONE;
        EXPECT_FALSE(jy2->IsThisSecurityEvent(MAX_SEC_CMD, TOGGLE_ALARM_1_CLOSE_EVENT, info, kind));
        // Supervision: the answer goes to radiod directly on the broker.
        jy2->SetDeviceStatusBits(SUPERVISORY_EVENT);
    }
    std::vector<uint8_t> answer;
    ASSERT_TRUE(published("Process/RF_MANAGER", 0, &answer));
    // Must stop the test on a wrong size, because the copy below reads a full message from this
    // buffer.
    ASSERT_EQ(answer.size(), sizeof(mdl_ovar_msg_type));
    mdl_ovar_msg_type m{};
    std::memcpy(&m, answer.data(), sizeof m);
    EXPECT_EQ(m.opcode, 0xC0);
    EXPECT_EQ(m.protocol, MDL_OVAR2);
    EXPECT_EQ(m.payloadLength, 7u);
    EXPECT_EQ(std::vector<uint8_t>(m.payload, m.payload + 7), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0}));
    // Only the safety commands: the bridge sent nothing for these events.
    EXPECT_EQ(requests(spy->records()), (std::vector<std::vector<uint8_t>>{
                                            request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_EVENT, 3, kInputJy2),
                                            request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_SUBSIDED_EVENT, 3, kInputJy2)}));
}

// Counts requests across enabled, disabled and masked smoke, then checks the edges of the masking
// window and the smoke state set from security.
TEST_F(RfInputsTest, OldSmokeDetectorReportsUnlessDisabledOrMasked)
{
    const int32_t jy2 = learn(2, 0x00000A02, kInputOldJy2);
    learn(4, 0x00000A04, kInputOldJy2);
    learn(7, 0x46000007, kInputFogRow); // a fog generator, detector row 7
    shm->rfInputs[2].rfInputs_common_enabled = 1;
    shm->rfInputs[4].rfInputs_common_enabled = 1;
    startManager();
    Jy2_Ovar1Old *d = device<Jy2_Ovar1Old>(2, kInputOldJy2);
    ASSERT_NE(d, nullptr);
    mdl_ovar_msg_type message = ovar1Message(2, kInputOldJy2, 0x00000A02, 0, 0, 1);
    message.protocol = MDL_OVAR1_OLD;
    // Calls the handler without the radio path. The lock is held for one event only, so the waits
    // between events run without it.
    const auto event = [&](dev_mgmt_ovar_events_enum e) {
        RegistryLock lock = lockRegistry();
        d->DeviceSpecificEventHandler(e, false, &message);
    };

    event(TOGGLE_ALARM_1_OPEN_EVENT);
    ASSERT_TRUE(waitCode("INI", 1));
    EXPECT_GE(Journal::get().count("stopRsu 15"), 1u); // every running update stops
    // Two ends in a row, but the list below holds a single subsided request: the second end finds
    // no smoke to close.
    event(TOGGLE_ALARM_1_CLOSE_EVENT);
    event(TOGGLE_ALARM_1_CLOSE_EVENT);
    ASSERT_TRUE(waitCode("SRT", 2));
    shm->rfInputs[2].rfInputs_common_enabled = 0; // disabled: nothing
    event(TOGGLE_ALARM_1_OPEN_EVENT);
    shm->rfInputs[2].rfInputs_common_enabled = 1;
    // A fog fired 4 minutes ago inside a 5-minute window: masked.
    shm->panelParameters.panel_fogs_maskingwindowtimeduringfog = 5;
    // 240 s is less than the window of 5 x 60 = 300 s, so this smoke must not reach security.
    shm->detectors[7].rfdetectors_fog_lastDoneIgnitionTime = static_cast<int32_t>(board_time()) - 240;
    event(TOGGLE_ALARM_1_OPEN_EVENT);
    shm->detectors[7].rfdetectors_fog_lastDoneIgnitionTime = 0;
    event(TOGGLE_ALARM_1_OPEN_EVENT); // marker: the next request
    // Three requests are the first smoke, its end and the marker. Had the disabled or the masked
    // smoke got through, the exact list below would show it.
    ASSERT_TRUE(waitRequests(3));
    EXPECT_EQ(requests(spy->records()), (std::vector<std::vector<uint8_t>>{
                                            request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_EVENT, 2, kInputOldJy2),
                                            request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_SUBSIDED_EVENT, 2, kInputOldJy2),
                                            request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_EVENT, 2, kInputOldJy2)}));
    // The event of the last request may follow it on the broker.
    EXPECT_TRUE(waitCode("SRT", 3));
    EXPECT_EQ(codes("SRT"), 3u);

    // The masking window, on board time. A firing time ahead of the clock
    // (the clock set back since) masks nothing, however near or far.
    struct {
        // In minutes, while firedAgo is in seconds. At 5 and 300 the window has just ended, so its
        // end is exclusive; a window of 0 never masks.
        uint16_t window;
        // Negative values put the firing ahead of the clock: -60 is one minute in the future.
        int32_t firedAgo;
        uint8_t trusted;
        bool masked;
    } cases[] = {{5, 240, 1, true}, {5, 300, 1, false},    {0, 10, 1, false}, {5, 240, 0, false},
                 {5, 0, 1, false},  {5, -86400, 1, false}, {5, -60, 1, false}};
    vtllog::Capture log;
    for (const auto &c : cases) {
        shm->panelParameters.panel_fogs_maskingwindowtimeduringfog = c.window;
        // A firedAgo of 0 stores 0, which stands for no firing, and not the current time.
        shm->detectors[7].rfdetectors_fog_lastDoneIgnitionTime =
            c.firedAgo == 0 ? 0 : static_cast<int32_t>(board_time()) - c.firedAgo;
        shm->noDBParameters._posesoTimeApplied = c.trusted;
        shm->localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork = 0;
        EXPECT_EQ(d->isInFogMaskDuration(), c.masked) << c.window << " " << c.firedAgo << " " << int(c.trusted);
    }
    shm->noDBParameters._posesoTimeApplied = 1;
    // Logged once per stored firing time, not once per smoke event.
    const int32_t ahead = static_cast<int32_t>(board_time()) + 2 * 86400;
    shm->detectors[7].rfdetectors_fog_lastDoneIgnitionTime = ahead;
    // This call and the smoke event below both meet the same stored time, yet the log may name it
    // only once. The window is still 5 from the last case.
    EXPECT_FALSE(d->isInFogMaskDuration());
    // No end came since the marker's smoke, and a request is still expected: repeated smoke is
    // sent again, unlike a repeated end.
    event(TOGGLE_ALARM_1_OPEN_EVENT); // the smoke reaches security
    ASSERT_TRUE(waitRequests(4));
    EXPECT_EQ(log.count("The firing time " + std::to_string(ahead) + " of fog generator 7 is ahead of the clock"), 1u);
    EXPECT_EQ(log.count("the fog masking window of fog generator 7 runs"), 1u); // the case 4 minutes ago only
    shm->detectors[7].rfdetectors_fog_lastDoneIgnitionTime = 0;

    // Security's safety machine names the detector that raised the smoke.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RF_INPUTS_COMMAND, {15, 0, 0, 0, 2, 0, 0, 0, kInputOldJy2, 0, 0, 0});
    ASSERT_TRUE(waitFor([&] { return d->smokeState == 1; }));
    // Detector 4 has the same type, so this shows that the command picks its detector by id as
    // well.
    EXPECT_EQ(device<Jy2_Ovar1Old>(4, kInputOldJy2)->smokeState, 0u);
    EXPECT_TRUE(SmokeDetector::isSafetyEventInProgress());
    // The twelve bytes read as three little-endian 32-bit numbers: 16 for the end (15 above for
    // the smoke), the id 2 and the type 55.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RF_INPUTS_COMMAND, {16, 0, 0, 0, 2, 0, 0, 0, kInputOldJy2, 0, 0, 0});
    ASSERT_TRUE(waitFor([&] { return d->smokeState == 0; }));
    EXPECT_FALSE(SmokeDetector::isSafetyEventInProgress());
    (void)jy2;
}

// Checks the packed clock in the handshake payload, then which waiting flags hold a handshake
// back.
TEST_F(RfInputsTest, OldSmokeDetectorHandshakeCarriesTheClockAndWaitsForItsUpdate)
{
    ASSERT_EQ(board_timeStart(), 0);
    // Slows board time to a thousandth, so that the second read before the handshake is still
    // current when the payload is built.
    ASSERT_EQ(board_timeSetRate(0.001), 0);
    const int32_t jy2 = learn(2, 0x00000A02, kInputOldJy2);
    shm->rfInputs[2].rfInputs_common_enabled = 1;
    startManager();
    Jy2_Ovar1Old *d = device<Jy2_Ovar1Old>(2, kInputOldJy2);
    ASSERT_NE(d, nullptr);
    mdl_ovar_msg_type hs{};
    const time_t before = board_time();
    d->fillRfHandshakeMsgPayload(&hs, 7);
    // If the second had changed, the expected bytes below would be computed from another time than
    // the payload.
    ASSERT_EQ(board_time(), before);
    struct tm t {};
    localtime_r(&before, &t);
    // Local time packed from bit 0: seconds and minutes 6 bits each, hour and day 5 each, month
    // (from 0) 4, then the year since 1900. A year of 125 needs 7 bits from bit 26 on and passes
    // bit 31, hence the 64-bit value; its low six bits (61) end byte 3 and 125 >> 6 = 1 is byte 4.
    const uint64_t v = static_cast<uint64_t>(t.tm_sec) | static_cast<uint64_t>(t.tm_min) << 6 |
                       static_cast<uint64_t>(t.tm_hour) << 12 | static_cast<uint64_t>(t.tm_mday) << 17 |
                       static_cast<uint64_t>(t.tm_mon) << 22 | static_cast<uint64_t>(t.tm_year) << 26;
    EXPECT_EQ(hs.payloadLength, 8u);
    EXPECT_EQ(
        std::vector<uint8_t>(hs.payload, hs.payload + 8),
        (std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(t.tm_year >> 6), 0x05, 7, 60}));

    // No handshake while a reset waits for a supervision message, or while an
    // update waits and the status message carries supervision or tamper.
    mdl_ovar_msg_type status = ovar1Message(2, kInputOldJy2, 0x00000A02, 0, 0, 1, 0x4000);
    status.protocol = MDL_OVAR1;
    EXPECT_FALSE(d->IsMsgInHandshakeBlackList(&status));
    shm->Devices[jy2].status._configurationUpdateRequired = 1;
    EXPECT_TRUE(d->IsMsgInHandshakeBlackList(&status));
    // Cleared so that the next result depends on the waiting update alone.
    shm->Devices[jy2].status._configurationUpdateRequired = 0;
    shm->Devices[jy2].status._rsuRequired = 1;
    EXPECT_TRUE(d->IsMsgInHandshakeBlackList(&status));
    // The update is still waiting here; only the opcodes change, and with 6/6 the handshake is no
    // longer held back.
    status.opcode = 6;
    status.subOpcode = 6;
    EXPECT_FALSE(d->IsMsgInHandshakeBlackList(&status));
    // Configuration: a reset only.
    EXPECT_EQ(d->SetConfigurationOn(16, E_DEV_CONFIGURATION_SEND_ON_MESSAGE), 0);
    // The flag was cleared above, so a zero here shows that the call with 16 did not set it.
    EXPECT_EQ(shm->Devices[jy2].status._configurationUpdateRequired, 0u);
}

// Follows a panic to security and to both cameras, then case tamper with FDN disarmed and armed,
// then a disabled input.
TEST_F(RfInputsTest, ButtonInputPanicAndCaseTamper)
{
    vtldb_setLearnMode(MOD_NAME, LEARN_MODE_RF_INPUTS); // a button input is learned only so
    const int32_t button = learn(1, 0x2B000001, kInputCvo);
    vtldb_setLearnMode(MOD_NAME, 0);
    const int32_t first = learn(2, 0x3C000002, 0x3C);
    const int32_t second = learn(3, 0x3C000003, 0x3C);
    shm->rfInputs[1].rfInputs_common_enabled = 1;
    // The two priorities hold the RF ids of the cameras learned above, 2 and 3.
    shm->rfInputs[1].rfInputs_common_firstPriorityCamera = 2;
    shm->rfInputs[1].rfInputs_common_secondPriorityCamera = 3;
    shm->videoProfiles[2].videoProfiles_enable = 1;
    startManager();
    Cvo *cvo = device<Cvo>(1, kInputCvo);
    ASSERT_NE(cvo, nullptr);
    const auto send = [&](dev_mgmt_ovar_events_enum e) {
        RegistryLock lock = lockRegistry();
        cvo->SendSecurityEventPosese(e);
    };
    send(PANIC_EVENT);
    ASSERT_TRUE(waitCode("UPS", 1));
    ASSERT_TRUE(waitRequests(1));
    // The panic request names no device: id and type are both 0, unlike the smoke requests.
    EXPECT_EQ(requests(spy->records()).front(), request(PARTITION_PANIC, SEC_PANIC_EVENT, 0, 0));
    // The journal names cameras by the global id that learn returned, not by RF id. Exactly one
    // line each means one panic triggers each camera once.
    EXPECT_EQ(Journal::get().count("take " + std::to_string(first) + " 2 1"), 1u);
    EXPECT_EQ(Journal::get().count("take " + std::to_string(second) + " 2 1"), 1u);

    // The case opens: TTS always; a security request only with FDN armed.
    devicePartitionInformation_t info{};
    // Starts with a value other than NONE, so the check below proves that the call writes it.
    DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_SRT_2;
    EXPECT_FALSE(cvo->IsThisSecurityEvent(SEC_TAMPER_EVENT, FRONT_TAMPER_OPEN_EVENT, info, kind));
    EXPECT_EQ(kind, DEVICE_DETECTION_NONE);
    send(FRONT_TAMPER_OPEN_EVENT);
    ASSERT_TRUE(waitCode("TTS", 1));
    shm->controlPanelStatus.partitions[PARTITION_FDN].state = STATE_ARM;
    EXPECT_TRUE(cvo->IsThisSecurityEvent(SEC_TAMPER_EVENT, FRONT_TAMPER_OPEN_EVENT, info, kind));
    // Stays false even with FDN armed, although the panic sent earlier did reach security: that
    // request does not depend on this check.
    EXPECT_FALSE(cvo->IsThisSecurityEvent(SEC_PANIC_EVENT, PANIC_EVENT, info, kind));

    // Disabled: neither panic nor tamper.
    shm->rfInputs[1].rfInputs_common_enabled = 0;
    send(PANIC_EVENT);
    send(FRONT_TAMPER_OPEN_EVENT);
    shm->rfInputs[1].rfInputs_common_enabled = 1;
    // Its TTS is the second after the first opening. Once it has arrived, the disabled events
    // before it have been handled and the counts below can be trusted to be complete.
    send(FRONT_TAMPER_CLOSE_EVENT); // marker
    ASSERT_TRUE(waitCode("TTS", 2));
    EXPECT_EQ(codes("UPS"), 1u);
    EXPECT_EQ(requests(spy->records()).size(), 1u);

    // Its configuration: supervision 5, LED 4 and information 9 bytes.
    uint8_t payload[MDL_OVAR_PAYLOAD_MAX];
    // The return value is the length written: 5 + 4 + 9 = 18 bytes.
    EXPECT_EQ(CvoRfTlvParameterBuilder::Instance()->BuildPayload(cvo, 4, payload, 0), 18);
    (void)button;
}

} // namespace
