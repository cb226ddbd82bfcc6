// A temporary board root for one test: PANEL_BOARD_ROOT points at a fresh
// folder, and the environment, the board values, the journal and the machine
// table are put back afterwards. Every call that would act on the machine is
// a tripwire that counts instead.
#ifndef BOARD_ROOT_FIXTURE_H
#define BOARD_ROOT_FIXTURE_H

#include "TestUtil.h"
#include "board_machine.h"
#include "board_seams.h"
#include "boardenv.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <ftw.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace boardtest {

struct Tripwires {
    static inline std::atomic<int> syncs{0}, reboots{0}, clockSets{0}, klogCalls{0}, commands{0};
    static inline std::atomic<int> lastKlogType{0};
    // The text of the last command, as the machine would have run it.
    static inline std::string lastCommand;
    static void reset()
    {
        syncs = reboots = clockSets = klogCalls = commands = 0;
        lastCommand.clear();
    }
    static board::detail::MachineOps ops()
    {
        return board::detail::MachineOps{
            [] { ++syncs; },
            [](int) { return ++reboots, 0; },
            [](clockid_t, const struct timespec *) { return ++clockSets, 0; },
            [](int type, char *, int) { return ++klogCalls, lastKlogType = type, 4096; },
            [](const char *command) { return ++commands, lastCommand = command, 0; },
            [](const char *command, const char *) { return ++commands, lastCommand = command, std::tmpfile(); },
            [](FILE *stream) { return std::fclose(stream), 0; },
            [](const char *path, char *const[], int, int, int) { return ++commands, lastCommand = path, pid_t{-1}; },
        };
    }
    static int total() { return syncs + reboots + clockSets + klogCalls + commands; }
};

class SimulatedBoard : public ::testing::Test {
  protected:
    void SetUp() override
    {
        Tripwires::reset();
        previousOps_ = board::detail::setMachineOps(Tripwires::ops());
        char dir[] = "/tmp/boardenv-seams.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        rootEnv_.emplace(BOARDENV_ROOT_VAR, root_);
        board::clearJournal();
    }

    void TearDown() override
    {
        rootEnv_.reset();
        board::clearJournal();
        board::detail::setMachineOps(previousOps_);
        if (!root_.empty()) {
            nftw(
                root_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
        }
    }

    // Writes a board file (system path) and makes it executable when asked.
    void writeFile(const std::string &systemPath, const std::string &content, bool executable = false)
    {
        std::string file = boardenv::path(systemPath);
        for (size_t slash = file.find('/', root_.size() + 1); slash != std::string::npos;
             slash = file.find('/', slash + 1)) {
            mkdir(file.substr(0, slash).c_str(), 0755);
        }
        std::ofstream(file, std::ios::binary) << content;
        if (executable) {
            chmod(file.c_str(), 0755);
        }
    }

    std::string readFile(const std::string &systemPath) { return paneltest::readFile(boardenv::path(systemPath)); }

    std::string root_;

  private:
    std::optional<paneltest::ScopedEnv> rootEnv_;
    board::detail::MachineOps previousOps_{};
};

} // namespace boardtest

#endif // BOARD_ROOT_FIXTURE_H
