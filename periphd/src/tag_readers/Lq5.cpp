// The Lq5 tag reader.
#include "tag_readers/Lq5.h"

#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "DevRsuState/DeviceRsu.h"
#include "DeviceDB.h"
#include "ExtRFMsgHandler.h"
#include "db_TagReaders.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "tlv/RfTlvBuilders.h"
#include "vtllog.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Turns the reader's radio messages into calls on its current scenario. ProcessUniqueMessage
// deciphers a message, logs it, hands it to userInterfaceMessage and then lets a pending firmware
// update start. Keys choose a scenario through the functions stored in the reader's record; tags
// go first through the PlimsotHandler and then to the scenario in force. The scenario objects are
// shared by all readers, so each call passes the reader, which holds the current scenario, the
// last key and the last tag. Configuration is sent in answer to messages while the panel state
// allows it.
constexpr uint8_t kOpcodeUserInterface = 5;
constexpr uint8_t kOpcodeEncrypted = 0xFE;
constexpr uint8_t kRsuTarget = 22;
constexpr uint8_t kRevision = 3;
constexpr uint8_t kTagUidLength8 = 10;
// This index lies behind an 8-byte UID, which fills bytes 2 to 9 of the payload.
constexpr uint8_t kTagInfoAt = 11;
// 15 steps keep the receiver open for 3.75 seconds, the 2 steps of a plain answer for half a
// second.
constexpr uint8_t kRxOpenPlimsot = 15; // in 250-ms steps
constexpr uint8_t kRxOpenAnswer = 2;

// Joins both codes into one number, so that a pair can be compared at once or used as a case
// label: opcode 5 with sub-opcode 2 gives 0x0502.
constexpr uint16_t opKey(uint8_t opcode, uint8_t subOpcode)
{
    return static_cast<uint16_t>(opcode << 8 | subOpcode);
}

// Key codes of the reader.
enum : uint8_t {
    kKeyUpperLeft = 1,
    kKeyLowerLeft = 2,
    kKeyLowerRight = 3,
    kKeyUpperRight = 4,
    kKeyCenter = 5,
    kKeyPanic = 7,
    kKeyManualReset = 15,
};

// Accepts a key or tag message under the plain and the enciphered opcode. Clone reports and
// acknowledgements give false, so they do not start a firmware update.
bool isKeyOrTag(uint16_t key)
{
    return key == opKey(kOpcodeUserInterface, LQ5_UI_USER_INPUT) ||
           key == opKey(kOpcodeUserInterface, LQ5_UI_TAG_UID) || key == opKey(kOpcodeEncrypted, LQ5_UI_USER_INPUT) ||
           key == opKey(kOpcodeEncrypted, LQ5_UI_TAG_UID);
}

} // namespace

// The model's scenarios, made at program start and kept for the whole run.
TrFullArmScenario Lq5::fullArmScenario;
TrDayArmScenario Lq5::dayArmScenario;
TrNightArmScenario Lq5::nightArmScenario;
TrPerimeterArmScenario Lq5::perimiterScenario;
TrAnnexArmScenario Lq5::annexScenario;
TrPanicScenario Lq5::panicScenario;
TrStatusScenario Lq5::statusScenario;
// Tag, sleep and tag learning are not reached through a key: they have no entry in the button map
// and are chosen by their own setters.
TrTagScenario Lq5::tagScenario;
TrSleepScenario Lq5::sleepScenario;
TrTagLearningScenario Lq5::tagLearningScenario;

// Door lock (5) and RF output (6) have no scenario.
const std::map<uint32_t, TrBaseScenario *> Lq5::mButtonsToScenarios = {
    {TR_BUTTON_FULL_ARM, &Lq5::fullArmScenario},   {TR_BUTTON_DAY_ARM, &Lq5::dayArmScenario},
    {TR_BUTTON_NIGHT_ARM, &Lq5::nightArmScenario}, {TR_BUTTON_PERIMETER_ARM, &Lq5::perimiterScenario},
    {TR_BUTTON_ANNEX_ARM, &Lq5::annexScenario},    {TR_BUTTON_STATUS, &Lq5::statusScenario},
    {TR_BUTTON_PANIC, &Lq5::panicScenario},
};

// ---- The reader ---------------------------------------------------------------------------------

