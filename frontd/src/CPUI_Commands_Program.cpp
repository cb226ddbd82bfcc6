// The installer's programming functions from the keypad: PROGRAM, the master
// code (or the station's DTMF code for the soft reset), two digits naming
// the function and its parameters. A stored change ends with the
// configuration-change notice to upkeepd. No PIN is ever logged.
#include "CPUI_Commands.h"
#include "common_vtl.h"
#include "db_DeviceLearning.h"
#include "db_PanelConfig.h"
#include "db_UserInterfaces.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_devices.h"
#include "shmem_panelSettings.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"
#include "vtlutils_process.h"


namespace {

constexpr uint16_t kPuiSession = 4095;
constexpr uint16_t kDeleteAllDevices = 24;
constexpr uint8_t kCommInstallerTestMethod = 1;
constexpr uint8_t kCommNormalMethod = 3;
// Positions count from 0, so this is also the index of a function's first parameter. Where the
// parameters open with goodBeep, that beep holds position 7 and the digits start at 8.
constexpr unsigned kProgramPositions = 7; // P, four code digits, two function digits
constexpr uint16_t kSirenService = 6;
constexpr uint16_t kSirenOperation = 5;

void done()
{
    requestIndication(FRONTD_INDICATION_LEARN_GOOD_BEEP); // the good-beep sequence
}

Buttons digitKey(unsigned digit)
{
    return Buttons{Buttons::integer2nxp_buttons(static_cast<unsigned char>(digit))};
}

// Builds the full key sequence of a function. The function number is split into two keys, 6 into 0
// and 6, 21 into 2 and 1, so it must stay below 100. The parameters follow from position
// kProgramPositions on, and the positions read in each cmdRun() depend on this layout.
std::vector<Buttons> programSequence(unsigned function, const std::vector<Buttons> &parameters)
{
    std::vector<Buttons> sequence = {
        btnProgram, btnsNum0_9, btnsNum0_9, btnsNum0_9, btnsNum0_9, digitKey(function / 10), digitKey(function % 10)};
    sequence.insert(sequence.end(), parameters.begin(), parameters.end());
    return sequence;
}

std::vector<Buttons> repeated(const Buttons &group, size_t count)
{
    return std::vector<Buttons>(count, group);
}

void sendCellularLed(uint8_t on)
{
    sendOwnOpcode(FRONTD_GSM_LED, {on});
}

} // namespace

// Called after a change has been stored or asked for. If the notice cannot be sent it is only
// logged; the change itself is not undone.
void sendConfigurationNotice()
{
    if (vtlutils_sendCfgModificationNotice(REASON_DIY, CFG_MODIFICATION_UPDATE_TIME_AND_CFU) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The configuration-change notice was not sent");
    }
}

// ---- The frame of a function ----------------------------------------------------------------------

ProgramCommand::ProgramCommand(const char *name, unsigned function, std::vector<Buttons> parameters)
    : Command(name, programSequence(function, parameters))
{
}

// The default gate for the programming functions: the engine must be in program mode. softReset
// replaces this test with another mode, and switchCPfromITStoCCS adds a condition to it.
bool ProgramCommand::cmdRunAllowed()
{
    return keypadEngine().m_prgMode;
}

unsigned ProgramCommand::digitAt(unsigned char position) const
{
    return Buttons::nxp_buttons2integer(getEntry(position));
}

// Reads count digits as one decimal number, the first digit being the highest. Digits 1 and 2 give
// 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. Leading zeros leave no trace in the result: 0042 gives 42.
unsigned ProgramCommand::numberAt(unsigned char position, unsigned char count) const
{
    unsigned value = 0;
    for (unsigned char i = 0; i < count; ++i) {
        value = value * 10 + digitAt(static_cast<unsigned char>(position + i));
    }
    return value;
}

