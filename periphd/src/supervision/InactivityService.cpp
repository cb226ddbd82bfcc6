// Inactivity service: no activity in the home for a configured time raises
// an inactivity alarm (SID events) or, on the Hax edition, tells the
// smart-rules engine.
#include "DevMgr.h"
#include "Device.h"
#include "Supervision.h"
#include "board_seams.h"
#include "db_PanelConfig.h"
#include "kitcore.h"
#include "kitcore_time.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"

#include <cstring>
#include <ctime>

namespace {

// Watches for a home without activity: a single-shot timer is restarted by activity and partition
// changes, and its expiry means that nothing happened in time. getInstance picks one of two
// services. The QUBP one runs a fixed window after a disarm or activity and reports alarm and
// activity as SID events, dropping repeats by the last sent type kept in shared memory. The HAXP
// one works between a start and an end time on chosen days and publishes a smart-rules notice;
// updateService takes its timing decisions. serviceInit starts either service, and m_mutex guards
// timer and state against concurrent callbacks.
constexpr uint8_t kSidActivity = 1;
constexpr uint8_t kSidAlarm = 2;
constexpr uint16_t kSmartRulesNoActivity = 15;

// All three partitions must be disarmed; a single armed one gives false. Both editions use this to
// decide whether a quiet home is worth watching.
bool fdnDisarmed()
{
    return partitionState(PARTITION_FULL) == STATE_DISARM && partitionState(PARTITION_DAY) == STATE_DISARM &&
           partitionState(PARTITION_NIGHT) == STATE_DISARM;
}

bool enabled()
{
    return vtldb_IsInactivityEnabled() != 0;
}

// Without shared memory the window is 0, which startTimer treats as nothing to watch.
uint32_t windowMinutes(const shared_memory_s *area)
{
    return area != nullptr ? area->otherParameters.inactivity_inactivityTimeWindow : 0;
}

// The payload starts with two 32-bit values in host byte order: the partition in bytes 0 to 3, the
// update in bytes 4 to 7. A shorter payload gives false and leaves both outputs untouched; extra
// bytes are ignored.
bool readPartitionUpdate(const vtl_payload_view &r, uint32_t &partition, uint32_t &update)
{
    if (r.length < 8) {
        return false;
    }
    // Copied with memcpy because the payload pointer need not be aligned for a 32-bit read.
    std::memcpy(&partition, r.data, sizeof partition);
    std::memcpy(&update, r.data + 4, sizeof update);
    return true;
}

} // namespace

// ---- Base ------------------------------------------------------------------------------------

InactivityService *InactivityService::getInstance()
{
    // An installed replacement wins over the edition choice, so it has to be in place before
    // callers fetch and keep the instance.
    if (InactivityService *installed = Replaceable<InactivityService>::installed()) {
        return installed;
    }
    if (getProductCodename() == 1) {
        return InactivityServiceHAXP::getInstance();
    }
    return InactivityServiceQUBP::getInstance();
}

// The shared memory pointer is fetched once here and later serves to read the time window. The
// timer gets a raw pointer to this object and calls its OnTimeOut.
InactivityService::InactivityService()
    : m_shmem(vtldb_getSharedMemory()), m_timer(std::make_unique<CTimer<InactivityService>>(this))
{
}

InactivityService::~InactivityService()
{
    // The timer holds a raw pointer to this object, so it is stopped before the members go away.
    if (m_timer) {
        m_timer->Stop();
    }
}

// ---- Other editions -------------------------------------------------------------------------------

InactivityServiceQUBP *InactivityServiceQUBP::getInstance()
{
    // Created on the first call, which the language makes thread-safe for a local static, and kept
    // for the rest of the run.
    static InactivityServiceQUBP *instance = new InactivityServiceQUBP();
    return instance;
}

// Restarts the watch from zero, whatever was left of the previous one. The old timer is stopped
// before the window is looked at, so a window changed to 0 also ends a running watch.
void InactivityServiceQUBP::startTimer(uint32_t minutes)
{
    m_timer->Stop();
    // A window of no time is no watch: the station cannot set one (its "36"
    // of 0 only reports), and the factory's 0 would otherwise raise an
    // inactivity alarm at every disarm.
    if (minutes == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No inactivity time window: nothing is watched");
        return;
    }
    // One expiry per start: after a timeout nothing is watched until activity, a disarm or a
    // restart command calls this again. A window of 90 minutes gives 5,400,000 ms.
    m_timer->SetTimerType(SINGLE_SHOT);
    m_timer->Start(static_cast<long>(minutes) * 60000L);
}

