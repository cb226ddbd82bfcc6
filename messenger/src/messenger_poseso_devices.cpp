// The station's device requests: tests and queries of one peripheral handed
// to periphd, per-device supervision, tag-reader keys, and video requests.
//
// Every device number is bounded to its family before its row is read:
// RF inputs 1 to 8, detectors 1 to 128, RF outputs 1 to 32 (16 otherwise).

#include "db_PanelConfig.h"
#include "db_RfOutputs.h"
#include "db_TagReaders.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_enhancedSupervision.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_strings.h"

#include <cctype>
#include <cstring>
#include <string>

using namespace poseso;

namespace {

// Handed to toPeriphd as the sender name in some of the requests below; the others leave that
// argument out and take its default.
constexpr const char *kMessengerSender = "messenger";

// Reads count characters as one base-16 number, so two characters give at most 255 and the result
// fits in a byte. Decimal arguments go through field() instead; mixing the two up would turn "10"
// into 16.
uint32_t hexField(const char *text, int count)
{
    return vtlutils_StringToNum(text, count, 16);
}

// Accepts a null row, so a row() result can be passed straight in. Both tests matter: a row of the
// right type that is not in the learned state does not count as a device.
bool learnedOfType(const Devices_s *r, uint32_t type)
{
    return r != nullptr && r->status._learned == LEARNED_STATE_LEARNED && r->deviceType == type;
}

} // namespace

// ---- tests and queries of one device ------------------------------------------------

POSESO_HANDLER(POSESO_CMD_GET_ENTRY_COUNT)
{
    result.status = POSESO_STATUS_DONE;
    const char partition = arguments[0];
    if (partition < '1' || partition > '9') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a valid F8 poseso\n");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (!toPeriphd(PERIPHD_GET_ENTRY_COUNT, &partition, 1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish failed\n");
    }
}

// Queries one JY5 detector. The checks run from the text inward: three digits, then the RF input
// range, then the learned row. The first two leave INVALID_ARGUMENTS in place, while a row that
// does not match answers FAILED.
POSESO_HANDLER(POSESO_CMD_JY5_GET_SMOKE_LEVEL)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    if (!allDigits(arguments, 3)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "GS Poseso - Invalid argument deviceID: encryption = '%c%c%c' (accepted values are: 001-999).",
                   arguments[0], arguments[1], arguments[2]);
        return;
    }
    const uint32_t number = field(arguments, 0, 3);
    // Has to come before row(), because the number becomes part of the row index. Zero is rejected
    // here, unlike in the requests where it passes as a special value.
    if (number == 0 || number > kLastRfInput) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "GS Poseso - Invalid argument: device_id = '%d' (accepted values are: 001-999).\n",
                   static_cast<int>(number));
        return;
    }
    // area() is called without the result here, so a null area is answered below, with the same
    // FAILED status as a device that is not a learned JY5.
    const shared_memory_s *shm = area();
    if (shm == nullptr || !learnedOfType(row(shm, kRfInputs, static_cast<int>(number)), RF_API_DEV_TYPE_JY5)) {
        if (shm != nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device id number [%d] is not JY5 or not learned!",
                       static_cast<int>(number));
        }
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    // The range check above keeps the number within 1 to 8, so nothing is lost in the cast to one
    // byte.
    const uint8_t id = static_cast<uint8_t>(number);
    answerOutcome(result, toPeriphd(PERIPHD_JY5_GET_SMOKE_LEVEL_CMD, &id, 1), "Publish fail", POSESO_STATUS_FAILED);
}

// Plays one sound on a JY5. The arguments are a two-digit decimal number and a single hex digit
// for the sound: "03A" means RF input 3, sound 10. A number out of range answers
// INVALID_ARGUMENTS; a wrong device or sound keeps the FAILED set at the start.
POSESO_HANDLER(POSESO_CMD_JY5_SOUND_TEST_REQUEST)
{
    result.status = POSESO_STATUS_FAILED;
    const uint32_t number = field(arguments, 0, 2);
    const uint32_t sound = vtlutils_StringToNum(arguments + 2, 1, 16);
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    if (number < 1 || number > kLastRfInput) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid RF input number %d", static_cast<int>(number));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (!learnedOfType(row(shm, kRfInputs, static_cast<int>(number)), RF_API_DEV_TYPE_JY5)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device id number [%d] is not JY5 or not learned!", static_cast<int>(number));
        return;
    }
    // One hex digit can reach 15, so this test turns away just 'F'.
    if (sound > 14) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "JY5 sound test [%d] is invalid", static_cast<int>(sound));
        return;
    }
    // This command carries two 32-bit values, 8 bytes in all, where the smoke-level query sends a
    // single byte. The payload width belongs to the command, so the two cannot share a buffer
    // type.
    const uint32_t data[2] = {number, sound};
    answerOutcome(result, toPeriphd(PERIPHD_JY5_SOUND_TEST_CMD, data, sizeof data), "Publish fail");
    // The event goes out under the unsolicited session, not as part of the reply to the caller.
    MESSENGER_SendSATEvent(number, sound, POSESE_UNSOLICITED_SESSION);
}

