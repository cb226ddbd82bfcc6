// A package's "manifest.json" as the update reads it from the extracted
// package: any bytes through the manifest reader in both modes. A refused
// value is false; a broken document raises the JSON library's error.
#include "fuzz_board.h"
#include "rsu-telit/RsuUpdatePackage.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzboard::boardArea();
    const std::filesystem::path file = boardenv::path(RSU_NEW_MANIFEST);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data),
                                                                  static_cast<std::streamsize>(size));
    for (validateManifestPanelType_t mode : {MANIFEST_COMPONENTS_ONLY, MANIFEST_CHECK_PANEL_TYPE}) {
        RsuComponentNames names;
        rsu_versionStructure versions[CP_VERSIONS] = {};
        try {
            parseJsonFileManifest(RSU_NEW_MANIFEST, names, versions, mode);
        } catch (const std::exception &) {
            // a refused document
        }
    }
    return 0;
}
