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
#include <pthread.h>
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
        // When its last run was refused; min for a job not run yet. A flush
        // begun after that runs it again at once; one begun before waits
        // for it no more.
        Clock::time_point refusedAt = Clock::time_point::min();
    };
    std::deque<std::string> order;                    // keys with a pending job, oldest first
    std::unordered_map<std::string, Pending> pending; // one job per key
    // Keys whose write was refused and not stored since, with the wait
    // before their next try.
    std::unordered_map<std::string, std::chrono::milliseconds> refused;
    int hurrying = 0; // flushes in progress: every pending job is due, but one refused since the newest began
    Clock::time_point hurrySince = Clock::time_point::min(); // when the newest flush began
    bool busy = false;                                        // a job is running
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

// A job that threw: logged here, never tried again.
constexpr uint32_t kThrew = UINT32_MAX;

uint32_t runJob(Job &job, bool again)
{
    try {
        return job(again);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Background write failed: %s", e.what());
    } catch (...) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Background write failed");
    }
    return kThrew;
}

// The first pending key in queue order whose time has come; order.end()
// when none has, with the earliest due time in next.
std::deque<std::string>::iterator firstDue(State &s, Clock::time_point now, Clock::time_point &next)
{
    next = Clock::time_point::max();
    for (auto k = s.order.begin(); k != s.order.end(); ++k) {
        const State::Pending &p = s.pending.find(*k)->second;
        if (p.due <= now || (s.hurrying > 0 && p.refusedAt < s.hurrySince)) {
            return k;
        }
        next = std::min(next, p.due);
    }
    return s.order.end();
}

// The wait before the next try of a refused key, the one after it doubled.
// Called with the mutex held.
std::chrono::milliseconds nextRetryWait(State &s, const std::string &key)
{
    auto episode = s.refused.try_emplace(key, kRetryFirst).first;
    const std::chrono::milliseconds wait = episode->second;
    episode->second = std::min(wait * 2, kRetryMost);
    return wait;
}

// Keeps a refused job under its key, to run again after its wait, unless a
// newer job of the key is pending (it writes the newest value). Called with
// the mutex held. True when job was taken.
bool keepRefused(State &s, const std::string &key, Job &job, Clock::time_point now)
{
    const Clock::time_point due = now + nextRetryWait(s, key);
    if (s.pending.count(key) != 0) {
        return false;
    }
    s.pending.emplace(key, State::Pending{std::move(job), due, now});
    s.order.push_back(key);
    return true;
}

// What a run's result means for its key. Called with the mutex held. True
// when the job was kept to run again (taken from job).
bool settle(State &s, const std::string &key, Job &job, uint32_t result)
{
    auto episode = s.refused.find(key);
    if (result == 0) {
        if (episode != s.refused.end()) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Background write stored once the database took it: %s", key.c_str());
            s.refused.erase(episode);
        }
        return false;
    }
    if (result == kThrew || !db_internal::mayPassLater(result)) {
        if (result != kThrew) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Background write failed (%u), not stored: %s", static_cast<unsigned>(result),
                       key.c_str());
        }
        if (episode != s.refused.end()) {
            s.refused.erase(episode);
        }
        return false;
    }
    if (s.stopping) {
        return false; // the way out says what it could not store
    }
    if (episode == s.refused.end()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Background write refused (%u), written again until the database takes it: %s",
                   static_cast<unsigned>(result), key.c_str());
    }
    return keepRefused(s, key, job, Clock::now());
}

void workerLoop()
{
    pthread_setname_np(pthread_self(), "dbWriter"); // one per process: a name tells it in a thread list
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
        const bool again = s.refused.count(key) != 0;
        s.busy = true;
        s.running = key;
        lock.unlock();
        const uint32_t result = runJob(job, again);
        lock.lock();
        if (!settle(s, key, job, result)) {
            // Whatever a finished job holds goes before the next one runs.
            lock.unlock();
            job = nullptr;
            lock.lock();
        }
        s.busy = false;
        s.running.clear();
        s.idle.notify_all();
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
                it->second.refusedAt = Clock::time_point::min(); // a new value, not tried yet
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
    runJob(job, false);
}

void enqueue(const std::string &key, Job job)
{
    enqueueWithin(key, std::move(job), std::chrono::milliseconds(0));
}

void enqueueRefused(const std::string &key, Job job)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.stopping) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Background write dropped on the way out: %s", key.c_str());
        return;
    }
    if (!s.started && !startWorker(s)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Refused write not kept, no background writer: %s", key.c_str());
        return;
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point due = now + nextRetryWait(s, key);
    auto it = s.pending.find(key);
    if (it != s.pending.end()) {
        it->second.job = std::move(job);
        it->second.refusedAt = now;
        it->second.due = std::min(it->second.due, due);
    } else {
        s.pending.emplace(key, State::Pending{std::move(job), due, now});
        s.order.push_back(key);
    }
    if (due < s.asleepUntil) {
        lock.unlock();
        s.work.notify_one();
    }
}

bool flush(std::chrono::milliseconds timeout)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.started && std::this_thread::get_id() == s.worker) {
        return false; // the worker would wait for itself
    }
    const Clock::time_point start = Clock::now();
    ++s.hurrying;
    s.hurrySince = start;
    s.work.notify_one();
    // Done once nothing runs and every pending job, if any, is a write the
    // database refused again since this flush began.
    s.idle.wait_for(lock, timeout, [&s, start] {
        if (s.busy) {
            return false;
        }
        for (const auto &entry : s.pending) {
            if (entry.second.refusedAt < start) {
                return false;
            }
        }
        return true;
    });
    --s.hurrying;
    return s.order.empty() && !s.busy;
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
