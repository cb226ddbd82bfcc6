// The Qmve 2x cameras' handler: the old protocol and, after an update,
// Ovar1; configuration as Ovar1 with wake-up; clips frame by frame, each
// frame acknowledged, with an accurate RX-open broadcast that keeps a camera
// listening when it stops answering.
#include "BaseRfTlvParameterBuilder.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "DeviceDB.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlutils_names.h"

#include <bitset>
#include <cstdio>
#include <cstring>

namespace {

// Goes into the token field of the recovery broadcast. The boot request's token below goes into
// the retry key instead, together with the RF ID and the device type, so its retry entry is told
// apart from others for the same camera.
constexpr uint16_t kTokenBroadcast = 23;
constexpr uint16_t kTokenBootRequest = 26;
// Compared with v.retries after the increment, so the fiftieth incomplete frame end still asks for
// a resend and the fifty-first gives up with -5. A completed frame does not lower v.retries, so
// the limit covers the clip and not one frame.
constexpr uint32_t kResendLimit = 50;

// The clip's packet count, and the counts that mean "all received".
uint32_t clipPackets(const VideoInfo &v)
{
    // Rounds up without adding to clipSize, which could overflow. With packets of 100 bytes, 1000
    // bytes give 999 / 100 + 1 = 10 packets and 1001 give 11. The zero tests keep the subtraction
    // from wrapping and the division from failing.
    return v.packetSize == 0 || v.clipSize == 0 ? 0 : (v.clipSize - 1) / v.packetSize + 1;
}

// Accepts one packet more than the clip needs, because the last frame may be filled up with a
// padding packet that is stored and counted too. A clip of 7 packets may thus end with a counter
// of 7 or 8. With no current clip or a zero size the target is 0, so a counter of 0 or 1 passes.
bool allReceived(const DataUpload &upload)
{
    const uint32_t n = upload.current == nullptr ? 0 : clipPackets(*upload.current);
    return upload.packetCounter == n || upload.packetCounter == n + 1;
}

} // namespace

// Chooses the reply to wait for from the request. The old protocol waits for 1/0 and Ovar1 by
// default for 6/2, the same pairs that sendRfHandshakeMsg puts in its replies. The two
// configuration requests have answers of their own, which ProcessMessage takes up as 4/22 and
// 4/24.
void RF_OVAR1_QMVE2x_handler::defineTxDelay(mdl_ovar_msg_type *message)
{
    if (message->protocol == MDL_OVAR1_OLD) {
        message->expectedOpcode = 1;
        message->expectedSubOpcode = 0;
        message->txDelay = 10;
        return;
    }
    switch (rfOpKey(message->opcode, message->subOpcode)) {
    case rfOpKey(4, 21):
        message->expectedOpcode = 4;
        message->expectedSubOpcode = 22;
        message->txDelay = 10;
        break;
    case rfOpKey(4, 23):
        message->expectedOpcode = 4;
        message->expectedSubOpcode = 24;
        message->txDelay = 10;
        break;
    default:
        message->expectedOpcode = 6;
        message->expectedSubOpcode = 2;
        message->txDelay = 1;
        break;
    }
}

// An Ovar1 message gives false, even 6/7, which ProcessMessage also passes to handleConstDataMsg.
bool RF_OVAR1_QMVE2x_handler::IsConstDataMessage(const mdl_ovar_msg_type *message)
{
    return message->protocol == MDL_OVAR1_OLD && message->opcode == 4;
}

// An old-protocol message does not count as the end of a clip, whatever its payload holds. When no
// such message comes, the frame timer ends a fully received clip in videoTimerTimeoutHandler.
bool RF_OVAR1_QMVE2x_handler::isVideoFinishedSuccessfully(const mdl_ovar_msg_type *message)
{
    return message->protocol != MDL_OVAR1_OLD && message->payload[0] == 2;
}

// Ovar1 6/1 yields no events and does not reach the common decoder, which handles all other
// messages.
std::vector<Event> RF_OVAR1_QMVE2x_handler::getNewEvents(mdl_ovar_msg_type *message, Device *device)
{
    if (message->protocol == MDL_OVAR1 && message->opcode == 6 && message->subOpcode == 1) {
        return {};
    }
    return OVAR1CommonHandler::getNewEvents(message, device);
}

