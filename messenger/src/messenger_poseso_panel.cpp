// The station's commands on the panel itself: zone bypass, inactivity,
// supervision, tampers, the comfort-delay information and the scenarios;
// usage statistics, sirens, call buttons, the GSM LED, the voice call, the
// virtual serial number, the configuration-update event and the end of the
// installation.

#include "db_Manufacture.h"
#include "db_PanelConfig.h"
#include "db_PartitionInfo.h"
#include "db_RfDetectors.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "periphd_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "shmem_panelSettings.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"
#include "vtlutils_mcu.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace poseso;

namespace {

// Handlers that send their own answer set result to POSESO_STATUS_OWN_ANSWER; this pause separates
// such an answer from the event sent right after it. It blocks the calling thread for its whole
// length.
constexpr auto kAnswerPause = std::chrono::milliseconds(200);
// Gap between the beep and the order to end the voice call, so that the beep can still be heard on
// the line.
constexpr auto kVoicePause = std::chrono::seconds(1);
// The bypass lets one number past the last detector through to its row
// check (the key fobs' offset row, never learned).
constexpr int kLastBypassNumber = kLastDetector + 1;
// Command numbers for the voice manager and the Bluetooth manager topics are kept here as plain
// values, so they have to agree with what those receivers expect.
constexpr uint16_t kVoiceManagerEndCall = 3;
constexpr uint16_t kBtManagerDisconnected = 1;
// upkeepd sends the CFU event without storing a modification time.
constexpr uint32_t kReasonCfuOnly = 4;
// The largest 16-bit session number, used for the comfort-delay event in place of the command's
// own session.
constexpr uint16_t kComfortDelaySession = 65535;
// Number of scenario digits in one command; digit i belongs to the video profile with id i + 1, so
// ids 1 to 11 can be reached.
constexpr int kScenarios = 11;

// Sends a command to frontd with a payload of fixed size, whatever the command: the first byte is
// the caller's value and the rest are zero. A failed publish is only logged, and callers get no
// sign of it.
void toFrontd(uint16_t command, uint8_t first = 0)
{
    const uint8_t data[FRONTD_STATUS_REFRESH_DATA_SIZE] = {first, 0};
    if (MESSENGER_Publish(TOPIC_FRONTD_TOPIC, MOD_NAME, command, data, sizeof data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
}

// The answer before a bypass event: the USM of a network command, then a
// pause so that it leaves in a frame of its own.
void answerBeforeEvent(uint32_t source, uint16_t session)
{
    // A DTMF caller gets no USM and no pause here; the handlers give it a tone through dtmfAck
    // once the event is out.
    if (!isDtmf(source)) {
        answerDone(session);
        std::this_thread::sleep_for(kAnswerPause);
    }
}

} // namespace

// ---- zones, inactivity, panel options ----------------------------------------------

POSESO_HANDLER(POSESO_CMD_BYPASS_ZONE)
{
    // Arguments are two digits of detector number followed by three digits of hours: "05012"
    // bypasses detector 5 for 12 hours. Any failure leaves a status for the final dtmfAck, while
    // success acknowledges and returns on its own path.
    const uint32_t number = field(arguments, 0, 2);
    const uint32_t hours = field(arguments, 2, 3);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received POSESO 30 with args %d %d\n", static_cast<int>(number),
               static_cast<int>(hours));
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const Devices_s *r = row(shm, kDetectors, static_cast<int>(number));
    // The range check has to come before learned(r), because the row was looked up with a number
    // not yet checked. An out-of-range number gives FAILED, an unlearned detector gives
    // INVALID_ARGUMENTS.
    if (number < 1 || number > kLastBypassNumber) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not RF device id: '%d'", static_cast<int>(number));
        result.status = POSESO_STATUS_FAILED;
    } else if (!learned(r)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RF device [%d] is not exist", static_cast<int>(number));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    } else {
        // A learned detector that is not active is bypassed all the same; only the log text
        // differs.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   active(r) ? "RF device [%d] bypased" : "RF device [%d] bypassed, but it is not activated",
                   static_cast<int>(number));
        // The expiry is an absolute board time in seconds, not a duration. 12 hours adds 3600 * 12
        // = 43200 to the current time, while 0 hours stores -1 in place of a time.
        const int32_t expiry =
            hours == 0 ? -1 : static_cast<int32_t>(board_time() + 3600 * static_cast<int64_t>(hours));
        if (vtldb_ModifyBypassExpiry(static_cast<int32_t>(number), 1, expiry) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Set bypass time failed");
            result.status = POSESO_STATUS_FAILED;
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set bypass succeeded for device index: %d", static_cast<int>(number));
            result.status = POSESO_STATUS_OWN_ANSWER;
            // The bypass is already stored at this point, so the positive answer never goes out
            // for a change that failed.
            answerBeforeEvent(source, session);
            // The event carries the detector number plus one, so detector 5 is reported as 6. The
            // unbypass handler uses the same offset, and the two must stay in step for the station
            // to match both events to one detector.
            MESSENGER_SendTBBEvent(number + 1, r->deviceType, 0, 2, 1, hours, session);
            toFrontd(FRONTD_STATUS_REFRESH);
            dtmfAck(source, result.status);
            notifyChange();
            // Leaves here because the acknowledgement has been given; falling through would send
            // dtmfAck a second time.
            return;
        }
    }
    dtmfAck(source, result.status);
}

