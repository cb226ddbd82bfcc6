// The partitions of a device and their states, the chime, the security
// command and monitoring events of a device event, and the detection
// reports held back for a partition's entry delay.
#include "BackendReports/BackendReport.h"
#include "DataUpload/DataUpload.h"
#include "DevMgr.h"
#include "DeviceBatteryPosese.h"
#include "KeptDetections.h"
#include "db_PanelConfig.h"
#include "db_RfDetectors.h"
#include "db_RfInputs.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_ignoreLists.h"
#include "shmem_runtimeFlags.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"

#include <algorithm>
#include <list>
#include <mutex>

namespace {

constexpr uint32_t kSessionUnsolicited = 4095;

struct delayedPosese_t {
    sec_partition partition;
    sec_state stateWhenQueued = STATE_DISARM; // the partition's state at the detection
    Device *device;
    DeviceDetectionSrtSrfPoseseType_t kind;
    uint32_t videoScenario = 0;
    uint32_t videoFault = 0;
    uint16_t videoValue = 0;
    uint8_t videoFaultPending = 0;
    uint8_t dataUploadWaiting = 0;
    KeptRecord kept; // released with the report: sent, dropped or merged
    // The taking time of a report due at once that resumed work queued (a
    // kept message worked at a start), which its events carry; 0: they are
    // taken when sent, as every report that waits for an entry delay is.
    int64_t takenAtMs = 0;
};

// Queued by the message thread, sent and removed by the partition timers'
// threads, dropped by a disarm or a device's deletion: one lock over it.
std::mutex g_delayedMutex;
std::list<delayedPosese_t> g_delayed;

// The partition timer of a report due at once: a delay of 1 ms plus the
// 250 ms every report waits. A longer one waits for an entry delay.
constexpr long kReportDueAtOnceMs = 1 + 250;

bool timerRunning(uint32_t partition)
{
    CTimer<DevicePartitionTimerOwner> *t = devicePartitionTimer(partition);
    return t != nullptr && t->GetTimerId() != nullptr;
}

// The partition's reports wait for an entry delay, not only the quarter
// second every report waits.
bool waitsForEntryDelay(uint32_t partition)
{
    return timerRunning(partition) && devicePartitionTimer(partition)->GetInterval() > kReportDueAtOnceMs;
}

// The partition's queued reports are sent when its entry delay ends, and
// built then, as the live ones are: one that resumed work queued does not
// carry its message's taking (the station hears the same alarm with one
// time, with or without a restart between).
void buildAtTheEntryDelaysEnd(uint32_t partition)
{
    std::lock_guard<std::mutex> lock(g_delayedMutex);
    for (delayedPosese_t &r : g_delayed) {
        if (r.partition == partition) {
            r.takenAtMs = 0;
        }
    }
}

// A report due now: sent, unless the certification rule drops it because its
// partition is disarmed by now. Whether it was sent.
bool sendDueReport(DeviceDetectionSrtSrfPoseseType_t kind, Device *device, sec_partition partition)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const uint8_t certification = area == nullptr ? 0 : area->panelParameters.entryExitDeviceAccordingToCertification;
    const sec_state state = partitionState(partition);
    if (certification != 0 && state == STATE_DISARM) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Not sending SrfSrt posese, entryExitDeviceAccordingToCertification=[%d], state=[%d]", certification,
                   state);
        return false;
    }
    BackendReport::getInstance()->SendSrfSrtPoseseHandler(kind, device);
    return true;
}

// The walk of IsOnePartitionNotDisarmed and its kin: an entry in which the
// device is ignored ends it with false.
template <class Pred> bool walk(uint8_t globalId, Pred pred, int zone = -1)
{
    bool found = false;
    for (const devicePartitionInformation_t &e : Device::GetDevicePartitionStateAndId(globalId)) {
        if (zone >= 0 && static_cast<int>(e.zone) != zone) {
            continue;
        }
        if (Device::IsDeviceIgnored(e, globalId)) {
            return false;
        }
        found = found || pred(e);
    }
    return found;
}

void addEntry(std::vector<devicePartitionInformation_t> &out, sec_partition p, uint32_t zone)
{
    devicePartitionInformation_t e;
    e.partition = p;
    e.zone = zone;
    out.push_back(e);
}

