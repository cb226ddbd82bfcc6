// Addresses, routes and gateways: interface and routing requests on sockets
// and netlink route sockets.

#include "board_seams.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "utils_net_route.h"
#include "vtlutils_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Checks and reads IPv4 addresses, picks host names out of URLs, derives an identifier from a
// hardware address, and changes or reads the kernel's routes. Route changes are first validated
// into a RouteRequest, then routeOutsideKernel decides whether they reach the kernel at all, and
// only then is an ioctl made. The gateway lookup takes another way: it asks for a route dump over
// netlink, and readNlSock feeds each datagram to vtlutils_routeDumpPart until a route matches or
// the dump ends. Each call opens and closes its own socket, so nothing is shared between calls.
constexpr int kRouteAttempts = 4;
// The pause follows each add request, so a route that is never confirmed blocks the caller for
// about four seconds.
constexpr uint32_t kRoutePauseMs = 1000;
constexpr size_t kNetlinkBufferSize = 8192;
// rt_metric is a short and carries metric + 1.
constexpr int kMaxMetric = 32766;

const char *orNull(const char *text)
{
    return text != nullptr ? text : "(null)";
}

// Accepts only what inet_pton takes as a full dotted IPv4 address. It returns 0 for malformed
// text, hence the comparison with 1. Null text counts as invalid.
bool parseIpv4(const char *text, in_addr *out)
{
    return text != nullptr && inet_pton(AF_INET, text, out) == 1;
}

void toSockaddr(const in_addr &address, sockaddr *out)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = address;
    // Copied as bytes because the target is a generic sockaddr, which must not be written through
    // a pointer of another structure type.
    memcpy(out, &sin, sizeof sin);
}

// Copies an interface name for a request; false when it cannot be one (the
// kernel would silently cut it and might name another interface).
bool copyIfName(const char *ifName, char (&out)[IFNAMSIZ])
{
    // IFNAMSIZ includes the terminating zero, so 15 characters are the longest name that passes.
    // The bounded strnlen never reads further than it needs to decide that.
    size_t length = strnlen(ifName, IFNAMSIZ);
    if (length >= IFNAMSIZ) {
        return false;
    }
    memset(out, 0, sizeof out);
    memcpy(out, ifName, length);
    return true;
}

// ---- Routes -------------------------------------------------------------------

// A kernel route entry with its own copy of the interface name.
struct RouteRequest {
    rtentry entry{};
    // entry.rt_dev points into this array, so a filled request must be used in place: a copy would
    // still point at the array of the original.
    char device[IFNAMSIZ] = {};
    std::string text; // for the seam journal
};

// Checks the texts and numbers and fills the request for SIOCADDRT or SIOCDELRT. It expects a
// freshly made request, since the gateway address is written only when one is used. False means
// that an argument was invalid and has been logged; the request must then not be used.
bool buildRoute(const char *destination, const char *gateway, const char *mask, const char *ifName, int metric,
                unsigned short flags, RouteRequest &request)
{
    in_addr dst{}, netmask{}, gw{};
    if (!parseIpv4(destination, &dst) || !parseIpv4(mask, &netmask)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid route destination [%s] or mask [%s]", orNull(destination),
                   orNull(mask));
        return false;
    }
    // The gateway text matters only when the flags ask for a gateway and the text is not empty.
    // Otherwise it is ignored, even if it could not be parsed.
    const bool withGateway = (flags & RTF_GATEWAY) != 0 && gateway != nullptr && gateway[0] != '\0';
    if (withGateway && !parseIpv4(gateway, &gw)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid route gateway [%s]", gateway);
        return false;
    }
    // Metric 0 is stored as 1 and 32766 as 32767, the largest value of a short; one more would
    // overflow. The kernel takes the added one off again.
    if (metric < 0 || metric > kMaxMetric) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid route metric [%d]", metric);
        return false;
    }
    const bool withDevice = ifName != nullptr && ifName[0] != '\0';
    if (withDevice && !copyIfName(ifName, request.device)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid route interface [%s]", ifName);
        return false;
    }
    toSockaddr(dst, &request.entry.rt_dst);
    toSockaddr(netmask, &request.entry.rt_genmask);
    if (withGateway) {
        toSockaddr(gw, &request.entry.rt_gateway);
    }
    request.entry.rt_flags = flags;
    request.entry.rt_metric = static_cast<short>(metric + 1);
    request.entry.rt_dev = withDevice ? request.device : nullptr;

    char line[160];
    // The text shows the metric as stored in the entry, one above the caller's value.
    snprintf(line, sizeof line, "%s/%s gw %s dev %s metric %d flags 0x%02x", destination, mask,
             withGateway ? gateway : "-", withDevice ? request.device : "-", metric + 1, flags);
    request.text = line;
    return true;
}

