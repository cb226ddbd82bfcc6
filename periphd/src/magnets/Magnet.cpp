/*
 * Turns the radio events of door and window contacts into security decisions, stored open and
 * tamper bits, server messages and local actions. The base class maps an event to a security
 * command and answers bypass questions, with zone 0 for the contact and zone 1 for the shock
 * input; the two generations add their own rules. Settings come from the detector record, which
 * each method looks up again and which may be null, in which case the flags read as false and
 * numbers as 0. A closed contact can also start a single-shot timer, whose expiry runs on its own
 * thread, takes the registry lock and tells the linked door lock to lock.
 */
#include "magnets/Magnet.h"

#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "DeviceDB.h"
#include "ExtRFMsgHandler.h"
#include "db_RfOutputs.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "outputs/Danalock.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "shmem_ignoreLists.h"
#include "shmem_runtimeFlags.h"
#include "shmem_status.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"
#include "vtlutils_panelstate.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr uint32_t kSession = 4095;
constexpr int kNxpServiceChannel = 2;

// True for the open and close events of either contact input; shock pulses and tampers fall
// outside, so callers test for those separately.
bool isToggle(dev_mgmt_ovar_events_enum e)
{
    return e == TOGGLE_ALARM_1_OPEN_EVENT || e == TOGGLE_ALARM_1_CLOSE_EVENT || e == TOGGLE_ALARM_2_OPEN_EVENT ||
           e == TOGGLE_ALARM_2_CLOSE_EVENT;
}

} // namespace

// ---- Magnet -------------------------------------------------------------------------

Magnet::Magnet(uint8_t rfId) : Device(rfId)
{
    m_groupOffset = RFDETECTORS_GLOBAL_ID_OFFSET;
    SetIsWorDevice(false);
    // An external magnet takes the place of both built-in sensors, so the stored mode is written
    // as magnet 1 and shock 0. This happens in the base constructor, before the body of a subclass
    // constructor runs.
    if (isExternalMagnet()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "External magnet - change magnetExisting to TRUE and shockExisting to FALSE ");
        vtldb_updateRfDetectorMode(rfId, 1, 0);
    }
}

// Looked up on each call instead of being kept as a pointer. Callers must test for null before
// they read a field.
const rfdetectors_tbl_t *Magnet::detector() const
{
    return detectorRecord(getRfId());
}

// Without a record the magnet counts as not external, so the first contact is the one that
// matters.
bool Magnet::isExternalMagnet() const
{
    const rfdetectors_tbl_t *d = detector();
    return d != nullptr && d->rfDetectors_trux_externalMagnet != 0;
}

// Zone 0 covers the contact and zone 1 the shock pulse. The bypass is found by the global id, not
// by the local radio id.
bool Magnet::zoneBypassed(uint32_t zone) const
{
    return vtlutils_isZoneBypassed(getGlobalId(), zone);
}

// Contact events take the arm type of the device and shock pulses the separate shock arm type, so
// one magnet can yield two different commands. An opened tamper gives the tamper command whatever
// the arm types are; a closed tamper and other events go on to the device-specific conversion.
sec_cmd Magnet::ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event)
{
    if (isToggle(event)) {
        return secType2SecEvent(getDeviceArmType());
    }
    if (event == PULSE_ALARM_1_EVENT) {
        return secType2SecEvent(getMagnetShockArmType());
    }
    if (event == BACK_TAMPER_OPEN_EVENT || event == FRONT_TAMPER_OPEN_EVENT) {
        return SEC_TAMPER_EVENT;
    }
    return ConvertDeviceEventSpecificToSecurityEvent(event);
}

// Activity depends on the bypass of the event's own zone: with zone 0 bypassed and zone 1 active,
// a door movement is no activity but a shock pulse is. Closing counts like opening, and tampers do
// not count.
bool Magnet::IsActivityEvent(dev_mgmt_ovar_events_enum event)
{
    if (isToggle(event)) {
        return !zoneBypassed(0);
    }
    if (event == PULSE_ALARM_1_EVENT) {
        return !zoneBypassed(1);
    }
    return false;
}

