// The camera base: capture requests and records, the video-ready match, the
// hand-over to the upload, security classification, tamper and battery
// flags, stored clips, and the counters every camera shares.
#include "cameras/Cameras.h"

#include "BackendReports/BackendReport.h"
#include "DataUpload/DataUpload.h"
#include "DataUpload/DataUploadUtils.h"
#include "DevMgr.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "SecurityMdl/SecurityMdl.h"
#include "board_seams.h"
#include "boardenv.h"
#include "db_PanelConfig.h"
#include "frontd_vtl.h"
#include "kitcore_state.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_ignoreLists.h"
#include "shmem_runtimeFlags.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>

namespace {

constexpr uint16_t kSession = 4095;
// This token and the next are the last part of the retry key, after the camera's rf id and device
// type. They differ so that stopping the take-video retries leaves a running get-video retry of
// the same camera alone.
constexpr uint16_t kTokenTakeVideo = 9;
constexpr uint16_t kTokenGetVideo = 10;
// A request 9 s after the last accepted one is a repeat, one after 10 s is a new request.
constexpr time_t kRepeatWindowSec = 10;
constexpr time_t kBatteryRemoveWindowSec = 2;
// Serves two checks in seconds: the age in a QMVEP's video-ready notice and the time a record has
// been on the list. It is the same span as the 900000 ms the clean-up timer grows by per record.
constexpr time_t kOldRecordSec = 900;
constexpr long kCleanUpPerRecordMs = 900000;
constexpr uint32_t kServerAckLength = 192;
constexpr uint32_t kMaxDetectorId = 128;

/* Command 31 (video server acknowledgement). */
constexpr size_t kAckRecordAt = 148;
// These four bytes lie inside the record that starts at 148: 148 + 12 + 11 * 4 = 204, the word
// SendServerAckPosese reads as values[11]. On a failed upload the same word is compared with 1 as
// the dial sequence.
constexpr size_t kAckDialSequenceAt = 204;
// The record is read up to its byte 61, so a message must hold 148 + 62 = 210 bytes before any
// field is taken from it.
constexpr size_t kAckLength = kAckRecordAt + 62;

// Copies the bytes because a field may start at any offset, where a direct uint32_t read could be
// misaligned. The value is in the board's own byte order, and the caller must have checked that at
// + 4 bytes exist.
uint32_t readU32(const uint8_t *data, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, data + at, sizeof v);
    return v;
}

bool isPulseAlarm(dev_mgmt_ovar_events_enum event)
{
    return event == PULSE_ALARM_1_EVENT || event == PULSE_ALARM_2_EVENT;
}

// A scenario without a profile counts as disabled, so an alarm of that kind records nothing.
bool profileEnabled(uint32_t scenario)
{
    const videoprofiles_tbl_t *p = videoProfileOf(scenario);
    return p != nullptr && p->videoProfiles_enable != 0;
}

// Without shared memory the setting counts as off. The callers here pair it with the QMVEP device
// type, so it changes nothing for the other models.
bool semiArmAware()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area != nullptr && area->videoProfileSettings.videoProfiles_semiArmAware != 0;
}

} // namespace

// Counts the records out of the pools of all cameras together. The shared "video transferring"
// flag goes up with each record taken and comes down when this count reaches 0, so each path that
// takes or frees a record must keep it right.
std::atomic<uint8_t> Cameras::m_camerasTakingVideo{0};
// Stays 0 until the first increment and then runs from 1 to 254.
std::atomic<uint8_t> Cameras::m_videoGroupNumber{0};
// 0 means that no upload try is noted. noteUploadTry fills it only when it is 0, and a successful
// server acknowledgement sets it back.
std::atomic<time_t> Cameras::lastUploadTry{0};

Cameras::Cameras(uint8_t rfId)
    : Device(rfId), m_videoInfoPool(std::make_unique<ObjectPool<VideoInfo>>(kRecordsPerCamera))
{
    m_groupOffset = RFDETECTORS_GLOBAL_ID_OFFSET;
    SetIsWorDevice(true);
    // Takes the starting state from the partition, because ArmHandler and DisarmHandler send the
    // camera a message only when the wanted state differs from this one.
    m_armState = IsOnePartitionInArm(getGlobalId()) ? kArmed : kDisarmed;
    Cameras::SetAssociatedToSecurity();
}

Cameras::~Cameras()
{
    // The records' timers stop waiting for the registry from here on; the
    // upload forgets the camera's records before they go with the pool.
    m_destroying = true;
    DataUpload::getInstance()->forgetCamera(this);
    // Records still out will not come back through returnVideoInfoToPool, so their share of the
    // common count is taken off here. The number must be read before the pool goes.
    const unsigned out = m_videoInfoPool->inUse();
    // The test for a count above 0 keeps the 8-bit counter from wrapping round to 255.
    for (unsigned i = 0; i < out && m_camerasTakingVideo.load() > 0; ++i) {
        --m_camerasTakingVideo;
    }
    // The flag is cleared only when this camera had records out and no other camera holds one;
    // otherwise a clip of another camera would lose its flag.
    if (out != 0 && m_camerasTakingVideo.load() == 0) {
        vtldb_setIsVideoTransfering(0);
    }
    // The list holds plain pointers to records the pool owns, so it is emptied before the pool is
    // destroyed.
    m_videoInfoList.clear();
    m_videoInfoPool.reset();
}

// May be null when there is no configuration for the rf id; the callers here test for that and
// fall back to the plain case, such as not perimeter or not arm-aware.
const rfdetectors_tbl_t *Cameras::detector() const
{
    return detectorRecord(getRfId());
}

bool Cameras::isPerimeterCamera() const
{
    const rfdetectors_tbl_t *d = detector();
    return d != nullptr && d->zoneMode.scenario_perimetral != 0;
}

// Turns the scenario into the messenger's video type and reports a fault for this camera. The
// codes used here are 4 when the wait for a video-ready ran out, 6 from sendVCFLastVideoSession,
// and 10 when a capture or fetch could not be started.
void Cameras::reportVideoFault(uint32_t scenario, uint32_t code)
{
    Device::delayedVcfPoseseHandler(getGlobalId(), VideoInfo::convertVideoTypeToMessengerType(scenario), code,
                                    kSession);
}

// ---- Radio helpers of the models -------------------------------------------------------------

uint32_t Cameras::fillHeader(mdl_ovar_msg_type &m, uint8_t opcode, uint8_t subOpcode, uint32_t payloadLength,
                             bool wakeUp, bool waitAck, uint8_t urgent, uint8_t type)
{
    // Without a handler the message is left as it was and 2 is returned, so the caller must look
    // at the result before it sends the message.
    if (getHandler() == nullptr) {
        return 2;
    }
    const uint32_t serial = getFullDeviceSerial();
    // A type of 0 means the camera's own device type. The serial goes in twice, as its low byte
    // and whole: 0x12345678 gives 0x78 and the full number.
    return getHandler()->deviceRfMessage_FillHeaderMsg2Send(
        &m, opcode, subOpcode, m_protocol, getRfId(), type != 0 ? type : static_cast<uint8_t>(getDeviceType()),
        static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, urgent, serial, wakeUp, waitAck, payloadLength,
        RF_MSG_TYPE_CMD, static_cast<E_deviceRfMessage_msgTokenNumber>(0));
}

