// The station's and the voice line's arming and disarming through security,
// and the Danalock door locks: their status, locking and unlocking, and the
// locks that key fobs, tag readers and the panel drive.

#include "db_PanelConfig.h"
#include "db_RfOutputs.h"
#include "db_TagReaders.h"
#include "db_UserInterfaces.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_panelSettings.h"
#include "shmem_runtimeFlags.h"
#include "vtllog.h"
#include "vtlmqttc.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace poseso;

namespace {

// ---- arming ---------------------------------------------------------------------------------

constexpr uint32_t kSecurityWaitMs = 2000;
// Returned by synchWithSecurity when the wait runs out. armOrDisarm treats every non-zero result
// alike, so the value must stay non-zero but is not otherwise interpreted here.
constexpr int kNoAnswer = 64;
constexpr uint8_t kRemoteInitiatorType = 7;
constexpr uint32_t kRemoteInitiatorId = 99;
constexpr uint32_t kNoLinkedPartition = 9;
// Gap left after a USM answer before the report that follows it; sendArmDisarmResult applies it to
// the disarm and usage reports, not to the arm report.
constexpr auto kReportPause = std::chrono::milliseconds(200);
// The station's USM statuses of a refused arm.
constexpr uint32_t kArmDone = 0;
constexpr uint32_t kArmRfdOpen = 3;
// Sent with the device's local id as detail, unlike kArmRfdOpen, whose detail is the device id
// exactly as security gave it.
constexpr uint32_t kArmDetectorTamper = 4;
constexpr uint32_t kArmPanelTamper = 5;
constexpr uint32_t kArmTagReaderTamper = 6;
constexpr uint32_t kArmSirenTamper = 7;
constexpr uint32_t kArmAlreadyArmed = 8;
// Has two uses: security's own refusal or an out-of-range partition in sendArmDisarmResult, and a
// wrong partition choice in the partial-arm handler, which puts it straight into result.status.
constexpr uint32_t kArmEmptyPartition = 9;
constexpr uint32_t kArmMaintenance = 10;
// Starting value in sendArmDisarmResult, so a fail reason that the switch does not list reaches
// the station as this status.
constexpr uint32_t kArmOther = 11;

// The partition number is the index, so the names must keep the order of the partition constants.
// A number of 5 or more gives an empty string instead of reading past the table.
const char *partitionName(uint32_t partition)
{
    static const char *const kNames[] = {"Total", "Partial Day", "Partial Night", "Perimetral", "Annex"};
    return partition < 5 ? kNames[partition] : "";
}

// The digit in the arm report is not the partition number plus one: partitions 0 to 4 map to 1, 2,
// 5, 3 and 4. Partial Night, partition 2, is therefore reported as 5, and Perimetral, partition 3,
// as 3. Anything above 4 gives 0.
uint32_t armTypeDigit(uint32_t partition)
{
    static const uint32_t kDigits[] = {1, 2, 5, 3, 4};
    return partition < 5 ? kDigits[partition] : 0;
}

// Sends the request to security and waits for its state change of the same
// partition: 0, the broker's error, or kNoAnswer. The state topic is heard
// only while a request waits.
int synchWithSecurity(const Sec_input_msg &request, Sec_mqtt_output_msg &answer)
{
    const char *waitTopic = vtl_getTopicName(TOPIC_MULTICAST_SECURITY_UPDATE_STATE);
    // Subscribing comes before the request is published; the other way round, a quick state change
    // could be sent while nobody listens and the wait would run to its limit.
    int rc = vtlmqttc_topicSubscribe(waitTopic);
    if (rc != 0) {
        return rc;
    }
    // The wait is opened for this partition before publishing, so an answer that arrives before
    // MESSENGER_SecurityWaitFor is entered still finds an open wait.
    MESSENGER_SecurityWaitBegin(request.partition);
    rc = MESSENGER_Publish(TOPIC_SECURITY_MANAGER, "messenger", 0, &request, sizeof request);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PUBLISH FAIL");
    } else if (!MESSENGER_SecurityWaitFor(kSecurityWaitMs, answer)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The time specified by abstime to pthread_cond_timedwait() has passed.");
        rc = kNoAnswer;
    }
    // Reached after a failed publish and a timeout as well as after an answer, so each opened wait
    // is closed and the topic is dropped again on all three paths.
    MESSENGER_SecurityWaitEnd();
    const int unsubscribed = vtlmqttc_topicUnSubscribe(waitTopic);
    if (unsubscribed != 0) {
        // A failed unsubscribe is logged but does not replace rc: the caller still gets the
        // outcome of the request, and an answer already received is not thrown away.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error %d with vtlmqttc_topicUnSubscribe()", unsubscribed);
    }
    return rc;
}