Lq5::Lq5(uint8_t rfId) : TagReader(rfId)
{
    m_groupOffset = TAGREADERS_GLOBAL_ID_OFFSET;
    m_handler = new OVAR1Handler();
    m_protocol = MDL_OVAR1;
    m_builder = LQ5RfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar1RsuStateSystem(this);
    m_imagePath = "/customapps/versions/lq5/Lq5.vtl";
    m_rsuTarget = kRsuTarget;
    // A new reader starts in the sleep scenario, so currentScenario is valid before the first
    // message arrives.
    currentScenario = &sleepScenario;
    bool backTamper = false;
    // The callback just copies the tamper bit out; the status refresh is published after the
    // status access has ended.
    modifyStatus([&](deviceStatus_s &s) { backTamper = s._tamperBack != 0; });
    if (backTamper) {
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
    }
    const tagreaders_tbl_t *record = readerRecord();
    // A reader without a record is treated as one that cannot be woken.
    SetIsWorDevice(record != nullptr && record->tagReaders_lq5_enableEntryBeeps != 0);
    vtldb_setLq5Revision(rfId, kRevision);
    // The handler keeps a reference to this reader, so it is made last, when the rest has been set
    // up.
    m_plimsotHandler = std::make_unique<PlimsotHandler>(*this);
}

Lq5::~Lq5()
{
    // The handler refers to this reader and has a transfer thread of its own, so it is destroyed
    // first, while the rest of the reader still exists.
    m_plimsotHandler.reset();
}

// Gives the text for the system log. An unknown code is logged as an error and still gets a
// printable name, so callers need no null check.
const char *Lq5::getDeviceOperationName(uint8_t operation)
{
    switch (operation) {
    case kKeyUpperLeft:
        return "TR_LEFT_BUTTON_CMD";
    case kKeyLowerLeft:
        return "TR_LOWLEFT_BUTTON_COMMAND";
    case kKeyLowerRight:
        return "TR_LOWRIGHT_BUTTON_COMMAND";
    case kKeyUpperRight:
        return "TR_UPRIGHT_BUTTON_COMMAND";
    case kKeyCenter:
        return "TR_STAR_BUTTON_COMMAND";
    case kKeyPanic:
        return "TR_PANIC_COMMAND";
    case kKeyManualReset:
        return "LQ5_RF_TR_STAR_BUTTON (Manual reset)";
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "UNKNOWN_OPERATION_CODE");
        return "LQ5_BUTTON_UNKNOWN";
    }
}

// Translates a physical key into the function stored for this reader, read afresh on each call, so
// a changed setting applies to the next press. Without a record no key has a function, not even
// panic.
uint32_t Lq5::keyFunction(uint8_t key) const
{
    const tagreaders_tbl_t *r = readerRecord();
    if (r == nullptr) {
        return TR_BUTTON_NONE;
    }
    switch (key) {
    case kKeyUpperLeft:
        return r->tagReaders_lq5_upperLeft;
    case kKeyLowerLeft:
        return r->tagReaders_lq5_lowerLeft;
    case kKeyLowerRight:
        return r->tagReaders_lq5_lowerRight;
    case kKeyUpperRight:
        return r->tagReaders_lq5_upperRight;
    case kKeyCenter:
        return r->tagReaders_lq5_center;
    // The panic key has a fixed function that the record cannot change.
    case kKeyPanic:
        return TR_BUTTON_PANIC;
    default: // the manual reset and unknown codes
        return TR_BUTTON_NONE;
    }
}

// Goes from key to function to scenario: if the centre key is stored as TR_BUTTON_STATUS, the
// status scenario becomes current. On false the previous scenario stays, and the caller must not
// start it.
bool Lq5::SetCurrentScenario(uint8_t key)
{
    const uint32_t function = keyFunction(key);
    if (function == TR_BUTTON_NONE) {
        return false;
    }
    // A function without a scenario (door lock, RF output, a stored value
    // out of range) selects nothing: the caller starts the scenario it gets.
    const auto it = mButtonsToScenarios.find(function);
    if (it == mButtonsToScenarios.end()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 [%d] key %d has function [%d] without a scenario", getGlobalId(), key,
                   function);
        return false;
    }
    currentScenario = it->second;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 [%d] change scenario to [%d]", getGlobalId(), function);
    return true;
}

void Lq5::SetSleepScenario()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set Sleep Scenario\n");
    // No key has code 0, so after this the next press counts as a first one, even on the same key.
    lastButton = 0;
    currentScenario = &sleepScenario;
}

void Lq5::SetTagLearningScenario()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set TAG Learning Scenario\n");
    lastButton = 0;
    currentScenario = &tagLearningScenario;
}

