// The partition rules of the Qub+, Xel and Zep editions: configured exit,
// entry and siren times, the shared exit window, the arm checks in order
// (first refusal wins), linked arming with its result record, the alarm
// memory and the certification rule.

#include "Partition.h"
#include "SafetyMachine.h"
#include "Security.h"
#include "board_seams.h"
#include "logging_vtl.h"
#include "shmem_ignoreLists.h"
#include "shmem_runtimeFlags.h"
#include "shmem_status.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_syslog.h"

// getExitTime opens the window and setState closes it with 0 on a change to any state but
// STATE_EXIT_TIME, whichever partition makes the call.
int64_t PartitionQubp::exit_time_in_progress = 0;

namespace {

int64_t now()
{
    return static_cast<int64_t>(board_time());
}

// The cast is unchecked and holds only while gSecurity contains partitions of this edition. A null
// entry comes back as null, so callers test the result.
PartitionQubp *qubp(uint32_t partition)
{
    return static_cast<PartitionQubp *>(gSecurity[partition]);
}

} // namespace

// The result is in seconds, so callers multiply it before startTimer. This is not a plain read:
// with no window running, it opens one. If 60 seconds are granted at time 1000, the window ends at
// 1060 and a partition asking at 1010 gets 50, which makes partitions armed close together finish
// together.
uint32_t PartitionQubp::getExitTime()
{
    const int64_t t = now();
    if (exit_time_in_progress > t) {
        const uint32_t left = static_cast<uint32_t>(exit_time_in_progress - t);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Exit time in progress for %s. Time left %d sec.", name(),
                   static_cast<int>(left));
        return left;
    }
    const shared_memory_s *shm = securityShmem();
    const uint32_t full = shm != nullptr ? shm->timerDelay.timerDelay_exitTimer : 0;
    const uint32_t partial = shm != nullptr ? shm->timerDelay.timerDelay_partArmExitTimer : 0;
    const uint32_t d = storedDelay_;
    uint32_t exit = 0;
    // The stored delay is used only when it is not 0 and not above the partial exit time. With
    // partial 30 and full 60, a delay of 20 gives 20 everywhere; 0 or 45 gives 30 for DAY, NIGHT
    // and ANNEX, and 60 for the others.
    if (number_ == PARTITION_DAY || number_ == PARTITION_NIGHT || number_ == PARTITION_ANNEX) {
        exit = d == 0 || d > partial ? partial : d;
    } else {
        exit = d != 0 && d <= partial ? d : full;
    }
    exit_time_in_progress = t + exit;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Exit time for %s is %d sec.", name(), static_cast<int>(exit));
    return exit;
}

uint32_t PartitionQubp::getEntryTime()
{
    return getQubpPartitionEntryTime(number_);
}

// Without shared memory the installation counts as incomplete and the arm is refused.
bool PartitionQubp::isArmAllowed_InstallationMode(sec_update_state_fail_reason &reason)
{
    const shared_memory_s *shm = securityShmem();
    if (shm == nullptr || shm->controlPanelStatus.installationCompleteIndication == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't arm partition %s because the CP is in installation mode.", name());
        reason = SEC_REASON_CP_IN_INSTALLATION_MODE;
        return false;
    }
    return true;
}

DeviceList PartitionQubp::searchDevicesSupervisoryLost()
{
    return partitionDevicesSupervisoryLost();
}

// The search runs before the setting is looked at, so lost devices are logged even when they do
// not block arming. With the setting off they are neither refused nor ignored.
bool PartitionQubp::checkIfSupervisoryLost(bool &ignored, sec_update_state_fail_reason &reason, unsigned char &deviceId)
{
    const DeviceList lost = searchDevicesSupervisoryLost();
    const shared_memory_s *shm = securityShmem();
    const bool blocking = shm != nullptr && shm->miscellaneous.miscellaneous_blockarmingifdevicedidnotcommunicate != 0;
    if (!blocking || lost.empty()) {
        return false;
    }
    if (getForceArm() != PANEL_ARM_NOT_FORCED) {
        ignore(lost);
        ignored = true;
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to arm partition %s because at least one device is supervisory lost.",
               name());
    reason = SEC_REASON_DEVICE_SUPERVISORY_LOST;
    deviceId = lost.front();
    return true;
}

