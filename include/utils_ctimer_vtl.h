/*
 * CTimer<T>: one POSIX timer of an owner. Each expiry runs T::OnTimeOut(void *timerId)
 * in a thread of its own (SIGEV_THREAD), with the POSIX timer id of the timer
 * that fired, so an owner with several timers tells them apart by that id.
 *
 * The POSIX timer never carries a pointer to the CTimer. Its notification
 * value is a process-wide id, unique per created POSIX timer; a registry maps
 * the id to the guard block of the CTimer (a shared block that outlives the
 * CTimer). An expiry whose id is gone (timer stopped, restarted or destroyed)
 * is dropped without touching the CTimer or its owner. The guard block also
 * serialises the handlers of one timer and lets the destructor wait for a
 * running handler, so no handler ever runs into a destroyed owner.
 *
 * The timers are the board's (board_time.h): POSIX timers on the board, board
 * time on a simulated board that has its own.
 *
 * Owners may declare OnStart() and OnStop(); Start calls OnStart (armed or
 * not), and stopping an existing timer calls OnStop.
 *
 * A single-shot timer started with no time (0 or less) fires at once: a POSIX
 * timer armed with zero is disarmed, and a window of no time must end, not
 * last for ever. A periodic timer with no period has nothing to repeat and
 * stays unarmed. SetTime(0) still disarms (Pause uses it).
 */
#ifndef UTILS_CTIMER_VTL_H
#define UTILS_CTIMER_VTL_H

#include "board_time.h"
#include "logging_vtl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <errno.h>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>
#include <time.h>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>

/* 1 is periodic; any other value is single-shot. */
enum TimerType : int32_t { SINGLE_SHOT = 0, PERIODIC = 1 };

enum CTimerState : int32_t { CTIMER_RUNNING = 0, CTIMER_PAUSED = 1, CTIMER_STOPPED = 2 };

namespace ctimer {

/* How long a destructor waits for a running OnTimeOut before it logs the
 * "TOO MUCH time" line (it keeps waiting after that). 60 s on the board;
 * tests shorten it. */
inline std::atomic<long> &destroyWaitLimitMsRef()
{
    static std::atomic<long> limit{60000};
    return limit;
}
inline void setDestroyWaitLimitMs(long ms)
{
    destroyWaitLimitMsRef().store(ms);
}
inline long destroyWaitLimitMs()
{
    return destroyWaitLimitMsRef().load();
}

namespace detail {

/* Guard blocks alive in the process. Expiry threads keep a block alive for a
 * moment after its CTimer is gone; tests wait for the count to drop. */
inline std::atomic<long> &guardCount()
{
    static std::atomic<long> count{0};
    return count;
}

/* Expiry threads inside TimerThreadFunc. Tests wait for none before exit. */
inline std::atomic<long> &expiriesInFlight()
{
    static std::atomic<long> count{0};
    return count;
}

/* Shared between a CTimer and the expiry threads of its POSIX timers. All
 * fields under m. */
struct Guard {
    Guard() { ++guardCount(); }
    ~Guard() { --guardCount(); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

    std::mutex m;
    std::condition_variable cv;
    void *owner = nullptr;
    void (*call)(void *owner, void *timerId) = nullptr;
    uintptr_t currentId = 0; // registry id of the live POSIX timer, 0 when none
    timer_t posixId = nullptr;
    bool running = false; // an OnTimeOut of this timer is under way
    std::thread::id runner;
    uintptr_t runningId = 0; // registry id of the expiry that runs it
    bool destroyed = false;
};

/* Process-wide map of live registry ids. Never destroyed, so that an expiry
 * thread at process exit still finds a valid (empty) map. */
struct Registry {
    std::mutex m;
    std::unordered_map<uintptr_t, std::shared_ptr<Guard>> live;
    uintptr_t next = 0;
};

inline Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

/* A fresh id: never 0 and never one that is still registered. */
inline uintptr_t reserveId()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lk(r.m);
    do {
        ++r.next;
    } while (r.next == 0 || r.live.count(r.next) != 0);
    return r.next;
}

inline void registerId(uintptr_t id, const std::shared_ptr<Guard> &g, timer_t posixId)
{
    {
        std::lock_guard<std::mutex> lk(registry().m);
        registry().live[id] = g;
    }
    std::lock_guard<std::mutex> lk(g->m);
    g->currentId = id;
    g->posixId = posixId;
}

/* After this, an expiry carrying id calls nothing, even one already looked up. */
inline void unregisterId(uintptr_t id, Guard &g)
{
    if (id != 0) {
        std::lock_guard<std::mutex> lk(registry().m);
        registry().live.erase(id);
    }
    std::lock_guard<std::mutex> lk(g.m);
    if (g.currentId == id) {
        g.currentId = 0;
        g.posixId = nullptr;
    }
    g.cv.notify_all();
}

inline std::shared_ptr<Guard> lookup(uintptr_t id)
{
    std::lock_guard<std::mutex> lk(registry().m);
    auto it = registry().live.find(id);
    return it == registry().live.end() ? nullptr : it->second;
}

inline std::string demangle(const char *mangled)
{
    int status = 0;
    char *name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string result = (status == 0 && name != nullptr) ? name : mangled;
    std::free(name);
    return result;
}

/* Expiry of the POSIX timer registered under the id in value. */
inline void runExpiry(sigval value, const char *typeName)
{
    uintptr_t id = reinterpret_cast<uintptr_t>(value.sival_ptr);
    if (id == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Invalid object pointer.");
        return;
    }
    std::shared_ptr<Guard> g = lookup(id);
    if (!g) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pending signal generated by the deleted timer  = %s", typeName);
        return;
    }
    std::unique_lock<std::mutex> lk(g->m);
    // One OnTimeOut of a timer at a time: later expiries queue up here.
    g->cv.wait(lk, [&] { return !g->running || g->destroyed || g->currentId != id; });
    if (g->destroyed) {
        lk.unlock();
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "Object %s : CTimer::OnTimeOut() will not be called because the timer is getting deleted.\n",
                   typeName);
        return;
    }
    if (g->currentId != id) {
        lk.unlock();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pending signal generated by the deleted timer  = %s", typeName);
        return;
    }
    void *owner = g->owner;
    void *timerId = g->posixId;
    auto call = g->call;
    if (owner == nullptr || timerId == nullptr || call == nullptr) {
        lk.unlock();
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong ID [%p] or Handler [%p]", timerId, owner);
        return;
    }
    g->running = true;
    g->runner = std::this_thread::get_id();
    g->runningId = id;
    lk.unlock();

