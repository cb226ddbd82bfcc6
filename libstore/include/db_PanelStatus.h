/*
 * Table `panel_status`: the single row with the panel's persistent status
 * (current user, tamper and battery, programming switches, software-update
 * status, button states, ignore bitmaps, modem counters, power state, mains
 * clocks, log expiry times).
 *
 * The row fills the panel part of the shared panel-state record, which is
 * this record: the nine partition records and the safety events come first,
 * then the ignore bitmaps and the status fields in the table's own order with
 * four run-time fields between them (rcuStatus, learnMode, ledStatus,
 * lastLongPreambleTimeStamp). Fields are named after the column they mirror;
 * the shared record names this member controlPanelStatus.
 */
#ifndef DB_PANELSTATUS_H
#define DB_PANELSTATUS_H

#include "db_PartitionInfo.h"
#include "security_vtl.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

/* ---- Ignore bitmaps ----------------------------------------------------- */

/* The partitions that have an ignore list; full, day, night and FDN share one. */
enum sec_partition_ign : uint32_t {
    PARTITION_IGN_FDN = 0,
    PARTITION_IGN_PERIMETER = 1,
    PARTITION_IGN_ANNEX = 2,
    MAX_PARTITION_IGN = 3, /* no ignore list */
};

/* Bit n (byte n / 8, least significant bit first) stands for global device id n. */
#define IGNORED_DEVICES_BITMAP_BITS 256
#define IGNORED_DEVICES_BITMAP_SIZE (IGNORED_DEVICES_BITMAP_BITS / 8)
#define IGNORED_DEVICES_SIZE (MAX_PARTITION_IGN * IGNORED_DEVICES_BITMAP_SIZE) /* 96 bytes */

/* ---- Modem statistics ----------------------------------------------------- */

/* Two sets of eight counters, permanent first; each set in the order PowerOn,
 * PowerOff, CPIN, SlowCommand, SelfReset, Registration, GPRSAttachment,
 * ResetCounter. */
#define MODEM_STATISTICS_PER_SET 8
#define MODEM_STATISTICS_PERMANENT_FIRST 0
#define MODEM_STATISTICS_PERIODIC_FIRST 8
#define MODEM_STATISTICS_COUNTERS 16

/* ---- The panel part of the shared record ------------------------------------ */

typedef struct {
    partitioninfo_tbl_t partitions[MAX_PARTITION_ID];                       /* by sec_partition; 8 (FDN) has no row */
    safetyEventInfo_s safetyEventInfo[MAX_SAFETY_EVENTS];                   /* written whole by security */
    uint8_t ignoredDevices[MAX_PARTITION_IGN][IGNORED_DEVICES_BITMAP_SIZE]; /* by sec_partition_ign */
    uint8_t currentUserId;
    uint8_t panel_tamper;
    uint8_t panel_batteryStatus; /* flag */
    uint8_t prog90Enable;        /* flag: bench programming on the service port */
    uint8_t prog91Enable;        /* flag: keep prog90Enable in the table */
    uint8_t pad_1749;
    uint16_t rsuStatus; /* software-update status word */
    uint8_t rcuStatus;  /* run-time */
    uint8_t pad_1753;
    uint16_t prevRsuStatus; /* last non-zero rsuStatus */
    uint8_t callSDButtonStatus;
    uint8_t chimeButtonStatus;
    uint8_t installationCompleteIndication; /* flag */
    uint8_t maintenance_modeEnable;         /* flag */
    int32_t lastIUSCountersReset;           /* seconds since the epoch */
    uint32_t learnMode;                     /* run-time; written by periphd only */
    uint16_t modemStatistics[MODEM_STATISTICS_COUNTERS];
    uint32_t ledStatus;           /* run-time */
    uint32_t power_cp_powerState; /* PowerSaveModeState 0..6 */
    uint8_t power_cp_deadBattery; /* flag */
    uint8_t power_cp_lowBattery;  /* flag */
    uint8_t communicationMethodRevert;
    uint8_t power_cp_charging;          /* run-time flag: the panel's battery is being charged */
    int32_t power_cp_chargingStartTime; /* run-time: monotonic seconds when the charging began */
    int64_t system_clock_ac_connected;
    int64_t system_clock_ac_restored;
    uint8_t last_ac_status; /* flag: mains present at the last change */
    uint8_t pad_1833[3];
    int32_t lastACRestore_time;        /* seconds since the epoch */
    int32_t lastLongPreambleTimeStamp; /* seconds since the epoch; run-time */
    int32_t syslogCommInfoExpire_time; /* 0 off, 1 without end, else seconds since the epoch */
    int32_t mqttSystemLogsExpire_time; /* seconds since the epoch, 0 none */
    uint8_t workModeLowPowerMode;      /* flag */
    uint8_t pad_1853[3];
    int32_t lastSeenCellularNetworksReport; /* seconds since the epoch, 0 none */
    uint8_t pad_1860[4];
} panelstatus_tbl_t;

