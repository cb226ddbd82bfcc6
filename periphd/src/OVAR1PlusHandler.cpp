// The Ovar1+ handler: device-info responses carry status and measurements,
// fields are little-endian, bulk transfers use the radio's time slot and
// firmware goes in blocks.
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "DeviceConstData.h"
#include "DeviceRfMessage.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "db_RfOutputs.h"
#include "db_const_data.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"
#include "vtlutils_time.h"

#include <cstdio>
#include <cstring>

namespace {

// Dispatches Ovar1+ messages, decodes device-info elements into the device status, and sends time
// stamps, walk tests and firmware requests. A device-info response first updates the status and
// settles or continues pending configuration, then starts a requested bit message, and last goes
// to the RSU state machine and the log. The senders share one pattern: fill the header, add the
// payload, queue the message. Z9 devices often get the urgent flag where other types get wake-up.
// The packet that closes a firmware block goes through the retry service instead of straight to
// the queue.
constexpr uint32_t kStepDeviceInfo = 8;
// The two step values are separate bits of _configurationUpdateRequired, so both can be pending at
// once as 24.
constexpr uint32_t kStepConfiguration = 16;
constexpr uint16_t kTokenRsuBlockEnd = 29;
constexpr uint8_t kTagTime = 15;
constexpr size_t kRsuPacketRecord = 109;

// Serves the log only; codes above 3 get the fallback text.
const char *configResultName(uint8_t code)
{
    switch (code) {
    case 0:
        return "RF_API_CONFIG_SUCCESSFUL";
    case 1:
        return "RF_API_CONFIG_PARAM_ERR";
    case 2:
        return "RF_API_CONFIG_ILLEGAL";
    case 3:
        return "RF_API_CONFIG_DEV_BUSY";
    default:
        return "Unknown E_RfApi_ConfigResults";
    }
}

} // namespace

// Works in two stages: every opcode but 4 is finished in the first switch, and opcode 4 is then
// split by sub-opcode.
void OVAR1PlusHandler::ProcessMessage(mdl_ovar_msg_type *message, Device *device)
{
    switch (message->opcode) {
    case 6:
        if (message->subOpcode == 7) {
            handleConstDataMsg(message, device);
        } else {
            device->ProcessUniqueMessage(message);
        }
        return;
    case 7:
        // Without an RSU context the message is dropped here.
        if (device->getRsuContext() != nullptr) {
            DeviceRsu::getInstance()->sendRfMessageToRsuSM(device->getRsuContext(), device, message);
        }
        return;
    case 4:
        break;
    default:
        device->ProcessUniqueMessage(message);
        return;
    }
    switch (message->subOpcode) {
    case 24: {
        // While RSU is required, the device-info values are not decoded and no configuration is
        // started.
        if (device->readStatus()._rsuRequired == 0) {
            GetDeviceInfoResponseHandler(message, device);
            // Compares the whole value, not one bit. Exactly 8 means that device info was the only
            // open step and this response has answered it; 24 means configuration is still due, so
            // sending goes on.
            if (device->readStatus()._configurationUpdateRequired == kStepDeviceInfo) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Don't send additional config/dev_info request for configRequest "
                                                "PERIPHD_GET_DEVICE_INFO_BIT");
                device->setConfigurationOff(kStepDeviceInfo);
            } else {
                StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_NOW, device);
            }
        }
        // The status is read afresh, because the handling above may have changed it.
        if (device->readStatus()._bitRequest != 0) {
            deviceRfMessage_StartBitMsg(message->rfId, message->deviceType, device->getFullDeviceSerial());
        }
        // Comes after the status update, and runs whether or not RSU is required.
        DeviceRsu::getInstance()->sendRfMessageToRsuSM(device->getRsuContext(), device, message);
        PrintDeviceInfoToSysLog(m_shmem, device, message);
        return;
    }
    case 39:
        // Pending configuration takes the place of the time stamp: 24 contains bit 16 and sends
        // configuration, while 8 alone sends the time.
        if ((device->readStatus()._configurationUpdateRequired & kStepConfiguration) == 0) {
            SendRfMsgPanelTimeStamp(device);
        } else {
            StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_NOW, device);
        }
        return;
    case 22:
        ConfigResponseProcessing(4, 22, message, device);
        if (device->readStatus()._walkTestRequest != 0) {
            U_RfApiE1p_EnterWalkTest exit{};
            exit.duration = 3;
            startWalkTest(device, exit);
            // Cleared so that the next configuration response does not start another walk test.
            device->modifyStatus([](deviceStatus_s &s) { s._walkTestRequest = 0; });
            device->disablePendingBit();
        }
        return;
    default:
        device->ProcessUniqueMessage(message);
        return;
    }
}

