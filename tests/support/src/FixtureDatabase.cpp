#include "FixtureDatabase.h"

#include "BoardCmdline.h"
#include "TestUtil.h"
#include "boardenv.h"
#include "dbfactory.h"

#include <filesystem>
#include <stdexcept>

namespace paneltest {

std::string fixtureDatabasePath(const TempBoardRoot &board)
{
    return board.path("/data/vtl/tmp/xel.db");
}

std::string makeFixtureDatabase(TempBoardRoot &board)
{
    if (!std::filesystem::exists(board.path("/proc/cmdline"))) {
        writeBoardCmdline(board);
    }
    // The key comes from the board the process is on: put it on this one for
    // the build (a no-op when the board already set the environment).
    ScopedEnv onBoard({{BOARDENV_ROOT_VAR, board.root()}, {BOARDENV_IPC_PREFIX_VAR, board.ipcPrefix()}});
    const std::string path = fixtureDatabasePath(board);
    std::string error;
    if (dbfactory::build(path, PANEL_DB_SOURCE_DIR, false, error) != 0) {
        throw std::runtime_error("makeFixtureDatabase: " + error);
    }
    return path;
}

} // namespace paneltest
