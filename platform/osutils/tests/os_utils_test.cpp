/*
 * Runs the thread, sleep, condition variable, time and queue helpers against real threads and real
 * POSIX queues; only the sleep test swaps in a manual clock. Elapsed time is measured on the
 * steady clock, with exact lower bounds and generous upper ones, so that a loaded machine does not
 * fail a test. The condition variable and queue tests use fixtures that build a fresh object for
 * each test and remove it afterwards. The thread tests report back through the condition variable
 * under test, so a fault there shows up in them as well.
 */
#include "TestUtil.h"
#include "board_seams.h"
#include "board_testing.h"
#include "boardenv.h"
#include "os_utils.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// ---- Threads ----------------------------------------------------------------

struct ThreadProbe {
    // Larger than the 16 bytes pthread_getname_np needs, so a name that was not cut would not be
    // hidden by the buffer.
    char name[32] = {0};
    os_utils_condition_variable_t done;
};

// Thread body for both kinds of start. It stores the name it sees, then notifies, so whoever waits
// on done may read name afterwards. It gives up after 200 tries and leaves the last name read for
// the test to compare.
void *recordName(void *arg)
{
    ThreadProbe *probe = static_cast<ThreadProbe *>(arg);
    // The creator names the thread after pthread_create; wait until it has.
    for (int i = 0; i < 200; ++i) {
        pthread_getname_np(pthread_self(), probe->name, sizeof probe->name);
        // Seven characters match both the plain name "periphd" and the cut one "periphd_supervi".
        if (strncmp(probe->name, "periphd", 7) == 0) {
            break;
        }
        usleep(1000);
    }
    os_utils_condition_variable_notify(&probe->done);
    return probe;
}

TEST(OsUtilsThreads, JoinableThreadGetsNameCutTo15)
{
    ThreadProbe probe;
    ASSERT_EQ(os_utils_condition_variable_init(&probe.done), 0);
    pthread_t thread;
    ASSERT_EQ(os_utils_create_thread(&thread, "periphd_supervision_timer", recordName, &probe), 0);
    void *result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    // The pointer returned by the body has to come through startNamed and pthread_join unchanged.
    EXPECT_EQ(result, &probe);
    // "periphd" is 7 characters, the underscore makes 8 and "supervi" brings it to 15.
    EXPECT_STREQ(probe.name, "periphd_supervi");
    os_utils_condition_variable_destroy(&probe.done);
}

TEST(OsUtilsThreads, DetachedThreadRuns)
{
    ThreadProbe probe;
    ASSERT_EQ(os_utils_condition_variable_init(&probe.done), 0);
    ASSERT_EQ(os_utils_create_detached_thread("periphd", recordName, &probe), 0);
    // A detached thread cannot be joined, so this wait is what keeps probe alive on the stack
    // until the name is written.
    EXPECT_EQ(os_utils_condition_variable_wait(&probe.done, 5000), 0);
    EXPECT_STREQ(probe.name, "periphd");
    // A joinable start without a place for the id is refused, and so is any start without a body;
    // neither creates a thread.
    EXPECT_EQ(os_utils_create_thread(nullptr, "x", recordName, &probe), -1);
    EXPECT_EQ(os_utils_create_detached_thread("x", nullptr, nullptr), -1);
    os_utils_condition_variable_destroy(&probe.done);
}

TEST(OsUtilsSleep, GoesThroughBoardClock)
{
    board::ManualClock clock;
    board::ScopedClock useClock(clock);
    const uint64_t before = clock.monotonicMs();
    const auto start = Clock::now();
    // One hour of clock time: the manual clock must move by exactly 3600000 ms while less than a
    // second really passes.
    os_utils_sleep(3600u * 1000u);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(clock.monotonicMs() - before, 3600u * 1000u);
    EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>{3600u * 1000u});
}

// ---- Condition variable -------------------------------------------------------

class OsUtilsCondition : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(os_utils_condition_variable_init(&cv_), 0); }
    void TearDown() override { os_utils_condition_variable_destroy(&cv_); }
    os_utils_condition_variable_t cv_;
};

// The counter goes 0, 1, 2 with the notifies and 1, 0 with the first two waits, so the third wait
// times out. The second wait has no limit and would hang if the two notifies were merged into one.
TEST_F(OsUtilsCondition, NotifyBeforeWaitCountsOncePerNotify)
{
    EXPECT_EQ(os_utils_condition_variable_notify(&cv_), 0);
    EXPECT_EQ(os_utils_condition_variable_notify(&cv_), 0);
    EXPECT_EQ(os_utils_condition_variable_wait(&cv_, 0), 0);
    EXPECT_EQ(os_utils_condition_variable_wait(&cv_, OS_UTILS_WAIT_FOREVER), 0);
    EXPECT_EQ(os_utils_condition_variable_wait(&cv_, 0), 1) << "both notifications consumed";
}

