// The Jy5 smoke and heat detector: its events, the interconnect and the hush,
// its built-in tests, sounds and measurements; its log goes to the downloader.
#include "inputs/Jy5.h"

#include "DevMgr.h"
#include "DevRsuState/DeviceOvar1PlusRsuStateSystem.h"
#include "DeviceDB.h"
#include "ExtRFMsgHandler.h"
#include "board_seams.h"
#include "inputs/Jy5LogsDownloader.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "tlv/RfTlvBuilders.h"

#include <algorithm>
#include <cstring>

namespace {

// Session given to event messages here; measurements and built-in test results (SendITUEvent,
// SendICWEvent) go out with kSessionTechnical instead.
constexpr uint16_t kSession = 0xFFFF;
constexpr uint16_t kSessionTechnical = 0xFFF;

constexpr uint8_t kOpcodeConfig = 4;
constexpr uint8_t kSubLogGet = 32;
constexpr uint8_t kSubLogReady = 33;
constexpr uint8_t kSubLogData = 34;
constexpr uint8_t kSubSensorProblem = 72; // 'H'
constexpr uint8_t kOpcodeBit = 15;
constexpr uint8_t kSubBitRun = 1;
constexpr uint8_t kSubBitResult = 2;
constexpr uint8_t kOpcodeJy5 = 22;
constexpr uint8_t kSubPlaySound = 1;
constexpr uint8_t kSubStopSound = 2;
constexpr uint8_t kSubSmokeLevelGet = 4;
constexpr uint8_t kSubSmokeLevel = 5;
constexpr uint8_t kSubTemperature = 7;

// The second and third byte of a sound, and the smoke-level request, are
// the detector's own values.
constexpr uint8_t kSoundMode = 1;
constexpr uint8_t kSoundRepeat = 3;
// Fills the second sound slot when only one sound is to be played, since the payload has six bytes
// in either case.
constexpr uint8_t kNoSound = 0xFF;

// Why a built-in test ran, as chosen by bitResult. The number itself goes out in the ICW event, so
// changing a value changes the message.
enum Jy5BitType : uint32_t {
    BIT_TYPE_PERIODIC = 0,
    BIT_TYPE_UPON_COMMAND = 1,
    BIT_TYPE_BUTTON_PRESSED = 2,
};

// Seconds from the board's monotonic clock, so a change of the wall clock does not move the button
// window in bitResult. 12,999 ms gives 12.
uint32_t monotonicSeconds()
{
    return static_cast<uint32_t>(board_monotonicMs() / 1000);
}

bool isBatteryEvent(dev_mgmt_ovar_events_enum event)
{
    return event == LOW_BAT_EVENT || event == LOW_BAT_RESTORE_EVENT || event == DEAD_BAT_EVENT ||
           event == DEAD_BAT_RESTORE_EVENT;
}

} // namespace

// Name of a sound for the log. The sound number is the index, so the table must keep the order of
// the enum. With 16 entries, 15 is the last valid number; 16 or more is logged and gives "ERR
// ENUM" rather than a read past the table.
const char *stringFromE_Jy5SoundType(uint32_t sound)
{
    static const char *const names[] = {"E_JY5_SAFETY_SOUND",
                                        "E_JY5_PRE_SMOKE_SOUND",
                                        "E_JY5_PRE_SMOKE_RESTORED_SOUND",
                                        "E_JY5_SMOKE_ALARM_DETECT_SOUND",
                                        "E_JY5_SMOKE_ALARM_EXT_DETECT_SOUND",
                                        "E_JY5_FAULT_DETECT_SOUND",
                                        "E_JY5_FAULT_EXT_DETECT_SOUND",
                                        "E_JY5_TEST_RESULT_PASS_SOUND",
                                        "E_JY5_PRE_LOW_BAT_TH_REACHED_SOUND",
                                        "E_JY5_LOW_BAT_TH_REACHED_SOUND",
                                        "E_JY5_SECURITY_SIREN_SOUND",
                                        "E_JY5_DOORBELL_CHIME_SOUND",
                                        "E_JY5_RESERVED_1",
                                        "E_JY5_RESERVED_2",
                                        "E_JY5_TEST_VOICE_MSG_SOUND",
                                        "E_JY5_SOUND_TYPE_MAX"};
    if (sound >= sizeof names / sizeof names[0]) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%d is not a valid E_Jy5SoundType", static_cast<int>(sound));
        return "ERR ENUM";
    }
    return names[sound];
}

