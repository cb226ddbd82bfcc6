// The outdoor Zurk camera: the encrypted channel (tool password, clip key),
// the shutter level, the delete-content command, arm awareness, and a zone
// that is always perimeter. Keys and passwords pass through; none is logged.
#include "BackendReports/BackendReport.h"
#include "DataUpload/DataUpload.h"
#include "DeviceDB.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "Ovar1Cipher.h"
#include "SecurityMdl/SecurityMdl.h"
#include "cameras/CameraModels.h"
#include "db_RfDetectors.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "tlv/RfTlvBuilders.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kSession = 4095;
// Together with the device these tokens form the key of a retry, so a retry is stopped only by the
// token that started it. RfEventUniqueHandler also compares the token of an acked message with
// kTokenKillVideo.
constexpr uint16_t kTokenKillVideo = 11;
constexpr uint16_t kTokenConfigDevice = 12;
constexpr uint16_t kTokenGetDeviceInfo = 13;
constexpr uint16_t kTokenDeleteContent = 31;
constexpr uint16_t kTokenUpdatePassword = 32;
constexpr uint16_t kTokenKey = 34;
constexpr uint8_t kOpcodeEncrypted = 0xFE;
constexpr uint8_t kTagCalibration = 5;
constexpr uint8_t kTagShutter = 6;
constexpr size_t kKeyLength = 16;
// A password result is this reference followed by one result byte, so the result sits at index 12
// and the shortest valid payload is 13 bytes.
constexpr size_t kReferenceLength = 12;



} // namespace

