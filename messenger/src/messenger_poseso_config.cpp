// The station's configuration commands for peripherals: magnets and cameras,
// smoke detectors, locks, tag readers and fog generators; and what all the
// configuration commands share (device rows, the request that has periphd
// apply a stored configuration, the change notice, the DTMF beep).
//
// A handler checks its fields, stores through libstore, and only then asks
// periphd and answers: an answer never claims a value that was not stored.
// A failed store answers 17, a failed request to periphd 19.

#include "db_PanelConfig.h"
#include "db_RfDetectors.h"
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "db_TagReaders.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "shmem_panelSettings.h"
#include "shmem_status.h"
#include "vtlutils_strings.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace poseso {

// Hands out the shared memory read-only, so handlers change it only through the vtldb store
// functions. A null return has already been logged with the caller's text, and the caller must
// stop there.
const shared_memory_s *area(const char *failure)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", failure);
    }
    return shm;
}

// Same lookup for handlers that can simply return: on null the status is set to
// POSESO_STATUS_FAILED, replacing whatever the handler preset. On success the status is left as it
// was.
const shared_memory_s *area(PosesoResult &result, const char *failure)
{
    const shared_memory_s *shm = area(failure);
    if (shm == nullptr) {
        result.status = POSESO_STATUS_FAILED;
    }
    return shm;
}

// Turns a number within one kind of device into a row of the common device table by adding that
// kind's start offset. The upper check guards only the end of the whole table, so a number too
// large for its own kind can land on a row of another kind. Callers therefore bound the number by
// kLastDetector, kLastRfInput and the like. Number 0 is accepted and gives the row at the start
// offset itself.
const Devices_s *row(const shared_memory_s *shm, int start, int number)
{
    const int globalId = start + number;
    if (shm == nullptr || number < 0 || globalId >= DEVICES_SHMEM_RECORDS) {
        return nullptr;
    }
    return &shm->Devices[globalId];
}

// True for a fully learned device and also for a stub. A null row counts as not learned, so the
// result of row() can be passed in unchecked.
bool learned(const Devices_s *r)
{
    return r != nullptr && (r->status._learned == LEARNED_STATE_LEARNED || r->status._learned == LEARNED_STATE_STUB);
}

// Stricter than learned(): a stub does not count. Which of the two a handler uses decides whether
// a stub can be configured or reported through it.
bool active(const Devices_s *r)
{
    return r != nullptr && r->status._learned == LEARNED_STATE_LEARNED;
}

// A null row has no type and gives false. Handlers rely on this to test type first and then read
// fields such as localId without a null check of their own.
bool isType(const Devices_s *r, uint32_t type)
{
    return r != nullptr && r->deviceType == type;
}

// Reads a fixed-width decimal field at a given column of the command text. Nothing here knows how
// long the text is, so the arguments must reach at least column at + width. For example,
// field(arguments, 1, 2) on "1051" reads "05" and gives 5.
uint32_t field(const char *arguments, int at, int width)
{
    return vtlutils_StringToNum(arguments + at, width, 10);
}

// Publishes to the device manager topic and turns the return code into a bool, true meaning code
// 0. A null sender is replaced by MOD_NAME. True says only that the message was published, not
// that periphd has acted on it.
bool toPeriphd(uint16_t command, const void *data, uint32_t length, const char *sender)
{
    return MESSENGER_Publish(TOPIC_DEVICE_MANAGER, sender != nullptr ? sender : MOD_NAME, command, data, length) == 0;
}

// Builds the configuration message on the stack and publishes it. The braces zero the whole
// structure first, so a member not set here goes out as 0. The number is 8 bits wide, and callers
// pass 0 together with the "all" command.
bool configRequest(uint16_t command, uint32_t request, uint32_t deviceType, uint8_t number, const char *sender)
{
    S_Periphd_ConfigCmd_tag config{};
    config.configRequest = request;
    config.deviceType = deviceType;
    config.deviceId = number;
    return toPeriphd(command, &config, sizeof config, sender);
}

// Announces a configuration change with the reason and update flag shared by the handlers here. It
// returns nothing, so a handler can't make its answer depend on it.
void notifyChange()
{
    MESSENGER_SendCfgChangeNotice(REASON_POSESO, CFG_MODIFICATION_UPDATE_TIME_AND_CFU);
}

bool isDtmf(uint32_t source)
{
    return source == E_SOURCE_TYPE_DTMF;
}

