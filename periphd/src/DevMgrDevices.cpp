// Commands that drive output devices and single-device tests: sirens, fog
// generators, Danalock locks with their front-panel feedback, the Nopv
// inactivity, the Qmvep lid test and the Jy5 tests and log requests.
#include "DataUpload/DataUpload.h"
#include "DevMgr.h"
#include "board_seams.h"
#include "cameras/Cameras.h"
#include "fog/Fog.h"
#include "frontd_vtl.h"
#include "inputs/Jy5.h"
#include "inputs/Jy5LogsDownloader.h"
#include "logging_vtl.h"
#include "outputs/Danalock.h"
#include "outputs/Siren.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"

#include <cstring>
#include <thread>

namespace {

constexpr uint32_t kFogSpacingMs = 10000;
constexpr uint8_t kInitiatorRemote = 4;

// Feedback state of the lock actions: idle or success shown, or a failure shown.
constexpr uint8_t kFeedbackIdle = 5;
// While this state holds, a lock's success gives no good beep and a further failure gives no
// second bad beep.
constexpr uint8_t kFeedbackFailed = 2;
uint8_t g_danalockFeedback = kFeedbackIdle; // under danalockActionMutex

// The pointer is read anew on each call and may be null, so callers test it before they use it.
DeviceDB *registry()
{
    return DevMgr::m_deviceDb;
}

const shared_memory_s *area()
{
    return vtldb_getSharedMemory();
}

// Without a registry the list is empty, so the loops over it simply do nothing and need no null
// test of their own.
std::list<Device *> sirens()
{
    return registry() == nullptr ? std::list<Device *>() : registry()->getAllDevicesByEntry(SIRENS_GLOBAL_ID_OFFSET);
}

// Linear search over the siren range by radio id. The result is null when no siren carries the id
// or there is no registry.
Device *sirenById(uint8_t rfId)
{
    for (Device *siren : sirens()) {
        if (siren->getRfId() == rfId) {
            return siren;
        }
    }
    return nullptr;
}

// Zero stands both for a lock without an output record and for one with no magnet linked;
// linkedMagnetExists treats the two alike.
uint8_t linkedMagnetOf(uint8_t lockIndex)
{
    const rfoutputs_tbl_t *row = outputRecord(lockIndex);
    return row == nullptr ? 0 : row->rfOutputs_dlck_linkedMagnet;
}

// A lock acts only with its door contact learned.
bool linkedMagnetExists(uint8_t lockIndex)
{
    const uint8_t magnet = linkedMagnetOf(lockIndex);
    if (magnet == 0 || registry() == nullptr) {
        return false;
    }
    // The linked id is looked up among the Trux devices. Being in the registry is not enough: the
    // device's row must also be in the learned state, and a device without a row counts as not
    // existing.
    Device *device = registry()->getDeviceById(magnet, RF_API_DEV_TYPE_TRUX);
    const Devices_s *row = device == nullptr ? nullptr : device->row();
    return row != nullptr && row->status._learned == LEARNED_STATE_LEARNED;
}

// The cast turns an unknown id and a device of another class into the same null, so callers need a
// single test.
Danalock *lockById(uint8_t index)
{
    return registry() == nullptr ? nullptr
                                 : dynamic_cast<Danalock *>(registry()->getDeviceById(index, RF_API_DEV_TYPE_DANALOCK));
}

void publishIndication(uint16_t indication)
{
    Device::publishFrontd(FRONTD_INDICATION, indication);
}

} // namespace

// ---- Sirens ---------------------------------------------------------------------------------

