// Disarm at the keypad with a code, a tag, or both.
#include "tag_readers/TrKpdCodeAndOrTagScenario.h"

#include "DevMgr.h"
#include "board_seams.h"
#include "jsonprotocol_vtl.h"
#include "kitcore.h"
#include "kitcore_time.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "tag_readers/TrKpd.h"
#include "tag_readers/TrKpdSecurityScenario.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"

#include <cstring>

namespace {

// The tags and users tables are searched from row 1 to row 32 inclusive. Row 0 is never matched,
// which lets a user id of 0 stand for "nobody identified" throughout the scenario.
constexpr uint8_t kRows = 32;

// Formats a time in the board's local zone for the log lines below. The text takes 19 characters
// and a terminator, so the 32-byte buffer holds it.
std::string clockText(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The fixed-size texts of the shared records, bounded.
std::string textOf(const char *field, size_t size)
{
    // strnlen stops at the field's size, so a text that fills its array without a terminating zero
    // is still read within bounds.
    return std::string(field, strnlen(field, size));
}

// Folds the panel's answer to exactly 0 or 1, the form in which the refusal messages pass it on.
uint8_t alarmBit()
{
    return IsPanelInAlarmOrArmAfterAlarm() != 0 ? 1 : 0;
}

// Builds a reply's control value from the reader's volume and a small low part. The two are added,
// not ORed, so the low part stays readable only while volume() leaves its bits clear.
uint8_t controlBits(const TagReader &reader, uint8_t low)
{
    return static_cast<uint8_t>(TrKpdSecurityScenario::volume(reader) + low);
}

// A send that fails is only logged. The callers go on as if the keypad had been answered, so
// counters, flags and locks change whether or not the message got out.
void logFailure(const char *sender, int rc)
{
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s failed ret = %d", sender, rc);
    }
}

} // namespace

const char *TrKpdCodeAndOrTagScenario::TypeName(uint32_t type)
{
    switch (type) {
    case CODE_ONLY:
        return "CODE_ONLY";
    case TAG_ONLY:
        return "TAG_ONLY";
    case CODE_AND_TAG:
        return "CODE_AND_TAG";
    default:
        return "UNKNOWN";
    }
}

// ---- Start -----------------------------------------------------------------------------------

int TrKpdCodeAndOrTagScenario::StartScenario(TagReader &reader)
{
    // Validation gives two answers that must be read together: userId says whether someone was
    // identified, result says what that user may disarm now. An unknown code leaves userId at 0
    // and counts as a wrong attempt; a known user outside the permitted hours has a userId and is
    // refused without being counted.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "StartScenario : %s", TypeName(authenticationType));
    int userId = 0;
    int result = TR_TAG_NOT_VALID;
    switch (authenticationType) {
    case TAG_ONLY:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tag Only presented");
        result = IsTagValid(reader, reader.lastTagSerial, userId);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Tag Scenario sn[%lld] valid[%d]\n",
                   static_cast<long long>(reader.lastTagSerial), result);
        break;
    case CODE_AND_TAG:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Code entered and Tag presented");
        // Takes the same path as a tag alone. IsTagValid looks at authenticationType itself to
        // decide whether enteredCode must match the tag's passcode.
        result = IsTagValid(reader, reader.lastTagSerial, userId);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Code+Tag Scenario sn[%lld] valid[%d]\n",
                   static_cast<long long>(reader.lastTagSerial), result);
        break;
    case CODE_ONLY:
        result = IsCodeValid(reader, enteredCode, userId);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "unknown authentication type %d", authenticationType);
        StopScenario(reader, true);
        return -1;
    }
    // Tested before result, because IsCodeExists returns TR_TAG_NOT_ALLOWED_NOW both for an
    // unknown code and for a known user who is refused. Only userId tells the two apart.
    if (userId == 0) {
        CodeOrTagNotCorrectHandler(reader, authenticationType);
        StopScenario(reader, true);
        return -1;
    }
    // An identified user clears the count even when permission is refused just below, so only an
    // unbroken run of unidentified attempts leads to a lock.
    wrongAttempts = 0;
    if (result == TR_TAG_NOT_VALID || result == TR_TAG_NOT_ALLOWED_NOW) {
        OnUserHasNoDisarmPermission(reader, static_cast<E_TR_TagValidationResult_tag>(result), userId);
        StopScenario(reader, true);
        return -1;
    }
    // Stored before the disarm starts, because SendDisarmEventMessageToServer puts this value in
    // the event. Set any later, an event sent during the call would name the previous user.
    authenticatedUserId = userId;
    DisarmAllowedPartitions(reader, result, userId);
    return 0;
}

