/*
 * Turns key presses into keypad commands and keeps the dialogue state that decides what the next
 * key means. newInput offers a key to the commands in m_candidates, drops those that no longer
 * match and runs those whose sequence completes; they call back into the set...Mode methods to
 * change the dialogue. Timer expiries and triggers work on the same state, so the methods that
 * change the dialogue take the one recursive engine lock. An emptied m_candidates tells newInput
 * that a command has ended the entry. initialize has to run before a key can reach a command,
 * since the constructor builds none.
 */
#include "CPUI_Input.h"

#include "CPUI_Commands.h"
#include "CPUI_Zep_PanelButtons.h"
#include "board_seams.h"
#include "board_time.h"
#include "common_vtl.h"
#include "db_PanelConfig.h"
#include "db_UserInterfaces.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_devices.h"
#include "shmem_runtimeFlags.h"
#include "vtlmqttc.h"
#include "vtlutils_crypto.h"
#include "vtlutils_mcu.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

CPUI_Input *gCPUI_Input = nullptr;

namespace {

// Longest pause between two keys of an entry; newInput starts the timer again with each key it
// offers to the commands.
constexpr long kKeyTimerMs = 10000;
// Ten minutes (600000 / 1000 = 600 s). It runs on a timer of its own, so initModes, which stops
// the global and the key timer, does not end the lock-out.
constexpr long kDigitDisabledMs = 600000;
constexpr long kPinHoleMs = 45000;
constexpr long kProgrammingMs = 20000;
constexpr long kArmReadyMs = 20000;
constexpr long kArmDisarmMs = 10000;
constexpr long kLedTestMs = 10000;
constexpr long kDoorWindowMs = 10000;
constexpr uint16_t kEndLearnMode = 6;
constexpr uint16_t kGuardCodeReport = 81;
constexpr int kGuardArmSeconds = 9;
constexpr unsigned kZepEdition = 3;

// Both tables are indexed by the enum value, so their order has to follow user_type and
// arm_mode_step. The range checks in userTypeName and armStepName name the last enumerator; a
// value added behind it needs a new entry here and a new bound there.
const char *const kUserTypeNames[] = {"AUTH_NONE",       "AUTH_MASTER",   "AUTH_STANDARD",
                                      "AUTH_PERIM_ONLY", "AUTH_FULL_ARM", "AUTH_ACCESS_ONLY",
                                      "AUTH_ANNEX_ONLY", "AUTH_GUARD",    "AUTH_DURESS"};
const char *const kArmStepNames[] = {"ARM_MODE_OFF", "ARM_MODE_DISARM", "ARM_MODE_READY", "ARM_MODE_WAIT_FOR_EXIT_TIME",
                                     "ARM_MODE_WAIT_FOR_ARM_DISARM_ENTRYTIME_ALARM"};

// A uniform draw over 1000 to 9999 from the system's random source.
unsigned drawPin()
{
    // Values below 63000 = 7 * 9000 are accepted, so each remainder comes from exactly seven
    // values. For example 62999 gives 1000 + 8999 = 9999, while 63000 is drawn again, as it would
    // favour the low codes. A failed draw is repeated too, so the initial 0 never becomes a code.
    for (;;) {
        uint16_t value = 0;
        if (vtlutils_rand_bytes(reinterpret_cast<unsigned char *>(&value), sizeof value) != 0) {
            continue;
        }
        // 65535 - 65535 % 9000 keeps the draw uniform.
        if (value < 63000) {
            return 1000u + value % 9000u;
        }
    }
}

} // namespace

const char *CPUI_Input::userTypeName(uint32_t type)
{
    return type <= AUTH_DURESS ? kUserTypeNames[type] : "AUTH_UNKNOWN";
}

const char *CPUI_Input::armStepName(uint32_t step)
{
    return step <= ARM_MODE_WAIT_FOR_ARM_DISARM_ENTRYTIME_ALARM ? kArmStepNames[step] : "ARM_MODE_UNKNOWN";
}