// Starts a built-in test for a device given as two decimal digits and a two-digit hex type. The
// type picks which family of rows the number is checked against before both are sent to periphd as
// two bytes.
POSESO_HANDLER(POSESO_CMD_START_BIT_REQUEST)
{
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    if (!allDigits(arguments, 2)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad code ");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const uint32_t number = field(arguments, 0, 2);
    const uint32_t type = hexField(arguments + 2, 2);
    // A start of -1 means the type has no family listed in the switch. The row check is then
    // skipped and the request is passed on as given.
    int start = -1;
    int last = 0;
    switch (type) {
    case RF_API_DEV_TYPE_JY5:
        start = kRfInputs;
        last = kLastRfInput;
        break;
    case RF_API_DEV_TYPE_QMVEP:
        start = kDetectors;
        last = kLastDetector;
        break;
    case RF_API_DEV_TYPE_DANALOCK:
        start = kRfOutputs;
        last = kLastRfOutput;
        break;
    default:
        break;
    }
    // The order of the conditions protects the row read: the family is known, the number is not
    // zero and lies within the family before row() is called. RF input 9 with type JY5 stops at 9
    // > 8 and is REFUSED. Number 0 goes through without a row check.
    if (start >= 0 && number != 0 &&
        (static_cast<int>(number) > last || !learnedOfType(row(shm, start, static_cast<int>(number)), type))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "CW POSESO - the requested device ID does not exist");
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Request to start BIT device Id [%d] deviceType [%x] ", static_cast<int>(number),
               type);
    const uint8_t data[2] = {static_cast<uint8_t>(number), static_cast<uint8_t>(type)};
    answerOutcome(result, toPeriphd(PERIPHD_START_BIT_CMD, data, sizeof data, kMessengerSender), "Publish fail");
}

namespace {

// "CX", "CT": one byte, the two-digit device number, to periphd.
void numberToPeriphd(PosesoResult &result, const char *arguments, uint16_t command)
{
    // DONE is the starting status, so each early exit has to replace it, either here or through
    // area(result).
    result.status = POSESO_STATUS_DONE;
    if (!allDigits(arguments, 2)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad code ");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // The area serves as a precondition only; no row is read from it. That is why the number needs
    // no family bound here: any value from 00 to 99 is passed to periphd as one byte.
    if (area(result) == nullptr) {
        return;
    }
    const uint8_t number = static_cast<uint8_t>(field(arguments, 0, 2));
    answerOutcome(result, toPeriphd(command, &number, 1, kMessengerSender), "Publish fail");
}

} // namespace

POSESO_HANDLER(POSESO_CMD_LID_TEST_REQUEST)
{
    numberToPeriphd(result, arguments, PERIPHD_START_LID_CMD);
}

POSESO_HANDLER(POSESO_CMD_QMVEP_DELETE_CONTENT_REQUEST)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Request to delete content in QMVEP [%d]",
               static_cast<int>(field(arguments, 0, 2)));
    numberToPeriphd(result, arguments, PERIPHD_DELETE_DEVICE_CONTENT_CMD);
}

// Switches the walk test of one detector. The arguments are number (2 digits), enable (1) and
// duration (5): "05100300" gives detector 5, enable 1, duration 300. The range of the number is
// checked, but its row is not consulted.
POSESO_HANDLER(POSESO_CMD_QMVEP_ENABLE_WALK_TEST)
{
    result.status = POSESO_STATUS_DONE;
    const uint32_t number = field(arguments, 0, 2);
    if (number < 1 || number > kLastDetector) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid detector number %d", static_cast<int>(number));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // Sent to periphd as raw bytes, so field order and widths are the message layout: one byte,
    // one byte, then two, 4 bytes in total. Changing a field here means changing the reader of the
    // command too.
    struct __attribute__((packed)) {
        uint8_t number;
        uint8_t enable;
        uint16_t duration;
    } data{static_cast<uint8_t>(number), static_cast<uint8_t>(field(arguments, 2, 1)),
           static_cast<uint16_t>(field(arguments, 3, 5))};
    if (!toPeriphd(PERIPHD_SET_QMVEP_WALK_TEST, &data, sizeof data)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESO_CMD_QMVEP_ENABLE_WALK_TEST : vtlmqttc_messagePublish() error %d", 1);
        result.status = POSESO_STATUS_REFUSED;
    }
}

