// The Ux3 keyfob's button scenarios and the handling of security's answers.
#include "keyfobs/UX3Scenarios.h"

#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "frontd_vtl.h"
#include "kitcore_state.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_syslog.h"

#include <cstring>

namespace {

// The station's session of the keyfob's reports.
constexpr uint16_t kSession = 4095;
// The user-action codes of the UCU report; 10 sends none.
constexpr uint32_t kUcuFull = 1;
constexpr uint32_t kUcuDay = 2;
constexpr uint32_t kUcuNight = 3;
constexpr uint32_t kUcuPerimeter = 4;
constexpr uint32_t kUcuAnnex = 5;
// Codes 1 to 5 are arms, 6 to 8 disarms. ucuReport picks the arms by the range kUcuFull to
// kUcuAnnex, so the numbering must keep the arms together.
constexpr uint32_t kUcuDisarm = 6;
constexpr uint32_t kUcuPerimeterDisarm = 7;
constexpr uint32_t kUcuAnnexDisarm = 8;
constexpr uint32_t kUcuNone = 10;
// Initiator type of an arm or disarm by a keyfob user.
constexpr uint8_t kInitiatorKeyfob = 3;
// The keyfob's partial-arm scenario id that means the day partition.
constexpr uint8_t kPartArmIsDay = 11;
// The LEDs of the keyfob.
constexpr int kLedFull = 0;
// These numbers index the eight-entry on and blink arrays of UX3_leds_status, so they must stay
// within 0 to 7.
constexpr int kLedPart = 1;
constexpr int kLedPerimeter = 2;
constexpr int kLedDisarmed = 3;
constexpr int kLedOpenZone = 4;
constexpr int kLedLock = 5;
constexpr int kLedAnnex = 7;
constexpr uint32_t kDisplay = 3;
constexpr uint32_t kDisplayPanic = 5;
// Video profiles: the attendance user's cameras and the panic's.
constexpr uint32_t kProfileAttendance = 11;
constexpr uint32_t kProfilePanic = 2;
// Whole seconds, compared with >: a change 2 s after the command is still taken, one at 3 s is
// not. The same window lets a disarm take back an annex arm.
constexpr int64_t kAnswerWindowSec = 2;
// Time allowed between a normal arm and the force press that repeats it, see isForceAllowed.
constexpr int64_t kForceWindowSec = 30;

// The automatic perimeter arm after a full arm is under way: one flag for
// every Ux3 (the message thread's only), set at a full arm from the panel's
// setting.
uint8_t g_doubleArmSequence = 0;

const shared_memory_s *area()
{
    return vtldb_getSharedMemory();
}

bool isDisarmed(uint32_t partition)
{
    return partitionState(partition) == STATE_DISARM;
}

// Also true for a partition armed again after its alarm, so a disarm then still counts as ending
// an alarm. A missing record gives false.
bool armedAfterAlarmOrAlarm(uint32_t partition)
{
    const partitioninfo_tbl_t *r = partitionRecord(partition);
    return r != nullptr && (r->armedAfterAlarm != 0 || r->state == STATE_ALARM);
}

// A learned detector whose magnet is open.
bool anyMagnetOpen()
{
    // Detector ids start one above the offset; the macro ends the loop at the first id outside the
    // detector range.
    for (uint32_t id = RFDETECTORS_GLOBAL_ID_OFFSET + 1; IS_RF_DETECTOR_GLOBAL_ID(id); ++id) {
        if (IsMagnetOpen(id)) {
            return true;
        }
    }
    return false;
}

// Builds a picture from LED numbers. A blinking LED gets both flags, the same form KfStatusLeds
// uses for exit and entry time. The numbers are not checked, so callers pass the kLed constants.
UX3_leds_status leds(std::initializer_list<int> lit, std::initializer_list<int> blinking, uint32_t value)
{
    UX3_leds_status l;
    for (int i : lit) {
        l.on[i] = 1;
    }
    for (int i : blinking) {
        l.on[i] = 1;
        l.blink[i] = 1;
    }
    l.value = value;
    return l;
}

// The beep is requested from frontd; the keyfob itself gets nothing by this call.
void badBeep()
{
    const uint16_t indication = FRONTD_INDICATION_BAD_BEEP;
    kfPublish(TOPIC_FRONTD_TOPIC, FRONTD_INDICATION, &indication, sizeof indication);
}

bool reasonIn(uint32_t reason, std::initializer_list<sec_update_state_fail_reason> reasons)
{
    for (sec_update_state_fail_reason r : reasons) {
        if (reason == r) {
            return true;
        }
    }
    return false;
}

// The user-action report of an arm or disarm: held for the exit time's end
// under the certification setting, else sent at once.
void ucuReport(KeyFob *keyfob, uint32_t code, uint32_t partition)
{
    if (code == kUcuNone) {
        return;
    }
    const shared_memory_s *a = area();
    // Under the setting, a day arm (code 2) is handed to the backend reports and waits there,
    // while a disarm (code 6) falls outside the range and is sent directly.
    if (a != nullptr && a->panelParameters.entryExitDeviceAccordingToCertification != 0 && code >= kUcuFull &&
        code <= kUcuAnnex) {
        QubpBackendReports::getInstance()->fillUcuInfo(keyfob->getGlobalId(), code, keyfob->userIndex(), partition);
        return;
    }
    MESSENGER_SendUCUEvent(keyfob->getGlobalId(), code, keyfob->userIndex(), kSession);
}

// What a keyfob waits for after a disarm request: the state change of one
// partition. The keyfob is named by its id (it may be removed meanwhile).
struct AwaitedDisarm {
    uint8_t keyfobId;
    uint32_t partition;
};

// The state change a keyfob hands to the awaited disarms.
struct KeyfobStateChange {
    // Both pointers are borrowed for the duration of one check; the record lives on the stack of
    // checkAwaitedDisarms.
    KeyFob *keyfob;
    const Sec_mqtt_output_msg *change;
};

} // namespace

