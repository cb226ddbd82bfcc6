// Bench commands of the partitions, the users and the security settings:
// arming requests and simulated events to the security program, the
// partitions' states and the users, and the settings libstore stores (timers,
// duress code, PIN requirement, unlock options, silent panic, certification
// behaviour, fog permission). No reply or log line shows a user's code.
#include "benchcmd.h"

#include "common_vtl.h"
#include "db_DeviceLearning.h"
#include "db_PanelConfig.h"
#include "db_UserInterfaces.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_panelSettings.h"
#include "shmem_status.h"
#include "vtlutils_syslog.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Source text passed with each command and event written to the system log, so that entries made
// from the bench can be told from others.
constexpr const char *kMedia = "PG90";
constexpr uint32_t kBenchDeviceId = 1;
// User 1, where the listing starts, is below this bound and so cannot be removed from the bench.
constexpr uint32_t kFirstRemovableUser = 2;
// User ids serve directly as indexes into the shared users table. The listing, the removal and the
// duress check all stop at this id, itself included.
constexpr uint32_t kLastUser = 32;
constexpr uint32_t kMaxUnlockSeconds = 30;
constexpr uint32_t kMaxDanalock = 8;
// The first value refused, not the last one allowed: the timer is stored in one byte, so 255 is
// the largest that fits.
constexpr uint32_t kArmAwareLimit = 256;
constexpr size_t kDuressDigits = 4;

// The request as the bench fills it: linked partition none, the configured
// exit time, device 1 of type 0.
int sendSecurityRequest(uint32_t partition, uint32_t command)
{
    // Value-initialised so that fields not named below go out as 0 and not as whatever was on the
    // stack.
    Sec_input_msg request{};
    request.partition = partition;
    request.linkedPartition = MAX_PARTITION_ID;
    request.command = command;
    request.deviceId = kBenchDeviceId;
    return benchcmd::publish(TOPIC_SECURITY_MANAGER, SECURITY_MANAGER_REQUEST, &request, sizeof request);
}

// ARM_PARTITION and its kin: partition (hex 2) below limit.
void partitionRequest(benchcmd::Call &call, uint32_t command, uint32_t limit, const char *what)
{
    // The product check comes first, so a panel that does not offer these commands refuses them
    // whatever the parameters are.
    if (call.refusedOnHax() || !call.atLeast(1)) {
        return;
    }
    const uint32_t partition = benchcmd::hex(call.param(0), 2);
    // The limit is exclusive and differs by command: the arming commands stop before
    // PARTITION_PANIC, disarming before PARTITION_FDN. The check precedes the request, the log
    // entry and the name lookup, so none of them sees an unknown partition.
    if (partition >= limit) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: unknown partition ID (%u).\n", call.exported, partition);
        return;
    }
    sendSecurityRequest(partition, command);
    writeSecurityCmdToSystemLog(command, partition, kMedia);
    call.say("%s command sent to partition %s\n", what, stringFromSec_partition(partition));
}

const char *onOff(uint8_t flag)
{
    return flag != 0 ? "On" : "Off";
}

const char *enableText(uint8_t flag)
{
    return flag != 0 ? "Enable" : "Disable";
}

const char *yesNo(uint8_t flag)
{
    return flag != 0 ? "YES" : "NO";
}

// The names are the bench's own fixed texts and tooling may compare them, so the spelling of the
// last one is part of the output.
const char *userTypeName(uint8_t type)
{
    switch (type) {
    case USERINTERFACE_TYPE_PIN_CODE:
        return "E_UI_CODE_TYPE";
    case USERINTERFACE_TYPE_KEY_FOB:
        return "E_UI_KEYFOB";
    case USERINTERFACE_TYPE_TAG:
        return "E_UI_TAG_TYPE";
    default:
        return "Unkown Type";
    }
}

// Level 5 has no case of its own: it is shown as "Guard", like every level above 6.
const char *authorityName(uint8_t level)
{
    switch (level) {
    case 0:
        return "Master";
    case 1:
        return "Standard";
    case 2:
        return "Perimeter Only";
    case 3:
        return "Full Arm";
    case 4:
        return "Access Only";
    case 6:
        return "Annex Only";
    default:
        return "Guard";
    }
}