void addZone(std::vector<devicePartitionInformation_t> &out, const zoneMode_s &z, uint32_t zone, uint32_t type)
{
    if (z.mode_hours24DirectEntryexitWalkThrough == E_DEVICE_ARM_TYPE_24_HOURS) {
        addEntry(out, PARTITION_24_HOURS, zone);
        return;
    }
    if (z.scenario_perimetral) {
        addEntry(out, PARTITION_PERIMETER, zone);
    }
    if (z.scenario_full) {
        addEntry(out, PARTITION_FULL, zone);
    }
    if (z.scenario_scenario1) {
        addEntry(out, PARTITION_DAY, zone);
    }
    if (z.scenario_scenario2) {
        addEntry(out, PARTITION_NIGHT, zone);
    }
    if (z.scenario_annex) {
        addEntry(out, PARTITION_ANNEX, zone);
    }
    if (type == RF_API_DEV_TYPE_FOG) {
        addEntry(out, PARTITION_FDN, zone);
    }
}

} // namespace

// ---- Partitions of a device --------------------------------------------------------

std::vector<devicePartitionInformation_t> Device::GetDevicePartitionStateAndId(uint8_t globalId)
{
    std::vector<devicePartitionInformation_t> out;
    const shared_memory_s *area = vtldb_getSharedMemory();
    const Devices_s *row = deviceRow(globalId);
    if (area == nullptr || row == nullptr) {
        return out;
    }
    const uint32_t type = row->deviceType;
    const uint8_t localId = row->localId;
    if (globalId == PANEL_GLOBAL_ID || type == RF_API_DEV_TYPE_DANALOCK) {
        return out;
    }
    if (IS_RF_INPUT_GLOBAL_ID(globalId)) {
        const uint32_t kind =
            localId < RFINPUTS_SHMEM_RECORDS ? area->rfInputs[localId].rfInputs_common_inputDeviceType : 0;
        if (kind >= 2 && kind <= 4) {
            addEntry(out, PARTITION_SAFETY, 0);
        } else if (kind == 5) {
            addEntry(out, PARTITION_FDN, 0);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "rfInputs.inputDeviceType(%d) for rfInputs[%d] is not implemented.", kind,
                       localId);
        }
    } else if (IS_RF_DETECTOR_GLOBAL_ID(globalId)) {
        const rfdetectors_tbl_t &d = area->detectors[globalId - RFDETECTORS_GLOBAL_ID_OFFSET];
        const bool first = d.rfDetectors_magnetParams_magnet != 0;
        const bool second = d.rfDetectors_magnetParams_shock != 0;
        if (first || !second) {
            addZone(out, d.zoneMode, 0, type);
        }
        if (second) {
            addZone(out, d.zoneMode2, 1, type);
        }
        if (type == RF_API_DEV_TYPE_Z9 && d.zoneMode.mode_type == 5) {
            addEntry(out, PARTITION_FDN, 0);
            addEntry(out, PARTITION_PERIMETER, 0);
        }
    } else if (IS_KEYFOB_GLOBAL_ID(globalId) || IS_TAG_READER_GLOBAL_ID(globalId) || IS_SIREN_GLOBAL_ID(globalId)) {
        addEntry(out, PARTITION_FDN, 0);
        if (type == RF_API_DEV_TYPE_GAV || type == RF_API_DEV_TYPE_TRKPD) {
            addEntry(out, PARTITION_PERIMETER, 0);
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "device with Global ID %d is not related to any partition.", globalId);
    }
    for (devicePartitionInformation_t &e : out) {
        const partitioninfo_tbl_t *r = partitionRecord(e.partition);
        if (r != nullptr) {
            e.state = static_cast<sec_state>(r->state);
            e.word4 = r->armForced;
        }
    }
    return out;
}

bool Device::IsDeviceInPartition(sec_partition partition, uint8_t globalId)
{
    for (const devicePartitionInformation_t &e : GetDevicePartitionStateAndId(globalId)) {
        if (e.partition == partition) {
            return true;
        }
    }
    return false;
}

bool Device::IsOnePartitionInArm(uint8_t globalId)
{
    for (const devicePartitionInformation_t &e : GetDevicePartitionStateAndId(globalId)) {
        if (e.state == STATE_ARM) {
            return true;
        }
    }
    return false;
}

bool Device::IsOnePartitionInAlarm(uint8_t globalId)
{
    for (const devicePartitionInformation_t &e : GetDevicePartitionStateAndId(globalId)) {
        if (e.state == STATE_ALARM) {
            return true;
        }
    }
    return false;
}

