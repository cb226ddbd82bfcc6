// The root of the tag readers' scenarios: dispatch, tag look-up, timers and
// the feedback blocks of an Lq5 reader.
#include "tag_readers/TrBaseScenario.h"

#include "DevMgr.h"
#include "DeviceDB.h"
#include "DeviceRfMessage.h"
#include "board_seams.h"
#include "db_PlimsotKeys.h"
#include "db_UserInterfaces.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "kitcore_state.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"

#include <algorithm>
#include <cstring>

namespace {

// Gives the tag readers' scenarios their common ground: default handlers, tag look-up, timer
// starts and the light and beep blocks sent to a reader. A security state change enters at
// SecurityResponse, which checks it and calls one hook for its outcome; the hooks here return -1,
// meaning no action. Feedback methods fill a TrFeedback on the stack and send it once, after the
// last item is in. What belongs to one interaction, such as the last tag and the timers, is kept
// in the TagReader passed in. StopScenario ends an interaction and puts the reader back to sleep,
// so steps that need the current scenario must come before it.
constexpr uint16_t kSession = 4095;
constexpr long kTagTimerMs = 6000;
// How long a scenario waits for security's answer: far beyond its answer
// on a busy board (milliseconds), short enough for a user still in front
// of the reader.
constexpr long kSecurityAnswerMs = 60000;
// tagTakenBeforeValidation takes a configured period of 15 to mean that no block is started.
// StartTagBlockTimeout does not make this test itself and uses the same number as its period when
// there is no shared area.
constexpr int16_t kNoTagBlocking = 15;
constexpr uint8_t kInitiatorTagReaderAuthenticated = 2;
constexpr uint8_t kInitiatorTagReader = 10;
// Stored as the user when a tag's user is not found, and for readers outside authentication mode,
// where no user is known.
constexpr uint32_t kNoUser = 99;
// The highest user interface id, not just a count: the loops run from 1 to 32 inclusive and entry
// 0 is never searched.
constexpr uint8_t kUserInterfaces = 32;
constexpr uint8_t kLevelAll = 7; // a reader outside authentication mode shows every partition

// The five main partitions, in the order of the reader's lights.
constexpr sec_partition kMainPartitions[] = {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT, PARTITION_PERIMETER,
                                             PARTITION_ANNEX};

// Indexed by scenario id in GetNameString, so the order must follow the scenario enum; a new
// scenario needs its name at the matching place.
const char *const kScenarioNames[] = {"SLEEP SCENARIO",          "FULL ARM SCENARIO",      "DAY ARM SCENARIO",
                                      "NIGHT ARM SCENARIO",      "PERIMETER ARM SCENARIO", "ANNEX ARM SCENARIO",
                                      "DOOR LOCK SCENARIO",      "RF OUTPUT SCENARIO",     "RF PANIC SCENARIO",
                                      "STATUS SCENARIO",         "TAG SCENARIO",           "TAG LEARNING SCENARIO",
                                      "CODE AND/OR TAG SCENARIO"};

// Applies the same id range as TagReader::readerRecord, but to an area the caller already holds.
// Null means no area or no such record.
const tagreaders_tbl_t *readerRecordOf(const shared_memory_s *area, uint8_t rfId)
{
    return area == nullptr || rfId == 0 || rfId >= TAGREADERS_SHMEM_RECORDS ? nullptr : &area->TagReaders[rfId];
}

// The flag is chosen by a pointer to member, so one function serves all the byte settings. A
// missing record reads as switched off.
bool readerFlag(const shared_memory_s *area, uint8_t rfId, uint8_t tagreaders_tbl_t::*field)
{
    const tagreaders_tbl_t *r = readerRecordOf(area, rfId);
    return r != nullptr && r->*field != 0;
}

// Whether a security level may see a partition that is not disarmed.
bool levelSees(int level, sec_partition p, sec_state state)
{
    switch (level) {
    case USERINTERFACE_LEVEL_STANDARD:
        return p == PARTITION_FULL || p == PARTITION_DAY || p == PARTITION_NIGHT || p == PARTITION_PERIMETER;
    case USERINTERFACE_LEVEL_PERIMETER:
        return p == PARTITION_PERIMETER;
    case USERINTERFACE_LEVEL_FULL_ARM:
        // Visible only while the exit time runs: a full partition in STATE_EXIT_TIME is shown to
        // this level, and once it reaches STATE_ARM it is hidden.
        return (p == PARTITION_FULL || p == PARTITION_PERIMETER) && state == STATE_EXIT_TIME;
    case USERINTERFACE_LEVEL_ANNEX:
        return p == PARTITION_ANNEX;
    case kLevelAll:
        return true;
    default: // master, access only, guard
        return false;
    }
}

// The partitions a user interface may disarm by its level (the SRC report).
bool levelDisarms(int level, sec_partition p)
{
    switch (level) {
    case USERINTERFACE_LEVEL_STANDARD:
        return p == PARTITION_FULL || p == PARTITION_DAY || p == PARTITION_NIGHT || p == PARTITION_PERIMETER;
    case USERINTERFACE_LEVEL_PERIMETER:
        return p == PARTITION_PERIMETER;
    case USERINTERFACE_LEVEL_ANNEX:
        return p == PARTITION_ANNEX;
    // Takes in the full-arm level, which may see an exit time in levelSees but disarms nothing,
    // and the -1 that PrepareSrcMessage uses for an unknown user.
    default:
        return false;
    }
}

// Goes to frontd and not into a reader's block, so the reader's own enableBeeps setting has no
// effect on it.
void panelBadBeep()
{
    Device::publishFrontd(FRONTD_INDICATION, FRONTD_INDICATION_BAD_BEEP);
}

} // namespace

