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
#include "board_time.h"
#include "security_vtl.h"
#include "utils_ctimer_vtl.h"

#include <array>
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
    /* The MD5 digest of the last security clip sent (Hax edition; the upload
     * thread's alone). */
    std::array<uint8_t, 16> lastSentDigest{};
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
    /* A message of the camera's generation to the camera itself (its RF id,
     * serial and protocol; the device type unless one is given), command
     * type, token 0: 0, or the handler's failure. */
    uint32_t fillHeader(mdl_ovar_msg_type &m, uint8_t opcode, uint8_t subOpcode, uint32_t payloadLength,
                        bool wakeUp = true, bool waitAck = true, uint8_t urgent = 0, uint8_t type = 0);
    /* Sent once, straight to radiod: 0, or -1 (logged). */
    static int sendDirect(const mdl_ovar_msg_type &m, const char *sender);
    /* The retries under this camera's key with the token. */
    uint32_t retryKey(uint16_t token) const;
    void startRetry(const mdl_ovar_msg_type &m, uint16_t token, uint32_t firstSec, uint32_t firstAttempts,
                    bool linear, uint32_t unitSec, uint32_t maxRetries);
    void stopRetry(uint16_t token);
    /* A take-video request within 10 s of the last accepted one (the same
     * second counts); an accepted one is noted. */
    bool isRepeatedTakeVideo(bool note);
    /* The token of a radio event (transmit-family events). */
    static uint16_t eventToken(const S_Radiod_Event *event);
    /* The camera's firmware is major.minor or later (false, logged, without
     * the shared area). */
    bool firmwareAtLeast(uint8_t major, uint8_t minor) const;
    /* The camera's zone 0 is bypassed. */
    bool bypassed() const;
    /* A video-ready whose token no record has goes to the newest security
     * record still waiting (logged when the camera is not arm-aware): -1
     * when there is none. */
    int readyForWaitingSecurityRecord(uint8_t videoId, uint32_t size, const char *model);
    /* The status summary the older cameras keep: front tamper cleared,
     * summary = back tamper (refresh the status LED when set), or summary =
     * back else front. */
    void initTamperSummary(bool clearFront, bool refreshLed);
    /* Front tamper closed in the status, the tamper bit cleared unless the
     * back tamper is open; no report. */
    void closeFrontTamper();
    /* A battery removal within 2 s of the last one; a new one is noted. */
    bool isRepeatedBatteryRemove();
    /* The serial as the station's PER event names it: 8 upper-case hex digits. */
    static std::string serialText(uint32_t serial);
    /* A 12-byte password-update reference as text. */
    static std::string referenceText(const uint8_t *reference);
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

/* A one-shot wait of a camera on board time. Its expiry runs in a timer
 * thread; one that finds the wait stopped, or started again since, is stale. */
template <class T> class CameraWait {
  public:
    explicit CameraWait(T *owner) : m_timer(std::make_unique<CTimer<T>>(owner)) {}
    void start(long ms)
    {
        m_timer->Stop();
        m_timer->SetTimerType(SINGLE_SHOT);
        m_timer->SetInterval(ms);
        // Taken before the start: the expiry of this arming is never earlier.
        m_dueMs = board_monotonicMs() + static_cast<uint64_t>(ms);
        m_armed = true;
        m_timer->Start();
    }
    void stop()
    {
        m_armed = false;
        m_timer->Stop();
    }
    bool armed() const { return m_armed; }
    /* Whether the expiry of timerId ends this wait now (it is then over). */
    bool expires(void *timerId)
    {
        if (timerId != m_timer->GetTimerId() || !m_armed || board_monotonicMs() < m_dueMs) {
            return false;
        }
        m_armed = false;
        return true;
    }

  private:
    std::unique_ptr<CTimer<T>> m_timer;
    bool m_armed = false;
    uint64_t m_dueMs = 0;
};

/* The first-generation cameras (old protocol): one counter of tokens for all
 * of them, the token as the clip's number, and one broadcast message that
 * reaches several QmvSd cameras at once. */
class CamerasSd : public Cameras {
  public:
    using Cameras::Cameras;
    /* The next token of the older cameras, shared by all of them and kept in
     * the panel configuration (cameraSd_token). */
    static uint8_t GenerateBroadcastVideoToken();
    /* The 30-byte take-video payload: profile of the scenario, panel time,
     * camera list all 0xFF (the senders fill it). */
    static void BuildTakeVideoPayload(uint8_t payload[30], uint8_t token, uint32_t scenario);
    /* 0 when the camera takes part in the broadcast. */
    virtual int RegisterBroadcastTakeVideoHandler(uint32_t scenario, uint8_t user);
    /* One broadcast message for the registered cameras: 8 RF ids, 0xFF unused. */
    virtual int SendBroadcastRfMsgTakeVideoHandler(uint32_t scenario, const uint8_t cameras[8]);

    void ChangeArmState(bool) override {}
    bool IsCapturedInAlarm(uint8_t token, uint8_t videoId) override;
    uint8_t ReadOpenRxRequest() override;
    uint8_t Alarm1OpenRxTime() override { return 0; }
    uint8_t GenerateVideoToken() override { return GenerateBroadcastVideoToken(); }
    void ParseVideoReadyMessage(mdl_ovar_msg_type *message, uint8_t &token, uint8_t &videoId, uint32_t &size,
                                uint64_t &age) override;
    void RfEventUniqueHandler(const S_Radiod_Event *event) override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    void ExtractLastVideoInfoAfterTimeout(uint8_t token) override;
    int MissingVideoReadyHandler() override;
    void videoReadyTimeoutHandler(VideoInfo *record) override;
};

