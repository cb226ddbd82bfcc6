/*
 * Firmware updates of peripherals ("RSU"): the per-device update context
 * (one per device that can be updated, made by its family) with its image
 * file, counters, state timer and statistics, and the edition's update
 * driver. Only one update runs in the panel at a time.
 */
#ifndef PERIPHD_DEVICE_RSU_H
#define PERIPHD_DEVICE_RSU_H

#include "Device.h"
#include "Replaceable.h"
#include "deviceRsuApi_vtl.h"
#include "rf_mdl_vtl.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

/* The result of every update operation. */
enum RsuInfoCodes_e : uint32_t {
    RSU_DEVICE_FAULT = 0,
    RSU_CRC_WRONG = 1,
    RSU_PANEL_FAULT = 3,
    RSU_LAST_PACKET = 4,
    RSU_ANOTHER_RUNNING = 5,
    RSU_ALREADY_AT_VERSION = 6,
    RSU_NOT_A_DEVICE_COMPONENT = 7,
    RSU_LOW_BATTERY = 8,
    RSU_SUPERVISION_LOST = 9,
    RSU_PANEL_ARMED = 10,
    RSU_PANIC_OR_24H_ALARM = 11,
    RSU_VIDEO_TRANSFER = 12,
    RSU_MANIFEST_DEVICE_DONE = 13,
    RSU_PENDING_MARK_OFF = 14,
    RSU_STOP_REQUEST = 15,
    RSU_CONTINUE = 16,
    RSU_STARTED = 17,
    RSU_IMAGE_DELIVERED = 18,
    RSU_SUCCEEDED = 19,
    RSU_MANIFEST_FINISHED = 20,
};

/* A device's update results, in memory only. */
class RsuStatistics {
  public:
    explicit RsuStatistics(Device *device) : device(device) {}
    void RsuSucceeded();
    void RsuFailedCrcWrong();
    void RsuFailedTimeout();
    void RsuFailedPanelFault();
    void RsuFailedDeviceFault();
    void PrintStatistics() const;

    /* Counted by the message thread and the state timer's thread. */
    std::atomic<uint32_t> succeeded{0};
    std::atomic<uint32_t> failed{0};
    std::atomic<uint32_t> failedPanelFault{0};
    std::atomic<uint32_t> failedDeviceFault{0};
    std::atomic<uint32_t> failedCrcWrong{0};
    std::atomic<uint32_t> failedTimeout{0};
    Device *device;
};

class DeviceRsuStateSystem;
class Device;

/* A state of an update; the families add their message handlers. */
class DeviceRsuBaseState {
  public:
    virtual ~DeviceRsuBaseState() = default;
    /* killDevice asks for a kill command to the device. */
    virtual void StopRsu(DeviceRsuStateSystem *context, Device *device, bool killDevice) = 0;
    virtual void PrintStateName() = 0;
};

class DeviceRsuStateSystem {
  public:
    explicit DeviceRsuStateSystem(Device *device);
    virtual ~DeviceRsuStateSystem();
    DeviceRsuStateSystem(const DeviceRsuStateSystem &) = delete;
    DeviceRsuStateSystem &operator=(const DeviceRsuStateSystem &) = delete;

    virtual RsuInfoCodes_e HandleRfMsg(Device *device, mdl_ovar_msg_type *message) = 0;
    virtual RsuInfoCodes_e HandleRfEvent(Device *, const S_Radiod_Event *) { return RSU_CONTINUE; }
    /* retried: the start of a later attempt (the boot request's retry mode). */
    virtual RsuInfoCodes_e startRsu(Device *device, bool retried) = 0;
    virtual void StopRsu(Device *device, bool killDevice) = 0;
    virtual void SetLastPacketAckTime() {}
    virtual time_t GetLastPacketAckTime() { return 0; }
    virtual void SetRsuCurrentState(uint32_t state) = 0;

    /* Whether this context's update is the one running. */
    bool isRunningFor(const Device *device) const;
    void SetPacketNumber(uint16_t number) { m_packetNumber = number == 0 ? 1 : number; }
    void SetRsuActive(bool active);
    void rsuStatisticsUpdate(int code, Device *device);
    void armStateTimer(uint32_t ms);
    void disarmStateTimer();
    void OnTimeOut(void *timer);
    DeviceRsuBaseState *currentState() const { return m_currentState.get(); }
    RsuStatistics &statistics() { return *m_statistics; }

