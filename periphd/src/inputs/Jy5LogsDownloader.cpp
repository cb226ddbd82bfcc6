// The Jy5 log downloader's queue and worker thread: see Jy5LogsDownloader.h.
#include "inputs/Jy5LogsDownloader.h"

#include "DevMgr.h"
#include "DeviceDB.h"
#include "ExtRFMsgHandler.h"
#include "board_time.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "filestored_vtl.h"
#include "inputs/Jy5.h"
#include "kitcore_net.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem_devices.h"
#include "vtlmqttc.h"
#include "vtlutils_sysfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint16_t kSession = 0xFFFF;
// Bounds two phases with the same counter, m_retries: the requests for a log, then, once
// translate() has set it back to 0, the uploads of its file.
constexpr uint32_t kMaxAttempts = 3;
// Get-log attempts after the detector answered, besides the first three.
constexpr uint32_t kMoreAttemptsAfterData = 2;
// Goes into the upload form as a constant; the URL and the interface beside it come from the
// request.
constexpr uint16_t kUploadPort = 5000;

// isLogMessage() accepts a radio message only with this opcode and the sub-opcode of the wait in
// progress, 33 for the announcement and 34 for the data.
constexpr uint8_t kOpcodeConfig = 4;
constexpr uint8_t kSubLogReady = 33;
constexpr uint8_t kSubLogData = 34;

// Wait time-outs of the states, in seconds (those that act at once never wait for them).
uint32_t waitSeconds(uint32_t state)
{
    // enterState() multiplies the result by 1000 in 32 bits; the longest, 65535 s, gives
    // 65,535,000 ms and still fits. The default of 2 s serves both waits for the detector: for its
    // announcement and for each piece of the log.
    switch (state) {
    case E_JY5_LOGS_DOWN_STATE_IDLE:
        return 65535;
    case E_JY5_LOGS_DOWN_STATE_WAIT_FOR_UPLOAD_ACK:
        return 15;
    default:
        return 2;
    }
}

// Returns nullptr for an id without a text, which translateBytesToText() takes as a reason to
// reject the whole log.
const char *eventText(uint8_t id)
{
    // The index is the event id of a log record, so the order of the texts must not change. Entry
    // 0 is empty because id 0 is no event; 1 to 15 have a text, and 16 or more falls outside the
    // table.
    static const char *const texts[] = {nullptr,
                                        "Smoke Alarm activated",
                                        "Smoke Alarm restored",
                                        "Pre-Smoke Event raised",
                                        "Pre-Smoke Event resolved",
                                        "Push button Activated",
                                        "Push button released",
                                        "Tamper open",
                                        "Tamper close",
                                        "Pre-Low Battery Event",
                                        "Low Battery",
                                        "Dead Battery",
                                        "Maintenance BIT success",
                                        "Maintenance BIT failure",
                                        "HEAT Alarm activated",
                                        "HEAT Alarm restored"};
    return id < sizeof texts / sizeof texts[0] ? texts[id] : nullptr;
}

