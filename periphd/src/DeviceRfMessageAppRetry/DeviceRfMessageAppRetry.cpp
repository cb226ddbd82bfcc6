/*
 * Resends outgoing radio messages until they are stopped, replaced or out of attempts. The machine
 * maps a key of token, device type and id to one element, which holds its own copy of the message
 * and a single-shot timer. Answers arrive through the machine's ackHandler and nackHandler,
 * silence through the element's timer. One recursive timed mutex guards the map, and elements call
 * back into the machine while it is held. An element leaving the map is first marked as stopping,
 * then its timer is stopped, and its last reference should go only after the lock is released.
 */
#include "DeviceRfMessageAppRetry.h"

#include "DevMgr.h"
#include "WorMachine/WorMachine.h"
#include "logging_vtl.h"

#include <chrono>
#include <pthread.h>
#include <vector>

namespace {

// Bounds the wait in calls that may come from busy threads: on a time-out they log and give up
// their work. The destructor, elementOf and size wait without a limit instead.
constexpr auto kLockWait = std::chrono::milliseconds(200);
constexpr long kLockRetryMs = 200;
// nackHandler follows a refusal with an immediate urgentRetry for this token only.
constexpr uint16_t kUrgentToken = 30;
constexpr uint16_t kFirstDeviceToken = 1;
// The range is inclusive and is what eraseAllDeviceRetryRequests walks. A device message started
// under a higher token would survive that call, so a new token has to fall inside it.
constexpr uint16_t kLastDeviceToken = 34;
constexpr uint8_t kEventDrivenSends = 3;

unsigned long threadId()
{
    return static_cast<unsigned long>(pthread_self());
}

// Undoes the packing of the key: 0x00140203 gives token 0x14 (20), type 2 and id 3. The shift
// leaves just the upper 16 bits, so no mask is needed.
unsigned tokenOf(uint32_t key)
{
    return key >> 16;
}
unsigned typeOf(uint32_t key)
{
    return (key >> 8) & 0xFF;
}
unsigned idOf(uint32_t key)
{
    return key & 0xFF;
}

} // namespace

/* ---- Element ----------------------------------------------------------- */

DeviceRfMessageAppRetryElem::DeviceRfMessageAppRetryElem(DeviceRfMessageAppRetry *machine,
                                                         const mdl_ovar_msg_type &message, U_AppRetryKey_t key,
                                                         uint32_t policy, uint8_t firstInterval, uint8_t firstAttempts,
                                                         uint8_t linearIncrease, uint8_t intervalUnit,
                                                         uint8_t maxRetries, GiveUpCallback callback)
    : m_machine(machine), m_machineLock(machine->sharedMutex()), m_message(message), m_key(key), m_policy(policy),
      m_callback(callback), m_firstInterval(firstInterval), m_firstAttempts(firstAttempts),
      m_linearIncrease(linearIncrease), m_intervalUnit(intervalUnit), m_maxRetries(maxRetries), m_timer(this)
{
    // The timer is not armed here. OnTimeOut needs a shared_ptr that already owns the element, so
    // the machine creates it, puts it in the map and only then calls SendRfMessageAndStartTimer.
    m_timer.SetTimerType(SINGLE_SHOT);
}

DeviceRfMessageAppRetryElem::~DeviceRfMessageAppRetryElem()
{
    // Set before the timer is stopped, so that ArmTimer refuses from this moment on.
    m_stopping = true;
    m_timer.StopTimer();
}

void DeviceRfMessageAppRetryElem::OnStart()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceRfMessageAppRetryElem::OnStart");
}

void DeviceRfMessageAppRetryElem::OnStop()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceRfMessageAppRetryElem::OnStop");
}

// Returns milliseconds, with 100 added in both cases. With a first interval of 5, 2 first
// attempts, a unit of 10 and an increase of 3, counts up to 2 wait 5100, count 3 waits 10100 and
// count 4 waits 10000 * (3 * 1 + 1) + 100 = 40100.
uint32_t DeviceRfMessageAppRetryElem::CalculateNextTimeoutInterval()
{
    if (m_retryCount <= m_firstAttempts) {
        return 1000u * m_firstInterval + 100;
    }
    // The subtraction is unsigned; the test above guarantees that m_retryCount is larger than
    // m_firstAttempts, so it cannot wrap.
    return 1000u * m_intervalUnit * (m_linearIncrease * (m_retryCount - m_firstAttempts - 1u) + 1u) + 100;
}

