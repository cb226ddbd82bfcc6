/*
 * Turns device events into requests to the security manager, with one model for the Hax product
 * and one for the others. An event is converted once to a security command, then offered to each
 * partition state of the device; SendSecurityEvent decides whether it counts there, and
 * publishRequest sends and logs it. When an exit time ends, postExittimeRoutine feeds devices that
 * are still open into the same path as if they had just opened. The models keep no state of their
 * own here: they read the partition and detector records and the shared memory on each call.
 */
#include "SecurityMdl/SecurityMdl.h"

#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "DeviceDB.h"
#include "jsonprotocol_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_syslog.h"

#include <cstring>

namespace {

// Zone 0 reads the first zone mode and any other zone number the second. A detector without a
// record gives 0, so callers need no null check of their own.
uint8_t zoneArmType(const Device *d, uint32_t zone)
{
    const rfdetectors_tbl_t *r = detectorRecord(d->getRfId());
    if (r == nullptr) {
        return 0;
    }
    return zone == 0 ? r->zoneMode.mode_hours24DirectEntryexitWalkThrough
                     : r->zoneMode2.mode_hours24DirectEntryexitWalkThrough;
}

// A missing partition record counts as not armed after an alarm, so the exit time routines go on
// in that case.
bool armedAfterAlarm(uint32_t partition)
{
    const partitioninfo_tbl_t *r = partitionRecord(partition);
    return r != nullptr && r->armedAfterAlarm != 0;
}

// The value goes into word4 of a hand-built partition state, the field that the Hax model compares
// with 2 before it considers ignoring a device.
uint32_t armForced(uint32_t partition)
{
    const partitioninfo_tbl_t *r = partitionRecord(partition);
    return r == nullptr ? 0 : r->armForced;
}

bool isMagnetType(uint32_t type)
{
    return type == RF_API_DEV_TYPE_TRUX || type == RF_API_DEV_TYPE_QLV || type == RF_API_DEV_TYPE_Z9;
}

} // namespace

// An installed replacement comes before the product choice. This asks installed() and not
// Replaceable's own getInstance, because the fallback must be one of the two product models. The
// choice is made again on each call, so a replacement takes effect at once.
SecurityMdl *SecurityMdl::getInstance()
{
    if (SecurityMdl *installed = Replaceable<SecurityMdl>::installed()) {
        return installed;
    }
    if (getProductCodename() == 1) {
        return SecurityMdlHax::getInstance();
    }
    return SecurityMdlQUBP::getInstance();
}

// Made on first use and never deleted, so the pointer stays valid until the process ends.
SecurityMdlQUBP *SecurityMdlQUBP::getInstance()
{
    static SecurityMdlQUBP *instance = new SecurityMdlQUBP();
    return instance;
}

SecurityMdlHax *SecurityMdlHax::getInstance()
{
    static SecurityMdlHax *instance = new SecurityMdlHax();
    return instance;
}

// True means that the request was handed to publishSecurityInput, not that it arrived: a publish
// error is logged there and does not come back to the caller. The system log entry is written in
// either case.
bool SecurityMdl::publishRequest(Device *device, uint32_t partition, sec_cmd command)
{
    if (command == MAX_SEC_CMD) {
        // No model may turn "no security command" into a request.
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "No security command for the event of device %d: nothing sent",
                   device->getGlobalId());
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending security event [%x] partition Id [%d]", command, partition);
    publishSecurityInput(partition, command);
    writeSecurityEventToSystemLog(command, partition, getDeviceTypeName(device->getDeviceType()));
    return true;
}

void SecurityMdl::publishSecurityInput(uint32_t partition, sec_cmd command, uint32_t deviceId, uint32_t deviceType)
{
    // Zero-initialised, so fields not set below go out as 0. The struct itself is the message
    // body, so the receiver must use the same layout.
    Sec_input_msg request{};
    request.partition = partition;
    request.linkedPartition = MAX_PARTITION_ID;
    request.command = command;
    request.updatePrevState = 1;
    request.deviceId = deviceId;
    request.deviceType = deviceType;
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SECURITY_MANAGER), sizeof request, MOD_NAME, 0,
                                           TOPIC_SECURITY_MANAGER, &request);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The security request was not published: %s", periphdErrorText(rc));
    }
}

// ---- Qub+, Xel and Zep ------------------------------------------------------------------

void SecurityMdlQUBP::SetDeviceStatusBits(Device *device, dev_mgmt_ovar_events_enum event)
{
    device->SetDeviceStatusBits(event);
}