// "/tmp/a.log" gives "a.log"; a path without a slash comes back whole.
std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A text field of the request, bounded by its field and by the destination.
void copyField(char *to, size_t toSize, const uint8_t *from, size_t fromSize)
{
    // The source need not be terminated: strnlen stops at the end of its field. One byte of the
    // destination stays free for the terminator, so toSize must be at least 1, or the subtraction
    // wraps round.
    const size_t n = std::min(strnlen(reinterpret_cast<const char *>(from), fromSize), toSize - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// The Jy5 of a local id in the registry, or none; the caller holds the registry.
Jy5 *jy5Of(uint32_t id)
{
    // The range is checked on the wide id, before the cast to eight bits: narrowed first, 257
    // would pass for detector 1. The returned pointer is for use under the registry lock, which is
    // why the worker keeps ids between its steps and looks the detector up again.
    if (DevMgr::m_deviceDb == nullptr || id == 0 || id > MAX_RF_INPUTS_DEVICES) {
        return nullptr;
    }
    return dynamic_cast<Jy5 *>(DevMgr::m_deviceDb->getDeviceById(static_cast<uint8_t>(id), RF_API_DEV_TYPE_JY5));
}

} // namespace

// ---- The log bytes ----------------------------------------------------------------------------

void Jy5LogAccumulator::start(uint8_t announced)
{
    // The announced size is the limit append() holds the data to, so it has to be set before the
    // first piece arrives; after clear() the limit is 0 and any byte is refused.
    m_expected = announced;
    m_received = 0;
}

// Takes what fits and returns false if something had to be left out. With 20 bytes announced and
// 15 received, a piece of 10 finds room for 5: those are stored, the total becomes 20 and the
// result is false.
bool Jy5LogAccumulator::append(const uint8_t *data, uint32_t length)
{
    const uint32_t bound = std::min<uint32_t>(m_expected, kJy5LogBufferSize);
    // The inner min keeps the unsigned subtraction from wrapping below zero, which would make the
    // room look huge and let the copy run past the buffer.
    const uint32_t room = bound - std::min(m_received, bound);
    const uint32_t taken = std::min(length, room);
    std::memcpy(m_buffer.data() + m_received, data, taken);
    m_received += taken;
    return taken == length && m_received <= bound;
}

// Wipes the bytes as well as the counts, so that nothing of one detector's log remains when the
// next is asked for.
void Jy5LogAccumulator::clear()
{
    m_buffer.fill(0);
    m_expected = 0;
    m_received = 0;
}

// ---- The queue --------------------------------------------------------------------------------

void Jy5LogsDownloader::queueRequest(uint32_t kind, const uint8_t *data, size_t length)
{
    // A record is the kind in its first four bytes and the data after it. It starts zeroed, so
    // shorter data is followed by zeros, and data beyond kRecordDataSize is cut off.
    Record record{};
    std::memcpy(record.data(), &kind, sizeof kind);
    if (data != nullptr) {
        std::memcpy(record.data() + sizeof kind, data, std::min(length, kRecordDataSize));
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(record);
    }
    // Notified after the lock is released, so the woken worker does not run straight into a mutex
    // still held here.
    m_queueCv.notify_one();
}

// Swapping empties the queue in one step under the lock; the caller can then go through the
// records without holding up those who queue new ones.
std::deque<Jy5LogsDownloader::Record> Jy5LogsDownloader::takeRequests()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    std::deque<Record> out;
    out.swap(m_queue);
    return out;
}

// Does not change m_state itself: the change waits in the queue behind the records already there,
// and those are still handled in the old state. Where the very next record must meet the new
// state, enterState() is called directly.
void Jy5LogsDownloader::moveToNewState(uint32_t state)
{
    queueRequest(kKindNewState, reinterpret_cast<const uint8_t *>(&state), sizeof state);
}

int Jy5LogsDownloader::initialize()
{
    if (!startsThreadsOn(this, "Jy5LogsDownloader::initialize")) {
        return -1;
    }
    try {
        // A repeated call starts no second thread and returns 0. If creating the thread throws,
        // call_once does not count the call as done, so a later one may try again. The thread is
        // detached, uses this object and loops without end, so the object must outlive it.
        std::call_once(m_started, [this] { std::thread([this] { run(); }).detach(); });
    } catch (const std::system_error &) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to create the Jy5 logs downloader thread");
        return -1;
    }
    return 0;
}

// ---- The worker -------------------------------------------------------------------------------

void Jy5LogsDownloader::run()
{
    pthread_setname_np(pthread_self(), "jy5Logs"); // a name tells it in a thread list
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5LogsDownloaderThread started");
    // Sets the first deadline, which next() needs before it can wait.
    enterState(E_JY5_LOGS_DOWN_STATE_IDLE);
    for (;;) {
        Record record{};
        const bool have = next(record);
        act(have, record);
    }
}

// Returns false when the deadline passes with nothing queued. The queue is what decides, not the
// clock: a record that is there is delivered even if the deadline has already gone by.
bool Jy5LogsDownloader::next(Record &record)
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    board::waitUntil(m_queueCv, lock, m_deadline, [this] { return !m_queue.empty(); });
    if (m_queue.empty()) {
        return false;
    }
    record = m_queue.front();
    m_queue.pop_front();
    return true;
}

// Takes effect at once, unlike moveToNewState(), and starts the time-out of the state. The
// deadline is a fixed point in time, so handling a record does not extend it; entering the same
// state again does.
void Jy5LogsDownloader::enterState(uint32_t state)
{
    m_state = state;
    m_deadline = board_waitDeadline(waitSeconds(state) * 1000);
}