// Stops at the first refusal, so the order of the checks decides which reason is reported. The
// forced mode comes from the record, which arm() sets beforehand. Devices ignored before a later
// refusal are not undone here; arm() cleans the lists when it gets false.
bool PartitionQubp::isArmAllowed(sec_update_state_fail_reason &reason, unsigned char &deviceId, unsigned char flags)
{
    deviceId = 0;
    bool ignored = false;
    const bool forced = getForceArm() != PANEL_ARM_NOT_FORCED;
    if (refusedByPanelState(reason, deviceId, true)) {
        return false;
    }
    const DeviceList devices = getDevicesFromPartition();
    // The search covers the panel, not just this partition. Membership only picks the reason
    // below: a detector of this partition gets the more precise one, and any other device the
    // general one.
    const DeviceList tampers = gSecurity.searchDeviceTamperOpened();
    if (!tampers.empty()) {
        if (forced) {
            ignore(tampers);
            ignored = true;
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to arm partition %s because at least one device's tamper is open.",
                       name());
            const uint8_t id = tampers.front();
            bool inPartition = false;
            for (uint8_t g : devices) {
                inPartition = inPartition || g == id;
            }
            reason = IS_RF_DETECTOR_GLOBAL_ID(id) && inPartition ? SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN
                                                                 : SEC_REASON_TAMPER_OPEN;
            deviceId = id;
            return false;
        }
    }
    if (checkIfSupervisoryLost(ignored, reason, deviceId)) {
        return false;
    }
    struct OpenCheck {
        search_open_magnet_options option;
        const char *line;
    };
    // IMMEDIATE detectors must be closed for every arm. The other two kinds are checked only when
    // there is no exit time, so a delayed arm may start with them open. Each line is used as a
    // format string and needs exactly one %s, for the partition's name.
    std::vector<OpenCheck> checks = {{IMMEDIATE, "Unable to arm partition %s because at least one device is open."}};
    if ((flags & ARM_FLAG_IMMEDIATE) != 0) {
        checks.push_back({ENTRY_EXIT, "Unable to arm IMMEDIATE partition %s because at least one device EE is open."});
        checks.push_back(
            {WALK_THROUGH, "Unable to arm IMMEDIATE partition %s because at least one device WT is open."});
    }
    for (const OpenCheck &check : checks) {
        const DeviceList open = searchMagnetsOpen(check.option);
        if (open.empty()) {
            continue;
        }
        if (forced) {
            ignore(open);
            ignored = true;
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, check.line, name());
        reason = SEC_REASON_RFD_OPEN;
        // Sent relative to the detector offset, unlike the tamper and supervision refusals above,
        // which give the global id.
        deviceId = static_cast<unsigned char>(open.front() - RFDETECTORS_GLOBAL_ID_OFFSET);
        return false;
    }
    // Reached with ignored set only on a forced arm. It comes after the loop so that the devices
    // ignored there are counted too.
    if (ignored && IsAllDevicesIgnored()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to arm partition %s because all its devices were ignored.", name());
        reason = SEC_REASON_ALL_DEVICES_IGNORED;
        deviceId = 0;
        return false;
    }
    if (getForceArm() == PANEL_ARM_FORCED && ignored) {
        setForceArm(PANEL_ARM_FORCED_WITH_IGNORED_DEVICES);
    }
    vtldb_saveIgnoredDevicesInDb();
    return true;
}

// Reports the outcome for the pair in one message. The success flag speaks for this partition and
// the linked flag for the other, so an arm that went on without its linked partition sends only
// the first. MAX_UPDATE_STATE_FAIL_REASON stands for no refusal.
void PartitionQubp::sendLinkedPartArmSTatus(bool success, bool linked, sec_update_state_fail_reason own,
                                            sec_update_state_fail_reason linkedReason)
{
    Sec_mqtt_output_msg message{};
    message.partition = number_;
    message.updateCode = SECURITY_UPDATE_LINKED_ARM_STATE_CMD;
    message.failReason = own;
    message.exitTime = getExitTime();
    message.linkedPartition = linked_;
    message.linkedFlags = (success ? SEC_LINKED_FLAG_SUCCESS : 0u) | (linked ? SEC_LINKED_FLAG_LINKED_ARMED : 0u);
    message.linkedFailReason = linkedReason;
    publishUpdate(message);
}

