// The radio chip's version read.
#include "RsuManager.h"

#include "db_Cc1352.h"
#include "logging_vtl.h"

#include <cstring>

namespace {

RadioModuleVersion g_version;

} // namespace

const RadioModuleVersion *RsuManager_GetRadioModuleVersion(RadioComGetFn get)
{
    RadioComGetResult result;
    get(0, 0, nullptr, 0, &result, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (result.result == RADIOCOM_GET_STATUS) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unable to get radio module version, %hhd\r\n", result.status);
        return nullptr;
    }
    if (result.result != RADIOCOM_GET_OBJECT) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unable to get radio module version!\r\n");
        return nullptr;
    }
    std::memcpy(g_version.bytes, result.object.payload, sizeof g_version.bytes);
    const uint8_t *v = g_version.bytes;
    uint64_t stamp = 0;
    std::memcpy(&stamp, v + 6, sizeof stamp);
    char chip[15] = {};
    std::memcpy(chip, v + 14, 14);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "******** Radio Module Build Info *********\n");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Radio Module App Version: %hhu.%hhu.%hhu\n", v[0], v[1], v[2]);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Radio Module Chip: %s\n", chip);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Radio Module build timestamp: %llu\n", static_cast<unsigned long long>(stamp));
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Qub Plus HW revision: %x\n", v[29]);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "******************************************\r\n");
    vtldb_cc1352_update_verison(0, v[0], v[1], v[2]);
    return &g_version;
}
