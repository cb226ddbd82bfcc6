/*
 * The supervisor channel of a simulated board.
 *
 * On a PC the programs of the panel are started and stopped by a small
 * supervisor (sim/), which stands in for the board's process-control daemon.
 * It listens on a local socket under the board root, kSupervisorSocketPath
 * resolved with boardenv_path, so that every board has its own supervisor and
 * two boards never reach each other's. The process-control stand-in
 * (platform/pcd) and the reboot seam speak to it through this header.
 *
 * The socket is a SOCK_SEQPACKET unix socket: one request record per
 * connection and one reply record back, both with the fixed layouts below.
 * The supervisor knows the caller by the socket's peer credentials, never by
 * what the request says.
 *
 * On the board itself (no board root) there is no such channel: every call
 * fails with ENOENT.
 */
#ifndef BOARD_SUPERVISOR_H
#define BOARD_SUPERVISOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Board files of the supervisor (system paths, under the board root). */
#define BOARD_SUPERVISOR_SOCKET_PATH "/sim/pcd.sock"
/* Its journal: one line per call, "<caller>\t<call>\t<name>\t<result>\n". */
#define BOARD_SUPERVISOR_JOURNAL_PATH "/sim/pcd.journal"

#define BOARD_SUPERVISOR_MAGIC 0x50434431u /* "PCD1" */
#define BOARD_SUPERVISOR_VERSION 1u
#define BOARD_SUPERVISOR_NAME_SIZE 16

/* Calls of the channel. */
typedef enum {
    BOARD_SUPERVISOR_READY = 1,       /* the caller reports ready */
    BOARD_SUPERVISOR_STATE = 2,       /* state of a rule or a process */
    BOARD_SUPERVISOR_START = 3,       /* start a process */
    BOARD_SUPERVISOR_TERMINATE = 4,   /* SIGTERM, then SIGKILL after the bound */
    BOARD_SUPERVISOR_KILL = 5,        /* SIGKILL */
    BOARD_SUPERVISOR_POWER_CYCLE = 6, /* reboot of the simulated board */
} board_supervisorCall_e;

/* A request: 44 bytes. group and name are NUL-padded texts of at most 15
 * characters (unused by READY and POWER_CYCLE). */
typedef struct {
    uint32_t magic;   /* BOARD_SUPERVISOR_MAGIC */
    uint16_t version; /* BOARD_SUPERVISOR_VERSION */
    uint16_t call;    /* board_supervisorCall_e */
    char group[BOARD_SUPERVISOR_NAME_SIZE];
    char name[BOARD_SUPERVISOR_NAME_SIZE];
    int32_t argument; /* the caller's extra argument (start flags, ready status) */
} board_supervisorRequest_s;

/* A reply: 16 bytes. */
typedef struct {
    uint32_t magic; /* BOARD_SUPERVISOR_MAGIC */
    uint16_t call;  /* the call answered */
    uint16_t pad_6;
    int32_t result; /* 0 on success */
    int32_t state;  /* STATE: the state; else 0 */
} board_supervisorReply_s;

#ifdef __cplusplus
static_assert(sizeof(board_supervisorRequest_s) == 44, "request layout");
static_assert(offsetof(board_supervisorRequest_s, call) == 6, "request layout");
static_assert(offsetof(board_supervisorRequest_s, group) == 8, "request layout");
static_assert(offsetof(board_supervisorRequest_s, name) == 24, "request layout");
static_assert(offsetof(board_supervisorRequest_s, argument) == 40, "request layout");
static_assert(sizeof(board_supervisorReply_s) == 16, "reply layout");
static_assert(offsetof(board_supervisorReply_s, result) == 8, "reply layout");
static_assert(offsetof(board_supervisorReply_s, state) == 12, "reply layout");
#endif

/* For a program the supervisor starts, between fork and exec (system calls
 * only): drops every capability (bounding, ambient, effective, permitted,
 * inheritable) and sets "no new privileges", as for the board's commands
 * (board_seams.h): a simulated board's programs need none, its namespaces
 * being made before they start. 0, or -1 with errno. */
int board_dropEveryCapability(void);

/* Sends one request to this board's supervisor and waits at most timeoutMs
 * for the reply. 0 with *reply filled (whatever its result); -1 with errno:
 * ENOENT no supervisor on this board (or the board itself), ECONNREFUSED a
 * socket left by a supervisor that ended, ETIMEDOUT no reply in time, EPROTO
 * a reply that is not one. A board root of any length is reached
 * (boardenv::connectSocket). */
int board_supervisorCall(const board_supervisorRequest_s *request, board_supervisorReply_s *reply, int timeoutMs);

#ifdef __cplusplus
}
#endif

#endif /* BOARD_SUPERVISOR_H */
