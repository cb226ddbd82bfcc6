// Table `panel_config`: the single row of the panel's own configuration. Its
// 180 columns are fields of the configuration members of shared_memory_s, so
// the description addresses the whole area as the row's record and each
// column names its member path. The row is loaded without clearing anything
// first: fields that no column fills keep their values.

#include "db_PanelConfig.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "device_families.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlutils_strings.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Shared by the table description and the statements put together by hand below, so both address
// the same table.
constexpr const char *kTableName = "panel_config";

// A preferred network may stay at most 999 minutes ahead; a later expiry is
// replaced by now + 5 minutes.
constexpr int64_t kPreferredNetworkMaxAheadSeconds = 59940;
// Kept in minutes for the log text and multiplied by 60 where the new expiry is computed.
constexpr int64_t kPreferredNetworkFallbackMinutes = 5;

// The row parser of the loader (transact_getTblRecord).
int panel_config_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// ---- Conversions of their own ---------------------------------------------------

// localization_ntpServerUrls: comma-separated names into the entries and
// their count.
int parseNtpServers(const db_table::RowContext &row, const db_table::Column &, void *, const char *text)
{
    // The column describes no single field, so the target is reached through row.area. Entries
    // beyond the new count keep their old text, which makes the count the only guide to what is
    // valid. A null text gives a count of zero.
    localization_s &loc = row.area->localization;
    loc.localization_ntpServerUrlsCount = splitNtpServerUrls(loc.localization_ntpServerUrls, text);
    return 0;
}

void printNtpServers(const db_table::RowContext &row, const db_table::Column &column, const void *)
{
    const localization_s &loc = row.area->localization;
    // The count lies in shared memory and is also copied there from callers' records, so it is
    // limited before it is used as an index.
    const unsigned count = loc.localization_ntpServerUrlsCount < NTP_SERVER_URLS_MAX
                               ? loc.localization_ntpServerUrlsCount
                               : NTP_SERVER_URLS_MAX;
    for (unsigned i = 0; i < count; ++i) {
        const char *entry = loc.localization_ntpServerUrls[i];
        // An entry that fills its array may lack a terminator; the bounded length keeps the read
        // inside it.
        const std::string text(entry, strnlen(entry, NTP_SERVER_URL_SIZE));
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s[%d] = %s", column.name, static_cast<int>(i), text.c_str());
    }
}

// Latitude and longitude: decimal text read as a double, kept as a float.
int parseReal(const db_table::RowContext &, const db_table::Column &, void *field, const char *text)
{
    // A NULL column becomes 0.0, and so does a text in which strtod finds no number.
    const float value = text != nullptr ? static_cast<float>(strtod(text, nullptr)) : 0.0f;
    // field is an untyped address, so the bytes are copied rather than written through a float
    // pointer, which asks nothing about alignment.
    std::memcpy(field, &value, sizeof value);
    return 0;
}

void printReal(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    float value;
    std::memcpy(&value, field, sizeof value);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %f", column.name, static_cast<double>(value));
}

// A 64-bit decimal text kept in a narrower field (the enhanced-supervisory
// end time), cut to the field rather than saturated at 32 bits.
int parseWideInteger(const db_table::RowContext &, const db_table::Column &column, void *field, const char *text)
{
    // The text is read in 64 bits first and narrowed only on storing, using the width the column
    // describes.
    db_table::storeInteger(field, column.width, safe_atoll(text));
    return 0;
}

void bindWideInteger(const db_table::RowContext &, const db_table::Column &column, const void *field,
                     db_internal::Params &params)
{
    // Decimal text can carry the full 64-bit range and is also the form parseWideInteger reads, so
    // a value survives the way out and back.
    params.text(column.name, std::to_string(db_table::readInteger(field, column.width, column.isSigned)).c_str());
}

// The service-tool password expiry: "DD/MM/YYYY[ hh:mm]" read as UTC. No
// password set (an empty text) is not worth the parser's error line.
int parseDayMonthYear(const db_table::RowContext &, const db_table::Column &column, void *field, const char *text)
{
    // An empty text stores -1 through storeDate, which tells "no expiry" apart from the valid time
    // 0. A text that is present goes to the parser, whatever its form.
    const bool empty = text == nullptr || text[0] == '\0';
    db_table::storeDate(field, column.width, column.isSigned, empty ? -1 : date_string_to_time_limited(text));
    return 0;
}

// The battery installation time: exactly "DD-MM-YYYY hh:mm" in local time;
// empty means not set; anything else keeps the field and fails the row.
int parseDayFirstDate(const db_table::RowContext &, const db_table::Column &column, void *field, const char *text)
{
    // Empty becomes 0, and bindDayFirstDate turns 0 back into an empty text, so "not set" survives
    // a write and a reload.
    if (text == nullptr || text[0] == '\0') {
        db_table::storeInteger(field, column.width, 0);
        return 0;
    }
    int day = 0, month = 0, year = 0, hour = 0, minute = 0;
    // sscanf alone would also read a shorter form such as "1-2-2024 3:04" or ignore characters
    // after the minutes; the length of 16 shuts out both. All five numbers must be converted.
    if (strlen(text) == 16 && sscanf(text, "%2d-%2d-%4d %2d:%2d", &day, &month, &year, &hour, &minute) == 5) {
        // The month-first form of the date parser, which reads local time.
        char monthFirst[48];
        // Day and month change places and the seconds are added: "05-03-2024 14:30" is handed on
        // as "3-5-2024 14:30:0". The widths in the sscanf format keep the result well inside the
        // 48 bytes.
        snprintf(monthFirst, sizeof monthFirst, "%d-%d-%d %d:%d:0", month, day, year, hour, minute);
        db_table::storeDate(field, column.width, column.isSigned, date_string_to_time(monthFirst));
        return 0;
    }
    // Reached with the field untouched. The nonzero result is what tells the row parser that this
    // column failed.
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Invalid date time provided for field %s = '%s'", column.name, text);
    return VTL_INVALID_PARAMETER;
}

// Written back in the form it is read; 0 (not set) as an empty text.
void bindDayFirstDate(const db_table::RowContext &, const db_table::Column &column, const void *field,
                      db_internal::Params &params)
{
    const int64_t time = db_table::readInteger(field, column.width, column.isSigned);
    // A stored time of exactly 0 cannot be told from "not set" and is written as an empty text.
    params.text(column.name, time == 0 ? "" : db_table::formatDate(time, "%d-%m-%Y %H:%M").c_str());
}

void printTime(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    // Taking the low 32 bits as unsigned prints times past the signed 32-bit limit as positive
    // numbers.
    const uint32_t bits = static_cast<uint32_t>(db_table::readInteger(field, column.width, column.isSigned));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %lu", column.name, static_cast<unsigned long>(bits));
}

// The preferred-network expiry also decides whether that network is active.
int parsePreferredNetworkExpiry(const db_table::RowContext &row, const db_table::Column &, void *, const char *text)
{
    // Two members are set from one column, so both are reached through row.area. The enabled flag
    // reflects the clock at the moment of loading; nothing here clears it when the expiry passes
    // later.
    cellular_s &cellular = row.area->cellular;
    int32_t expiry = safe_atoi(text);
    const int64_t now = static_cast<int64_t>(board_time());
    // The difference is taken in 64 bits, so an extreme expiry cannot overflow it. With now at
    // 1000000, an expiry of 1059940 is 59940 seconds ahead and stays, while 1060000 is 60000
    // ahead, is logged as 1000 minutes and becomes 1000300.
    const int64_t ahead = static_cast<int64_t>(expiry) - now;
    if (ahead > 0) {
        cellular.preferred_network_enabled = 1;
        if (ahead > kPreferredNetworkMaxAheadSeconds) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Invalid preferredNetworkExpirationTime = (currentTime + %d min). Set to (currentTime + %d min)",
                       static_cast<int>(ahead / 60), static_cast<int>(kPreferredNetworkFallbackMinutes));
            expiry = static_cast<int32_t>(now + kPreferredNetworkFallbackMinutes * 60);
        }
    } else {
        // An expiry equal to the present time already counts as passed. The old time is still
        // stored below, but the network is not enabled.
        cellular.preferred_network_enabled = 0;
    }
    cellular.preferred_network_exparation_time = expiry;
    return 0;
}

