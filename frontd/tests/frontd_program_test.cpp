// The installer's programming functions through the keypad engine: PROGRAM,
// the master code, the function and its parameters, as keys; what is stored
// and what frontd publishes.
#include "board_seams.h"
#include "frontd_keypad_fixture.h"
#include "upkeepd_vtl.h"
#include "vtllog_capture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace keypadtest;
using paneltest::SpyRecord;

class RecordingPower : public board::Power {
  public:
    int reboot(const char *) override
    {
        ++reboots;
        return 0;
    }
    std::atomic<int> reboots{0};
};

class Programming : public KeypadFixture {
  protected:
    void SetUp() override
    {
        KeypadFixture::SetUp();
        spy.subscribe("Process/UPKEEPD");
    }
    // PROGRAM, a code, then the digits of the function and its parameters.
    void program(unsigned entryCode, const std::string &digits)
    {
        in->newInput(BUTTONS_PROGRAM);
        code(entryCode);
        for (char c : digits) {
            in->newInput(Buttons::integer2nxp_buttons(static_cast<unsigned char>(c - '0')));
        }
    }
    static size_t notices(const std::vector<SpyRecord> &rs)
    {
        size_t n = 0;
        for (const SpyRecord &r : rs) {
            if (r.topic == "Process/UPKEEPD" && r.command == UPKEEPD_LAST_CFG_MODIFICATION) {
                EXPECT_EQ(r.sender, "UNDEF");
                EXPECT_EQ(r.data, (std::vector<uint8_t>{3, 0, 0, 0, 2, 0, 0, 0}));
                ++n;
            }
        }
        return n;
    }
};

TEST_F(Programming, UsersAreAddedChangedAndRemoved)
{
    vtllog::Capture capture;
    program(kMaster, "01"
                     "00"
                     "2580"
                     "1"); // add: user 00, PIN 2580, attendance
    std::vector<SpyRecord> seen = settle();
    const int32_t added = vtldb_findUserInterface(shm, 0, getHexValOfNums(2580u));
    ASSERT_EQ(added, 4); // after the master and the two code users
    EXPECT_EQ(shm->userInterfaces[added].userInterfaces_attendance, 1);
    EXPECT_EQ(shm->userInterfaces[added].userInterfaces_securityLevel, 1);
    EXPECT_EQ(eventsIn(seen), std::vector<std::string>{"PUI"});
    EXPECT_TRUE(contains(statesIn(seen), {254}));
    EXPECT_EQ(notices(seen), 1u);
    EXPECT_TRUE(capture.noneContains("2580"));

    program(kMaster, "01"
                     "02"
                     "1470"
                     "0"); // change user 2's PIN
    seen = settle();
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, getHexValOfNums(1470u)), 2);
    EXPECT_EQ(notices(seen), 1u);
    EXPECT_TRUE(capture.noneContains("1470"));

    program(kMaster, "01"
                     "33"
                     "1111"
                     "0");
    EXPECT_TRUE(capture.contains("error user 33 not present"));
    EXPECT_EQ(notices(settle()), 0u);
    // The master and the guard cannot be removed; user 4 can.
    program(kMaster, "01"
                     "01"
                     "0000");
    program(kMaster, "01"
                     "32"
                     "0000");
    EXPECT_TRUE(capture.contains("error user 1 cannot be removed"));
    EXPECT_TRUE(capture.contains("error user 32 cannot be removed"));
    program(kMaster, "01"
                     "04"
                     "0000");
    seen = settle();
    EXPECT_TRUE(capture.contains("user 4 removed."));
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, getHexValOfNums(2580u)), -1);
    EXPECT_EQ(notices(seen), 1u);
    EXPECT_EQ(eventsIn(seen), std::vector<std::string>{"PUI"});
}

