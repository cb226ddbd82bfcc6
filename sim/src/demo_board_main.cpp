// panel_demo_board: gives a new simulated board its own configuration
// (DemoBoard.h) in the board's database, as scripts/panel-board.sh makes the
// board. It creates the shared area from the database first; upkeepd makes
// it again in place when it starts.
#include "DemoBoard.h"
#include "db_ProcessRegistry.h"
#include "shmem.h"
#include "shmem_reflection.h"

#include <cstdio>

int main()
{
    if (vtldb_initSharedMemory(0) != 0 || vtldb_reflectPanelDBTablesOnShmem() != 0) {
        std::fprintf(stderr, "panel_demo_board: no shared area\n");
        return 1;
    }
    const std::string error = sim::prepareDemoBoard();
    if (!error.empty()) {
        std::fprintf(stderr, "panel_demo_board: %s\n", error.c_str());
        return 1;
    }
    // frontd's log shows each key it takes (a key from the keypad, the
    // panel's buttons or the service port's bench) and each siren command.
    if (vtldb_setSeverityNameByProcName("VIDEO", "FRONTD") != 0) {
        std::fprintf(stderr, "panel_demo_board: frontd's severity not set\n");
    }
    return 0;
}
