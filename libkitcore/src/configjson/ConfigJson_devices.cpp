/*
 * Turns the device tables in shared memory into document sections for key fobs, sirens, tag
 * readers, user interfaces, RF inputs and RF outputs. For radio devices, a local id picks the row
 * in the section's own table, and the same id plus the section's offset picks the row in Devices,
 * which decides whether the device is listed. A listed device gets a JSON block that
 * to_json_rfCommon starts, the builder extends and an array collects; the finished array goes into
 * the document after the loop. User interfaces are read from their own records without a Devices
 * lookup. Shared memory is read, not written, by these builders.
 */
#include "ConfigJson.h"
#include "configjson_internal.h"
#include "db_PlimsotKeys.h"
#include "rf_api_vtl.h"

#include <cstdio>
#include <cstring>

namespace {

/* Key fobs and tags without a stored colour show the default one. */
constexpr uint32_t kDefaultUiColor = 98;
/* The revision a KTZ secure tag is written with. */
constexpr int kKtzTagRevision = 2;
/* eTrButtonFunction of the perimeter button. */
constexpr uint32_t kTrButtonPerimeter = 3;
// Marks a user interface record without a serial number; to_json_userInterfaces drops such a
// record before looking at its type.
constexpr uint64_t kNoSerial64 = UINT64_MAX;
// The same mark for the 32-bit serials in Devices. The two are not interchangeable: widened to 64
// bits this value is 0x00000000FFFFFFFF, which does not equal kNoSerial64.
constexpr uint32_t kNoSerial32 = UINT32_MAX;

// Treats 0 alone as "no colour stored": 0 gives 98, while 5 stays 5. PIN code records keep their
// code in the same pinCodeColor column, so this must not be applied to them.
uint32_t uiColor(uint32_t stored)
{
    return stored == 0 ? kDefaultUiColor : stored;
}

/* A serial number that names a device: neither 0 nor all bits set. */
bool realSerial(uint32_t serialNumber)
{
    return serialNumber != 0 && serialNumber != kNoSerial32;
}

// Builds the members that codes, fobs and tags have in common; to_json_userInterfaces then adds
// the part that belongs to the type. As this is a free function, fieldText has to be named through
// its class.
nlohmann::json userInterfaceEntry(const userinterfaces_tbl_t &record)
{
    // nlohmann::json makes an object of this list because each element is a pair that starts with
    // a string. One element of another shape would turn the whole result into an array.
    return {{"id", record.userInterfaces_id},
            {"type", record.userInterfaces_type},
            {"label", ConfigJson::fieldText(record.userInterfaces_label)},
            {"securityLevel", record.userInterfaces_securityLevel},
            {"attendance", record.userInterfaces_attendance != 0},
            {"active", record.userInterfaces_active != 0}};
}

} // namespace

// Lists the fobs with their user and scenario links. The colour and lock links of a fob are
// written by to_json_userInterfaces instead, from a different table.
int ConfigJson::to_json_keyFobs(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_keyFobs");
    // Created as an array on purpose: with no fob listed the section holds [], where a
    // default-constructed json would give null.
    nlohmann::json ux3s = nlohmann::json::array();
    for (int localId = 0; localId <= MAX_KEYFOBS_DEVICES; ++localId) {
        // Local id 3, for example, is checked at Devices[KEYFOBS_GLOBAL_ID_OFFSET + 3] but read
        // from keyFobs[3]. Mixing up the two ids would describe one device with the data of
        // another.
        const int globalId = KEYFOBS_GLOBAL_ID_OFFSET + localId;
        if (!configjson::listed(state, globalId, RF_API_DEV_TYPE_UX3)) {
            continue;
        }
        const keyfobs_tbl_t &keyFob = state->keyFobs[localId];
        nlohmann::json block;
        // Runs before the section's own members are set, so those are added to, or win over, what
        // the common part wrote.
        to_json_rfCommon(block, state, globalId);
        block["user"]["userId"] = keyFob.keyfobs_user_userId;
        block["scenario"]["scenarioId"] = keyFob.keyfobs_scenario_scenarioId;
        ux3s.push_back(block);
    }
    document["keyfobs"]["ux3s"] = ux3s;
    CONFIGJSON_OUT("to_json_keyFobs");
    return 1;
}

