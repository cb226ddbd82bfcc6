/*
 * Exercises the pcd client calls as a program would make them, first with no supervisor and then
 * against a simulated one working in a temporary board root. The supervised tests describe their
 * programs as JSON rows, start the supervisor with that table, and steer the probes through files
 * under the board's /tmp. Results are read from two sides: the codes and states the calls return,
 * and the supervisor's journal of who called what. Probes are processes of their own, so their
 * progress is polled with a time bound.
 */
#include "SimSupervisor.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "pcd_api.h"

#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace paneltest;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A name that does not fit fails the test through EXPECT_EQ but does not stop it; the caller still
// gets the descriptor.
PcdProcessName zep(const char *name)
{
    PcdProcessName d{};
    EXPECT_EQ(pcd_setProcessName(&d, PCD_GROUP_ZEP, name), PCD_OK) << name;
    return d;
}

// Keeps the code and the state apart, so that a test can check that a failed query leaves *state
// alone.
int stateOf(const char *name, int *state)
{
    PcdProcessName d = zep(name);
    return PCD_api_get_rule_state(&d, state);
}

// The state, or the failure code when the query fails.
int stateOrError(const char *name)
{
    // Comes back only when a query gives PCD_OK without writing a state.
    int state = -100;
    int rc = stateOf(name, &state);
    // States and failure codes share one int here, so a test can compare either; the journal rows
    // checked below have 3 for a ready rule and -3 for an unknown name.
    return rc == PCD_OK ? state : rc;
}

// Builds one process row of the table. The label put in front of the arguments equals the name,
// and the tests find the probe's files by it, such as /tmp/BETA.starts.
json probe(const std::string &name, std::vector<std::string> args, std::vector<std::string> rules = {},
           bool reportsReady = true)
{
    args.insert(args.begin(), {"--label", name});
    json row = {{"name", name}, {"path", "/customapps/bin/pcd_probe"}, {"args", args}, {"reportsReady", reportsReady}};
    // A program of no rule gets no "rules" key at all, not an empty list.
    if (!rules.empty()) {
        row["rules"] = rules;
    }
    return row;
}

// Keeps the journal's order and every call of the caller, so comparing the whole result also shows
// that it made no other call.
std::vector<SupervisorCall> callsBy(const SimSupervisor &s, const std::string &caller)
{
    std::vector<SupervisorCall> out;
    for (const SupervisorCall &c : s.journal()) {
        if (c.caller == caller) {
            out.push_back(c);
        }
    }
    return out;
}

TEST(PcdProcessName, IsTwoNulPaddedSixteenByteTexts)
{
    PcdProcessName d;
    // The non-zero fill makes sure that the zeros checked below were written by the call and were
    // not there before.
    std::memset(&d, 0x55, sizeof d);
    ASSERT_EQ(pcd_setProcessName(&d, "ZEP", "SMS_COMPROVIDER"), PCD_OK); // 15 characters
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&d);
    EXPECT_EQ(std::memcmp(bytes, "ZEP", 3), 0);
    for (int i = 3; i < 16; ++i) {
        EXPECT_EQ(bytes[i], 0) << "group byte " << i;
    }
    EXPECT_EQ(std::memcmp(bytes + 16, "SMS_COMPROVIDER", 15), 0);
    // The 15 characters fill bytes 16 to 30, which leaves just this byte for the NUL.
    EXPECT_EQ(bytes[31], 0);
}

TEST(PcdProcessName, RefusesNamesThatDoNotFit)
{
    PcdProcessName d;
    // The first name has 16 characters, one too many for a 16-byte text that must end in a NUL; an
    // empty name is refused too.
    for (const char *name : {"LTE_NETWORK_MGRX", "", "A_NAME_FAR_TOO_LONG_FOR_IT"}) {
        std::memset(&d, 0x55, sizeof d);
        EXPECT_EQ(pcd_setProcessName(&d, "ZEP", name), PCD_ERR_DESCRIPTOR) << name;
        EXPECT_EQ(d.name[0], 0) << "left half-filled for " << name;
    }
    // The group has the same bound: this one is 16 characters long.
    EXPECT_EQ(pcd_setProcessName(&d, "GROUP_TOO_LONG_X", "RADIOD"), PCD_ERR_DESCRIPTOR);
    EXPECT_EQ(pcd_setProcessName(&d, "ZEP", nullptr), PCD_ERR_DESCRIPTOR);
    EXPECT_EQ(pcd_setProcessName(nullptr, "ZEP", "RADIOD"), PCD_ERR_DESCRIPTOR);
}

