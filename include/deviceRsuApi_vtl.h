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

/* The 32-byte head of a peripheral image file; the image follows it. */
#pragma pack(push, 1)
struct RPC_File_Header_S {
    uint8_t reserved0[6];
    uint8_t headerSize;    /* 32 */
    uint8_t targetPlusOne; /* the update target + 1; the firmware type of some Ovar1+ devices */
    uint8_t length[3];     /* image bytes, little-endian */
    uint8_t reserved11;
    uint8_t bootValue[2]; /* copied into the first generation's boot request as they stand */
    uint8_t reserved14[2];
    char typeName[16]; /* NUL-padded; may fill all 16 bytes */
};
#pragma pack(pop)
static_assert(sizeof(RPC_File_Header_S) == 32, "the image head is 32 bytes");

} // namespace deviceRsuApi_vtl

#endif
