/*
 * The radio chip's UART: raw 8N1 at the configured speed, reads that return
 * after 0.1 s with whatever arrived.
 */
#ifndef UART_DRV_H
#define UART_DRV_H

#include <stddef.h>
#include <stdint.h>

#define UART_DRV_PATH_SIZE 30
#define UART_DRV_RX_MAX 256
#define UART_DRV_BAUD_921600 0x1007u /* B921600 */

typedef struct {
    uint32_t baudCode;
    char path[UART_DRV_PATH_SIZE]; /* the system path, "/dev/ttyHSL0" */
} UartDrv_Settings;

/* Opens and configures the UART named by the settings (resolved on the
 * board); 1 on success, 0 otherwise. The port index is not used. */
int UartDrv_Open(int port, const UartDrv_Settings *settings);
/* The handle of the open UART, -1 before. */
int UartDrv_Handle(void);
/* Reads exactly count bytes (at most 256) into the driver's buffer and
 * returns it with the number read in *received (fewer after a 1 s pause in
 * the middle of the count). No handle or a read error ends the program.
 * It sleeps until bytes arrive: without a time-out before the count's first
 * byte, in 0.1 s slices after it. */
const uint8_t *UartDrv_Rx(int handle, uint32_t count, uint32_t *received);
/* Called by UartDrv_Rx before each wait for bytes, on the reading thread:
 * moves work the reader holds back on, and returns a descriptor to wait on
 * for room (poll's POLLOUT) while some is still held, or -1. */
typedef int (*UartDrv_WaitHook)(void);
void UartDrv_SetWaitHook(UartDrv_WaitHook hook);
/* Wakes a reader inside UartDrv_Rx, which returns with what it has; every
 * later read returns at once with nothing, until UartDrv_Close. */
void UartDrv_Stop(void);
/* Closes the UART (its reader stopped and gone first); the handle is -1
 * again. The board's radiod keeps its UART to the end; a test process that
 * keeps running after its chip closes it. */
void UartDrv_Close(void);
/* 1 when every byte was written, 4 otherwise. */
int UartDrv_Tx(int handle, const uint8_t *bytes, uint32_t length);
void UartDrv_FlushRx(void);
int UartDrv_RegisterHandle(int handle);

#endif /* UART_DRV_H */
