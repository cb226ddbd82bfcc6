// Camera commands on a real broker with recording camera families: take
// video, the Hax edition's answers, the clip searches under the board root,
// stored clips, content, walk test, tools password and the clean-ups.
#include "DataUpload/DataUploadUtils.h"
#include "DevRsuState/DeviceRsu.h"
#include "board_seams.h"
#include "board_time.h"
#include "jsonprotocol_vtl.h"
#include "kitcore_logs.h"
#include "periphd_families.h"
#include "vtllog_capture.h"

#include <filesystem>

using namespace periphdtest;

namespace {

// Writes the stop reason to the journal instead of stopping anything, so a test can look for
// "stopRsu 12" after a video request.
struct RecordingRsu : DeviceRsu {
    void stopRsu(Device *, uint32_t reason) override { Journal::get().add("stopRsu " + std::to_string(reason)); }
};

// Stands in for the upload side. A test sets `transferring` to say whose clip is in transfer, and
// may also fill the inherited `current` and `state` by hand, since no thread here will do it.
struct RecordingUpload : DataUpload {
    uint8_t transferring = 0;
    int dataUploadThread_init() override { return 0; } // no thread on a double
    uint8_t GetCurrentDeviceDataUpload() override { return transferring; }
    void SendVideoKillToDataUpload(uint32_t reason) override
    {
        Journal::get().add("videoKill " + std::to_string(reason));
    }
};

// The SEI of a clip: account, DDMMYYYYhhmmss, video id.
std::string seiOf(const struct tm &t, int videoId)
{
    char text[96];
    // The result is 24 digits: 8 of account, 8 of date, 6 of time, 2 of id. `tm_mon` counts from 0
    // and `tm_year` from 1900, hence the additions. Clip 5 of 1 January 2026 at 12:00:05 gives
    // 123456780101202612000505. The remainder by 100 keeps the id at two digits, so the length
    // never changes for a non-negative id.
    std::snprintf(text, sizeof text, "12345678%02d%02d%04d%02d%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec, videoId % 100);
    return text;
}

// Builds the name the searches go by: global id, video id, SEI, a fixed 2 and the day of the year.
// `tm_yday` counts from 0, so 1 January ends in "_2_0.bin" and 31 December in "_2_364.bin", or 365
// in a leap year.
std::string clipName(int globalId, int videoId, const struct tm &t)
{
    return "VIDEOFILE_" + std::to_string(globalId) + "_" + std::to_string(videoId) + "_" + seiOf(t, videoId) + "_2_" +
           std::to_string(t.tm_yday) + ".bin";
}

// Returns the broken-down time by value, so a caller may overwrite single fields, as the clip
// search test does with minute and second. `localtime_r` fills the caller's struct rather than a
// buffer shared between threads.
struct tm localAt(time_t when)
{
    struct tm t {};
    localtime_r(&when, &t);
    return t;
}

class CameraCommandTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // Has to be in place before a test learns devices and starts the manager, because
        // `device<T>()` later expects to find the recording doubles.
        DeviceDB::setFamilyFactory(familyFactory);
        DeviceRsu::setInstance(&rsu);
        DataUpload::setInstance(&upload);
    }
    void TearDown() override
    {
        // The doubles are members of the fixture and die with it, so both singletons must let go
        // of them here or they would keep dangling pointers into the next test.
        DeviceRsu::setInstance(nullptr);
        DataUpload::setInstance(nullptr);
        ManagerTest::TearDown();
    }
    // Each match overwrites the one before, so the newest message with this code wins. Without a
    // match the result is empty; tests therefore call `waitCode` first.
    std::string lastText(const std::string &code)
    {
        std::string text;
        for (const auto &r : msme(spy->records())) {
            if (codeOf(r) == code) {
                text = textOf(r);
            }
        }
        return text;
    }
    // Collects the answer codes in the order they were published. Only payloads of exactly four
    // bytes count, which keeps the copy into `v` within bounds; `memcpy` also avoids reading a
    // possibly unaligned integer through a cast.
    std::vector<uint32_t> acks(const std::vector<paneltest::SpyRecord> &records)
    {
        std::vector<uint32_t> out;
        for (const auto &r : records) {
            if (r.topic == "Process/JsonProtocol" && r.command == JSON_ACK && r.data.size() == 4) {
                uint32_t v = 0;
                std::memcpy(&v, r.data.data(), 4);
                out.push_back(v);
            }
        }
        return out;
    }
    /* A stored clip: its header and data, encrypted as the upload stores it. */
    std::string storeClip(const std::string &name, int globalId)
    {
        // The header's SEI is the same for every clip, whatever the name says: 12:00:00 on 1
        // January 2026 with video id 05. A test that checks the id taken from the header must
        // therefore expect 5. The DID field holds the global id less one, padded to eight digits:
        // global id 2 becomes 00000001.
        const std::string plain = "SDES001SID00000003240SEI00000018" + name.substr(name.find('_', 12) + 1, 0) +
                                  "123456780101202612000005VER0000000802020001TTR00000003001DID00000008" +
                                  std::string(8 - std::to_string(globalId - 1).size(), '0') +
                                  std::to_string(globalId - 1) + "PHO0000000004DATA";
        board.writeFile("/tmp/plain.bin", plain);
        // The directory has to exist under the board root before the encrypted file is written
        // into it. The call below is given plain board paths, without the root that `board.path`
        // adds.
        std::filesystem::create_directories(board.path("/customapps/photos"));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // be used in a function that returns a string.
        EXPECT_EQ(encrypt_video_file("/tmp/plain.bin", std::string(kVideoDirectory) + name), 0);
        // The caller gets the unencrypted bytes back to compare them with the copy a search
        // produces.
        return plain;
    }

