// Disarm by tag.
#include "tag_readers/TrTagScenario.h"

#include "DevMgr.h"
#include "DeviceDB.h"
#include "SecurityMdl/SecurityMdl.h"
#include "common_vtl.h"
#include "db_UserInterfaces.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "outputs/Danalock.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_syslog.h"

namespace {

constexpr uint16_t kSession = 4095;
// Value of the panel's tag blocking parameter that switches the block off.
constexpr int16_t kNoTagBlocking = 15;
// Length of the block after a tag, 1.2 s. The panel parameter decides whether the block is
// started, not how long it lasts.
constexpr long kDisarmTagBlockMs = 1200;
constexpr uint32_t kUacAccessFromDisarm = 1;
constexpr uint32_t kVideoDisarmed = 11;
constexpr uint32_t kVideoAccess = 19;
constexpr uint16_t kAlarmCancelReport = 112; // "Process/JsonProtocol": a partition's alarm was cancelled
constexpr uint16_t kStopAllSirens = 1;       // "Multicast/SIRENS_TOPIC"
constexpr uint8_t kInitiatorTagReaderAuthenticated = 2;

// Mask of one partition in pendingPartitions: partition number 3 gives 0x8. The number must stay
// below 32.
uint32_t bit(sec_partition p)
{
    return 1u << p;
}

// These partitions go back to arm after a disarm, so their answers are taken in
// SecurityUpdateToArmResponse, while the others are answered in SecurityUpdateToDisarmResponse.
bool isEmergency(sec_partition p)
{
    return p == PARTITION_24_HOURS || p == PARTITION_SAFETY || p == PARTITION_PANIC;
}

// Points into shared memory, so each call sees the current state and not a snapshot. The index is
// not checked: pass a real partition, not the MAX_PARTITION_ID that stands for a general disarm
// below.
const partitioninfo_tbl_t *recordOf(sec_partition p)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area == nullptr ? nullptr : &area->controlPanelStatus.partitions[p];
}

// Without shared memory a partition reads as disarmed, so no disarm is derived from it.
sec_state stateOf(sec_partition p)
{
    const partitioninfo_tbl_t *r = recordOf(p);
    return r == nullptr ? STATE_DISARM : static_cast<sec_state>(r->state);
}

// True for a partition that is armed again but still carries the flag of an earlier alarm. One
// that is in alarm now gives false, so callers can treat the two cases apart.
bool armedAfterAlarm(sec_partition p)
{
    const partitioninfo_tbl_t *r = recordOf(p);
    return r != nullptr && r->state == STATE_ARM && r->armedAfterAlarm != 0;
}

// Every state other than disarmed counts, so a partition in alarm is also armed here.
bool armed(sec_partition p)
{
    return stateOf(p) != STATE_DISARM;
}

// Security level of a user row, or -1 when there is none to read. Row 0 is refused as well, since
// 0 is used for "no user" throughout this scenario.
int levelOf(int userInterface)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area == nullptr || userInterface <= 0 || userInterface >= USERINTERFACES_RECORDS
               ? -1
               : area->userInterfaces[userInterface].userInterfaces_securityLevel;
}

void publishAlarmCancel()
{
    const uint32_t partition = PARTITION_PANIC;
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), sizeof partition, MOD_NAME,
                                           kAlarmCancelReport, TOPIC_JSONPROTOCOL, &partition);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The alarm-cancel report was not published (%d)", rc);
    }
}

} // namespace

// ---- Start -----------------------------------------------------------------------------------

