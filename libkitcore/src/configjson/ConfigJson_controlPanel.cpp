/*
 * Turns one shared_memory_s record into the general part of the panel's JSON document: versions,
 * modification stamp and modem firmware at the top level, then the large "controlPanel" object.
 * to_json_controlPanel does this in one straight pass, and the helpers above it format times and
 * build the shapes that repeat. The record is only read here; the clock, the live modification
 * time and the two version members of ConfigJson come from elsewhere. The board's time zone has to
 * be followed before the first time is formatted, and to_json_specific_controlPanel comes last,
 * when the rest of the object is in place.
 */
#include "ConfigJson.h"
#include "board_seams.h"
#include "configjson_internal.h"
#include "shmem.h"
#include "vtlutils_time.h"

#include <ctime>
#include <sstream>

namespace {

// Formats one instant as local time. The longest format passed in this code gives 16 characters,
// so the 64-byte buffer has ample room; a much longer format would need a bigger one, because
// strftime leaves the buffer's contents unspecified when the result does not fit.
std::string localTimeText(time_t when, const char *format)
{
    struct tm local {};
    // localtime_r is not required to reread the time zone setting, so the zone must already be in
    // place when this runs.
    localtime_r(&when, &local);
    char text[64] = {0};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

/* The modem's software-package answer: firmware, modem, product,
 * applications and status words; the firmware version is what follows the
 * first "A0F." of the applications word. */
void writeTelitFirmwareVersion(nlohmann::json &document, const shared_memory_s *state)
{
    // Indexing creates the member if it is absent. Both ways out of this function then fill the
    // same four keys, so a reader of the document finds them whether or not the modem answered.
    nlohmann::json &telit = document["telitFirmwareVersion"];
    try {
        // Extraction splits on white space and leaves a word empty when the text runs out. An
        // answer with fewer than five words therefore has an empty status and takes the
        // empty-string path below; words after the fifth are ignored.
        std::istringstream words(ConfigJson::fieldText(state->noDBParameters._modemSoftwarePackageVersion));
        std::string firmware, modem, product, apps, status;
        words >> firmware >> modem >> product >> apps >> status;
        // The first word read into firmware is only a placeholder and is replaced here. For an
        // applications word "25.30.A0F.7" the marker is found at 6, and the text from 6 + 4 = 10
        // gives "7". The applications word itself is still reported whole.
        const size_t marker = apps.find("A0F.");
        // Without the marker there is no firmware version to report.
        firmware = marker == std::string::npos ? std::string() : apps.substr(marker + 4);
        // The comparison is exact and case-sensitive. An "OK" answer without the marker still
        // counts as success, with an empty firmwareVersion beside the other three values.
        if (status == "OK") {
            telit["firmwareVersion"] = firmware;
            telit["modemVersion"] = modem;
            telit["appsVersion"] = apps;
            telit["productVersion"] = product;
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed to set telitFirmwareVersion object for json schema. Insert empty "
                                        "strings. AT command AT#SWPKGV didn't return OK");
    } catch (const std::exception &e) {
        // A failure here costs only the version strings: the exception stops in this function and
        // the rest of the document is still built.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Failed to set telitFirmwareVersion object for json schema. Insert empty strings. Error reason: %s",
                   e.what());
    }
    // Reached by a status other than "OK" and by an exception. Any value stored before an
    // exception is overwritten, so a half-filled set is not left behind.
    telit["firmwareVersion"] = "";
    telit["modemVersion"] = "";
    telit["appsVersion"] = "";
    telit["productVersion"] = "";
}

/* 0 no secure connection, 1 secure with a password, 2 secure without. */
int mqttBrokerAuth(const mainBroker_s &broker)
{
    if (broker.server_secure == 0) {
        return 0;
    }
    // Only server_pwd decides between 1 and 2; the password text in the document comes from the
    // separate server_userpwd. For example, server_secure 1 with server_pwd 0 gives 2.
    return broker.server_pwd != 0 ? 1 : 2;
}

// Gives the five access points under "gprsApns" the same three members, so a change here changes
// them all.
nlohmann::json apnObject(const apnEntry_s &entry)
{
    return {{"apn", ConfigJson::fieldText(entry.apn)},
            {"userName", ConfigJson::fieldText(entry.userName)},
            {"password", ConfigJson::fieldText(entry.password)}};
}

// The library stores uint8_t as a number, not as a character, so 7 days is written as 7.
nlohmann::json periodObject(uint8_t days, uint8_t hours, uint8_t minutes)
{
    return {{"days", days}, {"hours", hours}, {"minutes", minutes}};
}

} // namespace

