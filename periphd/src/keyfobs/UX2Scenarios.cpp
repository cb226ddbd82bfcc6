// The Ux2 keyfob's button scenarios and the handling of security's answers.
#include "keyfobs/UX2Scenarios.h"

#include "DevMgr.h"
#include "jsonprotocol_vtl.h"
#include "kitcore_time.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlutils_names.h"
#include "vtlutils_syslog.h"

#include <cstring>

namespace {

// Compared with > against whole seconds: an answer at 2 s still counts as prompt, one at 3 s is
// late.
constexpr int64_t kAnswerWindowSec = 2;
// Sender of the arm and disarm records to the JSON module.
constexpr const char *kJsonSender = "UX2";
// The alarm record of a panic: its kind and value for the JSON module.
constexpr uint32_t kPanicAlarmType = 5;
constexpr uint32_t kPanicDeviceStatus = 24;

// The partition of the last exit-time answer, whose late arm answer is still
// reported and shown; -1 none. One value for every Ux2 (the message thread's).
int32_t g_pendingExitPartition = -1;

const shared_memory_s *area()
{
    return vtldb_getSharedMemory();
}

// The keyfob exit time of a partition (the "KF" delay of its group), seconds.
uint8_t keyfobExitTime(uint32_t partition)
{
    // Absent shared memory or a partition beyond the timer groups yields 0, which
    // sendCmdToSecurity turns into an immediate arm.
    const shared_memory_s *a = area();
    return a != nullptr && partition < SECTIMERS_PARTITION_GROUPS ? a->timerDelay.sectimers[partition].KF : 0;
}

// True while the partition is in alarm, and also when it was armed again with the alarm flag still
// set. A partition without a record counts as quiet.
bool inAlarmOrArmedAfterAlarm(uint32_t partition)
{
    const partitioninfo_tbl_t *r = partitionRecord(partition);
    return r != nullptr && (r->state == STATE_ALARM || r->armedAfterAlarm != 0);
}

// The status code of an armed main partition; 0 for the others.
uint8_t armedCode(uint32_t partition)
{
    // The perimeter shares the full code, as there is no code of its own. The 0 of the other
    // partitions makes the arm branch of securtyMngHandler skip both the report and the answer.
    switch (partition) {
    case PARTITION_FULL:
    case PARTITION_PERIMETER:
        return UX2_STATUS_FULL_ARMED;
    case PARTITION_DAY:
        return UX2_STATUS_DAY_ARMED;
    case PARTITION_NIGHT:
        return UX2_STATUS_NIGHT_ARMED;
    default:
        return 0;
    }
}

void alarmEnd(uint32_t partition)
{
    const uint32_t value = partition;
    kfPublish(TOPIC_JSONPROTOCOL, JSON_EVENT_ALARM_CANCEL, &value, sizeof value);
}

} // namespace

// Common path of the arm and disarm buttons. It only sends the request; the keyfob's answer and
// the JSON report follow in securtyMngHandler when security reports the change.
void UX2_scenario::press(KeyFob *keyfob, const char *name, uint32_t scenario, sec_cmd command, sec_partition partition)
{
    // The main hours govern these buttons: zone 2 for the whole disarm, zone 0 for the arms,
    // forced or not.
    const int zone = command == SEC_CMD_DISARM ? 2 : 0;
    if (!utils_isCurrTimeInUserPermitRange(get_time_range(keyfob, zone))) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux2: no security permission for %s", name);
        // A refused press still gets an answer, the present state. Names and command time stay
        // untouched, so a refusal opens no answer window.
        KfStatusLeds(keyfob);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux2: Executing %s", name);
    // Names and time are stored before the request goes out, because securtyMngHandler judges the
    // answer by them: the time opens the 2 s window.
    keyfob->setScenarioNames(scenario);
    keyfob->recordLastCommandTime();
    sendCmdToSecurity(keyfob, command, partition);
    // Clears the current name only. The last arm name has to survive, since the panic alarm answer
    // is recognised by it.
    keyfob->setCurrentScenName(KF_SCEN_NONE);
}

// Answers at once from the partition states. It records no command time, so asking for the status
// neither opens nor prolongs the window for security's answers.
void UX2_StatusScenario::executeScenario(KeyFob *keyfob)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux2: Executing Status");
    keyfob->setCurrentScenName(KF_SCEN_STATUS);
    KfStatusLeds(keyfob);
    keyfob->setCurrentScenName(KF_SCEN_NONE);
}

