// The keypad engine and its code-entry and arming commands in the test
// process: keys go in through newInput, what frontd publishes (indication
// requests, requests to security and periphd, monitoring events) is read on a
// real broker; board time stands nearly still, so timers fire when the test
// steps it.
#include "frontd_keypad_fixture.h"
#include "vtllog_capture.h"

#include <array>
#include <atomic>
#include <thread>

namespace {

using namespace keypadtest;
using paneltest::SpyRecord;

class Keypad : public KeypadFixture {};

TEST_F(Keypad, TheMasterCodeDisarmsThenTheDayKeyArms)
{
    code(kMaster);
    std::vector<SpyRecord> seen = settle();
    const std::vector<uint16_t> states = statesIn(seen);
    // Each digit: the operational LED, its echo, the key click; then the good beep.
    EXPECT_TRUE(contains(states, {12, 15, 96, 12, 17, 96, 12, 19, 96, 12, 21, 96, 98}));
    const std::vector<Sec_input_msg> requests = securityRequestsIn(seen);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].partition, static_cast<uint32_t>(MAX_PARTITION_ID));
    EXPECT_EQ(requests[0].linkedPartition, static_cast<uint32_t>(MAX_PARTITION_ID));
    EXPECT_EQ(requests[0].command, static_cast<uint32_t>(SEC_CMD_DISARM));
    EXPECT_EQ(requests[0].exitTime, 0);
    EXPECT_EQ(requests[0].updatePrevState, 1);
    EXPECT_EQ(requests[0].deviceId, 0u);
    // Everything idle: the keypad is ready to arm for 20 s.
    EXPECT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_READY);
    EXPECT_EQ(in->m_userType, CPUI_Input::AUTH_MASTER);
    EXPECT_EQ(in->m_armUser, 1u);
    EXPECT_EQ(in->globalTimer().GetInterval(), 20000);
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 1u); // the user; the keypad is kind 1
    // security's answer: the disarm of a partition is reported for the user.
    securityUpdate(PARTITION_DAY, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    EXPECT_EQ(eventsIn(settle()), std::vector<std::string>{"UCU"});

    in->newInput(BUTTONS_DAY_ARM); // an arming key keeps the dialogue
    seen = settle();
    const std::vector<Sec_input_msg> arm = securityRequestsIn(seen);
    ASSERT_EQ(arm.size(), 1u);
    EXPECT_EQ(arm[0].partition, static_cast<uint32_t>(PARTITION_DAY));
    EXPECT_EQ(arm[0].command, static_cast<uint32_t>(SEC_CMD_ARM_PARTITION));
    EXPECT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_WAIT_FOR_EXIT_TIME);
    // The exit time starts: reported once, the arm counter of the user counts it.
    const uint8_t armsBefore = shm->userInterfaces[1].userInterfaces_numOfConnections;
    securityUpdate(PARTITION_DAY, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    EXPECT_EQ(eventsIn(settle()), std::vector<std::string>{"UCU"});
    EXPECT_EQ(shm->userInterfaces[1].userInterfaces_numOfConnections, armsBefore + 1);

    // Something armed and the full partition in alarm: the code disarms,
    // reports the restore once and leaves no dialogue.
    shm->controlPanelStatus.partitions[PARTITION_DAY].state = STATE_ARM;
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ALARM;
    code(kStandard);
    seen = settle();
    EXPECT_EQ(eventsIn(seen), std::vector<std::string>{"UCC"});
    EXPECT_EQ(securityRequestsIn(seen).size(), 1u);
    EXPECT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_OFF);
}

TEST_F(Keypad, TheDuressCodeDisarmsEverythingAndReportsSilently)
{
    vtllog::Capture capture;
    ASSERT_EQ(board_timeSetRate(1), 0); // the duress report's pause runs on board time
    code(kDuress);
    const std::vector<SpyRecord> seen = settle();
    const std::vector<Sec_input_msg> requests = securityRequestsIn(seen);
    ASSERT_EQ(requests.size(), 8u);
    for (uint32_t p = 0; p < 8; ++p) {
        EXPECT_EQ(requests[p].partition, p);
        EXPECT_EQ(requests[p].command, static_cast<uint32_t>(SEC_CMD_DISARM_PARTITION));
        EXPECT_EQ(requests[p].updatePrevState, p == 0 ? 1 : 0); // only the first records the change time
    }
    EXPECT_EQ(eventsIn(seen), (std::vector<std::string>{"UDS", "INI"}));
    const std::vector<SpyRecord> cameras = periphdIn(seen, 14);
    ASSERT_EQ(cameras.size(), 1u);
    ASSERT_EQ(cameras[0].data.size(), 12u);
    uint32_t reason = 0;
    std::memcpy(&reason, cameras[0].data.data() + 4, 4);
    EXPECT_EQ(reason, 3u);
    EXPECT_EQ(cameras[0].data[8], 999 & 0xFF);
    EXPECT_EQ(in->m_armUser, 999u);
    EXPECT_EQ(in->m_userType, CPUI_Input::AUTH_DURESS);
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 99u);
    EXPECT_TRUE(capture.noneContains(std::to_string(kDuress)));
}

