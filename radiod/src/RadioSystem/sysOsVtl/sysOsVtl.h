/*
 * radiod's thin operating-system layer: mail queues (POSIX queues of
 * fixed-size messages), threads with a definition record, mutexes
 * with time-outs, signals (an event counter with flag bits) and semaphores.
 *
 * Time-outs are in milliseconds; SYS_OS_WAIT_FOREVER waits without limit and
 * 0 makes one immediate attempt. Results are 0 for success and -1 for failure
 * unless a function says otherwise; every failure is logged.
 */
#ifndef SYS_OS_VTL_H
#define SYS_OS_VTL_H

#include <mqueue.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <time.h>

#define SYS_OS_WAIT_FOREVER 0xFFFFFFFFu
#define SYS_OS_MAIL_NAME_MAX 14

typedef struct {
    mqd_t queue;
    char name[SYS_OS_MAIL_NAME_MAX + 1];
    uint32_t maxMessages;
    uint32_t messageSize;
} sysOsVtl_mail_t;

typedef struct {
    uint32_t priority;  /* scheduling priority value */
    uint32_t instances; /* not read */
    uint32_t stackSize; /* bytes */
    const char *name;
} sysOsVtl_threadDef_t;

typedef struct {
    pthread_mutex_t mutex;
    uint64_t counter;
    uint32_t flags;
    int eventFd;
} sysOsVtl_signal_t;

typedef void *(*sysOsVtl_threadFn)(void *argument);

/* name is the system's queue name ("/RadComRxQ"); it is opened under the
 * board's IPC prefix. */
int sysOsVtl_MailCreate(const char *name, uint32_t count, uint32_t size, sysOsVtl_mail_t *mail);
int sysOsiVtl_ClearQueue(sysOsVtl_mail_t *mail);
int sysOsVtl_MailSend(sysOsVtl_mail_t *mail, const void *message, uint32_t timeoutMs);
int sysOsVtl_MailGet(sysOsVtl_mail_t *mail, void *buffer, uint32_t timeoutMs);
int sysOsVtl_MailGetNumPending(sysOsVtl_mail_t *mail);
int sysOsVtl_MailHasSpace(sysOsVtl_mail_t *mail);

/* Sleeps on the board's clock: whole seconds, then the rest. */
int sysOsVtl_Sleep(uint32_t ms);
int sysOsVtl_uSleep(uint32_t us);
uint32_t sysOsVtl_GetKernelTimeMs(void);
uint32_t sysOsVtl_GetKernelTimeUs(void);
/* The absolute real-time deadline ms from now; 0 gives the deadline 0. */
void sysOsVtl_CalcAbsTime(struct timespec *out, uint32_t ms);

/* A detached thread; it names itself after the definition (at most 15
 * characters) before start runs. */
int sysOsVtl_ThreadCreate(sysOsVtl_threadFn start, void *argument, const sysOsVtl_threadDef_t *definition);
/* The same, joinable: for a thread that ends with its module's close. */
int sysOsVtl_ThreadCreateJoinable(sysOsVtl_threadFn start, void *argument, const sysOsVtl_threadDef_t *definition,
                                  pthread_t *thread);

int sysOsVtl_MutexCreate(pthread_mutex_t *mutex);
int sysOsVtl_MutexLock(pthread_mutex_t *mutex, uint32_t timeoutMs);
int sysOsVtl_MutexUnlock(pthread_mutex_t *mutex);
int sysOsVtl_MutexDelete(pthread_mutex_t *mutex);

int sysOsVtl_SignalCreate(sysOsVtl_signal_t *signal);
int sysOsVtl_SignalSet(sysOsVtl_signal_t *signal, uint32_t bits);
int sysOsVtl_SignalWait(sysOsVtl_signal_t *signal, uint32_t ignored, uint32_t *flags, uint32_t timeoutMs);

int sysOsVtl_SemaphoreCreate(sem_t *semaphore, uint32_t value);
int sysOsVtl_SemaphoreDelete(sem_t *semaphore);
/* Takes every earlier post. */
int sysOsVtl_SemaphoreClear(sem_t *semaphore);
/* 0 taken, -3 interrupted, -1 time-out or error. */
int sysOsVtl_SemaphoreWait(sem_t *semaphore, uint32_t timeoutMs);
int sysOsVtl_SemaphorePost(sem_t *semaphore);

#endif /* SYS_OS_VTL_H */
