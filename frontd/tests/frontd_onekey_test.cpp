// The one-key functions and the door keys through the keypad engine: what
// each key sends to security, the station, periphd, the voice and Sigfox
// managers and frontd itself.
#include "frontd_keypad_fixture.h"
#include "rf_api_vtl.h"
#include "shmem_devices.h"

#include <gtest/gtest.h>

namespace {

using namespace keypadtest;
using paneltest::SpyRecord;

class OneKey : public KeypadFixture {
  protected:
    void SetUp() override
    {
        KeypadFixture::SetUp();
        spy.subscribe("Process/VOICE_MANAGER_TOPIC");
        spy.subscribe("Process/SIGFOX_MANAGER_TOPIC");
    }
    static std::vector<SpyRecord> on(const std::vector<SpyRecord> &rs, const std::string &topic, uint16_t command)
    {
        std::vector<SpyRecord> out;
        for (const SpyRecord &r : rs) {
            if (r.topic == topic && r.command == command) {
                out.push_back(r);
            }
        }
        return out;
    }
    void useLayout(uint8_t plastic)
    {
        shm->panelParameters.panel_config_plasticVersion = plastic;
        in->initialize();
        in->initModes();
        settle();
    }
};

TEST_F(OneKey, TheSosKeyRaisesThePanicEvenInsideADialogue)
{
    shm->panelParameters.panel_config_communicationMethod = 1; // the installer's test
    ASSERT_EQ(board_timeSetRate(1), 0);                        // its 150 ms pause runs on board time
    in->newInput(BUTTONS_PROGRAM);
    code(kMaster);
    ASSERT_TRUE(in->m_prgMode);
    settle();
    in->newInput(BUTTONS_TOP_LEFT);
    const std::vector<SpyRecord> seen = settle();
    const std::vector<Sec_input_msg> requests = securityRequestsIn(seen);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].partition, static_cast<uint32_t>(PARTITION_PANIC));
    EXPECT_EQ(requests[0].linkedPartition, static_cast<uint32_t>(MAX_PARTITION_ID));
    EXPECT_EQ(requests[0].command, static_cast<uint32_t>(SEC_PANIC_EVENT));
    EXPECT_EQ(requests[0].updatePrevState, 1);
    const std::vector<std::string> events = eventsIn(seen);
    EXPECT_EQ(events, (std::vector<std::string>{"UPS", "ICP", "ISC"}));
    const std::vector<SpyRecord> cameras = periphdIn(seen, 14);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].data[4], 2);
    EXPECT_FALSE(in->m_prgMode);
}

TEST_F(OneKey, MessageChimeNightAndSigfoxKeys)
{
    // No call request: the click, then the bad beep.
    in->newInput(BUTTONS_MID_LEFT_BOTTOM);
    std::vector<uint16_t> states = statesIn(settle());
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(std::vector<uint16_t>(states.end() - 2, states.end()), (std::vector<uint16_t>{96, 99}));
    // A call request is answered and its LED refreshed.
    shm->controlPanelStatus.callSDButtonStatus = 1;
    in->newInput(BUTTONS_MID_LEFT_BOTTOM);
    std::vector<SpyRecord> seen = settle();
    EXPECT_EQ(eventsIn(seen), std::vector<std::string>{"UCB"});
    EXPECT_EQ(shm->controlPanelStatus.callSDButtonStatus, 0);
    EXPECT_EQ(on(seen, "Process/FRONTD_TOPIC", FRONTD_CALL_BUTTON_REFRESH).size(), 1u);

    // The chime key toggles the chime at each press.
    const uint8_t chime = shm->controlPanelStatus.chimeButtonStatus;
    in->newInput(BUTTONS_MID_RIGHT_BOTTOM);
    EXPECT_NE(shm->controlPanelStatus.chimeButtonStatus, chime);
    in->newInput(BUTTONS_MID_RIGHT_BOTTOM);
    EXPECT_EQ(shm->controlPanelStatus.chimeButtonStatus, chime);
    EXPECT_EQ(on(settle(), "Process/FRONTD_TOPIC", FRONTD_CHIME_BUTTON_REFRESH).size(), 2u);

    in->newInput(BUTTONS_NUM_0_LONG_PRESS);
    seen = settle();
    const std::vector<SpyRecord> night = on(seen, "Process/FRONTD_TOPIC", FRONTD_NIGHT_MODE);
    ASSERT_EQ(night.size(), 1u);
    EXPECT_EQ(night[0].data, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(night[0].sender, "FRONTD");
    in->newInput(BUTTONS_STATUS_LONG_PRESS);
    seen = settle();
    ASSERT_EQ(on(seen, "Process/SIGFOX_MANAGER_TOPIC", 23).size(), 1u);
    EXPECT_EQ(on(seen, "Process/SIGFOX_MANAGER_TOPIC", 23)[0].sender, "CPUI_MG");
}

TEST_F(OneKey, TheCallKeysOfTheYodKeypad)
{
    in->newInput(BUTTONS_DIR_CALL); // phone 1
    std::vector<SpyRecord> calls = on(settle(), "Process/VOICE_MANAGER_TOPIC", 4);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, (std::vector<uint8_t>{0x01, 0xFE, 0, 0}));
    // Another plastic with the voice module idle: the key asks for the phone's digit; 0 is phone 10.
    shm->panelParameters.panel_config_plasticVersion = 1;
    shm->noDBParameters._voiceOperationMode = 16;
    in->newInput(BUTTONS_DIR_CALL);
    EXPECT_TRUE(in->m_confirmPending);
    EXPECT_TRUE(on(settle(), "Process/VOICE_MANAGER_TOPIC", 4).empty());
    in->newInput(BUTTONS_NUM_0);
    calls = on(settle(), "Process/VOICE_MANAGER_TOPIC", 4);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, (std::vector<uint8_t>{0x0A, 0xF5, 0, 0}));
    EXPECT_FALSE(in->m_confirmPending);
    in->newInput(BUTTONS_LEFT_BOTTOM);
    EXPECT_EQ(on(settle(), "Process/VOICE_MANAGER_TOPIC", 5).size(), 1u);
}

