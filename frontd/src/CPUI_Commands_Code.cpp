// Code entry and arming: the pinhole key, the master/DTMF code that opens
// programming, the user codes with their lock-out, the partition keys and
// STATUS. Arming and disarming are requests to the security manager; the
// commands then wait on triggers for its answer. No code is ever logged.
#include "CPUI_Commands.h"
#include "board_seams.h"
#include "common_vtl.h"
#include "db_PanelConfig.h"
#include "db_UserInterfaces.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_syslog.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns completed key sequences into mode changes of the keypad engine and requests to the
// security manager. A gate decides whether a command may run, and cmdRun works from the entered
// digits and the engine's dialogue state. Where an answer is to be reported, a trigger is set
// before the request is published, and cmdTrigger sends the report. The engine's user type, arm
// step and arm user carry a dialogue from a code to the partition key that follows it. Programming
// codes and user codes share one wrong-code counter, reached through userCodeCommand.
constexpr uint16_t kSession = 4095;
// Stands for the duress code as a user number. armDisarmPartition::cmdTrigger compares against it
// so that no user record's arm counter is changed for it.
constexpr unsigned kDuressUser = 999;
constexpr unsigned kWrongCodesBeforeLockOut = 5;
constexpr const char *kMedia = "PIN CODE";
constexpr uint32_t kUcuNames = 8;
const char *const kArmActionNames[kUcuNames] = {"E_ARM_ACTION_TYPE_FULL_ARM",         "E_ARM_ACTION_TYPE_PART_ARM_DAY",
                                                "E_ARM_ACTION_TYPE_PART_ARM_NIGHT",   "E_ARM_ACTION_TYPE_PERIMETER_ARM",
                                                "E_ARM_ACTION_TYPE_ANNEX_ARM",        "E_ARM_ACTION_TYPE_DISARM",
                                                "E_ARM_ACTION_TYPE_PERIMETER_DISARM", "E_ARM_ACTION_TYPE_ANNEX_DISARM"};

// Report values start at 1, so value 7 reads index 6, the perimeter disarm. 0 and values above 8
// give the unknown name instead of an index outside the table.
const char *armActionName(uint32_t value)
{
    return value >= 1 && value <= kUcuNames ? kArmActionNames[value - 1] : "E_ARM_ACTION_TYPE_UNKNOWN";
}

// A decimal code of the panel configuration (duress, station DTMF); false when none is set.
bool configuredCode(const char (&text)[CONFIG_PIN_CODE_SIZE], unsigned &code)
{
    // The configured field may fill its whole width without a terminator, so the copy is one byte
    // longer and zeroed; strtoul then finds an end.
    char copy[CONFIG_PIN_CODE_SIZE + 1] = {};
    std::memcpy(copy, text, sizeof text);
    if (copy[0] == '\0') {
        return false;
    }
    char *end = nullptr;
    code = static_cast<unsigned>(std::strtoul(copy, &end, 10));
    // Text without a number at its start leaves end at copy and counts as not set, while 0000 is a
    // valid code with the value 0.
    return end != copy;
}

// The four digits of a code field as a number.
unsigned enteredCode(const Command &command, unsigned char first)
{
    // first is a position in the key sequence: 0 for a user code, 1 in prgMode, where PROGRAM
    // takes position 0.
    Buttons digits;
    digits.keys = command.getEntry(first, 4);
    return digits.getIntegerOfNums();
}

// The state alone is not enough: a partition whose state is no longer alarm still counts while its
// armed-after-alarm flag is set.
bool inAlarmOrArmedAfterAlarm(uint32_t partition)
{
    return partitionState(partition) == STATE_ALARM || partitionArmedAfterAlarm(partition);
}

// Sends the request and writes its system log entry together. It sets no trigger, so a caller that
// wants to report the answer must set one first.
void disarmPartition(uint32_t partition, uint8_t previousState = 1)
{
    sendSecurityRequest(SEC_CMD_DISARM_PARTITION, partition, previousState);
    writeSecurityCmdToSystemLog(SEC_CMD_DISARM_PARTITION, partition, kMedia);
}

// Without the shared record this returns false, as do the two readers below, so the settings then
// count as off.
bool pinRequired()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr && shm->panelParameters.panel_config_requirePinCode != 0;
}

bool pinRequiredForDisarm()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr && shm->panelParameters.panel_config_requirePinCodeForDisarm != 0;
}

bool certificationPolicy()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr && shm->panelParameters.entryExitDeviceAccordingToCertification != 0;
}

// Decides which two keys accessOnlyKey accepts and which of them armDisarmPartition::cmdRun takes
// as the second key; the two places must stay in step.
bool plasticXelNew()
{
    return currentPlasticVersion() == 4;
}

// A void pointer carries no type, so this is only for triggers that deliver a security manager
// message. Both callers test the result for null.
const Sec_mqtt_output_msg *securityUpdate(void *data)
{
    return static_cast<const Sec_mqtt_output_msg *>(data);
}

