/*
 * The process frame: what every program runs first in main. It registers the
 * program and its process id in the configuration database (log_runtime),
 * starts logging under the module name with the severity stored for it, and
 * connects to the local broker with the program's message callback.
 */
#ifndef VTLUTILS_PROCESS_H
#define VTLUTILS_PROCESS_H

#include "vtlmqttc.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The sender of the messages libbasics publishes on its own account: eight
 * zero bytes (an empty sender). Nothing writes it. */
extern const char libbasicsSender[8];

/* Fills all size bytes of dst with zero, copies name (NULL: the short name of
 * the running executable) up to size - 1 characters and upper-cases it.
 * Returns dst; NULL (and nothing done) for a NULL dst. Programs pass their
 * MOD_NAME and 8. */
char *vtlutils_getShortUpperModName(char *dst, const char *name, size_t size);

/* The frame, once per process, before the program starts its threads:
 * looks up the severity stored for moduleName, registers moduleName with
 * that severity and the process id in log_runtime, starts logging under
 * moduleName and hands it the stored severity (when one is stored), connects
 * to the local broker with messageCallback and subscribes to
 * "Multicast/WIFI_SYSLOG_APPENDER_STATE". Returns 0, or the code of the step
 * that failed (logged); after a failure before the subscription a later call
 * starts again. A call after success returns 0 with a warning and does
 * nothing. */
int vtlutils_processInit(const char *moduleName, vtlmqttc_messageArrived messageCallback);

/* Looks up the severity stored for the module name vtlutils_processInit
 * registered and hands it to logging, as the start did (the bench changes
 * the stored severity, then tells the program). Returns 0, the lookup's code
 * (logged), or 1 before a registration. */
int vtlutils_processReloadSeverity(void);

/* The configuration-change notice to upkeepd: command 142 on
 * "Process/UPKEEPD" with {reason, action} (S_CmdLastCfgModification of
 * upkeepd_vtl.h), sender "UNDEF", as every program sends it. Returns the
 * publish result (0 on success); the caller logs a failure its own way. */
int vtlutils_sendCfgModificationNotice(uint32_t reason, uint32_t action);

/* The exit hook the frame registers; also callable directly: the frame counts
 * as not done and the broker connection is closed. */
void cleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_PROCESS_H */
