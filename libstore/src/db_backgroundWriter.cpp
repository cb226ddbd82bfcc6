// One worker thread per process runs the queued background writes; see the
// header for the rules.

#include "db_backgroundWriter.h"

#include "db_internal.h"
#include "logging_vtl.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <openssl/crypto.h>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace db_backgroundWriter {

namespace {

using Clock = std::chrono::steady_clock;

// Never destroyed: the worker may still wait on it while the process's
// statics are torn down.
struct State {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idle;
    struct Pending {
        Job job;
        Clock::time_point due; // runs once this time has come
    };
    std::deque<std::string> order;                    // keys with a pending job, oldest first
    std::unordered_map<std::string, Pending> pending; // one job per key
    int hurrying = 0;                                 // flushes in progress: every pending job is due
    bool busy = false;                            // a job is running
    // When the worker wakes by itself: max while it waits for work, the due
    // time it waits for, min while it is awake (it looks at the queue again
    // before it sleeps). A job due earlier than this wakes it; a later one
    // need not.
    Clock::time_point asleepUntil = Clock::time_point::min();
    std::string running;                          // the key of that job
    bool started = false;
    bool stopping = false; // the process is on its way out: no new job runs
    bool exited = false;   // the worker has left its loop
    std::condition_variable exitedChanged;
    std::thread thread;
    std::thread::id worker;
};

// How long the exit path waits for the worker to leave its job once every
// wait for the database has been abandoned.
constexpr std::chrono::milliseconds kWorkerStopMs{2000};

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

// The first pending key in queue order whose time has come; order.end()
// when none has, with the earliest due time in next.
std::deque<std::string>::iterator firstDue(State &s, Clock::time_point now, Clock::time_point &next)
{
    next = Clock::time_point::max();
    for (auto k = s.order.begin(); k != s.order.end(); ++k) {
        const Clock::time_point due = s.pending.find(*k)->second.due;
        if (s.hurrying > 0 || due <= now) {
            return k;
        }
        next = std::min(next, due);
    }
    return s.order.end();
}

void workerLoop()
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.asleepUntil = Clock::time_point::max();
        s.work.wait(lock, [&s] { return !s.order.empty() || s.stopping; });
        s.asleepUntil = Clock::time_point::min();
        if (s.stopping) {
            break;
        }
        Clock::time_point next;
        const auto k = firstDue(s, Clock::now(), next);
        if (k == s.order.end()) {
            s.asleepUntil = next;
            s.work.wait_until(lock, next);
            s.asleepUntil = Clock::time_point::min();
            continue;
        }
        std::string key = std::move(*k);
        s.order.erase(k);
        auto it = s.pending.find(key);
        Job job = std::move(it->second.job);
        s.pending.erase(it);
        s.busy = true;
        s.running = key;
        lock.unlock();
        runJob(job);
        job = nullptr; // whatever the job holds goes before the next one runs
        lock.lock();
        s.busy = false;
        s.running.clear();
        if (s.order.empty()) {
            s.idle.notify_all();
        }
    }
    s.exited = true;
    s.exitedChanged.notify_all();
}

// Registered after the connection's exit hook, so it runs before it: the
// pending writes still find the connection open.
void flushAtExit()
{
    stopForExit();
}

// Starts the worker; false when the thread cannot be created. Called with the
// mutex held.
bool startWorker(State &s)
{
    try {
        s.thread = std::thread(workerLoop);
        s.worker = s.thread.get_id();
    } catch (const std::system_error &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot start the background writer: %s", e.what());
        return false;
    }
    s.started = true;
    // The worker opens the database and so starts OpenSSL, which registers
    // its own exit clean-up when it first starts. Started here first, its
    // clean-up is registered before ours and so runs after ours: the writer
    // is stopped and joined before any library's exit clean-up, whatever the
    // order of first use.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
    db_internal::installExitHooks();
    atexit(flushAtExit);
    return true;
}

} // namespace

void enqueueWithin(const std::string &key, Job job, std::chrono::milliseconds wait)
{
    State &s = state();
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.stopping) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Background write dropped on the way out: %s", key.c_str());
            return;
        }
        if (s.started || startWorker(s)) {
            const Clock::time_point due = Clock::now() + wait;
            auto it = s.pending.find(key);
            if (it != s.pending.end()) {
                it->second.job = std::move(job);
                if (due >= it->second.due) {
                    return; // the worker already knows when this key is due
                }
                it->second.due = due;
            } else {
                s.pending.emplace(key, State::Pending{std::move(job), due});
                s.order.push_back(key);
            }
            if (due < s.asleepUntil) {
                // Woken once the lock is free, so that it does not wake only
                // to wait for the lock.
                lock.unlock();
                s.work.notify_one();
            }
            return;
        }
    }
    runJob(job);
}

void enqueue(const std::string &key, Job job)
{
    enqueueWithin(key, std::move(job), std::chrono::milliseconds(0));
}

bool flush(std::chrono::milliseconds timeout)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.started && std::this_thread::get_id() == s.worker) {
        return false; // the worker would wait for itself
    }
    ++s.hurrying;
    s.work.notify_one();
    const bool drained = s.idle.wait_for(lock, timeout, [&s] { return s.order.empty() && !s.busy; });
    --s.hurrying;
    return drained;
}

void stopForExit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        State &s = state();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (!s.started || std::this_thread::get_id() == s.worker) {
                s.stopping = true;
                return;
            }
        }
        const bool drained = flush(kExitFlushMs);
        if (!drained) {
            // The database is held elsewhere: the running job gives up now.
            db_internal::abandonWaits();
        }
        std::unique_lock<std::mutex> lock(s.mutex);
        s.stopping = true;
        if (!drained && s.busy) {
            // Its wait was just abandoned: it may end without being stored.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Background write abandoned on the way out, perhaps not stored: %s",
                       s.running.c_str());
        }
        for (const std::string &key : s.order) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Background write dropped on the way out: %s", key.c_str());
        }
        s.order.clear();
        s.pending.clear();
        s.work.notify_all();
        if (s.exitedChanged.wait_for(lock, kWorkerStopMs, [&s] { return s.exited; })) {
            lock.unlock();
            s.thread.join();
        } else {
            // Still inside a job that ignores the abandonment: never join a
            // thread that may not come back; the exit goes on.
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "The background writer did not stop");
            s.thread.detach();
        }
    });
}

} // namespace db_backgroundWriter
