// The plus-generation cameras (Ovar1+): clip ages, file failures, firmware
// and BIT reports, the time slot of a transfer; and the Qmvep: urgent
// captures, profiles, semi-arm, the lid test and the tool password (the
// device protocol sends it unencrypted; it is never logged).
#include "BackendReports/BackendReport.h"
#include "DataUpload/DataUpload.h"
#include "DataUpload/DataUploadUtils.h"
#include "DeviceDB.h"
#include "DevRsuState/DeviceOvar1PlusRsuStateSystem.h"
#include "DeviceRfMessage.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "board_seams.h"
#include "boardenv.h"
#include "curlw.h"
#include "kitcore_state.h"
#include "cameras/Cameras.h"
#include "db_RfDetectors.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_ignoreLists.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_time.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr uint16_t kSession = 4095;
// Those tokens given to startRetry travel with the message and are read back through eventToken,
// so the radio event handlers can tell which message was acknowledged or lost. A token must
// therefore stay distinct from the others.
constexpr uint16_t kTokenTakeVideo = 9;
constexpr uint16_t kTokenGetVideo = 1;
constexpr uint16_t kTokenArmDisarm = 28;
constexpr uint16_t kTokenUrgentVideo = 30;
// Both Qmvep and Nopv put this one type into the headers of the messages they build here.
constexpr uint8_t kPlusType = RF_API_DEV_TYPE_QMVEP;
// A password answer starts with this many reference bytes, and its result byte follows directly,
// at index 12.
constexpr size_t kReferenceLength = 12;
// An offset in bytes into the device's row, which SendRfMsgTakeVideo reads through a raw pointer.
// It depends on the layout of Devices_s and has to move with it.
constexpr size_t kUrgentByte = 126;


// Null until the shared memory is there, so each caller needs a fallback value.
const videoProfileSettings_s *panelProfiles()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area == nullptr ? nullptr : &area->videoProfileSettings;
}

// Missing shared memory gives 0, which Qmvep::ChangeArmState treats the same as a window
// configured to 0: a camera without arm awareness is then sent nothing.
uint8_t semiArmAwareSec()
{
    const videoProfileSettings_s *s = panelProfiles();
    return s == nullptr ? 0 : s->videoProfiles_semiArmAware;
}

// A camera without a detector row counts as not arm-aware, so callers may pass the result of
// detector() unchecked.
bool armAware(const rfdetectors_tbl_t *d)
{
    return d != nullptr && d->rfDetectors_cameraParams_armAwareness != 0;
}

} // namespace

// ---- OvarPlusCamera ------------------------------------------------------------------------

uint32_t OvarPlusCamera::armedReason()
{
    // The result goes to DataUpload as the reason of a stop or kill: 4 while the panel is armed, 8
    // otherwise. It is read at the moment of the failure, not when the capture was requested.
    return IsPanelArmed() ? 4 : 8;
}

// Compares this camera's radio id with the device DataUpload is serving now. Handlers ask this
// first so that a late message from one camera does not end the transfer of another.
bool OvarPlusCamera::inTransfer()
{
    return DataUpload::getInstance()->GetCurrentDeviceDataUpload() == getRfId();
}

// Reads fixed offsets, the last being byte 14, so p must hold at least 15 bytes. The video id
// comes before the token in the payload, the reverse of the parameter order.
void OvarPlusCamera::parsePlusVideoReady(const uint8_t *p, uint8_t &token, uint8_t &videoId, uint32_t &size,
                                         uint64_t &age, time_t now)
{
    videoId = p[0];
    token = p[1];
    // Least significant byte first: 10 27 00 00 (hex) gives 10000. The top byte is widened to
    // unsigned before its shift, because a value of 0x80 or more shifted by 24 would not fit a
    // signed int.
    size = static_cast<uint32_t>(p[3] | p[4] << 8 | p[5] << 16 | static_cast<uint32_t>(p[6]) << 24);
    const uint32_t captured = static_cast<uint32_t>(p[11] | p[12] << 8 | p[13] << 16 | static_cast<uint32_t>(p[14]) << 24);
    // If either clock was not set, the difference means nothing. Age 0 makes the clip count as
    // fresh; id, token and size are already filled in and stay valid.
    if (!vtlutils_isSystemTimeOk(now) || !vtlutils_isSystemTimeOk(captured)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Incorrect System Time");
        age = 0;
        return;
    }
    // A capture time ahead of the clock is no age: the clip is not old.
    const int64_t seconds = static_cast<int64_t>(now) - static_cast<int64_t>(captured);
    // The subtraction is signed and 64 bits wide. With now 1700000000 and a capture at 1700000030
    // it gives -30, stored as 0, where an unsigned subtraction would wrap to a huge age.
    age = seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

// Supplies the panel's clock, so the age is counted up to the moment the message is handled.
void OvarPlusCamera::ParseVideoReadyMessage(mdl_ovar_msg_type *message, uint8_t &token, uint8_t &videoId,
                                            uint32_t &size, uint64_t &age)
{
    parsePlusVideoReady(message->payload, token, videoId, size, age, board_time());
}

OvarPlusCamera::FirmwareInfo OvarPlusCamera::parseFirmwareInfo(const uint8_t *payload, uint32_t length)
{
    // Each item: its type byte, then its values (type 1: software version and
    // sub-version, 5 bytes in all; type 2: hardware version, 3 bytes; type 4:
    // camera version and sub-version, 6 bytes). An item of another type is a
    // type byte and a length byte, passed over by that length. A cut item
    // ends the walk.
    FirmwareInfo info;
    // For example, 01 05 02 00 00 02 07 00 is walked in two steps: at 0, type 1 gives software
    // version 5.2 and moves on by 5; at 5, type 2 gives hardware version 7 and moves on by 3, to
    // the end at 8.
    uint32_t at = 0;
    while (at < length) {
        const uint8_t type = payload[at];
        uint32_t size = 0;
        switch (type) {
        case 1:
            size = 5;
            break;
        case 2:
            size = 3;
            break;
        case 4:
            size = 6;
            break;
        default:
            // The item's size is its two leading bytes plus the stated length, so 09 02 aa bb is
            // passed over as 4 bytes. The size is at least 2 here, even for a stated length of 0,
            // so the walk moves forward. A lone type byte at the end has no length byte to read
            // and takes up what remains.
            size = at + 1 < length ? 2u + payload[at + 1] : length - at;
            break;
        }
        // This check comes before any value is read, which keeps v[0] and v[1] inside the payload.
        // Items decoded before the cut one are kept.
        if (at + size > length) {
            break;
        }
        const uint8_t *v = payload + at + 1;
        if (type == 1) {
            info.swVersion = v[0];
            info.swSubVersion = v[1];
        } else if (type == 2) {
            info.hwVersion = v[0];
        } else if (type == 4) {
            info.camVersion = v[0];
            info.camSubVersion = v[1];
        }
        at += size;
    }
    // Versions the payload did not carry keep the initial values of FirmwareInfo.
    return info;
}

// The subclasses handle their own radio events first and come here from their default branch, so a
// new case for a successful attach in a subclass would have to start the configuration itself.
void OvarPlusCamera::RfEventUniqueHandler(const S_Radiod_Event *event)
{
    if (event->rfEvent == RF_EVENT_ATTACH_SUCCESS && getHandler() != nullptr) {
        getHandler()->StartSendConfigurationParams(static_cast<E_DEV_ConfigurationSendingType_t>(2), this);
    }
}

// The arrival of the camera's constant data is what sets off the encryption step; without a
// handler the message has no effect.
void OvarPlusCamera::ConstDataHandler(mdl_ovar_msg_type *message)
{
    if (getHandler() != nullptr) {
        getHandler()->TriggerRfEncryption(vtldb_getSharedMemory(), message, getGlobalId());
    }
}

int OvarPlusCamera::SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType)
{
    // Only this exact value is swallowed, with 0 as the answer. A combination such as 0x0C still
    // goes to Device with bit 0x08 in it.
    if (bits == 0x08) {
        return 0;
    }
    return Device::SetConfigurationOn(bits, sendingType);
}

