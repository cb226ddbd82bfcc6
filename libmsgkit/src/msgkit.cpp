// The core of libmsgkit: completion of a posese event (its text header) and
// its publishing to the messenger, and the rendering helpers of the builders.

#include "msgkit.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "shmem_devices.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"
#include "vtlutils_strings.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Header positions.
constexpr size_t kPosMarker = 0;
// Each constant is an index into the record's text, counted from 0. The time status (3 to 8) and
// the manufacturer (15 to 20) take six characters each and the device code takes two (13 and 14),
// so moving one field shifts the ones after it.
constexpr size_t kPosArmType = 1;
constexpr size_t kPosArmForce = 2;
constexpr size_t kPosTimeStatus = 3;
constexpr size_t kPosOpen = 9;
constexpr size_t kPosAlarm = 10;
constexpr size_t kPosFault = 11;
constexpr size_t kPosEventType = 12;
constexpr size_t kPosDeviceCode = 13;
constexpr size_t kPosManufacturer = 15;
constexpr size_t kPosEventStatus = 21;
constexpr size_t kPosEventCode = 22;
constexpr size_t kTimeStatusLength = 6;
constexpr size_t kManufacturerLength = 6;
constexpr size_t kEventCodeLength = 3;
// Ties the last field to the header length at compile time: 22 + 3 = 25. A field added or widened
// without adjusting POSESE_HEADER_LENGTH stops the build instead of letting the header run into
// the event data.
static_assert(kPosEventCode + kEventCodeLength == POSESE_HEADER_LENGTH, "the header is 25 characters");

// The three payload kinds share TOPIC_MSME, so the command number is what tells an event record, a
// command record and a one-byte communication method apart.
constexpr uint16_t kMsmePoseseEvent = 0; // "Process/MSME" command 0
constexpr uint16_t kMsmePosesoCommand = 1;
constexpr uint16_t kMsmeCommunicationMethod = 3;
// A negative RSSI r is shown as 100 - r, so -70 becomes 170. The subtraction is done in unsigned
// arithmetic, which still gives the right result for negative r.
constexpr uint32_t kRssiBase = 100;
constexpr uint32_t kRssiNone = 101;
constexpr uint32_t kRssiDigits = 3;
constexpr const char *kSender = "messenger";
constexpr int kSystemEventCategory = 4; // events and acknowledgements
constexpr size_t kSystemEventMaxLength = 199;

// Serves the system log line only; the letter in the header comes from POSESE_ConvertEventType.
const char *eventTypeName(uint32_t type)
{
    // The event type value is the index, so the order here must follow the numbering of the
    // E_EVENT_TYPE constants. The size test keeps a larger value from reading past the table.
    static const char *const names[] = {"E_EVENT_TYPE_ALERT", "E_EVENT_TYPE_COMFORT", "E_EVENT_TYPE_SECURITY",
                                        "E_EVENT_TYPE_INFORMATIVE", "E_EVENT_TYPE_TECHNICAL"};
    return type < sizeof names / sizeof names[0] ? names[type] : "UNKNOWN";
}

// Panel events of these codes carry no manufacturer.
bool isPanelOwnCode(uint32_t code)
{
    // The code alone does not decide: writeManufacturer also requires the panel's global id. An
    // IMF sent for a magnet therefore still looks up that magnet's manufacturer.
    return code == POSESE_CODE_CMI || code == POSESE_CODE_ICS || code == POSESE_CODE_IMF || code == POSESE_CODE_LPI;
}

// Fills header positions 15 to 20 with either the six characters found or six '0' characters. A
// missing manufacturer thus does not bring a NUL into the text, which would make
// sendPoseseEventToMessenger reject the whole event.
void writeManufacturer(const PoseseEventDescriptor &descriptor, char *text, uint32_t globalId)
{
    char *field = text + kPosManufacturer;
    if (isPanelOwnCode(descriptor.eventCodeIndex) && globalId == PANEL_GLOBAL_ID) {
        std::memset(field, '0', kManufacturerLength);
        return;
    }
    // Starts as NULs, so a lookup that fills in fewer than six characters is caught by the memchr
    // below. The field has no terminator, hence the buffer of exactly six.
    char manufacturer[kManufacturerLength] = {};
    GetDeviceManufacturer(globalId, manufacturer);
    if (std::memchr(manufacturer, '\0', sizeof manufacturer) != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[POSESE] null detected in device Manufacturer field");
        std::memset(field, '0', kManufacturerLength);
        return;
    }
    std::memcpy(field, manufacturer, kManufacturerLength);
}

