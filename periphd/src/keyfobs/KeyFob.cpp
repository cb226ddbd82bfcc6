// The keyfob base, the Ux3 and Ux2 models, their code maps and answer
// frames, and the Ux3's lock configuration.
#include "keyfobs/KeyFob.h"

#include "DevMgr.h"
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "ExtRFMsgHandler.h"
#include "Ovar1Cipher.h"
#include "board_seams.h"
#include "db_KeyFobs.h"
#include "keyfobs/UX2Scenarios.h"
#include "keyfobs/UX3Scenarios.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_status.h"
#include "tlv/RfTlvBuilders.h"
#include "vtllog.h"
#include "vtlmqttc.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// In a frame with this opcode the sub-opcode is still readable: the repeat checks compare it with
// button codes before anything is deciphered.
constexpr uint8_t kOpcodeEncrypted = 0xFE;
constexpr uint8_t kOpcodeButton = 8;
constexpr uint8_t kOpcodeConfiguration = 9;
constexpr uint8_t kSubOpcodeConfigurationAnswer = 2;
constexpr uint8_t kButtonStatus = 53;
constexpr uint8_t kButtonDisarm = 52;
// A mask, not a number of a set: it is the 16 that ConfigResponseProcessingUnique clears in
// _configurationUpdateRequired, and getCfgOpCode and getCfgSubOpCode pick the lock's own opcodes
// by it.
constexpr uint8_t kLockConfigurationSet = 16;
constexpr int kDecryptionFailed = 14;
constexpr int kButtonEventCategory = 34;

// The answer frames go once, straight to radiod's queue, under this sender.
constexpr const char *kReplySender = "KeyFob";

// Monotonic time, so a change of the wall clock can't stretch or shorten the intervals measured
// with it.
int64_t nowNs()
{
    struct timespec now {};
    board_clockMonotonic(&now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

const shared_memory_s *area()
{
    return vtldb_getSharedMemory();
}

// Null when there is no shared memory or the index is past the table, so callers must check before
// they read a field.
const userinterfaces_tbl_t *userInterfaceOf(uint8_t user)
{
    const shared_memory_s *a = area();
    return a != nullptr && user < USERINTERFACES_RECORDS ? &a->userInterfaces[user] : nullptr;
}

} // namespace

// A null sender is replaced by MOD_NAME. True means that the publish call returned 0, not that a
// receiver has acted on the message.
bool kfPublish(uint32_t topicId, uint16_t command, const void *data, uint32_t length, const char *sender)
{
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(topicId), length, sender != nullptr ? sender : MOD_NAME,
                                           command, topicId, data);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish %d - %s", rc,
                   vtl_getErrorString(static_cast<uint32_t>(rc)));
    }
    return rc == 0;
}

// The request starts zeroed, so a field not set here goes out as 0. The result only tells whether
// the request was published; what the security manager decides comes back later through
// InternalMqttMsgHandler.
bool kfRequestSecurity(sec_partition partition, uint32_t linkedPartition, sec_cmd command, uint16_t exitTime)
{
    Sec_input_msg request{};
    request.partition = partition;
    request.linkedPartition = linkedPartition;
    request.command = command;
    request.exitTime = exitTime;
    request.updatePrevState = 1;
    return kfPublish(TOPIC_SECURITY_MANAGER, 0, &request, sizeof request);
}

// ---- KeyFob --------------------------------------------------------------------

KeyFob::KeyFob(uint8_t rfId) : Device(rfId), m_currentScenario(UX3_statusScenario())
{
    m_groupOffset = KEYFOBS_GLOBAL_ID_OFFSET;
    SetIsWorDevice(false);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "KeyFob object created");
}

KeyFob::~KeyFob()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "KeyFob object deleted");
}

// 0 is returned both for a keyfob assigned to user 0 and when there is no shared memory or the RF
// id is past the table, so the result alone doesn't prove that a record was found.
uint8_t KeyFob::userIndex() const
{
    const shared_memory_s *a = area();
    return a != nullptr && getRfId() < KEYFOBS_SHMEM_RECORDS ? a->keyFobs[getRfId()].keyfobs_user_userId : 0;
}

uint8_t KeyFob::partArmScenarioId() const
{
    const shared_memory_s *a = area();
    return a != nullptr && getRfId() < KEYFOBS_SHMEM_RECORDS ? a->keyFobs[getRfId()].keyfobs_scenario_scenarioId : 0;
}

