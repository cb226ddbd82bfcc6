// The second radio generation: a 16-bit status word in every message but the
// clip packets, no handshake from the base flow, device information in its
// own message pair and the configuration as one whole record.
#include "BackendReports/BackendReport.h"
#include "BaseRfTlvParameterBuilder.h"
#include "DataUpload/DataUploadSM.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "DeviceConstData.h"
#include "DeviceDB.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "boardenv.h"
#include "db_DeviceLearning.h"
#include "db_const_data.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlutils_crypto.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// The opcode alone identifies a message in this generation, so ProcessMessage switches on these
// values without a second level.
constexpr uint8_t kOp2Status = 0;
constexpr uint8_t kOp2Handshake = 1;
constexpr uint8_t kOp2ConstData = 4;
constexpr uint8_t kOp2VideoMessage = 71;
constexpr uint8_t kOp2DeviceInfo = 243;
constexpr uint8_t kOp2DeviceInfoAck = 244;
// Part of the retry key for device information, so it does not share an entry with the clip
// request, which uses token 10.
constexpr uint16_t kTokenDeviceInfo = 24;
// Codes for the backend report. A const data message sends the first one in all cases and the
// second one, ahead of it, only while learning mode is on.
constexpr uint32_t kStatusChanged = 11;
constexpr uint32_t kStatusLearnedByConstData = 12;

} // namespace

// Keeps the common parameter list, so callers may still pass a sub-opcode and an open-RX value,
// but both are dropped. A null message is refused before anything is written. The payload is
// cleared too, so senders must write theirs after this call.
uint32_t OVAR2Handler::deviceRfMessage_FillHeaderMsg2Send(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t,
                                                          mdl_ovar_protocol_enum protocol, uint8_t rfId,
                                                          uint8_t deviceType, uint8_t serialLsb, uint8_t isBroadcast,
                                                          uint8_t, uint16_t statusBits, uint8_t isUrgent,
                                                          uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck,
                                                          uint32_t payloadLength, E_Rf_MsgType msgType,
                                                          E_deviceRfMessage_msgTokenNumber token)
{
    if (message == nullptr) {
        return kFillRefused;
    }
    // No sub-opcode, no open-RX value, no transmit delay in this generation.
    std::memset(message, 0, sizeof *message);
    message->protocol = protocol;
    message->rfId = rfId;
    message->deviceType = deviceType;
    message->serialLsb = serialLsb;
    message->isBroadcast = isBroadcast;
    message->statusBits = statusBits;
    message->isUrgent = isUrgent;
    message->serialNumber = serialNumber;
    message->isWakeupMsg = isWakeupMsg ? 1 : 0;
    message->isWaitForAck = isWaitForAck ? 1 : 0;
    message->token = token;
    message->opcode = opcode;
    message->payloadLength = payloadLength;
    message->msgType = static_cast<uint8_t>(msgType);
    return kFillOk;
}

// Rebuilds the last status word from the flags stored in the device row. An alarm with a low
// battery gives bits 0 and 13, or 0x2001. Bits without a stored flag come back as 0, so
// getNewEvents sees such a bit as changed each time it is set. A missing row gives 0.
uint16_t OVAR2Handler::getPreviousStatus(uint8_t globalId)
{
    const Devices_s *row = deviceRow(globalId);
    if (row == nullptr) {
        return 0;
    }
    const deviceStatus_s &s = row->status;
    uint16_t word = 0;
    word |= s._alarm != 0 ? 1u << 0 : 0;
    word |= s._alarm2 != 0 ? 1u << 1 : 0;
    word |= s._alarm3 != 0 ? 1u << 2 : 0;
    word |= s._alarm4 != 0 ? 1u << 3 : 0;
    word |= s._tamperBack != 0 ? 1u << 6 : 0;
    word |= s._isTampered != 0 ? 1u << 7 : 0;
    word |= s._lowBat != 0 ? 1u << 13 : 0;
    return word;
}