// Set by the constructor of pinCode_wo_pinhole and null until then, which is why prgMode tests it.
// It does not own the command, and a second instance would take over the shared counter.
pinCode_wo_pinhole *g_userCode = nullptr;

} // namespace

// ---- Shared helpers ----------------------------------------------------------------------------

int publishFromKeypad(uint32_t topicId, uint16_t command, const void *data, uint32_t length)
{
    return vtlmqttc_messagePublish(vtl_getTopicName(topicId), length, "CPUI_MGR", command, topicId, data);
}

// A failed publish is logged here and not returned. The system log entry is written by the callers
// after this call, so a new caller has to add its own.
void sendSecurityRequest(uint32_t command, uint32_t partition, uint8_t previousState)
{
    // Value-initialised, so a field that is not set below goes out as zero and not as leftover
    // stack contents.
    Sec_input_msg request{};
    request.partition = partition;
    request.linkedPartition = MAX_PARTITION_ID;
    request.command = command;
    request.exitTime = 0;
    request.updatePrevState = previousState;
    if (publishFromKeypad(TOPIC_SECURITY_MANAGER, 0, &request, sizeof request) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Request %s for %s to the security manager failed", stringFromSec_cmd(command),
                   stringFromSec_partition(partition));
    }
}

// The bound is tested before the array is indexed. A number above PARTITION_PANIC gives disarmed,
// the same answer as a missing shared record.
uint32_t partitionState(uint32_t partition)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr && partition <= PARTITION_PANIC ? shm->controlPanelStatus.partitions[partition].state
                                                          : static_cast<uint32_t>(STATE_DISARM);
}

bool partitionArmedAfterAlarm(uint32_t partition)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr && partition <= PARTITION_PANIC &&
           shm->controlPanelStatus.partitions[partition].armedAfterAlarm != 0;
}

bool allPartitionsIdle()
{
    // The 24-hours partition is armed when at rest, unlike the other four. Without the shared
    // record partitionState gives disarmed for it too, so the result is then false.
    return partitionState(PARTITION_FULL) == STATE_DISARM && partitionState(PARTITION_DAY) == STATE_DISARM &&
           partitionState(PARTITION_NIGHT) == STATE_DISARM && partitionState(PARTITION_PERIMETER) == STATE_DISARM &&
           partitionState(PARTITION_24_HOURS) == STATE_ARM;
}

pinCode_wo_pinhole *userCodeCommand()
{
    return g_userCode;
}

// ---- pinHole -------------------------------------------------------------------------------------

pinHole::pinHole() : Command("pinHole", {btnProgram}) {}

// The key works as a toggle: from rest it starts a programming entry, and from the states listed
// below it goes back to rest. A combination that fits no branch is logged and leaves the modes as
// they are.
void pinHole::cmdRun()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "pinhole received : reset program mode");
    CPUI_Input &in = keypadEngine();
    const bool none = in.m_userType == CPUI_Input::AUTH_NONE;
    const bool master = in.m_userType == CPUI_Input::AUTH_MASTER;
    const bool h = in.m_pinHoleAccess;
    const bool g = in.m_prgMode;
    const bool learning = in.m_learnState != CPUI_Input::LEARN_NONE;
    // The arm step is not tested here, so with no user this branch wins over the next one even
    // when a step is set.
    if (none && !h && !g && !learning) {
        in.setPinHoleMode();
    } else if (!learning && ((none && h && !g) || (master && h && g) || (in.m_armStep != 0 && !h && !g))) {
        // Reached by a second press before the code, by a press in the master's programming mode,
        // or by one during an arming dialogue.
        in.initModes();
    } else if (master && h && g && learning) {
        // The same way back while learning is active, but only for the master in programming mode.
        in.initModes();
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Check state machine");
    }
}

// ---- prgMode -------------------------------------------------------------------------------------

prgMode::prgMode() : Command("prgMode", {btnProgram, btnsNum0_9, btnsNum0_9, btnsNum0_9, btnsNum0_9}) {}

bool prgMode::cmdRunAllowed()
{
    return keypadEngine().m_pinHoleAccess;
}

