/*
 * Turns security updates into five-byte radio commands for a siren and tells the rest of the
 * system over MQTT what the siren is doing. The alarm, entry and exit handlers work out a duration
 * and a siren type, then all pass through one command handler. That handler weighs the request
 * against the alarm in progress by rank and partition, builds the message, gives it to the retry
 * machine and records what now sounds. This record (in alarm, siren type, partition) decides how
 * the next start or stop is treated, so it changes after the message is built, not before. A
 * single-shot timer closes the record of alarms that run out by themselves.
 */
#include "DevMgr.h"
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "DeviceDB.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "jsonprotocol_vtl.h"
#include "logging_vtl.h"
#include "outputs/Siren.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"

#include <algorithm>
#include <cstring>

namespace {

// These codes travel in payload[2]. Start, stop and pause go out with the value of the incoming
// SIREN_COMMAND_ request, so the comparisons with the first three constants rely on both sets of
// numbers agreeing.
constexpr uint8_t kCodeStart = 1;
constexpr uint8_t kCodeStop = 2;
constexpr uint8_t kCodePause = 3;
constexpr uint8_t kCodeSafetyStart = 4;
constexpr uint8_t kCodeBeeps = 5;
constexpr uint32_t kStatusSounding = 6;
constexpr uint32_t kStatusStopped = 7;
constexpr uint8_t kRuleSirenAnswer = 5;

} // namespace

Gav::Gav(uint8_t rfId) : Siren(rfId)
{
    setBitOpen(DEVICE_STATE_IS_OPEN);
    // The Gav takes the Wyl's image through the first-generation update.
    m_rsuContext = new DeviceOvar1RsuStateSystem(this);
    m_imagePath = "/customapps/versions/wyl/Wyl.vtl";
    m_handler = new OVAR2Handler();
    m_protocol = MDL_OVAR2;
    SetIsWorDevice(true);
    // The Gav's stored tamper is its back tamper (the family's rule).
    modifyStatus([](deviceStatus_s &s) { s._isTampered = s._tamperBack; });
    vtldb_updateDeviceEnablePerimeterSound(rfId, 1);
    // Has to run before the first command: with an empty map every type ranks 0, and no alarm
    // could override another.
    setSirenPriorityMap();
    // The timer is created without an interval; SendSirenCommandHandler sets one from the
    // command's duration before each start.
    m_AlarmTimer = std::make_unique<CTimer<Gav>>(this);
    m_AlarmTimer->SetTimerType(SINGLE_SHOT);
}

Gav::~Gav()
{
    // The flag goes up before Stop, so an expiry waiting in OnTimeOut for the registry lock gives
    // up and returns. In the other order the stopping thread and the expiry could wait for each
    // other.
    m_destroying = true;
    m_AlarmTimer->Stop();
}

// Ranks decide which alarm may replace one in progress, and the comparison is strict. Perimeter
// and security share rank 3, so neither interrupts the other, while safety at 4 replaces both.
void Gav::setSirenPriorityMap()
{
    m_PriorityMap = {{SIREN_TYPE_CHIME, 1},
                     {SIREN_TYPE_ENTRY_EXIT, 2},
                     {SIREN_TYPE_PERIMETER, 3},
                     {SIREN_TYPE_SECURITY, 3},
                     {SIREN_TYPE_SAFETY, 4}};
}

uint32_t Gav::priorityOf(uint32_t sirenType) const
{
    // A type without a rank (a pause request carries a device type there)
    // overrides nothing and is overridden by every ranked type.
    const auto it = m_PriorityMap.find(sirenType);
    return it == m_PriorityMap.end() ? 0 : it->second;
}

// Tamper openings count as security events unless the partition is disarmed; all other events of
// the siren do not count. The detection kind is written before the first return, so the caller
// gets a defined value whatever the answer.
bool Gav::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                              DeviceDetectionSrtSrfPoseseType_t &kind)
{
    kind = DEVICE_DETECTION_NONE;
    if (command == MAX_SEC_CMD) {
        return false;
    }
    if (event == BACK_TAMPER_OPEN_EVENT || event == FRONT_TAMPER_OPEN_EVENT) {
        return info.state != STATE_DISARM;
    }
    return false;
}

