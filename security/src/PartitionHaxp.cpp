// The partition rules of the Hax edition: times from the request, every arm
// check run with the last refusal reported, the devices a forced arm ignored
// checked again when the partition becomes armed, the back-end told of an
// entry time, refused detections.

#include "Partition.h"
#include "SafetyMachine.h"
#include "Security.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem_ignoreLists.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_syslog.h"

namespace {

// Filter for the panel-wide scans below; devices taken from the partition's own list do not go
// through it.
bool learned(const Devices_s &row)
{
    return row.status._learned == LEARNED_STATE_LEARNED;
}

} // namespace

// The result is in milliseconds, ready for startTimer: a stored delay of 30 gives 30000. No
// configured value steps in, so a stored delay of 0 gives 0.
uint32_t PartitionHaxp::getExitTime()
{
    return static_cast<uint32_t>(storedDelay_) * 1000;
}

// The delay stored on the partition wins, and only when it is 0 does the configured entry timer
// apply. Both are in seconds: stored 0 with 20 configured gives 20000 ms. Without shared memory
// the fallback is 0.
uint32_t PartitionHaxp::getEntryTime()
{
    if (storedDelay_ != 0) {
        return static_cast<uint32_t>(storedDelay_) * 1000;
    }
    const shared_memory_s *shm = securityShmem();
    return shm != nullptr ? static_cast<uint32_t>(shm->timerDelay.timerDelay_entryTimer) * 1000 : 0;
}

// Status 2 has its own refusal reason, so it must be tested before the general non-zero case.
// Without shared memory the status counts as 0 and this check lets the arm go on.
bool PartitionHaxp::isArmAllowed_InstallationMode(sec_update_state_fail_reason &reason)
{
    const shared_memory_s *shm = securityShmem();
    const uint32_t status = shm != nullptr ? shm->noDBParameters._deviceInfoStatus : 0;
    if (status == 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't arm partition %s because one device is in SST mode.", name());
        reason = SEC_REASON_DEVICE_IN_SST_MODE;
        return false;
    }
    if (status != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't arm partition %s because the CP is in installation mode.", name());
        reason = SEC_REASON_CP_IN_INSTALLATION_MODE;
        return false;
    }
    return true;
}

// Adds lost GAV and TRKPD devices from the whole panel to the partition's own lost devices. The
// partition's come first, so they are the ones reported when a caller takes the front of the list.
// A _supervisory of 0 means the device is lost.
DeviceList PartitionHaxp::searchDevicesSupervisoryLost()
{
    DeviceList lost = partitionDevicesSupervisoryLost();
    const shared_memory_s *shm = securityShmem();
    if (shm == nullptr) {
        return lost;
    }
    for (uint32_t g = 1; g < DEVICES_SHMEM_RECORDS; ++g) {
        const Devices_s &row = shm->Devices[g];
        if (learned(row) && (row.deviceType == RF_API_DEV_TYPE_GAV || row.deviceType == RF_API_DEV_TYPE_TRKPD) &&
            row.status._supervisory == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device glob id %d is in supervision loss", static_cast<int>(g));
            lost.push_back(static_cast<uint8_t>(g));
        }
    }
    return lost;
}