// Takes a three-digit number, since detectors run to 128. Out of range and not a learned ZURK give
// the same answer, the INVALID_ARGUMENTS set at the start.
POSESO_HANDLER(POSESO_CMD_ZURK_SHUTTER_STATUS)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    const uint32_t number = field(arguments, 0, 3);
    if (number < 1 || number > kLastDetector ||
        !learnedOfType(row(shm, kDetectors, static_cast<int>(number)), RF_API_DEV_TYPE_ZURK)) {
        return;
    }
    const uint8_t id = static_cast<uint8_t>(number);
    answerOutcome(result, toPeriphd(PERIPHD_GET_ZURK_SHUTTER_STATUS, &id, 1, kMessengerSender), "Publish fail");
}

// Calibrates one Danalock. A number that is not a learned Danalock answers INVALID_ARGUMENTS; one
// that is learned but disabled answers REFUSED, so the caller can tell the two apart.
POSESO_HANDLER(POSESO_CMD_AUTO_CALIBRATION_REQUEST)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    const uint32_t number = field(arguments, 0, 3);
    if (number < 1 || number > kLastRfOutput ||
        !learnedOfType(row(shm, kRfOutputs, static_cast<int>(number)), RF_API_DEV_TYPE_DANALOCK)) {
        return;
    }
    // rfOutputs is indexed by the device number itself, whereas the device row is found from a
    // family offset plus the number. The bound checked above covers both reads, so this test must
    // stay after it.
    if (shm->rfOutputs[number].rfOutputs_common_enabled == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Danalock [%d] is disabled!", static_cast<int>(number));
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    const uint8_t id = static_cast<uint8_t>(number);
    answerOutcome(result, toPeriphd(PERIPHD_DANALOCK_AUTO_CALIBRATION_REQUEST_CMD, &id, 1), "Publish fail");
}

// Uses the same periphd command and two-byte layout as the start-BIT request, with the type fixed
// to FOG. Number 0 is accepted without a row check and sent on as 0.
POSESO_HANDLER(POSESO_CMD_FOG_TEST)
{
    const uint32_t number = field(arguments, 0, 3);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\nPOSESO FT\n    Id=[%d]\n", static_cast<int>(number));
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    if (number > kLastDetector ||
        (number != 0 && !learnedOfType(row(shm, kDetectors, static_cast<int>(number)), RF_API_DEV_TYPE_FOG))) {
        return;
    }
    const uint8_t data[2] = {static_cast<uint8_t>(number), RF_API_DEV_TYPE_FOG};
    answerOutcome(result, toPeriphd(PERIPHD_START_BIT_CMD, data, sizeof data), "Bit fail", POSESO_STATUS_FAILED);
}

