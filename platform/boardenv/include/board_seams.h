/*
 * Seams between the panel's code and the machine it runs on.
 *
 * Everything that acts on the machine itself goes through here: running
 * commands (system, popen, exec), rebooting, setting the system clock, reading
 * and clearing the kernel log, and the clock that logic takes "now" from.
 * Each seam has a board implementation (installed by default) and can be
 * replaced in a process (tests, simulators) through the board:: setters.
 *
 * The board implementations refuse every real action on the machine whenever
 * a board root is set (boardenv_isSimulated): a reboot, a clock change or a
 * kernel-log clear is then recorded in the seam journal and answered with
 * success, as the simulated board "did" it. Commands run on a simulated
 * board get their board paths resolved under the root, and the commands that
 * would reboot, set the clock or clear the kernel log are routed to those
 * seams instead of being run.
 */
#ifndef BOARD_SEAMS_H
#define BOARD_SEAMS_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Commands --------------------------------------------------------- */
/* Same results as system(3), popen(3) and pclose(3). */
int board_system(const char *command);
FILE *board_popen(const char *command, const char *mode);
int board_pclose(FILE *stream);
/* Starts the program at path with argv (NULL-terminated, argv[0] included) in
 * a child process whose standard input, output and error are the given
 * descriptors (-1 keeps the parent's). Returns the child's pid, or -1. The
 * caller reaps the child. */
pid_t board_spawn(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd);

/* ---- Power ------------------------------------------------------------ */
/* Reboots the board (sync first). Returns only when refused or failed: 0 when
 * the request was taken (a simulated board records it), -1 on failure. */
int board_reboot(const char *reason);

/* ---- System clock ------------------------------------------------------ */
/* Sets the real-time clock. 0 on success, -1 on failure. */
int board_setRealtimeClock(const struct timespec *when);

/* ---- Kernel log ------------------------------------------------------- */
/* As klogctl: the size of the log buffer, a read of the whole buffer (returns
 * the bytes read) and a clear. -1 on failure. */
int board_klogSize(void);
int board_klogRead(char *buffer, int length);
int board_klogClear(void);

/* ---- Clock for logic ----------------------------------------------------- */
/* "Now" for every decision by elapsed time. A test installs a driven clock. */
void board_clockMonotonic(struct timespec *out);
void board_clockRealtime(struct timespec *out);
uint64_t board_monotonicMs(void);
time_t board_time(void);
/* A pause; a driven clock advances instead of waiting. */
void board_sleepMs(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif /* BOARD_SEAMS_H */
