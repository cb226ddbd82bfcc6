// The Ovar1+ firmware update: see DeviceOvar1PlusRsuStateSystem.h.
#include "DevRsuState/DeviceOvar1PlusRsuStateSystem.h"

#include "DeviceRfMessage.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "logging_vtl.h"
#include "radiod_vtl.h"
#include "rf_api_vtl.h"
#include "shmem_status.h"
#include "vtllog.h"

#include <bitset>
#include <cerrno>
#include <cstring>

using deviceRsuApi_vtl::RPC_File_Header_S;

namespace {

// Runs the firmware update as a state machine. HandleRfMsg and HandleRfEvent sort radio messages
// and slot events to the current state object, which calls back into the context to send data, arm
// the timer and move on. A good run goes from idle through readiness, slot open, block transfer,
// validation and upgrade result back to idle. The states share the context's image stream, block
// number and timer. A change of state destroys the object that asked for it, so the handlers use
// nothing of their own after it. Numbers wider than a byte travel low byte first.
constexpr uint16_t kTokenBlockEnd = 29;
// Packet data starts after this many bytes of the image file, so the positions in SendRsuPacket
// are counted from here.
constexpr long kImageHead = 32;
// The constructor copies this to m_packetsPerBlock, and SendRsuPartialBlock walks this many mask
// bits. Both kinds of sending therefore number the packets of a block alike.
constexpr uint32_t kPacketsPerBlock = 16;

// The first byte is the low one: 0x2C, 0x01 gives 0x012C, which is 300.
uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t *p)
{
    // Each byte is widened to unsigned before its shift, because a plain int shifted by 24 would
    // run into the sign bit for bytes of 0x80 and up.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

// ---- States -----------------------------------------------------------------------------------

RsuInfoCodes_e DevRsuState_Ovar1pBase::illegal()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ILLEGAL EVENT ON CURRENT STATE");
    PrintStateName();
    // An event that does not fit the state is logged and dropped. RSU_CONTINUE reports no fault,
    // so a late or repeated message is not counted against the run here.
    return RSU_CONTINUE;
}

RsuInfoCodes_e DevRsuState_Ovar1pBase::DeviceInfoMessageHandler(DeviceOvar1PlusRsuStateSystem *, Device *,
                                                                mdl_ovar_msg_type *)
{
    return illegal();
}

RsuInfoCodes_e DevRsuState_Ovar1pBase::ReadyMessageHandler(DeviceOvar1PlusRsuStateSystem *, Device *,
                                                           mdl_ovar_msg_type *)
{
    return illegal();
}

// A slot event that arrives when the slot is not being waited for, such as during the block
// transfer, ends here and is dropped.
RsuInfoCodes_e DevRsuState_Ovar1pBase::OpenGtsHandler(DeviceOvar1PlusRsuStateSystem *, Device *, const S_Radiod_Event *)
{
    return illegal();
}

RsuInfoCodes_e DevRsuState_Ovar1pBase::BlockResponseHandler(DeviceOvar1PlusRsuStateSystem *, Device *,
                                                            mdl_ovar_msg_type *)
{
    return illegal();
}

RsuInfoCodes_e DevRsuState_Ovar1pBase::ValidateResultMessageHandler(DeviceOvar1PlusRsuStateSystem *, Device *,
                                                                    mdl_ovar_msg_type *)
{
    return illegal();
}

RsuInfoCodes_e DevRsuState_Ovar1pBase::UpgradeResultMessageHandler(DeviceOvar1PlusRsuStateSystem *, Device *,
                                                                   mdl_ovar_msg_type *)
{
    return illegal();
}

