/*
 * Supervision services of periphd: keep-alive, inactivity, installation mode
 * and signal-strength test.
 *
 * Each service guards its state with one lock of its own. Timer threads take
 * the registry lock before it (the order of the message thread, which holds
 * the registry lock for a whole record), so the two orders never cross.
 */
#ifndef PERIPHD_SUPERVISION_H
#define PERIPHD_SUPERVISION_H

#include "Replaceable.h"
#include "common_vtl.h"
#include "shmem.h"
#include "utils_ctimer_vtl.h"
#include "utils_trigger_vtl.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class Device;
class DeviceDB;

/* Watches the last-seen times of the learned devices: a device silent longer
 * than its supervision time is reported lost, and restored when heard again;
 * when every supervised device is silent the panel's radio is taken as dead
 * and the panel reboots. The base class is neutral (tests install it). */
class DeviceKeepAlive : public Replaceable<DeviceKeepAlive> {
  public:
    /* An installed instance (tests), else the edition's service (Hax on
     * edition 1, Qub+ on the others), made and initialised on first use. */
    static DeviceKeepAlive *getInstance();

    DeviceKeepAlive() = default;
    virtual ~DeviceKeepAlive();
    virtual void init();
    virtual void CheckAllDevicesConnection() {}
    /* Milliseconds to the next check; negative leaves the timer stopped. */
    virtual int32_t CalculateNextTimeoutInterval() { return -1; }
    /* The device of the global id was heard. */
    virtual void DeviceConnectionRestore(uint8_t) {}
    virtual void CheckAllDevicesAndArmKeepAliveTimer();
    void OnTimeOut(void *timerId);

    /* Scans of the device rows (global ids 1 to 205). */
    int64_t GetMostRecentDeviceLastSeen();
    bool isLearnedAndIncluded(uint8_t globalId, const std::vector<uint8_t> &list);
    int64_t minLastSeenThatIsNotExcluded(const std::vector<uint8_t> &list);
    int64_t minLastSeenThatIsNotExcludedWithOvarType(const std::vector<uint8_t> &list, uint32_t protocol);

  protected:
    /* The last-seen time of a row as this service measures silence: times
     * that it saw written are carried forward on the monotonic clock, so a
     * step of the wall clock (the station setting the time) neither makes
     * every device silent nor hides a silence. Other values are taken from
     * the row as they stand. */
    int64_t lastSeenOf(uint8_t globalId);
    /* Records the row's current last-seen time as heard now. */
    void markHeard(uint8_t globalId);
    /* Stores now as the row's last-seen time. */
    void setLastSeenNow(uint8_t globalId);
    static bool contains(const std::vector<uint8_t> &list, uint8_t globalId);
    static void remove(std::vector<uint8_t> &list, uint8_t globalId);
    void setSupervisory(uint8_t globalId, uint8_t value);
    static void logLost(const Devices_s &row);

    std::recursive_mutex m_mutex;
    std::unique_ptr<CTimer<DeviceKeepAlive>> m_timer;
    std::vector<uint8_t> m_first;
    std::vector<uint8_t> m_second;
    std::vector<uint8_t> m_third;

  private:
    struct Heard {
        int32_t rowValue; /* the row's last-seen time when it was heard */
        int64_t monoMs;   /* monotonic time of that moment */
    };
    std::unordered_map<uint8_t, Heard> m_heard;
};

class DeviceKeepAliveHax : public DeviceKeepAlive {
  public:
    static DeviceKeepAliveHax *getInstance();
    void init() override;
    void CheckAllDevicesConnection() override;
    int32_t CalculateNextTimeoutInterval() override;
    void DeviceConnectionRestore(uint8_t globalId) override;
    void ReadSupervisionLossStateFromShmem();
};

class DeviceKeepAliveQUBP : public DeviceKeepAlive {
  public:
    static DeviceKeepAliveQUBP *getInstance();
    void CheckAllDevicesConnection() override;
    int32_t CalculateNextTimeoutInterval() override;
    void DeviceConnectionRestore(uint8_t globalId) override;
    /* The Ovar1+ supervision time: 1260 s with arming blocked on silent
     * devices, else 39600 s. */
    static uint32_t getSvLostTimeSecOvar1p();
};

/* Watches for the absence of activity in the home. The base class is
 * neutral (tests install doubles of it). */
class InactivityService : public Replaceable<InactivityService> {
  public:
    /* An installed instance (tests), else the edition's service. */
    static InactivityService *getInstance();

