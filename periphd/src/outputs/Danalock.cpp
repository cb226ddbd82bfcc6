// The radio outputs and the Danalock door lock.
#include "outputs/Danalock.h"

#include "DevMgr.h"
#include "DevRsuState/DeviceOvar1PlusRsuStateSystem.h"
#include "ExtRFMsgHandler.h"
#include "board_seams.h"
#include "db_RfOutputs.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlutils_panelstate.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr uint16_t kSession = 0xFFF;
constexpr uint8_t kOpcodeLock = 21;
constexpr uint8_t kSubLockUnlock = 4;
constexpr uint8_t kSubDoorStatus = 5;
constexpr uint8_t kSubAutoCalibration = 7;
// Milliseconds the lock has to answer a lock, unlock, status or calibration message.
constexpr long kAnswerMs = 10000;
constexpr long kBootAnswerMs = 12000;
// Counts the retries after the first transmission, so one lock request is sent at most four times.
constexpr uint8_t kMaxLockRetries = 3;
// Has to stay equal to the initiator type that Trux::OnTimeOut stores before it asks for the
// auto-lock.
constexpr uint8_t kInitiatorAutoLock = 8;
// Seconds after a successful calibration during which a lock or unlock event is put down to the
// calibration.
constexpr time_t kCalibrationEcho = 12;
// Also the ceiling of an age worked out by the panel: 998 seconds is reported as it is, 999 and
// more become 999.
constexpr uint16_t kAgeUnknown = 999;

// LSC results.
constexpr uint32_t kResultDone = 0;
constexpr uint32_t kResultRefused = 2;
constexpr uint32_t kResultDeadBattery = 5;
constexpr uint32_t kResultDoorOpen = 6;
// Used when the radio reported a failed transmission; the next value is for an answer timer that
// ran out.
constexpr uint32_t kResultNoAck = 7;
constexpr uint32_t kResultNoAnswer = 8;
// With this result sendLscEvent leaves action, authentication and user in place instead of
// resetting them.
constexpr uint32_t kResultKeepAction = 9;
constexpr uint32_t kResultSupervisionLost = 10;

// Authentication values of the LSC event besides the initiator types.
constexpr uint32_t kAuthStatusReport = 4;
constexpr uint32_t kAuthManual = 5;
constexpr uint32_t kAuthCalibration = 6;

// E_DANALOCK_ACTION_LOCK_BEFORE_ARM belongs to this group and to the next one, so the two tests do
// not exclude each other.
bool isLockAction(uint32_t action)
{
    return action == E_DANALOCK_ACTION_LOCK || action == E_DANALOCK_ACTION_LOCK_BEFORE_ARM;
}

// Actions tied to arming have to keep their value until they are reported. The code that sets a
// plain lock or unlock asks here first, or the report would lose the link to the arming.
bool isArmAction(uint32_t action)
{
    return action == E_DANALOCK_ACTION_LOCK_BEFORE_ARM || action == E_DANALOCK_ACTION_UNLOCK_AFTER_DISARM;
}

} // namespace

// ---- RfOutputs ------------------------------------------------------------------------------

RfOutputs::RfOutputs(uint8_t rfId) : Device(rfId)
{
    m_groupOffset = RFOUTPUTS_GLOBAL_ID_OFFSET;
}

// Outputs derive no open or tamper bit from the event; it is only written to the system log.
void RfOutputs::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
}

// ---- Danalock -------------------------------------------------------------------------------

Danalock::Danalock(uint8_t rfId)
    : RfOutputs(rfId), m_autoCalibrationTimer(std::make_unique<CTimer<Danalock>>(this)),
      m_lockUnlockTimer(std::make_unique<CTimer<Danalock>>(this)),
      m_doorStatusTimer(std::make_unique<CTimer<Danalock>>(this)),
      m_requestBootCommandTimer(std::make_unique<CTimer<Danalock>>(this))
{
    m_handler = new OVAR1PlusHandler();
    m_protocol = MDL_OVAR1_PLUS;
    SetIsWorDevice(true);
    m_builder = DlckRfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar1PlusRsuStateSystem(this);
    m_imagePath = "/customapps/versions/danalock/Danalock.vtl";
    m_rsuTarget = 5;
    // The first constant data of the lock is reported as its information.
    sendDeviceInfoWithConstData = 0;
}

Danalock::~Danalock()
{
    // Raised before the timers are stopped, so an expiry that waits for the registry gives up.
    // Otherwise Stop could wait for a thread that in turn waits for this one.
    m_destroying = true;
    m_autoCalibrationTimer->Stop();
    m_lockUnlockTimer->Stop();
    m_doorStatusTimer->Stop();
    m_requestBootCommandTimer->Stop();
}

// Asked again at the single steps and not just on entry, since the setting can change between a
// command and its answer. A missing record counts as disabled.
bool Danalock::enabled() const
{
    const rfoutputs_tbl_t *r = outputRecord(getRfId());
    if (r == nullptr || r->rfOutputs_common_enabled == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock is disabled. Ignoring.\n");
        return false;
    }
    return true;
}

