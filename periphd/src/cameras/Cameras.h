/*
 * The camera families as the manager sees them. The registry answers camera
 * look-ups only with objects of Cameras; the camera families' own modules
 * bring the classes.
 */
#ifndef PERIPHD_CAMERAS_H
#define PERIPHD_CAMERAS_H

#include "Device.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct VideoInfo;

class Cameras : public Device {
  public:
    using Device::Device;
    /* The camera now takes clips for security events. */
    virtual void SetAssociatedToSecurity() = 0;
    /* The flash mode of its clips: the panel's setting, unless a model says otherwise. */
    virtual uint8_t GetFlashMode();

    /* Takes a clip of a scenario for a user (1 to 32): 0 taken. */
    virtual int TakeVideoHandler(uint32_t scenario, bool skipBroadcast, uint8_t user) = 0;
    /* The Hax edition's request: the user, the stream address and the clip's
     * identifier come with it. */
    virtual int TakeVideoHandler(uint32_t scenario, uint32_t user, const std::string &streamAddress,
                                 const std::string &clipId) = 0;
    /* The camera's clip-ready notice did not come. */
    virtual int MissingVideoReadyHandler() = 0;
    /* Removes the camera's stored clips; tells the camera too when asked. */
    virtual int deleteContentHandler(bool sendToCamera) = 0;
    /* Before a content delete: non-zero when the camera can be told (it
     * reports the result itself); 0 when it cannot, and the delete is
     * reported as done without it. */
    virtual int deleteContentCheck() { return 1; }
    /* Asks for a stored clip: 255 as clip index asks for the last one. */
    virtual void GetSpecificVideo(uint8_t clipIndex, uint32_t token, uint16_t clipNumber) = 0;
    /* Drops the camera's capture records that are too old. */
    virtual void removeOldInfoVideoFromList() = 0;
    /* A capture record goes back to the camera's pool. */
    virtual void returnVideoInfoToPool(VideoInfo *record) = 0;
    /* Whether a rule capture may start now (Hax edition). */
    virtual bool isAllowTakeRuleVideo(uint32_t scenario, uint8_t rfId) = 0;
    /* The tools password record of command 88: -1 when it was not sent. */
    virtual int sendRfMsgUpdatePassword(const uint8_t *data) = 0;
    /* Capture records the camera holds. */
    virtual uint32_t numberOfVideos() const { return 0; }
    /* Time of the camera's last capture, 0 none. */
    virtual time_t lastCaptureTime() const { return 0; }

    /* The clips the camera has stored, as it listed them. */
    struct StoredClip {
        uint16_t clipNumber = 0;
        uint32_t token = 0;
        uint8_t clipIndex = 0;
    };
    std::vector<StoredClip> storedClips;
    uint16_t lastClipNumber = 0;

    /* The round of a take-video request for every camera: 1 to 254. */
    static void incrementVideoGroupNumber();
    static uint8_t videoGroupNumber() { return m_videoGroupNumber.load(); }
    /* The time of the first clip upload attempt since it was cleared. */
    static void noteUploadTry(time_t now);
    static std::atomic<time_t> lastUploadTry;

  private:
    static std::atomic<uint8_t> m_videoGroupNumber;
};

/* The first-generation cameras: one broadcast reaches all of them. */
class CamerasSd : public Cameras {
  public:
    using Cameras::Cameras;
    /* A new token for the next broadcast take-video message. */
    static uint32_t GenerateBroadcastVideoToken();
    static uint32_t broadcastVideoToken() { return m_broadcastToken.load(); }
    /* 0 when the camera takes part in the broadcast. */
    virtual int RegisterBroadcastTakeVideoHandler(uint32_t scenario, uint8_t user) = 0;
    /* One broadcast message for the registered cameras: 8 RF ids, 0xFF unused. */
    virtual int SendBroadcastRfMsgTakeVideoHandler(uint32_t scenario, const uint8_t cameras[8]) = 0;

  private:
    static std::atomic<uint32_t> m_broadcastToken;
};

/* The Qmvep camera detector (RF_API_DEV_TYPE_QMVEP). */
class Qmvep : public Cameras {
  public:
    using Cameras::Cameras;
    virtual void SendRfMsgTestLidState() = 0;
};

/* The Hax edition's camera (RF_API_DEV_TYPE_NOPV). */
class Nopv : public Cameras {
  public:
    using Cameras::Cameras;
    virtual void SendRfMsgInactivity() = 0;
};

#endif
