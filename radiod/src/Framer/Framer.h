/*
 * The framed, acknowledged SPI transport to the radio chip: frame layout,
 * validation, the dispatcher tables and the radio adapter's handlers.
 * radiod does not start this transport (the UART link is the one in use);
 * it is built and tested so that it can be.
 *
 * Frame (multi-byte fields most significant byte first): 0 STX 0xE7,
 * 1-2 frame length N, 3 type, 4-7 four header bytes, 8.. payload (N - 11
 * bytes), N-3..N-2 CRC-16/UMTS over bytes 0 to N-4, N-1 ETX 0x7E.
 */
#ifndef RADIOD_FRAMER_H
#define RADIOD_FRAMER_H

#include <stddef.h>
#include <stdint.h>

#define FRAMER_STX 0xE7
#define FRAMER_ETX 0x7E
#define FRAMER_OVERHEAD 11
#define FRAMER_FRAME_MAX 256
#define FRAMER_PAYLOAD_MAX (FRAMER_FRAME_MAX - FRAMER_OVERHEAD)
#define FRAMER_HANDLERS_PER_TABLE 32

typedef enum {
    FRAMER_TYPE_COMMAND = 0,
    FRAMER_TYPE_RESPONSE = 1,
    FRAMER_TYPE_ACK = 2,
    FRAMER_TYPE_NACK = 3,
    FRAMER_TYPE_READ = 4,
} FramerType;

typedef enum {
    FRAMER_STATUS_SUCCESS = 0,
    FRAMER_STATUS_NO_HANDLER = 2,
    FRAMER_STATUS_HANDLER_FAILED = 3,
    FRAMER_STATUS_SEND_FAILED = 4,
    FRAMER_STATUS_READ_REQUEST_FAILED = 5,
    FRAMER_STATUS_RECEIVE_FAILED = 6,
    FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE = 7,
    FRAMER_STATUS_INVALID_PACKET = 8,
    FRAMER_STATUS_BAD_TYPE = 9,
    FRAMER_STATUS_MAILBOX_FULL = 10,
    FRAMER_STATUS_SPI_SETUP_FAILED = 12,
    FRAMER_STATUS_SPI_TRANSFER_FAILED = 14,
    FRAMER_STATUS_LENGTH_READ_FAILED = 15,
    FRAMER_STATUS_PAYLOAD_READ_FAILED = 16,
    FRAMER_STATUS_EVENT_QUEUE_SETUP_FAILED = 18,
    FRAMER_STATUS_MUTEX_SETUP_FAILED = 19,
    FRAMER_STATUS_FRAME_TOO_LONG = 20,
    FRAMER_STATUS_NO_ACK = 21,
    FRAMER_STATUS_NACK = 23,
    FRAMER_STATUS_BAD_STX = 26,
    FRAMER_STATUS_BAD_ETX = 27,
    FRAMER_STATUS_BAD_HEADER = 28,
    FRAMER_STATUS_BAD_CRC = 29,
    FRAMER_STATUS_BAD_LENGTH = 30,
} FramerStatus;

/* A request to send: four header bytes, the payload length, the payload. */
typedef struct {
    uint8_t header[4];
    uint8_t length;
    const uint8_t *payload;
} FramerRequest;

/* A handler of the dispatcher tables: (type or status, header byte 4,
 * header byte 6, header byte 7, payload, payload length); 0 on success. */
typedef int (*FramerHandler)(uint8_t typeOrStatus, uint8_t b4, uint8_t b6, uint8_t b7, const uint8_t *payload,
                             uint32_t length);

/* Builds a frame of type into out (room for FRAMER_FRAME_MAX); 0 and its
 * length, 9 for a type above 4, 20 for a frame above 256 bytes. */
int Framer_CommonEncapsulate(uint8_t type, const FramerRequest *request, uint8_t *out, uint32_t *length);
/* 0, or 26 bad STX, 30 bad length, 9 bad type (logged). */
int Framer_CommonIsValidHeader(const uint8_t *frame, uint32_t length);
/* 0, or 28 bad header, 27 bad ETX, 29 bad CRC (logged). */
int Framer_CommonIsValidPacket(const uint8_t *frame, uint32_t length);
/* The length announced by the first 3 bytes; -26 for a bad STX. */
int Framer_CommonCalcFrameLength(const uint8_t *frame);
/* N - 11, or -30 for N below 11. */
int Framer_CommonCalcPayloadLengthFromFrameLength(uint32_t frameLength);
/* The fixed 11-byte ack, nack and read frames. */
void Framer_CommonFixedFrame(uint8_t type, uint8_t out[FRAMER_OVERHEAD]);

/* Table 0 (or 1, empty) of the dispatcher; null for another index. */
FramerHandler *Framer_DispatcherTablesGetTable(uint32_t index);
/* A received frame: table[byte 5][byte 6] with its type. 0, 2 no handler,
 * 3 a failed handler. */
int Framer_Dispatcher(const uint8_t *frame, uint32_t length);
/* The outcome of a sent frame: table[byte 4][byte 7] with the status. */
int Framer_DispatcherNotify(uint8_t status, const uint8_t *frame, uint32_t length);

/* The radio adapter's handlers (entries 2 and 3 of table 0). */
int RfFramer_SimulatorResponseHandler(uint8_t status, uint8_t b4, uint8_t b6, uint8_t b7, const uint8_t *payload,
                                      uint32_t length);
int RfFramer_SimulatorMsgHandler(uint8_t type, uint8_t b4, uint8_t b6, uint8_t b7, const uint8_t *payload,
                                 uint32_t length);
/* The adapter's acknowledged-send signal was set (status 2): 1, and takes
 * it; else 0. */
int RfFramer_TakeResponseSignal(void);
/* The adapter's two signals: an acknowledged send, a response. 0 or -1. */
int RfFramer_Init(void);
/* Waits (at most timeoutMs) for the chip's response (a response frame to
 * entry 2): copies its link frame when asked and, unless keep is set, hands
 * it to the link. 0, or -1 and "RfDrv framer TO". */
int RfFramer_WaitResponseFromRadio(uint8_t *copy, int keep, uint32_t timeoutMs);

#endif /* RADIOD_FRAMER_H */
