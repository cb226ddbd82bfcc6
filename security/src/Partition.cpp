// What both editions' partitions share: the record, the restore at start-up,
// the timer expiry, the FDN mirror, refusals and the device searches.

#include "Partition.h"

#include "Security.h"
#include "db_DeviceLearning.h"
#include "kitcore_state.h"
#include "logging_vtl.h"
#include "shmem_ignoreLists.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"

#include <cstdio>
#include <vector>

namespace {

// The flag of a zone-mode block that puts a detector in a partition.
bool zoneFlag(const zoneMode_s &z, sec_partition partition)
{
    // Partitions without a flag here give false. getDevicesFromPartition picks 24-hour members by
    // arm type and safety and panic members by input type, so PARTITION_FDN ends up with no
    // devices of its own.
    switch (partition) {
    case PARTITION_FULL:
        return z.scenario_full != 0;
    case PARTITION_DAY:
        return z.scenario_scenario1 != 0;
    case PARTITION_NIGHT:
        return z.scenario_scenario2 != 0;
    case PARTITION_ANNEX:
        return z.scenario_annex != 0;
    case PARTITION_PERIMETER:
        return z.scenario_perimetral != 0;
    default:
        return false;
    }
}

} // namespace

// Starts from the record saved in shared memory; without shared memory record_ keeps its default.
// Nothing is announced until initialize runs.
Partition::Partition(sec_partition number) : timer_(this), number_(number)
{
    if (const shared_memory_s *shm = securityShmem()) {
        record_ = shm->controlPanelStatus.partitions[number];
    }
}

// Only the disarmed and armed states are restored as they were. Any other state, such as an entry
// or exit time cut short, becomes STATE_ARM, because the timer that would have ended it is not
// running after a restart.
void Partition::initialize()
{
    // The mirror's saved record is dropped, since syncPartitionFDN derives its state from the
    // other partitions.
    if (number_ == PARTITION_FDN) {
        record_ = partitioninfo_tbl_t{};
        record_.state = STATE_DISARM;
    }
    if (number_ == PARTITION_PANIC) {
        record_.armedAfterAlarm = 0;
    }
    const sec_state state = getState();
    if (state == STATE_DISARM || state == STATE_ARM) {
        setState(state);
        return;
    }
    // An interrupted alarm comes back as armed, with this flag keeping the fact that it had gone
    // off.
    if (state == STATE_ALARM && number_ != PARTITION_PANIC) {
        record_.armedAfterAlarm = 1;
    }
    setState(STATE_ARM);
}

void Partition::setLinkedPartition(sec_partition partition)
{
    if (partition == number_) {
        return;
    }
    // MAX_PARTITION_ID stands for no link and is accepted without a lookup. A partition that
    // gSecurity does not have leaves the previous link in place.
    if (partition == MAX_PARTITION_ID || gSecurity[partition] != nullptr) {
        linked_ = partition;
    }
}

void Partition::publishUpdate(const Sec_mqtt_output_msg &message)
{
    // The struct goes out as raw bytes, so subscribers must use the same layout of
    // Sec_mqtt_output_msg.
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MULTICAST_SECURITY_UPDATE_STATE), sizeof message, MOD_NAME,
                            SECURITY_SEND_EVENT_FROM_SECURITY_MANAGER, TOPIC_MULTICAST_SECURITY_UPDATE_STATE, &message);
}

void Partition::sendUpdateFailed(sec_update_state_fail_reason reason, unsigned char deviceId)
{
    Sec_mqtt_output_msg message{};
    message.partition = number_;
    message.updateCode = SECURITY_UPDATE_STATE_FAIL_CMD;
    message.failReason = reason;
    message.deviceId = deviceId;
    message.linkedPartition = MAX_PARTITION_ID;
    message.linkedFailReason = MAX_UPDATE_STATE_FAIL_REASON;
    publishUpdate(message);
    char text[200];
    std::snprintf(text, sizeof text, "Partition:=%s, Reason:%s", name(),
                  reason <= MAX_UPDATE_STATE_FAIL_REASON ? sec_update_state_fail_reason_names[reason] : "?");
    limited_log_system_event(6, 19, text);
}

// Reports the state the partition holds now, so the new state must be stored before the call. The
// caller's word2 travels in the failReason field, even though this is no refusal.
void Partition::multicastState(uint32_t word2)
{
    Sec_mqtt_output_msg message{};
    message.partition = number_;
    message.updateCode = gSecurity.broadcastCode[getState()];
    message.failReason = word2;
    message.exitTime = storedDelay_;
    publishUpdate(message);
}

void Partition::writeRecord()
{
    vtldb_updateControlPanelPartitionsInfos(record_, number_);
}

void Partition::startTimer(uint64_t ms)
{
    timer_.Start(static_cast<long>(ms));
}

void Partition::cleanIgnoreList()
{
    vtldb_cleanIgnoredDeviceList(number_);
}

