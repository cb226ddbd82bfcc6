// Camera captures and clip upload in the test process: the capture records
// and their pool, the camera base (with a camera of the Qmve's radio layouts
// made for these tests), the upload queue and thread, the upload machine from
// a take-video command to the stored, encrypted and reported clip, and the
// clip files' names, headers and retention.
#include "DataUpload/DataUploadSM.h"
#include "DataUpload/DataUploadUtils.h"
#include "DeviceRfMessage.h"
#include "DrivenClock.h"
#include "board_seams.h"
#include "board_time.h"
#include "kitcore_logs.h"
#include "periphd_families.h"
#include "periphd_test_camera.h"
#include "periphd_upload_queue.h"
#include "vtllog_capture.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace periphdtest;

namespace {

constexpr uint8_t kQmveType = 0x3C;

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Device *cameraFactory(const char *className, uint8_t rfId, uint32_t type)
{
    if (std::string(className) == "Qmve") {
        return new TestQmve(rfId, type);
    }
    return familyFactory(className, rfId, type);
}

/* A message of the camera as radiod decodes it; each has a message number
 * of its own (a repeated one is a radio retry and is dropped). */
mdl_ovar_msg_type cameraSays(uint8_t rfId, uint8_t opcode, uint8_t subOpcode, const std::vector<uint8_t> &payload)
{
    static uint8_t number = 0;
    number = static_cast<uint8_t>(number % 255 + 1);
    mdl_ovar_msg_type m = ovar1Message(rfId, kQmveType, 0x3C000000u | rfId, opcode, subOpcode, number);
    std::memcpy(m.payload, payload.data(), payload.size());
    m.payloadLength = static_cast<uint32_t>(payload.size());
    return m;
}

std::vector<uint8_t> videoReady(uint8_t token, uint8_t videoId, uint32_t size)
{
    return {token, videoId, static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8),
            static_cast<uint8_t>(size)};
}

/* Clip packet: absolute number, index in its frame, last-in-frame flag, 128 data bytes. */
std::vector<uint8_t> packet(uint16_t absolute, uint8_t index, bool last, const std::string &clip)
{
    std::vector<uint8_t> p = {static_cast<uint8_t>(absolute >> 8), static_cast<uint8_t>(absolute), index,
                              static_cast<uint8_t>(last ? 1 : 0)};
    std::string data = clip.substr(std::min<size_t>(clip.size(), absolute * 128u), 128);
    data.resize(128, '\0');
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

/* The started core with cameras of the test Qmve, the real upload queue and
 * thread, and board time that moves only when the test moves it. */
class UploadTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(cameraFactory);
        BackendReport::setInstance(nullptr); // the edition's own reports
        // Board time runs as real time does; the test steps it past windows.
        ASSERT_EQ(board_timeStart(), 0);
        for (int scenario : {1, 7}) {
            videoprofiles_tbl_t &p = shm->videoProfiles[scenario];
            p.videoProfiles_enable = 1;
            p.videoProfiles_transmitVideoAutomatically = 0;
            p.videoProfiles_qmve_numberOfPicturePerSet = 3;
            p.videoProfiles_qmve_intervalBetweenPictures = 500;
            p.videoProfiles_qmve_resolution = 5;
        }
        shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    }

    /* A Qmve of the first generation in the full partition. */
    int32_t learnCamera(uint8_t rfId)
    {
        const int32_t gid = learn(rfId, 0x3C000000u | rfId, kQmveType);
        setVersion(static_cast<uint32_t>(gid), 3);
        shm->detectors[rfId].zoneMode.scenario_full = 1;
        shm->detectors[rfId].zoneMode.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_IMMEDIATE;
        return gid;
    }
    TestQmve *camera(uint8_t rfId) { return device<TestQmve>(rfId, kQmveType); }
    DataUpload &upload() { return *DataUpload::getInstance(); }
    void takeVideo(uint8_t rfId, uint32_t scenario, uint8_t user)
    {
        command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_VIDEO, takeVideoRequest(rfId, scenario, user));
    }
    /* Camera 1's comfort clip in transfer gives way to camera 2's alarm clip:
     * the comfort transfer is being killed. */
    void comfortGivesWayToAlarm()
    {
        takeVideo(1, 7, 2);
        waitRadio(1, 1, 3);
        announce(1, 253, 5, 300);
        takeVideo(2, 1, 1);
        waitRadio(2, 1, 3);
        say(2, 1, 4, videoReady(253, 9, 300));
        ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK));
    }
    void say(uint8_t rfId, uint8_t opcode, uint8_t subOpcode, const std::vector<uint8_t> &payload)
    {
        ASSERT_TRUE(peer->sendRadioMessage(cameraSays(rfId, opcode, subOpcode, payload)));
    }
    /* Waits for n messages of an opcode and sub-opcode to a camera; the last one. */
    mdl_ovar_msg_type waitRadio(uint8_t rfId, uint8_t opcode, uint8_t subOpcode, size_t n = 1)
    {
        mdl_ovar_msg_type last{};
        const bool ok = peer->waitFor([&](const std::vector<sim::PeerRecord> &r) {
            size_t seen = 0;
            for (const mdl_ovar_msg_type &m : radioMessagesIn(r, opcode, subOpcode)) {
                if (m.rfId == rfId) {
                    last = m;
                    ++seen;
                }
            }
            return seen >= n;
        });
        EXPECT_TRUE(ok) << "message " << int(opcode) << "/" << int(subOpcode) << " x" << n << " to " << int(rfId);
        return last;
    }
    size_t radioCount(uint8_t rfId, uint8_t opcode, uint8_t subOpcode)
    {
        size_t n = 0;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), opcode, subOpcode)) {
            n += m.rfId == rfId ? 1 : 0;
        }
        return n;
    }
    bool waitState(uint32_t state)
    {
        return waitFor([&] { return upload().state.load() == state; });
    }
    /* The current record's value, read under the registry lock. */
    template <class F> auto withCurrent(F f)
    {
        const auto session = upload().lockSession();
        return f(upload().current);
    }
    /* The camera's capture of an announced clip up to the session start (GET). */
    void announce(uint8_t rfId, uint8_t token, uint8_t videoId, uint32_t size, size_t gets = 1)
    {
        say(rfId, 1, 4, videoReady(token, videoId, size));
        const mdl_ovar_msg_type get = waitRadio(rfId, 1, 1, gets);
        EXPECT_EQ(get.payload[0], videoId);
        ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_EXEC));
    }
    /* The clip's packets, frame by frame, then the camera's result. */
    void sendClip(uint8_t rfId, const std::string &clip, size_t packets, uint8_t result = 2)
    {
        for (size_t i = 0; i < packets; ++i) {
            const bool last = i % 2 == 1 || i + 1 == (clip.size() + 127) / 128;
            say(rfId, 1, 5, packet(static_cast<uint16_t>(i), static_cast<uint8_t>(i % 2), last, clip));
        }
        ASSERT_TRUE(waitFor([&] { return upload().packetCounter >= packets; }));
        say(rfId, 4, 0x11, {result});
    }
    void fire(void *(DataUpload::*timer)())
    {
        // The upload's thread arms a timer just after the state it goes
        // with: a state seen may come before its timer.
        void *id = nullptr;
        ASSERT_TRUE(waitFor([&] { return (id = (upload().*timer)()) != nullptr; }));
        upload().OnTimeOut(id);
    }
    /* The name of the one clip file in a folder of the board. */
    std::string onlyClipIn(const std::string &folder)
    {
        std::string name;
        for (const auto &e : std::filesystem::directory_iterator(board.path(folder))) {
            EXPECT_TRUE(name.empty()) << e.path();
            name = e.path().filename().string();
        }
        return name;
    }
    std::string vcf(uint8_t globalId, uint32_t messengerType, uint32_t fault)
    {
        return "new VCF: Glob ID [" + std::to_string(globalId) + "] Scenario [" + std::to_string(messengerType) +
               "] Fault [" + std::to_string(fault) + "]";
    }

    vtllog::Capture log;
};

