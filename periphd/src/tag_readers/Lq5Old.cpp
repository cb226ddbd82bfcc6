// The Lq5 tag reader of the old protocol.
#include "tag_readers/Lq5Old.h"

#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DeviceDB.h"
#include "ExtRFMsgHandler.h"
#include "board_seams.h"
#include "db_TagReaders.h"
#include "db_UserInterfaces.h"
#include "frontd_vtl.h"
#include "kitcore_state.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "outputs/Danalock.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "shmem_ignoreLists.h"
#include "shmem_runtimeFlags.h"
#include "tag_readers/TrBaseScenario.h"
#include "tlv/RfTlvBuilders.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_syslog.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The window constants below are whole seconds and are compared with differences of now(). The
// kState values are the state byte of the replies to the reader, and the kIndication values are
// ids handed to frontd through indication().
constexpr uint16_t kSession = 4095;
constexpr uint8_t kAuthenticationMode = 2;
// How long a tag stays usable for a key press. The test is "more than 5", so a tag accepted at
// second 100 still covers a key at 105 but not one at 106.
constexpr uint32_t kTagWindowS = 5;
constexpr uint32_t kForceWindowS = 30;
constexpr uint32_t kKeyWindowS = 6;
constexpr uint32_t kLearningWindowS = 20;
constexpr uint32_t kDuressInterface = 999;
constexpr uint32_t kNoUserInterface = 32;
constexpr uint8_t kOpenRxConfig = 12; // 3 s in 250-ms steps
constexpr int kResetAttempts = 3;
constexpr int kResetSpacingMs = 100;
// Passed as both reasons to notifyArmFail() when the refusal comes from this class, because the
// user may not arm that partition, and not from the security manager. It is also the linked reason
// when only one partition was asked for.
constexpr uint32_t kNoReason = 20;
constexpr uint32_t kMagnetsFirst = 1;
constexpr uint32_t kMagnetsLast = 129;

// Indications of frontd.
constexpr uint16_t kIndicationStatusKey = 12;
constexpr uint16_t kIndicationPanicOff = 50;
constexpr uint16_t kIndicationBadBeep = 99;
constexpr uint16_t kIndicationGoodBeeps = 254;

// Security states the reader shows.
constexpr uint8_t kStateUnset = 2;
constexpr uint8_t kStateArm = 6;
constexpr uint8_t kStateArmAfterAlarm = 7;

// Seconds cut to 32 bits. Callers work with the unsigned difference now() - start, so a start time
// of 0 reads as "long ago"; that is how tagTime and lastKeyTime are cleared.
uint32_t now()
{
    return static_cast<uint32_t>(board_time());
}

// The result can be null, so callers test it before use. They read the live shared area and take
// no copy, which means two reads in one method can see different values.
const shared_memory_s *area()
{
    return vtldb_getSharedMemory();
}

// With no shared memory, or a partition number out of range, the answer is STATE_DISARM.
// MAX_PARTITION_ID can therefore be passed without reading past the partitions array.
sec_state stateOf(uint32_t p)
{
    const shared_memory_s *a = area();
    return a == nullptr || p >= MAX_PARTITION_ID ? STATE_DISARM
                                                 : static_cast<sec_state>(a->controlPanelStatus.partitions[p].state);
}

bool armedAfterAlarm(uint32_t p)
{
    const shared_memory_s *a = area();
    return a != nullptr && p < MAX_PARTITION_ID && a->controlPanelStatus.partitions[p].armedAfterAlarm != 0;
}

// A partition that needs no disarm.
bool partIsDisarm(uint32_t p)
{
    // These two partitions rest in STATE_ARM, so for them anything else, an alarm for instance,
    // counts as needing a disarm. For the other partitions the resting state is STATE_DISARM.
    if (p == PARTITION_24_HOURS || p == PARTITION_PANIC) {
        return stateOf(p) == STATE_ARM;
    }
    return stateOf(p) == STATE_DISARM;
}

const char *keyName(uint8_t key)
{
    switch (key) {
    case Lq5_Ovar1Old::TR_LEFT_BUTTON_CMD:
        return "[UPLEFT]";
    case Lq5_Ovar1Old::TR_PANIC_COMMAND:
        return "[PANIC]";
    case Lq5_Ovar1Old::TR_UPRIGHT_BUTTON_COMMAND:
        return "[UPRIGHT]";
    case Lq5_Ovar1Old::TR_LOWLEFT_BUTTON_COMMAND:
        return "[LOWLEFT]";
    case Lq5_Ovar1Old::TR_LOWRIGHT_BUTTON_COMMAND:
        return "[LOWRIGHT]";
    case Lq5_Ovar1Old::TR_STAR_BUTTON_COMMAND:
        return "[STAR]";
    default:
        return "[NOT A LQ5 PIC KEY]";
    }
}

// One bit for each lamp position, so that codes can be added up. Day and night share 16, and
// perimeter and annex share 64. This works because keyPartition() gives each lower key just one
// partition of its pair, so a bit is not added twice.
uint8_t ledCode(sec_partition p)
{
    switch (p) {
    case PARTITION_FULL:
        return 1;
    case PARTITION_DAY:
    case PARTITION_NIGHT:
        return 16;
    case PARTITION_PERIMETER:
    case PARTITION_ANNEX:
        return 64;
    default:
        return 0;
    }
}

// Serves the log text only. A sum without a name here, such as 17 for full and lower left
// together, logs as "Unexpected led code" while the reader still receives the number itself.
const char *ledName(uint8_t code)
{
    switch (code) {
    case 0:
        return "NO_LEDS";
    case 1:
        return "TOP_LEFT_LED_ON";
    case 4:
        return "TOP_RIGHT_LED_ON";
    case 16:
        return "BOT_LEFT_LED_ON";
    case 64:
        return "BOT_RIGHT_LED_ON";
    case 65:
        return "TOP_LEFT_LED_AND_BOT_RIGHT_LED_ON";
    case 80:
        return "BOT_LEFT_LED_AND_BOT_RIGHT_LED_ON";
    default:
        return "Unexpected led code";
    }
}

// The partition number is the index, so this relies on the values up to PARTITION_ANNEX fitting
// the five entries. A new partition placed before the annex needs a new digit here. Later
// partitions give 0.
uint32_t armDigit(sec_partition p)
{
    static const uint32_t digits[] = {1, 2, 3, 4, 5};
    return p <= PARTITION_ANNEX ? digits[p] : 0;
}

// The disarm digit of a partition; 0 for the 24-hour and panic partitions,
// which have none (their pending disarms are not reported).
uint32_t disarmDigit(sec_partition p)
{
    switch (p) {
    case PARTITION_FULL:
    case PARTITION_DAY:
    case PARTITION_NIGHT:
        return 6;
    case PARTITION_PERIMETER:
        return 7;
    case PARTITION_ANNEX:
        return 8;
    default:
        return 0;
    }
}

void indication(uint16_t id)
{
    Device::publishFrontd(FRONTD_INDICATION, id);
}

} // namespace

// ---- Construction -------------------------------------------------------------------------------

Lq5_Ovar1Old::Lq5_Ovar1Old(uint8_t rfId) : Device(rfId)
{
    m_groupOffset = TAGREADERS_GLOBAL_ID_OFFSET;
    m_handler = new RF_LQ5Pic_handler();
    m_protocol = MDL_OVAR1_OLD;
    m_builder = LQ5OldRfTlvParameterBuilder::Instance();
    bool tamper = false;
    modifyStatus([&](deviceStatus_s &s) { tamper = s._tamperBack != 0 || s._isTampered != 0; });
    if (tamper) {
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
    }
    // Without authentication the exit time is switched on in the settings. authenticationMode()
    // also answers false when the reader has no record, so that case takes this branch too.
    if (!authenticationMode()) {
        vtldb_setLq5PicExitTimes(rfId, 1);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : If none authenticated, exit time is always enabled", rfId);
    }
    vtldb_setLq5Revision(rfId, 2);
}