int DevMgr::commandSirens(const uint8_t *request, uint32_t length)
{
    // The record must hold at least the count and command bytes; the siren ids start at offset 2.
    const uint8_t count = request[0];
    const uint8_t command = request[1];
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD:PERIPHD_CommandSirens Recieved command %x num of devices = %d ", command,
               count);
    const shared_memory_s *a = area();
    // Without the shared area the duration setting goes out as 0.
    const uint8_t setting = a == nullptr ? 0 : a->sound.sound_sirenDuration;
    // Both the count and the record's length end the loop, so a count larger than the ids present
    // reads nothing past the record. With count 5 and length 4, the ids at offsets 2 and 3 are
    // served and the loop stops.
    for (uint32_t i = 0; i < count && 2u + i < length; ++i) {
        const uint8_t id = request[2 + i];
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: searching in database  siren device [%d]", id);
        Device *siren = sirenById(id);
        if (siren == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: search in database FAILED  siren device [%d]", id);
            // An unknown id is passed over and the remaining sirens still get the command.
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: device id = %x, serial = %x", id,
                   siren->getFullDeviceSerial() & 0xFF);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: case SIRENS_SEND_SIREN_CMD Call DeviceId = [%d]", id);
        // Each siren gets a record of its own, carrying its id and the duration setting, on the
        // same topic and command that sendMessageSirens uses.
        const uint8_t one[PERIPHD_SIREN_REQUEST_SIZE] = {0, id, command, 0, 1, setting};
        siren->InternalMqttMsgHandler(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, sizeof one, one);
    }
    // The result is 1 even when none of the ids was found.
    return 1;
}

// Publishes one request per siren through the broker, where commandSirens and sendMessageSirens
// call the device objects directly.
void DevMgr::commandAllSirens(uint8_t command)
{
    for (Device *siren : sirens()) {
        const uint8_t request[PERIPHD_SIREN_REQUEST_SIZE] = {static_cast<uint8_t>(RF_API_DEV_TYPE_WYL),
                                                             siren->getRfId(),
                                                             command,
                                                             0,
                                                             static_cast<uint8_t>(siren->getDeviceType()),
                                                             2};
        const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MULTICAST_SIRENS_TOPIC), sizeof request,
                                               "WYL Test", SIRENS_REQUEST, TOPIC_MULTICAST_SIRENS_TOPIC, request);
        // A failed publish is logged and the loop goes on, so one failure does not keep the
        // command from the other sirens.
        if (rc != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WYL: Test Send Siren Command failed, %d\r\n", rc);
        }
    }
}

void DevMgr::sendMessageSirens(const S_Periphd_SirenRequestCmd_tag &request)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "periphd SIRENS_SEND_SIREN_CMD Call DeviceId = [%d], Command = [%s] ",
               request.sirenId, sirenCommandName(request.command));
    // The struct is handed on as raw bytes, so its memory layout is the record layout the siren's
    // handler receives.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&request);
    // A non-zero id addresses one siren; id 0 addresses every siren in the registry.
    if (request.sirenId != 0) {
        Device *siren = sirenById(request.sirenId);
        // An unknown id ends here, before the system event log is written, so that log names just
        // sirens that were handed the command.
        if (siren == nullptr) {
            return;
        }
        siren->InternalMqttMsgHandler(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, sizeof request, bytes);
        char text[128];
        std::snprintf(text, sizeof text, "DeviceType:=%s, DeviceId:=%d, Event:=SIRENS_SEND_SIREN_CMD",
                      getDeviceTypeName(siren->getDeviceType()), request.sirenId);
        limited_log_system_event(2, 2, text);
        return;
    }
    // The record is passed unchanged, so each siren sees sirenId 0 here and not its own id. This
    // path writes no system event.
    for (Device *siren : sirens()) {
        siren->InternalMqttMsgHandler(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, sizeof request, bytes);
    }
}

