// radiod's operating-system layer over pthreads, POSIX queues, semaphores
// and eventfd.
#include "sysOsVtl.h"

#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "os_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// Puts POSIX queues, pthreads, semaphores and an eventfd behind calls that return 0 or a negative
// code and log most failures through this macro. The caller owns the mail and signal records: a
// create call fills them and has to succeed before the other calls use them. Timed mail and
// semaphore waits take their deadline from board_waitDeadline, while the timed mutex lock uses
// deadlineFor. Both thread creators meet in createThread, which passes the start function,
// argument and name to the new thread in a heap record that the thread frees.
#define SYSOS_FAIL(...) VTLLOG_EXT(VTLLOG_LEVEL_ERROR, __VA_ARGS__)

namespace {

// Gives pthread_mutex_timedlock the absolute CLOCK_REALTIME deadline it expects. For ms 0 that is
// the epoch, already past: a free mutex is still taken, a held one times out at once.
struct timespec deadlineFor(uint32_t ms)
{
    struct timespec at {};
    sysOsVtl_CalcAbsTime(&at, ms);
    return at;
}

} // namespace

void sysOsVtl_CalcAbsTime(struct timespec *out, uint32_t ms)
{
    if (out == nullptr) {
        return;
    }
    if (ms == 0) {
        *out = timespec{0, 0};
        return;
    }
    // The deadline is wall-clock time, so a clock step during the wait makes that wait shorter or
    // longer.
    clock_gettime(CLOCK_REALTIME, out);
    out->tv_sec += ms / 1000;
    out->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // One carry is enough, as tv_nsec is below 1,000,000,000 and at most 999,000,000 is added.
    // 1500 ms after 10 s 700,000,000 ns gives 11 s 1,200,000,000 ns, which becomes 12 s
    // 200,000,000 ns.
    if (out->tv_nsec >= 1000000000L) {
        out->tv_sec += 1;
        out->tv_nsec -= 1000000000L;
    }
}

// POSIX queues outlive the process that opened them, so the queue is emptied after opening;
// otherwise messages of an earlier run would be read as new ones. The result is that of the
// clearing.
int sysOsVtl_MailCreate(const char *name, uint32_t count, uint32_t size, sysOsVtl_mail_t *mail)
{
    if (name == nullptr || mail == nullptr) {
        SYSOS_FAIL("sysOsVtl_MailCreate: no name or mail record");
        return -1;
    }
    // The record's name field holds 14 characters and the NUL. This check keeps the strcpy below
    // inside it; "/RadComRxQ", with 10 characters, fits.
    if (strlen(name) > SYS_OS_MAIL_NAME_MAX) {
        SYSOS_FAIL("mail queue name too large: %s\r\n", name);
        return -1;
    }
    std::memset(mail, 0, sizeof *mail);
    std::strcpy(mail->name, name);
    mail->maxMessages = count;
    mail->messageSize = size;
    mail->queue = boardenv::openQueue(name, O_RDWR, static_cast<long>(count), static_cast<long>(size));
    // A failed open is marked by (mqd_t)-1, as with mq_open; descriptor 0 is a valid queue.
    if (mail->queue == static_cast<mqd_t>(-1)) {
        SYSOS_FAIL("Failed to create mail queue %s. Reason: %s\n", name, strerror(errno));
        return -1;
    }
    return sysOsiVtl_ClearQueue(mail);
}

// Reads the message count first, so an already empty queue returns 0 without a clearing call or a
// log line.
int sysOsiVtl_ClearQueue(sysOsVtl_mail_t *mail)
{
    if (mail == nullptr) {
        return -1;
    }
    struct mq_attr attributes {};
    if (mq_getattr(mail->queue, &attributes) != 0) {
        SYSOS_FAIL("Failed to read attributes of queue %s. errno %s\n", mail->name, strerror(errno));
        return -1;
    }
    if (attributes.mq_curmsgs == 0) {
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "There are some messages in queue %s. clearing the queue\n", mail->name);
    if (os_utils_clear_queue(mail->queue) < 0) {
        SYSOS_FAIL("Failed to Clear queue %s. errno %s\n", mail->name, strerror(errno));
        return -1;
    }
    return 0;
}