Lq5_Ovar1Old::~Lq5_Ovar1Old()
{
    // The flag is set before the mutex is taken and the notify is sent while holding it. The reset
    // thread tests the flag under the same mutex, so it either sees the flag or is already waiting
    // and gets the wake-up; it can't miss both.
    m_destroying = true;
    {
        std::lock_guard<std::mutex> lock(m_resetMutex);
        m_resetWake.notify_all();
    }
    // The thread uses this object through its captured pointer, so it must have ended before the
    // members go away. Destroying a std::thread that is still joinable would also terminate the
    // process.
    if (m_resetThread.joinable()) {
        m_resetThread.join();
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : device was removed", getRfId());
}

// ---- Small helpers ------------------------------------------------------------------------------

uint16_t Lq5_Ovar1Old::getTagSerialNumberCRC16(const uint8_t *data, uint32_t length)
{
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// Returns a pointer into shared memory, not a copy, and null when the area is missing or the
// reader's id lies outside the table. Each caller picks its own fallback for null.
const tagreaders_tbl_t *Lq5_Ovar1Old::record() const
{
    const shared_memory_s *a = area();
    return a == nullptr || getRfId() >= TAGREADERS_SHMEM_RECORDS ? nullptr : &a->TagReaders[getRfId()];
}

bool Lq5_Ovar1Old::authenticationMode() const
{
    const tagreaders_tbl_t *r = record();
    return r != nullptr && r->tagReaders_lq5_functionality == kAuthenticationMode;
}

// Gives 0 or 1 so that it can be combined with other bits in a reply byte. Without a record it is
// 0.
uint8_t Lq5_Ovar1Old::beepsBit() const
{
    const tagreaders_tbl_t *r = record();
    return r != nullptr && r->tagReaders_lq5_enableBeeps != 0 ? 1 : 0;
}

// Changes state as well as answering: an expired flag is cleared here. Set at second 100, force
// arming still holds at 130 and is dropped by the first call from 131 on. Read the flag through
// this method wherever expiry matters.
bool Lq5_Ovar1Old::checkAndUpdateForceArm()
{
    if (forceArm && now() - forceArmTime > kForceWindowS) {
        forceArm = false;
    }
    return forceArm;
}

// True for less than 6 seconds after the key: pressed at 100, it counts up to 105. The value 0xFF
// in lastKey means no key yet. Clearing lastKeyTime is enough to forget a key, and lastKey then
// keeps its old value.
bool Lq5_Ovar1Old::isKeyWasPressed() const
{
    return lastKey != 0xFF && now() - lastKeyTime < kKeyWindowS;
}

uint8_t Lq5_Ovar1Old::getSecurityState()
{
    // Armed after alarm in the full, day or night partition wins over the state of PARTITION_FDN,
    // so this test has to come before the switch.
    if (armedAfterAlarm(PARTITION_FULL) || armedAfterAlarm(PARTITION_DAY) || armedAfterAlarm(PARTITION_NIGHT)) {
        return kStateArmAfterAlarm;
    }
    switch (stateOf(PARTITION_FDN)) {
    case STATE_ALARM:
        return 5;
    case STATE_DISARM:
        return kStateUnset;
    case STATE_EXIT_TIME:
        return 3;
    case STATE_ARM:
        return kStateArm;
    case STATE_ENTRY_TIME:
        return 4;
    default:
        // A state value of 5 without its own case is shown as unset, because 5 is already the code
        // for an alarm in this numbering. Other values pass through unchanged.
        return stateOf(PARTITION_FDN) == 5 ? kStateUnset : static_cast<uint8_t>(stateOf(PARTITION_FDN));
    }
}

// Non-strict: one partition with a remembered alarm is enough. Strict: that partition must also be
// away from its resting state. For example, a remembered alarm in a disarmed day partition gives
// true without strict and false with it. The panic partition is not looked at.
bool Lq5_Ovar1Old::isAlarmInMemory(bool strict)
{
    const shared_memory_s *a = area();
    if (a == nullptr) {
        return false;
    }
    for (uint32_t p :
         {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT, PARTITION_24_HOURS, PARTITION_PERIMETER, PARTITION_ANNEX}) {
        if (a->controlPanelStatus.partitions[p].alarmInMemory == 0) {
            continue;
        }
        if (!strict) {
            return true;
        }
        // The 24-hour partition rests armed and the others disarmed, the same rule as in
        // partIsDisarm().
        const bool atRest = p == PARTITION_24_HOURS ? stateOf(p) == STATE_ARM : stateOf(p) == STATE_DISARM;
        if (!atRest) {
            return true;
        }
    }
    return false;
}

// The upper left key is fixed; the two lower keys depend on the reader's settings. A setting of 1
// makes lower left day, and 3 makes lower right perimeter. Any other setting, or no record, gives
// night and annex. MAX_PARTITION_ID means that the key arms nothing.
sec_partition Lq5_Ovar1Old::keyPartition(uint8_t key) const
{
    const tagreaders_tbl_t *r = record();
    switch (key) {
    case TR_LEFT_BUTTON_CMD:
        return PARTITION_FULL;
    case TR_LOWLEFT_BUTTON_COMMAND:
        return r != nullptr && r->tagReaders_lq5_lowerLeft == 1 ? PARTITION_DAY : PARTITION_NIGHT;
    case TR_LOWRIGHT_BUTTON_COMMAND:
        return r != nullptr && r->tagReaders_lq5_lowerRight == 3 ? PARTITION_PERIMETER : PARTITION_ANNEX;
    default:
        return MAX_PARTITION_ID;
    }
}

// The user's level limits what a key can arm. Only the standard level looks at the key, and it is
// refused the annex. The perimeter, full-arm and annex levels get their own partition whichever
// key was pressed. MAX_PARTITION_ID means "not allowed" and makes the callers refuse.
sec_partition Lq5_Ovar1Old::levelKeyPartition(uint8_t level, uint8_t key) const
{
    switch (level) {
    case USERINTERFACE_LEVEL_STANDARD: {
        const sec_partition p = keyPartition(key);
        return p == PARTITION_ANNEX ? MAX_PARTITION_ID : p;
    }
    case USERINTERFACE_LEVEL_PERIMETER:
        return PARTITION_PERIMETER;
    case USERINTERFACE_LEVEL_FULL_ARM:
        return PARTITION_FULL;
    case USERINTERFACE_LEVEL_ANNEX:
        return PARTITION_ANNEX;
    default:
        return MAX_PARTITION_ID;
    }
}

// The first entry matters: except for the standard level, disarmCP() sends its request for list[0]
// alone. Keep the level's main partition in front. An empty list means that the level has nothing
// to disarm and leads to a refusal.
std::vector<sec_partition> Lq5_Ovar1Old::disarmList(uint8_t level)
{
    switch (level) {
    case USERINTERFACE_LEVEL_STANDARD:
        return {PARTITION_FULL,      PARTITION_DAY,      PARTITION_NIGHT,
                PARTITION_PERIMETER, PARTITION_24_HOURS, PARTITION_PANIC};
    case USERINTERFACE_LEVEL_PERIMETER:
        return {PARTITION_PERIMETER};
    case USERINTERFACE_LEVEL_FULL_ARM:
        return {PARTITION_FULL};
    case USERINTERFACE_LEVEL_ANNEX:
        return {PARTITION_ANNEX, PARTITION_PANIC};
    default:
        return {};
    }
}

// The level of the user whose tag was last recognised, looked up anew on each call. The range
// check guards the table index, and 0xFF stands for "no level available".
uint8_t Lq5_Ovar1Old::userLevel() const
{
    const shared_memory_s *a = area();
    return a == nullptr || tagUserId >= USERINTERFACES_RECORDS
               ? 0xFF
               : a->userInterfaces[tagUserId].userInterfaces_securityLevel;
}

// A subType of 0 selects the old protocol, anything else MDL_OVAR1. Failures are logged and not
// returned, so callers can't tell whether the command went out. The payload may be null only when
// length is 0.
void Lq5_Ovar1Old::sendCommandToLq5Pic(uint8_t type, uint8_t subType, uint32_t length, const uint8_t *payload)
{
    const char *protocol = subType == 0 ? "OVAR1OLD" : "OVAR1";
    char name[16];
    if (subType == 0) {
        std::snprintf(name, sizeof name, "0x%02X", type);
    } else {
        std::snprintf(name, sizeof name, "0x%02X/0x%02X", type, subType);
    }
    const uint32_t serial = getFullDeviceSerial();
    mdl_ovar_msg_type msg{};
    // The length is tested before the header is filled, and the copy further down relies on it: a
    // payload larger than MDL_OVAR_PAYLOAD_MAX ends here and does not reach the memcpy.
    if (m_handler == nullptr || length > MDL_OVAR_PAYLOAD_MAX ||
        m_handler->deviceRfMessage_FillHeaderMsg2Send(
            &msg, type, subType, subType == 0 ? MDL_OVAR1_OLD : MDL_OVAR1, getRfId(), RF_API_DEV_TYPE_LQ5,
            static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, false, false, length, RF_MSG_TYPE_CMD, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LQ5 PIC #%d : Error preparing %s RF command %s", getRfId(), protocol, name);
        return;
    }
    if (length > 0) {
        std::memcpy(msg.payload, payload, length);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : send %s command %s with a payload of %u bytes.", getRfId(), protocol,
               name, length);
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &msg, sizeof msg) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LQ5 PIC #%d : Error sending %s RF command %s", getRfId(), protocol, name);
    }
}

void Lq5_Ovar1Old::handshake(uint8_t rxOpen)
{
    if (m_handler != nullptr) {
        m_handler->RfMessage_SendHS(getRfId(), RF_API_DEV_TYPE_LQ5, getFullDeviceSerial(), rxOpen);
    }
}

// Builds the fixed tag reply: two bytes 0xFF, the serial in bytes 2 to 9 with the highest byte
// first, then state, alarm bit and flags. Serial 0x0102030405060708 puts 01 in byte 2 and 08 in
// byte 9, the order TagsHandler() reads it in.
void Lq5_Ovar1Old::tagReply(uint8_t type, uint64_t serial, uint8_t state, uint8_t alarmBit, uint8_t byte12)
{
    uint8_t reply[kTagReplySize] = {0xFF, 0xFF};
    for (int i = 0; i < 8; ++i) {
        reply[2 + i] = static_cast<uint8_t>(serial >> (8 * (7 - i)));
    }
    reply[10] = state;
    reply[11] = alarmBit;
    reply[12] = byte12;
    sendCommandToLq5Pic(type, 0, sizeof reply, reply);
}

// Only asks. The result comes back later as an update handled by SecurityHandler(), so what that
// method needs, such as picState or pendingDisarms, has to be set before calling this.
// MAX_PARTITION_ID as the linked partition means that there is none.
void Lq5_Ovar1Old::publishSecurity(sec_partition partition, uint32_t linked, sec_cmd command, uint16_t exitTime)
{
    Sec_input_msg request{};
    request.partition = partition;
    request.linkedPartition = linked;
    request.command = command;
    request.exitTime = exitTime;
    request.updatePrevState = 1;
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SECURITY_MANAGER), sizeof request, MOD_NAME, 0,
                                TOPIC_SECURITY_MANAGER, &request) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LQ5 PIC #%d : the security request was not published", getRfId());
    }
}