// Both topics work on the same pending detection kind: one clears it, the other hands it to the
// backend report. A device manager message that follows the clearing reports DEVICE_DETECTION_NONE
// unless a kind was set in between.
int Magnet::InternalMqttMsgHandler(uint32_t topicId, uint16_t, uint32_t, const uint8_t *)
{
    if (topicId == TOPIC_MDL) {
        pendingDetectionKind = DEVICE_DETECTION_NONE;
    } else if (topicId == TOPIC_DEVICE_MANAGER) {
        BackendReport::getInstance()->SendSrfSrtPoseseHandler(pendingDetectionKind.load(), this);
    }
    return 0;
}

// ---- Trux ---------------------------------------------------------------------------

Trux::Trux(uint8_t rfId) : Trux(rfId, new OVAR1Handler(), MDL_OVAR1)
{
    // The builder, image, target and firmware update are the model's (the
    // old-protocol Trux has no builder).
    m_builder = TruxRfTlvParameterBuilder::Instance();
    m_imagePath = "/customapps/versions/trux/Trux.vtl";
    m_rsuTarget = 12;
    // Created after the delegated constructor has finished, so the context receives a device whose
    // handler, protocol and timer are already set.
    m_rsuContext = new DeviceOvar1RsuStateSystem(this);
}

// Rebuilds the open and tamper bits from the alarm fields in the stored status, so a new object
// starts from the state already on record. An external magnet reads its second alarm field, a
// built-in one the first.
Trux::Trux(uint8_t rfId, ExtRFMsgHandler *handler, mdl_ovar_protocol_enum protocol)
    : Magnet(rfId), m_autoLockTimer(std::make_unique<CTimer<Trux>>(this))
{
    m_handler = handler;
    m_protocol = protocol;
    m_autoLockTimer->SetTimerType(SINGLE_SHOT);
    const bool external = isExternalMagnet();
    bool tampered = false;
    bool open = false;
    modifyStatus([&](deviceStatus_s &s) {
        s._isOpen = external ? s._alarm2 : s._alarm;
        // A set back tamper wins, while a zero one leaves the stored tamper bit as it was. A
        // tamper already recorded there therefore survives construction.
        s._isTampered = s._tamperBack != 0 ? s._tamperBack : s._isTampered;
        // Copied out inside the callback so that the log and the test below use the values just
        // written, without a second read of the status.
        tampered = s._isTampered != 0;
        open = s._isOpen != 0;
    });
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TRUX constructor with deviceStatus._isOpen,   = %d, deviceStatus._isTampered = %d",
               open, tampered);
    // The frontend is asked to refresh only if there is something to show: a tamper, or a magnet
    // that IsMagnetOpen reports as open.
    if (tampered || IsMagnetOpen(getGlobalId())) {
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
    }
}

Trux::~Trux()
{
    m_destroying = true;
    m_autoLockTimer->Stop();
}

// The listed contact, shock and tamper events go to the protocol handler, whose answer is returned
// unchanged. Other events and a missing handler give 0.
uint8_t Trux::SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event)
{
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
    case TOGGLE_ALARM_1_CLOSE_EVENT:
    case TOGGLE_ALARM_2_OPEN_EVENT:
    case TOGGLE_ALARM_2_CLOSE_EVENT:
    case PULSE_ALARM_1_EVENT:
    case BACK_TAMPER_OPEN_EVENT:
    case BACK_TAMPER_CLOSE_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_CLOSE_EVENT:
        return m_handler == nullptr ? 0 : m_handler->SetRsuOpenRxTime4HsMsg(this, event);
    default:
        return 0;
    }
}

// Borrows the path of the pulse event, so the answer is whatever the handler gives for a shock
// pulse.
uint8_t Trux::Alarm1OpenRxTime()
{
    return SetRsuOpenRxTime4HsMsg(PULSE_ALARM_1_EVENT);
}

