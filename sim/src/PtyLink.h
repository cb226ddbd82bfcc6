/*
 * The far end of one of the board's UARTs on the simulated board: a
 * pseudo-terminal (master non-blocking, slave held open and raw, so the
 * master never reads a hang-up while the panel's program is not running)
 * whose slave is linked at the board's path of the UART.
 */
#ifndef SIM_PTY_LINK_H
#define SIM_PTY_LINK_H

#include <string>

namespace sim {

struct PtyLink {
    int master = -1;
    int slave = -1;
    std::string slaveName;
    std::string linkPath; // the link under the board root
};

/* Throws std::runtime_error ("<who>: ...") when a step fails. */
PtyLink openLinkedPty(const std::string &uartPath, const std::string &who);

} // namespace sim

#endif
