/*
 * The clip upload thread and the offline RTSP upload.
 */
#ifndef PERIPHD_DATA_UPLOAD_H
#define PERIPHD_DATA_UPLOAD_H

#include "Replaceable.h"
#include "common_vtl.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

class Device;
class DataUpload;

/* The clip record of a transfer session. */
struct VideoInfo {
    uint32_t kind = 0; /* 7 comfort (live) view; 1, 21, 22, 23 security clips */
    uint32_t clipSize = 0;
    Device *device = nullptr;
    uint8_t videoId = 0;
    uint8_t packetsPerFrame = 0;
    uint16_t packetSize = 0;
    uint32_t missingMask = 0; /* of the current frame: a set bit is a packet still missing */
    uint8_t phase = 0;
    uint32_t retries = 0;
    uint8_t captureType = 0; /* Ovar1+ media information */
    uint8_t frameRate = 0;
    std::string header; /* the clip header text kept for a Qmvep camera */
    time_t creationTime = 0; /* when the capture was asked for (board time) */
};

/* Frame buffers of a second-generation comfort view. */
constexpr uint32_t kComfortFrameBytes = 51200;

/* Clip kinds: the comfort (live) view, and the security clips. */
constexpr uint32_t kClipKindComfort = 7;
inline bool isSecurityClip(uint32_t kind)
{
    return kind == 1 || (kind >= 21 && kind <= 23);
}

/* The live stream's pipe. */
class RtspRequest {
  public:
    virtual ~RtspRequest() = default;
    /* Non-zero on failure. */
    virtual int rtspDataSend(const uint8_t *, uint32_t) { return 0; }
};

/* The Hax edition's upload machine. */
class DataUploadHaxSM : public Replaceable<DataUploadHaxSM> {
  public:
    virtual ~DataUploadHaxSM() = default;
    /* A received clip file is finished and handed to the upload. */
    virtual void videoClipTransferComplete(DataUpload &) {}
    virtual RtspRequest &rtspRequest() { return m_rtsp; }

  private:
    RtspRequest m_rtsp;
};

class DataUpload : public Replaceable<DataUpload> {
  public:
    virtual ~DataUpload() = default;
    /* Starts the upload thread: 0 ok. Without cameras there is none to start. */
    virtual int dataUploadThread_init() { return 0; }
    /* RF id of the camera whose clip is being transferred, 0 when none. */
    virtual uint8_t GetCurrentDeviceDataUpload() { return 0; }
    /* The upload reports to the back-end (a delayed detection report was sent). */
    virtual void SendUpdateBackendToDataUpload() {}

    /* ---- The session the protocol handlers' video operations work on ---- */
    VideoInfo current;
    std::vector<uint8_t> frameBuffer;
    std::vector<uint8_t> backupFrame;
    uint32_t backupFrameSize = 0;
    /* The frame expected next; frames sent for a second-generation comfort view. */
    uint16_t frameCounter = 0;
    uint32_t packetCounter = 0;
    /* Set by the upload while responses to the camera must pause. */
    std::atomic<bool> stopResponding{false};
    /* The clip file; a failed write throws. */
    std::ofstream clipFile;
    std::atomic<uint32_t> state{0}; /* 0 idle, 1 receiving, 4 waiting for the time slot to close */

    /* Appends to the clip file: false (logged) when the file refused it. */
    bool writeClip(const uint8_t *data, size_t length);

    virtual void SetCurrentState(uint32_t value) { state = value; }
    /* (Re)start the single-shot timers of the given length, or stop them. */
    virtual void ArmFrameTimer(long) {}
    virtual void ArmFirstPacketTimer(long) {}
    virtual void DisarmFirstPacketTimer() {}
    /* Stops the last-packet timer. */
    virtual void ArmLastPacketTimer() {}
    /* (Re)starts the last-packet timer. */
    virtual void DisarmLastPacketTimer(long) {}
    /* Starts the slot-closed timer for 5000 ms. */
    virtual void ArmGtsClosedTimer() {}
    /* Notices to the upload thread. */
    virtual void SendVideoKillToDataUpload(uint32_t) {}
    virtual void SendVideoStopToDataUpload(uint32_t) {}
    virtual void SendKillAckedToDataUpload() {}
    virtual void SendVideoFinishedToDataUpload() {}
    virtual void SendGtsClosedToDataUpload() {}
    /* The timers an expiry can name. */
    virtual void *frameTimerId() { return nullptr; }
    virtual void *firstPacketTimerId() { return nullptr; }
    virtual void *lastPacketTimerId() { return nullptr; }
    virtual void *gtsClosedTimerId() { return nullptr; }
    virtual void *killTimerId() { return nullptr; }
    /* The clip file header text of a clip (the cameras' upload makes it). */
    virtual std::string clipFileHeader(const VideoInfo &) { return std::string(); }
};

/* The clip file header written before the first frame. */
std::string ConstructVideoFileHeader(const VideoInfo &info);
/* None of the lowest n bits of the missing-packet mask is set. */
bool isAllPacketsInFrame(uint16_t mask, uint8_t n);
/* FULL, DAY, NIGHT, PERIMETER or ANNEX in alarm, armed or in entry time. */
bool IsPanelArmed();

class RtspUpload : public Replaceable<RtspUpload> {
  public:
    virtual ~RtspUpload() = default;
    /* Negative on failure. */
    virtual int OfflineRtspUpload_init() { return 0; }
    virtual void SendConnectionRestoreToOfflineRtspUpload() {}
    virtual void SendUrlResponseToOfflineRtspUpload(const uint8_t *, uint32_t) {}
    virtual void InternalMqttMsgHandler(const vtl_payload_view &) {}
};

#endif