// The users' listing: a PIN-code user's identifier is its code (the digits
// read as hexadecimal), so it is masked.
void listUsers(benchcmd::Call &call)
{
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // Starts the reply as an empty text, so that the lines added in the loop follow it and not
    // something left from before.
    call.say("%s", "");
    bool any = false;
    for (uint32_t id = USERINTERFACE_MASTER_ID; id <= kLastUser; ++id) {
        const userinterfaces_tbl_t &u = shm->userInterfaces[id];
        const uint64_t serial = u.userInterfaces_serialNumber;
        // Two values mark an unused entry: 0 and the free marker. Both are skipped, so the listing
        // can have gaps in its numbers.
        if (serial == 0 || serial == USERINTERFACE_SERIAL_FREE) {
            continue;
        }
        // Room for 16 characters and the terminator: a 64-bit serial number is exactly 16
        // hexadecimal digits, padded with zeros on the left.
        char identifier[17];
        if (u.userInterfaces_type == USERINTERFACE_TYPE_PIN_CODE) {
            // The mask is always 16 stars, whatever the code, so that its length gives nothing
            // away either. A key fob or a tag has no secret digits in its identifier and is shown
            // in full.
            std::memset(identifier, '*', sizeof identifier - 1);
            identifier[sizeof identifier - 1] = '\0';
        } else {
            std::snprintf(identifier, sizeof identifier, "%016llX", static_cast<unsigned long long>(serial));
        }
        // The label is printed with its field size as the limit, so a label that fills the field
        // without a terminator still ends there.
        call.add("%02u - %s - %s - %.*s - %s - Attendance:%s - Active:%s\r\n", id,
                 userTypeName(u.userInterfaces_type), identifier, USERINTERFACE_LABEL_SIZE, u.userInterfaces_label,
                 authorityName(u.userInterfaces_securityLevel), yesNo(u.userInterfaces_attendance),
                 yesNo(u.userInterfaces_active));
        any = true;
    }
    // Replaces the empty reply, so a system without users answers with a sentence and not with
    // nothing.
    if (!any) {
        call.say("No users in the system\r\n");
    }
}

// Whether a user's PIN is the code (users 1 to 32, the guard too).
bool codeInUse(const shared_memory_s &shm, uint32_t code)
{
    for (uint32_t id = USERINTERFACE_MASTER_ID; id <= kLastUser; ++id) {
        const userinterfaces_tbl_t &u = shm.userInterfaces[id];
        // The type is tested along with the number, since the field's name and use cover more than
        // codes: an entry of another type with the same number must not block a code.
        if (u.userInterfaces_type == USERINTERFACE_TYPE_PIN_CODE && u.userInterfaces_pinCodeColor == code) {
            return true;
        }
    }
    return false;
}

const char *fogText(uint8_t flag)
{
    return flag != 0 ? "ENABLED" : "DISABLED";
}

} // namespace

BENCH_COMMAND(TEST_PG90_ARM_PARTITION)
{
    // The limit leaves out PARTITION_PANIC and everything behind it, as for the two other arming
    // commands.
    partitionRequest(call, SEC_CMD_ARM_PARTITION, PARTITION_PANIC, "ARM");
}

BENCH_COMMAND(TEST_PG90_ARM_PARTITION_IMMEDIATE)
{
    partitionRequest(call, SEC_CMD_ARM_PARTITION_IMMEDIATE, PARTITION_PANIC, "ARM IMMEDIATE");
}

BENCH_COMMAND(TEST_PG90_FORCE_ARM_PARTITION)
{
    partitionRequest(call, SEC_CMD_FORCE_ARM_PARTITION, PARTITION_PANIC, "FORCE ARM");
}

BENCH_COMMAND(TEST_PG90_DISARM_PARTITION)
{
    // Disarming uses another limit than arming, so the set of partitions it accepts is not the
    // same; keep the two apart when the numbering changes.
    partitionRequest(call, SEC_CMD_DISARM_PARTITION, PARTITION_FDN, "DISARM");
}

