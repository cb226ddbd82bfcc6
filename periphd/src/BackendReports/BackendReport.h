/*
 * Reports of device events and states to the back-end or the monitoring
 * station, as the edition makes them.
 */
#ifndef PERIPHD_BACKEND_REPORT_H
#define PERIPHD_BACKEND_REPORT_H

#include "Device.h"
#include "Replaceable.h"
#include "common_vtl.h"

class BackendReport : public Replaceable<BackendReport> {
  public:
    virtual ~BackendReport() = default;
    /* A security state change (the multicast record) ends the pending
     * update-code report. */
    virtual void clearUcuInfo(const uint8_t *, uint32_t) {}
    /* Writes the all-devices status file; without a report module, nothing
     * is written and the answer is a failure. */
    virtual vtl_error_e createRfAllDevicesStatusJsonFile() { return VTL_GENERAL_ERROR; }
    virtual void sendSecurityReportByEvent(dev_mgmt_ovar_events_enum, Device *) {}
    virtual void sendDeviceInfoReport(Device *, uint8_t, int8_t, uint8_t) {}
    /* A delayed detection report of a kind (1 and 2 SRF, 4 and 8 SRT); every
     * call clears the device's pending detection kind. */
    virtual void SendSrfSrtPoseseHandler(uint8_t, Device *device)
    {
        if (device != nullptr) {
            device->pendingDetectionKind = DEVICE_DETECTION_NONE;
        }
    }
    virtual bool SufficentTimeSinceLastDeviceInfoReportToServer(const Device &) { return true; }
};

#endif