// Panic is not bound to the permitted hours. The approval is not sent here but when the panic
// partition's alarm state arrives, which securtyMngHandler ties to this press through the last arm
// name set below.
void UX2_PanicScenario::executeScenario(KeyFob *keyfob)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux2: Executing Panic");
    keyfob->setScenarioNames(KF_SCEN_PANIC);
    keyfob->recordLastCommandTime();
    sendCmdToSecurity(keyfob, SEC_PANIC_EVENT, PARTITION_PANIC);
    keyfob->setCurrentScenName(KF_SCEN_NONE);
    writeSecurityEventToSystemLog(SEC_PANIC_EVENT, PARTITION_PANIC, getDeviceTypeName(keyfob->getDeviceType()));
}

std::string UX2_scenario::get_time_range(KeyFob *keyfob, int zone)
{
    const shared_memory_s *a = area();
    const uint8_t user = keyfob->userIndex();
    if (a == nullptr || user >= USERS_RECORDS) {
        return std::string();
    }
    const users_tbl_t &u = a->users[user];
    const char *text = zone == 0   ? u.user_arm_main_hours
                       : zone == 1 ? u.user_arm_perimeter_hours
                       : zone == 2 ? u.user_disarm_main_hours
                                   : u.user_disarm_perimeter_hours;
    // The length is bounded by the field size, so hours that fill the whole field without a
    // terminating zero are still read correctly.
    return std::string(text, strnlen(text, USER_HOURS_SIZE));
}

void UX2_scenario::sendCmdToSecurity(KeyFob *, sec_cmd command, sec_partition partition)
{
    // The back end closes the alarms a disarm ends, before the disarm.
    if (command == SEC_CMD_DISARM_PARTITION && inAlarmOrArmedAfterAlarm(partition)) {
        alarmEnd(partition);
    } else if (command == SEC_CMD_DISARM) {
        // A whole disarm cancels alarms partition by partition. The annex and FDN partitions are
        // left out of the cancel records.
        for (uint32_t p = PARTITION_FULL; p < MAX_PARTITION_ID; ++p) {
            if (p != PARTITION_ANNEX && p != PARTITION_FDN && inAlarmOrArmedAfterAlarm(p)) {
                alarmEnd(p);
            }
        }
    }
    // MAX_PARTITION_ID stands for no linked partition; just the full arm below may replace it.
    uint32_t linked = MAX_PARTITION_ID;
    uint16_t exitTime = 0;
    sec_cmd sent = command;
    // The exit time decides the command: with a KF delay of 30 an arm goes out unchanged with
    // exitTime 30, with 0 it becomes the immediate variant. Disarm and panic skip this block and
    // keep exit time 0.
    if (command == SEC_CMD_ARM_PARTITION || command == SEC_CMD_FORCE_ARM_PARTITION) {
        exitTime = keyfobExitTime(partition);
        if (exitTime == 0) {
            sent = command == SEC_CMD_ARM_PARTITION ? SEC_CMD_ARM_PARTITION_IMMEDIATE
                                                    : SEC_CMD_FORCE_ARM_PARTITION_IMMEDIATE;
        }
        const shared_memory_s *a = area();
        // Full and perimeter travel in one request here, so a failure of the perimeter comes back
        // as SEC_REASON_CANT_ARM_LINKED_PART.
        if (partition == PARTITION_FULL && a != nullptr &&
            a->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm != 0) {
            linked = PARTITION_PERIMETER;
        }
    }
    kfRequestSecurity(partition, linked, sent, exitTime);
    writeSecurityCmdToSystemLog(sent, partition, "UX2");
}

// The first of full, day and night found in alarm, exit time or armed decides the code, so the
// order of the list is the priority. A day partition in exit time already shows as day armed (5).
void UX2_scenario::KfStatusLeds(KeyFob *keyfob)
{
    uint8_t code = UX2_STATUS_DISARMED;
    for (uint32_t p : {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT}) {
        const sec_state s = partitionState(p);
        if (s == STATE_ALARM) {
            code = UX2_STATUS_ALARM;
            break;
        }
        if (s == STATE_EXIT_TIME || s == STATE_ARM) {
            code = armedCode(p);
            break;
        }
    }
    keyfob->statusUpdate(&code);
}

void UX2_scenario::send_arm_event_to_server(KeyFob *keyfob, uint32_t partition, bool fromExitTime)
{
    S_Json_ArmEvent event{};
    event.deviceId = keyfob->getRfId();
    event.deviceType = keyfob->getDeviceType();
    event.partition = partition;
    event.user = keyfob->userIndex();
    // Set for the report made when the exit time starts. The report of the finished arm passes
    // false and so carries 0, which lets the receiver tell the two records of one delayed arm
    // apart.
    event.delayed = fromExitTime && keyfobExitTime(partition) != 0 ? 1 : 0;
    const partitioninfo_tbl_t *r = partitionRecord(partition);
    // Taken from the partition's record, not from the button pressed.
    event.forced = r != nullptr && r->armForced != 0 ? 1 : 0;
    kfPublish(TOPIC_JSONPROTOCOL, JSON_EVENT_ARM, &event, sizeof event, kJsonSender);
}