// The reverse of getPreviousStatus: both must use the same bit positions, or a flag would seem to
// change with each message. A bit added to one has to be added to the other.
void OVAR2Handler::updateStatus(uint16_t bits, uint8_t globalId)
{
    modifyDeviceStatus(globalId, [bits](deviceStatus_s &s) {
        s._alarm = (bits >> 0) & 1;
        s._alarm2 = (bits >> 1) & 1;
        s._alarm3 = (bits >> 2) & 1;
        s._alarm4 = (bits >> 3) & 1;
        s._tamperBack = (bits >> 6) & 1;
        s._isTampered = (bits >> 7) & 1;
        s._lowBat = (bits >> 13) & 1;
    });
}

// Compares the status word with the stored one and turns the differences into events. Clip packets
// are left out because their first two bytes are picture data and not a status word.
std::vector<Event> OVAR2Handler::getNewEvents(mdl_ovar_msg_type *message, Device *device)
{
    std::vector<Event> events;
    if (message == nullptr || device == nullptr || message->opcode == kOp2VideoMessage) {
        return events;
    }
    // Must be read before updateStatus below, which overwrites the stored flags; afterwards no
    // change would be visible.
    const uint16_t previous = getPreviousStatus(device->getGlobalId());
    // The low byte comes first: payload bytes 0x01, 0x20 give 0x2001.
    const uint16_t current = static_cast<uint16_t>(message->payload[0] | message->payload[1] << 8);
    if (current != previous) {
        updateStatus(current, device->getGlobalId());
    }
    const auto &table = RF_statuses();
    for (size_t bit = 0; bit < 16; ++bit) {
        const bool now = (current >> bit) & 1;
        // If the word goes from 0x0001 to 0x2000, bits 0 and 13 differ: bit 0 takes its clear
        // event and bit 13 its set event.
        const bool changed = ((current ^ previous) >> bit) & 1;
        const Event &e = now ? table[bit].set : table[bit].clear;
        // Table entries with an ID below 1 stand for no event, so unused bits and bits without a
        // clear event are passed over.
        if (e.id < 1) {
            continue;
        }
        // A level event is reported only when its bit changes. Any other event is reported again
        // in each message that has the bit set, so repeated alarms are not lost.
        if (changed || (now && !e.level)) {
            events.push_back(e);
        }
    }
    return events;
}

// A bypassed zone stops here for all events, the low battery included. Other events than the two
// below need nothing from this method.
void OVAR2Handler::DeviceEventHandler(dev_mgmt_ovar_events_enum event, mdl_ovar_msg_type *, Device *device, bool)
{
    const uint8_t globalId = device->getGlobalId();
    if (vtlutils_isZoneBypassed(globalId, 0)) {
        return;
    }
    if (event == PULSE_ALARM_1_EVENT) {
        device->Alarm2Handler(Device::IsOnePartitionNotDisarmed(globalId));
    } else if (event == LOW_BAT_EVENT) {
        DeviceRsu::getInstance()->supervisoryLostBatteryLowHandler(globalId, 8);
    }
}

// Handles what a message means beyond its status word, which getNewEvents decodes. Opcodes without
// a branch go to the device's own ProcessUniqueMessage.
void OVAR2Handler::ProcessMessage(mdl_ovar_msg_type *message, Device *device)
{
    switch (message->opcode) {
    case kOp2Status:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Status message recieved (0x%x)", message->opcode);
        return;
    case kOp2ConstData: {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ProcessMessage OVAR2_OPCODE_CONST_DATA = %x", message->opcode);
        // The IDs and the type are read once before the calls below, so the reports and the end of
        // learning all refer to the same values.
        const uint8_t globalId = device->getGlobalId();
        const uint8_t rfId = device->getRfId();
        const uint32_t type = device->getDeviceType();
        FillCdAndManufacturer(globalId, message);
        sendDeviceInfoToDevice(message, device);
        const bool alarm = Device::IsOnePartitionInAlarm(globalId);
        // During learning the backend first hears that the device was learned; only then is
        // learning mode closed. The general status report and the configuration follow in both
        // cases.
        if (vtldb_getLearnMode() != 0) {
            BackendReport::getInstance()->sendDeviceStatusChangedEvent(rfId, type, kStatusLearnedByConstData, false,
                                                                       alarm);
            DevMgr::getInstance().exitLearningModeLearned(globalId);
        }
        BackendReport::getInstance()->sendDeviceStatusChangedEvent(rfId, type, kStatusChanged, true, alarm);
        StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_WOR, device);
        return;
    }
    case kOp2DeviceInfo:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Info Message received (0x%x)", message->opcode);
        DeviceInfoMsgHandler(message, device);
        // With configuration still pending, the reply depends on addressMatching: either the
        // settings go out now, or the pending bit is raised so that the device can be served
        // later.
        if (device->readStatus()._configurationUpdateRequired != 0) {
            if (device->addressMatching != 0) {
                SetDeviceInfoMsg2Send(m_shmem, device->getFullDeviceSerial(),
                                      static_cast<uint8_t>(device->getDeviceType()), device->getRfId(),
                                      static_cast<mdl_ovar_protocol_enum>(message->protocol),
                                      DevicesInfoHandler::DEVICE_INFO_ORDINARY);
            } else {
                device->enablePendingBit();
            }
        }
        return;
    case kOp2DeviceInfoAck:
        // These are the two bits that SetConfigurationOnAfterAddDevice marks, so the
        // acknowledgement ends what began there. The pending bit is lowered only for devices that
        // are not WOR, which matches sendDeviceInfoToDevice, where a WOR device does not get it
        // raised.
        device->setConfigurationOff(8);
        device->setConfigurationOff(16);
        if (!device->GetIsWorDevice()) {
            device->disablePendingBit();
        }
        return;
    default:
        device->ProcessUniqueMessage(message);
        return;
    }
}

