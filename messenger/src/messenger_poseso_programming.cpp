// The station's remote programming: detectors and their arming, keypad tag
// readers, RF outputs (Danalock locks) and user interfaces (PIN users, key
// fobs, tags and KTZ tags).
//
// A PIN-code user's PIN is stored and never logged.

#include "db_DeviceLearning.h"
#include "db_KeyFobs.h"
#include "db_PlimsotKeys.h"
#include "db_RfDetectors.h"
#include "db_TagReaders.h"
#include "db_UserInterfaces.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "msgkit.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

using namespace poseso;

namespace {

// Number 999 selects the whole group. The detector and RF output handlers let it past their range
// checks, but only their consult branches act on it; add and delete turn it away because it lies
// above the last slot.
constexpr uint32_t kAllDevices = 999;
// Serial value put into an event when no particular serial number is being reported, as in the
// consult answers and in every event sent by modifyReader.
constexpr uint32_t kSerialAll = 0xFFFFFFFFu;

// Builds the number from the most significant digit down, so "1A" goes 0, 1, 26. An empty text
// succeeds with 0. On failure value holds the digits read so far, so a caller must test the return
// before using it.
bool hexText(const char *text, size_t length, uint64_t &value)
{
    value = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        // The test comes before the multiplication because the next digit would push the top four
        // bits out. Leading zeros never trip it, so a longer text passes as long as its
        // significant digits number 16 or fewer.
        if (value >> 60 != 0) {
            return false; // more than 64 bits
        }
        // toupper lets 'a' and 'A' both give 10; the isxdigit test above guarantees that what is
        // not a digit is a letter from A to F.
        value = value * 16 + static_cast<uint64_t>(
                                 std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return true;
}

// An 8-digit hexadecimal serial number; 0 when it is not one.
uint32_t serialField(const char *text)
{
    uint64_t value = 0;
    // Eight hexadecimal digits fill 32 bits at most, so the cast loses nothing. A field of eight
    // zeros gives 0 as well, which is why the handlers read 0 as "no serial number given".
    return hexText(text, 8, value) ? static_cast<uint32_t>(value) : 0;
}

// Action codes index the table: 0 consult, 1 add, 2 modify, 3 delete. The handlers log the request
// before they check the code, so codes above 3 must be answered here too.
const char *actionName(uint32_t action)
{
    static const char *const kNames[] = {"consult", "add", "modify", "Delete"};
    return action < 4 ? kNames[action] : "NOT SUPPORTED";
}

// ---- "P1" -----------------------------------------------------------------------------------

enum class Keep { None, First, Second, ClearSecond };

// What one command letter stands for: the RF device type, and the changes modifyDetector makes to
// the stored record whatever the arm digits say. Several letters share a type and differ only in
// these changes.
struct DetectorLetter {
    char letter;
    uint32_t type;
    int magnet; // 1 set, 0 clear, -1 unchanged
    int shock;
    // True sets the record's external magnet flag; false leaves the flag as it is stored and does
    // not clear it.
    bool externalMagnet;
    // Which of the record's two zone modes escapes the arm digits. First puts the stored zoneMode
    // back, Second puts the stored zoneMode2 back, ClearSecond fills zoneMode2 with zeros, and
    // None lets the digits change both.
    Keep keep;
    // The two mode types are written after the keep rule, so they take effect even on a zone mode
    // that was just restored or cleared.
    int firstModeType; // -1 unchanged
    int secondModeType;
};

// Letters are unique, so the search order does not matter. '&' and 'z' show why keep is needed:
// both set magnet and shock, but '&' applies the digits to the first zone mode and 'z' to the
// second.
constexpr DetectorLetter kLetters[] = {
    {'&', RF_API_DEV_TYPE_TRUX, 1, 1, false, Keep::Second, -1, -1},
    {'B', RF_API_DEV_TYPE_TRUX, 0, 1, false, Keep::First, -1, -1},
    {'C', RF_API_DEV_TYPE_TRUX, 1, 0, false, Keep::Second, -1, -1},
    {'_', RF_API_DEV_TYPE_TRUX, 1, 0, true, Keep::Second, -1, -1},
    {'z', RF_API_DEV_TYPE_TRUX, 1, 1, false, Keep::First, -1, -1},
    {'4', RF_API_DEV_TYPE_QMV, -1, -1, false, Keep::ClearSecond, -1, -1},
    {'D', RF_API_DEV_TYPE_QMVE, -1, -1, false, Keep::ClearSecond, -1, -1},
    {'J', RF_API_DEV_TYPE_QMVEP, -1, -1, false, Keep::ClearSecond, -1, -1},
    {'H', RF_API_DEV_TYPE_ZURK, -1, -1, false, Keep::None, -1, -1},
    {'I', RF_API_DEV_TYPE_FOG, -1, -1, false, Keep::ClearSecond, -1, -1},
    {'K', RF_API_DEV_TYPE_Z9, 1, 0, false, Keep::Second, 1, 0},
    {'L', RF_API_DEV_TYPE_Z9, 0, 1, false, Keep::First, 0, 6},
};

// Returns null for an unknown letter. The detector handler refuses an add in that case, and for
// the other actions takes the type from the stored device instead.
const DetectorLetter *letterOf(char letter)
{
    for (const DetectorLetter &l : kLetters) {
        if (l.letter == letter) {
            return &l;
        }
    }
    return nullptr;
}

// The four one-digit arming fields of a detector command. 0 means the field asks for no change; in
// partial and perimeterAnnex a 9 means the setting is to be cleared, so any() counts it as a
// change.
struct ArmDigits {
    uint32_t mode, full, partial, perimeterAnnex;
    bool any() const { return mode != 0 || full != 0 || partial != 0 || perimeterAnnex != 0; }
};

// Applies the digits in a fixed order, full, partial, then perimeter or annex, and a later group
// may undo an earlier one. With mode 2, full 2 and partial 3 the zone ends with mode 2, full arm
// on, scenarios 1 and 2 on, annex and perimeter off.
void applyDigits(zoneMode_s &z, const ArmDigits &d)
{
    // 0 falls outside the range and so keeps the stored mode.
    if (d.mode >= 1 && d.mode <= 4) {
        z.mode_hours24DirectEntryexitWalkThrough = static_cast<uint8_t>(d.mode);
    }
    // 1 switches full arm off and 2 switches it on. Either way annex and perimeter are dropped,
    // because a zone does not hold them together with full arm.
    if (d.full == 1 || d.full == 2) {
        z.scenario_full = d.full == 2 ? 1 : 0;
        z.scenario_annex = 0;
        z.scenario_perimetral = 0;
    }
    // 1 selects the first scenario, 2 the second and 3 both. Both flags are written each time, so
    // going from 3 to 1 also clears the second.
    if (d.partial >= 1 && d.partial <= 3) {
        z.scenario_scenario1 = d.partial == 1 || d.partial == 3 ? 1 : 0;
        z.scenario_scenario2 = d.partial == 2 || d.partial == 3 ? 1 : 0;
        z.scenario_annex = 0;
        z.scenario_perimetral = 0;
    } else if (d.partial == 9) {
        // A 9 clears the partial scenarios only; annex and perimeter stay as they are, unlike with
        // 1 to 3.
        z.scenario_scenario1 = 0;
        z.scenario_scenario2 = 0;
    }
    // 1 means annex and 2 means perimeter. They exclude each other and also full and partial
    // arming, so all five flags are rewritten.
    if (d.perimeterAnnex == 1 || d.perimeterAnnex == 2) {
        z.scenario_annex = d.perimeterAnnex == 1 ? 1 : 0;
        z.scenario_perimetral = d.perimeterAnnex == 2 ? 1 : 0;
        z.scenario_full = 0;
        z.scenario_scenario1 = 0;
        z.scenario_scenario2 = 0;
    } else if (d.perimeterAnnex == 9) {
        z.scenario_annex = 0;
        z.scenario_perimetral = 0;
    }
}

const char *yesNo(uint8_t flag)
{
    return flag != 0 ? "true" : "false";
}

// The modify steps of "P1" for detector number (learned 1 or 2).
void modifyDetector(PosesoResult &result, const shared_memory_s *shm, uint32_t action, uint32_t number, char letter,
                    uint32_t type, const ArmDigits &digits, uint32_t serial, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN case E_PROGRAM_INFO_ACTION_2_MODIFY Device RF ID: %u %x %x ", number, action,
               type);
    // This return, like the others before the database write, leaves result.status as the handler
    // set it, so the command is answered as a refusal.
    if (type == RF_API_DEV_TYPE_FOG) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FOG MODIFY is prohibitted!");
        return;
    }
    const Devices_s *device = row(shm, kDetectors, static_cast<int>(number));
    // The add branch comes here straight after storing the device as LEARNED_STATE_STUB, so this
    // test has to let stub devices through as well as learned ones.
    if (number < 1 || number > kLastDetector || !learned(device)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not appropriate learning status or device not exists");
        return;
    }
    // The detectors table is indexed by the device's localId, not by the number in the command;
    // the two must not be mixed up.
    const int localId = device->localId;
    // stored refers to the shared memory row itself, while record is a private copy. All edits go
    // to the copy and reach the table through vtldb_ModifyIntrusionDeviceInstanceSN, and the
    // untouched row supplies the originals for the keep rules below.
    const rfdetectors_tbl_t &stored = shm->detectors[localId];
    rfdetectors_tbl_t record = stored;
    // The digits go to both zone modes first and the keep rule then takes one of them back. For
    // letter 'B' only zoneMode2 ends up changed, for 'C' only zoneMode.
    applyDigits(record.zoneMode, digits);
    applyDigits(record.zoneMode2, digits);
    const DetectorLetter *shape = letterOf(letter);
    if (shape != nullptr) {
        if (shape->keep == Keep::First) {
            record.zoneMode = stored.zoneMode;
        } else if (shape->keep == Keep::Second) {
            record.zoneMode2 = stored.zoneMode2;
        } else if (shape->keep == Keep::ClearSecond) {
            std::memset(&record.zoneMode2, 0, sizeof record.zoneMode2);
        }
        // -1 is the marker for "leave as stored", so the comparison must let 0 through: 0 is a
        // real request to clear the flag.
        if (shape->magnet >= 0) {
            record.rfDetectors_magnetParams_magnet = static_cast<uint8_t>(shape->magnet);
        }
        if (shape->shock >= 0) {
            record.rfDetectors_magnetParams_shock = static_cast<uint8_t>(shape->shock);
        }
        if (shape->externalMagnet) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "External mafnet type");
            record.rfDetectors_trux_externalMagnet = 1;
        }
        // This has to follow the keep rule. For 'L' zoneMode is first restored and then given mode
        // type 0; in the other order the restore would wipe the type out.
        if (shape->firstModeType >= 0) {
            record.zoneMode.mode_type = static_cast<uint8_t>(shape->firstModeType);
        }
        if (shape->secondModeType >= 0) {
            record.zoneMode2.mode_type = static_cast<uint8_t>(shape->secondModeType);
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "device specific configurations set: Rf_detector: %u Intrusion device: %c ", number,
               letter);
    // The serial number travels with the record. For a modify the handler has already replaced a
    // missing one with the stored one, so a new value here changes the detector's serial number.
    if (vtldb_ModifyIntrusionDeviceInstanceSN(&record, localId, serial) != 0) {
        return;
    }
    // From here the change is stored and the command counts as done. Failures to notify periphd
    // further down are logged and do not alter the status.
    result.status = POSESO_STATUS_DONE;
    // The caller's action is passed on, so the same steps report an add as 1 and a modify as 2.
    MESSENGER_SendPDEEvent(2, action, number, static_cast<uint8_t>(letter), serial, session);
    notifyChange();
    // A stub device is left out. For a learned one periphd is told if the record has arm awareness
    // set or if the command carried at least one nonzero arm digit.
    if (device->status._learned == LEARNED_STATE_LEARNED &&
        (stored.rfDetectors_cameraParams_armAwareness != 0 || digits.any())) {
        // The message is two bytes: detector number, then device type.
        const uint8_t awareness[2] = {static_cast<uint8_t>(number), static_cast<uint8_t>(type)};
        if (!toPeriphd(PERIPHD_ARM_AWARENESS_UPDATE, awareness, sizeof awareness)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "update periphd failed");
        }
    }
    // 'K' and 'L' are the two Z9 letters, and their settings have to be applied to the device as
    // well as stored. A failure skips the two debug dumps below but the status stays done.
    if (letter == 'K' || letter == 'L') {
        if (!configRequest(PERIPHD_CONFIGURATION, kApplyConfiguration, RF_API_DEV_TYPE_Z9,
                           static_cast<uint8_t>(number))) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Z9 HW config update fail");
            return;
        }
    }
    // Refers to the live row, so the two dumps show what was asked for beside what the shared
    // memory now holds.
    const rfdetectors_tbl_t &now = shm->detectors[localId];
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\n****TMP: \nshockExisting  = %s\n magnetExisting = %s\n externalMagnet = %s\n annex = %s\n "
               "perimeter = %s\n ",
               yesNo(record.rfDetectors_magnetParams_shock), yesNo(record.rfDetectors_magnetParams_magnet),
               yesNo(record.rfDetectors_trux_externalMagnet), yesNo(record.zoneMode.scenario_annex),
               yesNo(record.zoneMode.scenario_perimetral));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\n****SHARED_MEMORY: \nshockExisting  = %s\n magnetExisting = %s\n externalMagnet = %s\n annex = "
               "%s\n perimeter = %s\n",
               yesNo(now.rfDetectors_magnetParams_shock), yesNo(now.rfDetectors_magnetParams_magnet),
               yesNo(now.rfDetectors_trux_externalMagnet), yesNo(now.zoneMode.scenario_annex),
               yesNo(now.zoneMode.scenario_perimetral));
}