Zurk::Zurk(uint8_t rfId) : Qmve(rfId)
{
    m_imagePath = "/customapps/versions/zurk/Zurk.vtl";
    m_packetsPerFrame = 8;
    // The Qmve's Ovar1 handler stays: a battery removal of the Zurk carries
    // no events either (the camera reports it itself).
    m_rsuTarget = 23;
    m_builder = ZurkRfTlvParameterBuilder::Instance();
    const rfdetectors_tbl_t *d = detector();
    if (d != nullptr) {
        // The Zurk watches the outside only: its zone is always perimeter.
        zoneMode_s mode = d->zoneMode;
        // The mode starts as a copy of the stored one, so its fields outside these five go back to
        // the database unchanged.
        mode.scenario_full = 0;
        mode.scenario_scenario1 = 0;
        mode.scenario_scenario2 = 0;
        mode.scenario_annex = 0;
        mode.scenario_perimetral = 1;
        if (vtldb_updateRfDetectorZoneMode(getRfId(), mode) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Zurk %d: the zone mode was not stored", getRfId());
        }
    }
    if (vtldb_setArmAwarness(getRfId(), m_isAssociatedToSecurity ? 0 : 1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Zurk %d: the arm awareness was not stored", getRfId());
    }
}

Zurk::~Zurk()
{
    // The waits' expiries stop asking for the registry before they go.
    m_destroying = true;
    m_passwordReference.fill(0);
}

// Gates the password, key and delete-content requests. The delete request travels unencrypted, yet
// older firmware is refused it too.
bool Zurk::isDeviceSupportRed()
{
    return firmwareAtLeast(2, 16);
}

// Returns 0 for a message that was never encrypted as well as for one decrypted here, so callers
// need not check the opcode first. Another value means the payload must not be read.
int Zurk::DecryptMessage(mdl_ovar_msg_type *message)
{
    if (message->opcode != kOpcodeEncrypted) {
        return 0;
    }
    // The stored sequence number goes in and comes back; the camera's
    // messages carry none today, so it stays as it is.
    const Devices_s *r = row();
    uint32_t sequence = r == nullptr ? 0 : r->lastSequenceNumber;
    const uint32_t rv = ovar1Decryption(message, &sequence, getFullDeviceSerial());
    if (rv != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid encrypted message rv:%d", rv);
        return static_cast<int>(rv);
    }
    return 0;
}

// The upload object is shared by all cameras. Both the state and the device are checked, so this
// camera's key or timeout cannot end the wait of another camera's clip.
bool Zurk::uploadWaitsForMyKey()
{
    DataUpload *upload = DataUpload::getInstance();
    return upload->state.load() == DATA_UPLOAD_STATE_WAIT_FOR_KEY && upload->GetCurrentDeviceDataUpload() == getRfId();
}

// Decryption comes first because the branches below read the payload in clear. Messages that
// belong to the Zurk alone are consumed here; the rest, and a video announcement allowed during
// bypass, go on to the Qmve handler.
void Zurk::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    if (DecryptMessage(message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to decrypt Zurk message");
        return;
    }
    const uint8_t *p = message->payload;
    const uint32_t length = rfPayloadBytes(message);
    if (message->opcode == 4 && message->subOpcode == 0x29) {
        MaintenanceMsgHandler(message);
        return;
    }
    if (message->opcode == 1 && message->subOpcode == 4 && bypassed() && !VideoReadyStopinBypass(message)) {
        return;
    }
    if (message->opcode == 1 && message->subOpcode == 0x22) {
        // Stopped before the result is reported, or OnTimeOut would later send a second ICT event,
        // with code 1, for the same deletion.
        m_deleteContentTimer.stop();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_DELETE_CNTNT_RSLT_SUB_OPCODE result [%d]", p[0]);
        MESSENGER_SendICTEvent(p[0], getGlobalId(), kSession);
        return;
    }
    if (message->opcode == kOpcodeEncrypted && message->subOpcode == 0x22) {
        // A short result is dropped before the wait and the retry are touched, so both keep
        // running and OnTimeOut can still report the failure.
        if (length < kReferenceLength + 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Zurk %d: a password result of %u bytes dropped", getRfId(), length);
            return;
        }
        m_passwordTimer.stop();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_MSG_UPDATE_PASSWORD_RSLT result [%d]", p[kReferenceLength]);
        stopRetry(kTokenUpdatePassword);
        // The camera's result is reduced to two codes, 0 for zero and 2 for anything else, while
        // OnTimeOut uses 3 for no answer. The reference comes from the answer itself, not from the
        // stored copy.
        MESSENGER_SendPEREvent(p[kReferenceLength] != 0 ? 2 : 0, serialText(getFullDeviceSerial()).c_str(), "43",
                               referenceText(p).c_str(), kSession);
        m_passwordReference.fill(0);
        return;
    }
    if (message->opcode == kOpcodeEncrypted && message->subOpcode == 0x24) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_MSG_ENC_KEY_DATA");
        stopRetry(kTokenKey);
        // One byte precedes the 16 key bytes, so at least 17 are needed. A shorter answer has
        // ended the retry already but leaves the key wait running, whose expiry then stops the
        // waiting clip.
        if (length < 1 + kKeyLength) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Zurk %d: a key message of %u bytes dropped", getRfId(), length);
            return;
        }
        // When the store fails the key wait is also left running, so a clip that still waits for
        // this key is ended by OnTimeOut instead of hanging.
        if (vtldb_ModifyEncryptKeyDeviceInstance(getRfId(), p + 1) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to update the encryption key");
            return;
        }
        // The key came: its wait ends, whichever clip waits for it now.
        m_keyTimer.stop();
        if (uploadWaitsForMyKey()) {
            DataUpload::getInstance()->SendVideoFinishedToDataUpload();
        }
        return;
    }
    Qmve::ProcessUniqueMessage(message);
}