// Sends messageSize bytes whatever the message really holds, so the caller's buffer must be at
// least that long.
int sysOsVtl_MailSend(sysOsVtl_mail_t *mail, const void *message, uint32_t timeoutMs)
{
    if (mail == nullptr || message == nullptr) {
        SYSOS_FAIL("sysOsVtl_MailSend: no mail or message");
        return -1;
    }
    int rc;
    // mq_send takes no deadline: on a queue opened without O_NONBLOCK it blocks until there is
    // room.
    if (timeoutMs == SYS_OS_WAIT_FOREVER) {
        rc = mq_send(mail->queue, static_cast<const char *>(message), mail->messageSize, 0);
    } else {
        rc = board_mqSendUntil(mail->queue, static_cast<const char *>(message), mail->messageSize, 0,
                               board_waitDeadline(timeoutMs));
    }
    // An interrupted send (EINTR) is not retried here; it comes back as -1 like a time-out.
    if (rc != 0) {
        SYSOS_FAIL("sysOsVtl_MailSend: %s: %s", mail->name, strerror(errno));
        return -1;
    }
    return 0;
}

// The buffer must hold messageSize bytes, since mq_receive refuses a length below the queue's own
// message size with EMSGSIZE. The received length is dropped: success is 0, not a byte count.
int sysOsVtl_MailGet(sysOsVtl_mail_t *mail, void *buffer, uint32_t timeoutMs)
{
    if (mail == nullptr || buffer == nullptr) {
        SYSOS_FAIL("sysOsVtl_MailGet: no mail or buffer");
        return -1;
    }
    if (timeoutMs == SYS_OS_WAIT_FOREVER) {
        if (mq_receive(mail->queue, static_cast<char *>(buffer), mail->messageSize, nullptr) < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed to recieve mail to queue %s. Error %s\n", mail->name,
                       strerror(errno));
            return -1;
        }
        return 0;
    }
    if (board_mqReceiveUntil(mail->queue, static_cast<char *>(buffer), mail->messageSize, nullptr,
                             board_waitDeadline(timeoutMs)) < 0) {
        // Polling an empty queue with time-out 0 is routine, so the failure of a zero wait is
        // returned without a log line.
        if (timeoutMs != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed to recieve mail to queue *%s*\n", mail->name);
        }
        return -1;
    }
    return 0;
}

// The count is a snapshot: other senders and receivers may change it before the caller acts on it.
int sysOsVtl_MailGetNumPending(sysOsVtl_mail_t *mail)
{
    struct mq_attr attributes {};
    if (mail == nullptr || mq_getattr(mail->queue, &attributes) != 0) {
        SYSOS_FAIL("sysOsVtl_MailGetNumPending");
        return -1;
    }
    return static_cast<int>(attributes.mq_curmsgs);
}

// Answers in the result convention, not as a truth value: 0 means there is room, -1 means full or
// unreadable. With a limit of 10, 9 queued messages give 0 and 10 give -1. Another sender may
// still take the last place before the caller sends.
int sysOsVtl_MailHasSpace(sysOsVtl_mail_t *mail)
{
    struct mq_attr attributes {};
    if (mail == nullptr || mq_getattr(mail->queue, &attributes) != 0) {
        SYSOS_FAIL("sysOsVtl_MailHasSpace");
        return -1;
    }
    return attributes.mq_curmsgs < attributes.mq_maxmsg ? 0 : -1;
}

// 2500 ms becomes a sleep of 2000 ms and then 500,000 us through sysOsVtl_uSleep, which turns them
// back into 500 ms. A whole number of seconds leaves 0 us, which returns at once.
int sysOsVtl_Sleep(uint32_t ms)
{
    if (ms >= 1000) {
        board_sleepMs((ms / 1000) * 1000);
    }
    return sysOsVtl_uSleep((ms % 1000) * 1000);
}

int sysOsVtl_uSleep(uint32_t us)
{
    if (us == 0) {
        return 0;
    }
    // Rounds up to whole milliseconds so that the requested sleep is not shorter than asked: 1 us
    // gives 1 ms, 1000 us give 1 ms and 1500 us give 2 ms.
    board_sleepMs((us + 999) / 1000);
    return 0;
}