// Unlike the sleep and learning setters this keeps lastButton. The serial number is just logged
// here; userInterfaceMessage stores it for the reader.
void Lq5::SetTagScenario(uint64_t serial)
{
    currentScenario = &tagScenario;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Tag sn %lld\n", static_cast<long long>(serial));
}

bool Lq5::ExtractTagSerialNumber(const uint8_t *payload, uint32_t length, uint64_t &serial)
{
    serial = 0;
    if (payload == nullptr || length < 1) {
        return false;
    }
    // A first byte of 10 announces eight UID bytes and any other value four. With the two leading
    // bytes the payload must hold at least 10 or 6 bytes; a shorter one gives false and a serial
    // of 0.
    const uint32_t uidBytes = payload[0] == kTagUidLength8 ? 8 : 4;
    if (length < 2 + uidBytes) {
        return false;
    }
    for (uint32_t i = 0; i < uidBytes; ++i) {
        // The first byte ends up most significant: 12 34 56 78 in hexadecimal becomes 0x12345678.
        // Byte 1 of the payload is skipped.
        serial = serial << 8 | payload[2 + i];
    }
    return true;
}

int Lq5::DecryptMessage(mdl_ovar_msg_type *message)
{
    // A plain message counts as success and stays unchanged, so callers can pass each message
    // through here. Otherwise the text is deciphered in place and the message's sequence number is
    // stored through the given function.
    if (message->opcode != kOpcodeEncrypted) {
        return 0;
    }
    return static_cast<int>(decipherWithSequence(message, vtldb_ModifyTagReaderDeviceLastSeqNum, "Modification fail"));
}

void Lq5::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5: External Message received , current Scenario [%d]",
               currentScenario != nullptr ? static_cast<int>(currentScenario->id()) : -1);
    // This must come before the opcode check, the log and the handling, which all read the message
    // in its plain form. A message that does not decipher is dropped and cannot start an update
    // either.
    if (DecryptMessage(message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to decrypt LQ5 message");
        return;
    }
    if (message->opcode != kOpcodeUserInterface) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5: Unsupported command.");
    } else {
        writeUIEventToSysLog(message);
        userInterfaceMessage(message);
    }
    // Called last, so that the key or tag has been dealt with before an update begins. It checks
    // the message kind itself and can therefore follow an unsupported command too.
    StartLq5Rsu(message);
}

void Lq5::userInterfaceMessage(mdl_ovar_msg_type *message)
{
    const uint8_t *payload = message->payload;
    const uint32_t declared = message->payloadLength; // the record's field is unaligned
    // The length is declared by the sender, so it is capped to the payload buffer before any case
    // relies on it.
    const uint32_t length = std::min<uint32_t>(declared, MDL_OVAR_PAYLOAD_MAX);
    switch (message->subOpcode) {
    case LQ5_UI_USER_INPUT: {
        // Two bytes are needed: the key code and the press type. A shorter message is dropped
        // without sending configuration.
        if (length < 2) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Lq5 #%d: a key message of %u bytes was dropped", getRfId(), length);
            break;
        }
        const uint8_t key = payload[0];
        // The same key again is a second press, unless the reader is still waiting for a tag. With
        // lastButton 3 and that timer stopped, key 3 calls SecondPress; while the timer runs, key
        // 3 starts its scenario afresh.
        if (key == lastButton && !isRunning(*waitTagPresentTimer)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Second button Press, button id [%d] press type [%d]", key, payload[1]);
            currentScenario->SecondPress(*this);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "first button Press, button id [%d] press type [%d]", key, payload[1]);
            // A key without a scenario leaves both the current scenario and lastButton alone, so
            // it does not disturb a sequence begun with another key.
            if (SetCurrentScenario(key)) {
                lastButton = key;
                currentScenario->StartScenario(*this);
            }
        }
        // The reader is listening after its own message, so pending configuration goes out now,
        // even when the key selected nothing.
        StartSendLq5ConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
        break;
    }
    case LQ5_UI_TAG_UID: {
        uint64_t serial = 0;
        if (!ExtractTagSerialNumber(payload, length, serial)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Lq5 #%d: a tag message of %u bytes was dropped", getRfId(), length);
            break;
        }
        // A payload of 11 bytes or fewer has no information byte; zero then stands for a tag with
        // none of the information bits set.
        const S_RfApi_Ui_Plimsot_TagInfos info{length > kTagInfoAt ? payload[kTagInfoAt] : uint8_t{0}};
        E_TagType tagType = TAG_TYPE_STANDARD;
        // A refused tag goes no further: it is not remembered, reaches no scenario and triggers no
        // configuration. The call may also change the tag type, which starts as standard.
        if (!m_plimsotHandler->handleTag(&info, serial, tagType)) {
            break;
        }
        // While this timer runs, a tag is ignored and the last tag stays as it was, but
        // configuration is still sent.
        if (isRunning(*tagBlockTimer)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TAG BLOCKED !!!");
        } else {
            // Read before the waiting timer is stopped, so the scenario gets the mode that held
            // when the tag arrived.
            const bool authentication = isAuthenticationMode();
            if (authentication) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Authentication mode\n");
                waitTagPresentTimer->Stop();
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Set Last Presented TAG %lld", static_cast<long long>(serial));
            // Serial number and length byte are stored before the scenario is called, so that it
            // finds the new tag if it looks at the reader.
            lastTagSerial = serial;
            lastTagUidLength = payload[0];
            currentScenario->TagUiHandler(*this, authentication, serial, tagType);
            writeTagEventToSystemLog();
        }
        StartSendLq5ConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
        break;
    }
    case LQ5_UI_CLONED_TAG_UID: {
        uint64_t serial = 0;
        if (!ExtractTagSerialNumber(payload, length, serial)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Lq5 #%d: a clone report of %u bytes was dropped", getRfId(), length);
            break;
        }
        // A cloned tag skips the PlimsotHandler and the block timer: the scenario is told each
        // time. The serial number is remembered, while lastTagUidLength keeps its earlier value.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Clone tag detected");
        lastTagSerial = serial;
        currentScenario->CloneTagUiHandler(*this);
        StartSendLq5ConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
        break;
    }
    case LQ5_UI_TAG_KEYS_LOCK_TAG_ACK:
        // Both acknowledgements belong to the handler's own exchange with the reader, so no
        // scenario is called and no configuration is sent.
        m_plimsotHandler->handleTagLockAck(payload, length);
        break;
    case LQ5_UI_TAG_KEYS_TABLE_ACK:
        m_plimsotHandler->handleTableTxAck(payload, length);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5: Unsupported USER_INTERFACE command.");
        StartSendLq5ConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
        break;
    }
}

