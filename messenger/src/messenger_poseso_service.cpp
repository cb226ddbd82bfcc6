// The station's panel parameters (general settings, its DTMF access code,
// the maintenance captures and the periodic reset) and its service commands
// (a clip for the voice line, the reset of the panel or of a device, the
// destination of a keep-alive dialer).
//
// The DTMF access code is stored and never logged.

#include "db_Dialers.h"
#include "db_PanelConfig.h"
#include "db_VideoProfiles.h"
#include "dialmgr_vtl.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "periphd_vtl.h"
#include "shmem.h"
#include "shmem_reports.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"
#include "vtlutils_panelstate.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace poseso;

namespace {

// Gap left between the station's answer and the event that follows it in the DTMF code handler.
// The handler sleeps for it, so its thread is held that long.
constexpr auto kAnswerPause = std::chrono::milliseconds(200);

// Upper-case hexadecimal digits only, as the station writes them.
bool upperHex(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) {
            return false;
        }
    }
    // An empty run passes, so callers give the exact count of characters they mean to convert.
    return true;
}

// Reads the digits from the most significant one on, with no check of its own: upperHex must have
// accepted the same characters first, or a letter outside A-F would give a wrong number. For
// example "C0" gives 12 * 16 + 0 = 192. Eight digits are the most that fit in the result.
uint32_t hexValue(const char *text, size_t length)
{
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        value =
            value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
    }
    return value;
}

// Both bounds are included. The storing code uses it to decide whether a field is taken at all, so
// a value outside the range means "keep what is stored" and not an error.
bool inRange(uint32_t value, uint32_t low, uint32_t high)
{
    return value >= low && value <= high;
}

// ---- "P0" -----------------------------------------------------------------------------------

struct PanelFields {
    // The values are kept as they were sent, still unchecked; storePanelFields decides which of
    // them replace stored settings.
    uint32_t action, account, entryFull, entryPartial, exitFull, exitPartial, sirenVolume, sirenTime, beepVolume,
        mainsMode, mainsDelay, mainsRandom, clockSync, lowBatteryLed, whiteList;
    // The account is held as text beside its number because the text is what gets stored:
    // "00001234" keeps its leading zeros, while the number serves only to recognise an all-zero
    // account.
    char accountText[9];
};

// Cuts the argument string at fixed positions. The fields follow each other without gaps from 0 to
// 39, so the buffer must hold at least 40 characters, and a change of one width moves every later
// offset.
PanelFields readPanelFields(const char *a)
{
    PanelFields f{};
    f.action = field(a, 0, 1);
    f.account = field(a, 1, 8);
    std::memcpy(f.accountText, a + 1, 8);
    f.accountText[8] = '\0';
    f.entryFull = field(a, 9, 3);
    f.entryPartial = field(a, 12, 3);
    f.exitFull = field(a, 15, 3);
    f.exitPartial = field(a, 18, 3);
    f.sirenVolume = field(a, 21, 2);
    f.sirenTime = field(a, 23, 3);
    f.beepVolume = field(a, 26, 2);
    f.mainsMode = field(a, 28, 1);
    f.mainsDelay = field(a, 29, 4);
    f.mainsRandom = field(a, 33, 4);
    f.clockSync = field(a, 37, 1);
    f.lowBatteryLed = field(a, 38, 1);
    f.whiteList = field(a, 39, 1);
    return f;
}

