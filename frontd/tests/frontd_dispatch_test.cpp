// frontd's dispatcher in the test process, with the real Zep output and the
// keypad engine: records go in as the broker callback hands them over; what
// frontd publishes, plays, lights and logs is read back.
#include "CPUI_Zep_BeepsLeds.h"
#include "audiocodec_testing.h"
#include "frontd.h"
#include "frontd_keypad_fixture.h"
#include "vtllog_capture.h"
#include "zepboard_testing.h"

#include <nlohmann/json.hpp>

namespace {

using namespace keypadtest;
using CPUI_Zep_BeepsLeds::BeepsLeds;
using paneltest::SpyRecord;

class FrontdDispatch : public KeypadFixture {
  protected:
    void SetUp() override
    {
        KeypadFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        shm->noDBParameters._voiceOperationMode = CPUI_Zep_BeepsLeds::kVoiceIdle;
        for (const char *sound : {"SWITCH_BEEP.pcm", "GOOD_BEEP.pcm", "BAD_BEEP.pcm", "FIRST_INSTALL_BEEP.pcm"}) {
            board.writeFile(std::string(CPUI_Zep_BeepsLeds::kBeepsFolder) + sound, std::string(32, '\0'));
        }
        BeepsLeds::getInstance().startAudio();
        frontd::cpui_output = new CPUI_Output_Zep; // lives as long as the process, as in frontd
        frontd::cpui_input = in.get();
        settle();
    }

    static void deliver(uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data,
                        const char *sender = "TEST")
    {
        std::vector<uint8_t> bytes(VTL_MQTTPAYLOAD_HEADER_SIZE + data.size());
        vtl_encodePayload(bytes.data(), bytes.size(), sender, command, topicId, data.data(),
                          static_cast<uint32_t>(data.size()));
        program::Received r{};
        ASSERT_TRUE(program::decodeRecord(bytes.data(), bytes.size(), vtl_getTopicName(topicId), r));
        frontd::mqttMessageArrived(r);
    }
    static void key(uint8_t code, uint16_t command = 0)
    {
        deliver(TOPIC_FRONTD_TOPIC, command, {0, 0, 0, 0, 0, code}, "MDL_VTL");
    }
    static void indication(uint16_t id, const char *sender)
    {
        deliver(TOPIC_FRONTD_TOPIC, FRONTD_INDICATION, {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)},
                sender);
    }
    static void security(uint32_t partition, uint32_t update, uint32_t reason = MAX_UPDATE_STATE_FAIL_REASON)
    {
        Sec_mqtt_output_msg m{};
        m.partition = partition;
        m.updateCode = update;
        m.failReason = reason;
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&m);
        deliver(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, std::vector<uint8_t>(b, b + sizeof m), "SECURIT");
    }
};

