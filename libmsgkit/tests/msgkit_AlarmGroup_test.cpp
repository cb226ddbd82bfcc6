// The alarm events as the messenger receives them on a real broker: one
// table of builders with the record each must produce, and the refusals that
// publish nothing.
#include "DrivenClock.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "msgkit_fixture.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace msgkittest;

namespace {

// These are global ids. The magnet and the fog device are stored one lower, at local ids 5 and 19,
// and the expected records print the local number: 005 and 019.
constexpr uint32_t kMagnet = 6, kReader = TAGREADERS_GLOBAL_ID_OFFSET + 2, kFog = 20;

// The broker and the spy exist before SetUp runs and are destroyed after TearDown, so the client
// connects to and leaves a running broker. SetUp fills the shared area before connecting, because
// the builders take radio values, zone mode and timers from it.
class AlarmGroup : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        // A Trux magnet in zone mode 2 (entry/exit) at global id 6, local id 5.
        Devices_s &magnet = learn(kMagnet, 5, kTrux, "0V917W");
        // The records print these two as six digits, with the minus sign turned into a leading 1:
        // -60 and 100 become 160100.
        magnet.status._radioLevel = -60;
        magnet.status._lqi = 100;
        shm->detectors[5].zoneMode.mode_hours24DirectEntryexitWalkThrough = 2;
        shm->detectors[5].rfDetectors_magnetParams_magnet = 1;
        learn(kReader, 2, kLq5, "TAGRDR");
        shm->TagReaders[2].tagReaders_lq5_functionality = 1;
        Devices_s &fog = learn(kFog, 19, RF_API_DEV_TYPE_FOG, "FOG001");
        fog.status._radioLevel = -70;
        fog.status._lqi = 55;
        // Global ids 2 and 129 are the ends of the range that IFH accepts; the refusal test below
        // sends 1 and 130.
        learn(2, 1, RF_API_DEV_TYPE_FOG, "FOG002");
        learn(129, 128, RF_API_DEV_TYPE_FOG, "FOG128");
        // Six digits do not fit the SID record, which is expected to carry 99999.
        shm->otherParameters.inactivity_inactivityTimeWindow = 120000;
        shm->timerDelay.timerDelay_entryTimer = 30;
        spy.subscribe("Process/MSME");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "PERIPHD", nullptr), 0);
    }
    void TearDown() override { mqttc_disconnect(); }

    paneltest::DrivenClock clock; // 2023-11-14 22:13:20, the board in UTC
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

// The text of a record starts at byte 28 and its device part at byte 40, so five characters from
// byte 49 are the status letter, the three-letter code and the first character of the event's
// data.
std::string field(const std::vector<uint8_t> &raw, size_t at, size_t length)
{
    return textOf(raw, at, length);
}

