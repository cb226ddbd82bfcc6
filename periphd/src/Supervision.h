/*
 * Supervision services of periphd: keep-alive, inactivity, installation mode
 * and signal-strength test.
 */
#ifndef PERIPHD_SUPERVISION_H
#define PERIPHD_SUPERVISION_H

#include "Replaceable.h"
#include "common_vtl.h"

#include <cstdint>

class Device;
class DeviceDB;

class DeviceKeepAlive : public Replaceable<DeviceKeepAlive> {
  public:
    virtual ~DeviceKeepAlive() = default;
    virtual void CheckAllDevicesAndArmKeepAliveTimer() {}
    /* The device of the global id was seen. */
    virtual void DeviceConnectionRestore(uint8_t) {}
};

class InactivityService : public Replaceable<InactivityService> {
  public:
    virtual ~InactivityService() = default;
    virtual void serviceInit() {}
    virtual void internalMqttMsgHandler(const vtl_payload_view &) {}
    /* Each event a protocol handler extracts from a device's message. */
    virtual void checkRfDetectorEvents(uint32_t, Device *) {}
};

/* Installation mode and signal-strength test over the registry. */
class DevicesInfoHandler {
  public:
    explicit DevicesInfoHandler(DeviceDB *registry) : m_registry(registry) {}
    virtual ~DevicesInfoHandler() = default;

  private:
    DeviceDB *m_registry;
};

#endif