void Jy5LogsDownloader::act(bool have, const Record &record)
{
    uint32_t kind = 0;
    // After a time-out the record is all zeros and its kind means nothing, hence the test of have
    // beside each use of kind.
    std::memcpy(&kind, record.data(), sizeof kind);
    bool entered = false;
    if (have && kind == kKindNewState) {
        uint32_t state = 0;
        std::memcpy(&state, record.data() + sizeof kind, sizeof state);
        // The new state is entered before the switch, so a state that acts at once does so in this
        // same turn; entered tells it apart from a turn caused by some other record or by a
        // time-out.
        enterState(state);
        entered = true;
    }
    switch (m_state) {
    case E_JY5_LOGS_DOWN_STATE_IDLE:
        if (have && kind == kKindDownloadRequest) {
            takeUpRequest(record);
        } else if (!have) {
            // Sets a new deadline. With the old one already past, next() would return immediately
            // each time and the thread would spin.
            enterState(E_JY5_LOGS_DOWN_STATE_IDLE);
        }
        break;
    // The states that act at once act when they are entered; a record that
    // arrives before their change of state was taken waits for no one.
    case E_JY5_LOGS_DOWN_STATE_SEND_GET_LOG_DATA:
        if (entered) {
            sendGetLogData();
        }
        break;
    case E_JY5_LOGS_DOWN_STATE_TRANSLATE_DATA_TO_HR:
        if (entered) {
            translate();
        }
        break;
    case E_JY5_LOGS_DOWN_STATE_SEND_FILE_TO_SD:
        if (entered) {
            sendFile();
        }
        break;
    case E_JY5_LOGS_DOWN_STATE_WAIT_FOR_DEVICE_LOG_READY:
        // The record that brought the change of state is no answer from the detector and must not
        // be judged as one.
        if (!entered) {
            waitForLogReady(have, kind, record);
        }
        break;
    case E_JY5_LOGS_DOWN_STATE_WAIT_FOR_GET_LOG_DATA:
        if (!entered) {
            waitForLogData(have, kind, record);
        }
        break;
    case E_JY5_LOGS_DOWN_STATE_WAIT_FOR_UPLOAD_ACK:
        if (!entered) {
            waitForUploadAck(have, kind, record);
        }
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 logs downloader: unknown state %u, idle again", m_state);
        // The detectors still listed are dropped along with the unknown state, because idle does
        // not go on with a list; it waits for a new request.
        m_devices.clear();
        enterState(E_JY5_LOGS_DOWN_STATE_IDLE);
        break;
    }
}

// Turns a request into the list of detectors to work through. An id of 0 asks for all the Jy5 in
// the registry, another id for that one alone.
void Jy5LogsDownloader::takeUpRequest(const Record &record)
{
    const uint8_t *request = record.data() + sizeof(uint32_t);
    uint16_t id = 0;
    // Copied out byte by byte, as the fields lie in a plain byte record with no promise of
    // alignment for a 16-bit read.
    std::memcpy(&id, request, sizeof id);
    uint16_t compress = 0;
    std::memcpy(&compress, request + kJy5LogRequestCompressAt, sizeof compress);
    m_devices.clear();
    {
        // The lock covers just the collecting of ids. It is released before the event is sent or
        // the next step queued, and a detector removed afterwards is noticed when sendGetLogData()
        // looks it up.
        RegistryLock lock = lockRegistry();
        if (id != 0) {
            if (jy5Of(id) != nullptr) {
                m_devices.push_front(static_cast<uint8_t>(id));
            }
        } else if (DevMgr::m_deviceDb != nullptr) {
            for (Jy5 *detector : DevMgr::m_deviceDb->getAllDevicesByType<Jy5>(RF_API_DEV_TYPE_JY5)) {
                m_devices.push_back(detector->getRfId());
            }
        }
    }
    if (m_devices.empty()) {
        if (id != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No Jy5 with Rf ID %d", id);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No Jy5 available for logs download");
        }
        // Sent directly and not through report(), which reads the compress field from m_request:
        // that still holds the previous request at this point.
        MESSENGER_SendQWIEvent(JY5_LOGS_NOT_RECEIVED, nullptr, compress, kSession);
        enterState(E_JY5_LOGS_DOWN_STATE_IDLE);
        return;
    }
    // The request is kept for the whole run, since each detector's upload needs its URL and
    // interface, and each report its compress field.
    std::memcpy(m_request.data(), request, m_request.size());
    m_retries = 0;
    m_attempts = 0;
    // The acknowledgement time-out of a previous detector says nothing of this one.
    m_ackTimedOut = false;
    moveToNewState(E_JY5_LOGS_DOWN_STATE_SEND_GET_LOG_DATA);
}

