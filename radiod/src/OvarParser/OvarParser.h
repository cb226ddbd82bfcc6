/*
 * The radio messages of the Ovar protocol generations: received ones (chip
 * object 1.2) decoded into mdl_ovar_msg_type for periphd, periphd's records
 * built into transmit objects (chip object 1.1).
 *
 * Received object 1.2: 0 modem kind (1 Ovar1, 2 Ovar2, 5 Ovar1+), 1 radio
 * message length L, 2 RSSI, 3 LQI, 4-7 chip value, 8 message number (Ovar2),
 * 9 message type, 10-11 frequency offset, 13 broadcast, 14 urgent (plus
 * generations), 16 second-generation plus flag, 17-20 serial, 21 device id,
 * 22 device type, 23 the radio message.
 *
 * Transmit object: the 34-byte header (OVAR_TX_*) and at most 162 bytes of
 * radio message.
 */
#ifndef OVAR_PARSER_H
#define OVAR_PARSER_H

#include "rf_mdl_vtl.h"

#include <stdint.h>

#define OVAR_RX_HEADER_SIZE 23
#define OVAR_TX_HEADER_SIZE 34
#define OVAR_TX_OBJECT_SIZE 196 /* header and at most 162 bytes of radio message */
#define OVAR_TX_RADIO_MESSAGE_MAX (OVAR_TX_OBJECT_SIZE - OVAR_TX_HEADER_SIZE)
#define OVAR1_PAYLOAD_MAX 153
#define OVAR_PLUS_PAYLOAD_MAX 159

/* Transmit flags (header bytes 6-7). */
#define OVAR_TX_FLAG_WAIT_FOR_ACK 0x0001
#define OVAR_TX_FLAG_WAKEUP 0x0002
#define OVAR_TX_FLAG_BROADCAST 0x0004
#define OVAR_TX_FLAG_URGENT 0x0080
#define OVAR_TX_FLAG_LONG_RESPONSE_WAIT 0x2800
#define OVAR_TX_FLAG_SECOND_GENERATION_PLUS 0x8000

/* Decodes one received radio message (the payload of object 1.2, length
 * bytes) and forwards it to periphd, or counts and answers it during a
 * packet-error-rate test. */
void OvarParser_ConsumeMessageFromRf(const uint8_t *objectPayload, uint32_t length);
/* The decoding alone: 1 when record holds a message to forward. */
int OvarParser_DecodeMessageFromRf(const uint8_t *objectPayload, uint32_t length, mdl_ovar_msg_type *record);

void OvarParser_FillCommonRxHeader(const uint8_t *objectPayload, mdl_ovar_msg_type *record);
int Ovar1Parser_ConsumeMessageFromRf(const uint8_t *objectPayload, mdl_ovar_msg_type *record);
int Ovar1PlusParser_ConsumeMessageFromRf(const uint8_t *objectPayload, mdl_ovar_msg_type *record);
int Ovar2Parser_ConsumeMessageFromRf(const uint8_t *objectPayload, mdl_ovar_msg_type *record);
int Ovar2PlusParser_ConsumeMessageFromRf(const uint8_t *objectPayload, mdl_ovar_msg_type *record);

/* Builds the transmit object of record and transmits it; writes the message
 * number used back into record. 1 sent, 0 refused or failed (a refused
 * message is reported to periphd as a failed transmission). */
int OvarParser_BuildAndSendCmdMessageToRf(mdl_ovar_msg_type *record);
/* The building alone: the object's length (header + radio message), 0 when
 * the message is refused (nothing to send). */
uint32_t OvarParser_BuildCmdMessage(mdl_ovar_msg_type *record, uint8_t object[OVAR_TX_OBJECT_SIZE]);
void OvarParser_CommonFillMessageToSend(uint8_t *object, const mdl_ovar_msg_type *record);

void PrintRxPacket(const mdl_ovar_msg_type *record);
void PrintTxPacket(const mdl_ovar_msg_type *record);
const char *ProtocolTypeToString(uint32_t protocol);
const char *MessageTypeToString(uint8_t type);

int OvarParser_IsPerTestMessage(const mdl_ovar_msg_type *record);
void OvarParser_HandlePerTestMessage(const mdl_ovar_msg_type *record);

#endif /* OVAR_PARSER_H */
