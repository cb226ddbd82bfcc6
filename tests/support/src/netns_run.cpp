/*
 * netns_run PROGRAM [ARGS...]
 *
 * Runs a program in a network namespace of its own, set up like a board with
 * one cellular link: lo up, "rmnet_data0" up with an address, and a default
 * route via a gateway on it; "eth0" and "wlan0" are there, down and without an
 * address (a test gives them one) (see include/NetNamespace.h for the values).
 * Routes and interfaces of the program never reach the machine: everything is
 * set up only after unshare has succeeded, through a netlink socket opened in
 * the new namespace. A mount namespace of its own gets a /sys that shows the
 * new namespace's interfaces, so tools that read /sys see the same as netlink.
 */
#include "NetNamespace.h"
#include "TempBoardRoot.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace ns = paneltest::netns;

// One netlink request, built in place.
class Message {
  public:
    Message(uint16_t type, uint16_t flags)
    {
        memset(&u_, 0, sizeof u_);
        u_.hdr.nlmsg_len = NLMSG_LENGTH(0);
        u_.hdr.nlmsg_type = type;
        u_.hdr.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    }

    nlmsghdr *header() { return &u_.hdr; }

    // Appends the fixed part of the request (ifinfomsg, ifaddrmsg, rtmsg).
    template <class T> void body(const T &fixed) { append(&fixed, sizeof fixed); }

    void attr(uint16_t type, const void *data, size_t length)
    {
        size_t at = NLMSG_ALIGN(u_.hdr.nlmsg_len);
        reserve(at + RTA_SPACE(length));
        rtattr a{};
        a.rta_type = type;
        a.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
        memcpy(u_.bytes + at, &a, sizeof a);
        if (length > 0) {
            memcpy(u_.bytes + at + RTA_LENGTH(0), data, length);
        }
        u_.hdr.nlmsg_len = static_cast<uint32_t>(at + RTA_LENGTH(length));
    }

    void attrText(uint16_t type, const char *text) { attr(type, text, strlen(text) + 1); }

    // A nested attribute: begin returns its offset, end fixes its length.
    size_t nestBegin(uint16_t type)
    {
        size_t offset = NLMSG_ALIGN(u_.hdr.nlmsg_len);
        attr(type, nullptr, 0);
        return offset;
    }
    void nestEnd(size_t offset)
    {
        rtattr a;
        memcpy(&a, u_.bytes + offset, sizeof a);
        a.rta_len = static_cast<unsigned short>(u_.hdr.nlmsg_len - offset);
        memcpy(u_.bytes + offset, &a, sizeof a);
    }

  private:
    void reserve(size_t end)
    {
        if (end > sizeof u_.bytes) {
            fprintf(stderr, "netns_run: request too large\n");
            exit(126);
        }
    }

    void append(const void *data, size_t length)
    {
        size_t at = NLMSG_ALIGN(u_.hdr.nlmsg_len);
        reserve(at + length);
        memcpy(u_.bytes + at, data, length);
        u_.hdr.nlmsg_len = static_cast<uint32_t>(at + length);
    }

    union {
        nlmsghdr hdr;
        unsigned char bytes[1024];
    } u_;
};

// Sends a request and waits for its acknowledgement: 0, or the kernel's errno.
int talk(int fd, Message &message)
{
    static uint32_t sequence = 0;
    nlmsghdr *hdr = message.header();
    hdr->nlmsg_seq = ++sequence;
    if (send(fd, hdr, hdr->nlmsg_len, 0) < 0) {
        return errno;
    }
    for (;;) {
        union {
            nlmsghdr hdr;
            unsigned char bytes[8192];
        } reply;
        ssize_t n = recv(fd, reply.bytes, sizeof reply.bytes, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        int left = static_cast<int>(n);
        for (nlmsghdr *h = &reply.hdr; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != sequence || h->nlmsg_type != NLMSG_ERROR) {
                continue;
            }
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                return EPROTO;
            }
            nlmsgerr err;
            memcpy(&err, NLMSG_DATA(h), sizeof err);
            return -err.error;
        }
    }
}

bool check(int error, const char *what)
{
    if (error != 0) {
        fprintf(stderr, "netns_run: %s: %s\n", what, strerror(error));
        return false;
    }
    return true;
}

bool setUp(int fd, int index)
{
    Message m(RTM_NEWLINK, 0);
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = index;
    info.ifi_flags = IFF_UP;
    info.ifi_change = IFF_UP;
    m.body(info);
    return check(talk(fd, m), "set link up");
}

