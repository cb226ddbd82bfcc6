// The behaviour every first-generation handler shares: device events,
// constant data, the configuration sequence, device-info parameters, the
// open-RX value of the handshake and the firmware-update packets.
#include "BackendReports/BackendReport.h"
#include "BaseRfTlvParameterBuilder.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "DeviceConstData.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "boardenv.h"
#include "db_TagReaders.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "tag_readers/Lq5.h"
#include "vtllog.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The token goes into message.token and into the upper half of the retry key, so an ordinary
// configuration, a WOR configuration and a boot request for one device are told apart in the retry
// machine.
constexpr uint16_t kTokenConfig = 12;
constexpr uint16_t kTokenConfigWor = 13;
constexpr uint16_t kTokenBootRequest = 26;

// Replaces whatever the upper 16 bits of the key held and keeps the lower 16. For example key
// 0x0305 with token 12 gives 0x000C0305.
uint32_t withToken(uint32_t key, uint16_t token)
{
    return (key & 0xFFFFu) | static_cast<uint32_t>(token) << 16;
}

} // namespace

// Does the work common to all devices first, chosen by event, and then hands the event to the
// device's own handler. Each case leaves the switch by break, so the device's handler runs for the
// events named here too.
void OVAR1CommonHandler::DeviceEventHandler(dev_mgmt_ovar_events_enum event, mdl_ovar_msg_type *message, Device *device,
                                            bool isSecurity)
{
    DevMgr::writeRfEventToSystemLog(message, device);
    switch (event) {
    case SUPERVISORY_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DEVICE: SUPERVISORY_EVENT");
        // The update state machine sees the message before a configuration is tried.
        // StartSendConfigurationParams sends nothing while m_isDuringRsu is set, so an update
        // running by then holds the configuration back.
        DeviceRsu::getInstance()->sendRfMessageToRsuSM(device->getRsuContext(), device, message);
        StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, device);
        break;
    case LOW_BAT_RESTORE_EVENT:
        device->BatteryStatusChangeHandler(LOW_BAT_RESTORE_EVENT);
        break;
    case LOW_BAT_EVENT:
        device->BatteryStatusChangeHandler(LOW_BAT_EVENT);
        DeviceRsu::getInstance()->supervisoryLostBatteryLowHandler(device->getGlobalId(), 8);
        break;
    default:
        // For events without a case of their own, only these devices use the message as a chance
        // to send pending configuration. The call goes through the handler the device holds, so
        // that handler's own version of the sequence is used; without a handler nothing is sent.
        if (device->getProtocol() == MDL_OVAR2_PLUS || device->getDeviceType() == RF_API_DEV_TYPE_Z9) {
            if (device->getHandler() != nullptr) {
                device->getHandler()->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, device);
            }
        }
        break;
    }
    device->DeviceSpecificEventHandler(event, isSecurity, message);
}

// One handshake carries one open-RX value, so the events are walked in order and a later one
// overwrites an earlier one's value. An empty list gives 0, and a supervisory event leaves the
// value as it was when the device does not allow a non-zero one.
uint8_t OVAR1CommonHandler::GetOpenRxTimeAccordingToEvent(std::vector<Event> &events, Device *device)
{
    uint8_t value = 0;
    for (const Event &e : events) {
        if (e.id == PULSE_ALARM_1_EVENT) {
            value = device->Alarm1OpenRxTime();
        } else if (e.id == SUPERVISORY_EVENT) {
            if (device->IsSendNonZeroOpenRxEnable() != 0) {
                value = device->ReadOpenRxRequest();
            }
        } else {
            value = SetRsuOpenRxTime4HsMsg(device, e.id);
        }
    }
    return value;
}

