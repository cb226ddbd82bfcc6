// The Qmve (Ovar1, walk-test arm pulse) and the Qmv (Ovar2: its own clip
// numbers, arm messages while in contact, the Hax edition's captures).
#include "BackendReports/BackendReport.h"
#include "DataUpload/DataUpload.h"
#include "DataUpload/DataUploadUtils.h"
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "DeviceRfMessage.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "SecurityMdl/SecurityMdl.h"
#include "board_seams.h"
#include "boardenv.h"
#include "cameras/CameraModels.h"
#include "curlw.h"
#include "kitcore_state.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_time.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Turns the radio traffic of two camera models into shared camera and upload work, and builds the
// radio messages that request clips and change the arm mode. Both classes pass clip announcements
// to VideoReadyHandler and clip packets to DataUpload, but each has its own opcodes and payload
// layouts. Requests started with a retry carry one of the tokens below, and the radio event
// handlers read that token back to tell which request an event belongs to. Qmv also moves its arm
// state around rule captures: it disarms before the request and arms again when the record returns
// to the pool.
constexpr uint16_t kTokenTakeVideo = 9;
constexpr uint16_t kTokenKillVideo = 11;
// Arm and disarm need separate tokens: the ack of the arm starts the disarm, so with one shared
// token the ack of that disarm would start yet another.
constexpr uint16_t kTokenArmWalkTest = 21;
constexpr uint16_t kTokenDisarmWalkTest = 22;
constexpr uint16_t kTokenArmDisarm = 28;
constexpr uint8_t kQmvFirstVideoId = 2;
// Qmv uses its clip numbers as tokens too, so the range has to stay below 255, which is
// kAnyVideoToken.
constexpr uint8_t kQmvLastVideoId = 126;
constexpr uint32_t kSecurityPartitionStates = 2;

// Without a shared area the answer is false, so postConfigurationHandler then takes its disarm
// path if the firmware version qualifies.
bool communicationIsIts()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area != nullptr && area->panelParameters.panel_config_communicationMethod == 1;
}

// Decides which captures Qmv brackets with a disarm and a re-arm. Scenario 24 (E_SC_RULE_SECURITY)
// is not among them, so the arm state stays as it is for it.
bool isRuleScenario(uint32_t scenario)
{
    return scenario == 21 || scenario == 22 || scenario == 23;
}

} // namespace

// ---- Qmve ----------------------------------------------------------------------------------

Qmve::Qmve(uint8_t rfId) : CameraVideoSteps<Cameras>(rfId)
{
    m_handler = new OVAR1QMVEHandler();
    m_protocol = MDL_OVAR1;
    m_builder = QmveRfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar1RsuStateSystem(this);
    m_imagePath = "/customapps/versions/qmve/Qmve.vtl";
    m_rsuTarget = 8;
    // Two packets of 128 bytes make a frame of 256 bytes; Qmv's two packets of 108 make 216.
    m_packetsPerFrame = 2;
    m_packetSize = 128;
    initTamperSummary(true, true);
}

// Reads the time through the board seam instead of system_clock::now(), so the walk-test window
// follows the board's clock. This is wall time and can be set back, which is why ChangeArmState
// checks for a time before the stamp.
std::chrono::system_clock::time_point Qmve::clockNow()
{
    struct timespec ts {};
    board_clockRealtime(&ts);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

void Qmve::parseQmveVideoReady(const uint8_t *payload, uint8_t &token, uint8_t &videoId, uint32_t &size)
{
    token = payload[0];
    videoId = payload[1];
    // The size is 24 bits, high byte first: payload bytes 01 02 03 give 0x010203, or 66051 bytes.
    // The caller must supply at least five payload bytes, as no length is checked here.
    size = static_cast<uint32_t>(payload[2] << 16 | payload[3] << 8 | payload[4]);
}

void Qmve::ParseVideoReadyMessage(mdl_ovar_msg_type *message, uint8_t &token, uint8_t &videoId, uint32_t &size,
                                  uint64_t &)
{
    parseQmveVideoReady(message->payload, token, videoId, size);
}

// Both build steps come before the retry starts, so a result of -1 means that no request was
// queued. The scenario sent is GetVideoScenario(), which becomes 10 for an all-cameras request,
// while the alarm test uses the record's own kind.
int Qmve::SendRfMsgTakeVideo(VideoInfo *record)
{
    const bool alarm = record->kind == E_SC_ALARM;
    mdl_ovar_msg_type m;
    if (fillHeader(m, 1, 3, 11, !alarm, true) != 0) {
        return -1;
    }
    if (deviceRfMessage_BuildTakeVideoMsg2Send(&m, record->videoToken, GetFlashMode(), record->GetVideoScenario()) !=
        0) {
        return -1;
    }
    DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(m, retryKey(kTokenTakeVideo), nullptr);
    DataUpload::getInstance()->stopSendMsgRespondforDataPacket();
    return 0;
}

void Qmve::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMVE: External Message received\n");
    if (message->opcode == 4 && message->subOpcode == 0x11) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_OPCODE_MAINTENANCE RF_API_MAINTENANCE_ERROR_CODE [%d]",
                   message->payload[0]);
        DataUpload::getInstance()->SendVideoResultToDataUpload(message);
    } else if (message->opcode == 1 && message->subOpcode == 4) {
        VideoReadyHandler(message);
    } else if (message->opcode == 1 && message->subOpcode == 5) {
        DataUpload::getInstance()->SendVideoPacketToDataUpload(message);
    } else if (message->opcode == 6 && message->subOpcode == 1 && readStatus()._isTampered == 0) {
        BatteryRemoveHandler();
        SetDeviceStatusBits(FRONT_TAMPER_OPEN_EVENT);
    }
}

