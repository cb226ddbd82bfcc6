/*
 * Turns broker messages into radio commands for one siren and keeps that siren's service-mode
 * status. Partition updates go through a handler table that decides whether an alarm starts or
 * stops the sound, while direct siren requests go to a command switch; both end in
 * SendSirenCommandHandler, which builds the payload and header and hands the message to the shared
 * retry machine. The alarm start and end times link the two routes, because a pause request sends
 * the seconds left of the last alarm. Service mode lasts two hours and is held as a status flag, a
 * stored timestamp and a single-shot timer, so the remaining time can be worked out again in
 * initServiceMode.
 */
#include "outputs/Siren.h"

#include "DevMgr.h"
#include "DeviceDB.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "board_seams.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"

#include <algorithm>
#include <cstring>

namespace {

// The same two hours in two units: the timer counts milliseconds, while the stored timestamp is
// compared in seconds. Change both together, or a resumed service mode will last a different time
// from a fresh one.
constexpr uint32_t kServiceModeMs = 7200000;
constexpr int64_t kServiceModeS = 7200;
constexpr uint8_t kSafetyDuration = 180;
// Sum of the start fields: 2 bytes of delay, 1 of type, 1 of duration, 4 modes, 4 sound levels and
// 9 bell bytes make 21.
constexpr uint32_t kStartPayloadSize = 21;
// GetSubOpCode passes start, stop, pause and resume through unchanged, so these four values must
// equal the matching SIREN_COMMAND values or FillSirenBuffer will pick the wrong layout.
constexpr uint8_t kSubStart = 1;
constexpr uint8_t kSubStop = 2;
constexpr uint8_t kSubPause = 3;
constexpr uint8_t kSubResume = 4;

// A level missing from the table gives 0, the same result as level 0, so an out-of-range setting
// never throws.
uint8_t volumeOf(const std::map<uint32_t, uint8_t> &map, uint32_t level)
{
    const auto it = map.find(level);
    return it == map.end() ? 0 : it->second;
}

// Both kinds of start share one retry kind and therefore one retry key, so a later stop cancels
// either of them.
uint16_t retryKindOf(uint8_t command)
{
    switch (command) {
    case SIREN_COMMAND_START:
    case SIREN_COMMAND_START_AFTER_STOP:
        return SIREN_RETRY_START;
    case SIREN_COMMAND_STOP:
        return SIREN_RETRY_STOP;
    case SIREN_COMMAND_PAUSE:
        return SIREN_RETRY_PAUSE;
    case SIREN_COMMAND_RESUME:
        return SIREN_RETRY_RESUME;
    case SIREN_COMMAND_OPERATION_MODE:
        return SIREN_RETRY_OPERATION_MODE;
    case SIREN_COMMAND_SERVICE_MODE:
        return SIREN_RETRY_SERVICE_MODE;
    default:
        return SIREN_RETRY_NONE;
    }
}

// High byte first, whatever the byte order of the host: 300 is 0x012C and is stored as 0x01, 0x2C.
// Bits above the lowest 16 are dropped, so callers keep the value within 0xFFFF.
void putBigEndian16(uint8_t *at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

using UpdateHandler = void (Siren::*)(sec_partition, uint32_t, int);
struct UpdateRow {
    uint32_t code;
    UpdateHandler handler;
};
// Maps an update code to its handler. A code without a row is ignored without a log entry, so a
// new update needs a row here as well as a handler with the shared signature.
const UpdateRow kUpdateHandlers[] = {
    {SECURITY_UPDATE_TO_DISARM_STATE_CMD, &Siren::DisarmHandler},
    {SECURITY_UPDATE_TO_ARM_STATE_CMD, &Siren::ArmHandler},
    {SECURITY_UPDATE_TO_EXIT_STATE_CMD, &Siren::ExitHandler},
    {SECURITY_UPDATE_TO_ENTRY_STATE_CMD, &Siren::EntryHandler},
    {SECURITY_UPDATE_TO_ALARM_STATE_CMD, &Siren::AlarmHandler},
    {SECURITY_UPDATE_STATE_FAIL_CMD, &Siren::FailHandler},
};

} // namespace

// Each table puts a level from 0 to 3 into its own pair of bits: security in bits 0-1, perimeter
// in 2-3, entry/exit in 4-5 and other in 6-7. Level 2 therefore becomes 2, 8, 32 or 128.
const std::map<uint32_t, uint8_t> Siren::mapSirenSecurityLevel2SirenVolume = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
const std::map<uint32_t, uint8_t> Siren::mapSirenPerimeterLevel2SirenVolume = {{0, 0}, {1, 4}, {2, 8}, {3, 12}};
const std::map<uint32_t, uint8_t> Siren::mapSirenEntryExitLevel2SirenVolume = {{0, 0}, {1, 16}, {2, 32}, {3, 48}};
const std::map<uint32_t, uint8_t> Siren::mapSirenOtherLevel2SirenVolume = {{0, 0}, {1, 64}, {2, 128}, {3, 192}};
const uint8_t Siren::Bells_Array[30] = {0x81, 0x46, 0x0F, 0x0A, 0x5C, 0x19, 0x00, 0x00, 0x00, 0x00,
                                        0x81, 0x0C, 0x07, 0x0A, 0x0C, 0x07, 0x00, 0x00, 0x00, 0x00,
                                        0x81, 0x0C, 0x07, 0x0A, 0x14, 0x07, 0x0A, 0x0C, 0x07, 0x00};

// End time equals start time at first, so a pause requested before any alarm reports zero seconds
// left.
Siren::Siren(uint8_t rfId)
    : Device(rfId), m_ServiceModeTimer(std::make_unique<CTimer<Siren>>(this)), m_AlarmStartTime(board_time()),
      m_AlarmEndTime(m_AlarmStartTime)
{
    m_groupOffset = SIRENS_GLOBAL_ID_OFFSET;
    m_ServiceModeTimer->SetTimerType(SINGLE_SHOT);
}

Siren::~Siren()
{
    // The flag is raised before the timer is stopped because a timeout may already be running on
    // the timer thread; OnTimeOut passes the flag to its lock call and leaves when it gets no
    // lock.
    m_destroying = true;
    m_ServiceModeTimer->Stop();
}

// May return null, so readers check the result and use a fallback of their own.
const shared_memory_s *Siren::area()
{
    return vtldb_getSharedMemory();
}

// Local IDs start at 1 and index the array directly, without subtracting one. Null covers both
// absent shared memory and an ID of 0 or above MAX_SIRENS_DEVICES.
const sirens_s *Siren::sirenRecord(uint8_t localId)
{
    const shared_memory_s *a = area();
    return a == nullptr || localId == 0 || localId > MAX_SIRENS_DEVICES ? nullptr : &a->Sirens[localId];
}

// The key combines radio ID, device type and kind, so a start and a stop for the same siren are
// tracked apart. Cancelling a retry works only with a key built from the same three values.
uint32_t Siren::retryKey(uint16_t kind) const
{
    return DeviceRfMessageAppRetry::makeKey(getRfId(), static_cast<uint8_t>(getDeviceType()), kind);
}

// Fills the header first and copies the payload only when that succeeded. False means there is no
// handler or the header was refused, and the message must then not be sent.
bool Siren::buildMessage(mdl_ovar_msg_type &message, uint8_t opcode, uint8_t subOpCode, bool retry, bool waitForAck,
                         const uint8_t *payload, uint32_t length)
{
    const uint32_t serial = getFullDeviceSerial();
    // Capped before the header is filled, so the length in the header and the number of bytes
    // copied agree and the copy stays inside the message payload.
    length = std::min<uint32_t>(length, MDL_OVAR_PAYLOAD_MAX);
    if (m_handler == nullptr ||
        m_handler->deviceRfMessage_FillHeaderMsg2Send(&message, opcode, subOpCode, m_protocol, getRfId(),
                                                      static_cast<uint8_t>(getDeviceType()),
                                                      static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, retry,
                                                      waitForAck, length, RF_MSG_TYPE_CMD, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SIREN: header fill failed for siren %d", getRfId());
        return false;
    }
    if (length != 0) {
        std::memcpy(message.payload, payload, length);
    }
    return true;
}

// ---- Broker input ---------------------------------------------------------------------------

int Siren::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren: InternalMqttMsgHandler SIREN topicIndx = [%d]; command = [%d]", topicId,
               command);
    switch (topicId) {
    case TOPIC_MULTICAST_SECURITY_UPDATE_STATE: {
        if (command != 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren: Illegal SECURITY_UPDATE_STATE_TOPIC command = [%d]", command);
            return 0;
        }
        // Only too short a message is refused; bytes beyond the structure are ignored.
        if (data == nullptr || length < sizeof(Sec_mqtt_output_msg)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Siren %d: security update of %u bytes refused", getRfId(), length);
            return 0;
        }
        Sec_mqtt_output_msg update{};
        // Copied into a local because the raw broker bytes need not be aligned for the structure.
        std::memcpy(&update, data, sizeof update);
        const char *code = stringFromSec_Update_cmd(update.updateCode);
        for (const UpdateRow &row : kUpdateHandlers) {
            if (row.code == update.updateCode) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren: Command = [%s] Partition = [%s]", code,
                           stringFromSec_partition(update.partition));
                (this->*row.handler)(static_cast<sec_partition>(update.partition), update.failReason,
                                     static_cast<int>(update.exitTime));
                break;
            }
        }
        return 0;
    }
    case TOPIC_MULTICAST_SIRENS_TOPIC: {
        if (command != SIRENS_REQUEST) {
            return 0;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren: Send Siren command deviceId = [%d]", getRfId());
        if (data == nullptr || length < sizeof(S_Periphd_SirenRequestCmd_tag)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Siren %d: siren request of %u bytes refused", getRfId(), length);
            return 0;
        }
        S_Periphd_SirenRequestCmd_tag request{};
        std::memcpy(&request, data, sizeof request);
        request.deviceType = static_cast<uint8_t>(getDeviceType());
        // Of the three topics, only this one passes the outcome of the command back to the caller;
        // the others return 0 even when nothing was sent.
        return BuildSirenCommand(request);
    }
    case TOPIC_DEVICE_MANAGER: {
        if (command != PERIPHD_SEND_SIREN_TEST_CMD) {
            return 0;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WYL: Send Siren command deviceId = [%d]", getRfId());
        if (data == nullptr || length < sizeof(S_Periphd_SirenTestRequestCmd_tag)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Siren %d: siren test of %u bytes refused", getRfId(), length);
            return 0;
        }
        S_Periphd_SirenTestRequestCmd_tag request{};
        std::memcpy(&request, data, sizeof request);
        BuildSirenTestCommand(request);
        return 0;
    }
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren: Illegal TOPIC topicIndx = [%d]", topicId);
        return 0;
    }
}

