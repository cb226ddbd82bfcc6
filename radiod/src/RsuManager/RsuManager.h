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

/* ---- Firmware update of the chip from an image in its own file store ---- */

typedef uint16_t (*RadioComSetFn)(uint8_t container, uint8_t object, const uint8_t *payload, uint32_t length,
                                  uint32_t timeoutMs);

#define RSU_IMAGE_HEADER_SIZE 145
#define RSU_IMAGE_VERSION_AT 127 /* major, minor, build in BCD */
#define RSU_STORE_FILE_NAME "RSU1"
#define RSU_WRITE_CHUNK_MAX 200
#define RSU_WRITE_REQUEST_SIZE 210
#define RSU_IMAGE_FOLDER "/tmp/RSU/"
#define RSU_FIXED_IMAGE_PATH "/data/vtl/tmp/RadioModuleRsuFile.bin"

typedef struct {
    uint8_t bytes[RSU_IMAGE_HEADER_SIZE];
    uint8_t version[3]; /* major, minor, build in binary */
} RsuImageHeader;

/* The image's header (path on the board); false when it cannot be read. */
bool GetRsuFileHeader(const char *path, RsuImageHeader *header);
int DeleteExtFlashFile(const char *name, RadioComSetFn set);
int WriteFileToDeviceStorage(const char *path, const char *name, RadioComSetFn set);
int UploadRsuImageOnTheTarget(const char *path, RadioComSetFn set);
/* Copies the image into the chip's store and verifies it: 1 or 0. */
int RsuManager_UpdateVersionFromPath(const char *path, RadioComSetFn set);
int RsuManager_SetStartRsuIndication(RadioComSetFn set);
int RsuManager_RebootCC1352RFDevice(RadioComSetFn set);
int RsuManager_GetLastRsuExecStatus(RadioComGetFn get);
/* The update from the fixed image file when its version differs from the
 * running one (nothing in radiod calls it). 1 when an update ran. */
int RsuManager_UpdateDeviceIfNeeded(const uint8_t currentVersion[3], RadioComSetFn set, RadioComGetFn get);
int StartRsu(const RsuImageHeader *header, RadioComSetFn set, RadioComGetFn get);

/* The request handlers of commands 8 to 12 (data: the reply request). */
void RadioManager_HandleGetVersionFromCC1352Req(const uint8_t *data, uint32_t length);
void RadioManager_HandleUpdateImageInCC1352Req(const uint8_t *data, uint32_t length);
void RadioManager_HandleSetStartRsuBootloaderReq(const uint8_t *data, uint32_t length);
void RadioManager_HandleRebootRfModuleReq(const uint8_t *data, uint32_t length);
void RadioManager_HandleGetRsuExecStatusReq(const uint8_t *data, uint32_t length);

#endif /* RSU_MANAGER_H */
