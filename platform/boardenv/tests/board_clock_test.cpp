/*
 * Checks the time functions board code calls, first against the machine's own clock and then with
 * a board::ManualClock in its place. An installed clock answers monotonic, real-time and sleep
 * calls alike, from other threads too. Each test puts the machine's clock back before it ends, and
 * the setter test needs that: its first setClock call expects nullptr, meaning no replacement was
 * installed.
 */
#include "board_seams.h"
#include "board_testing.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

TEST(BoardClock, BoardClockFollowsTheMachine)
{
    struct timespec before {};
    // Taken before the board reading and cut to whole milliseconds, so ms can equal it but not
    // fall below it.
    clock_gettime(CLOCK_MONOTONIC, &before);
    uint64_t ms = board_monotonicMs();
    uint64_t beforeMs = static_cast<uint64_t>(before.tv_sec) * 1000u + static_cast<uint64_t>(before.tv_nsec) / 1000000u;
    EXPECT_GE(ms, beforeMs);
    EXPECT_LT(ms - beforeMs, 5000u);

    time_t now = time(nullptr);
    EXPECT_LE(std::llabs(static_cast<long long>(board_time() - now)), 5);

    board_sleepMs(20);
    EXPECT_GE(board_monotonicMs() - ms, 20u);
}

TEST(BoardClock, ManualClockDrivesEveryReading)
{
    board::ManualClock clock(5000, 1700000000);
    board::ScopedClock installed(clock);

    struct timespec mono {};
    struct timespec real {};
    board_clockMonotonic(&mono);
    board_clockRealtime(&real);
    // The 5000 ms start splits into 5 s and 0 ns.
    EXPECT_EQ(mono.tv_sec, 5);
    EXPECT_EQ(mono.tv_nsec, 0);
    EXPECT_EQ(real.tv_sec, 1700000000);
    EXPECT_EQ(board_monotonicMs(), 5000u);

    // Two hours pass in no time.
    clock.advance(2u * 3600u * 1000u);
    EXPECT_EQ(board_monotonicMs(), 5000u + 7200000u);
    EXPECT_EQ(board_time(), 1700000000 + 7200);

    // A pause moves the clock and is recorded; nothing waits.
    board_sleepMs(1500);
    board_sleepMs(250);
    EXPECT_EQ(board_monotonicMs(), 5000u + 7200000u + 1750u);
    EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{1500, 250}));
    EXPECT_EQ(clock.sleptMs(), 1750u);
    board_clockRealtime(&real);
    // 1700000000 plus 7200 s plus the 1750 ms of pauses gives 1700007201 s and 750000000 ns.
    EXPECT_EQ(real.tv_sec, 1700007201);
    EXPECT_EQ(real.tv_nsec, 750000000);

    // Setting the wall clock moves only the real-time reading.
    struct timespec when {};
    when.tv_sec = 1800000000;
    EXPECT_EQ(clock.setRealtime(when), 0);
    EXPECT_EQ(board_time(), 1800000000);
    EXPECT_EQ(board_monotonicMs(), 5000u + 7200000u + 1750u);

    clock.clearSleeps();
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST(BoardClock, SetterReturnsThePreviousAndNullRestoresTheBoard)
{
    board::ManualClock first(1000);
    board::ManualClock second(2000);
    EXPECT_EQ(board::setClock(&first), nullptr); // the board clock was installed
    EXPECT_EQ(board_monotonicMs(), 1000u);
    {
        board::ScopedClock scoped(second);
        EXPECT_EQ(board_monotonicMs(), 2000u);
    }
    EXPECT_EQ(board_monotonicMs(), 1000u);
    EXPECT_EQ(board::setClock(nullptr), &first);
    EXPECT_EQ(board::setClock(&board::boardClock()), nullptr);
    // Installing boardClock() explicitly counts as having no replacement, so it too is reported as
    // nullptr.
    EXPECT_EQ(board::setClock(nullptr), nullptr);
    EXPECT_NE(board_monotonicMs(), 1000u); // the machine's clock again
}

TEST(BoardClock, ManualClockIsSafeAcrossThreads)
{
    board::ManualClock clock(0, 0);
    board::ScopedClock installed(clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&clock] {
            for (int i = 0; i < 1000; ++i) {
                // Each thread makes 500 pauses and 500 advances of 1 ms: four threads give 4000
                // ms, 2000 of them slept.
                if (i % 2) {
                    board_sleepMs(1);
                } else {
                    clock.advance(1);
                }
                (void)board_monotonicMs();
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(board_monotonicMs(), 4000u);
    EXPECT_EQ(clock.sleptMs(), 2000u);
}

} // namespace
