// Installation mode and signal-strength test: which walk-test and
// device-info values each device is given, and their return to default.
#include "DevMgr.h"
#include "Device.h"
#include "DeviceDB.h"
#include "ExtRFMsgHandler.h"
#include "Supervision.h"
#include "board_seams.h"
#include "db_DeviceLearning.h"
#include "jsoncommEvents.h"
#include "jsonprotocol_vtl.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_status.h"
#include "vtlmqttc.h"

#include <vector>

namespace {

// Panel statuses of the back-end JSON protocol.
constexpr uint32_t kSstEnded = 19;
constexpr uint32_t kImTimedOut = 20;
constexpr uint32_t kImExtended = 21;
constexpr uint32_t kImEnded = 22;
constexpr uint32_t kImStarted = 23;

// Refusal codes of the back-end JSON protocol.
constexpr uint32_t kNackNotDisarmed = 6;
constexpr uint32_t kNackPanicAlarm = 8;
constexpr uint32_t kNackSafetyAlarm = 9;
constexpr uint32_t kNackImRunning = 24;

// These three values serve both as the per-device entries of m_status and as the single status
// published in shared memory. kStatusNone must stay 0: a missing m_status entry, a new entry made
// by operator[] and absent shared memory all read as that value.
constexpr uint32_t kStatusNone = 0;
constexpr uint32_t kStatusIm = 1;
constexpr uint32_t kStatusSst = 2;

constexpr uint16_t kJsonAck = 100;

// Looked up afresh on each call; null when there is no shared memory, so every caller checks
// before reading a duration or an interval.
const haxsysconfig_tbl_t *settings()
{
    const shared_memory_s *a = vtldb_getSharedMemory();
    return a != nullptr ? &a->haxSysConfig : nullptr;
}

uint32_t sharedStatus()
{
    const shared_memory_s *a = vtldb_getSharedMemory();
    return a != nullptr ? a->noDBParameters._deviceInfoStatus : 0;
}

void unknown(uint8_t localId, uint32_t type)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown device rf id %d, type 0x%02x", localId, type);
}

} // namespace

// Both timers are single shot, so a Start gives one timeout and a longer test needs another Start,
// as extendIM does. Timers and triggers get this object as their target and report back through
// OnTimeOut and OnTrigger.
DevicesInfoHandler::DevicesInfoHandler(DeviceDB *registry)
    : m_triggers(std::make_unique<Triggers<DevicesInfoHandler>>(this)),
      m_imTimer(std::make_unique<CTimer<DevicesInfoHandler>>(this)),
      m_sstTimer(std::make_unique<CTimer<DevicesInfoHandler>>(this)), m_registry(registry),
      m_shmem(vtldb_getSharedMemory())
{
    m_imTimer->SetTimerType(SINGLE_SHOT);
    m_sstTimer->SetTimerType(SINGLE_SHOT);
}

// The timers are stopped before the state their callback works on is torn down. The shared status
// is reset last, so that no test appears to be running once the handler is gone.
DevicesInfoHandler::~DevicesInfoHandler()
{
    m_imTimer->Stop();
    m_sstTimer->Stop();
    m_triggers.reset();
    m_status.clear();
    vtldb_updateDeviceInfoStatus(kStatusNone);
}

// Publishes a refusal as an eight-byte payload: the code fills the first four bytes in the
// machine's own byte order and the rest stay zero. A failed publish is only logged, so callers
// continue as if the refusal had gone out.
void DevicesInfoHandler::sendNack(uint32_t code)
{
    uint8_t ack[8] = {};
    std::memcpy(ack, &code, sizeof code);
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), sizeof ack, MOD_NAME, kJsonAck,
                                TOPIC_JSONPROTOCOL, ack) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The refusal %u was not published", code);
    }
}

bool DevicesInfoHandler::imActive()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_imActive;
}

Device *DevicesInfoHandler::device(uint8_t localId, uint32_t type)
{
    return m_registry != nullptr ? m_registry->getDeviceById(localId, type) : nullptr;
}

