// The Hax edition's firmware-update driver: manifest updates, component by
// component, progress to upkeepd. See DeviceRsu.h.
//
// Called from the message thread and the state timers' threads: each entry
// takes the registry lock, then the driver's own lock.
#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "DeviceDB.h"
#include "Manifest.h"
#include "logging_vtl.h"
#include "vtllog.h"

#include <algorithm>
#include <cstring>

using deviceRsuApi_vtl::RsuStatus_s;

namespace {

// A manifest entry whose componentId has this value makes isDeviceVersionUpdated answer
// RSU_NOT_A_DEVICE_COMPONENT before it looks at the device, so the entry sets no update request by
// itself.
constexpr uint32_t kNotADeviceComponent = 1;

} // namespace

HaxpDeviceRsu *HaxpDeviceRsu::instance()
{
    // Never destroyed: timer threads may still call it while the process ends.
    static HaxpDeviceRsu *const driver = new HaxpDeviceRsu();
    return driver;
}

// The list comes back by value and is empty without a device database, so callers loop over
// nothing instead of testing for null.
std::list<Device *> HaxpDeviceRsu::devicesOfType() const
{
    return DevMgr::m_deviceDb == nullptr ? std::list<Device *>()
                                         : DevMgr::m_deviceDb->getAllDevicesByType(m_params.deviceType);
}

// Progress goes back to the start of a manifest, while m_params is left alone. A m_currentDevice
// of 0 means that no device holds the update, so the next one to ask may take it.
void HaxpDeviceRsu::initComponentData()
{
    m_retriesLeft = 5;
    m_componentIndex = 0;
    m_currentDevice = 0;
    m_deviceStarted = 0;
    m_componentStarted = 0;
}

// With 3 components, index 1 gives 2 >= 3, so more follow, and index 2 gives 3 >= 3, the last. An
// empty manifest counts as being at its last component, so nobody steps past it.
bool HaxpDeviceRsu::isLastComponent() const
{
    return m_params.componentsNum == 0 || m_componentIndex + 1u >= m_params.componentsNum;
}

void HaxpDeviceRsu::startRsu(const std::list<Device *> &devices, const deviceRsuApi_vtl::RsuParams_s &params)
{
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "HaxpDeviceRsu::startRsu deviceType [%x] componentNum [%d] deviceContinueOnFailure [%d]",
               params.deviceType, params.componentsNum, params.deviceContinueOnFailure);
    m_params = params;
    // The count is cut to the array's size because setRsuRequestIfNeeded and isLastComponent use
    // it as the bound for m_componentIndex and the components array.
    m_params.componentsNum = std::min(m_params.componentsNum, deviceRsuApi_vtl::kRsuMaxComponents);
    initComponentData();
    // The requests are computed from m_params, so the manifest has to be stored first. They also
    // have to be set before start, which finishes the manifest at once when it finds no device
    // with a request.
    setRsuRequestIfNeeded(devices);
    start();
}

// finish takes no lock of its own and relies on its callers to hold both, which is what this entry
// adds.
void HaxpDeviceRsu::terminateByRsuProcess()
{
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    finish();
}

// One outdated component is enough to mark a device. Requests are set here but not cleared: a
// device that is up to date keeps whatever request it had.
void HaxpDeviceRsu::setRsuRequestIfNeeded(const std::list<Device *> &devices)
{
    for (Device *d : devices) {
        for (uint8_t index = 0; index < m_params.componentsNum; ++index) {
            if (isDeviceVersionUpdated(d->getGlobalId(), index) == RSU_CONTINUE) {
                vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                                "change RSU bit for deviceType [%x] deviceId [%d]\n",
                                                d->getDeviceType(), d->getRfId());
                d->setRsuRequest(true);
            }
        }
    }
}

