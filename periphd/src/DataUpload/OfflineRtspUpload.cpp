/*
 * The offline RTSP upload service: the queue "/rUMq" and its one thread,
 * which owns every waiting clip request, asks the back end for publish
 * addresses, runs the attempts and reports each result. Records come from
 * periphd's message thread (address answers, connection notices, security
 * changes), the upload thread (new clips) and the requests' timers, only
 * through the queue.
 */
#include "BackendReports/BackendReport.h"
#include "DataUpload/RtspUpload.h"
#include "board_time.h"
#include "boardenv.h"
#include "curlw.h"
#include "logging_vtl.h"
#include "os_utils.h"
#include "security_vtl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <pthread.h>
#include <regex>
#include <system_error>
#include <thread>

namespace {

// The layout of a new-clip record behind its 4-byte type word. encodeRtspNewClip() and
// decodeRtspUploadMsg() share these offsets, so both sides move together when one changes. The
// path takes bytes 4 to 131, the uuid 132 to 168 (36 characters and a terminator) and the device
// id 169; bytes 170 and 171 stay zero, and the 32-bit fields start at multiples of 4, from 172 on.
constexpr size_t kRecordSize = sizeof(sRtspUploadMsg);
constexpr size_t kPathAt = 4;
constexpr size_t kPathField = 128;
constexpr size_t kUuidAt = 132;
constexpr size_t kUuidField = 37;
constexpr size_t kDeviceIdAt = 169;
constexpr size_t kDeviceTypeAt = 172;
constexpr size_t kScenarioAt = 176;
constexpr size_t kTimeAt = 180;
constexpr size_t kTimeSize = 44;
constexpr size_t kFpsAt = 224;
constexpr size_t kFormatAt = 228;

// Stores the lowest byte first whatever the processor's own order, and needs no aligned address:
// 0x01020304 becomes 04 03 02 01. get32() is the inverse.
void put32(uint8_t *at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Each byte is widened to 32 bits before its shift; a plain uint8_t would be promoted to a signed
// int, and shifting a high byte by 24 could reach the sign bit.
uint32_t get32(const uint8_t *at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

/* A text of a fixed field: false when it has no terminator within the field. */
bool fieldText(const uint8_t *at, size_t field, std::string &out)
{
    // The search stops at the field's end, so a text that fills its field completely is refused
    // instead of being read on into the next one. An empty text is accepted here; callers that
    // need content check it themselves.
    const void *end = std::memchr(at, 0, field);
    if (end == nullptr) {
        return false;
    }
    out.assign(reinterpret_cast<const char *>(at), static_cast<const uint8_t *>(end) - at);
    return true;
}

/* The capture time as the board's 44-byte struct tm: nine ints, the zone
 * offset, and a zone name pointer that means nothing to a reader (zero). */
void putTime(uint8_t *at, const struct tm &t)
{
    // The order of the nine is the record's order and has to match the one in getTime().
    const int fields[9] = {t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                           t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
    for (int i = 0; i < 9; ++i) {
        put32(at + 4 * i, static_cast<uint32_t>(fields[i]));
    }
    // Bytes 40 to 43, the place of the zone name pointer, are not written here; they are zero
    // because the caller starts from a zeroed record.
    put32(at + 36, static_cast<uint32_t>(t.tm_gmtoff));
}

// Reads back what putTime() wrote. The words pass through int32_t so that negative values survive:
// a tm_isdst of -1 travels as 0xFFFFFFFF and comes back as -1. The zone name stays null.
struct tm getTime(const uint8_t *at)
{
    struct tm t {};
    int *fields[9] = {&t.tm_sec,  &t.tm_min,  &t.tm_hour, &t.tm_mday, &t.tm_mon,
                      &t.tm_year, &t.tm_wday, &t.tm_yday, &t.tm_isdst};
    for (int i = 0; i < 9; ++i) {
        *fields[i] = static_cast<int32_t>(get32(at + 4 * i));
    }
    t.tm_gmtoff = static_cast<int32_t>(get32(at + 36));
    return t;
}

// A sortable number for a capture time. timegm() reads the fields as UTC and ignores the zone
// offset, so the result serves for comparing clips with each other. It also normalises the struct
// it is given, hence the copy.
int64_t captureSeconds(const struct tm &t)
{
    struct tm copy = t;
    return static_cast<int64_t>(timegm(&copy));
}

} // namespace

// Checks length and alphabet: 36 characters, hexadecimal digits of either case or dashes, with no
// rule on where the dashes stand. The length matters to the records, since 36 characters and a
// terminator fill the 37-byte uuid field exactly.
bool isValidVideoUuid(const std::string &uuid)
{
    return uuid.size() == 36 && std::all_of(uuid.begin(), uuid.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
           });
}

// Accepts a path that begins with the clip root, has at least one character after it and has no
// ".." component. The check works on the text alone and does not touch the file system.
bool isRtspClipPath(const std::string &path)
{
    const std::string root = kRtspClipRoot;
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) {
        return false;
    }
    // Walks the components between slashes. A component is compared as a whole, so "a..b" passes
    // while "x/../y" is refused. With no further slash, find() gives npos and min() turns it into
    // the path's length; start then becomes length + 1, which ends the loop.
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool isRtspAddress(const std::string &url)
{
    for (const char *scheme : {"rtsp://", "rtsps://"}) {
        const size_t n = std::strlen(scheme);
        if (url.size() > n && url.compare(0, n, scheme) == 0) {
            return true;
        }
    }
    return false;
}

// Builds the record that decodeRtspUploadMsg() takes apart. Starting from zeros supplies the
// terminators and the unused bytes; the copies stop one short of each text field so that its last
// byte stays zero. A longer text would be cut silently, which is why
// SendRtspRequestToOfflineRtspUpload() checks the sizes first.
sRtspUploadMsg encodeRtspNewClip(const RtspNewClip &clip)
{
    sRtspUploadMsg record{};
    uint8_t *b = record.bytes;
    put32(b, RTSP_MSG_NEW_REQUEST);
    std::memcpy(b + kPathAt, clip.fileName.data(), std::min(clip.fileName.size(), kPathField - 1));
    std::memcpy(b + kUuidAt, clip.uuid.data(), std::min(clip.uuid.size(), kUuidField - 1));
    b[kDeviceIdAt] = clip.deviceId;
    put32(b + kDeviceTypeAt, clip.deviceType);
    put32(b + kScenarioAt, clip.scenario);
    putTime(b + kTimeAt, clip.captureTime);
    b[kFpsAt] = clip.fps;
    put32(b + kFormatAt, clip.format);
    return record;
}

// The answer is a uuid field followed directly by a URL field, both terminated texts. Data longer
// than the two fields is accepted and the rest ignored. On false, error says why, and uuid or url
// may already hold something, so they are not to be used. Of the URL, only the terminator is
// checked here.
bool decodeVideoPublishResponse(const uint8_t *data, size_t length, std::string &uuid, std::string &url,
                                std::string &error)
{
    if (data == nullptr || length < kVideoPublishResponseSize) {
        error = "short answer";
        return false;
    }
    if (!fieldText(data, kPublishUuidField, uuid) || !isValidVideoUuid(uuid)) {
        error = "bad uuid";
        return false;
    }
    if (!fieldText(data + kPublishUuidField, kPublishUrlField, url)) {
        error = "unterminated URL";
        return false;
    }
    return true;
}

// Turns a raw queue record into its typed form. The length must match the record size exactly,
// since the cases below read at fixed offsets without further length checks. A non-empty error
// means the record is to be dropped, even though other fields may have been filled.
RtspUploadRecord decodeRtspUploadMsg(const uint8_t *bytes, size_t length)
{
    RtspUploadRecord r;
    if (bytes == nullptr || length != kRecordSize) {
        r.error = "record of " + std::to_string(length) + " bytes";
        return r;
    }
    r.type = get32(bytes);
    switch (r.type) {
    case RTSP_MSG_NEW_REQUEST: {
        // The remaining fields are decoded even after a bad path or uuid; handleRecord() looks at
        // error before it uses any of them.
        RtspNewClip &c = r.clip;
        if (!fieldText(bytes + kPathAt, kPathField, c.fileName) || !isRtspClipPath(c.fileName)) {
            r.error = "bad clip path";
        } else if (!fieldText(bytes + kUuidAt, kUuidField, c.uuid) || !isValidVideoUuid(c.uuid)) {
            r.error = "bad uuid";
        }
        c.deviceId = bytes[kDeviceIdAt];
        c.deviceType = get32(bytes + kDeviceTypeAt);
        c.scenario = get32(bytes + kScenarioAt);
        c.captureTime = getTime(bytes + kTimeAt);
        c.fps = bytes[kFpsAt];
        c.format = get32(bytes + kFormatAt);
        break;
    }
    case RTSP_MSG_URL_RESPONSE:
        // The fixed size is passed because the record's length has already been checked; a refusal
        // comes back through r.error, so the return value is not needed.
        decodeVideoPublishResponse(bytes + 4, kVideoPublishResponseSize, r.uuid, r.url, r.error);
        break;
    case RTSP_MSG_CONNECTION_RESTORED:
        break;
    case RTSP_MSG_SECURITY_CHANGE:
        r.scenario = get32(bytes + 4);
        break;
    case RTSP_MSG_GET_URL_TIMEOUT:
        // Only the terminator is checked: this uuid serves as a lookup key, and one that matches
        // no request has no effect.
        if (!fieldText(bytes + 4, kUuidField, r.uuid)) {
            r.error = "bad uuid";
        }
        break;
    default:
        r.error = "unknown record type " + std::to_string(r.type);
        break;
    }
    return r;
}

// ---- The waiting order ----------------------------------------------------------------------

uint32_t PQueueUpload::rankOf(uint32_t scenario)
{
    // A lower rank goes earlier: 0 before 1 before 2, so scenario 22 waits until the others have
    // been taken.
    switch (scenario) {
    case 1:
    case 8:
        return 1;
    case 22:
        return 2;
    default:
        return 0; // safety clips and anything unranked go first
    }
}

// Rank and time are fixed at this moment; a later change of the request's scenario does not move
// an item already waiting.
void PQueueUpload::push(const std::string &uuid, uint32_t scenario, const struct tm &captureTime)
{
    m_items.push_back(Item{uuid, rankOf(scenario), captureSeconds(captureTime)});
}

// Takes the item with the lowest rank and, within a rank, the latest capture time, so newer clips
// go first. With (rank 1, time 300), (rank 0, time 100) and (rank 0, time 200), the order is 200,
// 100, 300. On a full tie, the item pushed earlier wins, as min_element() keeps the first. An
// empty queue gives an empty text.
std::string PQueueUpload::popPQueue()
{
    auto first = std::min_element(m_items.begin(), m_items.end(), [](const Item &a, const Item &b) {
        return a.rank != b.rank ? a.rank < b.rank : a.time > b.time;
    });
    if (first == m_items.end()) {
        return {};
    }
    // Copied before the erase, which destroys the item that first points to.
    std::string uuid = first->uuid;
    m_items.erase(first);
    return uuid;
}

// ---- Statistics -------------------------------------------------------------------------------

void RtspStatistics::RtspFail()
{
    // Failures have no counter of their own: print() derives them as attempts minus successes, so
    // both outcomes must raise attempts.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "offlineRtspUpload failed");
    ++attempts;
    print();
}

void RtspStatistics::RtspSuccess()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "offlineRtspUpload Success");
    ++attempts;
    ++successes;
    print();
}