// 0 means that no magnet is linked, and is also the answer without a record.
uint8_t Danalock::linkedMagnet() const
{
    const rfoutputs_tbl_t *r = outputRecord(getRfId());
    return r == nullptr ? 0 : r->rfOutputs_dlck_linkedMagnet;
}

// The link holds the radio id of the magnet while rows are found by global id, hence the offset.
// Without a link the result is null, and callers have to test for it.
const Devices_s *Danalock::magnetRow() const
{
    const uint8_t magnet = linkedMagnet();
    return magnet == 0 ? nullptr : deviceRow(static_cast<uint32_t>(magnet) + RFDETECTORS_GLOBAL_ID_OFFSET);
}

// The stored field is 0 for locked and 1 for unlocked, the opposite of the status byte the lock
// sends, where 1 is locked.
bool Danalock::lockedStored() const
{
    return readStatus()._alarm == 0;
}

void Danalock::setLockedStored(bool locked)
{
    modifyStatus([locked](deviceStatus_s &s) { s._alarm = locked ? 0 : 1; });
}

// The second alarm field marks a movement made by hand and not by a command.
bool Danalock::manualFlag() const
{
    return readStatus()._alarm2 != 0;
}

// Without a device row the lock counts as new, so the age it reports is used.
bool Danalock::isOldVersion() const
{
    const Devices_s *r = row();
    return r != nullptr && r->constData.CD_softwareVersion < 2;
}

// Both lock actions become 1 and both unlock actions 2, the same coding as in the HDS events; 0
// means the action has no such state.
uint8_t Danalock::fromLSCActionToHDSStatus(uint32_t action)
{
    switch (action) {
    case E_DANALOCK_ACTION_LOCK:
    case E_DANALOCK_ACTION_LOCK_BEFORE_ARM:
        return 1;
    case E_DANALOCK_ACTION_UNLOCK:
    case E_DANALOCK_ACTION_UNLOCK_AFTER_DISARM:
        return 2;
    default:
        return 0;
    }
}

// Permission follows the partitions of the linked magnet. Level 1 needs the magnet in one of the
// four listed partitions, level 2 in the perimeter partition; other levels and a lock without a
// magnet are refused.
bool Danalock::checkUserPermissions(uint32_t securityLevel)
{
    const uint8_t magnet = linkedMagnet();
    if (magnet == 0) {
        return false;
    }
    const uint8_t globalId = static_cast<uint8_t>(magnet + RFDETECTORS_GLOBAL_ID_OFFSET);
    if (securityLevel == 1) {
        for (sec_partition p : {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT, PARTITION_PERIMETER}) {
            if (Device::IsDeviceInPartition(p, globalId)) {
                return true;
            }
        }
        return false;
    }
    if (securityLevel == 2) {
        return Device::IsDeviceInPartition(PARTITION_PERIMETER, globalId);
    }
    return false;
}

void Danalock::setDanalockAction(uint8_t action)
{
    m_actionlock = action;
}

void Danalock::startBitHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock %d : Requesting BIT test", getRfId());
    // Set before the base class starts the test, so that the answer finds it. ProcessUniqueMessage
    // uses it to tell a requested result from one the lock sent unasked.
    m_bitRequested = 1;
    Device::startBitHandler();
}

// ---- Commands -------------------------------------------------------------------------------

void Danalock::sendLockUnlockCmd(bool lock)
{
    if (!enabled()) {
        return;
    }
    // An arm action set earlier stays in place; a plain request replaces whatever else was there.
    if (!isArmAction(m_actionlock)) {
        m_actionlock = lock ? E_DANALOCK_ACTION_LOCK : E_DANALOCK_ACTION_UNLOCK;
    }
    // Stored before anything is sent, because the reports on this command measure their age from
    // it.
    setTimeFromAction();
    // A count of 0 marks a new command: sendToLock then raises the anti-replay counter, and
    // updateDanalockList accepts the start.
    m_retryCount = 0;
    if (lock) {
        lockHandler();
        return;
    }
    // Unlocking never depends on the door.
    updateDanalockList(DANALOCK_ACTION_START);
    // The answer timer runs only if a message was really queued.
    if (SendRfMsgLockUnlock(false) != 0) {
        StartTimer(*m_lockUnlockTimer, kAnswerMs);
    }
}

