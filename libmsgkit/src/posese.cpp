// The letters and codes of the posese text header: arm type and force, event
// type and status, flags, time status, event code and device code.

#include "logging_vtl.h"
#include "msgkit.h"
#include "posese_protocol.h"
#include "rf_api_vtl.h"
#include "shmem.h"

#include <cstring>

namespace {

// The position of a letter is the numeric value it stands for, so kArmForces turns 0 into 'N', 1
// into 'F' and 2 into 'B'. Sorting these strings or inserting a letter changes what existing
// values print as; a new value goes at the end, and the range checks follow because they use the
// array size.
constexpr char kArmTypes[] = "TPQEXDABCORSFGHYN";
constexpr char kArmForces[] = "NFB";
constexpr char kEventTypes[] = "ACSIT";
constexpr char kEventStatuses[] = "ADOCXN";

// Both fillers are as wide as the real codes, two and three characters, so a failed lookup keeps
// the header fields at their width.
constexpr char kNoLetters[] = "--";
constexpr char kNoCode[] = "---";

// N counts the closing NUL of the literal, so the last valid index is N - 2. With "NFB", N is 4:
// index 2 gives 'B', and index 3 gives '-' instead of the NUL.
template <size_t N> char letterOf(const char (&letters)[N], uint32_t index)
{
    return index < N - 1 ? letters[index] : '-';
}

const char *lq5Code(const shared_memory_s &shm, const Devices_s &device)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SPECIAL LQ5 CASE");
    // The row's localId, not the global id, indexes TagReaders. It is read from shared memory, so
    // it is checked before use.
    if (device.localId >= TAGREADERS_SHMEM_RECORDS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Tag reader local id %u out of range", static_cast<unsigned>(device.localId));
        return kNoLetters;
    }
    switch (shm.TagReaders[device.localId].tagReaders_lq5_functionality) {
    case 1: // indoor
        return "TI";
    case 2:
        return "TO";
    default:
        return kNoLetters;
    }
}

// The order of the tests sets the priority: external magnet first, then perimeter, then shock. An
// external magnet gives "MR" for IMF and "MC" for other codes, whatever the perimeter and shock
// settings say.
const char *magnetCode(const shared_memory_s &shm, const Devices_s &device, uint32_t code)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SPECIAL MAGNET CASE");
    if (device.localId >= RFDETECTORS_SHMEM_RECORDS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Detector local id %u out of range", static_cast<unsigned>(device.localId));
        return kNoLetters;
    }
    const rfdetectors_tbl_t &detector = shm.detectors[device.localId];
    const bool perimeter = detector.zoneMode.scenario_perimetral != 0;
    if (detector.rfDetectors_trux_externalMagnet != 0) {
        return code == POSESE_CODE_IMF ? "MR" : "MC";
    }
    // SRF, TTS and TSS pass this test so that the shock setting can decide them first. A perimeter
    // detector with shock on therefore gives "SR" for SRF but "MP" for SRT.
    if (perimeter && code != POSESE_CODE_SRF && code != POSESE_CODE_TTS && code != POSESE_CODE_TSS) {
        return code == POSESE_CODE_IMF ? "MR" : "MP";
    }
    if (detector.rfDetectors_magnetParams_shock != 0) {
        // With the magnet part switched off, shock is all that is left to report, so even IMF
        // gives "SR" here.
        if (detector.rfDetectors_magnetParams_magnet == 0) {
            return "SR";
        }
        return code == POSESE_CODE_SRT || code == POSESE_CODE_IMF ? "MR" : "SR";
    }
    // Shock is off here. A perimeter detector gets this far just for the three codes let through
    // above.
    return perimeter ? "MP" : "MR";
}

// A type without a default gives an empty string, not "--". The text lives in a static table, so
// the caller must not free it.
const char *defaultCode(uint32_t deviceType)
{
    const char *code = posese::deviceIdentification(deviceType);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Did not recognized device type, setting default: %s", code);
    return code;
}

} // namespace

extern "C" {

char POSESE_ConvertArmType(uint32_t index)
{
    // This check just logs. The '-' comes from letterOf, which applies the same limit, so the two
    // must stay in step.
    if (index >= sizeof kArmTypes - 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "CONFIG: ARM TYPE NOT SUPPORTED in SHMEM. See: '-' in spite");
    }
    return letterOf(kArmTypes, index);
}

char POSESE_ConvertArmForce(uint32_t index)
{
    if (index >= sizeof kArmForces - 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "CONFIG: ARM FORCE NOT SUPPORTED in SHMEM. See: '-' in spite");
    }
    return letterOf(kArmForces, index);
}

// Unlike the arm converters, an index of 6 or more gives '-' without a log line.
char POSESE_ConvertEventStatus(uint32_t index)
{
    return letterOf(kEventStatuses, index);
}

char POSESE_ConvertEventType(uint32_t index)
{
    return letterOf(kEventTypes, index);
}

char POSESE_ConvertBooleanFlag(uint32_t value)
{
    return value != 0 ? 'S' : 'N';
}

// No buffer size is passed in, so the caller must provide room for what UtilsNum2decstr writes at
// width 6. A null destination is logged and nothing is written.
void POSESE_ConvertTimeStatus(uint32_t value, char *destination)
{
    if (destination == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_EVENT_CODE_ID");
        return;
    }
    UtilsNum2decstr(value, destination, 6);
}

