// The keypad tag reader's replies and arm scenarios.
#include "tag_readers/TrKpdSecurityScenario.h"

#include "DevMgr.h"
#include "ExtRFMsgHandler.h"
#include "db_SecTimers.h"
#include "jsonprotocol_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_syslog.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char *kReplySender = "TrOuput";
// Goes into the user field of the arm record, because the arm scenarios accept a tag without
// finding out whose it is.
constexpr uint8_t kNoUser = 0xFF;
constexpr uint8_t kFillFailed = 2;

// Missing shared memory reads as disarmed, so GetPanelSecurityState then yields 0x02 instead of
// failing. The index p is not checked here; the caller must pass a real partition.
sec_state stateOf(const shared_memory_s *area, sec_partition p)
{
    return area == nullptr ? STATE_DISARM : static_cast<sec_state>(area->controlPanelStatus.partitions[p].state);
}

// Exit time, arm or entry time.
bool armedState(sec_state s)
{
    return s == STATE_EXIT_TIME || s == STATE_ARM || s == STATE_ENTRY_TIME;
}

// Asked both when the arm request is built and when security answers it. The two uses belong
// together: the linked perimeter in the request is the reason the arm answer for the full
// partition is not taken as the last one. Without shared memory the option counts as off.
bool perimeterWithFull()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area != nullptr && area->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm != 0;
}

// Common end of the three-byte and four-byte replies: logs the bytes, sends them and passes on the
// result of SendOvar2Msg. The log reads payload[0] to payload[2] whatever the length, so the
// payload needs at least three bytes.
int sendReply(TagReader &reader, uint8_t opcode, const uint8_t *payload, uint32_t length)
{
    if (length == 4) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "panelSecState=0x%x, statusBits=0x%x, controlBits=0x%x, beepsDuration=0x%x", payload[0],
                   payload[1], payload[2], payload[3]);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "panelSecState=0x%x, statusBits=0x%x, controlBits=0x%x", payload[0],
                   payload[1], payload[2]);
    }
    const uint8_t rc = TrKpdSecurityScenario::SendOvar2Msg(reader, opcode, payload, length);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to send message");
    }
    return rc;
}

} // namespace

int TrKpdSecurityScenario::SendReply(TagReader &reader, uint8_t opcode, uint8_t state, uint8_t status,
                                     uint8_t control)
{
    const uint8_t payload[3] = {state, status, control};
    return sendReply(reader, opcode, payload, sizeof payload);
}

// ---- Replies ---------------------------------------------------------------------------------

uint8_t TrKpdSecurityScenario::SendOvar2Msg(TagReader &reader, uint8_t opcode, const uint8_t *payload,
                                            uint32_t length)
{
    // The full serial goes into the header as it is, and its low byte once more as a field of its
    // own. A serial of 0x123456 gives 0x56 there.
    const uint32_t serial = reader.getFullDeviceSerial();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "t*** deviceSn = 0x%x , (uint8_t)(deviceSn & 0xFF) = %x", serial,
               static_cast<uint8_t>(serial & 0xFF));
    mdl_ovar_msg_type message{};
    // A payload longer than the message can hold is cut to MDL_OVAR_PAYLOAD_MAX. The header gets
    // the cut length, so it agrees with what is copied below.
    const uint32_t bytes = std::min<uint32_t>(length, MDL_OVAR_PAYLOAD_MAX);
    ExtRFMsgHandler *handler = reader.getHandler();
    // The handler builds the header, so a reader without one cannot be answered. The null test has
    // to stay first, as the call in the same condition goes through that pointer.
    if (handler == nullptr ||
        handler->deviceRfMessage_FillHeaderMsg2Send(&message, opcode, 0, MDL_OVAR2, reader.getRfId(),
                                                    static_cast<uint8_t>(reader.getDeviceType()),
                                                    static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true,
                                                    true, bytes, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceRfMessage_FillHeaderMsg2Send() failed");
        return kFillFailed;
    }
    if (payload != nullptr) {
        std::memcpy(message.payload, payload, bytes);
    }
    // The whole message structure is queued, not just the used payload bytes; the receiver has the
    // length from the header. A result of 0 means that it was queued, not that the keypad received
    // it.
    if (PERIPHD_SendDirectlyToRadiodQueue(kReplySender, 0, &message, sizeof message) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish() failed");
        return kFillFailed;
    }
    return 0;
}

int TrKpdSecurityScenario::SendUnsetRequestApproved(TagReader &reader, uint8_t state, uint8_t status,
                                                    uint8_t control)
{
    return SendReply(reader, TRKPD_UNSET_REQUEST_APPROVED, state, status, control);
}