// Used for the first attempt and for each retry, so the door is checked again before every
// transmission; a door opened in between ends the attempt with kResultDoorOpen. Supervision is
// tested first, then the open bit, then tamper and bypass, and the first failing test gives the
// reported result.
void Danalock::lockHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock::lockHandler\n");
    updateDanalockList(DANALOCK_ACTION_START);
    const Devices_s *magnet = magnetRow();
    const uint8_t magnetId = linkedMagnet();
    uint32_t result = kResultRefused;
    // A lock without a linked magnet ends here too, since nothing then tells whether the door is
    // closed.
    if (magnet == nullptr || magnet->status._supervisory == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't lock the door linked magnet [%d] is in supervisory lost", magnetId);
        result = kResultSupervisionLost;
    } else if (magnet->status._isOpen != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't lock the door linked magnet [%d] is open[%d]", magnetId,
                   magnet->status._isOpen);
        result = kResultDoorOpen;
    } else if (magnet->status._isTampered != 0 ||
               vtlutils_isZoneBypassed(static_cast<uint32_t>(magnetId) + RFDETECTORS_GLOBAL_ID_OFFSET, 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Can't lock the door linked magnet [%d] supervisory[%d]/tampered[%d]/byPass[%d]!\n", magnetId,
                   magnet->status._supervisory, magnet->status._isTampered,
                   vtlutils_isZoneBypassed(static_cast<uint32_t>(magnetId) + RFDETECTORS_GLOBAL_ID_OFFSET, 0));
        result = kResultRefused;
    } else {
        if (SendRfMsgLockUnlock(true) != 0) {
            StartTimer(*m_lockUnlockTimer, kAnswerMs);
        }
        return;
    }
    // An unknown action would be reported as manual by setAuthentication and would suppress the
    // HDS event, so it is turned into a plain lock before the report.
    if (m_actionlock == E_DANALOCK_ACTION_UNKNOWN) {
        m_actionlock = E_DANALOCK_ACTION_LOCK;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "m_actionlock was updated from E_DANALOCK_ACTION_UNKNOWN to E_DANALOCK_ACTION_LOCK");
    }
    sendLSCandHDS(result, getPanelTimeFromAction(), m_actionlock);
    updateDanalockList(DANALOCK_ACTION_FAILURE_NO_ZONE_FEEDBACK);
}

// Each request ends in an ACR event: 2 at once if the state of the linked magnet does not permit
// it, 0 on the success message of the lock, 1 on a failure or time-out.
void Danalock::autoCalibrationHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock::autoCalibrationHandler\n");
    const rfoutputs_tbl_t *r = outputRecord(getRfId());
    const Devices_s *magnet = magnetRow();
    const uint8_t isOpen = magnet == nullptr ? 0 : magnet->status._isOpen;
    const uint8_t supervised = magnet == nullptr ? 0 : magnet->status._supervisory;
    const uint8_t wanted = r == nullptr ? 0 : r->rfOutputs_dlck_doorStatusForCalibration;
    if (linkedMagnet() != 255 && magnet != nullptr && isOpen != wanted && supervised != 0) {
        SendRfMsgAutoCalibration();
        // Started whatever the send returned, so a message that could not be queued still ends in
        // the time-out and its ACR event.
        StartTimer(*m_autoCalibrationTimer, kAnswerMs);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Linked magnet [%d] isOpen[%d] doorStatusForCalibration[%d] supervisory[%d] can't perform auto "
               "calibration\n",
               linkedMagnet(), isOpen, wanted, supervised);
    MESSENGER_SendACREvent(getRfId(), 2, kSession);
}

// The result is 0 for handled, unsupported and ignored messages alike, so it does not tell the
// caller whether anything was done.
int Danalock::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data)
{
    if (!enabled()) {
        return 0;
    }
    if (topicId == TOPIC_DEVICE_MANAGER && command == PERIPHD_DANALOCK_AUTO_CALIBRATION_REQUEST_CMD) {
        autoCalibrationHandler();
    } else if (topicId == TOPIC_DEVICE_MANAGER && command == PERIPHD_DANALOCK_GET_STATUS) {
        if (SendRfMsgGetDoorStatus() != 0) {
            StartTimer(*m_doorStatusTimer, kAnswerMs);
        }
    } else if (topicId == TOPIC_MULTICAST_SECURITY_UPDATE_STATE) {
        if (command == 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock: Internal Security Message received");
            securityMngHandler(data, length);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock: Unsupported Internal manager command");
        }
    }
    return 0;
}

