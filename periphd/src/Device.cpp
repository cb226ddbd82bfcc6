/*
 * Gives the shared base of the per-device objects: lookups into shared memory, status changes
 * under a lock, default answers that device families override, and the common radio,
 * configuration, update and pending-mark logic. A device's lasting state sits in its shared-memory
 * row, found by global id, and the object adds its protocol, handler, update context and last
 * message identity. Requests are stored as status fields, and later messages, radio events and the
 * pending mark are judged by them. setFamilyDefaults must run before work that needs the protocol
 * or the handler. Messages to frontd pass through publishFrontd, which merges refreshes.
 */
#include "Device.h"

#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "DeviceDB.h"
#include "DeviceRfMessage.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "Ovar1Cipher.h"
#include "Supervision.h"
#include "board_seams.h"
#include "db_RfDetectors.h"
#include "db_VideoProfiles.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "program_merged.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr const char *kTruxImage = "/customapps/versions/trux/Trux.vtl";

// One lock per device row, so changes to different devices do not wait for each other. The
// function-local static is built on first use, which makes it usable whatever the start-up order
// of other statics.
std::array<std::mutex, DEVICES_SHMEM_RECORDS> &statusMutexes()
{
    static std::array<std::mutex, DEVICES_SHMEM_RECORDS> m;
    return m;
}

// The slots stay null until the first Device is constructed, so a reader has to expect an empty
// pointer.
std::array<std::unique_ptr<CTimer<DevicePartitionTimerOwner>>, MAX_PARTITION_ID> &partitionTimers()
{
    static std::array<std::unique_ptr<CTimer<DevicePartitionTimerOwner>>, MAX_PARTITION_ID> timers;
    return timers;
}

DevicePartitionTimerOwner &partitionTimerOwner()
{
    static DevicePartitionTimerOwner owner;
    return owner;
}

// Devices are constructed many times in a process, but the timers and the profile table are shared
// by them and set up once.
std::once_flag g_timersOnce;
std::once_flag g_profilesOnce;

// A failed publish is logged and reported as false; nothing here queues or repeats it.
bool publishOrLog(const char *topic, uint32_t topicId, uint16_t command, const void *data, uint32_t length)
{
    const int rc = vtlmqttc_messagePublish(topic, length, MOD_NAME, command, topicId, data);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish %d - %s\r\n", rc,
                   vtl_getErrorString(static_cast<uint32_t>(rc)));
    }
    return rc == 0;
}

// The requests that keep a device's pending mark on, in log order.
std::string pendingReasons(const deviceStatus_s &s, bool withImSst)
{
    std::string list;
    if (s._resetRequired != 0) {
        list += "Reset,";
    }
    if (s._rsuRequired != 0) {
        list += "RSU,";
    }
    if (s._configurationUpdateRequired != 0) {
        list += "Config,";
    }
    // The caller decides whether this request counts: disablePendingBit lets it hold an existing
    // mark, while initPendingBit does not let it switch one on.
    if (withImSst && s._imSstRequest != 0) {
        list += "IM/SST,";
    }
    if (s._bitRequest != 0) {
        list += "BitRequested,";
    }
    if (s._walkTestRequest != 0) {
        list += "WakTestRequested,";
    }
    // An empty list is how callers recognise that no request is left. Otherwise it ends in a
    // comma, as in "RSU,Config,".
    return list;
}

// Turns signal strength in dBm into 0 to 5 bars. A bound belongs to the level above it: -105 gives
// 1 and -60 gives 5, while -92 is not below -95 but is below -90, so it gives 2.
uint8_t barLevel(int8_t rssi)
{
    if (rssi < -105) {
        return 0;
    }
    if (rssi < -95) {
        return 1;
    }
    if (rssi < -90) {
        return 2;
    }
    if (rssi < -80) {
        return 3;
    }
    if (rssi < -60) {
        return 4;
    }
    return 5;
}

} // namespace

// Points into the shared memory's profile records, so a changed record shows through its slots.
// FillAllVideoProfiles sets it; slots it does not name stay null.
const videoprofiles_tbl_t *Device::allVideoProfiles[kVideoProfileSlots] = {};

const char *deviceSecuBitName(uint32_t value)
{
    switch (value) {
    case DEVICE_STATE_IS_OPEN:
        return "DEVICE_STATE_IS_OPEN";
    case DEVICE_STATE_IS_CLOSE:
        return "DEVICE_STATE_IS_CLOSE";
    case DEVICE_TAMPER_IS_OPEN:
        return "DEVICE_TAMPER_IS_OPEN";
    case DEVICE_TAMPER_IS_CLOSE:
        return "DEVICE_TAMPER_IS_CLOSE";
    default:
        return "UNKNOWN";
    }
}

// Gives a pointer into the live shared row, not a copy, so two reads through it may see different
// values. Null means that the memory is unavailable or the id is out of range.
const Devices_s *deviceRow(uint32_t globalId)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area == nullptr || globalId >= DEVICES_SHMEM_RECORDS ? nullptr : &area->Devices[globalId];
}

const partitioninfo_tbl_t *partitionRecord(uint32_t partition)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area == nullptr || partition >= MAX_PARTITION_ID ? nullptr : &area->controlPanelStatus.partitions[partition];
}

// An unknown partition or missing shared memory reads as disarmed, so a caller cannot tell these
// cases from a real disarmed state.
sec_state partitionState(uint32_t partition)
{
    const partitioninfo_tbl_t *r = partitionRecord(partition);
    return r == nullptr ? STATE_DISARM : static_cast<sec_state>(r->state);
}

// Indexed by the id within the detector group, not by the global device id that deviceRow takes.
// The same holds for inputs and outputs below.
const rfdetectors_tbl_t *detectorRecord(uint8_t localId)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area == nullptr || localId >= RFDETECTORS_SHMEM_RECORDS ? nullptr : &area->detectors[localId];
}

const rfinputs_tbl_t *inputRecord(uint8_t localId)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area == nullptr || localId >= RFINPUTS_SHMEM_RECORDS ? nullptr : &area->rfInputs[localId];
}

