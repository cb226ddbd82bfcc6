// Addresses, routes and gateways. The tests that read or change interfaces and
// routes run only in the private network namespace of netns_run ("rmnet_data0"
// with an address and a default route; NetNamespace.h), never on this
// machine's network.
#include "DrivenClock.h"
#include "NetNamespace.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "board_testing.h"
#include "vtllog_capture.h"
#include "vtlutils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace paneltest;
namespace ns = paneltest::netns;

namespace {

constexpr unsigned short kHostRouteFlags = RTF_UP | RTF_HOST | RTF_GATEWAY;
// Documentation range TEST-NET-3: not on the namespace's link.
constexpr const char *kHost = "203.0.113.7";
constexpr const char *kOffLinkGateway = "203.0.113.1";
constexpr const char *kHostMask = "255.255.255.255";

// ---- What the namespace's kernel holds, read independently of the code ------

struct KernelRoute {
    std::string iface;
    std::string destination;
    std::string gateway;
    std::string mask;
    unsigned flags = 0;
    int metric = 0;
};

std::string hexToDotted(const std::string &hex)
{
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(std::stoul(hex, nullptr, 16));
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The main IPv4 table, as /proc/net/route shows it for this namespace.
std::vector<KernelRoute> kernelRoutes()
{
    std::vector<KernelRoute> routes;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        KernelRoute r;
        std::string dst, gw, mask, refcnt, use;
        fields >> r.iface >> dst >> gw >> std::hex >> r.flags >> std::dec >> refcnt >> use >> r.metric >> mask;
        r.destination = hexToDotted(dst);
        r.gateway = hexToDotted(gw);
        r.mask = hexToDotted(mask);
        routes.push_back(r);
    }
    return routes;
}

std::optional<KernelRoute> kernelRoute(const std::string &destination)
{
    for (const KernelRoute &r : kernelRoutes()) {
        if (r.destination == destination) {
            return r;
        }
    }
    return std::nullopt;
}

// calcConfigUniqueId in a child with a network namespace of its own, where
// only lo and, when hw is given, a bridge with that hardware address exist.
// The identifier, "none" when the call refused, or "setup failed: ...".
std::string uniqueIdInFreshNamespace(const uint8_t *hw, bool decimal)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return "setup failed: pipe";
    }
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        auto answer = [&](const std::string &text) {
            ssize_t ignored = write(fds[1], text.data(), text.size());
            (void)ignored;
            _exit(0);
        };
        if (unshare(CLONE_NEWNET) != 0) {
            answer(std::string("setup failed: unshare: ") + strerror(errno));
        }
        if (hw != nullptr) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq ifr{};
            strncpy(ifr.ifr_name, "br0", IFNAMSIZ - 1);
            if (ioctl(fd, SIOCBRADDBR, ifr.ifr_name) != 0) {
                answer(std::string("setup failed: add bridge: ") + strerror(errno));
            }
            ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
            memcpy(ifr.ifr_hwaddr.sa_data, hw, 6);
            if (ioctl(fd, SIOCSIFHWADDR, &ifr) != 0) {
                answer(std::string("setup failed: hardware address: ") + strerror(errno));
            }
            close(fd);
        }
        vtllog::Capture log;
        char id[8];
        if (calcConfigUniqueId(id, decimal) == 1) {
            answer(std::string(id, sizeof id));
        }
        answer(log.contains("Cannot get valid HW address") ? "none" : "none, without the reason logged");
    }
    close(fds[1]);
    std::string result;
    char buffer[128];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}

// A route made by the test itself (SIOCADDRT), independent of the code.
int addRoute(const char *destination, const char *mask, const char *dev, unsigned short flags)
{
    rtentry rt{};
    sockaddr_in dst{}, netmask{};
    dst.sin_family = netmask.sin_family = AF_INET;
    inet_pton(AF_INET, destination, &dst.sin_addr);
    inet_pton(AF_INET, mask, &netmask.sin_addr);
    memcpy(&rt.rt_dst, &dst, sizeof dst);
    memcpy(&rt.rt_genmask, &netmask, sizeof netmask);
    rt.rt_flags = flags;
    char device[IFNAMSIZ] = {};
    strncpy(device, dev, IFNAMSIZ - 1);
    rt.rt_dev = device;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int rc = ioctl(fd, SIOCADDRT, &rt) == 0 ? 0 : errno;
    close(fd);
    return rc;
}

