/*
 * Turns the multi-sensor's radio events into status bits, alarm decisions and server reports, and
 * prepares its configuration. The base class reads the two zones' settings and picks the payload
 * builder from their types, while the subclasses bring the radio protocol and their own event
 * rules. Z9_sd judges the magnet on zone 0 and shock on zone 1 separately; Z9_haxp judges all its
 * events on zone 0. The pending bit is shared state: a configuration for the next message, an RSU
 * request or a Z9_sd built-in test raises it, and the matching completion paths drop it.
 */
#include "z9/Z9.h"

#include "DevMgr.h"
#include "DevRsuState/DeviceOvar1PlusRsuStateSystem.h"
#include "ExtRFMsgHandler.h"
#include "Supervision.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_ignoreLists.h"
#include "shmem_status.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlutils_panelstate.h"

#include <vector>

namespace {

// Passed with both messenger events that Z9_sd sends, the magnet event and the test result.
constexpr uint16_t kZ9Session = 4095;
constexpr uint8_t kOpcodeBit = 0x0F;
constexpr uint8_t kSubOpcodeBitResult = 2;
// Compared with the token of an acknowledged message to recognise the device-information request.
constexpr uint16_t kTokenDeviceInfo = 24;
constexpr uint32_t kZoneTypeMagnetWithButton = 5;
// Z9_sd::SetConfigurationOn() returns on this value before a builder is chosen or the pending bit
// is raised.
constexpr E_DEV_ConfigurationSendingType_t kSendingTypeNone = static_cast<E_DEV_ConfigurationSendingType_t>(8);

// A walk-through zone raises a real alarm only in STATE_ARM. In other states the callers report a
// detection kind or a video command instead.
bool isWalkThroughOutsideArm(uint8_t armType, sec_state state)
{
    return armType == E_DEVICE_ARM_TYPE_WALK_THROUGH && state != STATE_ARM;
}

} // namespace

// ---- Z9 ---------------------------------------------------------------------------------

Z9::Z9(uint8_t rfId) : Device(rfId)
{
    m_groupOffset = RFDETECTORS_GLOBAL_ID_OFFSET;
    SetIsWorDevice(false);
    m_imagePath = "/customapps/versions/z9/Z9.vtl";
    m_rsuTarget = 27;
    const rfdetectors_tbl_t *d = detector();
    // A missing record counts as no magnet, which leaves _isOpen as it was.
    const bool magnet = d != nullptr && d->zoneMode.mode_type == 1;
    // Derives the live flags from the recorded ones, so the new object starts from the last known
    // state and not from closed and untampered.
    modifyStatus([magnet](deviceStatus_s &s) {
        s._isTampered = s._tamperBack;
        if (magnet) {
            s._isOpen = s._alarm;
        }
    });
}

bool Z9::zoneBypassed(uint32_t zone) const
{
    return vtlutils_isZoneBypassed(getGlobalId(), zone);
}

// Zone 0 reads the first zone's mode and any other index the second's. Without a record the result
// is 0.
uint8_t Z9::zoneArmType(uint32_t zone) const
{
    const rfdetectors_tbl_t *d = detector();
    if (d == nullptr) {
        return 0;
    }
    return zone == 0 ? d->zoneMode.mode_hours24DirectEntryexitWalkThrough
                     : d->zoneMode2.mode_hours24DirectEntryexitWalkThrough;
}

void Z9::setRsuRequest(bool on)
{
    // The base class records the request first, then the pending bit is made to follow it in both
    // directions.
    Device::setRsuRequest(on);
    if (on) {
        enablePendingBit();
    } else {
        disablePendingBit();
    }
}

