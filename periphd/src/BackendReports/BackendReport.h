/*
 * Reports of devices to the outside world, as the edition makes them:
 * `QubpBackendReports` (Qub+, Xel, Zep) through the monitoring events,
 * `HaxpBackendReports` (Hax) through the back-end JSON protocol.
 */
#ifndef PERIPHD_BACKEND_REPORT_H
#define PERIPHD_BACKEND_REPORT_H

#include "Device.h"
#include "Replaceable.h"
#include "common_vtl.h"
#include "deviceRsuApi_vtl.h"

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

class Cameras;

class BackendReport : public Replaceable<BackendReport> {
  public:
    /* An installed instance (tests), else the edition's reports. */
    static BackendReport *getInstance();

    virtual ~BackendReport() = default;
    virtual bool SufficentTimeSinceLastDeviceInfoReportToServer(const Device &) const { return true; }
    virtual void sendDeviceInfoReport(Device *, uint8_t, int8_t, uint8_t) {}
    virtual void sendDeviceInfoReportByGlobalId(uint8_t) {}
    virtual int sendDeviceStatusChangedEvent(uint8_t, uint32_t, uint32_t, bool, bool) { return 0; }
    virtual int sendSecurityReportByEvent(dev_mgmt_ovar_events_enum, Device *) { return 0; }
    virtual void reportPanelStatusChanged(uint32_t) {}
    /* A delayed detection report of a kind (1 and 2 SRF, 4 and 8 SRT); every
     * call clears the device's pending detection kind. */
    virtual void SendSrfSrtPoseseHandler(uint8_t, Device *device)
    {
        if (device != nullptr) {
            device->pendingDetectionKind = DEVICE_DETECTION_NONE;
        }
    }
    virtual void sendAlarmEvent(Device *, uint32_t, uint32_t) {}
    virtual void sendDeviceModifiedEvent(uint8_t) {}
    /* A security state change (the multicast record). */
    virtual void clearUcuInfo(const uint8_t *, uint32_t) {}
    virtual void batteryRemovedReport(Device *) {}
    virtual void batteryRestoredReport(Device *) {}
    virtual void sendVcfAfterDelete(uint8_t, uint32_t) {}
    /* A camera dropped an old capture record. */
    virtual void sendVCFEvent(Cameras *) {}
    /* The Hax back-end's status of a clip upload (2: refused). */
    virtual void videoUploadStatus(uint8_t, uint32_t, const std::string &, uint32_t, uint32_t) {}
    /* The Hax back end's smart-rule notice of a clip, and its publish-address request. */
    virtual void notifyVideoSmartRule(uint8_t, uint32_t, const std::string &, uint32_t, uint32_t) {}
    virtual void videoPublishRequest(uint8_t, uint32_t, const std::string &, uint32_t, struct tm) {}
    virtual void sendDeviceAddedEvent(uint8_t, uint32_t, uint32_t) {}
    /* Writes the all-devices status file; without it, a failure. */
    virtual vtl_error_e createRfAllDevicesStatusJsonFile() { return VTL_GENERAL_ERROR; }
};

/* User arm actions of the UCU events and the certification report (0 is
 * the panic action). */
enum ArmActionType : uint32_t {
    E_ARM_ACTION_TYPE_PANIC = 0,
    E_ARM_ACTION_TYPE_FULL_ARM = 1,
    E_ARM_ACTION_TYPE_PART_ARM_DAY = 2,
    E_ARM_ACTION_TYPE_PART_ARM_NIGHT = 3,
    E_ARM_ACTION_TYPE_PERIMETER_ARM = 4,
    E_ARM_ACTION_TYPE_ANNEX_ARM = 5,
    E_ARM_ACTION_TYPE_DISARM = 6,
    E_ARM_ACTION_TYPE_PERIMETER_DISARM = 7,
    E_ARM_ACTION_TYPE_ANNEX_DISARM = 8,
    E_ARM_ACTION_TYPE_STATUS = 9,
    E_ARM_ACTION_TYPE_MAX = 10, /* no action */
};

class QubpBackendReports : public BackendReport {
  public:
    struct sUcuInfo_s {
        uint32_t action; /* ArmActionType */
        uint16_t user;
        uint8_t pad_6[2];
        uint32_t interface; /* interfaceId */
        uint32_t partition; /* sec_partition */
    };

    static QubpBackendReports *getInstance();