void Jy5LogsDownloader::sendGetLogData()
{
    m_log.clear();
    // A detector that answers every request with a log that cannot be taken
    // would otherwise be asked for ever: the counter starts again at each answer.
    if (m_retries >= kMaxAttempts || m_attempts >= kMaxAttempts + kMoreAttemptsAfterData) {
        // A silent detector is asked three times, with m_retries going 1, 2, 3, and given up on
        // the fourth entry. One that announces its log each time but fails afterwards has
        // m_retries put back to 1 by each announcement; m_attempts then ends it after five
        // requests.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : max retryfor SEND_GET_LOG_DATA", current());
        report(JY5_LOGS_NOT_RECEIVED, false);
        nextDevice();
        return;
    }
    ++m_retries;
    ++m_attempts;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : Try %d / %d in state SEND_GET_LOG_DATA", current(),
               static_cast<int>(m_retries), static_cast<int>(kMaxAttempts));
    // The wait starts before the request leaves: its time-out counts from the request.
    enterState(E_JY5_LOGS_DOWN_STATE_WAIT_FOR_DEVICE_LOG_READY);
    // Held until getLogData() has returned, so the detector found here cannot be taken out of the
    // registry under the call.
    RegistryLock lock = lockRegistry();
    if (Jy5 *detector = jy5Of(current())) {
        detector->getLogData();
    } else {
        // No special way out is needed: nothing will answer, the 2 s wait runs out, and the
        // attempts already counted lead to giving the detector up.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : no longer in the registry", current());
    }
}

namespace {

// The radio message of a queued record, and whether it is this log message
// of the current detector.
bool isLogMessage(const Jy5LogsDownloader::Record &record, uint8_t subOpcode, uint8_t id, mdl_ovar_msg_type &message)
{
    // The message is filled in even when the answer is no, because the callers log its opcodes and
    // sender. The check of rfId keeps a late message from another detector from being taken for
    // this one's.
    std::memcpy(&message, record.data() + sizeof(uint32_t), sizeof message);
    return message.opcode == kOpcodeConfig && message.subOpcode == subOpcode && message.rfId == id &&
           message.deviceType == RF_API_DEV_TYPE_JY5;
}

} // namespace

// One good announcement leads on to the data. A time-out, a record of another kind and a wrong or
// too short message all end alike: the log is asked for again, and that counts towards the limits
// in sendGetLogData().
void Jy5LogsDownloader::waitForLogReady(bool have, uint32_t kind, const Record &record)
{
    const uint8_t id = current();
    mdl_ovar_msg_type message{};
    if (!have) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : Error or Timeout in state WAIT_FOR_DEVICE_LOG_READY", id);
    } else if (kind != kKindRadioMessage) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : Unexpected queue event %d in state WAIT_FOR_DEVICE_LOG_READY", id,
                   static_cast<int>(kind));
    } else if (!isLogMessage(record, kSubLogReady, id, message) || rfPayloadBytes(&message) < 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Jy5 %d : Unexpected RF cmd (0x%02x/ 0x%02x) from device %d in state WAIT_FOR_DEVICE_LOG_READY", id,
                   message.opcode, message.subOpcode, message.rfId);
    } else {
        // The second payload byte is the size of the log in bytes, so at least two must have
        // arrived before it is read. Being one byte, it can announce 255 at most.
        const uint8_t count = message.payload[1];
        m_log.start(count);
        if (count == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : DEVICE LOG READY received. No log message on the device", id);
            // An empty log is an answer, not a failure, so there is no further attempt; the panel
            // is told that no log was received and the next detector has its turn.
            report(JY5_LOGS_NOT_RECEIVED, false);
            nextDevice();
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : DEVICE LOG READY received. Number of Bytes in the LOG = %d", id,
                   count);
        // Set to 1 and not 0: the request just answered counts as the first, which leaves two more
        // if the data fails to come.
        m_retries = 1;
        // Entered directly because the first data may already be queued. A queued change of state
        // would come after it, and the data would be judged as an unexpected message in the old
        // state.
        enterState(E_JY5_LOGS_DOWN_STATE_WAIT_FOR_GET_LOG_DATA);
        return;
    }
    moveToNewState(E_JY5_LOGS_DOWN_STATE_SEND_GET_LOG_DATA);
}

