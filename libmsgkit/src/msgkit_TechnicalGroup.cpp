// Builders of the technical events: tamper and supervision of devices,
// battery and mains, jamming, communication faults, bypass, programming and
// certificate reports.

#include "board_seams.h"
#include "common_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "msgkit_builder.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "vtlmqttc.h"

#include <cstring>
#include <ctime>
#include <mutex>

namespace {

using msgkit::refuse;
constexpr auto in = msgkit::logEntry;

using msgkit::dataOf;
using msgkit::deviceTypeOf;
using msgkit::localIdOf;
using msgkit::prepare;

constexpr uint8_t kTech = POSESE_CLASS_TECHNICAL;

using msgkit::Builder;

// Keeps a battery level within 1 to 100 for the TLB and TEB events: 0 becomes 1, 250 becomes 100,
// and 57 stays 57.
uint32_t clampBattery(uint32_t level)
{
    return level == 0 ? 1 : level > 100 ? 100 : level;
}

// The start of radio jamming (kind 1), process-wide.
std::mutex jammingMutex;
// This flag and the start time below are shared by all callers and are read and written under
// jammingMutex. The start time has a meaning only while the flag is true.
bool jammingStarted = false;
struct timespec jammingStart {};

// State 0 records the start and returns 1; state 1 ends the period and returns its length in whole
// minutes, between 1 and 999. An end after 59 seconds gives 1, and one after 125 seconds gives 2.
// A second start without an end between them restarts the measurement.
uint32_t radioJammingMinutes(uint32_t state)
{
    std::lock_guard<std::mutex> lock(jammingMutex);
    struct timespec now {};
    // The clock is read with the lock held, so a start stored by another thread was taken before
    // this reading.
    board_clockMonotonic(&now);
    if (state == 0) {
        jammingStart = now;
        jammingStarted = true;
        return 1;
    }
    if (!jammingStarted) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Got Rf Jamming Ended without it ever Started");
        return 1;
    }
    // The flag is cleared before the duration is judged, so each start is used up by one end,
    // whatever the result. A repeated end then takes the error path above.
    jammingStarted = false;
    const int64_t seconds = static_cast<int64_t>(now.tv_sec - jammingStart.tv_sec);
    if (seconds < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid secnario, shouldn't arrive here");
        return 1;
    }
    // 59940 seconds are 999 minutes, the largest number that fits the three digits
    // MESSENGER_SendTJSEvent writes.
    if (seconds > 59940) {
        return 999;
    }
    return seconds > 59 ? static_cast<uint32_t>(seconds / 60) : 1;
}

// While some of the partitions full to annex is armed, a radio jamming start
// is a jamming alarm of the 24-hour partition.
void requestJammingAlarm()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    // One partition of this inclusive range in a state other than STATE_DISARM is enough to go on.
    // With all of them disarmed no request is published.
    bool allDisarmed = true;
    for (uint32_t p = PARTITION_FULL; p <= PARTITION_ANNEX; ++p) {
        allDisarmed = allDisarmed && shm->controlPanelStatus.partitions[p].state == STATE_DISARM;
    }
    if (allDisarmed) {
        return;
    }
    // This scan covers a different range from the one above: it starts at partition 0 and stops
    // before PARTITION_FDN. The jamming-only mark is set when none of those partitions is already
    // in alarm.
    bool alarm = false;
    for (uint32_t p = 0; p < PARTITION_FDN; ++p) {
        alarm = alarm || shm->controlPanelStatus.partitions[p].state == STATE_ALARM;
    }
    if (!alarm) {
        vtldb_setOnlyJammingAlarm(1);
    }
    // The braces zero the fields that are not assigned below, so the published message holds no
    // leftover stack content.
    Sec_input_msg request{};
    request.partition = PARTITION_24_HOURS;
    request.linkedPartition = PARTITION_FULL;
    request.command = SEC_DETECTION_JAMMING_EVENT;
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SECURITY_MANAGER), sizeof request, "MESSENGER", 0,
                            TOPIC_SECURITY_MANAGER, &request);
}

} // namespace