// The list is walked in order and a later event overwrites the value of an earlier one, so the
// order of events matters. An empty list gives 0.
uint8_t RF_OVAR1_QMVE2x_handler::GetOpenRxTimeAccordingToEvent(std::vector<Event> &events, Device *device)
{
    uint8_t value = 0;
    for (const Event &e : events) {
        if (e.id == PULSE_ALARM_1_EVENT) {
            value = device->Alarm1OpenRxTime();
        } else if (e.id == SUPERVISORY_EVENT) {
            // When this test fails, the value set by an earlier event stays. An alarm followed by
            // such a supervisory event keeps the alarm's open time.
            if (device->IsSendNonZeroOpenRxEnable() != 0) {
                value = device->ReadOpenRxRequest();
            }
        } else {
            value = device->SetRsuOpenRxTime4HsMsg(e.id);
        }
    }
    return value;
}

// Runs after the event and device rules and either replaces openRxTime or leaves it as they set
// it. It does not put the value back to 0.
void RF_OVAR1_QMVE2x_handler::CommonGetOpenRxTimeAccordingToRfMessage(uint8_t &openRxTime,
                                                                      const mdl_ovar_msg_type *message, Device *device)
{
    const uint32_t pending = device->readStatus()._configurationUpdateRequired;
    if (message->protocol == MDL_OVAR1_OLD) {
        // A message with serial byte 0xFF, the value used in this handler's broadcast header,
        // opens no window even if configuration is pending.
        if (message->opcode == 4 && message->serialLsb != 0xFF && pending != 0) {
            openRxTime = 2;
        }
        return;
    }
    switch (rfOpKey(message->opcode, message->subOpcode)) {
    case kOpConstData:
        if (message->serialLsb != 0xFF && pending != 0) {
            openRxTime = 2;
        }
        break;
    case kOpConfigDeviceResp:
    case kOpGetDeviceInfoResp:
        // Here one pending bit is not enough, unlike for const data above: two or more must be
        // set. A word of 0x10 leaves the time alone, while 0x18 has two bits and gives 2.
        if (std::bitset<32>(pending).count() > 1) {
            openRxTime = 2;
        }
        break;
    // 7/2 is the reply that SendBootRequest waits for, so the camera is told to stay reachable for
    // what follows it.
    case rfOpKey(7, 2):
    case rfOpKey(7, 3):
        openRxTime = 3;
        break;
    default:
        break;
    }
}

// The open time passes through three stages, by events, by the device and by the common rules, and
// the last one that writes it wins. Changing their order changes the reply. A blacklisted message
// returns 1 and sends nothing; otherwise the result is that of the radio queue.
int RF_OVAR1_QMVE2x_handler::sendRfHandshakeMsg(std::vector<Event> &events, mdl_ovar_msg_type *message, Device *device)
{
    if (device->IsMsgInHandshakeBlackList(message)) {
        return 1;
    }
    const bool old = message->protocol == MDL_OVAR1_OLD;
    // The old protocol starts from 0 and skips the event rules; the two message-based stages still
    // apply to it.
    uint8_t openRxTime = old ? 0 : GetOpenRxTimeAccordingToEvent(events, device);
    device->GetOpenRxTimeAccordingToRfMessage(openRxTime, message);
    CommonGetOpenRxTimeAccordingToRfMessage(openRxTime, message, device);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OpenRxTime is %d for device ID %d", openRxTime, device->getRfId());
    mdl_ovar_msg_type reply;
    deviceRfMessage_FillHeaderMsg2Send(&reply, old ? 1 : 6, old ? 0 : 2,
                                       static_cast<mdl_ovar_protocol_enum>(message->protocol), message->rfId,
                                       message->deviceType, message->serialLsb, 0, openRxTime, 0, 1,
                                       device->getFullDeviceSerial(), false, false, 0, RF_MSG_TYPE_CMD, 0);
    // The same final value goes into the header and into the payload builder, so this must come
    // after all the stages above.
    device->fillRfHandshakeMsgPayload(&reply, openRxTime);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &reply, sizeof reply);
}