void Partition::ignore(const DeviceList &devices)
{
    utils_ignoreListOfDevices(number_, std::vector<uint8_t>(devices.begin(), devices.end()));
}

// Returns true at the first check that refuses, so the order decides which reason is reported.
// deviceId is written only by the last two checks, where it carries the number of the blocking
// partition rather than a device; callers must preset it for the others.
bool Partition::refusedByPanelState(sec_update_state_fail_reason &reason, unsigned char &deviceId, bool maintenance)
{
    // Missing shared memory also ends here, because the device search then returns an empty list.
    if (getDevicesFromPartition().empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't arm partition %s because it's empty or all its devices are bypassed.",
                   name());
        reason = SEC_REASON_EMPTY_PARTITION;
        return true;
    }
    if (vtldb_getLearnMode() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't arm partition %s because the CP is in learn mode.", name());
        reason = SEC_REASON_CP_IN_LEARN_MODE;
        return true;
    }
    const shared_memory_s *shm = securityShmem();
    // Maintenance mode blocks only when the caller asks for this check and drtevkosolution_ctrl is
    // 0.
    if (maintenance && shm != nullptr && shm->controlPanelStatus.maintenance_modeEnable != 0 &&
        shm->otherParameters.drtevkosolution_ctrl == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't arm partition %s because the CP is in maintenance mode.", name());
        reason = SEC_REASON_CP_IN_MAINTENANCE_MODE;
        return true;
    }
    if (!isArmAllowed_InstallationMode(reason)) {
        return true;
    }
    Partition *first = nullptr;
    // Other partitions, such as annex and perimeter, skip this test and can be armed beside an
    // armed one.
    if ((number_ == PARTITION_FULL || number_ == PARTITION_DAY || number_ == PARTITION_NIGHT) &&
        gSecurity.CPisNotDisarm(&first)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't arm partition %s because %s is not disarmed.", name(), first->name());
        reason = SEC_REASON_PARTITION_FDN_ALREADY_ARMED;
        deviceId = static_cast<unsigned char>(first->number());
        return true;
    }
    if (gSecurity.PanicInAlarm()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't arm partition panic is alarmed.");
        reason = SEC_REASON_PARTITION_PANIC_IN_ALARM;
        deviceId = PARTITION_PANIC;
        return true;
    }
    return false;
}

// A device counts as lost when its _supervisory bit is 0. Devices bypassed on both zones are not
// in the searched list and so are never reported.
DeviceList Partition::partitionDevicesSupervisoryLost() const
{
    DeviceList lost;
    const shared_memory_s *shm = securityShmem();
    if (shm == nullptr) {
        return lost;
    }
    for (uint8_t g : getDevicesFromPartition()) {
        if (shm->Devices[g].status._supervisory == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device global Id %d is in supervisory lost.", static_cast<int>(g));
            lost.push_back(g);
        }
    }
    return lost;
}

// An ordinary partition multicasts its change and then refreshes the mirror. The mirror multicasts
// nothing here and only passes an alarm down to the partition it follows.
void Partition::announceStateChange(sec_state next, uint32_t word2)
{
    if (number_ != PARTITION_FDN) {
        multicastState(word2);
        syncPartitionFDN();
    } else if (next == STATE_ALARM) {
        Partition *first = nullptr;
        // An alarm that syncPartitionFDN copied from this partition finds it already in
        // STATE_ALARM, so it is not raised there again.
        if (gSecurity.CPisNotDisarm(&first) && first->getState() != STATE_ALARM) {
            first->setAlarmState();
        }
    }
}

void Partition::syncPartitionFDN()
{
    Partition *fdn = gSecurity[PARTITION_FDN];
    if (fdn == nullptr) {
        return;
    }
    Partition *first = nullptr;
    if (gSecurity.CPisNotDisarm(&first)) {
        // Force-arm is copied first so that it is already in place when setState runs.
        fdn->setForceArm(first->getForceArm());
        fdn->setState(first->getState());
    } else {
        fdn->disarm();
    }
}

// Moves the state on when a window ends: exit time to armed, entry time to alarm, alarm back to
// armed. Disarmed and armed have no window, so an expiry there does nothing. A null timerId skips
// the stale-timer test.
void Partition::OnTimeOut(void *timerId)
{
    std::lock_guard<std::recursive_mutex> lock(Security::lock());
    // An expiry that waited for the lock while a request stopped or replaced
    // the timer belongs to a window that no longer exists.
    if (timerId != nullptr && timerId != timer_.GetTimerId()) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Timer timed out.");
    switch (getState()) {
    case STATE_EXIT_TIME:
        setState(STATE_ARM);
        break;
    case STATE_ENTRY_TIME:
        setAlarmState();
        break;
    case STATE_ALARM:
        if (number_ != PARTITION_SAFETY) {
            record_.armedAfterAlarm = 1;
        }
        setState(STATE_ARM);
        break;
    default:
        break;
    }
}