// ---- Pressing a button ------------------------------------------------------

void UX3_scenario::sendEmptyToUpdateDriver(KeyFob *keyfob)
{
    // A zeroed message carrying just an opcode, passed to the update state machine together with
    // the keyfob's own context. Callers do this after handing over the keyfob's answer, so the
    // answer goes first.
    mdl_ovar_msg_type message{};
    message.opcode = 6;
    DeviceRsu::getInstance()->sendRfMessageToRsuSM(keyfob->getRsuContext(), keyfob, &message);
}

// Carries out an arm already cleared by armByLevel. It sends the request only; LEDs and reports
// follow in armAnswer or failureAnswer, which find out what was asked from the last arm name
// stored here.
void UX3_scenario::arm(KeyFob *keyfob, Arm which, bool forced)
{
    struct Row {
        const char *name;
        uint32_t scenario;
        sec_partition partition;
    };
    // The part button has two meanings: a keyfob with scenario id 11 arms the day partition, any
    // other id the night partition.
    const bool day = keyfob->partArmScenarioId() == kPartArmIsDay;
    Row row{"", 0, {}}; // every case below names it; the optimiser cannot tell
    switch (which) {
    case Arm::Full:
        row = {forced ? "Force Full Arm" : "Full Arm", forced ? KF_SCEN_FORCE_FULL_ARM : KF_SCEN_FULL_ARM,
               PARTITION_FULL};
        break;
    case Arm::Part:
        row = {forced ? "Force Part Arm" : "Part Arm", forced ? KF_SCEN_FORCE_PART_ARM : KF_SCEN_PART_ARM,
               day ? PARTITION_DAY : PARTITION_NIGHT};
        break;
    case Arm::Perimeter:
        row = {forced ? "Force Perimeter Arm" : "Perimeter Arm",
               forced ? KF_SCEN_FORCE_PERIMETER_ARM : KF_SCEN_PERIMETER_ARM, PARTITION_PERIMETER};
        break;
    case Arm::Annex:
        row = {forced ? "Force Annex Arm" : "Annex Arm", forced ? KF_SCEN_FORCE_ANNEX_ARM : KF_SCEN_ANNEX_ARM,
               PARTITION_ANNEX};
        break;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: Executing %s", row.name);
    // Stored before the request, as the answers are matched by them. The time starts both the 2 s
    // answer window and the 30 s in which a force press may follow.
    keyfob->setScenarioNames(row.scenario);
    keyfob->recordLastCommandTime();
    // The flag is refreshed at a full arm alone. A perimeter arm must not touch it, because
    // doubleArm still needs it when the perimeter's answer arrives.
    if (which == Arm::Full) {
        const shared_memory_s *a = area();
        g_doubleArmSequence = a == nullptr ? 0 : a->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm;
    }
    // The annex is armed only from its disarmed state; otherwise nothing goes
    // out and the keyfob gets no answer.
    if (which != Arm::Annex || isDisarmed(PARTITION_ANNEX)) {
        sendCmdToSecurity(keyfob, forced ? SEC_CMD_FORCE_ARM_PARTITION : SEC_CMD_ARM_PARTITION, row.partition);
    }
    // The last arm name stays, for armAnswer and for a later force press.
    keyfob->setCurrentScenName(KF_SCEN_NONE);
    if (which != Arm::Annex) {
        vtldb_setArmDisarmInitiator(kInitiatorKeyfob, keyfob->userIndex());
    }
}

// The user's security level outranks the button. A perimeter-level user who presses Full arms the
// perimeter, a full-level user who presses Part arms full; a standard user gets what was pressed.
void UX3_scenario::armByLevel(KeyFob *keyfob, Arm button, bool forced)
{
    // Indexed by the value of Arm, so the order must follow that enumeration.
    static const char *const names[] = {"Full Arm", "Part Arm", "Perimeter Arm", "Annex Arm"};
    const uint32_t level = keyfob->get_UX3_UI_security_level();
    bool permitted = true;
    Arm which = button;
    switch (level) {
    case STANDARD_SECURITY_LEVEL:
        break;
    case PERIMETER_SECURITY_LEVEL:
        which = Arm::Perimeter;
        break;
    case FULL_ARM_SECURITY_LEVEL:
        which = Arm::Full;
        break;
    case ACCESS_ONLY_SECURITY_LEVEL:
        // An access-only user arms nothing. The full button just reports leaving (2, where the
        // disarm button sends 1), with no command time recorded and no answer to the keyfob.
        if (button == Arm::Full && !forced) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: Executing access only exit");
            MESSENGER_SendUACEvent(keyfob->getGlobalId(), 2, keyfob->userIndex(), kSession);
            return;
        }
        permitted = false;
        break;
    default:
        permitted = false;
        break;
    }
    // The two refusals differ: a normal arm without permission is just logged, while a refused
    // force press beeps and shows the keyfob the present state.
    if (!forced) {
        if (!permitted) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: no security permission for %s", names[static_cast<int>(button)]);
            return;
        }
        arm(keyfob, which, false);
        return;
    }
    if (!permitted || !isForceAllowed(keyfob)) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: no security permission or wrong Force sequence");
        badBeep();
        KfStatusLeds(keyfob);
        return;
    }
    arm(keyfob, which, true);
}