// Starts fog generation. Permission is decided first, before any argument is parsed, and a refusal
// keeps the FAILED status. A bad device number answers INVALID_ARGUMENTS instead.
POSESO_HANDLER(POSESO_CMD_FOG_GENERATION_START)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "FOG_GENERATION command received");
    result.status = POSESO_STATUS_FAILED;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // The panel state matters only while the policy value is non-zero; with 0 the disarm test is
    // not evaluated and generation is allowed in any panel state.
    if (shm->otherParameters.fogActivationPermissionPolicy4Certification != 0 &&
        IsPanelInDisarmNotEmergemcyPartitions()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fog activation permission: NOT ALLOWED");
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Fog activation permission: ALLOWED");
    const uint32_t number = field(arguments, 0, 3);
    // The cast happens before the range check, so a number such as 300 would be stored as 44. That
    // stays harmless because the check further down tests the full number and returns before the
    // buffer is sent.
    uint8_t data[5] = {static_cast<uint8_t>(number)};
    // Packs eight hex characters into four bytes behind the number. Pair i starts at offset 3 + 2
    // * i, so the pairs are characters 3-4, 5-6, 7-8 and 9-10.
    for (int i = 0; i < 4; ++i) {
        data[1 + i] = static_cast<uint8_t>(hexField(arguments + 3 + 2 * i, 2));
    }
    // The trigger key is passed on, never logged.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\nPOSESO FS\n    Id=[%d]\n", static_cast<int>(number));
    if (number > kLastDetector || !learnedOfType(row(shm, kDetectors, static_cast<int>(number)), RF_API_DEV_TYPE_FOG)) {
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    answerOutcome(result, toPeriphd(PERIPHD_FOG_START_GENERATING, data, sizeof data), "Modification fail",
                  POSESO_STATUS_FAILED);
}

// The character at offset 0 is not read: the hex type sits at 1 and 2 and the decimal number at 3
// and 4. One type is accepted, so the second payload byte is the same in each request sent.
POSESO_HANDLER(POSESO_CMD_CALIBRATION_START)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Parse CL parameters");
    result.status = POSESO_STATUS_DONE;
    const uint32_t type = hexField(arguments + 1, 2);
    const uint32_t number = field(arguments, 3, 2);
    if (type != RF_API_DEV_TYPE_CALIBRATION) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsupported parameters - device type: %x, dev ID: %d", type,
                   static_cast<int>(number));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const uint8_t data[2] = {static_cast<uint8_t>(number), static_cast<uint8_t>(type)};
    const int rc = MESSENGER_Publish(TOPIC_DEVICE_MANAGER, MOD_NAME, PERIPHD_CALIBRATION_START, data, sizeof data);
    answerPublished(result, rc, "CL");
}

// Goes to the upkeepd topic, unlike the other requests here, which go to the device side. It has
// no payload, hence the null pointer with length 0.
POSESO_HANDLER(POSESO_CMD_GET_FREQUENCY_VALUE)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Parse RF parameters - no parameters, just a command");
    result.status = POSESO_STATUS_DONE;
    const int rc = MESSENGER_Publish(TOPIC_UPKEEPD, MOD_NAME, UPKEEPD_FREQUENCY_REQUEST, nullptr, 0);
    answerPublished(result, rc, "RF");
}

// ---- supervision and tag-reader keys ------------------------------------------------------

namespace {

// Both ends are inclusive. first is the family's offset row, so device n is found at first + n.
struct Group {
    int first;
    int last;
};

// Global ids of the groups of "QR" (detectors, tag readers, sirens, RF
// inputs, RF outputs): each family's offset row and its devices.
constexpr Group kQrGroups[] = {{kDetectors, kDetectors + kLastDetector},
                               {kTagReaders, kTagReaders + kLastTagReader},
                               {SIRENS_GLOBAL_ID_OFFSET, SIRENS_GLOBAL_ID_OFFSET + MAX_SIRENS_DEVICES},
                               {kRfInputs, kRfInputs + kLastRfInput},
                               {kRfOutputs, kRfOutputs + kLastRfOutput}};

} // namespace