// ---- "PK" -----------------------------------------------------------------------------------

const char *keypadTypeName(uint32_t type)
{
    static const char *const kNames[] = {"NOT SUPPORTED", "DVK", "RKP", "TR", "LQ5 PIC", "LQ5 EFM"};
    return type < 6 ? kNames[type] : "NOT SUPPORTED";
}

// Used for the log only and decides nothing: which descriptions are accepted is settled in the
// keypad handler, which takes 0, 3, 4 and 9.
const char *descriptionName(uint32_t description)
{
    switch (description) {
    case 1:
        return "INDOOR";
    case 2:
        return "OUTDOOR";
    case 3:
        return "NON AUTHENTICATED";
    case 4:
        return "AUTHENTICATED";
    default:
        return "NOT SUPPORTED";
    }
}

// The two LQ5 variants share one RF device type and are told apart by the revision stored with the
// reader: 2 for this one and 3 for kLq5Efm.
constexpr uint32_t kLq5Pic = 4;
constexpr uint32_t kLq5Efm = 5;

// The modify steps of "PK" for reader number.
void modifyReader(PosesoResult &result, const shared_memory_s *shm, uint32_t action, uint32_t type, uint32_t number,
                  uint32_t description, uint16_t session)
{
    // The early returns here leave the status the caller chose: refused for a modify, or done when
    // the reader has just been added.
    if (type == 0 || number == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Either device type not specified or wrong device Id");
        return;
    }
    const Devices_s *device = row(shm, kTagReaders, static_cast<int>(number));
    if (!learned(device)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad current learn status ");
        return;
    }
    const int localId = device->localId;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Modify device  id : %d", localId);
    // The revision is written by a call of its own, and a failure stops the work before the record
    // is touched.
    if (vtldb_setLq5Revision(localId, type == kLq5Efm ? 3 : 2) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
        return;
    }
    // Copied after the revision call on purpose of order: whatever that call changed in this row
    // is then part of the copy and is not overwritten with older values when the record is written
    // back.
    tagreaders_tbl_t record = shm->TagReaders[localId];
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Dev specific configurations for RF Dev Type: %x , %d", RF_API_DEV_TYPE_LQ5,
               static_cast<int>(description));
    // Descriptions 3 and 9 both give functionality 1, and 4 gives 2. A description of 0 matches
    // neither branch and keeps the stored functionality.
    if (description == 3 || description == 9) {
        record.tagReaders_lq5_functionality = 1;
    } else if (description == 4) {
        record.tagReaders_lq5_functionality = 2;
    }
    // Exit times and exit beeps are set only for the PIC variant with description 3. Description 9
    // gives the same functionality but leaves both alone.
    if (description == 3 && type == kLq5Pic) {
        vtldb_setTr5PicExitTimes(localId, 1);
        record.tagReaders_lq5_enableExitBeeps = 1;
    }
    if (vtldb_ModifyTagReaderDeviceInstance(&record, localId) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
        return;
    }
    // The answer is sent here, ahead of the event, and the status then says that the command has
    // given its own answer. Both have to stay together.
    sendNonConcatenatedUSM(session);
    result.status = POSESO_STATUS_OWN_ANSWER;
    // The event carries the global device ID, the group offset plus the reader number, whereas the
    // detector and RF output events carry the bare number.
    MESSENGER_SendPUKEvent(2, action, kTagReaders + number, kSerialAll, type, session);
    notifyChange();
}

