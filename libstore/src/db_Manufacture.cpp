// The panel's identity and radio settings from the board.
#include "db_Manufacture.h"

#include "Manifest.h"
#include "common_vtl.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "productionFile.h"
#include "shmem.h"
#include "vtlutils_strings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Exactly count hexadecimal digits at text (a terminator or another
// character among them refuses).
bool hexDigits(const char *text, size_t count, uint32_t &value)
{
    // Starting from zero makes the final comparison fail if the converter reports no digits read.
    uint32_t read = 0;
    // value is assigned before the digit count is compared, so on a false result it holds whatever
    // the conversion gave. Use it only after true.
    value = vtlutils_hexstr2numRetLen(text, static_cast<uint32_t>(count), &read);
    return read == count;
}

// Key 0 is passed because panel_config has a single row. The statement text comes back through the
// second argument, so that a caller can log it when the update fails.
uint32_t updatePanelRow(db_internal::Params &params, std::string *statement)
{
    return db_table::updateRow(db_tables::panel_config, 0, params, statement);
}

// A serial number: the shared field, then its column with the same text.
uint32_t storeSerial(const char *serial, uint32_t panelParameters_s::*field, const char *column, bool isVirtual)
{
    // This test has to precede strlen, which may not be given a null pointer.
    if (serial == nullptr) {
        return VTL_NULL_POINTER;
    }
    uint32_t value = 0;
    // Eight hexadecimal digits fill a uint32_t exactly, so a longer text could not be held and a
    // shorter one is refused rather than padded. For "0012ABCD" the shared field gets 0x0012ABCD,
    // while the column gets the text itself and so keeps its leading zeros.
    if (std::strlen(serial) != 8 || !hexDigits(serial, 8, value)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "A serial number is 8 hexadecimal characters");
        return VTL_INVALID_PARAMETER;
    }
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) { shm.panelParameters.*field = value; },
        [&] {
            db_internal::Params params;
            params.text(column, serial);
            std::string statement;
            const uint32_t rc = updatePanelRow(params, &statement);
            // The flag changes the severity and wording of the log line; the caller gets the same
            // rc either way.
            if (rc != VTL_NO_ERROR && isVirtual) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to execute this transaction: %s", statement.c_str());
            } else if (rc != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", statement.c_str());
            }
            return rc;
        });
}

// The production data columns of the panel's row from its shared fields.
uint32_t updateProductionColumns(const panelParameters_s &p, bool withPlastic)
{
    db_internal::Params params;
    params.integer("panel_config_manufacturerWeek", p.panel_config_manufacturerWeek)
        .integer("panel_config_manufacturerYear", p.panel_config_manufacturerYear)
        .integer("panel_config_manufacturerNumber", p.panel_config_manufacturerNumber)
        .integer("panel_config_hardwareVersion", p.panel_config_hardwareVersion);
    // The plastic version takes part only when the caller has just received one. The path from the
    // production file reads no such value and leaves that column out of the UPDATE.
    if (withPlastic) {
        params.integer("panel_config_plasticVersion", p.panel_config_plasticVersion);
    }
    std::string statement;
    const uint32_t rc = updatePanelRow(params, &statement);
    if (rc != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", statement.c_str());
    }
    return rc;
}

// Two hexadecimal digits stored as text under key of the production file.
bool productionByte(const char *key, uint8_t &out)
{
    char text[PRODUCTION_FILE_MAX_TEXT + 1] = "";
    uint32_t value = 0;
    // The length test comes before the conversion, so "7" and "007" are both refused and "1A"
    // gives 26. out is written only after all three tests pass; on false the caller's field keeps
    // its earlier value.
    if (getValueFromProductionFile(key, text) != 1 || std::strlen(text) != 2 || !hexDigits(text, 2, value)) {
        return false;
    }
    out = static_cast<uint8_t>(value);
    return true;
}

// A file write of a radio value: 0 written, 1 not.
uint32_t saved(int written)
{
    // Exactly 1 counts as written, so zero, negative and other results all become
    // VTL_GENERAL_ERROR.
    return written == 1 ? VTL_NO_ERROR : VTL_GENERAL_ERROR;
}

// Two hexadecimal digits read as a two-digit decimal number (0x21 is 21).
int decimalOfHex(uint8_t value)
{
    // The digits are not checked to be below ten: 0x1A gives 1 * 10 + 10 = 20. The caller
    // therefore tests the range of the result.
    return (value >> 4) * 10 + (value & 0x0F);
}

// Fills out from the last position back to the first, with leading '0' characters where the value
// is short, and adds no terminator. For 1301 and two digits the remainder of each division by 36
// is what remains; anything at or above 36 to the power of digits loses its high part.
void base36(uint32_t value, char *out, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        const uint32_t d = value % 36;
        out[i] = static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
        value /= 36;
    }
}

} // namespace

