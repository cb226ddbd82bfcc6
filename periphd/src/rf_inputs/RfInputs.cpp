// The radio inputs: smoke detectors and the button input.
#include "rf_inputs/RfInputs.h"

#include "DevMgr.h"
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "ExtRFMsgHandler.h"
#include "RfStatus.h"
#include "SecurityMdl/SecurityMdl.h"
#include "board_seams.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_ignoreLists.h"
#include "shmem_runtimeFlags.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_syslog.h"
#include "vtlutils_time.h"

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>

namespace {

// Turns radio events from smoke detectors and a button input into security requests, messenger
// events and stored status bits. Smoke makes a round trip: a detector publishes it for the safety
// partition, and smokeState changes when a matching message comes back through
// InternalMqttMsgHandler, not when the event is sent. isSafetyEventInProgress then reads that
// state across detectors. Both smoke classes use m_subsidedSent to pair an end-of-smoke message
// with an earlier start. The button has no such state: its panic goes out from
// SendSecurityEventPosese, while IsThisSecurityEvent accepts its tamper opening alone.
constexpr uint16_t kSession = 0xFFF;
constexpr uint8_t kRsuStopSmoke = 15;

// Per fog generator (detector row), the firing time last logged as ahead of
// the clock: that line once per stored time, not once per smoke event.
std::array<std::atomic<int32_t>, RFDETECTORS_SHMEM_RECORDS> g_fogAheadLogged{};

// The digit serves log text only, so a type other than JY5 gives '2', the Ovar2 variant included.
char generationOf(uint32_t type)
{
    return type == RF_API_DEV_TYPE_JY5 ? '5' : '2';
}

} // namespace

// ---- RfInputs -------------------------------------------------------------------------------

RfInputs::RfInputs(uint8_t rfId) : Device(rfId)
{
    m_groupOffset = RFINPUTS_GLOBAL_ID_OFFSET;
}

bool RfInputs::inputEnabled() const
{
    const rfinputs_tbl_t *r = inputRecord(getRfId());
    // An input without a record counts as disabled, so callers need no null check of their own.
    return r != nullptr && r->rfInputs_common_enabled != 0;
}

void RfInputs::publishSecurityInput(uint32_t partition, sec_cmd command, bool withDevice)
{
    // Without the device, id and type go out as 0. Panic is sent that way; smoke is not, because
    // its answer has to be matched to a detector.
    SecurityMdl::publishSecurityInput(partition, command, withDevice ? getRfId() : 0, withDevice ? getDeviceType() : 0);
}

// ---- SmokeDetector --------------------------------------------------------------------------

SmokeDetector::SmokeDetector(uint8_t rfId) : RfInputs(rfId)
{
    SetIsWorDevice(false);
    updateTamperState();
}

sec_cmd SmokeDetector::ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event)
{
    // MAX_SEC_CMD stands for "no security command". The end of smoke maps to it too, since the
    // derived classes publish that message themselves.
    return event == TOGGLE_ALARM_1_OPEN_EVENT ? SEC_SAFETY_SMOKE_EVENT : MAX_SEC_CMD;
}

void SmokeDetector::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    // Front and back tamper share one status, so the latest event of either decides it.
    // Supervision goes to the derived class: Jy2 answers with a handshake, Jy2_Ovar1Old only
    // writes a log line.
    switch (event) {
    case BACK_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
        setBitTamper(DEVICE_TAMPER_IS_OPEN);
        break;
    case BACK_TAMPER_CLOSE_EVENT:
    case FRONT_TAMPER_CLOSE_EVENT:
        setBitTamper(DEVICE_TAMPER_IS_CLOSE);
        break;
    case SUPERVISORY_EVENT:
        onSuperVisoryEvent();
        break;
    default:
        break;
    }
    // Runs for unhandled events as well, so the system log also gets those that change no status
    // bit.
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
}

void SmokeDetector::sendSmokeEventToSecurity(sec_cmd command)
{
    // The local id sent here is what InternalMqttMsgHandler later compares with its own, so the
    // request has to carry the device.
    publishSecurityInput(PARTITION_SAFETY, command, true);
}