std::recursive_mutex &CPUI_Input::engineMutex()
{
    static std::recursive_mutex *mutex = new std::recursive_mutex; // never destroyed: timer threads may outlive main
    return *mutex;
}

CPUI_Input::CPUI_Input()
    : m_globalTimer(this), m_keyTimer(this), m_digitDisabledTimer(this), m_unlockButtonTimer(this),
      m_lockButtonTimer(this)
{
    for (CTimer<CPUI_Input> *timer :
         {&m_globalTimer, &m_keyTimer, &m_digitDisabledTimer, &m_unlockButtonTimer, &m_lockButtonTimer}) {
        timer->SetTimerType(SINGLE_SHOT);
    }
    // These two intervals are fixed. The other three timers get theirs just before each start,
    // because it depends on the mode.
    m_keyTimer.SetInterval(kKeyTimerMs);
    m_digitDisabledTimer.SetInterval(kDigitDisabledMs);
    // Set before the panel buttons start, so that keypadEngine() already has an engine to return
    // by then.
    gCPUI_Input = this;
    if (getProductCodename() == kZepEdition) {
        Zep_Panel_Buttons::getInstance(this); // the Zep panel's own buttons
        m_panelButtons = true;
    }
}

CPUI_Input::~CPUI_Input()
{
    // The threads that drive the board end with the engine that started them.
    if (m_panelButtons) {
        Zep_Panel_Buttons::stopInstance();
    }
    // The stop comes before the join; otherwise the join would last until rebootSystemUntilStopped
    // returned by itself.
    m_rebootStop.stop();
    {
        std::lock_guard<std::mutex> lock(m_rebootsMutex);
        for (std::thread &t : m_reboots) {
            t.join();
        }
        m_reboots.clear();
    }
    // m_commands owns the commands, while m_candidates and m_triggers hold plain pointers to the
    // same objects. All three are emptied under one lock, so an expiry waiting for it finds no
    // pointer to a deleted command.
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    for (Command *command : m_commands) {
        delete command;
    }
    m_commands.clear();
    m_candidates.clear();
    m_triggers.clear();
    gCPUI_Input = nullptr;
}

void CPUI_Input::rebootInBackground(const char *reason)
{
    // The thread captures the pointer, not the text, so the string behind reason has to outlive
    // the thread, as a literal does. The mutex keeps this list apart from the destructor's join
    // loop.
    std::lock_guard<std::mutex> lock(m_rebootsMutex);
    m_reboots.emplace_back([this, reason] {
        // Linux takes at most 15 characters for a thread name; this one has 13.
        pthread_setname_np(pthread_self(), kRebootThreadName);
        vtlutils::rebootSystemUntilStopped(3, 8, 0, reason, m_rebootStop);
    });
}

