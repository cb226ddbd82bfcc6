/*
 * Device rows of the shared panel-state record: one `Devices_s` per global
 * device id (`deviceGlobalId`, 0 to 205; 0 is the panel itself), with its
 * status block `deviceStatus_s`, and the numbering of global ids.
 *
 * A device's global id is its family's offset plus its local id; local ids
 * start at 1, so the row at a family's offset is never a device (detectors 1
 * to 128 are global ids 2 to 129). The fields every device has live here; the
 * family's own fields live in the family record of the local id (detectors,
 * key fobs, sirens, tag readers, RF inputs, RF outputs).
 *
 * Every program maps these rows and reads them by byte position, and periphd
 * hands whole status blocks to libstore by value: the layouts below are fixed.
 */
#ifndef SHMEM_DEVICES_H
#define SHMEM_DEVICES_H

#include "db_const_data.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

/* ---- Global device ids --------------------------------------------------- */

/* Rows of `Devices`: global ids 0 to 205. */
#define DEVICES_SHMEM_RECORDS 206
#define PANEL_GLOBAL_ID 0
/* The last row (the last siren). */
#define LAST_DEVICE_GLOBAL_ID (DEVICES_SHMEM_RECORDS - 1)

/* First id of each family (the row at the offset itself is never a device)
 * and the number of local ids, 1 to MAX_<family>_DEVICES. */
#define RFDETECTORS_GLOBAL_ID_OFFSET 1
#define MAX_RF_DETECTORS_DEVICES 128
#define KEYFOBS_GLOBAL_ID_OFFSET 130
#define MAX_KEYFOBS_DEVICES 10
/* Keypads are not supported: their ids are kept free, and only removed. */
#define KEYPADS_GLOBAL_ID_OFFSET 141
#define MAX_KEYPADS_DEVICES 4
#define TAGREADERS_GLOBAL_ID_OFFSET 146
#define MAX_TAG_READERS_DEVICES 8
#define RFINPUTS_GLOBAL_ID_OFFSET 155
#define MAX_RF_INPUTS_DEVICES 8
#define RFOUTPUTS_GLOBAL_ID_OFFSET 164
#define MAX_RF_OUTPUTS_DEVICES 32
#define SIRENS_GLOBAL_ID_OFFSET 197
#define MAX_SIRENS_DEVICES 8

/* A device of the family FAMILY (RFDETECTORS, TAGREADERS, SIRENS ...): its
 * offset row excluded, its last device included. */
#define DEVICE_GLOBAL_ID_IN(globalId, offset, count) ((globalId) > (offset) && (globalId) <= (offset) + (count))
#define IS_RF_DETECTOR_GLOBAL_ID(g) DEVICE_GLOBAL_ID_IN(g, RFDETECTORS_GLOBAL_ID_OFFSET, MAX_RF_DETECTORS_DEVICES)
#define IS_TAG_READER_GLOBAL_ID(g) DEVICE_GLOBAL_ID_IN(g, TAGREADERS_GLOBAL_ID_OFFSET, MAX_TAG_READERS_DEVICES)
#define IS_SIREN_GLOBAL_ID(g) DEVICE_GLOBAL_ID_IN(g, SIRENS_GLOBAL_ID_OFFSET, MAX_SIRENS_DEVICES)
#define IS_KEYFOB_GLOBAL_ID(g) DEVICE_GLOBAL_ID_IN(g, KEYFOBS_GLOBAL_ID_OFFSET, MAX_KEYFOBS_DEVICES)
#define IS_RF_INPUT_GLOBAL_ID(g) DEVICE_GLOBAL_ID_IN(g, RFINPUTS_GLOBAL_ID_OFFSET, MAX_RF_INPUTS_DEVICES)
#define IS_RF_OUTPUT_GLOBAL_ID(g) DEVICE_GLOBAL_ID_IN(g, RFOUTPUTS_GLOBAL_ID_OFFSET, MAX_RF_OUTPUTS_DEVICES)

/* Of the RF outputs, at most this many may be Danalocks. */
#define MAX_DANALOCK_DEVICES 8

/* Group codes (vtldb_getDeviceIdGlobalOffsetByGroup); any other code means
 * the RF outputs. */
