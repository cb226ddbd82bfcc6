// The clip upload: the queue "/dUMq" and its reader thread, the senders of
// every message, the transfer's timers, the camera in transfer and the
// transfer statistics.
#include "DataUpload/DataUpload.h"
#include "DataUpload/DataUploadSM.h"
#include "DataUpload/DataUploadUtils.h"
#include "board_seams.h"
#include "boardenv.h"
#include "cameras/Cameras.h"
#include "logging_vtl.h"
#include "os_utils.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// The Gts-closed and kill-session timers run for fixed times, 5 s and 15 s. The frame,
// first-packet and last-packet timers take their time from the caller.
constexpr long kGtsClosedMs = 5000;
constexpr long kKillSessionMs = 15000;
constexpr long kRespondPauseMs = 1000;
// A frame timer that expires less than kPreambleWindowSec after a long preamble is started again
// for this long, whatever interval it was first armed with.
constexpr long kPreambleRestartMs = 5000;
constexpr time_t kPreambleWindowSec = 5;

// Indexed by the state's number, so the order here must follow the DATA_UPLOAD_STATE values. A new
// state needs its name at the matching place.
constexpr const char *kStateNames[] = {
    "DATA_UPLOAD_STATE_IDLE",
    "DATA_UPLOAD_STATE_EXEC",
    "DATA_UPLOAD_STATE_IDLE_WAIT_VIDEO_READY",
    "DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK",
    "DATA_UPLOAD_STATE_WAIT_FOR_GTS_CLOSED",
    "DATA_UPLOAD_STATE_WAIT_FOR_KEY",
};

// Called after a failed send: the current count next to the maximum shows whether the queue was
// full.
void logQueueAttributes(mqd_t queue)
{
    struct mq_attr attributes {};
    if (mq_getattr(queue, &attributes) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "mq_getattr error : %s", std::strerror(errno));
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Maximum # of messages on queue:   %ld", attributes.mq_maxmsg);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Maximum message size:             %ld", attributes.mq_msgsize);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " # of messages currently in queue %ld", attributes.mq_curmsgs);
}

bool makeFolder(const char *systemPath, const char *failure)
{
    if (boardenv::makeFolders(boardenv::path(systemPath), 0700)) {
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", failure);
    return false;
}

} // namespace

const char *stringFromDataUploadState(uint32_t state)
{
    // The six names cover states 0 to 5; state 6 or above gives "ERR ENUM" instead of a read past
    // the table.
    return state < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[state] : "ERR ENUM";
}

DataUpload::DataUpload()
    : m_frameTimer(std::make_unique<CTimer<DataUpload>>(this)),
      m_firstPacketTimer(std::make_unique<CTimer<DataUpload>>(this)),
      m_gtsClosedTimer(std::make_unique<CTimer<DataUpload>>(this)),
      m_lastPacketTimer(std::make_unique<CTimer<DataUpload>>(this)),
      m_killSessionTimer(std::make_unique<CTimer<DataUpload>>(this)),
      m_respondPauseTimer(std::make_unique<CTimer<DataUpload>>(this))
{
}

DataUpload::~DataUpload()
{
    // Each timer waits for its running expiry.
    m_frameTimer.reset();
    m_firstPacketTimer.reset();
    m_gtsClosedTimer.reset();
    m_lastPacketTimer.reset();
    m_killSessionTimer.reset();
    m_respondPauseTimer.reset();
    // Closed after the timers are gone, because an expiry can run the camera's timeout handler on
    // this object.
    if (clipFile.is_open()) {
        clipFile.close();
    }
}

// ---- Start-up and the thread -----------------------------------------------------------------

int DataUpload::dataUploadThread_init()
{
    // A refusal here ends the start-up before any folder, queue or thread is made.
    if (!startsThreadsOn(this, "dataUploadThread_init")) {
        return -1;
    }
    // A folder that cannot be made sets the result to -1 but does not stop the start-up: the queue
    // and thread are still created. A caller that gets -1 therefore cannot conclude that the
    // thread is not running.
    int rc = 0;
    if (!makeFolder(kVideoDirectory, "couldn't create directory") ||
        !makeFolder("/customapps/photosSymbolicLinks", "couldn't create directory")) {
        rc = -1;
    }
    const int clips = openClipTempFolder();
    if (clips < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "couldn't create directory /tmp/photos/");
        rc = -1;
    } else {
        // The call was made for its effect and its result; the descriptor itself is not needed
        // here and would leak if left open.
        close(clips);
    }
    // A private queue, made anew: messages of an earlier run are gone.
    m_queue = boardenv::recreateQueue(kQueueName, kQueueMessages, kQueueMessageSize, 0600);
    if (m_queue == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to create data upload thread mq\n");
        return -1;
    }
    try {
        // The detached thread keeps using this object and its loop has no exit, so the object must
        // live as long as the thread does.
        std::thread([this] { dataUploadThread(); }).detach();
    } catch (const std::system_error &) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to create data upload thread\n");
        if (mq_close(m_queue) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to close data upload mq\n");
        }
        // With the descriptor back at -1, a later send fails with an error instead of using a
        // closed queue, or another one that got the same number.
        m_queue = static_cast<mqd_t>(-1);
        return -1;
    }
    return rc;
}

