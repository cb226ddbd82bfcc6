// The camera models on the started core: the older cameras' broadcast and
// shared token, the Qmve's walk-test arm pulse, the Qmv's clip numbers, arm
// messages and rule captures, the Zurk's encrypted channel, and the plus
// generation's reports, semi-arm and lid test. The radio peer plays radiod.
#include "DataUpload/DataUploadSM.h"
#include "Ovar1Cipher.h"
#include "board_seams.h"
#include "board_time.h"
#include "cameras/CameraModels.h"
#include "db_RfDetectors.h"
#include "periphd_families.h"
#include "vtllog_capture.h"

#include <ctime>

using namespace periphdtest;

namespace {

constexpr uint32_t kSdType = 0x26;
constexpr uint32_t kPlusCamType = 0x3B;
constexpr uint32_t kQmveCamType = 0x3C;
constexpr uint32_t kZurkCamType = 0x43;
constexpr uint32_t kQmvCamType = 0x86;

class CameraModelsTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(nullptr); // the panel's own families
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0); // waits pass only when the test steps board time
        for (uint32_t scenario : {1u, 7u, 10u}) {
            videoprofiles_tbl_t &p = shm->videoProfiles[scenario];
            p.videoProfiles_enable = 1;
            p.videoProfiles_qmve_numberOfPicturePerSet = 3;
            p.videoProfiles_qmve_intervalBetweenPictures = 500;
            p.videoProfiles_qmve_resolution = 1;
            p.videoProfiles_qmve_quality = 2;
        }
    }
    int32_t learnCamera(uint8_t rfId, uint32_t type, uint8_t major = 3, uint8_t minor = 0)
    {
        const int32_t gid = learn(rfId, (type << 24) | rfId, type);
        shm->Devices[gid].constData.CD_softwareVersion = major;
        shm->Devices[gid].constData.CD_softwareSubVersion = minor;
        shm->detectors[rfId].zoneMode.scenario_full = 1;
        shm->Devices[gid].status._supervisory = 0; // in contact
        return gid;
    }
    template <class T> T *camera(uint8_t rfId, uint32_t type) { return device<T>(rfId, type); }
    /* Radio messages periphd gave radiod of an opcode and sub-opcode, to an RF id. */
    std::vector<mdl_ovar_msg_type> sent(int rfId, uint8_t opcode, uint8_t subOpcode)
    {
        std::vector<mdl_ovar_msg_type> out;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), opcode, subOpcode)) {
            if (rfId < 0 || m.rfId == rfId) {
                out.push_back(m);
            }
        }
        return out;
    }
    /* Waits until done holds, stepping board time 100 ms at a time (at most
     * 10 s of it) so that retries and radiod's answers come. */
    bool stepUntil(const std::function<bool()> &done)
    {
        for (int i = 0; i < 100; ++i) {
            if (paneltest::waitUntil(done, std::chrono::milliseconds(50), std::chrono::milliseconds(5))) {
                return true;
            }
            step(100);
        }
        return paneltest::waitUntil(done); // the short looks above only pace the steps
    }
    bool waitSent(int rfId, uint8_t opcode, uint8_t subOpcode, size_t n = 1)
    {
        return stepUntil([&] { return sent(rfId, opcode, subOpcode).size() >= n; });
    }
    /* Gives periphd's threads time to act, then reads under the registry lock. */
    template <class F> auto locked(F f)
    {
        RegistryLock registry = lockRegistry();
        return f();
    }
    static void step(uint64_t ms)
    {
        { RegistryLock registry = lockRegistry(); }
        ASSERT_EQ(board_timeAdvance(ms), 0);
    }
    bool waitEvent(const std::string &code, size_t n)
    {
        return stepUntil([&] { return codes(code) >= n; });
    }
    /* A message of the camera handed to it as the message thread does. */
    void handTo(Device *d, mdl_ovar_msg_type m)
    {
        locked([&] {
            d->ProcessUniqueMessage(&m);
            return 0;
        });
    }
    static S_Radiod_Event txEvent(uint8_t code, uint8_t rfId, uint8_t type, uint16_t token)
    {
        S_Radiod_Event e{};
        e.rfEvent = code;
        e.data[RADIOD_EVENT_RF_ID_AT] = rfId;
        e.data[RADIOD_EVENT_DEVICE_TYPE_AT] = type;
        e.data[RADIOD_EVENT_TOKEN_AT] = static_cast<uint8_t>(token);
        e.data[RADIOD_EVENT_TOKEN_AT + 1] = static_cast<uint8_t>(token >> 8);
        return e;
    }
    static mdl_ovar_msg_type says(uint8_t rfId, uint32_t type, uint8_t opcode, uint8_t subOpcode,
                                  const std::vector<uint8_t> &payload, uint32_t protocol = MDL_OVAR1)
    {
        mdl_ovar_msg_type m = ovar1Message(rfId, static_cast<uint8_t>(type), (type << 24) | rfId, opcode, subOpcode, 1);
        m.protocol = protocol;
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        return m;
    }
};

// ---- Older generation -----------------------------------------------------------------------

