// The bench's own switch.
#include "BenchBoard.h"

#include "zepboard_testing.h"

namespace benchtest {
namespace {

class ServicePortCommands : public BenchCommands {};

TEST_F(ServicePortCommands, TheBenchSwitchIsStoredToldToTheMicrocontrollerAndPowersThePort)
{
    check({{"SET_PROG90:on;", 6, "TEST_PG90_HARDEN_SET_PROG90 : Error, received 'on' instead or ON or OFF.\n"},
           {"SET_PROG90:", 2, "TEST_PG90_HARDEN_SET_PROG90: received 0 params instead of 1.\n"}});
    EXPECT_EQ(shared().controlPanelStatus.prog90Enable, 0);

    for (const char *value : {"ON", "OFF"}) {
        const bool on = std::string(value) == "ON";
        zepboard::clearCalls();
        const Outcome out = run(std::string("SET_PROG90:") + value + ";");
        EXPECT_EQ(out.status, 4u) << value;
        EXPECT_EQ(out.reply, std::string("Program 90 is now '") + value + "'\n");
        EXPECT_EQ(shared().controlPanelStatus.prog90Enable, on ? 1 : 0);
        // The microcontroller's UART protocol request: 90, or 0.
        ASSERT_EQ(out.messages.size(), 1u) << value;
        const Message &request = out.messages[0];
        EXPECT_EQ(request.topic, "Process/MDL");
        ASSERT_EQ(request.data.size(), 5u + 186u);
        EXPECT_EQ(request.data[1], 4);
        EXPECT_EQ(request.data[5], 8);
        EXPECT_EQ(request.data[6], on ? 90 : 0);
        EXPECT_EQ(zepboard::calls(), (std::vector<zepboard::Call>{{"usb_minib_power", on ? "1" : "0", 0}}));
    }
}

} // namespace
} // namespace benchtest