Jy5::Jy5(uint8_t rfId) : SmokeDetector(rfId)
{
    m_protocol = MDL_OVAR1_PLUS;
    m_handler = new OVAR1PlusHandler();
    // The first constant data of the detector is reported as its information.
    sendDeviceInfoWithConstData = 0;
    SetIsWorDevice(true);
    m_builder = Jy5RfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar1PlusRsuStateSystem(this);
    m_imagePath = "/customapps/versions/jy5/Jy5.vtl";
    m_rsuTarget = 1;
    // The input's tamper is stored in the detector's own column of the row.
    modifyStatus([](deviceStatus_s &s) { s._tamperSummary = s._tamperBack; });
}

Jy5::~Jy5()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 %d object destructed", getRfId());
}

// Whether the detector takes part in the interconnect. A missing input record counts as not
// linked, so such a detector does not sound for another's smoke.
bool Jy5::statusLink() const
{
    const rfinputs_tbl_t *r = inputRecord(getRfId());
    return r != nullptr && r->rfinputs_jy5_statusLink != 0;
}

// ---- Commands to the detector -------------------------------------------------------------

int Jy5::sendCommandToJy5(uint8_t opcode, uint8_t subOpcode, uint32_t length, const uint8_t *payload)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : send RF command 0x%02X / 0x%02X with a message of size %d bytes.",
               getRfId(), opcode, subOpcode, static_cast<int>(length));
    const uint32_t serial = getFullDeviceSerial();
    mdl_ovar_msg_type message;
    // The order matters: a null handler or too long a payload ends the test before the header is
    // filled, and the length limit also guards the copy into message.payload below. The header
    // takes the full serial and, separately, its low byte: for 0x123456 that byte is 0x56.
    if (m_handler == nullptr || length > MDL_OVAR_PAYLOAD_MAX ||
        m_handler->deviceRfMessage_FillHeaderMsg2Send(&message, opcode, subOpcode, MDL_OVAR1_PLUS, getRfId(),
                                                      static_cast<uint8_t>(getDeviceType()),
                                                      static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true,
                                                      true, length, static_cast<E_Rf_MsgType>(3), 0) != kFillOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5 %d : Error preparing RF command 0x%02X / 0x%02X", getRfId(), opcode,
                   subOpcode);
        return -1;
    }
    // Commands without data pass a null payload, which must not reach memcpy.
    if (length != 0) {
        std::memcpy(message.payload, payload, length);
    }
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "OvarPlus: Send RF MSG to the queue failed");
        return -1;
    }
    return 0;
}

// Asks the detector to run its built-in test. The flag makes bitResult label the next result as
// requested by command; this also holds for the test started after a sensor problem message.
void Jy5::startBitHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : Requesting BIT test", getRfId());
    bitRequested = 1;
    sendCommandToJy5(kOpcodeBit, kSubBitRun, 0, nullptr);
}

void Jy5::playSoundOnJy5(uint32_t first, uint32_t second)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : Play 2 sounds #%d (%s) and #%d (%s)", getRfId(), static_cast<int>(first),
               stringFromE_Jy5SoundType(first), static_cast<int>(second), stringFromE_Jy5SoundType(second));
    // Two groups of three bytes: sound, mode, repeat. Sounds 4 and 0 give {4, 1, 3, 0, 1, 3}.
    const uint8_t payload[6] = {static_cast<uint8_t>(first),  kSoundMode, kSoundRepeat,
                                static_cast<uint8_t>(second), kSoundMode, kSoundRepeat};
    sendCommandToJy5(kOpcodeJy5, kSubPlaySound, sizeof payload, payload);
}

