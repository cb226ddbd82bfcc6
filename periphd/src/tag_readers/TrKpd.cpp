// The keypad tag reader.
#include "tag_readers/TrKpd.h"

#include "DevMgr.h"
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "DeviceDB.h"
#include "ExtRFMsgHandler.h"
#include "board_seams.h"
#include "db_DeviceLearning.h"
#include "jsonprotocol_vtl.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"

#include <algorithm>

namespace {

constexpr uint8_t kRsuTarget = 27;
constexpr uint32_t kLearnModeTags = 6;
constexpr uint8_t kTagLength = 8;
constexpr uint32_t kItemsAt = 4;  // the first TLV item of a code or tag message
constexpr uint8_t kLockedStatus = 8;
constexpr uint32_t kStatusUnlocked = 16;
// The longest lock the panel gives (tagReaders_lockDuration, minutes in a
// byte): a stored expiry beyond it (the clock was set back) ends with it.
constexpr int64_t kLongestLockS = 60 * 255;

// Joins the first two payload bytes low byte first: 0x10 0x01 gives 272. A payload shorter than
// two bytes gives 0 and is not read. The callers here only log the result.
uint16_t deviceStatus(const uint8_t *payload, uint32_t length)
{
    return length < 2 ? 0 : static_cast<uint16_t>(payload[0] | payload[1] << 8);
}

} // namespace

// The model's scenarios, made at program start and kept for the whole run.
TrKpdSleepScenario TrKpd::mpTrKpdSleepScenario;
TrKpdStatusScenario TrKpd::mpTrKpdStatusScenario;
TrKpdPanicScenario TrKpd::mpTrKpdPanicScenario;
TrKpdFullArmScenario TrKpd::mpTrKpdFullArmScenario;
TrKpdDayArmScenario TrKpd::mpTrKpdDayArmScenario;
TrKpdNightArmScenario TrKpd::mpTrKpdNightArmScenario;
TrKpdCodeAndOrTagScenario TrKpd::mpTrKpdCodeAndOrTagScenario;
TrKpdLearningScenario TrKpd::mpTrKpdLearningScenario;

// The scenario pointer refers to a static object that the model's keypads share, so only the
// pointer belongs to this reader. The stored lock is picked up last, because ending an overdue
// lock already reports the new status to the server.
TrKpd::TrKpd(uint8_t rfId) : TagReader(rfId)
{
    currentScenario = &mpTrKpdSleepScenario;
    m_groupOffset = TAGREADERS_GLOBAL_ID_OFFSET;
    m_rsuContext = new DeviceOvar1RsuStateSystem(this);
    m_imagePath = "/customapps/versions/lq5/Lq5.vtl";
    m_handler = new OVAR2Handler();
    m_protocol = MDL_OVAR2;
    m_rsuTarget = kRsuTarget;
    modifyStatus([](deviceStatus_s &) {}); // stored back as read
    resumeStoredLock();
}

// The lock outlives a restart in the reader's record, but the running timer does not, so the rest
// of the period is timed anew. A lock that ran out in the meantime is cleared inside isLocked, and
// nothing is left to time then.
void TrKpd::resumeStoredLock()
{
    if (!isLocked()) {
        return;
    }
    const tagreaders_tbl_t *record = readerRecord();
    if (record == nullptr || record->tagReaders_lockExpiry == 0) {
        return; // locked for good
    }
    // With 300 s left the timer gets 300000 ms. An expiry 20000 s ahead is cut to 15300 s, or
    // 15300000 ms, which still fits a 32-bit long.
    const int64_t remaining = std::min<int64_t>(record->tagReaders_lockExpiry - board_time(), kLongestLockS);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpd #%d: locked for %lld s more", getRfId(), static_cast<long long>(remaining));
    TrBaseScenario::startTimer(*tagBlockTimer, static_cast<long>(remaining * 1000));
}

