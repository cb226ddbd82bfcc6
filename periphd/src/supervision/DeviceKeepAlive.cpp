// Keep-alive supervision: lost and restored devices per edition, and the
// reboot when every supervised device is silent.
#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "Device.h"
#include "DeviceDB.h"
#include "Supervision.h"
#include "board_seams.h"
#include "db_PanelConfig.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_panelSettings.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// Measures how long learned devices have been silent, reports losses and returns, and reboots once
// all counted devices have been silent for 4200 seconds. A single-shot timer drives the cycle:
// check the devices, compute the nearest deadline, arm again. A returning device enters through
// DeviceConnectionRestore, which clears its loss and runs the same cycle. m_heard ties stored
// wall-clock times to the monotonic clock, so clock changes don't distort the silence. Devices
// already reported sit in m_first, m_second or m_third, which stops repeated reports and keeps
// them out of the matching deadlines; the Hax edition uses m_first alone.
constexpr int64_t kRebootSilence = 4200;
// Twelve hours, counted from now when no device offers a last-seen time.
constexpr int64_t kNoDeviceReboot = 43200;
// Eleven hours, the general TSS limit. It also bounds the longest timer run of the non-Hax
// edition.
constexpr uint32_t kTssSilence = 39600;
// Forty-four hours; it replaces the eleven-hour limit for the old JY2 type.
constexpr uint32_t kTssSilenceJy2 = 158400;
// Eight hours and two minutes; for the old JY2 type it takes the place of the configured TS2
// hours.
constexpr uint32_t kTs2SilenceJy2 = 28920;
constexpr uint16_t kSession = 4095;

// Supervision status codes of the back-end report.
constexpr uint32_t kStatusLost = 4;
constexpr uint32_t kStatusRestored = 5;

const shared_memory_s *area()
{
    return vtldb_getSharedMemory();
}

// Rows 1 to 205 (0 is the panel).
const Devices_s *rowOf(uint32_t globalId)
{
    return globalId > 0 ? deviceRow(globalId) : nullptr;
}

bool bothZonesBypassed(uint8_t globalId)
{
    // One bypassed zone is not enough: the device stays supervised until both are bypassed.
    return vtlutils_isZoneBypassed(globalId, 0) && vtlutils_isZoneBypassed(globalId, 1);
}

int32_t toMs(int64_t seconds)
{
    // Clamped before the multiplication so that the result fits 32 bits: at most 2147483 seconds,
    // or 2147483000 ms, about 24 days. Negative values are not clamped; the caller deals with them
    // first.
    return static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX / 1000) * 1000);
}

} // namespace

// ---- Base ------------------------------------------------------------------------------------

DeviceKeepAlive *DeviceKeepAlive::getInstance()
{
    // An installed replacement wins over the choice by product code.
    if (DeviceKeepAlive *installed = Replaceable<DeviceKeepAlive>::installed()) {
        return installed;
    }
    if (getProductCodename() == 1) {
        return DeviceKeepAliveHax::getInstance();
    }
    return DeviceKeepAliveQUBP::getInstance();
}

DeviceKeepAlive::~DeviceKeepAlive() = default;

void DeviceKeepAlive::init()
{
    // Until this has run there is no timer: checks still work, but
    // CheckAllDevicesAndArmKeepAliveTimer returns before arming.
    m_timer = std::make_unique<CTimer<DeviceKeepAlive>>(this);
}

void DeviceKeepAlive::OnTimeOut(void *timerId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceKeepAlive::OnTimeOut");
    // The registry first, as the message thread takes them.
    RegistryLock registry = lockRegistry();
    // The mutex has to be recursive, because the check, the interval calculation and the function
    // joining them each lock it again.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Timeouts carrying another timer's id are ignored.
    if (m_timer && timerId == m_timer->GetTimerId()) {
        CheckAllDevicesAndArmKeepAliveTimer();
    }
}

