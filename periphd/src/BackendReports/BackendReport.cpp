/*
 * Turns device, battery, panel, clip and firmware-update happenings into outgoing reports for one
 * of two editions. BackendReport::getInstance picks the object, and callers then work through its
 * virtual methods. The Haxp side fills flat records and publishes them over MQTT, or hands values
 * to jsoncommEvents; a failed publish is logged and not retried here. The Qubp side reads devices
 * and the shared memory area and raises MESSENGER events. Its one piece of state in memory is the
 * list of held arm actions, where fillUcuInfo must come before the sendArmUcu that reports an
 * entry or the clearUcuInfo that drops it.
 */
#include "BackendReports/BackendReport.h"

#include "BackendReports/RfStatuses.h"
#include "DevMgr.h"
#include "board_seams.h"
#include "cameras/Cameras.h"
#include "jsoncommEvents.h"
#include "jsonprotocol_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_devices.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"
#include "vtlmqttc.h"

#include <cstring>

namespace {

constexpr uint16_t kSession = 4095;

// Used for log text only. The table has ten entries, so actions 0 to 9 index it and 10 or more
// gives "ERR ENUM" instead of reading past the end.
const char *armActionName(uint32_t action)
{
    static const char *const names[] = {"E_ARM_ACTION_TYPE_NONE",        "E_ARM_ACTION_TYPE_FULL_ARM",
                                        "E_ARM_ACTION_TYPE_PARTIAL_ARM", "E_ARM_ACTION_TYPE_NIGHT_ARM",
                                        "E_ARM_ACTION_TYPE_PERIMETER",   "E_ARM_ACTION_TYPE_ANNEX",
                                        "E_ARM_ACTION_TYPE_DISARM",      "E_ARM_ACTION_TYPE_PANIC",
                                        "E_ARM_ACTION_TYPE_CANCEL",      "E_ARM_ACTION_TYPE_STATUS"};
    return action < sizeof names / sizeof names[0] ? names[action] : "ERR ENUM";
}

// Gates the whole handling of held arm actions. The setting is read from shared memory on each
// call, so a change takes effect at once; without a shared area it counts as off. While it is off,
// filling, sending and clearing all return early, and entries already held stay in the list.
bool certification()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area != nullptr && area->panelParameters.entryExitDeviceAccordingToCertification != 0;
}

} // namespace

BackendReport *BackendReport::getInstance()
{
    // The installed object is looked up on every call rather than cached, so a replacement wins
    // over the edition whenever it is put in place.
    if (BackendReport *installed = Replaceable<BackendReport>::installed()) {
        return installed;
    }
    // Product codename 1 selects the JSON reports; every other value falls through to the
    // monitoring events.
    if (getProductCodename() == 1) {
        return HaxpBackendReports::getInstance();
    }
    return QubpBackendReports::getInstance();
}

HaxpBackendReports *HaxpBackendReports::getInstance()
{
    // Created on the first call, which C++ makes safe between threads, and never deleted, so
    // threads still running at process exit do not meet a destroyed object.
    static HaxpBackendReports *instance = new HaxpBackendReports();
    return instance;
}