bool Device::IsOnePartitionNotDisarmed(uint8_t globalId)
{
    return walk(globalId, [](const devicePartitionInformation_t &e) { return e.state != STATE_DISARM; });
}

bool Device::IsOnePartitionInEntry(uint8_t globalId)
{
    return walk(globalId, [](const devicePartitionInformation_t &e) { return e.state == STATE_ENTRY_TIME; });
}

bool Device::Zone1IsOnePartitionNotDisarmed(uint8_t globalId)
{
    return walk(
        globalId, [](const devicePartitionInformation_t &e) { return e.state != STATE_DISARM; }, 0);
}

bool Device::Zone2IsOnePartitionNotDisarmed(uint8_t globalId)
{
    return walk(
        globalId, [](const devicePartitionInformation_t &e) { return e.state != STATE_DISARM; }, 1);
}

bool Device::IsDeviceIgnored(const devicePartitionInformation_t &entry, uint8_t globalId)
{
    return entry.zone == 0 && vtldb_isDeviceIgnored(entry.partition, globalId) != 0;
}

bool Device::isInNotDisarmedPartition()
{
    return IsOnePartitionNotDisarmed(getGlobalId());
}

// ---- Security command and monitoring events of an event ------------------------------

sec_cmd Device::secType2SecEvent(DEVICE_ARM_TYPE_E armType)
{
    switch (armType) {
    case E_DEVICE_ARM_TYPE_24_HOURS:
        return SEC_DETECTION_24_HOURS_EVENT;
    case E_DEVICE_ARM_TYPE_ENTRY_EXIT:
        return SEC_DETECTION_WITH_ENTRY_TIME_EVENT;
    case E_DEVICE_ARM_TYPE_IMMEDIATE:
        return SEC_DETECTION_IMMEDIATE_EVENT;
    case E_DEVICE_ARM_TYPE_WALK_THROUGH:
        return SEC_DETECTION_WALK_THROUGH_EVENT;
    default:
        return MAX_SEC_CMD;
    }
}

sec_cmd Device::ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event)
{
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
    case PULSE_ALARM_1_EVENT:
    case PULSE_ALARM_2_EVENT:
    case INFO_SHOCK_EVENT:
        return secType2SecEvent(getDeviceArmType());
    case BACK_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
        return SEC_TAMPER_EVENT;
    default:
        return ConvertDeviceEventSpecificToSecurityEvent(event);
    }
}

int Device::isThisSecurityEventDevicePartionsLoop(dev_mgmt_ovar_events_enum event)
{
    const sec_cmd command = ConvertDeviceEventToSecurityEvent(event);
    for (devicePartitionInformation_t &e : GetDevicePartitionStateAndId(getGlobalId())) {
        DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_NONE;
        if (IsThisSecurityEvent(command, event, e, kind)) {
            return 1;
        }
    }
    return 0;
}

void Device::DeviceSpecificEventHandler(dev_mgmt_ovar_events_enum event, bool isSecurityEvent, mdl_ovar_msg_type *)
{
    if (vtlutils_isZoneBypassed(getGlobalId(), 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device [%d] is bypassed", getGlobalId());
        return;
    }
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
    case PULSE_ALARM_1_EVENT:
        chimeHandler(event, isSecurityEvent);
        Alarm1Handler(IsOnePartitionNotDisarmed(getGlobalId()));
        break;
    case PULSE_ALARM_2_EVENT:
        chimeHandler(event, isSecurityEvent);
        Alarm2Handler(IsOnePartitionNotDisarmed(getGlobalId()));
        break;
    case BACK_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
        vtldb_updateWinOnTimeStampOnEvent(1);
        break;
    default:
        break;
    }
}