    InactivityService();
    virtual ~InactivityService();
    virtual void serviceInit() {}
    /* Topic-12 records and commands 55, 56 and 58 of periphd's topic. */
    virtual void internalMqttMsgHandler(const vtl_payload_view &) {}
    /* Each event a protocol handler extracts from a device's message. */
    virtual void checkRfDetectorEvents(uint32_t, Device *) {}
    virtual void OnTimeOut(void *) {}

  protected:
    const shared_memory_s *m_shmem;
    std::unique_ptr<CTimer<InactivityService>> m_timer;
    std::recursive_mutex m_mutex;
};

/* Other editions: a rolling window while the full, day and night partitions
 * are disarmed; SID events on each change between activity and alarm. */
class InactivityServiceQUBP : public InactivityService {
  public:
    static InactivityServiceQUBP *getInstance();
    void serviceInit() override;
    void internalMqttMsgHandler(const vtl_payload_view &record) override;
    void checkRfDetectorEvents(uint32_t event, Device *device) override;
    void OnTimeOut(void *timerId) override;

  private:
    void startTimer(uint32_t minutes);
    void sendSID(uint8_t type, uint32_t value, uint32_t deviceType);
    bool notInactivityDevice(Device *device);
    bool isBelongToFdnAndDisarm(Device *device);
};

/* Hax edition: a daily window on chosen weekdays; the smart-rules engine is
 * told when nothing moved for the configured time. */
class InactivityServiceHAXP : public InactivityService {
  public:
    static InactivityServiceHAXP *getInstance();
    void serviceInit() override;
    void internalMqttMsgHandler(const vtl_payload_view &record) override;
    void checkRfDetectorEvents(uint32_t event, Device *device) override;
    void OnTimeOut(void *timerId) override;
    bool monitoring();

  private:
    void updateService(bool fromTimeOut);

    uint8_t m_monitoring = 0;
    time_t m_startTime = 0;
    time_t m_endTime = 0;
};

/* Installation mode and signal-strength test over the registry. */
class DevicesInfoHandler {
  public:
    enum deviceInfo_cmd_t : uint32_t {
        DEVICE_INFO_ORDINARY = 0,
        DEVICE_INFO_AFTER_LEARNING = 1,
        DEVICE_INFO_RETURN_TO_DEFAULT = 2,
    };
    struct userData_trigDevInfo {
        uint8_t localId;
        uint32_t deviceType;
        deviceInfo_cmd_t command;
    };

    explicit DevicesInfoHandler(DeviceDB *registry);
    virtual ~DevicesInfoHandler();

    void startIM();
    void extendIM();
    void endIM();
    void startSST(uint8_t localId, uint32_t type);
    void endSST();
    void returnToDefault(uint8_t localId, uint32_t type);
    uint32_t getDeviceInfoStatus(uint8_t globalId);
    void getSettings(uint8_t localId, uint32_t type, deviceInfo_cmd_t command, uint16_t &deviceInfoInterval,
                     uint16_t &walkTestInterval, uint16_t &walkTestDuration);
    bool getWTSettings(uint8_t localId, uint32_t type, deviceInfo_cmd_t command, uint8_t &walkTestCommand,
                       uint8_t &rfTestTimeout, uint8_t &rfTestInterval, uint16_t &walkTestPeriod,
                       uint8_t &walkTestWindow);
    void OnTimeOut(void *timerId);
    int32_t OnTrigger(int32_t id, trig_const_t reason, void *userData, void *eventData);
    /* The delivery triggers of the devices that wait for their message:
     * id 0 with the device that talked. */
    void checkTriggers(int32_t id, Device *device);
    static void sendNack(uint32_t code);
    /* Milliseconds a delivery waits for its device: what the installation
     * mode has left (at least one second). */
    long getTestTimeLeft();
    bool imActive();

  private:
    bool isCPAllowIM();
    void endIMLocked(bool timedOut);
    void endSSTLocked();
    void returnToDefaultLocked(uint8_t localId, uint32_t type);
    void deliver(Device *device, deviceInfo_cmd_t command);
    Device *device(uint8_t localId, uint32_t type);

    std::recursive_mutex m_mutex;
    std::unique_ptr<Triggers<DevicesInfoHandler>> m_triggers;
    std::unique_ptr<CTimer<DevicesInfoHandler>> m_imTimer;
    std::unique_ptr<CTimer<DevicesInfoHandler>> m_sstTimer;
    time_t m_imStartTime = 0;
    bool m_imActive = false;
    DeviceDB *m_registry;
    const shared_memory_s *m_shmem;
    std::map<uint8_t, uint32_t> m_status;
    /* Confirmation triggers to add once the walk over the list is done. */
    std::vector<userData_trigDevInfo> m_confirmations;
};

#endif