    /* An update runs (any device), and the global id of its device. */
    static inline std::atomic<bool> m_isDuringRsu{false};
    static inline std::atomic<uint8_t> m_currentDeviceGlobalId{0};

    std::ifstream m_imageStream;
    uint16_t m_packetNumber = 1;
    uint16_t m_packetCount = 0;
    std::unique_ptr<CTimer<DeviceRsuStateSystem>> m_stateTimer;
    Device *m_device;
    std::unique_ptr<RsuStatistics> m_statistics;
    uint8_t m_bootMode = 0;
    uint32_t m_packetSize = 128;
    uint32_t m_blockNumber = 1;
    uint32_t m_blockCount = 0;
    uint32_t m_packetsPerBlock = 1;
    uint32_t m_fileSize = 0;
    uint32_t m_transferMode = 0; /* 0 Ovar1, 1 Ovar1+ */

  protected:
    /* Closes the image file: false (logged) when closing failed. */
    bool closeImage();
    std::unique_ptr<DeviceRsuBaseState> m_currentState;

  private:
    /* Set when the destructor starts: a state-timer expiry then gives up the
     * registry, which the destroyer holds while it waits for that expiry. */
    std::atomic<bool> m_destroying{false};
};

/* The image length a head gives (24 bits, little-endian). */
inline uint32_t imageLength(const deviceRsuApi_vtl::RPC_File_Header_S &header)
{
    return static_cast<uint32_t>(header.length[0]) | static_cast<uint32_t>(header.length[1]) << 8 |
           static_cast<uint32_t>(header.length[2]) << 16;
}

/* Opens the device's image and reads its head: 16, or 3 (logged) when the
 * file cannot be opened or read. */
RsuInfoCodes_e OpenRsuFileAndParseHeader(DeviceRsuStateSystem *context, Device *device,
                                         deviceRsuApi_vtl::RPC_File_Header_S *header);
/* Packet and block counts and the file size from the head; length 0 is
 * refused (false). */
bool SetRsuParametersFromFileHeader(const deviceRsuApi_vtl::RPC_File_Header_S &header, DeviceRsuStateSystem &context);

/* The update may not start: FULL, DAY or NIGHT in alarm, armed or in entry
 * time, PERIMETER or ANNEX in alarm or entry time. */
bool IsPanelArmedForRSU();
/* The panic or the 24-hour partition in alarm or armed after an alarm. */
bool IsPanicOr24InAlarmOrArmAfterAlarm();

/* The edition's update driver: which device is updated when, and what the
 * contexts' result codes lead to. getInstance() answers a test's double or
 * the edition's driver. */
class DeviceRsu : public Replaceable<DeviceRsu> {
  public:
    virtual ~DeviceRsu() = default;
    /* A test's double, else the edition's driver. */
    static DeviceRsu *getInstance();
    /* The common routing of a device's message: to its context when it
     * requires an update and no other device's update runs; the result to
     * handleRsuReturnCode. */
    void routeMessage(DeviceRsuStateSystem *context, Device *device, mdl_ovar_msg_type *message);
    virtual void handleRsuReturnCode(Device *, RsuInfoCodes_e) {}
    /* The device's object goes (deleted, or replaced by a new one; its
     * destructor calls this): its running update ends as a stop would, and
     * the driver forgets what it kept of that update. */
    virtual void deviceRemoved(Device *device) { endRemovedDeviceUpdate(device); }
    /* Hands a device type's wake-on-radio devices to the update list. */
    virtual void addElement2WorDevicesRsuList(uint8_t) {}
    virtual void sendRfMessageToRsuSM(DeviceRsuStateSystem *, Device *, mdl_ovar_msg_type *) {}
    virtual void sendRfEventToRsuSM(DeviceRsuStateSystem *, Device *, const S_Radiod_Event *) {}
    virtual void stopRsu(Device *, uint32_t) {}
    /* A device with a low battery (reason 8) or lost supervision. */
    virtual void supervisoryLostBatteryLowHandler(uint8_t, uint32_t) {}
    /* 16 when an update of the device may start now. */
    virtual int canStartRsu(Device *) { return 0; }
    /* The image of the device: its family's path on the Qub+, Xel and Zep
     * editions. */
    virtual std::string getRsuFilePath(Device *device);