// May run again: the old commands are deleted, and the candidates and triggers that point to them
// go too. An entry in progress and a command's wait for a later event are lost by that, but the
// mode flags and running timers stay as they are.
void CPUI_Input::initialize()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    const uint8_t plastic = currentPlasticVersion();
    // Has to come before the commands are built. A Command stores its sequence as Buttons values,
    // so a group filled later would not reach the copies already taken.
    fillLayoutGroups(plastic);
    for (Command *command : m_commands) {
        delete command;
    }
    m_commands.clear();
    m_candidates.clear();
    m_triggers.clear();
    // The order is the order in which candidates are tried.
    m_commands.push_back(new pinHole);
    m_commands.push_back(new prgMode);
    m_commands.push_back(new pinCode_wo_pinhole);
    m_commands.push_back(new armDisarmPartition("armDisarmPartitionDay", btnDayArm, PARTITION_DAY));
    m_commands.push_back(new armDisarmPartition("armDisarmPartitionNight", btnNightArm, PARTITION_NIGHT));
    m_commands.push_back(new armDisarmPartition("armDisarmPartitionPerimeter", btnPerArm, PARTITION_PERIMETER));
    m_commands.push_back(new armDisarmPartition("armDisarmPartitionAnnex", btnAnnexArm, PARTITION_ANNEX));
    m_commands.push_back(new callSOS);
    m_commands.push_back(new messageFromSD);
    m_commands.push_back(new switchChime);
    m_commands.push_back(new enterNightMode);
    m_commands.push_back(new activateSigFoxDemo);
    m_commands.push_back(new statusButton);
    m_commands.push_back(new editUser);
    m_commands.push_back(new deleteUser);
    using Learn = learnDevice::Kind;
    // goodBeep fills a place in the sequence that no key press fills: checkEntry enters it itself
    // once the key before it has matched.
    m_commands.push_back(new learnDevice("learnKeyFob", Learn::KeyFob, 2, {goodBeep, btnsNum1_9}));
    m_commands.push_back(new learnDevice("learnDevice", Learn::Device, 3));
    // Takes the same number as learnDevice above and one more key, 1 or 2. That is the choice
    // newInput waits for in LEARN_WAIT_CHOICE.
    m_commands.push_back(new learnDevice("learnDeviceLQ5", Learn::TagReader, 3, {btnsNum1_2}));
    m_commands.push_back(new learnDevice("learnTag", Learn::Tag, 4, {goodBeep, btnNum0, btnNum0}));
    m_commands.push_back(new deleteDevice);
    m_commands.push_back(new setEntryTime);
    m_commands.push_back(new setExitTime);
    m_commands.push_back(new addIncomingPhone);
    m_commands.push_back(new delIncomingPhones);
    m_commands.push_back(new addOutgoingPhones);
    m_commands.push_back(new delOutgoingPhones);
    m_commands.push_back(new armingMethod);
    m_commands.push_back(new dimmerActivation);
    m_commands.push_back(new setEntryExitBeepInCP);
    m_commands.push_back(new learnDevice("learnDeviceRFInput", Learn::RfInput, 15));
    m_commands.push_back(new learnDevice("learnDeviceSiren", Learn::Device, 16));
    m_commands.push_back(new setSirenOperation);
    m_commands.push_back(new learnDevice("learnKPD", Learn::Device, 18));
    m_commands.push_back(new learnDevice("learnNPT", Learn::Device, 19));
    m_commands.push_back(new sendPeriphCfg);
    m_commands.push_back(new switchCPfromITStoCCS);
    m_commands.push_back(new gsmLedEnableDisable);
    m_commands.push_back(new turnAllLeds);
    m_commands.push_back(new enablePrint);
    m_commands.push_back(new enableGSMPrints);
    m_commands.push_back(new enableMode90);
    m_commands.push_back(new enableMode91);
    m_commands.push_back(new softReset);
    m_commands.push_back(new tamperMask);
    m_commands.push_back(new hardReset);
    // Without shared memory currentPlasticVersion gives 3, so the else branch is also the default
    // set.
    if (plastic == 4) {
        m_commands.push_back(new doorUnlock);
        m_commands.push_back(new doorLock);
        m_commands.push_back(new lightBulb);
    } else {
        m_commands.push_back(new armDisarmPartition("armDisarmPartitionFull", btnFullArmDisarm, PARTITION_FULL));
        m_commands.push_back(new directCall);
        m_commands.push_back(new serviceCall);
    }
}

