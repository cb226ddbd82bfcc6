/*
 * Addresses, routes and gateways.
 *
 * A connection of the panel must leave through the right interface
 * (Ethernet, Wi-Fi or the cellular link): programs add and delete host routes
 * for that, read an interface's address or the gateway of an interface, check
 * IPv4 address texts, take the host out of a URL and derive a short
 * identifier from the board's hardware address. All of it is done on the
 * kernel's socket interfaces (interface and routing requests, netlink route
 * sockets); no command is run.
 *
 * Route changes on a simulated board (a board root is set) are made only in
 * the private network namespace named by VTLUTILS_NET_NAMESPACE_VAR; anywhere
 * else they would change this machine's routing table, so they are refused,
 * recorded in the seam journal as "route" and answered as done.
 */
#ifndef VTLUTILS_NET_H
#define VTLUTILS_NET_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The environment variable that names the private network namespace of a
 * simulated board, as the text of its /proc/<pid>/ns/net link
 * ("net:[<inode>]"). The test runner netns_run sets it. */
#define VTLUTILS_NET_NAMESPACE_VAR "PANEL_NET_NAMESPACE"

/* Room for an IPv4 address as dotted text with its terminator. */
#define VTLUTILS_IPV4_TEXT_SIZE 16

/* ---- Addresses ------------------------------------------------------------ */

/* True when the system's IPv4 text conversion (inet_pton) accepts the text;
 * false for NULL. */
bool isValidIpAddress(const char *text);

/* True when the text is four decimal numbers of 0 to 255 separated by single
 * dots and nothing else. The numbers are returned through a to d when all four
 * pointers are given. A text with a character other than digits and dots is
 * taken for a host name (logged at 10000); a malformed or out-of-range one is
 * logged at 70000. False for NULL. */
bool is_valid_ip(const char *text, int *a, int *b, int *c, int *d);

/* The IPv4 address of the interface into addressOut and, when broadcastOut is
 * given, its broadcast address. Returns 0; 2 (VTL_NULL_POINTER) for a NULL
 * addressOut or ifName; 4 (VTL_INVALID_PARAMETER) for a name longer than an
 * interface name can be; 7 (VTL_SOCKET_ERROR) when no socket can be created;
 * 8 (VTL_IOCTL_ERROR) when a request fails (no such interface, no address). */
uint32_t vtlutils_gethostIPv4byIfname(struct sockaddr_in *addressOut, struct sockaddr_in *broadcastOut,
                                      const char *ifName);

/* The interface's IPv4 address as dotted text into addressOut
 * (VTLUTILS_IPV4_TEXT_SIZE bytes). Returns 0; -1 for NULL arguments, a name
 * too long for an interface, or when no socket can be created; the failing
 * request's result (-1) when the address cannot be read. */
int get_device_ip(const char *ifName, char *addressOut);

/* An 8-character identifier from the hardware address of the first interface
 * (in index order) that is not a loopback interface and has a non-zero one.
 * decimal: the last three bytes as "%02u%03u%03u", a leading '0' becomes '1',
 * the last 8 digits are kept; otherwise the last four bytes as
 * "%02x%02x%02x%02x". The 8 characters are written to out without a
 * terminator. Returns 1, or 0 with nothing written. */
int calcConfigUniqueId(char *out, bool decimal);

/* The host part of a URL into hostOut (size bytes, terminated): the user
 * information up to an at-sign and the scheme up to "://" are skipped, and the
 * host ends at the first ':' or '/'. True when the host is not empty and fits;
 * false with nothing written for NULL arguments, size 0, an empty host or a
 * host of size characters or more. */
bool parse_host(const char *url, char *hostOut, size_t size);

/* ---- Routes and gateways -------------------------------------------------- */

/* Adds a kernel IPv4 route: destination and mask as dotted text, the gateway
 * only when flags has RTF_GATEWAY (0x2) and gateway is not NULL or empty,
 * flags as the kernel's RTF_ bits, the interface name (NULL or empty: the
 * kernel chooses), metric + 1 as the route entry's metric (the kernel's route
 * priority is then metric). Up to four attempts with a one-second pause after
 * each (board_sleepMs); returns 0 once the kernel answers that the route
 * exists, -1 when four attempts pass without that answer or an argument is
 * NULL, not an IPv4 address text, an interface name too long, or a metric
 * outside 0 to 32766. */
int checkRouteAndAdd(const char *destination, const char *gateway, const char *mask, const char *ifName, int metric,
                     unsigned short flags);

/* Deletes the route described as for checkRouteAndAdd with one request. A
 * refusal of the kernel is logged and not reported. Returns 0; -1 when no
 * socket can be created or for arguments checkRouteAndAdd refuses. */
int checkRouteAndDel(const char *destination, const char *gateway, const char *mask, const char *ifName, int metric,
                     unsigned short flags);

/* The gateway of the first route of the main IPv4 routing table that has a
 * gateway and an output interface whose name contains interfaceText, as dotted
 * text into gatewayOut (VTLUTILS_IPV4_TEXT_SIZE bytes). Returns 0, or -1 (NULL
 * gatewayOut or interfaceText, a netlink failure, or no such route) with
 * nothing written. The first argument is not used. */
int retrieveDefGateway(const char *unused, char *gatewayOut, const char *interfaceText);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_NET_H */
