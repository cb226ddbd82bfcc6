// Delivery reports of the dial manager and the communication-fault state
// per dial sequence: while a sequence is in fault its events are kept (every
// event of the alarm classes in order, the newest of each status class) and
// a TFC event reports the failure; the first ACK re-sends what was kept.
// Reports also drive a few per-event follow-ups and the copies of alarm
// events to the Sigfox manager, the backup channel.
// Everything here runs in the broker callback thread.

#include "board_seams.h"
#include "cellnetd_vtl.h"
#include "db_PanelConfig.h"
#include "db_PanelStatus.h"
#include "db_PartitionInfo.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "shmem.h"
#include "shmem_cellularNetworks.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"
#include "vtllog.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// The longest record MESSENGER_Send2eventHandler takes, as it refuses lengths from
// MESSENGER_MAX_RECORD_LENGTH upwards. Whatever fits a slot can therefore be sent again.
constexpr uint32_t kRecordBuffer = MESSENGER_MAX_RECORD_LENGTH - 1; // 379
// Priority of a refused event that has to be rebuilt from its delivery report, which carries no
// priority of its own.
constexpr uint8_t kRefusedPriority = 5;

// One slot for the newest event of a status class. It counts as filled when the stamp, the buffer
// and the length are all set; the readers test the three together.
struct KeptEvent {
    uint32_t stamp = 0;
    uint16_t command = 0;
    uint8_t priority = 0;
    char code[3] = {};
    std::unique_ptr<uint8_t[]> record;
    uint16_t length = 0;
};

// The com-fault classes by PoseseComFaultClass_e. An event of an alarm class
// (detections, panic, duress, arming, alarm clips) matters to the station
// each on its own, so a fault keeps every one; an event of a status class
// reports a state that its newest event of the class tells.
struct ComFaultClassRow {
    const char *name;
    // Chooses the store used during a fault: true appends the event to an ordered list, false lets
    // it replace the one before it in the slot of its class.
    bool alarm;
};
constexpr ComFaultClassRow kClassRows[] = {
    {"com fault info", false}, {"com fault security", true},    {"com fault technical", false},
    {"com fault alarm", true}, {"com fault video alarm", true},
};
// This checks the number of rows, not their order. Two swapped rows would still compile and would
// change which events survive a fault, so the rows must follow the enum.
static_assert(std::size(kClassRows) == MESSENGER_CLASSES && POSESE_CLASS_VIDEO_ALARM + 1 == MESSENGER_CLASSES,
              "one row per com-fault class");

// Set by the first refused report of a sequence and cleared by the next accepted one. While it is
// set, MESSENGER_EventIntake sends new events of the sequence here instead of to the dialer.
bool comFault[MESSENGER_DIAL_SEQUENCES] = {};
// Set when TFC events have been sent and cleared when a TFC is acknowledged or refused. It keeps
// each further event of a fault from starting another round while an answer is pending.
bool tfcSending[MESSENGER_DIAL_SEQUENCES] = {};
// The state last announced to the Sigfox manager. It starts as false, so a refusal before the
// first ACK announces nothing.
bool sigfoxWorking[MESSENGER_DIAL_SEQUENCES] = {};
// The minute in which a class first failed, 0 when it has not. The TFC event reports the time
// elapsed since then, so later failures must not move the stamp.
uint32_t failureStamp[MESSENGER_DIAL_SEQUENCES][MESSENGER_CLASSES] = {};
KeptEvent kept[MESSENGER_DIAL_SEQUENCES][MESSENGER_CLASSES];

// An event record as the messenger took it.
struct HeldEvent {
    PoseseEvent record{};
    // The used bytes of the record, prefix and text together. This is the length given to the
    // event queue and to the lost-event report.
    uint32_t length = 0;
};

// What the fault state shares with the event thread (the frames it hands to
// the dial manager) and with the stop: one lock over all of it. The broker
// callback is otherwise its only user.
std::recursive_mutex faultMutex;

// Events handed to the dial manager and not yet answered, per sequence, in
// the order they left: a flush that we order drops them at the dial manager,
// so they are kept for the re-send instead.
std::deque<HeldEvent> handedOver[MESSENGER_DIAL_SEQUENCES];
// Events refused by the station or dropped by our flush, in the order they
// were taken; then the events of the alarm classes that came during the
// fault, in the order they came. Both are re-sent in that order (before the
// newest-per-class slots) when the sequence works again: everything refused
// was taken before the fault began. Together bounded by what a full event
// queue can hold.
std::deque<HeldEvent> refusedEvents[MESSENGER_DIAL_SEQUENCES];
std::deque<HeldEvent> faultAlarms[MESSENGER_DIAL_SEQUENCES];
constexpr size_t kKeptInOrderBound = MESSENGER_EVENT_QUEUE_DEPTH;
// Frames the dial manager never answers must not grow the ledger for ever.
constexpr size_t kHandedOverBound = 2 * MESSENGER_EVENT_QUEUE_DEPTH;

// Events are recognised by their complete text, because a delivery report returns the text.
// Comparing the lengths first keeps memcmp inside both buffers.
bool sameText(const HeldEvent &held, const char *text, size_t length)
{
    return held.record.textLength == length && std::memcmp(held.record.text, text, length) == 0;
}