// The tamper bit follows the back tamper alone, in line with the constructor. A front tamper event
// leaves the bit as it is, but like every event it still reaches the system log.
void Gav::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    if (event == BACK_TAMPER_OPEN_EVENT) {
        setBitTamper(DEVICE_TAMPER_IS_OPEN);
    } else if (event == BACK_TAMPER_CLOSE_EVENT) {
        setBitTamper(DEVICE_TAMPER_IS_CLOSE);
    }
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
}

uint8_t Gav::RfStrengthTranslated(uint8_t lqi, int8_t rssi)
{
    return RfStrengthTranslatedForHaxOldDevices(lqi, rssi);
}

// Radio outcomes are logged and nothing more. A timeout or failure does not touch the alarm
// record, which keeps what SendSirenCommandHandler stored when it queued the command.
void Gav::RfEventUniqueHandler(const S_Radiod_Event *event)
{
    if (event == nullptr) {
        return;
    }
    uint16_t token = 0;
    // Copied byte by byte because the token may sit at an unaligned address in the event data.
    std::memcpy(&token, event->data + RADIOD_EVENT_TOKEN_AT - 1, sizeof token);
    switch (event->rfEvent) {
    case RF_EVENT_TX_MSG_ACKED:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received event ACK  deviceType [%s] deviceId [%d] tokenNum [%d]",
                   getDeviceTypeName(getDeviceType()), getRfId(), token);
        break;
    case RF_EVENT_TX_TIMEOUT:
    case RF_EVENT_TX_FAIL:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "GAV Device ID = %d did not respond with ACK ", getRfId());
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received unknown event type [%d] from GAV device", event->rfEvent);
        break;
    }
}

// One duration serves every partition, so the argument is ignored. Without shared memory the
// answer is 0.
uint8_t Gav::getSirenDurationByPartitionId(sec_partition)
{
    const shared_memory_s *a = area();
    return a == nullptr ? 0 : a->sound.sound_sirenDuration;
}

// Gives the volume that goes into payload[1]. Safety has no level of its own and uses the security
// one; a perimeter alarm gets 0 while its sound is disabled. A missing siren record or an unlisted
// type also gives 0, and fillGavPayload does not treat that as an error, so the command can still
// go out.
uint8_t Gav::GetGavSoundLevel(uint8_t localId, uint8_t sirenType)
{
    const sirens_s *r = sirenRecord(localId);
    if (r == nullptr) {
        return 0;
    }
    switch (sirenType) {
    case SIREN_TYPE_SECURITY:
    case SIREN_TYPE_SAFETY:
        return static_cast<uint8_t>(r->sirens_siren_wylSound_securitySound);
    case SIREN_TYPE_PERIMETER:
        return r->sirens_siren_wylSound_enablePerimeterSound != 0
                   ? static_cast<uint8_t>(r->sirens_siren_wylSound_perimeterSound)
                   : 0;
    case SIREN_TYPE_OTHER:
    case SIREN_TYPE_ENTRY_EXIT:
        return static_cast<uint8_t>(r->sirens_siren_wylSound_entryExitBeeps);
    case SIREN_TYPE_CHIME:
        return static_cast<uint8_t>(r->sirens_siren_wylSound_chime);
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIREN: Illegal eSirenAlarmType = [%d]", sirenType);
        return 0;
    }
}

void Gav::fillGavPayload(uint8_t *payload, uint8_t localId, uint8_t commandCode, uint8_t sirenType, uint8_t duration)
{
    payload[0] = duration;
    payload[1] = GetGavSoundLevel(localId, sirenType);
    payload[2] = commandCode;
    // For a pause this byte is half the duration less one: 10 gives 4, and 2 gives 0. The test for
    // at least 2 matters because 0 or 1 would yield -1, which becomes 255 in a byte.
    payload[3] = commandCode == kCodePause && duration >= 2 ? static_cast<uint8_t>(duration / 2 - 1) : 0;
    payload[4] = commandCode == kCodePause ? 1 : 0;
}

