/*
 * Turns each radio message of a device into status changes, events and replies, and builds the
 * headers of messages going the other way. ExternalRfMessageHandler refreshes last-seen and signal
 * data, asks getNewEvents for events, keeps them, answers the device, works them and ends in
 * ProcessMessage. The generation classes supply the varying steps: the status model compares the
 * stored status with the message's bits, saves the difference and yields events. The device status
 * block in shared memory is the common state, so the stored status must be read before it is
 * updated. Outgoing headers all pass through fillCommon, which clears the message first.
 */
#include "ExtRFMsgHandler.h"

#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DeviceBatteryPosese.h"
#include "KeptDetections.h"
#include "SecurityMdl/SecurityMdl.h"
#include "Supervision.h"
#include "db_DeviceLearning.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "radiod_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_enhancedSupervision.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_process.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <cstring>

#ifdef PERIPHD_TEST_HOOKS
#include "boardenv.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef PERIPHD_TEST_HOOKS
// Test builds only: with the variable naming a board path, the first time
// the thread comes here on that board it makes the file and holds the
// message thread there for good, where a test kills periphd. The file stays,
// so periphd started again holds nothing.
void holdOnceForTests(const char *variable, const char *where)
{
    // The variable's value must begin with a slash. Unset, empty or relative values leave the
    // thread running.
    const char *const marker = std::getenv(variable);
    if (marker == nullptr || marker[0] != '/') {
        return;
    }
    // O_EXCL makes the creation itself the test for the first visit: only the call that creates
    // the file goes on to hold. A file already there, or any other failure to open, returns at
    // once.
    const int fd = open(boardenv::path(marker).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    close(fd);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Test hold: the message thread stops %s", where);
    // pause() returns after a handled signal, so the loop is what keeps the thread here.
    for (;;) {
        pause();
    }
}
#endif

// Folds opcode and sub-opcode into one number, so that a pair can be compared or switched on in
// one step. The message must not be null.
uint16_t opKey(const mdl_ovar_msg_type *m)
{
    return rfOpKey(m->opcode, m->subOpcode);
}

} // namespace

// ---- Base ----------------------------------------------------------------------

ExtRFMsgHandler::ExtRFMsgHandler() : m_shmem(vtldb_getSharedMemory()) {}

// Runs the fixed sequence for one received message; subclasses change the steps, not their order.
// A null message or device is dropped before anything is touched.
void ExtRFMsgHandler::ExternalRfMessageHandler(mdl_ovar_msg_type *message, Device *device)
{
    if (message == nullptr || device == nullptr) {
        return;
    }
    const uint8_t globalId = device->getGlobalId();
    device->updateLastSeen(message);
    vtldb_updateCurrentRfParamsToSharedMemoryOnly(globalId, message->lqi, message->rssi);
    // RF id 0 and the control panel's own type do not reach the supervision timer check.
    if (message->rfId != 0 && message->deviceType != RF_API_DEV_TYPE_CP) {
        checkEnhancedSupervisoryTimer(globalId, 0);
    }
    // For the status-model handlers this call also writes the new status to shared memory. It
    // belongs here once per message: a second call would compare the message with its own result
    // and lose the changes.
    std::vector<Event> events = getNewEvents(message, device);
    // The device hears its reply before any event is worked, and will not
    // send the events again: they are kept first, so that a periphd ended
    // before it has worked them works them at its next start.
    KeptRecord keptMessage = kept::message(globalId, *message, events);
    sendRfHandshakeMsg(events, message, device);
#ifdef PERIPHD_TEST_HOOKS
    // Between the answer and the events.
    holdOnceForTests("PERIPHD_TEST_HOLD_AFTER_ANSWER", "after the answer");
#endif
    const unsigned reports = workEvents(events, message, device, keptMessage);
#ifdef PERIPHD_TEST_HOOKS
    // Between the work of events that queued a report and the message's release.
    if (reports > 0) {
        holdOnceForTests("PERIPHD_TEST_HOLD_AFTER_THE_WORK", "after the work, before the message is released");
    }
#else
    (void)reports;
#endif
    // Released only when every event has been worked, and before ProcessMessage, so the kept
    // record covers the events and not what ProcessMessage does.
    keptMessage.release();
    ProcessMessage(message, device);
}