// ---- Validation ------------------------------------------------------------------------------

int TrKpdCodeAndOrTagScenario::IsTagLearnedAndActive(TagReader &, uint64_t tagSerial)
{
    // With a code alone no tag was presented, so whatever serial is passed in must not be looked
    // up.
    if (authenticationType == CODE_ONLY) {
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TrKpdCodeAndOrTagScenario::IsTagLearnedAndActive [%lld]\n",
               static_cast<long long>(tagSerial));
    // A read that gave no tag matches no row, whatever a row holds.
    const shared_memory_s *area = TrKpd::isNoTag(tagSerial) ? nullptr : vtldb_getSharedMemory();
    for (uint8_t row = 1; area != nullptr && row <= kRows; ++row) {
        const tags_tbl_t &tag = area->tags[row];
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: Checked TAG [%d] SN[%lld]", row,
                   static_cast<long long>(tag.tag_serialNumber));
        // A bypassed row is passed over without ending the search, so another active row with the
        // same serial can still match.
        if (tag.tag_serialNumber == tagSerial && tag.tag_bypass == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TAG [%d] Match found !", row);
            return row;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG NOT VALID (not found)");
    return -1;
}

// Resolves a tag to a user in stages: an active tag row, the passcode rule, the user's row, then
// the permitted hours. userId is set only once the first three have passed, so a failure in those
// counts as a wrong attempt in StartScenario, while a refusal by hours does not.
int TrKpdCodeAndOrTagScenario::IsTagValid(TagReader &reader, uint64_t tagSerial, int &userId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TrKpdCodeAndOrTagScenario::IsTagValid [%lld]\n",
               static_cast<long long>(tagSerial));
    userId = 0;
    const int row = IsTagLearnedAndActive(reader, tagSerial);
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (row < 0 || area == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG NOT VALID(not found)");
        return TR_TAG_NOT_VALID;
    }
    const tags_tbl_t &tag = area->tags[row];
    const std::string passcode = textOf(tag.tag_passcode, sizeof tag.tag_passcode);
    // A tag that has a passcode is refused when presented alone; with a code, the two texts must
    // be equal. A tag with passcode "1234" therefore needs code "1234", and a tag without a
    // passcode fails with any non-empty code.
    if (authenticationType == TAG_ONLY) {
        if (!passcode.empty()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG NOT VALID( TAG_ONLY scenario not allowed when tag_passcode exists!)");
            return TR_TAG_NOT_VALID;
        }
    } else if (enteredCode != passcode) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG NOT VALID( Incorrect code entered for tag presented!)");
        return TR_TAG_NOT_VALID;
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "access code enterd matches tag access code!\n");
    }
    const uint8_t user = tag.tag_userId;
    // The range checks come first so that the users table is never indexed outside rows 1 to 32. A
    // user_id of 0 marks a row that holds no user, and a tag pointing there is refused.
    if (user == 0 || user > kRows || area->users[user].user_id == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: tag_userId = [%d] is invalid on users table.\n", user);
        return TR_TAG_NOT_VALID;
    }
    userId = user;
    const E_TR_TagValidationResult_tag result = GetUserPermissions(reader, user);
    // A user refused by hours becomes TR_TAG_NOT_VALID here, so that OnUserHasNoDisarmPermission
    // answers with the tag refusal. The code path keeps TR_TAG_NOT_ALLOWED_NOW and gets the
    // request refusal instead.
    return result == TR_TAG_NOT_ALLOWED_NOW ? TR_TAG_NOT_VALID : result;
}

