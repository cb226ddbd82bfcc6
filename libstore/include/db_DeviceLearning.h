/*
 * Learning and removal of devices: a device joins the panel when its row is
 * added to its family's table and its records to the shared panel-state area,
 * and leaves it when both are cleared again; and the learn mode of the shared
 * area, which tells every program whether the panel is learning.
 *
 * All calls run in the caller's thread on its writable mapping, without a
 * lock (periphd's learning thread is the usual single writer).
 */
#ifndef DB_DEVICELEARNING_H
#define DB_DEVICELEARNING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The only caller vtldb_setLearnMode accepts: periphd's module name. */
#define VTLDB_LEARN_MODE_OWNER "PERIPHD"

/* Learn modes periphd writes (the meaning is periphd's; libstore tests 2 and 5). */
#define LEARN_MODE_OFF 0u
#define LEARN_MODE_NORMAL 1u
#define LEARN_MODE_ANNOUNCED_DEVICE 2u
#define LEARN_MODE_LQ5_ONLY 3u
#define LEARN_MODE_KEY_FOB 4u
#define LEARN_MODE_RF_INPUTS 5u
#define LEARN_MODE_HAX_TAG_READER 6u

/* Manufacturer numbers: 1 is the only one accepted. */
#define VTLDB_MANUFACTURER_VANTREL 1u

/* Results of vtldb_addDevice besides a global id. */
#define VTLDB_ADD_DEVICE_REFUSED (-1)
#define VTLDB_ADD_DEVICE_EXISTS (-2)

/* Adds a device: localId is the requested local id of its family, 0 for the
 * lowest free one; manufacturer must be 1; learnedState is stored as the
 * row's learned state; userId is the user interface a key fob belongs to, 0
 * for none (a key-fob user interface is then found or added). A prepared stub
 * of the type at localId is activated instead. Returns the new global id (1
 * to 205); -2 when a device row holds the same serial number and type; -1 on
 * any refusal or failure (a stub activation's own result is returned as it
 * is). */
int32_t vtldb_addDevice(int32_t localId, uint32_t serialNumber, uint32_t manufacturer, uint32_t deviceType,
                        uint8_t learnedState, uint8_t userId);

/* 1 when another device of the type may be added, else 0: every type but the
 * Danalock (87), of which at most 8 may be learned. */
int vtldb_isAddDeviceAllowed(uint32_t deviceType);

/* Removes the device of a global id: asks periphd to drop its object
 * (command 23, before anything is checked), clears its table row, constant
 * data and device row, lowers its family's counter, removes a key fob's
 * user interface, and tells periphd and frontd. 0; 4 for an id outside 1 to
 * 205, a family row 0, an empty family or a device row that holds no device;
 * else the error of the row deletion. */
uint32_t vtldb_removeDevice(uint32_t deviceGlobalId);

/* Removes user interface id (1 to 31) when its record holds a user interface
 * of that type: deletes the row, resets the record, lowers the counter and
 * drops the Plimsot keys whose tag has no user interface left. 0; 4 when
 * there is no such user interface; else the error of the row deletion. */
uint32_t vtldb_removeUserInterface(int32_t userInterfaceId, uint8_t type);

/* Stores the learn mode; only periphd ("PERIPHD") may change it, any other
 * caller is refused and logged. */
void vtldb_setLearnMode(const char *callerName, uint32_t mode);

/* The learn mode; 0 when the shared area cannot be mapped. */
uint32_t vtldb_getLearnMode(void);

#ifdef __cplusplus
}
#endif

#endif /* DB_DEVICELEARNING_H */
