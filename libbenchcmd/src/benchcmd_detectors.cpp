// Bench commands of the detectors, the wireless sirens and the cameras:
// magnet or shock use, zone arm types and partitions, RF signal capture per
// family, a Zurk's radio key; siren tests; clips, video profiles, the flash,
// the clip files and the video server.
#include "benchcmd.h"

#include "boardenv.h"
#include "common_vtl.h"
#include "db_PanelConfig.h"
#include "db_RfDetectors.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "shmem_reports.h"
#include "shmem_status.h"
#include "vtlutils_strings.h"

#include <cstring>
#include <dirent.h>
#include <string>

namespace {

// The volume is parsed as hex, so a typed "10" arrives as 0x10, which is 16 in decimal. Writing 10
// here would stop the progressive volume from being recognised.
constexpr uint8_t kWylProgressive = 0x10;
// Goes into every request that wylCommand builds, whatever the command.
constexpr uint8_t kWylDuration = 2;
// Two hex characters make one byte, so 32 characters stand for a key of 16 bytes. This has to stay
// in step with RF_DETECTOR_ENCRYPT_KEY_SIZE, since TEST_PG90_SET_ZURK_KEY checks both.
constexpr size_t kZurkKeyChars = 32;
constexpr size_t kMaxVideoServerLength = 100;
constexpr const char *kPhotoFolder = "/customapps/photos/";
constexpr const char *kClipPrefix = "VIDEOFILE";
// The highest legal profile id. TEST_PG90_PRINT_VIDEO_PROFILE uses the id directly as an index
// into the shared profile table, so this must not exceed the table's last index.
constexpr uint32_t kVideoProfiles = 11;

// The detector of a bench number (1 to 128): its device row and record.
struct Detector {
    uint32_t number = 0;
    // row and record are set together by detectorOf or both stay null, so testing one of them
    // covers both. They point into shared memory and are not copies, so a later read through them
    // sees later updates.
    const Devices_s *row = nullptr;
    const rfdetectors_tbl_t *record = nullptr;
    // Works on a detector that was not found, where it answers false. The three methods below
    // dereference their pointer unchecked and may be called only once record is known to be
    // non-null.
    bool isLearned() const { return row != nullptr && row->status._learned == LEARNED_STATE_LEARNED; }
    bool magnet() const { return record->rfDetectors_magnetParams_magnet != 0; }
    bool shock() const { return record->rfDetectors_magnetParams_shock != 0; }
    bool trux() const { return row->deviceType == RF_API_DEV_TYPE_TRUX; }
};

Detector detectorOf(uint32_t number)
{
    Detector d;
    d.number = number;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Number 0, a number above the maximum and absent shared memory all leave both pointers null,
    // and callers report each of them as an invalid ID.
    if (shm != nullptr && number >= 1 && number <= MAX_RF_DETECTORS_DEVICES) {
        // The device table is shared with other kinds of device, so detectors start at an offset
        // there, while the detector table is indexed by the number itself. Number 1 is
        // Devices[RFDETECTORS_GLOBAL_ID_OFFSET + 1] and detectors[1].
        d.row = &shm->Devices[RFDETECTORS_GLOBAL_ID_OFFSET + number];
        d.record = &shm->detectors[number];
    }
    return d;
}

// SET_RFD_MODE's and SET_RFD_PARTITION's detector and zone checks; the
// zone's record to change, or null after the refusal.
const zoneMode_s *zoneToChange(benchcmd::Call &call, const Detector &d, bool second)
{
    // This has to come first: the tests below read through the detector's pointers.
    if (d.record == nullptr) {
        call.refuse(TEST_ILLEGAL_PARAM, "%u : invalid RF detecor ID", d.number);
        return nullptr;
    }
    if (!d.isLearned()) {
        call.refuse(TEST_ILLEGAL_PARAM, "RF detector %u is not learn and activated.", d.number);
        return nullptr;
    }
    // The second zone belongs to the shock sensor, so it can be changed only while shock is
    // switched on.
    if (second && !d.shock()) {
        call.refuse(TEST_ILLEGAL_PARAM, "Can't update shock cfg because the device is not configured as shock.");
        return nullptr;
    }
    // Only a TRUX is held to its magnet setting here; on other types the first zone can be changed
    // whatever that setting says.
    if (!second && d.trux() && !d.magnet()) {
        call.refuse(TEST_ILLEGAL_PARAM, "Can't update magnet cfg because the device is not configured as magnet.");
        return nullptr;
    }
    // Points at the live record. Callers copy it, change the copy and hand that to storeZone.
    return second ? &d.record->zoneMode2 : &d.record->zoneMode;
}

// The line's detector and zone (its first two parameters) with their checks.
const zoneMode_s *zoneOfLine(benchcmd::Call &call, int count, Detector &d, bool &second)
{
    // The count is tested before a parameter is read. After a wrong count, d and second keep the
    // values the caller gave them.
    if (!call.exactly(count, TEST_NOT_ENOUGH_PARAMS)) {
        return nullptr;
    }
    d = detectorOf(benchcmd::dec(call.param(0), 3));
    // A true digit selects the second zone (zoneMode2), a false one the first.
    second = benchcmd::dig(call.param(1));
    return zoneToChange(call, d, second);
}

uint32_t storeZone(const Detector &d, bool second, const zoneMode_s &zone)
{
    const int32_t id = static_cast<int32_t>(d.number);
    // The shared record is const here, so changes go through the database call of the chosen zone.
    // The whole zone is handed over, so the caller must fill every field; nonzero means that the
    // store failed.
    return second ? vtldb_updateRfDetectorZoneMode2(id, zone) : vtldb_updateRfDetectorZoneMode(id, zone);
}

const char *flag(uint8_t on, const char *name)
{
    // An unset flag gives an empty text and not a missing argument, so the separators in the
    // replies stay in place.
    return on != 0 ? name : "";
}

// Common body of the start, stop, chime and mode commands, which differ only in the command and
// siren type they pass. Success adds no reply text.
void wylCommand(benchcmd::Call &call, uint8_t command, uint8_t sirenType)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // The fields are set by position, so their order must follow the struct's declaration. The
    // siren number is parsed as hex: "10" addresses number 16.
    const S_Periphd_SirenRequestCmd_tag request{
        RF_API_DEV_TYPE_WYL, static_cast<uint8_t>(benchcmd::hex(call.param(0), 2)), command, 0, sirenType,
        kWylDuration};
    const int rc =
        benchcmd::publish(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, &request, sizeof request, benchcmd::kWylSender);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WYL: Test Send Siren Command failed, %d\r\n", rc);
    }
}