// True inside the network namespace that the test runner made and named.
bool inOwnNetNamespace()
{
    // An unset or empty variable means that no namespace was announced, and the answer is then no.
    const char *expected = getenv(VTLUTILS_NET_NAMESPACE_VAR);
    if (expected == nullptr || expected[0] == '\0') {
        return false;
    }
    char current[64];
    // readlink adds no terminating zero, so one byte is kept free for it. The link text identifies
    // the namespace and is compared as a whole.
    ssize_t n = readlink("/proc/self/ns/net", current, sizeof current - 1);
    if (n <= 0) {
        return false;
    }
    current[n] = '\0';
    return strcmp(current, expected) == 0;
}

// True when a route change would reach this machine's routing table: a
// simulated board (board root set) outside the network namespace made for it.
// On the board itself (no root) routes are the board's own.
bool routesBelongToMachine()
{
    return boardenv_isSimulated() && !inOwnNetNamespace();
}

// A simulated board outside its own network namespace lacks the board's
// modem interface: the simulated modem writes the address of its data call
// to "/sim/net/<interface>" under the root, and that is the interface's
// address there.
bool simulatedInterfaceAddress(const char *ifName, char *addressOut)
{
    // The file is consulted only for a simulated board outside its namespace; elsewhere the
    // kernel's answer stands.
    if (!routesBelongToMachine()) {
        return false;
    }
    const std::string file = boardenv::path(std::string("/sim/net/") + ifName);
    FILE *in = fopen(file.c_str(), "re");
    if (in == nullptr) {
        return false;
    }
    char line[64] = "";
    const bool read = fgets(line, sizeof line, in) != nullptr;
    fclose(in);
    // Cuts the line at the first blank or line end, so that inet_pton sees the bare address.
    line[strcspn(line, " \r\n")] = '\0';
    in_addr address{};
    if (!read || inet_pton(AF_INET, line, &address) != 1) {
        return false;
    }
    inet_ntop(AF_INET, &address, addressOut, VTLUTILS_IPV4_TEXT_SIZE);
    return true;
}

// Whether a change goes to the kernel (0). A simulated board outside its
// namespace "made" it: recorded, not sent (1). A test process without a
// board root outside its namespace is refused, and the test told (-1).
int routeOutsideKernel(const char *what, const RouteRequest &request)
{
    const std::string detail = std::string(what) + " " + request.text;
    // Tested first because a simulated board's change must not touch the host's routes. It is
    // written to the journal instead, and both callers turn the 1 into success.
    if (routesBelongToMachine()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Route %s not made outside the board's network namespace", detail.c_str());
        board::recordInJournal("route", detail);
        return 1;
    }
    // The board itself also comes this way, being neither simulated nor in a named namespace.
    // There board_machineCallAllowed has to return 0 for the change to go on to the kernel.
    if (!boardenv_isSimulated() && !inOwnNetNamespace() && board_machineCallAllowed("route", detail.c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Route %s refused: a test process outside its network namespace",
                   detail.c_str());
        return -1;
    }
    return 0;
}

// ---- Netlink route dump -------------------------------------------------------

using RouteMatch = VtlutilsRouteMatch;

