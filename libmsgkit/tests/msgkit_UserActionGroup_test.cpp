// The user-action events as the messenger receives them, the arm/disarm
// report filter, and the extra requests of a panic.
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

// User-action events are sent to a real broker and read back, first as a table of complete records
// and then in tests of what is held back, what is refused and what a panic sends besides its own
// event. The fixture sets up one device of each kind plus users 5, 7 and 8, since the records
// depend on the device, on its local number and on the user's settings. Text offsets count from
// the start of the record: 40 begins the device part and 53 the code data. Tests that expect
// silence also wait 300 ms for a record too many.
constexpr uint32_t kMagnet = 6, kReader = TAGREADERS_GLOBAL_ID_OFFSET + 2, kKeyfob = KEYFOBS_GLOBAL_ID_OFFSET + 3;
constexpr uint32_t kLock = RFOUTPUTS_GLOBAL_ID_OFFSET + 4, kFog = 20;

// The broker is declared ahead of the spy, so it is built first and destroyed last.
class UserActionGroup : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        Devices_s &magnet = learn(kMagnet, 5, kTrux, "0V917W");
        magnet.status._radioLevel = -60;
        magnet.status._lqi = 100;
        shm->detectors[5].rfDetectors_magnetParams_magnet = 1;
        learn(kReader, 2, kLq5, "TAGRDR");
        shm->TagReaders[2].tagReaders_lq5_functionality = 1; // indoor
        learn(kKeyfob, 3, RF_API_DEV_TYPE_UX3, "UX3KEY");
        shm->keyFobs[3].keyfobs_user_userId = 17;
        Devices_s &lock = learn(kLock, 4, RF_API_DEV_TYPE_DANALOCK, "DANALK");
        lock.status._radioLevel = -45;
        lock.status._lqi = 80;
        learn(kFog, 19, RF_API_DEV_TYPE_FOG, "FOG001");
        shm->Devices[0].deviceType = kPanel;
        shm->userInterfaces[5].userInterfaces_type = USERINTERFACE_TYPE_TAG;
        // User 5 has attendance set, so this user's arm and disarm reports pass while the
        // always-send option is off.
        shm->userInterfaces[5].userInterfaces_attendance = 1;
        shm->userInterfaces[7].userInterfaces_type = USERINTERFACE_TYPE_PIN_CODE;
        shm->userInterfaces[8].userInterfaces_type = USERINTERFACE_TYPE_KEY_FOB;
        spy.subscribe("Process/MSME");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "PERIPHD", nullptr), 0);
    }
    void TearDown() override { mqttc_disconnect(); }
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

// A keypad UAC names the panel, CE000000 and 001, although kReader is passed in. In UCU data the
// second digit gives the source, 1 for the tag reader: 61002005 is action 6, source 1, device 002,
// user 005. User 40 has no attendance set, yet the arm through the indoor reader goes out, with
// the user shown as 000. LSC takes the lock's local number 4, not its global id, and ends in 145
// and 080 for level -45 and LQI 80. USM has its session as the fourth argument and writes 4095 as
// hex FFF.
TEST_F(UserActionGroup, EveryBuilderPublishesItsRecord)
{
    expectGolden(
        spy,
        {
            {"UAC tag", [] { MESSENGER_SendUACEvent(kReader, 2, 5, 1); }, 0, 1, 3, 1, "CTITAGRDRNUAC", "2002005"},
            {"UAC keypad", [] { MESSENGER_SendUACEvent(kReader, 1, 7, 2); }, 0, 1, 3, 2, "CCE000000NUAC", "1001007"},
            {"UAC keyfob", [] { MESSENGER_SendUACEvent(kKeyfob, 0, 8, 3); }, 0, 1, 3, 3, "CKFUX3KEYNUAC", "0003008"},
            {"UCF", [] { MESSENGER_SendUCFEvent(kMagnet, 4); }, 1, 1, 2, 4, "SCE000000NUCF", "005"}, // a panel event
            {"UCF panel", [] { MESSENGER_SendUCFEvent(0, 4); }, 1, 1, 2, 4, "SCE000000NUCF", "001"},
            {"UCC reader", [] { MESSENGER_SendUCCEvent(kReader, 4, 5, 999, 5); }, 1, 1, 3, 5, "STITAGRDRNUCC",
             "45002999"},
            {"UCC magnet", [] { MESSENGER_SendUCCEvent(kMagnet, 1, 0, 12, 5); }, 1, 1, 3, 5, "SMR0V917WNUCC",
             "10000012"},
            {"UCB", [] { MESSENGER_SendUCBEvent(4, 6); }, 0, 0, 3, 6, "ICE000000NUCB", "4"},
            {"UCU attended tag user", [] { MESSENGER_SendUCUEvent(kReader, 6, 5, 7); }, 0, 1, 3, 7, "ITITAGRDRNUCU",
             "61002005"},
            {"UCU indoor reader arm", [] { MESSENGER_SendUCUEvent(kReader, 3, 40, 7); }, 0, 1, 3, 7, "ITITAGRDRNUCU",
             "31002000"},
            {"LSC", [] { MESSENGER_SendLSCEvent(4, 1, 2, 3, 4, 567, 8); }, 0, 1, 3, 8, "IDRDANALKNLSC",
             "0041020304567145080"},
            {"UDS", [] { MESSENGER_SendUDSEvent(kMagnet, 9); }, 1, 1, 1, 9, "SMR0V917WNUDS", "005160100"},
            {"USM", [] { MESSENGER_SendUSMEvent(20, 7, 4095, 10, 1); }, 0, 1, 3, 10, "ICE000000NUSM", "FFF20070000"},
            {"UFG", [] { MESSENGER_SendUFGEvent(kFog, 11); }, 0, 2, 3, 11, "IFGFOG001NUFG", "019101000"},
        });
}