// ---- "I4" -----------------------------------------------------------------------------------

// The command's user-interface kinds: libstore's types, and 4 for a KTZ tag.
constexpr uint8_t kUiPin = USERINTERFACE_TYPE_PIN_CODE;
constexpr uint8_t kUiKeyFob = USERINTERFACE_TYPE_KEY_FOB;
constexpr uint8_t kUiTag = USERINTERFACE_TYPE_TAG;
// Exists only in the command. In the table a KTZ tag is an ordinary tag with its KTZ flag set, so
// this value is turned into kUiTag before anything is stored.
constexpr uint8_t kUiKtz = 4;
// Highest row that consult and modify may address. Add and delete keep to narrower limits, 2 to
// 31.
constexpr int kLastUser = 32;
// Answered when the database call returns -2 for an add or a modify.
constexpr uint32_t kStatusDuplicated = 18;
// Answered when a KTZ tag is added while the tag table already holds MAX_PLIMSOT_TAGS entries.
constexpr uint32_t kStatusFull = 20;

// The rights one privilege code expands to, in the columns the user interface table keeps: a
// security level and three arming flags.
struct Privilege {
    uint8_t level, fullArm, perimeter, annex;
};
// Indexed by the command's privilege code, so order and length matter. Code 3 gives level 2 with
// perimeter arming, code 4 level 3 with full arming, code 6 level 6 with annex arming. Code 0
// means "not given": add refuses it and modify keeps the stored level.
constexpr Privilege kPrivileges[] = {{4, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 1, 0},
                                     {3, 1, 0, 0}, {4, 0, 0, 0}, {6, 0, 0, 1}};

// A row counts as empty when its serial number is 0 or has all bits set, so both marks must be
// tested wherever the table is read.
bool present(const userinterfaces_tbl_t &u)
{
    return u.userInterfaces_serialNumber != 0 && u.userInterfaces_serialNumber != UINT64_MAX;
}

// Applied to key fobs and both kinds of tag. The gaps are deliberate parts of the rule: 3, 4, 8
// and 17 to 97 are refused.
bool colourAllowed(uint32_t colour)
{
    return colour == 0 || colour == 1 || colour == 2 || (colour >= 5 && colour <= 7) || (colour >= 9 && colour <= 16) ||
           colour == 98 || colour == 99;
}

// The key fob slot (1 to 10) linked to user interface id; 0 for none.
int keyFobSlotOf(const shared_memory_s *shm, uint32_t id)
{
    // Slots count from 1, which leaves 0 free to mean "none". The learned test comes first so that
    // a user number left in an unused slot cannot match.
    for (int slot = 1; slot <= MAX_KEYFOBS_DEVICES; ++slot) {
        const Devices_s *device = row(shm, KEYFOBS_GLOBAL_ID_OFFSET, slot);
        if (learned(device) && shm->keyFobs[slot].keyfobs_user_userId == id) {
            return slot;
        }
    }
    return 0;
}

// Fills a fixed 58-byte message: two zero bytes, the serial number as 16 characters, zeros, and
// the user interface number in the last byte. The outcome of the send is not examined.
void requestKtzKey(uint64_t serial, uint32_t id)
{
    uint8_t request[58] = {};
    char text[17];
    // Padded to 16 uppercase digits, so 0x4A1B becomes "0000000000004A1B". The buffer's 17th byte
    // is for the terminator, which is not copied into the message.
    std::snprintf(text, sizeof text, "%016" PRIX64, serial);
    std::memcpy(request + 2, text, 16);
    request[sizeof request - 1] = static_cast<uint8_t>(id);
    toPeriphd(PERIPHD_PLIMSOT_KEY_REQUEST, request, sizeof request);
}

} // namespace