E_TR_TagValidationResult_tag TrKpdCodeAndOrTagScenario::IsCodeValid(TagReader &reader, const std::string &code,
                                                                    int &userId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Validating the code entered on TRKPD #%d", reader.getRfId());
    return IsCodeExists(reader, code, userId);
}

// Finds the user by access code and lets the first matching row decide. If two rows held the same
// code, the later one would not be tried, even when the first is outside its hours.
E_TR_TagValidationResult_tag TrKpdCodeAndOrTagScenario::IsCodeExists(TagReader &reader, const std::string &code,
                                                                     int &userId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "About to check if user entered code is valid...");
    userId = 0;
    const shared_memory_s *area = vtldb_getSharedMemory();
    for (uint8_t row = 1; area != nullptr && row <= kRows; ++row) {
        const users_tbl_t &user = area->users[row];
        const std::string accessCode = textOf(user.user_accessCode, sizeof user.user_accessCode);
        // A user without an access code is skipped; otherwise an empty entry would match that row.
        if (user.user_id != 0 && !accessCode.empty() && accessCode == code) {
            // The row number is handed out, not the user_id stored in the row, because
            // GetUserPermissions uses this value as an index into the users table.
            userId = row;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "access code match found at tr.shmem->users[ %d ] userId = %d\n", row,
                       user.user_id);
            return GetUserPermissions(reader, row);
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CODE NOT VALID(not found)");
    return TR_TAG_NOT_ALLOWED_NOW;
}

// Works out what a user may disarm at this moment. Two separate time ranges, main and perimeter,
// select the result; a user limited to disarming after an alarm must then also pass a waiting
// time.
E_TR_TagValidationResult_tag TrKpdCodeAndOrTagScenario::GetUserPermissions(TagReader &, int u)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || u < 1 || u > kRows) {
        return TR_TAG_NOT_ALLOWED_NOW;
    }
    const users_tbl_t &user = area->users[u];
    const std::string mainHours = textOf(user.user_disarm_main_hours, sizeof user.user_disarm_main_hours);
    const std::string perimeterHours =
        textOf(user.user_disarm_perimeter_hours, sizeof user.user_disarm_perimeter_hours);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "users[%d] , disarmZoneMain_timeRangeStr = %s", u, mainHours.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "users[%d] , disarmZonePerimiter_timeRangeStr = %s", u, perimeterHours.c_str());
    const bool main = utils_isCurrTimeInUserPermitRange(mainHours);
    const bool perimeter = utils_isCurrTimeInUserPermitRange(perimeterHours);
    E_TR_TagValidationResult_tag result = TR_TAG_NOT_ALLOWED_NOW;
    // The combined case has to be tested first, or a user permitted in both ranges would get only
    // the main partitions.
    if (main && perimeter) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "user is currently allowed to Disarm Zone Main + Zone Perimiter");
        result = TR_TAG_DISARM_FULL_AND_PERIMETER;
    } else if (main) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "user is currently allowed to Disarm Zone Main");
        result = TR_TAG_DISARM_MAIN_PARTITIONS_ONLY;
    } else if (perimeter) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "user is currently allowed to Disarm Zone Perimiter");
        result = TR_TAG_PERIMETER_ONLY;
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "user is currently not allowed to Disarm!");
        return TR_TAG_NOT_ALLOWED_NOW;
    }
    // Without this restriction the hours alone decide. With it, the result chosen above is
    // returned only if the alarm checks below pass as well.
    if (user.user_disarmAfterAlarmOnly == 0) {
        return result;
    }
    const unsigned delay = user.user_disarmAfterIntrusionAlarmDelay;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "users[%d] is Guard , disarmAfterAlarmOnly, disarmAfterIntrusionAlarmDelay = %d minutes\n", u, delay);
    const time_t first = GetFirstAlarmAfterDisarmTimestamp();
    // A value of 0 means that none of the partitions looked at has an alarm time recorded, so a
    // restricted user has nothing to respond to and is refused.
    if (first < 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Guard user is NOT allowed to disarm since the system was already disarmed after alarm");
        return TR_TAG_NOT_ALLOWED_NOW;
    }
    const time_t now = board_time();
    // The stored delay is in minutes and the timestamps are in seconds. With a first alarm at 1000
    // and a delay of 5, the user is refused up to 1299 and allowed from 1300 on. A delay of 0
    // allows the disarm from the alarm time itself.
    if (first + 60 * static_cast<time_t>(delay) <= now) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Guard user is allowed to disarm at current time");
        return result;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Guard user is NOT allowed to disarm at current time= %s, reason: less than %d minutes have passed "
               "since last alarm",
               clockText(now).c_str(), delay);
    return TR_TAG_NOT_ALLOWED_NOW;
}

