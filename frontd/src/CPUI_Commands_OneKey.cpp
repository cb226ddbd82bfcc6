// The one-key functions' camera request: pictures of the panel's associated
// cameras when a keypad event calls for them.
#include "CPUI_Commands.h"
#include "common_vtl.h"
#include "db_PanelConfig.h"
#include "db_UserInterfaces.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"

#include <cstring>

namespace {

constexpr uint16_t kTakePictures = 14;

#pragma pack(push, 1)
struct CameraRequest {
    uint8_t camera1;
    uint8_t camera2;
    uint8_t pad_2[2];
    uint32_t reason;
    uint8_t user;
    uint8_t pad_9[3];
};
#pragma pack(pop)
static_assert(sizeof(CameraRequest) == 12, "the camera request is 12 bytes");

} // namespace

void SendTakeToConnectedCameras(uint32_t reason, unsigned user)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The SOS key, duress and the lock-out always ask; other events only for a user who wants attendance pictures.
    const bool always = reason == 2 || reason == 3 || reason == 4;
    const bool attendance =
        shm != nullptr && user < USERINTERFACES_RECORDS && shm->userInterfaces[user].userInterfaces_attendance != 0;
    if (!always && !attendance) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Not sending take to connected cameras because user %d is NOT attendance",
                   user);
        return;
    }
    CameraRequest request{};
    if (shm != nullptr) {
        request.camera1 = shm->panelParameters.panel_relatedCameras_firstPriorityCamera;
        request.camera2 = shm->panelParameters.panel_relatedCameras_secondPriorityCamera;
    }
    request.reason = reason;
    request.user = static_cast<uint8_t>(user & 0xFF);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Send take to associated camera1 %d camera2 %d", request.camera1, request.camera2);
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof request, "CPUI_MGR", kTakePictures,
                                TOPIC_DEVICE_MANAGER, &request) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Publish failed\n");
    }
}