// Offers the event to every partition state of the device and returns true if at least one request
// was sent. Configuration and firmware work waits for an event that sent nothing, so it does not
// compete with an alarm.
bool SecurityMdlQUBP::processSecurityEvent(dev_mgmt_ovar_events_enum event, Device *device)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Received event number %x", event);
    const sec_cmd command = device->ConvertDeviceEventToSecurityEvent(event);
    // Shared by all partitions, so a device collected through two of them has its arm state
    // changed once, after the loop.
    std::set<Device *> awareness;
    const bool qmvep = DevMgr::getInstance().isQmvepExistsAndActive();
    bool sent = false;
    for (devicePartitionInformation_t &info : Device::GetDevicePartitionStateAndId(device->getGlobalId())) {
        const bool result = SendSecurityEvent(device, event, command, info);
        if (qmvep) {
            handleSendArmAwarenessList(device, event, result, info, awareness);
        }
        sent = sent || result;
    }
    for (Device *d : awareness) {
        d->ChangeArmState(true);
    }
    updatePulseLedEvents(event, device, sent);
    // checkAndSendConfig is called only when nothing was sent, and a result of 0 ends the work
    // here. Otherwise an update starts if the device's status asks for one, none is running on it,
    // and canStartRsu agrees; that last question is put only when the first two hold.
    if (!sent && device->checkAndSendConfig(event) != 0) {
        const deviceStatus_s status = device->readStatus();
        if (status._rsuRequired != 0 && !device->IsDeviceDuringRsu() &&
            DeviceRsu::getInstance()->canStartRsu(device) == 16) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Call to startRsu FUNCTION ");
            device->deviceStartRsu(event);
        }
    }
    return sent;
}

bool SecurityMdlQUBP::SendSecurityEvent(Device *device, dev_mgmt_ovar_events_enum event, sec_cmd command,
                                        devicePartitionInformation_t &info)
{
    const uint8_t globalId = device->getGlobalId();
    // Leaves before the device is asked, so an ignored device sends no detection report either.
    if (Device::IsDeviceIgnored(info, globalId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "The security events of the device rf ID %d were ignored because it was force armed.",
                   device->getRfId());
        return false;
    }
    DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_NONE;
    // Every event is asked about, so that its detection report (an end of
    // smoke has no security command) is sent; a request needs a command.
    bool accepted = device->IsThisSecurityEvent(command, event, info, kind) && command != MAX_SEC_CMD;
    // The delay information is sent before the request, and only for a detector whose zone is of
    // the entry/exit type in a partition that is already armed.
    if (accepted) {
        const shared_memory_s *a = vtldb_getSharedMemory();
        if (a != nullptr && a->miscellaneous.miscellaneous_sendComfortDelayInformation != 0 &&
            IS_RF_DETECTOR_GLOBAL_ID(globalId) && zoneArmType(device, info.zone) == E_DEVICE_ARM_TYPE_ENTRY_EXIT &&
            info.state == STATE_ARM) {
            MESSENGER_SendCDIEvent(device->getRfId(), info.partition, 65535);
        }
        accepted = publishRequest(device, info.partition, command);
    }
    // Depends on what the device reported in `kind`, not on `accepted`: a detection can be
    // reported although no request was sent.
    if (kind != DEVICE_DETECTION_NONE) {
        device->DetectionSrfSrtPoseseHandler(event, info, command, kind);
    }
    return accepted;
}

// Only collects devices into the set; the caller changes their arm state. After a sent request
// DevMgr picks the devices for the partition, otherwise the reporting device decides for itself.
void SecurityMdlQUBP::handleSendArmAwarenessList(Device *device, dev_mgmt_ovar_events_enum event, bool sent,
                                                 devicePartitionInformation_t &info, std::set<Device *> &devices)
{
    if (Device::IsDeviceIgnored(info, device->getGlobalId())) {
        return;
    }
    if (sent) {
        // During the exit time a sent event wakes others only if the device's zone 1 is of the
        // immediate type. An entry/exit zone, for example, adds nothing here.
        if (info.state == STATE_EXIT_TIME && zoneArmType(device, 1) != E_DEVICE_ARM_TYPE_IMMEDIATE) {
            return;
        }
        DevMgr::getInstance().internalSendArmAwareness(info, devices);
    } else {
        device->handleSendArmAwareness(info, event, devices);
    }
}