// ---- detectors ------------------------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_LEARN_SECURITY_DEVICE)
{
    // Set first so that every plain return below answers "invalid arguments"; a branch has to set
    // another status itself once it succeeds.
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    // Fixed positions: action at 0, letter at 1, the four arm digits at 2 to 5, device number at 6
    // to 8 and serial number at 26 to 33.
    const uint32_t action = field(arguments, 0, 1);
    char letter = arguments[1];
    ArmDigits digits{field(arguments, 2, 1), field(arguments, 3, 1), field(arguments, 4, 1), field(arguments, 5, 1)};
    uint32_t number = field(arguments, 6, 3);
    uint32_t serial = serialField(arguments + 26);
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\n\r Action request:            %s, \n\rIntrusion Device type:     %c, \n\rIntrusion Device mode:     "
               "%d, \n\rFull Arm Configuration:    %d, \n\rPartial Arm Configuration: %d, \n\rPer/Anx Arm "
               "Configuration: %d, \n\rDevice Number 000 or 999:  %d, \n\rDevice Serial Number:      %x, \n\r",
               actionName(action), letter, static_cast<int>(digits.mode), static_cast<int>(digits.full),
               static_cast<int>(digits.partial), static_cast<int>(digits.perimeterAnnex), static_cast<int>(number),
               serial);
    const DetectorLetter *known = letterOf(letter);
    uint32_t type = known != nullptr ? known->type : 0;
    // Only an add needs a known letter, since there is no stored device yet to take the type from.
    if (known == nullptr && action == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported intrusion device");
        return;
    }
    // 'H' may not be given full arm, annex or a partial scenario. Switching full arm off with 1
    // and clearing partial with 9 still pass.
    if (letter == 'H' &&
        (digits.full == 2 || digits.perimeterAnnex == 1 || (digits.partial >= 1 && digits.partial <= 8))) {
        return;
    }
    // A fog device's arming cannot be modified, and asking for it gets its own status. Requests
    // that pass here, such as full 1 or partial 9, are stopped by the type check in
    // modifyDetector.
    if (letter == 'I' && action == 2 &&
        (digits.perimeterAnnex != 0 || digits.mode != 0 || digits.full == 2 ||
         (digits.partial != 0 && digits.partial != 9))) {
        result.status = POSESO_STATUS_UNKNOWN;
        return;
    }
    // The first condition that holds supplies the text. All of them lead to the same status, so
    // the order decides only what is logged. Full 2 with partial 3 is allowed, full 2 with annex
    // is not, and perimeterAnnex 9 combines with either since it only clears.
    const char *refusal =
        action > 3                                                ? "Not supported action demand "
        : digits.mode > 4                                         ? "Not supported intrusion device mode"
        : digits.perimeterAnnex > 2 && digits.perimeterAnnex != 9 ? "Not supported annex/perimeter device mode"
        : number > kLastDetector && number != kAllDevices         ? "Wrong device ID"
        : digits.full > 2                                         ? "Not supported Full arm mode"
        : digits.full == 2 && (digits.perimeterAnnex == 1 || digits.perimeterAnnex == 2)
            ? "No Full Annex/Perimeter combination available"
        : digits.partial > 3 && digits.partial != 9 ? "Not supported part arm mode"
        : digits.partial != 0 && digits.partial != 9 && (digits.perimeterAnnex == 1 || digits.perimeterAnnex == 2)
            ? "No Part Annex/Perimeter combination available"
            : nullptr;
    if (refusal != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", refusal);
        return;
    }
    // For actions on an existing detector the missing parts of the command are filled in from the
    // stored device. 999 is skipped because it names no single device.
    if (action != 1 && number <= kLastDetector) {
        const Devices_s *device = row(shm, kDetectors, static_cast<int>(number));
        if (known == nullptr) {
            type = device->deviceType;
            letter = static_cast<char>(rfDevTypeToPdePoseseDevType(device->localId, type));
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Update rf_deviceType to [0x%02X] intrusion type [%c]", type, letter);
        }
        // A modify with a different, nonzero serial number goes past this block unchanged, which
        // is how a detector is given a new serial number.
        if (serial == 0) {
            serial = device->serialNumber;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Update tempSerNum to [%04X]", serial);
        } else if ((action == 0 || action == 3) && serial != device->serialNumber) {
            // As the station's tools expect: consult and delete act on the
            // stored device whatever serial number came.
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The input serial number [%04X] was fixed to [%04X]", serial,
                       device->serialNumber);
            serial = device->serialNumber;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rf_deviceType %x", type);

    if (action == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_CONSULT");
        const uint32_t first = number == kAllDevices ? 1 : number;
        const uint32_t last = number == kAllDevices ? kLastDetector : number;
        // Number 0 fails n >= 1 at once, so nothing is sent and the status stays invalid. The same
        // holds for 999 when no detector is learned, because the status is set only when one is
        // found.
        for (uint32_t n = first; n >= 1 && n <= last; ++n) {
            const Devices_s *device = row(shm, kDetectors, static_cast<int>(n));
            if (learned(device)) {
                result.status = POSESO_STATUS_DONE;
                // The letter is worked out from the stored device, not taken from the command, so
                // a consult of all detectors reports each with its own letter.
                MESSENGER_SendPDEEvent(2, 0, n, rfDevTypeToPdePoseseDevType(device->localId, device->deviceType),
                                       kSerialAll, session);
            } else if (number != kAllDevices) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Rf detector id %d learn status is %d", static_cast<int>(n),
                           device != nullptr ? device->status._learned : 0);
            }
        }
        return;
    }
    if (action == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_ADD IN\n");
        // Perimeter arming is refused for the QMV family when adding; the check has to come before
        // the device is stored, as nothing here would remove it again.
        if ((type == RF_API_DEV_TYPE_QMV || type == RF_API_DEV_TYPE_QMVEP || type == RF_API_DEV_TYPE_QMVE) &&
            digits.perimeterAnnex == 2) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Type %d cannot be Perimeter Arm", static_cast<int>(type));
            return;
        }
        // A new device must bring a serial number, and 999 is refused here because it cannot name
        // a slot.
        if (serial == 0 || number > kLastDetector) {
            return;
        }
        if (number == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "0 - not device specified find empty one");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Id: %d - specified by back-end", static_cast<int>(number));
            // A slot chosen by the sender has to be free; an existing device is not replaced.
            if (row(shm, kDetectors, static_cast<int>(number))->status._learned != LEARNED_STATE_FREE) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Index not empty");
                return;
            }
        }
        // The call is given the number within the group, 0 to have a slot found, but returns a
        // global ID. Subtracting kDetectors gives back the detector number. The device starts as a
        // stub.
        const int32_t added = vtldb_addDevice(static_cast<int32_t>(number), serial, VTLDB_MANUFACTURER_VANTREL, type,
                                              LEARNED_STATE_STUB, 0);
        if (added < 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail adding a new device");
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Added device with Global ID : %d", static_cast<int>(added));
        // From here an add runs the same steps as a modify, and they also set the status and send
        // the event. Passing the action keeps the event marked as an add.
        modifyDetector(result, shm, action, static_cast<uint32_t>(added - kDetectors), letter, type, digits, serial,
                       session);
        return;
    }
    if (action == 2) {
        modifyDetector(result, shm, action, number, letter, type, digits, serial, session);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_DELETE: %d", static_cast<int>(number));
    const Devices_s *device = row(shm, kDetectors, static_cast<int>(number));
    // 999 ends here, so detectors are deleted one at a time. The serial number matches for an
    // existing device because it was replaced by the stored one above.
    if (number < 1 || number > kLastDetector || !learned(device) || device->serialNumber != serial) {
        return;
    }
    // These three letters go into the event as they were sent; any other is replaced by the letter
    // of the stored device. This must happen before the removal, since device points into the
    // shared memory.
    if (letter != '&' && letter != 'z' && letter != '_') {
        letter = static_cast<char>(rfDevTypeToPdePoseseDevType(device->localId, device->deviceType));
    }
    // Removal works on global IDs, hence the offset; the event below uses the plain detector
    // number.
    if (vtldb_removeDevice(kDetectors + number) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SHARED MEMORY ACCESS FAILED");
        return;
    }
    result.status = POSESO_STATUS_DONE;
    MESSENGER_SendPDEEvent(2, 3, number, static_cast<uint8_t>(letter), serial, session);
    notifyChange();
}