TEST(PcdApi, WithoutASupervisorEveryCallFailsOnTheChannel)
{
    TempBoardRoot board;
    PcdProcessName d = zep("RADIOD");
    // An arbitrary mark that the failed query below must leave in place.
    int state = 77;
    EXPECT_EQ(PCD_api_send_process_ready(0), PCD_ERR_CHANNEL);
    EXPECT_EQ(PCD_api_get_rule_state(&d, &state), PCD_ERR_CHANNEL);
    EXPECT_EQ(state, 77);
    EXPECT_EQ(PCD_api_start_process(&d, 0), PCD_ERR_CHANNEL);
    EXPECT_EQ(PCD_api_terminate_process(&d), PCD_ERR_CHANNEL);
    EXPECT_EQ(PCD_api_kill_process(&d), PCD_ERR_CHANNEL);
}

// SetUp only installs the probe where the rows' path expects it; each test then calls start() with
// its own table before it uses supervisor_.
class PcdWithSupervisor : public ::testing::Test {
  protected:
    void SetUp() override { SimSupervisor::installProgram(board_, "/customapps/bin/pcd_probe", PCD_PROBE); }
    void start(const json &processes)
    {
        // Generous: a sanitizer-built probe on a busy machine ends in time.
        json table = {{"terminateBoundMs", 3000}, {"processes", processes}};
        supervisor_ = std::make_unique<SimSupervisor>(PCD_SUPERVISOR, board_, table.dump());
    }
    TempBoardRoot board_;
    // Declared after board_ so that it is destroyed first: the supervisor was built on that board
    // root.
    std::unique_ptr<SimSupervisor> supervisor_;
};

// Takes one rule from starting to ready and back: ALPHA reports, BETA reports, then BETA is
// stopped. The rule is ready only while both run, and the two go files let the test choose when
// each probe reports.
TEST_F(PcdWithSupervisor, StartUpRuleIsReadyOnceEveryProgramOfItReportsReady)
{
    // DIAL_MANAGER has no path to run; its row carries the state itself, which a query further
    // down reads back.
    start(json::array({probe("ALPHA", {"--ready-when", "/tmp/go-alpha"}, {"POST_INIT_LOAD"}),
                       probe("BETA", {"--ready-when", "/tmp/go-beta"}, {"POST_INIT_LOAD"}),
                       {{"name", "DIAL_MANAGER"}, {"outside", {{"state", 2}}}}}));

    // Both started, neither ready.
    ASSERT_TRUE(waitUntil([&] { return readFile(board_.path("/tmp/BETA.starts")) != ""; }, 30s));
    EXPECT_EQ(stateOrError("POST_INIT_LOAD"), PCD_RULE_STARTING);
    EXPECT_EQ(stateOrError("ALPHA"), PCD_PROCESS_STARTING);

    // The file's existence is the signal named by --ready-when, so it can be empty.
    board_.writeFile("/tmp/go-alpha", "");
    ASSERT_TRUE(waitUntil([&] { return stateOrError("ALPHA") == PCD_PROCESS_RUNNING; }, 30s));
    EXPECT_EQ(stateOrError("POST_INIT_LOAD"), PCD_RULE_STARTING);
    EXPECT_EQ(stateOrError("BETA"), PCD_PROCESS_STARTING);

    board_.writeFile("/tmp/go-beta", "");
    ASSERT_TRUE(waitUntil([&] { return stateOrError("POST_INIT_LOAD") == PCD_RULE_READY; }, 30s));
    // Each program had 0 from its report.
    for (const char *label : {"ALPHA", "BETA"}) {
        // The rule may be ready before a probe has written down the result of its call, so the
        // file is waited for as well.
        std::string file = board_.path(std::string("/tmp/") + label + ".ready");
        EXPECT_TRUE(waitUntil([&] { return readFile(file) == "0\n"; }, 30s)) << label << ": " << readFile(file);
    }
    // The supervisor knew each program by its process.
    EXPECT_EQ(callsBy(*supervisor_, "ALPHA"), (std::vector<SupervisorCall>{{"ALPHA", "ready", "ALPHA", "0"}}));
    EXPECT_EQ(callsBy(*supervisor_, "BETA"), (std::vector<SupervisorCall>{{"BETA", "ready", "BETA", "0"}}));

    // A stopped program no longer runs, and the rule is no longer ready.
    PcdProcessName beta = zep("BETA");
    // The state is asked next without polling, so this call must not return before BETA has
    // stopped.
    ASSERT_EQ(PCD_api_terminate_process(&beta), PCD_OK);
    EXPECT_EQ(stateOrError("BETA"), PCD_PROCESS_STOPPED);
    EXPECT_EQ(stateOrError("ALPHA"), PCD_PROCESS_RUNNING);
    EXPECT_EQ(stateOrError("POST_INIT_LOAD"), PCD_RULE_STARTING);
    EXPECT_EQ(stateOrError("DIAL_MANAGER"), 2); // as its row says

    // Unknown names, and names of another group, fail the query.
    int state = 55;
    EXPECT_EQ(stateOf("NO_SUCH_PROGRAM", &state), PCD_ERR_UNKNOWN);
    PcdProcessName other{};
    // ALPHA exists in the ZEP group, so only the group can make this query fail.
    ASSERT_EQ(pcd_setProcessName(&other, "OTHER", "ALPHA"), PCD_OK);
    EXPECT_EQ(PCD_api_get_rule_state(&other, &state), PCD_ERR_UNKNOWN);
    EXPECT_EQ(state, 55);
    EXPECT_EQ(supervisor_->count({"pcd_tests", "get_rule_state", "NO_SUCH_PROGRAM", "-3"}), 1u);
    // A successful query is journaled as its code and the state. One row matches, since the wait
    // ended at the first ready answer and the query after BETA's stop gave PCD_RULE_STARTING.
    EXPECT_EQ(supervisor_->count({"pcd_tests", "get_rule_state", "POST_INIT_LOAD", "0 state 3"}), 1u);
}

