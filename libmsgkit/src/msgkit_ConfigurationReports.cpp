// Builders of the configuration reports: the stored settings of one device
// family, one event per device (PIN for the Mefa cameras, PSM for the Jy5
// devices, CNI for the Z9 multi-sensors).

#include "logging_vtl.h"
#include "msgkit.h"
#include "msgkit_builder.h"
#include "rf_api_vtl.h"
#include "shmem.h"

namespace {

using msgkit::Builder;

constexpr uint32_t kLearned = LEARNED_STATE_LEARNED;

// A device family: its global-id offset and its number of devices.
struct Family {
    uint32_t offset, count;
};

// One family's report: its code and device type, the family walked for
// device number 0, the data length and how one device's data is rendered.
struct Report {
    const char *name;
    uint32_t code;
    uint32_t deviceType;
    Family family;
    uint16_t dataLength;
    // Renders the data after the action and device number; false when the
    // device number has no record.
    bool (*render)(const shared_memory_s &shm, uint8_t deviceNumber, Builder &b);
};

bool renderMefa(const shared_memory_s &shm, uint8_t number, Builder &b)
{
    if (number >= RFDETECTORS_SHMEM_RECORDS) {
        return false;
    }
    const rfdetectors_tbl_t &d = shm.detectors[number];
    b.digits(number, 2)
        .digits(d.rfDetectors_cameraParams_armAwareness, 1)
        .digits(d.rfDetectors_mefa_ledEnabled, 1)
        .digits(d.rfDetectors_periodicSupervisory, 4)
        .digits(d.rfDetectors_newDevicesCommon_periodicBitExecution, 5)
        .digits(d.rfDetectors_mefa_irMode, 1);
    return true;
}

bool renderJy5(const shared_memory_s &shm, uint8_t number, Builder &b)
{
    if (number >= RFINPUTS_SHMEM_RECORDS) {
        return false;
    }
    const rfinputs_tbl_t &r = shm.rfInputs[number];
    b.digits(number, 3)
        .digits(r.rfinputs_jy5_preSmokeThreshold, 1)
        .digits(r.rfinputs_jy5_preLowBattAlarm, 2)
        .digits(r.rfInputs_common_infointerval, 3)
        .digits(r.rfInputs_common_periodicBitExec, 5)
        .digits(r.rfinputs_jy2_safetysnooze, 2)
        .digits(0, 3)
        .digits(r.rfinputs_jy5_smokeLevelMonitoring, 2)
        .digits(r.rfinputs_jy5_temperatureLevelMonitoring, 2)
        .digits(r.rfinputs_jy5_heatAlarmMonitoring, 1)
        .digits(0, 1);
    return true;
}

bool renderZ9(const shared_memory_s &shm, uint8_t number, Builder &b)
{
    if (number >= RFDETECTORS_SHMEM_RECORDS) {
        return false;
    }
    const rfdetectors_tbl_t &d = shm.detectors[number];
    b.digits(number, 2)
        .digits(d.rfDetectors_magnetParams_enableLed, 1)
        .digits(d.rfDetectors_bvq_grossShock, 1)
        .digits(d.rfDetectors_bvq_surfaceType, 1);
    return true;
}

constexpr Family kDetectors{RFDETECTORS_GLOBAL_ID_OFFSET, MAX_RF_DETECTORS_DEVICES};
constexpr Family kRfInputs{RFINPUTS_GLOBAL_ID_OFFSET, MAX_RF_INPUTS_DEVICES};
constexpr Report kMefa{"PIN", POSESE_CODE_PIN, RF_API_DEV_TYPE_QMVEP, kDetectors, 15, renderMefa};
constexpr Report kJy5{"PSM", POSESE_CODE_PSM, RF_API_DEV_TYPE_JY5, kRfInputs, 26, renderJy5};
constexpr Report kZ9{"CNI", POSESE_CODE_CNI, RF_API_DEV_TYPE_Z9, kDetectors, 6, renderZ9};

void fillAndSend(const Report &report, const shared_memory_s &shm, uint32_t action, uint8_t number, uint16_t session)
{
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_INFO, 3, report.dataLength, session);
    b.digits(action, 1);
    if (!report.render(shm, number, b)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device number %d has no %s record", static_cast<int>(number), report.name);
        return;
    }
    b.send(report.code, report.deviceType, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_INFORMATIVE, 0);
}

void sendReports(const Report &report, uint32_t action, uint8_t deviceNumber, uint16_t session)
{
    msgkit::logEntry();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr || msgkit::refuse(action > 1, report.name)) {
        return;
    }
    if (deviceNumber != 0) {
        fillAndSend(report, *shm, action, deviceNumber, session);
        return;
    }
    for (uint32_t id = report.family.offset + 1; id <= report.family.offset + report.family.count; ++id) {
        const Devices_s &device = shm->Devices[id];
        if (device.status._learned == kLearned && device.deviceType == report.deviceType) {
            fillAndSend(report, *shm, action, device.localId, session);
        }
    }
}

} // namespace

extern "C" {

void MESSENGER_SendPINEvent(uint32_t action, uint8_t deviceNumber, uint16_t session)
{
    sendReports(kMefa, action, deviceNumber, session);
}

void MESSENGER_SendPSMEvent(uint32_t action, uint8_t deviceNumber, uint16_t session)
{
    sendReports(kJy5, action, deviceNumber, session);
}

void MESSENGER_SendCNIEvent(uint32_t action, uint8_t deviceNumber, uint16_t session)
{
    sendReports(kZ9, action, deviceNumber, session);
}

} // extern "C"