// Takes the first event of the list with this text; false when none.
bool takeByText(std::deque<HeldEvent> &list, const char *text, size_t length, HeldEvent *out)
{
    // The search starts at the oldest entry, so of two events with the same text one report takes
    // the earlier one and the other stays in the list.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (sameText(*it, text, length)) {
            // A null out is for callers that just want the entry gone, such as an ACK for an event
            // kept after a refusal.
            if (out != nullptr) {
                *out = *it;
            }
            list.erase(it);
            return true;
        }
    }
    return false;
}

void keepInOrder(std::deque<HeldEvent> &list, uint32_t sequence, const HeldEvent &held, const char *why,
                 const char *noRoom)
{
    // The two lists of a sequence share one bound, so their sizes are added. With room for all but
    // three taken by refused events, three alarms can still be kept; the fourth is written as
    // lost, and the older events stay.
    if (refusedEvents[sequence].size() + faultAlarms[sequence].size() >= kKeptInOrderBound) {
        MESSENGER_ReportLostEvent(&held.record, held.length, noRoom);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[TFC] keeps %.3s (%s) for [%s]", held.record.text + 22, why,
               MESSENGER_DialSequenceName(sequence));
    list.push_back(held);
}

void keepRefused(uint32_t sequence, const HeldEvent &held, const char *why)
{
    keepInOrder(refusedEvents[sequence], sequence, held, why, "no room to keep it after a refusal");
}

// Sigfox manager commands: dial-sequence state and alarm copies.
enum : uint16_t {
    SIGFOX_SECURITY_FAILING = 13,
    SIGFOX_SECURITY_WORKING = 14,
    SIGFOX_COMFORT_FAILING = 15,
    SIGFOX_COMFORT_WORKING = 16,
    SIGFOX_TEST_FAILING = 17,
    SIGFOX_TEST_WORKING = 18,
    SIGFOX_ALARM = 24,
    SIGFOX_SOS_PANIC = 25,
    SIGFOX_DURESS = 26,
    SIGFOX_TAMPER = 27,
};

// Sends a command without data. A failed publish is logged with the given text and not repeated.
void notifyUpkeepd(uint16_t command, const char *failure)
{
    if (MESSENGER_Publish(TOPIC_UPKEEPD, MOD_NAME, command, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", failure);
    }
}

bool isConfigFileDownloaded(const char *event, size_t length)
{
    // True for a PVH whose data starts with "00". The length is tested before the data is read,
    // since a PVH may end with its header.
    return MESSENGER_isCode(event + 22, "PVH") && length >= POSESE_HEADER_LENGTH + 2 &&
           std::memcmp(event + POSESE_HEADER_LENGTH, "00", 2) == 0;
}

void logEvent(const char *event, size_t length)
{
    // The masking works on a copy, because the original text is still needed unchanged for a
    // re-send and for comparison with later reports.
    std::string copy(event, length);
    MESSENGER_MaskSecretEvent(&copy[0], copy.size());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Posese: %*.*s", static_cast<int>(copy.size()), static_cast<int>(copy.size()),
               copy.c_str());
}

// Called when an event is acknowledged, refused or kept during a fault. For a PNN each of these
// counts as sent, so the network change does not wait for the station to accept it.
void onPoseseSend(const char *code, int /*outcome*/)
{
    if (!MESSENGER_isCode(code, "PNN")) {
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr || shm->noDBParameters._preferredNetworkDisconnectAfterPNN == 0) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Posese PNN was sent. Sends MQTT_LTE_DISCONNECT messages to cellnetd");
    // Both branches differ just in the log text; the same disconnect command follows.
    if (shm->cellular.preferred_network_enabled != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Posese PNN was sent. Sends MQTT_LTE_DISCONNECT message to cellnetd in order to make a new "
                   "connection with the preferred network MCC[%.*s] MNC[%.*s]",
                   static_cast<int>(sizeof shm->cellular.preferred_network_mcc), shm->cellular.preferred_network_mcc,
                   static_cast<int>(sizeof shm->cellular.preferred_network_mnc), shm->cellular.preferred_network_mnc);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Posese PNN was sent. The preferred network is removed, sending MQTT_LTE_DISCONNECT messages to "
                   "cellnetd in order to make a new connection with the default settings");
    }
    // The request is cleared before the command goes out, so it works once. A PNN kept during a
    // fault triggers the disconnect at that moment, and its later ACK finds the value 0 and
    // returns early.
    vtldb_setPreferredNetworkDisconnectAfterPNN(0);
    MESSENGER_Publish(TOPIC_LTE_NET_TOPIC, MOD_NAME, LTE_NET_CMD_DISCONNECT, nullptr, 0);
}

// Three decimal digits; 0 when 256 or more (or not digits).
uint8_t deviceNumber(const char *digits)
{
    uint32_t value = 0;
    // "255" gives 255, while "256" and "12x" give 0, since the result has to fit one byte of the
    // Sigfox message.
    return MESSENGER_ThreeDigits(digits, value) && value < 256 ? static_cast<uint8_t>(value) : 0;
}

