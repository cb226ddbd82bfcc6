/*
 * The camera models of the first generation and of the Ovar1 and Ovar2
 * radios: the older QmvSd and Qmve_V2x (old protocol, shared token), the
 * Qmve (walk-test arm pulse), the Qmv (its own clip numbers, arm messages and
 * the Hax edition's rule captures) and the outdoor Zurk (encrypted channel:
 * tool password, clip key; shutter, delete content). The plus generation is
 * in Cameras.h (OvarPlusCamera, Qmvep).
 *
 * Every model is used under periphd's registry lock; the expiries of their
 * waits take it as the message thread does.
 */
#ifndef PERIPHD_CAMERA_MODELS_H
#define PERIPHD_CAMERA_MODELS_H

#include "cameras/Cameras.h"

#include <array>
#include <chrono>
#include <functional>

class Qmve_V2x : public CameraVideoSteps<CamerasSd> {
  public:
    explicit Qmve_V2x(uint8_t rfId);
    const char *className() const override { return "Qmve_V2x"; }
    void GetOpenRxTimeAccordingToRfMessage(uint8_t &openRx, mdl_ovar_msg_type *message) override;
    int SendRfMsgTakeVideo(VideoInfo *record) override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
};

class QmvSd : public CameraVideoSteps<CamerasSd> {
  public:
    explicit QmvSd(uint8_t rfId);
    const char *className() const override { return "QmvSd"; }
    void ConstDataHandler(mdl_ovar_msg_type *message) override;
    int SendRfMsgTakeVideo(VideoInfo *record) override;
    void FrontTamperCloseEventHandler() override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    uint8_t GetFrontTamperNumber() override { return 0; }
    bool takeVideoRetryPending() const { return m_takeVideoRetryPending; }

  private:
    bool m_takeVideoRetryPending = false;
};

class Qmve : public CameraVideoSteps<Cameras> {
  public:
    /* How long after its constant data a walk-test camera may be armed. */
    static constexpr double kWalkTestArmWindowSec = 600.0;
    explicit Qmve(uint8_t rfId);
    const char *className() const override { return "Qmve"; }
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    int SendRfMsgTakeVideo(VideoInfo *record) override;
    void ParseVideoReadyMessage(mdl_ovar_msg_type *message, uint8_t &token, uint8_t &videoId, uint32_t &size,
                                uint64_t &age) override;
    void GetOpenRxTimeAccordingToRfMessage(uint8_t &openRx, mdl_ovar_msg_type *message) override;
    void ChangeArmState(bool armed) override;
    void RfEventUniqueHandler(const S_Radiod_Event *event) override;
    void ConstDataHandler(mdl_ovar_msg_type *message) override;
    bool SendSecurityEventPosese(dev_mgmt_ovar_events_enum event) override;
    void postConfigurationHandler() override;
    time_t GetPanelTimeStamp() override;
    bool needWalkTestDisablePath() override;
    uint8_t GetFrontTamperNumber() override { return 1; }
    uint8_t GetBackTamperNumber() override { return 2; }
    void SendRfCmdChangeArmState(bool armed);
    void disarmWalkTest() { SendRfCmdChangeArmState(false); }
    void BatteryRestoreHandler();

    /* The video-ready notice of the Qmve and Zurk (opcode 1 / 4). */
    static void parseQmveVideoReady(const uint8_t *payload, uint8_t &token, uint8_t &videoId, uint32_t &size);
    /* When the last constant data arrived (the system clock); tests set it. */
    std::chrono::system_clock::time_point constDataTime() const { return m_constDataTime; }
    void setConstDataTime(std::chrono::system_clock::time_point t) { m_constDataTime = t; }

  protected:
    /* The arm-state message (4/21, item 0x0006): false when the header failed. */
    bool buildArmMessage(mdl_ovar_msg_type &m, bool armed);
    /* The system clock as the walk-test window reads it (board time). */
    static std::chrono::system_clock::time_point clockNow();
    std::chrono::system_clock::time_point m_constDataTime{};
};