// An empty range passes, because all_of is true when there is nothing to test; a caller that needs
// at least one digit must check the length itself. The cast matters because isdigit is undefined
// for a negative char.
bool allDigits(const char *text, size_t length)
{
    return std::all_of(text, text + length, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Accepts both upper and lower case hex digits, and like allDigits() it accepts a length of 0.
bool allHex(const char *text, size_t length)
{
    return std::all_of(text, text + length, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Takes text from a fixed-size field that need not be terminated: strnlen stops at the first NUL
// or at length, whichever comes first. Trailing spaces used as padding are then removed, while
// leading and inner ones stay. "AB  " with length 4 gives "AB", and a field of spaces gives an
// empty string.
std::string trimmedText(const char *text, size_t length)
{
    std::string s(text, strnlen(text, length));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
        s.pop_back();
    }
    return s;
}

// Commands from other sources get no beep. POSESO_STATUS_OWN_ANSWER counts as success beside DONE,
// since a handler sets it when it sends the answer itself. Call this once the status is final, or
// the beep may not match the outcome.
void dtmfAck(uint32_t source, uint32_t status)
{
    if (source == E_SOURCE_TYPE_DTMF) {
        MESSENGER_SendIndication(status == POSESO_STATUS_DONE || status == POSESO_STATUS_OWN_ANSWER
                                     ? FRONTD_INDICATION_GOOD_BEEP
                                     : FRONTD_INDICATION_BAD_BEEP);
    }
}

// Maps a plain success flag to a status, with the failure status chosen by the caller. The failure
// text is logged only when the work failed.
void answerOutcome(PosesoResult &result, bool worked, const char *failure, uint32_t failStatus)
{
    if (!worked) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", failure);
        result.status = failStatus;
        return;
    }
    result.status = POSESO_STATUS_DONE;
}

// Sets the status from the return code of a publish: REFUSED for anything but 0, DONE otherwise.
// The code may be null, in which case the log line has no command name. The caller picks the log
// level of a failure, and whether success is logged at all.
void answerPublished(PosesoResult &result, int rc, const char *code, int failureLevel, SuccessLine success)
{
    const std::string subject = code != nullptr ? std::string(code) + " command is" : std::string();
    if (rc != 0) {
        VTLLOG_EXT(failureLevel, "%s failed to be published, rc %d", subject.c_str(), rc);
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    if (success == SuccessLine::Logged) {
        // Both formats take the same two arguments, so the choice changes only the wording. With a
        // code of "XX" the line reads "XX command is translated and published with rc 0".
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   code != nullptr ? "%s translated and published with rc %d" : "%s published with rc %d",
                   subject.c_str(), rc);
    }
    result.status = POSESO_STATUS_DONE;
}

// Sends the DONE answer at once instead of leaving it to the status. Handlers pair it with
// POSESO_STATUS_OWN_ANSWER and call it before the events that carry the data.
void answerDone(uint16_t session)
{
    MESSENGER_SendUSMEvent(POSESO_STATUS_DONE, 0, 0, session, POSESE_CLASS_INFO);
}

// Blocks the calling thread for 200 ms after the answer, so whatever the caller sends next is at
// least that far behind it.
void answerThenPause(uint16_t session)
{
    answerDone(session);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

} // namespace poseso

using namespace poseso;

namespace {

// The sender periphd's configuration requests of some commands carry.
constexpr const char *kPeriphdTestSender = "PeriphdTest";
// Detectors reported in one CMI event. A pair is two bytes, value then number, so a full batch
// holds 20 bytes.
constexpr size_t kPairsPerCmi = 10;

// The device types whose LED can be configured and which a fog generator can be linked to. A new
// camera type must be added here, and in cameraLed() if it keeps its LED flag in a field of its
// own.
bool isCameraType(uint32_t type)
{
    return type == RF_API_DEV_TYPE_ZURK || type == RF_API_DEV_TYPE_QMVEP || type == RF_API_DEV_TYPE_QMVE;
}

const Devices_s *detector(const shared_memory_s *shm, int number)
{
    return row(shm, kDetectors, number);
}

// The LED flag sits in a different field depending on the camera type, so the type is looked up
// first. Types without a case of their own use the mefa field. The number indexes both tables
// unchecked; the caller must already have found a camera there.
uint8_t cameraLed(const shared_memory_s &shm, int number)
{
    const rfdetectors_tbl_t &d = shm.detectors[number];
    switch (shm.Devices[kDetectors + number].deviceType) {
    case RF_API_DEV_TYPE_QMVE:
        return d.rfDetectors_qmve_ledEnabled;
    case RF_API_DEV_TYPE_ZURK:
        return d.rfDetectors_zurk_ledEnabled;
    default:
        return d.rfDetectors_mefa_ledEnabled;
    }
}

// A panel-wide switch: action 1 stores state 0 or 1 and notifies the change,
// action 0 with state 9 consults. The log names the setting as the command's
// lines do.
struct Switch {
    // Returns 0 when the flag was stored; any other value is taken as a failure.
    uint32_t (*store)(uint8_t flag);
    const char *command;     // "Invalid parameter values: ... (command)"
    const char *storeFailed; // "Failed to update shared memory (storeFailed)"
    const char *setting;     // "Updated setting to Enabled"
};

// False, with the status set, when the fields are wrong or the store failed.
bool storeSwitch(PosesoResult &result, const Switch &s, uint32_t action, uint32_t state)
{
    // Only three pairs pass: 1 with 0, 1 with 1, and 0 with 9. The 9 stands in the state column
    // when there is no state to set, so a consult carrying a real state is refused rather than
    // silently ignored.
    if (!((action == 1 && state <= 1) || (action == 0 && state == 9))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid parameter values: action=%hhu state=%hhu (%s)",
                   static_cast<unsigned char>(action), static_cast<unsigned char>(state), s.command);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return false;
    }
    // A consult skips the store and returns true, so the caller goes on to report the setting in
    // either case.
    if (action == 1) {
        if (s.store(state == 1 ? 1 : 0) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to update shared memory (%s)", s.storeFailed);
            result.status = POSESO_STATUS_FAILED;
            return false;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updated %s to %s", s.setting, state == 1 ? "Enabled" : "Disabled");
        // Sent only after the store has succeeded, so no change is announced for a value that was
        // not kept.
        notifyChange();
    }
    return true;
}

constexpr Switch kMagneticsEvents{vtldb_enableMagneticsEvents, "Magnetics Events config", "Magnetics Events",
                                  "magnetics mvents"};
constexpr Switch kJy{vtldb_enableJY, "JY configuration", "is jy enabled", "isJyEnabled"};

} // namespace

// ---- magnets and cameras ------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_Z9_CONFIGURATION_REQUEST)
{
    // Preset so that the plain returns below, for a wrong action or a failed change, answer with
    // this status. Only reaching the end of the loop turns it into DONE.
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t number = field(arguments, 1, 2);
    const uint32_t led = field(arguments, 3, 1);
    const uint32_t sensitivity = field(arguments, 4, 1);
    const uint32_t surface = field(arguments, 5, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\n\raction: %d, \n\rdeviceId: %d, \n\rledEnable: %d, \n\rsensitivity: %d, \n\rsurface:  %d, \n\r",
               static_cast<int>(action), static_cast<int>(number), static_cast<int>(led), static_cast<int>(sensitivity),
               static_cast<int>(surface));
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ILLEGAL PARAMETERS");
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Number 0 addresses the whole detector range and any other number just that one. Both cases
    // share the loop by setting first equal to last for a single device; number 7 gives the range
    // 7 to 7.
    const int first = number != 0 ? static_cast<int>(number) : 1;
    const int last = number != 0 ? static_cast<int>(number) : kLastDetector;
    for (int n = first; n <= last; ++n) {
        const Devices_s *r = detector(shm, n);
        // Rows of other types or not learned are passed over, so a range with gaps is no error.
        if (!isType(r, RF_API_DEV_TYPE_Z9) || !learned(r)) {
            continue;
        }
        const uint8_t local = r->localId;
        if (action == 1) {
            // Shared memory is const here, so the new values go into a private copy of the record,
            // which supplies the arguments for the store.
            rfdetectors_tbl_t copy = shm->detectors[local];
            copy.rfDetectors_bvq_grossShock = static_cast<uint8_t>(sensitivity);
            copy.rfDetectors_bvq_surfaceType = static_cast<uint8_t>(surface);
            // The order of this chain matters: && stops at the first failure, so periphd is asked
            // to apply the configuration only once both stores have succeeded. The attenuation and
            // magnet values are handed back unchanged because the second store takes them together
            // with the LED flag.
            const bool stored =
                vtldb_UpdateBvqParameters(&copy.rfDetectors_bvq_calibrationRequired, local) == 0 &&
                vtldb_UpdateMagnetParameters(copy.rfDetectors_trux_shockAttenuation,
                                             copy.rfDetectors_magnetParams_magnet, led != 0 ? 1 : 0, local) == 0 &&
                configRequest(PERIPHD_CONFIGURATION, kApplyConfiguration, RF_API_DEV_TYPE_QMVEP, local);
            if (!stored) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
                return;
            }
        }
        // Sent once per matching device, for a consult as well as after a change. If a later
        // device fails, the events for earlier ones have already gone out.
        MESSENGER_SendCNIEvent(action, local, session);
    }
    result.status = POSESO_STATUS_DONE;
}

// Action 1 stores a sensitivity of 0 to 100 for one detector or, with number 0, for the learned
// TRUX detectors; action 0 must carry 999 in that field. Both then report through CMI events,
// whose values are read back from shared memory rather than taken from the command.
POSESO_HANDLER(POSESO_CMD_CONFIG_TRUX_SENSITIVITY)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t sensitivity = field(arguments, 1, 3);
    const uint32_t number = field(arguments, 4, 2);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\nAction request: %d,\n Sensitivity: %d,\n Device ID: %d",
               static_cast<int>(action), static_cast<int>(sensitivity), static_cast<int>(number));
    // The range check depends on the action, so it says nothing about actions from 2 up; those are
    // caught by the next check.
    if ((action == 1 && sensitivity > 100) || (action == 0 && sensitivity != 999)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong parameters ");
        return;
    }
    if (action >= 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported entry beeps action ");
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    if (action == 1) {
        // Every store is checked before anything is answered.
        for (int n = number != 0 ? static_cast<int>(number) : 1;
             n <= (number != 0 ? static_cast<int>(number) : kLastDetector); ++n) {
            const Devices_s *r = detector(shm, n);
            if (number == 0 && (!isType(r, RF_API_DEV_TYPE_TRUX) || !learned(r))) {
                continue;
            }
            const rfdetectors_tbl_t &d = shm->detectors[n];
            // The magnet and LED settings are stored by the same call, so their current values are
            // passed back to keep them as they are.
            if (vtldb_UpdateMagnetParameters(static_cast<uint8_t>(sensitivity), d.rfDetectors_magnetParams_magnet,
                                             d.rfDetectors_magnetParams_enableLed, n) != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
                result.status = POSESO_STATUS_FAILED;
                return;
            }
        }
        notifyChange();
        // One request covers the whole command: the "all" form when number is 0, the single form
        // otherwise. It follows the loop, so periphd is not asked to apply anything until the
        // stores are finished.
        if (!configRequest(number != 0 ? PERIPHD_CONFIGURATION : PERIPHD_CONFIGURATION_ALL, kApplyConfiguration,
                           RF_API_DEV_TYPE_TRUX, static_cast<uint8_t>(number), kPeriphdTestSender)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
    }
    // From here on the handler answers by itself, first the plain answer and then the CMI events.
    // An error found earlier still leaves through the status.
    result.status = POSESO_STATUS_OWN_ANSWER;
    sendNonConcatenatedUSM(session);
    if (number != 0) {
        // The value comes first and the detector number second, the same order as in the batches
        // below. The index falls back to 0 if the number lies outside the detector records, so the
        // read stays inside the array.
        const uint8_t pair[2] = {
            shm->detectors[number < RFDETECTORS_SHMEM_RECORDS ? number : 0].rfDetectors_trux_shockAttenuation,
            static_cast<uint8_t>(number)};
        MESSENGER_SendCMIEvent(2, action, pair, 1, session);
        return;
    }
    std::vector<uint8_t> pairs;
    for (int n = 1; n <= kLastDetector; ++n) {
        const Devices_s *r = detector(shm, n);
        if (!isType(r, RF_API_DEV_TYPE_TRUX) || !learned(r)) {
            continue;
        }
        pairs.push_back(shm->detectors[n].rfDetectors_trux_shockAttenuation);
        pairs.push_back(static_cast<uint8_t>(n));
        // Sends a full batch and starts a new one. With 23 matching detectors this goes out twice
        // with 10 pairs, and the remaining 3 follow after the loop.
        if (pairs.size() == 2 * kPairsPerCmi) {
            MESSENGER_SendCMIEvent(2, action, pairs.data(), kPairsPerCmi, session);
            pairs.clear();
        }
    }
    // Skipped when the last batch was exactly full or no detector matched, so no empty event is
    // sent. The division by 2 turns bytes into pairs.
    if (!pairs.empty()) {
        MESSENGER_SendCMIEvent(2, action, pairs.data(), static_cast<uint32_t>(pairs.size() / 2), session);
    }
}

// Changes or consults the panel-wide switch for magnetics events. storeSwitch() checks the fields
// and stores; what follows is common to both actions and reports the setting from shared memory.
POSESO_HANDLER(POSESO_CMD_CONFIG_MAGNET_MSG)
{
    result.status = POSESO_STATUS_DONE;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t state = field(arguments, 1, 1);
    if (!storeSwitch(result, kMagneticsEvents, action, state)) {
        return;
    }
    const shared_memory_s *shm = area(result, "Failed to access shared memory");
    if (shm == nullptr) {
        return;
    }
    sendNonConcatenatedUSM(session);
    result.status = POSESO_STATUS_OWN_ANSWER;
    // The setting is carried as an event code: 4 when magnetics events are on, 3 when they are
    // off.
    MESSENGER_SendIMFEvent(0, shm->panelParameters.panel_magnets_magneticsEvents != 0 ? 4 : 3, session);
}

// Configures or consults QMVE detectors. The status is preset to OWN_ANSWER because the successful
// paths send their own answer, so each refusal has to overwrite it before returning.
POSESO_HANDLER(POSESO_CMD_CONFIG_QMVE)
{
    result.status = POSESO_STATUS_OWN_ANSWER;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t sensitivity = field(arguments, 1, 1);
    const uint32_t slider = field(arguments, 2, 1);
    const uint32_t number = field(arguments, 3, 2);
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    if (number != 0) {
        // The number is bounded before the row is looked up; one out of range becomes a null row,
        // which the second check below refuses.
        const Devices_s *r = number <= kLastDetector ? detector(shm, static_cast<int>(number)) : nullptr;
        // A learned device of another type gets status 15, while a row with no learned device gets
        // the invalid arguments status. The two tests are separate to keep these answers apart.
        if (active(r) && !isType(r, RF_API_DEV_TYPE_QMVE)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device global id %d is not a QMVE device.", static_cast<int>(number));
            result.status = 15;
            return;
        }
        if (!active(r)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid parameter: device id %d", static_cast<int>(number));
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
    }
    if (action == 0) {
        // A consult must carry 9 in both value columns, meaning no value given.
        if (sensitivity != 9 || slider != 9) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sensitivity/slider detection values shouldn't be used in consult action");
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        // Only changes may address the whole range; a consult must name one detector.
        if (number == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid parameter: Device ID 0 in consult option is invalid %d",
                       static_cast<int>(number));
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        sendNonConcatenatedUSM(session);
        MESSENGER_SendPIIEvent(2, 0, number, session);
        return;
    }
    if (action != 1) {
        // Action 0 consults and 1 changes: any other is refused.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsupported action %d for a Qmve configuration", static_cast<int>(action));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // Since 9 means "no value" in a consult, it must not be stored as a sensitivity.
    if (sensitivity == 9) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid sensitivity parameter (9=consult) for poseso modify");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (slider == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Slider detection changes are not supported.");
        result.status = POSESO_STATUS_UNKNOWN;
        return;
    }
    // Number 0 is passed on as it is, so a change for the whole range is one store call here. The
    // loop at the end only reports.
    const uint32_t stored = vtldb_updateQmveConfiguration(
        static_cast<int32_t>(number), static_cast<uint8_t>(sensitivity), static_cast<uint8_t>(slider));
    notifyChange();
    if (stored != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Error in updating Qmve configuration");
        result.status = POSESO_STATUS_UNKNOWN;
        return;
    }
    sendNonConcatenatedUSM(session);
    if (number != 0) {
        MESSENGER_SendPIIEvent(2, 1, number, session);
        return;
    }
    // After a change for the whole range, one PII event goes out per learned QMVE detector. If
    // there is none, the plain answer stands alone.
    for (int n = 1; n <= kLastDetector; ++n) {
        const Devices_s *r = detector(shm, n);
        if (isType(r, RF_API_DEV_TYPE_QMVE) && active(r)) {
            MESSENGER_SendPIIEvent(2, 1, static_cast<uint32_t>(n), session);
        }
    }
}

// Sets or reports the LED of cameras, one by number or the whole range with 0. The DONE answer
// goes out first under the command's session, and the LED values follow as LPI events under the
// unsolicited session.
POSESO_HANDLER(POSESO_CMD_LED_CONFIGURATION)
{
    result.status = POSESO_STATUS_DONE;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t number = field(arguments, 1, 2);
    const uint32_t led = field(arguments, 3, 1);
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "action[%d] deviceId[%d] ledEnable[%d]", static_cast<int>(action),
               static_cast<int>(number), static_cast<int>(led));
    // Captures the shared memory pointer by value, after it has been checked for null. A stub is
    // not taken as a camera, because active() is used.
    auto isCamera = [shm](int n) {
        const Devices_s *r = detector(shm, n);
        return r != nullptr && isCameraType(r->deviceType) && active(r);
    };
    auto noCamera = [&result, number] {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device id number [%d] is not QMVEP/ZURK/QMVE or not learned!",
                   static_cast<int>(number));
        result.status = POSESO_STATUS_REFUSED;
    };
    if (action == 1) {
        bool found = false;
        const int first = number != 0 ? static_cast<int>(number) : 1;
        const int last = number != 0 ? static_cast<int>(number) : kLastDetector;
        // The second bound also applies to a single number, so a number past the detector range is
        // never looked up and ends as "no camera".
        for (int n = first; n <= last && n <= kLastDetector; ++n) {
            if (!isCamera(n)) {
                continue;
            }
            found = true;
            // Store first, then the request to periphd, which carries the camera's own type
            // because a range can mix several. A failure stops the loop, and cameras handled
            // before it keep their new setting.
            if (vtldb_ModifyLedEnabledDeviceInstance(n, static_cast<uint8_t>(led)) != 0 ||
                !configRequest(PERIPHD_CONFIGURATION, kApplyConfiguration, shm->Devices[kDetectors + n].deviceType,
                               static_cast<uint8_t>(n))) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
                result.status = POSESO_STATUS_FAILED;
                return;
            }
        }
        if (!found) {
            noCamera();
            return;
        }
        // Set before answering so that no second answer is made from the status. One LPI event
        // covers the whole change: it carries the number as received, so 0 when the range was
        // addressed.
        result.status = POSESO_STATUS_OWN_ANSWER;
        answerDone(session);
        notifyChange();
        MESSENGER_SendLPIEvent(1, number, led, POSESE_UNSOLICITED_SESSION);
        return;
    }
    if (action == 0) {
        for (int n = number != 0 ? static_cast<int>(number) : 1; n <= kLastDetector; ++n) {
            if (!isCamera(n)) {
                continue;
            }
            // The status doubles as a flag that the DONE answer has been sent. It therefore goes
            // out once, ahead of the first LPI event, and not at all if no camera turns up.
            if (result.status != POSESO_STATUS_OWN_ANSWER) {
                result.status = POSESO_STATUS_OWN_ANSWER;
                answerDone(session);
            }
            MESSENGER_SendLPIEvent(0, static_cast<uint32_t>(n), cameraLed(*shm, n), POSESE_UNSOLICITED_SESSION);
            if (number != 0) {
                return;
            }
        }
        // A status still at its preset means that no event was sent, so the command is refused
        // instead of answered as done.
        if (result.status != POSESO_STATUS_OWN_ANSWER) {
            noCamera();
        }
    }
}