// Builds an old-protocol handshake, 1/0, outside the reply path. The device must be in the
// database because it fills the payload itself; if it is not found, 4 is returned and nothing is
// queued.
int RF_OVAR1_QMVE2x_handler::RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber,
                                              uint8_t openRxTime)
{
    Device *device = DevMgr::m_deviceDb == nullptr ? nullptr : DevMgr::m_deviceDb->getDeviceById(rfId, deviceType);
    if (device == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sending Handshake over RF failed");
        return 4;
    }
    mdl_ovar_msg_type message;
    deviceRfMessage_FillHeaderMsg2Send(&message, 1, 0, MDL_OVAR1_OLD, rfId, deviceType,
                                       static_cast<uint8_t>(serialNumber & 0xFF), 0, openRxTime, 0, 0, serialNumber,
                                       false, false, 0, RF_MSG_TYPE_CMD, 0);
    device->fillRfHandshakeMsgPayload(&message, openRxTime);
    const int rc = PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sending Handshake over RF failed");
    }
    return rc;
}

// The old protocol is sorted by opcode alone and Ovar1 by opcode and then sub-opcode. Whatever has
// no branch here goes to the device's own ProcessUniqueMessage, so a new message type added here
// is taken away from the devices.
void RF_OVAR1_QMVE2x_handler::ProcessMessage(mdl_ovar_msg_type *message, Device *device)
{
    if (message->protocol == MDL_OVAR1_OLD) {
        if (message->opcode == 1) {
            storeReportedRssi(message, device);
        } else if (message->opcode == 4) {
            handleConstDataMsg(message, device);
        } else {
            device->ProcessUniqueMessage(message);
        }
        return;
    }
    switch (message->opcode) {
    case 6:
        switch (message->subOpcode) {
        // 6/2 is the handshake this handler sends itself, and neither it nor 6/6 needs any action
        // on arrival.
        case 2:
        case 6:
            break;
        case 4:
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Should not receive this message type in OVAR1");
            handleConstDataMsg(message, device);
            break;
        case 7:
            handleConstDataMsg(message, device);
            break;
        default:
            device->ProcessUniqueMessage(message);
            break;
        }
        return;
    case 7:
        // Without an RSU context there is no state machine to feed, and the message is dropped.
        if (device->getRsuContext() != nullptr) {
            DeviceRsu::getInstance()->sendRfMessageToRsuSM(device->getRsuContext(), device, message);
        }
        return;
    case 4:
        if (message->subOpcode == 39) {
            SendRfMsgPanelTimeStamp(device);
        } else if (message->subOpcode == 22 || message->subOpcode == 24) {
            // While an RSU is required, the answer does not move the configuration on, but the
            // state machine below still gets it.
            if (device->readStatus()._rsuRequired == 0) {
                ConfigResponseProcessing(4, message->subOpcode, message, device);
            }
            DeviceRsu::getInstance()->sendRfMessageToRsuSM(device->getRsuContext(), device, message);
        } else {
            device->ProcessUniqueMessage(message);
        }
        return;
    default:
        device->ProcessUniqueMessage(message);
        return;
    }
}

