// Single settings of learned devices: the family record in the shared area
// and its columns (see shmem_deviceSettings.h).

#include "shmem_deviceSettings.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "db.h"
#include "db_backgroundWriter.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_setters.h"

#include <cstring>
#include <string>

namespace {

// Given for an id outside the family, which lets callers tell it from kRefused, a valid id whose
// new setting breaks a rule.
constexpr uint32_t kInvalidId = VTL_DB_BUFFER_TOO_SMALL;
constexpr uint32_t kRefused = VTL_INVALID_PARAMETER;
constexpr uint32_t kBadScenarioDigit = VTL_GENERAL_ERROR;
constexpr uint8_t kMaxQmveValue = 2;
constexpr uint8_t kLq5Indoor = 1;
constexpr uint8_t kLq5Outdoor = 2;

// These two texts are used as log formats by memberOf, with the id as their one argument, so a
// replacement must keep exactly one %d.
constexpr char kInvalidIndex[] = "Invalid index: %d";
constexpr char kInvalidDetector[] = "Invalid Rf detector id: %d";
constexpr char kShockNotPerimeter[] = "A magnet configured as shock can't be in perimeter.";

const db_table::Table &kDetectors = db_tables::rf_detectors;

// The zone-mode columns a zone-mode setter writes, for the zone mode and the
// second zone mode (the bypass columns have setters of their own).
#define ZONE_MODE_COLUMNS(prefix)                                                                                      \
    {                                                                                                                  \
        prefix "mode_hours24DirectEntryexitWalkThrough", prefix "mode_chime", prefix "mode_inactivity",                \
            prefix "scenario_full", prefix "scenario_scenario1", prefix "scenario_scenario2", prefix "scenario_annex", \
            prefix "scenario_perimetral", prefix "mode_type"                                                           \
    }

// The shared row of a family member (device row and record), checked against
// the family's local ids; NULL area or another id: false (with the id's log).
struct Member {
    shared_memory_s *area = nullptr;
    db_table::RowContext row{};
    // VTL_NO_ERROR means that area and row are filled in. With another value the row must not be
    // used, and setters return that value as it is.
    uint32_t refusal = VTL_NO_ERROR;

    // Gives the shared record itself, not a copy, so writing through it changes the shared area at
    // once, even from a const Member. The cast is unchecked: Record must be the record type of the
    // table that was given to memberOf.
    template <typename Record> Record &record() const { return *reinterpret_cast<Record *>(row.record); }
};

Member memberOf(const db_table::Table &t, int32_t localId, const char *invalidLog = kInvalidIndex)
{
    Member m;
    // The id is checked before the shared area is fetched, so a bad id is logged and reported as
    // such even when there is no area.
    if (!db_table::isLocalId(t, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, invalidLog, static_cast<int>(localId));
        m.refusal = kInvalidId;
        return m;
    }
    m.area = getSharedMemoryWritable();
    // A missing area and a row that cannot be found give the same code; only the bad id above is
    // logged.
    if (m.area == nullptr || !db_table::rowOf(t, m.area, localId, m.row)) {
        m.refusal = VTL_NULL_POINTER;
    }
    return m;
}

using shmem_setters::OnFailure;
using shmem_setters::store;

// Shared first: write(record) sets the fields, then the columns are stored.
template <typename Record, typename Write>
uint32_t setMember(const db_table::Table &t, int32_t localId, std::initializer_list<const char *> columns, Write write,
                   const char *invalidLog = kInvalidIndex, const char *failureLog = shmem_setters::kSqlError)
{
    // Record cannot be deduced from the arguments, so each caller names it, and it must fit the
    // table. Nothing is written unless the member was found.
    const Member m = memberOf(t, localId, invalidLog);
    if (m.refusal != VTL_NO_ERROR) {
        return m.refusal;
    }
    write(m.record<Record>());
    // The columns take their values from the shared record just changed. A field set by write but
    // missing from columns would change in the shared area and not in the table. If the store
    // fails, the shared record keeps the new value.
    return store(m.row, columns, OnFailure{failureLog});
}

// The message is logged as an argument of "%s", not as a format, so it may hold any characters.
// Both conditions are needed: a magnet without shock may be in the perimeter, and a shock magnet
// may have any other scenario.
bool shockRefusesPerimeter(const rfdetectors_tbl_t &detector, const zoneMode_s &zoneMode, const char *message)
{
    if (detector.rfDetectors_magnetParams_shock != 0 && zoneMode.scenario_perimetral != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%s", message);
        return true;
    }
    return false;
}

// The statement from a copy of the record that already holds the new zone
// mode, then the shared field whatever the statement gave.
template <typename Set>
uint32_t storeZoneModeFirst(const Member &m, std::initializer_list<const char *> columns, Set set)
{
    // The set function runs twice, on this copy and later on the shared record, so it must give
    // the same result both times and have no other effect.
    rfdetectors_tbl_t copy = m.record<rfdetectors_tbl_t>();
    set(copy);
    // Only the record pointer is redirected; the rest of the row context stays that of the shared
    // member. The copy lives on the stack, so this row must not outlive the call.
    db_table::RowContext row = m.row;
    row.record = reinterpret_cast<uint8_t *>(&copy);
    const uint32_t result = store(row, columns);
    set(m.record<rfdetectors_tbl_t>());
    // A failure reaches the caller although the shared record has been updated by now, so an error
    // here does not mean that the detector still works with its old zone mode.
    return result;
}

const db_table::Table &kProfiles = db_tables::video_profiles;
// Camera profile stores log their failures at the detail level, unlike setMember, which leaves the
// level at its default.
constexpr OnFailure kProfileFailure{shmem_setters::kStarredSqlError, VTLLOG_LEVEL_DETAIL};

} // namespace