namespace {

// Device statuses of the back-end JSON protocol that this edition sends.
constexpr uint32_t kJsonTamperOpen = 2;
constexpr uint32_t kJsonTamperClose = 3;
constexpr uint32_t kJsonLowBattery = 0;
constexpr uint32_t kJsonLowBatteryRestore = 1;
constexpr uint32_t kJsonMotion = 8;
constexpr uint32_t kJsonSecondMotion = 9;
constexpr uint32_t kJsonPulse = 10;
constexpr uint32_t kJsonOpen = 13;
constexpr uint32_t kJsonClose = 14;
constexpr uint32_t kJsonDeadBattery = 18;
constexpr uint32_t kJsonButton = 19;
constexpr uint32_t kJsonShock = 20;
constexpr uint32_t kJsonBatteryRemoved = 21;
constexpr uint32_t kJsonLidOpen = 22;
constexpr uint32_t kJsonLidClose = 23;
// Lies outside the real statuses because 0 cannot mean "none": it is the low-battery status.
constexpr uint32_t kNoJsonStatus = 0xFFFFFFFFu;
// The alarm kind sendAlarmEvent sends. It is not a device status, although it stands beside them.
constexpr uint32_t kAlarmPanic = 5;

// Video types of the back end's clip calls, by capture scenario.
constexpr uint32_t kScenarioPanic = 7;
constexpr uint32_t kScenarioUserVideo = 21;
constexpr uint32_t kScenarioRuleFirst = 22;
constexpr uint32_t kScenarioRuleLast = 24;

// Log text for sendRsuBackendReport. Types 0 to 6 have a name; a larger value gives "unknown"
// rather than an out-of-range read.
const char *rsuStatusName(uint32_t type)
{
    static const char *const names[] = {"DEVICE_RSU_STARTED",  "COMPONENT_STARTED", "COMPONET_FILE_TRANSFER_DONE",
                                        "COMPONENT_ENDED",     "DEVICE_RSU_DONE",   "DEVICE_TYPE_DONE",
                                        "ERROR"};
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

// Common path of the JSON records: the command tells the receiver which layout the bytes have, so
// command, record and length must belong together. Returns the publish result, 0 for success; the
// callers do the logging.
int publishJson(uint16_t command, const void *record, uint32_t length)
{
    return vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), length, MOD_NAME, command, TOPIC_JSONPROTOCOL,
                                   record);
}

} // namespace

// Works in two steps: the event alone gives a general status, then the device type may replace it.
// For example PULSE_ALARM_2_EVENT first gives 10; a Z9 turns that into 9, a NOPV into 8, and a
// QMV_ALT leaves it at 10.
uint32_t HaxpBackendReports::deviceStatusOfEvent(dev_mgmt_ovar_events_enum event, uint32_t deviceType)
{
    uint32_t status = kNoJsonStatus;
    switch (event) {
    case FRONT_TAMPER_OPEN_EVENT:
    case BACK_TAMPER_OPEN_EVENT:
        status = kJsonTamperOpen;
        break;
    case FRONT_TAMPER_CLOSE_EVENT:
    case BACK_TAMPER_CLOSE_EVENT:
        status = kJsonTamperClose;
        break;
    case LOW_BAT_EVENT:
        status = kJsonLowBattery;
        break;
    case LOW_BAT_RESTORE_EVENT:
        status = kJsonLowBatteryRestore;
        break;
    case PULSE_ALARM_1_EVENT:
    case PULSE_ALARM_2_EVENT:
        status = kJsonPulse;
        break;
    case TOGGLE_ALARM_1_OPEN_EVENT:
        status = kJsonOpen;
        break;
    case TOGGLE_ALARM_1_CLOSE_EVENT:
        status = kJsonClose;
        break;
    case DEAD_BAT_EVENT:
        status = kJsonDeadBattery;
        break;
    case INFO_BTN_RELEASE_EVENT:
        status = kJsonButton;
        break;
    case INFO_SHOCK_EVENT:
        status = kJsonShock;
        break;
    default:
        // Leaves before the device types are looked at, so a refinement below can only change a
        // status, never give one to an event that has none here. A new event therefore needs a
        // case in this first switch even if only one device type uses it.
        return kNoJsonStatus;
    }
    switch (deviceType) {
    case RF_API_DEV_TYPE_Z9:
        status = event == PULSE_ALARM_1_EVENT ? kJsonMotion : event == PULSE_ALARM_2_EVENT ? kJsonSecondMotion : status;
        break;
    // The first pulse alarm is not listed, so it keeps the general status 10, while the second
    // pulse and the shock both become motion, 8. The toggle pair changes from open and close, 13
    // and 14, to lid open and lid close, 22 and 23.
    case RF_API_DEV_TYPE_NOPV:
        switch (event) {
        case PULSE_ALARM_2_EVENT:
        case INFO_SHOCK_EVENT:
            status = kJsonMotion;
            break;
        case TOGGLE_ALARM_1_OPEN_EVENT:
            status = kJsonLidOpen;
            break;
        case TOGGLE_ALARM_1_CLOSE_EVENT:
            status = kJsonLidClose;
            break;
        default:
            break;
        }
        break;
    case RF_API_DEV_TYPE_QMV_ALT:
        status = event == PULSE_ALARM_1_EVENT ? kJsonMotion : status;
        break;
    default:
        break;
    }
    return status;
}

