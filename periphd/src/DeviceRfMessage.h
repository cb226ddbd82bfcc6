/*
 * Builders of outgoing radio messages that the core sends.
 */
#ifndef PERIPHD_DEVICE_RF_MESSAGE_H
#define PERIPHD_DEVICE_RF_MESSAGE_H

#include "radiod_vtl.h"
#include "rf_mdl_vtl.h"

#include <cstdint>

/* The master-learn answer to a device's slave learn: 0 sent, 2 on any
 * failure or a protocol this build does not learn. */
int deviceRfMessage_BuildMasterLearnMsg2Send(uint32_t deviceSerial, uint32_t panelId, uint8_t deviceType, uint8_t rfId,
                                             mdl_ovar_protocol_enum protocol);

/* Starts the built-in test of a device (Ovar1+ fill; urgent for a Z9, a
 * wake-up message otherwise): 0 sent, -1 not. */
int deviceRfMessage_StartBitMsg(uint8_t rfId, uint8_t deviceType, uint32_t serial);

/* out = in with its four bytes reversed (the second generation's order). */
void Ovar2FlippSerial(uint32_t in, uint32_t &out);

/* Writes the 11-byte take-video payload of the scenario's video profile
 * into msg (payload offsets 0 to 10); header and length are the caller's.
 * The scenario's profile must be set. */
int32_t deviceRfMessage_BuildTakeVideoMsg2Send(mdl_ovar_msg_type *msg, uint8_t videoToken, uint8_t flashMode,
                                               uint32_t scenario);

/* Tag-reader output block: a 3-byte header and 4-byte items; each returns
 * the bytes written. */
uint8_t deviceRfMessage_BuildTrOutputsHeader(uint8_t group, uint8_t itemCount, uint8_t *buf);
uint8_t deviceRfMessage_BuildTrOutput(uint8_t group, uint8_t output, uint8_t pattern, uint8_t parameter, uint8_t *buf);
uint8_t deviceRfMessage_BuildTrBeepOutput(uint8_t group, uint8_t *buf, int pattern);
uint8_t deviceRfMessage_BuildTrExitEntryBeepOutput(uint8_t group, uint8_t parameter, uint8_t *buf);
uint8_t deviceRfMessage_BuildTrRedStatusLedOutput(uint8_t group, uint8_t parameter, uint8_t *buf);
/* The partition indicators of partitions 0 to 3 (armed), or the disarmed
 * pattern; buf must hold 16 bytes. */
uint8_t deviceRfMessage_BuildTrStatusOutputs(const bool *partitions, uint8_t armed, bool flashing, uint8_t parameter,
                                             uint8_t *buf);
/* Sends a tag reader its output block (at most 160 bytes): once and urgent,
 * or retried as a wake-up message under token 20. 0 or -1. */
int32_t deviceRfMessage_SendTrOutputMsg(uint8_t rfId, uint32_t serial, const uint8_t *block, uint8_t length,
                                        bool retried);

/* Asks radiod to open or close a guaranteed time slot for a transfer (the
 * 9-byte request on command 4 or 5): 0 queued, -1 refused or not sent. */
int32_t deviceRfMessage_OpenCloseGts(bool open, uint8_t rfId, uint8_t deviceType, uint8_t serial, E_Rf_ActionKind kind);

/* A Qmvep camera's profile (Ovar1+ devices only; others: 0, nothing sent). */
int32_t deviceRfMessage_BuildQmvepProfileUpdate(uint8_t rfId, uint8_t deviceType, uint32_t serial, uint8_t protocol,
                                                uint8_t profile);

/* Firmware-update commands: kill the update, copy the image from storage.
 * 0 sent, -1 not. */
int32_t deviceRfMessage_SendKillRsu(uint8_t rfId, uint8_t deviceType, uint32_t serial, uint8_t);
int32_t deviceRfMessage_SendCopyFromStorage(uint8_t rfId, uint8_t deviceType, uint32_t serial, uint8_t);

/* Zeroes the record and fills the header of the broadcast that opens the
 * receivers of listed Ovar1 devices; the payload and its length are the
 * caller's. */
void deviceRfMessage_FillOpenRxBroadcastHeader(mdl_ovar_msg_type *msg);

#endif
