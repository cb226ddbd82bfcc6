/*
 * The POSIX objects of one simulated board: every shared memory object,
 * named semaphore and message queue whose name begins with the board's
 * instance prefix. A power cycle of the board removes them, as a real power
 * cycle empties the board's memory file systems.
 */
#ifndef SIM_BOARD_IPC_OBJECTS_H
#define SIM_BOARD_IPC_OBJECTS_H

#include <string>

namespace sim {

/* Whether prefix can name a simulated board: 1 to 32 letters or digits
 * followed by one '_' ("board7_"). No such prefix begins another one, so a
 * board never reaches the names of another board (a board "zqa_" is no
 * beginning of "zqa2_..."), nor the machine's own semaphores ("sem.*"). */
bool isBoardIpcPrefix(const std::string &prefix);

/* Unlinks the objects of this IPC namespace whose names begin with prefix.
 * A prefix that is no board prefix (isBoardIpcPrefix) names no board: nothing
 * is removed and -1 returned. Otherwise the count removed. Queues are listed through an
 * mqueue file system mounted by a child in a private mount namespace, so the
 * machine's mounts never change; where that is not allowed, only /dev/mqueue
 * is looked at (when it is one). */
int removeBoardIpcObjects(const std::string &prefix);

} // namespace sim

#endif
