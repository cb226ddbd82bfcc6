/* What the section builders of the configuration document share. */
#ifndef KITCORE_CONFIGJSON_INTERNAL_H
#define KITCORE_CONFIGJSON_INTERNAL_H

#include "logging_vtl.h"
#include "shmem.h"

/* The "In <builder>" and "Out <builder>" lines every builder logs. */
#define CONFIGJSON_IN(name) VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "In %s", name)
#define CONFIGJSON_OUT(name) VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Out %s", name)

namespace configjson {

/* A device row the document lists: any learned state but free (stubs and
 * learning candidates count) and the section's device type. */
inline bool listed(const shared_memory_s *state, int globalId, uint32_t deviceType)
{
    const Devices_s &row = state->Devices[globalId];
    return row.status._learned != LEARNED_STATE_FREE && row.deviceType == deviceType;
}

} // namespace configjson

#endif