TEST_F(PcdWithSupervisor, ProgramThatDoesNotReportReadyRunsOnceStarted)
{
    start(json::array({probe("QUIET", {}, {"POST_INIT_LOAD"}, false)}));
    ASSERT_TRUE(waitUntil([&] { return readFile(board_.path("/tmp/QUIET.starts")) != ""; }, 30s));
    // No polling and no go file: with reportsReady false, the start alone has to bring the program
    // to running.
    EXPECT_EQ(stateOrError("QUIET"), PCD_PROCESS_RUNNING);
    EXPECT_EQ(stateOrError("POST_INIT_LOAD"), PCD_RULE_READY);
}

TEST_F(PcdWithSupervisor, ReadyFromAProcessTheSupervisorDidNotStartIsRefused)
{
    start(json::array({probe("ALPHA", {})}));
    // The caller is the test process itself, which no row of the table describes.
    EXPECT_EQ(PCD_api_send_process_ready(0), PCD_ERR_NOT_PROGRAM);
    // With no program to match the caller, the journal has "-" in place of a name.
    EXPECT_EQ(supervisor_->count({"pcd_tests", "ready", "-", std::to_string(PCD_ERR_NOT_PROGRAM)}), 1u);
    // The refused report must not be credited to the one program that is waiting to report.
    EXPECT_EQ(stateOrError("ALPHA"), PCD_PROCESS_STARTING);
}

TEST_F(PcdWithSupervisor, UnterminatedDescriptorsAreRefusedBeforeTheyReachTheSupervisor)
{
    start(json::array({probe("ALPHA", {})}));
    PcdProcessName d;
    std::memset(&d, 'A', sizeof d); // no NUL anywhere
    // Copies the NUL along with the three letters, so the group is valid and only the name lacks
    // its end.
    std::memcpy(d.group, "ZEP", 4);
    int state = 0;
    EXPECT_EQ(PCD_api_get_rule_state(&d, &state), PCD_ERR_DESCRIPTOR);
    EXPECT_EQ(PCD_api_start_process(&d, 0), PCD_ERR_DESCRIPTOR);
    EXPECT_EQ(PCD_api_terminate_process(&d), PCD_ERR_DESCRIPTOR);
    EXPECT_EQ(PCD_api_kill_process(&d), PCD_ERR_DESCRIPTOR);
    EXPECT_EQ(PCD_api_get_rule_state(nullptr, &state), PCD_ERR_DESCRIPTOR);
    EXPECT_EQ(PCD_api_kill_process(nullptr), PCD_ERR_DESCRIPTOR);
    // No call of this process was journaled, so the codes above came from the client side and not
    // from the supervisor.
    EXPECT_TRUE(callsBy(*supervisor_, "pcd_tests").empty());
}

} // namespace