void Lq5_Ovar1Old::takePictures(uint32_t scenario, uint32_t user)
{
    const tagreaders_tbl_t *r = record();
    if (r != nullptr) {
        DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler(r->tagReaders_common_firstPriorityCamera,
                                                                      r->tagReaders_common_secondPriorityCamera,
                                                                      scenario, static_cast<uint8_t>(user));
    }
}

// ---- Messages of the reader -------------------------------------------------------------------

void Lq5_Ovar1Old::writeUIEventToSysLog(mdl_ovar_msg_type *message)
{
    char text[200] = {};
    switch (message->opcode) {
    case TR_LEFT_BUTTON_CMD:
    case TR_PANIC_COMMAND:
    case TR_UPRIGHT_BUTTON_COMMAND:
    case TR_LOWLEFT_BUTTON_COMMAND:
    case TR_LOWRIGHT_BUTTON_COMMAND:
    case TR_STAR_BUTTON_COMMAND:
        std::snprintf(text, sizeof text, "[ LQ5 BUTTON EVENT ] Lq5Id [ %d ] BUTTON [ %s ]", getRfId(),
                      getOvar1OldMessageTypeString(message->opcode));
        LOG_system_event(35, text);
        break;
    case TAG_8_BYTE_PRESENT:
        std::snprintf(text, sizeof text, "[ LQ5 TAG PRESENT] Lq5Id [ %d ] ", getRfId());
        LOG_system_event(35, text);
        break;
    default:
        break;
    }
}

// For buttons and tags the handlers of this class choose the answer themselves: a handshake with
// its own receive time, or a command reply. A new opcode that is answered that way belongs in this
// list as well as in ProcessUniqueMessage(). Everything else is left to the base class.
bool Lq5_Ovar1Old::IsMsgInHandshakeBlackList(const mdl_ovar_msg_type *message)
{
    if (message->protocol == MDL_OVAR1_OLD) {
        switch (message->opcode) {
        case TR_LEFT_BUTTON_CMD:
        case TR_PANIC_COMMAND:
        case CHECK_SOS_ACK:
        case TR_UPRIGHT_BUTTON_COMMAND:
        case TR_LOWLEFT_BUTTON_COMMAND:
        case TR_LOWRIGHT_BUTTON_COMMAND:
        case TR_STAR_BUTTON_COMMAND:
        case TAG_8_BYTE_PRESENT:
        case TAG_READ_FAIL:
            return true;
        default:
            break;
        }
    }
    return Device::IsMsgInHandshakeBlackList(message);
}

void Lq5_Ovar1Old::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    const uint32_t declared = message->payloadLength; // the record's field is unaligned
    // The declared length comes from the radio message, so it is cut to the size of the payload
    // buffer. The length check in TagsHandler() depends on this limit.
    const uint32_t length = std::min<uint32_t>(declared, MDL_OVAR_PAYLOAD_MAX);
    if (message->protocol == MDL_OVAR1_OLD) {
        writeUIEventToSysLog(message);
        switch (message->opcode) {
        case MSG_STATUS:
        case MSG_HANDSHAKE:
            return;
        case MSG_STATUS_SUPERVISORY:
            SupervisoryHandler();
            return;
        case TR_LEFT_BUTTON_CMD:
        case TR_LOWLEFT_BUTTON_COMMAND:
        case TR_LOWRIGHT_BUTTON_COMMAND:
            ArmKeysHandler(message->opcode);
            return;
        case TR_PANIC_COMMAND:
        case CHECK_SOS_ACK:
            PanicHandler(message->opcode);
            return;
        case TR_UPRIGHT_BUTTON_COMMAND:
            handshake(0);
            return;
        case TR_STAR_BUTTON_COMMAND:
            StarButtonHandler();
            return;
        case TAG_8_BYTE_PRESENT:
        case TAG_READ_FAIL:
            TagsHandler(message->opcode, message->payload, length);
            return;
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LQ5 PIC #%d : Unexpected OVAR1OLD message (0x%02X).", getRfId(),
                       message->opcode);
            return;
        }
    }
    if (message->protocol == MDL_OVAR1) {
        // Of the opcode 4 messages only sub-opcode 22, a configuration response, is passed on; the
        // others are dropped without a log line.
        if (message->opcode == 4) {
            if (message->subOpcode == 22 && m_handler != nullptr) {
                m_handler->ConfigResponseProcessing(4, 22, message, this);
            }
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LQ5 PIC #%d: Unexpected OVAR1 message (0x%02X/0x%02X)", getRfId(),
                   message->opcode, message->subOpcode);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "LQ5 PIC #%d : Unexpected Ovar type %d message.", getRfId(),
               static_cast<int>(message->protocol));
}