// Only a request of 3 is weighed against the panel's state; other values pass unchanged. During an
// alarm, for example, a request of 2 stays 2, while 3 becomes 0 unless an update is already
// running.
uint8_t OVAR1CommonHandler::SetRsuOpenRxTime4HsMsg(Device *device, dev_mgmt_ovar_events_enum event)
{
    const uint8_t request = device->ReadOpenRxRequest();
    if (request != 3) {
        return request;
    }
    // Tested before the reasons to refuse, so a running update keeps its 3 even during an alarm or
    // a video transfer.
    if (DeviceRsuStateSystem::m_isDuringRsu.load()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RSU is running, OpenRx of HS message is 3");
        return 3;
    }
    // Without shared memory no video transfer is assumed, and the other two conditions decide.
    const bool videoTransfer = m_shmem != nullptr && m_shmem->noDBParameters._isVideoTransfering != 0;
    if (videoTransfer || IsPanelInAlarm() || device->isThisSecurityEventDevicePartionsLoop(event) != 0) {
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OpenRx of HS message is 3 for RSU start");
    return 3;
}

// Reduces the fill result to 0 for success and 1 for failure, which is what callers test, and
// fixes the last argument of the underlying call at 0.
int OVAR1CommonHandler::fillConfigHeaderMsg2Send(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                                 mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType,
                                                 uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime,
                                                 uint16_t statusBits, uint8_t isUrgent, uint32_t serialNumber,
                                                 bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
                                                 E_Rf_MsgType msgType)
{
    if (deviceRfMessage_FillHeaderMsg2Send(message, opcode, subOpcode, protocol, rfId, deviceType, serialLsb,
                                           isBroadcast, openRxTime, statusBits, isUrgent, serialNumber, isWakeupMsg,
                                           isWaitForAck, payloadLength, msgType, 0) != kFillOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send");
        return 1;
    }
    return 0;
}

// Sends one pending configuration step: the highest set bit of _configurationUpdateRequired. The
// bit is not cleared here but in ConfigResponseProcessing, which then calls back for the next one.
// With 0x12 pending, bit 4 goes first, and after its response 0x02 is left and bit 1 follows.
// Returns 0 when the message was handed on, -1 when nothing was.
int OVAR1CommonHandler::StartSendConfigurationParams(E_DEV_ConfigurationSendingType_t sendingType, Device *device)
{
    const uint32_t word = device->readStatus()._configurationUpdateRequired;
    // The zero test must come before highestPendingBit, which gives 0 for an empty word as well as
    // for bit 0. During an update the bits stay set, so the configuration is still due afterwards.
    if (word == 0 || DeviceRsuStateSystem::m_isDuringRsu.load()) {
        return -1;
    }
    const int n = highestPendingBit(word);
    const uint32_t value = 1u << n;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send cfg[%x] MSB_num[%d] currCfgBit[%x]", word, n, value);
    const uint8_t opcode = device->getCfgOpCode(value);
    const uint8_t subOpcode = device->getCfgSubOpCode(value);
    // A sub-opcode of 0 means the device has no message for this bit in its present state. The bit
    // stays pending.
    if (subOpcode == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No matching configuration to current scenario");
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Build Header.");
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    const uint8_t openRx =
        type == RF_API_DEV_TYPE_LQ5 && Lq5::PlimsotHandler::isTrSupportPlimsot(device->getRfId()) ? 5 : 0;
    // A send that does not answer a message has to wake the device first. In answer to a message,
    // only OVAR1_PLUS devices that are not wob devices still get the wake-up.
    const bool wakeUp = sendingType != E_DEV_CONFIGURATION_SEND_ON_MESSAGE ||
                        (device->getProtocol() == MDL_OVAR1_PLUS && Device::isWobDevice(type) == false);
    mdl_ovar_msg_type message;
    // The payload length is 0 for now, because the payload is built later and
    // sendConfigurationStep fills in the real length. A Z9 message is marked urgent and does not
    // wait for an acknowledgement.
    if (fillConfigHeaderMsg2Send(&message, opcode, subOpcode, device->getProtocol(), device->getRfId(),
                                 static_cast<uint8_t>(type), static_cast<uint8_t>(serial & 0xFF), 0, openRx, 0,
                                 type == RF_API_DEV_TYPE_Z9 ? 1 : 0, serial, wakeUp, type != RF_API_DEV_TYPE_Z9, 0,
                                 RF_MSG_TYPE_CMD) != 0) {
        return -1;
    }
    // Counts all pending bits, including the one being sent: 0x10 keeps the open-RX time chosen
    // above, while 0x12 replaces it with 2, even where it was 5.
    if (std::bitset<32>(word).count() > 1 && sendingType != E_DEV_CONFIGURATION_SEND_NOW &&
        type != RF_API_DEV_TYPE_Z9) {
        message.openRxTime = 2; // the device stays reachable for the next step
    }
    return sendConfigurationStep(message, device, n, sendingType);
}

// Gives 0 both for a word of 0 and for a word of 1, so a caller that must tell them apart has to
// test the word itself.
int OVAR1CommonHandler::highestPendingBit(uint32_t word)
{
    for (int bit = 31; bit >= 0; --bit) {
        if (word & (1u << bit)) {
            return bit;
        }
    }
    return 0;
}

// Completes the prepared header with the payload for this bit and hands the message to
// sendRfConfigMsg. The pending bit stays set on success as well as on failure; only a fitting
// response clears it.
int OVAR1CommonHandler::sendConfigurationStep(mdl_ovar_msg_type &message, Device *device, int bit,
                                              E_DEV_ConfigurationSendingType_t sendingType)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Build Payload");
    int32_t length = 0;
    if (device->getBuilder() == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "m_RfTlvParameterBuilder is NULL");
    } else {
        // The builder gets the bit's number, not its mask: 4 for the mask 0x10.
        length = device->getBuilder()->BuildPayload(device, static_cast<uint32_t>(bit), message.payload, 0);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Message data size [%d]", length);
    // A missing builder also ends here, since length is then still 0.
    if (length < 1 || length > static_cast<int32_t>(MDL_OVAR_PAYLOAD_MAX)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Payload Build failed or Length is zero");
        return -1;
    }
    message.payloadLength = static_cast<uint32_t>(length);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send Config");
    const uint32_t type = device->getDeviceType();
    // The key holds the RF id in its low byte and the device type above it: id 5 and type 3 give
    // 0x0305. The token is added by sendRfConfigMsg.
    if (sendRfConfigMsg(message, device, sendingType, device->getRfId() | type << 8) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Send Configuration is failed\n");
        return -1;
    }
    char text[200] = {};
    const bool reset = (1u << bit) == kConfigResetBit;
    snprintf(text, sizeof text, "DEVICE: Action [ %s ] DeviceType [ %s ] DeviceId [ %d ]",
             reset ? "Reset" : "Configuration", getDeviceTypeName(type), device->getRfId());
    // Reached once the message was handed over, so the entry records a step that was sent, not one
    // the device has confirmed.
    LOG_system_event(reset ? 21 : 22, text);
    return 0;
}

// Chooses among three roads: event-driven retries for a WOR send, timed retries for a WOR device
// that has just sent a message, and the radiod queue directly for the rest. The first two return 0
// as soon as the retry machine has been called; only the direct road can return -1.
int OVAR1CommonHandler::sendRfConfigMsg(mdl_ovar_msg_type &message, Device *device,
                                        E_DEV_ConfigurationSendingType_t type, uint32_t key)
{
    DeviceRfMessageAppRetry *retry = DeviceRfMessageAppRetry::getInstance();
    if (type == E_DEV_CONFIGURATION_SEND_WOR) {
        message.token = kTokenConfigWor;
        retry->StartEventDrivenRetrying(message, withToken(key, kTokenConfigWor), Device::RetryMachineCallback);
        return 0;
    }
    if (type == E_DEV_CONFIGURATION_SEND_ON_MESSAGE && device->GetIsWorDevice()) {
        message.token = kTokenConfig;
        retry->StartRetrying(message, withToken(key, kTokenConfig), 0, 5, 1, 0, 5, 3, Device::RetryMachineCallback);
        return 0;
    }
    // A configuration held in the retry machine under the same key must not be sent a second time
    // beside it. Only the ordinary token is looked up, so an entry under the WOR token does not
    // stop this send.
    if (retry->KeyInRetryMachine(withToken(key, kTokenConfig))) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Message already presented in RadiodQueue - SKIPPING");
        return -1;
    }
    message.token = kTokenConfig;
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Send Configuration is failed\n");
        return -1;
    }
    return 0;
}