void DeviceKeepAlive::CheckAllDevicesAndArmKeepAliveTimer()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Checking comes before the interval calculation: devices found lost are then already on their
    // list and no longer pull the next deadline into the past.
    CheckAllDevicesConnection();
    if (!m_timer) {
        return;
    }
    m_timer->Stop();
    const int32_t interval = CalculateNextTimeoutInterval();
    // A negative interval means supervision is off, and 0 also leaves the timer stopped. After
    // either, the cycle resumes only when something else calls this function, such as a restored
    // device.
    if (interval < 0) {
        if (getProductCodename() == 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device KAL is disabled");
        }
        return;
    }
    if (interval == 0) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Starting device KAL timer");
    // Single shot, because each run works out its own next interval.
    m_timer->SetTimerType(SINGLE_SHOT);
    m_timer->Start(interval);
}

// Gives the last-seen time shifted so that wall time minus the result is the silence on the
// monotonic clock. Take a row value T first read when the wall clock shows T+600: the entry is
// placed 600000 ms back. If the clock reads T+8000 only 100 seconds later, the result is T+7300, a
// silence of 700 seconds and not 8000. An absent row gives 0.
int64_t DeviceKeepAlive::lastSeenOf(uint8_t globalId)
{
    const Devices_s *row = rowOf(globalId);
    if (row == nullptr) {
        return 0;
    }
    const int32_t value = row->lastSeen;
    const int64_t nowMs = static_cast<int64_t>(board_monotonicMs());
    const int64_t wallNow = static_cast<int64_t>(board_time());
    auto it = m_heard.find(globalId);
    // An entry is good only for the row value it was made from; a changed value means the device
    // was heard again and needs a new one.
    if (it != m_heard.end() && it->second.rowValue == value) {
        return wallNow - (nowMs - it->second.monoMs) / 1000;
    }
    if (vtlutils_isSystemTimeOk(value) && vtlutils_isSystemTimeOk(wallNow)) {
        // First sight of this value: as old as the wall clock says now.
        m_heard[globalId] = Heard{value, nowMs - (wallNow - value) * 1000};
    } else {
        // With either time invalid no age can be derived. Dropping the entry lets a later call
        // build one when the clock is right.
        m_heard.erase(globalId);
    }
    return value;
}

void DeviceKeepAlive::markHeard(uint8_t globalId)
{
    const Devices_s *row = rowOf(globalId);
    if (row != nullptr) {
        // The entry copies the row's current value, so the row must be updated first; otherwise
        // the next lastSeenOf would find a different value and fall back to the wall clock.
        m_heard[globalId] = Heard{row->lastSeen, static_cast<int64_t>(board_monotonicMs())};
    }
}

void DeviceKeepAlive::setLastSeenNow(uint8_t globalId)
{
    vtldb_updateLastSeen(globalId, static_cast<int64_t>(board_time()));
    markHeard(globalId);
}

bool DeviceKeepAlive::contains(const std::vector<uint8_t> &list, uint8_t globalId)
{
    return std::find(list.begin(), list.end(), globalId) != list.end();
}

void DeviceKeepAlive::remove(std::vector<uint8_t> &list, uint8_t globalId)
{
    // Removes duplicates too, and does nothing when the id is not in the list.
    list.erase(std::remove(list.begin(), list.end(), globalId), list.end());
}

void DeviceKeepAlive::setSupervisory(uint8_t globalId, uint8_t value)
{
    // 0 marks the device as lost and 1 as present. It goes through modifyDeviceStatus so that only
    // this field of the status is altered.
    modifyDeviceStatus(globalId, [value](deviceStatus_s &s) { s._supervisory = value; });
}

void DeviceKeepAlive::logLost(const Devices_s &row)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device id [%d] type [%x] connection lost", row.localId, row.deviceType);
    char text[128];
    std::snprintf(text, sizeof text, "DeviceType:=%s, DeviceId:=%d, Supervisory:=Lost",
                  getDeviceTypeName(row.deviceType), row.localId);
    LOG_system_event(12, text);
}

bool DeviceKeepAlive::isLearnedAndIncluded(uint8_t globalId, const std::vector<uint8_t> &list)
{
    // The null test must stay first, as the later terms read the row. The list holds ids to leave
    // out, typically those already reported lost; an empty list leaves out none.
    const Devices_s *row = rowOf(globalId);
    return row != nullptr && row->status._learned == LEARNED_STATE_LEARNED && row->deviceType != RF_API_DEV_TYPE_UX3 &&
           row->deviceType != RF_API_DEV_TYPE_UX2_ALT && !contains(list, globalId) && !bothZonesBypassed(globalId);
}

