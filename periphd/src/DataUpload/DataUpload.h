/*
 * The clip upload thread and the offline RTSP upload.
 */
#ifndef PERIPHD_DATA_UPLOAD_H
#define PERIPHD_DATA_UPLOAD_H

#include "DataUpload/RtspUpload.h"
#include "Replaceable.h"
#include "cameras/VideoInfo.h"
#include "common_vtl.h"
#include "rf_mdl_vtl.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <fstream>
#include <list>
#include <memory>
#include <mqueue.h>
#include <mutex>
#include <string>
#include <vector>

class Device;
class Cameras;
class DataUpload;

/* Frame buffers of a second-generation comfort view. */
constexpr uint32_t kComfortFrameBytes = 51200;

/* Clip kinds: the comfort (live) view, and the security clips. */
constexpr uint32_t kClipKindComfort = 7;
inline bool isSecurityClip(uint32_t kind)
{
    return kind == 1 || (kind >= 21 && kind <= 23);
}

/* The upload states; their names are the state's text in the log. */
enum e_dataUplaodState : uint32_t {
    DATA_UPLOAD_STATE_IDLE = 0,
    DATA_UPLOAD_STATE_EXEC = 1,
    DATA_UPLOAD_STATE_IDLE_WAIT_VIDEO_READY = 2,
    DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK = 3,
    DATA_UPLOAD_STATE_WAIT_FOR_GTS_CLOSED = 4,
    DATA_UPLOAD_STATE_WAIT_FOR_KEY = 5,
};
const char *stringFromDataUploadState(uint32_t state);

/* The message types of the upload queue. */
enum e_dataUploadMsgType : uint32_t {
    DATA_UPLOAD_MSG_VIDEO_INFO = 0, /* a capture record is ready: its pool handle */
    DATA_UPLOAD_MSG_PACKET = 1,     /* the 202-byte radio message */
    DATA_UPLOAD_MSG_RESULT = 2,     /* the 202-byte radio message */
    DATA_UPLOAD_MSG_FINISHED = 3,
    DATA_UPLOAD_MSG_UPDATE_BACKEND = 4,
    DATA_UPLOAD_MSG_STOP = 5, /* reason in the first payload word, length 0 */
    DATA_UPLOAD_MSG_KILL = 6, /* reason in the first payload word, length 0 */
    DATA_UPLOAD_MSG_GTS_CLOSED = 7,
    DATA_UPLOAD_MSG_KILL_ACKED = 8,
    DATA_UPLOAD_MSG_VOICE_STARTED = 9,
    DATA_UPLOAD_MSG_VOICE_ENDED = 10,
    DATA_UPLOAD_MSG_RESUME = 11,
    DATA_UPLOAD_MSG_EXISTING_VIDEO_INFO = 12, /* sExistingInfoMsgPayload */
    DATA_UPLOAD_MSG_TYPES = 13,
};

/* The message of the upload queue "/dUMq" (processor byte order; it never
 * leaves the process). Type 0 names its record by pool handle, never by
 * pointer: the reader checks the handle against the live pools. */
struct sDataUploadMsg {
    uint32_t type;
    uint8_t payload[204]; /* up to 202 bytes used; the rest carries no meaning */
    uint32_t length;
};
static_assert(sizeof(sDataUploadMsg) == 212, "an upload queue message is 212 bytes");
static_assert(offsetof(sDataUploadMsg, payload) == 4, "payload at 4");
static_assert(offsetof(sDataUploadMsg, length) == 208, "length at 208");

/* A clip a camera announces again. */
struct sExistingInfoMsgPayload {
    uint32_t size;
    uint8_t token;
    uint8_t videoId;
    uint8_t rfId;
    uint8_t deviceType;
};
static_assert(sizeof(sExistingInfoMsgPayload) == 8, "sExistingInfoMsgPayload is 8 bytes");

/* Transfer statistics, kept by the upload thread. */
struct VideoStatistics {
    uint8_t failedFirstPacket = 0;
    uint8_t failedGeneral = 0;
    uint8_t succeeded = 0;
    uint32_t averageLengthSec = 0;
    uint32_t maxLengthSec = 0;
    uint32_t minLengthSec = 0xFFFFFFFFu;
    float averageThroughput = 0;
    time_t start = 0;
};