// Compares the four digits with the master record and the station's code. A match clears the
// shared wrong-code count and picks the mode; anything else closes the dialogue and is counted.
void prgMode::cmdRun()
{
    const unsigned code = enteredCode(*this, 1);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Both stay false without the shared record, so no code opens programming then.
    bool isMaster = false;
    bool isDtmf = false;
    if (shm != nullptr) {
        const userinterfaces_tbl_t &master = shm->userInterfaces[USERINTERFACE_MASTER_ID];
        // A master record that is not in use holds no code.
        isMaster = vtldb_IsUserInterfaceRecordFree(shm, USERINTERFACE_MASTER_ID) == 0 &&
                   master.userInterfaces_type == USERINTERFACE_TYPE_PIN_CODE &&
                   master.userInterfaces_pinCodeColor == code;
        unsigned dtmf = 0;
        isDtmf = configuredCode(shm->passwords.password_cmsDtmfCode, dtmf) && dtmf == code;
    }
    CPUI_Input &in = keypadEngine();
    if (!isMaster && !isDtmf) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s : unknown master code", name.c_str());
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
        // The modes are reset before the code is counted, so the digit lock that a fifth wrong
        // code sets is the last mode change made here.
        in.initModes();
        // Guesses behind the pinhole count into the same lock-out as user codes.
        if (userCodeCommand() != nullptr) {
            userCodeCommand()->countWrongCode(USERINTERFACE_MASTER_ID);
        }
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s : pincode master or Dtmf", name.c_str());
    if (userCodeCommand() != nullptr) {
        userCodeCommand()->resetWrongCodes();
    }
    for (uint16_t state : {FRONTD_STATE_GOOD_BEEP_STATE, FRONTD_STATE_PROGRAM_MODE_BLINK_STATE,
                           FRONTD_STATE_SECURITY_OPEN_ZONE_STATUS_OFF_STATE, FRONTD_STATE_SYSTEM_TAMPER_OFF_STATE,
                           FRONTD_STATE_PERIPHERAL_TAMPER_OFF_STATE, FRONTD_STATE_PERIPHERAL_LOW_BAT_OFF_STATE}) {
        requestIndication(state);
    }
    // A code that matches both opens the master's mode, because the master is tested first.
    if (isMaster) {
        in.setPrgMode();
    } else {
        in.setDtmfMode();
    }
}

// ---- pinCode_wo_pinhole -----------------------------------------------------------------------------

pinCode_wo_pinhole::pinCode_wo_pinhole()
    : Command("pinCode_wo_pinhole", {btnsNum0_9, btnsNum0_9, btnsNum0_9, btnsNum0_9})
{
    g_userCode = this;
}

// The first four wrong codes are only counted and logged. The fifth, and a further one before a
// reset, disables the digits, sends the event and asks for camera pictures. The count returns to
// zero when TRIGGER_DIGITS_ENABLED reaches cmdTrigger, or on an accepted master, user, duress or
// station code.
void pinCode_wo_pinhole::countWrongCode(unsigned user)
{
    ++m_wrongCodes;
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "received unknown PIN code (Error %d / %d)", m_wrongCodes,
               kWrongCodesBeforeLockOut);
    if (m_wrongCodes < kWrongCodesBeforeLockOut) {
        return;
    }
    CPUI_Input &in = keypadEngine();
    in.setDigitDisabledMode(true);
    MESSENGER_SendUCFEvent(0, kSession);
    vtldb_updateWinOnTimeStampOnEvent(1);
    requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
    // The user number only fills the trigger's value here; the branch of cmdTrigger that handles
    // this trigger does not use it.
    in.setTrigger(TRIGGER_DIGITS_ENABLED, this, user);
    SendTakeToConnectedCameras(4, 1);
}