ConfirmedCommand::ConfirmedCommand(const char *name, unsigned function, std::vector<Buttons> confirmation,
                                   const char *askText)
    : ProgramCommand(name, function), m_confirmation(std::move(confirmation)), m_askText(askText)
{
}

// Runs twice. The first run finds the sequence at its initial length, appends the confirmation
// keys and waits; the second finds it longer and calls confirmed(). For deleteDevice the installer
// enters function 05 and then 05 again.
void ConfirmedCommand::cmdRun()
{
    if (sequence.size() == initialSequence.size()) {
        // The text is itself the format string, so every askText given to the constructor needs
        // exactly one %s, for the name.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, m_askText, name.c_str());
        keypadEngine().setConfirmMode();
        sequence.insert(sequence.end(), m_confirmation.begin(), m_confirmation.end());
        // Returns without initModes(), since a reset here would end the wait for the confirmation.
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s : Confirmed", name.c_str());
    // confirmed() comes before the reset because switchCPfromITStoCCS still reads its four digits
    // from the entry.
    confirmed();
    keypadEngine().initModes();
}

// ---- Users ---------------------------------------------------------------------------------------

editUser::editUser()
    : ProgramCommand("editUser", 1,
                     {goodBeep, btnsNum0_9, btnsNum0_9, goodBeep, btnsNum0_9, btnsNum0_9, btnsNum0_9, btnsNum0_9,
                      goodBeep, btnsNum0_1})
{
}

// The user number selects the action: 00 adds a user at an index the database picks, and the
// number of a stored user changes that user. The layout after position 7 is number at 8 and 9, PIN
// at 11 to 14 and attendance at 16, with a beep at 7, 10 and 15. All paths end in initModes().
void editUser::cmdRun()
{
    const unsigned n = numberAt(8, 2);
    const unsigned pin = numberAt(11, 4);
    const uint8_t attendance = onAt(16) ? 1 : 0;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (n == 0) {
        const int32_t index = vtldb_addUserInterface(0, getHexValOfNums(pin), USERINTERFACE_TYPE_PIN_CODE, 1, 0, 0, 0,
                                                     1, attendance, pin, 0, 0, 0, 0, 0, 0, 0);
        // Index 0 counts as a failure, like the negative values. Without shared memory there is no
        // record to hand to the event, so that case is answered with the bad beep too.
        if (index < 1 || shm == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Adding a user failed (%d)", index);
            requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "user %d added, attendance %d", index, attendance);
            done();
            // The event takes the record from shared memory after the store, and goes out only
            // once the store has succeeded. Its second argument is 1 for an added user, 2 for a
            // changed one and 3 in deleteUser.
            MESSENGER_SendPUIEvent(4, 1, static_cast<uint32_t>(index), &shm->userInterfaces[index], kPuiSession);
            sendConfigurationNotice();
        }
    } else if (shm != nullptr && n <= USERINTERFACE_GUARD_ID &&
               shm->userInterfaces[n].userInterfaces_pinCodeColor != 0) {
        // Only the PIN and the attendance flag are new. The type, security level, arming rights
        // and active flag are passed back as stored, because the call takes the whole set.
        const userinterfaces_tbl_t &user = shm->userInterfaces[n];
        const int32_t rc = vtldb_modifyUserInterface(
            static_cast<int32_t>(n), getHexValOfNums(pin), user.userInterfaces_type, user.userInterfaces_securityLevel,
            user.userInterfaces_fullArm, user.userInterfaces_perimiterUser, user.userInterfaces_annex,
            user.userInterfaces_active, attendance, pin);
        if (rc != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Changing user %d failed (%d)", n, rc);
            requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "user %d changed, attendance %d", n, attendance);
            done();
            MESSENGER_SendPUIEvent(4, 2, n, &shm->userInterfaces[n], kPuiSession);
            sendConfigurationNotice();
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "error user %d not present", n);
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
    }
    keypadEngine().initModes();
}