void Qmve::GetOpenRxTimeAccordingToRfMessage(uint8_t &openRx, mdl_ovar_msg_type *message)
{
    // In all other cases openRx keeps the value the caller put in, so the caller must set a
    // default first.
    if (message->opcode == 6 && message->subOpcode == 6 && readStatus()._configurationUpdateRequired != 0) {
        openRx = 2;
    }
}

bool Qmve::needWalkTestDisablePath()
{
    // Without a device row the version is unknown and the walk-test path is not taken. With one,
    // version 3.2 qualifies and 3.3 does not.
    const Devices_s *r = row();
    return r != nullptr && r->constData.CD_softwareVersion <= 3 && r->constData.CD_softwareSubVersion < 3;
}

// Sends an arm message only in the window after the last const data, with communication method 1
// and a qualifying firmware version. A disarm request sends nothing from here: the disarm half of
// the pulse comes from RfEventUniqueHandler, or from postConfigurationHandler on other
// communication methods.
void Qmve::ChangeArmState(bool armed)
{
    const auto now = clockNow();
    // A clock set back would make the elapsed time negative, and a negative time would pass the
    // window test below however old the const data is.
    if (now < m_constDataTime) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Qmve::ChangeArmState clock mismatch!");
        return;
    }
    if (armed && bypassed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Qmve: Device is bypassed, skipping (devId [%d]) set arm mode", getRfId());
        return;
    }
    const double since = std::chrono::duration<double>(now - m_constDataTime).count();
    if (armed && since < kWalkTestArmWindowSec && communicationIsIts() && needWalkTestDisablePath()) {
        SendRfCmdChangeArmState(true);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Arm awareness in QMVE is currently not supported");
}

bool Qmve::buildArmMessage(mdl_ovar_msg_type &m, bool armed)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ChangeArmState devId [%d] isArmed [%d]", getRfId(), armed ? 1 : 0);
    if (fillHeader(m, 4, 21, 4) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send failed");
        return false;
    }
    m.payload[0] = 0x00;
    m.payload[1] = 0x06;
    // The first three bytes are the same for both directions; only the fourth tells arm (1) from
    // disarm (0).
    m.payload[2] = 0x01;
    m.payload[3] = armed ? 1 : 0;
    return true;
}

void Qmve::SendRfCmdChangeArmState(bool armed)
{
    mdl_ovar_msg_type m;
    if (!buildArmMessage(m, armed)) {
        return;
    }
    startRetry(m, armed ? kTokenArmWalkTest : kTokenDisarmWalkTest, 5, 3, false, 5, 10);
    // The state changes as soon as the retry is started, without waiting for the ack, so it holds
    // what was last requested and not what the camera confirmed.
    m_armState = armed ? kArmed : kDisarmed;
}

void Qmve::RfEventUniqueHandler(const S_Radiod_Event *event)
{
    const uint16_t token = eventToken(event);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Qmve::RfEventUniqueHandler eventType [%d] deviceType [%x] deviceId [%d] tokenNum [%d]",
               event->rfEvent, getDeviceType(), getRfId(), token);
    // Only an ack counts here. If the arm times out or fails, no disarm is sent by this handler,
    // since the camera never confirmed the arm.
    if (event->rfEvent != RF_EVENT_TX_MSG_ACKED) {
        return;
    }
    if (token == kTokenKillVideo) {
        DataUpload::getInstance()->SendKillAckedToDataUpload();
    } else if (token == kTokenArmWalkTest) {
        // The walk-test arm is a pulse: disarmed as soon as the camera took it.
        SendRfCmdChangeArmState(false);
    }
}