// Works in two stages: the code is matched to one kind, then the switch acts on that kind. The
// order is user record, duress code, guard record, and a later test runs only while no kind is
// found, so a code with a recognised user kind is never taken as duress.
void pinCode_wo_pinhole::cmdRun()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    CPUI_Input &in = keypadEngine();
    const unsigned code = enteredCode(*this, 0);
    enum class Kind { None, Master, Standard, Perimeter, FullArm, Access, Annex, Duress, Guard } kind = Kind::None;
    // The user of the code: the lowest active record holding it (the PIN's digits as BCD).
    const int32_t c = vtldb_findUserInterface(shm, 0, getHexValOfNums(code));
    // The lower bound keeps a search without a usable result from becoming an array index. The
    // guard's record is left out here and tested on its own below.
    if (shm != nullptr && c >= USERINTERFACE_MASTER_ID && c < USERINTERFACE_GUARD_ID &&
        shm->userInterfaces[c].userInterfaces_type == USERINTERFACE_TYPE_PIN_CODE) {
        if (c == USERINTERFACE_MASTER_ID) {
            kind = Kind::Master;
        } else {
            switch (shm->userInterfaces[c].userInterfaces_securityLevel) {
            case 1:
                kind = Kind::Standard;
                break;
            case 2:
                kind = Kind::Perimeter;
                break;
            case 3:
                kind = Kind::FullArm;
                break;
            case 4:
                kind = Kind::Access;
                break;
            case 6:
                kind = Kind::Annex;
                break;
            // The kind stays None, so a record with level 5, for example, goes on to the duress
            // and guard tests and, if neither matches, is counted as a wrong code.
            default:
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown securityLevel (%d)",
                           shm->userInterfaces[c].userInterfaces_securityLevel);
                break;
            }
        }
    }
    unsigned duress = 0;
    if (kind == Kind::None && shm != nullptr && configuredCode(shm->passwords.password_duressPinCode, duress) &&
        duress == code) {
        kind = Kind::Duress;
    }
    if (kind == Kind::None && shm != nullptr) {
        const userinterfaces_tbl_t &guard = shm->userInterfaces[USERINTERFACE_GUARD_ID];
        if (guard.userInterfaces_type == USERINTERFACE_TYPE_PIN_CODE && guard.userInterfaces_pinCodeColor == code) {
            kind = Kind::Guard;
        }
    }
    // Read once before a request goes out, since the disarm requests below can change the very
    // states that decide whether an arming dialogue opens.
    const bool allIdle = allPartitionsIdle();
    // Clamped before the conversion, because a negative result would turn into a huge unsigned
    // user number.
    const unsigned user = c > 0 ? static_cast<unsigned>(c) : 0;

    switch (kind) {
    case Kind::Master:
    case Kind::Standard: {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "received PIN pincode_master or pincodes_standard");
        requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
        m_wrongCodes = 0;
        // The break limits this to one report however many partitions are affected: with day and
        // night both in alarm, day sends it and the loop ends.
        for (uint32_t p : {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT, PARTITION_PERIMETER, PARTITION_24_HOURS}) {
            if (inAlarmOrArmedAfterAlarm(p)) {
                MESSENGER_SendUCCEvent(0, 1, 0, 0, kSession);
                break;
            }
        }
        if (vtlutils_isSafetyEventInProgress()) {
            MESSENGER_SendUCCEvent(0, 2, 0, 0, kSession);
        }
        // These numbers are partitions as well as triggers. Number 4, the annex, is not in the
        // list.
        for (int p : {0, 1, 2, 3, 5}) {
            in.setTrigger(p, this, user);
        }
        sendSecurityRequest(SEC_CMD_DISARM, MAX_PARTITION_ID);
        writeSecurityCmdToSystemLog(SEC_CMD_DISARM, PARTITION_FULL, kMedia);
        vtldb_setArmDisarmInitiator(1, static_cast<uint8_t>(user));
        in.setDanalockMode(allIdle);
        // The disarm request has gone out in both cases. Only an idle panel also gets an arming
        // dialogue; with night armed, the code disarms and the dialogue closes.
        if (allIdle) {
            in.setArmMode(kind == Kind::Master ? CPUI_Input::AUTH_MASTER : CPUI_Input::AUTH_STANDARD,
                          CPUI_Input::ARM_MODE_READY, user);
        } else {
            in.initModes();
        }
        break;
    }
    case Kind::Annex:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "received PIN pincode_annex_only");
        requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
        m_wrongCodes = 0;
        // Alarms of these two partitions are cleared whatever the annex is doing, before its own
        // state decides between arming and disarming.
        for (uint32_t p : {PARTITION_PANIC, PARTITION_24_HOURS}) {
            if (inAlarmOrArmedAfterAlarm(p)) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s in alarm, sending disarm", stringFromSec_partition(p));
                disarmPartition(p);
            }
        }
        if (vtlutils_isSafetyEventInProgress()) {
            MESSENGER_SendUCCEvent(0, 2, 0, 0, kSession);
            disarmPartition(PARTITION_SAFETY);
        }
        // Only a disarmed annex opens the dialogue. In another state, exit time and alarm
        // included, the same code disarms it at once.
        if (partitionState(PARTITION_ANNEX) == STATE_DISARM) {
            in.setArmMode(CPUI_Input::AUTH_ANNEX_ONLY, CPUI_Input::ARM_MODE_READY, user);
        } else {
            if (IsPanelInAlarmOrArmAfterAlarm() != 0) {
                MESSENGER_SendUCCEvent(0, 1, 0, 0, kSession);
            }
            in.setTrigger(PARTITION_ANNEX, this, user);
            sendSecurityRequest(SEC_CMD_DISARM_PARTITION, PARTITION_ANNEX);
            in.initModes();
            writeSecurityCmdToSystemLog(SEC_CMD_DISARM_PARTITION, PARTITION_ANNEX, kMedia);
        }
        break;
    case Kind::Perimeter:
        requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "received PIN pincode_perim_only");
        m_wrongCodes = 0;
        if (inAlarmOrArmedAfterAlarm(PARTITION_PANIC)) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Panic in alarm, sending disarm");
            disarmPartition(PARTITION_PANIC);
        }
        if (vtlutils_isSafetyEventInProgress()) {
            MESSENGER_SendUCCEvent(0, 2, 0, 0, kSession);
            disarmPartition(PARTITION_SAFETY);
        }
        // Only the perimeter's own state counts, so this user gets the arming dialogue even while
        // night is armed.
        if (partitionState(PARTITION_PERIMETER) == STATE_DISARM) {
            in.setArmMode(CPUI_Input::AUTH_PERIM_ONLY, CPUI_Input::ARM_MODE_READY, user);
        } else {
            if (IsPanelInAlarmOrArmAfterAlarm() != 0) {
                MESSENGER_SendUCCEvent(0, 1, 0, 0, kSession);
            }
            in.setTrigger(PARTITION_PERIMETER, this, user);
            sendSecurityRequest(SEC_CMD_DISARM_PARTITION, PARTITION_PERIMETER);
            in.initModes();
            writeSecurityCmdToSystemLog(SEC_CMD_DISARM_PARTITION, PARTITION_PERIMETER, kMedia);
        }
        break;
    case Kind::FullArm:
        requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "received PIN pincode_full_arm");
        m_wrongCodes = 0;
        // No disarm is requested on this path, whatever the partitions' states; the code only
        // opens a dialogue.
        in.setArmMode(CPUI_Input::AUTH_FULL_ARM, CPUI_Input::ARM_MODE_READY, user);
        break;
    case Kind::Access:
        requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "received PIN pincode_access_only");
        m_wrongCodes = 0;
        // The access report follows later, when armDisarmPartition::cmdRun gets one of the keys
        // that accessOnlyKey accepts.
        in.setArmMode(CPUI_Input::AUTH_ACCESS_ONLY, CPUI_Input::ARM_MODE_READY, user);
        SendTakeToConnectedCameras(19, user);
        break;
    case Kind::Duress:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "received PIN pincode_duress");
        requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
        m_wrongCodes = 0;
        in.setDanalockMode(allIdle);
        // The dialogue carries 999 as its user, so a partition key pressed next hands that number
        // to its trigger.
        in.setArmMode(CPUI_Input::AUTH_DURESS, CPUI_Input::ARM_MODE_READY, kDuressUser);
        disarmUnderDuress();
        break;
    case Kind::Guard:
        disarmAsGuard(user);
        break;
    case Kind::None:
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
        in.initModes();
        countWrongCode(user);
        break;
    }
}