// The result reads the other way round from the name: RSU_CONTINUE means the component is older
// than the manifest's target and should be updated. The answer comes from looking for the device's
// global id among the ids that getNonUpdatedDevicesIndex returns for its type, component and
// target version.
int HaxpDeviceRsu::isDeviceVersionUpdated(uint8_t globalId, uint8_t componentIndex)
{
    if (componentIndex >= deviceRsuApi_vtl::kRsuMaxComponents) {
        return RSU_NOT_A_DEVICE_COMPONENT;
    }
    const deviceRsuApi_vtl::RsuComponent_s &component = m_params.components[componentIndex];
    if (component.componentId == kNotADeviceComponent) {
        return RSU_NOT_A_DEVICE_COMPONENT;
    }
    const Devices_s *row = deviceRow(globalId);
    // A device without a row counts as up to date, so nothing is started for it.
    if (row == nullptr) {
        return RSU_ALREADY_AT_VERSION;
    }
    const std::list<uint8_t> older = getNonUpdatedDevicesIndex(
        static_cast<RF_API_DEV_TYPE_E>(row->deviceType),
        static_cast<deviceRsuApi_vtl::ComponentId_e>(component.componentId), component.targetVersion);
    return std::find(older.begin(), older.end(), globalId) != older.end() ? RSU_CONTINUE : RSU_ALREADY_AT_VERSION;
}

// Every device is checked, without stopping at the first hit, because stopRsu also has to drop the
// request and report for each one affected. Devices without a request are passed over. Supervision
// is tested first, so a device that is both lost and low on battery is reported as lost.
bool HaxpDeviceRsu::anyDeviceLostOrLowBat(const std::list<Device *> &devices)
{
    bool any = false;
    for (Device *d : devices) {
        const deviceStatus_s s = d->readStatus();
        if (s._rsuRequired == 0) {
            continue;
        }
        if (s._supervisory == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "can't continue RSU, deviceId [%d] type [%x] supervisory lost",
                       d->getRfId(), d->getDeviceType());
            stopRsu(d, RSU_SUPERVISION_LOST);
            any = true;
        } else if (s._lowBat != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "can't continue RSU, deviceId [%d] type [%x] in low battery", d->getRfId(),
                       d->getDeviceType());
            stopRsu(d, RSU_LOW_BATTERY);
            any = true;
        }
    }
    return any;
}

// Each step of the manifest comes back here: after a success, a failure or a retry, the state is
// judged afresh from the devices' requests. The low battery and supervision branches of stopRsu do
// not call start, so the check below cannot loop back into it.
void HaxpDeviceRsu::start()
{
    if (m_params.deviceType == 0) {
        return; // no manifest
    }
    const std::list<Device *> devices = devicesOfType();
    // The device check stands on the left of the && because its side effects are needed in both
    // cases. With deviceContinueOnFailure at 0, one lost device ends the manifest for all;
    // otherwise the affected devices are dropped and the rest go on.
    if (anyDeviceLostOrLowBat(devices) && m_params.deviceContinueOnFailure == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RSU stopped deviceContinueOnFailure=[%d]", m_params.deviceContinueOnFailure);
        finish();
        return;
    }
    // The status is read again because the check above may just have cleared some requests.
    const bool anyRequired =
        std::any_of(devices.begin(), devices.end(), [](Device *d) { return d->readStatus()._rsuRequired != 0; });
    if (!anyRequired) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No device require RSU according to manifest");
        finish();
        return;
    }
    // Devices that are not wake-on-beacon start when they next send their
    // device information.
    if (Device::isWobDevice(m_params.deviceType)) {
        startRsuWithFirstWobDevice(devices);
    }
}

void HaxpDeviceRsu::startRsuWithFirstWobDevice(const std::list<Device *> &devices)
{
    for (Device *d : devices) {
        if (d->readStatus()._rsuRequired != 0 && d->getRsuContext() != nullptr) {
            // The device being updated is the current one: its radio events
            // (the time slot) reach it, and no other device starts meanwhile.
            m_currentDevice = d->getGlobalId();
            // The start's own result takes the same path as a later one. RSU_ALREADY_AT_VERSION,
            // for example, goes through componentFail and may call start again before this call
            // returns, so the loop must not go on with another device afterwards.
            handleRsuReturnCode(d, d->getRsuContext()->startRsu(d, false));
            return;
        }
    }
}