// Reads the event code back from the header, so it must run after POSESX_UserEventToPoseseEvent
// has written it.
void logSystemEvent(const PoseseEventDescriptor &descriptor, const char *text, uint32_t globalId)
{
    // The code in the header is followed directly by event data, not by a NUL. The extra zeroed
    // byte here ends the copy so that it can be printed with %s.
    char code[kEventCodeLength + 1] = {};
    std::memcpy(code, text + kPosEventCode, kEventCodeLength);
    // Global ids are numbered per device family from an offset; subtracting it gives the number
    // within the family. With an offset of 10, global id 13 is logged as 3.
    const int localId = static_cast<int>(globalId - vtldb_getDeviceIdGlobalOffsetByType(descriptor.deviceType));
    char line[kSystemEventMaxLength + 1];
    snprintf(line, sizeof line, "POSESE: EventCode [ %s ] EventType [ %s ] DeviceType [ %s ] DeviceId [ %d ]", code,
             eventTypeName(descriptor.eventType), getDeviceTypeName(descriptor.deviceType), localId);
    LOG_system_event(kSystemEventCategory, line);
}

// The taking time of the events completed on this thread (board real
// milliseconds); 0: now.
thread_local int64_t tl_takingMs = 0;

// Stamps a record as taken at at (board seconds), its time status as of
// secondsAgo before now.
void stampAsOf(PoseseEvent &record, time_t at, double secondsAgo)
{
    // Zero in this field means "not stamped" to POSESE_HasStamp and sendPoseseEventToMessenger, so
    // the callers pass a real time here.
    record.takenAt = static_cast<uint32_t>(at);
    // The event code is taken from the record's own header, so the header must be complete before
    // a record is stamped. The result replaces the six time status characters that
    // POSESE_SetPanelStatus wrote.
    POSESE_ConvertTimeStatus(getPanelArmChangedTimeValueAsOf(record.text + kPosEventCode, secondsAgo),
                             record.text + kPosTimeStatus);
}

} // namespace

namespace msgkit {

// Opens a scope in which events completed on this thread count as taken at atMs. The earlier value
// is kept in the object, so scopes can nest: with 5000 outside and 7000 inside, current() gives
// 7000 until the inner scope ends, then 5000 again.
TakingTime::TakingTime(int64_t atMs) : m_previous(tl_takingMs)
{
    tl_takingMs = atMs;
}

// Must run on the thread that built the object, and in reverse order of construction, because the
// saved value goes back into a thread-local variable.
TakingTime::~TakingTime()
{
    tl_takingMs = m_previous;
}

// Returns 0 outside a scope, which sendPoseseEventToMessenger takes as "use the present time".
int64_t TakingTime::current()
{
    return tl_takingMs;
}

// Seconds are widened to 64 bits before the multiplication, and the nanoseconds are cut down to
// whole milliseconds: 12 s and 345678901 ns give 12345.
int64_t TakingTime::now()
{
    struct timespec t {};
    board_clockRealtime(&t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace msgkit

extern "C" {

// The builders add the returned count to their write pointer to reach the next field, so it has to
// stay the number of characters written.
uint32_t UtilsNum2decstr(uint32_t value, char *destination, uint32_t width)
{
    return vtlutils_num2decstr(value, destination, width);
}

uint32_t UtilsNum2hexstr(uint32_t value, char *destination, uint32_t width)
{
    return vtlutils_num2hexstr(value, destination, width);
}

// Takes the full 64 bits. UtilsNum2hexstr uses the same helper but accepts only a 32-bit value, so
// a larger number would lose its upper half there.
uint32_t UtilsLongNum2hexstr(uint64_t value, char *destination, uint32_t width)
{
    return vtlutils_num2hexstr(value, destination, width);
}

// Writes three characters: -70 gives 170, while zero or a positive value, which is no usable
// level, gives 101. The caller must have room for three characters and move its pointer itself,
// since nothing is returned.
void UtilsConvertRssiToPoseseRepresentation(int32_t rssi, char *destination)
{
    UtilsNum2decstr(rssi < 0 ? static_cast<uint32_t>(kRssiBase - rssi) : kRssiNone, destination, kRssiDigits);
}

// Valid for 0 to 9 only; there is no range check, and 10 would already give ':'.
char digitToChar(uint32_t digit)
{
    return static_cast<char>('0' + digit);
}

// Valid for 0 to 15, with capital letters above 9: 12 gives 'A' + 2, which is 'C'. Larger values
// run on past 'F'.
char hex2ascii(uint32_t nibble)
{
    return nibble <= 9 ? static_cast<char>('0' + nibble) : static_cast<char>('A' + nibble - 10);
}

// Writes fourteen characters, day first and with a four-digit year: 5 March 2024 07:08:09 becomes
// 05032024070809. The month gets 1 added and the year 1900, because struct tm counts months from 0
// and years from 1900. A null argument leaves the destination untouched.
void BuildSeiDataTime(char *destination, const struct tm *time)
{
    if (destination == nullptr || time == nullptr) {
        return;
    }
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_mday), destination, 2);
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_mon + 1), destination + 2, 2);
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_year + 1900), destination + 4, 4);
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_hour), destination + 8, 2);
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_min), destination + 10, 2);
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_sec), destination + 12, 2);
}