// The members of a codec are parse, bind and print, in that order. kReal and kDayMonthYear have no
// bind function: vtldb_modifyPanelLocation and vtldb_Modify_Tools_Primary_Password write those
// columns in their own way.
constexpr db_table::Codec kNtpServers{parseNtpServers, nullptr, printNtpServers};
constexpr db_table::Codec kReal{parseReal, nullptr, printReal};
constexpr db_table::Codec kWideInteger{parseWideInteger, bindWideInteger, nullptr};
constexpr db_table::Codec kDayMonthYear{parseDayMonthYear, nullptr, nullptr};
constexpr db_table::Codec kDayFirstDate{parseDayFirstDate, bindDayFirstDate, printTime};
constexpr db_table::Codec kPreferredNetworkExpiry{parsePreferredNetworkExpiry, nullptr, nullptr};

// Set as the table's unknownColumn hook, so for panel_config such a column leaves a detail line
// with its index.
void missingParameter(const db_table::Table &, int index)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Missing parameter: %d", index);
}

// ---- The description ------------------------------------------------------------

#define PC(name, member, kind) DBT_RECORD(shared_memory_s, name, member, kind)

using db_table::PrintForm;

// The position of an entry matters, because kPrintRanges selects columns by index and the trailing
// numbers help to count them. An entry inserted in the middle shifts every later index, so the
// ranges have to be adjusted with it. Members are offsets from the start of shared_memory_s, which
// lets one row fill many blocks. PIN codes and passwords carry secret(), and a new column of that
// kind needs it too.
constexpr db_table::Column kColumns[] = {
    PC("virtualSerialNumber", panelParameters.virtualSerialNumber, HexSerial).printAs(PrintForm::HexLower), // 0
    PC("accountNumber", accountNumber.accountNumber, Text),
    PC("timerDelay_entryTimer", timerDelay.timerDelay_entryTimer, Int),
    PC("timerDelay_exitTimer", timerDelay.timerDelay_exitTimer, Int),
    PC("timerDelay_partArmEntryTimer", timerDelay.timerDelay_partArmEntryTimer, Int),
    PC("timerDelay_partArmExitTimer", timerDelay.timerDelay_partArmExitTimer, Int),
    PC("sound_beepLevel", sound.sound_beepLevel, Int),
    PC("sound_enableSilentPanic", sound.sound_enableSilentPanic, Flag),
    PC("sound_entryExitBeepsInPanel", sound.sound_entryExitBeepsInPanel, Flag),
    PC("sound_sirenDuration", sound.sound_sirenDuration, Int),
    PC("sound_internalSirenSoundLevel", sound.sound_internalSirenSoundLevel, Int), // 10
    PC("sound_enablePerimeterSirenInPanel", sound.sound_enablePerimeterSirenInPanel, Flag),
    PC("power_v220FailureMessageEnabled", power.power_v220FailureMessageEnabled, Int),
    PC("power_v220MessageDelayTimeout", power.power_v220MessageDelayTimeout, Int).printAs(PrintForm::Unsigned),
    PC("power_v220RangeLimitForFailRandom", power.power_v220RangeLimitForFailRandom, Int).printAs(PrintForm::Unsigned),
    PC("password_duressPinCode", passwords.password_duressPinCode, Text).secret(),
    PC("password_cmsDtmfCode", passwords.password_cmsDtmfCode, Text).secret(),
    PC("localization_country", localization.localization_country, Text),
    PC("localization_enableAutomaticClockSynchronizationFromCellularNetwork",
       localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork, Flag),
    PC("localization_automaticTimeZone", localization.localization_automaticTimeZone, Flag),
    PC("localization_timeZone", localization.localization_timeZone, Text), // 20
    PC("localization_zoneLabel", localization.localization_zoneLabel, Text),
    db_table::customColumn("localization_ntpServerUrls", &kNtpServers),
    PC("miscellaneous_enableAutomaticPerimeterArmOnFullArm",
       miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm, Flag),
    PC("miscellaneous_alwaysSendArmDisarm", miscellaneous.miscellaneous_alwaysSendArmDisarm, Flag),
    PC("miscellaneous_sendComfortDelayInformation", miscellaneous.miscellaneous_sendComfortDelayInformation, Flag),
    PC("miscellaneous_blockarmingifdevicedidnotcommunicate",
       miscellaneous.miscellaneous_blockarmingifdevicedidnotcommunicate, Flag),
    PC("periodic_periodicTestPeriod_days", periodic.periodic_periodicTestPeriod_days, Int),
    PC("periodic_periodicTestPeriod_hours", periodic.periodic_periodicTestPeriod_hours, Int),
    PC("periodic_periodicTestPeriod_minutes", periodic.periodic_periodicTestPeriod_minutes, Int),
    PC("periodic_periodicTestPeriod_numberOfRetries", periodic.periodic_periodicTestPeriod_numberOfRetries, Int), // 30
    PC("periodic_periodicTestPeriod_delayBetweenRetries", periodic.periodic_periodicTestPeriod_delayBetweenRetries,
       Int),
    PC("periodic_periodicItr_days", periodic.periodic_periodicItr_days, Int),
    PC("periodic_periodicItr_hours", periodic.periodic_periodicItr_hours, Int),
    PC("periodic_periodicItr_minutes", periodic.periodic_periodicItr_minutes, Int),
    PC("periodic_periodicItr_isEnabled", periodic.periodic_periodicItr_isEnabled, Flag),
    PC("periodic_periodicCommunicationStatus_statusEnabled",
       periodic.periodic_periodicCommunicationStatus_statusEnabled, Flag),
    PC("periodic_periodicCommunicationStatus_statusPeriod", periodic.periodic_periodicCommunicationStatus_statusPeriod,
       Int),
    PC("periodic_periodicCommunicationStatus_sendImmediateBeforeReset",
       periodic.periodic_periodicCommunicationStatus_sendImmediateBeforeReset, Flag),
    PC("periodic_periodicResetPeriod_days", periodic.periodic_periodicResetPeriod_days, Int),
    PC("periodic_periodicResetPeriod_hours", periodic.periodic_periodicResetPeriod_hours, Int), // 40
    PC("periodic_periodicResetPeriod_minutes", periodic.periodic_periodicResetPeriod_minutes, Int),
    PC("cellular_enableCellularModule", cellular.cellular_enableCellularModule, Flag),
    PC("cellular_ringTone", cellular.cellular_ringTone, Int),
    PC("cellular_simCenterPhoneNumber", cellular.cellular_simCenterPhoneNumber, Text),
    PC("cellular_simPinCode", cellular.cellular_simPinCode, Text).secret(),
    PC("cellular_enableSimPinCode", cellular.cellular_enableSimPinCode, Flag),
    PC("cellular_enableSimCenter", cellular.cellular_enableSimCenter, Flag),
    PC("cellular_providerLock", cellular.cellular_providerLock, Flag),
    PC("cellular_simPhoneNumber", cellular.cellular_simPhoneNumber, Text),
    PC("cellular_provider_mnc", cellular.cellular_provider_mnc, Text), // 50
    PC("cellular_provider_mcc", cellular.cellular_provider_mcc, Text),
    PC("wifi_enableWifi", wifi.wifi_enableWifi, Flag),
    PC("wifi_homeRouter_ssid", wifi.wifi_homeRouter_ssid, Text),
    PC("wifi_homeRouter_password", wifi.wifi_homeRouter_password, Text).secret(),
    PC("wifi_homeRouter_encryptionType", wifi.wifi_homeRouter_encryptionType, Int),
    PC("panel_config_serialNumber", panelParameters.panel_config_serialNumber, HexSerial).printAs(PrintForm::HexLower),
    PC("panel_config_manufacturerNumber", panelParameters.panel_config_manufacturerNumber, Int),
    PC("panel_config_manufacturerYear", panelParameters.panel_config_manufacturerYear, Int),
    PC("panel_config_manufacturerWeek", panelParameters.panel_config_manufacturerWeek, Int),
    PC("panel_config_hardwareVersion", panelParameters.panel_config_hardwareVersion, Int), // 60
    PC("panel_config_plasticVersion", panelParameters.panel_config_plasticVersion, Int),
    PC("panel_config_tamperEnabled", panelParameters.panel_config_tamperEnabled, Flag),
    PC("panel_config_tamperFaultLed", panelParameters.panel_config_tamperFaultLed, Flag),
    PC("panel_config_enableTamperEvent", panelParameters.panel_config_enableTamperEvent, Flag),
    PC("panel_config_tamperOperative", panelParameters.panel_config_tamperOperative, Int),
    PC("panel_config_tiltTamperSensitivity", panelParameters.panel_config_tiltTamperSensitivity, Int),
    PC("panel_config_enableTiltTamper", panelParameters.panel_config_enableTiltTamper, Int),
    PC("panel_config_enableLowBatteryLed", panelParameters.panel_config_enableLowBatteryLed, Flag),
    PC("panel_config_enableCellularLed", panelParameters.panel_config_enableCellularLed, Flag),
    PC("panel_config_requirePinCode", panelParameters.panel_config_requirePinCode, Flag), // 70
    PC("panel_config_requirePinCodeForDisarm", panelParameters.panel_config_requirePinCodeForDisarm, Flag),
    PC("panel_config_communicationMethod", panelParameters.panel_config_communicationMethod, Int),
    PC("panel_config_enableLed", panelParameters.panel_config_enableLed, Flag),
    PC("panel_log_captureQmvSignals", panelParameters.panel_log_captureQmvSignals, Flag),
    PC("panel_log_captureLq5Signals", panelParameters.panel_log_captureLq5Signals, Flag),
    PC("panel_log_captureMagnetSignals", panelParameters.panel_log_captureMagnetSignals, Flag),
    PC("panel_efmLq5_tagBlockingPeriod", panelParameters.panel_efmLq5_tagBlockingPeriod, Int)
        .printAs(PrintForm::Unsigned),
    PC("panel_supervisory_supervisoryEnabled", panelParameters.panel_supervisory_supervisoryEnabled, Flag),
    PC("panel_supervisory_supervisoryLossTime", panelParameters.panel_supervisory_supervisoryLossTime, Int)
        .printAs(PrintForm::Unsigned),
    PC("panel_supervisory_supervisoryCheckInterval", panelParameters.panel_supervisory_supervisoryCheckInterval, Int)
        .printAs(PrintForm::Unsigned), // 80
    PC("panel_relatedCameras_firstPriorityCamera", panelParameters.panel_relatedCameras_firstPriorityCamera, Int),
    PC("panel_relatedCameras_secondPriorityCamera", panelParameters.panel_relatedCameras_secondPriorityCamera, Int),
    PC("panel_magnets_magneticsEvents", panelParameters.panel_magnets_magneticsEvents, Flag),
    PC("perimeter_enablePerimeterNotificationBeepsInControlPanel",
       perimeterBeeps.perimeter_enablePerimeterNotificationBeepsInControlPanel, Flag),
    PC("jamming_sequenceReplyDetection", jamming.jamming_sequenceReplyDetection, Flag),
    PC("jamming_jammingEnabled", jamming.jamming_jammingEnabled, Flag),
    PC("jamming_radioJammingDetection", jamming.jamming_radioJammingDetection, Flag),
    PC("jamming_cellularJammingDetection", jamming.jamming_cellularJammingDetection, Flag),
    PC("jamming_enableSiren", jamming.jamming_enableSiren, Flag),
    PC("inactivity_featureEnable", otherParameters.inactivity_featureEnable, Int), // 90
    PC("inactivity_inactivityTimeWindow", otherParameters.inactivity_inactivityTimeWindow, Int),
    PC("inactivity_detectionTime", otherParameters.inactivity_detectionTime, Date),
    PC("inactivity_lastSentMsgType", otherParameters.inactivity_lastSentMsgType, Int),
    PC("ux3Lock_enable", ux3Lock.ux3Lock_enable, Flag),
    PC("ux3Lock_ux3UnlockTimeWindow", ux3Lock.ux3Lock_ux3UnlockTimeWindow, Int),
    PC("gprsApns_testScenarioConfiguration_apn", gprsApns.testScenarioConfiguration.apn, Text),
    PC("gprsApns_testScenarioConfiguration_userName", gprsApns.testScenarioConfiguration.userName, Text),
    PC("gprsApns_testScenarioConfiguration_password", gprsApns.testScenarioConfiguration.password, Text).secret(),
    PC("gprsApns_comfortScenarioConfiguration_apn", gprsApns.comfortScenarioConfiguration.apn, Text),
    PC("gprsApns_comfortScenarioConfiguration_userName", gprsApns.comfortScenarioConfiguration.userName, Text), // 100
    PC("gprsApns_comfortScenarioConfiguration_password", gprsApns.comfortScenarioConfiguration.password, Text).secret(),
    PC("gprsApns_securityScenarioConfiguration_apn", gprsApns.securityScenarioConfiguration.apn, Text),
    PC("gprsApns_securityScenarioConfiguration_userName", gprsApns.securityScenarioConfiguration.userName, Text),
    PC("gprsApns_securityScenarioConfiguration_password", gprsApns.securityScenarioConfiguration.password, Text)
        .secret(),
    PC("gprsApns_VoLTE_apn", gprsApns.VoLTE.apn, Text),
    PC("gprsApns_VoLTE_userName", gprsApns.VoLTE.userName, Text),
    PC("gprsApns_VoLTE_password", gprsApns.VoLTE.password, Text).secret(),
    PC("gprsApns_SOS_apn", gprsApns.SOS.apn, Text),
    PC("gprsApns_SOS_userName", gprsApns.SOS.userName, Text),
    PC("gprsApns_SOS_password", gprsApns.SOS.password, Text).secret(), // 110
    PC("IMSI_number", cellular.IMSI_number, Int),
    PC("videoProfiles_cameraFlashMode", videoProfileSettings.videoProfiles_cameraFlashMode, Int),
    PC("videoProfiles_thresholdForFlashUsage", videoProfileSettings.videoProfiles_thresholdForFlashUsage, Int),
    PC("videoProfiles_imageSectorSize", videoProfileSettings.videoProfiles_imageSectorSize, Int),
    PC("videoProfiles_motionDetectionWindow", videoProfileSettings.videoProfiles_motionDetectionWindow, Int),
    PC("videoProfiles_otaEnable", videoProfileSettings.videoProfiles_otaEnable, Flag),
    PC("videoProfiles_otaCropEnable", videoProfileSettings.videoProfiles_otaCropEnable, Flag),
    PC("incomingPhones_useWhiteList", otherParameters.incomingPhones_useWhiteList, Flag),
    PC("tagReaders_lockDuration", panelParameters.tagReaders_lockDuration, Int),
    PC("tagReaders_numberOfRetries", panelParameters.tagReaders_numberOfRetries, Int), // 120
    PC("entryExitDeviceAccordingToCertification", panelParameters.entryExitDeviceAccordingToCertification, Flag),
    PC("bluetooth_friendly_name", panelParameters.bluetooth_friendly_name, Text),
    PC("cellular_ModemResetInErrorWhenWifiConnected", cellular.cellular_ModemResetInErrorWhenWifiConnected, Int)
        .printAs(PrintForm::Signed),
    PC("voiceExtenders_phoneCallRingingDuration", timerDelay.voiceExtenders_phoneCallRingingDuration, Int),
    PC("cellular_restartDurationForNoConnectionOnStartup", cellular.cellular_restartDurationForNoConnectionOnStartup,
       Int)
        .printAs(PrintForm::Signed),
    PC("panel_latitude", panelParameters.panel_latitude, Custom).withCodec(&kReal),
    PC("panel_longitude", panelParameters.panel_longitude, Custom).withCodec(&kReal),
    PC("panel_fogs_maskingwindowtimeduringfog", panelParameters.panel_fogs_maskingwindowtimeduringfog, Int),
    PC("panel_danalocks_linked_danalock_for_unlock", panelParameters.panel_danalocks_linked_danalock_for_unlock, Int),
    PC("panel_danalocks_unlock_button_duration_after_disarm",
       panelParameters.panel_danalocks_unlock_button_duration_after_disarm, Int), // 130
    PC("jamming_cellularjammingdetectionsensitivity", jamming.jamming_cellularjammingdetectionsensitivity, Int),
    PC("jamming_cellularjammingdurationlength", jamming.jamming_cellularjammingdurationlength, Int),
    PC("inactivity_haxp_duration", inactivityHaxParams.inactivity_haxp_duration, Int),
    PC("inactivity_haxp_startTime", inactivityHaxParams.inactivity_haxp_startTime, Text),
    PC("inactivity_haxp_endTime", inactivityHaxParams.inactivity_haxp_endTime, Text),
    PC("inactivity_haxp_days", inactivityHaxParams.inactivity_haxp_days, Int),
    PC("cameraSd_token", otherParameters.cameraSd_token, Int),
    PC("panel_log_captureQmveSignals", panelParameters.panel_log_captureQmveSignals, Flag),
    PC("panel_log_captureMefaSignals", panelParameters.panel_log_captureMefaSignals, Flag),
    PC("panel_log_captureZurkSignals", panelParameters.panel_log_captureZurkSignals, Flag), // 140
    PC("panel_log_captureFogSignals", panelParameters.panel_log_captureFogSignals, Flag),
    PC("panel_log_captureZ9MagnetShockSignals", panelParameters.panel_log_captureZ9MagnetShockSignals, Flag),
    PC("panel_log_captureWylSignals", panelParameters.panel_log_captureWylSignals, Flag),
    PC("panel_log_captureCvoSignals", panelParameters.panel_log_captureCvoSignals, Flag),
    PC("panel_log_captureJy2Signals", panelParameters.panel_log_captureJy2Signals, Flag),
    PC("panel_log_captureJy3Signals", panelParameters.panel_log_captureJy3Signals, Flag),
    PC("panel_log_captureJy5Signals", panelParameters.panel_log_captureJy5Signals, Flag),
    PC("panel_log_captureDanalockSignals", panelParameters.panel_log_captureDanalockSignals, Flag),
    PC("fogActivationPermissionPolicy4Certification", otherParameters.fogActivationPermissionPolicy4Certification,
       Flag),
    PC("panel_installationRandomCode", otherParameters.panel_installationRandomCode, Int), // 150
    PC("videoProfiles_semiArmAware", videoProfileSettings.videoProfiles_semiArmAware, Int),
    PC("guardPincodeState", otherParameters.guardPincodeState, Int),
    PC("cellular_SmsOverIP", cellular.cellular_SmsOverIP, Flag),
    PC("cfg_last_modification_time", panelParameters.cfg_last_modification_time, Int),
    PC("cfg_last_modification_reason", panelParameters.cfg_last_modification_reason, Int),
    PC("drtevkosolution_uart_print_seconds", otherParameters.drtevkosolution_uart_print_seconds, Int),
    PC("drtevkosolution_ctrl", otherParameters.drtevkosolution_ctrl, Flag),
    PC("panel_tools_password_id", passwords.panel_tools_password_id, Text),
    PC("panel_tools_password", passwords.panel_tools_password, Text).secret(),
    PC("panel_tools_password_expiration_date", passwords.panel_tools_password_expiration_date, Custom)
        .withCodec(&kDayMonthYear), // 160
    PC("panel_ddos_prevention", panelParameters.panel_ddos_prevention, Flag),
    PC("jamming_radioJammingLevel", jamming.jamming_radioJammingLevel, Int),
    PC("enhancedSupervisoryEndTime", otherParameters.enhancedSupervisoryEndTime, Custom).withCodec(&kWideInteger),
    PC("panelinstalledasmirel", controlPanelMirelParams.panelinstalledasmirel, Flag),
    PC("MirelStarted", controlPanelMirelParams.MirelStarted, Flag),
    PC("batteryinstallationdatetimemirel", controlPanelMirelParams.batteryinstallationdatetimemirel, Custom)
        .withCodec(&kDayFirstDate),
    PC("batterynominalcapacitymirel", controlPanelMirelParams.batterynominalcapacitymirel, Int),
    PC("batterylownotificationmirel", controlPanelMirelParams.batterylownotificationmirel, Int),
    PC("batteryUsageMirel", controlPanelMirelParams.batteryUsageMirel, Int).printAs(PrintForm::Time),
    PC("TLCSentMirel", controlPanelMirelParams.TLCSentMirel, Flag), // 170
    PC("energyCalculationFactorMirel", controlPanelMirelParams.energyCalculationFactorMirel, Int),
    PC("wifiEnabledMirelPgCommand", controlPanelMirelParams.wifiEnabledMirelPgCommand, Flag),
    PC("cellular_connectToLastConnectedCellularOperator", cellular.cellular_connectToLastConnectedCellularOperator,
       Flag),
    PC("cellular_reportSeenCellularNetworksPeriodic", cellular.cellular_reportSeenCellularNetworksPeriodic, Int),
    PC("banned_networks_list", cellular.banned_networks_list, Text),
    PC("banned_networks_exparation_time", cellular.banned_networks_exparation_time, Int),
    PC("preferred_network_mcc", cellular.preferred_network_mcc, Text),
    PC("preferred_network_mnc", cellular.preferred_network_mnc, Text),
    PC("preferred_network_exparation_time", cellular.preferred_network_exparation_time, Custom)
        .withCodec(&kPreferredNetworkExpiry), // 179
};
// Catches an entry that was added or dropped without changing the constant. It cannot notice two
// entries that changed places, which would alter the print order silently.
static_assert(std::size(kColumns) == PANEL_CONFIG_COLUMN_COUNT, "one description per column");