// Collects the log piece by piece. Any failure discards what has been gathered, since
// sendGetLogData() clears the buffer and the detector starts over with a new announcement.
void Jy5LogsDownloader::waitForLogData(bool have, uint32_t kind, const Record &record)
{
    const uint8_t id = current();
    mdl_ovar_msg_type message{};
    if (!have) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : Error or Timeout in state E_JY5_LOGS_DOWN_STATE_WAIT_FOR_GET_LOG_DATA",
                   id);
    } else if (kind != kKindRadioMessage) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : Unexpected queue event %d in state WAIT_FOR_GET_LOG_DATA", id,
                   static_cast<int>(kind));
    } else if (!isLogMessage(record, kSubLogData, id, message)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Jy5 %d : Unexpected RF cmd (0x%02x/ 0x%02x) from device %d in state WAIT_FOR_GET_LOG_DATA", id,
                   message.opcode, message.subOpcode, message.rfId);
    } else if (!m_log.append(message.payload, rfPayloadBytes(&message))) {
        // More than the detector announced or than the buffer holds: what
        // fitted is kept, and the attempt counts as a failed one.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Jy5 %d : DEVICE LOG DATA of %d bytes past the %d announced (buffer %d): get the log again", id,
                   static_cast<int>(rfPayloadBytes(&message)), m_log.expected(), static_cast<int>(kJy5LogBufferSize));
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : DEVICE LOG DATA received (%d/%d)", id,
                   static_cast<int>(m_log.received()), m_log.expected());
        m_retries = 1;
        if (m_log.complete()) {
            moveToNewState(E_JY5_LOGS_DOWN_STATE_TRANSLATE_DATA_TO_HR);
        } else {
            // Entering the same state again gives the next piece a full 2 s of its own, so a long
            // log is not cut short by the time its earlier pieces took.
            enterState(E_JY5_LOGS_DOWN_STATE_WAIT_FOR_GET_LOG_DATA);
        }
        return;
    }
    moveToNewState(E_JY5_LOGS_DOWN_STATE_SEND_GET_LOG_DATA);
}

void Jy5LogsDownloader::translate()
{
    const uint8_t id = current();
    // A log that cannot be translated is requested afresh, as its bytes may have been damaged on
    // the way; m_attempts keeps this from going on without end.
    if (!translateBytesToText(id, m_log.expected(), m_log.data(), m_path)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : Error in state TRANSLATE_DATA_TO_HR", id);
        moveToNewState(E_JY5_LOGS_DOWN_STATE_SEND_GET_LOG_DATA);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : Data correctly translated to the file %s", id, m_path.c_str());
    // From here the counter stands for uploads, so the requests spent on getting the log must not
    // use up their tries.
    m_retries = 0;
    moveToNewState(E_JY5_LOGS_DOWN_STATE_SEND_FILE_TO_SD);
}

void Jy5LogsDownloader::sendFile()
{
    const uint8_t id = current();
    if (m_retries >= kMaxAttempts) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : max retry for SEND_FILE_TO_SD", id);
        deleteFile();
        // One unanswered try is enough to decide the result: if the first times out and the next
        // two are answered with a failure, the panel is still told of a time-out. Without any
        // time-out it is told that the upload failed.
        report(m_ackTimedOut ? JY5_LOGS_UPLOAD_ACK_TIMEOUT : JY5_LOGS_UPLOAD_FAILED, true);
        nextDevice();
        return;
    }
    ++m_retries;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : Try %d / %d in state SEND_FILE_TO_SD [%s]", id,
               static_cast<int>(m_retries), static_cast<int>(kMaxAttempts), m_path.c_str());
    enterState(E_JY5_LOGS_DOWN_STATE_WAIT_FOR_UPLOAD_ACK);
    // The result is not needed here: a request that was not published brings no answer, and the 15
    // s wait entered just before leads to the next try.
    sendUploadRequest();
}