void SecurityMdlQUBP::updatePulseLedEvents(dev_mgmt_ovar_events_enum event, Device *device, bool sent)
{
    const uint8_t globalId = device->getGlobalId();
    // Magnet types are tested for bypass on zone 1, all others on zone 0.
    const uint32_t zone = isMagnetType(device->getDeviceType()) ? 1 : 0;
    if (vtlutils_isZoneBypassed(globalId, zone)) {
        return;
    }
    if (event != PULSE_ALARM_1_EVENT && event != PULSE_ALARM_2_EVENT && event != INFO_SHOCK_EVENT) {
        return;
    }
    // Unless a request was sent while a partition is in entry, the LED is set without a look at
    // the zone type. In that one case the checks below decide: a zone 1 of the immediate or 24
    // hours type sets it, an entry/exit one only on a camera device.
    if (!sent || !Device::IsOnePartitionInEntry(globalId)) {
        device->setLedPulseDetection();
        return;
    }
    const uint8_t arm1 = zoneArmType(device, 1);
    if (arm1 == E_DEVICE_ARM_TYPE_IMMEDIATE || arm1 == E_DEVICE_ARM_TYPE_24_HOURS ||
        (vtlutils_isCameraDevice(globalId) && arm1 == E_DEVICE_ARM_TYPE_ENTRY_EXIT)) {
        device->setLedPulseDetection();
    }
}

// Runs when a partition's exit time is over, and does nothing if the partition was armed after an
// alarm. The first matching detector found open is reported and ends the routine; only if there is
// none are the partition's devices told that it is armed and idle.
void SecurityMdlQUBP::postExittimeRoutine(DeviceDB *registry, uint32_t partition)
{
    if (registry == nullptr || armedAfterAlarm(partition)) {
        return;
    }
    const shared_memory_s *a = vtldb_getSharedMemory();
    if (a != nullptr && a->panelParameters.entryExitDeviceAccordingToCertification != 0) {
        QubpBackendReports::getInstance()->sendArmUcu(partition);
    }
    if (partition <= PARTITION_ANNEX) {
        for (auto it = registry->GetBegin(); it != registry->GetEnd(); ++it) {
            Device *d = it->second;
            // The id is read before the null test below, hence the 0 for an empty registry entry.
            const uint8_t globalId = d == nullptr ? 0 : d->getGlobalId();
            if (d == nullptr || !IS_RF_DETECTOR_GLOBAL_ID(globalId) ||
                !Device::IsDeviceInPartition(static_cast<sec_partition>(partition), globalId)) {
                continue;
            }
            const DEVICE_ARM_TYPE_E arm = d->getDeviceArmType();
            if ((arm != E_DEVICE_ARM_TYPE_ENTRY_EXIT && arm != E_DEVICE_ARM_TYPE_WALK_THROUGH) ||
                !IsMagnetOpen(globalId)) {
                continue;
            }
            // Picks the opening event by the magnet in use: the external one reports as alarm 2. A
            // detector without a record falls back to alarm 1.
            const rfdetectors_tbl_t *r = detectorRecord(d->getRfId());
            const dev_mgmt_ovar_events_enum event = r != nullptr && r->rfDetectors_trux_externalMagnet != 0
                                                        ? TOGGLE_ALARM_2_OPEN_EVENT
                                                        : TOGGLE_ALARM_1_OPEN_EVENT;
            devicePartitionInformation_t info;
            info.partition = static_cast<sec_partition>(partition);
            info.state = STATE_ARM;
            info.zone = 0;
            info.word4 = armForced(partition);
            std::set<Device *> awareness;
            // Goes through the installed instance and not `this`, so a replacement sees the
            // request too. The command is fixed to the immediate one, as no real event is being
            // converted.
            const bool result =
                SecurityMdl::getInstance()->SendSecurityEvent(d, event, SEC_DETECTION_IMMEDIATE_EVENT, info);
            handleSendArmAwarenessList(d, event, result, info, awareness);
            for (Device *cam : awareness) {
                cam->ChangeArmState(true);
            }
            // Leaves whatever the result was, so neither the armed and idle handlers nor the
            // clean-up of delayed detections run after an open detector was found.
            return;
        }
    }
    for (auto it = registry->GetBegin(); it != registry->GetEnd(); ++it) {
        Device *d = it->second;
        if (d != nullptr && Device::IsDeviceInPartition(static_cast<sec_partition>(partition), d->getGlobalId())) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Calling ArmedAndIdleHandler() for device glob %d", d->getGlobalId());
            d->ArmedAndIdleHandler();
        }
    }
    Device::CleanDelayedPosesesOfTheExitTime(static_cast<sec_partition>(partition));
}

// ---- Hax ---------------------------------------------------------------------------------