// Sets (action 1) or queries (action 0) supervision of one device or, with number 0, a whole
// group. "140310100600" splits into action 1, group 4 (RF inputs), device 03, interval 10, enabled
// 1, timer 00600. Argument errors return before the shared area is touched.
POSESO_HANDLER(POSESO_CMD_PERIPHERAL_QUALITY_REPORT)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t group = field(arguments, 1, 1);
    const uint32_t number = field(arguments, 2, 2);
    const uint32_t kal = field(arguments, 4, 2);
    const uint32_t enabled = field(arguments, 6, 1);
    const uint32_t timer = field(arguments, 7, 5);
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid action [%d] for poseseo QR (0/1)", static_cast<int>(action));
        return;
    }
    if (group < 1 || group > 5) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid device_type [%d] for poseseo QR ([1..5])", static_cast<int>(group));
        return;
    }
    if (number > 98) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid device_number [%d] for poseseo QR ([0..98])", static_cast<int>(number));
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Poseso QR : action [%d] device_type [%d] device_number [%d] kal_interval [%d] enabled [%d] timer [%d]",
               static_cast<int>(action), static_cast<int>(group), static_cast<int>(number), static_cast<int>(kal),
               static_cast<int>(enabled), static_cast<int>(timer));
    // These limits apply to a set only. A query may carry any digits in the interval and timer
    // fields, since neither is stored.
    if (action == 1) {
        if (kal > 20) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid kal_interval [%d] for poseseo QR ([1..20])", static_cast<int>(kal));
            return;
        }
        // An enabled setting for the whole group needs an interval of at least 5, while a single
        // device may go down to 0. The timer range below is likewise enforced only when
        // supervision is being enabled.
        if (enabled == 1 && number == 0 && kal < 5) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Invalid kal_interval [%d] for poseseo QR : if device_number is 0, the min. value is 5.",
                       static_cast<int>(kal));
            return;
        }
        if (enabled > 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid enabled value [%d] for poseseo QR (0/1)",
                       static_cast<int>(enabled));
            return;
        }
        if (enabled == 1 && (timer < 60 || timer > 10080)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid timer value [%d] for poseseo QR ([60..10080])",
                       static_cast<int>(timer));
            return;
        }
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // The group was checked to be 1 to 5, which maps to entries 0 to 4 of the table.
    const Group g = kQrGroups[group - 1];
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "----------------------------------- %d to %d", g.first, g.last);
    const int addressed = g.first + static_cast<int>(number) - (group == 1 ? 0 : 0);
    // The upper bound is tested before the Devices read. RF input 9 becomes kRfInputs + 9, beyond
    // the last row kRfInputs + 8, and is rejected without reading a row of another family.
    if (number != 0 && (addressed > g.last || shm->Devices[addressed].status._learned != LEARNED_STATE_LEARNED)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid device id [%d] of type [%d]", static_cast<int>(number),
                   static_cast<int>(group));
        return;
    }
    uint32_t found = 0;
    // One loop serves both forms. With number 0 it visits each learned row of the group; otherwise
    // all rows but the addressed one are skipped. A query ends at the first non-zero stored
    // period, so a group query reports that single value.
    for (int id = g.first; id <= g.last; ++id) {
        if ((number != 0 && id != addressed) || shm->Devices[id].status._learned != LEARNED_STATE_LEARNED) {
            continue;
        }
        if (action == 1) {
            vtldb_setEnhancedSupervisoryPeriod(static_cast<uint32_t>(id), kal, timer, enabled);
            // Interval 0 with supervision enabled triggers the timer check at once, after the new
            // period has been stored. It can only happen for a single device, because the group
            // form requires at least 5.
            if (kal == 0 && enabled == 1) {
                checkEnhancedSupervisoryTimer(static_cast<uint32_t>(id), 1);
            }
        } else if ((found = vtldb_getStoredEnhancedSupervisoryPeriod(static_cast<uint32_t>(id))) != 0) {
            break;
        }
    }
    // From here the handler sends its own reply: the status is set, the USM goes out, then the
    // event.
    result.status = POSESO_STATUS_OWN_ANSWER;
    sendNonConcatenatedUSM(session);
    // For a set, the reported interval is multiplied by enabled: interval 10 is reported as 10
    // when enabled and as 0 when disabled.
    MESSENGER_SendQRPEvent(action, group, number, enabled * (action == 0 && found != 0 ? found : kal), 65535);
}