    RecordingRsu rsu;
    RecordingUpload upload;
};

// Sends one request for every camera and then one for a single camera. Slots 1 and 2 are asked by
// a message of their own, while the three Qmv cameras register first and are then reached by a
// shared broadcast.
TEST_F(CameraCommandTest, TakeVideoForEveryCameraAndForOne)
{
    const int32_t qmve = learn(1, 0x3C000001, types::Qmve);
    const int32_t qmvep = learn(2, 0x3B000002, types::Qmvep);
    learn(3, 0x26000003, types::Qmv);
    learn(4, 0x26000004, types::Qmv);
    learn(6, 0x26000006, types::Qmv);
    startManager();
    // Camera 6 fails to register. It still logs its attempt, but must be missing from the
    // broadcast, which names only 3 and 4.
    device<TestCameraSd>(6, types::Qmv)->registerResult = -1;

    // Every camera, comfort scenario, none recent: one empty VCL; the older
    // cameras share one broadcast naming those that registered.
    const uint8_t round = Cameras::videoGroupNumber();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_VIDEO, takeVideoRequest(0, 7, 1));
    ASSERT_TRUE(waitFor([] { return Journal::get().countPrefix("broadcast ") == 1; }));
    ASSERT_TRUE(waitCode("VCL", 1));
    // The cameras that registered, in registry order, then 0xFF.
    const bool order34 = Journal::get().count("broadcast 10 3 4 255 255 255 255 255 255") == 1;
    // Either order of 3 and 4 is accepted, since the test does not depend on how the registry
    // sorts them.
    const bool order43 = Journal::get().count("broadcast 10 4 3 255 255 255 255 255 255") == 1;
    EXPECT_TRUE(order34 || order43) << ::testing::PrintToString(Journal::get().entries());
    EXPECT_GE(Journal::get().count("stopRsu 12"), 1u); // a running update stops first
    // The twelve bytes after command 10 are three little-endian 32-bit numbers, the arguments of
    // `takeVideoRequest`: 0 for every camera, scenario 7, then 1. The later request for one camera
    // gives 1, 7 and 2 in the same places.
    EXPECT_EQ(Journal::get().count("device " + std::to_string(qmve) + " topic 5 command 10 0 0 0 0 7 0 0 0 1 0 0 0"),
              1u);
    EXPECT_EQ(Journal::get().count("device " + std::to_string(qmvep) + " topic 5 command 10 0 0 0 0 7 0 0 0 1 0 0 0"),
              1u);
    // The journal shows the global id, here the slot plus one, so slot 6 logs "register 7 7 1".
    // The failing camera is included because it was asked too.
    for (int rf : {3, 4, 6}) {
        EXPECT_EQ(Journal::get().count("register " + std::to_string(rf + 1) + " 7 1"), 1u);
    }
    // The sum is computed as an int, so the cast is needed for the counter's wrap: after 255 the
    // next group number is 0, not 256.
    EXPECT_EQ(Cameras::videoGroupNumber(), static_cast<uint8_t>(round + 1));
    EXPECT_NE(lastText("VCL").find("000000000000"), std::string::npos);

    // One camera, captured and heard from just now: its VCL entry, then the request.
    device<CameraDouble<Cameras>>(1, types::Qmve)->captured = board_time();
    // `Devices` is indexed by global id, not by slot. With this time and `captured` both set to
    // now, the VCL text must hold 011000000000 where the first request gave only zeros.
    shm->Devices[qmve].lastSeen = static_cast<int32_t>(board_time());
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_VIDEO, takeVideoRequest(1, 7, 2));
    ASSERT_TRUE(waitCode("VCL", 2));
    EXPECT_NE(lastText("VCL").find("011000000000"), std::string::npos) << lastText("VCL");
    ASSERT_TRUE(
        Journal::get().waitFor("device " + std::to_string(qmve) + " topic 5 command 10 1 0 0 0 7 0 0 0 2 0 0 0"));
}