// Looks up with find rather than operator[], so asking about a device never adds it to m_status.
// getWTSettings calls this with m_mutex already held, which works only because the mutex is
// recursive.
uint32_t DevicesInfoHandler::getDeviceInfoStatus(uint8_t globalId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_status.find(globalId);
    return it == m_status.end() ? kStatusNone : it->second;
}

// Walks the partitions in enum order and stops at the first one that refuses, so exactly one
// refusal is sent even if several partitions object. The refusal goes out from here; callers only
// log and return, and must not send another.
bool DevicesInfoHandler::isCPAllowIM()
{
    for (uint32_t p = PARTITION_FULL; p <= PARTITION_FDN; ++p) {
        const partitioninfo_tbl_t *r = partitionRecord(p);
        const sec_state state = partitionState(p);
        // Panic and safety alarms are tested before the general rule below, which also matches
        // STATE_ALARM and would otherwise answer with the less specific "not disarmed" code.
        if (p == PARTITION_PANIC && state == STATE_ALARM) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Panic in alarm.");
            sendNack(kNackPanicAlarm);
            return false;
        }
        if (p == PARTITION_SAFETY && state == STATE_ALARM) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Safety in alarm.");
            sendNack(kNackSafetyAlarm);
            return false;
        }
        const bool armedAfterAlarm = r != nullptr && r->armedAfterAlarm != 0;
        // Partitions up to PARTITION_ANNEX have to be fully disarmed; those after it block only
        // through an alarm or an arming that followed one. This depends on the numeric order of
        // the partition enum, so a partition inserted there can change which rule applies to it.
        if (armedAfterAlarm || state == STATE_ALARM || (p <= PARTITION_ANNEX && state != STATE_DISARM)) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "System is not disarm.");
            sendNack(kNackNotDisarmed);
            return false;
        }
    }
    return true;
}

void DevicesInfoHandler::startIM()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_imActive) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unable to start InstallationMode because it's already running.");
        sendNack(kNackImRunning);
        return;
    }
    if (!isCPAllowIM()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unable to start InstallationMode because of the security status");
        return;
    }
    m_imActive = true;
    const haxsysconfig_tbl_t *s = settings();
    // The setting is in minutes and the timer takes milliseconds: 10 gives 10 * 60000 = 600000.
    // The start time noted next lets getTestTimeLeft work out the remainder, so the two must be
    // set together here and in extendIM.
    m_imTimer->Start(static_cast<long>(s != nullptr ? s->installationWalkTestDuration : 0) * 60000L);
    m_imStartTime = board_time();
    vtldb_updateDeviceInfoStatus(kStatusIm);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "InstallationMode started");
    jsoncommEvents::sendPanelStatusChanged(kImStarted);
}

// Restarts the full period instead of adding to what is left: with a 10-minute setting, extending
// at minute 8 ends the mode at minute 18. Every device recorded in m_status is then sent fresh
// device info, since the duration it was given earlier no longer matches.
void DevicesInfoHandler::extendIM()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_imActive) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unable to extend InstallationMode because it's not running.");
        return;
    }
    const haxsysconfig_tbl_t *s = settings();
    m_imTimer->Start(static_cast<long>(s != nullptr ? s->installationWalkTestDuration : 0) * 60000L);
    m_imStartTime = board_time();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "InstallationMode extended");
    // During learning, only the devices for which isWobDevice holds get the after-learning
    // command; the others get the ordinary one in either case.
    const deviceInfo_cmd_t wobCommand = vtldb_getLearnMode() != 0 ? DEVICE_INFO_AFTER_LEARNING : DEVICE_INFO_ORDINARY;
    for (const auto &entry : m_status) {
        const Devices_s *row = deviceRow(entry.first);
        Device *d = row != nullptr ? device(row->localId, row->deviceType) : nullptr;
        if (d == nullptr) {
            unknown(row != nullptr ? row->localId : 0, row != nullptr ? row->deviceType : 0);
            continue;
        }
        deliver(d, Device::isWobDevice(d->getDeviceType()) ? wobCommand : DEVICE_INFO_ORDINARY);
    }
    jsoncommEvents::sendPanelStatusChanged(kImExtended);
}