int Z9::SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType)
{
    // Chosen once and then kept, so a later change of the zone types does not switch the builder
    // of this object.
    if (m_builder == nullptr) {
        const rfdetectors_tbl_t *d = detector();
        // The types are combined with OR so that one switch covers both zones: a magnet of type 1
        // with a second zone of type 6 gives 7 and selects the shock builder, as does 6 alone.
        const uint8_t zoneType = d == nullptr ? 0 : static_cast<uint8_t>(d->zoneMode.mode_type | d->zoneMode2.mode_type);
        switch (zoneType) {
        case 1:
        case 5:
            m_builder = Z9MagnetRfTlvParameterBuilder::Instance();
            break;
        case 2:
        case 3:
            m_builder = Z9PirCurRfTlvParameterBuilder::Instance();
            break;
        case 6:
        case 7:
            m_builder = Z9ShockRfTlvParameterBuilder::Instance();
            break;
        default:
            // Reached without a record and for values such as 0 or 4. The error is logged, but a
            // builder is still set, so m_builder is not null when the base class is called.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Zone type is not set for Z9 device id = 0x%x Setting default configuration",
                       getRfId());
            m_builder = Z9PirCurRfTlvParameterBuilder::Instance();
            break;
        }
    }
    if (sendingType == E_DEV_CONFIGURATION_SEND_ON_MESSAGE) {
        enablePendingBit();
    }
    return Device::SetConfigurationOn(bits, sendingType);
}

// ---- Z9_sd (Ovar1+) -----------------------------------------------------------------------

Z9_sd::Z9_sd(uint8_t rfId) : Z9(rfId)
{
    m_handler = new OVAR1PlusHandler();
    m_protocol = MDL_OVAR1_PLUS;
    m_rsuContext = new DeviceOvar1PlusRsuStateSystem(this);
    initPendingBit();
    bool tampered = false;
    modifyStatus([&tampered](deviceStatus_s &s) {
        s._isTampered = s._tamperBack != 0 ? s._tamperBack : s._isTampered;
        // Here the open flag follows _alarm for any zone type, while the base constructor copies
        // it just for a first zone of type 1.
        s._isOpen = s._alarm;
        s._attached = 1;
        tampered = s._isTampered != 0;
    });
    // Tells frontd to refresh when the restored state already shows a tamper or an open magnet,
    // since no new radio event would announce it. The tamper flag was copied out of the callback
    // for this test.
    if (tampered || IsMagnetOpen(getGlobalId())) {
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
    }
}

int Z9_sd::SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType)
{
    // Nothing is to be sent, so this returns 0 without touching the builder or the pending bit.
    if (sendingType == kSendingTypeNone) {
        return 0;
    }
    return Z9::SetConfigurationOn(bits, sendingType);
}

bool Z9_sd::SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum event, bool)
{
    // This is about the magnet, so a bypass of zone 0 is enough to stop it, whatever zone 1 is set
    // to.
    if (zoneBypassed(0)) {
        return false;
    }
    if (event != TOGGLE_ALARM_1_OPEN_EVENT && event != TOGGLE_ALARM_1_CLOSE_EVENT) {
        return false;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    // The panel setting decides whether the event is sent, as 1 for open and 2 for close. The
    // method returns true in either case.
    if (area != nullptr && area->panelParameters.panel_magnets_magneticsEvents != 0) {
        MESSENGER_SendIMFEvent(getGlobalId(), event == TOGGLE_ALARM_1_OPEN_EVENT ? 1 : 2, kZ9Session);
    }
    return true;
}

sec_cmd Z9_sd::ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event)
{
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
    case TOGGLE_ALARM_1_CLOSE_EVENT:
        return secType2SecEvent(getDeviceArmType());
    // Shock has an arm type of its own, because it can be set differently from the magnet on the
    // same device.
    case INFO_SHOCK_EVENT:
        return secType2SecEvent(getMagnetShockArmType());
    case BACK_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
        return SEC_TAMPER_EVENT;
    default:
        return ConvertDeviceEventSpecificToSecurityEvent(event);
    }
}