// One route of the dump: the main IPv4 table's routes with a gateway and an
// output interface whose name contains the text.
void examineRoute(const nlmsghdr *hdr, RouteMatch &match)
{
    // A message too short to hold a route header is skipped rather than read past its end.
    if (hdr->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return;
    }
    rtmsg route;
    memcpy(&route, NLMSG_DATA(hdr), sizeof route);
    if (route.rtm_family != AF_INET) {
        return;
    }
    // The header has only eight bits for the table number. An RTA_TABLE attribute carries the full
    // number and replaces this value when present.
    uint32_t table = route.rtm_table;
    bool haveGateway = false, haveOif = false;
    in_addr gateway{};
    uint32_t oif = 0;
    int length = static_cast<int>(RTM_PAYLOAD(hdr));
    for (const rtattr *attr = RTM_RTA(static_cast<const rtmsg *>(NLMSG_DATA(hdr))); RTA_OK(attr, length);
         attr = RTA_NEXT(attr, length)) {
        const size_t payload = RTA_PAYLOAD(attr);
        switch (attr->rta_type) {
        case RTA_TABLE:
            // An attribute with too small a payload is passed over, so the value from the header
            // stays. For the gateway and the interface the same test leaves their flags false, and
            // the route is then dropped.
            if (payload >= sizeof table) {
                memcpy(&table, RTA_DATA(attr), sizeof table);
            }
            break;
        case RTA_GATEWAY:
            if (payload >= sizeof gateway) {
                memcpy(&gateway, RTA_DATA(attr), sizeof gateway);
                haveGateway = true;
            }
            break;
        case RTA_OIF:
            if (payload >= sizeof oif) {
                memcpy(&oif, RTA_DATA(attr), sizeof oif);
                haveOif = true;
            }
            break;
        default: // destination, preferred source and the rest decide nothing here
            break;
        }
    }
    if (table != RT_TABLE_MAIN || !haveGateway || !haveOif) {
        return;
    }
    char name[IF_NAMESIZE];
    // The text may appear anywhere in the name: "eth" matches "eth0" and "veth1" alike. An index
    // that no longer has an interface fails the first test.
    if (if_indextoname(oif, name) == nullptr || strstr(name, match.interfaceText) == nullptr) {
        return;
    }
    // The result is written only after all tests have passed, so routes that do not fit leave it
    // untouched from one datagram to the next.
    match.found = true;
    match.gateway = gateway;
}

// Reads the dump datagram by datagram until its end. 0 at the end of the dump
// or at the first match; the error number of a failed read or of a malformed
// or error part.
int readNlSock(int fd, RouteMatch &match)
{
    // The union gives the byte buffer the alignment of a netlink header.
    union {
        nlmsghdr hdr;
        unsigned char bytes[kNetlinkBufferSize];
    } buffer;
    for (;;) {
        iovec iov{buffer.bytes, sizeof buffer.bytes};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n = recvmsg(fd, &msg, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved before logging, since a call made on the way could change errno.
            const int error = errno;
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "socket read:[%s]", strerror(error));
            return error;
        }
        // The kernel throws away the part of a datagram that did not fit, so the rest of the dump
        // could not be read correctly.
        if ((msg.msg_flags & MSG_TRUNC) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in recieved packet:[%s]", strerror(EMSGSIZE));
            return EMSGSIZE;
        }
        bool finished = false;
        // An empty read also ends here: a length of 0 is reported as EBADMSG, so the loop cannot
        // spin on it.
        const int error = vtlutils_routeDumpPart(buffer.bytes, static_cast<size_t>(n), match, finished);
        if (error != 0 || finished) {
            return error;
        }
    }
}

} // namespace

// Handles one datagram of a dump. A result of 0 with finished false asks the caller to read
// another datagram; 0 with finished true ends the dump, with or without a match; any other value
// is an error number. The match is carried over between calls and changed only on a hit.
int vtlutils_routeDumpPart(const void *datagram, size_t length, VtlutilsRouteMatch &match, bool &finished)
{
    finished = false;
    // The parts are walked in an aligned copy.
    union {
        nlmsghdr hdr;
        unsigned char bytes[kNetlinkBufferSize];
    } buffer;
    if (length > sizeof buffer.bytes) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in recieved packet:[%s]", strerror(EMSGSIZE));
        return EMSGSIZE;
    }
    if (length > 0) {
        memcpy(buffer.bytes, datagram, length);
    }
    // Signed on purpose: NLMSG_NEXT subtracts the aligned length of a part, which can exceed what
    // is left, and NLMSG_OK then has to see a negative number.
    int left = static_cast<int>(length);
    // A datagram must start with at least one complete part. Without this test an empty or damaged
    // one would skip the loop and pass for a request to read on.
    if (left < static_cast<int>(sizeof(nlmsghdr)) || !NLMSG_OK(&buffer.hdr, left)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in recieved packet:[%s]", strerror(EBADMSG));
        return EBADMSG;
    }
    for (const nlmsghdr *hdr = &buffer.hdr; NLMSG_OK(hdr, left); hdr = NLMSG_NEXT(hdr, left)) {
        if (hdr->nlmsg_type == NLMSG_DONE) {
            finished = true;
            return 0;
        }
        if (hdr->nlmsg_type == NLMSG_ERROR) {
            int error = EBADMSG;
            if (hdr->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                nlmsgerr err;
                memcpy(&err, NLMSG_DATA(hdr), sizeof err);
                // Negated in a wider type: the datagram's INT_MIN has no
                // int negation; an error number is small and positive.
                const long long negated = -static_cast<long long>(err.error);
                // The kernel sends error numbers negated: -19 becomes 19. Zero, positive values
                // and anything beyond 4095 are no such number and become EBADMSG.
                error = negated > 0 && negated <= 4095 ? static_cast<int>(negated) : EBADMSG;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in recieved packet:[%s]", strerror(error));
            return error > 0 ? error : EBADMSG;
        }
        if (hdr->nlmsg_type == RTM_NEWROUTE) {
            examineRoute(hdr, match);
            if (match.found) {
                // The rest of the dump is not needed; it stays unread and goes away when the
                // caller closes the socket.
                finished = true;
                return 0;
            }
        }
        // A part without NLM_F_MULTI is a complete answer and no NLMSG_DONE follows it, so another
        // read could block.
        if ((hdr->nlmsg_flags & NLM_F_MULTI) == 0) {
            finished = true;
            return 0;
        }
    }
    return 0;
}