// The two marks must be set before the send is started, because StartSendConfigurationParams
// returns at once when no bit is pending. A device without a builder gets neither the marks nor
// the send.
void RF_OVAR1_QMVE2x_handler::SetConfigurationOnAfterAddDevice(Device *device, bool)
{
    if (device->getBuilder() == nullptr) {
        return;
    }
    device->SetConfigurationOn(16, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    device->SetConfigurationOn(8, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    // For this type only the marks are set; the method does not start a send.
    if (device->getDeviceType() != RF_API_DEV_TYPE_FOG) {
        StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, device);
    }
}

// Sends one pending item per call, the one with the highest bit. With 0x18 pending, n is 4 and
// value is 0x10, so 0x08 has to wait for a later call. The result -1 covers "nothing to send" as
// well as a failed header, so it is not proof of an error.
int RF_OVAR1_QMVE2x_handler::StartSendConfigurationParams(E_DEV_ConfigurationSendingType_t sendingType, Device *device)
{
    const uint32_t word = device->readStatus()._configurationUpdateRequired;
    // A zero word must be stopped here, since it has no highest bit and the shift below would have
    // no meaning. Configuration is also held back while an RSU is running.
    if (word == 0 || DeviceRsuStateSystem::m_isDuringRsu.load()) {
        return -1;
    }
    const int n = highestPendingBit(word);
    const uint32_t value = 1u << n;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send cfg[%x] MSB_num[%d] currCfgBit[%x]", word, n, value);
    // The sub-opcode from the bit's value, whatever the family would say.
    const uint8_t subOpcode = device->Device::getCfgSubOpCode(value);
    if (subOpcode == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No matching configuration to current scenario");
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Build Header.");
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type message;
    // The wake-up flag is left off only for a send on message, where the camera has just
    // transmitted.
    if (fillConfigHeaderMsg2Send(&message, 4, subOpcode, MDL_OVAR1, device->getRfId(), static_cast<uint8_t>(type),
                                 static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial,
                                 sendingType != E_DEV_CONFIGURATION_SEND_ON_MESSAGE, true, 0, RF_MSG_TYPE_CMD) != 0) {
        return -1;
    }
    // With more than one bit pending another item is left after this one, so the camera is asked
    // to keep its receiver open. This applies to the two sending types named here; other types
    // keep the 0 from the header.
    if (std::bitset<32>(word).count() > 1 &&
        (sendingType == E_DEV_CONFIGURATION_SEND_ON_MESSAGE || sendingType == E_DEV_CONFIGURATION_SEND_WOR)) {
        message.openRxTime = 2;
    }
    return sendConfigurationStep(message, device, n, sendingType);
}

// The result 0 means that the retry has been started, not that the camera has received the
// request. The request pointer must not be null, as its bytes are copied without a test.
int RF_OVAR1_QMVE2x_handler::SendBootRequest(Device *device, const S_RfApi_RsuBootReq *request, bool)
{
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type message;
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 7, 1, MDL_OVAR1, device->getRfId(), static_cast<uint8_t>(type),
                                           static_cast<uint8_t>(serial & 0xFF), 0, 10, 0, 0, serial, true, true,
                                           sizeof request->bytes, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    // Set after the header is filled so that these values stand. The defaults of defineTxDelay
    // would wait for 6/2, which is not the answer to a boot request.
    message.expectedOpcode = 7;
    message.expectedSubOpcode = 2;
    message.txDelay = 10;
    message.isManyRetriesRequired = 1;
    std::memcpy(message.payload, request->bytes, sizeof request->bytes);
    // Always through the event-driven retry: the camera sleeps.
    DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(
        message, DeviceRfMessageAppRetry::makeKey(device->getRfId(), static_cast<uint8_t>(type), kTokenBootRequest),
        nullptr);
    return 0;
}

// ---- Recovery broadcast ------------------------------------------------------------------------

void RF_OVAR1_QMVE2x_handler::deviceRfMessage_FillOpenRxQMVEBroadcastHeader(mdl_ovar_msg_type *message)
{
    // Clears everything first, so fields not named below, such as the protocol and the wake-up
    // flag, start at zero.
    std::memset(message, 0, sizeof *message);
    message->opcode = 6;
    message->subOpcode = 5;
    // RF ID, type and serial byte are all 0xFF, so the header addresses no single camera. The one
    // that is meant is named in the payload by sendAccurateRxOpenQMVE, whose three bytes match the
    // length set below.
    message->rfId = 0xFF;
    message->deviceType = 0xFF;
    message->serialLsb = 0xFF;
    message->token = kTokenBroadcast;
    message->msgType = RF_MSG_TYPE_CMD;
    message->payloadLength = 3;
}

// The wake-up flag and the payload are written after the header helper, which would otherwise wipe
// them. In this handler the recovery passes 255 with wake-up and the later clean-up passes 1
// without it.
int RF_OVAR1_QMVE2x_handler::sendAccurateRxOpenQMVE(uint8_t rfId, uint8_t value, bool wakeUp)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "sendAccurateRxOpenForQMVE [%d] for [%d]", value, rfId);
    mdl_ovar_msg_type message;
    deviceRfMessage_FillOpenRxQMVEBroadcastHeader(&message);
    message.isWakeupMsg = wakeUp ? 1 : 0;
    message.payload[0] = value;
    message.payload[1] = RF_API_DEV_TYPE_QMVE;
    message.payload[2] = rfId;
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) == 0 ? 0 : -1;
}

