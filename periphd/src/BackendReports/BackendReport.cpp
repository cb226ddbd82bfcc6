#include "BackendReports/BackendReport.h"

#include "DevMgr.h"
#include "cameras/Cameras.h"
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

const char *armActionName(uint32_t action)
{
    static const char *const names[] = {"E_ARM_ACTION_TYPE_NONE",        "E_ARM_ACTION_TYPE_FULL_ARM",
                                        "E_ARM_ACTION_TYPE_PARTIAL_ARM", "E_ARM_ACTION_TYPE_NIGHT_ARM",
                                        "E_ARM_ACTION_TYPE_PERIMETER",   "E_ARM_ACTION_TYPE_ANNEX",
                                        "E_ARM_ACTION_TYPE_DISARM",      "E_ARM_ACTION_TYPE_PANIC",
                                        "E_ARM_ACTION_TYPE_CANCEL",      "E_ARM_ACTION_TYPE_STATUS"};
    return action < sizeof names / sizeof names[0] ? names[action] : "ERR ENUM";
}

bool certification()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area != nullptr && area->panelParameters.entryExitDeviceAccordingToCertification != 0;
}

} // namespace

BackendReport *BackendReport::getInstance()
{
    if (BackendReport *installed = Replaceable<BackendReport>::installed()) {
        return installed;
    }
    if (getProductCodename() == 1) {
        return HaxpBackendReports::getInstance();
    }
    return QubpBackendReports::getInstance();
}

HaxpBackendReports *HaxpBackendReports::getInstance()
{
    static HaxpBackendReports *instance = new HaxpBackendReports();
    return instance;
}

void HaxpBackendReports::sendRsuBackendReport(uint8_t rfId, uint32_t type, deviceRsuApi_vtl::RsuStatus_s &status)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "RSU status to upkeepd: status [%u] device type [%x] device id [%d] component [%u] reason [%u]",
               status.statusType, type, rfId, status.componentId, status.reason);
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_UPKEEPD), sizeof status, MOD_NAME,
                                           UPKEEPD_RSU_DEVICE_STATUS, TOPIC_UPKEEPD, &status);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The RSU status was not published: %s", periphdErrorText(rc));
    }
}

QubpBackendReports *QubpBackendReports::getInstance()
{
    static QubpBackendReports *instance = new QubpBackendReports();
    return instance;
}

void QubpBackendReports::sendDeviceInfoReport(Device *device, uint8_t, int8_t, uint8_t)
{
    if (device->IsDeviceBypassed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device is bypassed - not reporting");
        return;
    }
    sendDeviceInfoReportByGlobalId(device->getGlobalId());
}

void QubpBackendReports::sendDeviceInfoReportByGlobalId(uint8_t globalId)
{
    TechnicalInfoEntry entry{};
    FillTechnicalInfo(vtldb_getSharedMemory(), &entry, globalId);
    MESSENGER_SendITUEvent(&entry, 1, kSession);
}

int QubpBackendReports::sendSecurityReportByEvent(dev_mgmt_ovar_events_enum event, Device *device)
{
    device->SendSecurityEventPosese(event);
    return 0;
}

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
    if (iniCheck && area != nullptr && area->noDBParameters._detectionINIisSent == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending INI, detect type = %d", kind);
        MESSENGER_SendINIEvent(kSession, 0);
        vtldb_updateDetectionINIisSent(1);
    }
}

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

void QubpBackendReports::sendArmUcu(uint32_t partition)
{
    if (!certification()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_ucu.begin(); it != m_ucu.end(); ++it) {
        if (it->partition == partition) {
            // Callers fill the entry as (global device id, action, user,
            // partition): `user` holds the device, `interface` the user.
            MESSENGER_SendUCUEvent(it->user, it->action, it->interface, kSession);
            m_ucu.erase(it);
            return;
        }
    }
}

void QubpBackendReports::clearUcuInfo(const uint8_t *update, uint32_t length)
{
    if (!certification() || update == nullptr || length < 8) {
        return;
    }
    uint32_t partition = 0;
    uint32_t code = 0;
    std::memcpy(&partition, update, sizeof partition);
    std::memcpy(&code, update + 4, sizeof code);
    std::lock_guard<std::mutex> lock(m_mutex);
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
        it = m_ucu.erase(it);
    }
}

std::vector<QubpBackendReports::sUcuInfo_s> QubpBackendReports::ucuInfo() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ucu;
}

void QubpBackendReports::batteryRemovedReport(Device *device)
{
    MESSENGER_SendTBREvent(device->getGlobalId(), device->getDeviceType(), 0, kSession);
}

void QubpBackendReports::batteryRestoredReport(Device *device)
{
    MESSENGER_SendTBREvent(device->getGlobalId(), device->getDeviceType(), 1, kSession);
}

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

void QubpBackendReports::sendRsuBackendReport(uint8_t deviceId, uint32_t type, uint32_t code)
{
    if (code == 0 || code == 1 || code == 3) {
        MESSENGER_SendIRSDeviceEvent(6, deviceId + vtldb_getDeviceIdGlobalOffsetByType(type));
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send IRSEvent E_RSU_INFO_RSU_FAIL");
        return;
    }
    if (code != 19) {
        return;
    }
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
        const Devices_s *row = globalId < DEVICES_SHMEM_RECORDS ? &area->Devices[globalId] : nullptr;
        const uint32_t rowType = row == nullptr ? 0 : row->deviceType;
        const uint8_t localId = row == nullptr ? 0 : row->localId;
        const uint32_t user = localId < KEYFOBS_SHMEM_RECORDS ? area->keyFobs[localId].keyfobs_user_userId : 0;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "deviceRfId  = %d, deviceType = 0x2X, userId = %d", deviceId, user);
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
