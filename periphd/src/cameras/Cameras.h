/*
 * Cameras: the base of every camera detector. It turns detections, security
 * state changes and requests into capture records (VideoInfo), asks the
 * camera for the capture with the model's take-video message, matches the
 * camera's video-ready notice with the waiting record by token, and hands
 * ready records to the upload, which fetches the clip over the radio. It also
 * classifies the camera's events, keeps its tamper and battery flags and
 * deletes its stored clips. The models (their radio layouts) derive from it.
 *
 * The camera's own state is used under periphd's registry lock (message
 * thread, the records' ready timers, the manager's clean-up). The upload
 * thread calls only the transfer steps and gives records back to the pool
 * (the pool's lock, atomic counters), under the upload's session lock.
 */
#ifndef PERIPHD_CAMERAS_H
#define PERIPHD_CAMERAS_H

#include "Device.h"
#include "ExtRFMsgHandler.h"
#include "cameras/ObjectPool.h"
#include "cameras/VideoInfo.h"
#include "security_vtl.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

class DataUpload;

class Cameras : public Device {
  public:
    static constexpr unsigned kRecordsPerCamera = 10;
    /* The camera's arm state as last sent or assumed. */
    static constexpr uint32_t kArmed = 3;
    static constexpr uint32_t kDisarmed = 1;

    explicit Cameras(uint8_t rfId);
    ~Cameras() override;

