/*
 * The only calls in the panel that act on the machine itself. The board
 * implementations of the seams reach them through this table, and only when
 * no board root is set; tests replace the table with tripwires to prove that.
 */
#ifndef BOARD_MACHINE_H
#define BOARD_MACHINE_H

#include <time.h>

namespace board {
namespace detail {

struct MachineOps {
    void (*sync)();
    int (*reboot)(int command);                                     // reboot(2)
    int (*clockSettime)(clockid_t id, const struct timespec *when); // clock_settime(2)
    int (*klogctl)(int type, char *buffer, int length);             // klogctl(3)
};

/* The table that calls the kernel. */
MachineOps realMachineOps();
MachineOps machineOps();
/* Installs a table and returns the previous one. */
MachineOps setMachineOps(const MachineOps &ops);

} // namespace detail
} // namespace board

#endif /* BOARD_MACHINE_H */
