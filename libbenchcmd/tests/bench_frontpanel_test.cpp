// The front panel's bench commands: indications, LEDs, keys, sounds and the
// internal siren.
#include "BenchBoard.h"

#include "TestUtil.h"
#include "zepboard_testing.h"

#include <algorithm>

namespace benchtest {
namespace {

// Short names for the product column of the table below. A row that names no product leaves the
// choice to the bench's default.
constexpr unsigned kQubp = PRODUCT_CODENAME_QUBP;
constexpr unsigned kHax = PRODUCT_CODENAME_HAX;
constexpr unsigned kXel = PRODUCT_CODENAME_XEL;

// A key press as MDL_VTL would send it: five zero bytes, then the key code in the sixth.
Message key(uint8_t code)
{
    return to("Process/FRONTD_TOPIC", 0, {0, 0, 0, 0, 0, code}, "MDL_VTL");
}

// The plastic version selects the front, and with it the key mapping and the layout name. The
// table uses 4 for the 25-key front and 1 for another one.
void plastic(shared_memory_s &shm, uint8_t version)
{
    shm.panelParameters.panel_config_plasticVersion = version;
}

class FrontPanelCommands : public BenchCommands {};

// Key codes are typed in hex and durations in milliseconds. On the 25-key front 5 becomes key 1,
// and 3500 ms adds 25, which gives 26; 7 becomes 15 and, at 100 ms, stays 15. On the other front
// 0f goes through as 15, and 2999 ms is still a short press.
TEST_F(FrontPanelCommands, AnswerAndSendWhatTheirTableSays)
{
    const auto fullFront = [](shared_memory_s &s) { plastic(s, 4); };
    const auto otherFront = [](shared_memory_s &s) { plastic(s, 1); };
    // After the preparing function a row may name a product and a last number. With 1 there, the
    // parameters are the microcontroller's values, to be put into words: 0a,2,1 becomes led 10,
    // green, blinking fast. Without it the command ends in status 7 with its parameter as the
    // reply, still to be asked of the microcontroller. On Xel 3500 ms is sent as 3, because the
    // part of a second is dropped.
    check({
        // Keys: the 25-key front remaps, a long press adds 25.
        {"PRESS_BUTTON:5,3500;",
         4,
         "Received button1 = BUTTONS_RIGHT_BOTTOM duration = 3500\nOk\n",
         {key(26)},
         fullFront},
        {"PRESS_BUTTON:7,100;",
         4,
         "Received button1 = BUTTONS_MID_LEFT_BOTTOM duration = 100\nOk\n",
         {key(15)},
         fullFront},
        {"PRESS_BUTTON:16,100;", 4, "Received button1 = BUTTONS_OPEN_DOOR duration = 100\nOk\n", {key(8)}, fullFront},
        {"PRESS_BUTTON:8,100;", 6, "TEST_PG90_PRESS_BUTTON - 0x08: feature removed.\n", {}, fullFront},
        {"PRESS_BUTTON:16,100;", 6, "TEST_PG90_PRESS_BUTTON - 0x16: invalid buttons.\n", {}, otherFront},
        {"PRESS_BUTTON:0f,2999;",
         4,
         "Received button1 = BUTTONS_DIR_CALL duration = 2999\nOk\n",
         {key(15)},
         otherFront},
        {"PRESS_BUTTON:5;", 2, "TEST_PG90_PRESS_BUTTON: received 1 params instead of 2.\n"},
        // On Xel a press of the panel's button, in whole seconds.
        {"PRESS_BUTTON:3500;",
         4,
         "Received duration (msec) = 3500\nOk\n",
         {to("Process/DEVICE_MANAGER", 59, u32(3))},
         nullptr,
         kXel},
        {"PRESS_BUTTON:1,3500;",
         2,
         "TEST_PG90_PRESS_BUTTON: received 2 params instead of 1 (duration)\n",
         {},
         nullptr,
         kXel},
        // LEDs: from the shared record on Hax and Xel, from the
        // microcontroller on Qub+ and Zep.
        {"GET_LED_STATUS:0G;", 6, "0G is not a valid hex number."},
        {"GET_LED_STATUS:0a;", 7, "0a"},
        {"GET_LED_STATUS:", 6, "TEST_PG90_GET_LED_STATUS: received 0 params instead of 1.\n", {}, nullptr, kQubp},
        {"GET_LED_STATUS:0a,2,1;",
         4,
         "Led 10 (0x0a) : color=2 (green) blink=1 (fast)\n",
         {},
         nullptr,
         PRODUCT_CODENAME_ZEP,
         1},
        {"GET_LED_STATUS:",
         4,
         "Led : status=7 (blink red/green)\n",
         {},
         [](shared_memory_s &s) { s.controlPanelStatus.ledStatus = 7; },
         kXel},
        {"GET_LED_STATUS:1;", 3, "Get Led Status - too many parameters\n", {}, nullptr, kHax},
        {"GET_ALL_LED_STATUS:1;", 3, ""},
        {"GET_ALL_LED_STATUS:", 7, ""},
        {"GET_ALL_LED_STATUS:all green;", 4, "all green", {}, nullptr, PRODUCT_CODENAME_ZEP, 1},
        {"TEST_LEDS:2a;", 4, "test leds 0x2a\n", {indication(12), indication(0x2a)}},
        {"TEST_LEDS:2a;", 2, "Qub+ command only.", {}, nullptr, kHax},
        {"TEST_ALL_LEDS:3;", 4, "", {indication(125), indication(123)}},
        {"TEST_ALL_LEDS:2;", 5, ""},
        {"TEST_ALL_LEDS:", 2, "TEST_PG90_HARDEN_TEST_ALL_LEDS: received 0 params instead of 1.\n"},
        {"TEST_GSM_LED:1;", 4, "gsm led test 1\n", {indication(12), to("Process/FRONTD_TOPIC", 9, u16(1))}},
        {"TEST_GSM_LED:2;", 5, "wrong led mode 2\n"},
        {"TEST_GSM_LED:", 2, ""},
        {"QRX2M_LEDS_RED_ON:", 4, "", {indication(125), indication(134)}},
        {"QRX2M_LEDS_YELLOW_OFF:x;", 4, "", {indication(136), indication(126)}},
        {"ENTER_EXIT_ZEP_SINGLE_LED:1;", 4, "", {indication(125)}},
        {"ENTER_EXIT_ZEP_SINGLE_LED:1,2;", 6,
         "TEST_PG90_HARDEN_ENTER_EXIT_ZEP_SINGLE_LED: received 2 params instead of 1.\n"},
        {"ENTER_EXIT_ZEP_SINGLE_LED:2;", 6, "Parameter is not boolean 2\n"},
        {"ZEP_SINGLE_LED:26,1;", 6, "Parameter is illegal 26\n"},
        {"ZEP_SINGLE_LED:001,1;", 6, "Parameter is illegal 0\n"},
        {"ZEP_SINGLE_LED:3,2;", 6, "Parameter is not boolean 2\n"},
        {"TEST_BUTTONS:x;", 6, ""},
        {"TEST_BUTTONS:1,1;", 2, "TEST_PG90_HARDEN_TEST_BUTTONS: received 2 params instead of 1.\n"},
        // Sounds and the internal siren.
        {"TEST_AUDIO:6;", 4, "", {to("Process/FRONTD_TOPIC", 10, {6})}},
        {"TEST_AUDIO:7;", 6, "TEST_PG90_HARDEN_TEST_AUDIO: invalid sample num (7).\n"},
        {"TEST_AUDIO:", 3, "TEST_PG90_HARDEN_TEST_AUDIO: received 0 params instead of 1.\n"},
        {"INTERNAL_SIREN_ON_OFF:1;",
         4,
         "Command START for security siren was sent to dev_mgr",
         {to("Multicast/SIRENS_TOPIC", 4, {0, 0, 1, 0, 1, 30})}},
        {"INTERNAL_SIREN_ON_OFF:2;",
         4,
         "Command START for safety siren was sent to dev_mgr",
         {to("Multicast/SIRENS_TOPIC", 4, {0, 0, 1, 0, 2, 180})}},
        {"INTERNAL_SIREN_ON_OFF:0;",
         4,
         "Command STOP for internal sirens was sent to dev_mgr",
         {to("Multicast/SIRENS_TOPIC", 5)}},
        {"INTERNAL_SIREN_ON_OFF:3;", 6, ""},
        {"SET_INTERNAL_SIREN_VOLUME:10;",
         4,
         "The request to change the volume level to 10 has been sent",
         {to("Multicast/SIRENS_TOPIC", 8, u32(10))}},
        {"SET_INTERNAL_SIREN_VOLUME:11;", 6, ""},
        {"ALARM_ON:", 4, "Send  ALARN_ON  Command\n", {indication(96)}},
        {"ALARM_OFF:", 4, "stopEeBeeps  Send ALARM OFF command \n"},
        // The keypad layout.
        {"SET_BUTTON_LAYOUT_TYPE:Xel_New;",
         4,
         "Buttons layout type is now Xel_New",
         {to("Process/FRONTD_TOPIC", 13, u32(4))}},
        {"SET_BUTTON_LAYOUT_TYPE:Qub;", 6, "Unknown layout type [Qub]"},
        {"GET_BUTTON_LAYOUT_TYPE:", 4, "Buttons layout type is Xel_New", {}, fullFront},
        {"GET_BUTTON_LAYOUT_TYPE:", 4, "Buttons layout type is Yod", {}, otherFront},
    });
}

// The LED command has to come last, since the check below looks at the latest call of the board.
// 25 is the highest LED accepted: the table above refuses 26, and also 001, which it reports as 0.
TEST_F(FrontPanelCommands, TheButtonTestModeIsStoredAndTheZepLedDriven)
{
    check({{"TEST_BUTTONS:1;", 4, ""}, {"ZEP_SINGLE_LED:25,1;", 4, ""}});
    // The command answers with an empty text, so the stored mode is the one sign that it was
    // carried out.
    EXPECT_EQ(shared().noDBParameters._testButtonsMode, 1);
    // The LED number and its state reach the board's driver unchanged, as one call.
    EXPECT_EQ(zepboard::calls().back(), (zepboard::Call{"set_zep_led", "25, 1", 0}));
}

// The end of the LED test also starts frontd afresh through process control.
TEST_F(FrontPanelCommands, TheEndOfTheLedTestRestartsFrontd)
{
    // Held by reference, because the journal is read from the same supervisor before and after the
    // command.
    paneltest::SimSupervisor &pcd = supervisor();
    // FRONTD has to report ready first, so that the terminate request meets a running process and
    // can succeed with 0. If the wait fails, the supervisor's output is printed to show how far it
    // came.
    ASSERT_TRUE(pcd.waitForJournal([](const std::vector<paneltest::SupervisorCall> &j) {
        return std::any_of(j.begin(), j.end(), [](const paneltest::SupervisorCall &c) {
            return c.caller == "FRONTD" && c.call == "ready";
        });
    })) << pcd.output();
    // The end of the test undoes the start: the table above expects 125 and 123 for
    // TEST_ALL_LEDS:3, and here 126 and 124 come first, followed by 12 and a message to
    // Process/MDL.
    check({{"TEST_ALL_LEDS:0;",
            4,
            "",
            {indication(126), indication(124), indication(12), to("Process/MDL", 0, {6, 3, 0, 0, 0, 0})}}});
    // The journal also holds the supervisor's own calls and those about other processes. Keeping
    // just the terminate and start requests for FRONTD that came from elsewhere leaves what the
    // command itself asked for.
    std::vector<paneltest::SupervisorCall> mine;
    for (const paneltest::SupervisorCall &c : pcd.journal()) {
        if (c.caller != "supervisor" && c.name == "FRONTD" && (c.call == "terminate" || c.call == "start")) {
            mine.push_back(c);
        }
    }
    // An exact count shows that nothing was asked twice, and the assertion ends the test before
    // the entries are read by index.
    ASSERT_EQ(mine.size(), 2u);
    // The order matters: the running process has to end before a new one is started.
    EXPECT_EQ(mine[0].call, "terminate");
    // Results are kept in the journal as text, hence "0" and not the number.
    EXPECT_EQ(mine[0].result, "0");
    EXPECT_EQ(mine[1].call, "start");
    EXPECT_EQ(mine[1].result, "0");
}

} // namespace
} // namespace benchtest