// Sends an event only when its type differs from the last one sent. With activity (1) stored,
// further activity is silent, an alarm (2) goes out once, and the next activity goes out again as
// the end of that alarm.
void InactivityServiceQUBP::sendSID(uint8_t type, uint32_t value, uint32_t deviceType)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || area->otherParameters.inactivity_lastSentMsgType == type) {
        return;
    }
    MESSENGER_SendSIDEvent(type == kSidAlarm ? 0 : 1, value, deviceType, 4095);
    // The update call takes the whole parameter record, so the current one is copied and a single
    // field changed. The event has gone out by then: if storing fails, the same type can be sent
    // again next time.
    otherParameters_s updated = area->otherParameters;
    updated.inactivity_lastSentMsgType = type;
    if (vtldb_updateOtherParametersConfiguration(&updated) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "FAIL vtldb_updateOtherParametersConfiguration");
    }
}

void InactivityServiceQUBP::serviceInit()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (enabled()) {
        // The activity event after the start replaces an alarm type left in shared memory by an
        // earlier run; otherwise the next timeout would be dropped as a repeat.
        startTimer(windowMinutes(m_shmem));
        sendSID(kSidActivity, 0, RF_API_DEV_TYPE_CP);
    } else {
        m_timer->Stop();
    }
}

void InactivityServiceQUBP::OnTimeOut(void *timerId)
{
    // The registry lock is taken before m_mutex, here and in the HAXP handler. Code that needs
    // both must keep this order, or two threads could block each other.
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mInactivityWindowTimer");
    // An expiry that does not belong to the current timer is ignored, and so is one that arrives
    // after the service was switched off.
    if (timerId != m_timer->GetTimerId() || !enabled()) {
        return;
    }
    // Arming stops the timer, so an expiry in another state than disarm is unexpected. It is
    // logged and raises no alarm, and the timer is not restarted here.
    if (partitionState(PARTITION_FDN) != STATE_DISARM) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Partition FDN is not in DISARM, probably BUG!");
        return;
    }
    sendSID(kSidAlarm, 0, RF_API_DEV_TYPE_CP);
    // The record is read after sendSID has stored the alarm type. A copy taken earlier would write
    // the old type back along with the detection time. The time is stored even when the event
    // itself was dropped as a repeat.
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area != nullptr) {
        otherParameters_s updated = area->otherParameters;
        updated.inactivity_detectionTime = static_cast<int32_t>(board_time());
        if (vtldb_updateOtherParametersConfiguration(&updated) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "FAIL vtldb_updateOtherParametersConfiguration");
        }
    }
}

void InactivityServiceQUBP::internalMqttMsgHandler(const vtl_payload_view &r)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (r.topicId == TOPIC_DEVICE_MANAGER) {
        // Either restart command counts as activity: the window starts again and a standing alarm
        // is ended by the activity event.
        if ((r.command == PERIPHD_INACTIVITY_RESTART_LOCAL || r.command == PERIPHD_INACTIVITY_RESTART_REMOTE) &&
            enabled()) {
            startTimer(windowMinutes(m_shmem));
            sendSID(kSidActivity, 0, RF_API_DEV_TYPE_CP);
        }
        return;
    }
    uint32_t partition = 0;
    uint32_t update = 0;
    // The payload is read last, when topic and command already match, so other messages are never
    // interpreted as partition updates.
    if (r.topicId != TOPIC_MULTICAST_SECURITY_UPDATE_STATE || r.command != 1 ||
        !readPartitionUpdate(r, partition, update)) {
        return;
    }
    switch (update) {
    case SECURITY_UPDATE_TO_ARM_STATE_CMD:
        // For the panic partition this update restarts the watch, while arming an ordinary
        // partition below stops it, since an armed home is expected to be quiet.
        if (partition == PARTITION_PANIC && enabled()) {
            startTimer(windowMinutes(m_shmem));
            sendSID(kSidActivity, 0, RF_API_DEV_TYPE_CP);
        } else if (partition <= PARTITION_NIGHT) {
            // The timer is stopped even when the service is disabled; just the event depends on
            // the setting.
            m_timer->Stop();
            if (enabled()) {
                sendSID(kSidActivity, 0, RF_API_DEV_TYPE_CP);
            }
        }
        break;
    case SECURITY_UPDATE_TO_ALARM_STATE_CMD:
        // A panic alarm suspends the watch. Alarms of other partitions leave the timer as it is.
        if (partition == PARTITION_PANIC) {
            m_timer->Stop();
            if (enabled()) {
                sendSID(kSidActivity, 0, RF_API_DEV_TYPE_CP);
            }
        }
        break;
    case SECURITY_UPDATE_TO_DISARM_STATE_CMD:
        // The partition is not looked at here: a disarm of one restarts the window, and OnTimeOut
        // checks the state before it raises an alarm. No activity event is sent.
        if (enabled()) {
            startTimer(windowMinutes(m_shmem));
        }
        break;
    default:
        break;
    }
}

