#include "FixtureDatabase.h"

#include "BoardCmdline.h"
#include "TestUtil.h"
#include "boardenv.h"
#include "db.h"
#include "dbfactory.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace paneltest {

namespace {

// Most cases start from the same database: built once per content, key and
// test executable, kept in the build tree, and copied for each board.
uint64_t fnv1a(uint64_t hash, const std::string &bytes)
{
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

// The cached copy for this board: the content of every schema and factory
// file, the board's kernel command line (the key comes from its serial
// number), and this executable (the builder's code) name it.
std::string cachedCopyPath(const TempBoardRoot &board)
{
    uint64_t hash = 14695981039346656037ull;
    for (const std::string &file : dbfactory::sqlFiles(PANEL_DB_SOURCE_DIR)) {
        hash = fnv1a(hash, file);
        hash = fnv1a(hash, readFile(file));
    }
    hash = fnv1a(hash, readFile(board.path("/proc/cmdline")));
    // The builder is in this executable, the keyed connection in libstore.
    Dl_info store{};
    if (dladdr(reinterpret_cast<void *>(&db_openFile), &store) == 0 || !store.dli_fname) {
        return std::string();
    }
    for (const char *code : {"/proc/self/exe", store.dli_fname}) {
        struct stat st {};
        if (stat(code, &st) != 0) {
            return std::string();
        }
        std::ostringstream id;
        id << st.st_dev << ':' << st.st_ino << ':' << st.st_size << ':' << st.st_mtim.tv_sec << '.'
           << st.st_mtim.tv_nsec;
        hash = fnv1a(hash, id.str());
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.db", static_cast<unsigned long long>(hash));
    return std::string(PANEL_FIXTURE_CACHE_DIR) + "/" + name;
}

// Copies from to a fresh file beside to, then renames it into place: a
// reader never sees half a file. False on any failure.
bool copyWhole(const std::string &from, const std::string &to, mode_t mode)
{
    std::error_code ec;
    std::string temp = to + ".copy-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        return false;
    }
    close(fd);
    std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec || chmod(temp.c_str(), mode) != 0 || rename(temp.c_str(), to.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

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
    const std::string cached = cachedCopyPath(board);
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // The folders as the builder makes them.
    // A cache another board user left (mode 0700) reads as no cache here.
    std::error_code unreadable;
    if (!cached.empty() && std::filesystem::exists(cached, unreadable) &&
        boardenv::makeFolders(folder.parent_path().string(), 0750) && boardenv::makeFolders(folder.string(), 0700) &&
        copyWhole(cached, path, 0600)) {
        return path;
    }
    std::string error;
    if (dbfactory::build(path, PANEL_DB_SOURCE_DIR, false, error) != 0) {
        throw std::runtime_error("makeFixtureDatabase: " + error);
    }
    if (!cached.empty() && boardenv::makeFolders(PANEL_FIXTURE_CACHE_DIR, 0700)) {
        copyWhole(path, cached, 0600); // a later case builds it again when this fails
    }
    return path;
}

} // namespace paneltest