// False when the user record can't be reached, so without shared memory the buttons of both models
// are ignored.
bool KeyFob::isUserActive() const
{
    const userinterfaces_tbl_t *ui = userInterfaceOf(userIndex());
    return ui != nullptr && ui->userInterfaces_active != 0;
}

// Reads the level afresh on each call and also keeps it in m_uiSecurityLevel, so a change in the
// shared record shows at the next call. Without a record the level is 0.
uint32_t KeyFob::get_UX3_UI_security_level()
{
    const userinterfaces_tbl_t *ui = userInterfaceOf(userIndex());
    m_uiSecurityLevel = ui == nullptr ? 0 : ui->userInterfaces_securityLevel;
    return m_uiSecurityLevel;
}

void KeyFob::recordLastCommandTime()
{
    m_lastCommandTimeNs = nowNs();
}

// Whole seconds, cut and not rounded: 2.9 s after the command gives 2. The stored time 0 means no
// command yet and gives the largest int64_t, so a test for "within N seconds" fails without a
// special case.
int64_t KeyFob::secondsSinceLastCommand() const
{
    // A keyfob that sent no command yet waits for no answer.
    if (m_lastCommandTimeNs == 0) {
        return std::numeric_limits<int64_t>::max();
    }
    return (nowNs() - m_lastCommandTimeNs) / 1000000000;
}

// Builds one frame from the object's own serial, type, RF id and protocol, then hands it to
// radiod's queue. It returns -1 when the header can't be built or the queue refuses the frame; 0
// means queued, not received by the keyfob.
int KeyFob::sendReply(uint8_t opcode, uint8_t subOpcode, uint8_t openRxTime, const uint8_t *payload, uint32_t length)
{
    mdl_ovar_msg_type message{};
    const uint32_t serial = getFullDeviceSerial();
    // The null test must stay first: the || then skips the call through m_handler, and a missing
    // handler ends in the same error path as a failed header. The serial goes in whole and as its
    // low byte, so 0x123456 also gives 0x56.
    if (m_handler == nullptr || m_handler->deviceRfMessage_FillHeaderMsg2Send(
                                    &message, opcode, subOpcode, m_protocol, getRfId(),
                                    static_cast<uint8_t>(getDeviceType()), static_cast<uint8_t>(serial & 0xFF), 0,
                                    openRxTime, 0, 1, serial, false, false, length, RF_MSG_TYPE_CMD, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "KeyFob failed to build its answer");
        return -1;
    }
    if (length > 0 && payload != nullptr) {
        // The copy is capped at the size of the payload field, so a longer answer can't write past
        // the message. Bytes after a shorter one stay zero from the initialisation.
        std::memcpy(message.payload, payload, std::min<uint32_t>(length, MDL_OVAR_PAYLOAD_MAX));
    }
    if (PERIPHD_SendDirectlyToRadiodQueue(kReplySender, 0, &message, sizeof message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "KeyFob failed to send MQTT message to RF");
        return -1;
    }
    return 0;
}

// ---- Scenario objects and code maps --------------------------------------------

namespace {
// One object per scenario class, made at first use and kept until the process ends. Every keyfob
// of a model shares it, so data of a single keyfob belongs in the KeyFob passed to
// executeScenario, not in the scenario. The function-local static also makes the first call from
// several threads create just one.
template <class S> KFBaseScenario *shared()
{
    static KFBaseScenario *const made = new S();
    return made;
}
} // namespace

