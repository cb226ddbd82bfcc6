// Builders of the alarm events: detections, inactivity, refused radio
// messages, tag-reader alarms, fog-generator events and the comfort delay
// information.

#include "board_seams.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "msgkit_builder.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_time.h"

#include <ctime>

namespace {

using msgkit::dataOf;
using msgkit::linkQualityOf;
using msgkit::localIdOf;
using msgkit::prepare;
using msgkit::radioLevelOf;

constexpr uint32_t kStatusAlert = 0;     // "A"
constexpr uint32_t kStatusDisarm = 1;    // "D"
constexpr uint32_t kStatusOpen = 2;      // "O"
constexpr uint32_t kStatusCancelled = 4; // "X"

// Modes 1 to 4 have letters of their own; any other value takes the caller's fallback, which is
// 'H' for SRT and 'E' for SRF.
char zoneModeLetter(uint8_t mode, char fallback)
{
    switch (mode) {
    case 1:
        return 'I';
    case 2:
        return 'E';
    case 3:
        return 'H';
    case 4:
        return 'W';
    default:
        return fallback;
    }
}

// The detection letter and device fields of SRT and SRF.
void sendDetection(uint32_t code, uint32_t globalId, char letter, uint32_t deviceType, uint32_t eventStatus,
                   uint16_t session)
{
    PoseseEvent record;
    // Ten data characters: the zone mode letter and nine that deviceFields writes.
    prepare(record, POSESE_DIAL_SECURITY, POSESE_CLASS_ALARM, 4, 10, session);
    char *data = dataOf(record);
    *data++ = letter;
    msgkit::deviceFields(data, globalId);
    msgkit::send(record, code, deviceType, eventStatus, E_EVENT_TYPE_SECURITY, globalId);
}

// The fog events: local id, state (3 digits or two hex bytes), RSSI, LQI.
void sendFog(uint32_t code, uint32_t globalId, const char *stateDigits, size_t stateLength, int32_t rssi, uint32_t lqi,
             uint16_t session)
{
    PoseseEvent record;
    // The fixed nine are the local id, RSSI and LQI at three characters each. With three state
    // digits the data is 12 long, with the four of CST it is 13.
    prepare(record, POSESE_DIAL_SECURITY, POSESE_CLASS_SECURITY, 1, static_cast<uint16_t>(9 + stateLength), session);
    char *data = dataOf(record);
    data += UtilsNum2decstr(localIdOf(globalId), data, 3);
    // Copied by count because the callers pass plain character arrays that have no terminator.
    for (size_t i = 0; i < stateLength; ++i) {
        *data++ = stateDigits[i];
    }
    msgkit::radioFields(data, rssi, lqi);
    msgkit::send(record, code, RF_API_DEV_TYPE_FOG, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_SECURITY, globalId);
}

} // namespace

