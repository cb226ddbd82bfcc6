// The firmware-versions report: a compact JSON file in "/tmp/" naming the
// versions of the panel, its modem and its learned devices, uploaded by
// filestored over Wi-Fi first and then over the cellular link.
#include "Exchanges.h"
#include "Manifest.h"
#include "PeriodicDuties.h"
#include "SystemManager.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "filestored_vtl.h"
#include "kitcore_net.h"
#include "logging_vtl.h"
#include "productionFile.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_countries.h"
#include "vtlutils_sysfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace upkeepd {

namespace {

// Communication method for which periodicFwVersionsReportTimerCallback sends the report; under
// another method its expiry does nothing.
constexpr uint8_t kReportMethodCcs = 3;
constexpr uint16_t kHttpsPort = 443;
constexpr const char *kRelease = "release";

// Reads a fixed-size character field of the shared memory. A field filled to its last byte has no
// terminating NUL, so strnlen stops at the array size N, which the compiler takes from the field's
// type.
template <size_t N> std::string text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Upper-case hexadecimal, padded with zeros to a least width: hex(0x1A, 8) gives "0000001A". The
// width does not cut, so 0x123 with 2 digits gives "123"; a caller that needs two digits masks the
// value first.
std::string hex(uint32_t value, int digits)
{
    char out[12];
    std::snprintf(out, sizeof out, "%0*X", digits, value);
    return out;
}

// The panel version up to its third '.' (looked for from the second
// character on); a version with fewer dots stays whole.
std::string shortPanelVersion()
{
    char version[MANIFEST_VERSION_SIZE * 4] = {};
    getPanelSwVersion(version);
    const std::string full = version;
    size_t at = 0;
    for (int dots = 0; dots < 3; ++dots) {
        at = full.find('.', at + 1);
        if (at == std::string::npos) {
            return full;
        }
    }
    return full.substr(0, at);
}

// Builds the two "controller" entries, the panel first and the modem second. The serial number and
// hardware revision come from the production file; a value that is missing or empty leaves its
// default of zeros, so the members are present in either case.
nlohmann::json controllerEntries(const shared_memory_s &shm)
{
    std::string serial = "00000000";
    std::string hardware = "00";
    // This open is just a probe that tells an unreadable file from a missing key;
    // getValueFromProductionFile does the reading.
    if (!std::ifstream(boardenv::path(PRODUCTION_FILE_PATH)).good()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to read serial number from %s", PRODUCTION_FILE_PATH);
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to read hardware revision from %s", PRODUCTION_FILE_PATH);
    } else {
        char value[PRODUCTION_FILE_MAX_TEXT + 1] = {};
        if (getValueFromProductionFile("serialNumber", value) == 1 && value[0] != '\0') {
            serial = value;
        }
        // The buffer served the serial number; clearing it keeps that text from being taken for
        // the hardware revision.
        std::memset(value, 0, sizeof value);
        if (getValueFromProductionFile("hardwareRevisionHex", value) == 1 && value[0] != '\0') {
            hardware = value;
        }
    }
    const noDBParameters_s &modem = shm.noDBParameters;
    std::string modemVersion = text(modem._modemAppVersion);
    if (modemVersion.empty()) {
        modemVersion = "000000";
    }
    nlohmann::json panel = {{"buildType", kRelease},
                            {"deviceType", "24"},
                            {"fwVersion", shortPanelVersion()},
                            {"hardwareVersion", hardware},
                            {"serialNumber", serial}};
    // The modem's hardware version is chosen by its model text: one containing "-EU" gives "EU-8",
    // any other, an empty one included, gives "LA-8".
    nlohmann::json modemEntry = {
        {"buildType", kRelease},
        {"deviceType", "ZZ"},
        {"fwVersion", modemVersion},
        {"hardwareVersion", text(modem._modemModel).find("-EU") != std::string::npos ? "EU-8" : "LA-8"},
        {"serialNumber", text(modem._imei)}};
    // array() states the type outright instead of leaving the library to choose between array and
    // object from the list's contents.
    return nlohmann::json::array({panel, modemEntry});
}

// Type code of the extra module that a device carries. A null result tells deviceEntries that the
// device needs no second entry.
const char *moduleType(uint32_t deviceType)
{
    switch (deviceType) {
    case RF_API_DEV_TYPE_QMVEP:
        return "3G";
    case RF_API_DEV_TYPE_JY5:
        return "5G";
    case RF_API_DEV_TYPE_DANALOCK:
        return "XX";
    default:
        return nullptr;
    }
}

// Lists the learned devices in the order of their records. A device for which moduleType names a
// module gives two entries in a row, with the same serial number but different type and version.
nlohmann::json deviceEntries(const shared_memory_s &shm)
{
    nlohmann::json devices = nlohmann::json::array();
    // Starts behind PANEL_GLOBAL_ID, since controllerEntries already reports the panel.
    for (uint32_t id = PANEL_GLOBAL_ID + 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s &d = shm.Devices[id];
        if (d.status._learned != LEARNED_STATE_LEARNED) {
            continue;
        }
        const const_data_tbl_t &cd = d.constData;
        char version[16];
        // The subversion takes at least two digits and the third part is fixed: version 3,
        // subversion 7 becomes "3.07.00".
        std::snprintf(version, sizeof version, "%u.%02u.00", cd.CD_softwareVersion, cd.CD_softwareSubVersion);
        int zone = d.localId;
        // For this type the zone is the user id held in the key-fob table. The bound on localId
        // protects the table index; a localId outside it is reported as it stands.
        if (d.deviceType == RF_API_DEV_TYPE_UX3 && d.localId < KEYFOBS_SHMEM_RECORDS) {
            zone = shm.keyFobs[d.localId].keyfobs_user_userId;
        }
        // The JSON value takes its own copy of the version text, so the buffer can be used again
        // for the module below.
        devices.push_back({{"buildType", kRelease},
                           {"deviceType", hex(d.deviceType & 0xFF, 2)},
                           {"fwVersion", version},
                           {"hwVersion", hex(cd.CD_hardwareVersion, 2)},
                           {"serialNumber", hex(d.serialNumber, 8)},
                           {"zoneId", zone}});
        if (const char *module = moduleType(d.deviceType)) {
            std::snprintf(version, sizeof version, "%u.%02u.%02u", cd.CD_cameraMajorVer, cd.CD_cameraMinorVer,
                          cd.CD_cameraBuildVer);
            devices.push_back({{"buildType", kRelease},
                               {"deviceType", module},
                               {"fwVersion", version},
                               {"hwVersion", hex(cd.CD_HWCapabilities, 2)},
                               {"serialNumber", hex(d.serialNumber, 8)},
                               {"zoneId", d.localId}});
        }
    }
    return devices;
}

} // namespace

