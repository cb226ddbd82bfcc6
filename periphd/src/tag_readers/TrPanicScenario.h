/*
 * The panic key of the Lq5 and the SOS key of the keypad. Outside
 * authentication mode the key raises a panic alarm at once. In
 * authentication mode it needs a valid tag; when the full partition is
 * armed at the key, key and tag are a duress signal: the panel disarms
 * silently as for a normal user, reports duress to the station (UDS, INI)
 * and unlocks the reader's linked door lock, and raises no panic.
 *
 * duressMode and pendingPartitions belong to the scenario object all readers
 * of the model share (one for the Lq5 readers, one for the keypads); they
 * are used under periphd's registry lock, on the message thread and from a
 * reader's timer expiry.
 */
#ifndef PERIPHD_TR_PANIC_SCENARIO_H
#define PERIPHD_TR_PANIC_SCENARIO_H

#include "tag_readers/TrBaseScenario.h"

class TrPanicScenario : public TrBaseScenario {
  public:
    TrPanicScenario() : TrBaseScenario(TR_PANIC_SCENARIO) {}

    int StartScenario(TagReader &reader) override;
    int TagUiHandler(TagReader &reader, bool authenticationMode, uint64_t tagSerial, E_TagType &tagType) override;
    /* Not found or access only: 1; else 0 with the user interface. */
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface) override;
    int SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateFailAlreadyDisarmedResponse(TagReader &reader, sec_partition partition) override;
    /* A duress disarm not answered ends as a refused one does: with the
     * feedback of a disarm, which tells no one of the duress. */
    int SecurityAnswerTimedOut(TagReader &reader) override;

    /* The feedback of a panic alarm: keys 2 and 3 lit 3 s. */
    virtual int PanicReply(TagReader &reader);
    /* The feedback when the duress disarm is complete. */
    virtual int duressReply(TagReader &reader);
    /* The report of a panic alarm: UPS and the linked cameras' video. */
    virtual int SendPanicMsgToServer(TagReader &reader);
    virtual int duressEventHandler(TagReader &reader);
    /* One partition disarmed by duress: UCU. */
    virtual int SendDisarmEventMessageToServer(TagReader &reader, ArmActionType code, int userInterface);

    bool duressMode = false;
    uint32_t pendingPartitions = 0; // bit p: the disarm answer of partition p is awaited

  private:
    /* The panic request, its feedback and report; the arm counter of the
     * tag's user when counted. */
    void raisePanic(TagReader &reader, int countUserInterface);
    /* One answer of the duress disarm; the end when none is left. */
    void duressAnswered(TagReader &reader, sec_partition partition, bool report);
    void duressEnded(TagReader &reader);
};

class TrKpdPanicScenario : public TrPanicScenario {
  public:
    /* Reply 178 to the keypad. */
    int PanicReply(TagReader &reader) override { return PollSOS(reader); }
    /* The alarm record (111) for the back-end JSON module. */
    int SendPanicMsgToServer(TagReader &reader) override;
    /* No report of a duress disarm from a keypad. */
    int SendDisarmEventMessageToServer(TagReader &, ArmActionType, int) override { return 0; }
    static int PollSOS(TagReader &reader);
};

#endif