extern "C" {

// The tamper number takes one digit of the payload and deviceFields the other nine. A number given
// for the panel may be changed first, depending on the product and its plastic version.
void MESSENGER_SendTTSEvent(uint32_t globalId, uint32_t tamperNumber, uint32_t eventStatus, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN  absdeviceId = %d", static_cast<int>(globalId));
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The argument check comes first in the condition, so it runs even when shared memory is
    // missing. The null test must stay ahead of the panel branch, which reads the panel
    // parameters.
    if (refuse(globalId > LAST_DEVICE_GLOBAL_ID || tamperNumber > 9 || eventStatus > 1, "TTS") || shm == nullptr) {
        return;
    }
    if (globalId == PANEL_GLOBAL_ID) {
        // On this product the panel's numbers are translated: 1 is sent as 0, and 0 as 2. Any
        // other number is logged and sent unchanged. The tests form one chain, so a translated
        // value is not translated again.
        if (getProductCodename() == PRODUCT_CODENAME_ZEP) {
            if (tamperNumber == 1) {
                tamperNumber = 0;
            } else if (tamperNumber == 0) {
                tamperNumber = 2;
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown tamper number = [%d]", static_cast<int>(tamperNumber));
            }
        } else if (shm->panelParameters.panel_config_plasticVersion != 2) {
            // On the other products the panel's number is sent as 0 unless the plastic version is
            // 2, in which case the caller's number stays.
            tamperNumber = 0;
        }
    }
    const uint32_t type = deviceTypeOf(globalId);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF Device Type = %x", static_cast<unsigned>(type));
    Builder b(POSESE_DIAL_SECURITY, kTech, 3, 10, session);
    b.digits(tamperNumber, 1);
    // deviceFields writes at the current position and returns the next one. It must be stored
    // back, because b.data marks how far the payload has been filled.
    b.data = msgkit::deviceFields(b.data, globalId);
    b.send(POSESE_CODE_TTS, type, eventStatus, E_EVENT_TYPE_SECURITY, globalId);
}

void MESSENGER_SendTSSEvent(uint32_t globalId, uint32_t eventStatus, uint16_t session)
{
    in();
    if (refuse(eventStatus > 1 || globalId > LAST_DEVICE_GLOBAL_ID, "TSS")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 2, 9, session);
    // deviceFields supplies the whole nine-character payload here, with no field before it.
    b.data = msgkit::deviceFields(b.data, globalId);
    b.send(POSESE_CODE_TSS, deviceTypeOf(globalId), eventStatus, E_EVENT_TYPE_TECHNICAL, globalId);
}

// The device type argument is ignored: the event goes out under RF_API_DEV_TYPE_CP, and the device
// is told apart by its global ID, which fills the three digits.
void MESSENGER_SendTBLEvent(uint32_t globalId, uint32_t /*deviceType*/, uint32_t eventStatus, uint16_t session)
{
    in();
    if (refuse(eventStatus > 1 || globalId > LAST_DEVICE_GLOBAL_ID, "TBL")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 2, 3, session);
    b.digits(globalId, 3).send(POSESE_CODE_TBL, RF_API_DEV_TYPE_CP, eventStatus, E_EVENT_TYPE_TECHNICAL, globalId);
}

// Built like the TBL event, with the type argument ignored as well, but sent with the security
// dial instead of the comfort one.
void MESSENGER_SendTBEEvent(uint32_t globalId, uint32_t /*deviceType*/, uint32_t eventStatus, uint16_t session)
{
    in();
    if (refuse(eventStatus > 1 || globalId > LAST_DEVICE_GLOBAL_ID, "TBE")) {
        return;
    }
    Builder b(POSESE_DIAL_SECURITY, kTech, 2, 3, session);
    b.digits(globalId, 3).send(POSESE_CODE_TBE, RF_API_DEV_TYPE_CP, eventStatus, E_EVENT_TYPE_TECHNICAL, globalId);
}

void MESSENGER_SendTFTEvent(uint32_t first, uint32_t second, uint32_t third, uint16_t session)
{
    // The upper limits are what the field widths can hold, 1 + 2 + 3 = 6 characters: 5, 12 and 345
    // are sent as 512345. The first value must also be at least 1.
    if (refuse(first < 1 || first > 5 || second > 99 || third > 999, "TFT")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 3, 6, session);
    b.digits(first, 1).digits(second, 2).digits(third, 3);
    b.send(POSESE_CODE_TFT, RF_API_DEV_TYPE_CP, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_TECHNICAL, 0);
}

void MESSENGER_SendTACEvent(uint32_t eventStatus, uint32_t minutesInStatus, uint16_t session)
{
    if (refuse(eventStatus > 1, "TAC")) {
        return;
    }
    // A long time is capped, not refused, so the event is still sent: 1440 minutes are reported as
    // 999.
    if (minutesInStatus > 999) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "timeInStatus  = %d, is more than 999. Use default 999",
                   static_cast<int>(minutesInStatus));
        minutesInStatus = 999;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 3, 3, session);
    b.digits(minutesInStatus, 3).send(POSESE_CODE_TAC, RF_API_DEV_TYPE_CP, eventStatus, E_EVENT_TYPE_TECHNICAL, 0);
}