// True when a DTMF arm asks for a state the partition already holds: the
// good beep answers it.
bool isPartitionInState(uint32_t source, PosesoResult &result, uint32_t partition, uint32_t state)
{
    // Callers other than DTMF skip this shortcut, so their request goes to security even when the
    // partition is already in the wanted state, and they get a full report from its answer.
    if (!isDtmf(source)) {
        return false;
    }
    const shared_memory_s *shm = area();
    // Both tests guard the partitions[] access below. Returning false here means "not known to be
    // in that state", so the arm goes on to security.
    if (shm == nullptr || partition >= MAX_PARTITION_ID) {
        return false;
    }
    if (shm->controlPanelStatus.partitions[partition].state != state) {
        return false;
    }
    static const char *const kAlready[] = {
        "Partition FULL already in requested state",  "Partition DAY already in requested state",
        "Partition NIGHT already in requested state", "Partition PERIMETER already in requested state",
        "Partition ANNEX already in requested state",
    };
    // The array bound above is MAX_PARTITION_ID, while the text table has five entries, so the
    // text needs its own limit. The beep and the status below follow in either case.
    if (partition < 5) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", kAlready[partition]);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknow partition type");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Good beep triggered for Yod compatibility");
    MESSENGER_SendIndication(FRONTD_INDICATION_GOOD_BEEP);
    // The beep is the whole answer, and returning true makes armOrDisarm leave before it touches
    // the initiator or sends anything to security.
    result.status = POSESO_STATUS_OWN_ANSWER;
    return true;
}

// The USM status and detail of a tamper refusal by the device's family.
void tamperRefusal(uint32_t deviceId, uint32_t &status, uint32_t &detail)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Without shared memory, or with an id outside the device table, the local id falls back to 0;
    // the status is still chosen from the device id alone.
    const uint32_t localId = shm != nullptr && deviceId < DEVICES_SHMEM_RECORDS ? shm->Devices[deviceId].localId : 0;
    detail = localId;
    // Device 0 stands for the panel itself and must be tested first, because the detector test
    // below has no lower bound and would accept 0 too.
    if (deviceId == 0) {
        status = kArmPanelTamper;
        detail = 0;
    } else if (deviceId <= kDetectors + kLastDetector) {
        status = kArmDetectorTamper;
    } else if (deviceId >= kTagReaders && deviceId <= kTagReaders + kLastTagReader) {
        status = kArmTagReaderTamper;
    } else if (deviceId >= SIRENS_GLOBAL_ID_OFFSET && deviceId <= SIRENS_GLOBAL_ID_OFFSET + MAX_SIRENS_DEVICES) {
        status = kArmSirenTamper;
    } else {
        // The id falls in none of the ranges above, so its local number would mean nothing to the
        // receiver, and the detail is cleared again.
        status = kArmOther;
        detail = 0;
    }
}