class Qmv : public CameraVideoSteps<Cameras> {
  public:
    explicit Qmv(uint8_t rfId);
    ~Qmv() override;
    const char *className() const override { return "Qmv"; }
    uint8_t GenerateVideoId();
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    int SendRfMsgTakeVideo(VideoInfo *record) override;
    void ParseVideoReadyMessage(mdl_ovar_msg_type *message, uint8_t &token, uint8_t &videoId, uint32_t &size,
                                uint64_t &age) override;
    bool IsCapturedInAlarm(uint8_t token, uint8_t videoId) override;
    bool shouldRetryOnVideoReadyTimeout(VideoInfo *) override { return false; }
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &partition,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    void ChangeArmState(bool armed) override;
    uint8_t RfStrengthTranslated(uint8_t lqi, int8_t rssi) override
    {
        return RfStrengthTranslatedForHaxOldDevices(lqi, rssi);
    }
    bool needToSendEventToServer(dev_mgmt_ovar_events_enum event) override;
    void RfEventUniqueHandler(const S_Radiod_Event *event) override;
    int unknownVideoReadyTokenHandler(uint8_t videoId, uint32_t size) override;
    using Cameras::TakeVideoHandler;
    int TakeVideoHandler(uint32_t scenario, uint32_t user, const std::string &rtspUrl,
                         const std::string &videoUuid) override;
    int Alarm2Handler(bool partitionNotDisarmed) override;
    void videoReadyTimeoutHandler(VideoInfo *record) override;
    void returnVideoInfoToPool(VideoInfo *record) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;

    /* The folder of the camera's clips under the board root. */
    std::string clipFolder() const;

  private:
    uint8_t m_videoIdCounter = 1;
};

class Zurk : public Qmve {
  public:
    static constexpr uint32_t kAnswerWaitMs = 15000;
    explicit Zurk(uint8_t rfId);
    ~Zurk() override;
    const char *className() const override { return "Zurk"; }
    void postConfigurationHandler() override {}
    void RfEventUniqueHandler(const S_Radiod_Event *event) override;
    int DecryptMessage(mdl_ovar_msg_type *message) override;
    bool isDeviceSupportRed() override;
    void BatteryRemoveHandler() override;
    void FrontTamperCloseEventHandler() override;
    void ChangeArmState(bool armed) override;
    void ChangeArmStateUnconditional(bool armed) override;
    void ConfigResponseProcessingUnique(mdl_ovar_msg_type *message) override;
    int sendDeleteContentMsg() override;
    int sendRfMsgUpdatePassword(const uint8_t *request) override;
    int sendRfMsgGetEncryptionKey() override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    void GetOpenRxTimeAccordingToRfMessage(uint8_t &openRx, mdl_ovar_msg_type *message) override;
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    uint8_t GetFlashMode() override;
    void ConstDataHandler(mdl_ovar_msg_type *message) override;
    uint8_t GetFrontTamperNumber() override { return 1; }
    uint8_t GetBackTamperNumber() override { return 1; }
    void OnTimeOut(void *timerId);

    void MaintenanceMsgHandler(mdl_ovar_msg_type *message);
    void SendRfCmdChangeArmState(bool armed);
    void SendRfCmdGetDeviceInfo();
    void SendRfCmdGetShutterStatus();
    void UpdateShutterStatus(uint8_t level);
    void ParseTlv(mdl_ovar_msg_type *message);
    /* The items of a TLV walk (16-bit tag high byte first, 8-bit length):
     * each whole item's tag and first value byte; the walk ends at the
     * length, a cut item ends it too. */
    static void walkTlv(const uint8_t *payload, uint32_t length,
                        const std::function<void(uint16_t tag, uint8_t value)> &item);
    bool passwordPending() const { return m_passwordTimer.armed(); }

  private:
    bool VideoReadyStopinBypass(mdl_ovar_msg_type *message);
    bool uploadWaitsForMyKey();
    void StartTimer(CameraWait<Zurk> &timer, long ms);
    std::array<uint8_t, 13> m_passwordReference{};
    CameraWait<Zurk> m_passwordTimer{this};
    CameraWait<Zurk> m_deleteContentTimer{this};
    CameraWait<Zurk> m_keyTimer{this};
};

#endif
