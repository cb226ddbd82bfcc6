// The event thread: takes the event queue in priority order, stamps each
// event with its time status, drops what the communication method forbids,
// groups events of one destination into frames of at most 108 characters,
// and owns the communication method (NTS, ITS for two hours, CCS).

#include "board_seams.h"
#include "db_PanelConfig.h"
#include "db_PanelStatus.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "shmem.h"
#include "upkeepd_vtl.h"
#include "utils_ctimer_vtl.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_crypto.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace messenger_internal {
extern std::atomic<bool> stopping;
}

namespace {

// The largest number that fits the six digits of the time status field. Counting on from it wraps
// to 1.
constexpr uint32_t kTimeStatusMax = 999999;
constexpr time_t kTimeStatusWindow = 60;
constexpr size_t kTimeStatusRows = 16;
constexpr long kGroupTimerMs = 100;
constexpr auto kPause = std::chrono::milliseconds(105);
constexpr auto kRtcPoll = std::chrono::milliseconds(100);
// 1200 polls of 100 ms each, so waitForClock gives up after about 120 seconds.
constexpr uint32_t kRtcPolls = 1200;
constexpr int kSystemEventComm = 20;

// An event code with the time status it went out with. The code takes three characters, and the
// fourth stays 0 as the terminator that the trace output needs.
struct TimeStatusRow {
    char code[4];
    time_t stamp;
    uint32_t timeStatus;
};

// Event thread only.
MessengerAccGroup g_accEventsGroup{};
MessengerGroupKey groupKey{};
PoseseEvent lastEvent{};
bool haveLastEvent = false;
// Written at intake (broker callback) and, for a record that did not pass
// it, by the event thread.
std::mutex timeStatusMutex;
TimeStatusRow timeStatusTable[kTimeStatusRows]{};
size_t timeStatusRows = 0;

// The timer owners just post a message to the event queue. The group and the communication method
// are thus changed by the event thread, and the group needs no lock.
struct GroupTimerOwner {
    void OnTimeOut(void *) { MESSENGER_GroupTimerExpired(); }
};
struct ItsTimerOwner {
    void OnTimeOut(void *) { MESSENGER_ItsTimerExpired(); }
};
GroupTimerOwner groupOwner;
ItsTimerOwner itsOwner;
std::unique_ptr<CTimer<GroupTimerOwner>> groupTimer;
std::unique_ptr<CTimer<ItsTimerOwner>> itsTimer;

// The fields that every event of a frame must share, because the frame leaves with one head made
// from them. Priority is not among them, so events of different priority can travel together.
MessengerGroupKey keyOf(const PoseseEvent &record)
{
    MessengerGroupKey key{};
    key.dialSequence = record.dialSequence;
    key.comFaultClass = record.comFaultClass;
    key.session = record.session;
    std::memcpy(key.dialerList, record.dialerList, sizeof key.dialerList);
    return key;
}

bool sameKey(const MessengerGroupKey &a, const MessengerGroupKey &b)
{
    return a.dialSequence == b.dialSequence && a.comFaultClass == b.comFaultClass && a.session == b.session &&
           std::memcmp(a.dialerList, b.dialerList, sizeof a.dialerList) == 0;
}

void startItsTimer()
{
    if (itsTimer) {
        itsTimer->Start(static_cast<long>(MESSENGER_ITS_SECONDS) * 1000);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "ITS Timer is now set, will expire in %d seconds", MESSENGER_ITS_SECONDS);
}

// Run once as the event thread starts. When ITS is in force, the timer is started for its full
// period again, because no elapsed time is read back.
void initCommunicationMethod()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    const uint8_t method = shm->panelParameters.panel_config_communicationMethod;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Current communication method is %s", MESSENGER_CommMethodName(method));
    if (method == MESSENGER_COMM_METHOD_ITS) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Will revert to %s when ITS Timer is expired",
                   MESSENGER_CommMethodName(shm->controlPanelStatus.communicationMethodRevert));
        startItsTimer();
    }
}

// Giving up does not stop the thread: events then leave without a set clock, and handleEvent gives
// them a time status but no time of taking.
void waitForClock()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "[POSESE] waiting for RTC");
    uint32_t polls = 0;
    while (!_RTC_is_synched() && !messenger_internal::stopping) {
        if (++polls > kRtcPolls) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "[POSESE] RTC out of sync. giving up ...");
            break;
        }
        // Real time: the clock is set by another program while we wait.
        std::this_thread::sleep_for(kRtcPoll);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "[POSESE] RTC updated starting sending events ...");
}

