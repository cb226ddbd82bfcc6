// Camera clip packets through every generation's packet handler: the first
// bytes pick the camera and the session (clip kind, size, packets per frame,
// packet size), then records of 202 bytes follow, each a received packet.
#include "ExtRFMsgHandler.h"
#include "periphd_fuzz.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Camera {
    uint8_t rfId;
    uint8_t type;
};

const Camera kCameras[] = {
    {8, 60},  // Ovar1
    {6, 57},  // old protocol
    {9, 59},  // Ovar1+
    {9, 59},  // through the Ovar2+ handler below
    {4, 132}, // Ovar2
    {10, 60}, // Qmve 2x: frames acknowledged one by one
};

// The upload side: no timers, no notices, the clip file a sink. An armed
// timer would fire in a thread of its own, on the record this target replaces
// at each input and the exit destroys.
struct Upload : DataUpload {
    Upload() { clipFile.open("/dev/null", std::ios::binary); }
    void ArmFrameTimer(long) override {}
    void ArmFirstPacketTimer(long) override {}
    void DisarmLastPacketTimer(long) override {} // (re)starts the last-packet timer
    void ArmGtsClosedTimer() override {}
    void ArmKillSessionTimer() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size < 8) {
        return 0;
    }
    const size_t which = data[0] % (sizeof kCameras / sizeof kCameras[0]);
    Device *camera = DevMgr::m_deviceDb->getDeviceById(kCameras[which].rfId, kCameras[which].type);
    if (camera == nullptr || camera->getHandler() == nullptr) {
        return 0;
    }
    static OVAR2PlusHandler ovar2Plus;
    ExtRFMsgHandler *handler = which == 3 ? &ovar2Plus : camera->getHandler();
    handler->sendCleanQmve2XRxOpen();
    static Upload upload;
    const uint32_t kinds[] = {1, 7, 21, 3};
    // A fresh record per input: the session's counters start anew.
    static std::unique_ptr<VideoInfo> record;
    record = std::make_unique<VideoInfo>();
    record->kind = kinds[data[1] % 4];
    record->clipSize = static_cast<uint32_t>(data[2] | data[3] << 8 | data[4] << 16);
    record->packetsPerFrame = data[5];
    record->packetSize = static_cast<uint16_t>(data[6] | data[7] << 8);
    record->device = camera;
    upload.current = record.get();
    if (record->packetsPerFrame > 64 || record->packetSize > 4096) {
        return 0; // the upload never makes such a session
    }
    handler->videoStartSessionHandler(upload, camera);
    for (size_t at = 8; at < size; at += sizeof(mdl_ovar_msg_type)) {
        mdl_ovar_msg_type message = periphdfuzz::recordOf(data + at, size - at);
        handler->videoPacketHandler(upload, &message, camera);
    }
    // No timer of the session is left to fire on the record.
    for (void *timer : {upload.frameTimerId(), upload.firstPacketTimerId(), upload.lastPacketTimerId(),
                        upload.gtsClosedTimerId(), upload.killTimerId(), upload.respondPauseTimerId()}) {
        if (timer != nullptr) {
            std::abort();
        }
    }
    return 0;
}