void RtspStatistics::print() const
{
    // With 4 attempts and 3 successes this gives 75.00 %. The test for zero avoids a division by
    // zero before the first attempt.
    const float rate = attempts == 0 ? 0.0f : 100.0f * static_cast<float>(successes) / static_cast<float>(attempts);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RTSP statistics: fail [%d] success [%d] success rate [[%.2f %%]]",
               attempts - successes, successes, static_cast<double>(rate));
}

// ---- The service ------------------------------------------------------------------------------

RtspUpload::~RtspUpload() = default;

// Creates the queue before the thread, because the thread reads m_Mq from its first step. Returns
// 0 when both exist; otherwise -1. If the thread cannot be started, the queue is closed again and
// m_Mq goes back to its invalid value.
int RtspUpload::OfflineRtspUpload_init()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RtspUpload::OfflineRtspUpload_init");
    if (!startsThreadsOn(this, "OfflineRtspUpload_init")) {
        return -1;
    }
    // Paths and addresses pass here and a success deletes a file: the queue
    // is the process's own, made anew so nothing of an earlier run is kept.
    m_Mq = boardenv::recreateQueue(kQueueName, kQueueMessages, kRecordSize, 0600);
    if (m_Mq == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to create data upload thread mq\n");
        return -1;
    }
    try {
        // The thread is detached and its loop has no exit, so this object must live as long as the
        // process keeps the thread running.
        std::thread([this] { RtspUploadThread(); }).detach();
    } catch (const std::system_error &) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to create RtspUploadThread\n");
        if (mq_close(m_Mq) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to close RtspUploadThread mq\n");
        }
        m_Mq = static_cast<mqd_t>(-1);
        return -1;
    }
    return 0;
}

