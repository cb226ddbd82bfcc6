// The first-generation handler: message dispatch after the events, the
// handshake reply with its open-RX value, stand-alone handshakes and the
// configuration of a new device.
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "ExtRFMsgHandler.h"
#include "fog/Fog.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "tag_readers/Lq5.h"
#include "vtlutils_names.h"

#include <bitset>
#include <cstring>

namespace {

} // namespace

// Routes a received first-generation message by opcode and sub-opcode, and builds the handshakes
// and first configuration requests sent to devices. Old-protocol constant data ends the dispatch
// at once, whereas an old-protocol opcode 1 only records its signal value and then continues into
// the switch. A handshake reply takes a starting open-RX value from the events, then passes it by
// reference to the device and to the common rules, so the last writer wins. Pending configuration
// and RSU flags in the device status steer both the dispatch and the open-RX choice.
void OVAR1Handler::ProcessMessage(mdl_ovar_msg_type *message, Device *device)
{
    if (message->protocol == MDL_OVAR1_OLD && message->opcode == 4) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Detected Const data msg with OVAR1OLD at OVAR1 handler");
        handleConstDataMsg(message, device);
        return;
    }
    // No return follows this block, so opcode 1 still reaches the switch and its default hands the
    // message to the device.
    if (message->protocol == MDL_OVAR1_OLD && message->opcode == 1) {
        // The byte is signed: 0xC4 is stored as -60, while the log shows the raw hex.
        const int8_t rssi = static_cast<int8_t>(message->payload[0]);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received rssi from device = 0x%02x device id = %d, device type = %s",
                   message->payload[0], device->getRfId(), getDeviceTypeName(device->getDeviceType()));
        device->modifyStatus([rssi](deviceStatus_s &s) { s._deviceRssi = rssi; });
    }
    switch (message->opcode) {
    case 6:
        switch (message->subOpcode) {
        case 6:
            SendMsgToStartConfigOrRsu(message, device);
            break;
        case 7:
            handleConstDataMsg(message, device);
            break;
        // Sub-opcode 2, which this handler uses for its own handshakes, ends here and never
        // reaches the device.
        case 2:
            break;
        default:
            device->ProcessUniqueMessage(message);
            break;
        }
        return;
    case 7:
        // Without an RSU context the message is dropped; it is not offered to the device instead.
        if (device->getRsuContext() != nullptr) {
            DeviceRsu::getInstance()->sendRfMessageToRsuSM(device->getRsuContext(), device, message);
        }
        return;
    case 4:
        if (message->subOpcode == 22 || message->subOpcode == 24) {
            // A device that needs RSU skips the configuration processing, but its message reaches
            // the state machine either way.
            const deviceStatus_s before = device->readStatus();
            if (before._rsuRequired == 0) {
                ConfigResponseProcessing(4, message->subOpcode, message, device);
            }
            DeviceRsu::getInstance()->sendRfMessageToRsuSM(device->getRsuContext(), device, message);
            // Read again because the calls above can change the flags; the keys go out only when
            // neither configuration nor RSU is still required.
            const deviceStatus_s after = device->readStatus();
            if (device->getDeviceType() == RF_API_DEV_TYPE_LQ5 && after._configurationUpdateRequired == 0 &&
                after._rsuRequired == 0) {
                if (Lq5 *reader = dynamic_cast<Lq5 *>(device); reader != nullptr && reader->plimsotHandler()) {
                    reader->plimsotHandler()->sendKeysToDevice(false);
                }
            }
        } else if (message->subOpcode == 39) {
            SendRfMsgPanelTimeStamp(device);
        } else {
            device->ProcessUniqueMessage(message);
        }
        return;
    default:
        device->ProcessUniqueMessage(message);
        return;
    }
}

int OVAR1Handler::sendRfHandshakeMsg(std::vector<Event> &events, mdl_ovar_msg_type *message, Device *device)
{
    // A blacklisted message gets no reply: 1 is returned and nothing is queued.
    if (device->IsMsgInHandshakeBlackList(message)) {
        return 1;
    }
    // Keep this order. For opcode 7, sub-opcode 2, the last of the three calls makes the value 3
    // whatever the events or the device chose.
    uint8_t openRxTime = GetOpenRxTimeAccordingToEvent(events, device);
    device->GetOpenRxTimeAccordingToRfMessage(openRxTime, message);
    CommonGetOpenRxTimeAccordingToRfMessage(openRxTime, message, device);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OpenRxTime is %d for device ID %d", openRxTime, device->getRfId());
    mdl_ovar_msg_type reply;
    // Protocol and address are echoed from the received message, but the full serial comes from
    // the device object.
    deviceRfMessage_FillHSMsg(&reply, 6, 2, static_cast<mdl_ovar_protocol_enum>(message->protocol), message->rfId,
                              message->deviceType, message->serialLsb, 0, openRxTime, 0, 1,
                              device->getFullDeviceSerial(), false);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &reply, sizeof reply);
}

