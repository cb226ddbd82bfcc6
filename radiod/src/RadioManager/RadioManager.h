/*
 * Radio operations (transmission with the chip's back-pressure, the
 * constant-data broadcast, jamming threshold, Sigfox parameters, the
 * packet-error-rate test, the radio mode) and the handler of everything the
 * chip sends unasked (radio messages, events, logs, power, tamper).
 */
#ifndef RADIO_MANAGER_H
#define RADIO_MANAGER_H

#include "RadioCom/RadioCom.h"

#include <stdint.h>

#define SIGFOX_PARAMS_SIZE 20
#define SIGFOX_PARAMS_OBJECT_SIZE 24
#define SIGFOX_RADIO_FREQUENCY 868130000u
#define TX_FIFO_FULL_MAX_RETRIES 155
#define TX_FIFO_FULL_RETRY_MS 40

/* Sets object 1.1 with the transmit object, retrying while the chip's
 * transmit queue is full; 1 sent, 0 failed (reported to periphd). */
int RadioManager_RfSendMsg(uint8_t *object);
/* A set that retries on a full transmit queue; 1 or 0. */
int SetObjectWithRetry(uint8_t container, uint8_t object, const uint8_t *payload, uint32_t length);
/* Sends periphd the failed-transmission event of a transmit object. */
int RadioManager_HandleFailedSendRfMessage(const uint8_t *object);
/* The panel's constant-data message (start-up). */
int RadioManager_RfSendConstDataMsg(void);
/* Builds it into object; its length. */
uint32_t RadioManager_BuildConstDataMsg(uint8_t *object);
void RadioManager_HandleSetJammingThreshold(void);
/* parameters: 20 bytes, or null with keepCached. 1 on success. */
int RadioManager_HandleSigfoxUpdateParams(const uint8_t *parameters, int keepCached);
int RadioManager_HandleSetRadioMode(uint8_t mode);

int RadioManager_IsPERTest(void);
void RadioManager_IncreasePERCounter(void);
void RadioManager_SendPERResponse(uint32_t protocol);
void RadioManager_StartPERTest(uint32_t expected);
uint32_t RadioManager_PERReceived(void);
uint32_t RadioManager_PERExpected(void);

/* A text to the service port. */
void RadioManager_SendToServicePort(const char *text);

/* The object handler of the chip link (object thread). */
void RadioComObjectArrived(const RadioComRxObject *object, int isGet);
void handleRfEvent(const RadioComRxObject *object);
void handleInterfererIndication(uint8_t state);
void JAMMING_RSSI_SYSTEM_LOG_PRINT(const uint8_t *samples);
void sendPowerUpdate(uint8_t status);
void sendBatteryUpdate(uint8_t level);
void sendBatteryInfoUpdate(const uint8_t *batteryRecord);
const char *PowerStatusToString(uint8_t status);
const char *RfEventToString(uint8_t code);

#endif /* RADIO_MANAGER_H */
