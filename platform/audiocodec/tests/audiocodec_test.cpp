#include "DrivenClock.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "audiocodec.h"
#include "audiocodec_testing.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace paneltest;

namespace {

// A play lasts its length on the board clock (a driven clock passes it at
// once); the volumes in force are kept with it.
TEST(AudioCodec, PlaysForTheSoundsLengthOnTheBoardClock)
{
    DrivenClock clock;
    audiocodec::clear();
    std::vector<uint8_t> half(audiocodec::kBytesPerSecond / 2);
    CODEC_setZEPBeepsVolume(5);
    CODEC_setZEPSirensVolume(9);
    EXPECT_EQ(CODEC_writeToPCM(0, half.data(), static_cast<uint32_t>(half.size())), 0);
    ASSERT_EQ(audiocodec::plays().size(), 1u);
    const audiocodec::Play play = audiocodec::plays()[0];
    EXPECT_EQ(play.endMs - play.startMs, 500u);
    EXPECT_FALSE(play.aborted);
    EXPECT_EQ(play.beepsVolume, 5);
    EXPECT_EQ(play.sirensVolume, 9);
}

// On the real clock an abort cuts a long sound short.
TEST(AudioCodec, AnAbortEndsTheSoundBeingPlayed)
{
    audiocodec::clear();
    std::vector<uint8_t> siren(audiocodec::kBytesPerSecond * 30);
    std::thread player([&] { CODEC_writeToPCM(1, siren.data(), static_cast<uint32_t>(siren.size())); });
    ASSERT_TRUE(waitUntil([] { return audiocodec::playing() == 1; }));
    CODEC_abortPCM();
    player.join();
    ASSERT_EQ(audiocodec::plays().size(), 1u);
    EXPECT_TRUE(audiocodec::plays()[0].aborted);
    EXPECT_EQ(audiocodec::plays()[0].voiceBusy, 1);
    EXPECT_LT(audiocodec::plays()[0].endMs - audiocodec::plays()[0].startMs, 30000u);
}

TEST(AudioCodec, RecordsTheSecondsAskedIntoTheFile)
{
    TempBoardRoot board;
    DrivenClock clock;
    const std::string path = board.path("/tmp/RECORD_2S.pcm");
    std::filesystem::create_directories(board.path("/tmp"));
    EXPECT_EQ(CODEC_recordAudioFile(path.c_str(), 2), 0);
    EXPECT_EQ(readFile(path).size(), 2 * audiocodec::kBytesPerSecond);
    EXPECT_EQ(CODEC_recordAudioFile("/nonexistent/dir/x.pcm", 1), -1);
}

} // namespace