// Local IDs may repeat between device families, so the tag reader row and the siren row for this
// number are both looked at. A row counts only if it is learned and still holds the same local ID;
// a missing or unlearned row is no clash.
bool RF_OVAR1_QMVE2x_handler::isNotFoundSameTrOrSirenId(uint8_t rfId)
{
    for (uint32_t offset : {TAGREADERS_GLOBAL_ID_OFFSET, SIRENS_GLOBAL_ID_OFFSET}) {
        const Devices_s *row = deviceRow(offset + rfId);
        if (row != nullptr && row->status._learned == LEARNED_STATE_LEARNED && row->localId == rfId) {
            return false;
        }
    }
    return true;
}

// Called for each packet response, so responses sent without a frame being completed add up. A
// camera that shares its ID with a learned tag reader or siren gets the lower limit of 2 instead
// of 4. Once the limit is exceeded, the broadcast goes out and the count starts again.
void RF_OVAR1_QMVE2x_handler::closedRxPacketRecovery(uint8_t rfId, uint32_t packet)
{
    const uint16_t limit = isNotFoundSameTrOrSirenId(rfId) ? 4 : 2;
    if (isExceedRetriesOnPacket(limit)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Qmve 2x [%d] Exceed retries on packet [%d]", rfId, packet);
        // Remembers the camera so that sendCleanQmve2XRxOpen can later send the closing broadcast
        // to the same one.
        m_recoveryDevice = rfId;
        sendAccurateRxOpenQMVE(rfId, 255, true);
        m_retriesOnPacket = 0;
        return;
    }
    incrementtRetriesOnPacket();
}

// The exchange reads and clears the remembered camera in one atomic step, so two callers cannot
// both send the closing broadcast and a second call does nothing. The value 0 means that no
// recovery is open.
void RF_OVAR1_QMVE2x_handler::sendCleanQmve2XRxOpen()
{
    const uint8_t device = m_recoveryDevice.exchange(0);
    if (device == 0) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "sendCleanQmve2XRxOpen device Id [%d]", device);
    sendAccurateRxOpenQMVE(device, 1, false);
}

// ---- Clips -------------------------------------------------------------------------------------

int RF_OVAR1_QMVE2x_handler::sendVideoGetMsg(Device *device, uint8_t videoId)
{
    const uint8_t type = static_cast<uint8_t>(device->getDeviceType());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " GET VID: device ID [%d] device type [%x] videoId [%d]", device->getRfId(), type,
               videoId);
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(&m, 65, 0, device->getProtocol(), device->getRfId(), type,
                                           static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, false, 2,
                                           RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    m.payload[0] = videoId;
    m.payload[1] = 16;
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &m, sizeof m) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sending the clip request failed");
    }
    return 0;
}

// Uses opcode 66 and five payload bytes like the packet response, but writes byte 1 and sets the
// wake-up flag. It goes out in the old protocol whatever the device speaks.
int RF_OVAR1_QMVE2x_handler::sendVideoKillMsg(DataUpload &, Device *device)
{
    const uint8_t type = static_cast<uint8_t>(device->getDeviceType());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR1OldHandler::sendVideoKillMsg: device ID [%d] device type [%x]",
               device->getRfId(), type);
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(&m, 66, 0, MDL_OVAR1_OLD, device->getRfId(), type,
                                           static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, false, 5,
                                           RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    m.payload[1] = 1;
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &m, sizeof m) == 0 ? 0 : -1;
}