void Danalock::securityMngHandler(const uint8_t *data, uint32_t length)
{
    // Two 32-bit fields are expected, first the partition and then the new state; shorter data is
    // dropped before it is read. They are copied out because data need not be aligned.
    if (length < 8) {
        return;
    }
    uint32_t partition = 0;
    uint32_t update = 0;
    std::memcpy(&partition, data, sizeof partition);
    std::memcpy(&update, data + 4, sizeof update);
    const uint8_t magnet = linkedMagnet();
    // The range test has to stay ahead of the cast and the partition lookup. The lock follows the
    // partitions of its magnet, so updates for other partitions are ignored.
    if (magnet == 0 || partition >= MAX_PARTITION_ID ||
        !Device::IsDeviceInPartition(static_cast<sec_partition>(partition),
                                     static_cast<uint8_t>(magnet + RFDETECTORS_GLOBAL_ID_OFFSET))) {
        return;
    }
    const rfoutputs_tbl_t *r = outputRecord(getRfId());
    const bool partial = partition == PARTITION_DAY || partition == PARTITION_NIGHT;
    switch (update) {
    case SECURITY_UPDATE_TO_EXIT_STATE_CMD:
        // Marks an arming under way: a later arm update then keeps the time stored here, and an
        // alarm update reports the lock action as refused. Day and night partitions lock already
        // in this state, while full and perimeter wait for the arm state.
        m_armInProgress = 1;
        setTimeFromAction();
        if (partial) {
            if (r != nullptr && r->rfOutputs_dlck_lockBeforePartialArm != 0) {
                m_actionlock = E_DANALOCK_ACTION_LOCK_BEFORE_ARM;
                m_retryCount = 0;
                lockHandler();
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "lockBeforePartialArm is disabled");
            }
        }
        return;
    case SECURITY_UPDATE_TO_ARM_STATE_CMD: {
        const partitioninfo_tbl_t *info = partitionRecord(partition);
        // A partition that returns to armed after an alarm is not being armed anew, so the lock is
        // left alone; the same goes for a missing partition record.
        if (info != nullptr && info->armedAfterAlarm == 0) {
            bool allowed = false;
            if (partition == PARTITION_FULL) {
                allowed = r != nullptr && r->rfOutputs_dlck_lockBeforeFullArm != 0;
                if (!allowed) {
                    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "lockBeforeFullArm is disabled");
                }
            } else if (partial) {
                allowed = r != nullptr && r->rfOutputs_dlck_lockBeforePartialArm != 0;
                if (!allowed) {
                    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "lockBeforePartialArm is disabled");
                } else if (lockedStored() && readStatus()._supervisory != 0) {
                    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "lockBeforePartialArm : Danalock %d is already locked.", getRfId());
                    allowed = false;
                }
            } else if (partition == PARTITION_PERIMETER) {
                allowed = r != nullptr && r->rfOutputs_dlck_lockBeforePerimeterArm != 0;
                if (!allowed) {
                    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "lockBeforePerimeterArm is disabled");
                }
            }
            if (allowed) {
                // Without a preceding exit state the action begins now; otherwise its age goes on
                // counting from the start of the exit time.
                if (m_armInProgress == 0) {
                    setTimeFromAction();
                }
                m_actionlock = E_DANALOCK_ACTION_LOCK_BEFORE_ARM;
                m_retryCount = 0;
                lockHandler();
            }
        }
        m_armInProgress = 0;
        return;
    }
    case SECURITY_UPDATE_TO_ALARM_STATE_CMD:
        // An alarm during arming closes the open lock action as refused. Without an arming under
        // way an alarm update changes nothing.
        if (m_armInProgress != 0) {
            m_actionlock = E_DANALOCK_ACTION_LOCK_BEFORE_ARM;
            sendLSCandHDS(kResultRefused, getPanelTimeFromAction(), m_actionlock);
            m_armInProgress = 0;
        }
        return;
    default:
        m_armInProgress = 0;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock: Unsupported Internal security command");
        return;
    }
}

// ---- The action list, retries and time-outs -------------------------------------------------

void Danalock::updateDanalockList(uint8_t action)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        return;
    }
    const uint8_t initiator = area->noDBParameters._armDisarmInitiatorType;
    // Only these initiator types are tracked in the list. The auto-lock, type 8, is not among
    // them, so its outcome leaves the list alone.
    if (initiator != 1 && initiator != 2 && initiator != 3 && initiator != 9 && initiator != 10) {
        return;
    }
    // The first start after a new initiator empties the list. Clearing the flag right afterwards
    // keeps the next lock, started by the same initiator, from wiping the entry made below.
    if (area->noDBParameters._isNewArmDisarmInitiator != 0 && action == DANALOCK_ACTION_START) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Clear Danalock action list due to new initiator");
        DevMgr::handleDanalockAction(0, DANALOCK_ACTION_RESET);
        vtldb_setNewArmDisarmInitiator(0);
    }
    // Retries come through lockHandler again and would otherwise enter the same start a second
    // time.
    if (m_retryCount != 0 && action == DANALOCK_ACTION_START) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No need to update the Danalock action list, already updated");
        return;
    }
    DevMgr::handleDanalockAction(getRfId(), action);
}

// A failed transmission does not wait for the answer timer but goes straight into the retry logic.
// An acknowledgement is merely logged, as it says nothing about the bolt; the command ends with
// the lock's own event, its failure message or the time-out.
void Danalock::RfEventUniqueHandler(const S_Radiod_Event *event)
{
    const uint8_t type = event->rfEvent;
    if (type == RF_EVENT_TX_TIMEOUT || type == RF_EVENT_TX_FAIL) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Danalock Device ID = %d did not respond with ACK ", getRfId());
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Danalock m_actionlock[%d] and m_authentication[%d] ", m_actionlock,
                   m_authentication);
        // With no action open, or one put down to a manual movement or a calibration, there is no
        // panel command to repeat.
        if (m_actionlock == E_DANALOCK_ACTION_UNKNOWN || m_authentication == kAuthManual ||
            m_authentication == kAuthCalibration) {
            return;
        }
        // Stopped first, or the same attempt could fail again by time-out and use up a second
        // retry.
        m_lockUnlockTimer->Stop();
        lockUnlockTimedOut(true);
        return;
    }
    if (type == RF_EVENT_TX_MSG_ACKED || type == RF_EVENT_TX_DATA_MSG_ACKED) {
        uint16_t token = 0;
        std::memcpy(&token, event->data + RADIOD_EVENT_TOKEN_AT - 1, sizeof token);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Danalock::RfEventUniqueHandler eventType ACK [%d] deviceType [%x] deviceId [%d] tokenNum [%d]",
                   type, getDeviceType(), getRfId(), token);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received event type [%d] from Danalock device", type);
}