int Siren::BuildSirenCommand(S_Periphd_SirenRequestCmd_tag request)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Build Siren Command \n");
    int result = 0;
    switch (request.command) {
    case SIREN_COMMAND_PAUSE:
        result = PauseSirenHandler(request);
        break;
    case SIREN_COMMAND_RESUME:
        result = ResumeSirenHandler(request);
        break;
    case SIREN_COMMAND_OPERATION_MODE:
        result = OperationModeHandler(request);
        break;
    case SIREN_COMMAND_SERVICE_MODE:
        result = ServiceModeHandler(request);
        break;
    // Start and stop arrive here, and so do unknown commands, which SendSirenCommandHandler turns
    // away with kNotServed.
    default:
        result = SendSirenCommandHandler(request.command, request.sirenType, request.startDelay, request.duration,
                                         true, MAX_PARTITION_ID);
        break;
    }
    // Recorded whatever the result, so it holds the last command requested and not the last one
    // sent.
    m_LastCommand = request.command;
    return result;
}

// The delay and duration of the request do not reach the siren: the pause payload carries the
// seconds left until m_AlarmEndTime instead.
int Siren::PauseSirenHandler(const S_Periphd_SirenRequestCmd_tag &request)
{
    return SendSirenCommandHandler(request.command, request.sirenType, request.startDelay, request.duration, true,
                                   MAX_PARTITION_ID);
}

