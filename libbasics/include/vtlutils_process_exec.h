/*
 * Running outside programs and finding running ones.
 *
 * Programs are started through the command seam (board_spawn), never through
 * a shell: on a simulated board the board paths among the program and its
 * arguments are resolved under the board root.
 *
 * exec_cmd logs the command line and what the program prints (levels 30000
 * and below): callers must not pass a password, PIN, key or token in the
 * command, nor run a program that prints one.
 */
#ifndef VTLUTILS_PROCESS_EXEC_H
#define VTLUTILS_PROCESS_EXEC_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the output buffer exec_cmd fills, terminator included. */
#define EXEC_CMD_OUTPUT_SIZE 512
/* Longest command line exec_cmd accepts is EXEC_CMD_MAX_LENGTH - 1. */
#define EXEC_CMD_MAX_LENGTH 512
/* Most words (program and arguments) exec_cmd accepts. */
#define EXEC_CMD_MAX_WORDS 18

/* Starts argv[0] (searched in PATH when it holds no '/') with the argument
 * list argv (NULL-terminated) in a child whose standard input and output are
 * pipes; its standard error is the caller's. The write end of the child's
 * input goes to *stdinOut and the read end of its output to *stdoutOut; a
 * NULL pointer closes that end at once. Both descriptors are close-on-exec,
 * so that later children do not hold them open.
 * Returns the child's pid (the caller reaps it); -1 when a pipe cannot be
 * made; a negative value when the child cannot be started, with the error
 * number in *errnoOut (when given) and "execvp: <error text>" on standard
 * error when the program itself could not be run. */
pid_t popen2(const char *const argv[], int *stdinOut, int *stdoutOut, int *errnoOut);

/* Runs a command line without a shell: words split at blanks, the first is
 * the program. Waits at most timeoutSeconds in all for the program's output
 * and watches each chunk it reads (at most EXEC_CMD_OUTPUT_SIZE - 1 bytes)
 * for endText (NULL: none). When outputOut is given (EXEC_CMD_OUTPUT_SIZE
 * bytes) it receives the chunk that held endText, else an empty text.
 * Afterwards the program is sent SIGTERM and reaped (SIGKILL when it has not
 * ended within a second).
 * Returns 1 when endText was seen, 0 when the program ended its output, -1 on
 * the time-out, -2 on an error: an empty command, one of EXEC_CMD_MAX_LENGTH
 * characters or more, more than EXEC_CMD_MAX_WORDS words, a program that
 * cannot be started. */
int exec_cmd(const char *command, int timeoutSeconds, const char *endText, char *outputOut);

/* The pid of the first process in "/proc" whose first command-line word (its
 * argv[0] as started) equals name; -1 when none, for a NULL name, when
 * "/proc" cannot be opened ("can't open /proc: <error text>" on standard
 * error), and when it cannot be read through before one is found (a line in
 * the log). Reads the machine's live process list, also on a simulated
 * board. */
int vtlutils_findProcessId(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_PROCESS_EXEC_H */