void UX2_scenario::send_disarm_event_to_server(KeyFob *keyfob, uint32_t partition)
{
    S_Json_ArmEvent event{};
    event.deviceId = keyfob->getRfId();
    event.deviceType = keyfob->getDeviceType();
    event.partition = partition;
    event.user = keyfob->userIndex();
    kfPublish(TOPIC_JSONPROTOCOL, JSON_EVENT_DISARM, &event, sizeof event, kJsonSender);
}

// Turns security's state changes into the status byte for the keyfob and the reports for the JSON
// module. Records shorter than the structure are dropped; of longer ones just the leading part is
// read.
void UX2_scenario::securtyMngHandler(KeyFob *keyfob, uint32_t, uint16_t, uint32_t length, const uint8_t *data)
{
    if (data == nullptr || length < sizeof(Sec_mqtt_output_msg)) {
        return;
    }
    Sec_mqtt_output_msg change;
    std::memcpy(&change, data, sizeof change);
    // With an exit time of 30 s, the exit answer arrives promptly and stores its partition; the
    // arm follows some 30 s later and passes here because the partition matches.
    if (keyfob->secondsSinceLastCommand() > kAnswerWindowSec) {
        // Late: only the arm that ends the exit time the keyfob was shown.
        if (change.updateCode != SECURITY_UPDATE_TO_ARM_STATE_CMD ||
            static_cast<int32_t>(change.partition) != g_pendingExitPartition) {
            return;
        }
        // Cleared at once, so the late arm is accepted a single time.
        g_pendingExitPartition = -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "KeyFob: SecurityResponse state: %x", change.updateCode);
    uint8_t status = 0;
    switch (change.updateCode) {
    case SECURITY_UPDATE_TO_DISARM_STATE_CMD:
        status = UX2_STATUS_DISARMED;
        keyfob->statusUpdate(&status);
        send_disarm_event_to_server(keyfob, change.partition);
        return;
    case SECURITY_UPDATE_TO_ARM_STATE_CMD:
        vtldb_modifyUserInterfaceArmCounter(keyfob->userIndex());
        // The panic partition rests in the armed state, so its arm change marks the end of a
        // disarm and is shown and reported as one.
        if (change.partition == PARTITION_PANIC) {
            status = UX2_STATUS_DISARMED;
            keyfob->statusUpdate(&status);
            send_disarm_event_to_server(keyfob, PARTITION_PANIC);
            return;
        }
        status = armedCode(change.partition);
        if (status != 0) {
            send_arm_event_to_server(keyfob, change.partition, false);
            keyfob->statusUpdate(&status);
        }
        return;
    case SECURITY_UPDATE_TO_EXIT_STATE_CMD:
        if (change.partition > PARTITION_NIGHT) {
            return;
        }
        status = armedCode(change.partition);
        send_arm_event_to_server(keyfob, change.partition, true);
        // Remembered so that the arm at the end of the exit time is still let through after the 2
        // s window.
        g_pendingExitPartition = static_cast<int32_t>(change.partition);
        keyfob->statusUpdate(&status);
        return;
    case SECURITY_UPDATE_TO_ALARM_STATE_CMD:
        // Both conditions are needed: an alarm of another partition, or a panic while this
        // keyfob's last command was something else, must not be confirmed as its own.
        if (change.partition == PARTITION_PANIC && keyfob->getLastArmScenName() == KF_SCEN_PANIC) {
            keyfob->requestApproved(nullptr);
            S_Json_AlarmEvent alarm{};
            alarm.deviceId = keyfob->getRfId();
            alarm.deviceType = keyfob->getDeviceType();
            alarm.partition = PARTITION_PANIC;
            alarm.alarmType = kPanicAlarmType;
            alarm.deviceStatus = kPanicDeviceStatus;
            kfPublish(TOPIC_JSONPROTOCOL, JSON_EVENT_ALARM, &alarm, sizeof alarm);
        }
        return;
    case SECURITY_UPDATE_STATE_FAIL_CMD:
        // Being disarmed already is what the button asked for, so it is answered as success,
        // though with no report since nothing changed.
        if (change.failReason == SEC_REASON_PARTITION_ALREADY_DISARM) {
            status = UX2_STATUS_DISARMED;
            keyfob->statusUpdate(&status);
        } else if (change.failReason == SEC_REASON_CANT_ARM_LINKED_PART) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "UX2: Failed to arm additional partition with double arm");
        } else {
            // Other failures show the state the partitions are really in, not the one requested.
            KfStatusLeds(keyfob);
        }
        return;
    default:
        return;
    }
}