// The general record is filled from fixed payload places after the two status bytes. The
// type-specific part gets the whole payload with its length and is filed under the local ID and
// type from the row. Without a row nothing is stored.
void OVAR2Handler::FillCdAndManufacturer(uint8_t globalId, const mdl_ovar_msg_type *message)
{
    const Devices_s *row = deviceRow(globalId);
    if (row == nullptr) {
        return;
    }
    const uint8_t *p = message->payload;
    FillGeneralCdAndManufacturer_aux(globalId, p[7], p[8], p[9], p[13], p[14], p[15], 0);
    vtldb_fillSpecificOVAR2Cd(row->localId, row->deviceType, message->payload, rfPayloadBytes(message));
}

// The result tells DeviceInfoMsgHandler whether the value in the status passed to it has changed.
bool OVAR2Handler::UpdateBatteryLevel(deviceStatus_s *status, uint8_t level)
{
    return UpdateBatteryLevelWithHysteresis(status, level);
}

// The rules are triggered before the hysteresis, so they see each measurement, even one that does
// not change the stored temperature.
bool OVAR2Handler::UpdateTemperature(Device *device, deviceStatus_s *status, int8_t temperature)
{
    device->triggerSmartRules("temperatureChanged", temperature);
    return UpdateTemperatureWithHysteresis(status, temperature);
}

// Walks the payload as items of tag, length and value, and works on a copy of the status. The live
// status is touched only after the whole message has been read and sending is allowed.
void OVAR2Handler::DeviceInfoMsgHandler(mdl_ovar_msg_type *message, Device *device)
{
    deviceStatus_s status = device->readStatus();
    const uint32_t end = rfPayloadBytes(message);
    bool changed = false;
    bool rssiChanged = false;
    int8_t rssi = 0;
    // Items are radio input: each must lie whole inside the payload.
    for (uint32_t index = 2; index + 2 <= end;) {
        const uint8_t tag = message->payload[index];
        const uint8_t length = message->payload[index + 1];
        const uint8_t *value = message->payload + index + 2;
        // An item that claims more bytes than are left ends the walk; the items before it still
        // count.
        if (index + 2 + length > end) {
            break;
        }
        switch (tag) {
        case 1:
            // The operator |= evaluates its right side even if changed is already true, so each
            // update runs. Writing it with || would skip later updates once one value had changed.
            changed |= length >= 1 && UpdateBatteryLevel(&status, value[0]);
            break;
        case 2:
            changed |= length >= 1 && UpdateTemperature(device, &status, static_cast<int8_t>(value[0]));
            break;
        case 3:
            if (length >= 2) {
                const int8_t measured = static_cast<int8_t>(value[0]);
                const uint8_t translated = device->RfStrengthTranslated(value[1], measured);
                // Small movements of the signal are ignored altogether. Past that, the raw value
                // is kept for later, while changed is set only if the translated strength differs
                // too.
                if (RssiChangedWithHysteresis(*device, measured)) {
                    rssiChanged = true;
                    rssi = measured;
                    if (status._rfStrengthTranslated != translated) {
                        status._rfStrengthTranslated = translated;
                        changed = true;
                    }
                }
            }
            break;
        // An unknown tag is skipped by its length, so new items do not disturb the known ones.
        default:
            break;
        }
        index += 2u + length;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Battery Level %u, Temperature %d, RF Strength translated %u", status._batteryLevel,
               status._temperature, status._rfStrengthTranslated);
    // When sending is not allowed, the copy is dropped and neither the status nor the last
    // reported RSSI moves. The next message is then still compared with the values held before.
    if (!AllowSendingDeviceInfoToServer(*device)) {
        return;
    }
    if (rssiChanged) {
        device->lastReportedRssi = rssi;
    }
    if (changed) {
        // Only the three fields read here are written back. Storing the whole copy could undo
        // other flags that changed since it was taken.
        device->modifyStatus([&status](deviceStatus_s &s) {
            s._batteryLevel = status._batteryLevel;
            s._temperature = status._temperature;
            s._rfStrengthTranslated = status._rfStrengthTranslated;
        });
    }
    // A set _deviceInfoStatus asks for the report even when nothing has changed.
    if (changed || (m_shmem != nullptr && m_shmem->noDBParameters._deviceInfoStatus != 0)) {
        BackendReport::getInstance()->sendDeviceInfoReport(device, status._batteryLevel, status._temperature,
                                                           status._rfStrengthTranslated);
    }
}