// Works the events in the order given and returns the number of reports counted by the working
// guard. Both guards live until the function returns, so they span the whole loop and not a single
// event.
unsigned ExtRFMsgHandler::workEvents(const std::vector<Event> &events, mdl_ovar_msg_type *message, Device *device,
                                     const KeptRecord &kept)
{
    kept::Working working(kept);
    // The keypad's refresh follows the events' security requests: frontd
    // reads only the status already written, and the alarm leaves first.
    Device::HoldFrontdRefresh refreshAfterTheEvents;
    for (const Event &e : events) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "New event from device: [%s]", e.name);
        InactivityService::getInstance()->checkRfDetectorEvents(e.id, device);
        SecurityMdl::getInstance()->SetDeviceStatusBits(device, e.id);
        BackendReport::getInstance()->sendSecurityReportByEvent(e.id, device);
        // An event is security if any partition of the device says so; the safety test is asked
        // only when none does. The result decides in DeviceRfHandlerExecute whether connected
        // cameras are started.
        bool security = isSecurityEvent(device, e.id);
        if (!security) {
            security = device->IsThisSafetyEvent(e.id);
        }
        DeviceRfHandlerExecute(security, device, message, e.id);
        SecurityMdl::getInstance()->processSecurityEvent(e.id, device);
    }
    return working.reports();
}

// Sends the panel's time to the device as a 4/40 command with a four-byte payload. Nothing is sent
// while the system time is judged wrong, so a device does not take over a bad clock.
void ExtRFMsgHandler::SendRfMsgPanelTimeStamp(Device *device)
{
    const time_t now = device->GetPanelTimeStamp();
    if (!vtlutils_isSystemTimeOk(static_cast<int64_t>(now))) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "can't send timestamp for device because system time is incorrect");
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ExtRFMsgHandler::SendRfMsgPanelTimeStamp");
    mdl_ovar_msg_type message;
    const uint32_t serial = device->getFullDeviceSerial();
    // The header must be filled before the payload is written, because filling clears the whole
    // message. The call is virtual, so the device's generation decides on extras: with
    // OVAR1Handler, 4/40 matches no special case and expects 6/2 with a delay of 1.
    if (deviceRfMessage_FillHeaderMsg2Send(
            &message, 4, 40, device->getProtocol(), device->getRfId(), static_cast<uint8_t>(device->getDeviceType()),
            static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, false, false, 4, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send failed");
        return;
    }
    const uint32_t seconds = static_cast<uint32_t>(now);
    std::memcpy(message.payload, &seconds, sizeof seconds);
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish failed");
    }
}

// The base finds no events, so with this default a message still refreshes last-seen and signal
// values and reaches ProcessMessage, but workEvents has nothing to do.
std::vector<Event> ExtRFMsgHandler::getNewEvents(mdl_ovar_msg_type *, Device *)
{
    return {};
}

int ExtRFMsgHandler::sendRfHandshakeMsg(std::vector<Event> &, mdl_ovar_msg_type *, Device *)
{
    return 0;
}

int ExtRFMsgHandler::StartSendConfigurationParams(E_DEV_ConfigurationSendingType_t, Device *)
{
    return -1;
}

void ExtRFMsgHandler::SetConfigurationOnAfterAddDevice(Device *, bool) {}

// By default the size is the whole payload, even when the elements start later in it.
// GetDeviceInfoResponseHandler therefore also limits the end to the bytes the payload really has.
uint32_t ExtRFMsgHandler::GetDeviceInfoTlvsDataSize(const mdl_ovar_msg_type *message)
{
    return rfPayloadBytes(message);
}

