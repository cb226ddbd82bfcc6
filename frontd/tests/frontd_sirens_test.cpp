// The internal sirens in the test process: records of topics 12 and 44
// handed over as the dispatcher would, board time nearly standing still so
// that ticks come only when fired here, and the driver's audio thread
// playing empty siren files, so every queued sound is seen with its volume.
#include "CPUI_Zep_BeepsLeds.h"
#include "CPUI_Zep_ISiren.h"
#include "FixtureDatabase.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "audiocodec_testing.h"
#include "board_time.h"
#include "db.h"
#include "periphd_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtllog_capture.h"

#include <gtest/gtest.h>

using namespace CPUI_Zep_ISiren;
using CPUI_Zep_BeepsLeds::BeepsLeds;

namespace {

class InternalSirensTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        shm->sound.sound_internalSirenSoundLevel = 5;
        shm->sound.sound_sirenDuration = 60;
        shm->noDBParameters._voiceOperationMode = CPUI_Zep_BeepsLeds::kVoiceIdle;
        shm->noDBParameters._powerManagerStatus.mainsPresent = 1;
        board.writeFile(std::string(CPUI_Zep_BeepsLeds::kBeepsFolder) + "SIREN_SECURITY.pcm", "");
        board.writeFile(std::string(CPUI_Zep_BeepsLeds::kBeepsFolder) + "SIREN_SAFETY.pcm", "");
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0);
        BeepsLeds::getInstance().startAudio();
        audiocodec::clear();
    }
    void TearDown() override { db_cleanup(); }

    static void send(uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data)
    {
        program::Received r{};
        r.topic = vtl_getTopicName(topicId);
        r.record.command = command;
        r.record.topicId = topicId;
        r.record.length = static_cast<uint32_t>(data.size());
        r.record.data = data.data();
        InternalSirens::getInstance().mqttMessageArrived(r);
    }
    static void request(uint8_t sirenType, uint8_t command)
    {
        send(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, {0x29, 0, command, 0, sirenType, 0});
    }
    static void state(uint32_t partition, uint32_t update)
    {
        Sec_mqtt_output_msg m{};
        m.partition = partition;
        m.updateCode = update;
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&m);
        send(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, std::vector<uint8_t>(b, b + sizeof m));
    }
    // One tick of a siren; returns the volume it played.
    static int tick(InternalSiren &siren)
    {
        const size_t before = audiocodec::plays().size();
        CTimer<InternalSiren>::TimerThreadFunc(siren.timer().GetSigval());
        if (!paneltest::waitUntil([before] { return audiocodec::plays().size() > before; })) {
            return -1;
        }
        return audiocodec::plays().back().sirensVolume;
    }

    paneltest::TempBoardRoot board;
    shared_memory_s *shm = nullptr;
};

TEST_F(InternalSirensTest, AProgressiveSirenRisesEveryThreeSecondsToTheCapOfItsPower)
{
    shm->sound.sound_internalSirenSoundLevel = 10; // progressive
    shm->sound.sound_sirenDuration = 180;
    InternalSiren &security = InternalSirens::getInstance().security();
    request(1, SIREN_COMMAND_START);
    ASSERT_EQ(security.timer().GetState(), CTIMER_RUNNING);
    EXPECT_EQ(security.timer().GetInterval(), 800);
    EXPECT_EQ(tick(security), 1); // 0.8 s
    EXPECT_EQ(security.timer().GetInterval(), 490);
    std::vector<int> volumes;
    while (security.playTimeMs() < 30000) {
        volumes.push_back(tick(security));
    }
    // 3 s of play: 2; 6 s: 3; ... capped at 9 on mains.
    EXPECT_EQ(volumes[(3000 - 800) / 490], 2);
    EXPECT_EQ(*std::max_element(volumes.begin(), volumes.end()), 9);
    EXPECT_EQ(volumes.back(), 9);
    // On battery the cap is 7 from the next tick.
    shm->noDBParameters._powerManagerStatus.mainsPresent = 0;
    EXPECT_EQ(tick(security), 7);
    shm->noDBParameters._powerManagerStatus.mainsPresent = 1;
    EXPECT_EQ(tick(security), 9);
}