// Puts a record into the queue from whichever thread calls. A full queue holds the caller up for
// at most kSendDeadlineMs; after that the record is dropped and -1 returned. Records share
// priority 0, so they are received in the order they were sent.
int RtspUpload::RtspUpload_SendMessageToMq(const sRtspUploadMsg &record, size_t length)
{
    struct timespec deadline {};
    // mq_timedsend() expects an absolute point in time, not a duration.
    os_utils_calc_abstimeout(&deadline, 0, kSendDeadlineMs);
    const int rc = mq_timedsend(m_Mq, reinterpret_cast<const char *>(record.bytes), length, 0, &deadline);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send message to RTSP upload queue [%d]\n", errno);
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "RtspUpload_SendMessageToMq failed");
        return -1;
    }
    return 0;
}

void RtspUpload::SendRtspRequestToOfflineRtspUpload(const std::string &fileName, const std::string &uuid,
                                                    uint8_t deviceId, uint32_t deviceType, uint32_t scenario,
                                                    const struct tm &captureTime, uint8_t fps, uint32_t format)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "SendRtspRequestToOfflineRtspUpload: fileName [%s] uuid [%s] deviceId [%d] deviceType [%x] videoType "
               "[%d]",
               fileName.c_str(), uuid.c_str(), deviceId, deviceType, scenario);
    // The limit includes the terminator: a path of 127 characters fits the 128-byte field, one of
    // 128 is refused. Cutting it instead would make the record name a different file.
    if (fileName.size() >= kPathField || uuid.size() >= kUuidField) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The clip's path or uuid does not fit the upload record");
        return;
    }
    RtspNewClip clip{fileName, uuid, deviceId, deviceType, scenario, captureTime, fps, format};
    RtspUpload_SendMessageToMq(encodeRtspNewClip(clip), kRecordSize);
}