#undef PC

// The print shows these columns, in this order; the others are not printed.
struct ColumnRange {
    // Both ends belong to the range, so a single column is written with first equal to last.
    uint16_t first;
    uint16_t last;
};
// The numbers are indexes into kColumns. Their order is the print order, which is why 123 and 125
// stand between 51 and 52. Together they select 141 of the 180 columns; among those left out are
// 105 to 111 with the VoLTE and SOS entries, and 158 to 161 with the tools password.
constexpr ColumnRange kPrintRanges[] = {
    {0, 10},    {12, 24},   {26, 51},   {123, 123}, {125, 125}, {52, 70},   {72, 76},
    {147, 147}, {77, 89},   {162, 162}, {90, 104},  {112, 121}, {124, 124}, {126, 127},
    {122, 122}, {128, 132}, {137, 137}, {149, 152}, {156, 157}, {164, 172},
};

// Has to be constexpr, since its result is the size of an array type. The added 1 accounts for the
// inclusive end: {0, 10} counts as 11.
constexpr size_t printOrderCount()
{
    size_t count = 0;
    for (const ColumnRange &range : kPrintRanges) {
        count += static_cast<size_t>(range.last - range.first + 1);
    }
    return count;
}

// Spreads the ranges into one index per printed column, at compile time. The array is sized by
// printOrderCount over the same ranges, so next ends exactly at its end. The first range fills
// positions 0 to 10, and position 11 then holds column 12.
constexpr auto kPrintOrder = [] {
    std::array<uint16_t, printOrderCount()> order{};
    size_t next = 0;
    for (const ColumnRange &range : kPrintRanges) {
        for (uint16_t column = range.first; column <= range.last; ++column) {
            order[next++] = column;
        }
    }
    return order;
}();

} // namespace

