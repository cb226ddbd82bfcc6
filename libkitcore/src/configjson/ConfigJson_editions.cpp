/*
 * Adds the parts of the document that differ between the Xel and Qubp editions. Each has its own
 * control panel builder, which works through a reference into "controlPanel" and sets single
 * members, leaving others in place. Xel also contributes the voice extenders to the sirens section
 * and an empty "intvs" list, while Qubp adds the two phone number sections through the shared
 * builders.
 */
#include "ConfigJson.h"
#include "configjson_internal.h"
#include "rf_api_vtl.h"

/* Xel panels have the new keypad layout, whatever the stored plastic. */
#define XEL_NEW_LAYOUT_PLASTIC_VERSION 4
/* The voice extenders' built-in test runs weekly (minutes). */
#define VE_PERIODIC_BIT_EXECUTION 10080

int ConfigJsonXel::to_json_specific_controlPanel(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_specific_controlPanel");
    const panelParameters_s &panel = state->panelParameters;
    // Must stay a reference: with a copy, the assignments below would never reach the document. If
    // "controlPanel" is not there yet, operator[] creates it.
    nlohmann::json &cp = document["controlPanel"];
    cp["panel"]["config"]["enablePanelLed"] = panel.panel_config_enableLed != 0;
    cp["bluetooth"]["friendlyName"] = fieldText(panel.bluetooth_friendly_name);
    cp["panel"]["config"]["plasticVersion"] = XEL_NEW_LAYOUT_PLASTIC_VERSION;
    // This value and the next go out as stored, whereas enablePanelLed above is turned into true
    // or false.
    cp["cellular"]["cellularModemResetInErrorWhenWifiConnected"] =
        state->cellular.cellular_ModemResetInErrorWhenWifiConnected;
    cp["cellular"]["restartDurationForNoConnectionOnStartup"] =
        state->cellular.cellular_restartDurationForNoConnectionOnStartup;
    CONFIGJSON_OUT("to_json_specific_controlPanel");
    return 1;
}

// Writes "intvs" as an empty array whatever the state holds, so the key exists but lists no
// device.
int ConfigJsonXel::to_json_specificRfDetectors(nlohmann::json &document, const shared_memory_s *state)
{
    (void)state;
    CONFIGJSON_IN("to_json_specificRfDetectors");
    document["rfDetectors"]["intvs"] = nlohmann::json::array();
    return 1;
}

int ConfigJsonXel::to_json_specific_sirens(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_specific_sirens");
    nlohmann::json ves = nlohmann::json::array();
    // Extenders share the Sirens table with the WYL sirens. The type test keeps them apart:
    // to_json_sirens passes over a VE row, and this loop passes over a WYL row.
    for (int index = 0; index < SIRENS_SHMEM_RECORDS; ++index) {
        const int globalId = SIRENS_GLOBAL_ID_OFFSET + index;
        if (!configjson::listed(state, globalId, RF_API_DEV_TYPE_VE)) {
            continue;
        }
        const sirens_s &siren = state->Sirens[index];
        nlohmann::json block;
        to_json_rfCommon(block, state, globalId);
        block["common"]["label"] = fieldText(siren.sirens_common_label);
        block["siren"]["enableSound"] = siren.sirens_siren_enableSound != 0;
        block["siren"]["enableFlashLightsStrobes"] = siren.sirens_siren_enableFlashLightsStrobes != 0;
        // Reads the same wylSound columns as a WYL siren, but places them in "sound" at the top of
        // the block and not under "siren".
        block["sound"] = {
            {"enablePerimeterSound", siren.sirens_siren_wylSound_enablePerimeterSound != 0},
            {"perimeterSound", siren.sirens_siren_wylSound_perimeterSound},
            {"securitySound", siren.sirens_siren_wylSound_securitySound},
            {"entryExitBeeps", siren.sirens_siren_wylSound_entryExitBeeps},
            {"chime", siren.sirens_siren_wylSound_chime},
        };
        // The supervisory period comes from the record, but the test period is fixed: 7 days of 24
        // hours of 60 minutes make 10080.
        block["newDeviceCommon"] = {{"periodicSupervisory", siren.sirens_common_periodicSupervisory},
                                    {"periodicBitExecution", VE_PERIODIC_BIT_EXECUTION}};
        block["ve"]["voiceCallSoundLevel"] = siren.sirens_ve_voiceCallSoundLevel;
        ves.push_back(block);
    }
    document["sirens"]["ves"] = ves;
    CONFIGJSON_OUT("to_json_specific_sirens");
    return 1;
}

// Writes the common radio members straight into the json it is given, with no key of its own, so
// the caller should pass a device's block.
int ConfigJsonXel::to_json_rfIntvs(nlohmann::json &document, const shared_memory_s *state, int globalId)
{
    CONFIGJSON_IN("to_json_rfIntvs");
    to_json_rfCommon(document, state, globalId);
    CONFIGJSON_OUT("to_json_rfIntvs");
    return 1;
}

// The two calls set separate top-level keys, so their order does not matter.
int ConfigJsonQubp::to_json_optional(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_optional");
    to_json_incomingPhones(document, state);
    to_json_outgoingPhones(document, state);
    CONFIGJSON_OUT("to_json_optional");
    return 1;
}

int ConfigJsonQubp::to_json_specific_controlPanel(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_specific_controlPanel");
    const sound_s &sound = state->sound;
    const panelParameters_s &panel = state->panelParameters;
    nlohmann::json &cp = document["controlPanel"];
    cp["sound"]["beepLevel"] = sound.sound_beepLevel;
    cp["sound"]["enableSilentPanic"] = sound.sound_enableSilentPanic != 0;
    cp["sound"]["entryExitBeepsInPanel"] = sound.sound_entryExitBeepsInPanel != 0;
    cp["sound"]["internalSirenSoundLevel"] = sound.sound_internalSirenSoundLevel;
    cp["sound"]["enablePerimeterSirenInPanel"] = sound.sound_enablePerimeterSirenInPanel != 0;
    // A second reference, into the same "controlPanel" object, so these members end up under
    // panel.config in the document.
    nlohmann::json &config = cp["panel"]["config"];
    config["tamperFaultLed"] = panel.panel_config_tamperFaultLed != 0;
    config["enableTamperEvent"] = panel.panel_config_enableTamperEvent != 0;
    // The document's "enableTiltTamper" is the tamper operative mode (0, 1, 2).
    config["enableTiltTamper"] = panel.panel_config_tamperOperative;
    config["tiltTamperSensitivity"] = panel.panel_config_tiltTamperSensitivity;
    config["enableLowBatteryLed"] = panel.panel_config_enableLowBatteryLed != 0;
    config["enableCellularLed"] = panel.panel_config_enableCellularLed != 0;
    // The names cross here: the document's requirePinCode is the disarm column, and the column
    // called requirePinCode feeds requirePinCodeForArming. Pairing them by name would swap the two
    // settings.
    config["requirePinCode"] = panel.panel_config_requirePinCodeForDisarm != 0;
    config["requirePinCodeForArming"] = panel.panel_config_requirePinCode != 0;
    // Sends the stored version, where the Xel edition sends a constant.
    config["plasticVersion"] = panel.panel_config_plasticVersion;
    CONFIGJSON_OUT("to_json_specific_controlPanel");
    return 1;
}