// A dummy interface where the kernel has one; else an ifb interface, which
// likewise drops everything sent through it.
bool createInterface(int fd, const char *name, const uint8_t (&hwAddress)[6])
{
    for (const char *kind : {"dummy", "ifb"}) {
        Message m(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
        ifinfomsg info{};
        info.ifi_family = AF_UNSPEC;
        m.body(info);
        m.attrText(IFLA_IFNAME, name);
        m.attr(IFLA_ADDRESS, hwAddress, sizeof hwAddress);
        size_t linkInfo = m.nestBegin(IFLA_LINKINFO);
        m.attrText(IFLA_INFO_KIND, kind);
        m.nestEnd(linkInfo);
        int error = talk(fd, m);
        if (error != EOPNOTSUPP) {
            return check(error, (std::string("create ") + name).c_str());
        }
    }
    fprintf(stderr, "netns_run: the kernel has neither dummy nor ifb interfaces\n");
    return false;
}

bool addAddress(int fd, int index)
{
    in_addr local{}, broadcast{};
    inet_pton(AF_INET, ns::kAddress, &local);
    inet_pton(AF_INET, ns::kBroadcast, &broadcast);
    Message m(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    ifaddrmsg addr{};
    addr.ifa_family = AF_INET;
    addr.ifa_prefixlen = ns::kPrefixLength;
    addr.ifa_scope = RT_SCOPE_UNIVERSE;
    addr.ifa_index = static_cast<uint32_t>(index);
    m.body(addr);
    m.attr(IFA_LOCAL, &local, sizeof local);
    m.attr(IFA_ADDRESS, &local, sizeof local);
    m.attr(IFA_BROADCAST, &broadcast, sizeof broadcast);
    return check(talk(fd, m), "add address");
}

bool addDefaultRoute(int fd, int index)
{
    in_addr gateway{};
    inet_pton(AF_INET, ns::kGateway, &gateway);
    Message m(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_table = RT_TABLE_MAIN;
    route.rtm_protocol = RTPROT_BOOT;
    route.rtm_scope = RT_SCOPE_UNIVERSE;
    route.rtm_type = RTN_UNICAST;
    m.body(route);
    m.attr(RTA_GATEWAY, &gateway, sizeof gateway);
    uint32_t oif = static_cast<uint32_t>(index);
    m.attr(RTA_OIF, &oif, sizeof oif);
    return check(talk(fd, m), "add default route");
}

bool setUpNetwork()
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return check(errno, "netlink socket");
    }
    bool ok = setUp(fd, static_cast<int>(if_nametoindex("lo"))) &&
              createInterface(fd, ns::kInterface, ns::kHwAddress) &&
              createInterface(fd, ns::kEthernet, ns::kEthernetHwAddress) &&
              createInterface(fd, ns::kWifi, ns::kWifiHwAddress);
    int index = ok ? static_cast<int>(if_nametoindex(ns::kInterface)) : 0;
    ok = ok && index > 0 && setUp(fd, index) && addAddress(fd, index) && addDefaultRoute(fd, index);
    close(fd);
    return ok;
}

// /sys of the new namespace, in a mount namespace of our own. Only after the
// mounts are private, so nothing propagates to the machine's mount table;
// then the program's boards may mount there too (PANEL_MOUNT_NAMESPACE).
void remountSys()
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fprintf(stderr, "netns_run: warning: cannot make mounts private (%s); /sys left as is\n", strerror(errno));
        unsetenv(paneltest::kMountNamespaceVar);
        return;
    }
    const std::string identity = paneltest::currentMountNamespace();
    if (identity.empty() || setenv(paneltest::kMountNamespaceVar, identity.c_str(), 1) != 0) {
        unsetenv(paneltest::kMountNamespaceVar);
    }
    if (mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        fprintf(stderr, "netns_run: warning: cannot mount /sys: %s\n", strerror(errno));
    }
}

// In this namespace any user may ping (an ICMP socket, no raw socket): a
// simulated board's commands run without capabilities. The value is the new
// namespace's alone.
void letEveryonePing()
{
    FILE *f = fopen("/proc/sys/net/ipv4/ping_group_range", "w");
    if (f == nullptr || fprintf(f, "0 2147483647\n") < 0 || fclose(f) != 0) {
        fprintf(stderr, "netns_run: warning: cannot let every user ping: %s\n", strerror(errno));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: netns_run PROGRAM [ARGS...]\n");
        return 2;
    }
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        fprintf(stderr, "netns_run: unshare(CLONE_NEWNET | CLONE_NEWNS) failed: %s\n", strerror(errno));
        return 126;
    }
    remountSys();
    if (!setUpNetwork()) {
        return 126;
    }
    letEveryonePing();
    std::string identity = ns::currentNamespace();
    if (identity.empty() || setenv(ns::kNamespaceVar, identity.c_str(), 1) != 0) {
        fprintf(stderr, "netns_run: cannot read the new namespace's identity\n");
        return 126;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "netns_run: cannot run %s: %s\n", argv[1], strerror(errno));
    return 127;
}