// A digit continues the entry in progress, while another key normally starts a new one. The key
// then goes through the candidates in their order; several commands may stay in the race, and more
// than one may complete on the same key.
void CPUI_Input::newInput(nxp_buttons key)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    requestIndication(FRONTD_STATE_OPERATIONAL_LED_ON_STATE);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // In the button test the key is only reported by name. The return comes before the timers and
    // candidates are touched, so no command runs.
    if (shm != nullptr && shm->noDBParameters._testButtonsMode != 0) {
        const std::string text = "Test Buttons: " + buttonName(key, currentPlasticVersion()) + "\n";
        vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()), 2);
        return;
    }
    if (btnsNum0_9.contains(key)) {
        const uint8_t digit = Buttons::nxp_buttons2integer(key);
        // Any digit but 1 or 2 settles the open choice as plain device learning. The digit is used
        // up by that: it is neither echoed nor offered to a command.
        if (m_learnState == LEARN_WAIT_CHOICE && digit != 1 && digit != 2) {
            m_learnState = LEARN_DEVICE;
            return;
        }
        if (m_learnState >= LEARN_DEVICE) {
            return; // a device is being learned
        }
        requestIndication(Buttons::nxp_buttons2nxp_state(key));
        // During the lock-out a digit is still echoed, but it gets the bad beep, starts no key
        // timer and reaches no command. Keys other than digits are not held back here.
        if (m_digitsDisabled) {
            requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
            return;
        }
        requestIndication(FRONTD_STATE_SWITCH_BEEP_STATE);
    } else {
        // Two cases keep the dialogue: the status key in programming mode, where it ends a field,
        // and an arming key while an arming step is active. Any other non-digit resets it, which
        // also empties the candidates so that the refill below offers the key to the whole command
        // set.
        if (!(m_prgMode && key == BUTTONS_STATUS) && (m_armStep == ARM_MODE_OFF || !btnsARMING.contains(key))) {
            initModes(); // a new entry
        }
        requestIndication(FRONTD_STATE_SWITCH_BEEP_STATE);
    }
    m_keyTimer.Start();
    // No candidates means that the last entry has ended. The copy shares its pointers with
    // m_commands; clear() makes each command forget the keys of an earlier entry.
    if (m_candidates.empty()) {
        m_candidates = m_commands;
        for (Command *command : m_candidates) {
            command->clear();
        }
    }
    bool ran = false;
    for (auto it = m_candidates.begin(); it != m_candidates.end();) {
        Command *command = *it;
        const int result = command->checkEntry(key);
        // checkEntry may call the command's cmdRunAllowed, which can reset the dialogue. The list
        // held at least this command before the call, so an empty list proves such a reset, and
        // the iterator is no longer valid.
        if (result != 2 && m_candidates.empty()) {
            return; // the command's gate reset the dialogue
        }
        if (result == 1) {
            ++it;
            continue;
        }
        if (result == 2) {
            command->cmdRun();
            // Emptied candidates mean that the command changed the mode and ended the entry, so
            // the iterator must not be used. With a confirmation pending the command stays in the
            // list instead of being erased, and the next key can reach it.
            if (m_candidates.empty() || m_confirmPending) {
                return;
            }
            it = m_candidates.erase(it);
            ran = true;
            continue;
        }
        it = m_candidates.erase(it);
        // The tone sounds when the last candidate drops out and nothing ran on this key. An active
        // arming step or learn mode suppresses it, as the dialogue goes on there without
        // candidates.
        if (m_candidates.empty() && m_armStep == ARM_MODE_OFF && m_learnState == LEARN_NONE && !ran) {
            requestIndication(FRONTD_STATE_FIRST_INSTALL_BEEP_STATE); // the wrong-entry tone
            return;
        }
    }
}

// ---- Modes -------------------------------------------------------------------------------------

void CPUI_Input::resetDialogue()
{
    // Clears the mode flags only. The candidates, the triggers, m_armUser and m_digitsDisabled
    // survive, so a caller that wants the entry ended has to clear the candidates itself, and a
    // reset does not lift the digit lock-out.
    m_userType = AUTH_NONE;
    m_pinHoleAccess = false;
    m_prgMode = false;
    m_confirmPending = false;
    m_ledTest = false;
    m_dtmfMode = false;
    m_armStep = ARM_MODE_OFF;
    m_learnState = LEARN_NONE;
}

void CPUI_Input::startGlobal(long ms)
{
    // The modes share this one timer, so a new mode replaces the time limit of the one before: 45
    // s after setPinHoleMode become 20 s once setPrgMode runs.
    m_globalTimer.SetInterval(ms);
    m_globalTimer.Start();
}