// The one place that forms the report's name. PrepareFirmawareVersionReportFile writes to it and
// HandleFwVerReportUploadAck compares the path in a reply with it before deleting, so both must go
// on using this method. An empty result means that there is no usable name.
std::string PeriodicDuties::firmwareReportPath(const shared_memory_s &shm)
{
    const std::string account = text(shm.accountNumber.accountNumber);
    // The account number becomes part of a path, so it must be digits: a "/" or ".." in it could
    // lead out of "/tmp/".
    if (vtldb_isAccountNumberText(account.c_str(), account.size()) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The stored account number is not decimal digits: it names no file");
        return std::string();
    }
    return "/tmp/" + account + ".json";
}

// Collects the versions from shared memory and writes them as one JSON text. The caller's path is
// cleared first and set after a complete write, so a path that is not empty names a finished file.
int PeriodicDuties::PrepareFirmawareVersionReportFile(std::string &path)
{
    path.clear();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const std::string target = firmwareReportPath(*shm);
    if (target.empty()) {
        return VTL_GENERAL_ERROR;
    }
    const std::string account = text(shm->accountNumber.accountNumber);
    // Room for two letters and the terminating NUL.
    char country[3] = {};
    get_country_alpha2Code(shm->localization.localization_country, country);
    // The member order is the report's: an ordered object on top.
    nlohmann::ordered_json report;
    report["instalation"] = account;
    report["country"] = std::string(country);
    // Both inner lists are pairs that begin with a string, so the library reads the outer list as
    // an object with the members "controller" and "devices".
    report["components"] = {{"controller", controllerEntries(*shm)}, {"devices", deviceEntries(*shm)}};
    const std::string body = report.dump();

    const int fd = vtlutils_createFresh(target.c_str(), 0600); // a fixed name: never through a link
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Creation of file %s failed", target.c_str());
        return VTL_GENERAL_ERROR;
    }
    // A short write counts as a failure too, since half a JSON text is of no use to the receiver.
    if (write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Writing to file %s failed", target.c_str());
        close(fd);
        return VTL_GENERAL_ERROR;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Before Closing of file %s ", target.c_str());
    close(fd);
    path = target;
    return VTL_NO_ERROR;
}