// Fills "wyls" from the rows of the WYL type, then lets the edition's builder add its own kinds of
// siren to the same section.
int ConfigJson::to_json_sirens(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_sirens");
    nlohmann::json wyls = nlohmann::json::array();
    for (int localId = 0; localId <= MAX_SIRENS_DEVICES; ++localId) {
        const int globalId = SIRENS_GLOBAL_ID_OFFSET + localId;
        if (!configjson::listed(state, globalId, RF_API_DEV_TYPE_WYL)) {
            continue;
        }
        const sirens_s &siren = state->Sirens[localId];
        nlohmann::json block;
        to_json_rfCommon(block, state, globalId);
        // Sets a single member, so other members of "common" stay as they are.
        block["common"]["label"] = fieldText(siren.sirens_common_label);
        block["siren"] = {{"enableSound", siren.sirens_siren_enableSound != 0},
                          {"enableFlashLightsStrobes", siren.sirens_siren_enableFlashLightsStrobes != 0},
                          {"wylSound",
                           {{"enablePerimeterSound", siren.sirens_siren_wylSound_enablePerimeterSound != 0},
                            {"perimeterSound", siren.sirens_siren_wylSound_perimeterSound},
                            {"securitySound", siren.sirens_siren_wylSound_securitySound},
                            {"entryExitBeeps", siren.sirens_siren_wylSound_entryExitBeeps},
                            {"chime", siren.sirens_siren_wylSound_chime}}}};
        wyls.push_back(block);
    }
    document["sirens"]["wyls"] = wyls;
    // Comes after "wyls" is stored. The Xel version assigns only its own "ves" member, so the
    // array written above survives.
    to_json_specific_sirens(document, state);
    CONFIGJSON_OUT("to_json_sirens");
    return 1;
}

int ConfigJson::to_json_tagReaders(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_tagReaders");
    nlohmann::json lq5s = nlohmann::json::array();
    for (int localId = 0; localId <= MAX_TAG_READERS_DEVICES; ++localId) {
        const int globalId = TAGREADERS_GLOBAL_ID_OFFSET + localId;
        if (!configjson::listed(state, globalId, RF_API_DEV_TYPE_LQ5)) {
            continue;
        }
        const tagreaders_tbl_t &reader = state->TagReaders[localId];
        nlohmann::json block;
        to_json_rfCommon(block, state, globalId);
        // Replaces the whole "common" object, unlike the siren builder, which sets just the label.
        // A member put there earlier would be lost, so further ones belong in this list or after
        // it.
        block["common"] = {{"zoneLabel", fieldText(reader.tagReaders_common_zoneLabel)},
                           {"firstPriorityCamera", reader.tagReaders_common_firstPriorityCamera},
                           {"secondPriorityCamera", reader.tagReaders_common_secondPriorityCamera}};
        // The two buttons are coded differently: lowerLeft goes out as stored, while lowerRight is
        // reduced to 1 or 2. A stored 3 in both columns gives 3 for the left and 1 for the right.
        block["lq5"] = {
            {"functionality", reader.tagReaders_lq5_functionality},
            {"lowerLeft", reader.tagReaders_lq5_lowerLeft},
            // Coded as the table column: 1 perimeter, 2 anything else.
            {"lowerRight", reader.tagReaders_lq5_lowerRight == kTrButtonPerimeter ? 1 : 2},
            {"enableBeeps", reader.tagReaders_lq5_enableBeeps != 0},
            {"enableEntryBeeps", reader.tagReaders_lq5_enableEntryBeeps != 0},
            {"enableExitBeeps", reader.tagReaders_lq5_enableExitBeeps != 0},
            {"bypass", reader.tagReaders_lq5_bypass != 0},
            {"revision", reader.tagReaders_lq5_revision},
        };
        block["linkedLocks"]["linkedDanalockForUnlock"] = reader.tagReaders_linkedDanalockForUnlock;
        lq5s.push_back(block);
    }
    document["tagReaders"]["lq5s"] = lq5s;
    CONFIGJSON_OUT("to_json_tagReaders");
    return 1;
}