// ---- The road of an alarm clip -------------------------------------------------------------

TEST_F(UploadTest, AnAlarmClipIsStoredEncryptedAndReported)
{
    const int32_t gid = learnCamera(1);
    startManager();
    const std::string clip = std::string(128, 'a') + std::string(128, 'b') + std::string(44, 'c');
    const auto key = DeviceRfMessageAppRetry::makeKey(1, kQmveType, kTakeVideoToken);

    for (const bool keepForDialManager : {false, true}) {
        SCOPED_TRACE(keepForDialManager ? "transmitted automatically" : "stored only");
        shm->videoProfiles[1].videoProfiles_transmitVideoAutomatically = keepForDialManager ? 1 : 0;
        std::filesystem::remove_all(board.path("/tmp/photos"));
        if (keepForDialManager) {
            // Another user's link at the name: removed as a name, never followed.
            board.writeFile("/data/vtl/canary/inside.txt", "canary");
            std::filesystem::create_directory_symlink(board.path("/data/vtl/canary"), board.path("/tmp/photos"));
        } else {
            std::filesystem::create_directories(board.path("/tmp/photos"));
        }
        std::filesystem::remove_all(board.path("/customapps/photos"));
        std::filesystem::create_directories(board.path("/customapps/photos"));
        spy->clear();
        const size_t vpbBefore = codes("VPB");

        takeVideo(1, 1, 1);
        const mdl_ovar_msg_type take = waitRadio(1, 1, 3, keepForDialManager ? 2 : 1);
        const uint8_t token = keepForDialManager ? 252 : 253;
        EXPECT_EQ(take.payload[10], token);
        EXPECT_EQ(take.payload[0], 3); // pictures per set
        EXPECT_EQ(take.payload[2], 5); // interval / 100
        EXPECT_TRUE(retry.KeyInRetryMachine(key));
        ASSERT_TRUE(waitFor([&] { return shm->noDBParameters._isVideoTransfering == 1; }));

        const uint8_t videoId = keepForDialManager ? 8 : 7;
        announce(1, token, videoId, static_cast<uint32_t>(clip.size()), keepForDialManager ? 2 : 1);
        EXPECT_FALSE(retry.KeyInRetryMachine(key)); // the video-ready ends the take-video's retry
        EXPECT_EQ(shm->noDBParameters._rfDeviceIdInFileTransfer, 1);
        sendClip(1, clip, 3);
        ASSERT_TRUE(waitCode("VPB", vpbBefore + 1));
        ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_IDLE));

        // Each frame was answered with its missing-packet mask, all present.
        const mdl_ovar_msg_type answer = waitRadio(1, 1, 6, keepForDialManager ? 4 : 2);
        EXPECT_EQ(answer.payload[0], 0);
        // The encrypted copy decrypts to header, whole packets and the end marker.
        const std::string name = onlyClipIn("/customapps/photos");
        ASSERT_EQ(name.rfind("VIDEOFILE_" + std::to_string(gid) + "_" + std::to_string(videoId) + "_", 0), 0u) << name;
        ASSERT_EQ(decrypt_video_file(std::string(kVideoDirectory) + name, "/tmp/decrypted.bin"), 0);
        const std::string plain = fileText(board.path("/tmp/decrypted.bin"));
        s_FileNameParams fields;
        GetFileNameParamsFromFileName(&fields, name, 0);
        const std::string sei(fields.sei);
        const std::string header = "SDES001SID00000003002SEI00000018" + sei +
                                   "VER0000000802020001TTR00000003001PNS00000003003PFR00000003000FPS0000000405.0"
                                   "RES00000003002DPH000000010DID0000000800000001PHO00000180";
        EXPECT_EQ(plain.substr(0, header.size()), header);
        std::string data = clip;
        data.resize(384, '\0');
        EXPECT_EQ(plain.substr(header.size()), data + "CRCAAEE");
        EXPECT_EQ(sei.substr(22), ZeroPadIntNumber(videoId, 2));
        EXPECT_EQ(fields.messengerType, 2u);

        const bool plainKept = std::filesystem::exists(board.path(std::string(kVideoTempDirectory) + name));
        EXPECT_EQ(plainKept, keepForDialManager);
        EXPECT_FALSE(std::filesystem::is_symlink(board.path("/tmp/photos")));
        if (keepForDialManager) {
            EXPECT_EQ(onlyClipIn("/data/vtl/canary"), "inside.txt");
        }
        std::vector<uint8_t> request;
        if (keepForDialManager) {
            EXPECT_EQ(fileText(board.path(std::string(kVideoTempDirectory) + name)), plain);
            ASSERT_TRUE(published("Process/DIAL_MANAGER", 2, &request));
            ASSERT_EQ(request.size(), 228u);
            uint32_t words[6];
            std::memcpy(words, request.data(), sizeof words);
            EXPECT_EQ(std::vector<uint32_t>(words, words + 6), (std::vector<uint32_t>{1, 1, 1, 5, 31, 192}));
            EXPECT_EQ(std::vector<uint8_t>(request.begin() + 24, request.begin() + 36), std::vector<uint8_t>(12, 0));
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(&request[36])), kVideoTempDirectory + name);
            EXPECT_EQ(request[164], gid);
            EXPECT_EQ(std::vector<uint8_t>(request.begin() + 165, request.begin() + 172), std::vector<uint8_t>(7, 0));
            int32_t t[12];
            std::memcpy(t, &request[172], sizeof t);
            struct tm expected = fields.captureTime;
            mktime(&expected);
            EXPECT_EQ(t[0], 1); // server event type of an alarm clip
            EXPECT_EQ(std::vector<int32_t>(t + 1, t + 11),
                      (std::vector<int32_t>{expected.tm_sec, expected.tm_min, expected.tm_hour, expected.tm_mday,
                                            expected.tm_mon, expected.tm_year, expected.tm_wday, expected.tm_yday,
                                            expected.tm_isdst, static_cast<int32_t>(expected.tm_gmtoff)}));
            uint32_t messengerType = 0;
            std::memcpy(&messengerType, &request[220], 4);
            EXPECT_EQ(messengerType, 2u);
            EXPECT_EQ(request[224], videoId);
            EXPECT_EQ(request[225], 1); // the user
            EXPECT_EQ(request[226], 0);
            EXPECT_EQ(request[227], 0);
        } else {
            for (const auto &r : spy->records()) {
                EXPECT_NE(r.topic, "Process/DIAL_MANAGER");
            }
        }
        // The record is back in its pool; nothing is in transfer.
        ASSERT_TRUE(waitFor([&] { return shm->noDBParameters._isVideoTransfering == 0; }));
        // The record goes back to its pool just after: waited for, not read at once.
        EXPECT_TRUE(waitFor([] { return Cameras::camerasTakingVideo() == 0; }));
        EXPECT_EQ(shm->noDBParameters._rfDeviceIdInFileTransfer, 0);
        EXPECT_EQ(withCurrent([](VideoInfo *r) { return r; }), nullptr);
        EXPECT_TRUE(log.contains("VIDEO: DeviceType [ ", vtllog::Capture::kAnyKind));
        // The next capture is beyond the repeat window.
        ASSERT_EQ(board_timeAdvance(11000), 0);
    }
    EXPECT_TRUE(log.contains("VideoStatus [ Success ]"));

    // A clip that cannot be stored encrypted stays as it was received, and the
    // station hears of a fault instead of a stored clip.
    board.writeFile(KITCORE_LOG_KEY_ADDEND_PATH, "log_key_addend=2\n"); // an even addend: no file key
    std::filesystem::remove_all(board.path("/tmp/photos"));
    std::filesystem::create_directories(board.path("/tmp/photos"));
    const size_t vpb = codes("VPB");
    takeVideo(1, 1, 1);
    waitRadio(1, 1, 3, 3);
    announce(1, 251, 9, static_cast<uint32_t>(clip.size()), 3);
    sendClip(1, clip, 3);
    ASSERT_TRUE(waitFor([&] { return log.contains(vcf(static_cast<uint8_t>(gid), 2, 5)); }));
    ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_IDLE));
    const std::string kept = onlyClipIn("/tmp/photos");
    const std::string text = fileText(board.path(std::string(kVideoTempDirectory) + kept));
    EXPECT_EQ(text.substr(text.size() - 7), "CRCAAEE");
    EXPECT_FALSE(std::filesystem::exists(board.path(std::string(kVideoDirectory) + kept)));
    EXPECT_TRUE(log.contains("VideoStatus [ File not exist ]"));
    EXPECT_EQ(codes("VPB"), vpb);
    EXPECT_TRUE(waitFor([] { return Cameras::camerasTakingVideo() == 0; }));
}