#define PANEL_STATUS_RECORD_SIZE 1864
static_assert(sizeof(panelstatus_tbl_t) == PANEL_STATUS_RECORD_SIZE, "panelstatus_tbl_t is 1864 bytes");
static_assert(alignof(panelstatus_tbl_t) == 8, "panelstatus_tbl_t is 8-aligned");
static_assert(sizeof(panelstatus_tbl_t::safetyEventInfo) == SAFETY_EVENT_BLOCK_SIZE, "1000 bytes of events");
static_assert(sizeof(panelstatus_tbl_t::ignoredDevices) == IGNORED_DEVICES_SIZE, "three bitmaps of 256 bits");
static_assert(offsetof(panelstatus_tbl_t, partitions) == 0, "partitions at 0");
static_assert(offsetof(panelstatus_tbl_t, safetyEventInfo) == 648, "safetyEventInfo at 648");
static_assert(offsetof(panelstatus_tbl_t, ignoredDevices) == 1648, "ignoredDevices at 1648");
static_assert(offsetof(panelstatus_tbl_t, currentUserId) == 1744, "currentUserId at 1744");
static_assert(offsetof(panelstatus_tbl_t, panel_tamper) == 1745, "panel_tamper at 1745");
static_assert(offsetof(panelstatus_tbl_t, panel_batteryStatus) == 1746, "panel_batteryStatus at 1746");
static_assert(offsetof(panelstatus_tbl_t, prog90Enable) == 1747, "prog90Enable at 1747");
static_assert(offsetof(panelstatus_tbl_t, prog91Enable) == 1748, "prog91Enable at 1748");
static_assert(offsetof(panelstatus_tbl_t, pad_1749) == 1749, "pad_1749 at 1749");
static_assert(offsetof(panelstatus_tbl_t, rsuStatus) == 1750, "rsuStatus at 1750");
static_assert(offsetof(panelstatus_tbl_t, rcuStatus) == 1752, "rcuStatus at 1752");
static_assert(offsetof(panelstatus_tbl_t, pad_1753) == 1753, "pad_1753 at 1753");
static_assert(offsetof(panelstatus_tbl_t, prevRsuStatus) == 1754, "prevRsuStatus at 1754");
static_assert(offsetof(panelstatus_tbl_t, callSDButtonStatus) == 1756, "callSDButtonStatus at 1756");
static_assert(offsetof(panelstatus_tbl_t, chimeButtonStatus) == 1757, "chimeButtonStatus at 1757");
static_assert(offsetof(panelstatus_tbl_t, installationCompleteIndication) == 1758,
              "installationCompleteIndication at 1758");