const rfoutputs_tbl_t *outputRecord(uint8_t localId)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area == nullptr || localId >= RFOUTPUTS_SHMEM_RECORDS ? nullptr : &area->rfOutputs[localId];
}

// Copies the status, lets the callback edit the copy and writes the whole structure back. With no
// shared memory or a bad id it returns 45 and the callback does not run, so variables the callback
// would set keep their earlier values.
uint32_t modifyDeviceStatus(uint8_t globalId, const std::function<void(deviceStatus_s &)> &change)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || globalId >= DEVICES_SHMEM_RECORDS) {
        return 45;
    }
    // Held from the read to the write: otherwise two threads changing different fields could each
    // write back a full copy and one change would be lost. The mutex is not recursive, so the
    // callback must not change the same device's status through this function.
    std::lock_guard<std::mutex> lock(statusMutexes()[globalId]);
    deviceStatus_s status = area->Devices[globalId].status;
    change(status);
    return vtldb_updateDeviceStatus(globalId, status);
}

// Null for a partition out of range and also before the first Device has been constructed. The
// timer stays owned by the table, so the caller must not delete it.
CTimer<DevicePartitionTimerOwner> *devicePartitionTimer(uint32_t partition)
{
    if (partition >= MAX_PARTITION_ID) {
        return nullptr;
    }
    return partitionTimers()[partition].get();
}

// ---- Construction ------------------------------------------------------------

Device::Device(uint8_t rfId) : m_rfId(rfId)
{
    // The first device constructed creates the partition timers; a constructor running at the same
    // time on another thread waits until they exist.
    std::call_once(g_timersOnce, [] {
        for (auto &t : partitionTimers()) {
            t = std::make_unique<CTimer<DevicePartitionTimerOwner>>(&partitionTimerOwner());
            t->SetTimerType(SINGLE_SHOT);
        }
    });
    FillAllVideoProfiles();
}

Device::~Device()
{
    // An update of this device ends with its object (deleted or replaced),
    // while the handler that sends the device its kill is still here.
    if (m_rsuContext != nullptr) {
        DeviceRsu::getInstance()->deviceRemoved(this);
    }
    // Delayed reports are tied to this object's address, so they are dropped before the address
    // becomes invalid.
    forgetDelayedReports(this);
    // Retry requests are keyed by rf id and type rather than by pointer, so leftovers would match
    // a later device with the same pair. The type comes from the shared row, which must therefore
    // still describe this device here.
    DeviceRfMessageAppRetry::getInstance()->eraseAllDeviceRetryRequests(m_rfId, static_cast<uint8_t>(getDeviceType()));
    delete m_handler;
    delete m_rsuContext;
}

const Devices_s *Device::row() const
{
    return deviceRow(getGlobalId());
}

// Deciphers the message starting from the sequence number in the device's row, then hands the
// resulting number to storeSequence. A failed decryption returns its code and stores nothing; a
// failed store is logged, and the message still counts as accepted with 0.
uint32_t Device::decipherWithSequence(mdl_ovar_msg_type *message,
                                      uint32_t (*storeSequence)(uint32_t sequence, uint16_t localId),
                                      const char *storeFailure)
{
    const Devices_s *r = row();
    uint32_t sequence = r == nullptr ? 0 : r->lastSequenceNumber;
    const uint32_t rc = ovar1Decryption(message, &sequence, getFullDeviceSerial());
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid encrypted message rv:%d", rc);
        return rc;
    }
    // Stored before the message acts (the setter writes the row at once): a
    // replay after a crash is refused.
    if (storeSequence(sequence, getRfId()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s (the sequence number %u of device %d is not stored)", storeFailure, sequence,
                   getRfId());
    }
    return 0;
}

// Returns a copy, or a zeroed status when there is no row, which reads as no requests pending. A
// change that depends on the current value belongs in a modifyStatus callback, where the value is
// read and written under one lock.
deviceStatus_s Device::readStatus() const
{
    const Devices_s *r = row();
    return r == nullptr ? deviceStatus_s{} : r->status;
}

// Drops the result code, so callers do not learn of a failed write. Those that carry a value out
// of the callback must give it a starting value that fits the case where the callback did not run.
void Device::modifyStatus(const std::function<void(deviceStatus_s &)> &change) const
{
    modifyDeviceStatus(getGlobalId(), change);
}

uint32_t Device::getDeviceType() const
{
    const Devices_s *r = row();
    return r == nullptr ? 0 : r->deviceType;
}

uint16_t Device::getDeviceVersion() const
{
    const Devices_s *r = row();
    if (r == nullptr) {
        return 0;
    }
    // The main version is the low byte and the sub-version the next one: version 5 with
    // sub-version 2 gives 0x0205. Code that compares main versions has to mask with 0xFF first.
    return static_cast<uint16_t>(r->constData.CD_softwareVersion | r->constData.CD_softwareSubVersion << 8);
}

// ---- Base behaviour of the virtual operations ---------------------------------

sec_cmd Device::ConvertDeviceEventSpecificToSecurityEvent(dev_mgmt_ovar_events_enum)
{
    return MAX_SEC_CMD;
}

uint8_t Device::GetMagneticTamperNumber()
{
    return 2;
}

const char *Device::getDeviceOperationName(uint8_t)
{
    return "UNKNOWN";
}

void Device::writeUIEventToSysLog(mdl_ovar_msg_type *) {}

// The order of the tests is the priority: reset, then configuration, then RSU. A device with both
// configuration and RSU pending gets 2, and RSU is answered with 3 once the configuration request
// is cleared.
uint8_t Device::ReadOpenRxRequest()
{
    const deviceStatus_s s = readStatus();
    if (s._resetRequired != 0) {
        return 10;
    }
    if (s._configurationUpdateRequired != 0) {
        return 2;
    }
    if (s._rsuRequired != 0) {
        return 3;
    }
    return 0;
}

uint8_t Device::SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum)
{
    return 0;
}

void Device::deviceStartRsu(dev_mgmt_ovar_events_enum)
{
    if (m_rsuContext != nullptr) {
        m_rsuContext->startRsu(this, 0);
    }
}