// A force arm must repeat a recent normal arm. Pressing force 30 s after a full arm passes, at 31
// s it is refused.
bool UX3_scenario::isForceAllowed(KeyFob *keyfob)
{
    if (keyfob->secondsSinceLastCommand() > kForceWindowSec) {
        return false;
    }
    // The force names are missing on purpose of the rule: after a force arm the last name is a
    // force name, so a second force press is refused until a normal arm name is stored again.
    switch (keyfob->getLastArmScenName()) {
    case KF_SCEN_FULL_ARM:
    case KF_SCEN_PART_ARM:
    case KF_SCEN_PERIMETER_ARM:
    case KF_SCEN_ANNEX_ARM:
        break;
    default:
        return false;
    }
    // An open tamper of device 0 cannot be overridden by force.
    if (vtlutils_isDeviceTamperOpened(0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tamper open, force arm not allowed");
        return false;
    }
    return true;
}

// The annex is not asked: the system counts as disarmed even while the annex is armed.
bool UX3_DisarmScenario::IsSystemDisarmed()
{
    return isDisarmed(PARTITION_FULL) && isDisarmed(PARTITION_DAY) && isDisarmed(PARTITION_NIGHT) &&
           isDisarmed(PARTITION_PERIMETER);
}

// What the button disarms depends on the user's level: everything for standard, the perimeter
// alone for perimeter level. Access-only users just produce an access event. The remaining levels,
// the full-arm level among them, may not disarm.
void UX3_DisarmScenario::executeScenario(KeyFob *keyfob)
{
    const uint32_t level = keyfob->get_UX3_UI_security_level();
    const UX3_leds_status disarmed = leds({kLedDisarmed}, {}, kDisplay);
    switch (level) {
    case ACCESS_ONLY_SECURITY_LEVEL:
        MESSENGER_SendUACEvent(keyfob->getGlobalId(), 1, keyfob->userIndex(), kSession);
        return;
    case STANDARD_SECURITY_LEVEL: {
        // Read before the names and time are overwritten below, since the annex test depends on
        // the previous command. An annex arm followed by a disarm 2 s later undoes the annex; at 3
        // s it is a whole disarm.
        const uint32_t last = keyfob->getLastArmScenName();
        if (keyfob->secondsSinceLastCommand() <= kAnswerWindowSec &&
            (last == KF_SCEN_ANNEX_ARM || last == KF_SCEN_FORCE_ANNEX_ARM)) {
            // A disarm right after an annex arm takes the annex back only.
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: Executing Annex Disarm");
            keyfob->setScenarioNames(KF_SCEN_DISARM);
            keyfob->recordLastCommandTime();
            // With the annex already at rest no request is made, so no state change would come to
            // trigger the answer; it is given here directly.
            if (isDisarmed(PARTITION_ANNEX)) {
                keyfob->requestApproved(&disarmed);
                sendEmptyToUpdateDriver(keyfob);
            } else {
                sendCmdToSecurity(keyfob, SEC_CMD_DISARM_PARTITION, PARTITION_ANNEX);
            }
            keyfob->setCurrentScenName(KF_SCEN_NONE);
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: Executing Disarm");
        keyfob->setScenarioNames(KF_SCEN_DISARM);
        keyfob->recordLastCommandTime();
        // The lock command goes out here if the main partitions and the perimeter were disarmed
        // before the press. The disarm request is sent in both cases, and its answer comes through
        // the awaited panic partition.
        if (IsSystemDisarmed()) {
            sendCmdToDanalock(0, keyfob);
        }
        sendCmdToSecurity(keyfob, SEC_CMD_DISARM, MAX_PARTITION_ID);
        keyfob->setCurrentScenName(KF_SCEN_NONE);
        return;
    }
    case PERIMETER_SECURITY_LEVEL:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: Executing Perimeter Disarm");
        keyfob->setScenarioNames(KF_SCEN_DISARM);
        keyfob->recordLastCommandTime();
        // Nothing to disarm means no change to wait for, so the answer, the update step and the
        // lock command happen right here. Otherwise the trigger registered by sendCmdToSecurity
        // gives the answer.
        if (isDisarmed(PARTITION_PERIMETER)) {
            keyfob->requestApproved(&disarmed);
            sendEmptyToUpdateDriver(keyfob);
            sendCmdToDanalock(0, keyfob);
        } else {
            sendCmdToSecurity(keyfob, SEC_CMD_DISARM_PARTITION, PARTITION_PERIMETER);
        }
        keyfob->setCurrentScenName(KF_SCEN_NONE);
        return;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: no security permission for Disarm");
        return;
    }
}

// The status press records no command time and leaves the last arm name alone, so it disturbs
// neither a pending answer nor the force sequence.
void UX3_StatusScenario::executeScenario(KeyFob *keyfob)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: Executing Status");
    keyfob->setCurrentScenName(KF_SCEN_STATUS);
    KfStatusLeds(keyfob);
    // The keyfob listens now: a pending configuration or update goes out.
    keyfob->CheckAndSendDeviceConfig();
    sendEmptyToUpdateDriver(keyfob);
    keyfob->setCurrentScenName(KF_SCEN_NONE);
    const uint16_t indication = FRONTD_INDICATION_OPERATIONAL_LED_ON;
    kfPublish(TOPIC_FRONTD_TOPIC, FRONTD_INDICATION, &indication, sizeof indication);
}

void UX3_PanicScenario::executeScenario(KeyFob *keyfob)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: Executing Panic");
    keyfob->setScenarioNames(KF_SCEN_PANIC);
    keyfob->recordLastCommandTime();
    // Sent directly rather than through sendCmdToSecurity, so no command entry is logged; the
    // panic is logged as an event below. No security level is consulted. The keyfob's confirmation
    // waits for the alarm state, see alarmAnswer.
    kfRequestSecurity(PARTITION_PANIC, MAX_PARTITION_ID, SEC_PANIC_EVENT, 0);
    keyfob->setCurrentScenName(KF_SCEN_NONE);
    writeSecurityEventToSystemLog(SEC_PANIC_EVENT, PARTITION_PANIC, getDeviceTypeName(keyfob->getDeviceType()));
}

