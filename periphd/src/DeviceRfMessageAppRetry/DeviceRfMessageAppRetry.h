/*
 * Application-level retries of radio messages, keyed by RF id | device type
 * << 8 | application token << 16. Each retried message is an element with a
 * copy of the message, its schedule and a single-shot timer; radiod's
 * acknowledgements and failures and the devices' answers stop or resend it.
 *
 * getInstance() answers an installed instance (tests install doubles) or the
 * process's machine.
 */
#ifndef PERIPHD_DEVICE_RF_MESSAGE_APP_RETRY_H
#define PERIPHD_DEVICE_RF_MESSAGE_APP_RETRY_H

#include "Replaceable.h"
#include "rf_mdl_vtl.h"
#include "utils_ctimer_vtl.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

struct WorTicket;
class DeviceRfMessageAppRetry;

/* 0: radiod's acknowledgement ends the retries; 1: every time-out resends,
 * acknowledged or not. */
typedef enum { WAIT_FOR_ANSWER_POLICY_ACK = 0, WAIT_FOR_ANSWER_POLICY_EVERY_TIMEOUT = 1 } eWait4AnswerPolicy_t;

class DeviceRfMessageAppRetryElem : public std::enable_shared_from_this<DeviceRfMessageAppRetryElem> {
  public:
    typedef uint32_t U_AppRetryKey_t;
    using GiveUpCallback = void (*)(const uint32_t *key);

    DeviceRfMessageAppRetryElem(DeviceRfMessageAppRetry *machine, const mdl_ovar_msg_type &message, U_AppRetryKey_t key,
                                uint32_t policy, uint8_t firstInterval, uint8_t firstAttempts, uint8_t linearIncrease,
                                uint8_t intervalUnit, uint8_t maxRetries, GiveUpCallback callback);
    virtual ~DeviceRfMessageAppRetryElem();
    DeviceRfMessageAppRetryElem(const DeviceRfMessageAppRetryElem &) = delete;
    DeviceRfMessageAppRetryElem &operator=(const DeviceRfMessageAppRetryElem &) = delete;

    virtual void OnStart();
    virtual void OnStop();
    virtual void OnTimeOut(void *timerId);
    virtual void nackHandler();
    virtual uint32_t CalculateNextTimeoutInterval();
    virtual const char *elementTypeName() const { return "DeviceRfMessageAppRetryElem"; }

    bool SendRfMessageAndStartTimer(bool retry);
    bool ArmTimer(long ms);
    void StopTimer();
    void ackHandler();
    void urgentRetry();
    void OnExceededRetries();
    bool isReplaceNotAllowed(const mdl_ovar_msg_type &message) const;

    U_AppRetryKey_t key() const { return m_key; }
    uint32_t policy() const { return m_policy; }
    uint8_t attempts() const { return m_retryCount; }
    const mdl_ovar_msg_type &message() const { return m_message; }
    CTimer<DeviceRfMessageAppRetryElem> &timer() { return m_timer; }
    /* Set when the element leaves the map: a time-out then does nothing. */
    void markStopping() { m_stopping = true; }
    const std::shared_ptr<WorTicket> &worTicket() const { return m_worTicket; }

  protected:
    /* Calls the give-up callback, then stops the key. */
    void giveUp();

    DeviceRfMessageAppRetry *m_machine; // alive while the element is in its map
    // The machine's lock, shared: a time-out already under way when the
    // machine goes still takes it, finds the element stopped and touches
    // nothing else.
    std::shared_ptr<std::recursive_timed_mutex> m_machineLock;
    mdl_ovar_msg_type m_message;
    uint8_t m_retryCount = 1;
    U_AppRetryKey_t m_key;
    std::chrono::steady_clock::time_point m_createdAt = std::chrono::steady_clock::now();
    bool m_failure = false;
    uint32_t m_policy;
    GiveUpCallback m_callback;
    uint8_t m_firstInterval;
    uint8_t m_firstAttempts;
    uint8_t m_linearIncrease;
    uint8_t m_intervalUnit;
    uint8_t m_maxRetries;
    std::atomic<bool> m_stopping{false};
    std::shared_ptr<WorTicket> m_worTicket; // set while a copy waits in the wake-on-radio queue
    CTimer<DeviceRfMessageAppRetryElem> m_timer;
};

