/*
 * Table `partition_info`: the arming state and arming statistics of the
 * partitions 0 to 7, kept across restarts.
 *
 * The shared panel-state record holds nine partition records, indexed by
 * sec_partition; records 0 to 7 mirror the rows of this table, record 8 (FDN)
 * lives only in the shared area. Security passes a whole record by value, so
 * its 72 bytes are part of the interface. Fields are named after the column
 * they mirror; the fields without a column are kept at run time only.
 */
#ifndef DB_PARTITIONINFO_H
#define DB_PARTITIONINFO_H

#include <assert.h>
#include <limits>
#include <stddef.h>
#include <stdint.h>

/* Rows of partition_info: ids 0 to 7 (no row for FDN). */
#define PARTITION_INFO_ROWS 8
/* Words after the four times, copied from the Hax zone timestamps. */
#define PARTITION_HAX_ZONE_INFO_WORDS 4

/* The arming start is an IEEE-754 binary64 on both the board (ARM EABI) and
 * the development machine, 8-aligned on both. */
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559, "double is IEEE-754 binary64");

typedef struct {
    uint32_t state; /* sec_state: 0 alarm, 1 disarmed, 2 exit, 3 armed, 4 entry */
    uint8_t pad_4[4];
    double armingStartUptime; /* uptime seconds at the last arming or disarming; run-time */
    uint32_t armForced;       /* PanelArmForced: 0, 1 or 2 */
    uint8_t armedAfterAlarm;  /* flag */
    uint8_t pad_21[3];
    uint32_t lastDetectionCmd; /* sec_cmd that raised the current alarm; run-time */
    uint8_t alarmInMemory;     /* flag */
    uint8_t pad_29[3];
    uint32_t numberOfArms;
    uint32_t timeInArmStateMinutes;
    uint32_t lastDisarmTimestamp;                        /* seconds since the epoch, 0 none */
    uint32_t lastArmOrArmDelayTimestamp;                 /* seconds since the epoch, 0 none */
    uint32_t lastAlarmTimestamp;                         /* seconds since the epoch, 0 none */
    uint32_t firstAlarmAfterDisarmTimestamp;             /* seconds since the epoch, 0 none */
    uint32_t haxZoneInfo[PARTITION_HAX_ZONE_INFO_WORDS]; /* Hax zone words after the times; run-time */
} partitioninfo_tbl_t;

#define PARTITION_INFO_RECORD_SIZE 72
static_assert(sizeof(partitioninfo_tbl_t) == PARTITION_INFO_RECORD_SIZE, "partitioninfo_tbl_t is 72 bytes");
static_assert(alignof(partitioninfo_tbl_t) == 8, "partitioninfo_tbl_t is 8-aligned");
static_assert(offsetof(partitioninfo_tbl_t, state) == 0, "state at 0");
static_assert(offsetof(partitioninfo_tbl_t, pad_4) == 4, "pad_4 at 4");
static_assert(offsetof(partitioninfo_tbl_t, armingStartUptime) == 8, "armingStartUptime at 8");
static_assert(offsetof(partitioninfo_tbl_t, armForced) == 16, "armForced at 16 (fifth word)");
static_assert(offsetof(partitioninfo_tbl_t, armedAfterAlarm) == 20, "armedAfterAlarm at 20");
static_assert(offsetof(partitioninfo_tbl_t, pad_21) == 21, "pad_21 at 21");
static_assert(offsetof(partitioninfo_tbl_t, lastDetectionCmd) == 24, "lastDetectionCmd at 24");
static_assert(offsetof(partitioninfo_tbl_t, alarmInMemory) == 28, "alarmInMemory at 28");
static_assert(offsetof(partitioninfo_tbl_t, pad_29) == 29, "pad_29 at 29");
static_assert(offsetof(partitioninfo_tbl_t, numberOfArms) == 32, "numberOfArms at 32");
static_assert(offsetof(partitioninfo_tbl_t, timeInArmStateMinutes) == 36, "timeInArmStateMinutes at 36");
static_assert(offsetof(partitioninfo_tbl_t, lastDisarmTimestamp) == 40, "lastDisarmTimestamp at 40");
static_assert(offsetof(partitioninfo_tbl_t, lastArmOrArmDelayTimestamp) == 44, "lastArmOrArmDelayTimestamp at 44");
static_assert(offsetof(partitioninfo_tbl_t, lastAlarmTimestamp) == 48, "lastAlarmTimestamp at 48");
static_assert(offsetof(partitioninfo_tbl_t, firstAlarmAfterDisarmTimestamp) == 52,
              "firstAlarmAfterDisarmTimestamp at 52");