// Turns the flash of one ZURK detector on with action 1 or off with action 2. The branches all
// meet at the end instead of returning early, so that a DTMF user hears a beep for each outcome,
// including the failures.
POSESO_HANDLER(POSESO_CMD_PERIMITER_DETECTOR_FLASH_ENABLE)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t number = field(arguments, 1, 2);
    // The form without a result is used so that the status is set in the branch below and the code
    // still reaches the DTMF beep.
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        result.status = POSESO_STATUS_FAILED;
    } else if (action != 1 && action != 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ILLEGAL PARAMETER IN POSESO");
    } else if (isType(detector(shm, static_cast<int>(number)), RF_API_DEV_TYPE_ZURK)) {
        rfdetectors_tbl_t copy = shm->detectors[number];
        // Action 2 means off, so the flag is derived from the action and not copied from it. The
        // rest of the record goes back to the store as it was read.
        copy.rfDetectors_zurk_flashEnable = action == 1 ? 1 : 0;
        if (vtldb_ModifyZurkInstance(&copy, static_cast<int32_t>(number)) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
            result.status = POSESO_STATUS_FAILED;
        } else {
            notifyChange();
            if (!configRequest(PERIPHD_CONFIGURATION, kApplyConfiguration, RF_API_DEV_TYPE_ZURK,
                               static_cast<uint8_t>(number), kPeriphdTestSender)) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
                result.status = POSESO_STATUS_REFUSED;
            } else {
                // The event takes the number plus one: detector 7 is reported as 8.
                MESSENGER_SendIX1Event(number + 1, action == 1 ? 1 : 0, session);
                result.status = POSESO_STATUS_DONE;
            }
        }
    }
    dtmfAck(source, result.status);
}