void DevMgr::chimeAllSirens()
{
    const shared_memory_s *a = area();
    for (Device *device : sirens()) {
        Siren *siren = dynamic_cast<Siren *>(device);
        if (siren == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a siren!");
            continue;
        }
        const uint8_t local = siren->getRfId();
        // The radio id indexes the shared siren table, so it is checked against the table's size
        // first. A siren outside the table, or a missing shared area, means no chime.
        if (a != nullptr && local < SIRENS_SHMEM_RECORDS && a->Sirens[local].sirens_siren_wylSound_chime != 0) {
            siren->SendSirenCommandHandler(SIREN_COMMAND_START, 5, 0, 2, true, MAX_PARTITION_ID);
        }
    }
}

// Runs initServiceMode(false) on the learned sirens; startSirenStatusTimer uses the same method
// with true for one newly learned siren.
void DevMgr::sirenInitServiceMode()
{
    for (Device *device : sirens()) {
        const Devices_s *row = device->row();
        Siren *siren = dynamic_cast<Siren *>(device);
        if (siren != nullptr && row != nullptr && row->status._learned == LEARNED_STATE_LEARNED) {
            siren->initServiceMode(false);
        }
    }
}

void DevMgr::startSirenStatusTimer(uint8_t globalId)
{
    // A global id below the siren range must stop here: the subtraction further down is cut to 8
    // bits and would wrap to a large entry number.
    if (registry() == nullptr || globalId < SIRENS_GLOBAL_ID_OFFSET) {
        return;
    }
    const Devices_s *row = deviceRow(globalId);
    // Other siren types are left alone without a log line.
    if (row == nullptr || row->deviceType != RF_API_DEV_TYPE_WYL) {
        return;
    }
    // getDeviceByEntry takes the position within the siren range, not the global id: a global id
    // equal to SIRENS_GLOBAL_ID_OFFSET gives entry 0, the next one entry 1.
    Siren *siren = dynamic_cast<Siren *>(registry()->getDeviceByEntry(
        static_cast<uint8_t>(globalId - SIRENS_GLOBAL_ID_OFFSET), SIRENS_GLOBAL_ID_OFFSET));
    if (siren == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Nullptr siren device");
        return;
    }
    siren->initServiceMode(true);
}

// ---- Fog generators -------------------------------------------------------------------------

void DevMgr::fogCommand(uint16_t command, const uint8_t *data)
{
    if (registry() == nullptr) {
        return;
    }
    // These two commands address one generator, whose radio id is the first data byte. The
    // commands handled below address all generators.
    if (command == PERIPHD_FOG_START_GENERATING || command == PERIPHD_FOG_ACTIVATION_DEACTIVATION) {
        Fog *fog = dynamic_cast<Fog *>(registry()->getDeviceById(data[0], RF_API_DEV_TYPE_FOG));
        if (fog == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a fog device");
            return;
        }
        if (command == PERIPHD_FOG_START_GENERATING) {
            fog->StartGenerating(data);
        } else {
            // The second argument is the delay in milliseconds; a single generator needs no
            // spacing and starts with 0.
            fog->ActivationDeactivation(data, 0);
        }
        return;
    }
    // Whatever is not ACTIVATION_DEACTIVATION_ALL is handled as the restore command from here on,
    // so callers must pass fog commands only.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, command == PERIPHD_FOG_ACTIVATION_DEACTIVATION_ALL
                                        ? "PERIPHD_FOG_ACTIVATION_DEACTIVATION_ALL"
                                        : "PERIPHD_FOG_RESTORE_ACTIVATION_DEACTIVATION_ALL");
    // One generator every 10 s, so the radio is not flooded at once.
    uint32_t k = 0;
    // The delay grows with the position in the list: the first generator gets 0 ms, the second
    // 10000 ms, the third 20000 ms.
    for (Device *device : registry()->getAllDevicesByType(RF_API_DEV_TYPE_FOG)) {
        Fog *fog = dynamic_cast<Fog *>(device);
        if (fog == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Non fog device %d", k);
        } else if (command == PERIPHD_FOG_ACTIVATION_DEACTIVATION_ALL) {
            fog->ActivationDeactivation(data, k * kFogSpacingMs);
        } else {
            fog->RestoreActivationDeactivation(k * kFogSpacingMs);
        }
        // The counter also advances past an entry that is not a fog device, which leaves an empty
        // 10 s slot in the sequence.
        ++k;
    }
}

