/*
 * Turns the production data of a device into a short text code, and the hardware capability bits
 * of a detector into its zone modes. For the code, FillGeneralCdAndManufacturer_aux decodes the
 * date, reduces the versions to offsets from the type's first release, packs them into two numbers
 * and has BuildPoseseData write these in base 36. SetHWCapabilities works independently of that
 * path. Both find the device by global id in the shared area, then store through vtldb functions
 * under its local id.
 */
#include "DeviceConstData.h"

#include "db_RfDetectors.h"
#include "db_const_data.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "vtllog.h"

#include <cstring>

namespace {

// Baseline subtracted from a device's versions so that the code carries offsets. A type without an
// entry in the table keeps its versions unreduced.
struct FirstRelease {
    RF_API_DEV_TYPE_E type;
    uint8_t sw, sub, hw;
};

// The first released versions per device type, in lookup order.
const FirstRelease kVersions[] = {
    {RF_API_DEV_TYPE_QMVE, 1, 1, 1},       {RF_API_DEV_TYPE_TRUX, 1, 1, 1},
    {RF_API_DEV_TYPE_QLV, 14, 12, 3},      {RF_API_DEV_TYPE_LQ5, 1, 0, 1},
    {RF_API_DEV_TYPE_WYL, 1, 1, 1},        {RF_API_DEV_TYPE_PIR, 22, 12, 5},
    {RF_API_DEV_TYPE_MAG, 2, 9, 2},        {RF_API_DEV_TYPE_SHOCK, 2, 8, 2},
    {RF_API_DEV_TYPE_QMV, 1, 7, 1},        {RF_API_DEV_TYPE_QMV_ALT, 1, 7, 1},
    {RF_API_DEV_TYPE_MODEL_45, 1, 1, 1},   {RF_API_DEV_TYPE_DOORLOCK, 1, 19, 3},
    {RF_API_DEV_TYPE_MODEL_35, 1, 7, 2},   {RF_API_DEV_TYPE_VIDEO_REPEATER, 1, 0, 1},
    {RF_API_DEV_TYPE_MODEL_62, 1, 1, 1},   {RF_API_DEV_TYPE_WQ, 1, 0, 1},
    {RF_API_DEV_TYPE_TAG_READER, 1, 1, 1}, {RF_API_DEV_TYPE_ZURK, 1, 0, 1},
    {RF_API_DEV_TYPE_FOG, 1, 0, 1},        {RF_API_DEV_TYPE_KPD, 22, 0, 4},
    {RF_API_DEV_TYPE_UX2_ALT, 1, 0, 1},    {RF_API_DEV_TYPE_UX3, 1, 1, 1},
    {RF_API_DEV_TYPE_KEYFOB, 10, 16, 7},   {RF_API_DEV_TYPE_MODEL_42, 1, 1, 1},
    {RF_API_DEV_TYPE_SIREN, 1, 1, 1},      {RF_API_DEV_TYPE_MODEL_24, 1, 4, 2},
    {RF_API_DEV_TYPE_SMOKE, 1, 1, 1},      {RF_API_DEV_TYPE_CVO, 1, 1, 1},
    {RF_API_DEV_TYPE_MODEL_47, 1, 1, 1},   {RF_API_DEV_TYPE_MODEL_53, 1, 1, 1},
    {RF_API_DEV_TYPE_JY2, 1, 1, 1},        {RF_API_DEV_TYPE_JY5, 1, 1, 1},
    {RF_API_DEV_TYPE_MODEL_65, 1, 1, 1},   {RF_API_DEV_TYPE_ACCESS, 1, 1, 1},
    {RF_API_DEV_TYPE_QMVEP, 1, 0, 1},      {RF_API_DEV_TYPE_Z9, 1, 0, 1},
    {RF_API_DEV_TYPE_DANALOCK, 1, 0, 1},
};

// Two decimal digits, one per nibble: 0x25 gives 25. Nibbles above 9 are not rejected, so 0x1F
// also gives 25.
uint8_t fromBcd(uint8_t v)
{
    return static_cast<uint8_t>((v >> 4) * 10 + (v & 0x0F));
}

char digit36(uint32_t d)
{
    return static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
}

// n base-36 digits of (value - 1), most significant first. A lowest digit 0
// borrows (written Z); a value of 0 keeps its top digit at 0.
std::string minusOne36(uint32_t value, int n)
{
    std::string out(static_cast<size_t>(n), '0');
    // Handled apart because value - 1 would wrap to the largest uint32_t. Four digits give 0ZZZ.
    if (value == 0) {
        for (int i = 1; i < n; ++i) {
            out[static_cast<size_t>(i)] = 'Z';
        }
        return out;
    }
    // Digits are filled from the right: 37 with two digits becomes 36, written 10. Whatever does
    // not fit in n digits is dropped.
    uint32_t v = value - 1;
    for (int i = n - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = digit36(v % 36);
        v /= 36;
    }
    return out;
}

} // namespace