int TrKpdSecurityScenario::SendRequestApprovedByMaster(TagReader &reader, uint8_t state, uint8_t status,
                                                       uint8_t control, uint8_t beepsDuration)
{
    // The duration is a fourth byte, which SendReply with its fixed three cannot carry, so this
    // reply goes to sendReply directly.
    const uint8_t payload[4] = {state, status, control, beepsDuration};
    return sendReply(reader, TRKPD_REQUEST_APPROVED_BY_MASTER, payload, sizeof payload);
}

int TrKpdSecurityScenario::SendRequestNotApprovedByMaster(TagReader &reader, uint8_t state, uint8_t status,
                                                          uint8_t control)
{
    return SendReply(reader, TRKPD_REQUEST_NOT_APPROVED_BY_MASTER, state, status, control);
}

int TrKpdSecurityScenario::SendTagNotApprovedByMaster(TagReader &reader, uint8_t state, uint8_t status,
                                                      uint8_t control)
{
    return SendReply(reader, TRKPD_TAG_NOT_APPROVED_BY_MASTER, state, status, control);
}

int TrKpdSecurityScenario::SendStatusReply(TagReader &reader, uint8_t state, uint8_t status, uint8_t control)
{
    return SendReply(reader, TRKPD_STATUS_REPLY, state, status, control);
}

// Merges three partitions into one byte by priority: full first, then day, then night. A lower one
// counts only when those before it gave no result. With full in exit time and day armed the answer
// is 0x06; with full and day disarmed and night in entry time it is 0x22; with all three disarmed
// it is 0x02.
uint8_t TrKpdSecurityScenario::GetPanelSecurityState(const shared_memory_s *area, uint8_t)
{
    const sec_state full = stateOf(area, PARTITION_FULL);
    const sec_state day = stateOf(area, PARTITION_DAY);
    const sec_state night = stateOf(area, PARTITION_NIGHT);
    for (sec_partition p : {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT}) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrBaseScenario: partition [%s] PartitionState[%s]",
                   stringFromSec_partition(p), stringFromSec_state(stateOf(area, p)));
    }
    if (full == STATE_ALARM) {
        return 0x05;
    }
    if (armedState(full)) {
        return 0x06;
    }
    // Reached only when full is neither in alarm nor armed. Day is compared with disarm alone, so
    // its exit time already reads as 0x21 and night is not looked at.
    if (day != STATE_DISARM) {
        return 0x21;
    }
    if (night == STATE_ALARM) {
        return 0x05;
    }
    return armedState(night) ? 0x22 : 0x02;
}

// The mask keeps the stored volume within two bits: 2 becomes 0x40 and 3 becomes 0x60. The
// kKpdControl values leave bits 5 and 6 clear, so callers may add them without a carry: volume 3
// with kKpdControlExitBeeps gives 0x65.
uint8_t TrKpdSecurityScenario::volume(const TagReader &reader)
{
    const tagreaders_tbl_t *record = reader.readerRecord();
    return record == nullptr ? 0 : static_cast<uint8_t>((record->tagReaders_entryExitBeepsVolume & 3) << 5);
}

uint8_t TrKpdSecurityScenario::alarmInMemory()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    for (uint32_t p = 0; area != nullptr && p < 8; ++p) {
        const uint32_t flag = area->controlPanelStatus.partitions[p].armedAfterAlarm;
        if (flag != 0) {
            return static_cast<uint8_t>(flag & 1);
        }
    }
    return 0;
}

// The result has two uses that must match: the exit time in the arm request, and the beep duration
// sent to the keypad once security reports the exit time.
uint8_t TrKpdSecurityScenario::exitDelay(sec_partition p)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    // Delay rows exist for partitions 0 to 3 only.
    return area == nullptr || p >= SECTIMERS_PARTITION_GROUPS ? 0 : area->timerDelay.sectimers[p].TR;
}

// Called twice for an arming with an exit time: with delayed set when the exit time starts, and
// with it clear when the partition is armed.
void TrKpdSecurityScenario::SendArmEventToServer(TagReader &reader, sec_partition p, bool delayed)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    S_Json_ArmEvent event{};
    event.deviceId = reader.getRfId();
    event.deviceType = reader.getDeviceType();
    event.partition = p;
    event.user = kNoUser;
    event.delayed = delayed ? 1 : 0;
    // Whether the arming was forced is read from the partition's state in shared memory, not from
    // isForceArm. The range check keeps an invalid partition from indexing past the array; such an
    // arming is recorded as not forced.
    event.forced = area != nullptr && p < MAX_PARTITION_ID && area->controlPanelStatus.partitions[p].armForced != 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " partition = %x device id = %x delayed = %x forced = %x", p, event.deviceId,
               event.delayed, event.forced);
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), sizeof event, "TRKPD", JSON_EVENT_ARM,
                            TOPIC_JSONPROTOCOL, &event);
}