extern "C" {

// Reports a detection using the zone mode stored in shared memory, while SRF is handed its mode by
// the caller. Status values 0 to 3 are accepted; 4 (cancelled) belongs to SRF.
void MESSENGER_SendSRTEvent(uint32_t globalId, uint32_t eventStatus, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (eventStatus > 3 || globalId >= DEVICES_SHMEM_RECORDS || shm == nullptr) {
        msgkit::logInvalidArguments();
        return;
    }
    const Devices_s &device = shm->Devices[globalId];
    // A local id beyond the detector table falls back to row 0, which keeps the lookup on the next
    // line inside the array.
    const uint8_t localId = device.localId < RFDETECTORS_SHMEM_RECORDS ? device.localId : 0;
    char letter = zoneModeLetter(shm->detectors[localId].zoneMode.mode_hours24DirectEntryexitWalkThrough, 'H');
    // These two device types do not use the detector's zone mode: the letter is fixed, and the
    // status is reduced to two values. Open (2) becomes alert (0), and every other status becomes
    // disarm (1), including an incoming 0.
    if (device.deviceType == RF_API_DEV_TYPE_JY2 || device.deviceType == RF_API_DEV_TYPE_JY5) {
        letter = 'H';
        eventStatus = eventStatus == kStatusOpen ? kStatusAlert : kStatusDisarm;
    }
    sendDetection(POSESE_CODE_SRT, globalId, letter, device.deviceType, eventStatus, session);
}

// Accepts no status but cancelled (4). The zone mode arrives as an argument, so shared memory is
// not read for it here.
void MESSENGER_SendSRFEvent(uint32_t globalId, uint32_t eventStatus, zoneMode_s zoneMode, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    if (eventStatus != kStatusCancelled || globalId >= DEVICES_SHMEM_RECORDS) {
        msgkit::logInvalidArguments();
        return;
    }
    sendDetection(POSESE_CODE_SRF, globalId, zoneModeLetter(zoneMode.mode_hours24DirectEntryexitWalkThrough, 'E'),
                  msgkit::deviceTypeOf(globalId), eventStatus, session);
}

// Three digits for the value and five for the inactivity minutes make the data length of 8. The
// event is not tied to one device, so global id 0 goes into the header step.
void MESSENGER_SendSIDEvent(uint32_t eventStatus, uint32_t value, uint32_t deviceType, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    if (eventStatus > 1) {
        msgkit::logInvalidArguments();
        return;
    }
    // Set to 0 beforehand so that the field is defined even if the getter leaves it alone.
    uint32_t minutes = 0;
    getInactivityTimeValueInMins(&minutes);
    PoseseEvent record;
    prepare(record, POSESE_DIAL_SECURITY, POSESE_CLASS_ALARM, 2, 8, session);
    char *data = dataOf(record);
    data += UtilsNum2decstr(value, data, 3);
    UtilsNum2decstr(minutes, data, 5);
    msgkit::send(record, POSESE_CODE_SID, deviceType, eventStatus, E_EVENT_TYPE_SECURITY, 0);
}

// The kind decides what the other arguments mean. For kind 1 the device id is dropped and sent as
// 000; for kind 2 rfValue also serves as the header's device type; the remaining kinds are
// reported with the panel's type.
void MESSENGER_SendSRAEvent(uint32_t rfValue, uint32_t globalId, uint32_t kind, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    if (kind > 4) {
        msgkit::logInvalidArguments();
        return;
    }
    uint32_t deviceType = RF_API_DEV_TYPE_CP;
    if (kind == 1) {
        globalId = 0;
    } else if (kind == 2) {
        deviceType = rfValue;
    }
    // Must come before localtime_r, which would otherwise convert with whatever zone the process
    // already had loaded.
    vtlutils_followBoardTimeZone();
    const time_t now = board_time();
    struct tm local {};
    localtime_r(&now, &local);
    PoseseEvent record;
    // 19 = kind (1) + rfValue in hex (3) + global id (3) + BuildTimeStamp (12). An rfValue of 291
    // is shown as 123.
    prepare(record, POSESE_DIAL_SECURITY, POSESE_CLASS_SECURITY, 1, 19, session);
    char *data = dataOf(record);
    data += UtilsNum2decstr(kind, data, 1);
    data += UtilsNum2hexstr(rfValue, data, 3);
    data += UtilsNum2decstr(globalId, data, 3);
    BuildTimeStamp(data, &local);
    msgkit::send(record, POSESE_CODE_SRA, deviceType, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_SECURITY, globalId);
}

// A negative intrusion id means there is nothing to report, and it is refused before the cast to
// unsigned below could turn it into a huge number.
void MESSENGER_SendSRCEvent(uint32_t readerLocalId, int32_t intrusionId, uint32_t action, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    if (intrusionId < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "action %d intruid %d devRF %d", static_cast<int>(action),
                   static_cast<int>(intrusionId), static_cast<int>(readerLocalId));
        msgkit::logInvalidArguments("SRC");
        return;
    }
    if (vtldb_getSharedMemory() == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Shmem is null");
        return;
    }
    // The data carries the reader's local id, while the type lookup and the header need the global
    // one.
    const uint32_t globalId = TAGREADERS_GLOBAL_ID_OFFSET + readerLocalId;
    PoseseEvent record;
    prepare(record, POSESE_DIAL_SECURITY, POSESE_CLASS_SECURITY, 1, 7, session);
    char *data = dataOf(record);
    data += UtilsNum2decstr(action, data, 1);
    data += UtilsNum2decstr(readerLocalId, data, 3);
    UtilsNum2decstr(static_cast<uint32_t>(intrusionId), data, 3);
    msgkit::send(record, POSESE_CODE_SRC, msgkit::deviceTypeOf(globalId), POSESE_EVENT_STATUS_NONE,
                 E_EVENT_TYPE_SECURITY, globalId);
}

