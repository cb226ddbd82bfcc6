/*
 * Exercises triggers that call back an owner object, either when their id is checked or when their
 * time-out expires. Each test gives a recording owner to a Triggers list or to a single Trigger,
 * arms it, and then reads back which calls arrived and with which reason. The owner's answer
 * matters: after an event, 1 ends the trigger and 0 keeps it waiting. Time-outs arrive
 * asynchronously, so those tests poll with waitUntil, while the one-hour rule is driven by a
 * manual clock.
 */
#include "BoardRootEnvironment.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "ctimer_idle.h"
#include "utils_trigger_vtl.h"
#include "vtllog_capture.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Lines logged by the tests go to a temporary board root, not to the machine.
::testing::Environment *const boardRoot = ::testing::AddGlobalTestEnvironment(new paneltest::BoardRootEnvironment);

using paneltest::waitUntil;

class TriggersTest : public CTimersIdleAtEnd {};

// User data with a non-trivial copy.
struct Record {
    int value;
    std::string name;
};

struct Call {
    int32_t id;
    trig_const_t reason;
    int value; // the user data's value, -1 without user data
    // Kept only to compare addresses; the tests never dereference it.
    void *event;
};

// Records calls under a mutex, because a time-out can call in while the test is reading. The
// answer function is assigned without the lock, so set it before arming a trigger.
struct Owner {
    std::mutex m;
    std::vector<Call> calls;
    std::function<int32_t(const Call &)> answer = [](const Call &) { return 1; };

    // The user data must be null or point to a Record, since the cast is unchecked. The lock is
    // still held while answer runs, so an answer that called seen() would lock the same mutex
    // twice.
    int32_t OnTrigger(int32_t id, trig_const_t reason, void *userData, void *eventData)
    {
        Call call{id, reason, userData ? static_cast<Record *>(userData)->value : -1, eventData};
        std::lock_guard<std::mutex> lk(m);
        calls.push_back(call);
        return answer(call);
    }
    // Returns a copy, so the caller can index and loop over it without holding the lock.
    std::vector<Call> seen()
    {
        std::lock_guard<std::mutex> lk(m);
        return calls;
    }
};

TEST_F(TriggersTest, CheckRunsEveryTriggerOfTheIdInOrderOnItsOwnCopy)
{
    vtllog::Capture capture;
    Owner owner;
    // Done for the first trigger, keep waiting for the second.
    owner.answer = [](const Call &c) { return c.value == 1 ? 1 : 0; };
    Triggers<Owner> triggers(&owner);
    Record first{1, "first"}, second{2, "second"}, other{3, "other"};
    triggers.add(7, 0, &first);
    triggers.add(7, 0, &second);
    triggers.add(8, 0, &other);
    first.value = 100; // the caller's object, not the trigger's copy
    EXPECT_EQ(capture.count("Trigger 7 activated "), 2u);

    int event = 0;
    triggers.check(7, &event);
    auto calls = owner.seen();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].value, 1);
    EXPECT_EQ(calls[1].value, 2);
    for (const Call &c : calls) {
        EXPECT_EQ(c.id, 7);
        EXPECT_EQ(c.reason, TRIG_HAPPENED);
        EXPECT_EQ(c.event, &event);
    }
    EXPECT_EQ(capture.count("Trigger 7 happened"), 2u);
    // Three were added and the first answered 1, which leaves the second one and the trigger with
    // id 8.
    EXPECT_EQ(triggers.size(), 2u);
    EXPECT_TRUE(capture.contains("2 triggers left"));

    // The one that answered 0 is run again by the next check of its id.
    triggers.check(7, nullptr);
    calls = owner.seen();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].value, 2);
    EXPECT_EQ(triggers.size(), 2u);
}

TEST_F(TriggersTest, TimeOutCallsTheOwnerOnceAndReleases)
{
    vtllog::Capture capture;
    Owner owner;
    owner.answer = [](const Call &) { return 0; }; // a time-out releases whatever the answer
    Triggers<Owner> triggers(&owner);
    Record record{5, "late"};
    triggers.add(5, 20, &record);
    // Must be an ASSERT: the next line indexes the first call, which exists only once the time-out
    // has fired.
    ASSERT_TRUE(waitUntil([&] { return owner.seen().size() == 1; }));
    Call c = owner.seen()[0];
    EXPECT_EQ(c.id, 5);
    EXPECT_EQ(c.reason, TRIG_TIMEOUT);
    EXPECT_EQ(c.value, 5);
    EXPECT_EQ(c.event, nullptr);
    EXPECT_TRUE(capture.contains("Trigger 5 is timeout"));

    // Released right after OnTrigger returns; the next check removes it.
    EXPECT_TRUE(waitUntil([&] {
        // No trigger here has id 99, so this check calls no owner and only sweeps out released
        // triggers.
        triggers.check(99, nullptr);
        return triggers.size() == 0;
    }));
    EXPECT_TRUE(capture.contains("0 triggers left"));
    EXPECT_EQ(owner.seen().size(), 1u);
}

