/*
 * Partition ignore lists: the devices whose security events a partition
 * ignores, as the three bitmaps of controlPanelStatus.ignoredDevices (bit n
 * stands for global device id n; full, day, night and FDN share one list,
 * perimeter and annex have their own, the other partitions none). Setting a
 * bit changes the shared area only; cleaning a list also saves all three
 * bitmaps in panel_status, so a restart brings back the lists as they were
 * saved at the last cleaning.
 *
 * Partitions are sec_partition values (security_vtl.h).
 */
#ifndef SHMEM_IGNORELISTS_H
#define SHMEM_IGNORELISTS_H

#include "db_PanelStatus.h"
#include "security_vtl.h"

#include <stdint.h>

/* The enumerator's own name of a sec_partition_ign value; another value is
 * logged (level 80000) and named "ERR ENUM". */
inline const char *stringFromSec_partition_ign_t(uint32_t value)
{
    static const char *const names[] = {"PARTITION_IGN_FDN", "PARTITION_IGN_PERIMETER", "PARTITION_IGN_ANNEX",
                                        "MAX_PARTITION_IGN"};
    return sec_vtl_nameFromTable(names, value, PARTITION_IGN_FDN, MAX_PARTITION_IGN, "sec_partition_ign_t");
}

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the device is on the partition's ignore list, else 0: also for a
 * partition above 8 or without a list, a global id above 206 (all logged),
 * and without the shared area. Reads the read-only mapping. */
int vtldb_isDeviceIgnored(uint32_t partition, uint32_t deviceGlobalId);

/* Puts the device (global id 0 to 205) on the partition's ignore list, in
 * the shared area only. 0 (also when it was there already); 4 for a
 * partition above 8 or without a list, or a bad global id (logged); 2
 * without a writable area. */
uint32_t vtldb_ignoreDevice(uint32_t partition, uint32_t deviceGlobalId);

/* Empties the partition's ignore list, then saves the three bitmaps in
 * panel_status (vtldb_saveIgnoredDevicesInDb) and returns its result. 4 for a
 * partition above 8 or without a list (logged); 2 without a writable area. */
uint32_t vtldb_cleanIgnoredDeviceList(uint32_t partition);

/* Whether a tamper alarm is due now that the detector (global id 1 to 129)
 * is no longer bypassed: *sendTamper is 0 when enabled is 0 or the
 * detector's first zone is bypassed, else the detector's front tamper flag.
 * 0; 4 (nothing written) for another global id or a NULL sendTamper; 2
 * (nothing written) without the shared area. */
uint32_t vtldb_shouldSendTamperAfterUnbypass(uint32_t deviceGlobalId, uint8_t enabled, uint8_t *sendTamper);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_IGNORELISTS_H */