// ---- smoke detectors, locks, tag readers -------------------------------------------------

POSESO_HANDLER(POSESO_CMD_JY5_CONFIGURATION_REQUEST)
{
    // Checks and applies the full parameter set of JY5 smoke detectors. Twelve fields lie back to
    // back in columns 0 to 25, so a change to one width shifts the columns of those after it. The
    // values are checked for a consult too, not just for a change.
    result.status = POSESO_STATUS_DONE;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t number = field(arguments, 1, 3);
    const uint32_t preSmoke = field(arguments, 4, 1);
    const uint32_t preLowBattery = field(arguments, 5, 2);
    const uint32_t deviceInfo = field(arguments, 7, 3);
    const uint32_t bit = field(arguments, 10, 5);
    const uint32_t hush = field(arguments, 15, 2);
    const uint32_t reservedHush = field(arguments, 17, 3);
    const uint32_t smokeLevel = field(arguments, 20, 2);
    const uint32_t temperatureLevel = field(arguments, 22, 2);
    const uint32_t heat = field(arguments, 24, 1);
    const uint32_t reserved = field(arguments, 25, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\n\raction: %d, \n\rdeviceId: %d, \n\rpreSmokeTreshold: %d, \n\rpreLowBatteryAlarm: %d, "
               "\n\rperiodicDeviceInfo: %d, \n\rperiodicBitExecution: %d, \n\rhushButtonSmokeAlarm:  %d, "
               "\n\rreservedHushButtonLowBattery:  %d, \n\rperiodicSmokeLevelMonitoring: %d, "
               "\n\rperiodicTempertureLevelMonitoring: %d, \n\rheatAlarm:  %d, \n\rreserved:  %d, \n\r",
               static_cast<int>(action), static_cast<int>(number), static_cast<int>(preSmoke),
               static_cast<int>(preLowBattery), static_cast<int>(deviceInfo), static_cast<int>(bit),
               static_cast<int>(hush), static_cast<int>(reservedHush), static_cast<int>(smokeLevel),
               static_cast<int>(temperatureLevel), static_cast<int>(heat), static_cast<int>(reserved));
    // The full values are checked: an 8-bit field is not taken modulo 256.
    struct Check {
        // True when the value is acceptable, worked out while the table is being built.
        bool ok;
        // Used as the format of the log line, so it may hold at most one %d for the value. A text
        // without one simply leaves the value unprinted.
        const char *text;
        uint32_t value;
    };
    const Check checks[] = {
        {action <= 1, "ILLEGAL PARAMETERS", action},
        {preSmoke <= 3, "pre-SmokeTreshold values are 0-3 instead got %d", preSmoke},
        {preLowBattery <= 3, "pre-LowBatteryAlarm values are 0-3 instead got %d", preLowBattery},
        {deviceInfo >= 1 && deviceInfo <= 255, "periodic Device Info values are 1-255 instead got %d", deviceInfo},
        {bit <= 64800, "Bit periodic values are 0-64800 instead got %d", bit},
        {hush >= 5 && hush <= 15, "hush Button Smoke Alarm values are 5-15 instead got %d", hush},
        {reservedHush == 0, "reserved Hush Button Low Battery must be 0 instead got %d", reservedHush},
        {smokeLevel >= 5 && smokeLevel <= 90, "Smoke Level Monitoring period values are 5-90 instead got %d",
         smokeLevel},
        {temperatureLevel >= 5 && temperatureLevel <= 90,
         "Temperture Level Monitoring period values are 5-90 instead got %d", temperatureLevel},
        {heat <= 1, "Heat Alarm values are 0-1 instead got %d", heat},
        {reserved <= 1, "Reserved value are 0-1 instead got %d", reserved},
    };
    bool wrong = false;
    // The loop doesn't stop at the first wrong field, so the log names all of them before the
    // command is refused once.
    for (const Check &c : checks) {
        if (!c.ok) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, c.text, static_cast<int>(c.value));
            wrong = true;
        }
    }
    if (wrong) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong values passed to Poseso PD");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Three digits reach 999, far past the inputs. Without this check row() might return a row
    // that belongs to another kind of device.
    if (number > kLastRfInput) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index %d", static_cast<int>(number));
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    bool used = false;
    const int first = number != 0 ? static_cast<int>(number) : 1;
    const int last = number != 0 ? static_cast<int>(number) : kLastRfInput;
    for (int n = first; n <= last; ++n) {
        const Devices_s *r = row(shm, kRfInputs, n);
        if (!isType(r, RF_API_DEV_TYPE_JY5) || !learned(r)) {
            continue;
        }
        used = true;
        // The record is addressed by the row's localId, and the same id goes to the store, to
        // periphd and into the event.
        const uint8_t local = r->localId;
        if (action == 1) {
            rfinputs_tbl_t copy = shm->rfInputs[local];
            copy.rfinputs_jy5_preSmokeThreshold = static_cast<uint8_t>(preSmoke);
            copy.rfinputs_jy5_preLowBattAlarm = static_cast<uint8_t>(preLowBattery);
            copy.rfInputs_common_infointerval = static_cast<uint16_t>(deviceInfo);
            // The limit of 64800 checked above is below 65536, so the cast to 16 bits loses
            // nothing.
            copy.rfInputs_common_periodicBitExec = static_cast<uint16_t>(bit);
            // The hush time is kept in a field with a jy2 name, so look for it there. The two
            // reserved values are only checked and have no place in the record.
            copy.rfinputs_jy2_safetysnooze = static_cast<uint8_t>(hush);
            copy.rfinputs_jy5_smokeLevelMonitoring = static_cast<uint8_t>(smokeLevel);
            copy.rfinputs_jy5_temperatureLevelMonitoring = static_cast<uint8_t>(temperatureLevel);
            copy.rfinputs_jy5_heatAlarmMonitoring = heat != 0 ? 1 : 0;
            // The store comes before the change notice and the request to periphd. A failure ends
            // the command on the spot, while detectors earlier in the range keep what was stored
            // for them.
            if (vtldb_ModifyJy5Instance(&copy, local) != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
                result.status = POSESO_STATUS_FAILED;
                return;
            }
            notifyChange();
            if (!configRequest(PERIPHD_CONFIGURATION, kApplyConfiguration, RF_API_DEV_TYPE_JY5, local)) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Notification fail");
                result.status = POSESO_STATUS_REFUSED;
                return;
            }
        }
        // A single detector is reported here; for the whole range one event with number 0 follows
        // after the loop.
        if (number != 0) {
            MESSENGER_SendPSMEvent(action, local, session);
        }
    }
    // Nothing in the addressed range was a learned JY5. The log tells a wrong number from an
    // installation without such detectors, but the status is the same.
    if (!used) {
        if (number != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid JY5 device id %d", static_cast<int>(number));
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No JY5 devices available");
        }
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (number == 0) {
        MESSENGER_SendPSMEvent(action, 0, session);
    }
}