int TrTagScenario::StartScenario(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Class name [%d]\n", scenarioName);
    int userInterface = 0;
    // The tag is validated before the block is checked, so the log line shows the result of a
    // blocked presentation too.
    const int result = IsTagValid(reader, reader.lastTagSerial, userInterface);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Tag Scenario sn[%lld] valid[%d]\n",
               static_cast<long long>(reader.lastTagSerial), result);
    // This check has to come before the timer is started below, or each tag would block itself.
    // With a tag at 0 ms, a second one at 800 ms is dropped without restarting the timer, and one
    // at 1300 ms is handled.
    if (TagReader::isRunning(*reader.tagBlockTimer)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TAG is blocked value[%d]!\n",
                   static_cast<int>(reader.tagBlockTimer->GetInterval()));
        return -1;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    // The block is started before the result is looked at, so an unknown tag blocks the reader as
    // well.
    if (area != nullptr && area->panelParameters.panel_efmLq5_tagBlockingPeriod != kNoTagBlocking) {
        StartDisarmTagBlockTimeout(reader);
    }
    DisarmAllowedPartitions(reader, result, userInterface);
    return 0;
}

void TrTagScenario::StartDisarmTagBlockTimeout(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start Block Timer to [%d] value", static_cast<int>(kDisarmTagBlockMs));
    startTimer(*reader.tagBlockTimer, kDisarmTagBlockMs);
}

int TrTagScenario::IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TrTagScenario::IsTagValid [%lld]\n", static_cast<long long>(tagSerial));
    // Stays 0 for an unknown tag and for a user who may only arm; the other results hand the
    // user's row to the caller.
    userInterface = 0;
    const int id = IsTagLearnedAndActive(reader, tagSerial);
    if (id < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG NOT VALID(not found)");
        return TR_TAG_NOT_VALID;
    }
    switch (levelOf(id)) {
    case USERINTERFACE_LEVEL_FULL_ARM:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Tag full arm only.\n");
        return TR_TAG_VALID_FULL_ARM_ONLY;
    case USERINTERFACE_LEVEL_ACCESS_ONLY:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Tag access only.\n");
        userInterface = id;
        return TR_TAG_ACCESS_ONLY;
    case USERINTERFACE_LEVEL_PERIMETER:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Tag perimeter only.\n");
        userInterface = id;
        return TR_TAG_PERIMETER_ONLY;
    case USERINTERFACE_LEVEL_ANNEX:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Tag annex only.\n");
        userInterface = id;
        return TR_TAG_ANNEX_ONLY;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Tag full+perimeter disarm.\n");
        userInterface = id;
        return TR_TAG_DISARM_FULL_AND_PERIMETER;
    }
}

// ---- The decision ----------------------------------------------------------------------------

bool TrTagScenario::IsInAlarmOrAfterAlarm(TagReader &, int result)
{
    // The flag counts here in whatever state the partition is, unlike in armedAfterAlarm, which
    // also wants it armed.
    const auto counts = [](sec_partition p) {
        const partitioninfo_tbl_t *r = recordOf(p);
        return r != nullptr && (r->state == STATE_ALARM || r->armedAfterAlarm != 0);
    };
    const auto any = [&](std::initializer_list<sec_partition> list) {
        for (sec_partition p : list) {
            if (counts(p)) {
                return true;
            }
        }
        return false;
    };
    // Only partitions this result may disarm are looked at: for a perimeter user an alarm in the
    // full partition gives false, so the tag does not cancel it.
    switch (result) {
    case TR_TAG_DISARM_FULL_AND_PERIMETER:
        return any({PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT, PARTITION_PERIMETER, PARTITION_24_HOURS,
                    PARTITION_SAFETY, PARTITION_PANIC});
    case TR_TAG_PERIMETER_ONLY:
        return counts(PARTITION_PERIMETER);
    case TR_TAG_ANNEX_ONLY:
        return counts(PARTITION_ANNEX);
    case TR_TAG_DISARM_MAIN_PARTITIONS_ONLY:
        return any(
            {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT, PARTITION_24_HOURS, PARTITION_SAFETY, PARTITION_PANIC});
    default:
        return false;
    }
}

// Remembers the request for the system log and publishes it, but sets no pending bit. The answer
// is ignored unless the caller has set the bit itself, as disarmOne does.
void TrTagScenario::sendRequest(TagReader &, sec_cmd command, sec_partition p)
{
    m_record.command = command;
    m_record.partition = p;
    SecurityMdl::publishSecurityInput(p, command);
}