// Shares function number 1 with editUser. The four fixed zeros in the PIN's place, positions 11 to
// 14, are what ask for a removal.
deleteUser::deleteUser()
    : ProgramCommand("deleteUser", 1, {goodBeep, btnsNum0_9, btnsNum0_9, goodBeep, btnNum0, btnNum0, btnNum0, btnNum0})
{
}

// Removes a user whose number is from 2 to 31; 0 and 1 are refused before the table is touched.
void deleteUser::cmdRun()
{
    const unsigned n = numberAt(8, 2);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (n < 2 || n > 31 || numberAt(11, 4) != 0 || shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "error user %d cannot be removed", n);
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
    } else {
        // A copy, not a reference: the event below must describe the user after the record has
        // been removed from shared memory.
        const userinterfaces_tbl_t removed = shm->userInterfaces[n];
        // A record whose id differs from its index is not taken for a stored user, so nothing is
        // removed and the bad beep answers.
        if (removed.userInterfaces_id != n ||
            vtldb_removeUserInterface(static_cast<int32_t>(n), removed.userInterfaces_type) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "error while removing user %d.", n);
            requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "user %d removed.", n);
            done();
            MESSENGER_SendPUIEvent(4, 3, n, &removed, kPuiSession);
            sendConfigurationNotice();
        }
    }
    keypadEngine().initModes();
}

// ---- Confirmed functions ---------------------------------------------------------------------------

deleteDevice::deleteDevice() : ConfirmedCommand("deleteDevice", 5, {btnNum0, btnNum5}, "%s : ask for confirmation") {}

// The devices are not removed here. The request has no body and the device manager does the work,
// so the beep confirms the order and not its result.
void deleteDevice::confirmed()
{
    if (publishFromKeypad(TOPIC_DEVICE_MANAGER, kDeleteAllDevices, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The removal of every device was not sent");
    }
    done();
    sendConfigurationNotice();
}

delIncomingPhones::delIncomingPhones()
    : ConfirmedCommand("delIncomingPhones", 9, {btnNum0, btnNum9}, "%s : ask for confirmation")
{
}

void delIncomingPhones::confirmed()
{
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
}

delOutgoingPhones::delOutgoingPhones()
    : ConfirmedCommand("delOutgoingPhones", 11, {btnNum1, btnNum1}, "%s : ask for confirmation")
{
}

void delOutgoingPhones::confirmed()
{
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
}

// The confirmation is four free digits instead of the repeated function number. They land at
// positions 7 to 10 and are compared with the panel's installation code.
switchCPfromITStoCCS::switchCPfromITStoCCS()
    : ConfirmedCommand("switchCPfromITStoCCS", 21, repeated(btnsNum0_9, 4),
                       "%s : ask for random installation code (4 numbers)")
{
}

// Tests the communication method as well as program mode, so that a panel outside the installer's
// test is refused before it asks for the code. Unlike the base check, a refusal beeps and resets
// the modes.
bool switchCPfromITStoCCS::cmdRunAllowed()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr && shm->panelParameters.panel_config_communicationMethod == kCommInstallerTestMethod &&
        keypadEngine().m_prgMode) {
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The panel is not in ITS mode");
    requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
    keypadEngine().initModes();
    return false;
}

void switchCPfromITStoCCS::confirmed()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Tested again because the method may have changed while the keypad waited for the four
    // digits.
    if (shm == nullptr || shm->panelParameters.panel_config_communicationMethod != kCommInstallerTestMethod) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The panel is not in ITS mode");
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
    } else if (numberAt(kProgramPositions, 4) != shm->otherParameters.panel_installationRandomCode) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Switch to CSS: Bad installation code");
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
    } else if (MESSENGER_changeCommunicationMethod(kCommNormalMethod) == 0) { // 1: the messenger was asked
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Switch to CSS: ERROR");
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
    } else {
        done();
        sendConfigurationNotice();
    }
}

// ---- Times -----------------------------------------------------------------------------------------