// Values up to 15 pass unchanged. Above that the top three bits are the version, unless bits 2 to
// 4 are all set; then bits 5 and 6 plus 8 are. So 0x60 gives 3 and 0x7C gives 11.
uint8_t constDataHardwareVersion(uint8_t raw)
{
    if (raw <= 15) {
        return raw;
    }
    return (raw & 28) < 28 ? static_cast<uint8_t>(raw >> 5) : static_cast<uint8_t>(((raw >> 5) & 3) + 8);
}

std::string BuildPoseseData(uint32_t deviceVersion, uint32_t dateCode)
{
    return minusOne36(deviceVersion, 4) + minusOne36(dateCode, 2);
}

// Year and week arrive as BCD, the other values as plain numbers. Without a shared area, or with a
// global id past the rows, nothing is stored.
void FillGeneralCdAndManufacturer_aux(uint8_t globalId, uint8_t manufacturerNumber, uint8_t year, uint8_t week,
                                      uint8_t hardwareVersion, uint8_t softwareVersion, uint8_t softwareSubVersion,
                                      uint8_t customerNumber)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || globalId >= DEVICES_SHMEM_RECORDS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Shared memory Device index address error. ID: %d", globalId);
        return;
    }
    const Devices_s &row = area->Devices[globalId];
    const uint32_t type = row.deviceType;

    // Numbers up to 8 count as 0, 9 to 19 become 1 to 11, and anything higher becomes 2. This
    // affects the code only; the store call below gets the number as received.
    int number = manufacturerNumber <= 8 ? 0 : manufacturerNumber - 8;
    if (number > 11) {
        number = 2;
    }
    const uint8_t bcdWeek = fromBcd(week);
    // The code counts weeks from 0, so BCD 0x12 becomes 11. Week 0 stays 0 instead of going
    // negative.
    const int decodedWeek = bcdWeek == 0 ? 0 : bcdWeek - 1;
    const int decodedYear = fromBcd(year);
    const uint8_t transformedHw = constDataHardwareVersion(hardwareVersion);
    int hw = transformedHw;
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                    "Calculate Production Data: manufacturerWeek = [%d], manufacturerYear = [%d], "
                                    "manufacturerNumber = [%d],  hardwareVersion = [%d] \n",
                                    decodedWeek, decodedYear, number, hw);

    int model = 0;
    int sw = softwareVersion;
    int sub = softwareSubVersion;
    // This type has no entry in the table, so its three offsets stay 0 in the code. The store call
    // still gets the real versions.
    if (type == RF_API_DEV_TYPE_UX2) {
        hw = sw = sub = 0;
    }
    for (const FirstRelease &r : kVersions) {
        if (r.type != type) {
            continue;
        }
        // The sub-version is reduced only within the first release's own software version, so this
        // test must come before sw is changed. For PIR (22, 12, 5), software 22.14 with hardware 6
        // gives sw 0, sub 2, hw 1, while software 23.3 gives sw 1 and keeps sub 3. A value below
        // its baseline is left as it is.
        if (sw == r.sw && sub - r.sub >= 0) {
            sub -= r.sub;
        }
        if (sw - r.sw >= 0) {
            sw -= r.sw;
        }
        if (hw - r.hw >= 0) {
            hw -= r.hw;
        }
        break;
    }
    if (type == RF_API_DEV_TYPE_TRUX) {
        model = 1;
    }
    // Keeps the sub-version's share at 380 or less, below the 400 that one model step adds.
    if (sub > 19) {
        sub = 19;
    }
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                    "Calculate offset from first release:  Model = [%d], hardwareVersion = [%d], "
                                    "softwareVersion = [%d], softwareSubVersion = [%d] \n",
                                    model, hw, sw, sub);

    // With number 1, hw 1, model 0, sub 2 and sw 0 this is 40000 + 4000 + 40 = 44040. Week 0x12 of
    // year 0x21 gives a date code of 24 * 11 + 21 = 285. The resulting text is 0XZB7W.
    const uint32_t deviceVersion = static_cast<uint32_t>(40000 * number + 4000 * hw + 400 * model + 20 * sub + sw);
    const uint32_t dateCode = static_cast<uint32_t>(24 * decodedWeek + decodedYear);
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                    "PutTransformedConstData: DeviceVer.LONG = [0x%x], DeviceDateCode.word = [0x%x] \n",
                                    deviceVersion, dateCode);
    // Low byte first, and used for the trace line only; the stored code is built from the two
    // numbers themselves.
    const uint8_t bytes[6] = {static_cast<uint8_t>(deviceVersion),       static_cast<uint8_t>(deviceVersion >> 8),
                              static_cast<uint8_t>(deviceVersion >> 16), static_cast<uint8_t>(dateCode),
                              static_cast<uint8_t>(dateCode >> 8),       0};
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                    "ucPoseseConstData:  [0] = 0x%x, [1] = 0x%x, [2] = 0x%x, [3] = 0x%x, [4] = 0x%x, "
                                    "[5] = 0x%x  \n",
                                    bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
    const std::string code = BuildPoseseData(deviceVersion, dateCode);

    // The week goes in decoded but still counted from 1, unlike in the date code. A failure is
    // only logged, so the caller does not learn of it.
    if (vtldb_fillGeneralConstData(row.localId, type, manufacturerNumber, static_cast<uint8_t>(decodedYear), bcdWeek,
                                   transformedHw, softwareVersion, softwareSubVersion, customerNumber,
                                   code.c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to update Device ConstData parameters");
    }
    const char *m = row.constData.CD_manufacturer;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Final device manufacturer: %c %c %c %c %c %c", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Returns 4 when there is no area, an id is out of range or the bits name no known zone type, and
// 0 otherwise. A refused store is logged but still returns 0.
uint32_t SetHWCapabilities(uint8_t globalId, uint8_t bits)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Get HW capabilities from device 0x%02X ", bits);
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || globalId >= DEVICES_SHMEM_RECORDS) {
        return 4;
    }
    const uint8_t localId = area->Devices[globalId].localId;
    if (localId >= RFDETECTORS_SHMEM_RECORDS) {
        return 4;
    }
    // Both zones start from the first zone's stored mode, so fields not set below carry over, into
    // the second zone as well.
    zoneMode_s first = area->detectors[localId].zoneMode;
    zoneMode_s second = first;
    first.mode_type = 0;
    first.scenario_full = 1;
    first.scenario_scenario1 = 0;
    first.scenario_scenario2 = 0;
    second.mode_type = 0;
    second.scenario_full = 0;
    second.scenario_scenario1 = 0;
    second.scenario_scenario2 = 0;
    // The order decides which type wins when several first-zone bits are set, as the later one
    // overwrites the earlier. 8 comes before 4, so 0x0C ends as motion, and 32 overrides them all.
    for (uint8_t bit : {1, 2, 8, 4, 16, 32, 64, 128}) {
        if ((bits & bit) == 0) {
            continue;
        }
        switch (bit) {
        case 2:
            first.mode_type = 1;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set Type Magnet");
            break;
        case 8:
            first.mode_type = 2;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set Type Curtain");
            break;
        case 4:
            first.mode_type = 3;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set Type Motion");
            break;
        case 32:
            first.mode_type = 5;
            // Takes back the full scenario set as the default above, so a button zone belongs to
            // none of the three scenarios.
            first.scenario_full = 0;
            first.scenario_scenario1 = 0;
            first.scenario_scenario2 = 0;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set Type Button");
            break;
        case 64:
            // Shock goes to the second zone and so can stand beside a first-zone type: 0x42 gives
            // magnet in the first and shock in the second.
            second.mode_type = 6;
            second.scenario_full = 1;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set Type Shock");
            break;
        default:
            break;
        }
    }
    // Bits 1, 16 and 128 set no type, so 0x90 ends here, before anything is stored.
    if (first.mode_type == 0 && second.mode_type == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "HW Capability is not set 0x%02x for global device id = 0x%x", bits, globalId);
        return 4;
    }
    // The flags come from the bits and not from the zone type, so magnet is still passed as 1 when
    // the button bit has replaced it in the first zone. With neither bit set the stored detector
    // mode is left alone.
    if ((bits & 2) != 0 || (bits & 64) != 0) {
        vtldb_updateRfDetectorMode(localId, (bits & 2) != 0 ? 1 : 0, (bits & 64) != 0 ? 1 : 0);
    }
    if (vtldb_updateRfDetectorZoneMode(localId, first) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to update Zone mode for Z9 device global id = 0x%x", globalId);
    }
    // Written even when the first store failed, and also without a shock bit; type 0 then replaces
    // whatever the second zone had before.
    if (vtldb_updateRfDetectorZoneMode2(localId, second) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to update Zone mode2 for Z9 device global id = 0x%x", globalId);
    }
    return 0;
}