// ---- The arm request ---------------------------------------------------------------------------

void TrKpdSecurityScenario::SendSecurityCommand(TagReader &, sec_cmd command, sec_partition p)
{
    Sec_input_msg request{};
    request.partition = p;
    // MAX_PARTITION_ID is no partition and stands for "none linked". With the option on, security
    // is asked once for both partitions but answers for each, which SecurityUpdateToArmResponse
    // has to allow for.
    request.linkedPartition = p == PARTITION_FULL && perimeterWithFull() ? PARTITION_PERIMETER : MAX_PARTITION_ID;
    request.command = command;
    request.updatePrevState = 1;
    // Only the two plain arm commands take a delay. Others, and partitions from 4 up, keep the
    // exit time of 0 from the initialisation and the command as given.
    if ((command == SEC_CMD_ARM_PARTITION || command == SEC_CMD_FORCE_ARM_PARTITION) && p < 4) {
        request.exitTime = exitDelay(p);
        // A delay of 0 changes the command itself, keeping the forced variant forced. With a delay
        // of 30 SEC_CMD_FORCE_ARM_PARTITION goes out unchanged with exitTime 30; with 0 it becomes
        // SEC_CMD_FORCE_ARM_PARTITION_IMMEDIATE.
        if (request.exitTime == 0) {
            request.command =
                command == SEC_CMD_ARM_PARTITION ? SEC_CMD_ARM_PARTITION_IMMEDIATE : SEC_CMD_FORCE_ARM_PARTITION_IMMEDIATE;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending security cmd [%d] to partition [%d]", command, p);
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SECURITY_MANAGER), sizeof request, MOD_NAME, 0,
                            TOPIC_SECURITY_MANAGER, &request);
    // The log gets the command the caller asked for, even when the request carries its immediate
    // variant.
    writeSecurityCmdToSystemLog(command, p, "TRKPD");
}

// ---- Security's answers -------------------------------------------------------------------------

int TrKpdSecurityScenario::SecurityUpdateToArmResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "tr.isArmSentByMe() = 0x%x , tr.GetExitBeepsPlayed() = 0x%x ",
               reader.isArmSentByMe(), reader.GetExitBeepsPlayed());
    // Other readers or users can arm the panel too. Without this flag the keypad would be told of,
    // and the back end would get a record for, an arming this reader did not request.
    if (reader.armSentByMe) {
        // If an exit time came first, SecurityUpdateToExitTimeResponse has already sent the
        // approval with the beeps. An immediate arming has had no reply yet and gets it here, with
        // a duration of 0.
        if (!reader.exitBeepsPlayed) {
            SendRequestApprovedByMaster(reader, kKpdStateDisarmed, 0, volume(reader) + kKpdControlReply, 0);
        }
        SendArmEventToServer(reader, p, false);
        // With the perimeter linked, a second arm answer is expected. The flag stays set after the
        // full partition so that the perimeter's answer is recorded as well; that one is not
        // PARTITION_FULL and clears the flag.
        if (p == PARTITION_FULL && perimeterWithFull()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Duplicate Arm: Wait for next(perimeter) arm response");
        } else {
            reader.armSentByMe = false;
        }
    }
    StopScenario(reader, true);
    return 0;
}

// Approves the request with the beeps for the exit delay. armSentByMe stays set on purpose: the
// arm answer after the delay still needs it to write its own record, and exitBeepsPlayed tells
// that answer not to approve a second time.
int TrKpdSecurityScenario::SecurityUpdateToExitTimeResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpdSecurityScenario: SecurityUpdateToExitTimeResponse()");
    if (reader.armSentByMe) {
        SendRequestApprovedByMaster(reader, kKpdStateDisarmed, 0, volume(reader) + kKpdControlExitBeeps,
                                    exitDelay(p));
        SendArmEventToServer(reader, p, true);
        reader.exitBeepsPlayed = true;
    }
    StopScenario(reader, true);
    return 0;
}

// The approval is sent whoever disarmed, so the keypad learns of a disarm made elsewhere. Bit 0 of
// the control byte is set only when this reader asked: with volume 1 that is 0x21, otherwise 0x20.
// The status bit is the alarm memory of partition p alone.
int TrKpdSecurityScenario::SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpdSecurityScenario::SecurityUpdateToDisarmResponse()");
    reader.exitBeepsPlayed = false;
    const shared_memory_s *area = vtldb_getSharedMemory();
    const uint8_t status = area == nullptr ? 0 : area->controlPanelStatus.partitions[p].armedAfterAlarm & 1;
    SendUnsetRequestApproved(reader, kKpdStateDisarmed, status,
                             static_cast<uint8_t>(volume(reader) + (reader.disarmSentByMe ? 1 : 0)));
    reader.exitBeepsPlayed = false;
    // Cleared after the reply, which still reads it for the control byte.
    reader.disarmSentByMe = false;
    StopScenario(reader, true);
    return 0;
}