bool Device::SendSecurityEventPosese(dev_mgmt_ovar_events_enum event)
{
    const uint8_t globalId = getGlobalId();
    const bool bypassed = vtlutils_isZoneBypassed(globalId, 0) && vtlutils_isZoneBypassed(globalId, 1);
    const uint32_t type = getDeviceType();
    deviceBatteryPoseseHDL &battery = deviceBatteryPoseseHDL::getInstance();
    switch (event) {
    case BACK_TAMPER_OPEN_EVENT:
        if (!bypassed) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESE BACK_TAMPER_OPEN_EVENT");
            MESSENGER_SendTTSEvent(globalId, GetBackTamperNumber(), 0, kSessionUnsolicited);
            MESSENGER_SendINIEvent(kSessionUnsolicited, 1);
        }
        break;
    case BACK_TAMPER_CLOSE_EVENT:
        if (!bypassed) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESE BACK_TAMPER_CLOSE_EVENT");
            MESSENGER_SendTTSEvent(globalId, GetBackTamperNumber(), 1, kSessionUnsolicited);
        }
        break;
    case FRONT_TAMPER_OPEN_EVENT:
        if (!bypassed) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESE FRONT_TAMPER_OPEN_EVENT");
            MESSENGER_SendTTSEvent(globalId, GetFrontTamperNumber(), 0, kSessionUnsolicited);
            if (type != RF_API_DEV_TYPE_JY2 && type != RF_API_DEV_TYPE_JY5) {
                MESSENGER_SendINIEvent(kSessionUnsolicited, 1);
            }
        }
        break;
    case FRONT_TAMPER_CLOSE_EVENT:
        if (!bypassed) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESE FRONT_TAMPER_CLOSE_EVENT");
            MESSENGER_SendTTSEvent(globalId, GetFrontTamperNumber(), 1, kSessionUnsolicited);
        }
        break;
    case LOW_BAT_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LOW_BAT_EVENT detected");
        battery.addPosese(globalId, deviceBatteryPoseseHDL::kTlb, 0);
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
        break;
    case DEAD_BAT_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DEAD_BAT_EVENT detected");
        battery.addPosese(globalId, deviceBatteryPoseseHDL::kTeb, 0);
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
        break;
    case LOW_BAT_RESTORE_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LOW_BAT_RESTORE_EVENT detected");
        battery.addPosese(globalId, deviceBatteryPoseseHDL::kTlb, 1);
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
        break;
    case DEAD_BAT_RESTORE_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DEAD_BAT_RESTORE_EVENT detected");
        battery.addPosese(globalId, deviceBatteryPoseseHDL::kTeb, 1);
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
        break;
    default:
        if (!SendSecuritySpecificEventPosese(event, bypassed)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unsupported posese for event %x", event);
        }
        break;
    }
    return true;
}

// ---- Chime --------------------------------------------------------------------------

void Device::chimeHandler(dev_mgmt_ovar_events_enum event, bool isSecurityEvent)
{
    const uint8_t globalId = getGlobalId();
    const uint32_t type = getDeviceType();
    const rfdetectors_tbl_t *record = detectorRecord(m_rfId);
    if (m_groupOffset != RFDETECTORS_GLOBAL_ID_OFFSET || vtldb_IsChimeEnabled() == 0 || record == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No chime for device %d (type 0x%02x). Chime feature disabled", globalId, type);
        return;
    }
    const rfdetectors_tbl_t &d = *record;
    if (event == PULSE_ALARM_1_EVENT && (type == RF_API_DEV_TYPE_TRUX || type == RF_API_DEV_TYPE_Z9)) {
        if (d.zoneMode2.mode_chime == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No chime for device %d (type 0x%02x). Chime option disabled in z2",
                       globalId, type);
            return;
        }
    } else if (d.zoneMode.mode_chime == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No chime for device %d (type 0x%02x). Chime option disabled in z1", globalId,
                   type);
        return;
    }
    for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
        const partitioninfo_tbl_t *r = partitionRecord(p);
        if (r == nullptr) {
            continue;
        }
        if (r->state == STATE_ALARM || r->state == STATE_EXIT_TIME || r->state == STATE_ENTRY_TIME ||
            r->armedAfterAlarm != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Device %d (type 0x%02x) can't chime now : partition %s is state %s or ArmAfterAlarm (%d).",
                       globalId, type, stringFromSec_partition(p), stringFromSec_state(r->state), r->armedAfterAlarm);
            return;
        }
    }
    for (const devicePartitionInformation_t &e : GetDevicePartitionStateAndId(globalId)) {
        if (e.partition == PARTITION_FULL || e.partition == PARTITION_DAY || e.partition == PARTITION_NIGHT) {
            if (partitionState(PARTITION_FDN) != STATE_DISARM) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                           "Device %d (type 0x%02x) can't chime now : device in partition %s but it is not Disarmed",
                           globalId, type, stringFromSec_partition(e.partition));
                return;
            }
        } else if (e.partition == PARTITION_PERIMETER || e.partition == PARTITION_ANNEX) {
            if (partitionState(PARTITION_FDN) != STATE_DISARM || partitionState(PARTITION_PERIMETER) != STATE_DISARM) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                           "Device %d (type 0x%02x) can't chime now : device in partition %s but FDN or Perimeter is "
                           "not Disarmed",
                           globalId, type, stringFromSec_partition(e.partition));
                return;
            }
        }
    }
    if (isSecurityEvent) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No chime for device %d (type 0x%02x). [%s] is a security event", globalId,
                   type, getDeviceEventName(event));
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send Chime Device id [%d] Type [0x%02x] Event [%s]", globalId, type,
               getDeviceEventName(event));
    publishFrontd(FRONTD_INDICATION, FRONTD_INDICATION_CHIME);
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), 0, MOD_NAME, PERIPHD_ALL_SIRENS_COMMAND,
                                TOPIC_DEVICE_MANAGER, nullptr) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device: Send Chime to All Sirens MQTT failed\r\n");
    }
}

