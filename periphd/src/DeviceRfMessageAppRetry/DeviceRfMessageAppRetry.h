/*
 * Application-level retries of radio messages, keyed by RF id | device type
 * << 8 | application token << 16.
 */
#ifndef PERIPHD_DEVICE_RF_MESSAGE_APP_RETRY_H
#define PERIPHD_DEVICE_RF_MESSAGE_APP_RETRY_H

#include "Replaceable.h"
#include "rf_mdl_vtl.h"

#include <cstdint>

class DeviceRfMessageAppRetry : public Replaceable<DeviceRfMessageAppRetry> {
  public:
    typedef uint32_t U_AppRetryKey_t;
    static U_AppRetryKey_t makeKey(uint8_t rfId, uint8_t deviceType, uint16_t token)
    {
        return static_cast<uint32_t>(rfId) | static_cast<uint32_t>(deviceType) << 8 |
               static_cast<uint32_t>(token) << 16;
    }

    using GiveUpCallback = void (*)(const uint32_t *key);

    virtual ~DeviceRfMessageAppRetry() = default;
    /* Without the retry machine a message is sent once, directly. */
    virtual void StartRetrying(const mdl_ovar_msg_type &message, U_AppRetryKey_t key, uint32_t policy,
                               uint32_t firstIntervalSec, uint32_t firstAttempts, uint32_t linearIncrease,
                               uint32_t intervalUnitSec, uint32_t maxRetries, GiveUpCallback callback);
    virtual void StartEventDrivenRetrying(const mdl_ovar_msg_type &message, U_AppRetryKey_t key,
                                          GiveUpCallback callback);
    virtual bool KeyInRetryMachine(U_AppRetryKey_t) { return false; }
    /* radiod acknowledged the message of the key. */
    virtual void ackHandler(U_AppRetryKey_t) {}
    /* radiod reported a failure: whether a retried message had the key. */
    virtual int nackHandler(U_AppRetryKey_t) { return 0; }
    virtual void eraseAllDeviceRetryRequests(uint8_t, uint8_t) {}
    virtual void StopAllRetrying() {}
};

#endif
