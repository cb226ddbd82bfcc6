/*
 * The POSIX objects of one simulated board: every shared memory object,
 * named semaphore and message queue whose name begins with the board's
 * instance prefix. A power cycle of the board clears them, as a real power
 * cycle empties the board's memory file systems.
 */
#ifndef SIM_BOARD_IPC_OBJECTS_H
#define SIM_BOARD_IPC_OBJECTS_H

#include <string>
#include <vector>

namespace sim {

/* Whether prefix can name a simulated board: 1 to 32 letters or digits
 * followed by one '_' ("board7_"). No such prefix begins another one, so a
 * board never reaches the names of another board (a board "zqa_" is no
 * beginning of "zqa2_..."), nor the machine's own semaphores ("sem.*"). */
bool isBoardIpcPrefix(const std::string &prefix);

/* What a power cycle did to a board's objects. */
struct BoardIpcCleared {
    int removed = 0; // unlinked; -1 when the prefix names no board
    int emptied = 0; // kept at their names and emptied in place
};

/* Clears the objects of this IPC namespace whose names begin with prefix.
 * A prefix that is no board prefix (isBoardIpcPrefix) names no board:
 * nothing is touched and removed is -1. Every object is unlinked, but for
 * the shared memory objects of the system names in kept ("/panelSharedMemory"):
 * the board's programs make those anew at every boot, and another user may
 * add names in /dev/shm, so a name left free would be theirs to take. Each
 * of them that is this process's own regular object stays, emptied in
 * place (size 0, as a new object has); anything else at such a name (another
 * user's object, a folder, a link, a pipe) is left as it is, never followed,
 * and unlinked as the others are where that is allowed.
 * Queues are listed through queueFolder, a descriptor of this IPC
 * namespace's queue file system (isBoardQueueFolder) that a process without
 * capabilities is given by its starter; without one, through an mqueue file
 * system mounted by a child in a private mount namespace, so the machine's
 * mounts never change; where that is not allowed either, only /dev/mqueue is
 * looked at (when it is one). */
BoardIpcCleared clearBoardIpcObjects(const std::string &prefix, const std::vector<std::string> &kept = {},
                                     int queueFolder = -1);

/* Whether fd (a folder or the root of a detached mount, O_PATH will do) is
 * the root of a queue file system, as clearBoardIpcObjects takes it. */
bool isBoardQueueFolder(int fd);

} // namespace sim

#endif