void DataUpload::dataUploadThread()
{
    pthread_setname_np(pthread_self(), "dataUpload"); // a name tells it in a thread list
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Data upload Thread created");
    for (;;) {
        // mq_receive refuses a buffer smaller than the queue's message size, so kQueueMessageSize
        // must not be larger than sizeof(sDataUploadMsg).
        uint8_t buffer[sizeof(sDataUploadMsg)];
        const ssize_t n = mq_receive(m_queue, reinterpret_cast<char *>(buffer), sizeof buffer, nullptr);
        if (n < 0) {
            // An interrupted read is repeated at once. Other errors are logged and followed by a
            // 10 ms pause, so that a lasting failure does not keep the processor busy.
            if (errno != EINTR) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to read the data upload queue: %s", std::strerror(errno));
                board_sleepMs(10);
            }
            continue;
        }
        handleQueueMessage(buffer, static_cast<size_t>(n));
    }
}

VideoInfo *DataUpload::recordOf(const sDataUploadMsg &message)
{
    // Gives nullptr for a message of another type, for a payload that is not exactly one handle,
    // and for a handle that no longer resolves. Callers can therefore use it both to test a
    // message and to get its record.
    if (message.type != DATA_UPLOAD_MSG_VIDEO_INFO || message.length != sizeof(PoolHandle)) {
        return nullptr;
    }
    PoolHandle handle;
    std::memcpy(&handle, message.payload, sizeof handle);
    return ObjectPool<VideoInfo>::resolve(handle);
}

void DataUpload::handleQueueMessage(const uint8_t *bytes, size_t size)
{
    // Messages travel as the whole structure, even when they carry no payload, so another size
    // cannot come from this class's senders and is dropped before a field is read.
    if (size != sizeof(sDataUploadMsg)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Dropped a data upload message of %zu bytes", size);
        return;
    }
    sDataUploadMsg message;
    std::memcpy(&message, bytes, sizeof message);
    if (message.type >= DATA_UPLOAD_MSG_TYPES) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Dropped a data upload message of unknown type %u", message.type);
        return;
    }
    // A camera going away waits for this message's work (forgetCamera).
    const auto session = lockSession();
    // A record can go back to its pool while its message is still waiting. The handle is resolved
    // under the session lock, so the record found here cannot be taken away by forgetCamera before
    // the machine has handled it.
    if (message.type == DATA_UPLOAD_MSG_VIDEO_INFO && recordOf(message) == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Dropped a capture record message that names no live record");
        return;
    }
    DataUploadSM *machine = DataUploadSM::getInstance();
    if (machine == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No upload machine for this edition: message %u dropped", message.type);
        // The sender gave the record away with the message. With no machine to take it over, it
        // has to go back to its camera's pool here or it would stay in use for good.
        if (VideoInfo *record = recordOf(message); record != nullptr && record->camera() != nullptr) {
            record->camera()->returnVideoInfoToPool(record);
        }
        return;
    }
    machine->ProcessDataUploadMsg(*this, &message);
}

// ---- Senders -------------------------------------------------------------------------------------

int DataUpload::dataUpload_SendMessageToMq(const sDataUploadMsg &message, size_t length)
{
    // The wait on a full queue is limited. forgetCamera sends while it holds the session lock, and
    // the reader needs that lock to handle the message it has taken, so an unlimited wait could
    // leave both threads stuck.
    struct timespec deadline {};
    os_utils_calc_abstimeout(&deadline, 0, kSendDeadlineMs);
    const int rc = mq_timedsend(m_queue, reinterpret_cast<const char *>(&message), length, 0, &deadline);
    if (rc == 0) {
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to send message to to data upload queue [%d, %s]\n", rc,
               std::strerror(errno));
    logQueueAttributes(m_queue);
    return -1;
}