void Jy5::playSoundOnJy5(uint32_t sound)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : Play sound #%d (%s) ", getRfId(), static_cast<int>(sound),
               stringFromE_Jy5SoundType(sound));
    // The same six-byte layout with the second slot empty: sound 7 gives {7, 1, 3, 255, 1, 3}.
    // Only the real sound is looked up for the log, because 255 has no name in the table.
    const uint8_t payload[6] = {
        static_cast<uint8_t>(sound), kSoundMode, kSoundRepeat, kNoSound, kSoundMode, kSoundRepeat};
    sendCommandToJy5(kOpcodeJy5, kSubPlaySound, sizeof payload, payload);
}

// Silences the detector and forgets its part in the interconnect. The state becomes idle whether
// or not the command could be queued, so later passes over the interconnected detectors skip this
// one.
void Jy5::stopSoundOnJy5()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : Stop sound", getRfId());
    sendCommandToJy5(kOpcodeJy5, kSubStopSound, 0, nullptr);
    smokeState = kJy5Idle;
}

// Only sends the request. A level reported by the detector arrives in ProcessUniqueMessage and is
// passed on there if smoke-level monitoring is on for the input.
void Jy5::requestSmokeLevelToJy5()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : Requesting smoke level", getRfId());
    const uint8_t payload[2] = {0, 7};
    sendCommandToJy5(kOpcodeJy5, kSubSmokeLevelGet, sizeof payload, payload);
}

// Only sends the request. Log messages from the detector are handed to Jy5LogsDownloader by
// ProcessUniqueMessage.
void Jy5::getLogData()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : getLogData", getRfId());
    const uint8_t payload[1] = {0};
    sendCommandToJy5(kOpcodeConfig, kSubLogGet, sizeof payload, payload);
}

// ---- Events -------------------------------------------------------------------------------

bool Jy5::IsThisSecurityEvent(sec_cmd, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &,
                              DeviceDetectionSrtSrfPoseseType_t &kind)
{
    // Set before any test so the caller never reads a stale kind. Only smoke starting or ending on
    // an enabled input outside the fog masking window changes it; the return value is false in
    // every case.
    kind = DEVICE_DETECTION_NONE;
    if ((event == TOGGLE_ALARM_1_OPEN_EVENT || event == TOGGLE_ALARM_1_CLOSE_EVENT) && inputEnabled() &&
        !isInFogMaskDuration()) {
        kind = event == TOGGLE_ALARM_1_OPEN_EVENT ? DEVICE_DETECTION_SRT_2 : DEVICE_DETECTION_SRT_3;
    }
    // The safety command goes from the device's own event step.
    return false;
}

// Only the start of smoke counts here. The end of smoke and both heat events answer false,
// although DeviceSpecificEventHandler sends safety commands for them too.
bool Jy5::IsThisSafetyEvent(dev_mgmt_ovar_events_enum event)
{
    return event == TOGGLE_ALARM_1_OPEN_EVENT && inputEnabled() && !isInFogMaskDuration();
}

bool Jy5::SendSecurityEventPosese(dev_mgmt_ovar_events_enum event)
{
    // Battery events of a disabled detector end here: true is returned without calling the base
    // class. Other events go on to Device even when the input is disabled.
    if (isBatteryEvent(event) && !inputEnabled()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 %d : Event [%s] ignored because the device is disabled.", getRfId(),
                   getDeviceEventName(event));
        return true;
    }
    return Device::SendSecurityEventPosese(event);
}

