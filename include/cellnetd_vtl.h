/*
 * cellnetd's public codes: the commands other programs send to the cellular
 * network manager on "Process/LTE_NET_TOPIC" (topic id 41). Commands travel
 * as the common message record (common_vtl.h); none of these is answered.
 *
 * Only the codes that other deliverables publish today are listed; cellnetd
 * adds its own when it is built.
 */
#ifndef CELLNETD_VTL_H
#define CELLNETD_VTL_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /* No data: refresh the modem's VoLTE state, then send INI (session 4095,
     * request flag clear) with it. */
    LTE_NET_CMD_UPDATE_VOLTE_STATUS = 4,
    /* No data: a station frame's time was checked while the automatic clock
     * from the cellular network is off. */
    LTE_NET_CMD_POSESA_TIME_CHECKED = 7,
    /* LTE_NET_LOCAL_TIME_SIZE bytes: the new local time after the panel clock
     * was set from a station frame, "%y/%m/%d,%H:%M:%S" then the UTC offset
     * in quarter hours "%+03d", NUL-padded. */
    LTE_NET_CMD_SET_LOCAL_TIME = 8,
} lte_net_cmd_e;

#define LTE_NET_LOCAL_TIME_SIZE 50

#ifdef __cplusplus
}
#endif

#endif /* CELLNETD_VTL_H */