TEST_F(FrontdDispatch, KeyPressesAndOpcodesOfTheOwnTopic)
{
    vtllog::Capture capture;
    key(46); // the highest key the link sends
    std::vector<SpyRecord> seen = settle();
    EXPECT_EQ(statesIn(seen).front(), 12);
    EXPECT_EQ(periphdIn(seen, 56).size(), 1u); // the inactivity window starts again
    key(47);
    key(BUTTONS_NUM_1, 1); // the link sends only key presses
    seen = settle();
    EXPECT_TRUE(statesIn(seen).empty());
    EXPECT_TRUE(periphdIn(seen, 56).empty());
    EXPECT_TRUE(capture.contains("CPUI_MGR_KEYPRESS_ON_NXP > INVALID BUTTON (47)"));
    EXPECT_TRUE(capture.contains("FRONTD_TOPIC > INVALID OPCODE/CMD_TYPE (1)"));
    for (uint16_t rejected : {11, 12, 14}) {
        deliver(TOPIC_FRONTD_TOPIC, rejected, {0, 0});
        EXPECT_TRUE(capture.contains("FRONTD_TOPIC > INVALID OPCODE/CMD_TYPE (" + std::to_string(rejected) + ")"));
    }

    // The microcontroller link's LED question is answered to the service port; another topic is logged.
    spy.subscribe("Process/SERIALD");
    deliver(TOPIC_MDL, 0, {17, 4, 0, 0, 0, 14});
    EXPECT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const SpyRecord &r) { return r.topic == "Process/SERIALD"; });
    }));
    deliver(TOPIC_UPKEEPD, 0, {});
    EXPECT_TRUE(capture.contains("Bad topic 13"));

    // The good-beep sequence: three good beeps half a second apart.
    audiocodec::clear();
    indication(254, "PERIPHD");
    uint64_t step = 1;
    for (int i = 0; i < 5 && audiocodec::plays().size() < 3; ++i) {
        const size_t before = audiocodec::plays().size();
        ASSERT_EQ(board_timeAdvance(step), 0);
        paneltest::waitUntil([&] { return audiocodec::plays().size() > before; }, std::chrono::seconds(10));
        step = 500;
    }
    // No fourth one.
    ASSERT_EQ(board_timeAdvance(500), 0);
    EXPECT_FALSE(paneltest::waitUntil([] { return audiocodec::plays().size() > 3; }, std::chrono::milliseconds(300)));
    const std::vector<audiocodec::Play> plays = audiocodec::plays();
    ASSERT_EQ(plays.size(), 3u);
    // Board time creeps at a thousandth of real time besides the steps.
    EXPECT_NEAR(static_cast<double>(plays[1].startMs - plays[0].startMs), 500, 20);
    EXPECT_NEAR(static_cast<double>(plays[2].startMs - plays[1].startMs), 500, 20);

    // In test mode only the test and service senders are shown.
    indication(125, "SERIALD");
    indication(FRONTD_STATE_BAD_BEEP_STATE, "PERIPHD");
    EXPECT_TRUE(capture.contains("Skeep state 0x63 during test mode"));
    const size_t bad = capture.count("Execute CPUI_BAD_BEEP_STATE");
    indication(FRONTD_STATE_BAD_BEEP_STATE, "PG90");
    indication(FRONTD_STATE_BAD_BEEP_STATE, "UNITTES");
    EXPECT_EQ(capture.count("Execute CPUI_BAD_BEEP_STATE"), bad + 2);
    EXPECT_EQ(capture.count("Skeep state 0x63 during test mode"), 1u);
    indication(126, "SERIALD");
}

TEST_F(FrontdDispatch, TheKeyboardLayoutFile)
{
    const std::string file = board.path(frontd::kLayoutFile);
    frontd::updateKeybLayout(nullptr); // no file: Yod
    EXPECT_EQ(shm->panelParameters.panel_config_plasticVersion, 3);
    board.writeFile(frontd::kLayoutFile, R"({"buttonLayout": "Xel_New", "wifiRegion": "EU", "leds": [1, 2]})");
    frontd::updateKeybLayout(nullptr);
    EXPECT_EQ(shm->panelParameters.panel_config_plasticVersion, 4);
    EXPECT_EQ(btnAnnexArm.keys, std::list<nxp_buttons>{BUTTONS_ANNEX_ARM}); // the Xel new keys
    EXPECT_EQ(in->commands().back()->name, "lightBulb");                    // the door and light keys

    // Opcode 13 stores the layout and changes only its key of the shared file (four bytes: the first counts).
    deliver(TOPIC_FRONTD_TOPIC, FRONTD_KEYPAD_LAYOUT, {3, 0, 0, 0});
    EXPECT_EQ(shm->panelParameters.panel_config_plasticVersion, 3);
    const nlohmann::json written = nlohmann::json::parse(paneltest::readFile(file));
    EXPECT_EQ(written, nlohmann::json::parse(R"({"buttonLayout": "yodLayout", "wifiRegion": "EU", "leds": [1, 2]})"));
    EXPECT_EQ(paneltest::readFile(file).back(), '\n');
    EXPECT_EQ(in->commands().back()->name, "serviceCall"); // the full key and the calls
    deliver(TOPIC_FRONTD_TOPIC, FRONTD_KEYPAD_LAYOUT, {4});
    EXPECT_EQ(nlohmann::json::parse(paneltest::readFile(file))["buttonLayout"], "xelNewLayout");
    frontd::updateKeybLayout(nullptr);
    EXPECT_EQ(shm->panelParameters.panel_config_plasticVersion, 4);
    // An unknown layout changes nothing.
    deliver(TOPIC_FRONTD_TOPIC, FRONTD_KEYPAD_LAYOUT, {9});
    EXPECT_EQ(shm->panelParameters.panel_config_plasticVersion, 4);
    EXPECT_EQ(nlohmann::json::parse(paneltest::readFile(file))["buttonLayout"], "xelNewLayout");
}