int Siren::ResumeSirenHandler(const S_Periphd_SirenRequestCmd_tag &request)
{
    return SendSirenCommandHandler(request.command, request.sirenType, request.startDelay, request.duration, true,
                                   MAX_PARTITION_ID);
}

// Service mode ends only if the command was accepted; on failure the flag and the timer stay as
// they were. Accepted means handed to the retry machine, not acknowledged by the siren.
int Siren::OperationModeHandler(const S_Periphd_SirenRequestCmd_tag &request)
{
    const int result = SendSirenCommandHandler(request.command, request.sirenType, request.startDelay,
                                               request.duration, true, MAX_PARTITION_ID);
    if (result != 0) {
        return result;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "m_ServiceModeTimer - Stop Timer");
    m_ServiceModeTimer->Stop();
    updateSirenService(false);
    return 0;
}

// The two-hour period begins only after the command was accepted, so a failed send leaves the
// status unchanged.
int Siren::ServiceModeHandler(const S_Periphd_SirenRequestCmd_tag &request)
{
    const int result = SendSirenCommandHandler(request.command, request.sirenType, request.startDelay,
                                               request.duration, true, MAX_PARTITION_ID);
    if (result != 0) {
        return result;
    }
    enterServiceMode();
    return 0;
}

// ---- Security updates -----------------------------------------------------------------------

