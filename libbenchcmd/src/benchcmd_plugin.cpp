// libbenchcmd as the plug-in seriald loads: every exported TEST_PG90_ and
// TEST_PG90_HARDEN_ handler of the core, the shared helpers (MOD_NAME,
// IsNumberNegative) and the JSON writer. The command families join the core
// as they are built.
#include "benchcmd.h"
#include "jWrite.h"