// ---- Security updates -----------------------------------------------------------------------

void Gav::AlarmHandler(sec_partition partition, uint32_t, int exitTime)
{
    const shared_memory_s *a = area();
    // The update's time when it gives one (at most the 255 s a command carries).
    const uint8_t duration = exitTime != 0 ? static_cast<uint8_t>(std::clamp(exitTime, 0, 255))
                                           : (a == nullptr ? 0 : a->sound.sound_sirenDuration);
    const uint8_t type = alarmSirenType(partition, "Gav");
    // Type 0 means there is nothing to sound for this partition, so no command is built and no
    // answer is sent.
    if (type == 0) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Gav: SendSirenCommand AlarmHandler Partition = [%x], SirenCommand = [%x], eSirenType = [%x], "
               "deviceRfId = [%x],  StartDelay = [%x], SirenDuration = [%x]",
               partition, SIREN_COMMAND_START, type, getRfId(), 0, duration);
    SendSirenCommandHandler(SIREN_COMMAND_START, type, 0, duration, false, partition);
}

// The length of the beeps comes from the entry timer in shared memory, not from the update's own
// time argument, which is ignored here. ExitHandler does the reverse and uses the time it is
// given.
void Gav::EntryHandler(sec_partition partition, uint32_t, int)
{
    const shared_memory_s *a = area();
    const uint8_t beeps = a == nullptr ? 0 : static_cast<uint8_t>(a->timerDelay.timerDelay_entryTimer & 0xFF);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "GAV: start ENTRY beep for %s for %d sec", stringFromSec_partition(partition),
               beeps);
    SendSirenCommandHandler(SIREN_COMMAND_START, SIREN_TYPE_ENTRY_EXIT, 0, beeps, true, partition);
}

void Gav::ExitHandler(sec_partition partition, uint32_t, int exitTime)
{
    const uint8_t beeps = static_cast<uint8_t>(exitTime & 0xFF);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "GAV: start EXIT beep for %s for %d sec", stringFromSec_partition(partition),
               beeps);
    SendSirenCommandHandler(SIREN_COMMAND_START, SIREN_TYPE_ENTRY_EXIT, 0, beeps, true, partition);
}

void Gav::ArmHandler(sec_partition partition, uint32_t reason, int)
{
    // For the safety and panic partitions an arm update is handled exactly like a disarm.
    if (partition == PARTITION_SAFETY || partition == PARTITION_PANIC) {
        DisarmHandler(partition, reason, 0);
        return;
    }
    if (m_IsInAlarm != 0 && m_SoundingPartition == partition && m_CurrentSirenType != SIREN_TYPE_ENTRY_EXIT) {
        sendDeviceStatusChangedJson(getDeviceType(), getRfId(), kCodeStop);
        m_IsInAlarm = 0;
    }
}

// ---- Commands -----------------------------------------------------------------------------