TEST_F(OsUtilsCondition, TimeOutAfterTheGivenMilliseconds)
{
    const auto start = Clock::now();
    EXPECT_EQ(os_utils_condition_variable_wait(&cv_, 50), 1);
    const int64_t waited = msSince(start);
    // start is taken before the call, so a wait that ends early cannot pass.
    EXPECT_GE(waited, 50);
    EXPECT_LT(waited, 2000);
}

TEST_F(OsUtilsCondition, ClearCounterDropsPendingNotifications)
{
    os_utils_condition_variable_notify(&cv_);
    os_utils_condition_variable_notify(&cv_);
    os_utils_condition_variable_clear_counter(&cv_);
    // The notifications are gone, so the wait runs its full 10 ms instead of taking one of the
    // two.
    EXPECT_EQ(os_utils_condition_variable_wait(&cv_, 10), 1);
}

TEST_F(OsUtilsCondition, WakesAWaiterInAnotherThread)
{
    // -2 is a value the wait does not return, so a waiter that stored nothing is told apart from
    // any real result.
    std::atomic<int> result{-2};
    std::thread waiter([&] { result = os_utils_condition_variable_wait(&cv_, OS_UTILS_WAIT_FOREVER); });
    usleep(20000); // let it block; a notify that comes first counts anyway
    EXPECT_EQ(os_utils_condition_variable_notify(&cv_), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

// ---- Time -----------------------------------------------------------------------

TEST(OsUtilsTime, AbsTimeoutOnBothClocks)
{
    const struct {
        int selector;
        clockid_t clock;
        // 999 ms is one short of a whole second and carries into the seconds for nearly every
        // start time; 86400000 ms is a whole day.
        uint32_t ms;
    } cases[] = {
        {0, CLOCK_REALTIME, 0},  {0, CLOCK_REALTIME, 1500}, {0, CLOCK_REALTIME, 999},
        {1, CLOCK_MONOTONIC, 0}, {1, CLOCK_MONOTONIC, 250}, {1, CLOCK_MONOTONIC, 86400000u},
    };
    for (const auto &c : cases) {
        struct timespec before, out, after;
        clock_gettime(c.clock, &before);
        ASSERT_EQ(os_utils_calc_abstimeout(&out, c.selector, c.ms), 0);
        clock_gettime(c.clock, &after);
        EXPECT_GE(out.tv_nsec, 0);
        EXPECT_LT(out.tv_nsec, 1000000000L);
        // The call reads its clock between before and after, so the result lies at least ms past
        // before and at most ms past after. This brackets it without any tolerance.
        EXPECT_GE(os_utils_timespec_diff(&out, &before), static_cast<int64_t>(c.ms)) << c.selector << " " << c.ms;
        EXPECT_LE(os_utils_timespec_diff(&out, &after), static_cast<int64_t>(c.ms)) << c.selector << " " << c.ms;
    }
    struct timespec out;
    // Only selectors 0 and 1 name a clock.
    EXPECT_EQ(os_utils_calc_abstimeout(&out, 2, 10), -1);
    EXPECT_EQ(os_utils_calc_abstimeout(nullptr, 0, 10), -1);
}

TEST(OsUtilsTime, TimespecDiffInMilliseconds)
{
    const struct {
        struct timespec end, start;
        int64_t ms;
    } cases[] = {
        {{10, 500000000}, {9, 700000000}, 800}, // borrow from the seconds
        {{5, 0}, {5, 0}, 0},
        {{3, 0}, {5, 250000000}, -2250},          // end before start
        {{4000000, 1999999}, {0, 0}, 4000000001}, // beyond 32 bits of milliseconds
    };
    for (const auto &c : cases) {
        EXPECT_EQ(os_utils_timespec_diff(&c.end, &c.start), c.ms);
    }
}

// ---- Queues ---------------------------------------------------------------------

constexpr long kMaxMessages = 10; // this machine's fs.mqueue.msg_max
// Receive buffers must be at least this large, whatever the length of the message.
constexpr long kMessageSize = 64;

class OsUtilsQueue : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Set before the name is built from it. The process id keeps test processes running side
        // by side on separate queues.
        prefix_.emplace(BOARDENV_IPC_PREFIX_VAR, "osutils" + std::to_string(getpid()) + "_");
        name_ = boardenv::ipcName("/osutilsTestQ");
        // Clears a queue left under the same name, since O_EXCL would otherwise make mq_open fail.
        // The result is ignored because normally there is none.
        mq_unlink(name_.c_str());
        struct mq_attr attr = {};
        attr.mq_maxmsg = kMaxMessages;
        attr.mq_msgsize = kMessageSize;
        queue_ = mq_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
        ASSERT_NE(queue_, static_cast<mqd_t>(-1)) << strerror(errno);
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp failed, and then there may be no queue to close.
        if (queue_ != static_cast<mqd_t>(-1)) {
            mq_close(queue_);
            mq_unlink(name_.c_str());
        }
        prefix_.reset();
    }

    // Expects an empty queue. Time-out 0 makes a send that finds no room fail at once instead of
    // blocking the test.
    void fill()
    {
        for (long i = 0; i < kMaxMessages; ++i) {
            ASSERT_EQ(mq_timedsend_monotonic(queue_, "m", 1, 0, 0), 0) << i;
        }
    }

    mqd_t queue_ = static_cast<mqd_t>(-1);
    std::string name_;
    std::optional<paneltest::ScopedEnv> prefix_;
};

