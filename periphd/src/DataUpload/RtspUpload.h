/*
 * The RTSP upload of clips: RtspRequest streams one clip (or a live view)
 * into the program "/customapps/bin/ffmpeg", which publishes it to the back
 * end's RTSP address; RtspUpload is the service behind the queue "/rUMq"
 * that keeps one request per waiting clip, asks for addresses, retries and
 * reports each result.
 */
#ifndef PERIPHD_RTSP_UPLOAD_H
#define PERIPHD_RTSP_UPLOAD_H

#include "Replaceable.h"
#include "common_vtl.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mqueue.h>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

/* Where the program is and where its output goes. */
constexpr const char *kFfmpegProgram = "/customapps/bin/ffmpeg";
constexpr const char *kFfmpegOutputLog = "/customapps/logs/ffmpeg_output";
/* Clips are taken only from below this folder. */
constexpr const char *kRtspClipRoot = "/customapps/photos/";

/* Result of one upload attempt. */
enum rtspError_e : int {
    RTSP_UPLOADED = 1,
    RTSP_OPEN_FAILED = -1,
    RTSP_COMMAND_FAILED = -2,
    /* periphd ended the program (it stopped reading, or did not end within
     * kProgramEndWaitMs): no RTSP status came, so the clip counts as not
     * sent (899) and is kept. */
    RTSP_PROGRAM_ENDED = -3,
};

/* Clip formats. */
enum videoFormat_e : uint32_t {
    VIDEO_FORMAT_JPEG = 0,
    VIDEO_FORMAT_H264 = 2,
};

/* A clip identifier as the back end makes it: 36 characters, hexadecimal
 * digits and dashes (it becomes part of a file name). */
bool isValidVideoUuid(const std::string &uuid);
/* A clip path the upload may read and delete: under kRtspClipRoot, without
 * a ".." step. */
bool isRtspClipPath(const std::string &path);
/* A publish address the program may be given: "rtsp://" or "rtsps://" and
 * more. Anything else (another scheme, a word the program reads as an
 * option) is refused. */
bool isRtspAddress(const std::string &url);

class RtspRequest {
  public:
    /* A request without a clip (a stream the caller feeds). */
    RtspRequest();
    RtspRequest(std::string fileName, std::string url, std::string uuid, uint8_t deviceId, uint32_t deviceType,
                uint32_t scenario, const struct tm &captureTime, uint8_t fps, uint32_t format);
    virtual ~RtspRequest();
    RtspRequest(const RtspRequest &) = delete;
    RtspRequest &operator=(const RtspRequest &) = delete;

    /* Begins (or restarts) the upload: -1 clock behind the URL's time, 0 a
     * URL was asked for or an upload with the kept URL failed (counted), 1 an
     * upload with the kept URL ran to its end. */
    int startOfflineSession();
    /* Asks the back end for a publish address and arms the 20 s wait. */
    int getUrlFromBackend(const std::string &uuid);
    /* The address arrived: first attempt. */
    int urlResponseFromBackend(const std::string &url);
    /* One attempt: 1 uploaded, -1 nothing started, -2 the program failed. */
    int offlineRtspUpload();
    /* The get-URL wait ended (the RTSP thread: the timer posts it there). */
    void getUrlTimedOut();
    /* Timer expiry (a timer thread): handed to the RTSP thread. */
    void OnTimeOut(void *timerId);

    /* Start, feed and end the program. */
    int rtspSetup();
    /* 0, or -1 (no program, broken pipe, or the program stopped reading for
     * 2 s: it is killed). */
    virtual int rtspDataSend(const uint8_t *buffer, uint32_t length);
    /* The program's exit status, or -1 when it did not end normally. The
     * wait is bounded (kProgramEndWaitMs of board time), then the program is
     * ended by its pid. */
    int rtspTeardown();