int DataUpload::sendEmpty(uint32_t type, const char *failure)
{
    // The length field stays 0 because the type says everything, yet the full structure is sent:
    // handleQueueMessage drops any other size.
    sDataUploadMsg message{};
    message.type = type;
    const int rc = dataUpload_SendMessageToMq(message, sizeof message);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", failure);
    }
    return rc;
}

int DataUpload::sendReason(uint32_t type, uint32_t reason)
{
    sDataUploadMsg message{};
    message.type = type;
    // The reason fills the first four bytes of the payload, and the length field stays 0 for these
    // messages.
    std::memcpy(message.payload, &reason, sizeof reason);
    const int rc = dataUpload_SendMessageToMq(message, sizeof message);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "dataUpload_SendMessageToMq failed");
    }
    return rc;
}

int DataUpload::sendRadioMessage(uint32_t type, const mdl_ovar_msg_type *radio)
{
    static_assert(sizeof(mdl_ovar_msg_type) <= sizeof(sDataUploadMsg::payload), "a radio message fits the payload");
    sDataUploadMsg message{};
    message.type = type;
    // The radio message is copied whole into the queue message, so the caller's buffer is free
    // again on return. The pointer must not be null.
    std::memcpy(message.payload, radio, sizeof *radio);
    message.length = sizeof *radio;
    const int rc = dataUpload_SendMessageToMq(message, sizeof message);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "dataUpload_SendMessageToMq failed");
    }
    return rc;
}

int DataUpload::SendVideoInfoToDataUpload(VideoInfo *record)
{
    // A null record and a record without a camera end the same way: -1, with no report and nothing
    // given back, since there is no pool to return it to.
    Cameras *camera = record == nullptr ? nullptr : record->camera();
    if (camera == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SendVideoInfoToDataUpload: a record without its camera");
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "SendVideoInfoToDataUpload: videoInfo [%p] camera [%p] deviceId [%d] Type [%x] token [%x] video ID "
               "[%d] VideoType [%d] IsTakenInAlarm [%d] VideoSize [%d]",
               static_cast<void *>(record), static_cast<void *>(camera), camera->getRfId(), camera->getDeviceType(),
               record->videoToken, record->videoId, record->kind, record->isTakenInAlarm, record->clipSize);
    sDataUploadMsg message{};
    message.type = DATA_UPLOAD_MSG_VIDEO_INFO;
    // The queue carries a pool handle and not the pointer, so the reader can tell that a record
    // has gone in the meantime instead of following a stale address.
    PoolHandle handle{};
    int rc = -1;
    if (camera->handleOf(record, handle)) {
        std::memcpy(message.payload, &handle, sizeof handle);
        message.length = sizeof handle;
        rc = dataUpload_SendMessageToMq(message, sizeof message);
    }
    // Reached when the record has no handle or the queue did not take the message. The record is
    // still disposed of here, so the caller must not touch it after a failure. The report comes
    // first because it reads the record, which is no longer ours once it is back in the pool.
    if (rc != 0) {
        DataUploadSM *machine = DataUploadSM::getInstance();
        if (machine != nullptr) {
            machine->videoFailReport(record, -1);
        }
        camera->returnVideoInfoToPool(record);
    }
    return rc;
}

int DataUpload::SendVideoPacketToDataUpload(const mdl_ovar_msg_type *message)
{
    return sendRadioMessage(DATA_UPLOAD_MSG_PACKET, message);
}

int DataUpload::SendVideoResultToDataUpload(const mdl_ovar_msg_type *message)
{
    return sendRadioMessage(DATA_UPLOAD_MSG_RESULT, message);
}

void DataUpload::SendVideoFinishedToDataUpload()
{
    // The result is dropped here and in the other senders without a return value: a message that
    // could not be queued leaves only a log line, and the caller does not learn of it.
    sendEmpty(DATA_UPLOAD_MSG_FINISHED, "dataUpload_SendMessageToMq failed");
}

void DataUpload::SendUpdateBackendToDataUpload()
{
    sendEmpty(DATA_UPLOAD_MSG_UPDATE_BACKEND, "dataUploadResume_SendMessageToMq failed");
}

void DataUpload::SendVideoStopToDataUpload(uint32_t reason)
{
    sendReason(DATA_UPLOAD_MSG_STOP, reason);
}

void DataUpload::SendVideoKillToDataUpload(uint32_t reason)
{
    sendReason(DATA_UPLOAD_MSG_KILL, reason);
}