TEST_F(FrontdDispatch, SecurityChangesReachTheGuardCodeAndTheKeypad)
{
    vtllog::Capture capture;
    security(PARTITION_PANIC, SECURITY_UPDATE_TO_ALARM_STATE_CMD); // not for the SOS key
    security(PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    security(PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD); // not twice
    std::vector<SpyRecord> seen = settle();
    const std::vector<SpyRecord> reports = periphdIn(seen, 81);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].data, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(reports[0].sender, "CPUI_MG");
    const unsigned guard = shm->userInterfaces[USERINTERFACE_GUARD_ID].userInterfaces_pinCodeColor;
    EXPECT_EQ(shm->userInterfaces[USERINTERFACE_GUARD_ID].userInterfaces_active, 1);
    EXPECT_TRUE(capture.noneContains(std::to_string(guard)));
    EXPECT_EQ(CPUI_Input::getGuardPincodeState(), CPUI_Input::GUARD_PINCODE_VALID_FOR_DISARM);
    security(PARTITION_FULL, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    EXPECT_EQ(CPUI_Input::getGuardPincodeState(), CPUI_Input::GUARD_PINCODE_INVALID);
    EXPECT_EQ(shm->userInterfaces[USERINTERFACE_GUARD_ID].userInterfaces_active, 0);

    // The stop of an exit time for certification: the bad beep and the dialogue ends.
    code(kMaster);
    ASSERT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_READY);
    settle();
    security(PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, 19);
    EXPECT_TRUE(capture.contains("Execute CPUI_BAD_BEEP_STATE"));
    EXPECT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_OFF);
    EXPECT_TRUE(contains(statesIn(settle()), {37, 81, 76}));

    // The perimeter refused while the full arm's exit time will arm it: no LED changes.
    shm->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm = 1;
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_EXIT_TIME;
    shm->controlPanelStatus.partitions[PARTITION_PERIMETER].armedAfterAlarm = 1; // a refusal would light it
    zepboard::clearCalls();
    security(PARTITION_PERIMETER, SECURITY_UPDATE_STATE_FAIL_CMD, 5);
    EXPECT_TRUE(zepboard::ledHistory().empty());
    security(PARTITION_PERIMETER, SECURITY_UPDATE_STATE_FAIL_CMD, 4);
    EXPECT_FALSE(zepboard::ledHistory().empty());

    // The keypad's arming dialogue follows the exit time, then the arm.
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_DISARM;
    shm->controlPanelStatus.partitions[PARTITION_PERIMETER].armedAfterAlarm = 0;
    code(kMaster);
    key(BUTTONS_DAY_ARM);
    ASSERT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_WAIT_FOR_EXIT_TIME);
    security(PARTITION_DAY, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    EXPECT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_WAIT_FOR_ARM_DISARM_ENTRYTIME_ALARM);
    security(PARTITION_DAY, SECURITY_UPDATE_TO_ARM_STATE_CMD);
    EXPECT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_OFF);
    // Anything but the exit time ends a dialogue that waits for it.
    code(kMaster);
    key(BUTTONS_NIGHT_ARM);
    security(PARTITION_NIGHT, SECURITY_UPDATE_STATE_FAIL_CMD, 7);
    EXPECT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_OFF);
    // Commands other than 1 and unknown update codes are logged.
    deliver(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 2, std::vector<uint8_t>(32, 0));
    security(PARTITION_DAY, 9);
    EXPECT_TRUE(capture.contains("Bad cmd type (2) for topic SECURITY_UPDATE_STATE_TOPIC"));
    EXPECT_TRUE(capture.contains("Unknown update state (9) with SECURITY_SEND_EVENT_FROM_SECURITY_MANAGER"));
}

} // namespace
