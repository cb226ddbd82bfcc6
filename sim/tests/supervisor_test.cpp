#include "BoardIpcObjects.h"
#include "ChildProcess.h"
#include "MosquittoBroker.h"
#include "OtherUser.h"
#include "ScriptedModem.h"
#include "SimSupervisor.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_supervisor.h"
#include "board_time.h"
#include "mcm_client.h"
#include "boardenv.h"
#include "pcd_api.h"
#include "shmem.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace paneltest;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A sanitizer-built program on a busy machine may need a few seconds to end
// on SIGTERM: the bound is generous, so "exit 0" never turns into "signal 9"
// by chance (programs that ignore SIGTERM wait it out).
constexpr int kBoundMs = 3000;
const char *const kProbePath = "/customapps/bin/pcd_probe";

PcdProcessName zep(const std::string &name)
{
    PcdProcessName d{};
    EXPECT_EQ(pcd_setProcessName(&d, PCD_GROUP_ZEP, name.c_str()), PCD_OK) << name;
    return d;
}

int stateOrError(const std::string &name)
{
    PcdProcessName d = zep(name);
    int state = -100;
    int rc = PCD_api_get_rule_state(&d, &state);
    return rc == PCD_OK ? state : rc;
}

int terminate(const std::string &name)
{
    PcdProcessName d = zep(name);
    return PCD_api_terminate_process(&d);
}

int killProcess(const std::string &name)
{
    PcdProcessName d = zep(name);
    return PCD_api_kill_process(&d);
}

int start(const std::string &name)
{
    PcdProcessName d = zep(name);
    return PCD_api_start_process(&d, 0);
}

json probe(const std::string &name, std::vector<std::string> args, std::vector<std::string> rules = {})
{
    args.insert(args.begin(), {"--label", name});
    bool ready = std::find(args.begin(), args.end(), "--ready") != args.end();
    json row = {{"name", name}, {"path", kProbePath}, {"args", args}, {"reportsReady", ready}};
    if (!rules.empty()) {
        row["rules"] = rules;
    }
    return row;
}

json table(const json &processes, const json &respawn = nullptr)
{
    json t = {{"terminateBoundMs", kBoundMs}, {"processes", processes}};
    if (!respawn.is_null()) {
        t["respawn"] = respawn;
    }
    return t;
}

struct Start {
    pid_t pid;
    int port;
    std::string prefix;
};

// What a probe wrote at each of its starts.
std::vector<Start> startsOf(const TempBoardRoot &board, const std::string &label)
{
    std::vector<Start> out;
    std::istringstream in(readFile(board.path("/tmp/" + label + ".starts")));
    Start s{};
    while (in >> s.pid >> s.port >> s.prefix) {
        out.push_back(s);
    }
    return out;
}

bool waitForStarts(const TempBoardRoot &board, const std::string &label, size_t n)
{
    return waitUntil([&] { return startsOf(board, label).size() >= n; }, 30s);
}

std::vector<SupervisorCall> callsBy(const SimSupervisor &s, const std::string &caller, bool withQueries = false)
{
    std::vector<SupervisorCall> out;
    for (const SupervisorCall &c : s.journal()) {
        if (c.caller == caller && (withQueries || c.call != "get_rule_state")) {
            out.push_back(c);
        }
    }
    return out;
}

bool shmExists(const std::string &name)
{
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

void makeShmAndQueue(const std::string &name)
{
    int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << name;
    close(fd);
    struct mq_attr attr {};
    attr.mq_maxmsg = 4;
    attr.mq_msgsize = 64;
    mqd_t q = mq_open(name.c_str(), O_CREAT | O_RDWR, 0600, &attr);
    ASSERT_NE(q, static_cast<mqd_t>(-1)) << name;
    mq_close(q);
}

// What stands at a board's POSIX name in /dev/shm (not followed).
struct stat standing(const std::string &name)
{
    struct stat st {};
    if (lstat(("/dev/shm" + name).c_str(), &st) != 0) {
        st.st_ino = 0;
    }
    return st;
}

// The board's shared area, as upkeepd leaves it: its full size, with a mark.
int makeArea(const std::string &name)
{
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0660);
    if (fd >= 0 &&
        (fchmod(fd, 0660) != 0 || ftruncate(fd, sizeof(shared_memory_s)) != 0 || pwrite(fd, "set", 3, 100) != 3)) {
        close(fd);
        return -1;
    }
    return fd;
}

long queuedMessages(const std::string &name)
{
    mqd_t q = mq_open(name.c_str(), O_RDONLY);
    if (q == static_cast<mqd_t>(-1)) {
        return -1;
    }
    struct mq_attr attr {};
    mq_getattr(q, &attr);
    mq_close(q);
    return attr.mq_curmsgs;
}