// The bits are passed apart from the partition because one general disarm can bring several
// answers. They are added before the request is published, so an answer finds its bit set, and
// they are ORed in to keep those of earlier requests.
void TrTagScenario::fullAndPerimeterDisarmHandler(TagReader &reader, Sec_input_msg &record, sec_cmd command,
                                                  sec_partition p, uint32_t bits)
{
    record.command = command;
    record.partition = p;
    pendingPartitions |= bits;
    SecurityMdl::publishSecurityInput(p, command);
    storeInitiator(reader);
}

// Does nothing unless an alarm was found before the first request went out. Otherwise the
// cancellation is reported through the overridable hook.
void TrTagScenario::AlarmDismissHandler(bool anyAlarm, TagReader &reader, sec_cmd command, sec_partition p,
                                        const sec_state (&states)[MAX_PARTITION_ID])
{
    if (!anyAlarm) {
        return;
    }
    OnAlarmCancellation(reader, command, p, states);
    vtldb_updateWinOnTimeStampOnEvent(1);
}

// A running alarm is disarmed and its answer awaited, and requestSent tells the caller so. A
// partition that merely carries the after-alarm flag leaves requestSent untouched.
void TrTagScenario::HandlePartition24HoursAlarmed(TagReader &reader, bool &requestSent)
{
    if (stateOf(PARTITION_24_HOURS) == STATE_ALARM) {
        requestSent = true;
        fullAndPerimeterDisarmHandler(reader, m_record, SEC_CMD_DISARM_PARTITION, PARTITION_24_HOURS,
                                      bit(PARTITION_24_HOURS));
    } else if (armedAfterAlarm(PARTITION_24_HOURS)) {
        // Its disarm clears the flag; no answer is awaited.
        sendRequest(reader, SEC_CMD_DISARM_PARTITION, PARTITION_24_HOURS);
        reader.armSentByMe = false;
        // Lets DisarmAllowedPartitions give the good-disarm beeps even when there turns out to be
        // nothing else to disarm.
        mArmAfterAlarmFlagsCleared = true;
    }
}

int TrTagScenario::HandlePartitionPanicSafteyAlarmed(TagReader &reader, bool &requestSent)
{
    sendRequest(reader, SEC_CMD_DISARM_PARTITION, PARTITION_SAFETY);
    const bool panicAlarm = stateOf(PARTITION_PANIC) == STATE_ALARM;
    if (panicAlarm) {
        publishAlarmCancel();
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending %s to %s", "SEC_CMD_DISARM_PARTITION", "PARTITION_PANIC");
        fullAndPerimeterDisarmHandler(reader, m_record, SEC_CMD_DISARM_PARTITION, PARTITION_PANIC,
                                      bit(PARTITION_PANIC));
    }
    if (stateOf(PARTITION_SAFETY) == STATE_ALARM) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending %s to %s", "SEC_CMD_DISARM_PARTITION", "PARTITION_SAFETY");
        requestSent = true;
        fullAndPerimeterDisarmHandler(reader, m_record, SEC_CMD_DISARM_PARTITION, PARTITION_SAFETY,
                                      bit(PARTITION_SAFETY));
    }
    // requestSent may already be true from the 24-hour handler, which therefore has to run first.
    // The after-alarm flags are cleared here only when no emergency partition is being disarmed
    // because of a running alarm.
    if (!panicAlarm && !requestSent) {
        if (armedAfterAlarm(PARTITION_PANIC)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending %s to security to clear PANIC Arm-After-Alarm flag",
                       "SEC_CMD_DISARM_PARTITION");
            publishAlarmCancel();
            sendRequest(reader, SEC_CMD_DISARM_PARTITION, PARTITION_PANIC);
            reader.armSentByMe = false;
            mArmAfterAlarmFlagsCleared = true;
        }
        if (armedAfterAlarm(PARTITION_SAFETY)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending %s to security to clear SAFETY Arm-After-Alarm flag",
                       "SEC_CMD_DISARM_PARTITION");
            sendRequest(reader, SEC_CMD_DISARM_PARTITION, PARTITION_SAFETY);
            reader.armSentByMe = false;
            mArmAfterAlarmFlagsCleared = true;
        }
    } else {
        // Reached for a 24-hour alarm too, whose handler does not set this mark itself.
        reader.disarmSentByMe = true;
    }
    return 0;
}

