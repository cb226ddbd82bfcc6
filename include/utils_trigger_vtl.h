/*
 * Trigger<T>: one awaited event of an owner, with an optional time-out and a
 * shared copy of user data. When the event happens (run) or the time-out
 * expires, the trigger calls
 *   int32_t T::OnTrigger(int32_t id, trig_const_t reason, void *userData, void *eventData)
 * and a non-zero result (or a time-out) releases it.
 *
 * Triggers<T>: the owner's list of triggers. It has no lock: the owner keeps
 * add, check and clean to one thread at a time. Time-outs arrive in timer
 * threads and only call OnTrigger and release, never change the list.
 */
#ifndef UTILS_TRIGGER_VTL_H
#define UTILS_TRIGGER_VTL_H

#include "board_seams.h"
#include "utils_ctimer_vtl.h"
#include "logging_vtl.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <time.h>
#include <utility>

typedef enum {
    TRIG_HAPPENED = 0, /* the awaited event happened */
    TRIG_TIMEOUT = 1,
} trig_const_t;

template <class T> class Trigger {
  public:
    /* A trigger without a time-out is given up after this many seconds. */
    static constexpr time_t kUntimedLifeSec = 3600;

    explicit Trigger(T *owner) : m_owner(owner) {}
    Trigger(const Trigger &) = delete;
    Trigger &operator=(const Trigger &) = delete;

    /* Destroys the time-out timer, which waits for a running OnTimeOut. */
    ~Trigger() { delete m_timer; }

    void activate(int32_t id, long timeoutMs, const std::shared_ptr<void> &userData)
    {
        m_id = id;
        // Everything the time-out reads is set before the timer is armed, and an
        // early time-out's release is not undone by setting the flag after it.
        m_active.store(1);
        if (userData) {
            m_userData = userData;
        }
        m_startTime = board_time();
        if (timeoutMs != 0) {
            if (m_timer == nullptr) {
                m_timer = new CTimer<Trigger<T>>(this);
            }
            m_timer->SetTimerType(SINGLE_SHOT);
            m_timer->SetInterval(timeoutMs);
            m_timer->Start();
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Trigger %d activated ", m_id);
    }

    int32_t run(void *eventData)
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Trigger %d happened", m_id);
        int32_t result = m_owner->OnTrigger(m_id, TRIG_HAPPENED, m_userData.get(), eventData);
        if (result != 0) {
            release();
        }
        return result;
    }

    /* The time-out timer's expiry. */
    void OnTimeOut(void * /*timerId*/)
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Trigger %d is timeout", m_id);
        m_owner->OnTrigger(m_id, TRIG_TIMEOUT, m_userData.get(), nullptr);
        release();
    }

    /* Keeps the timer object until the trigger is destroyed. */
    void release()
    {
        m_active.store(0);
        if (m_timer != nullptr) {
            m_timer->Stop();
        }
    }

    bool isActive() const
    {
        if (m_active.load() == 0) {
            return false;
        }
        if (m_timer == nullptr && board_time() - m_startTime > kUntimedLifeSec) {
            char when[32] = "";
            struct tm local;
            if (localtime_r(&m_startTime, &local) != nullptr && asctime_r(&local, when) != nullptr) {
                when[std::strcspn(when, "\n")] = '\0';
            }
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                       "The trigger %d started at %s was canceled after 1 hour because it didn't happened", m_id, when);
            return false;
        }
        return true;
    }

  private:
    T *m_owner;
    int32_t m_id = 0;
    std::atomic<int32_t> m_active{0}; // cleared by time-outs in timer threads
    std::shared_ptr<void> m_userData;
    time_t m_startTime = 0;
    CTimer<Trigger<T>> *m_timer = nullptr;
};

template <class T> class Triggers {
  public:
    explicit Triggers(T *owner) : m_owner(owner) {}
    Triggers(const Triggers &) = delete;
    Triggers &operator=(const Triggers &) = delete;

    ~Triggers() { m_list.clear(); }

    /* Adds a trigger with its own copy of *userData (the caller keeps the
     * original); a null userData gives a trigger without user data. */
    template <class U> void add(int32_t id, long timeoutMs, U *userData)
    {
        clean();
        m_list.emplace_back(id, std::make_unique<Trigger<T>>(m_owner));
        std::shared_ptr<void> copy;
        if (userData != nullptr) {
            copy = std::make_shared<U>(*userData);
        }
        m_list.back().second->activate(id, timeoutMs, copy);
    }

    /* Runs every trigger of the id, in the order of addition, active or not. */
    void check(int32_t id, void *eventData)
    {
        for (auto &entry : m_list) {
            if (entry.first == id) {
                entry.second->run(eventData);
            }
        }
        clean();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%d triggers left", static_cast<int>(m_list.size()));
    }

    void clean()
    {
        for (auto it = m_list.begin(); it != m_list.end();) {
            if (!it->second->isActive()) {
                it = m_list.erase(it);
            } else {
                ++it;
            }
        }
    }

    size_t size() const { return m_list.size(); }

  private:
    T *m_owner;
    std::list<std::pair<int32_t, std::unique_ptr<Trigger<T>>>> m_list;
};

#endif /* UTILS_TRIGGER_VTL_H */