KFBaseScenario *KeyFob::UX3_statusScenario()
{
    return shared<UX3_StatusScenario>();
}
KFBaseScenario *KeyFob::UX3_fullArmScenario()
{
    return shared<UX3_FullArmScenario>();
}
KFBaseScenario *KeyFob::UX3_partArmScenario()
{
    return shared<UX3_PartArmScenario>();
}
KFBaseScenario *KeyFob::UX3_perimiterScenario()
{
    return shared<UX3_PerimeterArmScenario>();
}
KFBaseScenario *KeyFob::UX3_annexScenario()
{
    return shared<UX3_AnnexArmScenario>();
}
KFBaseScenario *KeyFob::UX3_disarmScenario()
{
    return shared<UX3_DisarmScenario>();
}
KFBaseScenario *KeyFob::UX3_forceArmScenario()
{
    return shared<UX3_ForceArmScenario>();
}
KFBaseScenario *KeyFob::UX3_forcePartArmScenario()
{
    return shared<UX3_ForcePartArmScenario>();
}
KFBaseScenario *KeyFob::UX3_forcePerimeterArmScenario()
{
    return shared<UX3_ForcePerimeterArmScenario>();
}
KFBaseScenario *KeyFob::UX3_forceAnnexArmScenario()
{
    return shared<UX3_ForceAnnexArmScenario>();
}
KFBaseScenario *KeyFob::UX3_panicScenario()
{
    return shared<UX3_PanicScenario>();
}
KFBaseScenario *KeyFob::UX3_danalockScenario()
{
    return shared<UX3_DanalockScenario>();
}
KFBaseScenario *KeyFob::UX2_fullArmScenario()
{
    return shared<UX2_FullArmScenario>();
}
KFBaseScenario *KeyFob::UX2_dayArmScenario()
{
    return shared<UX2_DayArmScenario>();
}
KFBaseScenario *KeyFob::UX2_nightArmScenario()
{
    return shared<UX2_NightArmScenario>();
}
KFBaseScenario *KeyFob::UX2_disarmScenario()
{
    return shared<UX2_DisarmScenario>();
}
KFBaseScenario *KeyFob::UX2_statusScenario()
{
    return shared<UX2_StatusScenario>();
}
KFBaseScenario *KeyFob::UX2_forceArmScenario()
{
    return shared<UX2_ForceArmScenario>();
}
KFBaseScenario *KeyFob::UX2_forceDayArmScenario()
{
    return shared<UX2_ForceDayArmScenario>();
}
KFBaseScenario *KeyFob::UX2_forceNightArmScenario()
{
    return shared<UX2_ForceNightArmScenario>();
}
KFBaseScenario *KeyFob::UX2_panicScenario()
{
    return shared<UX2_PanicScenario>();
}

// Keyed by the sub-opcode of a button frame. The map is built on the first call and holds the
// shared scenario objects, which it must not delete.
const std::map<uint8_t, KFBaseScenario *> &KeyFob::OVAR1_commands_to_scenarios()
{
    static const std::map<uint8_t, KFBaseScenario *> map = {
        {50, UX3_fullArmScenario()},       {51, UX3_partArmScenario()},
        {52, UX3_disarmScenario()},        {53, UX3_statusScenario()},
        {54, UX3_danalockScenario()},      {55, UX3_panicScenario()},
        {57, UX3_annexScenario()},         {58, UX3_forceArmScenario()},
        {59, UX3_forcePartArmScenario()},  {60, UX3_forcePerimeterArmScenario()},
        {61, UX3_forceAnnexArmScenario()}, {64, UX3_perimiterScenario()},
    };
    return map;
}

// Keyed by the opcode itself, as a Ux2 press has no common button opcode. The same number can mean
// something else than on the Ux3: 51 is part arm there and night arm here, 59 is forced part arm
// there and day arm here, so the two maps can't be merged.
const std::map<uint8_t, KFBaseScenario *> &KeyFob::OVAR2_commands_to_scenarios()
{
    static const std::map<uint8_t, KFBaseScenario *> map = {
        {50, UX2_fullArmScenario()},     {51, UX2_nightArmScenario()},      {52, UX2_disarmScenario()},
        {53, UX2_statusScenario()},      {54, UX2_forceArmScenario()},      {55, UX2_panicScenario()},
        {57, UX2_forceDayArmScenario()}, {58, UX2_forceNightArmScenario()}, {59, UX2_dayArmScenario()},
    };
    return map;
}

// ---- Ux3 -----------------------------------------------------------------------

Ux3::Ux3(uint8_t rfId) : KeyFob(rfId)
{
    m_handler = new OVAR1Handler();
    m_protocol = MDL_OVAR1;
    m_builder = UX3RfTlvParameterBuilder::Instance();
    m_imagePath = "/customapps/versions/ux3/Ux3.vtl";
    m_rsuTarget = 9;
    m_rsuContext = new DeviceOvar1RsuStateSystem(this);
    // Every constant data of a Ux3 is followed by its device information.
    sendDeviceInfoWithConstData = 0;
    vtldb_setKfSupervisoryStatus(getGlobalId());
}

