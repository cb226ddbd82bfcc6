// Device-row helpers that only libstore's modules use.
#ifndef SHMEM_DEVICES_INTERNAL_H
#define SHMEM_DEVICES_INTERNAL_H

#include "shmem.h"

#include <cstdint>

// Input device types of RF inputs (rfInputs_common_inputDeviceType): smoke
// detectors and buttons.
constexpr uint32_t kInputDeviceTypeSmoke = 3;
constexpr uint32_t kInputDeviceTypeButton = 5;

// The status write-back of updateDeviceStatusDB, with its result: 0 once
// the row is stored (or there is none to store), else the statement's. The
// failed statement is logged only when logFailure is set.
uint32_t storeDeviceStatus(uint32_t globalId, bool logFailure);

// The supervision period and the enhanced supervision period (minutes) of
// the device at globalId, in the family record of the device row's local id:
// detectors (global ids 1 to 129), tag readers (146 to 154), RF inputs (155 to
// 163), RF outputs (164 to 196), sirens (197 to 205). 1 with both addresses
// set; 0 for the panel, key fobs, keypads, an id past 205 or a local id outside
// its family. The RF input record has no default period of its own: for RF
// inputs *defaultPeriod is NULL and only the enhanced period is given.
uint32_t getSupervisoryPeriodFields(shared_memory_s *area, uint32_t globalId, uint32_t **defaultPeriod,
                                    uint32_t **enhancedPeriod);

// A device's default supervision period (minutes): its family's 32-bit
// field, or for an RF input, whose record keeps no period of its own, the
// 16-bit information interval (rfInputs_common_infointerval), the period the
// input reports at.
struct DefaultSupervisoryPeriod {
    uint32_t *wide = nullptr;
    uint16_t *narrow = nullptr;

    uint32_t get() const { return wide != nullptr ? *wide : narrow != nullptr ? *narrow : 0; }
    void set(uint32_t minutes)
    {
        if (wide != nullptr) {
            *wide = minutes;
        } else if (narrow != nullptr) {
            *narrow = static_cast<uint16_t>(minutes);
        }
    }
};

// getSupervisoryPeriodFields with the RF inputs' default period too: 1 with
// both set, 0 for a device outside the feature.
uint32_t getSupervisoryPeriods(shared_memory_s *area, uint32_t globalId, DefaultSupervisoryPeriod *defaultPeriod,
                               uint32_t **enhancedPeriod);

// The number of local ids of the device family whose global ids start after
// globalOffset (a *_GLOBAL_ID_OFFSET); 0 for an offset of no family.
uint32_t familySize(uint32_t globalOffset);

#endif