// Puts the message on radiod's queue once. Nothing repeats it from here, so a message that must
// get through to the camera goes by startRetry instead.
int Cameras::sendDirect(const mdl_ovar_msg_type &m, const char *sender)
{
    if (PERIPHD_SendDirectlyToRadiodQueue(sender, 0, &m, sizeof m) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s: the message to radiod was not sent", sender);
        return -1;
    }
    return 0;
}

// The rf id and device type are part of the key, so the same token on two cameras names two
// separate retries.
uint32_t Cameras::retryKey(uint16_t token) const
{
    return DeviceRfMessageAppRetry::makeKey(getRfId(), static_cast<uint8_t>(getDeviceType()), token);
}

void Cameras::startRetry(const mdl_ovar_msg_type &m, uint16_t token, uint32_t firstSec, uint32_t firstAttempts,
                         bool linear, uint32_t unitSec, uint32_t maxRetries)
{
    DeviceRfMessageAppRetry *retry = DeviceRfMessageAppRetry::getInstance();
    // An earlier run under this key is ended first, so the new message replaces the old one and
    // does not compete with it.
    retry->StopRetrying(retryKey(token));
    retry->StartRetrying(m, retryKey(token), 0, firstSec, firstAttempts, linear ? 1 : 0, unitSec, maxRetries,
                         nullptr);
}

void Cameras::stopRetry(uint16_t token)
{
    DeviceRfMessageAppRetry::getInstance()->StopRetrying(retryKey(token));
}

// With note set, an accepted request starts a new 10 s window; without it the caller only asks. A
// repeat does not move the time, so a steady stream of requests still gets one through every 10 s.
// A stored time later than now, after the clock was set back, does not block a request.
bool Cameras::isRepeatedTakeVideo(bool note)
{
    const time_t now = board_time();
    if (m_lastTakeVideoTime != 0 && m_lastTakeVideoTime <= now && now - m_lastTakeVideoTime < kRepeatWindowSec) {
        return true;
    }
    if (note) {
        m_lastTakeVideoTime = now;
    }
    return false;
}

uint16_t Cameras::eventToken(const S_Radiod_Event *event)
{
    // The low byte comes first: the bytes 0x34 0x12 give the token 0x1234.
    return static_cast<uint16_t>(event->data[RADIOD_EVENT_TOKEN_AT] | event->data[RADIOD_EVENT_TOKEN_AT + 1] << 8);
}

// Eight upper-case hex digits with leading zeros, so 0xAB12 becomes 0000AB12; the ninth byte holds
// the terminator.
std::string Cameras::serialText(uint32_t serial)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", serial);
    return text;
}

std::string Cameras::referenceText(const uint8_t *reference)
{
    const char *text = reinterpret_cast<const char *>(reference);
    // Takes at most 12 characters and stops at a zero byte before that, so the reference does not
    // have to be terminated.
    return std::string(text, strnlen(text, 12));
}

bool Cameras::firmwareAtLeast(uint8_t major, uint8_t minor) const
{
    const Devices_s *r = row();
    if (r == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Shared memory is NULL");
        return false;
    }
    const uint8_t version = r->constData.CD_softwareVersion;
    // The minor version counts only when the major versions are equal. Asked for 3.5, version 4.1
    // passes and 3.4 does not. Without a device row the answer is no, which keeps a feature off
    // while the version is unknown.
    return version > major || (version == major && r->constData.CD_softwareSubVersion >= minor);
}

bool Cameras::bypassed() const
{
    return vtlutils_isZoneBypassed(getGlobalId(), 0);
}

// Rebuilds the tamper summary from the single flags. With clearFront the front flag is dropped and
// only an open back remains in the summary; otherwise either one sets it. The refresh is published
// only if a tamper is left and the caller wants it.
void Cameras::initTamperSummary(bool clearFront, bool refreshLed)
{
    bool tampered = false;
    modifyStatus([&](deviceStatus_s &s) {
        if (clearFront) {
            s._isTampered = 0;
            s._tamperSummary = s._tamperBack;
        } else {
            s._tamperSummary = s._tamperBack != 0 ? s._tamperBack : s._isTampered;
        }
        tampered = s._tamperSummary != 0;
    });
    if (tampered && refreshLed) {
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
    }
}

// ---- Take video ------------------------------------------------------------------------------

int Cameras::TakeVideoHandler(uint32_t scenario, bool allCamerasRequest, uint8_t user)
{
    // A camera that is uploading is refused with -1, which InternalMqttMsgHandler reports as a
    // fault. A repeated request below gets 0 instead, because the capture it asks for is already
    // under way and no fault should go out.
    if (DataUpload::getInstance()->GetCurrentDeviceDataUpload() == getRfId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Take Video Handler DevId [%d] currently in file transfer\n", getRfId());
        return -1;
    }
    if (isRepeatedTakeVideo(true)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ignore multiple take video commands");
        return 0;
    }
    const uint8_t token = GenerateVideoToken();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TakeVideoHandler DevId [%d] type [%x] token [%x] Video Type [%d] UserId [%d]",
               getRfId(), getDeviceType(), token, scenario, user);
    // The record is queued before the radio message goes out, so that the camera's video-ready
    // finds its token on the list. Size and clip id are 0 until that notice fills them in.
    VideoInfo *record = InsertVideoInfoToInfoList(scenario, 0, token, 0, false, m_packetSize, allCamerasRequest, user);
    if (record == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to insert video info to queue");
        return -1;
    }
    return SendRfMsgTakeVideo(record);
}

// The base accepts this form of request and does nothing, with 0 as the answer; a model that
// records this way overrides it, as Qmv does.
int Cameras::TakeVideoHandler(uint32_t, uint32_t, const std::string &, const std::string &)
{
    return 0;
}

// Puts a new record at the front of the list, so the list runs from newest to oldest and the
// searches below meet the newest match first. Null means that no record could be had, and the
// callers treat that as a failed request.
VideoInfo *Cameras::InsertVideoInfoToInfoList(uint32_t scenario, uint32_t size, uint8_t token, uint8_t videoId,
                                              bool ready, uint16_t packetSize, bool allCamerasRequest, uint8_t userId)
{
    try {
        // A full list gives up its oldest record, at the back, which also frees a place in the
        // pool.
        if (m_videoInfoList.size() >= kRecordsPerCamera) {
            VideoInfo *oldest = m_videoInfoList.back();
            m_videoInfoList.pop_back();
            returnVideoInfoToPool(oldest);
        }
        VideoInfo *record = getVideoInfoFromPool();
        // The pool can be empty while the list has room: records handed to the upload have left
        // the list but were not returned to the pool at that point.
        if (record == nullptr) {
            return nullptr;
        }
        record->setVideoInfo(this, scenario, size, token, videoId, ready, IsOnePartitionInAlarm(getGlobalId()),
                             m_packetsPerFrame, packetSize, allCamerasRequest, userId);
        // A clip that is already known is marked ready at once, so ExtractReadyVideo can pick it
        // up without a notice from the camera.
        if (ready) {
            record->UpdateVideoInfoReady(videoId, size);
        }
        m_videoInfoList.push_front(record);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "VideoInfo: InsertVideoInfoToInfoList Token [%x], videoId [%d]", token,
                   videoId);
        return record;
    } catch (const std::exception &) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "videoInfo NULLPTR");
        return nullptr;
    }
}