TEST_F(Keypad, FiveWrongCodesLockTheDigitsForTenMinutes)
{
    vtllog::Capture capture;
    code(1111);
    code(2222);
    code(3333);
    // Master codes guessed behind the pinhole count into the same lock-out.
    in->newInput(BUTTONS_PROGRAM);
    EXPECT_TRUE(in->m_pinHoleAccess);
    code(4444);
    EXPECT_FALSE(in->m_digitsDisabled);
    in->newInput(BUTTONS_PROGRAM);
    code(5555);
    std::vector<SpyRecord> seen = settle();
    EXPECT_TRUE(in->m_digitsDisabled);
    EXPECT_EQ(userCodeCommand()->wrongCodes(), 5u);
    EXPECT_EQ(eventsIn(seen), std::vector<std::string>{"UCF"});
    const std::vector<SpyRecord> cameras = periphdIn(seen, 14);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].data[4], 4); // reason: the fifth wrong code
    EXPECT_TRUE(securityRequestsIn(seen).empty());
    EXPECT_TRUE(capture.contains("received unknown PIN code (Error 5 / 5)"));
    for (const char *guess : {"1111", "2222", "3333", "4444", "5555"}) {
        EXPECT_TRUE(capture.noneContains(guess));
    }

    // During the lock-out a digit is echoed and refused; even the master code does nothing.
    code(kMaster);
    seen = settle();
    const std::vector<uint16_t> refused = statesIn(seen);
    EXPECT_TRUE(contains(refused, {12, 15, 99}));
    EXPECT_EQ(std::count(refused.begin(), refused.end(), 96), 0);
    EXPECT_TRUE(securityRequestsIn(seen).empty());

    ASSERT_EQ(board_timeAdvance(600 * 1000 + 100), 0);
    ASSERT_TRUE(paneltest::waitUntil([&] { return !in->m_digitsDisabled; }, std::chrono::seconds(10)));
    ASSERT_TRUE(paneltest::waitUntil([&] { return userCodeCommand()->wrongCodes() == 0; }, std::chrono::seconds(5)));
    code(kMaster);
    EXPECT_EQ(securityRequestsIn(settle()).size(), 1u);
}