// Checks the linked partition first, then this one, and changes states only after both. Refusals
// go to each partition separately, and the combined result is sent besides when a link is
// involved.
void PartitionQubp::arm(unsigned char flags)
{
    constexpr auto kNoReason = MAX_UPDATE_STATE_FAIL_REASON;
    if (getState() != STATE_DISARM) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't arm partition %s because it's %s.", name(),
                   sec_state_names[getState()]);
        sendUpdateFailed(SEC_REASON_PARTITION_NOT_DISARM, MAX_PARTITION_ID);
        if (Partition *l = gSecurity[linked_]) {
            l->sendUpdateFailed(SEC_REASON_CANT_ARM_LINKED_PART, MAX_PARTITION_ID);
            sendLinkedPartArmSTatus(false, false, SEC_REASON_PARTITION_NOT_DISARM, SEC_REASON_CANT_ARM_LINKED_PART);
        }
        return;
    }
    bool linkDropped = false;
    Partition *l = linked_ != number_ ? gSecurity[linked_] : nullptr;
    if (l != nullptr && l->getState() != STATE_DISARM) {
        l->sendUpdateFailed(SEC_REASON_LINKED_PART_ALREADY_ARM, MAX_PARTITION_ID);
        linked_ = MAX_PARTITION_ID;
        l = nullptr;
        // linked_ has just been cleared, so this flag is what still gets the combined result sent
        // at the end of a delayed arm.
        linkDropped = true;
    }
    setForceArm((flags & ARM_FLAG_NORMAL) == 0 ? PANEL_ARM_FORCED : PANEL_ARM_NOT_FORCED);
    sec_update_state_fail_reason linkedReason = kNoReason;
    if (l != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Arm with linked partiton : trying to %sarm %s",
                   getForceArm() != PANEL_ARM_NOT_FORCED ? "force " : "", l->name());
        l->setForceArm(getForceArm());
        unsigned char linkedDevice = 0;
        if (!l->isArmAllowed(linkedReason, linkedDevice, flags)) {
            if (l->getState() == STATE_DISARM) {
                vtldb_cleanIgnoredDeviceList(l->number());
            }
            l->sendUpdateFailed(linkedReason, linkedDevice);
            // Two reasons do not hold back a normal arm: a linked partition that is empty or whose
            // devices are all ignored is simply left out. Any other reason stops both unless the
            // arm is forced.
            if (getForceArm() == PANEL_ARM_NOT_FORCED && linkedReason != SEC_REASON_EMPTY_PARTITION &&
                linkedReason != SEC_REASON_ALL_DEVICES_IGNORED) {
                sendUpdateFailed(linkedReason, linkedDevice);
                sendLinkedPartArmSTatus(false, false, kNoReason, linkedReason);
                return;
            }
            l = nullptr; // on without it; the link stays stored
        }
    }
    sec_update_state_fail_reason reason = kNoReason;
    unsigned char deviceId = 0;
    if (!isArmAllowed(reason, deviceId, flags)) {
        if (getState() == STATE_DISARM) {
            cleanIgnoreList();
        }
        sendUpdateFailed(reason, deviceId);
        if (l != nullptr) {
            // The linked partition passed its own check, which may have put devices on its ignore
            // list. As it will not be armed now, they are removed again.
            if (l->getState() == STATE_DISARM) {
                vtldb_cleanIgnoredDeviceList(l->number());
            }
            l->sendUpdateFailed(reason, deviceId);
        }
        if (linked_ != MAX_PARTITION_ID) {
            sendLinkedPartArmSTatus(false, false, reason, linkedReason);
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
    const uint32_t exit = getExitTime();
    // Stored before setState because the state-change multicast carries the stored delay;
    // listeners then get the exit time really granted, not the one requested.
    storedDelay_ = static_cast<uint16_t>(exit);
    startTimer(static_cast<uint64_t>(exit) * 1000);
    setState(STATE_EXIT_TIME);
    if (l != nullptr) {
        l->setState(STATE_EXIT_TIME);
        // The window opened above is still running, so this asks for the time left in it, and the
        // linked partition ends its exit time with this one.
        static_cast<PartitionQubp *>(l)->startTimer(static_cast<uint64_t>(l->getExitTime()) * 1000);
    }
    if (linked_ != MAX_PARTITION_ID || linkDropped) {
        sendLinkedPartArmSTatus(true, l != nullptr, kNoReason, linkedReason);
    }
}

// Acts only on the step from exit time to armed, with the certification setting on and an
// entry/exit detector open. It then writes STATE_DISARM straight to the record without going
// through setState, so the usual state announcement is not made and the failure message reports
// the stop. True tells setState to go no further.
bool PartitionQubp::disarmEEOpenMagnetByCertificationReq(sec_state next)
{
    const shared_memory_s *shm = securityShmem();
    if (shm == nullptr || shm->panelParameters.entryExitDeviceAccordingToCertification == 0 || next != STATE_ARM ||
        getState() != STATE_EXIT_TIME || searchMagnetsOpen(ENTRY_EXIT).empty()) {
        return false;
    }
    cleanIgnoreList();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, " STATE EXIT -> STATE DISARM by certification request, magnet open ");
    sendUpdateFailed(SEC_REASON_STOP_EXIT_FOR_CERTIFICATION, static_cast<unsigned char>(number_));
    record_.state = STATE_DISARM;
    writeRecord();
    return true;
}