TEST_F(CameraModelsTest, BroadcastNamesTheRegisteredQmvSdCamerasWithOneSharedToken)
{
    learnCamera(1, kSdType);
    learnCamera(2, kSdType);
    learnCamera(3, kSdType);
    shm->otherParameters.cameraSd_token = 0xD0;
    shm->videoProfileSettings.videoProfiles_cameraFlashMode = 1;
    startManager();
    // Camera 3 captured 5 s before the broadcast: it stays out of it.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_VIDEO, takeVideoRequest(3, 7, 2));
    ASSERT_TRUE(waitSent(3, 0x43, 0));
    ASSERT_EQ(shm->otherParameters.cameraSd_token, 0xCF); // a single request advances the shared token too
    step(5000);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_VIDEO, takeVideoRequest(0, 7, 2));
    ASSERT_TRUE(waitSent(0, 0x43, 0));
    const time_t now = board_time();
    const std::vector<mdl_ovar_msg_type> broadcast = sent(0, 0x43, 0);
    ASSERT_EQ(broadcast.size(), 1u);
    const mdl_ovar_msg_type &m = broadcast[0];
    EXPECT_EQ(m.deviceType, kSdType);
    EXPECT_EQ(m.isBroadcast, 1);
    EXPECT_EQ(m.payloadLength, 30u);
    EXPECT_EQ(shm->otherParameters.cameraSd_token, 0xCE) << "advanced once for the broadcast";
    struct tm local {};
    localtime_r(&now, &local);
    const std::vector<uint8_t> expected = {0xCE, 3, 1, 5, 3, 2, 0,
                                           static_cast<uint8_t>(local.tm_year - 100),
                                           static_cast<uint8_t>(local.tm_mon + 1),
                                           static_cast<uint8_t>(local.tm_mday),
                                           static_cast<uint8_t>(local.tm_hour),
                                           static_cast<uint8_t>(local.tm_min),
                                           m.payload[12], // the second: checked below
                                           m.payload[13], m.payload[14], 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0, 1, 3, 154, 0, 0, 0, 2, 10};
    EXPECT_EQ(std::vector<uint8_t>(m.payload, m.payload + 30), expected);
    EXPECT_LE(std::abs(m.payload[12] - local.tm_sec), 2);
    EXPECT_EQ(std::min(m.payload[13], m.payload[14]), 1);
    EXPECT_EQ(std::max(m.payload[13], m.payload[14]), 2);
    // Each registered camera waits with the broadcast's token.
    EXPECT_TRUE(locked([&] {
        const auto &list = camera<QmvSd>(1, kSdType)->videoInfoList();
        return !list.empty() && list.front()->videoToken == 0xCE && list.front()->m_allCamerasRequest;
    }));
}

TEST_F(CameraModelsTest, QmvSdAlarmCaptureGoesTwiceAtOnceThenUnderTheRetry)
{
    learnCamera(1, kSdType);
    shm->otherParameters.cameraSd_token = 0xC3;
    startManager();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_VIDEO, takeVideoRequest(1, 1, 1));
    ASSERT_TRUE(waitSent(1, 0x43, 0, 3));
    const std::vector<mdl_ovar_msg_type> messages = sent(1, 0x43, 0);
    EXPECT_EQ(messages[0].isUrgent, 1);
    EXPECT_EQ(messages[0].payload[0], 0xC2);
    EXPECT_EQ(messages[0].payload[13], 1);
    EXPECT_EQ(messages[0].payload[14], 0xFF);
    EXPECT_TRUE(locked([&] { return camera<QmvSd>(1, kSdType)->takeVideoRetryPending(); }));
}

TEST_F(CameraModelsTest, OlderVideoReadyMatchesTheTokenInItsFirstByte)
{
    learnCamera(1, kSdType);
    startManager();
    QmvSd *cam = camera<QmvSd>(1, kSdType);
    // Registered for a broadcast with the stored token, not advanced again.
    shm->otherParameters.cameraSd_token = 0x42;
    EXPECT_EQ(locked([&] { return cam->RegisterBroadcastTakeVideoHandler(1, 1); }), 0);
    EXPECT_EQ(locked([&] { return cam->RegisterBroadcastTakeVideoHandler(1, 1); }), -1) << "a repeat is refused";
    // Video id (the token), length, format, fps, resolution, LED, size 0x1000 least significant first.
    handTo(cam, says(1, kSdType, 'F', 0, {0x42, 10, 0, 5, 3, 0, 0x00, 0x10, 0x00}, MDL_OVAR1_OLD));
    EXPECT_TRUE(locked([&] {
        const auto &list = cam->videoInfoList();
        return list.size() == 1 && list.front()->videoToken == 0x42 && list.front()->videoReady &&
               list.front()->clipSize == 0x1000u;
    }));
}