// Back to idle: used for a new entry and when the dialogue times out. Triggers, the digit lock-out
// and the door button timers are left alone.
void CPUI_Input::initModes()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "initModes");
    // The timers stop first: a running LED test ends through their stop.
    m_globalTimer.Stop();
    m_keyTimer.Stop();
    // Read before resetDialogue clears m_learnState; afterwards nothing would show that the device
    // manager has to be told. A failed message is logged and the keypad goes idle all the same.
    const bool learning = m_learnState != LEARN_NONE;
    resetDialogue();
    m_armUser = 0;
    if (learning) {
        const uint8_t none[12] = {};
        if (publishFromKeypad(TOPIC_DEVICE_MANAGER, kEndLearnMode, none, sizeof none) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The end of the learn mode to periphd failed");
        }
    }
    // newInput takes the empty list as the sign to leave its loop when a command got here.
    m_candidates.clear();
    requestIndication(FRONTD_STATE_PROGRAM_MODE_OFF_STATE);
    requestIndication(FRONTD_STATE_DELETE_DISARM_ON_STATE);
    requestIndication(FRONTD_STATE_DISARM_OFF_STATE);
}

// The key timer stops because its 10 s would cut the 45 s short. The next key starts it again, and
// from then on a pause of 10 s ends the mode through OnTimeOut. The candidates stay, so longer
// sequences can still complete.
void CPUI_Input::setPinHoleMode()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setPinHoleMode");
    m_keyTimer.Stop();
    resetDialogue();
    startGlobal(kPinHoleMs);
    m_pinHoleAccess = true;
    requestIndication(FRONTD_STATE_PROGRAM_MODE_OFF_STATE);
    requestIndication(FRONTD_STATE_PROGRAM_MODE_ON_STATE);
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
}

// Grants master rights and pinhole access for 20 s. m_prgMode is what lets newInput pass the
// status key on as part of an entry.
void CPUI_Input::setPrgMode()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setPrgMode");
    m_keyTimer.Stop();
    resetDialogue();
    startGlobal(kProgrammingMs);
    m_userType = AUTH_MASTER;
    m_pinHoleAccess = true;
    m_prgMode = true;
    requestIndication(FRONTD_STATE_PROGRAM_MODE_BLINK_STATE);
    requestIndication(FRONTD_STATE_SECURITY_OPEN_ZONE_STATUS_OFF_STATE);
}

// Grants the same rights as setPrgMode but leaves m_prgMode off, so a status key pressed on the
// panel starts a new entry and thereby ends this mode.
void CPUI_Input::setDtmfMode()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setDtmfMode");
    m_keyTimer.Stop();
    resetDialogue();
    startGlobal(kProgrammingMs);
    m_userType = AUTH_MASTER;
    m_pinHoleAccess = true;
    m_dtmfMode = true;
    requestIndication(FRONTD_STATE_PROGRAM_MODE_BLINK_STATE);
    requestIndication(FRONTD_STATE_SECURITY_OPEN_ZONE_STATUS_OFF_STATE);
}

// LEARN_WAIT_CHOICE keeps the key timer and the candidates: the command that takes a further 1 or
// 2 must still be there for the next key, and the timer settles the choice if none comes. For the
// other states the cleared list ends the entry in newInput.
void CPUI_Input::setLearnMode(learn_mode_state_t state, long ms)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setLearnMode");
    if (state != LEARN_WAIT_CHOICE) {
        m_keyTimer.Stop();
        m_candidates.clear();
    }
    resetDialogue();
    startGlobal(ms);
    m_userType = AUTH_MASTER;
    m_pinHoleAccess = true;
    m_prgMode = true;
    m_learnState = state;
}

// Does not use resetDialogue, because ARM_MODE_DISARM has to keep the pinhole and programming
// flags as they were. Ready lasts 20 s and disarm 10 s; the other steps have no time limit here
// and last until another call changes them.
void CPUI_Input::setArmMode(user_type type, arm_mode_step step, unsigned user)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setArmMode %s %s", userTypeName(type), armStepName(step));
    m_keyTimer.Stop();
    m_candidates.clear();
    m_ledTest = false;
    if (step == ARM_MODE_READY) {
        startGlobal(kArmReadyMs);
    } else if (step == ARM_MODE_DISARM) {
        startGlobal(kArmDisarmMs);
    } else {
        m_globalTimer.Stop();
    }
    m_userType = type;
    if (step != ARM_MODE_DISARM) {
        m_pinHoleAccess = true;
        m_prgMode = true;
    }
    m_armUser = user;
    m_armStep = step;
    m_dtmfMode = false;
    m_learnState = LEARN_NONE;
    m_confirmPending = false;
    // The initiator is stored in one byte, where 999 would be cut to 231 (999 - 3 * 256), so 99
    // stands in for it.
    vtldb_setArmDisarmInitiator(1, static_cast<uint8_t>(user == 999 ? 99 : user));
}