TEST_F(CameraCommandTest, ConnectedCamerasInOrderWithAValidUser)
{
    const int32_t first = learn(1, 0x3C000001, types::Qmve);
    const int32_t second = learn(2, 0x3C000002, types::Qmve);
    shm->videoProfiles[1].videoProfiles_enable = 1;
    shm->videoProfiles[2].videoProfiles_enable = 0;
    startManager();
    // Bytes 0 and 1 list the slots, 2 before 1, which is why the second camera must be taken
    // first. Byte 4 is the user and byte 8 the scenario. A scenario of 0 reaches the camera as 1,
    // as the expected "take ... 1 1" shows.
    std::vector<uint8_t> request = {2, 1, 0, 0, 1, 0, 0, 0, 0};
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_CONNECTED_DEVICE_VIDEO, request);
    ASSERT_TRUE(Journal::get().waitFor("take " + std::to_string(first) + " 1 1"));
    request[4] = 2; // profile off: nothing
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_CONNECTED_DEVICE_VIDEO, request);
    // Bypassing detector 2 leaves only slot 1 to film, so the last request, with scenario 7, adds
    // a single take although it still lists both cameras.
    shm->detectors[2].zoneMode.mode_bypass = 1;
    request[4] = 1;
    request[8] = 7;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_CONNECTED_DEVICE_VIDEO, request);
    // This entry belongs to the last request. As the requests are handled in order, the silent one
    // for user 2 has had its turn by now, and the list below can prove that it took nothing.
    ASSERT_TRUE(Journal::get().waitFor("take " + std::to_string(first) + " 1 7"));
    std::vector<std::string> takes;
    for (const std::string &e : Journal::get().entries()) {
        // `rfind` with position 0 tests only the start of the entry. The blank after "take" keeps
        // other entries that begin with the same letters out of the list.
        if (e.rfind("take ", 0) == 0) {
            takes.push_back(e);
        }
    }
    EXPECT_EQ(takes, (std::vector<std::string>{"take " + std::to_string(second) + " 1 1",
                                               "take " + std::to_string(first) + " 1 1",
                                               "take " + std::to_string(first) + " 1 7"}));
}