TEST_F(CameraModelsTest, AMissingVideoReadyTakesTheSizeFromTheSavedPacket)
{
    learnCamera(1, kSdType);
    shm->otherParameters.cameraSd_token = 0x43;
    startManager();
    // An alarm capture while the panel is neither armed nor in alarm: it
    // stays with the camera once ready.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_VIDEO, takeVideoRequest(1, 1, 1));
    ASSERT_TRUE(waitSent(1, 0x43, 0));
    DataUpload &upload = *DataUpload::getInstance();
    DataUploadSM *machine = DataUploadSM::getInstance();
    ASSERT_NE(machine, nullptr);
    QmvSd *cam = camera<QmvSd>(1, kSdType);

    // A result first: not a packet, no size, no record changed.
    sDataUploadMsg saved{};
    saved.type = DATA_UPLOAD_MSG_RESULT;
    const mdl_ovar_msg_type result = says(1, kSdType, 5, 0, {0, 0, 0, 0, 2}, MDL_OVAR1_OLD);
    std::memcpy(saved.payload, &result, sizeof result);
    saved.length = sizeof result;
    {
        const auto session = upload.lockSession();
        machine->missingVideoReadyHandler(upload, &saved);
    }
    EXPECT_EQ(locked([&] { return cam->MissingVideoReadyHandler(); }), -1);
    EXPECT_FALSE(locked([&] { return cam->videoInfoList().front()->videoReady; }));

    // A packet: video id, size 0x012345 (least significant first), frame 0.
    saved.type = DATA_UPLOAD_MSG_PACKET;
    const mdl_ovar_msg_type packet = says(1, kSdType, 'G', 0, {0x42, 0x45, 0x23, 0x01, 0, 0}, MDL_OVAR1_OLD);
    std::memcpy(saved.payload, &packet, sizeof packet);
    saved.length = sizeof packet;
    {
        const auto session = upload.lockSession();
        machine->missingVideoReadyHandler(upload, &saved);
    }
    EXPECT_EQ(locked([&] { return cam->MissingVideoReadyHandler(); }), 0);
    EXPECT_TRUE(locked([&] {
        const auto &list = cam->videoInfoList();
        return !list.empty() && list.front()->videoReady && list.front()->clipSize == 0x012345u;
    }));
}

// ---- Qmve ----------------------------------------------------------------------------------

TEST_F(CameraModelsTest, QmveAlarmCaptureAndItsVideoReady)
{
    learnCamera(1, kQmveCamType);
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    startManager();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_VIDEO, takeVideoRequest(1, 1, 1));
    ASSERT_TRUE(waitSent(1, 1, 3));
    const mdl_ovar_msg_type take = sent(1, 1, 3).front();
    EXPECT_EQ(take.payloadLength, 11u);
    const uint8_t token = take.payload[10];
    // Token, video id, size (most significant first): the record goes to the upload, which asks for it.
    mdl_ovar_msg_type ready = says(1, kQmveCamType, 1, 4, {token, 9, 0, 1, 0x2C});
    ASSERT_TRUE(peer->sendRadioMessage(ready));
    ASSERT_TRUE(waitSent(1, 1, 1));
    EXPECT_EQ(sent(1, 1, 1).front().payload[0], 9);
}

TEST_F(CameraModelsTest, QmveWalkTestArmIsAPulseWithinTenMinutesOfItsConstantData)
{
    learnCamera(1, kQmveCamType, 3, 2);
    shm->panelParameters.panel_config_communicationMethod = 1;
    startManager();
    Qmve *cam = camera<Qmve>(1, kQmveCamType);
    ASSERT_NE(cam, nullptr);
    const auto armAt = [&](std::chrono::seconds since) {
        locked([&] {
            cam->setConstDataTime(std::chrono::system_clock::time_point(std::chrono::seconds(board_time())) - since);
            cam->ChangeArmState(true);
            return 0;
        });
    };
    // The walk-test arm messages (4/21 with item 0x0006), not the configuration.
    const auto arms = [&] {
        std::vector<uint8_t> values;
        for (const mdl_ovar_msg_type &m : sent(1, 4, 21)) {
            if (m.payloadLength == 4 && m.payload[1] == 6 && m.payload[2] == 1) {
                values.push_back(m.payload[3]);
            }
        }
        return values;
    };
    armAt(std::chrono::seconds(601));
    armAt(std::chrono::seconds(-3600)); // the clock is behind the constant-data time
    step(200);
    EXPECT_TRUE(arms().empty());

    armAt(std::chrono::seconds(599));
    ASSERT_TRUE(stepUntil([&] { return !arms().empty(); }));
    EXPECT_EQ(arms().front(), 1);
    EXPECT_EQ(locked([&] { return cam->armState(); }), Cameras::kArmed);
    // The camera acknowledges the arm: the disarm goes at once.
    const S_Radiod_Event ack = txEvent(RF_EVENT_TX_MSG_ACKED, 1, kQmveCamType, 21);
    locked([&] {
        cam->RfEventUniqueHandler(&ack);
        return 0;
    });
    ASSERT_TRUE(stepUntil([&] { return arms().size() >= 2 && arms().back() == 0; }));
    EXPECT_EQ(locked([&] { return cam->armState(); }), Cameras::kDisarmed);
}

// ---- Qmv -----------------------------------------------------------------------------------