namespace db_tables {

extern constexpr db_table::Table panel_config = [] {
    // The row's "record" is the whole area: its columns spread over many members.
    db_table::Table t = db_table::singleRowTable<shared_memory_s>(0);
    t.table = kTableName;
    t.tag = "DB_PC";
    t.parserName = "panel_config_tbl_parser_cb";
    t.loaderName = "vtldb_getPanelConfig";
    t.rowType = "panelconfig_tbl_t";
    t.parser = panel_config_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    // The table keeps a bare pointer, which stays valid because kPrintOrder has static storage.
    t.printOrder = kPrintOrder.data();
    t.printOrderCount = static_cast<uint32_t>(kPrintOrder.size());
    t.keepOnLoad = true; // never clear the area: most of it belongs to other tables
    t.headerOnlyForCaller = true;
    t.unknownColumn = missingParameter;
    return t;
}();
// Runs the shared consistency check during compilation, in addition to the column count above.
static_assert(db_table::isValid(panel_config), "panel_config description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::panel_config;

// Declared near the top of the file because the description takes its address before kTable
// exists.
int panel_config_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// The text of a char-array field: at most size - 1 characters, as the loader
// keeps them, whether or not the caller terminated the field.
template <size_t N> std::string fieldText(const char (&field)[N])
{
    // The array size comes from the argument, so passing a pointer does not compile. A field with
    // all N bytes in use gives its first N - 1 characters.
    return std::string(field, strnlen(field, N - 1));
}

// A text cut to a field of N bytes, always terminated.
template <size_t N> void copyText(char (&field)[N], const char *text)
{
    // A null text clears the field instead of being dereferenced. N comes from the field's type,
    // so the limit follows if the field is resized.
    vtlutils_strlcpy(field, text != nullptr ? text : "", N);
}

// "UPDATE panel_config SET a = ?1, b = ?2, ..." over the columns the
// parameters are bound to, in their order; the row has no key.
uint32_t updateRow(db_internal::Params &params, std::string *statement = nullptr)
{
    // Callers that want to log a failed statement pass a string; the others leave it null.
    return db_table::updateRow(kTable, 0, params, statement);
}

// A setter of one column, shared field first: write(area) sets the field
// (and logs what the setter logs), then the column gets value. Without a
// writable area nothing is done and the result is noArea.
template <typename Write>
uint32_t setColumn(const char *column, int32_t value, Write write, uint32_t noArea = VTL_NULL_POINTER)
{
    // The write and the row update are given as separate steps, so a log line placed in write
    // appears only when there is an area to change. The integer is bound unchanged, and the 8- and
    // 16-bit arguments of the setters below all fit in int32_t.
    return db_table::setSharedFirst(
        write,
        [&] {
            db_internal::Params params;
            params.integer(column, value);
            return updateRow(params);
        },
        noArea);
}

// The same for a text column: write(area) sets the field and returns the
// text the column gets.
template <typename Write> uint32_t setTextColumn(const char *column, Write write)
{
    // Filled by the first lambda and read by the second. What write returns must stay valid until
    // the row has been updated: the shared field, when the row should get the padded or cut text,
    // or the caller's own text, when it should get the whole.
    const char *text = nullptr;
    return db_table::setSharedFirst([&](shared_memory_s &shm) { text = write(shm); },
                                    [&] {
                                        db_internal::Params params;
                                        params.text(column, text);
                                        return updateRow(params);
                                    });
}

// The setter of a configuration block: the caller's record copied into the
// area's block, then bind(block, params) binds the columns from that copy.
// noRecord for a NULL record, noArea without a writable area.
template <typename Block, typename Bind>
uint32_t setBlock(Block shared_memory_s::*member, const Block *record, Bind bind, uint32_t noRecord = VTL_GENERAL_ERROR,
                  uint32_t noArea = VTL_GENERAL_ERROR)
{
    // Tested before the area is touched, so a null record changes nothing.
    if (record == nullptr) {
        return noRecord;
    }
    // bind reads from the shared copy, not from the caller's record, and needs the pointer that
    // the first lambda sets.
    const Block *block = nullptr;
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            // The whole block is replaced, including members for which bind writes no column. A
            // caller must therefore start from the current block and change what it wants; a
            // record filled only in part would overwrite the other shared members.
            std::memcpy(&(shm.*member), record, sizeof(Block));
            block = &(shm.*member);
        },
        [&] {
            db_internal::Params params;
            bind(*block, params);
            return updateRow(params);
        },
        noArea);
}