// Two ways out: a device for which isWobDevice holds has its message handed to its handler at
// once, while any other is flagged as pending and gets a trigger with id 0, which OnTrigger
// answers when that device talks. Callers hold m_mutex, as the trigger list and the time left are
// shared.
void DevicesInfoHandler::deliver(Device *d, deviceInfo_cmd_t command)
{
    if (Device::isWobDevice(d->getDeviceType())) {
        if (d->getHandler() == nullptr ||
            d->getHandler()->SetDeviceInfoMsg2Send(m_shmem, d->getFullDeviceSerial(),
                                                   static_cast<uint8_t>(d->getDeviceType()), d->getRfId(),
                                                   d->getProtocol(), command) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send Device Info to device glob id %d", d->getGlobalId());
        }
        return;
    }
    // A sleeping device: radiod tells it at its next wake-up that a message
    // waits, and the message leaves when it talks.
    d->enablePendingBit();
    // Holds the rf id and type rather than the Device pointer. OnTrigger looks the device up
    // again, so one removed in the meantime is reported as unknown instead of being reached
    // through a stale pointer.
    userData_trigDevInfo data{d->getRfId(), d->getDeviceType(), command};
    m_triggers->add(0, getTestTimeLeft(), &data);
}

void DevicesInfoHandler::endIM()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    endIMLocked(false);
}

// Shared end of installation mode for a request and for the timeout; the flag decides whether the
// panel hears "ended" or "timed out". The caller must hold m_mutex.
void DevicesInfoHandler::endIMLocked(bool timedOut)
{
    if (!m_imActive) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unable to end InstallationMode because it's not running.");
        return;
    }
    // Cleared before the devices are returned to default. With the flag still set after a full
    // period, getTestTimeLeft would give the waiting messages its minimum of one second instead of
    // the whole walk-test length.
    m_imActive = false;
    if (!timedOut) {
        m_imTimer->Stop();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "InstallationMode ended");
        jsoncommEvents::sendPanelStatusChanged(kImEnded);
    } else {
        jsoncommEvents::sendPanelStatusChanged(kImTimedOut);
    }
    if (sharedStatus() == kStatusSst) {
        return;
    }
    vtldb_updateDeviceInfoStatus(kStatusNone);
    // The ids are copied first because returnToDefaultLocked erases from m_status, which would
    // invalidate the iterator of a loop running over the map itself.
    std::vector<uint8_t> inIm;
    for (const auto &entry : m_status) {
        if (entry.second == kStatusIm) {
            inIm.push_back(entry.first);
        }
    }
    for (uint8_t gid : inIm) {
        const Devices_s *row = deviceRow(gid);
        if (row != nullptr) {
            returnToDefaultLocked(row->localId, row->deviceType);
        }
    }
    // Drops what the loop could not return, such as a device whose row is gone or which the
    // registry no longer knows.
    m_status.clear();
}

// Marks the device and announces the test, but sends it nothing and starts no timer. The test
// period begins when getSettings or getWTSettings hands out the strength-test values, and starts
// over each time they do so.
void DevicesInfoHandler::startSST(uint8_t localId, uint32_t type)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device *d = device(localId, type);
    if (d == nullptr) {
        unknown(localId, type);
        return;
    }
    if (!isCPAllowIM()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unable to start a signal strength test because of the security status");
        return;
    }
    m_status[d->getGlobalId()] = kStatusSst;
    vtldb_updateDeviceInfoStatus(kStatusSst);
    jsoncommEvents::sendSSTStartedEvent(jsoncommEvents::SSTStartedRecord{localId, type});
}

void DevicesInfoHandler::endSST()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    endSSTLocked();
}

