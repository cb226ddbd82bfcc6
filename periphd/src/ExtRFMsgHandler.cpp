#include "ExtRFMsgHandler.h"

#include "logging_vtl.h"
#include "shmem.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kTypeUx3 = 0x3D;
constexpr uint8_t kTypeLq5 = 0x28;
constexpr uint8_t kTypeQmve = 0x3C;
constexpr uint8_t kTypeFog = 0x46;
constexpr uint8_t kTypeJy5 = 0x53;

uint16_t opKey(const mdl_ovar_msg_type *m)
{
    return rfOpKey(m->opcode, m->subOpcode);
}

// Valid payload bytes of a received message: radio input, so never past the
// payload area whatever the length field says.
uint32_t payloadBytes(const mdl_ovar_msg_type *m)
{
    uint32_t length = 0;
    std::memcpy(&length, &m->payloadLength, sizeof length);
    return std::min<uint32_t>(length, MDL_OVAR_PAYLOAD_MAX);
}

} // namespace

// ---- Base -------------------------------------------------------------------

void ExtRFMsgHandler::ExternalRfMessageHandler(mdl_ovar_msg_type *message, Device *device)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s: no message handling for device type 0x%x id %d in this build", handlerName(),
               message != nullptr ? message->deviceType : 0, device != nullptr ? device->getRfId() : 0);
}

std::vector<Event> ExtRFMsgHandler::getNewEvents(mdl_ovar_msg_type *, Device *)
{
    return {};
}

void ExtRFMsgHandler::sendRfHandshakeMsg(std::vector<Event> &, mdl_ovar_msg_type *, Device *device)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s: no handshake reply for device id %d in this build", handlerName(),
               device != nullptr ? device->getRfId() : 0);
}

int ExtRFMsgHandler::StartSendConfigurationParams(E_DEV_ConfigurationSendingType_t, Device *)
{
    return -1;
}

void ExtRFMsgHandler::SetConfigurationOnAfterAddDevice(Device *, bool) {}

uint32_t ExtRFMsgHandler::fillCommon(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                     mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType,
                                     uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime, uint16_t statusBits,
                                     uint8_t isUrgent, uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck,
                                     uint32_t payloadLength, E_Rf_MsgType msgType,
                                     E_deviceRfMessage_msgTokenNumber token)
{
    if (message == nullptr || static_cast<uint32_t>(protocol) > 5) {
        return kFillRefused;
    }
    std::memset(message, 0, sizeof *message);
    message->opcode = opcode;
    message->subOpcode = subOpcode;
    message->protocol = protocol;
    message->rfId = rfId;
    message->deviceType = deviceType;
    message->serialLsb = serialLsb;
    message->isBroadcast = isBroadcast;
    message->openRxTime = openRxTime;
    message->statusBits = statusBits;
    message->isUrgent = isUrgent;
    message->serialNumber = serialNumber;
    message->isWakeupMsg = isWakeupMsg ? 1 : 0;
    message->isWaitForAck = isWaitForAck ? 1 : 0;
    message->token = token;
    message->payloadLength = payloadLength;
    message->msgType = static_cast<uint8_t>(msgType);
    return kFillOk;
}

uint32_t ExtRFMsgHandler::deviceRfMessage_FillHeaderMsg2Send(
    mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode, mdl_ovar_protocol_enum protocol, uint8_t rfId,
    uint8_t deviceType, uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime, uint16_t statusBits,
    uint8_t isUrgent, uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
    E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token)
{
    return fillCommon(message, opcode, subOpcode, protocol, rfId, deviceType, serialLsb, isBroadcast, openRxTime,
                      statusBits, isUrgent, serialNumber, isWakeupMsg, isWaitForAck, payloadLength, msgType, token);
}

// ---- First generation -------------------------------------------------------

