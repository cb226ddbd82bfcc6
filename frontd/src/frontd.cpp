/*
 * Routes the broker's messages to the keypad engine (cpui_input), the indication engine
 * (cpui_output) and the internal sirens. mqttMessageArrived() picks the route by topic, and for
 * frontd's own topic by sender as well; command tables then match the command and data length
 * before a handler runs. Security updates are the busiest path: they feed waiting keypad commands
 * first, then LEDs and sounds, then the arming dialogue. initialize() must create both engines
 * before records are taken, because the handlers dereference them unchecked, and destroy() may run
 * only when no handler can. The keypad layout is kept in a JSON file, and each layout change
 * initialises both engines again.
 */
#include "frontd.h"

#include "CPUI_Commands.h"
#include "CPUI_Zep_ISiren.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db_PanelConfig.h"
#include "frontd_vtl.h"
#include "kitcore_files.h"
#include "logging_vtl.h"
#include "program_frame.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_status.h"
#include "vtlmqttc.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

// Owned by frontd: created in initialize(), deleted in destroy() and null outside that span.
CPUI_Input *frontd::cpui_input = nullptr;
CPUI_Output_Zep *frontd::cpui_output = nullptr;

namespace {

// As a row's upper length it means no limit.
constexpr uint32_t kAny = UINT32_MAX;
constexpr uint8_t kHighestKeyFromLink = 46; // long presses above it never come from the link
constexpr uint16_t kInactivityRestart = 56;
constexpr uint16_t kGoodBeepSequence = FRONTD_INDICATION_LEARN_GOOD_BEEP;

bool senderIs(const program::Received &m, const char *name)
{
    // Compares whole names, not prefixes, and stops at MOD_NAME_SIZE, so a name that fills the
    // field without a terminator is not read beyond it.
    return std::strncmp(m.record.sender, name, MOD_NAME_SIZE) == 0;
}

CPUI_Output_Zep &output()
{
    // No null check: valid only between initialize() and destroy().
    return *frontd::cpui_output;
}

void logInvalidOpcode(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "FRONTD_TOPIC > INVALID OPCODE/CMD_TYPE (%d)", m.record.command);
}

void logWrongLength(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "FRONTD_TOPIC > opcode %d with %u data bytes dropped", m.record.command,
               m.record.length);
}

// ---- Own topic: key presses ---------------------------------------------------------------------------

void onKeyPress(const program::Received &m)
{
    const uint8_t key = m.record.data[FRONTD_KEY_PRESS_CODE_OFFSET];
    // The range is checked before the cast to nxp_buttons, so newInput() gets no code above 46
    // from this path.
    if (key > kHighestKeyFromLink) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "CPUI_MGR_KEYPRESS_ON_NXP > INVALID BUTTON (%d)", key);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "FRONTD_TOPIC > CPUI_MGR_KEYPRESS_ON_NXP > %s",
               buttonName(key, currentPlasticVersion()).c_str());
    // Any accepted key ends night mode, before the key itself is handled.
    if (CPUI_Output::m_nightMode) {
        output().updateCPLedSetNightMode(false);
    }
    frontd::cpui_input->newInput(static_cast<nxp_buttons>(key));
    // A failure here is only logged; the key has already gone to newInput().
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), 0, MOD_NAME, kInactivityRestart,
                                TOPIC_DEVICE_MANAGER, nullptr) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED SEND TO INACTIVITY SERVICE");
    }
}

// The two numbers of a row are the least and the most data bytes. Handlers index the data without
// checking its length, so the minimum must cover the last byte they read: here the code's offset
// plus one.
const program::CommandRow kKeyPressRows[] = {
    {FRONTD_KEY_PRESS, FRONTD_KEY_PRESS_CODE_OFFSET + 1, kAny, onKeyPress},
};

// ---- Own topic: opcodes of every other sender ------------------------------------------------------------

void onIndication(const program::Received &m)
{
    uint16_t id = 0;
    // Copied because the data need not be aligned for a uint16_t. The bytes are in the machine's
    // own order: 0x2C 0x01 is 300 on a little-endian board.
    std::memcpy(&id, m.record.data, sizeof id);
    // This id is a sequence of its own and never reaches updateBeepAndLed().
    if (id == kGoodBeepSequence) {
        output().startNXPGoodBeeps();
        return;
    }
    const bool forced = senderIs(m, "UNITTES") || senderIs(m, "SERIALD") || senderIs(m, "PG90");
    output().updateBeepAndLed(id, forced);
}