// A reboot needs all devices silent, so the one heard last decides when that can happen. Returns 0
// when no device qualifies.
int64_t DeviceKeepAlive::GetMostRecentDeviceLastSeen()
{
    int64_t latest = 0;
    // Id 0 is the panel and is not visited, so 0 can mean "none yet". The test on it below also
    // lets the first device in when its time is 0.
    uint8_t found = 0;
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        if (!isLearnedAndIncluded(static_cast<uint8_t>(id), {})) {
            continue;
        }
        const int64_t seen = lastSeenOf(static_cast<uint8_t>(id));
        if (found == 0 || seen > latest) {
            latest = seen;
            found = static_cast<uint8_t>(id);
        }
    }
    if (found == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No devices found");
        return 0;
    }
    const Devices_s *row = rowOf(found);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "DeviceKeepAlive::GetMostRecentDeviceLastSeen deviceId [%d] device Type [%x] last seen [%ld]",
               row->localId, row->deviceType, static_cast<long>(latest));
    return latest;
}

int64_t DeviceKeepAlive::minLastSeenThatIsNotExcluded(const std::vector<uint8_t> &list)
{
    // This value comes back when no device qualifies; callers read it as "no deadline" or add
    // their limit to it.
    int64_t earliest = INT32_MAX;
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        if (!isLearnedAndIncluded(static_cast<uint8_t>(id), list)) {
            continue;
        }
        const int64_t seen = lastSeenOf(static_cast<uint8_t>(id));
        if (seen < earliest) {
            earliest = seen;
            const Devices_s *row = rowOf(id);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "DeviceKeepAlive::minLastSeenThatIsNotExcluded deviceId [%d] device Type [%x] last seen [%ld]",
                       row->localId, row->deviceType, static_cast<long>(seen));
        }
    }
    return earliest;
}

// Same search limited to one protocol, because the limits differ between protocols and each needs
// its own earliest device.
int64_t DeviceKeepAlive::minLastSeenThatIsNotExcludedWithOvarType(const std::vector<uint8_t> &list, uint32_t protocol)
{
    int64_t earliest = INT32_MAX;
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        if (!isLearnedAndIncluded(static_cast<uint8_t>(id), list)) {
            continue;
        }
        const Devices_s *row = rowOf(id);
        if (static_cast<uint32_t>(DeviceDB::getOvarTypeByDevType(row->deviceType, static_cast<uint8_t>(id))) !=
            protocol) {
            continue;
        }
        const int64_t seen = lastSeenOf(static_cast<uint8_t>(id));
        if (seen < earliest) {
            earliest = seen;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "DeviceKeepAlive::minLastSeenThatIsNotExcludedWithOvarType deviceId [%d] device Type [%x] last "
                       "seen [%ld]",
                       row->localId, row->deviceType, static_cast<long>(seen));
        }
    }
    return earliest;
}

// ---- Hax edition -------------------------------------------------------------------------------

DeviceKeepAliveHax *DeviceKeepAliveHax::getInstance()
{
    // Initialisation of a local static runs once even with several threads calling, so init can't
    // run twice. The object lives until the process ends.
    static DeviceKeepAliveHax *instance = [] {
        DeviceKeepAliveHax *made = new DeviceKeepAliveHax();
        made->init();
        return made;
    }();
    return instance;
}

void DeviceKeepAliveHax::init()
{
    // The known losses are loaded before a timer exists, so no check can run on an empty list.
    ReadSupervisionLossStateFromShmem();
    DeviceKeepAlive::init();
}

void DeviceKeepAliveHax::ReadSupervisionLossStateFromShmem()
{
    // Devices stored as lost go back on the list after a restart. Their old last-seen times then
    // don't shape the deadline, and their loss is not reported again because the status is already
    // 0.
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s *row = rowOf(id);
        if (row != nullptr && row->status._learned == LEARNED_STATE_LEARNED &&
            row->deviceType != RF_API_DEV_TYPE_UX2_ALT && row->status._supervisory == 0) {
            m_first.push_back(static_cast<uint8_t>(id));
        }
    }
}