// Copies selected alarm events to the Sigfox manager. It is called when the station refused an
// event and when an event arrives during a fault, the two cases in which the normal path has not
// delivered it. The first rule with the code of the event decides, and at most one message is
// sent.
void checkSigFoxAlarm(const char *event, size_t length)
{
    const char *code = event + 22;
    const char *data = event + POSESE_HEADER_LENGTH;
    const uint8_t codeIndex = static_cast<uint8_t>(POSESE_ConvertDeviceTypeToDeviceCode(event + 13));
    const uint8_t armType = static_cast<uint8_t>(event[1]);
    const char status = event[21];
    struct Rule {
        const char *code;
        size_t length; // 0: any
        const char *sizeError, *success, *failure;
        uint16_t command;
    };
    static const Rule kRules[] = {
        {"SRT", 35, "wrong SRT code argument size", "[SRT]send sigfox", "FAILED TO NOTIFY SIGFOX ALARM ENTER (SRT)",
         SIGFOX_ALARM},
        {"UCC", 33, "wrong UCC code argument size", "[UCC] send sigfox", "FAILED TO NOTIFY SIGFOX ALARM RESTORE (UCC)",
         SIGFOX_ALARM},
        {"SRF", 35, "wrong SRF code argument size", "[SRF] send sigfox", "FAILED TO NOTIFY SIGFOX ALARM ENTER (SRF)",
         SIGFOX_ALARM},
        {"IDE", 0, "", "[IDE] send sigfox", "FAILED TO NOTIFY SIGFOX ALARM RESTORE (IDE)", SIGFOX_ALARM},
        {"TTS", 35, "wrong TTS code argument size", "[TTS] send sigfox", "FAILED TO NOTIFY SIGFOX TAMPER",
         SIGFOX_TAMPER},
        {"UDS", 34, "wrong UDS code argument size", "[UDS] send sigfox", "FAILED TO NOTIFY SIGFOX DURESS",
         SIGFOX_DURESS},
        {"UPS", 35, "wrong UPS code argument size", "[UPS] send sigfox", "FAILED TO NOTIFY SIGFOX SOS PANIC",
         SIGFOX_SOS_PANIC},
    };
    for (const Rule &rule : kRules) {
        if (!MESSENGER_isCode(code, rule.code)) {
            continue;
        }
        // An SRT is copied with status 'A' or 'O' alone; with other letters it ends here without a
        // log line.
        if (MESSENGER_isCode(code, "SRT") && status != 'A' && status != 'O') {
            return;
        }
        if (MESSENGER_isCode(code, "IDE") && event[10] != 'S') {
            return;
        }
        // The size must match exactly, because the device number is read below at a fixed place in
        // the data. IDE has length 0 in the table and reads no number.
        if (rule.length != 0 && length != rule.length) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", rule.sizeError);
            return;
        }
        uint8_t bytes[4] = {};
        size_t count = 0;
        if (MESSENGER_isCode(code, "SRT") || MESSENGER_isCode(code, "SRF")) {
            // The third byte tells the alarm messages apart: 0 for SRT and SRF, which are logged
            // as alarm enter, and 1 for UCC and IDE, logged as restore. The digits start one place
            // later in a UCC.
            bytes[0] = deviceNumber(data + 1), bytes[1] = codeIndex, bytes[2] = 0, bytes[3] = armType, count = 4;
        } else if (MESSENGER_isCode(code, "UCC")) {
            bytes[0] = deviceNumber(data + 2), bytes[1] = codeIndex, bytes[2] = 1, bytes[3] = armType, count = 4;
        } else if (MESSENGER_isCode(code, "IDE")) {
            bytes[0] = 0, bytes[1] = codeIndex, bytes[2] = 1, bytes[3] = armType, count = 4;
        } else if (MESSENGER_isCode(code, "TTS")) {
            const uint8_t number = deviceNumber(data + 1);
            // Status and number share one byte: 'D' adds 32 and the number fills the values below
            // it. Device 7 gives 39 with 'D' and 7 otherwise; a number of 32 or more is sent as 0,
            // so it cannot be mistaken for the status.
            bytes[0] = static_cast<uint8_t>((status == 'D' ? 32 : 0) + (number < 32 ? number : 0));
            bytes[1] = codeIndex, bytes[2] = armType, count = 3;
        } else if (MESSENGER_isCode(code, "UDS")) {
            bytes[0] = deviceNumber(data), bytes[1] = codeIndex, bytes[2] = armType, count = 3;
        } else {
            bytes[0] = deviceNumber(data + 1), bytes[1] = codeIndex, bytes[2] = armType, count = 3;
        }
        if (MESSENGER_Publish(TOPIC_SIGFOX_MANAGER_TOPIC, MOD_NAME, rule.command, bytes,
                              static_cast<uint32_t>(count)) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", rule.success);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", rule.failure);
        }
        return;
    }
}

// Announces a dial sequence to the Sigfox manager when its state changes, not on each report.
// After a reset, the reports NACK, ACK, ACK, NACK produce nothing, working, nothing and failing.
void checkSigFoxDialSequenceStatus(uint32_t sequence, bool ack)
{
    // Both tables are indexed by the sequence, in the same order as the names in
    // MESSENGER_DialSequenceName: comfort, security, test.
    static const uint16_t kWorking[] = {SIGFOX_COMFORT_WORKING, SIGFOX_SECURITY_WORKING, SIGFOX_TEST_WORKING};
    static const uint16_t kFailing[] = {SIGFOX_COMFORT_FAILING, SIGFOX_SECURITY_FAILING, SIGFOX_TEST_FAILING};
    if (sequence >= MESSENGER_DIAL_SEQUENCES) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "testSigFoxDialSequenceStatus: Wrong dial sequence (%lld)",
                   static_cast<long long>(sequence));
        return;
    }
    uint16_t command = 0;
    if (ack && !sigfoxWorking[sequence]) {
        sigfoxWorking[sequence] = true;
        command = kWorking[sequence];
    } else if (!ack && sigfoxWorking[sequence]) {
        sigfoxWorking[sequence] = false;
        command = kFailing[sequence];
    } else {
        return;
    }
    if (MESSENGER_Publish(TOPIC_SIGFOX_MANAGER_TOPIC, MOD_NAME, command, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO NOTIFY SIGFOX FOR DIAL SEQUENCE STATUS CHANGE");
    }
}