static_assert(offsetof(partitioninfo_tbl_t, haxZoneInfo) == 56, "haxZoneInfo at 56");

/* ---- Operations (libstore, db_PartitionInfo.cpp) ---------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of partition id (0 to 7) into its record of
 * controlPanelStatus. The state is written straight from the row in one
 * store, never cleared first; the rest of the record is cleared, then filled.
 * 0 also without a row (the record stays as it was); 19 for a row that has an
 * unknown column or an id without a record; 2 for a NULL area. */
uint32_t vtldb_getPartitionInfo(struct shared_memory_s *area, int32_t id);

/* Logs the record of partition id at level 30000, with the caller's label
 * when one is given. */
void vtldb_partitioninfoTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller);

/* ---- Partition statistics and flags (db_PartitionInfo.cpp) ------------------
 *
 * security changes the partitions (sec_partition 0 to 8) from its partition
 * threads, one writer per record. The shared record is written first; its
 * state is replaced by one aligned store, after the other fields, so that a
 * reader never sees it pass through 0 (the alarm state). Every function
 * answers 2 without a writable area and 45 (logged) for a partition above 8,
 * writing nothing then. Times are the board clock's (board_time), the arming
 * start is the uptime of "/proc/uptime". */

/* Applies a state change: the caller's record brings the state, armForced,
 * armedAfterAlarm, lastDetectionCmd and alarmInMemory; the arming start, the
 * counters and the times are the stored record's, updated by the transition
 * (arming from anything but alarm counts one arm and starts the arming;
 * disarming adds the whole minutes armed since the later of the arming and
 * the last counter reset; arming, exit time and alarm stamp their times).
 * Partitions 0 to 7 then update their partition_info row (a failure is logged
 * at 50000 and does not change the result). 0. */
uint32_t vtldb_updateControlPanelPartitionsInfos(partitioninfo_tbl_t record, uint32_t partition);

/* Stores the flag in the partition record and its partition_info column
 * (armedAfterAlarm, alarmInMemory), unless the record holds it already (0 at
 * once). 0, or the statement's result (logged); the record keeps the value. */
uint32_t vtldb_updateControlPanelArmAfterAlarm(uint8_t value, uint32_t partition);
uint32_t vtldb_updateControlPanelAlarmInMemory(uint8_t value, uint32_t partition);

/* Stores the arm type (0 to 15) and the forced marker (0 to 2) the partitions
 * show now as the previous ones of noDBParameters; with takeChangeTime also
 * the seconds since the last arm change (libmsgkit). Nothing is changed for
 * the perimeter (3) while the full partition is in exit time and the
 * automatic perimeter arming on full arming is set. Any partition number is
 * accepted (9: none). 0; 2 without a writable area. */
uint32_t vtldb_updatePreviousPartitionsState(uint32_t partition, uint8_t takeChangeTime);

/* Stores the arming ability of a partition (0 to 8). 0. */
uint32_t vtldb_updateArmingAbility(uint32_t ability, uint32_t partition);

/* Resets the usage counters at time: the reset time of controlPanelStatus,
 * numberOfArms and timeInArmStateMinutes of partitions 0 to 7 and the number
 * of connections of user interfaces 1 to 32 in the shared area, then the
 * lastIUSCountersReset column of panel_status. 0, or 1 when the statement
 * failed (logged). */
uint32_t vtldb_setlastIUSCountersReset(int32_t time);

/* Stores the maintenance-mode flag; with save also in panel_status (a failure
 * is logged). 0. */
uint32_t vtldb_setMaintenanceMode(uint8_t value, uint8_t save);

#ifdef __cplusplus
}
#endif

#endif /* DB_PARTITIONINFO_H */
