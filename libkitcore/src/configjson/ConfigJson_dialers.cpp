#include "ConfigJson.h"
#include "configjson_internal.h"
#include "shmem.h"

int ConfigJson::to_json_dialerConfig(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_dialerConfig");
    CONFIGJSON_OUT("to_json_dialerConfig");
    return 1;
}

int ConfigJson::to_json_dialers(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_dialers");
    CONFIGJSON_OUT("to_json_dialers");
    return 1;
}

int ConfigJson::to_json_dialersSequence(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_dialersSequence");
    CONFIGJSON_OUT("to_json_dialersSequence");
    return 1;
}

int ConfigJson::to_json_incomingPhones(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_incomingPhones");
    CONFIGJSON_OUT("to_json_incomingPhones");
    return 1;
}

int ConfigJson::to_json_outgoingPhones(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_outgoingPhones");
    CONFIGJSON_OUT("to_json_outgoingPhones");
    return 1;
}