// Without authentication the key alone picks the partition. With it, the key needs a recent tag or
// an active force arm, and the level of that tag's user decides. Both ways end in armCP(), or in
// notifyArmFail() when the level does not allow it.
void Lq5_Ovar1Old::ArmKeysHandler(uint8_t key)
{
    const bool authentication = authenticationMode();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : key %s pressed on TR %sauthenticated.", getRfId(), keyName(key),
               authentication ? "" : "none ");
    indication(kIndicationStatusKey);
    sec_partition partition = MAX_PARTITION_ID;
    if (!authentication) {
        handshake(1);
        partition = keyPartition(key);
    } else {
        // After a failed arming notifyArmFail() clears tagTime, but may switch force arm on. The
        // second condition lets the same user press again within 30 seconds without presenting the
        // tag anew; tagUserId still names that user. A key refused here is not stored in lastKey.
        if (now() - tagTime > kTagWindowS && !checkAndUpdateForceArm()) {
            handshake(0);
            return;
        }
        lastKey = key;
        lastKeyTime = now();
        const uint8_t level = userLevel();
        if (level == USERINTERFACE_LEVEL_ACCESS_ONLY) {
            accessOnlyHandler(2);
            // The tag is used up: another key press needs a new tag unless force arm is active.
            tagTime = 0;
            return;
        }
        partition = levelKeyPartition(level, key);
        if (partition == MAX_PARTITION_ID) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : user %d (%d) can't arm %s", getRfId(), tagUserId, level,
                       stringFromSec_partition(keyPartition(key)));
            notifyArmFail(kNoReason, kNoReason);
            return;
        }
    }
    if (partition != MAX_PARTITION_ID) {
        armCP(partition);
    }
}

// Turns an allowed partition into a request to the security manager. With the automatic perimeter
// option, arming full also links the perimeter, and a different picState is set, because the
// answer then arrives as a linked update with two results.
void Lq5_Ovar1Old::armCP(sec_partition partition)
{
    const shared_memory_s *a = area();
    uint32_t linked = MAX_PARTITION_ID;
    if (a != nullptr && a->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm != 0 &&
        partition == PARTITION_FULL) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : option f & p ON", getRfId());
        linked = PARTITION_PERIMETER;
        picState = LQ5_PIC_ARM_LINKED_REQUESTED;
    } else {
        picState = LQ5_PIC_ARM_REQUESTED;
    }
    // Force is used only while the flag from an earlier refusal is under its time limit; after
    // that the same key sends an ordinary arm command.
    const sec_cmd command = checkAndUpdateForceArm() ? SEC_CMD_FORCE_ARM_PARTITION : SEC_CMD_ARM_PARTITION;
    const tagreaders_tbl_t *r = record();
    const uint16_t exitTime = r != nullptr && r->tagReaders_lq5_enableExitBeeps != 0 ? 0 : 10;
    // The initiator is stored before the request is published, so that it is in place when
    // security acts on the request. Without authentication no user is known, and fixed values are
    // stored instead.
    if (authenticationMode()) {
        vtldb_setArmDisarmInitiator(tagUserId, 2);
    } else {
        vtldb_setArmDisarmInitiator(99, 10);
    }
    publishSecurity(partition, linked, command, exitTime);
}

