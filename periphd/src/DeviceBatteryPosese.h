/*
 * Battery events (TLB low battery, TEB dead battery) held back a few seconds
 * so that they carry the level the device reports in its device-information
 * response; without one the level is estimated.
 */
#ifndef PERIPHD_DEVICE_BATTERY_POSESE_H
#define PERIPHD_DEVICE_BATTERY_POSESE_H

#include "utils_ctimer_vtl.h"

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

struct deviceBatteryPosese {
    time_t addedTime = 0;   // 0: sent at the next tick
    uint32_t eventCode = 0; // 107 TLB, any other TEB
    uint32_t status = 0;    // 0 the state began, else it ended
};

class deviceBatteryPoseseHDL {
  public:
    static constexpr uint32_t kTlb = 107;
    static constexpr uint32_t kTeb = 95;

    static deviceBatteryPoseseHDL &getInstance();

    void addPosese(uint8_t globalId, uint32_t eventCode, uint32_t status);
    void forceImmediatePosese(uint8_t globalId);
    bool isPairExists(const std::pair<uint8_t, deviceBatteryPosese> &entry) const;
    static std::string printDeviceBatteryPosese(uint8_t globalId, const deviceBatteryPosese &entry);
    /* The once-a-second tick. */
    void OnTimeOut(void *timerId);

    CTimer<deviceBatteryPoseseHDL> &timer() { return *m_timer; }
    size_t pending() const;

  private:
    deviceBatteryPoseseHDL();
    ~deviceBatteryPoseseHDL();

    std::list<std::pair<uint8_t, deviceBatteryPosese>> m_list;
    mutable std::mutex m_mutex;
    std::unique_ptr<CTimer<deviceBatteryPoseseHDL>> m_timer;
};

#endif