// One call gives one time-out, so each send or postponement has to arm again. False means the
// element is stopping and nothing was scheduled.
bool DeviceRfMessageAppRetryElem::ArmTimer(long ms)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[tId :%lu] secToNextTimeout %d", threadId(), static_cast<int>(ms));
    if (m_stopping) {
        return false;
    }
    m_timer.SetTimerType(SINGLE_SHOT);
    m_timer.Start(ms);
    return true;
}

void DeviceRfMessageAppRetryElem::StopTimer()
{
    m_timer.StopTimer();
}

bool DeviceRfMessageAppRetryElem::SendRfMessageAndStartTimer(bool retry)
{
    // This changes the stored copy, so every later resend also goes out as a non-urgent wake-up
    // message. Data messages keep the flags they came with.
    if (retry && m_message.msgType != RF_MSG_TYPE_DATA) {
        m_message.isWakeupMsg = 1;
        m_message.isUrgent = 0;
    }
    // The timer is armed before the send, so a timed message that the queue refuses still gets its
    // next attempt.
    const long interval = static_cast<long>(CalculateNextTimeoutInterval());
    if (!ArmTimer(interval)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ERROR in ArmTimer return %d", 0);
    }
    // Relies on the order of the enum: protocols from MDL_OVAR2 upward go directly to radiod even
    // when they are wake-up messages.
    if (m_message.isWakeupMsg != 0 && m_message.protocol < MDL_OVAR2) {
        // A sleeping device: the wake-on-radio queue sends it with the batch.
        if (!m_worTicket) {
            // One ticket serves all resends of this element. takeLocked uses it to withdraw a
            // message that is still waiting in the batch.
            m_worTicket = std::make_shared<WorTicket>();
        }
        WorMachine::getInstance()->sendLongPreamble(&m_message, m_worTicket);
        return true;
    }
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &m_message, sizeof m_message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Send mqtt failed");
        return false;
    }
    return true;
}

void DeviceRfMessageAppRetryElem::OnTimeOut(void *)
{
    // Holding self keeps the element alive to the end of the handler, even if the callback or
    // another thread takes it out of the map. It is null when the last owner is already gone.
    const std::shared_ptr<DeviceRfMessageAppRetryElem> self = weak_from_this().lock();
    if (!self || m_stopping) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceRfMessageAppRetryElem::OnTimeOut [appToken:%d][deviceType:%x][deviceId:%d]",
               tokenOf(m_key), typeOf(m_key), idOf(m_key));
    // Never the machine itself before the lock says this element is still in
    // its map: the machine may be ending while this time-out waited.
    std::unique_lock<std::recursive_timed_mutex> lock(*m_machineLock, kLockWait);
    if (!lock.owns_lock()) {
        // Busy elsewhere: try again shortly instead of losing the schedule.
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
        if (!m_stopping) {
            ArmTimer(kLockRetryMs);
        }
        return;
    }
    // Tested again because takeLocked may have marked the element while this thread waited for the
    // lock; without it, a stopped message could go out once more.
    if (m_stopping) {
        return;
    }
    // A count equal to the limit still goes on: with m_maxRetries 3, count 3 becomes 4 and is
    // handled below, and the next time-out gives up.
    if (m_retryCount > m_maxRetries) {
        // Given up; the element stays until it is stopped or replaced.
        m_retryCount = 1;
        // No timer is armed on this path, so the schedule ends here, yet KeyInRetryMachine still
        // answers true for the key.
        OnExceededRetries();
        return;
    }
    ++m_retryCount;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceRfMessageAppRetryElem::OnTimeOut m_retryCount++ = [%d] ", m_retryCount);
    // Without a refusal, the every-time-out policy resends on silence. Under another policy a
    // message that wants an acknowledge is only postponed, though the attempt is counted. A
    // recorded refusal, or a message that wants no acknowledge, reaches the last branch, which
    // resends and clears the mark.
    if (m_policy == WAIT_FOR_ANSWER_POLICY_EVERY_TIMEOUT && !m_failure) {
        SendRfMessageAndStartTimer(true);
    } else if (m_message.isWaitForAck != 0 && !m_failure) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't send retry rf msg  because rf_mdl answer not received");
        if (!ArmTimer(static_cast<long>(CalculateNextTimeoutInterval()))) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ERROR in ArmTimer return %d", 0);
        }
    } else {
        m_failure = false;
        SendRfMessageAndStartTimer(true);
    }
}

