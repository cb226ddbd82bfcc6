/* The "In <builder>" and "Out <builder>" lines every document builder logs. */
#ifndef KITCORE_CONFIGJSON_LOG_H
#define KITCORE_CONFIGJSON_LOG_H

#include "logging_vtl.h"

#define CONFIGJSON_IN(name) VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "In %s", name)
#define CONFIGJSON_OUT(name) VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Out %s", name)

#endif
