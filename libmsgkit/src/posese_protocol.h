// The tables of the posese protocol inside libmsgkit: the three-letter event
// codes by code index and the default two-letter device code of each device
// type.
#ifndef MSGKIT_POSESE_PROTOCOL_H
#define MSGKIT_POSESE_PROTOCOL_H

#include "msgkit.h"

#include <cstdint>

namespace posese {

// Code index to its three letters; nullptr for an empty slot.
extern const char *const eventId[POSESE_CODE_SLOTS];

// The data length of a code (characters after the header); 0 for a code
// without data and for an unknown code.
uint32_t dataLength(const char *code);
// true when the data of a code carry a credential, code or key.
bool dataIsSecret(const char *code);

// The two-letter device codes by index; 255 entries, an unfilled one is two
// NULs.
constexpr uint32_t kDeviceCodes = 255;
extern const char deviceCodePosesoId[kDeviceCodes][2];

// Device types 0 to 254.
constexpr uint32_t kDeviceTypes = 255;

// The default device code of a device type: two letters and a NUL, or three
// NULs for a type without one (and for a type above 254).
const char *deviceIdentification(uint32_t deviceType);

} // namespace posese

#endif