// Parses the elements of a device info response into a private copy of the status and merges what
// changed. True means that at least one element reported a change. False covers other messages, an
// unchanged status and, for product codename 1, a response that comes too soon after the last
// report.
bool ExtRFMsgHandler::GetDeviceInfoResponseHandler(mdl_ovar_msg_type *message, Device *device)
{
    const uint16_t key = opKey(message);
    if (key == kOpConfigDeviceResp) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CONFIG_DEVICE_RESP");
        return false;
    }
    if (key != kOpGetDeviceInfoResp) {
        return false;
    }
    // Elements are radio input: each must lie whole inside the payload. They
    // run from their start for their size (a status part before them does
    // not shorten them).
    uint32_t index = GetDeviceInfoTlvsStartIdx(message);
    // The end is the smaller of start plus size and the payload's length, both capped at the
    // payload maximum. With a start of 5, a size of 12 and 15 payload bytes, 17 is cut to 15.
    const uint32_t end =
        std::min<uint32_t>(index + std::min<uint32_t>(GetDeviceInfoTlvsDataSize(message), MDL_OVAR_PAYLOAD_MAX),
                           std::min<uint32_t>(rfPayloadBytes(message), MDL_OVAR_PAYLOAD_MAX));
    bool rssiChanged = false;
    int8_t rssi = message->rssi;
    const deviceStatus_s original = device->readStatus();
    deviceStatus_s status = original;
    bool changed = false;
    // An element has three leading bytes, the third being the length of its data. At index 5 a
    // length of 2 puts the next element at 10. Even a length of 0 moves the index by 3, so the
    // loop ends.
    while (index + 3 <= end) {
        const uint8_t *element = message->payload + index;
        const uint32_t next = index + element[2] + 3;
        // An element reaching past the end stops the parsing. What earlier elements changed in the
        // copy is kept.
        if (next > end) {
            break;
        }
        changed |=
            ParseDeviceInfoParameter(element, &status, device, rssiChanged, rssi, static_cast<int8_t>(message->lqi));
        index = next;
    }
    if (device->getProtocol() == MDL_OVAR1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "GET_DEVICE_INFO_RESP Battery Level [%d]  Temperature Level [%d] RF_STRENGTH RSSI [%d]",
                   status._batteryLevel, status._temperature, rssi);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "GET_DEVICE_INFO_RESP Device Id [%d] Device Type [%x] Battery Level [%d]  Temperature Level [%d] "
                   "RF_STRENGTH RSSI [%d] LQI [%u] RF Strength translated [%d]",
                   device->getRfId(), device->getDeviceType(), status._batteryLevel, status._temperature, rssi,
                   message->lqi, status._rfStrengthTranslated);
    }
    // This gate comes before the merge: a refused response leaves the stored status as it was, so
    // the next response is compared with the same old values and its change is not lost.
    if (getProductCodename() == 1) {
        if (!AllowSendingDeviceInfoToServer(*device)) {
            return false;
        }
        // The reference moves only when the change exceeded the band. Slow drift is thus measured
        // from the last reported value, not from the last received one, and is noticed once it
        // adds up.
        if (rssiChanged) {
            device->lastReportedRssi = rssi;
        }
    }
    if (changed) {
        // Only the bytes the elements changed: another thread's change of
        // another field of the block stays.
        device->modifyStatus([&](deviceStatus_s &s) {
            const uint8_t *from = reinterpret_cast<const uint8_t *>(&original);
            const uint8_t *to = reinterpret_cast<const uint8_t *>(&status);
            uint8_t *into = reinterpret_cast<uint8_t *>(&s);
            for (size_t i = 0; i < sizeof s; ++i) {
                if (from[i] != to[i]) {
                    into[i] = to[i];
                }
            }
        });
    }
    deviceBatteryPoseseHDL::getInstance().forceImmediatePosese(device->getGlobalId());
    return changed;
}

// A nonzero _deviceInfoStatus in shared memory overrides the waiting time. Without it, or without
// shared memory, the time since the device's last report decides.
bool ExtRFMsgHandler::AllowSendingDeviceInfoToServer(const Device &device)
{
    if (m_shmem != nullptr && m_shmem->noDBParameters._deviceInfoStatus != 0) {
        return true;
    }
    if (BackendReport::getInstance()->SufficentTimeSinceLastDeviceInfoReportToServer(device)) {
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Avoid sending device info to server - no Sufficent Time has passed since last "
                                      "device info report to server ");
    return false;
}

bool ExtRFMsgHandler::UpdateBatteryLevel(deviceStatus_s *status, uint8_t level)
{
    if (status->_batteryLevel == level) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Info: Battery Level %u", level);
    status->_batteryLevel = level;
    return true;
}

bool ExtRFMsgHandler::UpdateTemperature(Device *, deviceStatus_s *status, int8_t temperature)
{
    if (status->_temperature == temperature) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Info: temperature %d", temperature);
    status->_temperature = temperature;
    return true;
}

// Stores the level only when it is at least a full band away from the stored one. With 50 stored
// and a band of 5, levels 46 to 54 are ignored, while 45 and 55 are stored. A band of 0 stores
// every level, an equal one included.
bool ExtRFMsgHandler::UpdateBatteryLevelWithHysteresis(deviceStatus_s *status, uint8_t level)
{
    const int stored = status->_batteryLevel;
    const int band = static_cast<int>(m_batteryHysteresis);
    if (level > stored - band && level < stored + band) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Info: Battery Level %u", level);
    status->_batteryLevel = level;
    return true;
}