void DataUpload::SendGtsClosedToDataUpload()
{
    sendEmpty(DATA_UPLOAD_MSG_GTS_CLOSED, "dataUpload_SendMessageToMq failed");
}

void DataUpload::SendKillAckedToDataUpload()
{
    sendEmpty(DATA_UPLOAD_MSG_KILL_ACKED, "dataUpload_SendMessageToMq failed");
}

void DataUpload::SendVoiceStartedToDataUpload()
{
    sendEmpty(DATA_UPLOAD_MSG_VOICE_STARTED, "dataUpload_SendMessageToMq failed");
}

void DataUpload::SendVoiceEndedToDataUpload()
{
    sendEmpty(DATA_UPLOAD_MSG_VOICE_ENDED, "dataUpload_SendMessageToMq failed");
}

void DataUpload::SendUploadResumeToDataUpload()
{
    sendEmpty(DATA_UPLOAD_MSG_RESUME, "dataUploadResume_SendMessageToMq failed");
}

int DataUpload::SendExistingVideoInfoToDataUpload(const sExistingInfoMsgPayload &existing)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SendVideoInfoToDataUpload:token [%x] video ID [%d] VideoSize [%d]", existing.token,
               existing.videoId, existing.size);
    // The description is copied into the message, and no pool record is involved, so a failed send
    // has nothing to give back.
    sDataUploadMsg message{};
    message.type = DATA_UPLOAD_MSG_EXISTING_VIDEO_INFO;
    std::memcpy(message.payload, &existing, sizeof existing);
    message.length = sizeof existing;
    const int rc = dataUpload_SendMessageToMq(message, sizeof message);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send msg to DataUploadSM");
    }
    return rc;
}

// ---- The transfer's state ------------------------------------------------------------------

void DataUpload::SetCurrentState(uint32_t value)
{
    // The session lock has to be re-entrant: forgetCamera calls this and setCurrent while it
    // already holds it.
    const auto session = lockSession();
    if (value > DATA_UPLOAD_STATE_WAIT_FOR_KEY) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%d is not a valid state", value);
    }
    state = value;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "current state: [%s]", stringFromDataUploadState(value));
    const Device *camera = current == nullptr ? nullptr : current->device;
    // Shared memory shows the camera's RF id while a transfer is on and 0 when idle. The id is
    // taken from the current record, so setCurrent has to come before the change to a busy state;
    // the other way round, 0 is published until the next state change.
    vtldb_setRfDeviceIdCurrentlyInFileTransfer(value != DATA_UPLOAD_STATE_IDLE && camera != nullptr ? camera->getRfId()
                                                                                                    : 0);
}

uint8_t DataUpload::GetCurrentDeviceDataUpload()
{
    // Works on the state and the copied id alone, without the session lock, so a caller does not
    // wait for a message that is being handled. A current record does not count while the state is
    // idle.
    return state.load() == DATA_UPLOAD_STATE_IDLE ? 0 : m_currentRfId.load();
}

void DataUpload::setCurrent(VideoInfo *record)
{
    const auto session = lockSession();
    current = record;
    const Device *camera = record == nullptr ? nullptr : record->device;
    // The id and type are kept apart from the record so that GetCurrentDeviceDataUpload and
    // stopSendMsgRespondforDataPacket can read them without the lock and without following a
    // record that may be going away. Setting the current record anywhere else would leave these
    // copies stale.
    m_currentRfId = camera == nullptr ? 0 : camera->getRfId();
    m_currentType = camera == nullptr ? 0 : camera->getDeviceType();
}

bool DataUpload::isSecVidInList(uint8_t rfId)
{
    const auto session = lockSession();
    DataUploadSM *machine = DataUploadSM::getInstance();
    // The answer depends on the edition: the base machine says false, and only a machine that
    // overrides the call looks at the waiting records.
    return machine != nullptr && machine->isSecVidInList(*this, rfId);
}

void DataUpload::dropCurrent()
{
    const auto session = lockSession();
    // releaseCurrent tells whether this upload has to give the record back. It is cleared
    // afterwards, so a second call returns nothing twice. The state is left as it was; the caller
    // has to change it.
    if (current != nullptr && releaseCurrent && current->camera() != nullptr) {
        current->camera()->returnVideoInfoToPool(current);
    }
    releaseCurrent = false;
    setCurrent(nullptr);
}

