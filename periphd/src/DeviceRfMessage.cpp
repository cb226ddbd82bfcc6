// Builders of outgoing radio messages.
#include "DeviceRfMessage.h"

#include <cstring>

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
