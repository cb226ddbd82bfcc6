// The station's short commands on the panel: information reports, the
// reset, a dial sequence, the back-end link's interface, the panel LED and
// the voice codec; Sigfox and the cellular networks; inactivity and chime.

#include "board_seams.h"
#include "cellnetd_vtl.h"
#include "cloudlinkd_vtl.h"
#include "db_DialersSequences.h"
#include "db_PanelConfig.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_cellularNetworks.h"
#include "shmem_deviceSettings.h"
#include "shmem_mainBroker.h"
#include "shmem_panelSettings.h"
#include "shmem_runtimeFlags.h"
#include "shmem_sigfox.h"
#include "shmem_status.h"
#include "supplyd_vtl.h"
#include "vtlutils_mcu.h"
#include "vtlutils_strings.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace poseso;

namespace {

// Time the initialisation report leaves between asking the LTE side for the signal quality and
// sending its event; nothing waits for a reply, so this pause is the only allowance made for one.
constexpr auto kSignalPause = std::chrono::milliseconds(50);
constexpr uint16_t kLedManagerNotice = 7;
constexpr uint16_t kVoiceCodecOn = 1;
constexpr uint16_t kVoiceCodecOff = 2;
constexpr uint16_t kSigfoxRegister = 2;
constexpr uint16_t kSigfoxTest = 3;
constexpr uint16_t kSigfoxSetKeyId = 4;
constexpr uint16_t kSigfoxDisableDelete = 5;
constexpr uint16_t kSessionQuiet = 65535;
constexpr uint32_t kResetExternal = 4;
// The two lengths also fix the layout of the Sigfox commands: action at offset 0, ID at 1 to 8,
// key at 9 to 40.
constexpr size_t kSigfoxIdLength = 8;
constexpr size_t kSigfoxKeyLength = 32;

// Compares with the character '0', not with a zero byte, and looks at exactly `length` characters,
// so the text needs no terminator. A length of 0 gives true.
bool allZero(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '0') {
            return false;
        }
    }
    return true;
}

} // namespace

// ---- information, reset, dial sequences, back-end link ---------------------------------------

POSESO_HANDLER(POSESO_CMD_COMM_METHOD_INFO)
{
    MESSENGER_SendISCEvent(session);
    result.status = POSESO_STATUS_DONE;
}

POSESO_HANDLER(POSESO_CMD_GET_PLASTIC_REVISION)
{
    // The pointer itself is not used here: the test only keeps the event from being sent while the
    // shared memory is unavailable.
    if (area(result) == nullptr) {
        return;
    }
    MESSENGER_SendIRPEvent(session);
    result.status = POSESO_STATUS_DONE;
}

POSESO_HANDLER(POSESO_CMD_PRODUCTION_RECORD)
{
    // Handlers that end with POSESO_STATUS_OWN_ANSWER send the answer themselves, ahead of their
    // event; those that end with POSESO_STATUS_DONE send no answer of their own.
    sendNonConcatenatedUSM(session);
    MESSENGER_SendICREvent(session);
    result.status = POSESO_STATUS_OWN_ANSWER;
}

POSESO_HANDLER(POSESO_CMD_INVENTORY)
{
    const uint32_t type = field(arguments, 0, 2);
    const uint32_t number = field(arguments, 2, 2);
    sendNonConcatenatedUSM(session);
    MESSENGER_SendIVTEvent(static_cast<uint8_t>(number), type, 0, session);
    result.status = POSESO_STATUS_OWN_ANSWER;
}