void Jy5LogsDownloader::waitForUploadAck(bool have, uint32_t kind, const Record &record)
{
    const uint8_t id = current();
    if (!have) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : Error or Timeout in state WAIT_FOR_UPLOAD_ACK", id);
        m_ackTimedOut = true;
        moveToNewState(E_JY5_LOGS_DOWN_STATE_SEND_FILE_TO_SD);
        return;
    }
    // Skipped without a new deadline, so unrelated records cannot stretch the wait beyond 15 s
    // from the request.
    if (kind != kKindEvent) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : Unexpected queue event %d in state UPLOAD_TO_SD_ACK - skipping", id,
                   static_cast<int>(kind));
        return;
    }
    // The answer opens with a 32-bit result; the path of the file follows after the fixed reply
    // header.
    const uint8_t *answer = record.data() + sizeof(uint32_t);
    uint32_t result = 0;
    std::memcpy(&result, answer, sizeof result);
    if (result != FILESTORED_RESULT_OK) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : Ack fail %d in state UPLOAD_TO_SD_ACK", id, static_cast<int>(result));
        moveToNewState(E_JY5_LOGS_DOWN_STATE_SEND_FILE_TO_SD);
        return;
    }
    const char *text = reinterpret_cast<const char *>(answer + FILESTORED_UPLOAD_REPLY_HEADER_SIZE);
    // The text may fill the record to its end without a terminator, so its length is bounded by
    // what remains after the header.
    const std::string path(text, strnlen(text, kRecordDataSize - FILESTORED_UPLOAD_REPLY_HEADER_SIZE));
    // A late answer about an earlier file must not complete this one. It is passed over and the
    // wait continues on the same deadline.
    if (path != m_path) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : unexpected upload ack for file %s - skipping", id, path.c_str());
        return;
    }
    // The order matters: the file is deleted and reported while its detector is still the current
    // one, and nextDevice() then moves the list on. The report needs just the name in m_path, not
    // the file.
    deleteFile();
    report(JY5_LOGS_UPLOADED, true);
    nextDevice();
}

void Jy5LogsDownloader::nextDevice()
{
    // pop_front() on an empty deque is undefined, hence the test.
    if (!m_devices.empty()) {
        m_devices.pop_front();
    }
    // The counters and the time-out mark belong to one detector; carried over, they would cost the
    // next one its attempts or give it the wrong result.
    m_retries = 0;
    m_attempts = 0;
    m_ackTimedOut = false;
    if (m_devices.empty()) {
        enterState(E_JY5_LOGS_DOWN_STATE_IDLE);
        return;
    }
    moveToNewState(E_JY5_LOGS_DOWN_STATE_SEND_GET_LOG_DATA);
    m_deadline = board_waitDeadline(2000);
}

void Jy5LogsDownloader::report(uint32_t result, bool withFile)
{
    uint16_t compress = 0;
    std::memcpy(&compress, m_request.data() + kJy5LogRequestCompressAt, sizeof compress);
    // A local string keeps the characters alive during the call below. The panel gets the bare
    // file name, without the directory; a result without a file passes nullptr.
    const std::string name = withFile ? baseName(m_path) : std::string();
    MESSENGER_SendQWIEvent(result, withFile ? name.c_str() : nullptr, compress, kSession);
}

void Jy5LogsDownloader::deleteFile()
{
    // A failed removal is logged and nothing more, so the result of the download is still
    // reported.
    if (!m_path.empty() && std::remove(boardenv::path(m_path).c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Jy5 %d : the log file %s could not be deleted", current(), m_path.c_str());
    }
}

bool Jy5LogsDownloader::sendUploadRequest()
{
    FilestoredRequest request{};
    FilestoredUploadForm &form = request.form.upload;
    // The size includes the terminator of m_path. The URL and interface below come from the raw
    // request instead, so they are bounded by the size of their fields there.
    copyField(form.localPath, sizeof form.localPath, reinterpret_cast<const uint8_t *>(m_path.c_str()),
              m_path.size() + 1);
    copyField(form.url, sizeof form.url, m_request.data() + kJy5LogRequestUrlAt, FILESTORED_URL_SIZE);
    form.port = kUploadPort;
    copyField(form.iface, sizeof form.iface, m_request.data() + kJy5LogRequestIfaceAt, FILESTORED_IFACE_SIZE);
    // Asks for the answer that waitForUploadAck() waits for and says where it is to go: to the
    // device manager's topic, under this command.
    request.replyWanted = 1;
    request.replyTopic = TOPIC_DEVICE_MANAGER;
    request.replyCommand = PERIPHD_JY5_LOGS_DOWNLOADER_EVENT;
    uint16_t compress = 0;
    std::memcpy(&compress, m_request.data() + kJy5LogRequestCompressAt, sizeof compress);
    request.compress = static_cast<uint8_t>(compress);
    // Measured on the copy in the form and not on m_path, so the length is right even if the path
    // had to be cut to fit. The path goes out without its terminator, and the published size is
    // the fixed part plus these bytes.
    const size_t length = strnlen(form.localPath, sizeof form.localPath);
    request.dataLength = static_cast<uint32_t>(length);
    std::memcpy(request.data, form.localPath, length);
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FILESTORED),
                                           static_cast<uint32_t>(FILESTORED_REQUEST_SIZE + length), MOD_NAME,
                                           FILESTORED_UPLOAD_LOG, TOPIC_FILESTORED, &request);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : the upload request was not published: %s", current(),
                   periphdErrorText(rc));
        return false;
    }
    return true;
}