void UX3_DanalockScenario::executeScenario(KeyFob *keyfob)
{
    const uint32_t level = keyfob->get_UX3_UI_security_level();
    // Full-arm and access-only users, and unknown levels, cannot operate the lock.
    if (level == STANDARD_SECURITY_LEVEL || level == PERIMETER_SECURITY_LEVEL) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: Executing Danalock");
        sendCmdToDanalock(1, keyfob);
        const UX3_leds_status lock = leds({}, {kLedLock}, 0);
        // Answered without waiting for the lock: the blinking LED says the command was passed on,
        // not that it was carried out.
        keyfob->requestApproved(&lock);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ux3: no permission for Danalock");
    // The refusal is an answer too: an empty picture with no LED lit and display code 0.
    const UX3_leds_status none;
    keyfob->requestApproved(&none);
}

// Publishes a fixed 16-byte record: the action in byte 0, the security level in bytes 4 to 7 in
// the machine's byte order, the user's linked-lock settings in bytes 8 to 13. The bytes between
// and after stay zero.
void UX3_scenario::sendCmdToDanalock(uint8_t action, KeyFob *keyfob)
{
    vtldb_setArmDisarmInitiator(kInitiatorKeyfob, keyfob->userIndex());
    uint8_t record[16] = {};
    record[0] = action;
    const uint32_t level = keyfob->get_UX3_UI_security_level();
    std::memcpy(record + 4, &level, sizeof level);
    const shared_memory_s *a = area();
    const uint8_t user = keyfob->userIndex();
    // For a user index beyond the table the link bytes stay zero, yet the record is still
    // published.
    if (a != nullptr && user < USERINTERFACES_RECORDS) {
        const userinterfaces_tbl_t &ui = a->userInterfaces[user];
        record[8] = ui.userInterfaces_linkedDanalockForUnlock;
        record[9] = ui.userInterfaces_linkedDanalockForLock1;
        record[10] = ui.userInterfaces_linkedDanalockForLock2;
        record[11] = ui.userInterfaces_linkedDanalockForLock3;
        record[12] = ui.userInterfaces_linkedDanalockForLock4;
        record[13] = ui.userInterfaces_linkedDanalockForLock5;
    }
    kfPublish(TOPIC_DEVICE_MANAGER, PERIPHD_SET_DANALOCK_MODE, record, sizeof record);
}