// ---- keypad tag readers and RF outputs ------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_PROGRAM_KEYPAD)
{
    // Malformed arguments answer with this status. Once they have all been checked it changes to
    // "refused", for requests that are well formed but cannot be carried out.
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t type = field(arguments, 1, 1);
    const uint32_t number = field(arguments, 2, 3);
    const uint32_t serial = serialField(arguments + 22);
    const uint32_t description = field(arguments, 30, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\n\rAction request:            %s, \n\rKeyPad Device type:        %s, \n\rDevice Number 000 or 999:  "
               "%d, \n\rDescription:               %s, \n\rDevice Serial Number:      %x, \n\r",
               actionName(action), keypadTypeName(type), static_cast<int>(number), descriptionName(description),
               serial);
    // A consult may carry any type, because there the type is only repeated in the event.
    if (type != kLq5Pic && type != kLq5Efm && action != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported keypad device type");
        return;
    }
    if (action > 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported action demand ");
        return;
    }
    // There is no "all" number for keypad readers, so each consult concerns one reader.
    if (number > kLastTagReader) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported keypad device id: %d", static_cast<int>(number));
        return;
    }
    // 1 and 2 have names for the log but are not accepted. 0 means no description was given.
    if (description != 0 && description != 3 && description != 4 && description != 9) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsupported device description: %d", static_cast<int>(description));
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    result.status = POSESO_STATUS_REFUSED;
    if (action == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_CONSULT");
        if (number == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported keypad device id");
            return;
        }
        // The existence check precedes the answer, because once sendNonConcatenatedUSM has run the
        // command can no longer be refused.
        if (!learned(row(shm, kTagReaders, static_cast<int>(number)))) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Keypad device with id %d does not exist", static_cast<int>(number));
            return;
        }
        sendNonConcatenatedUSM(session);
        result.status = POSESO_STATUS_OWN_ANSWER;
        MESSENGER_SendPUKEvent(2, 0, kTagReaders + number, kSerialAll, type, session);
        return;
    }
    if (action == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_ADD IN");
        // An add without a serial number is treated as a change to a reader that already exists,
        // reported with action 1. If the reader is not learned, modifyReader stops and the status
        // stays refused.
        if (serial == 0) {
            modifyReader(result, shm, action, type, number, description, session);
            return;
        }
        if (number == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "0 - not device specified find empty one");
        } else {
            const Devices_s *slot = row(shm, kTagReaders, static_cast<int>(number));
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Id: %d- was specified by back-end", static_cast<int>(number));
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Current learn status: %d", slot->status._learned);
            if (slot->status._learned != LEARNED_STATE_FREE) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Index not empty");
                // An occupied slot counts as a wrong argument, so the earlier status is put back
                // in place of "refused".
                result.status = POSESO_STATUS_INVALID_ARGUMENTS;
                return;
            }
        }
        // Both LQ5 variants are stored under the same device type; number 0 asks for a slot to be
        // found, and the result is a global ID.
        const int32_t added = vtldb_addDevice(static_cast<int32_t>(number), serial, VTLDB_MANUFACTURER_VANTREL,
                                              RF_API_DEV_TYPE_LQ5, LEARNED_STATE_STUB, 0);
        if (added < 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail adding device");
            return;
        }
        // The global ID indexes Devices directly, while the revision call needs the localId kept
        // there.
        const int localId = shm->Devices[added].localId;
        vtldb_setLq5Revision(localId, type == kLq5Efm ? 3 : 2);
        // The reader now exists, so the command is done even if a setting fails below. When
        // modifyReader succeeds it replaces this status with "own answer".
        result.status = POSESO_STATUS_DONE;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Added device received id : %d", static_cast<int>(added));
        modifyReader(result, shm, action, type, static_cast<uint32_t>(added - kTagReaders), description, session);
        return;
    }
    if (action == 2) {
        modifyReader(result, shm, action, type, number, description, session);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_DELETE: %d", static_cast<int>(number));
    const Devices_s *device = row(shm, kTagReaders, static_cast<int>(number));
    // Unlike with detectors, nothing is filled in from the stored device: the sender must give the
    // exact serial number, and a command without one removes nothing.
    if (type == 0 || number == 0 || !learned(device) || device->serialNumber != serial) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device to remove not in shared memory");
        return;
    }
    // The reader's settings are blanked before the device is removed. If that fails it is logged
    // and the removal still goes ahead.
    const tagreaders_tbl_t cleared{};
    if (vtldb_ModifyTagReaderDeviceInstance(&cleared, static_cast<int32_t>(number)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SHARED MEMORY ACCESS FAILED");
    }
    if (vtldb_removeDevice(kTagReaders + number) != 0) {
        return;
    }
    sendNonConcatenatedUSM(session);
    result.status = POSESO_STATUS_OWN_ANSWER;
    MESSENGER_SendPUKEvent(2, 3, kTagReaders + number, serial, type, session);
    notifyChange();
}