// Ends a run from the states other than idle, which has its own version. The context's StopRsu has
// already disarmed the timer when it calls this.
void DevRsuState_Ovar1pBase::StopRsu(DeviceRsuStateSystem *context, Device *device, bool killDevice)
{
    // The cast relies on the caller being a DeviceOvar1PlusRsuStateSystem that passes itself as
    // the context.
    auto *plus = static_cast<DeviceOvar1PlusRsuStateSystem *>(context);
    plus->closeImageFile();
    // A kill request that can't be sent is only logged, so the local clean-up below runs whether
    // or not the device hears of it.
    if (killDevice && device != nullptr &&
        (device->getHandler() == nullptr || device->getHandler()->SendRsuKillRequest(device) != 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't send kill RSU");
    }
    context->SetRsuActive(false);
    // The next run relies on this, because startRsu does not set the block number itself.
    context->m_blockNumber = 1;
    // This object goes with the change of state: nothing of it is used after.
    context->SetRsuCurrentState(DeviceOvar1PlusRsuStateSystem::IDLE);
}

void DevRsuState_Ovar1pIdle::PrintStateName()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "State is DevRsuState_Ovar1pIdle");
}

// With no run to end, this override sends no kill request and does not replace the idle object by
// another.
void DevRsuState_Ovar1pIdle::StopRsu(DeviceRsuStateSystem *, Device *, bool)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RSU is already in Idle state");
}

RsuInfoCodes_e DevRsuState_Ovar1pIdle::DeviceInfoMessageHandler(DeviceOvar1PlusRsuStateSystem *context, Device *device,
                                                                mdl_ovar_msg_type *)
{
    // The permission comes as a code: anything but RSU_CONTINUE refuses the start and is passed on
    // unchanged as the result of the message.
    const int allowed = DeviceRsu::getInstance()->canStartRsu(device);
    if (allowed != RSU_CONTINUE) {
        return static_cast<RsuInfoCodes_e>(allowed);
    }
    // A successful startRsu replaces this idle object, so nothing of it may be used after the
    // call.
    return context->startRsu(device, false);
}

void DevRsuState_Ovar1pWaitReady4Rsu::PrintStateName()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "State is DevRsuState_Ovar1pWaitReady4Rsu");
}

RsuInfoCodes_e DevRsuState_Ovar1pWaitReady4Rsu::ReadyMessageHandler(DeviceOvar1PlusRsuStateSystem *context,
                                                                    Device *device, mdl_ovar_msg_type *message)
{
    // Zero means ready; any other value is the device's reason and is reported as a panel fault.
    if (message->payload[0] != 0) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Device Id [%d] not ready for RSU, reason: %d",
                                        device->getRfId(), message->payload[0]);
        return RSU_PANEL_FAULT;
    }
    // True means only that the request was placed. The slot counts as open when
    // RF_EVENT_GTS_OPENED reaches the next state, and the timer covers that wait.
    if (!context->requestGts(device, true)) {
        return RSU_PANEL_FAULT;
    }
    context->armStateTimer(5000);
    context->SetRsuCurrentState(DeviceOvar1PlusRsuStateSystem::WAIT_GTS_OPEN);
    return RSU_CONTINUE;
}

void DevRsuState_Ovar1pWaitForGtsOpen::PrintStateName()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "State is DevRsuState_Ovar1pWaitForGtsOpen");
}

RsuInfoCodes_e DevRsuState_Ovar1pWaitForGtsOpen::OpenGtsHandler(DeviceOvar1PlusRsuStateSystem *context, Device *device,
                                                                const S_Radiod_Event *event)
{
    // While the slot is awaited, any other event, or none at all, is taken as a failure to open
    // it.
    if (event == nullptr || event->rfEvent != RF_EVENT_GTS_OPENED) {
        return RSU_PANEL_FAULT;
    }
    // The fault comes from a file that is not usable or can't be sought, not from a packet that
    // failed to go out.
    if (context->SendFirstRsuBlock(device) == RSU_PANEL_FAULT) {
        return RSU_PANEL_FAULT;
    }
    // SendRsuPacket also arms the timer, on the last packet of a block, so this later call comes
    // after that one.
    context->armStateTimer(5000);
    context->SetRsuCurrentState(DeviceOvar1PlusRsuStateSystem::BLOCK_TRANSFER);
    return RSU_CONTINUE;
}