// Reports security's answer to the station: the USM status (once, never to
// a DTMF caller), then the arm or disarm report and the usage report.
void sendArmDisarmResult(const char *origin, const Sec_mqtt_output_msg &answer, uint16_t session, uint32_t source)
{
    // The function works in two steps: first security's answer is turned into a status, a detail
    // and three report flags, without sending anything but beeps; then the flags decide which
    // events go out and in what order. A new fail reason needs a case in the first step and
    // usually no change to the second.
    const bool dtmf = isDtmf(source);
    uint32_t status = kArmOther;
    uint32_t detail = 0;
    bool disarmReport = false;
    bool armReport = false;
    bool usageReport = false;
    const uint32_t partition = answer.partition;
    if (answer.updateCode == SECURITY_UPDATE_TO_ARM_STATE_CMD) {
        // The update code is the sole proof of success here; failReason is not read on this path.
        status = kArmDone;
        usageReport = true;
        if (partition <= PARTITION_ANNEX) {
            armReport = true;
            if (dtmf) {
                MESSENGER_SendIndication(FRONTD_INDICATION_GOOD_BEEP);
            }
        } else {
            disarmReport = true;
        }
    } else if (answer.updateCode == SECURITY_UPDATE_TO_DISARM_STATE_CMD) {
        status = kArmDone;
        disarmReport = true;
        usageReport = true;
    } else if (partition <= PARTITION_ANNEX || answer.failReason == SEC_REASON_PARTITION_ALREADY_DISARM) {
        // An update code that is neither arm, disarm nor fail leaves all the defaults in place, so
        // the station gets kArmOther with no further report.
        if (answer.updateCode == SECURITY_UPDATE_STATE_FAIL_CMD) {
            if (dtmf) {
                MESSENGER_SendIndication(FRONTD_INDICATION_BAD_BEEP);
            }
            switch (answer.failReason) {
            case SEC_REASON_TAMPER_OPEN:
            case SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN:
                // Both tamper reasons share one path because the device id, not the reason, tells
                // whether a detector, a tag reader, a siren or the panel refuses.
                tamperRefusal(answer.deviceId, status, detail);
                usageReport = true;
                break;
            case SEC_REASON_RFD_OPEN:
                status = kArmRfdOpen;
                detail = answer.deviceId;
                usageReport = true;
                break;
            case SEC_REASON_PARTITION_FDN_ALREADY_ARMED:
            case SEC_REASON_PARTITION_PANIC_IN_ALARM:
                // Although the status is a refusal, armReport is set as well, so the station also
                // learns which arm state belongs to the partition.
                status = kArmAlreadyArmed;
                detail = answer.deviceId;
                armReport = true;
                usageReport = true;
                break;
            case SEC_REASON_PARTITION_NOT_DISARM:
                // A partition that is not disarmed already has what the arm asked for, so the
                // station sees kArmDone and an arm report. A DTMF caller has by now heard the bad
                // beep for the same answer.
                status = kArmDone;
                armReport = true;
                usageReport = true;
                break;
            case SEC_REASON_EMPTY_PARTITION:
                status = kArmEmptyPartition;
                usageReport = true;
                break;
            case SEC_REASON_PARTITION_ALREADY_DISARM:
                // Disarming what is already disarmed counts as done. The condition that leads here
                // lets this reason through whatever the partition number, so it does not end up as
                // an empty partition below.
                status = kArmDone;
                disarmReport = true;
                usageReport = true;
                break;
            case SEC_REASON_CP_IN_MAINTENANCE_MODE:
                status = kArmMaintenance;
                usageReport = true;
                break;
            default:
                break;
            }
        }
    } else {
        // The partition lies beyond the annex and the reason is not "already disarmed", so the
        // partition number itself becomes the detail. No report flag is set, which leaves the bare
        // status as the answer.
        status = kArmEmptyPartition;
        detail = partition;
    }

    bool answered = dtmf; // a DTMF caller hears beeps, not USM
    // Sends the USM event on its first call and does nothing on later ones, so each report can ask
    // for it without knowing what went before. After a successful arm, the arm report sends it
    // with the security class and without a pause; the usage report's call then has no effect. For
    // an open RFD there is no arm report, so the usage report's call sends it and waits 200 ms.
    auto answer_ = [&](uint32_t comFaultClass, bool pause) {
        if (!answered) {
            MESSENGER_SendUSMEvent(status, detail, 0, session, comFaultClass);
            answered = true;
            if (pause) {
                std::this_thread::sleep_for(kReportPause);
            }
        }
    };
    char text[80];
    std::snprintf(text, sizeof text, "No log generated");
    // Disarm is tested first and excludes the arm report, so one answer yields at most one of the
    // two; the usage report is independent of both.
    if (disarmReport) {
        answer_(POSESE_CLASS_INFO, true);
        MESSENGER_SendIDEEvent(1, origin, session);
        std::snprintf(text, sizeof text, "ArmState [ Disarm ] Media [Poseso]");
    } else if (armReport) {
        answer_(POSESE_CLASS_SECURITY, false);
        MESSENGER_SendIAEEvent(1, armTypeDigit(partition), origin, session);
        std::snprintf(text, sizeof text, "ArmState [ %s ]  Media [ Poseso ]", partitionName(partition));
    }
    if (usageReport) {
        answer_(POSESE_CLASS_INFO, true);
        MESSENGER_SendIUSEvent(session, 0);
    }
    // No report called answer_ in this case, so the status must be sent here or the station would
    // hear nothing about its command.
    if (!disarmReport && !armReport && !usageReport) {
        answer_(POSESE_CLASS_INFO, false);
    }
    // Written for every answer of security, also for a refusal without an arm or disarm report;
    // the text is then still the "No log generated" set above.
    LOG_system_event(1, text);
}

// The fixed part of an arm or disarm. Handlers pick one of the constants below and add the
// partition, which lets all six share armOrDisarm.
struct ArmCommand {
    uint32_t command;     // sec_cmd
    bool checkArmed;      // a DTMF arm of an armed partition is answered at once
    bool remoteInitiator; // the initiator becomes the station while it runs
};

