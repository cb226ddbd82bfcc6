/*
 * What the programs send to the dial manager (a process of the board maker)
 * besides the station frames: "Process/DIAL_MANAGER" (topic id 20).
 */
#ifndef DIALMGR_VTL_H
#define DIALMGR_VTL_H

#include <stdint.h>

typedef enum {
    /* StunEvent: re-read the keep-alive (STUN) settings and restart the
     * keep-alive interval. */
    DIAL_MANAGER_CMD_STUN_EVENT = 1,
} dial_manager_cmd_e;

#define STUN_EVENT_ALL 255u

/* 36 bytes: which keep-alive changed (STUN_EVENT_ALL: any of them), then 32
 * zero bytes. */
typedef struct {
    uint32_t kind;
    uint8_t reserved[32];
} StunEvent;

#define STUN_EVENT_SIZE 36

#ifdef __cplusplus
static_assert(sizeof(StunEvent) == STUN_EVENT_SIZE, "StunEvent is 36 bytes");
#else
_Static_assert(sizeof(StunEvent) == STUN_EVENT_SIZE, "StunEvent is 36 bytes");
#endif

#endif /* DIALMGR_VTL_H */