// Returns the first match, an id from 1 to 32, or -1. Inactive entries are passed over, so an
// active entry with the same serial further down is still found.
int trFindActiveTag(const shared_memory_s *area, uint64_t tagSerial)
{
    if (area == nullptr) {
        return -1;
    }
    for (uint8_t id = 1; id <= kUserInterfaces; ++id) {
        const userinterfaces_tbl_t &ui = area->userInterfaces[id];
        if (ui.userInterfaces_type == USERINTERFACE_TYPE_TAG && ui.userInterfaces_serialNumber == tagSerial &&
            ui.userInterfaces_active != 0) {
            return id;
        }
    }
    return -1;
}

// ---- The feedback block -------------------------------------------------------------------

TrFeedback::TrFeedback(uint8_t rfId) : m_rfId(rfId) {}

void TrFeedback::item(uint8_t delay, uint8_t output, uint8_t mode, uint8_t parameter)
{
    // An item that does not fit is dropped without an error, and neither length nor count moves,
    // so the header written by send still agrees with the items in the block.
    if (m_length + 4u > sizeof m_block) {
        return;
    }
    m_length = static_cast<uint8_t>(m_length +
                                    deviceRfMessage_BuildTrOutput(delay, output, mode, parameter, m_block + m_length));
    ++m_items;
}

void TrFeedback::beep(uint8_t pattern, uint8_t delay)
{
    if (m_length + 4u > sizeof m_block) {
        return;
    }
    // The builder takes the delay before the pattern, the reverse of this method's own order.
    m_length = static_cast<uint8_t>(m_length + deviceRfMessage_BuildTrBeepOutput(delay, m_block + m_length, pattern));
    ++m_items;
}

void TrFeedback::statusLights(const bool lights[4], bool armed, bool blink, uint8_t duration)
{
    // The builder writes up to four items.
    if (m_length + 16u > sizeof m_block) {
        return;
    }
    const uint8_t written =
        deviceRfMessage_BuildTrStatusOutputs(lights, armed ? 1 : 0, blink, duration, m_block + m_length);
    m_length = static_cast<uint8_t>(m_length + written);
    // Each item takes 4 bytes, so the builder's byte count gives the items: 12 bytes written add
    // 3.
    m_items = static_cast<uint8_t>(m_items + written / 4);
}

bool TrFeedback::beepsEnabled() const
{
    return readerFlag(vtldb_getSharedMemory(), m_rfId, &tagreaders_tbl_t::tagReaders_lq5_enableBeeps);
}

// The header holds the item count and is therefore written last, at the start of the block. A
// block without items is still sent. A reader without a device row is addressed with serial 0, and
// a failure is logged and returned to the caller.
int TrFeedback::send(bool eventDriven)
{
    deviceRfMessage_BuildTrOutputsHeader(0, m_items, m_block);
    const Devices_s *row = deviceRow(TAGREADERS_GLOBAL_ID_OFFSET + m_rfId);
    const uint32_t serial = row == nullptr ? 0 : row->serialNumber;
    const int rc = deviceRfMessage_SendTrOutputMsg(m_rfId, serial, m_block, m_length, eventDriven);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "TR #%d: the feedback block was not sent", m_rfId);
    }
    return rc;
}

// ---- The scenario ------------------------------------------------------------------------

TrBaseScenario::TrBaseScenario(E_TR_ScenarioName_tag id) : scenarioName(id) {}

TrBaseScenario::~TrBaseScenario() = default;

const char *TrBaseScenario::GetNameString(uint32_t id)
{
    return id < sizeof kScenarioNames / sizeof kScenarioNames[0] ? kScenarioNames[id] : "UNKNOWN";
}

// Never fails: without an area, or for an id out of range, it gives a constant disarmed record, so
// callers compare states with no null test. Otherwise the reference leads into the shared area,
// and its state can change between two reads.
const partitioninfo_tbl_t &TrBaseScenario::partition(const shared_memory_s *area, uint32_t p)
{
    static const partitioninfo_tbl_t disarmed = [] {
        partitioninfo_tbl_t r{};
        r.state = STATE_DISARM;
        return r;
    }();
    return area == nullptr || p >= MAX_PARTITION_ID ? disarmed : area->controlPanelStatus.partitions[p];
}

int TrBaseScenario::StartScenario(TagReader &)
{
    // Passed on as the result by tagTakenBeforeValidation when a scenario has no start of its own.
    return -1;
}

// Ends the interaction by stopping the three timers that could still interrupt it, then sets the
// sleep scenario. tagValidTimer and tagBlockTimer are left running on purpose of their own: the
// last tag and the block outlive the interaction. After this call reader.currentScenario must not
// be taken for the scenario that was stopped.
int TrBaseScenario::StopScenario(TagReader &reader, bool)
{
    reader.waitTagPresentTimer->Stop();
    reader.forceTimer->Stop();
    reader.securityAnswerTimer->Stop();
    reader.SetSleepScenario();
    return 0;
}

int TrBaseScenario::SecondPress(TagReader &)
{
    return 0;
}

int TrBaseScenario::CodeUiHandler(TagReader &, const std::string &)
{
    return 0;
}

int TrBaseScenario::CodeAndTagUiHandler(TagReader &, const std::string &, uint64_t)
{
    return 0;
}

int TrBaseScenario::TagUiHandler(TagReader &, bool, uint64_t, E_TagType &)
{
    return 0;
}

int TrBaseScenario::IsTagValid(TagReader &, uint64_t, int &userInterface)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: BaseScenario\n");
    // Set to 0, which is no user interface: PrepareSrcMessage and the attendance look-up accept
    // only ids above 0.
    userInterface = 0;
    return TR_TAG_NOT_VALID;
}