// Matches a response to the step that is due, clears that step's bit and starts the next. The
// device's own processing and the device-info parsing run first, for responses that do not fit as
// well. Returns -1 when the response does not belong to the highest pending bit, which then stays
// set.
int OVAR1CommonHandler::ConfigResponseProcessing(uint8_t opcode, uint8_t subOpcode, mdl_ovar_msg_type *message,
                                                 Device *device)
{
    device->ConfigResponseProcessingUnique(message);
    GetDeviceInfoResponseHandler(message, device);
    // The flag limits this report to the first such response for this device object, for as long
    // as nothing resets it.
    if (subOpcode == 24 && !device->ITUSentAfterPairing) {
        BackendReport::getInstance()->sendDeviceInfoReport(device, 0, 0, 0);
        device->ITUSentAfterPairing = true;
    }
    const uint32_t word = device->readStatus()._configurationUpdateRequired;
    // The step is worked out from the status as it is now, not remembered from the send. If bit 2
    // was sent and bit 4 has been set since, a get-device-info response no longer fits; bit 2
    // stays pending and is sent again after bit 4.
    const int n = highestPendingBit(word);
    const uint16_t key = rfOpKey(opcode, subOpcode);
    bool fits = false;
    // Each group of bits is answered by one kind of response. No response fits here while a bit
    // above 5 is the highest.
    if (n == 4 || n == 5) {
        fits = key == kOpConfigDeviceResp;
    } else if (n >= 1 && n <= 3) {
        fits = key == kOpGetDeviceInfoResp;
    } else if (n == 0) {
        fits = key == kOpSlaveLearn;
    }
    if (!fits) {
        return -1;
    }
    // The device answers this step first with an empty acknowledgement. The bit has to stay set,
    // because the step is finished only by a later response that carries a payload.
    if (n == 5 && rfPayloadLength(message) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "First calibration ACK received");
        return 0;
    }
    uint32_t left = 0;
    // Clears just this bit in the status handed to the lambda and takes the remainder from that
    // same word, so bits set since the read above are kept and counted in left.
    device->modifyStatus([&](deviceStatus_s &s) {
        s._configurationUpdateRequired &= ~(1u << n);
        left = s._configurationUpdateRequired;
    });
    // The device works the response before the next step is sent or the sequence is closed.
    device->ConfigDeviceRespHandler(message);
    if (left == 0) {
        device->postConfigurationHandler();
    } else {
        StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, device);
    }
    return 0;
}