// Judges one event for one partition and zone. The result tells whether it is a security event,
// while kind reports the detection on its own; the two can differ, as when a closing sets SRT_3
// and still returns false.
bool Trux::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                               DeviceDetectionSrtSrfPoseseType_t &kind)
{
    // Cleared ahead of the first return, so the caller cannot pick up a kind left over from an
    // earlier event.
    kind = DEVICE_DETECTION_NONE;
    // One bypassed zone is not enough to stop here; the cases below check the zone that concerns
    // them.
    if (command == MAX_SEC_CMD || (zoneBypassed(0) && zoneBypassed(1))) {
        return false;
    }
    const rfdetectors_tbl_t *d = detector();
    // The two zones have separate arm types: zoneMode belongs to the contact, zoneMode2 to the
    // shock input.
    const uint8_t arm0 = d == nullptr ? 0 : d->zoneMode.mode_hours24DirectEntryexitWalkThrough;
    const uint8_t arm1 = d == nullptr ? 0 : d->zoneMode2.mode_hours24DirectEntryexitWalkThrough;
    const bool external = isExternalMagnet();
    const sec_state state = info.state;
    switch (event) {
    case TOGGLE_ALARM_1_CLOSE_EVENT:
    case TOGGLE_ALARM_2_CLOSE_EVENT:
        // A closing is not a security event in itself. It marks the end of a detection if
        // closingEndsDetection agrees for this partition.
        if (!zoneBypassed(0) && closingEndsDetection(info)) {
            kind = DEVICE_DETECTION_SRT_3;
        }
        return false;
    case TOGGLE_ALARM_2_OPEN_EVENT:
        if (!external) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The TOGGLE_ALARM_2_OPEN_EVENT from NOT externalMagnet");
            return false;
        }
        // The second contact of an external magnet goes on into the opening checks shared with the
        // first contact.
        [[fallthrough]];
    case TOGGLE_ALARM_1_OPEN_EVENT:
        // With an external magnet the first contact is ignored. The test of the event keeps the
        // second contact, which falls through to here, out of this rule.
        if (event == TOGGLE_ALARM_1_OPEN_EVENT && external) {
            return false;
        }
        if (!zoneBypassed(0) && info.zone == 0 && state != STATE_DISARM) {
            // Set ahead of the walk-through test, so a walk-through opening during
            // STATE_ENTRY_TIME reports SRT_2 although the result is false.
            // IsThisWTVideoCommandEvent returns true for that same opening.
            kind = DEVICE_DETECTION_SRT_2;
            return !(arm0 == E_DEVICE_ARM_TYPE_WALK_THROUGH && state != STATE_ARM);
        }
        return false;
    case PULSE_ALARM_1_EVENT:
        // The same rule as for the contact, with zone 1, the shock arm type and SRF_2 in place of
        // zone 0, arm0 and SRT_2.
        if (!zoneBypassed(1) && info.zone == 1 && state != STATE_DISARM) {
            kind = DEVICE_DETECTION_SRF_2;
            return !(arm1 == E_DEVICE_ARM_TYPE_WALK_THROUGH && state != STATE_ARM);
        }
        return false;
    case BACK_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_OPEN_EVENT: {
        // A tamper has no fixed zone, so the bypass of the zone being judged decides.
        if (zoneBypassed(info.zone)) {
            return false;
        }
        if (state != STATE_DISARM) {
            return true;
        }
        // In a disarmed partition a tamper still counts as long as PARTITION_FDN is in a state
        // above disarm and does not ignore this device.
        return partitionState(PARTITION_FDN) > STATE_DISARM && vtldb_isDeviceIgnored(PARTITION_FDN, getGlobalId()) == 0;
    }
    default:
        return false;
    }
}