// Uses the same open band as the battery level, computed in int so that adding the band to a value
// near the int8_t limits cannot wrap.
bool ExtRFMsgHandler::UpdateTemperatureWithHysteresis(deviceStatus_s *status, int8_t temperature)
{
    const int stored = status->_temperature;
    const int band = static_cast<int>(m_temperatureHysteresis);
    if (temperature > stored - band && temperature < stored + band) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Info: temperature %d", temperature);
    status->_temperature = temperature;
    return true;
}

// The band of 4 includes its edges, unlike the battery and temperature bands. With -60 last
// reported, -64 to -56 count as unchanged, while -65 and -55 count as changed. The reference is
// not updated here; GetDeviceInfoResponseHandler does that.
bool ExtRFMsgHandler::RssiChangedWithHysteresis(const Device &device, int8_t rssi)
{
    const int last = device.lastReportedRssi;
    if (rssi >= last - 4 && rssi <= last + 4) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS,
                   "false - No change in Rssi with hysteresis. rssi = %d,  lastUsedRssiAsReportedByDevice = %d", rssi,
                   last);
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "true, rssi = %d,  lastUsedRssiAsReportedByDevice = %d", rssi, last);
    return true;
}

// Asks each partition of the device in turn, skipping those where the device is ignored, and stops
// at the first that treats the event as security. With no partition left the answer is false. The
// kind of detection is not passed on.
bool ExtRFMsgHandler::isSecurityEvent(Device *device, dev_mgmt_ovar_events_enum event)
{
    const sec_cmd command = device->ConvertDeviceEventToSecurityEvent(event);
    for (devicePartitionInformation_t &entry : Device::GetDevicePartitionStateAndId(device->getGlobalId())) {
        if (Device::IsDeviceIgnored(entry, device->getGlobalId())) {
            continue;
        }
        DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_NONE;
        if (device->IsThisSecurityEvent(command, event, entry, kind)) {
            return true;
        }
    }
    return false;
}

// The same walk over the partitions as isSecurityEvent, but asking whether the event should start
// video during a walk test. It lets an event that is not security reach the connected cameras.
bool ExtRFMsgHandler::walkThroughDeviceSendTakeVid(Device *device, dev_mgmt_ovar_events_enum event)
{
    const sec_cmd command = device->ConvertDeviceEventToSecurityEvent(event);
    for (devicePartitionInformation_t &entry : Device::GetDevicePartitionStateAndId(device->getGlobalId())) {
        if (Device::IsDeviceIgnored(entry, device->getGlobalId())) {
            continue;
        }
        if (device->IsThisWTVideoCommandEvent(command, event, entry)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "is WTVideoCommandEvent");
            return true;
        }
    }
    return false;
}

// Picks the order of the device's own handling and its connected cameras. Ordinary events start no
// cameras. A walk-test event takes the camera path, yet DeviceEventHandler still receives
// isSecurity as false.
void ExtRFMsgHandler::DeviceRfHandlerExecute(bool isSecurity, Device *device, mdl_ovar_msg_type *message,
                                             dev_mgmt_ovar_events_enum event)
{
    if (!isSecurity && !walkThroughDeviceSendTakeVid(device, event)) {
        DeviceEventHandler(event, message, device, isSecurity);
        return;
    }
    // A camera handles its own event before the cameras connected to it are started. For other
    // devices the connected cameras are started first.
    if (vtlutils_isCameraDevice(device->getGlobalId())) {
        DeviceEventHandler(event, message, device, isSecurity);
        ProcessSecurityConnectedCameras(device);
    } else {
        ProcessSecurityConnectedCameras(device);
        DeviceEventHandler(event, message, device, isSecurity);
    }
}

// Looks up the two priority cameras configured for the device and asks DevMgr for their video.
// Types JY5 and JY2 are looked up in the rfInputs table with scenario 18, detectors in their own
// table with scenario 16. Any other type is logged and starts nothing.
void ExtRFMsgHandler::ProcessSecurityConnectedCameras(Device *device)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        return;
    }
    const uint32_t type = device->getDeviceType();
    const uint8_t rfId = device->getRfId();
    uint8_t first = 0;
    uint8_t second = 0;
    uint32_t scenario = 0;
    if (type == RF_API_DEV_TYPE_JY5 || type == RF_API_DEV_TYPE_JY2) {
        // The range test must stay first, since the RF id from the device is used as the table
        // index right after it.
        if (rfId >= RFINPUTS_SHMEM_RECORDS || area->rfInputs[rfId].rfInputs_common_enabled == 0) {
            return;
        }
        first = area->rfInputs[rfId].rfInputs_common_firstPriorityCamera;
        second = area->rfInputs[rfId].rfInputs_common_secondPriorityCamera;
        scenario = 18;
    } else {
        const rfdetectors_tbl_t *detector = detectorRecord(rfId);
        if (vtldb_getDeviceIdGlobalOffsetByType(type) != RFDETECTORS_GLOBAL_ID_OFFSET || detector == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsuportted Connected Cameras for device type [%d]", type);
            return;
        }
        first = detector->rfDetectors_common_firstPriorityCamera;
        second = detector->rfDetectors_common_secondPriorityCamera;
        scenario = 16;
    }
    DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler(first, second, scenario, 1);
}