// Sends arm and disarm requests to security. A disarm first reports the alarms it ends and
// registers what the keyfob waits for; an arm goes straight to the request.
void UX3_scenario::sendCmdToSecurity(KeyFob *keyfob, sec_cmd command, sec_partition partition)
{
    if (command == SEC_CMD_DISARM_PARTITION || command == SEC_CMD_DISARM) {
        const uint8_t user = keyfob->userIndex();
        // Checked before the request, while the partitions still show the alarm. The panel-wide
        // test leaves out the annex, so an annex disarm looks at its own record.
        if (IsPanelInAlarmOrArmAfterAlarmExceptAnnexPanic() != 0 ||
            (partition == PARTITION_ANNEX && armedAfterAlarmOrAlarm(PARTITION_ANNEX))) {
            MESSENGER_SendUCCEvent(keyfob->getGlobalId(), 1, 2, user, kSession);
        }
        // A running safety event has its own partition, which needs a request of its own besides
        // the one asked for.
        if (vtlutils_isSafetyEventInProgress()) {
            MESSENGER_SendUCCEvent(0, 2, 2, user, kSession);
            kfRequestSecurity(PARTITION_SAFETY, MAX_PARTITION_ID, SEC_CMD_DISARM_PARTITION, 0);
        }
        // The keyfob's answer comes with the panic partition's change for a
        // whole disarm, else with the partition's own.
        AwaitedDisarm awaited{keyfob->getRfId(),
                              command == SEC_CMD_DISARM ? static_cast<uint32_t>(PARTITION_PANIC) : partition};
        // Registered before the request, so that the wait exists when the change arrives.
        // OnTrigger gets this record back as its userData and relies on its layout.
        m_triggers.add(0, 0, &awaited);
    }
    // Unlike the Ux2, no linked partition and no exit time are passed: the perimeter after a full
    // arm is requested separately in doubleArm.
    kfRequestSecurity(partition, MAX_PARTITION_ID, command, 0);
    writeSecurityCmdToSystemLog(command, partition, "KEYFOB");
}

// ---- Security's answers -----------------------------------------------------

void UX3_scenario::securtyMngHandler(KeyFob *keyfob, uint32_t, uint16_t, uint32_t length, const uint8_t *data)
{
    if (data == nullptr || length < sizeof(Sec_mqtt_output_msg)) {
        return;
    }
    // Only the changes that follow this keyfob's own request within 2 s.
    if (keyfob->secondsSinceLastCommand() > kAnswerWindowSec) {
        return;
    }
    Sec_mqtt_output_msg change;
    std::memcpy(&change, data, sizeof change);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "KeyFob: SecurityResponse state: %x", change.updateCode);
    switch (change.updateCode) {
    case SECURITY_UPDATE_TO_DISARM_STATE_CMD:
        disarmAnswer(keyfob, change);
        return;
    case SECURITY_UPDATE_TO_ARM_STATE_CMD:
        vtldb_modifyUserInterfaceArmCounter(keyfob->userIndex());
        if (change.partition == PARTITION_PANIC) {
            // A disarm puts the panic partition back to its rest, which is
            // armed: this is the whole disarm's answer, never an arm.
            checkAwaitedDisarms(keyfob, change);
            return;
        }
        armAnswer(keyfob, change);
        return;
    case SECURITY_UPDATE_TO_EXIT_STATE_CMD:
        // The start of the exit time is answered like a finished arm. With an exit time of 30 s
        // the later arm change falls outside the 2 s window, so the keyfob is not answered twice.
        armAnswer(keyfob, change);
        return;
    case SECURITY_UPDATE_TO_ALARM_STATE_CMD:
        alarmAnswer(keyfob, change);
        return;
    case SECURITY_UPDATE_STATE_FAIL_CMD:
        failureAnswer(keyfob, change);
        return;
    default:
        return;
    }
}

// Chooses the report code by the partition that changed. The picture for the keyfob is not made
// here but in OnTrigger, if the change is the awaited one.
void UX3_scenario::disarmAnswer(KeyFob *keyfob, const Sec_mqtt_output_msg &change)
{
    uint32_t code = kUcuNone;
    switch (change.partition) {
    case PARTITION_FULL:
        // When failureAnswer rolls back a double arm, the last arm name is still
        // KF_SCEN_PERIMETER_ARM. That disarm of the full partition was not a press of the disarm
        // button, so it yields no report.
        code = keyfob->getLastArmScenName() == KF_SCEN_PERIMETER_ARM ? kUcuNone : kUcuDisarm;
        break;
    case PARTITION_DAY:
    case PARTITION_NIGHT:
        code = kUcuDisarm;
        break;
    case PARTITION_PERIMETER:
        code = kUcuPerimeterDisarm;
        break;
    case PARTITION_ANNEX:
        code = kUcuAnnexDisarm;
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "UX3: received wrong partition for disarm: %d", change.partition);
        break;
    }
    checkAwaitedDisarms(keyfob, change);
    CheckConnectedCameras(keyfob);
    ucuReport(keyfob, code, change.partition);
}