// Drops the user's rights but keeps m_prgMode, so the status key can answer without starting a new
// entry. m_confirmPending makes newInput return at once and leave the running command among the
// candidates.
void CPUI_Input::setConfirmMode()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setConfirmMode");
    m_keyTimer.Stop();
    resetDialogue();
    startGlobal(kProgrammingMs);
    m_prgMode = true;
    m_confirmPending = true;
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
}

void CPUI_Input::setLedTestMode()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setLedTestMode");
    m_keyTimer.Stop();
    resetDialogue();
    startGlobal(kLedTestMs);
    m_ledTest = true; // after the start: a stop from now on ends the test
}

// Switching the lock-out on again while it runs starts the ten minutes anew. Both directions also
// reset the dialogue, so rights gained before do not carry over.
void CPUI_Input::setDigitDisabledMode(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setDigitDisabledMode %d", on ? 1 : 0);
    m_globalTimer.Stop();
    m_keyTimer.Stop();
    resetDialogue();
    m_digitsDisabled = on;
    if (on) {
        m_digitDisabledTimer.Start();
    } else {
        m_digitDisabledTimer.Stop();
    }
}

void CPUI_Input::setDanalockMode(bool allIdle)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setDanalockMode");
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr) {
        const uint32_t lockId = shm->panelParameters.panel_danalocks_linked_danalock_for_unlock;
        const uint32_t globalId = RFOUTPUTS_GLOBAL_ID_OFFSET + lockId;
        // Id 0 means that no lock is linked. The range check has to come before the access to
        // Devices, since the index is built from a stored setting.
        if (lockId != 0 && globalId < sizeof shm->Devices / sizeof shm->Devices[0] &&
            shm->Devices[globalId].status._learned == LEARNED_STATE_LEARNED) {
            // The setting is in seconds and the timer in milliseconds: 30 gives 30000. With
            // allIdle the fixed 10 s apply instead.
            m_unlockButtonTimer.SetInterval(
                allIdle ? kDoorWindowMs
                        : static_cast<long>(shm->panelParameters.panel_danalocks_unlock_button_duration_after_disarm) *
                              1000);
            m_unlockButtonTimer.Start();
            requestIndication(FRONTD_STATE_ECHO_DOOR_UNLOCK_STATE_BLINK);
        }
    }
    // The lock button's window opens in any case, even without shared memory or a linked lock.
    m_lockButtonTimer.SetInterval(kDoorWindowMs);
    m_lockButtonTimer.Start();
}

void CPUI_Input::setDanalockButtonsDisable()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setDanalockButtonsDisable");
    m_unlockButtonTimer.Stop();
    m_lockButtonTimer.Stop();
    requestIndication(FRONTD_STATE_ECHO_DOOR_UNLOCK_STATE_OFF);
}

// ---- Triggers and timers -------------------------------------------------------------------------

void CPUI_Input::setTrigger(int name, Command *command, unsigned value)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    // One trigger per name: a second command that waits for the same event replaces the first,
    // which is then no longer told. The value is handed back to cmdTrigger unchanged.
    for (Trigger &trigger : m_triggers) {
        if (trigger.name == name) {
            trigger.command = command;
            trigger.value = value;
            return;
        }
    }
    m_triggers.push_back(Trigger{name, command, value});
}