BENCH_COMMAND(TEST_PG90_DISARM)
{
    if (call.refusedOnHax() || !call.exactlySilent(0, TEST_TOO_MANY_PARAMS)) {
        return;
    }
    // MAX_PARTITION_ID is no real partition. It goes with the general disarm command, which names
    // none, and takes the place that a partition number has in the other requests.
    sendSecurityRequest(MAX_PARTITION_ID, SEC_CMD_DISARM);
    call.say("DISARM command sent");
}

BENCH_COMMAND(TEST_PG90_SIMUL_DEVICE_EVENT)
{
    if (!call.exactly(2, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t partition = benchcmd::hex(call.param(0), 2);
    const uint32_t event = benchcmd::hex(call.param(1), 2);
    // MAX_PARTITION_ID itself is accepted here, unlike in the arming commands, so an event can be
    // sent without a real partition. The event bound is exclusive instead: MAX_SEC_CMD is refused.
    if (partition > MAX_PARTITION_ID) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: unknown partition ID (%u).\n", call.exported, partition);
        return;
    }
    if (event >= MAX_SEC_CMD) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: unknown event ID (%u).\n", call.exported, event);
        return;
    }
    // An event travels in the same request as an arming command, with its number in the command
    // field. What differs is the system log entry, which is written as an event.
    sendSecurityRequest(partition, event);
    writeSecurityEventToSystemLog(event, partition, kMedia);
    call.say("Sending event %s to partition %s", stringFromSec_cmd(event), stringFromSec_partition(partition));
}

BENCH_COMMAND(TEST_PG90_PRINT_PARTITION_STATE)
{
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // Starts at 0 so that the reply shows 0 seconds if the call leaves the value untouched.
    uint32_t seconds = 0;
    getLastPanelArmChangedTimeValue(&seconds);
    call.say("Security state is: Time Since Last Arm/Disarm %u [secs]\n", seconds);
    // The range runs from PARTITION_FULL up to, but not including, MAX_PARTITION_ID, which is used
    // elsewhere as the value for no partition.
    for (uint32_t id = PARTITION_FULL; id < MAX_PARTITION_ID; ++id) {
        const partitioninfo_tbl_t &p = shm->controlPanelStatus.partitions[id];
        call.add("%-23s : %-16s (arm after alarm = %s alarm in memory = %s)\n", stringFromSec_partition(id),
                 stringFromSec_state(p.state), onOff(p.armedAfterAlarm), onOff(p.alarmInMemory));
    }
}