void DevRsuState_Ovar1pBlockTransfer::PrintStateName()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "State is DevRsuState_Ovar1pBlockTransfer");
}

RsuInfoCodes_e DevRsuState_Ovar1pBlockTransfer::BlockResponseHandler(DeviceOvar1PlusRsuStateSystem *context,
                                                                     Device *device, mdl_ovar_msg_type *message)
{
    // The payload holds the status in byte 0, the mask of missing packets in bytes 1 to 4 and the
    // block number in bytes 5 and 6.
    const uint8_t status = message->payload[0];
    // Bits 0 to 15 only: a block has 16 packets.
    const uint32_t mask = le32(message->payload + 1) & 0xFFFFu;
    const uint32_t acked = le16(message->payload + 5);
    const uint32_t current = context->m_blockNumber;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "block ack [%x] expected block [%x] current block acked [%x] msgNum [%x]", status,
               current, acked, message->msgNumber);
    // The retry is stopped before the block number is looked at, so an answer for an older block
    // ends it as well.
    DeviceRfMessageAppRetry::getInstance()->StopRetrying(DeviceRfMessageAppRetry::makeKey(
        device->getRfId(), static_cast<uint8_t>(device->getDeviceType()), kTokenBlockEnd));
    // An answer for the block before is taken as a repeat. With block 5 under way, 4 is ignored
    // and the timer left alone, while 3 or 6 is a device fault.
    if (acked + 1 == current) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unexpected block ack received - ignored");
        return RSU_CONTINUE;
    }
    if (acked != current) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unexpected block ack received");
        return RSU_DEVICE_FAULT;
    }
    // Blocks are numbered from 1, so the last one has the number m_blockCount. Status must be 0
    // too: a last block with packets missing goes to the partial resend below.
    if (status == 0 && current >= context->m_blockCount) {
        if (device->getHandler() == nullptr || device->getHandler()->SendRsuValidateRequest(device) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't send Validate request");
            return RSU_PANEL_FAULT;
        }
        // Validation, burn and upgrade result run without the slot. The validate request goes out
        // before the close is asked for.
        if (!context->requestGts(device, false)) {
            return RSU_PANEL_FAULT;
        }
        context->armStateTimer(30000);
        context->SetRsuCurrentState(DeviceOvar1PlusRsuStateSystem::WAIT_VALIDATE);
        return RSU_CONTINUE;
    }
    if (status == 0) {
        // The number moves on first, because SendRsuBlock works out its packets from
        // m_blockNumber.
        context->m_blockNumber = current + 1;
        if (context->SendRsuBlock(device) == RSU_PANEL_FAULT) {
            return RSU_PANEL_FAULT;
        }
    } else {
        // The block number stays, so the next answer is matched against the same block. The result
        // is not looked at: a resend that does not go out is left to the timer.
        context->SendRsuPartialBlock(device, mask);
    }
    context->armStateTimer(30000);
    return RSU_CONTINUE;
}

void DevRsuState_Ovar1pWaitForValidateResult::PrintStateName()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "State is DevRsuState_Ovar1pWaitForValidateResult");
}

RsuInfoCodes_e
DevRsuState_Ovar1pWaitForValidateResult::ValidateResultMessageHandler(DeviceOvar1PlusRsuStateSystem *context,
                                                                      Device *device, mdl_ovar_msg_type *message)
{
    // Here 1 is the good answer, unlike the ready and upgrade results, where 0 is.
    if (message->payload[0] != 1) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Validate RSU file request failed");
        return RSU_PANEL_FAULT;
    }
    if (device->getHandler() == nullptr || device->getHandler()->SendRsuStartBurnRequest(device) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Start burn request failed");
        return RSU_PANEL_FAULT;
    }
    // This is the longest wait of the run: the device has to burn the image before it reports.
    context->armStateTimer(420000);
    context->SetRsuCurrentState(DeviceOvar1PlusRsuStateSystem::WAIT_UPGRADE);
    // Delivered is not yet succeeded. The image file stays open until the upgrade result or a stop
    // closes it.
    return RSU_IMAGE_DELIVERED;
}