// Under NTS only the method report passes. false: drop.
bool checkCommunicationMethodNTS(const char *code)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Without shared memory the method is unknown, and the event is dropped as if it were
    // forbidden.
    if (shm == nullptr) {
        return false;
    }
    if (shm->panelParameters.panel_config_communicationMethod == MESSENGER_COMM_METHOD_NTS &&
        !MESSENGER_isCode(code, "ISC")) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Communication is disable, during NTS Method, Blocked Posese %.3s", code);
        return false;
    }
    return true;
}

// The header's time status made distinct from that of an equal event within
// a minute of at (the time of the event's taking).
void distinctTimeStatus(PoseseEvent &record, time_t at)
{
    // The header has fixed positions: the six digits of the time status start at 3 and the
    // three-letter code at 22. Callers must hold a full header, as handleEvent checks before it
    // gets here.
    const char *code = record.text + 22;
    const uint32_t timeStatus = MESSENGER_updateTimeStatusTable(code, decstr2int(record.text + 3, 6), at);
    POSESE_ConvertTimeStatus(timeStatus, record.text + 3);
}

// The time status as of now, for an event that carries no time.
void writeTimeStatus(PoseseEvent &record, time_t now)
{
    POSESE_ConvertTimeStatus(getPanelArmChangedTimeValue(record.text + 22), record.text + 3);
    distinctTimeStatus(record, now);
}

// A frame carries one date and time: that of its events' taking, to its
// minute. Events kept through an outage come back together, so one taken in
// another minute starts a frame of its own. An event without a time (the
// clock never got set) and one with its own never share a frame: neither
// may leave with the other's date.
bool sameFrameMinute(const PoseseEvent &record)
{
    if (g_accEventsGroup.count == 0) {
        return true;
    }
    // Comparing with the first event is enough, since each later one was let in by the same
    // comparison.
    const uint32_t group = g_accEventsGroup.events[0].takenAt;
    const uint32_t event = MESSENGER_TakenAt(record);
    if (group == 0 || event == 0) {
        return group == event;
    }
    // Whole minutes are compared, not the distance: 120 and 179 both give 2 and share a frame,
    // while 179 and 180 give 2 and 3 and do not, though one second apart.
    return group / 60 == event / 60;
}

void flushGroup()
{
    // The frame is built behind DIAL_MANAGER_HEAD_SIZE bytes left free for the head, so that head
    // and frame go out in one buffer.
    uint8_t message[DIAL_MANAGER_HEAD_SIZE + POSESA_MAX_FRAME] = {};
    // The events as records, for the ledger of what the dial manager holds
    // (building the frame empties the group).
    std::vector<PoseseEvent> records;
    for (uint16_t i = 0; i < g_accEventsGroup.count; ++i) {
        const MessengerEventText &event = g_accEventsGroup.events[i];
        PoseseEvent r{};
        r.dialSequence = groupKey.dialSequence;
        r.comFaultClass = groupKey.comFaultClass;
        r.priority = event.priority;
        r.session = groupKey.session;
        std::memcpy(r.dialerList, groupKey.dialerList, sizeof r.dialerList);
        r.textLength = static_cast<uint16_t>(std::min<size_t>(event.length, POSESE_MAX_TEXT_LENGTH));
        std::memcpy(r.text, event.text, r.textLength);
        r.takenAt = event.takenAt;
        records.push_back(r);
    }
    const uint32_t frameLength = MESSENGER_BuildPosesa(reinterpret_cast<char *>(message + DIAL_MANAGER_HEAD_SIZE),
                                                       POSESA_MAX_FRAME, g_accEventsGroup, groupKey.session);
    // Cleared before the early return too, so the next group starts with its full room whether or
    // not a frame came out.
    g_accEventsGroup.totalLength = 0;
    if (frameLength == 0) {
        return;
    }
    PoseseEvent head{};
    head.dialSequence = groupKey.dialSequence;
    head.comFaultClass = groupKey.comFaultClass;
    head.session = groupKey.session;
    std::memcpy(head.dialerList, groupKey.dialerList, sizeof head.dialerList);
    // Noted before it leaves: the dial manager's report can come back before
    // the publish returns.
    for (const PoseseEvent &r : records) {
        MESSENGER_NoteHandedOver(r);
    }
    // A frame that could not be sent will bring no report from the dial manager, so its events are
    // taken out of the ledger again.
    if (!MESSENGER_SendPoseseMessageToDialManager(message, frameLength, &head)) {
        for (const PoseseEvent &r : records) {
            MESSENGER_ForgetHandedOver(r);
        }
    }
}