// The signal-capture flag of a family name; null for no family.
uint8_t *captureFlag(panelParameters_s &p, const char *family)
{
    // Pairs a family name with a pointer to member, so one table serves whichever
    // panelParameters_s the caller passes in.
    struct Row {
        const char *name;
        uint8_t panelParameters_s::*flag;
    };
    static const Row kRows[] = {
        {"Qmv", &panelParameters_s::panel_log_captureQmvSignals},
        {"Lq5", &panelParameters_s::panel_log_captureLq5Signals},
        {"Magnet", &panelParameters_s::panel_log_captureMagnetSignals},
        {"Qmve", &panelParameters_s::panel_log_captureQmveSignals},
        {"Qmvep", &panelParameters_s::panel_log_captureMefaSignals},
        {"Zurk", &panelParameters_s::panel_log_captureZurkSignals},
        {"Fog", &panelParameters_s::panel_log_captureFogSignals},
        {"Z9MagnetShock", &panelParameters_s::panel_log_captureZ9MagnetShockSignals},
        {"Wyl", &panelParameters_s::panel_log_captureWylSignals},
        {"Cvo", &panelParameters_s::panel_log_captureCvoSignals},
        {"Jy2", &panelParameters_s::panel_log_captureJy2Signals},
        {"Jy3", &panelParameters_s::panel_log_captureJy3Signals},
        {"Jy5", &panelParameters_s::panel_log_captureJy5Signals},
        {"Danalock", &panelParameters_s::panel_log_captureDanalockSignals},
    };
    for (const Row &row : kRows) {
        // The whole name must match, including case: "Qmv" does not find the "Qmve" row, and "qmv"
        // finds none.
        if (std::strcmp(row.name, family) == 0) {
            // The result points into the caller's struct. Writing through it changes that struct
            // alone, and it is valid only as long as the struct is.
            return &(p.*row.flag);
        }
    }
    return nullptr;
}

} // namespace

