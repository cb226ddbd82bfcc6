/*
 * The radio outputs and the Danalock door lock. A lock is locked only when
 * its linked door magnet is closed, supervised, untampered and not bypassed;
 * every lock command carries an anti-replay counter stored before it leaves.
 * Outcomes are LSC and HDS events; the manager keeps the list of locks with
 * an action under way for the front panel's feedback.
 */
#ifndef PERIPHD_DANALOCK_H
#define PERIPHD_DANALOCK_H

#include "Device.h"
#include "db_RfOutputs.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <memory>

/* What the lock reports of an action it was asked for. */
enum E_DanalockActionsList : uint8_t {
    DANALOCK_ACTION_START = 0,
    DANALOCK_ACTION_SUCCESS = 1,
    DANALOCK_ACTION_FAILURE = 2,
    DANALOCK_ACTION_RESET = 3,
    DANALOCK_ACTION_FAILURE_NO_ZONE_FEEDBACK = 4,
};

/* The action a lock is carrying out. */
enum DanalockAction : uint32_t {
    E_DANALOCK_ACTION_UNKNOWN = 0,
    E_DANALOCK_ACTION_LOCK = 1,
    E_DANALOCK_ACTION_UNLOCK = 2,
    E_DANALOCK_ACTION_LOCK_BEFORE_ARM = 3,
    E_DANALOCK_ACTION_UNLOCK_AFTER_DISARM = 4,
};

class RfOutputs : public Device {
  public:
    explicit RfOutputs(uint8_t rfId);
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    int InternalMqttMsgHandler(uint32_t, uint16_t, uint32_t, const uint8_t *) override { return 0; }
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    void RfEventUniqueHandler(const S_Radiod_Event *) override {}
};

class Danalock : public RfOutputs {
  public:
    explicit Danalock(uint8_t rfId);
    ~Danalock() override;

    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    void ConstDataHandler(mdl_ovar_msg_type *message) override;
    /* Every event of the lock is its own business; "no command" is none. */
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum, devicePartitionInformation_t &,
                             DeviceDetectionSrtSrfPoseseType_t &) override
    {
        return command != MAX_SEC_CMD;
    }
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    void RfEventUniqueHandler(const S_Radiod_Event *event) override;
    void startBitHandler() override;
    void DeviceSpecificEventHandler(dev_mgmt_ovar_events_enum event, bool isSecurityEvent,
                                    mdl_ovar_msg_type *message) override;
    const char *className() const override { return "Danalock"; }

    /* Locks (true) or unlocks the door. */
    virtual void sendLockUnlockCmd(bool lock);
    /* Whether a user of that security level may operate the lock. */
    virtual bool checkUserPermissions(uint32_t securityLevel);
    /* The action the lock reports when its answer comes. */
    virtual void setDanalockAction(uint8_t action);
    /* A reset was asked (true) and its answer is awaited for 12 s, or ended. */
    void setBootBitProc(bool on);
    /* Expiry of one of the lock's timers (a timer thread). */
    void OnTimeOut(void *timerId);

    /* The lock's state for tests and printouts. */
    uint32_t action() const { return m_actionlock; }
    uint8_t retries() const { return m_retryCount; }
    static uint8_t fromLSCActionToHDSStatus(uint32_t action);

  private:
    bool enabled() const;
    const Devices_s *magnetRow() const;
    uint8_t linkedMagnet() const;
    bool lockedStored() const;
    void setLockedStored(bool locked);
    bool manualFlag() const;
    bool isOldVersion() const;
    void updateDanalockList(uint8_t action);
    void lockHandler();
    void autoCalibrationHandler();
    void securityMngHandler(const uint8_t *data, uint32_t length);
    int SendRfMsgLockUnlock(bool lock);
    int SendRfMsgGetDoorStatus();
    int SendRfMsgAutoCalibration();
    int sendToLock(uint8_t subOpcode, const uint8_t *payload, uint32_t length, const char *fillFailure,
                   const char *queueFailure);
    void incrementAntiReplayAttackCounter();
    void setTimeFromAction();
    uint16_t getPanelTimeFromAction() const;
    void sendLscEvent(uint32_t result, uint16_t age);
    void sendLSCandHDS(uint32_t result, uint16_t age, uint32_t action);
    void setAuthentication();
    void StartTimer(CTimer<Danalock> &timer, long ms);
    void lockUnlockTimedOut(bool radioEvent);

    std::unique_ptr<CTimer<Danalock>> m_autoCalibrationTimer;
    std::unique_ptr<CTimer<Danalock>> m_lockUnlockTimer;
    std::unique_ptr<CTimer<Danalock>> m_doorStatusTimer;
    std::unique_ptr<CTimer<Danalock>> m_requestBootCommandTimer;
    uint8_t m_retryCount = 0;
    uint32_t m_actionlock = E_DANALOCK_ACTION_UNKNOWN;
    uint32_t m_authentication = 0;
    uint8_t m_user = 99;
    uint8_t m_bootRequested = 0;
    uint8_t m_armInProgress = 0;
    uint8_t m_ageRequested = 0;
    time_t m_calibrationTime = 0;
    uint8_t m_bitRequested = 0;
    // Set first in the destructor: an expiry waiting for the registry then
    // gives up instead of waiting for a thread that waits for it.
    std::atomic<bool> m_destroying{false};
};

#endif
