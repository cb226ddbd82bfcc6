// Board time in one process: the clock seam, pauses and timers. The record
// stays mapped for the life of the process, so each case needs a process of
// its own (as ctest runs them).
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "board_time.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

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

    // A step moves both clocks; a pause ends with it.
    std::atomic<bool> slept{false};
    std::thread sleeper([&] {
        board_sleepMs(3600 * 1000);
        slept = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(slept);
    ASSERT_EQ(board_timeAdvance(3600 * 1000), 0);
    sleeper.join();
    struct timespec mono1 {
    }, real1{};
    board_clockMonotonic(&mono1);
    board_clockRealtime(&real1);
    EXPECT_GE(ms(mono1) - ms(mono0), 3600 * 1000);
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

} // namespace