// Matches by the same rule as trFindActiveTag, with a log line for each tag entry it looks at. A
// change to the rule belongs in both, or a tag could be accepted here and have no security level
// in tagSecurityLevel. Without a shared area the loop does not run and the result is -1.
int TrBaseScenario::IsTagLearnedAndActive(TagReader &, uint64_t tagSerial)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TrBaseScenario::IsTagLearnedAndActive [%lld]\n",
               static_cast<long long>(tagSerial));
    const shared_memory_s *area = vtldb_getSharedMemory();
    for (uint8_t id = 1; area != nullptr && id <= kUserInterfaces; ++id) {
        const userinterfaces_tbl_t &ui = area->userInterfaces[id];
        if (ui.userInterfaces_type != USERINTERFACE_TYPE_TAG) {
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Checked TAG [%d] SN[%lld]", id,
                   static_cast<long long>(ui.userInterfaces_serialNumber));
        if (ui.userInterfaces_serialNumber == tagSerial && ui.userInterfaces_active != 0) {
            return id;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG NOT VALID (not found)");
    return -1;
}

// Stopping first makes a second start begin the full interval again. The timer is single shot;
// OnTimeOut then stops it by its id.
void TrBaseScenario::startTimer(CTimer<TagReader> &timer, long ms)
{
    timer.Stop();
    timer.SetTimerType(SINGLE_SHOT);
    timer.SetInterval(ms);
    timer.Start();
}

void TrBaseScenario::StartTagBlockTimeout(TagReader &reader)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const int16_t period = area == nullptr ? kNoTagBlocking : area->panelParameters.panel_efmLq5_tagBlockingPeriod;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start Block Timer to [%d] value", period);
    if (period <= 0) {
        // A timer of no time would never expire and block every later tag.
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Tag blocking period %d is not a time: no blocking", period);
        return;
    }
    // The setting is in seconds and the timer in milliseconds: a period of 5 gives 5000. The
    // widening to long comes before the multiplication, so a large period does not overflow on the
    // way.
    startTimer(*reader.tagBlockTimer, static_cast<long>(period) * 1000);
}

// If the 6 s run out, TagReader::OnTimeOut stops the scenario then current.
void TrBaseScenario::StartWaitTagPresentTimer(TagReader &reader)
{
    startTimer(*reader.waitTagPresentTimer, kTagTimerMs);
}

// If the 6 s run out, TagReader::OnTimeOut clears lastTagSerial and lastTagUidLength; each new
// start gives the tag the full time again.
void TrBaseScenario::StartTagValidTimeout(TagReader &reader)
{
    startTimer(*reader.tagValidTimer, kTagTimerMs);
}

void TrBaseScenario::StartForceTimeout(TagReader &reader)
{
    // Security answered: the force window is the wait now.
    reader.securityAnswerTimer->Stop();
    startTimer(*reader.forceTimer, kTagTimerMs);
}

// StopScenario and StartForceTimeout cancel this wait. SecurityResponse does not, so a hook that
// takes an answer and keeps the scenario going leaves the 60 s running.
void TrBaseScenario::StartSecurityAnswerTimeout(TagReader &reader)
{
    startTimer(*reader.securityAnswerTimer, kSecurityAnswerMs);
}

int TrBaseScenario::SecurityAnswerTimedOut(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "TR #%d: no answer of security in scenario %s", reader.getRfId(), GetNameString());
    // The true flag is the one the other expiries in TagReader::OnTimeOut pass as well.
    return StopScenario(reader, true);
}

// This and the hooks below it answer -1, which SecurityResponse logs as no action. A scenario that
// handles an outcome has to return 0 or more to be counted as having acted.
int TrBaseScenario::SecurityUpdateToArmResponse(TagReader &, sec_partition)
{
    return -1;
}

int TrBaseScenario::SecurityUpdateToAlarmResponse(TagReader &)
{
    return -1;
}

int TrBaseScenario::SecurityUpdateToEntryTimeResponse(TagReader &, sec_partition)
{
    return -1;
}

int TrBaseScenario::SecurityUpdateToExitTimeResponse(TagReader &, sec_partition)
{
    return -1;
}

int TrBaseScenario::SecurityUpdateToDisarmResponse(TagReader &, sec_partition)
{
    return -1;
}

int TrBaseScenario::SecurityUpdateFailTamperOpenResponse(TagReader &, sec_partition)
{
    return -1;
}

int TrBaseScenario::SecurityUpdateFailPartitionOpenResponse(TagReader &, sec_partition)
{
    return -1;
}

int TrBaseScenario::SecurityUpdateFailPartitionAlreadyArmedResponse(TagReader &, sec_partition)
{
    return -1;
}

int TrBaseScenario::SecurityUpdateFailOtherPartitionArmedResponse(TagReader &, sec_partition)
{
    return -1;
}

// The flag tells why arming was refused: false for an empty partition, true for a device whose
// supervision is lost or a linked partition that cannot be armed.
int TrBaseScenario::SecurityUpdateFailPartitionEmptyResponse(TagReader &, sec_partition, bool)
{
    return -1;
}

int TrBaseScenario::SecurityUpdateFailAlreadyDisarmedResponse(TagReader &, sec_partition)
{
    return -1;
}

int TrBaseScenario::SecurityUpdateFailSosAlarmResponse(TagReader &, sec_partition)
{
    return -1;
}

// ---- Security's answers ------------------------------------------------------------------

