/*
 * Thread, time and queue helpers of the board, on pthreads and POSIX queues.
 */
#include "os_utils.h"

#include "board_seams.h"
#include "board_time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kThreadNameMax = 15; // the kernel keeps 16 bytes with the NUL
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerS = 1000000000;

// The remainder of ms and the incoming tv_nsec are each below one second, so their sum carries at
// most one second. With tv_nsec 900000000 and ms 1500, nsec becomes 1400000000, tv_sec grows by 1
// + 1 and tv_nsec ends at 400000000.
void addMs(struct timespec *ts, uint32_t ms)
{
    int64_t nsec = static_cast<int64_t>(ts->tv_nsec) + static_cast<int64_t>(ms % 1000u) * kNsPerMs;
    ts->tv_sec += static_cast<time_t>(ms / 1000u + nsec / kNsPerS);
    ts->tv_nsec = static_cast<long>(nsec % kNsPerS);
}

// What a new thread runs first: its name, given inside the thread itself. A
// name set from outside after the start may reach a detached thread that
// already ended; and until it is set the thread carries its starter's name.
struct NamedStart {
    os_utils_thread_fn body;
    void *arg;
    char name[kThreadNameMax + 1];
};

void *startNamed(void *context)
{
    // Copied to the stack and freed before body runs, so a body that runs for ever or ends in
    // pthread_exit does not hold on to the heap block.
    const NamedStart start = *static_cast<NamedStart *>(context);
    delete static_cast<NamedStart *>(context);
    if (start.name[0] != '\0') {
        os_utils_name_thread(start.name);
    }
    return start.body(start.arg);
}

// Common to both kinds of thread. The heap block belongs to this function until pthread_create
// succeeds; from then on the new thread frees it, so start must not be touched again. A refused
// argument or a failed start returns -1 with errno set. A joinable thread needs somewhere to store
// its id, since nobody could join it otherwise.
int startThread(pthread_t *thread, const char *name, os_utils_thread_fn body, void *arg, bool detached)
{
    if (body == nullptr || (!detached && thread == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    // The empty braces zero all 16 bytes of name, so copying at most 15 leaves a terminator, and a
    // NULL name stays "", which startNamed takes as no name.
    NamedStart *start = new NamedStart{body, arg, {}};
    if (name != nullptr) {
        strncpy(start->name, name, kThreadNameMax);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (detached) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    }
    pthread_t id;
    int rc = pthread_create(&id, &attr, startNamed, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        // pthread_create returns its error code instead of setting errno.
        errno = rc;
        return -1;
    }
    if (thread != nullptr) {
        *thread = id;
    }
    return 0;
}

// Negative seconds become 0. The cap of 4000000 s gives 4000000000 ms, which still fits below the
// uint32_t limit of 4294967295; without it INT_MAX seconds would wrap round to an unrelated
// time-out.
uint32_t secondsToMs(int seconds)
{
    return static_cast<uint32_t>(std::min(std::max(seconds, 0), 4000000)) * 1000u;
}

const struct timespec kPast = {0, 0}; // an absolute time-out already over: try once, never block

} // namespace

extern "C" {

void os_utils_name_thread(const char *name)
{
    if (name == nullptr || name[0] == '\0') {
        return;
    }
    char shortName[kThreadNameMax + 1];
    strncpy(shortName, name, kThreadNameMax);
    // strncpy adds no terminator when name has 15 characters or more.
    shortName[kThreadNameMax] = '\0';
    pthread_setname_np(pthread_self(), shortName); // only cosmetic: a failure changes nothing
}

int os_utils_create_thread(pthread_t *thread, const char *name, os_utils_thread_fn body, void *arg)
{
    return startThread(thread, name, body, arg, false);
}

int os_utils_create_detached_thread(const char *name, os_utils_thread_fn body, void *arg)
{
    return startThread(nullptr, name, body, arg, true);
}

void os_utils_sleep(uint32_t ms)
{
    board_sleepMs(ms);
}

int os_utils_condition_variable_init(os_utils_condition_variable_t *cv)
{
    if (cv == nullptr) {
        return -1;
    }
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        return -1;
    }
    // The clock is fixed when the condition variable is created, so it has to be in attr before
    // pthread_cond_init.
    int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0) {
        rc = pthread_cond_init(&cv->cond, &attr);
    }
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        return -1;
    }
    if (pthread_mutex_init(&cv->mutex, nullptr) != 0) {
        pthread_cond_destroy(&cv->cond);
        return -1;
    }
    cv->counter = 0;
    return 0;
}

