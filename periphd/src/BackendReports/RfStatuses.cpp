/*
 * Turns the shared panel state into one JSON snapshot and puts it on disk.
 * writeRfAllDevicesStatusFile() starts the run: createJsonRfAllDevicesStatus() fetches the shared
 * area once and passes that pointer to a builder per section. The device sections all go through
 * family(), which walks a range of global ids and calls createDeviceStatus() for the learned rows
 * whose type it lists. Failures travel up as exceptions and become an error code only in the
 * writer, so the builders themselves hold no error handling.
 */
#include "BackendReports/RfStatuses.h"

#include "ConfigJson.h"
#include "Manifest.h"
#include "boardenv.h"
#include "db_PanelConfig.h"
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "kitcore_files.h"
#include "kitcore_time.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem_devices.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_time.h"

#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// The arrays of one family: each array's name and device type.
using Arrays = std::vector<std::pair<const char *, uint32_t>>;

// isDetectorType() searches this table too, so a type added here gets both its own array in the
// document and the "bypass" flag.
const Arrays kDetectorArrays = {{"truxs", RF_API_DEV_TYPE_TRUX},  {"qmvs", RF_API_DEV_TYPE_QMV},
                                {"qmveps", RF_API_DEV_TYPE_QMVEP}, {"qmves", RF_API_DEV_TYPE_QMVE},
                                {"zurks", RF_API_DEV_TYPE_ZURK},   {"fogs", RF_API_DEV_TYPE_FOG}};
const Arrays kTagReaderArrays = {{"lq5s", RF_API_DEV_TYPE_LQ5}};
const Arrays kSirenArrays = {{"wyls", RF_API_DEV_TYPE_WYL}};
// isInputType() repeats these three types by hand. A type added only here would be listed, but
// without its "active" flag.
const Arrays kInputArrays = {{"cvos", RF_API_DEV_TYPE_CVO}, {"jy2s", RF_API_DEV_TYPE_JY2}, {"jy5s", RF_API_DEV_TYPE_JY5}};
const Arrays kOutputArrays = {{"danalocks", RF_API_DEV_TYPE_DANALOCK}};

bool isDetectorType(uint32_t type)
{
    for (const auto &a : kDetectorArrays) {
        if (a.second == type) {
            return true;
        }
    }
    return false;
}

bool isInputType(uint32_t type)
{
    return type == RF_API_DEV_TYPE_CVO || type == RF_API_DEV_TYPE_JY2 || type == RF_API_DEV_TYPE_JY5;
}

// Throws instead of returning null, so the builders can dereference the pointer without a check of
// their own.
const shared_memory_s *sharedArea()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        throw std::runtime_error("no shared panel state");
    }
    return area;
}

// Every array of the family, empty, then the learned devices of the family's
// global ids (offset + 1 to offset + count) in ascending order.
nlohmann::json family(const shared_memory_s *area, const Arrays &arrays, uint32_t offset, uint32_t count)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto &a : arrays) {
        object[a.first] = nlohmann::json::array();
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "----------------------------------- %u to %u", offset, offset + count + 1);
    // With offset 10 and count 3 this visits ids 11, 12 and 13. The second bound stops the walk at
    // the end of Devices should a family's range reach past it.
    for (uint32_t globalId = offset + 1; globalId <= offset + count && globalId < DEVICES_SHMEM_RECORDS; ++globalId) {
        const Devices_s &row = area->Devices[globalId];
        if (row.status._learned != LEARNED_STATE_LEARNED) {
            continue;
        }
        // A learned row whose type is in none of the family's arrays is left out without a log
        // line.
        for (const auto &a : arrays) {
            if (row.deviceType == a.second) {
                object[a.first].push_back(createDeviceStatus(area, static_cast<uint8_t>(globalId)));
            }
        }
    }
    return object;
}

void logFlag(uint8_t globalId, const char *key, bool value)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[%d] %-12s %d", globalId, key, value ? 1 : 0);
}

} // namespace

// The fraction of a second is cut off, not rounded: an uptime of 59.9 is formatted as 59 seconds.
std::string getRunningTime()
{
    double uptime = 0.0;
    if (utils_get_cp_uptime(&uptime, nullptr) != 1) {
        throw std::runtime_error("Unable to aquire the system's uptime value");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "uptime %lf", uptime);
    return seconds_to_string(static_cast<long>(uptime));
}

nlohmann::json createControlPanel(const shared_memory_s *area)
{
    nlohmann::json panel = nlohmann::json::object();
    const std::string running = getRunningTime();
    const int32_t rssi = area->wifi.wifiRssi;
    // Reports 0 both when Wi-Fi is disabled and when the strength is unknown, so the
    // WIFI_RSSI_UNKNOWN marker does not reach the reader as if it were a measurement.
    const int32_t wifi = area->wifi.wifi_enableWifi != 0 && rssi != WIFI_RSSI_UNKNOWN ? rssi : 0;
    panel["runningTime"] = running;
    panel["cellularRssi"] = static_cast<unsigned>(area->noDBParameters._csqLevel);
    panel["wifiRssi"] = wifi;
    panel["communicationMethod"] = static_cast<unsigned>(area->panelParameters.panel_config_communicationMethod);
    // The panel has a row of its own in Devices, and its tamper state is read from there like a
    // device's.
    panel["tamper"] = area->Devices[PANEL_GLOBAL_ID].status._isTampered != 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "current runtime      %s", running.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "cellular rssi        %d", area->noDBParameters._csqLevel);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "wifi rssi            %d", wifi);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "communication method %d", area->panelParameters.panel_config_communicationMethod);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "tamper               %d", area->Devices[PANEL_GLOBAL_ID].status._isTampered);
    return panel;
}