int32_t DeviceKeepAliveHax::CalculateNextTimeoutInterval()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int64_t now = static_cast<int64_t>(board_time());
    const int16_t minutes = area() != nullptr ? area()->panelParameters.panel_supervisory_supervisoryLossTime : 0;
    // The setting is in minutes in this edition; without shared memory it is taken as 0.
    const int64_t t = static_cast<int64_t>(minutes) * 60;
    const int64_t mostRecent = GetMostRecentDeviceLastSeen();
    const int64_t rebootTime = mostRecent != 0 ? mostRecent + kRebootSilence : now + kNoDeviceReboot;
    const int64_t earliest = minLastSeenThatIsNotExcluded(m_first);
    int64_t lossTime = 0;
    if (earliest == INT32_MAX) {
        // No unreported device is left. With a positive loss time a check is due one full period
        // from now; otherwise the value lies so far ahead that the reboot time normally decides.
        lossTime = t > 0 ? now + t : static_cast<int64_t>(INT32_MAX) + t;
    } else {
        lossTime = earliest + t;
        if (lossTime <= now) {
            // A loss time already reached is moved a full period ahead, as the check that runs
            // before this has dealt with it.
            lossTime = now + t;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rebootTimeoutTime [%ld] supervisionLossTimeoutTime[%ld]",
               static_cast<long>(rebootTime), static_cast<long>(lossTime));
    const int64_t timeout = std::min(rebootTime, lossTime);
    // The nearer deadline wins. With a loss time of 3600 seconds, the earliest device heard 1000
    // seconds ago and the latest 100 seconds ago, loss is due in 2600 and reboot in 4100, so the
    // timer runs for 2600000 ms. A deadline already past gives one loss period instead.
    const int64_t interval = now < timeout ? timeout - now : t;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Configurable supervisoryLossTime [%d min]", minutes);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "timeoutTime [%ld] currentTime [%ld] sec to timeout: [%ld]",
               static_cast<long>(timeout), static_cast<long>(now), static_cast<long>(interval));
    return interval < 0 ? -1 : toMs(interval);
}

void DeviceKeepAliveHax::CheckAllDevicesConnection()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int64_t now = static_cast<int64_t>(board_time());
    // Silence can't be judged on an invalid clock, so neither a loss nor a reboot comes from this
    // run.
    if (!vtlutils_isSystemTimeOk(now)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wrong system time %d", static_cast<int>(now));
        return;
    }
    const int16_t minutes = area() != nullptr ? area()->panelParameters.panel_supervisory_supervisoryLossTime : 0;
    const int64_t t = static_cast<int64_t>(minutes) * 60;
    int counted = 0;
    int overReboot = 0;
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s *row = rowOf(id);
        if (row == nullptr || row->status._learned != LEARNED_STATE_LEARNED ||
            row->deviceType == RF_API_DEV_TYPE_UX2_ALT) {
            continue;
        }
        const uint8_t gid = static_cast<uint8_t>(id);
        ++counted;
        if (!vtlutils_isSystemTimeOk(row->lastSeen)) {
            // A device without a valid time starts its silence now. It has been counted already
            // but can't be over the threshold, so it holds off the reboot in this run.
            setLastSeenNow(gid);
            continue;
        }
        const int64_t seen = lastSeenOf(gid);
        const int64_t silence = now - seen;
        VTLLOG_EXT(
            VTLLOG_LEVEL_DETAIL,
            "Device id [%d] type [%x] last seen [%ld] current time [%ld] notSeenTime [%ld] reboot threshold [%d] "
            "supervision loss threshold [%d min] sl [%d]",
            row->localId, row->deviceType, static_cast<long>(seen), static_cast<long>(now), static_cast<long>(silence),
            static_cast<int>(kRebootSilence), minutes, row->status._supervisory);
        // A loss time of 0 or below is supervision off: it would declare
        // every device lost at each check.
        if (t > 0 && t <= silence && row->status._supervisory != 0) {
            m_first.push_back(gid);
            setSupervisory(gid, 0);
            BackendReport::getInstance()->sendDeviceStatusChangedEvent(row->localId, row->deviceType, kStatusLost,
                                                                       false, Device::IsOnePartitionInArm(gid));
            logLost(*row);
            DeviceRsu::getInstance()->supervisoryLostBatteryLowHandler(gid, 9);
        }
        // Counted apart from the loss report, so it works with supervision off and for devices
        // lost long ago.
        if (silence >= kRebootSilence) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device id [%d] type [%x] last seen exeeded reboot threshold", row->localId,
                       row->deviceType);
            ++overReboot;
        }
    }
    // One device heard within the limit is enough to prevent the reboot: with three counted and
    // two over, nothing happens. The first test keeps a panel without devices from rebooting, as 0
    // would equal 0.
    if (counted > 0 && overReboot == counted) {
        vtlutils_RebootSystem(0, 10, 0, "All Devices lost");
    }
}

