/*
 * Disarm by tag: a tag presented to a sleeping reader, or to a reader not
 * in authentication mode, selects this scenario. It validates the tag,
 * decides which partitions the tag's user may disarm and which of them are
 * armed, asks security to disarm them, cancels a running alarm of the
 * 24-hour, safety and panic partitions, and waits for the answers: when the
 * last one comes, the reader gives the good-disarm feedback, each disarm is
 * reported (UCU) and, in authentication mode, the linked door is unlocked.
 *
 * The fields belong to the scenario object, which all readers of the model
 * share (two readers disarming at once share one set of pending bits). A
 * refusal other than "already disarmed" leaves the bits until the next
 * start clears them; the wait for the answers is bounded: without them the
 * reader shows the refusal of the disarm and sleeps again.
 */
#ifndef PERIPHD_TR_TAG_SCENARIO_H
#define PERIPHD_TR_TAG_SCENARIO_H

#include "tag_readers/TrBaseScenario.h"

class TrTagScenario : public TrBaseScenario {
  public:
    TrTagScenario() : TrBaseScenario(TR_TAG_SCENARIO) {}

    virtual int HandlePartitionPanicSafteyAlarmed(TagReader &reader, bool &requestSent);
    virtual int OnPartitionsAlreadyDisarmed(TagReader &reader, E_TR_TagValidationResult_tag result, int userInterface);
    virtual int OnUserHasNoDisarmPermission(TagReader &reader, E_TR_TagValidationResult_tag result, int userInterface);
    virtual int OnUserHasAccessOnlyPermission(TagReader &reader, E_TR_TagValidationResult_tag result,
                                              int userInterface);
    virtual int OnAlarmCancellation(TagReader &reader, sec_cmd command, sec_partition partition,
                                    const sec_state (&states)[MAX_PARTITION_ID]);
    virtual int SendDisarmEventMessageToServer(TagReader &reader, ArmActionType code, int userInterface,
                                               sec_partition partition);
    virtual int SendDisarmSuccessMessageToDevice(TagReader &reader, sec_partition partition);
    virtual int SendDisarmFailedAlreadyDisarmedMessageToDevice(TagReader &reader);

    int StartScenario(TagReader &reader) override;
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface) override;
    int SecurityUpdateToArmResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateFailAlreadyDisarmedResponse(TagReader &reader, sec_partition partition) override;
    int SecurityAnswerTimedOut(TagReader &reader) override;

    void DisarmAllowedPartitions(TagReader &reader, int result, int userInterface);
    void HandlePartition24HoursAlarmed(TagReader &reader, bool &requestSent);
    /* Sends the record with the command and partition and awaits the
     * answers of the bits' partitions. */
    void fullAndPerimeterDisarmHandler(TagReader &reader, Sec_input_msg &record, sec_cmd command,
                                       sec_partition partition, uint32_t bits);
    bool IsInAlarmOrAfterAlarm(TagReader &reader, int result);
    void AlarmDismissHandler(bool anyAlarm, TagReader &reader, sec_cmd command, sec_partition partition,
                             const sec_state (&states)[MAX_PARTITION_ID]);
    /* In authentication mode, the linked lock unlocks when the user may. */
    void sendUnlockToConnectedDanalock(TagReader &reader, int userInterface);
    /* The linked lock's door is in the perimeter partition only. */
    bool isDlckTruxOnlyPerimeterDisarm(TagReader &reader);
    void StartDisarmTagBlockTimeout(TagReader &reader);

    uint32_t pendingPartitions = 0; // bit p: the answer of partition p is awaited
    bool disarmAcknowledged = false;
    bool reportEmergencyDisarm = false;
    bool mArmAfterAlarmFlagsCleared = false;

  protected:
    explicit TrTagScenario(E_TR_ScenarioName_tag id) : TrBaseScenario(id) {}

  private:
    /* A disarm request outside the pending bits. */
    void sendRequest(TagReader &reader, sec_cmd command, sec_partition partition);
    /* The last request sent, for the system log. */
    Sec_input_msg m_record{};
};

#endif