void Danalock::lockUnlockTimedOut(bool radioEvent)
{
    if (!enabled()) {
        return;
    }
    // Lock actions are tried again and unlocks fail at once. If each message is queued but none is
    // answered, the first send and three retries of 10 seconds each lead to the failure report
    // after about 40 seconds.
    if (m_retryCount < kMaxLockRetries && isLockAction(m_actionlock)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "sending retry msg num [%d] to danalock [%d]", m_retryCount + 1, getRfId());
        ++m_retryCount;
        lockHandler();
        return;
    }
    m_retryCount = 0;
    updateDanalockList(DANALOCK_ACTION_FAILURE);
    uint32_t result = kResultNoAck;
    if (!radioEvent) {
        // A time-out is explained by the stored dead-battery event if there is one; a radio
        // failure keeps kResultNoAck without looking at the battery.
        result = readStatus()._eventDeadBat != 0 ? kResultDeadBattery : kResultNoAnswer;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "send LSC failure timeout");
    }
    sendLSCandHDS(result, getPanelTimeFromAction(), m_actionlock);
}

void Danalock::StartTimer(CTimer<Danalock> &timer, long ms)
{
    if (!enabled()) {
        return;
    }
    // A running timer is stopped first, so each call counts the full interval from now.
    timer.Stop();
    timer.SetTimerType(SINGLE_SHOT);
    timer.SetInterval(ms);
    timer.Start();
}

// One callback serves all four timers and tells them apart by id, so a new timer needs a branch of
// its own here.
void Danalock::OnTimeOut(void *timerId)
{
    // A timer thread: the lock is used under the registry lock, as the
    // message thread uses it.
    const RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    if (!registry.owns_lock()) {
        return;
    }
    if (timerId == m_lockUnlockTimer->GetTimerId()) {
        lockUnlockTimedOut(false);
    } else if (timerId == m_doorStatusTimer->GetTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Get door status cmd Timeout");
        // Tells who asked for the status. A plain request ends in a USM event, while a request
        // made after a manual supervisory event still owes its LSC report, which now goes out with
        // the age known to the panel.
        if (m_ageRequested == 0) {
            MESSENGER_SendUSMEvent(19, getRfId(), 0xFFF, kSession, 0);
        } else {
            sendLSCandHDS(kResultNoAnswer, getPanelTimeFromAction(), m_actionlock);
            m_ageRequested = 0;
        }
    } else if (timerId == m_autoCalibrationTimer->GetTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Auto calibration timeout");
        MESSENGER_SendACREvent(getRfId(), 1, kSession);
    } else if (timerId == m_requestBootCommandTimer->GetTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Tte CP didn't receive ACK after reset request to DLCK and clean  requestBoot after [%d] msec delay",
                   static_cast<int>(kBootAnswerMs));
        setBootBitProc(false);
    }
}

// While the request is on, ConstDataHandler leaves out the ACQ event. For an enabled lock the
// timer ends this after 12 seconds if no constant data arrives.
void Danalock::setBootBitProc(bool on)
{
    if (on) {
        m_bootRequested = 1;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start m_requestBootCommandTimer");
        StartTimer(*m_requestBootCommandTimer, kBootAnswerMs);
        return;
    }
    m_bootRequested = 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Stop m_requestBootCommandTimer");
    m_requestBootCommandTimer->Stop();
}

// ---- Radio messages -------------------------------------------------------------------------

int Danalock::sendToLock(uint8_t subOpcode, const uint8_t *payload, uint32_t length, const char *fillFailure,
                         const char *queueFailure)
{
    // Starts out zeroed, so payload bytes that are not written below go out as 0. The method
    // returns 1 once the message is queued and 0 if the header or the queue fails.
    mdl_ovar_msg_type message{};
    const uint32_t serial = getFullDeviceSerial();
    if (m_handler == nullptr ||
        m_handler->deviceRfMessage_FillHeaderMsg2Send(&message, kOpcodeLock, subOpcode, MDL_OVAR1_PLUS, getRfId(),
                                                      RF_API_DEV_TYPE_DANALOCK, static_cast<uint8_t>(serial & 0xFF), 0,
                                                      0, 0, 0, serial, true, true, length, static_cast<E_Rf_MsgType>(3),
                                                      static_cast<E_deviceRfMessage_msgTokenNumber>(0)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", fillFailure);
        return 0;
    }
    // Here the payload supplies one byte and the counter the other two, low byte first: 300 is
    // sent as 44 and 1. The length of 3 includes them, so this case must not reach the memcpy
    // below, which would read past the one-byte array of the caller.
    if (subOpcode == kSubLockUnlock) {
        // A new command carries a higher counter; a retry repeats its first.
        if (m_retryCount == 0) {
            incrementAntiReplayAttackCounter();
        }
        // Fetched after the increment, so a new command picks up the raised value.
        const rfoutputs_tbl_t *r = outputRecord(getRfId());
        const uint16_t counter = r == nullptr ? 0 : r->rfOutputs_dlck_antiReplyAttackCounter;
        message.payload[0] = payload[0];
        message.payload[1] = static_cast<uint8_t>(counter & 0xFF);
        message.payload[2] = static_cast<uint8_t>(counter >> 8);
    } else if (length != 0) {
        std::memcpy(message.payload, payload, length);
    }
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", queueFailure);
        return 0;
    }
    return 1;
}