TEST_F(CameraModelsTest, QmvNumbersItsClipsAndDisarmsForARuleCapture)
{
    learnCamera(1, kQmvCamType);
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    startManager();
    Qmv *cam = camera<Qmv>(1, kQmvCamType);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(locked([&] {
                  uint8_t last = 0;
                  for (int i = 0; i < 125; ++i) {
                      last = cam->GenerateVideoId();
                  }
                  return last;
              }),
              126);
    // The camera is armed: sent at once while in contact, then under the retry.
    locked([&] {
        cam->ChangeArmState(true);
        return 0;
    });
    ASSERT_TRUE(waitSent(1, 0x22, 0, 2));
    EXPECT_EQ(sent(1, 0x22, 0).front().payload[0], 0);
    EXPECT_TRUE(retry.KeyInRetryMachine(DeviceRfMessageAppRetry::makeKey(1, kQmvCamType, 28)));

    // A rule capture disarms it first; its id wraps to 2; 28-byte request.
    // The stream address is logged without its user information.
    vtllog::Capture log;
    EXPECT_EQ(locked([&] { return cam->TakeVideoHandler(22, 1, "rtsp://user:secret@cam/1", "clip-1"); }), 0);
    EXPECT_TRUE(log.contains("rtspUrl [rtsp://cam/1]"));
    EXPECT_TRUE(log.noneContains("secret"));
    ASSERT_TRUE(waitSent(1, 0x43, 0));
    const mdl_ovar_msg_type take = sent(1, 0x43, 0).front();
    EXPECT_EQ(take.payloadLength, 28u);
    EXPECT_EQ(take.payload[0], 2);
    EXPECT_EQ(take.payload[1], 25);
    EXPECT_EQ(take.payload[19], 1);
    EXPECT_EQ(take.payload[21], 0x98);
    EXPECT_EQ(locked([&] { return cam->armState(); }), Cameras::kDisarmed);

    // The record waits in vain: 802, no GET, and the camera is armed again.
    Journal::get().clear();
    const size_t arms = sent(1, 0x22, 0).size();
    locked([&] {
        cam->videoReadyTimeoutHandler(cam->videoInfoList().front());
        return 0;
    });
    EXPECT_EQ(Journal::get().count("videoUploadStatus 1 clip-1 22 802"), 1u);
    EXPECT_TRUE(locked([&] { return cam->videoInfoList().empty(); }));
    EXPECT_EQ(locked([&] { return cam->armState(); }), Cameras::kArmed);
    ASSERT_TRUE(waitSent(1, 0x22, 0, arms + 1));
    EXPECT_TRUE(sent(1, 'G', 0).empty());
}

TEST_F(CameraModelsTest, QmvAlarmTwoWithEveryPartitionDisarmedOnlyDisarms)
{
    learnCamera(1, kQmvCamType);
    startManager();
    Qmv *cam = camera<Qmv>(1, kQmvCamType);
    EXPECT_EQ(locked([&] { return cam->Alarm2Handler(false); }), 0);
    ASSERT_TRUE(waitSent(1, 0x22, 0));
    EXPECT_EQ(sent(1, 0x22, 0).front().payload[0], 1);
    EXPECT_TRUE(locked([&] { return cam->videoInfoList().empty(); }));
}

// ---- Zurk ----------------------------------------------------------------------------------

class ZurkTest : public CameraModelsTest {
  protected:
    /* An answer of the camera, enciphered as the camera sends it. */
    mdl_ovar_msg_type encrypted(uint8_t subOpcode, const std::vector<uint8_t> &plain)
    {
        mdl_ovar_msg_type m = says(1, kZurkCamType, 0xFE, subOpcode, plain);
        EXPECT_EQ(ovar1Encryption(&m, (kZurkCamType << 24) | 1), 0u);
        m.opcode = 0xFE;
        return m;
    }
    void hand(mdl_ovar_msg_type m) { handTo(camera<Zurk>(1, kZurkCamType), m); }
    static std::vector<uint8_t> passwordRequest()
    {
        std::vector<uint8_t> r(39, 0);
        r[0] = 1;
        std::memcpy(&r[1], "NewPassword1", 12);
        std::memcpy(&r[14], "REFERENCE-01", 12);
        return r;
    }
};

TEST_F(ZurkTest, FirmwareWithoutTheEncryptedChannelRefusesAll)
{
    learnCamera(1, kZurkCamType, 2, 15);
    startManager();
    Zurk *cam = camera<Zurk>(1, kZurkCamType);
    ASSERT_NE(cam, nullptr);
    const std::vector<uint8_t> request = passwordRequest();
    EXPECT_EQ(locked([&] { return cam->sendRfMsgUpdatePassword(request.data()); }), -1);
    EXPECT_EQ(locked([&] { return cam->sendRfMsgGetEncryptionKey(); }), -1);
    EXPECT_EQ(locked([&] { return cam->sendDeleteContentMsg(); }), -1);
    // The zone is always perimeter.
    EXPECT_EQ(shm->detectors[1].zoneMode.scenario_perimetral, 1);
    EXPECT_EQ(shm->detectors[1].zoneMode.scenario_full, 0);
}

TEST_F(ZurkTest, PasswordUpdateIsAnsweredOrTimesOutWithItsReference)
{
    vtllog::Capture log;
    learnCamera(1, kZurkCamType, 2, 16);
    startManager();
    Zurk *cam = camera<Zurk>(1, kZurkCamType);
    const std::vector<uint8_t> request = passwordRequest();
    EXPECT_EQ(locked([&] { return cam->sendRfMsgUpdatePassword(request.data()); }), 0);
    ASSERT_TRUE(waitSent(1, 0xFE, 0x21));
    EXPECT_EQ(sent(1, 0xFE, 0x21).front().payloadLength, 32u) << "24 bytes, enciphered in blocks of 16";
    // Answered: PER 0.
    std::vector<uint8_t> answer(13, 0);
    std::memcpy(answer.data(), "REFERENCE-01", 12);
    hand(encrypted(0x22, answer));
    ASSERT_TRUE(waitEvent("PER", 1));
    EXPECT_FALSE(locked([&] { return cam->passwordPending(); }));
    // Not answered within 15 s: PER 3 with the stored reference.
    EXPECT_EQ(locked([&] { return cam->sendRfMsgUpdatePassword(request.data()); }), 0);
    step(Zurk::kAnswerWaitMs + 100);
    ASSERT_TRUE(waitEvent("PER", 2));
    const std::vector<paneltest::SpyRecord> events = msme(spy->records());
    std::vector<std::string> per;
    for (const auto &r : events) {
        if (codeOf(r) == "PER") {
            per.push_back(textOf(r));
        }
    }
    ASSERT_EQ(per.size(), 2u);
    EXPECT_NE(per[1].find("REFERENCE-01"), std::string::npos) << per[1];
    EXPECT_EQ(per[1].find("NewPassword1"), std::string::npos) << "the password never reaches the station";
    EXPECT_TRUE(log.noneContains("NewPassword1"));
}