bool SecurityMdlHax::processSecurityEvent(dev_mgmt_ovar_events_enum event, Device *device)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Proccsing event 0x%x", event);
    // For these events a bypassed zone 0 ends the work before the status bits are touched, so the
    // device keeps its old status. Events not listed, such as TOGGLE_ALARM_1_CLOSE_EVENT or
    // BACK_TAMPER_CLOSE_EVENT, still update the status of a bypassed device.
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
    case PULSE_ALARM_1_EVENT:
    case PULSE_ALARM_2_EVENT:
    case BACK_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_CLOSE_EVENT:
        if (vtlutils_isZoneBypassed(device->getGlobalId(), 0)) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "Device security event is ignored because device is bypassed (Global DevId: %d, ovar event: "
                       "0x%x)",
                       device->getGlobalId(), event);
            return false;
        }
        break;
    default:
        break;
    }
    device->SetDeviceStatusBits(event);
    const sec_cmd command = device->ConvertDeviceEventToSecurityEvent(event);
    bool sent = false;
    for (devicePartitionInformation_t &info : Device::GetDevicePartitionStateAndId(device->getGlobalId())) {
        // The call stands left of the `||` so that each partition is served; the other way round,
        // the first success would skip the rest.
        sent = SendSecurityEvent(device, event, command, info) || sent;
    }
    return sent;
}

bool SecurityMdlHax::SendSecurityEvent(Device *device, dev_mgmt_ovar_events_enum event, sec_cmd command,
                                       devicePartitionInformation_t &info)
{
    // The device's ignored state counts only when word4 is 2; the other model asks about it for
    // every event.
    if (info.word4 == 2 && Device::IsDeviceIgnored(info, device->getGlobalId())) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "The security events of the device rf ID %d were ignored because %s was force armed.",
                   device->getRfId(), stringFromSec_partition(info.partition));
        return false;
    }
    DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_NONE;
    // Without a command the device is not even asked, unlike in the other model. `kind` is only
    // there to satisfy the call and is not used afterwards.
    if (command == MAX_SEC_CMD || !device->IsThisSecurityEvent(command, event, info, kind)) {
        return false;
    }
    S_Json_AlarmEvent alarm{};
    alarm.deviceId = device->getRfId();
    alarm.deviceType = device->getDeviceType();
    alarm.partition = info.partition;
    alarm.alarmType = 4;
    alarm.deviceStatus = device->lastJsonDeviceStatus;
    // The alarm record goes to the triggers before the request is published. Without a trigger
    // list this step is skipped and the request is still sent.
    if (Triggers<DevMgr> *triggers = DevMgr::getInstance().triggers()) {
        triggers->add<S_Json_AlarmEvent>(0, 0, &alarm);
    }
    return publishRequest(device, info.partition, command);
}

void SecurityMdlHax::postExittimeRoutine(DeviceDB *registry, uint32_t partition)
{
    if (registry == nullptr || armedAfterAlarm(partition)) {
        return;
    }
    // One partition state serves all devices in the loop. If armForced gives 2, SendSecurityEvent
    // checks each of them for being ignored.
    devicePartitionInformation_t info;
    info.partition = static_cast<sec_partition>(partition);
    info.state = STATE_ARM;
    info.zone = 0;
    info.word4 = armForced(partition);
    for (auto it = registry->GetBegin(); it != registry->GetEnd(); ++it) {
        Device *d = it->second;
        if (d == nullptr) {
            continue;
        }
        const uint8_t globalId = d->getGlobalId();
        // Detectors must belong to the partition and have one of three arm types. Tag readers,
        // sirens and the panel are taken without a partition test, so they are checked whichever
        // partition was armed.
        bool candidate = false;
        if (IS_RF_DETECTOR_GLOBAL_ID(globalId)) {
            const DEVICE_ARM_TYPE_E arm = d->getDeviceArmType();
            candidate = Device::IsDeviceInPartition(static_cast<sec_partition>(partition), globalId) &&
                        (arm == E_DEVICE_ARM_TYPE_IMMEDIATE || arm == E_DEVICE_ARM_TYPE_ENTRY_EXIT ||
                         arm == E_DEVICE_ARM_TYPE_WALK_THROUGH);
        } else {
            candidate = IS_TAG_READER_GLOBAL_ID(globalId) || IS_SIREN_GLOBAL_ID(globalId) ||
                        d->getDeviceType() == RF_API_DEV_TYPE_CP;
        }
        if (!candidate) {
            continue;
        }
        // A device that is both open and tampered reports only the opening. The loop goes on after
        // a report, so several devices can each send a request.
        if (IsMagnetOpen(globalId)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device magnet opened while in exit time (global devid: %d)", globalId);
            SendSecurityEvent(d, TOGGLE_ALARM_1_OPEN_EVENT, SEC_DETECTION_IMMEDIATE_EVENT, info);
        } else if (d->readStatus()._isTampered != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tamper opened while in exit time (global devid: %d)", globalId);
            SendSecurityEvent(d, BACK_TAMPER_OPEN_EVENT, SEC_TAMPER_EVENT, info);
        }
    }
}