// Builds on the other overload, so the same limits on list and pool apply. The stream details are
// added afterwards, and only if a record was made.
VideoInfo *Cameras::InsertVideoInfoToInfoList(uint32_t scenario, uint32_t size, uint8_t token, uint8_t videoId,
                                              uint32_t fps, uint32_t videoFormat, const std::string &rtspUrl,
                                              const std::string &videoUuid)
{
    VideoInfo *record = InsertVideoInfoToInfoList(scenario, size, token, videoId, false, m_packetSize, false, 0);
    if (record != nullptr) {
        record->fps = fps;
        record->videoFormat = videoFormat;
        record->rtspUrl = rtspUrl;
        record->videoUuid = videoUuid;
    }
    return record;
}

// Counts down within the upper half of a byte: 200 gives 199, while 128 would give 127 and starts
// again at 254. Each token therefore has its top bit set.
uint8_t Cameras::GenerateVideoToken()
{
    uint8_t next = static_cast<uint8_t>(m_videoToken - 1);
    if (next < 128) {
        next = 254;
    }
    m_videoToken = next;
    return next;
}

// ---- Records ---------------------------------------------------------------------------------

VideoInfo *Cameras::getVideoInfoFromPool()
{
    // Takes a record and does the shared bookkeeping with it; null, with nothing changed, when the
    // pool is empty. returnVideoInfoToPool is its counterpart.
    VideoInfo *record = m_videoInfoPool->getResource();
    if (record != nullptr) {
        vtldb_setIsVideoTransfering(1);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "m_camerasTakingVideo++ [%d]", m_camerasTakingVideo.load());
        const uint8_t count = ++m_camerasTakingVideo;
        // The timer is armed anew for all records now out, 15 minutes each: with three of them it
        // runs for 2700000 ms, or 45 minutes.
        DevMgr::getInstance().ArmVideoReadyTimer(kCleanUpPerRecordMs * count);
    }
    return record;
}

void Cameras::returnVideoInfoToPool(VideoInfo *record)
{
    // Refuses null and records of another camera's pool before any count changes; counting those
    // down would clear the shared flag while a clip is still in use.
    if (record == nullptr || !m_videoInfoPool->owns(record)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "return resource to wrong pool");
        return;
    }
    // A record back in its pool waits for no video-ready.
    record->DisarmVideoReadyTimer();
    m_videoInfoPool->returnResource(record);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Enter returnVideoInfoToPool with m_camerasTakingVideo [%d]",
               m_camerasTakingVideo.load());
    // Guards the 8-bit counter, which the destructor of another camera may also be lowering,
    // against a step below 0.
    if (m_camerasTakingVideo.load() > 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "m_camerasTakingVideo-- [%d]", m_camerasTakingVideo.load());
        // The last record to come back, from whichever camera, ends the transfer state for the
        // whole board.
        if (--m_camerasTakingVideo == 0) {
            vtldb_setIsVideoTransfering(0);
        }
    }
}

// Compares addresses and does not look into the record, so it can be asked about a pointer whose
// record may already have left the list.
bool Cameras::holds(const VideoInfo *record) const
{
    for (const VideoInfo *r : m_videoInfoList) {
        if (r == record) {
            return true;
        }
    }
    return false;
}

bool Cameras::handleOf(const VideoInfo *record, PoolHandle &handle)
{
    return m_videoInfoPool->handleOf(record, handle);
}

// Takes the record off the list only. It still counts as in use until returnVideoInfoToPool is
// called, so a caller who drops it for good must do both.
void Cameras::removeFromList(VideoInfo *record)
{
    m_videoInfoList.remove(record);
}

uint32_t Cameras::numberOfVideos() const
{
    return static_cast<uint32_t>(m_videoInfoList.size());
}

void Cameras::IncrementTakesForRuleCnt(VideoInfo *record)
{
    // Only captures that a rule started on all cameras are counted; other kinds and null pass
    // without effect. DecrementTakesForRuleCnt tests the same, so the two stay in balance.
    if (record != nullptr && record->kind == E_SC_RULE_ALL_CAMERAS) {
        ++DataUpload::getInstance()->TakesForRuleCnt;
    }
}

void Cameras::DecrementTakesForRuleCnt(VideoInfo *record)
{
    if (record == nullptr || record->kind != E_SC_RULE_ALL_CAMERAS) {
        return;
    }
    DataUpload *upload = DataUpload::getInstance();
    uint32_t count = upload->TakesForRuleCnt.load();
    // Retries until the decrement wins against other threads and stops at 0. A failed exchange
    // reloads count, so the test is made on the fresh value.
    while (count > 0 && !upload->TakesForRuleCnt.compare_exchange_weak(count, count - 1)) {
    }
    // After the exchange count still holds the value from before the decrement, so 1 means that
    // this call brought it to 0. Just that call resumes the upload; a counter that was already 0
    // resumes nothing.
    if (count == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SendUploadResumeToDataUpload");
        upload->SendUploadResumeToDataUpload();
    }
}

void Cameras::incrementVideoGroupNumber()
{
    uint8_t current = m_videoGroupNumber.load();
    // 253 gives 254, and 254 goes back to 1, so 0 does not return once counting has begun. The
    // exchange loop keeps two cameras from losing an increment.
    while (!m_videoGroupNumber.compare_exchange_weak(current, current >= 254 ? 1 : static_cast<uint8_t>(current + 1))) {
    }
}

// Keeps the first try since the last success; later tries find a value and leave it. The failure
// report counts its minutes from this time.
void Cameras::noteUploadTry(time_t now)
{
    time_t none = 0;
    lastUploadTry.compare_exchange_strong(none, now);
}

// The counter lives in shared memory, so all cameras of this kind draw from one sequence. 200
// gives 199; 128 and 0 both lead to 254. Without shared memory the stored value is taken as 0,
// which also gives 254.
uint8_t CamerasSd::GenerateBroadcastVideoToken()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const uint8_t stored = area == nullptr ? 0 : area->otherParameters.cameraSd_token;
    uint8_t next = static_cast<uint8_t>(stored - 1);
    // 255 stands for "any clip": never a request's token.
    if ((next & 0x80) == 0 || next == kAnyVideoToken) {
        next = 254;
    }
    vtldb_updateCameraToken(next);
    return next;
}

// ---- Video ready -----------------------------------------------------------------------------

void Cameras::stopRetryMachineTakeVideo()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Camera: Stop Retrying DevId[%d]", getRfId());
    DeviceRfMessageAppRetry::getInstance()->StopRetrying(
        DeviceRfMessageAppRetry::makeKey(getRfId(), static_cast<uint8_t>(getDeviceType()), kTokenTakeVideo));
}

void Cameras::stopRetryMachineGetVideoMsg()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Camera: Stop Get Video Retrying DevId[%d]", getRfId());
    DeviceRfMessageAppRetry::getInstance()->StopRetrying(
        DeviceRfMessageAppRetry::makeKey(getRfId(), static_cast<uint8_t>(getDeviceType()), kTokenGetVideo));
}