void Z9_sd::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    if (message->opcode != kOpcodeBit) {
        return;
    }
    // Any message with the test opcode ends the request, before its content is checked. An
    // unsupported or malformed answer therefore does not leave the test outstanding.
    modifyStatus([](deviceStatus_s &s) { s._bitRequest = 0; });
    disablePendingBit();
    if (message->subOpcode != kSubOpcodeBitResult) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Z9: Unsupported RF_API_OVAR_PLUS_OPCODE_BIT comand.");
        return;
    }
    // Radio input: the number of results and the results must lie inside
    // the payload.
    const uint32_t length = rfPayloadBytes(message);
    const uint8_t count = length > 0 ? message->payload[0] : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_BIT_RESULT_SUB_OPCODE with %d arguments", count);
    // The empty case is tested first because length - 1 is unsigned and would wrap at 0. With 5
    // payload bytes there is room for 4 results, so a count of 4 passes and 5 is dropped.
    if (length == 0 || count > length - 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Z9: BIT result of %d results in %u payload bytes dropped", count, length);
        return;
    }
    // Widens each result byte to the 16 bits the messenger call takes. A count of 0 gives an empty
    // vector, and the event is still sent.
    std::vector<uint16_t> results(message->payload + 1, message->payload + 1 + count);
    MESSENGER_SendICWEvent(getGlobalId(), getDeviceType(), 1, count, results.data(), message->rssi, message->lqi,
                           kZ9Session);
}

void Z9_sd::ConstDataHandler(mdl_ovar_msg_type *message)
{
    if (m_handler != nullptr) {
        m_handler->TriggerRfEncryption(vtldb_getSharedMemory(), message, getGlobalId());
    }
}

// Returns true for an alarm. When it returns false, kind may still name a walk-through detection,
// so callers need to look at both.
bool Z9_sd::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                                DeviceDetectionSrtSrfPoseseType_t &kind)
{
    // Set before the first return, so that every early exit leaves a defined value.
    kind = DEVICE_DETECTION_NONE;
    // The device is silent as a whole, tamper included, only if both zones are bypassed. A single
    // bypassed zone is handled in the cases below.
    if (command == MAX_SEC_CMD || (zoneBypassed(0) && zoneBypassed(1))) {
        return false;
    }
    const sec_state state = info.state;
    switch (event) {
    case BACK_TAMPER_OPEN_EVENT:
        if (state != STATE_DISARM) {
            return true;
        }
        // With its own partition disarmed, the tamper can still alarm through PARTITION_FDN,
        // provided that one is past STATE_DISARM and does not ignore this device.
        return partitionState(PARTITION_FDN) > STATE_DISARM && vtldb_isDeviceIgnored(PARTITION_FDN, getGlobalId()) == 0;
    case TOGGLE_ALARM_1_OPEN_EVENT:
        // The opening belongs to zone 0, so a query for zone 1 must not alarm on it.
        if (zoneBypassed(0) || info.zone != 0 || state == STATE_DISARM) {
            return false;
        }
        // STATE_DISARM is already excluded here, so this covers the states between disarmed and
        // fully armed.
        if (isWalkThroughOutsideArm(zoneArmType(0), state)) {
            kind = DEVICE_DETECTION_SRT_2;
            return false;
        }
        return true;
    case TOGGLE_ALARM_1_CLOSE_EVENT:
        // Closing raises no alarm in any state; it can just mark the end of a detection that the
        // opening began.
        if (!zoneBypassed(0) && closingEndsDetection(info)) {
            kind = DEVICE_DETECTION_SRT_3;
        }
        return false;
    case INFO_SHOCK_EVENT:
        // The same rules as for the opening, applied to zone 1 and reported with the SRF kind.
        if (info.zone != 1 || zoneBypassed(1) || state == STATE_DISARM) {
            return false;
        }
        if (isWalkThroughOutsideArm(zoneArmType(1), state)) {
            kind = DEVICE_DETECTION_SRF_2;
            return false;
        }
        return true;
    default:
        return false;
    }
}