void onCallButton(const program::Received &)
{
    output().updateSDButtonLED();
}
void onChimeButton(const program::Received &)
{
    output().updateChimeButtonLed();
}
void onOpenTamper(const program::Received &)
{
    output().requestOpenTamperRefresh();
}
void onPulse(const program::Received &)
{
    output().updatePulseLed();
}
void onNightMode(const program::Received &m)
{
    output().updateCPLedSetNightMode(m.record.data[0] != 0);
}
void onAlarmLoopOn(const program::Received &)
{
    output().loopAlarm(true);
}
void onAlarmLoopOff(const program::Received &)
{
    output().loopAlarm(false);
}
void onCallEnds(const program::Received &)
{
    output().OnSecurityCallEnds();
}
void onGsmLed(const program::Received &m)
{
    output().updateGsmLed(m.record.data[0] != 0);
}
void onAudioTest(const program::Received &m)
{
    CPUI_Output_Zep::audioTest(m.record.data[0]);
}
void onLayout(const program::Received &m)
{
    // One byte, or the same value as four (the first byte is read).
    const uint8_t value = m.record.data[0];
    // Rejected before the cast: writeLayout() stores anything other than xelNewLayout as
    // "yodLayout", so an unknown value would otherwise be saved as Yod.
    if (value != yodLayout && value != xelNewLayout) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "FRONTD_TOPIC > unknown keyboard layout %d ignored", value);
        return;
    }
    const keypad_layout layout = static_cast<keypad_layout>(value);
    frontd::updateKeybLayout(&layout);
}

const program::CommandRow kOpcodeRows[] = {
    {FRONTD_INDICATION, 2, kAny, onIndication},
    {FRONTD_CALL_BUTTON_REFRESH, 0, kAny, onCallButton},
    {FRONTD_CHIME_BUTTON_REFRESH, 0, kAny, onChimeButton},
    {FRONTD_STATUS_REFRESH, 0, kAny, onOpenTamper},
    {FRONTD_LED_PULSE_DETECTION, 0, kAny, onPulse},
    {FRONTD_NIGHT_MODE, 1, kAny, onNightMode},
    {FRONTD_ALARM_LOOP_ON, 0, kAny, onAlarmLoopOn},
    {FRONTD_ALARM_LOOP_OFF, 0, kAny, onAlarmLoopOff},
    {FRONTD_SECURITY_CALL_ENDS, 0, kAny, onCallEnds},
    {FRONTD_GSM_LED, 1, kAny, onGsmLed},
    {FRONTD_AUDIO_TEST, 1, kAny, onAudioTest},
    {FRONTD_KEYPAD_LAYOUT, 1, 4, onLayout},
};

// ---- periphd's topic, overheard ------------------------------------------------------------------------------

void onLearnModeEnd(const program::Received &m)
{
    // The learn commands read the whole record (command and data).
    frontd::cpui_input->checkTrigger(TRIGGER_LEARN_MODE_END, const_cast<uint8_t *>(m.bytes));
}

// These commands are addressed to another daemon. Only the listed ones matter here, and none needs
// data, hence the minimum of 0.
const program::CommandRow kDeviceManagerRows[] = {
    {6, 0, kAny, onLearnModeEnd},  {28, 0, kAny, onLearnModeEnd}, {29, 0, kAny, onLearnModeEnd},
    {30, 0, kAny, onLearnModeEnd}, {23, 0, kAny, onOpenTamper},
};

// Stands in for both the unknown-command and the wrong-length report, since unlisted commands are
// normal on an overheard topic and would only fill the log.
void ignore(const program::Received &) {}

// ---- Security's state changes ------------------------------------------------------------------------------