void TrTagScenario::DisarmAllowedPartitions(TagReader &reader, int result, int userInterface)
{
    reader.disarmSentByMe = false;
    mArmAfterAlarmFlagsCleared = false;
    // Taken before any request is published, so the cancellation hook gets the states as they were
    // when the tag was shown, even if security has changed them since.
    sec_state states[MAX_PARTITION_ID];
    for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
        states[p] = stateOf(static_cast<sec_partition>(p));
    }
    // Also worked out before the first request, because a disarm may end the alarm or clear the
    // flag it looks for.
    const bool anyAlarm = IsInAlarmOrAfterAlarm(reader, result);
    reader.inAlarmAtDisarm = anyAlarm;
    const shared_memory_s *area = vtldb_getSharedMemory();
    const uint8_t rfId = reader.getRfId();
    // These results leave before the pending bits are reset, so a refused tag does not disturb
    // answers that another reader sharing this object still waits for.
    if (result == TR_TAG_NOT_VALID || result == TR_TAG_VALID || result == TR_TAG_NOT_ALLOWED_NOW) {
        OnUserHasNoDisarmPermission(reader, static_cast<E_TR_TagValidationResult_tag>(result), userInterface);
        StopScenario(reader, true);
        return;
    }
    // Clears what an earlier run left behind. It must stay ahead of the handlers below, which add
    // their bits to this value.
    pendingPartitions = 0;
    disarmAcknowledged = false;
    reportEmergencyDisarm = false;
    m_record = Sec_input_msg{};
    if (getProductCodename() == 3 && vtlutils_isSafetyEventInProgress()) {
        MESSENGER_SendUCCEvent(0, 2, 1, 0, kSession);
        // Sent without a pending bit and without touching requestSent, so it does not count as a
        // disarm the user waits for.
        sendRequest(reader, SEC_CMD_DISARM_PARTITION, PARTITION_SAFETY);
    }
    bool requestSent = false;
    bool nothingToDisarm = false;
    // The one partition of a perimeter or annex user: its answer is awaited.
    const auto disarmOne = [&](sec_partition p) {
        // sendRequest sets no bit, so it is set here, before the request goes out. A plain
        // assignment is enough because a single partition is involved.
        pendingPartitions = bit(p);
        AlarmDismissHandler(anyAlarm, reader, SEC_CMD_DISARM_PARTITION, p, states);
        sendRequest(reader, SEC_CMD_DISARM_PARTITION, p);
        reader.disarmSentByMe = true;
    };
    switch (result) {
    case TR_TAG_VALID_FULL_ARM_ONLY:
        // May arm, never disarm: red while anything is armed or in alarm.
        if (!IsPanelInDisarmNotEmergemcyPartitions() || IsPanelInAlarm()) {
            AccessRedLed(area, rfId);
        } else {
            AccessGreenLed(area, rfId);
        }
        // Nothing was asked of security, so the scenario ends at once and no answer timeout is
        // started.
        StopScenario(reader, true);
        return;
    case TR_TAG_DISARM_FULL_AND_PERIMETER:
    case TR_TAG_DISARM_MAIN_PARTITIONS_ONLY: {
        HandlePartition24HoursAlarmed(reader, requestSent);
        HandlePartitionPanicSafteyAlarmed(reader, requestSent);
        // Allows one disarm event for the emergency partitions. It is withdrawn further down when
        // a main or perimeter disarm follows, as that one is reported by its own answer.
        reportEmergencyDisarm = requestSent;
        const bool f = armed(PARTITION_FULL);
        const bool d = armed(PARTITION_DAY);
        const bool n = armed(PARTITION_NIGHT);
        // A user limited to the main partitions leaves an armed perimeter as it is.
        const bool per = result == TR_TAG_DISARM_FULL_AND_PERIMETER && armed(PARTITION_PERIMETER);
        sec_cmd command = SEC_CMD_DISARM_PARTITION;
        sec_partition target = MAX_PARTITION_ID;
        uint32_t bits = 0;
        if (f || d || n) {
            // The first armed one of full, day and night is taken. Full and perimeter armed give
            // one general SEC_CMD_DISARM with two bits, so two answers are awaited; night alone
            // gives SEC_CMD_DISARM_PARTITION for night with one bit.
            const sec_partition main = f ? PARTITION_FULL : d ? PARTITION_DAY : PARTITION_NIGHT;
            if (per) {
                command = SEC_CMD_DISARM;
                target = MAX_PARTITION_ID;
                bits = bit(main) | bit(PARTITION_PERIMETER);
            } else {
                target = main;
                bits = bit(main);
            }
        } else if (per) {
            target = PARTITION_PERIMETER;
            bits = bit(PARTITION_PERIMETER);
        }
        if (bits != 0) {
            // The cancellation is reported ahead of the disarm that ends the alarm.
            AlarmDismissHandler(anyAlarm, reader, command, target, states);
            fullAndPerimeterDisarmHandler(reader, m_record, command, target, bits);
            requestSent = true;
            reader.disarmSentByMe = true;
            reportEmergencyDisarm = false;
        }
        // True only if emergency partitions alone were disarmed, since the block above clears it.
        // The cancellation is thus reported once per tag, with no single partition named.
        if (reportEmergencyDisarm) {
            AlarmDismissHandler(anyAlarm, reader, SEC_CMD_DISARM, MAX_PARTITION_ID, states);
        }
        // Clearing after-alarm flags does not set requestSent, so a tag that did no more than that
        // counts as finding everything disarmed.
        nothingToDisarm = !requestSent;
        break;
    }
    case TR_TAG_PERIMETER_ONLY:
        // Unlike the annex below, a perimeter that is already disarmed is answered locally,
        // without asking security.
        if (!armed(PARTITION_PERIMETER)) {
            nothingToDisarm = true;
            break;
        }
        disarmOne(PARTITION_PERIMETER);
        break;
    case TR_TAG_ANNEX_ONLY:
        // Sent whether the annex is armed or not: its answer decides.
        disarmOne(PARTITION_ANNEX);
        break;
    case TR_TAG_ACCESS_ONLY:
        // Grants access without any disarm request, so there is no answer to wait for.
        OnUserHasAccessOnlyPermission(reader, TR_TAG_ACCESS_ONLY, userInterface);
        StopScenario(reader, true);
        return;
    default:
        break;
    }
    // Example: the 24-hour partition is armed after an alarm and all else is disarmed. Its flag is
    // cleared, requestSent stays false, and the user gets the already-disarmed answer followed by
    // the good-disarm beeps.
    if (nothingToDisarm) {
        OnPartitionsAlreadyDisarmed(reader, static_cast<E_TR_TagValidationResult_tag>(result), userInterface);
        StopScenario(reader, true);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mArmAfterAlarmFlagsCleared [%d]", mArmAfterAlarmFlagsCleared);
        if (mArmAfterAlarmFlagsCleared) {
            GoodDisarmBeeps(reader, area, rfId);
        }
        return;
    }
    // One line per tag: a 24-hour disarm followed by one of the full partition is logged as the
    // latter, because each request overwrites the record.
    writeSecurityCmdToSystemLog(m_record.command, m_record.partition, "TAG READER");
    // Bounds the wait: if security stays silent, SecurityAnswerTimedOut drops the pending bits and
    // shows the refusal.
    StartSecurityAnswerTimeout(reader);
}

