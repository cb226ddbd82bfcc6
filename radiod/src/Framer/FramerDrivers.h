/*
 * The SPI transport's thread and its drivers: the event queue "/FramerQ",
 * the send-and-acknowledge and receive exchanges, the SPI driver over
 * spidev and the GPIO driver (its pin list is empty on this board). Nothing
 * in radiod starts them; the exchanges run over a link that tests replace.
 */
#ifndef RADIOD_FRAMER_DRIVERS_H
#define RADIOD_FRAMER_DRIVERS_H

#include "Framer/Framer.h"

#include <stdint.h>

/* ---- SPI driver ---------------------------------------------------------- */

typedef struct {
    int master; /* only a master is supported */
    uint32_t speedHz;
    int noChipSelect;
    uint8_t mode;
    uint8_t bitsPerWord;
} SpiDrv_Setup;

/* The transport's set-up: master, 3,900,000 Hz, mode 1, 8 bits. */
extern const SpiDrv_Setup spi_init;

/* A handle (>= 0), or -1: a slave set-up, a port without a device (the
 * port table is empty on this board) or a device that refuses a setting. */
int SpiDrv_Open(uint32_t port, const SpiDrv_Setup *setup);
/* One full-duplex transfer; 1 when the whole length was transferred. */
int SpiDrv_Transaction(int handle, uint8_t *receive, const uint8_t *transmit, uint32_t length);

/* ---- GPIO driver (no pins on this board) ----------------------------------- */

int GpioDrv_Open(void);
void GpioDrv_SetPin(uint32_t pin);
void GpioDrv_ClearPin(uint32_t pin);
int GpioDrv_GetPin(uint32_t pin);
int GpioDrv_RegisterGpioInterrupt(uint32_t pin, void (*handler)(void));
void GpioDrv_EnableGpioInterrupt(uint32_t pin);
void GpioDrv_DisableGpioInterrupt(uint32_t pin);
int GpioDrv_ClearGpioInterrupt(int value);

/* Sysfs GPIO ("/sys/class/gpio" on the board's root); no caller. */
int gpio_export(int gpio);
int gpio_unexport(int gpio);
int gpio_direction(int gpio, int direction); /* 2 high, 1 out, else in */
int gpio_setedge(int gpio, int rising, int falling);
int gpio_getfd(int gpio);
int gpio_read(int gpio);
int gpio_write(int gpio, int value);

/* ---- the exchanges ------------------------------------------------------------- */

/* How the thread reaches the chip: one full-duplex transfer and the two
 * handshake waits (0 on success). */
typedef struct {
    int (*transfer)(uint8_t *receive, const uint8_t *transmit, uint32_t length);
    int (*waitReady)(void);
    int (*waitNotReady)(void);
} FramerLink;

void Framer_SetLink(const FramerLink *link);
int Framer_SpiSend(const uint8_t *frame, uint32_t length);
int Framer_SpiRead(uint8_t *buffer, uint32_t length);
/* Reads the 3-byte start, then the rest of the announced length. */
int Framer_SpiReadLengthAndReceive(uint8_t *buffer, uint32_t room, uint32_t *length);
int Framer_CommonSendAck(void);
int Framer_CommonSendNack(void);
int Framer_CommonSendRead(void);
/* Sends a frame and reads the 11-byte answer: 0, 4, 8, 9, 21 or 23. */
int Framer_ThreadMgrSendAndWaitForAck(const uint8_t *frame, uint32_t length);
/* A transfer the slave asked for: read, validate, ack or nack; the frame in
 * buffer. 0, 5, 6, 8 or 20. */
int Framer_ThreadMgrReceive(uint8_t *buffer, uint32_t room, uint32_t *length);

/* The event queue "/FramerQ" and the transmit buffer's mutex; 0, 18 or 19. */
int Framer_PortInitEventMechanism(void);
/* A command (type 0) or response (type 1) queued for the thread: 0, 9, 10
 * or 20. */
int Framer_ApiSendCommand(const FramerRequest *request);
int Framer_ApiSendResponse(const FramerRequest *request);
/* The thread's work on one queued event (kind 0 send, 1 receive); the
 * caller (the thread) ends the program on a failure. */
int Framer_ThreadMgrHandleEvent(const uint8_t *event, uint32_t size);
/* The queue, the mutex and the thread, which opens the SPI port and waits
 * for the slave before it reports ready (this board has no port: the
 * thread idles and this call never returns, which is why nothing calls it). */
int Framer_ApiInit(void);
/* The radio adapter: a link frame to the chip as a command with header
 * bytes 0, 0, 8, 2; 0 or -1 ("RF fail send"). */
int RfFramer_SendCmdToRadio(const uint8_t *frame, uint32_t length);
/* Takes the next event of the queue: 0 and its bytes, or -1. */
int Framer_PortWaitEvent(uint8_t *event, uint32_t room, uint32_t *size);

#endif /* RADIOD_FRAMER_DRIVERS_H */