// Makes 203.0.113.0/24 on-link on rmnet_data0, so its gateway becomes reachable.
int addOnLinkRoute()
{
    return addRoute("203.0.113.0", "255.255.255.0", ns::kInterface, RTF_UP);
}

// A driven clock that runs a step at each pause (the world changing between
// two attempts).
class SteppingClock : public board::ManualClock {
  public:
    std::function<void(size_t pause)> onPause;
    void sleepMs(uint32_t ms) override
    {
        board::ManualClock::sleepMs(ms);
        if (onPause) {
            onPause(sleeps().size());
        }
    }
};

// Tests on the namespace's link, on a simulated board (a board root) as the
// programs run in tests and on a PC.
class NetNamespaceTest : public ::testing::Test {
  protected:
    void SetUp() override { PANEL_REQUIRE_NET_NAMESPACE(); }

    TempBoardRoot board_;
    DrivenClock clock_;
    vtllog::Capture log_;
};

using RouteTest = NetNamespaceTest;
using LinkTest = NetNamespaceTest;

} // namespace

// ---- Address texts and URLs (no network) --------------------------------------------

TEST(IpAddressText, FourNumbersInRangeAndNothingElse)
{
    struct Case {
        const char *text;
        bool valid;
        const char *logged; // the reason logged for a refusal
        int level;
    } const cases[] = {
        {"10.0.0.1", true, nullptr, 0},
        {"192.168.0.1", true, nullptr, 0},
        {"0.0.0.0", true, nullptr, 0},
        {"255.255.255.255", true, nullptr, 0},
        {"256.1.1.1", false, "256.1.1.1 has invalid range.", VTLLOG_LEVEL_ERROR},
        {"1.2.3.99999999999", false, "1.2.3.99999999999 has invalid range.", VTLLOG_LEVEL_ERROR},
        {"gw1.example.com", false, "gw1.example.com is a host name.", VTLLOG_LEVEL_TRACE},
        {"10.0.0.1a", false, "10.0.0.1a is a host name.", VTLLOG_LEVEL_TRACE},
        {"1.2.3", false, "IP 1.2.3 has invalid content.", VTLLOG_LEVEL_ERROR},
        {"1..2.3", false, "IP 1..2.3 has invalid content.", VTLLOG_LEVEL_ERROR},
        {"1.2.3.4.5", false, "IP 1.2.3.4.5 has invalid content.", VTLLOG_LEVEL_ERROR},
        {"1.2.3.4.", false, "IP 1.2.3.4. has invalid content.", VTLLOG_LEVEL_ERROR},
        {"", false, "IP  has invalid content.", VTLLOG_LEVEL_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        vtllog::Capture log;
        int a = -1, b = -1, cc = -1, d = -1;
        EXPECT_EQ(is_valid_ip(c.text, &a, &b, &cc, &d), c.valid);
        if (c.valid) {
            char back[32];
            snprintf(back, sizeof back, "%d.%d.%d.%d", a, b, cc, d);
            EXPECT_STREQ(back, c.text);
            EXPECT_TRUE(isValidIpAddress(c.text));
        } else {
            EXPECT_EQ(a, -1) << "nothing returned for a refused text";
            EXPECT_FALSE(isValidIpAddress(c.text));
            ASSERT_EQ(log.count(c.logged), 1u);
            for (const vtllog::CapturedLine &line : log.lines()) {
                if (line.text.find(c.logged) != std::string::npos) {
                    EXPECT_EQ(line.level, c.level);
                }
            }
        }
    }
    // The numbers come back only when all four places are given.
    int a = -1;
    EXPECT_TRUE(is_valid_ip("10.1.2.3", &a, nullptr, nullptr, nullptr));
    EXPECT_EQ(a, -1);
    EXPECT_FALSE(is_valid_ip(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(isValidIpAddress(nullptr));
}

TEST(ParseHost, TakesOnlyTheHostOutOfAUrl)
{
    struct Case {
        const char *url;
        const char *host; // nullptr: refused
    } const cases[] = {
        {"https://user:secret@panel.example.com:8443/upload", "panel.example.com"},
        {"ftp://10.1.2.3/files", "10.1.2.3"},
        {"mqtts://broker.example.com", "broker.example.com"},
        {"broker.example.com:8883/x", "broker.example.com"},
        {"broker.example.com/a:b", "broker.example.com"},
        {"user@broker.example.com", "broker.example.com"},
        {"https://server.example.com/report?from=a@b.example", "server.example.com"},
        {"https://:443/", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        char host[64] = "untouched";
        EXPECT_EQ(parse_host(c.url, host, sizeof host), c.host != nullptr);
        EXPECT_STREQ(host, c.host != nullptr ? c.host : "untouched");
    }
}

TEST(ParseHost, AHostThatDoesNotFitIsRefusedNotCut)
{
    char host[12] = "untouched";
    EXPECT_FALSE(parse_host("https://example.com:1/", host, 11)); // 11 characters need 12 bytes
    EXPECT_STREQ(host, "untouched");
    EXPECT_TRUE(parse_host("https://example.com:1/", host, 12));
    EXPECT_STREQ(host, "example.com");
    EXPECT_FALSE(parse_host(nullptr, host, sizeof host));
    EXPECT_FALSE(parse_host("example.com", nullptr, sizeof host));
    EXPECT_FALSE(parse_host("example.com", host, 0));
}

// ---- The namespace's link -------------------------------------------------------------

TEST_F(LinkTest, AddressAndBroadcastOfAnInterface)
{
    char address[VTLUTILS_IPV4_TEXT_SIZE] = "";
    EXPECT_EQ(get_device_ip(ns::kInterface, address), 0);
    EXPECT_STREQ(address, ns::kAddress);

    sockaddr_in ip{}, broadcast{};
    ASSERT_EQ(vtlutils_gethostIPv4byIfname(&ip, &broadcast, ns::kInterface), 0u);
    char text[INET_ADDRSTRLEN];
    EXPECT_EQ(ip.sin_family, AF_INET);
    EXPECT_STREQ(inet_ntop(AF_INET, &ip.sin_addr, text, sizeof text), ns::kAddress);
    EXPECT_STREQ(inet_ntop(AF_INET, &broadcast.sin_addr, text, sizeof text), ns::kBroadcast);
    EXPECT_TRUE(log_.contains(std::string("interface rmnet_data0: family=2  ") + ns::kAddress));
    EXPECT_TRUE(log_.contains(std::string("bcast interface rmnet_data0: family=2  ") + ns::kBroadcast));

    // Without a place for the broadcast address only the address is read.
    sockaddr_in only{};
    EXPECT_EQ(vtlutils_gethostIPv4byIfname(&only, nullptr, "lo"), 0u);
    EXPECT_STREQ(inet_ntop(AF_INET, &only.sin_addr, text, sizeof text), "127.0.0.1");
}

TEST_F(LinkTest, UnknownInterfacesAndBadArguments)
{
    char address[VTLUTILS_IPV4_TEXT_SIZE] = "untouched";
    EXPECT_EQ(get_device_ip("rmnet_data9", address), -1);
    EXPECT_STREQ(address, "untouched");
    EXPECT_TRUE(log_.contains("ioctl [No such device]"));
    EXPECT_EQ(get_device_ip(nullptr, address), -1);
    EXPECT_EQ(get_device_ip(ns::kInterface, nullptr), -1);
    // A name the kernel would cut to another interface's name is refused.
    EXPECT_EQ(get_device_ip("rmnet_data0_and_more", address), -1);

    sockaddr_in ip{};
    EXPECT_EQ(vtlutils_gethostIPv4byIfname(&ip, nullptr, "rmnet_data9"), 8u);
    EXPECT_TRUE(log_.contains("ioctl: No such device"));
    EXPECT_EQ(vtlutils_gethostIPv4byIfname(nullptr, nullptr, ns::kInterface), 2u);
    EXPECT_EQ(vtlutils_gethostIPv4byIfname(&ip, nullptr, nullptr), 2u);
    EXPECT_EQ(vtlutils_gethostIPv4byIfname(&ip, nullptr, "rmnet_data0_and_more"), 4u);
}

TEST_F(LinkTest, UniqueIdFromTheFirstHardwareAddress)
{
    // lo comes first and has none: rmnet_data0's address gives the identifier.
    char id[9] = "########";
    EXPECT_EQ(calcConfigUniqueId(id, true), 1);
    EXPECT_STREQ(id, "15027044") << "05 027 044 with the leading 0 made 1; no terminator written";
    EXPECT_EQ(calcConfigUniqueId(id, false), 1);
    EXPECT_STREQ(id, "53051b2c");
    EXPECT_EQ(calcConfigUniqueId(nullptr, true), 0);

    struct Case {
        uint8_t hw[6];
        const char *decimal;
        const char *hex;
    } const cases[] = {
        // 200 001 002 is nine digits: the last eight are kept.
        {{0x02, 0x00, 0x00, 0xc8, 0x01, 0x02}, "00001002", "00c80102"},
        {{0x02, 0x11, 0x22, 0x0a, 0xff, 0x63}, "10255099", "220aff63"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(uniqueIdInFreshNamespace(c.hw, true), c.decimal);
        EXPECT_EQ(uniqueIdInFreshNamespace(c.hw, false), c.hex);
    }
    // Only lo: no identifier.
    EXPECT_EQ(uniqueIdInFreshNamespace(nullptr, false), "none");
}

TEST_F(LinkTest, GatewayOfTheInterface)
{
    char gateway[VTLUTILS_IPV4_TEXT_SIZE] = "";
    EXPECT_EQ(retrieveDefGateway(nullptr, gateway, "rmnet"), 0);
    EXPECT_STREQ(gateway, ns::kGateway);

    // Routes without a gateway (the link's own network) never answer; no route
    // on a matching interface gives -1 with nothing written.
    char none[VTLUTILS_IPV4_TEXT_SIZE] = "untouched";
    EXPECT_EQ(retrieveDefGateway(nullptr, none, "wlan"), -1);
    EXPECT_EQ(retrieveDefGateway(nullptr, none, "lo"), -1);
    EXPECT_STREQ(none, "untouched");

    EXPECT_EQ(retrieveDefGateway(nullptr, nullptr, "rmnet"), -1);
    EXPECT_EQ(retrieveDefGateway(nullptr, none, nullptr), -1);
    EXPECT_EQ(log_.count("null argument"), 2u);
}

TEST_F(LinkTest, GatewayFoundAfterManyRoutes)
{
    // The only route with a gateway on rmnet comes after 300 others in the
    // dump, far beyond one read of 8192 bytes.
    ASSERT_EQ(checkRouteAndDel("0.0.0.0", ns::kGateway, "0.0.0.0", ns::kInterface, 0, RTF_UP | RTF_GATEWAY), 0);
    ASSERT_FALSE(kernelRoute("0.0.0.0")) << "the default route is gone";
    for (int i = 0; i < 300; ++i) {
        char host[20];
        snprintf(host, sizeof host, "10.77.%d.%d", i / 200, i % 200 + 1);
        ASSERT_EQ(addRoute(host, kHostMask, "lo", RTF_UP | RTF_HOST), 0) << host;
    }
    ASSERT_EQ(addOnLinkRoute(), 0);
    ASSERT_EQ(checkRouteAndAdd("203.0.113.200", kOffLinkGateway, kHostMask, ns::kInterface, 0, kHostRouteFlags), 0);

    char gateway[VTLUTILS_IPV4_TEXT_SIZE] = "";
    EXPECT_EQ(retrieveDefGateway(nullptr, gateway, "rmnet"), 0);
    EXPECT_STREQ(gateway, kOffLinkGateway);
    EXPECT_EQ(retrieveDefGateway(nullptr, gateway, "wlan0"), -1);
    EXPECT_FALSE(log_.contains("readNlSock failed"));
}

// ---- Routes ---------------------------------------------------------------------------

TEST_F(RouteTest, HostRouteIsAddedConfirmedAndDeleted)
{
    ASSERT_FALSE(kernelRoute(kHost));
    EXPECT_EQ(checkRouteAndAdd(kHost, ns::kGateway, kHostMask, ns::kInterface, 5, kHostRouteFlags), 0);
    EXPECT_TRUE(log_.contains("dest = 203.0.113.7, gw = 198.51.100.1, mask = 255.255.255.255, ifr = rmnet_data0, "
                              "metric = 5, flags = 0x07"));
    // Added by the first attempt, confirmed by the second; a pause after each.
    EXPECT_EQ(clock_.clock().sleeps(), (std::vector<uint32_t>{1000, 1000}));
    EXPECT_TRUE(log_.contains("SIOCADDRT:[File exists]"));
    EXPECT_FALSE(log_.contains("Cannot add route"));

    std::optional<KernelRoute> route = kernelRoute(kHost);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->iface, ns::kInterface);
    EXPECT_EQ(route->gateway, ns::kGateway);
    EXPECT_EQ(route->mask, kHostMask);
    EXPECT_EQ(route->flags & kHostRouteFlags, kHostRouteFlags);
    // The entry carries metric + 1; the kernel keeps it as priority metric,
    // which is what its table shows.
    EXPECT_EQ(route->metric, 5);

    // A route that is there already is confirmed by the first attempt.
    clock_.clock().clearSleeps();
    EXPECT_EQ(checkRouteAndAdd(kHost, ns::kGateway, kHostMask, ns::kInterface, 5, kHostRouteFlags), 0);
    EXPECT_EQ(clock_.clock().sleeps(), (std::vector<uint32_t>{1000}));

    EXPECT_EQ(checkRouteAndDel(kHost, ns::kGateway, kHostMask, ns::kInterface, 5, kHostRouteFlags), 0);
    EXPECT_FALSE(kernelRoute(kHost));
    // Deleting what is not there is logged and not reported.
    EXPECT_EQ(checkRouteAndDel(kHost, ns::kGateway, kHostMask, ns::kInterface, 5, kHostRouteFlags), 0);
    EXPECT_TRUE(log_.contains("SIOCDELRT:[No such process]"));
    // The default route was never touched.
    std::optional<KernelRoute> def = kernelRoute("0.0.0.0");
    ASSERT_TRUE(def);
    EXPECT_EQ(def->gateway, ns::kGateway);
}

TEST_F(RouteTest, RouteWithoutGatewayBitIgnoresTheGateway)
{
    EXPECT_EQ(checkRouteAndAdd(kHost, ns::kGateway, kHostMask, ns::kInterface, 0, RTF_UP | RTF_HOST), 0);
    std::optional<KernelRoute> route = kernelRoute(kHost);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->gateway, "0.0.0.0");
    EXPECT_EQ(route->flags & RTF_GATEWAY, 0u);
    EXPECT_EQ(route->metric, 0);
}

TEST_F(RouteTest, ARouteThatFailsEveryTimeGivesUpAfterFourAttempts)
{
    struct Case {
        const char *what;
        const char *gateway;
        const char *ifName;
        const char *error;
    } const cases[] = {
        {"gateway not on any link", kOffLinkGateway, ns::kInterface, "SIOCADDRT:[Network is unreachable]"},
        {"no such interface", ns::kGateway, "rmnet_data9", "SIOCADDRT:[No such device]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        clock_.clock().clearSleeps();
        const uint64_t before = clock_.monotonicMs();
        EXPECT_EQ(checkRouteAndAdd(kHost, c.gateway, kHostMask, c.ifName, 0, kHostRouteFlags), -1);
        EXPECT_EQ(clock_.clock().sleeps(), (std::vector<uint32_t>(4, 1000)));
        EXPECT_EQ(clock_.monotonicMs() - before, 4000u) << "pauses through the board clock only";
        size_t errors = 0;
        for (const vtllog::CapturedLine &line : log_.lines()) {
            if (line.text.find(c.error) != std::string::npos && line.level == VTLLOG_LEVEL_ERROR) {
                ++errors;
            }
        }
        EXPECT_EQ(errors, 4u);
        EXPECT_EQ(log_.count("Cannot add route to routing table, reach maximum validation attempts"), 1u);
        EXPECT_FALSE(kernelRoute(kHost));
    }
}

TEST_F(RouteTest, ARouteConfirmedAfterAnEarlierFailureIsReportedAdded)
{
    // The gateway becomes reachable during the first pause: the second attempt
    // adds the route and the third confirms it.
    SteppingClock clock;
    board::ScopedClock install(clock);
    clock.onPause = [](size_t pause) {
        if (pause == 1) {
            ASSERT_EQ(addOnLinkRoute(), 0);
        }
    };
    EXPECT_EQ(checkRouteAndAdd(kHost, kOffLinkGateway, kHostMask, ns::kInterface, 0, kHostRouteFlags), 0);
    EXPECT_EQ(clock.sleeps().size(), 3u);
    std::optional<KernelRoute> route = kernelRoute(kHost);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->gateway, kOffLinkGateway);
}

TEST_F(RouteTest, BadArgumentsReachNoKernelRequest)
{
    struct Case {
        const char *what;
        const char *destination;
        const char *gateway;
        const char *mask;
        const char *ifName;
        int metric;
    } const cases[] = {
        {"no destination", nullptr, ns::kGateway, kHostMask, ns::kInterface, 0},
        {"destination not an address", "panel.example.com", ns::kGateway, kHostMask, ns::kInterface, 0},
        {"no mask", kHost, ns::kGateway, nullptr, ns::kInterface, 0},
        {"gateway not an address", kHost, "gw.example.com", kHostMask, ns::kInterface, 0},
        {"interface name too long", kHost, ns::kGateway, kHostMask, "rmnet_data0_and_more", 0},
        {"negative metric", kHost, ns::kGateway, kHostMask, ns::kInterface, -2},
        {"metric beyond the entry's range", kHost, ns::kGateway, kHostMask, ns::kInterface, 32767},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clock_.clock().clearSleeps();
        EXPECT_EQ(checkRouteAndAdd(c.destination, c.gateway, c.mask, c.ifName, c.metric, kHostRouteFlags), -1);
        EXPECT_EQ(checkRouteAndDel(c.destination, c.gateway, c.mask, c.ifName, c.metric, kHostRouteFlags), -1);
        EXPECT_TRUE(clock_.clock().sleeps().empty());
        EXPECT_FALSE(kernelRoute(kHost));
    }
    EXPECT_FALSE(log_.contains("SIOCADDRT"));
    EXPECT_FALSE(log_.contains("SIOCDELRT"));
}

TEST_F(RouteTest, ASimulatedBoardOutsideItsNamespaceLeavesTheRoutesAlone)
{
    // This namespace stands for the machine's: the variable names another one
    // (or none), so route changes must not reach the kernel.
    for (const std::optional<std::string> &named :
         {std::optional<std::string>("net:[1]"), std::optional<std::string>()}) {
        ScopedEnv env(VTLUTILS_NET_NAMESPACE_VAR, named);
        board::clearJournal();
        EXPECT_EQ(checkRouteAndAdd(kHost, ns::kGateway, kHostMask, ns::kInterface, 5, kHostRouteFlags), 0);
        EXPECT_FALSE(kernelRoute(kHost));
        EXPECT_TRUE(clock_.clock().sleeps().empty());
        EXPECT_EQ(checkRouteAndDel("0.0.0.0", ns::kGateway, "0.0.0.0", ns::kInterface, 0, RTF_UP | RTF_GATEWAY), 0);
        ASSERT_TRUE(kernelRoute("0.0.0.0")) << "the default route was deleted";
        EXPECT_EQ(board::journal(),
                  (std::vector<board::JournalEntry>{
                      {"route", "add 203.0.113.7/255.255.255.255 gw 198.51.100.1 dev rmnet_data0 metric 6 flags 0x07"},
                      {"route", "delete 0.0.0.0/0.0.0.0 gw 198.51.100.1 dev rmnet_data0 metric 1 flags 0x03"}}));
    }
    // In its own namespace the same board changes them.
    EXPECT_EQ(checkRouteAndAdd(kHost, ns::kGateway, kHostMask, ns::kInterface, 5, kHostRouteFlags), 0);
    EXPECT_TRUE(kernelRoute(kHost));
}