uint8_t TrKpd::RfStrengthTranslated(uint8_t lqi, int8_t rssi)
{
    return RfStrengthTranslatedForHaxDevicesWithCC1352(lqi, rssi);
}

// An opened tamper contact counts only while the partition is in some state other than
// STATE_DISARM and the command is a real one, not the MAX_SEC_CMD end marker. The detection type
// is left as the caller passed it.
bool TrKpd::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                devicePartitionInformation_t &partition, DeviceDetectionSrtSrfPoseseType_t &)
{
    return command != MAX_SEC_CMD && (event == BACK_TAMPER_OPEN_EVENT || event == FRONT_TAMPER_OPEN_EVENT) &&
           partition.state != STATE_DISARM;
}

// More than a query: a lock found to be over is ended on the spot, which writes the record and
// reports to the server. An expiry of 0 means no end. An expiry of 1000 still locks at time 999
// and is over at 1000.
bool TrKpd::isLocked()
{
    const tagreaders_tbl_t *record = readerRecord();
    if (record == nullptr || record->tagReaders_islocked == 0) {
        return false;
    }
    if (record->tagReaders_lockExpiry == 0 || record->tagReaders_lockExpiry > board_time()) {
        return true;
    }
    // The timer is stopped first, or it would fire later and end the same period a second time. If
    // the record cannot be updated, the keypad goes on counting as locked.
    tagBlockTimer->Stop();
    return !BlockPeriodEnded();
}

// ---- Messages -----------------------------------------------------------------------------------

void TrKpd::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpd: External Message received, OpCode = 0x%x, current Scenario [%d]",
               message->opcode, currentScenario != nullptr ? static_cast<int>(currentScenario->id()) : -1);
    const uint8_t *payload = message->payload;
    const uint32_t declared = message->payloadLength; // the record's field is unaligned
    // The parsers below check their offsets against this length, so it is capped before any of
    // them runs. std::min takes references, hence the local copy of the unaligned field.
    const uint32_t length = std::min<uint32_t>(declared, MDL_OVAR_PAYLOAD_MAX);
    // An SOS gets through a locked keypad; other messages are answered with the locked status and
    // dropped. The lock test comes first, so even an SOS ends an overdue lock.
    if (isLocked() && message->opcode != LQ5_SOS) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TRKPD Locked ! ignoring recieved message ");
        const int rc = TrKpdSecurityScenario::SendRequestNotApprovedByMaster(
            *this, TrKpdSecurityScenario::GetPanelSecurityState(vtldb_getSharedMemory(), getRfId()), kLockedStatus,
            TrKpdSecurityScenario::volume(*this));
        if (rc != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SendRequestNotApprovedByMaster failed ret = %d", rc);
        }
        return;
    }
    switch (message->opcode) {
    case LQ5_FULL_ARM:
        armKey("LQ5 Full Arm Request", mpTrKpdFullArmScenario, 1, 0, payload, length);
        break;
    case LQ5_DAY_ARM:
        armKey("LQ5 Day Arm Request", mpTrKpdDayArmScenario, 4, 1, payload, length);
        break;
    case LQ5_NIGHT_ARM:
        armKey("LQ5 Night Arm Request", mpTrKpdNightArmScenario, 2, 2, payload, length);
        break;
    case LQ5_SOS:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 SOS, deviceStatus=[%d]", deviceStatus(payload, length));
        selectAndStart(mpTrKpdPanicScenario, 3, 8);
        break;
    case LQ5_STATUS:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 Status/Bell, deviceStatus=[%d]", deviceStatus(payload, length));
        selectAndStart(mpTrKpdStatusScenario, 5, 7);
        break;
    case TRKPD_CODE_AND_OR_TAG_PRESENT:
        CodeAndOrTagPresent(payload, length);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpd: Unsupported Message received , OpCode = 0x%x", message->opcode);
        break;
    }
}