// Picture and report code follow the last arm name, that is, what the user asked for; the changed
// partition just goes into the report.
void UX3_scenario::armAnswer(KeyFob *keyfob, const Sec_mqtt_output_msg &change)
{
    UX3_leds_status picture;
    uint32_t code = kUcuNone;
    const uint32_t last = keyfob->getLastArmScenName();
    switch (last) {
    case KF_SCEN_FULL_ARM:
    case KF_SCEN_FORCE_FULL_ARM:
    case KF_SCEN_PERIMETER_ARM:
    case KF_SCEN_FORCE_PERIMETER_ARM:
        // While a double arm is under way the keyfob's answer is held back: doubleArm gives one
        // answer after the second partition.
        if (g_doubleArmSequence != 0) {
            doubleArm(keyfob);
            return;
        }
        if (last == KF_SCEN_FULL_ARM || last == KF_SCEN_FORCE_FULL_ARM) {
            picture.on[kLedFull] = 1;
            code = kUcuFull;
        } else {
            picture.on[kLedPerimeter] = 1;
            code = kUcuPerimeter;
        }
        break;
    case KF_SCEN_PART_ARM:
    case KF_SCEN_FORCE_PART_ARM:
        code = keyfob->partArmScenarioId() == kPartArmIsDay ? kUcuDay : kUcuNight;
        picture.on[kLedPart] = 1;
        break;
    case KF_SCEN_ANNEX_ARM:
    case KF_SCEN_FORCE_ANNEX_ARM:
        picture.on[kLedPerimeter] = 1;
        code = kUcuAnnex;
        break;
    // Reached when the last command was no arm, for example a disarm or panic: the change belongs
    // to something else and gets no answer.
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "KeyFob: unknown arm scenario = %d. UCU Event won't be sent", last);
        return;
    }
    // An open magnet is shown beside the arm LED; it does not turn the answer into a failure.
    if (anyMagnetOpen()) {
        picture.on[kLedOpenZone] = 1;
    }
    CheckConnectedCameras(keyfob);
    picture.value = kDisplay;
    keyfob->requestApproved(&picture);
    ucuReport(keyfob, code, change.partition);
}

// Runs twice per double arm, with the last arm name as its state. A full name means the first
// answer: request the perimeter and rename. A perimeter name means the second: light both LEDs,
// send both reports and clear the flag.
void UX3_scenario::doubleArm(KeyFob *keyfob)
{
    const uint32_t last = keyfob->getLastArmScenName();
    if (last == KF_SCEN_FULL_ARM || last == KF_SCEN_FORCE_FULL_ARM) {
        // The full partition is on its way: the perimeter follows it.
        const bool forced = last == KF_SCEN_FORCE_FULL_ARM;
        // Done in the first pass alone, so one double arm asks the cameras once.
        CheckConnectedCameras(keyfob);
        // The new name moves the sequence on; without it the next answer would request the
        // perimeter again. The force variant is kept, so a forced full arm forces the perimeter
        // too.
        keyfob->setLastArmScenName(forced ? KF_SCEN_FORCE_PERIMETER_ARM : KF_SCEN_PERIMETER_ARM);
        // The command time is not renewed, so the perimeter's answer must still fall within 2 s of
        // the button press.
        sendCmdToSecurity(keyfob, forced ? SEC_CMD_FORCE_ARM_PARTITION : SEC_CMD_ARM_PARTITION, PARTITION_PERIMETER);
        vtldb_setArmDisarmInitiator(kInitiatorKeyfob, keyfob->userIndex());
        return;
    }
    // The perimeter followed: one answer for both.
    const UX3_leds_status both = leds({kLedFull, kLedPerimeter}, {}, kDisplay);
    keyfob->requestApproved(&both);
    // Back to the name of the button, in its normal form also after a forced arm.
    keyfob->setLastArmScenName(KF_SCEN_FULL_ARM);
    ucuReport(keyfob, kUcuFull, PARTITION_FULL);
    ucuReport(keyfob, kUcuPerimeter, PARTITION_PERIMETER);
    g_doubleArmSequence = 0;
}

void UX3_scenario::alarmAnswer(KeyFob *keyfob, const Sec_mqtt_output_msg &change)
{
    // Confirms just the panic this keyfob raised itself; other alarms within the window are
    // ignored.
    if (change.partition != PARTITION_PANIC || keyfob->getLastArmScenName() != KF_SCEN_PANIC) {
        return;
    }
    const UX3_leds_status panic = leds({}, {kLedPart, kLedPerimeter}, kDisplayPanic);
    keyfob->requestApproved(&panic);
    const shared_memory_s *a = area();
    // The cameras are triggered if the panic profile is enabled. The event to the station below
    // does not depend on it.
    if (a != nullptr && a->videoProfiles[kProfilePanic].videoProfiles_enable != 0) {
        const videoprofiles_tbl_t &profile = a->videoProfiles[kProfilePanic];
        DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler(
            profile.videoProfiles_relatedCameras_firstPriorityCamera,
            profile.videoProfiles_relatedCameras_secondPriorityCamera, kProfilePanic, keyfob->userIndex());
    }
    MESSENGER_SendUPSEvent(keyfob->getGlobalId(), RF_API_DEV_TYPE_CP, 0, kSession);
}