int SmokeDetector::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data)
{
    // Twelve bytes are the three 32-bit words copied below; a shorter message must stop here or
    // the copy would read past its end.
    if (topicId != TOPIC_DEVICE_MANAGER || command != PERIPHD_RF_INPUTS_COMMAND || length < 12) {
        return 0;
    }
    uint32_t words[3] = {};
    // Copied rather than cast, because a byte buffer need not be aligned for 32-bit reads.
    std::memcpy(words, data, sizeof words);
    const char generation = generationOf(getDeviceType());
    if (words[0] == SEC_SAFETY_SMOKE_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY%c %d : SEC_SAFETY_SMOKE_EVENT from device %u", generation, getRfId(),
                   words[1]);
        // Word 1 is a local id. With 7 in it, detector 7 changes its state and the others only log
        // the message.
        if (words[1] == getRfId()) {
            smokeState = 1;
        }
    } else if (words[0] == SEC_SAFETY_SMOKE_SUBSIDED_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY%c %d : SEC_SAFETY_SMOKE_SUBSIDED_EVENT from device %u", generation,
                   getRfId(), words[1]);
        if (words[1] == getRfId()) {
            smokeState = 0;
        }
    }
    return 0;
}

bool SmokeDetector::isInFogMaskDuration() const
{
    const int64_t now = static_cast<int64_t>(board_time());
    // Without a valid clock the age of a firing can't be computed. The answer is then "not
    // masked", so smoke is still reported.
    if (!vtlutils_isSystemTimeOk(now)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wrong system time %d", static_cast<int>(now));
        return false;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        return false;
    }
    // The setting is in minutes and the comparison in seconds: 5 gives 300. A firing 299 seconds
    // ago masks, one exactly 300 seconds ago no longer does.
    const double window = 60.0 * area->panelParameters.panel_fogs_maskingwindowtimeduringfog;
    // The detector block only: the shared record, never the database.
    for (uint32_t globalId = RFDETECTORS_GLOBAL_ID_OFFSET;
         globalId < RFDETECTORS_GLOBAL_ID_OFFSET + MAX_RF_DETECTORS_DEVICES; ++globalId) {
        const Devices_s &row = area->Devices[globalId];
        // localId indexes both the detector records and g_fogAheadLogged, so the range test must
        // come before either is used.
        if (row.deviceType != RF_API_DEV_TYPE_FOG || row.localId >= RFDETECTORS_SHMEM_RECORDS) {
            continue;
        }
        const int32_t fired = area->detectors[row.localId].rfdetectors_fog_lastDoneIgnitionTime;
        // Zero means no firing is stored. The search goes on, because another fog generator may
        // still mask.
        if (fired == 0) {
            continue;
        }
        if (now < fired) {
            // The clock was set back since the fog fired: a firing that is
            // not in the past masks nothing, however far ahead it lies.
            if (g_fogAheadLogged[row.localId].exchange(fired) != fired) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                           "The firing time %d of fog generator %d is ahead of the clock (%d): it masks no smoke event",
                           static_cast<int>(fired), row.localId, static_cast<int>(now));
            }
            continue;
        }
        if (static_cast<double>(now - fired) < window) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "The events of detector %d are skipped: the fog masking window of fog generator %d runs",
                       getRfId(), row.localId);
            return true;
        }
    }
    return false;
}

// The default of -1 equals no 8-bit local id, so nothing is left out. Only state 1 counts: a
// detector sounding for another one (2) or hushed (3) does not keep the event alive. Without a
// device database the answer is false.
bool SmokeDetector::isSafetyEventInProgress(int except)
{
    if (DevMgr::m_deviceDb == nullptr) {
        return false;
    }
    for (uint32_t type : {RF_API_DEV_TYPE_JY5, RF_API_DEV_TYPE_JY2}) {
        for (SmokeDetector *d : DevMgr::m_deviceDb->getAllDevicesByType<SmokeDetector>(type)) {
            if (d->smokeState == 1 && d->getRfId() != except) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "At least one detector (JY%c %d) is still in a smoke event",
                           generationOf(type), d->getRfId());
                return true;
            }
        }
    }
    return false;
}

// ---- Jy2 (Ovar2) ----------------------------------------------------------------------------

Jy2::Jy2(uint8_t rfId) : SmokeDetector(rfId)
{
    m_protocol = MDL_OVAR2;
    m_handler = new OVAR2Handler();
    initPendingBit();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY2 object constructed!");
}

Jy2::~Jy2()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY2 object destructed!");
}