// Acts on configurationOn, a one-time request: it is cleared at the end whether or not something
// could be sent. Pending configuration goes before a required firmware update, and only one of the
// two is started per call.
void OVAR1CommonHandler::SendMsgToStartConfigOrRsu(mdl_ovar_msg_type *message, Device *device)
{
    if (device->configurationOn == 0) {
        return;
    }
    const deviceStatus_s status = device->readStatus();
    if (status._configurationUpdateRequired != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "StartSendConfigurationParams");
        StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, device);
    } else if (device->getRsuContext() != nullptr && status._rsuRequired != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "sendRfMessageToRsuSM Start");
        DeviceRsu::getInstance()->sendRfMessageToRsuSM(device->getRsuContext(), device, message);
    }
    device->configurationOn = 0;
}

// Stores the constant data, lets the device work it and reports the device. Either step may leave
// the device pointer out of date, so the RF id and type are kept at the start to look the device
// up again.
void OVAR1CommonHandler::handleConstDataMsg(mdl_ovar_msg_type *message, Device *device)
{
    const uint8_t rfId = message->rfId;
    const uint8_t type = message->deviceType;
    // Must come before updateQmveClass, which compares the stored device data with the object in
    // use.
    FillCdAndManufacturer(device->getGlobalId(), message);
    // updateQmveClass replaces the device object when it returns true, so it stands last in the
    // condition and is not called during an update.
    if (type == RF_API_DEV_TYPE_QMVE && !DeviceRsuStateSystem::m_isDuringRsu.load() && updateQmveClass(device)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "QMVE is updated take new object");
        // After the refresh the old pointer must not be used again; the new object is fetched by
        // its RF id and type.
        device = DevMgr::m_deviceDb == nullptr ? nullptr : DevMgr::m_deviceDb->getDeviceById(rfId, type);
        if (device == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "getDeviceById(%d,%d) returns NULL pointer", rfId, type);
            return;
        }
    }
    device->ConstDataHandler(message);
    // The report uses a freshly looked-up object rather than the pointer that ConstDataHandler was
    // called on, and is dropped when the device is no longer found.
    Device *again = DevMgr::m_deviceDb == nullptr ? nullptr : DevMgr::m_deviceDb->getDeviceById(rfId, type);
    if (again == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "getDeviceById(%d,%d) returns NULL pointer", rfId, type);
        return;
    }
    if (again->sendDeviceInfoWithConstData == 0) {
        BackendReport::getInstance()->sendDeviceInfoReport(again, 0, 0, 0);
    }
}