void OvarPlusCamera::startBitHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OvarPlusCamera %d : Requesting BIT test", getRfId());
    // Set before the test is started, so that the result is reported as a requested one.
    // ProcessUniqueMessage clears it with the first result it accepts.
    m_bitRequested = true;
    Device::startBitHandler();
}

void OvarPlusCamera::BatteryStatusChangeHandler(dev_mgmt_ovar_events_enum event)
{
    // The update is limited to arm-aware cameras. The last argument below is 1 when the battery
    // becomes low and 0 when it has recovered; other events send nothing.
    if (!armAware(detector())) {
        return;
    }
    if (event == LOW_BAT_EVENT || event == LOW_BAT_RESTORE_EVENT) {
        deviceRfMessage_BuildQmvepProfileUpdate(getRfId(), static_cast<uint8_t>(getDeviceType()),
                                                getFullDeviceSerial(), static_cast<uint8_t>(m_protocol),
                                                event == LOW_BAT_EVENT ? 1 : 0);
    }
}

// Builds the message without sending it, because the callers differ in how they send:
// ChangeArmState here uses retries, while Qmvep::SendRfCmdChangeArmState chooses between one
// direct send and retries. On false the message must not be used.
bool OvarPlusCamera::buildArmMessage(mdl_ovar_msg_type &m, bool armed)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ChangeArmState devId [%d] isArmed [%d]", getRfId(), armed ? 1 : 0);
    if (fillHeader(m, 4, 0x45, 1, true, true, 0, kPlusType) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send failed");
        return false;
    }
    m.payload[0] = armed ? 1 : 0;
    return true;
}

void OvarPlusCamera::ChangeArmState(bool armed)
{
    if (!armAware(detector())) {
        return;
    }
    // Bypass blocks arming but not disarming, so a camera bypassed while armed can still be
    // disarmed.
    if (armed && bypassed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "OvarPlusCamera: Device is bypassed, skipping (devId [%d]) set arm mode",
                   getRfId());
        return;
    }
    mdl_ovar_msg_type m;
    if (!buildArmMessage(m, armed)) {
        return;
    }
    startRetry(m, kTokenArmDisarm, 3, 20, false, 10, 44);
    // Records the state that was asked for. It is set as soon as the retries start, without
    // waiting for the camera's acknowledgement.
    m_armState = armed ? kArmed : kDisarmed;
}

void OvarPlusCamera::postConfigurationHandler()
{
    // A newly configured arm-aware camera is brought in line with the panel: one armed partition
    // among those it belongs to is enough to arm it.
    if (armAware(detector())) {
        ChangeArmState(IsOnePartitionInArm(getGlobalId()));
    }
    if (getHandler() != nullptr) {
        getHandler()->SetDeviceInfoMsg2Send(vtldb_getSharedMemory(), getFullDeviceSerial(),
                                            static_cast<uint8_t>(getDeviceType()), getRfId(), m_protocol,
                                            static_cast<DevicesInfoHandler::deviceInfo_cmd_t>(0));
    }
}

// Returns -1 when the header could not be filled, otherwise what sendDirect returns. The camera's
// own answer comes later, as opcode 1 with sub-opcode 0x24 in ProcessUniqueMessage.
int OvarPlusCamera::sendDeleteContentMsg()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OvarPlusCamera::sendDeleteContentMsg()");
    mdl_ovar_msg_type m;
    if (fillHeader(m, 1, 0x23, 0, true, true, 0, kPlusType) != 0) {
        return -1;
    }
    return sendDirect(m, "OVAR_PLUS_CAMERA");
}