// Runs the command waiting for this event, if there is one. cmdTrigger returns true when its wait
// is over and false to be called again at the next event.
void CPUI_Input::checkTrigger(int name, void *data)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    for (auto it = m_triggers.begin(); it != m_triggers.end(); ++it) {
        if (it->name != name) {
            continue;
        }
        // A copy, because cmdTrigger may change the list or this very entry. A command that sets
        // the same trigger again in there has to return false, or the new one is removed with the
        // old.
        const Trigger trigger = *it;
        if (trigger.command->cmdTrigger(name, data, trigger.value)) {
            // The command may have set triggers meanwhile: remove this one by its name and command.
            m_triggers.remove_if(
                [&](const Trigger &t) { return t.name == trigger.name && t.command == trigger.command; });
        }
        return; // at most one trigger per name
    }
}

bool CPUI_Input::isCurrent(const CTimer<CPUI_Input> &timer, void *timerId) const
{
    return timerId != nullptr && timer.GetTimerId() == static_cast<timer_t>(timerId);
}

// One handler for the five timers, told apart by their ids. It may wait for the lock while a key
// is handled, so the id is compared only after the lock is held.
void CPUI_Input::OnTimeOut(void *timerId)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    // An expiry that waited for the lock while its timer was restarted or
    // stopped is stale: the key that restarted it wins.
    if (isCurrent(m_globalTimer, timerId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s timer_global", __func__);
        m_globalTimer.Stop();
        // The trigger runs before initModes, so the command still sees the dialogue that timed
        // out.
        checkTrigger(TRIGGER_GLOBAL_TIMER_END, nullptr);
        initModes();
    } else if (isCurrent(m_digitDisabledTimer, timerId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s timer_digitDisabled", __func__);
        // Digits are released first, so the waiting command finds them enabled.
        setDigitDisabledMode(false);
        checkTrigger(TRIGGER_DIGITS_ENABLED, nullptr);
    } else if (isCurrent(m_unlockButtonTimer, timerId)) {
        m_unlockButtonTimer.Stop();
        requestIndication(FRONTD_STATE_ECHO_DOOR_UNLOCK_STATE_OFF);
    } else if (isCurrent(m_lockButtonTimer, timerId)) {
        m_lockButtonTimer.Stop();
    } else if (isCurrent(m_keyTimer, timerId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s timer_key", __func__);
        m_keyTimer.Stop();
        // While a device is being learned a pause between keys changes nothing; the global timer
        // limits that mode. An open choice becomes device learning with a fresh 40 s.
        if (m_learnState == LEARN_NONE) {
            initModes();
        } else if (m_learnState == LEARN_WAIT_CHOICE) {
            setLearnMode(LEARN_DEVICE, 40000);
        }
    }
}

// Gets no timer id, so while the LED test runs a stop reported here counts as its end. If the
// command is done with its trigger, a second stop finds none and does nothing.
void CPUI_Input::OnStop()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    if (m_ledTest) {
        checkTrigger(TRIGGER_GLOBAL_TIMER_END, nullptr);
    }
}

// ---- Guard code ------------------------------------------------------------------------------------

CPUI_Input::guard_pincode_state_t CPUI_Input::getGuardPincodeState()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr ? static_cast<guard_pincode_state_t>(shm->otherParameters.guardPincodeState)
                          : GUARD_PINCODE_INVALID;
}

void CPUI_Input::setGuardPincodeState(guard_pincode_state_t state)
{
    if (vtldb_ModifyGuardPincodeState(state) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed update guardPincodeState : %d in the database", state);
    }
}

// Compares with the user slots in use that hold a PIN code. The loop ends before the guard's own
// slot, so the previous guard code does not count as taken.
bool CPUI_Input::isDuplicatedPin(const shared_memory_s *shm, unsigned pin)
{
    if (shm == nullptr) {
        return false;
    }
    for (int32_t id = USERINTERFACE_MASTER_ID; id < USERINTERFACE_GUARD_ID; ++id) {
        const userinterfaces_tbl_t &user = shm->userInterfaces[id];
        if (vtldb_IsUserInterfaceRecordFree(shm, id) == 0 && user.userInterfaces_type == USERINTERFACE_TYPE_PIN_CODE &&
            user.userInterfaces_pinCodeColor == pin) {
            return true;
        }
    }
    // The duress code is a code of the keypad too: a guard code equal to it
    // would send a duress report instead of disarming.
    char duress[sizeof shm->passwords.password_duressPinCode + 1] = {};
    // The stored field may be filled to its last byte without a terminator; the extra zero byte of
    // the buffer ends the string for strtoul.
    std::memcpy(duress, shm->passwords.password_duressPinCode, sizeof shm->passwords.password_duressPinCode);
    return duress[0] != '\0' && static_cast<unsigned>(std::strtoul(duress, nullptr, 10)) == pin;
}

