// The run command's records met as another tree would meet them: a killed
// run whose board root is in another "/tmp" than the next start sees.
#include "BoardUser.h"
#include "ChildProcess.h"
#include "OtherUser.h"
#include "TestUtil.h"
#include "run_command_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace runcommand;
using namespace std::chrono_literals;

// A start that shares "/dev/shm" with another tree (a chroot with a "/tmp"
// of its own, here a folder on the disk bound at "/tmp" in a mount
// namespace) cannot see the board roots of runs killed there: it leaves
// their records and objects, saying so, whether their roots stand or were
// removed meanwhile. A start in that tree sees both: it removes the root
// that stands, and the record and objects of both.
TEST(RunCommand, AKilledRunWhoseRootIsInAnotherTmpIsLeftForAStartThatSeesIt)
{
    OtherFileSystem ownSharedMemory("/dev/shm", "mode=1777,size=256m");
    Scratch scratch;
    const std::string otherTmp = scratch.path + "/other-tmp";
    fs::create_directory(otherTmp);
    fs::permissions(otherTmp, fs::perms::all | fs::perms::sticky_bit);
    const auto inOtherTree = [&](const std::vector<std::string> &command) {
        std::vector<std::string> args = {"/usr/bin/unshare",
                                         "--mount",
                                         "--propagation",
                                         "private",
                                         "/bin/sh",
                                         "-c",
                                         "mount --bind \"$0\" /tmp && exec \"$@\"",
                                         otherTmp};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    };
    const std::vector<std::string> command = {"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR};
    // Two runs there, killed with SIGKILL (their whole groups) once each
    // record names its board root and the root holds its mark: their names
    // in /dev/shm are made, nothing of their boards runs yet.
    struct Killed {
        std::string prefix, root;
    } killed[2];
    {
        std::vector<std::unique_ptr<CommandRun>> runs;
        for (size_t i = 0; i < std::size(killed); ++i) {
            runs.push_back(std::make_unique<CommandRun>(inOtherTree(command),
                                                        std::map<std::string, std::string>{{"TMPDIR", "/tmp"}}));
        }
        for (size_t i = 0; i < std::size(killed); ++i) {
            CommandRun &run = *runs[i];
            Killed &k = killed[i];
            ASSERT_TRUE(paneltest::waitUntil(
                [&] {
                    k.prefix = prefixShown(run.pid(), "run");
                    std::smatch root;
                    const std::string record = paneltest::readFile("/dev/shm/" + k.prefix + "run");
                    if (k.prefix.empty() || !std::regex_search(record, root, std::regex("\nroot=(/tmp/\\S+)\n"))) {
                        return !run.running();
                    }
                    k.root = root[1].str();
                    return fs::exists(otherTmp + k.root.substr(4) + "/sim/made-by-panel-board") || !run.running();
                },
                kBoardStart, 10ms));
            ASSERT_TRUE(run.running()) << run.output();
            ASSERT_EQ(kill(-run.pid(), SIGKILL), 0);
            ASSERT_TRUE(run.wait(40s));
            EXPECT_TRUE(paneltest::waitUntil([&] { return !userRunsProcesses(boardUserOf(run.pid())); }, 60s));
        }
    }
    // The second one's root is gone meanwhile (a clean-up of that "/tmp").
    ASSERT_TRUE(paneltest::removeTree(otherTmp + killed[1].root.substr(4)));
    const auto left = [&](const Killed &k) {
        for (const char *name : {"run", "broker", "panelSharedMemory"}) {
            if (!fs::exists("/dev/shm/" + k.prefix + name)) {
                return false;
            }
        }
        return true;
    };
    for (const Killed &k : killed) {
        ASSERT_TRUE(left(k)) << k.prefix;
    }
    // Each start ends right after its look at the records: its first
    // mktemp fails.
    for (const std::string &folder : {scratch.path + "/bin", otherTmp + "/bin"}) {
        fs::create_directory(folder);
        std::ofstream(folder + "/mktemp") << "#!/bin/sh\nexit 1\n";
        fs::permissions(folder + "/mktemp", fs::perms::owner_all);
    }

    {
        CommandRun here(command, {{"PATH", scratch.path + "/bin:" + getenv("PATH")}});
        ASSERT_TRUE(here.wait(kBoardStart)) << here.output();
        EXPECT_EQ(here.exitCode(), 1) << here.output();
        const std::string output = here.output();
        EXPECT_EQ(output.find("panel-board: removed what"), std::string::npos) << output;
        std::smatch kept;
        ASSERT_TRUE(
            std::regex_search(output, kept, std::regex("panel-board: kept what 2 killed run\\(s\\) left: [^\n]*")))
            << output;
        for (const Killed &k : killed) {
            EXPECT_NE(kept.str().find(k.prefix + " (its board root " + k.root +
                                      " is in another /tmp than this start sees: a start that sees it removes it)"),
                      std::string::npos)
                << kept.str();
            EXPECT_TRUE(left(k)) << k.prefix;
        }
        EXPECT_TRUE(fs::exists(otherTmp + killed[0].root.substr(4)));
    }
    {
        CommandRun there(inOtherTree(command),
                         {{"PATH", "/tmp/bin:" + std::string(getenv("PATH"))}, {"TMPDIR", "/tmp"}});
        ASSERT_TRUE(there.wait(kBoardStart)) << there.output();
        EXPECT_EQ(there.exitCode(), 1) << there.output();
        const std::string output = there.output();
        std::smatch removed;
        ASSERT_TRUE(std::regex_search(
            output, removed, std::regex("panel-board: removed what 2 killed run\\(s\\) of this command left: [^\n]*")))
            << output;
        EXPECT_NE(removed.str().find(killed[0].prefix + " (its record and 2 objects in /dev/shm, its board root " +
                                     killed[0].root + ")"),
                  std::string::npos)
            << removed.str();
        EXPECT_NE(removed.str().find(killed[1].prefix + " (its record and 2 objects in /dev/shm)"), std::string::npos)
            << removed.str();
        EXPECT_EQ(output.find("panel-board: kept what"), std::string::npos) << output;
    }
    for (const Killed &k : killed) {
        EXPECT_FALSE(anyShmWithPrefix(k.prefix)) << k.prefix;
    }
    EXPECT_FALSE(fs::exists(otherTmp + killed[0].root.substr(4)));
}

} // namespace