TEST_F(TriggersTest, AVeryShortTimeOutIsNeverLost)
{
    Owner owner;
    Triggers<Owner> triggers(&owner);
    for (int i = 0; i < 20; ++i) {
        triggers.add(9, 1, static_cast<Record *>(nullptr));
        // The total grows by exactly one a round: 1 when i is 0, 20 when i is 19. A lost or
        // doubled call makes the wait fail.
        ASSERT_TRUE(waitUntil([&] { return owner.seen().size() == static_cast<size_t>(i + 1); }));
        ASSERT_TRUE(waitUntil([&] {
            triggers.clean();
            return triggers.size() == 0;
        }));
    }
    EXPECT_EQ(owner.seen().back().value, -1);
}

TEST_F(TriggersTest, ARunThatIsDoneStopsTheTimeOut)
{
    Owner owner;
    Trigger<Owner> trigger(&owner);
    Record record{6, "quick"};
    trigger.activate(6, 200, std::make_shared<Record>(record));
    EXPECT_EQ(trigger.run(nullptr), 1);
    EXPECT_FALSE(trigger.isActive());
    // Sleeps past the 200 ms time-out, so a timer that was still running would show up as a second
    // call.
    std::this_thread::sleep_for(250ms);
    ASSERT_EQ(owner.seen().size(), 1u);
    EXPECT_EQ(owner.seen()[0].reason, TRIG_HAPPENED);
    EXPECT_EQ(owner.seen()[0].value, 6);
}

TEST_F(TriggersTest, AnUntimedTriggerIsGivenUpAfterOneHour)
{
    board::ManualClock clock;
    // Installed before the triggers are added, so their start time comes from the manual clock.
    board::ScopedClock installed(clock);
    vtllog::Capture capture;
    Owner owner;
    Triggers<Owner> triggers(&owner);
    Record record{3, "untimed"};
    triggers.add(3, 0, &record);
    triggers.add(4, 10 * 3600 * 1000L, &record); // timed triggers are not subject to the rule

    // Exactly 3600 s is not enough to cancel; the extra second below, 3601 s in total, is.
    clock.advance(3600 * 1000);
    triggers.check(99, nullptr);
    EXPECT_EQ(triggers.size(), 2u);
    EXPECT_FALSE(capture.contains("was canceled after 1 hour"));

    clock.advance(1000);
    triggers.check(99, nullptr);
    EXPECT_EQ(triggers.size(), 1u);
    // The trigger was added before the first advance, so it started at the clock's default time.
    time_t started = board::ManualClock::kDefaultRealtimeSec;
    struct tm local;
    char when[32];
    ASSERT_NE(localtime_r(&started, &local), nullptr);
    ASSERT_NE(asctime_r(&local, when), nullptr);
    std::string text(when);
    text.pop_back(); // asctime's line feed
    EXPECT_EQ(
        capture.count("The trigger 3 started at " + text + " was canceled after 1 hour because it didn't happened"),
        1u);
    EXPECT_TRUE(capture.contains("1 triggers left"));
    // Giving up is only logged; the owner gets no call.
    EXPECT_TRUE(owner.seen().empty());
}

TEST_F(TriggersTest, ReleaseEndsItAndRunKeepsItOnZero)
{
    Owner owner;
    owner.answer = [](const Call &) { return 0; };
    Trigger<Owner> trigger(&owner);
    EXPECT_FALSE(trigger.isActive());
    trigger.activate(4, 0, nullptr);
    EXPECT_TRUE(trigger.isActive());
    // run hands back the owner's answer, and 0 leaves the trigger active until release.
    EXPECT_EQ(trigger.run(nullptr), 0);
    EXPECT_TRUE(trigger.isActive());
    ASSERT_EQ(owner.seen().size(), 1u);
    EXPECT_EQ(owner.seen()[0].value, -1);
    trigger.release();
    EXPECT_FALSE(trigger.isActive());
}

} // namespace