// Picks out walk-through detections made during entry time, which IsThisSecurityEvent turns down
// because the state is not STATE_ARM. Contact and shock are judged by their own zone and arm type,
// so walk-through on one zone has no effect on the other.
bool Trux::IsThisWTVideoCommandEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                     devicePartitionInformation_t &info)
{
    if (command == MAX_SEC_CMD || (zoneBypassed(0) && zoneBypassed(1))) {
        return false;
    }
    const rfdetectors_tbl_t *d = detector();
    const uint8_t arm0 = d == nullptr ? 0 : d->zoneMode.mode_hours24DirectEntryexitWalkThrough;
    const uint8_t arm1 = d == nullptr ? 0 : d->zoneMode2.mode_hours24DirectEntryexitWalkThrough;
    const bool walkInEntry0 =
        arm0 == E_DEVICE_ARM_TYPE_WALK_THROUGH && info.state == STATE_ENTRY_TIME && info.zone == 0;
    switch (event) {
    case TOGGLE_ALARM_2_OPEN_EVENT:
        if (!zoneBypassed(0) && isExternalMagnet()) {
            return walkInEntry0;
        }
        // The log counts zones from one: its Zone 1 is zone 0 in the code.
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Zone 1 of magnet ID %d is bypassed or this is not an external magnet",
                   getRfId());
        return false;
    case PULSE_ALARM_1_EVENT:
        return !zoneBypassed(1) && arm1 == E_DEVICE_ARM_TYPE_WALK_THROUGH && info.state == STATE_ENTRY_TIME &&
               info.zone == 1;
    case TOGGLE_ALARM_1_OPEN_EVENT:
        if (!isExternalMagnet() && !zoneBypassed(0)) {
            return walkInEntry0;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Zone 1 of magnet ID %d is bypassed or this is an external magnet", getRfId());
        return false;
    default:
        return false;
    }
}

// An opening is recorded only from the contact in use: the second one for an external magnet, the
// first one for a built-in reed that the record enables. A closing is accepted from either
// contact, so it clears the open bit even after the magnet type was changed in the settings.
void Trux::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    const rfdetectors_tbl_t *d = detector();
    const bool reed = d != nullptr && d->rfDetectors_magnetParams_magnet != 0;
    const bool external = isExternalMagnet();
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
        if (reed && !external) {
            setBitOpen(DEVICE_STATE_IS_OPEN);
        }
        break;
    case TOGGLE_ALARM_1_CLOSE_EVENT:
    case TOGGLE_ALARM_2_CLOSE_EVENT:
        setBitOpen(DEVICE_STATE_IS_CLOSE);
        break;
    case TOGGLE_ALARM_2_OPEN_EVENT:
        if (external) {
            setBitOpen(DEVICE_STATE_IS_OPEN);
        }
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
    // Reached by each event, including those that changed no bit.
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
}

// Sends the extra messages that the panel and detector settings ask for. The result is true for
// contact and shock events that pass the bypass test, even if no setting caused a message, and
// false for tampers.
bool Trux::SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum event, bool bypassed)
{
    // A bypass of zone 0 silences everything except the shock pulse, whose own bypass has to
    // arrive through the argument.
    if (bypassed || (zoneBypassed(0) && event != PULSE_ALARM_1_EVENT)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Trux Bypass is active, No need to send Send Security Event Posese");
        return false;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    const rfdetectors_tbl_t *d = detector();
    const bool imf = area != nullptr && area->panelParameters.panel_magnets_magneticsEvents != 0;
    const bool ext = isExternalMagnet();
    const bool cabinet = d != nullptr && d->rfDetectors_trux_MirelCabinetMagnet != 0;
    // Taken from the stored status and not derived from the event; the cabinet messages report
    // this value.
    const uint32_t open = readStatus()._isOpen;
    const uint8_t globalId = getGlobalId();
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
    case TOGGLE_ALARM_1_CLOSE_EVENT:
    case TOGGLE_ALARM_2_OPEN_EVENT:
    case TOGGLE_ALARM_2_CLOSE_EVENT: {
        const bool second = event == TOGGLE_ALARM_2_OPEN_EVENT || event == TOGGLE_ALARM_2_CLOSE_EVENT;
        const bool opened = event == TOGGLE_ALARM_1_OPEN_EVENT || event == TOGGLE_ALARM_2_OPEN_EVENT;
        // A second-contact event without an external magnet passes with true but sends nothing.
        if (second && !ext) {
            return true;
        }
        // An opening goes out as 1 and a closing as 2. This message carries the global id, the
        // cabinet message below the radio id.
        if (imf) {
            MESSENGER_SendIMFEvent(globalId, opened ? 1 : 2, kSession);
        }
        if (cabinet) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, opened ? "Sending OPEN event for Mirel Cabinet Magnet"
                                                   : "Sending CLOSE event for Mirel Cabinet Magnet");
            MESSENGER_SendCMTEvent(getRfId(), open, 0, kSession);
        }
        return true;
    }
    case PULSE_ALARM_1_EVENT:
        // cabinet can only be true when a record exists, so d may be used here. The third argument
        // is 1 for a shock pulse and 0 for a contact movement.
        if (cabinet && d->rfDetectors_magnetParams_shock != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending PULSE event for Mirel Cabinet Magnet");
            MESSENGER_SendCMTEvent(getRfId(), open, 1, kSession);
        }
        return true;
    default:
        return false;
    }
}

