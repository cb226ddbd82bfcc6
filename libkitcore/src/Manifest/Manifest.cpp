// Package manifests and the versions read from the installed one.
#include "Manifest.h"

#include "boardenv.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_devices.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace manifest_ns {

// Puts kEmpty into the fields before reading, so a key missing later leaves a known value rather
// than what the caller's object held. A missing key is logged and tolerated; a member of the wrong
// type throws type_error, which is not caught here and reaches the caller.
void from_json(const nlohmann::json &document, manifest_s &manifest)
{
    manifest.PackageVersion = kEmpty;
    manifest.ReleaseDateTime = kEmpty;
    for (component_s *c : {&manifest.nxp, &manifest.vtlTelit, &manifest.cc1352}) {
        *c = component_s{kEmpty, kEmpty, kEmpty};
    }
    // Each at() throws out_of_range for an absent key, and the one handler below ends the whole
    // read. What was read before stays: without cc1352's BinaryName, vtlTelit is complete, cc1352
    // has only its newSWVersion, and nxp still holds kEmpty.
    try {
        manifest.PackageVersion = document.at("PackageVersion").get<std::string>();
        manifest.ReleaseDateTime = document.at("ReleaseDateTime").get<std::string>();
        // Tested apart from the other keys so that the log names the missing block; the package
        // version and release date read above are kept.
        if (!document.is_object() || !document.contains("ManifestContent")) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Missing key ManifestContent in JSON (check manifest file)");
            return;
        }
        const nlohmann::json &content = document.at("ManifestContent");
        const auto read = [&content](const char *name, component_s &c) {
            const nlohmann::json &component = content.at(name);
            c.newSWVersion = component.at("newSWVersion").get<std::string>();
            c.BinaryName = component.at("BinaryName").get<std::string>();
            c.minSWVersionToUpdate = component.at("minSWVersionToUpdate").get<std::string>();
        };
        read("vtlTelit", manifest.vtlTelit);
        read("cc1352", manifest.cc1352);
        read("nxp", manifest.nxp);
    } catch (const nlohmann::json::out_of_range &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Missing key in manifest.json file: %s", e.what());
    }
}

// The inverse of from_json: the key names must stay the same in both, or a manifest written here
// loses fields when it is read back.
void to_json(nlohmann::json &document, const manifest_s &manifest)
{
    const auto component = [](const component_s &c) {
        return nlohmann::json{{"newSWVersion", c.newSWVersion},
                              {"BinaryName", c.BinaryName},
                              {"minSWVersionToUpdate", c.minSWVersionToUpdate}};
    };
    document = nlohmann::json{{"PackageVersion", manifest.PackageVersion},
                              {"ReleaseDateTime", manifest.ReleaseDateTime},
                              {"ManifestContent",
                               {{"nxp", component(manifest.nxp)},
                                {"vtlTelit", component(manifest.vtlTelit)},
                                {"cc1352", component(manifest.cc1352)}}}};
}

void print(const manifest_s &manifest)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Qub+ Package Version: %s", manifest.PackageVersion.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "Module TI CC1352: SW Version: %s | Binary Name: %s | Minimal Version To Update: %s",
               manifest.cc1352.newSWVersion.c_str(), manifest.cc1352.BinaryName.c_str(),
               manifest.cc1352.minSWVersionToUpdate.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Release date: %s", manifest.ReleaseDateTime.c_str());
}

} // namespace manifest_ns

namespace {

// The rules of getline decide the fields: "1..2" gives an empty middle field, "1.2." gives two
// fields with nothing after the last separator, and an empty text gives none. The callers count
// fields, so they depend on this.
std::vector<std::string> splitAt(const std::string &text, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator)) {
        fields.push_back(field);
    }
    return fields;
}

// Copies text into a version buffer, cut to fit.
void copyVersion(char *out, const std::string &text)
{
    // One byte is held back for the terminator, so out must have room for MANIFEST_VERSION_SIZE
    // bytes and a longer version loses its tail.
    const size_t n = std::min(text.size(), static_cast<size_t>(MANIFEST_VERSION_SIZE - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

// Prefers the upgrade manifest and turns to the backup only when the first cannot be opened. An
// upgrade manifest that opens but does not parse gives 4 without trying the backup. The answer 0
// does not promise that all keys were present, since from_json only logs a missing one.
int readManifest(manifest_ns::manifest_s &manifest)
{
    std::string path = boardenv::path(MANIFEST_UPGRADE_PATH);
    std::ifstream file(path);
    if (!file) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "getManifestDeviceSwVersion from [%s]", MANIFEST_BACKUP_PATH);
        path = boardenv::path(MANIFEST_BACKUP_PATH);
        // The same stream is used again: a successful open clears the failure state left by the
        // first attempt, so the test below speaks for the backup alone.
        file.open(path);
        if (!file) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Can't access file: %s Error: %s", MANIFEST_BACKUP_PATH, strerror(errno));
            return 4;
        }
    }
    // A manifest that is not JSON, or holds a member of the wrong type, is no
    // manifest: the callers use their own defaults.
    try {
        const nlohmann::json document = nlohmann::json::parse(file);
        // Called inside the try block because a member of the wrong type throws from here, not
        // from the parser; both end as 4.
        manifest_ns::from_json(document, manifest);
    } catch (const nlohmann::json::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't read the manifest %s: %s", path.c_str(), e.what());
        return 4;
    }
    return 0;
}