// Stores the taken fields group by group; false (with the setter's name
// logged) at the first group that could not be stored.
bool storePanelFields(const shared_memory_s *shm, const PanelFields &f)
{
    // Logs the setter and hands back false, so that each failing group can leave with a single
    // return.
    auto failed = [](const char *setter) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", setter);
        return false;
    };
    // An all-zero account means that the station leaves the number alone.
    if (f.account != 0 && vtldb_setAccountNumber(f.accountText) != 0) {
        return failed("vtldb_setAccountNumber");
    }
    // Each timer is taken separately. With 030 for the full entry time and 000 for the other
    // three, only the full entry time changes; 181 or more is skipped just like 0.
    const bool timer[4] = {inRange(f.entryFull, 1, 180), inRange(f.entryPartial, 1, 180), inRange(f.exitFull, 1, 180),
                           inRange(f.exitPartial, 1, 180)};
    if (timer[0] || timer[1] || timer[2] || timer[3]) {
        // The setter takes the whole record, so the work starts from a copy of the current one.
        // The timers that were not taken are then written back with their present values.
        timerDelay_s timers = shm->timerDelay;
        if (timer[0]) {
            timers.timerDelay_entryTimer = static_cast<uint16_t>(f.entryFull);
        }
        if (timer[1]) {
            timers.timerDelay_partArmEntryTimer = static_cast<uint16_t>(f.entryPartial);
        }
        if (timer[2]) {
            timers.timerDelay_exitTimer = static_cast<uint16_t>(f.exitFull);
        }
        if (timer[3]) {
            timers.timerDelay_partArmExitTimer = static_cast<uint16_t>(f.exitPartial);
        }
        if (vtldb_updateTimersConfiguration(&timers) != 0) {
            return failed("vtldb_updateTimersConfiguration");
        }
    }
    // Zero keeps the stored level. A volume above 10 does not get this far, because the handler
    // refuses it, whereas a siren time or beep level out of range is merely skipped. All three
    // upper limits fit the 8-bit fields.
    const bool volume = inRange(f.sirenVolume, 1, 10);
    const bool duration = inRange(f.sirenTime, 1, 180);
    const bool beep = inRange(f.beepVolume, 1, 7);
    if (volume || duration || beep) {
        sound_s sound = shm->sound;
        if (volume) {
            sound.sound_internalSirenSoundLevel = static_cast<uint8_t>(f.sirenVolume);
        }
        if (duration) {
            sound.sound_sirenDuration = static_cast<uint8_t>(f.sirenTime);
        }
        if (beep) {
            sound.sound_beepLevel = static_cast<uint8_t>(f.beepVolume);
        }
        if (vtldb_updateSoundConfiguration(&sound) != 0) {
            return failed("vtldb_updateSoundConfiguration");
        }
    }
    // The upper limit of 9999 fits the signed 16-bit fields that the delay and the random limit
    // are stored in.
    const bool mode = inRange(f.mainsMode, 1, 3);
    const bool delay = inRange(f.mainsDelay, 1, 9999);
    const bool random = inRange(f.mainsRandom, 1, 9999);
    if (mode || delay || random) {
        power_s power = shm->power;
        if (mode) {
            power.power_v220FailureMessageEnabled = static_cast<uint8_t>(f.mainsMode);
        }
        if (delay) {
            power.power_v220MessageDelayTimeout = static_cast<int16_t>(f.mainsDelay);
        }
        if (random) {
            power.power_v220RangeLimitForFailRandom = static_cast<int16_t>(f.mainsRandom);
        }
        if (vtldb_updatePowerConfiguration(&power) != 0) {
            return failed("vtldb_updatePowerConfiguration");
        }
    }
    // 1 switches the synchronisation on, 2 switches it off, and any other digit leaves the setting
    // as it is.
    if (f.clockSync == 1 || f.clockSync == 2) {
        localization_s localization = shm->localization;
        localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork = f.clockSync == 1 ? 1 : 0;
        if (vtldb_updateLocalizationConfiguration(&localization) != 0) {
            return failed("vtldb_updateLocalizationConfiguration");
        }
    }
    // Unlike the groups above, this record is written even when its field was not taken; it then
    // goes back unchanged.
    panelParameters_s parameters = shm->panelParameters;
    if (f.lowBatteryLed == 0 || f.lowBatteryLed == 1) {
        // The digit is inverted on its way to the flag: 0 enables the LED, 1 disables it, and 2 to
        // 9 keep the stored choice.
        parameters.panel_config_enableLowBatteryLed = f.lowBatteryLed == 0 ? 1 : 0;
    }
    if (vtldb_updatePanelParametersConfiguration(&parameters) != 0) {
        return failed("vtldb_updatePanelParametersConfiguration");
    }
    if (f.whiteList != 0) {
        otherParameters_s other = shm->otherParameters;
        // Only 1 turns the white list on. Any other non-zero digit turns it off, and 0 was already
        // sorted out as "no change".
        other.incomingPhones_useWhiteList = f.whiteList == 1 ? 1 : 0;
        if (vtldb_updateOtherParametersConfiguration(&other) != 0) {
            return false;
        }
    }
    return true;
}