namespace {

// Shared by the entry and the exit time; the flag chooses which of the two is replaced. The
// callers pass two digits, so 1 to 99 seconds can be stored and 00 is refused.
void storeDelay(const char *name, bool entry, unsigned seconds)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", name);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (seconds == 0 || shm == nullptr) {
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
        return;
    }
    // The update call takes the complete set of delays. Starting from a copy of the stored set
    // keeps the other delay unchanged, and the ringing and siren durations are passed back as they
    // were for the same reason.
    timerDelay_s delays = shm->timerDelay;
    (entry ? delays.timerDelay_entryTimer : delays.timerDelay_exitTimer) = static_cast<uint16_t>(seconds);
    if (vtldb_updateTimerDelay(delays, delays.voiceExtenders_phoneCallRingingDuration,
                               shm->sound.sound_sirenDuration) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s : the delay was not stored", name);
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
        return;
    }
    // The logged value is read back from shared memory, not taken from the entry, so the log shows
    // what is in force after the store.
    if (entry) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Entry time is now %d seconds", shm->timerDelay.timerDelay_entryTimer);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Exit time is now %d seconds", shm->timerDelay.timerDelay_exitTimer);
    }
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    sendConfigurationNotice();
}

} // namespace

setEntryTime::setEntryTime() : ProgramCommand("setEntryTime", 6, {goodBeep, btnsNum0_9, btnsNum0_9}) {}

void setEntryTime::cmdRun()
{
    storeDelay(name.c_str(), true, numberAt(8, 2));
    keypadEngine().initModes();
}

setExitTime::setExitTime() : ProgramCommand("setExitTime", 7, {goodBeep, btnsNum0_9, btnsNum0_9}) {}

void setExitTime::cmdRun()
{
    storeDelay(name.c_str(), false, numberAt(8, 2));
    keypadEngine().initModes();
}

// ---- Phones: accepted, not stored by frontd ---------------------------------------------------------

namespace {

// Sixteen positions in all: the first accepts only a digit, the other fifteen any key of
// btnsNum0_9_Status.
std::vector<Buttons> phoneNumber()
{
    std::vector<Buttons> keys = {btnsNum0_9};
    const std::vector<Buttons> rest = repeated(btnsNum0_9_Status, 15);
    keys.insert(keys.end(), rest.begin(), rest.end());
    return keys;
}

} // namespace

addIncomingPhone::addIncomingPhone() : ProgramCommand("addIncomingPhone", 8, phoneNumber()) {}

void addIncomingPhone::cmdRun()
{
    keypadEngine().initModes();
}

addOutgoingPhones::addOutgoingPhones() : ProgramCommand("addOutgoingPhones", 10, phoneNumber()) {}

void addOutgoingPhones::cmdRun()
{
    keypadEngine().initModes();
}

// ---- Options -----------------------------------------------------------------------------------------

armingMethod::armingMethod() : ProgramCommand("armingMethod", 12, {btnsNum0_1}) {}

void armingMethod::cmdRun()
{
    vtldb_setRequirePinCodeFlag(onAt(kProgramPositions) ? 1 : 0);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The flag is read back after the store so that the log reports the panel's state and not the
    // key pressed. Missing shared memory is logged as disabled.
    const bool stored = shm != nullptr && shm->panelParameters.panel_config_requirePinCode != 0;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "require pincode is now %s", stored ? "Enable" : "Disable");
    done();
    keypadEngine().initModes();
}

dimmerActivation::dimmerActivation() : ProgramCommand("dimmerActivation", 13, {btnsNum1_5}) {}

void dimmerActivation::cmdRun()
{
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    keypadEngine().initModes();
}

setEntryExitBeepInCP::setEntryExitBeepInCP() : ProgramCommand("setEntryExitBeepInCP", 14, {goodBeep, btnsNum0_1}) {}