// ---- Delayed detection reports ----------------------------------------------------------

int Device::DetectionSrfSrtPoseseHandler(dev_mgmt_ovar_events_enum, devicePartitionInformation_t &entry,
                                         sec_cmd command, DeviceDetectionSrtSrfPoseseType_t kind)
{
    entry.state = partitionState(entry.partition);
    if (command == SEC_DETECTION_WITH_ENTRY_TIME_EVENT && entry.state == STATE_EXIT_TIME) {
        return 0;
    }
    if (command == SEC_DETECTION_WALK_THROUGH_EVENT && entry.state == STATE_EXIT_TIME) {
        pendingDetectionKind = kind;
        return 0;
    }
    if (kind == DEVICE_DETECTION_NONE) {
        return 0;
    }
    // Kept until it is sent or dropped: a periphd ended meanwhile finds it.
    KeptRecord keptReport = kept::report(getGlobalId(), entry.partition, entry.state, kind);
    const kept::Ref keptRef = keptReport.ref();
    {
        std::lock_guard<std::mutex> lock(g_delayedMutex);
        if (kind == DEVICE_DETECTION_SRT_2 || kind == DEVICE_DETECTION_SRT_3) {
            auto same = [&](DeviceDetectionSrtSrfPoseseType_t k) {
                for (auto it = g_delayed.begin(); it != g_delayed.end(); ++it) {
                    if (it->partition == entry.partition && it->device == this && it->kind == k) {
                        return it;
                    }
                }
                return g_delayed.end();
            };
            auto eight = same(DEVICE_DETECTION_SRT_3);
            auto four = same(DEVICE_DETECTION_SRT_2);
            if (eight != g_delayed.end() && four != g_delayed.end()) {
                g_delayed.erase(eight);
                g_delayed.erase(four);
            }
        }
        delayedPosese_t report;
        report.partition = entry.partition;
        report.stateWhenQueued = entry.state;
        report.device = this;
        report.kind = kind;
        report.kept = std::move(keptReport);
        report.takenAtMs = msgkit::TakingTime::current();
        g_delayed.push_back(std::move(report));
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Delay a new posese SRT/SRF : Device ID [%d] Type [0x%02X] Partition [%s] Type [%d]", m_rfId,
               getDeviceType(), stringFromSec_partition(entry.partition), kind);
    startPartitionTimerFor(entry, command);
    // What the report waits for tells a periphd started again what to do
    // with it: send it at once, or wait for the rest of the entry delay
    // (see resumeKeptReport).
    if (waitsForEntryDelay(entry.partition)) {
        kept::markWaitingForEntryDelay(keptRef);
        buildAtTheEntryDelaysEnd(entry.partition);
    }
    return 1;
}

