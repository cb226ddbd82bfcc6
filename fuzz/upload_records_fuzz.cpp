// The clip upload's inputs: the first byte picks the clip file header parser
// (the rest is the start of a clip file) or the upload queue's messages (the
// rest cut into 212-byte messages, a shorter last one included) through the
// upload machine with a camera whose records the messages may name.
#include "DataUpload/DataUploadSM.h"
#include "DataUpload/DataUploadUtils.h"
#include "cameras/Cameras.h"
#include "periphd_fuzz.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

// A first-generation camera of the fuzz board, its transfer steps handed to
// its handler as a camera model does.
class Camera : public CameraVideoSteps<Cameras> {
  public:
    Camera() : CameraVideoSteps(8)
    {
        setFamilyDefaults(60);
        m_packetsPerFrame = 2;
        m_packetSize = 128;
    }
    const char *className() const override { return "Qmve"; }
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    int SendRfMsgTakeVideo(VideoInfo *) override { return 0; }
    void ParseVideoReadyMessage(mdl_ovar_msg_type *, uint8_t &, uint8_t &, uint32_t &, uint64_t &) override {}
};

void parseHeader(const uint8_t *data, size_t size)
{
    const std::string path = boardenv::path("/tmp/photos/header.bin");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    S_fileHeaderParams header;
    ParseVideoFileHeader(path, header);
}

void runMessages(const uint8_t *data, size_t size)
{
    static Camera camera;
    DataUpload &upload = *DataUpload::getInstance();
    const RegistryLock registry = lockRegistry();
    const auto session = upload.lockSession();
    for (size_t at = 0; at < size; at += sizeof(sDataUploadMsg)) {
        uint8_t message[sizeof(sDataUploadMsg)] = {};
        const size_t n = std::min(sizeof message, size - at);
        std::memcpy(message, data + at, n);
        // A capture record message whose handle starts with an even byte
        // names a live record of the camera.
        uint32_t type = 0;
        std::memcpy(&type, message, sizeof type);
        if (n == sizeof message && type == DATA_UPLOAD_MSG_VIDEO_INFO && message[4] % 2 == 0) {
            VideoInfo *record = camera.InsertVideoInfoToInfoList(message[5] % 25, message[6] | message[7] << 8,
                                                                 message[8], message[9], true, 128, false, 1);
            PoolHandle handle{};
            if (record != nullptr && camera.handleOf(record, handle)) {
                const uint32_t length = sizeof handle;
                std::memcpy(message + 4, &handle, sizeof handle);
                std::memcpy(message + 208, &length, 4);
            }
        }
        upload.handleQueueMessage(message, n);
    }
    // The next input starts from an idle upload and an empty pool.
    for (VideoInfo *r : upload.waitingList) {
        camera.returnVideoInfoToPool(r);
    }
    upload.waitingList.clear();
    if (upload.current != nullptr) {
        camera.returnVideoInfoToPool(upload.current);
    }
    upload.current = nullptr;
    upload.releaseCurrent = false;
    upload.state = DATA_UPLOAD_STATE_IDLE;
    if (upload.clipFile.is_open()) {
        upload.clipFile.close();
    }
    while (!camera.videoInfoList().empty()) {
        camera.videoReadyTimeoutHandler(camera.videoInfoList().front());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    static const bool folders = boardenv::makeFolders(boardenv::path("/tmp/photos"), 0700) &&
                                boardenv::makeFolders(boardenv::path("/customapps/photos"), 0700);
    (void)folders;
    if (size == 0) {
        return 0;
    }
    if (data[0] % 2 == 0) {
        parseHeader(data + 1, size - 1);
    } else {
        runMessages(data + 1, size - 1);
    }
    return 0;
}