// Logs the result code and clears the configuration step, then lets the device run its follow-up.
// The opcode arguments are unused, and the return value is 0 for every result code.
int OVAR1PlusHandler::ConfigResponseProcessing(uint8_t, uint8_t, mdl_ovar_msg_type *message, Device *device)
{
    const uint8_t result = message->payload[0];
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR1PlusHandler::ConfigResponseProcessing status [%d] [%s]", result,
               configResultName(result));
    DevMgr::writeRfEventToSystemLog(message, device);
    // Only a busy device (3) keeps the step pending. Results 1 and 2 clear it just like success;
    // other steps survive, so 24 becomes 8.
    if (result != 3) {
        device->modifyStatus([](deviceStatus_s &s) { s._configurationUpdateRequired &= ~kStepConfiguration; });
    }
    device->postConfigurationHandler();
    return 0;
}

// Payload byte 0 gives the number of bytes between itself and the first element: a value of 12
// puts the elements at index 13.
uint32_t OVAR1PlusHandler::GetDeviceInfoTlvsStartIdx(const mdl_ovar_msg_type *message)
{
    return static_cast<uint32_t>(message->payload[0]) + 1;
}

uint32_t OVAR1PlusHandler::GetDeviceInfoTlvsDataSize(const mdl_ovar_msg_type *message)
{
    const uint32_t length = rfPayloadLength(message);
    const uint32_t head = static_cast<uint32_t>(message->payload[0]) + 1;
    // The comparison keeps the unsigned subtraction from wrapping. With 12 in byte 0, a length of
    // 20 leaves 7 bytes of elements, and a length of 13 or less leaves 0.
    return length <= head ? 0 : length - head;
}

// Decodes one element: a two-byte tag, a length byte, then the values. Returns whether the status
// changed, so an unknown tag or too short a value gives false. The caller must make sure the
// header and value bytes are present. rssiChanged and rssi are outputs that only tag 128 writes.
bool OVAR1PlusHandler::ParseDeviceInfoParameter(const uint8_t *element, deviceStatus_s *status, Device *device,
                                                bool &rssiChanged, int8_t &rssi, int8_t)
{
    // Low byte first: 0x80, 0x00 is tag 128.
    const uint16_t tag = static_cast<uint16_t>(element[0] | element[1] << 8);
    const uint8_t length = element[2];
    const uint8_t *value = element + 3;
    switch (tag) {
    case 1:
        return length >= 1 && UpdateBatteryLevel(status, value[0]);
    case 2:
        return length >= 1 && UpdateTemperature(device, status, static_cast<int8_t>(value[0]));
    // The combined element carries battery, temperature and two signal bytes, so fewer than four
    // values are rejected before any is used.
    case 128: {
        if (length < 4) {
            return false;
        }
        // Both updates run before their results are joined. Writing the calls directly into the ||
        // would skip the second whenever the first returned true.
        const bool battery = UpdateBatteryLevel(status, value[0]);
        const bool temperature = UpdateTemperature(device, status, static_cast<int8_t>(value[1]));
        bool changed = temperature || battery;
        const int8_t measured = static_cast<int8_t>(value[2]);
        // The raw signal value is stored on any difference, even one that the hysteresis check
        // below ignores.
        if (status->_deviceRssi != measured) {
            status->_deviceRssi = measured;
            changed = true;
        }
        const uint8_t translated = device->RfStrengthTranslated(value[3], measured);
        rssiChanged = RssiChangedWithHysteresis(*device, measured);
        // Small swings stop here: the translated strength and the caller's rssi stay as they were
        // unless the hysteresis check reports a change.
        if (rssiChanged) {
            rssi = measured;
            if (status->_rfStrengthTranslated != translated) {
                status->_rfStrengthTranslated = translated;
                changed = true;
            }
        }
        return changed;
    }
    default:
        return false;
    }
}