// ---- "37" -----------------------------------------------------------------------------------

// The capture flags each maintenance parameter sets (parameter 4: all but Jy3).
void setCaptureFlags(panelParameters_s &p, uint32_t parameter, uint8_t value)
{
    // Used by parameter 4 alone. A new capture flag needs an entry here as well as its own case,
    // or the "all" parameter will not reach it.
    uint8_t *const all[] = {
        &p.panel_log_captureQmvSignals,           &p.panel_log_captureLq5Signals,  &p.panel_log_captureMagnetSignals,
        &p.panel_log_captureZ9MagnetShockSignals, &p.panel_log_captureQmveSignals, &p.panel_log_captureMefaSignals,
        &p.panel_log_captureZurkSignals,          &p.panel_log_captureFogSignals,  &p.panel_log_captureWylSignals,
        &p.panel_log_captureCvoSignals,           &p.panel_log_captureJy2Signals,  &p.panel_log_captureJy5Signals,
        &p.panel_log_captureDanalockSignals};
    switch (parameter) {
    case 1:
        p.panel_log_captureQmvSignals = value;
        break;
    case 2:
        p.panel_log_captureLq5Signals = value;
        break;
    case 3:
        // One parameter drives two flags, so both magnet captures go on and off together.
        p.panel_log_captureMagnetSignals = value;
        p.panel_log_captureZ9MagnetShockSignals = value;
        break;
    case 4:
        for (uint8_t *flag : all) {
            *flag = value;
        }
        break;
    case 6:
        p.panel_log_captureQmveSignals = value;
        break;
    case 7:
        p.panel_log_captureMefaSignals = value;
        break;
    case 8:
        p.panel_log_captureZurkSignals = value;
        break;
    case 9:
        p.panel_log_captureFogSignals = value;
        break;
    case 10:
        p.panel_log_captureWylSignals = value;
        break;
    case 11:
        p.panel_log_captureCvoSignals = value;
        break;
    case 12:
        p.panel_log_captureJy2Signals = value;
        break;
    case 13:
        p.panel_log_captureJy5Signals = value;
        break;
    case 14:
        p.panel_log_captureDanalockSignals = value;
        break;
    // Parameters without a flag change nothing. Number 5 is the periodic reset, which the "37"
    // handler deals with before it would come here.
    default:
        break;
    }
}

// ---- "97" -----------------------------------------------------------------------------------

// The first global id of each device group of "97" and the next family's
// start (numbers run 1 to next - start - 1); group 0 is the panel.
struct DeviceGroup {
    // The start is one below the first device of the group, so that start + number gives the
    // global id; next is the first id that no longer belongs to the group.
    int start;
    int next;
};
// Indexed by the group number of the command, so the order of the entries matters and is not that
// of the ids. Group 3, for example, starts at 130 and ends before 141: number 1 is id 131, number
// 10 is id 140, and number 11 is refused.
constexpr DeviceGroup kGroups[] = {
    {0, 0}, {1, 130}, {141, 146}, {130, 141}, {155, 164}, {197, 206}, {146, 155}, {164, 197},
};

} // namespace