// Two passes: first the partition's own devices of whatever type, then the panel and the watched
// types wherever they belong. The order matters because isArmAllowed reports the front entry, so a
// device of the partition is named before one outside it.
DeviceList PartitionHaxp::searchDeviceTamperOpened()
{
    DeviceList open;
    const shared_memory_s *shm = securityShmem();
    if (shm == nullptr) {
        return open;
    }
    for (uint8_t g : getDevicesFromPartition()) {
        if (shm->Devices[g].status._isTampered != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device glob id %d of the partition %s has its tamper open",
                       static_cast<int>(g), name());
            open.push_back(g);
        }
    }
    for (uint32_t g = 0; g < DEVICES_SHMEM_RECORDS; ++g) {
        const Devices_s &row = shm->Devices[g];
        // The panel's row is treated as a CP whatever deviceType it holds, and the test below also
        // spares it the learned check.
        const uint32_t type = g == PANEL_GLOBAL_ID ? RF_API_DEV_TYPE_CP : row.deviceType;
        // The localId bound is tested before it indexes detectors; swapping the two conditions
        // could read past the table.
        const bool z9Perimeter = type == RF_API_DEV_TYPE_Z9 && row.localId < RFDETECTORS_SHMEM_RECORDS &&
                                 shm->detectors[row.localId].zoneMode.mode_type == 5;
        const bool watched =
            type == RF_API_DEV_TYPE_GAV || type == RF_API_DEV_TYPE_TRKPD || type == RF_API_DEV_TYPE_CP || z9Perimeter;
        if ((g == PANEL_GLOBAL_ID || learned(row)) && watched && row.status._isTampered != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device glob id %d (not in the partition %s) has its tamper open",
                       static_cast<int>(g), name());
            open.push_back(static_cast<uint8_t>(g));
        }
    }
    return open;
}

DeviceList PartitionHaxp::searchCameraLidClosed()
{
    DeviceList closed;
    for (uint8_t g : getDevicesFromPartition()) {
        if (IsCameraLidClosed(g)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device glob id %d of the partition %s has its lid closed",
                       static_cast<int>(g), name());
            closed.push_back(g);
        }
    }
    return closed;
}

// Keeps lost GAV and TRKPD devices off the list about to be ignored, so a forced arm does not
// ignore them for their supervision loss. The row is read again here, and an entry that has
// recovered in the meantime is left in the list. Without shared memory the list stays as it was.
void PartitionHaxp::removeGavTrkpdFromIgnore(DeviceList &devices)
{
    const shared_memory_s *shm = securityShmem();
    if (shm == nullptr) {
        return;
    }
    devices.remove_if([&](uint8_t g) {
        const Devices_s &row = shm->Devices[g];
        const bool drop = learned(row) &&
                          (row.deviceType == RF_API_DEV_TYPE_GAV || row.deviceType == RF_API_DEV_TYPE_TRKPD) &&
                          row.status._supervisory == 0;
        if (drop) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                       "Device with id %d has a supervision loss and been remove from ignore list.",
                       static_cast<int>(g));
        }
        return drop;
    });
}

// The result is kept in supervisionLost_ because postForceArmChecks goes through it again once the
// partition is armed. The member is replaced even when nothing is lost, which clears what an
// earlier request left there.
bool PartitionHaxp::checkIfSupervisoryLost(bool &ignored, sec_update_state_fail_reason &reason, unsigned char &deviceId)
{
    supervisionLost_ = searchDevicesSupervisoryLost();
    if (supervisionLost_.empty()) {
        return false;
    }
    bool refused = false;
    // A forced arm turns the loss into ignored devices and does not refuse; a normal arm refuses
    // and names the first lost device by its global id.
    if (getForceArm() != PANEL_ARM_NOT_FORCED) {
        ignored = true;
        removeGavTrkpdFromIgnore(supervisionLost_);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to arm partition %s because at least one device is supervisory lost.",
                   name());
        reason = SEC_REASON_DEVICE_SUPERVISORY_LOST;
        deviceId = supervisionLost_.front();
        refused = true;
    }
    ignore(supervisionLost_);
    return refused;
}