// Checks neither the id's range nor that the row is learned; family() does both before calling.
// Which keys the object has depends on the device type, so a missing key means that the flag does
// not apply or could not be read, not that it is false.
nlohmann::json createDeviceStatus(const shared_memory_s *area, uint8_t globalId)
{
    const Devices_s &row = area->Devices[globalId];
    const deviceStatus_s &s = row.status;
    const uint32_t type = row.deviceType;
    nlohmann::json device = nlohmann::json::object();
    // Eight hex digits and the terminating null: serial number 0x1A2B gives "00001A2B".
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", row.serialNumber);
    // The reader gets the local id, while the log lines carry the global id in brackets.
    device["id"] = static_cast<unsigned>(row.localId);
    device["serialNumber"] = serial;
    device["deviceType"] = type;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[%d] ID           %d", globalId, row.localId);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[%d] serial       %s", globalId, serial);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[%d] deviceType   %d", globalId, type);
    // Sets the JSON key and logs the same value, so the file and the log cannot disagree about a
    // flag.
    const auto flag = [&](const char *key, bool value) {
        device[key] = value;
        logFlag(globalId, key, value);
    };
    if (type != RF_API_DEV_TYPE_DANALOCK) {
        flag("tamper", s._isTampered != 0);
    }
    // The row keeps 1 while the device is heard in time, 0 once it is lost.
    flag("supervisory", s._supervisory == 0);
    flag("learned", s._learned == LEARNED_STATE_LEARNED);
    flag("lowBatt", s._lowBat != 0);
    if (type == RF_API_DEV_TYPE_WYL) {
        flag("service", s._service != 0);
    }
    if (isDetectorType(type)) {
        // Both queries, for 0 and for 1, must say bypassed; a detector bypassed in just one of
        // them is shown as false.
        flag("bypass", vtlutils_isZoneBypassed(globalId, 0) && vtlutils_isZoneBypassed(globalId, 1));
    }
    if (type == RF_API_DEV_TYPE_TRUX) {
        flag("openMagnet", IsMagnetOpen(globalId));
    }
    if (isInputType(type)) {
        // The local id indexes rfInputs and counts from 1. Outside the range only "active" is
        // dropped; the device stays in the list with its other flags.
        if (row.localId >= 1 && row.localId <= MAX_RF_INPUTS_DEVICES) {
            flag("active", area->rfInputs[row.localId].rfInputs_common_enabled != 0);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wrong Rf input RfId");
        }
    }
    if (type == RF_API_DEV_TYPE_DANALOCK && row.localId < RFOUTPUTS_SHMEM_RECORDS) {
        flag("enabled", area->rfOutputs[row.localId].rfOutputs_common_enabled != 0);
    }
    return device;
}

nlohmann::json createRfDetectors(const shared_memory_s *area)
{
    return family(area, kDetectorArrays, RFDETECTORS_GLOBAL_ID_OFFSET, MAX_RF_DETECTORS_DEVICES);
}

nlohmann::json createTagReaders(const shared_memory_s *area)
{
    return family(area, kTagReaderArrays, TAGREADERS_GLOBAL_ID_OFFSET, MAX_TAG_READERS_DEVICES);
}

nlohmann::json createSirens(const shared_memory_s *area)
{
    return family(area, kSirenArrays, SIRENS_GLOBAL_ID_OFFSET, MAX_SIRENS_DEVICES);
}

nlohmann::json createRfInputs(const shared_memory_s *area)
{
    return family(area, kInputArrays, RFINPUTS_GLOBAL_ID_OFFSET, MAX_RF_INPUTS_DEVICES);
}

nlohmann::json createRfOutputs(const shared_memory_s *area)
{
    return family(area, kOutputArrays, RFOUTPUTS_GLOBAL_ID_OFFSET, MAX_RF_OUTPUTS_DEVICES);
}

// The shared area is fetched first, so without it nothing else is tried. Any section that throws
// abandons the whole document.
nlohmann::json createJsonRfAllDevicesStatus()
{
    const shared_memory_s *area = sharedArea();
    nlohmann::json document = nlohmann::json::object();
    document["productSchemaVersion"] = readConfigSchemaVersion();
    document["panelVersion"] = getPanelSwVersionInJsonFormat();
    document["controlPanel"] = createControlPanel(area);
    document["rfDetectors"] = createRfDetectors(area);
    document["tagReaders"] = createTagReaders(area);
    document["sirens"] = createSirens(area);
    document["rfInputs"] = createRfInputs(area);
    document["rfOutputs"] = createRfOutputs(area);
    return document;
}

// The text is complete before the file is touched, so a failed build leaves the previous snapshot
// in place. The catch also covers dump(), which throws on a string that is not valid UTF-8.
vtl_error_e writeRfAllDevicesStatusFile()
{
    try {
        const std::string text = createJsonRfAllDevicesStatus().dump(4) + "\n";
        // A new file renamed over the old one: the service tool never reads
        // half a snapshot, and a link at the path is replaced, not followed.
        kitcore::replaceFile(boardenv::path(RF_ALL_DEVICES_STATUS_FILE), text, 0644);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error generating json file: %s", e.what());
        return VTL_JSON_FILE_ERROR;
    }
    return VTL_NO_ERROR;
}
