/*
 * Records of the system log (the user-relevant log beside the debug log),
 * worded alike in every program: security commands and events, sockets
 * opened and closed, HTTP transfers. They are written through the logging
 * library's system-event calls.
 */
#ifndef VTLUTILS_SYSLOG_H
#define VTLUTILS_SYSLOG_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "Command:=<sec_cmd>, Partition:=<sec_partition>, Media:=<media>" (at most
 * 199 characters; a value out of range is named "ERR ENUM"). The arm commands
 * 0 to 2 are written under rate limit 11 and the disarm commands 4 and 5
 * under rate limit 12, both in category 1; every other command in category 1
 * without a limit. */
void writeSecurityCmdToSystemLog(uint32_t command, uint32_t partition, const char *media);

/* "SECURITY EVENT: Type [ <sec_cmd> ] Partition [ <sec_partition> ] Media [
 * <media> ]" (at most 199 characters). A panic (12) on the panic partition
 * (7) is written under rate limit 8 in category 6, every other event in
 * category 1 without a limit. */
void writeSecurityEventToSystemLog(uint32_t command, uint32_t partition, const char *media);

/* "SOCKET OPEN|CLOSE: Server [ <peer address> ] Port [ <peer port> ] Name [
 * <peer host name> ]" in category 14 (at most 199 characters). The name is
 * "NONAME" when the peer's address has none; a socket without an IP peer is
 * shown as 0.0.0.0, port 0. The host name is looked up with the system's
 * resolver, which may take a while. Returns 0. */
int vtlutils_sysLogSocketPrinter(int socket, bool opened);

/* "HTTP: Action [ <action> ] Server [ <server> ] Iface [ <interface> ]
 * Result [ <result> ]" in category 14 (at most 229 characters): an empty (or
 * NULL) interface is shown as "<auto>", a result above 99 as
 * "HTTP Status Code (<result>)", any other as "CURL (<result>)". Returns what
 * the logging library returns. */
int vtlutils_sysLogHTTPSPrinter(const char *action, const char *server, const char *interface, int result);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_SYSLOG_H */