// Forced or not is read from the record, not from the flags, so arm() must call setForceArm before
// this. A refusal by the panel state ends the method at once, before the ignore list is touched.
// After that, later checks overwrite reason and deviceId: with a tamper and a detector both open
// on a normal arm, SEC_REASON_RFD_OPEN is what gets reported.
bool PartitionHaxp::isArmAllowed(sec_update_state_fail_reason &reason, unsigned char &deviceId, unsigned char)
{
    deviceId = 0;
    bool ignored = false;
    const bool forced = getForceArm() != PANEL_ARM_NOT_FORCED;
    if (refusedByPanelState(reason, deviceId, false)) {
        return false;
    }
    // From here every check runs; the last refusal found is reported.
    bool refused = false;
    cleanIgnoreList();
    tampers_ = searchDeviceTamperOpened();
    if (!tampers_.empty()) {
        if (forced) {
            ignored = true;
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to arm partition %s because at least one device's tamper is open.",
                       name());
            reason = SEC_REASON_TAMPER_OPEN;
            deviceId = tampers_.front();
            refused = true;
        }
        ignore(tampers_);
    }
    // The call stands on the left of || on purpose. With the operands swapped, an earlier tamper
    // refusal would skip it and supervisionLost_ would keep the devices of a previous request.
    refused = checkIfSupervisoryLost(ignored, reason, deviceId) || refused;
    openDetectors_ = searchMagnetsOpen(ANY_ARM_TYPE);
    if (!openDetectors_.empty()) {
        if (forced) {
            ignored = true;
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to arm partition %s because at least one device is open.", name());
            reason = SEC_REASON_RFD_OPEN;
            // Open detectors and closed lids are reported relative to the detector offset, while
            // tamper and supervision refusals carry the global id.
            deviceId = static_cast<unsigned char>(openDetectors_.front() - RFDETECTORS_GLOBAL_ID_OFFSET);
            refused = true;
        }
        ignore(openDetectors_);
    }
    const DeviceList lids = searchCameraLidClosed();
    // A closed lid stops a normal arm only. A forced arm passes over it without setting ignored,
    // so it does not count towards the checks below.
    if (!lids.empty() && !forced) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to arm partition %s because at least one device lid is closed.",
                   name());
        reason = SEC_REASON_RFD_OPEN;
        deviceId = static_cast<unsigned char>(lids.front() - RFDETECTORS_GLOBAL_ID_OFFSET);
        ignore(lids);
        refused = true;
    }
    // Only a forced arm sets ignored, so this is the one refusal here that a forced request can
    // still meet. It has to follow the ignore calls above, whose outcome it judges.
    if (ignored && IsAllDevicesIgnored()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to arm partition %s because all its devices were ignored.", name());
        reason = SEC_REASON_ALL_DEVICES_IGNORED;
        deviceId = 0;
        refused = true;
    }
    // The changed value still differs from PANEL_ARM_NOT_FORCED, so setState goes on treating the
    // arm as forced.
    if (getForceArm() == PANEL_ARM_FORCED && ignored) {
        setForceArm(PANEL_ARM_FORCED_WITH_IGNORED_DEVICES);
    }
    vtldb_saveIgnoredDevicesInDb();
    return !refused;
}