TEST_F(CameraCommandTest, HaxRequestsAnswerTheirRefusals)
{
    // Set before the camera is learned and the manager starts. Under this codename the Qmvep type
    // is expected to be a `TestNopv`, where the other tests find a `TestQmvep`.
    kitcore_testSetProductCodename(1);
    const int32_t camera = learn(1, 0x3B000001, types::Qmvep);
    startManager();
    TestNopv *nopv = device<TestNopv>(1, types::Qmvep);
    ASSERT_NE(nopv, nullptr);
    // The layout used here: slot at byte 1, user at 4, scenario at 8, address at 12 and clip id at
    // 140. The zero fill ends the address string.
    std::vector<uint8_t> request(180, 0);
    request[1] = 1;
    request[4] = 5; // user
    request[8] = 7; // scenario
    std::memcpy(&request[12], "rtsp://x", 8);
    // The 40 characters run from byte 140 to the last byte, 179, so no terminator follows. A
    // reader that looked for one would leave the request; the answer must carry exactly 40
    // letters.
    std::memset(&request[140], 'c', 40); // a clip id filling its field
    auto ask = [&] { command(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_VIDEO_HAX, request); };

    shm->noDBParameters._isVideoTransfering = 1; // another camera transfers
    ask();
    // Each step waits for its own answer before the shared flags change again. The manager reads
    // them when it handles the command, so an early reset would turn a refusal into a normal take.
    ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &r) { return acks(r).size() == 1; }));
    shm->noDBParameters._isVideoTransfering = 0;
    shm->detectors[1].zoneMode.mode_bypass = 1;
    ask();
    ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &r) { return acks(r).size() == 2; }));
    shm->detectors[1].zoneMode.mode_bypass = 0;
    nopv->takeResult = -5;
    ask();
    ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &r) { return acks(r).size() == 3; }));
    nopv->takeResult = 0;
    ask();
    const std::string clip(40, 'c');
    // The double logs scenario before user, 7 then 5, the reverse of their order in the request.
    ASSERT_TRUE(Journal::get().waitFor("takeHax " + std::to_string(camera) + " 7 5 rtsp://x " + clip));
    nopv->allowRule = false;
    request[8] = 22;
    ask();
    // A refusal by the camera's rule is reported as an upload status with the clip id and scenario
    // 22, not as an acknowledgement. That is why the next wait expects four answers and not five.
    ASSERT_TRUE(Journal::get().waitFor("videoUploadStatus 1 " + clip + " 22 2"));
    request[1] = 9; // no such camera
    ask();
    ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &r) { return acks(r).size() == 4; }));
    // In order: 26 while another camera transfers, 27 for the bypassed detector, 2 for the failed
    // take and 2 for the unknown slot 9.
    EXPECT_EQ(acks(spy->records()), (std::vector<uint32_t>{26, 27, 2, 2}));
    EXPECT_GE(Journal::get().count("stopRsu 12"), 1u); // a running update stops first

    // The Hax camera's inactivity, and a stop of the clip in transfer.
    upload.transferring = 1;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_INACTIVITY_NOPV, {});
    // The second byte is compared with the camera in transfer, which is 1. The stop for 2 must do
    // nothing, and the single "videoKill 1" counted below shows that only the second stop went
    // through.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_VIDEO_STOP_HAX, {0, 2});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_VIDEO_STOP_HAX, {0, 1});
    ASSERT_TRUE(Journal::get().waitFor("videoKill 1"));
    EXPECT_EQ(Journal::get().count("inactivity " + std::to_string(camera)), 1u);
    EXPECT_EQ(Journal::get().count("videoKill 1"), 1u);
}

