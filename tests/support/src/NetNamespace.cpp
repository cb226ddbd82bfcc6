/*
 * Checks that the process runs in the network namespace prepared for the test and sets an
 * interface's IPv4 address, netmask and up flag through ioctl calls. The check first compares the
 * namespace link with an environment variable, then the interface's address with the expected one.
 * Both whyNotInNamespace and bringUp return an empty string on success and a readable reason
 * otherwise, whereas an empty string from currentNamespace means that the link could not be read.
 */
#include "NetNamespace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace paneltest::netns {

std::string currentNamespace()
{
    // readlink adds no terminating zero, so one byte is held back and the string is built from the
    // returned length.
    char link[64];
    ssize_t n = readlink("/proc/self/ns/net", link, sizeof link - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(link, static_cast<size_t>(n));
}

std::string whyNotInNamespace()
{
    const char *expected = std::getenv(kNamespaceVar);
    if (expected == nullptr || *expected == '\0') {
        return std::string(kNamespaceVar) + " is not set (run the test through netns_run)";
    }
    std::string current = currentNamespace();
    if (current.empty() || current != expected) {
        return std::string("this process's network namespace ") + (current.empty() ? "(unreadable)" : current) +
               " is not the one netns_run made (" + expected + ")";
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::string("socket: ") + strerror(errno);
    }
    struct ifreq ifr {};
    strncpy(ifr.ifr_name, kInterface, IFNAMSIZ - 1);
    int rc = ioctl(fd, SIOCGIFADDR, &ifr);
    // Kept before close, which may overwrite errno.
    int err = errno;
    close(fd);
    if (rc != 0) {
        return std::string(kInterface) + " has no IPv4 address: " + strerror(err);
    }
    struct sockaddr_in sin;
    memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
    if (strcmp(text, kAddress) != 0) {
        return std::string(kInterface) + " has " + text + ", not " + kAddress;
    }
    return {};
}

std::string bringUp(const char *interface, const char *address, const char *netmask)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::string("socket: ") + strerror(errno);
    }
    std::string error;
    // Does nothing once error is set, so the first failure is the one reported. The address has to
    // go first: the kernel refuses a netmask for an interface that has no address.
    auto set = [&](unsigned long request, const char *text, const char *what) {
        struct ifreq ifr {};
        strncpy(ifr.ifr_name, interface, IFNAMSIZ - 1);
        struct sockaddr_in sin {};
        sin.sin_family = AF_INET;
        inet_pton(AF_INET, text, &sin.sin_addr);
        memcpy(&ifr.ifr_addr, &sin, sizeof sin);
        if (error.empty() && ioctl(fd, request, &ifr) != 0) {
            error = std::string(what) + ": " + strerror(errno);
        }
    };
    set(SIOCSIFADDR, address, "address");
    set(SIOCSIFNETMASK, netmask, "netmask");
    struct ifreq ifr {};
    strncpy(ifr.ifr_name, interface, IFNAMSIZ - 1);
    if (error.empty() && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
        // Adds IFF_UP to the flags just read, so the interface's other flags keep their values.
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
            error = std::string("up: ") + strerror(errno);
        }
    }
    close(fd);
    return error;
}

} // namespace paneltest::netns