void Qmve::postConfigurationHandler()
{
    if (!communicationIsIts() && needWalkTestDisablePath()) {
        disarmWalkTest();
    }
}

void Qmve::ConstDataHandler(mdl_ovar_msg_type *message)
{
    // Opens the window that ChangeArmState measures; each const data message restarts it.
    m_constDataTime = clockNow();
    // Const data from a device marked as tampered is taken as proof that it has power again, so
    // the battery restore is reported and the front tamper closed before the shared handling runs.
    if (readStatus()._isTampered != 0) {
        BatteryRestoreHandler();
        SetDeviceStatusBits(FRONT_TAMPER_CLOSE_EVENT);
    }
    Device::ConstDataHandler(message);
}

void Qmve::BatteryRestoreHandler()
{
    // Bypass holds back only the battery report; the tamper close still goes to the security
    // module and the backend, so an open tamper event gets its matching close.
    if (!bypassed()) {
        BackendReport::getInstance()->batteryRestoredReport(this);
    }
    SecurityMdl::getInstance()->processSecurityEvent(FRONT_TAMPER_CLOSE_EVENT, this);
    BackendReport::getInstance()->sendSecurityReportByEvent(FRONT_TAMPER_CLOSE_EVENT, this);
}

bool Qmve::SendSecurityEventPosese(dev_mgmt_ovar_events_enum event)
{
    if (event == DEAD_BAT_EVENT || event == DEAD_BAT_RESTORE_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ignore DEAD_BAT EVENT for QMVE device");
        // Returning true without calling the base class marks the event as handled, so
        // dead-battery events stop here.
        return true;
    }
    return Cameras::SendSecurityEventPosese(event);
}

time_t Qmve::GetPanelTimeStamp()
{
    const time_t now = board_time();
    struct tm local {};
    // The fields converted below are the panel's local wall clock, not UTC.
    localtime_r(&now, &local);
    return static_cast<time_t>(vtlutils_timegm_to_epoch(&local));
}

// ---- Qmv -----------------------------------------------------------------------------------

Qmv::Qmv(uint8_t rfId) : CameraVideoSteps<Cameras>(rfId)
{
    m_handler = new OVAR2Handler();
    m_protocol = MDL_OVAR2;
    m_builder = QmvRfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar1RsuStateSystem(this);
    m_imagePath = "/customapps/versions/qmv/Qmv.vtl";
    m_rsuTarget = 4;
    m_packetsPerFrame = 2;
    m_packetSize = 108;
    initTamperSummary(false, false);
    const std::string folder = clipFolder();
    struct stat st {};
    // mkdir creates one level only, so the parent folder must already exist. A failure is logged
    // and the camera is still constructed.
    if (stat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0700) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "couldn't create directory");
    }
}

Qmv::~Qmv()
{
    std::error_code ignored;
    // The error_code overload reports failures through its argument; the throwing one could end
    // the process, as an exception may not leave a destructor.
    std::filesystem::remove_all(clipFolder(), ignored);
}

std::string Qmv::clipFolder() const
{
    return boardenv::path("/customapps/photos/" + std::to_string(getRfId()));
}

uint8_t Qmv::GenerateVideoId()
{
    // Counts up and wraps inside the range: after 125 comes 126, and after 126 the next value,
    // 127, is over the limit and becomes 2.
    uint8_t next = static_cast<uint8_t>(m_videoIdCounter + 1);
    if (next > kQmvLastVideoId) {
        next = kQmvFirstVideoId;
    }
    m_videoIdCounter = next;
    return next;
}

int Qmv::TakeVideoHandler(uint32_t scenario, uint32_t user, const std::string &rtspUrl, const std::string &videoUuid)
{
    const uint8_t videoId = GenerateVideoId();
    // The stream address may carry a user name and password: never logged.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Qmv::TakeVideoHandler DevId [%d] type [%x] Video Type [%d] UserId [%d] rtspUrl [%s] videoUuid [%s]",
               getRfId(), getDeviceType(), scenario, user, CurlW_LoggableUrl(rtspUrl.c_str()).c_str(),
               videoUuid.c_str());
    // The clip number is given as both token and id, because the camera sends back only one number
    // and ParseVideoReadyMessage uses it for both.
    VideoInfo *record = InsertVideoInfoToInfoList(scenario, 0, videoId, videoId, scenario == E_SC_COMFORT ? 1 : 5, 0,
                                                  rtspUrl, videoUuid);
    if (record == nullptr) {
        return -1;
    }
    if (isRuleScenario(scenario) && m_armState == kArmed) {
        // The camera takes a rule capture only while disarmed.
        ChangeArmState(false);
    }
    const int result = SendRfMsgTakeVideo(record);
    // Only a request that was started is counted. DisarmVideoReadyTimer takes the count down again
    // when the wait ends.
    if (result == 0) {
        IncrementTakesForRuleCnt(record);
    }
    return result;
}