// ---- Security's answers -------------------------------------------------------------------------

int TrTagScenario::SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrTagScenario: SecurityUpdateToDisarmResponse");
    const int userInterface = IsTagLearnedAndActive(reader, reader.lastTagSerial);
    reader.exitBeepsPlayed = false;
    // A disarm this scenario did not ask for, or whose bit is already cleared, ends here without
    // event or beep.
    if ((pendingPartitions & bit(p)) == 0) {
        return 0;
    }
    disarmAcknowledged = true;
    // The user lookup is negative for a tag that is no longer learned or active, and the event
    // then carries user 0.
    SendDisarmEventMessageToServer(reader, ConvertScenarioToPoseseArmActionType(p), std::max(userInterface, 0), p);
    pendingPartitions &= ~bit(p);
    // With full and perimeter awaited, the first answer sends its event and leaves one bit; the
    // second sends its own, empties the mask and brings the beeps, the lock command and the end of
    // the scenario.
    if (pendingPartitions == 0) {
        SendDisarmSuccessMessageToDevice(reader, p);
        reader.armSentByMe = false;
        if (reader.isAuthenticationMode()) {
            sendCmdToDanalock(reader, p);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Not sending command to Danalock because TagReader [%d] is not authenticated!",
                       reader.getRfId());
        }
        // A video is requested only when a user is returned; 0 or less means there is none to link
        // it to.
        const int attended = getLastTagUserIdIfAttended(reader);
        if (attended > 0) {
            takeLinkedVideo(reader, kVideoDisarmed, attended);
        }
        StopScenario(reader, true);
    } else if (p == PARTITION_PERIMETER && reader.isAuthenticationMode() && isDlckTruxOnlyPerimeterDisarm(reader)) {
        // Other partitions are still awaited, but the linked door belongs to the perimeter alone,
        // so the lock need not wait for them.
        sendCmdToDanalock(reader, p);
    }
    return 0;
}