// Turns the first data letter of a TFC into the class whose failure it reported. Letters without a
// case of their own count as security, and so does the '\0' passed for a TFC without data.
uint32_t tfcClassOf(char letter)
{
    switch (letter) {
    case 'A':
        return POSESE_CLASS_ALARM;
    case 'I':
        return POSESE_CLASS_INFO;
    case 'T':
        return POSESE_CLASS_TECHNICAL;
    case 'V':
        return POSESE_CLASS_VIDEO_ALARM;
    default:
        return POSESE_CLASS_SECURITY;
    }
}

// Marks a class of a sequence as failed and, when a record is given, keeps that event for the
// re-send. With a null record it just sets the stamp, which is how the delivery reports use it.
// The class and the sequence must be in range, since they index the arrays directly.
void tfc_store(uint32_t comFaultClass, uint32_t sequence, const PoseseEvent *record, uint32_t length)
{
    uint32_t &stamp = failureStamp[sequence][comFaultClass];
    // A class that has already failed keeps its first stamp, so the reported duration covers the
    // whole fault.
    if (stamp != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TFC skipping [%s][%s] time = [%d] min", MESSENGER_DialSequenceName(sequence),
                   MESSENGER_ClassName(comFaultClass), static_cast<int>(stamp));
    } else {
        stamp = get_time_in_min();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TFC saving [%s][%s] time = [%d] min", MESSENGER_DialSequenceName(sequence),
                   MESSENGER_ClassName(comFaultClass), static_cast<int>(stamp));
    }
    if (record == nullptr || length == 0 || length > kRecordBuffer) {
        return;
    }
    if (kClassRows[comFaultClass].alarm) {
        HeldEvent held;
        // The copy is limited to the prefix and the longest text, so it stays inside the structure
        // even when the caller passes a larger length.
        held.length = std::min<uint32_t>(length, POSESE_PREFIX_SIZE + POSESE_MAX_TEXT_LENGTH);
        std::memcpy(&held.record, record, held.length);
        keepInOrder(faultAlarms[sequence], sequence, held, "during the fault", "no room to keep it during the fault");
        return;
    }
    KeptEvent &slot = kept[sequence][comFaultClass];
    if (slot.stamp != 0 && slot.record && slot.length != 0) {
        // Only the newest report of a status class is kept through a fault;
        // the older one is written as lost rather than dropped unseen.
        MESSENGER_ReportLostEvent(slot.record.get(), slot.length, "replaced by a newer event of its class");
    }
    // The buffer of the replaced event is used again; a new one is allocated just for the first
    // event of the class in a fault. If that fails, the slot is marked empty, so the re-send skips
    // it.
    if (!slot.record) {
        slot.record.reset(new (std::nothrow) uint8_t[kRecordBuffer]);
        if (!slot.record) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "tfc_store: malloc failed!");
            slot.stamp = 0;
            slot.length = 0;
            return;
        }
    }
    // get_time_in_min starts at 1, so this stamp also marks the slot as filled.
    slot.stamp = get_time_in_min();
    slot.command = MSME_CMD_POSESE_EVENT;
    slot.priority = record->priority;
    std::memcpy(slot.code, record->text + 22, 3);
    std::memcpy(slot.record.get(), record, length);
    slot.length = static_cast<uint16_t>(length);
}

// One TFC event per class that failed; true when at least one was sent.
bool tfc_send(uint32_t sequence)
{
    bool sent = false;
    const uint32_t now = get_time_in_min();
    for (uint32_t c = 0; c < MESSENGER_CLASSES; ++c) {
        const uint32_t stamp = failureStamp[sequence][c];
        if (stamp == 0) {
            continue;
        }
        // The guard prevents the unsigned difference from wrapping to a huge number. A stamp of
        // 100 and a present minute of 130 give 30; longer faults are cut to the maximum a TFC may
        // carry.
        uint32_t minutes = now >= stamp ? now - stamp : 0;
        if (minutes > MESSENGER_TFC_MAX_MINUTES) {
            minutes = MESSENGER_TFC_MAX_MINUTES;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TFC sending [%s][%s] ts[%d] elpstim[%d]", MESSENGER_DialSequenceName(sequence),
                   MESSENGER_ClassName(c), static_cast<int>(stamp), static_cast<int>(minutes));
        MESSENGER_SendTFCEvent(sequence, c, minutes, POSESE_UNSOLICITED_SESSION);
        sent = true;
    }
    if (!sent) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "No TFC message has been sent for dialSequence [%s]",
                   MESSENGER_DialSequenceName(sequence));
    }
    return sent;
}