// ---- Addresses ------------------------------------------------------------------

extern "C" bool isValidIpAddress(const char *text)
{
    in_addr address{};
    return parseIpv4(text, &address);
}

extern "C" bool is_valid_ip(const char *text, int *a, int *b, int *c, int *d)
{
    if (text == nullptr) {
        return false;
    }
    // Any other character makes the text a host name, which is an ordinary case and logged only at
    // trace level. An empty text passes this test and fails at the first digit check.
    if (text[strspn(text, "0123456789.")] != '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "%s is a host name.", text);
        return false;
    }
    // Exactly four numbers between single dots. A number is capped while read
    // so that a long one reads as out of range rather than overflowing.
    int numbers[4] = {0, 0, 0, 0};
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "IP %s has invalid content.", text);
            return false;
        }
        int value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            // Once above 1000 the value stays: 99999 stops growing at 9999, which still fails the
            // range check below.
            value = value > 1000 ? value : value * 10 + (*p - '0');
        }
        numbers[i] = value;
        // The first three numbers need a dot after them and the fourth the end of the text, so
        // both "1.2.3" and "1.2.3.4." are refused.
        if (*p != (i < 3 ? '.' : '\0')) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "IP %s has invalid content.", text);
            return false;
        }
        if (i < 3) {
            ++p;
        }
    }
    for (int value : numbers) {
        if (value > 255) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s has invalid range.", text);
            return false;
        }
    }
    // The numbers are handed out only if all four pointers are given. With one of them null the
    // text is still judged, but nothing is written.
    if (a != nullptr && b != nullptr && c != nullptr && d != nullptr) {
        *a = numbers[0];
        *b = numbers[1];
        *c = numbers[2];
        *d = numbers[3];
    }
    return true;
}

// Reads the address of an interface and, if broadcastOut is not null, its broadcast address too.
// The address comes first, so when only the broadcast read fails, addressOut is already filled
// although an error is returned.
extern "C" uint32_t vtlutils_gethostIPv4byIfname(struct sockaddr_in *addressOut, struct sockaddr_in *broadcastOut,
                                                 const char *ifName)
{
    if (addressOut == nullptr || ifName == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "null argument");
        return VTL_NULL_POINTER;
    }
    ifreq ifr{};
    if (!copyIfName(ifName, ifr.ifr_name)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid interface name [%s]", ifName);
        return VTL_INVALID_PARAMETER;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "socket: %s\n", strerror(errno));
        return VTL_SOCKET_ERROR;
    }
    uint32_t result = VTL_NO_ERROR;
    struct {
        unsigned long request;
        sockaddr_in *out;
        const char *format;
    } const reads[] = {
        {SIOCGIFADDR, addressOut, "interface %s: family=%d  %s\n"},
        {SIOCGIFBRDADDR, broadcastOut, "bcast interface %s: family=%d  %s\n"},
    };
    for (const auto &read : reads) {
        if (read.out == nullptr) {
            continue;
        }
        // The same ifreq serves both reads: the kernel writes its answer beside the interface
        // name, which stays valid for the second request.
        if (ioctl(fd, read.request, &ifr) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ioctl: %s\n", strerror(errno));
            result = VTL_IOCTL_ERROR;
            // Leaves the loop instead of returning, so that the socket is closed below.
            break;
        }
        sockaddr_in address;
        memcpy(&address, &ifr.ifr_addr, sizeof address);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, read.format, ifName, address.sin_family, text);
        memcpy(read.out, &address, sizeof address);
    }
    close(fd);
    return result;
}