// Reads one column of the row as text into a caller buffer of size bytes.
uint32_t readText(const char *column, char *buffer, uint32_t size)
{
    buffer[0] = '\0'; // a NULL value leaves the buffer as it is
    char sql[128];
    // A column name cannot be a bound parameter in SQL, so it is formatted in. The callers pass
    // fixed names from this file, never text from outside.
    snprintf(sql, sizeof sql, "SELECT %s from %s", column, kTableName);
    return transact_getvalue(buffer, size, sql, nullptr);
}

// Keeps the 32 bits and changes only the sign: 4294967295 is bound as -1. Values up to 2147483647
// come out the same.
int32_t asBound(uint32_t value)
{
    return static_cast<int32_t>(value);
}

} // namespace

extern "C" {

// ---- Loader, readers, predicates, print ---------------------------------------------

uint32_t vtldb_getPanelConfig(struct shared_memory_s *area)
{
    // Key 0 stands for the single row. Since the table has keepOnLoad, the rest of the area
    // survives the call.
    return db_table::load(kTable, area, 0);
}

// Writes at most NTP_SERVER_URLS_MAX entries and returns how many. "one,,two," gives "one" and
// "two" with a count of 2. Spaces are not trimmed, and names beyond the maximum are dropped
// without a message.
uint8_t splitNtpServerUrls(char (*entries)[NTP_SERVER_URL_SIZE], const char *text)
{
    if (entries == nullptr || text == nullptr) {
        return 0;
    }
    uint8_t count = 0;
    const char *p = text;
    while (*p != '\0' && count < NTP_SERVER_URLS_MAX) {
        const size_t length = strcspn(p, ",");
        if (length > 0) { // runs of commas make no empty entries
            // A name that is too long is cut to leave room for the terminator, and it still counts
            // as an entry.
            const size_t kept = length < NTP_SERVER_URL_SIZE - 1 ? length : NTP_SERVER_URL_SIZE - 1;
            std::memcpy(entries[count], p, kept);
            entries[count][kept] = '\0';
            ++count;
        }
        // Advances by the full length found, not by the part kept; otherwise the rest of a cut
        // name would come back as another entry.
        p += length;
        // The comma is skipped only if there is one, so p never moves past the terminator after
        // the last name.
        if (*p == ',') {
            ++p;
        }
    }
    return count;
}

// The buffer must hold ACCOUNT_NUMBER_SIZE bytes, as no size is passed.
uint32_t vtldb_getAccountNumber(char *buffer)
{
    if (buffer == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    const uint32_t result = readText("accountNumber", buffer, ACCOUNT_NUMBER_SIZE);
    // A failed read, an empty column and a number equal to zero all end as eight zeros, so the
    // caller can use the buffer without looking at the result. The result still tells a failed
    // read from a stored zero.
    if (result != VTL_NO_ERROR || safe_atoll(buffer) == 0) {
        vtlutils_strlcpy(buffer, "00000000", ACCOUNT_NUMBER_SIZE);
    }
    return result;
}

// The buffer must have LOCALIZATION_TIME_ZONE_SIZE bytes. An empty text with VTL_NO_ERROR means
// that no zone is stored.
uint32_t vtldb_getTimeZone(char *buffer)
{
    if (buffer == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    const uint32_t result = readText("localization_timeZone", buffer, LOCALIZATION_TIME_ZONE_SIZE);
    if (result != VTL_NO_ERROR) {
        // Removes anything a failed read may have left in the buffer.
        buffer[0] = '\0';
    }
    return result;
}

// Reads the database rather than shared memory. The flag is set to 0 before the query, so it has a
// defined value on failure as well.
uint32_t vtldb_getAutomaticTimeZone(int32_t *flag)
{
    if (flag == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    *flag = 0;
    // Starts at zero so that a column without a value reads as off.
    int32_t value = 0;
    char sql[128];
    snprintf(sql, sizeof sql, "SELECT %s from %s", "localization_automaticTimeZone", kTableName);
    // The target is an int32_t and the size is 0 here, whereas readText passes the real size of
    // its text buffer.
    const uint32_t result = transact_getvalue(&value, 0, sql, nullptr);
    if (result == VTL_NO_ERROR && value == 1) {
        *flag = 1;
    }
    return result;
}

// Modes 1 and 2 both allow inactivity detection, but in mode 2 the chime button switches it.
// Without shared memory, or in another mode, the answer is no.
int vtldb_IsInactivityEnabled(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return 0;
    }
    switch (shm->otherParameters.inactivity_featureEnable) {
    case 1:
        return 1;
    case 2:
        return shm->controlPanelStatus.chimeButtonStatus != 0 ? 1 : 0;
    default:
        return 0;
    }
}

// The counterpart of vtldb_IsInactivityEnabled: in modes 0 and 1 the button switches the chime,
// while in mode 2 the chime is on and the button serves the inactivity function. Both functions
// must be changed together if a mode is added.
int vtldb_IsChimeEnabled(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return 0;
    }
    switch (shm->otherParameters.inactivity_featureEnable) {
    case 0:
    case 1:
        return shm->controlPanelStatus.chimeButtonStatus != 0 ? 1 : 0;
    case 2:
        return 1;
    default:
        return 0;
    }
}

void vtldb_panelconfigTbl_print(const struct shared_memory_s *area, const char *caller)
{
    db_table::print(kTable, area, 0, caller);
}

// Deletes rows only; the device records in shared memory are not touched here.
uint32_t vtldb_emptyDeviceTables(void)
{
    using device_families::Group;
    // In this order: a failure leaves the tables after it as they were.
    for (Group group :
         {Group::RfDetectors, Group::TagReaders, Group::KeyFobs, Group::RfInputs, Group::RfOutputs, Group::Sirens}) {
        // The name is taken from the family's own table description, so a renamed table needs no
        // change here.
        const char *table = device_families::of(group).table->table;
        char sql[64];
        snprintf(sql, sizeof sql, "DELETE FROM %s", table);
        // Each table is emptied by a statement of its own, and tables emptied before a failure are
        // not refilled by this function.
        const uint32_t result = transact_fast(sql);
        if (result != VTL_NO_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "could not delete %s", table);
            return result;
        }
    }
    return VTL_NO_ERROR;
}

// ---- Record setters ----------------------------------------------------------------

uint32_t vtldb_updateTimersConfiguration(const timerDelay_s *record)
{
    // The block also holds voiceExtenders_phoneCallRingingDuration, which has a column but is not
    // bound here; it reaches shared memory with the copy, while the row keeps its earlier value.
    return setBlock(&shared_memory_s::timerDelay, record, [](const timerDelay_s &t, db_internal::Params &params) {
        params.integer("timerDelay_entryTimer", t.timerDelay_entryTimer)
            .integer("timerDelay_exitTimer", t.timerDelay_exitTimer)
            .integer("timerDelay_partArmEntryTimer", t.timerDelay_partArmEntryTimer)
            .integer("timerDelay_partArmExitTimer", t.timerDelay_partArmExitTimer);
    });
}

uint32_t vtldb_updateSoundConfiguration(const sound_s *record)
{
    // Three columns are written. The silent panic, entry and exit beep, and perimeter siren flags
    // travel with the copy into shared memory only, so the record must hold their current values.
    return setBlock(&shared_memory_s::sound, record, [](const sound_s &s, db_internal::Params &params) {
        params.integer("sound_beepLevel", s.sound_beepLevel)
            .integer("sound_sirenDuration", s.sound_sirenDuration)
            .integer("sound_internalSirenSoundLevel", s.sound_internalSirenSoundLevel);
    });
}

uint32_t vtldb_updatePowerConfiguration(const power_s *record)
{
    // All three power columns are bound, so block and row agree after a successful call.
    return setBlock(&shared_memory_s::power, record, [](const power_s &p, db_internal::Params &params) {
        params.integer("power_v220FailureMessageEnabled", p.power_v220FailureMessageEnabled)
            .integer("power_v220MessageDelayTimeout", p.power_v220MessageDelayTimeout)
            .integer("power_v220RangeLimitForFailRandom", p.power_v220RangeLimitForFailRandom);
    });
}

uint32_t vtldb_updatePanelParametersConfiguration(const panelParameters_s *record)
{
    // The block also contains the serial numbers, the production data and the location, none of
    // which is bound here. The copy still replaces them in shared memory, so a record that was not
    // taken from the current block would overwrite them there.
    return setBlock(
        &shared_memory_s::panelParameters, record, [](const panelParameters_s &p, db_internal::Params &params) {
            params.integer("panel_config_enableLowBatteryLed", p.panel_config_enableLowBatteryLed)
                .integer("panel_config_tamperEnabled", p.panel_config_tamperEnabled)
                .integer("panel_config_tamperOperative", p.panel_config_tamperOperative)
                .integer("panel_supervisory_supervisoryEnabled", p.panel_supervisory_supervisoryEnabled)
                .integer("panel_supervisory_supervisoryLossTime", p.panel_supervisory_supervisoryLossTime)
                .integer("panel_config_enableTiltTamper", p.panel_config_enableTiltTamper)
                .integer("panel_log_captureQmvSignals", p.panel_log_captureQmvSignals)
                .integer("panel_log_captureLq5Signals", p.panel_log_captureLq5Signals)
                .integer("panel_log_captureMagnetSignals", p.panel_log_captureMagnetSignals)
                .integer("panel_log_captureQmveSignals", p.panel_log_captureQmveSignals)
                .integer("panel_log_captureMefaSignals", p.panel_log_captureMefaSignals)
                .integer("panel_log_captureZurkSignals", p.panel_log_captureZurkSignals)
                .integer("panel_log_captureFogSignals", p.panel_log_captureFogSignals)
                .integer("panel_log_captureZ9MagnetShockSignals", p.panel_log_captureZ9MagnetShockSignals)
                .integer("panel_log_captureWylSignals", p.panel_log_captureWylSignals)
                .integer("panel_log_captureCvoSignals", p.panel_log_captureCvoSignals)
                .integer("panel_log_captureJy2Signals", p.panel_log_captureJy2Signals)
                .integer("panel_log_captureJy3Signals", p.panel_log_captureJy3Signals)
                .integer("panel_log_captureJy5Signals", p.panel_log_captureJy5Signals)
                .integer("panel_log_captureDanalockSignals", p.panel_log_captureDanalockSignals)
                .integer("entryExitDeviceAccordingToCertification", p.entryExitDeviceAccordingToCertification)
                .integer("panel_fogs_maskingwindowtimeduringfog", p.panel_fogs_maskingwindowtimeduringfog);
        });
}

uint32_t vtldb_updateOtherParametersConfiguration(const otherParameters_s *record)
{
    return setBlock(&shared_memory_s::otherParameters, record,
                    [](const otherParameters_s &o, db_internal::Params &params) {
                        // The column is a date, so the member is read with its own width as a
                        // signed value and turned into text. The string is a named local, which
                        // keeps its characters valid while the columns are bound.
                        const std::string detectionTime = db_table::formatDate(
                            db_table::readDate(&o.inactivity_detectionTime, sizeof o.inactivity_detectionTime, true));
                        params.integer("incomingPhones_useWhiteList", o.incomingPhones_useWhiteList)
                            .integer("inactivity_featureEnable", o.inactivity_featureEnable)
                            .integer("inactivity_inactivityTimeWindow", asBound(o.inactivity_inactivityTimeWindow))
                            .text("inactivity_detectionTime", detectionTime.c_str())
                            .integer("inactivity_lastSentMsgType", o.inactivity_lastSentMsgType);
                    });
}

uint32_t vtldb_updatePasswordsConfiguration(const passwords_s *record)
{
    // Two passwords reach the row. The tools password and its expiry are in the same block and are
    // copied to shared memory, but their columns are written by
    // vtldb_Modify_Tools_Primary_Password.
    return setBlock(&shared_memory_s::passwords, record, [](const passwords_s &p, db_internal::Params &params) {
        params.text("password_duressPinCode", fieldText(p.password_duressPinCode).c_str())
            .text("password_cmsDtmfCode", fieldText(p.password_cmsDtmfCode).c_str());
    });
}

uint32_t vtldb_setCellularParameters(const cellular_s *record)
{
    // The banned and preferred network members and IMSI_number belong to the block but are not
    // bound, so they change in shared memory alone. Texts go through fieldText because the
    // record's arrays may be unterminated.
    return setBlock(&shared_memory_s::cellular, record, [](const cellular_s &c, db_internal::Params &params) {
        params.integer("cellular_enableCellularModule", c.cellular_enableCellularModule)
            .integer("cellular_ringTone", c.cellular_ringTone)
            .text("cellular_simCenterPhoneNumber", fieldText(c.cellular_simCenterPhoneNumber).c_str())
            .text("cellular_simPinCode", fieldText(c.cellular_simPinCode).c_str())
            .integer("cellular_enableSimPinCode", c.cellular_enableSimPinCode)
            .integer("cellular_enableSimCenter", c.cellular_enableSimCenter)
            .integer("cellular_providerLock", c.cellular_providerLock)
            .text("cellular_simPhoneNumber", fieldText(c.cellular_simPhoneNumber).c_str())
            .text("cellular_provider_mnc", fieldText(c.cellular_provider_mnc).c_str())
            .text("cellular_provider_mcc", fieldText(c.cellular_provider_mcc).c_str())
            .integer("cellular_ModemResetInErrorWhenWifiConnected", c.cellular_ModemResetInErrorWhenWifiConnected)
            .integer("cellular_restartDurationForNoConnectionOnStartup",
                     asBound(c.cellular_restartDurationForNoConnectionOnStartup))
            .integer("cellular_SmsOverIP", c.cellular_SmsOverIP);
    });
}

uint32_t vtldb_modifyApnV4(const gprsApns_s *table)
{
    // The whole access point table is copied, yet only the security entry goes to the row. VoLTE
    // and SOS have setters of their own below.
    return setBlock(
        &shared_memory_s::gprsApns, table,
        [](const gprsApns_s &apns, db_internal::Params &params) {
            const apnEntry_s &security = apns.securityScenarioConfiguration;
            params.text("gprsApns_securityScenarioConfiguration_apn", fieldText(security.apn).c_str())
                .text("gprsApns_securityScenarioConfiguration_userName", fieldText(security.userName).c_str())
                .text("gprsApns_securityScenarioConfiguration_password", fieldText(security.password).c_str());
        },
        VTL_DB_BUFFER_TOO_SMALL, VTL_NULL_POINTER);
}

uint32_t vtldb_updateLocalizationConfiguration(const localization_s *record)
{
    // Unlike the setters built on setBlock, this one writes the row first and shared memory
    // afterwards.
    shared_memory_s *shm = getSharedMemoryWritable();
    if (record == nullptr || shm == nullptr) {
        return VTL_GENERAL_ERROR;
    }
    // The entries joined by single commas, as the loader splits them.
    std::string servers;
    // Limits the loop to the array even if the record claims more entries.
    const unsigned count = record->localization_ntpServerUrlsCount < NTP_SERVER_URLS_MAX
                               ? record->localization_ntpServerUrlsCount
                               : NTP_SERVER_URLS_MAX;
    for (unsigned i = 0; i < count; ++i) {
        // The comma goes in front of all entries but the first, so "one" and "two" become
        // "one,two" with nothing trailing. An empty entry would not come back on the next load,
        // because the splitter skips it.
        if (i > 0) {
            servers += ',';
        }
        servers += fieldText(record->localization_ntpServerUrls[i]);
    }
    db_internal::Params params;
    params
        .integer("localization_enableAutomaticClockSynchronizationFromCellularNetwork",
                 record->localization_enableAutomaticClockSynchronizationFromCellularNetwork)
        .text("localization_country", fieldText(record->localization_country).c_str())
        .text("localization_timeZone", fieldText(record->localization_timeZone).c_str())
        .integer("localization_automaticTimeZone", record->localization_automaticTimeZone)
        .text("localization_ntpServerUrls", servers.c_str())
        .text("localization_zoneLabel", fieldText(record->localization_zoneLabel).c_str());
    const uint32_t result = updateRow(params);
    // The running configuration changes only after the row has accepted the new values; on failure
    // the old block stays. The record is copied as given, including a count above the maximum,
    // which is why readers of the block limit it again.
    if (result == VTL_NO_ERROR) {
        std::memcpy(&shm->localization, record, sizeof shm->localization);
    }
    return result;
}

uint32_t vtldb_updateWifiParameters(const wifi_s *record, uint8_t writeDatabase)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    // The area is tested before the record, so without one the call returns VTL_NO_ERROR and
    // stores nothing, even for a null record.
    if (shm == nullptr) {
        return VTL_NO_ERROR;
    }
    if (record == nullptr) {
        return VTL_GENERAL_ERROR;
    }
    // Zero asks for a change in shared memory alone, which the next load of the row replaces with
    // the stored settings.
    if (writeDatabase != 0) {
        db_internal::Params params;
        params.integer("wifi_enableWifi", record->wifi_enableWifi)
            .text("wifi_homeRouter_ssid", fieldText(record->wifi_homeRouter_ssid).c_str())
            .text("wifi_homeRouter_password", fieldText(record->wifi_homeRouter_password).c_str())
            .integer("wifi_homeRouter_encryptionType", asBound(record->wifi_homeRouter_encryptionType));
        const uint32_t result = updateRow(params);
        // Returning here keeps shared memory on the old settings when the row could not be
        // updated.
        if (result != VTL_NO_ERROR) {
            return result;
        }
    }
    std::memcpy(&shm->wifi, record, sizeof shm->wifi);
    return VTL_NO_ERROR;
}

