#include "ConfigJson.h"
#include "configjson_log.h"
#include "shmem.h"

int ConfigJson::to_json_rfDetectors(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    CONFIGJSON_IN("to_json_rfDetectors");
    CONFIGJSON_OUT("to_json_rfDetectors");
    return 1;
}

int ConfigJson::to_json_rfMagnets(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    (void)localId;
    CONFIGJSON_IN("to_json_rfMagnets");
    to_json_rfCommon(block, state, globalId);
    CONFIGJSON_OUT("to_json_rfMagnets");
    return 1;
}

int ConfigJson::to_json_rfCam(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    (void)localId;
    CONFIGJSON_IN("to_json_rfCam");
    to_json_rfCommon(block, state, globalId);
    CONFIGJSON_OUT("to_json_rfCam");
    return 1;
}

int ConfigJson::to_json_rfTrux(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    (void)localId;
    CONFIGJSON_IN("to_json_rfTrux");
    to_json_rfCommon(block, state, globalId);
    CONFIGJSON_OUT("to_json_rfTrux");
    return 1;
}

int ConfigJson::to_json_rfZ9SD(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    (void)localId;
    CONFIGJSON_IN("to_json_rfZ9SD");
    to_json_rfCommon(block, state, globalId);
    CONFIGJSON_OUT("to_json_rfZ9SD");
    return 1;
}

int ConfigJson::to_json_rfQmvep(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    (void)localId;
    CONFIGJSON_IN("to_json_rfQmvep");
    to_json_rfCommon(block, state, globalId);
    CONFIGJSON_OUT("to_json_rfQmvep");
    return 1;
}

int ConfigJson::to_json_rfQmve(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    (void)localId;
    CONFIGJSON_IN("to_json_rfQmve");
    to_json_rfCommon(block, state, globalId);
    CONFIGJSON_OUT("to_json_rfQmve");
    return 1;
}

int ConfigJson::to_json_rfQmv(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    (void)localId;
    CONFIGJSON_IN("to_json_rfQmv");
    to_json_rfCommon(block, state, globalId);
    CONFIGJSON_OUT("to_json_rfQmv");
    return 1;
}

int ConfigJson::to_json_rfZurk(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    (void)localId;
    CONFIGJSON_IN("to_json_rfZurk");
    to_json_rfCommon(block, state, globalId);
    CONFIGJSON_OUT("to_json_rfZurk");
    return 1;
}

int ConfigJson::to_json_rfFog(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId)
{
    (void)localId;
    CONFIGJSON_IN("to_json_rfFog");
    to_json_rfCommon(block, state, globalId);
    CONFIGJSON_OUT("to_json_rfFog");
    return 1;
}