bool Z9_sd::IsThisWTVideoCommandEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                      devicePartitionInformation_t &info)
{
    // Same entry check as IsThisSecurityEvent(). The cases below accept any state but STATE_ARM,
    // so unlike there STATE_DISARM also qualifies.
    if (command == MAX_SEC_CMD || (zoneBypassed(0) && zoneBypassed(1))) {
        return false;
    }
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
        return !zoneBypassed(0) && zoneArmType(0) == E_DEVICE_ARM_TYPE_WALK_THROUGH && info.state != STATE_ARM &&
               info.zone == 0;
    case INFO_SHOCK_EVENT:
        return info.zone == 1 && !zoneBypassed(1) && zoneArmType(1) == E_DEVICE_ARM_TYPE_WALK_THROUGH &&
               info.state != STATE_ARM;
    default:
        return false;
    }
}

bool Z9_sd::IsActivityEvent(dev_mgmt_ovar_events_enum event)
{
    // Activity depends on the bypass of the event's own zone and not on the arm state.
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
    case TOGGLE_ALARM_1_CLOSE_EVENT:
        return !zoneBypassed(0);
    case INFO_SHOCK_EVENT:
        return !zoneBypassed(1);
    default:
        return false;
    }
}

void Z9_sd::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    const rfdetectors_tbl_t *d = detector();
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
        // The opening is recorded only while the magnet is enabled in the record. The closing
        // below has no such condition, so an open bit can be cleared even after the magnet was
        // disabled.
        if (d != nullptr && d->rfDetectors_magnetParams_magnet != 0) {
            setBitOpen(DEVICE_STATE_IS_OPEN);
        }
        break;
    case TOGGLE_ALARM_1_CLOSE_EVENT:
        setBitOpen(DEVICE_STATE_IS_CLOSE);
        break;
    case BACK_TAMPER_OPEN_EVENT:
        setBitTamper(DEVICE_TAMPER_IS_OPEN);
        break;
    case BACK_TAMPER_CLOSE_EVENT:
        setBitTamper(DEVICE_TAMPER_IS_CLOSE);
        break;
    default:
        break;
    }
    // Runs for every event, including those that change no status bit.
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
}

void Z9_sd::RfEventUniqueHandler(const S_Radiod_Event *event)
{
    if (event->rfEvent == RF_EVENT_ATTACH_SUCCESS) {
        modifyStatus([](deviceStatus_s &s) { s._attached = 1; });
    }
}

void Z9_sd::startBitHandler()
{
    // The request flag and the pending bit are raised together; ProcessUniqueMessage() clears both
    // when a message with the test opcode arrives.
    modifyStatus([](deviceStatus_s &s) { s._bitRequest = 1; });
    enablePendingBit();
}

void Z9_sd::postConfigurationHandler()
{
    disablePendingBit();
}

// ---- Z9_haxp (Ovar2+) ---------------------------------------------------------------------

Z9_haxp::Z9_haxp(uint8_t rfId) : Z9(rfId)
{
    m_handler = new OVAR2PlusHandler();
    m_protocol = MDL_OVAR2_PLUS;
    m_rsuContext = new DeviceOvar2PlusRsuStateSystem(this);
    initPendingBit();
}

int Z9_haxp::SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType)
{
    // Passes every sending type on, without the early return that Z9_sd has for kSendingTypeNone.
    return Z9::SetConfigurationOn(bits, sendingType);
}

sec_cmd Z9_haxp::ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event)
{
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
    case TOGGLE_ALARM_1_CLOSE_EVENT:
    case PULSE_ALARM_1_EVENT:
    case PULSE_ALARM_2_EVENT:
    case INFO_SHOCK_EVENT:
        // Contact, motion and shock all use the one arm type of the device, unlike in Z9_sd, where
        // shock has its own.
        return secType2SecEvent(getDeviceArmType());
    case BACK_TAMPER_OPEN_EVENT:
        return SEC_TAMPER_EVENT;
    default:
        return ConvertDeviceEventSpecificToSecurityEvent(event);
    }
}

