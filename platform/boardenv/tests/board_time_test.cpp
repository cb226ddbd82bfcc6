// Board time in one process: the clock seam, pauses and timers. The record
// stays mapped for the life of the process, so each case needs a process of
// its own (as ctest runs them).
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

int64_t ms(const struct timespec &ts)
{
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<int> g_expiries{0};
void countExpiry(sigval)
{
    ++g_expiries;
}

timer_t makeTimer()
{
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = countExpiry;
    timer_t id{};
    EXPECT_EQ(board_timerCreate(CLOCK_MONOTONIC, &event, &id), 0);
    return id;
}

void arm(timer_t id, long firstMs, long periodMs)
{
    struct itimerspec spec {};
    spec.it_value = {firstMs / 1000, (firstMs % 1000) * 1000000L};
    spec.it_interval = {periodMs / 1000, (periodMs % 1000) * 1000000L};
    ASSERT_EQ(board_timerSettime(id, 0, &spec, nullptr), 0);
}

TEST(BoardTime, WithoutTheRecordTheKernelClocksAndTimersServe)
{
    paneltest::TempBoardRoot board;
    EXPECT_EQ(board_timeSetRate(10.0), -1);
    EXPECT_EQ(board_timeAdvance(1000), -1);
    struct timespec kernel {
    }, seam{};
    clock_gettime(CLOCK_MONOTONIC, &kernel);
    board_clockMonotonic(&seam);
    EXPECT_LT(std::llabs(ms(seam) - ms(kernel)), 1000);
    g_expiries = 0;
    timer_t id = makeTimer();
    arm(id, 20, 0);
    EXPECT_TRUE(paneltest::waitUntil([] { return g_expiries == 1; }, 10s));
    EXPECT_EQ(board_timerDelete(id), 0);
}

TEST(BoardTime, RateAndStepsMoveTheClocksPausesAndTimers)
{
    paneltest::TempBoardRoot board;
    ASSERT_EQ(board_timeStart(), 0);
    struct timespec mono0 {
    }, real0{};
    board_clockMonotonic(&mono0);
    board_clockRealtime(&real0);

    // A step moves both clocks; a pause ends with it. A pause takes its
    // deadline when it is called: a step made before that (here while the
    // sleeper is held at its start) does not end it, so the test steps once
    // the sleeper is counted inside its pause.
    std::atomic<bool> slept{false};
    std::promise<void> go;
    std::thread sleeper([&, started = go.get_future()] {
        started.wait();
        board_sleepMs(3600 * 1000);
        slept = true;
    });
    ASSERT_EQ(board_timeAdvance(3600 * 1000), 0); // before the pause begins
    go.set_value();
    ASSERT_TRUE(paneltest::waitUntil([] { return board_timeWaiters() == 1; }, 10s));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(slept) << "a step made before the pause ended it";
    ASSERT_EQ(board_timeAdvance(3600 * 1000), 0);
    sleeper.join();
    EXPECT_EQ(board_timeWaiters(), 0);
    struct timespec mono1 {
    }, real1{};
    board_clockMonotonic(&mono1);
    board_clockRealtime(&real1);
    EXPECT_GE(ms(mono1) - ms(mono0), 2 * 3600 * 1000);
    EXPECT_LT(std::llabs((ms(real1) - ms(real0)) - (ms(mono1) - ms(mono0))), 50);

    // At a hundred times real time, a 20 s periodic timer fires every 0.2 s;
    // disarmed, it stops; a single shot due in an hour ends with a step.
    g_expiries = 0;
    ASSERT_EQ(board_timeSetRate(100.0), 0);
    timer_t periodic = makeTimer();
    arm(periodic, 20000, 20000);
    EXPECT_TRUE(paneltest::waitUntil([] { return g_expiries >= 3; }, 20s));
    arm(periodic, 0, 0);
    std::this_thread::sleep_for(300ms); // an expiry under way when it was disarmed
    const int afterDisarm = g_expiries;
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(g_expiries, afterDisarm);
    EXPECT_EQ(board_timerDelete(periodic), 0);

    ASSERT_EQ(board_timeSetRate(1.0), 0);
    g_expiries = 0;
    timer_t single = makeTimer();
    arm(single, 3600 * 1000, 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(g_expiries, 0);
    ASSERT_EQ(board_timeAdvance(3600 * 1000), 0);
    EXPECT_TRUE(paneltest::waitUntil([] { return g_expiries == 1; }, 10s));
    EXPECT_EQ(board_timerDelete(single), 0);
    EXPECT_EQ(board_timeSetRate(0.0), -1); // time does not stand still
}

// Each kind of bounded wait, an hour long: the thing it waits for ends it
// at once; without it, a step of board time ends it (never real time).
TEST(BoardTime, BoundedWaitsEndAtOnceOnTheirRecordAndWithBoardTimeOtherwise)
{
    paneltest::TempBoardRoot board;
    ASSERT_EQ(board_timeStart(), 0);
    const std::string name = "/" + std::string(boardenv_ipcPrefix()) + "waits";
    mq_attr attr{};
    attr.mq_maxmsg = 1;
    attr.mq_msgsize = 8;
    const mqd_t queue = mq_open(name.c_str(), O_CREAT | O_RDWR, 0600, &attr);
    ASSERT_NE(queue, static_cast<mqd_t>(-1)) << strerror(errno);
    mq_unlink(name.c_str());
    sem_t sem;
    sem_init(&sem, 0, 0);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    bool condFlag = false;
    std::mutex stdMutex;
    std::condition_variable stdCv;
    bool stdFlag = false;

    constexpr uint32_t kHour = 3600 * 1000;
    struct Wait {
        const char *name;
        std::function<int()> wait;    // 0 when its record came, else the errno
        std::function<void()> record; // gives it what it waits for
    };
    const std::vector<Wait> waits = {
        {"queue receive",
         [&] {
             char buffer[8];
             return board_mqReceiveUntil(queue, buffer, sizeof buffer, nullptr, board_waitDeadline(kHour)) >= 0 ? 0
                                                                                                                : errno;
         },
         [&] { mq_send(queue, "x", 1, 0); }},
        {"semaphore", [&] { return board_semWaitUntil(&sem, board_waitDeadline(kHour)) == 0 ? 0 : errno; },
         [&] { sem_post(&sem); }},
        {"condition",
         [&] {
             const uint64_t deadline = board_waitDeadline(kHour);
             pthread_mutex_lock(&mutex);
             int rc = 0;
             while (!condFlag && rc == 0) {
                 rc = board_condWaitUntil(&cond, &mutex, deadline);
             }
             condFlag = false;
             pthread_mutex_unlock(&mutex);
             return rc;
         },
         [&] {
             pthread_mutex_lock(&mutex);
             condFlag = true;
             pthread_cond_signal(&cond);
             pthread_mutex_unlock(&mutex);
         }},
        {"std condition",
         [&] {
             std::unique_lock<std::mutex> lock(stdMutex);
             const bool got = board::waitUntil(stdCv, lock, board_waitDeadline(kHour), [&] { return stdFlag; });
             stdFlag = false;
             return got ? 0 : ETIMEDOUT;
         },
         [&] {
             std::lock_guard<std::mutex> lock(stdMutex);
             stdFlag = true;
             stdCv.notify_one();
         }},
    };

    for (bool recordComes : {true, false}) {
        std::vector<std::atomic<int>> results(waits.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < waits.size(); ++i) {
            results[i] = -1;
            threads.emplace_back([&, i] { results[i] = waits[i].wait(); });
        }
        // Each has taken its deadline once it is counted inside its wait:
        // a step before that would leave it an hour of real time.
        ASSERT_TRUE(paneltest::waitUntil([&] { return board_timeWaiters() == static_cast<int>(waits.size()); }, 10s));
        std::this_thread::sleep_for(100ms);
        for (size_t i = 0; i < waits.size(); ++i) {
            EXPECT_EQ(results[i], -1) << waits[i].name << " ended before its time";
            if (recordComes) {
                waits[i].record();
            }
        }
        if (!recordComes) {
            ASSERT_EQ(board_timeAdvance(kHour), 0);
        }
        for (auto &t : threads) {
            t.join(); // a wait left to real time would hang here for an hour
        }
        for (size_t i = 0; i < waits.size(); ++i) {
            EXPECT_EQ(results[i], recordComes ? 0 : ETIMEDOUT) << waits[i].name;
        }
    }
    mq_close(queue);
    sem_destroy(&sem);
}

} // namespace