/* The clip upload: the queue "/dUMq", its one reader thread, the state of
 * the transfer of one clip at a time, its six timers and the statistics.
 * The state machine of the edition (DataUploadSM) decides what each message
 * does; it runs only in the upload thread, under periphd's registry lock. */
class DataUpload : public Replaceable<DataUpload> {
  public:
    static constexpr const char *kQueueName = "/dUMq";
    static constexpr long kQueueMessages = 50;
    static constexpr long kQueueMessageSize = sizeof(sDataUploadMsg);
    /* How long a sender waits for room in the queue. */
    static constexpr uint32_t kSendDeadlineMs = 150;

    DataUpload();
    virtual ~DataUpload();

    /* Creates the upload folders, the queue anew (empty) and the upload
     * thread: 0, or -1 when the queue or the thread cannot be made (a folder
     * that cannot be made gives -1 too, the queue and thread are made all
     * the same). */
    virtual int dataUploadThread_init();
    /* RF id of the camera whose clip is being transferred, 0 when none. */
    virtual uint8_t GetCurrentDeviceDataUpload();
    /* Whether a security capture of the camera waits in the list. */
    virtual bool isSecVidInList(uint8_t rfId);
    virtual void SetCurrentState(uint32_t value);

    /* ---- Senders: one queue message each ---- */
    /* A record ready for transfer: 0 queued; a failed send is reported and
     * the record goes back to its pool. */
    virtual int SendVideoInfoToDataUpload(VideoInfo *record);
    virtual int SendVideoPacketToDataUpload(const mdl_ovar_msg_type *message);
    virtual int SendVideoResultToDataUpload(const mdl_ovar_msg_type *message);
    virtual void SendVideoFinishedToDataUpload();
    /* The upload reports to the back-end (a delayed detection report was sent). */
    virtual void SendUpdateBackendToDataUpload();
    virtual void SendVideoStopToDataUpload(uint32_t reason);
    virtual void SendVideoKillToDataUpload(uint32_t reason);
    virtual void SendGtsClosedToDataUpload();
    virtual void SendKillAckedToDataUpload();
    virtual void SendVoiceStartedToDataUpload();
    virtual void SendVoiceEndedToDataUpload();
    virtual void SendUploadResumeToDataUpload();
    virtual int SendExistingVideoInfoToDataUpload(const sExistingInfoMsgPayload &existing);
    /* Sends with priority 0 and a 150 ms deadline: 0, or -1 (logged with
     * the queue's attributes) and the message is dropped. */
    int dataUpload_SendMessageToMq(const sDataUploadMsg &message, size_t length);

    /* One message as the upload thread reads it: a short one, an unknown
     * type or a record handle that names no live record is refused (logged);
     * any other goes to the state machine under the registry lock. */
    void handleQueueMessage(const uint8_t *bytes, size_t size);
    /* The record a type-0 message names, or null. */
    static VideoInfo *recordOf(const sDataUploadMsg &message);

    /* ---- The timers: "arm" (re)starts a single-shot timer ---- */
    virtual void ArmFrameTimer(long ms);
    virtual void DisarmFrameTimer();
    virtual void ArmFirstPacketTimer(long ms);
    virtual void DisarmFirstPacketTimer();
    /* Named the other way round: this one stops the last-packet timer... */
    virtual void ArmLastPacketTimer();
    /* ...and this one (re)starts it. */
    virtual void DisarmLastPacketTimer(long ms);
    /* The slot-closed timer: 5000 ms. */
    virtual void ArmGtsClosedTimer();
    virtual void DisarmGtsClosedTimer();
    /* The kill-session timer: 15000 ms. */
    virtual void ArmKillSessionTimer();
    virtual void DisarmKillSessionTimer();
    /* While a Zurk clip is received: the camera's data packets go unanswered
     * for 1000 ms. */
    void stopSendMsgRespondforDataPacket();
    /* Expiry of any of the six timers (a timer thread). */
    void OnTimeOut(void *timerId);
    /* The timers an expiry can name. */
    virtual void *frameTimerId();
    virtual void *firstPacketTimerId();
    virtual void *lastPacketTimerId();
    virtual void *gtsClosedTimerId();
    virtual void *killTimerId();
    void *respondPauseTimerId();

