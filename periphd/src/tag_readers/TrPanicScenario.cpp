// Panic and duress from a tag reader's panic or SOS key.
#include "tag_readers/TrPanicScenario.h"

#include "DevMgr.h"
#include "DeviceDB.h"
#include "SecurityMdl/SecurityMdl.h"
#include "board_seams.h"
#include "db_UserInterfaces.h"
#include "frontd_vtl.h"
#include "jsonprotocol_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "outputs/Danalock.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "tag_readers/TrKpdSecurityScenario.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"
#include "vtlutils_syslog.h"

namespace {

constexpr uint16_t kSession = 4095;
constexpr uint32_t kVideoPanic = 2;
constexpr uint32_t kVideoDuress = 3;
constexpr uint8_t kVideoUser = 1;
constexpr uint32_t kUpsTagReaderPanic = 34;
constexpr uint8_t kCommunicationIts = 1;
constexpr uint32_t kDuressPause = 200; // ms between the UDS and the disarm on ITS
constexpr uint8_t kDanalockDuressUnlock = 4;
constexpr uint32_t kAlarmTypePanic = 5;
constexpr uint32_t kDeviceStatusSos = 24;

// Mask of one partition in pendingPartitions, where a set bit means that security has yet to
// answer the duress disarm of that partition.
uint32_t bit(sec_partition p)
{
    return 1u << p;
}

const char *typeName(const TagReader &reader)
{
    return getDeviceTypeName(reader.getDeviceType());
}

} // namespace

// ---- The panic alarm -------------------------------------------------------------------------

void TrPanicScenario::raisePanic(TagReader &reader, int countUserInterface)
{
    // Security is told first, before the reader's feedback and the report to the server. A
    // negative countUserInterface means that no user's arm counter is to be raised; 0 is a valid
    // row and is counted.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending panic event");
    SecurityMdl::publishSecurityInput(PARTITION_PANIC, SEC_PANIC_EVENT);
    writeSecurityEventToSystemLog(SEC_PANIC_EVENT, PARTITION_PANIC, typeName(reader));
    PanicReply(reader);
    SendPanicMsgToServer(reader);
    if (countUserInterface >= 0) {
        vtldb_modifyUserInterfaceArmCounterByAuthenticatedUserId(countUserInterface);
    }
    StopScenario(reader, true);
}

// Without authentication the panic is raised at once. With it, a full partition that is not
// disarmed means duress and a tag must follow. If full is disarmed, a tag shown just before, with
// tagValidTimer still running, decides now: a valid one raises the panic and an invalid one stops
// the scenario. With no such tag the reader waits for one.
int TrPanicScenario::StartScenario(TagReader &reader)
{
    const bool authentication = reader.isAuthenticationMode();
    const shared_memory_s *area = vtldb_getSharedMemory();
    // Set anew at each start and read by the tag and answer handlers afterwards. In duress mode a
    // tag shown earlier does not count; it has to be presented after the key.
    duressMode = authentication && partition(area, PARTITION_FULL).state != STATE_DISARM;
    if ((!authentication || TagReader::isRunning(*reader.tagValidTimer)) && !duressMode) {
        int userInterface = 0;
        if (authentication && IsTagValid(reader, reader.lastTagSerial, userInterface) != TR_TAG_VALID) {
            StopScenario(reader, true);
            return 0;
        }
        // The user is counted only if a tag was checked. Without authentication userInterface is
        // still 0, which would be taken for a real row, so -1 is passed instead.
        raisePanic(reader, authentication ? userInterface : -1);
        return 0;
    }
    // A tag must follow: it confirms the panic, or the duress.
    StartWaitTagPresentTimer(reader);
    TagNotPresentedBeeps(area, reader.getRfId());
    return 0;
}

// Takes the tag that StartScenario waits for. The base class sees it first and may use it up, in
// which case its result is returned. An invalid tag leaves the wait running, so another can be
// tried until the timer ends it.
int TrPanicScenario::TagUiHandler(TagReader &reader, bool authenticationMode, uint64_t tagSerial, E_TagType &)
{
    int taken = 0;
    if (tagTakenBeforeValidation(reader, authenticationMode, tagSerial, taken)) {
        return taken;
    }
    int userInterface = 0;
    if (IsTagValid(reader, tagSerial, userInterface) != TR_TAG_VALID) {
        return 0; // the wait for a tag ends with its timer
    }
    if (duressMode) {
        // The wait for the tag is over, but the scenario goes on until security answers. A timer
        // left running could expire in the middle of the duress.
        reader.waitTagPresentTimer->Stop();
        return duressEventHandler(reader);
    }
    raisePanic(reader, -1);
    return 0;
}