// Used for its side effect: the smoke messages are published from inside this query.
// m_subsidedSent starts at 1, so a close without an earlier open sends nothing. The sequence open,
// close, close yields smoke, subsided, nothing; a repeated open is sent again each time.
bool Jy2::IsThisSecurityEvent(sec_cmd, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &,
                              DeviceDetectionSrtSrfPoseseType_t &)
{
    if (event == TOGGLE_ALARM_1_OPEN_EVENT) {
        m_subsidedSent = 0;
        sendSmokeEventToSecurity(SEC_SAFETY_SMOKE_EVENT);
    } else if (event == TOGGLE_ALARM_1_CLOSE_EVENT && m_subsidedSent == 0) {
        m_subsidedSent = 1;
        sendSmokeEventToSecurity(SEC_SAFETY_SMOKE_SUBSIDED_EVENT);
    }
    // The safety command is the whole answer: the bridge sends nothing more.
    return false;
}

uint8_t Jy2::RfStrengthTranslated(uint8_t lqi, int8_t rssi)
{
    return RfStrengthTranslatedForHaxOldDevices(lqi, rssi);
}

bool Jy2::needToSendEventToServer(dev_mgmt_ovar_events_enum event)
{
    if (event == TOGGLE_ALARM_1_OPEN_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "JY2 %d : smoke goes to security, not to the server", getRfId());
        return false;
    }
    return true;
}

void Jy2::sendSupervisoryHandShake()
{
    // Zeroed first because the whole structure is published, including payload bytes not set here.
    mdl_ovar_msg_type message{};
    // The null test comes first and short-circuits, so a detector without a handler takes the same
    // error path as a failed fill, and nothing is published.
    if (m_handler == nullptr ||
        m_handler->deviceRfMessage_FillHeaderMsg2Send(
            &message, 0xC0, 0, MDL_OVAR2, getRfId(), static_cast<uint8_t>(getDeviceType()),
            static_cast<uint8_t>(getFullDeviceSerial() & 0xFF), 0, 0, 0, 0, getFullDeviceSerial(), false, false,
            m_handshakeLength, static_cast<E_Rf_MsgType>(3), static_cast<E_deviceRfMessage_msgTokenNumber>(0)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "JY2 %d : the supervision answer could not be filled", getRfId());
        return;
    }
    message.payload[0] = m_handshakeByte0;
    message.payload[1] = m_handshakeByte1;
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_RF_MANAGER), sizeof message, MOD_NAME, 0, TOPIC_RF_MANAGER,
                            &message);
}

// ---- Jy2_Ovar1Old ---------------------------------------------------------------------------

Jy2_Ovar1Old::Jy2_Ovar1Old(uint8_t rfId) : SmokeDetector(rfId)
{
    m_protocol = MDL_OVAR1_OLD;
    m_handler = new RF_OVAR1OLD_JY2_handler();
    // The first constant data of the detector is reported as its information.
    sendDeviceInfoWithConstData = 0;
    m_builder = Jy2RfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar1ForJY2RsuStateSystem(this);
    m_imagePath = "/customapps/versions/jy2/Jy2.vtl";
    m_rsuTarget = 11;
}

Jy2_Ovar1Old::~Jy2_Ovar1Old()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Dtor");
}

void Jy2_Ovar1Old::deviceStartRsu(dev_mgmt_ovar_events_enum event)
{
    // Closing the front is the one trigger for an update here; other events pass without effect.
    if (event == FRONT_TAMPER_CLOSE_EVENT && m_rsuContext != nullptr) {
        m_rsuContext->startRsu(this, false);
    }
}

bool Jy2_Ovar1Old::IsThisSafetyEvent(dev_mgmt_ovar_events_enum event)
{
    return event == TOGGLE_ALARM_1_OPEN_EVENT;
}

int Jy2_Ovar1Old::SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType)
{
    // The detector can only be reset by configuration.
    if (bits == kConfigResetBit) {
        Device::SetConfigurationOn(bits, sendingType);
    }
    return 0;
}

bool Jy2_Ovar1Old::IsMsgInHandshakeBlackList(const mdl_ovar_msg_type *message)
{
    // One snapshot serves both checks below, so they judge the same status even if it changes
    // meanwhile.
    const deviceStatus_s status = readStatus();
    // The mask is 0x4000, which is bit 14, the same bit the update check reads below. Returning
    // true withholds the handshake for this message and leaves the reset pending.
    if ((status._configurationUpdateRequired & kConfigResetBit) != 0 &&
        (message->statusBits & m_supervisoryMask) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy2 Reset requested and supervisory event received - reset request pending");
        return true;
    }
    if (status._rsuRequired != 0 && message->opcode == 0) {
        const auto &rows = RF_statuses();
        const bool bit14 = (message->statusBits & (1u << 14)) != 0;
        // A status row names one event for its bit being set and another for it being clear, so a
        // clear bit can match too. The event ids are compared instead of the raw bit for that
        // reason.
        if ((bit14 ? rows[14].set.id : rows[14].clear.id) == SUPERVISORY_EVENT) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy2 rsu Required and supervisory event received - Don't Send HandShake");
            return true;
        }
        const bool bit7 = (message->statusBits & (1u << 7)) != 0;
        const dev_mgmt_ovar_events_enum tamper = bit7 ? rows[7].set.id : rows[7].clear.id;
        if (tamper == FRONT_TAMPER_OPEN_EVENT || tamper == FRONT_TAMPER_CLOSE_EVENT) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy2 rsu Required and tamper event received - Don't Send HandShake");
            return true;
        }
    }
    return Device::IsMsgInHandshakeBlackList(message);
}