// Kind 1 measures its own duration through radioJammingMinutes and ignores the minutes argument;
// kind 2 reports the minutes it is given. State 0 is the start and state 1 the end.
void MESSENGER_SendTJSEvent(uint32_t state, uint32_t kind, uint32_t minutes)
{
    if (refuse(state > 1 || kind < 1 || kind > 2, "TJS")) {
        return;
    }
    // The arguments must be checked before this line, because the call for kind 1 changes the
    // stored start time.
    const uint32_t reported = kind == 1 ? radioJammingMinutes(state) : minutes;
    // This function takes no session from its caller, so it passes the fixed number 4095.
    Builder b(POSESE_DIAL_COMFORT, kTech, 2, 4, 4095);
    b.digits(kind, 1).digits(reported, 3).send(POSESE_CODE_TJS, RF_API_DEV_TYPE_CP, state, E_EVENT_TYPE_SECURITY, 0);
    // The alarm request follows the event and is made for a start of kind 1 alone. An end, or
    // either state of kind 2, publishes nothing to the security manager.
    if (state == 0 && kind == 1) {
        requestJammingAlarm();
    }
}

void MESSENGER_SendTFCEvent(uint32_t dialSequence, uint32_t failedClass, uint32_t minutes, uint16_t session)
{
    if (refuse(failedClass > 4, "TFC")) {
        return;
    }
    static const char *const kSequences[] = {"comfort", "security", "test"};
    // The comparison guards the lookup in the three names. It affects the log text alone, as the
    // Builder receives dialSequence as it came.
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "TFC : using dialer sequence [%s]",
               dialSequence < 3 ? kSequences[dialSequence] : "unknown error");
    Builder b(dialSequence, kTech, 5, 6, session);
    *b.data++ = "ISTAV"[failedClass];
    // The cap keeps the number within its five digits, which with the letter make up the payload
    // of 6.
    b.digits(minutes > 99999 ? 99999 : minutes, 5);
    b.send(POSESE_CODE_TFC, RF_API_DEV_TYPE_CP, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_TECHNICAL, 0);
}