// ---- Danalock -------------------------------------------------------------------------------

void DevMgr::danalockCommand(uint16_t command, const uint8_t *data, uint32_t length)
{
    // Indexed by the distance from the calibration command, so the order must follow the seven
    // consecutive command values. A command added in the middle needs its name at the same place.
    static const char *const names[] = {
        "PERIPHD_DANALOCK_AUTO_CALIBRATION_REQUEST_CMD",
        "PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK",
        "PERIPHD_DANALOCK_USER_REMOTE_LOCK_UNLOCK",
        "PERIPHD_DANALOCK_BUTTON_LOCK_UNLOCK",
        "PERIPHD_DANALOCK_BUTTON_LOCK_ALL",
        "PERIPHD_DANALOCK_GET_STATUS",
        "PERIPHD_SET_DANALOCK_MODE",
    };
    // The tag reader's command lies outside that run and is named separately. The lookup happens
    // before the switch, so the caller must pass only the commands handled below.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: case %s detected",
               command == PERIPHD_TAGREADER_SET_DANALOCK_MODE
                   ? "PERIPHD_TAGREADER_SET_DANALOCK_MODE"
                   : names[command - PERIPHD_DANALOCK_AUTO_CALIBRATION_REQUEST_CMD]);
    if (registry() == nullptr) {
        return;
    }
    switch (command) {
    case PERIPHD_DANALOCK_AUTO_CALIBRATION_REQUEST_CMD:
    case PERIPHD_DANALOCK_GET_STATUS: {
        Device *lock = registry()->getDeviceById(data[0], RF_API_DEV_TYPE_DANALOCK);
        if (lock == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       command == PERIPHD_DANALOCK_GET_STATUS ? "Danalock not exist" : "device not exist");
            return;
        }
        // Calibration needs the learned door contact, while a status request is passed on without
        // it.
        if (command == PERIPHD_DANALOCK_AUTO_CALIBRATION_REQUEST_CMD && !linkedMagnetExists(data[0])) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "linkedMagnet not exist");
            return;
        }
        lock->InternalMqttMsgHandler(TOPIC_DEVICE_MANAGER, command, length, data);
        return;
    }
    case PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK:
    case PERIPHD_DANALOCK_USER_REMOTE_LOCK_UNLOCK:
    case PERIPHD_DANALOCK_BUTTON_LOCK_UNLOCK: {
        // In these three commands the lock's id is the second byte; the first one holds the
        // action.
        Danalock *lock = lockById(data[1]);
        if (lock == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "device not exist");
            return;
        }
        if (!linkedMagnetExists(data[1])) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "linkedMagnet not exist");
            return;
        }
        // sendLockUnlockCmd takes true to lock and false to unlock. This command unlocks on the
        // value 2, whereas the user and button commands unlock on 0, so the tests must not be
        // merged.
        if (command == PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK) {
            vtldb_setArmDisarmInitiator(99, kInitiatorRemote);
            lock->sendLockUnlockCmd(data[0] != 2);
        } else if (command == PERIPHD_DANALOCK_USER_REMOTE_LOCK_UNLOCK) {
            // The user byte is shifted by 96 before it is stored as initiator: a byte of 1 is
            // recorded as 97. The button command records no initiator.
            vtldb_setArmDisarmInitiator(static_cast<uint32_t>(data[2]) + 96, kInitiatorRemote);
            lock->sendLockUnlockCmd(data[0] != 0);
        } else {
            lock->sendLockUnlockCmd(data[0] != 0);
        }
        return;
    }
    case PERIPHD_DANALOCK_BUTTON_LOCK_ALL:
        for (Danalock *lock : registry()->getAllDevicesByType<Danalock>(RF_API_DEV_TYPE_DANALOCK)) {
            // A lock without its learned contact is skipped and the others still receive the
            // command.
            if (!linkedMagnetExists(lock->getRfId())) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "linkedMagnet not exist for Danalock %d", lock->getRfId());
                continue;
            }
            lock->sendLockUnlockCmd(data[0] != 0);
        }
        return;
    case PERIPHD_SET_DANALOCK_MODE:
        keyfobDanalockMode(data);
        return;
    case PERIPHD_TAGREADER_SET_DANALOCK_MODE:
        tagReaderDanalockMode(data);
        return;
    default:
        return;
    }
}