// ---- Single-field setters -------------------------------------------------------------

int vtldb_isAccountNumberText(const char *text, size_t size)
{
    if (text == nullptr) {
        return 0;
    }
    // Looks at no more than size characters, so a field without a terminator can be tested by
    // passing its array size. An empty text has no wrong character and gives 1.
    const size_t length = strnlen(text, size);
    return std::all_of(text, text + length, [](char c) { return c >= '0' && c <= '9'; }) ? 1 : 0;
}

uint32_t vtldb_setAccountNumber(const char *text)
{
    if (text == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // SIZE_MAX means no limit, so text must be terminated here. An empty text passes and is stored
    // as eight zeros.
    if (vtldb_isAccountNumberText(text, SIZE_MAX) == 0) {
        // The station's events, the panel's reports and file names carry it.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "An account number is decimal digits only: not stored");
        return VTL_INVALID_PARAMETER;
    }
    return setTextColumn("accountNumber", [&](shared_memory_s &shm) {
        // Eight characters, right-aligned and zero-padded; a longer text keeps its first eight.
        constexpr size_t kDigits = ACCOUNT_NUMBER_SIZE - 1;
        char *field = shm.accountNumber.accountNumber;
        // "1234" has length 4 and is copied to offset 4, giving "00001234". "123456789" is
        // measured as 8, lands at offset 0 and loses its last digit.
        const size_t length = strnlen(text, kDigits);
        // The zeros have to be laid down first, as the copy then covers the right-hand part of
        // them.
        std::memset(field, '0', kDigits);
        std::memcpy(field + (kDigits - length), text, length);
        field[kDigits] = '\0';
        // Returning the shared field gives the row the padded form, so both hold the same eight
        // characters.
        return field;
    });
}

// The signed 16-bit value is bound as it is, and neither its sign nor its range is checked here.
uint32_t vtldb_updateSupervisoryLossTime(int16_t value)
{
    return setColumn("panel_supervisory_supervisoryLossTime", value,
                     [&](shared_memory_s &shm) { shm.panelParameters.panel_supervisory_supervisoryLossTime = value; });
}

uint32_t vtldb_updateCommMethod(uint8_t method)
{
    // A missing area is reported as VTL_GENERAL_ERROR here, not as the VTL_NULL_POINTER that
    // setColumn uses by default.
    return setColumn(
        "panel_config_communicationMethod", method,
        [&](shared_memory_s &shm) { shm.panelParameters.panel_config_communicationMethod = method; },
        VTL_GENERAL_ERROR);
}

uint32_t vtldb_setSetTagReaderLockControl(const panelParameters_s *record)
{
    if (record == nullptr) {
        return VTL_GENERAL_ERROR;
    }
    // Takes two members from a record of the full type and leaves the rest of the block alone, so
    // unlike setBlock it does not need the other members filled. Both columns change in one
    // UPDATE.
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            shm.panelParameters.tagReaders_lockDuration = record->tagReaders_lockDuration;
            shm.panelParameters.tagReaders_numberOfRetries = record->tagReaders_numberOfRetries;
        },
        [&] {
            db_internal::Params params;
            params.integer("tagReaders_lockDuration", record->tagReaders_lockDuration)
                .integer("tagReaders_numberOfRetries", record->tagReaders_numberOfRetries);
            return updateRow(params);
        },
        VTL_GENERAL_ERROR);
}