// Moves what was kept to the event queue and leaves the stores of the sequence empty. The caller
// holds faultMutex and has ended the fault state before. The queue hands out higher priorities
// first, so the order built here holds among events of the same priority.
void resendKept(uint32_t sequence)
{
    // The refused and flushed events first, oldest first, then the alarms
    // that came during the fault, then the newest of each status class.
    std::deque<HeldEvent> inOrder;
    inOrder.swap(refusedEvents[sequence]);
    inOrder.insert(inOrder.end(), faultAlarms[sequence].begin(), faultAlarms[sequence].end());
    faultAlarms[sequence].clear();
    for (const HeldEvent &held : inOrder) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Resends the kept posese (%.3s)", held.record.text + 22);
        // An event the queue does not take is written as lost by this call and is not kept a
        // second time.
        MESSENGER_Send2eventHandler(MESSENGER_MSG_EVENT, &held.record, held.length, held.record.priority);
    }
    for (uint32_t c = 0; c < MESSENGER_CLASSES; ++c) {
        KeptEvent &slot = kept[sequence][c];
        if (slot.stamp != 0 && slot.record && slot.length != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Resends the last stored posese (%c%c%c)", slot.code[0], slot.code[1],
                       slot.code[2]);
            MESSENGER_Send2eventHandler(MESSENGER_MSG_EVENT, slot.record.get(), slot.length, slot.priority);
        }
        // Done for empty slots as well, which frees the buffers until the next fault.
        slot.record.reset();
        slot.stamp = 0;
        slot.length = 0;
    }
}

// Sends a new TLB event for each device whose stored status has not been cleared by an ACK. It is
// built from the battery level of now, not from the one at the first report. 'A' is sent as 0 and
// 'D' as 1.
void resendUnacknowledgedBatteries()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    for (uint32_t id = 0; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s &row = shm->Devices[id];
        const uint8_t state = row.status._msmeTlbAckState;
        if (state == 'A' || state == 'D') {
            MESSENGER_SendTLBEvent(id, row.deviceType, state == 'A' ? 0 : 1, row.status._batteryLevel,
                                   POSESE_UNSOLICITED_SESSION);
        }
    }
}

// Does the follow-up of one accepted event, chosen by its code. Events without a follow-up pass
// through. It runs once per event, so a report that covers several events can trigger several of
// them.
void onAcknowledged(const char *event, size_t length, uint32_t sequence)
{
    const char *code = event + 22;
    onPoseseSend(code, 1);
    if (MESSENGER_isCode(code, "IUS")) {
        vtldb_setlastIUSCountersReset(static_cast<int32_t>(board_time()));
    } else if (MESSENGER_isCode(code, "UPS")) {
        const uint16_t state = FRONTD_INDICATION_PANIC_ON;
        MESSENGER_Publish(TOPIC_FRONTD_TOPIC, MOD_NAME, FRONTD_INDICATION, &state, sizeof state);
        // Stored next to the message for frontd, so the acknowledged panic can also be read from
        // shared memory.
        vtldb_updatePosesePanicAcked(1);
    } else if (MESSENGER_isCode(code, "IMH")) {
        const uint16_t zero[MODEM_STATISTICS_PER_SET] = {};
        vtldb_ModifyModemStatistics(zero, 0);
    } else if (MESSENGER_isCode(code, "TFC")) {
        const uint32_t c = tfcClassOf(length > POSESE_HEADER_LENGTH ? event[POSESE_HEADER_LENGTH] : '\0');
        if (sequence < MESSENGER_DIAL_SEQUENCES) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TFC cleaning [%s][%s] time = [%d] min",
                       MESSENGER_DialSequenceName(sequence), MESSENGER_ClassName(c),
                       static_cast<int>(failureStamp[sequence][c]));
            // Ends the failure of this class alone. Other classes of the sequence keep their
            // stamps and go into the next round of TFC events.
            failureStamp[sequence][c] = 0;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ACK for TFC [%c][%s]: clear TFS sending flag for [%s]",
                       length > POSESE_HEADER_LENGTH ? event[POSESE_HEADER_LENGTH] : '-', MESSENGER_ClassName(c),
                       MESSENGER_DialSequenceName(sequence));
            tfcSending[sequence] = false;
        }
    } else if (MESSENGER_isCode(code, "TLB")) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ACK for TLB event status [%c]", event[21]);
        // The same lookup as at intake, so the ACK reaches the device record in which the status
        // was stored. Writing 0 takes the device out of the re-send after a fault.
        const int device = MESSENGER_TlbDevice(event, length);
        if (device >= 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "clear ack trusted delivery for devIntry=[%d]", device);
            vtldb_updateDeviceStatusMsmeTlbAckState(static_cast<uint32_t>(device), 0);
        }
    } else if (isConfigFileDownloaded(event, length)) {
        notifyUpkeepd(UPKEEPD_JSON_CONFIG_DOWNLOADED, "FAILED TO NOTIFY UPKEEPD THAT JSON CONFIG WAS DOWNLOADED");
    }
}

// true when the event was a refused TFC.
bool onRefused(const char *event, size_t length, uint32_t sequence)
{
    const char *code = event + 22;
    onPoseseSend(code, 2);
    // The station did not take the event, so the backup channel gets its copy now.
    checkSigFoxAlarm(event, length);
    if (MESSENGER_isCode(code, "IUS")) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NACK for IUS");
        notifyUpkeepd(UPKEEPD_IUS_REFUSED, "FAILED TO NOTIFY UPKEEPD THAT IUS POSESE IS NACK");
    } else if (MESSENGER_isCode(code, "TFC")) {
        if (sequence < MESSENGER_DIAL_SEQUENCES) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NACK for TFC: clear TFS sending flag for [%s]",
                       MESSENGER_DialSequenceName(sequence));
            // With the flag cleared, the next event kept in this fault can start a new round of
            // TFC events.
            tfcSending[sequence] = false;
        }
        return true;
    } else if (isConfigFileDownloaded(event, length)) {
        // The notice is the same as on an ACK, so upkeepd hears of the download whether or not the
        // station accepted the event.
        notifyUpkeepd(UPKEEPD_JSON_CONFIG_DOWNLOADED, "FAILED TO NOTIFY UPKEEPD THAT JSON CONFIG WAS DOWNLOADED");
    }
    return false;
}