void DevRsuState_Ovar1pWaitForUpgradeResult::PrintStateName()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "State is DevRsuState_Ovar1pWaitForUpgradeResult");
}

RsuInfoCodes_e
DevRsuState_Ovar1pWaitForUpgradeResult::UpgradeResultMessageHandler(DeviceOvar1PlusRsuStateSystem *context, Device *,
                                                                    mdl_ovar_msg_type *message)
{
    // The awaited answer has come, good or bad, so the timer is disarmed before the result is
    // judged.
    context->disarmStateTimer();
    if (message->payload[0] != 0) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "RSU upgrade result failed, reason: %d",
                                        message->payload[0]);
        return RSU_PANEL_FAULT;
    }
    if (!context->closeImageFile()) {
        return RSU_PANEL_FAULT;
    }
    context->SetRsuActive(false);
    context->m_blockNumber = 1;
    context->SetRsuCurrentState(DeviceOvar1PlusRsuStateSystem::IDLE);
    return RSU_SUCCEEDED;
}

// ---- Context ----------------------------------------------------------------------------------

DeviceOvar1PlusRsuStateSystem::DeviceOvar1PlusRsuStateSystem(Device *device) : DeviceRsuStateSystem(device)
{
    // With the 4 leading bytes of a packet this fills kPacketRecord exactly: 4 + 105 = 109. A
    // larger size would make the read in SendRsuPacket run past its buffer.
    m_packetSize = 105;
    m_packetsPerBlock = kPacketsPerBlock;
    m_blockNumber = 1;
    m_transferMode = 1;
    // The inner key is the firmware type from the image header. RF_API_DEV_TYPE_JY5 has no row,
    // because softwareType answers for it before the lookup.
    m_softwareTypes[RF_API_DEV_TYPE_DANALOCK] = {{1, '2'}, {6, '1'}};
    m_softwareTypes[RF_API_DEV_TYPE_QMVEP] = {{1, '1'}, {3, '4'}};
    // A virtual call in a constructor runs this class's own version, so a derived class starts
    // with the same idle state object.
    SetRsuCurrentState(IDLE);
}

// The new object is built, and logs its name, before the assignment destroys the old one. A state
// that calls this must return without touching its own members.
void DeviceOvar1PlusRsuStateSystem::SetRsuCurrentState(uint32_t state)
{
    switch (state) {
    case IDLE:
        m_currentState = std::make_unique<DevRsuState_Ovar1pIdle>();
        break;
    case WAIT_READY:
        m_currentState = std::make_unique<DevRsuState_Ovar1pWaitReady4Rsu>();
        break;
    case WAIT_GTS_OPEN:
        m_currentState = std::make_unique<DevRsuState_Ovar1pWaitForGtsOpen>();
        break;
    case BLOCK_TRANSFER:
        m_currentState = std::make_unique<DevRsuState_Ovar1pBlockTransfer>();
        break;
    case WAIT_VALIDATE:
        m_currentState = std::make_unique<DevRsuState_Ovar1pWaitForValidateResult>();
        break;
    case WAIT_UPGRADE:
        m_currentState = std::make_unique<DevRsuState_Ovar1pWaitForUpgradeResult>();
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Illegal state number");
        // This leaves no state at all, which is why the message, event and stop paths have to test
        // for null.
        m_currentState.reset();
        break;
    }
}

// For RF_API_DEV_TYPE_QMVEP, firmware type 3 gives '4' and type 2 gives 0. The results are
// character codes, so '1' is the byte 0x31.
char DeviceOvar1PlusRsuStateSystem::softwareType(uint32_t deviceType, uint8_t firmwareType) const
{
    if (deviceType == RF_API_DEV_TYPE_JY5) {
        return firmwareType == 1 ? '1' : '7';
    }
    const auto type = m_softwareTypes.find(deviceType);
    if (type == m_softwareTypes.end()) {
        return 0;
    }
    const auto found = type->second.find(firmwareType);
    return found == type->second.end() ? 0 : found->second;
}