uint8_t Device::GetFrontTamperNumber()
{
    return 1;
}

uint8_t Device::GetBackTamperNumber()
{
    return 2;
}

bool Device::SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum, bool)
{
    return true;
}

void Device::setRsuRequest(bool on)
{
    // The image is checked only when a request is switched on; switching it off goes straight to
    // the status change.
    if (getDeviceType() == RF_API_DEV_TYPE_TRUX && on) {
        const uint32_t kind = DevMgr::getTruxRsuFileType(kTruxImage);
        const uint8_t version = static_cast<uint8_t>(getDeviceVersion() & 0xFF);
        // Kind 1 is taken up to main version 5 and kind 3 from version 6: kind 1 with version 6 is
        // skipped, with version 5 it is requested. Other kinds pass for any version. A skipped
        // request leaves the stored bit as it was.
        if ((kind == 1 && version > 5) || (kind == 3 && version <= 5)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The RSU file is not for this type of TRUX, skipping update of device %d",
                       m_rfId);
            return;
        }
    }
    modifyStatus([on](deviceStatus_s &s) { s._rsuRequired = on ? 1 : 0; });
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "change RSU bit for deviceType [%x] deviceId [%d]\n",
                                    getDeviceType(), m_rfId);
}

// Decides whether a message repeats the last one by comparing it with the identity SetLastMsgRfIdf
// stored. That call must come after this check, or a new message would match itself.
bool Device::checkIsRetryMsg(const mdl_ovar_msg_type *message)
{
    // Message number 0 does not identify a message, so it is not taken for a repeat, except for a
    // video-ready message, which is compared even with number 0.
    if (message->msgNumber == 0 && !isVideoReadyMsg(message)) {
        return false;
    }
    if (message->deviceType == RF_API_DEV_TYPE_TRKPD) {
        return false;
    }
    if (message->msgNumber != m_lastMsgIdf[0] || message->opcode != m_lastMsgIdf[1]) {
        return false;
    }
    // The old protocol is matched by number and opcode alone. With 7/4/22 stored, an arriving
    // 7/4/39 is a repeat on the old protocol and a new message on the others.
    return message->protocol == MDL_OVAR1_OLD || message->subOpcode == m_lastMsgIdf[2];
}

uint32_t Device::getFullDeviceSerial()
{
    const Devices_s *r = row();
    return r == nullptr ? 0 : r->serialNumber;
}

void Device::setLedPulseDetection()
{
    const int32_t now = static_cast<int32_t>(board_time());
    modifyStatus([now](deviceStatus_s &s) { s._ledPulseDetectionTime = now; });
    publishFrontd(FRONTD_LED_PULSE_DETECTION, 0);
}

void Device::ConstDataHandler(mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device::ConstDataHandler");
    // Re-arms the fallback in DevInfoFailedSendITU, so a later failed device-info exchange may
    // send its report once more.
    ITUSentAfterPairing = false;
    if (m_rsuContext != nullptr) {
        DeviceRsu::getInstance()->sendRfMessageToRsuSM(m_rsuContext, this, message);
    }
    // The registry is asked again once the update machine has had the message, so the
    // configuration goes out through the object registered now, which need not be this one.
    Device *again =
        DevMgr::m_deviceDb == nullptr ? nullptr : DevMgr::m_deviceDb->getDeviceById(m_rfId, getDeviceType());
    if (again != nullptr && again->getHandler() != nullptr) {
        again->getHandler()->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, again);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Nullptr in ConstDataHandler for [%s] RfId [%d]",
                   getDeviceTypeName(getDeviceType()), m_rfId);
    }
}

bool Device::IsThisSafetyEvent(dev_mgmt_ovar_events_enum)
{
    return false;
}

bool Device::IsThisWTVideoCommandEvent(sec_cmd, dev_mgmt_ovar_events_enum, devicePartitionInformation_t &)
{
    return false;
}

uint8_t Device::Alarm1OpenRxTime()
{
    return 0;
}

int Device::Alarm1Handler(bool)
{
    return 0;
}

int Device::Alarm2Handler(bool)
{
    return 0;
}

void Device::BatteryStatusChangeHandler(dev_mgmt_ovar_events_enum) {}

int Device::ConfigDeviceRespHandler(mdl_ovar_msg_type *)
{
    return 0;
}

void Device::GetOpenRxTimeAccordingToRfMessage(uint8_t &, mdl_ovar_msg_type *) {}

// Sets the value to 2 when the panel is disarmed, not in alarm, and either configuration bit 16 or
// an RSU is pending. In other cases the value is left alone, so the caller must have initialised
// it.
void Device::OpenRxTimeForConfigAsResponse(uint8_t &value)
{
    if (!IsPanelInDisarmNotEmergemcyPartitions() || IsPanelInAlarm()) {
        return;
    }
    const deviceStatus_s s = readStatus();
    if ((s._configurationUpdateRequired & 16u) != 0 || s._rsuRequired != 0) {
        value = 2;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OpenRxTimeForConfigAsResponse: rxOpenVal = %d", value);
    }
}

void Device::updateLastSeen(mdl_ovar_msg_type *)
{
    // A result other than 1 from the update is the cue to report the connection as restored, so
    // the time has to be stored before that decision.
    if (vtldb_updateLastSeen(getGlobalId(), static_cast<int64_t>(board_time())) != 1) {
        DeviceKeepAlive::getInstance()->DeviceConnectionRestore(getGlobalId());
    }
}

void Device::RfEventUniqueHandler(const S_Radiod_Event *) {}

void Device::startBitHandler()
{
    deviceRfMessage_StartBitMsg(m_rfId, static_cast<uint8_t>(getDeviceType()), getFullDeviceSerial());
}

void Device::CalibrationOn() {}

int Device::DecryptMessage(mdl_ovar_msg_type *)
{
    return 3;
}

void Device::ChangeArmState(bool) {}

void Device::ChangeArmStateUnconditional(bool) {}

void Device::ArmedAndIdleHandler()
{
    pendingDetectionKind = DEVICE_DETECTION_NONE;
}