void Jy5::ConstDataHandler(mdl_ovar_msg_type *message)
{
    // Constant data re-arms the pre-low battery report: the next FOG_CRITICAL_BATTERY_EVENT is
    // sent to the messenger again.
    preLowBatterySent = 0;
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (m_handler != nullptr && area != nullptr) {
        m_handler->TriggerRfEncryption(area, message, getGlobalId());
    }
}

// Turns smoke and heat events into safety commands and lets the button end a hush. Smoke needs an
// enabled input and no fog masking, heat only an enabled input. Both use the same smoke and
// smoke-subsided commands; heat adds a TAN event, with 0 for detected and 1 for resolved, that
// tells the two apart.
void Jy5::DeviceSpecificEventHandler(dev_mgmt_ovar_events_enum event, bool, mdl_ovar_msg_type *)
{
    const uint8_t id = getRfId();
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
        if (inputEnabled() && !isInFogMaskDuration()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 %d : smoke detected", id);
            sendSmokeEventToSecurity(SEC_SAFETY_SMOKE_EVENT);
        }
        break;
    case TOGGLE_ALARM_1_CLOSE_EVENT:
        if (inputEnabled() && !isInFogMaskDuration()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 %d : smoke subsided", id);
            sendSmokeEventToSecurity(SEC_SAFETY_SMOKE_SUBSIDED_EVENT);
        }
        break;
    case TOGGLE_ALARM_2_OPEN_EVENT:
        // Heat is no fog: the masking window does not apply.
        if (inputEnabled()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device JY5 id %d : Heat Detected (TOGGLE_ALARM_2_OPEN_EVENT)", id);
            sendSmokeEventToSecurity(SEC_SAFETY_SMOKE_EVENT);
            MESSENGER_SendTANEvent(getGlobalId(), 0, kSession);
        }
        break;
    case TOGGLE_ALARM_2_CLOSE_EVENT:
        if (inputEnabled()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device JY5 id %d : Heat Resolved (TOGGLE_ALARM_2_CLOSE_EVENT)", id);
            sendSmokeEventToSecurity(SEC_SAFETY_SMOKE_SUBSIDED_EVENT);
            MESSENGER_SendTANEvent(getGlobalId(), 1, kSession);
        }
        break;
    case INFO_BTN_RELEASE_EVENT:
        // Only the release stores a time; bitResult uses it to attribute a following test result
        // to the button. The fall-through is intended: a release ends a hush just as a press does.
        lastButtonReleaseTime = monotonicSeconds();
        [[fallthrough]];
    case INFO_BTN_PRESS_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device JY5 id %d : %s button press (%s)", id,
                   event == INFO_BTN_PRESS_EVENT ? "Short" : "Long", getDeviceEventName(event));
        // Only a hushed detector reacts. Its state goes back to idle and the stop is reported, but
        // no stop command is sent, as the detector has already silenced itself.
        if (smokeState == kJy5Hushed) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 %d : stopped itfself after double hush", id);
            smokeState = kJy5Idle;
            MESSENGER_SendSBTEvent(getGlobalId(), kSession);
        }
        break;
    default:
        break;
    }
}