TEST_F(Keypad, TheGuardCodeIsIssuedOnceAndDisarmsWhatIsArmed)
{
    vtllog::Capture capture;
    in->sendGuardPincode(PARTITION_PANIC); // never after the SOS key
    in->sendGuardPincode(PARTITION_FULL);
    in->sendGuardPincode(PARTITION_FULL); // not twice
    std::vector<SpyRecord> seen = settle();
    const std::vector<SpyRecord> reports = periphdIn(seen, 81);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].data, (std::vector<uint8_t>{0, 0, 0, 0}));
    const userinterfaces_tbl_t &guard = shm->userInterfaces[USERINTERFACE_GUARD_ID];
    const unsigned pin = guard.userInterfaces_pinCodeColor;
    EXPECT_GE(pin, 1000u);
    EXPECT_LE(pin, 9999u);
    EXPECT_NE(pin, kMaster);
    EXPECT_NE(pin, kDuress);
    EXPECT_EQ(guard.userInterfaces_active, 1);
    EXPECT_EQ(CPUI_Input::getGuardPincodeState(), CPUI_Input::GUARD_PINCODE_VALID_FOR_DISARM);
    EXPECT_TRUE(capture.contains("Skip sending additional IGC (already sent)"));
    EXPECT_TRUE(capture.noneContains(std::to_string(pin)));
    // No code in use is ever drawn.
    for (unsigned p : {kMaster, kStandard, kAccess, kDuress}) {
        EXPECT_TRUE(CPUI_Input::isDuplicatedPin(shm, p));
    }

    // Valid for disarm: what is not disarmed is disarmed, one change time for the loop.
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ALARM;
    code(pin);
    seen = settle();
    std::vector<Sec_input_msg> requests = securityRequestsIn(seen);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].partition, static_cast<uint32_t>(PARTITION_FULL));
    EXPECT_EQ(requests[0].updatePrevState, 1);
    EXPECT_EQ(requests[1].partition, static_cast<uint32_t>(PARTITION_24_HOURS));
    EXPECT_EQ(requests[1].updatePrevState, 0);
    EXPECT_EQ(CPUI_Input::getGuardPincodeState(), CPUI_Input::GUARD_PINCODE_DISARM_PENDING);

    // The disarm makes it valid for arming: the code now opens the ready step.
    in->clearGuardPincode();
    EXPECT_EQ(CPUI_Input::getGuardPincodeState(), CPUI_Input::GUARD_PINCODE_VALID_FOR_ARM);
    code(pin);
    EXPECT_EQ(in->m_userType, CPUI_Input::AUTH_GUARD);
    EXPECT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_READY);
    // Ten seconds later the next clearing invalidates it and the guard user is deactivated.
    ASSERT_EQ(board_timeAdvance(10 * 1000), 0);
    in->clearGuardPincode();
    EXPECT_EQ(CPUI_Input::getGuardPincodeState(), CPUI_Input::GUARD_PINCODE_INVALID);
    EXPECT_EQ(shm->userInterfaces[USERINTERFACE_GUARD_ID].userInterfaces_active, 0);
    settle();
    code(shm->userInterfaces[USERINTERFACE_GUARD_ID].userInterfaces_pinCodeColor); // inactive: ignored, not counted
    seen = settle();
    EXPECT_TRUE(securityRequestsIn(seen).empty());
    EXPECT_EQ(userCodeCommand()->wrongCodes(), 0u);
    EXPECT_TRUE(capture.contains("guard pincode is state INVALID. Ignoring"));
}

TEST_F(Keypad, AnAccessOnlyUsersPartitionKeyReportsTheAccess)
{
    code(kAccess);
    std::vector<SpyRecord> seen = settle();
    EXPECT_EQ(in->m_userType, CPUI_Input::AUTH_ACCESS_ONLY);
    EXPECT_EQ(periphdIn(seen, 14).size(), 1u); // attendance picture, reason 19
    in->newInput(BUTTONS_DAY_ARM);
    seen = settle();
    EXPECT_TRUE(securityRequestsIn(seen).empty());
    EXPECT_EQ(eventsIn(seen), std::vector<std::string>{"UAC"});
    EXPECT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_OFF);
}

// Rows day, night, perimeter and annex of the rights, per user type, with a
// PIN required: the partition key inside a ready dialogue runs or not.
TEST_F(Keypad, ThePartitionKeysFollowTheRightsOfEachUserType)
{
    shm->panelParameters.panel_config_requirePinCode = 1;
    const struct {
        sec_partition partition;
        nxp_buttons key;
        std::array<int, 9> allowed; // by user type 0 to 8
    } rows[] = {
        {PARTITION_DAY, BUTTONS_DAY_ARM, {0, 1, 1, 0, 0, 1, 0, 1, 1}}, // access only: the report key
        {PARTITION_NIGHT, BUTTONS_NIGHT_ARM, {0, 1, 1, 0, 0, 0, 0, 1, 1}},
        {PARTITION_PERIMETER, BUTTONS_PER_ARM, {0, 1, 1, 1, 0, 0, 0, 1, 1}},
        {PARTITION_ANNEX, BUTTONS_RIGHT_BOTTOM, {0, 0, 0, 0, 0, 0, 1, 1, 0}},
    };
    for (const auto &row : rows) {
        for (uint32_t u = 0; u < 9; ++u) {
            armDisarmPartition key("key", Buttons{row.key}, row.partition);
            in->setArmMode(static_cast<CPUI_Input::user_type>(u), CPUI_Input::ARM_MODE_READY, 2);
            EXPECT_EQ(key.cmdRunAllowed(), row.allowed[u] == 1)
                << stringFromSec_partition(row.partition) << " " << CPUI_Input::userTypeName(u);
            if (row.allowed[u] == 0) {
                EXPECT_EQ(in->m_armStep, CPUI_Input::ARM_MODE_OFF); // a refusal ends the dialogue
            }
        }
    }
    // Without a dialogue a PIN is required: no key arms.
    in->initModes();
    armDisarmPartition day("day", btnDayArm, PARTITION_DAY);
    EXPECT_FALSE(day.cmdRunAllowed());
    // Without a PIN required the day key arms at once as the master; the annex never does.
    shm->panelParameters.panel_config_requirePinCode = 0;
    in->newInput(BUTTONS_DAY_ARM);
    std::vector<Sec_input_msg> requests = securityRequestsIn(settle());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].partition, static_cast<uint32_t>(PARTITION_DAY));
    EXPECT_EQ(in->m_armUser, 1u);
    in->initModes();
    in->newInput(BUTTONS_RIGHT_BOTTOM);
    EXPECT_TRUE(securityRequestsIn(settle()).empty());
    // The Yod full key with nothing armed has nothing to disarm.
    vtllog::Capture capture;
    in->newInput(BUTTONS_FULL_ARM_DISARM);
    EXPECT_TRUE(capture.contains("armDisarmPartitionFull : Nothing to disarm"));
}

