// The GSM jamming-detection switch runs on cellnetd's modem: the command
// thread asks cellnetd and waits (at most 2 s) for its answer, which the
// broker callback thread hands over. The answer topic is subscribed only for
// the wait.

#include "board_time.h"
#include "cellnetd_vtl.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "vtllog.h"
#include "vtlmqttc.h"

#include <cerrno>
#include <pthread.h>
#include <time.h>

namespace {

constexpr time_t kWaitSeconds = 2;

// One request's state, shared by the command thread and the broker callback. Both read and write
// waiting and answer with the mutex held, and waiting is the condition that cv announces.
struct JammSynch {
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    uint8_t waiting = 0;
    uint8_t answer = 0;
};
JammSynch g_synchJammObjects;

void logWaitError(int error)
{
    switch (error) {
    case EINVAL:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The value specified by abstime, cond or mutex is invalid.");
        break;
    case ETIMEDOUT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The time specified by abstime to pthread_cond_timedwait() has passed.");
        break;
    case EPERM:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The mutex was not owned by the current thread at the time of the call.");
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Error %d with pthread_cond_timedwait()", error);
        break;
    }
}

} // namespace

int SetGSMJammingDetection(uint8_t value)
{
    return POSESO_JammSynchWithExecuterBlocking(value);
}

// Returns JAMM_RESULT_OK, JAMM_RESULT_FAILED or JAMM_RESULT_NO_ANSWER, or the nonzero code of a
// failed subscribe or publish. When the subscribe fails, nothing is published.
int POSESO_JammSynchWithExecuterBlocking(uint8_t value)
{
    const char *answerTopic = vtl_getTopicName(TOPIC_MESSENG_TOPIC);
    const int subscribed = vtlmqttc_topicSubscribe(answerTopic);
    if (subscribed != 0) {
        return subscribed;
    }
    pthread_mutex_lock(&g_synchJammObjects.mutex);
    g_synchJammObjects.answer = 0;
    // Set before the publish and under the mutex: an answer that comes back at once blocks in
    // handle_Jamming_Update_Topic until the wait below releases the mutex, so its signal is not
    // lost.
    g_synchJammObjects.waiting = 1;
    int result = JAMM_RESULT_FAILED;
    const int published =
        MESSENGER_Publish(TOPIC_LTE_NET_TOPIC, MESSENGER_SENDER_REQUEST, LTE_NET_CMD_JAMMING_DETECTION, &value, 1);
    if (published != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PUBLISH FAIL");
        g_synchJammObjects.waiting = 0;
        result = published;
    } else {
        // Bounded on board time: a test of the unanswered request need not
        // wait the seconds out.
        const uint64_t deadline = board_waitDeadline(static_cast<uint32_t>(kWaitSeconds) * 1000u);
        bool waited = true;
        // A condition variable may wake without a signal, so the flag decides whether the answer
        // has come, not the return of the wait.
        while (waited && g_synchJammObjects.waiting != 0) {
            const int error = board_condWaitUntil(&g_synchJammObjects.cv, &g_synchJammObjects.mutex, deadline);
            // The answer can land just as the deadline passes. The wait then reports an error but
            // waiting is already 0, and the answer still counts.
            if (error != 0 && g_synchJammObjects.waiting != 0) {
                logWaitError(error);
                result = JAMM_RESULT_NO_ANSWER;
                waited = false;
            }
        }
        g_synchJammObjects.waiting = 0;
        // After a failed wait result already holds JAMM_RESULT_NO_ANSWER, and answer is still the
        // 0 set above, which must not be read as a refusal.
        if (waited) {
            if (g_synchJammObjects.answer != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The result is Jammimng is enabled = %d", static_cast<int>(value));
                result = JAMM_RESULT_OK;
            } else {
                result = JAMM_RESULT_FAILED;
            }
        }
    }
    pthread_mutex_unlock(&g_synchJammObjects.mutex);
    const int unsubscribed = vtlmqttc_topicUnSubscribe(answerTopic);
    // A failed unsubscribe is logged but does not change result, since the modem's answer is
    // already known by then.
    if (unsubscribed != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error %d with vtlmqttc_topicUnSubscribe()", unsubscribed);
    }
    return result;
}

void handle_Jamming_Update_Topic(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "handle_Jamming_Update_Topic...");
    // The length is tested before data[0] is read. An ignored message leaves waiting set, so the
    // command thread goes on waiting for a fitting one until its deadline.
    if (message.record.command != LTE_NET_ANSWER_JAMMING_DETECTION || message.record.length < 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Answer %d of %u bytes ignored", static_cast<int>(message.record.command),
                   static_cast<unsigned>(message.record.length));
        return;
    }
    pthread_mutex_lock(&g_synchJammObjects.mutex);
    // Stored before waiting is cleared, both under the mutex, so the woken thread sees the flag
    // and the answer together.
    g_synchJammObjects.answer = message.record.data[0];
    g_synchJammObjects.waiting = 0;
    const int error = pthread_cond_signal(&g_synchJammObjects.cv);
    pthread_mutex_unlock(&g_synchJammObjects.mutex);
    if (error != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "wait_for_reply_from_security_cv pthread_cond_signal. Error: %d ", error);
    }
}