// Sorts a message by opcode and then by sub-opcode. Qmvep runs its own handling first and then
// passes the message on to this method.
void OvarPlusCamera::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    const uint8_t *p = message->payload;
    const uint32_t length = rfPayloadBytes(message);
    DataUpload *upload = DataUpload::getInstance();
    switch (message->opcode) {
    case 1:
        switch (message->subOpcode) {
        case 4:
            VideoReadyHandler(message);
            return;
        case 5:
            upload->SendVideoPacketToDataUpload(message);
            return;
        case 0x21:
            fileFailHandler(message);
            return;
        case 0x22:
            // The same answer has two meanings. While DataUpload waits for its kill to be
            // confirmed it is that confirmation; in any other state it is the result of the video.
            // From a camera that is not in transfer it is ignored.
            if (inTransfer()) {
                if (upload->state.load() == DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK) {
                    upload->SendKillAckedToDataUpload();
                } else {
                    upload->SendVideoResultToDataUpload(message);
                }
            }
            return;
        case 0x24:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_DELETE_CNTNT_RSLT_SUB_OPCODE result [%d]", p[0]);
            MESSENGER_SendICTEvent(p[0], getGlobalId(), kSession);
            return;
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OvarPlusCamera: Unsupported MULTIMEDIA comand.");
            return;
        }
    case 4:
        if (message->subOpcode == 0x11) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "MAINTENANCE ERROR CODE for camera id[%d]", getGlobalId());
            // The code is compared with the character '0', byte value 48, and not with the number
            // 0.
            if (p[0] == '0') {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "MAINTENANCE ERROR CODE [%d]", p[0]);
                cancelLastVideoSession();
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unsupported  MAINTENANCE ERROR command");
            }
        } else if (message->subOpcode == 0x31) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_OVAR_PLUS_MAINTENANCE_FIRMWARE_INFO_REPORT");
            const FirmwareInfo v = parseFirmwareInfo(p, length);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OvarPlusCamera swVer [%d] swSubVer [%d] hwVer [%d] camVer [%d] camSubver [%d] ",
                       v.swVersion, v.swSubVersion, v.hwVersion, v.camVersion, v.camSubVersion);
            // All five values are stored even if the report held only some of the items, so a
            // missing one is written with its initial value.
            if (vtldb_ModifyQmvepVersion(getRfId(), v.swVersion, v.swSubVersion, v.hwVersion, v.camVersion,
                                         v.camSubVersion) != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
            }
        }
        return;
    case 6:
        if (message->subOpcode == 1) {
            BatteryRemoveHandler();
        }
        return;
    case 15:
        if (message->subOpcode == 2) {
            // Radio input: the values must lie inside the payload.
            const uint8_t count = length > 0 ? p[0] : 0;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_BIT_RESULT_SUB_OPCODE with %d arguments", count);
            // The zero test is needed because length - 1 is unsigned and would wrap, letting an
            // empty message through. With length 4 there is room for 3 values: a count of 3
            // passes, a count of 4 is dropped.
            if (length == 0 || count > length - 1) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "OvarPlusCamera: BIT result of %d values in %u bytes dropped", count,
                           length);
                return;
            }
            // Each value is one byte on the radio but is handed to the messenger as 16 bits, hence
            // the widening copy.
            std::vector<uint16_t> values(p + 1, p + 1 + count);
            MESSENGER_SendICWEvent(getGlobalId(), getDeviceType(), m_bitRequested ? 1 : 0, count, values.data(),
                                   message->rssi, message->lqi, kSession);
            // One request covers one result, so a further report counts as unrequested. A result
            // dropped above returns before this line, and the request stays open for the next
            // well-formed one.
            m_bitRequested = false;
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OvarPlusCamera: Unsupported RF_API_OVAR_PLUS_OPCODE_BIT comand.");
        }
        return;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OvarPlusCamera: Unsupported command.");
        return;
    }
}

// Decides by the camera's reason byte whether the running upload is killed, the newest record is
// cancelled or nothing is done. Kills are sent only for the camera in transfer; an unlisted reason
// is just logged.
void OvarPlusCamera::fileFailHandler(mdl_ovar_msg_type *message)
{
    const uint8_t reason = message->payload[0];
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_FILE_FAIL_SUB_OPCODE fail reason [%d]", reason);
    DataUpload *upload = DataUpload::getInstance();
    const bool transfer = inTransfer();
    switch (reason) {
    case 0:
        if (transfer) {
            // Here the reason is 5 whether the panel is armed or not, unlike the group below,
            // which uses armedReason.
            upload->SendVideoKillToDataUpload(5);
        }
        return;
    case 2:
    case 3:
    case 5:
    case 8:
        if (transfer) {
            upload->SendVideoKillToDataUpload(armedReason());
        }
        return;
    case 4: {
        if (!transfer) {
            cancelLastVideoSession();
            return;
        }
        // Keeps packetCounter from changing between the test and the decision. The guard lives to
        // the end of this block, so SendVideoKillToDataUpload is called with it held.
        const auto session = upload->lockSession();
        // Busy before the first packet means the clip is still to come, so the upload goes on
        // waiting. Busy after packets have arrived ends the transfer.
        if (upload->packetCounter == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NOPV/QMVEP camera is in FILE BUSY mode waiting for incoming video packets");
        } else {
            upload->SendVideoKillToDataUpload(armedReason());
        }
        return;
    }
    case 7:
        cancelLastVideoSession();
        return;
    // Another kind of busy, which leaves both the upload and the records as they are.
    case 10:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received RF_API_CONTENT_TRANSFER_BUSY from device %d", getRfId());
        return;
    default:
        return;
    }
}