// Sorts one mixed table into codes, fobs and tags by record type, and keeps two of the PIN codes
// apart as master and guard.
int ConfigJson::to_json_userInterfaces(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_userInterfaces");
    nlohmann::json codes = nlohmann::json::array();
    nlohmann::json keyfobs = nlohmann::json::array();
    nlohmann::json tags = nlohmann::json::array();
    // Master and guard start as null and stay so when their record is absent; both keys are
    // written in either case, so a reader has to accept null.
    nlohmann::json master;
    nlohmann::json guard;
    for (int r = 0; r < USERINTERFACES_RECORDS; ++r) {
        const userinterfaces_tbl_t &record = state->userInterfaces[r];
        const uint64_t serial = record.userInterfaces_serialNumber;
        if (serial == kNoSerial64) {
            continue;
        }
        // Built before the type is known. A type without a case below ends in the default branch,
        // and the entry is dropped.
        nlohmann::json entry = userInterfaceEntry(record);
        switch (record.userInterfaces_type) {
        case USERINTERFACE_TYPE_PIN_CODE: {
            char pin[8] = {0};
            // The code goes out as text to keep its leading zeros. The remainder limits it to four
            // digits and the format pads it: 42 becomes "0042", and 123456 becomes "3456". With
            // the terminator that fits the 8 bytes of pin.
            std::snprintf(pin, sizeof pin, "%04u", static_cast<unsigned>(record.userInterfaces_pinCodeColor % 10000));
            entry["code"]["pinCode"] = pin;
            // The record's id, not its position in the table, makes a code the master (1) or the
            // guard (32). Neither is repeated in "codes", and if an id occurs twice the later
            // record wins.
            if (record.userInterfaces_id == 1) {
                master = entry;
            } else if (record.userInterfaces_id == 32) {
                guard = entry;
            } else {
                codes.push_back(entry);
            }
            break;
        }
        case USERINTERFACE_TYPE_KEY_FOB:
            // A fob or tag needs a serial, so 0 drops the record; a PIN code with serial 0 is
            // kept. The break leaves the switch, and the loop goes on with the next record.
            if (serial == 0) {
                break;
            }
            entry["ux3"]["color"] = uiColor(record.userInterfaces_pinCodeColor);
            entry["linkedLocks"] = {{"linkedDanalockForUnlock", record.userInterfaces_linkedDanalockForUnlock},
                                    {"linkedDanalockForLock1", record.userInterfaces_linkedDanalockForLock1},
                                    {"linkedDanalockForLock2", record.userInterfaces_linkedDanalockForLock2},
                                    {"linkedDanalockForLock3", record.userInterfaces_linkedDanalockForLock3},
                                    {"linkedDanalockForLock4", record.userInterfaces_linkedDanalockForLock4},
                                    {"linkedDanalockForLock5", record.userInterfaces_linkedDanalockForLock5}};
            keyfobs.push_back(entry);
            break;
        case USERINTERFACE_TYPE_TAG: {
            if (serial == 0) {
                break;
            }
            // Sixteen hex digits for the 64-bit serial, plus the terminator.
            char uid[17] = {0};
            // Fixed width and upper case: serial 0x1A2B becomes "0000000000001A2B". The same
            // string goes into the document and into the key lookup below, so a change of format
            // affects both.
            std::snprintf(uid, sizeof uid, "%016llX", static_cast<unsigned long long>(serial));
            // Ends as 0 for a tag not flagged as KTZ, 1 for a flagged tag whose key lookup returns
            // 0, and 2 for a flagged tag whose lookup returns anything else.
            int ktz = 0;
            int revision = record.userInterfaces_tag_revision;
            if (record.userInterfaces_tag_is_KTZ != 0) {
                char key[PLIMSOT_TAG_KEY_SIZE] = {0};
                ktz = vtldb_getPlimsotKey(uid, key, nullptr) == 0 ? 1 : 2;
                std::memset(key, 0, sizeof key); // the key is not kept
                // Overrides the stored revision for a flagged tag, whether or not the key lookup
                // succeeded. Other tags keep the revision from their record.
                revision = kKtzTagRevision;
            }
            entry["tag"] = {{"serialNumber", uid},
                            {"color", uiColor(record.userInterfaces_pinCodeColor)},
                            {"kTZTag", ktz},
                            {"revision", revision}};
            tags.push_back(entry);
            break;
        }
        default:
            break;
        }
    }
    document["userInterfaces"] = {
        {"codes", codes}, {"keyfobs", keyfobs}, {"tags", tags}, {"master", master}, {"guard", guard}};
    CONFIGJSON_OUT("to_json_userInterfaces");
    return 1;
}