uint32_t OVAR1CommonHandler::deviceRfMessage_FillHeaderMsg2Send(
    mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode, mdl_ovar_protocol_enum protocol, uint8_t rfId,
    uint8_t deviceType, uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime, uint16_t statusBits,
    uint8_t isUrgent, uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
    E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token)
{
    const uint32_t rc =
        fillCommon(message, opcode, subOpcode, protocol, rfId, deviceType, serialLsb, isBroadcast, openRxTime,
                   statusBits, isUrgent, serialNumber, isWakeupMsg, isWaitForAck, payloadLength, msgType, token);
    if (rc == kFillOk) {
        defineTxDelay(message);
    }
    return rc;
}

void OVAR1Handler::defineTxDelay(mdl_ovar_msg_type *message)
{
    switch (opKey(message)) {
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
    case rfOpKey(9, 1):
        message->expectedOpcode = 9;
        message->expectedSubOpcode = 2;
        message->txDelay = 10;
        if (message->deviceType == kTypeUx3) {
            message->rfId = 32;
        }
        break;
    default:
        message->expectedOpcode = 6;
        message->expectedSubOpcode = 2;
        message->txDelay = 1;
        break;
    }
}

void OVAR1OldHandler::defineTxDelay(mdl_ovar_msg_type *message)
{
    message->expectedOpcode = 1;
    message->expectedSubOpcode = 0;
    message->txDelay = 10;
}

uint32_t OVAR2PlusHandler::deviceRfMessage_FillHeaderMsg2Send(
    mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode, mdl_ovar_protocol_enum protocol, uint8_t rfId,
    uint8_t deviceType, uint8_t /*serialLsb*/, uint8_t isBroadcast, uint8_t openRxTime, uint16_t statusBits,
    uint8_t isUrgent, uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
    E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2PlusHandler deviceRfMessage_FillHeaderMsg2Send OvarType = %x",
               static_cast<unsigned>(protocol));
    return fillCommon(message, opcode, subOpcode, protocol, rfId, deviceType, static_cast<uint8_t>(serialNumber & 0xFF),
                      isBroadcast, openRxTime, statusBits, isUrgent, serialNumber, isWakeupMsg, isWaitForAck,
                      payloadLength, msgType, token);
}

ExtRFMsgHandler *ovar_handler_creator(uint32_t protocol, uint8_t deviceType)
{
    switch (protocol) {
    case MDL_OVAR1:
        return new OVAR1Handler();
    case MDL_OVAR1_OLD:
        if (deviceType == kTypeQmve) {
            return new RF_OVAR1_QMVE2x_handler();
        }
        if (deviceType == kTypeLq5) {
            return new RF_LQ5Pic_handler();
        }
        return new OVAR1OldHandler();
    case MDL_OVAR2:
        return new OVAR2Handler();
    case MDL_OVAR1_PLUS:
        return new OVAR1PlusHandler();
    case MDL_OVAR2_PLUS:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "creating OVAR2PlusHandler");
        return new OVAR2PlusHandler();
    default:
        return nullptr;
    }
}

// ---- Status model -------------------------------------------------------------

bool OVAR1CommonHandler::IsConstDataMessage(const mdl_ovar_msg_type *message)
{
    return opKey(message) == kOpConstData;
}

bool OVAR1CommonHandler::IsGenEventMessage(const mdl_ovar_msg_type *message)
{
    return opKey(message) == kOpEvent;
}

StatusBits OVAR1CommonHandler::getPreviousStatus(uint8_t globalId)
{
    StatusBits bits;
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || globalId >= DEVICES_SHMEM_RECORDS) {
        return bits;
    }
    const Devices_s &row = area->Devices[globalId];
    const deviceStatus_s &s = row.status;
    bits[0] = s._alarm != 0;
    bits[1] = s._alarm2 != 0;
    bits[2] = s._alarm3 != 0;
    bits[3] = s._alarm4 != 0;
    bits[6] = s._tamperBack != 0;
    bits[7] = s._isTampered != 0;
    bits[13] = s._lowBat != 0;
    if (plusGeneration() && row.deviceType == kTypeJy5) {
        bits[24] = s._criticalBat != 0;
    }
    if (row.deviceType == kTypeFog) {
        bits[28] = s._alarm != 0;
    }
    bits[32] = s._eventPanic != 0;
    bits[33] = s._eventDeadBat != 0;
    bits[36] = s._batteryTamper != 0;
    return bits;
}

