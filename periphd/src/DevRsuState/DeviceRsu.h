/*
 * Firmware updates of peripherals: the per-device update context and the
 * edition's update driver.
 */
#ifndef PERIPHD_DEVICE_RSU_H
#define PERIPHD_DEVICE_RSU_H

#include "Device.h"
#include "Replaceable.h"
#include "rf_mdl_vtl.h"

#include <atomic>
#include <cstdint>

class DeviceRsuStateSystem {
  public:
    virtual ~DeviceRsuStateSystem() = default;
    virtual void startRsu(Device *, uint32_t) {}
    /* Whether this context's update is running for the device. */
    virtual bool isRunningFor(const Device *) const { return false; }

    /* A peripheral update runs (any device). */
    static inline std::atomic<bool> m_isDuringRsu{false};
    /* The packet to send next, counted from 1, and the bytes per packet. */
    uint16_t m_packetNumber = 1;
    uint32_t m_packetSize = 128;
};

class DeviceRsu : public Replaceable<DeviceRsu> {
  public:
    virtual ~DeviceRsu() = default;
    virtual void sendRfMessageToRsuSM(DeviceRsuStateSystem *, Device *, mdl_ovar_msg_type *) {}
    virtual void sendRfEventToRsuSM(DeviceRsuStateSystem *, Device *, const S_Radiod_Event *) {}
    virtual void stopRsu(Device *, uint32_t) {}
    /* A device with a low battery (reason 8) or lost supervision. */
    virtual void supervisoryLostBatteryLowHandler(uint8_t, uint32_t) {}
    /* 16 when an update of the device may start now. */
    virtual int canStartRsu(Device *) { return 0; }
};

#endif
