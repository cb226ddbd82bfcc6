/*
 * Learning new tags through a reader. The Lq5 takes part in the front
 * panel's learning: command 26 puts every Lq5 in this scenario, the first
 * reader shown a tag reports it (command 29) and command 30 ends the
 * learning with the verdict, which that reader shows with a learning beep.
 * The keypad learns by itself: a tag shown to it while the panel is in the
 * learn mode for tags is written into the tags table, the back end is told
 * and learn mode is left.
 *
 * learningReaderId belongs to the object all Lq5 readers share: the last
 * reader shown a tag is the one that beeps at the end. It is used under
 * periphd's registry lock, on the message thread and from the readers'
 * timer expiries.
 */
#ifndef PERIPHD_TR_TAG_LEARNING_SCENARIO_H
#define PERIPHD_TR_TAG_LEARNING_SCENARIO_H

#include "tag_readers/TrBaseScenario.h"

class TrTagLearningScenario : public TrBaseScenario {
  public:
    TrTagLearningScenario() : TrBaseScenario(TR_TAG_LEARNING_SCENARIO) {}

    int StartScenario(TagReader &reader) override;
    /* Back to sleep; the learning beep on the reader that was shown a tag. */
    int StopScenario(TagReader &reader, bool success) override;
    int TagUiHandler(TagReader &reader, bool authenticationMode, uint64_t tagSerial, E_TagType &tagType) override;
    /* 20 s for a tag. */
    void StartWaitTagPresentTimer(TagReader &reader) override;

    uint8_t learningReaderId = 0;
};

class TrKpdLearningScenario : public TrTagLearningScenario {
  public:
    /* Stores or refuses the tag in lastTagSerial and leaves learn mode. */
    int StartScenario(TagReader &reader) override;
    int SendLearningSuccessful(TagReader &reader);
    void sendDeviceAddedEvent(uint32_t index, uint64_t serial);
};

#endif