// Each partition keeps its own first alarm time, and the latest of the four is returned. Times of
// 100, 0, 250 and 0 give 250, so the guard's delay counts from the partition that went into alarm
// last. Without shared memory the result is 0, as if no alarm had been recorded.
time_t TrKpdCodeAndOrTagScenario::GetFirstAlarmAfterDisarmTimestamp()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    time_t latest = 0;
    // This starting value is never reported as such: the partition is logged only when a time
    // above 0 was found, and then the loop has set it.
    sec_partition which = PARTITION_FULL;
    for (sec_partition p : {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT, PARTITION_PERIMETER}) {
        const time_t t = area == nullptr ? 0 : area->controlPanelStatus.partitions[p].firstAlarmAfterDisarmTimestamp;
        if (t > latest) {
            latest = t;
            which = p;
        }
    }
    if (latest > 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "firstAlarmAfterDisarmTimestamp = %s, partition = %s",
                   clockText(latest).c_str(), stringFromSec_partition(which));
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "firstAlarmAfterDisarmTimestamp could not be retrieved, since it was not set");
    }
    return latest;
}

// ---- Wrong codes and the lock ------------------------------------------------------------------

void TrKpdCodeAndOrTagScenario::CodeOrTagNotCorrectHandler(TagReader &reader, uint32_t type)
{
    // The keypad is answered first and the attempt counted afterwards, so even the attempt that
    // causes the lock gets its refusal message.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CodeOrTagNotCorrectHandler: %s", TypeName(type));
    const uint8_t state = TrKpdSecurityScenario::GetPanelSecurityState(vtldb_getSharedMemory(), reader.getRfId());
    const uint8_t control = controlBits(reader, reader.disarmSentByMe ? 1 : 0);
    if (type == CODE_ONLY) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "code not correct , Send RequestNotApprovedByMaster to TRKPD");
        logFailure("SendRequestNotApprovedByMaster",
                   TrKpdSecurityScenario::SendRequestNotApprovedByMaster(reader, state, alarmBit(), control));
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tag not correct , Send TagNotApprovedByMaster to TRKPD");
        logFailure("SendTagNotApprovedByMaster",
                   TrKpdSecurityScenario::SendTagNotApprovedByMaster(reader, state, alarmBit(), control));
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    // Without shared memory the limit is 0, which the very next wrong attempt reaches.
    const uint8_t retries = area == nullptr ? 0 : area->panelParameters.tagReaders_numberOfRetries;
    ++wrongAttempts;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Number of retries remaining : %d", retries - wrongAttempts);
    // With a limit of 3, the first and second wrong attempts return here and the third goes on to
    // the lock. A limit of 0 or 1 locks on the first.
    if (wrongAttempts < retries) {
        return;
    }
    const tagreaders_tbl_t *record = reader.readerRecord();
    // A lock with expiry 0 has no end. It is left untouched, because storing a new expiry would
    // turn it into one that runs out.
    const bool lockedForGood =
        record != nullptr && record->tagReaders_islocked != 0 && record->tagReaders_lockExpiry == 0;
    if (!lockedForGood) {
        const uint8_t minutes = area == nullptr ? 0 : area->panelParameters.tagReaders_lockDuration;
        const int32_t expiry = static_cast<int32_t>(board_time() + 60 * static_cast<time_t>(minutes));
        // The lock must be stored before the timer is started: with a duration of 0,
        // StartTagBlockTimeout ends the lock at once, and a later store would put it back. The
        // server is told and the timer started only if the store succeeded.
        if (vtldb_setTagReaderIsLocked(reader.getRfId(), 1, expiry) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "trkpd device Id [%d] updated locked", reader.getRfId());
            reader.SendDeviceStatusToServer(15);
            StartTagBlockTimeout(reader);
        }
    }
    // Cleared on each path that reached the limit, so the next round begins with the full number
    // of attempts.
    wrongAttempts = 0;
}