void DevicesInfoHandler::endSSTLocked()
{
    if (sharedStatus() != kStatusSst) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No SST in progress.");
        return;
    }
    m_sstTimer->Stop();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SST test ended");
    jsoncommEvents::sendPanelStatusChanged(kSstEnded);
    // Must precede the loop below: returnToDefaultLocked ends the strength test whenever the
    // shared status still says one is running, and would call back into this method for each
    // device. If installation mode is still on, the status falls back to it.
    vtldb_updateDeviceInfoStatus(m_imActive ? kStatusIm : kStatusNone);
    std::vector<uint8_t> inSst;
    for (const auto &entry : m_status) {
        if (entry.second == kStatusSst) {
            inSst.push_back(entry.first);
        }
    }
    for (uint8_t gid : inSst) {
        const Devices_s *row = deviceRow(gid);
        if (row != nullptr) {
            returnToDefaultLocked(row->localId, row->deviceType);
        }
    }
}

void DevicesInfoHandler::returnToDefault(uint8_t localId, uint32_t type)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    returnToDefaultLocked(localId, type);
}

// Sends the default values to a device that is in a test and forgets it. During a strength test
// this also ends that test, and with it every other device marked for one. The caller must hold
// m_mutex.
void DevicesInfoHandler::returnToDefaultLocked(uint8_t localId, uint32_t type)
{
    Device *d = device(localId, type);
    if (d == nullptr) {
        unknown(localId, type);
        return;
    }
    auto it = m_status.find(d->getGlobalId());
    if (it == m_status.end() || it->second == kStatusNone) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to returnToDefault device %d, type 0x%02x because it's not in IM or SST",
                   localId, type);
        return;
    }
    deliver(d, DEVICE_INFO_RETURN_TO_DEFAULT);
    // Erased before the strength test is ended, because endSSTLocked collects the devices still
    // marked and would otherwise send this one its defaults a second time.
    m_status.erase(it);
    if (sharedStatus() == kStatusSst) {
        endSSTLocked();
    }
}

// Gives milliseconds, used as the lifetime of a waiting message. With a 10-minute setting and 240
// seconds elapsed, 600 - 240 = 360 seconds gives 360000. Outside installation mode the full length
// is used, here 600000. An overrun or a zero setting gives 1000, so the result is never zero or
// negative.
long DevicesInfoHandler::getTestTimeLeft()
{
    const haxsysconfig_tbl_t *s = settings();
    const long length = static_cast<long>(s != nullptr ? s->installationWalkTestDuration : 0) * 60;
    long left = length;
    if (m_imActive) {
        left = length - static_cast<long>(board_time() - m_imStartTime);
    }
    return std::max(1L, left) * 1000L;
}

void DevicesInfoHandler::OnTimeOut(void *timerId)
{
    // The registry lock is taken before m_mutex, since ending the mode looks up and messages
    // devices while m_mutex is held. Code that needs both should keep this order, or two threads
    // could block each other.
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (timerId == m_imTimer->GetTimerId()) {
        m_imTimer->Stop();
        endIMLocked(true);
    } else if (timerId == m_sstTimer->GetTimerId()) {
        jsoncommEvents::sendPanelStatusChanged(kSstEnded);
        m_sstTimer->Stop();
    }
}