#define DEVICE_GROUP_RF_DETECTORS 1
#define DEVICE_GROUP_KEYPADS 2
#define DEVICE_GROUP_KEYFOBS 3
#define DEVICE_GROUP_RF_INPUTS 4
#define DEVICE_GROUP_SIRENS 5
#define DEVICE_GROUP_TAG_READERS 6

/* The families follow one another without overlap and fill ids 1 to 205. */
static_assert(RFDETECTORS_GLOBAL_ID_OFFSET + MAX_RF_DETECTORS_DEVICES < KEYFOBS_GLOBAL_ID_OFFSET, "detectors end");
static_assert(KEYFOBS_GLOBAL_ID_OFFSET + MAX_KEYFOBS_DEVICES < KEYPADS_GLOBAL_ID_OFFSET, "key fobs end");
static_assert(KEYPADS_GLOBAL_ID_OFFSET + MAX_KEYPADS_DEVICES < TAGREADERS_GLOBAL_ID_OFFSET, "keypads end");
static_assert(TAGREADERS_GLOBAL_ID_OFFSET + MAX_TAG_READERS_DEVICES < RFINPUTS_GLOBAL_ID_OFFSET, "tag readers end");
static_assert(RFINPUTS_GLOBAL_ID_OFFSET + MAX_RF_INPUTS_DEVICES < RFOUTPUTS_GLOBAL_ID_OFFSET, "RF inputs end");
static_assert(RFOUTPUTS_GLOBAL_ID_OFFSET + MAX_RF_OUTPUTS_DEVICES < SIRENS_GLOBAL_ID_OFFSET, "RF outputs end");
static_assert(SIRENS_GLOBAL_ID_OFFSET + MAX_SIRENS_DEVICES == LAST_DEVICE_GLOBAL_ID, "sirens end at 205");

/* ---- Learned state and serial numbers ------------------------------------ */

/* deviceStatus_s::_learned (periphd's device status). */
#define LEARNED_STATE_FREE 0
#define LEARNED_STATE_LEARNED 1
#define LEARNED_STATE_STUB 2      /* prepared stub, or replacement waiting to pair */
#define LEARNED_STATE_CANDIDATE 3 /* learning candidate */

/* Devices_s::serialNumber of a row prepared in advance as a stub. */
#define DEVICE_STUB_SERIAL_NUMBER 1u
/* Devices_s::serialNumber of a removed device. */
#define DEVICE_NO_SERIAL_NUMBER 0xFFFFFFFFu

/* ---- Status block -------------------------------------------------------- */

/* The status block of a device row. Flags are 0 or 1. The named fields the
 * table write-back maps to columns keep their order; the bytes between them
 * are the device models' own flags (periphd), and the pad_ bytes are free.
 * The byte positions are read directly by the radio protocol handlers. */
typedef struct {
    uint8_t _bitRequest;      /* built-in test requested (device model) */
    uint8_t _walkTestRequest; /* walk test requested (device model) */
    uint8_t _imSstRequest;    /* installation mode / signal-strength test requested (device model) */
    uint8_t _alarm;
    uint8_t _alarm2;
    uint8_t _alarm3;
    uint8_t _alarm4;
    uint8_t _armed;
    uint8_t _batteryTamper;
    uint8_t _bypassTamper;
    uint8_t _eventDeadBat;
    uint8_t _degradedChamber;
    uint8_t _extTempSupervisory;
    uint8_t _jamming;
    uint8_t _attached;        /* radio attach succeeded (device model) */
    uint8_t _configurationOn; /* configuration sending started (device model) */
    uint8_t _lowBatRestored;  /* low battery restored (device model) */
    uint8_t _learned;         /* LEARNED_STATE_* */
    uint8_t _lowBat;
    uint8_t _lqi; /* link quality */
    uint8_t _eventPanic;
    uint8_t _pulse1;
    uint8_t _pulse2;
    uint8_t _msmeTlbAckState; /* battery event: 'A' or 'D' awaiting acknowledgement, 0 acknowledged */
    uint8_t _tamperSummary;   /* tamper as the device model sums it up (device model) */
    uint8_t pad_25[4];
    int8_t _radioLevel; /* RSSI of the last message seen by the panel, dBm */
    int8_t _deviceRssi; /* RSSI the device reports, dBm (device model) */
    uint8_t _service;   /* siren in service mode */
    uint8_t _supervisory;
    uint8_t _tamperAlarmPending;
    uint8_t pad_34;
    uint8_t _tamperBack;
    uint8_t _isTampered;                   /* front tamper; column ..._status_tamper */
    uint8_t _isOpen;                       /* magnet open; for sirens the trace flag */
    uint8_t _traceOn;                      /* RF input trace */
    uint8_t _rsuRequired;                  /* firmware update required */
    uint32_t _configurationUpdateRequired; /* pending configuration bits */
    uint8_t _resetRequired;
    uint8_t pad_45[3];
    int32_t _ledPulseDetectionTime; /* last shock or pulse, seconds since the epoch (device model) */
    uint8_t pad_52[4];
    uint8_t _batteryLevel;
    int8_t _temperature;
    uint8_t _rfStrengthTranslated; /* signal strength as the panel shows it (device model) */
    uint8_t _criticalBat;
} deviceStatus_s;

