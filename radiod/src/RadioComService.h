/*
 * The service layer of the radio-chip link: the UART, its transmit lock and
 * the receive thread that cuts the byte stream into link frames.
 */
#ifndef RADIO_COM_SERVICE_H
#define RADIO_COM_SERVICE_H

#include "UartDrv/UartDrv.h"

#include <stdint.h>

/* 1 when the UART is open and the transmit lock exists. */
int RadioComService_Init(const UartDrv_Settings *settings);
/* Starts the receive thread "uartRxThread"; 1 on success. */
int RadioComService_Open(void);
/* Writes one frame under the transmit lock; 1 when written. */
int RadioComService_SendPacket(const uint8_t *frame, uint32_t length);

#endif /* RADIO_COM_SERVICE_H */