extern "C" {

// The pointer to member and the column name given to storeSerial must name the same value, since
// one selects the shared field and the other the place in the row.
uint32_t vtldb_updateCPSerialNumber(const char *serial)
{
    return storeSerial(serial, &panelParameters_s::panel_config_serialNumber, "panel_config_serialNumber", false);
}

uint32_t vtldb_updateVirtualSerialNumber(const char *serial)
{
    return storeSerial(serial, &panelParameters_s::virtualSerialNumber, "virtualSerialNumber", true);
}

// Splits one text into the serial number and five bytes, in the order week, year, manufacturer
// number, hardware and plastic version. "0012ABCD1021086001" gives serial 0012ABCD, then 0x10,
// 0x21, 0x08, 0x60 and 0x01.
uint32_t vtldb_updateNxpManufactureParams(const char *params)
{
    if (params == nullptr) {
        return VTL_NULL_POINTER;
    }
    uint32_t fields[5] = {};
    // The serial's value lands in fields[0] only to prove that its digits are good; the loop below
    // overwrites it with the week.
    if (std::strlen(params) != 18 || !hexDigits(params, 8, fields[0])) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Manufacture parameters are 18 hexadecimal characters");
        return VTL_INVALID_PARAMETER;
    }
    // All digits are checked before anything is stored, so a bad character near the end leaves the
    // serial number unchanged too.
    for (size_t i = 0; i < 5; ++i) {
        if (!hexDigits(params + 8 + 2 * i, 2, fields[i])) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Manufacture parameters are 18 hexadecimal characters");
            return VTL_INVALID_PARAMETER;
        }
    }
    // The setter wants a terminated text of exactly eight characters, and params runs on after
    // them, so the front part is copied out.
    const std::string serial(params, 8);
    // The serial goes to the row in an UPDATE of its own. If the second update fails afterwards,
    // the new serial has already been stored.
    const uint32_t rc = vtldb_updateCPSerialNumber(serial.c_str());
    if (rc != VTL_NO_ERROR) {
        return rc;
    }
    // The first lambda sets this pointer and the second dereferences it, so the shared write has
    // to run before the row update.
    const panelParameters_s *stored = nullptr;
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            panelParameters_s &p = shm.panelParameters;
            p.panel_config_manufacturerWeek = static_cast<uint8_t>(fields[0]);
            p.panel_config_manufacturerYear = static_cast<uint8_t>(fields[1]);
            p.panel_config_manufacturerNumber = static_cast<uint8_t>(fields[2]);
            p.panel_config_hardwareVersion = static_cast<uint8_t>(fields[3]);
            p.panel_config_plasticVersion = static_cast<uint8_t>(fields[4]);
            stored = &p;
        },
        [&] { return updateProductionColumns(*stored, true); });
}

// A key that is absent or malformed leaves its shared field as it was, and that older value is
// what goes into the row. The result reports the row update, not whether the four keys were
// readable.
uint32_t vtldb_updateManufactureParamsFromJson(void)
{
    const panelParameters_s *stored = nullptr;
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            panelParameters_s &p = shm.panelParameters;
            productionByte("productionLine", p.panel_config_manufacturerNumber);
            productionByte("hardwareRevisionHex", p.panel_config_hardwareVersion);
            productionByte("productionYear", p.panel_config_manufacturerYear);
            productionByte("productionWeek", p.panel_config_manufacturerWeek);
            stored = &p;
        },
        [&] { return updateProductionColumns(*stored, false); });
}

// Changes shared memory alone: panel_config has no column for this revision, so no UPDATE follows.
uint32_t vtldb_updateQubPlusHwRevision(uint8_t revision)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    shm->panelParameters.qubPlusHwRevision = revision;
    return VTL_NO_ERROR;
}

uint32_t vtlProdFile_updatePanelFrequency(uint8_t chip, uint32_t frequency, uint8_t channel, uint8_t save)
{
    // chip indexes shm->cc1352 further down, so entries 0 to 2 are accepted and the test stands
    // before any use.
    if (chip > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "cc1352Id should be (0-3), got %hhu", chip);
        return VTL_INVALID_PARAMETER;
    }
    // The edition decides which argument is checked: the channel for HAX, the frequency for QUBP
    // and XEL, neither for the rest. Both values are stored in shared memory whatever the edition.
    const unsigned int edition = getProductCodename();
    // Both limits are accepted, that is channels 11 to 26 in decimal.
    if (edition == PRODUCT_CODENAME_HAX && (channel < 0x0B || channel > 0x1A)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Channel should be (0xB-0x1A), got 0x%hhX", channel);
        return VTL_INVALID_PARAMETER;
    }
    // The frequency is in hertz and both limits are accepted.
    if ((edition == PRODUCT_CODENAME_QUBP || edition == PRODUCT_CODENAME_XEL) &&
        (frequency < 800000000u || frequency > 900000000u)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Frequency should be (800-900[MHz]), got %u. ", frequency);
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    shm->cc1352[chip].peripheralsFrequency = frequency;
    shm->cc1352[chip].peripheralsChannel = channel;
    // With save at zero the change lives in shared memory only and the production file is left
    // alone.
    if (!save) {
        return VTL_NO_ERROR;
    }
    // HAX keeps its channel as lowercase hexadecimal text, so 0x1A becomes "1a". Two digits and
    // the terminator fit the four bytes. The final argument 0 accompanies a text, while the
    // numeric calls pass 1 with the address of an int64_t.
    if (edition == PRODUCT_CODENAME_HAX) {
        char text[4];
        std::snprintf(text, sizeof text, "%x", channel);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "About to update \"peripheralsChannel\" in VantrelManufactureInfo.json to : %s",
                   text);
        return saved(setValueInProductionFile("peripheralsChannel", text, 0));
    }
    // The file function gets an address, so the 32-bit frequency is first widened into a real
    // int64_t; the address of the argument itself would expose too few bytes.
    const int64_t value = frequency;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "About to update \"peripheralsFrequency\" in VantrelManufactureInfo.json to : %d",
               static_cast<int>(frequency));
    return saved(setValueInProductionFile("peripheralsFrequency", &value, 1));
}

