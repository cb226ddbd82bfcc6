/*
 * The radio chip's version record (object 0.0).
 */
#ifndef RSU_MANAGER_H
#define RSU_MANAGER_H

#include "RadioCom/RadioCom.h"

#include <stdint.h>

#define RADIO_VERSION_RECORD_SIZE 30

/* Version record: 0 major, 1 minor, 2 build, 6-13 u64 build time stamp,
 * 14-27 chip name, 29 hardware revision. */
typedef struct {
    uint8_t bytes[RADIO_VERSION_RECORD_SIZE];
} RadioModuleVersion;

/* Reads the version with get, stores it as radio 0's version in the shared
 * area and returns the kept copy; null without an answer. */
const RadioModuleVersion *RsuManager_GetRadioModuleVersion(RadioComGetFn get);

#endif /* RSU_MANAGER_H */
