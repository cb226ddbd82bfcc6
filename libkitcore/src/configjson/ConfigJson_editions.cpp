#include "ConfigJson.h"
#include "configjson_log.h"
#include "shmem.h"

int ConfigJsonXel::to_json_specific_controlPanel(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    return 1;
}

int ConfigJsonXel::to_json_specificRfDetectors(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    return 1;
}

int ConfigJsonXel::to_json_specific_sirens(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    return 1;
}

int ConfigJsonXel::to_json_rfIntvs(nlohmann::json &document, const shared_memory_s *state, int globalId)
{
    return to_json_rfCommon(document, state, globalId);
}

int ConfigJsonQubp::to_json_optional(nlohmann::json &document, const shared_memory_s *state)
{
    to_json_incomingPhones(document, state);
    to_json_outgoingPhones(document, state);
    return 1;
}

int ConfigJsonQubp::to_json_specific_controlPanel(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    return 1;
}