void Device::startPartitionTimerFor(const devicePartitionInformation_t &entry, sec_cmd command)
{
    CTimer<DevicePartitionTimerOwner> *timer = devicePartitionTimer(entry.partition);
    if (timer == nullptr) {
        return;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    const bool certification = area != nullptr && area->panelParameters.entryExitDeviceAccordingToCertification != 0;
    if (timerRunning(entry.partition)) {
        if (!certification) {
            const bool restart = entry.state == STATE_ENTRY_TIME && command == SEC_DETECTION_IMMEDIATE_EVENT;
            if (entry.state != STATE_ALARM && !restart) {
                return;
            }
        } else if (entry.state != STATE_ALARM || command == SEC_DETECTION_IMMEDIATE_EVENT) {
            return;
        }
    }
    uint32_t delay = 1;
    if ((command == SEC_DETECTION_WITH_ENTRY_TIME_EVENT && entry.state != STATE_ALARM) ||
        (command == SEC_DETECTION_WALK_THROUGH_EVENT &&
         (entry.state == STATE_ENTRY_TIME || entry.state == STATE_EXIT_TIME))) {
        delay = getPartitonEntryTime(entry.partition);
        // Events worked again at a start, of a message a periphd ended before
        // it had let go of: where the partition's delay already runs, it
        // started with that message's work (or before), so the report waits
        // for what is left of it, as a resumed report does, not a whole delay
        // from now.
        const int64_t since = kept::msSinceWorkedMessage();
        if (entry.state == STATE_ENTRY_TIME && since > 0) {
            const int64_t rest = std::max<int64_t>(2, static_cast<int64_t>(delay) - since);
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "The detection report in part %s waits for the rest of its entry delay (%lld ms): its "
                       "message was taken %lld ms ago",
                       stringFromSec_partition(entry.partition), static_cast<long long>(rest),
                       static_cast<long long>(since));
            delay = static_cast<uint32_t>(rest);
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "posese delayedTime  = %d", delay);
    DevMgr::getInstance().AddIgcSender(entry.partition);
    timer->Start(static_cast<long>(delay) + 250);
}

// Sends the queued reports of a partition (with the certification flag, a
// partition disarmed by now drops them): whether one was sent.
int Device::sendQueuedReports(uint32_t partition)
{
    int sent = 0;
    std::lock_guard<std::mutex> lock(g_delayedMutex);
    for (auto it = g_delayed.begin(); it != g_delayed.end();) {
        if (it->partition != partition) {
            ++it;
            continue;
        }
        const msgkit::TakingTime taking(it->takenAtMs);
        if (sendDueReport(it->kind, it->device, it->partition)) {
            if (it->videoFaultPending != 0) {
                MESSENGER_SendVCFEvent(it->device->getGlobalId(), it->videoScenario, it->videoFault, it->videoValue);
            }
            if (it->dataUploadWaiting != 0) {
                DataUpload::getInstance()->SendUpdateBackendToDataUpload();
            }
            sent = 1;
        }
        it = g_delayed.erase(it);
    }
    return sent;
}

void Device::partitionTimerExpired(void *timerId)
{
    uint32_t partition = MAX_PARTITION_ID;
    for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
        CTimer<DevicePartitionTimerOwner> *t = devicePartitionTimer(p);
        if (t != nullptr && t->GetTimerId() == timerId) {
            partition = p;
            break;
        }
    }
    // The fired timer stops before the queue is read. A report queued while
    // this expiry runs starts the timer again, and that new timer must stay
    // armed to send it: stopped after the read, the report would wait for
    // the next detection of the partition, or for periphd's stop.
    if (partition == MAX_PARTITION_ID || !devicePartitionTimer(partition)->StopIfCurrent()) {
        return;
    }
    DevMgr::getInstance().CheckSendIgcMessage(partition, sendQueuedReports(partition));
}

void Device::settleDelayedReportsAtStop()
{
    for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
        bool queued = false;
        {
            std::lock_guard<std::mutex> lock(g_delayedMutex);
            for (const delayedPosese_t &r : g_delayed) {
                queued = queued || r.partition == p;
            }
        }
        if (!queued) {
            continue;
        }
        // Stopped first: an expiry that already runs sends what it took; no
        // later one starts.
        CTimer<DevicePartitionTimerOwner> *timer = devicePartitionTimer(p);
        const bool entryDelay = waitsForEntryDelay(p);
        if (timer != nullptr) {
            timer->Stop();
        }
        if (!entryDelay) {
            DevMgr::getInstance().CheckSendIgcMessage(p, sendQueuedReports(p));
            continue;
        }
        // A disarm within the entry delay would have cancelled the report
        // (and the guard-code report it holds): it is not sent early. Its
        // kept record stays for the next start, which waits for the rest of
        // the delay.
        {
            std::lock_guard<std::mutex> lock(g_delayedMutex);
            for (auto it = g_delayed.begin(); it != g_delayed.end();) {
                if (it->partition != p) {
                    ++it;
                    continue;
                }
                if (it->kept.sequence() != 0) {
                    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                               "Kept the detection report (code %d) of device glob %d in part %s for the next start: "
                               "periphd stopped during the entry delay",
                               it->kind, it->device->getGlobalId(), stringFromSec_partition(p));
                    it->kept.leave();
                } else {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                               "Lost the detection report (code %d) of device glob %d (RF id %d, type 0x%02X) in part "
                               "%s: periphd stopped during the entry delay",
                               it->kind, it->device->getGlobalId(), it->device->getRfId(),
                               it->device->getDeviceType(), stringFromSec_partition(p));
                }
                it = g_delayed.erase(it);
            }
        }
        if (DevMgr::getInstance().IgcReportHeld(p)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Lost the guard-code report held for part %s: periphd stopped during the entry delay",
                       stringFromSec_partition(p));
        }
        DevMgr::getInstance().DeleteIgcSender(p);
    }
}