// The four numbers after each call are the values at bytes 0, 4, 12 and 16 of the record; the last
// is the message number passed to the builder.
TEST_F(AlarmGroup, EveryBuilderPublishesItsRecord)
{
    // SRF is handed a zero mode, yet its record is expected to start with E: the letter follows
    // the detector's stored mode 2, not this argument.
    zoneMode_s noMode{};
    // CST prints the second byte first, so these two read AB12 after the device number 019.
    const uint8_t cstStatus[2] = {0x12, 0xAB};
    // Where the radio arguments are 0, SFG and IFH fall back to the stored -70 and 55 (170055);
    // given -80 and 9, IFH prints those (180009). CDI takes the local id 5 instead of the global
    // id 6.
    const std::vector<GoldenEvent> table = {
        {"SRT", [] { MESSENGER_SendSRTEvent(kMagnet, 2, 4095); }, 1, 3, 4, 4095, "SMR0V917WOSRT", "E005160100"},
        {"SRF", [&] { MESSENGER_SendSRFEvent(kMagnet, 4, noMode, 12); }, 1, 3, 4, 12, "SMR0V917WXSRF", "E005160100"},
        {"SID", [] { MESSENGER_SendSIDEvent(1, 7, 8, 5); }, 1, 3, 2, 5, "SCE000000DSID", "00799999"},
        {"SRA", [] { MESSENGER_SendSRAEvent(0x1F, kMagnet, 1, 9); }, 1, 1, 1, 9, "SCE000000NSRA",
         "101F000231114221320"},
        {"SRC", [] { MESSENGER_SendSRCEvent(2, 7, 3, 1); }, 1, 1, 1, 1, "STITAGRDRNSRC", "3002007"},
        {"SFG", [] { MESSENGER_SendSFGEvent(kFog, 5, 0, 0, 2); }, 1, 1, 1, 2, "SFGFOG001NSFG", "019005170055"},
        {"CST", [&] { MESSENGER_SendCSTEvent(kFog, cstStatus, -50, 60, 3); }, 1, 1, 1, 3, "SFGFOG001NCST",
         "019AB12150060"},
        {"IFH", [] { MESSENGER_SendIFHEvent(kFog, 7, 0, 0, 4); }, 1, 1, 1, 4, "SFGFOG001NIFH", "019007170055"},
        {"IFH first", [] { MESSENGER_SendIFHEvent(2, 1, -80, 9, 4); }, 1, 1, 1, 4, "SFGFOG002NIFH", "001001180009"},
        {"IFH last", [] { MESSENGER_SendIFHEvent(129, 1, -80, 9, 4); }, 1, 1, 1, 4, "SFGFOG128NIFH", "128001180009"},
        {"CDI", [] { MESSENGER_SendCDIEvent(5, PARTITION_FULL, 6); }, 0, 3, 2, 6, "SMR0V917WNCDI", "005030160100"},
    };
    expectGolden(spy, table);
}

TEST_F(AlarmGroup, SmokeDetectorsReportHoldUpAndAlarmOrDisarm)
{
    // Detector row 5 still holds mode 2 while the two smoke events are sent, so their H does not
    // come from the row with the same local number.
    learn(160, 5, RF_API_DEV_TYPE_JY5, "JY5000");
    MESSENGER_SendSRTEvent(160, 2, 1);
    MESSENGER_SendSRTEvent(160, 3, 1);
    shm->detectors[5].zoneMode.mode_hours24DirectEntryexitWalkThrough = 0;
    MESSENGER_SendSRTEvent(kMagnet, 0, 1); // zone mode 0: "H"
    ASSERT_TRUE(spy.waitForCount(3));
    const std::vector<paneltest::SpyRecord> r = spy.records();
    EXPECT_EQ(field(r[0].data, 49, 5), "ASRTH");
    EXPECT_EQ(field(r[1].data, 49, 5), "DSRTH");
    EXPECT_EQ(field(r[2].data, 49, 5), "ASRTH");
}

TEST_F(AlarmGroup, RefusedArgumentsAndRowsPublishNothing)
{
    learn(40, 39, 132, "ODD132"); // a stored type without a default device code
    vtllog::Capture log;
    zoneMode_s mode{};
    MESSENGER_SendSRTEvent(kMagnet, 4, 1);
    MESSENGER_SendSRFEvent(kMagnet, 3, mode, 1);
    MESSENGER_SendSIDEvent(2, 1, 8, 1);
    MESSENGER_SendSRAEvent(1, 0, 5, 1);
    MESSENGER_SendSRCEvent(2, -1, 1, 1);
    MESSENGER_SendIFHEvent(1, 1, 0, 0, 1);
    MESSENGER_SendIFHEvent(130, 1, 0, 0, 1);
    MESSENGER_SendSRTEvent(40, 1, 1);
    // A record published after them arrives after anything they had sent.
    MESSENGER_SendSIDEvent(0, 1, 8, 77);
    // The refused calls all carry message number 1, so finding 77 in the first record, and no
    // second one within 300 ms, shows that none of them got through.
    ASSERT_TRUE(spy.waitForCount(1));
    EXPECT_FALSE(spy.waitForCount(2, std::chrono::milliseconds(300)));
    EXPECT_EQ(spy.records()[0].data[16], 77);
    // SRT, SRF, SID and SRA share this wording; the other refusals are told apart by the messages
    // checked below.
    EXPECT_EQ(log.count("Invalid arguments event"), 4u);
    EXPECT_TRUE(log.contains("action 1 intruid -1 devRF 2"));
    EXPECT_TRUE(log.contains("Invalid arguments SRC event"));
    EXPECT_TRUE(log.contains("Invalid device ID 1, IFH event"));
    EXPECT_TRUE(log.contains("Invalid device ID 130, IFH event"));
    EXPECT_TRUE(log.contains("[POSESE] null detected in data. event rejected!"));
}

} // namespace