int Qmv::SendRfMsgTakeVideo(VideoInfo *record)
{
    mdl_ovar_msg_type m;
    if (fillHeader(m, 0x43, 0, 28, true, true, 0, RF_API_DEV_TYPE_QMV_ALT) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SendRfMsgTakeVideo failed");
        return -1;
    }
    const bool comfort = record->kind == E_SC_COMFORT;
    uint8_t *p = m.payload;
    // The 28 bytes match the length given to fillHeader. Clearing them first keeps stack contents
    // out of the message, as several bytes are not set below.
    std::memset(p, 0, 28);
    // This number comes back in byte 2 of the video-ready message and ties the clip to its record.
    p[0] = record->videoId;
    p[1] = comfort ? 0xFF : 25;
    p[2] = 1;
    p[3] = 1;
    p[4] = 3;
    p[5] = 14;
    std::memset(p + 10, 0xFF, 8);
    p[19] = isRuleScenario(record->kind) ? 1 : 0;
    p[20] = 3;
    p[21] = 0x98;
    p[25] = 1;
    p[26] = 5;
    startRetry(m, kTokenTakeVideo, 0, 0, false, 2, 4);
    if (comfort) {
        DataUpload::getInstance()->SetCurrentState(DATA_UPLOAD_STATE_IDLE_WAIT_VIDEO_READY);
    }
    DataUpload::getInstance()->stopSendMsgRespondforDataPacket();
    return 0;
}

void Qmv::ParseVideoReadyMessage(mdl_ovar_msg_type *message, uint8_t &token, uint8_t &videoId, uint32_t &size,
                                 uint64_t &)
{
    const uint8_t *p = message->payload;
    videoId = p[2];
    token = p[2];
    // Copied bytewise because offset 8 in the payload need not be aligned for a 32-bit read. The
    // value is taken in the host's byte order, unlike Qmve's high-byte-first size.
    std::memcpy(&size, p + 8, sizeof size);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "OVAR2Handler::ParseVideoReadyMessage videoId [%d] length [%d sec] format [%d] fps [%d] resolution "
               "[%d] whiteLedControl [%d] totalSize [%u B]",
               p[2], p[3], p[4], p[5], p[6], p[7], size);
}

// The token is ignored, since clip number and token are the same for requested clips. Records
// still waiting for their clip are skipped, and an unknown number counts as not taken in alarm.
bool Qmv::IsCapturedInAlarm(uint8_t, uint8_t videoId)
{
    for (const VideoInfo *r : m_videoInfoList) {
        if (r->videoReady && r->videoId == videoId) {
            return r->isTakenInAlarm;
        }
    }
    return false;
}

void Qmv::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    // The opcodes are written as characters: 'F' is 0x46, 'G' is 0x47 and '#' is 0x23, which is
    // the form the default branch logs.
    switch (message->opcode) {
    case 'F':
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMV: Got OVAR2_OPCODE_VIDEO_READY");
        VideoReadyHandler(message);
        return;
    case 'G':
        DataUpload::getInstance()->SendVideoPacketToDataUpload(message);
        return;
    case '#':
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMV: Got PANEL_ARMED_ACK");
        return;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "QMV: Unhandeled event (opcode: 0x%x)", message->opcode);
        return;
    }
}

void Qmv::ChangeArmState(bool armed)
{
    // Bypass blocks both directions here, so a bypassed camera also gets no disarm before a rule
    // capture and no re-arm after it.
    if (bypassed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "QMV: Device is bypassed, skipping (devId [%d])", getRfId());
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMV: devId [%d] isArmed [%d]", getRfId(), armed ? 1 : 0);
    mdl_ovar_msg_type m;
    if (fillHeader(m, 0x22, 0, 2, true, true, 0, RF_API_DEV_TYPE_QMV_ALT) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send failed");
        return;
    }
    // The value on the air is inverted: 0 arms the camera and 1 disarms it.
    const uint16_t value = armed ? 0 : 1;
    std::memcpy(m.payload, &value, sizeof value);
    if (readStatus()._supervisory == 0 && sendDirect(m, "QMV") != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "QMV: Send arm status over MQTT has failed");
        m_armState = armed ? kArmed : kDisarmed;
        return;
    }
    startRetry(m, kTokenArmDisarm, 3, 20, false, 10, 44);
    m_armState = armed ? kArmed : kDisarmed;
}

