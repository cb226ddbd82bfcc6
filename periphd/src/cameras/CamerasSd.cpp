// The older cameras (old protocol): the shared token, the broadcast capture of
// several QmvSd cameras, the 30-byte take-video payload, the video-ready and
// packet layouts, and a clip size recovered from the first packet when the
// video-ready was lost.
#include "DataUpload/DataUpload.h"
#include "DataUpload/DataUploadSM.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "BackendReports/BackendReport.h"
#include "board_seams.h"
#include "cameras/CameraModels.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlutils_panelstate.h"

#include <cstring>
#include <memory>

namespace {

// Retry tokens. A take-video is started and stopped under 9, so both sides must use the same value
// for a stop to find its retry; 11 is what RfEventUniqueHandler compares with the token of a radio
// event.
constexpr uint16_t kTokenTakeVideo = 9;
constexpr uint16_t kTokenKillVideo = 11;
constexpr uint8_t kOpcodeVideoReady = 'F';
constexpr uint8_t kOpcodePacket = 'G';
constexpr uint8_t kOpcodeResult = 5;
constexpr uint32_t kTakeVideoLength = 30;
// The camera list fills payload bytes 13 to 20, one RF id per byte.
constexpr size_t kCameraListAt = 13;
constexpr size_t kCameraList = 8;

// Reads one byte-sized profile column, chosen by member pointer. A scenario without a profile
// yields 0 instead of an error, so callers must cope with 0.
uint8_t profileByte(uint32_t scenario, uint8_t videoprofiles_tbl_t::*field)
{
    const videoprofiles_tbl_t *p = videoProfileOf(scenario);
    return p == nullptr ? 0 : p->*field;
}

// The interval is returned as 16 bits, so a value such as 500 survives; a scenario without a
// profile again gives 0.
uint16_t profileInterval(uint32_t scenario)
{
    const videoprofiles_tbl_t *p = videoProfileOf(scenario);
    return p == nullptr ? 0 : p->videoProfiles_qmve_intervalBetweenPictures;
}

} // namespace

// ---- CamerasSd -----------------------------------------------------------------------------

void CamerasSd::BuildTakeVideoPayload(uint8_t payload[30], uint8_t token, uint32_t scenario)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const uint8_t pictures = profileByte(scenario, &videoprofiles_tbl_t::videoProfiles_qmve_numberOfPicturePerSet);
    const uint16_t interval = profileInterval(scenario);
    uint8_t resolution = profileByte(scenario, &videoprofiles_tbl_t::videoProfiles_qmve_resolution);
    const uint8_t quality = profileByte(scenario, &videoprofiles_tbl_t::videoProfiles_qmve_quality);
    // Raises the resolution to at least 3. This also covers a scenario without a profile, where
    // profileByte returned 0.
    if (resolution < 3) {
        resolution = 3;
    }
    const time_t now = board_time();
    struct tm local {};
    localtime_r(&now, &local);
    // Clears the whole payload first, because bytes 6, 21 and 25 to 27 are not written below and
    // would otherwise carry stack garbage from the caller's message.
    std::memset(payload, 0, kTakeVideoLength);
    payload[0] = token;
    payload[1] = pictures;
    payload[2] = 1;
    // The interval is sent in hundreds and the division truncates: 500 becomes 5, 250 becomes 2,
    // and anything under 100 becomes 0.
    payload[3] = static_cast<uint8_t>(interval / 100);
    payload[4] = resolution;
    payload[5] = quality;
    // tm_year counts from 1900 and the payload wants the year within the century: 124 gives 124 +
    // 1900 - 2000 = 24. The month needs the +1 because tm_mon starts at 0.
    payload[7] = static_cast<uint8_t>(local.tm_year + 1900 - 2000);
    payload[8] = static_cast<uint8_t>(local.tm_mon + 1);
    payload[9] = static_cast<uint8_t>(local.tm_mday);
    payload[10] = static_cast<uint8_t>(local.tm_hour);
    payload[11] = static_cast<uint8_t>(local.tm_min);
    payload[12] = static_cast<uint8_t>(local.tm_sec);
    // Marks all eight camera slots as empty with 0xFF. Callers must write their ids after this
    // function returns, or they would be wiped here: a single request fills the first slot, a
    // broadcast copies all eight.
    std::memset(payload + kCameraListAt, 0xFF, kCameraList);
    payload[22] = area == nullptr ? 0 : area->videoProfileSettings.videoProfiles_cameraFlashMode;
    payload[23] = 3;
    payload[24] = 154;
    payload[28] = 2;
    payload[29] = 10;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "payload.videoLength[%d], payload.resolution[%d], payload.fps[%d], FPS[%d], videoScenario[%d], "
               "quality[%d]",
               pictures, resolution, payload[3], interval, scenario, quality);
}