// Only answers the question; sendDeviceInfoReport does not call it, so a caller that wants the
// hourly limit must ask first.
bool HaxpBackendReports::SufficentTimeSinceLastDeviceInfoReportToServer(const Device &device) const
{
    constexpr time_t kMinimumSeconds = 3600;
    const time_t last = device.getLastDeviceInfoSentToServerTimestamp();
    const time_t now = board_time();
    // A stored time of 0 means no report yet. Otherwise the full hour must have passed: with a
    // last report at 10000, a call at 13599 is refused (3599 seconds) and one at 13600 is allowed.
    if (last == 0 || now - last >= kMinimumSeconds) {
        return true;
    }
    char text[32] = {};
    struct tm local {};
    localtime_r(&now, &local);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "current time= %s, less than %d minutes have passed since last device info report to server",
               text, static_cast<int>(kMinimumSeconds / 60));
    return false;
}

void HaxpBackendReports::sendDeviceInfoReport(Device *device, uint8_t first, int8_t second, uint8_t third)
{
    if (device == nullptr) {
        return;
    }
    S_Json_DeviceInfo record{};
    record.deviceId = device->getRfId();
    record.deviceType = device->getDeviceType();
    record.info[0] = first;
    // Copies the bit pattern of the signed value into a single byte, so -70 travels as 0xBA and
    // the receiver has to read that byte as signed again.
    std::memcpy(&record.info[1], &second, 1);
    record.info[2] = third;
    if (publishJson(JSON_DEVICE_INFO, &record, sizeof record) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "MQTT message failed to be sent to JSON_PROTOCOL");
    }
    // Reached after a failed publish too. SufficentTimeSinceLastDeviceInfoReportToServer judges by
    // the time kept here.
    device->SetLastDeviceInfoSentToServerTimestamp();
}

// Shared by the event reports and the battery-removed report. The publish result is both logged
// and returned, so a caller can add its own context to the failure.
int HaxpBackendReports::sendDeviceStatusChangedEvent(uint8_t id, uint32_t type, uint32_t status, bool flag,
                                                     bool inAlarm)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Passing deviceStatusChanged to JSON_PROTOCOL (device id [%d] type [0x%x] status [%d])",
               id, type, status);
    S_Json_DeviceStatusChanged record{};
    record.deviceId = id;
    record.deviceType = type;
    // A tag reader's status never carries an alarm.
    record.inAlarm = type == RF_API_DEV_TYPE_TAG_READER ? 0 : inAlarm ? 1 : 0;
    record.flag = flag ? 1 : 0;
    record.deviceStatus = status;
    const int rc = publishJson(JSON_DEVICE_STATUS_CHANGED, &record, sizeof record);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "MQTT message failed to be sent to JSON_PROTOCOL");
    }
    return rc;
}

int HaxpBackendReports::sendSecurityReportByEvent(dev_mgmt_ovar_events_enum event, Device *device)
{
    // Supervision is dropped before the device is even looked at and counts as success, so it
    // never reaches the "unhandled" error below.
    if (event == SUPERVISORY_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ignoring event: '0x%x'", event);
        return 0;
    }
    // An event the device does not want sent also returns 0, so the result alone does not tell a
    // caller that something was published.
    if (device == nullptr || !device->needToSendEventToServer(event)) {
        return 0;
    }
    const uint32_t type = device->getDeviceType();
    const uint32_t status = deviceStatusOfEvent(event, type);
    if (status == kNoJsonStatus) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unhandeled event: '0x%x'", event);
        return VTL_INVALID_PARAMETER;
    }
    // Stored before the publish, so the device keeps the new status even when the message fails.
    // The early returns above leave the previous status in place.
    device->lastJsonDeviceStatus = status;
    const int rc = sendDeviceStatusChangedEvent(device->getRfId(), type, status, false,
                                                Device::IsOnePartitionInAlarm(device->getGlobalId()));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send message to JsonCommProtocol (Event number: '0x%x')", event);
    }
    return rc;
}

