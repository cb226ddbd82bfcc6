// Loads one of the build's libraries (the board environment) from wherever
// the loader's path finds it, and prints the queue name that library gives:
// for ipcns_run's check of what the board's user can reach
// (isolation_test.cpp).
#include "boardenv.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", boardenv::ipcName("/ReachProbeQ").c_str());
    return 0;
}