// Keeps the low 32 bits of the millisecond count, which wrap after about 49.7 days. Unsigned
// subtraction of two readings still gives the right interval across one wrap, while comparing them
// with < does not.
uint32_t sysOsVtl_GetKernelTimeMs(void)
{
    struct timespec now {};
    board_clockRealtime(&now);
    // The seconds are widened before the multiplication, so the product does not overflow where
    // time_t has 32 bits.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// As the millisecond reading, but the 32 bits wrap after about 71.6 minutes, so only shorter
// intervals can be measured.
uint32_t sysOsVtl_GetKernelTimeUs(void)
{
    struct timespec now {};
    board_clockRealtime(&now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000u);
}

namespace {

// A thread of a definition: it takes its name first (a name set from outside
// after the start may reach a detached thread that already ended).
struct DefinedStart {
    sysOsVtl_threadFn start;
    void *argument;
    char name[16]; // the kernel keeps 15 characters and the NUL
};

// Runs first on the new thread and owns the record from there. It copies the record and frees it
// before calling start, so nothing leaks if start never returns or ends the thread itself.
void *startDefined(void *context)
{
    const DefinedStart defined = *static_cast<DefinedStart *>(context);
    delete static_cast<DefinedStart *>(context);
    os_utils_name_thread(defined.name);
    return defined.start(defined.argument);
}

// A null joinable asks for a detached thread; otherwise the handle is stored there and the caller
// has to join it. The definition is read only during this call, and its name is copied.
int createThread(sysOsVtl_threadFn start, void *argument, const sysOsVtl_threadDef_t *definition, pthread_t *joinable)
{
    if (definition == nullptr || start == nullptr) {
        SYSOS_FAIL("incorrect threaddef in threadcreate");
        return -1;
    }
    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc != 0) {
        SYSOS_FAIL("Error returned for pthread_attr_init %s", strerror(rc));
        return -1;
    }
    // Without a handle nobody can join the thread, so it has to be detached for its resources to
    // be released when it ends.
    if (joinable == nullptr && pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0) {
        SYSOS_FAIL("setdetach");
    }
    // The priority value is not applied: on the board radiod's threads run
    // under the default time-sharing policy, which takes no priority.
    (void)definition->priority;
    // PTHREAD_STACK_MIN is a long: compared as a size, whatever the width of long.
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    // pthread_attr_setstacksize refuses sizes below the minimum with EINVAL, so smaller ones,
    // including 0, are raised. With a minimum of 16384, a definition of 4096 gets 16384.
    size_t stack = definition->stackSize < minimum ? minimum : definition->stackSize;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's redzones make every frame several times larger than
    // on the board: the board's stack sizes would overflow in the test build.
    stack *= 4;
#endif
    rc = pthread_attr_setstacksize(&attributes, stack);
    if (rc != 0) {
        SYSOS_FAIL("Failed to set thread stack size: %s", strerror(rc));
        pthread_attr_destroy(&attributes);
        return -1;
    }
    // The record lives on the heap because this function may return before the new thread reads
    // it. The empty braces fill the name with zeros.
    DefinedStart *defined = new DefinedStart{start, argument, {}};
    if (definition->name != nullptr) {
        // At most 15 characters are copied. strncpy adds no NUL to a longer name, so the last byte
        // keeps the zero set above.
        std::strncpy(defined->name, definition->name, sizeof defined->name - 1);
    }
    pthread_t thread;
    rc = pthread_create(&thread, &attributes, startDefined, defined);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        // No thread took over the record, so it is still owned here.
        delete defined;
        SYSOS_FAIL("create thread failed");
        return -1;
    }
    // The new thread may already be running, or have ended, before its handle is stored, so start
    // must not rely on finding it there.
    if (joinable != nullptr) {
        *joinable = thread;
    }
    return 0;
}

} // namespace

int sysOsVtl_ThreadCreate(sysOsVtl_threadFn start, void *argument, const sysOsVtl_threadDef_t *definition)
{
    return createThread(start, argument, definition, nullptr);
}

int sysOsVtl_ThreadCreateJoinable(sysOsVtl_threadFn start, void *argument, const sysOsVtl_threadDef_t *definition,
                                  pthread_t *thread)
{
    // createThread reads a null record as a request for a detached thread, so the missing record
    // has to be refused here.
    if (thread == nullptr) {
        SYSOS_FAIL("no thread record in threadcreate");
        return -1;
    }
    return createThread(start, argument, definition, thread);
}

