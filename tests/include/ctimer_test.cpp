/*
 * Tests CTimer, which runs its owner's OnTimeOut when a POSIX timer expires. Some tests use short
 * real intervals and wait for the result. Others start a timer of 60000 ms, far too long to expire
 * during the test, and deliver the expiry by hand by passing GetSigval to TimerThreadFunc, which
 * makes the order of events repeatable. Owner and HookedOwner record what reaches them, Gate holds
 * a handler at a known point, and the log capture shows decisions that have no other visible
 * result. The fixture fails a test that leaves a timer guard behind.
 */
#include "BoardRootEnvironment.h"
#include "TestUtil.h"
#include "ctimer_idle.h"
#include "utils_ctimer_vtl.h"
#include "vtllog_capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Lines logged by the tests go to a temporary board root, not to the machine.
::testing::Environment *const boardRoot = ::testing::AddGlobalTestEnvironment(new paneltest::BoardRootEnvironment);

using paneltest::waitUntil;

// A gate a handler blocks on until the test opens it.
class Gate {
  public:
    // Opens the gate for good: nothing closes it again, so later calls of pass return at once. The
    // flag changes under the mutex, or a waiter could miss the notification between its check and
    // its sleep.
    void open()
    {
        std::lock_guard<std::mutex> lk(m_);
        open_ = true;
        cv_.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lk(m_);
        // The predicate covers a gate opened before the handler arrived, as well as wake-ups
        // without a notification.
        cv_.wait(lk, [&] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Gives a timer id the form it has in the log lines, so that tests can search for it.
std::string pointerText(const void *p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// The receiving end of a timer. Handlers may run on other threads while the test reads the
// results, so the counters are atomic and the list of ids is guarded by m. It has no start or stop
// hook, which the static_assert below relies on. Tests declare it before the timer, so it outlives
// it.
struct Owner {
    std::atomic<int> fired{0};
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::mutex m;
    std::vector<void *> ids;
    std::function<void(void *)> work; // what the handler does besides counting

    void OnTimeOut(void *timerId)
    {
        int now = ++inFlight;
        int seen = maxInFlight.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
        // once the stored value is at least now. If two handlers overlap, the second sees now = 2
        // and stores 2, so a final value of 1 proves that none did.
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard<std::mutex> lk(m);
            ids.push_back(timerId);
        }
        // Runs after the lock is released, so a handler blocked in work does not block firedIds.
        // Tests set work before any expiry can come, since it is read without a lock.
        if (work) {
            work(timerId);
        }
        --inFlight;
        // Counted last: a test that sees fired reach n knows that n handlers have finished their
        // work and have already left inFlight.
        ++fired;
    }
    // Returns a copy made under the lock, so the caller can walk through it while further handlers
    // add ids.
    std::vector<void *> firedIds()
    {
        std::lock_guard<std::mutex> lk(m);
        return ids;
    }
};

// Adds the two optional hooks. CTimer finds them at compile time by their names, so they need not
// be virtual.
struct HookedOwner : Owner {
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    void OnStart() { ++starts; }
    void OnStop() { ++stops; }
};

// Serves only the static_assert below: hooks declared virtual in an owner must be detected as
// well.
struct VirtualHooks {
    virtual ~VirtualHooks() = default;
    virtual void OnStart() {}
    virtual void OnStop() {}
    void OnTimeOut(void *) {}
};

// A wrong detection would silently skip an owner's hooks at run time; checked here, it stops the
// build instead.
static_assert(!ctimer::detail::HasOnStart<Owner>::value && !ctimer::detail::HasOnStop<Owner>::value);
static_assert(ctimer::detail::HasOnStart<HookedOwner>::value && ctimer::detail::HasOnStop<HookedOwner>::value);
static_assert(ctimer::detail::HasOnStart<VirtualHooks>::value && ctimer::detail::HasOnStop<VirtualHooks>::value);

class CTimerTest : public CTimersIdleAtEnd {};

// Restores the destructor's wait bound after a test shortens it.
struct WaitLimit {
    // The bound is shared by all timers of the process, so the old value is read before the new
    // one is set, and the destructor puts it back even when an assertion leaves the test early.
    explicit WaitLimit(long ms) : previous(ctimer::destroyWaitLimitMs()) { ctimer::setDestroyWaitLimitMs(ms); }
    ~WaitLimit() { ctimer::setDestroyWaitLimitMs(previous); }
    long previous;
};

TEST_F(CTimerTest, NewTimerIsStoppedPeriodic100msAndStartRepeatsWithItsId)
{
    Owner owner;
    CTimer<Owner> timer(&owner);
    EXPECT_EQ(timer.GetState(), CTIMER_STOPPED);
    EXPECT_EQ(timer.GetTimerType(), PERIODIC);
    EXPECT_EQ(timer.GetInterval(), 100);
    EXPECT_EQ(timer.GetTimerId(), nullptr);
    EXPECT_EQ(timer.GetHandler(), &owner);

    // The clock is read before Start, so the measured span cannot come out shorter than the
    // timer's own.
    auto started = std::chrono::steady_clock::now();
    timer.Start();
    EXPECT_EQ(timer.GetState(), CTIMER_RUNNING);
    ASSERT_NE(timer.GetTimerId(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return owner.fired >= 2; }));
    // Two periods of 100 ms make 200 ms; 5 ms are left as tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 195ms);
    // A repeating timer keeps one id for all its expiries; only a new Start replaces it.
    for (void *id : owner.firedIds()) {
        EXPECT_EQ(id, timer.GetTimerId());
    }
    // The log tests below search for this exact text, including the namespace and the star.
    EXPECT_STREQ(CTimer<Owner>::typeName(), "CTimer<(anonymous namespace)::Owner>*");

    timer.Stop();
    EXPECT_EQ(timer.GetState(), CTIMER_STOPPED);
    EXPECT_EQ(timer.GetTimerId(), nullptr);
}

TEST_F(CTimerTest, SingleShotFiresOnceAndStaysRunningUntilStopped)
{
    Owner owner;
    CTimer<Owner> timer(&owner);
    timer.SetTimerType(SINGLE_SHOT);
    timer.Start(20);
    EXPECT_EQ(timer.GetInterval(), 20);
    ASSERT_TRUE(waitUntil([&] { return owner.fired == 1; }));
    // Four times the interval, so a timer that wrongly repeated would have fired again by now.
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(owner.fired, 1);
    // Firing does not end a single-shot timer by itself: state and id stay until Stop, so RUNNING
    // does not mean that an expiry is still to come.
    EXPECT_EQ(timer.GetState(), CTIMER_RUNNING);
    EXPECT_NE(timer.GetTimerId(), nullptr);
    timer.Stop();
    EXPECT_EQ(timer.GetState(), CTIMER_STOPPED);
}

// timer_settime takes a first expiry of zero as an order to disarm, so a single shot without a
// delay fires only if CTimer treats it as a case of its own. A negative time counts as no delay
// for a single shot.
TEST_F(CTimerTest, SingleShotStartedWithNoTimeFiresOnceAtOnce)
{
    struct Case {
        const char *name;
        TimerType type;
        std::function<void(CTimer<Owner> &)> start;
        int fires;
    };
    const Case cases[] = {
        {"Start(0)", SINGLE_SHOT, [](CTimer<Owner> &t) { t.Start(0); }, 1},
        {"Start(-1500)", SINGLE_SHOT, [](CTimer<Owner> &t) { t.Start(-1500); }, 1},
        {"interval 0, Start()", SINGLE_SHOT,
         [](CTimer<Owner> &t) {
             t.SetInterval(0);
             t.Start();
         },
         1},
        {"StartTimer(0)", SINGLE_SHOT, [](CTimer<Owner> &t) { t.StartTimer(0); }, 1},
        // A period of nothing has nothing to repeat.
        {"periodic Start(0)", PERIODIC, [](CTimer<Owner> &t) { t.Start(0); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        CTimer<Owner> timer(&owner);
        timer.SetTimerType(c.type);
        c.start(timer);
        // The state is RUNNING in all cases, even for the periodic timer of 0 ms that will not
        // fire.
        EXPECT_EQ(timer.GetState(), CTIMER_RUNNING);
        if (c.fires != 0) {
            ASSERT_TRUE(waitUntil([&] { return owner.fired == c.fires; }));
            EXPECT_EQ(owner.firedIds(), std::vector<void *>{timer.GetTimerId()});
        }
        // Leaves time for a second expiry to show, or for a first one in the case that expects
        // none.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(owner.fired, c.fires);
    }
}

// A refused call must leave the state as it was and log its reason exactly once.
TEST_F(CTimerTest, PauseAndResumeAreRefusedOutsideTheirState)
{
    struct Case {
        TimerType type;
        bool start;
        bool pause; // else resume
        const char *line;
    };
    // The last line stops before the timer's id, which is known only after Start; the full text is
    // checked at the end of the loop.
    const Case cases[] = {
        {SINGLE_SHOT, true, true, "Can't pause a SINGLE_SHOT timer"},
        {SINGLE_SHOT, true, false, "Can't resume a SINGLE_SHOT timer"},
        {PERIODIC, false, true, "Can't pause the timer (nil) because it's not running"},
        {PERIODIC, true, false, "Can't resume the timer "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        vtllog::Capture capture;
        Owner owner;
        CTimer<Owner> timer(&owner);
        timer.SetTimerType(c.type);
        if (c.start) {
            timer.Start(60000);
        }
        CTimerState before = timer.GetState();
        c.pause ? timer.Pause() : timer.Resume();
        EXPECT_EQ(timer.GetState(), before);
        EXPECT_EQ(capture.count(std::string("Object CTimer<(anonymous namespace)::Owner>* : ") + c.line), 1u);
        if (c.type == PERIODIC && c.start) {
            EXPECT_TRUE(capture.contains("Can't resume the timer " + pointerText(timer.GetTimerId()) +
                                         " because it's not paused"));
        }
    }
}

TEST_F(CTimerTest, PausedPeriodicTimerStopsFiringAndResumesWithItsInterval)
{
    vtllog::Capture capture;
    Owner owner;
    CTimer<Owner> timer(&owner);
    timer.Start(20);
    ASSERT_TRUE(waitUntil([&] { return owner.fired >= 1; }));

    timer.Pause();
    EXPECT_EQ(timer.GetState(), CTIMER_PAUSED);
    EXPECT_TRUE(capture.contains("Timer " + pointerText(timer.GetTimerId()) + " paused"));
    int paused = owner.fired;
    // Six periods of 20 ms, so a timer that was still armed would add far more than the one late
    // expiry allowed below.
    std::this_thread::sleep_for(120ms);
    EXPECT_LE(owner.fired - paused, 1); // an expiry already on its way may still land

    timer.Resume();
    EXPECT_EQ(timer.GetState(), CTIMER_RUNNING);
    // The resumed timer logs the interval given to Start, which shows that Pause did not overwrite
    // it.
    EXPECT_TRUE(capture.contains("Timer " + pointerText(timer.GetTimerId()) + " resumed (interval = 20)"));
    // Two more than the count at the pause: one could be the late expiry, so the second must come
    // from the resumed timer.
    EXPECT_TRUE(waitUntil([&] { return owner.fired >= paused + 2; }));
}

// An expiry thread may arrive after its timer was replaced or stopped. The test replays such late
// expiries by keeping old sigval values and delivering them again.
TEST_F(CTimerTest, OnlyTheCurrentTimerReachesTheOwner)
{
    vtllog::Capture capture;
    Owner owner;
    CTimer<Owner> timer(&owner);
    timer.Start(60000);
    sigval first = timer.GetSigval();
    void *firstId = timer.GetTimerId();

    CTimer<Owner>::TimerThreadFunc(first);
    ASSERT_EQ(owner.fired, 1);
    EXPECT_EQ(owner.firedIds().back(), firstId);

    // A late expiry of the timer that a restart replaced.
    timer.Start();
    // Start without an argument keeps the 60000 ms from before, so no real expiry disturbs the
    // counts. The new timer gets a sigval of its own, and that difference is what lets a late
    // expiry be told from a current one.
    sigval second = timer.GetSigval();
    EXPECT_NE(second.sival_ptr, first.sival_ptr);
    CTimer<Owner>::TimerThreadFunc(first);
    EXPECT_EQ(owner.fired, 1);
    EXPECT_EQ(capture.count("Pending signal generated by the deleted timer  = CTimer<(anonymous namespace)::Owner>*"),
              1u);
    CTimer<Owner>::TimerThreadFunc(second);
    EXPECT_EQ(owner.fired, 2);
    EXPECT_EQ(owner.firedIds().back(), timer.GetTimerId());

    // A late expiry after Stop.
    timer.Stop();
    CTimer<Owner>::TimerThreadFunc(second);
    EXPECT_EQ(owner.fired, 2);
    // The count includes the line from the replaced timer above, so 2 means that this late expiry
    // added one.
    EXPECT_EQ(capture.count("Pending signal generated by the deleted timer"), 2u);

    sigval none;
    none.sival_ptr = nullptr;
    // A null value is reported with a line of its own, not as a pending signal of a deleted timer.
    CTimer<Owner>::TimerThreadFunc(none);
    EXPECT_TRUE(capture.contains("Invalid object pointer."));
    EXPECT_EQ(owner.fired, 2);
}

// A single-shot owner stops its own timer from its handler. A Start from
// another thread while that handler runs makes a new timer: the handler's
// StopIfCurrent leaves it armed, where a plain Stop would cancel it.
TEST_F(CTimerTest, AnExpiryStopsOnlyItsOwnTimerNotOneStartedMeanwhile)
{
    HookedOwner owner;
    CTimer<HookedOwner> timer(&owner);
    Gate restarted;
    // Starts as true, so the EXPECT_FALSE below can pass only if the handler really stored the
    // result.
    std::atomic<bool> stoppedOwn{true};
    owner.work = [&](void *timerId) {
        // fired rises only after work returns, so it is 0 throughout the first handler and 1 in
        // the second. Only the first one waits at the gate.
        if (owner.fired.load() == 0) {
            restarted.pass(); // the restart comes while this handler runs
        }
        (void)timerId;
        stoppedOwn = timer.StopIfCurrent();
    };
    timer.Start(60000);
    const sigval first = timer.GetSigval();
    std::thread expiry([&] { CTimer<HookedOwner>::TimerThreadFunc(first); });
    // The restart has to come while the handler is inside; any earlier, the expiry would find its
    // timer replaced and never reach the owner.
    ASSERT_TRUE(waitUntil([&] { return owner.inFlight.load() == 1; }));
    // The handler is still blocked at the gate, so this line also shows that Start does not wait
    // for a running handler.
    timer.Start(60000);
    void *const second = timer.GetTimerId();
    restarted.open();
    expiry.join();
    EXPECT_FALSE(stoppedOwn) << "the handler stopped the timer started while it ran";
    EXPECT_EQ(timer.GetTimerId(), second);
    // Start stops the timer it replaces and calls OnStop for it; the handler's refused stop must
    // add nothing.
    EXPECT_EQ(owner.stops, 1) << "only the restart's own stop";

    // The new timer's expiry stops it.
    CTimer<HookedOwner>::TimerThreadFunc(timer.GetSigval());
    EXPECT_TRUE(stoppedOwn);
    EXPECT_EQ(timer.GetTimerId(), nullptr);
    EXPECT_EQ(owner.stops, 2);
    timer.Start(60000);
    // Off the handler there is no current expiry to compare with, so the call refuses and leaves
    // the timer armed.
    EXPECT_FALSE(timer.StopIfCurrent()) << "outside a handler of the timer";
    EXPECT_NE(timer.GetTimerId(), nullptr);
}

// The destructor waits for a running handler and drops the expiries queued
// behind it; the owner's stop hook runs after the handler ended.
TEST_F(CTimerTest, DestructorWaitsForTheRunningHandler)
{
    vtllog::Capture capture;
    HookedOwner owner;
    Gate gate;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    owner.work = [&](void *) {
        entered = true;
        gate.pass();
        // Widens the gap between the open gate and the end of the handler, so a destructor that
        // returned too early would see finished still false.
        std::this_thread::sleep_for(5ms);
        finished = true;
    };
    auto *timer = new CTimer<HookedOwner>(&owner);
    timer->Start(60000);
    // Taken while the timer exists; the same value is used again after the delete to play a late
    // expiry.
    sigval value = timer->GetSigval();

    std::thread running([&] { CTimer<HookedOwner>::TimerThreadFunc(value); });
    // EXPECT instead of ASSERT from here to the joins: an early return would leave the gate shut
    // and destroy a joinable std::thread, which ends the whole process.
    EXPECT_TRUE(waitUntil([&] { return entered.load(); }));
    std::thread queued([&] { CTimer<HookedOwner>::TimerThreadFunc(value); });
    std::this_thread::sleep_for(20ms); // let it queue up behind the running handler

    std::atomic<bool> destroyed{false};
    bool finishedFirst = false;
    int stopsAfterDestroy = 0;
    std::thread destroyer([&] {
        delete timer;
        // Both values are copied directly after the delete returns, so they show what held at that
        // moment. The test reads them only after join.
        finishedFirst = finished;
        stopsAfterDestroy = owner.stops;
        destroyed = true;
    });
    EXPECT_TRUE(waitUntil([&] {
        return capture.contains("Object CTimer<(anonymous namespace)::HookedOwner>* : ~CTimer() "
                                "is waiting for OnTimeOut() to finish...");
    }));
    // The queued expiry is dropped (normally while it waits, else at its look-up).
    EXPECT_TRUE(waitUntil([&] {
        return capture.contains("CTimer::OnTimeOut() will not be called because the timer is getting deleted.") ||
               capture.contains("Pending signal generated by the deleted timer");
    }));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(destroyed);

    gate.open();
    destroyer.join();
    running.join();
    queued.join();
    EXPECT_TRUE(finishedFirst);
    // The timer was still started, so destroying it counts as a stop and calls OnStop once.
    EXPECT_EQ(stopsAfterDestroy, 1);
    EXPECT_EQ(owner.fired, 1);
    EXPECT_TRUE(capture.contains("~CTimer() waited 0."));
    EXPECT_TRUE(capture.contains("sec for OnTimeOut() to finish..."));
    EXPECT_FALSE(capture.contains("TOO MUCH"));
    // Its POSIX timer is gone with it.
    CTimer<HookedOwner>::TimerThreadFunc(value);
    EXPECT_EQ(owner.fired, 1);
}

TEST_F(CTimerTest, DestructorKeepsWaitingPastItsBound)
{
    // Cuts the bound to 30 ms, so the warning appears while the handler is still held at the gate.
    WaitLimit limit(30);
    vtllog::Capture capture;
    Owner owner;
    Gate gate;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    owner.work = [&](void *) {
        entered = true;
        gate.pass();
        finished = true;
    };
    auto *timer = new CTimer<Owner>(&owner);
    timer->Start(60000);
    sigval value = timer->GetSigval();
    std::thread running([&] { CTimer<Owner>::TimerThreadFunc(value); });
    EXPECT_TRUE(waitUntil([&] { return entered.load(); }));

    std::atomic<bool> destroyed{false};
    bool finishedFirst = false;
    std::thread destroyer([&] {
        delete timer;
        finishedFirst = finished;
        destroyed = true;
    });
    EXPECT_TRUE(waitUntil([&] {
        return capture.contains(
            "Object CTimer<(anonymous namespace)::Owner>* : OnTimeout() takes TOO MUCH time to run (0.");
    }));
    EXPECT_TRUE(capture.contains("sec)..."));
    std::this_thread::sleep_for(30ms);
    // Passing the bound only produces a log line. The destructor goes on waiting, because the
    // handler still uses the owner and the timer.
    EXPECT_FALSE(destroyed);

    gate.open();
    destroyer.join();
    running.join();
    EXPECT_TRUE(finishedFirst);
    EXPECT_TRUE(capture.contains("~CTimer() waited "));
}

// Stopping or deleting a timer from its own handler must not wait for that handler, since it could
// never finish.
TEST_F(CTimerTest, StopAndDestructionFromInsideTheHandlerDoNotDeadlock)
{
    vtllog::Capture capture;
    {
        // Stop in the expiry thread of a real timer.
        HookedOwner owner;
        CTimer<HookedOwner> timer(&owner);
        owner.work = [&](void *) { timer.Stop(); };
        timer.Start(5);
        // The handler stops the timer before fired is counted, so both conditions together mean
        // that the whole call is over.
        ASSERT_TRUE(waitUntil([&] { return owner.fired >= 1 && timer.GetState() == CTIMER_STOPPED; }));
        EXPECT_EQ(owner.stops, 1);
        EXPECT_EQ(timer.GetTimerId(), nullptr);
    }
    {
        // Destruction in the expiry thread of a real timer.
        Owner owner;
        auto *timer = new CTimer<Owner>(&owner);
        std::atomic<bool> deleted{false};
        owner.work = [&](void *) {
            // The timer repeats every 5 ms, so the exchange makes sure that a second expiry could
            // not delete it again.
            if (!deleted.exchange(true)) {
                delete timer;
            }
        };
        timer->Start(5);
        ASSERT_TRUE(waitUntil([&] { return owner.fired >= 1; }));
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(owner.fired, 1);
    }
    {
        // Destruction inside a handler fired directly from this thread.
        Owner owner;
        auto *timer = new CTimer<Owner>(&owner);
        // After the delete, OnTimeOut goes on using the owner's counters, so the owner has to live
        // longer than the timer.
        owner.work = [&](void *) { delete timer; };
        timer->Start(60000);
        CTimer<Owner>::TimerThreadFunc(timer->GetSigval());
        EXPECT_EQ(owner.fired, 1);
    }
    // Covers all three blocks: none of them may enter the destructor's wait.
    EXPECT_FALSE(capture.contains("is waiting for OnTimeOut()"));
}

TEST_F(CTimerTest, HandlersOfOneTimerNeverOverlap)
{
    {
        // Expiries that arrive together run one after the other.
        Owner owner;
        owner.work = [](void *) { std::this_thread::sleep_for(3ms); };
        CTimer<Owner> timer(&owner);
        timer.Start(60000);
        sigval value = timer.GetSigval();
        std::vector<std::thread> threads;
        // All eight threads deliver the same current expiry. With 3 ms in each handler they would
        // overlap if nothing put them in sequence.
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] { CTimer<Owner>::TimerThreadFunc(value); });
        }
        for (std::thread &t : threads) {
            t.join();
        }
        // Waiting expiries of a live timer are run later, not dropped, so all eight arrive.
        EXPECT_EQ(owner.fired, 8);
        EXPECT_EQ(owner.maxInFlight, 1);
    }
    {
        // A short periodic timer whose handler runs longer than its period.
        Owner owner;
        owner.work = [](void *) { std::this_thread::sleep_for(8ms); };
        auto *timer = new CTimer<Owner>(&owner);
        // The period is 2 ms and the handler takes 8 ms, so new expiries come due while one is
        // still running.
        timer->Start(2);
        ASSERT_TRUE(waitUntil([&] { return owner.fired >= 5; }));
        delete timer;
        // The delete has waited for the last handler, so this holds as soon as it returns.
        EXPECT_EQ(owner.inFlight, 0);
        EXPECT_EQ(owner.maxInFlight, 1);
    }
}

TEST_F(CTimerTest, StartCallsOnStartOnceEvenWhenArmingFails)
{
    vtllog::Capture capture;
    HookedOwner owner;
    CTimer<HookedOwner> timer(&owner);

    timer.Stop(); // nothing to stop: no hook
    EXPECT_EQ(owner.stops, 0);

    // The timer is periodic by default, and a negative time is refused by timer_settime. The POSIX
    // timer has been created by then, so there is an id although the state is STOPPED.
    timer.Start(-5); // the POSIX timer exists but cannot be armed
    EXPECT_EQ(owner.starts, 1);
    EXPECT_EQ(owner.stops, 0);
    EXPECT_EQ(timer.GetState(), CTIMER_STOPPED);
    EXPECT_NE(timer.GetTimerId(), nullptr);
    EXPECT_TRUE(capture.contains("Object CTimer<(anonymous namespace)::HookedOwner>* : Error with timer_settime() : "));

    timer.Start(60000); // deletes the unarmed timer first
    EXPECT_EQ(owner.starts, 2);
    // OnStop depends on a POSIX timer existing, not on the state: the unarmed one counts as well,
    // which keeps starts and stops in pairs.
    EXPECT_EQ(owner.stops, 1);
    EXPECT_EQ(timer.GetState(), CTIMER_RUNNING);
    timer.Stop();
    // The second call finds no timer left, so the count stays at 2.
    timer.Stop();
    EXPECT_EQ(owner.stops, 2);
    EXPECT_EQ(timer.GetState(), CTIMER_STOPPED);

    // No POSIX timer can be created while the pending-signal limit is 0.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_SIGPENDING, &saved), 0);
    struct rlimit none = saved;
    // Linux counts each POSIX timer against this limit when it is created, so a soft limit of 0
    // makes timer_create fail. The hard limit stays, so the old value can be set again.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_SIGPENDING, &none), 0);
    timer.Start();
    // Restored before the results are checked, so a failed check cannot leave the limit at 0 for
    // later tests.
    ASSERT_EQ(setrlimit(RLIMIT_SIGPENDING, &saved), 0);
    if (!capture.contains("Error with timer_create() : ")) {
        GTEST_SKIP() << "this kernel creates timers past RLIMIT_SIGPENDING";
    }
    // OnStart has run although no timer came into being; state, id and sigval must show that
    // nothing exists.
    EXPECT_EQ(owner.starts, 3);
    EXPECT_EQ(timer.GetState(), CTIMER_STOPPED);
    EXPECT_EQ(timer.GetTimerId(), nullptr);
    EXPECT_EQ(timer.GetSigval().sival_ptr, nullptr);
}

// A null owner is accepted by the constructor and refused at Start, so state and id stay as in a
// new timer.
TEST_F(CTimerTest, WithoutAnOwnerNothingIsCreated)
{
    vtllog::Capture capture;
    CTimer<Owner> timer(nullptr);
    timer.Start(10);
    EXPECT_TRUE(capture.contains("Wrong Handler"));
    EXPECT_EQ(timer.GetTimerId(), nullptr);
    EXPECT_EQ(timer.GetState(), CTIMER_STOPPED);
    EXPECT_EQ(timer.SetTime(10), 0);
}

} // namespace
