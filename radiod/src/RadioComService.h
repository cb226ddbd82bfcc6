/*
 * The service layer of the radio-chip link: the UART, its transmit lock and
 * the receive thread that cuts the byte stream into link frames.
 */
#ifndef RADIO_COM_SERVICE_H
#define RADIO_COM_SERVICE_H

#include "UartDrv/UartDrv.h"

#include <stdint.h>

/* Reads count bytes (at most 256) from the link; fewer when they did not come. */
typedef const uint8_t *(*RadioComReadFn)(void *context, uint32_t count, uint32_t *received);
/* Cuts one link frame from the byte stream into frame (room for 265 bytes):
 * 1 with a frame, 0 when the bytes read were not one (logged; the caller
 * reads on, which resynchronises on the next delimiter). */
int RadioComService_ReadFrame(RadioComReadFn read, void *context, uint8_t *frame);
/* 1 when the UART is open and the transmit lock exists. */
int RadioComService_Init(const UartDrv_Settings *settings);
/* Starts the receive thread "uartRxThread"; 1 on success. */
int RadioComService_Open(void);
/* Ends the receive thread (woken, joined) and closes the UART; sends fail
 * from then on. Nothing on an unopened link. For a process that keeps
 * running after its chip (a test): the board's radiod reads its UART to the
 * end, and ends when the UART hangs up. */
void RadioComService_Close(void);
/* Writes one frame under the transmit lock; 1 when written. */
int RadioComService_SendPacket(const uint8_t *frame, uint32_t length);

#endif /* RADIO_COM_SERVICE_H */
