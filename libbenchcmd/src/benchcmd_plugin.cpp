// libbenchcmd as the plug-in seriald loads: every exported TEST_PG90_ and
// TEST_PG90_HARDEN_ handler of the core, the shared helpers (MOD_NAME,
// IsNumberNegative) and the JSON writer. The command families are the core's
// sources, one per family (src/benchcmd_<family>.cpp).
#include "benchcmd.h"
#include "jWrite.h"