// ---- Failures --------------------------------------------------------------------------------

TEST_F(UploadTest, AFailedTransferIsRetriedFiveTimesThenReported)
{
    const int32_t gid = learnCamera(1);
    startManager();
    takeVideo(1, 1, 1);
    waitRadio(1, 1, 3);
    announce(1, 253, 4, 300);
    // Within 5 s of a long preamble the frame timer gives the camera 5 s more.
    shm->controlPanelStatus.lastLongPreambleTimeStamp = static_cast<int32_t>(board_time()) - 3;
    fire(&DataUpload::frameTimerId);
    EXPECT_TRUE(log.contains("Restart the frame timer beacuse the last long preamble was before [5] second"));
    EXPECT_EQ(upload().state.load(), DATA_UPLOAD_STATE_EXEC);
    for (uint8_t attempt = 1; attempt <= 6; ++attempt) {
        SCOPED_TRACE(attempt);
        // No packet comes: the frame timer kills the transfer (armed: reason 4).
        shm->controlPanelStatus.lastLongPreambleTimeStamp = 0;
        fire(&DataUpload::frameTimerId);
        ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK));
        EXPECT_EQ(withCurrent([](VideoInfo *r) { return r->transferRetries; }), attempt);
        // No clip is left behind by a failed attempt.
        EXPECT_TRUE(waitFor([&] { return std::filesystem::is_empty(board.path("/tmp/photos")); }));
        fire(&DataUpload::killTimerId);
        if (attempt < 6) {
            ASSERT_TRUE(waitFor([&] { return log.count("VideoInfo was extracted from list") == attempt; }));
            ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_EXEC));
        }
    }
    ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_IDLE));
    ASSERT_TRUE(waitCode("VCF", 1));
    EXPECT_EQ(log.count(vcf(static_cast<uint8_t>(gid), 2, 4)), 1u);
    EXPECT_EQ(log.count("VideoStatus [ RF comm in arm fault ]"), 6u);
    // The record goes back to its pool just after the report.
    EXPECT_TRUE(waitFor([] { return Cameras::camerasTakingVideo() == 0; }));
}