void onSecurityUpdate(const program::Received &m)
{
    Sec_mqtt_output_msg update{};
    // A local copy gives aligned fields, and checkTrigger() a writable pointer; that pointer is
    // valid only until this handler returns.
    std::memcpy(&update, m.record.data, sizeof update);
    const uint32_t p = update.partition;
    const uint32_t u = update.updateCode;
    CPUI_Input &in = *frontd::cpui_input;
    // The partition number itself serves as the trigger number, so values above the last partition
    // must not be passed on.
    if (p <= PARTITION_24_HOURS) {
        // The keypad's waiting commands see the change before the indications do.
        in.checkTrigger(static_cast<int>(p), &update);
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    switch (u) {
    case SECURITY_UPDATE_TO_DISARM_STATE_CMD:
        vtldb_updateDetectionINIisSent(0);
        output().stopNXPSoundLoop(false);
        output().updateCPLedToDisarm(p);
        output().updateCPLedArmedAfterAlarm();
        in.clearGuardPincode();
        break;
    case SECURITY_UPDATE_TO_ARM_STATE_CMD:
        vtldb_updateDetectionINIisSent(0);
        output().stopNXPSoundLoop(false);
        // The order counts: the plain arm indication is set first, then the armed-after-alarm and
        // open-tamper indications are brought up to date on top of it. The disarm case follows the
        // same pattern.
        output().updateCPLedToArm(p);
        output().updateCPLedArmedAfterAlarm();
        output().updateOpenTamperLed();
        // Arming clears the guard's code only for the 24-hour and panic partitions, and only when
        // they were not armed after an alarm; a disarm clears it for any partition.
        if ((p == PARTITION_24_HOURS || p == PARTITION_PANIC) && !partitionArmedAfterAlarm(p)) {
            in.clearGuardPincode();
        }
        break;
    case SECURITY_UPDATE_TO_EXIT_STATE_CMD:
        output().stopNXPSoundLoop(false);
        output().updateCPLedToExitTime(p);
        output().startNXPEEBeeps(p, static_cast<int>(update.exitTime));
        break;
    case SECURITY_UPDATE_TO_ENTRY_STATE_CMD:
        output().startNXPEEBeeps(p, 0);
        break;
    case SECURITY_UPDATE_TO_ALARM_STATE_CMD:
        // Night mode ends before the alarm is shown, as it does before a key press is handled.
        if (CPUI_Output::m_nightMode) {
            output().updateCPLedSetNightMode(false);
        }
        output().stopNXPSoundLoop(true);
        output().updateCPLedToAlarm(p);
        in.sendGuardPincode(p);
        break;
    case SECURITY_UPDATE_STATE_FAIL_CMD: {
        const uint32_t reason = update.failReason;
        // The perimeter's refusal while the full arm's exit time will arm it anyway is no failure.
        const bool automaticPerimeter = reason == 5 && shm != nullptr &&
                                        shm->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm != 0 &&
                                        p == PARTITION_PERIMETER &&
                                        shm->controlPanelStatus.partitions[PARTITION_FULL].state == STATE_EXIT_TIME;
        if (automaticPerimeter) {
            // Skips only the indications; the arming dialogue below still sees the failed update.
            break;
        }
        // Handled like a disarm, followed by the bad beep and a reset of the keypad's modes.
        if (reason == 19) {
            // The exit time was stopped (certification).
            output().stopNXPSoundLoop(false);
            output().updateCPLedToDisarm(p);
            output().updateCPLedArmedAfterAlarm();
            in.clearGuardPincode();
            output().updateBeepAndLed(FRONTD_STATE_BAD_BEEP_STATE, false);
            in.initModes();
        }
        output().updateCPLedArmedAfterAlarm();
        break;
    }
    case SECURITY_UPDATE_LINKED_ARM_STATE_CMD:
        // A known code with no indication of its own; listing it keeps it out of the unknown-state
        // log, and the dialogue below still sees it.
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unknown update state (%d) with SECURITY_SEND_EVENT_FROM_SECURITY_MANAGER", u);
        break;
    }
    // The keypad's arming dialogue follows the change.
    std::lock_guard<std::recursive_mutex> lock(CPUI_Input::engineMutex());
    // The first step accepts only the exit state: it moves the dialogue on, and any other update
    // resets it. So an exit followed by an arm update goes to the second step and then back to the
    // start.
    if (in.m_armStep == CPUI_Input::ARM_MODE_WAIT_FOR_EXIT_TIME) {
        if (u == SECURITY_UPDATE_TO_EXIT_STATE_CMD) {
            in.setArmMode(in.m_userType, CPUI_Input::ARM_MODE_WAIT_FOR_ARM_DISARM_ENTRYTIME_ALARM, in.m_armUser);
        } else {
            in.initModes();
        }
    } else if (in.m_armStep == CPUI_Input::ARM_MODE_WAIT_FOR_ARM_DISARM_ENTRYTIME_ALARM) {
        // In the second step a failure, a linked arm or a repeated exit update does not end the
        // dialogue here.
        if (u == SECURITY_UPDATE_TO_DISARM_STATE_CMD || u == SECURITY_UPDATE_TO_ARM_STATE_CMD ||
            u == SECURITY_UPDATE_TO_ENTRY_STATE_CMD || u == SECURITY_UPDATE_TO_ALARM_STATE_CMD) {
            in.initModes();
        }
    }
}

void onBadSecurityCommand(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Bad cmd type (%d) for topic SECURITY_UPDATE_STATE_TOPIC", m.record.command);
}

void onShortSecurityUpdate(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SECURITY_UPDATE_STATE_TOPIC > an update of %u bytes dropped", m.record.length);
}

// A longer record is accepted: onSecurityUpdate() copies just the size of the structure and
// ignores the rest.
const program::CommandRow kSecurityRows[] = {
    {1, sizeof(Sec_mqtt_output_msg), kAny, onSecurityUpdate},
};

// ---- The microcontroller link's messages -------------------------------------------------------------------

void onMicrocontroller(const program::Received &m)
{
    const uint8_t *d = m.record.data;
    const uint32_t n = m.record.length;
    // Each length test comes before the bytes it covers are read: d[5] needs 6 bytes, the
    // two-character LED name at 6 and 7 needs 8. Messages that match no branch are passed over
    // without a log entry.
    if (n >= 6 && d[0] == 17 && d[1] == 4) {
        if (d[5] == 2 && n >= 8) {
            // The name has no terminator in the message; the string adds the one getLedStatus()
            // gets through c_str().
            const std::string led(reinterpret_cast<const char *>(d + 6), 2);
            output().getLedStatus(led.c_str());
        } else if (d[5] == 14) {
            output().getAllLedStatus();
        }
    } else if (n >= 2 && d[0] == 6 && d[1] == 3) {
        output().refreshPanelLedState();
    }
}

// ---- The layout file ---------------------------------------------------------------------------------------

uint8_t readLayout()
{
    const std::string path = boardenv::path(frontd::kLayoutFile);
    std::ifstream file(path);
    if (!file) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "VantrelSystemConfiguration.json File doesn't exists , Updating to layout Yod ");
        return yodLayout;
    }
    try {
        const nlohmann::json document = nlohmann::json::parse(file);
        const auto it = document.find(frontd::kLayoutKey);
        // A missing key, a value that is not a string or a document that is not an object falls
        // through to Yod without a log entry; malformed JSON throws and is logged below.
        if (it != document.end() && it->is_string()) {
            const std::string name = it->get<std::string>();
            // Both spellings are read, but writeLayout() writes only "xelNewLayout".
            if (name == "Xel_New" || name == "xelNewLayout") {
                return xelNewLayout;
            }
        }
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Exception in %s: %s", __func__, e.what());
    } catch (...) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Exception from json API in %s", __func__);
    }
    return yodLayout;
}