// Handles both steps of a delivery to a sleeping device: id 0 sends the message when the device
// talks, id 1 clears its pending bit when it talks again. Only a different device talking gives 0,
// leaving the entry to wait; a match, a timeout or an unknown device gives 1, which finishes it.
int32_t DevicesInfoHandler::OnTrigger(int32_t id, trig_const_t reason, void *userData, void *eventData)
{
    const userData_trigDevInfo *data = static_cast<const userData_trigDevInfo *>(userData);
    if (data == nullptr) {
        return 1;
    }
    Device *d = device(data->localId, data->deviceType);
    if (d == nullptr) {
        unknown(data->localId, data->deviceType);
        return 1;
    }
    const Device *talked = static_cast<const Device *>(eventData);
    if (id == 0) {
        if (reason == TRIG_TIMEOUT) {
            d->disablePendingBit();
            return 1;
        }
        // Compared by address only; the device that talked is never read through this pointer.
        if (talked != d) {
            return 0;
        }
        if (d->getHandler() == nullptr ||
            d->getHandler()->SetDeviceInfoMsg2Send(m_shmem, d->getFullDeviceSerial(),
                                                   static_cast<uint8_t>(d->getDeviceType()), d->getRfId(),
                                                   d->getProtocol(), data->command) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send Device Info to device glob id %d", d->getGlobalId());
        }
        // Only noted here, because this runs inside the trigger walk; checkTriggers turns the note
        // into a trigger with id 1 afterwards.
        m_confirmations.push_back(userData_trigDevInfo{data->localId, data->deviceType, data->command});
        return 1;
    }
    if (id == 1) {
        if (reason == TRIG_TIMEOUT) {
            return 1;
        }
        if (talked != d) {
            return 0;
        }
        d->disablePendingBit();
        return 1;
    }
    return 1;
}

void DevicesInfoHandler::checkTriggers(int32_t id, Device *talked)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_triggers->check(id, talked);
    // Added after the walk: the list must not change under it.
    std::vector<userData_trigDevInfo> confirmations;
    // Swapping empties m_confirmations in one step, so each note yields one follow-up trigger and
    // the next call starts with an empty list.
    confirmations.swap(m_confirmations);
    for (userData_trigDevInfo &c : confirmations) {
        m_triggers->add(1, 1000, &c);
    }
}

// Fills in the intervals and duration for a device info message and records that the device now
// takes part in installation mode. If the device or the settings are missing, the three outputs
// keep the caller's values, so they need to be initialised beforehand.
void DevicesInfoHandler::getSettings(uint8_t localId, uint32_t type, deviceInfo_cmd_t command,
                                     uint16_t &deviceInfoInterval, uint16_t &walkTestInterval,
                                     uint16_t &walkTestDuration)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device *d = device(localId, type);
    const haxsysconfig_tbl_t *s = settings();
    if (d == nullptr || s == nullptr) {
        unknown(localId, type);
        return;
    }
    const Devices_s *row = d->row();
    // An interval stored for the device itself wins over the default of its type; 0 means none is
    // stored. A type not listed below gets 0.
    if (row != nullptr && row->infoInterval != 0) {
        deviceInfoInterval = row->infoInterval;
    } else {
        switch (type) {
        case RF_API_DEV_TYPE_GAV:
            deviceInfoInterval = s->defaultdeviceinfointerval_gav;
            break;
        case RF_API_DEV_TYPE_QMV_ALT:
            deviceInfoInterval = s->defaultdeviceinfointerval_qmv;
            break;
        case RF_API_DEV_TYPE_JY2_ALT:
            deviceInfoInterval = s->defaultdeviceinfointerval_jy2;
            break;
        case RF_API_DEV_TYPE_TRKPD:
            deviceInfoInterval = s->defaultdeviceinfointerval_trkpd;
            break;
        default:
            deviceInfoInterval = 0;
            break;
        }
    }
    // Inserts an entry with status 0 if the device has none, so the branches below can read and
    // set it in place. The erase at the end undoes this for a device in no test, and the reference
    // must not be used after that.
    uint32_t &status = m_status[d->getGlobalId()];
    if (m_imActive && status == kStatusNone) {
        status = kStatusIm;
    }
    // Tested first, so that a return to default gives these fixed values even while a mode is
    // still running.
    if (command == DEVICE_INFO_RETURN_TO_DEFAULT) {
        walkTestInterval = 55;
        walkTestDuration = 1;
    } else if (!m_imActive && status != kStatusSst) {
        walkTestInterval = s->walktestInterval;
        walkTestDuration = s->walktestDuration;
    } else if (m_imActive && (command == DEVICE_INFO_ORDINARY || command == DEVICE_INFO_AFTER_LEARNING)) {
        walkTestInterval = s->WalktestDeviceInfoInterval;
        walkTestDuration = s->installationWalkTestDuration;
    } else if (status == kStatusSst) {
        walkTestInterval = s->WalktestDeviceInfoInterval;
        walkTestDuration = s->signalStrengthWalkTestDuration;
        m_sstTimer->Start(static_cast<long>(s->signalStrengthWalkTestDuration) * 60000L);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unable to decide which values to give to deviceInfo msg ");
    }
    if (status == kStatusNone) {
        m_status.erase(d->getGlobalId());
    }
}