int Qmv::Alarm2Handler(bool partitionNotDisarmed)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Qmv::Alarm2Handler");
    if (partitionNotDisarmed) {
        // No take-video request is sent; the record only waits for a clip the camera announces
        // itself. Its token is therefore kAnyVideoToken, and unknownVideoReadyTokenHandler later
        // looks for a waiting record when the announced token matches none.
        if (InsertVideoInfoToInfoList(E_SC_ALARM, 0, kAnyVideoToken, 0, 5, 0, std::string(), generateUuid()) ==
            nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to insert video info to queue");
            return -1;
        }
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration mismatch!");
    ChangeArmState(false);
    return 0;
}

int Qmv::unknownVideoReadyTokenHandler(uint8_t videoId, uint32_t size)
{
    return readyForWaitingSecurityRecord(videoId, size, "Qmv");
}

void Qmv::videoReadyTimeoutHandler(VideoInfo *record)
{
    m_getVideoSent = false;
    // A record no longer in this camera's list has been dealt with elsewhere; going on would
    // report it and return it to the pool twice.
    if (!holds(record)) {
        return;
    }
    // The report has to come before the record is given back, because the pool may refill it for
    // another capture and clear its uuid.
    BackendReport::getInstance()->videoUploadStatus(getRfId(), getDeviceType(), record->videoUuid, record->kind, 802);
    // Back in the pool its wait ends and a rule capture is counted out, once.
    m_videoInfoList.remove(record);
    returnVideoInfoToPool(record);
}

void Qmv::returnVideoInfoToPool(VideoInfo *record)
{
    // The kind is read before the base class takes the record back. The camera is armed again only
    // if one of its partitions is armed at this moment, so a disarm during the capture is
    // respected.
    if (record != nullptr && isRuleScenario(record->kind) && IsOnePartitionInArm(getGlobalId())) {
        // Armed again after the rule capture.
        ChangeArmState(true);
    }
    Cameras::returnVideoInfoToPool(record);
}

bool Qmv::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                              devicePartitionInformation_t &partition, DeviceDetectionSrtSrfPoseseType_t &)
{
    if (command == 19 || bypassed()) {
        return false;
    }
    const bool kind = event == PULSE_ALARM_1_EVENT || event == PULSE_ALARM_2_EVENT || event == BACK_TAMPER_OPEN_EVENT ||
                      event == FRONT_TAMPER_OPEN_EVENT;
    // Only partition states above 2 count: state 3 makes a tamper or pulse alarm a security event,
    // state 2 does not.
    return kind && static_cast<uint32_t>(partition.state) > kSecurityPartitionStates;
}

bool Qmv::needToSendEventToServer(dev_mgmt_ovar_events_enum event)
{
    // Only the two pulse alarms depend on the partitions; other events, tampers included, go to
    // the server even when everything is disarmed.
    if ((event == PULSE_ALARM_1_EVENT || event == PULSE_ALARM_2_EVENT) && !IsOnePartitionNotDisarmed(getGlobalId())) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "device ID [%d] device type [0x%x] event: [0x%x] - All device's partitions are disarmed - no need to "
                   "send Event to Server",
                   getRfId(), getDeviceType(), event);
        return false;
    }
    return true;
}

void Qmv::RfEventUniqueHandler(const S_Radiod_Event *event)
{
    const uint8_t code = event->rfEvent;
    // A timeout or failure of the kill request is passed on like an ack, so the upload is told
    // that the request has ended even if the camera never answers.
    if ((code == RF_EVENT_TX_MSG_ACKED || code == RF_EVENT_TX_TIMEOUT || code == RF_EVENT_TX_FAIL) &&
        eventToken(event) == kTokenKillVideo) {
        DataUpload::getInstance()->SendKillAckedToDataUpload();
    }
}

void Qmv::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    // The base class updates the status first, so rules started by the motion event run after that
    // update.
    Cameras::SetDeviceStatusBits(event);
    if (event == PULSE_ALARM_1_EVENT || event == PULSE_ALARM_2_EVENT) {
        triggerSmartRules("motionDetected");
    }
}