// Changes only "buttonLayout" of the shared system configuration file: the
// other keys stay, and a reader sees the old or the new file, never a part.
void writeLayout(keypad_layout layout)
{
    const std::string path = boardenv::path(frontd::kLayoutFile);
    try {
        nlohmann::json document = nlohmann::json::object();
        std::ifstream in(path);
        if (in) {
            // With exceptions off, malformed text yields a discarded value that is not an object,
            // so a damaged file is replaced rather than stopping the save.
            nlohmann::json old = nlohmann::json::parse(in, nullptr, false);
            if (old.is_object()) {
                document = std::move(old);
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s is not a JSON object: it is written anew", frontd::kLayoutFile);
            }
        }
        document[frontd::kLayoutKey] = layout == xelNewLayout ? "xelNewLayout" : "yodLayout";
        kitcore::replaceFile(path, document.dump(4) + "\n", 0644);
    } catch (const std::exception &e) {
        // The caller is not told: updateKeybLayout() still switches to the new layout, but the
        // next start reads whatever the file then holds.
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Can't save the new kb layout to %s : %s.", frontd::kLayoutFile, e.what());
    } catch (...) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Exception from json API in %s", __func__);
    }
}

} // namespace

// ---- frontd ----------------------------------------------------------------------------------------------

const program::CommandTable &frontd::keyPressTable()
{
    // Built at the first call and kept, as are the three tables below.
    static const program::CommandTable table =
        program::commandTable("Process/FRONTD_TOPIC (MDL_VTL)", kKeyPressRows, logInvalidOpcode, logWrongLength);
    return table;
}