int TrTagScenario::SecurityUpdateToArmResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrTagScenario: SecurityUpdateToArmResponse Partition[%d]", p);
    // The main, perimeter and annex partitions going to arm are no answer to a disarm.
    if (!isEmergency(p)) {
        return 0;
    }
    // A disarmed 24-hour, safety or panic partition returns to arm.
    if ((pendingPartitions & bit(p)) != 0) {
        disarmAcknowledged = true;
        // SendDisarmEventMessageToServer drops this event unless reportEmergencyDisarm is still
        // set, so the partitions share one report. User 0 is passed.
        SendDisarmEventMessageToServer(reader, ConvertScenarioToPoseseArmActionType(p), 0, p);
        pendingPartitions &= ~bit(p);
        if (pendingPartitions == 0) {
            GoodDisarmBeeps(reader, vtldb_getSharedMemory(), reader.getRfId());
            reader.armSentByMe = false;
            StopScenario(reader, true);
        }
    }
    // Reset for any emergency partition that arms, awaited or not.
    reader.exitBeepsPlayed = false;
    return 0;
}

int TrTagScenario::SecurityUpdateFailAlreadyDisarmedResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrTagScenario: SecurityUpdateFailAlreadyDisarmedResponse");
    if (pendingPartitions == 0) {
        return 0;
    }
    // Clearing a bit that is not set changes nothing, so an answer for another partition cannot
    // end the wait.
    pendingPartitions &= ~bit(p);
    if (pendingPartitions != 0) {
        return 0;
    }
    // One real disarm is enough for success. If full was disarmed and perimeter then answers that
    // it already was, the user gets the good beeps; if both answer that way, the already-disarmed
    // signal.
    if (disarmAcknowledged) {
        SendDisarmSuccessMessageToDevice(reader, p);
        reader.armSentByMe = false;
    } else {
        SendDisarmFailedAlreadyDisarmedMessageToDevice(reader);
    }
    StopScenario(reader, true);
    return 0;
}