    /* ---- Statistics ---- */
    void videoStart();
    void videoFail();
    void videoSuccess();
    void printStatistics();
    const VideoStatistics &statistics() const { return m_statistics; }

    /* Rewrites the header of a finished Qmvep clip from its container. */
    void setQMVEPVideoFileHeader();

    /* The current record leaves the session; one given up (or reported)
     * goes back to its camera's pool here, once the transfer is over. */
    void dropCurrent();
    /* A camera goes away: its records leave the list, and its transfer ends. */
    void forgetCamera(const Cameras *camera);

    /* The transfer's state is the upload thread's: it, the transfer's timers
     * and whoever else touches the session take this lock. Taken after the
     * registry lock where both are held; the upload thread never takes the
     * registry, so a message thread waiting for room in the queue never
     * holds up the reader that makes the room. */
    std::unique_lock<std::recursive_mutex> lockSession() { return std::unique_lock<std::recursive_mutex>(m_session); }
    /* Makes a record the transfer's (null: none). */
    void setCurrent(VideoInfo *record);

    /* ---- The session the state machine and the protocol handlers work on ---- */
    /* Set through setCurrent (the camera in transfer is kept beside it). */
    VideoInfo *current = nullptr;
    /* The current record goes back to its pool when the transfer is over. */
    bool releaseCurrent = false;
    /* Records waiting for their transfer, in transfer order. */
    std::list<VideoInfo *> waitingList;
    /* The clip being received and where its encrypted copy goes. */
    std::string clipPath;
    std::string finalPath;
    std::vector<uint8_t> frameBuffer;
    std::vector<uint8_t> backupFrame;
    uint32_t backupFrameSize = 0;
    /* The frame expected next; frames sent for a second-generation comfort view. */
    uint16_t frameCounter = 0;
    uint32_t packetCounter = 0;
    /* Set by the upload while responses to the camera must pause. */
    std::atomic<bool> stopResponding{false};
    /* The clip file; a failed write throws. */
    std::ofstream clipFile;
    std::atomic<uint32_t> state{DATA_UPLOAD_STATE_IDLE};
    /* Rule captures still awaited before a rule clip may start. */
    std::atomic<uint32_t> TakesForRuleCnt{0};

    /* Appends to the clip file: false (logged) when the file refused it. */
    bool writeClip(const uint8_t *data, size_t length);
    /* The clip file header text of a clip. */
    virtual std::string clipFileHeader(const VideoInfo &info);

  private:
    void dataUploadThread();
    void armTimer(CTimer<DataUpload> &timer, long ms);
    int sendEmpty(uint32_t type, const char *failure);
    int sendReason(uint32_t type, uint32_t reason);
    int sendRadioMessage(uint32_t type, const mdl_ovar_msg_type *message);

    mqd_t m_queue = static_cast<mqd_t>(-1);
    std::recursive_mutex m_session;
    /* The current record's camera, read without the session lock. */
    std::atomic<uint8_t> m_currentRfId{0};
    std::atomic<uint32_t> m_currentType{0};
    VideoStatistics m_statistics;
    std::unique_ptr<CTimer<DataUpload>> m_frameTimer;
    std::unique_ptr<CTimer<DataUpload>> m_firstPacketTimer;
    std::unique_ptr<CTimer<DataUpload>> m_gtsClosedTimer;
    std::unique_ptr<CTimer<DataUpload>> m_lastPacketTimer;
    std::unique_ptr<CTimer<DataUpload>> m_killSessionTimer;
    std::unique_ptr<CTimer<DataUpload>> m_respondPauseTimer;
};

/* The clip file header written before the first frame. */
std::string ConstructVideoFileHeader(const VideoInfo &info);
/* None of the lowest n bits of the missing-packet mask is set. */
bool isAllPacketsInFrame(uint16_t mask, uint8_t n);
/* FULL, DAY, NIGHT, PERIMETER or ANNEX in alarm, armed or in entry time. */
bool IsPanelArmed();

#endif