void DeviceKeepAliveHax::DeviceConnectionRestore(uint8_t globalId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Done before the early return, so a device that was not lost restarts its silence as well.
    markHeard(globalId);
    const Devices_s *row = rowOf(globalId);
    if (row == nullptr || row->deviceType == RF_API_DEV_TYPE_UX2_ALT || row->status._supervisory != 0) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device connection restored: id [%d] type [%x]", row->localId, row->deviceType);
    // List and status are put right before the check at the end, so that run counts the device as
    // present and includes it in the next deadline.
    remove(m_first, globalId);
    setSupervisory(globalId, 1);
    BackendReport::getInstance()->sendDeviceStatusChangedEvent(row->localId, row->deviceType, kStatusRestored, false,
                                                               Device::IsOnePartitionInArm(globalId));
    CheckAllDevicesAndArmKeepAliveTimer();
}

// ---- Other editions ------------------------------------------------------------------------------

DeviceKeepAliveQUBP *DeviceKeepAliveQUBP::getInstance()
{
    static DeviceKeepAliveQUBP *instance = [] {
        DeviceKeepAliveQUBP *made = new DeviceKeepAliveQUBP();
        made->init();
        return made;
    }();
    return instance;
}

uint32_t DeviceKeepAliveQUBP::getSvLostTimeSecOvar1p()
{
    // Twenty-one minutes when the arming block is set, otherwise eleven hours; without shared
    // memory the longer limit applies.
    return area() != nullptr && area()->miscellaneous.miscellaneous_blockarmingifdevicedidnotcommunicate != 0 ? 1260
                                                                                                              : 39600;
}

int32_t DeviceKeepAliveQUBP::CalculateNextTimeoutInterval()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int64_t now = static_cast<int64_t>(board_time());
    if (!vtlutils_isSystemTimeOk(now)) {
        // With an invalid clock, try again in a minute.
        return 60000;
    }
    // Unsigned on purpose in effect: with no qualifying device the sum is 2147483647 + 39600,
    // which fits 32 unsigned bits but not signed ones, and it lies too far ahead to win the
    // minimum.
    const uint32_t tssOvar1 =
        static_cast<uint32_t>(minLastSeenThatIsNotExcludedWithOvarType(m_second, MDL_OVAR1)) + kTssSilence;
    const uint32_t tssOld =
        static_cast<uint32_t>(minLastSeenThatIsNotExcludedWithOvarType(m_second, MDL_OVAR1_OLD)) + kTssSilence;
    const uint32_t tssPlus = static_cast<uint32_t>(minLastSeenThatIsNotExcludedWithOvarType(m_third, MDL_OVAR1_PLUS)) +
                             getSvLostTimeSecOvar1p();
    // With no device this is just 4200, long past on a valid clock, which leads to the one-minute
    // fallback below.
    const uint32_t reboot = static_cast<uint32_t>(GetMostRecentDeviceLastSeen() + kRebootSilence);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "minimalTimeForTimeoutForTssOvar1: [%u] minimalTimeForTimeoutForTssOvar1Old [%u] "
               "minimalTimeForTimeoutForTssOvar1Plus [%u] minimalTimeForTimeoutForReboot [%u]",
               tssOvar1, tssOld, tssPlus, reboot);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "currentTime [%ld]", static_cast<long>(now));
    uint32_t deadline = std::min({tssOvar1, tssOld, tssPlus, reboot});
    const uint8_t enabled = area() != nullptr ? area()->panelParameters.panel_supervisory_supervisoryEnabled : 0;
    const int16_t hours = area() != nullptr ? area()->panelParameters.panel_supervisory_supervisoryLossTime : 0;
    if (enabled != 0) {
        // The setting counts hours here, while the Hax edition reads the same field as minutes.
        const uint32_t ts2 =
            static_cast<uint32_t>(minLastSeenThatIsNotExcluded(m_first)) + static_cast<uint32_t>(hours) * 3600u;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "minimalTimeForTimeoutForTs2 %u", ts2);
        deadline = std::min(deadline, ts2);
    }
    // Unsigned subtraction turns a past deadline into a huge number, so one range test covers both
    // "too late" and "too far". A deadline 100 seconds ahead gives 100000 ms; one 5 seconds back
    // wraps and gives 60000. An old JY2 silent beyond eleven hours but within its own longer limit
    // is thus looked at each minute.
    const uint32_t d = deadline - static_cast<uint32_t>(now);
    const uint32_t result = d >= 1 && d <= kTssSilence - 1 ? d * 1000 : 60000;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CalculateNextTimeoutInterval supervisoryEnabled [%d] supervisoryLossTime [%d]",
               enabled, hours);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "minimalTimeForTimeout [%u] currentTime [%ld] result: [%u mSec]", deadline,
               static_cast<long>(now), result);
    return static_cast<int32_t>(result);
}

