// The first generation's firmware update: see DeviceOvar1RsuStateSystem.h.
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"

#include "DeviceRfMessage.h"
#include "ExtRFMsgHandler.h"
#include "RfStatus.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "vtllog.h"

#include <cerrno>
#include <cstring>

using deviceRsuApi_vtl::RPC_File_Header_S;

namespace {

// Updates the firmware one packet at a time: the next packet goes out when the device has
// acknowledged the one before. Messages are sorted by dispatchOvar1 to small forwarding methods
// and from there to the current state object, which uses the context to send, arm the timer and
// change state. A run needs both an approval and a ready message before the first packet, then a
// good CRC result and finally the device's reset. Packet number, image stream and timer belong to
// the context and outlive the state objects. Two variants at the end accept other message forms
// and reuse the same states.
constexpr long kImageHead = 32;

// The first byte is the high one: 0x01, 0x2C gives 300.
uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Lays out the boot request with its 16-bit numbers high byte first. The values come from the
// context, so the image has to be opened before this is called; 300 packets go into bytes 3 and 4
// as 0x01, 0x2C.
S_RfApi_RsuBootReq ConvertRsuFileHeaderToBootRequest(const RPC_File_Header_S &header,
                                                     const DeviceRsuStateSystem &context)
{
    S_RfApi_RsuBootReq request{};
    request.bytes[0] = context.m_bootMode;
    request.bytes[1] = static_cast<uint8_t>(context.m_packetNumber >> 8);
    request.bytes[2] = static_cast<uint8_t>(context.m_packetNumber);
    request.bytes[3] = static_cast<uint8_t>(context.m_packetCount >> 8);
    request.bytes[4] = static_cast<uint8_t>(context.m_packetCount);
    request.bytes[5] = header.bootValue[0];
    request.bytes[6] = header.bootValue[1];
    // The size has to fit one byte; 128 and 32, the sizes set here, both do.
    request.bytes[7] = static_cast<uint8_t>(context.m_packetSize);
    return request;
}

} // namespace

// ---- States -----------------------------------------------------------------------------------

RsuInfoCodes_e DevRsuState_Ovar1Base::illegal()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ILLEGAL EVENT ON CURRENT STATE");
    PrintStateName();
    // RSU_CONTINUE reports no fault, so a message that comes too early or twice is logged and
    // otherwise ignored.
    return RSU_CONTINUE;
}

RsuInfoCodes_e DevRsuState_Ovar1Base::SupervisoryMessageHandler(DeviceOvar1RsuStateSystem *, Device *,
                                                                mdl_ovar_msg_type *)
{
    return illegal();
}

RsuInfoCodes_e DevRsuState_Ovar1Base::ApproveMessageHandler(DeviceOvar1RsuStateSystem *, Device *, mdl_ovar_msg_type *)
{
    return illegal();
}

RsuInfoCodes_e DevRsuState_Ovar1Base::ReadyMessageHandler(DeviceOvar1RsuStateSystem *, Device *, mdl_ovar_msg_type *)
{
    return illegal();
}

RsuInfoCodes_e DevRsuState_Ovar1Base::PacketResponseHandler(DeviceOvar1RsuStateSystem *, Device *, mdl_ovar_msg_type *)
{
    return illegal();
}

RsuInfoCodes_e DevRsuState_Ovar1Base::CrcCorrectMessageHandler(DeviceOvar1RsuStateSystem *, Device *,
                                                               mdl_ovar_msg_type *)
{
    return illegal();
}

RsuInfoCodes_e DevRsuState_Ovar1Base::ResetMessageHandler(DeviceOvar1RsuStateSystem *, Device *, mdl_ovar_msg_type *)
{
    return illegal();
}

// Ends a run from the states other than idle. The local clean-up is done even when the kill
// request can't be sent, which is only logged.
void DevRsuState_Ovar1Base::StopRsu(DeviceRsuStateSystem *context, Device *device, bool killDevice)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ovar1Base::StopRsu");
    auto *ovar1 = static_cast<DeviceOvar1RsuStateSystem *>(context);
    ovar1->closeImageFile();
    if (killDevice && device != nullptr &&
        deviceRfMessage_SendKillRsu(device->getRfId(), static_cast<uint8_t>(device->getDeviceType()),
                                    device->getFullDeviceSerial(), static_cast<uint8_t>(device->getProtocol())) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't send kill RSU");
    }
    context->SetRsuActive(false);
    // Puts the context back to the first packet, so a later boot request does not carry the number
    // reached by this run.
    context->SetPacketNumber(1);
    // This object goes with the change of state: nothing of it is used after.
    context->SetRsuCurrentState(DeviceOvar1RsuStateSystem::IDLE);
}