// ---- A detection of a magnet the fill brought from the fixture database ---------------

#include "FixtureDatabase.h"
#include "db.h"
#include "db_const_data.h"
#include "shmem_reflection.h"

namespace {

// Runs the builder on a shared area filled from a real database under a temporary board root, not
// on rows written by hand. TearDown closes the database while that root still exists.
class FilledFromTheDatabase : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(addRfDetectorsDevice(0xD0000005u, kTrux, 0, 5, 1), 0u);
        // The settings go into the table, not into shared memory, so they have to be written
        // before the tables are reflected.
        ASSERT_EQ(transact_fast("UPDATE rf_detectors SET rfDetectors_common_radioLevel = -60, "
                                "rfDetectors_common_lqi = 100, "
                                "rfDetectors_zoneMode_mode_hours24DirectEntryexitWalkThrough = 2, "
                                "rfDetectors_magnetParams_magnet = 1 WHERE rfDetectors_device_id = 5"),
                  0u);
        vtldb_reflectPanelDBTablesOnShmem();
        ASSERT_EQ(vtldb_fillGeneralConstData(5, kTrux, 1, 0x21, 5, 1, 2, 3, 0, "0V917W"), 0u);
        vtldb_reflectPanelDBTablesOnShmem(); // what every program sees after a restart
        spy.subscribe("Process/MSME");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "PERIPHD", nullptr), 0);
    }
    void TearDown() override
    {
        mqttc_disconnect();
        db_cleanup();
    }
    paneltest::TempBoardRoot board;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

TEST_F(FilledFromTheDatabase, DetectionOfTheMagnetArrivesWhole)
{
    // Built at 2026-12-17 18:18:31 UTC.
    paneltest::DrivenClock clock{board::ManualClock::kDefaultMonotonicMs, 0x6B242777};
    MESSENGER_SendSRTEvent(6, 2, 4095);
    ASSERT_TRUE(spy.waitForCount(1));
    const paneltest::SpyRecord r = spy.records()[0];
    // The client connected as PERIPHD, but the record names the messenger as its sender.
    EXPECT_EQ(r.sender, "messeng");
    ASSERT_EQ(r.data.size(), 63u);
    // Multi-byte numbers are little-endian: the clock's 0x6B242777 is stored as 77 27 24 6B, the
    // text length as 35, and message number 4095 as FF 0F.
    const std::vector<uint8_t> prefix = {1,  0, 0,    0,    3, 0, 0, 0, 0x77, 0x27, 0x24, 0x6B, 4, 0,
                                         35, 0, 0xFF, 0x0F, 0, 0, 0, 0, 0,    0,    0,    0,    0, 0};
    EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 28), prefix);
    const std::string text = field(r.data, 28, 35);
    EXPECT_EQ(text[0], 'X');
    // Characters 1, 2 and 9 to 11 are only checked against the letters allowed there, not against
    // one fixed value.
    EXPECT_NE(std::string("TPQEXDABCORSFGHYN").find(text[1]), std::string::npos);
    EXPECT_NE(std::string("NFB").find(text[2]), std::string::npos);
    EXPECT_EQ(text.substr(3, 6), "999999");
    for (int flag = 9; flag <= 11; ++flag) {
        EXPECT_TRUE(text[flag] == 'S' || text[flag] == 'N') << flag;
    }
    EXPECT_EQ(text.substr(12), "SMR0V917WOSRTE005160100");
}

} // namespace