POSESO_HANDLER(POSESO_CMD_INITIALISATION_REPORT)
{
    // A failed request is logged and no more: the report still goes out after the pause, with
    // whatever signal figures are at hand.
    if (MESSENGER_Publish(TOPIC_LTE_NET_TOPIC, MOD_NAME, LTE_NET_CMD_SIGNAL_QUALITY, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
    std::this_thread::sleep_for(kSignalPause);
    sendNonConcatenatedUSM(session);
    MESSENGER_SendINIEvent(session, 1);
    result.status = POSESO_STATUS_OWN_ANSWER;
}

POSESO_HANDLER(POSESO_CMD_VOICE_WINDOW_INFO)
{
    // With less than 1 left of the voice window, the time stamp is renewed first, so the event
    // that follows is sent after that update.
    if (vtldb_getVoiceWindowLeftTime() < 1) {
        vtldb_updateWinOnTimeStampOnEvent(1);
    }
    MESSENGER_SendIWAEvent(session);
    result.status = POSESO_STATUS_DONE;
}

POSESO_HANDLER(POSESO_CMD_CONSULT_STATION_STATE)
{
    static const char kText[] = MQTT_CMD_TEXT_SEND_WIC;
    // `sizeof` on the array counts the closing NUL, so the receiver gets a terminated text.
    // Turning kText into a pointer would send the size of the pointer instead.
    if (MESSENGER_Publish(TOPIC_MQTTCOM_TOPIC, MOD_NAME, MQTT_CMD_APP_EVENT, kText, sizeof kText) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish send_wic_cmd for IP_MNG fail ");
    }
    result.status = POSESO_STATUS_DONE;
}

POSESO_HANDLER(POSESO_CMD_CFG_BLUETOOTH_PARAMETERS)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESO M6 (POSESO_CMD_CFG_BLUETOOTH_PARAMETERS) for Xel only");
    result.status = POSESO_STATUS_FAILED;
}

POSESO_HANDLER(POSESO_CMD_VOICE_CODEC_MODE)
{
    const char mode = arguments[0];
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "=================================================== [IN] : %c", mode);
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    if (mode != '0' && mode != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Bad beep");
        return;
    }
    // The digit is not the command number: '0' sends 2 (codec off) and '1' sends 1 (codec on).
    if (MESSENGER_Publish(TOPIC_VOICE_MANAGER_TOPIC, MOD_NAME, mode == '0' ? kVoiceCodecOff : kVoiceCodecOn, nullptr,
                          0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
}

POSESO_HANDLER(POSESO_CMD_GET_MIREL_INFO)
{
    if (arguments[0] != '0') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parameter 'action' out of range -- %c ", arguments[0]);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // The answer goes out before the request is published, so anything the request sets off comes
    // after it. From here on a failed publish can only be logged.
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerThenPause(session);
    if (MESSENGER_Publish(TOPIC_POWER_MANAGER_MIREL_TOPIC, MOD_NAME, MIREL_MQTT_COMMAND_CBK_REQUEST, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
}

POSESO_HANDLER(POSESO_CMD_RESET_SYSTEM)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Reset triggered by E4 poseso");
    // Answer and event have to leave before the reboot call, since that call keeps this thread
    // until the restart.
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerThenPause(session);
    MESSENGER_SendIOREvent(0, 0, kResetExternal, POSESE_UNSOLICITED_SESSION);
    // The command thread stays here: the board restarts 20 s from now.
    vtlutils_RebootSystem(20, kResetExternal, 0, "User Initiated software reset Through Poseso E4");
}

// Works in two passes: the check runs first, while the command can still be turned down with a
// status, and the transmission only starts once the answer has been sent. Both passes must get the
// same type and number.
POSESO_HANDLER(POSESO_CMD_CONSULT_TECHNICAL_INFORMATION)
{
    const uint32_t type = field(arguments, 0, 2);
    const uint8_t number = static_cast<uint8_t>(field(arguments, 2, 2));
    const uint32_t checked = checkTransmitTechnicalInfo(type, number);
    // Codes 2 and 4 are the expected refusals: 4 becomes invalid arguments, 2 becomes failed. Any
    // other code is logged and also reported as failed.
    if (checked != 0) {
        if (checked != 2 && checked != 4) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unexpected return value %d", static_cast<int>(checked));
        }
        result.status = checked == 4 ? POSESO_STATUS_INVALID_ARGUMENTS : POSESO_STATUS_FAILED;
        return;
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerThenPause(session);
    const uint32_t sentInfo = transmitTechnicalInfo(type, number, session);
    // `checked` is 0 at this point, so a result other than 0 means that the two passes disagree
    // about the same request.
    if (sentInfo != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Value returned by checkTransmit different than the value returned by Transmit %d!=%d",
                   static_cast<int>(checked), static_cast<int>(sentInfo));
        result.status = POSESO_STATUS_FAILED;
    }
}

// Takes 14 digits: the sequence index (0 to 6), the retries (0 to 9) and six steps of two digits
// (00 to 16). For example "13010216000000" is index 1, 3 retries, steps 1, 2, 16, 0, 0, 0 and the
// text "01,02,16,00,00,00".
POSESO_HANDLER(POSESO_CMD_EDIT_CP_DIALERS)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t index = field(arguments, 0, 1);
    const uint32_t retries = field(arguments, 1, 1);
    bool valid = std::isdigit(static_cast<unsigned char>(arguments[0])) && index <= 6 &&
                 std::isdigit(static_cast<unsigned char>(arguments[1])) && retries <= 9;
    // Left uninitialised on purpose of speed or not, the array is read only when `valid` is still
    // true after the loop, and then all six entries have been written.
    uint8_t steps[6];
    std::string text;
    // The loop stops at the first bad step because `valid` is part of its condition. The digits
    // are tested as well as the range, so a step must be two decimal digits and not just a text
    // that field() turns into a small number.
    for (int i = 0; i < 6 && valid; ++i) {
        const char *step = arguments + 2 + 2 * i;
        valid = std::isdigit(static_cast<unsigned char>(step[0])) && std::isdigit(static_cast<unsigned char>(step[1]));
        steps[i] = static_cast<uint8_t>(field(step, 0, 2));
        valid = valid && steps[i] <= 16;
        text += (i == 0 ? "" : ",") + std::string(step, 2);
    }
    if (!valid) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a valid DS poseso\n");
        return;
    }
    result.status = vtldb_updateDialSequence(index, static_cast<uint8_t>(retries), steps, text.c_str()) == 0
                        ? POSESO_STATUS_DONE
                        : POSESO_STATUS_REFUSED;
}

