/*
 * Fills the "rfDetectors" section with one array per detector model. to_json_rfDetectors walks the
 * global ids, finds the model each is listed under and has that model's builder fill a fresh block
 * from the detector's row in shared memory. The builders are layered: the Trux and Z9SD ones start
 * from the magnet block, the Qmvep, Qmve and Qmv ones from the camera block, while Zurk and Fog
 * write a reduced zone mode of their own. A base runs before its model adds members, and the
 * shared memory is only read.
 */
#include "ConfigJson.h"
#include "configjson_internal.h"
#include "rf_api_vtl.h"

namespace {

/* The zone mode's "mode" object; the second zone mode of a magnet has the
 * same members. */
nlohmann::json zoneModeMode(const zoneMode_s &zone)
{
    // The first member is a numeric choice and is copied as stored; the other three are switches
    // and become booleans.
    return {{"hours24DirectEntryexitWalkThrough", zone.mode_hours24DirectEntryexitWalkThrough},
            {"chime", zone.mode_chime != 0},
            {"bypass", zone.mode_bypass != 0},
            {"inactivity", zone.mode_inactivity != 0}};
}

/* Full scenario (the second zone mode leaves the perimetral flag out). */
nlohmann::json zoneModeScenario(const zoneMode_s &zone, bool withPerimetral)
{
    nlohmann::json scenario = {{"full", zone.scenario_full != 0},
                               {"scenario1", zone.scenario_scenario1 != 0},
                               {"scenario2", zone.scenario_scenario2 != 0},
                               {"annex", zone.scenario_annex != 0}};
    // Leaving the key out is not the same as writing false: a reader can tell that the flag does
    // not apply to this zone mode.
    if (withPerimetral) {
        scenario["perimetral"] = zone.scenario_perimetral != 0;
    }
    return scenario;
}

// Used by every builder, directly or through writeFullZoneAndCommon. It assigns "common" as a
// whole, so members added to that object beforehand would be lost.
void writeCommon(nlohmann::json &block, const rfdetectors_tbl_t &detector)
{
    block["common"] = {{"zoneLabel", ConfigJson::fieldText(detector.rfDetectors_common_zoneLabel)},
                       {"firstPriorityCamera", detector.rfDetectors_common_firstPriorityCamera},
                       {"secondPriorityCamera", detector.rfDetectors_common_secondPriorityCamera}};
}

/* The base of the magnet and camera blocks: full zone mode and "common". */
void writeFullZoneAndCommon(nlohmann::json &block, const rfdetectors_tbl_t &detector)
{
    // Replaces any "zoneMode" already in the block, so a model's own additions to it have to come
    // after this call.
    block["zoneMode"] = {{"mode", zoneModeMode(detector.zoneMode)},
                         {"scenario", zoneModeScenario(detector.zoneMode, true)}};
    writeCommon(block, detector);
}

// Shared by the Z9SD and Qmvep builders. The cast changes how large values look: if the column is
// an unsigned 32-bit one, 4294967295 is written as -1.
nlohmann::json newDevicesCommon(const rfdetectors_tbl_t &detector)
{
    // Written signed, as the document has it.
    return {{"periodicBitExecution", static_cast<int32_t>(detector.rfDetectors_newDevicesCommon_periodicBitExecution)},
            {"periodicSupervisory", detector.rfDetectors_periodicSupervisory}};
}

} // namespace