void HaxpBackendReports::reportPanelStatusChanged(uint32_t status)
{
    jsoncommEvents::sendPanelStatusChanged(status);
}

// The partition and type arguments are ignored: the alarm goes out for PARTITION_PANIC with the
// panic kind whatever the caller passes.
void HaxpBackendReports::sendAlarmEvent(Device *device, uint32_t, uint32_t)
{
    if (device != nullptr) {
        jsoncommEvents::sendAlarm(device->getRfId(), device->getDeviceType(), PARTITION_PANIC, kAlarmPanic);
    }
}

// The message body is the bare id, one byte, with no record around it.
void HaxpBackendReports::sendDeviceModifiedEvent(uint8_t id)
{
    if (publishJson(JSON_DEVICE_MODIFIED, &id, sizeof id) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "MQTT message failed to be sent to JSON_PROTOCOL");
    }
}

// Sends its status directly, since no event in deviceStatusOfEvent maps to 21. As a result
// lastJsonDeviceStatus is not touched.
void HaxpBackendReports::batteryRemovedReport(Device *device)
{
    if (device != nullptr) {
        sendDeviceStatusChangedEvent(device->getRfId(), device->getDeviceType(), kJsonBatteryRemoved, false,
                                     Device::IsOnePartitionInAlarm(device->getGlobalId()));
    }
}

void HaxpBackendReports::sendDeviceAddedEvent(uint8_t id, uint32_t type, uint32_t value)
{
    S_Json_DeviceAdded record{};
    record.deviceId = id;
    record.deviceType = type;
    record.value = value;
    if (publishJson(JSON_DEVICE_ADDED, &record, sizeof record) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "MQTT message failed to be sent to JSON_PROTOCOL");
    }
}

// The status structure is published as it lies in memory, so upkeepd must be built with the same
// layout. The rfId and type arguments appear only in the log line; the message carries nothing but
// the status.
void HaxpBackendReports::sendRsuBackendReport(uint8_t rfId, uint32_t type, deviceRsuApi_vtl::RsuStatus_s &status)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "HaxpBackendReports::sendRsuBackendReport StatusType [%s] statusChangeReason [%d] componentId [%d] "
               "deviceType [%x] deviceRfId [%d]",
               rsuStatusName(status.statusType), status.reason, status.componentId, type, rfId);
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_UPKEEPD), sizeof status, MOD_NAME,
                                           UPKEEPD_RSU_DEVICE_STATUS, TOPIC_UPKEEPD, &status);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU Couldn't publish message. Error is: %s", periphdErrorText(rc));
    }
}

void HaxpBackendReports::notifyVideoSmartRule(uint8_t id, uint32_t type, const std::string &uuid, uint32_t scenario,
                                              uint32_t status)
{
    S_SmartRules_Video record{};
    // The type and the scenario are each cut to their low 8 bits here; the scenarios that
    // videoUploadStatus passes on, 22 to 24, fit.
    record.deviceType = static_cast<uint8_t>(type);
    record.deviceId = id;
    record.scenario = static_cast<uint8_t>(scenario);
    // 36 characters and the terminator at most; the rest stays zero.
    std::strncpy(record.videoUuid, uuid.c_str(), sizeof record.videoUuid - 1);
    record.completion = status;
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SMART_RULES), sizeof record, MOD_NAME, SMART_RULES_VIDEO,
                                TOPIC_SMART_RULES, &record) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The video smart-rule notice was not published");
    }
}