// Consults, adds and deletes RF outputs. Every device added here is a Danalock, reported as kind 1
// in a consult, and a modify is answered as invalid. Fields: action at 0, kind at 1, number at 2
// to 4, serial number at 22 to 29, mode at 30. The mode is checked for range and has no other
// effect.
POSESO_HANDLER(POSESO_CMD_LEARN_HOME_AUTOMATION_DEVICE)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    const uint32_t action = field(arguments, 0, 1);
    uint32_t kind = field(arguments, 1, 1);
    const uint32_t number = field(arguments, 2, 3);
    uint32_t serial = serialField(arguments + 22);
    const uint32_t mode = field(arguments, 30, 1);
    // A consult may carry any kind; the other actions take only 0 or 1.
    if (kind > 1 && action != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported intrusion device");
        return;
    }
    if (action > 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported action demand ");
        return;
    }
    if (mode > 6) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported action mode");
        return;
    }
    if (number > kLastRfOutput && number != kAllDevices) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong device ID");
        return;
    }
    if (action == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_CONSULT");
        if (number == 0) {
            return;
        }
        const uint32_t first = number == kAllDevices ? 0 : number;
        const uint32_t last = number == kAllDevices ? kLastRfOutput : number;
        for (uint32_t n = first; n <= last; ++n) {
            const Devices_s *device = row(shm, kRfOutputs, static_cast<int>(n));
            if (!learned(device)) {
                // When all outputs are listed, empty slots are passed over silently; a single
                // requested output that is missing is logged and leaves the status invalid.
                if (number != kAllDevices) {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Rf Output id %d learn status is %d", static_cast<int>(n),
                               device != nullptr ? device->status._learned : 0);
                }
                continue;
            }
            // Kind 0 means the sender does not know what the device is. A Danalock turns it into
            // 1, and any other type ends the consult.
            if (kind == 0) {
                if (device->deviceType != RF_API_DEV_TYPE_DANALOCK) {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not correct device type : %d",
                               static_cast<int>(device->deviceType));
                    return;
                }
                kind = 1;
            }
            result.status = POSESO_STATUS_DONE;
            MESSENGER_SendPHDEvent(2, 0, kind, n, kSerialAll, session);
        }
        return;
    }
    if (action == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_ADD IN\n");
        // The serial number is required, and 999 is refused here because it passed the general
        // range check.
        if (serial == 0 || number > kLastRfOutput) {
            return;
        }
        if (number == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "0 - not device specified find empty one");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Id: %d - specified by back-end", static_cast<int>(number));
            if (row(shm, kRfOutputs, static_cast<int>(number))->status._learned != LEARNED_STATE_FREE) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Index not empty");
                return;
            }
        }
        const int32_t added = vtldb_addDevice(static_cast<int32_t>(number), serial, VTLDB_MANUFACTURER_VANTREL,
                                              RF_API_DEV_TYPE_DANALOCK, LEARNED_STATE_STUB, 0);
        if (added < 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail adding a new device");
            // A device that is already stored counts as a wrong argument; every other failure of
            // the call is a refusal.
            result.status = added == VTLDB_ADD_DEVICE_EXISTS ? POSESO_STATUS_INVALID_ARGUMENTS : POSESO_STATUS_REFUSED;
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Added device with Global ID : %d", static_cast<int>(added));
        result.status = POSESO_STATUS_DONE;
        // The event carries the number within the group, so an output added with number 0 reports
        // the slot it was given.
        MESSENGER_SendPHDEvent(2, 1, kind, static_cast<uint32_t>(added - kRfOutputs), serial, session);
        notifyChange();
        return;
    }
    if (action == 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "not implemented");
        // Returns with the status still "invalid arguments", so the sender learns that nothing was
        // changed.
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_DELETE: %d", static_cast<int>(number));
    const Devices_s *device = row(shm, kRfOutputs, static_cast<int>(number));
    if (number < 1 || number > kLastRfOutput) {
        return;
    }
    // Without a serial number the command addresses whatever is stored in the slot, and the
    // comparison below then holds. One that is given must match exactly.
    if (serial == 0) {
        serial = device->serialNumber;
    }
    if (!learned(device) || device->serialNumber != serial) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device not exist or wrong serial number");
        return;
    }
    if (vtldb_removeDevice(kRfOutputs + number) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SHARED MEMORY ACCESS FAILED");
        return;
    }
    result.status = POSESO_STATUS_DONE;
    MESSENGER_SendPHDEvent(2, 3, kind, number, serial, session);
    notifyChange();
}