// Asking also claims the driver: with no current device, a call for device 7 makes 7 current, and
// device 9 then gets RSU_ANOTHER_RUNNING. The claim stays even when the answer for device 7 is not
// RSU_CONTINUE.
int HaxpDeviceRsu::canStartRsu(Device *device)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const uint8_t globalId = device->getGlobalId();
    if (m_currentDevice != 0 && m_currentDevice != globalId) {
        return RSU_ANOTHER_RUNNING;
    }
    m_currentDevice = globalId;
    // handleRsuReturnCode answers this code by turning the pending bit on. The device stays
    // current meanwhile, so others are still refused.
    if (!Device::isWobDevice(device->getDeviceType()) && device->addressMatching == 0) {
        return RSU_PENDING_MARK_OFF;
    }
    return isDeviceVersionUpdated(globalId, m_componentIndex);
}

// The path depends on the current component, not on the device passed in.
std::string HaxpDeviceRsu::getRsuFilePath(Device *)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_componentIndex >= deviceRsuApi_vtl::kRsuMaxComponents) {
        return std::string();
    }
    const char *path = m_params.components[m_componentIndex].path;
    // strnlen keeps the read inside the array when a path fills it without a terminating zero. The
    // caller gets a copy, which stays valid after finish replaces m_params.
    return std::string(path, strnlen(path, sizeof m_params.components[0].path));
}

void HaxpDeviceRsu::sendRfMessageToRsuSM(DeviceRsuStateSystem *context, Device *device, mdl_ovar_msg_type *message)
{
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // routeMessage ends in handleRsuReturnCode, which takes both locks again on this thread, so
    // both have to allow nested locking.
    routeMessage(context, device, message);
}

void HaxpDeviceRsu::sendRfEventToRsuSM(DeviceRsuStateSystem *context, Device *device, const S_Radiod_Event *event)
{
    if (context == nullptr || device == nullptr) {
        return;
    }
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (device->getGlobalId() != m_currentDevice) {
        return;
    }
    // The code from an event is reported but not passed to handleRsuReturnCode, so the driver
    // neither spends a retry nor moves to another component here.
    sendRsuBackendReport(device->getRfId(), device->getDeviceType(), context->HandleRfEvent(device, event));
}

// Codes fall into groups: a failed attempt goes to stopRsu and its retry budget, a component with
// nothing to do goes straight to componentFail, and a success advances the manifest. Others, such
// as RSU_STARTED, are handed on for reporting and leave the position in the manifest as it is.
void HaxpDeviceRsu::handleRsuReturnCode(Device *device, RsuInfoCodes_e code)
{
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    switch (code) {
    case RSU_DEVICE_FAULT:
    case RSU_CRC_WRONG:
    case RSU_PANEL_FAULT:
        stopRsu(device, code);
        break;
    // Another attempt would give the same answer, so these codes skip the retries.
    case RSU_ALREADY_AT_VERSION:
    case RSU_NOT_A_DEVICE_COMPONENT:
        componentFail(device, code);
        break;
    case RSU_PENDING_MARK_OFF:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pending bit is off for device global id %d, turning bit on...",
                   device->getGlobalId());
        device->enablePendingBit();
        break;
    case RSU_SUCCEEDED:
        componentSuccess(device);
        break;
    default:
        sendRsuBackendReport(device->getRfId(), device->getDeviceType(), code);
        break;
    }
}

void HaxpDeviceRsu::deviceRemoved(Device *device)
{
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    endRemovedDeviceUpdate(device);
    // Removing a device that is merely waiting must not reset the progress of the one being
    // updated.
    if (device == nullptr || m_currentDevice != device->getGlobalId()) {
        return;
    }
    // The manifest's next device starts from its first component, as after
    // a device that may fail; a current device that is gone would refuse
    // every other one.
    m_currentDevice = 0;
    m_componentIndex = 0;
    m_retriesLeft = 5;
    // With both flags cleared, the next device's RSU_STARTED is announced again as a new device
    // and a new component.
    m_deviceStarted = 0;
    m_componentStarted = 0;
}