// Expects that the caller has already made room and set groupKey. An event refused here is logged
// and leaves the group as it was.
void addToGroup(const PoseseEvent &record)
{
    if (record.textLength >= MESSENGER_MAX_RECORD_LENGTH) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Event length exceeds maximum");
        return;
    }
    if (g_accEventsGroup.count >= MESSENGER_GROUP_EVENTS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Number of accomulated events exceeds maximum");
        return;
    }
    MessengerEventText &slot = g_accEventsGroup.events[g_accEventsGroup.count++];
    std::memcpy(slot.text, record.text, record.textLength);
    slot.length = record.textLength;
    slot.priority = record.priority;
    slot.takenAt = MESSENGER_TakenAt(record);
    // One character more than the text is counted for each event, as in the size check in
    // handleEvent: texts of 40 and 50 characters make 41 + 51 = 92. The two sums must stay alike.
    g_accEventsGroup.totalLength = static_cast<uint16_t>(g_accEventsGroup.totalLength + record.textLength + 1);
}

// Checks one queued record, sees to its time, and adds it to the group, sending the collected
// group first if the event does not fit with it.
void handleEvent(const uint8_t *data, size_t length)
{
    PoseseEvent record{};
    // Copies no more than either side holds. The record starts zeroed, so a short message leaves
    // zeros behind it for the checks below to judge.
    std::memcpy(&record, data, std::min(length, sizeof record));
    // The lengths must hold three ways: the message covers prefix and header, the stated text
    // length lies between header and maximum, and that text was really received. The fixed offsets
    // into the text used below rely on this.
    if (length < POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH || record.textLength < POSESE_HEADER_LENGTH ||
        record.textLength > POSESE_MAX_TEXT_LENGTH ||
        POSESE_PREFIX_SIZE + static_cast<size_t>(record.textLength) > length) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad arguments");
        return;
    }
    const char *code = record.text + 22;
    if (MESSENGER_TakenAt(record) == 0) {
        // Taken before the clock was set (or not through intake): its time
        // is that of this taking, once there is one.
        const time_t now = board_time();
        if (vtlutils_isSynchedTime(now)) {
            MESSENGER_StampTaken(record, now);
        } else {
            writeTimeStatus(record, now);
        }
    }

    if (checkCommunicationMethodNTS(code)) {
        const MessengerGroupKey key = keyOf(record);
        // An empty group takes over the event's key. Otherwise the key of the last frame would
        // differ from it and cause a flush with nothing to send.
        if (g_accEventsGroup.count == 0) {
            groupKey = key;
        }
        // Started for each event that passes, so a group not filled up by later events still
        // leaves. Without a timer it would stay until an event that does not fit pushes it out.
        if (groupTimer) {
            groupTimer->Start(kGroupTimerMs);
        }
        if (!sameKey(key, groupKey) || !sameFrameMinute(record) ||
            g_accEventsGroup.totalLength + record.textLength + 1u > MESSENGER_MAX_GROUP_TEXT) {
            // The order matters: flushGroup addresses the frame by groupKey, so the old key must
            // stay in place until the collected events have left.
            flushGroup();
            groupKey = key;
            g_accEventsGroup.totalLength = 0;
        }
        addToGroup(record);
    }
    lastEvent = record;
    haveLastEvent = true;
}

// The timer's message waits in the queue like others, so the group it was started for may have
// left already. It then flushes what has been collected since, which merely sends that frame
// sooner.
void handleFlush()
{
    if (!haveLastEvent) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "pMessengerEvent is NULL !");
        return;
    }
    lastEvent.dialSequence = groupKey.dialSequence;
    lastEvent.comFaultClass = groupKey.comFaultClass;
    lastEvent.session = groupKey.session;
    std::memcpy(lastEvent.dialerList, groupKey.dialerList, sizeof groupKey.dialerList);
    flushGroup();
}