// The deadline is computed once, before locking, so time spent waiting for the mutex counts
// against ms and repeated wake-ups do not extend the wait. A notification already counted is taken
// without blocking, even with ms 0.
int os_utils_condition_variable_wait(os_utils_condition_variable_t *cv, uint32_t ms)
{
    if (cv == nullptr) {
        return -1;
    }
    // Bounded on board time (the monotonic clock on the board).
    const uint64_t deadline = ms != OS_UTILS_WAIT_FOREVER ? board_waitDeadline(ms) : 0;
    if (pthread_mutex_lock(&cv->mutex) != 0) {
        return -1;
    }
    int result = 0;
    // Tested again after each wake-up: it may be spurious, or another waiter may have taken the
    // notification first.
    while (cv->counter == 0) {
        int rc = ms == OS_UTILS_WAIT_FOREVER ? pthread_cond_wait(&cv->cond, &cv->mutex)
                                             : board_condWaitUntil(&cv->cond, &cv->mutex, deadline);
        if (rc == ETIMEDOUT) {
            // A notify can slip in between the time-out and regaining the mutex. It is then taken
            // as a success rather than left for a later wait.
            result = cv->counter == 0 ? 1 : 0;
            break;
        }
        if (rc != 0) {
            result = -1;
            break;
        }
    }
    // Result 0 is reached only with a counter above 0 and the mutex held, so this cannot wrap
    // below zero.
    if (result == 0) {
        --cv->counter;
    }
    pthread_mutex_unlock(&cv->mutex);
    return result;
}

int os_utils_condition_variable_notify(os_utils_condition_variable_t *cv)
{
    if (cv == nullptr || pthread_mutex_lock(&cv->mutex) != 0) {
        return -1;
    }
    // Stops at the maximum, because wrapping to 0 would lose all pending notifications.
    if (cv->counter < UINT32_MAX) {
        ++cv->counter;
    }
    // Waking one waiter is enough, as one notify adds only one notification to take.
    int rc = pthread_cond_signal(&cv->cond);
    pthread_mutex_unlock(&cv->mutex);
    return rc == 0 ? 0 : -1;
}

void os_utils_condition_variable_clear_counter(os_utils_condition_variable_t *cv)
{
    if (cv == nullptr || pthread_mutex_lock(&cv->mutex) != 0) {
        return;
    }
    cv->counter = 0;
    pthread_mutex_unlock(&cv->mutex);
}

void os_utils_condition_variable_destroy(os_utils_condition_variable_t *cv)
{
    if (cv == nullptr) {
        return;
    }
    pthread_cond_destroy(&cv->cond);
    pthread_mutex_destroy(&cv->mutex);
}

int os_utils_clear_queue(mqd_t queue)
{
    struct mq_attr attr;
    if (mq_getattr(queue, &attr) != 0 || attr.mq_msgsize <= 0) {
        return -1;
    }
    // Received with a time-out already over rather than by switching the
    // descriptor to non-blocking, which other threads share.
    std::vector<char> buffer(static_cast<size_t>(attr.mq_msgsize));
    int count = 0;
    for (;;) {
        // A message of length 0 returns 0 and still counts, hence >= 0.
        if (mq_timedreceive(queue, buffer.data(), buffer.size(), nullptr, &kPast) >= 0) {
            ++count;
            continue;
        }
        // An empty queue gives ETIMEDOUT on a blocking descriptor and EAGAIN on a non-blocking
        // one. EINTR falls through and tries again.
        if (errno == ETIMEDOUT || errno == EAGAIN) {
            return count;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

int os_utils_calc_abstimeout(struct timespec *out, int clock, uint32_t ms)
{
    if (out == nullptr || (clock != 0 && clock != 1)) {
        errno = EINVAL;
        return -1;
    }
    if (clock_gettime(clock == 0 ? CLOCK_REALTIME : CLOCK_MONOTONIC, out) != 0) {
        return -1;
    }
    addMs(out, ms);
    return 0;
}

int64_t os_utils_timespec_diff(const struct timespec *end, const struct timespec *start)
{
    if (end == nullptr || start == nullptr) {
        return 0;
    }
    // Computed in signed 64-bit nanoseconds, so a negative nanosecond part borrows from the
    // seconds by itself. The division cuts towards zero: 1999999 ns is 1 ms, and -1999999 ns is -1
    // ms.
    int64_t ns = (static_cast<int64_t>(end->tv_sec) - static_cast<int64_t>(start->tv_sec)) * kNsPerS +
                 (static_cast<int64_t>(end->tv_nsec) - static_cast<int64_t>(start->tv_nsec));
    return ns / kNsPerMs;
}

int mq_timedsend_monotonic(mqd_t queue, const char *msg, size_t length, unsigned int priority, int timeoutSeconds)
{
    // The relative seconds become one absolute deadline here, at the moment of the call.
    return board_mqSendUntil(queue, msg, length, priority, board_waitDeadline(secondsToMs(timeoutSeconds)));
}

ssize_t mq_timedreceive_monotonic(mqd_t queue, char *msg, size_t length, unsigned int *priority, int timeoutSeconds)
{
    return board_mqReceiveUntil(queue, msg, length, priority, board_waitDeadline(secondsToMs(timeoutSeconds)));
}

} // extern "C"