// Walk-test counterpart of getSettings. False means there are no values to send, and the outputs
// are then left as they were: device or settings missing, an ordinary command outside both tests,
// or a command that fits no branch.
bool DevicesInfoHandler::getWTSettings(uint8_t localId, uint32_t type, deviceInfo_cmd_t command,
                                       uint8_t &walkTestCommand, uint8_t &rfTestTimeout, uint8_t &rfTestInterval,
                                       uint16_t &walkTestPeriod, uint8_t &walkTestWindow)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device *d = device(localId, type);
    const haxsysconfig_tbl_t *s = settings();
    if (d == nullptr || s == nullptr) {
        unknown(localId, type);
        return false;
    }
    const uint32_t status = getDeviceInfoStatus(d->getGlobalId());
    if (command == DEVICE_INFO_RETURN_TO_DEFAULT) {
        walkTestCommand = 1;
        rfTestTimeout = 0;
        rfTestInterval = 0;
        walkTestPeriod = 0;
        walkTestWindow = 0;
        return true;
    }
    if (command == DEVICE_INFO_ORDINARY && !m_imActive && status != kStatusSst) {
        return false;
    }
    if (status == kStatusSst) {
        walkTestCommand = 0;
        rfTestTimeout = static_cast<uint8_t>(s->signalStrengthWalkTestDuration);
        rfTestInterval = static_cast<uint8_t>(s->WalktestDeviceInfoInterval);
        walkTestPeriod = s->signalStrengthWalkTestDuration;
        walkTestWindow = static_cast<uint8_t>(s->blockingWindowForLearn);
        m_sstTimer->Start(static_cast<long>(s->signalStrengthWalkTestDuration) * 60000L);
    } else if (command == DEVICE_INFO_AFTER_LEARNING && !m_imActive) {
        // Learned outside installation mode: the device's own interval is used if it is not 0,
        // then the default for the two types named here, otherwise 0.
        const Devices_s *row = d->row();
        uint16_t interval = row != nullptr ? row->infoInterval : 0;
        if (interval == 0) {
            interval = type == RF_API_DEV_TYPE_NOPV ? s->defaultdeviceinfointerval_nopv
                       : type == RF_API_DEV_TYPE_Z9 ? s->defaultdeviceinfointerval_z9
                                                    : 0;
        }
        walkTestCommand = 1;
        rfTestTimeout = s->walktestDuration;
        rfTestInterval = static_cast<uint8_t>(interval);
        walkTestPeriod = s->walktestDuration;
        walkTestWindow = static_cast<uint8_t>(s->blockingWindowForLearn);
    } else if (m_imActive) {
        walkTestCommand = 0;
        rfTestTimeout = s->walktestDuration;
        rfTestInterval = static_cast<uint8_t>(s->WalktestDeviceInfoInterval);
        walkTestPeriod = s->walktestDuration;
        walkTestWindow = static_cast<uint8_t>(s->blockingWindowForLearn);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unable to decide which values to give to WT msg ");
        return false;
    }
    // Both test branches set the command to 0, so the status check is what keeps a strength-test
    // entry from being overwritten. A return to default has already left the method and never
    // marks the device.
    if (walkTestCommand == 0 && m_imActive && status == kStatusNone) {
        m_status[d->getGlobalId()] = kStatusIm;
    }
    return true;
}