void Device::TrigConfigRsuByEventDevice(dev_mgmt_ovar_events_enum) {}

void Device::handleSendArmAwareness(devicePartitionInformation_t &, dev_mgmt_ovar_events_enum, std::set<Device *> &) {}

void Device::postConfigurationHandler() {}

// Records the request in the status row first and starts the sending afterwards, so the handler
// finds the new bits there. The result is 0 in each case and does not tell whether anything was
// sent.
int Device::SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType)
{
    uint32_t next = 0;
    modifyStatus([&](deviceStatus_s &s) {
        // Merged inside the callback so that requests from two threads both survive: with 2
        // pending, adding 16 for sending on message stores 18.
        next = s._configurationUpdateRequired | bits;
        // A reset sent on its own drops the other requests.
        if (sendingType != E_DEV_CONFIGURATION_SEND_ON_MESSAGE && bits == kConfigResetBit) {
            next = kConfigResetBit;
        }
        s._configurationUpdateRequired = next;
    });
    configurationOn = 1;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set cfg[0x%x]", next);
    // A request to be sent on message only waits in the row; checkAndSendConfig and
    // ConstDataHandler start it when the device is next heard. Other sending types start now,
    // provided there is a handler.
    if (sendingType != E_DEV_CONFIGURATION_SEND_ON_MESSAGE && m_handler != nullptr) {
        m_handler->StartSendConfigurationParams(sendingType, this);
    }
    return 0;
}

// Clears just the given bits, so other pending parameters survive: 18 with 2 cleared leaves 16.
void Device::setConfigurationOff(uint32_t bits)
{
    modifyStatus([bits](deviceStatus_s &s) { s._configurationUpdateRequired &= ~bits; });
}

// The two PLUS protocols send at once whatever the bit. On the others, bit 1 goes by WOR for every
// device, while the remaining bits do so only if the device is a WOR device and otherwise wait for
// a message.
E_DEV_ConfigurationSendingType_t Device::GetConfigurationSendingType(uint32_t bit)
{
    if (m_protocol == MDL_OVAR1_PLUS || m_protocol == MDL_OVAR2_PLUS) {
        return E_DEV_CONFIGURATION_SEND_NOW;
    }
    if (bit == 1) {
        return E_DEV_CONFIGURATION_SEND_WOR;
    }
    return GetIsWorDevice() ? E_DEV_CONFIGURATION_SEND_WOR : E_DEV_CONFIGURATION_SEND_ON_MESSAGE;
}

// Checks the rules common to the families first and asks the family's own hook last, so a family
// can add messages to the list but cannot take one off.
bool Device::IsMsgInHandshakeBlackList(const mdl_ovar_msg_type *message)
{
    const uint8_t op = message->opcode;
    const uint8_t sub = message->subOpcode;
    if (message->protocol == MDL_OVAR1_OLD && (op == 71 || op == 1)) {
        return true;
    }
    // On the PLUS protocols every message is on the list, whatever its opcode.
    if (message->protocol == MDL_OVAR1_PLUS || message->protocol == MDL_OVAR2_PLUS) {
        return true;
    }
    // Opcode and sub-opcode count as a pair: 7 with 5 is listed, while 7 with 3 goes on to the
    // family hook.
    if ((op == 6 && (sub == 2 || sub == 17)) || (op == 7 && (sub == 2 || sub == 5 || sub == 6 || sub == 11)) ||
        (op == 4 && (sub == 22 || sub == 39 || sub == 40)) || (op == 1 && sub == 5)) {
        return true;
    }
    return IsMsgInHandshakeBlackListUnique(message);
}

bool Device::IsMsgInHandshakeBlackListUnique(const mdl_ovar_msg_type *)
{
    return false;
}

void Device::ConfigResponseProcessingUnique(mdl_ovar_msg_type *) {}

bool Device::GetIsWorDevice()
{
    return m_isWor;
}

bool Device::IsActivityEvent(dev_mgmt_ovar_events_enum)
{
    return false;
}

// The base has one source of tamper, so the summary is a plain copy of it. No refresh is published
// here, unlike in setBitTamper.
void Device::updateTamperState()
{
    modifyStatus([](deviceStatus_s &s) { s._tamperSummary = s._isTampered; });
}

uint8_t Device::getCfgOpCode(uint32_t)
{
    return 4;
}

// Expects a single parameter bit. Bits 2, 4 and 8 share one sub-opcode, as do 16 and 32; a
// combined mask such as 6 matches no case and gives 0.
uint8_t Device::getCfgSubOpCode(uint32_t bit)
{
    switch (bit) {
    case 1:
        return 1;
    case 2:
    case 4:
    case 8:
        return 23;
    case 16:
    case 32:
        return 21;
    default:
        return 0;
    }
}

// The bar depends on the signal strength alone; the link quality is just logged.
uint8_t Device::RfStrengthTranslated(uint8_t lqi, int8_t rssi)
{
    const uint8_t bar = barLevel(rssi);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rf strength reported by device, RSSI %d [dBm], LQI %u, Rf Strength Translated %u",
               rssi, lqi, bar);
    return bar;
}

uint8_t Device::RfStrengthTranslatedForHaxOldDevices(uint8_t lqi, int8_t rssi)
{
    uint8_t bar = 0;
    // Above a link quality of 100 the common scale applies. At or below it the result is 6 or 0,
    // so callers must expect a value over barLevel's top of 5: at -50 dBm, quality 101 gives 5 and
    // quality 100 gives 0.
    if (lqi > 100) {
        bar = barLevel(rssi);
    } else {
        bar = rssi >= -9 ? 6 : 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rf strength reported by %s[%u], RSSI %d [dBm], LQI %u, Bar level %u",
               getDeviceTypeName(getDeviceType()), m_rfId, rssi, lqi, bar);
    return bar;
}

