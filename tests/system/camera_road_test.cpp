// The road of a camera's clip on the whole board: the demo board's camera (a
// Qmve played by the chip) linked to the magnet; the magnet's alarm in the armed
// full partition makes periphd send the take-video on the UART, the camera
// announces its clip and sends the packets each GET and each frame's answer
// ask for, the clip is stored encrypted under "/customapps/photos/" and VPB
// reaches the station. The station's own video request ("V3" through the
// messenger) takes a second clip, one of whose packets the radio delivers
// with an index beyond its frame: periphd refuses it, asks for it again and
// the clip still completes.
#include "alarm_road.h"
#include "board_time.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace alarmroad;

namespace {

std::vector<std::string> clipsIn(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

// Radio messages radiod gave the chip for the camera with this opcode and
// sub-opcode (first generation: status, number, marker, opcode, sub-opcode,
// then the payload at byte 9).
size_t toCamera(const Road &r, uint8_t opcode, uint8_t subOpcode, int firstPayloadByte = -1)
{
    size_t n = 0;
    for (const auto &m : r.transmittedTo(sim::kDemoCameraRfId, sim::kDemoCameraType)) {
        n += m.size() >= 9 && m[3] == 0xFA && m[4] == opcode && m[5] == subOpcode &&
                     (firstPayloadByte < 0 || (m.size() > 9 && m[9] == firstPayloadByte))
                 ? 1
                 : 0;
    }
    return n;
}

} // namespace

TEST(CameraRoad, TheMagnetsAlarmAndTheStationsRequestEachStoreAnEncryptedClipAndReportIt)
{
    Road r;
    sim::DemoCamera &camera = sim::demoCamera();
    std::vector<uint8_t> clip(300);
    for (size_t i = 0; i < clip.size(); ++i) {
        clip[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    camera.setClip(clip); // three packets: two frames
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    const std::string photos = r.board.board().path("/customapps/photos");

    // The magnet's alarm in the armed full partition: the linked camera's clip.
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    r.openMagnet(0x31);
    ASSERT_TRUE(paneltest::waitUntil([&] { return toCamera(r, 1, 3) >= 1; }, std::chrono::seconds(30)))
        << r.diagnostics() << r.receivedFrames();
    ASSERT_TRUE(paneltest::waitUntil([&] { return clipsIn(photos).size() == 1; }, std::chrono::seconds(30)))
        << r.diagnostics() << r.receivedFrames();
    ASSERT_TRUE(r.takeFramesUntil("VPB")) << r.diagnostics();
    EXPECT_EQ(camera.takeVideos(), 1u);
    EXPECT_EQ(camera.clipsSent(), 1u);
    EXPECT_GE(toCamera(r, 1, 1), 1u);    // the GET
    EXPECT_EQ(toCamera(r, 1, 6, 1), 0u); // nothing missing
    const std::string first = clipsIn(photos).front();
    EXPECT_EQ(first.rfind("VIDEOFILE_" + std::to_string(sim::kDemoCameraRfId + 1) + "_", 0), 0u) << first;
    // Stored encrypted: the clip's bytes are not in the file as they came.
    const std::string stored = paneltest::readFile(photos + "/" + first);
    EXPECT_EQ(stored.find(std::string(clip.begin(), clip.begin() + 64)), std::string::npos);

    // The station asks the camera for a clip (past the camera's repeat
    // window, board time stepped); one packet comes with an index beyond
    // its frame.
    ASSERT_EQ(board_timeAdvance(11000), 0);
    camera.sendBeyondFrameOnce(1);
    const size_t vpbBefore = r.framesWith("VPB");
    char number[4];
    std::snprintf(number, sizeof number, "%03u", sim::kDemoCameraRfId);
    ASSERT_TRUE(r.stationCommand(7, "V3", number));
    ASSERT_TRUE(paneltest::waitUntil([&] { return clipsIn(photos).size() == 2; }, std::chrono::seconds(30)))
        << r.diagnostics() << r.receivedFrames();
    ASSERT_TRUE(paneltest::waitUntil(
        [&] {
            r.takeFramesUntil("VPB");
            return r.framesWith("VPB") > vpbBefore;
        },
        std::chrono::seconds(30)))
        << r.diagnostics();
    EXPECT_EQ(camera.takeVideos(), 2u);
    EXPECT_EQ(camera.clipsSent(), 2u);
    EXPECT_EQ(camera.packetsBeyondFrame(), 1u);
    EXPECT_TRUE(r.logsContain("does not fit the frame, refused"));
    EXPECT_GE(toCamera(r, 1, 6, 1), 1u); // the refused packet asked for again
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}