extern "C" {

// ---- Detector zone modes -----------------------------------------------------------

uint32_t vtldb_updateRfDetectorZoneMode(int32_t localId, zoneMode_s zoneMode)
{
    const Member m = memberOf(kDetectors, localId);
    if (m.refusal != VTL_NO_ERROR) {
        return m.refusal;
    }
    // The shock flag is read from the shared record, so the check goes by the detector's present
    // configuration and not by anything in the new zone mode.
    if (shockRefusesPerimeter(m.record<rfdetectors_tbl_t>(), zoneMode, kShockNotPerimeter)) {
        return kRefused;
    }
    // The macro joins the prefix to each column name as adjacent literals, giving for example
    // rfDetectors_zoneMode_mode_chime. The prefix must therefore be a literal, not a variable.
    return storeZoneModeFirst(m, ZONE_MODE_COLUMNS("rfDetectors_zoneMode_"),
                              [&](rfdetectors_tbl_t &d) { d.zoneMode = zoneMode; });
}

uint32_t vtldb_updateRfDetectorZoneModeBypass(int32_t localId, uint8_t which, zoneMode_s zoneMode)
{
    const Member m = memberOf(kDetectors, localId);
    if (m.refusal != VTL_NO_ERROR) {
        return m.refusal;
    }
    // The whole zone mode is examined although only its bypass is stored: a caller passing a
    // perimeter scenario for a shock magnet is refused here too.
    if (shockRefusesPerimeter(m.record<rfdetectors_tbl_t>(), zoneMode, kShockNotPerimeter)) {
        return kRefused;
    }
    // 0 selects the second zone mode and every other value the first. Only mode_bypass is taken
    // from the argument, so the other fields of the chosen zone mode stay.
    if (which == 0) {
        return storeZoneModeFirst(m, {"rfDetectors_magnetParams_zoneMode2_mode_bypass"},
                                  [&](rfdetectors_tbl_t &d) { d.zoneMode2.mode_bypass = zoneMode.mode_bypass; });
    }
    return storeZoneModeFirst(m, {"rfDetectors_zoneMode_mode_bypass"},
                              [&](rfdetectors_tbl_t &d) { d.zoneMode.mode_bypass = zoneMode.mode_bypass; });
}

uint32_t vtldb_updateRfDetectorZoneMode2(int32_t localId, zoneMode_s zoneMode)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "vtldb_updateRfDetectorZoneMode2: detector %d", static_cast<int>(localId));
    const Member m = memberOf(kDetectors, localId);
    if (m.refusal != VTL_NO_ERROR) {
        return m.refusal;
    }
    const uint32_t type = m.row.device->deviceType;
    // The second zone mode is accepted only for these two device types; the type comes from the
    // device row, not from the detector record.
    if (type != RF_API_DEV_TYPE_Z9 && type != RF_API_DEV_TYPE_TRUX) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Can't update the shock cfg of the device %d of type %0X.",
                   static_cast<int>(localId), static_cast<unsigned>(type));
        return kRefused;
    }
    // Refused whatever the detector's shock flag says, because this zone mode is the one for
    // shock. That is why shockRefusesPerimeter, which looks at the flag first, is not used.
    if (zoneMode.scenario_perimetral != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "A magnet configured as shock can't be in perimetral.");
        return kRefused;
    }
    // Here the shared record is changed before the statement, without a copy, so the columns are
    // read from the shared record itself.
    m.record<rfdetectors_tbl_t>().zoneMode2 = zoneMode;
    const uint32_t result = store(m.row, ZONE_MODE_COLUMNS("rfDetectors_magnetParams_zoneMode2_"));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "_____ is_success  = %d", result == VTL_NO_ERROR ? 1 : 0);
    return result;
}