uint32_t vtldb_setEntryExitPolicy4CertificationControl(const panelParameters_s *record)
{
    if (record == nullptr) {
        return VTL_GENERAL_ERROR;
    }
    // Read once into a local, so the shared field and the column are sure to get the same value.
    const uint8_t policy = record->entryExitDeviceAccordingToCertification;
    return setColumn(
        "entryExitDeviceAccordingToCertification", policy,
        [&](shared_memory_s &shm) { shm.panelParameters.entryExitDeviceAccordingToCertification = policy; },
        VTL_GENERAL_ERROR);
}

uint32_t vtldb_ModifyblockArming(uint8_t flag)
{
    // Does the work of setColumn by hand, because setColumn does not hand back the statement text
    // that the error line prints.
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "BlockArmingIfDeviceDidNotCommunicate <= %s", flag != 0 ? "true" : "false");
            shm.miscellaneous.miscellaneous_blockarmingifdevicedidnotcommunicate = flag;
        },
        [&] {
            db_internal::Params params;
            params.integer("miscellaneous_blockarmingifdevicedidnotcommunicate", flag);
            std::string sql;
            const uint32_t result = updateRow(params, &sql);
            if (result != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SQL error. SQL query is %s", sql.c_str());
            }
            return result;
        });
}

uint32_t vtldb_ModifyPerimeterArmOnFullArm(uint8_t flag)
{
    // The flag is stored as given, not reduced to 0 or 1.
    return setColumn("miscellaneous_enableAutomaticPerimeterArmOnFullArm", flag, [&](shared_memory_s &shm) {
        shm.miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm = flag;
    });
}