// Default attributes give a mutex that is not recursive: the thread holding it must not lock it
// again.
int sysOsVtl_MutexCreate(pthread_mutex_t *mutex)
{
    if (mutex == nullptr) {
        SYSOS_FAIL("Cannot create mutex\r\n");
        return -1;
    }
    if (pthread_mutex_init(mutex, nullptr) != 0) {
        SYSOS_FAIL("mutex create error\r\n");
        return -1;
    }
    return 0;
}

int sysOsVtl_MutexLock(pthread_mutex_t *mutex, uint32_t timeoutMs)
{
    if (mutex == nullptr) {
        SYSOS_FAIL("null");
        return -1;
    }
    int rc;
    if (timeoutMs == SYS_OS_WAIT_FOREVER) {
        rc = pthread_mutex_lock(mutex);
    } else {
        const struct timespec at = deadlineFor(timeoutMs);
        rc = pthread_mutex_timedlock(mutex, &at);
    }
    // pthread calls return the error number instead of setting errno. A passed deadline
    // (ETIMEDOUT) and any other error both end as -1.
    if (rc != 0) {
        SYSOS_FAIL("mutex lock error");
        return -1;
    }
    return 0;
}

int sysOsVtl_MutexUnlock(pthread_mutex_t *mutex)
{
    if (mutex == nullptr) {
        SYSOS_FAIL("null");
        return -1;
    }
    if (pthread_mutex_unlock(mutex) != 0) {
        SYSOS_FAIL("unlock");
        return -1;
    }
    return 0;
}

// The mutex must be unlocked and no longer in use by any thread when it is destroyed.
int sysOsVtl_MutexDelete(pthread_mutex_t *mutex)
{
    if (mutex == nullptr) {
        SYSOS_FAIL("null");
        return -1;
    }
    if (pthread_mutex_destroy(mutex) != 0) {
        SYSOS_FAIL("delete");
        return -1;
    }
    return 0;
}

int sysOsVtl_SignalCreate(sysOsVtl_signal_t *signal)
{
    if (signal == nullptr) {
        SYSOS_FAIL("null");
        return -1;
    }
    signal->flags = 0;
    signal->counter = 0;
    if (sysOsVtl_MutexCreate(&signal->mutex) != 0) {
        SYSOS_FAIL("create mutex");
        return -1;
    }
    // The counter starts at 0, so the first wait blocks until a set. Without EFD_SEMAPHORE one
    // read takes the whole count, so several sets may be met by a single wait. EFD_CLOEXEC closes
    // the descriptor in programs started with exec.
    signal->eventFd = eventfd(0, EFD_CLOEXEC);
    if (signal->eventFd < 0) {
        SYSOS_FAIL("create");
        return -1;
    }
    return 0;
}

