/*
 * The security bridge of the edition: marks device events in the device
 * status and turns them into requests to security.
 */
#ifndef PERIPHD_SECURITY_MDL_H
#define PERIPHD_SECURITY_MDL_H

#include "Device.h"
#include "Replaceable.h"

class DeviceDB;

class SecurityMdl : public Replaceable<SecurityMdl> {
  public:
    virtual ~SecurityMdl() = default;
    virtual void SetDeviceStatusBits(Device *, dev_mgmt_ovar_events_enum) {}
    virtual void processSecurityEvent(dev_mgmt_ovar_events_enum, Device *) {}
    /* After a partition was armed: doors still open at the end of the exit
     * time. */
    virtual void postExittimeRoutine(DeviceDB *, uint32_t) {}
};

#endif
