/*
 * The SPI transport's thread and its drivers: the event queue "/FramerQ",
 * the send-and-acknowledge and receive exchanges, the SPI driver over
 * spidev and the GPIO driver. Both drivers reach the board through its seams
 * (board_seams.h), where this board has no SPI port and no lines; nothing in
 * radiod starts the transport. A simulated slave (sim/SpiSlaveSim.h) gives
 * the seams a port and lines.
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
 * port table is empty on this board) or a device that refuses a setting. A
 * speed read back that differs from the one asked is logged. */
int SpiDrv_Open(uint32_t port, const SpiDrv_Setup *setup);
/* One full-duplex transfer; 1 when the whole length was transferred. */
int SpiDrv_Transaction(int handle, uint8_t *receive, const uint8_t *transmit, uint32_t length);

/* ---- GPIO driver: the board's lines (board_seams.h: none on this board) --- */

/* The pin list: line numbers, ended by GPIO_PIN_LIST_END (first entry on
 * this board). */
#define GPIO_PIN_LIST_END 0xFFFFFFFFu
extern const uint32_t gpioPinConfigs[];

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
/* Reads the value, waits for an edge (an exception on the value file), and
 * gives the value read after it; -1 when the file cannot be used. */
int gpio_select(int gpio);

/* ---- the exchanges -------------------------------------------------------- */

/* Each exchange waits (600 ms at most) for the slave-ready line to read 0,
 * then, chip select low, runs its transfers through the SPI driver, and
 * waits (600 ms at most) for the slave-ready interrupt that says the slave
 * took them: 0, 7 (a wait failed), 14 (a transfer failed). */
int Framer_SpiSend(const uint8_t *frame, uint32_t length);
int Framer_SpiRead(uint8_t *buffer, uint32_t length);
/* Reads the 3-byte start, then the rest of the announced length, in one
 * exchange: 0, 7, 14, 15, 16 or 20 (announced past room or 256). A start
 * without STX ends the exchange there with a length of 3, for validation
 * to refuse. */
int Framer_SpiReadLengthAndReceive(uint8_t *buffer, uint32_t room, uint32_t *length);
/* The slave-ready line's waits: for its ready level, for its interrupt. */
int Framer_SpiWaitForSlaveReadyState(void);
int Framer_SpiWaitForSlaveNotReadyState(void);
/* Opens the SPI port of the radio chip: 0 or 12. */
int Framer_SpiInit(void);
/* Register and enable the two interrupts: slave ready sets the flag the
 * exchanges wait for, slave request queues a receive event. */
int Framer_SpiInitSlaveReadyInterrupt(void);
int Framer_PortInitSlaveRequestInterrupt(void);
/* Reset pulse (50 ms) and the slave's first signal and ready level: 0 or 7. */
int Framer_ThreadMgrSlaveHandshake(void);
int Framer_CommonSendAck(void);
int Framer_CommonSendNack(void);
int Framer_CommonSendRead(void);
/* Sends a frame and reads the 11-byte answer: 0, 4, 8, 9, 21 or 23. */
int Framer_ThreadMgrSendAndWaitForAck(const uint8_t *frame, uint32_t length);
/* A transfer the slave asked for: read, validate, ack or nack; the frame in
 * buffer. 0, 5, 6, 8 or 20. */
int Framer_ThreadMgrReceive(uint8_t *buffer, uint32_t room, uint32_t *length);

/* ---- event queue, transmit buffer, thread ------------------------------------ */

/* The event queue "/FramerQ" and the transmit buffer's mutex; 0, 18 or 19. */
int Framer_PortInitEventMechanism(void);
/* Queues an event (waiting for room, or not at all): 0 or 10. */
int Framer_PortPutMail(const uint8_t *event, uint32_t size, int wait);
/* Takes the next event of the queue: 0 and its bytes, or -1. */
int Framer_PortWaitEvent(uint8_t *event, uint32_t room, uint32_t *size);
/* The transmit buffer (an event's room): taken with the slave-request
 * interrupt off and the mutex held, released in the reverse order. */
uint8_t *Framer_PortGetLocalBuffer(void);
int Framer_PortAcquireLocalTxBuffer(void);
void Framer_PortReleaseLocalTxBuffer(void);
/* Failures counted by the queue functions since the thread started. */
uint32_t Framer_PortPutMailFailures(void);
uint32_t Framer_PortWaitEventFailures(void);
/* A command (type 0) or response (type 1) queued for the thread: 0, 9, 10
 * or 20. */
int Framer_ApiSendCommand(const FramerRequest *request);
int Framer_ApiSendResponse(const FramerRequest *request);
/* The thread's work on one queued event (kind 0 send, 1 receive); the
 * thread ends the program on a failure. */
int Framer_ThreadMgrHandleEvent(const uint8_t *event, uint32_t size);
/* Clears the counters, starts the thread and waits until it is ready: 0 or
 * -1. */
int Framer_ThreadMgr_Init(void);
/* The queue, the mutex and the thread, which opens the SPI port and does
 * the slave handshake before it reports ready: 0 or -1. Without a port (the
 * board's table is empty) the thread idles and this never returns, which is
 * one reason nothing in radiod calls it. */
int Framer_ApiInit(void);

/* ---- the radio adapter ----------------------------------------------------- */

/* A link frame to the chip as a command with header bytes 0, 0, 8, 2; 0 or
 * -1 ("RF fail send"). */
int RfFramer_SendCmdToRadio(const uint8_t *frame, uint32_t length);
/* Sends and waits (at most timeoutMs) for the chip's response: 0 and the
 * response's link frame in copy (when given), handed to the link unless
 * keep is set; -1 ("RF fail send", "RfDrv framer TO"). */
int RfFramer_SendCmdToRadioAndWait(const uint8_t *frame, uint32_t length, uint8_t *copy, int keep, uint32_t timeoutMs);

#endif /* RADIOD_FRAMER_DRIVERS_H */
