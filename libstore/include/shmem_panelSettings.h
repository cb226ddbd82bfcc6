/*
 * Panel-wide options that seriald, the bench commands, frontd, upkeepd and
 * the messenger switch: the PG90 and PG91 programming switches, the serial
 * baud-rate and forced-reboot flags, the power-saving state, the entry and
 * exit delays, and single options of panel_config and panel_status.
 *
 * PG90 enables the bench protocol of the service port; PG91 decides whether
 * PG90 is kept in the database (and so survives a restart). With PG91 off the
 * stored PG90 is 0, so after the next fill PG90 starts off.
 *
 * The one-field setters store the shared field, then the column (bound
 * value); a failed statement is logged and leaves the field.
 */
#ifndef SHMEM_PANELSETTINGS_H
#define SHMEM_PANELSETTINGS_H

#include "db_PanelConfig.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Programming switches (panel_status) ---------------------------------- */

/* The shared switch; the column too while PG91 is on. */
uint32_t vtldb_setProgram90(uint8_t value);
/* The shared PG91 switch; the row gets PG91 and PG90 (the shared PG90 when
 * PG91 is on, else 0). The shared PG90 is left as it is. */
uint32_t vtldb_setProgram91(uint8_t value);

/* ---- Run-time flags (shared area only; 2 without it) ---------------------- */

uint32_t vtldb_setBaudRateLevel(uint8_t level);
uint32_t vtldb_setBaudRateChanged(uint8_t flag);
uint8_t vtldb_getBaudRateChanged(void); /* 0 without the area */
uint32_t vtldb_setRssiReportJammingState(uint8_t state);
uint32_t vtldb_setCancelForceReboot(uint8_t flag);
uint8_t vtldb_getCancelForceReboot(void); /* 0 without the area */

/* The power state, with the current battery flags and battery state
 * (vtldb_updatePowerBatteryState's result). */
uint32_t vtldb_updatePowerSavingModeActive(uint32_t state);

/* ---- One-field setters ---------------------------------------------------- */

uint32_t vtldb_setEntryExitBeepsInPanel(uint8_t flag);
uint32_t vtldb_setSilentPanic(uint8_t flag);
uint32_t vtldb_setUnlockButtonDurationAfterDisarm(uint16_t value);
uint32_t vtldb_setlinkedDanalockForUnlock(uint8_t value);
/* The statement's result; 2 without the area. */
uint32_t vtldb_enableMagneticsEvents(uint8_t flag);
uint32_t vtldb_enableLed(uint8_t flag);
uint32_t vtldb_updateUartpKeepAlivePrintPeriod(uint8_t seconds);
uint32_t vtldb_enableDrTevkoHomeSolution(uint8_t value);
uint32_t vtldb_updateSDButtonStatus(uint8_t value);
/* No statement when the field already holds the value. */
uint32_t vtldb_updateChimeButtonStatus(uint8_t value);
uint32_t vtldb_updateInstallationCompleteIndication(uint8_t value);

/* ---- Delays --------------------------------------------------------------- */

/* The four delays and the four security-timer records of delays, the ringing
 * duration and the siren duration, in the area, panel_config and sec_timers.
 * A delay or siren duration of 0: 4, nothing changes. A refused statement:
 * 17. */
uint32_t vtldb_updateTimerDelay(timerDelay_s delays, uint16_t ringingDuration, uint8_t sirenDuration);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_PANELSETTINGS_H */