void Device::resumeKeptReport(Device *device, sec_partition partition, DeviceDetectionSrtSrfPoseseType_t kind,
                              bool waitedForEntryDelay, KeptRecord record)
{
    if (!waitedForEntryDelay) {
        // Due within its quarter second: sent now, as at a stop.
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Sending the detection report (code %d) of device glob %d in part %s that periphd kept when it "
                   "ended",
                   kind, device->getGlobalId(), stringFromSec_partition(partition));
        sendDueReport(kind, device, partition);
        return;
    }
    // It waited for the partition's entry delay, which went on meanwhile:
    // what the shared area shows of the partition tells how it ended. A
    // disarm since the detection cancelled it, as a disarm within the delay
    // does; a delay still running is waited for to its end, which is at most
    // the whole delay after the detection (it started with the detection or
    // before); one that ended without a disarm ended in an alarm. The time
    // since the detection is the board's monotonic time: a clock set while
    // periphd was down moves neither the delay's end nor the report.
    const partitioninfo_tbl_t *row = partitionRecord(partition);
    const sec_state state = partitionState(partition);
    const int64_t takenAtMs = record.takenAtMs();
    const bool disarmedSince = row != nullptr && row->lastDisarmTimestamp != 0 &&
                               static_cast<int64_t>(row->lastDisarmTimestamp) >= takenAtMs / 1000;
    if (state == STATE_DISARM || disarmedSince) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Dropped the detection report (code %d) of device glob %d in part %s that periphd kept when it "
                   "ended: the part was disarmed within its entry delay",
                   kind, device->getGlobalId(), stringFromSec_partition(partition));
        return;
    }
    const int64_t now = msgkit::TakingTime::now();
    const int64_t sinceKeptMs = record.msSinceKept();
    const int64_t elapsed = sinceKeptMs >= 0 ? sinceKeptMs : now - takenAtMs; // an older record: real time
    // Its partition timer ends the delay and its quarter second after the detection.
    const int64_t untilTheEnd = static_cast<int64_t>(getPartitonEntryTime(partition)) + 250 - elapsed;
    CTimer<DevicePartitionTimerOwner> *timer = devicePartitionTimer(partition);
    if (state != STATE_ENTRY_TIME || timer == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Sending the detection report (code %d) of device glob %d in part %s that periphd kept when it "
                   "ended: its entry delay ended in part state %s",
                   kind, device->getGlobalId(), stringFromSec_partition(partition), stringFromSec_state(state));
        // Built as its timer's end would have built it (now, if that is
        // still to come).
        const msgkit::TakingTime atTheEnd(untilTheEnd < 0 ? now + untilTheEnd : 0);
        sendDueReport(kind, device, partition);
        return;
    }
    const int64_t rest = std::max<int64_t>(2, untilTheEnd - 250);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "Holding the detection report (code %d) of device glob %d in part %s that periphd kept when it ended "
               "for the rest of its entry delay (%lld ms)",
               kind, device->getGlobalId(), stringFromSec_partition(partition), static_cast<long long>(rest));
    record.resumed(); // held again: a stop or a kill keeps it as before
    {
        std::lock_guard<std::mutex> lock(g_delayedMutex);
        delayedPosese_t report;
        report.partition = partition;
        report.stateWhenQueued = STATE_ENTRY_TIME;
        report.device = device;
        report.kind = kind;
        report.kept = std::move(record);
        g_delayed.push_back(std::move(report)); // built when its timer ends, as a live one
    }
    if (!timerRunning(partition)) {
        DevMgr::getInstance().AddIgcSender(partition);
        timer->Start(static_cast<long>(rest) + 250);
    }
}

