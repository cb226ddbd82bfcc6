#include "ConfigJson.h"
#include "configjson_log.h"
#include "shmem.h"

int ConfigJson::to_json_controlPanel(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_controlPanel");
    CONFIGJSON_OUT("to_json_controlPanel");
    return 1;
}