uint8_t Device::RfStrengthTranslatedForHaxDevicesWithCC1352(uint8_t lqi, int8_t rssi)
{
    // A link quality of 43 or less caps the result at 2 bars however strong the signal is: -80 dBm
    // gives 3 with a good link and 1 with a poor one.
    const bool good = lqi > 43;
    uint8_t bar = 0;
    if (rssi < -100) {
        bar = 0;
    } else if (rssi <= -95) {
        // Bounds here include their own value, unlike those of barLevel: -95 gives 1 bar here and
        // 2 there.
        bar = 1;
    } else if (rssi <= -85) {
        bar = good ? 2 : 1;
    } else if (rssi <= -75) {
        bar = good ? 3 : 1;
    } else if (rssi <= -60) {
        bar = good ? 4 : 2;
    } else {
        bar = good ? 5 : 2;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rf strength reported by %s[%u], RSSI %d [dBm], LQI %u, Bar level %u",
               getDeviceTypeName(getDeviceType()), m_rfId, rssi, lqi, bar);
    return bar;
}

void Device::fillRfHandshakeMsgPayload(mdl_ovar_msg_type *message, uint8_t value)
{
    // Other protocols keep their payload and length untouched.
    if (message->protocol != MDL_OVAR1_OLD) {
        return;
    }
    const Devices_s *r = row();
    // A device without a row reports radio level 0; otherwise the low byte of the stored level is
    // sent.
    message->payload[0] = r == nullptr ? 0 : static_cast<uint8_t>(r->status._radioLevel);
    message->payload[1] = 0xFF;
    message->payload[2] = value;
    message->payload[3] = 0x3C;
    message->payloadLength = 4;
}

uint16_t Device::getHandshakeStatus()
{
    return 0;
}

bool Device::needToSendEventToServer(dev_mgmt_ovar_events_enum)
{
    return true;
}

uint8_t Device::getLastArmScenName()
{
    return 15;
}

bool Device::processRetryMsg(mdl_ovar_msg_type *)
{
    return false;
}

time_t Device::GetPanelTimeStamp()
{
    return board_time();
}

bool Device::needWalkTestDisablePath()
{
    return false;
}

void Device::stopRetryMachineGetVideoMsg() {}

// ---- Shared device logic -------------------------------------------------------

bool Device::IsDeviceBypassed() const
{
    return vtlutils_isZoneBypassed(getGlobalId(), 0);
}

// Gives 0 in one case, a low battery together with a pending RSU. With a good battery it gives 1,
// and with a low one and no RSU it gives the stored low-battery value, which is nonzero.
uint8_t Device::IsSendNonZeroOpenRxEnable() const
{
    const deviceStatus_s s = readStatus();
    if (s._lowBat == 0) {
        return 1;
    }
    return s._rsuRequired == 0 ? s._lowBat : 0;
}

namespace {

// Reads the zone mode of the detector, or its second mode for the shock part. A missing record
// leaves the value 0, which is treated like any other value outside 1 to 4: logged as an error and
// returned as 0.
DEVICE_ARM_TYPE_E armTypeOf(uint8_t rfId, uint8_t globalId, bool second)
{
    uint32_t value = 0;
    if (const rfdetectors_tbl_t *d = detectorRecord(rfId)) {
        value = second ? d->zoneMode2.mode_hours24DirectEntryexitWalkThrough
                       : d->zoneMode.mode_hours24DirectEntryexitWalkThrough;
    }
    if (value >= 1 && value <= 4) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   second ? "DEV: DeviceArmType directEntryexitWalkThrough24Hours = %d (shock)"
                          : "DEV: DeviceArmType directEntryexitWalkThrough24Hours = %d",
                   value);
        return static_cast<DEVICE_ARM_TYPE_E>(value);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
               second ? "Unknown deviceArmType %d for device glob id %d (shock)"
                      : "Unknown deviceArmType %d for device glob id %d",
               value, globalId);
    return static_cast<DEVICE_ARM_TYPE_E>(0);
}

} // namespace

DEVICE_ARM_TYPE_E Device::getDeviceArmType() const
{
    return armTypeOf(m_rfId, getGlobalId(), false);
}

DEVICE_ARM_TYPE_E Device::getMagnetShockArmType() const
{
    return armTypeOf(m_rfId, getGlobalId(), true);
}

namespace {

// Kept per thread, so a hold on one thread does not delay refreshes asked for by another. The
// counter allows holds to nest; the flag remembers that at least one refresh was asked for
// meanwhile.
thread_local int t_refreshHolds = 0;
thread_local bool t_refreshHeld = false;

// A radio flood of openings and closings asks for hundreds of keypad
// refreshes a second; frontd re-reads the whole shared area for each, so a
// burst is sent as two. Never destroyed: its thread may run at exit.
program::MergedRuns &frontdRefreshes()
{
    static auto *const refreshes = new program::MergedRuns(std::chrono::milliseconds(Device::kRefreshMergeMs), [] {
        // The refresh carries a fixed zero, since requests merged into one message have no single
        // value to pass on.
        const uint16_t none = 0;
        publishOrLog(vtl_getTopicName(TOPIC_FRONTD_TOPIC), TOPIC_FRONTD_TOPIC, FRONTD_STATUS_REFRESH, &none,
                     sizeof none);
    });
    return *refreshes;
}

} // namespace

void Device::waitFrontdRefreshesSent()
{
    frontdRefreshes().waitIdle();
}

// Refreshes are merged and the other commands are sent at once, so a command may reach frontd
// before a refresh asked for earlier. For a refresh, true means that it was accepted, not that it
// was sent, and the value is ignored.
bool Device::publishFrontd(uint16_t command, uint16_t value)
{
    if (command == FRONTD_STATUS_REFRESH) {
        if (t_refreshHolds > 0) {
            t_refreshHeld = true;
            return true;
        }
        frontdRefreshes().request();
        return true;
    }
    return publishOrLog(vtl_getTopicName(TOPIC_FRONTD_TOPIC), TOPIC_FRONTD_TOPIC, command, &value, sizeof value);
}

Device::HoldFrontdRefresh::HoldFrontdRefresh()
{
    ++t_refreshHolds;
}