// Byte 2 of the payload is the force flag, and a payload of two bytes or less means no force. The
// bytes 01 00 01 give device status 1 with force.
void TrKpd::armKey(const char *what, TrKpdSecurityScenario &scenario, uint8_t key, int number, const uint8_t *payload,
                   uint32_t length)
{
    const bool force = length > 2 && payload[2] != 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s, deviceStatus=[%d], isForceArm=[%d]", what, deviceStatus(payload, length),
               force);
    armSentByMe = true;
    // Written on each press, false included: the scenario object is shared, so a forced press
    // would otherwise leave its flag set for the next one. It must precede the start, which runs
    // the scenario at once.
    scenario.isForceArm = force;
    selectAndStart(scenario, key, number);
}

// The key is kept in lastButton, while the number only appears in the log. That number is no
// scenario id: full arm logs 0, yet TR_FULL_ARM_SCENARIO is 1.
void TrKpd::selectAndStart(TrBaseScenario &scenario, uint8_t key, int number)
{
    lastButton = key;
    // Set before the start and not touched after it, so a scenario that selects another one while
    // starting, such as sleep, has the last word.
    currentScenario = &scenario;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpd [%d] change scenario to [%d]", getGlobalId(), number);
    currentScenario->StartScenario(*this);
}

// Reads the item count from byte 3 and the items from byte 4 on. What a code or tag does depends
// on the scenario selected earlier, since the message goes to the current scenario's handler. The
// system log entry follows the handler, and a message that cannot be parsed gets none.
void TrKpd::CodeAndOrTagPresent(const uint8_t *payload, uint32_t length)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Begin CodeAndOrTagPresent()");
    // A payload too short to hold the count is taken as having no items and ends in the bad-number
    // branch.
    const uint8_t count = length > 3 ? payload[3] : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "deviceStatus=[%d], numOfTlvs=[%d]", deviceStatus(payload, length), count);
    if (count == 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "2 TLVs exist in message tlv[0].type=%d",
                   length > kItemsAt ? payload[kItemsAt] : -1);
        std::string code;
        uint64_t serial = 0;
        if (!ExtractCodeAndTag(payload, length, kItemsAt, code, serial)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error trying to Extract Code And TagSN");
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Set Last Presented TAG %lld", static_cast<long long>(serial));
        // Stored before the handler runs, so that whatever reads lastTagSerial meanwhile finds
        // this tag and not the one before.
        lastTagSerial = serial;
        currentScenario->CodeAndTagUiHandler(*this, code, serial);
        writeTagEventToSystemLog();
        return;
    }
    if (count != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, " bad number of TLV's = [%d]", count);
        return;
    }
    TrKpdTlv item;
    if (!ReadTlv(payload, length, kItemsAt, item)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "A TLV item of %u bytes runs past the payload", length);
        return;
    }
    switch (item.type) {
    case TLV_TYPE_CODE:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TLV_TYPE_CODE");
        currentScenario->CodeUiHandler(*this, ExtractCode(item));
        writeTagEventToSystemLog();
        break;
    case TLV_TYPE_TAG_SN: {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TLV_TYPE_TAG_SN");
        // A tag item of the wrong length is not dropped here: the handler receives
        // kTrKpdBadTagSerial as its serial.
        const uint64_t serial = ExtractTagSerialNumber(item);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Set Last Presented TAG %lld", static_cast<long long>(serial));
        lastTagSerial = serial;
        // The handler takes the type by reference and may change it; the value is not used
        // afterwards. The false before the serial means the tag is not shown in authentication
        // mode.
        E_TagType tagType = TAG_TYPE_STANDARD;
        currentScenario->TagUiHandler(*this, false, serial, tagType);
        writeTagEventToSystemLog();
        break;
    }
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad TLV Type = [%d]", item.type);
        break;
    }
}

// ---- TLV items ------------------------------------------------------------------------------------

