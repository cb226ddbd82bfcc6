/*
 * The services periphd's core calls in parts that other modules provide
 * (security bridge, back-end reports, uploads, retries, supervision, learning,
 * firmware updates). Each is a class with a process-wide instance: the
 * module's own object, or a recording double that a test installs.
 */
#ifndef PERIPHD_REPLACEABLE_H
#define PERIPHD_REPLACEABLE_H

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
        static T *const neutral = new T();
        return neutral;
    }
    /* Installs an instance (not owned); null restores the class's own. */
    static void setInstance(T *instance) { slot().store(instance); }
    /* The installed instance, or null. */
    static T *installed() { return slot().load(); }

  private:
    static std::atomic<T *> &slot()
    {
        static std::atomic<T *> s{nullptr};
        return s;
    }
};

#endif