uint8_t Siren::getSirenDurationByPartitionId(sec_partition partition)
{
    // The safety partition does not use the configured duration. Without shared memory the others
    // get 0, and SendSirenCommandHandler refuses such a start because 0 is not longer than the
    // delay of 0.
    if (partition == PARTITION_SAFETY) {
        return kSafetyDuration;
    }
    const shared_memory_s *a = area();
    return a == nullptr ? 0 : a->sound.sound_sirenDuration;
}

// Without shared memory the answer is no, so a panic alarm is sounded rather than kept silent.
bool Siren::isSilentPanicEnabled()
{
    const shared_memory_s *a = area();
    return a != nullptr && a->sound.sound_enableSilentPanic != 0;
}

// Zero means that no siren is to sound, which AlarmHandler takes as its cue to return. That is the
// result for a silent panic as well as for an unknown partition.
uint8_t Siren::alarmSirenType(sec_partition partition, const char *model)
{
    switch (partition) {
    case PARTITION_FULL:
    case PARTITION_DAY:
    case PARTITION_NIGHT:
    case PARTITION_ANNEX:
    case PARTITION_24_HOURS:
        return SIREN_TYPE_SECURITY;
    case PARTITION_PERIMETER:
        return SIREN_TYPE_PERIMETER;
    case PARTITION_SAFETY:
        return SIREN_TYPE_SAFETY;
    case PARTITION_PANIC:
        return isSilentPanicEnabled() ? uint8_t{0} : uint8_t{SIREN_TYPE_SECURITY};
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s: AlarmHandler Don't Send Siren Command: Illegal partition_id = [%d]", model,
                   partition);
        return 0;
    }
}

