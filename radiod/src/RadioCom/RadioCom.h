/*
 * The object exchange with the radio chip over the link frame:
 *
 *   0x43, version 3, type, container, object, u16 length L, L payload bytes,
 *   CRC-16/CMS over the 7 + L bytes before it (low byte first).
 *
 * Types: 0 status (one signed byte), 1 invalid container, 2 invalid object,
 * 3 get, 4 set / object. The panel sets objects (answered by a status) and
 * gets them (answered by the object); the chip sends objects of its own at
 * any time, which reach the object handler on the object thread.
 */
#ifndef RADIO_COM_H
#define RADIO_COM_H

#include "UartDrv/UartDrv.h"

#include <stddef.h>
#include <stdint.h>

#define RADIOCOM_DELIMITER 0x43
#define RADIOCOM_VERSION 3
#define RADIOCOM_HEADER_SIZE 7
#define RADIOCOM_CRC_SIZE 2
#define RADIOCOM_PAYLOAD_MAX 256
#define RADIOCOM_FRAME_MAX (RADIOCOM_HEADER_SIZE + RADIOCOM_PAYLOAD_MAX + RADIOCOM_CRC_SIZE) /* 265 */
#define RADIOCOM_DEFAULT_TIMEOUT_MS 100
/* Object frames the receive side holds back while the object queue is full;
   past them an arriving object frame is dropped (logged and counted). */
#define RADIOCOM_HELD_FRAMES_MAX 1024u

typedef enum {
    RADIOCOM_TYPE_STATUS = 0,
    RADIOCOM_TYPE_INVALID_CONTAINER = 1,
    RADIOCOM_TYPE_INVALID_OBJECT = 2,
    RADIOCOM_TYPE_GET = 3,
    RADIOCOM_TYPE_SET = 4,
} RadioComFrameType;

/* Status codes the chip answers with (signed). */
#define RADIOCOM_STATUS_OK 0
#define RADIOCOM_STATUS_PARAM_ERROR (-4)
#define RADIOCOM_STATUS_TX_QUEUE_FULL (-6)
#define RADIOCOM_STATUS_RFAPI_MISMATCH (-7) /* 249 */

/* A received object, as the object handler sees it (260 bytes). */
typedef struct {
    uint8_t container;
    uint8_t object;
    uint16_t length;
    uint8_t payload[RADIOCOM_PAYLOAD_MAX]; /* zero-filled past length */
} RadioComRxObject;

/* Result of a get (268 bytes). */
typedef enum { RADIOCOM_GET_NO_ANSWER = 0, RADIOCOM_GET_STATUS = 1, RADIOCOM_GET_OBJECT = 2 } RadioComGetResultCode;
typedef struct {
    uint32_t result; /* RadioComGetResultCode */
    int8_t status;   /* valid for RADIOCOM_GET_STATUS */
    uint8_t unused;
    RadioComRxObject object; /* valid for RADIOCOM_GET_OBJECT */
    uint8_t unused2[2];
} RadioComGetResult;

/* Result of a set: low byte 1 when a status frame came in time, high byte
 * its status code. */
#define RADIOCOM_SET_ANSWERED(r) (((r)&0xFF) == 1)
#define RADIOCOM_SET_STATUS(r) (static_cast<int8_t>(((r) >> 8) & 0xFF))
/* The chip answered the set with status 0. */
#define RADIOCOM_SET_OK(r) (RADIOCOM_SET_ANSWERED(r) && RADIOCOM_SET_STATUS(r) == 0)

typedef void (*RadioComObjHandler)(const RadioComRxObject *object, int isGet);
typedef RadioComGetResult *(*RadioComGetFn)(uint8_t container, uint8_t object, const uint8_t *request, uint32_t length,
                                            RadioComGetResult *result, uint32_t timeoutMs);

/* Opens the UART, starts the receive and object threads; non-zero on success. */
int RadioCom_Init(RadioComObjHandler handler, const UartDrv_Settings *settings);
/* Closes the link to the chip: the UART's receive thread ends and sets and
 * gets fail from then on (RadioComService_Close). The object thread stays,
 * idle on its queue, as the module lasts to the end of the process. */
void RadioCom_Close(void);

/* Writes a frame into frame (room for RADIOCOM_FRAME_MAX); its length, or 0
 * for a payload above 256 bytes. */
uint32_t RadioCom_BuildPacket(uint8_t container, uint8_t object, uint8_t type, const uint8_t *payload, uint32_t length,
                              uint8_t *frame);
/* Builds and writes one frame; 1 when written. */
int RadioCom_SendPacket(uint8_t container, uint8_t object, uint8_t type, const uint8_t *payload, uint32_t length);

/* Sets an object and waits timeoutMs (at least 100 ms; 0: no wait) for the
 * status. */
uint16_t RadioCom_SetObject(uint8_t container, uint8_t object, const uint8_t *payload, uint32_t length,
                            uint32_t timeoutMs);
/* Gets an object; the outcome is in result, which is returned. */
RadioComGetResult *RadioCom_GetObject(uint8_t container, uint8_t object, const uint8_t *request, uint32_t length,
                                      RadioComGetResult *result, uint32_t timeoutMs);

void RadioCom_SendStatus(uint8_t container, uint8_t object, int8_t status);
void RadioCom_SendInvObjContainer(uint8_t container, uint8_t object);
void RadioCom_SendInvObj(uint8_t container, uint8_t object);
void RadioCom_GetLatestResponseObject(uint8_t *out);

/* The object of a received set or get frame: 1, or 0 for a bad CRC or
 * another frame type (logged). */
int RadioCom_ObjectFromFrame(const uint8_t *frame, RadioComRxObject *object);

/* Entry of every received frame (9 + L bytes), on the receive thread. */
void RadioCom_NewPacketArrived(const uint8_t *frame);

/* For a test tool: exchanges a raw frame (size bytes) with the chip; 1 with
 * an answer frame in answer (room for RADIOCOM_FRAME_MAX), 0 without. */
int RadioCom_PipeMessage(const uint8_t *frame, size_t size, uint8_t *answer, uint32_t *answerLength);

#endif /* RADIO_COM_H */
