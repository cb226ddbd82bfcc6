/*
 * The manifest of a software package ("manifest.json") and the versions the
 * panel reports, read from the installed package's manifest.
 */
#ifndef KITCORE_MANIFEST_H
#define KITCORE_MANIFEST_H

#include "deviceRsuApi_vtl.h"
#include "rf_api_vtl.h"

#include <cstdint>
#include <list>
#include <nlohmann/json.hpp>
#include <string>

/* The installed package's manifest, and the one of the package kept as backup. */
#define MANIFEST_UPGRADE_PATH "/customapps/versions/cp_upgrade/manifest.json"
#define MANIFEST_BACKUP_PATH "/customapps/versions/cp_backup/manifest.json"

/* Buffers the version getters fill: a version of six fields of at most three
 * digits and its NUL. A longer text is cut to fit. */
#define MANIFEST_VERSION_SIZE 24

namespace manifest_ns {

/* One component of a package. */
struct component_s {
    std::string newSWVersion;
    std::string BinaryName;
    std::string minSWVersionToUpdate;
};

/* One manifest. The Quectel modem has no key in "manifest.json": from_json
 * leaves it as it is and to_json does not write it. */
struct manifest_s {
    std::string PackageVersion;
    std::string ReleaseDateTime;
    component_s quectel;
    component_s nxp;
    component_s vtlTelit;
    component_s cc1352;
};

/* The placeholder of a member that from_json expected and did not read. */
inline constexpr const char *kEmpty = "Empty";

/* Fills manifest from a parsed document. Missing keys are logged and end the
 * reading (what was read stays, the rest is "Empty"). A member of the wrong
 * type, or a document that is not an object, throws the JSON library's
 * type error to the caller: callers that read files they do not control
 * catch it (readManifest does). */
void from_json(const nlohmann::json &document, manifest_s &manifest);
/* The manifest's JSON form. */
void to_json(nlohmann::json &document, const manifest_s &manifest);
/* Logs the package version, the radio chip's component and the release date. */
void print(const manifest_s &manifest);

} // namespace manifest_ns

enum ManifestDevice {
    MANIFEST_PANEL = 0,
    MANIFEST_QUECTEL = 1,
    MANIFEST_NXP = 2,
    MANIFEST_TELIT = 3,
    MANIFEST_CC1352 = 4,
};

/* The installed package's manifest (the backup's when the first cannot be
 * read): 0, or 4 when neither can be read or parsed. */
int readManifest(manifest_ns::manifest_s &manifest);

/* The selected version into out (MANIFEST_VERSION_SIZE bytes at least): 0 or 4. */
int getManifestDeviceSwVersion(ManifestDevice device, char *out);
int getPanelSwVersion(char *out);
int getQuectelSwVersion(char *out);
int getNxpSwVersion(char *out);
int getTelitSwVersion(char *out);
int getCc1352SwVersion(char *out);

/* The package version into text (left alone on failure); readManifest's code. */
int getPanelVersion(std::string &text);
/* The package version as JSON documents carry it: "233.01.02.13" for
 * 1.2.13.233.0.7; "254.01.01.01" when it cannot be read. */
std::string getPanelSwVersionInJsonFormat();
/* The six fields of the package version, one byte each: 0, or 2. */
int getPanelSWSubVersions(uint8_t fields[6]);

/* count decimal fields of a dotted text into numbers: 0, or 4. */
int convertVersionStr2Nums(const char *text, uint16_t *numbers, uint32_t count);
/* Three hexadecimal fields of a dotted text into version. */
bool parseStrToRsuVersion_t(deviceRsuApi_vtl::RsuVersion_s &version, const std::string &text);

/* The global ids (1 to 205, increasing) of the learned devices of type whose
 * version of component differs from target (only component 0 is compared;
 * any other gives an empty list). */
std::list<uint8_t> getNonUpdatedDevicesIndex(RF_API_DEV_TYPE_E type, deviceRsuApi_vtl::ComponentId_e component,
                                             deviceRsuApi_vtl::RsuVersion_s target);
/* The global ids of the learned devices of type. */
std::list<uint8_t> getDevicesIndexByType(RF_API_DEV_TYPE_E type);

#endif /* KITCORE_MANIFEST_H */