void Siren::AlarmHandler(sec_partition partition, uint32_t, int)
{
    const uint8_t duration = getSirenDurationByPartitionId(partition);
    uint8_t command = SIREN_COMMAND_START;
    // A one-shot flag, used up here even if a check below drops the alarm. The command it selects
    // looks like a plain start on the radio, but SendSirenCommandHandler does not cancel a pending
    // stop for it.
    if (m_StartAfterStop == 1) {
        m_StartAfterStop = 0;
        command = SIREN_COMMAND_START_AFTER_STOP;
    }
    uint8_t type = alarmSirenType(partition, "SIREN");
    if (type == 0) {
        return;
    }
    const shared_memory_s *a = area();
    const partitioninfo_tbl_t *record = partitionRecord(partition);
    // Without a partition record MAX_SEC_CMD takes the place of the cause, so the checks below
    // need no null test.
    const uint32_t raisedBy = record == nullptr ? MAX_SEC_CMD : record->lastDetectionCmd;
    // Changing the type makes the modes and sound levels come from the security settings instead
    // of the perimeter ones.
    if (partition == PARTITION_PERIMETER && raisedBy == SEC_TAMPER_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tamper event on Perimeter device : starting the security sound.");
        type = SIREN_TYPE_SECURITY;
    }
    // Jamming sounds the siren only while the full partition is armed and the jamming siren is
    // enabled; absent shared memory counts as disabled.
    if (partition == PARTITION_24_HOURS && raisedBy == SEC_DETECTION_JAMMING_EVENT) {
        if (partitionState(PARTITION_FULL) != STATE_ARM) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jamming siren not sounded because the CP is partial armed.");
            return;
        }
        if (a == nullptr || a->jamming.jamming_enableSiren == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jamming siren not sounded because jamming siren is disabled.");
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jamming siren started.");
    }
    if (a != nullptr && a->noDBParameters._voiceOperationMode == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Security voice call is active. Not starting the siren!");
        return;
    }
    // Set only after the checks above have passed, so a suppressed alarm does not disturb the
    // times of an earlier one. With a start at 1000 and a duration of 180 the end is 1180, and a
    // pause at 1060 sends 120.
    m_AlarmStartTime = board_time();
    m_AlarmEndTime = m_AlarmStartTime + duration;
    m_SirenType = type;
    m_AlarmPartition = partition;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "SIREN: SendSirenCommand AlarmHandler Partition = [%x], SirenCommand = [%x], eSirenType = [%x], "
               "deviceRfId = [%x],  StartDelay = [%x], SirenDuration = [%x]",
               partition, command, type, getRfId(), 0, duration);
    SendSirenCommandHandler(command, type, 0, duration, true, partition);
}

void Siren::DisarmHandler(sec_partition partition, uint32_t, int)
{
    if (partition == PARTITION_SAFETY) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "SIREN: SendSirenCommand DisarmHandler Partition = [%x], SirenCommand = [%x], deviceRfId = [%x]",
               partition, SIREN_COMMAND_STOP, getRfId());
    // Moving both times to now leaves no alarm time, so a pause after the stop sends zero seconds.
    m_AlarmStartTime = m_AlarmEndTime = board_time();
    // The siren type has no effect here, since a stop payload holds only the delay.
    SendSirenCommandHandler(SIREN_COMMAND_STOP, SIREN_TYPE_SECURITY, 0, 0, true, partition);
}

void Siren::ArmHandler(sec_partition partition, uint32_t reason, int)
{
    // For these partitions, returning to the armed state can mark the end of an alarm, so it is
    // passed on as a disarm. Arming any other partition leaves the siren alone.
    if (partition != PARTITION_24_HOURS && partition != PARTITION_SAFETY && partition != PARTITION_PANIC) {
        return;
    }
    const partitioninfo_tbl_t *record = partitionRecord(partition);
    // A set armedAfterAlarm keeps the sound going; a missing record counts as not set and lets the
    // stop through.
    if (record == nullptr || record->armedAfterAlarm == 0) {
        DisarmHandler(partition, reason, 0);
    }
}

void Siren::FailHandler(sec_partition partition, uint32_t reason, int)
{
    // The one failure that matters to the siren: the partition was already disarmed, so any sound
    // still running is stopped as for a normal disarm.
    if (reason == SEC_REASON_PARTITION_ALREADY_DISARM) {
        DisarmHandler(partition, reason, 0);
    }
}

// ---- Radio commands ---------------------------------------------------------------------------

uint8_t Siren::GetSubOpCode(uint8_t command)
{
    // Zero is kept for illegal commands, and SendSirenCommandHandler relies on it to send nothing.
    switch (command) {
    case SIREN_COMMAND_START:
    case SIREN_COMMAND_STOP:
    case SIREN_COMMAND_PAUSE:
    case SIREN_COMMAND_RESUME:
        return command;
    case SIREN_COMMAND_OPERATION_MODE:
        return 10;
    case SIREN_COMMAND_SERVICE_MODE:
        return 11;
    case SIREN_COMMAND_START_AFTER_STOP:
        return kSubStart;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIREN: Illegal SirenCommand: SirenCommand = [%x]", command);
        return 0;
    }
}