void DevRsuState_Idle::PrintStateName()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "State is Idle");
}

// There is no run to end, so no kill request goes out and the idle object stays.
void DevRsuState_Idle::StopRsu(DeviceRsuStateSystem *, Device *, bool)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RSU is already in Idle state");
}

RsuInfoCodes_e DevRsuState_Idle::SupervisoryMessageHandler(DeviceOvar1RsuStateSystem *context, Device *device,
                                                           mdl_ovar_msg_type *)
{
    // Any code but RSU_CONTINUE refuses the start and becomes the result of the message.
    const int allowed = DeviceRsu::getInstance()->canStartRsu(device);
    if (allowed != RSU_CONTINUE) {
        return static_cast<RsuInfoCodes_e>(allowed);
    }
    // When this succeeds, the idle object has been replaced; only the returned code may be used.
    return context->startRsu(device, false);
}

void DevRsuState_WaitReady4RSU::PrintStateName()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "State is WaitReady4RSU");
}

// Approval and readiness may come in either order. The first one sets its flag and arms the timer
// for the other; the second one starts the transfer.
RsuInfoCodes_e DevRsuState_WaitReady4RSU::ApproveMessageHandler(DeviceOvar1RsuStateSystem *context, Device *device,
                                                                mdl_ovar_msg_type *)
{
    m_approved = true;
    if (!m_ready) {
        context->armStateTimer(20000);
        return RSU_CONTINUE;
    }
    // SendFirstRsuPacket replaces this state object on success, so its result is returned at once
    // and no member is read after it.
    return context->SendFirstRsuPacket(device);
}

RsuInfoCodes_e DevRsuState_WaitReady4RSU::ReadyMessageHandler(DeviceOvar1RsuStateSystem *context, Device *device,
                                                              mdl_ovar_msg_type *message)
{
    // The payload names the packet the device wants first, which lets a broken-off transfer go on
    // where it stopped.
    uint16_t packet = be16(message->payload);
    if (device->getDeviceType() == RF_API_DEV_TYPE_LQ5) {
        // For this device type the number in the message is not used, and the transfer starts from
        // the beginning.
        packet = 1;
    }
    // A resume is logged as notable but still carried out.
    if (packet > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Suspect not correct PacketsNum  = %d", packet);
    }
    // The device's word: a packet the image does not have resumes nothing.
    if (packet > context->m_packetCount) {
        // With 500 packets in the image, a wish for packet 600 becomes 500.
        packet = context->m_packetCount;
    }
    // The number has to be stored before SendFirstRsuPacket runs, which works out the file
    // position from it.
    context->SetPacketNumber(packet);
    m_ready = true;
    if (!m_approved) {
        context->armStateTimer(10000);
        return RSU_CONTINUE;
    }
    return context->SendFirstRsuPacket(device);
}

void DevRsuState_FramesTransfer::PrintStateName()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "State is FramesTransfer");
}

RsuInfoCodes_e DevRsuState_FramesTransfer::PacketResponseHandler(DeviceOvar1RsuStateSystem *context, Device *device,
                                                                 mdl_ovar_msg_type *message)
{
    // The device acknowledges by packet number. With 10 packets, the answer 9 to packet 9 sends
    // packet 10, and the answer 10 starts the wait for the CRC result.
    const uint16_t acked = be16(message->payload);
    if (acked == context->m_packetNumber && acked < context->m_packetCount) {
        // The number moves on before the send, because SendRsuPacket takes the packet from the
        // context.
        context->m_packetNumber = static_cast<uint16_t>(acked + 1);
        if (!context->SendRsuPacket(device)) {
            return RSU_PANEL_FAULT;
        }
        context->armStateTimer(5000);
        context->SetLastPacketAckTime();
    } else if (acked == context->m_packetCount) {
        context->armStateTimer(10000); // the CRC result comes next
    } else {
        // A repeated or foreign number sends nothing and leaves the timer as it was, so the wait
        // for the right answer goes on.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unexpected packet ack received");
    }
    return RSU_CONTINUE;
}

