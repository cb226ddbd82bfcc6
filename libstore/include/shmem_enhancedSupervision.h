/*
 * The enhanced supervision test: for a limited time one device reports at a
 * shorter period than its default one. One end time serves the whole panel
 * (otherParameters.enhancedSupervisoryEndTime, real-time clock, mirrored in
 * panel_config; 0 no test); each device that takes part keeps its enhanced
 * period (minutes, 0 none) beside its default one. Detectors, tag readers, RF
 * inputs, RF outputs and sirens take part; the panel, key fobs and keypads do
 * not, and Jy2 smoke detectors (type 55) are refused.
 */
#ifndef SHMEM_ENHANCEDSUPERVISION_H
#define SHMEM_ENHANCEDSUPERVISION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The configuration-request bit that makes periphd send a device's
 * supervision configuration again. */
#define CONFIG_REQUEST_SUPERVISION 0x10u

/* Starts (bit 0 of enable set and a period) or stops the test for one
 * device; a change schedules the device's supervision configuration, tells
 * periphd (command 19 on "Process/DEVICE_MANAGER", sender "Messenger") and
 * stores the end time and the enhanced period. 1 when the device changed,
 * else 0. */
uint32_t vtldb_setEnhancedSupervisoryPeriod(uint32_t deviceGlobalId, uint32_t periodMinutes, uint32_t durationMinutes,
                                            uint32_t enable);

/* Called for every radio message of a device: ends the test once its time
 * is over (or at once with forceEnd 1), and stops the device's own test once
 * the test has ended. One clock read and no database while nothing ends. */
void checkEnhancedSupervisoryTimer(uint32_t deviceGlobalId, uint8_t forceEnd);

/* The period (minutes) the device must use now: the enhanced one while a
 * test runs and the device has one, else the default (60 for Wyl sirens and
 * Cvo buttons, types 41 and 43); 0 for a device outside the feature. */
uint32_t vtldb_getSupervisoryPeriod(uint32_t deviceGlobalId);

/* The enhanced period (minutes, 0 none) stored for the device, whether a test
 * runs or not; 0 for a device outside the feature. Reads only, logs nothing. */
uint32_t vtldb_getStoredEnhancedSupervisoryPeriod(uint32_t deviceGlobalId);

#ifdef __cplusplus
}
#endif

#endif /* SHMEM_ENHANCEDSUPERVISION_H */