class Supervised : public ::testing::Test {
  protected:
    void SetUp() override { SimSupervisor::installProgram(board_, kProbePath, PCD_PROBE); }
    void run(const json &processes, const json &respawn = nullptr)
    {
        supervisor_ = std::make_unique<SimSupervisor>(PCD_SUPERVISOR, board_, table(processes, respawn).dump());
    }
    /* The probe's n-th start and the supervisor's journal line of it: the
     * supervisor writes that line once the start returned to it, which may
     * be after the probe already wrote its own. */
    bool waitForJournalledStarts(const std::string &label, size_t n)
    {
        return waitForStarts(board_, label, n) &&
               supervisor_->waitForJournal([&](const std::vector<SupervisorCall> &j) {
                   return static_cast<size_t>(std::count_if(j.begin(), j.end(), [&](const SupervisorCall &c) {
                              return c.caller == "supervisor" && c.name == label && c.result == "0" &&
                                     (c.call == "start" || c.call == "restart");
                          })) >= n;
               });
    }
    TempBoardRoot board_;
    std::unique_ptr<SimSupervisor> supervisor_;
};

TEST_F(Supervised, StartTerminateAndKillFromAClientAreDoneAndJournalledInOrder)
{
    run(json::array({probe("CALM", {}),
                     probe("STUBBORN", {"--ignore-term"}),
                     {{"name", "MDL"}, {"outside", {{"state", 2}, {"terminate", 7}}}}}));
    ASSERT_TRUE(waitForStarts(board_, "CALM", 1));
    ASSERT_TRUE(waitForStarts(board_, "STUBBORN", 1));

    EXPECT_EQ(terminate("CALM"), PCD_OK);
    EXPECT_EQ(stateOrError("CALM"), PCD_PROCESS_STOPPED);
    EXPECT_EQ(start("CALM"), PCD_OK);
    EXPECT_EQ(stateOrError("CALM"), PCD_PROCESS_RUNNING);
    ASSERT_TRUE(waitForStarts(board_, "CALM", 2));
    EXPECT_NE(startsOf(board_, "CALM")[0].pid, startsOf(board_, "CALM")[1].pid);
    EXPECT_EQ(start("CALM"), PCD_OK); // already running: still one of it
    EXPECT_EQ(startsOf(board_, "CALM").size(), 2u);

    // A kill of a name nobody knows changes nothing.
    size_t linesBefore = supervisor_->journal().size();
    EXPECT_EQ(killProcess("GHOST"), PCD_ERR_UNKNOWN);
    EXPECT_EQ(supervisor_->journal().size(), linesBefore + 1);
    EXPECT_EQ(stateOrError("CALM"), PCD_PROCESS_RUNNING);
    EXPECT_EQ(stateOrError("STUBBORN"), PCD_PROCESS_RUNNING);

    EXPECT_EQ(killProcess("CALM"), PCD_OK);
    EXPECT_EQ(stateOrError("CALM"), PCD_PROCESS_STOPPED);

    // SIGTERM is ignored: SIGKILL follows after the bound, and that counts as stopped.
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(terminate("STUBBORN"), PCD_OK);
    auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, std::chrono::milliseconds(kBoundMs - 20));
    EXPECT_LT(took, std::chrono::milliseconds(kBoundMs) + 15s) << "SIGKILL after the bound, no hang";
    EXPECT_EQ(stateOrError("STUBBORN"), PCD_PROCESS_STOPPED);

    // An outside process answers as its row says.
    EXPECT_EQ(terminate("MDL"), 7);
    EXPECT_EQ(stateOrError("MDL"), 2);

    const std::vector<SupervisorCall> expected = {
        {"sim_tests", "terminate", "CALM", "0"}, {"sim_tests", "start", "CALM", "0"},
        {"sim_tests", "start", "CALM", "0"},     {"sim_tests", "kill", "GHOST", "-3"},
        {"sim_tests", "kill", "CALM", "0"},      {"sim_tests", "terminate", "STUBBORN", "0"},
        {"sim_tests", "terminate", "MDL", "7"},
    };
    EXPECT_EQ(callsBy(*supervisor_, "sim_tests"), expected);
    const std::vector<SupervisorCall> supervisorLines = {
        {"supervisor", "start", "CALM", "0"},           {"supervisor", "start", "STUBBORN", "0"},
        {"supervisor", "exit", "CALM", "exit 0"},       {"supervisor", "exit", "CALM", "signal 9"},
        {"supervisor", "exit", "STUBBORN", "signal 9"},
    };
    EXPECT_EQ(callsBy(*supervisor_, "supervisor"), supervisorLines);
}

TEST_F(Supervised, ProgramLeftOutOfRespawnThatEndedByItselfIsStoppedAndNeverSignalled)
{
    json shortRow = probe("SHORT", {"--exit-when", "/tmp/end"});
    shortRow["respawn"] = false;
    run(json::array({shortRow}));
    ASSERT_TRUE(waitForStarts(board_, "SHORT", 1));
    board_.writeFile("/tmp/end", "");
    ASSERT_TRUE(supervisor_->waitForJournal([](const std::vector<SupervisorCall> &j) {
        return std::count(j.begin(), j.end(), SupervisorCall{"supervisor", "exit", "SHORT", "exit 3"}) == 1;
    }));
    EXPECT_EQ(stateOrError("SHORT"), PCD_PROCESS_STOPPED);
    EXPECT_EQ(terminate("SHORT"), PCD_OK);
    EXPECT_EQ(killProcess("SHORT"), PCD_OK);
    // No respawn, and nothing more ended.
    EXPECT_EQ(startsOf(board_, "SHORT").size(), 1u);
    size_t exits = 0;
    for (const SupervisorCall &c : supervisor_->journal()) {
        exits += c.call == "exit" ? 1 : 0;
    }
    EXPECT_EQ(exits, 1u);
    EXPECT_EQ(start("SHORT"), PCD_OK);
    EXPECT_TRUE(waitForStarts(board_, "SHORT", 2));
}