// Requests a disarm of each partition from full to panic without looking at its state. No trigger
// is set here, so the answers to these requests are not awaited by this method.
void pinCode_wo_pinhole::disarmUnderDuress()
{
    MESSENGER_SendUDSEvent(0, kSession); // the silent duress report
    board_sleepMs(150);
    uint8_t previousState = 1;
    for (uint32_t p = PARTITION_FULL; p <= PARTITION_PANIC; ++p) {
        disarmPartition(p, previousState);
        previousState = 0; // only the first request of the loop records the change time
        vtldb_setArmDisarmInitiator(1, 99);
    }
    SendTakeToConnectedCameras(3, kDuressUser);
    MESSENGER_SendINIEvent(kSession, 1);
    vtldb_updateWinOnTimeStampOnEvent(1);
}

// The guard pincode state kept by the engine decides what the code does: disarm, open an arming
// dialogue, or just reset the modes. A panic alarm is cleared first in each of these cases.
void pinCode_wo_pinhole::disarmAsGuard(unsigned user)
{
    CPUI_Input &in = keypadEngine();
    if (inAlarmOrArmedAfterAlarm(PARTITION_PANIC)) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Panic in alarm, sending disarm");
        disarmPartition(PARTITION_PANIC);
    }
    // The step stays off until the pincode state has been looked at; only the arming case below
    // raises it to ready.
    in.setArmMode(CPUI_Input::AUTH_GUARD, CPUI_Input::ARM_MODE_OFF, USERINTERFACE_GUARD_ID);
    switch (CPUI_Input::getGuardPincodeState()) {
    case CPUI_Input::GUARD_PINCODE_VALID_FOR_DISARM: {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "received GUARD pincdoe. Move panel state to: DISARM");
        requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
        for (int p = 0; p <= static_cast<int>(PARTITION_ANNEX); ++p) {
            in.setTrigger(p, this, USERINTERFACE_GUARD_ID);
        }
        if (partitionState(PARTITION_FULL) == STATE_DISARM && partitionState(PARTITION_DAY) == STATE_DISARM &&
            partitionState(PARTITION_NIGHT) == STATE_DISARM) {
            in.setTrigger(PARTITION_24_HOURS, this, USERINTERFACE_GUARD_ID);
        }
        // Leaves the valid-for-disarm state, so entering the code again while the disarm is
        // pending does not run this case twice.
        CPUI_Input::setGuardPincodeState(CPUI_Input::GUARD_PINCODE_DISARM_PENDING);
        if (IsPanelInAlarmOrArmAfterAlarm() != 0) {
            MESSENGER_SendUCCEvent(0, 1, 0, 998, kSession);
        }
        if (vtlutils_isSafetyEventInProgress()) {
            MESSENGER_SendUCCEvent(0, 2, 0, 998, kSession);
        }
        uint8_t previousState = 1;
        // Only partitions that are not disarmed get a request, and the first of them carries the
        // 1. With only night and 24-hours armed, night sends 1 and 24-hours sends 0.
        for (uint32_t p = PARTITION_FULL; p <= PARTITION_24_HOURS; ++p) {
            if (partitionState(p) != STATE_DISARM) {
                disarmPartition(p, previousState);
                previousState = 0;
            }
        }
        vtldb_setArmDisarmInitiator(1, static_cast<uint8_t>(user));
        in.initModes();
        break;
    }
    case CPUI_Input::GUARD_PINCODE_VALID_FOR_ARM:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Received valid GUARD pincode for arming.");
        in.setArmMode(CPUI_Input::AUTH_GUARD, CPUI_Input::ARM_MODE_READY, USERINTERFACE_GUARD_ID);
        break;
    case CPUI_Input::GUARD_PINCODE_INVALID:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "received GUARD pincdoe, however guard pincode is state INVALID. Ignoring");
        in.initModes();
        break;
    default:
        in.initModes();
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "wrong value for gCPUI_Input->getGuardPincodeState(): %d",
                   CPUI_Input::getGuardPincodeState());
        break;
    }
}