// Only queues a record for this camera; the radio message itself goes out once for the group
// through SendBroadcastRfMsgTakeVideoHandler. Returns 0 when the record is queued and -1 when the
// camera is left out.
int CamerasSd::RegisterBroadcastTakeVideoHandler(uint32_t scenario, uint8_t user)
{
    // A camera that is uploading is turned away before the repeat check, so that check does not
    // run for it.
    if (DataUpload::getInstance()->GetCurrentDeviceDataUpload() == getRfId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Take Video Handler DevId [%d] currently in file transfer\n", getRfId());
        return -1;
    }
    // Unlike a single request, a repeat within the window is refused: the
    // camera stays out of the broadcast.
    if (isRepeatedTakeVideo(true)) {
        return -1;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    // The broadcast payload reads the same shared-memory token. The two must agree, since the
    // token is what ties a reported video to the record queued here.
    const uint8_t token = area == nullptr ? 0 : area->otherParameters.cameraSd_token;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "InsertVideoInfoToInfoList DevId [%d] type [%x] token [%x] Video Type [%d] UserId [%d]",
               getRfId(), getDeviceType(), token, scenario, user);
    if (InsertVideoInfoToInfoList(scenario, 0, token, 0, false, m_packetSize, true, user) == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to insert video info to queue");
        return -1;
    }
    return 0;
}