// Needs a non-null state. Builder results are not looked at; the function returns 1 once the
// section is complete, and an exception from a builder would end the whole walk.
int ConfigJson::to_json_rfDetectors(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_rfDetectors");
    using Builder = int (ConfigJson::*)(nlohmann::json &, const shared_memory_s *, int, int);
    // Ties a document member to the device type that selects it and the method that builds it.
    // Because the builders are called through one member pointer type, a new one must have the
    // same four parameters and an int result.
    struct Model {
        const char *member;
        uint32_t deviceType;
        Builder builder;
    };
    // Row order is the order of testing, so the first matching row wins. It does not set the order
    // in the document, since the library's default object sorts its keys.
    static const Model kModels[] = {
        {"truxs", RF_API_DEV_TYPE_TRUX, &ConfigJson::to_json_rfTrux},
        {"qmveps", RF_API_DEV_TYPE_QMVEP, &ConfigJson::to_json_rfQmvep},
        {"qmves", RF_API_DEV_TYPE_QMVE, &ConfigJson::to_json_rfQmve},
        {"qmvs", RF_API_DEV_TYPE_QMV, &ConfigJson::to_json_rfQmv},
        {"zurks", RF_API_DEV_TYPE_ZURK, &ConfigJson::to_json_rfZurk},
        {"fogs", RF_API_DEV_TYPE_FOG, &ConfigJson::to_json_rfFog},
    };
    nlohmann::json &section = document["rfDetectors"];
    // Creates the arrays before the walk, so a model with no devices appears as [] instead of
    // being absent, and entries from an earlier call are dropped.
    for (const Model &model : kModels) {
        section[model.member] = nlohmann::json::array();
    }
    // Both ends are included, so the local id runs from 0 to MAX_RF_DETECTORS_DEVICES. The
    // builders use it as an index into state->detectors, which needs a row for each id that is
    // listed.
    for (int globalId = RFDETECTORS_GLOBAL_ID_OFFSET;
         globalId <= RFDETECTORS_GLOBAL_ID_OFFSET + MAX_RF_DETECTORS_DEVICES; ++globalId) {
        for (const Model &model : kModels) {
            if (configjson::listed(state, globalId, model.deviceType)) {
                // Declared inside the loop so that no member of one detector carries over to the
                // next. It starts as null and becomes an object at the first member written.
                nlohmann::json block;
                (this->*model.builder)(block, state, globalId, globalId - RFDETECTORS_GLOBAL_ID_OFFSET);
                // Ids that match no model leave no placeholder, so a position in the array says
                // nothing about the detector's id.
                section[model.member].push_back(block);
                // Stops after the first match, which keeps a detector from appearing in two
                // arrays.
                break;
            }
        }
    }
    // Called after the arrays are filled; run earlier, its additions to these six members would be
    // wiped by the reset above.
    to_json_specificRfDetectors(document, state);
    CONFIGJSON_OUT("to_json_rfDetectors");
    return 1;
}

// The base for the Trux and Z9SD builders. The two ids must name the same detector: globalId goes
// to to_json_rfCommon, while localId, which is globalId less RFDETECTORS_GLOBAL_ID_OFFSET, picks
// the row.
int ConfigJson::to_json_rfMagnets(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    CONFIGJSON_IN("to_json_rfMagnets");
    const rfdetectors_tbl_t &detector = state->detectors[localId];
    to_json_rfCommon(block, state, globalId);
    writeFullZoneAndCommon(block, detector);
    // The second zone mode is nested here and not beside "zoneMode", and it is built without the
    // perimetral flag.
    block["magnetParams"] = {
        {"enableLed", detector.rfDetectors_magnetParams_enableLed != 0},
        {"shock", detector.rfDetectors_magnetParams_shock != 0},
        {"magnet", detector.rfDetectors_magnetParams_magnet != 0},
        {"zoneMode2",
         {{"mode", zoneModeMode(detector.zoneMode2)}, {"scenario", zoneModeScenario(detector.zoneMode2, false)}}},
    };
    CONFIGJSON_OUT("to_json_rfMagnets");
    return 1;
}

// The base for the three camera models: the same zone mode and "common" as a magnet, without
// "magnetParams".
int ConfigJson::to_json_rfCam(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    CONFIGJSON_IN("to_json_rfCam");
    to_json_rfCommon(block, state, globalId);
    writeFullZoneAndCommon(block, state->detectors[localId]);
    CONFIGJSON_OUT("to_json_rfCam");
    return 1;
}

int ConfigJson::to_json_rfTrux(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    CONFIGJSON_IN("to_json_rfTrux");
    to_json_rfMagnets(block, state, globalId, localId);
    const rfdetectors_tbl_t &detector = state->detectors[localId];
    // The attenuation is a number as stored; the two magnet settings are switches.
    block["trux"] = {{"shockAttenuation", detector.rfDetectors_trux_shockAttenuation},
                     {"externalMagnet", detector.rfDetectors_trux_externalMagnet != 0},
                     {"mirelCabinetMagnet", detector.rfDetectors_trux_MirelCabinetMagnet != 0}};
    CONFIGJSON_OUT("to_json_rfTrux");
    return 1;
}

int ConfigJson::to_json_rfZ9SD(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    CONFIGJSON_IN("to_json_rfZ9SD");
    to_json_rfMagnets(block, state, globalId, localId);
    const rfdetectors_tbl_t &detector = state->detectors[localId];
    // The "Z9" values come from the bvq columns, so a change to those columns shows up under this
    // member.
    block["Z9"] = {{"shockSensitivity", detector.rfDetectors_bvq_grossShock},
                   {"mountingSurface", detector.rfDetectors_bvq_surfaceType}};
    block["newDevicesCommon"] = newDevicesCommon(detector);
    CONFIGJSON_OUT("to_json_rfZ9SD");
    return 1;
}