// ---- The text file ----------------------------------------------------------------------------

bool Jy5LogsDownloader::translateBytesToText(uint8_t id, uint8_t length, const uint8_t *data, std::string &path) const
{
    // The loop below reads whole records, so a length that is no multiple of the record size would
    // make the last read run past the log.
    if (length % kJy5LogRecordSize != 0 || length > kJy5LogBufferSize) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : Bad buffer size (%d) in the translator input.", id, length);
        return false;
    }
    const ServiceEndpointInfo info = getServiceEndpointInterface();
    // Without a usable service identifier the local time alone opens the
    // name, which keeps it longer than filestored's shortest log name.
    const std::string &tag = info.accountTimeTag.empty() ? info.timeTag : info.accountTimeTag;
    char name[FILESTORED_PATH_SIZE] = {};
    std::snprintf(name, sizeof name, "/tmp/%s_%02X_%02u_%s.log", tag.c_str(), RF_API_DEV_TYPE_JY5,
                  static_cast<unsigned>(id), info.panelSerial.c_str());
    // Taken from the buffer after formatting, so that it matches the name used to create the file
    // even if snprintf had to shorten it.
    path = name;
    // Made anew: the name is easy to foresee, and a link planted at it is
    // never written through.
    const int fd = vtlutils_createFresh(name, 0644);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Jy5 %d : I/O exception with the file %s : %s", id, path.c_str(),
                   strerror(errno));
        return false;
    }
    bool ok = true;
    // Writes one line per record. The first bad record ends the loop and fails the translation, so
    // a file with lines missing is not passed on as a complete log.
    for (uint32_t at = 0; ok && at < length; at += kJy5LogRecordSize) {
        const uint8_t event = data[at];
        const char *text = eventText(event);
        if (text == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : Unknown event Id (0x%02X) in the translator input (pos = %d).", id,
                       event, static_cast<int>(at + kJy5LogRecordSize));
            ok = false;
            break;
        }
        // The time follows the event byte and is therefore unaligned, which rules out reading it
        // through a pointer. It counts seconds since 1970 in UTC: 86400 becomes 19700102000000.
        uint32_t seconds = 0;
        std::memcpy(&seconds, data + at + 1, sizeof seconds);
        const time_t when = static_cast<time_t>(seconds);
        struct tm utc {};
        char stamp[32] = {};
        if (gmtime_r(&when, &utc) == nullptr || std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : Invalid timestamp (%d).", id, static_cast<int>(seconds));
            ok = false;
            break;
        }
        char line[96];
        // For detector 7, event 1 at 86400 s, the line is the device type in hex followed by
        // ",7,19700102000000,Smoke Alarm activated". The id has no leading zero here, unlike in
        // the file name.
        const int n = std::snprintf(line, sizeof line, "%02X,%u,%s,%s\n", RF_API_DEV_TYPE_JY5,
                                    static_cast<unsigned>(id), stamp, text);
        // snprintf returns the length the full text would have had, which may exceed the buffer:
        // 120 would be cut to the 95 characters really there. A negative result, an error, becomes
        // 0.
        const size_t size = n > 0 ? std::min(static_cast<size_t>(n), sizeof line - 1) : 0;
        // A short write counts as a failure too, since the line would be incomplete in the file.
        if (write(fd, line, size) != static_cast<ssize_t>(size)) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Jy5 %d : I/O exception with the file %s : %s", id, path.c_str(),
                       strerror(errno));
            ok = false;
        }
    }
    // close() comes first in the condition so that the descriptor is released after a failure as
    // well. Its own error counts, because some file systems report a failed write only here, but
    // it is logged only if nothing went wrong before.
    if (close(fd) != 0 && ok) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Jy5 %d : I/O exception with the file %s : %s", id, path.c_str(),
                   strerror(errno));
        ok = false;
    }
    return ok;
}