void Trux::TrigConfigRsuByEventDevice(dev_mgmt_ovar_events_enum event)
{
    if (!IsPanelInDisarmNotEmergemcyPartitions() || IsPanelInAlarm()) {
        return;
    }
    if (isToggle(event) || event == PULSE_ALARM_1_EVENT || event == BACK_TAMPER_OPEN_EVENT ||
        event == FRONT_TAMPER_OPEN_EVENT) {
        startRsuImmediately = true;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "startRSU immediatly");
    }
}

// Runs the local side effects zone by zone: a bypass of zone 0 cuts off chime, auto-lock and state
// printing for the contact, a bypass of zone 1 the shock chime. A tamper updates its time stamp as
// long as one of the zones is active.
void Trux::DeviceSpecificEventHandler(dev_mgmt_ovar_events_enum event, bool isSecurityEvent, mdl_ovar_msg_type *)
{
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
        if (!zoneBypassed(0) && !isExternalMagnet()) {
            autoLocklHandler(event);
            chimeHandler(event, isSecurityEvent);
            printStateToUart(event);
        }
        break;
    case TOGGLE_ALARM_1_CLOSE_EVENT:
        if (!zoneBypassed(0)) {
            autoLocklHandler(event);
            printStateToUart(event);
        }
        break;
    case TOGGLE_ALARM_2_OPEN_EVENT:
        if (!zoneBypassed(0)) {
            chimeHandler(event, isSecurityEvent);
        }
        break;
    case PULSE_ALARM_1_EVENT:
        if (!zoneBypassed(1)) {
            chimeHandler(event, isSecurityEvent);
        }
        break;
    case BACK_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
        if (!zoneBypassed(0) || !zoneBypassed(1)) {
            vtldb_updateWinOnTimeStampOnEvent(1);
        }
        break;
    default:
        break;
    }
}

// The link is stored in the record of the lock, so the search goes through all locks and the first
// one naming this magnet wins. A null device database gives 0, the same as no link.
uint8_t Trux::isMagnetLinked2Dlck()
{
    if (DevMgr::m_deviceDb == nullptr) {
        return 0;
    }
    for (Danalock *lock : DevMgr::m_deviceDb->getAllDevicesByType<Danalock>(RF_API_DEV_TYPE_DANALOCK)) {
        const rfoutputs_tbl_t *r = outputRecord(lock->getRfId());
        if (r != nullptr && r->rfOutputs_dlck_linkedMagnet == getRfId()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The magnet[%d] is connected to DLCK [%d]", getRfId(), lock->getRfId());
            return lock->getRfId();
        }
    }
    return 0;
}