// Writes twelve characters, year first and with two year digits: 5 March 2024 07:08:09 becomes
// 240305070809. This order differs from BuildSeiDataTime, so the two cannot replace each other.
void BuildTimeStamp(char *destination, const struct tm *time)
{
    if (destination == nullptr || time == nullptr) {
        return;
    }
    // For 2024 tm_year is 124, and 124 + 1900 - 2000 gives 24. The year must be 2000 or later, as
    // an earlier one would go negative and turn into a huge unsigned number.
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_year + 1900 - 2000), destination, 2);
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_mon + 1), destination + 2, 2);
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_mday), destination + 4, 2);
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_hour), destination + 6, 2);
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_min), destination + 8, 2);
    UtilsNum2decstr(static_cast<uint32_t>(time->tm_sec), destination + 10, 2);
}

int SYSTEM_LOG_PRINT(int value)
{
    return value;
}

// Publishes the caller's bytes unchanged; unlike the event path it fills in no header and adds no
// time. A failed publish is logged and not reported back.
void sendPosesoEventToMessenger(const void *record, uint32_t length)
{
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MSME), length, kSender, kMsmePosesoCommand, TOPIC_MSME,
                                record) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send poseso event to messenger");
    }
}

const char *MESSENGER_CommMethodName(uint32_t method)
{
    switch (method) {
    case MESSENGER_COMM_METHOD_NTS:
        return "NTS";
    case MESSENGER_COMM_METHOD_ITS:
        return "ITS";
    case MESSENGER_COMM_METHOD_CCS:
        return "CCS";
    default:
        return "Unknown Communication Method";
    }
}

// Tells two receivers in turn: first the messenger about the method, then the device manager about
// the fog devices. The result is 0 only when the messenger could not be told, in which case the
// device manager is not contacted at all.
uint32_t MESSENGER_changeCommunicationMethod(uint8_t method)
{
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MSME), sizeof method, kSender, kMsmeCommunicationMethod,
                                TOPIC_MSME, &method) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send posese event to messenger");
        return 0;
    }
    int published;
    // Going to CCS sends the restore command with an empty payload; any other method sends the
    // activation command with two zero bytes.
    if (method == MESSENGER_COMM_METHOD_CCS) {
        published =
            vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), 0, kSender,
                                    PERIPHD_FOG_RESTORE_ACTIVATION_DEACTIVATION_ALL, TOPIC_DEVICE_MANAGER, nullptr);
    } else {
        const uint8_t none[2] = {0, 0};
        published = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof none, kSender,
                                            PERIPHD_FOG_ACTIVATION_DEACTIVATION_ALL, TOPIC_DEVICE_MANAGER, none);
    }
    // The messenger already has the new method at this point, so a failure here is logged and the
    // function still returns 1.
    if (published != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Send mqtt fail");
    }
    return 1;
}

// Writes header positions 1 to 11 and nothing else; the marker at 0 and the event fields from 12
// on belong to POSESX_UserEventToPoseseEvent. Returns 0 on success.
uint32_t POSESE_SetPanelStatus(const PosesePanelStatus *status, char *text)
{
    if (status == nullptr || text == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return POSESE_ERROR_INVALID_ARGUMENTS;
    }
    text[kPosArmType] = POSESE_ConvertArmType(status->armType);
    text[kPosArmForce] = POSESE_ConvertArmForce(status->armForce);
    // This value remains in the header when the clock is not yet set; otherwise stampAsOf
    // overwrites it with the one for the taking time.
    POSESE_ConvertTimeStatus(status->timeStatus, text + kPosTimeStatus);
    text[kPosOpen] = POSESE_ConvertBooleanFlag(status->open);
    text[kPosAlarm] = POSESE_ConvertBooleanFlag(status->alarm);
    text[kPosFault] = POSESE_ConvertBooleanFlag(status->fault);
    return 0;
}