TEST_F(UploadTest, StopReasonsAndPacketCountsDecideTheRetry)
{
    const int32_t gid = learnCamera(1);
    startManager();
    const std::string clip(300, 'x');
    const auto capture = [&](uint8_t token, uint8_t videoId, size_t gets) {
        retry.StopAllRetrying(); // no resend of an earlier GET while time moves on
        ASSERT_EQ(board_timeAdvance(11000), 0);
        takeVideo(1, 1, 1);
        ASSERT_TRUE(waitFor([&] { return radioCount(1, 1, 3) >= gets; }));
        announce(1, token, videoId, 300, gets);
    };

    // Reasons 12 and 5 end the record at once.
    capture(253, 1, 1);
    upload().SendVideoStopToDataUpload(12);
    ASSERT_TRUE(waitFor([&] { return log.contains(vcf(static_cast<uint8_t>(gid), 2, 12)); }));
    ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_IDLE)); // the Ovar1 camera may take the next at once
    capture(252, 2, 2);
    upload().SendVideoStopToDataUpload(5);
    ASSERT_TRUE(waitFor([&] { return log.contains(vcf(static_cast<uint8_t>(gid), 2, 5)); }));
    EXPECT_TRUE(waitFor([&] { return std::filesystem::is_empty(board.path("/tmp/photos")); }));
    EXPECT_EQ(log.count("VideoInfo was extracted from list"), 0u);
    // The Ovar1 camera waits for the kill to end a stop: end it here.
    upload().SendVideoKillToDataUpload(6);
    ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK));
    fire(&DataUpload::killTimerId);
    ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_IDLE));

    // A packet short: reason 6, and the record waits for its next attempt.
    capture(251, 3, 3);
    sendClip(1, clip, 2);
    ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK));
    EXPECT_TRUE(log.contains("number of packets is incorrect. expected [3] actual [2]"));
    EXPECT_TRUE(waitFor([&] { return log.contains("VideoStatus [ File corrupted ]"); }));
    EXPECT_EQ(withCurrent([](VideoInfo *r) { return r->transferRetries; }), 1);

    // A Qmve below version 3 sends whole frames of two: three packets are one short.
    setVersion(static_cast<uint32_t>(gid), 2);
    fire(&DataUpload::killTimerId);
    ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_EXEC));
    sendClip(1, clip, 3);
    ASSERT_TRUE(waitFor([&] { return log.contains("number of packets is incorrect. expected [4] actual [3]"); }));
    EXPECT_EQ(codes("VPB"), 0u);
}

TEST_F(UploadTest, AnAlarmCaptureGoesBeforeAComfortTransfer)
{
    learnCamera(1);
    const int32_t second = learnCamera(2);
    startManager();
    comfortGivesWayToAlarm();
    // The state moves first; the stop's system-log line follows.
    EXPECT_TRUE(waitFor([&] { return log.contains("VideoStatus [ RF comm in arm fault ]"); }));
    fire(&DataUpload::killTimerId);
    const mdl_ovar_msg_type get = waitRadio(2, 1, 1);
    EXPECT_EQ(get.payload[0], 9);
    ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_EXEC));
    {
        const auto session = upload().lockSession();
        ASSERT_EQ(upload().waitingList.size(), 1u);
        EXPECT_EQ(upload().waitingList.front()->device->getRfId(), 1);
        EXPECT_EQ(upload().waitingList.front()->transferRetries, 1);
    }

    // The camera announces the clip in transfer again, with another size.
    upload().SendExistingVideoInfoToDataUpload(sExistingInfoMsgPayload{600, 253, 9, 2, kQmveType});
    ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK));
    EXPECT_EQ(withCurrent([](VideoInfo *r) { return r->clipSize; }), 600u);
    EXPECT_TRUE(waitFor([&] { return log.contains("VideoStatus [ File corrupted ]"); }));
    // Once the transfer is ending, the same notice changes only the size.
    upload().SendExistingVideoInfoToDataUpload(sExistingInfoMsgPayload{700, 253, 9, 2, kQmveType});
    ASSERT_TRUE(waitFor([&] { return withCurrent([](VideoInfo *r) { return r->clipSize; }) == 700u; }));
    EXPECT_EQ(withCurrent([](VideoInfo *r) { return r->transferRetries; }), 1);

    // A transfer held 900 s is dropped by the manager's clean-up, reported
    // with the report type of its scenario (alarm: 2).
    withCurrent([](VideoInfo *r) { return r->creationTime -= 900; });
    DevMgr::getInstance().internalRemoveOldVideoInfoHandler();
    EXPECT_TRUE(log.contains(vcf(static_cast<uint8_t>(second), 2, 6)));
    EXPECT_EQ(upload().state.load(), DATA_UPLOAD_STATE_IDLE);
    EXPECT_EQ(withCurrent([](VideoInfo *r) { return r; }), nullptr);
    EXPECT_EQ(withCurrent([&](VideoInfo *) { return upload().waitingList.size(); }), 1u); // camera 1's only

    // While a key is awaited a new capture waits its turn in the list.
    upload().SetCurrentState(DATA_UPLOAD_STATE_WAIT_FOR_KEY);
    const size_t waiting = withCurrent([&](VideoInfo *) { return upload().waitingList.size(); });
    {
        RegistryLock lock = lockRegistry();
        ASSERT_NE(camera(1)->InsertVideoInfoToInfoList(7, 300, 240, 11, true, 128, false, 2), nullptr);
        camera(1)->ExtractReadyVideo(11);
    }
    EXPECT_TRUE(
        waitFor([&] { return withCurrent([&](VideoInfo *) { return upload().waitingList.size(); }) == waiting + 1; }));
}

TEST_F(UploadTest, ATransferThatIsAlreadyEndingIsNotFailedAgain)
{
    learnCamera(1);
    learnCamera(2);
    startManager();
    comfortGivesWayToAlarm();
    // A second alarm clip while the comfort transfer ends waits in the list,
    // failing nothing.
    {
        RegistryLock lock = lockRegistry();
        ASSERT_NE(camera(2)->InsertVideoInfoToInfoList(1, 300, 240, 12, true, 128, false, 1), nullptr);
        camera(2)->ExtractReadyVideo(12);
    }
    ASSERT_TRUE(waitFor([&] { return withCurrent([&](VideoInfo *) { return upload().waitingList.size(); }) == 3u; }));
    EXPECT_EQ(withCurrent([](VideoInfo *r) { return r->transferRetries; }), 1);
    EXPECT_EQ(log.count("VideoStatus [ RF comm in arm fault ]"), 1u);
}

TEST_F(UploadTest, APacketBeforeTheVideoReadyAsksForItAndIsReplayed)
{
    learnCamera(1);
    shm->detectors[1].rfDetectors_cameraParams_armAwareness = 1;
    shm->controlPanelMirelParams.panelinstalledasmirel = 1;
    shm->controlPanelMirelParams.MirelStarted = 1;
    startManager();
    takeVideo(1, 1, 1);
    waitRadio(1, 1, 3);
    // The camera waits for its clip's video-ready, which does not come; the
    // clip's first packet does.
    upload().SetCurrentState(DATA_UPLOAD_STATE_IDLE_WAIT_VIDEO_READY);
    say(1, 1, 5, packet(0, 0, false, std::string(128, 'p')));
    std::vector<uint8_t> missing;
    const std::vector<uint8_t> expected = {1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_MISSING_VIDEO_READY_CMD, &missing, &expected));
    // The broker hands periphd its own command.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_MISSING_VIDEO_READY_CMD, missing, "PERIPHD");
    ASSERT_TRUE(waitState(DATA_UPLOAD_STATE_EXEC));
    ASSERT_TRUE(waitFor([&] { return upload().packetCounter == 1; }));
    EXPECT_EQ(radioCount(1, 1, 1), 0u); // the camera is sending: no GET
    // Cleared by the upload's thread once the replayed packet is worked,
    // just after the count.
    EXPECT_TRUE(waitFor([] { return !DataUploadQubpSM::getInstance()->missingVideoReady(); }));

    // A Mirel panel counts every video-ready.
    say(1, 1, 4, videoReady(200, 3, 0));
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        for (const auto &r : records) {
            if (r.topic == "Process/POWER_MANAGER_MIREL_TOPIC" && r.command == 1 &&
                r.data == std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}) {
                return true;
            }
        }
        return false;
    }));
}