// A WOR device is sent the information at once. For others the pending bit is raised and bit 16
// marked, and the information goes out later from the device information branch of ProcessMessage.
void OVAR2Handler::sendDeviceInfoToDevice(mdl_ovar_msg_type *message, Device *device)
{
    if (device->GetIsWorDevice()) {
        SetDeviceInfoMsg2Send(m_shmem, device->getFullDeviceSerial(), static_cast<uint8_t>(device->getDeviceType()),
                              device->getRfId(), static_cast<mdl_ovar_protocol_enum>(message->protocol),
                              DevicesInfoHandler::DEVICE_INFO_ORDINARY);
        return;
    }
    device->enablePendingBit();
    device->SetConfigurationOn(16, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
}

// The shared memory argument is not used; the settings come from the devices information handler
// according to the command. The result is 0 once the message is queued or its retry started, and 2
// when the header or the queue fails.
int OVAR2Handler::SetDeviceInfoMsg2Send(const shared_memory_s *, uint32_t serialNumber, uint8_t deviceType,
                                        uint8_t rfId, mdl_ovar_protocol_enum protocol,
                                        DevicesInfoHandler::deviceInfo_cmd_t command)
{
    VTLLOG_EXT(
        VTLLOG_LEVEL_DETAIL,
        "SetDeviceInfoMsg2Send deviceSn = %x deviceType= %x , deviceId = %x protocolType = %x serial number = %x",
        serialNumber, deviceType, rfId, static_cast<unsigned>(protocol), serialNumber);
    mdl_ovar_msg_type message;
    if (deviceRfMessage_FillHeaderMsg2Send(&message, kOp2DeviceInfo, 0, protocol, rfId, deviceType,
                                           static_cast<uint8_t>(serialNumber & 0xFF), 0, 0, 0, 0, serialNumber,
                                           Device::isWobDevice(deviceType), true, 9, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device Info Header build failed");
        return 2;
    }
    // Zeros are sent if there is no handler to supply the settings.
    uint16_t background = 0;
    uint16_t walkTestInterval = 0;
    uint16_t walkTestTimeout = 0;
    if (DevMgr::m_devicesInfoHandler != nullptr) {
        DevMgr::m_devicesInfoHandler->getSettings(rfId, deviceType, command, background, walkTestInterval,
                                                  walkTestTimeout);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Sending OVAR2_OPCODE_DEVICE_INFO to device rf id %d with backgroundInterval=%d, walktestInterval=%d, "
               "walktestTimeout=%d",
               rfId, background, walkTestInterval, walkTestTimeout);
    // The two intervals are copied as 16-bit values in the byte order of this machine. The timeout
    // has a single byte, so it must stay within 255 to arrive whole.
    std::memcpy(message.payload, &background, 2);
    std::memcpy(message.payload + 2, &walkTestInterval, 2);
    message.payload[4] = static_cast<uint8_t>(walkTestTimeout & 0xFF);
    message.payload[5] = 3;
    message.payload[6] = 1;
    message.payload[7] = 2;
    message.payload[8] = 3;
    Device *device = DevMgr::m_deviceDb == nullptr ? nullptr : DevMgr::m_deviceDb->getDeviceById(rfId, deviceType);
    // Only a known WOR device goes through the event-driven retry. A device that is not in the
    // database is logged, but its message still goes straight to the radio queue.
    if (device != nullptr && device->GetIsWorDevice()) {
        DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(
            message, DeviceRfMessageAppRetry::makeKey(rfId, deviceType, kTokenDeviceInfo), nullptr);
    } else {
        if (device == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Null pointer device");
        }
        if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Set Device Info from Panel Failed");
            return 2;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set Device Info msg sent");
    return 0;
}

// The marks must come first, since StartSendConfigurationParams does nothing while no bit is
// pending. One send is enough for both, because the configuration goes out as one whole record.
void OVAR2Handler::SetConfigurationOnAfterAddDevice(Device *device, bool)
{
    if (device->getBuilder() == nullptr) {
        return;
    }
    device->SetConfigurationOn(16, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    device->SetConfigurationOn(8, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, device);
}

// Ignores the sending type and does not pick a single bit. Nothing pending, a running RSU or a
// missing builder all give 0, so 0 does not prove that something was sent; -1 means that the build
// or the queue failed.
int OVAR2Handler::StartSendConfigurationParams(E_DEV_ConfigurationSendingType_t, Device *device)
{
    if (device->readStatus()._configurationUpdateRequired == 0 || DeviceRsuStateSystem::m_isDuringRsu.load() ||
        device->getBuilder() == nullptr) {
        return 0;
    }
    // The builder is given the whole message and not just its payload, so it has to fill in the
    // header as well. Zeroing it first keeps fields it leaves alone from holding stray values.
    mdl_ovar_msg_type message{};
    if (device->getBuilder()->BuildPayload(device, 0, reinterpret_cast<uint8_t *>(&message), 0) < 0) {
        return -1;
    }
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Send Configuration is failed\n");
        return -1;
    }
    return 0;
}

// Needs no device lookup because the payload is empty, and ignores the open time. The result of
// the radio queue is returned as it is.
int OVAR2Handler::RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t)
{
    mdl_ovar_msg_type message;
    deviceRfMessage_FillHeaderMsg2Send(&message, kOp2Handshake, 0, MDL_OVAR2, rfId, deviceType,
                                       static_cast<uint8_t>(serialNumber & 0xFF), 0, 0, 0, 0, serialNumber, false,
                                       false, 0, RF_MSG_TYPE_CMD, 0);
    const int rc = PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sending Handshake over RF failed");
    }
    return rc;
}

// The local ID from the new node serves as the RF ID, and the protocol is taken from the message
// that led to the learning. The command selects the settings meant for a device just learned.
void OVAR2Handler::setConfigurationAfterLearning(const mdl_ovar_msg_type *message, const s_DeviceNode &node)
{
    SetDeviceInfoMsg2Send(m_shmem, node.serialNumber, node.deviceType, node.localId,
                          static_cast<mdl_ovar_protocol_enum>(message->protocol),
                          DevicesInfoHandler::DEVICE_INFO_AFTER_LEARNING);
}

// ---- Clips --------------------------------------------------------------------------------------
//
// Security clips are appended to the clip file packet by packet; a comfort
// (live) view is cut into JPEG frames for the stream. Frame offsets come
// from the radio, so every copy is bounded by the frame buffer.

namespace {

// The picture bytes taken from each clip packet. Shorter packets are refused by both packet
// handlers, and frame offsets are multiples of this size.
constexpr uint32_t kVideoPacketBytes = 108;
// The least number of frames a live view should deliver. Frames before this number refresh the
// backup, and the frame timeout repeats the backup until the number is reached.
constexpr uint32_t kBackupFrames = 4;

} // namespace

// Prepares the counters, state and timer for a clip. A live view also gets its two buffers here,
// and comfortVideoPacketHandler ignores packets until they have their full size. If the stream
// refuses the black frame, -6 is returned before the state is set and the timer armed.
int OVAR2Handler::videoStartSessionHandler(DataUpload &upload, Device *)
{
    if (upload.current == nullptr) {
        return 0;
    }
    if (upload.current->kind == kClipKindComfort) {
        upload.frameBuffer.assign(kComfortFrameBytes, 0);
        upload.backupFrame.assign(kComfortFrameBytes, 0);
        upload.backupFrameSize = 0;
        upload.frameCounter = 0;
        // The black frame is one frame; a file larger than the buffer is not one.
        FILE *f = std::fopen(boardenv::path("/customapps/photos/blackFrame.bin").c_str(), "rb");
        if (f != nullptr) {
            const size_t n = std::fread(upload.frameBuffer.data(), 1, upload.frameBuffer.size(), f);
            // Reading one byte more tells a file that fits from one that was cut off: end of file
            // without an error means that all of it is in the buffer. A file of exactly the
            // buffer's size still passes.
            const bool whole = std::fgetc(f) == EOF && std::ferror(f) == 0;
            std::fclose(f);
            if (!whole) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The black frame does not fit %u bytes, not sent", kComfortFrameBytes);
            } else {
                // An empty file sends nothing, and a missing one skips this block, so the session
                // starts without a black frame.
                for (int i = 0; i < 3 && n > 0; ++i) {
                    if (DataUploadHaxSM::getInstance()->rtspRequest().rtspDataSend(upload.frameBuffer.data(),
                                                                                   static_cast<uint32_t>(n)) != 0) {
                        return -6;
                    }
                }
            }
            // The frame buffer only served to read the file and must be empty again before the
            // first packet.
            std::fill(upload.frameBuffer.begin(), upload.frameBuffer.end(), 0);
        }
    }
    upload.packetCounter = 0;
    upload.SetCurrentState(1);
    upload.ArmFrameTimer(upload.current->kind == kClipKindComfort ? 5000 : 30000);
    return 0;
}