void setEntryExitBeepInCP::cmdRun()
{
    // Position 8 and not 7, because this function's parameters begin with a beep.
    vtldb_setEntryExitBeepsInPanel(onAt(8) ? 1 : 0);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const bool stored = shm != nullptr && shm->sound.sound_entryExitBeepsInPanel != 0;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Entry/Exit beeps in the panel are now %s", stored ? "Enable" : "Disable");
    sendConfigurationNotice();
    done();
    keypadEngine().initModes();
}

setSirenOperation::setSirenOperation() : ProgramCommand("setSirenOperation", 17, {btnsNum0_1}) {}

// Sends the chosen mode to each learned siren in turn: 1 gives kSirenService, 0 gives
// kSirenOperation. A siren that cannot be reached through the broker is logged and the loop goes
// on with the next.
void setSirenOperation::cmdRun()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const uint8_t mode = static_cast<uint8_t>(onAt(kProgramPositions) ? kSirenService : kSirenOperation);
    // The null test belongs to the loop condition, so the body may use shm freely. The walk starts
    // one past the offset and ends at the first id outside the siren range.
    for (uint32_t g = SIRENS_GLOBAL_ID_OFFSET + 1; shm != nullptr && IS_SIREN_GLOBAL_ID(g); ++g) {
        const uint8_t learned = shm->Devices[g].status._learned;
        // Slots in any learning state other than 1 or 2 are passed over and get no request.
        if (learned != 1 && learned != 2) {
            continue;
        }
        // The siren is addressed by its local id, not by the global id the loop counts. The size
        // must stay PERIPHD_SIREN_REQUEST_SIZE, since sizeof request is also the published length.
        const uint8_t request[PERIPHD_SIREN_REQUEST_SIZE] = {
            RF_API_DEV_TYPE_WYL, static_cast<uint8_t>(shm->Devices[g].localId), mode, 0, 0, 2};
        const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MULTICAST_SIRENS_TOPIC), sizeof request,
                                               "WYL Test", SIRENS_REQUEST, TOPIC_MULTICAST_SIRENS_TOPIC, request);
        if (rc != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WYL: Test Send Siren Command failed, %d\r\n", rc);
        }
    }
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    keypadEngine().initModes();
}

sendPeriphCfg::sendPeriphCfg() : ProgramCommand("sendPeriphCfg", 20, repeated(btnsNum0_9, 3)) {}

void sendPeriphCfg::cmdRun()
{
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    keypadEngine().initModes();
}

gsmLedEnableDisable::gsmLedEnableDisable() : ProgramCommand("gsmLedEnableDisable", 22, {btnsNum0_1}) {}

// The same 0 or 1 goes two ways: to frontd's own LED opcode and to the messenger as an event.
void gsmLedEnableDisable::cmdRun()
{
    const uint8_t on = onAt(kProgramPositions) ? 1 : 0;
    requestIndication(FRONTD_STATE_OPERATIONAL_LED_ON_STATE);
    sendCellularLed(on);
    MESSENGER_SendPGLEvent(on, 0xFFFF);
    done();
    keypadEngine().initModes();
}

enablePrint::enablePrint() : ProgramCommand("enablePrint", 55) {}

void enablePrint::cmdRun()
{
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    keypadEngine().initModes();
}

enableGSMPrints::enableGSMPrints() : ProgramCommand("enableGSMPrints", 56, {btnsNum0_1}) {}

void enableGSMPrints::cmdRun()
{
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    keypadEngine().initModes();
}

enableMode90::enableMode90() : ProgramCommand("enableMode90", 90, {btnsNum0_1}) {}

// Stores the flag, then picks the UART protocol from the stored value: 90 when it is set, 0 when
// it is not. If the store did not take effect, the protocol still agrees with the flag.
void enableMode90::cmdRun()
{
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    vtldb_setProgram90(onAt(kProgramPositions) ? 1 : 0);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr && shm->controlPanelStatus.prog90Enable != 0) {
        requestIndication(FRONTD_STATE_PULGIN_INDICATION_LED_OFF_STATE);
        vtlutils_updateNxpUartProtocol(90);
    } else {
        vtlutils_updateNxpUartProtocol(0);
    }
    keypadEngine().initModes();
}