// Reads the manifest anew on each call and copies one version, cut to MANIFEST_VERSION_SIZE - 1
// characters. On any failure out is left as it was.
int getManifestDeviceSwVersion(ManifestDevice device, char *out)
{
    if (out == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "getManifestDeviceSwVersion: Null pointer parameter");
        return 4;
    }
    // The value indexes the member table below, so anything outside the enum's range has to be
    // refused before that.
    if (device < MANIFEST_PANEL || device > MANIFEST_CC1352) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "getManifestDeviceSwVersion: Invalid device enum value: %d",
                   static_cast<int>(device));
        return 4;
    }
    manifest_ns::manifest_s manifest;
    const int rc = readManifest(manifest);
    if (rc != 0) {
        return rc;
    }
    // The position in this table is the ManifestDevice value, so its order must follow the enum; a
    // new device needs its entry here and a wider range check above.
    const std::string *member[] = {&manifest.PackageVersion, &manifest.quectel.newSWVersion, &manifest.nxp.newSWVersion,
                                   &manifest.vtlTelit.newSWVersion, &manifest.cc1352.newSWVersion};
    copyVersion(out, *member[device]);
    return 0;
}

int getPanelSwVersion(char *out)
{
    return getManifestDeviceSwVersion(MANIFEST_PANEL, out);
}
int getQuectelSwVersion(char *out)
{
    return getManifestDeviceSwVersion(MANIFEST_QUECTEL, out);
}
int getNxpSwVersion(char *out)
{
    return getManifestDeviceSwVersion(MANIFEST_NXP, out);
}
int getTelitSwVersion(char *out)
{
    return getManifestDeviceSwVersion(MANIFEST_TELIT, out);
}
int getCc1352SwVersion(char *out)
{
    return getManifestDeviceSwVersion(MANIFEST_CC1352, out);
}

// Gives the package version at its full length, where getPanelSwVersion cuts it to the buffer.
// text changes only when the answer is 0.
int getPanelVersion(std::string &text)
{
    manifest_ns::manifest_s manifest;
    const int rc = readManifest(manifest);
    if (rc == 0) {
        text = manifest.PackageVersion;
    }
    return rc;
}

std::string getPanelSwVersionInJsonFormat()
{
    const std::string fallback = "254.01.01.01";
    char version[MANIFEST_VERSION_SIZE] = "";
    if (getPanelSwVersion(version) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error getting panel SW version, using default: %s", fallback.c_str());
        return fallback;
    }
    const std::vector<std::string> fields = splitAt(version, '.');
    if (fields.size() < 4) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error getting panel SW version, using default: %s", fallback.c_str());
        return fallback;
    }
    std::string text = fields[3];
    for (int i = 0; i < 3; ++i) {
        const std::string &f = fields[static_cast<size_t>(i)];
        // Only short fields are padded: "7" becomes "07", while "12" and "123" stay as they are.
        // The fourth field, placed first, is never padded.
        text += "." + (f.size() < 2 ? std::string(2 - f.size(), '0') + f : f);
    }
    return text;
}

// Needs at least six fields and ignores further ones. The array is written only after all checks
// have passed, so a failure leaves it unchanged.
int getPanelSWSubVersions(uint8_t fields[6])
{
    char version[MANIFEST_VERSION_SIZE] = "";
    if (fields == nullptr || getPanelSwVersion(version) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "parsing SW version from Manifest failed");
        return 2;
    }
    const std::vector<std::string> parts = splitAt(version, '.');
    if (parts.size() < 6) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "parsing SW version from Manifest failed");
        return 2;
    }
    for (size_t i = 0; i < 6; ++i) {
        // The text is not checked here: a field that does not start with a number gives 0, and a
        // value above 255 keeps its low byte, so "300" is stored as 44.
        fields[i] = static_cast<uint8_t>(std::strtoul(parts[i].c_str(), nullptr, 10));
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Parse Manifest Package Version %d.%d.%d.%d.%d.%d", fields[0], fields[1], fields[2],
               fields[3], fields[4], fields[5]);
    return 0;
}