// Other policies ignore the acknowledge and keep their schedule. StopRetrying locks the mutex that
// the machine's ackHandler already holds, which works because it is recursive, and the machine's
// local pointer keeps this element alive meanwhile.
void DeviceRfMessageAppRetryElem::ackHandler()
{
    if (m_policy == WAIT_FOR_ANSWER_POLICY_ACK) {
        m_machine->StopRetrying(m_key);
    }
}

void DeviceRfMessageAppRetryElem::nackHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceRfMessageAppRetryElem nackReceived");
    // Nothing is sent here; the next time-out sees the mark and resends instead of postponing.
    m_failure = true;
}

void DeviceRfMessageAppRetryElem::OnExceededRetries()
{
    if (m_callback != nullptr) {
        // The callback receives the address of this local copy, so the pointer is valid only
        // during the call, and stays valid even if the callback removes the element.
        const U_AppRetryKey_t key = m_key;
        m_callback(&key);
    }
}

// Unlike the give-up in OnTimeOut, this also takes the element out of the map. Key and machine are
// copied first because the callback may already stop this element.
void DeviceRfMessageAppRetryElem::giveUp()
{
    const U_AppRetryKey_t key = m_key;
    DeviceRfMessageAppRetry *machine = m_machine;
    OnExceededRetries();
    machine->StopRetrying(key);
}

// Turns an urgent message into a wake-up message and sends it at once. isUrgent is then 0, so a
// further refusal returns at the first test and the timer schedule takes over. An urgent message
// already at the limit is given up instead.
void DeviceRfMessageAppRetryElem::urgentRetry()
{
    if (m_message.isUrgent == 0) {
        return;
    }
    if (m_retryCount < m_maxRetries) {
        ++m_retryCount;
        m_message.isUrgent = 0;
        m_message.isWakeupMsg = 1;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Send urgentRetry, change IsUrgentCmd  to [%d],  IsWakeupMessage to [%d] m_retryCount++ = [%d]",
                   m_message.isUrgent, m_message.isWakeupMsg, m_retryCount);
        SendRfMessageAndStartTimer(true);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't send urgent retry - the number of retryes achived");
    giveUp();
}

// Protects a young broadcast of the old protocol: the same opcode and sub-opcode within one second
// of creation must not restart it. The steady clock keeps the test independent of changes to the
// system time.
bool DeviceRfMessageAppRetryElem::isReplaceNotAllowed(const mdl_ovar_msg_type &message) const
{
    return m_message.protocol == MDL_OVAR1_OLD && m_message.isBroadcast != 0 && m_message.opcode == message.opcode &&
           m_message.subOpcode == message.subOpcode &&
           std::chrono::steady_clock::now() - m_createdAt < std::chrono::seconds(1);
}

// The intervals and limits are all 0 because refusals, not time, drive this element. The interval
// formula then gives 100 ms in either branch. The acknowledge policy makes the inherited
// ackHandler stop it.
EventDrivenElem::EventDrivenElem(DeviceRfMessageAppRetry *machine, const mdl_ovar_msg_type &message,
                                 U_AppRetryKey_t key, GiveUpCallback callback)
    : DeviceRfMessageAppRetryElem(machine, message, key, WAIT_FOR_ANSWER_POLICY_ACK, 0, 0, 0, 0, 0, callback)
{
}

void EventDrivenElem::OnStart()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[tId :%lu] EventDrivenElem::OnStart", threadId());
}

