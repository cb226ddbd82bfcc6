/*
 * The private network namespace of netns_run (src/netns_run.cpp).
 *
 *   netns_run PROGRAM [ARGS...]
 *
 * runs PROGRAM in a network namespace of its own (and a mount namespace with
 * a /sys of that network namespace), where:
 *   - lo is up (127.0.0.1/8),
 *   - kInterface ("rmnet_data0", a dummy interface, or an ifb interface on a
 *     kernel without dummy; both drop what they are given) is up with the
 *     hardware address kHwAddress and kAddress/kPrefixLength (broadcast
 *     kBroadcast),
 *   - the main table has a default route via kGateway on kInterface,
 *   - kEthernet ("eth0") and kWifi ("wlan0") exist (dummy or ifb), down and
 *     without an address: bringUp() gives one an address when a test needs
 *     the panel's Ethernet or Wi-Fi.
 * Nothing in it reaches the machine's network. PANEL_NET_NAMESPACE
 * (kNamespaceVar) is set to the namespace's identity ("net:[<inode>]"), so a
 * process can tell it runs in the namespace that netns_run made. Exit codes:
 * PROGRAM's, or 126 when the namespace cannot be set up, 127 when PROGRAM
 * cannot be run, 2 for a missing PROGRAM.
 *
 * panel_gtest(... NET_NAMESPACE) runs every test of an executable through it;
 * ctest starts each test case as its own process, so each gets a fresh
 * namespace and may change its routes freely. A test that needs the namespace
 * starts with PANEL_REQUIRE_NET_NAMESPACE(), which fails the test when it runs
 * anywhere else (for example on the machine's own network).
 */
#ifndef PANEL_TEST_NET_NAMESPACE_H
#define PANEL_TEST_NET_NAMESPACE_H

#include <cstdint>
#include <string>

namespace paneltest::netns {

constexpr const char *kNamespaceVar = "PANEL_NET_NAMESPACE";
constexpr const char *kInterface = "rmnet_data0";
// Documentation range TEST-NET-2 (198.51.100.0/24): no real host has these addresses.
constexpr const char *kAddress = "198.51.100.2";
constexpr int kPrefixLength = 24;
constexpr const char *kNetmask = "255.255.255.0";
constexpr const char *kBroadcast = "198.51.100.255";
constexpr const char *kGateway = "198.51.100.1";
// Locally administered unicast address.
constexpr uint8_t kHwAddress[6] = {0x02, 0x4e, 0x53, 0x05, 0x1b, 0x2c};
constexpr const char *kEthernet = "eth0";
constexpr uint8_t kEthernetHwAddress[6] = {0x02, 0x4e, 0x53, 0x05, 0x1b, 0x2d};
constexpr const char *kWifi = "wlan0";
constexpr uint8_t kWifiHwAddress[6] = {0x02, 0x4e, 0x53, 0x05, 0x1b, 0x2e};

/* Gives an interface of the namespace an IPv4 address and netmask and brings
 * it up; empty, or the reason it failed. */
std::string bringUp(const char *interface, const char *address, const char *netmask);

/* The identity of this process's network namespace ("net:[<inode>]"), empty
 * when it cannot be read. */
std::string currentNamespace();

/* Empty when this process runs in the namespace netns_run made for it (the
 * identity matches kNamespaceVar and kInterface has kAddress); else the
 * reason why not. */
std::string whyNotInNamespace();

} // namespace paneltest::netns

/* Fails (and ends) the current test unless it runs in netns_run's namespace:
 * tests that change routes or interfaces must never run on the machine's own
 * network. */
#define PANEL_REQUIRE_NET_NAMESPACE()                                                                                  \
    do {                                                                                                               \
        const std::string panelNetnsWhyNot_ = ::paneltest::netns::whyNotInNamespace();                                 \
        if (!panelNetnsWhyNot_.empty()) {                                                                              \
            GTEST_FAIL() << "refusing to run outside the private network namespace of netns_run: "                     \
                         << panelNetnsWhyNot_;                                                                         \
        }                                                                                                              \
    } while (0)

#endif