void MESSENGER_SendTBDEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint32_t kind,
                            uint32_t number, uint16_t session)
{
    in();
    // The limit on number matches its five digits; with one digit for kind and three for the
    // global ID the payload is 9.
    if (refuse(kind < 1 || kind > 3 || number > 99999 || globalId > LAST_DEVICE_GLOBAL_ID || eventStatus > 1, "TBD")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 3, 9, session);
    b.digits(kind, 1).digits(globalId, 3).digits(number, 5);
    b.send(POSESE_CODE_TBD, deviceType, eventStatus, E_EVENT_TYPE_SECURITY, globalId);
}

void MESSENGER_SendTBREvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint16_t session)
{
    // Global ID 0 is refused here, unlike in the TBD event above.
    if (refuse(globalId < 1 || globalId > LAST_DEVICE_GLOBAL_ID || eventStatus > 1, "TBR")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 3, 3, session);
    // The payload carries the local number, while send is given the global ID, so the two must not
    // be swapped.
    b.digits(localIdOf(globalId), 3).send(POSESE_CODE_TBR, deviceType, eventStatus, E_EVENT_TYPE_TECHNICAL, globalId);
}

void MESSENGER_SendTFGEvent(uint32_t globalId, const uint8_t status[4], uint16_t session)
{
    in();
    // The array parameter is really a pointer, so it can be null and its length is not checked.
    // The caller must supply at least four bytes.
    if (refuse(globalId < 1 || globalId > LAST_DEVICE_GLOBAL_ID || status == nullptr, "TFG")) {
        return;
    }
    Builder b(POSESE_DIAL_SECURITY, kTech, 3, 17, session);
    b.digits(localIdOf(globalId), 3);
    // The four bytes take two hexadecimal digits each, which makes 3 + 8 = 11 characters. The
    // radio fields fill the remaining 6 of the 17.
    for (int i = 0; i < 4; ++i) {
        b.hex(status[i], 2);
    }
    b.radio(msgkit::radioLevelOf(globalId), msgkit::linkQualityOf(globalId));
    b.send(POSESE_CODE_TFG, RF_API_DEV_TYPE_FOG, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_INFORMATIVE, globalId);
}

void MESSENGER_SendTFMEvent(uint32_t globalId, uint32_t eventStatus, uint16_t session)
{
    // The accepted IDs are those isRfInputEventId recognises, which replaces the range check used
    // by the neighbouring events.
    if (refuse(!msgkit::isRfInputEventId(globalId) || eventStatus > 1, "TFM")) {
        return;
    }
    Builder b(POSESE_DIAL_SECURITY, kTech, 2, 3, session);
    b.digits(localIdOf(globalId), 3);
    b.send(POSESE_CODE_TFM, deviceTypeOf(globalId), eventStatus, E_EVENT_TYPE_TECHNICAL, globalId);
}

void MESSENGER_SendSKDEvent(uint32_t globalId, uint32_t eventStatus, uint16_t session)
{
    if (refuse(eventStatus > 1 || globalId > LAST_DEVICE_GLOBAL_ID, "SKD")) {
        return;
    }
    Builder b(POSESE_DIAL_SECURITY, kTech, 2, 9, session);
    // The same nine device characters as in the TSS event; the dial and the event code are what
    // differ.
    b.data = msgkit::deviceFields(b.data, globalId);
    b.send(POSESE_CODE_SKD, deviceTypeOf(globalId), eventStatus, E_EVENT_TYPE_TECHNICAL, globalId);
}

void MESSENGER_SendTWCEvent(uint32_t globalId, uint16_t session)
{
    in();
    if (refuse(globalId > LAST_DEVICE_GLOBAL_ID, "TWC")) {
        return;
    }
    // Passed to send in the place where the other events give a device type, so this event does
    // not report the type of the device itself.
    constexpr uint32_t kCameraPart = 47;
    Builder b(POSESE_DIAL_COMFORT, kTech, 2, 3, session);
    b.digits(globalId, 3).send(POSESE_CODE_TWC, kCameraPart, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_SECURITY, globalId);
}

