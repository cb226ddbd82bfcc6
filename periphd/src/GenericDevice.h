/*
 * The object the registry's factory makes for a class name it does not know
 * (every name the type table gives has its class; a factory a test installs
 * may fall back to it): it has the device's identity, group offset, protocol
 * generation and handler, and no behaviour of its own.
 */
#ifndef PERIPHD_GENERIC_DEVICE_H
#define PERIPHD_GENERIC_DEVICE_H

#include "Device.h"

class GenericDevice : public Device {
  public:
    GenericDevice(const char *className, uint8_t rfId, uint32_t deviceType);

    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    bool IsThisSecurityEvent(sec_cmd, dev_mgmt_ovar_events_enum, devicePartitionInformation_t &,
                             DeviceDetectionSrtSrfPoseseType_t &) override
    {
        return false;
    }
    int InternalMqttMsgHandler(uint32_t, uint16_t, uint32_t, const uint8_t *) override { return -1; }
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum) override {}
    const char *className() const override { return m_className; }

  private:
    const char *m_className;
};

#endif