// Checks the message, then handles tag learning, then finds the user. From there a key remembered
// shortly before turns the tag into an arm or duress request, and a tag without such a key
// disarms. The early returns matter: most of them have either sent their own answer already or
// leave the reader without one on purpose of the branch taken.
void Lq5_Ovar1Old::TagsHandler(uint8_t type, const uint8_t *payload, uint32_t length)
{
    // Must be read before the next line clears the time. The key is consumed by this tag even if
    // the tag turns out to be unreadable; lastKey keeps its value for the tests further down.
    const bool keyBefore = isKeyWasPressed();
    lastKeyTime = 0;
    indication(kIndicationStatusKey);
    // A waiting reset uses this moment because the reader has just sent something. It comes ahead
    // of the read-error check, so a failed read triggers it too.
    if (resetRequired) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Reset after tag.", getRfId());
        resetDevice();
    }
    if (type == TAG_READ_FAIL) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Tag read error.", getRfId());
        return;
    }
    // The highest index used below is 12, the low byte of the CRC, so at least 13 bytes are
    // needed.
    if (length < 13) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "LQ5 PIC #%d : a tag message of %u bytes was dropped", getRfId(), length);
        return;
    }
    uint64_t serial = 0;
    for (int i = 2; i < 10; ++i) {
        serial = serial << 8 | payload[i];
    }
    const uint16_t crc = static_cast<uint16_t>(payload[11] << 8 | payload[12]);
    // The CRC covers nine bytes, 2 to 10: the eight serial bytes and the one after them. The
    // expected value follows in bytes 11 and 12, high byte first, so 0x12 and 0x34 mean 0x1234.
    if (getTagSerialNumberCRC16(payload + 2, 9) != crc) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LQ5 PIC #%d : CRC failed for tag serial number %016" PRIX64 ".", getRfId(),
                   serial);
        return;
    }
    tagTime = now();

    // Tag learning: the tag goes to frontd.
    if (tagLearningStart != 0 && now() - tagLearningStart <= kLearningWindowS) {
        const uint32_t s = now() - tagLearningStart;
        handshake(static_cast<uint8_t>(4 * (20000 - s)));
        // Remembers that this reader passed on a tag. endTagLearning() answers only if this is
        // set, so a reader that took no part stays quiet.
        tagLearningRequested = true;
        S_Periphd_TagPresented presented{};
        presented.tagType = 0;
        presented.serialNumber = serial;
        presented.readerRfId = getRfId();
        if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof presented, MOD_NAME,
                                    PERIPHD_TAG_LEARNING_TAG_PRESENTED, TOPIC_DEVICE_MANAGER, &presented) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LQ5 PIC #%d : the presented tag was not published", getRfId());
        }
        return;
    }
    tagLearningStart = 0;

    // The lookup gives the user's index, or a negative number for an unknown or inactive tag. Such
    // a tag gets no reply. tagUserId changes only on success, and the methods called below work
    // with it rather than with a parameter.
    const int user = trFindActiveTag(area(), serial);
    if (user < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Unknown or inactive tag serial number %016" PRIX64, getRfId(),
                   serial);
        return;
    }
    tagUserId = static_cast<uint8_t>(user);
    char text[200];
    std::snprintf(text, sizeof text, "State [ TAG EVENT ] LQ5Id  [ %d ] TagSN [%016" PRIX64 "], TagId [ %d ] ",
                  getRfId(), serial, user);
    LOG_system_event(17, text);
    const uint8_t level = userLevel();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Found user %d (%d) associated to tag serial %016" PRIX64, getRfId(),
               user, level, serial);
    const bool authentication = authenticationMode();
    const shared_memory_s *a = area();

    std::vector<sec_partition> list;
    if (authentication && keyBefore) {
        vtldb_modifyUserInterfaceArmCounterByAuthenticatedUserId(tagUserId);
        // The panic key followed by a valid tag is a duress. The system is disarmed as for an
        // ordinary tag, but the pending disarm reports carry kDuressInterface instead of the
        // user's number. The result of disarmCP() is ignored so that the pictures and events that
        // follow go out in any case.
        if (lastKey == TR_PANIC_COMMAND) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : User %d (%d) trigger the duress event.", getRfId(), user,
                       level);
            MESSENGER_SendUDSEvent(getGlobalId(), kSession);
            if (a != nullptr && a->panelParameters.panel_config_communicationMethod == 1) {
                board_sleepMs(200);
            }
            (void)disarmCP(kDuressInterface);
            indication(kIndicationPanicOff);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : checking connected cams (take after duress).", getRfId());
            takePictures(3, 1);
            MESSENGER_SendINIEvent(kSession, 1);
            vtldb_updateWinOnTimeStampOnEvent(1);
            return;
        }
        if (level == USERINTERFACE_LEVEL_ACCESS_ONLY &&
            (lastKey == TR_LEFT_BUTTON_CMD || lastKey == TR_LOWLEFT_BUTTON_COMMAND ||
             lastKey == TR_LOWRIGHT_BUTTON_COMMAND)) {
            accessOnlyHandler(2);
            tagTime = 0;
            return;
        }
        const sec_partition p = levelKeyPartition(level, lastKey);
        if (p == MAX_PARTITION_ID) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : user %d (%d) can't arm %s", getRfId(), user, level,
                       stringFromSec_partition(keyPartition(lastKey)));
            notifyArmFail(kNoReason, kNoReason);
            return;
        }
        list = {p};
    } else {
        if (level == USERINTERFACE_LEVEL_ACCESS_ONLY) {
            accessOnlyHandler(1);
            return;
        }
        // A full-arm user may not disarm, so the method ends here without a reply while
        // PARTITION_FDN is anything but disarmed. Past this point such a user has nothing left to
        // disarm.
        if (level == USERINTERFACE_LEVEL_FULL_ARM && stateOf(PARTITION_FDN) != STATE_DISARM) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : tag %d can't disarm F, D or N", getRfId(), level);
            return;
        }
        list = disarmList(level);
    }
    const bool withKey = authentication && keyBefore;
    bool needsDisarm = false;
    // With a key the list holds the one partition to arm, without it all that the level may
    // disarm. The panic partition is skipped, so it alone does not make the tag count as a disarm.
    for (sec_partition p : list) {
        needsDisarm = needsDisarm || (p != PARTITION_PANIC && !partIsDisarm(p));
    }
    // Not tied to the level or to a key: a recognised tag that gets this far also ends a running
    // safety event.
    if (vtlutils_isSafetyEventInProgress()) {
        MESSENGER_SendUCCEvent(0, 2, 1, 0, kSession);
        publishSecurity(PARTITION_SAFETY, MAX_PARTITION_ID, SEC_CMD_DISARM_PARTITION, 0);
    }
    if (needsDisarm) {
        // A key asks for arming, and its partition is not at rest, so nothing is sent to the
        // reader or to security.
        if (withKey) {
            return;
        }
        // Users limited to the perimeter or annex get bit 4 when their own partition is the one
        // being disarmed. With beeps enabled the flags byte is then 1 | 4 = 5. The reply goes out
        // before disarmCP(), so state and alarm bit describe the panel before the disarm.
        const bool red = (level == USERINTERFACE_LEVEL_PERIMETER && !partIsDisarm(PARTITION_PERIMETER)) ||
                         (level == USERINTERFACE_LEVEL_ANNEX && !partIsDisarm(PARTITION_ANNEX));
        tagReply(TAG_8_BYTE_UNSET_APRV, serial, kStateArm, isAlarmInMemory(false) ? 1 : 0,
                 static_cast<uint8_t>(beepsBit() | (red ? 4 : 0)));
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Security state is %d", getRfId(), kStateArm);
    }
    // Without a key the disarm request is sent even when the partitions are already at rest, which
    // also gives the linked lock its chance to open. A false result means that disarmCP() has
    // already sent the refusal, so no approval may follow.
    if (!withKey && level != USERINTERFACE_LEVEL_FULL_ARM && !disarmCP(tagUserId)) {
        return;
    }
    // The approval was sent above, before the disarm; returning here prevents a second one.
    if (needsDisarm) {
        if (authentication && a != nullptr && a->userInterfaces[tagUserId].userInterfaces_attendance != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "LQ5 PIC #%d : User %d (%d) is attendance, checking connected cams (take after disarm).",
                       getRfId(), user, level);
            takePictures(11, tagUserId);
        }
        return;
    }
    // The chosen partition was found disarmed, so the key may now arm it. The reader is answered
    // later, when security replies.
    if (withKey) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : User %d (%d) pressed the key for arming part %s.", getRfId(),
                   user, level, list.empty() ? "none" : stringFromSec_partition(list[0]));
        if (!list.empty()) {
            armCP(list[0]);
        }
        return;
    }
    // Nothing to disarm: the unset-approved reply.
    const uint8_t alarmBit = isAlarmInMemory(true) ? 1 : 0;
    uint8_t state = getSecurityState();
    uint8_t byte12 = beepsBit();
    // While an alarm or an armed-after-alarm state lasts, the reply carries the real state and no
    // extra lamp bits. Otherwise it says unset, and the lamp bits tell a perimeter or annex user
    // what is still armed elsewhere.
    if (IsPanelInAlarmOrArmAfterAlarm() == 0) {
        state = kStateUnset;
        uint8_t special = 0;
        if (level == USERINTERFACE_LEVEL_FULL_ARM && stateOf(PARTITION_FDN) != STATE_DISARM) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : No update of UI state", getRfId());
            return;
        }
        if (level == USERINTERFACE_LEVEL_PERIMETER || level == USERINTERFACE_LEVEL_ANNEX) {
            const uint32_t armType = getCurArmType();
            // Arm types 3, 4 and 5 leave the extra bits at 0. For the rest the first match wins:
            // full adds 8, then the lower left partition adds 16. With full armed and beeps
            // enabled the byte is 1 | 4 | 8 = 13.
            if (armType != 3 && armType != 4 && armType != 5) {
                special = 4; // red
                const sec_partition lowLeft = keyPartition(TR_LOWLEFT_BUTTON_COMMAND);
                const sec_partition lowRight = keyPartition(TR_LOWRIGHT_BUTTON_COMMAND);
                const bool perimeterUser = level == USERINTERFACE_LEVEL_PERIMETER;
                if (stateOf(PARTITION_FULL) != STATE_DISARM) {
                    special = static_cast<uint8_t>(special | 8);
                } else if (stateOf(lowLeft) != STATE_DISARM) {
                    special = static_cast<uint8_t>(special | 16);
                } else if (!partIsDisarm(lowRight)) {
                    // These are the four pairings of key settings, arm type and user level in
                    // which bit 4 stays alone. In the other cases with lower right not at rest, 24
                    // is added, giving 4 | 24 = 28.
                    const bool keep =
                        (lowLeft == PARTITION_NIGHT && lowRight == PARTITION_ANNEX && armType == 10 && perimeterUser) ||
                        (lowLeft == PARTITION_NIGHT && lowRight == PARTITION_PERIMETER && armType == 7 &&
                         !perimeterUser) ||
                        (lowLeft == PARTITION_DAY && lowRight == PARTITION_PERIMETER && armType == 8 &&
                         !perimeterUser) ||
                        (lowLeft == PARTITION_DAY && lowRight == PARTITION_ANNEX && armType == 11 && perimeterUser);
                    if (!keep) {
                        special = static_cast<uint8_t>(special | 24);
                    }
                }
            }
        }
        byte12 = static_cast<uint8_t>(byte12 | special);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Unset request approved : Special leds [%d] Alarm in mem [%d]",
                   getRfId(), special, alarmBit);
    }
    tagReply(TAG_8_BYTE_UNSET_APRV, serial, state, alarmBit, byte12);
}

// Sends the disarm request that fits the user's level and notes what has to be reported once
// security confirms. Returns false only if the level has nothing to disarm; the reader has then
// already been refused. interfaceId goes into the reports and does not affect which partitions are
// disarmed.
bool Lq5_Ovar1Old::disarmCP(uint32_t interfaceId)
{
    const std::vector<sec_partition> list = disarmList(userLevel());
    // Rebuilt from scratch and filled before publishing, because SecurityHandler() empties the
    // list when the disarm update arrives. Entries left from an earlier request are dropped.
    pendingDisarms.clear();
    for (sec_partition p : list) {
        if (!partIsDisarm(p)) {
            pendingDisarms.emplace_back(p, interfaceId);
        }
        if (p != PARTITION_PANIC && (stateOf(p) == STATE_ALARM || armedAfterAlarm(p))) {
            MESSENGER_SendUCCEvent(getGlobalId(), 1, 1, 0, kSession);
        }
        // The state goes to idle before security answers. The disarm branch in SecurityHandler()
        // then finds no exit time to end and sends no stop status for a disarm made at this
        // reader.
        if (picState == LQ5_PIC_EXIT_TIME && p == exitBeepsPartition) {
            picState = LQ5_PIC_IDLE;
        }
    }
    // The standard level sends one general disarm without naming a partition. The other levels
    // disarm only the first partition of their list.
    if (userLevel() == USERINTERFACE_LEVEL_STANDARD) {
        publishSecurity(MAX_PARTITION_ID, MAX_PARTITION_ID, SEC_CMD_DISARM, 0);
        unlockLinkedLock();
    } else if (!list.empty()) {
        publishSecurity(list[0], MAX_PARTITION_ID, SEC_CMD_DISARM_PARTITION, 0);
        unlockLinkedLock();
    } else {
        // A level without partitions to disarm (master, guard) asks nothing.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : user %d has no partition to disarm", getRfId(), tagUserId);
        const uint8_t reply[3] = {0, 0, beepsBit()};
        sendCommandToLq5Pic(TR_REQ_N_APRV_MASTER, 0, sizeof reply, reply);
        return false;
    }
    return true;
}