TEST_F(InternalSirensTest, TheSafetySirenTakesPrecedence)
{
    vtllog::Capture log;
    InternalSirens &sirens = InternalSirens::getInstance();
    request(2, SIREN_COMMAND_START);
    EXPECT_TRUE(sirens.isSafetySirenPlaying());
    EXPECT_EQ(tick(sirens.safety()), 8); // the safety siren's volume
    request(1, SIREN_COMMAND_START);
    EXPECT_EQ(sirens.security().timer().GetState(), CTIMER_STOPPED);
    EXPECT_TRUE(log.contains("The safety siren is active,cannot execute security siren command 1"));
    state(PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD); // an intrusion alarm: refused too
    EXPECT_EQ(sirens.security().timer().GetState(), CTIMER_STOPPED);

    send(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_STOP_ALL, {});
    EXPECT_FALSE(sirens.isSafetySirenPlaying());
    state(PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    EXPECT_TRUE(sirens.security().isActive());
    request(2, SIREN_COMMAND_START); // stops the security siren first
    EXPECT_EQ(sirens.security().timer().GetState(), CTIMER_STOPPED);
    EXPECT_TRUE(sirens.isSafetySirenPlaying());
    state(PARTITION_FULL, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    EXPECT_TRUE(sirens.isSafetySirenPlaying()); // a disarm stops the security siren only
}

TEST_F(InternalSirensTest, PauseResumeTheDurationAndTheVoiceCall)
{
    vtllog::Capture log;
    shm->sound.sound_sirenDuration = 2;
    InternalSirens &sirens = InternalSirens::getInstance();
    InternalSiren &security = sirens.security();
    request(1, SIREN_COMMAND_START);
    tick(security);
    request(1, SIREN_COMMAND_PAUSE);
    EXPECT_EQ(security.timer().GetState(), CTIMER_PAUSED);
    // A resume within the duration plays on from the time since the start.
    request(1, SIREN_COMMAND_RESUME);
    EXPECT_EQ(security.timer().GetState(), CTIMER_RUNNING);
    request(1, SIREN_COMMAND_PAUSE);
    ASSERT_EQ(board_timeAdvance(3000), 0);
    request(1, SIREN_COMMAND_RESUME); // past the duration: stopped
    EXPECT_EQ(security.timer().GetState(), CTIMER_STOPPED);

    // The duration ends the siren at its tick.
    request(1, SIREN_COMMAND_START);
    for (int i = 0; i < 5 && security.timer().GetState() != CTIMER_STOPPED; ++i) {
        CTimer<InternalSiren>::TimerThreadFunc(security.timer().GetSigval());
    }
    EXPECT_EQ(security.timer().GetState(), CTIMER_STOPPED);
    EXPECT_TRUE(log.contains("More than 2 seconds have passed for internal siren security"));

    // In a voice call: no start; a resume only from "resume all".
    shm->sound.sound_sirenDuration = 60;
    shm->noDBParameters._voiceOperationMode = 1;
    request(1, SIREN_COMMAND_START);
    EXPECT_EQ(security.timer().GetState(), CTIMER_STOPPED);
    EXPECT_TRUE(log.contains("Internal siren security command START cannot be executed, voice call active"));
    shm->noDBParameters._voiceOperationMode = CPUI_Zep_BeepsLeds::kVoiceIdle;
    request(1, SIREN_COMMAND_START);
    send(TOPIC_MULTICAST_SIRENS_TOPIC, 2, {}); // pause all
    EXPECT_EQ(security.timer().GetState(), CTIMER_PAUSED);
    shm->noDBParameters._voiceOperationMode = 1;
    request(1, SIREN_COMMAND_RESUME);
    EXPECT_EQ(security.timer().GetState(), CTIMER_PAUSED);
    send(TOPIC_MULTICAST_SIRENS_TOPIC, 3, {}); // resume all
    EXPECT_EQ(security.timer().GetState(), CTIMER_RUNNING);
}

TEST_F(InternalSirensTest, AlarmsThatStaySilentAndTheVolumeSetting)
{
    vtllog::Capture log;
    InternalSirens &sirens = InternalSirens::getInstance();
    InternalSiren &security = sirens.security();
    // Jamming on the 24-hour partition while only partially armed: silent.
    shm->controlPanelStatus.partitions[PARTITION_24_HOURS].lastDetectionCmd = SEC_DETECTION_JAMMING_EVENT;
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_DISARM;
    shm->jamming.jamming_enableSiren = 1;
    state(PARTITION_24_HOURS, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    EXPECT_EQ(security.timer().GetState(), CTIMER_STOPPED);
    EXPECT_TRUE(log.contains("Jamming internal siren not sounded because the CP is partial armed."));
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    state(PARTITION_24_HOURS, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    EXPECT_TRUE(security.isActive());
    state(PARTITION_24_HOURS, SECURITY_UPDATE_TO_ARM_STATE_CMD); // the 24-hour partition restored
    EXPECT_EQ(security.timer().GetState(), CTIMER_STOPPED);
    // A silent panic and a perimeter alarm without the perimeter flag: silent.
    shm->sound.sound_enableSilentPanic = 1;
    state(PARTITION_PANIC, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    shm->sound.sound_enablePerimeterSirenInPanel = 0;
    state(PARTITION_PERIMETER, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    EXPECT_EQ(security.timer().GetState(), CTIMER_STOPPED);

    // Volume 0 is stored and stops the security siren; a start then does nothing.
    request(1, SIREN_COMMAND_START);
    EXPECT_TRUE(security.isActive());
    send(TOPIC_MULTICAST_SIRENS_TOPIC, 8, {0, 0, 0, 0});
    EXPECT_EQ(shm->sound.sound_internalSirenSoundLevel, 0);
    EXPECT_EQ(security.timer().GetState(), CTIMER_STOPPED);
    request(1, SIREN_COMMAND_START);
    EXPECT_EQ(security.timer().GetState(), CTIMER_STOPPED);
    send(TOPIC_MULTICAST_SIRENS_TOPIC, 8, {12, 0, 0, 0}); // above the cap: 9 is used
    EXPECT_EQ(shm->sound.sound_internalSirenSoundLevel, 12);
    EXPECT_EQ(security.volume(), 9);
    // Unknown commands and types are logged.
    request(3, SIREN_COMMAND_START);
    EXPECT_TRUE(log.contains("Unsupported siren type 3"));
    send(TOPIC_MULTICAST_SIRENS_TOPIC, 9, {});
    EXPECT_TRUE(log.contains("Unsupported comand 9"));
    request(1, 12);
    EXPECT_TRUE(log.contains("12 is not a valid siren command"));
}

} // namespace
