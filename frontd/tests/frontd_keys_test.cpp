// The keypad's vocabulary: key names, groups, the digit conversions and the
// sequence matcher, with a real broker for the good beep a sequence asks for.
#include "CPUI_Keys.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "vtlmqttc.h"

#include <gtest/gtest.h>

namespace {

// A command whose gate the test sets.
class TestCommand : public Command {
  public:
    TestCommand(std::vector<Buttons> sequence) : Command("test", std::move(sequence)) {}
    bool cmdRunAllowed() override { return allowed; }
    void cmdRun() override {}
    bool allowed = true;
};

TEST(Keys, NamesGroupsAndDigits)
{
    EXPECT_EQ(buttonName(BUTTONS_FULL_ARM_DISARM, 3), "BUTTONS_FULL_ARM_DISARM");
    EXPECT_EQ(buttonName(BUTTONS_FULL_ARM_DISARM, 4), "BUTTONS_ANNEX_ARM");
    EXPECT_EQ(buttonName(BUTTONS_DIR_CALL + BUTTONS_LONG_PRESS_OFFSET, 4), "BUTTONS_TOP_RIGHT_LONG_PRESS");
    EXPECT_EQ(buttonName(BUTTONS_NUM_0_LONG_PRESS, 3), "BUTTONS_NUM_0_LONG_PRESS");
    EXPECT_EQ(buttonName(SOUND_GOOD_BEEP_DUMMY_PRESS, 3), "SOUND_GOOD_BEEP_DUMMY_PRESS");

    const Buttons code(1234u);
    EXPECT_EQ(code.keys, (std::list<nxp_buttons>{BUTTONS_NUM_1, BUTTONS_NUM_2, BUTTONS_NUM_3, BUTTONS_NUM_4}));
    EXPECT_EQ(code.getIntegerOfNums(), 1234u);
    EXPECT_EQ(getHexValOfNums(code.keys), 0x1234u);
    EXPECT_EQ(getHexValOfNums(1234u), 0x1234u);
    EXPECT_EQ(getHexValOfNums(std::list<nxp_buttons>{}), 0u);
    EXPECT_EQ(Buttons::integer2nxp_buttons(12), BUTTONS_NUM_0);
    EXPECT_EQ(Buttons::nxp_buttons2integer(BUTTONS_NUM_7), 7);
    EXPECT_EQ(Buttons::nxp_buttons2integer(BUTTONS_PROGRAM), 0);
    EXPECT_EQ(Buttons::nxp_buttons2nxp_state(BUTTONS_NUM_9), 23);
    // Equal keys compare equal whatever their plastic version.
    EXPECT_TRUE((Buttons{{BUTTONS_NUM_1}, 3} == Buttons{{BUTTONS_NUM_1}, 4}));
    Buttons other{BUTTONS_NUM_2};
    EXPECT_TRUE(Buttons(1234u).contained({&other, const_cast<Buttons *>(&code)}));

    fillLayoutGroups(4);
    EXPECT_EQ(btnAnnexArm.keys, std::list<nxp_buttons>{BUTTONS_ANNEX_ARM});
    EXPECT_EQ(btnsARMING.keys.size(), 4u);
    EXPECT_EQ(btnMessage.keys, std::list<nxp_buttons>{BUTTONS_TOP_RIGHT});
    fillLayoutGroups(3);
    EXPECT_EQ(btnAnnexArm.keys, std::list<nxp_buttons>{BUTTONS_RIGHT_BOTTOM});
    EXPECT_EQ(btnsARMING.keys.size(), 5u);
}

TEST(Keys, TheSequenceMatcher)
{
    paneltest::TempBoardRoot board;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    spy.subscribe("Process/FRONTD_TOPIC");
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "FRONTD", nullptr), 0);

    // Program, a digit, the good beep, then a digit or STATUS.
    TestCommand command({btnProgram, btnsNum0_9, goodBeep, btnsNum0_9_Status, btnsNum0_9_Status});
    EXPECT_EQ(command.checkEntry(BUTTONS_PROGRAM), 1);
    EXPECT_EQ(command.checkEntry(BUTTONS_NUM_5), 1);
    EXPECT_EQ(command.entered.back(), SOUND_GOOD_BEEP_DUMMY_PRESS); // the beep, without a key
    ASSERT_TRUE(spy.waitFor([](const auto &rs) { return !rs.empty(); }));
    EXPECT_EQ(spy.records()[0].data, (std::vector<uint8_t>{98, 0}));
    EXPECT_EQ(spy.records()[0].sender, "FRONTD");
    EXPECT_EQ(command.checkEntry(BUTTONS_NUM_7), 1);
    EXPECT_EQ(command.checkEntry(BUTTONS_STATUS), 2); // STATUS ends the variable field
    EXPECT_EQ(command.getEntry(3, 0), (std::list<nxp_buttons>{BUTTONS_NUM_7}));
    EXPECT_EQ(command.getEntry(1), BUTTONS_NUM_5);

    // STATUS where only digits are accepted resets the command.
    command.clear();
    command.checkEntry(BUTTONS_PROGRAM);
    EXPECT_EQ(command.checkEntry(BUTTONS_STATUS), 0);
    EXPECT_TRUE(command.entered.empty());

    // A complete sequence that its gate refuses: 0, the keys stay.
    TestCommand sos({btnSOS});
    sos.allowed = false;
    EXPECT_EQ(sos.checkEntry(BUTTONS_TOP_LEFT), 0);
    EXPECT_EQ(sos.entered.size(), 1u);
    mqttc_disconnect();
}

} // namespace
