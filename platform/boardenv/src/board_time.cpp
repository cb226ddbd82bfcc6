// Board time: a small shared record under the board root that every process
// of a simulated board maps, and the timers that run on it.
#include "board_time.h"

#include "board_time_internal.h"
#include "boardenv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t kMagic = 0x42544D31; // "BTM1"
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerS = 1000000000;
// A process that found no record looks again after this long.
constexpr int64_t kLookAgainNs = 500 * kNsPerMs;
// The longest real pause between two looks at the record while waiting, so
// that a change of rate or a step is seen at once.
constexpr std::chrono::milliseconds kLookEvery{10};

// The shared record. seq is odd while the writer changes it (a sequence
// lock); every field is atomic since other processes read while it writes.
struct Record {
    uint32_t magic;
    std::atomic<uint32_t> seq;
    std::atomic<int64_t> anchorRealNs;     // kernel monotonic time of the last change
    std::atomic<int64_t> anchorBoardNs;    // board monotonic time then
    std::atomic<int64_t> realtimeOffsetNs; // board real time - board monotonic time
    std::atomic<int64_t> rateMilli;        // board ms per real s
};
static_assert(std::atomic<int64_t>::is_always_lock_free, "the record is shared between processes");

struct Snapshot {
    int64_t anchorRealNs;
    int64_t anchorBoardNs;
    int64_t realtimeOffsetNs;
    int64_t rateMilli;
};

int64_t kernelNs(clockid_t clock)
{
    struct timespec ts {};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerS + ts.tv_nsec;
}

struct timespec toTimespec(int64_t ns)
{
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ns / kNsPerS);
    ts.tv_nsec = static_cast<long>(ns % kNsPerS);
    return ts;
}

std::mutex g_mapMutex;
std::atomic<Record *> g_record{nullptr};
// Threads inside a pause or a bounded wait, their deadline taken.
std::atomic<int> g_waiters{0};
int64_t g_lastLookNs = INT64_MIN / 2;

Record *mapRecord(bool create)
{
    if (!boardenv_isSimulated()) {
        return nullptr;
    }
    char path[4096];
    if (boardenv_path(BOARD_TIME_PATH, path, sizeof path) == nullptr) {
        return nullptr;
    }
    if (create) {
        // The board's "/sim" folder may not be there yet.
        char *slash = std::strrchr(path, '/');
        *slash = '\0';
        if (mkdir(path, 0755) != 0 && errno != EEXIST) {
            return nullptr;
        }
        *slash = '/';
    }
    const int fd = create ? open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)
                          : open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 ||
        (static_cast<size_t>(st.st_size) < sizeof(Record) && (!create || ftruncate(fd, sizeof(Record)) != 0))) {
        close(fd);
        return nullptr;
    }
    void *p = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<Record *>(p);
}

// The record of this process's board, once it is there and written.
Record *record()
{
    Record *r = g_record.load(std::memory_order_acquire);
    if (r != nullptr) {
        return r;
    }
    std::lock_guard<std::mutex> lock(g_mapMutex);
    r = g_record.load(std::memory_order_acquire);
    const int64_t now = kernelNs(CLOCK_MONOTONIC);
    if (r != nullptr || now - g_lastLookNs < kLookAgainNs) {
        return r;
    }
    g_lastLookNs = now;
    r = mapRecord(false);
    if (r != nullptr && r->magic != kMagic) {
        munmap(r, sizeof(Record));
        r = nullptr;
    }
    g_record.store(r, std::memory_order_release);
    return r;
}

Snapshot read(const Record &r)
{
    Snapshot s{};
    for (;;) {
        const uint32_t before = r.seq.load(std::memory_order_acquire);
        if ((before & 1u) != 0) {
            std::this_thread::yield();
            continue;
        }
        s.anchorRealNs = r.anchorRealNs.load(std::memory_order_relaxed);
        s.anchorBoardNs = r.anchorBoardNs.load(std::memory_order_relaxed);
        s.realtimeOffsetNs = r.realtimeOffsetNs.load(std::memory_order_relaxed);
        s.rateMilli = r.rateMilli.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (r.seq.load(std::memory_order_relaxed) == before) {
            return s;
        }
    }
}

// value * numerator / denominator (both positive), truncated as the exact
// quotient, without the product overflowing: the board has no 128-bit
// integers.
int64_t scaled(int64_t value, int64_t numerator, int64_t denominator)
{
    return value / denominator * numerator + value % denominator * numerator / denominator;
}

