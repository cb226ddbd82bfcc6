// The state-machine library: the order of actions and hooks, the end of a
// run, the progress of the first run and of the next ones.
#include "statemachine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Journal = std::vector<std::string>;

// A state whose actions give scripted statuses and that journals its calls.
class ScriptedState : public State {
  public:
    // The journal is held by reference and shared by the states of one procedure, so their calls
    // line up in a single order.
    ScriptedState(const std::string &name, std::vector<int> results, Journal &journal)
        : State(name), results_(std::move(results)), journal_(journal)
    {
    }
    int Action() override
    {
        journal_.push_back(getName() + ".Action");
        // Past its end the script repeats its last entry: {FAIL, SUCCESS} gives FAIL once and
        // SUCCESS from then on. A script needs at least one entry, or at() throws.
        const int result = results_.at(next_ < results_.size() - 1 ? next_ : results_.size() - 1);
        ++next_;
        return result;
    }
    void OnAbort() override { journal_.push_back(getName() + ".OnAbort"); }
    void OnFail() override { journal_.push_back(getName() + ".OnFail"); }
    void OnSuccess() override { journal_.push_back(getName() + ".OnSuccess"); }
    void OnDone() override { journal_.push_back(getName() + ".OnDone"); }

  private:
    std::vector<int> results_;
    size_t next_ = 0;
    Journal &journal_;
};

// Makes one scripted state per row of results and journals its own Init and OnCustom into the same
// list as the states, so a test can compare the whole sequence at once.
class ThreeStates : public Procedure {
  public:
    ThreeStates(std::vector<std::vector<int>> results, int firstProgress)
        : results_(std::move(results)), firstProgress_(firstProgress)
    {
    }
    void Init() override
    {
        journal.push_back("Init");
        const char *names[] = {"A", "B", "C"};
        // There are three names, so results_ may have at most three rows.
        for (size_t i = 0; i < results_.size(); ++i) {
            // AddState() takes ownership of the new state. The reference to journal stays good
            // because a Procedure cannot be copied.
            AddState(new ScriptedState(names[i], results_[i], journal));
        }
        // Any value is accepted here; _Process() checks the range when the run starts.
        setProgress(firstProgress_);
    }
    void OnCustom() override { journal.push_back("OnCustom"); }
    Journal journal;

  private:
    std::vector<std::vector<int>> results_;
    int firstProgress_;
};

TEST(StateMachine, EachStatusEndsOrContinuesTheRunAsTheTableSays)
{
    // Progress ends at 3 when all three states succeed, one past the last position, as each
    // success steps forward. A state that ends the run leaves its own position, such as 1 when B
    // fails.
    struct Case {
        const char *why;
        std::vector<std::vector<int>> results;
        int status;
        int progress; // where the run ended
        Journal journal;
    } cases[] = {
        {"all succeed",
         {{Status::SUCCESS}, {Status::SUCCESS}, {Status::SUCCESS}},
         Status::SUCCESS,
         3,
         {"Init", "A.Action", "A.OnSuccess", "B.Action", "B.OnSuccess", "C.Action", "C.OnSuccess"}},
        {"the second fails",
         {{Status::SUCCESS}, {Status::FAIL}, {Status::SUCCESS}},
         Status::FAIL,
         1,
         {"Init", "A.Action", "A.OnSuccess", "B.Action", "B.OnFail"}},
        {"the first aborts",
         {{Status::ABORT}, {Status::SUCCESS}, {Status::SUCCESS}},
         Status::ABORT,
         0,
         {"Init", "A.Action", "A.OnAbort"}},
        {"done ends the run",
         {{Status::SUCCESS}, {Status::DONE}, {Status::SUCCESS}},
         Status::DONE,
         1,
         {"Init", "A.Action", "A.OnSuccess", "B.Action", "B.OnDone"}},
        {"custom ends the run",
         {{Status::CUSTOM}, {Status::SUCCESS}, {Status::SUCCESS}},
         Status::CUSTOM,
         0,
         {"Init", "A.Action", "OnCustom"}},
        {"busy ends the run without a hook",
         {{Status::BUSY}, {Status::SUCCESS}},
         Status::BUSY,
         0,
         {"Init", "A.Action"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A new procedure for each case, since Init runs once and the scripts move on with each
        // action.
        ThreeStates procedure(c.results, 0);
        EXPECT_EQ(procedure.Go(), c.status);
        EXPECT_EQ(procedure.getProgress(), c.progress);
        // The whole journal is compared, so an extra hook, or an action of a state after the end
        // of the run, fails the case.
        EXPECT_EQ(procedure.journal, c.journal);
    }
}

TEST(StateMachine, TheProgressOfInitHoldsForTheFirstRunOnly)
{
    // The first run starts at position 2 and skips B, whose script is therefore untouched: B gives
    // FAIL in the second run and SUCCESS in the third.
    ThreeStates procedure({{Status::SUCCESS}, {Status::FAIL, Status::SUCCESS}, {Status::SUCCESS}}, 2);
    EXPECT_EQ(procedure.Go(), Status::SUCCESS);
    EXPECT_EQ(procedure.journal, (Journal{"Init", "C.Action", "C.OnSuccess"}));
    // Cleared so that the next comparison sees one run only.
    procedure.journal.clear();
    EXPECT_EQ(procedure.Go(), Status::FAIL); // Init is not called again; the run starts at 0
    EXPECT_EQ(procedure.journal, (Journal{"A.Action", "A.OnSuccess", "B.Action", "B.OnFail"}));
    procedure.journal.clear();
    EXPECT_EQ(procedure.Go(), Status::SUCCESS);
    EXPECT_EQ(procedure.journal.front(), "A.Action");

    // The states by position, with the names given to them.
    ASSERT_NE(procedure.Progress2Iterator(1), nullptr);
    EXPECT_EQ(procedure.Progress2Iterator(1)->getName(), "B");
    // The status of B's last action, from the third run; the FAIL of the second has been replaced.
    EXPECT_EQ(procedure.Progress2Iterator(1)->getInfo(), Status::SUCCESS);
    // Three states have positions 0 to 2, so 3 is the first without one.
    EXPECT_EQ(procedure.Progress2Iterator(3), nullptr);
    EXPECT_EQ(procedure.Progress2Iterator(-1), nullptr);
}

TEST(StateMachine, AProgressThatNamesNoStateStartsAtTheBeginning)
{
    // With two states only 0 and 1 are valid: -1 lies below the range, 3 and 5 above it.
    for (int progress : {-1, 3, 5}) {
        // The scripts differ to show where the run began: starting at A gives FAIL, while starting
        // at B would give SUCCESS.
        ThreeStates procedure({{Status::FAIL}, {Status::SUCCESS}}, progress);
        EXPECT_EQ(procedure.Go(), Status::FAIL) << progress;
        EXPECT_EQ(procedure.journal, (Journal{"Init", "A.Action", "A.OnFail"})) << progress;
    }
}

} // namespace
