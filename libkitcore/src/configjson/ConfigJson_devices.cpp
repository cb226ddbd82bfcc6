#include "ConfigJson.h"
#include "configjson_internal.h"
#include "shmem.h"

int ConfigJson::to_json_keyFobs(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_keyFobs");
    CONFIGJSON_OUT("to_json_keyFobs");
    return 1;
}

int ConfigJson::to_json_sirens(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_sirens");
    CONFIGJSON_OUT("to_json_sirens");
    return 1;
}

int ConfigJson::to_json_tagReaders(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_tagReaders");
    CONFIGJSON_OUT("to_json_tagReaders");
    return 1;
}

int ConfigJson::to_json_userInterfaces(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_userInterfaces");
    CONFIGJSON_OUT("to_json_userInterfaces");
    return 1;
}

int ConfigJson::to_json_rfInputs(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_rfInputs");
    CONFIGJSON_OUT("to_json_rfInputs");
    return 1;
}

int ConfigJson::to_json_rfOutputs(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_rfOutputs");
    CONFIGJSON_OUT("to_json_rfOutputs");
    return 1;
}

int ConfigJson::to_json_jy5(nlohmann::json &block, const shared_memory_s *state, int localId)
{
    (void)block;
    (void)state;
    (void)localId;
    return 1;
}

int ConfigJson::to_json_rfDlck(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    (void)block;
    (void)state;
    (void)globalId;
    (void)localId;
    return 1;
}