    /* The program's arguments (argv[0] included) for the request's scenario
     * and format; empty for a format without a command. */
    std::vector<std::string> ffmpegArguments() const;

    const std::string &uuid() const { return m_Uuid; }
    const std::string &fileName() const { return m_FileName; }
    uint8_t deviceId() const { return m_DeviceId; }
    uint32_t deviceType() const { return m_DeviceType; }
    uint32_t scenario() const { return m_Scenario; }
    void setScenario(uint32_t scenario) { m_Scenario = scenario; }
    const struct tm &captureTime() const { return m_CaptureTime; }
    uint8_t uploadAttempts() const { return m_UploadAttempts; }
    pid_t childPid() const { return m_Child; }

    static constexpr long kGetUrlWaitMs = 20000;
    static constexpr int64_t kUrlValidSeconds = 300;
    static constexpr size_t kReadBlock = 1506;
    static constexpr int kPipeCapacity = 1 << 20;
    static constexpr int kWriteWaitMs = 2000;
    /* Board time the program gets to end once its input is closed; then it
     * is ended by its pid. A live view is cut at 32 s ("-t 00:00:32"), a
     * clip's upload ends as soon as its bytes are sent, and the five attempts
     * one address allows, 5 s apart, fit in its 300 s: 5 x (55 + 5) = 300. */
    static constexpr long kProgramEndWaitMs = 55000;

  private:
    void ArmGetURlTimer();
    void DisarmGetUrlTimer();
    void killChild();

    std::string m_Url;
    int64_t m_UrlTime = 0; /* seconds of the system clock, 0: none */
    std::string m_FileName;
    uint8_t m_DeviceId = 0;
    uint32_t m_DeviceType = 0;
    uint8_t m_GetUrlRetries = 5;
    uint8_t m_UploadAttempts = 5;
    std::unique_ptr<CTimer<RtspRequest>> m_GetUrlTimer;
    std::string m_Uuid;
    int m_Pipe = -1; /* write end of the program's standard input */
    pid_t m_Child = -1;
    bool m_ChildKilled = false; /* this attempt's program was ended by periphd */
    uint32_t m_Scenario = 0;
    struct tm m_CaptureTime {};
    uint8_t m_Fps = 0;
    uint32_t m_Format = 0;
};

/* Successes and attempts since start. */
struct RtspStatistics {
    uint32_t successes = 0;
    uint32_t attempts = 0;
    void RtspFail();
    void RtspSuccess();

  private:
    void print() const;
};

/* The record of "/rUMq": 516 bytes, little-endian, zero where not written. */
enum e_rtspUploadMsgType : uint32_t {
    RTSP_MSG_NEW_REQUEST = 0,
    RTSP_MSG_URL_RESPONSE = 1,
    RTSP_MSG_CONNECTION_RESTORED = 2,
    RTSP_MSG_SECURITY_CHANGE = 3,
    /* A request's get-URL wait ended (posted by its timer). */
    RTSP_MSG_GET_URL_TIMEOUT = 4,
};
struct sRtspUploadMsg {
    uint8_t bytes[516];
};
static_assert(sizeof(sRtspUploadMsg) == 516, "an RTSP upload record is 516 bytes");

/* Command 54's record: uuid (37) and URL (128), each NUL-terminated. */
constexpr size_t kVideoPublishResponseSize = 165;
constexpr size_t kPublishUuidField = 37;
constexpr size_t kPublishUrlField = 128;

/* A new clip as the record carries it. */
struct RtspNewClip {
    std::string fileName;
    std::string uuid;
    uint8_t deviceId = 0;
    uint32_t deviceType = 0;
    uint32_t scenario = 0;
    struct tm captureTime {};
    uint8_t fps = 0;
    uint32_t format = 0;
};
/* A decoded record; `error` names why one was refused (empty when taken). */
struct RtspUploadRecord {
    uint32_t type = 0;
    RtspNewClip clip;      /* type 0 */
    std::string uuid;      /* types 1 and 4 */
    std::string url;       /* type 1 */
    uint32_t scenario = 0; /* type 3 */
    std::string error;
};
sRtspUploadMsg encodeRtspNewClip(const RtspNewClip &clip);
/* Reads a record of the queue: every field is checked (terminated text,
 * clip path, uuid form); a refused one has `error` set. */
