/*
 * The sleep scenario of the Lq5 reader: where a reader rests between
 * interactions. A tag presented to a sleeping reader disarms (the tag
 * scenario), and a clone report goes to the tag scenario's handling.
 */
#ifndef PERIPHD_TR_SLEEP_SCENARIO_H
#define PERIPHD_TR_SLEEP_SCENARIO_H

#include "tag_readers/TrBaseScenario.h"

class TrSleepScenario : public TrBaseScenario {
  public:
    TrSleepScenario() : TrBaseScenario(TR_SLEEP_SCENARIO) {}

    int TagUiHandler(TagReader &reader, bool authenticationMode, uint64_t tagSerial, E_TagType &tagType) override;
    int CloneTagUiHandler(TagReader &reader) override;
};

#endif