void Device::StopTimerAndCleanDelayedPosesesForPartition(sec_partition partition)
{
    DevMgr::getInstance().DeleteIgcSender(partition);
    CTimer<DevicePartitionTimerOwner> *timer = devicePartitionTimer(partition);
    if (timer != nullptr && timer->GetState() != CTIMER_STOPPED) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Stop sending SRF SRT Posese for partition %d because it was disarmed",
                   partition);
        timer->Stop();
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "clean the delayed posese list for partition %d", partition);
    std::lock_guard<std::mutex> lock(g_delayedMutex);
    for (auto it = g_delayed.begin(); it != g_delayed.end();) {
        if (it->partition != partition) {
            ++it;
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cleaned 1 remaining posese (code %d) for device glob %d. in part %s", it->kind,
                   it->device->getGlobalId(), stringFromSec_partition(partition));
        it = g_delayed.erase(it);
    }
}

void Device::CleanDelayedPosesesOfTheExitTime(sec_partition partition)
{
    DevMgr::getInstance().DeleteIgcSender(partition);
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(g_delayedMutex);
        for (auto it = g_delayed.begin(); it != g_delayed.end();) {
            if (it->partition != partition) {
                ++it;
                continue;
            }
            if (it->stateWhenQueued == STATE_ARM || it->stateWhenQueued == STATE_ALARM) {
                // Detected while armed: an alarm, whose arm notice reached us
                // after its detection. Its report must still leave.
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Kept the posese (code %d) of device glob %d detected while %s armed",
                           it->kind, it->device->getGlobalId(), stringFromSec_partition(partition));
                kept = true;
                ++it;
                continue;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cleaned 1 remaining posese (code %d) for device glob %d. in part %s",
                       it->kind, it->device->getGlobalId(), stringFromSec_partition(partition));
            it = g_delayed.erase(it);
        }
    }
    CTimer<DevicePartitionTimerOwner> *timer = devicePartitionTimer(partition);
    if (!kept && timer != nullptr && timer->GetState() != CTIMER_STOPPED) {
        timer->Stop();
    }
}

bool Device::delayedDataUploadHandler(uint8_t cameraRfId)
{
    bool marked = false;
    std::lock_guard<std::mutex> lock(g_delayedMutex);
    for (delayedPosese_t &r : g_delayed) {
        if (timerRunning(r.partition) && r.device->getRfId() == cameraRfId &&
            r.device->getGroupOffset() == RFDETECTORS_GLOBAL_ID_OFFSET) {
            r.dataUploadWaiting = 1;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Delay a new data upload : Camera ID [%d] Partition [%s] DU [%p]",
                       cameraRfId, stringFromSec_partition(r.partition),
                       static_cast<void *>(DataUpload::getInstance()));
            marked = true;
        }
    }
    return marked;
}

void Device::delayedVcfPoseseHandler(uint8_t globalId, uint32_t scenario, uint32_t fault, uint16_t value)
{
    if (scenario == 2) {
        bool taken = false;
        std::lock_guard<std::mutex> lock(g_delayedMutex);
        for (delayedPosese_t &r : g_delayed) {
            if (r.device->getGlobalId() == globalId && timerRunning(r.partition)) {
                r.videoScenario = scenario;
                r.videoFault = fault;
                r.videoValue = value;
                r.videoFaultPending = 1;
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Delay a new VCF : Glob ID [%d] Partition [%s] Fault [%d]", globalId,
                           stringFromSec_partition(r.partition), fault);
                taken = true;
            }
        }
        if (taken) {
            return;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "new VCF: Glob ID [%d] Scenario [%d] Fault [%d]", globalId, scenario, fault);
    MESSENGER_SendVCFEvent(globalId, scenario, fault, value);
}

std::vector<Device::QueuedReport> Device::queuedReports()
{
    std::vector<QueuedReport> out;
    std::lock_guard<std::mutex> lock(g_delayedMutex);
    for (const delayedPosese_t &r : g_delayed) {
        out.push_back(QueuedReport{r.partition, r.device->getGlobalId(), r.kind});
    }
    return out;
}

void Device::forgetDelayedReports(const Device *device)
{
    std::lock_guard<std::mutex> lock(g_delayedMutex);
    g_delayed.remove_if([device](const delayedPosese_t &r) { return r.device == device; });
}