// Sends the panel's time as one element. It returns nothing, so a bad clock or a failed queue
// shows only in the log, and a failed header ends the call silently.
void OVAR1PlusHandler::SendRfMsgPanelTimeStamp(Device *device)
{
    const time_t now = device->GetPanelTimeStamp();
    // An implausible clock sends nothing, so the device is not given a wrong time.
    if (!vtlutils_isSystemTimeOk(static_cast<int64_t>(now))) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "can't send timestamp for device because system time is incorrect");
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR1PlusHandler::SendRfMsgPanelTimeStamp");
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type message;
    // The 7 payload bytes are two for the tag, one for the length and four for the time. A Z9 gets
    // the message urgent without wake-up, other types the reverse.
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 4, 21, device->getProtocol(), device->getRfId(),
                                           static_cast<uint8_t>(type), static_cast<uint8_t>(serial & 0xFF), 0, 0, 0,
                                           type == RF_API_DEV_TYPE_Z9 ? 1 : 0, serial, type != RF_API_DEV_TYPE_Z9, true,
                                           7, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return;
    }
    const uint32_t seconds = static_cast<uint32_t>(now);
    // The element uses the same layout as the parser above: tag low byte first, then the length of
    // the value.
    message.payload[0] = kTagTime;
    message.payload[1] = 0;
    message.payload[2] = 4;
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 0x12345678 is sent as 78, 56, 34, 12.
        message.payload[3 + i] = static_cast<uint8_t>(seconds >> (8 * i));
    }
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish failed");
    }
}

// Completes the caller's command in place from its command and duration fields, then sends it.
// Command 0 means enter; other values mean exit and zero the window, timeout and interval. Returns
// 0 when queued, otherwise -1.
int OVAR1PlusHandler::startWalkTest(Device *device, U_RfApiE1p_EnterWalkTest &command)
{
    const bool enter = command.command == 0;
    const uint16_t duration = command.duration;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OvarPlus: Set Walk Test DevId [%d] Command[%s] Duration[%d] \n", device->getRfId(),
               enter ? "Enter" : "Exit", duration);
    command.walkTestWindow = enter ? 1 : 0;
    // Only the low byte of the duration fits this field, so 60 stays 60 but 300 becomes 44.
    command.rfTestTimeout = enter ? static_cast<uint8_t>(duration & 0xFF) : 0;
    command.rfTestInterval = enter ? 15 : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WalkTestWindow[%d], Msg.RFTestTimeout[%d], .RFTestInterval[%d]",
               command.walkTestWindow, command.rfTestTimeout, command.rfTestInterval);
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type message;
    // The protocol is fixed here, whereas the time stamp and the firmware requests take it from
    // the device.
    deviceRfMessage_FillHeaderMsg2Send(&message, 4, 20, MDL_OVAR1_PLUS, device->getRfId(), static_cast<uint8_t>(type),
                                       static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, type == RF_API_DEV_TYPE_Z9 ? 1 : 0,
                                       serial, type != RF_API_DEV_TYPE_Z9, true, sizeof command, RF_MSG_TYPE_CMD, 0);
    std::memcpy(message.payload, &command, sizeof command);
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "OvarPlus: Set Walk Test over MQTT is failed\n");
        return -1;
    }
    return 0;
}

void OVAR1PlusHandler::SetConfigurationOnAfterAddDevice(Device *device, bool)
{
    // A Z9 qualifies even without a builder. Only the configuration step is requested, to be sent
    // at once, and the flag is ignored.
    if (device->getBuilder() != nullptr || device->getDeviceType() == RF_API_DEV_TYPE_Z9) {
        device->SetConfigurationOn(kStepConfiguration, E_DEV_CONFIGURATION_SEND_NOW);
    }
}