RsuInfoCodes_e DevRsuState_FramesTransfer::CrcCorrectMessageHandler(DeviceOvar1RsuStateSystem *context, Device *device,
                                                                    mdl_ovar_msg_type *message)
{
    // Zero means the check failed; any other value is taken as good. This state stays current
    // until the CRC message arrives, also after the last acknowledgement.
    if (message->payload[0] == 0) {
        return RSU_CRC_WRONG;
    }
    // All packets are with the device by now, so the image is closed before the device is told to
    // copy it from storage.
    if (!context->closeImageFile()) {
        return RSU_PANEL_FAULT;
    }
    if (deviceRfMessage_SendCopyFromStorage(device->getRfId(), static_cast<uint8_t>(device->getDeviceType()),
                                            device->getFullDeviceSerial(),
                                            static_cast<uint8_t>(device->getProtocol())) != 0) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Can't send copy from storage");
        return RSU_PANEL_FAULT;
    }
    // Covers the copy and the restart, which end with the reset message.
    context->armStateTimer(40000);
    context->SetRsuCurrentState(DeviceOvar1RsuStateSystem::DEVICE_RESET);
    return RSU_IMAGE_DELIVERED;
}

void DevRsuState_DeviceReset::PrintStateName()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "State is DeviceReset");
}

// The arrival of the message is the proof of success, and its payload is not read. The image was
// closed after the CRC result, so only the timer, active flag, packet number and state are left to
// put back.
RsuInfoCodes_e DevRsuState_DeviceReset::ResetMessageHandler(DeviceOvar1RsuStateSystem *context, Device *,
                                                            mdl_ovar_msg_type *)
{
    context->disarmStateTimer();
    context->SetRsuActive(false);
    context->SetPacketNumber(1);
    context->SetRsuCurrentState(DeviceOvar1RsuStateSystem::IDLE);
    return RSU_SUCCEEDED;
}

// ---- Context ----------------------------------------------------------------------------------

DeviceOvar1RsuStateSystem::DeviceOvar1RsuStateSystem(Device *device) : DeviceRsuStateSystem(device)
{
    // A derived class can change the size in its own constructor, which runs after this one.
    m_packetSize = 128;
    m_bootMode = 0;
    m_transferMode = 0;
    // A virtual call in a constructor runs this class's own version, so the derived variants also
    // begin with DevRsuState_Idle.
    SetRsuCurrentState(IDLE);
}

// The assignment destroys the old state object, often the one whose handler is still running. Such
// a handler must return without touching its members.
void DeviceOvar1RsuStateSystem::SetRsuCurrentState(uint32_t state)
{
    switch (state) {
    case IDLE:
        m_currentState = std::make_unique<DevRsuState_Idle>();
        break;
    case WAIT_READY:
        m_currentState = std::make_unique<DevRsuState_WaitReady4RSU>();
        break;
    case FRAMES_TRANSFER:
        m_currentState = std::make_unique<DevRsuState_FramesTransfer>();
        break;
    case DEVICE_RESET:
        m_currentState = std::make_unique<DevRsuState_DeviceReset>();
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Illegal state number");
        // Without a state object the forwarding methods below answer RSU_CONTINUE.
        m_currentState.reset();
        break;
    }
}

RsuInfoCodes_e DeviceOvar1RsuStateSystem::startRsu(Device *device, bool retried)
{
    RPC_File_Header_S header{};
    if (OpenRsuFileAndParseHeader(this, device, &header) != RSU_CONTINUE) {
        return RSU_PANEL_FAULT;
    }
    // Built after the image is open, because the request carries values of the context along with
    // the header's boot value.
    const S_RfApi_RsuBootReq request = ConvertRsuFileHeaderToBootRequest(header, *this);
    if (device->getHandler() == nullptr || device->getHandler()->SendBootRequest(device, &request, retried) != 0) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Can't start RSU boot request failed");
        // On a first start the idle state is still current and its StopRsu closes nothing, so the
        // file has to be closed here.
        closeImage();
        return RSU_PANEL_FAULT;
    }
    // The run counts as active only after the boot request has gone out; a failure above leaves
    // the flag and the state as they were.
    SetRsuActive(true);
    SetRsuCurrentState(WAIT_READY);
    armStateTimer(5000);
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                    "Starting RSU for deviceId [%d] device Type [%x] total packet number [%d]",
                                    device->getRfId(), device->getDeviceType(), m_packetCount);
    return RSU_STARTED;
}