TEST_F(ZurkTest, ClipKeyIsStoredAndTheShutterLevelReported)
{
    vtllog::Capture log;
    learnCamera(1, kZurkCamType, 3, 0);
    startManager();
    Zurk *cam = camera<Zurk>(1, kZurkCamType);
    EXPECT_EQ(locked([&] { return cam->sendRfMsgGetEncryptionKey(); }), 0);
    ASSERT_TRUE(waitSent(1, 0xFE, 0x23));
    std::vector<uint8_t> key(17, 0);
    for (size_t i = 1; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(0xA0 + i);
    }
    hand(encrypted(0x24, key));
    EXPECT_EQ(std::vector<uint8_t>(shm->detectors[1].rfDetectors_zurk_encrypt_key,
                                   shm->detectors[1].rfDetectors_zurk_encrypt_key + 16),
              std::vector<uint8_t>(key.begin() + 1, key.end()));
    EXPECT_TRUE(log.noneContains("a1a2a3a4") && log.noneContains("A1A2A3A4") && log.noneContains("161 162 163"));

    // Maintenance TLVs: an unknown tag skipped by its length, then the shutter.
    hand(says(1, kZurkCamType, 4, 0x29, {0x00, 0x09, 2, 0xEE, 0xEE, 0x00, 0x06, 1, 2}));
    EXPECT_EQ(shm->detectors[1].rfDetectors_zurk_shutterStatus, 2);
    ASSERT_TRUE(waitEvent("IOM", 1));
    ASSERT_TRUE(waitSent(1, 4, 23)) << "the device information follows the report";
}

TEST_F(ZurkTest, DeleteContentWithoutAResultReportsOneAfterFifteenSeconds)
{
    learnCamera(1, kZurkCamType, 3, 0);
    startManager();
    Zurk *cam = camera<Zurk>(1, kZurkCamType);
    EXPECT_EQ(locked([&] { return cam->sendDeleteContentMsg(); }), 0);
    ASSERT_TRUE(waitSent(1, 1, 0x21));
    step(Zurk::kAnswerWaitMs + 100);
    ASSERT_TRUE(waitEvent("ICT", 1));
}

TEST_F(ZurkTest, TlvWalkEndsAtTheLengthAndSkipsUnknownTags)
{
    struct Case {
        std::vector<uint8_t> payload;
        std::vector<std::pair<uint16_t, uint8_t>> items;
    };
    const std::vector<Case> cases = {
        {{0x00, 0x06, 1, 5}, {{6, 5}}},
        {{0x01, 0x00, 3, 1, 2, 3, 0x00, 0x05, 1, 9}, {{0x100, 1}, {5, 9}}},
        {{0x00, 0x06, 4, 1}, {}},     // cut item
        {{0x00, 0x06}, {}},           // cut head
        {{0x00, 0x07, 0, 0x00, 0x06, 1, 2}, {{6, 2}}}, // empty value
    };
    for (const Case &c : cases) {
        std::vector<std::pair<uint16_t, uint8_t>> seen;
        Zurk::walkTlv(c.payload.data(), static_cast<uint32_t>(c.payload.size()),
                      [&](uint16_t tag, uint8_t value) { seen.emplace_back(tag, value); });
        EXPECT_EQ(seen, c.items);
    }
}

// ---- Plus generation -----------------------------------------------------------------------

TEST_F(CameraModelsTest, PlusGenerationParsersFirmwareItemsAndClipAge)
{
    struct FwCase {
        std::vector<uint8_t> payload;
        std::array<uint8_t, 5> versions;
    };
    const std::vector<FwCase> fw = {
        {{2, 7, 0}, {0, 0, 7, 0, 0}},
        {{1, 3, 4, 0, 0, 2, 5, 0, 4, 8, 9, 0, 0, 0}, {3, 4, 5, 8, 9}},
        {{9, 2, 0xAA, 0xBB, 2, 6, 0}, {0, 0, 6, 0, 0}}, // an unknown item passed over by its length
        {{1, 3}, {0, 0, 0, 0, 0}},                       // a cut item ends the walk
        {{9, 200, 2, 6, 0}, {0, 0, 0, 0, 0}},
    };
    for (const FwCase &c : fw) {
        const OvarPlusCamera::FirmwareInfo v =
            OvarPlusCamera::parseFirmwareInfo(c.payload.data(), static_cast<uint32_t>(c.payload.size()));
        EXPECT_EQ((std::array<uint8_t, 5>{v.swVersion, v.swSubVersion, v.hwVersion, v.camVersion, v.camSubVersion}),
                  c.versions);
    }
    const time_t now = 1767225600; // 2026-01-01
    const auto ready = [](uint32_t captured) {
        std::vector<uint8_t> p(15, 0);
        p[0] = 4;
        p[1] = 0x81;
        p[3] = 0x00;
        p[4] = 0x10;
        std::memcpy(&p[11], &captured, 4);
        return p;
    };
    uint8_t token = 0;
    uint8_t id = 0;
    uint32_t size = 0;
    uint64_t age = 0;
    OvarPlusCamera::parsePlusVideoReady(ready(static_cast<uint32_t>(now - 901)).data(), token, id, size, age, now);
    EXPECT_EQ(age, 901u);
    EXPECT_EQ(token, 0x81);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(size, 0x1000u);
    OvarPlusCamera::parsePlusVideoReady(ready(100).data(), token, id, size, age, now);
    EXPECT_EQ(age, 0u) << "an untrusted capture time gives age 0";
}

