// Creation and filling of the shared panel-state area, with the values of
// the board's production file.
#include "SystemManager.h"
#include "db_Manufacture.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "productionFile.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtlutils_strings.h"

#include <cstdint>
#include <cstring>

namespace upkeepd {

namespace {

// Brings up the shared panel-state area in a fixed order: create it, load the database tables into
// it, add the constant values, then overlay what the production file holds. handleSharedMemory
// drives the sequence and stops at the first failing area or database step, returning that step's
// code. The edition then picks one of two radio paths: Hax settles a channel and cannot fail,
// while the others need a valid frequency. Both helpers take the chip's row in the shared area, so
// the database values must already be there to serve as fallbacks.
constexpr uint8_t kDefaultHaxChannel = 0x0F;

/* Hax: the channel of the production file, or 0x0F written back. */
void applyHaxChannel(const cc1352_tbl_t &chip)
{
    char text[PRODUCTION_FILE_MAX_TEXT + 1] = {0};
    // The getter returns 0 when it has no value, the reverse of the vtldb calls below, where 0 is
    // success.
    if (getValueFromProductionFile("peripheralsChannel", text) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Reading Panel peripherals channel from Production file failed. Writing default value = %x",
                   kDefaultHaxChannel);
        // The last argument is 1 where the value did not come from the production file, and 0
        // where it did.
        vtlProdFile_updatePanelFrequency(0, chip.peripheralsFrequency, kDefaultHaxChannel, 1);
        return;
    }
    // The text is read as base 16 and the cast keeps the low 8 bits, so "1A" gives channel 26.
    const uint8_t channel = static_cast<uint8_t>(vtlutils_StringToNum(text, 2, 16));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Read peripherals channel from production file: %x", channel);
    vtlProdFile_updatePanelFrequency(0, chip.peripheralsFrequency, channel, 0);
}

/* Other editions: frequency and offset; 4 without a frequency. */
int applyFrequency(const cc1352_tbl_t &chip)
{
    // These two updates come before the frequency check, so they run even when the function then
    // returns an error.
    vtldb_updateManufactureParamsFromJson();
    vtldb_updateIridiumManufactureParams();
    // Stored as a number or as its text; anything else, or a value outside
    // its field, counts as missing.
    long long frequency = 0;
    // The range is tested on the wide type before the cast: 4294967295 passes, while 4294967296
    // would wrap to 0 and is refused.
    if (getNumberFromProductionFile("peripheralsFrequency", &frequency) == 0 || frequency <= 0 ||
        frequency > static_cast<long long>(UINT32_MAX)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Reading Panel peripherals frequency from Production file failed. Please add "
                                       "valid Production file");
        return VTL_INVALID_PARAMETER;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Read peripherals frequency from production file: %llu",
               static_cast<unsigned long long>(frequency));
    vtlProdFile_updatePanelFrequency(0, static_cast<uint32_t>(frequency), chip.peripheralsChannel, 0);

    long long stored = 0;
    const bool read = getNumberFromProductionFile("peripheralsFrequencyOffset", &stored) != 0 &&
                      stored >= INT32_MIN && stored <= INT32_MAX;
    const int32_t offset = read ? static_cast<int32_t>(stored) : 0;
    const int32_t databaseOffset = chip.cc1352_frequencyOffset;
    // A zero in the file does not displace a non-zero database offset. File 0 with database 25
    // keeps 25; file 0 with database 0, or file -40 with database 25, takes the file's value.
    if (read && (offset != 0 || databaseOffset == 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Read peripherals frequency offset from production file: %d", offset);
        vtlProdFile_updatePanelFrequencyOffset(0, offset, 0);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                   "Reading Panel peripherals frequency Offset from Production file failed. Taking Offset from DB ");
        vtlProdFile_updatePanelFrequencyOffset(0, databaseOffset, 1);
    }
    return VTL_NO_ERROR;
}

} // namespace

int handleSharedMemory(bool keepRunTimeState)
{
    uint32_t rc = vtldb_initSharedMemory(keepRunTimeState ? 1 : 0);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to initialized Shared Memeory. Error is: %s", vtl_getErrorString(rc));
        return static_cast<int>(rc);
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "NULL Pointer");
        return VTL_NULL_POINTER;
    }
    rc = vtldb_reflectPanelDBTablesOnShmem();
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Could not reflect database on shared memory. Error is: %s",
                   vtl_getErrorString(rc));
        return static_cast<int>(rc);
    }
    rc = vtldb_setCpData2ShMem(keepRunTimeState ? 1 : 0);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to update shared memory with const values. Error is: %s",
                   vtl_getErrorString(rc));
        return static_cast<int>(rc);
    }
    const unsigned edition = getProductCodename();
    // A missing or zero serial number is only logged and startup goes on, unlike a missing
    // frequency.
    if (edition != PRODUCT_CODENAME_QUBP) {
        char serial[PRODUCTION_FILE_MAX_TEXT + 1] = {0};
        if (getValueFromProductionFile("serialNumber", serial) == 0 || vtlutils_StringToNum(serial, 8, 16) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Reading Panel Serial number from Production file failed. Please add "
                                           "valid Production file");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Read serial number from production file: %s", serial);
            vtldb_updateCPSerialNumber(serial);
        }
    }
    const cc1352_tbl_t &chip = area->cc1352[0];
    if (edition == PRODUCT_CODENAME_HAX) {
        applyHaxChannel(chip);
        return VTL_NO_ERROR;
    }
    return applyFrequency(chip);
}

} // namespace upkeepd