// The record of an event the station refused, as it came to the messenger
// (what the report does not carry: the priority of the alarm builders, no
// dialer list).
// The date and time of a frame ("000" and the local yymmddHHMM at offset 25)
// as board seconds; 0 when it does not read as one.
uint32_t frameTakenAt(const char *frame, size_t length)
{
    constexpr size_t kDateAt = 25, kDateLength = 13;
    if (length < kDateAt + kDateLength || std::memcmp(frame + kDateAt, "000", 3) != 0) {
        return 0;
    }
    // Five pairs of digits follow the "000": "0002503140926" gives 25, 3, 14, 9 and 26, that is 14
    // March 2025, 09:26 local time.
    int fields[5] = {};
    for (int i = 0; i < 5; ++i) {
        const char *d = frame + kDateAt + 3 + 2 * i;
        // The cast is needed because isdigit is undefined for negative values, and a plain char
        // from a received frame can be negative.
        if (!std::isdigit(static_cast<unsigned char>(d[0])) || !std::isdigit(static_cast<unsigned char>(d[1]))) {
            return 0;
        }
        fields[i] = (d[0] - '0') * 10 + (d[1] - '0');
    }
    struct tm local {};
    // struct tm counts years from 1900 and months from 0, so year 25 becomes 125 and month 3
    // becomes 2.
    local.tm_year = 100 + fields[0];
    local.tm_mon = fields[1] - 1;
    local.tm_mday = fields[2];
    local.tm_hour = fields[3];
    local.tm_min = fields[4];
    // A negative value lets mktime decide whether daylight saving time applied, as the frame does
    // not say.
    local.tm_isdst = -1;
    const time_t at = mktime(&local);
    return at > 0 && at <= static_cast<time_t>(UINT32_MAX) ? static_cast<uint32_t>(at) : 0;
}

// A refused event we no longer follow keeps the time its frame carried.
PoseseEvent refusedRecord(const MessengerDeliveryReport &head, const char *text, size_t length, uint32_t takenAt)
{
    PoseseEvent record{};
    record.takenAt = takenAt;
    record.dialSequence = head.dialSequence;
    record.comFaultClass = head.comFaultClass;
    record.priority = kRefusedPriority;
    record.session = static_cast<uint16_t>(head.session);
    // The length is limited before the copy, because the text comes from a report whose events may
    // be longer than a record can hold.
    record.textLength = static_cast<uint16_t>(std::min<size_t>(length, POSESE_MAX_TEXT_LENGTH));
    std::memcpy(record.text, text, record.textLength);
    return record;
}

} // namespace

const char *MESSENGER_DialSequenceName(uint32_t sequence)
{
    static const char *const kNames[] = {"comfort", "security", "test"};
    // An unknown number gives a text and not a null pointer, so callers can pass the result
    // straight to %s.
    return sequence < MESSENGER_DIAL_SEQUENCES ? kNames[sequence] : "unknown error";
}

const char *MESSENGER_ClassName(uint32_t comFaultClass)
{
    return comFaultClass < MESSENGER_CLASSES ? kClassRows[comFaultClass].name : "unknown error";
}

uint32_t get_time_in_min()
{
    struct timespec now {};
    board_clockMonotonic(&now);
    // Adding one keeps 0 free as the mark for no stamp: the first 59 seconds of the clock give 1,
    // second 60 gives 2. Differences between two values are not affected.
    return static_cast<uint32_t>(now.tv_sec / 60) + 1;
}

// False for a sequence that is out of range, tested before the array is read.
bool MESSENGER_isComFault(uint32_t dialSequence)
{
    return dialSequence < MESSENGER_DIAL_SEQUENCES && comFault[dialSequence];
}

void MESSENGER_FlushQueue(uint32_t dialSequence)
{
    const uint8_t sequence = static_cast<uint8_t>(dialSequence);
    if (MESSENGER_Publish(TOPIC_DIAL_MANAGER, MESSENGER_SENDER_DIAL_MANAGER, DIAL_MANAGER_CMD_FLUSH, &sequence, 1) !=
        0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send posese event to dial manager");
    }
}

// Puts the fault state back to its start values. Kept events are dropped without a report;
// MESSENGER_ReportKeptAsLost is the way to empty the stores with one.
void MESSENGER_resetFaultState()
{
    std::lock_guard<std::recursive_mutex> lock(faultMutex);
    for (uint32_t s = 0; s < MESSENGER_DIAL_SEQUENCES; ++s) {
        comFault[s] = tfcSending[s] = sigfoxWorking[s] = false;
        handedOver[s].clear();
        refusedEvents[s].clear();
        faultAlarms[s].clear();
        for (uint32_t c = 0; c < MESSENGER_CLASSES; ++c) {
            failureStamp[s][c] = 0;
            kept[s][c] = KeptEvent{};
        }
    }
}

