// Bench commands of the panel as a product and of its service port. The
// bench's own switch: seriald runs it while the bench is disabled only for a
// tool logged in on the maintenance protocol.
#include "benchcmd.h"

#include "shmem.h"
#include "shmem_panelSettings.h"
#include "vtlutils_mcu.h"
#include "zepboard.h"

#include <cstring>

namespace {

// The microcontroller's UART protocol of the bench, 0 for none.
constexpr uint8_t kBenchUartProtocol = 90;

} // namespace

BENCH_COMMAND(TEST_PG90_HARDEN_SET_PROG90)
{
    if (!call.atLeast(1)) {
        return;
    }
    const bool on = std::strcmp(call.param(0), "ON") == 0;
    if (!on && std::strcmp(call.param(0), "OFF") != 0) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s : Error, received '%s' instead or ON or OFF.\n", call.exported,
                    call.param(0));
        return;
    }
    if (vtldb_setProgram90(on ? 1 : 0) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    vtlutils_updateNxpUartProtocol(on ? kBenchUartProtocol : 0);
    usb_minib_power(on ? 1 : 0);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    call.say("Program 90 is now '%s'\n", shm != nullptr && shm->controlPanelStatus.prog90Enable != 0 ? "ON" : "OFF");
}