// Publishes a configuration-change notice if the device's constant data differ from the caller's
// earlier copy. The caller must take that copy before the update, because the current row is read
// from shared memory here. Only product codename 3 does this.
void ExtRFMsgHandler::checkAndSendposeseCFU(const Devices_s &previous, uint8_t globalId)
{
    if (getProductCodename() != 3) {
        return;
    }
    const Devices_s *row = deviceRow(globalId);
    if (row == nullptr) {
        return;
    }
    const uint8_t *before = reinterpret_cast<const uint8_t *>(&previous) + DEVICE_CONST_DATA_AREA_OFFSET;
    const uint8_t *after = reinterpret_cast<const uint8_t *>(row) + DEVICE_CONST_DATA_AREA_OFFSET;
    // Only the constant data area is compared, so changes of status or other fields outside it
    // send no notice.
    if (std::memcmp(before, after, DEVICE_CONST_DATA_AREA_SIZE) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "CD handler for device #%d : the const data were not updated. No need to send CFU", globalId);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CD handler for device #%d : the const data were updated.", globalId);
    // This reason holds unless a branch below replaces it. Learn mode is tested first and so wins
    // over a pending remote update.
    uint32_t reason = REASON_LOCAL_TOOLS;
    if (vtldb_getLearnMode() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CD handler for device #%d : Sending CFU after new device learning.", globalId);
        reason = REASON_DIY;
    } else if (row->status._rsuRequired == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CD handler for device #%d : Sending CFU after a device manual update.",
                   globalId);
    } else {
        // The kind is the upper four bits of the low byte: a rsuStatus of 0x42 gives 4 and so
        // REASON_POSESO, while 0x20 gives 2 and keeps the local reason. Missing shared memory
        // gives 0, which is logged as unknown, and the notice is still sent.
        const uint32_t kind = m_shmem == nullptr ? 0 : (m_shmem->controlPanelStatus.rsuStatus >> 4) & 0x0F;
        if (kind == 1 || kind == 4) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CD handler for device #%d : Sending CFU after a device update via RSU.",
                       globalId);
            reason = REASON_POSESO;
        } else if (kind == 2 || kind == 3) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "CD handler for device #%d : Sending CFU after a device update via MP or FP.", globalId);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CD handler for device #%d : Unknown SU type (%d)", globalId, kind);
        }
    }
    const int rc = vtlutils_sendCfgModificationNotice(reason, CFG_MODIFICATION_UPDATE_TIME_AND_CFU);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The configuration-change notice was not published: %s", periphdErrorText(rc));
    }
}

// Writes the header fields shared by all generations. A null message or a protocol above 5 is
// refused before anything is written, so a refused message keeps its old content.
uint32_t ExtRFMsgHandler::fillCommon(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                     mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType,
                                     uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime, uint16_t statusBits,
                                     uint8_t isUrgent, uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck,
                                     uint32_t payloadLength, E_Rf_MsgType msgType,
                                     E_deviceRfMessage_msgTokenNumber token)
{
    if (message == nullptr || static_cast<uint32_t>(protocol) > 5) {
        return kFillRefused;
    }
    // Clears the payload, the expected reply and the transmit delay as well. Whatever a caller or
    // defineTxDelay sets must therefore come after this function.
    std::memset(message, 0, sizeof *message);
    message->opcode = opcode;
    message->subOpcode = subOpcode;
    message->protocol = protocol;
    message->rfId = rfId;
    message->deviceType = deviceType;
    message->serialLsb = serialLsb;
    message->isBroadcast = isBroadcast;
    message->openRxTime = openRxTime;
    message->statusBits = statusBits;
    message->isUrgent = isUrgent;
    message->serialNumber = serialNumber;
    message->isWakeupMsg = isWakeupMsg ? 1 : 0;
    message->isWaitForAck = isWaitForAck ? 1 : 0;
    message->token = token;
    message->payloadLength = payloadLength;
    message->msgType = static_cast<uint8_t>(msgType);
    return kFillOk;
}