// Opens the image and asks the device to start; the run is marked active only once that request is
// out. The block number must already be 1, as the constructor and both ways back to idle leave it.
RsuInfoCodes_e DeviceOvar1PlusRsuStateSystem::startRsu(Device *device, bool retried)
{
    RPC_File_Header_S header{};
    if (OpenRsuFileAndParseHeader(this, device, &header) != RSU_CONTINUE) {
        return RSU_PANEL_FAULT;
    }
    const uint32_t type = device->getDeviceType();
    const bool typed = type == RF_API_DEV_TYPE_DANALOCK || type == RF_API_DEV_TYPE_QMVEP || type == RF_API_DEV_TYPE_JY5;
    uint8_t request[5] = {};
    // Only the three typed devices get the firmware type from the image header; for the others
    // this byte is 1.
    request[0] = typed ? header.targetPlusOne : 1;
    // The count goes low byte first: 300 packets is 0x012C and is sent as 0x2C, 0x01. The packet
    // size has to fit one byte, and request[4] stays 0.
    request[1] = static_cast<uint8_t>(m_packetCount);
    request[2] = static_cast<uint8_t>(m_packetCount >> 8);
    request[3] = static_cast<uint8_t>(m_packetSize);
    if (typed) {
        const char software = softwareType(type, header.targetPlusOne);
        if (type == RF_API_DEV_TYPE_JY5) {
            vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "The RSU Firmware Type for device [%x] is [%d]",
                                            type, header.targetPlusOne);
        } else {
            // Printing a zero with %c would put a string terminator into the log text, so '0' is
            // shown in its place.
            vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                            "The RSU Firmware Type for device [%x] is [%d] softWareType for IVT [%c]",
                                            type, header.targetPlusOne, software == 0 ? '0' : software);
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "softWareType = 0x%x", static_cast<uint8_t>(software));
        // The value is stored before the request goes out, and 0 is stored when softwareType finds
        // no match.
        vtldb_updateRsuSoftWareType(static_cast<uint8_t>(software));
    }
    if (device->getHandler() == nullptr || device->getHandler()->SendRsuStartRequest(device, request, retried) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Start RSU boot request failed");
        // On a first start the state is still idle, whose StopRsu closes nothing, so the image has
        // to be closed here.
        closeImage();
        return RSU_PANEL_FAULT;
    }
    SetRsuActive(true);
    SetRsuCurrentState(WAIT_READY);
    armStateTimer(7000);
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                    "Starting RSU for deviceId [%d] device Type [%x] total block number [%d]",
                                    device->getRfId(), type, m_blockCount);
    return RSU_STARTED;
}

void DeviceOvar1PlusRsuStateSystem::StopRsu(Device *device, bool killDevice)
{
    // The timer goes first and in whatever state, so no wait of the ended run stays armed while
    // the state object cleans up.
    disarmStateTimer();
    if (m_currentState != nullptr) {
        m_currentState->StopRsu(this, device, killDevice);
    }
}

// An abort is handled alike in every state, without asking the state object. A close request that
// fails is only logged, so the device fault is reported either way.
RsuInfoCodes_e DeviceOvar1PlusRsuStateSystem::AbortMessageHandler(Device *device)
{
    if (!requestGts(device, false)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Gts close failed");
    }
    return RSU_DEVICE_FAULT;
}