// Queries (action '0') or changes (action '2') the keys of tag readers. Character 0 is the action,
// 1 the user type, 2-3 the reader, 4-5 the key, 6 the activation and 7-8 a further device number.
// The text is checked in full before the shared area is requested, and failures keep
// INVALID_ARGUMENTS.
POSESO_HANDLER(POSESO_CMD_PROGRAM_KEY_BUTTON)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const char action = arguments[0];
    const char userType = arguments[1];
    const char activation = arguments[6];
    if (action != '0' && action != '2') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a valid P8 poseso. args->p8_ca.action[0] = %d. can only be 0|2 \n", action);
        return;
    }
    // strchr also finds the terminating null of the string it searches, so a '\0' argument would
    // count as a match without the second test. The activation check below needs the same guard.
    if (std::strchr("012349", userType) == nullptr || userType == '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Not a valid P8 poseso. args->p8_ca.userDeviceType[0] = %d. Can only be 0|1|2|3|4|9\n", userType);
        return;
    }
    if (!allDigits(arguments + 2, 2)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a valid P8 poseso. args->p8_ca.deviceId [0,1] = %c%c. Can only be 00-99\n",
                   arguments[2], arguments[3]);
        return;
    }
    if (!allDigits(arguments + 4, 2)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Not a valid P8 poseso. args->p8_ca.numberOfKey [0,1] = %c%c. Can only be 00-99\n", arguments[4],
                   arguments[5]);
        return;
    }
    if (std::strchr("01239z<_&", activation) == nullptr || activation == '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Not a valid P8 poseso. args->p8_ca.activateDevice[0] = %d. Can only be 0|1|2|3|4|9\n", activation);
        return;
    }
    if (!allDigits(arguments + 7, 2)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Not a valid P8 poseso. args->p8_ca.deviceToActivate[0,1] = %c%c. Can only be 00-99\n", arguments[7],
                   arguments[8]);
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    const uint32_t reader = field(arguments, 2, 2);
    const uint32_t key = field(arguments, 4, 2);
    // Bounds the reader for all the lambdas below, which index Devices and TagReaders without
    // checks of their own.
    if (reader > kLastTagReader) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "P8: Device %d does not exist or does not activated.\n",
                   static_cast<int>(reader));
        return;
    }
    auto readerLearned = [shm](uint32_t n) { return active(row(shm, kTagReaders, static_cast<int>(n))); };
    // Software versions above 3 are reported as kind 3 and the rest as kind 4: version 4 gives 3,
    // version 3 gives 4.
    auto kind = [shm](uint32_t n) { return shm->Devices[kTagReaders + n].constData.CD_softwareVersion > 3 ? 3u : 4u; };
    // Key 51 selects the lower-left value; any other key number falls to the lower-right one,
    // without an error.
    auto keyValue = [shm](uint32_t n, uint32_t k) {
        const tagreaders_tbl_t &t = shm->TagReaders[n];
        return k == 51 ? t.tagReaders_lq5_lowerLeft : t.tagReaders_lq5_lowerRight;
    };
    if (action == '0') {
        if (userType != '0' && userType != '4') {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "P8: This device type is not implemented yet.\n");
            return;
        }
        // A reader that is not active gets different answers by user type: '4' is an error with
        // INVALID_ARGUMENTS, while '0' ends with DONE and no events.
        if (reader != 0 && !readerLearned(reader)) {
            if (userType == '4') {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "P8: Device %d does not exist or does not activated.\n",
                           static_cast<int>(reader));
                return;
            }
            result.status = POSESO_STATUS_DONE;
            return;
        }
        result.status = POSESO_STATUS_OWN_ANSWER;
        sendNonConcatenatedUSM(session);
        // Reader 0 walks the whole table and sends one event for each active reader; any other
        // number makes both loop ends equal, so the body runs once.
        for (uint32_t n = reader != 0 ? reader : 0; n <= (reader != 0 ? reader : kLastTagReader); ++n) {
            if (readerLearned(n)) {
                MESSENGER_SendPKDEvent(2, 0, kind(n), n, keyValue(n, key), 4, session);
            }
        }
        return;
    }
    // Only action '2' reaches this point, and a change accepts user type '4' alone, where the
    // query also took '0'.
    if (userType != '4') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "P8: This device type is not implemented yet.\n");
        return;
    }
    if (!readerLearned(reader)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "P8: Device %d does not exist or does not activated.\n",
                   static_cast<int>(reader));
        return;
    }
    // Only the four symbols choose modes 1 to 4; the digits accepted earlier all become 9. So '<'
    // gives mode 3, but the digit '3' gives mode 9.
    const uint32_t mode = activation == '&'   ? 1
                          : activation == '_' ? 2
                          : activation == '<' ? 3
                          : activation == 'z' ? 4
                                              : 9;
    // Zero means success. The change is stored before anything is announced, so a failed write
    // answers FAILED and sends no event.
    if (vtldb_ModifyTagReaderKey(mode, static_cast<int32_t>(reader), key) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "P8: cmdStatus != VTL_OK\n");
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    sendNonConcatenatedUSM(session);
    // The event carries the activation character as received, not the mode derived from it, and
    // the requested key number where the query sends the stored key value.
    MESSENGER_SendPKDEvent(2, 2, kind(reader), reader, key, static_cast<uint8_t>(activation), session);
    notifyChange();
}

// ---- video requests --------------------------------------------------------------------------