Device::HoldFrontdRefresh::~HoldFrontdRefresh()
{
    // Only the outermost hold sends: with two nested holds and three refreshes asked for, the
    // count falls from 2 to 1 to 0 and one request goes out. The hold must end on the thread that
    // began it, because the counter belongs to that thread.
    if (--t_refreshHolds == 0 && t_refreshHeld) {
        t_refreshHeld = false;
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
    }
}

void Device::setBitOpen(device_secu_bit value)
{
    if (value == DEVICE_STATE_IS_OPEN || value == DEVICE_STATE_IS_CLOSE) {
        const uint8_t open = value == DEVICE_STATE_IS_OPEN ? 1 : 0;
        modifyStatus([open](deviceStatus_s &s) { s._isOpen = open; });
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device id %d open status is now %s.", m_rfId, deviceSecuBitName(value));
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid status %s for setBitOpen.", deviceSecuBitName(value));
    }
    // Asked for even if the stored bit already had this value; the merging keeps repeated requests
    // cheap for frontd.
    publishFrontd(FRONTD_STATUS_REFRESH, 0);
}

void Device::setBitTamper(device_secu_bit value)
{
    if (value != DEVICE_TAMPER_IS_OPEN && value != DEVICE_TAMPER_IS_CLOSE) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid status %s for setBitTamper.", deviceSecuBitName(value));
        return;
    }
    const uint8_t open = value == DEVICE_TAMPER_IS_OPEN ? 1 : 0;
    bool changed = false;
    modifyStatus([&](deviceStatus_s &s) {
        // Compared under the row's lock, so of two threads setting the same new value one sees the
        // change. If the row cannot be written, the flag stays false and no refresh is sent.
        changed = s._tamperSummary != open;
        s._tamperSummary = open;
    });
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device glob id %d tamper status is now %s.", getGlobalId(),
               deviceSecuBitName(value));
    if (changed) {
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
    }
}

void Device::ConfigClearBits()
{
    modifyStatus([](deviceStatus_s &s) { s._configurationUpdateRequired = 0; });
}

bool Device::IsDeviceDuringRsu() const
{
    // The null test must precede the call on the context. A running update elsewhere is not
    // enough: the context has to be running for this very device.
    return DevMgr::m_rsuActive.load() && m_rsuContext != nullptr && m_rsuContext->isRunningFor(this);
}

// Uses a device's message as the occasion to send waiting configuration, but only while the panel
// is disarmed and not in alarm. Returns -1 when the panel state, the event or a missing handler
// prevents it, otherwise the handler's result.
int Device::checkAndSendConfig(dev_mgmt_ovar_events_enum event)
{
    if (!IsPanelInDisarmNotEmergemcyPartitions() || IsPanelInAlarm()) {
        return -1;
    }
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
    case TOGGLE_ALARM_1_CLOSE_EVENT:
    case TOGGLE_ALARM_2_OPEN_EVENT:
    case TOGGLE_ALARM_2_CLOSE_EVENT:
    case PULSE_ALARM_1_EVENT:
    case BACK_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
        return m_handler == nullptr
                   ? -1
                   : m_handler->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, this);
    default:
        return -1;
    }
}

void Device::SetLastDeviceInfoSentToServerTimestamp()
{
    // Board time: the once-an-hour rule is decided against it.
    m_lastDeviceInfoSent = board_time();
    char text[32] = {};
    struct tm local {};
    localtime_r(&m_lastDeviceInfoSent, &local);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device type = %d, RfId = %d , LastDeviceInfoSentToServerTimestamp was set to= %s",
               getDeviceType(), m_rfId, text);
}

void Device::DevInfoFailedSendITU(uint16_t token)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed to receive Device Info check if ITU was sent= %d", ITUSentAfterPairing);
    // Tokens 12 and 13 lead to one report between them: if 12 fails and then 13, the flag set by
    // the first stops the second until ConstDataHandler clears it.
    if (!ITUSentAfterPairing && (token == 12 || token == 13)) {
        BackendReport::getInstance()->sendDeviceInfoReport(this, 0, 0, 0);
        ITUSentAfterPairing = true;
    }
}

void Device::RetryMachineCallback(const uint32_t *key)
{
    if (key == nullptr) {
        return;
    }
    // The key packs the rf id in bits 0 to 7, the type in 8 to 15 and the token in the upper half:
    // 0x000C0305 is rf id 5, type 3, token 12.
    const uint8_t rfId = static_cast<uint8_t>(*key & 0xFF);
    const uint8_t type = static_cast<uint8_t>(*key >> 8 & 0xFF);
    const uint16_t token = static_cast<uint16_t>(*key >> 16);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Retries finished for msg token = %d, device type = %x' deivce id = %d", token,
               type, rfId);
    if ((token == 12 || token == 13) && DevMgr::m_deviceDb != nullptr) {
        // Held while the device is used, not just for the lookup, so that the registry does not
        // drop the object in the middle of the call.
        RegistryLock lock = lockRegistry();
        if (Device *d = DevMgr::m_deviceDb->getDeviceById(rfId, type)) {
            d->DevInfoFailedSendITU(token);
        }
    }
}