// Converts the first count fields and ignores any after them. Numbers are stored as they are read,
// so after a failure the array may be partly filled: "1.2" with a count of 3 stores 1 and 2, then
// returns 4.
int convertVersionStr2Nums(const char *text, uint16_t *numbers, uint32_t count)
{
    if (text == nullptr || numbers == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "convertVersionStr2Nums: Null pointer parameter");
        return 4;
    }
    const std::vector<std::string> fields = splitAt(text, '.');
    uint32_t read = 0;
    for (; read < count && read < fields.size(); ++read) {
        const std::string &field = fields[read];
        // strtol sets errno on overflow but never clears it, so an older ERANGE would make a good
        // field look out of range.
        errno = 0;
        char *end = nullptr;
        const long value = std::strtol(field.c_str(), &end, 10);
        // The whole field must be a number: an empty one, or one with text after the digits such
        // as "3b", is refused. The 32-bit limits are tested as well because long can be wider than
        // that.
        if (field.empty() || end == nullptr || *end != '\0' || errno == ERANGE || value < INT32_MIN ||
            value > INT32_MAX) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error converting substring %s to integer: %s", field.c_str(),
                       errno == ERANGE || value < INT32_MIN || value > INT32_MAX ? "out of range" : "invalid number");
            return 4;
        }
        // Too large for the array's type is only a warning, and the low 16 bits are stored: 65537
        // becomes 1 and -1 becomes 65535.
        if (value < 0 || value > 65535) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Integer value %d exceeds unsigned short range!", static_cast<int>(value));
        }
        numbers[read] = static_cast<uint16_t>(value);
    }
    if (read < count) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Error converting version string, number of fields: %u different than expected: %u", read, count);
        return 4;
    }
    return 0;
}

// Reads exactly three hexadecimal fields: "1.0A.10" gives major 1, minor 10 and build 16. version
// is assigned only after every check, so a false answer leaves it unchanged. A text longer than 79
// characters is refused without a log line.
bool parseStrToRsuVersion_t(deviceRsuApi_vtl::RsuVersion_s &version, const std::string &text)
{
    if (text.size() > 79) {
        return false;
    }
    std::vector<uint8_t> parts;
    for (const std::string &field : splitAt(text, '.')) {
        char *end = nullptr;
        const unsigned long value = std::strtoul(field.c_str(), &end, 16);
        if (field.empty() || end == nullptr || *end != '\0') {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "error parsing: %s", text.c_str());
            return false;
        }
        // Only the low byte is kept, so the field "100", which is 256, is stored as 0.
        parts.push_back(static_cast<uint8_t>(value));
    }
    if (parts.size() != 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "error RsuVersion_t version component count size: %zu", parts.size());
        return false;
    }
    version = {parts[0], parts[1], parts[2]};
    return true;
}

namespace {

// The learned devices of a type, with the device row of each.
template <class Take> std::list<uint8_t> learnedOfType(RF_API_DEV_TYPE_E type, Take take)
{
    // Collects ids in ascending order. Without the shared memory the list is empty, which a caller
    // cannot tell from having no matching device.
    std::list<uint8_t> ids;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return ids;
    }
    // Starts at 1, so record 0 is never offered as a device.
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s &row = shm->Devices[id];
        // take is the last condition, so it runs, and writes its log line, only for learned
        // devices of the wanted type.
        if (row.deviceType == type && row.status._learned == LEARNED_STATE_LEARNED && take(id, row)) {
            ids.push_back(static_cast<uint8_t>(id));
        }
    }
    return ids;
}

} // namespace

// Lists the learned devices of the type whose version differs from target in any of the three
// parts. The comparison has no direction: with target 1.9.9 a device at 2.0.0 is listed too.
std::list<uint8_t> getNonUpdatedDevicesIndex(RF_API_DEV_TYPE_E type, deviceRsuApi_vtl::ComponentId_e component,
                                             deviceRsuApi_vtl::RsuVersion_s target)
{
    // Only component 0 is compared with the device row; any other component gives an empty list.
    if (component != deviceRsuApi_vtl::ComponentId_e{0}) {
        return {};
    }
    // A device's own software version: major, minor (sub-version) and build
    // of its constant data.
    return learnedOfType(type, [&target, type](uint32_t id, const Devices_s &row) {
        const const_data_tbl_t &cd = row.constData;
        if (cd.CD_softwareVersion == target.major && cd.CD_softwareSubVersion == target.minor &&
            cd.CD_buildVersion == target.build) {
            return false;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "target device Id [%d] type [%x] SW version [%d.%d.%d] update to [%d.%d.%d]",
                   static_cast<int>(id), static_cast<unsigned>(type), cd.CD_softwareVersion, cd.CD_softwareSubVersion,
                   cd.CD_buildVersion, target.major, target.minor, target.build);
        return true;
    });
}

// Uses the same filter as getNonUpdatedDevicesIndex but accepts each device whatever its version;
// the callback is there for the log line.
std::list<uint8_t> getDevicesIndexByType(RF_API_DEV_TYPE_E type)
{
    return learnedOfType(type, [type](uint32_t id, const Devices_s &) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "target device Id [%d] type [%x]", static_cast<int>(id),
                   static_cast<unsigned>(type));
        return true;
    });
}