int Gav::SendSirenCommandHandler(uint8_t command, uint8_t sirenType, uint16_t, uint8_t duration, bool,
                                 sec_partition partition)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIREN: command %x, SirenType = %x, partition = %x", command, sirenType,
               partition);
    if (command != SIREN_COMMAND_START && command != SIREN_COMMAND_STOP && command != SIREN_COMMAND_PAUSE) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIREN: current command is not supported in Ovar2 %x", command);
        sendRuleResponse(false, 1, command);
        return kNotServed;
    }
    const sirens_s *r = sirenRecord(getRfId());
    // A missing siren record counts as a disabled perimeter sound, so the perimeter stays silent
    // when its setting cannot be read.
    if (partition == PARTITION_PERIMETER && (r == nullptr || r->sirens_siren_wylSound_enablePerimeterSound == 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIREN: Siren is not enabled for parition Perimeter");
        sendRuleResponse(false, 1, command);
        return kNotServed;
    }
    // MAX_PARTITION_ID stands for a request without a partition; the recorded partition is then
    // kept.
    sec_partition newPartition = partition == MAX_PARTITION_ID ? m_SoundingPartition : partition;
    uint8_t inAlarm = 0;
    uint8_t code = command;
    if (sirenType == SIREN_TYPE_SAFETY) {
        inAlarm = 1;
        newPartition = PARTITION_SAFETY;
        code = kCodeSafetyStart;
    } else if (sirenType == SIREN_TYPE_ENTRY_EXIT) {
        // Beeps have their own code, which exempts them from the rank check below. They also leave
        // the in-alarm flag at 0, so a start that follows is not refused on their account.
        code = kCodeBeeps;
    } else {
        inAlarm = command == SIREN_COMMAND_START ? 1 : 0;
    }
    if ((code == kCodeStart || code == kCodePause || code == kCodeSafetyStart) && m_IsInAlarm != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIREN: existing AlramInfo isInAlarm %x, alarmType = %x, alarmPartition = %s",
                   m_IsInAlarm, m_CurrentSirenType, stringFromSec_partition(m_SoundingPartition));
        // With a security alarm sounding (rank 3), a safety request (4) passes, while a second
        // security or a perimeter request (3) is refused. The refusal leaves the record and the
        // running timer as they were.
        if (priorityOf(sirenType) > priorityOf(m_CurrentSirenType)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Alarm is already playing for type = %x. overriding for type = %x ",
                       m_CurrentSirenType, sirenType);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren type = %x does not override existing Alarm type = %x ", sirenType,
                       m_CurrentSirenType);
            sendRuleResponse(false, 1, command);
            return 0;
        }
    }
    // A partition may not silence an alarm that belongs to another: after a safety alarm, a stop
    // for the perimeter is dropped. The check is skipped when either side is MAX_PARTITION_ID, so
    // a stop without a partition works on any alarm.
    if (code == kCodeStop && m_SoundingPartition != MAX_PARTITION_ID && partition != MAX_PARTITION_ID &&
        m_SoundingPartition != partition) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Received stop siren from different parition, original partition = %x received for parition = %x",
                   m_SoundingPartition, partition);
        return 0;
    }
    uint8_t payload[kPayloadSize] = {};
    fillGavPayload(payload, getRfId(), code, sirenType, duration);
    mdl_ovar_msg_type message{};
    // A failed build returns before the retry machine, the timer and the record are touched, so
    // the previous alarm continues as recorded.
    if (!buildMessage(message, kOpCode, 0, true, true, payload, kPayloadSize)) {
        return 1;
    }
    const uint32_t serial = getFullDeviceSerial();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "SIREN: SendSirenCommand: commandCode = [%x], DeviceType = [%x], DeviceId = [%x], SirenType = [%x], "
               "Duration = [%x], FullDeviceSN = [%x], LsbDeviceSN = [%x]",
               code, getDeviceType(), getRfId(), sirenType, duration, serial, serial & 0xFF);
    DeviceRfMessageAppRetry *machine = DeviceRfMessageAppRetry::getInstance();
    // Both calls use the same key. Ending the earlier retries first keeps an old start from being
    // sent again after a newer stop.
    machine->StopRetrying(retryKey(SIREN_RETRY_GAV_COMMAND));
    machine->StartEventDrivenRetrying(message, retryKey(SIREN_RETRY_GAV_COMMAND), nullptr);
    // Safety alarms and starts without a partition are closed by the timer. The interval is in
    // milliseconds, so a duration of 180 gives 180000; the cast to long comes before the
    // multiplication. Stopping first restarts the full time when one alarm replaces another.
    if (code == kCodeSafetyStart || (code == kCodeStart && partition == MAX_PARTITION_ID)) {
        m_AlarmTimer->Stop();
        m_AlarmTimer->SetTimerType(SINGLE_SHOT);
        m_AlarmTimer->SetInterval(static_cast<long>(duration) * 1000);
        m_AlarmTimer->Start();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start timer for Start Siren command for Safety alarm");
    } else if (code == kCodeStop) {
        m_AlarmTimer->Stop();
    }
    // m_CurrentSirenType still holds the previous type here, which is how a stop that ends mere
    // beeps is recognised and kept out of the status reports. Updating the record above this test
    // would break that.
    if (sirenType == SIREN_TYPE_ENTRY_EXIT || (m_CurrentSirenType == SIREN_TYPE_ENTRY_EXIT && code == kCodeStop)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Siren: Not sending devicestatuschanged event because current siren type = %d, command = %d, "
                   "previouse siren type = %d",
                   sirenType, code, m_CurrentSirenType);
    } else {
        sendDeviceStatusChangedJson(getDeviceType(), getRfId(), code);
    }
    m_CurrentSirenType = sirenType;
    m_IsInAlarm = inAlarm;
    m_SoundingPartition = newPartition;
    sendRuleResponse(true, 0, command);
    return 0;
}