int CamerasSd::SendBroadcastRfMsgTakeVideoHandler(uint32_t scenario, const uint8_t cameras[8])
{
    // The first listed camera's type names the handler and the retry key.
    const Device *first = DevMgr::m_deviceDb == nullptr
                              ? nullptr
                              : DevMgr::m_deviceDb->getDeviceByEntry(cameras[0], RFDETECTORS_GLOBAL_ID_OFFSET);
    // Only slot 0 is looked up. If the device database or that device is absent, the type falls
    // back to RF_API_DEV_TYPE_QMV.
    const uint8_t firstType = static_cast<uint8_t>(first != nullptr ? first->getDeviceType() : RF_API_DEV_TYPE_QMV);
    // The handler is created for this one call and released on every return path; it is needed
    // only to fill the header.
    std::unique_ptr<ExtRFMsgHandler> handler(ovar_handler_creator(MDL_OVAR1_OLD, firstType));
    mdl_ovar_msg_type m;
    if (handler == nullptr ||
        handler->deviceRfMessage_FillHeaderMsg2Send(&m, 0x43, 0, MDL_OVAR1_OLD, 0, RF_API_DEV_TYPE_QMV, 0, 1, 0, 0, 0,
                                                    0, true, false, kTakeVideoLength, RF_MSG_TYPE_CMD,
                                                    static_cast<E_deviceRfMessage_msgTokenNumber>(0)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SendBroadcastRfMsgTakeVideo failed");
        return -1;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    BuildTakeVideoPayload(m.payload, area == nullptr ? 0 : area->otherParameters.cameraSd_token, scenario);
    // Has to follow BuildTakeVideoPayload, which resets the list to 0xFF. All eight bytes are
    // copied, so unused entries in the caller's array go out as they are.
    std::memcpy(m.payload + kCameraListAt, cameras, kCameraList);
    // The count comes from the alarm profile whatever scenario was requested: 3 pictures per set
    // gives 2, any other value, including a missing profile, gives 1.
    const uint32_t retries =
        profileByte(E_SC_ALARM, &videoprofiles_tbl_t::videoProfiles_qmve_numberOfPicturePerSet) == 3 ? 2 : 1;
    // The key uses device id 0 with the first camera's type, because the message belongs to the
    // group and not to one camera.
    DeviceRfMessageAppRetry::getInstance()->StartRetrying(
        m, DeviceRfMessageAppRetry::makeKey(0, firstType, kTokenTakeVideo), 0, 0, 0, 0, retries, 1, nullptr);
    return 0;
}

// The first parameter is ignored. Records still waiting for their video-ready are skipped, and the
// first ready one with this id decides; no match counts as not taken in alarm.
bool CamerasSd::IsCapturedInAlarm(uint8_t, uint8_t videoId)
{
    for (const VideoInfo *r : m_videoInfoList) {
        if (r->videoReady && r->videoId == videoId) {
            return r->isTakenInAlarm;
        }
    }
    return false;
}

// A pending reset or configuration update takes precedence: the answer is then 0 even if an RSU is
// also required. Only an RSU on its own yields 3.
uint8_t CamerasSd::ReadOpenRxRequest()
{
    const deviceStatus_s s = readStatus();
    if (s._resetRequired != 0 || s._configurationUpdateRequired != 0) {
        return 0;
    }
    return s._rsuRequired != 0 ? 3 : 0;
}

void CamerasSd::ParseVideoReadyMessage(mdl_ovar_msg_type *message, uint8_t &token, uint8_t &videoId, uint32_t &size,
                                       uint64_t &)
{
    // On this protocol the first byte serves as both video id and token. The size is 24 bits, low
    // byte first, in bytes 6 to 8: 0x10, 0x27, 0x00 reads as 0x2710, or 10000. The unnamed last
    // parameter is left untouched.
    const uint8_t *p = message->payload;
    videoId = p[0];
    token = p[0];
    size = static_cast<uint32_t>(p[6] | p[7] << 8 | p[8] << 16);
}

void CamerasSd::RfEventUniqueHandler(const S_Radiod_Event *event)
{
    const uint8_t code = event->rfEvent;
    // An acknowledgement, a timeout and a failure of the kill message are all passed on the same
    // way, so the upload is told that the kill is over whichever way it ended.
    if ((code == RF_EVENT_TX_MSG_ACKED || code == RF_EVENT_TX_TIMEOUT || code == RF_EVENT_TX_FAIL) &&
        eventToken(event) == kTokenKillVideo) {
        DataUpload::getInstance()->SendKillAckedToDataUpload();
    }
}

void CamerasSd::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    switch (message->opcode) {
    case kOpcodeVideoReady:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CAMERAS_SD: Got OVAR1OLD_OPCODE_VIDEO_READY");
        VideoReadyHandler(message);
        return;
    case kOpcodePacket:
        DataUpload::getInstance()->SendVideoPacketToDataUpload(message);
        return;
    case kOpcodeResult:
        // Byte 4 of the result selects the follow-up. Codes 2, 3, 5 and 163 end the video: the
        // result goes to the upload first, then the clean message is sent. Codes 6 and 14 send
        // only the clean message, and other codes are dropped.
        switch (message->payload[4]) {
        case 2:
        case 3:
        case 5:
        case 163:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Video from Device [%d] finished", message->payload[4]);
            DataUpload::getInstance()->SendVideoResultToDataUpload(message);
            getHandler()->sendCleanQmve2XRxOpen();
            return;
        case 6:
        case 14:
            getHandler()->sendCleanQmve2XRxOpen();
            return;
        default:
            return;
        }
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "CAMERA_SD: Unhandeled event (opcode: 0x%x)", message->opcode);
        return;
    }
}

