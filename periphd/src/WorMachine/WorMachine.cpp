/*
 * Collects outgoing radio messages for a short window and then hands them to the radiod queue as
 * one batch. sendLongPreamble() queues a copy and the first entry arms a single-shot timer;
 * OnTimeOut() later sorts and drains the queue. Just before the first MDL_OVAR1 message,
 * broadcasts list the devices that must open their receivers. The queue is shared between callers
 * and the timer callback under m_mutex, and the private send helpers rely on their caller already
 * holding it. A ticket lets a caller withdraw its message before it goes out.
 */
#include "WorMachine/WorMachine.h"

#include "DevMgr.h"
#include "Device.h"
#include "DeviceRfMessage.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem_status.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr auto kLockWait = std::chrono::milliseconds(200);
constexpr uint8_t kVideoOpcode = 67;

/* ceil(0.3 n) */
uint8_t openTimeFor(size_t n)
{
    // Integer form of rounding up: n = 1 gives 12 / 10 = 1, n = 4 gives 21 / 10 = 2. The cap at
    // 255 keeps the cast to uint8_t from wrapping for very long queues.
    return static_cast<uint8_t>(std::min<size_t>((3 * n + 9) / 10, 255));
}

/* An old-firmware Qmve takes its video messages in the old protocol. */
bool oldQmveVideo(const mdl_ovar_msg_type &m)
{
    if (m.opcode != kVideoOpcode || m.deviceType != RF_API_DEV_TYPE_QMVE) {
        return false;
    }
    // Rows are looked up one above the RF id, so id 0 reads row 1. A device without a row counts
    // as not old, and its protocol stays untouched.
    const Devices_s *row = deviceRow(static_cast<uint32_t>(m.rfId) + 1);
    return row != nullptr && row->constData.CD_softwareVersion < 3;
}

} // namespace

WorMachine::WorMachine() : m_transmitTimer(this)
{
    m_transmitTimer.SetTimerType(SINGLE_SHOT);
}

WorMachine *WorMachine::getInstance()
{
    // Never destroyed: retry elements may still reach it while the process ends.
    static WorMachine *const instance = new WorMachine();
    return instance;
}

bool WorMachine::IsMsgFromSameDevice(const mdl_ovar_msg_type &a, const mdl_ovar_msg_type &b)
{
    return a.rfId == b.rfId && a.deviceType == b.deviceType;
}

// Runs before the new message is queued, so n covers the entries from the device's first live one
// up to the current end, other devices included. With four such entries the first gets openRxTime
// 2. Without an earlier live entry for the device nothing changes.
void WorMachine::CareMsgFromSameDevice(const mdl_ovar_msg_type &message)
{
    for (size_t i = 0; i < m_queue.size(); ++i) {
        if (m_queue[i].live() && IsMsgFromSameDevice(m_queue[i].message, message)) {
            // The device keeps its receiver open for the messages behind its first.
            size_t n = 0;
            for (size_t j = i; j < m_queue.size(); ++j) {
                n += m_queue[j].live() ? 1 : 0;
            }
            m_queue[i].message.openRxTime = openTimeFor(n);
            return;
        }
    }
}

// While queued, an old Qmve video counts as MDL_OVAR1, so it is sorted with those messages and its
// device is named in the receiver-open broadcast. downgradeMsgOvarType() sets the old protocol
// again just before sending.
void WorMachine::upgradeMsgOvarType(mdl_ovar_msg_type &message)
{
    if (oldQmveVideo(message)) {
        message.protocol = MDL_OVAR1;
    }
}

void WorMachine::downgradeMsgOvarType(mdl_ovar_msg_type &message)
{
    if (oldQmveVideo(message)) {
        message.protocol = MDL_OVAR1_OLD;
    }
}

int WorMachine::sendLongPreamble(const mdl_ovar_msg_type *message, std::shared_ptr<WorTicket> ticket)
{
    // The timestamp is updated even for a null message and when the lock times out.
    vtldb_updatelastLongPreambleTimeStamp();
    if (message == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "sendLongPreamble() : skip empty ovar message");
        return 0;
    }
    std::unique_lock<std::timed_mutex> lock(m_mutex, kLockWait);
    if (!lock.owns_lock()) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
        return -1;
    }
    CareMsgFromSameDevice(*message);
    Entry entry{*message, std::move(ticket)};
    upgradeMsgOvarType(entry.message);
    m_queue.push_back(entry);
    // Only the message that makes the queue non-empty starts the window; later ones join it
    // without extending the wait.
    if (m_queue.size() == 1) {
        startTimer(kWindowMs);
    }
    return 0;
}

int WorMachine::removeMessage(const std::shared_ptr<WorTicket> &ticket)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WorMachine::removeMessage");
    if (!ticket) {
        return 0;
    }
    // Marked before locking, so the withdrawal stands even if the lock times out and the entry
    // stays in the queue.
    ticket->withdrawn = true;
    std::unique_lock<std::timed_mutex> lock(m_mutex, kLockWait);
    if (!lock.owns_lock()) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
        return -1;
    }
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [&](const Entry &e) { return e.ticket == ticket; }),
                  m_queue.end());
    return 0;
}