// Rebuilds the retry key from the event so that acknowledgements and failures reach the request
// they belong to. The event must be followed in memory by its whole record, as fields are read by
// byte offset.
void Device::RfEventHandler(const S_Radiod_Event *event)
{
    // Offsets of the record, whose byte 0 is the event code.
    const uint8_t *data = reinterpret_cast<const uint8_t *>(event);
    // The token is stored low byte first: bytes 0x0C and 0x00 give 12.
    const uint16_t token = static_cast<uint16_t>(data[RADIOD_EVENT_TOKEN_AT] | data[RADIOD_EVENT_TOKEN_AT + 1] << 8);
    const DeviceRfMessageAppRetry::U_AppRetryKey_t key =
        DeviceRfMessageAppRetry::makeKey(data[RADIOD_EVENT_RF_ID_AT], data[RADIOD_EVENT_DEVICE_TYPE_AT], token);
    DeviceRfMessageAppRetry *retry = DeviceRfMessageAppRetry::getInstance();
    switch (event->rfEvent) {
    case RF_EVENT_TX_MSG_ACKED:
    case RF_EVENT_TX_DATA_MSG_ACKED:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ackHandler");
        retry->ackHandler(key);
        break;
    case RF_EVENT_TX_TIMEOUT:
    case RF_EVENT_TX_FAIL: {
        const int found = retry->nackHandler(key);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "nackHandler msg found in Retry machine = %d", found);
        // No retry entry was found, so no end-of-retries callback will come for this message and
        // the fallback report is tried here. For a known message the retry machine goes on, and
        // RetryMachineCallback handles its end.
        if (found == 0) {
            DevInfoFailedSendITU(token);
        }
        break;
    }
    case RF_EVENT_GTS_OPENED:
        DeviceRsu::getInstance()->sendRfEventToRsuSM(m_rsuContext, this, event);
        break;
    case RF_EVENT_GTS_OPENED_FAILED:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_EVENT_GTS_OPENED_FAILED");
        // The failure matters only to an update in progress on this device; without one there is
        // nothing to stop.
        if (IsDeviceDuringRsu()) {
            DeviceRsu::getInstance()->stopRsu(this, 3);
        }
        break;
    case RF_EVENT_GTS_CLOSED:
        // For this event a zero in the token's place means that the radio itself closed the slot,
        // which ends a running update. Other closings need no action here.
        if (data[RADIOD_EVENT_TOKEN_AT] == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_EVENT_GTS_CLOSED, RF_CLOSE_GTS_INITIATIVE_RADIO");
            if (IsDeviceDuringRsu()) {
                DeviceRsu::getInstance()->stopRsu(this, 3);
            }
        }
        break;
    case RF_EVENT_SOURCE_SHORT_ADDRESS_MATCHING_DONE:
        addressMatching = data[RADIOD_EVENT_MATCH_ENABLE_AT];
        break;
    default:
        break;
    }
    // Runs after the common handling for every event, including those the switch passes over, so a
    // family sees the state already updated.
    RfEventUniqueHandler(event);
}

// Does nothing on protocols other than the two OVAR1 ones. Type and rf id are taken from the
// message, not from this object.
void Device::SendDevTechInfo(const mdl_ovar_msg_type *message)
{
    if (m_protocol != MDL_OVAR1 && m_protocol != MDL_OVAR1_PLUS) {
        return;
    }
    const uint32_t rc = transmitTechnicalInfo(getServerDeviceType(message->deviceType), message->rfId, 4095);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error technical information send: %d", rc);
    }
}

// Builds a fixed 83-byte record in which bytes not set here stay zero. The mark is 1 to switch on
// and 0 to switch off.
void Device::sendPendingMark(uint8_t mark)
{
    uint8_t record[83] = {};
    record[0] = 1;
    record[3] = mark;
    record[4] = m_protocol != MDL_OVAR2 ? 1 : 0;
    const uint32_t serial = getFullDeviceSerial();
    // Copied bytewise because offset 5 is not aligned for a 32-bit store; the serial fills bytes 5
    // to 8.
    std::memcpy(record + 5, &serial, sizeof serial);
    record[9] = m_rfId;
    record[10] = static_cast<uint8_t>(getDeviceType());
    const int rc = PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 16, record, sizeof record);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish %d - %s\r\n", rc,
                   vtl_getErrorString(static_cast<uint32_t>(rc)));
    }
}

void Device::enablePendingBit()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "(Re)Enable pending bit for device glob Id = %d", getGlobalId());
    sendPendingMark(1);
}

// Switches the mark off only when no request is left, so a finished request must be cleared in the
// status before this call or it keeps the mark on itself. With configuration done and RSU still
// pending, the mark stays.
void Device::disablePendingBit()
{
    const std::string reasons = pendingReasons(readStatus(), true);
    if (reasons.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Disable pending bit for device glob ID %d", getGlobalId());
        sendPendingMark(0);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Keep pending bit ON for device glob ID %d because %s requested", getGlobalId(),
               reasons.c_str());
}

void Device::initPendingBit()
{
    const std::string reasons = pendingReasons(readStatus(), false);
    // A partition that is not disarmed is reason enough by itself, in which case the logged list
    // is empty. This function can switch the mark on but does not switch it off.
    if (!reasons.empty() || isInNotDisarmedPartition()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Enable pending bit ON for device glob ID %d because %s requested",
                   getGlobalId(), reasons.c_str());
        enablePendingBit();
    }
}

namespace {

// Lays out the record as id in bytes 0 to 3, type in 4 to 7, name in 8 to 39, then the value flag
// and the value. The flag lets the receiver tell a value of 0 from no value.
void publishSmartRule(uint8_t rfId, uint32_t type, const char *name, bool hasValue, int8_t value)
{
    uint8_t record[44] = {};
    const uint32_t id = rfId;
    std::memcpy(record, &id, sizeof id);
    std::memcpy(record + 4, &type, sizeof type);
    if (name != nullptr) {
        // At most 31 characters are copied into the 32-byte field, so the zeroed last byte still
        // ends a longer, cut-off name.
        std::strncpy(reinterpret_cast<char *>(record + 8), name, 31);
    }
    record[40] = hasValue ? 1 : 0;
    record[41] = static_cast<uint8_t>(value);
    publishOrLog(vtl_getTopicName(TOPIC_SMART_RULES), TOPIC_SMART_RULES, 7, record, sizeof record);
}

} // namespace

void Device::triggerSmartRules(const char *name)
{
    publishSmartRule(m_rfId, getDeviceType(), name, false, 0);
}

void Device::triggerSmartRules(const char *name, int8_t value)
{
    publishSmartRule(m_rfId, getDeviceType(), name, true, value);
}