RtspUploadRecord decodeRtspUploadMsg(const uint8_t *bytes, size_t length);
/* Reads command 54's answer; false (with the reason) when refused. */
bool decodeVideoPublishResponse(const uint8_t *data, size_t length, std::string &uuid, std::string &url,
                                std::string &error);

/* Waiting uploads by rank: safety first, then security, then rule clips;
 * within a rank the newest capture first. */
class PQueueUpload {
  public:
    void push(const std::string &uuid, uint32_t scenario, const struct tm &captureTime);
    bool empty() const { return m_items.empty(); }
    std::string popPQueue();
    static uint32_t rankOf(uint32_t scenario);

  private:
    struct Item {
        std::string uuid;
        uint32_t rank;
        int64_t time;
    };
    std::vector<Item> m_items;
};

class RtspUpload : public Replaceable<RtspUpload> {
  public:
    static constexpr const char *kQueueName = "/rUMq";
    static constexpr long kQueueMessages = 10;
    static constexpr long kSendDeadlineMs = 100;
    static constexpr uint32_t kAttemptPauseMs = 5000;

    virtual ~RtspUpload();

    /* Makes "/rUMq" anew (private to the process) and starts the thread:
     * 0, or -1. */
    virtual int OfflineRtspUpload_init();
    virtual void SendRtspRequestToOfflineRtspUpload(const std::string &fileName, const std::string &uuid,
                                                    uint8_t deviceId, uint32_t deviceType, uint32_t scenario,
                                                    const struct tm &captureTime, uint8_t fps, uint32_t format);
    virtual void SendUrlResponseToOfflineRtspUpload(const uint8_t *data, uint32_t length);
    virtual void SendConnectionRestoreToOfflineRtspUpload();
    virtual void InternalMqttMsgHandler(const vtl_payload_view &message);
    virtual void SendSecurityChangeToOfflineRtspUpload(uint32_t scenario);
    /* Posts a request's get-URL expiry to the thread. */
    void SendGetUrlTimeoutToOfflineRtspUpload(const std::string &uuid);
    /* 0, or -1 (logged; the record is lost). */
    int RtspUpload_SendMessageToMq(const sRtspUploadMsg &record, size_t length);

    /* One record as the thread reads it. */
    void handleRecord(const uint8_t *bytes, size_t length);
    /* The completion status of a result. */
    static int RtspErrorToJsonEvent(int result);
    /* The last RTSP status (4xx, 5xx) in the program's log: 0 none, -1 no log. */
    static int getErrorNumberFromFfmpegLogFile();
    /* The same over a log's text. */
    static int errorNumberInLog(const std::string &text);

    /* Requests waiting in the thread's map. */
    size_t waitingRequests() const { return m_waiting.load(); }
    const RtspStatistics &statistics() const { return m_Statistics; }
    /* An attempt that failed (the thread's own requests count them here). */
    void countFailure() { m_Statistics.RtspFail(); }

  private:
    void RtspUploadThread();
    void newRtspRequestHandler(const RtspNewClip &clip);
    void urlResponseMsgHandler(const std::string &uuid, const std::string &url);
    void connectionRestoreMsgHandler();
    void securityChangeMsgHandler(uint32_t scenario);
    void HandleRtspReturnCode(int result, const std::string &uuid);

    mqd_t m_Mq = static_cast<mqd_t>(-1);
    RtspStatistics m_Statistics;
    std::unordered_map<std::string, std::unique_ptr<RtspRequest>> m_Requests;
    std::atomic<size_t> m_waiting{0};
};

#endif