void MESSENGER_SendTBBEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint32_t kind, uint32_t flag,
                            uint32_t value, uint16_t session)
{
    in();
    // With value below 1000 and flag at most 1, the fields keep to their widths: 1 + 1 + 3 + 3 = 8
    // characters.
    if (refuse(globalId < 1 || globalId > LAST_DEVICE_GLOBAL_ID || eventStatus > 1 || value >= 1000 || flag > 1 ||
                   kind < 1 || kind > 3,
               "TBB")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 3, 8, session);
    b.digits(kind, 1).digits(flag, 1).digits(localIdOf(globalId), 3).digits(value, 3);
    b.send(POSESE_CODE_TBB, deviceType, eventStatus, E_EVENT_TYPE_SECURITY, globalId);
}

void MESSENGER_SendTLBEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint32_t batteryLevel,
                            uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "globalId=%d RF Type=0x%02x eventStatus=%d batteryLevel=%d",
               static_cast<int>(globalId), static_cast<unsigned>(deviceType), static_cast<int>(eventStatus),
               static_cast<int>(batteryLevel));
    if (refuse(eventStatus > 1 || globalId > LAST_DEVICE_GLOBAL_ID, "TLB")) {
        return;
    }
    // The local number is the default identity. A UX3 keyfob is reported by its user number
    // instead, provided shared memory is available and the local number lies inside the keyfob
    // table; otherwise the event still goes out with the local number.
    uint32_t who = localIdOf(globalId);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (deviceType == RF_API_DEV_TYPE_UX3 && shm != nullptr && who < KEYFOBS_SHMEM_RECORDS) {
        who = shm->keyFobs[who].keyfobs_user_userId;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 2, 6, session);
    b.digits(who, 3).digits(clampBattery(batteryLevel), 3);
    b.send(POSESE_CODE_TLB, deviceType, eventStatus, E_EVENT_TYPE_TECHNICAL, globalId);
}

void MESSENGER_SendTEBEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint32_t batteryLevel,
                            uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "globalId=%d RF ID = %d RF Type=0x%02x batteryLevel = %d eventStatus=%d",
               static_cast<int>(globalId), static_cast<int>(localIdOf(globalId)), static_cast<unsigned>(deviceType),
               static_cast<int>(batteryLevel), static_cast<int>(eventStatus));
    // Unlike the TLB event, this one also accepts POSESE_EVENT_STATUS_NONE as a status.
    if (refuse((eventStatus > 1 && eventStatus != POSESE_EVENT_STATUS_NONE) || globalId > LAST_DEVICE_GLOBAL_ID,
               "TEB")) {
        return;
    }
    // A Z9 device produces no event at all. The test follows the argument check, so invalid
    // arguments are refused for this type too.
    if (deviceType == RF_API_DEV_TYPE_Z9) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Not sending dead bat events for Z9 SD (id %d)", static_cast<int>(globalId));
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 2, 6, session);
    // The local number is used for every type here; the user number that TLB gives for a UX3 is
    // not looked up.
    b.digits(localIdOf(globalId), 3).digits(clampBattery(batteryLevel), 3);
    b.send(POSESE_CODE_TEB, deviceType, eventStatus, E_EVENT_TYPE_TECHNICAL, globalId);
}

void MESSENGER_SendTSAEvent(uint32_t featureAction, uint32_t timeWindow, uint16_t session)
{
    in();
    // The time window is limited to a single digit when featureAction is 1, in line with the
    // one-digit field it is written to.
    if (refuse(featureAction > 1 || (featureAction == 1 && timeWindow > 9), "TSA")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 2, 2, session);
    b.digits(featureAction, 1).digits(timeWindow, 1);
    b.send(POSESE_CODE_TSA, RF_API_DEV_TYPE_CP, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_INFORMATIVE, 0);
}