void Cameras::VideoReadyHandler(mdl_ovar_msg_type *message)
{
    // The notice shows that the request reached the camera, so the repeats end before any of the
    // early returns below; otherwise a dropped notice would leave the camera being asked again.
    stopRetryMachineTakeVideo();
    uint8_t token = 0;
    uint8_t videoId = 0;
    uint32_t size = 0;
    uint64_t age = 0;
    ParseVideoReadyMessage(message, token, videoId, size, age);
    // After a get for any clip, a QMVEP may answer with one that is not wanted: older than 900 s,
    // or the clip noted as the last. Such a notice is dropped with m_getVideoSent still set, so
    // the next one is checked too. An age of 900 passes, 901 does not.
    if (message->deviceType == RF_API_DEV_TYPE_QMVEP && m_getVideoSent &&
        (age > static_cast<uint64_t>(kOldRecordSec) || static_cast<int32_t>(videoId) == m_lastVideoId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Old Video scenrio for QMVEP - Stop transfer process");
        return;
    }
    m_getVideoSent = false;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "~~~~~~~~~~~~~ VideoReadyHandler TokenNum [%x] videoId [%d] videoSize [%d] ~~~~~~~~~~~~~~~~", token,
               videoId, size);
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area != nullptr && area->controlPanelMirelParams.panelinstalledasmirel != 0 &&
        area->controlPanelMirelParams.MirelStarted != 0) {
        const uint32_t clip[2] = {1, 0};
        if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_POWER_MANAGER_MIREL_TOPIC), sizeof clip, MOD_NAME, 1,
                                    TOPIC_POWER_MANAGER_MIREL_TOPIC, clip) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The clip was not counted for the battery bank");
        }
    }
    // A notice without content matches no record. The waiting record stays on the list, and its
    // own timer decides what becomes of it.
    if (size == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "Video ready was not associated to any video info because video size is less then 0");
        return;
    }
    // The clip is matched in three steps: by its token, then by a record that waits for a clip the
    // camera took by itself, and last by making a new alarm record for an armed camera.
    if (UpdateVideoReady(token, videoId, size) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "videoInfo token not found for Video ID = %d, videoSize = %d", videoId, size);
        if (unknownVideoReadyTokenHandler(videoId, size) == -1) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Video ready was not associated to any video info");
            // 0 means that no record was made. The clip then goes to the upload as an existing
            // one, described by size, token, id and camera, and there is nothing on the list to
            // hand on.
            if (setSecurityVideoReadyNotInList(token, videoId, size) == 0) {
                const sExistingInfoMsgPayload existing{size, token, videoId, getRfId(),
                                                       static_cast<uint8_t>(getDeviceType())};
                if (DataUpload::getInstance()->SendExistingVideoInfoToDataUpload(existing) != 0) {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send existing video to DataUpload");
                }
                return;
            }
        }
    }
    handOnReadyVideo(token, videoId);
}

// Decides whether a ready clip may leave now: it was asked for by a user, the panel or the clip is
// in alarm, or a partition of the camera is armed. Otherwise it waits on the list, where a later
// alarm sends a security clip on and a disarm can drop it.
void Cameras::handOnReadyVideo(uint8_t token, uint8_t videoId)
{
    if (IsVideoOnDemand(videoId) || IsPanelInAlarm() || IsCapturedInAlarm(token, videoId) ||
        IsOnePartitionInArm(getGlobalId())) {
        ExtractReadyVideo(videoId);
    }
}

int Cameras::UpdateVideoReady(uint8_t token, uint8_t videoId, uint32_t size)
{
    // The newest record with the token gets the clip. A second notice for the same record is
    // logged and then overwrites the id and size.
    for (VideoInfo *r : m_videoInfoList) {
        if (r->videoToken != token) {
            continue;
        }
        if (r->videoReady) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Already received VideoReady for device DevId[%d] VideoID[%d] Token[%x]\n",
                       getRfId(), videoId, token);
        }
        r->UpdateVideoInfoReady(videoId, size);
        return 0;
    }
    return -1;
}

void Cameras::ExtractReadyVideo(uint8_t videoId)
{
    for (auto it = m_videoInfoList.begin(); it != m_videoInfoList.end();) {
        VideoInfo *r = *it;
        if (!r->videoReady || r->videoId != videoId) {
            ++it;
            continue;
        }
        // The record leaves the list before it is sent, since from then on the upload works with
        // it. Each ready record with this id goes, not just the first.
        it = m_videoInfoList.erase(it);
        if (DataUpload::getInstance()->SendVideoInfoToDataUpload(r) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to DataUpload::getInstance().SendVideoInfoToDataUpload VideoInfo");
        }
    }
}

bool Cameras::IsVideoOnDemand(uint8_t videoId)
{
    for (const VideoInfo *r : m_videoInfoList) {
        if (r->videoId == videoId && isOnDemandScenario(r->kind)) {
            return true;
        }
    }
    return false;
}

// Finds a home for a clip whose token no record has, and returns -1 if there is none. A
// semi-arm-aware QMVEP gives it to the newest record of any kind; other cameras need a security
// record that is still waiting.
int Cameras::unknownVideoReadyTokenHandler(uint8_t videoId, uint32_t size)
{
    const rfdetectors_tbl_t *d = detector();
    const bool armAware = d != nullptr && d->rfDetectors_cameraParams_armAwareness != 0;
    const bool semiArm = semiArmAware() && getDeviceType() == RF_API_DEV_TYPE_QMVEP;
    for (VideoInfo *r : m_videoInfoList) {
        // An arm-aware camera records by itself, so its token cannot be known beforehand. A record
        // for a specific video waits in the same way and does not need arm awareness.
        const bool waiting =
            IsSecurityVideoScenario(r->kind) && !r->videoReady && (armAware || r->kind == E_SC_SPECIFIC_VIDEO);
        if (waiting || semiArm) {
            return UpdateVideoReady(r->videoToken, videoId, size);
        }
    }
    return -1;
}

// Treats a clip nobody asked for as an alarm when the camera was armed. Returns 1 if it made a
// ready record for the clip, and 0 if the camera was not armed or no record could be had.
int Cameras::setSecurityVideoReadyNotInList(uint8_t &token, uint8_t &videoId, uint32_t &size)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Cameras: setSecurityVideoReadyNotInList videoToken [%x] videoId [%d] videoSize [%d]", token, videoId,
               size);
    if (!isCameraDeviceArmed()) {
        return 0;
    }
    const bool perimeter = isPerimeterCamera();
    for (devicePartitionInformation_t info : GetDevicePartitionStateAndId(getGlobalId())) {
        DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_NONE;
        const sec_cmd command = ConvertDeviceEventToSecurityEvent(PULSE_ALARM_2_EVENT);
        // Each partition of the camera is judged on its own, so one clip can be an alarm in one
        // partition and mean nothing in another.
        if (!IsThisSecurityEvent(command, PULSE_ALARM_2_EVENT, info, kind)) {
            continue;
        }
        // On a perimeter camera the clip itself serves as the alarm, and the security module takes
        // it from there. In the other cases the detection is reported directly, and a report that
        // succeeds in a disarmed or armed partition also queues a message for that partition.
        if (perimeter && info.partition == PARTITION_PERIMETER && isCPInDisarmOrArm()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The Video Ready is used as alarm, sending update to Security Process");
            SecurityMdl::getInstance()->processSecurityEvent(PULSE_ALARM_2_EVENT, this);
        } else if (DetectionSrfSrtPoseseHandler(PULSE_ALARM_2_EVENT, info, command, kind) != 0 &&
                   (info.state == STATE_DISARM || info.state == STATE_ARM)) {
            vtldb_updateWinOnTimeStampOnEvent(1);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: setSecurityVideoReadyNotInList - IGC Posese for partition %d",
                       info.partition);
            DevMgr::getInstance().AddIgcMessage(info.partition);
        }
    }
    // One record is made after the loop, however many partitions took part. It is marked ready, so
    // VideoReadyHandler can hand it on straight away.
    const VideoInfo *record = InsertVideoInfoToInfoList(perimeter ? E_SC_PERIMETER_ALARM : E_SC_ALARM, size, token,
                                                        videoId, true, m_packetSize, false, 1);
    return record != nullptr ? 1 : 0;
}