// The result is not null for any index: one past the table and an empty slot such as 98 both give
// "---", so the caller can copy three characters without a test.
const char *POSESE_ConvertEventCodeId(uint32_t index)
{
    if (index >= POSESE_CODE_SLOTS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_EVENT_CODE_ID");
        return kNoCode;
    }
    if (posese::eventId[index] == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR: Event id '%d' not in eventId list", static_cast<int>(index));
        return kNoCode;
    }
    return posese::eventId[index];
}

// Some event codes fix the letters by themselves; the rest depend on the device's row. The
// deviceType argument serves just two purposes: rejecting the invalid type and choosing the
// default when the row gives no answer.
const char *POSESE_ConvertDeviceType(uint32_t deviceType, uint32_t eventCodeIndex, uint32_t globalId)
{
    if (deviceType == RF_API_DEV_TYPE_INVALID) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_EVENT_CODE_ID");
        return kNoLetters;
    }
    // The tests on the event code stand before the range check on globalId, so SRA, TS2, CMI and
    // IFM get their letters even for an id outside the device array.
    if (eventCodeIndex == POSESE_CODE_SRA || eventCodeIndex == POSESE_CODE_TS2) {
        return "CE";
    }
    if (eventCodeIndex == POSESE_CODE_CMI) {
        return "SR";
    }
    if (eventCodeIndex == POSESE_CODE_IFM) {
        return "FG";
    }
    // ICS is fixed for the panel alone; for another device it falls through to the lookup by type.
    if (eventCodeIndex == POSESE_CODE_ICS && globalId == PANEL_GLOBAL_ID) {
        return "FR";
    }
    if (globalId >= DEVICES_SHMEM_RECORDS) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "deviceId=%u is outside the bounds of the shmem->Devices array",
                   static_cast<unsigned>(globalId));
        return kNoLetters;
    }
    // By the type the panel holds for the device, not the caller's.
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return defaultCode(deviceType);
    }
    const Devices_s &device = shm->Devices[globalId];
    switch (device.deviceType) {
    case RF_API_DEV_TYPE_CP:
        return eventCodeIndex == POSESE_CODE_IMF ? "MR" : "CE";
    case RF_API_DEV_TYPE_LQ5:
        return lq5Code(*shm, device);
    case RF_API_DEV_TYPE_JY2:
    case RF_API_DEV_TYPE_JY5:
        return "FR";
    case RF_API_DEV_TYPE_TRUX:
    case RF_API_DEV_TYPE_Z9:
        return magnetCode(*shm, device, eventCodeIndex);
    case RF_API_DEV_TYPE_QMVEP:
        return "YS";
    case RF_API_DEV_TYPE_QMVE:
        return "YR";
    case RF_API_DEV_TYPE_UX3:
        return "KF";
    case RF_API_DEV_TYPE_ZURK:
        return "YP";
    case RF_API_DEV_TYPE_FOG:
        return "FG";
    case RF_API_DEV_TYPE_DANALOCK:
        return "DR";
    // The default is looked up by the caller's type, not the row's. If the row holds an unhandled
    // type and the caller passes 57, the answer is "MR".
    default:
        return defaultCode(deviceType);
    }
}

uint32_t POSESE_get_lenght(const char *text)
{
    return posese::dataLength(text);
}

bool POSESE_DataIsSecret(const char *code)
{
    return posese::dataIsSecret(code);
}

// The return value is the index in deviceCodePosesoId: "MR" gives 7. Null and unknown letters such
// as "--" give 255, which is one past the last index and must not be used to read the table.
uint32_t POSESE_ConvertDeviceTypeToDeviceCode(const char *letters)
{
    if (letters != nullptr) {
        for (uint32_t i = 0; i < posese::kDeviceCodes; ++i) {
            const char *code = posese::deviceCodePosesoId[i];
            // Unfilled entries start with a NUL. Skipping them keeps an empty string from matching
            // entry 52, and letters[1] is read only once the first letter has matched.
            if (code[0] != '\0' && code[0] == letters[0] && code[1] == letters[1]) {
                return i;
            }
        }
    }
    return posese::kDeviceCodes;
}

// The first argument is an index into the detector array, not a global id. It matters for TRUX and
// Z9 alone; with no shared memory or an index out of range, shock counts as off, giving 'C' and
// 'K'.
uint8_t rfDevTypeToPdePoseseDevType(uint32_t detectorIndex, uint32_t deviceType)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const bool shock = shm != nullptr && detectorIndex < RFDETECTORS_SHMEM_RECORDS &&
                       shm->detectors[detectorIndex].rfDetectors_magnetParams_shock != 0;
    switch (deviceType) {
    case RF_API_DEV_TYPE_QMV:
        return '4';
    case RF_API_DEV_TYPE_TRUX:
        return shock ? 'B' : 'C';
    case RF_API_DEV_TYPE_QMVEP:
        return 'J';
    case RF_API_DEV_TYPE_QMVE:
        return 'D';
    case RF_API_DEV_TYPE_ZURK:
        return 'H';
    case RF_API_DEV_TYPE_FOG:
        return 'I';
    case RF_API_DEV_TYPE_Z9:
        return shock ? 'L' : 'K';
    default:
        return 'C';
    }
}

} // extern "C"