// Kinds that are neither security nor comfort are accepted and ignored with 0.
int OVAR2Handler::videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device)
{
    if (upload.current == nullptr) {
        return 0;
    }
    if (isSecurityClip(upload.current->kind)) {
        return securityVideoPacketHandler(upload, message, device);
    }
    if (upload.current->kind == kClipKindComfort) {
        return comfortVideoPacketHandler(upload, message, device);
    }
    return 0;
}

// Packets are appended in the order they arrive and counted; no packet number is checked. The
// result is 1 when the clip is complete, 0 to go on or for a short packet, and -3 when writing
// fails.
int OVAR2Handler::securityVideoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *)
{
    if (rfPayloadBytes(message) < kVideoPacketBytes) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Video packet of %u bytes refused", rfPayloadBytes(message));
        return 0;
    }
    ++upload.packetCounter;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2Handler::videoPacketHandler packet [%d]", upload.packetCounter);
    if (!upload.writeClip(message->payload, kVideoPacketBytes)) {
        return -3;
    }
    const uint32_t size = upload.current->clipSize;
    // Rounds up: 1000 bytes need 999 / 108 + 1 = 10 packets, and since whole packets are written,
    // 1080 bytes reach the file. With an unknown size of 0 the count cannot end the clip, and the
    // frame timer has to.
    if (size != 0 && upload.packetCounter >= (size - 1) / kVideoPacketBytes + 1) {
        DataUploadHaxSM::getInstance()->videoClipTransferComplete(upload);
        return 1;
    }
    upload.ArmFrameTimer(30000);
    return 0;
}