int TrBaseScenario::SecurityResponse(TagReader &reader, uint32_t, uint16_t, uint32_t length, const uint8_t *data)
{
    // Partition, update code and fail reason: the first three words.
    if (data == nullptr || length < 12) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "TR: a security state change of %u bytes was dropped", length);
        return 0;
    }
    // Zeroed first because a message of 12 bytes is enough: fields beyond the received length then
    // read as 0. A longer message is cut to the size of the structure, and copying avoids any
    // demand on the alignment of data.
    Sec_mqtt_output_msg update{};
    std::memcpy(&update, data, std::min<uint32_t>(length, sizeof update));
    // Checked before the cast, as the number comes from the message and the hooks use it as a
    // partition.
    if (update.partition >= MAX_PARTITION_ID) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "TR: a security state change of partition %u was dropped", update.partition);
        return 0;
    }
    const sec_partition p = static_cast<sec_partition>(update.partition);
    const uint32_t reason = update.failReason;
    // The state change is multicast, so readers that asked for nothing get it too; a sleeping one
    // must not add a beep for another's refusal. Reasons outside this list, such as a partition
    // already disarmed, give no panel beep but still reach their hook below.
    if (scenarioName != TR_SLEEP_SCENARIO && update.updateCode == SECURITY_UPDATE_STATE_FAIL_CMD) {
        switch (reason) {
        case SEC_REASON_TAMPER_OPEN:
        case SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN:
        case SEC_REASON_RFD_OPEN:
        case SEC_REASON_PARTITION_FDN_ALREADY_ARMED:
        case SEC_REASON_PARTITION_NOT_DISARM:
        case SEC_REASON_EMPTY_PARTITION:
        case SEC_REASON_CP_IN_MAINTENANCE_MODE:
        case SEC_REASON_DEVICE_SUPERVISORY_LOST:
            // The full arming answers the perimeter's refusal itself.
            if (!(scenarioName == TR_FULL_ARM_SCENARIO && p == PARTITION_PERIMETER)) {
                panelBadBeep();
            }
            break;
        default:
            break;
        }
    }
    // Stays -1 for update codes and reasons without a hook, so they end in the same log line as a
    // hook that did nothing. Maintenance mode is such a case: it sounds the panel beep above and
    // calls no hook.
    int rc = -1;
    switch (update.updateCode) {
    case SECURITY_UPDATE_TO_DISARM_STATE_CMD:
        rc = SecurityUpdateToDisarmResponse(reader, p);
        break;
    case SECURITY_UPDATE_TO_ARM_STATE_CMD:
        rc = SecurityUpdateToArmResponse(reader, p);
        break;
    case SECURITY_UPDATE_TO_EXIT_STATE_CMD:
        rc = SecurityUpdateToExitTimeResponse(reader, p);
        break;
    case SECURITY_UPDATE_TO_ENTRY_STATE_CMD:
        rc = SecurityUpdateToEntryTimeResponse(reader, p);
        break;
    case SECURITY_UPDATE_TO_ALARM_STATE_CMD:
        // The one hook that is not told the partition.
        rc = SecurityUpdateToAlarmResponse(reader);
        break;
    case SECURITY_UPDATE_STATE_FAIL_CMD:
        switch (reason) {
        case SEC_REASON_TAMPER_OPEN:
        case SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN:
            rc = SecurityUpdateFailTamperOpenResponse(reader, p);
            break;
        case SEC_REASON_RFD_OPEN:
        case SEC_REASON_STOP_EXIT_FOR_CERTIFICATION:
            rc = SecurityUpdateFailPartitionOpenResponse(reader, p);
            break;
        case SEC_REASON_PARTITION_FDN_ALREADY_ARMED:
            rc = SecurityUpdateFailOtherPartitionArmedResponse(reader, p);
            break;
        case SEC_REASON_PARTITION_NOT_DISARM:
            rc = SecurityUpdateFailPartitionAlreadyArmedResponse(reader, p);
            break;
        case SEC_REASON_EMPTY_PARTITION:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Empty partition, don't play bad beep on TagReader");
            // The false flag concerns the reader only; the panel's bad beep for this reason has
            // already been published above.
            rc = SecurityUpdateFailPartitionEmptyResponse(reader, p, false);
            break;
        case SEC_REASON_PARTITION_ALREADY_DISARM:
            rc = SecurityUpdateFailAlreadyDisarmedResponse(reader, p);
            break;
        case SEC_REASON_DEVICE_SUPERVISORY_LOST:
        case SEC_REASON_CANT_ARM_LINKED_PART:
            rc = SecurityUpdateFailPartitionEmptyResponse(reader, p, true);
            break;
        case SEC_REASON_PARTITION_PANIC_IN_ALARM:
            rc = SecurityUpdateFailSosAlarmResponse(reader, p);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    if (rc < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SecurityResponse with no action for current scenario [%d] security event [%d]",
                   scenarioName, update.updateCode);
    }
    // A hook that declined is not reported to the caller, only logged.
    return 0;
}

// ---- Feedback ----------------------------------------------------------------------------

int TrBaseScenario::StopAllBeeps(const shared_memory_s *, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::StopAllBeeps");
    // A block with no items: a later block replaces the one the reader is playing, so this leaves
    // it with nothing to play.
    return TrFeedback(rfId).send();
}

int TrBaseScenario::GoodDisarmBeeps(TagReader &, const shared_memory_s *area, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::GoodDisarmBeeps");
    TrFeedback block(rfId);
    if (block.beepsEnabled()) {
        block.beep(kTrBeepGood);
    }
    const bool none[4] = {};
    // No partition light is asked for. The armed flag looks at the full partition alone and only
    // at STATE_ARM, so a partition in its exit time does not count.
    block.statusLights(none, partition(area, PARTITION_FULL).state == STATE_ARM, false, 3);
    // Asleep, the reader did not ask for this disarm, so the block is marked as event driven; in
    // any other scenario it answers the user's own action.
    return block.send(scenarioName == TR_SLEEP_SCENARIO);
}

int TrBaseScenario::BadArmBeeps(const shared_memory_s *, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::BadArmBeeps");
    TrFeedback block(rfId);
    if (block.beepsEnabled()) {
        block.beep(kTrBeepBad);
    }
    // The positions are 0 for full, 1 for day and night together, 2 for perimeter and 3 for annex,
    // as in BuildButtonStatus. They follow the scenario, that is what the user tried to arm, and
    // not the partitions' states.
    bool lights[4] = {};
    switch (scenarioName) {
    case TR_DAY_ARM_SCENARIO:
    case TR_NIGHT_ARM_SCENARIO:
        lights[1] = true;
        break;
    case TR_PERIMETER_ARM_SCENARIO:
        lights[2] = true;
        break;
    case TR_ANNEX_ARM_SCENARIO:
        lights[3] = true;
        break;
    default:
        lights[0] = true;
        break;
    }
    block.statusLights(lights, true, false, 3);
    return block.send();
}