/* Passed by value as fifteen 32-bit words. */
#define DEVICE_STATUS_SIZE 60

static_assert(sizeof(deviceStatus_s) == DEVICE_STATUS_SIZE, "deviceStatus_s is 60 bytes");
static_assert(offsetof(deviceStatus_s, _bitRequest) == 0, "_bitRequest at 0");
static_assert(offsetof(deviceStatus_s, _walkTestRequest) == 1, "_walkTestRequest at 1");
static_assert(offsetof(deviceStatus_s, _imSstRequest) == 2, "_imSstRequest at 2");
static_assert(offsetof(deviceStatus_s, _alarm) == 3, "_alarm at 3");
static_assert(offsetof(deviceStatus_s, _alarm2) == 4, "_alarm2 at 4");
static_assert(offsetof(deviceStatus_s, _alarm3) == 5, "_alarm3 at 5");
static_assert(offsetof(deviceStatus_s, _alarm4) == 6, "_alarm4 at 6");
static_assert(offsetof(deviceStatus_s, _armed) == 7, "_armed at 7");
static_assert(offsetof(deviceStatus_s, _batteryTamper) == 8, "_batteryTamper at 8");
static_assert(offsetof(deviceStatus_s, _bypassTamper) == 9, "_bypassTamper at 9");
static_assert(offsetof(deviceStatus_s, _eventDeadBat) == 10, "_eventDeadBat at 10");
static_assert(offsetof(deviceStatus_s, _degradedChamber) == 11, "_degradedChamber at 11");
static_assert(offsetof(deviceStatus_s, _extTempSupervisory) == 12, "_extTempSupervisory at 12");
static_assert(offsetof(deviceStatus_s, _jamming) == 13, "_jamming at 13");
static_assert(offsetof(deviceStatus_s, _attached) == 14, "_attached at 14");
static_assert(offsetof(deviceStatus_s, _configurationOn) == 15, "_configurationOn at 15");
static_assert(offsetof(deviceStatus_s, _lowBatRestored) == 16, "_lowBatRestored at 16");
static_assert(offsetof(deviceStatus_s, _learned) == 17, "_learned at 17");
static_assert(offsetof(deviceStatus_s, _lowBat) == 18, "_lowBat at 18");
static_assert(offsetof(deviceStatus_s, _lqi) == 19, "_lqi at 19");
static_assert(offsetof(deviceStatus_s, _eventPanic) == 20, "_eventPanic at 20");
static_assert(offsetof(deviceStatus_s, _pulse1) == 21, "_pulse1 at 21");
static_assert(offsetof(deviceStatus_s, _pulse2) == 22, "_pulse2 at 22");
static_assert(offsetof(deviceStatus_s, _msmeTlbAckState) == 23, "_msmeTlbAckState at 23");
static_assert(offsetof(deviceStatus_s, _tamperSummary) == 24, "_tamperSummary at 24");
static_assert(offsetof(deviceStatus_s, pad_25) == 25, "pad_25 at 25");
static_assert(offsetof(deviceStatus_s, _radioLevel) == 29, "_radioLevel at 29");
static_assert(offsetof(deviceStatus_s, _deviceRssi) == 30, "_deviceRssi at 30");
static_assert(offsetof(deviceStatus_s, _service) == 31, "_service at 31");
static_assert(offsetof(deviceStatus_s, _supervisory) == 32, "_supervisory at 32");
static_assert(offsetof(deviceStatus_s, _tamperAlarmPending) == 33, "_tamperAlarmPending at 33");
static_assert(offsetof(deviceStatus_s, pad_34) == 34, "pad_34 at 34");
static_assert(offsetof(deviceStatus_s, _tamperBack) == 35, "_tamperBack at 35");
static_assert(offsetof(deviceStatus_s, _isTampered) == 36, "_isTampered at 36");
static_assert(offsetof(deviceStatus_s, _isOpen) == 37, "_isOpen at 37");
static_assert(offsetof(deviceStatus_s, _traceOn) == 38, "_traceOn at 38");
static_assert(offsetof(deviceStatus_s, _rsuRequired) == 39, "_rsuRequired at 39");
static_assert(offsetof(deviceStatus_s, _configurationUpdateRequired) == 40, "_configurationUpdateRequired at 40");
static_assert(offsetof(deviceStatus_s, _resetRequired) == 44, "_resetRequired at 44");
static_assert(offsetof(deviceStatus_s, pad_45) == 45, "pad_45 at 45");
static_assert(offsetof(deviceStatus_s, _ledPulseDetectionTime) == 48, "_ledPulseDetectionTime at 48");
static_assert(offsetof(deviceStatus_s, pad_52) == 52, "pad_52 at 52");
static_assert(offsetof(deviceStatus_s, _batteryLevel) == 56, "_batteryLevel at 56");
static_assert(offsetof(deviceStatus_s, _temperature) == 57, "_temperature at 57");
static_assert(offsetof(deviceStatus_s, _rfStrengthTranslated) == 58, "_rfStrengthTranslated at 58");
static_assert(offsetof(deviceStatus_s, _criticalBat) == 59, "_criticalBat at 59");