// Each status takes exactly one route. Scenario 23, for instance, goes to the smart rules and
// returns, so no completion notification is sent for it.
void HaxpBackendReports::videoUploadStatus(uint8_t id, uint32_t type, const std::string &uuid, uint32_t scenario,
                                           uint32_t status)
{
    if (scenario >= kScenarioRuleFirst && scenario <= kScenarioRuleLast) {
        notifyVideoSmartRule(id, type, uuid, scenario, status);
        return;
    }
    // Scenario 7 gives video type 1 and 21 gives 3; anything else that gets this far gives 0. Type
    // 2 does not occur here because the rule scenarios have already returned.
    const uint32_t videoType = scenario == kScenarioPanic ? 1 : scenario == kScenarioUserVideo ? 3 : 0;
    if (jsoncommEvents::videoCompletionNotification(id, type, uuid, videoType, status) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The video completion notification was not sent");
    }
}

// Unlike videoUploadStatus, rule clips take the same path as the others and are told apart by the
// video type alone.
void HaxpBackendReports::videoPublishRequest(uint8_t id, uint32_t type, const std::string &uuid, uint32_t scenario,
                                             struct tm time)
{
    uint32_t videoType = 0;
    if (scenario == kScenarioPanic) {
        videoType = 1;
    } else if (scenario == kScenarioUserVideo) {
        // Scenarios 22 and 23 give video type 2 in the next branch, while 24 keeps the initial 0
        // like any scenario not named here.
        videoType = 3;
    } else if (scenario == kScenarioRuleFirst || scenario == kScenarioRuleFirst + 1) {
        videoType = 2;
    }
    // mktime reads the fields as local time and may normalise them in place; the structure was
    // passed by value, so the caller's copy is unchanged.
    if (jsoncommEvents::videoPublishRequest(id, type, uuid, videoType, mktime(&time)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The video publish request was not sent");
    }
}

QubpBackendReports *QubpBackendReports::getInstance()
{
    static QubpBackendReports *instance = new QubpBackendReports();
    return instance;
}

// The three bytes are unused, because the report is built from shared memory by global id. The
// device must not be null, as it is used without a check.
void QubpBackendReports::sendDeviceInfoReport(Device *device, uint8_t, int8_t, uint8_t)
{
    if (device->IsDeviceBypassed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device is bypassed - not reporting");
        return;
    }
    sendDeviceInfoReportByGlobalId(device->getGlobalId());
}

// Called directly, this skips the bypass test that sendDeviceInfoReport makes, so a caller
// starting from an id reports a bypassed device as well.
void QubpBackendReports::sendDeviceInfoReportByGlobalId(uint8_t globalId)
{
    TechnicalInfoEntry entry{};
    FillTechnicalInfo(vtldb_getSharedMemory(), &entry, globalId);
    MESSENGER_SendITUEvent(&entry, 1, kSession);
}

// The result is always 0 and says nothing about whether the event got out.
int QubpBackendReports::sendSecurityReportByEvent(dev_mgmt_ovar_events_enum event, Device *device)
{
    device->SendSecurityEventPosese(event);
    return 0;
}

// Sends the detection report itself first, then the INI event if this is the first detection since
// the shared flag was last 0. SRT_3 sends its report but never leads to an INI, and an unknown
// kind sends nothing yet still clears the pending kind.
void QubpBackendReports::SendSrfSrtPoseseHandler(uint8_t kind, Device *device)
{
    if (device == nullptr) {
        return;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    const uint8_t globalId = device->getGlobalId();
    const uint8_t rfId = device->getRfId();
    bool iniCheck = false;
    switch (kind) {
    case DEVICE_DETECTION_SRF_1:
    case DEVICE_DETECTION_SRF_2:
        // Without a detector record the SRF event is skipped, as there is no zone mode to report,
        // but the INI check below still takes place.
        if (const rfdetectors_tbl_t *d = detectorRecord(rfId)) {
            MESSENGER_SendSRFEvent(globalId, 4, kind == DEVICE_DETECTION_SRF_1 ? d->zoneMode : d->zoneMode2, kSession);
        }
        iniCheck = true;
        break;
    case DEVICE_DETECTION_SRT_2:
        MESSENGER_SendSRTEvent(globalId, 2, kSession);
        iniCheck = true;
        break;
    case DEVICE_DETECTION_SRT_3:
        MESSENGER_SendSRTEvent(globalId, 3, kSession);
        break;
    default:
        break;
    }
    device->pendingDetectionKind = DEVICE_DETECTION_NONE;
    // The flag lives in shared memory and is set right after the send, so later detections of any
    // device send no second INI until it is 0 again.
    if (iniCheck && area != nullptr && area->noDBParameters._detectionINIisSent == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending INI, detect type = %d", kind);
        MESSENGER_SendINIEvent(kSession, 0);
        vtldb_updateDetectionINIisSent(1);
    }
}

// Appends without looking for an entry of the same partition, so several may be held for one
// partition at a time.
void QubpBackendReports::fillUcuInfo(uint16_t user, uint32_t action, uint32_t interface, uint32_t partition)
{
    if (!certification()) {
        return;
    }
    sUcuInfo_s entry{};
    entry.action = action;
    entry.user = user;
    entry.interface = interface;
    entry.partition = partition;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ucu.push_back(entry);
}

// Sends and removes at most one entry, the oldest for the partition. With entries for partitions
// 1, 2 and 1, a call for 1 sends the first and leaves the other two; with no match nothing
// happens.
void QubpBackendReports::sendArmUcu(uint32_t partition)
{
    if (!certification()) {
        return;
    }
    // Held through the send as well. The mutex is not recursive, so nothing reached from
    // MESSENGER_SendUCUEvent may call back into the methods that lock it.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_ucu.begin(); it != m_ucu.end(); ++it) {
        if (it->partition == partition) {
            // Callers fill the entry as (global device id, action, user,
            // partition): `user` holds the device, `interface` the user.
            MESSENGER_SendUCUEvent(it->user, it->action, it->interface, kSession);
            // Erasing invalidates the iterator, so the loop has to end here, and the entry's
            // fields must be read before this line.
            m_ucu.erase(it);
            return;
        }
    }
}

// The update is read as two 32-bit values in host byte order: the partition in bytes 0 to 3 and
// the state code in bytes 4 to 7. Anything shorter than 8 bytes is ignored; extra bytes are not
// read.
void QubpBackendReports::clearUcuInfo(const uint8_t *update, uint32_t length)
{
    if (!certification() || update == nullptr || length < 8) {
        return;
    }
    uint32_t partition = 0;
    uint32_t code = 0;
    // Copied rather than cast, since a byte pointer need not be aligned for a 32-bit read.
    std::memcpy(&partition, update, sizeof partition);
    std::memcpy(&code, update + 4, sizeof code);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changes to the arm or exit state keep the held entries, which sendArmUcu may still have to
    // send. Any other state code drops all entries of that partition.
    if (m_ucu.empty() || code == SECURITY_UPDATE_TO_ARM_STATE_CMD || code == SECURITY_UPDATE_TO_EXIT_STATE_CMD) {
        return;
    }
    for (auto it = m_ucu.begin(); it != m_ucu.end();) {
        if (it->partition != partition) {
            ++it;
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "UCU %s for partition %s will not be sent.", armActionName(it->action),
                   stringFromSec_partition(partition));
        // erase returns the entry after the removed one, so the iterator advances only in the
        // branch that keeps an entry; advancing here too would skip one. The log line comes first
        // because it still reads the entry.
        it = m_ucu.erase(it);
    }
}

// Returns a copy made under the lock, so the caller can walk it while other threads add or remove
// entries.
std::vector<QubpBackendReports::sUcuInfo_s> QubpBackendReports::ucuInfo() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ucu;
}