// Opens the lock tied to this reader after a disarm request. It does nothing without
// authentication, since the user's level must be checked against the lock. A link id of 0, an
// unknown id or a device of another kind all end in a null pointer and a quiet return.
void Lq5_Ovar1Old::unlockLinkedLock()
{
    const tagreaders_tbl_t *r = record();
    const shared_memory_s *a = area();
    if (!authenticationMode() || r == nullptr || a == nullptr || DevMgr::m_deviceDb == nullptr) {
        return;
    }
    const uint8_t lockId = r->tagReaders_linkedDanalockForUnlock;
    Danalock *lock =
        lockId == 0 ? nullptr
                    : dynamic_cast<Danalock *>(DevMgr::m_deviceDb->getDeviceById(lockId, RF_API_DEV_TYPE_DANALOCK));
    if (lock == nullptr || !lock->checkUserPermissions(userLevel())) {
        return;
    }
    // True when the lock's partitions are all disarmed in the states read here, and also when it
    // has none. In that case the tag serves just to open the door, and the unlockAfterDisarm
    // setting is overridden. If one partition is not disarmed, the setting decides.
    bool disarmOnDisarm = true;
    for (const devicePartitionInformation_t &p : Device::GetDevicePartitionStateAndId(lock->getGlobalId())) {
        disarmOnDisarm = disarmOnDisarm && p.state == STATE_DISARM;
    }
    const bool unlockAfterDisarm = a->rfOutputs[lockId].rfOutputs_dlck_unlockAfterDisarm != 0;
    if (!disarmOnDisarm) {
        lock->setDanalockAction(4);
        if (!unlockAfterDisarm) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Not unlocking Danalock #%d because unlockAfterDisarm is OFF",
                       getRfId(), lockId);
            return;
        }
    } else if (!unlockAfterDisarm) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "LQ5 PIC #%d : ignore unlockAfterDisarm Off for danalock #%d because it's a disarm on disarm.",
                   getRfId(), lockId);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Sending unlock command to Danalock #%d", getRfId(), lockId);
    // The user is recorded before the command so that the unlock can be put down to the right
    // person.
    vtldb_setArmDisarmInitiator(tagUserId, 2);
    lock->sendLockUnlockCmd(false);
}

// Reports an access without touching the partitions. Callers pass 1 for a tag alone and 2 when a
// key was involved. They come here only after userLevel() gave the access-only level, which
// implies that tagUserId is a valid index; keep that check ahead of new calls.
void Lq5_Ovar1Old::accessOnlyHandler(uint32_t controlType)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : User %d (%d) trigger the ACCESS event.", getRfId(), tagUserId,
               userLevel());
    MESSENGER_SendUACEvent(getGlobalId(), controlType, tagUserId, kSession);
    const shared_memory_s *a = area();
    // A call from a key press has no tag message at hand, so the serial for the reply is taken
    // from the user's record.
    const uint64_t serial = a == nullptr ? 0 : a->userInterfaces[tagUserId].userInterfaces_serialNumber;
    // The reply carries the fixed armed state and alarm bit 0, whatever the panel's real state is.
    tagReply(TAG_8_BYTE_UNSET_APRV, serial, kStateArm, 0, beepsBit());
    if (authenticationMode() && a != nullptr && a->userInterfaces[tagUserId].userInterfaces_attendance != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "LQ5 PIC #%d : User %d (%d) is attendance, checking connected cams (take after access tag).",
                   getRfId(), tagUserId, userLevel());
        takePictures(19, tagUserId);
    }
}

// Handles both the panic key and the reader's later polling for the acknowledgement. The poll is
// answered from a flag in shared memory and changes no state here.
void Lq5_Ovar1Old::PanicHandler(uint8_t type)
{
    if (type == CHECK_SOS_ACK) {
        const shared_memory_s *a = area();
        const bool acked = a != nullptr && a->noDBParameters._posesePanicAcked != 0;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Answer to panic polling with UPS ACK%s received.", getRfId(),
                   acked ? "" : " not");
        sendCommandToLq5Pic(acked ? RECEIVED_SOS_ACK : DIDNT_RECV_SOS_ACK, 0, 0, nullptr);
        return;
    }
    lastKey = TR_PANIC_COMMAND;
    lastKeyTime = now();
    indication(kIndicationStatusKey);
    // With authentication the key alone raises no panic. TagsHandler() looks at the remembered
    // key: pressed at 100, a tag at 105 makes a duress, while one at 106 is treated as a plain
    // tag.
    if (authenticationMode()) {
        handshake(0); // a tag that follows makes it a duress
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Panic was triggered.", getRfId());
    // TR_REQ_APRV_MASTER has three payload bytes whose content depends on the sender: here fixed
    // values, in StarButtonHandler() lamps, flags and state, and in notifyExitTime() the exit time
    // and the beep bit.
    const uint8_t reply[3] = {0, 2, 0};
    sendCommandToLq5Pic(TR_REQ_APRV_MASTER, 0, sizeof reply, reply);
    MESSENGER_SendUPSEvent(getGlobalId(), 34, 0, kSession);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : checking connected cams (take after Panic).", getRfId());
    takePictures(2, 1);
    publishSecurity(PARTITION_PANIC, MAX_PARTITION_ID, SEC_PANIC_EVENT, 0);
    writeSecurityEventToSystemLog(SEC_PANIC_EVENT, PARTITION_PANIC, getDeviceTypeName(RF_API_DEV_TYPE_LQ5));
}

// Answers the status key with lamps, flags and security state. With authentication on and exit
// beeps off the reader is taken to be outdoors; it then gets only a handshake, so the state is not
// shown there.
void Lq5_Ovar1Old::StarButtonHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Star key handler.", getRfId());
    indication(kIndicationStatusKey);
    const tagreaders_tbl_t *r = record();
    if (authenticationMode() && (r == nullptr || r->tagReaders_lq5_enableExitBeeps == 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Tag is outdoor, not answering to status.", getRfId());
        handshake(0);
        return;
    }
    const sec_partition lowLeft = keyPartition(TR_LOWLEFT_BUTTON_COMMAND);
    const sec_partition lowRight = keyPartition(TR_LOWRIGHT_BUTTON_COMMAND);
    uint8_t leds = 0;
    for (sec_partition p : {PARTITION_FULL, lowLeft, lowRight}) {
        if (stateOf(p) != STATE_DISARM) {
            // Each partition has its own bit, so adding is enough: full and lower right armed give
            // 1 + 64 = 65.
            leds = static_cast<uint8_t>(leds + ledCode(p));
        }
    }
    const uint8_t state = getSecurityState();
    uint8_t flags = 0;
    bool alarm = false;
    bool open = false;
    // The alarm and open-zone flags are worked out only while the system is unset; in other states
    // the byte stays 0.
    if (state == kStateUnset) {
        alarm = isAlarmInMemory(false);
        const shared_memory_s *a = area();
        // Stops at the first open magnet, since one is enough for the flag. A zone is skipped for
        // bypass only if both bypass checks say so. Together with a remembered alarm, an open zone
        // gives flags 1 | 2 = 3.
        for (uint32_t id = kMagnetsFirst; a != nullptr && id <= kMagnetsLast && !open; ++id) {
            open = a->Devices[id].status._learned == LEARNED_STATE_LEARNED && IsDeviceMagnetType(id) &&
                   !(vtlutils_isZoneBypassed(id, 0) && vtlutils_isZoneBypassed(id, 1)) &&
                   vtldb_isDeviceIgnored(lowLeft, id) == 0 && a->Devices[id].status._isOpen != 0;
        }
        flags = static_cast<uint8_t>((alarm ? 1 : 0) | (open ? 2 : 0));
    }
    const uint8_t reply[3] = {leds, flags, state};
    sendCommandToLq5Pic(TR_REQ_APRV_MASTER, 0, sizeof reply, reply);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "LQ5 PIC #%d : Status : Leds state [%s] Security state [%d] Alarm in mem [%d] Open Zone [%d]", getRfId(),
               ledName(leds), state, alarm, open);
}

// ---- Security's answers -------------------------------------------------------------------------

int Lq5_Ovar1Old::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data)
{
    if (topicId == TOPIC_MULTICAST_SECURITY_UPDATE_STATE && command == SECURITY_SEND_EVENT_FROM_SECURITY_MANAGER) {
        if (length < sizeof(Sec_mqtt_output_msg)) {
            return -1;
        }
        Sec_mqtt_output_msg update{};
        std::memcpy(&update, data, sizeof update);
        SecurityHandler(update);
        return 0;
    }
    if (topicId != TOPIC_DEVICE_MANAGER) {
        return -1;
    }
    if (command == PERIPHD_LQ5_ENTER_TAG_LEARNING) {
        tagLearningStart = now();
        return 0;
    }
    if (command == PERIPHD_LQ5_EXIT_TAG_LEARNING) {
        endTagLearning(data, length);
        return 0;
    }
    return -1;
}