Ux3::~Ux3() = default;

// Returns string literals, so the pointer stays valid and must not be freed. An unknown code is
// logged as an error and still gets a printable name, which lets writeUIEventToSysLog format any
// button.
const char *Ux3::getDeviceOperationName(uint8_t operation)
{
    switch (operation) {
    case 50:
        return "KF_FULL_ARM";
    case 51:
        return "KF_PART_ARM";
    case 52:
        return "KF_DISARM";
    case 53:
        return "KF_STATUS";
    case 54:
        return "KF_DANALOCK";
    case 55:
        return "KF_PANIC";
    case 56:
        return "KF_PELA2";
    case 57:
        return "KF_PART_ANNEX";
    case 58:
        return "KF_LONG_ARM";
    case 59:
        return "KF_LONG_PART_ARM";
    case 60:
        return "UX3_ForcePerimeterARM";
    case 61:
        return "KF_LONG_ANNEX_ARM";
    case 64:
        return "KF_PERIMETER_ARM";
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "UNKNOWN_OPERATION_CODE");
        return "KF_UNKNOWN";
    }
}

// Call it only after deciphering and the check of the user: ProcessUniqueMessage does so, and
// presses of an inactive user therefore leave no button event in the system log.
void Ux3::writeUIEventToSysLog(mdl_ovar_msg_type *message)
{
    char text[128];
    std::snprintf(text, sizeof text, "[ UX3 BUTTON EVENT ] Ux3Id [ %d ] BUTTON [ %s ]", getRfId(),
                  getDeviceOperationName(message->subOpcode));
    LOG_system_event(kButtonEventCategory, text);
}

// A repeat must match the last message in number, opcode and sub-opcode. If the last one was 7,
// 0xFE, 50, then 7, 0xFE, 50 is a repeat, while 7, 0xFE, 52 is a new message although its number
// is the same.
bool Ux3::checkIsRetryMsg(const mdl_ovar_msg_type *message)
{
    // Number 0 is never a repeat, but an enciphered disarm's.
    const bool encryptedDisarm = message->opcode == kOpcodeEncrypted && message->subOpcode == kButtonDisarm;
    if (message->msgNumber == 0 && !encryptedDisarm) {
        return false;
    }
    const uint8_t *last = lastMsgIdf();
    return message->msgNumber == last[0] && message->opcode == last[1] && message->subOpcode == last[2];
}

// Turns a repeated arm or disarm into a status request, so that the keyfob gets an answer without
// the command running twice. It returns true when the message was rewritten; otherwise the message
// is left as it came.
bool Ux3::processRetryMsg(mdl_ovar_msg_type *message)
{
    if (message->opcode != kOpcodeEncrypted) {
        return false;
    }
    // Only the plain arm and disarm buttons are answered this way. Repeats of the forced arms,
    // panic or the status button return false.
    switch (message->subOpcode) {
    case 50:
    case 51:
    case 52:
    case 57:
    case 64:
        break;
    default:
        return false;
    }
    // A repeat is the keyfob's own last message again: it must decipher and
    // carry the stored number itself, or it is nobody's repeat.
    const Devices_s *r = row();
    // Deciphering works on a copy, so a repeat that fails the check leaves the caller's message
    // untouched.
    mdl_ovar_msg_type copy = *message;
    if (r == nullptr || ovar1DecryptionOfRepeat(&copy, r->lastSequenceNumber, getFullDeviceSerial()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "Ux3 #%d: a repeated message number without the keyfob's last message, dropped", getRfId());
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send status msg to UX3 after reciving retry msg for arm/disarm");
    // Opcode 8 with sub-opcode 53 is the one button that ProcessUniqueMessage accepts
    // unenciphered, so the rewritten message passes there without a second deciphering. The length
    // becomes 0 because the enciphered payload doesn't belong to a status request.
    message->opcode = kOpcodeButton;
    message->subOpcode = kButtonStatus;
    message->payloadLength = 0;
    return true;
}

// Returns 0 for a message that wasn't enciphered, so 0 doesn't prove that anything was deciphered;
// callers have to judge plain messages by themselves. Any failure becomes the single code 14.
int Ux3::DecryptMessage(mdl_ovar_msg_type *message)
{
    if (message->opcode != kOpcodeEncrypted) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "KeyFob received not encrypted message");
        return 0;
    }
    return decipherWithSequence(message, vtldb_ModifyKeyFobDeviceLastSeqNum, "Failed to modify DB") == 0
               ? 0
               : kDecryptionFailed;
}