// The same event as batteryRestoredReport: the third argument tells them apart, 0 for removed and
// 1 for restored.
void QubpBackendReports::batteryRemovedReport(Device *device)
{
    MESSENGER_SendTBREvent(device->getGlobalId(), device->getDeviceType(), 0, kSession);
}

void QubpBackendReports::batteryRestoredReport(Device *device)
{
    MESSENGER_SendTBREvent(device->getGlobalId(), device->getDeviceType(), 1, kSession);
}

// Needs only the global id and the scenario, not a Device object.
void QubpBackendReports::sendVcfAfterDelete(uint8_t globalId, uint32_t scenario)
{
    Device::delayedVcfPoseseHandler(globalId, VideoInfo::convertVideoTypeToMessengerType(scenario), 6, kSession);
}

void QubpBackendReports::sendVCFEvent(Cameras *camera)
{
    if (camera != nullptr) {
        camera->sendVCFLastVideoSession();
    }
}

vtl_error_e QubpBackendReports::createRfAllDevicesStatusJsonFile()
{
    return writeRfAllDevicesStatusFile();
}

// Codes 0, 1 and 3 send the failure event, 19 sends the completion event, and every other code is
// ignored. It is not virtual and its last parameter differs from the Haxp method of the same name,
// so it cannot be reached through a BackendReport pointer.
void QubpBackendReports::sendRsuBackendReport(uint8_t deviceId, uint32_t type, uint32_t code)
{
    if (code == 0 || code == 1 || code == 3) {
        // The id is turned into a global one by adding the offset of its device type, whereas the
        // completion event below takes the plain id together with a group number.
        MESSENGER_SendIRSDeviceEvent(6, deviceId + vtldb_getDeviceIdGlobalOffsetByType(type));
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send IRSEvent E_RSU_INFO_RSU_FAIL");
        return;
    }
    if (code != 19) {
        return;
    }
    // The defaults for a type the switch does not name: group 1 with the device's own id. The
    // other cases change only the group, except UX3 and KEYFOB, which also replace the id by the
    // user.
    uint32_t group = 1;
    uint8_t id = deviceId;
    switch (type) {
    case RF_API_DEV_TYPE_KPD:
        group = 2;
        break;
    case RF_API_DEV_TYPE_UX3:
    case RF_API_DEV_TYPE_KEYFOB: {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RSU process for UX3 has been completed - sending IVT");
        const shared_memory_s *area = vtldb_getSharedMemory();
        if (area == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to access shared memory");
            return;
        }
        const uint32_t globalId = deviceId + KEYFOBS_GLOBAL_ID_OFFSET;
        // A global id past the end of the table leaves the row null and its type 0, instead of
        // reading beyond Devices. The local id is checked in the same way before it indexes
        // keyFobs, with user 0 as the fallback.
        const Devices_s *row = globalId < DEVICES_SHMEM_RECORDS ? &area->Devices[globalId] : nullptr;
        const uint32_t rowType = row == nullptr ? 0 : row->deviceType;
        const uint8_t localId = row == nullptr ? 0 : row->localId;
        const uint32_t user = localId < KEYFOBS_SHMEM_RECORDS ? area->keyFobs[localId].keyfobs_user_userId : 0;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "deviceRfId  = %d, deviceType = 0x2X, userId = %d", deviceId, user);
        // The type in shared memory decides, not the one passed in. If the row holds another kind
        // of device, its user number would be meaningless, so no completion event is sent.
        if (rowType != RF_API_DEV_TYPE_UX3 && rowType != RF_API_DEV_TYPE_KEYFOB) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU subject was not UX3 or KEYFOB device");
            return;
        }
        group = 3;
        id = static_cast<uint8_t>(user);
        break;
    }
    case RF_API_DEV_TYPE_LQ5:
        group = 6;
        break;
    case RF_API_DEV_TYPE_WYL:
        group = 5;
        break;
    case RF_API_DEV_TYPE_CVO:
    case RF_API_DEV_TYPE_JY2:
    case RF_API_DEV_TYPE_JY5:
        group = 4;
        break;
    case RF_API_DEV_TYPE_DANALOCK:
        group = 7;
        break;
    default:
        break;
    }
    MESSENGER_SendIVTEvent(id, group, 1, kSession);
}