int Danalock::SendRfMsgLockUnlock(bool lock)
{
    if (!enabled()) {
        return 0;
    }
    const uint8_t payload[1] = {static_cast<uint8_t>(lock ? 1 : 0)};
    const int sent = sendToLock(kSubLockUnlock, payload, 3, "SendRfMsgLockUnlock failed",
                                "OvarPlus: Send Lock/Unlock over MQTT is failed\n");
    // Gives a plain action its value once the message is queued; an arm action stays as it is.
    if (sent != 0 && !isArmAction(m_actionlock)) {
        m_actionlock = lock ? E_DANALOCK_ACTION_LOCK : E_DANALOCK_ACTION_UNLOCK;
    }
    return sent;
}

int Danalock::SendRfMsgGetDoorStatus()
{
    if (!enabled()) {
        return 0;
    }
    return sendToLock(kSubDoorStatus, nullptr, 0, "SendRfMsgGetDoorStatus failed",
                      "OvarPlus: Send Get Door Status over MQTT is failed\n");
}

int Danalock::SendRfMsgAutoCalibration()
{
    if (!enabled()) {
        return 0;
    }
    return sendToLock(kSubAutoCalibration, nullptr, 0, "SendRfMsgAutoCalibration failed",
                      "OvarPlus: Send Auto Calibration over MQTT is failed\n");
}

// The counter has 16 bits and wraps from 65535 to 0. Without a record the next value is 1.
void Danalock::incrementAntiReplayAttackCounter()
{
    const rfoutputs_tbl_t *r = outputRecord(getRfId());
    const uint16_t next = static_cast<uint16_t>((r == nullptr ? 0 : r->rfOutputs_dlck_antiReplyAttackCounter) + 1);
    // Stored (shared area and database) before the command carries it.
    vtldb_ModifyDlckAntiReplayCounter(getRfId(), next);
}

void Danalock::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock: External Message received\n");
    if (!enabled()) {
        return;
    }
    const uint32_t declared = message->payloadLength; // an unaligned field: copied, not referenced
    // Limits the later reads of the payload: a declared length beyond the buffer is cut to
    // MDL_OVAR_PAYLOAD_MAX.
    const uint32_t length = std::min<uint32_t>(declared, MDL_OVAR_PAYLOAD_MAX);
    if (message->opcode == 15) {
        if (message->subOpcode != 2) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OvarPlusCamera: Unsupported RF_API_OVAR_PLUS_OPCODE_BIT comand.");
            return;
        }
        // The first byte gives the number of failure codes, capped by the bytes that really
        // follow: a count of 5 in a payload of 4 bytes yields 3. An empty payload counts as 0 and
        // is not read.
        const uint32_t failed = length == 0 ? 0 : std::min<uint32_t>(message->payload[0], length - 1);
        uint16_t results[MDL_OVAR_PAYLOAD_MAX] = {};
        for (uint32_t i = 0; i < failed; ++i) {
            results[i] = message->payload[1 + i];
        }
        // 1 for a test the panel requested, 0 for a result sent unasked. The request is used up by
        // this answer.
        const uint32_t bitType = m_bitRequested != 0 ? 1 : 0;
        m_bitRequested = 0;
        MESSENGER_SendICWEvent(getGlobalId(), getDeviceType(), bitType, failed, results, message->rssi, message->lqi,
                               kSession);
        return;
    }
    if (message->opcode != kOpcodeLock) {
        return;
    }
    switch (message->subOpcode) {
    case 1: {
        // The message needs a status byte and a two-byte age, low byte first, so 44 and 1 mean
        // 300.
        if (length < 3) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Danalock %d : lock status of %u bytes ignored", getRfId(), length);
            return;
        }
        const uint8_t status = message->payload[0];
        const uint16_t reported = static_cast<uint16_t>(message->payload[1] | (message->payload[2] << 8));
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_API_DANALOCK_ACTION_LOCK_STATUS with status [%d] and age [%d]", status,
                   reported);
        m_doorStatusTimer->Stop();
        // The age reported by software below version 2 is not used; 999 takes its place.
        const uint16_t age = isOldVersion() ? kAgeUnknown : reported;
        const uint8_t stored = readStatus()._alarm; // 0 locked, 1 unlocked
        // Equal numbers mean disagreement, as the two codings are opposite: stored 1 is unlocked,
        // reported 1 is locked. The panel then takes over the state of the lock and reports it.
        // Stored 0 with reported 1 is locked on both sides and leaves the stored state alone.
        if (stored == status) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock [%d] in the CP is %s but was reported as %s : updating...",
                       getRfId(), stored != 0 ? "UNLOCK" : "LOCKED", status != 0 ? "LOCKED" : "UNLOCK");
            setLockedStored(status != 0);
            m_actionlock = status != 0 ? E_DANALOCK_ACTION_LOCK : E_DANALOCK_ACTION_UNLOCK;
            m_authentication = manualFlag() ? kAuthManual : kAuthStatusReport;
            sendLscEvent(kResultDone, age);
        } else if (m_ageRequested != 0) {
            m_actionlock = status == 1 ? E_DANALOCK_ACTION_LOCK : E_DANALOCK_ACTION_UNLOCK;
            m_authentication = manualFlag() ? kAuthManual : kAuthStatusReport;
            sendLscEvent(kResultDone, age);
        }
        m_ageRequested = 0;
        MESSENGER_SendHDSEvent(getRfId(), status == 1 ? 1 : 2, kSession);
        return;
    }
    case 2:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Calibration was successful!");
        m_autoCalibrationTimer->Stop();
        // Opens the window in which DeviceSpecificEventHandler puts lock and unlock events down to
        // the calibration.
        m_calibrationTime = board_time();
        MESSENGER_SendACREvent(getRfId(), 0, kSession);
        return;
    case 6: {
        const uint8_t reason = length == 0 ? 0 : message->payload[0];
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DLCK activation failure reason code[%d]", reason);
        m_lockUnlockTimer->Stop();
        // Reason 1 is handled as a lock that is closed already. If the panel still has it stored
        // as unlocked, the stored state is corrected and the action reported as done.
        if (reason == 1 && !lockedStored() && isLockAction(m_actionlock)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Update Danalock [%d] status to close", getRfId());
            setLockedStored(true);
            sendLSCandHDS(kResultDone, getPanelTimeFromAction(), m_actionlock);
            return;
        }
        // Reasons 3 and 4 end a calibration only while its timer runs; otherwise they are treated
        // as the outcome of a lock command.
        if (m_autoCalibrationTimer->GetState() != CTIMER_STOPPED && (reason == 3 || reason == 4)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Auto calibration Failed");
            m_autoCalibrationTimer->Stop();
            MESSENGER_SendACREvent(getRfId(), 1, kSession);
            return;
        }
        updateDanalockList(reason == 1 ? DANALOCK_ACTION_SUCCESS : DANALOCK_ACTION_FAILURE);
        // The reason byte becomes the LSC result as it is, so it shares its numbers with the
        // result constants: a 9 would act as kResultKeepAction.
        sendLSCandHDS(reason, getPanelTimeFromAction(), m_actionlock);
        return;
    }
    default:
        return;
    }
}