// Handles the detector's own events: bias, pre-smoke, hush and pre-low battery. In the bias and
// pre-smoke reports 0 means started and 1 ended. Bias is reported even for a disabled input, while
// pre-smoke needs an enabled input and no fog masking. The return value is true for unknown events
// as well.
bool Jy5::SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum event, bool)
{
    const uint8_t id = getRfId();
    const uint8_t globalId = getGlobalId();
    switch (event) {
    case TOGGLE_ALARM_3_OPEN_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device JY5 id %d : Bias Detected (TOGGLE_ALARM_3_OPEN_EVENT)", id);
        MESSENGER_SendTFMEvent(globalId, 0, kSession);
        break;
    case TOGGLE_ALARM_3_CLOSE_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device JY5 id %d : Bias Resolved (TOGGLE_ALARM_3_CLOSE_EVENT)", id);
        MESSENGER_SendTFMEvent(globalId, 1, kSession);
        break;
    case TOGGLE_ALARM_4_OPEN_EVENT:
    case TOGGLE_ALARM_4_CLOSE_EVENT:
        if (inputEnabled() && !isInFogMaskDuration()) {
            const bool started = event == TOGGLE_ALARM_4_OPEN_EVENT;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device JY5 id %d : Pre-smoke %s (%s)", id,
                       started ? "started" : "finished", getDeviceEventName(event));
            MESSENGER_SendSKDEvent(globalId, started ? 0 : 1, kSession);
        }
        break;
    case PULSE_ALARM_1_EVENT:
        hush();
        break;
    case FOG_CRITICAL_BATTERY_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device JY5 id %d : Pre-low batt event (FG_CRITICAL_BATTERY_EVENT)", id);
        // The detector may repeat this event, so it is reported once and then only logged until
        // ConstDataHandler clears the flag.
        if (preLowBatterySent == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Device JY5 id %d : Pre-low batt event have not already sent - send it now.", id);
            MESSENGER_SendPLBEvent(globalId, kSession);
            preLowBatterySent = 1;
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Device JY5 id %d : Pre-low batt event have already sent - not sending again.", id);
        }
        break;
    default:
        break;
    }
    return true;
}

// ---- Hush and interconnect ------------------------------------------------------------------

bool Jy5::isInterconnected(const Jy5 *detector)
{
    const uint32_t state = detector->smokeState;
    return state == kJy5Sounding || (state == kJy5Hushed && detector->statusLink());
}

// The stop command also sets the state to idle, so a second pass finds nothing to stop and the SBT
// event is not sent twice for one detector.
void Jy5::stopInterconnected(Jy5 *detector)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 id %d : send stop siren", detector->getRfId());
    detector->stopSoundOnJy5();
    MESSENGER_SendSBTEvent(detector->getGlobalId(), kSession);
}

// Stops the interconnected detectors once the smoke has ended, unless another safety event is
// still running. endedOrigin is the RF id of a device whose event is to be counted as over, or -1
// when there is none to name.
void Jy5::endInterconnect(int endedOrigin)
{
    if (DevMgr::m_deviceDb == nullptr) {
        return;
    }
    // The registry's objects only (the message thread holds the registry):
    // no database on this path.
    for (Jy5 *other : DevMgr::m_deviceDb->getAllDevicesByType<Jy5>(RF_API_DEV_TYPE_JY5)) {
        if (!isInterconnected(other)) {
            continue;
        }
        // Asked only when there is something to stop. The answer does not depend on the detector
        // at hand, so the loop ends instead of going on to the next one.
        if (isSafetyEventInProgress(endedOrigin)) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "JY5 id %d : Keep interconnected %d playing audio because a smoke event is in progress",
                       getRfId(), other->getRfId());
            break;
        }
        stopInterconnected(other);
    }
}

// Reports the hush with the snooze value of the input's record, or 0 when there is no record.
void Jy5::sendIsh()
{
    const rfinputs_tbl_t *r = inputRecord(getRfId());
    MESSENGER_SendISHEvent(getGlobalId(), 0, r == nullptr ? 0 : r->rfinputs_jy2_safetysnooze, kSession);
}

// The hush button's effect depends on the situation. With no safety event in progress the sound is
// simply stopped and no ISH event is sent. During an event, the origin also stops the
// interconnected detectors and keeps its own state, while another detector only marks itself
// hushed; both then report the hush.
void Jy5::hush()
{
    const uint8_t id = getRfId();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device JY5 id %d : Alarm Hushed (PULSE_ALARM_1_EVENT)", id);
    if (!inputEnabled()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 id %d is disabled", id);
        return;
    }
    if (!isSafetyEventInProgress()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 id %d : hush without safety event in progress : send stop siren", id);
        stopSoundOnJy5();
        return;
    }
    if (smokeState == kJy5Origin) {
        if (DevMgr::m_deviceDb != nullptr) {
            for (Jy5 *other : DevMgr::m_deviceDb->getAllDevicesByType<Jy5>(RF_API_DEV_TYPE_JY5)) {
                if (isInterconnected(other)) {
                    stopInterconnected(other);
                }
            }
        }
    } else {
        // Hushed rather than idle: a linked detector still counts as interconnected, so
        // endInterconnect or a disarm will stop it later, and a button press can end the hush.
        smokeState = kJy5Hushed;
    }
    sendIsh();
}

