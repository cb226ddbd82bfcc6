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

/* One component of a manifest update: 136 bytes. */
struct RsuComponent_s {
    uint32_t componentId; /* ComponentId_e; 1 is not a device component */
    RsuVersion_s targetVersion;
    uint8_t continueOnFailure; /* go on with the next component after this one fails */
    char path[128];            /* the image file, NUL-terminated */
};
static_assert(sizeof(RsuComponent_s) == 136, "a component is 136 bytes");

constexpr uint32_t kRsuMaxComponents = 3;

/* A manifest update of one device type: 420 bytes. */
struct RsuParams_s {
    uint32_t deviceType; /* RF_API_DEV_TYPE_E */
    uint8_t deviceContinueOnFailure;
    uint8_t padding[3];
    uint32_t componentsNum; /* at most kRsuMaxComponents */
    RsuComponent_s components[kRsuMaxComponents];
};
static_assert(sizeof(RsuParams_s) == 420, "the manifest parameters are 420 bytes");

/* The data of periphd's command 35: 1 ends the running manifest update, any
 * other value starts one. */
struct RsuCmd_s {
    uint32_t command;
    RsuParams_s params;
};
static_assert(sizeof(RsuCmd_s) == 424, "command 35 carries 424 bytes");

/* A manifest update's progress to upkeepd: 20 bytes. */
enum RsuStatusType_e : uint32_t {
    DEVICE_RSU_STARTED = 0,
    COMPONENT_STARTED = 1,
    COMPONET_FILE_TRANSFER_DONE = 2,
    COMPONENT_ENDED = 3,
    DEVICE_RSU_DONE = 4,
    DEVICE_TYPE_DONE = 5,
    RSU_STATUS_ERROR = 6,
};
struct RsuStatus_s {
    uint32_t statusType; /* RsuStatusType_e */
    uint32_t deviceType;
    uint8_t deviceId;
    uint8_t padding[3];
    uint32_t componentId;
    uint32_t reason;
};
static_assert(sizeof(RsuStatus_s) == 20, "the progress record is 20 bytes");

} // namespace deviceRsuApi_vtl

#endif