void Jy2_Ovar1Old::Get_Condensed_RTC(uint8_t *out)
{
    const time_t now = board_time();
    struct tm t {};
    localtime_r(&now, &t);
    // The fields are packed from bit 0 up in 64 bits, since the year passes bit 31. At 10:30:45
    // the time part is 45 + (30 << 6) + (10 << 12) = 42925, or 0xA7AD, so the first two bytes are
    // 0xAD and 0xA7.
    const uint64_t value =
        static_cast<uint64_t>(t.tm_sec & 0x3F) | (static_cast<uint64_t>(t.tm_min & 0x3F) << 6) |
        (static_cast<uint64_t>(t.tm_hour & 0x1F) << 12) | (static_cast<uint64_t>(t.tm_mday & 0x1F) << 17) |
        (static_cast<uint64_t>(t.tm_mon & 0x0F) << 22) | (static_cast<uint64_t>(t.tm_year & 0x3FFF) << 26);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The year starts at bit 26, so its low six bits fill the top of byte 3 and the rest lands
    // here. A year count of 124 leaves 60 there and puts 1 in this byte.
    out[4] = static_cast<uint8_t>(static_cast<uint32_t>(t.tm_year) >> 6);
}

void Jy2_Ovar1Old::fillRfHandshakeMsgPayload(mdl_ovar_msg_type *message, uint8_t status)
{
    message->payloadLength = 8;
    // Fills bytes 0 to 4, which is why the flags start at byte 5.
    Get_Condensed_RTC(message->payload);
    const rfinputs_tbl_t *r = inputRecord(getRfId());
    const uint8_t enabled = r == nullptr ? 0 : r->rfInputs_common_enabled;
    // With the shift of 2, an enabled value of 1 gives 5 and a disabled or absent record gives 1;
    // bit 0 is set in both cases.
    message->payload[5] = static_cast<uint8_t>(static_cast<uint8_t>(enabled << m_enabledShift) | 1);
    message->payload[6] = status;
    message->payload[7] = 60;
}

void Jy2_Ovar1Old::DeviceSpecificEventHandler(dev_mgmt_ovar_events_enum event, bool isSecurityEvent,
                                              mdl_ovar_msg_type *message)
{
    const uint8_t globalId = getGlobalId();
    // A bypassed zone leaves before the base handler as well, so the event gets no further
    // handling here.
    if (vtlutils_isZoneBypassed(globalId, 0)) {
        return;
    }
    // The flag is cleared only when smoke is really sent. After a masked or disabled open it keeps
    // its value, so a close does not announce the end of smoke that was not reported.
    if (event == TOGGLE_ALARM_1_OPEN_EVENT && inputEnabled() && !isInFogMaskDuration()) {
        m_subsidedSent = 0;
        // A running update is stopped before the alarm goes out.
        DevMgr::getInstance().stopRsu(kRsuStopSmoke);
        sendSmokeEventToSecurity(SEC_SAFETY_SMOKE_EVENT);
        MESSENGER_SendSRTEvent(globalId, 2, kSession);
        MESSENGER_SendINIEvent(kSession, 1);
    } else if (event == TOGGLE_ALARM_1_CLOSE_EVENT && inputEnabled() && !isInFogMaskDuration() && m_subsidedSent == 0) {
        m_subsidedSent = 1;
        sendSmokeEventToSecurity(SEC_SAFETY_SMOKE_SUBSIDED_EVENT);
        MESSENGER_SendSRTEvent(globalId, 3, kSession);
    }
    Device::DeviceSpecificEventHandler(event, isSecurityEvent, message);
}

void Jy2_Ovar1Old::onSuperVisoryEvent()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "onSuperVisoryEvent");
}