TEST_F(CameraModelsTest, QmvepCapturesProfilesLidAndPassword)
{
    learnCamera(1, kPlusCamType, 3, 0);
    shm->videoProfileSettings.videoProfiles_cameraFlashMode = 0;
    startManager();
    Qmvep *cam = camera<Qmvep>(1, kPlusCamType);
    ASSERT_NE(cam, nullptr);
    // Urgent alarm capture: token 30, later retries 2.
    reinterpret_cast<uint8_t *>(&shm->Devices[cam->getGlobalId()])[126] = 1;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_VIDEO, takeVideoRequest(1, 1, 1));
    ASSERT_TRUE(waitSent(1, 1, 3));
    const mdl_ovar_msg_type take = sent(1, 1, 3).front();
    EXPECT_EQ(take.isUrgent, 1);
    EXPECT_EQ(take.payloadLength, 3u);
    EXPECT_EQ(take.payload[0] | take.payload[1] << 8, 10) << "flash mode 0 adds 10";
    EXPECT_TRUE(retry.KeyInRetryMachine(DeviceRfMessageAppRetry::makeKey(1, kPlusCamType, 30)));

    EXPECT_EQ(locked([&] { return cam->SendRfMsgTestLidState(); }), 1);
    ASSERT_TRUE(waitSent(1, 4, 0x36));
    EXPECT_TRUE(locked([&] { return cam->SendSecuritySpecificEventPosese(TOGGLE_ALARM_1_CLOSE_EVENT, false); }));
    ASSERT_TRUE(waitEvent("TWC", 1));


    // The unencrypted password update (0x20/1) and its answer.
    std::vector<uint8_t> request(39, 0);
    std::memcpy(&request[1], "NewPassword1", 12);
    std::memcpy(&request[14], "REFERENCE-01", 12);
    EXPECT_EQ(locked([&] { return cam->sendRfMsgUpdatePassword(request.data()); }), 0);
    ASSERT_TRUE(waitSent(1, 0x20, 1));
    std::vector<uint8_t> answer(13, 0);
    std::memcpy(answer.data(), "REFERENCE-01", 12);
    answer[12] = 1;
    handTo(cam, says(1, kPlusCamType, 0x20, 2, answer, MDL_OVAR1_PLUS));
    ASSERT_TRUE(waitEvent("PER", 1));

    // A BIT result without a request: flag 0. A firmware report of the
    // hardware item only: the other versions stored as 0.
    handTo(cam, says(1, kPlusCamType, 15, 2, {2, 1, 0}, MDL_OVAR1_PLUS));
    ASSERT_TRUE(waitEvent("ICW", 1));
    EXPECT_FALSE(locked([&] { return cam->bitRequested(); }));
    handTo(cam, says(1, kPlusCamType, 4, 0x31, {2, 7, 0}, MDL_OVAR1_PLUS));
    EXPECT_EQ(shm->Devices[cam->getGlobalId()].constData.CD_softwareVersion, 0);
}

TEST_F(CameraModelsTest, QmvepProfileNumberByFirmwareAndFlashMode)
{
    const int32_t gid = learnCamera(1, kPlusCamType, 3, 0);
    shm->videoProfiles[7].videoProfiles_qmvep_profile = 4;
    startManager();
    Qmvep *cam = camera<Qmvep>(1, kPlusCamType);
    struct Case {
        uint8_t major;
        uint8_t flash;
        uint16_t profile;
    };
    const std::vector<Case> cases = {{3, 0, 14}, {3, 1, 4}, {1, 0, 10}, {1, 1, 0}};
    for (const Case &c : cases) {
        shm->Devices[gid].constData.CD_softwareVersion = c.major;
        shm->videoProfileSettings.videoProfiles_cameraFlashMode = c.flash;
        const size_t before = sent(1, 1, 3).size();
        EXPECT_EQ(locked([&] {
                      VideoInfo *r = cam->InsertVideoInfoToInfoList(7, 0, 200, 0, false, 106, false, 1);
                      return r == nullptr ? -2 : cam->SendRfMsgTakeVideo(r);
                  }),
                  0);
        ASSERT_TRUE(waitSent(1, 1, 3, before + 1));
        const mdl_ovar_msg_type m = sent(1, 1, 3).back();
        EXPECT_EQ(m.payload[0] | m.payload[1] << 8, c.profile) << "version " << int(c.major) << " flash " << int(c.flash);
        EXPECT_EQ(m.payload[2], 200);
    }
}