// "high" is sent second but has priority 7 against 1, so it must come out first. The messages
// carry no terminator, so the strings are built from their lengths.
TEST_F(OsUtilsQueue, SendAndReceiveKeepPriorityAndContent)
{
    ASSERT_EQ(mq_timedsend_monotonic(queue_, "low", 3, 1, 5), 0);
    ASSERT_EQ(mq_timedsend_monotonic(queue_, "high", 4, 7, 5), 0);
    char buffer[kMessageSize];
    unsigned int priority = 0;
    ASSERT_EQ(mq_timedreceive_monotonic(queue_, buffer, sizeof buffer, &priority, 5), 4);
    EXPECT_EQ(std::string(buffer, 4), "high");
    EXPECT_EQ(priority, 7u);
    ASSERT_EQ(mq_timedreceive_monotonic(queue_, buffer, sizeof buffer, &priority, 5), 3);
    EXPECT_EQ(std::string(buffer, 3), "low");
}

TEST_F(OsUtilsQueue, TimeOutsOnEmptyAndFullQueue)
{
    char buffer[kMessageSize];
    auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(mq_timedreceive_monotonic(queue_, buffer, sizeof buffer, nullptr, 0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(msSince(start), 500) << "time-out 0 tries once";

    start = Clock::now();
    errno = 0;
    EXPECT_EQ(mq_timedreceive_monotonic(queue_, buffer, sizeof buffer, nullptr, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    const int64_t waited = msSince(start);
    EXPECT_GE(waited, 1000);
    EXPECT_LT(waited, 3000);

    fill();
    errno = 0;
    EXPECT_EQ(mq_timedsend_monotonic(queue_, "x", 1, 0, 0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // secondsToMs raises -5 to 0, so this behaves like the send before it.
    EXPECT_EQ(mq_timedsend_monotonic(queue_, "x", 1, 0, -5), -1) << "a negative time-out is no wait";
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST_F(OsUtilsQueue, ErrorsOtherThanTimeOutPassThrough)
{
    char small[4];
    ASSERT_EQ(mq_timedsend_monotonic(queue_, "hello", 5, 0, 1), 0);
    errno = 0;
    // EMSGSIZE comes from the 4-byte buffer being smaller than the queue's 64-byte message size,
    // not from the 5 bytes of "hello".
    EXPECT_EQ(mq_timedreceive_monotonic(queue_, small, sizeof small, nullptr, 1), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    char big[kMessageSize + 1] = {0};
    errno = 0;
    EXPECT_EQ(mq_timedsend_monotonic(queue_, big, sizeof big, 0, 1), -1);
    EXPECT_EQ(errno, EMSGSIZE);
}

TEST_F(OsUtilsQueue, LongestTimeOutStillWaitsForPeer)
{
    // INT_MAX seconds must not overflow into a deadline already past.
    fill();
    // Frees one place after 50 ms, while the send below should still be blocked.
    std::thread peer([this] {
        usleep(50000);
        char buffer[kMessageSize];
        mq_receive(queue_, buffer, sizeof buffer, nullptr);
    });
    EXPECT_EQ(mq_timedsend_monotonic(queue_, "late", 4, 0, INT_MAX), 0);
    peer.join();

    // Ten filled, one taken by peer and one added by the late send leave ten again. Emptying the
    // queue makes the next receive really wait.
    ASSERT_EQ(os_utils_clear_queue(queue_), kMaxMessages);
    std::thread sender([this] {
        usleep(50000);
        mq_send(queue_, "wake", 4, 0);
    });
    char buffer[kMessageSize];
    EXPECT_EQ(mq_timedreceive_monotonic(queue_, buffer, sizeof buffer, nullptr, INT_MAX), 4);
    sender.join();
}

TEST_F(OsUtilsQueue, ClearQueueDrainsWithoutBlocking)
{
    EXPECT_EQ(os_utils_clear_queue(queue_), 0);
    for (int i = 0; i < 5; ++i) {
        // A different priority for each message shows that draining does not stop at one priority.
        ASSERT_EQ(mq_send(queue_, "abc", 3, static_cast<unsigned>(i)), 0);
    }
    const auto start = Clock::now();
    EXPECT_EQ(os_utils_clear_queue(queue_), 5);
    EXPECT_EQ(os_utils_clear_queue(queue_), 0);
    EXPECT_LT(msSince(start), 500);
    struct mq_attr attr;
    ASSERT_EQ(mq_getattr(queue_, &attr), 0);
    EXPECT_EQ(attr.mq_curmsgs, 0);
    EXPECT_EQ(attr.mq_flags & O_NONBLOCK, 0) << "the descriptor stays blocking";
    // With an invalid descriptor mq_getattr fails, so nothing is received.
    EXPECT_EQ(os_utils_clear_queue(static_cast<mqd_t>(-1)), -1);
}

} // namespace