void WorMachine::startTimer(long ms)
{
    m_transmitTimer.StopTimer();
    m_transmitTimer.SetTimerType(SINGLE_SHOT);
    m_transmitTimer.Start(ms);
}

void WorMachine::OnTimeOut(void *timerId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mStartTransmitionTimer");
    // Timeouts of any other timer are ignored.
    if (timerId != m_transmitTimer.GetTimerId()) {
        return;
    }
    std::unique_lock<std::timed_mutex> lock(m_mutex, kLockWait);
    if (!lock.owns_lock()) {
        // The batch waits for the next message's window rather than being lost.
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
        startTimer(kWindowMs);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mStartTransmitionTimer 2");
    // The lock is held for the whole batch, so a sendLongPreamble() call meanwhile may give up
    // after kLockWait and return -1.
    sendAllMessagesFromQueue();
}

void WorMachine::OnStart()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wait WOR Timer started");
}

void WorMachine::OnStop()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wait WOR Timer Stopped");
}

int WorMachine::rfEventsHandler(S_Radiod_Event *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rfEventsHandler");
    return 0;
}

// Waits without limit and passes ownership of the lock to the caller. While it is held, queueing
// and removal fail with -1 and a timeout re-arms the timer. The mutex is not recursive, so the
// holder must not call queued() or the other locking methods.
std::unique_lock<std::timed_mutex> WorMachine::holdQueue()
{
    return std::unique_lock<std::timed_mutex>(m_mutex);
}

size_t WorMachine::queued()
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    return m_queue.size();
}

void WorMachine::sendAccurateRxOpen()
{
    // Each device once, at its last message; more devices than one payload
    // holds go out in further broadcasts, all before the messages.
    std::vector<std::pair<uint8_t, uint8_t>> devices; // type, RF id
    for (size_t i = 0; i < m_queue.size(); ++i) {
        if (!m_queue[i].live()) {
            continue;
        }
        bool later = false;
        for (size_t j = i + 1; j < m_queue.size() && !later; ++j) {
            // For queued devices A, B, A the first A is skipped and the list becomes B, A.
            later = m_queue[j].live() && IsMsgFromSameDevice(m_queue[i].message, m_queue[j].message);
        }
        if (later) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Duplicated msg[%d]", static_cast<int>(i));
            continue;
        }
        devices.emplace_back(m_queue[i].message.deviceType, m_queue[i].message.rfId);
    }
    for (size_t first = 0; first < devices.size(); first += kMaxDevicesPerRxOpen) {
        const size_t n = std::min(kMaxDevicesPerRxOpen, devices.size() - first);
        mdl_ovar_msg_type open;
        deviceRfMessage_FillOpenRxBroadcastHeader(&open);
        // The time depends on the devices in this broadcast alone; the minimum of 2 takes effect
        // for up to three devices.
        open.payload[0] = std::max<uint8_t>(2, openTimeFor(n));
        for (size_t k = 0; k < n; ++k) {
            open.payload[1 + 2 * k] = devices[first + k].first;
            open.payload[2 + 2 * k] = devices[first + k].second;
        }
        // One time byte plus a type and id pair per device: three devices give length 7.
        open.payloadLength = static_cast<uint32_t>(2 * n + 1);
        if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &open, sizeof open) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PERIPHD_SendDirectlyToRadiodQueue failed");
        }
    }
}

void WorMachine::sendAllMessagesFromQueue()
{
    // Newest generation first: Ovar2+, Ovar1+, Ovar2, old Ovar1, Ovar1.
    std::stable_sort(m_queue.begin(), m_queue.end(),
                     [](const Entry &a, const Entry &b) { return a.message.protocol > b.message.protocol; });
    bool rxOpenSent = false;
    while (!m_queue.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "extract one message");
        if (!m_queue.front().live()) {
            m_queue.pop_front();
            continue;
        }
        mdl_ovar_msg_type message = m_queue.front().message;
        // MDL_OVAR1 sorts last, so by now the queue holds just the messages whose devices need the
        // broadcast. The flag limits this to one round per batch.
        if (message.protocol == MDL_OVAR1 && !rxOpenSent) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "sendAccurateRxOpen");
            sendAccurateRxOpen();
            rxOpenSent = true;
        }
        // Must come before the downgrade: an old Qmve video is still MDL_OVAR1 here and so goes
        // out with isWakeupMsg 0, although its protocol then becomes MDL_OVAR1_OLD.
        message.isWakeupMsg = message.protocol == MDL_OVAR1_OLD ? 1 : 0;
        downgradeMsgOvarType(message);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "send message opCode=%d subOpCode=%d", message.opcode, message.subOpcode);
        if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PERIPHD_SendDirectlyToRadiodQueue failed");
        }
        // The entry is dropped even if sending failed; there is no retry here, and the loop always
        // moves on.
        m_queue.pop_front();
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "finished");
}