// Switches the panel's JY setting or consults it. A change is answered from the state just stored,
// while a consult looks at the first learned smoke detector and reports its own enabled flag.
POSESO_HANDLER(POSESO_CMD_CONFIG_JY_MSG)
{
    result.status = POSESO_STATUS_DONE;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t state = field(arguments, 1, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received POSESO 44\n");
    if (!storeSwitch(result, kJy, action, state)) {
        return;
    }
    if (action == 1) {
        if (state == 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Not reseting the smoke detectors after poseso 44 enable");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Reseting the smoke detectors after poseso 44 disable");
            // Disabling sends periphd request 1 for both smoke detector types, with number 0 and
            // the "all" command. Enabling sends neither.
            configRequest(PERIPHD_CONFIGURATION_ALL, 1, RF_API_DEV_TYPE_JY5, 0);
            configRequest(PERIPHD_CONFIGURATION_ALL, 1, RF_API_DEV_TYPE_JY2, 0);
        }
        MESSENGER_SendICSEvent(state, 2, 1, session);
        return;
    }
    const shared_memory_s *shm = area();
    // Without shared memory the loop never starts, and the code falls through to the failure
    // below, just as when no detector is found.
    for (int n = 1; shm != nullptr && n <= kLastRfInput; ++n) {
        const Devices_s *r = row(shm, kRfInputs, n);
        if ((isType(r, RF_API_DEV_TYPE_JY5) || isType(r, RF_API_DEV_TYPE_JY2)) && active(r)) {
            // The first match ends the search, so with several detectors the lowest numbered one
            // speaks for the rest.
            const uint8_t enabled = shm->rfInputs[r->localId].rfInputs_common_enabled;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Found at least one %s (id %d) and it is %s.",
                       r->deviceType == RF_API_DEV_TYPE_JY2 ? "RF_API_DEV_JY2" : "RF_API_DEV_JY5",
                       static_cast<int>(r->localId), enabled != 0 ? "enabled" : "disabled");
            MESSENGER_SendICSEvent(enabled, 2, 0, session);
            return;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to find an exiting and activatd JY");
    result.status = POSESO_STATUS_FAILED;
}

POSESO_HANDLER(POSESO_CMD_LOCK_CONFIGURATION_REQUEST)
{
    // The session is not used: LCI goes with session 4095.
    result.status = POSESO_STATUS_DONE;
    // Columns are fixed and column 7 is skipped: the cylinder flag is at 6 and the battery
    // percentage starts at 8.
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t lock = field(arguments, 1, 3);
    const uint32_t holdBack = field(arguments, 4, 2);
    const uint32_t asyncCylinder = field(arguments, 6, 1);
    const uint32_t batteryLow = field(arguments, 8, 2);
    const uint32_t partial = field(arguments, 10, 1);
    const uint32_t perimeter = field(arguments, 11, 1);
    const uint32_t unlockAfterDisarm = field(arguments, 12, 1);
    const uint32_t full = field(arguments, 13, 1);
    const uint32_t bit = field(arguments, 14, 5);
    const uint32_t autoLock = field(arguments, 19, 3);
    const uint32_t door = field(arguments, 22, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "action[%d] deviceId[%d] holdBackLatch[%d] asyncCylinder[%d] batteryLowPercentage[%d] "
               "lockBeforePartialArm[%d] lockBeforePerimeterArm[%d] unlockAfterDisarm[%d] lockBeforeFullArm[%d] "
               "periodicBitExecution[%d] autoLockTime[%d] doorStatusForCalibration[%d]",
               static_cast<int>(action), static_cast<int>(lock), static_cast<int>(holdBack),
               static_cast<int>(asyncCylinder), static_cast<int>(batteryLow), static_cast<int>(partial),
               static_cast<int>(perimeter), static_cast<int>(unlockAfterDisarm), static_cast<int>(full),
               static_cast<int>(bit), static_cast<int>(autoLock), static_cast<int>(door));
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Locks are numbered 1 to 32: another number names no lock row.
    if (lock < 1 || lock > kLastRfOutput) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid lock number %d", static_cast<int>(lock));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // The row gives type and learned state, while the settings are in rfOutputs under the same
    // lock number.
    const Devices_s *r = row(shm, kRfOutputs, static_cast<int>(lock));
    if (!isType(r, RF_API_DEV_TYPE_DANALOCK) || !active(r)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device id number [%d] is not Danalock or not learned!", static_cast<int>(lock));
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    // Only action 1 writes. Another value goes straight to the LCI event, which then describes the
    // lock as it stands.
    if (action == 1) {
        rfoutputs_tbl_t copy = shm->rfOutputs[lock];
        copy.rfOutputs_dlck_holdBackLatch = static_cast<uint8_t>(holdBack);
        copy.rfOutputs_dlck_asyncCylinder = static_cast<uint8_t>(asyncCylinder);
        copy.rfOutputs_dlck_batteryLowPercentage = static_cast<uint8_t>(batteryLow);
        // The four arming options are reduced to 0 or 1, so any digit other than 0 switches them
        // on.
        copy.rfOutputs_dlck_lockBeforePartialArm = partial != 0 ? 1 : 0;
        copy.rfOutputs_dlck_lockBeforePerimeterArm = perimeter != 0 ? 1 : 0;
        copy.rfOutputs_dlck_unlockAfterDisarm = unlockAfterDisarm != 0 ? 1 : 0;
        copy.rfOutputs_dlck_lockBeforeFullArm = full != 0 ? 1 : 0;
        copy.rfOutputs_newDevicesCommon_periodicBitExecution = static_cast<uint16_t>(bit);
        copy.rfOutputs_dlck_autoLockTime = static_cast<uint16_t>(autoLock);
        copy.rfOutputs_dlck_doorStatusForCalibration = static_cast<uint8_t>(door);
        if (vtldb_ModifyDlckInstance(&copy, static_cast<int32_t>(lock)) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        // Announced as soon as the store has succeeded, so the notice goes out even if the request
        // to periphd then fails and the answer is a refusal.
        notifyChange();
        if (!configRequest(PERIPHD_CONFIGURATION, kApplyConfiguration, RF_API_DEV_TYPE_DANALOCK,
                           static_cast<uint8_t>(lock))) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
    }
    MESSENGER_SendLCIEvent(action, lock, POSESE_UNSOLICITED_SESSION);
}

// Links a magnet to a lock with action 1, or reports the lock's links with action 0. The magnet
// number is checked only when linking, so a consult may carry anything there. The link lives in
// the database alone: periphd is not asked to do anything.
POSESO_HANDLER(POSESO_CMD_LINK_DEVICES_REQUEST)
{
    result.status = POSESO_STATUS_DONE;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t lock = field(arguments, 1, 3);
    const uint32_t magnet = field(arguments, 4, 3);
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "unsupported action[%d]", static_cast<int>(action));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // A number outside the lock range becomes a null row, which the check below refuses in the
    // same way as a device of the wrong type.
    const Devices_s *lockRow =
        lock >= 1 && lock <= kLastRfOutput ? row(shm, kRfOutputs, static_cast<int>(lock)) : nullptr;
    if (!isType(lockRow, RF_API_DEV_TYPE_DANALOCK) || !active(lockRow)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device id number [%d] is not Danalock or not learned!", static_cast<int>(lock));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (action == 1) {
        // Magnets are numbered 1 to 128: another number names no detector row.
        if (magnet < 1 || magnet > kLastDetector) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid magnet number %d", static_cast<int>(magnet));
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        const Devices_s *magnetRow = detector(shm, static_cast<int>(magnet));
        const rfdetectors_tbl_t *d = &shm->detectors[magnet];
        // To be linked, the device must be a learned TRUX with its magnet setting on and its
        // external magnet setting off. The detector record may be read here because the number was
        // bounded above.
        if (!isType(magnetRow, RF_API_DEV_TYPE_TRUX) || !active(magnetRow) || d->rfDetectors_magnetParams_magnet == 0 ||
            d->rfDetectors_trux_externalMagnet != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device id number [%d] is not magnet or not learned!",
                       static_cast<int>(magnet));
            result.status = 20;
            return;
        }
        const uint32_t linked = vtldb_LinkMagnet(static_cast<uint16_t>(lock), static_cast<uint16_t>(magnet));
        // Code 4 from the store means that this pair can't be linked and gets its own status, 20.
        // Other codes count as a failed database update.
        if (linked == 4) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't link magnet #%d to danalock #%d.", static_cast<int>(magnet),
                       static_cast<int>(lock));
            result.status = 20;
            return;
        }
        if (linked != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Update DB failed");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        notifyChange();
    }
    MESSENGER_SendLDIEvent(action, lock, POSESE_UNSOLICITED_SESSION);
}