// The order matters: plain buttons are filtered while the opcode still shows how the message came,
// and the later tests read the opcode and button after deciphering. Configuration answers leave
// before the check of the user, so an inactive user's keyfob can still finish its configuration.
void Ux3::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ux3: Received user input comand");
    // Only the status button may come unenciphered.
    if (message->opcode == kOpcodeButton && message->subOpcode != kButtonStatus) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Ux3: Unsupported not encrypted command");
        return;
    }
    if (DecryptMessage(message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to decrypt UX3 message");
        return;
    }
    if (message->opcode == kOpcodeConfiguration && message->subOpcode == kSubOpcodeConfigurationAnswer) {
        if (m_handler != nullptr) {
            m_handler->ConfigResponseProcessing(kOpcodeConfiguration, kSubOpcodeConfigurationAnswer, message, this);
        }
        return;
    }
    // An enciphered press gets past this test only because deciphering has put the plain opcode 8
    // in place of 0xFE.
    if (message->opcode != kOpcodeButton) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Ux3: Unsupported command opcode: 0x%x", message->opcode);
        return;
    }
    if (!isUserActive()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "KeyFob user is not active. Ignoring the command");
        return;
    }
    writeUIEventToSysLog(message);
    handleUx3Lock(message->subOpcode);
    const auto &map = OVAR1_commands_to_scenarios();
    const auto found = map.find(message->subOpcode);
    if (found == map.end()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Ux3: Unsupported sub opcode comand: 0x%x", message->subOpcode);
        return;
    }
    // Set before the scenario runs, because the security manager's answer is passed to the current
    // scenario and must find the one that asked.
    setCurrentScenario(found->second);
    found->second->executeScenario(this);
}

// A stored 1 stands for 10 seconds; other values are the seconds themselves, so 0 gives 0 and 30
// gives 30. The local check and the configuration sent to the keyfob both use this function, which
// keeps their windows equal.
uint32_t ux3UnlockTimeWindowSeconds()
{
    const shared_memory_s *a = area();
    const uint8_t stored = a == nullptr ? 0 : a->ux3Lock.ux3Lock_ux3UnlockTimeWindow;
    return stored == 1 ? 10 : stored;
}

// Keeps a sliding window: each press inside it restarts it. Once it has run out, m_lockTimeStamp
// isn't renewed by other buttons, so they keep asking for the lock configuration until the status
// button sets a new time. With the lock disabled or no shared memory nothing changes.
void Ux3::handleUx3Lock(uint8_t button)
{
    const shared_memory_s *a = area();
    if (a == nullptr || a->ux3Lock.ux3Lock_enable == 0) {
        return;
    }
    struct timespec now {};
    board_clockMonotonic(&now);
    // The status button unlocks the keyfob.
    if (button == kButtonStatus) {
        m_lockTimeStamp = now;
        return;
    }
    // Seconds and nanoseconds are joined before the division, so a negative nanosecond difference
    // borrows correctly: from 100.9 s to 105.2 s is 5 s minus 0.7 s, 4.3 s, which counts as 4.
    const int64_t elapsedNs = (static_cast<int64_t>(now.tv_sec) - m_lockTimeStamp.tv_sec) * 1000000000 +
                              (now.tv_nsec - m_lockTimeStamp.tv_nsec);
    // Reaching the window already counts as past: with 10 seconds, 9.9 s is cut to 9 and still
    // inside, 10.0 s is outside. A window of 0 is past at once.
    if (elapsedNs / 1000000000 >= static_cast<int64_t>(ux3UnlockTimeWindowSeconds())) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "UX3 lock is enabled, but the unlock time window has passed. Enabling lock configuration.");
        SetConfigurationOn(kLockConfigurationSet, GetConfigurationSendingType(kLockConfigurationSet));
        return;
    }
    m_lockTimeStamp = now;
}