void PartitionQubp::setAlarmMemory(uint8_t value)
{
    record_.alarmInMemory = value;
    vtldb_updateControlPanelAlarmInMemory(value, number_);
}

void PartitionQubp::setState(sec_state next)
{
    // Cleared before the certification check, so the window is closed even when that check turns
    // the arm into a disarm. Otherwise the next arm would get only what was left of the old
    // window.
    if (next != STATE_EXIT_TIME) {
        exit_time_in_progress = 0;
    }
    if (disarmEEOpenMagnetByCertificationReq(next)) {
        return;
    }
    const sec_state previous = getState();
    record_.state = next;
    writeRecord();
    if (previous == next) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Partition %s : %s -> %s", name(), sec_state_names[previous],
               sec_state_names[next]);
    // The comparison relies on the order of the partition numbers: those after PARTITION_24_HOURS
    // keep no alarm memory here.
    if (next == STATE_ALARM && number_ <= PARTITION_24_HOURS) {
        setAlarmMemory(1);
    }
    announceStateChange(next, MAX_UPDATE_STATE_FAIL_REASON);
}

// A partition already in alarm is left alone without a message, and its siren time is not started
// again.
void PartitionQubp::setAlarmState()
{
    if (getState() == STATE_ALARM) {
        return;
    }
    timer_.Stop();
    setState(STATE_ALARM);
    if (number_ == PARTITION_FDN) {
        return;
    }
    const shared_memory_s *shm = securityShmem();
    // SAFETY has a fixed 180 seconds, the others the configured duration, or 1 second if that is
    // 0. The stored delay plays no part, as arm() keeps the exit time in it.
    uint32_t siren = number_ == PARTITION_SAFETY ? 180 : shm != nullptr ? shm->sound.sound_sirenDuration : 0;
    if (siren == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Internal siren duration is not set - force it to 1s");
        siren = 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Start the %s Siren for %d seconds.", name(), static_cast<int>(siren));
    startTimer(static_cast<uint64_t>(siren) * 1000);
}

void PartitionQubp::stopAlarmTimer()
{
    timer_.Stop();
}

void PartitionQubp::disarm()
{
    // When the safety machine handles the request nothing more is done. Otherwise SAFETY goes on
    // to the common target check below, but skips the timer and alarm memory steps.
    if (number_ == PARTITION_SAFETY && SafetyMachine::getInstance().disarmHandler()) {
        return;
    }
    const sec_state s = getState();
    if (number_ != PARTITION_SAFETY) {
        timer_.Stop();
        // Has to be read before armedAfterAlarm is cleared below. The window is renewed only when
        // none of it is left, so one still running is not extended.
        if ((record_.armedAfterAlarm != 0 || s == STATE_ALARM) && vtldb_getVoiceWindowLeftTime() == 0) {
            vtldb_updateWinOnTimeStampOnEvent(1);
        }
        record_.armedAfterAlarm = 0;
        vtldb_updateControlPanelArmAfterAlarm(0, number_);
        if (number_ != PARTITION_FDN) {
            // Disarming any partition but FDN and SAFETY also clears ANNEX's alarm memory,
            // provided ANNEX itself is disarmed.
            PartitionQubp *annex = qubp(PARTITION_ANNEX);
            if (annex != nullptr && annex->getState() == STATE_DISARM) {
                annex->setAlarmMemory(0);
            }
        }
        // The memory survives the disarm that ends an alarm and goes with the next one. FULL in
        // STATE_ALARM is first disarmed with its memory still 1; a second request finds
        // STATE_DISARM, clears it and is still answered as already disarmed. For 24_HOURS,
        // STATE_ARM is the state of rest.
        if (s == STATE_DISARM || (s == STATE_ARM && number_ == PARTITION_24_HOURS)) {
            setAlarmMemory(0);
        }
    }
    const sec_state target = number_ == PARTITION_PANIC || number_ == PARTITION_24_HOURS ? STATE_ARM : STATE_DISARM;
    if (target != s) {
        setState(target);
        cleanIgnoreList();
        linked_ = MAX_PARTITION_ID;
        return;
    }
    if (number_ != PARTITION_FDN) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to disarm partition %s because it's already disarm.", name());
        sendUpdateFailed(SEC_REASON_PARTITION_ALREADY_DISARM, static_cast<unsigned char>(number_));
    }
}

