// The old first-generation protocol and its two variants: the old Jy2 smoke
// detector, which speaks both generations, and the Lq5 reader with a PIC.
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "DeviceDB.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlutils_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Handles old first-generation messages and sends handshakes, configuration, keypad status and
// firmware packets. Most handshakes meet in one helper that looks the device up, picks the old or
// the newer header form, lets the device fill the payload and queues the result. The Jy2 variant
// accepts both protocols and picks the form from the stored hardware version, while the Lq5
// variant picks it from the open-RX value. Messages go straight to the radio queue, except keypad
// status, which is handed to the retry service.
constexpr uint16_t kTokenKeypadStatus = 25;

// A device database that does not exist counts as an unregistered device, so the caller needs a
// single null check.
Device *registered(uint8_t rfId, uint8_t deviceType)
{
    return DevMgr::m_deviceDb == nullptr ? nullptr : DevMgr::m_deviceDb->getDeviceById(rfId, deviceType);
}

// The default also covers values outside the enum, so a code is produced for whatever is passed
// in.
uint8_t partitionCode(sec_partition partition)
{
    switch (partition) {
    case PARTITION_FULL:
        return 1;
    case PARTITION_NIGHT:
        return 4;
    case PARTITION_PERIMETER:
        return 8;
    default:
        return 2;
    }
}

} // namespace

// Shared by the old handler and the Jy2 variant. Payload byte 0 is taken as signed, so 0xB0
// becomes -80.
void OVAR1CommonHandler::storeReportedRssi(const mdl_ovar_msg_type *message, Device *device)
{
    const int8_t rssi = static_cast<int8_t>(message->payload[0]);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received rssi from device = 0x%02x device id = %d, device type = %s",
               message->payload[0], device->getRfId(), getDeviceTypeName(device->getDeviceType()));
    device->modifyStatus([rssi](deviceStatus_s &s) { s._deviceRssi = rssi; });
}

// Both fields must match, because the first-generation handler uses opcode 4 of other protocols
// for configuration responses and time-stamp requests.
bool OVAR1OldHandler::IsConstDataMessage(const mdl_ovar_msg_type *message)
{
    return message->protocol == MDL_OVAR1_OLD && message->opcode == 4;
}

void OVAR1OldHandler::ProcessMessage(mdl_ovar_msg_type *message, Device *device)
{
    if (message->protocol == MDL_OVAR1_OLD && message->opcode == 4) {
        handleConstDataMsg(message, device);
        return;
    }
    // Unlike the first-generation handler, this one stops after storing the value, so the device
    // does not see the message.
    if (message->protocol == MDL_OVAR1_OLD && message->opcode == 1) {
        storeReportedRssi(message, device);
        return;
    }
    device->ProcessUniqueMessage(message);
}

// The events are ignored and no open-RX time is granted: the handshake goes out with 0. A
// blacklisted message returns 1 with nothing sent.
int OVAR1OldHandler::sendRfHandshakeMsg(std::vector<Event> &, mdl_ovar_msg_type *message, Device *device)
{
    if (device->IsMsgInHandshakeBlackList(message)) {
        return 1;
    }
    return RfMessage_SendHS(message->rfId, message->deviceType, device->getFullDeviceSerial(), 0);
}

// With ovar1Form the header is opcode 6, sub-opcode 2 under MDL_OVAR1; without it, opcode 1,
// sub-opcode 0 under MDL_OVAR1_OLD. An unregistered device returns 4 before anything is queued,
// since its handshake status and payload are needed.
int OVAR1OldHandler::sendHandshake(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t openRxTime,
                                   bool ovar1Form)
{
    Device *device = registered(rfId, deviceType);
    if (device == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sending Handshake over RF failed");
        return 4;
    }
    mdl_ovar_msg_type message;
    deviceRfMessage_FillHeaderMsg2Send(
        &message, ovar1Form ? 6 : 1, ovar1Form ? 2 : 0, ovar1Form ? MDL_OVAR1 : MDL_OVAR1_OLD, rfId, deviceType,
        static_cast<uint8_t>(serialNumber & 0xFF), 0, openRxTime, device->getHandshakeStatus(), 1, serialNumber, false,
        false, 0, RF_MSG_TYPE_CMD, 0);
    // The header is written first with payload length 0; the device then fills the payload and is
    // given the same open-RX value.
    device->fillRfHandshakeMsgPayload(&message, openRxTime);
    const int rc = PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sending Handshake over RF failed");
    }
    return rc;
}

