/*
 * Process-control library: what the panel's programs ask of the board's
 * process-control daemon. The daemon starts the programs of the board, hears
 * their ready reports, keeps the state of each program and of each start-up
 * rule, starts, terminates and kills programs on request, and starts again a
 * supervised program that ends without being asked.
 *
 * On a PC the daemon is the simulated board's supervisor (sim/), reached over
 * the channel of board_supervisor.h under the board root.
 *
 * Every call returns 0 on success, else a negative PCD_ERR_* code; an
 * outside process of the supervisor's table answers whatever its row says.
 */
#ifndef PCD_API_H
#define PCD_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCD_NAME_SIZE 16
/* The group of every program and rule of the panel. */
#define PCD_GROUP_ZEP "ZEP"

/* Descriptor of a process or of a start-up rule: two NUL-padded texts of at
 * most 15 characters. 32 bytes. */
typedef struct {
    char group[PCD_NAME_SIZE];
    char name[PCD_NAME_SIZE];
} PcdProcessName;

/* States answered by PCD_api_get_rule_state. A rule: */
#define PCD_RULE_IDLE 0     /* none of its programs is up */
#define PCD_RULE_STARTING 1 /* some are up, not all of them ready */
#define PCD_RULE_READY 3    /* every program of the rule is ready */
/* A process: */
#define PCD_PROCESS_STOPPED 0  /* not running (never started, stopped or ended) */
#define PCD_PROCESS_STARTING 1 /* started; its ready report has not come yet */
#define PCD_PROCESS_RUNNING 2  /* running (and ready, when it reports ready) */
#define PCD_PROCESS_STOPPING 4 /* being terminated or killed */

/* Results. */
#define PCD_OK 0
#define PCD_ERR_CHANNEL (-1)     /* no daemon, or no answer from it */
#define PCD_ERR_DESCRIPTOR (-2)  /* no descriptor, or a text not terminated within 16 bytes, or empty */
#define PCD_ERR_UNKNOWN (-3)     /* no process or rule of that name */
#define PCD_ERR_FAILED (-4)      /* the program could not be started or stopped */
#define PCD_ERR_NOT_PROGRAM (-5) /* the caller (ready) or the name (start, stop) is not a program */

/* Fills a descriptor: both texts NUL-padded. PCD_ERR_DESCRIPTOR, with the
 * descriptor zeroed, for a missing, empty or longer than 15-character text. */
int pcd_setProcessName(PcdProcessName *descriptor, const char *group, const char *name);

/* Reports the calling program ready; the daemon knows it by its process.
 * Callers pass 0. */
int PCD_api_send_process_ready(int status);

/* Writes the state of a rule or a process into *state (PCD_RULE_*,
 * PCD_PROCESS_*). */
int PCD_api_get_rule_state(const PcdProcessName *descriptor, int *state);

/* Starts a process; 0 also when it runs already. Callers pass 0 as flags. */
int PCD_api_start_process(const PcdProcessName *descriptor, int flags);

/* Stops a process: SIGTERM, then SIGKILL when it has not ended within the
 * daemon's bound. 0 once it has stopped (also when it was not running). */
int PCD_api_terminate_process(const PcdProcessName *descriptor);

/* Stops a process with SIGKILL. 0 once it has stopped (also when it was not
 * running). */
int PCD_api_kill_process(const PcdProcessName *descriptor);

#ifdef __cplusplus
}
#define PCD_STATIC_ASSERT static_assert
#else
#define PCD_STATIC_ASSERT _Static_assert
#endif

PCD_STATIC_ASSERT(sizeof(PcdProcessName) == 32, "PcdProcessName layout");
PCD_STATIC_ASSERT(offsetof(PcdProcessName, group) == 0, "PcdProcessName layout");
PCD_STATIC_ASSERT(offsetof(PcdProcessName, name) == 16, "PcdProcessName layout");
#undef PCD_STATIC_ASSERT

#endif /* PCD_API_H */