// Splits the RF inputs into three arrays by device type. A row is taken on its serial number and
// type alone, so configjson::listed, which also tests the learned state, cannot replace the check
// here.
int ConfigJson::to_json_rfInputs(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_rfInputs");
    nlohmann::json cvos = nlohmann::json::array();
    nlohmann::json jy2s = nlohmann::json::array();
    nlohmann::json jy5s = nlohmann::json::array();
    for (int localId = 0; localId <= MAX_RF_INPUTS_DEVICES; ++localId) {
        const int globalId = RFINPUTS_GLOBAL_ID_OFFSET + localId;
        const Devices_s &row = state->Devices[globalId];
        const uint32_t type = row.deviceType;
        // The learned state is not consulted for RF inputs.
        if (!realSerial(row.serialNumber) || (type != RF_API_DEV_TYPE_RF_INPUT && type != RF_API_DEV_TYPE_CVO &&
                                              type != RF_API_DEV_TYPE_JY2 && type != RF_API_DEV_TYPE_JY5)) {
            continue;
        }
        const rfinputs_tbl_t &input = state->rfInputs[localId];
        nlohmann::json block;
        to_json_rfCommon(block, state, globalId);
        block["rfInputCommon"] = {{"enabled", input.rfInputs_common_enabled != 0},
                                  {"firstPriorityCamera", input.rfInputs_common_firstPriorityCamera},
                                  {"secondPriorityCamera", input.rfInputs_common_secondPriorityCamera},
                                  {"zoneLabel", fieldText(input.rfInputs_common_zoneLabel)}};
        // The type test above lets four types through but there are three arrays: the plain RF
        // input type falls into the last branch and is listed among the "cvos".
        if (type == RF_API_DEV_TYPE_JY2) {
            block["jy2"]["safetySnooze"] = input.rfinputs_jy2_safetysnooze;
            jy2s.push_back(block);
        } else if (type == RF_API_DEV_TYPE_JY5) {
            // Has to run before push_back, which stores a copy; members added to the block later
            // would not reach the array.
            to_json_jy5(block, state, localId);
            jy5s.push_back(block);
        } else {
            block["cvo"]["ledEnabled"] = input.rfInputs_input_ledEnabled != 0;
            cvos.push_back(block);
        }
    }
    document["rfInputs"] = {{"cvos", cvos}, {"jy2s", jy2s}, {"jy5s", jy5s}};
    CONFIGJSON_OUT("to_json_rfInputs");
    return 1;
}

// Adds the Jy5 members to a block the caller has already started. localId must be the one the
// block was built for, as it selects the rfInputs row read here.
int ConfigJson::to_json_jy5(nlohmann::json &block, const shared_memory_s *state, int localId)
{
    CONFIGJSON_IN("to_json_jy5");
    const rfinputs_tbl_t &input = state->rfInputs[localId];
    block["jy5"] = {
        {"statusLink", input.rfinputs_jy5_statusLink != 0},
        {"preSmokeThreshold", input.rfinputs_jy5_preSmokeThreshold},
        {"preLowBatteryAlarm", input.rfinputs_jy5_preLowBattAlarm},
        // The hush time is the Jy2's snooze byte.
        {"hushTime", input.rfinputs_jy2_safetysnooze},
        {"smokeLevelMonitoring", input.rfinputs_jy5_smokeLevelMonitoring},
        {"temperatureLevelMonitoringPeriod", input.rfinputs_jy5_temperatureLevelMonitoring},
        {"heatAlarmMonitor", input.rfinputs_jy5_heatAlarmMonitoring != 0},
    };
    // Both values come from the rfInputs_common columns, yet they are written for a Jy5 alone; the
    // other input types leave this object out.
    block["newDevicesCommon"] = {{"periodicSupervisory", input.rfInputs_common_infointerval},
                                 {"periodicBitExecution", input.rfInputs_common_periodicBitExec}};
    CONFIGJSON_OUT("to_json_jy5");
    return 1;
}