// Cuts the packet stream into JPEG frames by their start and end marks. A packetCounter of 0 means
// that a start mark is awaited; a higher value is the number of packets in the frame being built.
// Each finished frame is checked and passed to the stream.
int OVAR2Handler::comfortVideoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *)
{
    static const uint8_t kStart[2] = {0xFF, 0xD8};
    static const uint8_t kEnd[2] = {0xFF, 0xD9};
    if (rfPayloadBytes(message) < kVideoPacketBytes || upload.frameBuffer.size() < kComfortFrameBytes ||
        upload.backupFrame.size() < kComfortFrameBytes) {
        return 0;
    }
    const uint8_t *data = message->payload;
    // Filler is dropped before it is counted and does not re-arm the timer, so a camera that sends
    // nothing else still runs into the timeout.
    if (std::all_of(data, data + kVideoPacketBytes, [](uint8_t b) { return b == 0xFF; })) {
        return 0; // filler
    }
    uint8_t *frame = upload.frameBuffer.data();
    // Checks the room for the coming packet before it is stored. With 5 packets held, the next one
    // fills bytes 540 to 647, so 6 * 108 must stay below the buffer size. On overflow the frame is
    // given up, and this packet is used only if it holds a start mark.
    if ((upload.packetCounter + 1) * kVideoPacketBytes >= kComfortFrameBytes) {
        std::fill(upload.frameBuffer.begin(), upload.frameBuffer.end(), 0);
        upload.packetCounter = 0;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Buffer overflow, reset buffer resulted by start JPEG frame loss, buffer size [%d]",
                   kComfortFrameBytes);
    }
    const uint8_t *start = vtlutils_searchInBuf(data, kStart, kVideoPacketBytes, sizeof kStart);
    // A start mark begins a new frame even if the last one was not finished; that one is
    // discarded. Bytes ahead of the mark are left out, so the mark lies at the start of the
    // buffer.
    if (start != nullptr) {
        upload.packetCounter = 1;
        std::fill(upload.frameBuffer.begin(), upload.frameBuffer.end(), 0);
        const size_t n = static_cast<size_t>(data + kVideoPacketBytes - start);
        std::memcpy(frame, start, n);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2Handler::videoPacketHandler packet [%d] msgNum [%x] buffer size [%d]",
                   upload.packetCounter, message->msgNumber, static_cast<int>(n));
    } else if (upload.packetCounter == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "OVAR2Handler::videoPacketHandler unhandled, couldn't find the start JPEG frame, msgNum [%x]",
                   message->msgNumber);
    } else {
        ++upload.packetCounter;
        // The counter was raised just above, so the second packet goes to offset 108.
        const size_t offset = static_cast<size_t>(upload.packetCounter - 1) * kVideoPacketBytes;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2Handler::videoPacketHandler packet [%d] msgNum [%x] buffer size [%d]",
                   upload.packetCounter, message->msgNumber, static_cast<int>(offset + kVideoPacketBytes));
        const uint8_t *end = vtlutils_searchInBuf(data, kEnd, kVideoPacketBytes, sizeof kEnd);
        if (end == nullptr) {
            std::memcpy(frame + offset, data, kVideoPacketBytes);
        } else {
            // Keeps the two bytes of the mark and drops what follows it. If the mark is at byte 40
            // of the third packet, last is 42 and the frame has 216 + 42 = 258 bytes.
            const size_t last = static_cast<size_t>(end - data) + sizeof kEnd;
            std::memcpy(frame + offset, data, last);
            const uint32_t size = static_cast<uint32_t>(offset + last);
            // The validator returns 0 for a good frame. A bad one is dropped without ending the
            // session.
            if (vtlutils_jpegValidator(frame, size) == 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                           "OVAR2Handler::videoPacketHandler JPEG validation success total packet received [%d]  last "
                           "packet size [%d] frame size: [%d], max frame size [%d]",
                           upload.packetCounter, static_cast<int>(last), size, kComfortFrameBytes);
                ++upload.frameCounter;
                // The counter is raised first, so frames 1 to 3 overwrite the backup in turn.
                // Later ones need no copy, because the timeout repeats the backup only if fewer
                // than four frames were sent.
                if (upload.frameCounter < kBackupFrames) {
                    std::memcpy(upload.backupFrame.data(), frame, size);
                    upload.backupFrameSize = size;
                }
                if (DataUploadHaxSM::getInstance()->rtspRequest().rtspDataSend(frame, size) != 0) {
                    return -6;
                }
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2Handler::videoPacketHandler JPEG validation Fail");
            }
            std::fill(upload.frameBuffer.begin(), upload.frameBuffer.end(), 0);
            // Goes back to awaiting a start mark, whether the frame was good or bad.
            upload.packetCounter = 0;
        }
    }
    // Each packet that gets this far restarts the wait, even one that was not used for lack of a
    // start mark.
    upload.ArmFrameTimer(5000);
    return 0;
}

