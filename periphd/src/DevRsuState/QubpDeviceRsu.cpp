// The Qub+, Xel and Zep editions' firmware-update driver: see DeviceRsu.h.
//
// It is called from the message thread, the state timers' threads and the
// 15-second chain after a success: each call takes the registry lock (so the
// device and its context stay while it works) and then the driver's own lock.
#include "BackendReports/BackendReport.h"
#include "DataUpload/DataUpload.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "DeviceDB.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "board_seams.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "vtlutils_names.h"

#include <algorithm>
#include <pthread.h>
#include <thread>

namespace {

// The state is read once, so all comparisons see the same value even if the partition changes
// meanwhile.
bool inAny(uint32_t partition, std::initializer_list<sec_state> states)
{
    const sec_state s = partitionState(partition);
    return std::find(states.begin(), states.end(), s) != states.end();
}

} // namespace

// The two groups differ in one state: an armed full, day or night partition blocks an update,
// while the perimeter and annex partitions block it in alarm or entry time but not when merely
// armed.
bool IsPanelArmedForRSU()
{
    for (uint32_t p : {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT}) {
        if (inAny(p, {STATE_ALARM, STATE_ARM, STATE_ENTRY_TIME})) {
            return true;
        }
    }
    for (uint32_t p : {PARTITION_PERIMETER, PARTITION_ANNEX}) {
        if (inAny(p, {STATE_ALARM, STATE_ENTRY_TIME})) {
            return true;
        }
    }
    return false;
}

bool IsPanicOr24InAlarmOrArmAfterAlarm()
{
    for (uint32_t p : {PARTITION_PANIC, PARTITION_24_HOURS}) {
        const partitioninfo_tbl_t *r = partitionRecord(p);
        // The flag catches a partition that has left STATE_ALARM but is still marked as armed
        // after it. Without a record, the state alone decides.
        if (partitionState(p) == STATE_ALARM || (r != nullptr && r->armedAfterAlarm != 0)) {
            return true;
        }
    }
    return false;
}

// An installed replacement wins over the product's own driver. The choice is made afresh on each
// call, so callers should not assume that an earlier result still holds.
DeviceRsu *DeviceRsu::getInstance()
{
    if (DeviceRsu *installed = Replaceable<DeviceRsu>::installed()) {
        return installed;
    }
    if (getProductCodename() == 1) {
        return HaxpDeviceRsu::instance();
    }
    return QubpDeviceRsu::instance();
}

QubpDeviceRsu *QubpDeviceRsu::instance()
{
    // Never destroyed: timer threads may still call it while the process ends.
    static QubpDeviceRsu *const driver = static_cast<QubpDeviceRsu *>(keptToTheEnd(new QubpDeviceRsu()));
    return driver;
}

// The conditions are tested in order and the first that applies gives the code, so an armed panel
// hides a running video transfer. Unlike the Hax driver's version, this one changes nothing and
// claims no device.
int QubpDeviceRsu::canStartRsu(Device *device)
{
    if (device->readStatus()._lowBat != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't start RSU because device has low battery");
        return RSU_LOW_BATTERY;
    }
    if (IsPanelArmedForRSU() &&
        !(device->getDeviceType() == RF_API_DEV_TYPE_UX3 && device->getLastArmScenName() == 4)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't start RSU because device's is armed (FULL, Day, Night)");
        return RSU_PANEL_ARMED;
    }
    if (IsPanicOr24InAlarmOrArmAfterAlarm()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't start RSU because Panic or 24 partition is in Alarm or After alarm");
        return RSU_PANIC_OR_24H_ALARM;
    }
    if (DataUpload::getInstance()->GetCurrentDeviceDataUpload() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't start RSU video is performed");
        return RSU_VIDEO_TRANSFER;
    }
    if (DevMgr::m_rsuActive.load()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't start RSU - other RSU is running");
        return RSU_ANOTHER_RUNNING;
    }
    return RSU_CONTINUE;
}

// Both drivers share this path: the device's state machine consumes the message, and the driver's
// own handleRsuReturnCode decides what its result means.
void DeviceRsu::routeMessage(DeviceRsuStateSystem *context, Device *device, mdl_ovar_msg_type *message)
{
    if (device == nullptr) {
        return;
    }
    RegistryLock registry = lockRegistry();
    const bool required = device->readStatus()._rsuRequired != 0;
    const uint8_t current = DeviceRsuStateSystem::m_currentDeviceGlobalId.load();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               " rsuOvarStateMachine [%p] rsuRequired [%d] IsRsuActive [%d] GetDeviceGlobalId [%d] "
               "GetCurrentDeviceGlobalId [%d]",
               static_cast<void *>(context), required, DevMgr::m_rsuActive.load(), device->getGlobalId(), current);
    // RSU_CONTINUE is the neutral result: when the state machine is not asked, handleRsuReturnCode
    // still runs, but neither driver acts on this code or reports it.
    RsuInfoCodes_e code = RSU_CONTINUE;
    // Messages from other devices keep arriving during an update and must not drive a second state
    // machine.
    const bool another = DevMgr::m_rsuActive.load() && current != device->getGlobalId();
    if (context != nullptr && required && !another) {
        code = context->HandleRfMsg(device, message);
    }
    handleRsuReturnCode(device, code);
}