// A failed publish is logged and nothing more: the new method is already in force and is not taken
// back.
void notifyUpkeepdMethod(uint8_t method)
{
    // The record's sender field keeps 7 characters ("messeng").
    if (MESSENGER_Publish(TOPIC_UPKEEPD, MESSENGER_SENDER_REQUEST, UPKEEPD_COMM_METHOD_CHANGED, &method, 1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send event to upkeepd");
    }
}

// Uniform 0..9999 from the system's random source (rejection keeps it even).
bool installationCode(uint16_t &code)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[2];
        if (vtlutils_rand_bytes(bytes, sizeof bytes) != 0) {
            return false;
        }
        const uint32_t value = (static_cast<uint32_t>(bytes[0]) << 8) | bytes[1];
        // Two bytes give 0 to 65535. Below 60000 each remainder occurs exactly six times, while
        // the values above would favour the low codes and are drawn again. For example 12345 gives
        // code 2345, and 60000 is rejected.
        if (value < 60000) {
            code = static_cast<uint16_t>(value % 10000);
            return true;
        }
    }
    // Sixteen rejected draws in a row, each with a chance of about 8 percent. As with a failing
    // random source, code is left untouched.
    return false;
}

} // namespace

void MESSENGER_StampTaken(PoseseEvent &record, time_t now)
{
    POSESE_StampEvent(&record, now);
    // Works on the digits already in the text, so it has to follow the stamping.
    distinctTimeStatus(record, now);
}

void MESSENGER_StampAtIntake(PoseseEvent &record, time_t now, bool clockSet)
{
    if (POSESE_HasStamp(&record)) {
        // The table is asked with the event's own time, not now: an event kept for long is
        // compared with those of its own minute.
        distinctTimeStatus(record, static_cast<time_t>(MESSENGER_TakenAt(record)));
        return;
    }
    // A word that is no set clock's time is no time at all: the event must
    // not leave with it.
    record.takenAt = 0;
    // With the clock not yet set, takenAt stays 0, which tells handleEvent to stamp the event when
    // it takes it from the queue.
    if (clockSet) {
        MESSENGER_StampTaken(record, now);
    }
}

// Returns timeStatus, raised as far as needed to differ from those given to the same code within
// the window, and records the result. Codes other than these four are returned unchanged and leave
// no row.
uint32_t MESSENGER_updateTimeStatusTable(const char *code, uint32_t timeStatus, time_t now)
{
    if (!(MESSENGER_isCode(code, "UCU") || MESSENGER_isCode(code, "IAE") || MESSENGER_isCode(code, "IDE") ||
          MESSENGER_isCode(code, "USM"))) {
        VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "No need to update TIME STATUS Table");
        return timeStatus;
    }
    std::lock_guard<std::mutex> lock(timeStatusMutex);
    size_t kept = 0;
    // Drops rows 60 seconds old or older by moving the others forward. kept never passes i, so no
    // row is overwritten before it is read.
    for (size_t i = 0; i < timeStatusRows; ++i) {
        if (now - timeStatusTable[i].stamp < kTimeStatusWindow) {
            timeStatusTable[kept++] = timeStatusTable[i];
        }
    }
    timeStatusRows = kept;
    for (size_t i = 0; i < timeStatusRows;) {
        if (MESSENGER_isCode(timeStatusTable[i].code, code) && timeStatusTable[i].timeStatus == timeStatus) {
            timeStatus = timeStatus >= kTimeStatusMax ? 1 : timeStatus + 1;
            // The raised number may equal a row already passed, so the search starts over. With
            // rows 101 and 100 for one code, an incoming 100 meets the second row and becomes 101,
            // then meets the first and becomes 102.
            i = 0;
            continue;
        }
        ++i;
    }
    TimeStatusRow row{};
    std::memcpy(row.code, code, 3);
    row.stamp = now;
    row.timeStatus = timeStatus;
    if (timeStatusRows < kTimeStatusRows) {
        timeStatusTable[timeStatusRows++] = row;
    } else {
        // A full table gives up its oldest row: sorting by stamp brings that one to index 0, where
        // the new row replaces it.
        std::sort(timeStatusTable, timeStatusTable + timeStatusRows,
                  [](const TimeStatusRow &a, const TimeStatusRow &b) { return a.stamp < b.stamp; });
        timeStatusTable[0] = row;
    }
    for (size_t i = 0; i < timeStatusRows; ++i) {
        VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "EventId: %s, Timestamp: %ld, DeltaTime: %u \n", timeStatusTable[i].code,
                   static_cast<long>(timeStatusTable[i].stamp), static_cast<unsigned>(timeStatusTable[i].timeStatus));
    }
    return timeStatus;
}