RsuInfoCodes_e DeviceOvar1PlusRsuStateSystem::HandleRfMsg(Device *device, mdl_ovar_msg_type *message)
{
    RsuInfoCodes_e code = RSU_CONTINUE;
    // The pointer is read once, before the dispatch. The handler may replace the state object, so
    // s must not be used after the handler returns.
    DevRsuState_Ovar1pBase *s = state();
    if (message->opcode == 4) {
        // This message starts a run when the state is idle; in the other states it ends in
        // illegal().
        if (message->subOpcode == 24 && s != nullptr) {
            code = s->DeviceInfoMessageHandler(this, device, message);
        }
    } else if (message->opcode == 7) {
        switch (message->subOpcode) {
        case 3:
            code = s == nullptr ? RSU_CONTINUE : s->ReadyMessageHandler(this, device, message);
            break;
        case 5:
            code = s == nullptr ? RSU_CONTINUE : s->BlockResponseHandler(this, device, message);
            break;
        case 6:
            code = s == nullptr ? RSU_CONTINUE : s->ValidateResultMessageHandler(this, device, message);
            break;
        case 8:
            code = AbortMessageHandler(device);
            break;
        case 13:
            code = s == nullptr ? RSU_CONTINUE : s->UpgradeResultMessageHandler(this, device, message);
            break;
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Illegal state number");
            break;
        }
    }
    // Each message passes here once with its outcome, also those that no branch above handled,
    // which count as RSU_CONTINUE.
    rsuStatisticsUpdate(code, device);
    return code;
}

RsuInfoCodes_e DeviceOvar1PlusRsuStateSystem::HandleRfEvent(Device *device, const S_Radiod_Event *event)
{
    // The outcome goes straight back to the caller; rsuStatisticsUpdate is not called on this
    // path.
    return state() == nullptr ? RSU_CONTINUE : state()->OpenGtsHandler(this, device, event);
}

bool DeviceOvar1PlusRsuStateSystem::requestGts(Device *device, bool open)
{
    const uint32_t serial = device->getFullDeviceSerial();
    // Only the low byte of the serial is passed on: 0x12345678 goes as 0x78.
    return deviceRfMessage_OpenCloseGts(open, device->getRfId(), static_cast<uint8_t>(device->getDeviceType()),
                                        static_cast<uint8_t>(serial & 0xFF), RF_ACTION_KIND_RSU) == 0;
}

RsuInfoCodes_e DeviceOvar1PlusRsuStateSystem::SendFirstRsuBlock(Device *device)
{
    if (!m_imageStream.is_open() || !m_imageStream.good()) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "RSU file status open[%d] good[%d]", m_imageStream.is_open(),
                   m_imageStream.good());
        return RSU_PANEL_FAULT;
    }
    try {
        // SendRsuPacket works out its own absolute position, so this seek does not choose the
        // first packet; it tests the file before anything is sent. The catch is reached only when
        // the stream has exceptions switched on.
        m_imageStream.seekg(kImageHead, std::ios::beg);
    } catch (const std::exception &) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't seek in RSU file : %s", strerror(errno));
        return RSU_PANEL_FAULT;
    }
    // A packet of the first block that does not go out is the timer's.
    SendRsuBlock(device);
    return RSU_CONTINUE;
}

// Sends the packets of block m_blockNumber in order, up to the block's or the image's end. Both
// ends return RSU_CONTINUE, since BlockResponseHandler knows the last block by m_blockCount.
RsuInfoCodes_e DeviceOvar1PlusRsuStateSystem::SendRsuBlock(Device *device)
{
    const uint32_t first = m_packetsPerBlock * (m_blockNumber - 1);
    // This number is only logged; the test keeps the unsigned subtraction from wrapping. With 20
    // packets, block 2 starts at packet 16 and has 4 left.
    const uint32_t left = m_packetCount > first ? m_packetCount - first : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending RSU Block. packetsInBlock [%d] blockNumber [%d] packetsLeftToSend [%d]",
               m_packetsPerBlock, m_blockNumber, left);
    for (uint32_t i = 0; i < m_packetsPerBlock; ++i) {
        const RsuInfoCodes_e code =
            SendRsuPacket(device, static_cast<uint8_t>(i), m_blockNumber, i + 1 == m_packetsPerBlock);
        if (code == RSU_LAST_PACKET) {
            return RSU_CONTINUE;
        }
        if (code != RSU_CONTINUE) {
            return RSU_PANEL_FAULT;
        }
    }
    return RSU_CONTINUE;
}