bool TrKpd::ReadTlv(const uint8_t *payload, uint32_t length, uint32_t offset, TrKpdTlv &item)
{
    // Both header bytes, type and length, must lie inside the payload before they are read.
    if (payload == nullptr || offset + 2 > length) {
        return false;
    }
    item.type = payload[offset];
    item.length = payload[offset + 1];
    // Points into the message without copying, so an item is usable only as long as the payload
    // is.
    item.value = payload + offset + 2;
    // The length byte counts the value alone. At offset 4 in a 10-byte payload a value of 4 bytes
    // just fits (4 + 2 + 4), one of 5 does not. The fields are filled in either way, so callers
    // must check the result before touching the value.
    return offset + 2 + item.length <= length;
}

// Builds the number with the first byte as the highest: six zero bytes followed by 01 02 give 258.
// The length check also keeps the loop from reading past a shorter item.
uint64_t TrKpd::ExtractTagSerialNumber(const TrKpdTlv &item)
{
    if (item.length != kTagLength) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad tag length : %d", item.length);
        return kTrKpdBadTagSerial;
    }
    uint64_t serial = 0;
    for (uint8_t i = 0; i < kTagLength; ++i) {
        serial = serial << 8 | item.value[i];
    }
    return serial;
}

// Each byte is a number, not a character: 1, 2, 3, 4 become "1234", while a byte of 49 would add
// "49". An empty item gives an empty code. Only the length is logged, which keeps the code itself
// out of the log.
std::string TrKpd::ExtractCode(const TrKpdTlv &item)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "User presented a code with length: %d", item.length);
    std::string code;
    for (uint8_t i = 0; i < item.length; ++i) {
        code += std::to_string(item.value[i]);
    }
    return code;
}

// Accepts the code and the tag in either order. On false neither output has been written, so the
// caller must not use them.
bool TrKpd::ExtractCodeAndTag(const uint8_t *payload, uint32_t length, uint32_t offset, std::string &code,
                              uint64_t &serial)
{
    TrKpdTlv first;
    TrKpdTlv second;
    // The second item starts right behind the first: a 4-digit code at offset 4 puts it at 10. The
    // first read has to succeed before its length is used, which the order of the || ensures.
    if (!ReadTlv(payload, length, offset, first) || !ReadTlv(payload, length, offset + 2 + first.length, second)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The TLV items run past the payload of %u bytes", length);
        return false;
    }
    if (first.type == TLV_TYPE_CODE && second.type == TLV_TYPE_TAG_SN) {
        code = ExtractCode(first);
        serial = ExtractTagSerialNumber(second);
        return true;
    }
    if (first.type == TLV_TYPE_TAG_SN && second.type == TLV_TYPE_CODE) {
        serial = ExtractTagSerialNumber(first);
        code = ExtractCode(second);
        return true;
    }
    if (first.type == TLV_TYPE_CODE) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "expected code+tag TLV but received TLV Type[0] = [%d] , TLV Type[1] = [%d]",
                   first.type, second.type);
    } else if (first.type == TLV_TYPE_TAG_SN) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "expected tag+code TLV but received TLV Type[0] = [%d] , TLV Type[1] = [%d]",
                   first.type, second.type);
    } else {
        // Neither a code nor a tag first: nothing to hand on.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad TLV Type = [%d]", first.type);
    }
    return false;
}

// ---- Scenario selection -------------------------------------------------------------------------

void TrKpd::SetSleepScenario()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpd::SetSleepScenario()");
    // The arm, SOS and status keys store 1 to 5, so 0 stands for no key pressed. Only the
    // selection changes here; timers and the keypad itself are left alone.
    lastButton = 0;
    currentScenario = &mpTrKpdSleepScenario;
}

