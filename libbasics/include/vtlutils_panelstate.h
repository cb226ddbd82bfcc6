/*
 * Panel-state predicates of libbasics: the questions several programs ask
 * about the live panel (is a partition in alarm, which arm type is current,
 * is a zone bypassed, is a magnet open, is a safety alarm still sounding),
 * answered from the read-only mapping of the shared panel-state record so
 * that every program gets the same answer.
 *
 * They sit on the hot path of every radio message: they read the shared
 * record without a lock and touch neither the database nor the system, with
 * one exception: vtlutils_isZoneBypassed ends a detector bypass whose expiry
 * has passed (record and table, and one TBB monitoring event). A value may
 * change between two reads of one call, as for every reader of the record.
 *
 * Without the shared record (not created yet) every predicate gives its
 * "no" answer: false, 0, or -1 for the lookups. Global ids outside 0 to 205
 * are no device. Result codes: 0 done, 2 a NULL output or no shared record
 * where one must be read, 4 a name or id the function does not know (logged)
 * or nothing found. An output is written only with result 0.
 */
#ifndef VTLUTILS_PANELSTATE_H
#define VTLUTILS_PANELSTATE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Partitions (records 0 to 7; the FDN record 8 is not read) ------------ */

/* Partitions 0 to 7 in order: the first non-zero armedAfterAlarm value, or 1
 * for a partition in alarm met before it; else 0. Callers use bit 0. */
int IsPanelInAlarmOrArmAfterAlarm(void);
/* The same without the panic partition (7). */
int IsPanelInAlarmOrArmAfterAlarmExceptPanic(void);
/* The same without the annex (4) and panic (7) partitions. */
int IsPanelInAlarmOrArmAfterAlarmExceptAnnexPanic(void);

/* A partition 0 to 7 is in alarm (entry time is not an alarm). */
bool IsPanelInAlarm(void);

/* Full, day, night, perimeter and annex (0 to 4) are all disarmed. */
bool IsPanelInDisarmNotEmergemcyPartitions(void);

/* 2 when a partition 0 to 7 has armForced 2, else 1 when one has 1, else 0. */
uint32_t getCurArmForced(void);

/* The current arm-type code 0 to 15 from the states of full, day, night,
 * perimeter and annex ("on": alarm, exit time, armed or entry time). The main
 * mode is day when day is on, else night, else full, else none:
 *
 *                      P off A off  P on A off  P off A on  P on A on
 *   day                     1           7           10          13
 *   night                   2           8           11          14
 *   full                    0           6            9          12
 *   none                    5           3            4          15
 */
uint32_t getCurArmType(void);

/* The entry delay of a partition in milliseconds: the partial-arming entry
 * time for day (1), night (2) and annex (4), the entry time for the others.
 * 0 without the shared record. */
uint32_t getQubpPartitionEntryTime(uint32_t partition);

/* The last disarm time (seconds since the epoch, 0 none) of a zone: "main"
 * the latest of partitions 0 to 2, "perimeter" partition 3, "safety"
 * partition 6. Another zone is logged, 4. */
uint32_t vtlutils_getDisarmTimestamp(const char *zone, uint32_t *timestamp);

/* ---- Zone names, arm types and alarm types --------------------------------- */

/* The arm type that asks for the partition of the zone that is not disarmed. */
#define VTLUTILS_FIND_ARM_TYPE "FIND_ARM_TYPE"

/* Zone and arm-type names to a sec_partition: "main" with "full" 0,
 * "partial1" 1, "partial2" 2, "FIND_ARM_TYPE" the first of 0 to 2 that is not
 * disarmed; "perimeter" with "full" or "FIND_ARM_TYPE" 3 (the latter only
 * when 3 is not disarmed); "safety" 6 and "panic" 7 with any arm type. Any
 * other pair, or no partition found, gives 4 (bad names are logged). */
uint32_t vtlutils_getSecPartition(const char *zone, const char *armType, uint32_t *partition);

