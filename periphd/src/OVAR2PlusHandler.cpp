// The Ovar2+ handler (Hax): the Ovar1+ message set with hysteresis on the
// measurements, back-end reports, walk-test settings, learning completion
// by constant data and the information button's panic.
#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DeviceConstData.h"
#include "DeviceDB.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "db_DeviceLearning.h"
#include "db_const_data.h"
#include "logging_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"

#include <cstring>

namespace {

// Part of the retry key together with the rf id and device type, so this message's retries are
// filed apart from those under another token.
constexpr uint16_t kTokenDeviceInfo = 24;
constexpr uint32_t kStatusChanged = 11;
// The panic request below is also 12, but the two never meet: this one goes into a device status
// event, the other into a security manager message.
constexpr uint32_t kStatusLearnedByConstData = 12;
constexpr uint32_t kSecurityPanicRequest = 12;

} // namespace

OVAR2PlusHandler::OVAR2PlusHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2PlusHandler created");
}

bool OVAR2PlusHandler::UpdateBatteryLevel(deviceStatus_s *status, uint8_t level)
{
    return UpdateBatteryLevelWithHysteresis(status, level);
}

// Returns what the hysteresis step decides; the smart rules have no say in the result.
bool OVAR2PlusHandler::UpdateTemperature(Device *device, deviceStatus_s *status, int8_t temperature)
{
    // Runs before the hysteresis, so the rules are handed every raw reading, whatever the step
    // after it makes of the value.
    device->triggerSmartRules("temperatureChanged", temperature);
    return UpdateTemperatureWithHysteresis(status, temperature);
}

// Returns the common handler's verdict, not whether a report went out: with no change but device
// info mode on, a report is sent and the result is still false.
bool OVAR2PlusHandler::GetDeviceInfoResponseHandler(mdl_ovar_msg_type *message, Device *device)
{
    if (DevMgr::m_devicesInfoHandler != nullptr) {
        DevMgr::m_devicesInfoHandler->checkTriggers(0, device);
    }
    const bool changed = ExtRFMsgHandler::GetDeviceInfoResponseHandler(message, device);
    const bool infoMode = m_shmem != nullptr && m_shmem->noDBParameters._deviceInfoStatus != 0;
    if (changed || infoMode) {
        // Read after the common handler has run, so the report follows its update of the status.
        const deviceStatus_s s = device->readStatus();
        BackendReport::getInstance()->sendDeviceInfoReport(device, s._batteryLevel, s._temperature,
                                                           s._rfStrengthTranslated);
    }
    return changed;
}

void OVAR2PlusHandler::DeviceEventHandler(dev_mgmt_ovar_events_enum event, mdl_ovar_msg_type *message, Device *device,
                                          bool isSecurity)
{
    // The common handling comes first and covers the button release too; the panic below is added
    // to it, not put in its place.
    OVAR1CommonHandler::DeviceEventHandler(event, message, device, isSecurity);
    if (event != INFO_BTN_RELEASE_EVENT) {
        return;
    }
    // Zeroed first, so the fields not set below go out as 0.
    Sec_input_msg panic{};
    panic.partition = PARTITION_PANIC;
    panic.linkedPartition = MAX_PARTITION_ID;
    panic.command = kSecurityPanicRequest;
    panic.updatePrevState = 1;
    // A failed publish is only logged. The alarm event below is sent either way, so the back end
    // can hear of a panic that the security manager did not get.
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SECURITY_MANAGER), sizeof panic, MOD_NAME, 0,
                                TOPIC_SECURITY_MANAGER, &panic) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The panic request of the information button was not published");
    }
    BackendReport::getInstance()->sendAlarmEvent(device, 7, 5);
}