// Compares whether the store and the live object take the device for the old protocol. When they
// differ, the object is made anew and true is returned, which tells the caller that its Device
// pointer is no longer valid.
bool OVAR1CommonHandler::updateQmveClass(Device *device)
{
    if (device->getDeviceType() != RF_API_DEV_TYPE_QMVE) {
        return false;
    }
    // Read before the refresh, because the device must not be touched once its instance was
    // replaced.
    const uint8_t globalId = device->getGlobalId();
    const bool storeSaysOld = DevMgr::isOvar1OldDevice(RF_API_DEV_TYPE_QMVE, globalId);
    const bool objectIsOld = device->getProtocol() == MDL_OVAR1_OLD;
    if (storeSaysOld == objectIsOld) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Recognize RSU / LSU transition between Ovar type for global device id [ %d ] remove and add device",
               globalId);
    DevMgr::getInstance().refreshDeviceInstance(globalId);
    return true;
}

void OVAR1CommonHandler::FillCdAndManufacturer(uint8_t globalId, const mdl_ovar_msg_type *message)
{
    const Devices_s *row = deviceRow(globalId);
    if (row == nullptr) {
        return;
    }
    // A copy, not the pointer, so that the checks below see the row as it was before this
    // message's data is stored. A stored software version of 5 therefore leads to the Lq5 sequence
    // number being reset, and a stored 6 does not.
    const Devices_s previous = *row;
    // The constant data are the seven payload bytes 5 to 11.
    const uint8_t *p = message->payload + 5;
    FillGeneralCdAndManufacturer_aux(globalId, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
    checkAndSendposeseCFU(previous, globalId);
    if (previous.deviceType == RF_API_DEV_TYPE_LQ5 && !DevMgr::isOvar1OldDevice(RF_API_DEV_TYPE_LQ5, globalId) &&
        previous.constData.CD_softwareVersion <= 5) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Lq5 #%d was updated from old version (<= 5) to 6, the next sequence number (for the anti-replay "
                   "feature) was reset to 0",
                   previous.localId);
        if (vtldb_ModifyTagReaderDeviceLastSeqNum(0, previous.localId) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Modification fail");
        }
    }
}

// Here the whole payload counts as TLV elements, with no leading bytes taken off.
uint32_t OVAR1CommonHandler::GetDeviceInfoTlvsDataSize(const mdl_ovar_msg_type *message)
{
    const uint32_t length = rfPayloadLength(message);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR1Handler::GetDeviceInfoTlvsDataSize len = %d", length);
    return length;
}

// Reads one element: a two-byte tag with the high byte first, a length byte, then the value. The
// bytes 00 01 01 5A are tag 1 with the value 90. Battery and temperature are written to the
// caller's status and give true only when they changed; unknown tags and values that are too short
// give false.
bool OVAR1CommonHandler::ParseDeviceInfoParameter(const uint8_t *element, deviceStatus_s *status, Device *device,
                                                  bool &, int8_t &rssi, int8_t lqi)
{
    const uint16_t tag = static_cast<uint16_t>(element[0] << 8 | element[1]);
    const uint8_t length = element[2];
    const uint8_t *value = element + 3;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ParseDeviceInfoParameter param = %d", length > 0 ? value[0] : 0);
    switch (tag) {
    case 1:
        if (length < 1) {
            return false;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_INFO_PARAM_BAT_LEVEL exist bat = %d", status->_batteryLevel);
        if (status->_batteryLevel != value[0]) {
            status->_batteryLevel = value[0];
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "status updated");
            return true;
        }
        return false;
    case 2:
        // The byte is signed, so 0xF6 is kept and compared as -10. The length is tested first, so
        // that no value byte is read from an empty element.
        if (length < 1 || status->_temperature == static_cast<int8_t>(value[0])) {
            return false;
        }
        status->_temperature = static_cast<int8_t>(value[0]);
        return true;
    case 7:
        if (length < 4) {
            return false;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "BIT status %x %x %x %x", value[0], value[1], value[2], value[3]);
        // A bypassed zone raises no event. Otherwise the four status bytes go out with the signal
        // values, and true is returned although the status itself is unchanged.
        if (vtlutils_isZoneBypassed(device->getGlobalId(), 0)) {
            return false;
        }
        MESSENGER_SendCSTEvent(device->getGlobalId(), value, rssi, static_cast<uint8_t>(lqi), 4095);
        return true;
    default:
        return false;
    }
}