int TrBaseScenario::BadOtherPartitionArmBeeps(const shared_memory_s *area, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::BadOtherPartitionArmBeeps");
    TrFeedback block(rfId);
    if (block.beepsEnabled()) {
        block.beep(kTrBeepBad);
    }
    // Here the lights show what stands in the way, not what was requested, and the full partition
    // goes before day and night. Example: full disarmed and night in its exit time lights position
    // 1 only, with armed true. If none of the three is active, the block goes out with no light
    // and armed false.
    bool lights[4] = {};
    if (isPartInArmAlarmOrExitTime(partition(area, PARTITION_FULL))) {
        lights[0] = true;
    } else if (isPartInArmAlarmOrExitTime(partition(area, PARTITION_NIGHT)) ||
               isPartInArmAlarmOrExitTime(partition(area, PARTITION_DAY))) {
        lights[1] = true;
    }
    block.statusLights(lights, lights[0] || lights[1], false, 3);
    return block.send();
}

int TrBaseScenario::BadPartitionArmSosAlarmBeeps(const shared_memory_s *, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::BadPartitionArmSosAlarmBeeps");
    TrFeedback block(rfId);
    if (block.beepsEnabled()) {
        block.beep(kTrBeepBad);
    }
    // Full, day and night arming light positions 1 and 2 with the armed flag set; for other
    // scenarios all four stay off and the flag is false.
    const bool mainArming = scenarioName == TR_FULL_ARM_SCENARIO || scenarioName == TR_DAY_ARM_SCENARIO ||
                            scenarioName == TR_NIGHT_ARM_SCENARIO;
    const bool lights[4] = {false, mainArming, mainArming, false};
    block.statusLights(lights, mainArming, false, 3);
    return block.send();
}

int TrBaseScenario::BadArmEmptyPartitionBeeps(const shared_memory_s *, uint8_t rfId, bool playBadBeep)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::BadArmEmptyPartitionBeeps playBadBeep = %d", playBadBeep);
    TrFeedback block(rfId);
    // The beep needs both the caller's flag and the reader's setting; the red light is shown in
    // either case.
    if (playBadBeep && block.beepsEnabled()) {
        block.beep(kTrBeepBad);
    }
    block.light(TR_OUTPUT_RED_LED, kTrLedLit, 3);
    return block.send();
}

int TrBaseScenario::BadDisarmBeeps(const shared_memory_s *, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::BadDisarmBeeps");
    TrFeedback block(rfId);
    block.light(TR_OUTPUT_GREEN_LED, kTrLedLit, 3);
    return block.send();
}

int TrBaseScenario::GoodLearningBeep(const shared_memory_s *, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR #%d:TrBaseScenario::GoodLearningBeep", rfId);
    TrFeedback block(rfId);
    if (block.beepsEnabled()) {
        block.beep(kTrBeepLearning);
    }
    block.light(TR_OUTPUT_GREEN_LED, kTrLedFlash);
    return block.send();
}

int TrBaseScenario::BadLearningBeep(const shared_memory_s *, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::BadLearningBeep");
    TrFeedback block(rfId);
    block.light(TR_OUTPUT_RED_LED, kTrLedFlash);
    // The result is kept from here so that the caller learns whether the block was sent, whatever
    // the panel beep and the key sync after it do.
    const int rc = block.send();
    panelBadBeep();
    vtldb_syncPlimsotKeys();
    return rc;
}

int TrBaseScenario::entryBeeps(const shared_memory_s *area, uint8_t rfId, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::entryBeeps");
    // Entry beeps switched off are not a failure: nothing is sent and the result is 0.
    if (area == nullptr || !readerFlag(area, rfId, &tagreaders_tbl_t::tagReaders_lq5_enableEntryBeeps)) {
        return 0;
    }
    // Day, night and annex run on the partial-arm entry timer, full and perimeter on the main one.
    // The choice follows the partition and not the scenario, since the entry may begin while the
    // reader sleeps.
    const bool partial = p == PARTITION_DAY || p == PARTITION_NIGHT || p == PARTITION_ANNEX;
    const uint8_t delay = static_cast<uint8_t>(partial ? area->timerDelay.timerDelay_partArmEntryTimer
                                                       : area->timerDelay.timerDelay_entryTimer);
    // The moment the beeping ends, on the board's clock: at 1000 with a delay of 30 this is 1030.
    beepsEndTime = static_cast<int32_t>(board_time()) + delay;
    TrFeedback block(rfId);
    block.item(0, TR_OUTPUT_BUZZER, kTrBeepExitEntry, delay);
    return block.send(true);
}

int TrBaseScenario::TagNotValidBeeps(const shared_memory_s *, uint8_t rfId, bool playBadBeep)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::TagNotValidBeeps playBadBeep = %d", playBadBeep);
    TrFeedback block(rfId);
    // Added whatever the beep settings are, so that a refused tag always gets a visible answer.
    block.light(TR_OUTPUT_RED_LED, kTrLedFlash);
    if (playBadBeep && block.beepsEnabled()) {
        block.beep(kTrBeepBad);
    }
    return block.send();
}

int TrBaseScenario::TagNotPresentedBeeps(const shared_memory_s *, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::TagNotPresentedBeeps");
    // Played 7 s later unless a later block for the reader replaces it.
    TrFeedback block(rfId);
    // The wait is part of the item, so no timer runs here. It is longer than the 6 s after which
    // waitTagPresentTimer ends the scenario.
    block.beep(kTrBeepBad, 7);
    return block.send();
}

int TrBaseScenario::AccessGreenLed(const shared_memory_s *, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::AccessGreenLed");
    TrFeedback block(rfId);
    block.light(TR_OUTPUT_GREEN_LED, kTrLedLit, 3);
    return block.send();
}