// ---- Other detector settings --------------------------------------------------------------

uint32_t vtldb_updateRfDetectorMode(int32_t localId, uint8_t magnet, uint8_t shock)
{
    // Both flags are stored by one call, so the pair is written together.
    return setMember<rfdetectors_tbl_t>(
        kDetectors, localId, {"rfDetectors_magnetParams_magnet", "rfDetectors_magnetParams_shock"},
        [&](rfdetectors_tbl_t &d) {
            d.rfDetectors_magnetParams_magnet = magnet;
            d.rfDetectors_magnetParams_shock = shock;
        },
        kInvalidDetector);
}

uint32_t vtldb_updateInactiveBit(int32_t localId, uint8_t flag)
{
    // Changes one field of the first zone mode and leaves the others, so a caller need not know
    // the rest of the zone mode to switch this bit.
    return setMember<rfdetectors_tbl_t>(
        kDetectors, localId, {"rfDetectors_zoneMode_mode_inactivity"},
        [&](rfdetectors_tbl_t &d) { d.zoneMode.mode_inactivity = flag; }, kInvalidDetector);
}

uint32_t vtldb_updateLastDetectionTime(int32_t localId)
{
    const Member m = memberOf(kDetectors, localId);
    if (m.refusal != VTL_NO_ERROR) {
        return m.refusal;
    }
    // The shared time is set at once, so readers of the area need not wait for the database. The
    // return value tells only that the id was good and the job was handed over, not that the
    // column was stored.
    m.record<rfdetectors_tbl_t>().rfDetectors_lastDetectionTime = static_cast<int32_t>(board_time());
    // The job stores the time it finds in the area when it runs: a burst of
    // detections ends with the newest one in the table.
    db_backgroundWriter::enqueue("lastDetection:" + std::to_string(localId), [localId](bool again) {
        // The job captures just the id, by value, and looks the row up anew when it runs, since
        // the references of this call are gone by then.
        db_table::RowContext row;
        if (!db_table::rowOf(kDetectors, getSharedMemoryWritable(), localId, row)) {
            // With no row to be found there is nothing to store, so the job ends as a success.
            return static_cast<uint32_t>(VTL_NO_ERROR);
        }
        // A repeated run goes straight to the column update and past the store helper with its
        // failure handling, which the first run uses.
        if (again) {
            return db_table::updateNamedColumns(row, {"rfDetectors_lastDetectionTime"});
        }
        return store(row, {"rfDetectors_lastDetectionTime"});
    });
    return VTL_NO_ERROR;
}

uint32_t vtldb_updateSupervisoryTimeout(uint32_t minutes)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "new SupervisoryTimeout for all RF Devices: SupervisoryTimeout = [%d]\n",
               static_cast<int>(minutes));
    // Ids start at 1 and index the array directly, hence the inclusive upper bound. Every detector
    // slot is set, learned or not, and in the shared area only; no column is written here.
    for (int32_t id = 1; id <= static_cast<int32_t>(MAX_RF_DETECTORS_DEVICES); ++id) {
        shm->detectors[id].rfDetectors_periodicSupervisory = minutes;
    }
    return VTL_NO_ERROR;
}

uint32_t vtldb_updateRfDetectorSupervisoryTimeout(int32_t localId, uint32_t minutes)
{
    // An id outside the family counts as nothing to do and gives success without a log. Without
    // this test memberOf would log it and return kInvalidId.
    if (!db_table::isLocalId(kDetectors, localId)) {
        return VTL_NO_ERROR;
    }
    const Member m = memberOf(kDetectors, localId);
    if (m.refusal != VTL_NO_ERROR) {
        return m.refusal;
    }
    m.record<rfdetectors_tbl_t>().rfDetectors_periodicSupervisory = minutes;
    const uint32_t result =
        store(m.row, {"rfDetectors_periodicSupervisory"}, OnFailure{shmem_setters::kSqlError, VTLLOG_LEVEL_DETAIL});
    if (result == VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "New SupervisoryTimeout for RF Device: DeviceRf Id = [%d] SupervisoryTimeout = [%d]\n",
                   static_cast<int>(localId), static_cast<int>(minutes));
    }
    return result;
}