// Stores the entry beep flag of one reader and has periphd apply it. Returns 0 when it worked and
// also when the reader is not learned, so that a loop over the readers passes over gaps. Returns
// -1 when the store or the request failed. The caller must keep the reader number within the
// table.
int POSESO_UpdateLq5BeepEnable(const shared_memory_s *shm, int reader, bool on)
{
    if (!learned(row(shm, kTagReaders, reader))) {
        return 0;
    }
    tagreaders_tbl_t copy = shm->TagReaders[reader];
    copy.tagReaders_lq5_enableEntryBeeps = on ? 1 : 0;
    // The || stops at a failed store, so periphd is never asked to apply a flag that was not kept.
    if (vtldb_ModifyTagReaderDeviceInstance(&copy, reader) != 0 ||
        !configRequest(PERIPHD_CONFIGURATION, kApplyConfiguration, RF_API_DEV_TYPE_LQ5, static_cast<uint8_t>(reader))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
        return -1;
    }
    return 0;
}

// Sets the entry beeps of one reader, or of the range with 0, and then reports through a PBI
// event. Action 0 goes straight to the report. The preset status is what the returns after a wrong
// field or a failed update answer with.
POSESO_HANDLER(POSESO_CMD_CONFIG_LQ5_ENTRY_BEEPS)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t beeps = field(arguments, 1, 1);
    const uint32_t reader = field(arguments, 2, 2);
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\n\rAction request:            %d, \n\rEntry beeps:               %d, \n\r",
               static_cast<int>(action), static_cast<int>(beeps));
    if (reader > kLastTagReader) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Poseso PB: Invalid tag reader ID");
        return;
    }
    if (action >= 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported entry beeps action ");
        return;
    }
    if (action == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_MODIFY");
        // The value 9 leaves the readers as they are. The command still counts as a change, so the
        // notice is sent and the report follows.
        if (beeps != 9) {
            const int first = reader != 0 ? static_cast<int>(reader) : 1;
            const int last = reader != 0 ? static_cast<int>(reader) : kLastTagReader;
            for (int n = first; n <= last; ++n) {
                // The first failure ends the command with the preset status. Readers already
                // updated keep the new flag, and no change notice is sent.
                if (POSESO_UpdateLq5BeepEnable(shm, n, beeps != 0) == -1) {
                    return;
                }
            }
        }
        notifyChange();
    }
    // Reached by both actions: a change ends with the same report as a consult.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_CONSULT");
    sendNonConcatenatedUSM(session);
    result.status = POSESO_STATUS_OWN_ANSWER;
    MESSENGER_SendPBIEvent(2, action, reader, session);
}