// ---- The camera base ---------------------------------------------------------------------------

TEST_F(UploadTest, TheCameraTakesAnswersAndDropsItsRecords)
{
    // The windows below are whole seconds of board time: it moves only when
    // the test steps it, from half-way into a second, so a step of 9 s is 9 s
    // on the clock however long the test takes between two steps.
    ASSERT_EQ(board_timeSetRate(0.001), 0);
    struct timespec ts {};
    board_clockRealtime(&ts);
    ASSERT_EQ(board_timeAdvance(static_cast<uint64_t>((1500000000L - ts.tv_nsec) / 1000000)), 0);
    const int32_t gid = learnCamera(1);
    startManager();
    TestQmve *cam = camera(1);
    ASSERT_NE(cam, nullptr);
    const auto locked = [](auto f) {
        RegistryLock lock = lockRegistry();
        return f();
    };

    // A second request within 10 s is taken as the same one.
    EXPECT_EQ(locked([&] { return cam->TakeVideoHandler(1, false, 1); }), 0);
    ASSERT_EQ(board_timeAdvance(9000), 0);
    EXPECT_EQ(locked([&] { return cam->TakeVideoHandler(1, false, 1); }), 0);
    waitRadio(1, 1, 3);
    EXPECT_EQ(locked([&] { return cam->numberOfVideos(); }), 1u);
    // A notice of size 0 changes nothing.
    say(1, 1, 4, videoReady(253, 4, 0));
    ASSERT_TRUE(waitFor([&] { return log.contains("video size is less then 0"); }));
    EXPECT_FALSE(locked([&] { return cam->videoInfoList().front()->videoReady; }));

    // While its clip is in transfer the camera refuses, and the request is
    // reported as a video fault (10).
    VideoInfo inTransfer;
    inTransfer.device = cam;
    upload().setCurrent(&inTransfer);
    upload().state = DATA_UPLOAD_STATE_EXEC;
    ASSERT_EQ(board_timeAdvance(2000), 0);
    takeVideo(1, 1, 1);
    ASSERT_TRUE(waitFor([&] { return log.contains(vcf(static_cast<uint8_t>(gid), 2, 10)); }));
    upload().setCurrent(nullptr);
    upload().state = DATA_UPLOAD_STATE_IDLE;

    // An arm-aware camera's alarm-1 tells it the arm state again.
    shm->detectors[1].rfDetectors_cameraParams_armAwareness = 1;
    EXPECT_EQ(locked([&] { return cam->Alarm1Handler(true); }), 0);
    EXPECT_EQ(cam->armChanges, std::vector<bool>{true});
    EXPECT_EQ(radioCount(1, 1, 3), 1u);
    shm->detectors[1].rfDetectors_cameraParams_armAwareness = 0;

    // A refused exit for certification acts as a disarm: the unanswered alarm
    // record goes; any other refusal changes nothing.
    Sec_mqtt_output_msg update{PARTITION_FULL, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_OPEN, 0, 0, 9, 0, 0};
    std::vector<uint8_t> record(sizeof update);
    std::memcpy(record.data(), &update, sizeof update);
    command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, record);
    update.failReason = SEC_REASON_STOP_EXIT_FOR_CERTIFICATION;
    std::memcpy(record.data(), &update, sizeof update);
    command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, record);
    ASSERT_TRUE(waitFor([&] { return locked([&] { return cam->numberOfVideos(); }) == 0; }));
    EXPECT_EQ(cam->armChanges, (std::vector<bool>{true, false}));

    // A notice no record waits for, on a camera that is not armed: the upload
    // hears of the clip (message 12).
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_DISARM;
    say(1, 1, 4, videoReady(99, 6, 500));
    ASSERT_TRUE(
        waitFor([&] { return log.contains("SendVideoInfoToDataUpload:token [63] video ID [6] VideoSize [500]"); }));
    EXPECT_EQ(locked([&] { return cam->numberOfVideos(); }), 0u);

    // A record 900 s old goes with a video fault (6) at the next clean-up.
    EXPECT_EQ(locked([&] { return cam->TakeVideoHandler(7, false, 2); }), 0);
    ASSERT_EQ(board_timeAdvance(899000), 0);
    locked([&] {
        cam->removeOldInfoVideoFromList();
        return 0;
    });
    EXPECT_EQ(locked([&] { return cam->numberOfVideos(); }), 1u);
    ASSERT_EQ(board_timeAdvance(1000), 0);
    locked([&] {
        cam->removeOldInfoVideoFromList();
        return 0;
    });
    EXPECT_EQ(locked([&] { return cam->numberOfVideos(); }), 0u);
    EXPECT_TRUE(log.contains(vcf(static_cast<uint8_t>(gid), 1, 6)));
    EXPECT_TRUE(waitFor([&] { return shm->noDBParameters._isVideoTransfering == 0; }));
}

TEST_F(UploadTest, ServerAcknowledgementsBecomeTheirEvents)
{
    const int32_t gid = learnCamera(1);
    startManager();
    // Command 31: 192 at 8, the result at 12, the record at 148, the dial
    // sequence at 204.
    const auto ack = [&](uint32_t result, uint32_t type, uint32_t scenario, char skip) {
        std::vector<uint8_t> data(210, 0);
        const uint32_t length = 192;
        std::memcpy(&data[8], &length, 4);
        std::memcpy(&data[12], &result, 4);
        data[16] = static_cast<uint8_t>(gid); // the manager finds the camera by it
        data[148] = static_cast<uint8_t>(gid);
        std::memcpy(&data[156], &type, 4);
        const int32_t when[11] = {5, 30, 12, 17, 11, 126, 4, 350, 0, 0, 0};
        std::memcpy(&data[160], when, sizeof when);
        std::memcpy(&data[204], &scenario, 4); // also the request's dial sequence
        data[208] = 7;
        data[209] = static_cast<uint8_t>(skip);
        command(TOPIC_DEVICE_MANAGER, PERIPHD_VIDEO_ACK, data);
    };
    ack(0, 1, 2, 0);
    ack(0, 2, 2, 0);
    ack(0, 3, 2, 0);
    ack(0, 4, 1, 0);
    ack(0, 2, 2, 'c'); // marked: nothing
    ack(0, 0, 2, 0);   // no event wanted
    Cameras::noteUploadTry(board_time());
    ASSERT_EQ(board_timeAdvance(180000), 0);
    ack(5, 1, 2, 0);
    ASSERT_TRUE(waitCode("TFC", 1));
    EXPECT_EQ(eventCodes(), (std::vector<std::string>{"VCA", "VCP", "VCR", "VCC", "TFC"}));
    EXPECT_TRUE(log.contains("Communication Fail"));
}