int ConfigJson::to_json_rfOutputs(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_rfOutputs");
    nlohmann::json danalocks = nlohmann::json::array();
    for (int localId = 0; localId <= MAX_RF_OUTPUTS_DEVICES; ++localId) {
        const int globalId = RFOUTPUTS_GLOBAL_ID_OFFSET + localId;
        // Stricter than the RF inputs: a lock needs a real serial number as well as a learned
        // state other than free and the matching type.
        if (!realSerial(state->Devices[globalId].serialNumber) ||
            !configjson::listed(state, globalId, RF_API_DEV_TYPE_DANALOCK)) {
            continue;
        }
        const rfoutputs_tbl_t &output = state->rfOutputs[localId];
        nlohmann::json block;
        to_json_rfCommon(block, state, globalId);
        block["rfOutputCommon"] = {{"enabled", output.rfOutputs_common_enabled != 0},
                                   {"zoneLabel", fieldText(output.rfOutputs_common_zoneLabel)}};
        block["newDevicesCommon"] = {{"periodicSupervisory", output.rfOutputs_newDevicesCommon_periodicSupervisory},
                                     {"periodicBitExecution", output.rfOutputs_newDevicesCommon_periodicBitExecution}};
        // Fills "danaLock" in the same block, and so must come before the push_back that copies
        // it.
        to_json_rfDlck(block, state, globalId, localId);
        danalocks.push_back(block);
    }
    document["rfOutputs"]["danalocks"] = danalocks;
    CONFIGJSON_OUT("to_json_rfOutputs");
    return 1;
}

// Finds the lock through localId alone. The caller must already have checked the matching Devices
// row, since neither serial nor type is tested again here.
int ConfigJson::to_json_rfDlck(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    (void)globalId;
    CONFIGJSON_IN("to_json_rfDlck");
    const rfoutputs_tbl_t &lock = state->rfOutputs[localId];
    // Columns compared with 0 come out as true or false. The others, such as holdBackLatch and
    // asyncCylinder, keep their stored number, so a reader must not expect booleans for them.
    block["danaLock"] = {
        {"linkedMagnet", lock.rfOutputs_dlck_linkedMagnet},
        {"holdBackLatch", lock.rfOutputs_dlck_holdBackLatch},
        {"asyncCylinder", lock.rfOutputs_dlck_asyncCylinder},
        {"lockBeforePartialArm", lock.rfOutputs_dlck_lockBeforePartialArm != 0},
        {"lockBeforeFullArm", lock.rfOutputs_dlck_lockBeforeFullArm != 0},
        {"lockBeforePerimeterArm", lock.rfOutputs_dlck_lockBeforePerimeterArm != 0},
        {"unlockAfterDisarm", lock.rfOutputs_dlck_unlockAfterDisarm != 0},
        {"autoLockTime", lock.rfOutputs_dlck_autoLockTime},
        {"batteryLowPercentage", lock.rfOutputs_dlck_batteryLowPercentage},
        {"enableLed", lock.rfOutputs_dlck_enableLed != 0},
        {"patchSoftwareVersion", lock.rfOutputs_dlck_patchSoftwareVersion},
        {"danalockMotherBoardVersions", lock.rfOutputs_dlck_danalockMotherBoardVersions},
        {"doorStatusForCalibration", lock.rfOutputs_dlck_doorStatusForCalibration},
        {"extraInfo", {{"cylinderInfo", fieldText(lock.rfOutputs_dlck_cylinderInfo)}}},
    };
    CONFIGJSON_OUT("to_json_rfDlck");
    return 1;
}
