/*
 * Builders of outgoing radio messages that the core sends.
 */
#ifndef PERIPHD_DEVICE_RF_MESSAGE_H
#define PERIPHD_DEVICE_RF_MESSAGE_H

#include "rf_mdl_vtl.h"

#include <cstdint>

/* The master-learn answer to a device's slave learn: 0 sent, 2 on any
 * failure or a protocol this build does not learn. */
int deviceRfMessage_BuildMasterLearnMsg2Send(uint32_t deviceSerial, uint32_t panelId, uint8_t deviceType, uint8_t rfId,
                                             mdl_ovar_protocol_enum protocol);

/* Starts the built-in test of a device: 0 sent. */
int deviceRfMessage_StartBitMsg(uint8_t rfId, uint8_t deviceType, uint32_t serial);

/* Zeroes the record and fills the header of the broadcast that opens the
 * receivers of listed Ovar1 devices; the payload and its length are the
 * caller's. */
void deviceRfMessage_FillOpenRxBroadcastHeader(mdl_ovar_msg_type *msg);

#endif