/* The plus generation (Ovar1+, device type 0x3b): clips over the radio's
 * guaranteed time slot, capture times, file failures, BIT and firmware
 * reports. */
class OvarPlusCamera : public CameraVideoSteps<Cameras> {
  public:
    explicit OvarPlusCamera(uint8_t rfId) : CameraVideoSteps<Cameras>(rfId) {}
    void RfEventUniqueHandler(const S_Radiod_Event *event) override;
    void ConstDataHandler(mdl_ovar_msg_type *message) override;
    void ParseVideoReadyMessage(mdl_ovar_msg_type *message, uint8_t &token, uint8_t &videoId, uint32_t &size,
                                uint64_t &age) override;
    void BatteryStatusChangeHandler(dev_mgmt_ovar_events_enum event) override;
    void ChangeArmState(bool armed) override;
    void postConfigurationHandler() override;
    int sendDeleteContentMsg() override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    int SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType) override;
    void startBitHandler() override;
    uint8_t GetFrontTamperNumber() override { return 1; }
    uint8_t GetBackTamperNumber() override { return 2; }
    void fileFailHandler(mdl_ovar_msg_type *message);
    virtual int cancelLastVideoSession() = 0;

    bool bitRequested() const { return m_bitRequested; }

    /* The versions of a firmware-information report (opcode 4 / 0x31). */
    struct FirmwareInfo {
        uint8_t swVersion = 0;
        uint8_t swSubVersion = 0;
        uint8_t hwVersion = 0;
        uint8_t camVersion = 0;
        uint8_t camSubVersion = 0;
    };
    static FirmwareInfo parseFirmwareInfo(const uint8_t *payload, uint32_t length);
    /* The plus-generation video-ready notice; age 0 without a trusted clock. */
    static void parsePlusVideoReady(const uint8_t *payload, uint8_t &token, uint8_t &videoId, uint32_t &size,
                                    uint64_t &age, time_t now);

  protected:
    /* The arm-state message (4/0x45): false when the header failed. */
    bool buildArmMessage(mdl_ovar_msg_type &m, bool armed);
    /* 4 while the panel is armed, 8 otherwise. */
    static uint32_t armedReason();
    bool inTransfer();
    bool m_bitRequested = false;
};

/* The Qmvep camera detector (RF_API_DEV_TYPE_QMVEP, outside the Hax edition). */
class Qmvep : public OvarPlusCamera {
  public:
    static constexpr uint32_t kPasswordWaitMs = 15000;
    explicit Qmvep(uint8_t rfId);
    ~Qmvep() override;
    const char *className() const override { return "Qmvep"; }
    /* 1 sent, 0 not. */
    virtual int SendRfMsgTestLidState();
    int cancelLastVideoSession() override;
    void pendingBitHandler(const Sec_mqtt_output_msg *update) override;
    bool SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum event, bool bypassed) override;
    void DisarmHandler() override;
    void ArmHandler() override {}
    bool isDeviceSupportRed() override;
    int SendRfMsgTakeVideo(VideoInfo *record) override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    void RfEventUniqueHandler(const S_Radiod_Event *event) override;
    int sendRfMsgUpdatePassword(const uint8_t *request) override;
    void ChangeArmState(bool armed) override;
    void SendRfCmdChangeArmState(bool armed);
    void OnTimeOut(void *timerId);

    time_t armedSince() const { return m_armedSince; }
    bool disarmWaitRunning() const { return m_disarmTimer.armed(); }

  protected:
    void StartTimer(CameraWait<Qmvep> &timer, long ms);
    std::array<uint8_t, 13> m_passwordReference{};
    CameraWait<Qmvep> m_disarmTimer{this};
    CameraWait<Qmvep> m_passwordTimer{this};
    time_t m_armedSince = 0;
};

/* The Hax edition's camera (RF_API_DEV_TYPE_NOPV): its captures are the Hax
 * requests and its own alarms, its results go to the back end; its lid
 * (the device's open bit) decides whether an alarm clip is awaited. */
class Nopv : public OvarPlusCamera {
  public:
    static constexpr uint32_t kVideoReadyWaitMs = 60000;
    using Cameras::TakeVideoHandler;
    explicit Nopv(uint8_t rfId);
    ~Nopv() override;
    const char *className() const override { return "Nopv"; }
    /* The inactivity setting to the camera (4/0x15): 0 sent, -1 not. */
    virtual int SendRfMsgInactivity();
    /* The capture kind byte of the take-video message for a scenario. */
    static uint8_t captureKindOf(uint32_t scenario);

    bool shouldRetryOnVideoReadyTimeout(VideoInfo *record) override;
    bool IsCapturedInAlarm(uint8_t token, uint8_t videoId) override;
    uint8_t RfStrengthTranslated(uint8_t lqi, int8_t rssi) override
    {
        return RfStrengthTranslatedForHaxDevicesWithCC1352(lqi, rssi);
    }
    bool needToSendEventToServer(dev_mgmt_ovar_events_enum event) override;
    int TakeVideoHandler(uint32_t scenario, uint32_t user, const std::string &rtspUrl,
                         const std::string &videoUuid) override;
    void RfEventUniqueHandler(const S_Radiod_Event *event) override;
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &partition,
                             DeviceDetectionSrtSrfPoseseType_t &detectionType) override;
    int unknownVideoReadyTokenHandler(uint8_t videoId, uint32_t size) override;
    int SendRfMsgTakeVideo(VideoInfo *record) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    int Alarm2Handler(bool partitionNotDisarmed) override;
    int cancelLastVideoSession() override;
    void videoReadyTimeoutHandler(VideoInfo *record) override;

  private:
    bool lidOpen() const;
};

#endif