int TrBaseScenario::AccessRedLed(const shared_memory_s *, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::AccessRedLed");
    TrFeedback block(rfId);
    block.light(TR_OUTPUT_RED_LED, kTrLedLit, 3);
    return block.send();
}

// Builds the whole exit time as one block. With a delay of 30: a good beep at once, lights for 31,
// exit beeps from 1 for 30, the exit tone from 0 for 30, and a closing good beep at 31. Each part
// has its own setting, so the block may hold the lights alone. Without a record nothing is sent
// and the result is -1.
int TrBaseScenario::GoodArmBeeps(TagReader &, const shared_memory_s *area, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::GoodArmBeeps");
    const tagreaders_tbl_t *reader = readerRecordOf(area, rfId);
    if (reader == nullptr) {
        return -1;
    }
    // Full and perimeter use the main exit timer, the others the partial-arm one. This goes by the
    // scenario, where entryBeeps goes by the partition.
    const bool fullOrPerimeter = scenarioName == TR_FULL_ARM_SCENARIO || scenarioName == TR_PERIMETER_ARM_SCENARIO;
    const uint8_t delay = static_cast<uint8_t>(fullOrPerimeter ? area->timerDelay.timerDelay_exitTimer
                                                               : area->timerDelay.timerDelay_partArmExitTimer);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "shmem->TagReaders[%d].enableBeeps=[%x]\n", rfId,
               reader->tagReaders_lq5_enableBeeps);
    TrFeedback block(rfId);
    const bool beeps = reader->tagReaders_lq5_enableBeeps != 0;
    if (beeps) {
        block.beep(kTrBeepGood);
    }
    bool lights[4] = {};
    // Must start from lights that are all false, as BuildButtonStatus leaves them untouched when
    // it finds no reader or no level for the tag.
    const bool armed = BuildButtonStatus(area, rfId, lights);
    block.statusLights(lights, armed, true, static_cast<uint8_t>(delay + 1));
    if (reader->tagReaders_lq5_enableExitBeeps != 0) {
        block.item(1, TR_OUTPUT_BUZZER, kTrBeepExitEntry, delay);
    }
    // Either setting is enough for the exit tone and the end time, while the exit beeps above need
    // their own.
    if (reader->tagReaders_lq5_enableEntryBeeps != 0 || reader->tagReaders_lq5_enableExitBeeps != 0) {
        beepsEndTime = static_cast<int32_t>(board_time()) + delay + 1;
        block.item(0, TR_OUTPUT_BUZZER, kTrBeepExitTone, delay);
    }
    if (beeps) {
        block.beep(kTrBeepGood, static_cast<uint8_t>(delay + 1));
    }
    return block.send();
}

// Picks the first that applies: exit beeps already played, partitions to show, an alarm, and last
// the green light. The reader object is looked up because exitBeepsPlayed is kept there, and only
// under the Lq5 device type; a reader not found gives -1 and no block.
int TrBaseScenario::AlreadyDisarm(const shared_memory_s *area, uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::AlreadyDisarm");
    TagReader *reader = DevMgr::m_deviceDb == nullptr
                            ? nullptr
                            : dynamic_cast<TagReader *>(DevMgr::m_deviceDb->getDeviceById(rfId, RF_API_DEV_TYPE_LQ5));
    if (reader == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Couldn't find the device rf id %d of type %d in the DB", rfId,
                   RF_API_DEV_TYPE_LQ5);
        return -1;
    }
    TrFeedback block(rfId);
    bool lights[4] = {};
    if (reader->exitBeepsPlayed) {
        block.light(TR_OUTPUT_RED_LED, kTrLedFlash);
    } else if (BuildButtonStatus(area, rfId, lights) && std::count(lights, lights + 4, true) > 0) {
        block.statusLights(lights, true, false, 1);
    } else if (IsPanelInAlarmOrArmAfterAlarmExceptPanic() != 0) {
        block.light(TR_OUTPUT_RED_LED, kTrLedFlash);
    } else {
        block.light(TR_OUTPUT_GREEN_LED, kTrLedFlash);
    }
    return block.send();
}

// Fills lights by partition state, the tag's level and the reader's key functions. True means that
// all five partitions are disarmed or that at least one active one may be seen; false means no
// record, no reader, no level for the tag, or only hidden partitions. The early returns do not
// write to lights, so the caller has to clear them first.
bool TrBaseScenario::BuildButtonStatus(const shared_memory_s *area, uint8_t rfId, bool lights[4])
{
    const tagreaders_tbl_t *record = readerRecordOf(area, rfId);
    if (record == nullptr) {
        return false;
    }
    int level = kLevelAll;
    if (record->tagReaders_lq5_functionality == kTrAuthenticationMode) {
        // The device type is part of the look-up key, so the keypad reader of this product must be
        // asked for under its own type.
        const uint32_t type = getProductCodename() == 1 ? RF_API_DEV_TYPE_TRKPD : RF_API_DEV_TYPE_LQ5;
        TagReader *reader = DevMgr::m_deviceDb == nullptr
                                ? nullptr
                                : dynamic_cast<TagReader *>(DevMgr::m_deviceDb->getDeviceById(rfId, type));
        if (reader == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Couldn't find the device rf id %d of type %d in the DB", rfId, type);
            return false;
        }
        // In authentication mode the view is that of the last tag, so this has to run before
        // tagValidTimer expires and sets lastTagSerial to 0.
        level = tagSecurityLevel(reader->lastTagSerial);
        if (level < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Couldn't find the security level of tag s/n [%lld] for TR rf id %d of type %d",
                       static_cast<long long>(reader->lastTagSerial), rfId, type);
            return false;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Security level of tag [%lld] is [%d].",
                   static_cast<long long>(reader->lastTagSerial), level);
    }
    bool kept[5] = {};
    bool allDisarmed = true;
    for (size_t i = 0; i < 5; ++i) {
        const sec_partition p = kMainPartitions[i];
        const sec_state state = static_cast<sec_state>(partition(area, p).state);
        if (state == STATE_DISARM) {
            continue;
        }
        // Cleared before the level is asked, so an active partition that is hidden from the user
        // is never reported as all disarmed.
        allDisarmed = false;
        if (levelSees(level, p, state)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Partition %s will be shown on the TR %d.", stringFromSec_partition(p),
                       rfId);
            kept[i] = true;
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Partition %s will be hidden on the TR %d because tag secu level is %d.",
                       stringFromSec_partition(p), rfId, level);
        }
    }
    if (allDisarmed) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "All the partitions are disarmed");
        return true;
    }
    const uint32_t lowerLeft = record->tagReaders_lq5_lowerLeft;
    lights[0] = kept[0];
    // Day and night share one light, lit only if the lower left key carries either function.
    // Example: night armed with the key set to TR_BUTTON_DAY_ARM still lights position 1; with
    // TR_BUTTON_STATUS it stays dark.
    lights[1] = (kept[1] || kept[2]) && (lowerLeft == TR_BUTTON_DAY_ARM || lowerLeft == TR_BUTTON_NIGHT_ARM);
    lights[2] = kept[3];
    lights[3] = kept[4] && record->tagReaders_lq5_upperRight == TR_BUTTON_ANNEX_ARM;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "buttonsArmStatus[] = [%d%d%d%d]", lights[0], lights[1], lights[2], lights[3]);
    // Counts the visible partitions, not the lights: an armed annex on a reader without an annex
    // key gives true with all four lights off.
    return std::count(kept, kept + 5, true) > 0;
}