namespace {

// Two kinds of number share this list. The comfort, CPA and no-device values are matched against
// videoProfiles_id; the others, kScenarioDisabled among them, are written to result.status.
constexpr uint32_t kScenarioComfort = 7;
constexpr uint32_t kScenarioCpa = 8;
constexpr uint32_t kScenarioNoDevice = 10;
constexpr uint32_t kVideoNotAllowed = 12;
constexpr uint32_t kCameraBusy = 13;
constexpr uint32_t kScenarioDisabled = 14;
constexpr uint32_t kNotACamera = 15;
constexpr uint32_t kMalformedNumber = 2;

// Published as raw bytes and filled by position in the handlers below, so reordering fields would
// change both the message and the meaning of each initializer without a compile error.
struct __attribute__((packed)) TakeVideo {
    uint32_t number;
    uint32_t scenario;
    uint8_t kind;
    uint8_t reportOnly;
    uint8_t round;
    uint8_t zero;
};
static_assert(sizeof(TakeVideo) == 12, "the take-video request is 12 bytes");

// Either condition is enough: time left in the voice window, or a panel in alarm or armed after
// one. The V1 and V2 requests are gated by it; the user requests are not.
bool videoAllowed()
{
    return vtldb_getVoiceWindowLeftTime() > 0 || IsPanelInAlarmOrArmAfterAlarm() != 0;
}

// Looks the profile up by its id, not its position. The first row with that id decides, and an id
// found nowhere counts as disabled.
bool scenarioEnabled(const shared_memory_s &shm, uint32_t scenario)
{
    for (const videoprofiles_tbl_t &p : shm.videoProfiles) {
        if (p.videoProfiles_id == scenario) {
            return p.videoProfiles_enable != 0;
        }
    }
    return false;
}

// The bounds are tested first, so 0 and 129 return false without a lookup. The lookup itself takes
// the number plus one: detector 5 is asked for as 6.
bool isCamera(uint32_t number)
{
    return number >= 1 && number <= kLastDetector && vtlutils_isCameraDevice(number + 1);
}

bool anyCamera()
{
    for (uint32_t n = 1; n <= kLastDetector; ++n) {
        if (isCamera(n)) {
            return true;
        }
    }
    return false;
}

// Both parts are needed: the device id counts only while a transfer is running, and a transfer
// from one camera does not make another one busy.
bool busy(const shared_memory_s &shm, uint32_t number)
{
    return shm.noDBParameters._isVideoTransfering != 0 && shm.noDBParameters._rfDeviceIdInFileTransfer == number;
}

// Returns nothing, so a failed publish is logged but leaves the handler's status as it was.
void takeVideo(const TakeVideo &request, const char *sender)
{
    if (MESSENGER_Publish(TOPIC_DEVICE_MANAGER, sender, PERIPHD_TAKE_VIDEO, &request, sizeof request) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Publish failed\n");
    }
}

} // namespace

POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_ALARM_OR_PRE_ALARM)
{
    result.status = POSESO_STATUS_DONE;
    if (!videoAllowed()) {
        result.status = kVideoNotAllowed;
        return;
    }
    // Copies exactly 24 characters whether or not a null occurs among them, so the arguments must
    // hold at least that many. The message is sent with its length and no terminator.
    const std::string sei(arguments, 24);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Receive V1 SEI =  %s", sei.c_str());
    if (MESSENGER_Publish(TOPIC_DEVICE_MANAGER, "V1 Processing", FIND_VIDEO_FILE_CMD, sei.data(),
                          static_cast<uint32_t>(sei.size())) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Publish failed\n");
    }
}

// Asks for a CPA video from one camera, or with number 0 from no particular one. Each failed check
// sets a status, and the request is sent only if the status is still DONE, unlike the user request
// below, which may go out as report-only.
POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_CPA_REQUEST)
{
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    if (!videoAllowed()) {
        result.status = kVideoNotAllowed;
        return;
    }
    const uint32_t number = field(arguments, 0, 3);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN:  Device ID: [%d] ", static_cast<int>(number));
    // The else-if chain makes the first failure the answer: a disabled scenario hides a wrong
    // number, which hides a busy camera. Number 0 is tested against the no-device scenario, though
    // the request itself still carries the CPA one.
    if (number != 0) {
        if (!scenarioEnabled(*shm, kScenarioCpa)) {
            result.status = kScenarioDisabled;
        } else if (!isCamera(number)) {
            result.status = kNotACamera;
        } else if (busy(*shm, number)) {
            result.status = kCameraBusy;
        }
    } else if (!scenarioEnabled(*shm, kScenarioNoDevice)) {
        result.status = kScenarioDisabled;
    } else if (!anyCamera()) {
        result.status = kCameraBusy;
    }
    if (result.status == POSESO_STATUS_DONE) {
        takeVideo(TakeVideo{number, kScenarioCpa, 1, 0, 0, 0}, "V2 Processing");
    }
}