// Carries one command from handler to report: an optional shortcut for DTMF, the request to
// security, then sendArmDisarmResult. It blocks the calling thread until security answers or
// kSecurityWaitMs runs out, and may sleep a further kReportPause before a report.
void armOrDisarm(PosesoResult &result, uint32_t partition, const ArmCommand &arm, uint32_t source, const char *origin,
                 uint16_t session)
{
    result.status = POSESO_STATUS_FAILED;
    result.detail = 0;
    // Must come before the initiator is changed below: a command that ends here has done nothing
    // and should leave no trace in the shared parameters.
    if (arm.checkArmed && isPartitionInState(source, result, partition, STATE_ARM)) {
        return;
    }
    uint8_t savedType = 0;
    if (arm.remoteInitiator) {
        const shared_memory_s *shm = vtldb_getSharedMemory();
        savedType = shm != nullptr ? shm->noDBParameters._armDisarmInitiatorType : 0;
        vtldb_setArmDisarmInitiator(kRemoteInitiatorId, kRemoteInitiatorType);
    }
    Sec_input_msg request{};
    request.partition = partition;
    request.linkedPartition = kNoLinkedPartition;
    request.command = arm.command;
    request.exitTime = 0;
    request.updatePrevState = 1;
    // Filled by synchWithSecurity when it returns 0. On any other result it may still be all
    // zeros, so it must not be reported.
    Sec_mqtt_output_msg answer{};
    if (synchWithSecurity(request, answer) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Error with POSESO_SynchWithExecuterBlocking()");
        if (arm.remoteInitiator) {
            vtldb_setArmDisarmInitiator(kRemoteInitiatorId, savedType);
        }
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    // sendArmDisarmResult sends the USM status itself, hence this status even when security
    // refused; the refusal is visible in the events, not in result.
    result.status = POSESO_STATUS_OWN_ANSWER;
    sendArmDisarmResult(origin, answer, session, source);
}

// Despite its name it also serves the partial arms, day and night; the partition comes from the
// handler. Perimeter and annex use kArmOnly, which leaves the initiator alone.
constexpr ArmCommand kArmTotal{SEC_CMD_ARM_PARTITION_IMMEDIATE, true, true};
constexpr ArmCommand kArmOnly{SEC_CMD_ARM_PARTITION_IMMEDIATE, true, false};
// Disarms never take the DTMF shortcut: checkArmed is false here and in kDisarmPartition, so each
// one reaches security.
constexpr ArmCommand kDisarmAll{SEC_CMD_DISARM, false, true};
constexpr ArmCommand kDisarmPartition{SEC_CMD_DISARM_PARTITION, false, false};

// ---- door locks -----------------------------------------------------------------------------

constexpr int kLastKeyFobUser = 32;
// The one tagReaders_lq5_functionality value with which modifyLinks lets a tag reader drive a
// lock.
constexpr uint8_t kOutdoorReader = 2;
// LII events carry this fixed session, not the session of the command that caused them.
constexpr uint16_t kLiiSession = 255;
// Used for more than an empty search: modifyLinks also returns it for a refused or failed change,
// so the receiver cannot tell these apart by status and the log line has to.
constexpr uint32_t kStatusNothing = 20;

// A lock number names a learned Danalock.
bool usableLock(const shared_memory_s *shm, uint32_t number)
{
    // Zero is refused along with numbers past the last output. Where 0 means "no lock linked", the
    // caller must test for it first, as noneOrUsable does.
    if (number < 1 || number > kLastRfOutput) {
        return false;
    }
    const Devices_s *r = row(shm, kRfOutputs, static_cast<int>(number));
    // The learned state is read after isType has accepted the row; && keeps that order, and
    // swapping the two would read the row before it has been checked.
    return isType(r, RF_API_DEV_TYPE_DANALOCK) && r->status._learned == LEARNED_STATE_LEARNED;
}

// Selects the argument layout, the periphd command and, for an unusable lock, the status that
// lockRequest returns.
enum class LockRequest { Status, Change, UserChange };

// Each kind has its own digit order. Status "05" sends {5}. Change "105" has the action first and
// sends {1, 5, 0}. UserChange "00512" has a three-digit lock number first and sends {1, 5, 2}.
// From there on all three pass through the same lock checks, and each refusal after the
// shared-memory check is also passed to dtmfAck.
void lockRequest(PosesoResult &result, const char *arguments, uint32_t source, LockRequest kind)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    uint32_t number = 0;
    uint8_t data[3] = {};
    uint32_t length = 0;
    uint16_t command = 0;
    if (kind == LockRequest::Status) {
        number = field(arguments, 0, 2);
        data[0] = static_cast<uint8_t>(number);
        length = 1;
        command = PERIPHD_DANALOCK_GET_STATUS;
    } else if (kind == LockRequest::Change) {
        number = field(arguments, 2, 2);
        data[0] = static_cast<uint8_t>(field(arguments, 0, 1));
        data[1] = static_cast<uint8_t>(number);
        // Three bytes go out although this layout fills two; the third stays 0 from the
        // initialiser, so the array must remain zeroed.
        length = 3;
        command = PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK;
    } else {
        number = field(arguments, 0, 3);
        // The action digit comes after the number in this layout but still goes into data[0], so
        // the message has the same order as the Change message.
        data[0] = static_cast<uint8_t>(field(arguments, 3, 1));
        data[1] = static_cast<uint8_t>(number);
        data[2] = static_cast<uint8_t>(field(arguments, 4, 1));
        length = 3;
        command = PERIPHD_DANALOCK_USER_REMOTE_LOCK_UNLOCK;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Tests the full number, not the byte in data[], which would have lost the higher bits of a
    // three-digit value: 261 cut to a byte would look like lock 5.
    if (!usableLock(shm, number)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device id number [%d] is not Danalock or not learned!",
                   static_cast<int>(number));
        // A status query for a missing lock is reported as failed, while a change is reported as
        // invalid arguments.
        result.status = kind == LockRequest::Status ? POSESO_STATUS_FAILED : POSESO_STATUS_INVALID_ARGUMENTS;
        dtmfAck(source, result.status);
        return;
    }
    // The lock number indexes rfOutputs here, so this has to stay behind usableLock, which has
    // limited it to 1 to kLastRfOutput.
    if (shm->rfOutputs[number].rfOutputs_common_enabled == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Danalock [%d] is disabled!", static_cast<int>(number));
        result.status = POSESO_STATUS_REFUSED;
        dtmfAck(source, result.status);
        return;
    }
    // Limits the two digits that the user change adds to the lock number: the first may be 0 or 1,
    // the last 0 to 2. It comes late, so a missing or disabled lock is reported in preference to a
    // bad digit.
    if (kind == LockRequest::UserChange && (data[0] > 1 || data[2] > 2)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Poeso UC - ILLEGAL PARAMETER");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        dtmfAck(source, result.status);
        return;
    }
    // Done rests on the return value of toPeriphd alone; the resulting lock state is not read back
    // here.
    result.status = toPeriphd(command, data, length) ? POSESO_STATUS_DONE : POSESO_STATUS_REFUSED;
    dtmfAck(source, result.status);
}