// Returns 0 with the address as text, or a non-zero value on failure. addressOut must have room
// for VTLUTILS_IPV4_TEXT_SIZE characters.
extern "C" int get_device_ip(const char *ifName, char *addressOut)
{
    if (ifName == nullptr || addressOut == nullptr) {
        return -1;
    }
    ifreq ifr{};
    if (!copyIfName(ifName, ifr.ifr_name)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Invalid interface name [%s]", ifName);
        return -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "socket [%s]", strerror(errno));
        return -1;
    }
    ifr.ifr_addr.sa_family = AF_INET;
    int rc = ioctl(fd, SIOCGIFADDR, &ifr);
    if (rc != 0) {
        // Kept before close(), which may overwrite errno, because the next step depends on the
        // value.
        const int error = errno;
        close(fd);
        // Only a missing interface leads to the simulated address; an interface that exists
        // without an address still fails.
        if (error == ENODEV && simulatedInterfaceAddress(ifName, addressOut)) {
            return 0;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "ioctl [%s]", strerror(error));
        return rc;
    }
    close(fd);
    sockaddr_in address;
    memcpy(&address, &ifr.ifr_addr, sizeof address);
    inet_ntop(AF_INET, &address.sin_addr, addressOut, VTLUTILS_IPV4_TEXT_SIZE);
    return 0;
}

// Writes exactly 8 characters without a terminating zero, so the caller adds one if it needs a
// string. Returns 1 on success and 0 on failure, with nothing written then.
extern "C" int calcConfigUniqueId(char *out, bool decimal)
{
    if (out == nullptr) {
        return 0;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Cannot create socket to get HW address");
        return 0;
    }
    unsigned char hw[6] = {};
    bool found = false;
    struct if_nameindex *interfaces = if_nameindex();
    // The list ends with an entry whose index is 0, and a null list simply skips the loop. The
    // search stops at the first usable hardware address.
    for (struct if_nameindex *i = interfaces; i != nullptr && i->if_index != 0 && !found; ++i) {
        ifreq ifr{};
        // The order matters: both requests store their answer in the same union, so the loopback
        // flag must be tested before the hardware address overwrites it.
        if (!copyIfName(i->if_name, ifr.ifr_name) || ioctl(fd, SIOCGIFFLAGS, &ifr) != 0 ||
            (ifr.ifr_flags & IFF_LOOPBACK) != 0 || ioctl(fd, SIOCGIFHWADDR, &ifr) != 0) {
            continue;
        }
        memcpy(hw, ifr.ifr_hwaddr.sa_data, sizeof hw);
        // An address of six zero bytes does not count as found, and the search goes on with the
        // next interface.
        for (unsigned char byte : hw) {
            found = found || byte != 0;
        }
    }
    if (interfaces != nullptr) {
        if_freenameindex(interfaces);
    }
    close(fd);
    if (!found) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Cannot get valid HW address");
        return 0;
    }
    char text[16];
    int length;
    if (decimal) {
        // The last three bytes 123, 45 and 67 give "123045067", of which "23045067" is kept; 5, 7
        // and 9 give "05007009", which becomes "15007009".
        length = snprintf(text, sizeof text, "%02u%03u%03u", hw[3], hw[4], hw[5]);
        if (text[0] == '0') {
            text[0] = '1';
        }
    } else {
        // Four bytes give exactly 8 hexadecimal digits, so nothing is cut off.
        length = snprintf(text, sizeof text, "%02x%02x%02x%02x", hw[2], hw[3], hw[4], hw[5]);
    }
    // 8 or 9 characters: keep the last 8.
    memcpy(out, text + length - 8, 8);
    return 1;
}

// Copies the bare host out of a URL, without scheme, user information, port or path:
// "name@host:80/path" gives "host". The scheme is optional. On false, hostOut is left unchanged.
extern "C" bool parse_host(const char *url, char *hostOut, size_t size)
{
    if (url == nullptr || hostOut == nullptr || size == 0) {
        return false;
    }
    const char *start = url;
    const char *scheme = strstr(url, "://");
    if (scheme != nullptr) {
        start = scheme + 3;
    }
    // User information counts only before the path: an at-sign in the path or
    // the query is not part of the host.
    const size_t authority = strcspn(start, "/");
    const char *at = static_cast<const char *>(memchr(start, '@', authority));
    if (at != nullptr) {
        start = at + 1;
    }
    const size_t length = strcspn(start, ":/");
    // A host that does not fit is refused, not shortened: 15 characters need a size of at least 16
    // for the terminating zero.
    if (length == 0 || length >= size) {
        return false;
    }
    memcpy(hostOut, start, length);
    hostOut[length] = '\0';
    return true;
}