TEST_F(CameraCommandTest, ClipSearchHandsAPlainCopyToTheDialManager)
{
    const int32_t camera = learn(1, 0x3C000001, types::Qmve);
    struct tm t = localAt(board_time());
    // Fixed minute and second make the partial key known beforehand: 30 and 05 give "3005",
    // characters 18 to 21 of the SEI.
    t.tm_min = 30;
    t.tm_sec = 5;
    const std::string name = clipName(camera, 5, t);
    const std::string plain = storeClip(name, camera);
    DevMgr &mgr = DevMgr::getInstance();
    const std::string sei = seiOf(t, 5);

    auto find = [&](const std::string &key, bool partial) {
        return mgr.internalFindVideoFileHandler(reinterpret_cast<const uint8_t *>(key.data()),
                                                static_cast<uint32_t>(key.size()), partial);
    };
    // Full SEI, then the partial key (minute and second first).
    for (const auto &[key, partial] : std::vector<std::pair<std::string, bool>>{{sei, false}, {"3005", true}}) {
        SCOPED_TRACE(key);
        // Both rounds find the same clip, so the first round's request and its plain copy must go
        // first. Otherwise the second search could pass on what the first one left behind.
        spy->clear();
        std::remove(board.path("/tmp/photos/" + name).c_str());
        ASSERT_EQ(find(key, partial), 0);
        std::vector<uint8_t> request;
        ASSERT_TRUE(published("Process/DIAL_MANAGER", 2, &request));
        // The path starts at byte 36, the camera id at 164 and the video id at 224, the last four
        // bytes of the 228. Only the lowest byte of each id is compared, which is enough for the
        // small ids used here.
        ASSERT_EQ(request.size(), 228u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&request[36])), "/tmp/photos/" + name);
        EXPECT_EQ(request[164], camera);
        EXPECT_EQ(request[224], 5); // the header's video id
        EXPECT_EQ(paneltest::readFile(board.path("/tmp/photos/" + name)), plain);
    }
    // Not found: a VCF for the panel, scenario 2, fault 5.
    EXPECT_EQ(find("999999999999999999999999", false), -1);
    // The stored header does have minute and second 00, but the name says 30 and 05. Finding
    // nothing shows that the search goes by the name.
    EXPECT_EQ(find("0000", true), -1);
    EXPECT_EQ(find("", false), -1); // an empty SEI names no clip
    ASSERT_TRUE(waitCode("VCF", 3));

    std::string key;
    EXPECT_TRUE(binSubstring(name, key));
    // The key is the name from character 18 of the SEI onwards, so it starts with minute and
    // second, for example "300505_2_0.bin" on 1 January. An SEI too short to reach that far is
    // refused, as the next call shows.
    EXPECT_EQ(key, sei.substr(18) + "_2_" + std::to_string(t.tm_yday) + ".bin");
    EXPECT_FALSE(binSubstring("VIDEOFILE_2_5_short_2_1.bin", key));
}

// Moves the board to shortly after midnight on 1 January, so that a recent clip carries last
// year's date and a much higher day number than today. The handlers are called directly; the
// manager is not started.
TEST_F(CameraCommandTest, DetectionWindowHoldsAcrossTheNewYear)
{
    ASSERT_EQ(board_timeStart(), 0);
    struct tm target = localAt(board_time());
    target.tm_year += 1;
    target.tm_mon = 0;
    target.tm_mday = 1;
    target.tm_hour = 0;
    target.tm_min = 0;
    target.tm_sec = 30;
    // Minus one lets `mktime` work out daylight saving for the new date. The flag copied from
    // today could shift the result by an hour.
    target.tm_isdst = -1;
    const time_t newYear = mktime(&target);
    ASSERT_EQ(board_timeAdvance(static_cast<uint64_t>(newYear - board_time()) * 1000), 0);
    ASSERT_GE(board_time(), newYear);

    const int32_t first = learn(1, 0x3C000001, types::Qmve);
    const int32_t second = learn(2, 0x3B000002, types::Qmvep);
    const int32_t magnet = learn(3, 0x39000003, types::Magnet);
    // Read once, so that every clip's age is measured from the same moment. At 00:00:30, the clip
    // 110 seconds old is stamped 23:58:40 on 31 December.
    const time_t now = board_time();
    storeClip(clipName(first, 1, localAt(now - 110)), first);   // last year, still recent
    storeClip(clipName(second, 1, localAt(now - 270)), second); // too old
    storeClip(clipName(second, 2, localAt(now + 60)), second);  // stamped later: never recent
    storeClip(clipName(magnet, 3, localAt(now - 10)), magnet);  // not a camera
    storeClip(clipName(40, 4, localAt(now - 10)), 40);          // camera erased

    DevMgr &mgr = DevMgr::getInstance();
    mgr.internalFindVideoDetectionAllDevicesHandler();
    ASSERT_TRUE(waitCode("VAL", 1));
    // The last 64 characters hold one digit per slot. Only the first is 1: slot 2 has one clip
    // that is too old and one from the future, and the magnet's clip does not count.
    EXPECT_EQ(lastText("VAL").substr(lastText("VAL").size() - 64), "1" + std::string(63, '0'));
    mgr.internalFindVideoDetectionHandler();
    ASSERT_TRUE(waitCode("VCL", 1));

    // Clips of cameras no longer learned go; the learned cameras keep theirs.
    mgr.deleteVidErasedCameras();
    size_t left = 0;
    bool erasedLeft = false;
    for (const auto &entry : std::filesystem::directory_iterator(board.path("/customapps/photos"))) {
        ++left;
        erasedLeft |= entry.path().filename().string().rfind("VIDEOFILE_40_", 0) == 0 ||
                      entry.path().filename().string().rfind("VIDEOFILE_" + std::to_string(magnet) + "_", 0) == 0;
    }
    // Of the five clips stored, those of the magnet and of id 40 are deleted. The first camera's
    // one and the second camera's two remain, however old they are, because this clean-up looks at
    // the owner and not at the age.
    EXPECT_EQ(left, 3u);
    EXPECT_FALSE(erasedLeft);
}