uint32_t ExtRFMsgHandler::deviceRfMessage_FillHeaderMsg2Send(
    mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode, mdl_ovar_protocol_enum protocol, uint8_t rfId,
    uint8_t deviceType, uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime, uint16_t statusBits,
    uint8_t isUrgent, uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
    E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token)
{
    return fillCommon(message, opcode, subOpcode, protocol, rfId, deviceType, serialLsb, isBroadcast, openRxTime,
                      statusBits, isUrgent, serialNumber, isWakeupMsg, isWaitForAck, payloadLength, msgType, token);
}

// ---- First generation -------------------------------------------------------

uint32_t OVAR1CommonHandler::deviceRfMessage_FillHeaderMsg2Send(
    mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode, mdl_ovar_protocol_enum protocol, uint8_t rfId,
    uint8_t deviceType, uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime, uint16_t statusBits,
    uint8_t isUrgent, uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
    E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token)
{
    const uint32_t rc =
        fillCommon(message, opcode, subOpcode, protocol, rfId, deviceType, serialLsb, isBroadcast, openRxTime,
                   statusBits, isUrgent, serialNumber, isWakeupMsg, isWaitForAck, payloadLength, msgType, token);
    // The delay and expected reply are added only to a filled header: after a refusal the pointer
    // may be null, and set earlier they would be cleared by the fill.
    if (rc == kFillOk) {
        defineTxDelay(message);
    }
    return rc;
}

// Chooses the reply to expect and the delay from the opcode pair, which must already be in the
// message. A 4/21 message, for example, expects 4/22 with a delay of 10, and pairs not listed
// expect 6/2 with a delay of 1.
void OVAR1Handler::defineTxDelay(mdl_ovar_msg_type *message)
{
    switch (opKey(message)) {
    case rfOpKey(4, 21):
        message->expectedOpcode = 4;
        message->expectedSubOpcode = 22;
        message->txDelay = 10;
        break;
    case rfOpKey(4, 23):
        message->expectedOpcode = 4;
        message->expectedSubOpcode = 24;
        message->txDelay = 10;
        break;
    case rfOpKey(9, 1):
        message->expectedOpcode = 9;
        message->expectedSubOpcode = 2;
        message->txDelay = 10;
        // For this type the RF id given by the caller is replaced in the header, so after the fill
        // message->rfId can differ from the device's own id.
        if (message->deviceType == RF_API_DEV_TYPE_UX3) {
            message->rfId = 32;
        }
        break;
    default:
        message->expectedOpcode = 6;
        message->expectedSubOpcode = 2;
        message->txDelay = 1;
        break;
    }
}

// This generation expects the same reply, 1/0, and the same delay for every message, whatever its
// opcode.
void OVAR1OldHandler::defineTxDelay(mdl_ovar_msg_type *message)
{
    message->expectedOpcode = 1;
    message->expectedSubOpcode = 0;
    message->txDelay = 10;
}

uint32_t OVAR2PlusHandler::deviceRfMessage_FillHeaderMsg2Send(
    mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode, mdl_ovar_protocol_enum protocol, uint8_t rfId,
    uint8_t deviceType, uint8_t /*serialLsb*/, uint8_t isBroadcast, uint8_t openRxTime, uint16_t statusBits,
    uint8_t isUrgent, uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
    E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2PlusHandler deviceRfMessage_FillHeaderMsg2Send OvarType = %x",
               static_cast<unsigned>(protocol));
    // The caller's serialLsb is ignored and the low byte of the serial number is used, so the two
    // fields always agree: serial 0x12345678 gives 0x78. The expected reply and delay stay 0 from
    // the clearing.
    return fillCommon(message, opcode, subOpcode, protocol, rfId, deviceType, static_cast<uint8_t>(serialNumber & 0xFF),
                      isBroadcast, openRxTime, statusBits, isUrgent, serialNumber, isWakeupMsg, isWaitForAck,
                      payloadLength, msgType, token);
}