// Publishes the sounding state for start, safety start and stop; pause and beeps produce no
// report. A siren in supervisory loss is not reported either, but callers update their alarm
// record all the same. A failed publish is logged and not repeated.
void Gav::sendDeviceStatusChangedJson(uint32_t deviceType, uint8_t deviceId, uint8_t commandCode)
{
    if (commandCode != kCodeStart && commandCode != kCodeStop && commandCode != kCodeSafetyStart) {
        return;
    }
    if (readStatus()._supervisory == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Not sending Device Status Changed event because GAV device id = %d is in Supervisory Loss",
                   deviceId);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "sendDeviceStatusChangedJson ptSirenCommand = %d", commandCode);
    S_Json_DeviceStatusChanged report{};
    report.deviceId = deviceId;
    report.deviceType = deviceType;
    // Stop gives inAlarm 0 with status 7; both kinds of start give 1 with status 6.
    const bool stop = commandCode == kCodeStop;
    report.inAlarm = stop ? 0 : 1;
    report.deviceStatus = stop ? kStatusStopped : kStatusSounding;
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), sizeof report, MOD_NAME,
                                           JSON_DEVICE_STATUS_CHANGED, TOPIC_JSONPROTOCOL, &report);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish rc(%d)", rc);
    }
}

// Answers the smart rules for starts and pauses, with error 1 on refusal and 0 on success. Stops
// return early without an answer.
void Gav::sendRuleResponse(bool ok, uint32_t error, uint8_t command)
{
    if (command == SIREN_COMMAND_STOP) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Stop Siren, not relevant for smart rules");
        return;
    }
    S_SmartRules_SirenAnswer answer{};
    answer.deviceType = RF_API_DEV_TYPE_GAV;
    answer.localId = getRfId();
    answer.request = kRuleSirenAnswer;
    answer.success = ok ? 1 : 0;
    answer.error = error;
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SMART_RULES), sizeof answer, MOD_NAME,
                                           SMART_RULES_SIREN_ANSWER, TOPIC_SMART_RULES, &answer);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish rc(%d)", rc);
    }
}

void Gav::OnTimeOut(void *)
{
    // A timer thread: the siren's state is the message thread's, under the
    // registry lock.
    const RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    // No lock is held when the siren is being destroyed; its state must then be left alone.
    if (!registry.owns_lock()) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Timer for Siren alarm finished");
    // No radio stop is sent on expiry, since the siren received its duration in payload[0]. What
    // remains is to report the end of the alarm.
    sendDeviceStatusChangedJson(getDeviceType(), getRfId(), kCodeStop);
    // With the flag cleared, the next start skips the rank check, even though the type and
    // partition of the finished alarm stay recorded.
    m_IsInAlarm = 0;
}