// Opening cancels the countdown and closing starts it, so the timer expires only after the door
// stayed closed for the whole delay. A disabled lock or a delay of 0 leaves the timer untouched.
void Trux::autoLocklHandler(dev_mgmt_ovar_events_enum event)
{
    const uint8_t lock = isMagnetLinked2Dlck();
    if (lock == 0) {
        return;
    }
    const rfoutputs_tbl_t *r = outputRecord(lock);
    if (r == nullptr || r->rfOutputs_common_enabled == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The DLCK [%d] is NOT enableRfOutputDevice", lock);
        return;
    }
    if (r->rfOutputs_dlck_autoLockTime == 0) {
        return;
    }
    if (event == TOGGLE_ALARM_1_OPEN_EVENT) {
        if (m_autoLockTimer->GetTimerId() != nullptr) {
            m_autoLockTimer->Stop();
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Stop autoTimeLockTimer of dlck [%d]", lock);
        }
    } else if (event == TOGGLE_ALARM_1_CLOSE_EVENT) {
        // The setting is in minutes and the timer in milliseconds: 5 becomes 300000.
        m_autoLockTimer->Start(static_cast<long>(r->rfOutputs_dlck_autoLockTime) * 60000L);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start autoTimeLockTimer of dlck [%d]", lock);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "unknown event number  = 0x%X", event);
    }
}

void Trux::OnTimeOut(void *)
{
    // A timer thread: the registry is held while the lock is looked up and used.
    const RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    if (!registry.owns_lock()) {
        return;
    }
    // Looked up again at expiry, because the link may have changed during the delay. A nonzero id
    // also proves that m_deviceDb is not null, which the lookup further down relies on.
    const uint8_t lock = isMagnetLinked2Dlck();
    if (lock == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The DLCK Id is 0");
        return;
    }
    // Must come before the lock command: Danalock uses type 8 to date the action back by the
    // auto-lock delay, and takes type and user into its report.
    vtldb_setArmDisarmInitiator(99, 8); // user 99, initiator type 8: the auto-lock
    Danalock *danalock = dynamic_cast<Danalock *>(DevMgr::m_deviceDb->getDeviceById(lock, RF_API_DEV_TYPE_DANALOCK));
    if (danalock != nullptr) {
        danalock->sendLockUnlockCmd(true);
    }
}

// Prints only if both the panel-wide setting and the one of this detector are on.
void Trux::printStateToUart(dev_mgmt_ovar_events_enum event)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const rfdetectors_tbl_t *d = detector();
    if (area == nullptr || d == nullptr || area->otherParameters.drtevkosolution_ctrl == 0 ||
        d->rfdetectors_trux_drtevkosolution_printstate2uart == 0) {
        return;
    }
    char text[256] = {};
    if (event == TOGGLE_ALARM_1_OPEN_EVENT) {
        // The id is padded to two digits, so magnet 7 sends {ST}ASCSI0071{EN} and a line end. The
        // text for a closing has D in place of the A.
        snprintf(text, sizeof text, "{ST}ASCSI0%02d1{EN}\r\n", getRfId());
    } else if (event == TOGGLE_ALARM_1_CLOSE_EVENT) {
        snprintf(text, sizeof text, "{ST}DSCSI0%02d1{EN}\r\n", getRfId());
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "unknown event number  = 0x%X", event);
        return;
    }
    vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(text), static_cast<uint32_t>(std::strlen(text)),
                           kNxpServiceChannel);
}

// ---- Trux_Ovar1Old --------------------------------------------------------------------

Trux_Ovar1Old::Trux_Ovar1Old(uint8_t rfId) : Trux(rfId, new OVAR1OldHandler(), MDL_OVAR1_OLD)
{
    sendDeviceInfoWithConstData = 0;
}