    void sendDeviceInfoReport(Device *device, uint8_t, int8_t, uint8_t) override;
    void sendDeviceInfoReportByGlobalId(uint8_t globalId) override;
    int sendSecurityReportByEvent(dev_mgmt_ovar_events_enum event, Device *device) override;
    void SendSrfSrtPoseseHandler(uint8_t kind, Device *device) override;
    void clearUcuInfo(const uint8_t *update, uint32_t length) override;
    void batteryRemovedReport(Device *device) override;
    void batteryRestoredReport(Device *device) override;
    void sendVcfAfterDelete(uint8_t globalId, uint32_t scenario) override;
    void sendVCFEvent(Cameras *camera) override;
    /* The all-devices status file: 0, or 12 when it could not be built or
     * written. */
    vtl_error_e createRfAllDevicesStatusJsonFile() override;

    /* Held for the end of the exit time. Callers pass the global device id
     * first and the user third (the entry keeps them in its user and
     * interface fields). */
    void fillUcuInfo(uint16_t user, uint32_t action, uint32_t interface, uint32_t partition);
    void sendArmUcu(uint32_t partition);
    void sendRsuBackendReport(uint8_t deviceId, uint32_t type, uint32_t code);
    std::vector<sUcuInfo_s> ucuInfo() const;

  private:
    // Used from the message thread and the partition timers' threads.
    mutable std::mutex m_mutex;
    std::vector<sUcuInfo_s> m_ucu;
};

static_assert(sizeof(QubpBackendReports::sUcuInfo_s) == 16, "sUcuInfo_s is 16 bytes");

/* The Hax edition's reports: device states to the back-end JSON protocol
 * module ("Process/JsonProtocol") and its event library, firmware-update
 * progress to upkeepd, clips of a rule to the smart-rules engine. No state. */
class HaxpBackendReports : public BackendReport {
  public:
    static HaxpBackendReports *getInstance();

    /* True when the device's information was never sent or was sent at
     * least an hour ago (board time). */
    bool SufficentTimeSinceLastDeviceInfoReportToServer(const Device &device) const override;
    /* Command 122 with the three bytes given, and the time of the report. */
    void sendDeviceInfoReport(Device *device, uint8_t first, int8_t second, uint8_t third) override;
    /* Command 103; the publish result. */
    int sendDeviceStatusChangedEvent(uint8_t id, uint32_t type, uint32_t status, bool flag, bool inAlarm) override;
    /* The device status of an event (0 done or not reported, 4 an event
     * without a status, else the publish result); stored in the device
     * for the alarm record. Runs for every radio event: shared-record
     * reads and one publish. */
    int sendSecurityReportByEvent(dev_mgmt_ovar_events_enum event, Device *device) override;
    void reportPanelStatusChanged(uint32_t status) override;
    /* The panic alarm of an Ovar2+ device. */
    void sendAlarmEvent(Device *device, uint32_t partition, uint32_t type) override;
    void sendDeviceModifiedEvent(uint8_t id) override;
    void batteryRemovedReport(Device *device) override;
    void sendDeviceAddedEvent(uint8_t id, uint32_t type, uint32_t value) override;
    /* Not on this edition: 1, nothing written. */
    vtl_error_e createRfAllDevicesStatusJsonFile() override { return VTL_GENERAL_ERROR; }
    /* A clip's upload status: the smart-rules engine for the rule
     * scenarios 22 to 24, the back end's event library otherwise. */
    void videoUploadStatus(uint8_t id, uint32_t type, const std::string &uuid, uint32_t scenario,
                           uint32_t status) override;

    /* A manifest update's progress to upkeepd (command 1392). */
    virtual void sendRsuBackendReport(uint8_t rfId, uint32_t type, deviceRsuApi_vtl::RsuStatus_s &status);
    /* Command 6 on "Process/SMART_RULES": a rule's clip and its upload result. */
    void notifyVideoSmartRule(uint8_t id, uint32_t type, const std::string &uuid, uint32_t scenario,
                              uint32_t status) override;
    /* Asks the back end where to publish a clip taken at a local time. */
    void videoPublishRequest(uint8_t id, uint32_t type, const std::string &uuid, uint32_t scenario,
                             struct tm time) override;

    /* The device status of an event, 0xFFFFFFFF for an event without one:
     * the event table, then the refinements of the Z9, Nopv and Qmv. */
    static uint32_t deviceStatusOfEvent(dev_mgmt_ovar_events_enum event, uint32_t deviceType);
};

#endif