uint32_t vtldb_setBluetoothFriendlyName(const char *name)
{
    if (name == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // The row receives the shared field and so the name as cut, not the caller's longer text.
    return setTextColumn("bluetooth_friendly_name", [&](shared_memory_s &shm) {
        // The caller's field up to its terminator, never read past it, and kept terminated.
        char(&field)[BLUETOOTH_FRIENDLY_NAME_SIZE] = shm.panelParameters.bluetooth_friendly_name;
        // sizeof gives the array size because field is a reference to the array; with a pointer it
        // would give the size of the pointer. One byte is held back for the terminator.
        const size_t length = strnlen(name, sizeof field - 1);
        // Clearing the whole field removes the rest of a longer earlier name and supplies the
        // terminator after the copy.
        std::memset(field, 0, sizeof field);
        std::memcpy(field, name, length);
        return field;
    });
}

// Writes the row first, so a failed statement leaves the shared position as it was.
uint32_t vtldb_modifyPanelLocation(float latitude, float longitude)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // Numbers only are formatted into the statement.
    char sql[192];
    // Even the largest float needs no more than 47 characters with %f, so the statement stays near
    // 150 characters and fits. Six decimals are stored, and parseReal reads them back, so a
    // reloaded value can differ slightly from the one kept in shared memory.
    snprintf(sql, sizeof sql, "UPDATE %s SET %s=%f, %s=%f", kTableName, "panel_latitude", static_cast<double>(latitude),
             "panel_longitude", static_cast<double>(longitude));
    const uint32_t result = transact_getreclist(nullptr, sql, nullptr);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", sql);
        return result;
    }
    // Shared memory keeps the caller's floats, not the rounded text that went into the row.
    shm->panelParameters.panel_latitude = latitude;
    shm->panelParameters.panel_longitude = longitude;
    return result;
}

// Neither the form of the two times nor the bits of days are checked here; they are stored as they
// come.
uint32_t vtldb_setInactivityHaxParam(uint16_t duration, const char *start, const char *end, uint8_t days)
{
    if (start == nullptr || end == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update of inactivity settings : Duration %d min, Start %s, End %s, Days 0x%02x.",
               static_cast<int>(duration), start, end, static_cast<unsigned>(days));
    inactivityHaxParams_s &hax = shm->inactivityHaxParams;
    hax.inactivity_haxp_duration = duration;
    // A longer text is cut in shared memory, while the row below is given the caller's whole text.
    copyText(hax.inactivity_haxp_startTime, start);
    copyText(hax.inactivity_haxp_endTime, end);
    hax.inactivity_haxp_days = days;
    db_internal::Params params;
    params.integer("inactivity_haxp_duration", duration)
        .text("inactivity_haxp_startTime", start)
        .text("inactivity_haxp_endTime", end)
        .integer("inactivity_haxp_days", days);
    // Shared memory has changed by now, and a failed update is returned without putting the old
    // values back.
    return updateRow(params);
}

uint32_t vtldb_ModifyGsmLed(uint8_t flag)
{
    // The log line sits in the write step, so it does not appear when no writable area exists.
    return setColumn("panel_config_enableCellularLed", flag, [&](shared_memory_s &shm) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update of gsm led - enable cellular led : %d ", static_cast<int>(flag));
        shm.panelParameters.panel_config_enableCellularLed = flag;
    });
}

uint32_t vtldb_updateCameraToken(uint8_t token)
{
    // Both places get the token as an integer; it is not written to the log.
    return setColumn("cameraSd_token", token,
                     [&](shared_memory_s &shm) { shm.otherParameters.cameraSd_token = token; });
}

uint32_t vtldb_ModifyFogActivationPermission(uint8_t flag)
{
    // The value is logged and stored as it came, without being reduced to 0 or 1.
    return setColumn("fogActivationPermissionPolicy4Certification", flag, [&](shared_memory_s &shm) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update ModifyFogActivationPermission : %d ", static_cast<int>(flag));
        shm.otherParameters.fogActivationPermissionPolicy4Certification = flag;
    });
}

uint32_t vtldb_ModifyInstallationRandomCode(uint16_t code)
{
    // The line below records that the code changed and leaves out its value; keep it so when
    // adding detail to the log.
    return setColumn("panel_installationRandomCode", code, [&](shared_memory_s &shm) {
        // The code unlocks the installer commands: never logged.
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update panel_installationRandomCode");
        shm.otherParameters.panel_installationRandomCode = code;
    });
}

uint32_t vtldb_ModifyGuardPincodeState(uint16_t state)
{
    // The state is stored without a check of its meaning. As a 16-bit unsigned number it fits the
    // signed binding.
    return setColumn("guardPincodeState", state, [&](shared_memory_s &shm) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update guardPincodeState : %d ", static_cast<int>(state));
        shm.otherParameters.guardPincodeState = state;
    });
}

uint32_t vtldb_Modify_ddos_prevention(uint8_t flag)
{
    // Set in shared memory first, so readers of the area see the new setting before the row is
    // updated.
    return setColumn("panel_ddos_prevention", flag,
                     [&](shared_memory_s &shm) { shm.panelParameters.panel_ddos_prevention = flag; });
}

} // extern "C"

namespace {

// The setter of the VoLTE or SOS entry: each text cut to its field in the
// area, the caller's texts in the row; the access point is logged.
uint32_t modifyApnEntry(apnEntry_s gprsApns_s::*entry, const char *prefix, const char *apn, const char *userName,
                        const char *password)
{
    // An entry is changed as a whole: one null text refuses all three. An empty text is accepted
    // and clears its field.
    if (apn == nullptr || userName == nullptr || password == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update %s_Apn: [%s]", prefix, apn);
            apnEntry_s &shared = shm.gprsApns.*entry;
            // The fields hold the cut texts, while the row gets the caller's full ones; a value
            // that fits its field is the same in both.
            copyText(shared.apn, apn);
            copyText(shared.userName, userName);
            copyText(shared.password, password);
        },
        [&] {
            // The column names are composed from the prefix, so "VoLTE" leads to
            // "gprsApns_VoLTE_apn". The prefix must match the spelling used in kColumns.
            const std::string base = std::string("gprsApns_") + prefix + "_";
            // Named strings keep the character pointers valid until updateRow has run.
            const std::string apnColumn = base + "apn", userColumn = base + "userName",
                              passwordColumn = base + "password";
            db_internal::Params params;
            params.text(apnColumn.c_str(), apn)
                .text(userColumn.c_str(), userName)
                .text(passwordColumn.c_str(), password);
            // The three columns go out in one UPDATE, so the row does not end up with a new name
            // beside an old password.
            return updateRow(params);
        });
}

} // namespace

extern "C" {

uint32_t vtldb_Modify_VoLTE_Apn(const char *apn, const char *userName, const char *password)
{
    // The member pointer and the prefix are given separately and must mean the same entry, or
    // shared memory and the row would change in different places.
    return modifyApnEntry(&gprsApns_s::VoLTE, "VoLTE", apn, userName, password);
}

uint32_t vtldb_Modify_SOS_Apn(const char *apn, const char *userName, const char *password)
{
    return modifyApnEntry(&gprsApns_s::SOS, "SOS", apn, userName, password);
}

uint32_t vtldb_Modify_SOS_UserName(const char *userName)
{
    if (userName == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // Changes the user name alone; the access point and password of the SOS entry stay as they are
    // in both places.
    return setTextColumn("gprsApns_SOS_userName", [&](shared_memory_s &shm) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update SOS_UserName: [%s]", userName);
        copyText(shm.gprsApns.SOS.userName, userName);
        return userName; // the row keeps the whole text
    });
}

uint32_t vtldb_Modify_SOS_Password(const char *password)
{
    if (password == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // Only the fact of the change is logged, never the password, in contrast to the user name
    // setter above.
    return setTextColumn("gprsApns_SOS_password", [&](shared_memory_s &shm) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update SOS_Password");
        copyText(shm.gprsApns.SOS.password, password);
        return password; // the row keeps the whole text
    });
}

// Id, password and expiry are replaced together, in shared memory first and then in one UPDATE.
uint32_t vtldb_Modify_Tools_Primary_Password(const char *id, const char *password, int32_t expiry)
{
    if (id == nullptr || password == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    passwords_s &p = shm->passwords;
    copyText(p.panel_tools_password_id, id);
    copyText(p.panel_tools_password, password);
    // Shared memory holds the exact expiry until the next load, which brings back the coarser one
    // from the row.
    p.panel_tools_password_expiration_date = expiry;
    // The day of the expiry only: the loader reads it back as 00:00 UTC of that day.
    const std::string expiryDay = db_table::formatDate(expiry, "%d/%m/%Y");
    db_internal::Params params;
    // The texts are bound from the shared fields, so the row gets them as cut, unlike in the SOS
    // setters, which bind the caller's text.
    params.text("panel_tools_password_id", p.panel_tools_password_id)
        .text("panel_tools_password", p.panel_tools_password)
        .text("panel_tools_password_expiration_date", expiryDay.c_str());
    return updateRow(params);
}

} // extern "C"