// Checks both sides of the age limit by arming the same timer twice, with a record of 899 seconds
// and then one of 900.
TEST_F(CameraCommandTest, StaleUploadRecordIsDroppedAtNineHundredSeconds)
{
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(0.001), 0); // board time moves (almost) only when the test moves it
    // Half-way into a second, so a whole second stepped is one on the clock.
    struct timespec ts {};
    board_clockRealtime(&ts);
    // Advances to the middle of the next second: from 0.2 s it steps 1300 ms, from 0.8 s it steps
    // 700 ms, and both end at half past a second.
    ASSERT_EQ(board_timeAdvance(static_cast<uint64_t>((1500000000L - ts.tv_nsec) / 1000000)), 0);
    const int32_t qmve = learn(1, 0x3C000001, types::Qmve);
    const int32_t qmvep = learn(2, 0x3B000002, types::Qmvep);
    startManager();
    auto *camera = device<CameraDouble<Cameras>>(1, types::Qmve);
    VideoInfo record;
    record.device = camera;
    record.kind = 1;
    record.videoId = 4;
    // The upload now points at a local variable, so the record has to outlive both timer runs. The
    // second run must reset the pointer to null, which is checked at the end.
    upload.current = &record;
    upload.state = 1;
    shm->noDBParameters._isVideoTransfering = 1;
    device<TestQmvep>(2, types::Qmvep)->videos = 1;

    DevMgr &mgr = DevMgr::getInstance();
    // The extra second is the one the clock moves before the timer fires. By then the time is also
    // one higher, which leaves an age of exactly 899.
    record.creationTime = board_time() + 1 - 899; // 899 s old when the timer fires
    mgr.ArmVideoReadyTimer(1000);
    ASSERT_EQ(board_timeAdvance(1000), 0);
    // This entry shows that the timer handler has run, so the missing "returnToPool" below means
    // the record was kept and not that the check came too early.
    ASSERT_TRUE(Journal::get().waitFor("removeOld " + std::to_string(qmvep)));
    EXPECT_EQ(Journal::get().count("returnToPool " + std::to_string(qmve)), 0u);
    EXPECT_EQ(shm->noDBParameters._isVideoTransfering, 1); // a camera still holds a record

    // The Qmvep's record alone would keep the transfer flag set, so it is removed before the flag
    // can be expected to clear.
    device<TestQmvep>(2, types::Qmvep)->videos = 0;
    record.creationTime = board_time() + 1 - 900; // exactly 900 s
    mgr.ArmVideoReadyTimer(1000);
    ASSERT_EQ(board_timeAdvance(1000), 0);
    ASSERT_TRUE(Journal::get().waitFor("returnToPool " + std::to_string(qmve)));
    EXPECT_EQ(Journal::get().count("vcfAfterDelete " + std::to_string(qmve) + " 1"), 1u);
    // The flag may clear a little after the journal entry, so it is polled. The upload's state and
    // pointer are read only after that.
    EXPECT_TRUE(waitFor([&] { return shm->noDBParameters._isVideoTransfering == 0; }));
    EXPECT_EQ(upload.state.load(), 0u);
    EXPECT_EQ(upload.current, nullptr);
    EXPECT_EQ(mgr.DisarmTakingVideoTimer(), 0);
}