void DeviceOvar1RsuStateSystem::StopRsu(Device *device, bool killDevice)
{
    // Disarmed before the state cleans up, so no wait of the ended run stays armed.
    disarmStateTimer();
    if (m_currentState != nullptr) {
        m_currentState->StopRsu(this, device, killDevice);
    }
}

// Called from both handlers of the waiting state, by whichever message comes second. On failure
// the state does not change.
RsuInfoCodes_e DeviceOvar1RsuStateSystem::SendFirstRsuPacket(Device *device)
{
    if (!m_imageStream.is_open() || !m_imageStream.good()) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "RSU file status open[%d] good[%d]", m_imageStream.is_open(),
                   m_imageStream.good());
        return RSU_PANEL_FAULT;
    }
    try {
        // Packets count from 1. With 128-byte packets, a resume at packet 3 starts at 32 + 128 * 2
        // = 288.
        m_imageStream.seekg(kImageHead + static_cast<long>(m_packetSize) * (m_packetNumber - 1), std::ios::beg);
    } catch (const std::exception &) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't seek in RSU file : %s", strerror(errno));
        return RSU_PANEL_FAULT;
    }
    if (!SendRsuPacket(device)) {
        return RSU_PANEL_FAULT;
    }
    armStateTimer(5000);
    // This destroys the waiting state that called here, so it comes after the send and the timer.
    SetRsuCurrentState(FRAMES_TRANSFER);
    return RSU_CONTINUE;
}

bool DeviceOvar1RsuStateSystem::SendRsuPacket(Device *device)
{
    // A device without a handler counts as a failed send with code -1. The handler gets the whole
    // context, from which it can take the packet number and image.
    const int rc = device->getHandler() == nullptr ? -1 : device->getHandler()->sendRsuDataPacket(device, this);
    if (rc != 0) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "RSU packet %d was not sent (%d)", m_packetNumber,
                                        rc);
        return false;
    }
    return true;
}

// This and the five methods after it pass the message to the current state; with no state the
// message is dropped as RSU_CONTINUE.
RsuInfoCodes_e DeviceOvar1RsuStateSystem::SupervisoryMessageHandler(Device *device, mdl_ovar_msg_type *message)
{
    return state() == nullptr ? RSU_CONTINUE : state()->SupervisoryMessageHandler(this, device, message);
}

RsuInfoCodes_e DeviceOvar1RsuStateSystem::ResetMessageHandler(Device *device, mdl_ovar_msg_type *message)
{
    return state() == nullptr ? RSU_CONTINUE : state()->ResetMessageHandler(this, device, message);
}

RsuInfoCodes_e DeviceOvar1RsuStateSystem::ApproveMessageHandler(Device *device, mdl_ovar_msg_type *message)
{
    return state() == nullptr ? RSU_CONTINUE : state()->ApproveMessageHandler(this, device, message);
}

RsuInfoCodes_e DeviceOvar1RsuStateSystem::ReadyMessageHandler(Device *device, mdl_ovar_msg_type *message)
{
    return state() == nullptr ? RSU_CONTINUE : state()->ReadyMessageHandler(this, device, message);
}

RsuInfoCodes_e DeviceOvar1RsuStateSystem::PacketResponseHandler(Device *device, mdl_ovar_msg_type *message)
{
    return state() == nullptr ? RSU_CONTINUE : state()->PacketResponseHandler(this, device, message);
}

RsuInfoCodes_e DeviceOvar1RsuStateSystem::CrcCorrectMessageHandler(Device *device, mdl_ovar_msg_type *message)
{
    return state() == nullptr ? RSU_CONTINUE : state()->CrcCorrectMessageHandler(this, device, message);
}