// Passes a security event to the scenario of the last accepted button. After 50 that is full arm;
// a following 53 moves later events to the status scenario. Ignored topics and commands also
// return 0, so the result doesn't tell whether the event was used.
int Ux3::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data)
{
    if (topicId != TOPIC_MULTICAST_SECURITY_UPDATE_STATE) {
        return 0;
    }
    if (command != SECURITY_SEND_EVENT_FROM_SECURITY_MANAGER) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ux3: Unsupported Internal Security command");
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ux3: Internal Security Message received");
    currentScenario()->securtyMngHandler(this, topicId, command, length, data);
    return 0;
}

void Ux3::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
    if (event == LOW_BAT_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "KeyFob event: Low Battery");
    }
}

// Battery changes are logged and answered with false here; the base class decides on the other
// events.
bool Ux3::SendSecurityEventPosese(dev_mgmt_ovar_events_enum event)
{
    switch (event) {
    case LOW_BAT_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LOW_BAT_EVENT detected");
        return false;
    case DEAD_BAT_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DEAD_BAT_EVENT detected");
        return false;
    case LOW_BAT_RESTORE_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LOW_BAT_RESTORE_EVENT detected");
        return false;
    case DEAD_BAT_RESTORE_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DEAD_BAT_RESTORE_EVENT detected");
        return false;
    default:
        return Device::SendSecurityEventPosese(event);
    }
}

bool Ux3::IsMsgInHandshakeBlackListUnique(const mdl_ovar_msg_type *message)
{
    // The scenario's own answer replies to buttons and configuration answers.
    return message->opcode == kOpcodeEncrypted || message->opcode == kOpcodeButton ||
           (message->opcode == kOpcodeConfiguration && message->subOpcode == kSubOpcodeConfigurationAnswer);
}

// One answer clears both bits at once and leaves the others: 0x19 becomes 0x01. While a bit stays
// set, sendRfMessage keeps asking for receive time and CheckAndSendDeviceConfig starts the sending
// again.
void Ux3::ConfigResponseProcessingUnique(mdl_ovar_msg_type *message)
{
    if (message->subOpcode != kSubOpcodeConfigurationAnswer) {
        return;
    }
    // The battery-and-temperature and the configuration sets are answered.
    modifyStatus([](deviceStatus_s &s) { s._configurationUpdateRequired &= ~(8u | 16u); });
}

// The lock set goes out as opcode 9, sub-opcode 1, and its answer comes back as 9, 2. Change this
// together with getCfgSubOpCode and the answer test in ProcessUniqueMessage.
uint8_t Ux3::getCfgOpCode(uint32_t bit)
{
    return bit == kLockConfigurationSet ? kOpcodeConfiguration : 4;
}

uint8_t Ux3::getCfgSubOpCode(uint32_t bit)
{
    return bit == kLockConfigurationSet ? 1 : Device::getCfgSubOpCode(bit);
}

// The id and serial arguments are unused, as sendReply takes both from the object. On the Ux3 the
// reply code travels as the sub-opcode of a button frame.
int Ux3::sendRfMessage(uint8_t, uint32_t, const uint8_t *payload, uint32_t length, uint8_t replyCode)
{
    // The keyfob keeps listening when an update or a configuration waits.
    const deviceStatus_s s = readStatus();
    const uint8_t openRx = s._rsuRequired != 0 || s._configurationUpdateRequired != 0 ? 3 : 0;
    return sendReply(kOpcodeButton, replyCode, openRx, payload, length);
}

// Packs eight LEDs into two bytes, two bits each, LED 0 in the top bits of the first byte: 0 is
// off, 1 steady, 2 blinking. LED 0 steady and LED 5 blinking give 0x40 and 0x20. The third byte is
// the low byte of leds.value.
void Ux3::fillRFPayload(const UX3_leds_status &leds, uint8_t payload[3]) const
{
    const deviceStatus_s s = readStatus();
    payload[0] = payload[1] = 0;
    for (int i = 0; i < 8; ++i) {
        if (leds.on[i] == 0) {
            continue;
        }
        // A low battery turns each lit LED into a blinking one, whatever the scenario asked for;
        // LEDs that are off stay off.
        const uint8_t code = leds.blink[i] != 0 || s._lowBat != 0 ? 2 : 1;
        payload[i / 4] |= static_cast<uint8_t>(code << (6 - 2 * (i % 4)));
    }
    payload[2] = static_cast<uint8_t>(leds.value & 0xFF);
}