// Checks the answer on the caller's thread, then queues the raw bytes rather than the decoded
// texts; the upload thread decodes them again with the same function. The check also guarantees
// that data holds the kVideoPublishResponseSize bytes copied below.
void RtspUpload::SendUrlResponseToOfflineRtspUpload(const uint8_t *data, uint32_t length)
{
    std::string uuid;
    std::string url;
    std::string error;
    if (!decodeVideoPublishResponse(data, length, uuid, url, error)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Video publish response refused (%u bytes): %s", length, error.c_str());
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SendUrlResponseToOfflineRtspUpload: videoUuid [%s] rtspUrl [%s]", uuid.c_str(),
               CurlW_LoggableUrl(url.c_str()).c_str());
    sRtspUploadMsg record{};
    put32(record.bytes, RTSP_MSG_URL_RESPONSE);
    std::memcpy(record.bytes + 4, data, kVideoPublishResponseSize);
    RtspUpload_SendMessageToMq(record, kRecordSize);
}

void RtspUpload::SendConnectionRestoreToOfflineRtspUpload()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SendConnectionRestoreToOfflineRtspUpload");
    sRtspUploadMsg record{};
    put32(record.bytes, RTSP_MSG_CONNECTION_RESTORED);
    RtspUpload_SendMessageToMq(record, kRecordSize);
}