// Counts the attempt for recovery first, so a recovery broadcast, if due, is queued ahead of the
// response. The mask holds the packets still missing, and a set bit asks for that packet.
int RF_OVAR1_QMVE2x_handler::sendVideoPacketResponseMsg(Device *device, uint8_t, uint32_t mask, uint32_t packet)
{
    closedRxPacketRecovery(device->getRfId(), packet);
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(
            &m, 66, 0, MDL_OVAR1_OLD, device->getRfId(), static_cast<uint8_t>(device->getDeviceType()),
            static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 1, serial, false, false, 5, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    // Only two mask bits travel: 0xFFFF becomes 3, and 0xFFFE, where the first packet has arrived
    // and the second has not, becomes 2.
    m.payload[2] = static_cast<uint8_t>(mask & 0x03);
    // The high byte goes first here, whereas videoPacketHandler reads the low byte first. Packet
    // 300 is 0x012C and leaves as 0x01, 0x2C.
    m.payload[3] = static_cast<uint8_t>(packet >> 8);
    m.payload[4] = static_cast<uint8_t>(packet);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &m, sizeof m) == 0 ? 0 : -1;
}

// Collects packets into one frame and answers at the frame's end, either confirming it or asking
// for what is missing. It returns 0 for handled or ignored packets, -1 when a response or the
// overflow handler fails, -3 when the clip cannot be written and -5 when the resend limit is
// passed.
int RF_OVAR1_QMVE2x_handler::videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device)
{
    if (upload.current == nullptr) {
        return 0;
    }
    VideoInfo &v = *upload.current;
    if (v.phase < 5) {
        v.phase = 5;
    }
    const uint32_t packet = static_cast<uint32_t>(message->payload[4] | message->payload[5] << 8);
    const uint32_t perFrame = v.packetsPerFrame;
    const uint32_t size = v.packetSize;
    // Packet numbers start at 1, so 0 is refused before the subtraction below could wrap. The two
    // sizes are divisors.
    if (packet == 0 || perFrame == 0 || size == 0) {
        return 0;
    }
    const uint32_t frame = (packet - 1) / perFrame;
    const bool endsFrame = packet % perFrame == 0;
    const uint32_t n = clipPackets(v);
    // The closing packet number is rounded up to even: a clip of 7 packets closes with packet 8,
    // one of 8 also with 8.
    const bool clipLast = packet == (n % 2 == 0 ? n : n + 1);
    const uint32_t frameBytes = size * perFrame;
    // Frames count from 0. With 100-byte packets, two per frame, a clip of 650 bytes has 200-byte
    // frames and a last frame of 649 / 200 = 3.
    const uint32_t lastFrame = (v.clipSize - 1) / frameBytes;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "RF_OVAR1_QMVE2x_handler::videoPacketHandler dataFrameNumber [%d], packetNum[%d],isRequireAck[%d]",
               frame, packet, endsFrame || clipLast);
    const bool ours =
        v.device != nullptr && v.device->getRfId() == message->rfId && v.device->getDeviceType() == message->deviceType;
    // A packet of the frame just completed means that the camera is repeating it. It is confirmed
    // again at the frame's end but not stored, since the data is already in the file. The test on
    // frameCounter keeps 0 - 1 out of the comparison.
    if (ours && upload.frameCounter > 0 && frame == upload.frameCounter - 1u) {
        if ((endsFrame || clipLast) && sendVideoPacketResponseMsg(device, 0, 0xFFFF, packet) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
            return -1;
        }
        return 0;
    }
    if (!ours || frame != upload.frameCounter) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Received unexpected data packet. Expected frame [%d] actual frame [%d] device ID [%d]",
                   upload.frameCounter, frame, message->rfId);
        return videoOverflowHandler(upload, message, device) < 0 ? -1 : 0;
    }
    uint32_t inFrame = perFrame;
    // The last frame may need fewer packets. For the 650-byte clip 50 bytes are left over, so 49 /
    // 100 + 1 = 1 packet is enough. A clip that fills its last frame exactly keeps the full count.
    if (frame == lastFrame && v.clipSize % frameBytes != 0) {
        inFrame = ((v.clipSize % frameBytes) - 1) / size + 1;
    }
    // The packet's place in its frame; radio input, so bounded by the frame.
    const uint32_t place = (packet - 1) % perFrame;
    const uint32_t bit = 1u << place;
    // The mask has 16 places, the buffer must hold the whole packet, and the data starts after 8
    // payload bytes. The mask test drops duplicates, so packetCounter counts stored packets and
    // not received ones. Data that fails a test leaves its bit set and is asked for again.
    if (place < 16 && static_cast<size_t>(place + 1) * size <= upload.frameBuffer.size() &&
        rfPayloadBytes(message) >= 8 + size && (v.missingMask & bit) != 0) {
        v.missingMask &= ~bit;
        std::memcpy(upload.frameBuffer.data() + static_cast<size_t>(place) * size, message->payload + 8, size);
        ++upload.packetCounter;
    }
    if (!endsFrame && !clipLast) {
        upload.DisarmLastPacketTimer(65);
        return 0;
    }
    // An incomplete frame keeps its mask and buffer, so a resend only has to fill the gaps.
    if (!isAllPacketsInFrame(static_cast<uint16_t>(v.missingMask), static_cast<uint8_t>(inFrame))) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "absolutePacketNum [%d] deviceId [%d] VidId [%d]  isLastAbsolutePacket [%d] isLastFrame [%d] "
                   "totalPacketsInCurrentFrame [%d]",
                   packet, message->rfId, v.videoId, clipLast, frame == lastFrame, inFrame);
        if (++v.retries > kResendLimit) {
            return -5;
        }
    } else {
        // The clip header goes in once, ahead of the first frame. Whole packets are written, so
        // the 650-byte clip gives 700 bytes of data. A failed write returns before frameCounter
        // moves on.
        if ((upload.frameCounter == 0 && !writeClipHeader(upload)) ||
            !upload.writeClip(upload.frameBuffer.data(), static_cast<size_t>(inFrame) * size)) {
            return -3;
        }
        ++upload.frameCounter;
        zeroRetriesOnPacket();
        // Reset before the response below, which therefore carries a full mask for a completed
        // frame and the missing bits for an incomplete one.
        v.missingMask = 0xFFFF;
    }
    if (sendVideoPacketResponseMsg(device, 0, v.missingMask, packet) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
        return -1;
    }
    upload.ArmLastPacketTimer();
    // With all packets in, only the camera's final result is awaited, hence the shorter time.
    // Otherwise the timer covers the wait for the next frame.
    if (allReceived(upload)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "All packets received arm timer for m_result");
        upload.ArmFrameTimer(5000);
    } else {
        upload.ArmFrameTimer(29000);
    }
    return 0;
}