// ---- Qmvep ---------------------------------------------------------------------------------

Qmvep::Qmvep(uint8_t rfId) : OvarPlusCamera(rfId)
{
    m_builder = QmvepRfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar1PlusRsuStateSystem(this);
    m_imagePath = "/customapps/versions/qmvep/Qmvep.vtl";
    m_packetsPerFrame = 16;
    m_packetSize = 106;
    m_handler = new OVAR1PlusHandler();
    m_protocol = MDL_OVAR1_PLUS;
    initTamperSummary(false, true);
    sendDeviceInfoWithConstData = 0;
    m_rsuTarget = 27;
    initPendingBit();
    // A camera in the 24-hour partition gets its pending BIT enabled from the start, without
    // waiting for an update in pendingBitHandler, where a disarm does not switch it off either.
    if (IsDeviceInPartition(PARTITION_24_HOURS, getGlobalId())) {
        enablePendingBit();
    }
    // Arm awareness is written as 0 each time this object is constructed. A failed write is logged
    // and construction goes on.
    if (vtldb_setArmAwarness(getRfId(), 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Qmvep %d: the arm awareness was not stored", getRfId());
    }
}

Qmvep::~Qmvep()
{
    // Raised first, because OnTimeOut passes this flag to lockRegistryUnlessDestroyed and returns
    // when it gets no lock.
    m_destroying = true;
    m_passwordReference.fill(0);
}

// The result is 1 for sent and 0 for failed, the opposite sense of sendDirect and fillHeader,
// where 0 is success.
int Qmvep::SendRfMsgTestLidState()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMVEP: Send start test lid state DevId [%d]\n", getRfId());
    mdl_ovar_msg_type m;
    if (fillHeader(m, 4, 0x36, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SendRfMsgTestLidState failed");
        return 0;
    }
    return sendDirect(m, "QMVEP") == 0 ? 1 : 0;
}

int Qmvep::cancelLastVideoSession()
{
    if (m_videoInfoList.empty()) {
        return 0;
    }
    // The newest record is at the front of the list. It is reported while its kind can still be
    // read, then unlinked, and only then returned: a record back in the pool may be lent again at
    // once and must not still be listed here.
    VideoInfo *newest = m_videoInfoList.front();
    reportVideoFault(newest->kind, 10);
    m_videoInfoList.pop_front();
    returnVideoInfoToPool(newest);
    return 0;
}

// A disarm switches the pending BIT off unless the camera is in the 24-hour partition, which stays
// watched while the rest is disarmed. The other listed update codes switch it on.
void Qmvep::pendingBitHandler(const Sec_mqtt_output_msg *update)
{
    const uint32_t code = update->updateCode;
    if (code == SECURITY_UPDATE_TO_DISARM_STATE_CMD && !IsDeviceInPartition(PARTITION_24_HOURS, getGlobalId())) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Disable pending bit for device [%d]", getRfId());
        disablePendingBit();
    } else if (code == 2 || code == 3 || code == 5) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Enable pending bit for device [%d]", getRfId());
        enablePendingBit();
    }
}

// True tells the caller that the event was dealt with here, which holds only for the closing of
// the lid. The second argument has no influence.
bool Qmvep::SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum event, bool)
{
    if (event != TOGGLE_ALARM_1_CLOSE_EVENT) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Qmvep Id[%d] Lid is closed!", getRfId());
    MESSENGER_SendTWCEvent(getRfId(), kSession);
    return true;
}

// ChangeArmState applies its own checks to this call, so a camera without arm awareness whose
// window has already run out gets no message. The capture list and the pending detection are
// cleared in either case.
void Qmvep::DisarmHandler()
{
    // Sent every time: a semi-arm camera may be armed without our knowing.
    ChangeArmState(false);
    clearAllNonAlarmSecurityVideos();
    pendingDetectionKind = DEVICE_DETECTION_NONE;
}

bool Qmvep::isDeviceSupportRed()
{
    // Gates the password update: sendRfMsgUpdatePassword refuses a camera below this firmware.
    return firmwareAtLeast(1, 10);
}

int Qmvep::SendRfMsgTakeVideo(VideoInfo *record)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const Devices_s *r = row();
    // Two conditions must hold for the urgent path: the flag byte in the device's row is set and
    // the record is an alarm capture. Without a row the capture goes out as an ordinary one.
    const bool urgent =
        r != nullptr && reinterpret_cast<const uint8_t *>(r)[kUrgentByte] != 0 && record->kind == E_SC_ALARM;
    mdl_ovar_msg_type m;
    if (fillHeader(m, 1, 3, 3, !urgent, true, urgent ? 1 : 0, kPlusType) != 0) {
        return -1;
    }
    const uint8_t flash = area == nullptr ? 0 : area->videoProfileSettings.videoProfiles_cameraFlashMode;
    uint16_t profile = 0;
    if (isQmvepVersionSupportProfile(getGlobalId())) {
        const videoprofiles_tbl_t *p = videoProfileOf(record->GetVideoScenario());
        // Flash mode 0 adds 10 to the stored profile: profile 3 is sent as 13 with mode 0 and as 3
        // with another mode. A scenario without a profile counts as 0. Missing shared memory also
        // reads as mode 0, so it adds the 10 too.
        profile = static_cast<uint16_t>((p == nullptr ? 0 : p->videoProfiles_qmvep_profile) + (flash == 0 ? 10 : 0));
    } else {
        // Firmware without profile support gets the flash choice alone, 10 or 0.
        profile = flash == 0 ? 10 : 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "video Profile [%d] was selected", profile);
    // Low byte first: 13 is sent as 0D 00 (hex).
    m.payload[0] = static_cast<uint8_t>(profile);
    m.payload[1] = static_cast<uint8_t>(profile >> 8);
    m.payload[2] = record->videoToken;
    const uint16_t token = urgent ? kTokenUrgentVideo : kTokenTakeVideo;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s, Flash ContentType = [%d], appToken = (%s)", "SendRfMsgTakeVideo", profile,
               urgent ? "TAKE_URGENT_VIDEO" : "TAKE_VIDEO");
    // The urgent capture has a token of its own, so its radio events can be told apart. The return
    // value 0 below means that the request was handed to the retry, not that the camera has taken
    // it.
    startRetry(m, token, 0, 0, false, 2, urgent ? 2 : 4);
    DataUpload::getInstance()->stopSendMsgRespondforDataPacket();
    return 0;
}