// ---- user interfaces ------------------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_PROGRAM_USER_INTERFACE)
{
    // Starts as done, the reverse of the handlers above, so every refusal below must set its own
    // status before it returns.
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Positions: action 0, user number 1 to 2, type 3, privilege 5 to 6, attendance 7, active 8,
    // colour 9 to 10, button functionality 11 to 12, and 25 characters of serial number or PIN
    // from 13. A key fob's 8-digit serial number is the tail of that text, from 30.
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t id = field(arguments, 1, 2);
    uint32_t type = field(arguments, 3, 1);
    const uint32_t privilege = field(arguments, 5, 2);
    const uint32_t attendance = field(arguments, 7, 1);
    const uint32_t activeFlag = field(arguments, 8, 1);
    const uint32_t colour = field(arguments, 9, 2);
    uint32_t functionality = field(arguments, 11, 2);

    // Type 0 asks for the type to be looked up from the stored user. The exception is a consult of
    // user 99, which means all users and so has no single type.
    if (type == 0 && !(action == 0 && id == 99)) {
        const userinterfaces_tbl_t *found = nullptr;
        for (const userinterfaces_tbl_t &u : shm->userInterfaces) {
            // Matches on the number stored in the row, and skips empty rows so that leftover
            // numbers in them do not count.
            if (present(u) && u.userInterfaces_id == id) {
                found = &u;
                break;
            }
        }
        if (found == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WRONG PARAMETER: User not present");
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        type = found->userInterfaces_type;
        // A KTZ tag is stored with the tag type and a flag, so the command's own type has to be
        // rebuilt from the two.
        if (found->userInterfaces_type == kUiTag && found->userInterfaces_tag_is_KTZ != 0) {
            type = kUiKtz;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "User Interfaces Index : %d ,  User Interfaces Type : %d", static_cast<int>(id),
                   static_cast<int>(type));
    }
    if (type > kUiKtz) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WRONG PARAMETER: Interface Type");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }

    // The serial number by type; a PIN user's PIN as its digits read as hexadecimal.
    uint64_t serial = 0;
    uint32_t pin = 0;
    const bool tag = type == kUiTag || type == kUiKtz;
    if (tag || type == kUiPin) {
        // strnlen keeps the read within the 25 characters of the field even when no terminator
        // follows.
        std::string text(arguments + 13, strnlen(arguments + 13, 25));
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        size_t start = text.find_first_not_of(' ');
        // Blanks are trimmed at both ends. A field of blanks becomes an empty text, which hexText
        // accepts as 0, and a modify then keeps the stored value.
        text = start == std::string::npos ? std::string() : text.substr(start);
        if (!hexText(text.data(), text.size(), serial)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Malformed serial number or PIN");
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        // A PIN is held twice: "1234" becomes serial 0x1234, which serves as the row's serial
        // number, and pin 1234, which goes into the PIN column.
        if (type == kUiPin) {
            bool digits = true;
            pin = 0;
            for (char c : text) {
                // A letter such as 'A' passed hexText but is caught here. The sum it spoils does
                // not matter, since the command is refused after the loop.
                digits = digits && std::isdigit(static_cast<unsigned char>(c));
                // Growth stops once the value passes 100000, so it stays at or below 1000009 and
                // 25 digits cannot overflow. Such a value is still above 9999 and is refused
                // further down.
                pin = pin > 100000 ? pin : pin * 10 + static_cast<uint32_t>(c - '0');
            }
            if (!digits) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Malformed serial number or PIN");
                result.status = POSESO_STATUS_INVALID_ARGUMENTS;
                return;
            }
        }
    } else if (type == kUiKeyFob) {
        // A malformed key fob serial number becomes 0, which a modify takes as "keep the fob's
        // present one".
        serial = serialField(arguments + 30);
    }
    if ((tag || type == kUiKeyFob) && !colourAllowed(colour)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid value for ColorCode parameter (ColorCode=%d).",
                   static_cast<int>(colour));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (type == kUiPin) {
        // For a PIN user the colour field is checked only for user 1, and only 0 and 98 are
        // accepted.
        if (id == 1 && colour != 0 && colour != 98) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Invalid value for ColorCode parameter (ColorCode=%d, allowed values: %d, %d).",
                       static_cast<int>(colour), 0, 98);
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        if (pin > 9999) {
            // The value only: it is not a PIN.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PIN Code should be 4 digits but received %d instead",
                       static_cast<int>(pin));
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
    }
    // Active and attendance share one coding: 1 is yes, 2 is no and 0 is not given. An add stores
    // 0 as no, while a modify keeps the stored flag.
    if (activeFlag > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WRONG PARAMETER: active");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (attendance > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WRONG PARAMETER: attendence\n");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    char shown[26] = "";
    // For a PIN user the text stays empty, because the raw field would put the PIN in the log.
    if (type != kUiPin) {
        std::snprintf(shown, sizeof shown, "%.25s", arguments + 13);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SN[%s] Priviledge [%d]", shown, static_cast<int>(privilege));
    // Without this check an add with no privilege would take the table's first row and be stored
    // with level 4.
    if (privilege == 0 && action == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WRONG PARAMETER: Privilege 0 for consult, modify by central or delete only");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // Also keeps the index into kPrivileges in range, so it must stay ahead of that lookup.
    if (privilege > 6) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WRONG PARAMETER: Priveledge 7-99 for future use");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const Privilege &p = kPrivileges[privilege];
    const uint8_t storedType = type == kUiKtz ? kUiTag : static_cast<uint8_t>(type);
    // The table has one column for both values: a PIN for PIN users, a colour for key fobs and
    // tags.
    const uint32_t pinOrColour = type == kUiPin ? pin : colour;
    const uint8_t active = activeFlag == 1 ? 1 : 0;
    const uint8_t attend = attendance == 1 ? 1 : 0;
    const uint64_t logged = type == kUiPin ? 0 : serial; // a PIN never reaches the log

    if (action == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "I4 poseso action: CONSULT");
        // Up to 32 the number is used directly as the row index, so the bound must hold before the
        // row is read.
        if (id <= static_cast<uint32_t>(kLastUser)) {
            if (!present(shm->userInterfaces[id])) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WRONG PARAMETER: User not present");
                result.status = POSESO_STATUS_REFUSED;
                return;
            }
            MESSENGER_SendPUIEvent(2, 0, id, &shm->userInterfaces[id], session);
        } else if (id == 99) {
            // User 99 lists users 1 to 31. With none present no event is sent and the status is
            // still done, unlike a detector consult.
            for (uint32_t user = 1; user <= 31; ++user) {
                if (present(shm->userInterfaces[user])) {
                    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PUI POSESE SEND FOR USER ID [%d]", static_cast<int>(user));
                    MESSENGER_SendPUIEvent(2, 0, user, &shm->userInterfaces[user], session);
                }
            }
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WRONG PARAMETER: device id");
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        }
        return;
    }

    if (action == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "I4 poseso action: ADD");
        // Tested before the user is stored, so a full key fob table leaves nothing behind to
        // remove.
        if (type == kUiKeyFob && shm->keyFobsCount >= MAX_KEYFOBS_DEVICES) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Can't add User Interface because reached max number of KeyFobs devices");
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        // 0 leaves the choice of a number to the database call. Otherwise only 2 to 31 may be
        // added; user 1 can be modified but not created here.
        if (id == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Add user interface: sn[%" PRIx64 "] type[%d] secLevel[%d] fullArm[%d] perimeter[%d] annex[%d] "
                       "active[%d] attendence[%d] pinCodeColor[%d]\n",
                       logged, static_cast<int>(storedType), p.level, p.fullArm, p.perimeter, p.annex, active, attend,
                       static_cast<int>(type == kUiPin ? 0 : colour));
        } else if (id >= 2 && id <= 31) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Add user interface: id[%d] sn[%" PRIx64 "] type[%d] secLevel[%d] fullArm[%d] perimeter[%d] "
                       "annex[%d] active[%d] attendence[%d] pinCodeColor[%d]\n",
                       static_cast<int>(id), logged, static_cast<int>(storedType), p.level, p.fullArm, p.perimeter,
                       p.annex, active, attend, static_cast<int>(type == kUiPin ? 0 : colour));
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Add user interface id[%d] fail. Illegal parameter\n", static_cast<int>(id));
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        if (type == kUiKeyFob) {
            // 99 means "not in use" and becomes 11 for a new fob, since one of the two real values
            // has to be stored.
            if (functionality == 99) {
                functionality = 11;
            }
            if (functionality != 11 && functionality != 12) {
                // Checked before anything is stored: nothing to undo.
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                           "User interface added, but related KeyFob has a wrong buttonFunctionality = %d",
                           static_cast<int>(functionality));
                result.status = POSESO_STATUS_INVALID_ARGUMENTS;
                return;
            }
        }
        const int32_t added =
            vtldb_addUserInterface(static_cast<int32_t>(id), serial, storedType, p.level, p.fullArm, p.perimeter,
                                   p.annex, active, attend, pinOrColour, tag ? 1 : 0, 0, 0, 0, 0, 0, 0);
        // A positive result is the number of the new user, which all later steps use instead of
        // the requested one because that may have been 0.
        if (added < 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Add user interface fail [%d]\n", static_cast<int>(added));
            result.status = added == -2 ? kStatusDuplicated : uint32_t{POSESO_STATUS_INVALID_ARGUMENTS};
            return;
        }
        if (type == kUiKeyFob) {
            // A key fob needs two entries, a user interface and an RF device. Number 0 has a free
            // slot found for the device.
            const int32_t device = vtldb_addDevice(0, static_cast<uint32_t>(serial), VTLDB_MANUFACTURER_VANTREL,
                                                   RF_API_DEV_TYPE_UX3, LEARNED_STATE_STUB, 0);
            if (device < 1) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "User interface added, but related KeyFob device adding failed");
                // The user is taken out again, so a key fob user does not remain without its
                // device.
                vtldb_removeUserInterface(added, storedType);
                result.status = POSESO_STATUS_REFUSED;
                return;
            }
            // The global ID less the group offset is the fob's slot, the same slot number that
            // keyFobSlotOf returns.
            vtldb_SetKeyFobPartArmScenario(static_cast<uint8_t>(functionality),
                                           static_cast<uint8_t>(device - KEYFOBS_GLOBAL_ID_OFFSET));
        }
        if (type == kUiKtz) {
            // The limit is tested only after the user has been stored, so reaching it means
            // removing that user again.
            if (vtldb_getPlimsots(nullptr, nullptr) >= MAX_PLIMSOT_TAGS) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                           "POSESE I4 : can't add a new KTZ tag %016" PRIX64 " : Max number (%d) reached.", serial,
                           MAX_PLIMSOT_TAGS);
                vtldb_removeUserInterface(added, storedType);
                result.status = kStatusFull;
                return;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESE I4 : requesting KTZ KEY for a new tag KTZ %016" PRIX64, serial);
            // The database call above stored a plain tag; this marks it as KTZ. The key request
            // follows with the new user's number.
            vtldb_setTagAsKTZ(added);
            requestKtzKey(serial, static_cast<uint32_t>(added));
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Add user interface success [%d]\n", static_cast<int>(added));
        // No event is sent here for a KTZ tag, whose key has only just been requested.
        if (type != kUiKtz) {
            MESSENGER_SendPUIEvent(2, 1, static_cast<uint32_t>(added), &shm->userInterfaces[added], session);
        }
        notifyChange();
        return;
    }

    if (action == 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "I4 poseso action: MODIFY");
        // The range test must stay first, as it guards the array access after it.
        if (id > static_cast<uint32_t>(kLastUser) || !present(shm->userInterfaces[id])) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid device id %d", static_cast<int>(id));
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        const userinterfaces_tbl_t &stored = shm->userInterfaces[id];
        // A privilege, active flag or attendance of 0 means "not given", so the stored value is
        // carried over into the call, which writes every column.
        const uint8_t level = privilege == 0 ? stored.userInterfaces_securityLevel : p.level;
        const uint8_t newActive = activeFlag == 0 ? stored.userInterfaces_active : active;
        const uint8_t newAttendance = attendance == 0 ? stored.userInterfaces_attendance : attend;
        uint32_t newPinOrColour = pinOrColour;
        // A colour of 0, or a PIN user's empty PIN field, keeps what is stored:
        // an empty field must not become PIN 0 under the old serial number.
        if ((type != kUiPin && colour == 0) || (type == kUiPin && serial == 0)) {
            newPinOrColour = stored.userInterfaces_pinCodeColor;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Modify user interface sn[%" PRIx64 "] type[%d] secLevel[%d] fullArm[%d] perimeter[%d] annex[%d]\n",
                   logged, static_cast<int>(storedType), level, p.fullArm, p.perimeter, p.annex);
        // Tags and key fobs may not have level 0, which is what privilege 1 gives, and a key fob
        // may not have level 6. The test uses the resulting level, so it also covers a stored
        // level that was carried over.
        if (((tag || type == kUiKeyFob) && level == 0) || (type == kUiKeyFob && level == 6)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modify user interface id[%d] fail. Illegal parameter\n",
                       static_cast<int>(id));
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        // These remember the fob's slot and old serial number, so the device can be put back if
        // the user row is then refused.
        int slot = 0;
        uint64_t previousSerial = 0;
        bool serialChanged = false;
        // The fob's device is changed before the user row, because the row takes its serial number
        // from the device afterwards.
        if (type == kUiKeyFob) {
            slot = keyFobSlotOf(shm, id);
            bool ok = slot != 0;
            // 0 and 99 leave the fob's scenario as it is and the modify goes on; only 11 and 12
            // are written, and other values fail the command.
            if (ok && (functionality == 0 || functionality == 99)) {
                VTLLOG_EXT(
                    VTLLOG_LEVEL_WARNING,
                    "We have received not in use value for button functionality/scenario_id, not applying the value");
            } else if (ok && (functionality == 11 || functionality == 12)) {
                ok = vtldb_SetKeyFobPartArmScenario(static_cast<uint8_t>(functionality), static_cast<uint8_t>(slot)) ==
                     0;
            } else if (ok) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Try to modify KeyFob with an unsupported buttonFunctionality = %d",
                           static_cast<int>(functionality));
                ok = false;
            }
            if (ok && serial != 0) {
                // Has to be read before the call below overwrites it; it is the only copy
                // available for the undo.
                previousSerial = shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + slot].serialNumber;
                if (vtldb_SetKeyFobSerialNumber(serial, slot) == 0) {
                    serialChanged = true;
                    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                               "Updated the keyfob, updated serial_number=[%" PRIx64 " ] ,rfInd= %d", serial, slot);
                } else {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to update Keyfob serial number in table key_fobs");
                    ok = false;
                }
            }
            if (!ok) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modify user interface: Keyfob failed for id [%d] SN [%" PRIx64 "]\n",
                           static_cast<int>(id), serial);
                result.status = POSESO_STATUS_INVALID_ARGUMENTS;
                return;
            }
            // Read back from the device even when no new serial number came, so that user and fob
            // end up with the same one.
            serial = shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + slot].serialNumber;
        }
        // Reached with 0 by a tag or PIN user whose field was empty. For the PIN user it goes with
        // the stored PIN kept above, so the two forms still belong together.
        if (serial == 0) {
            serial = stored.userInterfaces_serialNumber;
        }
        const int32_t modified =
            vtldb_modifyUserInterface(static_cast<int32_t>(id), serial, storedType, level, p.fullArm, p.perimeter,
                                      p.annex, newActive, newAttendance, newPinOrColour);
        if (modified != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Modify user interface fail [%d]\n", static_cast<int>(modified));
            result.status = modified == -2 ? kStatusDuplicated : uint32_t{POSESO_STATUS_INVALID_ARGUMENTS};
            // The user row kept its old serial number, so the fob's device is given its old one
            // back to match.
            if (serialChanged) {
                vtldb_SetKeyFobSerialNumber(previousSerial, slot);
            }
            return;
        }
        notifyChange();
        // Sent after the write and read from the live row, so the event reports what is now
        // stored.
        MESSENGER_SendPUIEvent(2, 2, id, &shm->userInterfaces[id], session);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Modify user interface success [%d]\n", static_cast<int>(id));
        return;
    }

    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "I4 poseso action: DELETE");
    // User 1 cannot be deleted, and the bounds also protect the array access below.
    if (id < 2 || id > 31) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Delete user interface id[%d] fail. Illegal parameter\n", static_cast<int>(id));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // A copy, not a reference: the event at the end describes the user after the row has been
    // removed.
    const userinterfaces_tbl_t copy = shm->userInterfaces[id];
    // The key fob devices are found before the interface that links them goes.
    int slots[MAX_KEYFOBS_DEVICES] = {};
    int slotCount = 0;
    if (type == kUiKeyFob) {
        // Collects every slot linked to the user, where keyFobSlotOf stops at the first. The array
        // has room for all of them, so slotCount cannot run past its end.
        for (int slot = 1; slot <= MAX_KEYFOBS_DEVICES; ++slot) {
            if (learned(row(shm, KEYFOBS_GLOBAL_ID_OFFSET, slot)) && shm->keyFobs[slot].keyfobs_user_userId == id) {
                slots[slotCount++] = slot;
            }
        }
    }
    // If the interface cannot be removed the handler stops here and the fob devices stay in place.
    if (vtldb_removeUserInterface(static_cast<int32_t>(id), storedType) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Delete user interface fail [%d]\n", static_cast<int>(id));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    for (int i = 0; i < slotCount; ++i) {
        const int globalId = KEYFOBS_GLOBAL_ID_OFFSET + slots[i];
        // Tested again because the slots were collected before the interface was removed; a device
        // that is no longer learned is not removed a second time.
        if (learned(&shm->Devices[globalId])) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Deleting UX3 with index [%d] and SN [%04X]", slots[i],
                       shm->Devices[globalId].serialNumber);
            vtldb_removeDevice(static_cast<uint32_t>(globalId));
        }
    }
    notifyChange();
    MESSENGER_SendPUIEvent(2, 3, id, &copy, session);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Deleting user interface success [%d]\n", static_cast<int>(id));
}