TEST_F(Programming, ConfirmedFunctionsTimesAndOptions)
{
    // 05 asks, 05 again deletes every device; another key drops it.
    program(kMaster, "05");
    EXPECT_TRUE(in->m_confirmPending);
    in->newInput(BUTTONS_NUM_3);
    EXPECT_TRUE(periphdIn(settle(), 24).empty());
    program(kMaster, "0505");
    std::vector<SpyRecord> seen = settle();
    ASSERT_EQ(periphdIn(seen, 24).size(), 1u);
    EXPECT_EQ(periphdIn(seen, 24)[0].sender, "CPUI_MG");
    EXPECT_EQ(notices(seen), 1u);

    // Entry time 00 is refused; 45 is stored.
    const uint16_t entry = shm->timerDelay.timerDelay_entryTimer;
    program(kMaster, "06"
                     "00");
    seen = settle();
    EXPECT_EQ(shm->timerDelay.timerDelay_entryTimer, entry);
    EXPECT_TRUE(contains(statesIn(seen), {99}));
    EXPECT_EQ(notices(seen), 0u);
    program(kMaster, "06"
                     "45");
    EXPECT_EQ(shm->timerDelay.timerDelay_entryTimer, 45);
    program(kMaster, "07"
                     "50");
    EXPECT_EQ(shm->timerDelay.timerDelay_exitTimer, 50);
    EXPECT_EQ(notices(settle()), 2u);

    program(kMaster, "12"
                     "1");
    EXPECT_EQ(shm->panelParameters.panel_config_requirePinCode, 1);
    program(kMaster, "14"
                     "0");
    EXPECT_EQ(shm->sound.sound_entryExitBeepsInPanel, 0);
    program(kMaster, "22"
                     "1");
    seen = settle();
    EXPECT_EQ(eventsIn(seen), std::vector<std::string>{"PGL"});
    bool gsmLed = false;
    for (const SpyRecord &r : seen) {
        gsmLed = gsmLed || (r.topic == "Process/FRONTD_TOPIC" && r.command == FRONTD_GSM_LED && r.data[0] == 1);
    }
    EXPECT_TRUE(gsmLed);

    // The installer's test ends with the installation code, not with another.
    shm->panelParameters.panel_config_communicationMethod = 1;
    shm->otherParameters.panel_installationRandomCode = 4321;
    // (the messenger changes the method when it is asked on its topic).
    const auto methodRequests = [](const std::vector<SpyRecord> &rs) {
        size_t n = 0;
        for (const SpyRecord &r : rs) {
            n += r.topic == "Process/MSME" && r.data == std::vector<uint8_t>{3} ? 1 : 0;
        }
        return n;
    };
    settle();
    program(kMaster, "21"
                     "1234");
    seen = settle();
    EXPECT_EQ(methodRequests(seen), 0u);
    EXPECT_EQ(notices(seen), 0u);
    program(kMaster, "21"
                     "4321");
    seen = settle();
    EXPECT_EQ(methodRequests(seen), 1u);
    EXPECT_EQ(notices(seen), 1u);
    shm->panelParameters.panel_config_communicationMethod = 3; // as the messenger leaves it
    program(kMaster, "21");                                    // no longer in the installer's test
    EXPECT_TRUE(contains(statesIn(settle()), {99}));
}

TEST_F(Programming, TheLedTestRestoresTheCellularLed)
{
    shm->panelParameters.panel_config_enableCellularLed = 0;
    program(kMaster, "44");
    EXPECT_TRUE(in->m_ledTest);
    std::vector<SpyRecord> seen = settle();
    EXPECT_TRUE(contains(statesIn(seen), {FRONTD_STATE_TEST_LED_ON_STATE}));
    in->newInput(BUTTONS_STATUS); // any key's reset stops the test's timer
    seen = settle();
    EXPECT_TRUE(contains(statesIn(seen), {FRONTD_STATE_TEST_LED_OFF_STATE}));
    std::vector<uint8_t> last;
    for (const SpyRecord &r : seen) {
        if (r.topic == "Process/FRONTD_TOPIC" && r.command == FRONTD_GSM_LED) {
            last = r.data;
        }
    }
    EXPECT_EQ(last, std::vector<uint8_t>{0}); // back to the setting
}

TEST_F(Programming, TheSoftResetWantsTheStationsCode)
{
    RecordingPower power;
    board::ScopedPower usePower(power);
    std::snprintf(shm->passwords.password_cmsDtmfCode, sizeof shm->passwords.password_cmsDtmfCode, "%s", "9753");
    // The reboot waits 3 s on board time, a second at a time: step board
    // time until it comes or the real-time bound passes.
    const auto rebootedWithin = [&](std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (power.reboots == 0 && std::chrono::steady_clock::now() < deadline) {
            board_timeAdvance(250);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return power.reboots > 0;
    };
    program(kMaster, "92");                                // programming mode, not DTMF mode
    EXPECT_FALSE(rebootedWithin(std::chrono::seconds(2))); // far past the reboot's 3 s of board time
    program(9753, "92");
    EXPECT_TRUE(contains(statesIn(settle()), {254}));
    EXPECT_TRUE(rebootedWithin(std::chrono::seconds(30)));

    // The reboot's thread ends with the engine: no forced reboot follows.
    EXPECT_EQ(paneltest::threadsNamed(CPUI_Input::kRebootThreadName), 1);
    in.reset();
    EXPECT_EQ(paneltest::threadsNamed(CPUI_Input::kRebootThreadName), 0);
    const int reboots = power.reboots;
    ASSERT_EQ(board_timeAdvance(100000), 0); // past the forced reboots of a running loop
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(power.reboots, reboots);
}

} // namespace