// Works in three steps: the beep, the fate of a running double arm, then the keyfob's answer. The
// order matters, since the last two steps read the names and the flag that the final line clears.
void UX3_scenario::failureAnswer(KeyFob *keyfob, const Sec_mqtt_output_msg &change)
{
    const uint32_t reason = change.failReason;
    // Kept after this call for KfStatusLeds, which then lights the open-zone LED even if no magnet
    // reads open. The next failure handled by this object overwrites it.
    m_openZone = reason == SEC_REASON_RFD_OPEN ? 1 : 0;
    const bool perimeterNotArmable = reasonIn(reason, {SEC_REASON_PARTITION_NOT_DISARM, SEC_REASON_EMPTY_PARTITION}) &&
                                     change.partition == PARTITION_PERIMETER;
    // Reasons for an audible refusal. SEC_REASON_PARTITION_ALREADY_DISARM is absent because it is
    // treated as success further down, and a keyfob with no stored command causes no beep.
    if (keyfob->getLastArmScenName() != KF_SCEN_NONE &&
        reasonIn(reason, {SEC_REASON_TAMPER_OPEN, SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN, SEC_REASON_RFD_OPEN,
                          SEC_REASON_PARTITION_FDN_ALREADY_ARMED, SEC_REASON_PARTITION_NOT_DISARM,
                          SEC_REASON_EMPTY_PARTITION, SEC_REASON_CP_IN_MAINTENANCE_MODE,
                          SEC_REASON_DEVICE_SUPERVISORY_LOST, SEC_REASON_ALL_DEVICES_IGNORED})) {
        // A perimeter that is empty or not disarmed does not spoil a double arm, so it stays
        // silent.
        if (g_doubleArmSequence != 0 && perimeterNotArmable) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Double arm, Update state fail reason [%s]",
                       stringFromSec_update_state_fail_reason(reason));
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Update failed,play bad beep");
            badBeep();
        }
        if (reason == SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN) {
            keyfob->setLastArmScenName(KF_SCEN_NONE); // a later force press is refused
        }
    }
    if (g_doubleArmSequence != 0 &&
        reasonIn(reason, {SEC_REASON_TAMPER_OPEN, SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN, SEC_REASON_RFD_OPEN,
                          SEC_REASON_PARTITION_NOT_DISARM, SEC_REASON_EMPTY_PARTITION,
                          SEC_REASON_STOP_EXIT_FOR_CERTIFICATION})) {
        // Full remains armed and the sequence ends here as a plain full arm: the name goes back to
        // full and just the full report is sent, as doubleArm will not run its second pass.
        if (perimeterNotArmable) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Keep FULL armed when PERIMETER is empty or not disarm.");
            g_doubleArmSequence = 0;
            keyfob->setLastArmScenName(KF_SCEN_FULL_ARM);
            // Session 4095, as every other report of the keyfob.
            ucuReport(keyfob, kUcuFull, PARTITION_FULL);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Not sending UCU for partition Perimeter (arming failed because is empty or bypass)");
            return;
        }
        if (keyfob->getLastArmScenName() == KF_SCEN_PERIMETER_ARM) {
            // The automatic perimeter arm failed: the whole double arm goes back.
            sendCmdToSecurity(keyfob, SEC_CMD_DISARM, MAX_PARTITION_ID);
        }
    }
    // Already disarmed is the result the user wanted, so a waiting disarm is answered as done.
    // Other failures show the present state.
    if (reason == SEC_REASON_PARTITION_ALREADY_DISARM) {
        checkAwaitedDisarms(keyfob, change);
    } else {
        KfStatusLeds(keyfob);
    }
    // Ends the double arm; otherwise the answer to a later perimeter arm would be taken for its
    // second half.
    g_doubleArmSequence = 0;
}

// Offers the change to the waiting disarms; OnTrigger decides whether it is the one this keyfob
// waits for.
void UX3_scenario::checkAwaitedDisarms(KeyFob *keyfob, const Sec_mqtt_output_msg &change)
{
    KeyfobStateChange event{keyfob, &change};
    m_triggers.check(0, &event);
}