int TrTagScenario::SecurityAnswerTimedOut(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "TrTagScenario: no answer of security for partitions [0x%x]", pendingPartitions);
    // With the mask empty, an answer that comes late finds no bit and is ignored by the handlers
    // above.
    pendingPartitions = 0;
    disarmAcknowledged = false;
    reportEmergencyDisarm = false;
    // The refusal of a disarm, as for a user who may not disarm now.
    const int userInterface = IsTagLearnedAndActive(reader, reader.lastTagSerial);
    // A tag no longer learned gives a negative row, passed on as 0, so the reader signals a tag
    // without a user.
    OnUserHasNoDisarmPermission(reader, TR_TAG_NOT_ALLOWED_NOW, std::max(userInterface, 0));
    reader.disarmSentByMe = false;
    StopScenario(reader, true);
    return 0;
}

// ---- The Lq5's answers to the user ------------------------------------------------------------

int TrTagScenario::SendDisarmEventMessageToServer(TagReader &reader, ArmActionType code, int userInterface,
                                                  sec_partition p)
{
    // For emergency partitions the flag works as a one-time permit, used up below. With 24-hour
    // and safety both in alarm, the first answer is reported and the second is not.
    if (isEmergency(p) && !reportEmergencyDisarm) {
        return 0;
    }
    MESSENGER_SendUCUEvent(reader.getGlobalId(), code, static_cast<uint32_t>(userInterface), kSession);
    reportEmergencyDisarm = false;
    return 0;
}

int TrTagScenario::SendDisarmSuccessMessageToDevice(TagReader &reader, sec_partition)
{
    return GoodDisarmBeeps(reader, vtldb_getSharedMemory(), reader.getRfId());
}

int TrTagScenario::SendDisarmFailedAlreadyDisarmedMessageToDevice(TagReader &reader)
{
    return AlreadyDisarm(vtldb_getSharedMemory(), reader.getRfId());
}

int TrTagScenario::OnUserHasNoDisarmPermission(TagReader &reader, E_TR_TagValidationResult_tag, int userInterface)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    // A user who may arm but not disarm gets green and not the refusal beeps. An unknown tag comes
    // with user 0, has no level and takes the beeps, whose last argument tells whether there is a
    // user.
    if (levelOf(userInterface) == USERINTERFACE_LEVEL_FULL_ARM) {
        return AccessGreenLed(area, reader.getRfId());
    }
    return TagNotValidBeeps(area, reader.getRfId(), userInterface != 0);
}

int TrTagScenario::OnUserHasAccessOnlyPermission(TagReader &reader, E_TR_TagValidationResult_tag, int userInterface)
{
    // The access is reported and shown green first; the linked video is extra and depends on an
    // authenticated user being found.
    MESSENGER_SendUACEvent(reader.getGlobalId(), kUacAccessFromDisarm, static_cast<uint32_t>(userInterface), kSession);
    AccessGreenLed(vtldb_getSharedMemory(), reader.getRfId());
    const int attended = getLastTagUserIdIfAuth(reader);
    if (attended > 0) {
        takeLinkedVideo(reader, kVideoAccess, attended);
    }
    return 0;
}

int TrTagScenario::OnPartitionsAlreadyDisarmed(TagReader &reader, E_TR_TagValidationResult_tag, int userInterface)
{
    // With everything already disarmed no answer of security will come, so the linked door has to
    // be unlocked from here.
    sendUnlockToConnectedDanalock(reader, userInterface);
    AlreadyDisarm(vtldb_getSharedMemory(), reader.getRfId());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "STOPING SIRENS");
    // The message number alone is the command, so the payload is empty.
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MULTICAST_SIRENS_TOPIC), 0, MOD_NAME, kStopAllSirens,
                                           TOPIC_MULTICAST_SIRENS_TOPIC, nullptr);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The sirens' stop was not published (%d)", rc);
    }
    return 0;
}