    struct Done {
        Guard &g;
        ~Done()
        {
            std::lock_guard<std::mutex> l(g.m);
            g.running = false;
            g.runner = std::thread::id();
            g.runningId = 0;
            g.cv.notify_all();
        }
    } done{*g};
    call(owner, timerId);
}

inline void expire(sigval value, const char *typeName)
{
    ++expiriesInFlight();
    runExpiry(value, typeName);
    --expiriesInFlight();
}

template <class U, class = void> struct HasOnStart : std::false_type {
};
template <class U> struct HasOnStart<U, std::void_t<decltype(std::declval<U &>().OnStart())>> : std::true_type {
};

template <class U, class = void> struct HasOnStop : std::false_type {
};
template <class U> struct HasOnStop<U, std::void_t<decltype(std::declval<U &>().OnStop())>> : std::true_type {
};

} // namespace detail
} // namespace ctimer

template <class T> class CTimer {
  public:
    explicit CTimer(T *owner) : m_handler(owner), m_guard(std::make_shared<ctimer::detail::Guard>())
    {
        m_guard->owner = owner;
        m_guard->call = &CTimer::callOwner;
    }

    CTimer(const CTimer &) = delete;
    CTimer &operator=(const CTimer &) = delete;

    ~CTimer()
    {
        ctimer::detail::Guard &g = *m_guard;
        uintptr_t regId;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            regId = m_regId;
        }
        {
            // From here no expiry starts a new OnTimeOut.
            std::lock_guard<std::mutex> lk(g.m);
            g.destroyed = true;
        }
        ctimer::detail::unregisterId(regId, g);

        std::unique_lock<std::mutex> lk(g.m);
        // A destructor inside this timer's own handler must not wait for itself.
        if (g.running && g.runner != std::this_thread::get_id()) {
            lk.unlock();
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Object %s : ~CTimer() is waiting for OnTimeOut() to finish...\n",
                       typeName());
            auto start = std::chrono::steady_clock::now();
            auto deadline = start + std::chrono::milliseconds(ctimer::destroyWaitLimitMs());
            lk.lock();
            if (!g.cv.wait_until(lk, deadline, [&] { return !g.running; })) {
                lk.unlock();
                VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Object %s : OnTimeout() takes TOO MUCH time to run (%.2f sec)...\n",
                           typeName(), secondsSince(start));
                lk.lock();
                // The owner may go away after we return: keep waiting.
                g.cv.wait(lk, [&] { return !g.running; });
            }
            lk.unlock();
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Object %s : ~CTimer() waited %.2f sec for OnTimeOut() to finish...\n",
                       typeName(), secondsSince(start));
            lk.lock();
        }
        g.owner = nullptr;
        lk.unlock();
        StopTimer();
    }

    void SetTimerType(TimerType type)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_timerType = type;
    }
    TimerType GetTimerType() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_timerType;
    }
    void SetInterval(long ms)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_interval = ms;
    }
    long GetInterval() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_interval;
    }
    T *GetHandler() const { return m_handler; }
    /* The POSIX timer id that OnTimeOut receives; null while no timer exists. */
    timer_t GetTimerId() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_timerId;
    }
    CTimerState GetState() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_state;
    }

    /* Arms the existing POSIX timer: first expiry after ms, repeating every ms
     * when periodic; 0 disarms. 1 on success, 0 on failure. */
    int SetTime(long ms)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return setTimeLocked(ms);
    }

    void StartTimer(long ms)
    {
        if (m_handler == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong Handler");
            return;
        }
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_timerId != nullptr) {
            // Replaced without the stop hook: the old timer must not keep firing.
            deleteLocked();
        }
        uintptr_t regId = ctimer::detail::reserveId();
        struct sigevent sev;
        std::memset(&sev, 0, sizeof sev);
        sev.sigev_notify = SIGEV_THREAD;
        sev.sigev_signo = SIGUSR1;
        sev.sigev_value.sival_ptr = reinterpret_cast<void *>(regId);
        sev.sigev_notify_function = &CTimer::TimerThreadFunc;
        sev.sigev_notify_attributes = nullptr;
        timer_t id = nullptr;
        if (board_timerCreate(CLOCK_REALTIME, &sev, &id) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Object %s : Error with timer_create() : %s", typeName(),
                       std::strerror(errno));
            return;
        }
        m_timerId = id;
        m_regId = regId;
        // Registered before it is armed, so that even the first expiry is seen.
        ctimer::detail::registerId(regId, m_guard, id);
        if (armLocked(startSpecOf(ms))) {
            m_state = CTIMER_RUNNING;
        }
    }

    void Start(long ms)
    {
        StopTimer();
        SetInterval(ms);
        StartTimer(ms);
        callOnStart();
    }

    void Start()
    {
        StopTimer();
        StartTimer(GetInterval());
        callOnStart();
    }

    void Stop()
    {
        stopIf([] { return true; });
    }

    void StopTimer() { Stop(); }

    /* Stop() from the timer's own handler, only while the timer is still
     * the one whose expiry runs that handler: a Start since then (from
     * another thread) made a new timer, which stays armed. True when it
     * stopped the timer. */
    bool StopIfCurrent()
    {
        return stopIf([this] {
            std::lock_guard<std::mutex> g(m_guard->m);
            return m_guard->running && m_guard->runner == std::this_thread::get_id() && m_guard->runningId != 0 &&
                   m_guard->runningId == m_regId;
        });
    }

    void Pause()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_timerType != PERIODIC) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Object %s : Can't pause a SINGLE_SHOT timer", typeName());
            return;
        }
        if (m_state != CTIMER_RUNNING) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Object %s : Can't pause the timer %p because it's not running", typeName(),
                       m_timerId);
            return;
        }
        if (setTimeLocked(0)) {
            m_state = CTIMER_PAUSED;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Object %s : Timer %p paused", typeName(), m_timerId);
        }
    }

    void Resume()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_timerType != PERIODIC) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Object %s : Can't resume a SINGLE_SHOT timer", typeName());
            return;
        }
        if (m_state != CTIMER_PAUSED) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Object %s : Can't resume the timer %p because it's not paused", typeName(),
                       m_timerId);
            return;
        }
        if (setTimeLocked(m_interval)) {
            m_state = CTIMER_RUNNING;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Object %s : Timer %p resumed (interval = %ld)", typeName(), m_timerId,
                       m_interval);
        }
    }

    /* The expiry entry the system library runs in a thread of its own. Tests
     * call it directly with GetSigval() to fire the timer without waiting. */
    static void TimerThreadFunc(sigval value) { ctimer::detail::expire(value, typeName()); }

    /* The notification value of the current POSIX timer (null id when none). */
    sigval GetSigval() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        sigval value;
        value.sival_ptr = reinterpret_cast<void *>(m_regId);
        return value;
    }

    /* The run-time type name used in the log lines, e.g. "CTimer<Device>*". */
    static const char *typeName()
    {
        // Never destroyed: an expiry thread may log while the process exits.
        static const std::string *name = new std::string(ctimer::detail::demangle(typeid(CTimer<T> *).name()));
        return name->c_str();
    }

  private:
    static void callOwner(void *owner, void *timerId) { static_cast<T *>(owner)->OnTimeOut(timerId); }

    static double secondsSince(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    struct itimerspec specOf(long ms) const
    {
        struct itimerspec spec;
        std::memset(&spec, 0, sizeof spec);
        spec.it_value.tv_sec = ms / 1000;
        spec.it_value.tv_nsec = (ms % 1000) * 1000000L;
        if (m_timerType == PERIODIC) {
            spec.it_interval = spec.it_value;
        }
        return spec;
    }

    /* What Start arms: a single-shot timer started with no time gets the
     * smallest expiry, as a zero one would leave it disarmed. */
    struct itimerspec startSpecOf(long ms) const
    {
        struct itimerspec spec = specOf(ms);
        if (ms <= 0 && m_timerType != PERIODIC) {
            spec.it_value.tv_sec = 0;
            spec.it_value.tv_nsec = 1;
        }
        return spec;
    }

    int setTimeLocked(long ms) { return armLocked(specOf(ms)); }

    int armLocked(const struct itimerspec &spec)
    {
        if (m_timerId == nullptr) {
            // No timer to arm: a null timer_t would name another timer of the process.
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Object %s : Error with timer_settime() : %s", typeName(),
                       std::strerror(EINVAL));
            return 0;
        }
        if (board_timerSettime(m_timerId, 0, &spec, nullptr) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Object %s : Error with timer_settime() : %s", typeName(),
                       std::strerror(errno));
            return 0;
        }
        return 1;
    }

    /* Stops the timer when there is one and stillWanted() holds (asked
     * under the timer's lock); the stop hook runs after the lock. True when
     * it stopped it. */
    template <class Pred> bool stopIf(Pred stillWanted)
    {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            if (m_timerId == nullptr || !stillWanted() || !deleteLocked()) {
                return false;
            }
        }
        callOnStop();
        std::lock_guard<std::mutex> lk(m_mutex);
        // A Start from the stop hook or another thread wins over this stop.
        if (m_timerId == nullptr) {
            m_state = CTIMER_STOPPED;
        }
        return true;
    }

    /* Unregisters the id first, so that a late expiry of this timer finds
     * nothing, then deletes the POSIX timer. On failure the timer id stays,
     * so that a later Stop tries again. */
    bool deleteLocked()
    {
        ctimer::detail::unregisterId(m_regId, *m_guard);
        if (board_timerDelete(m_timerId) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Object %s : error with timer_delete : %s", typeName(),
                       std::strerror(errno));
            return false;
        }
        m_timerId = nullptr;
        m_regId = 0;
        return true;
    }

    void callOnStart()
    {
        if constexpr (ctimer::detail::HasOnStart<T>::value) {
            if (m_handler != nullptr) {
                m_handler->OnStart();
            }
        }
    }

    void callOnStop()
    {
        if constexpr (ctimer::detail::HasOnStop<T>::value) {
            if (m_handler != nullptr) {
                m_handler->OnStop();
            }
        }
    }

    T *const m_handler;
    mutable std::mutex m_mutex; // the fields below; never held while calling the owner
    TimerType m_timerType = PERIODIC;
    long m_interval = 100;
    timer_t m_timerId = nullptr;
    uintptr_t m_regId = 0; // the id the current POSIX timer carries
    CTimerState m_state = CTIMER_STOPPED;
    std::shared_ptr<ctimer::detail::Guard> m_guard;
};

#endif /* UTILS_CTIMER_VTL_H */