// Needs a non-null state, which is dereferenced without a check. Members written here replace
// earlier values of the same name in document. The result is 1 whenever the function returns;
// exceptions outside the firmware helper pass to the caller.
int ConfigJson::to_json_controlPanel(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_controlPanel");
    // Must stay ahead of every localTimeText call below: the modification stamp, the panel date
    // and time and the battery date are all local times.
    vtlutils_followBoardTimeZone();
    const panelParameters_s &panel = state->panelParameters;

    document["panelVersion"] = panelSwVersion_;
    document["productSchemaVersion"] = productSchemaVersion_;
    // The modification time is the live one, whatever record is handed in.
    const shared_memory_s *live = vtldb_getSharedMemory();
    // The record handed in serves only as a fallback for when there is no live shared memory. A
    // caller passing a saved copy therefore still gets the live stamp, while the other settings
    // come from its copy.
    const uint32_t modified = (live != nullptr ? live : state)->panelParameters.cfg_last_modification_time;
    // Two digits per part and no separators: 5 March 2024, 07:08:09 local time, becomes
    // "240305070809".
    document["configurationFileLastUpdateTime"] = localTimeText(static_cast<time_t>(modified), "%y%m%d%H%M%S");
    writeTelitFirmwareVersion(document, state);

    // This reference is used through the whole function. It stays valid while other members are
    // added, because the library's default object is a std::map, whose insertions do not move
    // existing elements.
    nlohmann::json &cp = document["controlPanel"];
    cp["accountNumber"] = fieldText(state->accountNumber.accountNumber);
    cp["serialNumber"] = hex8(panel.panel_config_serialNumber);
    cp["virtualSerialNumber"] = hex8(panel.virtualSerialNumber);

    const timerDelay_s &delays = state->timerDelay;
    // The delays are copied as stored, with no unit conversion.
    cp["timerDelay"] = {{"entryTimer", delays.timerDelay_entryTimer},
                        {"exitTimer", delays.timerDelay_exitTimer},
                        {"partArmEntryTimer", delays.timerDelay_partArmEntryTimer},
                        {"partArmExitTimer", delays.timerDelay_partArmExitTimer}};
    cp["sound"]["sirenDuration"] = state->sound.sound_sirenDuration;
    cp["password"] = {{"cmsDtmfCode", fieldText(state->passwords.password_cmsDtmfCode)},
                      {"duressPinCode", fieldText(state->passwords.password_duressPinCode)}};

    const localization_s &where = state->localization;
    // Reading the clock separately for each member could pair the date before midnight with a time
    // after it.
    const time_t now = board_time(); // one instant for date and time
    cp["localization"] = {
        {"country", fieldText(where.localization_country)},
        {"automaticTimeZone", where.localization_automaticTimeZone != 0},
        {"enableAutomaticClockSynchronizationFromCellularNetwork",
         where.localization_enableAutomaticClockSynchronizationFromCellularNetwork != 0},
        {"timeZone", fieldText(where.localization_timeZone)},
        {"zoneLabel", fieldText(where.localization_zoneLabel)},
        {"panelDate", localTimeText(now, "%Y-%m-%d")},
        {"panelTime", localTimeText(now, "%H:%M:%SZ")},
    };

    const miscellaneous_s &misc = state->miscellaneous;
    // The comparison with 0 is what makes these JSON booleans: a stored 2 is written as true,
    // while the bare column would be written as the number 2. Columns without the comparison, here
    // and in the sections below, are meant to appear as numbers.
    cp["miscellaneous"] = {
        {"alwaysSendArmDisarm", misc.miscellaneous_alwaysSendArmDisarm != 0},
        {"enableAutomaticPerimeterArmOnFullArm", misc.miscellaneous_enableAutomaticPerimeterArmOnFullArm != 0},
        {"blockArmingIfDeviceDidNotCommunicate", misc.miscellaneous_blockarmingifdevicedidnotcommunicate != 0},
        {"delayInformationAlert", misc.miscellaneous_sendComfortDelayInformation != 0},
    };

    const periodic_s &periodic = state->periodic;
    // "periodicITU" is filled from the periodicItr columns; the member and column names differ, so
    // a search for one does not find the other.
    cp["periodic"] = {
        {"periodicTestPeriod",
         periodObject(periodic.periodic_periodicTestPeriod_days, periodic.periodic_periodicTestPeriod_hours,
                      periodic.periodic_periodicTestPeriod_minutes)},
        {"periodicITU", periodObject(periodic.periodic_periodicItr_days, periodic.periodic_periodicItr_hours,
                                     periodic.periodic_periodicItr_minutes)},
        {"periodicResetPeriod",
         periodObject(periodic.periodic_periodicResetPeriod_days, periodic.periodic_periodicResetPeriod_hours,
                      periodic.periodic_periodicResetPeriod_minutes)},
        {"periodicCommunicationStatus",
         {{"statusEnabled", periodic.periodic_periodicCommunicationStatus_statusEnabled != 0},
          {"statusPeriod", periodic.periodic_periodicCommunicationStatus_statusPeriod}}},
    };

    const cellular_s &cellular = state->cellular;
    // The library turns a braced list into an object when every element is a pair starting with a
    // string; that is how "provider" gets its "mnc" and "mcc" members. The reset, restart duration
    // and network report settings keep their stored numbers, while the other switches become
    // booleans.
    cp["cellular"] = {
        {"simCenterPhoneNumber", fieldText(cellular.cellular_simCenterPhoneNumber)},
        {"simPinCode", fieldText(cellular.cellular_simPinCode)},
        {"enableSimPinCode", cellular.cellular_enableSimPinCode != 0},
        {"enableSimCenter", cellular.cellular_enableSimCenter != 0},
        {"providerLock", cellular.cellular_providerLock != 0},
        {"simPhoneNumber", fieldText(cellular.cellular_simPhoneNumber)},
        {"provider",
         {{"mnc", fieldText(cellular.cellular_provider_mnc)}, {"mcc", fieldText(cellular.cellular_provider_mcc)}}},
        {"cellularModemResetInErrorWhenWifiConnected", cellular.cellular_ModemResetInErrorWhenWifiConnected},
        {"restartDurationForNoConnectionOnStartup", cellular.cellular_restartDurationForNoConnectionOnStartup},
        {"smsOverIp", cellular.cellular_SmsOverIP != 0},
        {"connectToLastConnectedCellularOperator", cellular.cellular_connectToLastConnectedCellularOperator != 0},
        {"reportSeenCellularNetworksPeriodic", cellular.cellular_reportSeenCellularNetworksPeriodic},
    };

    const wifi_s &wifi = state->wifi;
    const mainBroker_s &broker = state->mainBroker;
    // Starts as an explicit array, since a default json value is null until something is added.
    nlohmann::json topics = nlohmann::json::array();
    // Each slot is pushed, whatever it holds, so the position in "topics" equals the slot number.
    for (int slot = 0; slot < MQTT_BACKEND_TOPIC_SLOTS; ++slot) {
        topics.push_back(fieldText(state->mqttTopics[slot].topic_name));
    }
    // "mqtt" sits inside "wifi" in the document although its data comes from mainBroker and
    // mqttTopics. The connection delay settings are broker columns too, merely grouped under their
    // own member.
    cp["wifi"] = {
        {"wifiEnabled", wifi.wifi_enableWifi != 0},
        // The Wi-Fi password never leaves the panel in this document.
        {"homeRouter",
         {{"ssid", fieldText(wifi.wifi_homeRouter_ssid)},
          {"passphrase", ""},
          {"encryptionType", wifi.wifi_homeRouter_encryptionType}}},
        {"mqtt",
         {{"broker",
           {{"dns", fieldText(broker.server_address)},
            {"port", broker.server_port},
            {"keepAlive", broker.server_keep_alive},
            {"keepAliveOverCellular", broker.server_keep_alive_over_cellular},
            {"mqttSupportedInterfaces", broker.server_mqtt_supported_interfaces},
            {"userName", fieldText(broker.server_username)},
            {"password", fieldText(broker.server_userpwd)},
            {"qos", broker.server_qos},
            {"authenticationType", mqttBrokerAuth(broker)}}},
          {"mqttConnectionDelay",
           {{"mqttConnectFaultRandomTimeMin", broker.server_connectfaultrandomtimemin},
            {"mqttConnectFaultRandomTimeMax", broker.server_connectfaultrandomtimemax},
            {"wiFiRestoreConnectRetry", broker.server_wifirestoreconnectretry}}},
          {"topics", topics}}},
    };

    // "communicationMethod" is worked out from the whole record by
    // reflect_comm_method_to_ems_json_value, not copied from a panel column. The double braces
    // around single members such as "tagBlockingPeriod" matter: with one pair of braces the
    // library would build a two-element array instead of an object.
    cp["panel"] = {
        {"config",
         {{"tamperEnabled", panel.panel_config_tamperEnabled != 0},
          {"communicationMethod", reflect_comm_method_to_ems_json_value(state)},
          {"entryExitDeviceAccordingToCertification", panel.entryExitDeviceAccordingToCertification != 0}}},
        {"relatedCameras",
         {{"firstPriorityCamera", panel.panel_relatedCameras_firstPriorityCamera},
          {"secondPriorityCamera", panel.panel_relatedCameras_secondPriorityCamera}}},
        {"efmLq5", {{"tagBlockingPeriod", panel.panel_efmLq5_tagBlockingPeriod}}},
        {"magnets", {{"magneticsEvents", panel.panel_magnets_magneticsEvents != 0}}},
        {"fogs", {{"maskingWindowTimeDuringFog", panel.panel_fogs_maskingwindowtimeduringfog}}},
        {"danalocks",
         {{"linkedDanalockForUnlock", panel.panel_danalocks_linked_danalock_for_unlock},
          {"unlockButtonDurationAfterDisarm", panel.panel_danalocks_unlock_button_duration_after_disarm}}},
    };

    const jamming_s &jamming = state->jamming;
    // The first four members are switches; the sensitivity, duration and level after them are
    // copied as numbers.
    cp["jamming"] = {
        {"sequenceReplyDetection", jamming.jamming_sequenceReplyDetection != 0},
        {"radioJammingDetection", jamming.jamming_radioJammingDetection != 0},
        {"cellularJammingDetection", jamming.jamming_cellularJammingDetection != 0},
        {"enableSiren", jamming.jamming_enableSiren != 0},
        {"cellularJammingDetectionSensitivity", jamming.jamming_cellularjammingdetectionsensitivity},
        {"cellularJammingDurationLength", jamming.jamming_cellularjammingdurationlength},
        {"radioJammingLevel", jamming.jamming_radioJammingLevel},
    };

    const otherParameters_s &other = state->otherParameters;
    // "featureEnable" is written as the stored number, unlike the "enable" of ux3Lock just below,
    // which is a boolean.
    cp["inactivity"] = {{"featureEnable", other.inactivity_featureEnable},
                        {"inactivityTimeWindow", other.inactivity_inactivityTimeWindow}};
    cp["ux3Lock"] = {{"enable", state->ux3Lock.ux3Lock_enable != 0},
                     {"ux3UnlockTimeWindow", state->ux3Lock.ux3Lock_ux3UnlockTimeWindow}};

    const gprsApns_s &apns = state->gprsApns;
    // The last two members take their data from the VoLTE and SOS entries, under different names.
    cp["gprsApns"] = {
        {"testScenarioConfiguration", apnObject(apns.testScenarioConfiguration)},
        {"comfortScenarioConfiguration", apnObject(apns.comfortScenarioConfiguration)},
        {"securityScenarioConfiguration", apnObject(apns.securityScenarioConfiguration)},
        {"imsAPN", apnObject(apns.VoLTE)},
        {"sosAPN", apnObject(apns.SOS)},
    };

    // Both values come from videoProfileSettings, one record for the whole panel, not from the
    // per-profile records read below.
    cp["scenarioConfiguration"] = {
        {"cameraFlashMode", state->videoProfileSettings.videoProfiles_cameraFlashMode},
        {"thresholdForZurkFlashUsage", state->videoProfileSettings.videoProfiles_thresholdForFlashUsage}};

    // An explicit object, so that the member is {} and not null if the loop adds nothing.
    nlohmann::json profiles = nlohmann::json::object();
    // Record 0 is skipped. The loop covers records 1 to VIDEO_PROFILES_RECORDS - 1.
    for (int id = 1; id < VIDEO_PROFILES_RECORDS; ++id) {
        const videoprofiles_tbl_t &profile = state->videoProfiles[id];
        nlohmann::json member = {
            {"id", profile.videoProfiles_id},
            {"enable", profile.videoProfiles_enable != 0},
            {"transmitVideoAutomatically", profile.videoProfiles_transmitVideoAutomatically != 0},
            {"numberOfPicturePerSet", profile.videoProfiles_qmve_numberOfPicturePerSet},
            {"intervalBetweenPictures", profile.videoProfiles_qmve_intervalBetweenPictures},
            {"pictureResolution", profile.videoProfiles_qmve_resolution},
            {"quality", profile.videoProfiles_qmve_quality},
            {"qmvepProfile", profile.videoProfiles_qmvep_profile},
        };
        // The test uses the id stored in the record, not the loop index. For ids other than 2, 5
        // and 11 the "relatedCameras" member is left out altogether, so its absence differs from a
        // camera number of 0.
        if (profile.videoProfiles_id == 2 || profile.videoProfiles_id == 5 || profile.videoProfiles_id == 11) {
            member["relatedCameras"] = {
                {"firstPriorityCamera", profile.videoProfiles_relatedCameras_firstPriorityCamera},
                {"secondPriorityCamera", profile.videoProfiles_relatedCameras_secondPriorityCamera}};
        }
        // Profiles are keyed by name, not by id. If two records give the same name, the later one
        // replaces the earlier one whole.
        profiles[fieldText(profile.videoProfiles_name)] = member;
    }
    cp["videoProfiles"] = profiles;

    const power_s &power = state->power;
    cp["acFault"] = {{"report", power.power_v220FailureMessageEnabled},
                     {"reportDelay", power.power_v220MessageDelayTimeout},
                     {"randomTimeDelay", power.power_v220RangeLimitForFailRandom}};

    // Two members do not match their column names: "truxRflogEnabled" reads captureMagnetSignals
    // and "qmvepRflogEnabled" reads captureMefaSignals.
    cp["logs"]["rfLogs"] = {
        {"truxRflogEnabled", panel.panel_log_captureMagnetSignals != 0},
        {"qmveRflogEnabled", panel.panel_log_captureQmveSignals != 0},
        {"qmvRflogEnabled", panel.panel_log_captureQmvSignals != 0},
        {"qmvepRflogEnabled", panel.panel_log_captureMefaSignals != 0},
        {"zurkRflogEnabled", panel.panel_log_captureZurkSignals != 0},
        {"fogRflogEnabled", panel.panel_log_captureFogSignals != 0},
        {"lq5RflogEnabled", panel.panel_log_captureLq5Signals != 0},
        {"wylRflogEnabled", panel.panel_log_captureWylSignals != 0},
        {"cvoRflogEnabled", panel.panel_log_captureCvoSignals != 0},
        {"jy2RflogEnabled", panel.panel_log_captureJy2Signals != 0},
        {"danalockRflogEnabled", panel.panel_log_captureDanalockSignals != 0},
        {"jy5RflogEnabled", panel.panel_log_captureJy5Signals != 0},
    };

    const controlPanelMirelParams_s &mirel = state->controlPanelMirelParams;
    // The battery date is given only when both flags are set. With panelinstalledasmirel 1 and
    // MirelStarted 0, "panelInstalledAsMirel" is true but the date is an empty string; without the
    // test, a stored 0 would be shown as a date around 1 January 1970.
    const bool installed = mirel.panelinstalledasmirel != 0 && mirel.MirelStarted != 0;
    // The date is day first and without seconds, such as "05-03-2024 07:08", unlike the year-first
    // "panelDate".
    cp["mirel"] = {
        {"panelInstalledAsMirel", mirel.panelinstalledasmirel != 0},
        {"batteryInstallationDateTime",
         installed ? localTimeText(static_cast<time_t>(mirel.batteryinstallationdatetimemirel), "%d-%m-%Y %H:%M")
                   : std::string()},
        {"batteryNominalEnergy", mirel.batterynominalcapacitymirel},
        {"batteryLowNotification", mirel.batterylownotificationmirel},
    };

    // Kept last so that anything it writes into the document is not overwritten by the assignments
    // above.
    to_json_specific_controlPanel(document, state);
    CONFIGJSON_OUT("to_json_controlPanel");
    return 1;
}