// Expects the action at offset 0, a 32-bit security level at offset 4 and six lock ids from offset
// 8, so the record must be at least 14 bytes long.
void DevMgr::keyfobDanalockMode(const uint8_t *data)
{
    const uint8_t action = data[0];
    uint32_t level = 0;
    // Copied bytewise because the record carries no alignment guarantee for a 32-bit read.
    std::memcpy(&level, data + 4, sizeof level);
    // An unlock opens the first lock listed only; a lock closes the others.
    const int first = action == 0 ? 0 : 1;
    // Action 0 visits position 0 alone, which is data[8]; any other action visits positions 1 to
    // 5, which are data[9] to data[13].
    const int last = action == 0 ? 0 : 5;
    for (int position = first; position <= last; ++position) {
        const uint8_t index = data[8 + position];
        Danalock *lock = lockById(index);
        // An id with no lock behind it is skipped silently, so unused positions do no harm.
        if (lock == nullptr) {
            continue;
        }
        if (!linkedMagnetExists(index)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "linkedMagnet not exist for Danalock [%d]", index);
            continue;
        }
        // The permission is asked of each lock separately, so a user refused at one lock can still
        // operate the next. It applies to locking as well as unlocking.
        if (!lock->checkUserPermissions(level)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The Security level [%d] didn't have permission to open Danalock [%d]",
                       level, index);
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending command to Danalock Index[%d], Index in array[%d] with action[%d]",
                   index, position, action);
        lock->sendLockUnlockCmd(action != 0);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending unlocking command to Danalock has completed");
}

// Uses the offsets of keyfobDanalockMode, but the 32-bit value at offset 4 is a partition and at
// most one lock is commanded.
void DevMgr::tagReaderDanalockMode(const uint8_t *data)
{
    const uint8_t action = data[0];
    uint32_t partition = 0;
    std::memcpy(&partition, data + 4, sizeof partition);
    // Unlocking takes the lock listed at data[8], locking the one at data[9].
    const int position = action == 0 ? 0 : 1;
    const uint8_t index = data[8 + position];
    Danalock *lock = lockById(index);
    if (lock != nullptr) {
        if (!linkedMagnetExists(index)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "linkedMagnet not exist for Danalock [%d]", index);
        } else if (action == 0) {
            const rfoutputs_tbl_t *row = outputRecord(index);
            const uint8_t unlockAfterDisarm = row == nullptr ? 0 : row->rfOutputs_dlck_unlockAfterDisarm;
            // The partition check works on global ids, while the lock's record stores the magnet's
            // id within its type, so the Trux offset is added first.
            const uint8_t magnetGlobal =
                static_cast<uint8_t>(linkedMagnetOf(index) + DeviceDB::getDeviceIdGlobalOffset(RF_API_DEV_TYPE_TRUX));
            // A disarm at the reader opens the door only if the lock is set to unlock after disarm
            // and its magnet belongs to the partition. The locking branch below checks neither.
            if (unlockAfterDisarm != 0 &&
                Device::IsDeviceInPartition(static_cast<sec_partition>(partition), magnetGlobal)) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                           "Sending command to Danalock Index[%d], Index in array[%d] with action[%d]", index, position,
                           action);
                // Set before the command is sent. In handleDanalockAction this action stands for a
                // failure that gives the bad beep but does not show the door's zone.
                lock->setDanalockAction(DANALOCK_ACTION_FAILURE_NO_ZONE_FEEDBACK);
                lock->sendLockUnlockCmd(false);
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                           "unlockAfterDisarm is disabled [%d] or Link Magnet is not in the right partition ID[%d]",
                           unlockAfterDisarm, partition);
            }
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending command to Danalock Index[%d], Index in array[%d] with action[%d]",
                       index, position, action);
            lock->sendLockUnlockCmd(action != 0);
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending unlocking command to Danalock has completed");
}