void Qmvep::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMVEP: External Message received\n");
    // The length must exceed 12, or the result byte at index 12 would lie outside the payload. A
    // shorter answer leaves the timer running, and the request ends as a time-out.
    if (message->opcode == 0x20 && message->subOpcode == 2 && rfPayloadBytes(message) > kReferenceLength) {
        m_passwordTimer.stop();
        const uint8_t *p = message->payload;
        // The messenger gets 2 for a non-zero result byte and 0 for zero; OnTimeOut sends 3 when
        // no answer came. The reference is taken from the answer itself.
        MESSENGER_SendPEREvent(p[kReferenceLength] != 0 ? 2 : 0, serialText(getFullDeviceSerial()).c_str(), "3B",
                               referenceText(p).c_str(), kSession);
        m_passwordReference.fill(0);
    } else if (message->opcode == 6 && message->subOpcode == 1 && readStatus()._isTampered == 0) {
        // A removed battery is also shown as an opened front. The test for an existing tamper
        // keeps a repeated message from setting it again.
        SetDeviceStatusBits(FRONT_TAMPER_OPEN_EVENT);
    }
    // The message goes on to the base class in each case, which is how a battery removal also
    // reaches BatteryRemoveHandler.
    OvarPlusCamera::ProcessUniqueMessage(message);
}

void Qmvep::RfEventUniqueHandler(const S_Radiod_Event *event)
{
    const uint16_t token = eventToken(event);
    DataUpload *upload = DataUpload::getInstance();
    // Null when the handler is of another class; the time slot flag is then left alone.
    OVAR1PlusHandler *plus = dynamic_cast<OVAR1PlusHandler *>(getHandler());
    switch (event->rfEvent) {
    case RF_EVENT_TX_MSG_ACKED:
    case RF_EVENT_TX_DATA_MSG_ACKED:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Qmvep::RfEventUniqueHandler eventType ACK [%d] deviceType [%x] deviceId [%d] tokenNum [%d]",
                   event->rfEvent, getDeviceType(), getRfId(), token);
        // The camera has accepted the request for its clip, so the time slot for the transfer is
        // opened now. The call sits inside the condition: it runs for this token only, and the
        // branch is entered only if it fails.
        if (token == kTokenGetVideo &&
            deviceRfMessage_OpenCloseGts(true, getRfId(), kPlusType, static_cast<uint8_t>(getFullDeviceSerial()),
                                         static_cast<E_Rf_ActionKind>(2)) < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Gts open failed");
        } else if (token == kTokenArmDisarm) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ack received stoping timer for disarm the Qmvep [%d]", getRfId());
            // The camera has confirmed, so OnTimeOut no longer has to end the retries.
            m_disarmTimer.stop();
        }
        return;
    case RF_EVENT_TX_TIMEOUT:
    case RF_EVENT_TX_FAIL:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Qmvep::RfEventUniqueHandler eventType NACK [%d] deviceType [%x] deviceId [%d] tokenNum [%d]",
                   event->rfEvent, getDeviceType(), getRfId(), token);
        // The request for the clip did not reach the camera, so no packets will follow and the
        // upload is stopped. Other lost messages are only logged.
        if (token == kTokenGetVideo) {
            upload->SendVideoStopToDataUpload(armedReason());
        }
        return;
    case RF_EVENT_GTS_OPENED:
        if (plus != nullptr) {
            plus->isGtsOpen = 1;
        }
        return;
    case RF_EVENT_GTS_OPENED_FAILED:
        upload->SendVideoKillToDataUpload(armedReason());
        return;
    case RF_EVENT_GTS_CLOSED:
        if (plus != nullptr) {
            plus->isGtsOpen = 0;
        }
        // A closing with a token is passed on as the end of the time slot. With token 0 the upload
        // is stopped with a reason instead.
        if (token != 0) {
            upload->SendGtsClosedToDataUpload();
        } else {
            upload->SendVideoStopToDataUpload(armedReason());
        }
        return;
    default:
        OvarPlusCamera::RfEventUniqueHandler(event);
        return;
    }
}

// Reads two fields of 12 bytes from the request, at offsets 1 and 14, so it must hold at least 26
// bytes. They go out in reverse order and fill the 24-byte payload: first the one at 14, which is
// the reference that comes back with the answer, then the one at 1.
int Qmvep::sendRfMsgUpdatePassword(const uint8_t *request)
{
    if (!isDeviceSupportRed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Device is not support update password");
        return -1;
    }
    mdl_ovar_msg_type m;
    if (fillHeader(m, 0x20, 1, 24, true, true, 0, kPlusType) != 0) {
        return -1;
    }
    // The camera's protocol takes the password in the clear.
    std::memcpy(m.payload, request + 14, 12);
    std::memcpy(m.payload + 12, request + 1, 12);
    const int sent = sendDirect(m, "QMVEP");
    // Wiped before the result is examined, so the copy is cleared after a failed send as well.
    std::memset(m.payload, 0, sizeof m.payload);
    if (sent != 0) {
        return -1;
    }
    StartTimer(m_passwordTimer, kPasswordWaitMs);
    // Kept for OnTimeOut, which has no answer to take the reference from. Nothing is stored or
    // timed when the send failed.
    std::memcpy(m_passwordReference.data(), request + 14, m_passwordReference.size());
    return 0;
}