// ---- Routes and gateways -----------------------------------------------------------

extern "C" int checkRouteAndAdd(const char *destination, const char *gateway, const char *mask, const char *ifName,
                                int metric, unsigned short flags)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "dest = %s, gw = %s, mask = %s, ifr = %s, metric = %d, flags = 0x%02x",
               orNull(destination), orNull(gateway), orNull(mask), orNull(ifName), metric, flags);
    RouteRequest request;
    if (!buildRoute(destination, gateway, mask, ifName, metric, flags, request)) {
        return -1;
    }
    // A change that was only recorded counts as success, a refused one as failure; neither sends
    // an ioctl.
    if (const int outside = routeOutsideKernel("add", request); outside != 0) {
        return outside > 0 ? 0 : -1;
    }
    // The kernel's "exists" is the confirmation: a route added by one attempt
    // is confirmed by the next.
    for (int attempt = 0; attempt < kRouteAttempts; ++attempt) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "socket:[%s]", strerror(errno));
            // A failed socket uses up an attempt, without the pause.
            continue;
        }
        bool exists = false;
        // A new route takes two rounds: the first ioctl succeeds and leaves exists false, the
        // second gets EEXIST and ends the loop with 0. A route that was already there is confirmed
        // in the first round.
        if (ioctl(fd, SIOCADDRT, &request.entry) != 0) {
            const int error = errno;
            VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "SIOCADDRT:[%s]", strerror(error));
            exists = error == EEXIST;
            if (!exists) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SIOCADDRT:[%s]", strerror(error));
            }
        }
        close(fd);
        board_sleepMs(kRoutePauseMs);
        if (exists) {
            return 0;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Cannot add route to routing table, reach maximum validation attempts");
    return -1;
}

// Returns -1 for invalid arguments, a refused change or a missing socket. A deletion the kernel
// turns down, for instance because there is no such route, is logged at trace level and still
// gives 0.
extern "C" int checkRouteAndDel(const char *destination, const char *gateway, const char *mask, const char *ifName,
                                int metric, unsigned short flags)
{
    RouteRequest request;
    if (!buildRoute(destination, gateway, mask, ifName, metric, flags, request)) {
        return -1;
    }
    if (const int outside = routeOutsideKernel("delete", request); outside != 0) {
        return outside > 0 ? 0 : -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "socket:[%s]", strerror(errno));
        return -1;
    }
    if (ioctl(fd, SIOCDELRT, &request.entry) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "SIOCDELRT:[%s]", strerror(errno));
    }
    close(fd);
    return 0;
}

extern "C" int retrieveDefGateway(const char * /*unused*/, char *gatewayOut, const char *interfaceText)
{
    if (gatewayOut == nullptr || interfaceText == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "null argument");
        return -1;
    }
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in socket Creation:[%s]", strerror(errno));
        return -1;
    }
    struct {
        nlmsghdr hdr;
        rtmsg route;
    } request{};
    request.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.hdr.nlmsg_type = RTM_GETROUTE;
    // NLM_F_DUMP asks for the whole list instead of a single route, so the answer can span several
    // datagrams.
    request.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.hdr.nlmsg_seq = 0;
    request.hdr.nlmsg_pid = static_cast<uint32_t>(getpid());
    request.route.rtm_family = AF_INET;
    // examineRoute tests the table again, because a dump may also contain routes of other tables.
    request.route.rtm_table = RT_TABLE_MAIN;
    if (send(fd, &request, request.hdr.nlmsg_len, 0) < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "send failed[%s]", strerror(errno));
        close(fd);
        return -1;
    }
    // The match borrows interfaceText, which has to stay valid until the dump has been read.
    RouteMatch match{interfaceText, false, {}};
    const int error = readNlSock(fd, match);
    close(fd);
    if (error != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "readNlSock failed[%s]", strerror(error));
        return -1;
    }
    // Finding no fitting route is not logged; the caller learns of it from the -1, and gatewayOut
    // stays as it was.
    if (!match.found) {
        return -1;
    }
    inet_ntop(AF_INET, &match.gateway, gatewayOut, VTLUTILS_IPV4_TEXT_SIZE);
    return 0;
}