// Any other state gives false, the entry time included.
bool TrBaseScenario::isPartInArmAlarmOrExitTime(const partitioninfo_tbl_t &record)
{
    return record.state == STATE_ALARM || record.state == STATE_EXIT_TIME || record.state == STATE_ARM;
}

// ---- Shared steps ------------------------------------------------------------------------

ArmActionType TrBaseScenario::ConvertScenarioToPoseseArmActionType(sec_partition p) const
{
    switch (scenarioName) {
    case TR_FULL_ARM_SCENARIO:
        // A full arming also gets answers for the perimeter, so any partition but the full one is
        // reported as a perimeter arming.
        return p == PARTITION_FULL ? E_ARM_ACTION_TYPE_FULL_ARM : E_ARM_ACTION_TYPE_PERIMETER_ARM;
    case TR_DAY_ARM_SCENARIO:
    case TR_NIGHT_ARM_SCENARIO:
    case TR_PERIMETER_ARM_SCENARIO:
    case TR_ANNEX_ARM_SCENARIO:
        // Relies on these four scenario ids having the same values as their arm actions.
        // PrepareSrcMessage depends on this too, so neither enum can be renumbered alone.
        return static_cast<ArmActionType>(scenarioName);
    case TR_PANIC_SCENARIO:
        return E_ARM_ACTION_TYPE_PANIC;
    case TR_TAG_SCENARIO:
    case TR_CODE_AND_OR_TAG_SCENARIO:
        // Full, day and night share the plain disarm; only perimeter and annex have actions of
        // their own.
        return p == PARTITION_PERIMETER ? E_ARM_ACTION_TYPE_PERIMETER_DISARM
               : p == PARTITION_ANNEX   ? E_ARM_ACTION_TYPE_ANNEX_DISARM
                                        : E_ARM_ACTION_TYPE_DISARM;
    default:
        return E_ARM_ACTION_TYPE_MAX;
    }
}

// Goes by the reader's current scenario, not by the object it is called on, so it must run before
// StopScenario: in the sleep scenario no code is found and no message is sent.
void TrBaseScenario::PrepareSrcMessage(TagReader &reader, int userInterface)
{
    const TrBaseScenario *current = reader.currentScenario != nullptr ? reader.currentScenario : this;
    const shared_memory_s *area = vtldb_getSharedMemory();
    uint32_t code = E_ARM_ACTION_TYPE_MAX;
    switch (current->id()) {
    case TR_FULL_ARM_SCENARIO:
        code = E_ARM_ACTION_TYPE_FULL_ARM;
        break;
    case TR_DAY_ARM_SCENARIO:
    case TR_NIGHT_ARM_SCENARIO:
    case TR_PERIMETER_ARM_SCENARIO:
    case TR_ANNEX_ARM_SCENARIO:
        code = current->id();
        break;
    case TR_PANIC_SCENARIO:
        code = E_ARM_ACTION_TYPE_PANIC;
        break;
    case TR_STATUS_SCENARIO:
        code = E_ARM_ACTION_TYPE_STATUS;
        break;
    case TR_TAG_SCENARIO:
    case TR_CODE_AND_OR_TAG_SCENARIO: {
        // The id is checked before it is used as an index. An id out of range gets level -1, which
        // disarms nothing, so a tag scenario then sends no message.
        const int level = area != nullptr && userInterface > 0 && userInterface <= kUserInterfaces
                              ? area->userInterfaces[userInterface].userInterfaces_securityLevel
                              : -1;
        // The first active partition the user may disarm decides the code. Example: a standard
        // user with day and perimeter armed gives E_ARM_ACTION_TYPE_DISARM from day; with
        // perimeter alone it is E_ARM_ACTION_TYPE_PERIMETER_DISARM.
        for (sec_partition p : {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT, PARTITION_PERIMETER, PARTITION_ANNEX}) {
            if (levelDisarms(level, p) && partition(area, p).state != STATE_DISARM) {
                code = current->ConvertScenarioToPoseseArmActionType(p);
                break;
            }
        }
        break;
    }
    default:
        break;
    }
    if (code == E_ARM_ACTION_TYPE_MAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Not need to send SRC");
        return;
    }
    MESSENGER_SendSRCEvent(reader.getRfId(), userInterface, code, kSession);
}