bool Cameras::IsCapturedInAlarm(uint8_t token, uint8_t videoId)
{
    for (const VideoInfo *r : m_videoInfoList) {
        if (r->videoReady && r->videoToken == token && r->videoId == videoId) {
            return r->isTakenInAlarm;
        }
    }
    return false;
}

// True only if a partition is armed or in alarm and the camera is one that records by itself:
// arm-aware, or a QMVEP with semi-arm awareness switched on.
bool Cameras::isCameraDeviceArmed()
{
    const uint8_t gid = getGlobalId();
    const rfdetectors_tbl_t *d = detector();
    const bool aware = (d != nullptr && d->rfDetectors_cameraParams_armAwareness != 0) ||
                       (semiArmAware() && getDeviceType() == RF_API_DEV_TYPE_QMVEP);
    if ((IsOnePartitionInArm(gid) || IsOnePartitionInAlarm(gid)) && aware) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "CP is in Arm or in Alarm and Camera is Armware / Semiarm device Id = %d Type = %d", getRfId(),
                   getDeviceType());
        return true;
    }
    return false;
}

int Cameras::MissingVideoReadyHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras::MissingVideoReadyHandler");
    // The front of the list is the newest record. An empty list gives id 0, which matches no
    // record.
    const uint8_t videoId = m_videoInfoList.empty() ? 0 : m_videoInfoList.front()->videoId;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "~~~~~~~~~~~~~ MissingVideoReadyHandler videoId [%d] videoSize [%d] ~~~~~~~~~~~~~~~~", videoId, 0);
    m_getVideoSent = false;
    // The video id stands for the token.
    if (UpdateVideoReady(videoId, videoId, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "videoInfo token not found");
        if (unknownVideoReadyTokenHandler(videoId, 0) == -1) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Video ready was not associated to any video info");
            return 0;
        }
    }
    handOnReadyVideo(videoId, videoId);
    return 0;
}

// The argument is not used: the camera is asked for any clip it has. A failure is only logged, as
// no caller waits for a result.
void Cameras::ExtractLastVideoInfoAfterTimeout(uint8_t)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending GET VID to DeviceId [%d] VideoId [%d]", getRfId(), kAnyVideoToken);
    if (getHandler() == nullptr || getHandler()->sendVideoGetMsg(this, kAnyVideoToken) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoGetMsg failed");
    }
}

void Cameras::videoReadyTimeoutHandler(VideoInfo *record)
{
    m_getVideoSent = false;
    // The clip may have come just before the wait ran out, and its record may have gone to the
    // upload. It must then be neither reported as a fault nor returned to the pool from here.
    if (!holds(record)) {
        return;
    }
    // Reported first, because the record's kind is no longer reliable once the pool can give the
    // record out again.
    reportVideoFault(record->kind, 4);
    removeFromList(record);
    returnVideoInfoToPool(record);
}

// Works in two ways. A known id, say 12, makes a ready record that goes to the upload at once. The
// id 255 makes a record that waits while the camera is asked for any clip, and the answer comes
// back through VideoReadyHandler.
void Cameras::GetSpecificVideo(uint8_t videoId, uint32_t size, uint16_t packetSize)
{
    VideoInfo *record = InsertVideoInfoToInfoList(E_SC_SPECIFIC_VIDEO, size, kAnyVideoToken, videoId,
                                                  videoId != kAnyVideoToken, packetSize, false, 0);
    if (record == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to insert video info to queue");
        reportVideoFault(E_SC_SPECIFIC_VIDEO, 10);
        return;
    }
    if (videoId != kAnyVideoToken) {
        m_getVideoSent = false;
        // The clip is known to exist, so no video-ready will follow and the wait for one must not
        // run out while the upload has the record.
        record->DisarmVideoReadyTimer();
        ExtractReadyVideo(videoId);
        return;
    }
    // Tells VideoReadyHandler that the next notice answers this request, which is what turns on
    // its check for old QMVEP clips.
    m_getVideoSent = true;
    if (getHandler() == nullptr || getHandler()->sendVideoGetMsg(this, kAnyVideoToken) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoGetMsg failed");
    }
}

// ---- Alarms and security state changes -------------------------------------------------------

int Cameras::Alarm1Handler(bool partitionNotDisarmed)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: Alarm1Handler");
    // A perimeter camera counts as a perimeter alarm only while the perimeter partition is not
    // disarmed; otherwise the ordinary alarm profile applies.
    const uint32_t scenario =
        isPerimeterCamera() && partitionState(PARTITION_PERIMETER) != STATE_DISARM ? E_SC_PERIMETER_ALARM : E_SC_ALARM;
    // A camera that serves a detector takes no clip on its own first pulse.
    if (m_isAssociatedToSecurity) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Camera [%d] is associated to security device", getRfId());
        return 0;
    }
    if (!profileEnabled(scenario)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "videoScenario [%d] is disabled", scenario);
        return 0;
    }
    if (!partitionNotDisarmed) {
        return 0;
    }
    const rfdetectors_tbl_t *d = detector();
    if (d != nullptr && d->rfDetectors_cameraParams_armAwareness != 0) {
        // An arm-aware camera records by itself while armed: it did not know.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration mismatch!");
        ChangeArmState(true);
    } else if (TakeVideoHandler(scenario, false, 1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Couldn't send TakeVideo message, id: %d", getRfId());
        reportVideoFault(scenario, 10);
    }
    return 0;
}

// Alarm 2 comes from a camera that has recorded by itself, so no capture is requested. A record
// that accepts any clip is queued, and the camera's video-ready finds it later.
int Cameras::Alarm2Handler(bool partitionNotDisarmed)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: Alarm2Handler");
    const uint32_t scenario = isPerimeterCamera() ? E_SC_PERIMETER_ALARM : E_SC_ALARM;
    if (m_isAssociatedToSecurity) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Camera [%d] is associated to security device", getRfId());
        // Uses the unconditional form because this camera should not be recording by itself at
        // all, whatever state is stored for it.
        ChangeArmStateUnconditional(false);
        return 0;
    }
    if (!profileEnabled(scenario)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "videoScenario [%d] is disabled", scenario);
        return 0;
    }
    if (!partitionNotDisarmed) {
        // The camera acted as if armed while its partition is disarmed, so it is told the right
        // state and no record is made.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration mismatch!");
        ChangeArmState(false);
        return 0;
    }
    if (InsertVideoInfoToInfoList(scenario, 0, kAnyVideoToken, 0, false, m_packetSize, false, 1) == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to insert video info to queue");
        return -1;
    }
    return 0;
}

void Cameras::ArmHandler()
{
    // Avoids a radio message when the camera already has the state.
    if (m_armState != kArmed) {
        ChangeArmState(true);
    }
}

