/*
 * Thread, time and queue helpers of the board (our stand-in, on pthreads and
 * POSIX message queues).
 *
 * Time-outs of the condition variable are in milliseconds; OS_UTILS_WAIT_FOREVER
 * waits without limit. Results are 0 for success and -1 for failure unless a
 * function says otherwise.
 */
#ifndef OS_UTILS_H
#define OS_UTILS_H

#include <mqueue.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OS_UTILS_WAIT_FOREVER 0xFFFFFFFFu

typedef void *(*os_utils_thread_fn)(void *arg);

/* Starts a joinable thread; name (at most 15 characters) is the thread's name
 * in the process list, set by the thread itself before body runs, and may be
 * NULL (the thread keeps its starter's name). */
int os_utils_create_thread(pthread_t *thread, const char *name, os_utils_thread_fn body, void *arg);
/* Starts a detached thread. */
int os_utils_create_detached_thread(const char *name, os_utils_thread_fn body, void *arg);
/* Names the calling thread (cut to 15 characters); NULL or "" changes nothing. */
void os_utils_name_thread(const char *name);

/* Sleeps ms milliseconds (through the board clock, so a driven test clock
 * returns at once). */
void os_utils_sleep(uint32_t ms);

/* A condition variable that keeps a notification counter: a notify before the
 * wait still counts, and each wait consumes one notification. */
typedef struct {
    pthread_mutex_t mutex;
    pthread_cond_t cond;   /* on the monotonic clock */
    uint32_t counter;
} os_utils_condition_variable_t;

int os_utils_condition_variable_init(os_utils_condition_variable_t *cv);
/* Waits until the counter is above 0 (then takes one) or ms milliseconds pass.
 * 0 when notified, 1 on time-out, -1 on error. */
int os_utils_condition_variable_wait(os_utils_condition_variable_t *cv, uint32_t ms);
int os_utils_condition_variable_notify(os_utils_condition_variable_t *cv);
void os_utils_condition_variable_clear_counter(os_utils_condition_variable_t *cv);
void os_utils_condition_variable_destroy(os_utils_condition_variable_t *cv);

/* Reads and drops every message waiting in the queue; returns how many, or -1. */
int os_utils_clear_queue(mqd_t queue);

/* An absolute time ms milliseconds from now: clock 0 the real-time clock (for
 * mq_timedsend, sem_timedwait and the like), clock 1 the monotonic clock. */
int os_utils_calc_abstimeout(struct timespec *out, int clock, uint32_t ms);

/* end - start in milliseconds. */
int64_t os_utils_timespec_diff(const struct timespec *end, const struct timespec *start);

/* Queue send and receive whose time-out (seconds) runs on board time (the
 * monotonic clock on the board), so a change of the wall clock neither
 * shortens nor stretches it.
 * Same results as mq_timedsend and mq_timedreceive (errno ETIMEDOUT on
 * time-out). */
int mq_timedsend_monotonic(mqd_t queue, const char *msg, size_t length, unsigned int priority, int timeoutSeconds);
ssize_t mq_timedreceive_monotonic(mqd_t queue, char *msg, size_t length, unsigned int *priority, int timeoutSeconds);

#ifdef __cplusplus
}
#endif

#endif /* OS_UTILS_H */