// Tells the timers apart by their IDs. A null ID is refused each time, so it cannot match a timer
// that has none. All paths return 0; failures are only logged.
int RF_OVAR1_QMVE2x_handler::videoTimerTimeoutHandler(DataUpload &upload, void *timer)
{
    if (upload.current == nullptr) {
        return 0;
    }
    const VideoInfo &v = *upload.current;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Timer timed out , DevId [%d] VidId [%d] packetNumber [%d]",
               v.device == nullptr ? 0 : v.device->getRfId(), v.videoId, upload.packetCounter);
    if (timer != nullptr && timer == upload.killTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Session Timer timed out");
        upload.SendKillAckedToDataUpload();
    } else if (timer != nullptr && timer == upload.frameTimerId()) {
        // If the data is complete but the final result has not come, the clip is still reported as
        // finished and not killed.
        if (allReceived(upload)) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "All packets received without M.result");
            upload.SendVideoFinishedToDataUpload();
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Frame Timer timed out");
            upload.SendVideoKillToDataUpload(IsPanelArmed() ? 4 : 8);
        }
    } else if (timer != nullptr && timer == upload.lastPacketTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Last Packet Timer timed out");
        // Repeats the last answer to make a silent camera go on. With two packets per frame,
        // frameCounter * 2 is the last packet of the last completed frame: after 3 frames it is
        // packet 6. The call goes through the device's current handler, which need not be this
        // one.
        if (v.device != nullptr && v.device->getHandler() != nullptr &&
            v.device->getHandler()->sendVideoPacketResponseMsg(v.device, 0, v.missingMask, upload.frameCounter * 2u) !=
                0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "undentified timer expired");
    }
    return 0;
}