// The LII record: action, linked device, interface id, unlock, five lock-only locks.
struct LockLinks {
    // Zero means that no lock is linked, which is why a fresh LockLinks describes a device without
    // links.
    uint8_t unlock = 0;
    // Filled for key fobs alone; for tag readers and the panel these stay 0 and modifyLinks
    // refuses anything else.
    uint8_t lock[5] = {};
};

// Packs one device's links into ten bytes: action, linked kind, the id in two bytes with the low
// one first, the unlock lock and five lock-only locks. Id 300 becomes 44 and 1. The action is 0
// when links are read and 1 when they have been changed.
void sendLii(uint32_t action, uint32_t linked, uint32_t id, const LockLinks &links)
{
    uint8_t record[10] = {};
    record[0] = static_cast<uint8_t>(action);
    record[1] = static_cast<uint8_t>(linked);
    record[2] = static_cast<uint8_t>(id & 0xFF);
    record[3] = static_cast<uint8_t>(id >> 8);
    record[4] = links.unlock;
    std::memcpy(record + 5, links.lock, sizeof links.lock);
    MESSENGER_SendLIIEvent(action, record, kLiiSession);
}

bool isKeyFobUser(const shared_memory_s *shm, uint32_t id)
{
    // The range test stands first so that userInterfaces[] is never indexed with 0 or with a
    // number past the last key-fob user.
    return id >= 1 && id <= kLastKeyFobUser &&
           shm->userInterfaces[id].userInterfaces_type == USERINTERFACE_TYPE_KEY_FOB;
}

bool tagReaderExists(const shared_memory_s *shm, uint32_t id)
{
    const Devices_s *r = row(shm, kTagReaders, static_cast<int>(id));
    // Any non-zero learned state counts here, which is looser than usableLock, where the state
    // must equal LEARNED_STATE_LEARNED.
    return id >= 1 && id <= kLastTagReader && r != nullptr && r->status._learned != 0;
}