// Records an event given to the dial manager, so that a refusal or a flush can bring it back with
// its original priority. The oldest entry is given up when the list is full. Records with a bad
// sequence or text length are not followed, since both values are used as they are below.
void MESSENGER_NoteHandedOver(const PoseseEvent &record)
{
    if (record.dialSequence >= MESSENGER_DIAL_SEQUENCES || record.textLength > POSESE_MAX_TEXT_LENGTH) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(faultMutex);
    std::deque<HeldEvent> &list = handedOver[record.dialSequence];
    if (list.size() >= kHandedOverBound) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "No delivery report for %.3s: no longer followed",
                   list.front().record.text + 22);
        list.pop_front();
    }
    HeldEvent held;
    held.record = record;
    held.length = POSESE_PREFIX_SIZE + record.textLength;
    list.push_back(held);
}

void MESSENGER_ForgetHandedOver(const PoseseEvent &record)
{
    if (record.dialSequence >= MESSENGER_DIAL_SEQUENCES) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(faultMutex);
    std::deque<HeldEvent> &list = handedOver[record.dialSequence];
    // Searches from the newest entry backwards, unlike takeByText: of several events with the same
    // text, the one noted last is taken back.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (sameText(*it, record.text, record.textLength)) {
            // A reverse iterator refers to the element before its base. Stepping one further and
            // taking the base gives the forward iterator of the element found, which erase needs.
            list.erase(std::next(it).base());
            return;
        }
    }
}

// Writes the kept events of all sequences as lost, empties the stores and returns their number for
// the summary at the stop. A second call without new events returns 0.
size_t MESSENGER_ReportKeptAsLost(const char *why)
{
    std::lock_guard<std::recursive_mutex> lock(faultMutex);
    size_t count = 0;
    for (uint32_t s = 0; s < MESSENGER_DIAL_SEQUENCES; ++s) {
        for (std::deque<HeldEvent> *list : {&refusedEvents[s], &faultAlarms[s]}) {
            for (const HeldEvent &held : *list) {
                MESSENGER_ReportLostEvent(&held.record, held.length, why);
                ++count;
            }
            list->clear();
        }
        for (uint32_t c = 0; c < MESSENGER_CLASSES; ++c) {
            KeptEvent &slot = kept[s][c];
            if (slot.stamp != 0 && slot.record && slot.length != 0) {
                MESSENGER_ReportLostEvent(slot.record.get(), slot.length, why);
                ++count;
            }
            kept[s][c] = KeptEvent{};
        }
    }
    return count;
}

// Takes a new event of a sequence in fault. A TFC goes on to the dialer, since its ACK is what
// ends the fault; other events are stored, copied to the backup channel where a rule applies, and
// may start a round of TFC events.
void MESSENGER_HandleEventDuringFault(const PoseseEvent &record, uint32_t length)
{
    std::lock_guard<std::recursive_mutex> lock(faultMutex);
    const char *code = record.text + 22;
    const uint32_t sequence = record.dialSequence;
    if (MESSENGER_isCode(code, "TFC")) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[TFC stored] delivering TFC restore event via [%s]",
                   MESSENGER_DialSequenceName(sequence));
        MESSENGER_Send2eventHandler(MESSENGER_MSG_EVENT, &record, length, record.priority);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[TFC [%s] stored] update time stamp for [%s]",
               MESSENGER_ClassName(record.comFaultClass), MESSENGER_DialSequenceName(sequence));
    // Must come before tfc_send below: it sets the stamp of the class, and a class without a stamp
    // gets no TFC.
    tfc_store(record.comFaultClass, sequence, &record, length);
    if (isConfigFileDownloaded(record.text, record.textLength)) {
        notifyUpkeepd(UPKEEPD_JSON_CONFIG_DOWNLOADED, "FAILED TO NOTIFY UPKEEPD THAT JSON CONFIG WAS DOWNLOADED");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "send Sigfox in case of specific event");
    checkSigFoxAlarm(record.text, record.textLength);
    logEvent(record.text, record.textLength);
    onPoseseSend(code, 3);
    if (tfcSending[sequence]) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[TFC [%s][%d] stored don't send tfc restore. in progress one...",
                   MESSENGER_DialSequenceName(sequence), static_cast<int>(sequence));
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[TFC [%s] stored] attempt to send tfc restore",
               MESSENGER_DialSequenceName(sequence));
    // The flag is set only when a TFC was really sent. Otherwise no answer would come to clear it,
    // and later events would wait in vain.
    if (tfc_send(sequence)) {
        tfcSending[sequence] = true;
    }
}