TEST_F(CameraModelsTest, QmvepSemiArmDisarmsOnlyWithinItsWindow)
{
    learnCamera(1, kPlusCamType, 3, 0);
    shm->videoProfileSettings.videoProfiles_semiArmAware = 60;
    startManager();
    Qmvep *cam = camera<Qmvep>(1, kPlusCamType);
    locked([&] {
        cam->ChangeArmState(true);
        return 0;
    });
    ASSERT_TRUE(waitSent(1, 4, 0x45));
    step(70000);
    locked([&] {
        cam->ChangeArmState(false);
        return 0;
    });
    step(200);
    EXPECT_EQ(sent(1, 4, 0x45).size(), 1u) << "armed 70 s ago: the camera disarmed itself";

    locked([&] {
        cam->ChangeArmState(true);
        return 0;
    });
    step(20000);
    locked([&] {
        cam->ChangeArmState(false);
        return 0;
    });
    ASSERT_TRUE(waitSent(1, 4, 0x45, 3));
    EXPECT_EQ(sent(1, 4, 0x45).back().payload[0], 0);
    EXPECT_TRUE(locked([&] { return cam->disarmWaitRunning(); }));
    EXPECT_TRUE(retry.KeyInRetryMachine(DeviceRfMessageAppRetry::makeKey(1, kPlusCamType, 28)));
    // The rest of the window runs out: the retry ends.
    step(40000 + 200);
    ASSERT_TRUE(waitFor([&] { return !retry.KeyInRetryMachine(DeviceRfMessageAppRetry::makeKey(1, kPlusCamType, 28)); }));

    // An arm-aware camera has no arm time: its disarm goes once, no retry is
    // left running without an end.
    shm->detectors[1].rfDetectors_cameraParams_armAwareness = 1;
    const size_t before = sent(1, 4, 0x45).size();
    locked([&] {
        cam->ChangeArmState(false);
        return 0;
    });
    ASSERT_TRUE(waitSent(1, 4, 0x45, before + 1));
    EXPECT_FALSE(retry.KeyInRetryMachine(DeviceRfMessageAppRetry::makeKey(1, kPlusCamType, 28)));
    EXPECT_FALSE(locked([&] { return cam->disarmWaitRunning(); }));
}

} // namespace

// ---- What the cameras hand the upload ------------------------------------------------------

namespace {

/* The upload as the cameras see it: what they hand it is recorded; the
 * camera in transfer and the state are the test's. */
struct RecordingUpload : DataUpload {
    uint8_t inTransfer = 0;
    int dataUploadThread_init() override { return 0; }
    uint8_t GetCurrentDeviceDataUpload() override { return inTransfer; }
    void SendVideoKillToDataUpload(uint32_t reason) override { Journal::get().add("kill " + std::to_string(reason)); }
    void SendVideoStopToDataUpload(uint32_t reason) override { Journal::get().add("stop " + std::to_string(reason)); }
    void SendGtsClosedToDataUpload() override { Journal::get().add("gtsClosed"); }
    void SendKillAckedToDataUpload() override { Journal::get().add("killAcked"); }
    void SendVideoFinishedToDataUpload() override { Journal::get().add("finished"); }
    int SendVideoResultToDataUpload(const mdl_ovar_msg_type *) override
    {
        Journal::get().add("result");
        return 0;
    }
    int SendVideoInfoToDataUpload(VideoInfo *) override
    {
        Journal::get().add("videoInfo");
        return 0;
    }
    int SendExistingVideoInfoToDataUpload(const sExistingInfoMsgPayload &) override
    {
        Journal::get().add("existing");
        return 0;
    }
};

class UploadSideTest : public CameraModelsTest {
  protected:
    void SetUp() override
    {
        CameraModelsTest::SetUp();
        DataUpload::setInstance(&upload);
    }
    void TearDown() override
    {
        DataUpload::setInstance(nullptr);
        CameraModelsTest::TearDown();
    }
    std::vector<std::string> journal()
    {
        std::vector<std::string> out;
        for (const std::string &e : Journal::get().entries()) {
            if (e.rfind("kill", 0) == 0 || e.rfind("stop", 0) == 0 || e == "gtsClosed" || e == "killAcked" ||
                e == "finished" || e == "result" || e == "videoInfo" || e == "existing") {
                out.push_back(e);
            }
        }
        return out;
    }
    RecordingUpload upload;
};

} // namespace

TEST_F(UploadSideTest, PlusFileFailuresAndTimeSlotEventsReachTheUpload)
{
    learnCamera(1, kPlusCamType, 3, 0);
    startManager();
    Qmvep *cam = camera<Qmvep>(1, kPlusCamType);
    ASSERT_NE(cam, nullptr);
    const auto newestRecords = [&] { return locked([&] { return cam->videoInfoList().size(); }); };
    const auto capture = [&] {
        locked([&] { return cam->InsertVideoInfoToInfoList(7, 0, 200, 0, false, 106, false, 1) != nullptr; });
    };
    struct Case {
        uint8_t reason;
        bool inTransfer;
        std::vector<std::string> handed;
        bool cancelsNewest;
    };
    // The panel is disarmed: the armed reason is 8.
    const std::vector<Case> cases = {
        {0, true, {"kill 5"}, false},  {0, false, {}, false},       {2, true, {"kill 8"}, false},
        {8, true, {"kill 8"}, false},  {3, false, {}, false},       {4, true, {}, false}, // no packet yet: it waits
        {4, false, {}, true},          {7, true, {}, true},         {10, true, {}, false},
        {1, true, {}, false},          {9, true, {}, false},
    };
    for (const Case &c : cases) {
        Journal::get().clear();
        capture();
        const size_t before = newestRecords();
        upload.inTransfer = c.inTransfer ? 1 : 0;
        handTo(cam, says(1, kPlusCamType, 1, 0x21, {c.reason}, MDL_OVAR1_PLUS));
        EXPECT_EQ(journal(), c.handed) << "reason " << int(c.reason);
        EXPECT_EQ(newestRecords(), c.cancelsNewest ? before - 1 : before) << "reason " << int(c.reason);
    }

    struct EventCase {
        uint8_t code;
        uint16_t token;
        std::vector<std::string> handed;
    };
    const std::vector<EventCase> events = {
        {RF_EVENT_GTS_OPENED_FAILED, 0, {"kill 8"}},
        {RF_EVENT_GTS_CLOSED, 5, {"gtsClosed"}},
        {RF_EVENT_GTS_CLOSED, 0, {"stop 8"}},
        {RF_EVENT_TX_FAIL, 1, {"stop 8"}},
        {RF_EVENT_TX_TIMEOUT, 9, {}},
    };
    for (const EventCase &e : events) {
        Journal::get().clear();
        const S_Radiod_Event event = txEvent(e.code, 1, kPlusCamType, e.token);
        locked([&] {
            cam->RfEventUniqueHandler(&event);
            return 0;
        });
        EXPECT_EQ(journal(), e.handed) << "event " << int(e.code) << " token " << e.token;
    }
    const S_Radiod_Event opened = txEvent(RF_EVENT_GTS_OPENED, 1, kPlusCamType, 0);
    locked([&] {
        cam->RfEventUniqueHandler(&opened);
        return 0;
    });
    EXPECT_EQ(dynamic_cast<OVAR1PlusHandler *>(cam->getHandler())->isGtsOpen.load(), 1);

    // The transfer result: a kill acknowledgement while a kill is awaited.
    Journal::get().clear();
    upload.inTransfer = 1;
    handTo(cam, says(1, kPlusCamType, 1, 0x22, {0}, MDL_OVAR1_PLUS));
    upload.state = DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK;
    handTo(cam, says(1, kPlusCamType, 1, 0x22, {0}, MDL_OVAR1_PLUS));
    EXPECT_EQ(journal(), (std::vector<std::string>{"result", "killAcked"}));
    upload.state = DATA_UPLOAD_STATE_IDLE;
}

