/*
 * Turns partition changes and resume requests into siren commands for the Ovar1 indoor siren. The
 * entry, exit and alarm handlers first give way to a running safety siren. The beep handlers then
 * note when the sound will end and pass a START to SendSirenCommandHandler, while alarms go on to
 * the base class. Those end times, compared with board_time(), later decide whether a new alarm
 * has to stop the siren first and how many seconds a resume still has to play.
 */
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "ExtRFMsgHandler.h"
#include "board_seams.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "outputs/Siren.h"
#include "shmem.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlutils_panelstate.h"

#include <algorithm>

Wyl::Wyl(uint8_t rfId) : Wyl(rfId, new OVAR1Handler(), MDL_OVAR1)
{
    SetIsWorDevice(true);
    m_builder = WylRfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar1RsuStateSystem(this);
    m_imagePath = "/customapps/versions/wyl/Wyl.vtl";
    m_rsuTarget = 13;
}

// Common part of both Wyl models. The old-firmware model calls this constructor directly, so the
// builder, RSU context, image path and RSU target set by the public constructor are not applied to
// it here.
Wyl::Wyl(uint8_t rfId, ExtRFMsgHandler *handler, mdl_ovar_protocol_enum protocol) : Siren(rfId)
{
    m_handler = handler;
    m_protocol = protocol;
    m_groupOffset = SIRENS_GLOBAL_ID_OFFSET;
    setBitOpen(DEVICE_STATE_IS_OPEN);
    // The Wyl's stored tamper is its front tamper (the family's rule).
    bool tampered = false;
    // The callback only reads the flag and copies it out, so the refresh is published after
    // modifyStatus has returned.
    modifyStatus([&](deviceStatus_s &s) { tampered = s._isTampered != 0; });
    if (tampered) {
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
    }
}

uint8_t Wyl::SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event)
{
    switch (event) {
    case BACK_TAMPER_OPEN_EVENT:
    case BACK_TAMPER_CLOSE_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_CLOSE_EVENT:
        return m_handler == nullptr ? 0 : m_handler->SetRsuOpenRxTime4HsMsg(this, event);
    default:
        return 0;
    }
}

// Sets kind before the first return, so the caller gets DEVICE_DETECTION_NONE on every path.
// Closing a tamper is not a security event here.
bool Wyl::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                              DeviceDetectionSrtSrfPoseseType_t &kind)
{
    kind = DEVICE_DETECTION_NONE;
    if (command == MAX_SEC_CMD) {
        return false;
    }
    // A 24-hour detection counts in every partition state, disarmed included, so it is tested
    // before the state is looked at.
    if (command == SEC_DETECTION_24_HOURS_EVENT) {
        return true;
    }
    if (event == BACK_TAMPER_OPEN_EVENT || event == FRONT_TAMPER_OPEN_EVENT) {
        return info.state != STATE_DISARM;
    }
    return false;
}

// Only the front tamper changes the stored tamper bit. Back tamper events reach the system log and
// leave the status as it was.
void Wyl::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    if (event == FRONT_TAMPER_OPEN_EVENT) {
        setBitTamper(DEVICE_TAMPER_IS_OPEN);
    } else if (event == FRONT_TAMPER_CLOSE_EVENT) {
        setBitTamper(DEVICE_TAMPER_IS_CLOSE);
    }
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
}

// The strobe alone is enough: a perimeter alarm with its sound switched off but strobes on still
// returns true. The perimeter has its own sound switch, so enableSound does not count for it.
bool Wyl::IsSirenAlarmEnable(sec_partition partition)
{
    if (partition == MAX_PARTITION_ID) {
        return false;
    }
    const sirens_s *r = sirenRecord(getRfId());
    if (r == nullptr) {
        return false;
    }
    const uint8_t sound =
        partition == PARTITION_PERIMETER ? r->sirens_siren_wylSound_enablePerimeterSound : r->sirens_siren_enableSound;
    return sound != 0 || r->sirens_siren_enableFlashLightsStrobes != 0;
}

void Wyl::EntryHandler(sec_partition partition, uint32_t, int)
{
    if (vtlutils_isSafetySirenInProgress() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren %d (type 0x%02X) : Skip entry beeps for %s because safety siren in progress.",
                   getRfId(), getDeviceType(), stringFromSec_partition(partition));
        return;
    }
    const shared_memory_s *a = area();
    uint8_t beeps = 0;
    switch (partition) {
    case PARTITION_FULL:
    case PARTITION_PERIMETER:
        // The duration travels as one byte, so only the low byte of the setting is kept; settings
        // have to stay within 255 seconds.
        beeps = a == nullptr ? 0 : static_cast<uint8_t>(a->timerDelay.timerDelay_entryTimer & 0xFF);
        break;
    case PARTITION_DAY:
    case PARTITION_NIGHT:
    case PARTITION_ANNEX:
        beeps = a == nullptr ? 0 : static_cast<uint8_t>(a->timerDelay.timerDelay_partArmEntryTimer & 0xFF);
        break;
    // Unlike the default case, these partitions do not return: the end time becomes now and a
    // START of 0 seconds is still handed on.
    case PARTITION_24_HOURS:
    case PARTITION_SAFETY:
    case PARTITION_PANIC:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wyl: SirenDuration = 0: Illegal ENTRY partition_id = [%d]", partition);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wyl: EntryHandler Don't Send Siren Command: Illegal partition_id = [%d]",
                   partition);
        return;
    }
    // AlarmHandler reads this for perimeter alarms. With 30 beeps from time 1000 the end is 1030:
    // a perimeter alarm at 1010 stops the beeps first, one at 1030 does not.
    m_EntryExitEndTime = board_time() + beeps;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WYL: start ENTRY beep for %s for %d sec", stringFromSec_partition(partition),
               beeps);
    SendSirenCommandHandler(SIREN_COMMAND_START, SIREN_TYPE_ENTRY_EXIT, 0, beeps, true, partition);
}