// A tag is valid if it is learned and active and its user has more than access rights. The row of
// the tag is also the row of its user, so one index serves both. On rejection userInterface is 0,
// which is a possible row too: go by the result, not by the index.
int TrPanicScenario::IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TrPanicScenario::IsTagValid\n");
    userInterface = 0;
    const int id = IsTagLearnedAndActive(reader, tagSerial);
    if (id < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG NOT VALID(not found)");
        return TR_TAG_NOT_VALID;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || area->userInterfaces[id].userInterfaces_securityLevel == USERINTERFACE_LEVEL_ACCESS_ONLY) {
        return TR_TAG_NOT_VALID;
    }
    userInterface = id;
    return TR_TAG_VALID;
}

int TrPanicScenario::PanicReply(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrBaseScenario::panicLeds");
    TrFeedback block(reader.getRfId());
    const bool lights[4] = {false, true, true, false};
    block.statusLights(lights, true, false, 3);
    return block.send();
}

// The feedback is that of a normal good disarm, not the lights of PanicReply, so the reader does
// not show that duress was reported.
int TrPanicScenario::duressReply(TagReader &reader)
{
    return GoodDisarmBeeps(reader, vtldb_getSharedMemory(), reader.getRfId());
}

int TrPanicScenario::SendPanicMsgToServer(TagReader &reader)
{
    MESSENGER_SendUPSEvent(reader.getGlobalId(), kUpsTagReaderPanic, 0, kSession);
    takeLinkedVideo(reader, kVideoPanic, kVideoUser);
    return 0;
}

int TrPanicScenario::SendDisarmEventMessageToServer(TagReader &reader, ArmActionType code, int userInterface)
{
    MESSENGER_SendUCUEvent(reader.getGlobalId(), code, static_cast<uint32_t>(userInterface), kSession);
    return 0;
}

// ---- Duress ----------------------------------------------------------------------------------

int TrPanicScenario::duressEventHandler(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Starting duress event handler");
    // The duress is reported before the disarm is requested, and with the ITS method a pause keeps
    // the two apart. Keep this order when changing the steps.
    MESSENGER_SendUDSEvent(reader.getGlobalId(), kSession);
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area != nullptr && area->panelParameters.panel_config_communicationMethod == kCommunicationIts) {
        board_sleepMs(kDuressPause);
    }
    SecurityMdl::publishSecurityInput(PARTITION_FULL, SEC_CMD_DISARM_PARTITION);
    writeSecurityEventToSystemLog(SEC_CMD_DISARM_PARTITION, PARTITION_FULL, typeName(reader));
    // Each requested partition is marked as pending. The scenario ends when the last mark is
    // cleared by an answer, or at the timeout started below, so a further disarm added here needs
    // its mark as well.
    pendingPartitions |= bit(PARTITION_FULL);
    if (area != nullptr && area->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm != 0) {
        SecurityMdl::publishSecurityInput(PARTITION_PERIMETER, SEC_CMD_DISARM_PARTITION);
        pendingPartitions |= bit(PARTITION_PERIMETER);
        writeSecurityEventToSystemLog(SEC_CMD_DISARM_PARTITION, PARTITION_PERIMETER, typeName(reader));
    }
    StartSecurityAnswerTimeout(reader);
    Device::publishFrontd(FRONTD_INDICATION, FRONTD_STATE_PANIC_OFF_STATE);
    takeLinkedVideo(reader, kVideoDuress, kVideoUser);
    MESSENGER_SendINIEvent(kSession, 1);
    vtldb_updateWinOnTimeStampOnEvent(1);
    const tagreaders_tbl_t *record = reader.readerRecord();
    const uint8_t lockId = record == nullptr ? 0 : record->tagReaders_linkedDanalockForUnlock;
    // Lock number 0 means that none is linked. The cast gives null for a device that is not a
    // Danalock, and then the unlock is skipped while the disarm goes on.
    Danalock *lock = lockId == 0 || DevMgr::m_deviceDb == nullptr
                         ? nullptr
                         : dynamic_cast<Danalock *>(DevMgr::m_deviceDb->getDeviceById(lockId, RF_API_DEV_TYPE_DANALOCK));
    if (lock != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrTagScenario - Sending unlock command to Danalock Index [%d]", lockId);
        // The initiator and the action are set before the command is sent, so that both are in
        // place when it goes out.
        storeInitiator(reader);
        lock->setDanalockAction(kDanalockDuressUnlock);
        lock->sendLockUnlockCmd(false);
    }
    return 0;
}