int64_t boardMonotonicNs(const Snapshot &s, int64_t realNs)
{
    return s.anchorBoardNs + scaled(realNs - s.anchorRealNs, s.rateMilli, 1000);
}

// Real time that board time needs to pass `boardNs`, at least 1 ns.
std::chrono::nanoseconds realFor(const Snapshot &s, int64_t boardNs)
{
    return std::chrono::nanoseconds(std::max<int64_t>(1, scaled(boardNs, 1000, s.rateMilli)));
}

template <class Change> int change(Change apply)
{
    Record *r = record();
    if (r == nullptr) {
        return -1;
    }
    const Snapshot s = read(*r);
    const int64_t realNs = kernelNs(CLOCK_MONOTONIC);
    const int64_t boardNs = boardMonotonicNs(s, realNs);
    r->seq.fetch_add(1, std::memory_order_acq_rel);
    r->anchorRealNs.store(realNs, std::memory_order_relaxed);
    r->anchorBoardNs.store(boardNs, std::memory_order_relaxed);
    apply(*r);
    r->seq.fetch_add(1, std::memory_order_release);
    return 0;
}

// ---- Timers on board time -------------------------------------------------

struct BoardTimer {
    struct sigevent event;
    int64_t dueNs = 0; // board monotonic; 0 disarmed
    int64_t periodNs = 0;
};

struct Timers {
    std::mutex m;
    std::condition_variable changed;
    std::map<uintptr_t, std::unique_ptr<BoardTimer>> live;
    bool started = false;
};

Timers &timers()
{
    static Timers *t = new Timers; // never destroyed: the scheduler outlives main
    return *t;
}

void runScheduler()
{
    pthread_setname_np(pthread_self(), "boardTimers"); // one per process: a name tells it in a thread list
    Timers &t = timers();
    std::unique_lock<std::mutex> lock(t.m);
    for (;;) {
        BoardTimer *next = nullptr;
        for (auto &entry : t.live) {
            BoardTimer &timer = *entry.second;
            if (timer.dueNs != 0 && (next == nullptr || timer.dueNs < next->dueNs)) {
                next = &timer;
            }
        }
        if (next == nullptr) {
            t.changed.wait(lock);
            continue;
        }
        const Snapshot s = read(*record());
        const int64_t now = boardMonotonicNs(s, kernelNs(CLOCK_MONOTONIC));
        if (next->dueNs > now) {
            t.changed.wait_for(lock, std::min<std::chrono::nanoseconds>(realFor(s, next->dueNs - now), kLookEvery));
            continue;
        }
        const struct sigevent event = next->event;
        if (next->periodNs > 0) {
            // One expiry per call, as a POSIX timer that overran.
            while (next->dueNs <= now) {
                next->dueNs += next->periodNs;
            }
        } else {
            next->dueNs = 0;
        }
        try {
            std::thread([event] { event.sigev_notify_function(event.sigev_value); }).detach();
        } catch (const std::system_error &) {
            // No thread now: the expiry runs here, as late as it must.
            lock.unlock();
            event.sigev_notify_function(event.sigev_value);
            lock.lock();
        }
    }
}

BoardTimer *findTimer(Timers &t, timer_t id)
{
    auto it = t.live.find(reinterpret_cast<uintptr_t>(id));
    return it == t.live.end() ? nullptr : it->second.get();
}

} // namespace

namespace boardtime {

bool monotonic(struct timespec &out)
{
    Record *r = record();
    if (r == nullptr) {
        return false;
    }
    out = toTimespec(boardMonotonicNs(read(*r), kernelNs(CLOCK_MONOTONIC)));
    return true;
}

bool realtime(struct timespec &out)
{
    Record *r = record();
    if (r == nullptr) {
        return false;
    }
    const Snapshot s = read(*r);
    out = toTimespec(boardMonotonicNs(s, kernelNs(CLOCK_MONOTONIC)) + s.realtimeOffsetNs);
    return true;
}

bool sleepMs(uint32_t ms)
{
    Record *r = record();
    if (r == nullptr) {
        return false;
    }
    const int64_t due = boardMonotonicNs(read(*r), kernelNs(CLOCK_MONOTONIC)) + ms * kNsPerMs;
    const board::WaitMark waiting;
    for (;;) {
        const Snapshot s = read(*r);
        const int64_t now = boardMonotonicNs(s, kernelNs(CLOCK_MONOTONIC));
        if (now >= due) {
            return true;
        }
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(realFor(s, due - now), kLookEvery));
    }
}

} // namespace boardtime

