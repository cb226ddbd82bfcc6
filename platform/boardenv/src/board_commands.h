/*
 * How the board's commands are run on a simulated board: which seams a command
 * asks for instead of being run, and where its board paths point.
 */
#ifndef BOARD_COMMANDS_H
#define BOARD_COMMANDS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace board {
namespace detail {

enum class Route { Reboot, SetClock, KlogClear, Module };

/* The seams that a shell command text asks for, in order; empty when it is to
 * be run. Every simple command of the text counts (lists, pipelines, "sh -c"). */
std::vector<Route> commandRoutes(const std::string &command);
/* The same for a program and its arguments (words[0] is the program path). */
std::vector<Route> argvRoutes(const std::vector<std::string> &words);

/* The top-level folders of the board whose absolute paths move under the
 * board root in command texts and arguments. */
extern const char *const kBoardFolders[];

/* Puts root in front of every board path in text (a word, or the part of a
 * word after '=' or a redirection, that starts with "/<board folder>"); a path
 * already under root is left. False when root would have to be inserted but
 * holds characters that the shell would read differently. */
bool rewriteBoardPaths(const std::string &text, const std::string &root, std::string &out);

/* posix_spawn with the three standard descriptors replaced (-1 keeps the
 * parent's). A path without '/' is searched in PATH. */
pid_t spawnWithFds(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd);

} // namespace detail
} // namespace board

#endif /* BOARD_COMMANDS_H */