void Cameras::DisarmHandler()
{
    if (m_armState != kDisarmed) {
        ChangeArmState(false);
    }
    // Runs even if the camera was already disarmed, because records and a pending detection can be
    // left over without a change of state.
    clearAllNonAlarmSecurityVideos();
    pendingDetectionKind = DEVICE_DETECTION_NONE;
}

// Does the clean-up of DisarmHandler without a message to the camera, which stays armed.
void Cameras::ArmedAndIdleHandler()
{
    clearAllNonAlarmSecurityVideos();
    pendingDetectionKind = DEVICE_DETECTION_NONE;
}

void Cameras::clearAllNonAlarmSecurityVideos()
{
    for (auto it = m_videoInfoList.begin(); it != m_videoInfoList.end();) {
        VideoInfo *r = *it;
        // Clips taken in an alarm stay even if their kind is normally cleared, so a disarm right
        // after an alarm does not lose them.
        if (!isClearedOnDisarmScenario(r->kind) || r->isTakenInAlarm) {
            ++it;
            continue;
        }
        r->DisarmVideoReadyTimer();
        // Off the list before it goes back to the pool, so the list does not point at a record
        // that may be given out again. The iterator that erase returns keeps the loop valid.
        it = m_videoInfoList.erase(it);
        returnVideoInfoToPool(r);
    }
}

void Cameras::AlarmHandler()
{
    m_lastAlarmTime = board_time();
    handleAllSecurityVideos();
    BackendReport::getInstance()->SendSrfSrtPoseseHandler(pendingDetectionKind.load(), this);
}

// Passes the ready security clips to the upload and marks those still awaited. Other kinds, such
// as clips a user asked for, are left alone.
void Cameras::handleAllSecurityVideos()
{
    for (auto it = m_videoInfoList.begin(); it != m_videoInfoList.end();) {
        VideoInfo *r = *it;
        if (!IsSecurityVideoScenario(r->kind)) {
            ++it;
            continue;
        }
        if (!r->videoReady) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SetIsTakenInAlarm: videoInfo [%p]", static_cast<void *>(r));
            // The mark works later: IsCapturedInAlarm reads it when the notice comes, so the clip
            // goes out even if the alarm is over, and a disarm does not clear the record.
            r->isTakenInAlarm = true;
            ++it;
            continue;
        }
        it = m_videoInfoList.erase(it);
        if (DataUpload::getInstance()->SendVideoInfoToDataUpload(r) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to DataUpload::getInstance().SendVideoInfoToDataUpload VideoInfo");
        }
    }
}

// ---- Messages from other programs ----------------------------------------------------------

int Cameras::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data)
{
    if (data == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed, pPayload is NULL.");
        return -1;
    }
    if (topicId == TOPIC_DEVICE_MANAGER && command == PERIPHD_TAKE_VIDEO) {
        // Nine bytes are needed: byte 0, the scenario in bytes 4 to 7 and the user in byte 8. A 0
        // in byte 0 means that the request went to all cameras.
        if (length < 9) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong message payload");
            return -1;
        }
        const uint32_t scenario = readU32(data, 4);
        if (TakeVideoHandler(scenario, data[0] == 0, data[8]) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: StartTakeVideoProcess is failed\n");
            reportVideoFault(scenario, 10);
            return -1;
        }
        return 0;
    }
    if (topicId == TOPIC_DEVICE_MANAGER && command == PERIPHD_VIDEO_ACK) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: E_COMMAND_TYPE_SEND_SERVER_ACK\n");
        if (length < kAckLength || readU32(data, 8) != kServerAckLength) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong message payload");
            return -1;
        }
        // 0 is a success: the server's answer is reported, and clearing lastUploadTry ends the
        // count of failing time.
        if (readU32(data, 12) == 0) {
            SendServerAckPosese(data + kAckRecordAt);
            lastUploadTry = 0;
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Communication Fail");
            const time_t since = lastUploadTry.load();
            const time_t now = board_time();
            // Whole minutes since the first noted try, so 150 s give 2. Without a noted try, or
            // with one later than now, it is 0, which keeps the unsigned result from becoming
            // huge.
            const uint32_t minutes = since == 0 || since > now ? 0 : static_cast<uint32_t>((now - since) / 60);
            MESSENGER_SendTFCEvent(readU32(data, kAckDialSequenceAt) != 1 ? 1 : 0, 4, minutes, kSession);
        }
        return 0;
    }
    if (topicId == TOPIC_DEVICE_MANAGER) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: Not supported command\n");
        return -1;
    }
    if (topicId != TOPIC_MULTICAST_SECURITY_UPDATE_STATE) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: Not supported topic");
        return -1;
    }
    if (command != 1 || length < sizeof(Sec_mqtt_output_msg)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: upsupported security event");
        return -1;
    }
    Sec_mqtt_output_msg update;
    std::memcpy(&update, data, sizeof update);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: Command:[%s] Partition[%s]", stringFromSec_Update_cmd(update.updateCode),
               stringFromSec_partition(update.partition));
    // A camera tied to a detector must follow updates of partitions it is not in itself. For the
    // others such an update is none of their business, and they answer 0 without acting.
    if (!IsDeviceInPartition(static_cast<sec_partition>(update.partition), getGlobalId()) &&
        !m_isAssociatedToSecurity) {
        return 0;
    }
    pendingBitHandler(&update);
    switch (update.updateCode) {
    case SECURITY_UPDATE_TO_DISARM_STATE_CMD:
        DisarmHandler();
        break;
    case SECURITY_UPDATE_TO_ARM_STATE_CMD:
        ArmHandler();
        break;
    case SECURITY_UPDATE_TO_ALARM_STATE_CMD:
        AlarmHandler();
        break;
    case SECURITY_UPDATE_STATE_FAIL_CMD:
        // A failed arming changes nothing for the camera, except when the exit was stopped for
        // certification: it may already have been armed and is then treated as disarmed.
        if (update.failReason == SEC_REASON_STOP_EXIT_FOR_CERTIFICATION) {
            DisarmHandler();
        }
        break;
    // Has its own case so that this expected update is not logged as unsupported.
    case SECURITY_UPDATE_LINKED_ARM_STATE_CMD:
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: upsupported security event");
        break;
    }
    return 0;
}

// Reads id, report type, twelve 32-bit words and two closing bytes from a record of 62 bytes; the
// caller has checked that they are there. The type from 1 to 4 picks the report, and a last byte
// of 'c' suppresses it.
void Cameras::SendServerAckPosese(const uint8_t *record)
{
    const uint8_t globalId = record[0];
    const uint32_t type = readU32(record, 8);
    uint32_t values[12];
    std::memcpy(values, record + 12, sizeof values);
    const uint8_t last = record[60];
    if (record[61] == 'c') {
        return;
    }
    // The words follow the order of struct tm and its conventions: a month of 0 is January, and a
    // year of 125 is 2025. values[10] is not used.
    struct tm t {};
    t.tm_sec = static_cast<int>(values[0]);
    t.tm_min = static_cast<int>(values[1]);
    t.tm_hour = static_cast<int>(values[2]);
    t.tm_mday = static_cast<int>(values[3]);
    t.tm_mon = static_cast<int>(values[4]);
    t.tm_year = static_cast<int>(values[5]);
    t.tm_wday = static_cast<int>(values[6]);
    t.tm_yday = static_cast<int>(values[7]);
    t.tm_isdst = static_cast<int>(values[8]);
    // The offset can be negative, so the word is read as signed before it is widened: 0xFFFFF1F0
    // is -3600, one hour west.
    t.tm_gmtoff = static_cast<int32_t>(values[9]);
    const uint32_t scenario = values[11];
    switch (type) {
    case 0:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: POSESE_TYPE_DUMMY = Don't send any POSESE for VIDEO_SERVER_ACK");
        break;
    case 1:
        MESSENGER_SendVCAEvent(globalId, t, scenario, last, kSession);
        break;
    case 2:
        MESSENGER_SendVCPEvent(globalId, t, scenario, last, kSession);
        break;
    case 3:
        MESSENGER_SendVCREvent(globalId, t, scenario, last, kSession);
        break;
    case 4:
        MESSENGER_SendVCCEvent(globalId, t, scenario, last, kSession);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: unsupported POSESE TYPE");
        break;
    }
}