extern "C" {

int board_timeStart(void)
{
    std::lock_guard<std::mutex> lock(g_mapMutex);
    Record *r = g_record.load(std::memory_order_acquire);
    if (r == nullptr && (r = mapRecord(true)) == nullptr) {
        return -1;
    }
    // Odd while written (also after a writer that died half-way).
    r->seq.store(r->seq.load(std::memory_order_relaxed) | 1u, std::memory_order_release);
    const int64_t realNs = kernelNs(CLOCK_MONOTONIC);
    r->anchorRealNs.store(realNs, std::memory_order_relaxed);
    r->anchorBoardNs.store(realNs, std::memory_order_relaxed);
    r->realtimeOffsetNs.store(kernelNs(CLOCK_REALTIME) - realNs, std::memory_order_relaxed);
    r->rateMilli.store(1000, std::memory_order_relaxed);
    r->magic = kMagic;
    r->seq.fetch_add(1, std::memory_order_release);
    g_record.store(r, std::memory_order_release);
    return 0;
}

int board_timeSetRate(double rate)
{
    if (!(rate >= 0.001 && rate <= 10000.0)) {
        return -1;
    }
    const int64_t milli = static_cast<int64_t>(rate * 1000.0 + 0.5);
    const int rc = change([milli](Record &r) { r.rateMilli.store(milli, std::memory_order_relaxed); });
    timers().changed.notify_all();
    return rc;
}

int board_timeAdvance(uint64_t ms)
{
    const int rc = change([ms](Record &r) {
        r.anchorBoardNs.store(r.anchorBoardNs.load(std::memory_order_relaxed) + static_cast<int64_t>(ms) * kNsPerMs,
                              std::memory_order_relaxed);
    });
    timers().changed.notify_all();
    return rc;
}

int board_timerCreate(clockid_t clock, struct sigevent *event, timer_t *id)
{
    if (record() == nullptr) {
        return timer_create(clock, event, id);
    }
    if (event == nullptr || id == nullptr || event->sigev_notify != SIGEV_THREAD ||
        event->sigev_notify_function == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Timers &t = timers();
    std::lock_guard<std::mutex> lock(t.m);
    if (!t.started) {
        try {
            std::thread(runScheduler).detach();
        } catch (const std::system_error &) {
            errno = EAGAIN;
            return -1;
        }
        t.started = true;
    }
    auto timer = std::make_unique<BoardTimer>();
    timer->event = *event;
    *id = reinterpret_cast<timer_t>(timer.get());
    t.live[reinterpret_cast<uintptr_t>(timer.get())] = std::move(timer);
    return 0;
}

int board_timerSettime(timer_t id, int flags, const struct itimerspec *value, struct itimerspec *old)
{
    Timers &t = timers();
    std::unique_lock<std::mutex> lock(t.m);
    BoardTimer *timer = findTimer(t, id);
    if (timer == nullptr) {
        lock.unlock();
        return timer_settime(id, flags, value, old);
    }
    if (value == nullptr || flags != 0) {
        errno = EINVAL;
        return -1;
    }
    const int64_t first = static_cast<int64_t>(value->it_value.tv_sec) * kNsPerS + value->it_value.tv_nsec;
    const int64_t period = static_cast<int64_t>(value->it_interval.tv_sec) * kNsPerS + value->it_interval.tv_nsec;
    const int64_t now = boardMonotonicNs(read(*record()), kernelNs(CLOCK_MONOTONIC));
    if (old != nullptr) {
        std::memset(old, 0, sizeof *old);
        if (timer->dueNs != 0) {
            old->it_value = toTimespec(std::max<int64_t>(1, timer->dueNs - now));
            old->it_interval = toTimespec(timer->periodNs);
        }
    }
    timer->dueNs = first > 0 ? now + first : 0;
    timer->periodNs = first > 0 ? period : 0;
    t.changed.notify_all();
    return 0;
}

int board_timerDelete(timer_t id)
{
    Timers &t = timers();
    std::unique_lock<std::mutex> lock(t.m);
    auto it = t.live.find(reinterpret_cast<uintptr_t>(id));
    if (it == t.live.end()) {
        lock.unlock();
        return timer_delete(id);
    }
    t.live.erase(it);
    t.changed.notify_all();
    return 0;
}

/* ---- Bounded waits ------------------------------------------------------ */

int board_timeWaiters(void)
{
    return g_waiters.load(std::memory_order_acquire);
}

uint64_t board_waitDeadline(uint32_t ms)
{
    Record *r = record();
    const int64_t now = r ? boardMonotonicNs(read(*r), kernelNs(CLOCK_MONOTONIC)) : kernelNs(CLOCK_MONOTONIC);
    return static_cast<uint64_t>(now + static_cast<int64_t>(ms) * kNsPerMs);
}

int64_t board_waitSliceNs(uint64_t deadline)
{
    const int64_t due = static_cast<int64_t>(deadline);
    Record *r = record();
    if (r == nullptr) {
        return std::max<int64_t>(0, due - kernelNs(CLOCK_MONOTONIC));
    }
    const Snapshot s = read(*r);
    const int64_t now = boardMonotonicNs(s, kernelNs(CLOCK_MONOTONIC));
    if (now >= due) {
        return 0;
    }
    return std::min<std::chrono::nanoseconds>(realFor(s, due - now), kLookEvery).count();
}

} // extern "C"

namespace {

struct timespec monotonicIn(int64_t ns)
{
    return toTimespec(kernelNs(CLOCK_MONOTONIC) + ns);
}

const struct timespec kPast = {0, 0}; // an absolute time already over: try once, never block

// A queue operation that never blocks, tried until it gets through, fails
// otherwise than by a full or empty queue, or the deadline passes; in
// between, a poll on the queue's descriptor (on Linux an mqd_t is one).
template <class Attempt>
auto untilDeadline(mqd_t queue, short events, uint64_t deadline, Attempt attempt) -> decltype(attempt())
{
    const board::WaitMark waiting;
    for (;;) {
        auto result = attempt();
        if (result >= 0) {
            return result;
        }
        if (errno != ETIMEDOUT) {
            return -1;
        }
        const int64_t slice = board_waitSliceNs(deadline);
        if (slice <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        struct pollfd pfd = {queue, events, 0};
        const struct timespec wait = toTimespec(slice);
        ppoll(&pfd, 1, &wait, nullptr);
    }
}

} // namespace

extern "C" {

int board_condWaitUntil(pthread_cond_t *cond, pthread_mutex_t *mutex, uint64_t deadline)
{
    const board::WaitMark waiting;
    const int64_t slice = board_waitSliceNs(deadline);
    if (slice <= 0) {
        return ETIMEDOUT;
    }
    const struct timespec at = monotonicIn(slice);
    const int rc = pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &at);
    if (rc == ETIMEDOUT) {
        // The end of a slice is a wake-up like a spurious one, unless the
        // deadline itself has passed.
        return board_waitSliceNs(deadline) <= 0 ? ETIMEDOUT : 0;
    }
    return rc;
}

int board_semWaitUntil(sem_t *sem, uint64_t deadline)
{
    const board::WaitMark waiting;
    for (;;) {
        const int64_t slice = board_waitSliceNs(deadline);
        if (slice <= 0) {
            if (sem_trywait(sem) == 0) {
                return 0;
            }
            if (errno == EAGAIN) {
                errno = ETIMEDOUT;
            }
            return -1;
        }
        const struct timespec at = monotonicIn(slice);
        if (sem_clockwait(sem, CLOCK_MONOTONIC, &at) == 0) {
            return 0;
        }
        if (errno != ETIMEDOUT) {
            return -1;
        }
    }
}

int board_mqSendUntil(mqd_t queue, const char *msg, size_t length, unsigned int priority, uint64_t deadline)
{
    return untilDeadline(queue, POLLOUT, deadline, [&] { return mq_timedsend(queue, msg, length, priority, &kPast); });
}

ssize_t board_mqReceiveUntil(mqd_t queue, char *msg, size_t length, unsigned int *priority, uint64_t deadline)
{
    return untilDeadline(queue, POLLIN, deadline,
                         [&] { return mq_timedreceive(queue, msg, length, priority, &kPast); });
}

} // extern "C"

namespace board {

WaitMark::WaitMark()
{
    g_waiters.fetch_add(1, std::memory_order_acq_rel);
}

WaitMark::~WaitMark()
{
    g_waiters.fetch_sub(1, std::memory_order_acq_rel);
}

} // namespace board