uint32_t vtldb_updateQmveConfiguration(int32_t localId, uint8_t sensitivity, uint8_t sliderDetection)
{
    // Two zeros mean no change was asked for, so the call ends before the id is even looked at. If
    // just one is 0, that 0 is written like any other value.
    if (sensitivity == 0 && sliderDetection == 0) {
        return VTL_NO_ERROR;
    }
    if (sensitivity > kMaxQmveValue || sliderDetection > kMaxQmveValue) {
        return kRefused;
    }
    // 0 is not a detector but stands for all learned detectors of the QMVE type, so it must get
    // past the id check.
    if (localId != 0 && !db_table::isLocalId(kDetectors, localId)) {
        return kRefused;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // Both paths below set the shared record through this one function, then leave the table to
    // vtldb_updateQmveParametersDB, so the shared area is always first.
    auto setRecord = [&](int32_t id) {
        shm->detectors[id].rfDetectors_qmve_sensitivity = sensitivity;
        shm->detectors[id].rfDetectors_qmve_sliderDetection = sliderDetection;
    };
    if (localId != 0) {
        setRecord(localId);
        return vtldb_updateQmveParametersDB(localId, sensitivity);
    }
    bool found = false;
    for (int32_t id = 1; id <= static_cast<int32_t>(MAX_RF_DETECTORS_DEVICES); ++id) {
        const Devices_s &device = db_table::deviceRow(kDetectors, shm, id);
        // A slot counts only if it holds a learned device of this type; other detectors keep their
        // values.
        if (device.deviceType == RF_API_DEV_TYPE_QMVE && device.status._learned == LEARNED_STATE_LEARNED) {
            setRecord(id);
            found = true;
        }
    }
    // Without a match the database call is skipped and the caller gets a refusal, not a success
    // that changed nothing.
    if (!found) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "There are no QMVE to update");
        return kRefused;
    }
    return vtldb_updateQmveParametersDB(0, sensitivity);
}

// ---- RF inputs, sirens, tag readers --------------------------------------------------------------

uint32_t vtldb_enableJY(uint8_t flag)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const db_table::Table &inputs = db_tables::rf_inputs;
    for (int32_t id = 1; id <= static_cast<int32_t>(inputs.maxLocalId); ++id) {
        const Devices_s &device = db_table::deviceRow(inputs, shm, id);
        // In the shared area only learned inputs of the two types are changed, while the statement
        // below chooses its rows by type alone.
        if ((device.deviceType == RF_API_DEV_TYPE_JY2 || device.deviceType == RF_API_DEV_TYPE_JY5) &&
            device.status._learned == LEARNED_STATE_LEARNED) {
            shm->rfInputs[id].rfInputs_common_enabled = flag;
        }
    }
    static const char kSql[] = "UPDATE rf_inputs SET rfInputs_common_enabled = ?1 WHERE rfInputs_device_deviceType "
                               "IN (?2, ?3)";
    db_internal::Params params;
    // The parameters are added in the order of ?1, ?2 and ?3; a new one must keep to it. The
    // column gets 1 for any flag other than 0, whereas the shared field takes the flag as given: a
    // flag of 5 is 5 there and 1 in the table.
    params.integer("rfInputs_common_enabled", flag != 0 ? 1 : 0)
        .integer("jy2", RF_API_DEV_TYPE_JY2)
        .integer("jy5", RF_API_DEV_TYPE_JY5);
    const uint32_t result = transact_getreclist(nullptr, kSql, params.record());
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, shmem_setters::kSqlError, kSql);
    }
    return result;
}

uint32_t vtldb_updateDeviceEnablePerimeterSound(int32_t sirenId, uint8_t flag)
{
    return setMember<sirens_s>(db_tables::sirens, sirenId, {"sirens_siren_wylSound_enablePerimeterSound"},
                               [&](sirens_s &s) { s.sirens_siren_wylSound_enablePerimeterSound = flag; });
}

uint32_t vtldb_setLq5Indoor(int32_t readerId, uint8_t exitBeeps)
{
    return setMember<tagreaders_tbl_t>(db_tables::tag_readers, readerId,
                                       {"tagReaders_lq5_enableExitBeeps", "tagReaders_lq5_functionality"},
                                       [&](tagreaders_tbl_t &r) {
                                           r.tagReaders_lq5_enableExitBeeps = exitBeeps;
                                           // The functionality follows from the beeps: any value
                                           // other than 0 makes the reader indoor (1), and 0 makes
                                           // it outdoor (2). Both columns are stored together so
                                           // that they cannot drift apart here.
                                           r.tagReaders_lq5_functionality = exitBeeps != 0 ? kLq5Indoor : kLq5Outdoor;
                                       });
}