// Only logs the packet; the result 0 tells the caller to carry on.
int OVAR2Handler::videoOverflowHandler(DataUpload &, mdl_ovar_msg_type *message, Device *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2Handler::videoOverflowHandler msgNum [%x]", message->msgNumber);
    return 0;
}

// Acts by which timer ran out, and a null ID matches none of them. All paths return 0, so failures
// show only in the log.
int OVAR2Handler::videoTimerTimeoutHandler(DataUpload &upload, void *timer)
{
    if (upload.current == nullptr) {
        return 0;
    }
    const VideoInfo &v = *upload.current;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2Handler::videoTimerTimeoutHandler , DevId [%d] VidId [%d] packetNumber [%d]",
               v.device == nullptr ? 0 : v.device->getRfId(), v.videoId, upload.packetCounter);
    if (timer != nullptr && timer == upload.frameTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "frame timeout");
        if (v.kind == kClipKindComfort) {
            // Read before the kill request, so the number of repeats below does not depend on what
            // that request does to the upload.
            const uint32_t sent = upload.frameCounter;
            // For a live view silence is the usual end, so 802 is given only if no frame was
            // delivered.
            upload.SendVideoKillToDataUpload(sent > 0 ? 0 : 802);
            if (sent < kBackupFrames) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending backup frame [%d] times, frame size [%d]",
                           kBackupFrames - sent, upload.backupFrameSize);
                // Fills up to four frames: with one frame sent, i runs from 1 to 3 and the backup
                // goes out three times. A failed send is logged and the rest are still tried.
                for (uint32_t i = sent; i < kBackupFrames; ++i) {
                    if (DataUploadHaxSM::getInstance()->rtspRequest().rtspDataSend(upload.backupFrame.data(),
                                                                                   upload.backupFrameSize) != 0) {
                        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "rtspDataSend failed for frame %d", i);
                    }
                }
            }
        } else {
            upload.SendVideoStopToDataUpload(802);
        }
    } else if (timer != nullptr && timer == upload.killTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "kill ack timeout");
        // A missing acknowledgement is treated as if it had come, so the session does not hang on
        // a silent camera.
        upload.SendKillAckedToDataUpload();
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "undentified timer expired");
    }
    return 0;
}