/* ---- Device row ---------------------------------------------------------- */

/* The constant-data area of a row: the 40 bytes of const_data_tbl_t and one
 * byte that nothing fills (always 0). It starts at byte 4; readers that compare
 * a row's constant data before and after a store take this many bytes. */
#define DEVICE_CONST_DATA_AREA_OFFSET 4
#define DEVICE_CONST_DATA_AREA_SIZE 41

typedef struct {
    uint32_t serialNumber;      /* radio serial; DEVICE_STUB_SERIAL_NUMBER, DEVICE_NO_SERIAL_NUMBER */
    const_data_tbl_t constData; /* manufacturer code and versions */
    uint8_t pad_44[4];          /* byte 44 ends the constant-data area */
    int32_t lastSeen;           /* seconds since the epoch; 0 unknown */
    uint8_t localId;            /* id within the family, 0 for the panel */
    uint8_t pad_53[3];
    uint32_t deviceType; /* RF_API_DEV_TYPE_E */
    deviceStatus_s status;
    uint16_t infoInterval;       /* device-information report interval; 0 none */
    uint8_t pendingBitState;     /* the device announced pending data */
    uint8_t bypass;              /* key fobs and RF inputs: device bypassed */
    uint32_t lastSequenceNumber; /* key fobs and tag readers: last RF sequence number */
    uint8_t urgentCapture;       /* Qmvep: urgent capture */
    uint8_t pad_129[3];
} Devices_s;

#define DEVICES_S_SIZE 132

static_assert(sizeof(Devices_s) == DEVICES_S_SIZE, "Devices_s is 132 bytes");
static_assert(offsetof(Devices_s, serialNumber) == 0, "serialNumber at 0");
static_assert(offsetof(Devices_s, constData) == DEVICE_CONST_DATA_AREA_OFFSET, "constData at 4");
static_assert(offsetof(Devices_s, pad_44) == 44, "pad_44 at 44");
static_assert(offsetof(Devices_s, lastSeen) >= DEVICE_CONST_DATA_AREA_OFFSET + DEVICE_CONST_DATA_AREA_SIZE,
              "the constant-data area stays clear of the last-seen time");
static_assert(offsetof(Devices_s, lastSeen) == 48, "lastSeen at 48");
static_assert(offsetof(Devices_s, localId) == 52, "localId at 52");
static_assert(offsetof(Devices_s, pad_53) == 53, "pad_53 at 53");
static_assert(offsetof(Devices_s, deviceType) == 56, "deviceType at 56");
static_assert(offsetof(Devices_s, status) == 60, "status at 60");
static_assert(offsetof(Devices_s, infoInterval) == 120, "infoInterval at 120");
static_assert(offsetof(Devices_s, pendingBitState) == 122, "pendingBitState at 122");
static_assert(offsetof(Devices_s, bypass) == 123, "bypass at 123");
static_assert(offsetof(Devices_s, lastSequenceNumber) == 124, "lastSequenceNumber at 124");
static_assert(offsetof(Devices_s, urgentCapture) == 128, "urgentCapture at 128");
static_assert(offsetof(Devices_s, pad_129) == 129, "pad_129 at 129");