TEST_F(UploadSideTest, PlusClipOlderThanFifteenMinutesIsDroppedWhileAGetIsPending)
{
    learnCamera(1, kPlusCamType, 3, 0);
    startManager();
    Qmvep *cam = camera<Qmvep>(1, kPlusCamType);
    const auto ready = [&](uint32_t age) {
        const uint32_t captured = static_cast<uint32_t>(board_time()) - age;
        std::vector<uint8_t> p(15, 0);
        p[0] = 4;
        p[1] = 200;
        p[4] = 0x10;
        std::memcpy(&p[11], &captured, 4);
        return says(1, kPlusCamType, 1, 4, p, MDL_OVAR1_PLUS);
    };
    vtllog::Capture log;
    locked([&] {
        cam->setGetVideoSent(true);
        return 0;
    });
    handTo(cam, ready(901));
    EXPECT_TRUE(log.contains("Old Video scenrio for QMVEP"));
    EXPECT_TRUE(locked([&] { return cam->getVideoSent(); })) << "the GET still waits for its clip";
    handTo(cam, ready(100));
    EXPECT_FALSE(locked([&] { return cam->getVideoSent(); })) << "a recent clip is taken";
}

TEST_F(UploadSideTest, ZurkKeyFinishesOnlyItsOwnWaitingClipAndABypassedCameraDropsUnaskedClips)
{
    learnCamera(1, kZurkCamType, 3, 0);
    startManager();
    Zurk *cam = camera<Zurk>(1, kZurkCamType);
    const auto keyMessage = [&] {
        mdl_ovar_msg_type m = says(1, kZurkCamType, 0xFE, 0x24, std::vector<uint8_t>(17, 0x5A));
        EXPECT_EQ(ovar1Encryption(&m, (kZurkCamType << 24) | 1), 0u);
        return m;
    };
    upload.state = DATA_UPLOAD_STATE_WAIT_FOR_KEY;
    upload.inTransfer = 2; // another camera's clip waits
    EXPECT_EQ(locked([&] { return cam->sendRfMsgGetEncryptionKey(); }), 0);
    handTo(cam, keyMessage());
    EXPECT_EQ(shm->detectors[1].rfDetectors_zurk_encrypt_key[0], 0x5A);
    EXPECT_TRUE(journal().empty());
    upload.inTransfer = 1;
    handTo(cam, keyMessage());
    EXPECT_EQ(journal(), (std::vector<std::string>{"finished"}));

    // No key within 15 s: the waiting clip stops with 12.
    Journal::get().clear();
    EXPECT_EQ(locked([&] { return cam->sendRfMsgGetEncryptionKey(); }), 0);
    step(Zurk::kAnswerWaitMs + 100);
    ASSERT_TRUE(stepUntil([&] { return journal() == std::vector<std::string>{"stop 12"}; }));
    upload.state = DATA_UPLOAD_STATE_IDLE;
    upload.inTransfer = 0;

    // Delete content answered: ICT with the camera's result.
    handTo(cam, says(1, kZurkCamType, 1, 0x22, {0}));
    ASSERT_TRUE(waitEvent("ICT", 1));

    // Bypassed: a clip nobody asked for is dropped.
    shm->detectors[1].zoneMode.mode_bypass = 1;
    shm->detectors[1].zoneMode.mode_bypassExpiry = -1;
    Journal::get().clear();
    vtllog::Capture log;
    handTo(cam, says(1, kZurkCamType, 1, 4, {0x90, 3, 0, 1, 0}));
    EXPECT_TRUE(log.contains("The ZURK camera [" + std::to_string(cam->getGlobalId()) + "] is bypassed"));
    EXPECT_TRUE(locked([&] { return cam->videoInfoList().empty(); }));
    EXPECT_TRUE(journal().empty());
}