// Base mode is 4 for sound with strobe, 3 for sound alone, 2 for strobe alone and 1 for neither or
// for a missing record. A perimeter alarm with perimeter sound enabled adds 8, so sound with
// strobe becomes 12; with it disabled the sound is dropped and only 2 or 1 remains.
uint8_t Siren::GetSirenMode(uint8_t localId, uint8_t sirenType)
{
    const sirens_s *r = sirenRecord(localId);
    if (r == nullptr) {
        return 1;
    }
    const bool perimeter = sirenType == SIREN_TYPE_PERIMETER;
    const bool sound = r->sirens_siren_enableSound != 0 &&
                       (!perimeter || r->sirens_siren_wylSound_enablePerimeterSound != 0);
    const bool strobe = r->sirens_siren_enableFlashLightsStrobes != 0;
    uint8_t mode = sound && strobe ? 4 : strobe ? 2 : sound ? 3 : 1;
    if (perimeter && r->sirens_siren_wylSound_enablePerimeterSound != 0) {
        mode = static_cast<uint8_t>(mode + 8);
    }
    return mode;
}

// Safety ignores the user's setting and takes level 3. A perimeter alarm uses the security volume
// when perimeter sound is off: level 2 gives 8 from the perimeter table but 2 from the security
// table.
uint8_t Siren::GetSirenSoundLevel(uint8_t localId, uint8_t sirenType)
{
    const sirens_s *r = sirenRecord(localId);
    if (r == nullptr) {
        return 0;
    }
    switch (sirenType) {
    case SIREN_TYPE_SECURITY:
        return volumeOf(mapSirenSecurityLevel2SirenVolume, r->sirens_siren_wylSound_securitySound);
    case SIREN_TYPE_SAFETY:
        return volumeOf(mapSirenSecurityLevel2SirenVolume, 3);
    case SIREN_TYPE_PERIMETER:
        return r->sirens_siren_wylSound_enablePerimeterSound != 0
                   ? volumeOf(mapSirenPerimeterLevel2SirenVolume, r->sirens_siren_wylSound_perimeterSound)
                   : volumeOf(mapSirenSecurityLevel2SirenVolume, r->sirens_siren_wylSound_securitySound);
    case SIREN_TYPE_OTHER:
        return volumeOf(mapSirenOtherLevel2SirenVolume, r->sirens_siren_wylSound_entryExitBeeps);
    case SIREN_TYPE_CHIME:
        return volumeOf(mapSirenOtherLevel2SirenVolume, r->sirens_siren_wylSound_chime);
    case SIREN_TYPE_ENTRY_EXIT:
        return volumeOf(mapSirenEntryExitLevel2SirenVolume, r->sirens_siren_wylSound_entryExitBeeps);
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIREN: Illegal eSirenAlarmType = [%d]", sirenType);
        return 0;
    }
}