// Values of zero for RSSI or LQI mean that the caller has none, and the last stored ones of the
// device are used.
void MESSENGER_SendSFGEvent(uint32_t globalId, uint32_t state, int32_t rssi, uint32_t lqi, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    char digits[3];
    UtilsNum2decstr(state, digits, 3);
    // Only the low byte of the RSSI counts, read as a signed number: 186 becomes -70, and 256
    // becomes 0 and so falls back to the stored level.
    sendFog(POSESE_CODE_SFG, globalId, digits, sizeof digits,
            static_cast<int8_t>(rssi) != 0 ? static_cast<int8_t>(rssi) : radioLevelOf(globalId),
            lqi != 0 ? lqi : linkQualityOf(globalId), session);
}

// Passes RSSI and LQI on as given, with no fallback to stored values as in SFG and IFH. A null
// status is allowed and is reported as 0000.
void MESSENGER_SendCSTEvent(uint32_t globalId, const uint8_t status[2], int32_t rssi, uint32_t lqi, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    char digits[4] = {'0', '0', '0', '0'};
    if (status != nullptr) {
        // The second byte goes first: a status of {0x34, 0x12} is written as 1234.
        UtilsNum2hexstr(status[1], digits, 2);
        UtilsNum2hexstr(status[0], digits + 2, 2);
    }
    sendFog(POSESE_CODE_CST, globalId, digits, sizeof digits, rssi, lqi, session);
}

// Like SFG, but limited to the global ids of RF detectors, and the RSSI is compared with zero at
// full width instead of by its low byte.
void MESSENGER_SendIFHEvent(uint32_t globalId, uint32_t state, int32_t rssi, uint32_t lqi, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN SendIFHEvent");
    if (!IS_RF_DETECTOR_GLOBAL_ID(globalId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid device ID %hhu, %s event", static_cast<unsigned char>(globalId), "IFH");
        return;
    }
    if (vtldb_getSharedMemory() == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to access shared memory, %s event", "IFH");
        return;
    }
    char digits[3];
    UtilsNum2decstr(state, digits, 3);
    sendFog(POSESE_CODE_IFH, globalId, digits, sizeof digits, rssi != 0 ? rssi : radioLevelOf(globalId),
            lqi != 0 ? lqi : linkQualityOf(globalId), session);
}

// The caller gives the detector's local id; the family offset turns it into the global id needed
// for the radio values, the type and the header.
void MESSENGER_SendCDIEvent(uint32_t detectorLocalId, uint32_t partition, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    const uint32_t globalId = detectorLocalId + RFDETECTORS_GLOBAL_ID_OFFSET;
    PoseseEvent record;
    prepare(record, POSESE_DIAL_COMFORT, POSESE_CLASS_ALARM, 2, 12, session);
    char *data = dataOf(record);
    data += UtilsNum2decstr(detectorLocalId, data, 3);
    // The entry time is divided by 1000 to fit three digits, with the remainder dropped: 30000 is
    // sent as 030.
    data += UtilsNum2decstr(getQubpPartitionEntryTime(partition) / 1000, data, 3);
    msgkit::radioFields(data, radioLevelOf(globalId), linkQualityOf(globalId));
    msgkit::send(record, POSESE_CODE_CDI, msgkit::deviceTypeOf(globalId), POSESE_EVENT_STATUS_NONE,
                 E_EVENT_TYPE_SECURITY, globalId);
}

} // extern "C"