// ---- panel parameters -----------------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_CONFIG_PANEL)
{
    (void)source;
    (void)origin;
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    // The fields are read and logged before they are checked, so the log also shows the values of
    // a request that is refused below.
    const PanelFields f = readPanelFields(arguments);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "P0: action %u, account %s, entry %u/%u, exit %u/%u, siren volume %u, siren time %u, beep volume %u, "
               "mains failure %u delay %u random %u, clock synchronisation %u, low-battery LED %u, incoming call %u",
               f.action, f.accountText, f.entryFull, f.entryPartial, f.exitFull, f.exitPartial, f.sirenVolume,
               f.sirenTime, f.beepVolume, f.mainsMode, f.mainsDelay, f.mainsRandom, f.clockSync, f.lowBatteryLed,
               f.whiteList);
    // The expected length comes from the command's own attributes, so the digit check covers the
    // whole argument string as declared for "P0".
    const uint16_t length = getPosesoCommandAttributes('P', '0').argumentLength;
    if (!allDigits(arguments, length)) {
        // The station writes every field in decimal digits; the account
        // number, stored as given, names the panel in events and files.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid P0 POSESO: the arguments are not %d decimal digits",
                   static_cast<int>(length));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // Action 0 only asks for the event at the end, action 2 stores first. Other actions are
    // refused before anything is touched.
    if (f.action != 0 && f.action != 2) {
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (f.action == 2) {
        // Every field is checked before the first group is stored.
        if (f.sirenVolume > 10) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Invalid P0 POSESO. sirenVolume = %d although it must be betweeen 0 to 10 \n",
                       static_cast<int>(f.sirenVolume));
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        if (!storePanelFields(shm, f)) {
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        // Sent only once all the taken groups are stored, so a consultation does not announce a
        // change.
        notifyChange();
    }
    // Reached by both actions. After a store it is sent last, when the new values have already
    // been written.
    MESSENGER_SendPSDEvent(2, f.action, session);
}