void CamerasSd::ExtractLastVideoInfoAfterTimeout(uint8_t token)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending GET VID to DeviceId [%d] VideoId [%d]", getRfId(), token);
    // The state changes before the request is sent, so the upload is already waiting for a
    // video-ready when the camera is asked for one.
    DataUpload::getInstance()->SetCurrentState(DATA_UPLOAD_STATE_IDLE_WAIT_VIDEO_READY);
    if (getHandler() == nullptr || getHandler()->sendVideoGetMsg(this, token) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoGetMsg failed");
    }
}

void CamerasSd::videoReadyTimeoutHandler(VideoInfo *record)
{
    // The record may have left the list before the timeout fires. The pointer must not be
    // dereferenced until this membership check has passed.
    if (!holds(record)) {
        return;
    }
    BackendReport::getInstance()->videoUploadStatus(getRfId(), getDeviceType(), record->videoUuid, record->kind, 802);
    reportVideoFault(record->kind, 4);
    // Both reports above read the record, so they come before it is given up. It is then unlinked
    // before going back to the pool, so that the list does not keep a pointer to a record that can
    // be reused.
    m_videoInfoList.remove(record);
    returnVideoInfoToPool(record);
}

// Rebuilds a lost video-ready from the packet that the upload state machine saved, then continues
// as if the message had arrived. A return of 0 also covers a video that matched no record; -1
// means the recovery could not be tried.
int CamerasSd::MissingVideoReadyHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras::MissingVideoReadyHandler");
    VideoInfo *record = nullptr;
    // Takes the first non-null record in the list as the one whose video-ready went missing.
    for (VideoInfo *r : m_videoInfoList) {
        if (r != nullptr) {
            record = r;
            break;
        }
    }
    if (record == nullptr && !m_videoInfoList.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unexpected case in VideoInfo Cameras::MissingVideoReadyHandler");
        DataUpload::getInstance()->SetCurrentState(DATA_UPLOAD_STATE_IDLE);
        return -1;
    }
    // An empty list is not an error here: the code goes on with id 0 and token 0 and leaves it to
    // the lookup below to find no match.
    const uint8_t videoId = record == nullptr ? 0 : record->videoId;
    const uint8_t token = record == nullptr ? 0 : record->videoToken;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "~~~~~~~~~~~~~ MissingVideoReadyHandler videoId [%d] videoSize [%d] ~~~~~~~~~~~~~~~~", videoId, 0);
    // Cleared ahead of the remaining checks, so the flag is down even when no usable packet was
    // saved.
    m_getVideoSent = false;
    DataUploadSM *machine = DataUploadSM::getInstance();
    if (machine == nullptr) {
        return -1;
    }
    const sDataUploadMsg saved = machine->savedMessage(*DataUpload::getInstance());
    // The copy below reads a full mdl_ovar_msg_type, so both the message type and the saved length
    // must be checked first.
    if (saved.type != DATA_UPLOAD_MSG_PACKET || saved.length < sizeof(mdl_ovar_msg_type)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "Video Ready is missing. Can't extract the video size from a msg of type [%d]", saved.type);
        return -1;
    }
    mdl_ovar_msg_type packet;
    std::memcpy(&packet, saved.payload, sizeof packet);
    const uint8_t *p = packet.payload;
    // A packet carries the clip size in bytes 1 to 3, not 6 to 8 as in the video-ready, again low
    // byte first: 0x00, 0x50, 0x00 gives 20480. The frame number from bytes 4 and 5 is used only
    // in the log.
    const uint32_t size = static_cast<uint32_t>(p[1] | p[2] << 8 | p[3] << 16);
    const uint16_t frame = static_cast<uint16_t>(p[4] | p[5] << 8);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Video Ready missing for video [0x%02x]. Video size extracted from frame #%d is %d bytes.",
               p[0], frame, size);
    // When no record takes the token, unknownVideoReadyTokenHandler gets a chance to supply one;
    // extraction is still considered unless it returns -1.
    if (UpdateVideoReady(token, videoId, size) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "videoInfo token not found");
        if (unknownVideoReadyTokenHandler(videoId, 0) == -1) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Video ready was not associated to any video info");
            return 0;
        }
    }
    // The clip is fetched at once only if it was requested on demand, an alarm is active, it was
    // taken in alarm, or a partition is armed. Otherwise the size is recorded and nothing is
    // requested here.
    if (IsVideoOnDemand(videoId) || IsPanelInAlarm() || IsCapturedInAlarm(videoId, videoId) ||
        IsOnePartitionInArm(getGlobalId())) {
        ExtractReadyVideo(videoId);
    }
    return 0;
}