RsuInfoCodes_e DeviceOvar1RsuStateSystem::dispatchOvar1(Device *device, mdl_ovar_msg_type *message)
{
    // In the old protocol opcode 4 is a reset whatever its sub-opcode, so it has to be caught
    // before the switch, where opcode 4 means something else.
    if (message->protocol == MDL_OVAR1_OLD && message->opcode == 4) {
        return ResetMessageHandler(device, message);
    }
    switch (message->opcode) {
    case 6:
        // Within opcode 6 only sub-opcode 7 is a reset; the others count as supervisory and can
        // start an update from idle.
        return message->subOpcode == 7 ? ResetMessageHandler(device, message)
                                       : SupervisoryMessageHandler(device, message);
    case 7:
        switch (message->subOpcode) {
        case 2:
            return ApproveMessageHandler(device, message);
        case 3:
            return ReadyMessageHandler(device, message);
        case 5:
            return PacketResponseHandler(device, message);
        case 6:
            return CrcCorrectMessageHandler(device, message);
        case 8:
        // Both sub-opcodes stop the transfer alike and are not passed to the state object from
        // here.
        case 11:
            return HaltMessageHandler(device, message);
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Illegal state number");
            return RSU_CONTINUE;
        }
    case 4:
        // Just these two sub-opcodes count as supervisory; the rest of opcode 4 is ignored without
        // a log line.
        if (message->subOpcode == 22 || message->subOpcode == 24) {
            return SupervisoryMessageHandler(device, message);
        }
        return RSU_CONTINUE;
    default:
        return RSU_CONTINUE;
    }
}

RsuInfoCodes_e DeviceOvar1RsuStateSystem::HandleRfMsg(Device *device, mdl_ovar_msg_type *message)
{
    // The statistics are kept out of dispatchOvar1, so the variants below can call it and still
    // count each message once.
    const RsuInfoCodes_e code = dispatchOvar1(device, message);
    rsuStatisticsUpdate(code, device);
    return code;
}

RsuInfoCodes_e DeviceOvar1ForQmve2xRsuStateSystem::HandleRfMsg(Device *device, mdl_ovar_msg_type *message)
{
    RsuInfoCodes_e code = RSU_CONTINUE;
    // The newer protocol is accepted only from this device type; from another type the message is
    // dropped as RSU_CONTINUE.
    if (message->protocol == MDL_OVAR1 && message->deviceType == RF_API_DEV_TYPE_QMVE) {
        code = dispatchOvar1(device, message);
    } else if (message->protocol == MDL_OVAR1_OLD) {
        // The old protocol carries only two useful messages here: opcode 4 is the reset and opcode
        // 5 the supervisory one.
        if (message->opcode == 4) {
            code = ResetMessageHandler(device, message);
        } else if (message->opcode == 5) {
            code = SupervisoryMessageHandler(device, message);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Illegal state number");
        }
    }
    rsuStatisticsUpdate(code, device);
    return code;
}

DeviceOvar1ForJY2RsuStateSystem::DeviceOvar1ForJY2RsuStateSystem(Device *device) : DeviceOvar1RsuStateSystem(device)
{
    // Set after the base constructor has put in 128. The boot request and the seek to the first
    // packet both follow this value.
    m_packetSize = 32;
}

RsuInfoCodes_e DeviceOvar1ForJY2RsuStateSystem::HandleRfMsg(Device *device, mdl_ovar_msg_type *message)
{
    RsuInfoCodes_e code = RSU_CONTINUE;
    if (message->protocol == MDL_OVAR1 && message->deviceType == RF_API_DEV_TYPE_JY2) {
        code = dispatchOvar1(device, message);
    } else if (message->protocol == MDL_OVAR1_OLD) {
        uint16_t status = 0;
        // The bits are copied bytewise into an integer, which avoids reading the field through a
        // pointer of another type.
        std::memcpy(&status, &message->statusBits, sizeof status);
        const bool bit14 = (status >> 14) & 1;
        // Row 14 describes bit 14 and has one entry for the bit set and one for it clear. A status
        // of 0x4000 selects the set entry, 0 the clear one.
        const Status &row = RF_statuses()[14];
        // An old-protocol message of opcode 0 counts as supervisory only when the selected entry
        // says so; otherwise it falls through to the log line.
        if (message->opcode == 0 && (bit14 ? row.set : row.clear).id == SUPERVISORY_EVENT) {
            code = SupervisoryMessageHandler(device, message);
        } else if (message->opcode == 4) {
            code = ResetMessageHandler(device, message);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Illegal state number");
        }
    }
    rsuStatisticsUpdate(code, device);
    return code;
}