// Receives the AwaitedDisarm registered by sendCmdToSecurity as userData and the KeyfobStateChange
// of checkAwaitedDisarms as eventData. Returning 1 ends the wait.
int32_t UX3_scenario::OnTrigger(int32_t, trig_const_t reason, void *userData, void *eventData)
{
    // Every trigger examined is done, matching or not: security answers a
    // whole disarm's panic partition first.
    if (reason != TRIG_HAPPENED || userData == nullptr || eventData == nullptr) {
        return 1;
    }
    const AwaitedDisarm &awaited = *static_cast<const AwaitedDisarm *>(userData);
    const KeyfobStateChange &event = *static_cast<const KeyfobStateChange *>(eventData);
    // Keyfob and partition must both match. After a whole disarm by keyfob 7 the wait is for 7 and
    // the panic partition, so a panic change handed over for keyfob 8 leaves it unanswered.
    if (awaited.keyfobId == event.keyfob->getRfId() && event.change->partition == awaited.partition) {
        const UX3_leds_status disarmed = leds({kLedDisarmed}, {}, kDisplay);
        event.keyfob->requestApproved(&disarmed);
        sendEmptyToUpdateDriver(event.keyfob);
    }
    return 1;
}

// ---- The status picture -------------------------------------------------------

void UX3_scenario::KfStatusLeds(KeyFob *keyfob)
{
    const uint32_t level = keyfob->get_UX3_UI_security_level();
    UX3_leds_status picture;
    picture.value = kDisplay;
    // For users tied to one partition. Alarm and entry time look like armed here, a steady LED;
    // exit time blinks. A disarmed partition lights nothing, but the picture is still sent.
    const auto showOne = [&](uint32_t partition, int led) {
        switch (partitionState(partition)) {
        case STATE_ALARM:
        case STATE_ARM:
        case STATE_ENTRY_TIME:
            picture.on[led] = 1;
            break;
        case STATE_EXIT_TIME:
            picture.on[led] = picture.blink[led] = 1;
            break;
        default:
            break;
        }
        keyfob->statusUpdate(&picture);
    };
    switch (level) {
    case FULL_ARM_SECURITY_LEVEL:
        showOne(PARTITION_FULL, kLedFull);
        return;
    case PERIMETER_SECURITY_LEVEL:
        showOne(PARTITION_PERIMETER, kLedPerimeter);
        return;
    case ACCESS_ONLY_SECURITY_LEVEL:
        return;
    default:
        break;
    }
    bool alarmInMemory = false;
    // An alarm kept in memory counts even when its partition is no longer in alarm, up to and
    // including the 24-hour partition.
    for (uint32_t p = PARTITION_FULL; p <= PARTITION_24_HOURS; ++p) {
        const partitioninfo_tbl_t *r = partitionRecord(p);
        alarmInMemory = alarmInMemory || (r != nullptr && r->alarmInMemory != 0);
    }
    if (alarmInMemory || IsPanelInAlarmOrArmAfterAlarmExceptPanic() != 0) {
        // The alarm picture replaces the rest: three blinking LEDs, with no partition state and no
        // open-zone LED.
        const UX3_leds_status alarm = leds({}, {kLedFull, kLedPart, kLedPerimeter}, kDisplay);
        keyfob->statusUpdate(&alarm);
        return;
    }
    // Indexed by partition number from PARTITION_FULL to PARTITION_ANNEX, so it must follow that
    // numbering. Day and night share the part LED.
    static const int ledOf[] = {kLedFull, kLedPart, kLedPart, kLedPerimeter, kLedAnnex};
    bool anyOn = false;
    for (uint32_t p = PARTITION_FULL; p <= PARTITION_ANNEX; ++p) {
        const int led = ledOf[p];
        switch (partitionState(p)) {
        case STATE_ARM:
            picture.on[led] = 1;
            anyOn = true;
            break;
        // Exit and entry time blink alike; the disarmed LED lit beside it tells the exit time,
        // when the partition is not armed yet, from the entry time.
        case STATE_EXIT_TIME:
            picture.on[led] = picture.blink[led] = 1;
            picture.on[kLedDisarmed] = 1;
            anyOn = true;
            break;
        case STATE_ENTRY_TIME:
            picture.on[led] = picture.blink[led] = 1;
            anyOn = true;
            break;
        default:
            break;
        }
    }
    if (anyMagnetOpen() || m_openZone != 0) {
        picture.on[kLedOpenZone] = 1;
    }
    // With all five partitions at rest and a magnet open, the picture shows the disarmed and the
    // open-zone LED together.
    if (!anyOn) {
        picture.on[kLedDisarmed] = 1;
    }
    keyfob->statusUpdate(&picture);
}

// Has the attendance cameras triggered when a user's arm or disarm is confirmed. Both the user's
// attendance setting and the profile must be enabled; a user index beyond the table does nothing.
void UX3_scenario::CheckConnectedCameras(KeyFob *keyfob)
{
    const shared_memory_s *a = area();
    const uint8_t user = keyfob->userIndex();
    if (a == nullptr || user >= USERINTERFACES_RECORDS || a->userInterfaces[user].userInterfaces_attendance == 0 ||
        a->videoProfiles[kProfileAttendance].videoProfiles_enable == 0) {
        return;
    }
    const videoprofiles_tbl_t &profile = a->videoProfiles[kProfileAttendance];
    DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler(
        profile.videoProfiles_relatedCameras_firstPriorityCamera,
        profile.videoProfiles_relatedCameras_secondPriorityCamera, kProfileAttendance, user);
}
