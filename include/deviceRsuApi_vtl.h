/*
 * Records of a peripheral's firmware update that several deliverables share.
 */
#ifndef DEVICE_RSU_API_VTL_H
#define DEVICE_RSU_API_VTL_H

#include <cstdint>

namespace deviceRsuApi_vtl {

/* The software version of a peripheral component. */
struct RsuVersion_s {
    uint8_t major;
    uint8_t minor;
    uint8_t build;
};
static_assert(sizeof(RsuVersion_s) == 3, "RsuVersion_s is three bytes");

/* The component of a peripheral an update addresses; 0 is the device's own
 * application. */
enum ComponentId_e : uint8_t {};

} // namespace deviceRsuApi_vtl

#endif