// Handles the release of the digit lock and the answers to the disarm requests. value is the user
// number given to setTrigger and goes into the report. The result is true on every path, unlike
// armDisarmPartition::cmdTrigger, which can return false to go on waiting.
bool pinCode_wo_pinhole::cmdTrigger(int trigger, void *data, unsigned value)
{
    // Handled before data is read, because this trigger does not need a security manager message.
    if (trigger == TRIGGER_DIGITS_ENABLED) {
        m_wrongCodes = 0;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The pincode input is now available.");
        return true;
    }
    const Sec_mqtt_output_msg *update = securityUpdate(data);
    if (update == nullptr || trigger < TRIGGER_PARTITION_FULL || trigger > TRIGGER_PARTITION_24_HOURS) {
        return true;
    }
    // The report follows the partition named in the message, not the trigger number.
    const uint32_t p = update->partition;
    switch (update->updateCode) {
    case SECURITY_UPDATE_TO_DISARM_STATE_CMD:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "part=%s UCU=%s", stringFromSec_partition(p),
                   armActionName(armDisarmPartition::disarmValue(p)));
        MESSENGER_SendUCUEvent(0, armDisarmPartition::disarmValue(p), value, kSession);
        SendTakeToConnectedCameras(11, value);
        break;
    case SECURITY_UPDATE_TO_ARM_STATE_CMD:
        if (p == PARTITION_24_HOURS) {
            // The 24-hours partition returns to armed when it is disarmed.
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "part=%s UCU=%s", stringFromSec_partition(p),
                       armActionName(armDisarmPartition::disarmValue(p)));
            MESSENGER_SendUCUEvent(0, armDisarmPartition::disarmValue(p), value, kSession);
        }
        break;
    case SECURITY_UPDATE_TO_EXIT_STATE_CMD:
    case SECURITY_UPDATE_TO_ENTRY_STATE_CMD:
    case SECURITY_UPDATE_TO_ALARM_STATE_CMD:
    case SECURITY_UPDATE_STATE_FAIL_CMD:
    case SECURITY_UPDATE_LINKED_ARM_STATE_CMD:
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "wrong security command : %d", update->updateCode);
        break;
    }
    return true;
}

// ---- armDisarmPartition --------------------------------------------------------------------------------

// Rows: partitions full, day, night, perimeter, annex; columns: user types 0 to 8.
const uint8_t armDisarmPartition::kRights[5][9] = {
    {0, 0, 0, 0, 0, 0, 0, 1, 1}, {0, 1, 1, 0, 0, 0, 0, 1, 1}, {0, 1, 1, 0, 0, 0, 0, 1, 1},
    {0, 1, 1, 1, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 1, 1, 0},
};

// Indexed by partition: perimeter (3) gives 4 and annex (4) gives 5. The 24-hours partition and
// larger numbers share value 1 with full.
uint32_t armDisarmPartition::armValue(uint32_t partition)
{
    static const uint32_t values[] = {1, 2, 3, 4, 5, 1};
    return partition <= PARTITION_24_HOURS ? values[partition] : 1;
}

// Perimeter gives 7 and annex 8; the other partitions, and numbers outside the table, give 6.
// armActionName looks these values up at value minus one.
uint32_t armDisarmPartition::disarmValue(uint32_t partition)
{
    static const uint32_t values[] = {6, 6, 6, 7, 8, 6};
    return partition <= PARTITION_24_HOURS ? values[partition] : 6;
}

armDisarmPartition::armDisarmPartition(const char *name, const Buttons &key, sec_partition partition)
    : Command(name, {key}), m_partition(partition)
{
}

// The two keys an access-only user presses for the access report.
bool armDisarmPartition::accessOnlyKey() const
{
    return plasticXelNew() ? (m_partition == PARTITION_DAY || m_partition == PARTITION_NIGHT)
                           : (m_partition == PARTITION_FULL || m_partition == PARTITION_DAY);
}

