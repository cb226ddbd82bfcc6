/*
 * The route dump reader of retrieveDefGateway, inside libbasics: one
 * datagram of a netlink route dump is walked by vtlutils_routeDumpPart, so
 * that its handling of outside bytes can be tested and fuzzed without a
 * socket.
 */
#ifndef VTLUTILS_NET_ROUTE_H
#define VTLUTILS_NET_ROUTE_H

#include <cstddef>
#include <netinet/in.h>

/* What the dump is searched for and what was found. */
struct VtlutilsRouteMatch {
    const char *interfaceText; /* the output interface's name must contain it */
    bool found;
    in_addr gateway;
};

/* Walks one datagram of the dump (length bytes). Returns 0 and sets finished
 * when the dump ended (its done message, a part without the multi-part flag)
 * or a route matched; 0 with finished false when more datagrams follow; the
 * error number of a malformed datagram or of an error message. */
int vtlutils_routeDumpPart(const void *datagram, size_t length, VtlutilsRouteMatch &match, bool &finished);

#endif