BENCH_COMMAND(TEST_PG90_BLOCK_ARMING)
{
    if (!call.exactlySilent(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const int on = benchcmd::charSwitch(call.param(0));
    // A parameter that is no switch gives a negative value and is refused before the cast to a
    // byte.
    if (on < 0) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    if (vtldb_ModifyblockArming(static_cast<uint8_t>(on)) != 0) {
        call.status(TEST_FAILURE);
    }
}

BENCH_COMMAND(TEST_PG90_SET_SECU_TIMERS)
{
    if (call.refusedOnHax() || !call.exactly(5, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // The whole structure is copied and then changed, so the delays the bench does not name keep
    // their stored values when it is written back. The ringing duration is handed over separately
    // and unchanged for the same reason.
    timerDelay_s delays = shm->timerDelay;
    delays.timerDelay_entryTimer = static_cast<uint16_t>(benchcmd::dec(call.param(0), 3));
    delays.timerDelay_exitTimer = static_cast<uint16_t>(benchcmd::dec(call.param(1), 3));
    delays.timerDelay_partArmEntryTimer = static_cast<uint16_t>(benchcmd::dec(call.param(2), 3));
    delays.timerDelay_partArmExitTimer = static_cast<uint16_t>(benchcmd::dec(call.param(3), 3));
    const uint8_t siren = static_cast<uint8_t>(benchcmd::dec(call.param(4), 3));
    if (vtldb_updateTimerDelay(delays, shm->timerDelay.voiceExtenders_phoneCallRingingDuration, siren) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    // Read from the area again after the update, not from the local copy, so the reply shows what
    // is stored. The siren duration lives in another part of the area, under sound.
    const timerDelay_s &t = shm->timerDelay;
    call.say("Security timers are:\n entryTimer=%d s\n exitTimer=%d s\n partArmEntryTimer=%d s\n partArmExitTimer=%d "
             "s\n siren duration=%d s\n",
             t.timerDelay_entryTimer, t.timerDelay_exitTimer, t.timerDelay_partArmEntryTimer,
             t.timerDelay_partArmExitTimer, shm->sound.sound_sirenDuration);
}

BENCH_COMMAND(TEST_PG90_PRINT_USERS)
{
    listUsers(call);
}

BENCH_COMMAND(TEST_PG90_REMOVE_USER)
{
    if (!call.atLeast(1)) {
        return;
    }
    const uint32_t user = benchcmd::dec(call.param(0), 2);
    // Checked before the number is used as an index into the users table. Both 0 and 1 are
    // refused, as is anything from 33 to 99.
    if (user < kFirstRemovableUser || user > kLastUser) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // The type is read before the removal, because the removal needs it along with the id.
    const uint8_t type = shm->userInterfaces[user].userInterfaces_type;
    if (vtldb_removeUserInterface(static_cast<int32_t>(user), type) != 0) {
        call.say("Error with vtldb_removeUserInterface(userId = %u, Type = %u)", user, type);
        return;
    }
    // On success the answer is the full listing, which lets the bench check that the user has gone
    // without a second command.
    listUsers(call);
}

BENCH_COMMAND(TEST_PG90_SET_DURESS_CODE)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const char *code = call.param(0);
    // The length is checked first, so the loop below can index four characters without meeting the
    // terminator.
    if (std::strlen(code) != kDuressDigits) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: [%s] Invalid pincode (need 4 numbers exactly)", call.exported, code);
        return;
    }
    for (size_t i = 0; i < kDuressDigits; ++i) {
        // The cast to unsigned char is required: isdigit is undefined for negative values, which a
        // plain char can hold for bytes above 127.
        if (!std::isdigit(static_cast<unsigned char>(code[i]))) {
            call.refuse(TEST_ILLEGAL_PARAM, "%s: [%s] Invalid pincode (need numbers 0-9 only)", call.exported, code);
            return;
        }
    }
    if (std::strcmp(code, "0000") == 0) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: [%s] Invalid pincode (not 0000)", call.exported, code);
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // The code is compared as a number: "0123" becomes 123 and matches a user whose code is stored
    // as 123. A duress code equal to a user's code would leave no way to tell a normal entry from
    // one under threat.
    if (codeInUse(*shm, benchcmd::dec(code, kDuressDigits))) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: this code is a user's code, choose another one\n", call.exported);
        return;
    }
    // The code is stored as text, leading zeros included, and the success reply names the command
    // without repeating the digits.
    if (vtldb_updateDuressPincode(code) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say("%s: the duress code was changed\n", call.exported);
}

BENCH_COMMAND(TEST_PG90_SET_REQUIRE_PINCODE)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    // Just the first character counts: "1" and "10" switch the requirement on, while "0", "yes"
    // and an empty text switch it off. The area is tested first, so nothing is stored when the
    // reply could not be read back from it.
    if (shm == nullptr || vtldb_setRequirePinCodeFlag(call.param(0)[0] == '1' ? 1 : 0) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    // The state is read back from the area after the update, so the reply and the log line show
    // the stored flag and not the parameter.
    call.say("require pincode is now %s", enableText(shm->panelParameters.panel_config_requirePinCode));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", call.replyBuffer);
}

BENCH_COMMAND(TEST_PG90_SET_UNLOCK_BUTTON_DURATION_AFTER_DISARM)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t seconds = benchcmd::dec(call.param(0), 2);
    // Both ends are legal: 0 and 30 pass, 31 is refused. The limit also appears as plain text in
    // the reply, so the two must be changed together.
    if (seconds > kMaxUnlockSeconds) {
        call.refuse(TEST_ILLEGAL_PARAM,
                    "%s: unlockButtonDurationAfterDisarm is %u, it should be in the range [0,30].\n", call.exported,
                    seconds);
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr || vtldb_setUnlockButtonDurationAfterDisarm(static_cast<uint16_t>(seconds)) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say("The parameter unlockButtonDurationAfterDisarm is now %d",
             shm->panelParameters.panel_danalocks_unlock_button_duration_after_disarm);
}

BENCH_COMMAND(TEST_PG90_SET_LINKED_DANALOCK_FOR_UNLOCK)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t lock = benchcmd::dec(call.param(0), 2);
    // Values from 0 to 8 pass. As with the unlock duration, the range is written out in the reply
    // and has to follow the constant.
    if (lock > kMaxDanalock) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: linkedDanalockForUnlock is %u, it should be in the range [0,8].\n",
                    call.exported, lock);
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr || vtldb_setlinkedDanalockForUnlock(static_cast<uint8_t>(lock)) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say("The parameter linkedDanalockForUnlock is now %d",
             shm->panelParameters.panel_danalocks_linked_danalock_for_unlock);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", call.replyBuffer);
}

BENCH_COMMAND(TEST_PG90_SET_PANIC_SILENT)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    // The same reading of the parameter as for the PIN requirement: a first character of '1'
    // enables it, anything else disables it.
    if (shm == nullptr || vtldb_setSilentPanic(call.param(0)[0] == '1' ? 1 : 0) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say("silent panic is now %s", enableText(shm->sound.sound_enableSilentPanic));
}

BENCH_COMMAND(TEST_PG90_CERTIFICATIONCONTROL)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // The setter takes the whole parameter structure, so it is given a copy of the current one
    // with a single field changed. Any non-zero hexadecimal value, such as "0A", is stored as 1.
    panelParameters_s parameters = shm->panelParameters;
    parameters.entryExitDeviceAccordingToCertification = benchcmd::hex(call.param(0), 2) != 0 ? 1 : 0;
    if (vtldb_setEntryExitPolicy4CertificationControl(&parameters) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    // Success leaves no reply text for the bench: the stored value goes to the log alone.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "pShmem->certificationControl = %d ",
               shm->panelParameters.entryExitDeviceAccordingToCertification);
}

