/*
 * The sleep scenarios: where a reader rests between interactions. A tag
 * presented to a sleeping reader disarms (the tag scenario; on the keypad a
 * code or a code and a tag, the code-and/or-tag scenario), and a clone
 * report goes to the tag scenario's handling. The sleep scenario also
 * follows the security changes nobody made at this reader: the entry beeps
 * when an entry delay starts, their end on an alarm, and the good-disarm
 * feedback on a disarm when this reader armed or played exit beeps.
 *
 * beepsEndTime of a sleep object is shared by the model's readers: the
 * entry beeps of the last reader that got them decide whether an alarm or
 * a disarm stops the beeps on every reader.
 */
#ifndef PERIPHD_TR_SLEEP_SCENARIO_H
#define PERIPHD_TR_SLEEP_SCENARIO_H

#include "tag_readers/TrBaseScenario.h"

class TrSleepScenario : public TrBaseScenario {
  public:
    TrSleepScenario() : TrBaseScenario(TR_SLEEP_SCENARIO) {}

    int TagUiHandler(TagReader &reader, bool authenticationMode, uint64_t tagSerial, E_TagType &tagType) override;
    int CloneTagUiHandler(TagReader &reader) override;
    int SecurityUpdateToArmResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateToEntryTimeResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateToAlarmResponse(TagReader &reader) override;
    int SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition partition) override;
};

/* The keypad's sleep: its answers are keypad replies, never feedback blocks. */
class TrKpdSleepScenario : public TrSleepScenario {
  public:
    int CodeUiHandler(TagReader &reader, const std::string &code) override;
    int CodeAndTagUiHandler(TagReader &reader, const std::string &code, uint64_t tagSerial) override;
    int TagUiHandler(TagReader &reader, bool authenticationMode, uint64_t tagSerial, E_TagType &tagType) override;
    int StopAllBeeps(const shared_memory_s *, uint8_t) override { return 0; }
    int GoodDisarmBeeps(TagReader &, const shared_memory_s *, uint8_t) override { return 0; }
    int SecurityUpdateToArmResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateToEntryTimeResponse(TagReader &reader, sec_partition partition) override;
    int SecurityUpdateToAlarmResponse(TagReader &reader) override;
    int SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition partition) override;
    /* Reply 167 with the entry beeps for the partition's entry delay. */
    int entryBeeps(TagReader &reader, sec_partition partition);
};

#endif
