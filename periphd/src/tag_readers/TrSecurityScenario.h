/*
 * The arm scenarios of the Lq5 reader: a key with an arm function selects
 * one, which asks security to arm its partition and answers security's
 * state change on the reader. In authentication mode a key acts only with
 * a valid tag presented within 6 s; a second press of the key inside the
 * force window after a refusal forces the arming; with the panel's
 * perimeter-with-full option the full scenario arms the perimeter after
 * security accepted the full partition.
 *
 * doubleArmPending and doubleArmCmd belong to the scenario object, which all
 * readers of the model share: two readers arming the full partition at the
 * same time share one pending perimeter arming. The wait for security's
 * answer is bounded: without an answer the reader shows the refusal and
 * sleeps again.
 */
#ifndef PERIPHD_TR_SECURITY_SCENARIO_H
#define PERIPHD_TR_SECURITY_SCENARIO_H

#include "tag_readers/TrBaseScenario.h"

class TrSecurityScenario : public TrBaseScenario {
  public:
    using TrBaseScenario::TrBaseScenario;

    /* The partition the scenario arms. */
    virtual sec_partition PartitionId() const = 0;
    /* The command of a key press. */
    virtual sec_cmd ArmCmd() const { return SEC_CMD_ARM_PARTITION; }
    /* The request to security: the system-log line and the initiator. */
    virtual void SendSecurityCommand(TagReader &reader, sec_cmd command, sec_partition partition);

    int StartScenario(TagReader &reader) override;
    int SecondPress(TagReader &reader) override;
    int TagUiHandler(TagReader &reader, bool authenticationMode, uint64_t tagSerial, E_TagType &tagType) override;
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
    int SecurityUpdateFailSosAlarmResponse(TagReader &reader, sec_partition partition) override;
    int SecurityAnswerTimedOut(TagReader &reader) override;

    void ButtonPressHandler(TagReader &reader, sec_cmd command);
    void TrAccessOnlyTagProcess(TagReader &reader, int userInterface);
    /* The UCU event of an arming, at once. */
    void SendUCUHandler(TagReader &reader, sec_partition partition, int userInterface);
    /* The arming held for the back-end's certification report. */
    void KeepUCUHandler(TagReader &reader, sec_partition partition, int userInterface);
    void StopSuccessSecurityScenario(TagReader &reader);
    void StopFailSecurityScenario(TagReader &reader);
    /* A refusal during a full-and-perimeter arming: a refused perimeter
     * disarms the full partition again. */
    void DoublePartSecFailResponseHandler(TagReader &reader, sec_partition partition);
    void DoublePartSecFailResponseAndStopHandler(TagReader &reader, sec_partition partition);

    sec_cmd doubleArmCmd = SEC_CMD_ARM_PARTITION;
    bool doubleArmPending = false;

  protected:
    /* One row of a scenario's tag validation: the result of a security
     * level and its log line. */
    struct Validity {
        int result;
        const char *log;
    };
    /* Looks the tag up and answers by its level (not found: 1); the user
     * interface for 0, 2 and 6; the tag stays valid 6 s on 0. */
    int validate(TagReader &reader, uint64_t tagSerial, int &userInterface, Validity (*byLevel)(int level));

  private:
    void armRequest(TagReader &reader, sec_cmd command, sec_partition partition);
    void reportArming(TagReader &reader, sec_partition partition, int userInterface);
    /* The refusal of the perimeter while full is in exit time keeps full. */
    bool keepFullArmed(TagReader &reader, sec_partition partition, const char *why);
};

class TrFullArmScenario : public TrSecurityScenario {
  public:
    TrFullArmScenario() : TrSecurityScenario(TR_FULL_ARM_SCENARIO) {}
    sec_partition PartitionId() const override { return PARTITION_FULL; }
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface) override;
};

class TrDayArmScenario : public TrSecurityScenario {
  public:
    TrDayArmScenario() : TrSecurityScenario(TR_DAY_ARM_SCENARIO) {}
    sec_partition PartitionId() const override { return PARTITION_DAY; }
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface) override;
};

class TrNightArmScenario : public TrSecurityScenario {
  public:
    TrNightArmScenario() : TrSecurityScenario(TR_NIGHT_ARM_SCENARIO) {}
    sec_partition PartitionId() const override { return PARTITION_NIGHT; }
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface) override;
};

class TrPerimeterArmScenario : public TrSecurityScenario {
  public:
    TrPerimeterArmScenario() : TrSecurityScenario(TR_PERIMETER_ARM_SCENARIO) {}
    sec_partition PartitionId() const override { return PARTITION_PERIMETER; }
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface) override;
};

class TrAnnexArmScenario : public TrSecurityScenario {
  public:
    TrAnnexArmScenario() : TrSecurityScenario(TR_ANNEX_ARM_SCENARIO) {}
    sec_partition PartitionId() const override { return PARTITION_ANNEX; }
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface) override;
};

#endif