// ---- Sirens -------------------------------------------------------------------------------------------

BENCH_COMMAND(TEST_PG90_TEST_WYL)
{
    if (!call.exactly(2, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint8_t siren = static_cast<uint8_t>(benchcmd::hex(call.param(0), 2));
    const uint32_t volume = benchcmd::hex(call.param(1), 2);
    // Both ends of the range are legal, and so is the progressive mark; 0 and 4 are refused, and
    // nothing is sent.
    if ((volume < 1 || volume > 3) && volume != kWylProgressive) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid parameter %u! Valid siren volume is 1 - 3 and 10 (progressive) ",
                   volume);
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    // Progressive goes out as volume 0. A typed 0 was refused above, so a 0 in the second byte can
    // only stand for progressive. A line "05 10" sends the bytes 5 and 0.
    const uint8_t request[2] = {siren, static_cast<uint8_t>(volume == kWylProgressive ? 0 : volume)};
    benchcmd::publish(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_SIREN_TEST_CMD, request, sizeof request,
                      benchcmd::kTestSender);
}

BENCH_COMMAND(TEST_PG90_START_WYL)
{
    // Start and chime send the same start command; only the siren type, 1 here and 5 for the
    // chime, tells them apart.
    wylCommand(call, SIREN_COMMAND_START, 1);
}

BENCH_COMMAND(TEST_PG90_STOP_WYL)
{
    wylCommand(call, SIREN_COMMAND_STOP, 0);
}

BENCH_COMMAND(TEST_PG90_START_CHIME_WYL)
{
    wylCommand(call, SIREN_COMMAND_START, 5);
}

BENCH_COMMAND(TEST_PG90_OPERATION_MODE_WYL)
{
    wylCommand(call, SIREN_COMMAND_OPERATION_MODE, 0);
}

BENCH_COMMAND(TEST_PG90_SERVICE_MODE_WYL)
{
    wylCommand(call, SIREN_COMMAND_SERVICE_MODE, 0);
}

BENCH_COMMAND(TEST_PG90_COMMAND_ALL_SIRENS)
{
    if (!call.atLeast(1)) {
        return;
    }
    const uint32_t command = benchcmd::dec(call.param(0), 2);
    // The typed number itself becomes the message id on the sirens topic, and the message has no
    // payload.
    benchcmd::publish(TOPIC_MULTICAST_SIRENS_TOPIC, static_cast<uint16_t>(command), nullptr, 0);
    call.say("Command %u sent to dev_mgr", command);
}

// ---- Detector settings -----------------------------------------------------------------------------

BENCH_COMMAND(TEST_PG90_SET_MAGNET_CAP)
{
    if (!call.exactly(3, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const Detector d = detectorOf(benchcmd::dec(call.param(0), 3));
    // A null record covers a number out of range as well as absent shared memory. It is tested
    // apart from isLearned so that the two refusals can differ.
    if (d.record == nullptr) {
        call.refuse(TEST_ILLEGAL_PARAM, "%u : invalid RF detecor ID", d.number);
        return;
    }
    if (!d.isLearned()) {
        call.refuse(TEST_ILLEGAL_PARAM, "RF detector ID %s does not exist.", call.param(0));
        return;
    }
    const uint8_t magnet = benchcmd::dig(call.param(1)) ? 1 : 0;
    const uint8_t shock = benchcmd::dig(call.param(2)) ? 1 : 0;
    // Both settings are written in one call, so the line has to give both even when only one
    // changes. "5 1 0" makes detector 5 magnet only, and its reply reads "(MAGNET, )".
    if (vtldb_updateRfDetectorMode(static_cast<int32_t>(d.number), magnet, shock) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say("RfDetector ID %s set as (%s, %s) - You need to reset the device to trigger configuration\n",
             call.param(0), flag(magnet, "MAGNET"), flag(shock, "SHOCK"));
}

BENCH_COMMAND(TEST_PG90_SET_RFD_MODE)
{
    Detector d;
    bool second = false;
    // The helper has already answered when it returns null, so the command only has to leave.
    const zoneMode_s *current = zoneOfLine(call, 3, d, second);
    if (current == nullptr) {
        return;
    }
    const uint32_t armType = benchcmd::digit(call.param(2));
    // One range test covers all the arm types, which relies on the enum running without gaps from
    // IMMEDIATE to WALK_THROUGH.
    if (armType < E_DEVICE_ARM_TYPE_IMMEDIATE || armType > E_DEVICE_ARM_TYPE_WALK_THROUGH) {
        call.refuse(TEST_ILLEGAL_PARAM, "%u : invalid RF detector mode", armType);
        return;
    }
    // storeZone takes a whole zone, so the work starts from a copy of the current one; this keeps
    // the partition flags while the arm type changes.
    zoneMode_s zone = *current;
    zone.mode_hours24DirectEntryexitWalkThrough = static_cast<uint8_t>(armType);
    if (storeZone(d, second, zone) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    // The arm types now in force, as the shared record holds them.
    call.say("Device RF-ID %u mode is now ", d.number);
    // Zone 1 is also shown when neither setting is on, so the reply names at least one zone.
    // Magnet and shock together show both zones, and shock alone shows only Zone 2.
    if (d.magnet() || !d.shock()) {
        call.add(" %s (Zone 1) ",
                 stringFromDEVICE_ARM_TYPE_E(d.record->zoneMode.mode_hours24DirectEntryexitWalkThrough));
    }
    if (d.shock()) {
        call.add(" %s (Zone 2)",
                 stringFromDEVICE_ARM_TYPE_E(d.record->zoneMode2.mode_hours24DirectEntryexitWalkThrough));
    }
}

BENCH_COMMAND(TEST_PG90_SET_RFD_PARTITION)
{
    Detector d;
    bool second = false;
    // Seven parameters: the detector, the zone and one digit for each of the five partition flags.
    const zoneMode_s *current = zoneOfLine(call, 7, d, second);
    if (current == nullptr) {
        return;
    }
    // The copy keeps the zone's arm type. The flags are changed on it first and checked
    // afterwards, so a refusal below leaves the stored zone as it was.
    zoneMode_s zone = *current;
    zone.scenario_full = benchcmd::dig(call.param(2)) ? 1 : 0;
    zone.scenario_scenario1 = benchcmd::dig(call.param(3)) ? 1 : 0;
    zone.scenario_scenario2 = benchcmd::dig(call.param(4)) ? 1 : 0;
    zone.scenario_perimetral = benchcmd::dig(call.param(5)) ? 1 : 0;
    zone.scenario_annex = benchcmd::dig(call.param(6)) ? 1 : 0;
    // The test looks at the detector's shock setting and not at the zone chosen, so it applies to
    // changes of either zone.
    if (d.shock() && zone.scenario_perimetral != 0) {
        call.refuse(TEST_ILLEGAL_PARAM, "A magnet configured as shock can't be in perimetral.");
        return;
    }
    // zoneToChange lets any detector with shock on reach its second zone; for partitions the type
    // must be TRUX as well. The refusal prints the actual type in hex.
    if (second && !d.trux()) {
        call.refuse(TEST_ILLEGAL_PARAM, "Can't update the shock cfg of the device %s of type %0X.", call.param(0),
                    d.row->deviceType);
        return;
    }
    if (storeZone(d, second, zone) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    // Unset flags leave their place empty: the digits 1 0 1 0 0 for the first zone print as
    // (FULL,,NIGHT,,) in ZONEMODE, and the second zone ends in ZONEMODE2.
    call.say("Device RF-ID %s partitions set to (%s,%s,%s,%s,%s) in ZONEMODE%s\n", call.param(0),
             flag(zone.scenario_full, "FULL"), flag(zone.scenario_scenario1, "DAY"),
             flag(zone.scenario_scenario2, "NIGHT"), flag(zone.scenario_perimetral, "PERIMETER"),
             flag(zone.scenario_annex, "ANNEX"), second ? "2" : "");
}

BENCH_COMMAND(TEST_PG90_DEVICE_LOG_RF)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to get shmem\r\n");
        call.status(TEST_FAILURE);
        return;
    }
    if (!call.exactly(2, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const bool enable = std::strcmp(call.param(0), "enable") == 0;
    // enable is false for "disable" and for an unknown word alike, so the second comparison is
    // needed to tell them apart.
    if (!enable && std::strcmp(call.param(0), "disable") != 0) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: param 1 must be either 'enable' or 'disable'.\n", call.exported);
        return;
    }
    // The update takes the complete parameter set, so it is copied, one flag is changed and the
    // whole is written back. captureFlag must be given this copy, because the shared set is const.
    panelParameters_s parameters = shm->panelParameters;
    uint8_t *capture = captureFlag(parameters, call.param(1));
    if (capture == nullptr) {
        call.refuse(TEST_ILLEGAL_PARAM,
                    "%s: param 2 must be a device type (Qmv, Lq5, Magnet, Qmve, Mefa, Zurk, Fog, Z9MagnetShock, Wyl, "
                    "Cvo, Jy2, Jy3, Danalock), unknown %s.\n",
                    call.exported, call.param(1));
        return;
    }
    *capture = enable ? 1 : 0;
    if (vtldb_updatePanelParametersConfiguration(&parameters) != 0) {
        call.status(TEST_FAILURE);
    }
}

// The key reaches libstore only; it is never logged.
BENCH_COMMAND(TEST_PG90_SET_ZURK_KEY)
{
    if (!call.exactly(2, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    uint8_t key[RF_DETECTOR_ENCRYPT_KEY_SIZE] = {};
    // The length is tested first, so the conversion runs only on exactly 32 characters. It must
    // then fill the whole key; a shorter result is refused too.
    if (std::strlen(call.param(1)) != kZurkKeyChars ||
        vtlutils_hexStringToBinary(call.param(1), key, sizeof key, false) != static_cast<int>(sizeof key)) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: received Wrong Key Length\n", call.exported);
        return;
    }
    const uint32_t detector = benchcmd::dec(call.param(0), 3);
    if (vtldb_ModifyEncryptKeyDeviceInstance(static_cast<int32_t>(detector), key) != 0) {
        call.status(TEST_FAILURE);
    }
    // A failed store does not return early, so the key is cleared from the stack after either
    // outcome.
    std::memset(key, 0, sizeof key);
}

// ---- Cameras ------------------------------------------------------------------------------------------

BENCH_COMMAND(TEST_PG90_TAKE_VIDEO)
{
    if (!call.exactly(2, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // Three 32-bit words in a fixed order: the two typed numbers, then a constant 1.
    const uint32_t request[3] = {benchcmd::dec(call.param(0), 3), benchcmd::dec(call.param(1), 3), 1};
    benchcmd::publish(TOPIC_DEVICE_MANAGER, PERIPHD_TAKE_VIDEO, request, sizeof request);
}

BENCH_COMMAND(TEST_PG90_CHANGE_VIDEO_PROFILE)
{
    if (!call.exactly(6, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t id = benchcmd::dec(call.param(0), 2);
    const uint32_t pictures = benchcmd::dec(call.param(1), 2);
    const uint32_t interval = benchcmd::dec(call.param(2), 4);
    const uint32_t resolution = benchcmd::dec(call.param(3), 1);
    const uint32_t quality = benchcmd::dec(call.param(4), 2);
    const uint32_t qmvepProfile = benchcmd::dec(call.param(5), 1);
    // All limits are inclusive and are checked on the 32-bit values, before the casts below narrow
    // them. An interval of 1000 fits the 16 bits it is given, but a typed number beyond a field's
    // width would otherwise wrap to a different value. The refusal sets only the status, so it
    // does not tell which value was wrong.
    if (id < 1 || id > kVideoProfiles || pictures < 1 || pictures > 10 || interval < 400 || interval > 1000 ||
        resolution < 3 || resolution > 6 || qmvepProfile > 8 || quality > 19) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    if (updateVideoProfile(id, static_cast<uint8_t>(pictures), static_cast<uint16_t>(interval),
                           static_cast<uint8_t>(resolution), static_cast<uint8_t>(quality),
                           static_cast<uint8_t>(qmvepProfile)) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say(" videoProfileId=%u \n numberOfPictures=%u \n interval=%u \n resolution=%u \n quality=%u \n "
             "qmvepProfile=%u \n",
             id, pictures, interval, resolution, quality, qmvepProfile);
}

BENCH_COMMAND(TEST_PG90_CHANGE_CAMERA_FLASH_MODE)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t mode = benchcmd::dec(call.param(0), 1);
    // Modes 0, 1 and 2 are accepted.
    if (mode >= 3) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    if (vtldb_updateQmvepFlash(static_cast<uint8_t>(mode)) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say(" Camera flash Mode=%u \n", mode);
}

BENCH_COMMAND(TEST_PG90_PRINT_VIDEO_PROFILE)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t id = benchcmd::dec(call.param(0), 2);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The id is checked before the memory, so a wrong id is reported as such even when shared
    // memory is absent.
    if (id < 1 || id > kVideoProfiles) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    if (shm == nullptr) {
        call.status(TEST_FAILURE);
        return;
    }
    // The id is the index, with nothing subtracted: profile 1 sits at videoProfiles[1].
    const videoprofiles_tbl_t &p = shm->videoProfiles[id];
    call.say(" videoProfileId=%u \n numberOfPictures=%d \n interval=%d \n resolution=%d \n quality=%d \n", id,
             p.videoProfiles_qmve_numberOfPicturePerSet, p.videoProfiles_qmve_intervalBetweenPictures,
             p.videoProfiles_qmve_resolution, p.videoProfiles_qmve_quality);
    // Has to follow say, which fills the buffer. The text is passed as an argument to "%s", so a
    // percent sign in it could not act as a format.
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "%s", call.replyBuffer);
}

BENCH_COMMAND(TEST_PG90_VIDEO_NAME)
{
    if (call.count != 0) {
        // This one answers status 0.
        call.exactly(0);
        // Has to come after exactly, so that this status is the one that stands.
        call.status(0);
        return;
    }
    DIR *folder = opendir(boardenv::path(kPhotoFolder).c_str());
    if (folder == nullptr) {
        call.refuse(TEST_FAILURE, "%s: cannot open %s\n", call.exported, kPhotoFolder);
        return;
    }
    // Sent once the whole folder was read: a folder read in part is no list.
    std::vector<std::string> clips;
    const int read = boardenv::readFolder(folder, kPhotoFolder, [&clips](const struct dirent &entry) {
        if (std::strncmp(entry.d_name, kClipPrefix, std::strlen(kClipPrefix)) == 0) {
            // The name is copied into a string because the directory entry's storage may be reused
            // by the next read. Entries without the prefix are passed over.
            clips.emplace_back(entry.d_name);
        }
        return true;
    });
    // Closed before the result is looked at, so the failure path does not leak the folder handle.
    closedir(folder);
    if (read != 0) {
        call.refuse(TEST_FAILURE, "%s: cannot read %s\n", call.exported, kPhotoFolder);
        return;
    }
    for (const std::string &clip : clips) {
        // Each name goes out as a text of its own with the line break in front. A folder without
        // clips sends no text.
        benchcmd::sendText(("\n" + clip).c_str());
    }
}

BENCH_COMMAND(TEST_PG90_SET_VIDEO_SERVER)
{
    if (!call.atLeast(2)) {
        return;
    }
    const char *address = call.param(0);
    // Parsed as hex, in line with the 0x form in which it is printed back: "1F" is 31 and shows as
    // 0x1f.
    const uint32_t dialers = benchcmd::hex(call.param(1), 2);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "New Video server address (%s) DialersNumber = [0x%02x]", address, dialers);
    const size_t length = std::strlen(address);
    // An address of exactly 100 characters is still accepted; one of 101 is refused before
    // anything is stored.
    if (length > kMaxVideoServerLength) {
        call.refuse(TEST_ILLEGAL_PARAM,
                    "Invalid Video server address (%s). Length is %ld bigger than DIALERS_MAX_IPORDOMAIN_LEN.\n",
                    address, static_cast<long>(length));
        return;
    }
    if (vtldb_updateVideoServerAddress(address, dialers) != 0) {
        call.status(TEST_FAILURE);
    }
    call.say("New Video server address (%s) DialersNumber = [0x%02x]\n", address, dialers);
}