/* The inverse for the Hax edition: partition 0, 1, 2 give zone 0 (main) with
 * arm 0, 1, 2; 3 gives zone 1 (perimeter), 6 zone 2 (safety), 7 zone 3
 * (panic), with arm 0. Another partition is logged, 4. */
uint32_t vtlutils_getHaxPartition(uint32_t partition, uint32_t *zoneIndex, uint32_t *armIndex);

/* The hax_alarmType of a name: "flood" 1 to "shock" 7 ("none" is not a name
 * that can be asked for). Another name is logged, 4. */
uint32_t vtlutils_getHaxAlarmType(const char *name, uint32_t *alarmType);

/* ---- Devices (by global device id) --------------------------------------- */

/* The device row holds a magnet-contact model: Trux (57) or Z9 (85). */
bool IsDeviceMagnetType(uint32_t globalId);

/* The device row holds a camera detector: 38, 59, 60 or 67. */
bool vtlutils_isCameraDevice(uint32_t globalId);

/* Whether a zone of the device counts as bypassed. input 0 is the first
 * zone, 1 the second zone of a magnet-contact model (other detectors answer
 * for their only zone). A tag reader answers its bypass flag, an RF input
 * whether it is disabled, a detector its bypass flag; a magnet-contact model
 * also counts a zone whose function (magnet, shock) is off as bypassed.
 * A timed bypass of a detector's first zone whose expiry has been reached is
 * ended here: cleared in the record and the table (both zones), reported
 * with a TBB monitoring event (state 1, reason 2), and answered false. Any
 * other device answers false. */
bool vtlutils_isZoneBypassed(uint32_t globalId, uint32_t input);

/* A magnet-contact model with its magnet function in use, its open flag set
 * and its first zone not bypassed. */
bool IsMagnetOpen(uint32_t globalId);

/* A camera of type 59 with its open (lid) flag clear and its first zone not
 * bypassed. */
bool IsCameraLidClosed(uint32_t globalId);

/* The first global id 1 to 205 whose row has this serial number and device
 * type and is learned; -1 when none. */
int32_t vtlutils_isDeviceExistsAndActive(uint32_t serialNumber, uint32_t deviceType);

/* An RF output slot (global ids 164 to 196) holds a learned Danalock (87). */
bool isDanalockExistAndActived(void);

/* For a camera of type 59: its software is 1.3 build 2 or later (major above
 * 1; 1 with minor above 3; 1.3 with build above 1). False for other types. */
bool isQmvepVersionSupportProfile(uint32_t globalId);

/* The key fob id (1 to 10) linked to a user; 0 when none (user 0 is no
 * user), and always 0 on the Hax edition. */
uint32_t getUX3IdFromUser(uint32_t userId);

/* The index (0 to 15) of the dialer record whose id (1 to 16) is id, when
 * its communication channel and type are the given ones; -1 otherwise (a
 * missing record, an id out of range and an unknown id are logged). */
int32_t check_dial_table_id(uint32_t id, uint32_t commChannel, uint32_t commType);

/* The power state is 0 or 4 (power saving off) and the panel is not
 * installed as Mirel; false (logged) without the shared record. */
bool isNoPSMandNoMirelMode(uint32_t powerState);

/* ---- Safety events ----------------------------------------------------- */

/* Length of the safety-siren window after a safety alarm, seconds. */
#define VTLUTILS_SAFETY_SIREN_WINDOW_S 180

/* A safety event has a start time and is not ended (the first one is
 * logged). */
bool vtlutils_isSafetyEventInProgress(void);

/* The whole seconds left (0 to 180) of the safety-siren window of the most
 * recent safety alarm: 180 minus the smallest time since an event's start
 * that is above 0 and below 180; 0 when no event lies in the window. Every
 * event with a start time counts, ended or not. */
uint32_t vtlutils_isSafetySirenInProgress(void);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_PANELSTATE_H */
