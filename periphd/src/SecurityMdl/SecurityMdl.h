/*
 * The security bridge: from a device event to one request per partition on
 * "Process/SECURITY_MANAGER", and the end-of-exit-time check. Two variants,
 * chosen by edition: `SecurityMdlHax` on the Hax edition, `SecurityMdlQUBP`
 * on the others.
 */
#ifndef PERIPHD_SECURITY_MDL_H
#define PERIPHD_SECURITY_MDL_H

#include "Device.h"
#include "Replaceable.h"

#include <set>

class DeviceDB;

class SecurityMdl : public Replaceable<SecurityMdl> {
  public:
    /* An installed instance (tests), else the edition's bridge. */
    static SecurityMdl *getInstance();

    virtual ~SecurityMdl() = default;
    /* True when at least one request was published. */
    virtual bool processSecurityEvent(dev_mgmt_ovar_events_enum, Device *) { return false; }
    /* After a partition was armed: doors still open at the end of the exit
     * time. */
    virtual void postExittimeRoutine(DeviceDB *, uint32_t) {}
    /* True when the device took the event as a security event of the
     * partition (and the request was published). */
    virtual bool SendSecurityEvent(Device *, dev_mgmt_ovar_events_enum, sec_cmd, devicePartitionInformation_t &)
    {
        return false;
    }
    virtual void SetDeviceStatusBits(Device *, dev_mgmt_ovar_events_enum) {}

    /* One 28-byte request on "Process/SECURITY_MANAGER" (no linked
     * partition, the previous state kept), with the device of a safety
     * event when one is given; a failed publish is logged. */
    static void publishSecurityInput(uint32_t partition, sec_cmd command, uint32_t deviceId = 0,
                                     uint32_t deviceType = 0);

  protected:
    /* The request of a partition for a device's event. A command 19 (no
     * security command) is never published. */
    static bool publishRequest(Device *device, uint32_t partition, sec_cmd command);
};

class SecurityMdlQUBP : public SecurityMdl {
  public:
    static SecurityMdlQUBP *getInstance();
    bool processSecurityEvent(dev_mgmt_ovar_events_enum event, Device *device) override;
    void postExittimeRoutine(DeviceDB *registry, uint32_t partition) override;
    bool SendSecurityEvent(Device *device, dev_mgmt_ovar_events_enum event, sec_cmd command,
                           devicePartitionInformation_t &info) override;
    void SetDeviceStatusBits(Device *device, dev_mgmt_ovar_events_enum event) override;

  private:
    void handleSendArmAwarenessList(Device *device, dev_mgmt_ovar_events_enum event, bool sent,
                                    devicePartitionInformation_t &info, std::set<Device *> &devices);
    void updatePulseLedEvents(dev_mgmt_ovar_events_enum event, Device *device, bool sent);
};

class SecurityMdlHax : public SecurityMdl {
  public:
    static SecurityMdlHax *getInstance();
    bool processSecurityEvent(dev_mgmt_ovar_events_enum event, Device *device) override;
    void postExittimeRoutine(DeviceDB *registry, uint32_t partition) override;
    bool SendSecurityEvent(Device *device, dev_mgmt_ovar_events_enum event, sec_cmd command,
                           devicePartitionInformation_t &info) override;
    void SetDeviceStatusBits(Device *, dev_mgmt_ovar_events_enum) override {}
};

#endif