const program::CommandTable &frontd::opcodeTable()
{
    static const program::CommandTable table =
        program::commandTable("Process/FRONTD_TOPIC", kOpcodeRows, logInvalidOpcode, logWrongLength);
    return table;
}

const program::CommandTable &frontd::deviceManagerTable()
{
    static const program::CommandTable table =
        program::commandTable("Process/DEVICE_MANAGER", kDeviceManagerRows, ignore, ignore);
    return table;
}

const program::CommandTable &frontd::securityTable()
{
    static const program::CommandTable table = program::commandTable("Multicast/SECURITY_UPDATE_STATE", kSecurityRows,
                                                                     onBadSecurityCommand, onShortSecurityUpdate);
    return table;
}

int frontd::initialize(int argc, char **argv)
{
    // Until the end of the start-up the frame keeps what arrives.
    program::StartUp startUp;
    startUp.brokerCallback = program::brokerCallback<frontd::mqttMessageArrived>;
    // Every topic listed here has its case in mqttMessageArrived(); a topic added without one
    // would be logged as bad.
    startUp.topics = {TOPIC_FRONTD_TOPIC, TOPIC_MULTICAST_SECURITY_UPDATE_STATE, TOPIC_DEVICE_MANAGER, TOPIC_MDL,
                      TOPIC_ALL,          TOPIC_MULTICAST_SIRENS_TOPIC};
    startUp.sharedRecord = true;
    const int rc = program::start(argc, argv, startUp, MOD_NAME);
    // On failure the engines are not created and both pointers stay null.
    if (rc != 0) {
        return rc;
    }
    cpui_output = new CPUI_Output_Zep;
    cpui_input = new CPUI_Input;
    // Needs both engines to exist, since it initialises each of them; null means the layout comes
    // from the file.
    updateKeybLayout(nullptr);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "frontd initialized correctly");
    // frontd reports no ready: its handlers work from here.
    program::takeRecords();
    return 0;
}

void frontd::waitForMqttMessages()
{
    // Blocks until the program is told to stop.
    program::runUntilStop(nullptr);
}

void frontd::destroy()
{
    // Reverse order of creation. Deleting null does nothing, so this also works after a failed
    // start or when called twice.
    delete cpui_input;
    cpui_input = nullptr;
    delete cpui_output;
    cpui_output = nullptr;
}

void frontd::updateKeybLayout(const keypad_layout *layout)
{
    // A given layout is saved and used; null uses the stored one. The plastic version is set
    // before the engines are initialised, so that anything they derive from it there matches the
    // new layout.
    if (layout != nullptr) {
        writeLayout(*layout);
        updatePlasticVersion(*layout);
    } else {
        updatePlasticVersion(readLayout());
    }
    cpui_output->initialize();
    cpui_input->initialize();
    // Puts the keypad's modes back to their start, so a layout change also ends a dialogue in
    // progress.
    cpui_input->initModes();
}

void frontd::mqttMessageArrived(const program::Received &message)
{
    switch (message.record.topicId) {
    case TOPIC_ALL:
        // Subscribed to but not used; the case keeps these messages out of the bad-topic log.
        break;
    case TOPIC_MDL:
        onMicrocontroller(message);
        break;
    case TOPIC_FRONTD_TOPIC:
        // The sender selects the table, so a key press is taken only from FRONTD_KEY_PRESS_SENDER,
        // and that sender cannot reach the other opcodes.
        program::dispatch(senderIs(message, FRONTD_KEY_PRESS_SENDER) ? keyPressTable() : opcodeTable(), message);
        break;
    case TOPIC_DEVICE_MANAGER:
        program::dispatch(deviceManagerTable(), message);
        break;
    case TOPIC_MULTICAST_SECURITY_UPDATE_STATE:
        // The sirens get the update before the LEDs and sounds do, and also when the table then
        // drops it as too short.
        CPUI_Zep_ISiren::InternalSirens::getInstance().mqttMessageArrived(message);
        program::dispatch(securityTable(), message);
        break;
    case TOPIC_MULTICAST_SIRENS_TOPIC:
        CPUI_Zep_ISiren::InternalSirens::getInstance().mqttMessageArrived(message);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Bad topic %d", message.record.topicId);
        break;
    }
}