// A running attempt is ended first, then the reason decides what follows: a retry, dropping the
// device, or just clearing its request. A device without an update context is left untouched.
void HaxpDeviceRsu::stopRsu(Device *device, uint32_t reason)
{
    if (device == nullptr || device->getRsuContext() == nullptr) {
        return;
    }
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // finish calls this for every device of the type, running or not, so the abort is conditional
    // while the switch below is not.
    if (device->getRsuContext()->isRunningFor(device)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HaxpDeviceRsu::stopRsu deviceId [%d] type [%x] reason [%d]", device->getRfId(),
                   device->getDeviceType(), reason);
        device->getRsuContext()->StopRsu(device, true);
    }
    switch (reason) {
    case RSU_DEVICE_FAULT:
    case RSU_CRC_WRONG:
    case RSU_PANEL_FAULT:
        if (m_retriesLeft > 0) {
            --m_retriesLeft;
        }
        // The budget of 5 covers all attempts at a component: the first four failures leave 4, 3,
        // 2 and 1 and call start again with the same component index, and the fifth leaves 0 and
        // gives the component up.
        if (m_retriesLeft == 0) {
            componentFail(device, reason);
        } else {
            start();
        }
        break;
    case RSU_LOW_BATTERY:
    case RSU_SUPERVISION_LOST:
        // A waiting device may be dropped while another is updating, and that one must stay
        // current.
        if (m_currentDevice == device->getGlobalId()) {
            m_currentDevice = 0;
        }
        device->setRsuRequest(false);
        sendRsuBackendReport(device->getRfId(), device->getDeviceType(), reason);
        break;
    // No report per device is sent here; finish sends a single one for the whole type.
    case RSU_MANIFEST_DEVICE_DONE:
    case RSU_MANIFEST_FINISHED:
        m_currentDevice = 0;
        device->setRsuRequest(false);
        break;
    default:
        break;
    }
}

void HaxpDeviceRsu::componentSuccess(Device *device)
{
    // The report has to come before the index moves, because it reads the component id and
    // isLastComponent from m_componentIndex. With two components, the success at index 1 sends
    // both COMPONENT_ENDED and DEVICE_RSU_DONE.
    sendRsuBackendReport(device->getRfId(), device->getDeviceType(), RSU_SUCCEEDED);
    if (!isLastComponent()) {
        // The device stays current and keeps its request, so start can go on with it at the next
        // component.
        ++m_componentIndex;
        m_retriesLeft = 5;
    } else {
        m_componentIndex = 0;
        m_currentDevice = 0;
        // With its request gone, the device no longer counts in start, which picks another or, if
        // none is left, finishes the manifest.
        device->setRsuRequest(false);
    }
    start();
}

// A failed component has three outcomes: the same device goes on with its next component, the
// whole manifest ends, or the device is dropped and the next one starts from component 0. The
// failure is reported first, while the index still names the failed component.
void HaxpDeviceRsu::componentFail(Device *device, uint32_t reason)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HaxpDeviceRsu::componentFail reason [%d]", reason);
    m_retriesLeft = 5;
    sendRsuBackendReport(device->getRfId(), device->getDeviceType(), reason);
    // The last-component test comes first and also guards the array access. After the last
    // component, the component's own flag is not consulted and deviceContinueOnFailure decides.
    if (!isLastComponent() && m_params.components[m_componentIndex].continueOnFailure != 0) {
        ++m_componentIndex;
        start();
        return;
    }
    if (m_params.deviceContinueOnFailure == 0) {
        finish();
        return;
    }
    m_componentIndex = 0;
    m_currentDevice = 0;
    device->setRsuRequest(false);
    start();
}

// The devices and the report both depend on m_params.deviceType, so the manifest is cleared last.
// From then on deviceType is 0 and start returns at once until a new manifest arrives.
void HaxpDeviceRsu::finish()
{
    for (Device *d : devicesOfType()) {
        stopRsu(d, RSU_MANIFEST_FINISHED);
    }
    sendRsuBackendReport(0, m_params.deviceType, RSU_MANIFEST_FINISHED);
    m_params = deviceRsuApi_vtl::RsuParams_s{};
    initComponentData();
}

