/*
 * The panel's update package as the update reads it: extraction, the
 * manifest reader, the hash list, its signature and the version records.
 * The versions distribution runs the extraction and the validity check; the
 * installers and the after-reboot checks use the manifest reader and the
 * version comparisons.
 *
 * Package archive: a (gzip-compressed) tar archive whose members are "RSU/"
 * (the content), "hashes.txt" (the SHA-256 digest of every regular file
 * below "RSU/", one lower-case hex line each, in the order of the files'
 * full paths with lower-case letters folded to upper case) and "hashes.sig"
 * (an RSA-2048 PKCS #1 v1.5 SHA-256 signature of "hashes.txt", raw bytes).
 *
 * Extraction goes into a fresh private folder and refuses absolute names,
 * "..", links and special files; only then are "RSU/", "hashes.txt" and
 * "hashes.sig" presented as "/tmp/RSU/", "/tmp/hashes.txt" and
 * "/tmp/hashes.sig" (renamed into place: a link planted under a fixed name is
 * replaced, never followed), so no member of an archive reaches any other
 * path. The signature covers the digests only: the names of the files are
 * not signed, so a signed package's files can be renamed among themselves
 * without the check noticing (the package format stays as builders make it).
 *
 * The public key is a build-time constant (upkeepd_package_key.h, from the
 * CMake setting UPKEEPD_PACKAGE_PUBLIC_KEY; a test build makes its own test
 * key pair). A build without a key accepts no package.
 */
#ifndef UPKEEPD_RSU_UPDATE_PACKAGE_H
#define UPKEEPD_RSU_UPDATE_PACKAGE_H

#include "RsuProcedure.h"

#include <cstddef>
#include <cstdint>
#include <string>

#define RSU_UPGRADE_DIR "/customapps/versions/cp_upgrade/"
#define RSU_BACKUP_DIR "/customapps/versions/cp_backup/"
#define RSU_TEMP_DIR "/tmp/RSU/"
#define RSU_NEW_MANIFEST "/tmp/RSU/manifest.json"
#define RSU_OLD_MANIFEST "/customapps/versions/cp_backup/manifest.json"

/* A component version; packed, subpatch little-endian and unaligned. */
#pragma pack(push, 1)
struct rsu_versionStructure {
    uint8_t major;    /* customer-facing */
    uint8_t minor;    /* customer-facing */
    uint8_t patch;    /* customer-facing */
    uint8_t submajor; /* non-customer-facing */
    uint8_t subminor; /* non-customer-facing */
    uint16_t subpatch;
};
#pragma pack(pop)
static_assert(sizeof(rsu_versionStructure) == 7, "rsu_versionStructure is 7 bytes");

/* Index of a component in the version and name arrays. */
enum cpVersions {
    CP_VERSION_LPC1768 = 0, /* panel microcontroller: never filled by the update */
    CP_VERSION_LE910C1 = 1, /* modem */
    CP_VERSION_CC1352 = 2,  /* radio chip */
    CP_VERSIONS = 3,
};

enum validateManifestPanelType_t {
    MANIFEST_COMPONENTS_ONLY = 0, /* the installed package's manifest */
    MANIFEST_CHECK_PANEL_TYPE = 1, /* the new package: "PackageVersion" against the product's code */
};

bool isCustomerFacingVersionEqual(const rsu_versionStructure &a, const rsu_versionStructure &b);
bool isNonCustomerFacingVersionEqual(const rsu_versionStructure &a, const rsu_versionStructure &b);
bool operator==(const rsu_versionStructure &a, const rsu_versionStructure &b);

/* The version of a component file name: prefix, "_", six "."-separated
 * decimal fields (the first five kept in 8 bits, the sixth in 16), further
 * fields ignored, a non-numeric field 0. False without "_", with fewer than
 * six fields or a name of 100 characters or more. */
bool RSU_VersionFromComponentName(const std::string &name, rsu_versionStructure &version);

/* Extracts dir + name (NULL: the last element of the update parameters'
 * file path; a pattern such as "*.tgz" is expanded in dir) and presents its
 * content as "/tmp/RSU/", "/tmp/hashes.txt", "/tmp/hashes.sig". */
bool execImageExtractionFrom(const char *dir, const char *name);

/* Reads a manifest's component names (modem and radio chip) into names and
 * their versions into versions; mode 1 also checks "PackageVersion". False
 * for a missing file or a refused value; a JSON syntax error, a missing key or
 * a value that is not a string throws (nlohmann::json's exceptions). */
bool parseJsonFileManifest(const char *path, RsuComponentNames &names, rsu_versionStructure versions[CP_VERSIONS],
                           validateManifestPanelType_t mode);

/* Writes the hash list of every regular file below folder (a system path
 * ending in "/") into output, created anew (never through a link). */
bool RSU_BuildHashList(const char *folder, const char *output);

/* Whether signaturePath holds a valid signature of dataPath with the
 * package key (key given as PEM text; NULL: the build's key). */
bool verifySignatureInMemory(const char *dataPath, const char *signaturePath, const char *publicKeyPem = nullptr);

/* The whole validity check of an extracted package: the installed package's
 * versions (zero when its manifest is missing or broken), the new package's
 * manifest, its files, the hash list and its signature. On a refused
 * package information holds 3 (except for a refused new manifest). */
bool verifyPackageValidity(RSUInformation &information, RsuComponentNames &names,
                           rsu_versionStructure installed[CP_VERSIONS], rsu_versionStructure fresh[CP_VERSIONS]);

#endif