/* Resends only on radiod's failure reports, at most three sends. */
class EventDrivenElem : public DeviceRfMessageAppRetryElem {
  public:
    EventDrivenElem(DeviceRfMessageAppRetry *machine, const mdl_ovar_msg_type &message, U_AppRetryKey_t key,
                    GiveUpCallback callback);
    void OnStart() override;
    void OnStop() override;
    void OnTimeOut(void *timerId) override;
    void nackHandler() override;
    uint32_t CalculateNextTimeoutInterval() override { return 10000; }
    const char *elementTypeName() const override { return "EventDrivenElem"; }
};

class DeviceRfMessageAppRetry : public Replaceable<DeviceRfMessageAppRetry> {
  public:
    typedef uint32_t U_AppRetryKey_t;
    static U_AppRetryKey_t makeKey(uint8_t rfId, uint8_t deviceType, uint16_t token)
    {
        return static_cast<uint32_t>(rfId) | static_cast<uint32_t>(deviceType) << 8 |
               static_cast<uint32_t>(token) << 16;
    }
    using GiveUpCallback = void (*)(const uint32_t *key);

    /* An installed instance (tests), else the process's machine. */
    static DeviceRfMessageAppRetry *getInstance();

    DeviceRfMessageAppRetry() = default;
    virtual ~DeviceRfMessageAppRetry();
    DeviceRfMessageAppRetry(const DeviceRfMessageAppRetry &) = delete;
    DeviceRfMessageAppRetry &operator=(const DeviceRfMessageAppRetry &) = delete;

    virtual void StartRetrying(const mdl_ovar_msg_type &message, U_AppRetryKey_t key, uint32_t policy,
                               uint32_t firstIntervalSec, uint32_t firstAttempts, uint32_t linearIncrease,
                               uint32_t intervalUnitSec, uint32_t maxRetries, GiveUpCallback callback);
    virtual void StartEventDrivenRetrying(const mdl_ovar_msg_type &message, U_AppRetryKey_t key,
                                          GiveUpCallback callback);
    virtual void StopRetrying(U_AppRetryKey_t key);
    virtual void StopAllRetrying();
    virtual bool KeyInRetryMachine(U_AppRetryKey_t key);
    /* radiod acknowledged the message of the key. */
    virtual void ackHandler(U_AppRetryKey_t key);
    /* radiod reported a failure: 1 when a retried message had the key. */
    virtual int nackHandler(U_AppRetryKey_t key);
    /* Every element of the device with a token 1 to 34. */
    virtual void eraseAllDeviceRetryRequests(uint8_t rfId, uint8_t deviceType);

    /* The element of a key (tests and the elements themselves). */
    std::shared_ptr<DeviceRfMessageAppRetryElem> elementOf(U_AppRetryKey_t key);
    size_t size();
    std::recursive_timed_mutex &mutex() { return *m_mutex; }
    /* The lock as the elements hold it (it outlives the machine while one needs it). */
    const std::shared_ptr<std::recursive_timed_mutex> &sharedMutex() const { return m_mutex; }

  private:
    /* Removes the key's element (timer stopped, queued copy withdrawn); the
     * caller holds the lock and destroys the element after releasing it. */
    std::shared_ptr<DeviceRfMessageAppRetryElem> takeLocked(U_AppRetryKey_t key);
    /* Every element, as takeLocked leaves them. */
    std::vector<std::shared_ptr<DeviceRfMessageAppRetryElem>> takeAllLocked();

    std::shared_ptr<std::recursive_timed_mutex> m_mutex = std::make_shared<std::recursive_timed_mutex>();
    std::unordered_map<U_AppRetryKey_t, std::shared_ptr<DeviceRfMessageAppRetryElem>> m_retryCont;
};

#endif
