/*
 * The Danalock door lock as the magnet contacts see it.
 */
#ifndef PERIPHD_DANALOCK_H
#define PERIPHD_DANALOCK_H

#include "Device.h"

class Danalock : public Device {
  public:
    using Device::Device;
    /* Locks (true) or unlocks the door. */
    virtual void sendLockUnlockCmd(bool lock) = 0;
};

#endif