void RtspUpload::SendSecurityChangeToOfflineRtspUpload(uint32_t scenario)
{
    sRtspUploadMsg record{};
    put32(record.bytes, RTSP_MSG_SECURITY_CHANGE);
    put32(record.bytes + 4, scenario);
    RtspUpload_SendMessageToMq(record, kRecordSize);
}

// Meant for a request's timer: it posts the uuid and leaves the request itself alone, so the map
// stays with the upload thread. By the time the record is read the request may have been erased,
// which handleRecord() allows for.
void RtspUpload::SendGetUrlTimeoutToOfflineRtspUpload(const std::string &uuid)
{
    sRtspUploadMsg record{};
    put32(record.bytes, RTSP_MSG_GET_URL_TIMEOUT);
    std::memcpy(record.bytes + 4, uuid.data(), std::min(uuid.size(), kUuidField - 1));
    RtspUpload_SendMessageToMq(record, kRecordSize);
}

// Translates a security state message into the scenario that clips waiting under 24 will take on:
// 22 for a disarm, 8 for an alarm. Other codes are ignored. The code is the second 32-bit word of
// the payload, which is why at least 8 bytes are required.
void RtspUpload::InternalMqttMsgHandler(const vtl_payload_view &message)
{
    if (message.topicId != TOPIC_MULTICAST_SECURITY_UPDATE_STATE || message.command != 1 ||
        message.length < 2 * sizeof(uint32_t) || message.data == nullptr) {
        return;
    }
    const uint32_t code = get32(message.data + 4);
    if (code == SECURITY_UPDATE_TO_DISARM_STATE_CMD) {
        SendSecurityChangeToOfflineRtspUpload(22);
    } else if (code == SECURITY_UPDATE_TO_ALARM_STATE_CMD) {
        SendSecurityChangeToOfflineRtspUpload(8);
    }
}

// Handles one record at a time, so the handlers need no lock on m_Requests. The price is that a
// slow handler, such as a series of upload attempts, keeps later records in the queue.
void RtspUpload::RtspUploadThread()
{
    pthread_setname_np(pthread_self(), "rtspUpload"); // a name tells it in a thread list
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RtspUploadThread started");
    for (;;) {
        uint8_t buffer[kRecordSize];
        // mq_receive() fails with EMSGSIZE when the buffer is smaller than the queue's message
        // size, so the buffer uses the same kRecordSize the queue was created with.
        const ssize_t n = mq_receive(m_Mq, reinterpret_cast<char *>(buffer), sizeof buffer, nullptr);
        if (n < 0) {
            // An interrupted wait is simply repeated. Other errors may persist, and the short
            // sleep keeps the loop from spinning and flooding the log.
            if (errno != EINTR) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to read the RTSP upload queue: %s", std::strerror(errno));
                board_sleepMs(10);
            }
            continue;
        }
        handleRecord(buffer, static_cast<size_t>(n));
        // Publishes the number of waiting requests after each record, so that it can be read
        // without touching the map.
        m_waiting.store(m_Requests.size());
    }
}

void RtspUpload::handleRecord(const uint8_t *bytes, size_t length)
{
    const RtspUploadRecord r = decodeRtspUploadMsg(bytes, length);
    if (!r.error.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RTSP upload record refused: %s", r.error.c_str());
        return;
    }
    switch (r.type) {
    case RTSP_MSG_NEW_REQUEST:
        newRtspRequestHandler(r.clip);
        break;
    case RTSP_MSG_URL_RESPONSE:
        urlResponseMsgHandler(r.uuid, r.url);
        break;
    case RTSP_MSG_CONNECTION_RESTORED:
        connectionRestoreMsgHandler();
        break;
    case RTSP_MSG_SECURITY_CHANGE:
        securityChangeMsgHandler(r.scenario);
        break;
    case RTSP_MSG_GET_URL_TIMEOUT: {
        // The timeout can arrive after its request was uploaded and erased; the lookup then finds
        // nothing and the record is dropped.
        auto it = m_Requests.find(r.uuid);
        if (it != m_Requests.end()) {
            it->second->getUrlTimedOut();
        }
        break;
    }
    default:
        break;
    }
}