void DataUpload::forgetCamera(const Cameras *camera)
{
    const auto session = lockSession();
    // Waiting records of this camera leave the list even when another camera's transfer is
    // running; that transfer then goes on undisturbed.
    waitingList.remove_if([camera](const VideoInfo *r) { return r->device == camera; });
    if (current == nullptr || current->device != camera) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The camera of the transfer is gone: the transfer ends");
    DisarmFrameTimer();
    DisarmFirstPacketTimer();
    // This stops the last-packet timer, like the calls around it do for theirs; see
    // ArmLastPacketTimer.
    ArmLastPacketTimer();
    DisarmGtsClosedTimer();
    DisarmKillSessionTimer();
    if (clipFile.is_open()) {
        clipFile.close();
    }
    // Its pool goes with it: nothing to give back.
    releaseCurrent = false;
    setCurrent(nullptr);
    SetCurrentState(DATA_UPLOAD_STATE_IDLE);
    // Waiting records of other cameras would otherwise stay where they are, as the ended transfer
    // sends no further message. The resume goes through the queue, so the next record starts in
    // the upload thread and not in the caller's.
    SendUploadResumeToDataUpload();
}

// ---- Timers ----------------------------------------------------------------------------------

void DataUpload::armTimer(CTimer<DataUpload> &timer, long ms)
{
    // Stopped first, so arming a running timer starts the full interval again: a 5000 ms timer
    // armed anew after 3000 ms expires 8000 ms after the first start.
    timer.Stop();
    timer.SetTimerType(SINGLE_SHOT);
    timer.SetInterval(ms);
    timer.Start();
}

void DataUpload::ArmFrameTimer(long ms)
{
    armTimer(*m_frameTimer, ms);
}

void DataUpload::DisarmFrameTimer()
{
    m_frameTimer->Stop();
}

void DataUpload::ArmFirstPacketTimer(long ms)
{
    armTimer(*m_firstPacketTimer, ms);
}

void DataUpload::DisarmFirstPacketTimer()
{
    m_firstPacketTimer->Stop();
}

void DataUpload::ArmLastPacketTimer()
{
    // The two last-packet calls work the other way round from the other pairs: this one stops the
    // timer, and DisarmLastPacketTimer starts it with the given interval.
    m_lastPacketTimer->Stop();
}

void DataUpload::DisarmLastPacketTimer(long ms)
{
    armTimer(*m_lastPacketTimer, ms);
}

void DataUpload::ArmGtsClosedTimer()
{
    armTimer(*m_gtsClosedTimer, kGtsClosedMs);
}

void DataUpload::DisarmGtsClosedTimer()
{
    m_gtsClosedTimer->Stop();
}

void DataUpload::ArmKillSessionTimer()
{
    armTimer(*m_killSessionTimer, kKillSessionMs);
}

void DataUpload::DisarmKillSessionTimer()
{
    m_killSessionTimer->Stop();
}

void *DataUpload::frameTimerId()
{
    // The ids let OnTimeOut, and the camera's timeout handler it passes the id to, tell which of
    // the timers sharing that callback has expired.
    return m_frameTimer->GetTimerId();
}

void *DataUpload::firstPacketTimerId()
{
    return m_firstPacketTimer->GetTimerId();
}

void *DataUpload::lastPacketTimerId()
{
    return m_lastPacketTimer->GetTimerId();
}

void *DataUpload::gtsClosedTimerId()
{
    return m_gtsClosedTimer->GetTimerId();
}

void *DataUpload::killTimerId()
{
    return m_killSessionTimer->GetTimerId();
}

void *DataUpload::respondPauseTimerId()
{
    return m_respondPauseTimer->GetTimerId();
}

void DataUpload::stopSendMsgRespondforDataPacket()
{
    // The pause applies to one device type, and only while its transfer is executing. Each further
    // call during the pause starts the 1000 ms again; OnTimeOut ends it by clearing
    // stopResponding.
    if (state.load() != DATA_UPLOAD_STATE_EXEC || m_currentType.load() != RF_API_DEV_TYPE_ZURK) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Stop send msg respond for data packet");
    armTimer(*m_respondPauseTimer, kRespondPauseMs);
    stopResponding = true;
}