// Returns true when the video-ready message may go on to the Qmve handler although the camera is
// bypassed. That needs UpdateVideoReady to return 0 and the video to be on demand;
// UpdateVideoReady runs first, so it is called for refused videos too.
bool Zurk::VideoReadyStopinBypass(mdl_ovar_msg_type *message)
{
    uint8_t token = 0;
    uint8_t videoId = 0;
    uint32_t size = 0;
    parseQmveVideoReady(message->payload, token, videoId, size);
    if (UpdateVideoReady(token, videoId, size) == 0 && IsVideoOnDemand(videoId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Althougth the ZURK camera [%d] is bypassed, the CP will take the video",
                   getGlobalId());
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The ZURK camera [%d] is bypassed", getGlobalId());
    return false;
}

// The values in the message are taken at once, then the device information is asked for. Its
// answer comes back through ConfigResponseProcessingUnique into the same ParseTlv.
void Zurk::MaintenanceMsgHandler(mdl_ovar_msg_type *message)
{
    ParseTlv(message);
    SendRfCmdGetDeviceInfo();
}

void Zurk::ConfigResponseProcessingUnique(mdl_ovar_msg_type *message)
{
    // Sub-opcode 24 is the answer that both the device information and the shutter requests set as
    // expected.
    if (message->subOpcode == 24) {
        ParseTlv(message);
    }
}

// An item is a two-byte tag, high byte first, a size byte and the value. The bytes 00 06 01 32
// give tag 6, size 1 and value 0x32, and the walk ends at offset 4. Only the first value byte
// reaches the callback.
void Zurk::walkTlv(const uint8_t *payload, uint32_t length,
                   const std::function<void(uint16_t tag, uint8_t value)> &item)
{
    uint32_t at = 0;
    while (at + 3 <= length) {
        const uint16_t tag = static_cast<uint16_t>(payload[at] << 8 | payload[at + 1]);
        const uint8_t size = payload[at + 2];
        // With 00 06 05 01 the item would end at offset 8 of a 4-byte payload, so the walk stops.
        // Items before the cut one have already been delivered.
        if (at + 3 + size > length) {
            // A cut item: nothing of it is taken.
            return;
        }
        if (size > 0) {
            item(tag, payload[at + 3]);
        }
        // An empty item still moves the walk by 3 bytes, so the loop cannot stand still on a size
        // of 0.
        at += 3 + size;
    }
}

// The calibration result is only logged, and unknown tags are skipped. A shutter level is stored
// and also sent as an IOM event, which goes out even when the store failed.
void Zurk::ParseTlv(mdl_ovar_msg_type *message)
{
    walkTlv(message->payload, rfPayloadBytes(message), [this](uint16_t tag, uint8_t value) {
        if (tag == kTagCalibration) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_INFO_PARAM_CALIB_RSLT [%d]", value);
        } else if (tag == kTagShutter) {
            UpdateShutterStatus(value);
                MESSENGER_SendIOMEvent(getGlobalId(), value, kSession);
        }
    });
}

void Zurk::UpdateShutterStatus(uint8_t level)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_INFO_PARAM_ZURK_SHUTTER_LVL [%d]", level);
    const rfdetectors_tbl_t *d = detector();
    if (d == nullptr) {
        return;
    }
    // The row is copied and written back whole with one field changed, so the other settings keep
    // the values they had when it was read.
    rfdetectors_tbl_t record = *d;
    record.rfDetectors_zurk_shutterStatus = level;
    if (vtldb_ModifyZurkInstance(&record, getRfId()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Zurk %d: the shutter level was not stored", getRfId());
    }
}