// Registers a clip and starts its session. A result of 0 means the outcome is still open and
// nothing is reported yet; other results go to HandleRtspReturnCode(). An exception is turned into
// -1 so that it does not end the upload thread.
void RtspUpload::newRtspRequestHandler(const RtspNewClip &c)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "newRtspRequestHandler fileName [%s] uuid [%s] deviceId [%d] deviceType [%x] fps [%d] format [%d]",
               c.fileName.c_str(), c.uuid.c_str(), c.deviceId, c.deviceType, c.fps, c.format);
    int result = 0;
    try {
        // A uuid already in the map keeps its existing request: the values of the new record are
        // not taken over, and the session is started on the old one.
        auto inserted = m_Requests.emplace(c.uuid, nullptr);
        if (inserted.second) {
            try {
                inserted.first->second = std::make_unique<RtspRequest>(c.fileName, "", c.uuid, c.deviceId, c.deviceType,
                                                                       c.scenario, c.captureTime, c.fps, c.format);
            } catch (...) {
                // The other handlers dereference map entries without a null test, so the empty
                // entry must not stay behind when the construction throws.
                m_Requests.erase(inserted.first);
                throw;
            }
        }
        RtspRequest &request = *inserted.first->second;
        // Such a clip stays in the map without a session until securityChangeMsgHandler() gives it
        // another scenario.
        if (request.scenario() == 24) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Not uploading video of type E_SC_RULE_SECURITY waiting to disarm or alarm event");
            return;
        }
        result = request.startOfflineSession();
    } catch (const std::exception &) {
        result = -1;
    }
    if (result < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "startRtspUploadSession failed");
    }
    if (result != 0) {
        HandleRtspReturnCode(result, c.uuid);
    }
}

// Hands the address to the waiting request, which makes the first attempt at once. After a failure
// the upload is repeated here, with a pause before each attempt, until it succeeds or
// uploadAttempts() is no longer above 0. The final result alone is reported to the back end.
void RtspUpload::urlResponseMsgHandler(const std::string &uuid, const std::string &url)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "urlResponseMsgHandler videoUuid [%s] rtspUrl [%s] ", uuid.c_str(),
               CurlW_LoggableUrl(url.c_str()).c_str());
    auto it = m_Requests.find(uuid);
    if (it == m_Requests.end()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "urlResponseMsgHandler couldn't find uuid in map");
        return;
    }
    RtspRequest &request = *it->second;
    int result = request.urlResponseFromBackend(url);
    if (result != RTSP_UPLOADED) {
        m_Statistics.RtspFail();
        while (result != RTSP_UPLOADED && request.uploadAttempts() > 0) {
            board_sleepMs(kAttemptPauseMs);
            result = request.offlineRtspUpload();
        }
    }
    // This must be the last step: after a success it erases the request, and the reference above
    // is no longer valid.
    HandleRtspReturnCode(result, uuid);
}

// Starts the waiting requests again in the order of PQueueUpload. The uuids are collected first
// because settling a result can erase entries, which would invalidate an iterator running over the
// map.
void RtspUpload::connectionRestoreMsgHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Back-end connection restored: [%zu] uploads waiting", m_Requests.size());
    PQueueUpload waiting;
    for (const auto &entry : m_Requests) {
        waiting.push(entry.first, entry.second->scenario(), entry.second->captureTime());
    }
    while (!waiting.empty()) {
        const std::string uuid = waiting.popPQueue();
        auto it = m_Requests.find(uuid);
        // Scenario 24 clips are passed over; a restored connection does not release them.
        if (it == m_Requests.end() || it->second->scenario() == 24) {
            continue;
        }
        const int result = it->second->startOfflineSession();
        if (result < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "startRtspUploadSession failed");
        }
        // An upload with a kept address, or a clock fault, is settled here.
        if (result != 0) {
            HandleRtspReturnCode(result, uuid);
        }
    }
}