POSESO_HANDLER(POSESO_CMD_CONFIG_DTMF_CODE)
{
    (void)source;
    (void)origin;
    // The status starts as a refusal, so the early returns for a bad code or action need not set
    // it; the other outcomes overwrite it.
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    // A copy of the whole record, because the setter writes all of it: the other passwords must go
    // back as they were.
    passwords_s passwords = shm->passwords;
    const uint32_t action = field(arguments, 0, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DTMF code action %u", action);
    // The four characters must be digits for every action, so a consultation has to carry them
    // too, for example as 0000.
    if (!allDigits(arguments + 1, 4)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad code ");
        return;
    }
    // The code "0000" is not stored. With action 1 it falls through to the answer below, exactly
    // as action 0 does, and the present code stays.
    if (action == 1 && std::memcmp(arguments + 1, "0000", 4) != 0) {
        // The field is zeroed in full first, so that no character of the former code can remain
        // behind the four new ones.
        std::memset(passwords.password_cmsDtmfCode, 0, sizeof passwords.password_cmsDtmfCode);
        std::memcpy(passwords.password_cmsDtmfCode, arguments + 1, 4);
        const uint32_t stored = vtldb_updatePasswordsConfiguration(&passwords);
        // The copy is cleared before the outcome is tested, so that the refusal path does not
        // return with the codes still in it.
        std::memset(&passwords, 0, sizeof passwords);
        if (stored != 0) {
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        notifyChange();
    } else if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported entry beeps action ");
        return;
    }
    std::memset(&passwords, 0, sizeof passwords);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_CONSULT");
    // The handler answers the station itself here, and the status says so. The answer goes out
    // first, then the pause, then the event, so the order of these steps matters.
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerDone(session);
    std::this_thread::sleep_for(kAnswerPause);
    MESSENGER_SendICDEvent(2, action, session);
}

POSESO_HANDLER(POSESO_CMD_CONFIG_MAINTENANCE_PARAMS)
{
    (void)source;
    (void)origin;
    result.status = POSESO_STATUS_DONE;
    // The arguments are nine digits: parameter (2), action (1), day, hour and minute (2 each).
    // "051070330" is parameter 5, action 1, day 7, at 03:30.
    const uint32_t parameter = field(arguments, 0, 2);
    const uint32_t action = field(arguments, 2, 1);
    const uint32_t day = field(arguments, 3, 2);
    const uint32_t hour = field(arguments, 5, 2);
    const uint32_t minute = field(arguments, 7, 2);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Received POSESO 37 with args, {parameter = %u, action = %u, day = %u, hours = %u, minutes = %u}\n",
               parameter, action, day, hour, minute);
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    // Action 9 goes only with parameter 0, which stores nothing and leads straight to the answer
    // and the event.
    if (parameter != 0 && action == 9) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Action not applicable");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (parameter > 14) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid parameter %u\r\n", parameter);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (parameter == 5) {
        // The time matters only when the reset is switched on; with action 0 the digits are
        // ignored and need not be a valid time. The day is passed on without a range check here.
        if (action == 1 && (hour > 23 || minute > 59)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid time parameter %u\r\n", field(arguments, 3, 6));
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        if (action == 0 || action == 1) {
            const bool on = action == 1;
            // Switching the reset off is stored as day, hour and minute all zero.
            if (vtldb_updatePeriodicResetPeriod(static_cast<uint8_t>(on ? day : 0), static_cast<uint8_t>(on ? hour : 0),
                                                static_cast<uint8_t>(on ? minute : 0)) != 0) {
                result.status = POSESO_STATUS_REFUSED;
                return;
            }
        }
        notifyChange();
        // The upkeep process is told after the new period is stored. If the message cannot be
        // published the command reports a failure, although the stored period stays changed.
        if (MESSENGER_Publish(TOPIC_UPKEEPD, "messenger", UPKEEPD_PERIODIC_RESET_CHANGED, nullptr, 0) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to notify System Manager of ITR timer update");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
    } else if (parameter != 0) {
        panelParameters_s parameters = shm->panelParameters;
        // Any action other than 0 sets the flags; they are changed in a copy so that the rest of
        // the panel parameters is written back untouched.
        setCaptureFlags(parameters, parameter, action != 0 ? 1 : 0);
        if (vtldb_updatePanelParametersConfiguration(&parameters) != 0) {
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        notifyChange();
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerDone(session);
    MESSENGER_SendIMDEvent(session);
}

// ---- service commands -----------------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_CPA_REQUEST_DTMF)
{
    (void)source; // the voice line only
    (void)origin;
    (void)session;
    result.status = POSESO_STATUS_DONE;
    // A clip may be requested while the voice window still has time left, or during an alarm or an
    // arming after one. Outside both, the request is refused with status 12 and a bad beep.
    if (vtldb_getVoiceWindowLeftTime() == 0 && !IsPanelInAlarmOrArmAfterAlarm()) {
        result.status = 12;
        MESSENGER_SendIndication(FRONTD_INDICATION_BAD_BEEP);
        return;
    }
    const uint32_t camera = field(arguments, 0, 2);
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "IN:  Device ID: [%d] ", static_cast<int>(camera));
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        result.status = POSESO_STATUS_FAILED;
        MESSENGER_SendIndication(FRONTD_INDICATION_BAD_BEEP);
        return;
    }
    // Zero means accepted. The checks below only choose the code, so that the refusal and its beep
    // are handled in one place: 13 for no camera, 14 for a disabled profile, 15 for a number that
    // is not a camera.
    uint32_t refusal = 0;
    // Number 0 stands for no particular camera: it needs video profile 10 and at least one learned
    // camera, while a single camera needs profile 8.
    if (camera == 0) {
        if (shm->videoProfiles[10].videoProfiles_enable == 0) {
            refusal = 14;
        } else {
            bool any = false;
            for (uint32_t id = 1; id <= 128 && !any; ++id) {
                // Device numbers are one below their index in the table, so number 1 is Devices[2]
                // and number 128 is Devices[129]. The loop ends at the first camera found.
                any = learned(&shm->Devices[id + 1]) && vtlutils_isCameraDevice(id + 1);
            }
            refusal = any ? 0 : 13;
        }
    } else if (camera + 1 >= DEVICES_SHMEM_RECORDS || !vtlutils_isCameraDevice(camera + 1)) {
        refusal = 15;
    } else if (shm->videoProfiles[8].videoProfiles_enable == 0) {
        refusal = 14;
    }
    if (refusal != 0) {
        result.status = refusal;
        MESSENGER_SendIndication(FRONTD_INDICATION_BAD_BEEP);
        return;
    }
    uint8_t request[12] = {};
    // The request carries the camera number as the station sent it, without the + 1 used for the
    // table.
    request[0] = static_cast<uint8_t>(camera);
    request[4] = 8;
    request[8] = 1;
    if (!toPeriphd(PERIPHD_TAKE_VIDEO, request, sizeof request, "22 Processing")) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Publish failed\n");
    }
    MESSENGER_SendIndication(FRONTD_INDICATION_GOOD_BEEP);
}

