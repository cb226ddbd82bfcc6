/*
 * ObjectPool<T>: a fixed set of objects made once and lent out one at a time.
 * Every lend and return waits for the pool's mutex until 200 ms after now.
 *
 * Each live pool is listed process-wide under a number of its own, so that a
 * record handed through a queue travels as a handle (pool, slot, lending) and
 * not as a pointer: the reader resolves it against the live pools and gets
 * the object only while that same lending lasts.
 */
#ifndef PERIPHD_OBJECT_POOL_H
#define PERIPHD_OBJECT_POOL_H

#include "logging_vtl.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

/* A lent object as it crosses the upload queue: 12 bytes. */
struct PoolHandle {
    uint32_t pool;
    uint32_t slot;
    uint32_t lending;
};
static_assert(sizeof(PoolHandle) == 12, "a pool handle is 12 bytes");

template <class T> class ObjectPool {
  public:
    static constexpr std::chrono::milliseconds kLockWait{200};

    explicit ObjectPool(unsigned size)
    {
        for (unsigned i = 0; i < size; ++i) {
            m_objects.push_back(Object{std::make_unique<T>(), true, 0});
        }
        std::lock_guard<std::mutex> lock(registryMutex());
        m_id = ++lastId();
        registry()[m_id] = this;
    }
    ~ObjectPool()
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().erase(m_id);
    }
    ObjectPool(const ObjectPool &) = delete;
    ObjectPool &operator=(const ObjectPool &) = delete;

    /* The first available object, now in use; null when none is free or the
     * pool's mutex was not had within 200 ms. */
    T *getResource()
    {
        std::unique_lock<std::timed_mutex> lock(m_mutex, std::defer_lock);
        if (!lock.try_lock_until(std::chrono::steady_clock::now() + kLockWait)) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
            return nullptr;
        }
        for (Object &o : m_objects) {
            if (o.available) {
                o.available = false;
                ++o.lending;
                return o.object.get();
            }
        }
        return nullptr;
    }

    /* Makes the object available again. A pool mutex time-out is retried: a
     * record left in use for good would leave the camera one record short. */
    void returnResource(T *object)
    {
        std::unique_lock<std::timed_mutex> lock(m_mutex, std::defer_lock);
        while (!lock.try_lock_until(std::chrono::steady_clock::now() + kLockWait)) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
        }
        for (Object &o : m_objects) {
            if (o.object.get() == object) {
                o.available = true;
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Current pool usage: %u out of %zu are in use", inUseLocked(),
                           m_objects.size());
                return;
            }
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "return resource to wrong pool");
    }

    /* Logs every object in use, then the usage. */
    void printPool()
    {
        std::lock_guard<std::timed_mutex> lock(m_mutex);
        for (Object &o : m_objects) {
            if (!o.available) {
                o.object->printObject();
            }
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Current pool usage: %u out of %zu are in use", inUseLocked(),
                   m_objects.size());
    }

    unsigned inUse()
    {
        std::lock_guard<std::timed_mutex> lock(m_mutex);
        return inUseLocked();
    }
    size_t size() const { return m_objects.size(); }
    /* Whether the object is one of this pool's. */
    bool owns(const T *object) const
    {
        for (const Object &o : m_objects) {
            if (o.object.get() == object) {
                return true;
            }
        }
        return false;
    }

    /* The handle of an object in use of this pool; false for another. */
    bool handleOf(const T *object, PoolHandle &handle)
    {
        std::lock_guard<std::timed_mutex> lock(m_mutex);
        for (size_t i = 0; i < m_objects.size(); ++i) {
            if (m_objects[i].object.get() == object && !m_objects[i].available) {
                handle = PoolHandle{m_id, static_cast<uint32_t>(i), m_objects[i].lending};
                return true;
            }
        }
        return false;
    }

    /* The object a handle names while the pool lives and the object is still
     * in the same lending; null otherwise. The caller keeps the pool alive
     * while it uses the object (periphd: the registry lock). */
    static T *resolve(const PoolHandle &handle)
    {
        ObjectPool *pool = nullptr;
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            auto it = registry().find(handle.pool);
            if (it == registry().end()) {
                return nullptr;
            }
            pool = it->second;
        }
        std::lock_guard<std::timed_mutex> lock(pool->m_mutex);
        if (handle.slot >= pool->m_objects.size()) {
            return nullptr;
        }
        const Object &o = pool->m_objects[handle.slot];
        return o.available || o.lending != handle.lending ? nullptr : o.object.get();
    }

  private:
    struct Object {
        std::unique_ptr<T> object;
        bool available;
        uint32_t lending;
    };
    unsigned inUseLocked() const
    {
        unsigned n = 0;
        for (const Object &o : m_objects) {
            n += o.available ? 0 : 1;
        }
        return n;
    }
    // Never destroyed: pools of device objects go at the very end of the process.
    static std::mutex &registryMutex()
    {
        static std::mutex *m = new std::mutex;
        return *m;
    }
    static std::map<uint32_t, ObjectPool *> &registry()
    {
        static auto *r = new std::map<uint32_t, ObjectPool *>;
        return *r;
    }
    static uint32_t &lastId()
    {
        static uint32_t id = 0;
        return id;
    }

    std::vector<Object> m_objects;
    std::timed_mutex m_mutex;
    uint32_t m_id = 0;
};

#endif