// ---- The queue ---------------------------------------------------------------------------------

TEST_F(UploadTest, TheQueueStartsEmptyAndDropsWhatDoesNotFit)
{
    learnCamera(1);
    // A queue left from an earlier run, with a message in it.
    const std::string name = boardenv::ipcName(DataUpload::kQueueName);
    mq_unlink(name.c_str());
    struct mq_attr old {};
    old.mq_maxmsg = 10;
    old.mq_msgsize = 212;
    const mqd_t left = mq_open(name.c_str(), O_RDWR | O_CREAT, 0666, &old);
    ASSERT_NE(left, static_cast<mqd_t>(-1));
    char stale[212] = {};
    ASSERT_EQ(mq_send(left, stale, sizeof stale, 0), 0);
    mq_close(left);
    startManager();
    const mqd_t queue = mq_open(name.c_str(), O_RDONLY);
    ASSERT_NE(queue, static_cast<mqd_t>(-1));
    expectFreshUploadQueue(queue);
    struct mq_attr attributes {};

    // The thread is held at its first message: 50 more fill the queue.
    TestQmve *cam = camera(1);
    {
        RegistryLock lock = lockRegistry();
        const auto session = upload().lockSession();
        upload().SendUploadResumeToDataUpload();
        ASSERT_TRUE(waitFor([&] {
            mq_getattr(queue, &attributes);
            return attributes.mq_curmsgs == 0;
        }));
        for (int i = 0; i < 50; ++i) {
            upload().SendGtsClosedToDataUpload();
        }
        EXPECT_FALSE(log.contains("Failed to send message to to data upload queue"));
        const auto before = std::chrono::steady_clock::now();
        upload().SendGtsClosedToDataUpload();
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(140));
        EXPECT_TRUE(log.contains("Failed to send message to to data upload queue"));
        EXPECT_TRUE(log.contains("Maximum # of messages on queue:   50"));
        EXPECT_TRUE(log.contains(" # of messages currently in queue 50"));
        // A record that cannot be queued is reported and goes back to its pool.
        VideoInfo *record = cam->InsertVideoInfoToInfoList(1, 300, 250, 2, true, 128, false, 1);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(Cameras::camerasTakingVideo(), 1);
        cam->ExtractReadyVideo(2);
        EXPECT_EQ(Cameras::camerasTakingVideo(), 0);
        EXPECT_EQ(cam->numberOfVideos(), 0u);
    }
    ASSERT_TRUE(waitCode("VCF", 1));
    mq_close(queue);
}

// ---- Records ---------------------------------------------------------------------------------

