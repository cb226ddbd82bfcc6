/*
 * A camera with the Qmve's radio layouts (take-video, video-ready, packets and
 * result), for periphd's tests and benchmarks: the camera models come with
 * their own module.
 */
#ifndef PERIPHD_TEST_CAMERA_H
#define PERIPHD_TEST_CAMERA_H

#include "DataUpload/DataUpload.h"
#include "DeviceRfMessage.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "cameras/Cameras.h"

#include <vector>

namespace periphdtest {

// Token part of the retry key that SendRfMsgTakeVideo builds. It is separate from
// record->videoToken, which travels inside the message itself.
constexpr uint16_t kTakeVideoToken = 9;

// Supplies the model-specific steps that CameraVideoSteps leaves open. SendRfMsgTakeVideo starts a
// request, and the camera's answers come back through ProcessUniqueMessage, which routes them by
// opcode pair.
class TestQmve : public CameraVideoSteps<Cameras> {
  public:
    TestQmve(uint8_t rfId, uint32_t type) : CameraVideoSteps(rfId)
    {
        // Family defaults go first so that the two packet values below are the ones that stand.
        setFamilyDefaults(type);
        m_packetsPerFrame = 2;
        m_packetSize = 128;
    }
    const char *className() const override { return "Qmve"; }

    void ProcessUniqueMessage(mdl_ovar_msg_type *m) override
    {
        // Opcode and sub-opcode must both match. A message with another pair is dropped without a
        // log or an error.
        if (m->opcode == 4 && m->subOpcode == 0x11) {
            DataUpload::getInstance()->SendVideoResultToDataUpload(m);
        } else if (m->opcode == 1 && m->subOpcode == 4) {
            VideoReadyHandler(m);
        } else if (m->opcode == 1 && m->subOpcode == 5) {
            DataUpload::getInstance()->SendVideoPacketToDataUpload(m);
        }
    }
    int SendRfMsgTakeVideo(VideoInfo *record) override
    {
        const uint32_t serial = getFullDeviceSerial();
        const uint8_t type = static_cast<uint8_t>(getDeviceType());
        mdl_ovar_msg_type m;
        // A non-zero result returns -1 before the body is built, so no retry is started for a
        // message without a valid header.
        if (getHandler()->deviceRfMessage_FillHeaderMsg2Send(&m, 1, 3, MDL_OVAR1, getRfId(), type,
                                                             static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial,
                                                             record->kind != 1, true, 11, RF_MSG_TYPE_CMD, 0) != 0) {
            return -1;
        }
        deviceRfMessage_BuildTakeVideoMsg2Send(&m, record->videoToken, GetFlashMode(), record->GetVideoScenario());
        DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(
            m, DeviceRfMessageAppRetry::makeKey(getRfId(), type, kTakeVideoToken), nullptr);
        DataUpload::getInstance()->stopSendMsgRespondforDataPacket();
        return 0;
    }
    void ParseVideoReadyMessage(mdl_ovar_msg_type *m, uint8_t &token, uint8_t &videoId, uint32_t &size,
                                uint64_t &) override
    {
        token = m->payload[0];
        videoId = m->payload[1];
        // Three bytes, high byte first: 0x01, 0x02, 0x03 give 66051. The unnamed 64-bit output is
        // left untouched.
        size = static_cast<uint32_t>(m->payload[2] << 16 | m->payload[3] << 8 | m->payload[4]);
    }
    void ChangeArmState(bool armed) override
    {
        // Repeated states are recorded too, so a test can check the number and order of calls as
        // well as the final state.
        armChanges.push_back(armed);
        m_armState = armed ? kArmed : kDisarmed;
    }
    std::vector<bool> armChanges;
};

} // namespace periphdtest

#endif