void EventDrivenElem::OnStop()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "EventDrivenElem::OnStop");
}

// Replaces the timed schedule with a log line, so silence never causes a resend or a give-up.
void EventDrivenElem::OnTimeOut(void *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "EventDrivenElem::OnTimeOut [appToken:%d][deviceType:%x][deviceId:%d]",
               tokenOf(m_key), typeOf(m_key), idOf(m_key));
}

// Resends at once instead of waiting for a time-out: count 2 becomes 3 and is sent, while a
// refusal at count 3 runs the callback and removes the element.
void EventDrivenElem::nackHandler()
{
    if (m_retryCount < kEventDrivenSends) {
        ++m_retryCount;
        SendRfMessageAndStartTimer(true);
        return;
    }
    giveUp();
}

/* ---- Machine ----------------------------------------------------------- */

DeviceRfMessageAppRetry *DeviceRfMessageAppRetry::getInstance()
{
    // Asked on each call, so an installed replacement takes precedence even after the built-in
    // machine has been created.
    if (DeviceRfMessageAppRetry *installed = Replaceable<DeviceRfMessageAppRetry>::installed()) {
        return installed;
    }
    // Never destroyed: device objects still erase their keys while the process ends.
    static DeviceRfMessageAppRetry *const machine = new DeviceRfMessageAppRetry();
    return machine;
}

DeviceRfMessageAppRetry::~DeviceRfMessageAppRetry()
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Destructor DeviceRfMessageAppRetry");
    // Unlike a stop while the board runs, the end waits for the lock as long
    // as it takes: an element left unmarked would go on with a dead machine.
    std::vector<std::shared_ptr<DeviceRfMessageAppRetryElem>> left;
    {
        std::lock_guard<std::recursive_timed_mutex> lock(*m_mutex);
        // left is declared outside this block so that the elements are destroyed after the lock is
        // released.
        left = takeAllLocked();
    }
}

void DeviceRfMessageAppRetry::StartRetrying(const mdl_ovar_msg_type &message, U_AppRetryKey_t key, uint32_t policy,
                                            uint32_t firstIntervalSec, uint32_t firstAttempts, uint32_t linearIncrease,
                                            uint32_t intervalUnitSec, uint32_t maxRetries, GiveUpCallback callback)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceRfMessageAppRetry::StartRetrying [appToken:%d][deviceType:%x][deviceId:%d]",
               tokenOf(key), typeOf(key), idOf(key));
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the old
    // element dies after the unlock and its running time-out can still get the mutex.
    std::shared_ptr<DeviceRfMessageAppRetryElem> replaced;
    std::unique_lock<std::recursive_timed_mutex> lock(*m_mutex, kLockWait);
    if (!lock.owns_lock()) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
        return;
    }
    // Refuses a limit that leaves no attempt beyond the first ones. This return and the next come
    // before takeLocked, so an entry already under the key keeps running.
    if (maxRetries <= firstAttempts) {
        return;
    }
    auto it = m_retryCont.find(key);
    if (it != m_retryCont.end() && it->second && it->second->isReplaceNotAllowed(message)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Retry prohibited Id[%d] OpCode[0x%x] SubOpCode[0x%x]", idOf(key),
                   message.opcode, message.subOpcode);
        return;
    }
    replaced = takeLocked(key);
    mdl_ovar_msg_type copy = message;
    // Overwrites whatever token the caller set, so that the message and its map entry agree.
    copy.token = static_cast<uint16_t>(tokenOf(key));
    // The numbers are narrowed to one byte each, so they must stay below 256: an interval of 300
    // seconds would become 44.
    auto element = std::make_shared<DeviceRfMessageAppRetryElem>(
        this, copy, key, policy, static_cast<uint8_t>(firstIntervalSec), static_cast<uint8_t>(firstAttempts),
        static_cast<uint8_t>(linearIncrease), static_cast<uint8_t>(intervalUnitSec), static_cast<uint8_t>(maxRetries),
        callback);
    // Stored before the first send and with the lock still held, so an answer on another thread
    // waits until the entry is complete.
    m_retryCont[key] = element;
    element->SendRfMessageAndStartTimer(false);
}