// Closes the learning window and tells the reader the outcome. The request flag is cleared before
// anything is sent, so a repeated exit message gets no second answer.
void Lq5_Ovar1Old::endTagLearning(const uint8_t *data, uint32_t length)
{
    tagLearningStart = 0;
    if (!tagLearningRequested) {
        return;
    }
    tagLearningRequested = false;
    // Byte 0 is the success flag and bytes 4 to 7 hold the user's index in native byte order,
    // hence the minimum of 8. A shorter message is treated as a failure. An index outside the
    // table gives serial 0.
    if (length >= 8 && data[0] != 0) {
        uint32_t id = 0;
        std::memcpy(&id, data + 4, sizeof id);
        const shared_memory_s *a = area();
        const uint64_t serial =
            a == nullptr || id >= USERINTERFACES_RECORDS ? 0 : a->userInterfaces[id].userInterfaces_serialNumber;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : New tag serial %016" PRIX64 " learnt.", getRfId(), serial);
        const sec_partition lowRight = keyPartition(TR_LOWRIGHT_BUTTON_COMMAND);
        tagReply(TAG_8_BYTE_APPROVED, serial, 0, isAlarmInMemory(false) ? 1 : 0,
                 static_cast<uint8_t>(beepsBit() | (stateOf(lowRight) == STATE_ARM ? 4 : 0)));
        indication(kIndicationGoodBeeps);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Fail to learn the new tag.", getRfId());
        indication(kIndicationBadBeep);
    }
}

// Follows security's updates and uses picState to tell whether an answer belongs to this reader.
// Exit and failure updates count only after an arm request from here, and linked updates only
// after a linked one. An arming started elsewhere therefore causes no report or reply.
void Lq5_Ovar1Old::SecurityHandler(const Sec_mqtt_output_msg &update)
{
    const sec_partition partition = static_cast<sec_partition>(update.partition);
    switch (update.updateCode) {
    case SECURITY_UPDATE_TO_DISARM_STATE_CMD:
        if (picState == LQ5_PIC_EXIT_TIME && partition == exitBeepsPartition) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : stop beeps for partition %s", getRfId(),
                       stringFromSec_partition(partition));
            if (auto *old = dynamic_cast<OVAR1OldHandler *>(m_handler)) {
                mdl_ovar1Old_kpd_status_type status{};
                status.lsbSystemState = 2;
                old->RfMessage_SendKPDStatus(status, partition, 0);
            }
            picState = LQ5_PIC_IDLE;
        }
        // One disarm update reports all pending entries, whichever partition it names. Clearing
        // the list afterwards keeps the updates for the other partitions from reporting them
        // again.
        for (const auto &entry : pendingDisarms) {
            // The 24-hour and panic partitions have no disarm digit: not reported.
            if (disarmDigit(entry.first) != 0) {
                MESSENGER_SendUCUEvent(getGlobalId(), disarmDigit(entry.first), entry.second, kSession);
            }
        }
        pendingDisarms.clear();
        break;
    case SECURITY_UPDATE_TO_EXIT_STATE_CMD:
        if (picState == LQ5_PIC_ARM_REQUESTED) {
            // Report and log come before notifyExitTime(), because that call clears forceArm,
            // which the log text still needs.
            sendPoseseArmUCU(partition);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : %sarming %s.", getRfId(), forceArm ? "force " : "",
                       stringFromSec_partition(partition));
            notifyExitTime(update.exitTime, partition);
        }
        break;
    case SECURITY_UPDATE_TO_ENTRY_STATE_CMD: {
        const tagreaders_tbl_t *r = record();
        const bool beeps = r != nullptr && r->tagReaders_lq5_enableEntryBeeps != 0;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : %s in ENTRY and entry beeps are %s", getRfId(),
                   stringFromSec_partition(partition), beeps ? "enabled" : "disabled");
        if (beeps) {
            const shared_memory_s *a = area();
            // Day, night and annex use the entry time for part arming, and the other partitions
            // the general one. Without shared memory the duration is 0.
            const bool part =
                partition == PARTITION_DAY || partition == PARTITION_NIGHT || partition == PARTITION_ANNEX;
            const uint8_t duration = a == nullptr
                                         ? 0
                                         : static_cast<uint8_t>(part ? a->timerDelay.timerDelay_partArmEntryTimer
                                                                     : a->timerDelay.timerDelay_entryTimer);
            if (auto *old = dynamic_cast<OVAR1OldHandler *>(m_handler)) {
                mdl_ovar1Old_kpd_status_type status{};
                status.lsbSystemState = 8;
                old->RfMessage_SendKPDStatus(status, partition, duration);
            }
            // Entry beeps reuse the exit-time state. That way the disarm branch above finds the
            // partition and sends the status that stops them.
            picState = LQ5_PIC_EXIT_TIME;
            exitBeepsPartition = partition;
        }
        break;
    }
    case SECURITY_UPDATE_STATE_FAIL_CMD:
        // "Already disarmed" is not taken as the answer to an arm request. picState stays as it
        // is, so the real answer can still arrive.
        if (picState == LQ5_PIC_ARM_REQUESTED && update.failReason != SEC_REASON_PARTITION_ALREADY_DISARM) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Can't %sarm %s (%s)", getRfId(), forceArm ? "force " : "",
                       stringFromSec_partition(partition), stringFromSec_update_state_fail_reason(update.failReason));
            notifyArmFail(update.failReason, kNoReason);
        }
        break;
    case SECURITY_UPDATE_LINKED_ARM_STATE_CMD:
        if (picState == LQ5_PIC_ARM_LINKED_REQUESTED) {
            // Bit 0 stands for the main partition and bit 1 for the linked one. Flags of 3 report
            // both and show the exit time for the main one; flags of 2 report and show only the
            // linked one. Arming counts as failed only if both bits are 0.
            const bool first = (update.linkedFlags & 1u) != 0;
            const bool linked = (update.linkedFlags & 2u) != 0;
            if (first) {
                sendPoseseArmUCU(partition);
            }
            if (linked) {
                sendPoseseArmUCU(static_cast<sec_partition>(update.linkedPartition));
            }
            if (!first && !linked) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Can't %sarm : %s (%s) %s (%s)", getRfId(),
                           forceArm ? "force " : "", stringFromSec_partition(partition),
                           stringFromSec_update_state_fail_reason(update.failReason),
                           stringFromSec_partition(update.linkedPartition),
                           stringFromSec_update_state_fail_reason(update.linkedFailReason));
                notifyArmFail(update.failReason, update.linkedFailReason);
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : %sarming OK : %s (%s) %s (%s)", getRfId(),
                           forceArm ? "force " : "", stringFromSec_partition(partition),
                           stringFromSec_update_state_fail_reason(update.failReason),
                           stringFromSec_partition(update.linkedPartition),
                           stringFromSec_update_state_fail_reason(update.linkedFailReason));
                notifyExitTime(update.exitTime, first ? partition : static_cast<sec_partition>(update.linkedPartition));
            }
        }
        break;
    default:
        // An update code without its own case ends what the reader was waiting for: a pending arm
        // request is forgotten, and a later exit update is then ignored.
        if (picState != LQ5_PIC_IDLE) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : state is now LQ5_PIC_IDLE", getRfId());
            picState = LQ5_PIC_IDLE;
        }
        break;
    }
}

// Reports the arming under the user of the last recognised tag. Depending on the certification
// setting the data goes to the report object or straight out as an event, never both.
void Lq5_Ovar1Old::sendPoseseArmUCU(sec_partition partition)
{
    const shared_memory_s *a = area();
    if (a != nullptr && a->panelParameters.entryExitDeviceAccordingToCertification != 0) {
        QubpBackendReports::getInstance()->fillUcuInfo(getGlobalId(), armDigit(partition), tagUserId, partition);
    } else {
        MESSENGER_SendUCUEvent(getGlobalId(), armDigit(partition), tagUserId, kSession);
    }
}