// Stores the versions and manufacturer data from a received message for one global id. The general
// fields are written first, then the protocol's specific ones, and only then are the follow-up
// check and the beacon notice made. An id without a row is ignored.
void OVAR1PlusHandler::FillCdAndManufacturer(uint8_t globalId, const mdl_ovar_msg_type *message)
{
    const Devices_s *row = deviceRow(globalId);
    if (row == nullptr) {
        return;
    }
    // A copy, not a reference: the calls below may rewrite the row, and the later check is given
    // the state from before the update.
    const Devices_s previous = *row;
    // The seven general bytes start at payload index 5, while the specific fill below receives the
    // payload from its beginning.
    const uint8_t *p = message->payload + 5;
    FillGeneralCdAndManufacturer_aux(globalId, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
    // The length taken from the message is capped at the payload array's size before it is passed
    // on with the buffer.
    const uint32_t length = std::min<uint32_t>(rfPayloadLength(message), MDL_OVAR_PAYLOAD_MAX);
    vtldb_fillSpecificOVAR1PlusCd(previous.localId, previous.deviceType, message->payload, length);
    if (previous.deviceType == RF_API_DEV_TYPE_DANALOCK) {
        vtldb_addDanalockVersionCD(previous.localId, previous.deviceType);
    }
    checkAndSendposeseCFU(previous, globalId);
    // Looked up again so that the learned state is the current one; a device that is not learned
    // triggers no notice.
    const Devices_s *now = deviceRow(globalId);
    if (now != nullptr && now->status._learned == LEARNED_STATE_LEARNED) {
        // The virtual beacon's choice may change with the new versions.
        const uint8_t zeros[8] = {};
        if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof zeros, MOD_NAME,
                                    PERIPHD_VIRTUAL_BEACON_DECISION, TOPIC_DEVICE_MANAGER, zeros) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Update virtual beacon from OVAR1PlusHandler::FillCdAndManufacturer");
        }
    }
}

// With the time slot open the message goes as data without wake-up; with it closed it goes as a
// command that wakes the device.
void OVAR1PlusHandler::transferMode(mdl_ovar_msg_type &message) const
{
    const bool open = isGtsOpen.load() != 0;
    message.msgType = open ? RF_MSG_TYPE_DATA : RF_MSG_TYPE_CMD;
    message.isWakeupMsg = open ? 0 : 1;
}

// Needs a request of at least 5 bytes. A Z9 gets exactly one of the two flags: wake-up when flag
// is set, urgent when it is not. Other types always get wake-up and never urgent.
int OVAR1PlusHandler::SendRsuStartRequest(Device *device, const void *request, bool flag)
{
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    const bool z9 = type == RF_API_DEV_TYPE_Z9;
    mdl_ovar_msg_type message;
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 7, 1, device->getProtocol(), device->getRfId(),
                                           static_cast<uint8_t>(type), static_cast<uint8_t>(serial & 0xFF), 0, 0, 0,
                                           z9 && !flag ? 1 : 0, serial, z9 ? flag : true, true, 5, RF_MSG_TYPE_CMD,
                                           0) != kFillOk) {
        return -1;
    }
    std::memcpy(message.payload, request, 5);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) == 0 ? 0 : -1;
}

// Sends one firmware packet, where length leaves out the 4 bytes in front of the data. A return of
// 0 means queued or, for a closing packet, handed to the retry service.
int OVAR1PlusHandler::SendRsuDataPacket(Device *device, const void *packet, uint32_t length)
{
    // The record holds 109 bytes, so length can be at most 105; a length of 106 would need 110 and
    // is refused.
    if (length + 4 > kRsuPacketRecord) {
        return -1;
    }
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type message;
    // Packets are always sent as data without wake-up and do not consult the time slot flag.
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 7, 4, device->getProtocol(), device->getRfId(),
                                           static_cast<uint8_t>(type), static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0,
                                           serial, false, true, length + 4, RF_MSG_TYPE_DATA, 0) != kFillOk) {
        return -1;
    }
    // The whole record is copied whatever the length, so packet must point to at least 109
    // readable bytes.
    std::memcpy(message.payload, packet, kRsuPacketRecord);
    // The top bit of the first byte marks the closing packet: 0x83 goes to the retry service, 0x03
    // straight to the queue.
    if ((message.payload[0] & 0x80) != 0) {
        // The packet that closes a block waits for the missing-packet answer.
        DeviceRfMessageAppRetry::getInstance()->StartRetrying(
            message, DeviceRfMessageAppRetry::makeKey(device->getRfId(), static_cast<uint8_t>(type), kTokenRsuBlockEnd),
            1, 0, 0, 0, 2, 3, nullptr);
        return 0;
    }
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) == 0 ? 0 : -1;
}

