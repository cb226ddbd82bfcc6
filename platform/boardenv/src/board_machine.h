/*
 * The only calls in the panel that act on the machine itself. The board
 * implementations of the seams reach them through this table, and only when
 * no board root is set; tests replace the table with tripwires to prove that.
 */
#ifndef BOARD_MACHINE_H
#define BOARD_MACHINE_H

#include <stdio.h>
#include <sys/types.h>
#include <time.h>

namespace board {
namespace detail {

/* A null entry refuses its call (EPERM). Each real entry also refuses when a
 * board root is set, and in a test process (board_isTestProcess), where the
 * refusal is recorded and reported as a failed test. */
struct MachineOps {
    void (*sync)();
    int (*reboot)(int command);                                     // reboot(2)
    int (*clockSettime)(clockid_t id, const struct timespec *when); // clock_settime(2)
    int (*klogctl)(int type, char *buffer, int length);             // klogctl(3)
    int (*system)(const char *command);                             // system(3)
    FILE *(*popen)(const char *command, const char *mode);          // popen(3)
    int (*pclose)(FILE *stream);                                    // pclose(3), of popen's streams
    pid_t (*spawn)(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd);
};

/* The table that calls the kernel. */
MachineOps realMachineOps();
MachineOps machineOps();
/* Installs a table and returns the previous one. */
MachineOps setMachineOps(const MachineOps &ops);

} // namespace detail
} // namespace board

#endif /* BOARD_MACHINE_H */