RsuInfoCodes_e DeviceOvar1PlusRsuStateSystem::SendRsuPartialBlock(Device *device, uint32_t mask)
{
    // The count tells which resent packet is the last. For mask 0x8001 it is 2, so packet 0 goes
    // out plain and packet 15 marked. A bit above 15 would be counted but not sent, and no packet
    // would be marked; hence the caller cuts the mask to 16 bits.
    const size_t count = std::bitset<32>(mask).count();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Sending RSU partial Block. packetsInBlock [%d] blockNumber [%d] packetsLeftToSend [%d] nackedPackets "
               "[%x]",
               m_packetsPerBlock, m_blockNumber, static_cast<int>(count), mask);
    size_t sent = 0;
    for (uint32_t i = 0; i < kPacketsPerBlock; ++i) {
        if ((mask & (1u << i)) == 0) {
            continue;
        }
        ++sent;
        SendRsuPacket(device, static_cast<uint8_t>(i), m_blockNumber, sent == count);
    }
    return RSU_CONTINUE;
}

// Builds one record: byte 0 is the index with the last-packet flag, bytes 1 and 2 the block
// number, byte 3 stays 0, and data follows from byte 4.
RsuInfoCodes_e DeviceOvar1PlusRsuStateSystem::SendRsuPacket(Device *device, uint8_t index, uint32_t block, bool last)
{
    uint8_t packet[kPacketRecord] = {};
    packet[0] = static_cast<uint8_t>(index & 0x7F);
    packet[1] = static_cast<uint8_t>(block);
    packet[2] = static_cast<uint8_t>(block >> 8);
    // Blocks count from 1 and packets from 0. Block 3, index 2 is packet 16 * 2 + 2 = 34 of the
    // image, at 32 + 105 * 34 = 3602.
    const long position =
        kImageHead + static_cast<long>(m_packetSize) *
                         (static_cast<long>(m_packetsPerBlock) * (static_cast<long>(block) - 1) + index);
    uint32_t bytes = m_packetSize;
    RsuInfoCodes_e code = RSU_CONTINUE;
    try {
        // Error flags left by an earlier read would make the seek fail, so they are cleared first.
        m_imageStream.clear();
        m_imageStream.seekg(position, std::ios::beg);
        m_imageStream.read(reinterpret_cast<char *>(packet + 4), m_packetSize);
        // A read that ends exactly at the file's end raises no end-of-file, so this case is found
        // by position. In a file of 242 bytes, packet 1 starts at 137, and 137 + 105 = 242.
        if (static_cast<long>(position + m_packetSize) == static_cast<long>(m_fileSize)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Reached EOF Setting last packet in RSU");
            code = RSU_LAST_PACKET;
            last = true;
        }
    } catch (const std::exception &) {
        // A short last packet shows up as an exception from read, so the stream must have
        // exceptions enabled for it. In a file of 232 bytes, packet 1 at 137 yields 95 bytes, and
        // only those are counted as data.
        if (m_imageStream.eof() && m_imageStream.gcount() > 0) {
            // The image's last packet: the bytes there are.
            bytes = static_cast<uint32_t>(m_imageStream.gcount());
            code = RSU_LAST_PACKET;
            last = true;
            m_imageStream.clear();
        } else {
            vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Can't read RSU file : %s", strerror(errno));
            m_imageStream.clear();
            return RSU_PANEL_FAULT;
        }
    }
    if (last) {
        // The flag marks the end of a block, of a partial resend or of the image. The index was
        // cut to 7 bits above to leave this bit free.
        packet[0] |= 0x80;
        // Armed before the send, so the wait is covered even when this packet does not go out.
        armStateTimer(10000);
    }
    if (device->getHandler() == nullptr || device->getHandler()->SendRsuDataPacket(device, packet, bytes) != 0) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "RSU packet %d of block %d was not sent", index,
                                        block);
        return RSU_PANEL_FAULT;
    }
    return code;
}
