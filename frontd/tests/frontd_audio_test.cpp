// The bench's audio test in the test process: a real broker with a spy on
// the microcontroller's topic, the audio library's stand-in recording on a
// driven clock.
#include "CPUI_Output.h"
#include "CPUI_Zep_BeepsLeds.h"
#include "DrivenClock.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "audiocodec_testing.h"
#include "vtlmqttc.h"

#include <gtest/gtest.h>

namespace {

class AudioTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        spy.subscribe("Process/MDL");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "CPUI_MGR", nullptr), 0);
        CPUI_Output_Zep::m_audioTestRunning = false;
    }
    void TearDown() override { mqttc_disconnect(); }

    // The text lines sent to the microcontroller (kind 2, after the 5-byte head).
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const auto &r : spy.recordsOn("Process/MDL")) {
            if (r.data.size() > 5 && r.data[0] == 0x11 && r.data[1] == 2) {
                out.emplace_back(r.data.begin() + 5, r.data.end());
            }
        }
        return out;
    }
    bool waitForText(const std::string &text)
    {
        return paneltest::waitUntil([&] {
            for (const std::string &t : texts()) {
                if (t == text) {
                    return true;
                }
            }
            return false;
        });
    }

    paneltest::TempBoardRoot board;
    paneltest::DrivenClock clock;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

TEST_F(AudioTest, AToneIsPlayedRecordedAndSavedAsWav)
{
    board.writeFile("/data/vtl/files/beeps/TONE_1200HZ_2S.pcm", std::string(64, 't'));
    CPUI_Output_Zep::audioTest(2);
    ASSERT_TRUE(waitForText("WAV file saved to /tmp/RECORD_2S.pcm.wav\r"));
    EXPECT_TRUE(paneltest::waitUntil([] { return !CPUI_Output_Zep::m_audioTestRunning; }));
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "Playing E_CPUI_TONE_1200HZ_2S\r",
                           "Recording 2 seconds of audio to /data/vtl/files/beeps/RECORD_2S.pcm\r",
                           "Audio recorded correctly\r",
                           "WAV file saved to /tmp/RECORD_2S.pcm.wav\r",
                       }));
    EXPECT_EQ(CPUI_Zep_BeepsLeds::BeepsLeds::getInstance().queueLength(), 1u); // the tone, for the audio thread
    const std::string record = paneltest::readFile(board.path("/data/vtl/files/beeps/RECORD_2S.pcm"));
    ASSERT_EQ(record.size(), 2 * audiocodec::kBytesPerSecond);
    const std::string wav = paneltest::readFile(board.path("/tmp/RECORD_2S.pcm.wav"));
    ASSERT_EQ(wav.size(), 78 + record.size());
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(70, 4), "data");
    uint32_t riff = 0, data = 0;
    std::memcpy(&riff, wav.data() + 4, 4);
    std::memcpy(&data, wav.data() + 74, 4);
    EXPECT_EQ(riff, 64070u); // a 2 s recording: the header's usual sizes
    EXPECT_EQ(data, 64000u);
    EXPECT_EQ(wav.substr(56, 14), std::string("Lavf58.20.100\0", 14));
    EXPECT_EQ(wav.substr(78), record);

    // Tone 0 plays the recording back.
    spy.clear();
    CPUI_Output_Zep::audioTest(0);
    ASSERT_TRUE(waitForText("Playing E_CPUI_RECORD_2S\r"));
}

TEST_F(AudioTest, NoRecordingAndATestAlreadyRunning)
{
    CPUI_Output_Zep::audioTest(0);
    ASSERT_TRUE(waitForText("Unable to play the last record : file not found (/data/vtl/files/beeps/RECORD_2S.pcm)\r"));
    EXPECT_TRUE(paneltest::waitUntil([] { return !CPUI_Output_Zep::m_audioTestRunning; }));

    // Without the sound folder the recording fails: reported, the WAV copy
    // is the header alone.
    CPUI_Output_Zep::audioTest(3);
    ASSERT_TRUE(waitForText("WAV file saved to /tmp/RECORD_2S.pcm.wav\r"));
    EXPECT_TRUE(waitForText("Error during audio record (-1)\r"));
    EXPECT_EQ(paneltest::readFile(board.path("/tmp/RECORD_2S.pcm.wav")).size(), 78u);
    EXPECT_TRUE(paneltest::waitUntil([] { return !CPUI_Output_Zep::m_audioTestRunning; }));

    CPUI_Output_Zep::m_audioTestRunning = true; // a test in progress
    spy.clear();
    CPUI_Output_Zep::audioTest(2);
    ASSERT_TRUE(waitForText("The audio test is already running...\r"));
    EXPECT_EQ(texts().size(), 1u); // nothing started
    CPUI_Output_Zep::m_audioTestRunning = false;
}

} // namespace