// Three of the five calls get through. User 5 passes through attendance alone; the last two are
// sent after the always-send option is set, so the order of these lines matters. The second data
// digit is 0 for the panel and 2 for the keyfob.
TEST_F(UserActionGroup, ArmDisarmReportsFollowAttendanceAndTheAlwaysSendOption)
{
    vtllog::Capture log;
    MESSENGER_SendUCUEvent(0, 1, 0, 1);       // keypad user 0: dropped
    MESSENGER_SendUCUEvent(kMagnet, 1, 5, 1); // no arming device
    MESSENGER_SendUCUEvent(0, 2, 5, 2);       // attended user: sent
    shm->miscellaneous.miscellaneous_alwaysSendArmDisarm = 1;
    MESSENGER_SendUCUEvent(0, 3, 32, 3);        // the panel's user 32 shows as 998
    MESSENGER_SendUCUEvent(kKeyfob, 4, 999, 4); // keyfob
    ASSERT_TRUE(spy.waitForCount(3));
    EXPECT_FALSE(spy.waitForCount(4, std::chrono::milliseconds(300)));
    const std::vector<paneltest::SpyRecord> r = spy.records();
    EXPECT_EQ(textOf(r[0].data, 53, 8), "20000005");
    EXPECT_EQ(textOf(r[1].data, 53, 8), "30000998");
    EXPECT_EQ(textOf(r[2].data, 53, 8), "42000999");
    EXPECT_TRUE(log.contains("Not sending UCU : always send arm disarm option is disable"));
    EXPECT_TRUE(log.contains("Invalid device global ID: 6 "));
}

// Each panic produces three messages, so two calls make six. Their order is part of the check: the
// request to FRONTD goes out before the event itself, and the device manager's message comes after
// it.
TEST_F(UserActionGroup, PanicAsksFrontdFirstAndTheFogSignalInIts)
{
    spy.subscribe("Process/FRONTD_TOPIC");
    spy.subscribe("Process/DEVICE_MANAGER");
    // Set to 1 so that the final check can show that sending a panic clears it.
    shm->noDBParameters._posesePanicAcked = 1;
    shm->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_ITS;
    MESSENGER_SendUPSEvent(kKeyfob, RF_API_DEV_TYPE_UX3, 1, 4095);
    // The device type changes which number is reported for the same keyfob: with the UX3 type the
    // data carries 003, its local number, and with the panel type 017, its user.
    MESSENGER_SendUPSEvent(kKeyfob, kPanel, 0, 4095); // type 8: the keyfob's user
    ASSERT_TRUE(spy.waitForCount(6));
    const std::vector<paneltest::SpyRecord> r = spy.records();
    const std::vector<std::string> topics = {"Process/FRONTD_TOPIC", "Process/MSME", "Process/DEVICE_MANAGER",
                                             "Process/FRONTD_TOPIC", "Process/MSME", "Process/DEVICE_MANAGER"};
    for (size_t i = 0; i < topics.size(); ++i) {
        EXPECT_EQ(r[i].topic, topics[i]) << i;
    }
    EXPECT_EQ(r[0].sender, "LIBMESG");
    EXPECT_EQ(r[0].command, 0u);
    EXPECT_EQ(r[0].data, (std::vector<uint8_t>{51, 0}));
    // The text starts at 40 = 28 + 12, past the fields in front of the device part. Its data is 1,
    // device 003, then 101 and 000 because the keyfob has no radio reading.
    EXPECT_EQ(textOf(r[1].data, 40, 23), "SKFUX3KEYNUPS1003101000");
    EXPECT_EQ(textOf(r[4].data, 53, 4), "0017");
    EXPECT_EQ(r[2].command, 33u);
    EXPECT_EQ(r[2].data, (std::vector<uint8_t>{0, 70}));
    EXPECT_EQ(shm->noDBParameters._posesePanicAcked, 0);
}

// Several values lie just past one accepted in the golden test: USM 21 against 20, UAC method 3
// against 2, UCB 5 against 4. Session 77 marks the one accepted event; a refused event that got
// out would have arrived before it and taken index 0.
TEST_F(UserActionGroup, RefusalsPublishNothing)
{
    vtllog::Capture log;
    MESSENGER_SendUSMEvent(21, 0, 4095, 1, 0);
    // The last argument is the one refused here, with a message of its own; the golden test passes
    // 1 in that place.
    MESSENGER_SendUSMEvent(1, 0, 4095, 1, 2);
    MESSENGER_SendLSCEvent(33, 1, 0, 0, 0, 0, 1);
    MESSENGER_SendUACEvent(kReader, 3, 5, 1);
    MESSENGER_SendUCBEvent(5, 1);
    MESSENGER_SendUCFEvent(205, 1);
    MESSENGER_SendUPSEvent(kKeyfob, RF_API_DEV_TYPE_UX3, 2, 1);
    MESSENGER_SendUCBEvent(1, 77); // accepted, and last
    ASSERT_TRUE(spy.waitForCount(1));
    EXPECT_FALSE(spy.waitForCount(2, std::chrono::milliseconds(300)));
    EXPECT_EQ(spy.records()[0].data[16], 77);
    EXPECT_TRUE(log.contains("Invalid arguments USM event"));
    EXPECT_TRUE(log.contains("Invalid com fault 2 type"));
    EXPECT_TRUE(log.contains("Invalid arguments LSC event"));
    EXPECT_TRUE(log.contains("Invalid arguments UPS event"));
}

} // namespace
