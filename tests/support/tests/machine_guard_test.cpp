// The guard under which each test program runs: a call that would change
// this machine is refused, named and fails the run, in the program and in
// every process it starts; reads and routes in a namespace of the test's
// own go on. The probe gives up the capabilities of each call first.
#include "ChildProcess.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *action;
    const char *refusedCall; // nullptr: the call goes on
};

TEST(MachineGuard, RefusesEveryCallThatWouldChangeTheMachine)
{
    const Case cases[] = {
        {"reboot", "refused reboot"},
        {"clock", "refused clock_settime"},
        {"klog-clear", "refused syslog (5,"},
        {"module", "refused delete_module"},
        {"route", "refused ioctl (route)"},
        {"command", "refused syslog"},
        {"route-in-own-namespace", nullptr},
        {"clock-read", nullptr},
    };
    for (const Case &c : cases) {
        paneltest::ChildProcess guarded(MACHINE_GUARD, {MACHINE_GUARD_PROBE, c.action});
        ASSERT_TRUE(guarded.wait()) << c.action;
        const std::string output = guarded.output();
        if (c.refusedCall != nullptr) {
            EXPECT_EQ(guarded.exitCode(), 1) << c.action << "\n" << output;
            EXPECT_NE(output.find(std::string("machine_guard: ") + c.refusedCall), std::string::npos)
                << c.action << "\n"
                << output;
        } else {
            EXPECT_EQ(guarded.exitCode(), 0) << c.action << "\n" << output;
            EXPECT_EQ(output.find("machine_guard: refused"), std::string::npos) << c.action << "\n" << output;
        }
    }
}

TEST(MachineGuard, TheProgramsOwnStatusComesThrough)
{
    paneltest::ChildProcess guarded(MACHINE_GUARD, {"/bin/sh", "-c", "exit 7"});
    ASSERT_TRUE(guarded.wait());
    EXPECT_EQ(guarded.exitCode(), 7);
}

} // namespace