// Clears the bypass of one detector, following the same sequence as the bypass: check, store,
// answer, event, acknowledgement, change notice. The upper limit is kLastDetector itself, without
// the extra number that the bypass accepts.
POSESO_HANDLER(POSESO_CMD_UNBYPASS_ZONE)
{
    const uint32_t number = field(arguments, 0, 2);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received POSESO 32 with args %d\n", static_cast<int>(number));
    result.status = POSESO_STATUS_DONE;
    const Devices_s *r = row(vtldb_getSharedMemory(), kDetectors, static_cast<int>(number));
    if (number == 0 || number > kLastDetector) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not RF device id: '%d'", static_cast<int>(number));
        result.status = POSESO_STATUS_FAILED;
    } else if (!learned(r)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RF device [%d] is not exist.", static_cast<int>(number));
        // As with the bypass, a number in range whose detector is not learned is an argument
        // error, not a failure of the operation.
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    } else if (vtldb_ModifyBypassExpiry(static_cast<int32_t>(number), 0, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unbypass failed");
        result.status = POSESO_STATUS_FAILED;
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set unbypass succeeded for device index: %d", static_cast<int>(number));
        result.status = POSESO_STATUS_OWN_ANSWER;
        answerBeforeEvent(source, session);
        // Compared with the bypass event, the third argument is 1 instead of 0, the fifth is 0
        // instead of 1, and there are no hours to report.
        MESSENGER_SendTBBEvent(number + 1, r->deviceType, 1, 2, 0, 0, session);
        dtmfAck(source, result.status);
        notifyChange();
        return;
    }
    dtmfAck(source, result.status);
}