void QubpDeviceRsu::sendRfMessageToRsuSM(DeviceRsuStateSystem *context, Device *device, mdl_ovar_msg_type *message)
{
    // The registry first, then the driver: the order of every path here.
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    routeMessage(context, device, message);
}

void QubpDeviceRsu::sendRfEventToRsuSM(DeviceRsuStateSystem *context, Device *device, const S_Radiod_Event *event)
{
    if (context == nullptr || device == nullptr || !context->isRunningFor(device)) {
        return;
    }
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const RsuInfoCodes_e code = context->HandleRfEvent(device, event);
    // The cast gives null when the report object is of another kind, and the report is then
    // skipped.
    if (auto *reports = dynamic_cast<QubpBackendReports *>(BackendReport::getInstance())) {
        reports->sendRsuBackendReport(device->getRfId(), device->getDeviceType(), code);
    }
}

// The test relies on the numeric order of RsuInfoCodes_e: everything below RSU_CONTINUE ends the
// attempt through stopRsu. Of the rest, RSU_SUCCEEDED alone needs work here, so a new code's place
// in the enum decides how it is treated.
void QubpDeviceRsu::handleRsuReturnCode(Device *device, RsuInfoCodes_e code)
{
    if (code < RSU_CONTINUE) {
        stopRsu(device, code);
        return;
    }
    if (code != RSU_SUCCEEDED) {
        return;
    }
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Id and type are copied now because updateQmveClass may leave a new object for this device.
    // After it, the device is looked up again by these values instead of through the old pointer.
    const uint8_t rfId = device->getRfId();
    const uint32_t type = device->getDeviceType();
    // The request is cleared before isTypeRequiredRSU is asked, so that this device no longer
    // counts as one that needs the image file.
    device->setRsuRequest(false);
    if (auto *reports = dynamic_cast<QubpBackendReports *>(BackendReport::getInstance())) {
        reports->sendRsuBackendReport(rfId, type, RSU_SUCCEEDED);
    }
    m_retriesLeft = m_retriesPerDevice;
    if (DevMgr::isTypeRequiredRSU(type) == 0) {
        vtlutils_removeRsuFile(type);
    }
    if (auto *handler = dynamic_cast<OVAR1CommonHandler *>(device->getHandler());
        handler != nullptr && handler->updateQmveClass(device)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMVE is updated take new object");
        Device *again = DevMgr::m_deviceDb == nullptr ? nullptr : DevMgr::m_deviceDb->getDeviceById(rfId, type);
        if (again == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "getDeviceById(%d,%d) returns NULL pointer", rfId, type);
            return;
        }
        again->ITUSentAfterPairing = false;
    }
    // The next listed device after a pause; the device may be gone by then.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Call to StartWorRsu after COMPONENT_RSU_DONE_SUCCESSFULLY in %d",
               kNextDeviceDelaySeconds);
    if (!startsThreadsOn(this, "The next device's update")) {
        return;
    }
    // The thread carries the id and type, not the pointer, since the device may be removed during
    // the wait. It is detached because the caller still holds both locks and must not wait for it.
    std::thread([this, rfId, type] {
        pthread_setname_np(pthread_self(), "rsuNextDevice"); // a name tells it in a thread list
        board_sleepMs(kNextDeviceDelaySeconds * 1000u);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "threadDevRfId  = %d,  threadDevRfType = %d ", rfId, type);
        // The registry is locked after the sleep, so other work goes on during the pause, and it
        // stays locked from the lookup to the end of StartWorRsu so that d remains valid. A null d
        // is allowed there and means that no list entry is removed for it.
        RegistryLock again = lockRegistry();
        Device *d = DevMgr::m_deviceDb == nullptr ? nullptr : DevMgr::m_deviceDb->getDeviceById(rfId, type);
        StartWorRsu(d);
    }).detach();
}

void QubpDeviceRsu::deviceRemoved(Device *device)
{
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The budget is refilled only if the removed device's update was ended here. Its entry in
    // m_worList may remain, and StartWorRsu drops it when the lookup finds no device.
    if (endRemovedDeviceUpdate(device)) {
        // The budget counted the attempts of the device that is gone.
        m_retriesLeft = m_retriesPerDevice;
    }
}