TEST(CaptureRecords, APoolLendsTenAndHandlesNameOnlyTheirLending)
{
    auto pool = std::make_unique<ObjectPool<VideoInfo>>(10);
    std::vector<VideoInfo *> lent;
    for (int i = 0; i < 10; ++i) {
        lent.push_back(pool->getResource());
        ASSERT_NE(lent.back(), nullptr);
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(pool->getResource(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    PoolHandle handle{};
    ASSERT_TRUE(pool->handleOf(lent[3], handle));
    EXPECT_EQ(ObjectPool<VideoInfo>::resolve(handle), lent[3]);
    pool->returnResource(lent[3]);
    EXPECT_EQ(ObjectPool<VideoInfo>::resolve(handle), nullptr); // returned
    EXPECT_EQ(pool->getResource(), lent[3]);
    EXPECT_EQ(ObjectPool<VideoInfo>::resolve(handle), nullptr); // lent again: another capture
    EXPECT_EQ(pool->inUse(), 10u);
    VideoInfo stranger;
    pool->returnResource(&stranger);
    EXPECT_EQ(pool->inUse(), 10u);
    ASSERT_TRUE(pool->handleOf(lent[0], handle));
    pool.reset();
    EXPECT_EQ(ObjectPool<VideoInfo>::resolve(handle), nullptr); // the pool is gone
    handle.slot = 99;
    EXPECT_EQ(ObjectPool<VideoInfo>::resolve(handle), nullptr);
}

class RecordTest : public PeriphdTest {
  protected:
    void SetUp() override
    {
        PeriphdTest::SetUp();
        const int32_t gid = learn(1, 0x3C000001, kQmveType);
        setVersion(static_cast<uint32_t>(gid), 3);
    }
};

TEST_F(RecordTest, TokensGroupNumbersAndCounters)
{
    vtllog::Capture log;
    TestQmve cam(1, kQmveType);
    RegistryLock lock = lockRegistry();
    // A camera's tokens run 253 to 128, then 254 again; never 255.
    std::vector<uint8_t> tokens;
    for (int i = 0; i < 128; ++i) {
        tokens.push_back(cam.GenerateVideoToken());
    }
    EXPECT_EQ(tokens.front(), 253);
    EXPECT_EQ(tokens[125], 128);
    EXPECT_EQ(tokens[126], 254);
    EXPECT_EQ(tokens[127], 253);

    // The older cameras' shared token is kept in the panel configuration.
    for (const auto &[stored, next] : std::vector<std::pair<uint8_t, uint8_t>>{{200, 199}, {128, 254}, {0, 254}}) {
        shm->otherParameters.cameraSd_token = stored;
        EXPECT_EQ(CamerasSd::GenerateBroadcastVideoToken(), next) << int(stored);
        EXPECT_EQ(shm->otherParameters.cameraSd_token, next);
    }

    // The all-cameras round: 253, 254, 1, 2.
    while (Cameras::videoGroupNumber() != 253) {
        Cameras::incrementVideoGroupNumber();
    }
    std::vector<uint8_t> rounds;
    for (int i = 0; i < 3; ++i) {
        Cameras::incrementVideoGroupNumber();
        rounds.push_back(Cameras::videoGroupNumber());
    }
    EXPECT_EQ(rounds, (std::vector<uint8_t>{254, 1, 2}));

    // Each record out arms the clean-up for 900 s per record; the eleventh
    // pushes the oldest out of the list and back; the last one back clears
    // the shared video-transfer flag.
    std::vector<VideoInfo *> records;
    for (uint8_t i = 0; i < 11; ++i) {
        records.push_back(cam.InsertVideoInfoToInfoList(1, 0, static_cast<uint8_t>(200 - i), 0, false, 128, false, 1));
        ASSERT_NE(records.back(), nullptr);
    }
    EXPECT_TRUE(log.contains("Arm timer for cleaning video for [1800000] mSec"));
    EXPECT_TRUE(log.contains("Arm timer for cleaning video for [9000000] mSec"));
    EXPECT_EQ(cam.numberOfVideos(), 10u);
    EXPECT_EQ(Cameras::camerasTakingVideo(), 10);
    EXPECT_EQ(records[10], records[0]); // the oldest's slot serves again
    EXPECT_EQ(shm->noDBParameters._isVideoTransfering, 1);
    while (!cam.videoInfoList().empty()) {
        VideoInfo *r = cam.videoInfoList().back();
        cam.videoReadyTimeoutHandler(r);
    }
    EXPECT_EQ(Cameras::camerasTakingVideo(), 0);
    EXPECT_EQ(shm->noDBParameters._isVideoTransfering, 0);
}

TEST(UploadStatistics, FiguresOfNoTransferOrOfNoTimeAreNoDivisionByZero)
{
    paneltest::DrivenClock clock; // a transfer within the same second
    vtllog::Capture log;
    DataUpload upload;
    upload.printStatistics();
    EXPECT_FALSE(log.contains("Current Statistics are"));
    VideoInfo record;
    record.clipSize = 1000;
    upload.setCurrent(&record);
    upload.videoStart();
    upload.videoSuccess();
    upload.printStatistics();
    EXPECT_TRUE(log.contains("Current Statistics are: failed [0.00 %] suceeded [100.00 %]"));
    EXPECT_FALSE(log.contains("Failure reason"));
    EXPECT_TRUE(log.contains("averageThroughput [0.00B/Sec]"));
    upload.videoFail(); // nothing received: a first-packet failure
    upload.printStatistics();
    EXPECT_TRUE(log.contains("Failure reason: first packet [100.00 %], general packet [0.00 %]"));
    EXPECT_FALSE(log.contains("[nan") || log.contains("[inf") || log.contains("[-nan"));
    upload.setCurrent(nullptr);
}

TEST(ClipStream, AWriteRefusedByAFullFileSystemLeavesAStreamThatClosesWithoutThrowing)
{
    // /dev/full refuses every write with ENOSPC, as a full file system does.
    vtllog::Capture log;
    DataUpload upload;
    upload.clipFile.open("/dev/full", std::ios::binary | std::ios::out);
    ASSERT_TRUE(upload.clipFile.is_open());
    // A packet's size: it waits in the stream's buffer until the flush.
    const std::vector<uint8_t> packet(100, 0x5a);
    EXPECT_FALSE(upload.writeClip(packet.data(), packet.size()));
    EXPECT_TRUE(log.contains("Error occured while writing to FS"));
    EXPECT_FALSE(upload.writeClip(packet.data(), packet.size()));
    // The upload thread closes the clip after a failed write.
    EXPECT_NO_THROW(upload.clipFile.close());
    EXPECT_TRUE(upload.clipFile.fail());
}

// ---- Clip files ----------------------------------------------------------------------------------

using ClipFileTest = PeriphdTest;

TEST_F(ClipFileTest, HeadersRoundTripThroughTheParser)
{
    struct Case {
        uint32_t scenario;
        bool allCameras;
        uint32_t code;
        uint32_t parsed;
        const char *roundTag;
        bool user;
    };
    const Case cases[] = {
        {1, false, 2, 1, nullptr, false},    {9, false, 12, 9, nullptr, false},   {7, false, 240, 7, nullptr, true},
        {7, true, 250, 7, "RID", true},      {8, true, 23, 8, "FID", false},      {8, false, 22, 8, nullptr, false},
        {11, false, 221, 11, nullptr, true}, {19, false, 231, 19, nullptr, true}, {20, true, 2, 1, "FID", false},
        {10, false, 250, 7, nullptr, false}, {13, false, 240, 7, nullptr, false},
    };
    std::filesystem::create_directories(board.path("/tmp/photos"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        EXPECT_EQ(convertVideoScenarioToFileHeaderScenario(c.scenario, c.allCameras), c.code);
        EXPECT_EQ(convertFileHeaderScenarioToVideoScenario(c.code), c.parsed);
        S_fileHeaderParams p;
        p.scenario = c.scenario;
        p.allCameras = c.allCameras ? 1 : 0;
        std::memcpy(p.accountNumber, "12345678", 8);
        std::memcpy(p.seiTime, "17122026235958", 14);
        p.videoId = 123;
        p.ttr = 1;
        p.picturesPerSet = 3;
        p.pictureFormat = 12;
        p.frameRate = 5;
        p.resolution = 2;
        p.deviceId = 42;
        p.dataLength = 0x12345;
        p.roundId = 77;
        p.userId = 99;
        const std::string header = BuildVideoFileHeader(p);
        EXPECT_EQ(header.rfind("SDES001SID00000003", 0), 0u);
        EXPECT_NE(header.find("SEI00000018123456781712202623595823VER"), std::string::npos); // id 123: 23
        EXPECT_EQ(header.find("UID00000003000") != std::string::npos, c.user);               // 99 is written as 0
        EXPECT_EQ(header.find(std::string(c.roundTag == nullptr ? "none" : c.roundTag) + "000000040077") !=
                      std::string::npos,
                  c.roundTag != nullptr);
        EXPECT_EQ(header.substr(header.size() - 11), "PHO00012345");
        const std::string path = board.path("/tmp/photos/header.bin");
        std::ofstream(path, std::ios::binary) << header << "DATA";
        S_fileHeaderParams back;
        ASSERT_EQ(ParseVideoFileHeader(path, back), 0);
        EXPECT_EQ(back.scenario, c.parsed);
        EXPECT_EQ(std::string(back.accountNumber), "12345678");
        EXPECT_EQ(std::string(back.seiTime), "17122026235958");
        EXPECT_EQ(back.videoId, 23);
        EXPECT_EQ(back.ttr, 1u);
        EXPECT_EQ(back.picturesPerSet, 3);
        EXPECT_EQ(back.pictureFormat, 12u);
        EXPECT_EQ(back.frameRate, 5);
        EXPECT_EQ(back.resolution, 2u);
        EXPECT_EQ(back.dph, 0);
        EXPECT_EQ(back.deviceId, 42);
        EXPECT_EQ(back.dataLength, 0x12345u);
    }
    // The data length keeps its low 20 bits: 1,048,577 bytes in packets of 32
    // are 1,048,608, written 00020.
    VideoInfo record;
    record.kind = 1;
    record.clipSize = 1048577;
    record.packetSize = 32;
    const std::string header = BuildVideoFileHeader(fileHeaderParamsOf(record));
    EXPECT_EQ(header.substr(header.size() - 11), "PHO00000020");
}

TEST_F(ClipFileTest, NamesMoveOnACollisionAndRetentionKeepsFivePerCameraFortyInAll)
{
    std::filesystem::create_directories(board.path("/customapps/photos"));
    std::filesystem::create_directories(board.path("/tmp/photos"));
    std::memcpy(shm->accountNumber.accountNumber, "87654321", 8);
    struct tm t {};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_sec = 30;
    t.tm_isdst = -1;
    mktime(&t);
    std::string clip, final;
    struct tm first = t;
    BuildFileName(first, 2, 5, 2, clip, final);
    const std::string name =
        "VIDEOFILE_2_5_87654321171220261020300" + std::string("5_2_") + std::to_string(t.tm_yday) + ".bin";
    EXPECT_EQ(clip, "/tmp/photos/" + name);
    EXPECT_EQ(final, "/customapps/photos/" + name);
    // A clip of another hour with the same minute and second moves the new one on.
    std::ofstream(board.path("/customapps/photos/VIDEOFILE_3_1_876543211712202608203001_2_350.bin")) << "x";
    struct tm second = t;
    BuildFileName(second, 2, 5, 2, clip, final);
    EXPECT_EQ(second.tm_sec, 31);
    EXPECT_NE(clip.find("_87654321171220261020310"
                        "5_"),
              std::string::npos)
        << clip;
    std::filesystem::remove(board.path("/customapps/photos/VIDEOFILE_3_1_876543211712202608203001_2_350.bin"));

    // Retention: a camera with 5 clips loses its oldest; the panel at 40
    // loses its oldest clip of messenger type 1 first.
    const auto store = [&](int globalId, int videoId, int type, int minute) {
        const std::string n = "VIDEOFILE_" + std::to_string(globalId) + "_" + std::to_string(videoId) +
                              "_8765432117122026" + ZeroPadIntNumber(10, 2) + ZeroPadIntNumber(minute, 2) + "00" +
                              ZeroPadIntNumber(videoId, 2) + "_" + std::to_string(type) + "_350.bin";
        std::ofstream(board.path("/customapps/photos/" + n)) << "x";
        return n;
    };
    std::vector<std::string> ofCamera;
    for (int i = 0; i < 5; ++i) {
        ofCamera.push_back(store(2, i + 1, 2, 10 + i));
        // Status-change times are as coarse as the kernel's clock tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 20 : 0));
    }
    EXPECT_EQ(deleteExceedingVideo(2), 0);
    EXPECT_FALSE(std::filesystem::exists(board.path("/customapps/photos/" + ofCamera.front())));
    EXPECT_EQ(GetNumberOfFilesInDir("/customapps/photos"), 4);
    // Camera 3's first clip is the oldest of all.
    for (int g = 3; g < 12; ++g) {
        for (int i = 0; i < 4; ++i) {
            store(g, i + 1, g == 7 && i == 2 ? 1 : 2, g == 3 ? i : i + 1);
        }
    }
    const std::string comfort = "VIDEOFILE_7_3_876543211712202610030003_1_350.bin";
    ASSERT_TRUE(std::filesystem::exists(board.path("/customapps/photos/" + comfort)));
    EXPECT_EQ(GetNumberOfFilesInDir("/customapps/photos"), 40);
    EXPECT_EQ(deleteExceedingVideo(3), 0);
    EXPECT_FALSE(std::filesystem::exists(board.path("/customapps/photos/" + comfort)));
    EXPECT_EQ(GetNumberOfFilesInDir("/customapps/photos"), 39);
    // Both steps at once: the camera's oldest goes, and the panel's step takes
    // another clip, not the same one again.
    store(3, 9, 2, 30);
    store(12, 1, 2, 31);
    ASSERT_EQ(GetNumberOfFilesInDir("/customapps/photos"), 41);
    EXPECT_EQ(deleteExceedingVideo(3), 0);
    EXPECT_EQ(GetNumberOfFilesInDir("/customapps/photos"), 39);
}

TEST_F(ClipFileTest, AQmvepHeaderTakesItsStreamsResolutionAndFrames)
{
    struct Case {
        const char *fixture;
        uint32_t resolution;
    };
    const Case cases[] = {
        {"qmvep_640x360.h265", 0}, {"qmvep_384x216.h265", 1}, {"qmvep_1280x720.h265", 4}, {"qmvep_1920x1080.h265", 4}};
    std::filesystem::create_directories(board.path("/tmp/photos"));
    const int32_t gid = learn(2, 0x3B000002, 0x3B);
    TestQmvep camera("Qmvep", 2, 0x3B);
    DataUpload upload;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        VideoInfo record;
        record.kind = 1;
        record.device = &camera;
        record.clipSize = 1000;
        record.packetSize = 64;
        const std::string header = BuildVideoFileHeader(fileHeaderParamsOf(record));
        EXPECT_NE(header.find("RES00000003004"), std::string::npos);
        record.header = header;
        upload.current = &record;
        upload.clipPath = "/tmp/photos/VIDEOFILE_" + std::to_string(gid) + ".bin";
        const std::string stream = fileText(std::string(PERIPHD_FIXTURES) + "/" + c.fixture);
        ASSERT_FALSE(stream.empty());
        std::ofstream(board.path(upload.clipPath), std::ios::binary) << header << stream;
        upload.setQMVEPVideoFileHeader();
        S_fileHeaderParams back;
        ASSERT_EQ(ParseVideoFileHeader(board.path(upload.clipPath), back), 0);
        EXPECT_EQ(back.resolution, c.resolution);
        EXPECT_EQ(back.picturesPerSet, 3); // the fixtures' three frames
        EXPECT_EQ(fileText(board.path(upload.clipPath)).substr(header.size()), stream);
    }
    upload.current = nullptr;
    EXPECT_EQ(getQmvepResolution(800, 600), 0u);
    // A file without a video stream stays as it is.
    const std::string plain = "SDES001PNS00000003009 no stream here";
    std::ofstream(board.path("/tmp/photos/plain.bin"), std::ios::binary) << plain;
    s_H256VideoFileInfo info;
    EXPECT_FALSE(getH256VideoFileInfo(board.path("/tmp/photos/plain.bin"), info));
}

} // namespace