// Returns the number of bytes written, and the buffer must hold at least kStartPayloadSize. A
// start with duration 180 and delay 30 puts 150 in byte 3. Operation and service mode have no case
// here, so they go out with an empty payload.
uint32_t Siren::FillSirenBuffer(uint8_t *payload, uint8_t subOpCode, uint8_t sirenType, uint16_t startDelay,
                                uint8_t duration)
{
    switch (subOpCode) {
    case kSubStart: {
        putBigEndian16(payload, startDelay);
        payload[2] = sirenType;
        // Seconds of sound: a duration below the delay sounds for none (a
        // wrapped difference would sound for minutes).
        payload[3] = static_cast<uint8_t>(std::clamp<int>(int{duration} - int{startDelay}, 0, 255));
        // One start message carries the settings of local IDs 1 to 4, whichever siren it is
        // addressed to; row 0 is ID 1 because IDs start at 1.
        for (uint8_t row = 0; row < 4; ++row) {
            payload[4 + row] = GetSirenMode(static_cast<uint8_t>(row + 1), sirenType);
            payload[8 + row] = GetSirenSoundLevel(static_cast<uint8_t>(row + 1), sirenType);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIREN: : Siren Number = [%x], SirenMode = [%x], SirenSoundLevel = [%x]",
                       row, payload[4 + row], payload[8 + row]);
        }
        // Only the first 9 bytes of the table are sent; they fill offsets 12 to 20 and complete
        // the 21 bytes.
        std::memcpy(payload + 12, Bells_Array, 9);
        return kStartPayloadSize;
    }
    case kSubStop:
    case kSubResume:
        putBigEndian16(payload, startDelay);
        return 2;
    case kSubPause: {
        // Seconds left of the alarm; an alarm already over pauses for none.
        const int64_t left = static_cast<int64_t>(m_AlarmEndTime) - static_cast<int64_t>(board_time());
        putBigEndian16(payload, static_cast<uint32_t>(std::clamp<int64_t>(left, 0, 0xFFFF)));
        return 2;
    }
    default:
        return 0;
    }
}

// Returns 0 when the message was handed to the retry machine or a chime was skipped, 1 when the
// message could not be built, 2 when a start has no sounding time, and kNotServed for an illegal
// command. The unnamed partition argument has no influence on the result.
int Siren::SendSirenCommandHandler(uint8_t command, uint8_t sirenType, uint16_t startDelay, uint8_t duration,
                                   bool retry, sec_partition)
{
    const uint32_t serial = getFullDeviceSerial();
    const uint8_t subOpCode = GetSubOpCode(command);
    if (subOpCode == 0) {
        // An illegal command (logged by GetSubOpCode) has no message: an
        // empty one would still be retried to a battery-powered siren.
        return kNotServed;
    }
    if (subOpCode == kSubStart) {
        // A delay that uses up the whole duration leaves nothing to sound: duration 10 with delay
        // 10 returns 2. Chime and other sounds are exempt and go out with zero seconds in the
        // payload.
        if (duration <= startDelay && sirenType != SIREN_TYPE_OTHER && sirenType != SIREN_TYPE_CHIME) {
            return 2;
        }
        if (sirenType == SIREN_TYPE_CHIME && vtlutils_isSafetySirenInProgress() != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren %d (type 0x%02X) : Skip chime audio because safety siren in progress.",
                       getRfId(), getDeviceType());
            return 0;
        }
    }
    uint8_t payload[MDL_OVAR_PAYLOAD_MAX] = {};
    const uint32_t length = FillSirenBuffer(payload, subOpCode, sirenType, startDelay, duration);
    mdl_ovar_msg_type message{};
    if (!buildMessage(message, GetOpCode(), subOpCode, retry, true, payload, length)) {
        return 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "SIREN: SendSirenCommand: SubOpCode = [%x], DeviceType = [%x], DeviceId = [%x], SirenType = [%x], "
               "Delay = [%x], Duration = [%x], FullDeviceSN = [%x], LsbDeviceSN = [%x]",
               subOpCode, getDeviceType(), getRfId(), sirenType, startDelay, duration, serial, serial & 0xFF);
    if (!retry) {
        return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message);
    }
    DeviceRfMessageAppRetry *machine = DeviceRfMessageAppRetry::getInstance();
    // A stop cancels a pending start, and a start cancels a pending stop. Otherwise a late retry
    // of the older command could undo the newer one.
    if (command == SIREN_COMMAND_STOP) {
        machine->StopRetrying(retryKey(SIREN_RETRY_START));
    } else if (command == SIREN_COMMAND_START) {
        machine->StopRetrying(retryKey(SIREN_RETRY_STOP));
    }
    machine->StartEventDrivenRetrying(message, retryKey(retryKindOf(command)), nullptr);
    return 0;
}