void QubpDeviceRsu::stopRsu(Device *device, uint32_t reason)
{
    if (device == nullptr || device->getRsuContext() == nullptr) {
        return;
    }
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "stopRsu for device RfId = %d ", device->getRfId());
    if (device->getRsuContext()->isRunningFor(device)) {
        device->getRsuContext()->StopRsu(device, true);
    }
    // This too depends on the enum's order: reasons up to RSU_PANEL_FAULT are real failures and
    // cost a retry, while later ones, such as a low battery or an armed panel, do not.
    if (reason > RSU_PANEL_FAULT) {
        return; // a stop request: the attempt ends, the device keeps its request
    }
    if (m_retriesLeft > 0) {
        --m_retriesLeft;
    }
    // With a budget of 3, failures leave 2, then 1, then 0, and the third one gives up. The
    // request is cleared before StartWorRsu, which then removes the device from the list, and the
    // budget is refilled for the next device.
    if (m_retriesLeft == 0) {
        device->setRsuRequest(false);
        m_retriesLeft = m_retriesPerDevice;
        if (auto *reports = dynamic_cast<QubpBackendReports *>(BackendReport::getInstance())) {
            reports->sendRsuBackendReport(device->getRfId(), device->getDeviceType(), reason);
        }
        if (DevMgr::isTypeRequiredRSU(device->getDeviceType()) == 0) {
            vtlutils_removeRsuFile(device->getDeviceType());
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Call to StartWorRsu, m_retriesLeft = %d", m_retriesLeft);
    StartWorRsu(device);
}

// The entries of one type are rebuilt from the database, those of other types stay, and then an
// update is tried. If no device of the type qualifies, the list is left as it was.
void QubpDeviceRsu::addElement2WorDevicesRsuList(uint8_t type)
{
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (DevMgr::m_deviceDb == nullptr) {
        return;
    }
    const std::list<Device *> devices = DevMgr::m_deviceDb->getAllDevicesByType(type);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "addElement2WorDevicesRsuList");
    const auto wanted = [](Device *d) { return d->readStatus()._rsuRequired != 0 && d->GetIsWorDevice(); };
    if (std::none_of(devices.begin(), devices.end(), wanted)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The deviceType [%s] should NOT be added to WorDevicesRsuList",
                   getDeviceTypeName(type));
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The deviceType [%s] should be added to WorDevicesRsuList",
               getDeviceTypeName(type));
    // Old entries of the type go first, so that repeated calls do not list a device twice.
    m_worList.erase(std::remove_if(m_worList.begin(), m_worList.end(),
                                   [type](const std::pair<uint8_t, uint8_t> &e) { return e.first == type; }),
                    m_worList.end());
    for (Device *d : devices) {
        // Being learned is an extra condition that the test above does not make, so a type can
        // pass that test and still add nothing.
        if (d->readStatus()._learned == LEARNED_STATE_LEARNED && wanted(d)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Add deviceType [%s] , deviceRfId = %d to  worDevicesRsuList",
                       getDeviceTypeName(type), d->getRfId());
            // Inserting at the front puts this type ahead of the others and reverses its own
            // order: devices 3, 5 and 8 end up as 8, 5, 3.
            m_worList.insert(m_worList.begin(), {type, d->getRfId()});
        }
    }
    // Null says that no particular device has just ended its update, so no entry is removed and
    // the message retries are not stopped.
    StartWorRsu(nullptr);
}

// At most one update is started per call. The device passed in is the one whose update has just
// ended, and it leaves the list if its request is gone; null means there is none.
void QubpDeviceRsu::StartWorRsu(Device *device)
{
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "StartWorRsu");
    if (m_worList.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't start WOR devices RSU - The worDevicesRsuList empty");
        return;
    }
    if (device != nullptr && device->readStatus()._rsuRequired == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Remove device from worDevicesRsuList");
        const std::pair<uint8_t, uint8_t> key{static_cast<uint8_t>(device->getDeviceType()), device->getRfId()};
        m_worList.erase(std::remove(m_worList.begin(), m_worList.end(), key), m_worList.end());
    }
    while (!m_worList.empty()) {
        // The pair is copied, not referenced, because erasing the front entry would invalidate a
        // reference into the vector.
        const auto [type, rfId] = m_worList.front();
        Device *d = DevMgr::m_deviceDb == nullptr ? nullptr : DevMgr::m_deviceDb->getDeviceById(rfId, type);
        // Stale entries are dropped until a live one is found. If the first device is gone and the
        // second has no request, both are erased and the third is tried in the same call.
        if (d == nullptr || d->readStatus()._rsuRequired == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Erase deviceType [%s] device id [%d] from worDevicesRsuList",
                       getDeviceTypeName(type), rfId);
            m_worList.erase(m_worList.begin());
            continue;
        }
        // If the device cannot start now, its entry stays at the front and the function returns,
        // so a later call tries it again before those behind it.
        if (!d->IsDeviceDuringRsu() && canStartRsu(d) == RSU_CONTINUE && d->GetIsWorDevice() &&
            d->getRsuContext() != nullptr) {
            if (device != nullptr) {
                DeviceRfMessageAppRetry::getInstance()->StopAllRetrying();
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start RSU deviceType [%s] device id [%d]", getDeviceTypeName(type), rfId);
            // The entry is removed before the start, so a nested call of StartWorRsu would not
            // pick the same entry again.
            m_worList.erase(m_worList.begin());
            d->getRsuContext()->startRsu(d, true);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The RSU is running now - can't start the new one.");
        }
        return;
    }
}

// The caller gets a copy made under the lock and can walk it while the driver changes its own
// list. No device is touched, so the registry lock is not needed.
std::vector<std::pair<uint8_t, uint8_t>> QubpDeviceRsu::worList()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_worList;
}