bool Z9_haxp::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                  devicePartitionInformation_t &info, DeviceDetectionSrtSrfPoseseType_t &)
{
    // Everything is judged on zone 0 here, so its bypass alone silences the device, tamper
    // included. The detection kind is left untouched.
    if (command == MAX_SEC_CMD || zoneBypassed(0)) {
        return false;
    }
    const sec_state state = info.state;
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
    case PULSE_ALARM_1_EVENT:
    case PULSE_ALARM_2_EVENT:
    case INFO_SHOCK_EVENT:
        // Exit time is excluded along with disarmed, so movement while leaving does not alarm.
        return info.zone == 0 && state != STATE_DISARM && state != STATE_EXIT_TIME;
    case BACK_TAMPER_OPEN_EVENT: {
        // The tamper of a magnet zone with a button never alarms.
        const rfdetectors_tbl_t *d = detector();
        // A missing record counts as a normal zone and the tamper can alarm. Exit time is not
        // excluded, unlike for the detection events above.
        return state != STATE_DISARM && (d == nullptr || d->zoneMode.mode_type != kZoneTypeMagnetWithButton);
    }
    default:
        return false;
    }
}

void Z9_haxp::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
        setBitOpen(DEVICE_STATE_IS_OPEN);
        triggerSmartRules("deviceOpened");
        break;
    case TOGGLE_ALARM_1_CLOSE_EVENT:
        setBitOpen(DEVICE_STATE_IS_CLOSE);
        triggerSmartRules("deviceClosed");
        break;
    // A motion pulse has no lasting state, so it triggers the smart rules and sets no bit.
    case PULSE_ALARM_1_EVENT:
    case PULSE_ALARM_2_EVENT:
        triggerSmartRules("motionDetected");
        break;
    case BACK_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
        setBitTamper(DEVICE_TAMPER_IS_OPEN);
        break;
    case BACK_TAMPER_CLOSE_EVENT:
    case FRONT_TAMPER_CLOSE_EVENT:
        setBitTamper(DEVICE_TAMPER_IS_CLOSE);
        break;
    default:
        break;
    }
}

void Z9_haxp::RfEventUniqueHandler(const S_Radiod_Event *event)
{
    if (event->rfEvent != RF_EVENT_TX_MSG_ACKED) {
        return;
    }
    const uint8_t *data = reinterpret_cast<const uint8_t *>(event);
    // The token sits in the raw event bytes, low byte first: 0x18, 0x00 gives 24, which matches
    // kTokenDeviceInfo.
    const uint16_t reference =
        static_cast<uint16_t>(data[RADIOD_EVENT_TOKEN_AT] | data[RADIOD_EVENT_TOKEN_AT + 1] << 8);
    if (reference == kTokenDeviceInfo && DevMgr::m_devicesInfoHandler != nullptr) {
        DevMgr::m_devicesInfoHandler->checkTriggers(1, this);
    }
}

void Z9_haxp::postConfigurationHandler()
{
    // Queues the device-information message whose acknowledgement RfEventUniqueHandler() waits
    // for. The pending bit is dropped below even without a handler.
    if (m_handler != nullptr) {
        m_handler->SetDeviceInfoMsg2Send(vtldb_getSharedMemory(), getFullDeviceSerial(),
                                         static_cast<uint8_t>(getDeviceType()), getRfId(), m_protocol,
                                         static_cast<DevicesInfoHandler::deviceInfo_cmd_t>(configurationOn));
    }
    disablePendingBit();
}

bool Z9_haxp::needToSendEventToServer(dev_mgmt_ovar_events_enum event)
{
    // Guarded events go to the server subject to the partitions' state, all others at once. Motion
    // is guarded in any power state.
    bool guarded = event == PULSE_ALARM_1_EVENT || event == PULSE_ALARM_2_EVENT;
    if (event == TOGGLE_ALARM_1_OPEN_EVENT || event == TOGGLE_ALARM_1_CLOSE_EVENT) {
        const shared_memory_s *area = vtldb_getSharedMemory();
        // Contact events become guarded only in battery power save. Without a shared area they
        // count as unguarded and are sent.
        guarded = area != nullptr && area->controlPanelStatus.power_cp_powerState == E_POWER_SAVE_MODE_BATTERY_MODE_ON;
    }
    return !guarded || reportedUnlessAllPartitionsDisarmed(event);
}