  protected:
    /* Stops the device's update when it runs (a kill only while the store
     * still holds the device): true when it ran. */
    static bool endRemovedDeviceUpdate(Device *device);
};

/* The Qub+, Xel and Zep editions' driver: updates started by command 34 for
 * one device type, wake-on-radio devices one after the other, five attempts
 * per device, results to the station. */
class QubpDeviceRsu : public DeviceRsu {
  public:
    static QubpDeviceRsu *instance();

    void handleRsuReturnCode(Device *device, RsuInfoCodes_e code) override;
    void deviceRemoved(Device *device) override;
    void stopRsu(Device *device, uint32_t reason) override;
    void sendRfMessageToRsuSM(DeviceRsuStateSystem *context, Device *device, mdl_ovar_msg_type *message) override;
    void sendRfEventToRsuSM(DeviceRsuStateSystem *context, Device *device, const S_Radiod_Event *event) override;
    int canStartRsu(Device *device) override;
    void addElement2WorDevicesRsuList(uint8_t type) override;
    /* Starts the first listed device that needs its update; device: the one
     * whose attempt just ended, or null. */
    void StartWorRsu(Device *device);
    /* The list, front first: (type, RF id). */
    std::vector<std::pair<uint8_t, uint8_t>> worList();
    uint8_t retriesLeft() const { return m_retriesLeft; }

    /* Seconds between a success and the next listed device (board time on a
     * simulated board). */
    static constexpr unsigned kNextDeviceDelaySeconds = 15;

  private:
    std::recursive_mutex m_mutex;
    std::vector<std::pair<uint8_t, uint8_t>> m_worList;
    uint8_t m_retriesLeft = 5;
    uint8_t m_retriesPerDevice = 5;
};

/* The Hax edition's driver: manifest updates from upkeepd (command 35) of
 * one device type, up to three components each, progress to upkeepd. */
class HaxpDeviceRsu : public DeviceRsu {
  public:
    static HaxpDeviceRsu *instance();

    void startRsu(const std::list<Device *> &devices, const deviceRsuApi_vtl::RsuParams_s &params);
    void terminateByRsuProcess();
    void handleRsuReturnCode(Device *device, RsuInfoCodes_e code) override;
    void deviceRemoved(Device *device) override;
    void stopRsu(Device *device, uint32_t reason) override;
    void sendRfMessageToRsuSM(DeviceRsuStateSystem *context, Device *device, mdl_ovar_msg_type *message) override;
    void sendRfEventToRsuSM(DeviceRsuStateSystem *context, Device *device, const S_Radiod_Event *event) override;
    int canStartRsu(Device *device) override;
    std::string getRsuFilePath(Device *device) override;
    void supervisoryLostBatteryLowHandler(uint8_t globalId, uint32_t code) override;

    /* 16 the device's component is older than the target, 6 it is not, 7
     * not a device component. */
    int isDeviceVersionUpdated(uint8_t globalId, uint8_t componentIndex);
    void sendRsuBackendReport(uint8_t rfId, uint32_t type, uint32_t code);
    uint8_t currentDevice() const { return m_currentDevice; }
    uint8_t componentIndex() const { return m_componentIndex; }

  private:
    void initComponentData();
    void setRsuRequestIfNeeded(const std::list<Device *> &devices);
    void start();
    bool anyDeviceLostOrLowBat(const std::list<Device *> &devices);
    void startRsuWithFirstWobDevice(const std::list<Device *> &devices);
    void componentSuccess(Device *device);
    void componentFail(Device *device, uint32_t reason);
    void finish();
    bool isLastComponent() const;
    std::list<Device *> devicesOfType() const;

    std::recursive_mutex m_mutex;
    deviceRsuApi_vtl::RsuParams_s m_params{};
    uint8_t m_componentIndex = 0;
    uint8_t m_currentDevice = 0;
    uint8_t m_deviceStarted = 0;
    uint8_t m_componentStarted = 0;
    uint8_t m_retriesLeft = 5;
};

#endif