void MESSENGER_SendTS2Event(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint16_t session)
{
    in();
    // The pointer is tested but not used in this function: without shared memory the event is
    // dropped.
    if (refuse(eventStatus > 1 || globalId > LAST_DEVICE_GLOBAL_ID, "TS2") || vtldb_getSharedMemory() == nullptr) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 2, 10, session);
    // The low byte of the type makes two hexadecimal digits and the local number two decimal ones.
    // The six radio characters bring the payload to 10.
    b.hex(deviceType & 0xFFu, 2).digits(localIdOf(globalId), 2);
    b.radio(msgkit::radioLevelOf(globalId), msgkit::linkQualityOf(globalId));
    b.send(POSESE_CODE_TS2, deviceType, eventStatus, E_EVENT_TYPE_TECHNICAL, globalId);
}

void MESSENGER_SendPRTEvent(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5, uint32_t p6, uint32_t p7,
                            uint32_t p8, uint32_t p9, uint32_t p10, uint32_t p11, uint32_t p12, uint32_t p13,
                            uint16_t session)
{
    in();
    // These three checks describe the parameters from p2 on, which come in three groups of four:
    // p2 to p5, p6 to p9 and p10 to p13. In each group the first value may be 0 to 99, the next
    // two must be 1 to 99, and the last must be 1, 2 or 9.
    auto day = [](uint32_t v) { return v == 1 || v == 2 || v == 9; };
    auto upTo99 = [](uint32_t v) { return v <= 99; };
    auto set99 = [](uint32_t v) { return v >= 1 && v <= 99; };
    if (refuse(!(p1 == 0 || p1 == 2) || !upTo99(p2) || !set99(p3) || !set99(p4) || !day(p5) || !upTo99(p6) ||
                   !set99(p7) || !set99(p8) || !day(p9) || !upTo99(p10) || !set99(p11) || !set99(p12) || !day(p13),
               "PRT")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_INFO, 2, 22, session);
    // One digit for p1 and then 2 + 2 + 2 + 1 = 7 for each of the three groups give the 22
    // characters. The order has to follow the parameters, since the payload has no separators.
    b.digits(p1, 1).digits(p2, 2).digits(p3, 2).digits(p4, 2).digits(p5, 1);
    b.digits(p6, 2).digits(p7, 2).digits(p8, 2).digits(p9, 1);
    b.digits(p10, 2).digits(p11, 2).digits(p12, 2).digits(p13, 1);
    b.send(POSESE_CODE_PRT, RF_API_DEV_TYPE_CP, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_INFORMATIVE, 0);
}

void MESSENGER_SendCPREvent(CertificateReport report, uint16_t session)
{
    in();
    // Any result other than 0 is refused, so the result field of an event that goes out holds
    // zero.
    if (refuse(report.result != 0 || report.kind > 3, "CPR")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, kTech, 3, 68, session);
    // The widths add up to the declared payload: 2 + 2 + 1 + 25 + 32 + 6 = 68. A changed width
    // needs the Builder's length changed with it.
    b.text("00", 2).digits(report.result, 2).digits(report.kind, 1);
    b.text(report.fileName, 25).text(report.digest, 32).text(report.expiryDate, 6);
    b.send(POSESE_CODE_CPR, RF_API_DEV_TYPE_CP, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_TECHNICAL, 0);
}

void MESSENGER_SendPRFEvent(uint32_t globalId, uint32_t value, int32_t rssi, uint32_t lqi, uint16_t session)
{
    in();
    Builder b(POSESE_DIAL_COMFORT, kTech, 3, 12, session);
    // The whole payload is filled with the character 0 before the fields are written over it: 3
    // for the local number, 3 for the hexadecimal value and 6 for the radio levels.
    std::memset(b.data, '0', 12);
    b.digits(localIdOf(globalId), 3).hex(value, 3).radio(static_cast<int8_t>(rssi), lqi);
    b.send(POSESE_CODE_PRF, RF_API_DEV_TYPE_FOG, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_TECHNICAL, globalId);
}

} // extern "C"