// The linked partition is checked before this one, and neither changes state until both checks are
// done. That way a refusal never leaves one of the pair already armed.
void PartitionHaxp::arm(unsigned char flags)
{
    if (getState() != STATE_DISARM) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't arm partition %s because it's %s.", name(),
                   sec_state_names[getState()]);
        sendUpdateFailed(SEC_REASON_PARTITION_NOT_DISARM, MAX_PARTITION_ID);
        if (Partition *l = gSecurity[linked_]) {
            l->sendUpdateFailed(SEC_REASON_CANT_ARM_LINKED_PART, MAX_PARTITION_ID);
        }
        return;
    }
    // A partition linked to itself is handled as if it had no link, otherwise it would be checked
    // and started twice.
    Partition *l = linked_ != number_ ? gSecurity[linked_] : nullptr;
    if (l != nullptr && l->getState() != STATE_DISARM) {
        l->sendUpdateFailed(SEC_REASON_LINKED_PART_ALREADY_ARM, MAX_PARTITION_ID);
        linked_ = MAX_PARTITION_ID;
        l = nullptr;
    }
    // Leaving out ARM_FLAG_NORMAL is what makes the arm forced: flags 1 is forced, flags 5 (1 + 4)
    // is not. This must come before either isArmAllowed call, which reads the value from the
    // record.
    setForceArm((flags & ARM_FLAG_NORMAL) == 0 ? PANEL_ARM_FORCED : PANEL_ARM_NOT_FORCED);
    if (l != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Arm with linked partiton : trying to %sarm %s",
                   getForceArm() != PANEL_ARM_NOT_FORCED ? "force " : "", l->name());
        l->setForceArm(getForceArm());
        sec_update_state_fail_reason linkedReason = MAX_UPDATE_STATE_FAIL_REASON;
        unsigned char linkedDevice = 0;
        if (!l->isArmAllowed(linkedReason, linkedDevice, flags)) {
            l->sendUpdateFailed(SEC_REASON_CANT_ARM_LINKED_PART, MAX_PARTITION_ID);
            linked_ = MAX_PARTITION_ID;
            l = nullptr;
            // A normal arm takes both partitions or neither. A forced one goes on alone, with the
            // link already dropped.
            if (getForceArm() == PANEL_ARM_NOT_FORCED) {
                sendUpdateFailed(SEC_REASON_CANT_ARM_BECAUSE_LINKED_PART, MAX_PARTITION_ID);
                return;
            }
        }
    }
    sec_update_state_fail_reason reason = MAX_UPDATE_STATE_FAIL_REASON;
    unsigned char deviceId = 0;
    if (!isArmAllowed(reason, deviceId, flags)) {
        sendUpdateFailed(reason, deviceId);
        if (l != nullptr) {
            l->sendUpdateFailed(SEC_REASON_CANT_ARM_LINKED_PART, MAX_PARTITION_ID);
        }
        return;
    }
    if ((flags & ARM_FLAG_IMMEDIATE) != 0) {
        setState(STATE_ARM);
        if (l != nullptr) {
            l->setState(STATE_ARM);
        }
        return;
    }
    setState(STATE_EXIT_TIME);
    startTimer(getExitTime());
    if (l != nullptr) {
        l->setState(STATE_EXIT_TIME);
        // The linked timer uses this partition's exit time, not its own, so both run for the same
        // length.
        static_cast<PartitionHaxp *>(l)->startTimer(getExitTime());
    }
}

// Runs when a forced arm reaches STATE_ARM, which may be a whole exit time after the request. The
// ignore list is emptied and rebuilt from the three lists isArmAllowed kept, less the devices that
// have recovered. A detector open at the request and closed during the exit time is therefore
// watched again. Devices that opened later are not added.
void PartitionHaxp::postForceArmChecks()
{
    if (number_ == PARTITION_FDN) {
        return;
    }
    const shared_memory_s *shm = securityShmem();
    cleanIgnoreList();
    if (shm == nullptr) {
        return;
    }
    openDetectors_.remove_if([](uint8_t g) { return !IsMagnetOpen(g); });
    ignore(openDetectors_);
    tampers_.remove_if([&](uint8_t g) { return shm->Devices[g].status._isTampered == 0; });
    ignore(tampers_);
    supervisionLost_.remove_if([&](uint8_t g) { return shm->Devices[g].status._supervisory != 0; });
    ignore(supervisionLost_);
}

// The record is written even when the state stays the same, but the log line and the announcement
// need a real change. For a forced arm the ignore list is brought up to date before the record
// shows STATE_ARM.
void PartitionHaxp::setState(sec_state next)
{
    if (number_ != PARTITION_FDN && next == STATE_ENTRY_TIME) {
        const uint32_t partition = number_;
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), sizeof partition, MOD_NAME, 113,
                                TOPIC_JSONPROTOCOL, &partition);
    }
    if (next == STATE_ARM && getForceArm() != PANEL_ARM_NOT_FORCED) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updating the ignore list of partition %s.", name());
        postForceArmChecks();
    }
    const sec_state previous = getState();
    record_.state = next;
    writeRecord();
    if (previous == next) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Partition %s : %s -> %s", name(), sec_state_names[previous],
               sec_state_names[next]);
    announceStateChange(next, 0);
}