void DeviceKeepAliveQUBP::CheckAllDevicesConnection()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int64_t now = static_cast<int64_t>(board_time());
    if (!vtlutils_isSystemTimeOk(now)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wrong system time %d", static_cast<int>(now));
        return;
    }
    const uint8_t ts2Enabled = area() != nullptr ? area()->panelParameters.panel_supervisory_supervisoryEnabled : 0;
    const int16_t hours = area() != nullptr ? area()->panelParameters.panel_supervisory_supervisoryLossTime : 0;
    int counted = 0;
    int overReboot = 0;
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s *row = rowOf(id);
        const uint8_t gid = static_cast<uint8_t>(id);
        // Devices left out here are not counted either, so they neither hold off the reboot nor
        // bring it on.
        if (row == nullptr || row->status._learned != LEARNED_STATE_LEARNED || row->deviceType == RF_API_DEV_TYPE_UX3 ||
            bothZonesBypassed(gid)) {
            continue;
        }
        ++counted;
        if (!vtlutils_isSystemTimeOk(row->lastSeen)) {
            setLastSeenNow(gid);
            continue;
        }
        int64_t seen = lastSeenOf(gid);
        // A last-seen time in the future would wrap in the unsigned silence below and look like a
        // loss, so it is pulled back to the present. If the store refuses, the device is skipped
        // in this run but remains counted.
        if (now < seen) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                       " The current time is less then lastLeen for Device id [%d]. The lastLeen time is chenged to be "
                       "equal to current time ",
                       row->localId);
            if (vtldb_updateLastSeen(gid, now) != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, " The wrong call to CheckAllDevicesConnection for deviceGlobalId = [%d]",
                           gid);
                continue;
            }
            markHeard(gid);
            seen = now;
        }
        const uint32_t silence = static_cast<uint32_t>(now - seen);
        const mdl_ovar_protocol_enum protocol = DeviceDB::getOvarTypeByDevType(row->deviceType, gid);
        // This lock type follows the old TSS limit whatever protocol the lookup returns.
        const bool asOldOvar = row->deviceType == RF_API_DEV_TYPE_DANALOCK;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Device id [%d] type [%x] last seen [%ld] current time [%ld] notSeenTimeSec [%d] "
                   "supervisoryAsOldOvar [%s]",
                   row->localId, row->deviceType, static_cast<long>(seen), static_cast<long>(now),
                   static_cast<int>(silence), asOldOvar ? "yes" : "no");
        // Being on the list is the "already reported" mark, so a lasting silence sends one TSS
        // event until DeviceConnectionRestore takes the id off.
        const auto tssLoss = [&](std::vector<uint8_t> &list) {
            if (contains(list, gid)) {
                return;
            }
            list.push_back(gid);
            setSupervisory(gid, 0);
            MESSENGER_SendTSSEvent(gid, 0, kSession);
            logLost(*row);
        };
        if (protocol == MDL_OVAR1 || protocol == MDL_OVAR1_OLD || asOldOvar) {
            // Strictly greater: at exactly 39600 seconds the device still counts as present.
            if (silence > (row->deviceType == RF_API_DEV_TYPE_JY2 ? kTssSilenceJy2 : kTssSilence)) {
                tssLoss(m_second);
            }
        } else if (protocol == MDL_OVAR1_PLUS) {
            if (silence > getSvLostTimeSecOvar1p()) {
                tssLoss(m_third);
            }
        }
        // Independent of the TSS branch: one silence can put a device on m_first and on another
        // list at different times. A TS2 loss leaves the supervisory status alone.
        if (ts2Enabled != 0) {
            const uint32_t limit =
                row->deviceType == RF_API_DEV_TYPE_JY2 ? kTs2SilenceJy2 : static_cast<uint32_t>(hours) * 3600u;
            if (silence > limit && !contains(m_first, gid)) {
                m_first.push_back(gid);
                MESSENGER_SendTS2Event(gid, row->deviceType, 0, kSession);
                logLost(*row);
            }
        }
        if (silence > kRebootSilence - 1) {
            ++overReboot;
        }
    }
    if (counted > 0 && overReboot == counted) {
        // Asked only once all devices are over the threshold; a nonzero answer suppresses this
        // reboot, and a later run asks again.
        if (vtldb_getCancelForceReboot() != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Cancel reboot CP because all devices were lost");
            return;
        }
        vtlutils_RebootSystem(0, 10, 0, "All Devices lost");
    }
}

