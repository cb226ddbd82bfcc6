// A board of its own for a fuzz target: a temporary board root and IPC
// prefix, and the shared panel-state record created on it. Nothing is left
// behind: the shared object and the folder go at exit.
#ifndef PANEL_FUZZ_BOARD_H
#define PANEL_FUZZ_BOARD_H

#include "boardenv.h"
#include "shmem.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzzboard {

inline char boardRoot[] = "/tmp/panel-fuzz-XXXXXX";

inline void removeBoard()
{
    char name[256];
    if (boardenv_ipcName(SHARED_MEMORY_NAME, name, sizeof name) != nullptr) {
        shm_unlink(name);
    }
    std::error_code ignored;
    std::filesystem::remove_all(boardRoot, ignored);
}

inline shared_memory_s *boardArea()
{
    static shared_memory_s *area = [] {
        const char *root = mkdtemp(boardRoot);
        if (root == nullptr) {
            std::abort();
        }
        std::atexit(removeBoard);
        setenv(BOARDENV_ROOT_VAR, root, 1);
        setenv(BOARDENV_IPC_PREFIX_VAR, ("fz" + std::to_string(getpid()) + "_").c_str(), 1);
        boardenv_reload();
        if (vtldb_initSharedMemory(0) != 0) {
            std::abort();
        }
        return getSharedMemoryWritable();
    }();
    return area;
}

} // namespace fuzzboard

#endif