void PartitionQubp::handleDetections(sec_cmd command)
{
    const sec_state s = getState();
    if (number_ == PARTITION_PANIC && command != SEC_PANIC_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad event %s for partition %s", sec_cmd_names[command], name());
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Event %s on partition %s", sec_cmd_names[command], name());
    std::lock_guard<std::recursive_mutex> lock(Security::lock());
    // Set before the switch, so that a state change made there writes the record with the command
    // that caused it.
    record_.lastDetectionCmd = command;
    const bool armedOrTimed = s == STATE_EXIT_TIME || s == STATE_ARM || s == STATE_ENTRY_TIME;
    switch (command) {
    case SEC_DETECTION_WITH_ENTRY_TIME_EVENT:
        if (s == STATE_ARM) {
            setState(STATE_ENTRY_TIME);
            startTimer(getEntryTime());
        }
        break;
    case SEC_DETECTION_WALK_THROUGH_EVENT:
        if (s == STATE_ARM) {
            setAlarmState();
        }
        break;
    case SEC_DETECTION_IMMEDIATE_EVENT: {
        const shared_memory_s *shm = securityShmem();
        // Under the certification setting an immediate detection during the exit time stops the
        // arming and raises no alarm. Without it, the same detection sets off the alarm.
        if (s == STATE_EXIT_TIME && shm != nullptr &&
            shm->panelParameters.entryExitDeviceAccordingToCertification != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       " STATE EXIT -> STATE DISARM by certification request, immediate dtetection ");
            sendUpdateFailed(SEC_REASON_STOP_EXIT_FOR_CERTIFICATION, static_cast<unsigned char>(number_));
            disarm();
        } else if (armedOrTimed) {
            setAlarmState();
        }
        break;
    }
    case SEC_TAMPER_EVENT:
        if (armedOrTimed) {
            setAlarmState();
        } else if (Partition *fdn = gSecurity[PARTITION_FDN]) {
            // A tamper on a partition that is not armed still counts if FDN is armed or timing.
            // Raising FDN's alarm then carries over to the first of FULL, DAY and NIGHT that is
            // not disarmed.
            const sec_state f = fdn->getState();
            if (f == STATE_EXIT_TIME || f == STATE_ARM || f == STATE_ENTRY_TIME) {
                fdn->setAlarmState();
            }
        }
        break;
    // These need no arming: even a disarmed partition goes to alarm, unless it is there already.
    case SEC_DETECTION_24_HOURS_EVENT:
    case SEC_DETECTION_JAMMING_EVENT:
        if (s != STATE_ALARM) {
            setAlarmState();
        }
        break;
    case SEC_PANIC_EVENT:
        // Logged for each panic event, including those that arrive while the alarm is already on.
        writeSecurityEventToSystemLog(SEC_PANIC_EVENT, number_, "PANEL");
        if (s != STATE_ALARM) {
            setAlarmState();
        }
        break;
    default:
        break;
    }
}
