/*
 * Cellular, SIM, network and Wi-Fi status: what cellnetd learns of the modem
 * and the Wi-Fi manager of its link, published through the shared area
 * (noDBParameters and the link state of wifi) so that every program reads it
 * there; the two cellular settings and the reconnect-to-last-operator setting
 * that also go to panel_config; and the last-provider file, which keeps the
 * last serving network across reboots.
 *
 * The modem and Wi-Fi setters change the shared area only. Setters without a
 * writable area change nothing and answer 2.
 */
#ifndef SHMEM_CELLULAR_H
#define SHMEM_CELLULAR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The last-provider file: three lines, each ended by a line feed: MCC, MNC
 * and the ICCID of the SIM in use when they were written. */
#define VTLDB_LAST_PROVIDER_FILE "/data/vtl/tmp/last_mcc_mnc.txt"

/* Buffers of vtldb_getLastProviderMccMnc: 4 characters and the terminator. */
#define VTLDB_LAST_PROVIDER_CODE_SIZE 5

/* Radio technology class (_radioTech). */
typedef enum {
    NOT_ATTACHED = 0,
    G2_ATTACHED = 1,
    G3_ATTACHED = 2,
    G4_ATTACHED = 3,
} radioTechClass_e;

/* Detailed radio technology (_radioTechDetailed) 1 to 18; 18 when the modem
 * is not registered. */
#define RADIO_TECH_DETAILED_NONE 18

/* Category of the signal report in the system log. */
#define CELLULAR_SIGNAL_REPORT_CATEGORY 36

/* ---- Modem and SIM (shared area only) ------------------------------------ */

uint32_t vtldb_updateCellularNetworkRegistrationFlag(uint8_t flag);

/* _iccid: the leading decimal digits of text (at most 20), right-aligned
 * behind '0' characters. 4 when text does not start with a digit (logged at
 * 30000); 2 for a NULL text or without the area. */
uint32_t vtldb_updateICCID(const char *text);

/* _imei: the first 15 characters of the caller's IMEI text (a shorter text
 * leaves the rest zero). 2 for a NULL text or without the area. */
uint32_t vtldb_updateIMEI(const char *imei);

uint32_t vtldb_updateModuleSoftwareVersion(uint32_t number);
uint32_t vtldb_updateSimCardAvailable(uint8_t flag);

/* _simMcc and _simMnc, at most 4 characters each. 2 for a NULL argument or
 * without the area. */
uint32_t vtldb_updateSimProviderCodesInShmem(const char *mcc, const char *mnc);

/* _providerMcc and _providerMnc (at most 4 characters each), then the
 * last-provider file is written anew with them and the first 20 characters of
 * _iccid (a file that cannot be written is skipped). A NULL or empty argument
 * changes nothing and answers 0; 2 without the area. */
uint32_t vtldb_updateProviderCodesInShmem(const char *mcc, const char *mnc);

/* The signal report: stores method, value and rsrp; for an rssi other than 0
 * also the CSQ level (rssi 0 to 31 as it is, 100 to 191 as (rssi - 98) / 3,
 * any other value 0) and writes one system-log record of category 36 through
 * LOG_system_event_CS. 0; 2 without the area. */
uint32_t vtldb_updateCSQLevel(int32_t rssi, uint8_t qualityValue, uint8_t qualityMethod, int16_t rsrp);

/* _radioTech (the class of technology when registered, else NOT_ATTACHED)
 * and _radioTechDetailed (technology when registered, else 18). When the
 * panel is installed as a battery bank that is started and the class
 * changed, publishes MIREL_MQTT_COMMAND_NEW_EVENT (supplyd_vtl.h) with the
 * class before the change, sender "Messenger", through the process's broker
 * connection. 0; 2 without the area. */
uint32_t vtldb_updateRadioTechnologyInShmem(uint32_t technology, uint8_t registered);

/* _radioTechForVci = _radioTech and _radioTechForVciSaved = 1 (logged). */
void vtldb_saveRadioTechForVCI(void);

uint32_t vtldb_updateVoiceOperationModeInShmem(uint32_t mode);

/* Reads the last-provider file into mcc and mnc (buffers of
 * VTLDB_LAST_PROVIDER_CODE_SIZE bytes). 0 when its MCC and MNC lines are
 * valid and its SIM line is the SIM now in use (_iccid); 1 when it was
 * invalid or written for another SIM (the file is then deleted); 70 when
 * there is no file; 2 for a NULL buffer or without the area. A line the file
 * lacks is not checked. */
uint32_t vtldb_getLastProviderMccMnc(char *mcc, char *mnc);

/* Removes the last-provider file: 0, or 1 when it could not be removed. */
uint32_t vtldb_deleteLastProviderMccMnc(void);

/* ---- Cellular settings (shared area and panel_config) ------------------- */

/* Shared field first (at most 19 characters), then the column; the
 * statement's result. 45 for a NULL text, 2 without the area. */
uint32_t vtldb_updateSimCenter(const char *text);

/* Database first: the column, then, when it was written, the shared field
 * (at most 19 characters); the statement's result. 45 for a NULL text, 2
 * without the area. */
uint32_t vtldb_programSimPhoneNumber(const char *text);

/* Database first: 0; 16 when the statement failed (the shared flag is left
 * as it was); 2 without the area (the row is written then, and the next fill
 * of the area takes it from there). */
uint32_t vtldb_updateConnectToLastConnectedCellularOperator(uint8_t flag);

/* The flag through the read-only mapping; 0 without it. */
uint8_t vtldb_isConnectToLastConnectedCellularOperator(void);

/* ---- Wi-Fi link state (wifi) --------------------------------------------- */

/* Set: wifiConnected = 1. Clear: wifiConnected = 0, wifiHasIp = 0, wifiRssi
 * unknown (-9999). */
uint32_t vtldb_wifi_update_connected(uint8_t flag);
uint32_t vtldb_wifi_update_has_ip(uint8_t flag);

/* wifiRssi: below -9998 stored as -9999, 0 or more as 0. */
uint32_t vtldb_wifi_update_rssi(int32_t value);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_CELLULAR_H */