void DeviceKeepAliveQUBP::DeviceConnectionRestore(uint8_t globalId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Comes first, so the silence restarts even when no loss has to be undone.
    markHeard(globalId);
    const Devices_s *row = rowOf(globalId);
    if (row == nullptr || row->deviceType == RF_API_DEV_TYPE_UX3) {
        return;
    }
    const uint8_t ts2Enabled = area() != nullptr ? area()->panelParameters.panel_supervisory_supervisoryEnabled : 0;
    bool restored = false;
    // TS2 and TSS losses are undone separately, each with its own event, because a device may be
    // on both kinds of list.
    if (contains(m_first, globalId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceConnectionRestore TS2 id [%d] type [%x]", row->localId, row->deviceType);
        remove(m_first, globalId);
        MESSENGER_SendTS2Event(globalId, row->deviceType, 1, kSession);
        restored = true;
    }
    for (std::vector<uint8_t> *list : {&m_second, &m_third}) {
        if (contains(*list, globalId)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceConnectionRestore TSS id [%d] type [%x]", row->localId,
                       row->deviceType);
            remove(*list, globalId);
            setSupervisory(globalId, 1);
            MESSENGER_SendTSSEvent(globalId, 1, kSession);
            restored = true;
        }
    }
    // The stored status can say lost while none of the lists holds the device, as the lists live
    // only in this object. Both events are then sent, TS2 only if it is enabled.
    if (!restored && row->status._supervisory == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceConnectionRestore id [%d] type [%x]", row->localId, row->deviceType);
        setSupervisory(globalId, 1);
        if (ts2Enabled != 0) {
            MESSENGER_SendTS2Event(globalId, row->deviceType, 1, kSession);
        }
        MESSENGER_SendTSSEvent(globalId, 1, kSession);
        restored = true;
    }
    // An ordinary message from a device that was not lost ends here, without a full check or a
    // publication.
    if (!restored) {
        return;
    }
    // Runs after the lists are cleared, so the restored device takes part in the new deadline.
    CheckAllDevicesAndArmKeepAliveTimer();
    // The message is two bytes, the local id and the low eight bits of the type. If publishing
    // fails, only a log line follows; the restored state is kept.
    const uint8_t command[2] = {row->localId, static_cast<uint8_t>(row->deviceType)};
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof command, MOD_NAME,
                                PERIPHD_DEVICE_COMMAND, TOPIC_DEVICE_MANAGER, command) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Supervisory restore fail");
    }
}