// An arm-aware camera gets each change. Another camera is armed for a limited window of seconds,
// after which it is taken to have disarmed itself, so a disarm is sent only while that window is
// open.
void Qmvep::ChangeArmState(bool armed)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Qmvep::ChangeArmState");
    if (armed && bypassed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "QMVEP: Device is bypassed, skipping (devId [%d]) set arm mode", getRfId());
        return;
    }
    const uint8_t window = semiArmAwareSec();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Semi Arm Aware timer is configure to be [%d] seconds", window);
    if (armAware(detector())) {
        SendRfCmdChangeArmState(armed);
        m_armState = armed ? kArmed : kDisarmed;
        return;
    }
    // This concerns cameras without arm awareness only, since the others have returned above.
    if (window == 0 || m_isAssociatedToSecurity) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Not sending ChangeArmState to Camera [%d] is associated to security device or the "
                   "semiArmAwareTime configure to 0",
                   getRfId());
        return;
    }
    if (armed) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Qmvep Send Arm command");
        SendRfCmdChangeArmState(true);
        // The start of the window, from which both the test below and the retry time in
        // SendRfCmdChangeArmState are counted.
        m_armedSince = board_time();
        return;
    }
    const double elapsed = static_cast<double>(board_time() - m_armedSince);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMVEP was armed [%lf] seconds ago", elapsed);
    // With a window of 60 seconds, a disarm after 45 seconds is sent, and one after exactly 60 is
    // skipped. If m_armedSince is 0, the elapsed time is the whole clock value and the disarm is
    // skipped as well.
    if (static_cast<double>(window) <= elapsed) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "QMVEP: is already disarmed, skipping devId [%d]", getRfId());
        return;
    }
    SendRfCmdChangeArmState(false);
    // Must follow the send, which still needs the arm time to work out the remaining seconds. The
    // zero makes a second disarm count as already done.
    m_armedSince = 0;
}

void Qmvep::SendRfCmdChangeArmState(bool armed)
{
    mdl_ovar_msg_type m;
    if (!buildArmMessage(m, armed)) {
        return;
    }
    // Arming is sent once without retries; only a disarm goes on to the timer and the retry below.
    if (armed) {
        sendDirect(m, "QMVEP");
        return;
    }
    // The seconds left in the window: 60 configured and 45 elapsed leave 15. The signed type
    // matters, because the result can be negative.
    const long remaining = static_cast<long>(semiArmAwareSec()) - static_cast<long>(board_time() - m_armedSince);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Setting timer to Qmvep [%d] of disarm semi arm aware for [%d]", getRfId(),
               static_cast<int>(remaining));
    if (remaining <= 0) {
        // No time left (an arm-aware camera has no arm time): the disarm goes
        // once, and no retry is left running.
        m_disarmTimer.stop();
        stopRetry(kTokenArmDisarm);
        sendDirect(m, "QMVEP");
        return;
    }
    // The timer takes milliseconds, so 15 seconds become 15000. It limits the retries started
    // below: they end with the camera's acknowledgement or, through OnTimeOut, when the window
    // closes.
    StartTimer(m_disarmTimer, remaining * 1000);
    startRetry(m, kTokenArmDisarm, 3, 20, false, 10, 44);
}

void Qmvep::StartTimer(CameraWait<Qmvep> &timer, long ms)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Qmvep::StartTimer");
    timer.start(ms);
}

void Qmvep::OnTimeOut(void *timerId)
{
    // Taken before any member is used and held to the end of the method, which keeps the camera
    // registered while its time-out is handled.
    const RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    if (!registry.owns_lock()) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Qmvep::OnTimeOut");
    // Both timers arrive here, and expires tells from the id which one it was. An id that neither
    // timer recognises has no effect.
    if (m_disarmTimer.expires(timerId)) {
        stopRetry(kTokenArmDisarm);
    } else if (m_passwordTimer.expires(timerId)) {
        // The answer did not come in time: 3 is reported with the reference saved at sending,
        // which is then cleared.
        MESSENGER_SendPEREvent(3, serialText(getFullDeviceSerial()).c_str(), "3B",
                               referenceText(m_passwordReference.data()).c_str(), kSession);
        m_passwordReference.fill(0);
    }
}

// ---- Nopv ----------------------------------------------------------------------------------

namespace {

constexpr uint16_t kTokenKillVideo = 2;

// Shared by IsThisSecurityEvent, needToSendEventToServer and SetDeviceStatusBits, so adding an
// event here changes all three.
bool isMotionEvent(dev_mgmt_ovar_events_enum event)
{
    return event == PULSE_ALARM_1_EVENT || event == PULSE_ALARM_2_EVENT || event == INFO_SHOCK_EVENT;
}

} // namespace

Nopv::Nopv(uint8_t rfId) : OvarPlusCamera(rfId)
{
    m_bitRequested = false;
    m_builder = NopvRfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar2PlusRsuStateSystem(this);
    m_packetsPerFrame = 16;
    m_packetSize = 106;
    m_handler = new OVAR2PlusHandler();
    m_protocol = MDL_OVAR2_PLUS;
    initTamperSummary(false, false);
    m_rsuTarget = 27;
    m_videoReadyWaitMs = kVideoReadyWaitMs;
    // The camera's own clip folder, private to the panel.
    const std::string folder = boardenv::path(std::string(kVideoDirectory) + std::to_string(getRfId()));
    struct stat st {};
    // An existing folder is kept. Otherwise one level is created, open to its owner alone; the
    // parent must already exist. A failure is logged and the camera is still constructed.
    if (stat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0700) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "couldn't create directory");
    }
}