// Releases the clips held under scenario 24. As in connectionRestoreMsgHandler(), the uuids are
// gathered before any session starts, since a success erases its entry. Other requests are not
// touched.
void RtspUpload::securityChangeMsgHandler(uint32_t scenario)
{
    std::vector<std::string> waiting;
    for (const auto &entry : m_Requests) {
        if (entry.second->scenario() == 24) {
            waiting.push_back(entry.first);
        }
    }
    for (const std::string &uuid : waiting) {
        // Operator [] creates no entry here: the uuids were just read from the map, and handling
        // one of them erases no other.
        RtspRequest &request = *m_Requests[uuid];
        // Set before the session starts, so a second security change no longer finds this clip,
        // and a later restart ranks it under its new scenario.
        request.setScenario(scenario);
        const int result = request.startOfflineSession();
        if (result < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "startRtspUploadSession failed");
        }
        // On an alarm whose session has started but is not settled, a status of 0 is reported
        // under the former scenario 24. The final result follows later under the new scenario.
        if (result == 0 && scenario == 8) {
            BackendReport::getInstance()->videoUploadStatus(request.deviceId(), request.deviceType(), uuid, 24, 0);
        }
        if (result != 0) {
            HandleRtspReturnCode(result, uuid);
        }
    }
}

// Reports a settled result and updates the statistics. A success removes the request; a failed one
// stays in the map, so a later restored connection can start it again. An unknown uuid is ignored,
// as happens when constructing the request failed.
void RtspUpload::HandleRtspReturnCode(int result, const std::string &uuid)
{
    auto it = m_Requests.find(uuid);
    if (it == m_Requests.end()) {
        return;
    }
    const RtspRequest &request = *it->second;
    const int status = RtspErrorToJsonEvent(result);
    // The report comes before the erase below because request refers into the map entry.
    BackendReport::getInstance()->videoUploadStatus(request.deviceId(), request.deviceType(), uuid, request.scenario(),
                                                    static_cast<uint32_t>(status));
    if (result == RTSP_UPLOADED) {
        m_Statistics.RtspSuccess();
        m_Requests.erase(it);
    } else {
        m_Statistics.RtspFail();
    }
}

// Chooses the status for the back end. After an upload, an error number found in the log is still
// passed on, and an unreadable log counts as 0. After a failed command the number from the log is
// used as it is. Other results have no log to consult and give 899.
int RtspUpload::RtspErrorToJsonEvent(int result)
{
    if (result == RTSP_UPLOADED) {
        const int n = getErrorNumberFromFfmpegLogFile();
        return n < 0 ? 0 : n;
    }
    if (result == RTSP_COMMAND_FAILED) {
        return getErrorNumberFromFfmpegLogFile();
    }
    return 899;
}

// Finds the number of the last line that contains "failed: " and three digits from 400 to 599;
// within a line the first match counts. The lines "failed: 404" and then "failed: 503" give 503.
// Without such a line the result is 0.
int RtspUpload::errorNumberInLog(const std::string &text)
{
    static const std::regex status("[4-5]\\d\\d", std::regex::ECMAScript);
    int found = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline is examined too.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        std::smatch m;
        if (line.find("failed: ") != std::string::npos && std::regex_search(line, m, status)) {
            found = std::stoi(m.str());
        }
        start = end + 1;
    }
    return found;
}

// Tells two cases apart: -1 when the log cannot be opened, 0 when it was read but holds no error
// number. RtspErrorToJsonEvent() relies on the difference.
int RtspUpload::getErrorNumberFromFfmpegLogFile()
{
    std::ifstream log(boardenv::path(kFfmpegOutputLog), std::ios::binary);
    if (!log.is_open()) {
        return -1;
    }
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return errorNumberInLog(text);
}