enableMode91::enableMode91() : ProgramCommand("enableMode91", 91, {btnsNum0_1}) {}

void enableMode91::cmdRun()
{
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    vtldb_setProgram91(onAt(kProgramPositions) ? 1 : 0);
    keypadEngine().initModes();
}

tamperMask::tamperMask() : ProgramCommand("tamperMask", 95, {btnsNum0_1}) {}

void tamperMask::cmdRun()
{
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    keypadEngine().initModes();
}

// ---- Resets ----------------------------------------------------------------------------------------

softReset::softReset() : ProgramCommand("softReset", 92) {}

// Asks for the DTMF mode instead of program mode, so a session opened only for programming cannot
// start this reset.
bool softReset::cmdRunAllowed()
{
    return keypadEngine().m_dtmfMode;
}

// The beep and the mode reset are requested before the reboot is started, while the keypad can
// still act on them.
void softReset::cmdRun()
{
    done();
    keypadEngine().initModes();
    keypadEngine().rebootInBackground("Soft Reset Command");
}

hardReset::hardReset() : ProgramCommand("hardReset", 99) {}

void hardReset::cmdRun()
{
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    keypadEngine().initModes();
    keypadEngine().rebootInBackground("Hard Reset command");
}

// ---- The LED test ----------------------------------------------------------------------------------

turnAllLeds::turnAllLeds() : ProgramCommand("turnAllLeds", 44) {}

// With a product codename other than 0 the test lasts until the global timer ends, and
// cmdTrigger() finishes it. With codename 0 the modes are reset at once and the LED states are
// simply requested, with no later step.
void turnAllLeds::cmdRun()
{
    CPUI_Input &in = keypadEngine();
    if (getProductCodename() != 0) {
        in.setLedTestMode();
        const shared_memory_s *shm = vtldb_getSharedMemory();
        // Saved before the LED is lit, so that cmdTrigger() can put the former setting back.
        // Without shared memory the LED goes off after the test.
        m_cellularLed = shm != nullptr ? shm->panelParameters.panel_config_enableCellularLed : 0;
        requestIndication(FRONTD_STATE_OPERATIONAL_LED_ON_STATE);
        sendCellularLed(1);
        requestIndication(FRONTD_STATE_OPERATIONAL_LED_ON_STATE);
        requestIndication(FRONTD_STATE_TEST_LED_ON_STATE);
        // The engine is given this object's address, so the command must still exist when the
        // timer ends. initModes() is not called on this path, which leaves the LED test mode in
        // force.
        in.setTrigger(TRIGGER_GLOBAL_TIMER_END, this, 0);
    } else {
        in.initModes();
        requestIndication(FRONTD_STATE_OPERATIONAL_LED_ON_STATE);
        requestIndication(FRONTD_STATE_TEST_LED_ON_STATE);
        requestIndication(FRONTD_STATE_OPERATIONAL_LED_ON_STATE);
    }
}

// The second half of the test. Only the end of the global timer is handled; any other trigger
// returns false and changes nothing.
bool turnAllLeds::cmdTrigger(int trigger, void *data, unsigned value)
{
    (void)data;
    (void)value;
    if (trigger != TRIGGER_GLOBAL_TIMER_END) {
        return false;
    }
    requestIndication(FRONTD_STATE_TEST_LED_OFF_STATE);
    requestIndication(FRONTD_STATE_OPERATIONAL_LED_ON_STATE);
    requestIndication(FRONTD_STATE_OPERATIONAL_LED_ON_STATE);
    sendCellularLed(m_cellularLed); // the setting from before the test
    done();
    return true;
}