// Counts off the answers. With full and perimeter pending, the answer for full clears its bit and
// the scenario goes on; the one for the perimeter leaves 0 and ends it. An answer for a partition
// that is not pending changes nothing, and one that comes after the end is dropped by the first
// test.
void TrPanicScenario::duressAnswered(TagReader &reader, sec_partition p, bool report)
{
    if (!duressMode || pendingPartitions == 0) {
        return;
    }
    if ((pendingPartitions & bit(p)) != 0) {
        pendingPartitions &= ~bit(p);
        if (report) {
            // The user was not kept when the tag was accepted, so he is looked up again from the
            // last tag. If that tag is no longer found, the event is sent with user 0.
            const int userInterface = IsTagLearnedAndActive(reader, reader.lastTagSerial);
            SendDisarmEventMessageToServer(
                reader, p == PARTITION_FULL ? E_ARM_ACTION_TYPE_DISARM : E_ARM_ACTION_TYPE_PERIMETER_DISARM,
                userInterface < 0 ? 0 : userInterface);
        }
    }
    if (pendingPartitions == 0) {
        duressEnded(reader);
    }
}

// Reached after the last answer and at the timeout alike. Clearing duressMode makes duressAnswered
// ignore later answers, until StartScenario decides the mode again.
void TrPanicScenario::duressEnded(TagReader &reader)
{
    duressReply(reader);
    StopScenario(reader, true);
    reader.armSentByMe = false;
    duressMode = false;
}

// Outside duress the base class handles the timeout. In duress the outstanding partitions are
// given up, with a warning naming their mask, and the end is the same as after a full set of
// answers.
int TrPanicScenario::SecurityAnswerTimedOut(TagReader &reader)
{
    if (!duressMode) {
        return TrBaseScenario::SecurityAnswerTimedOut(reader);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "TrPanicScenario: no answer of security for partitions [0x%x]", pendingPartitions);
    pendingPartitions = 0;
    duressEnded(reader);
    return 0;
}

// Reports the disarm of each pending partition to the server. exitBeepsPlayed is cleared even
// outside duress, since a disarm also ends an exit time.
int TrPanicScenario::SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrPanicScenario: SecurityUpdateToDisarmResponse partition[%d]", p);
    reader.exitBeepsPlayed = false;
    duressAnswered(reader, p, true);
    return 0;
}

// The partition was already disarmed, so it counts as answered but no disarm event is sent for it.
int TrPanicScenario::SecurityUpdateFailAlreadyDisarmedResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrPanicScenario:SecurityUpdateFailAlreadyDisarmedResponse partition[%d]", p);
    duressAnswered(reader, p, false);
    return 0;
}

// ---- The keypad -------------------------------------------------------------------------------

int TrKpdPanicScenario::PollSOS(TagReader &reader)
{
    // The state byte is fixed to disarmed and does not follow the panel. With volume 2 the control
    // byte is 0x41.
    return TrKpdSecurityScenario::SendReply(reader, TRKPD_POLL_SOS, kKpdStateDisarmed, 0,
                                            TrKpdSecurityScenario::volume(reader) + kKpdControlReply);
}

// The keypad's panic goes to the back-end JSON module as an alarm record, in place of the
// messenger event and the linked video used above. The structure starts zeroed, so fields not set
// here go out as 0.
int TrKpdPanicScenario::SendPanicMsgToServer(TagReader &reader)
{
    S_Json_AlarmEvent alarm{};
    alarm.deviceId = reader.getRfId();
    alarm.deviceType = RF_API_DEV_TYPE_TRKPD;
    alarm.partition = PARTITION_PANIC;
    alarm.alarmType = kAlarmTypePanic;
    alarm.deviceStatus = kDeviceStatusSos;
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), sizeof alarm, MOD_NAME, JSON_EVENT_ALARM,
                            TOPIC_JSONPROTOCOL, &alarm);
    return 0;
}