// The unnamed parameters are ignored: the header gets opcode 6, sub-opcode 2 and fixed flags
// whatever the caller passes.
uint32_t OVAR1Handler::deviceRfMessage_FillHSMsg(mdl_ovar_msg_type *message, uint8_t, uint8_t,
                                                 mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType,
                                                 uint8_t serialLsb, uint8_t, uint8_t openRxTime, uint16_t, uint8_t,
                                                 uint32_t serialNumber, bool)
{
    return deviceRfMessage_FillHeaderMsg2Send(message, 6, 2, protocol, rfId, deviceType, serialLsb, 0, openRxTime, 0, 1,
                                              serialNumber, false, false, 0, RF_MSG_TYPE_CMD, 0);
}

// Overwrites openRxTime only in the cases below; otherwise the caller's value stands.
void OVAR1Handler::CommonGetOpenRxTimeAccordingToRfMessage(uint8_t &openRxTime, const mdl_ovar_msg_type *message,
                                                           Device *device)
{
    const uint32_t pending = device->readStatus()._configurationUpdateRequired;
    switch (rfOpKey(message->opcode, message->subOpcode)) {
    case kOpConstData:
        // A low serial byte of 255 leaves the value alone even when configuration is pending.
        if (message->serialLsb != 255 && pending != 0) {
            openRxTime = 2;
        }
        break;
    case kOpConfigDeviceResp:
    case kOpGetDeviceInfoResp:
        // One pending step is not enough: 8 has one bit set and changes nothing, while 8 | 16 = 24
        // has two and gives 2.
        if (std::bitset<32>(pending).count() >= 2) {
            openRxTime = 2;
        }
        break;
    case rfOpKey(7, 2):
    case rfOpKey(7, 3):
        openRxTime = 3;
        break;
    default:
        break;
    }
}

// Sends a handshake without a received message to echo, so the protocol is fixed to MDL_OVAR1. The
// queue's result is logged on failure and returned unchanged.
int OVAR1Handler::RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t openRxTime)
{
    mdl_ovar_msg_type message;
    deviceRfMessage_FillHeaderMsg2Send(&message, 6, 2, MDL_OVAR1, rfId, deviceType,
                                       static_cast<uint8_t>(serialNumber & 0xFF), 0, openRxTime, 0, 0, serialNumber,
                                       false, false, 0, RF_MSG_TYPE_CMD, 0);
    const int rc = PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sending Handshake over RF failed");
    }
    return rc;
}

void OVAR1Handler::SetConfigurationOnAfterAddDevice(Device *device, bool flag)
{
    // A device without a builder gets no configuration request at all.
    if (device->getBuilder() == nullptr) {
        return;
    }
    device->SetConfigurationOn(16, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    device->SetConfigurationOn(8, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    if (device->getDeviceType() == RF_API_DEV_TYPE_FOG) {
        // A Fog takes one of two paths, a step 2 request or a key request, and returns before the
        // general sending below.
        if (!flag) {
            device->SetConfigurationOn(2, E_DEV_CONFIGURATION_SEND_WOR);
        } else if (Fog *fog = dynamic_cast<Fog *>(device)) {
            fog->RequestForDeploymetKey(flag, 1);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Null pointer! Dynamic cast failed");
        }
        return;
    }
    // With no flag and no WOR device nothing is started now; the two requests marked above stay
    // for later.
    if (!flag && !device->GetIsWorDevice()) {
        return;
    }
    StartSendConfigurationParams(flag ? E_DEV_CONFIGURATION_SEND_ON_MESSAGE : E_DEV_CONFIGURATION_SEND_WOR, device);
}

// Opcode 6, sub-opcode 1 yields an empty event list here; other messages use the base class's
// detection.
std::vector<Event> OVAR1QMVEHandler::getNewEvents(mdl_ovar_msg_type *message, Device *device)
{
    if (message->opcode == 6 && message->subOpcode == 1) {
        return {};
    }
    return OVAR1Handler::getNewEvents(message, device);
}