// Collects the answers of several locks into one front-panel signal. START enters a lock in
// danalockIndexList, success or failure takes it out, and g_danalockFeedback remembers whether a
// failure has been signalled.
void DevMgr::handleDanalockAction(uint8_t index, uint8_t action)
{
    std::unique_lock<std::timed_mutex> lock(danalockActionMutex, std::defer_lock);
    // The wait is bounded so that a caller is not blocked indefinitely. After 200 ms the action is
    // dropped, with the list and the feedback state unchanged.
    if (!lock.try_lock_for(std::chrono::milliseconds(200))) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mutex timeout");
        return;
    }
    switch (action) {
    case DANALOCK_ACTION_START:
        // The list is a set, so a repeated START for the same lock still waits for one answer.
        danalockIndexList.insert(index);
        break;
    case DANALOCK_ACTION_SUCCESS:
        // The erase must come first: it drops answers from locks not waited for and makes the
        // empty test count the others. With locks 1 and 2 started, success of 1 leaves 2 and stays
        // silent; success of 2 empties the list and beeps, unless a failure was signalled.
        if (danalockIndexList.erase(index) != 0 && danalockIndexList.empty() && g_danalockFeedback != kFeedbackFailed) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "All Danalock devices successfully performed the action");
            publishIndication(FRONTD_INDICATION_GOOD_BEEP);
            g_danalockFeedback = kFeedbackIdle;
        }
        break;
    case DANALOCK_ACTION_FAILURE:
    case DANALOCK_ACTION_FAILURE_NO_ZONE_FEEDBACK: {
        // A failure from a lock that is not waited for changes nothing and gives no signal.
        if (danalockIndexList.count(index) == 0) {
            break;
        }
        const uint8_t magnet = linkedMagnetOf(index);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Danalock device failed to perform the action, linked Magnet ID[%d]", magnet);
        // Several failing locks give one bad beep between them.
        if (g_danalockFeedback != kFeedbackFailed) {
            publishIndication(FRONTD_INDICATION_BAD_BEEP);
            g_danalockFeedback = kFeedbackFailed;
        }
        // Only magnets 1 to 9 are shown as a zone; magnet 3 gives ZONE_ON_BASE + 3 and later
        // ZONE_OFF_BASE + 3. The wait runs in its own thread because sleeping here would hold the
        // mutex for 5 s, and other callers give up after 200 ms. The magnet is captured by value
        // since this call returns first.
        if (action == DANALOCK_ACTION_FAILURE && magnet >= 1 && magnet <= 9) {
            // The door's zone shows for 5 s; the thread touches no registry.
            std::thread([magnet] {
                publishIndication(static_cast<uint16_t>(FRONTD_INDICATION_ZONE_ON_BASE + magnet));
                board_sleepMs(5000);
                publishIndication(static_cast<uint16_t>(FRONTD_INDICATION_ZONE_OFF_BASE + magnet));
            }).detach();
        }
        danalockIndexList.erase(index);
        if (danalockIndexList.empty()) {
            // Once the last lock has answered, a plain failure returns to idle. The variant
            // without zone feedback keeps the failed state, which holds back the good beep until a
            // RESET, or until a later plain failure empties the list.
            g_danalockFeedback = action == DANALOCK_ACTION_FAILURE ? kFeedbackIdle : kFeedbackFailed;
        }
        break;
    }
    case DANALOCK_ACTION_RESET:
        // Answers that arrive after a reset find no entry and are ignored.
        danalockIndexList.clear();
        g_danalockFeedback = kFeedbackIdle;
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown action %d", action);
        break;
    }
}