// ---- fog generators ----------------------------------------------------------------------

namespace {

// Folds the range, type and learned checks into one null test. A number past the detectors,
// another device type and a stub all give null.
const Devices_s *generator(const shared_memory_s *shm, uint32_t number)
{
    const Devices_s *r = number <= kLastDetector ? detector(shm, static_cast<int>(number)) : nullptr;
    return isType(r, RF_API_DEV_TYPE_FOG) && active(r) ? r : nullptr;
}

// Number 0 is refused explicitly, since it means "no camera" in the fog generator settings and
// must not be looked up as a row.
bool usableCamera(const shared_memory_s *shm, uint32_t number)
{
    const Devices_s *r = number >= 1 && number <= kLastDetector ? detector(shm, static_cast<int>(number)) : nullptr;
    return r != nullptr && isCameraType(r->deviceType) && active(r);
}

} // namespace

POSESO_HANDLER(POSESO_CMD_FOG_GENERATOR_ENABLE_DISABLE)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    const uint32_t number = field(arguments, 0, 3);
    const uint32_t action = field(arguments, 3, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\nPOSESO FH\n    Id=[%d]\n    Action[%d]\n", static_cast<int>(number),
               static_cast<int>(action));
    // Number 0 skips the lookup because it addresses the generators together. Any other number
    // must be a learned generator, otherwise the preset status is the answer.
    if (number > kLastDetector || (number != 0 && generator(shm, number) == nullptr)) {
        return;
    }
    // Only the lowest bit of the action counts: 1 activates, 0 deactivates, and a digit such as 3
    // acts like 1. The message is two bytes, number then flag, also when the "all" command is
    // used.
    const uint8_t data[2] = {static_cast<uint8_t>(number), static_cast<uint8_t>(action & 1)};
    if (!toPeriphd(number == 0 ? PERIPHD_FOG_ACTIVATION_DEACTIVATION_ALL : PERIPHD_FOG_ACTIVATION_DEACTIVATION, data,
                   sizeof data)) {
        // periphd did not hear it: nothing changed, and the station is told.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    notifyChange();
    result.status = POSESO_STATUS_DONE;
}