// Keeps the old header form whatever the open-RX value is.
int OVAR1OldHandler::RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t openRxTime)
{
    return sendHandshake(rfId, deviceType, serialNumber, openRxTime, false);
}

// The protocol and the two flags passed in are ignored in favour of fixed ones. The fill result is
// reduced to 0 for success and 1 for failure.
int OVAR1OldHandler::fillConfigHeaderMsg2Send(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                              mdl_ovar_protocol_enum, uint8_t rfId, uint8_t deviceType,
                                              uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime,
                                              uint16_t statusBits, uint8_t isUrgent, uint32_t serialNumber, bool, bool,
                                              uint32_t payloadLength, E_Rf_MsgType msgType)
{
    // Configuration goes out as a first-generation message with wake-up.
    if (deviceRfMessage_FillHeaderMsg2Send(message, opcode, subOpcode, MDL_OVAR1, rfId, deviceType, serialLsb,
                                           isBroadcast, openRxTime, statusBits, isUrgent, serialNumber, true, false,
                                           payloadLength, msgType, 0) != kFillOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send");
        return 1;
    }
    return 0;
}

// Only the message is used: device, sending type and the last argument have no influence. The
// result is 0 when queued and -1 otherwise.
int OVAR1OldHandler::sendRfConfigMsg(mdl_ovar_msg_type &message, Device *, E_DEV_ConfigurationSendingType_t, uint32_t)
{
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Send Configuration is failed\n");
        return -1;
    }
    return 0;
}

// Marks step 8 alone, with no check for a builder and no regard for the flag.
void OVAR1OldHandler::SetConfigurationOnAfterAddDevice(Device *device, bool)
{
    device->SetConfigurationOn(8, E_DEV_CONFIGURATION_SEND_WOR);
}

int OVAR1OldHandler::RfMessage_SendKPDStatus(mdl_ovar1Old_kpd_status_type &status, sec_partition partition,
                                             uint8_t duration)
{
    // The caller's structure is changed in place, so it holds the code and duration after the
    // call.
    status.partitionCode = partitionCode(partition);
    status.duration = duration;
    const char *name = stringFromSec_partition(partition);
    // This check affects only the logged name. A partition of 12 is logged as an error and still
    // sent, with code 2 from the default above.
    if (static_cast<uint32_t>(partition) > 9) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%d is not a valid sec_partition", partition);
        name = "ERR ENUM";
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Send command Ovar1OLD SKD command : Partition %s [%d] Duration [%d] lsbSystemState [%d] "
               "actionSystemState [%d]",
               name, partition, duration, status.lsbSystemState, status.actionSystemState);
    mdl_ovar_msg_type message;
    // The header carries id 0 and serial 0 rather than those of one keypad, and the retry key
    // below uses zeros as well.
    deviceRfMessage_FillHeaderMsg2Send(&message, 80, 0, MDL_OVAR1_OLD, 0, RF_API_DEV_TYPE_KPD, 0, 0, 0, 0, 0, 0, true,
                                       false, sizeof status, RF_MSG_TYPE_CMD, 0);
    std::memcpy(message.payload, &status, sizeof status);
    // System states 0 and 8 pass 3 to the retry service; another state, such as 1, passes 1.
    const uint32_t first = status.lsbSystemState == 0 || status.lsbSystemState == 8 ? 3 : 1;
    DeviceRfMessageAppRetry::getInstance()->StartRetrying(
        message, DeviceRfMessageAppRetry::makeKey(0, 0, kTokenKeypadStatus), 0, first, 2, 0, 1, 3, nullptr);
    // Returns 0 without a delivery result, because sending is left to the retry service.
    return 0;
}