StatusBits OVAR1CommonHandler::messageStatus(const mdl_ovar_msg_type *message, const StatusBits &)
{
    uint16_t word = 0;
    std::memcpy(&word, &message->statusBits, sizeof word);
    return StatusBits(word);
}

StatusBits OVAR1PlusHandler::messageStatus(const mdl_ovar_msg_type *message, const StatusBits &previous)
{
    if (opKey(message) != kOpGetDeviceInfoResp || payloadBytes(message) < 5) {
        return previous;
    }
    const uint32_t word = static_cast<uint32_t>(message->payload[1]) | message->payload[2] << 8 |
                          message->payload[3] << 16 | static_cast<uint32_t>(message->payload[4]) << 24;
    return StatusBits(word);
}

void OVAR1CommonHandler::ExtractDeviceEvents(const mdl_ovar_msg_type *message, StatusBits &current)
{
    const uint32_t length = payloadBytes(message);
    const uint8_t *p = message->payload;
    if (plusGeneration() && length >= 3) {
        current = StatusBits(static_cast<uint16_t>(p[1] | p[2] << 8));
    }
    if (length < 5) {
        return;
    }
    const uint32_t count = (length - 5) / 2;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *at = p + 5 + 2 * i;
        const uint16_t id =
            plusGeneration() ? static_cast<uint16_t>(at[0] | at[1] << 8) : static_cast<uint16_t>(at[0] << 8 | at[1]);
        const Event *e = findStatusEvent(id);
        if (e == nullptr || e->id == NO_EVENT) {
            continue;
        }
        current[e->bit] = e->set;
    }
}

std::vector<Event> OVAR1CommonHandler::ParseAndSaveDeviceStatus(const mdl_ovar_msg_type *message, StatusBits previous,
                                                                StatusBits current, Device *device)
{
    std::vector<Event> events;
    if (IsConstDataMessage(message)) {
        return events;
    }
    if (IsGenEventMessage(message)) {
        ExtractDeviceEvents(message, current);
    }
    const StatusBits changed = previous ^ current;
    if (current != previous && device != nullptr) {
        updateStatus(current, device->getGlobalId());
    }
    const auto &table = RF_statuses();
    for (size_t bit = 0; bit < kStatusBits; ++bit) {
        const Event &e = current[bit] ? table[bit].set : table[bit].clear;
        if (e.id == NO_EVENT) {
            continue;
        }
        if (changed[bit] || (current[bit] && !e.level)) {
            events.push_back(e);
        }
    }
    return events;
}

std::vector<Event> OVAR1CommonHandler::getNewEvents(mdl_ovar_msg_type *message, Device *device)
{
    if (message == nullptr || device == nullptr) {
        return {};
    }
    const StatusBits previous = getPreviousStatus(device->getGlobalId());
    const StatusBits current = messageStatus(message, previous);
    return ParseAndSaveDeviceStatus(message, previous, current, device);
}

void OVAR1CommonHandler::updateStatus(StatusBits bits, uint8_t globalId)
{
    const bool plus = plusGeneration();
    modifyDeviceStatus(globalId, [&](deviceStatus_s &s) {
        s._alarm = bits[0];
        s._alarm2 = bits[1];
        s._alarm3 = bits[2];
        s._alarm4 = bits[3];
        s._tamperBack = bits[6];
        s._isTampered = bits[7];
        s._lowBat = bits[13];
        if (plus) {
            s._criticalBat = bits[24];
        }
        s._eventDeadBat = bits[33];
        s._batteryTamper = bits[36];
    });
}