// Sets the wired input and its mode for one generator. Number 0 does not mean the whole range
// here.
POSESO_HANDLER(POSESO_CMD_CONFIG_FOG_GENARATOR_WIRED_INPUT)
{
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    const uint32_t number = field(arguments, 0, 3);
    const uint32_t wired = field(arguments, 3, 1);
    const uint32_t mode = field(arguments, 4, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\nPOSESO FB\n    Id=[%d]\n    enable[%d]\n    mode[%d]\n",
               static_cast<int>(number), static_cast<int>(wired), static_cast<int>(mode));
    if (number > kLastDetector || mode > 1 || generator(shm, number) == nullptr) {
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const rfdetectors_tbl_t &d = shm->detectors[number];
    // This store writes the camera links and delays along with the wired settings, so the current
    // ones are read from the record and passed back. Leaving them out would lose the photo
    // settings made by the photo time command.
    if (vtldb_updateFogParametersDB(
            static_cast<int32_t>(number), wired != 0 ? 1 : 0, static_cast<uint8_t>(mode),
            d.rfDetectors_common_firstPriorityCamera, d.rfdetectors_fog_firstprioritycameradelay,
            d.rfDetectors_common_secondPriorityCamera, d.rfdetectors_fog_secondprioritycameradelay, 1, 1) != 0) {
        result.status = POSESO_STATUS_FAILED;
    }
    notifyChange();
    const uint8_t generatorNumber = static_cast<uint8_t>(number);
    // A failure here is only logged and doesn't change the status, unlike the configuration
    // request that follows.
    if (!toPeriphd(PERIPHD_FOG_IBH_REQUEST, &generatorNumber, sizeof generatorNumber)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PERIPHD_FOG_IBH_REQUEST fail");
    }
    if (!configRequest(PERIPHD_CONFIGURATION, kApplyConfiguration, RF_API_DEV_TYPE_FOG, generatorNumber)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
        result.status = POSESO_STATUS_FAILED;
    }
}

// Links up to two cameras to a fog generator, with a delay for each. A camera that can't be used
// doesn't fail the command: the current link is kept, and the IFP event tells the outcome per
// camera.
POSESO_HANDLER(POSESO_CMD_CONFIG_FOG_GENERATION_PHOTO_TIME)
{
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    const uint32_t number = field(arguments, 0, 3);
    // Camera and delay alternate in the text, so the first pair is at columns 3 and 6 and the
    // second at 9 and 12. The cameras are not const because 999 is replaced below.
    uint32_t camera[2] = {field(arguments, 3, 3), field(arguments, 9, 3)};
    const uint32_t delay[2] = {field(arguments, 6, 3), field(arguments, 12, 3)};
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\nPOSESO FP\n    Id=[%d]\n    1stPhotoDevice[%d]\n    1stDelay[%d]\n    2ndPhotoDevice[%d]\n    "
               "2ndDelay[%d]\n",
               static_cast<int>(number), static_cast<int>(camera[0]), static_cast<int>(delay[0]),
               static_cast<int>(camera[1]), static_cast<int>(delay[1]));
    if (number > kLastDetector) {
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const rfdetectors_tbl_t &d = shm->detectors[number];
    const uint8_t current[2] = {d.rfDetectors_common_firstPriorityCamera, d.rfDetectors_common_secondPriorityCamera};
    const uint16_t currentDelay[2] = {d.rfdetectors_fog_firstprioritycameradelay,
                                      d.rfdetectors_fog_secondprioritycameradelay};
    for (int i = 0; i < 2; ++i) {
        // 999 asks to keep the current camera. It has to be replaced before the range check that
        // follows, which would otherwise refuse it. Only the camera is taken over; the delay still
        // comes from the command.
        if (camera[i] == 999) {
            camera[i] = current[i];
        }
    }
    if (camera[0] > kLastDetector || camera[1] > kLastDetector || generator(shm, number) == nullptr) {
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    uint8_t linked[2];
    uint16_t storedDelay[2];
    uint8_t armAwareness[2];
    uint32_t cameraStatus[2];
    static const char *const kNotAssociated[2] = {"ERROR: 1st Linked camera not associated !",
                                                  "ERROR: 2nd Linked camera not associated !"};
    for (int i = 0; i < 2; ++i) {
        // A usable camera gets the new delay, stored as five times the value received: 30 becomes
        // 150, and the largest, 999, becomes 4995, which fits 16 bits. Its outcome starts at 0 and
        // is changed only by a later failure.
        if (camera[i] != 0 && usableCamera(shm, camera[i])) {
            linked[i] = static_cast<uint8_t>(camera[i]);
            storedDelay[i] = static_cast<uint16_t>(delay[i] * 5);
            armAwareness[i] = 0;
            cameraStatus[i] = 0;
        } else {
            // Camera 0 or one that can't be used keeps what is stored. The current delay is cut
            // down to a multiple of 5 by integer division, so 152 becomes 150. Outcome 2 marks
            // this case.
            linked[i] = current[i];
            storedDelay[i] = static_cast<uint16_t>(currentDelay[i] / 5 * 5);
            // The current camera number is used as an index, so it is bounded first; beyond the
            // range the awareness is taken as 0.
            armAwareness[i] =
                current[i] <= kLastDetector ? shm->detectors[current[i]].rfDetectors_cameraParams_armAwareness : 0;
            cameraStatus[i] = 2;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", kNotAssociated[i]);
        }
    }
    // The wired connection and resistor mode are passed back unchanged, the counterpart of the
    // wired input command, which passes back the cameras.
    if (vtldb_updateFogParametersDB(static_cast<int32_t>(number), d.rfdetectors_fog_wiredconnection,
                                    d.rfdetectors_fog_resistormode, linked[0], storedDelay[0], linked[1],
                                    storedDelay[1], armAwareness[0], armAwareness[1]) != 0) {
        result.status = POSESO_STATUS_FAILED;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", kNotAssociated[0]);
        // With the store failed neither link was kept, so both outcomes become 1, even one that
        // was 2 before.
        cameraStatus[0] = cameraStatus[1] = 1;
    } else {
        for (int i = 0; i < 2; ++i) {
            // periphd is told about a kept camera as well as a newly linked one, and 0 is left
            // out. A failed message turns that camera's outcome into 1 and the status into a
            // failure, but the other camera is still tried.
            if (linked[i] != 0 && !toPeriphd(PERIPHD_CAMERA_ASSOCIATED_TO_SECURITY, &linked[i], 1)) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
                result.status = POSESO_STATUS_FAILED;
                cameraStatus[i] = 1;
            }
        }
        notifyChange();
    }
    // Carries the cameras as requested, with 999 already replaced, and not the links that were
    // kept; the outcome beside each tells whether it was taken. The generator number is sent plus
    // one, so 12 goes out as 13.
    MESSENGER_SendIFPEvent(number + 1, camera[0], cameraStatus[0], camera[1], cameraStatus[1], session);
}

// Stores the panel's masking window. The handler sends its own answer and an IFM event whose code
// gives the result: 0 stored, 1 value out of range, 2 store failed. Only missing shared memory is
// answered through the status.
POSESO_HANDLER(POSESO_CMD_FOG_JY_MASKING_WINDOW)
{
    const uint32_t window = field(arguments, 0, 3);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\nPOSESO FM:\nTime_Window[%d]", static_cast<int>(window));
    result.status = POSESO_STATUS_OWN_ANSWER;
    if (window > 255) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Illegal parameters in POSESO [%d]", static_cast<int>(window));
        MESSENGER_SendUSMEvent(POSESO_STATUS_INVALID_ARGUMENTS, 0, 0, session, POSESE_CLASS_INFO);
        MESSENGER_SendIFMEvent(1, session);
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // The store takes the complete panel parameters, so the current set is copied and one field
    // replaced. Starting from an empty structure would wipe the other settings.
    panelParameters_s copy = shm->panelParameters;
    // Stored as five times the received value. The limit of 255 above keeps the result at 1275 or
    // less, well within 16 bits.
    copy.panel_fogs_maskingwindowtimeduringfog = static_cast<uint16_t>(window * 5);
    if (vtldb_updatePanelParametersConfiguration(&copy) != 0) {
        MESSENGER_SendUSMEvent(POSESO_STATUS_REFUSED, 0, 0, session, POSESE_CLASS_INFO);
        MESSENGER_SendIFMEvent(2, session);
        return;
    }
    // The answer comes first, then the IFM event, and the change notice last, so the station has
    // its result before the change is announced.
    answerDone(session);
    MESSENGER_SendIFMEvent(0, session);
    notifyChange();
}