// Besides deciding, this changes engine state: it can reset the modes, open a quick-arm dialogue
// or disable the Danalock buttons. The tests run in the order access-only user, full key, required
// code or open dialogue, quick arming. cmdRun then works from the user type and step left here.
bool armDisarmPartition::cmdRunAllowed()
{
    CPUI_Input &in = keypadEngine();
    const uint32_t u = in.m_userType;
    const uint32_t step = in.m_armStep;
    const bool pin = pinRequired();
    bool allowed = false;
    if (u == CPUI_Input::AUTH_ACCESS_ONLY && step == CPUI_Input::ARM_MODE_READY && accessOnlyKey()) {
        allowed = true;
    } else if (m_partition == PARTITION_FULL) {
        // The annex and the 24-hours partition are not considered: with only the annex armed, the
        // key is refused and the modes are reset.
        if (partitionState(PARTITION_DAY) == STATE_DISARM && partitionState(PARTITION_NIGHT) == STATE_DISARM &&
            partitionState(PARTITION_PERIMETER) == STATE_DISARM) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s : Nothing to disarm", name.c_str());
            in.initModes();
            return false;
        }
        // Refused without a mode reset, so the dialogue stays as it was.
        if (IsPanelInAlarmOrArmAfterAlarm() != 0 || pinRequiredForDisarm()) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "%s : disarm without pincode is not allowed if CP in alarm or arm after alarm or require pin "
                       "code for diarm is enable : pincode only",
                       name.c_str());
            return false;
        }
        allowed = true;
    } else if (pin || step != CPUI_Input::ARM_MODE_OFF) {
        if (step == CPUI_Input::ARM_MODE_DISARM) {
            // The annex is not disarmed by its key; the annex code does that in
            // pinCode_wo_pinhole::cmdRun.
            if (m_partition == PARTITION_ANNEX) {
                return false;
            }
            if (pinRequiredForDisarm()) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "disarm without pincode is not allowed");
                return false;
            }
            allowed = true;
        } else if (step == CPUI_Input::ARM_MODE_OFF) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "can't run %s because armMode=ARM_MODE_OFF", name.c_str());
            // The bound on the user type is tested before it is used as a column. The row is the
            // partition, so this command fits partitions 0 to 4 only. User type 3, for instance,
            // passes for perimeter alone.
            return false;
        } else if (u <= CPUI_Input::AUTH_DURESS && kRights[m_partition][u] != 0) {
            allowed = true;
        } else if (pin || m_partition == PARTITION_ANNEX || u != CPUI_Input::AUTH_NONE) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "user %s can't run %s of %s", CPUI_Input::userTypeName(u), name.c_str(),
                       stringFromSec_partition(m_partition));
            // Only a dialogue that is waiting for a partition key is closed; a later step, such as
            // the wait for the exit time, is left alone.
            if (step == CPUI_Input::ARM_MODE_READY) {
                in.initModes();
            }
            return false;
        } else {
            // Left for the case with no PIN required, no user, and a step that is neither off nor
            // disarm.
            allowed = true;
        }
    } else {
        // No PIN required and no dialogue: quick arming as the master user.
        if (m_partition == PARTITION_ANNEX) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "ANNEX arming always needs the ANNEX pincode");
            return false;
        }
        // Has to happen in the gate, because cmdRun reads the user type, step and user number from
        // the engine and would otherwise find no user.
        in.setArmMode(CPUI_Input::AUTH_MASTER, CPUI_Input::ARM_MODE_READY, USERINTERFACE_MASTER_ID);
        allowed = true;
    }
    if (allowed) {
        in.setDanalockButtonsDisable();
    }
    return allowed;
}

// Acts on the step the dialogue has reached. The full key from rest only opens the disarm step, a
// key in that step disarms its partition, an access-only user's key sends a report, and the
// remaining cases arm.
void armDisarmPartition::cmdRun()
{
    CPUI_Input &in = keypadEngine();
    const CPUI_Input::user_type u = in.m_userType;
    const CPUI_Input::arm_mode_step step = in.m_armStep;
    // Copied before the modes change: the disarm path still writes this number as the initiator
    // after initModes has run.
    const unsigned user = in.m_armUser;
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    if (m_partition == PARTITION_FULL &&
        (step == CPUI_Input::ARM_MODE_OFF || step == CPUI_Input::ARM_MODE_WAIT_FOR_ARM_DISARM_ENTRYTIME_ALARM)) {
        // User type and number are passed on unchanged, so the key that follows acts for the same
        // user. Full and then night sends a disarm of partition 2, whose answer is reported as
        // value 6.
        in.setArmMode(u, CPUI_Input::ARM_MODE_DISARM, user);
        requestIndication(FRONTD_STATE_DISARM_ON_STATE); // the next partition key disarms
        return;
    }
    if (step == CPUI_Input::ARM_MODE_DISARM) {
        if (IsPanelInAlarmOrArmAfterAlarm() != 0) {
            MESSENGER_SendUCCEvent(0, 1, 0, 0, kSession);
        }
        in.setTrigger(m_partition, this, user);
        sendSecurityRequest(SEC_CMD_DISARM_PARTITION, m_partition);
        in.initModes();
        writeSecurityCmdToSystemLog(SEC_CMD_DISARM_PARTITION, m_partition, kMedia);
        vtldb_setArmDisarmInitiator(1, static_cast<uint8_t>(user));
        return;
    }
    if (u == CPUI_Input::AUTH_ACCESS_ONLY && step == CPUI_Input::ARM_MODE_READY && accessOnlyKey()) {
        // An access-only user does not arm: the key reports the access.
        const bool secondKey = plasticXelNew() ? m_partition == PARTITION_NIGHT : m_partition == PARTITION_DAY;
        // On plastic version 4 night sends 1 and day sends 2; on the others day sends 1 and full
        // sends 2.
        MESSENGER_SendUACEvent(1, secondKey ? 1 : 2, user, kSession);
        in.initModes();
        return;
    }
    if (step == CPUI_Input::ARM_MODE_READY) {
        in.setArmMode(u, CPUI_Input::ARM_MODE_WAIT_FOR_EXIT_TIME, user);
    }
    // Set before the request is published, so that the answer cannot come before its trigger.
    in.setTrigger(m_partition, this, user);
    sendSecurityRequest(SEC_CMD_ARM_PARTITION, m_partition);
    writeSecurityCmdToSystemLog(SEC_CMD_ARM_PARTITION, m_partition, kMedia);
}