int ConfigJson::to_json_rfQmvep(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    CONFIGJSON_IN("to_json_rfQmvep");
    to_json_rfCam(block, state, globalId, localId);
    const rfdetectors_tbl_t &detector = state->detectors[localId];
    // The LED switch is read from the mefa column, not from one named after the Qmvep.
    block["qmvep"]["ledEnabled"] = detector.rfDetectors_mefa_ledEnabled != 0;
    block["newDevicesCommon"] = newDevicesCommon(detector);
    CONFIGJSON_OUT("to_json_rfqmvep");
    return 1;
}

int ConfigJson::to_json_rfQmve(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    CONFIGJSON_IN("to_json_rfQmve");
    to_json_rfCam(block, state, globalId, localId);
    const rfdetectors_tbl_t &detector = state->detectors[localId];
    // A separate object per model keeps these settings apart from the shared camera members
    // already in the block.
    block["qmve"] = {{"sensitivity", detector.rfDetectors_qmve_sensitivity},
                     {"isPetImmune", detector.rfDetectors_qmve_isPetImmune != 0},
                     {"ledEnabled", detector.rfDetectors_qmve_ledEnabled != 0}};
    CONFIGJSON_OUT("to_json_rfQmve");
    return 1;
}

int ConfigJson::to_json_rfQmv(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    CONFIGJSON_IN("to_json_rfQmv");
    to_json_rfCam(block, state, globalId, localId);
    // The Qmv keeps its pet immunity in the Qmve's column.
    block["qmv"]["isPetImmune"] = state->detectors[localId].rfDetectors_qmve_isPetImmune != 0;
    CONFIGJSON_OUT("to_json_rfQmv");
    return 1;
}

// Does not use writeFullZoneAndCommon, because this model reports only part of the zone mode;
// using it would add chime, inactivity and the other scenario flags to the document.
int ConfigJson::to_json_rfZurk(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    CONFIGJSON_IN("to_json_rfZurk");
    const rfdetectors_tbl_t &detector = state->detectors[localId];
    to_json_rfCommon(block, state, globalId);
    // "scenario" holds the perimetral flag alone, the one flag that the second zone mode of a
    // magnet omits.
    block["zoneMode"] = {
        {"mode",
         {{"hours24DirectEntryexitWalkThrough", detector.zoneMode.mode_hours24DirectEntryexitWalkThrough},
          {"bypass", detector.zoneMode.mode_bypass != 0}}},
        {"scenario", {{"perimetral", detector.zoneMode.scenario_perimetral != 0}}}};
    writeCommon(block, detector);
    block["zurk"] = {{"flashControl", detector.rfDetectors_zurk_flashEnable != 0},
                     {"ledEnabled", detector.rfDetectors_zurk_ledEnabled != 0}};
    CONFIGJSON_OUT("to_json_rfZurk");
    return 1;
}

int ConfigJson::to_json_rfFog(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    CONFIGJSON_IN("to_json_rfFog");
    const rfdetectors_tbl_t &detector = state->detectors[localId];
    to_json_rfCommon(block, state, globalId);
    // Chained indexing creates the nested objects on the way. Bypass is the only zone setting
    // written for this model, and there is no "scenario" member.
    block["zoneMode"]["mode"]["bypass"] = detector.zoneMode.mode_bypass != 0;
    writeCommon(block, detector);
    // The resistor mode and the two camera delays are numbers as stored. The delays belong with
    // the two priority cameras that writeCommon put under "common".
    block["fog"] = {{"enabled", detector.rfdetectors_fog_enabled != 0},
                    {"wiredConnection", detector.rfdetectors_fog_wiredconnection != 0},
                    {"resistorMode", detector.rfdetectors_fog_resistormode},
                    {"firstPriorityCameraDelay", detector.rfdetectors_fog_firstprioritycameradelay},
                    {"secondPriorityCameraDelay", detector.rfdetectors_fog_secondprioritycameradelay},
                    {"extraInfo", {{"qrLabel", fieldText(detector.rfdetectors_fog_qrlabel)}}}};
    CONFIGJSON_OUT("to_json_rfFog");
    return 1;
}