// Base answer: one cancel event, whichever partition was in alarm. The command, partition and
// states are passed for overriding scenarios.
int TrTagScenario::OnAlarmCancellation(TagReader &reader, sec_cmd, sec_partition, const sec_state (&)[MAX_PARTITION_ID])
{
    MESSENGER_SendUCCEvent(reader.getGlobalId(), 1, 1, 0, kSession);
    return 0;
}

// ---- The linked door lock ---------------------------------------------------------------------

void TrTagScenario::sendUnlockToConnectedDanalock(TagReader &reader, int userInterface)
{
    // Each condition that fails ends the method without an unlock: authentication mode, a linked
    // lock, a door magnet known to the registry, a valid user row, and that user's permission for
    // the lock.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrTagScenario::sendUnlockToConnectedDanalock");
    if (!reader.isAuthenticationMode()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Not sending command to Danalock because TagReader [%d] is not authenticated!",
                   reader.getRfId());
        return;
    }
    const tagreaders_tbl_t *record = reader.readerRecord();
    DeviceDB *registry = DevMgr::m_deviceDb;
    if (record == nullptr || registry == nullptr) {
        return;
    }
    const uint8_t lockId = record->tagReaders_linkedDanalockForUnlock;
    Danalock *lock = dynamic_cast<Danalock *>(registry->getDeviceById(lockId, RF_API_DEV_TYPE_DANALOCK));
    // Lock id 0 means no link. The pointer is null both for an id the registry does not hold and
    // for a device of another class.
    if (lockId == 0 || lock == nullptr) {
        return;
    }
    const rfoutputs_tbl_t *output = outputRecord(lockId);
    const uint8_t magnet = output == nullptr ? 0 : output->rfOutputs_dlck_linkedMagnet;
    // The lock record must name a magnet and the registry must hold it; otherwise the lock is left
    // alone.
    if (magnet == 0 || registry->getDeviceById(magnet, RF_API_DEV_TYPE_TRUX) == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "linkedMagnet not exist for Danalock [%d]", lockId);
        return;
    }
    if (userInterface <= 0 || userInterface >= USERINTERFACES_RECORDS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid userId");
        return;
    }
    if (!lock->checkUserPermissions(static_cast<uint32_t>(levelOf(userInterface)))) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrTagScenario - Sending unlock command to Danalock Index [%d]", lockId);
    // The user is recorded as initiator before the command goes out.
    vtldb_setArmDisarmInitiator(static_cast<uint32_t>(userInterface), kInitiatorTagReaderAuthenticated);
    lock->sendLockUnlockCmd(false);
}

// A missing link, lock, output record or magnet gives false, and the lock command then waits for
// the last disarm answer.
bool TrTagScenario::isDlckTruxOnlyPerimeterDisarm(TagReader &reader)
{
    const tagreaders_tbl_t *record = reader.readerRecord();
    if (record == nullptr || record->tagReaders_linkedDanalockForUnlock == 0 || DevMgr::m_deviceDb == nullptr ||
        DevMgr::m_deviceDb->getDeviceById(record->tagReaders_linkedDanalockForUnlock, RF_API_DEV_TYPE_DANALOCK) ==
            nullptr) {
        return false;
    }
    const rfoutputs_tbl_t *output = outputRecord(record->tagReaders_linkedDanalockForUnlock);
    if (output == nullptr || output->rfOutputs_dlck_linkedMagnet == 0) {
        return false;
    }
    // The record holds the magnet's own index, while the lookup takes a global id, hence the
    // detector offset.
    const std::vector<devicePartitionInformation_t> partitions = Device::GetDevicePartitionStateAndId(
        static_cast<uint8_t>(RFDETECTORS_GLOBAL_ID_OFFSET + output->rfOutputs_dlck_linkedMagnet));
    // A door that also belongs to another partition, such as full, gives two entries and false:
    // unlocking on the perimeter's answer alone would open it while the other may still be armed.
    return partitions.size() == 1 && partitions[0].partition == PARTITION_PERIMETER;
}