void Device::writeRfmEventToSystemLog(uint32_t type, uint8_t id, dev_mgmt_ovar_events_enum event)
{
    if (!DevMgr::rfLogSwitchOn(type)) {
        return;
    }
    char text[200] = {};
    snprintf(text, sizeof text, "RF: DeviceType [ %s ] DeviceId [ %d ] Event [ %s ]", getDeviceTypeName(type), id,
             getDeviceEventName(event));
    // These range tests rely on the order of the event enumeration: a new event placed between the
    // bounds is logged in that group. Events outside the groups go to the log call without a limit
    // category.
    if (event >= TOGGLE_ALARM_1_OPEN_EVENT && event <= PULSE_ALARM_2_EVENT) {
        limited_log_system_event(7, 2, text);
    } else if (event >= BACK_TAMPER_OPEN_EVENT && event <= FRONT_TAMPER_CLOSE_EVENT) {
        limited_log_system_event(4, 2, text);
    } else if (event == LOW_BAT_EVENT || event == DEAD_BAT_EVENT || event == LOW_BAT_RESTORE_EVENT ||
               event == DEAD_BAT_RESTORE_EVENT) {
        limited_log_system_event(0, 2, text);
    } else {
        LOG_system_event(2, text);
    }
}

// Packs number, opcode and sub-opcode into one value from the low byte up: 7, 4 and 22 give
// 0x160407.
uint32_t Device::createMsgIdf(const mdl_ovar_msg_type *message)
{
    return static_cast<uint32_t>(message->msgNumber) | static_cast<uint32_t>(message->opcode) << 8 |
           static_cast<uint32_t>(message->subOpcode) << 16;
}

// The three parts are kept apart, not packed as in createMsgIdf, because checkIsRetryMsg leaves
// out the sub-opcode on the old protocol.
void Device::SetLastMsgRfIdf(const mdl_ovar_msg_type *message)
{
    m_lastMsgIdf[0] = message->msgNumber;
    m_lastMsgIdf[1] = message->opcode;
    m_lastMsgIdf[2] = message->subOpcode;
}

// The old protocol has an opcode of its own for this message, 70, while the OVAR1 protocols use
// opcode 1 with sub-opcode 4. On other protocols no message qualifies.
bool Device::isVideoReadyMsg(const mdl_ovar_msg_type *message)
{
    if (message->protocol == MDL_OVAR1_OLD) {
        return message->opcode == 70;
    }
    return (message->protocol == MDL_OVAR1 || message->protocol == MDL_OVAR1_PLUS) && message->opcode == 1 &&
           message->subOpcode == 4;
}

// Works by exclusion, so a newly added device type counts as a WOB device unless it is listed
// here.
bool Device::isWobDevice(uint32_t type)
{
    return type != RF_API_DEV_TYPE_JY2 && type != RF_API_DEV_TYPE_JY5 && type != RF_API_DEV_TYPE_Z9 &&
           type != RF_API_DEV_TYPE_JY2_ALT;
}

uint32_t Device::getPartitonEntryTime(sec_partition partition)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        return 0;
    }
    // Day, night and annex use the delay for partial arming; the other partitions use the general
    // one.
    const bool second = partition == PARTITION_DAY || partition == PARTITION_NIGHT || partition == PARTITION_ANNEX;
    const uint16_t seconds =
        second ? area->timerDelay.timerDelay_partArmEntryTimer : area->timerDelay.timerDelay_entryTimer;
    // Stored in seconds and returned in milliseconds: 30 gives 30000. Even the largest 16-bit
    // value, 65535, fits the result after the multiplication.
    return 1000u * seconds;
}

bool Device::IsCP_Disarmed()
{
    return IsPanelInDisarmNotEmergemcyPartitions();
}

void Device::FillAllVideoProfiles()
{
    // The attempt counts as done even if the shared memory is unavailable, so that memory must be
    // attached before the first device is constructed; otherwise the slots stay null.
    std::call_once(g_profilesOnce, [] {
        const shared_memory_s *area = vtldb_getSharedMemory();
        if (area == nullptr) {
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Fill allVideoProfiles");
        for (size_t i = 0; i <= 12 && i < VIDEO_PROFILES_RECORDS; ++i) {
            allVideoProfiles[i] = &area->videoProfiles[i];
        }
        // Several slots share one record: 16, 17, 18 and 20 use record 8, and 19 uses record 11.
        // Slots 13 to 15 are left null.
        for (size_t i : {16u, 17u, 18u, 20u}) {
            allVideoProfiles[i] = &area->videoProfiles[8];
        }
        allVideoProfiles[19] = &area->videoProfiles[11];
    });
}

// One partition that is not disarmed is enough for the event to be reported; the refusal is logged
// with the event.
bool Device::reportedUnlessAllPartitionsDisarmed(dev_mgmt_ovar_events_enum event)
{
    if (IsOnePartitionNotDisarmed(getGlobalId())) {
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "device ID [%d] device type [0x%x] event: [0x%x] - All device's partitions are disarmed - no need to "
               "send Event to Server",
               getRfId(), getDeviceType(), event);
    return false;
}

bool Device::closingEndsDetection(const devicePartitionInformation_t &info)
{
    const partitioninfo_tbl_t *partition = partitionRecord(info.partition);
    const bool afterAlarm = partition != nullptr && partition->armedAfterAlarm != 0;
    // Zone 0 and a state other than disarmed are required in every case. An armed state then
    // counts only if the partition was armed after an alarm, while alarm and entry time count
    // without that. An unknown partition is treated as not armed after an alarm.
    return info.zone == 0 && info.state != STATE_DISARM &&
           (afterAlarm || info.state == STATE_ALARM || info.state == STATE_ENTRY_TIME);
}

void Device::setFamilyDefaults(uint32_t deviceType)
{
    // The panel's row is row 0 although the registry keeps it under key 1.
    m_groupOffset = deviceType == RF_API_DEV_TYPE_CP ? PANEL_GLOBAL_ID : DeviceDB::getDeviceIdGlobalOffset(deviceType);
    // Looked up after the offset is set, because the global id passed here depends on the offset.
    m_protocol = DeviceDB::getOvarTypeByDevType(deviceType, getGlobalId());
    // The object owns its handler, so the old one is freed before it is replaced, which lets this
    // function run again for a new type. The new handler comes last because it is chosen by the
    // protocol found above.
    delete m_handler;
    m_handler = ovar_handler_creator(m_protocol, static_cast<uint8_t>(deviceType));
}