POSESO_HANDLER(POSESO_CMD_RESET_PANEL_OR_DEVICE)
{
    (void)origin;
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t group = field(arguments, 0, 2);
    // Group 7 is the last entry of kGroups, so this check also keeps the index used below inside
    // the array.
    if (!allDigits(arguments, 2) || group > 7) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "ERROR: 97 poseso - Invalid argument. (DeviceType = '%c%c' - accepted values are: 00-06).\n",
                   arguments[0], arguments[1]);
        dtmfAck(source, result.status);
        return;
    }
    if (!allDigits(arguments + 2, 2)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "ERROR: 97 poseso - Invalid argument. (DeviceNumber = '%c%c' - accepted values are: 00-99).\n",
                   arguments[2], arguments[3]);
        dtmfAck(source, result.status);
        return;
    }
    const int number = static_cast<int>(field(arguments, 2, 2));
    const DeviceGroup &g = kGroups[group];
    // Group 0 is the panel and has no device number to check, so the range test below leaves it
    // out. For group 2, number 4 gives 141 + 4 = 145 and passes, number 5 gives 146 and is
    // refused.
    const int globalId = g.start + number;
    // The device must be of the named group before the station is answered.
    if (group != 0 && (number < 1 || globalId >= g.next)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Out-of-bounds read Devices[%d], OffsetByGroup = %d, deviceRFId = %d", globalId,
                   g.start, number);
        result.status = POSESO_STATUS_FAILED;
        dtmfAck(source, result.status);
        return;
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    // Other sources get their answer before the reset starts, whereas a DTMF caller is
    // acknowledged through dtmfAck once the requests have been sent.
    if (!isDtmf(source)) {
        answerThenPause(session);
    }
    if (group == 0) {
        if (!toPeriphd(PERIPHD_INACTIVITY_RESTART_REMOTE, nullptr, 0)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED SEND TO INACTIVITY SERVICE");
        }
        MESSENGER_SendIOREvent(0, 0, 4, 4095);
        dtmfAck(source, POSESO_STATUS_DONE);
        // The reboot request goes last, after the event and the acknowledgement have been handed
        // over, since a reboot could otherwise overtake them.
        MESSENGER_Publish(TOPIC_UPKEEPD, MOD_NAME, UPKEEPD_REBOOT_REMOTE, nullptr, 0);
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Without shared memory the type is sent as 0 and the request still goes out, because the
    // station may already have its answer.
    const uint32_t type = shm != nullptr ? shm->Devices[globalId].deviceType : 0;
    // This request takes the number within the group together with the device type, while the
    // event below takes the global id.
    configRequest(PERIPHD_CONFIGURATION, 1, type, static_cast<uint8_t>(number), "PeriphdTest");
    MESSENGER_SendIOREvent(static_cast<uint32_t>(globalId), group, 8, session);
    dtmfAck(source, POSESO_STATUS_DONE);
}