// Handles the answer to one frame in two steps: first the events inside it one by one, then the
// state of the whole sequence. The command table demands at least the size of the header, so the
// copy below needs no check of its own.
void MESSENGER_HandleDeliveryReport(const uint8_t *data, uint32_t length)
{
    MessengerDeliveryReport head{};
    std::memcpy(&head, data, sizeof head);
    std::lock_guard<std::recursive_mutex> lock(faultMutex);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RECEIVED MESSAGE DELIVERY REPORT");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Message ack info: sessionId        [%d]", static_cast<int>(head.session));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Message ack info: dialSequence     [%d]", static_cast<int>(head.dialSequence));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Message ack info: contentLength    [%d]", static_cast<int>(head.contentLength));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Message ack info: ack              [%d]", static_cast<int>(head.ack));
    // Taken from the received length and not from the length field of the report, which is
    // compared at the end and just logged when it differs.
    size_t contentLength = length > sizeof head ? length - sizeof head : 0;
    if (contentLength > MESSENGER_REPORT_MAX_CONTENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "ABSOLUTE_MAX_MSG_LEN!");
        contentLength = MESSENGER_REPORT_MAX_CONTENT - 1;
    }
    char content[MESSENGER_REPORT_MAX_CONTENT + 1] = {};
    std::memcpy(content, data + sizeof head, contentLength);
    // The field holds 0 for an accepted frame; other values mean refused.
    const bool ack = head.ack == 0;
    const uint32_t sequence = head.dialSequence;
    const bool known = sequence < MESSENGER_DIAL_SEQUENCES;
    bool tfcRefusal = false;
    size_t keptNow = 0; // refused events kept by this report

    PoseseEventWalker walker(content, contentLength);
    size_t start = 0, end = 0;
    while (walker.next(start, end)) {
        const char *event = content + start;
        const size_t eventLength = end - start;
        // The record as it was handed over (priority, dialer list), when we
        // still follow it.
        HeldEvent held;
        // An answered event leaves the ledger whether it was accepted or refused, so a later flush
        // does not bring it back. When it is found, held receives the original record.
        const bool followed = known && takeByText(handedOver[sequence], event, eventLength, &held);
        if (ack) {
            onAcknowledged(event, eventLength, sequence);
            // Delivered after all: not to be sent a second time.
            if (!followed && known) {
                takeByText(refusedEvents[sequence], event, eventLength, nullptr);
            }
        } else if (onRefused(event, eventLength, sequence)) {
            tfcRefusal = true; // a TFC is built anew, never re-sent
        } else if (known) {
            bool keep = true;
            if (!followed) {
                // The time is read from the start of the whole content, so rebuilt events of one
                // frame get the same time.
                held.record = refusedRecord(head, event, eventLength, frameTakenAt(content, contentLength));
                held.length = POSESE_PREFIX_SIZE + held.record.textLength;
                // A report of a frame we no longer follow: the same refusal
                // heard twice keeps one copy.
                for (const HeldEvent &h : refusedEvents[sequence]) {
                    keep = keep && !sameText(h, event, eventLength);
                }
            }
            // Stamps the class of the event itself, since a frame can carry events of several
            // classes. A class outside the table is folded back into it: 7 becomes 7 % 5 = 2, so
            // the arrays are not read past their end.
            tfc_store(held.record.comFaultClass < MESSENGER_CLASSES ? held.record.comFaultClass
                                                                    : head.comFaultClass % MESSENGER_CLASSES,
                      sequence, nullptr, 0);
            if (keep) {
                keepRefused(sequence, held, "refused");
                ++keptNow;
            }
        }
        logEvent(event, eventLength);
        char text[96];
        std::snprintf(text, sizeof text, "POSESE: CodeIdentity [%.*s] EventStatus [ %s ]", 3, event + 22,
                      ack ? "ACK" : "NACK");
        limited_log_system_event(5, 4, text);
    }

    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "check if there is need to send sigfox com fault event");
    // Called before the check for a known sequence, as it tests the range itself.
    checkSigFoxDialSequenceStatus(sequence, ack);
    if (!known) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "wrong dial sequence");
    } else if (!ack) {
        // A refused TFC stamps nothing: it reports the failure of other events and is not a
        // failure of its own class.
        if (!tfcRefusal && head.comFaultClass < MESSENGER_CLASSES) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[TFC storing time stamp [%s][%s] ", MESSENGER_DialSequenceName(sequence),
                       MESSENGER_ClassName(head.comFaultClass));
            tfc_store(head.comFaultClass, sequence, nullptr, 0);
        }
        // The flush belongs to the start of a fault. Later refusals during the same fault skip it
        // and just add to what is kept.
        if (!comFault[sequence]) {
            MESSENGER_FlushQueue(sequence);
            comFault[sequence] = true;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[TFC set state [%d] flush history events for [%s]",
                       static_cast<int>(sequence), MESSENGER_DialSequenceName(sequence));
            // The flush drops every frame the dial manager still holds of the
            // sequence: what we handed over and is not answered comes back.
            std::deque<HeldEvent> flushed;
            // The list is emptied in one step and its events join those refused by this report.
            // With A, B and C handed over and A refused, A is kept in the loop above and B and C
            // follow here: keptNow is 3 and the re-send order is A, B, C.
            flushed.swap(handedOver[sequence]);
            for (const HeldEvent &h : flushed) {
                if (MESSENGER_isCode(h.record.text + 22, "TFC")) {
                    continue; // rebuilt by the recovery
                }
                // If the station accepted the frame after all, its late ACK finds the event in
                // this list and removes it, so it is not sent twice.
                keepRefused(sequence, h, "flushed");
                ++keptNow;
            }
        }
        // The recovery starts now: its TFC's ACK re-sends what was kept.
        if (keptNow != 0 && !tfcSending[sequence] && tfc_send(sequence)) {
            tfcSending[sequence] = true;
        }
    } else if (comFault[sequence]) {
        // Cleared before the re-send, so events that come in from now on go straight to the queue
        // again.
        comFault[sequence] = false;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[TFC state [%d][%s] communication restored", static_cast<int>(sequence),
                   MESSENGER_DialSequenceName(sequence));
        // The comfort sequence alone triggers the new battery reports; for the other sequences
        // just the kept events are sent.
        if (sequence == POSESE_DIAL_COMFORT) {
            resendUnacknowledgedBatteries();
        }
        resendKept(sequence);
    }
    if (length != head.contentLength + sizeof head) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Length mismatch detected!");
    }
}
