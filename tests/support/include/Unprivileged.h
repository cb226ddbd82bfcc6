/*
 * For a process that a test or a bench starts beside the board (a broker, the
 * supervisor, a simulator, a file server), in the forked child between fork
 * and exec (system calls only): every capability dropped (the bounding set
 * where the child may, ambient, effective, permitted and inheritable) and "no
 * new privileges" set, so that neither it nor anything it starts holds or
 * regains one. The test program keeps its own (BoardUser.h); what it starts
 * runs as the board's programs do (board_dropEveryCapability, the same step).
 */
#ifndef PANEL_TEST_UNPRIVILEGED_H
#define PANEL_TEST_UNPRIVILEGED_H

#include "board_supervisor.h"

#include <cerrno>

namespace paneltest {

/* 0, or the errno of the step that failed (then exec nothing). */
inline int dropEveryCapabilityBeforeExec()
{
    return board_dropEveryCapability() == 0 ? 0 : (errno != 0 ? errno : EPERM);
}

} // namespace paneltest

#endif