void MESSENGER_resetTimeStatusTable()
{
    std::lock_guard<std::mutex> lock(timeStatusMutex);
    timeStatusRows = 0;
}

// Hands each event still in the group to MESSENGER_ReportLostEvent and returns how many there
// were. The records carry just the text and its length, not the group's key. The group is emptied,
// so a second call returns 0.
size_t MESSENGER_ReportGroupAsLost(const char *why)
{
    size_t count = 0;
    for (uint16_t i = 0; i < g_accEventsGroup.count; ++i) {
        const MessengerEventText &event = g_accEventsGroup.events[i];
        PoseseEvent r{};
        r.textLength = static_cast<uint16_t>(std::min<size_t>(event.length, POSESE_MAX_TEXT_LENGTH));
        std::memcpy(r.text, event.text, r.textLength);
        MESSENGER_ReportLostEvent(&r, POSESE_PREFIX_SIZE + r.textLength, why);
        ++count;
    }
    g_accEventsGroup = MessengerAccGroup{};
    return count;
}

void MESSENGER_resetEventThreadState()
{
    g_accEventsGroup = MessengerAccGroup{};
    groupKey = MessengerGroupKey{};
    haveLastEvent = false;
    MESSENGER_resetTimeStatusTable();
}

// Saves the new method, sends the events that report it and tells upkeepd. False means an unknown
// method, no shared memory or, for CCS and NTS, a failed save, and in these cases upkeepd is not
// told.
bool changeCommunicationMethod(uint8_t method)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return false;
    }
    const uint8_t current = shm->panelParameters.panel_config_communicationMethod;
    // Asking for the method in force just reports it again. Nothing is saved, and a running ITS
    // period is not started anew.
    if (method == current) {
        MESSENGER_SendISCEvent(POSESE_UNSOLICITED_SESSION);
        return true;
    }
    switch (method) {
    case MESSENGER_COMM_METHOD_ITS: {
        uint16_t code = 0;
        if (installationCode(code)) {
            vtldb_ModifyInstallationRandomCode(code);
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "A new installation code was generated");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No random source: the installation code was not renewed");
        }
        // The method to go back to is the one read before the change.
        // handleCommunicationMethodITSTimeout takes it from shared memory when the period ends.
        if (vtldb_updateCommMethodRevert(current) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to save old Communication Method");
        }
        if (vtldb_updateCommMethod(MESSENGER_COMM_METHOD_ITS) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to save new Communication Method");
        }
        MESSENGER_SendICPEvent(POSESE_UNSOLICITED_SESSION);
        MESSENGER_SendISCEvent(POSESE_UNSOLICITED_SESSION);
        LOG_system_event(kSystemEventComm, "COMM: State [ ITS ]");
        startItsTimer();
        break;
    }
    case MESSENGER_COMM_METHOD_CCS:
    case MESSENGER_COMM_METHOD_NTS:
        // CCS and NTS are not limited in time, so the method to go back to is set to the new
        // method itself.
        if (vtldb_updateCommMethodRevert(method) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to save old Communication Method");
            return false;
        }
        if (vtldb_updateCommMethod(method) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to save new Communication Method");
            return false;
        }
        MESSENGER_SendISCEvent(POSESE_UNSOLICITED_SESSION);
        if (method == MESSENGER_COMM_METHOD_CCS) {
            MESSENGER_SendIVTEvent(99, 99, 0, POSESE_UNSOLICITED_SESSION);
            transmitTechnicalInfo(99, 99, POSESE_UNSOLICITED_SESSION);
            MESSENGER_SendICREvent(POSESE_UNSOLICITED_SESSION);
            MESSENGER_SendIRPEvent(POSESE_UNSOLICITED_SESSION);
            LOG_system_event(kSystemEventComm, "COMM: State [ CSS ]");
        } else {
            LOG_system_event(kSystemEventComm, "COMM: State [ NTS ]");
        }
        break;
    default:
        return false;
    }
    notifyUpkeepdMethod(method);
    return true;
}