void TrKpdCodeAndOrTagScenario::StartTagBlockTimeout(TagReader &reader)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    // Uses the same setting as the stored expiry, here in milliseconds: 5 minutes give 300000 ms
    // for the timer and 300 seconds for the expiry.
    const long ms = 60000L * (area == nullptr ? 0 : area->panelParameters.tagReaders_lockDuration);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start TrKpd Block Timer to [%ld] value", ms);
    if (ms <= 0) {
        // A timer of no time would never expire and keep the keypad locked:
        // a lock of no time ends at once.
        reader.tagBlockTimer->Stop();
        // BlockPeriodEnded belongs to the keypad class, not to the general reader, hence the cast.
        // For another kind of reader only the timer is stopped.
        if (auto *keypad = dynamic_cast<TrKpd *>(&reader)) {
            keypad->BlockPeriodEnded();
        }
        return;
    }
    startTimer(*reader.tagBlockTimer, ms);
}

// ---- The keypad's answers ----------------------------------------------------------------------

int TrKpdCodeAndOrTagScenario::OnUserHasNoDisarmPermission(TagReader &reader, E_TR_TagValidationResult_tag result,
                                                           int)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "User Has no Disarm Permission. validRes = %d", result);
    const uint8_t state = TrKpdSecurityScenario::GetPanelSecurityState(vtldb_getSharedMemory(), reader.getRfId());
    const uint8_t control = controlBits(reader, kKpdControlReply);
    // By the time a result arrives here it also tells how the user was identified:
    // TR_TAG_NOT_ALLOWED_NOW comes from a code, TR_TAG_NOT_VALID from a tag, because IsTagValid
    // folds the one into the other.
    if (result == TR_TAG_NOT_ALLOWED_NOW) {
        logFailure("SendRequestNotApprovedByMaster",
                   TrKpdSecurityScenario::SendRequestNotApprovedByMaster(reader, state, alarmBit(), control));
    } else {
        logFailure("SendTagNotApprovedByMaster",
                   TrKpdSecurityScenario::SendTagNotApprovedByMaster(reader, state, alarmBit(), control));
    }
    return 0;
}

int TrKpdCodeAndOrTagScenario::OnUserHasAccessOnlyPermission(TagReader &, E_TR_TagValidationResult_tag, int)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "User Has Access Only Permission");
    return 0;
}

int TrKpdCodeAndOrTagScenario::OnPartitionsAlreadyDisarmed(TagReader &reader, E_TR_TagValidationResult_tag, int)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Partitions Already Disarmed");
    // A valid user who finds nothing left to disarm still gets an approval, with the plain
    // disarmed state and an alarm value of 0.
    logFailure("SendUnsetRequestApproved", TrKpdSecurityScenario::SendUnsetRequestApproved(
                                               reader, kKpdStateDisarmed, 0, controlBits(reader, kKpdControlReply)));
    return 0;
}

int TrKpdCodeAndOrTagScenario::GoodDisarmBeeps(TagReader &reader, const shared_memory_s *, uint8_t)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpdCodeAndOrTagScenario::GoodDisarmBeeps , tr.DidDisarm = %d",
               reader.disarmSentByMe);
    // Here the alarm value comes from the alarm memory, whereas SendDisarmSuccessMessageToDevice
    // takes it from the flag kept on the reader.
    logFailure("SendUnsetRequestApproved",
               TrKpdSecurityScenario::SendUnsetRequestApproved(reader, kKpdStateDisarmed,
                                                               TrKpdSecurityScenario::alarmInMemory(),
                                                               controlBits(reader, reader.disarmSentByMe ? 1 : 0)));
    // Cleared only after the control value above has used it. GoodDisarmBeeps and
    // SendDisarmSuccessMessageToDevice both consume this flag, so whichever runs second for the
    // same disarm sends 0 in its place.
    reader.disarmSentByMe = false;
    return 0;
}

