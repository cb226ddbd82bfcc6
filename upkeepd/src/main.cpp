// upkeepd: the system manager of the panel.
#include "SystemManager.h"
#include "logging_vtl.h"
#include "shmem_runtimeFlags.h"
#include "zepboard.h"

#include <exception>

int main()
{
    upkeepd::install_crash_handlers();
    try {
        SystemManager &manager = SystemManager::getInstance();
        // The database library took SIGSEGV over when it first opened; the
        // crash report takes it back and ends with the same default action.
        upkeepd::install_crash_handlers();
        vtldb_updateResetRequiredDueToConfUpdateByMp(0);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s %s %s - Starting Zep board initialization", __FILE__, __DATE__, __TIME__);
        const int board = init_zep_board();
        if (board != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "init_zep_board returned error: %d", board);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Zep board initialization succeeded");
        }
        manager.run();
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Exception: %s", e.what());
    } catch (...) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to do something");
    }
    return 1;
}
