/*
 * Battery events wait here in one list until the device's real level is known or a time limit ends
 * the wait. addPosese queues an event and starts the once-a-second timer, forceImmediatePosese
 * releases a device's events by zeroing their time, and OnTimeOut sends what is due and pauses the
 * timer once the list is empty. The list is shared between callers and the timer callback, so
 * these methods hold m_mutex throughout.
 */
#include "DeviceBatteryPosese.h"

#include "Device.h"
#include "board_seams.h"
#include "logging_vtl.h"
#include "msgkit.h"

#include <string>

deviceBatteryPoseseHDL &deviceBatteryPoseseHDL::getInstance()
{
    // Lives for the process: device events may come until it ends.
    static deviceBatteryPoseseHDL *instance = new deviceBatteryPoseseHDL();
    return *instance;
}

deviceBatteryPoseseHDL::deviceBatteryPoseseHDL() : m_timer(std::make_unique<CTimer<deviceBatteryPoseseHDL>>(this))
{
    m_timer->SetTimerType(PERIODIC);
    m_timer->SetInterval(1000);
}

deviceBatteryPoseseHDL::~deviceBatteryPoseseHDL()
{
    m_timer->Stop();
}

std::string deviceBatteryPoseseHDL::printDeviceBatteryPosese(uint8_t globalId, const deviceBatteryPosese &entry)
{
    return "deviceBatteryPosese[" + std::to_string(globalId) + "] : addedTime = [" +
           std::to_string(static_cast<long long>(entry.addedTime)) + "], poseseCode = [" +
           (entry.eventCode == kTlb ? "TLB" : "TEB") + "], battStatus = [" +
           (entry.status == 0 ? "DETERMINED" : "DEACTIVATION") + "]";
}

// Takes no lock itself: addPosese calls it with m_mutex held, and locking that non-recursive mutex
// again would deadlock. The added time is left out of the comparison.
bool deviceBatteryPoseseHDL::isPairExists(const std::pair<uint8_t, deviceBatteryPosese> &entry) const
{
    for (const auto &e : m_list) {
        if (e.first == entry.first && e.second.eventCode == entry.second.eventCode &&
            e.second.status == entry.second.status) {
            return true;
        }
    }
    return false;
}

size_t deviceBatteryPoseseHDL::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_list.size();
}

void deviceBatteryPoseseHDL::addPosese(uint8_t globalId, uint32_t eventCode, uint32_t status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    deviceBatteryPosese entry;
    entry.addedTime = board_time();
    entry.eventCode = eventCode;
    entry.status = status;
    const std::pair<uint8_t, deviceBatteryPosese> pair{globalId, entry};
    // A repeat is dropped and the first entry keeps its time, so repeats cannot prolong the wait.
    // The same event with the other status is queued as its own entry.
    if (isPairExists(pair)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device Battery Posese already exists in the List ");
        return;
    }
    m_list.push_back(pair);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Adding posese to the list : %s",
               printDeviceBatteryPosese(globalId, entry).c_str());
    if (m_timer->GetState() != CTIMER_RUNNING) {
        m_timer->Start();
    }
}

void deviceBatteryPoseseHDL::forceImmediatePosese(uint8_t globalId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &e : m_list) {
        if (e.first == globalId) {
            e.second.addedTime = 0;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Force posese to be sent immediately : %s",
                       printDeviceBatteryPosese(e.first, e.second).c_str());
        }
    }
}

void deviceBatteryPoseseHDL::OnTimeOut(void *)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const time_t now = board_time();
    for (auto it = m_list.begin(); it != m_list.end();) {
        const uint8_t globalId = it->first;
        deviceBatteryPosese &entry = it->second;
        // An event added at 100 still waits at 104 and is released at 105 with an estimated level.
        // The zero test keeps the estimate from overwriting the level of an event that
        // forceImmediatePosese released.
        if (entry.addedTime != 0 && now - entry.addedTime > 4) {
            entry.addedTime = 0;
            const uint8_t level = entry.status != 0 ? 100 : 20;
            // Stored before the row is read below, so the message carries the estimate.
            modifyDeviceStatus(globalId, [level](deviceStatus_s &s) { s._batteryLevel = level; });
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Estimated value for : %s",
                       printDeviceBatteryPosese(globalId, entry).c_str());
        }
        if (entry.addedTime != 0) {
            ++it;
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending : %s", printDeviceBatteryPosese(globalId, entry).c_str());
        const Devices_s *row = deviceRow(globalId);
        const uint32_t type = row == nullptr ? 0 : row->deviceType;
        const uint32_t level = row == nullptr ? 0 : row->status._batteryLevel;
        if (entry.eventCode == kTlb) {
            MESSENGER_SendTLBEvent(globalId, type, entry.status, level, 4095);
        } else {
            // A TEB event goes out with a level of at least 1, also when the row is null.
            MESSENGER_SendTEBEvent(globalId, type, entry.status, level == 0 ? 1 : level, 4095);
        }
        it = m_list.erase(it);
    }
    // Done under the lock, so an event cannot be added between the empty test and the pause and be
    // left without a running timer.
    if (m_list.empty()) {
        m_timer->Pause();
    }
}