void handleCommunicationMethodITSTimeout()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to read shmem");
        return;
    }
    // Changing to CCS or NTS does not stop the timer, so an expiry can arrive after ITS has been
    // left. It must not undo the newer choice.
    if (shm->panelParameters.panel_config_communicationMethod != MESSENGER_COMM_METHOD_ITS) {
        return;
    }
    uint8_t revert = shm->controlPanelStatus.communicationMethodRevert;
    // Going back to ITS would count as no change in changeCommunicationMethod and leave ITS in
    // force without a running timer, so NTS is taken instead.
    if (revert == MESSENGER_COMM_METHOD_ITS) {
        revert = MESSENGER_COMM_METHOD_NTS;
    }
    if (!changeCommunicationMethod(revert)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to set communication mode %u", static_cast<unsigned>(revert));
        return;
    }
    MESSENGER_SendCfgChangeNotice(shm->panelParameters.cfg_last_modification_reason,
                                  CFG_MODIFICATION_UPDATE_TIME_AND_CFU);
}

void MESSENGER_HandleEventMessage(const MessengerEventMessage &message, size_t size)
{
    // size counts the type field as well. A message shorter than that gives 0 instead of wrapping
    // to a huge length, and handleEvent refuses a length of 0.
    const size_t length = size >= sizeof message.type ? size - sizeof message.type : 0;
    switch (message.type) {
    case MESSENGER_MSG_EVENT:
        handleEvent(message.data, length);
        break;
    case MESSENGER_MSG_FLUSH:
        handleFlush();
        break;
    case MESSENGER_MSG_PAUSE:
        // Holds up the whole event thread. At 105 ms it outlasts the 100 ms group timer, so a
        // timer started before the pause has expired when the thread goes on.
        std::this_thread::sleep_for(kPause);
        break;
    case MESSENGER_MSG_COMM_METHOD: {
        // An empty payload becomes 0xFF, so it is turned away below with the unknown values
        // instead of being read from what an earlier message left in the buffer.
        const uint8_t method = length > 0 ? message.data[0] : 0xFF;
        if (method != MESSENGER_COMM_METHOD_NTS && method != MESSENGER_COMM_METHOD_ITS &&
            method != MESSENGER_COMM_METHOD_CCS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown communication method value %d", static_cast<int>(method));
            break;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Recieved a request to change communication method to %s",
                   MESSENGER_CommMethodName(method));
        changeCommunicationMethod(method);
        break;
    }
    case MESSENGER_MSG_ITS_EXPIRED:
        handleCommunicationMethodITSTimeout();
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad arguments");
        break;
    }
}

void *MESSENGER_event_handler(void *)
{
    // Comes before the wait for the clock, so an ITS period runs during that wait as well. The
    // timers must exist by now, because startItsTimer passes over a missing one.
    initCommunicationMethod();
    waitForClock();
    MessengerEventMessage message{};
    while (!messenger_internal::stopping) {
        // mq_receive fails if the buffer is smaller than the queue's message size, so
        // MessengerEventMessage and the queue's attributes must be changed together.
        const ssize_t size =
            mq_receive(MESSENGER_eventQueue(), reinterpret_cast<char *>(&message), sizeof message, nullptr);
        // Tested again because the thread may have slept in mq_receive while stopping was set. The
        // message that woke it is then left unhandled.
        if (messenger_internal::stopping) {
            break;
        }
        if (size <= 0) {
            continue;
        }
        MESSENGER_HandleEventMessage(message, static_cast<size_t>(size));
    }
    return nullptr;
}

void MESSENGER_GroupTimerExpired()
{
    MESSENGER_Send2eventHandler(MESSENGER_MSG_FLUSH, nullptr, 0, MESSENGER_PRIORITY_CONTROL);
}

void MESSENGER_ItsTimerExpired()
{
    MESSENGER_Send2eventHandler(MESSENGER_MSG_ITS_EXPIRED, nullptr, 0, MESSENGER_PRIORITY_CONTROL);
}

// Both timers are single shot: each expiry posts one message, and the next needs a new Start from
// the event thread.
bool MESSENGER_CreateTimers()
{
    groupTimer = std::make_unique<CTimer<GroupTimerOwner>>(&groupOwner);
    groupTimer->SetTimerType(SINGLE_SHOT);
    itsTimer = std::make_unique<CTimer<ItsTimerOwner>>(&itsOwner);
    itsTimer->SetTimerType(SINGLE_SHOT);
    return true;
}

// From here on handleEvent and startItsTimer find null pointers and start no timer.
void MESSENGER_DestroyTimers()
{
    groupTimer.reset();
    itsTimer.reset();
}