// Addressed to the siren ID in the request, which is why buildMessage, tied to this object's own
// ID, is not used. The retry key has the start kind, so an ordinary stop for that ID and device
// type cancels it. Alarm times are left untouched.
void Siren::BuildSirenTestCommand(const S_Periphd_SirenTestRequestCmd_tag &request)
{
    uint8_t payload[MDL_OVAR_PAYLOAD_MAX] = {};
    const uint32_t length = FillSirenTestPayload(payload, request.level);
    mdl_ovar_msg_type message{};
    const uint32_t serial = getFullDeviceSerial();
    const uint8_t type = static_cast<uint8_t>(getDeviceType());
    if (m_handler == nullptr ||
        m_handler->deviceRfMessage_FillHeaderMsg2Send(&message, GetOpCode(), kSubStart, m_protocol, request.sirenId,
                                                      type, static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial,
                                                      true, true, length, RF_MSG_TYPE_CMD, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SIREN: header fill failed for the test of siren %d", request.sirenId);
        return;
    }
    std::memcpy(message.payload, payload, length);
    DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(
        message, DeviceRfMessageAppRetry::makeKey(request.sirenId, type, SIREN_RETRY_START), nullptr);
}

// A three-second security sound with strobe, the same in all four rows. The level is written as
// received, without the volume tables, and the bell bytes stay zero.
uint32_t Siren::FillSirenTestPayload(uint8_t *payload, uint8_t level)
{
    std::memset(payload, 0, kStartPayloadSize);
    payload[2] = SIREN_TYPE_SECURITY;
    payload[3] = 3;
    for (uint8_t row = 0; row < 4; ++row) {
        payload[4 + row] = 4;
        payload[8 + row] = level;
    }
    return kStartPayloadSize;
}

// ---- Service mode -------------------------------------------------------------------------------

void Siren::ConstDataHandler(mdl_ovar_msg_type *message)
{
    Device::ConstDataHandler(message);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren::ConstDataHandler");
    // Each such message starts the two hours afresh, even if service mode is already running.
    enterServiceMode();
}

void Siren::enterServiceMode()
{
    updateSirenService(true);
    // The stored time is what initServiceMode later uses to work out how much of the two hours is
    // left.
    vtldb_updateServiceTimestamp(getRfId());
    startTimer(*m_ServiceModeTimer, kServiceModeMs);
}

void Siren::initServiceMode(bool enter)
{
    if (enter) {
        enterServiceMode();
        return;
    }
    // Without the status flag there is nothing to resume, and the timestamp is not looked at.
    if (readStatus()._service == 0) {
        return;
    }
    const sirens_s *r = sirenRecord(getRfId());
    const int64_t stamp = r == nullptr ? 0 : r->sirens_status_service_Timestamp;
    const int64_t elapsed = static_cast<int64_t>(board_time()) - stamp;
    // Only the rest of the period is timed: after 1800 seconds, 5400 remain, or 5400000 ms. An
    // expired period, or a timestamp that is not in the past, for instance after the clock was set
    // back, ends service mode at once.
    if (elapsed > 0 && elapsed < kServiceModeS) {
        startTimer(*m_ServiceModeTimer, static_cast<long>((kServiceModeS - elapsed) * 1000));
    } else {
        updateSirenService(false);
    }
}

// Changes the status flag only; the callers deal with the timer and the radio command.
void Siren::updateSirenService(bool on)
{
    modifyStatus([on](deviceStatus_s &s) { s._service = on ? 1 : 0; });
}

void Siren::startTimer(CTimer<Siren> &timer, long ms)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren::StartTimer");
    // Stopped first so that the new interval replaces a wait already in progress.
    timer.Stop();
    timer.SetTimerType(SINGLE_SHOT);
    timer.SetInterval(ms);
    timer.Start();
}

void Siren::OnTimeOut(void *timerId)
{
    // A timer thread: the siren is used under the registry lock, as the
    // message thread uses it.
    const RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    if (!registry.owns_lock()) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren::OnTimeOut");
    if (timerId == m_ServiceModeTimer->GetTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Service Mode Timer TimeOut");
        // Expiry clears the flag but sends no command to the siren.
        updateSirenService(false);
    }
}