// ---- Security classification -------------------------------------------------------------

bool Cameras::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                  devicePartitionInformation_t &partition, DeviceDetectionSrtSrfPoseseType_t &kind)
{
    // Set first, so each return of false leaves no detection kind from an earlier partition
    // behind.
    kind = DEVICE_DETECTION_NONE;
    if (command == MAX_SEC_CMD || vtlutils_isZoneBypassed(getGlobalId(), 0)) {
        return false;
    }
    const DEVICE_ARM_TYPE_E armType = getDeviceArmType();
    // A 24-hour device counts as armed even in a disarmed partition.
    const bool armedLike = partition.state != STATE_DISARM || armType == E_DEVICE_ARM_TYPE_24_HOURS;
    if (isPulseAlarm(event)) {
        if (armedLike && !m_isAssociatedToSecurity) {
            // A walk-through camera raises an alarm only when the partition is fully armed or
            // already in alarm. In entry time its pulse is left to IsThisWTVideoCommandEvent and
            // handleSendArmAwareness.
            if (armType == E_DEVICE_ARM_TYPE_WALK_THROUGH && partition.state != STATE_ARM &&
                partition.state != STATE_ALARM) {
                return false;
            }
            kind = DEVICE_DETECTION_SRF_1;
            return true;
        }
        if (event == PULSE_ALARM_2_EVENT) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "unexpected Event message, got ALARM2 event while partition is disarmed");
        }
        return false;
    }
    if (event == BACK_TAMPER_OPEN_EVENT || event == FRONT_TAMPER_OPEN_EVENT) {
        // A tamper counts in more cases than a pulse: it is enough that PARTITION_FDN is beyond
        // disarm, as long as that partition does not ignore this device.
        return armedLike || (partitionState(PARTITION_FDN) > STATE_DISARM &&
                             vtldb_isDeviceIgnored(PARTITION_FDN, getGlobalId()) == 0);
    }
    return false;
}

bool Cameras::IsThisWTVideoCommandEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                        devicePartitionInformation_t &partition)
{
    // Covers the pulses of a walk-through camera that IsThisSecurityEvent turns down because the
    // partition is neither armed nor in alarm. A bypassed zone is out in both.
    return isPulseAlarm(event) && getDeviceArmType() == E_DEVICE_ARM_TYPE_WALK_THROUGH &&
           !vtlutils_isZoneBypassed(getGlobalId(), 0) && partition.state != STATE_ALARM &&
           partition.state != STATE_ARM && command != MAX_SEC_CMD;
}

void Cameras::handleSendArmAwareness(devicePartitionInformation_t &partition, dev_mgmt_ovar_events_enum event,
                                     std::set<Device *> &cameras)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras::handleSendArmAwareness");
    // In entry time a walk-through camera's pulse means that someone is on the way in, so the
    // other cameras are told about the arm state before an alarm is decided.
    if (isPulseAlarm(event) && getDeviceArmType() == E_DEVICE_ARM_TYPE_WALK_THROUGH &&
        partition.state == STATE_ENTRY_TIME) {
        DevMgr::getInstance().internalSendArmAwareness(partition, cameras);
    }
}

uint8_t Cameras::Alarm1OpenRxTime()
{
    // A pending request for the receiver wins without a look at the partitions. Otherwise the time
    // is 3 if the pulse would be a security event in at least one partition, and 0 if in none.
    if (ReadOpenRxRequest() != 0) {
        return 3;
    }
    for (devicePartitionInformation_t info : GetDevicePartitionStateAndId(getGlobalId())) {
        DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_NONE;
        if (IsThisSecurityEvent(ConvertDeviceEventToSecurityEvent(PULSE_ALARM_1_EVENT), PULSE_ALARM_1_EVENT, info,
                                kind)) {
            return 3;
        }
    }
    return 0;
}

bool Cameras::IsActivityEvent(dev_mgmt_ovar_events_enum event)
{
    return isPulseAlarm(event);
}

uint8_t Cameras::SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event)
{
    if (isPulseAlarm(event) || event == BACK_TAMPER_OPEN_EVENT || event == FRONT_TAMPER_OPEN_EVENT) {
        return getHandler() == nullptr ? 0 : getHandler()->SetRsuOpenRxTime4HsMsg(this, event);
    }
    return 0;
}

// Searches detectors 1 to 128 for a learned one that names this camera as its first or second
// choice. The result is stored, so this must run again when a detector is learned or removed or
// its cameras change; the alarm handlers rely on the stored value.
void Cameras::SetAssociatedToSecurity()
{
    bool associated = false;
    for (uint32_t id = 1; id <= kMaxDetectorId && !associated; ++id) {
        const rfdetectors_tbl_t *d = detectorRecord(static_cast<uint8_t>(id));
        const Devices_s *r = deviceRow(id + RFDETECTORS_GLOBAL_ID_OFFSET);
        associated = d != nullptr && r != nullptr && r->status._learned == LEARNED_STATE_LEARNED &&
                     (d->rfDetectors_common_firstPriorityCamera == getRfId() ||
                      d->rfDetectors_common_secondPriorityCamera == getRfId());
    }
    m_isAssociatedToSecurity = associated;
}

// ---- Status bits, battery, station events ------------------------------------------------

void Cameras::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
    switch (event) {
    case BACK_TAMPER_OPEN_EVENT:
        modifyStatus([](deviceStatus_s &s) { s._tamperBack = 1; });
        setBitTamper(DEVICE_TAMPER_IS_OPEN);
        break;
    case BACK_TAMPER_CLOSE_EVENT:
        modifyStatus([](deviceStatus_s &s) { s._tamperBack = 0; });
        // Front and back share one tamper bit, so closing the back clears it only if the front is
        // closed too. closeFrontTamper makes the same check the other way round.
        if (readStatus()._isTampered == 0) {
            setBitTamper(DEVICE_TAMPER_IS_CLOSE);
        }
        break;
    case FRONT_TAMPER_OPEN_EVENT:
        // Front tampers go through handlers of their own because the models react differently;
        // QmvSd and Zurk override the closing.
        FrontTamperOpenEventHandler();
        break;
    case FRONT_TAMPER_CLOSE_EVENT:
        FrontTamperCloseEventHandler();
        break;
    case LOW_BAT_EVENT:
        // Both flags change in one update, so a reader does not find the battery both low and
        // restored.
        modifyStatus([](deviceStatus_s &s) {
            s._lowBat = 1;
            s._lowBatRestored = 0;
        });
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
        break;
    case LOW_BAT_RESTORE_EVENT:
        modifyStatus([](deviceStatus_s &s) {
            s._lowBat = 0;
            s._lowBatRestored = 1;
        });
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
        break;
    default:
        break;
    }
}