TEST_F(OneKey, TheDoorKeysOfTheXelNewKeypad)
{
    useLayout(4);
    // A lock linked for unlocking, learned and active.
    shm->panelParameters.panel_danalocks_linked_danalock_for_unlock = 1;
    Devices_s &lock = shm->Devices[RFOUTPUTS_GLOBAL_ID_OFFSET + 1];
    lock.deviceType = RF_API_DEV_TYPE_DANALOCK;
    lock.status._learned = LEARNED_STATE_LEARNED;

    // Outside the unlock window: the bad beep and nothing sent.
    in->newInput(BUTTONS_LEFT_BOTTOM);
    std::vector<SpyRecord> seen = settle();
    EXPECT_TRUE(periphdIn(seen, 68).empty());
    EXPECT_TRUE(contains(statesIn(seen), {99}));
    // A code opens the window: the key unlocks with the lock and the initiator.
    code(kMaster);
    EXPECT_EQ(in->getTimeStatusUnlockButtonActive(), CTIMER_RUNNING);
    settle();
    in->newInput(BUTTONS_LEFT_BOTTOM);
    seen = settle();
    const std::vector<SpyRecord> unlock = periphdIn(seen, 68);
    ASSERT_EQ(unlock.size(), 1u);
    EXPECT_EQ(unlock[0].data, (std::vector<uint8_t>{0, 1, 1}));
    EXPECT_TRUE(contains(statesIn(seen), {FRONTD_STATE_ECHO_DOOR_UNLOCK_STATE}));
    EXPECT_NE(in->getTimeStatusUnlockButtonActive(), CTIMER_RUNNING);

    // No PIN required: the lock key locks, as initiator 99.
    in->newInput(BUTTONS_MID_LEFT_BOTTOM);
    seen = settle();
    const std::vector<SpyRecord> locked = periphdIn(seen, 69);
    ASSERT_EQ(locked.size(), 1u);
    EXPECT_EQ(locked[0].data, (std::vector<uint8_t>{1, 0, 99}));
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorId, 9u);
    // A PIN required, all idle and the lock window closed: refused.
    shm->panelParameters.panel_config_requirePinCode = 1;
    in->newInput(BUTTONS_MID_LEFT_BOTTOM);
    seen = settle();
    EXPECT_TRUE(periphdIn(seen, 69).empty());
    EXPECT_TRUE(contains(statesIn(seen), {99}));

    // The light key only echoes; nothing ran, so the wrong-entry tone follows.
    in->newInput(BUTTONS_RIGHT_BOTTOM);
    const std::vector<uint16_t> states = statesIn(settle());
    EXPECT_TRUE(contains(states, {FRONTD_STATE_ECHO_LIGHT_BULB_STATE, FRONTD_STATE_FIRST_INSTALL_BEEP_STATE}));
}

} // namespace