// Returns 0 when the message is handed to the retry engine and also when there are no settings to
// send, 2 when the header cannot be built.
int OVAR2PlusHandler::SetDeviceInfoMsg2Send(const shared_memory_s *, uint32_t serialNumber, uint8_t deviceType,
                                            uint8_t rfId, mdl_ovar_protocol_enum,
                                            DevicesInfoHandler::deviceInfo_cmd_t command)
{
    // A missing database or device costs just the installationCommand update; the settings are
    // still looked up by rf id and type.
    if (DevMgr::m_deviceDb == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Null pointer!");
    } else if (Device *device = DevMgr::m_deviceDb->getDeviceById(rfId, deviceType); device == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "getDeviceById(%d,%d) returns NULL pointer", rfId, deviceType);
    } else {
        device->installationCommand = command == DevicesInfoHandler::DEVICE_INFO_AFTER_LEARNING ? 1 : 0;
    }
    uint8_t walkTestCommand = 0;
    uint8_t rfTestTimeout = 0;
    uint8_t rfTestInterval = 0;
    uint16_t period = 0;
    uint8_t window = 0;
    if (DevMgr::m_devicesInfoHandler == nullptr ||
        !DevMgr::m_devicesInfoHandler->getWTSettings(rfId, deviceType, command, walkTestCommand, rfTestTimeout,
                                                     rfTestInterval, period, window)) {
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               " SetDeviceInfoMsg2Send : WalkTestCmnd=%s WalkTestPeriod=%dmn WalkTestWindow=%ds RFTestTimeout=%dmn "
               "RFTestInterval=%ds",
               walkTestCommand != 0 ? "EXIT_WALK_TEST" : "ENTER_WALK_TEST", period, window, rfTestTimeout,
               rfTestInterval);
    mdl_ovar_msg_type message;
    // The sixth argument after the record is the serial's low byte, for example 0x56 for
    // 0x00123456; the full serial follows later in the call. The header is built before the
    // payload is copied in, and on failure no retry is started.
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 4, 20, MDL_OVAR2_PLUS, rfId, deviceType,
                                           static_cast<uint8_t>(serialNumber & 0xFF), 0, 0, 0, 0, serialNumber, false,
                                           true, sizeof(U_RfApiE1p_EnterWalkTest), RF_MSG_TYPE_CMD, 0) != kFillOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device Info Header build failed");
        return 2;
    }
    U_RfApiE1p_EnterWalkTest settings{};
    settings.command = walkTestCommand;
    settings.duration = period;
    settings.walkTestWindow = window;
    settings.rfTestTimeout = rfTestTimeout;
    settings.rfTestInterval = rfTestInterval;
    std::memcpy(message.payload, &settings, sizeof settings);
    DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(
        message, DeviceRfMessageAppRetry::makeKey(rfId, deviceType, kTokenDeviceInfo), nullptr);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set Device Info msg sent");
    return 0;
}

void OVAR2PlusHandler::FillCdAndManufacturer(uint8_t globalId, const mdl_ovar_msg_type *message)
{
    const Devices_s *row = deviceRow(globalId);
    if (row == nullptr) {
        return;
    }
    // Payload bytes 5 to 11 hold the general const data; the specific part below gets the payload
    // from byte 0, its length capped at the record's payload size.
    const uint8_t *p = message->payload + 5;
    FillGeneralCdAndManufacturer_aux(globalId, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
    vtldb_fillSpecificOVAR2PlusCd(row->localId, row->deviceType, message->payload,
                                  std::min<uint32_t>(rfPayloadLength(message), MDL_OVAR_PAYLOAD_MAX));
}

// The const data is stored before the events go out. In learn mode two events are sent, 12 and
// then 11; otherwise just 11.
void OVAR2PlusHandler::handleConstDataMsg(mdl_ovar_msg_type *message, Device *device)
{
    const uint8_t globalId = device->getGlobalId();
    const uint8_t rfId = device->getRfId();
    const uint32_t type = device->getDeviceType();
    FillCdAndManufacturer(globalId, message);
    SetDeviceInfoMsg2Send(m_shmem, device->getFullDeviceSerial(), static_cast<uint8_t>(type), rfId,
                          static_cast<mdl_ovar_protocol_enum>(message->protocol),
                          DevicesInfoHandler::DEVICE_INFO_ORDINARY);
    // Read once, ahead of leaving learn mode, so both events carry the same alarm state.
    const bool alarm = Device::IsOnePartitionInAlarm(globalId);
    if (vtldb_getLearnMode() != 0) {
        BackendReport::getInstance()->sendDeviceStatusChangedEvent(rfId, type, kStatusLearnedByConstData, false, alarm);
        DevMgr::getInstance().exitLearningModeLearned(globalId);
    }
    BackendReport::getInstance()->sendDeviceStatusChangedEvent(rfId, type, kStatusChanged, true, alarm);
    device->SetConfigurationOn(16, E_DEV_CONFIGURATION_SEND_NOW);
}

void OVAR2PlusHandler::SetConfigurationOnAfterAddDevice(Device *device, bool)
{
    // Same configuration 16 as after const data, but the device's own sending type decides when it
    // goes, where const data forces it out at once.
    device->SetConfigurationOn(16, device->GetConfigurationSendingType(0));
}
