/*
 * The keypad tag reader's replies and its arm scenarios. Unlike the Lq5 the
 * keypad shows and sounds a result itself: the panel answers it with short
 * Ovar2 replies (an opcode and three or four bytes: the panel's security
 * state, status bits and control bits with the reader's beep volume). The
 * reply senders are static so that every keypad scenario uses them.
 *
 * The keypad's arm request carries the partition's own tag-reader exit
 * delay (an immediate arming when that is 0) and, for the full partition
 * with the perimeter-with-full option, the perimeter as linked partition.
 */
#ifndef PERIPHD_TR_KPD_SECURITY_SCENARIO_H
#define PERIPHD_TR_KPD_SECURITY_SCENARIO_H

#include "tag_readers/TrSecurityScenario.h"

/* Opcodes of the keypad's replies. */
enum E_TrKpdReply : uint8_t {
    TRKPD_UNSET_REQUEST_APPROVED = 0xA6,
    TRKPD_REQUEST_APPROVED_BY_MASTER = 0xA7,
    TRKPD_REQUEST_NOT_APPROVED_BY_MASTER = 0xA8,
    TRKPD_TAG_NOT_APPROVED_BY_MASTER = 0xAD,
    TRKPD_STATUS_REPLY = 0xB1,
    TRKPD_POLL_SOS = 0xB2,
};

/* Panel states a reply carries besides GetPanelSecurityState's. */
constexpr uint8_t kKpdNothingToDisarm = 0;
constexpr uint8_t kKpdStateDisarmed = 2;
constexpr uint8_t kKpdStateAlarm = 5;
constexpr uint8_t kKpdStateDisarmDone = 6;
/* Low control bits of a reply. */
constexpr uint8_t kKpdControlReply = 0x01;
constexpr uint8_t kKpdControlExitBeeps = 0x05;
constexpr uint8_t kKpdControlEntryBeeps = 0x85;

class TrKpdSecurityScenario : public TrSecurityScenario {
  public:
    using TrSecurityScenario::TrSecurityScenario;

    /* One reply to the keypad: 0 sent, 2 not built or not queued. */
    static uint8_t SendOvar2Msg(TagReader &reader, uint8_t opcode, const uint8_t *payload, uint32_t length);
    /* A reply of three bytes, logged; the result of SendOvar2Msg. */
    static int SendReply(TagReader &reader, uint8_t opcode, uint8_t panelSecState, uint8_t statusBits,
                         uint8_t controlBits);
    static int SendUnsetRequestApproved(TagReader &reader, uint8_t panelSecState, uint8_t statusBits,
                                        uint8_t controlBits);
    static int SendRequestApprovedByMaster(TagReader &reader, uint8_t panelSecState, uint8_t statusBits,
                                           uint8_t controlBits, uint8_t beepsDuration);
    static int SendRequestNotApprovedByMaster(TagReader &reader, uint8_t panelSecState, uint8_t statusBits,
                                              uint8_t controlBits);
    static int SendTagNotApprovedByMaster(TagReader &reader, uint8_t panelSecState, uint8_t statusBits,
                                          uint8_t controlBits);
    static int SendStatusReply(TagReader &reader, uint8_t panelSecState, uint8_t statusBits, uint8_t controlBits);
    /* The one-byte state of the full, day and night partitions. */
    static uint8_t GetPanelSecurityState(const shared_memory_s *area, uint8_t rfId);
    /* The arm record (106) for the back-end JSON module. */
    static void SendArmEventToServer(TagReader &reader, sec_partition partition, bool delayed);
    /* The reader's beep volume in control bits 5 and 6. */
    static uint8_t volume(const TagReader &reader);
    /* Bit 0 of the first non-zero armedAfterAlarm of partitions 0 to 7. */
    static uint8_t alarmInMemory();
    /* A partition's tag-reader exit delay (the rows of partitions 0 to 3;
     * 0 above). */
    static uint8_t exitDelay(sec_partition partition);

    sec_cmd ArmCmd() const override { return isForceArm ? SEC_CMD_FORCE_ARM_PARTITION : SEC_CMD_ARM_PARTITION; }
    void SendSecurityCommand(TagReader &reader, sec_cmd command, sec_partition partition) override;

    int SecurityUpdateToArmResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateToAlarmResponse(TagReader &reader) override;
    int SecurityUpdateToExitTimeResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateFailTamperOpenResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateFailPartitionOpenResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateFailPartitionAlreadyArmedResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateFailOtherPartitionArmedResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateFailPartitionEmptyResponse(TagReader &reader, sec_partition partition, bool playBadBeep) override;
    int SecurityUpdateFailAlreadyDisarmedResponse(TagReader &reader, sec_partition partition) override;
    /* No answer to the arming: "not approved", as a refusal. */
    int SecurityAnswerTimedOut(TagReader &reader) override;

    /* Set by the keypad from the key message just before the start. */
    bool isForceArm = false;

  private:
    /* The refusals of an arming this reader asked for: "not approved". */
    int refuseArming(TagReader &reader, const char *what);
};

class TrKpdFullArmScenario : public TrKpdSecurityScenario {
  public:
    TrKpdFullArmScenario() : TrKpdSecurityScenario(TR_FULL_ARM_SCENARIO) {}
    sec_partition PartitionId() const override { return PARTITION_FULL; }
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface) override;
};

class TrKpdDayArmScenario : public TrKpdSecurityScenario {
  public:
    TrKpdDayArmScenario() : TrKpdSecurityScenario(TR_DAY_ARM_SCENARIO) {}
    sec_partition PartitionId() const override { return PARTITION_DAY; }
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface) override;
};

class TrKpdNightArmScenario : public TrKpdSecurityScenario {
  public:
    TrKpdNightArmScenario() : TrKpdSecurityScenario(TR_NIGHT_ARM_SCENARIO) {}
    sec_partition PartitionId() const override { return PARTITION_NIGHT; }
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface) override;
};

#endif
