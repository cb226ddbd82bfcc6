// How long the enhanced-supervision check takes per radio message while no
// test runs (its usual case: one clock read, no database). A measurement to
// run by hand, not a test:
//   build/test/libstore/libstore_supervision_bench [calls]
#include "TempBoardRoot.h"
#include "shmem.h"
#include "shmem_enhancedSupervision.h"
#include "vtllog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    const unsigned long calls = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    paneltest::TempBoardRoot board;
    vtllog_setSeverity("ERROR");
    if (vtldb_initSharedMemory(0) != 0) {
        std::fprintf(stderr, "no shared area\n");
        return 1;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    std::memset(shm, 0, sizeof *shm);
    shm->Devices[6].localId = 5; // a detector with its default period only
    const auto start = std::chrono::steady_clock::now();
    for (unsigned long i = 0; i < calls; ++i) {
        checkEnhancedSupervisoryTimer(6, 0);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lu checks: %.0f ns each\n", calls, seconds * 1e9 / static_cast<double>(calls));
    return 0;
}