/* ---- Operations (libstore, shmem_devices.cpp) ------------------------------ */

#ifdef __cplusplus
extern "C" {
#endif

/* Group code to the family's first global id: 1 detectors 1, 2 keypads 141,
 * 3 key fobs 130, 4 RF inputs 155, 5 sirens 197, 6 tag readers 146; any other
 * code the RF outputs, 164. */
uint32_t vtldb_getDeviceIdGlobalOffsetByGroup(int group);

/* Group code to the number of local ids of the family (MAX_<family>_DEVICES):
 * its devices are the global ids after its offset, up to offset + this. */
uint32_t vtldb_getMaxDevicesByGroup(int group);

/* Device type (RF_API_DEV_TYPE_E) to the family's first global id; 0 for a
 * type of no family. */
uint32_t vtldb_getDeviceIdGlobalOffsetByType(uint32_t deviceType);

/* Whether key fob localId (1 to MAX_KEYFOBS_DEVICES) of area is a learned
 * device: its row is not free and holds a serial number (a removed key fob
 * keeps its user in its record). 0 for other ids or a NULL area. */
int vtldb_isLearnedKeyFob(const struct shared_memory_s *area, uint32_t localId);

/* Copies a status block into the row of global id 1 to 205; 45 (logged) for
 * any other id. No database access. */
uint32_t shmem_updateDeviceStatus(uint32_t globalId, deviceStatus_s status);

/* Copies a status block into the row of global id 0 to 205 (45, logged,
 * otherwise) and queues the write-back of the row's status to its table on
 * the process's background writer. 0 when queued; 2 without a shared area.
 * A burst of changes of one row ends with the last block in the database.
 * A change of the live fields only (the alarm inputs' states, contact open,
 * link quality, radio level, device RSSI, translated strength: what the next
 * radio message states again) is stored within one second; any other change
 * (tamper, battery, supervision, learned state ...) at once. */
uint32_t vtldb_updateDeviceStatus(uint32_t globalId, deviceStatus_s status);

/* The write-back itself, in the caller's thread: writes the status block of
 * the row, as it is now, to the status columns of its table row. Ids without
 * a table are logged. Always 0. */
uint32_t updateDeviceStatusDB(uint32_t globalId);

/* Stores a last-seen time (seconds since the epoch) in the row of global id 1
 * to 205: 0. A time the clock check refuses (vtlutils_isSystemTimeOk) or a
 * 32-bit field cannot hold sets the row's time to 0 (ids 0 to 205) and gives
 * 45; another id gives 1. No database access. */
uint32_t vtldb_updateLastSeen(uint32_t globalId, int64_t time);

/* Stores the link quality and radio level of the last message of a row (ids
 * 0 to 205; 45 otherwise). No database access. */
uint32_t vtldb_updateCurrentRfParamsToSharedMemoryOnly(uint32_t globalId, uint8_t lqi, int8_t radioLevel);

/* For the row of an RF input (global ids 156 to 163): sets its input device
 * type from its device type (43: 5; 55 and 83: 3; others unchanged). No
 * database access. */
void updateRfInputDeviceType(uint32_t globalId);

/* Stores an RF input's input device type in its table row (global id - 155);
 * a failure is logged. */
void vtldb_fixRfInputDeviceType(uint32_t globalId, uint32_t inputDeviceType);

/* Activates the stub row prepared for deviceType at localId (serial number 1,
 * learned state 2, same type; never type 254): the family table's row gets
 * the serial number (low 32 bits) and is reloaded, then the device row gets
 * learnedState, the serial number and type, last-seen 0, information
 * interval 0 and manufacturer code manufacturerIndex (0 none, 1 "151617").
 * Returns the global id; 0 when there is no such stub; -1 when the family
 * table refused; -2 for a family without stub activation. */
int32_t handleStubDeviceActivation(uint32_t deviceType, uint8_t localId, uint64_t serialNumber, uint8_t learnedState,
                                   uint32_t manufacturerIndex);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_DEVICES_H */