// Runs before the message is acted on, so the log shows the event ahead of its consequences, and a
// tag that is later refused or blocked is logged too.
void Lq5::writeUIEventToSysLog(mdl_ovar_msg_type *message)
{
    char text[200] = {};
    const uint8_t rfId = getRfId();
    switch (message->subOpcode) {
    case LQ5_UI_USER_INPUT:
        std::snprintf(text, sizeof text, "[ LQ5 BUTTON EVENT ] Lq5Id [ %d ] BUTTON [ %s ]", rfId,
                      getDeviceOperationName(message->payload[0]));
        break;
    case LQ5_UI_TAG_UID:
        std::snprintf(text, sizeof text, " [ LQ5 TAG PRESENTED EVENT ] Lq5Id [ %d ] ", rfId);
        break;
    case LQ5_UI_CLONED_TAG_UID:
        std::snprintf(text, sizeof text, " [ LQ5 TAG CLONED EVENT ] Lq5Id [ %d ] ", rfId);
        break;
    case LQ5_UI_TAG_KEYS_LOCK_TAG_ACK:
        std::snprintf(text, sizeof text, " [ LQ5 LOCK TAG EVENT ] Lq5Id [ %d ] ", rfId);
        break;
    default:
        std::snprintf(text, sizeof text, " [ LQ5 EVENT UNKNOWN] Lq5Id [ %d ] ", rfId);
        break;
    }
    LOG_system_event(35, text);
    // A presented tag gets a second entry in another format, under a different event number.
    if (message->subOpcode == LQ5_UI_TAG_UID) {
        std::snprintf(text, sizeof text, "RF: DeviceType [ %s ] DeviceId [ %d ] Event [ %s ]",
                      getDeviceTypeName(RF_API_DEV_TYPE_LQ5), rfId, "LQ5_TAG_PRESENTED_EVENT");
        LOG_system_event(2, text);
    }
}

