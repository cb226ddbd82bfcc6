/*
 * Runs a function at most about once per spell: a request after a quiet spell runs it at once on
 * the caller's thread, and requests within the spell share one later run on a thread started when
 * first needed. Both paths set last_ under the mutex and call the function with it released, so
 * that new requests need not wait for the run.
 */
#include "program_merged.h"

#include <pthread.h>
#include <utility>

namespace program {

MergedRuns::MergedRuns(std::chrono::milliseconds spell, std::function<void()> run) : spell_(spell), run_(std::move(run))
{
}

MergedRuns::~MergedRuns()
{
    stop();
}

void MergedRuns::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        stopped_ = true;
        pending_ = false;
        changed_.notify_all();
    }
    // A run may call stop from the background thread, which cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void MergedRuns::waitIdle()
{
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [this] { return !pending_ && !running_; });
}

void MergedRuns::request()
{
    std::unique_lock<std::mutex> lock(m_);
    const auto now = std::chrono::steady_clock::now();
    if (stopped_ || (!pending_ && now - last_ >= spell_)) {
        last_ = now;
        lock.unlock();
        run_();
        return;
    }
    if (pending_) {
        return; // merged into the run that waits
    }
    pending_ = true;
    if (!thread_.joinable()) {
        thread_ = std::thread(&MergedRuns::deferredRuns, this);
    }
    changed_.notify_all();
}

void MergedRuns::deferredRuns()
{
    pthread_setname_np(pthread_self(), "mergedRuns"); // a name tells it in a thread list
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopped_; });
        // With a spell of 100 ms and a run at 0, a request at 30 waits here until 100, unless stop
        // ends the wait.
        changed_.wait_until(lock, last_ + spell_, [this] { return stopped_; });
        if (stopped_) {
            return;
        }
        pending_ = false;
        running_ = true;
        last_ = std::chrono::steady_clock::now();
        lock.unlock();
        run_();
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

} // namespace program