uint32_t vtldb_setLq5PicExitTimes(int32_t readerId, uint8_t flag)
{
    // Sets the beeps alone and leaves the functionality as it is, unlike vtldb_setLq5Indoor. The
    // id log is the default one, spelled out only because the failure text comes after it.
    return setMember<tagreaders_tbl_t>(
        db_tables::tag_readers, readerId, {"tagReaders_lq5_enableExitBeeps"},
        [&](tagreaders_tbl_t &r) { r.tagReaders_lq5_enableExitBeeps = flag; }, kInvalidIndex,
        "Error in the SQL query : %s");
}

uint32_t vtldb_setTagReaderIsLocked(int32_t readerId, uint8_t locked, int32_t lockExpiry)
{
    // The lock and its expiry go into one store; the expiry is taken as given, also when the
    // reader is being unlocked.
    return setMember<tagreaders_tbl_t>(db_tables::tag_readers, readerId,
                                       {"tagReaders_islocked", "tagReaders_lockExpiry"}, [&](tagreaders_tbl_t &r) {
                                           r.tagReaders_islocked = locked;
                                           r.tagReaders_lockExpiry = lockExpiry;
                                       });
}

// ---- Camera scenarios -------------------------------------------------------------------------------

uint32_t updateVideoPhotoTransmission(uint8_t enable, uint8_t transmitAutomatically, uint32_t scenarioId)
{
    // Scenarios count from 1, so 0 is refused, and the last valid id is CAMERA_SCENARIOS itself.
    if (scenarioId < 1 || scenarioId > CAMERA_SCENARIOS) {
        return kRefused;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    db_table::RowContext row;
    if (shm == nullptr || !db_table::rowOf(kProfiles, shm, static_cast<int32_t>(scenarioId), row)) {
        return VTL_NULL_POINTER;
    }
    videoprofiles_tbl_t &profile = *reinterpret_cast<videoprofiles_tbl_t *>(row.record);
    // The enable flag is stored from a copy, so a failed first statement leaves the shared profile
    // untouched.
    videoprofiles_tbl_t copy = profile;
    copy.videoProfiles_enable = enable;
    db_table::RowContext copyRow = row;
    copyRow.record = reinterpret_cast<uint8_t *>(&copy);
    uint32_t result = store(copyRow, {"videoProfiles_enable"}, kProfileFailure);
    if (result != VTL_NO_ERROR) {
        return result;
    }
    profile.videoProfiles_enable = enable;
    profile.videoProfiles_transmitVideoAutomatically = transmitAutomatically;
    // The second column is stored from the shared profile, after both fields were set there. If
    // this statement fails, the enable flag is already stored and the shared profile holds both
    // new values.
    return store(row, {"videoProfiles_transmitVideoAutomatically"}, kProfileFailure);
}

uint32_t vtldb_programScenario(const char *digits)
{
    uint32_t result = VTL_NO_ERROR;
    // Once the text has ended, no further character is read; null counts as ended from the start.
    // Each scenario without a character then falls to the default case and gives
    // kBadScenarioDigit, so the text needs one character per scenario. Characters beyond the last
    // scenario are ignored.
    bool ended = digits == nullptr;
    for (uint32_t scenario = 1; scenario <= CAMERA_SCENARIOS; ++scenario) {
        const char c = ended ? '\0' : digits[scenario - 1];
        ended = ended || c == '\0';
        switch (c) {
        // Leaves this scenario as it is and keeps the result so far. For a text starting "103",
        // scenario 1 is enabled without automatic transmission, 2 is untouched and 3 is enabled
        // with it.
        case '0':
            break;
        case '1':
            result = updateVideoPhotoTransmission(1, 0, scenario);
            break;
        case '2':
            result = updateVideoPhotoTransmission(0, 0, scenario);
            break;
        case '3':
            result = updateVideoPhotoTransmission(1, 1, scenario);
            break;
        default:
            // A bad character does not stop the loop, so the scenarios after it are still
            // programmed.
            result = kBadScenarioDigit;
            break;
        }
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (result == VTL_NO_ERROR && shm != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "*****SM updated. shmem->videoProfiles->name = %s******",
                   shm->videoProfiles[0].videoProfiles_name);
    }
    return result;
}

} // extern "C"