TEST_F(CameraCommandTest, CameraRequestsReachTheirCamera)
{
    const int32_t qmve = learn(1, 0x3C000001, types::Qmve);
    const int32_t qmvep = learn(2, 0x3B000002, types::Qmvep);
    const int32_t zurk = learn(3, 0x43000003, types::Zurk);
    const int32_t magnet = learn(4, 0x39000004, types::Magnet);
    startManager();
    auto *camera = device<CameraDouble<Cameras>>(1, types::Qmve);
    // Position 2 selects the second entry, whose number 7001 must appear in the journal. The last
    // value logged, 101, is `lastClipNumber`.
    camera->storedClips = {{100, 7000, 1}, {101, 7001, 2}};
    camera->lastClipNumber = 101;
    device<CameraDouble<Cameras>>(3, types::Zurk)->contentCheck = 0;
    const std::string g1 = std::to_string(qmve), g2 = std::to_string(qmvep), g3 = std::to_string(zurk);

    // Stored clips: by position, the last one, every camera; a wrong index: VCF.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_GET_SPECIFIC_VIDEO, {1, 2});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_GET_SPECIFIC_VIDEO, {1, 255});
    // Only two clips are stored, so position 5 reaches no camera and leads to the VCF awaited
    // below. The entries with 4 come from the next command, where 255 in the first byte stands for
    // every camera.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_GET_SPECIFIC_VIDEO, {1, 5});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_GET_SPECIFIC_VIDEO, {255, 4});
    // Content: the Qmvep is told; the Zurk that cannot be is reported at once.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DELETE_DEVICE_CONTENT_CMD, {0});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_MISSING_VIDEO_READY_CMD, {1});
    // A slot of 0 must leave no trace: the expected list has just one "missingReady", from the
    // command before.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_MISSING_VIDEO_READY_CMD, {0});
    std::vector<uint8_t> ack(17, 0);
    ack[12] = 1;
    // The acknowledgement names the camera by its global id, not by the slot used in the commands
    // above.
    ack[16] = static_cast<uint8_t>(qmvep);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_VIDEO_ACK, ack);
    // The last command's effect is awaited first, so that the earlier ones have all been journaled
    // when the list is compared.
    ASSERT_TRUE(Journal::get().waitFor("device " + g2 + " topic 5 command 31 0 0 0 0 0 0 0 0 0 0 0 0"));
    const std::vector<std::string> expected = {
        "specific " + g1 + " 2 7001 101", "specific " + g1 + " 255 0 101",
        "specific " + g1 + " 4 0 101",    "specific " + g2 + " 4 0 0",
        "specific " + g3 + " 4 0 0",      "deleteContent " + g2 + " 1",
        "deleteContent " + g3 + " 0",     "missingReady " + g1,
    };
    std::vector<std::string> seen;
    for (const std::string &e : Journal::get().entries()) {
        if (e.rfind("specific", 0) == 0 || e.rfind("deleteContent", 0) == 0 || e.rfind("missingReady", 0) == 0) {
            seen.push_back(e);
        }
    }
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(waitCode("VCF", 1));
    ASSERT_TRUE(waitCode("ICT", 1));
    // A walk test through the Qmvep's radio generation: sent, then reported.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SET_QMVEP_WALK_TEST, {2, 0, 30, 0});
    ASSERT_TRUE(waitCode("ICU", 1));

    // The tools password: a device that is no camera, and a failed send, give PER.
    std::vector<uint8_t> password(39, 0);
    std::memcpy(&password[1], "old-secret", 10);
    // The 13 letters occupy bytes 14 to 26 and the next text starts at 27, so there is no
    // terminator between them. A reader must stop at the field's length or it would run on into
    // "3C000001".
    std::memset(&password[14], 'N', 13); // the second text fills its field
    std::memcpy(&password[27], "3C000001", 8);
    std::memcpy(&password[36], "3C", 2);
    password[0] = static_cast<uint8_t>(qmve);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_UPDATE_TOOLS_PASSWORD, password);
    ASSERT_TRUE(Journal::get().waitFor("password " + g1));
    password[0] = static_cast<uint8_t>(magnet);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_UPDATE_TOOLS_PASSWORD, password);
    ASSERT_TRUE(waitCode("PER", 1));
    camera->passwordResult = -1;
    // Back to the real camera, so that the second PER can only come from the failed send and not
    // from the wrong kind of device.
    password[0] = static_cast<uint8_t>(qmve);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_UPDATE_TOOLS_PASSWORD, password);
    ASSERT_TRUE(waitCode("PER", 2));
}

} // namespace
