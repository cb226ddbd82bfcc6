/*
 * The operations behind radiod's command codes that are not transmissions:
 * time slots and encryption, the chip's test objects, transmit power and
 * carrier wave, pending addresses, reload and shutdown, GPIO and LEDs, the
 * chip watchdog, beacons, jamming logs, Sigfox and the bench tests. Bench
 * answers go to the service port as text; raw test results to
 * "Process/UNITTEST_RF_MANAGER".
 */
#ifndef RADIO_OPERATIONS_H
#define RADIO_OPERATIONS_H

#include "radiod_vtl.h"

#include <stdint.h>

int RadioManager_HandleRfDataSessionConfigMsg(const S_Radiod_GtsRequest &request);
int RadioManager_HandleRfExtendedGts(const S_Radiod_GtsRequest &request);
int RadioManager_HandleEstablishEncryption(const uint8_t *data);
int RadioManager_HandleTestModeRequest(const uint8_t *request, uint32_t length);
int RadioManager_HandleTestModeSetObject(const uint8_t *data, uint32_t length);
int RadioManager_HandleTestModeGetObject(const uint8_t *data, uint32_t length);
int RadioManager_HandleSetTxPowerReq(int8_t power);
int RadioManager_HandleGetTxPowerReq(void);
int RadioManager_HandleCarrierWaveReq(const uint8_t *data);
/* Toggles the carrier every second; with repeat it returns only once the
 * carriers stop (RadioManager_StopPeriodicCarriers). */
void RadioManager_HandleRfCwPeriodicOnOff(const uint8_t *data, int repeat);
/* The periodic carrier on a thread of its own ("rfCarrier"), so the command
 * thread keeps serving; it runs until the carriers stop. 1 when started. */
int RadioManager_StartPeriodicCarrier(const uint8_t *data);
/* Ends every periodic carrier (woken from its pause) and waits, bounded, for
 * their threads to return: before the link to the chip closes. Until
 * RadioManager_AllowPeriodicCarriers no carrier starts. */
void RadioManager_StopPeriodicCarriers(void);
/* Carriers may start again (the link to the chip opens again); one started
 * before the last stop still ends at its next pause. */
void RadioManager_AllowPeriodicCarriers(void);
int RadioManager_HandleSetListPendingAddress(const uint8_t *data);
int RadioManager_HandleReloadConfigurationFromDbReq(void);
void RadioManager_HandleSetShutdown(void);
int32_t RadioManager_UARTPrintOffsetRatioFromCC(void);
int RadioManager_SetCcGpio(uint8_t gpio, uint8_t level);
int RadioManager_HandleLedsConfigure(const uint8_t *data);
int RadioManager_WatchdogKeepAlive(void);
int RadioManager_WatchdogSetLongerInterval(void);
int RadioManager_PeriodicBeaconFilter(int disable);
void RadioManager_HandleVirtualBeaconCtrl(uint8_t value);
void RadioManager_HandleJammingLogs(uint8_t value);
int RadioManager_HandleSigfoxMsg(const uint8_t *message, uint32_t length);
int RadioManager_HandleSigfoxCw(const uint8_t *data, int on);
int RadioManager_HandleSigfoxTestMode(char mode);
int RadioManager_HandlePg90GetSigfoxLibVersion(void);
int RadioManager_HandlePg90GetBackgroundRssi(void);
int RadioManager_HandlePg90TestExternalFlash(void);
void RadioManager_PrintPERTestCounter(uint32_t expected, uint32_t received);

#endif /* RADIO_OPERATIONS_H */