// The arguments have fixed places: action at 0, dialer at 1-2, device type at 3, address format at
// 4, destination at 5-47 and port at 48-51. The checks run in that order and the first one that
// fails ends the command before anything is stored.
POSESO_HANDLER(POSESO_CMD_PROGRAM_PING_DESTINATION_ADDRESS)
{
    (void)source;
    (void)origin;
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    auto refuse = [&result]() { result.status = POSESO_STATUS_INVALID_ARGUMENTS; };
    const char action = arguments[0];
    if (action != '0' && action != '2') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PY poseso - Invalid argument: action = '%c' (accepted values are: 0, 2).\n",
                   action);
        return refuse();
    }
    const uint32_t dialerId = field(arguments, 1, 2);
    if (!allDigits(arguments + 1, 2) || dialerId < 1 || dialerId > MAX_DIALERS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "PY poseso - Invalid argument: dialerId = '%c%c' (accepted values are: 01-%d).\n", arguments[1],
                   arguments[2], MAX_DIALERS);
        return refuse();
    }
    const char deviceType = arguments[3];
    // Types 2 and 3 pass this check only to be refused by the next one, which logs them as
    // unsupported instead of malformed. The station gets the same status either way.
    if (deviceType < '0' || deviceType > '3') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PY poseso - Invalid argument: deviceType = '%c' (accepted values are: 0, 1).\n",
                   deviceType);
        return refuse();
    }
    if (deviceType > '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "PY poseso - Not supported device type: deviceType = '%c' (accepted values are: 0, 1).\n",
                   deviceType);
        return refuse();
    }
    const char format = arguments[4];
    if (format != '0' && format != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "PY poseso - Invalid argument: ipOrDomainFormat = '%c' (accepted values are: 0, 1).\n", format);
        return refuse();
    }
    const uint8_t type = static_cast<uint8_t>(deviceType - '0');
    // Destination and port are looked at only when programming, so a consultation is not refused
    // for what stands in those places.
    if (action == '2') {
        std::string destination;
        if (format == '1') {
            // The hexadecimal form uses just the first 8 of the 43 destination characters, two for
            // each part of the address; "0A" becomes 10. They must be checked before hexValue
            // converts them.
            if (!upperHex(arguments + 5, 8)) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                           "PY poseso - Invalid argument: ipOrDomain is not a valid IPv4 address in hex.");
                return refuse();
            }
            char text[48];
            std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(hexValue(arguments + 5, 2)),
                          static_cast<int>(hexValue(arguments + 7, 2)), static_cast<int>(hexValue(arguments + 9, 2)),
                          static_cast<int>(hexValue(arguments + 11, 2)));
            destination = text;
        } else {
            // The text fills a fixed field of 43 characters, so reading stops there even without a
            // terminator, and the padding spaces are taken off the end. A field of spaces only
            // gives an empty string, which the loop condition allows for.
            destination.assign(arguments + 5, strnlen(arguments + 5, 43));
            while (!destination.empty() && destination.back() == ' ') {
                destination.pop_back();
            }
        }
        if (!upperHex(arguments + 48, 4)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "PY poseso - Invalid argument: srvPort = '%c%c%c%c' (accepted values are: 0000-FFFF).",
                       arguments[48], arguments[49], arguments[50], arguments[51]);
            return refuse();
        }
        // Four digits cover the full 16-bit range, so the cast loses nothing: "1F90" gives 4096 +
        // 3840 + 144 = 8080.
        const uint16_t port = static_cast<uint16_t>(hexValue(arguments + 48, 4));
        const uint32_t stored =
            vtldb_programPingDestinationAddress(static_cast<uint8_t>(dialerId), type, 1, 1, destination.c_str(), port);
        if (stored != 0) {
            // A result of 4 from the store is reported as bad arguments, any other failure as a
            // refusal.
            result.status = stored == 4 ? POSESO_STATUS_INVALID_ARGUMENTS : POSESO_STATUS_REFUSED;
            return;
        }
        notifyChange();
        // The dial manager is told only after the destination is stored. A failed publish is
        // logged and does not turn the command into a failure, as the new destination is already
        // in place.
        StunEvent stun{};
        stun.kind = STUN_EVENT_ALL;
        if (MESSENGER_Publish(TOPIC_DIAL_MANAGER, "LTEMNG", DIAL_MANAGER_CMD_STUN_EVENT, &stun, sizeof stun) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send Stun event to dial manager");
        }
    } else {
        const dialers_tbl_t *dialer = nullptr;
        // The dialer is searched for by its stored id and not by its position, so the order of the
        // table does not matter.
        for (const dialers_tbl_t &d : shm->Dialers) {
            if (d.dialers_id == dialerId) {
                dialer = &d;
            }
        }
        if (dialer == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Dialer with id %d does not exist", static_cast<int>(dialerId));
            return refuse();
        }
        // A consultation is answered only for a dialer of communication type 1; others are refused
        // and no event is sent.
        if (dialer->dialers_commType != 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Dialer with id %d is not of type STUN.", static_cast<int>(dialerId));
            return refuse();
        }
    }
    // Both actions end here, with the format digit passed on as 1 for hexadecimal and 0 for text.
    MESSENGER_SendIPYEvent(type, dialerId, format == '1' ? 1 : 0, session);
}