// ---- Cvo ------------------------------------------------------------------------------------

Cvo::Cvo(uint8_t rfId) : RfInputs(rfId)
{
    m_imagePath = "/customapps/versions/cvo/Cvo.vtl";
    SetIsWorDevice(false);
    m_builder = CvoRfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar1RsuStateSystem(this);
    m_handler = new OVAR1Handler();
    m_protocol = MDL_OVAR1;
    m_rsuTarget = 16;
    updateTamperState();
}

uint8_t Cvo::SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event)
{
    if ((event == FRONT_TAMPER_OPEN_EVENT || event == FRONT_TAMPER_CLOSE_EVENT) && m_handler != nullptr) {
        return m_handler->SetRsuOpenRxTime4HsMsg(this, event);
    }
    return 0;
}

// Panic gets a command here although IsThisSecurityEvent turns it down; it is published from
// SendSecurityEventPosese instead.
sec_cmd Cvo::ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event)
{
    switch (event) {
    case FRONT_TAMPER_OPEN_EVENT:
        return SEC_TAMPER_EVENT;
    case PANIC_EVENT:
        return SEC_PANIC_EVENT;
    default:
        return MAX_SEC_CMD;
    }
}

bool Cvo::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &,
                              DeviceDetectionSrtSrfPoseseType_t &kind)
{
    // Set before the tests, so the caller finds a defined value when the answer is false too.
    kind = DEVICE_DETECTION_NONE;
    const uint8_t globalId = getGlobalId();
    // The state test relies on the order of the enum: exit time and all states numbered above it
    // qualify.
    return command != MAX_SEC_CMD && !vtlutils_isZoneBypassed(globalId, 0) && event == FRONT_TAMPER_OPEN_EVENT &&
           partitionState(PARTITION_FDN) >= STATE_EXIT_TIME && vtldb_isDeviceIgnored(PARTITION_FDN, globalId) == 0;
}

void Cvo::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    if (event == FRONT_TAMPER_OPEN_EVENT) {
        setBitTamper(DEVICE_TAMPER_IS_OPEN);
    } else if (event == FRONT_TAMPER_CLOSE_EVENT) {
        setBitTamper(DEVICE_TAMPER_IS_CLOSE);
    }
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
}

void Cvo::GetOpenRxTimeAccordingToRfMessage(uint8_t &value, mdl_ovar_msg_type *message)
{
    // The caller's value is left as it was unless this message type meets a pending configuration
    // update.
    if (message->opcode == 6 && message->subOpcode == 6 && readStatus()._configurationUpdateRequired != 0) {
        value = 2;
    }
}

// The three events handled here return false even when the input is disabled; the other events go
// to the base class.
bool Cvo::SendSecurityEventPosese(dev_mgmt_ovar_events_enum event)
{
    const uint8_t globalId = getGlobalId();
    switch (event) {
    case FRONT_TAMPER_OPEN_EVENT:
        if (inputEnabled()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESE FRONT_TAMPER_OPEN_EVENT");
            // The third argument tells opening (0) from closing (1). Only the opening also sends
            // the INI event and updates the timestamp.
            MESSENGER_SendTTSEvent(globalId, GetFrontTamperNumber(), 0, kSession);
            MESSENGER_SendINIEvent(kSession, 1);
            vtldb_updateWinOnTimeStampOnEvent(1);
        }
        return false;
    case FRONT_TAMPER_CLOSE_EVENT:
        if (inputEnabled()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESE FRONT_TAMPER_CLOSE_EVENT");
            MESSENGER_SendTTSEvent(globalId, 0, 1, kSession);
        }
        return false;
    case PANIC_EVENT:
        if (inputEnabled()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESE PANIC_EVENT");
            publishSecurityInput(PARTITION_PANIC, SEC_PANIC_EVENT, false);
            MESSENGER_SendUPSEvent(globalId, 41, 0, kSession);
            vtldb_updateWinOnTimeStampOnEvent(1);
            const rfinputs_tbl_t *r = inputRecord(getRfId());
            // Without a record both camera numbers are passed as 0, and the call is still made.
            DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler(
                r == nullptr ? 0 : r->rfInputs_common_firstPriorityCamera,
                r == nullptr ? 0 : r->rfInputs_common_secondPriorityCamera, 2, 1);
            writeSecurityEventToSystemLog(SEC_PANIC_EVENT, PARTITION_PANIC, getDeviceTypeName(getDeviceType()));
        }
        return false;
    default:
        return Device::SendSecurityEventPosese(event);
    }
}
