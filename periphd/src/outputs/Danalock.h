/*
 * The Danalock door lock as the manager and the magnet contacts see it.
 */
#ifndef PERIPHD_DANALOCK_H
#define PERIPHD_DANALOCK_H

#include "Device.h"

/* What the lock reports of an action it was asked for. */
enum E_DanalockActionsList : uint8_t {
    DANALOCK_ACTION_START = 0,
    DANALOCK_ACTION_SUCCESS = 1,
    DANALOCK_ACTION_FAILURE = 2,
    DANALOCK_ACTION_RESET = 3,
    DANALOCK_ACTION_FAILURE_NO_ZONE_FEEDBACK = 4,
};

class Danalock : public Device {
  public:
    using Device::Device;
    /* Locks (true) or unlocks the door. */
    virtual void sendLockUnlockCmd(bool lock) = 0;
    /* Whether a user of that security level may operate the lock. */
    virtual bool checkUserPermissions(uint32_t securityLevel) = 0;
    /* The action the lock reports when its answer comes. */
    virtual void setDanalockAction(uint8_t action) = 0;
};

#endif