uint32_t vtlProdFile_updatePanelFrequencyOffset(uint8_t chip, int32_t offset, uint8_t save)
{
    // The offset is compared in hertz, while the message speaks of kilohertz: 100000 is still
    // accepted and 100001 is not.
    if (offset < -100000 || offset > 100000 || chip > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Frequency offset exceeded boundary ([-100..100] [kHz]), got %d, cc1352Channel exceeded boundary "
                   "got %d\r\n",
                   static_cast<int>(offset), static_cast<int>(chip));
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    shm->cc1352[chip].cc1352_frequencyOffset = offset;
    if (!save) {
        return VTL_NO_ERROR;
    }
    // Widening from a signed type keeps a negative offset negative.
    const int64_t value = offset;
    return saved(setValueInProductionFile("peripheralsFrequencyOffset", &value, 1));
}

// Packs production data and the software version into six base-36 characters for device 0. With
// number 9, hardware 0x60, version 1.2.3, year 0x21 and week 0x10, on an edition other than ZEP,
// the reduced values give 40000 + 4000 + 800 + 20 + 0 = 44820 and 24 * 9 + 20 = 236, hence "0YL0"
// and "6K".
void vtldb_updateIridiumManufactureParams(void)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return;
    }
    const panelParameters_s &p = shm->panelParameters;
    // Numbers 7, 8 and 9 give 0, 1 and 2. A number below 7 wraps in the uint8_t, 5 becoming 254,
    // and the limit below turns it into 2 as well.
    uint32_t line = static_cast<uint8_t>(p.panel_config_manufacturerNumber - 7);
    if (line > 2) {
        line = 2;
    }
    uint32_t hardware = 8;
    if (getProductCodename() != PRODUCT_CODENAME_ZEP) {
        // Dividing by 32 keeps the top three bits: 0x40 to 0x7F give 2, 0xC0 to 0xDF give 6, and
        // the remaining values give 7.
        const uint32_t h = p.panel_config_hardwareVersion / 32u;
        hardware = (h == 2 || h == 3) ? 2 : h == 6 ? 6 : 7;
    }
    // The zeros stand in for the version when its text cannot be had; the code is still built and
    // stored in that case.
    uint16_t version[3] = {0, 0, 0};
    char text[MANIFEST_VERSION_SIZE] = "";
    if (getPanelSwVersion(text) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot get Package Version");
    } else if (convertVersionStr2Nums(text, version, 3) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error converting panel version string to integers");
    }
    uint32_t major = version[0], minor = version[1], micro = version[2];
    uint32_t year = static_cast<uint32_t>(decimalOfHex(p.panel_config_manufacturerYear));
    uint32_t week = static_cast<uint32_t>(decimalOfHex(p.panel_config_manufacturerWeek));
    // Year and week are replaced as a pair, so one bad value also discards the other.
    if (year < 7 || year > 30 || week < 1 || week > 54) {
        year = 7;
        week = 44;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "MajorVer is: %d", static_cast<int>(major));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "MinorVer is: %d", static_cast<int>(minor));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "MicroVer is: %d", static_cast<int>(micro));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HwVer is: %d", static_cast<int>(hardware));
    // Each number is moved down by one for the packing. A zero stays zero, because an unsigned
    // value would otherwise wrap to its maximum.
    for (uint32_t *v : {&line, &hardware, &micro, &minor, &major, &year, &week}) {
        if (*v != 0) {
            --*v;
        }
    }
    const uint32_t first = 40000 * line + 4000 * hardware + 400 * micro + 20 * minor + major;
    const uint32_t second = 24 * week + year;
    char code[6];
    base36(first, code, 4);
    base36(second, code + 4, 2);
    // Exactly six characters are copied and no terminator is written, which is why the log line
    // limits its %s to six.
    std::memcpy(shm->Devices[0].constData.CD_manufacturer, code, sizeof code);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%.6s", code);
}

} // extern "C"
