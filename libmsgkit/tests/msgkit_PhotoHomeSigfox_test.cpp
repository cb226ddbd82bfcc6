// The camera, home-control and Sigfox events as the messenger receives them.
#include "DrivenClock.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "msgkit_fixture.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace msgkittest;

namespace {

// Calls the camera, home-control and Sigfox event builders over a local broker and compares what a
// subscriber receives with the expected text. SetUp fills the shared area with one camera, an
// account number and the Sigfox settings, then connects the client; the tests call the builders
// and read the spy. The builders draw on that shared area as well as on their arguments, so
// changing a fixture value changes the expected strings. Refused calls publish nothing and are
// recognised by their log lines.
constexpr uint32_t kCamera = 11; // detector local id 10

class CameraHomeSigfox : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        Devices_s &camera = learn(kCamera, 10, RF_API_DEV_TYPE_QMVE, "CAM010");
        // VCL drops a camera that has been silent too long, so the last contact is set to the
        // clock's default time.
        camera.lastSeen = static_cast<int32_t>(board::ManualClock::kDefaultRealtimeSec);
        shm->detectors[10].zoneMode.scenario_perimetral = 1;
        shm->Devices[0].deviceType = kPanel;
        std::memcpy(shm->accountNumber.accountNumber, "123", 4);
        // Eight characters and the NUL; FPM sends them in upper case, AB12CD34.
        std::memcpy(shm->sigfox.sigfox_id, "ab12cd34", 9);
        shm->sigfox.sigfox_enable = 1;
        shm->sigfox.sigfox_keepAlivePeriod = 3;
        shm->sigfox.sigfox_keepAliveWindowHourStartTime = 23;
        shm->sigfox.sigfox_keepAliveWindowMinuteStartTime = 30;
        // FPE sends the end of the window, not its length: 23:30 plus 45 minutes passes midnight,
        // so its data reads period 03, start 2330, end 0015.
        shm->sigfox.sigfox_keepWindowDurationAlive = 45;
        capture.tm_year = 2024 - 1900;
        capture.tm_mon = 2;
        capture.tm_mday = 3;
        capture.tm_hour = 10;
        capture.tm_min = 20;
        capture.tm_sec = 30;
        // Subscribed before the client connects, so the first record cannot slip past.
        spy.subscribe("Process/MSME");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "PERIPHD", nullptr), 0);
    }
    void TearDown() override { mqttc_disconnect(); }
    struct tm capture {};
    paneltest::DrivenClock clock;
    // Members are destroyed in reverse order: the spy goes before the broker it listens to.
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