// Only selects the scenario; the serial is logged, not kept. While the panel's learn mode is the
// one for tags, the learning scenario takes the tag, otherwise the code-and-tag scenario in its
// tag-only form.
void TrKpd::SetTagScenario(uint64_t serial)
{
    if (serial != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Tag sn %lld\n", static_cast<long long>(serial));
    }
    mpTrKpdCodeAndOrTagScenario.SetTagOnlyScenarioType();
    if (vtldb_getLearnMode() == kLearnModeTags) {
        currentScenario = &mpTrKpdLearningScenario;
    } else {
        currentScenario = &mpTrKpdCodeAndOrTagScenario;
    }
}

// Selects without starting. The code is handed over in a field of the shared scenario object and
// stays there until the next code replaces it.
void TrKpd::SetCodeScenario(const std::string &code)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpd #%d: a code was entered", getRfId());
    mpTrKpdCodeAndOrTagScenario.SetCodeOnlyScenarioType();
    mpTrKpdCodeAndOrTagScenario.enteredCode = code;
    currentScenario = &mpTrKpdCodeAndOrTagScenario;
}

// Keeps the code only. The serial is not stored here; for a message with both items
// CodeAndOrTagPresent has already put it in lastTagSerial.
void TrKpd::SetCodeAndTagScenario(const std::string &code, uint64_t serial)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpd #%d: a code was entered with tag sn %lld", getRfId(),
               static_cast<long long>(serial));
    mpTrKpdCodeAndOrTagScenario.SetCodeAndTagScenarioType();
    mpTrKpdCodeAndOrTagScenario.enteredCode = code;
    currentScenario = &mpTrKpdCodeAndOrTagScenario;
}

// ---- The lock and its end -------------------------------------------------------------------------

void TrKpd::OnTimeOut(void *timerId)
{
    {
        // Held only while the blocking timer is dealt with: the inner block releases it before the
        // base class handler is called. Without the lock the reader is being destroyed and its
        // timers must not be touched.
        const RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
        if (!registry.owns_lock()) {
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpd timer timed out");
        // The null test keeps an empty id from matching a timer that has no id itself.
        if (timerId != nullptr && timerId == tagBlockTimer->GetTimerId()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG/Code blocking timer expired");
            tagBlockTimer->Stop();
            BlockPeriodEnded();
            return;
        }
    }
    // A wait for a tag, the force window and a valid tag end as on every
    // reader: a keypad waiting for a tag would otherwise never sleep again.
    TagReader::OnTimeOut(timerId);
}

// Reached from the timer and from isLocked; true means the record now says unlocked. The expiry is
// not compared with the clock, so a lock capped after a clock change ends when its timer fires. A
// record that is not locked passes too, and its unlocked status is sent again.
bool TrKpd::BlockPeriodEnded()
{
    const tagreaders_tbl_t *record = readerRecord();
    if (record != nullptr && record->tagReaders_islocked != 0 && record->tagReaders_lockExpiry == 0) {
        return false; // locked for good
    }
    if (vtldb_setTagReaderIsLocked(getRfId(), 0, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to set trkpd device Id [%d] to unlock!", getRfId());
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "trkpd device Id [%d] updated unlocked", getRfId());
    // Sent only once the record has been changed, so the server is not told of an unlock that
    // failed.
    SendDeviceStatusToServer(kStatusUnlocked);
    return true;
}

// A failed publish is logged and not repeated, and the caller does not learn of it; the lock state
// in the record stands regardless.
void TrKpd::SendDeviceStatusToServer(uint32_t status)
{
    S_Json_DeviceStatusChanged record{};
    record.deviceId = getRfId();
    record.deviceType = getDeviceType();
    record.inAlarm = IsPanelInAlarmOrArmAfterAlarm() != 0 ? 1 : 0;
    record.deviceStatus = status;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send DeviceStatusChanged isinAlarm = %d, device status = %d", record.inAlarm,
               status);
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), sizeof record, "TRKPD",
                                JSON_DEVICE_STATUS_CHANGED, TOPIC_JSONPROTOCOL, &record) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send DeviceStatusChanged failed\n");
    }
}