BENCH_COMMAND(TEST_PG90_CHANGE_ARMAWARE_TIMER)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t value = benchcmd::dec(call.param(0), 3);
    // Three digits reach 999, so the check has to come before the cast: 256 would otherwise be
    // stored as 0.
    if (value >= kArmAwareLimit) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    if (updateSemiArmAwareTimer(static_cast<uint8_t>(value)) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say("Arm Aware Time=%u", value);
}

BENCH_COMMAND(TEST_PG90_GET_INSTALLATION_RANDOM_CODE)
{
    if (call.refusedUnlessZep() || !call.exactly(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm != nullptr) {
        // Padded to four digits, so a code of 42 is shown as 0042, the form in which it has to be
        // typed.
        call.say("Temporary random pin code is: %04d\n", shm->otherParameters.panel_installationRandomCode);
    }
}

BENCH_COMMAND(TEST_PG90_SET_FOG_PERMISSION)
{
    if (call.refusedUnlessZep() || !call.atLeast(1)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // One digit is read and any value but 0 grants the permission.
    const uint8_t on = benchcmd::dec(call.param(0), 1) != 0 ? 1 : 0;
    if (vtldb_ModifyFogActivationPermission(on) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to set  FogActivationPermission\r\n");
        call.status(TEST_FAILURE);
        return;
    }
    // The log line reads the stored permission back from the area, while the reply below repeats
    // the value that was requested.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Fog activation permission status is: %s\n",
               fogText(shm->otherParameters.fogActivationPermissionPolicy4Certification));
    call.say("%s fog activation permission\n", fogText(on));
}

BENCH_COMMAND(TEST_PG90_GET_FOG_PERMISSION)
{
    if (call.refusedUnlessZep() || !call.exactly(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm != nullptr) {
        // Uses the same field and the same wording as the log line of the setting command, so the
        // two can be compared directly.
        call.say("Fog activation permission status is: %s\n",
                 fogText(shm->otherParameters.fogActivationPermissionPolicy4Certification));
    }
}
