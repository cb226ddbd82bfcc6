// The places where the cellular features join the chain: jamming detection,
// the clock from the network, the communication-info system log, and the
// banned and seen networks. Until those features are built they do nothing
// here: detection cannot be switched on, and nothing is logged or changed.
#include "cellnetd.h"
#include "logging_vtl.h"

bool init_jamming_detection()
{
    return true;
}

void deinit_jamming_detection() {}

bool start_jamming_detection()
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "jamming detection is not available");
    return false;
}

bool stop_jamming_detection()
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "jamming detection is not available");
    return false;
}