// Follows the safety commands that the device manager topic carries, so that this detector sounds
// along with others and stops with them. The base class sees every message first, including those
// that are then ignored here.
int Jy5::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data)
{
    SmokeDetector::InternalMqttMsgHandler(topicId, command, length, data);
    // The three 32-bit words read below take 12 bytes, so shorter data is ignored before the copy.
    if (topicId != TOPIC_DEVICE_MANAGER || command != PERIPHD_RF_INPUTS_COMMAND || length < 12) {
        return 0;
    }
    uint32_t words[3] = {};
    // Copied rather than cast, since the byte pointer need not be aligned for 32-bit words. Word 0
    // is the command, word 1 the RF id of the origin and word 2 its device type.
    std::memcpy(words, data, sizeof words);
    switch (words[0]) {
    case SEC_SAFETY_SMOKE_EVENT:
        // The origin must not switch to the external-alarm sound or lose its origin state. A
        // hushed detector, in contrast, starts sounding again when a new smoke command arrives.
        if (smokeState != kJy5Origin && statusLink() && inputEnabled()) {
            smokeState = kJy5Sounding;
            playSoundOnJy5(E_JY5_SMOKE_ALARM_EXT_DETECT_SOUND, E_JY5_SAFETY_SOUND);
        }
        break;
    case SEC_SAFETY_SMOKE_SUBSIDED_EVENT:
        // The origin ends the interconnect; an origin of another family has no
        // such step, so each Jy5 takes it then, counting that origin's event
        // as ended whichever object the record reaches first.
        if (words[1] == getRfId()) {
            endInterconnect(-1);
        } else if (words[2] != RF_API_DEV_TYPE_JY5) {
            endInterconnect(static_cast<int>(words[1]));
        }
        break;
    case SEC_CMD_DISARM:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 %d : SEC_CMD_DISARM", getRfId());
        // Each detector receives the disarm itself, so it stops only its own sound and needs no
        // loop over the registry.
        if (isInterconnected(this)) {
            stopInterconnected(this);
        }
        break;
    default:
        break;
    }
    return 0;
}

// ---- Messages of the detector ---------------------------------------------------------------