void Cameras::FrontTamperOpenEventHandler()
{
    modifyStatus([](deviceStatus_s &s) { s._isTampered = 1; });
    setBitTamper(DEVICE_TAMPER_IS_OPEN);
}

void Cameras::closeFrontTamper()
{
    modifyStatus([](deviceStatus_s &s) { s._isTampered = 0; });
    if (readStatus()._tamperBack == 0) {
        setBitTamper(DEVICE_TAMPER_IS_CLOSE);
    }
}

// Drops a second battery removal that comes less than 2 s after the last accepted one, and notes
// the time of those it lets through. A stored time later than now does not block.
bool Cameras::isRepeatedBatteryRemove()
{
    const time_t now = board_time();
    if (m_lastBatteryRemoveTime != 0 && m_lastBatteryRemoveTime <= now &&
        now - m_lastBatteryRemoveTime < kBatteryRemoveWindowSec) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ignore multiple battery remove events");
        return true;
    }
    m_lastBatteryRemoveTime = now;
    return false;
}

// On these cameras the closed front also means that the battery is back, so the restore is
// reported with it, except for a bypassed zone.
void Cameras::FrontTamperCloseEventHandler()
{
    closeFrontTamper();
    if (!vtlutils_isZoneBypassed(getGlobalId(), 0)) {
        BackendReport::getInstance()->batteryRestoredReport(this);
    }
}

void Cameras::BatteryRemoveHandler()
{
    if (isRepeatedBatteryRemove()) {
        return;
    }
    if (!vtlutils_isZoneBypassed(getGlobalId(), 0)) {
        BackendReport::getInstance()->batteryRemovedReport(this);
    }
    // A removed battery is handled as an opened front. This runs for a bypassed zone too; the
    // bypass is taken into account in IsThisSecurityEvent.
    SecurityMdl::getInstance()->processSecurityEvent(FRONT_TAMPER_OPEN_EVENT, this);
    BackendReport::getInstance()->sendSecurityReportByEvent(FRONT_TAMPER_OPEN_EVENT, this);
}

bool Cameras::SendSecurityEventPosese(dev_mgmt_ovar_events_enum event)
{
    // For a front tamper the answer is true even when a bypass keeps the report back: the event is
    // dealt with and must not go on to Device. The model supplies the tamper number, and the
    // argument after it is 0 for open and 1 for closed.
    const bool bypassed = vtlutils_isZoneBypassed(getGlobalId(), 0);
    if (event == FRONT_TAMPER_OPEN_EVENT) {
        if (!bypassed) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESE FRONT_TAMPER_OPEN_EVENT");
            MESSENGER_SendTTSEvent(getGlobalId(), GetFrontTamperNumber(), 0, kSession);
            MESSENGER_SendINIEvent(kSession, 1);
            vtldb_updateWinOnTimeStampOnEvent(1);
        }
        return true;
    }
    if (event == FRONT_TAMPER_CLOSE_EVENT) {
        if (!bypassed) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESE FRONT_TAMPER_CLOSE_EVENT");
            MESSENGER_SendTTSEvent(getGlobalId(), GetFrontTamperNumber(), 1, kSession);
        }
        return true;
    }
    return Device::SendSecurityEventPosese(event);
}

void Cameras::updateLastSeen(mdl_ovar_msg_type *message)
{
    // A packet of a clip in flight is no sign of life of its own.
    if (message->opcode == 1 && message->subOpcode == 5 && message->msgNumber != 0) {
        return;
    }
    Device::updateLastSeen(message);
}

// ---- Stored clips, old records, rule captures --------------------------------------------------

int Cameras::deleteContentHandler(bool sendToCamera)
{
    const std::string folder = boardenv::path(kVideoDirectory);
    // A folder that cannot be read through loses the clips it showed, and
    // the delete fails (logged by clipNamesIn).
    std::vector<std::string> clips;
    const bool whole = clipNamesIn(kVideoDirectory, clips);
    for (const std::string &name : clips) {
        s_FileNameParams params;
        GetFileNameParamsFromFileName(&params, name.c_str(), 0);
        // The folder is shared by all cameras, so the owner is read from the file name and the
        // clips of others stay. A file that cannot be removed is logged and does not change the
        // result.
        if (params.globalId == getGlobalId() && std::remove((folder + name).c_str()) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "couldn't remove file");
        }
    }
    if (sendToCamera) {
        sendDeleteContentMsg();
    }
    return whole ? 0 : -1;
}

void Cameras::removeOldInfoVideoFromList()
{
    const time_t now = board_time();
    for (auto it = m_videoInfoList.begin(); it != m_videoInfoList.end();) {
        VideoInfo *r = *it;
        // A record of 899 s stays, one of 900 s goes. One created later than now, after the clock
        // was set back, is kept.
        if (r->creationTime > now || now - r->creationTime < kOldRecordSec) {
            ++it;
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Delete old video info Video Id[%d], type[%d] from Camera id[%d]", r->videoId,
                   r->kind, getRfId());
        // Each dropped record is reported, so a clip that did not arrive does not vanish without a
        // trace.
        BackendReport::getInstance()->sendVCFEvent(this);
        it = m_videoInfoList.erase(it);
        returnVideoInfoToPool(r);
    }
}

// Reports code 6 for the newest record and leaves it on the list; with an empty list there is
// nothing to report.
void Cameras::sendVCFLastVideoSession()
{
    if (m_videoInfoList.empty()) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send VCF after timeout");
    reportVideoFault(m_videoInfoList.front()->kind, 6);
}

bool Cameras::isSecVidInList()
{
    for (const VideoInfo *r : m_videoInfoList) {
        if (r->videoReady && IsSecurityVideoScenario(r->kind)) {
            return true;
        }
    }
    return false;
}

// Rule captures on all cameras give way to security clips: they are refused while this camera
// uploads or has a ready security clip on its list or in the upload. Other scenarios pass.
bool Cameras::isAllowTakeRuleVideo(uint32_t scenario, uint8_t rfId)
{
    if (scenario != E_SC_RULE_ALL_CAMERAS) {
        return true;
    }
    DataUpload *upload = DataUpload::getInstance();
    return upload->GetCurrentDeviceDataUpload() != rfId && !isSecVidInList() && !upload->isSecVidInList(rfId);
}

int Cameras::readyForWaitingSecurityRecord(uint8_t videoId, uint32_t size, const char *model)
{
    // Gives the clip to the newest security record that still waits, or returns -1. Unlike
    // unknownVideoReadyTokenHandler, a camera that is not arm-aware is only logged, under the
    // model name, and still gets its clip matched.
    for (VideoInfo *r : m_videoInfoList) {
        if (!IsSecurityVideoScenario(r->kind) || r->videoReady) {
            continue;
        }
        const rfdetectors_tbl_t *d = detector();
        if (d == nullptr || d->rfDetectors_cameraParams_armAwareness == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s [%d] is not arm Aware", model, getRfId());
        }
        return UpdateVideoReady(r->videoToken, videoId, size);
    }
    return -1;
}
