/*
 * The status key: the Lq5 shows the arm state of the partitions on its key
 * lights (or flashes green or red), the keypad gets the panel state in a
 * status reply; the panel's operational LED is asked for every time. In
 * authentication mode the Lq5 answers only with a valid tag.
 */
#ifndef PERIPHD_TR_STATUS_SCENARIO_H
#define PERIPHD_TR_STATUS_SCENARIO_H

#include "tag_readers/TrBaseScenario.h"

class TrStatusScenario : public TrBaseScenario {
  public:
    TrStatusScenario() : TrBaseScenario(TR_STATUS_SCENARIO) {}

    int StartScenario(TagReader &reader) override;
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface) override;
    int TagUiHandler(TagReader &reader, bool authenticationMode, uint64_t tagSerial, E_TagType &tagType) override;
    /* The answer to the key; ends the interaction. */
    virtual int StatusReply(TagReader &reader) { return StatusBeep(reader); }
    int StatusBeep(TagReader &reader);
};

class TrKpdStatusScenario : public TrStatusScenario {
  public:
    int StatusReply(TagReader &reader) override;
};

#endif