// Ends the running scenario without a reply to the keypad and leaves the reader's flags as they
// are.
int TrKpdSecurityScenario::SecurityUpdateToAlarmResponse(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpdSecurityScenario::SecurityUpdateToAlarmResponse()");
    StopScenario(reader, true);
    return 0;
}

// Shared end of the refusals and of the timeout. The keypad gets the panel's present state with
// the refusal, but only if this reader asked for the arming. Clearing armSentByMe keeps a later
// arming from elsewhere from being taken for this one. The text in what is used for the log only.
int TrKpdSecurityScenario::refuseArming(TagReader &reader, const char *what)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpdSecurityScenario::%s()", what);
    if (reader.armSentByMe) {
        SendRequestNotApprovedByMaster(reader, GetPanelSecurityState(vtldb_getSharedMemory(), reader.getRfId()), 0,
                                       volume(reader) + kKpdControlReply);
        reader.armSentByMe = false;
    }
    StopScenario(reader, true);
    return 0;
}

int TrKpdSecurityScenario::SecurityAnswerTimedOut(TagReader &reader)
{
    return refuseArming(reader, "SecurityAnswerTimedOut");
}

int TrKpdSecurityScenario::SecurityUpdateFailTamperOpenResponse(TagReader &reader, sec_partition)
{
    return refuseArming(reader, "SecurityUpdateFailTamperOpenResponse");
}

int TrKpdSecurityScenario::SecurityUpdateFailPartitionOpenResponse(TagReader &reader, sec_partition)
{
    return refuseArming(reader, "SecurityUpdateFailPartitionOpenResponse");
}

int TrKpdSecurityScenario::SecurityUpdateFailPartitionEmptyResponse(TagReader &reader, sec_partition, bool)
{
    return refuseArming(reader, "SecurityUpdateFailPartitionEmptyResponse");
}

// Not treated as a refusal: the keypad gets a status reply with the present panel state and the
// alarm memory, so it can show what is armed. As with a refusal, the request is then closed by
// clearing armSentByMe.
int TrKpdSecurityScenario::SecurityUpdateFailPartitionAlreadyArmedResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "partitionId = 0x%x, deviceId = 0x%x, tr.isArmSentByMe() = 0x%x", p,
               reader.getRfId(), reader.isArmSentByMe());
    if (reader.armSentByMe) {
        SendStatusReply(reader, GetPanelSecurityState(vtldb_getSharedMemory(), reader.getRfId()), alarmInMemory(),
                        volume(reader) + kKpdControlReply);
        reader.armSentByMe = false;
    }
    StopScenario(reader, true);
    return 0;
}

int TrKpdSecurityScenario::SecurityUpdateFailOtherPartitionArmedResponse(TagReader &reader, sec_partition p)
{
    return SecurityUpdateFailPartitionAlreadyArmedResponse(reader, p);
}

// The panel state in this reply is kKpdNothingToDisarm, not a state from GetPanelSecurityState. It
// is sent only for a disarm this reader asked for; the scenario stops in either case.
int TrKpdSecurityScenario::SecurityUpdateFailAlreadyDisarmedResponse(TagReader &reader, sec_partition)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpdSecurityScenario::SecurityUpdateFailAlreadyDisarmedResponse()");
    if (reader.disarmSentByMe) {
        SendRequestNotApprovedByMaster(reader, kKpdNothingToDisarm, 0, volume(reader) + kKpdControlReply);
    }
    StopScenario(reader, true);
    return 0;
}

// ---- Tag validation of the arm scenarios: every tag may arm -------------------------------------

int TrKpdFullArmScenario::IsTagValid(TagReader &, uint64_t tagSerial, int &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TRKPD: TrKpdFullArmScenario::IsTagValid [%llx]\n",
               static_cast<unsigned long long>(tagSerial));
    // The serial is logged but not looked up, and the user argument stays as the caller set it. A
    // caller must not take that argument for the owner of the tag.
    return TR_TAG_VALID;
}

int TrKpdDayArmScenario::IsTagValid(TagReader &, uint64_t tagSerial, int &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TRKPD: TrKpdDayArmScenario::IsTagValid [%llx]\n",
               static_cast<unsigned long long>(tagSerial));
    return TR_TAG_VALID;
}

int TrKpdNightArmScenario::IsTagValid(TagReader &, uint64_t tagSerial, int &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TRKPD: TrKpdNightArmScenario::IsTagValid [%llx]\n",
               static_cast<unsigned long long>(tagSerial));
    return TR_TAG_VALID;
}