// ---- Qmve_V2x ------------------------------------------------------------------------------

Qmve_V2x::Qmve_V2x(uint8_t rfId) : CameraVideoSteps<CamerasSd>(rfId)
{
    m_handler = new RF_OVAR1_QMVE2x_handler();
    m_protocol = MDL_OVAR1_OLD;
    m_builder = Qmve2xRfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar1ForQmve2xRsuStateSystem(this);
    m_imagePath = "/customapps/versions/qmve/Qmve.vtl";
    m_rsuTarget = 8;
    m_packetsPerFrame = 2;
    // RegisterBroadcastTakeVideoHandler hands this size to each record it queues, so it must be
    // set before the camera takes part in a broadcast.
    m_packetSize = 128;
    initTamperSummary(true, true);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Qmve_V2x class constructor");
}

void Qmve_V2x::GetOpenRxTimeAccordingToRfMessage(uint8_t &openRx, mdl_ovar_msg_type *message)
{
    // Two messages qualify: opcode 6 with sub-opcode 6 on the newer protocol, and opcode 0 on the
    // old one. The window is then set to 2 if a configuration update is pending or one of the low
    // six status bits is set: 0x41 counts, 0x40 alone does not. Otherwise openRx keeps the
    // caller's value.
    const bool trigger = (message->protocol == MDL_OVAR1 && message->opcode == 6 && message->subOpcode == 6) ||
                         (message->protocol == MDL_OVAR1_OLD && message->opcode == 0);
    if (trigger && (readStatus()._configurationUpdateRequired != 0 || (message->statusBits & 0x3F) != 0)) {
        openRx = 2;
    }
}

int Qmve_V2x::SendRfMsgTakeVideo(VideoInfo *record)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Video Info type = %d", record->kind);
    const bool alarm = record->kind == E_SC_ALARM;
    mdl_ovar_msg_type m;
    if (fillHeader(m, 0x43, 0, kTakeVideoLength, !alarm, true, alarm ? 1 : 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SendRfMsgTakeVideo failed");
        return -1;
    }
    BuildTakeVideoPayload(m.payload, record->videoToken, record->GetVideoScenario());
    // Written after the payload is built, replacing the first 0xFF; the other seven slots stay
    // empty, so the request names this camera alone.
    m.payload[kCameraListAt] = getRfId();
    // An alarm request uses the ordinary retry with its own count and spacing arguments, while any
    // other request is retried by events. Both use the take-video token.
    if (alarm) {
        startRetry(m, kTokenTakeVideo, 0, 0, false, 2, 4);
    } else {
        DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(m, retryKey(kTokenTakeVideo), nullptr);
    }
    DataUpload::getInstance()->stopSendMsgRespondforDataPacket();
    return 0;
}

