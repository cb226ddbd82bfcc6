// The sleep scenario of the Lq5 reader.
#include "tag_readers/TrSleepScenario.h"

// The scenario is switched first, because the next line starts whichever one the reader then
// holds; with none set the result is -1.
int TrSleepScenario::TagUiHandler(TagReader &reader, bool, uint64_t tagSerial, E_TagType &)
{
    reader.SetTagScenario(tagSerial);
    return reader.currentScenario != nullptr ? reader.currentScenario->StartScenario(reader) : -1;
}

int TrSleepScenario::CloneTagUiHandler(TagReader &reader)
{
    reader.SetTagScenario(reader.lastTagSerial);
    return reader.currentScenario != nullptr ? reader.currentScenario->CloneTagUiHandler(reader) : -1;
}