// ---- Old Jy2 ---------------------------------------------------------------------------------

void RF_OVAR1OLD_JY2_handler::ProcessMessage(mdl_ovar_msg_type *message, Device *device)
{
    const bool old = message->protocol == MDL_OVAR1_OLD;
    const bool ovar1 = message->protocol == MDL_OVAR1;
    // Constant data has two spellings here: opcode 4 in the old protocol, and opcode 6, sub-opcode
    // 7 in MDL_OVAR1.
    if ((old && message->opcode == 4) || (ovar1 && message->opcode == 6 && message->subOpcode == 7)) {
        handleConstDataMsg(message, device);
        return;
    }
    // The context is part of the condition, so an opcode 7 message without one falls through to
    // the device instead of being dropped.
    if (ovar1 && message->opcode == 7 && device->getRsuContext() != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "sendRfMessageToRsuSM Start RF_OVAR1OLD_JY2_handler");
        DeviceRsu::getInstance()->sendRfMessageToRsuSM(device->getRsuContext(), device, message);
        return;
    }
    // Sub-opcode 2, which the first-generation handler discards, carries a signal value for this
    // device.
    if ((old && message->opcode == 1) || (ovar1 && message->opcode == 6 && message->subOpcode == 2)) {
        storeReportedRssi(message, device);
        return;
    }
    device->ProcessUniqueMessage(message);
}

// Picks the handshake form by hardware version: 4 or lower gets the old form through the base
// class, 5 or higher the newer one.
int RF_OVAR1OLD_JY2_handler::RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber,
                                              uint8_t openRxTime)
{
    // Rows are indexed by global id, so the radio id needs the offset added first. A missing row
    // counts as version 0 and therefore gets the old handshake.
    const Devices_s *row = deviceRow(static_cast<uint32_t>(rfId) + RFINPUTS_GLOBAL_ID_OFFSET);
    const uint8_t revision = row == nullptr ? 0 : row->constData.CD_hardwareVersion;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy2 #%d : HW revision is %d", rfId, revision);
    if (revision <= 4) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy2 #%d : sending Ovar1old HS", rfId);
        return OVAR1OldHandler::RfMessage_SendHS(rfId, deviceType, serialNumber, openRxTime);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy2 #%d : sending (new) Ovar1 HS", rfId);
    // Only a value of 0 is raised. A device that needs a reset or RSU gets 3, while a nonzero
    // value from the caller, say 2, is kept.
    if (openRxTime == 0 && row != nullptr && (row->status._resetRequired != 0 || row->status._rsuRequired != 0)) {
        openRxTime = 3;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy2 #%d : RX Open sets to %d.", rfId, openRxTime);
    mdl_ovar_msg_type message;
    // This path does not use the shared helper, so the device is not looked up and adds no
    // payload.
    deviceRfMessage_FillHeaderMsg2Send(&message, 6, 2, MDL_OVAR1, rfId, deviceType,
                                       static_cast<uint8_t>(serialNumber & 0xFF), 0, openRxTime, 0, 0, serialNumber,
                                       false, false, 0, RF_MSG_TYPE_CMD, 0);
    const int rc = PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sending Handshake over RF failed");
    }
    return rc;
}

// Returns 0 once the request is queued and -1 if the header or the queue fails; the last parameter
// is ignored.
int RF_OVAR1OLD_JY2_handler::SendBootRequest(Device *device, const S_RfApi_RsuBootReq *request, bool)
{
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type message;
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 7, 1, MDL_OVAR1, device->getRfId(), static_cast<uint8_t>(type),
                                           static_cast<uint8_t>(serial & 0xFF), 0, 10, 0, 0, serial, false, true,
                                           sizeof request->bytes, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    // The expected answer is opcode 7, sub-opcode 2. These fields are set by hand because the
    // header call takes no arguments for them.
    message.expectedOpcode = 7;
    message.expectedSubOpcode = 2;
    message.isLongResponseWait = 1;
    message.isManyRetriesRequired = 1;
    std::memcpy(message.payload, request->bytes, sizeof request->bytes);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) == 0 ? 0 : -1;
}