// Sent once, straight to the radio queue, with wake-up and waiting for an acknowledgement. A
// refused header gives 2 and a failed queue -1.
int OVAR2Handler::sendVideoKillMsg(DataUpload &, Device *device)
{
    const uint8_t type = static_cast<uint8_t>(device->getDeviceType());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2Handler::sendVideoKillMsg: device ID [%d] device type [%x]",
               device->getRfId(), type);
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(&m, 66, 0, device->getProtocol(), device->getRfId(), type,
                                           static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, true, 5,
                                           RF_MSG_TYPE_CMD, 11) != kFillOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send failed");
        return 2;
    }
    // These five bytes must agree with the payload length of 5 given in the header above.
    const uint8_t kill[5] = {0x00, 0x01, 0x01, 0x00, 0x01};
    std::memcpy(m.payload, kill, sizeof kill);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &m, sizeof m) == 0 ? 0 : -1;
}

// The result 0 means that the retry was started, not that the camera answered.
int OVAR2Handler::sendVideoGetMsg(Device *device, uint8_t videoId)
{
    const uint8_t type = static_cast<uint8_t>(device->getDeviceType());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2Handler::sendVideoGetMsg: device ID [%d] device type [%x] videoId [%x]",
               device->getRfId(), type, videoId);
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(&m, 65, 0, device->getProtocol(), device->getRfId(), type,
                                           static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, true, 2,
                                           RF_MSG_TYPE_CMD, 0) != kFillOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send failed");
        return 2;
    }
    m.payload[0] = videoId;
    m.payload[1] = 'I';
    // The key holds the device and the token but not the clip number, so one device has one open
    // clip request at a time.
    const auto key = DeviceRfMessageAppRetry::makeKey(device->getRfId(), type, 10);
    DeviceRfMessageAppRetry *retry = DeviceRfMessageAppRetry::getInstance();
    // Ends an earlier request under the same key, also one for another clip, so that the two do
    // not run side by side.
    retry->StopRetrying(key);
    retry->StartRetrying(m, key, 0, 0, 0, 0, 5, 4, nullptr);
    return 0;
}