void DataUpload::OnTimeOut(void *timerId)
{
    if (timerId == nullptr) {
        return;
    }
    // Handled before the session lock is taken, so the end of the pause does not have to wait for
    // a message in work.
    if (timerId == respondPauseTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start sending msg respond for data packet");
        stopResponding = false;
        return;
    }
    if (timerId == frameTimerId()) {
        const shared_memory_s *area = vtldb_getSharedMemory();
        const time_t preamble = area == nullptr ? 0 : area->controlPanelStatus.lastLongPreambleTimeStamp;
        const time_t now = board_time();
        // A frame timeout soon after a long preamble is put off and does not reach the camera.
        // With the preamble at 100 s, an expiry at 104 s restarts the timer and one at 105 s goes
        // through. A time stamp of 0, or one later than now, as after the clock was set back, does
        // not hold the timeout up.
        if (preamble != 0 && preamble <= now && now - preamble < kPreambleWindowSec) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Restart the frame timer beacuse the last long preamble was before [%d] second ",
                       static_cast<int>(kPreambleWindowSec));
            ArmFrameTimer(kPreambleRestartMs);
            return;
        }
    }
    // The current record is looked up only under the lock, because the transfer may have ended
    // while the expiry waited. With no current record the expiry has no effect.
    const auto session = lockSession();
    Cameras *camera = current == nullptr ? nullptr : current->camera();
    if (camera != nullptr) {
        camera->videoTimerTimeoutHandler(*this, timerId);
    }
}

// ---- Statistics ----------------------------------------------------------------------------------

void DataUpload::videoStart()
{
    m_statistics.start = board_time();
}

void DataUpload::videoFail()
{
    // Counts as a first-packet failure only when there is no sign of progress: no frame, no
    // packet, and the record's lastPacketNumber still at 0xFFFF. With frameCounter 0 but
    // packetCounter 3 it is a general failure. The counters and the current record must not be
    // reset before this call.
    if (frameCounter == 0 && (current == nullptr || current->lastPacketNumber == 0xFFFF) && packetCounter == 0) {
        ++m_statistics.failedFirstPacket;
    } else {
        ++m_statistics.failedGeneral;
    }
}

void DataUpload::videoSuccess()
{
    VideoStatistics &s = m_statistics;
    const double seconds = difftime(board_time(), s.start);
    // A clock set back during the transfer gives a negative difference, which counts as 0 and does
    // not wrap to a huge unsigned length.
    const uint32_t duration = seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
    // A transfer within the same second has no measurable rate.
    const float throughput = duration == 0 || current == nullptr
                                 ? 0.0f
                                 : static_cast<float>(current->clipSize) / static_cast<float>(duration);
    s.maxLengthSec = duration > s.maxLengthSec ? duration : s.maxLengthSec;
    s.minLengthSec = duration < s.minLengthSec ? duration : s.minLengthSec;
    // The old average is weighted with the number of earlier successes, so succeeded may only be
    // raised after both averages. With 2 clips averaging 10 s and a new one of 16 s, (2 * 10 + 16)
    // / 3 gives 12 s. The length average drops its fraction each time; the throughput average
    // keeps it.
    s.averageLengthSec =
        static_cast<uint32_t>((static_cast<double>(s.succeeded) * s.averageLengthSec + duration) / (s.succeeded + 1));
    s.averageThroughput =
        (throughput + static_cast<float>(s.succeeded) * s.averageThroughput) / static_cast<float>(s.succeeded + 1);
    ++s.succeeded;
}

void DataUpload::printStatistics()
{
    const VideoStatistics &s = m_statistics;
    const uint32_t failures = static_cast<uint32_t>(s.failedFirstPacket) + s.failedGeneral;
    const uint32_t all = failures + s.succeeded;
    // Both percentages are skipped when their divisor is 0. With 1 first-packet failure, 2 general
    // ones and 9 successes, 3 of 12 failed: 25.00 % against 75.00 %, and the failures split into
    // 33.33 % and 66.67 %.
    if (all != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Current Statistics are: failed [%.2f %%] suceeded [%.2f %%]",
                   100.0 * failures / all, 100.0 * s.succeeded / all);
    }
    if (failures != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failure reason: first packet [%.2f %%], general packet [%.2f %%]",
                   100.0 * s.failedFirstPacket / failures, 100.0 * s.failedGeneral / failures);
    }
    // The shortest length is printed as 0 until a transfer has succeeded, since minLengthSec holds
    // no measured value before that.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "maxTransferLengthSec [%dSec] minTransferLengthSec [%dSec] averageTransferLengthSec [%dSec] "
               "averageThroughput [%.2fB/Sec]",
               s.maxLengthSec, s.succeeded == 0 ? 0 : s.minLengthSec, s.averageLengthSec, s.averageThroughput);
}

std::string DataUpload::clipFileHeader(const VideoInfo &info)
{
    return BuildVideoFileHeader(fileHeaderParamsOf(info));
}