Nopv::~Nopv()
{
    m_destroying = true;
}

bool Nopv::lidOpen() const
{
    // Follows the toggle events that SetDeviceStatusBits turns into the open and closed state.
    return readStatus()._isOpen != 0;
}

// Chooses the first payload byte of a capture request. Scenarios 21 and 23 share one value, and
// those not listed, such as an alarm, give 0.
uint8_t Nopv::captureKindOf(uint32_t scenario)
{
    switch (scenario) {
    case E_SC_COMFORT:
        return 6;
    case 21:
    case 23:
        return 5;
    case 22:
        return 7;
    default:
        return 0;
    }
}

int Nopv::TakeVideoHandler(uint32_t scenario, uint32_t user, const std::string &rtspUrl, const std::string &videoUuid)
{
    // Scenarios 21 and 23 are recorded at 15 frames per second, the others at 8.
    const uint32_t fps = scenario == 21 || scenario == 23 ? 15 : 8;
    VideoInfo *record =
        InsertVideoInfoToInfoList(scenario, 0, GenerateVideoToken(), 0, fps, VIDEO_FORMAT_H264, rtspUrl, videoUuid);
    // The record has to exist before the request is sent, because the request carries its token.
    // Without a record nothing is sent.
    if (record == nullptr) {
        return -1;
    }
    // The stream address may carry a user name and password: never logged.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Nopv::TakeVideoHandler DevId [%d] type [%x] Video Type [%d] UserId [%d] fps [%d] rtspUrl [%s] "
               "videoUuid [%s]",
               getRfId(), getDeviceType(), scenario, user, fps, CurlW_LoggableUrl(rtspUrl.c_str()).c_str(),
               videoUuid.c_str());
    const int result = SendRfMsgTakeVideo(record);
    // Counted only when the request was handed over; videoReadyTimeoutHandler takes the count back
    // if no clip becomes ready.
    if (result == 0) {
        IncrementTakesForRuleCnt(record);
    }
    return result;
}

int Nopv::SendRfMsgTakeVideo(VideoInfo *record)
{
    mdl_ovar_msg_type m;
    if (fillHeader(m, 1, 3, 3, true, true, 0, kPlusType) != 0) {
        return -1;
    }
    // Three bytes: the capture kind, a mark for the comfort scenario and the record's token.
    // Unlike the Qmvep request, it contains neither a profile nor the flash mode.
    m.payload[0] = captureKindOf(record->kind);
    m.payload[1] = record->kind == E_SC_COMFORT ? 1 : 0;
    m.payload[2] = record->videoToken;
    startRetry(m, kTokenTakeVideo, 0, 0, false, 2, 4);
    return 0;
}

bool Nopv::shouldRetryOnVideoReadyTimeout(VideoInfo *record)
{
    // A comfort capture is not tried again. A null record answers true.
    return record == nullptr || record->kind != E_SC_COMFORT;
}

void Nopv::videoReadyTimeoutHandler(VideoInfo *record)
{
    // The record may have left the list before the time-out was handled. Without this test it
    // would be reported and returned to the pool a second time.
    if (!holds(record)) {
        return;
    }
    BackendReport::getInstance()->videoUploadStatus(getRfId(), getDeviceType(), record->videoUuid, record->kind, 802);
    DecrementTakesForRuleCnt(record);
    m_videoInfoList.remove(record);
    returnVideoInfoToPool(record);
}

int Nopv::cancelLastVideoSession()
{
    if (m_videoInfoList.empty()) {
        return 0;
    }
    VideoInfo *newest = m_videoInfoList.front();
    // The status depends on the lid at this moment: 802 when it is open, 803 when it is closed.
    BackendReport::getInstance()->videoUploadStatus(getRfId(), getDeviceType(), newest->videoUuid, newest->kind,
                                                    lidOpen() ? 802 : 803);
    // The timer belongs to the record and is stopped before the record goes back, so that it
    // cannot run out for a later use of the same object.
    newest->DisarmVideoReadyTimer();
    m_videoInfoList.pop_front();
    returnVideoInfoToPool(newest);
    return 0;
}

bool Nopv::IsCapturedInAlarm(uint8_t token, uint8_t videoId)
{
    const rfdetectors_tbl_t *d = detector();
    const bool armAware = d != nullptr && d->rfDetectors_cameraParams_armAwareness != 0;
    for (const VideoInfo *r : m_videoInfoList) {
        // Only records whose clip is ready are compared. For an arm-aware camera the video id is
        // enough; otherwise the token must match too. A ready record with id 7 and token 12 is
        // thus found by id 7 and token 40 only on an arm-aware camera. The first match decides,
        // and the newest record is at the front.
        if (r->videoReady && r->videoId == videoId && (armAware || r->videoToken == token)) {
            return r->isTakenInAlarm;
        }
    }
    return false;
}

// Takes a clip whose token matches no record as the one a security record is waiting for, such as
// the record Alarm2Handler adds with kAnyVideoToken.
int Nopv::unknownVideoReadyTokenHandler(uint8_t videoId, uint32_t size)
{
    return readyForWaitingSecurityRecord(videoId, size, "NOPV");
}

int Nopv::Alarm2Handler(bool partitionNotDisarmed)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Nopv::Alarm2Handler");
    // The camera raised an alarm although its partition is disarmed, so its arm state is out of
    // step with the panel. It is told to disarm and no clip is expected.
    if (!partitionNotDisarmed) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration mismatch!");
        ChangeArmState(false);
        return 0;
    }
    if (!lidOpen()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Nopv's lid is closed, not waiting for video ready");
        // No record is created for a closed lid, so the status is reported under a newly made
        // uuid.
        BackendReport::getInstance()->videoUploadStatus(getRfId(), getDeviceType(), generateUuid(), E_SC_ALARM, 803);
        return -1;
    }
    // No capture request is sent here: the record only waits for a clip the camera makes by
    // itself. Its token cannot be known in advance, hence kAnyVideoToken.
    if (InsertVideoInfoToInfoList(E_SC_ALARM, 0, kAnyVideoToken, 0, 15, VIDEO_FORMAT_H264, std::string(),
                                  generateUuid()) == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to insert video info to queue");
        return -1;
    }
    return 0;
}