// The data must point to a UX3_leds_status, as the cast can't check it, and must not be null. The
// Ux2 version of this method expects a single byte instead, so a scenario has to suit the model it
// runs on.
void Ux3::statusUpdate(const void *data)
{
    uint8_t payload[3];
    fillRFPayload(*static_cast<const UX3_leds_status *>(data), payload);
    sendRfMessage(getRfId(), getFullDeviceSerial(), payload, sizeof payload, KF_REPLY_STATUS);
}

void Ux3::requestApproved(const void *data)
{
    uint8_t payload[3];
    fillRFPayload(*static_cast<const UX3_leds_status *>(data), payload);
    sendRfMessage(getRfId(), getFullDeviceSerial(), payload, sizeof payload, KF_REPLY_REQUEST_APPROVED);
}

void Ux3::CheckAndSendDeviceConfig()
{
    if (readStatus()._configurationUpdateRequired != 0 && m_handler != nullptr) {
        m_handler->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, this);
    }
}

// ---- Ux2 -----------------------------------------------------------------------

Ux2::Ux2(uint8_t rfId) : KeyFob(rfId)
{
    m_handler = new OVAR2Handler();
    m_protocol = MDL_OVAR2;
}

Ux2::~Ux2() = default;

// There is no deciphering step for this model. The code is looked up before the user is checked,
// so an unknown code is reported even for an inactive user.
void Ux2::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    const auto &map = OVAR2_commands_to_scenarios();
    const auto found = map.find(message->opcode);
    if (found == map.end()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Ux2: Unsupported opcode comand: 0x%x", message->opcode);
        return;
    }
    // The user's active flag governs the Ux2's buttons as the Ux3's.
    if (!isUserActive()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "KeyFob user is not active. Ignoring the command");
        return;
    }
    setCurrentScenario(found->second);
    found->second->executeScenario(this);
}

// Same hand-over to the current scenario as in the Ux3; topics and commands it doesn't serve are
// logged and also return 0.
int Ux2::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data)
{
    if (topicId == TOPIC_DEVICE_MANAGER) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ux2: Unsupported Internal Device manager command");
        return 0;
    }
    if (topicId != TOPIC_MULTICAST_SECURITY_UPDATE_STATE) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ux2: Unsupported MQTT message topic");
        return 0;
    }
    if (command != SECURITY_SEND_EVENT_FROM_SECURITY_MANAGER) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ux2: Unsupported Internal Security command");
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ux2: Internal Security Message received");
    currentScenario()->securtyMngHandler(this, topicId, command, length, data);
    return 0;
}

// Here the reply code is the opcode, with sub-opcode 0, unlike the Ux3, which puts it in the
// sub-opcode. No receive time is asked for.
int Ux2::sendRfMessage(uint8_t, uint32_t, const uint8_t *payload, uint32_t length, uint8_t replyCode)
{
    return sendReply(replyCode, 0, 0, payload, length);
}

// Sends exactly one byte from the data, which must therefore point to at least one readable byte.
void Ux2::statusUpdate(const void *data)
{
    sendRfMessage(getRfId(), getFullDeviceSerial(), static_cast<const uint8_t *>(data), 1, KF_REPLY_STATUS);
}

// The reply code is the whole answer: the scenario's data is ignored and the payload is empty.
void Ux2::requestApproved(const void *)
{
    sendRfMessage(getRfId(), getFullDeviceSerial(), nullptr, 0, KF_REPLY_REQUEST_APPROVED);
}

// ---- The Ux3's lock configuration ------------------------------------------------

uint32_t UX3ConfigTlv::Build(Device *, uint8_t *buf, uint32_t pos)
{
    const shared_memory_s *a = area();
    const uint8_t enable = a == nullptr ? 0 : a->ux3Lock.ux3Lock_enable;
    return tlv::bytes(buf, pos, {enable, 0, 0, 0, static_cast<uint8_t>(ux3UnlockTimeWindowSeconds())});
}

UX3RfTlvParameterBuilder *UX3RfTlvParameterBuilder::Instance()
{
    return tlv::instance<UX3RfTlvParameterBuilder>("UX3RfTlvParameterBuilder::Instance");
}

UX3RfTlvParameterBuilder::UX3RfTlvParameterBuilder()
{
    add(0, new DeviceResetTlv());
    add(4, new UX3ConfigTlv());
}