TEST_F(Supervised, ProgramThatCannotBeRunFailsToStart)
{
    run(json::array({{{"name", "MISSING"}, {"path", "/customapps/bin/missing"}},
                     {{"name", "RULED"}, {"path", "/customapps/bin/missing"}, {"rules", {"POST_INIT_LOAD"}}}}));
    EXPECT_TRUE(supervisor_->waitForJournal([](const std::vector<SupervisorCall> &j) {
        return std::count(j.begin(), j.end(), SupervisorCall{"supervisor", "start", "MISSING", "-4"}) == 1;
    }));
    EXPECT_EQ(start("MISSING"), PCD_ERR_FAILED);
    EXPECT_EQ(stateOrError("MISSING"), PCD_PROCESS_STOPPED);
    EXPECT_EQ(stateOrError("POST_INIT_LOAD"), PCD_RULE_IDLE);
    // A rule is no program: it cannot be started or stopped by name.
    EXPECT_EQ(start("POST_INIT_LOAD"), PCD_ERR_NOT_PROGRAM);
}

TEST_F(Supervised, StopsEveryProgramWhenItEnds)
{
    run(json::array({probe("CALM", {}), probe("STUBBORN", {"--ignore-term"})}));
    ASSERT_TRUE(waitForStarts(board_, "CALM", 1));
    ASSERT_TRUE(waitForStarts(board_, "STUBBORN", 1));
    EXPECT_TRUE(supervisor_->stop());
    EXPECT_EQ(supervisor_->count({"supervisor", "exit", "CALM", "exit 0"}), 1u);
    EXPECT_EQ(supervisor_->count({"supervisor", "exit", "STUBBORN", "signal 9"}), 1u);
    EXPECT_EQ(callsBy(*supervisor_, "supervisor").size(), 4u) << "nothing started again at the stop";
    EXPECT_FALSE(fs::exists(board_.path(BOARD_SUPERVISOR_SOCKET_PATH)));
    for (const char *label : {"CALM", "STUBBORN"}) {
        pid_t pid = startsOf(board_, label).at(0).pid;
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << label;
    }
}

// A program that ends without being asked is started again at once, within
// the respawn policy; the window is on board time (a case per process: the
// process keeps the board time of its first board).
class Respawn : public Supervised {
  protected:
    // SIGKILL to the probe's latest start, and a bounded wait for its next.
    bool killAndWaitForStart(const std::string &label)
    {
        const std::vector<Start> before = startsOf(board_, label);
        if (before.empty() || kill(before.back().pid, SIGKILL) != 0) {
            return false;
        }
        return waitForJournalledStarts(label, before.size() + 1);
    }
};

TEST_F(Respawn, AKilledProgramComesBackAtOnceAndPastTheLimitTheBoardPowerCycles)
{
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(0.001), 0); // board time moves when the test steps it
    run(json::array({probe("CRASHY", {"--ready"}, {"POST_INIT_LOAD"}), probe("CALM", {"--ready"})}),
        {{"limit", 1}, {"windowMs", 60000}});
    ASSERT_TRUE(waitUntil([] { return stateOrError("POST_INIT_LOAD") == PCD_RULE_READY; }, 30s));
    ASSERT_TRUE(waitForStarts(board_, "CALM", 1));

    // Killed: journalled with its status and started again; the rest runs on.
    ASSERT_TRUE(killAndWaitForStart("CRASHY")) << supervisor_->output();
    ASSERT_TRUE(waitUntil([] { return stateOrError("POST_INIT_LOAD") == PCD_RULE_READY; }, 30s));
    EXPECT_EQ(startsOf(board_, "CALM").size(), 1u);
    EXPECT_EQ(callsBy(*supervisor_, "supervisor"),
              (std::vector<SupervisorCall>{{"supervisor", "start", "CRASHY", "0"},
                                           {"supervisor", "start", "CALM", "0"},
                                           {"supervisor", "exit", "CRASHY", "signal 9"},
                                           {"supervisor", "restart", "CRASHY", "0"}}));

    // Past the limit within the window: the board's power cycle, journalled,
    // starts everything again.
    const size_t linesBefore = supervisor_->journal().size();
    ASSERT_TRUE(killAndWaitForStart("CRASHY")) << supervisor_->output();
    ASSERT_TRUE(waitForJournalledStarts("CALM", 2)) << supervisor_->output();
    const std::vector<SupervisorCall> all = supervisor_->journal();
    ASSERT_GE(all.size(), linesBefore + 3);
    const std::vector<SupervisorCall> cycle(all.begin() + static_cast<long>(linesBefore),
                                            all.begin() + static_cast<long>(linesBefore) + 3);
    EXPECT_EQ(cycle, (std::vector<SupervisorCall>{{"supervisor", "exit", "CRASHY", "signal 9"},
                                                  {"supervisor", "power_cycle", "CRASHY", "1 restart in 60 s"},
                                                  {"supervisor", "exit", "CALM", "exit 0"}}));
    EXPECT_EQ(supervisor_->count({"supervisor", "restart", "CRASHY", "0"}), 1u);

    // A new boot counts afresh, and a restart older than the window no
    // longer counts.
    ASSERT_TRUE(waitUntil([] { return stateOrError("POST_INIT_LOAD") == PCD_RULE_READY; }, 30s));
    ASSERT_TRUE(killAndWaitForStart("CRASHY")) << supervisor_->output();
    ASSERT_EQ(board_timeAdvance(60000), 0);
    ASSERT_TRUE(killAndWaitForStart("CRASHY")) << supervisor_->output();
    EXPECT_EQ(supervisor_->count({"supervisor", "restart", "CRASHY", "0"}), 3u);
    EXPECT_EQ(startsOf(board_, "CALM").size(), 2u);
    size_t cycles = 0;
    for (const SupervisorCall &c : supervisor_->journal()) {
        cycles += c.call == "power_cycle" ? 1 : 0;
    }
    EXPECT_EQ(cycles, 1u);
}