// Returns false to keep waiting and true when the wait is over. Without the certification setting
// the arm report goes out when the exit time starts; with it, the wait goes on and the report is
// sent once the partition is armed.
bool armDisarmPartition::cmdTrigger(int trigger, void *data, unsigned value)
{
    (void)trigger;
    const Sec_mqtt_output_msg *update = securityUpdate(data);
    // An update for another partition must not end this key's wait, hence false.
    if (update == nullptr || update->partition != m_partition) {
        return false;
    }
    // Quick arming runs as the master user, so when no PIN is required the arm report carries user
    // 0 instead of that number.
    const uint32_t reportedUser = pinRequired() ? value : 0;
    switch (update->updateCode) {
    case SECURITY_UPDATE_TO_DISARM_STATE_CMD:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "part=%s UCU=%s", stringFromSec_partition(m_partition),
                   armActionName(disarmValue(m_partition)));
        MESSENGER_SendUCUEvent(0, disarmValue(m_partition), value, kSession);
        return true;
    case SECURITY_UPDATE_TO_ARM_STATE_CMD:
        // Without the setting the report belongs to the exit-time case below, and only the
        // 24-hours partition sends one here.
        if (certificationPolicy() || m_partition == PARTITION_24_HOURS) {
            MESSENGER_SendUCUEvent(0, armValue(m_partition), reportedUser, kSession);
        }
        if (value != kDuressUser) {
            vtldb_modifyUserInterfaceArmCounter(static_cast<int32_t>(value));
        }
        // A completed arm uses up a guard code that was valid for arming, except when the
        // partition is armed after an alarm.
        if (CPUI_Input::getGuardPincodeState() == CPUI_Input::GUARD_PINCODE_VALID_FOR_ARM &&
            !partitionArmedAfterAlarm(m_partition)) {
            keypadEngine().clearGuardPincode();
        }
        return true;
    case SECURITY_UPDATE_TO_EXIT_STATE_CMD:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "part=%s UCU=%s", stringFromSec_partition(m_partition),
                   armActionName(armValue(m_partition)));
        if (value == kDuressUser) {
            SendTakeToConnectedCameras(3, value);
        } else {
            vtldb_modifyUserInterfaceArmCounter(static_cast<int32_t>(value));
            SendTakeToConnectedCameras(11, value);
        }
        if (certificationPolicy()) {
            return false; // the report waits for the arm itself
        }
        MESSENGER_SendUCUEvent(0, armValue(m_partition), reportedUser, kSession);
        return true;
    case SECURITY_UPDATE_STATE_FAIL_CMD:
        // The listed reasons sound the bad beep; another one, such as 6, stays silent. The reason
        // has no influence on the return value.
        switch (update->failReason) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 9:
        case 11:
            requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
            break;
        default:
            break;
        }
        // A failure message during the exit time need not be the end: with the certification
        // setting on, the arm that triggers the report is still to come, so the wait goes on.
        if (partitionState(m_partition) == STATE_EXIT_TIME) {
            return !certificationPolicy();
        }
        return true;
    case SECURITY_UPDATE_TO_ENTRY_STATE_CMD:
    case SECURITY_UPDATE_TO_ALARM_STATE_CMD:
    case SECURITY_UPDATE_LINKED_ARM_STATE_CMD:
        return true;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "wrong security command : %d", update->updateCode);
        return true;
    }
}

// ---- statusButton ------------------------------------------------------------------------------------

statusButton::statusButton() : Command("statusButton", {btnStatus}) {}

void statusButton::cmdRun()
{
    // No request goes to the security manager from here, so this does not withdraw an arm that was
    // already requested.
    keypadEngine().initModes();
}
