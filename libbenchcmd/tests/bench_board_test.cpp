// The board's bench commands: analogue inputs, GPIOs, revision straps,
// tamper and the clock.
#include "BenchBoard.h"

#include "TestUtil.h"
#include "zepboard_testing.h"

namespace benchtest {
namespace {

// A fixture class of its own makes these cases one suite, so the board is built once and shared by
// them.
class BoardCommands : public BenchCommands {};

TEST_F(BoardCommands, AnswerAndSendWhatTheirTableSays)
{
    // These readings stay in force for the rest of the suite; only its teardown clears them.
    zepboard::setReading("adc.2", 1000000);
    zepboard::setReading("gpio.5", 1);
    // The two straps have mirrored bit patterns, so a reply with its bits in the wrong order
    // fails: 0x0A is 1010, printed from D3 down to D0, and 0x05 is 0101, printed from ID3 down to
    // ID0.
    zepboard::setReading("hw_ver", 0x0A);
    zepboard::setReading("model_revision", 0x05);
    const auto tampered = [](shared_memory_s &s) { s.Devices[0].status._isTampered = 1; };
    // Row order matters: GPIO 18 is driven high by the row just before the one that reads it as
    // HIGH. The legal range of the third GPIO_INIT value depends on the direction: 2 is accepted
    // as a pull for an input (0) and refused as a level for an output (1). For CP_TAMPER the
    // argument selects the command number, 250 for open and 251 for close, while the data byte is
    // 1 both times.
    check({
        {"READ_ADC:2;", 4, "ADC 2: 1000000, VTL value: 4.322\n"},
        {"READ_ADC:0;", 6, "TEST_PG90_READ_ADC: Invalid ADC number: 0\n"},
        {"READ_ADC:4;", 6, "TEST_PG90_READ_ADC: Invalid ADC number: 4\n"},
        {"READ_ADC:", 2, "TEST_PG90_READ_ADC: received 0 params instead of 1.\n"},
        {"GPIO_INIT:17,0,2;", 4, "Set GPIO #17 Direction=0, Value=2\n"},
        {"GPIO_INIT:17,1,2;", 6, "TEST_PG90_GPIO_INIT: Received level 2, legal values [0=LOW,1=HIGH]\n"},
        {"GPIO_INIT:17,2,0;", 6, "TEST_PG90_GPIO_INIT: Received direction 2, legal values [0=IN,1=OUT]\n"},
        {"GPIO_INIT:17,0,3;", 6, "TEST_PG90_GPIO_INIT: Received pull value 3, legal values [0=DOWN,1=UP,2=NO PULL]\n"},
        {"GPIO_INIT:17,1;", 2,
         "TEST_PG90_GPIO_INIT: received 2 params instead of 3 (gpio number, direction, value).\n"},
        {"GPIO_INIT:18,1,1;", 4, "Set GPIO #18 Direction=1, Value=1\n"},
        {"GET_GPIO_LEVEL:18;", 4, "HIGH\n"},
        {"GET_GPIO_LEVEL:19;", 4, "LOW\n"},
        {"DETECT_UART:", 4, "UART cable connection detected\n"},
        {"PRINT_HW_REV:", 4, "HW Revision: 0xA [D3=1,D2=0,D1=1,D0=0]\n"},
        {"PRINT_MODEL_REV:", 4, "Model Revision: 0x5 [ID3=0,ID2=1,ID1=0,ID0=1]\n"},
        {"GET_QUB_PLUS_HW_REVISION:",
         4,
         "Qub Plus HW revision 1c",
         {},
         [](shared_memory_s &s) { s.panelParameters.qubPlusHwRevision = 0x1c; }},
        // Tamper: the test to periphd from its own sender, the simulation
        // as the panel's report.
        {"TAMPER_TEST_ON_OFF:1;", 4, "WALL TAMPER TEST MODE: ON\n", {to("Process/DEVICE_MANAGER", 51, {1}, "TEST_90")}},
        {"TAMPER_TEST_ON_OFF:", 2, "TEST_PG90_HARDEN_TAMPER_TEST_ON_OFF: received 0 params instead of 1.\n"},
        {"CP_TAMPER:1;", 4, "CP TAMPER SET: OPEN\n", {to("Process/DEVICE_MANAGER", 250, {1})}},
        {"CP_TAMPER:0;", 4, "CP TAMPER SET: CLOSE\n", {to("Process/DEVICE_MANAGER", 251, {1})}},
        {"CP_TAMPER:2,5;", 6, "TEST_PG90_CP_TAMPER: Invalid setting: 2, use [0=CLOSE, 1=OPEN]\n"},
        {"CP_TAMPER:", 2, "TEST_PG90_CP_TAMPER: received 0 params instead of 1. options are [0=CLOSE, 1=OPEN]\n"},
        {"READ_TAMPER:", 4, "Cp tamper is open\n", {}, tampered},
        {"WRITE_RTC:", 6, "TEST_PG90_WRITE_RTC: received 0 params instead of 1.\n"},
        {"WRITE_RTC:yesterday;", 4, "Set data and time are: yesterday \n"},
        // Hardware this board has not.
        {"ZWAVE_FW_VERSION:1,2,3;", 4, "Functionality not supported for this target\n"},
        {"BUZZER:", 4, "Functionality not supported for this target\n"},
        {"GET_GPIO_PULL:4;", 4, "Functionality not supported for this target\n"},
    });

    // A failing board call: status 5, the code in the log, no text.
    zepboard::setResult("get_adc", -5);
    // The reading for input 2 is still set, so the forced result alone turns the row that passed
    // above into a failure.
    check({{"READ_ADC:2;", 5, ""}});
    EXPECT_TRUE(log().contains("Error: get_adc returned -5"));
    // Forced results outlast the case, so without this a later ADC read in the suite would fail as
    // well.
    zepboard::clearResults();
}

// The clock is set through the board's seam only: on a simulated board the
// request is journalled and nothing of the machine changes.
TEST_F(BoardCommands, WritingTheClockReachesTheClockSeamOnly)
{
    check({{"WRITE_RTC:Mon Jan  1 12:30:00 2024;", 4, "Set data and time are: Mon Jan  1 12:30:00 2024 \n"}});
    // The reply only echoes the text it was given, so the journal is what shows that the request
    // reached the seam.
    const std::string journal = paneltest::readFile(board().path("/sim/seams.journal"));
    EXPECT_NE(journal.find("set-clock\t"), std::string::npos) << journal;
    // The time in the answer varies from run to run, so the leading '~' has only the fixed words
    // compared.
    check({{"READ_RTC:", 4, "~Current data and time are: "}});
}

} // namespace
} // namespace benchtest