    /* ---- Device operations the cameras take over ---- */
    uint8_t SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event) override;
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &partition,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    bool IsThisWTVideoCommandEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                   devicePartitionInformation_t &partition) override;
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    uint8_t Alarm1OpenRxTime() override;
    int Alarm1Handler(bool partitionNotDisarmed) override;
    int Alarm2Handler(bool partitionNotDisarmed) override;
    bool SendSecurityEventPosese(dev_mgmt_ovar_events_enum event) override;
    void updateLastSeen(mdl_ovar_msg_type *message) override;
    void ArmedAndIdleHandler() override;
    void handleSendArmAwareness(devicePartitionInformation_t &partition, dev_mgmt_ovar_events_enum event,
                                std::set<Device *> &cameras) override;
    bool IsActivityEvent(dev_mgmt_ovar_events_enum event) override;
    void stopRetryMachineGetVideoMsg() override;

    /* ---- The cameras' own operations, with the base behaviour ---- */
    virtual void DisarmHandler();
    virtual void ArmHandler();
    /* The Hax edition's request; the base takes nothing (0). */
    virtual int TakeVideoHandler(uint32_t scenario, uint32_t user, const std::string &rtspUrl,
                                 const std::string &videoUuid);
    /* GET VIDEO for any clip after a missing video-ready. */
    virtual void ExtractLastVideoInfoAfterTimeout(uint8_t token);
    /* A record waited for its video-ready in vain: given up. */
    virtual void videoReadyTimeoutHandler(VideoInfo *record);
    /* A record goes back to the camera's pool. */
    virtual void returnVideoInfoToPool(VideoInfo *record);
    virtual bool shouldRetryOnVideoReadyTimeout(VideoInfo *) { return true; }
    virtual bool isCameraDeviceArmed();
    /* The transfer steps: every model hands each to its protocol handler. */
    virtual int videoStartSessionHandler(DataUpload &upload) = 0;
    virtual int videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message) = 0;
    virtual int videoResultHandler(DataUpload &upload, mdl_ovar_msg_type *message) = 0;
    virtual int videoStopHandler(DataUpload &upload, uint16_t reason) = 0;
    virtual int killAckHandler(DataUpload &upload) = 0;
    virtual int videoOverflowHandler(DataUpload &upload, mdl_ovar_msg_type *message) = 0;
    virtual int videoTimerTimeoutHandler(DataUpload &upload, void *timerId) = 0;
    /* The flash mode of its clips: the panel's setting, unless a model says otherwise. */
    virtual uint8_t GetFlashMode();
    /* A transfer started without the camera's video-ready. */
    virtual int MissingVideoReadyHandler();
    /* The tools password record of command 88: -1 when it was not sent. */
    virtual int sendRfMsgUpdatePassword(const uint8_t *) { return -1; }
    virtual int sendRfMsgGetEncryptionKey() { return -1; }
    virtual bool isDeviceSupportRed() { return false; }
    /* The model's take-video message for the record: 0 sent. */
    virtual int SendRfMsgTakeVideo(VideoInfo *record) = 0;
    /* The model's video-ready layout: token, video id, clip bytes, age in seconds. */
    virtual void ParseVideoReadyMessage(mdl_ovar_msg_type *message, uint8_t &token, uint8_t &videoId, uint32_t &size,
                                        uint64_t &age) = 0;
    virtual void pendingBitHandler(const Sec_mqtt_output_msg *) {}
    virtual void FrontTamperCloseEventHandler();
    /* A video-ready whose token no record has: -1 when no record takes it. */
    virtual int unknownVideoReadyTokenHandler(uint8_t videoId, uint32_t size);
    virtual void BatteryRemoveHandler();
    virtual bool IsCapturedInAlarm(uint8_t token, uint8_t videoId);
    virtual uint8_t GenerateVideoToken();
    virtual int sendDeleteContentMsg() { return -1; }

    /* ---- What the manager and the other modules call ---- */
    /* Takes a clip of a scenario for a user: 0 taken (or a repeat within 10 s
     * ignored), -1 refused or failed. */
    virtual int TakeVideoHandler(uint32_t scenario, bool allCamerasRequest, uint8_t user);
    /* The camera's video-ready notice. */
    void VideoReadyHandler(mdl_ovar_msg_type *message);
    /* Fetch a given clip: 255 as video id asks for the last one. */
    virtual void GetSpecificVideo(uint8_t videoId, uint32_t size, uint16_t packetSize);
    /* Removes the camera's stored clips; tells the camera too when asked. */
    virtual int deleteContentHandler(bool sendToCamera);
    /* Before a content delete: non-zero when the camera can be told (it
     * reports the result itself); 0 when it cannot, and the delete is
     * reported as done without it. */
    virtual int deleteContentCheck() { return 1; }
    /* Drops the records 900 s old or older, each with a video fault. */
    virtual void removeOldInfoVideoFromList();
    /* Whether any learned detector names this camera as a linked camera. */
    virtual void SetAssociatedToSecurity();
    /* The rule-capture gate (Hax edition): scenario 22 waits for security clips. */
    virtual bool isAllowTakeRuleVideo(uint32_t scenario, uint8_t rfId);
    bool isSecVidInList();
    bool isTakenBeforeAlarm(time_t when) const { return when <= m_lastAlarmTime; }
    void sendVCFLastVideoSession();
    /* Capture records the camera holds. */
    virtual uint32_t numberOfVideos() const;
    /* Time of the camera's last accepted capture request, 0 none. */
    virtual time_t lastCaptureTime() const { return m_lastTakeVideoTime; }

    /* ---- Steps of the algorithms, also used by the models ---- */
    VideoInfo *InsertVideoInfoToInfoList(uint32_t scenario, uint32_t size, uint8_t token, uint8_t videoId, bool ready,
                                         uint16_t packetSize, bool allCamerasRequest, uint8_t userId);
    VideoInfo *InsertVideoInfoToInfoList(uint32_t scenario, uint32_t size, uint8_t token, uint8_t videoId, uint32_t fps,
                                         uint32_t videoFormat, const std::string &rtspUrl,
                                         const std::string &videoUuid);
    /* 0 when a record took the notice, -1 none has the token. */
    int UpdateVideoReady(uint8_t token, uint8_t videoId, uint32_t size);
    void ExtractReadyVideo(uint8_t videoId);
    bool IsVideoOnDemand(uint8_t videoId);
    /* Non-zero when a record for an unrequested clip was inserted. */
    int setSecurityVideoReadyNotInList(uint8_t &token, uint8_t &videoId, uint32_t &size);
    void handleAllSecurityVideos();
    void clearAllNonAlarmSecurityVideos();
    void AlarmHandler();
    void stopRetryMachineTakeVideo();
    void FrontTamperOpenEventHandler();
    /* The ready record of a notice goes on (step 8 of the video-ready). */
    void handOnReadyVideo(uint8_t token, uint8_t videoId);
    /* A record from the pool, counted in: null when none is free. */
    VideoInfo *getVideoInfoFromPool();
    /* Whether the record is one of this camera's list. */
    bool holds(const VideoInfo *record) const;
    /* The record of a handle of this camera's pool. */
    bool handleOf(const VideoInfo *record, PoolHandle &handle);
    void IncrementTakesForRuleCnt(VideoInfo *record);
    static void DecrementTakesForRuleCnt(VideoInfo *record);

    /* ---- Fields read by the models and the upload ---- */
    uint32_t armState() const { return m_armState; }
    uint8_t packetsPerFrame() const { return m_packetsPerFrame; }
    uint16_t packetSize() const { return m_packetSize; }
    uint32_t videoReadyWaitMs() const { return m_videoReadyWaitMs; }
    bool isAssociatedToSecurity() const { return m_isAssociatedToSecurity; }
    bool getVideoSent() const { return m_getVideoSent; }
    void setGetVideoSent(bool sent) { m_getVideoSent = sent; }
    int32_t lastVideoId() const { return m_lastVideoId; }
    void setLastVideoId(int32_t id) { m_lastVideoId = id; }
    /* The records in use, newest first. */
    const std::list<VideoInfo *> &videoInfoList() const { return m_videoInfoList; }
    /* Set from the destructor on: the records' timers then give up the registry. */
    const std::atomic<bool> &destroying() const { return m_destroying; }

    /* The clips the camera has stored, as it listed them. */
    struct StoredClip {
        uint16_t clipNumber = 0;
        uint32_t token = 0;
        uint8_t clipIndex = 0;
    };
    std::vector<StoredClip> storedClips;
    uint16_t lastClipNumber = 0;

    /* Records out of all pools and not yet back. */
    static uint8_t camerasTakingVideo() { return m_camerasTakingVideo.load(); }
    /* The round of a take-video request for every camera: 1 to 254. */
    static void incrementVideoGroupNumber();
    static uint8_t videoGroupNumber() { return m_videoGroupNumber.load(); }
    /* The time of the first clip upload attempt since it was cleared. */
    static void noteUploadTry(time_t now);
    static std::atomic<time_t> lastUploadTry;

  protected:
    /* Sends a video fault (VCF) of the scenario. */
    void reportVideoFault(uint32_t scenario, uint32_t code);
    bool isPerimeterCamera() const;
    const rfdetectors_tbl_t *detector() const;

    std::atomic<bool> m_getVideoSent{false};
    uint8_t m_videoToken = 254;
    std::list<VideoInfo *> m_videoInfoList;
    uint32_t m_armState = kDisarmed;
    uint8_t m_packetsPerFrame = 0;
    time_t m_lastBatteryRemoveTime = 0;
    uint16_t m_packetSize = 0;
    bool m_isAssociatedToSecurity = false;
    uint32_t m_videoReadyWaitMs = 30000;
    time_t m_lastTakeVideoTime = 0;
    time_t m_lastAlarmTime = 0;
    std::unique_ptr<ObjectPool<VideoInfo>> m_videoInfoPool;
    std::atomic<int32_t> m_lastVideoId{-1};
    std::atomic<bool> m_destroying{false};

  private:
    void removeFromList(VideoInfo *record);
    /* The events of a video server acknowledgement record (62 bytes). */
    void SendServerAckPosese(const uint8_t *record);
    static std::atomic<uint8_t> m_camerasTakingVideo;
    static std::atomic<uint8_t> m_videoGroupNumber;
};