// Has no payload and travels like a data packet: data type, no wake-up, whatever the state of the
// time slot.
int OVAR1PlusHandler::SendRsuValidateRequest(Device *device)
{
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type message;
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 7, 12, device->getProtocol(), device->getRfId(),
                                           static_cast<uint8_t>(type), static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0,
                                           serial, false, true, 0, RF_MSG_TYPE_DATA, 0) != kFillOk) {
        return -1;
    }
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) == 0 ? 0 : -1;
}

int OVAR1PlusHandler::SendRsuStartBurnRequest(Device *device)
{
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type message;
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 7, 7, device->getProtocol(), device->getRfId(),
                                           static_cast<uint8_t>(type), static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0,
                                           serial, false, true, 0, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    // Must follow the header fill, which has just set the command type and no wake-up; with the
    // slot closed, wake-up is switched on here.
    transferMode(message);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) == 0 ? 0 : -1;
}

// Goes out as a command with a single zero byte, independent of the time slot. A Z9 gets it
// urgent, other types with wake-up.
int OVAR1PlusHandler::SendRsuKillRequest(Device *device)
{
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    const bool z9 = type == RF_API_DEV_TYPE_Z9;
    mdl_ovar_msg_type message;
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 7, 9, device->getProtocol(), device->getRfId(),
                                           static_cast<uint8_t>(type), static_cast<uint8_t>(serial & 0xFF), 0, 0, 0,
                                           z9 ? 1 : 0, serial, !z9, true, 1, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    message.payload[0] = 0;
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) == 0 ? 0 : -1;
}

// Writes one system-log line per device-info response, provided the panel's capture switch for
// that device type is on. Without shared memory there are no switches to read, so nothing is
// logged.
void OVAR1PlusHandler::PrintDeviceInfoToSysLog(const shared_memory_s *area, Device *device,
                                               const mdl_ovar_msg_type *message)
{
    if (area == nullptr) {
        return;
    }
    const uint32_t type = device->getDeviceType();
    const panelParameters_s &p = area->panelParameters;
    bool enabled = false;
    switch (type) {
    case RF_API_DEV_TYPE_JY5:
        enabled = p.panel_log_captureJy5Signals != 0;
        break;
    case RF_API_DEV_TYPE_DANALOCK:
        enabled = p.panel_log_captureDanalockSignals != 0;
        break;
    case RF_API_DEV_TYPE_QMVEP:
        enabled = p.panel_log_captureQmveSignals != 0;
        break;
    default:
        // Other device types end here with an error entry and no event line, whatever the switches
        // say.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "device type 0x%X not supported", type);
        return;
    }
    if (!enabled) {
        return;
    }
    // The response handler calls this last, so the values printed are those left after its own
    // updates.
    const deviceStatus_s status = device->readStatus();
    char text[200] = {};
    // The text is limited to the buffer: anything beyond 199 characters is cut off and the string
    // stays terminated.
    snprintf(text, sizeof text,
             "RF: DeviceType [ %s ] DeviceId [ %d ] RSSI from Device [ %d ] RSSI seen by panel [ %d ] Temperature [ %d "
             "] Event [ %s ] ",
             getDeviceTypeName(type), device->getRfId(), status._deviceRssi, message->rssi, status._temperature,
             "DEVICE_INFO_EVENT");
    LOG_system_event(2, text);
}