int TrKpdCodeAndOrTagScenario::SendDisarmSuccessMessageToDevice(TagReader &reader, sec_partition)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpdCodeAndOrTagScenario::SendDisarmSuccessMessageToDevice");
    logFailure("SendUnsetRequestApproved",
               TrKpdSecurityScenario::SendUnsetRequestApproved(reader, kKpdStateDisarmDone,
                                                               reader.inAlarmAtDisarm ? 1 : 0,
                                                               controlBits(reader, reader.disarmSentByMe ? 1 : 0)));
    // These three flags describe a single disarm. They are reset after the message that reads two
    // of them, so that the next disarm does not inherit their values.
    reader.disarmSentByMe = false;
    reader.exitBeepsPlayed = false;
    reader.inAlarmAtDisarm = false;
    return 0;
}

int TrKpdCodeAndOrTagScenario::SendDisarmFailedAlreadyDisarmedMessageToDevice(TagReader &reader)
{
    // Only the keypad that asked for the disarm is told that there was nothing to do; for a reader
    // that did not ask, no message goes out.
    if (reader.disarmSentByMe) {
        logFailure("SendRequestNotApprovedByMaster",
                   TrKpdSecurityScenario::SendRequestNotApprovedByMaster(reader, kKpdNothingToDisarm, 0,
                                                                         controlBits(reader, kKpdControlReply)));
    }
    return 0;
}

int TrKpdCodeAndOrTagScenario::SendDisarmEventMessageToServer(TagReader &reader, ArmActionType, int tagIndex,
                                                              sec_partition p)
{
    S_Json_ArmEvent event{};
    event.deviceId = reader.getRfId();
    event.deviceType = reader.getDeviceType();
    event.partition = p;
    // The user's row as saved by StartScenario. It lies between 1 and 32 after a successful
    // validation, so the narrowing loses nothing.
    event.user = static_cast<uint8_t>(authenticatedUserId);
    // A negative index, meaning no tag, is sent as 0 because the field is unsigned.
    event.delayed = static_cast<uint8_t>(tagIndex < 0 ? 0 : tagIndex); // the disarm record's tag index
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SendDisarmEventMessageToServer disarmEvent.deviceId = %x", event.deviceId);
    // A failed publish is logged and the method still returns 0, so the caller does not see that
    // the server missed the event.
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), sizeof event, "TRKPD", JSON_EVENT_DISARM,
                                TOPIC_JSONPROTOCOL, &event) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send JSON_EVENT_DISARM failed\n");
    }
    return 0;
}

int TrKpdCodeAndOrTagScenario::OnAlarmCancellation(TagReader &, sec_cmd command, sec_partition p,
                                                   const sec_state (&states)[MAX_PARTITION_ID])
{
    // The payload is just the partition number as a 32-bit value, and one message goes out per
    // cancelled alarm.
    const auto cancel = [](uint32_t partition) {
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), sizeof partition, MOD_NAME,
                                JSON_EVENT_ALARM_CANCEL, TOPIC_JSONPROTOCOL, &partition);
    };
    // When one partition is disarmed and its state is alarm, only its alarm is cancelled. The
    // bound on p is checked before states is indexed.
    if (command == SEC_CMD_DISARM_PARTITION && p < MAX_PARTITION_ID && states[p] == STATE_ALARM) {
        cancel(p);
        return 0;
    }
    // Reached for other commands, and also when the named partition is not in alarm: disarming day
    // while night is in alarm cancels night. The annex and FDN partitions are left out of this
    // sweep, so their alarms are cancelled only when they are named directly.
    for (uint32_t q = 0; q < MAX_PARTITION_ID; ++q) {
        if (q != PARTITION_ANNEX && q != PARTITION_FDN && states[q] == STATE_ALARM) {
            cancel(q);
        }
    }
    return 0;
}