// The LED bit is set when the LED is on, but the sensor bits are set when a sensor is off: 0x2000
// for the reed, 0x8000 for the shock input. With all three enabled a built-in magnet gives 0x4001.
// An external one gives 0xA001, because 0xA000 raises both sensor-off bits whatever the record
// says.
uint16_t Trux_Ovar1Old::handshakeStatusWord()
{
    const rfdetectors_tbl_t *d = detector();
    const bool led = d != nullptr && d->rfDetectors_magnetParams_enableLed != 0;
    const bool reed = d != nullptr && d->rfDetectors_magnetParams_magnet != 0;
    const bool shock = d != nullptr && d->rfDetectors_magnetParams_shock != 0;
    uint16_t word = 0;
    if (led) {
        word |= 0x0001;
    }
    if (!reed) {
        word |= 0x2000;
    }
    if (!shock) {
        word |= 0x8000;
    }
    word |= isExternalMagnet() ? 0xA000 : 0x4000;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TRUX configuration: %s%s and %s, Status 0x%x", reed ? "Magnet" : "",
               shock ? "Shock" : "", led ? "LED Enabled" : "LED Disabled", word);
    return word;
}

uint16_t Trux_Ovar1Old::getHandshakeStatus()
{
    return handshakeStatusWord();
}

// Fills four payload bytes, and payloadLength has to match them. The signed radio level is sent as
// its raw byte, so -70 goes out as 186; without a record the attenuation is 0.
void Trux_Ovar1Old::fillRfHandshakeMsgPayload(mdl_ovar_msg_type *message, uint8_t rxOpenTime)
{
    const rfdetectors_tbl_t *d = detector();
    const int8_t rssi = readStatus()._radioLevel;
    const uint8_t attenuation = d == nullptr ? 0 : d->rfDetectors_trux_shockAttenuation;
    message->payload[0] = static_cast<uint8_t>(rssi);
    message->payload[1] = attenuation;
    message->payload[2] = rxOpenTime;
    message->payload[3] = 60;
    message->payloadLength = 4;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LastRssi %d, shockAttenuation %u, rxOpenTime %u", rssi, attenuation, rxOpenTime);
}

// ---- Qlv ----------------------------------------------------------------------------------

Qlv::Qlv(uint8_t rfId) : Magnet(rfId)
{
    m_handler = new OVAR2Handler();
    m_protocol = MDL_OVAR2;
    // Unlike in Trux, a zero back tamper clears the stored tamper bit, and the open bit comes from
    // the first alarm field even for an external magnet.
    modifyStatus([](deviceStatus_s &s) {
        s._isTampered = s._tamperBack;
        s._isOpen = s._alarm;
    });
}

// Narrower than the Trux rule: an opening during exit time does not count, and a bypass of zone 0
// stops tampers as well. The kind argument is not written, so it keeps the caller's value.
bool Qlv::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                              DeviceDetectionSrtSrfPoseseType_t &)
{
    if (command == MAX_SEC_CMD || zoneBypassed(0)) {
        return false;
    }
    if (event == TOGGLE_ALARM_1_OPEN_EVENT) {
        return info.zone == 0 && info.state != STATE_DISARM && info.state != STATE_EXIT_TIME;
    }
    if (event == BACK_TAMPER_OPEN_EVENT) {
        return info.state != STATE_DISARM;
    }
    return false;
}

void Qlv::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    const rfdetectors_tbl_t *d = detector();
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
        // If the reed is not enabled, an opening sets no bit and starts no smart rule, yet it is
        // still logged at the end. A closing has no such condition.
        if (d != nullptr && d->rfDetectors_magnetParams_magnet != 0) {
            setBitOpen(DEVICE_STATE_IS_OPEN);
            triggerSmartRules("deviceOpened");
        }
        break;
    case TOGGLE_ALARM_1_CLOSE_EVENT:
        setBitOpen(DEVICE_STATE_IS_CLOSE);
        triggerSmartRules("deviceClosed");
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
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
}

// On battery power, open and close events go out only if reportedUnlessAllPartitionsDisarmed
// agrees. Other events are sent in any case, and without the shared area nothing is held back.
bool Qlv::needToSendEventToServer(dev_mgmt_ovar_events_enum event)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || area->controlPanelStatus.power_cp_powerState != E_POWER_SAVE_MODE_BATTERY_MODE_ON ||
        (event != TOGGLE_ALARM_1_OPEN_EVENT && event != TOGGLE_ALARM_1_CLOSE_EVENT)) {
        return true;
    }
    return reportedUnlessAllPartitionsDisarmed(event);
}
