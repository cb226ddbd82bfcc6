/*
 * cellnetd's public codes: the commands other programs send to the cellular
 * network manager on "Process/LTE_NET_TOPIC" (topic id 41). Commands travel
 * as the common message record (common_vtl.h); only the jamming-detection
 * switch is answered.
 *
 */
#ifndef CELLNETD_VTL_H
#define CELLNETD_VTL_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /* One byte: 1 starts, 0 stops the GSM jamming detection; answered on
     * "Process/MESSENG_TOPIC" with LTE_NET_ANSWER_JAMMING_DETECTION. */
    LTE_NET_CMD_JAMMING_DETECTION = 0,
    /* No data: refresh the signal quality. */
    LTE_NET_CMD_SIGNAL_QUALITY = 2,
    /* No data: an APN changed (for the modem supervisor). */
    LTE_NET_CMD_APN_CHANGED = 3,
    /* No data: refresh the modem's VoLTE state, then send INI (session 4095,
     * request flag clear) with it. */
    LTE_NET_CMD_UPDATE_VOLTE_STATUS = 4,
    /* 8 bytes {u32 command (0 consult, 1 start, 2 stop), u32 minutes}: the
     * communication-info system log. */
    LTE_NET_CMD_COMM_INFO_LOG = 5,
    /* No data: the SIM's phone number changed. */
    LTE_NET_CMD_SIM_NUMBER_CHANGED = 6,
    /* No data: a station frame's time was checked while the automatic clock
     * from the cellular network is off. */
    LTE_NET_CMD_POSESA_TIME_CHECKED = 7,
    /* LTE_NET_LOCAL_TIME_SIZE bytes: the new local time after the panel clock
     * was set from a station frame, "%y/%m/%d,%H:%M:%S" then the UTC offset
     * in quarter hours "%+03d", NUL-padded. */
    LTE_NET_CMD_SET_LOCAL_TIME = 8,
    /* No data: bring the SIM card's banned-networks list up to date. */
    LTE_NET_CMD_CHECK_BANNED_NETWORKS = 9,
    /* No data: disconnect and reconnect the cellular link. */
    LTE_NET_CMD_DISCONNECT = 10,
    /* u32 failure kind (0 "resolved", else "socket"): the connectivity
     * watchdog lost the back-end. */
    LTE_NET_CMD_WATCHDOG_FAILED = 11,
    /* u32: the connectivity watchdog reached the back-end again. */
    LTE_NET_CMD_WATCHDOG_SUCCEEDED = 12,
    /* u32: an SMS is in progress (only logged). */
    LTE_NET_CMD_WATCHDOG_SMS = 13,
    /* No data: the period of the seen-networks report changed (for the
     * modem supervisor). */
    LTE_NET_CMD_SEEN_NETWORKS_PERIOD = 14,
} lte_net_cmd_e;

/* cellnetd's answer on "Process/MESSENG_TOPIC": one byte, 1 when the
 * detection was switched as asked, 0 otherwise. */
#define LTE_NET_ANSWER_JAMMING_DETECTION 1

#define LTE_NET_LOCAL_TIME_SIZE 50

/* Subcommands of LTE_NET_CMD_COMM_INFO_LOG. */
#define LTE_NET_COMM_INFO_CONSULT 0u
#define LTE_NET_COMM_INFO_START 1u
#define LTE_NET_COMM_INFO_STOP 2u

/* What cellnetd tells of cellular jamming (no data, sender its module name):
 * "Process/SIGFOX_MANAGER_TOPIC" commands 21 (start) and 22 (end);
 * "Multicast/JAMMING_STATE" commands 1 (start) and 2 (end), only when the
 * siren is configured for jamming. */
#define LTE_NET_SIGFOX_JAMMING_START 21u
#define LTE_NET_SIGFOX_JAMMING_END 22u
#define LTE_NET_JAMMING_STATE_START 1u
#define LTE_NET_JAMMING_STATE_END 2u

#ifdef __cplusplus
}
#endif

#endif /* CELLNETD_VTL_H */