// The request must hold at least 26 bytes, since bytes 1 to 12 and 14 to 25 are read and no length
// is passed in. A return of -1 means that nothing was sent and no wait runs; 0 means only that the
// request was handed over.
int Zurk::sendRfMsgUpdatePassword(const uint8_t *request)
{
    if (!isDeviceSupportRed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Device is not support update password");
        return -1;
    }
    mdl_ovar_msg_type m;
    if (fillHeader(m, kOpcodeEncrypted, 0x21, 24, true, true, 0, RF_API_DEV_TYPE_ZURK) != 0) {
        return -1;
    }
    // The order is swapped on the air: the reference from offset 14 goes first, then the 12 bytes
    // from offset 1. The answer carries the reference in the same leading place.
    std::memcpy(m.payload, request + 14, 12);
    std::memcpy(m.payload + 12, request + 1, 12);
    if (ovar1Encryption(&m, getFullDeviceSerial()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to encrypt the message");
        return -1;
    }
    DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(m, retryKey(kTokenUpdatePassword), nullptr);
    StartTimer(m_passwordTimer, kAnswerWaitMs);
    // OnTimeOut has no answer to take the reference from, so this copy names the request in its
    // report. It is wiped once a result or the timeout is reported.
    std::memcpy(m_passwordReference.data(), request + 14, m_passwordReference.size());
    return 0;
}

// The request has no payload, yet it is encrypted like the password update. The key arrives as
// sub-opcode 0x24 in ProcessUniqueMessage, which ends the retry and the wait started here.
int Zurk::sendRfMsgGetEncryptionKey()
{
    if (!isDeviceSupportRed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Zurk %d: the camera has no encrypted channel for its key", getRfId());
        return -1;
    }
    mdl_ovar_msg_type m;
    if (fillHeader(m, kOpcodeEncrypted, 0x23, 0, true, true, 0, RF_API_DEV_TYPE_ZURK) != 0) {
        return -1;
    }
    if (ovar1Encryption(&m, getFullDeviceSerial()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to encrypt the message");
        return -1;
    }
    DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(m, retryKey(kTokenKey), nullptr);
    StartTimer(m_keyTimer, kAnswerWaitMs);
    DataUpload::getInstance()->stopSendMsgRespondforDataPacket();
    return 0;
}

// A return of 0 says only that the request was started. The outcome follows as an ICT event, from
// the camera's result or from the expiry of the wait.
int Zurk::sendDeleteContentMsg()
{
    if (!isDeviceSupportRed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Device is not support Delete ContentMsg");
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " Zurk::sendDeleteContentMsg");
    mdl_ovar_msg_type m;
    if (fillHeader(m, 1, 0x21, 0, true, true, 0, RF_API_DEV_TYPE_ZURK) != 0) {
        return -1;
    }
    StartTimer(m_deleteContentTimer, kAnswerWaitMs);
    startRetry(m, kTokenDeleteContent, 0, 0, false, 2, 1);
    return 0;
}

void Zurk::StartTimer(CameraWait<Zurk> &timer, long ms)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Zurk::StartTimer");
    timer.start(ms);
}

void Zurk::OnTimeOut(void *timerId)
{
    // Without the lock the object is being destroyed, so the expiry leaves before it touches a
    // timer or another member.
    const RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    if (!registry.owns_lock()) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Zurk::OnTimeOut");
    if (m_passwordTimer.expires(timerId)) {
        stopRetry(kTokenUpdatePassword);
        MESSENGER_SendPEREvent(3, serialText(getFullDeviceSerial()).c_str(), "43",
                               referenceText(m_passwordReference.data()).c_str(), kSession);
        m_passwordReference.fill(0);
    } else if (m_deleteContentTimer.expires(timerId)) {
        MESSENGER_SendICTEvent(1, getGlobalId(), kSession);
    } else if (m_keyTimer.expires(timerId)) {
        stopRetry(kTokenKey);
        // The clip may have ended, or another camera's may have taken its place, while the key was
        // awaited. The upload is stopped only if it still waits for this camera.
        if (uploadWaitsForMyKey()) {
            DataUpload::getInstance()->SendVideoStopToDataUpload(12);
        }
    }
}

void Zurk::SendRfCmdGetDeviceInfo()
{
    if (m_builder == nullptr) {
        return;
    }
    mdl_ovar_msg_type m;
    if (fillHeader(m, 4, 23, 0, false, true) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send");
        return;
    }
    const int length = m_builder->BuildPayload(this, 3, m.payload, 0);
    // The header was built for an empty payload, so the real length is set once the builder has
    // run. A negative result sends the request with length 0.
    m.payloadLength = length < 0 ? 0 : static_cast<uint32_t>(length);
    m.expectedOpcode = 4;
    m.expectedSubOpcode = 24;
    if (sendDirect(m, "ZURK") != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Send Configuration is failed\n");
    }
}

void Zurk::SendRfCmdGetShutterStatus()
{
    mdl_ovar_msg_type m;
    if (fillHeader(m, 4, 23, 2) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send");
        return;
    }
    // The payload is the shutter tag, 0x0006, in the byte order that walkTlv reads.
    m.payload[0] = 0x00;
    m.payload[1] = 0x06;
    m.expectedOpcode = 4;
    m.expectedSubOpcode = 24;
    DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(m, retryKey(kTokenGetDeviceInfo), nullptr);
}

int Zurk::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data)
{
    if (command == PERIPHD_GET_ZURK_SHUTTER_STATUS) {
        SendRfCmdGetShutterStatus();
        return 0;
    }
    return Qmve::InternalMqttMsgHandler(topicId, command, length, data);
}