// Reads one piece of the firmware image and sends it with its packet number. The file is opened
// and closed on each call, so the context's packet number alone decides the position. A failure
// before queueing returns -1 with nothing sent.
int RF_OVAR1OLD_JY2_handler::sendRsuDataPacket(Device *device, DeviceRsuStateSystem *context)
{
    if (context == nullptr) {
        return -1;
    }
    constexpr long kPacketBytes = 32;
    const uint16_t packet = context->m_packetNumber;
    uint8_t payload[2 + kPacketBytes] = {};
    // The packet number goes high byte first: 300 is 0x012C and is sent as 0x01, 0x2C.
    payload[0] = static_cast<uint8_t>(packet >> 8);
    payload[1] = static_cast<uint8_t>(packet);
    FILE *image = std::fopen(boardenv::path(device->getImagePath()).c_str(), "rb");
    // Packets count from 1 and the first 32 bytes of the file are skipped. With a packet size of
    // 32, packet 1 starts at 32 and packet 3 at 96.
    const long offset = (static_cast<long>(packet) - 1) * static_cast<long>(context->m_packetSize) + 32;
    if (image == nullptr || offset < 0 || std::fseek(image, offset, SEEK_SET) != 0) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                        "Can't start RSU because RSU file could not be read : %s", strerror(errno));
        // The file may be open when only the offset or the seek failed, so it must be closed on
        // this path too.
        if (image != nullptr) {
            std::fclose(image);
        }
        return -1;
    }
    // A short read at the end of the image is not an error: the buffer was zeroed, so the missing
    // bytes go out as zeros.
    std::fread(payload + 2, 1, kPacketBytes, image);
    // The error state must be taken before fclose, after which the stream can no longer be used.
    const bool failed = std::ferror(image) != 0;
    std::fclose(image);
    if (failed) {
        return -1;
    }
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type message;
    // A UX3 is addressed with id 32 instead of its own radio id. The payload is 34 bytes: two for
    // the number and 32 of image data.
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 7, 4, MDL_OVAR1,
                                           type == RF_API_DEV_TYPE_UX3 ? 32 : device->getRfId(),
                                           static_cast<uint8_t>(type), static_cast<uint8_t>(serial & 0xFF), 0, 3, 0, 0,
                                           serial, false, true, sizeof payload, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    // A data packet is answered by opcode 7, sub-opcode 5, not by the boot request's sub-opcode 2.
    message.expectedOpcode = 7;
    message.expectedSubOpcode = 5;
    message.isLongResponseWait = 1;
    message.isManyRetriesRequired = 1;
    std::memcpy(message.payload, payload, sizeof payload);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) == 0 ? 0 : -1;
}

// ---- Lq5 with a PIC --------------------------------------------------------------------------

int RF_LQ5Pic_handler::sendRfHandshakeMsg(std::vector<Event> &, mdl_ovar_msg_type *message, Device *device)
{
    if (device->IsMsgInHandshakeBlackList(message)) {
        return 1;
    }
    // Starts at 0 and lets the device alone raise it; neither the events nor the common
    // first-generation rules take part.
    uint8_t openRxTime = 0;
    device->GetOpenRxTimeAccordingToRfMessage(openRxTime, message);
    return RfMessage_SendHS(message->rfId, message->deviceType, device->getFullDeviceSerial(), openRxTime);
}

// The open-RX value also picks the header form: 0 gives the old handshake, while 2, logged as 2 *
// 250 ms, gives the MDL_OVAR1 form.
int RF_LQ5Pic_handler::RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t openRxTime)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Send HS with openRx = %d * 250 ms.", rfId, openRxTime);
    return sendHandshake(rfId, deviceType, serialNumber, openRxTime, openRxTime != 0);
}
