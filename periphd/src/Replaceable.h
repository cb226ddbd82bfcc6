/*
 * The services periphd's core calls in parts that other modules provide
 * (security bridge, back-end reports, uploads, retries, supervision, learning,
 * firmware updates). Each is a class with a process-wide instance: the
 * module's own object, or a recording double that a test installs.
 *
 * A thread that runs on such an object lives until the process ends, so only
 * the class's own instances start one: they are made once and never
 * destroyed. A replacement (a double, destroyed with its test case) is
 * refused the thread at once, so that a fixture that forgets to override the
 * start fails it every time instead of leaving a thread on a dead object.
 */
#ifndef PERIPHD_REPLACEABLE_H
#define PERIPHD_REPLACEABLE_H

#include "logging_vtl.h"

#include <atomic>

template <class T> class Replaceable {
  public:
    /* The installed instance, or the class's own one. */
    static T *getInstance()
    {
        T *installed = slot().load();
        if (installed != nullptr) {
            return installed;
        }
        // Never destroyed: device objects still call it while the process
        // ends.
        static T *const neutral = keptToTheEnd(new T());
        return neutral;
    }
    /* Installs an instance (not owned); null restores the class's own. */
    static void setInstance(T *instance) { slot().store(instance); }
    /* The installed instance, or null. */
    static T *installed() { return slot().load(); }

    /* Whether a thread may be started on the instance: only on one of the
     * class's own, which live until the process ends. A replacement is
     * refused, logged with the start (`what`) that it must override. */
    static bool startsThreadsOn(const T *instance, const char *what)
    {
        if (instance != nullptr && static_cast<const Replaceable *>(instance)->m_keptToTheEnd) {
            return true;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "%s refused: a replacement instance starts no thread (the thread would outlive it); the "
                   "replacement overrides the start",
                   what);
        return false;
    }

  protected:
    /* Marks one of the class's own instances (made once, never destroyed). */
    static T *keptToTheEnd(T *instance)
    {
        static_cast<Replaceable *>(instance)->m_keptToTheEnd = true;
        return instance;
    }

  private:
    static std::atomic<T *> &slot()
    {
        static std::atomic<T *> s{nullptr};
        return s;
    }

    bool m_keptToTheEnd = false; // set before any thread can see the instance
};

#endif