int Lq5::StartSendLq5ConfigurationParams(E_DEV_ConfigurationSendingType_t sendingType)
{
    // Nothing is sent while the panel is armed or in alarm, or without a message handler; the
    // result is then 0. The pending flags are not touched here, so a later message can try again.
    if (!IsPanelInDisarmNotEmergemcyPartitions() || IsPanelInAlarm() || m_handler == nullptr) {
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send Configuration to LQ5");
    return m_handler->StartSendConfigurationParams(sendingType, this);
}

int Lq5::StartLq5Rsu(const mdl_ovar_msg_type *message)
{
    // An update starts when one is pending, none is running on this device, the shared DeviceRsu
    // allows it and the message is a key or a tag. A single failed condition gives 5.
    if (readStatus()._rsuRequired == 0 || IsDeviceDuringRsu() ||
        DeviceRsu::getInstance()->canStartRsu(this) != RSU_CONTINUE ||
        !isKeyOrTag(opKey(message->opcode, message->subOpcode))) {
        return 5;
    }
    // The state machine is driven by messages, so it is started with a made-up one that is zero
    // apart from its opcode.
    mdl_ovar_msg_type start{};
    start.opcode = 6;
    DeviceRsu::getInstance()->sendRfMessageToRsuSM(m_rsuContext, this, &start);
    return RSU_CONTINUE;
}

void Lq5::GetOpenRxTimeAccordingToRfMessage(uint8_t &rxOpen, mdl_ovar_msg_type *message)
{
    if (PlimsotHandler::isTrSupportPlimsot(getRfId())) {
        // This replaces the caller's value for a reader with Plimsot support; the cases below can
        // raise a value or set it again.
        rxOpen = kRxOpenPlimsot;
    }
    switch (opKey(message->opcode, message->subOpcode)) {
    case opKey(kOpcodeUserInterface, LQ5_UI_USER_INPUT):
    case opKey(kOpcodeUserInterface, LQ5_UI_TAG_UID):
    case opKey(kOpcodeEncrypted, LQ5_UI_CLONED_TAG_UID):
    case opKey(kOpcodeEncrypted, LQ5_UI_USER_INPUT):
    case opKey(kOpcodeEncrypted, LQ5_UI_TAG_UID):
        // The reader waits for its feedback.
        rxOpen = std::max(rxOpen, kRxOpenAnswer);
        break;
    default:
        OpenRxTimeForConfigAsResponse(rxOpen);
        break;
    }
}

void Lq5::OpenRxTimeForConfigAsResponse(uint8_t &rxOpen)
{
    // Applies the same panel conditions as StartSendLq5ConfigurationParams, so the receiver is not
    // held open for a configuration that would not be sent. The caller's value then stays.
    if (!IsPanelInDisarmNotEmergemcyPartitions() || IsPanelInAlarm()) {
        return;
    }
    const deviceStatus_s s = readStatus();
    // Either a configuration waiting under this bit or a pending firmware update is reason enough
    // to listen longer. The old value is replaced, not raised.
    if ((s._configurationUpdateRequired & 0x10u) != 0 || s._rsuRequired != 0) {
        rxOpen = PlimsotHandler::isTrSupportPlimsot(getRfId()) ? kRxOpenPlimsot : kRxOpenAnswer;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OpenRxTimeForConfigAsResponse: rxOpenVal = %d", rxOpen);
    }
}

E_DEV_ConfigurationSendingType_t Lq5::GetConfigurationSendingType(uint32_t bit)
{
    const tagreaders_tbl_t *r = readerRecord();
    // A missing record counts as beeps switched off, so its configuration waits for the reader's
    // next message.
    const uint8_t entryBeeps = r == nullptr ? 0 : r->tagReaders_lq5_enableEntryBeeps;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " id[%d] bit[%x] enableEntryBeeps[%x]", getRfId(), bit, entryBeeps);
    // These three bits are sent by waking the reader, which works when entry beeps are on. Bit 8
    // with beeps gives the wake-up type; bit 2, or bit 8 without beeps, waits for a message.
    if ((bit == 1 || bit == 8 || bit == 16) && entryBeeps != 0) {
        return E_DEV_CONFIGURATION_SEND_WOR;
    }
    return E_DEV_CONFIGURATION_SEND_ON_MESSAGE;
}

// Reads the record on each call, so a changed beep setting counts at once, whereas the constructor
// handed on the value of that moment.
bool Lq5::GetIsWorDevice()
{
    const tagreaders_tbl_t *r = readerRecord();
    return r != nullptr && r->tagReaders_lq5_enableEntryBeeps != 0;
}

uint8_t Lq5::SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event)
{
    // This relies on the tamper events being consecutive in their enumeration: a new value placed
    // between the two ends would be included. Other events, or a reader without a handler, get 0.
    if (event >= BACK_TAMPER_OPEN_EVENT && event <= FRONT_TAMPER_CLOSE_EVENT && m_handler != nullptr) {
        return m_handler->SetRsuOpenRxTime4HsMsg(this, event);
    }
    return 0;
}