// Returns global ids, detectors first and then inputs, reading shared memory afresh on each call.
// Only learned devices count, and the bypass test applies to detectors alone.
DeviceList Partition::getDevicesFromPartition() const
{
    DeviceList devices;
    const shared_memory_s *shm = securityShmem();
    if (shm == nullptr) {
        return devices;
    }
    // Rows are counted from 1. k indexes the detectors table, while k plus the offset indexes
    // Devices.
    for (uint32_t k = 1; k <= MAX_RF_DETECTORS_DEVICES; ++k) {
        const uint32_t g = k + RFDETECTORS_GLOBAL_ID_OFFSET;
        if (shm->Devices[g].status._learned != LEARNED_STATE_LEARNED) {
            continue;
        }
        const bool bypassed0 = vtlutils_isZoneBypassed(g, 0);
        const bool bypassed1 = vtlutils_isZoneBypassed(g, 1);
        if (bypassed0 && bypassed1) {
            continue;
        }
        const rfdetectors_tbl_t &d = shm->detectors[k];
        // A bypassed zone is replaced by a zeroed block, so it has no scenario flag while the
        // other zone can still bring the detector in.
        const zoneMode_s zone0 = bypassed0 ? zoneMode_s{} : d.zoneMode;
        const zoneMode_s zone1 = bypassed1 ? zoneMode_s{} : d.zoneMode2;
        const bool shock = d.rfDetectors_magnetParams_shock != 0;
        // With shock on and magnet off, the first zone is disregarded. For example, scenario_full
        // set only in zoneMode leaves such a detector out of PARTITION_FULL, but turning magnet on
        // brings it in.
        const bool shockOnly = shock && d.rfDetectors_magnetParams_magnet == 0;
        bool member = false;
        if (number_ == PARTITION_24_HOURS) {
            member = (zone0.mode_hours24DirectEntryexitWalkThrough == E_DEVICE_ARM_TYPE_24_HOURS && !shockOnly) ||
                     (shock && zone1.mode_hours24DirectEntryexitWalkThrough == E_DEVICE_ARM_TYPE_24_HOURS);
        } else {
            // The shock zone counts for every scenario partition except perimeter, where it needs
            // isHax().
            const bool secondInput = number_ != PARTITION_PERIMETER || gSecurity.isHax();
            member = (zoneFlag(zone0, number_) && !shockOnly) || (secondInput && shock && zoneFlag(zone1, number_));
        }
        if (member) {
            devices.push_back(static_cast<uint8_t>(g));
        }
    }
    for (uint32_t k = 1; k <= MAX_RF_INPUTS_DEVICES; ++k) {
        const uint32_t g = RFINPUTS_GLOBAL_ID_OFFSET + k;
        if (shm->Devices[g].status._learned != LEARNED_STATE_LEARNED) {
            continue;
        }
        const uint32_t type = shm->rfInputs[k].rfInputs_common_inputDeviceType;
        if ((number_ == PARTITION_SAFETY && type >= 2 && type <= 4) || (number_ == PARTITION_PANIC && type == 5)) {
            devices.push_back(static_cast<uint8_t>(g));
        }
    }
    return devices;
}

// An empty partition also gives true, so callers that care must test for members separately.
bool Partition::IsAllDevicesIgnored() const
{
    for (uint8_t g : getDevicesFromPartition()) {
        if (vtldb_isDeviceIgnored(number_, g) == 0) {
            return false;
        }
    }
    return true;
}

DeviceList Partition::searchMagnetsOpen(search_open_magnet_options option) const
{
    // Indexed by option, so the order must follow search_open_magnet_options. ANY_ARM_TYPE is
    // tested first and never reads the table.
    static constexpr uint32_t kArmType[] = {0, E_DEVICE_ARM_TYPE_IMMEDIATE, E_DEVICE_ARM_TYPE_ENTRY_EXIT,
                                            E_DEVICE_ARM_TYPE_WALK_THROUGH};
    DeviceList open;
    const shared_memory_s *shm = securityShmem();
    if (shm == nullptr) {
        return open;
    }
    for (uint8_t g : getDevicesFromPartition()) {
        // Ids from the keyfob offset upward are not detectors, and subtracting the detector offset
        // from them would not give a valid detectors row.
        if (g >= KEYFOBS_GLOBAL_ID_OFFSET || !IsMagnetOpen(g)) {
            continue;
        }
        const uint32_t type =
            shm->detectors[g - RFDETECTORS_GLOBAL_ID_OFFSET].zoneMode.mode_hours24DirectEntryexitWalkThrough;
        if (option != ANY_ARM_TYPE && type != kArmType[option]) {
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF detector Rf Id %d configured as %s is open.",
                   static_cast<int>(g - RFDETECTORS_GLOBAL_ID_OFFSET),
                   type <= E_DEVICE_ARM_TYPE_PERIMETER ? device_arm_type_names[type] : "UNKNOWN");
        open.push_back(g);
    }
    return open;
}