// Returns a new handler that the caller owns, or null for a protocol not listed, which the caller
// must check. The device type matters only for MDL_OVAR1_OLD, where two types have handlers of
// their own.
ExtRFMsgHandler *ovar_handler_creator(uint32_t protocol, uint8_t deviceType)
{
    switch (protocol) {
    case MDL_OVAR1:
        return new OVAR1Handler();
    case MDL_OVAR1_OLD:
        if (deviceType == RF_API_DEV_TYPE_QMVE) {
            return new RF_OVAR1_QMVE2x_handler();
        }
        if (deviceType == RF_API_DEV_TYPE_LQ5) {
            return new RF_LQ5Pic_handler();
        }
        return new OVAR1OldHandler();
    case MDL_OVAR2:
        return new OVAR2Handler();
    case MDL_OVAR1_PLUS:
        return new OVAR1PlusHandler();
    case MDL_OVAR2_PLUS:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "creating OVAR2PlusHandler");
        return new OVAR2PlusHandler();
    default:
        return nullptr;
    }
}

// ---- Status model -------------------------------------------------------------

bool OVAR1CommonHandler::IsConstDataMessage(const mdl_ovar_msg_type *message)
{
    return opKey(message) == kOpConstData;
}

bool OVAR1CommonHandler::IsGenEventMessage(const mdl_ovar_msg_type *message)
{
    return opKey(message) == kOpEvent;
}

// Rebuilds the status bits from the stored fields, using the positions that updateStatus writes
// from. Without shared memory or with an id out of range all bits are clear, so each bit set in
// the message then counts as a change.
StatusBits OVAR1CommonHandler::getPreviousStatus(uint8_t globalId)
{
    StatusBits bits;
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || globalId >= DEVICES_SHMEM_RECORDS) {
        return bits;
    }
    const Devices_s &row = area->Devices[globalId];
    const deviceStatus_s &s = row.status;
    bits[0] = s._alarm != 0;
    bits[1] = s._alarm2 != 0;
    bits[2] = s._alarm3 != 0;
    bits[3] = s._alarm4 != 0;
    bits[6] = s._tamperBack != 0;
    bits[7] = s._isTampered != 0;
    bits[13] = s._lowBat != 0;
    if (plusGeneration() && row.deviceType == RF_API_DEV_TYPE_JY5) {
        bits[24] = s._criticalBat != 0;
    }
    // For this type one stored field answers for two positions: _alarm sets both bit 0 and bit 28.
    if (row.deviceType == RF_API_DEV_TYPE_FOG) {
        bits[28] = s._alarm != 0;
    }
    bits[32] = s._eventPanic != 0;
    bits[33] = s._eventDeadBat != 0;
    bits[36] = s._batteryTamper != 0;
    return bits;
}

// Takes the 16-bit status word of the message header. Bits 16 and up start clear, and in an event
// message only the entries read by ExtractDeviceEvents can set them.
StatusBits OVAR1CommonHandler::messageStatus(const mdl_ovar_msg_type *message, const StatusBits &)
{
    uint16_t word = 0;
    std::memcpy(&word, &message->statusBits, sizeof word);
    return StatusBits(word);
}

// Reads a 32-bit word, low byte first, from payload bytes 1 to 4 of a device info response: 80 00
// 00 01 in hex gives 0x01000080, so bits 7 and 24 are set. Other messages and shorter payloads
// return the previous status, which means no change.
StatusBits OVAR1PlusHandler::messageStatus(const mdl_ovar_msg_type *message, const StatusBits &previous)
{
    if (opKey(message) != kOpGetDeviceInfoResp || rfPayloadBytes(message) < 5) {
        return previous;
    }
    const uint32_t word = static_cast<uint32_t>(message->payload[1]) | message->payload[2] << 8 |
                          message->payload[3] << 16 | static_cast<uint32_t>(message->payload[4]) << 24;
    return StatusBits(word);
}

// Applies the event list of an event message to the status bits. The entries are two bytes each
// from payload byte 5 on, and each sets or clears the one bit its table entry names. Later entries
// win, so a set followed by a clear of the same bit leaves it clear.
void OVAR1CommonHandler::ExtractDeviceEvents(const mdl_ovar_msg_type *message, StatusBits &current)
{
    const uint32_t length = rfPayloadBytes(message);
    const uint8_t *p = message->payload;
    // In the plus generation the event message carries its own status word in bytes 1 and 2. It
    // replaces the bits passed in, so it must be read before the entries are applied over it.
    if (plusGeneration() && length >= 3) {
        current = StatusBits(static_cast<uint16_t>(p[1] | p[2] << 8));
    }
    if (length < 5) {
        return;
    }
    // Below 5 bytes the unsigned subtraction would wrap, hence the return above. A length of 9
    // gives 2 entries, at bytes 5 and 7; a length of 8 gives 1 and the odd last byte is ignored.
    const uint32_t count = (length - 5) / 2;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *at = p + 5 + 2 * i;
        // The byte order depends on the generation: the bytes 01 02 are id 0x0201 in the plus
        // generation and 0x0102 otherwise.
        const uint16_t id =
            plusGeneration() ? static_cast<uint16_t>(at[0] | at[1] << 8) : static_cast<uint16_t>(at[0] << 8 | at[1]);
        const Event *e = findStatusEvent(id);
        // Unknown ids are skipped without ending the list, so the entries after them still count.
        if (e == nullptr || e->id == NO_EVENT) {
            continue;
        }
        current[e->bit] = e->set;
    }
}