static_assert(offsetof(panelstatus_tbl_t, maintenance_modeEnable) == 1759, "maintenance_modeEnable at 1759");
static_assert(offsetof(panelstatus_tbl_t, lastIUSCountersReset) == 1760, "lastIUSCountersReset at 1760");
static_assert(offsetof(panelstatus_tbl_t, learnMode) == 1764, "learnMode at 1764");
static_assert(offsetof(panelstatus_tbl_t, modemStatistics) == 1768, "modemStatistics at 1768");
static_assert(offsetof(panelstatus_tbl_t, ledStatus) == 1800, "ledStatus at 1800");
static_assert(offsetof(panelstatus_tbl_t, power_cp_powerState) == 1804, "power_cp_powerState at 1804");
static_assert(offsetof(panelstatus_tbl_t, power_cp_deadBattery) == 1808, "power_cp_deadBattery at 1808");
static_assert(offsetof(panelstatus_tbl_t, power_cp_lowBattery) == 1809, "power_cp_lowBattery at 1809");
static_assert(offsetof(panelstatus_tbl_t, communicationMethodRevert) == 1810, "communicationMethodRevert at 1810");
static_assert(offsetof(panelstatus_tbl_t, power_cp_charging) == 1811, "power_cp_charging at 1811");
static_assert(offsetof(panelstatus_tbl_t, power_cp_chargingStartTime) == 1812, "power_cp_chargingStartTime at 1812");
static_assert(offsetof(panelstatus_tbl_t, system_clock_ac_connected) == 1816, "system_clock_ac_connected at 1816");
static_assert(offsetof(panelstatus_tbl_t, system_clock_ac_restored) == 1824, "system_clock_ac_restored at 1824");
static_assert(offsetof(panelstatus_tbl_t, last_ac_status) == 1832, "last_ac_status at 1832");
static_assert(offsetof(panelstatus_tbl_t, pad_1833) == 1833, "pad_1833 at 1833");
static_assert(offsetof(panelstatus_tbl_t, lastACRestore_time) == 1836, "lastACRestore_time at 1836");
static_assert(offsetof(panelstatus_tbl_t, lastLongPreambleTimeStamp) == 1840, "lastLongPreambleTimeStamp at 1840");
static_assert(offsetof(panelstatus_tbl_t, syslogCommInfoExpire_time) == 1844, "syslogCommInfoExpire_time at 1844");
static_assert(offsetof(panelstatus_tbl_t, mqttSystemLogsExpire_time) == 1848, "mqttSystemLogsExpire_time at 1848");
static_assert(offsetof(panelstatus_tbl_t, workModeLowPowerMode) == 1852, "workModeLowPowerMode at 1852");
static_assert(offsetof(panelstatus_tbl_t, pad_1853) == 1853, "pad_1853 at 1853");
static_assert(offsetof(panelstatus_tbl_t, lastSeenCellularNetworksReport) == 1856,
              "lastSeenCellularNetworksReport at 1856");
static_assert(offsetof(panelstatus_tbl_t, pad_1860) == 1860, "pad_1860 at 1860");

/* ---- Operations (libstore, db_PanelStatus.cpp) ------------------------------ */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the panel_status row into controlPanelStatus of the area as the
 * caller mapped it. The panel part is cleared first, except the partition
 * records, which keep their values (state 0 would read as an alarm) until
 * partition_info reloads them. 0 also without a row; 19 when the row has an
 * unknown column (the known ones are taken); 2 for a NULL area. */
uint32_t vtldb_getPanelStatus(struct shared_memory_s *area);

/* Logs the status fields at level 30000, with the caller's label when one is
 * given. */
void vtldb_panelstatusTbl_print(const struct shared_memory_s *area, const char *caller);

/* Stores the software-update status (and, when it is not 0, the previous
 * status) in the shared area; with save set also in the row. 0; 2 without a
 * shared area; 45 when the database refused. */
uint32_t vtldb_setRsuStatus(uint16_t status, uint8_t save);

/* Reads panel_bootReason into *out (left with its first byte 0 when there is
 * no row). The access layer's result. */
uint32_t vtldb_getPanelRebootReason(uint32_t *out);

/* Writes the system event "BootReason:=<name>" and stores the reason in the
 * row; the shared area is not changed. The statement's result. */
uint32_t vtldb_updatePanelRebootReason(uint32_t reason);

/* Stores the three ignore bitmaps of the shared area in the row (length
 * 0x00C1 and the 96 bytes). 0; 16 when the database refused; 2 without a
 * shared area. */
uint32_t vtldb_saveIgnoredDevicesInDb(void);

/* Stores the power state and the two battery flags in the shared area and the
 * row, and batteryState in the run-time battery state (shared area only).
 * The statement's result; 2 without a shared area. */
uint32_t vtldb_updatePowerBatteryState(uint32_t powerState, uint8_t lowBattery, uint8_t deadBattery,
                                       uint8_t batteryState);

/* Stores the communication method to return to after ITS. The statement's
 * result; 1 without a shared area. */
uint32_t vtldb_updateCommMethodRevert(uint8_t value);

/* One-column setters: the shared field first, then the row. The statement's
 * result (80000 "SQL error is %d. SQL query is %s" on failure); 2 without a
 * shared area. */
uint32_t vtldb_updateACConnectedSystemClock(int64_t clock);
uint32_t vtldb_updateACRestoredSystemClock(int64_t clock);
uint32_t vtldb_updateLastAcStatus(uint8_t status);
uint32_t vtldb_updateLastACRestoreTime(void); /* now */
uint32_t vtldb_updateSyslogCommInfoExpireTime(int32_t time);
uint32_t vtldb_updateMqttSystemLogsExpireTime(int32_t time);
uint32_t vtldb_updateWorkModeLowPowerMode(uint8_t enabled);

#ifdef __cplusplus
}
#endif

#endif /* DB_PANELSTATUS_H */