// Indexes the table without a check of its own; consultLinks calls it after isKeyFobUser has
// accepted the id.
LockLinks keyFobLinks(const shared_memory_s *shm, uint32_t id)
{
    const userinterfaces_tbl_t &u = shm->userInterfaces[id];
    LockLinks links;
    links.unlock = u.userInterfaces_linkedDanalockForUnlock;
    links.lock[0] = u.userInterfaces_linkedDanalockForLock1;
    links.lock[1] = u.userInterfaces_linkedDanalockForLock2;
    links.lock[2] = u.userInterfaces_linkedDanalockForLock3;
    links.lock[3] = u.userInterfaces_linkedDanalockForLock4;
    links.lock[4] = u.userInterfaces_linkedDanalockForLock5;
    return links;
}

// A tag reader has one linked lock, so the five lock-only entries keep their zeros and the LII
// record has the same shape as for a key fob.
LockLinks tagReaderLinks(const shared_memory_s *shm, uint32_t id)
{
    LockLinks links;
    links.unlock = shm->TagReaders[id].tagReaders_linkedDanalockForUnlock;
    return links;
}

bool storeKeyFobLinks(uint32_t id, const LockLinks &l)
{
    // All six links are written together, so a command cannot change one and keep the rest: a lock
    // left at 00 in the arguments clears that link.
    return vtldb_modifyUserInterfaceLockInterraction(static_cast<int32_t>(id), l.unlock, l.lock[0], l.lock[1],
                                                     l.lock[2], l.lock[3], l.lock[4]) == 0;
}

// These are the values of the second argument digit, and sendLii returns them to the station
// unchanged, so they are part of the message format.
constexpr uint32_t kLinkKeyFobs = 0;
constexpr uint32_t kLinkTagReaders = 1;
constexpr uint32_t kLinkPanel = 2;

// Sends one LII event for each device found. The status is touched only when there is nothing to
// send; otherwise the handler's POSESO_STATUS_DONE stands. Id 0 asks for all devices of the kind.
void consultLinks(PosesoResult &result, const shared_memory_s *shm, uint32_t linked, uint32_t id)
{
    if (linked == kLinkKeyFobs) {
        if (id == 0) {
            bool any = false;
            for (uint32_t user = 1; user <= kLastKeyFobUser; ++user) {
                // User numbers may have gaps or hold other interface types, so the loop passes
                // over them and counts as successful once a single key fob has been reported.
                if (isKeyFobUser(shm, user)) {
                    sendLii(0, linked, user, keyFobLinks(shm, user));
                    any = true;
                }
            }
            if (!any) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "User Interfaces of type: %d not found", USERINTERFACE_TYPE_KEY_FOB);
                result.status = kStatusNothing;
            }
        } else if (isKeyFobUser(shm, id)) {
            sendLii(0, linked, id, keyFobLinks(shm, id));
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "User Interface Id [%d] of type KeyFob not found", static_cast<int>(id));
            result.status = kStatusNothing;
        }
    } else if (linked == kLinkTagReaders) {
        if (id == 0) {
            bool any = false;
            for (uint32_t reader = 1; reader <= kLastTagReader; ++reader) {
                if (tagReaderExists(shm, reader)) {
                    sendLii(0, linked, reader, tagReaderLinks(shm, reader));
                    any = true;
                }
            }
            if (!any) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No TagReaders found");
                result.status = kStatusNothing;
            }
        } else if (tagReaderExists(shm, id)) {
            sendLii(0, linked, id, tagReaderLinks(shm, id));
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "TagReader [%d] not found", static_cast<int>(id));
            result.status = kStatusNothing;
        }
    } else {
        LockLinks links;
        links.unlock = shm->panelParameters.panel_danalocks_linked_danalock_for_unlock;
        // A panel without a linked lock holds 0, which usableLock refuses, so "none linked" and
        // "linked to a lock that is no longer learned" get the same answer.
        if (usableLock(shm, links.unlock)) {
            sendLii(0, linked, 0, links);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LI Poseso - XEL panel Invalid argument: No linked Danalock found");
            result.status = kStatusNothing;
        }
    }
}