bool Nopv::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                               devicePartitionInformation_t &partition, DeviceDetectionSrtSrfPoseseType_t &)
{
    if (command == MAX_SEC_CMD || bypassed()) {
        return false;
    }
    const rfdetectors_tbl_t *d = detector();
    const bool hours24 = d != nullptr && d->zoneMode.mode_hours24DirectEntryexitWalkThrough == 3;
    // A zone in 24-hour mode is treated as armed even while its partition is disarmed.
    const bool armedLike = partition.state != STATE_DISARM || hours24;
    if (isMotionEvent(event)) {
        if (armedLike) {
            // Motion counts only in states above STATE_EXIT_TIME, so movement during the exit time
            // itself is no security event. This limit applies to 24-hour zones too.
            return static_cast<uint32_t>(partition.state) > STATE_EXIT_TIME;
        }
        if (event != PULSE_ALARM_1_EVENT) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "unexpected Event message, got ALARM2 event while partition is disarmed");
        }
        return false;
    }
    if (event == BACK_TAMPER_OPEN_EVENT || event == FRONT_TAMPER_OPEN_EVENT) {
        if (armedLike) {
            return true;
        }
        const shared_memory_s *area = vtldb_getSharedMemory();
        // In a disarmed partition a tamper still counts if PARTITION_FDN is in its exit time or
        // beyond and does not ignore this camera. Exit time is included here, unlike for motion.
        // Without shared memory the answer is false.
        return area != nullptr && area->controlPanelStatus.partitions[PARTITION_FDN].state >= STATE_EXIT_TIME &&
               vtldb_isDeviceIgnored(PARTITION_FDN, getGlobalId()) == 0;
    }
    return false;
}

bool Nopv::needToSendEventToServer(dev_mgmt_ovar_events_enum event)
{
    // Only motion is held back, and only while none of the camera's partitions is armed; other
    // events go to the server in any state.
    if (isMotionEvent(event) && !IsOnePartitionInArm(getGlobalId())) {
        VTLLOG_EXT(
            VTLLOG_LEVEL_NOTABLE,
            "device ID [%d] device type [0x%x] event: [0x%x] - All device's partitions are disarmed - no need to "
            "send Event to Server",
            getRfId(), getDeviceType(), event);
        return false;
    }
    return true;
}

void Nopv::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    if (event == TOGGLE_ALARM_1_OPEN_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Nopv::SetDeviceStatusBits lid is opened");
        setBitOpen(DEVICE_STATE_IS_OPEN);
    } else if (event == TOGGLE_ALARM_1_CLOSE_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Nopv::SetDeviceStatusBits lid is closed");
        setBitOpen(DEVICE_STATE_IS_CLOSE);
    } else if (isMotionEvent(event)) {
        // Motion sets no status bit; it only runs the smart rules, whatever the arm state.
        triggerSmartRules("motionDetected");
    } else {
        Cameras::SetDeviceStatusBits(event);
    }
}

void Nopv::RfEventUniqueHandler(const S_Radiod_Event *event)
{
    const uint16_t token = eventToken(event);
    DataUpload *upload = DataUpload::getInstance();
    switch (event->rfEvent) {
    case RF_EVENT_TX_TIMEOUT:
    case RF_EVENT_TX_FAIL:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Nopv::RfEventUniqueHandler eventType NACK [%d] deviceType [%x] deviceId [%d] tokenNum [%d]",
                   event->rfEvent, getDeviceType(), getRfId(), token);
        if (token == kTokenGetVideo) {
            upload->SendVideoStopToDataUpload(802);
        } else if (token == kTokenKillVideo) {
            // A kill that could not be delivered is treated as acknowledged, since no answer to it
            // will come and the upload would otherwise go on waiting.
            upload->SendKillAckedToDataUpload();
        }
        return;
    case RF_EVENT_TX_MSG_ACKED:
    case RF_EVENT_TX_DATA_MSG_ACKED:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Nopv::RfEventUniqueHandler eventType ACK [%d] deviceType [%x] deviceId [%d] tokenNum [%d]",
                   event->rfEvent, getDeviceType(), getRfId(), token);
        // In the waiting state the radio's acknowledgement is not enough: there the camera's own
        // answer, sub-opcode 0x22 in ProcessUniqueMessage, confirms the kill. In other states the
        // acknowledgement is passed on directly.
        if (token == kTokenKillVideo && upload->state.load() != DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK) {
            upload->SendKillAckedToDataUpload();
        }
        return;
    default:
        OvarPlusCamera::RfEventUniqueHandler(event);
        return;
    }
}

int Nopv::SendRfMsgInactivity()
{
    mdl_ovar_msg_type m;
    if (fillHeader(m, 4, 0x15, 4, true, true, 0, kPlusType) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send failed");
        return -1;
    }
    const rfdetectors_tbl_t *d = detector();
    // Four bytes, as announced in the header: three fixed ones and then the inactivity setting of
    // the zone, which is sent as 0 when the camera has no detector row.
    m.payload[0] = 0x15;
    m.payload[1] = 0x00;
    m.payload[2] = 0x01;
    m.payload[3] = d == nullptr ? 0 : d->zoneMode.mode_inactivity;
    if (sendDirect(m, "NOPV") != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "NOPV: Send inactivity MQTT failed\n");
        return -1;
    }
    return 0;
}