// A disabled scenario or a number that is not a camera does not stop this request: it is sent with
// reportOnly set, and the status tells the caller why. Malformed digits, a missing area and the
// kCameraBusy answers do stop it.
POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_USER_REQUEST)
{
    result.status = POSESO_STATUS_DONE;
    if (!allDigits(arguments, 3)) {
        result.status = kMalformedNumber;
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    uint32_t number = field(arguments, 0, 3);
    if (number != 0) {
        if (!scenarioEnabled(*shm, kScenarioComfort)) {
            result.status = kScenarioDisabled;
        }
        // A later check overwrites an earlier status: with the scenario disabled and a number that
        // is no camera, 14 is replaced by 15. The number is cleared to 0 so the report does not
        // name a device that is not a camera.
        if (!isCamera(number)) {
            result.status = kNotACamera;
            number = 0;
        }
        if (busy(*shm, number)) {
            result.status = kCameraBusy;
            return;
        }
    } else {
        if (!scenarioEnabled(*shm, kScenarioNoDevice)) {
            result.status = kScenarioDisabled;
        }
        if (!anyCamera()) {
            result.status = kCameraBusy;
            return;
        }
    }
    // reportOnly is derived from the status gathered so far, so a new check that sets a non-zero
    // status without returning also turns the request into a report.
    takeVideo(TakeVideo{number, kScenarioComfort, 1, static_cast<uint8_t>(result.status != 0 ? 1 : 0), 0, 0},
              "V3 Processing");
}

// The round variant needs a specific number, so 000 is answered with INVALID_ARGUMENTS. It sends
// kind 99 and round 1, where the other video requests send 1 and 0.
POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_ROUND_USER_REQUEST)
{
    result.status = POSESO_STATUS_DONE;
    if (!allDigits(arguments, 3)) {
        result.status = kMalformedNumber;
        return;
    }
    const uint32_t number = field(arguments, 0, 3);
    if (number < 1 || number > 999) {
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN: Device ID: %d ", static_cast<int>(number));
    // Kept apart from the status, unlike in the V3 request: only a disabled scenario sets it. The
    // later camera check may change the status but leaves this flag alone.
    uint8_t reportOnly = 0;
    if (!scenarioEnabled(*shm, kScenarioComfort)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Comfort Disable - Send VCL for all devices and USM 'VIDEO_FAILED_SCENARIO_DISABLED'");
        reportOnly = 1;
        result.status = kScenarioDisabled;
    }
    if (!anyCamera()) {
        result.status = kCameraBusy;
        return;
    }
    if (!isCamera(number)) {
        result.status = kNotACamera;
    } else if (busy(*shm, number)) {
        result.status = kCameraBusy;
        return;
    }
    takeVideo(TakeVideo{number, kScenarioComfort, 99, reportOnly, 1, 0}, "V4 Processing");
}

// Requests video from up to four detectors. One camera among them is enough for DONE; kNotACamera
// is answered when none of the four qualifies.
POSESO_HANDLER(POSESO_CMD_SEND_MULTIPLE_VIDEO_USER_REQUEST)
{
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    if (!scenarioEnabled(*shm, kScenarioComfort)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "[E_SC_COMFORT].enable != 1");
        result.status = kScenarioDisabled;
        return;
    }
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        // The character at offset 0 is not read; the numbers start at 1, 4, 7 and 10. After that
        // character, "005000012000" yields 5, 0, 12 and 0: the zeros are skipped, and 5 and 12
        // each get a request if they are cameras.
        const uint32_t number = field(arguments, 1 + 3 * i, 3);
        if (!isCamera(number)) {
            continue;
        }
        any = true;
        const TakeVideo request{number, kScenarioComfort, 1, 0, 0, 0};
        // A failed publish is logged and the loop goes on to the next number. The camera still
        // counts as found, so the status is not changed by it.
        if (MESSENGER_Publish(TOPIC_DEVICE_MANAGER, "V5 Processing", PERIPHD_TAKE_VIDEO, &request, sizeof request) !=
            0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "V5 take Publish failed\n");
        }
    }
    if (!any) {
        result.status = kNotACamera;
    }
}

POSESO_HANDLER(POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUEST)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN:");
    result.status = POSESO_STATUS_DONE;
    // The search command is sent with a fixed block of 12 zero bytes; nothing from the arguments
    // goes into it.
    const uint8_t zero[12] = {};
    if (MESSENGER_Publish(TOPIC_DEVICE_MANAGER, "V6 Processing", FIND_VIDEO_DETECTION_CMD, zero, sizeof zero) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Publish failed\n");
    }
}