TEST_F(CameraHomeSigfox, EveryBuilderPublishesItsRecord)
{
    // Camera 10 in three digits, account 123 filled to eight, the capture time with a four-digit
    // year, and the argument 7 in two digits.
    const std::string clip = "010"
                             "00000123"
                             "03032024102030"
                             "07";
    // Picture events repeat the time, now with the year first and in two digits.
    const std::string picture = clip + "240303102030";
    const std::string announcement(64, 'v');
    // Zero marks an unused slot. A slot takes three characters, so this gives 103 and nine zeros.
    const uint8_t cameras[4] = {10, 0, 0, 0};
    const struct tm t = capture;
    expectGolden(
        spy,
        {
            {"VCR security", [&] { MESSENGER_SendVCREvent(kCamera, t, 2, 7, 1); }, 1, 4, 3, 1, "SYRCAM010NVCR", clip},
            {"VCR comfort", [&] { MESSENGER_SendVCREvent(kCamera, t, 1, 7, 1); }, 0, 4, 3, 1, "CYRCAM010NVCR", clip},
            {"VCC", [&] { MESSENGER_SendVCCEvent(kCamera, t, 1, 7, 2); }, 0, 4, 3, 2, "CYRCAM010NVCC", clip},
            {"VCA", [&] { MESSENGER_SendVCAEvent(kCamera, t, 2, 7, 3); }, 1, 4, 3, 3, "SYRCAM010NVCA", clip},
            {"VCP", [&] { MESSENGER_SendVCPEvent(kCamera, t, 2, 7, 4); }, 1, 4, 3, 4, "SYRCAM010NVCP", clip},
            {"VPQ", [&] { MESSENGER_SendVPQEvent(kCamera, t, 1, 7, 5); }, 0, 4, 3, 5, "CYRCAM010NVPQ", picture},
            {"VPB", [&] { MESSENGER_SendVPBEvent(kCamera, t, 2, 7, 6); }, 1, 4, 3, 6, "SYRCAM010NVPB", picture},
            {"VCF", [] { MESSENGER_SendVCFEvent(kCamera, 1, 11, 7); }, 0, 4, 3, 7, "SYRCAM010NVCF", "B10"},
            {"VAL", [&] { MESSENGER_SendVALEvent(announcement.c_str(), 8); }, 0, 2, 3, 8, "ICE000000NVAL",
             announcement},
            {"VCL", [&] { MESSENGER_SendVCLEvent(cameras, 9); }, 0, 2, 3, 9, "ICE000000NVCL", "103000000000"},
            {"HDS", [] { MESSENGER_SendHDSEvent(3, 2, 10); }, 0, 2, 2, 10, "I--000000NHDS", "2003"},
            {"HDR", [] { MESSENGER_SendHDREvent(50, 1, 11); }, 0, 2, 3, 11, "S--000000NHDR", "1050"}, // id 214
            {"HAS", [] { MESSENGER_SendHASEvent(kCamera, 1, 12); }, 0, 2, 3, 12, "IYRCAM010NHAS", "1011"},
            {"HAR", [] { MESSENGER_SendHAREvent(kCamera, 2, 0, 13); }, 0, 2, 3, 13, "CYRCAM010NHAR", "20011"},
            {"FPM", [] { MESSENGER_SendFPMEvent(14); }, 0, 0, 3, 14, "ICE000000NFPM", "1AB12CD340"},
            {"FPE", [] { MESSENGER_SendFPEEvent(15); }, 0, 0, 3, 15, "ICE000000NFPE", "0323300015"},
        });
}

TEST_F(CameraHomeSigfox, StaleCamerasAndRefusalsLeaveNothingOut)
{
    vtllog::Capture log;
    const struct tm t = capture;
    // VCC takes scenario 1 but refuses 2, while VCR takes both.
    MESSENGER_SendVCCEvent(kCamera, t, 2, 1, 1);
    MESSENGER_SendVCREvent(0, t, 1, 1, 1);
    MESSENGER_SendVPBEvent(kCamera, t, 3, 1, 1);
    MESSENGER_SendVCFEvent(kCamera, 1, 13, 1);
    MESSENGER_SendVALEvent(nullptr, 1);
    MESSENGER_SendVALEvent("a NUL after 11", 1); // NULs in the 64 characters: rejected
    MESSENGER_SendHDSEvent(34, 1, 1);
    shm->sigfox.sigfox_id[7] = '\0'; // seven characters
    MESSENGER_SendFPMEvent(1);
    // After 180 s the camera is stale. VCL is still sent, with that camera's slot zeroed like the
    // unused ones.
    clock.advance(180 * 1000); // camera 10 last heard 180 s ago
    const uint8_t cameras[4] = {0, 10, 0, 0};
    MESSENGER_SendVCLEvent(cameras, 77);
    ASSERT_TRUE(spy.waitForCount(1));
    // Nine calls, one record: the wait for a second has to run out to show that the eight refused
    // calls sent nothing.
    EXPECT_FALSE(spy.waitForCount(2, std::chrono::milliseconds(300)));
    EXPECT_EQ(textOf(spy.records()[0].data, 53, 12), "000000000000");
    EXPECT_TRUE(log.contains("Invalid scenario"));
    EXPECT_TRUE(log.contains("Invalid absDeviceId"));
    EXPECT_TRUE(log.contains("Invalid arguments VCF event"));
    EXPECT_TRUE(log.contains("Invalid arguments VAL event"));
    EXPECT_TRUE(log.contains("[POSESE] null detected in data. event rejected!"));
    EXPECT_TRUE(log.contains("Invalid arguments HDS event"));
    EXPECT_TRUE(log.contains("Unable to send FPM Event: Sigfox ID size differ"));
}

} // namespace