// Expects lock numbers that the handler has already checked against the learned locks. The panel,
// one device and all devices take separate paths, and in each the LII events follow the store
// while notifyChange comes last, once per command.
void modifyLinks(PosesoResult &result, const shared_memory_s *shm, uint32_t linked, uint32_t id, const LockLinks &links)
{
    bool lockOnly = false;
    for (uint8_t lock : links.lock) {
        lockOnly = lockOnly || lock != 0;
    }
    if (linked != kLinkKeyFobs && lockOnly) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "LI Poseso - Invalid argument: Lock only buttons: 1,2,3,4,5 should be zero for TagReader and CP");
        result.status = kStatusNothing;
        return;
    }
    // Serves the log texts below. The panel would get the tag type, but its branch returns without
    // using either failure helper.
    const int type = linked == kLinkKeyFobs ? USERINTERFACE_TYPE_KEY_FOB : USERINTERFACE_TYPE_TAG;
    auto failed = [&]() {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error updating User Interface Id[%d] type: %d", static_cast<int>(id), type);
        result.status = kStatusNothing;
    };
    auto failedAll = [&]() {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error updating Multiple User Interface of type: %d", type);
        result.status = kStatusNothing;
    };
    // The handler has already refused a non-zero id for the panel, so the id sent in the event is
    // 0.
    if (linked == kLinkPanel) {
        vtldb_setlinkedDanalockForUnlock(links.unlock);
        sendLii(1, linked, id, links);
        notifyChange();
        return;
    }
    if (linked == kLinkKeyFobs && id != 0) {
        // The || stops at an id that is not a key fob, so nothing is written to a user of another
        // type.
        if (!isKeyFobUser(shm, id) || !storeKeyFobLinks(id, links)) {
            failed();
            return;
        }
        sendLii(1, linked, id, links);
        notifyChange();
        return;
    }
    if (linked == kLinkTagReaders && id != 0) {
        // Existence is tested before the id is used as an index into TagReaders just below; the
        // functionality test depends on that order.
        if (!tagReaderExists(shm, id)) {
            failed();
            return;
        }
        if (shm->TagReaders[id].tagReaders_lq5_functionality != kOutdoorReader) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The tagreader with id %d is not authenticated and cannot be linked",
                       static_cast<int>(id));
            failed();
            return;
        }
        if (vtldb_modifyTagReadersLockInteraction(static_cast<int32_t>(id), links.unlock) != 0) {
            failed();
            return;
        }
        sendLii(1, linked, id, links);
        notifyChange();
        return;
    }
    // Becomes true with the first device stored. With id 0 one success is enough for the command
    // to count as done; a key fob or reader whose store fails gets no LII event, which is how the
    // station can tell it was left out.
    bool stored = false;
    if (linked == kLinkKeyFobs) {
        for (uint32_t user = 1; user <= kLastKeyFobUser; ++user) {
            if (isKeyFobUser(shm, user) && storeKeyFobLinks(user, links)) {
                sendLii(1, linked, user, links);
                stored = true;
            }
        }
    } else {
        // A separate pass checks every reader before the next loop writes any. One learned reader
        // of another functionality refuses the whole command, so a refusal never leaves half of
        // the readers changed.
        for (uint32_t reader = 1; reader <= kLastTagReader; ++reader) {
            if (tagReaderExists(shm, reader) &&
                shm->TagReaders[reader].tagReaders_lq5_functionality != kOutdoorReader) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The tagreader with id %d is not authenticated and cannot be linked",
                           static_cast<int>(reader));
                failedAll();
                return;
            }
        }
        for (uint32_t reader = 1; reader <= kLastTagReader; ++reader) {
            if (tagReaderExists(shm, reader) &&
                vtldb_modifyTagReadersLockInteraction(static_cast<int32_t>(reader), links.unlock) == 0) {
                sendLii(1, linked, reader, links);
                stored = true;
            }
        }
    }
    // Also the result when no device of the kind exists, since neither loop then stores anything.
    if (!stored) {
        failedAll();
        return;
    }
    // Placed after the loops so that changing many devices causes one notification.
    notifyChange();
}

} // namespace

// ---- arming ---------------------------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_ARM_PANEL_IN_TOTAL)
{
    armOrDisarm(result, PARTITION_FULL, kArmTotal, source, origin, session);
}

POSESO_HANDLER(POSESO_CMD_ARM_PANEL_IN_PARTIAL)
{
    const uint32_t choice = field(arguments, 0, 2);
    // "01" selects day and "02" night. With "03" security is not asked: the status becomes
    // kArmEmptyPartition with detail 3, and a DTMF caller hears the bad beep as well.
    if (choice != 1 && choice != 2) {
        if (isDtmf(source)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Illegal parameter for poseso 12 - valid parition is 1 or 2 only");
            MESSENGER_SendIndication(FRONTD_INDICATION_BAD_BEEP);
        }
        result.status = kArmEmptyPartition;
        result.detail = static_cast<uint8_t>(choice);
        return;
    }
    armOrDisarm(result, choice == 1 ? PARTITION_DAY : PARTITION_NIGHT, kArmTotal, source, origin, session);
}

POSESO_HANDLER(POSESO_CMD_ARM_PANEL_IN_PERIMETER)
{
    armOrDisarm(result, PARTITION_PERIMETER, kArmOnly, source, origin, session);
}