// The answer is inverted: true means that the device's events are to be ignored. That is also the
// answer without shared memory or for an id beyond the detector table, which is checked before the
// table is indexed.
bool InactivityServiceQUBP::notInactivityDevice(Device *device)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const uint8_t localId = device->getRfId();
    if (area == nullptr || localId >= RFDETECTORS_SHMEM_RECORDS) {
        return true;
    }
    const rfdetectors_tbl_t &d = area->detectors[localId];
    const uint32_t type = device->getDeviceType();
    bool watched = d.zoneMode.mode_inactivity != 0;
    // These two types have a second zone with its own mode, and the flag on either zone is enough.
    if (type == RF_API_DEV_TYPE_TRUX || type == RF_API_DEV_TYPE_Z9) {
        watched = watched || d.zoneMode2.mode_inactivity != 0;
    }
    if (!watched) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Not inactivity device");
    }
    return !watched;
}

// The device must sit in an ordinary partition with a zone that counts, and all three partitions
// must be disarmed, even those the device does not belong to.
bool InactivityServiceQUBP::isBelongToFdnAndDisarm(Device *device)
{
    const std::vector<devicePartitionInformation_t> entries =
        Device::GetDevicePartitionStateAndId(device->getGlobalId());
    if (entries.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No partition");
        return false;
    }
    if (!fdnDisarmed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "FDN not in DISARM");
        return false;
    }
    const uint32_t type = device->getDeviceType();
    for (const devicePartitionInformation_t &e : entries) {
        if (e.partition > PARTITION_NIGHT) {
            continue;
        }
        // Zone 0 counts for each type, zone 1 just for the two types with a second zone. A device
        // of another type listed with zone 1 alone gives false.
        if (e.zone == 0 || (e.zone == 1 && (type == RF_API_DEV_TYPE_TRUX || type == RF_API_DEV_TYPE_Z9))) {
            return true;
        }
    }
    return false;
}

void InactivityServiceQUBP::checkRfDetectorEvents(uint32_t event, Device *device)
{
    if (device == nullptr || notInactivityDevice(device)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isBelongToFdnAndDisarm(device)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Not belong to FDN partition or not in DISARM");
        return;
    }
    if (device->IsActivityEvent(static_cast<dev_mgmt_ovar_events_enum>(event)) && enabled()) {
        startTimer(windowMinutes(m_shmem));
        // The event carries the detector's id and type, unlike the other activity events here,
        // which name the panel with id 0. It is dropped while activity is already the last type
        // sent.
        sendSID(kSidActivity, device->getRfId(), device->getDeviceType());
    }
}

// ---- Hax edition ------------------------------------------------------------------------------------

InactivityServiceHAXP *InactivityServiceHAXP::getInstance()
{
    static InactivityServiceHAXP *instance = new InactivityServiceHAXP();
    return instance;
}

bool InactivityServiceHAXP::monitoring()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_monitoring != 0;
}