// Compares old and new bits, saves a difference and returns the resulting events in bit order, not
// in the order the message lists them. With a null device the events are still returned but
// nothing is saved.
std::vector<Event> OVAR1CommonHandler::ParseAndSaveDeviceStatus(const mdl_ovar_msg_type *message, StatusBits previous,
                                                                StatusBits current, Device *device)
{
    std::vector<Event> events;
    // Constant data messages carry no status to compare. Going on would treat their bits as a new
    // status and could report changes that never happened.
    if (IsConstDataMessage(message)) {
        return events;
    }
    if (IsGenEventMessage(message)) {
        ExtractDeviceEvents(message, current);
    }
    // Must follow ExtractDeviceEvents, which can still alter the current bits.
    const StatusBits changed = previous ^ current;
    if (current != previous && device != nullptr) {
        updateStatus(current, device->getGlobalId());
    }
    const auto &table = RF_statuses();
    for (size_t bit = 0; bit < kStatusBits; ++bit) {
        const Event &e = current[bit] ? table[bit].set : table[bit].clear;
        if (e.id == NO_EVENT) {
            continue;
        }
        // A change is reported in either direction. An unchanged set bit is reported again with
        // each message unless its entry is marked level, and an unchanged clear bit is not
        // reported.
        if (changed[bit] || (current[bit] && !e.level)) {
            events.push_back(e);
        }
    }
    return events;
}

// The previous status is read first because ParseAndSaveDeviceStatus overwrites it in shared
// memory.
std::vector<Event> OVAR1CommonHandler::getNewEvents(mdl_ovar_msg_type *message, Device *device)
{
    if (message == nullptr || device == nullptr) {
        return {};
    }
    const StatusBits previous = getPreviousStatus(device->getGlobalId());
    const StatusBits current = messageStatus(message, previous);
    return ParseAndSaveDeviceStatus(message, previous, current, device);
}

// Writes the bits back to the fields they were read from, all in one modifyDeviceStatus call. Bits
// without a field here are not stored.
void OVAR1CommonHandler::updateStatus(StatusBits bits, uint8_t globalId)
{
    const bool plus = plusGeneration();
    modifyDeviceStatus(globalId, [&](deviceStatus_s &s) {
        s._alarm = bits[0];
        s._alarm2 = bits[1];
        s._alarm3 = bits[2];
        s._alarm4 = bits[3];
        s._tamperBack = bits[6];
        s._isTampered = bits[7];
        s._lowBat = bits[13];
        // Outside the plus generation bit 24 is not written, so the stored _criticalBat keeps its
        // value.
        if (plus) {
            s._criticalBat = bits[24];
        }
        s._eventDeadBat = bits[33];
        s._batteryTamper = bits[36];
    });
}

// Asks radiod to set up encryption with the device that sent the message. A result of 0 means the
// request was queued, not that encryption is in place; -1 means queuing failed.
int OVAR1PlusHandler::TriggerRfEncryption(const shared_memory_s *area, const mdl_ovar_msg_type *message,
                                          uint32_t globalId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Trigger Establish Encryption for device Id [%d] Type [%x]\n", message->rfId,
               message->deviceType);
    // The six bytes are the serial number in the first four, in the machine's byte order, then the
    // RF id and the device type. The serial comes from the device's row, and is 0 without shared
    // memory or with an id out of range.
    uint8_t request[6] = {};
    const uint32_t serial =
        area != nullptr && globalId < DEVICES_SHMEM_RECORDS ? area->Devices[globalId].serialNumber : 0;
    std::memcpy(request, &serial, sizeof serial);
    request[4] = message->rfId;
    request[5] = message->deviceType;
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, RADIOD_MQTT_API_CMD_TYPE_ESTABLISH_ENCRYPTION, request,
                                          sizeof request) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Trigger Establish Encryption failed\n");
        return -1;
    }
    return 0;
}