void Wyl::ExitHandler(sec_partition partition, uint32_t, int exitTime)
{
    if (vtlutils_isSafetySirenInProgress() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren %d (type 0x%02X) : Skip exit beeps for %s because safety siren in progress.",
                   getRfId(), getDeviceType(), stringFromSec_partition(partition));
        return;
    }
    // The old protocol tells exit beeps from entry beeps, so it needs a siren type of its own.
    const uint8_t type = m_protocol == MDL_OVAR1_OLD ? SIREN_TYPE_OLD_EXIT_BEEPS : SIREN_TYPE_ENTRY_EXIT;
    uint8_t beeps = 0;
    // Relies on the order of the partition enum: values up to PARTITION_ANNEX take the exit time,
    // those up to PARTITION_PANIC go on with 0 seconds, and higher ones send nothing.
    if (partition <= PARTITION_ANNEX) {
        beeps = static_cast<uint8_t>(exitTime & 0xFF);
    } else if (partition <= PARTITION_PANIC) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wyl: SirenDuration = 0: Illegal EXIT partition_id = [%d]", partition);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wyl: ExitHandler Don't Send Siren Command: Illegal partition_id = [%d]",
                   partition);
        return;
    }
    m_EntryExitEndTime = board_time() + beeps;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WYL: start EXIT beep for %s for %d sec", stringFromSec_partition(partition),
               beeps);
    SendSirenCommandHandler(SIREN_COMMAND_START, type, 0, beeps, true, partition);
}

void Wyl::AlarmHandler(sec_partition partition, uint32_t reason, int exitTime)
{
    if (!IsSirenAlarmEnable(partition)) {
        return;
    }
    if (vtlutils_isSafetySirenInProgress() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren %d (type 0x%02X) : Skip alarm for %s because safety siren in progress.",
                   getRfId(), getDeviceType(), stringFromSec_partition(partition));
        return;
    }
    const time_t now = board_time();
    // Beeps count as sounding only for a perimeter alarm. At time 1000 with beeps until 1020 and
    // no alarm running, a perimeter alarm stops the siren first, while a full-partition alarm goes
    // straight to the base handler.
    if (m_AlarmEndTime > now || (partition == PARTITION_PERIMETER && now < m_EntryExitEndTime)) {
        // Still sounding: stop first, the new alarm restarts it.
        m_StartAfterStop = 1;
        DisarmHandler(partition, 4, 0);
    }
    Siren::AlarmHandler(partition, reason, exitTime);
}

// Tries three things in order: the safety siren, then the remembered alarm if its partition is
// still in alarm, then a STOP when nothing is left to play. Without a preceding PAUSE it returns 0
// and sends nothing.
int Wyl::ResumeSirenHandler(const S_Periphd_SirenRequestCmd_tag &request)
{
    if (m_LastCommand != SIREN_COMMAND_PAUSE) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "SIREN: Received command to RESUME, but previouse command was not PAUSE = %d. Ignoring...",
                   m_LastCommand);
        return 0;
    }
    // The call gives the seconds left, not just a flag, so the same value serves as test and as
    // duration.
    const uint32_t safetyLeft = vtlutils_isSafetySirenInProgress();
    if (safetyLeft != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WYL %d : Resuming the Safety siren for %d seconds.", getRfId(), safetyLeft);
        return SendSirenCommandHandler(SIREN_COMMAND_RESUME, SIREN_TYPE_SAFETY, 0, static_cast<uint8_t>(safetyLeft),
                                       true, MAX_PARTITION_ID);
    }
    if (m_AlarmPartition != MAX_PARTITION_ID && partitionState(m_AlarmPartition) == STATE_ALARM) {
        if (!IsSirenAlarmEnable(m_AlarmPartition)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " Siren is not enabled for parition");
            return 0;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren Enable");
        // Signed 64-bit arithmetic lets an end time in the past come out negative. An end of 1180
        // at time 1100 leaves 80 seconds; anything above 255 is capped before the cast, as 300
        // would otherwise wrap to 44.
        const int64_t left = static_cast<int64_t>(m_AlarmEndTime) - static_cast<int64_t>(board_time());
        if (left > 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "VE: SendSirenCommand START Partition = [%x], SirenCommand = [%x], deviceRfId = [%x]",
                       m_AlarmPartition, request.command, getRfId());
            return SendSirenCommandHandler(request.command, static_cast<uint8_t>(m_SirenType), 0,
                                           static_cast<uint8_t>(std::min<int64_t>(left, 255)), true,
                                           m_AlarmPartition);
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Resume was requested but alarm time has ended");
        m_AlarmStartTime = m_AlarmEndTime = board_time();
    }
    const int result =
        SendSirenCommandHandler(SIREN_COMMAND_STOP, request.sirenType, 0, 1, true, MAX_PARTITION_ID);
    // Ending the alarm time now keeps AlarmHandler from taking the stopped siren for a sounding
    // one.
    m_AlarmStartTime = m_AlarmEndTime = board_time();
    return result;
}