unsigned CPUI_Input::genUniquePin(const shared_memory_s *shm)
{
    // Ends with the first free code. Without shared memory isDuplicatedPin reports false, so the
    // first draw is taken.
    for (;;) {
        const unsigned pin = drawPin();
        if (!isDuplicatedPin(shm, pin)) {
            return pin;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The drawn guard code is a code in use; drawing again");
    }
}

// Gives the guard a fresh code after an alarm, unless one of three checks rules it out. The new
// PIN is stored before the state says it is valid, so a failed write leaves the state untouched.
void CPUI_Input::sendGuardPincode(uint32_t partition)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr && shm->noDBParameters._onlyJammingAlarm != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Not sending Guard code Posese (IGC) because the only alarm is from jamming");
        // The flag is used up here, so it holds back one report and not the alarms that follow.
        vtldb_setOnlyJammingAlarm(0);
        return;
    }
    if (partition == PARTITION_PANIC) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Not sending Guard code Posese (IGC) after Press SOS button");
        return;
    }
    if (getGuardPincodeState() == GUARD_PINCODE_VALID_FOR_DISARM) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Skip sending additional IGC (already sent)");
        return;
    }
    const unsigned pin = genUniquePin(shm);
    if (vtldb_modifyGuardPin(pin) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modifying the guard user's PIN failed");
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Updated guard user interface with new pincode");
    setGuardPincodeState(GUARD_PINCODE_VALID_FOR_DISARM);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Updated guard pincode validity variable (to 'GUARD_PINCODE_VALID_FOR_DISARM')");
    // The message carries the partition alone; the code itself is not in it.
    const uint32_t data = partition;
    if (publishFromKeypad(TOPIC_DEVICE_MANAGER, kGuardCodeReport, &data, sizeof data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The guard code report to periphd failed");
    }
}

// Moves the guard code one step towards its end: a pending disarm becomes valid for arming, and
// that state or an unused disarm code becomes invalid. In the invalid state nothing happens.
void CPUI_Input::clearGuardPincode()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    const guard_pincode_state_t state = getGuardPincodeState();
    bool invalidate = false;
    if (state == GUARD_PINCODE_DISARM_PENDING) {
        setGuardPincodeState(GUARD_PINCODE_VALID_FOR_ARM);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update guard pincode validity variable (to 'GUARD_PINCODE_VALID_FOR_ARM')");
        // Monotonic time, so setting the panel's clock does not stretch or shorten the period
        // checked below.
        board_clockMonotonic(&m_guardTime);
    } else if (state == GUARD_PINCODE_VALID_FOR_ARM) {
        timespec now{};
        board_clockMonotonic(&now);
        // Whole seconds are compared: with a start at second 100, a call at 109 gives 9 and keeps
        // the code, one at 110 gives 10 and ends it.
        if (now.tv_sec - m_guardTime.tv_sec > kGuardArmSeconds) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "More than 10 seconds have passed,request guard pincode invalidation)");
            invalidate = true;
        }
    } else if (state == GUARD_PINCODE_VALID_FOR_DISARM) {
        invalidate = true;
    }
    if (!invalidate) {
        return;
    }
    setGuardPincodeState(GUARD_PINCODE_INVALID);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update guard pincode validity variable (to 'GUARD_PINCODE_INVALID')");
    if (vtldb_deactivateGuard() == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Deactivated guard interface");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error while deactivating guard interface");
    }
}
