/*
 * Name resolution of libbasics: resolving a server name through a chosen pair
 * of DNS servers (and interface), and the file of permanent DNS servers that
 * the system resolver reads.
 *
 * Three resolvers sit side by side:
 *   - nslookup_ares: c-ares, with per-query time-outs, an optional interface
 *     binding and an explicit server list; the one the programs use;
 *   - NgetHostByName: a small DNS client of its own, one query over UDP;
 *   - nslookup_vtl: NgetHostByName with each server, then the system resolver.
 * Every call uses its own channel or socket, so calls from several threads
 * share no resolver state. Addresses are written as dotted IPv4 texts.
 */
#ifndef VTLUTILS_DNS_H
#define VTLUTILS_DNS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resolution attempts of nslookup_ares; their per-query time-outs are 5000,
 * 1000 and 5000 ms. */
#define ARES_MAX_RETRY 3

/* Bytes of a dotted IPv4 text with its terminator. */
#define VTLUTILS_DNS_ADDRESS_SIZE 16

/* C++ callers may leave out the output size of nslookup_ares. */
#ifdef __cplusplus
#define VTLUTILS_DNS_DEFAULT_ADDRESS_SIZE = VTLUTILS_DNS_ADDRESS_SIZE
#else
#define VTLUTILS_DNS_DEFAULT_ADDRESS_SIZE
#endif

/* The file of permanent DNS servers (a system path, under the board root). */
#define VTLUTILS_PERMANENT_DNS_PATH "/data/permanent-dns.conf"

/* ---- c-ares library ------------------------------------------------------- */

/* Initialises the c-ares library once per process. Returns 1 when it is (or
 * already was) initialised, 0 when the initialisation failed (logged; a later
 * call tries again). tag (may be NULL) names the caller in the log line. Safe
 * to call from several threads at once. */
int ares_global_library_init(const char *tag);

/* Releases the c-ares library when it was initialised. Call it only when no
 * other thread resolves any more (at the end of the program). */
void ares_global_library_deinit(void);

/* ---- Resolvers ------------------------------------------------------------ */

/* Resolves host to one IPv4 address with c-ares through primaryDns and/or
 * secondaryDns (dotted IPv4 texts; NULL or "" for none; an invalid one is
 * dropped), with the queries bound to interfaceName when it is given (NULL or
 * ""). Up to ARES_MAX_RETRY attempts, each with a fresh channel; within an
 * attempt a primary that does not answer within the time-out hands over to
 * the secondary. Writes the address into addressOut (addressSize bytes, at
 * least VTLUTILS_DNS_ADDRESS_SIZE; callers that pass no size give 16).
 * Returns 0 when an address was found, else -1 (after a failed resolution
 * addressOut is empty). */
int nslookup_ares(const char *host, const char *interfaceName, const char *primaryDns, const char *secondaryDns,
                  char *addressOut, size_t addressSize VTLUTILS_DNS_DEFAULT_ADDRESS_SIZE);

/* nslookup_ares up to tries times (at least once) until it succeeds; returns
 * the last result. addressOut holds VTLUTILS_DNS_ADDRESS_SIZE bytes; unused
 * is not read. */
int nslookup_ares_n(const char *host, const char *interfaceName, const char *primaryDns, const char *secondaryDns,
                    char *addressOut, int unused, int tries);

/* One DNS query of queryType (1: an IPv4 address) for host (at most 98
 * characters) over UDP to port 53 of dnsServer (a dotted IPv4 text of at most
 * dnsServerLength characters). Only a reply from that server and port with
 * the query's identifier is taken; others are ignored until 20 seconds have
 * passed. The address records of the answer are written into addressOut (at
 * most size bytes with the terminator), a later one replacing an earlier one;
 * without an address answer (or on any failure) addressOut is left as it was.
 * The records of the reply are logged. */
void NgetHostByName(const char *host, int queryType, const char *dnsServer, size_t dnsServerLength, char *addressOut,
                    size_t size);

/* Resolves host with NgetHostByName through primaryDns, then secondaryDns,
 * then the system resolver. 0 when addressOut (size bytes) holds an address,
 * else -1 (also for a NULL text or output, or size 0). */
int nslookup_vtl(const char *host, const char *primaryDns, const char *secondaryDns, char *addressOut, size_t size);

/* A dotted IPv4 text is copied into addressOut (VTLUTILS_DNS_ADDRESS_SIZE
 * bytes) as it is; any other name is resolved with the system resolver and
 * its first IPv4 address copied. Returns 0; 2 for a NULL name or output; 5
 * when the name cannot be resolved. */
int vtlutils_resolve_hostname(const char *name, char *addressOut);

/* ---- Permanent DNS file --------------------------------------------------- */

/* Rewrites VTLUTILS_PERMANENT_DNS_PATH from the six DNS server texts of the
 * shared panel state, in the order Ethernet primary, Ethernet secondary,
 * Wi-Fi primary, Wi-Fi secondary, cellular primary, cellular secondary: one
 * line "nameserver <text>" for each text longer than 6 characters. The file is
 * replaced whole (a reader sees the old or the new list, never a part).
 * Returns 0; 2 when the shared state is not there; 0 without writing when the
 * file cannot be created; 8 when it cannot be written (the old file stays). */
int write_permanent_dns(void);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_DNS_H */
