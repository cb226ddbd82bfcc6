// Builders of outgoing radio messages.
#include "DeviceRfMessage.h"

#include "DevMgr.h"
#include "ExtRFMsgHandler.h"
#include "logging_vtl.h"
#include "radiod_vtl.h"

#include <cstring>
#include <memory>

void deviceRfMessage_FillOpenRxBroadcastHeader(mdl_ovar_msg_type *msg)
{
    std::memset(msg, 0, sizeof *msg);
    msg->protocol = MDL_OVAR1;
    msg->opcode = 6;    // GENERAL
    msg->subOpcode = 5; // OPEN_RX_TO_LIST_OF_DEVICES
    msg->isBroadcast = 1;
    msg->isWakeupMsg = 1;
    msg->rfId = 0xFF;
    msg->deviceType = 0xFF;
    msg->serialLsb = 0xFF;
    msg->token = 23;
    msg->msgType = RF_MSG_TYPE_CMD;
}

namespace {

constexpr uint8_t kTypeUx3 = 0x3D;

// The master learn of the first generation and its plus variant: the device
// is named by id, type and serial low byte; the panel's identity follows its
// serial, except for the Ux3 keyfob, which is addressed by the rest of its
// own serial and id 32.
int ovar1MasterLearn(uint32_t serial, uint32_t panelId, uint8_t type, uint8_t rfId, mdl_ovar_protocol_enum protocol)
{
    std::unique_ptr<ExtRFMsgHandler> handler(ovar_handler_creator(protocol, 0));
    if (!handler) {
        return 2;
    }
    constexpr uint32_t kLength = 10;
    const uint8_t serialLsb = static_cast<uint8_t>(serial & 0xFF);
    mdl_ovar_msg_type msg{};
    if (handler->deviceRfMessage_FillHeaderMsg2Send(&msg, 6, 9, protocol, rfId, type, serialLsb, 1, 0, 0, 0, 0, false,
                                                    false, kLength, RF_MSG_TYPE_CMD, 0) != 0) {
        return 2;
    }
    const uint32_t identity = type == kTypeUx3 ? serial >> 8 : panelId;
    uint8_t *p = msg.payload;
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(serial >> (8 * i));
    }
    for (int i = 0; i < 3; ++i) {
        p[4 + i] = static_cast<uint8_t>(identity >> (8 * i));
    }
    p[7] = type == kTypeUx3 ? 32 : rfId;
    p[8] = serialLsb;
    p[9] = type;
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, RADIOD_MQTT_API_CMD_TYPE_SEND_RF_MSG, &msg, sizeof msg) == 0 ? 0
                                                                                                                    : 2;
}

} // namespace

int deviceRfMessage_BuildMasterLearnMsg2Send(uint32_t serial, uint32_t panelId, uint8_t deviceType, uint8_t rfId,
                                             mdl_ovar_protocol_enum protocol)
{
    switch (protocol) {
    case MDL_OVAR1:
    case MDL_OVAR1_PLUS:
        return ovar1MasterLearn(serial, panelId, deviceType, rfId, protocol);
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Master learn of protocol %d (device 0x%x id %d): not available in this build",
                   protocol, deviceType, rfId);
        return 2;
    }
}
