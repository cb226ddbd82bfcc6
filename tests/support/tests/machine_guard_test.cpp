// The guard under which each test program runs: a call that would change
// this machine is refused, named and fails the run, in the program and in
// every process it starts; reads and routes in a namespace of the test's
// own go on. The probe gives up the capabilities of each call first.
#include "ChildProcess.h"
#include "TestUtil.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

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

// What the program leaves running ends with it: a child that ignores
// SIGTERM, an orphan of a subshell, one in a session of its own. The guard
// names them; the program's status stays its own.
TEST(MachineGuard, WhatTheProgramLeavesRunningEndsWithIt)
{
    std::string folder = (std::filesystem::temp_directory_path() / "panel-guard-XXXXXX").string();
    ASSERT_NE(mkdtemp(&folder[0]), nullptr);
    const std::string record = folder + "/pids";
    paneltest::ChildProcess guarded(MACHINE_GUARD, {"/bin/sh", "-c",
                                                    "(trap '' TERM; exec sleep 600) & echo $! >\"$1\"\n"
                                                    "(sleep 600 & echo $! >>\"$1\")\n"
                                                    "setsid sleep 600 & echo $! >>\"$1\"\n"
                                                    "exit 0",
                                                    "_", record});
    ASSERT_TRUE(guarded.wait(std::chrono::seconds(60)));
    const std::string output = guarded.output();
    EXPECT_EQ(guarded.exitCode(), 0) << output;
    EXPECT_NE(output.find("machine_guard: the program left 3 process(es) running, ended now: sleep ("),
              std::string::npos)
        << output;
    std::istringstream pids(paneltest::readFile(record));
    int count = 0;
    for (pid_t pid = 0; pids >> pid; ++count) {
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "process " << pid << " is left";
    }
    EXPECT_EQ(count, 3) << paneltest::readFile(record);
    std::filesystem::remove_all(folder);
}

} // namespace
