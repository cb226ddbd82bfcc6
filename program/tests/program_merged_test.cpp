// Merged runs: a request after quiet runs at once on the caller's thread, a
// burst after it makes one more run at the end of the spell, and stop drops
// a run that waits; waitIdle returns once all that was asked for has run.
#include "program_merged.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

TEST(MergedRuns, ABurstRunsOnceAtOnceAndOnceAtTheEndOfItsSpell)
{
    std::atomic<int> runs{0};
    std::atomic<bool> onCaller{false};
    const std::thread::id caller = std::this_thread::get_id();
    program::MergedRuns merged(50ms, [&] {
        onCaller = onCaller || (runs == 0 && std::this_thread::get_id() == caller);
        ++runs;
    });
    for (int i = 0; i < 20; ++i) {
        merged.request();
    }
    EXPECT_GE(runs.load(), 1) << "the first runs at once";
    EXPECT_TRUE(onCaller.load());
    merged.waitIdle();
    EXPECT_GE(runs.load(), 2) << "the rest at the end of the spell";
    EXPECT_LT(runs.load(), 20) << "merged";
    const int settled = runs;
    std::this_thread::sleep_for(60ms); // a quiet spell

    // After a quiet spell the next request runs at once again.
    merged.request();
    EXPECT_EQ(runs.load(), settled + 1);

    // A run that waits when the owner stops is dropped. A spell no machine
    // outlasts between two requests: the second waits, however late it
    // comes (the first runs at once only on a machine up for an hour).
    std::atomic<int> heldRuns{0};
    program::MergedRuns held(1h, [&] { ++heldRuns; });
    held.request();
    held.request();
    const int atOnce = heldRuns;
    EXPECT_LE(atOnce, 1);
    held.stop(); // does not wait for the spell
    EXPECT_EQ(heldRuns.load(), atOnce);
    merged.stop();
    EXPECT_EQ(runs.load(), settled + 1);
}