// Tells the reader that arming has begun and puts it into the exit state. forceArm is cleared
// because it has now been used, and the stored partition lets a later disarm stop the beeps.
void Lq5_Ovar1Old::notifyExitTime(uint32_t exitTime, sec_partition partition)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : send request approved (%s)", getRfId(),
               stringFromSec_partition(partition));
    const uint8_t reply[3] = {static_cast<uint8_t>(exitTime), beepsBit(), 0};
    sendCommandToLq5Pic(TR_REQ_APRV_MASTER, 0, sizeof reply, reply);
    const shared_memory_s *a = area();
    if (authenticationMode() && a != nullptr && tagUserId < USERINTERFACES_RECORDS &&
        a->userInterfaces[tagUserId].userInterfaces_attendance != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "LQ5 PIC #%d : User %d (%d) is attendance, checking connected cams (take after arm).", getRfId(),
                   tagUserId, userLevel());
        takePictures(11, tagUserId);
    }
    forceArm = false;
    picState = LQ5_PIC_EXIT_TIME;
    exitBeepsPartition = partition;
}

// Ends a failed arming and decides whether the next try may be forced. The first refusal over an
// open device switches forceArm on, so a key within 30 seconds sends the force command. If that is
// refused for the same reason, the toggle switches it off again.
void Lq5_Ovar1Old::notifyArmFail(uint32_t reason, uint32_t linkedReason)
{
    // Has to be worked out before picState is set to idle below, since the last condition asks
    // whether the request was a linked one. A tamper reason counts only if
    // vtlutils_isDeviceTamperOpened(1) confirms it.
    const bool toggle =
        reason == SEC_REASON_RFD_OPEN ||
        ((reason == SEC_REASON_TAMPER_OPEN || linkedReason == SEC_REASON_TAMPER_OPEN) &&
         vtlutils_isDeviceTamperOpened(1) != 0) ||
        (picState == LQ5_PIC_ARM_LINKED_REQUESTED && reason == kNoReason && linkedReason == SEC_REASON_RFD_OPEN);
    if (toggle) {
        forceArm = !forceArm;
        forceArmTime = now();
    } else {
        forceArm = false;
        forceArmTime = 0;
    }
    picState = LQ5_PIC_IDLE;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Force arm is %s", getRfId(), forceArm ? "ON" : "OFF");
    // Tag and key are both used up. Unless force arm was just switched on, the user must present
    // the tag again.
    tagTime = 0;
    lastKeyTime = 0;
    // In these two cases the reader gets neither a reply nor a bad beep, but the state above has
    // already been reset.
    if (reason == SEC_REASON_PARTITION_FDN_ALREADY_ARMED || reason == SEC_REASON_PARTITION_NOT_DISARM) {
        return;
    }
    uint8_t failure = 0;
    // An open device has priority: it gives 2 if either partition reports it. Other reasons up to
    // the given limit give 4, and the rest leave 0. The comparison relies on the order of the
    // reason values.
    if (reason == SEC_REASON_RFD_OPEN || linkedReason == SEC_REASON_RFD_OPEN) {
        failure = 2;
    } else if (reason <= SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN ||
               linkedReason <= SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN) {
        failure = 4;
    }
    const uint8_t reply[3] = {0, failure, beepsBit()};
    sendCommandToLq5Pic(TR_REQ_N_APRV_MASTER, 0, sizeof reply, reply);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : send request not approved", getRfId());
    indication(kIndicationBadBeep);
}

// ---- Supervision, configuration and reset ---------------------------------------------------

void Lq5_Ovar1Old::SupervisoryHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Supervisory handler", getRfId());
    if (m_handler != nullptr) {
        m_handler->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, this);
    }
    if (resetRequired) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Reset after Supervisory.", getRfId());
        resetDevice();
    }
}

void Lq5_Ovar1Old::ConstDataHandler(mdl_ovar_msg_type *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : ConstDataHandler", getRfId());
    Device::SetConfigurationOn(16, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    // Clearing this flag is what stops the sending loop in resetDevice(). The configuration is
    // marked as due just before, so that it is sent to the reader again.
    resetRequired = false;
    if (m_handler != nullptr) {
        m_handler->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, this);
    }
    BackendReport::getInstance()->sendDeviceInfoReportByGlobalId(getGlobalId());
}

// A value of exactly 1 asks for a reset, which is only noted here and sent with the next
// supervisory message or tag. Any other value marks the same configuration bit, 16, for sending on
// a message; the requested sending type has no effect.
int Lq5_Ovar1Old::SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType)
{
    if (bits == 1) {
        resetRequired = true;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : RESET command will be sent at the next supervisory or next tag",
                   getRfId());
        return 0;
    }
    (void)sendingType;
    return Device::SetConfigurationOn(16, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
}

// Sends the reset from its own thread so that the caller need not wait for the pauses. At most
// three commands go out, 100 ms before each. If resetRequired is still set afterwards, the next
// supervisory message or tag starts another round.
void Lq5_Ovar1Old::resetDevice()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Sending reset command.", getRfId());
    // Assigning to a std::thread that is still joinable would terminate the process, so the old
    // one is joined first. If it is still running, the caller waits for the rest of its round.
    if (m_resetThread.joinable()) {
        m_resetThread.join(); // the previous sender has done its three at most
    }
    m_resetThread = std::thread([this] {
        for (int attempt = 0; attempt < kResetAttempts && resetRequired && !m_destroying; ++attempt) {
            {
                std::unique_lock<std::mutex> lock(m_resetMutex);
                // Serves as a pause that can be cut short: the wait returns true only when the
                // object is being destroyed, and the thread then ends without sending. After a
                // normal timeout resetRequired is tested again, since it may have been cleared
                // meanwhile.
                if (m_resetWake.wait_for(lock, std::chrono::milliseconds(kResetSpacingMs),
                                         [this] { return m_destroying.load(); })) {
                    return;
                }
            }
            if (resetRequired) {
                const uint8_t zero = 0;
                sendCommandToLq5Pic(4, 1, 1, &zero);
            }
        }
    });
}

// Keeps the reader's receiver open while configuration or a reset is waiting to be sent. Otherwise
// rxOpen is left as the caller set it.
void Lq5_Ovar1Old::GetOpenRxTimeAccordingToRfMessage(uint8_t &rxOpen, mdl_ovar_msg_type *)
{
    if (readStatus()._configurationUpdateRequired != 0 || resetRequired) {
        rxOpen = kOpenRxConfig;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Sending config is required keep RX Open for %d * 250 msec",
                   getRfId(), rxOpen);
    }
}

void Lq5_Ovar1Old::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    // The range test relies on the four tamper events standing next to each other in the enum,
    // from back open to front close. Events outside it and bypassed readers are ignored.
    if (IsDeviceBypassed() || event < BACK_TAMPER_OPEN_EVENT || event > FRONT_TAMPER_CLOSE_EVENT) {
        return;
    }
    const deviceStatus_s s = readStatus();
    // The overall bit follows both stored flags, not the event. If the back is closed while the
    // other flag is still set, the tamper stays open.
    setBitTamper(s._tamperBack != 0 || s._isTampered != 0 ? DEVICE_TAMPER_IS_OPEN : DEVICE_TAMPER_IS_CLOSE);
    writeRfmEventToSystemLog(RF_API_DEV_TYPE_LQ5, getRfId(), event);
}

// A tamper becomes a security event only when it opens, a command is given, the partition is not
// disarmed and the reader is not bypassed. Closing events give false. kind is set to
// DEVICE_DETECTION_NONE in every case.
bool Lq5_Ovar1Old::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                       devicePartitionInformation_t &partition, DeviceDetectionSrtSrfPoseseType_t &kind)
{
    kind = DEVICE_DETECTION_NONE;
    const bool security = command != MAX_SEC_CMD && partition.state != STATE_DISARM &&
                          !vtlutils_isZoneBypassed(getGlobalId(), 0) &&
                          (event == BACK_TAMPER_OPEN_EVENT || event == FRONT_TAMPER_OPEN_EVENT);
    if (security) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : Tamper open and %s is %s", getRfId(),
                   stringFromSec_partition(partition.partition), stringFromSec_state(partition.state));
    }
    return security;
}