void Zurk::GetOpenRxTimeAccordingToRfMessage(uint8_t &openRx, mdl_ovar_msg_type *message)
{
    if (message->opcode == 4 && message->subOpcode == 0x29) {
        // The receive window is only ever raised here: 0 becomes 2, while 5 stays 5. This is the
        // message that MaintenanceMsgHandler answers with a request of its own.
        openRx = std::max<uint8_t>(openRx, 2);
        return;
    }
    Qmve::GetOpenRxTimeAccordingToRfMessage(openRx, message);
}

// The base mode is multiplied by the stored flash setting: 0 or a missing row switches the flash
// off, and 1 keeps the base mode.
uint8_t Zurk::GetFlashMode()
{
    const rfdetectors_tbl_t *d = detector();
    return static_cast<uint8_t>(Cameras::GetFlashMode() * (d == nullptr ? 0 : d->rfDetectors_zurk_flashEnable));
}

void Zurk::SendRfCmdChangeArmState(bool armed)
{
    mdl_ovar_msg_type m;
    if (!buildArmMessage(m, armed)) {
        return;
    }
    startRetry(m, kTokenConfigDevice, 10, 3, true, 30, 100);
}

// Skips the bypass and arm awareness checks of ChangeArmState. The new state is recorded at once,
// without waiting for the camera to confirm it.
void Zurk::ChangeArmStateUnconditional(bool armed)
{
    SendRfCmdChangeArmState(armed);
    m_armState = armed ? kArmed : kDisarmed;
}

void Zurk::ChangeArmState(bool armed)
{
    // Only arming is held back by a bypass. Disarming still goes out, so a camera that was
    // bypassed while armed can be disarmed.
    if (armed && bypassed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Zurk: Device is bypassed, skipping (devId [%d]) set arm state", getRfId());
        return;
    }
    const rfdetectors_tbl_t *d = detector();
    if (d != nullptr && d->rfDetectors_cameraParams_armAwareness != 0) {
        ChangeArmStateUnconditional(armed);
    }
}

void Zurk::RfEventUniqueHandler(const S_Radiod_Event *event)
{
    const uint16_t token = eventToken(event);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Zurk::RfEventUniqueHandler eventType [%d] deviceType [%x] deviceId [%d] tokenNum [%d]",
               event->rfEvent, getDeviceType(), getRfId(), token);
    if (event->rfEvent == RF_EVENT_TX_MSG_ACKED && token == kTokenKillVideo) {
        DataUpload::getInstance()->SendKillAckedToDataUpload();
    }
}

// A removed battery is handled as an opened front tamper, both for the security module and for the
// backend report. Repeats are dropped so that one removal is not reported again.
void Zurk::BatteryRemoveHandler()
{
    if (isRepeatedBatteryRemove()) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Zurk::BatteryRemoveHandler deviceId [%d]", getRfId());
    SecurityMdl::getInstance()->processSecurityEvent(FRONT_TAMPER_OPEN_EVENT, this);
    BackendReport::getInstance()->sendSecurityReportByEvent(FRONT_TAMPER_OPEN_EVENT, this);
}

void Zurk::FrontTamperCloseEventHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Zurk::FrontTamperCloseEventHandler deviceId [%d]", getRfId());
    closeFrontTamper();
}

void Zurk::ConstDataHandler(mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Zurk::ConstDataHandler deviceId [%d]", getRfId());
    m_constDataTime = clockNow();
    // Constant data that arrives while the front tamper is still marked open closes it in the
    // status, before the base handler runs. That call goes straight to Device, past Qmve.
    if (readStatus()._isTampered != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Zurk::ConstDataHandler deviceId [%d] tamperFront is true", getRfId());
        SetDeviceStatusBits(FRONT_TAMPER_CLOSE_EVENT);
    }
    Device::ConstDataHandler(message);
}