void PartitionHaxp::setAlarmState()
{
    if (getState() == STATE_ALARM) {
        sendUpdateFailed(SEC_REASON_PARTITION_NOT_ARMED, 0);
        return;
    }
    // One timer serves exit, entry and siren, so a running exit or entry time has to end before
    // the siren time starts.
    timer_.Stop();
    setState(STATE_ALARM);
    // FDN runs no siren time of its own; its state change has already raised the alarm of the
    // first of FULL, DAY and NIGHT that is not disarmed.
    if (number_ == PARTITION_FDN) {
        return;
    }
    const shared_memory_s *shm = securityShmem();
    // The stored delay comes first, then the configured duration: stored 0 with 90 configured
    // gives 90 seconds. If both are 0, or shared memory is absent, the siren gets 1 second.
    uint32_t siren = storedDelay_ != 0 ? storedDelay_ : shm != nullptr ? shm->sound.sound_sirenDuration : 0;
    if (siren == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Internal siren duration is not set - force it to 1s");
        siren = 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Start the %s Siren for %d seconds.", name(), static_cast<int>(siren));
    startTimer(static_cast<uint64_t>(siren) * 1000);
}

void PartitionHaxp::disarm()
{
    if (number_ == PARTITION_SAFETY) {
        if (!SafetyMachine::getInstance().disarmHandler()) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to disarm partition %s because it's already disarm.", name());
            sendUpdateFailed(SEC_REASON_PARTITION_ALREADY_DISARM, static_cast<unsigned char>(number_));
        }
        return;
    }
    timer_.Stop();
    record_.armedAfterAlarm = 0;
    vtldb_updateControlPanelArmAfterAlarm(0, number_);
    // PANIC and 24_HOURS rest in STATE_ARM, so disarming them from an alarm puts them back to
    // armed. When they are already there, the request is refused as already disarmed.
    const sec_state target = number_ == PARTITION_PANIC || number_ == PARTITION_24_HOURS ? STATE_ARM : STATE_DISARM;
    if (target != getState()) {
        setState(target);
        // Must follow setState: with STATE_ARM as the target and a forced arm on record, setState
        // may put devices back on the ignore list.
        cleanIgnoreList();
        linked_ = MAX_PARTITION_ID;
        return;
    }
    if (number_ != PARTITION_FDN) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to disarm partition %s because it's already disarm.", name());
        sendUpdateFailed(SEC_REASON_PARTITION_ALREADY_DISARM, static_cast<unsigned char>(number_));
    }
}

void PartitionHaxp::handleDetections(sec_cmd command)
{
    const sec_state s = getState();
    if (number_ == PARTITION_PANIC && command != SEC_PANIC_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad event %s for partition %s", sec_cmd_names[command], name());
        sendUpdateFailed(SEC_REASON_BAD_SEC_EVENT_FOR_PART, 0);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Event %s on partition %s", sec_cmd_names[command], name());
    std::lock_guard<std::recursive_mutex> lock(Security::lock());
    // Events that reach the default branch leave this true, so they end without a refusal. Only a
    // listed event arriving in the wrong state sends one.
    bool acted = true;
    switch (command) {
    case SEC_DETECTION_WITH_ENTRY_TIME_EVENT:
        acted = s == STATE_ARM;
        if (acted) {
            setState(STATE_ENTRY_TIME);
            startTimer(getEntryTime());
        }
        break;
    case SEC_DETECTION_WALK_THROUGH_EVENT:
        acted = s == STATE_ARM;
        if (acted) {
            setAlarmState();
        }
        break;
    // These also cut a running entry time short and go straight to the alarm, whereas a second
    // entry-time detection during it is refused.
    case SEC_DETECTION_IMMEDIATE_EVENT:
    case SEC_TAMPER_EVENT:
        acted = s == STATE_ARM || s == STATE_ENTRY_TIME;
        if (acted) {
            setAlarmState();
        }
        break;
    case SEC_PANIC_EVENT:
        acted = s != STATE_ALARM;
        if (acted) {
            writeSecurityEventToSystemLog(SEC_PANIC_EVENT, number_, "PANEL");
            setAlarmState();
        }
        break;
    default: // 24 hours and jamming: nothing on this edition
        break;
    }
    if (!acted) {
        sendUpdateFailed(SEC_REASON_PARTITION_NOT_ARMED, 0);
    }
}