// Decides what the timer waits for next: the start of the window, the end of an activity-free
// duration, or the end of the window. m_monitoring is 1 just in the second case, which is how
// OnTimeOut tells a real inactivity from a mere wake-up. fromTimeOut is true right after a notice
// and prevents a new duration from starting at once.
void InactivityServiceHAXP::updateService(bool fromTimeOut)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        return;
    }
    const inactivityHaxParams_s &p = area->inactivityHaxParams;
    const uint32_t duration = p.inactivity_haxp_duration;
    // A duration of no time is no watch, like a window of no time elsewhere:
    // it would tell the smart rules of "no activity" as soon as a watch began.
    if (duration == 0) {
        m_timer->Stop();
        m_monitoring = 0;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No inactivity duration: nothing is watched");
        return;
    }
    const time_t now = board_time();
    // The window is worked out when no watch runs. During a watch the stored end time is kept, so
    // activity merely restarts the duration.
    if (m_monitoring == 0) {
        char endText[8] = {};
        char startText[8] = {};
        // At most seven bytes go into a zeroed buffer of eight, so the text is terminated even if
        // the stored field is not.
        std::memcpy(endText, p.inactivity_haxp_endTime, std::min(sizeof endText - 1, sizeof p.inactivity_haxp_endTime));
        std::memcpy(startText, p.inactivity_haxp_startTime,
                    std::min(sizeof startText - 1, sizeof p.inactivity_haxp_startTime));
        struct tm end = getNextWeekdayDate(unpackInactivityDays(), endText);
        // strptime fills in hour and minute alone, so the date has to come from the end time.
        struct tm start = end;
        if (strptime(startText, "%H:%M", &start) == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Inactivity start time [%s] does not read", startText);
            return;
        }
        start.tm_sec = 0;
        // With -1, mktime works out itself whether daylight saving applies on that date; a copied
        // value could shift the time by an hour.
        start.tm_isdst = -1;
        end.tm_isdst = -1;
        m_endTime = mktime(&end);
        m_startTime = mktime(&start);
        // A window across midnight starts on the day before its end.
        if (m_startTime > m_endTime) {
            // With start 22:00 and end 07:00 both first fall on the end's day, so the start moves
            // back one day. mktime turns a day of 0 into the last day of the month before, and
            // tm_isdst is reset because the earlier call filled it in.
            start.tm_mday -= 1;
            start.tm_isdst = -1;
            m_startTime = mktime(&start);
        }
        // Before the window the timer just waits for its start. m_monitoring stays 0, so that
        // expiry publishes nothing and comes back here to begin the watch.
        if (m_startTime > now) {
            const long wait = static_cast<long>(m_startTime - now);
            m_timer->Start(wait * 1000L);
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Inactivity service will start to monitor in %d min and %d sec.",
                       static_cast<int>(wait / 60), static_cast<int>(wait % 60));
            return;
        }
        m_monitoring = 1;
    }
    // A full duration must end before the window does. With 30 minutes and an end at 22:00,
    // activity at 21:20 starts a watch until 21:50, while at 21:40 the timer waits for 22:00
    // instead.
    if (now + static_cast<time_t>(duration) * 60 < m_endTime && !fromTimeOut && fdnDisarmed()) {
        m_timer->Start(static_cast<long>(duration) * 60000L);
        m_monitoring = 1;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Inactivity service will trigger in %d min if no activity",
                   static_cast<int>(duration));
        return;
    }
    // The delay is at least one second, because at or after the end time the difference is zero or
    // negative.
    m_timer->Start(std::max<long>(1, static_cast<long>(m_endTime - now)) * 1000L);
    m_monitoring = 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Inactivity service stopped to monitor activity until the next event or the end.");
}

void InactivityServiceHAXP::serviceInit()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // updateService starts the timer without setting its type, so the type is set before the first
    // start.
    m_timer->SetTimerType(SINGLE_SHOT);
    updateService(false);
}

void InactivityServiceHAXP::internalMqttMsgHandler(const vtl_payload_view &r)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (r.topicId == TOPIC_DEVICE_MANAGER) {
        if (r.command != PERIPHD_INACTIVITY_SETTINGS) {
            return;
        }
        // Clearing m_monitoring makes updateService read the new times instead of going on with
        // the old end time. When no day is selected, the timer stays stopped on return.
        m_timer->Stop();
        m_monitoring = 0;
        const shared_memory_s *area = vtldb_getSharedMemory();
        if (area == nullptr || area->inactivityHaxParams.inactivity_haxp_days == 0) {
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The inactivity service is enabled");
        updateService(false);
        return;
    }
    uint32_t partition = 0;
    uint32_t update = 0;
    if (r.topicId == TOPIC_MULTICAST_SECURITY_UPDATE_STATE && r.command == 1 &&
        readPartitionUpdate(r, partition, update) && partition <= PARTITION_NIGHT &&
        update != SECURITY_UPDATE_STATE_FAIL_CMD) {
        // After a disarm this starts a duration if one fits into the window; while a partition is
        // armed it waits for the window's end.
        updateService(false);
    }
}

// The event code is not used: whatever the device reports counts as activity, provided the device
// is in an ordinary partition.
void InactivityServiceHAXP::checkRfDetectorEvents(uint32_t, Device *device)
{
    if (device == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const devicePartitionInformation_t &e : Device::GetDevicePartitionStateAndId(device->getGlobalId())) {
        if (e.partition <= PARTITION_NIGHT) {
            updateService(false);
            // One restart per event is enough, even if the device belongs to several partitions.
            return;
        }
    }
}

void InactivityServiceHAXP::OnTimeOut(void *timerId)
{
    RegistryLock registry = lockRegistry();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (timerId != m_timer->GetTimerId()) {
        return;
    }
    // Remembered before updateService changes m_monitoring. Expiries that mark the start or end of
    // a window publish nothing.
    const bool wasMonitoring = m_monitoring != 0;
    if (wasMonitoring) {
        const shared_memory_s *area = vtldb_getSharedMemory();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The inactivity service has detected no inactivity for %d min.",
                   area != nullptr ? area->inactivityHaxParams.inactivity_haxp_duration : 0);
        if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SMART_RULES), 0, MOD_NAME, kSmartRulesNoActivity,
                                    TOPIC_SMART_RULES, nullptr) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The no-activity notice was not published");
        }
    }
    // After a notice this passes true, so the timer waits for the window's end and the same quiet
    // spell is not reported again. A failed publish does not stop this step.
    updateService(wasMonitoring);
}