// Sends the request that opens a firmware update, either through the retry machine until the
// device is heard (eventDriven) or straight to the radiod queue. The event-driven road returns 0
// once handed over; the direct one reports whether queueing worked.
int OVAR1CommonHandler::SendBootRequest(Device *device, const S_RfApi_RsuBootReq *request, bool eventDriven)
{
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    // A UX3 is addressed by radio as 32, not by its own RF id. The retry key below still uses its
    // own id.
    const uint8_t rfId = type == RF_API_DEV_TYPE_UX3 ? 32 : device->getRfId();
    mdl_ovar_msg_type message;
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 7, 1, MDL_OVAR1, rfId, static_cast<uint8_t>(type),
                                           static_cast<uint8_t>(serial & 0xFF), 0, 10, 0, 0, serial, eventDriven, true,
                                           sizeof request->bytes, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    // Names the response that answers this request: opcode 7 with sub-opcode 2.
    message.expectedOpcode = 7;
    message.expectedSubOpcode = 2;
    message.txDelay = 10;
    message.isManyRetriesRequired = 1;
    std::memcpy(message.payload, request->bytes, sizeof request->bytes);
    if (eventDriven) {
        DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(
            message, DeviceRfMessageAppRetry::makeKey(device->getRfId(), static_cast<uint8_t>(type), kTokenBootRequest),
            nullptr);
        return 0;
    }
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) == 0 ? 0 : -1;
}

// Sends the image block for the context's current packet number, which is read but not advanced
// here. Returns 0 when queued, 3 when the image cannot be read, and -1 for a missing context, a
// failed header or a failed queueing.
int OVAR1CommonHandler::sendRsuDataPacket(Device *device, DeviceRsuStateSystem *context)
{
    if (context == nullptr) {
        return -1;
    }
    const uint16_t packet = context->m_packetNumber;
    // Two bytes of packet number, high byte first, and 128 bytes of image: packet 258 starts with
    // 1, 2. The zeros matter for the last block, where a shorter read leaves the rest of the
    // payload zero.
    uint8_t payload[130] = {};
    payload[0] = static_cast<uint8_t>(packet >> 8);
    payload[1] = static_cast<uint8_t>(packet);
    // A system path like every other: under the board root on a simulated board.
    FILE *image = std::fopen(boardenv::path(device->getImagePath()).c_str(), "rb");
    // Packets count from 1 and the first 32 bytes of the file are skipped. With a packet size of
    // 128, packet 3 starts at 2 * 128 + 32 = 288. Packet 0 would give -96, which fseek refuses, so
    // it ends in the error return below.
    const long offset = static_cast<long>(packet - 1) * static_cast<long>(context->m_packetSize) + 32;
    if (image == nullptr || std::fseek(image, offset, SEEK_SET) != 0) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                        "Can't start RSU because RSU file could not be read : %s", strerror(errno));
        if (image != nullptr) {
            std::fclose(image);
        }
        return 3;
    }
    std::fread(payload + 2, 1, 128, image);
    // fread's count is not used, since a short block at the end of the image is normal; only a
    // real read error stops the packet. It has to be asked for before the file is closed.
    const bool failed = std::ferror(image) != 0;
    std::fclose(image);
    if (failed) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                        "Can't start RSU because RSU file could not be read : %s", strerror(errno));
        return 3;
    }
    const uint32_t type = device->getDeviceType();
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type message;
    // The length sent is the full 130 bytes, also when the image ended within this block.
    if (deviceRfMessage_FillHeaderMsg2Send(&message, 7, 4, MDL_OVAR1,
                                           type == RF_API_DEV_TYPE_UX3 ? 32 : device->getRfId(),
                                           static_cast<uint8_t>(type), static_cast<uint8_t>(serial & 0xFF), 0, 3, 0, 0,
                                           serial, false, true, sizeof payload, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    // Each data packet is answered by opcode 7 with sub-opcode 5.
    message.expectedOpcode = 7;
    message.expectedSubOpcode = 5;
    message.isManyRetriesRequired = 1;
    std::memcpy(message.payload, payload, sizeof payload);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) == 0 ? 0 : -1;
}