TEST_F(Respawn, AnExitOfItsOwnCountsAndPastTheLimitAProgramMayBeLeftStopped)
{
    run(json::array({probe("QUITTER", {"--exit-when", "/tmp/end"}), probe("CALM", {})}),
        {{"limit", 1}, {"then", "stop"}});
    ASSERT_TRUE(waitForStarts(board_, "QUITTER", 1));
    board_.writeFile("/tmp/end", ""); // it ends by itself (exit 3) and comes back
    ASSERT_TRUE(waitForStarts(board_, "QUITTER", 2)) << supervisor_->output();
    const pid_t second = startsOf(board_, "QUITTER").back().pid;
    ASSERT_EQ(kill(second, SIGKILL), 0);
    ASSERT_TRUE(supervisor_->waitForJournal([](const std::vector<SupervisorCall> &j) {
        return std::count(j.begin(), j.end(), SupervisorCall{"supervisor", "stop", "QUITTER", "1 restart in 300 s"}) ==
               1;
    })) << supervisor_->output();
    EXPECT_EQ(startsOf(board_, "QUITTER").size(), 2u);
    EXPECT_EQ(supervisor_->count({"supervisor", "exit", "QUITTER", "exit 3"}), 1u);
    EXPECT_EQ(supervisor_->count({"supervisor", "restart", "QUITTER", "0"}), 1u);
    EXPECT_EQ(stateOrError("QUITTER"), PCD_PROCESS_STOPPED);
    EXPECT_EQ(stateOrError("CALM"), PCD_PROCESS_RUNNING);
    // A request starts it as before.
    EXPECT_EQ(start("QUITTER"), PCD_OK);
    EXPECT_TRUE(waitForStarts(board_, "QUITTER", 3));
}

TEST_F(Respawn, ARowsOwnPolicyReplacesTheBoardsForThatProgramOnly)
{
    // HEART's death resets the board at once; QUITTER takes the board's limit
    // but is left stopped past it; CALM follows the board's policy.
    json heart = probe("HEART", {"--ready"}, {"POST_INIT_LOAD"});
    heart["respawn"] = {{"limit", 0}};
    json quitter = probe("QUITTER", {});
    quitter["respawn"] = {{"then", "stop"}};
    run(json::array({heart, quitter, probe("CALM", {})}), {{"limit", 1}, {"then", "power_cycle"}});
    ASSERT_TRUE(waitUntil([] { return stateOrError("POST_INIT_LOAD") == PCD_RULE_READY; }, 30s));
    ASSERT_TRUE(waitForStarts(board_, "QUITTER", 1));
    ASSERT_TRUE(waitForStarts(board_, "CALM", 1));

    ASSERT_TRUE(killAndWaitForStart("QUITTER")) << supervisor_->output();
    ASSERT_EQ(kill(startsOf(board_, "QUITTER").back().pid, SIGKILL), 0);
    ASSERT_TRUE(supervisor_->waitForJournal([](const std::vector<SupervisorCall> &j) {
        return std::count(j.begin(), j.end(), SupervisorCall{"supervisor", "stop", "QUITTER", "1 restart in 300 s"}) ==
               1;
    })) << supervisor_->output();
    ASSERT_TRUE(killAndWaitForStart("CALM")) << supervisor_->output();

    // HEART is not started again by itself: the board power-cycles, which
    // starts every program, the one left stopped too.
    const pid_t heartPid = startsOf(board_, "HEART").at(0).pid;
    ASSERT_EQ(kill(heartPid, SIGKILL), 0);
    ASSERT_TRUE(waitForJournalledStarts("HEART", 2)) << supervisor_->output();
    ASSERT_TRUE(waitForJournalledStarts("QUITTER", 3)) << supervisor_->output();
    ASSERT_TRUE(waitForJournalledStarts("CALM", 3)) << supervisor_->output();
    const std::vector<SupervisorCall> all = supervisor_->journal();
    const auto death = std::find(all.begin(), all.end(), SupervisorCall{"supervisor", "exit", "HEART", "signal 9"});
    ASSERT_NE(death, all.end());
    ASSERT_NE(death + 1, all.end());
    EXPECT_EQ(death[1], (SupervisorCall{"supervisor", "power_cycle", "HEART", "0 restarts in 300 s"}));
    EXPECT_EQ(supervisor_->count({"supervisor", "restart", "HEART", "0"}), 0u);
    EXPECT_EQ(supervisor_->count({"supervisor", "restart", "QUITTER", "0"}), 1u);
    EXPECT_EQ(supervisor_->count({"supervisor", "restart", "CALM", "0"}), 1u);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const SupervisorCall &c) { return c.call == "power_cycle"; }),
              1);
}