/* The transfer steps as every camera model takes them: each handed to the
 * same-named operation of the camera's protocol handler. */
template <class Base> class CameraVideoSteps : public Base {
  public:
    using Base::Base;
    int videoStartSessionHandler(DataUpload &upload) override
    {
        return handler() == nullptr ? -1 : handler()->videoStartSessionHandler(upload, this);
    }
    int videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message) override
    {
        return handler() == nullptr ? 0 : handler()->videoPacketHandler(upload, message, this);
    }
    int videoResultHandler(DataUpload &upload, mdl_ovar_msg_type *message) override
    {
        return handler() == nullptr ? 1 : handler()->videoResultHandler(upload, message, this);
    }
    int videoStopHandler(DataUpload &upload, uint16_t reason) override
    {
        return handler() != nullptr && handler()->videoStopHandler(upload, reason, this) ? 1 : 0;
    }
    int killAckHandler(DataUpload &upload) override
    {
        return handler() == nullptr ? 1 : handler()->killAckHandler(upload, this);
    }
    int videoOverflowHandler(DataUpload &upload, mdl_ovar_msg_type *message) override
    {
        return handler() == nullptr ? 0 : handler()->videoOverflowHandler(upload, message, this);
    }
    int videoTimerTimeoutHandler(DataUpload &upload, void *timerId) override
    {
        return handler() == nullptr ? 0 : handler()->videoTimerTimeoutHandler(upload, timerId);
    }

  private:
    ExtRFMsgHandler *handler() const { return this->getHandler(); }
};

/* The first-generation cameras: one broadcast reaches all of them. */
class CamerasSd : public Cameras {
  public:
    using Cameras::Cameras;
    /* The next token of the older cameras, shared by all of them and kept in
     * the panel configuration (cameraSd_token). */
    static uint8_t GenerateBroadcastVideoToken();
    /* 0 when the camera takes part in the broadcast. */
    virtual int RegisterBroadcastTakeVideoHandler(uint32_t scenario, uint8_t user) = 0;
    /* One broadcast message for the registered cameras: 8 RF ids, 0xFF unused. */
    virtual int SendBroadcastRfMsgTakeVideoHandler(uint32_t scenario, const uint8_t cameras[8]) = 0;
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