POSESO_HANDLER(POSESO_CMD_DISARM_PANEL)
{
    // The partition is passed along, but the command is SEC_CMD_DISARM, whereas the annex handler
    // sends SEC_CMD_DISARM_PARTITION for its own partition.
    armOrDisarm(result, PARTITION_FULL, kDisarmAll, source, origin, session);
}

POSESO_HANDLER(POSESO_CMD_FORCE_OR_ANNEX_ARM_PANEL)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN: No arguments");
    armOrDisarm(result, PARTITION_ANNEX, kArmOnly, source, origin, session);
}

POSESO_HANDLER(POSESO_CMD_ANNEX_DISARM)
{
    armOrDisarm(result, PARTITION_ANNEX, kDisarmPartition, source, origin, session);
}

// ---- door locks -----------------------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_GET_DOOR_STATUS_REQUEST)
{
    lockRequest(result, arguments, source, LockRequest::Status);
}

POSESO_HANDLER(POSESO_CMD_CHANGE_DOOR_STATUS_REQUEST)
{
    lockRequest(result, arguments, source, LockRequest::Change);
}

POSESO_HANDLER(POSESO_CMD_USER_CHANGE_DOOR_STATUS_REQUEST)
{
    lockRequest(result, arguments, source, LockRequest::UserChange);
}

POSESO_HANDLER(POSESO_CMD_SET_USER_INDIRECT_LOCK_INTERACTION)
{
    // Set in advance because consultLinks and modifyLinks write a status only when something goes
    // wrong.
    result.status = POSESO_STATUS_DONE;
    // The arguments are 17 digits: action, linked kind, three for the id, two for unlock and five
    // pairs for the lock-only buttons. "10012050700000000" changes key fob 12 to unlock lock 5 and
    // lock lock 7, with the other four buttons cleared.
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t linked = field(arguments, 1, 1);
    const uint32_t id = field(arguments, 2, 3);
    LockLinks links;
    const uint32_t unlock = field(arguments, 5, 2);
    uint32_t lockOnly[5];
    for (int i = 0; i < 5; ++i) {
        // The pairs begin right after the unlock field, at offsets 7, 9, 11, 13 and 15.
        lockOnly[i] = field(arguments, 7 + 2 * i, 2);
    }
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LI Poseso - Invalid argument: action = '%c' (accepted values are: 0, 1).\n",
                   arguments[0]);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (linked > kLinkPanel) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "LI Poseso - Invalid argument: linked_device = '%c' (accepted values are: 0, 1).\n", arguments[1]);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (id > 999) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "LI Poseso - Invalid argument: user_interface_id = '%c' (accepted values are: 0-999).\n",
                   arguments[2]);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (unlock > 99) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LI Poseso - Invalid argument: unlock = '%c' (accepted values are: 0-99).\n",
                   arguments[5]);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    for (int i = 0; i < 5; ++i) {
        // The limit is tested on the 32-bit value before the cast; a larger value cut to a byte
        // could otherwise turn into a valid lock number.
        if (lockOnly[i] > 99) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "LI Poseso - Invalid argument: lockOnlyButton%d = '%c' (accepted values are: 0-99).\n", i + 1,
                       arguments[7 + 2 * i]);
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        links.lock[i] = static_cast<uint8_t>(lockOnly[i]);
    }
    links.unlock = static_cast<uint8_t>(unlock);
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Zero passes because it clears a link; any other number must be a learned lock.
    auto noneOrUsable = [shm](uint32_t lock) { return lock == 0 || usableLock(shm, lock); };
    if (linked == kLinkKeyFobs) {
        // The lock numbers are checked before the action is looked at, so a consult with an
        // unusable lock number in these fields is refused too; zeros in them let it pass.
        bool ok = noneOrUsable(unlock);
        for (uint8_t lock : links.lock) {
            ok = ok && noneOrUsable(lock);
        }
        if (!ok) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "LI Poseso - Keyfob Invalid argument: The requested danalock does not exist");
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
    } else if (linked == kLinkTagReaders) {
        if (!noneOrUsable(unlock)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "LI Poseso - TagReader Invalid argument: The requested danalock does not exist");
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
    } else {
        // There is a single panel, so unlike the other two kinds its id 0 does not mean "all".
        if (id != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "LI Poseso - XEL panel Invalid argument: The user interface id must be 0 for CP");
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        if (!noneOrUsable(unlock)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "LI Poseso - XEL panel Invalid argument: The requested danalock does not exist");
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
    }
    // By now the action can be nothing but 0 or 1, so the else branch is exactly the change
    // request.
    if (action == 0) {
        consultLinks(result, shm, linked, id);
    } else {
        modifyLinks(result, shm, linked, id, links);
    }
}
