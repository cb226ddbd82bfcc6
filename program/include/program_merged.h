/*
 * Runs that a burst of requests merges.
 *
 * A request after a quiet spell runs at once, on the requesting thread; the
 * requests that follow within the spell wait together and make one run at
 * its end, on a thread of the object's own (started with the first that
 * waits, asleep while nothing waits). A request made while a run is going
 * waits for the next: what the run reads may have changed after it read it.
 * Real time: the spell is about the load of a burst, not about what the
 * board shows.
 */
#ifndef PROGRAM_MERGED_H
#define PROGRAM_MERGED_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace program {

class MergedRuns {
  public:
    MergedRuns(std::chrono::milliseconds spell, std::function<void()> run);
    ~MergedRuns();
    MergedRuns(const MergedRuns &) = delete;
    MergedRuns &operator=(const MergedRuns &) = delete;

    void request();
    /* Ends the thread; a run that waits is dropped, later requests run at
     * once. For an owner that goes away before this object. */
    void stop();
    /* Returns once no run waits or goes on this object's thread (tests: all
     * that was asked for has run). */
    void waitIdle();

  private:
    void deferredRuns();

    const std::chrono::milliseconds spell_;
    const std::function<void()> run_;
    std::mutex m_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool stopped_ = false;
    bool running_ = false; // a deferred run goes
    std::chrono::steady_clock::time_point last_{};
    std::thread thread_;
};

} // namespace program

#endif
