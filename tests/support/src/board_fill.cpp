// panel_board_fill: on the board of the environment (PANEL_BOARD_ROOT,
// PANEL_IPC_PREFIX), creates the shared panel-state record and fills it from
// the board's database, as upkeepd does at start. Exit status 0 on success.
#include "shmem.h"
#include "shmem_reflection.h"

#include <cstdio>

int main()
{
    uint32_t rc = vtldb_initSharedMemory(0);
    if (rc == 0) {
        rc = vtldb_reflectPanelDBTablesOnShmem();
    }
    if (rc != 0) {
        std::fprintf(stderr, "filling the shared record failed: %u\n", rc);
        return 1;
    }
    return 0;
}