void DeviceRfMessageAppRetry::StartEventDrivenRetrying(const mdl_ovar_msg_type &message, U_AppRetryKey_t key,
                                                       GiveUpCallback callback)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "[tId :%lu] DeviceRfMessageAppRetry::StartEventDrivenRetrying [appToken:%d][deviceType:%x][deviceId:%d]",
               threadId(), tokenOf(key), typeOf(key), idOf(key));
    // Takes and releases the lock itself, so the old element is destroyed outside it.
    StopRetrying(key);
    std::unique_lock<std::recursive_timed_mutex> lock(*m_mutex, kLockWait);
    if (!lock.owns_lock()) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "StartEventDrivenRetrying error: failed");
        return;
    }
    // Another thread may have started the same key between StopRetrying and this lock; that entry
    // is then kept and this message is not sent.
    if (m_retryCont.count(key) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "StartEventDrivenRetrying error: key exists in the map");
        return;
    }
    mdl_ovar_msg_type copy = message;
    copy.token = static_cast<uint16_t>(tokenOf(key));
    auto element = std::make_shared<EventDrivenElem>(this, copy, key, callback);
    m_retryCont[key] = element;
    element->SendRfMessageAndStartTimer(false);
}

// The caller must hold m_mutex and should drop the returned pointer only after unlocking, since it
// may be the last one. Null means there was no element under the key.
std::shared_ptr<DeviceRfMessageAppRetryElem> DeviceRfMessageAppRetry::takeLocked(U_AppRetryKey_t key)
{
    auto it = m_retryCont.find(key);
    if (it == m_retryCont.end()) {
        return nullptr;
    }
    std::shared_ptr<DeviceRfMessageAppRetryElem> element = std::move(it->second);
    m_retryCont.erase(it);
    if (!element) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Null ptr");
        return nullptr;
    }
    // Marked before the timer is stopped, so a time-out that is already running cannot arm it
    // again.
    element->markStopping();
    element->StopTimer();
    // Without this, a message waiting in the wake-up batch could still be sent after its retrying
    // was stopped.
    if (element->worTicket()) {
        WorMachine::getInstance()->removeMessage(element->worTicket());
    }
    return element;
}

void DeviceRfMessageAppRetry::StopRetrying(U_AppRetryKey_t key)
{
    std::shared_ptr<DeviceRfMessageAppRetryElem> element;
    {
        std::unique_lock<std::recursive_timed_mutex> lock(*m_mutex, kLockWait);
        if (!lock.owns_lock()) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
            // The element stays in the map and goes on retrying when the lock is not obtained in
            // time.
            return;
        }
        if (m_retryCont.count(key) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[tId :%lu] StopRetrying: key not found [%d][%x][%d]", threadId(),
                       idOf(key), typeOf(key), tokenOf(key));
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[tId :%lu] DeviceRfMessageAppRetry::StopRetrying id [%d] type [%x] token [%d]",
                   threadId(), idOf(key), typeOf(key), tokenOf(key));
        element = takeLocked(key);
    }
    // Destroyed here, outside the lock (a running time-out may be waiting for it).
    element.reset();
}

std::vector<std::shared_ptr<DeviceRfMessageAppRetryElem>> DeviceRfMessageAppRetry::takeAllLocked()
{
    std::vector<std::shared_ptr<DeviceRfMessageAppRetryElem>> taken;
    while (!m_retryCont.empty()) {
        const auto first = m_retryCont.begin();
        // Copied because takeLocked erases the entry, which invalidates the iterator; the loop
        // therefore starts from begin() each time.
        const U_AppRetryKey_t key = first->first;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "DeviceRfMessageAppRetry::nackHandler id [%d] type [%x] token [%d] Element type name is [%s]",
                   idOf(key), typeOf(key), tokenOf(key), first->second ? first->second->elementTypeName() : "null");
        taken.push_back(takeLocked(key));
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "m_retryCont.size()  = %d", static_cast<int>(m_retryCont.size()));
    }
    return taken;
}