// A test or bench that is killed outright cannot stop its board: the
// supervisor ends with it, and stops its programs as at a normal stop.
TEST_F(Supervised, EndsWithTheProcessThatStartedIt)
{
    board_.writeFile("/sim/starter.json", table(json::array({probe("CALM", {})})).dump());
    ChildProcess starter("/bin/bash",
                         {"-c", "\"$0\" --table \"$1\" & wait", PCD_SUPERVISOR, board_.path("/sim/starter.json")});
    ASSERT_TRUE(waitForStarts(board_, "CALM", 1)) << starter.output();
    const pid_t calm = startsOf(board_, "CALM").at(0).pid;
    ASSERT_EQ(kill(starter.pid(), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists("/proc/" + std::to_string(calm)); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(board_.path(BOARD_SUPERVISOR_SOCKET_PATH)); }, 30s))
        << "the supervisor outlived its starter";
    EXPECT_NE(readFile(board_.path(BOARD_SUPERVISOR_JOURNAL_PATH)).find("supervisor\texit\tCALM\texit 0"),
              std::string::npos);
}

// The pids a probe's escaped children wrote, one per start of the probe.
std::vector<pid_t> escapedOf(const TempBoardRoot &board, const std::string &label)
{
    std::vector<pid_t> pids;
    std::istringstream in(readFile(board.path("/tmp/" + label + ".escaped")));
    for (long pid = 0; in >> pid;) {
        pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

bool processGone(pid_t pid)
{
    return waitUntil([pid] { return !fs::exists("/proc/" + std::to_string(pid)); }, 30s);
}

TEST_F(Supervised, WhatAProgramStartedEndsWithThePowerCycleAndWithTheSupervisor)
{
    run(json::array({probe("ONE", {"--ready", "--escaped-child", "--reboot-when", "/tmp/reboot-now"})}));
    ASSERT_TRUE(waitUntil([this] { return escapedOf(board_, "ONE").size() == 1; }, 30s)) << supervisor_->output();
    const pid_t first = escapedOf(board_, "ONE")[0];
    ASSERT_TRUE(fs::exists("/proc/" + std::to_string(first)));

    board_.writeFile("/tmp/reboot-now", "");
    ASSERT_TRUE(waitUntil([this] { return escapedOf(board_, "ONE").size() == 2; }, 30s)) << supervisor_->output();
    EXPECT_TRUE(processGone(first)) << "a child in a session of its own outlived the power cycle";

    const pid_t second = escapedOf(board_, "ONE")[1];
    ASSERT_TRUE(supervisor_->stop());
    EXPECT_TRUE(processGone(second)) << "a child in a session of its own outlived the supervisor";
}

// The simulated board power-cycles through the reboot seam or through the
// reboot command, run by a program of the board.
class PowerCycle : public Supervised, public ::testing::WithParamInterface<const char *> {};

TEST_P(PowerCycle, RestartsEveryProgramOnAnEmptyMemoryAndKeepsTheBoardFiles)
{
    std::vector<std::string> trigger =
        std::string(GetParam()) == "seam"
            ? std::vector<std::string>{"--reboot-when", "/tmp/reboot-now"}
            : std::vector<std::string>{"--system-when", "/tmp/reboot-now", "sync && reboot"};
    std::vector<std::string> oneArgs = {"--ready", "--ipc", "one"};
    oneArgs.insert(oneArgs.end(), trigger.begin(), trigger.end());
    run(json::array({probe("ONE", oneArgs, {"POST_INIT_LOAD"}),
                     probe("TWO", {"--ready", "--ipc", "two", "--ignore-term"}, {"POST_INIT_LOAD"})}));
    ASSERT_TRUE(waitUntil([] { return stateOrError("POST_INIT_LOAD") == PCD_RULE_READY; }, 30s));

    // The board's memory holds more than the programs made; another board's
    // objects and the board's files are no part of it.
    ASSERT_NO_FATAL_FAILURE(makeShmAndQueue(board_.ipcName("/extra")));
    TempBoardRoot otherBoard(false);
    ASSERT_NO_FATAL_FAILURE(makeShmAndQueue(otherBoard.ipcName("/keep")));
    mqd_t q = mq_open(board_.ipcName("/one").c_str(), O_WRONLY);
    ASSERT_NE(q, static_cast<mqd_t>(-1));
    ASSERT_EQ(mq_send(q, "x", 1, 0), 0);
    mq_close(q);
    ASSERT_EQ(queuedMessages(board_.ipcName("/one")), 1);
    board_.writeFile("/data/keep.txt", "kept");
    // The shared area, which upkeepd (not on this board) makes anew at boot.
    const std::string area = board_.ipcName(SHARED_MEMORY_NAME);
    const int areaFd = makeArea(area);
    ASSERT_GE(areaFd, 0);
    close(areaFd);
    const ino_t areaObject = standing(area).st_ino;
    const pid_t onePid = startsOf(board_, "ONE").at(0).pid;
    const pid_t twoPid = startsOf(board_, "TWO").at(0).pid;

    board_.writeFile("/tmp/reboot-now", "");
    ASSERT_TRUE(waitForJournalledStarts("ONE", 2)) << supervisor_->output();
    ASSERT_TRUE(waitForJournalledStarts("TWO", 2)) << supervisor_->output();
    ASSERT_TRUE(waitUntil([] { return stateOrError("POST_INIT_LOAD") == PCD_RULE_READY; }, 30s));

    EXPECT_EQ(readFile(board_.path("/tmp/ONE.reboot")), "0\n");
    EXPECT_NE(startsOf(board_, "ONE")[1].pid, onePid);
    EXPECT_NE(startsOf(board_, "TWO")[1].pid, twoPid);
    EXPECT_EQ(supervisor_->count({"ONE", "power_cycle", "-", "0"}), 1u);
    EXPECT_EQ(supervisor_->count({"supervisor", "exit", "ONE", "exit 0"}), 1u);
    EXPECT_EQ(supervisor_->count({"supervisor", "exit", "TWO", "signal 9"}), 1u); // after the bound
    EXPECT_EQ(supervisor_->count({"supervisor", "start", "ONE", "0"}), 2u);
    EXPECT_EQ(supervisor_->count({"supervisor", "start", "TWO", "0"}), 2u);

    // The board's objects went; the programs made theirs again, empty.
    EXPECT_FALSE(shmExists(board_.ipcName("/extra")));
    EXPECT_FALSE(queueExists(board_.ipcName("/extra")));
    EXPECT_TRUE(shmExists(board_.ipcName("/one")));
    EXPECT_TRUE(shmExists(board_.ipcName("/two")));
    EXPECT_EQ(queuedMessages(board_.ipcName("/one")), 0);
    EXPECT_TRUE(queueExists(board_.ipcName("/two")));
    EXPECT_TRUE(shmExists(otherBoard.ipcName("/keep")));
    EXPECT_TRUE(queueExists(otherBoard.ipcName("/keep")));
    EXPECT_EQ(readFile(board_.path("/data/keep.txt")), "kept");
    // The area is the board's still, at its name all along, and empty: as
    // new to the upkeepd that starts.
    const struct stat emptied = standing(area);
    EXPECT_EQ(emptied.st_ino, areaObject);
    EXPECT_TRUE(S_ISREG(emptied.st_mode));
    EXPECT_EQ(emptied.st_size, 0);
    EXPECT_EQ(emptied.st_mode & 07777, 0660u);
    EXPECT_NE(supervisor_->output().find(" POSIX objects of the board removed, 1 emptied in place"), std::string::npos)
        << supervisor_->output();

    // The request went through the reboot seam, and never to this machine.
    EXPECT_NE(readFile(board_.path("/sim/seams.journal")).find("reboot\t"), std::string::npos);
    EXPECT_FALSE(fs::exists(board_.path("/sim/machine-touched"))) << readFile(board_.path("/sim/machine-touched"));
}

INSTANTIATE_TEST_SUITE_P(Supervisor, PowerCycle, ::testing::Values("seam", "command"));

TEST(SupervisorBoards, TwoSupervisorsSideBySideSeeOnlyTheirOwnProgramsAndCalls)
{
    struct Board {
        TempBoardRoot root{false};
        int port = freeLoopbackPort();
        std::unique_ptr<SimSupervisor> supervisor;
    };
    Board a, b;
    ASSERT_NE(a.port, b.port);
    for (Board *board : {&a, &b}) {
        SimSupervisor::installProgram(board->root, kProbePath, PCD_PROBE);
        std::string own = board == &a ? "AONE" : "BONE";
        json t = table(json::array({probe(own, {}), probe("SAME", {})}));
        board->supervisor = std::make_unique<SimSupervisor>(
            PCD_SUPERVISOR, board->root, t.dump(),
            std::map<std::string, std::string>{{BOARDENV_BROKER_HOST_VAR, "127.0.0.1"},
                                               {BOARDENV_BROKER_PORT_VAR, std::to_string(board->port)}});
    }
    for (Board *board : {&a, &b}) {
        for (const char *label : {"SAME", board == &a ? "AONE" : "BONE"}) {
            ASSERT_TRUE(waitForStarts(board->root, label, 1)) << label;
            Start s = startsOf(board->root, label)[0];
            EXPECT_EQ(s.port, board->port) << label;
            EXPECT_EQ(s.prefix, board->root.ipcPrefix()) << label;
        }
    }

    {
        ScopedEnv onA(
            ScopedEnv::Values{{BOARDENV_ROOT_VAR, a.root.root()}, {BOARDENV_IPC_PREFIX_VAR, a.root.ipcPrefix()}});
        EXPECT_EQ(stateOrError("AONE"), PCD_PROCESS_RUNNING);
        EXPECT_EQ(stateOrError("BONE"), PCD_ERR_UNKNOWN);
        EXPECT_EQ(killProcess("SAME"), PCD_OK);
        EXPECT_EQ(stateOrError("SAME"), PCD_PROCESS_STOPPED);
    }
    {
        ScopedEnv onB(
            ScopedEnv::Values{{BOARDENV_ROOT_VAR, b.root.root()}, {BOARDENV_IPC_PREFIX_VAR, b.root.ipcPrefix()}});
        EXPECT_EQ(stateOrError("SAME"), PCD_PROCESS_RUNNING);
        EXPECT_EQ(stateOrError("AONE"), PCD_ERR_UNKNOWN);
    }
    const std::vector<SupervisorCall> onA = {{"sim_tests", "kill", "SAME", "0"}};
    EXPECT_EQ(callsBy(*a.supervisor, "sim_tests"), onA);
    EXPECT_TRUE(callsBy(*b.supervisor, "sim_tests").empty());
    EXPECT_EQ(b.supervisor->count({"supervisor", "exit", "SAME", "signal 9"}), 0u);
    EXPECT_EQ(startsOf(b.root, "SAME").size(), 1u);
}

// Two boards whose prefixes share a beginning: the power cycle of one never
// reaches the other's objects, and a prefix that could is refused.
TEST(SupervisorBoards, PowerCycleRemovesOnlyItsOwnBoardsObjects)
{
    TempBoardRoot board; // where the queues are listed from
    const std::string stem = "zq" + std::to_string(getpid()) + "a";
    const std::string mine = "/" + stem + "_obj";
    const std::string theirs = "/" + stem + "2_obj";
    ASSERT_NO_FATAL_FAILURE(makeShmAndQueue(mine));
    ASSERT_NO_FATAL_FAILURE(makeShmAndQueue(theirs));

    for (const std::string &bad : {stem, stem + "2", std::string("s"), stem + "_b_", std::string("_")}) {
        EXPECT_FALSE(sim::isBoardIpcPrefix(bad)) << bad;
        EXPECT_EQ(sim::clearBoardIpcObjects(bad).removed, -1) << bad;
    }
    EXPECT_TRUE(shmExists(theirs));
    EXPECT_TRUE(queueExists(theirs));

    EXPECT_EQ(sim::clearBoardIpcObjects(stem + "_").removed, 2);
    EXPECT_FALSE(shmExists(mine));
    EXPECT_FALSE(queueExists(mine));
    EXPECT_TRUE(shmExists(theirs));
    EXPECT_TRUE(queueExists(theirs));
    EXPECT_EQ(sim::clearBoardIpcObjects(stem + "2_").removed, 2);
}

// At the shared area's name a power cycle empties only the board's own
// object, in place. What else stands there is not followed, not emptied and
// never waited on: another user's object keeps what its maker wrote, a
// link's file its content.
TEST(SupervisorBoards, APowerCycleEmptiesOnlyTheBoardsOwnAreaAtItsName)
{
    TempBoardRoot board(false);
    const std::string area = board.ipcName(SHARED_MEMORY_NAME);
    const std::string path = "/dev/shm" + area;
    const std::string linked = board.writeFile("/data/linked", "root's");
    struct Case {
        const char *what;
        std::function<bool()> plant;
        int emptied;
    };
    std::unique_ptr<OtherUsersObject> theirs;
    int own = -1;
    const Case cases[] = {
        {"the board's own object", [&] { return (own = makeArea(area)) >= 0; }, 1},
        {"another user's object",
         [&] {
             theirs = std::make_unique<OtherUsersObject>(OtherUsersObject::Kind::SharedMemory, area, 64);
             return theirs->made() && theirs->write(0, "theirs");
         },
         0},
        {"a link to a file", [&] { return symlink(linked.c_str(), path.c_str()) == 0; }, 0},
        {"another user's pipe", [&] { return plantAsOtherUser(path, Planted::Pipe) == 0; }, 0},
        {"another user's folder", [&] { return plantAsOtherUser(path, Planted::Folder) == 0; }, 0},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.plant()) << c.what;
        const ino_t before = standing(area).st_ino;
        const sim::BoardIpcCleared cleared = sim::clearBoardIpcObjects(board.ipcPrefix(), {SHARED_MEMORY_NAME});
        EXPECT_EQ(cleared.emptied, c.emptied) << c.what;
        if (c.emptied == 1) {
            EXPECT_EQ(cleared.removed, 0) << c.what;
            const struct stat after = standing(area);
            EXPECT_EQ(after.st_ino, before) << c.what;
            EXPECT_EQ(after.st_size, 0) << c.what;
            char byte = 0;
            EXPECT_EQ(pread(own, &byte, 1, 100), 0) << c.what; // what was there is gone
            close(own);
        }
        // Nothing is left for the next case (a folder the cycle may not remove).
        shm_unlink(area.c_str());
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    EXPECT_EQ(theirs->read(0, 6), "theirs");
    EXPECT_EQ(readFile(linked), "root's");
}

// A board whose root lies deeper than a socket address reaches (a long
// temporary folder): the test broker answers on its own socket, the
// supervisor on its socket (its start's probe, a program's ready report, a
// call of this process) and the modem on its socket (a modem client's
// request and its indication connection).
TEST(SupervisorBoards, ItsSocketsAnswerUnderATemporaryFolderOfAnyLength)
{
    ScratchFolder scratch("panel-deep");
    const std::string deep = scratch.path + "/" + std::string(100, 'd');
    ASSERT_TRUE(fs::create_directory(deep));
    ScopedEnv temporary("TMPDIR", deep);
    MosquittoBroker broker;
    TempBoardRoot board;
    ASSERT_GT(board.path(BOARD_SUPERVISOR_SOCKET_PATH).size(), sizeof(sockaddr_un::sun_path));
    SimSupervisor::installProgram(board, kProbePath, PCD_PROBE);
    SimSupervisor supervisor(PCD_SUPERVISOR, board, table(json::array({probe("DEEP", {"--ready"})})).dump(),
                             broker.environment());
    EXPECT_TRUE(supervisor.waitForJournal([](const std::vector<SupervisorCall> &journal) {
        return std::any_of(journal.begin(), journal.end(), [](const SupervisorCall &c) {
            return c.caller == "DEEP" && c.call == "ready" && c.result == "0";
        });
    })) << supervisor.output();
    EXPECT_EQ(stateOrError("DEEP"), PCD_PROCESS_RUNNING);

    sim::ScriptedModem modem;
    ASSERT_TRUE(modem.start()) << modem.error();
    mcm_client_handle_type client = 0;
    ASSERT_EQ(mcm_client_init(&client, nullptr, nullptr), 0u);
    mcm_response_t response{};
    uint16_t value = 60;
    EXPECT_EQ(mcm_client_execute_command_sync_ex(client, MCM_REQ_CLIENT_CONFIG, &value, sizeof value, &response,
                                                 sizeof response, 10000),
              static_cast<uint32_t>(MCM_STATUS_SUCCESS));
    EXPECT_TRUE(modem.waitForListener());
    EXPECT_EQ(mcm_client_release(client), 0u);
}

TEST(SupervisorBoards, RefusesToRunWithoutABoardOfItsOwn)
{
    TempBoardRoot board(false);
    std::string tableFile = board.writeFile("/sim/table.json", table(json::array()).dump());
    struct Case {
        const char *why;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {"no board root",
         {{BOARDENV_ROOT_VAR, ""}, {BOARDENV_IPC_PREFIX_VAR, board.ipcPrefix()}},
         {"--table", tableFile},
         2},
        {"no prefix", {{BOARDENV_ROOT_VAR, board.root()}, {BOARDENV_IPC_PREFIX_VAR, ""}}, {"--table", tableFile}, 2},
        // Prefixes that begin other boards' names (or the machine's "sem.*").
        {"prefix without its '_'", {{BOARDENV_ROOT_VAR, board.root()}, {BOARDENV_IPC_PREFIX_VAR, "zqa"}},
         {"--table", tableFile}, 2},
        {"prefix with two '_'", {{BOARDENV_ROOT_VAR, board.root()}, {BOARDENV_IPC_PREFIX_VAR, "zqa_b_"}},
         {"--table", tableFile}, 2},
        {"prefix with a '/'", {{BOARDENV_ROOT_VAR, board.root()}, {BOARDENV_IPC_PREFIX_VAR, "a/b_"}},
         {"--table", tableFile}, 2},
        {"no table", board.environment(), {}, 2},
        {"bad table", board.environment(), {"--table", board.writeFile("/sim/bad.json", "{\"processes\": 1}")}, 2},
        // The queues a power cycle lists come through a queue file system
        // only (the child's standard input is /dev/null).
        {"queues in no queue file system", board.environment(), {"--table", tableFile, "--queues-fd", "0"}, 2},
        {"queues in no descriptor", board.environment(), {"--table", tableFile, "--queues-fd", "999"}, 2},
        {"queues in no number", board.environment(), {"--table", tableFile, "--queues-fd", "3x"}, 2},
    };
    for (const Case &c : cases) {
        ChildProcess p(PCD_SUPERVISOR, c.args, c.env);
        ASSERT_TRUE(p.wait(10s)) << c.why;
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.why << ": " << p.output();
    }
    EXPECT_FALSE(fs::exists(board.path(BOARD_SUPERVISOR_SOCKET_PATH)));

    // One supervisor per board.
    SimSupervisor first(PCD_SUPERVISOR, board, table(json::array()).dump());
    ChildProcess second(PCD_SUPERVISOR, {"--table", tableFile}, board.environment());
    ASSERT_TRUE(second.wait(10s));
    EXPECT_EQ(second.exitCode(), 1) << second.output();
    EXPECT_TRUE(first.process().running());
}

} // namespace