// Warns at the reader first and without asking for its beep setting. The event is sent only if the
// serial belongs to an active tag, and the scenario is stopped in both cases.
int TrBaseScenario::CloneTagUiHandler(TagReader &reader)
{
    TrFeedback block(reader.getRfId());
    block.beep(kTrBeepBad);
    block.light(TR_OUTPUT_RED_LED, kTrLedFlash);
    block.send();
    const int userInterface = IsTagLearnedAndActive(reader, reader.lastTagSerial);
    if (userInterface < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG NOT VALID(not found)");
    } else {
        PrepareSrcMessage(reader, userInterface);
    }
    // Comes last, because PrepareSrcMessage still needs the scenario in which the tag was shown.
    StopScenario(reader, true);
    return 0;
}

int TrBaseScenario::getLastTagUserIdIfAttended(TagReader &reader)
{
    const int userInterface = IsTagLearnedAndActive(reader, reader.lastTagSerial);
    const shared_memory_s *area = vtldb_getSharedMemory();
    // The id is tested before it is used as an index, as the look-up gives -1 for an unknown tag.
    // A known user without the attendance flag also ends in -1.
    if (area == nullptr || userInterface <= 0 || area->userInterfaces[userInterface].userInterfaces_attendance == 0) {
        return -1;
    }
    return userInterface;
}

int TrBaseScenario::getLastTagUserIdIfAuth(TagReader &reader)
{
    // Outside authentication mode the last tag is not looked up, even if lastTagSerial still holds
    // one.
    return reader.isAuthenticationMode() ? getLastTagUserIdIfAttended(reader) : -1;
}

// The cameras come from the reader's record; without one no video is requested. The user is
// narrowed to one byte, so -1 for no user is handed on as 255.
void TrBaseScenario::takeLinkedVideo(TagReader &reader, uint32_t videoScenario, int userInterface)
{
    const tagreaders_tbl_t *record = reader.readerRecord();
    if (record == nullptr) {
        return;
    }
    DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler(record->tagReaders_common_firstPriorityCamera,
                                                                  record->tagReaders_common_secondPriorityCamera,
                                                                  videoScenario, static_cast<uint8_t>(userInterface));
}

// Reads lastTagSerial, so in authentication mode it must run before the tag is forgotten. An
// unknown tag is stored as user 99, but still with the authenticated initiator, which tells it
// from a reader outside that mode.
void TrBaseScenario::storeInitiator(TagReader &reader)
{
    if (reader.isAuthenticationMode()) {
        const int user = getTagUserId(reader.lastTagSerial);
        vtldb_setArmDisarmInitiator(user == -1 ? kNoUser : static_cast<uint32_t>(user),
                                    kInitiatorTagReaderAuthenticated);
    } else {
        vtldb_setArmDisarmInitiator(kNoUser, kInitiatorTagReader);
    }
}

// True means that the tag is dealt with and the caller returns result; false means that it still
// has to be validated. Example in authentication mode with a period of 5: the first tag starts the
// block and gives false, and one shown 3 s later gives true with result 0.
bool TrBaseScenario::tagTakenBeforeValidation(TagReader &reader, bool authenticationMode, uint64_t tagSerial,
                                              int &result)
{
    result = 0;
    if (TagReader::isRunning(*reader.tagBlockTimer)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TAG is blocked value[%d]!\n",
                   static_cast<int>(reader.tagBlockTimer->GetInterval()));
        return true;
    }
    if (!authenticationMode) {
        reader.SetTagScenario(tagSerial);
        // Started through the pointer, as SetTagScenario has just chosen the scenario and it need
        // not be this object.
        result = reader.currentScenario != nullptr ? reader.currentScenario->StartScenario(reader) : -1;
        return true;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    // Without a shared area no block is started, and the tag goes on to validation all the same.
    if (area != nullptr && area->panelParameters.panel_efmLq5_tagBlockingPeriod != kNoTagBlocking) {
        StartTagBlockTimeout(reader);
    }
    return false;
}

void TrBaseScenario::sendCmdToDanalock(TagReader &reader, sec_partition p)
{
    // Stored before the request is published, so the initiator is in place when a receiver acts on
    // it.
    storeInitiator(reader);
    const tagreaders_tbl_t *record = reader.readerRecord();
    // Byte 0 is the mode, bytes 4 to 7 the partition in the board's own byte order and byte 8 the
    // linked lock, 0 without a record. The rest stays zero. The receiver reads by these offsets,
    // so they cannot be moved here alone.
    uint8_t request[12] = {};
    request[0] = 0; // unlock
    const uint32_t word = p;
    std::memcpy(request + 4, &word, sizeof word);
    request[8] = record == nullptr ? 0 : record->tagReaders_linkedDanalockForUnlock;
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof request, MOD_NAME,
                                           PERIPHD_TAGREADER_SET_DANALOCK_MODE, TOPIC_DEVICE_MANAGER, request);
    // A failed request is only logged; the caller is not told and nothing is sent again.
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "TR #%d: the door-lock request was not published (%d)", reader.getRfId(), rc);
    }
}

bool TrBaseScenario::SendDisarmMsgCheck(TagReader &reader, sec_partition)
{
    const tagreaders_tbl_t *record = reader.readerRecord();
    // Exit beeps already played are enough even without a record, since that flag is kept in the
    // reader. The partition has no part in the answer.
    return (record != nullptr && record->tagReaders_lq5_enableEntryBeeps != 0) || reader.exitBeepsPlayed;
}

int TrBaseScenario::tagSecurityLevel(uint64_t tagSerial)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const int id = trFindActiveTag(area, tagSerial);
    // The area needs no null test of its own, because trFindActiveTag returns -1 for a null area.
    // Callers take -1 as no level.
    return id < 0 ? -1 : area->userInterfaces[id].userInterfaces_securityLevel;
}