// The lock reports its movements as contact events, with close for locked and open for unlocked.
// The method ends the open command, works out who caused the movement and how old it is, and then
// reports it.
void Danalock::DeviceSpecificEventHandler(dev_mgmt_ovar_events_enum event, bool, mdl_ovar_msg_type *message)
{
    if (event != TOGGLE_ALARM_1_OPEN_EVENT && event != TOGGLE_ALARM_1_CLOSE_EVENT) {
        return;
    }
    if (!enabled()) {
        return;
    }
    const bool closed = event == TOGGLE_ALARM_1_CLOSE_EVENT;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DANALOCK LOCK UNLOCK EVENT STATUS with eventCode[%d]", event);
    updateDanalockList(DANALOCK_ACTION_SUCCESS);
    m_lockUnlockTimer->Stop();
    // Saved before the action is overwritten below; the later test for an expected event needs
    // what was asked for, not what happened.
    const uint32_t asked = m_actionlock;
    if (!isArmAction(m_actionlock)) {
        m_actionlock = closed ? E_DANALOCK_ACTION_LOCK : E_DANALOCK_ACTION_UNLOCK;
    }
    const bool manual = manualFlag();
    // An event less than 12 seconds after a successful calibration is put down to it, even if the
    // manual flag is set: 11 seconds still count, 12 do not.
    if (m_calibrationTime != 0 && board_time() - m_calibrationTime < kCalibrationEcho) {
        m_authentication = kAuthCalibration;
    } else if (m_authentication == 0 && manual) {
        m_authentication = kAuthManual;
    }
    const bool supervisory = message != nullptr && message->opcode == 4 && message->subOpcode == 24;
    const bool expected = closed
                              ? isLockAction(asked)
                              : (asked == E_DANALOCK_ACTION_UNLOCK || asked == E_DANALOCK_ACTION_UNLOCK_AFTER_DISARM);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock #%d : msgIsSupervisory = %d expectedEvent = %d isManualOpenClose = %d",
               getRfId(), supervisory, expected, manual);
    if (supervisory) {
        // The panel does not know when a manual movement seen in a supervisory message took place,
        // so it asks the lock for the age. The report is left to the status answer or to the
        // time-out.
        if (manual) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock #%d : requesting age to the device", getRfId());
            m_ageRequested = 1;
            // Started ahead of the request, so a send that fails still ends in the time-out, which
            // then delivers the report.
            StartTimer(*m_doorStatusTimer, kAnswerMs);
            SendRfMsgGetDoorStatus();
        } else {
            sendLSCandHDS(kResultDone, getPanelTimeFromAction(), m_actionlock);
        }
    } else if (manual || !expected) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock #%d : age is 0", getRfId());
        sendLSCandHDS(kResultDone, 0, m_actionlock);
    } else {
        sendLSCandHDS(kResultDone, getPanelTimeFromAction(), m_actionlock);
    }
    publishFrontd(FRONTD_INDICATION, FRONTD_INDICATION_OPERATIONAL_LED_ON);
}