// Action 0 only reports the current setting and ignores the selection; action 1 stores a selection
// of 0 to 3 and asks the link to reconnect.
POSESO_HANDLER(POSESO_CMD_CONFIG_MQTT_INTERFACE)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t selection = field(arguments, 1, 1);
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid action [%c] for poseseo MQ", arguments[0]);
        return;
    }
    if (action == 1 && selection > 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid mqttChannelSelection [%c] for poseseo MQ", arguments[1]);
        return;
    }
    if (area(result) == nullptr) {
        return;
    }
    if (action == 0) {
        MESSENGER_SendMQTEvent(0, kSessionQuiet);
        result.status = POSESO_STATUS_DONE;
        return;
    }
    static const char kReconnect[] = MQTT_CMD_TEXT_RECONNECT;
    // The order of the two calls matters: the reconnect request is published only when the
    // selection has been stored. If the publish then fails, the command is refused although the
    // new selection stays stored.
    if (vtldb_programMainPBrokerSupportedInterfaces(static_cast<uint8_t>(selection)) != 0 ||
        MESSENGER_Publish(TOPIC_MQTTCOM_TOPIC, "MQ_MSG", MQTT_CMD_APP_EVENT, kReconnect, sizeof kReconnect) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to publish MQTT_CMD_RECONNECT_OR_WIC");
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    sendNonConcatenatedUSM(session);
    result.status = POSESO_STATUS_OWN_ANSWER;
    MESSENGER_SendMQTEvent(1, kSessionQuiet);
    MESSENGER_SendCFUEvent(kSessionQuiet);
}