void Jy5::bitResult(const mdl_ovar_msg_type *message, uint32_t length)
{
    const uint8_t id = getRfId();
    if (!inputEnabled()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 %d : Ignoring periodic BIT results because the device is disabled.", id);
        return;
    }
    // Byte 0 is the number of failed tests and one code byte follows for each. The count is
    // limited to the codes that really arrived: a count of 5 in a 4-byte payload gives 3. An empty
    // payload gives 0 and avoids the wrap of length - 1.
    const uint32_t failed = length == 0 ? 0 : std::min<uint32_t>(message->payload[0], length - 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 %d : RF_API_BIT_RESULT_SUB_OPCODE with %d failed tests", id,
               static_cast<int>(failed));
    uint32_t type = BIT_TYPE_PERIODIC;
    // A request by command wins over a recent button release. The button counts only if a release
    // is stored (0 means none) and fewer than buttonBitWindow seconds have passed; otherwise the
    // test is taken as periodic.
    if (bitRequested != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 %d : BIT results were requested by the CP (BIT_TYPE_UPON_COMMAND)", id);
        type = BIT_TYPE_UPON_COMMAND;
    } else if (lastButtonReleaseTime != 0 && monotonicSeconds() - lastButtonReleaseTime < buttonBitWindow) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "JY5 %d : BIT results were requested after pressing on the JY5 button (BIT_TYPE_BUTTON_PRESSED)",
                   id);
        type = BIT_TYPE_BUTTON_PRESSED;
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 %d : Periodic BIT results (BIT_TYPE_PERIODIC)", id);
    }
    uint16_t results[MDL_OVAR_PAYLOAD_MAX] = {};
    for (uint32_t i = 0; i < failed; ++i) {
        // The messenger takes 16-bit codes, so each byte is widened; byte 0 is skipped because it
        // holds the count.
        results[i] = message->payload[1 + i];
    }
    MESSENGER_SendICWEvent(getGlobalId(), getDeviceType(), type, failed, results, message->rssi, message->lqi,
                           kSessionTechnical);
    // Someone who pressed the button is waiting at the detector for an answer, so only that case
    // plays the pass sound, and only with no failed test.
    if (type == BIT_TYPE_BUTTON_PRESSED && failed == 0) {
        playSoundOnJy5(E_JY5_TEST_RESULT_PASS_SOUND);
    }
    // Both causes are used up by this result, so without a new request or button release the next
    // one is periodic.
    bitRequested = 0;
    lastButtonReleaseTime = 0;
}

// Sorts the detector's messages by opcode: test results, measurements, and log or sensor messages.
// Measurements need an enabled input and their own monitoring setting; log messages are passed on
// even when the input is disabled.
void Jy5::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    const uint8_t id = getRfId();
    const uint32_t length = rfPayloadBytes(message);
    switch (message->opcode) {
    case kOpcodeBit:
        if (message->subOpcode == kSubBitResult) {
            bitResult(message, length);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5: Unsupported RF_API_OVAR_PLUS_OPCODE_BIT comand.");
        }
        break;
    case kOpcodeJy5: {
        if (!inputEnabled()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JY5 id %d is disabled", id);
            break;
        }
        // May be null, so both measurement branches test it along with the payload length before
        // reading byte 0.
        const rfinputs_tbl_t *r = inputRecord(id);
        if (message->subOpcode == kSubSmokeLevel) {
            if (length >= 1 && r != nullptr && r->rfinputs_jy5_smokeLevelMonitoring != 0) {
                MESSENGER_SendGSLEvent(getGlobalId(), message->payload[0], kSession);
            }
        } else if (message->subOpcode == kSubTemperature) {
            if (length >= 1 && r != nullptr && r->rfinputs_jy5_heatAlarmMonitoring != 0) {
                // The byte is signed: 0xF6 is -10, not 246.
                const int8_t temperature = static_cast<int8_t>(message->payload[0]);
                modifyStatus([temperature](deviceStatus_s &s) { s._temperature = temperature; });
                TechnicalInfoEntry entry{};
                FillTechnicalInfo(vtldb_getSharedMemory(), &entry, getGlobalId());
                MESSENGER_SendITUEvent(&entry, 1, kSessionTechnical);
            }
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5: Unsupported RF_API_OVAR_PLUS_OPCODE_JY5 subopcode %d.",
                       message->subOpcode);
        }
        break;
    }
    case kOpcodeConfig:
        if (message->subOpcode == kSubLogReady || message->subOpcode == kSubLogData) {
            // The downloader gets the whole message structure, header included, so it can tell a
            // log-ready message from log data by the sub-opcode.
            Jy5LogsDownloader::getInstance()->queueRequest(Jy5LogsDownloader::kKindRadioMessage,
                                                           reinterpret_cast<const uint8_t *>(message), sizeof *message);
        } else if (message->subOpcode == kSubSensorProblem) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device JY5 id %d : Smoke sensor problem. Sending BIT request.", id);
            // A sensor problem carries no test codes to report from here; the test requested now
            // brings them through bitResult.
            startBitHandler();
        }
        break;
    default:
        break;
    }
}