// Fills the header in place, apart from the manufacturer, which writeManufacturer supplies. Only
// the low byte of the device type is used to find the two-character device code. The data behind
// the header is not touched.
uint32_t POSESX_UserEventToPoseseEvent(const PoseseEventDescriptor *descriptor, const PosesePanelStatus *status,
                                       char *text, uint32_t globalId)
{
    if (descriptor == nullptr || status == nullptr || text == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return POSESE_ERROR_INVALID_ARGUMENTS;
    }
    text[kPosMarker] = 'X';
    // The result can be ignored, since its only failure is a null argument and both were checked
    // above.
    POSESE_SetPanelStatus(status, text);
    text[kPosEventType] = POSESE_ConvertEventType(descriptor->eventType);
    // Two characters, NULs included: an empty code must reach the NUL check.
    std::memcpy(text + kPosDeviceCode,
                POSESE_ConvertDeviceType(descriptor->deviceType & 0xFFu, descriptor->eventCodeIndex, globalId), 2);
    text[kPosEventStatus] = POSESE_ConvertEventStatus(descriptor->eventStatus);
    // Copies three characters without a terminator, because the event data begins right behind
    // them at position 25.
    std::memcpy(text + kPosEventCode, POSESE_ConvertEventCodeId(descriptor->eventCodeIndex), kEventCodeLength);
    return 0;
}

// Stamps a record whose header is already filled in, as the time status depends on the event code
// in it. The elapsed time is zero, so the status is the one valid at the moment of the call.
void POSESE_StampEvent(PoseseEvent *record, time_t now)
{
    if (record == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    stampAsOf(*record, now, 0.0);
}

bool POSESE_HasStamp(const PoseseEvent *record)
{
    // The length is tested before the text is looked at, so a record too short to hold a header is
    // not read. A time that is zero or from before the clock was set does not count as a stamp.
    if (record == nullptr || record->textLength < POSESE_HEADER_LENGTH || record->takenAt == 0 ||
        !vtlutils_isSynchedTime(static_cast<time_t>(record->takenAt))) {
        return false;
    }
    // One non-digit among the six characters is enough to call the record unstamped, even when
    // takenAt is plausible.
    for (size_t i = 0; i < kTimeStatusLength; ++i) {
        const char c = record->text[kPosTimeStatus + i];
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Completes and publishes a record whose data and textLength the builder has set. The steps depend
// on their order: the header must exist before it is stamped, the NUL check must see the finished
// text, and the log line reads the code from it. The caller's record is changed, and failures are
// only logged.
void sendPoseseEventToMessenger(const PoseseEventDescriptor *descriptor, PoseseEvent *record, uint32_t globalId)
{
    if (descriptor == nullptr || record == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    // Checked before the first write: a length below 25 would mean there is no room for the
    // header, and one above the maximum would make the NUL scan and the publish run past the text.
    const uint16_t length = record->textLength;
    if (length < POSESE_HEADER_LENGTH || length > POSESE_MAX_TEXT_LENGTH) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "[POSESE] text length %u outside %u to %u. event rejected!",
                   static_cast<unsigned>(length), static_cast<unsigned>(POSESE_HEADER_LENGTH),
                   static_cast<unsigned>(POSESE_MAX_TEXT_LENGTH));
        return;
    }

    writeManufacturer(*descriptor, record->text, globalId);
    PosesePanelStatus status{};
    getPanelStatus(&status, descriptor);
    POSESX_UserEventToPoseseEvent(descriptor, &status, record->text, globalId);
    // Taken now, or when the thread's work was taken: however long its road
    // (this program's broker client through a broker outage, the
    // messenger's queue, a station outage, a restart of this program), the
    // event tells the station when it happened. Before the clock is set
    // there is no such time: the messenger stamps it when it takes it.
    const int64_t takingMs = msgkit::TakingTime::current();
    // Milliseconds are cut to whole seconds, as takenAt holds seconds; 1700000000999 gives
    // 1700000000.
    const time_t at = takingMs != 0 ? static_cast<time_t>(takingMs / 1000) : board_time();
    if (vtlutils_isSynchedTime(at)) {
        // A clock set back since the work was taken would give a negative age, so it is held at 0.
        // An event taken at 1000000 ms and completed at 1004500 ms is 4500 ms old, and the time
        // status is asked for as of 4.5 seconds ago.
        const int64_t agoMs = takingMs != 0 ? std::max<int64_t>(msgkit::TakingTime::now() - takingMs, 0) : 0;
        stampAsOf(*record, at, static_cast<double>(agoMs) / 1000.0);
    } else {
        record->takenAt = 0;
    }

    // Scans the header and data only, not the unused rest of the buffer. A rejected event is
    // neither published nor entered in the system log.
    if (std::memchr(record->text, '\0', length) != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[POSESE] null detected in data. event rejected!");
        return;
    }
    // Sends just the prefix and the used text rather than the whole structure, so the receiver can
    // derive the text's size from the message length.
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MSME), POSESE_PREFIX_SIZE + length, kSender, kMsmePoseseEvent,
                                TOPIC_MSME, record) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send posese event to messenger");
    }
    // Reached after a failed publish as well, so an entry in the system log shows that the event
    // was built, not that it was delivered.
    logSystemEvent(*descriptor, record->text, globalId);
}

} // extern "C"