POSESO_HANDLER(POSESO_CMD_SET_PANEL_LED_STATUS)
{
    // Done is the starting value here, so each failing path has to overwrite it before returning.
    result.status = POSESO_STATUS_DONE;
    const char action = arguments[0];
    const char state = arguments[1];
    if (action != '0' && action != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parameter 'action' out of range -- %c ", action);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // A consult returns before `state` is looked at, so its second character may be anything.
    if (action == '0') {
        const uint8_t enabled = shm->panelParameters.panel_config_enableLed;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Consult, enableLed = %s", enabled != 0 ? "Enabled" : "Disabled");
        MESSENGER_SendPGOEvent(0, enabled, session);
        return;
    }
    if (state != '0' && state != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parameter 'led_status' out of range -- %c ", state);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const uint8_t on = state == '1' ? 1 : 0;
    // The setting is stored before the LED manager is told, because the notice does not carry it.
    if (vtldb_enableLed(on) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to update shared memory (enableLed)");
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updated enableLed to %s", on != 0 ? "Enabled" : "Disabled");
    // The byte is 0 for both enabling and disabling; the new state is not in the message. A failed
    // notice is logged, while the setting stays stored and the event is still sent.
    const uint8_t notice = 0;
    if (MESSENGER_Publish(TOPIC_LED_MANAGER_TOPIC, "LEDMIF", kLedManagerNotice, &notice, 1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
    MESSENGER_SendPGOEvent(1, on, session);
}

// ---- Sigfox and cellular networks -----------------------------------------------------------

namespace {

// The checks of "SI" and "SF": every one runs; false when one failed.
bool sigfoxArgumentsOk(const char *arguments)
{
    bool ok = true;
    if (!std::isdigit(static_cast<unsigned char>(arguments[0]))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Malformed action code \"%c\"", arguments[0]);
        ok = false;
    }
    // ID and key are checked whatever the action is, so a consult or a delete also needs 40
    // hexadecimal characters after its action digit, although it does not use them.
    if (!allHex(arguments + 1, kSigfoxIdLength)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Malformed SigFox ID");
        ok = false;
    }
    if (!allHex(arguments + 1 + kSigfoxIdLength, kSigfoxKeyLength)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Malformed SigFox Private Key");
        ok = false;
    }
    return ok;
}

// `idAndKey` must point at the ID with the key directly behind it, as in the command text: 8 + 32
// = 40 characters are sent in one piece, without a terminator. With a null pointer the message has
// no payload. Returns true when published.
bool toSigfox(uint16_t command, const char *idAndKey)
{
    return MESSENGER_Publish(TOPIC_SIGFOX_MANAGER_TOPIC, MOD_NAME, command, idAndKey,
                             idAndKey != nullptr ? kSigfoxIdLength + kSigfoxKeyLength : 0) == 0;
}

// Copies fixed lengths, so `id` must offer 8 readable characters and `key` 32, terminated or not.
// Returns the database's result, where 0 means stored.
uint32_t storeSigfox(const char *id, const char *key, uint8_t enable)
{
    sigfoxIdKey_s credentials{};
    std::memcpy(credentials.sigfox_id, id, kSigfoxIdLength);
    std::memcpy(credentials.sigfox_key, key, kSigfoxKeyLength);
    const uint32_t rc = vtldb_updateSigFoxKeyId(&credentials, enable);
    std::memset(&credentials, 0, sizeof credentials);
    return rc;
}

// "MCC" + "MNC" of the command: 3 digits, then 2 or 3 (a third that is not a
// digit ends the text).
std::string networkText(const char *text)
{
    // The first five characters are taken unchecked; only the sixth decides the length. "208015"
    // stays as it is, while "20801F" gives "20801".
    std::string s(text, 5);
    if (std::isdigit(static_cast<unsigned char>(text[5]))) {
        s += text[5];
    }
    return s;
}

} // namespace

// Action '1' stores ID and key and enables Sigfox, '2' changes nothing, '3' overwrites both with
// zeros and disables it. Every action that succeeds ends in the same answer and FPM event.
POSESO_HANDLER(POSESO_CMD_SIGFOX_ID)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    if (!sigfoxArgumentsOk(arguments)) {
        return;
    }
    const char *id = arguments + 1;
    const char *key = arguments + 1 + kSigfoxIdLength;
    switch (arguments[0]) {
    case '2':
        break;
    case '3': {
        // One string of 32 zeros serves for both fields, as storeSigfox() reads only the first 8
        // characters for the ID.
        const std::string zeros(kSigfoxKeyLength, '0');
        if (storeSigfox(zeros.c_str(), zeros.c_str(), 0) != 0) {
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        if (!toSigfox(kSigfoxDisableDelete, nullptr)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO PUBLISH SIGFOX DISABLE AND(OR) DELETE KEY/ID MESSAGE");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        break;
    }
    // An ID or key made up of '0' characters is what action '3' leaves behind, so it is not
    // accepted here as something to enable.
    case '1':
        if (allZero(id, kSigfoxIdLength) || allZero(key, kSigfoxKeyLength)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SI: Either zeroed SigFox key or ID sent with \"store\" action");
            return;
        }
        // Storing comes before publishing, and the two failures are told apart: refused means
        // nothing was published, failed means the data was stored but the Sigfox manager could not
        // be told.
        if (storeSigfox(id, key, 1) != 0) {
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        if (!toSigfox(kSigfoxSetKeyId, id)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO PUBLISH SIGFOX SET KEY/ID MESSAGE");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid action code %u", static_cast<unsigned>(arguments[0] - '0'));
        return;
    }
    sendNonConcatenatedUSM(session);
    result.status = POSESO_STATUS_OWN_ANSWER;
    MESSENGER_SendFPMEvent(session);
}

// Action '1' asks the Sigfox manager to register with the given ID and key, '2' asks it for a
// test. Neither stores anything, and the outcome is told by the status alone.
POSESO_HANDLER(POSESO_CMD_SIGFOX_COMM)
{
    uint8_t enabled = 0;
    // A failed read counts as disabled. The result is kept until the arguments have been checked,
    // so malformed arguments are reported as invalid even while Sigfox is off.
    const bool on = vtldb_getSigFoxEnable(&enabled) == 0 && enabled != 0;
    if (!on) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sigfox functionality is disabled!");
    }
    if (!sigfoxArgumentsOk(arguments)) {
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (!on) {
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    result.status = POSESO_STATUS_DONE;
    const char *id = arguments + 1;
    if (arguments[0] == '1') {
        if (allZero(id, kSigfoxIdLength) || allZero(id + kSigfoxIdLength, kSigfoxKeyLength)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SF: Either zeroed SigFox key or ID sent with \"register\" action");
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        } else if (!toSigfox(kSigfoxRegister, id)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO PUBLISH SIGFOX REGISTER MESSAGE");
            result.status = POSESO_STATUS_FAILED;
        }
    } else if (arguments[0] == '2') {
        if (!toSigfox(kSigfoxTest, nullptr)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO PUBLISH SIGFOX TEST MESSAGE");
            result.status = POSESO_STATUS_FAILED;
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid action code %u", static_cast<unsigned>(arguments[0] - '0'));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    }
}

// Layout: action at 0, state at 1, network at 2 to 7, validity at 8 to 10. Action 1 stores a
// preferred network, action 0 reports the stored one with its remaining minutes.
POSESO_HANDLER(POSESO_CMD_PROVIDER_LOCK_ACTIVATION)
{
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result, "Failed to get shmem");
    if (shm == nullptr) {
        return;
    }
    const uint32_t action = field(arguments, 0, 1);
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parameter 'action' out of range -- %c ", arguments[0]);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (action == 1) {
        // Any character but '0' switches the preferred network on.
        const uint8_t state = arguments[1] != '0' ? 1 : 0;
        const std::string network = networkText(arguments + 2);
        // The country code is the first three digits and the rest is the network code: "208015"
        // splits into "208" and "015", the shorter "20801" into "208" and "01".
        const std::string mcc = network.substr(0, 3);
        const std::string mnc = network.substr(3);
        const uint32_t validity = field(arguments, 8, 3);
        vtldb_enablePreferredNetwork(state, mcc.c_str(), mnc.c_str(), validity);
        vtldb_setPreferredNetworkDisconnectAfterPNN(1);
        // The event repeats the values of the command; they are not read back from the shared
        // memory.
        MESSENGER_SendPNNEvent(state, network.c_str(), validity, session);
        return;
    }
    const cellular_s &cellular = shm->cellular;
    if (cellular.preferred_network_enabled == 0) {
        MESSENGER_SendPNNEvent(0, "000000", 0, session);
        return;
    }
    // Reads at most three characters, so a field that fills its three places without a terminator
    // is handled too, and pads shorter ones with spaces. "208" and "01" thus become "20801 ", and
    // the text always has six characters.
    auto padded = [](const char *text) {
        std::string s(text, strnlen(text, 3));
        s.resize(3, ' ');
        return s;
    };
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "MCC: [ %s ], MNC: [ %s ]", cellular.preferred_network_mcc,
               cellular.preferred_network_mnc);
    const std::string text = padded(cellular.preferred_network_mcc) + padded(cellular.preferred_network_mnc);
    // The difference is taken as a signed 64-bit number, so an expiry that has passed gives a
    // negative value and not a huge one.
    const int64_t left = static_cast<int64_t>(cellular.preferred_network_exparation_time) - board_time();
    // Seconds become whole minutes, held between 0 and 999 so that they fit three digits: -10
    // gives 0, 3599 gives 59, 59999 gives 999, and from 60000 on, which would be 1000 minutes or
    // more, it stays at 999.
    const uint32_t minutes = left < -59 ? 0 : left < 60000 ? static_cast<uint32_t>(left > 0 ? left / 60 : 0) : 999;
    MESSENGER_SendPNNEvent(1, text.c_str(), minutes, session);
}

// Uses the layout of the preferred network command: action, state, six characters of network,
// three of duration. Action 1 adds or removes a ban, action 0 looks one up; both end in the same
// answer and BNN event through `flag` and `value`.
POSESO_HANDLER(POSESO_CMD_PARAMETER_NETWORK_BANNED)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result, "Failed to get shmem");
    if (shm == nullptr) {
        return;
    }
    const uint32_t action = field(arguments, 0, 1);
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parameter 'action' out of range -- %c ", arguments[0]);
        return;
    }
    // The state is checked for a consult as well, although only action 1 uses it.
    if (arguments[1] != '0' && arguments[1] != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parameter 'state' out of range -- %c ", arguments[1]);
        return;
    }
    const std::string network = networkText(arguments + 2);
    const uint32_t duration = field(arguments, 8, 3);
    uint32_t flag = 0;
    uint32_t value = 0;
    if (action == 1) {
        // A ban needs both state '1' and a duration above 0. State '1' with "000" takes the
        // removal path, just as state '0' does.
        flag = arguments[1] == '1' && duration != 0 ? 1 : 0;
        // The duration is reported as received, also for a removal: state '0' with "030" gives
        // flag 0 and value 30.
        value = duration;
        const uint32_t stored = flag != 0 ? vtldb_addToBannedNetworkList(network.c_str(), duration)
                                          : vtldb_addToBannedNetworksToRemoveList(network.c_str());
        if (stored != 0) {
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        // The LTE side is asked to check its list only after the change is stored. A failed
        // request is logged without undoing the change.
        if (MESSENGER_Publish(TOPIC_LTE_NET_TOPIC, MOD_NAME, LTE_NET_CMD_CHECK_BANNED_NETWORKS, nullptr, 0) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
        }
    } else {
        const cellular_s &cellular = shm->cellular;
        const int64_t left = static_cast<int64_t>(cellular.banned_networks_exparation_time) - board_time();
        // The length is bounded by the size of the field, so a list that fills it without a
        // terminator is not read past its end.
        const std::string list(cellular.banned_networks_list,
                               strnlen(cellular.banned_networks_list, sizeof cellular.banned_networks_list));
        // One expiry time covers the whole list: once it has passed, no network counts as banned,
        // even if it is still listed.
        if (left > 0 && list.find(network) != std::string::npos) {
            flag = 1;
            // Rounds down to whole minutes: 90 seconds give 1, and 59 give 0 while the flag is
            // still 1.
            value = static_cast<uint32_t>(left / 60);
        }
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerThenPause(session);
    MESSENGER_SendBNNEvent(flag, network.c_str(), value, session);
}

// ---- inactivity and chime ------------------------------------------------------------------

namespace {

// The three values of `inactivity_featureEnable`, which holds the inactivity and the chime control
// in one field.
constexpr uint8_t kChimeAlwaysOff = 0;
constexpr uint8_t kChimeAlwaysOn = 1;
constexpr uint8_t kChimeUserControl = 2;

bool isInactivityUserControl(const shared_memory_s &shm)
{
    return shm.otherParameters.inactivity_featureEnable == kChimeUserControl;
}

int storeBlock(const otherParameters_s &block)
{
    if (vtldb_updateOtherParametersConfiguration(&block) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail vtldb_updateOtherParametersConfiguration");
        return -1;
    }
    return 0;
}

// The block is passed by value on purpose of the change: the copy is edited and handed to the
// database, and the read-only shared memory is left alone. A `control` of 0 means user control,
// anything else always off.
int modifyInactivityUserControl(otherParameters_s block, uint32_t control)
{
    if (control != 0) {
        block.inactivity_featureEnable = kChimeAlwaysOff;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_INACTIVITY_CHIME_CONTROL_ALWAYS_OFF");
    } else {
        block.inactivity_featureEnable = kChimeUserControl;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_INACTIVITY_CHIME_CONTROL_USER_CONTROL");
    }
    return storeBlock(block);
}

// As in the command, 0 stands for on. Inactivity 0 with chime 0 gives always on (1), inactivity 0
// with another chime value gives user control (2), and any other inactivity value gives always off
// (0) whatever the chime is.
int modifyInactivityParameters(otherParameters_s block, uint32_t inactivity, uint32_t chime)
{
    if (inactivity != 0) {
        block.inactivity_featureEnable = kChimeAlwaysOff;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_INACTIVITY_CHIME_CONTROL_ALWAYS_OFF");
    } else {
        block.inactivity_featureEnable = kChimeAlwaysOn;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_INACTIVITY_CHIME_CONTROL_ALWAYS_ON");
    }
    if (chime != 0) {
        if (inactivity == 0) {
            block.inactivity_featureEnable = kChimeUserControl;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LED ON");
        // The button state is written and the front end is told to refresh before the block is
        // stored, so both have already happened if storeBlock() then fails.
        vtldb_updateChimeButtonStatus(1);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LED OFF ");
        vtldb_updateChimeButtonStatus(0);
    }
    const uint8_t zero[2] = {0, 0};
    if (MESSENGER_Publish(TOPIC_FRONTD_TOPIC, MOD_NAME, FRONTD_CHIME_BUTTON_REFRESH, zero, sizeof zero) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
    return storeBlock(block);
}

bool hasSecondZone(uint32_t type)
{
    return type == RF_API_DEV_TYPE_Z9 || type == RF_API_DEV_TYPE_TRUX;
}

// The inactivity and chime flags of one detector (and its second zone): true when stored.
bool updateZones(const shared_memory_s &shm, int number, bool inactivity, bool chime)
{
    // Works on a copy of the stored mode, so the fields other than the two flags keep their values
    // when it is written back.
    zoneMode_s zone = shm.detectors[number].zoneMode;
    zone.mode_inactivity = inactivity ? 1 : 0;
    zone.mode_chime = chime ? 1 : 0;
    if (vtldb_updateRfDetectorZoneMode(number, zone) != 0) {
        return false;
    }
    if (!hasSecondZone(shm.Devices[kDetectors + number].deviceType)) {
        return true;
    }
    // The second zone has its own mode and starts from its own copy. If storing it fails, the
    // result is false although the first zone has already been changed.
    zoneMode_s second = shm.detectors[number].zoneMode2;
    second.mode_inactivity = inactivity ? 1 : 0;
    second.mode_chime = chime ? 1 : 0;
    return vtldb_updateRfDetectorZoneMode2(number, second) == 0;
}

} // namespace

// Five digits: device (two), inactivity, chime and control, where 0 means on for inactivity and
// chime. "12010" switches inactivity on and chime off for detector 12 and selects user control.
// Device 00 changes the general settings, 99 addresses all learned detectors, and the others
// address one.
POSESO_HANDLER(POSESO_CMD_CONFIG_INACTIVITY_CHIME_DEVICE)
{
    const uint32_t device = field(arguments, 0, 2);
    const uint32_t inactivity = field(arguments, 2, 1);
    const uint32_t chime = field(arguments, 3, 1);
    const uint32_t control = field(arguments, 4, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Received POSESO 35 with args, {DeviceId = %u, inactivity = %u, Chime = %u, Control = %u}\n", device,
               inactivity, chime, control);
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Two decimal digits cannot exceed 99, so this stops any other value field() may return before
    // it is used as an array index.
    if (device > 99) {
        return;
    }
    if (device == 0) {
        // The three states are read before the change, so the event below carries the settings as
        // they were until this command. They are inverted there because 0 stands for on.
        const bool inactivityOn = vtldb_IsInactivityEnabled() != 0;
        const bool chimeOn = vtldb_IsChimeEnabled() != 0;
        const bool userControl = isInactivityUserControl(*shm);
        // The control digit plays no part for device 00; the control value follows from inactivity
        // and chime alone.
        if (modifyInactivityParameters(shm->otherParameters, inactivity, chime) != 0) {
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        result.status = POSESO_STATUS_OWN_ANSWER;
        answerDone(session);
        MESSENGER_SendIICEvent(99, !inactivityOn, !chimeOn, !userControl,
                               shm->otherParameters.inactivity_inactivityTimeWindow, session);
        return;
    }
    if (device == 99) {
        for (int n = 1; n <= kLastDetector; ++n) {
            // Detectors that are not learned are skipped here, whereas a single one that is not
            // learned makes the command invalid.
            if (shm->Devices[kDetectors + n].status._learned != LEARNED_STATE_LEARNED) {
                continue;
            }
            // The first failure ends the loop and refuses the command; detectors handled before it
            // keep their new flags.
            if (!updateZones(*shm, n, inactivity == 0, chime == 0)) {
                result.status = POSESO_STATUS_REFUSED;
                return;
            }
        }
    } else {
        if (shm->Devices[kDetectors + device].status._learned != LEARNED_STATE_LEARNED) {
            return;
        }
        if (!updateZones(*shm, static_cast<int>(device), inactivity == 0, chime == 0)) {
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
    }
    // Runs after the zones, so a zone that could not be stored leaves the general control
    // untouched.
    if (modifyInactivityUserControl(shm->otherParameters, control) != 0) {
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerDone(session);
    // Read from the shared memory after the store, not derived from the control digit.
    const bool userControl = isInactivityUserControl(*shm);
    if (device == 99) {
        MESSENGER_SendIICEvent(99, inactivity, chime, !userControl,
                               shm->otherParameters.inactivity_inactivityTimeWindow, session);
    } else {
        MESSENGER_SendIICEvent(device, inactivity != 0, chime != 0, !userControl,
                               shm->otherParameters.inactivity_inactivityTimeWindow, session);
    }
    // Reached only when zones and control have both been stored; the device 00 path returns
    // earlier without this call.
    notifyChange();
}