TEST_F(Keypad, TheDialogueBetweenKeys)
{
    // A key no command takes, outside any dialogue: the wrong-entry tone.
    in->newInput(BUTTONS_LIGHT_BULB);
    EXPECT_EQ(statesIn(settle()).back(), 102);
    // The pinhole key opens 45 s for the master code.
    in->newInput(BUTTONS_PROGRAM);
    EXPECT_TRUE(in->m_pinHoleAccess);
    EXPECT_EQ(in->globalTimer().GetInterval(), 45000);
    code(kMaster);
    EXPECT_TRUE(in->m_prgMode);
    EXPECT_EQ(in->m_userType, CPUI_Input::AUTH_MASTER);
    // A digit inside programming keeps the dialogue; the key timer ends it after 10 s.
    in->newInput(BUTTONS_NUM_1);
    EXPECT_TRUE(in->m_prgMode);
    settle();
    ASSERT_EQ(board_timeAdvance(10 * 1000 + 100), 0);
    // The expiry runs in its timer's thread: wait for what it publishes.
    ASSERT_TRUE(spy.waitFor(
        [](const std::vector<SpyRecord> &rs) {
            return contains(statesIn(rs), {37, 81, 76});
        },
        std::chrono::seconds(10)));
    {
        std::lock_guard<std::recursive_mutex> lock(CPUI_Input::engineMutex());
        EXPECT_FALSE(in->m_prgMode);
    }
    settle();
    // While the learn mode waits for its choice, another digit is swallowed.
    in->setLearnMode(CPUI_Input::LEARN_WAIT_CHOICE, 40000);
    in->newInput(BUTTONS_NUM_7);
    EXPECT_EQ(in->m_learnState, CPUI_Input::LEARN_DEVICE);
    EXPECT_EQ(statesIn(settle()), std::vector<uint16_t>{12});
    // Leaving a learn mode tells periphd to end it.
    in->initModes();
    EXPECT_EQ(periphdIn(settle(), 6).size(), 1u);
}

// Timer expiries run in threads of their own while keys arrive: the engine
// serialises them, so a reset never lands inside a walk of the candidates.
TEST_F(Keypad, TimerExpiriesDuringKeysNeverBreakTheWalk)
{
    std::atomic<bool> stop{false};
    std::thread timers([&] {
        while (!stop) {
            for (CTimer<CPUI_Input> *timer : {&in->globalTimer(), &in->keyTimer()}) {
                const sigval value = timer->GetSigval();
                if (value.sival_ptr != nullptr) {
                    CTimer<CPUI_Input>::TimerThreadFunc(value); // as the timer's own expiry thread would
                }
            }
        }
    });
    const nxp_buttons keys[] = {BUTTONS_NUM_1,   BUTTONS_NUM_3, BUTTONS_PROGRAM, BUTTONS_NUM_5,
                                BUTTONS_DAY_ARM, BUTTONS_NUM_7, BUTTONS_STATUS,  BUTTONS_NUM_9};
    for (int i = 0; i < 400; ++i) {
        in->newInput(keys[i % 8]);
    }
    stop = true;
    timers.join();
    settle();
    SUCCEED();
}

} // namespace
