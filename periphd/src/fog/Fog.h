/*
 * The fog generator: a wake-on-radio first-generation detector that fills
 * the room with fog when the station orders it. Firing is guarded by two
 * keys the generator hands out at run time: its deployment key, asked for
 * after learning and after its constant data and reported to the station,
 * and a one-time SKC key asked for before every mode change and ignition and
 * put into the command that follows. The trigger key comes with the
 * station's start command. Keys are passed on, held no longer than needed
 * and never logged.
 *
 * The message thread and the five timers' expiries meet under the registry
 * lock; an expiry that waited for the lock while its timer was stopped or
 * started again does nothing.
 */
#ifndef PERIPHD_FOG_H
#define PERIPHD_FOG_H

#include "Device.h"
#include "utils_ctimer_vtl.h"

#include <array>
#include <atomic>
#include <memory>

class Fog : public Device {
  public:
    /* Application tokens of the generator's requests (retry keys). */
    static constexpr uint16_t FOG_RUN_BIT_NOW = 14;
    static constexpr uint16_t FOG_GET_DEP_KEY = 15;
    static constexpr uint16_t FOG_GET_SKC_KEY = 16;
    static constexpr uint16_t FOG_IGNITION = 17;
    static constexpr uint16_t FOG_CHANGE_MODE = 18;
    /* Waits and their number. */
    static constexpr long kDeploymentKeyWaitMs = 5750;
    static constexpr uint8_t kDeploymentKeyAttempts = 5;
    static constexpr long kSkcWaitMs = 30000;
    /* Activation states: under the communication method CCS out of (0) and
     * in service (1), under another method disabled (2) and enabled (3);
     * 4 after a missing answer. */
    static constexpr uint8_t kStateOutOfService = 0;
    static constexpr uint8_t kStateInService = 1;
    static constexpr uint8_t kStateDisabled = 2;
    static constexpr uint8_t kStateEnabled = 3;
    static constexpr uint8_t kStateLost = 4;
    /* What the next SKC key is for. */
    static constexpr uint8_t kPendingNone = 0;
    static constexpr uint8_t kPendingModeChange = 1;
    static constexpr uint8_t kPendingIgnition = 2;

    explicit Fog(uint8_t rfId);
    ~Fog() override;

    /* Asks the generator for its deployment key: newly learned, and whether
     * this is the first request of a cycle (not 0). */
    virtual void RequestForDeploymetKey(bool added, int request);
    /* Command 46 data: byte 0 the RF id, bytes 1-4 the trigger key. */
    virtual void StartGenerating(const uint8_t *request);
    /* Commands 47 and 48: byte 1 the requested mode; the SKC request after
     * delayMs. */
    virtual void ActivationDeactivation(const uint8_t *request, uint32_t delayMs);
    /* Command 49: the stored enabled state again, after delayMs. */
    virtual void RestoreActivationDeactivation(uint32_t delayMs);

    uint8_t SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event) override;
    uint8_t GetFrontTamperNumber() override { return 0; }
    uint8_t GetBackTamperNumber() override { return 1; }
    bool SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum event, bool bypassed) override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    void ConstDataHandler(mdl_ovar_msg_type *message) override;
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &partition,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    int ConfigDeviceRespHandler(mdl_ovar_msg_type *message) override;
    void GetOpenRxTimeAccordingToRfMessage(uint8_t &value, mdl_ovar_msg_type *message) override;
    void startBitHandler() override;
    bool processRetryMsg(mdl_ovar_msg_type *message) override;
    const char *className() const override { return "Fog"; }

    /* The timers' hooks (CTimer<Fog>); OnTimeOut runs in a timer thread. */
    void OnStart();
    void OnStop();
    void OnTimeOut(void *timerId);

    /* The state for tests and printouts (under the registry lock). */
    uint8_t activationState() const { return m_activationState; }
    uint8_t pendingOperation() const { return m_pendingOperation; }
    uint8_t deploymentKeyAttempts() const { return m_deploymentKeyAttempts; }
    uint16_t responseRetryToken() const { return mResponseRetryToken; }
    bool ibhRequested() const { return m_ibhRequest != 0; }

  private:
    enum TimerIndex { kDeploymentKeyTimer, kSkcTimer, kDelayedRequestTimer, kFirstCameraTimer, kSecondCameraTimer };
    static constexpr size_t kTimers = 5;
    /* A timer and when its current arming is due (board monotonic ms); an
     * expiry that finds its timer stopped or due later is a stale one. */
    struct WaitTimer {
        std::unique_ptr<CTimer<Fog>> timer;
        bool armed = false;
        uint64_t dueMs = 0;
    };

    bool isTimerStarted(TimerIndex index) const { return m_timers[index].armed; }
    void StartWaitTimer(TimerIndex index, long ms);
    void stopWaitTimer(TimerIndex index);
    void timerExpired(TimerIndex index);

    bool bypassed() const;
    bool communicationIsCcs() const;
    bool storedEnabled() const;
    uint16_t session() const;

    /* One request to the generator; false when it was not handed over
     * (logged). */
    bool fillRequest(mdl_ovar_msg_type &message, uint8_t opcode, uint8_t subOpcode, uint8_t openRx, bool wakeUp,
                     bool waitForAck, uint8_t urgent, uint32_t payloadLength, uint16_t token);
    void retry(mdl_ovar_msg_type &message, uint16_t token, uint32_t firstInterval, uint32_t firstAttempts,
               uint32_t limit);
    void stopRetrying(uint16_t token);
    void sendDeploymentKeyRequest(bool first);
    void sendSkcKeyRequest(uint8_t operation);
    void sendChangeMode(const uint8_t key[4]);
    void sendIgnition(const uint8_t key[4]);
    /* Step 4 of an activation: the SKC request now or after the delay. */
    void requestModeChange(uint32_t delayMs);

    void deploymentKeyAnswer(const mdl_ovar_msg_type *message, uint32_t length);
    void skcKeyAnswer(const mdl_ovar_msg_type *message, uint32_t length);
    void skcErrorAnswer(const mdl_ovar_msg_type *message, uint32_t length);
    void generationErrorAnswer(const mdl_ovar_msg_type *message, uint32_t length);
    void bitResult(const mdl_ovar_msg_type *message, uint32_t length);
    void modeChangeDone(bool bypassed);
    void deploymentDone(bool bypassed);
    void startConnectedCamerasTimer(uint8_t cameraRfId, uint16_t delaySeconds, TimerIndex index);
    void logTokenMismatch(uint16_t expected, const char *name) const;
    void clearTriggerKey();

    std::array<WaitTimer, kTimers> m_timers;
    uint8_t m_deploymentKeyAttempts = 0;
    uint8_t m_newlyLearned = 0;
    uint8_t m_activationState = kStateOutOfService;
    std::array<uint8_t, 4> m_triggerKey{};
    uint8_t m_pendingOperation = kPendingNone;
    uint16_t mResponseRetryToken = 0;
    uint8_t m_ibhRequest = 0;
    // Set first in the destructor: an expiry waiting for the registry then
    // gives up instead of waiting for a thread that waits for it.
    std::atomic<bool> m_destroying{false};
};

#endif