int sysOsVtl_SignalSet(sysOsVtl_signal_t *signal, uint32_t bits)
{
    if (signal == nullptr) {
        SYSOS_FAIL("null");
        return -1;
    }
    // The bits go in before the counter is raised, so a waiter woken by the write finds them. In
    // the opposite order it could wake and read the old flags.
    pthread_mutex_lock(&signal->mutex);
    signal->flags |= bits;
    pthread_mutex_unlock(&signal->mutex);
    // An eventfd takes 8-byte values and adds them to its count, hence the fixed 64-bit type.
    const uint64_t one = 1;
    if (write(signal->eventFd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        SYSOS_FAIL("write counter");
        return -1;
    }
    return 0;
}

// The ignored argument selects nothing: any set wakes the caller, which receives the whole flag
// word and has to pick out its own bits. The word is read without being cleared.
int sysOsVtl_SignalWait(sysOsVtl_signal_t *signal, uint32_t /*ignored*/, uint32_t *flags, uint32_t timeoutMs)
{
    if (signal == nullptr || flags == nullptr) {
        SYSOS_FAIL("null");
        return -1;
    }
    *flags = 0;
    struct pollfd waitFor {
        signal->eventFd, POLLIN, 0
    };
    // poll waits without limit on a negative time-out and returns at once on 0.
    const int timeout = timeoutMs == SYS_OS_WAIT_FOREVER ? -1 : static_cast<int>(timeoutMs);
    int ready;
    // A signal handler may interrupt poll; the wait then starts again with the full time-out, so
    // it can last longer than timeoutMs.
    do {
        ready = poll(&waitFor, 1, timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
        // The read resets the count: after three sets counter holds 3 and the next poll blocks
        // again. With one waiter per signal it cannot block, as poll has just reported the
        // descriptor readable.
        if (read(signal->eventFd, &signal->counter, sizeof signal->counter) !=
            static_cast<ssize_t>(sizeof signal->counter)) {
            SYSOS_FAIL("read counter");
            return -1;
        }
        pthread_mutex_lock(&signal->mutex);
        *flags = signal->flags;
        pthread_mutex_unlock(&signal->mutex);
    } else {
        // The current flags are handed out even when the result is -1, so a caller has to check
        // the result before using them.
        pthread_mutex_lock(&signal->mutex);
        *flags = signal->flags;
        pthread_mutex_unlock(&signal->mutex);
        SYSOS_FAIL("timeout");
        return -1;
    }
    // A set with no bits also wakes the waiter; with no flag standing, that counts as a failure.
    if (*flags == 0) {
        SYSOS_FAIL("wait");
        return -1;
    }
    return 0;
}

int sysOsVtl_SemaphoreCreate(sem_t *semaphore, uint32_t value)
{
    if (semaphore == nullptr) {
        SYSOS_FAIL("null");
        return -1;
    }
    // The 0 keeps the semaphore private to the threads of this process. A value above
    // SEM_VALUE_MAX fails.
    if (sem_init(semaphore, 0, value) != 0) {
        SYSOS_FAIL("create");
        return -1;
    }
    return 0;
}

int sysOsVtl_SemaphoreDelete(sem_t *semaphore)
{
    if (semaphore == nullptr) {
        SYSOS_FAIL("null");
        return -1;
    }
    if (sem_destroy(semaphore) != 0) {
        SYSOS_FAIL("delete");
        return -1;
    }
    return 0;
}

int sysOsVtl_SemaphoreClear(sem_t *semaphore)
{
    if (semaphore == nullptr) {
        SYSOS_FAIL("Semaphore invalid!\r\n");
        return -1;
    }
    int count = 0;
    if (sem_getvalue(semaphore, &count) != 0) {
        SYSOS_FAIL("Failed to read semaphore's counter value %d - [%s]\r\n", errno, strerror(errno));
        return -1;
    }
    // Leftover posts are logged at error level, but the result is still 0.
    if (count > 0) {
        SYSOS_FAIL("Unhandled Semaphore Posts, counter value is %u, Clear these eralier posts\r\n",
                   static_cast<unsigned>(count));
        // sem_trywait does not block, so the loop ends at zero even if another thread takes some
        // of the counted posts. Posts that arrive meanwhile are taken too.
        while (sem_trywait(semaphore) == 0) {
        }
    }
    return 0;
}

int sysOsVtl_SemaphoreWait(sem_t *semaphore, uint32_t timeoutMs)
{
    if (semaphore == nullptr) {
        SYSOS_FAIL("Semaphore invalid!\r\n");
        return -1;
    }
    int rc;
    if (timeoutMs == SYS_OS_WAIT_FOREVER) {
        // sem_wait has no deadline and returns early only when a signal handler interrupts it.
        rc = sem_wait(semaphore);
    } else if (timeoutMs == 0) {
        rc = sem_trywait(semaphore);
    } else {
        rc = board_semWaitUntil(semaphore, board_waitDeadline(timeoutMs));
    }
    if (rc == 0) {
        return 0;
    }
    // Interruption has its own result and no log line, so that a caller can wait again instead of
    // treating it as a failure.
    if (errno == EINTR) {
        return -3;
    }
    SYSOS_FAIL("Semaphore error %s!\r\n", strerror(errno));
    return -1;
}

int sysOsVtl_SemaphorePost(sem_t *semaphore)
{
    if (semaphore == nullptr || sem_post(semaphore) != 0) {
        SYSOS_FAIL("Semaphore post error\r\n");
        return -1;
    }
    return 0;
}