void Danalock::ConstDataHandler(mdl_ovar_msg_type *message)
{
    // The byte exists only in messages of 56 bytes or more; a shorter one counts as reason 0 and
    // so becomes code 1.
    const uint8_t reason = message->payloadLength > 55 ? message->payload[55] : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock[%d] constData->mAppRstReason[%d]", getRfId(), reason);
    // Reasons 0, 6 and 21 become codes 1, 2 and 3, and other reasons become 0.
    const uint32_t code = reason == 0 ? 1 : reason == 6 ? 2 : reason == 21 ? 3 : 0;
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (m_handler != nullptr && area != nullptr) {
        m_handler->TriggerRfEncryption(area, message, getGlobalId());
    }
    // Code 2 during this kind of software update ends the boot request without an ACQ event.
    if (code == 2 && area != nullptr && area->noDBParameters._rsuSoftwareType == '2') {
        setBootBitProc(false);
        return;
    }
    // Has to be tested before the call below, which clears this flag. A restart the panel asked
    // for itself is not announced.
    if (m_bootRequested == 0) {
        MESSENGER_SendACQEvent(getRfId(), code, kSession);
    }
    setBootBitProc(false);
}

// ---- Time of the action and reports ---------------------------------------------------------

void Danalock::setTimeFromAction()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const rfoutputs_tbl_t *r = outputRecord(getRfId());
    time_t when = board_time();
    // The auto-lock command comes after its delay has run out, so the action is dated back to the
    // start of the delay: 5 minutes take off 300 seconds.
    if (area != nullptr && area->noDBParameters._armDisarmInitiatorType == kInitiatorAutoLock) {
        const uint32_t minutes = r == nullptr ? 0 : r->rfOutputs_dlck_autoLockTime;
        when -= static_cast<time_t>(minutes) * 60;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock #%d : set time from action for auto-lock initiator to %d sec ago.",
                   getRfId(), static_cast<int>(minutes * 60));
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock #%d : set time from action to %ld", getRfId(),
                   static_cast<long>(when));
    }
    vtldb_updateDlckActionTime(getRfId(), static_cast<int32_t>(when));
}

// Seconds since the stored action time, from 0 to 998. A longer span gives 999, and so does a
// negative one, as after the clock was set back.
uint16_t Danalock::getPanelTimeFromAction() const
{
    const rfoutputs_tbl_t *r = outputRecord(getRfId());
    const int64_t elapsed = static_cast<int64_t>(board_time()) - (r == nullptr ? 0 : r->rfOutputs_dlck_actionTime);
    const uint16_t age = elapsed >= 0 && elapsed < kAgeUnknown ? static_cast<uint16_t>(elapsed) : kAgeUnknown;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock #%d : age is the time elapsed since the last request (%d sec)", getRfId(),
               age);
    return age;
}

// Finds out who stands behind the action when no caller has said so. With no action open the
// movement counts as manual; otherwise type and user come from the initiator in the shared area,
// which for the auto-lock is 8 and 99.
void Danalock::setAuthentication()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (m_actionlock == E_DANALOCK_ACTION_UNKNOWN && m_authentication != kAuthCalibration) {
        m_authentication = kAuthManual;
    } else if (m_authentication == 0 && area != nullptr) {
        m_authentication = area->noDBParameters._armDisarmInitiatorType;
        m_user = static_cast<uint8_t>(area->noDBParameters._armDisarmInitiatorId);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Got unexcepted authentication[%d] Reset to Defult", m_authentication);
    }
}

void Danalock::sendLscEvent(uint32_t result, uint16_t age)
{
    // An authentication chosen earlier, such as the one for a calibration, is kept.
    if (m_authentication == 0) {
        setAuthentication();
    }
    MESSENGER_SendLSCEvent(getRfId(), m_actionlock, m_authentication, m_user, result, age, kSession);
    // The report closes the action. Without this reset a later movement by hand would be taken for
    // the answer to an old command and carry its initiator.
    if (result != kResultKeepAction) {
        m_actionlock = E_DANALOCK_ACTION_UNKNOWN;
        m_authentication = 0;
        m_user = 99;
    }
}

// action is a copy made before sendLscEvent resets m_actionlock, so the test still sees the
// reported action. The HDS event gives the stored state and not the wanted one: a refused lock
// command on an unlocked door sends 2.
void Danalock::sendLSCandHDS(uint32_t result, uint16_t age, uint32_t action)
{
    sendLscEvent(result, age);
    if (action != E_DANALOCK_ACTION_UNKNOWN) {
        MESSENGER_SendHDSEvent(getRfId(), lockedStored() ? 1 : 2, kSession);
    }
}
