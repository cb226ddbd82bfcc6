/*
 * Time of a simulated board that all its programs share.
 *
 * On a simulated board that has the record "/sim/board_time" (made by
 * board_timeStart), the clock of the board seams (board_clockMonotonic,
 * board_clockRealtime, board_monotonicMs, board_time, board_sleepMs) and the
 * board timers below run on board time: time that a test can make pass faster
 * than real time, or step forward, for every process of the board at once.
 * Without the record, and always on the board itself, they are the kernel's
 * clocks and POSIX timers.
 *
 * Board time starts equal to the kernel's clocks when the record is made;
 * then board monotonic time = its value at the last change + real time since
 * then x rate, and board real time keeps its offset to board monotonic time.
 * The bounded waits below (queues, semaphores, condition variables) end when
 * their bound passes on board time, and at once when what they wait for
 * comes. Waits that measure how long another process takes to act (a send's
 * few milliseconds on a full queue, the database's busy wait) keep real time.
 *
 * One test (or tool) writes the record; any number of processes read it. A
 * process keeps the record of the first board it found one on (so a test
 * with board time needs a process of its own, as ctest gives each case).
 */
#ifndef BOARD_TIME_H
#define BOARD_TIME_H

#include <mqueue.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The record's system path, under the board root. */
#define BOARD_TIME_PATH "/sim/board_time"

/* Makes (or resets to real time, rate 1) the record of this process's
 * simulated board. 0, or -1 (not a simulated board, or the file cannot be
 * written). */
int board_timeStart(void);

/* From now on board time passes rate times as fast as real time (1 is real
 * time; 0.001 to 10000). 0, or -1 without a record or for a rate out of range. */
int board_timeSetRate(double rate);

/* Steps board time forward by ms at once: sleeps and timers due within the
 * step end as if the time had passed. 0, or -1 without a record. */
int board_timeAdvance(uint64_t ms);

/* Timers with the interface of POSIX timers: board_timerCreate takes a
 * SIGEV_THREAD event (each expiry runs its function in a thread of its own),
 * board_timerSettime arms a relative time (flags 0; a zero it_value
 * disarms), board_timerDelete deletes. On board time the clock id is not
 * used: every timer runs on board monotonic time. Results and errno as
 * timer_create, timer_settime and timer_delete. */
int board_timerCreate(clockid_t clock, struct sigevent *event, timer_t *id);
int board_timerSettime(timer_t id, int flags, const struct itimerspec *value, struct itimerspec *old);
int board_timerDelete(timer_t id);

/* Bounded waits whose bound is board time (without a record, and on the
 * board, the kernel's monotonic clock; never a test's driven clock).
 * board_waitDeadline gives the deadline ms from now; every wait takes it, so
 * a wait in a loop keeps one bound. board_waitSliceNs is the real time to
 * wait before looking at the deadline again (at most 10 ms on board time),
 * 0 once it has passed.
 *   board_condWaitUntil: the mutex is held; 0 when woken (perhaps
 *     spuriously: check the condition), ETIMEDOUT, or another error number,
 *     as pthread_cond_timedwait.
 *   board_semWaitUntil, board_mqSendUntil, board_mqReceiveUntil: results and
 *     errno as sem_timedwait, mq_timedsend and mq_timedreceive (ETIMEDOUT
 *     when the deadline passes). */
uint64_t board_waitDeadline(uint32_t ms);
int64_t board_waitSliceNs(uint64_t deadline);
int board_condWaitUntil(pthread_cond_t *cond, pthread_mutex_t *mutex, uint64_t deadline);
int board_semWaitUntil(sem_t *sem, uint64_t deadline);
int board_mqSendUntil(mqd_t queue, const char *msg, size_t length, unsigned int priority, uint64_t deadline);
ssize_t board_mqReceiveUntil(mqd_t queue, char *msg, size_t length, unsigned int *priority, uint64_t deadline);

/* How many threads of this process are inside board_sleepMs on board time
 * or inside one of the bounded waits above, their deadline already taken. A
 * pause takes its deadline when it is called, so a step made before a
 * thread got there does not end its pause: a test steps board time once the
 * waiter it means to end is counted here. */
int board_timeWaiters(void);

#ifdef __cplusplus
}

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace board {

/* Counts its thread in board_timeWaiters while it lives. */
class WaitMark {
  public:
    WaitMark();
    ~WaitMark();
    WaitMark(const WaitMark &) = delete;
    WaitMark &operator=(const WaitMark &) = delete;
};

/* condition_variable::wait_until with a board-time deadline: true when pred
 * holds, false when the deadline passed first. */
template <class Pred>
bool waitUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, uint64_t deadline, Pred pred)
{
    const WaitMark waiting;
    while (!pred()) {
        const int64_t slice = board_waitSliceNs(deadline);
        if (slice <= 0) {
            return pred();
        }
        cv.wait_for(lock, std::chrono::nanoseconds(slice));
    }
    return true;
}

} // namespace board
#endif

#endif /* BOARD_TIME_H */