void DeviceRfMessageAppRetry::StopAllRetrying()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "StopAllRetrying");
    std::vector<std::shared_ptr<DeviceRfMessageAppRetryElem>> taken; // destroyed after the lock
    {
        std::unique_lock<std::recursive_timed_mutex> lock(*m_mutex, kLockWait);
        if (!lock.owns_lock()) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
            return;
        }
        taken = takeAllLocked();
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Finish StopAllRetrying");
}

bool DeviceRfMessageAppRetry::KeyInRetryMachine(U_AppRetryKey_t key)
{
    std::unique_lock<std::recursive_timed_mutex> lock(*m_mutex, kLockWait);
    if (!lock.owns_lock()) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
        // False can also mean that the lock was not obtained, so it does not prove that the key is
        // absent.
        return false;
    }
    return m_retryCont.count(key) != 0;
}

void DeviceRfMessageAppRetry::ackHandler(U_AppRetryKey_t key)
{
    std::shared_ptr<DeviceRfMessageAppRetryElem> element; // outlives the lock: a stopped element dies after it
    std::unique_lock<std::recursive_timed_mutex> lock(*m_mutex, kLockWait);
    if (!lock.owns_lock()) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
        return;
    }
    auto it = m_retryCont.find(key);
    // An acknowledge for a message that was already stopped or never retried is ignored.
    if (it == m_retryCont.end() || !it->second) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[tId :%lu] DeviceRfMessageAppRetry::ackHandler id [%d] type [%x] token [%d]",
               threadId(), idOf(key), typeOf(key), tokenOf(key));
    element = it->second;
    element->ackHandler();
}

// Returns 1 when an element took the refusal, and 0 when the key is unknown or the lock was not
// obtained.
int DeviceRfMessageAppRetry::nackHandler(U_AppRetryKey_t key)
{
    std::shared_ptr<DeviceRfMessageAppRetryElem> element, urgent; // outlive the lock
    std::unique_lock<std::recursive_timed_mutex> lock(*m_mutex, kLockWait);
    if (!lock.owns_lock()) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
        return 0;
    }
    auto it = m_retryCont.find(key);
    if (it == m_retryCont.end() || !it->second) {
        return 0;
    }
    element = it->second;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "DeviceRfMessageAppRetry::nackHandler id [%d] type [%x] token [%d] Element type name is [%s]", idOf(key),
               typeOf(key), tokenOf(key), element->elementTypeName());
    element->nackHandler();
    // Looked up again because the element's own handler may have removed it, as EventDrivenElem
    // does at its limit.
    auto still = m_retryCont.find(key);
    if (still != m_retryCont.end() && still->second && tokenOf(key) == kUrgentToken) {
        urgent = still->second;
        urgent->urgentRetry();
    }
    return 1;
}

void DeviceRfMessageAppRetry::eraseAllDeviceRetryRequests(uint8_t rfId, uint8_t deviceType)
{
    std::vector<std::shared_ptr<DeviceRfMessageAppRetryElem>> removed;
    {
        std::unique_lock<std::recursive_timed_mutex> lock(*m_mutex, kLockWait);
        if (!lock.owns_lock()) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
            return;
        }
        // Tries every token for this id and type; those without an entry give null and are
        // skipped. Other devices keep their messages.
        for (uint16_t token = kFirstDeviceToken; token <= kLastDeviceToken; ++token) {
            if (auto element = takeLocked(makeKey(rfId, deviceType, token))) {
                removed.push_back(std::move(element));
            }
        }
    }
}

// The returned pointer keeps the element alive, but it may leave the map as soon as the lock is
// released.
std::shared_ptr<DeviceRfMessageAppRetryElem> DeviceRfMessageAppRetry::elementOf(U_AppRetryKey_t key)
{
    std::lock_guard<std::recursive_timed_mutex> lock(*m_mutex);
    auto it = m_retryCont.find(key);
    return it == m_retryCont.end() ? nullptr : it->second;
}

size_t DeviceRfMessageAppRetry::size()
{
    std::lock_guard<std::recursive_timed_mutex> lock(*m_mutex);
    // Timed elements that have given up are still counted until they are stopped or replaced.
    return m_retryCont.size();
}