void HaxpDeviceRsu::supervisoryLostBatteryLowHandler(uint8_t globalId, uint32_t code)
{
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Devices_s *row = deviceRow(globalId);
    // The database looks devices up by local id and type, so the row is needed to translate the
    // global id.
    Device *d = row == nullptr || DevMgr::m_deviceDb == nullptr
                    ? nullptr
                    : DevMgr::m_deviceDb->getDeviceById(row->localId, row->deviceType);
    if (d == nullptr || d->readStatus()._rsuRequired == 0 || Device::isWobDevice(d->getDeviceType())) {
        return;
    }
    if (m_params.deviceContinueOnFailure != 0) {
        // The code is not needed on this path: start checks all devices itself and drops those
        // that are lost or low on battery, with the matching reason.
        start();
    } else if (!DevMgr::m_rsuActive.load()) {
        // The device is stopped first so that its own reason is reported while the manifest is
        // still in place; finish then clears the others. While an update is active, the manifest
        // is left running.
        stopRsu(d, code);
        finish();
    }
}

// One internal code can become no message, one or two, and the two started flags keep the
// announcements from repeating. A device with two components yields DEVICE_RSU_STARTED,
// COMPONENT_STARTED, COMPONENT_ENDED, COMPONENT_STARTED, COMPONENT_ENDED, DEVICE_RSU_DONE, with
// the file transfer messages in between.
void HaxpDeviceRsu::sendRsuBackendReport(uint8_t rfId, uint32_t type, uint32_t code)
{
    RsuStatus_s status{};
    status.deviceType = type;
    status.deviceId = rfId;
    status.componentId =
        m_componentIndex < deviceRsuApi_vtl::kRsuMaxComponents ? m_params.components[m_componentIndex].componentId : 0;
    HaxpBackendReports *reports = HaxpBackendReports::getInstance();
    // An installed replacement is used if it is of the Hax kind; otherwise the cast gives null and
    // the ordinary instance stays.
    if (auto *installed = dynamic_cast<HaxpBackendReports *>(BackendReport::installed())) {
        reports = installed;
    }
    const auto send = [&](uint32_t statusType, uint32_t reason) {
        status.statusType = statusType;
        status.reason = reason;
        reports->sendRsuBackendReport(rfId, type, status);
    };
    switch (code) {
    case RSU_DEVICE_FAULT:
    case RSU_CRC_WRONG:
    case RSU_PANEL_FAULT:
    case RSU_NOT_A_DEVICE_COMPONENT:
        send(deviceRsuApi_vtl::RSU_STATUS_ERROR, 1);
        // A retry then announces COMPONENT_STARTED again, while DEVICE_RSU_STARTED is not repeated
        // because m_deviceStarted stays set.
        m_componentStarted = 0;
        break;
    case RSU_ALREADY_AT_VERSION:
        send(deviceRsuApi_vtl::RSU_STATUS_ERROR, 6);
        m_componentStarted = 0;
        break;
    case RSU_LOW_BATTERY:
        send(deviceRsuApi_vtl::RSU_STATUS_ERROR, 3);
        break;
    case RSU_SUPERVISION_LOST:
        send(deviceRsuApi_vtl::RSU_STATUS_ERROR, 2);
        break;
    case RSU_STARTED:
        if (m_deviceStarted == 0) {
            send(deviceRsuApi_vtl::DEVICE_RSU_STARTED, 0);
            m_deviceStarted = 1;
        }
        if (m_componentStarted == 0) {
            send(deviceRsuApi_vtl::COMPONENT_STARTED, 0);
            m_componentStarted = 1;
        }
        break;
    case RSU_IMAGE_DELIVERED:
        send(deviceRsuApi_vtl::COMPONET_FILE_TRANSFER_DONE, 0);
        break;
    case RSU_SUCCEEDED:
        send(deviceRsuApi_vtl::COMPONENT_ENDED, 0);
        m_componentStarted = 0;
        if (isLastComponent()) {
            send(deviceRsuApi_vtl::DEVICE_RSU_DONE, 0);
            m_deviceStarted = 0;
        }
        break;
    case RSU_MANIFEST_FINISHED:
        send(deviceRsuApi_vtl::DEVICE_TYPE_DONE, 0);
        m_deviceStarted = 0;
        m_componentStarted = 0;
        break;
    default:
        break;
    }
}