// Writes a fresh report and asks filestored to upload it over the interface that reportInterface_
// selects. The return value covers the preparation and the publish; the outcome of the upload
// comes later, in HandleFwVerReportUploadAck, which also picks the interface of the next attempt.
int PeriodicDuties::SendFirmawareVersionReportToServer()
{
    const bool cellular = reportInterface_ != 0;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Starts firmware version report using %s interface...",
               cellular ? "cellular" : "Wi-Fi");
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to access shared memory");
        return VTL_NULL_POINTER;
    }
    std::string path;
    const int prepared = PrepareFirmawareVersionReportFile(path);
    if (prepared != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Firmware version report file preparation failed (result=%d)", prepared);
        return prepared;
    }
    const firmwareVersionsUrls_tbl_t &urls = shm->firmwareVersionsUrls;
    // The two interfaces have separate endpoints: the private one for cellular, the public one for
    // Wi-Fi.
    std::string url = cellular ? text(urls.firmwareVersionsUrls_fotaPrivateEndpoint)
                               : text(urls.firmwareVersionsUrls_fotaPublicEndpoint);
    // rfind with position 0 tests the beginning alone. An endpoint stored as "host/fw" gets the
    // scheme here and the closing slash below, then the country and account follow as two path
    // parts.
    if (url.rfind("https://", 0) != 0) {
        url = "https://" + url;
    }
    if (url.empty() || url.back() != '/') {
        url += "/";
    }
    // The URL carries the three-letter country code, while the JSON text carries the two-letter
    // one.
    url += getCountry(shm->localization.localization_country, COUNTRY_CODE_ALPHA3) + "/" +
           text(shm->accountNumber.accountNumber);

    // The zeroed request ends the texts below: the copies bring no NUL of their own and leave at
    // least the last byte of the path and URL fields untouched.
    FilestoredRequest request{};
    FilestoredUploadForm &form = request.form.upload;
    std::memcpy(form.localPath, path.data(), std::min(path.size(), sizeof form.localPath - 1));
    std::memcpy(form.url, url.data(), std::min(url.size(), sizeof form.url - 1));
    form.port = kHttpsPort;
    const char *iface = cellular ? "rmnet_data0" : "wlan0";
    std::memcpy(form.iface, iface, std::strlen(iface));
    request.replyWanted = 1;
    request.replyTopic = TOPIC_UPKEEPD;
    request.replyCommand = UPKEEPD_FW_REPORT_UPLOADED;
    // The length counts the terminating NUL: "/tmp/123456.json" has 16 characters and gives 17.
    request.dataLength = static_cast<uint32_t>(path.size() + 1);
    // The path travels as request data because the reply handler looks for it in the reply to know
    // which file to delete.
    std::memcpy(request.data, path.c_str(), path.size() + 1);
    // The message ends after the path's NUL, so the unused rest of the data field is not sent.
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FILESTORED),
                                           static_cast<uint32_t>(FILESTORED_REQUEST_SIZE + 1 + path.size()),
                                           gModuleName, FILESTORED_UPLOAD_CONFIG_PUT, TOPIC_FILESTORED, &request);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Publish event with ret_code: %s(%d)",
               vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
    return rc;
}

// Expiry of the report timer. The communication method is read afresh here, and an early return
// leaves the periodic timer running, so a later expiry checks again.
void PeriodicDuties::periodicFwVersionsReportTimerCallback()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to access shared memory");
        return;
    }
    if (shm->panelParameters.panel_config_communicationMethod != kReportMethodCcs) {
        return;
    }
    // The next date is set before the sending: a report that fails to go out still has a
    // successor, and the 5-second period of a cellular attempt does not repeat.
    SetNextFirmwareVersionReportToServer(-1);
    SendFirmawareVersionReportToServer();
}

} // namespace upkeepd
