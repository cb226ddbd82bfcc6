/*
 * The Jy5 smoke and heat detector (RF_API_DEV_TYPE_JY5), an Ovar1+
 * wake-on-radio device with a sounder. Besides the smoke alarm of every
 * smoke detector it reports heat, pre-smoke, sensor bias, pre-low battery,
 * smoke level and temperature, runs built-in tests, plays sounds, keeps an
 * event log the panel downloads (Jy5LogsDownloader), and takes part in the
 * interconnect: while one detector is the origin of a safety smoke event,
 * every other Jy5 with its status link on sounds too, until the event ends,
 * the panel is disarmed or a hush silences it.
 */
#ifndef PERIPHD_JY5_H
#define PERIPHD_JY5_H

#include "rf_inputs/RfInputs.h"

#include <atomic>
#include <cstdint>

/* The detector's sounds (values the monitoring events share). */
enum Jy5SoundType : uint32_t {
    E_JY5_SAFETY_SOUND = 0,
    E_JY5_PRE_SMOKE_SOUND = 1,
    E_JY5_PRE_SMOKE_RESTORED_SOUND = 2,
    E_JY5_SMOKE_ALARM_DETECT_SOUND = 3,
    E_JY5_SMOKE_ALARM_EXT_DETECT_SOUND = 4,
    E_JY5_FAULT_DETECT_SOUND = 5,
    E_JY5_FAULT_EXT_DETECT_SOUND = 6,
    E_JY5_TEST_RESULT_PASS_SOUND = 7,
    E_JY5_PRE_LOW_BAT_TH_REACHED_SOUND = 8,
    E_JY5_LOW_BAT_TH_REACHED_SOUND = 9,
    E_JY5_SECURITY_SIREN_SOUND = 10,
    E_JY5_DOORBELL_CHIME_SOUND = 11,
    E_JY5_RESERVED_1 = 12,
    E_JY5_RESERVED_2 = 13,
    E_JY5_TEST_VOICE_MSG_SOUND = 14,
    E_JY5_SOUND_TYPE_MAX = 15,
};
/* The name of a sound; "ERR ENUM" (logged) above E_JY5_SOUND_TYPE_MAX. */
const char *stringFromE_Jy5SoundType(uint32_t sound);

/* smokeState values. */
constexpr uint32_t kJy5Idle = 0;
constexpr uint32_t kJy5Origin = 1;
constexpr uint32_t kJy5Sounding = 2;
constexpr uint32_t kJy5Hushed = 3;

class Jy5 : public SmokeDetector {
  public:
    explicit Jy5(uint8_t rfId);
    ~Jy5() override;

    uint8_t GetBackTamperNumber() override { return 0; }
    bool SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum event, bool bypassed) override;
    void setLedPulseDetection() override {}
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    void ConstDataHandler(mdl_ovar_msg_type *message) override;
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    bool IsThisSafetyEvent(dev_mgmt_ovar_events_enum event) override;
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    bool SendSecurityEventPosese(dev_mgmt_ovar_events_enum event) override;
    void startBitHandler() override;
    void postConfigurationHandler() override {}
    E_DEV_ConfigurationSendingType_t GetConfigurationSendingType(uint32_t) override
    {
        return E_DEV_CONFIGURATION_SEND_NOW;
    }
    void DeviceSpecificEventHandler(dev_mgmt_ovar_events_enum event, bool isSecurityEvent,
                                    mdl_ovar_msg_type *message) override;
    void onSuperVisoryEvent() override {}
    const char *className() const override { return "Jy5"; }

    /* One command to the detector, straight to radiod's queue: 0 sent, -1
     * not built or not queued (logged). */
    int sendCommandToJy5(uint8_t opcode, uint8_t subOpcode, uint32_t length, const uint8_t *payload);
    virtual void playSoundOnJy5(uint32_t sound);
    virtual void playSoundOnJy5(uint32_t first, uint32_t second);
    /* Stops the sound; the detector is idle again. */
    virtual void stopSoundOnJy5();
    virtual void requestSmokeLevelToJy5();
    /* Asks the detector for its event log (the downloader's thread calls it
     * under the registry lock). */
    virtual void getLogData();

    /* The status link (interconnect) of the input. */
    bool statusLink() const;

    /* A built-in test was asked for by the panel. */
    std::atomic<uint8_t> bitRequested{0};
    /* The pre-low-battery report went out since the last constant data. */
    uint8_t preLowBatterySent = 0;
    /* When the button was last released, in seconds of the monotonic clock
     * (a wall-clock step neither opens nor closes the window); 0 none. */
    uint32_t lastButtonReleaseTime = 0;
    /* A test result within this many seconds of a release is a button test. */
    uint32_t buttonBitWindow = 300;

  private:
    void hush();
    /* Stops one sounding or hushed detector of the interconnect and reports it. */
    static void stopInterconnected(Jy5 *detector);
    /* Whether a detector sounds for another or was hushed while its link is on. */
    static bool isInterconnected(const Jy5 *detector);
    /* The end of a smoke event: the detectors that sound for it stop, unless
     * another event is in progress (endedOrigin: an origin whose end is
     * counted although its own object may not have taken it yet, or -1). */
    void endInterconnect(int endedOrigin);
    void bitResult(const mdl_ovar_msg_type *message, uint32_t length);
    void sendIsh();
};

#endif
