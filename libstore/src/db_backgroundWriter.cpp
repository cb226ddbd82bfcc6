// One worker thread per process runs the queued background writes; see the
// header for the rules.

#include "db_backgroundWriter.h"

#include "db_internal.h"
#include "vtllog.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace db_backgroundWriter {

namespace {

// Never destroyed: the worker may still wait on it while the process's
// statics are torn down.
struct State {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<std::string> order;                // keys with a pending job, oldest first
    std::unordered_map<std::string, Job> pending; // one job per key
    bool busy = false;                            // a job is running
    bool started = false;
    std::thread::id worker;
};

State &state()
{
    static State *s = new State;
    return *s;
}

void runJob(Job &job)
{
    try {
        job();
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Background write failed: %s", e.what());
    } catch (...) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Background write failed");
    }
}

void workerLoop()
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.work.wait(lock, [&s] { return !s.order.empty(); });
        std::string key = std::move(s.order.front());
        s.order.pop_front();
        auto it = s.pending.find(key);
        Job job = std::move(it->second);
        s.pending.erase(it);
        s.busy = true;
        lock.unlock();
        runJob(job);
        job = nullptr; // whatever the job holds goes before the next one runs
        lock.lock();
        s.busy = false;
        if (s.order.empty()) {
            s.idle.notify_all();
        }
    }
}

// Registered after the connection's exit hook, so it runs before it: the
// pending writes still find the connection open.
void flushAtExit()
{
    if (!flush(kExitFlushMs)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Background writes still pending at exit");
    }
}

// Starts the worker; false when the thread cannot be created. Called with the
// mutex held.
bool startWorker(State &s)
{
    try {
        std::thread worker(workerLoop);
        s.worker = worker.get_id();
        worker.detach();
    } catch (const std::system_error &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot start the background writer: %s", e.what());
        return false;
    }
    s.started = true;
    db_internal::installExitHooks();
    atexit(flushAtExit);
    return true;
}

} // namespace

void enqueue(const std::string &key, Job job)
{
    State &s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.started || startWorker(s)) {
            auto it = s.pending.find(key);
            if (it != s.pending.end()) {
                it->second = std::move(job);
            } else {
                s.pending.emplace(key, std::move(job));
                s.order.push_back(key);
            }
            s.work.notify_one();
            return;
        }
    }
    runJob(job);
}

bool flush(std::chrono::milliseconds timeout)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.started && std::this_thread::get_id() == s.worker) {
        return false; // the worker would wait for itself
    }
    return s.idle.wait_for(lock, timeout, [&s] { return s.order.empty() && !s.busy; });
}

} // namespace db_backgroundWriter