// ---- Single-device tests and requests -------------------------------------------------------

void DevMgr::inactivityNopv()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD_INACTIVITY_NOPV");
    if (registry() == nullptr) {
        return;
    }
    // The registry is asked for the Qmvep type, and the cast then picks the cameras that are of
    // the Nopv class; others are logged and skipped.
    for (Device *device : registry()->getAllDevicesByType(RF_API_DEV_TYPE_QMVEP)) {
        Nopv *camera = dynamic_cast<Nopv *>(device);
        if (camera == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a Nopv device");
            continue;
        }
        camera->SendRfMsgInactivity();
    }
}

void DevMgr::startLidTest(uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: POSESO CX (PERIPHD_START_LID_CMD) is requested deviceId [%d]", rfId);
    if (registry() == nullptr) {
        return;
    }
    for (Qmvep *camera : registry()->getAllDevicesByType<Qmvep>(RF_API_DEV_TYPE_QMVEP)) {
        // Radio id 0 selects every Qmvep camera.
        if (rfId == 0 || camera->getRfId() == rfId) {
            camera->SendRfMsgTestLidState();
        }
    }
}

void DevMgr::startJy5SoundTest(uint8_t rfId, uint32_t sound)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "PERIPHD: POSESO SA (PERIPHD_JY5_SOUND_TEST_CMD) is requested deviceId [%d] Sound type [%d]", rfId,
               sound);
    Jy5 *detector =
        registry() == nullptr ? nullptr : dynamic_cast<Jy5 *>(registry()->getDeviceById(rfId, RF_API_DEV_TYPE_JY5));
    // With no registry, an unknown id or a device of another class, the request ends here without
    // an error message.
    if (detector != nullptr) {
        detector->playSoundOnJy5(sound);
    }
}

void DevMgr::getJy5SmokeLevel(uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: POSESO GS (PERIPHD_JY5_GET_SMOKE_LEVEL_CMD) is requested deviceId [%d]",
               rfId);
    // The level is not returned to the caller; this only passes the request on to the detector.
    Jy5 *detector =
        registry() == nullptr ? nullptr : dynamic_cast<Jy5 *>(registry()->getDeviceById(rfId, RF_API_DEV_TYPE_JY5));
    if (detector != nullptr) {
        detector->requestSmokeLevelToJy5();
    }
}

// Reads fixed offsets up to 220, so the record must be at least 221 bytes: id at 0, interface at 3
// to 18, security at 19, address at 20 to 219, compression flag at 220.
void DevMgr::jy5LogsDownload(const uint8_t *data, uint32_t length)
{
    // The texts are bounded by their own fields: an unterminated one stops there.
    uint16_t id = 0;
    std::memcpy(&id, data, sizeof id);
    const std::string interface(reinterpret_cast<const char *>(data + 3),
                                strnlen(reinterpret_cast<const char *>(data + 3), 16));
    const std::string url(reinterpret_cast<const char *>(data + 20),
                          strnlen(reinterpret_cast<const char *>(data + 20), 200));
    // Id 0 means all detectors.
    const std::string who = id == 0 ? std::string("All the JY5s") : std::to_string(id);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "New JY5 Logs download request : deviceId [%s], interface [%s], security [%d], compress_log [%d], "
               "server_url [%s]",
               who.c_str(), interface.c_str(), data[19], data[220], url.c_str());
    // The raw record is queued, not the strings built above, which serve the log line alone.
    Jy5LogsDownloader::getInstance()->queueRequest(Jy5LogsDownloader::kKindDownloadRequest, data, length);
}