void Qmve_V2x::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMVE2x: External Message received\n");
    // This camera speaks both protocols. Everything outside MDL_OVAR1 goes to the shared handler;
    // the MDL_OVAR1 messages must stay here, because the same opcode numbers mean something else
    // there.
    if (message->protocol != MDL_OVAR1) {
        CamerasSd::ProcessUniqueMessage(message);
        return;
    }
    if (message->opcode == 4 && message->subOpcode == 0x11) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_OPCODE_MAINTENANCE RF_API_MAINTENANCE_ERROR_CODE [%d]",
                   message->payload[0]);
        // An error code ends a video in the same order as a finishing result on the old protocol:
        // inform the upload, then send the clean message.
        DataUpload::getInstance()->SendVideoResultToDataUpload(message);
        // The tamper check keeps repeated messages from raising the battery removal and front
        // tamper again while the device is already marked as tampered.
        getHandler()->sendCleanQmve2XRxOpen();
    } else if (message->opcode == 6 && message->subOpcode == 1 && readStatus()._isTampered == 0) {
        BatteryRemoveHandler();
        SetDeviceStatusBits(FRONT_TAMPER_OPEN_EVENT);
    }
}

// ---- QmvSd ---------------------------------------------------------------------------------

QmvSd::QmvSd(uint8_t rfId) : CameraVideoSteps<CamerasSd>(rfId)
{
    m_handler = new OVAR1OldHandler();
    m_protocol = MDL_OVAR1_OLD;
    m_builder = QmvSdRfTlvParameterBuilder::Instance();
    m_packetsPerFrame = 2;
    m_packetSize = 128;
    initTamperSummary(false, false);
    // The handler reports the device information on every constant-data message.
    sendDeviceInfoWithConstData = 0;
}

void QmvSd::ConstDataHandler(mdl_ovar_msg_type *)
{
    // The explicit Device:: qualifier calls the base implementation directly, bypassing any
    // override. The message content is not used.
    Device::SetConfigurationOn(0x08, static_cast<E_DEV_ConfigurationSendingType_t>(1));
}

int QmvSd::SendRfMsgTakeVideo(VideoInfo *record)
{
    const bool alarm = record->kind == E_SC_ALARM;
    mdl_ovar_msg_type m;
    if (fillHeader(m, 0x43, 0, kTakeVideoLength, !alarm, false, alarm ? 1 : 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SendRfMsgTakeVideo failed");
        return -1;
    }
    BuildTakeVideoPayload(m.payload, record->videoToken, record->GetVideoScenario());
    m.payload[kCameraListAt] = getRfId();
    if (alarm) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMV SendRfMsgTakeVideo");
        // In an alarm the same message is sent twice straight away, before the retry entry is
        // started; the argument passed to startRetry below then drops from 1 to 0.
        sendDirect(m, "QMV_SD");
        sendDirect(m, "QMV_SD");
    }
    // Arms the stop in ProcessUniqueMessage: the next message with opcode 1 ends this retry.
    m_takeVideoRetryPending = true;
    startRetry(m, kTokenTakeVideo, 0, 0, false, alarm ? 0 : 1, 1);
    return 0;
}

void QmvSd::FrontTamperCloseEventHandler()
{
    closeFrontTamper();
}

void QmvSd::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    // Opcode 4 is dealt with entirely here and does not reach the shared handler; sub-opcodes
    // other than 24 are dropped without a log entry.
    if (message->opcode == 4) {
        if (message->subOpcode == 24) {
            getHandler()->ConfigResponseProcessing(message->opcode, message->subOpcode, message, this);
        }
        return;
    }
    if (message->opcode == kOpcodeVideoReady) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMV_SD: Got OVAR1OLD_OPCODE_VIDEO_READY");
    }
    // The flag limits the stop to one per request, so later opcode 1 messages leave the retry list
    // alone. The message still goes on to the shared handler, which has no case for opcode 1 and
    // logs a warning.
    if (message->opcode == 1 && m_takeVideoRetryPending) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMV_SD: Stop Retrying DevId[%d]", getRfId());
        stopRetry(kTokenTakeVideo);
        m_takeVideoRetryPending = false;
    }
    CamerasSd::ProcessUniqueMessage(message);
}