// Sets or reads the inactivity time window, given as five digits. Zero means a query: "00000"
// stores nothing and reports the current window, while "00120" stores 120 and reports that.
POSESO_HANDLER(POSESO_CMD_CONFIG_INACTIVITY_TIME_WINDOW)
{
    const uint32_t window = field(arguments, 0, 5);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received POSESO 36 with args, {Time Window = %d}\n", static_cast<int>(window));
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    if (window != 0) {
        // The update takes the whole parameter block, so the current one is copied and a single
        // field changed; the other settings are written back as they were.
        otherParameters_s copy = shm->otherParameters;
        copy.inactivity_inactivityTimeWindow = window;
        if (vtldb_updateOtherParametersConfiguration(&copy) != 0) {
            // A window that could not be stored ends the command here, before any answer or event
            // is sent.
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerDone(session);
    // The command's session has just been answered, so the event goes out as unsolicited. After a
    // change it carries the requested window directly and does not depend on reading shared memory
    // again.
    MESSENGER_SendIITEvent(window != 0 ? window : shm->otherParameters.inactivity_inactivityTimeWindow,
                           POSESE_UNSOLICITED_SESSION);
    // A query changes nothing, so it must not announce a configuration change.
    if (window != 0) {
        notifyChange();
    }
}

// Reports the stored inactivity window without changing it. A DTMF caller hears the beep on
// receipt, before shared memory is looked up, so the beep does not prove that the event followed.
POSESO_HANDLER(POSESO_CMD_INACTIVITY_STATUS)
{
    if (isDtmf(source)) {
        MESSENGER_SendIndication(FRONTD_INDICATION_GOOD_BEEP);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received POSESO 43\n");
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    MESSENGER_SendIITEvent(shm->otherParameters.inactivity_inactivityTimeWindow, session);
}

// Sets (action 0) or reads (action 1) the supervisory loss time, then reports it in the command's
// session. The arguments are one digit each: "06" stores 6, and "10" only asks.
POSESO_HANDLER(POSESO_CMD_CONFIG_SUPERVISORY_LOSS)
{
    // Starts as an error so that the early returns below need not set a status; DONE is assigned
    // only after the event at the end.
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t window = field(arguments, 1, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Config supervisory loss, action [%s] timeWindow [%d] ",
               action == 0 ? "modify" : "consult", static_cast<int>(window));
    if (action > 1 || window > 9) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad code ");
        return;
    }
    if (action == 0) {
        panelParameters_s copy = shm->panelParameters;
        // A window of 0 switches supervision off and also stores 0 as the loss time; 1 to 9 switch
        // it on with that value.
        copy.panel_supervisory_supervisoryEnabled = window != 0 ? 1 : 0;
        copy.panel_supervisory_supervisoryLossTime = static_cast<int16_t>(window);
        if (vtldb_updatePanelParametersConfiguration(&copy) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Couldn't update CP parameters");
            return;
        }
        // Tells periphd to check its keep-alives against the new setting, so it must follow the
        // store. If the publish fails, the command is refused and no event is sent, but the new
        // parameters remain stored.
        if (!toPeriphd(PERIPHD_CHECK_KEEP_ALIVE, nullptr, 0, "messenger")) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
    } else if (shm->panelParameters.panel_supervisory_supervisoryEnabled == 0 &&
               shm->panelParameters.panel_supervisory_supervisoryLossTime == 120) {
        // A query can write too: with supervision off and a stored loss time of 120, the time is
        // replaced by 2 before it is reported. The modify path cannot produce 120, since it
        // accepts one digit only.
        panelParameters_s copy = shm->panelParameters;
        copy.panel_supervisory_supervisoryLossTime = 2;
        if (vtldb_updatePanelParametersConfiguration(&copy) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Couldn't update CP parameters");
            return;
        }
    }
    // The event takes its values from shared memory, not from the local copy, so both the modify
    // and the query path report what is held there after any update.
    MESSENGER_SendTSAEvent(shm->panelParameters.panel_supervisory_supervisoryEnabled,
                           static_cast<uint32_t>(shm->panelParameters.panel_supervisory_supervisoryLossTime), session);
    result.status = POSESO_STATUS_DONE;
}

// Configures the panel's tampers from three single digits: tamper on or off, tilt on or off, and
// an operating mode from 0 to 2. All three are checked before shared memory is touched, so a bad
// digit changes nothing.
POSESO_HANDLER(POSESO_CMD_CONFIG_CP_TAMPERS)
{
    const uint32_t enabled = field(arguments, 0, 1);
    const uint32_t tilt = field(arguments, 1, 1);
    const uint32_t mode = field(arguments, 2, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\n\r tamperEnabled:\t\t%d, \n\r \t\t\t\t\t\t enableTiltTamper:\t\t\t%d, \n\r \t\t\t\t\t\t "
               "TamperOperativeMode:\t\t%d, \n\r ",
               static_cast<int>(enabled), static_cast<int>(tilt), static_cast<int>(mode));
    result.status = POSESO_STATUS_DONE;
    if (enabled > 1 || tilt > 1 || mode > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong parameters ");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Stored first: the answer tells the station what the panel now holds.
    panelParameters_s copy = shm->panelParameters;
    copy.panel_config_tamperEnabled = enabled != 0 ? 1 : 0;
    vtlutils_GetNxpTamperState();
    copy.panel_config_enableTiltTamper = tilt != 0 ? 1 : 0;
    // The mode is kept only together with the tilt tamper: "112" stores 2, while "102" stores 0
    // whatever mode was sent.
    copy.panel_config_tamperOperative = tilt != 0 ? static_cast<uint8_t>(mode) : 0;
    if (vtldb_updatePanelParametersConfiguration(&copy) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Couldn't update CP parameters");
        // A failed store returns before answerDone, so the station gets neither a positive answer
        // nor the event.
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerDone(session);
    MESSENGER_SendPCTEvent(enabled, tilt, mode, session);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Updated ShMem after PT POSESO: tamperEnabled = [%d],  enableTiltTamper = [%d], tamperOperative = [%d]",
               shm->panelParameters.panel_config_tamperEnabled, shm->panelParameters.panel_config_enableTiltTamper,
               shm->panelParameters.panel_config_tamperOperative);
    notifyChange();
}

// Reads (action '0') or stores (action '1') whether comfort-delay information is sent. The status
// is set to OWN_ANSWER at once because the handler sends its own USM; each error path overwrites
// it before returning.
POSESO_HANDLER(POSESO_CMD_CONFIG_DELAY_INFORMATION)
{
    result.status = POSESO_STATUS_OWN_ANSWER;
    const char action = arguments[0];
    const char configuration = arguments[1];
    if (action != '0' && action != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid action [%c] for poseseo DI", action);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // The second character is checked for a query as well, although it is used only when storing;
    // a query therefore still needs '0' or '1' there.
    if (configuration != '0' && configuration != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid configuration [%c] for poseseo DI", configuration);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (action == '1') {
        if (vtldb_updateSendComfortDelayInformation(configuration == '1' ? 1 : 0) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration update failed");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        notifyChange();
    }
    // The USM answers the command in its own session, and the event then follows under the fixed
    // session number.
    sendNonConcatenatedUSM(session);
    MESSENGER_SendIDIEvent(static_cast<uint8_t>(action), kComfortDelaySession);
}

// Stores the settings of eleven scenarios, one character each from '0' to '3'. A '0' asks to leave
// a scenario alone and is replaced by the character matching its stored flags, so the update
// always receives a complete set.
POSESO_HANDLER(POSESO_CMD_PROGRAM_SCENARIO)
{
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // One element longer than the digits and zero-filled, so the text stays terminated when it is
    // passed on.
    char digits[kScenarios + 1] = {};
    for (int i = 0; i < kScenarios; ++i) {
        const char c = arguments[i];
        // Checking and filling share one loop, but nothing is stored until all eleven characters
        // have passed. A bad last digit therefore leaves every scenario as it was.
        if (c < '0' || c > '3') {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a valid P9 poseso. args->p9_ca.name[%d] = %c.\n", i, c);
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        digits[i] = c;
        if (c != '0') {
            continue;
        }
        // Unchanged: the scenario's stored flags, as a character.
        for (const videoprofiles_tbl_t &profile : shm->videoProfiles) {
            // Profiles are matched by id, not by their position in the table. The digit at index 4
            // looks for id 5; if no profile has that id, the '0' is passed on unchanged.
            if (profile.videoProfiles_id != static_cast<uint32_t>(i + 1)) {
                continue;
            }
            const bool enabled = profile.videoProfiles_enable != 0;
            const bool automatic = profile.videoProfiles_transmitVideoAutomatically != 0;
            // Enabled and automatic gives '3', enabled alone gives '1', neither gives '2'.
            // Automatic without enabled has no character of its own and stays '0'.
            digits[i] = enabled && automatic ? '3' : enabled ? '1' : !automatic ? '2' : '0';
        }
    }
    if (vtldb_programScenario(digits) != 0) {
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    MESSENGER_SendISPEvent(session);
    // A '9' at index 15, beyond the eleven scenario digits, suppresses the change notice; the
    // scenarios are still stored and the event is still sent. The arguments must reach that index
    // for the test to be valid.
    if (arguments[15] != '9') {
        notifyChange();
    }
}

// ---- panel information, buttons, indications -------------------------------------------

POSESO_HANDLER(POSESO_CMD_PANEL_STATUS_INFORMATION)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received POSESO 41\n");
    if (isDtmf(source)) {
        MESSENGER_SendIndication(FRONTD_INDICATION_GOOD_BEEP);
    }
    // The USM goes first, then the status event in the same session; OWN_ANSWER then records that
    // the handler has answered.
    sendNonConcatenatedUSM(session);
    MESSENGER_SendIUSEvent(session, 1);
    result.status = POSESO_STATUS_OWN_ANSWER;
}

// Tells all sirens to stop with one multicast message that has no payload. A failed publish
// changes only the status to REFUSED; the event, and the beep for a DTMF caller, follow either
// way.
POSESO_HANDLER(POSESO_CMD_SIRENS_STOP)
{
    result.status = POSESO_STATUS_DONE;
    if (MESSENGER_Publish(TOPIC_MULTICAST_SIRENS_TOPIC, "MESSENGER", SIRENS_STOP_ALL, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
        result.status = POSESO_STATUS_REFUSED;
    }
    MESSENGER_SendISDEvent(1, session);
    if (isDtmf(source)) {
        MESSENGER_SendIndication(FRONTD_INDICATION_GOOD_BEEP);
    }
}

namespace {

// The SD (call) button status stored, then frontd refreshes its LED: true
// when stored.
bool storeCallButton(uint8_t status)
{
    // Stored before frontd is told, because the refresh message carries only zeros and not the new
    // status. If the store fails, no refresh is sent.
    if (vtldb_updateSDButtonStatus(status) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration update failed");
        return false;
    }
    toFrontd(FRONTD_CALL_BUTTON_REFRESH);
    return true;
}

// Without shared memory this returns 0, which a caller cannot tell from a stored status of 0.
uint8_t storedCallButton()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr ? shm->controlPanelStatus.callSDButtonStatus : 0;
}

} // namespace

// Sets or reads the call button status by one character. DTMF callers are acknowledged on every
// path, including errors, since each case ends at the common dtmfAck.
POSESO_HANDLER(POSESO_CMD_CALL_SD)
{
    result.status = POSESO_STATUS_DONE;
    switch (arguments[0]) {
    case '0':
    case '1': {
        // The action and the stored status run opposite ways: action '0' stores 1 and action '1'
        // stores 0. Action '2' below only reports the stored value.
        const uint8_t status = arguments[0] == '0' ? 1 : 0;
        if (!storeCallButton(status)) {
            result.status = POSESO_STATUS_FAILED;
            break;
        }
        MESSENGER_SendILSEvent(status, session);
        break;
    }
    case '2':
        MESSENGER_SendILSEvent(storedCallButton(), session);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received invalid POSESO 33 with Action %d", arguments[0] - '0');
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        break;
    }
    dtmfAck(source, result.status);
}

// Handles button type and action as two characters. Only type 2 can be changed; types 1, 3 and 4
// accept just the query action '3', and that query reports the same stored status as type 2.
POSESO_HANDLER(POSESO_CMD_CALL_BUTTON)
{
    result.status = POSESO_STATUS_DONE;
    // A character below '0' wraps to a very large unsigned value, which matches none of the types
    // and ends in the final error branch.
    const uint32_t type = static_cast<uint32_t>(arguments[0] - '0');
    const char action = arguments[1];
    auto invalid = [&result, type, action] {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received invalid POSESO 34 with Button type %d and Action %d",
                   static_cast<int>(type), action - '0');
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    };
    if (type == 2) {
        if (action >= '0' && action <= '2') {
            // Actions '0' and '1' are swapped when stored, and '2' is stored as 2. So "20" stores
            // 1 and sends the event with type 2 and status 1.
            const uint8_t status = action == '0' ? 1 : action == '1' ? 0 : 2;
            if (!storeCallButton(status)) {
                result.status = POSESO_STATUS_FAILED;
            } else {
                sendNonConcatenatedUSM(session);
                MESSENGER_SendIBCEvent(2, status, session);
            }
        } else if (action == '3') {
            sendNonConcatenatedUSM(session);
            MESSENGER_SendIBCEvent(2, storedCallButton(), session);
        } else {
            invalid();
        }
    } else if (type == 1 || type == 3 || type == 4) {
        if (action == '3') {
            sendNonConcatenatedUSM(session);
            MESSENGER_SendIBCEvent(type, storedCallButton(), session);
        } else {
            invalid();
        }
    } else {
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    }
    // Acknowledged before the status is changed below, so a successful command reaches dtmfAck as
    // DONE.
    dtmfAck(source, result.status);
    if (result.status == POSESO_STATUS_DONE) {
        result.status = POSESO_STATUS_OWN_ANSWER; // the USM event went out already
    }
}

// Switches the GSM LED by one character, '0' or '1'. This handler does not store the value itself;
// it passes it to frontd and to the event.
POSESO_HANDLER(POSESO_CMD_SET_GSM_LED_STATUS)
{
    result.status = POSESO_STATUS_DONE;
    if (arguments[0] != '0' && arguments[0] != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parameter out of range -- %c ", arguments[0]);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const uint8_t on = arguments[0] == '1' ? 1 : 0;
    // The operational LED is switched on whichever value was requested; only the next message
    // carries the requested GSM LED state.
    MESSENGER_SendIndication(FRONTD_INDICATION_OPERATIONAL_LED_ON);
    toFrontd(FRONTD_GSM_LED, on);
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerDone(session);
    MESSENGER_SendPGLEvent(on, session);
    notifyChange();
}

POSESO_HANDLER(POSESO_CMD_VOICE_DISCONNECT)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    MESSENGER_SendIndication(FRONTD_INDICATION_GOOD_BEEP);
    // Holds the handler for a second between beep and hang-up; ending the call at once would cut
    // the beep off.
    std::this_thread::sleep_for(kVoicePause);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "===================================================== [IN]");
    if (MESSENGER_Publish(TOPIC_VOICE_MANAGER_TOPIC, MOD_NAME, kVoiceManagerEndCall, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
}

// Reads (action 0) or changes (action 1) the virtual serial number: one action digit followed by
// eight characters. Eight zeros stand for no number, so a query must carry them and a change must
// not.
POSESO_HANDLER(POSESO_CMD_GET_SET_SERIAL_NUMBER)
{
    result.status = POSESO_STATUS_DONE;
    const uint32_t action = field(arguments, 0, 1);
    // Takes exactly eight characters after the action without looking for an end, so the arguments
    // must hold at least nine.
    const std::string number(arguments + 1, 8);
    if (action == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received POSESO SR with action: 'consult', virtual sn: %s", number.c_str());
        if (number != "00000000") {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "POSESO SR with action: 'consult' supports virtual number '00000000' only! (got '%s')",
                       number.c_str());
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        // The event's first argument tells the two uses apart: 0 for a query, 1 after a change.
        MESSENGER_SendSR0Event(0, session);
        return;
    }
    if (action == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received POSESO SR with action: 'modify', virtual sn: %s", number.c_str());
        if (number == "00000000") {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "POSESO SR with action: 'modify' cannot have virtual number '00000000'! (got '%s')",
                       number.c_str());
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        if (vtldb_updateVirtualSerialNumber(number.c_str()) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESO SR ('modify') failed to update virtual number");
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        notifyChange();
        MESSENGER_SendSR0Event(1, session);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Action '%d' is not supported for POSESO SR", static_cast<int>(action));
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
}

POSESO_HANDLER(POSESO_CMD_CONFIGURATION_UPDATE_REQUEST)
{
    // This only asks for the notice to be sent; the handler changes no setting, and DONE is
    // reported whatever becomes of the notice.
    MESSENGER_SendCfgChangeNotice(kReasonCfuOnly, CFG_MODIFICATION_SEND_CFU);
    result.status = POSESO_STATUS_DONE;
}

// Reports an installation step from 0 to 9. Only step 1 takes the panel out of installation; every
// other valid step just sends the event.
POSESO_HANDLER(POSESO_CMD_END_OF_INSTALL)
{
    result.status = POSESO_STATUS_DONE;
    const uint32_t step = static_cast<uint32_t>(arguments[0] - '0');
    // One comparison covers both ends: a character below '0' wraps to a huge unsigned value and so
    // is also greater than 9.
    if (step > 9) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong parameters ");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (step == 1) {
        // Maintenance mode is ended before the connection and the indicators are dealt with. A
        // failed publish to the Bluetooth manager is logged, and the remaining steps still run.
        vtldb_setMaintenanceMode(0, 1);
        if (MESSENGER_Publish(TOPIC_BT_MANAGER, MOD_NAME, kBtManagerDisconnected, nullptr, 0) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
        }
        vtlutils_updateNxpUartProtocol(0);
        MESSENGER_SendIndication(FRONTD_INDICATION_PLUGIN_LED_OFF);
        MESSENGER_SendIndication(FRONTD_INDICATION_PLUG_OUT_BEEP);
        MESSENGER_SendIndication(FRONTD_INDICATION_OPERATIONAL_LED_ON);
        const shared_memory_s *shm = vtldb_getSharedMemory();
        // Only a panel currently on NTS is moved to ITS; any other method stays as it is. Without
        // shared memory just this switch is skipped.
        if (shm != nullptr && shm->panelParameters.panel_config_communicationMethod == MESSENGER_COMM_METHOD_NTS) {
            MESSENGER_changeCommunicationMethod(MESSENGER_COMM_METHOD_ITS);
        }
    }
    // Sent last, so for step 1 it follows the request to change the communication method, and it
    // goes out as unsolicited, not in the command's session.
    MESSENGER_SendPEIEvent(POSESE_UNSOLICITED_SESSION);
}
