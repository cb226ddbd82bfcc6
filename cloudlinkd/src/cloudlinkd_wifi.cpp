// Whether Wi-Fi reaches the internet (ping of the broker, an NTP exchange, a
// web host), and the return from the cellular link to Wi-Fi. Every probe is
// bound to "wlan0".
#include "board_seams.h"
#include "cloudlinkd.h"
#include "kitcore_net.h"
#include "logging_vtl.h"
#include "os_utils.h"
#include "vtlutils_dns.h"
#include "vtlutils_net.h"
#include "vtlutils_process_exec.h"
#include "vtlutils_settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// The probe's public hosts are settings: one file each under
// "/data/vtl/etc/", a comma-separated list; without it these apply.
constexpr const char *kNtpSettingsFile = "/data/vtl/etc/cloudlinkd_ntp_servers.conf";
constexpr const char *kWebSettingsFile = "/data/vtl/etc/cloudlinkd_web_hosts.conf";
constexpr const char *kDefaultNtpServers = "pool.ntp.org,europe.pool.ntp.org,south-america.pool.ntp.org";
constexpr const char *kDefaultWebHosts = "www.google.com,www.cloudflare.com,www.microsoft.com,www.apple.com,"
                                         "www.amazon.com";
constexpr int kNtpPort = 123;
// NTP counts seconds from 1900 and Unix from 1970; this is the distance, so Unix second 0 is NTP
// second 2208988800.
constexpr uint32_t kNtpEpochOffset = 2208988800u;

// Gives the hosts in the order they are listed. The defaults apply when the setting is not found,
// not when it is found but yields no names; then the list is empty. Empty parts are skipped, so
// "a,,b" gives a and b, but blanks around a name stay part of it.
std::vector<std::string> hostList(const char *file, const char *name, const char *defaults)
{
    char value[1024] = {};
    const char *text = vtlutils_readSettingsFile(file, name, nullptr, value, sizeof value) == VTLUTILS_SETTING_FOUND
                           ? value
                           : defaults;
    std::vector<std::string> hosts;
    std::stringstream in(text);
    std::string host;
    while (std::getline(in, host, ',')) {
        if (!host.empty()) {
            hosts.push_back(host);
        }
    }
    return hosts;
}

// Ties the socket to one interface so that its traffic cannot leave over another link. At most 15
// characters of the name are used, leaving room for the terminator, and the length passed counts
// that terminator: 6 for "wlan0".
bool bindToInterface(int fd, const char *iface)
{
    char name[IFNAMSIZ] = {};
    std::snprintf(name, sizeof name, "%.15s", iface);
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(std::strlen(name) + 1)) == 0;
}

} // namespace

// Sets the time before which cloudlinkd_wifiCheckDue says no. At monotonic second 1000 with a
// retry of 600 the next check is due at 1600; a change of the wall clock does not move it. Returns
// -1 and leaves the time alone when an object is missing.
int mqtt_set_next_wifi_check(cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    if (data == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "pdh is NULL");
        return -1;
    }
    if (conf == nullptr || conf->broker == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "pch is NULL");
        return -1;
    }
    data->nextWifiCheck = cloudlinkd_monotonicSeconds() + conf->broker->server_wifirestoreconnectretry;
    return 0;
}

bool cloudlinkd_wifiCheckDue(const cloudlinkdDataObj *data)
{
    // The check is due from the exact second on, and a nextWifiCheck of 0 means at once.
    return cloudlinkd_monotonicSeconds() >= data->nextWifiCheck;
}

// Resolves a host through wlan0 with the two DNS servers that shared memory keeps for Wi-Fi, so
// the answer also tells whether that link's name service works. Returns 0 or -1, whatever error
// code the lookup gave.
int resolve_over_wifi(const char *host, char *buffer, size_t size)
{
    if (host == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Null pointer for host_name in resolve_over_wifi");
        return -1;
    }
    // 16 bytes hold the longest dotted IPv4 text, 15 characters, and its terminator.
    if (buffer == nullptr || size < 16) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Insufficient buffer space: ip_buff in resolve_over_wifi");
        return -1;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Cannot access shared memory");
        return -1;
    }
    const auto &dns = shm->noDBParameters._dnsServers[NODB_DNS_WIFI];
    return nslookup_ares(host, "wlan0", dns[0], dns[1], buffer, size) == 0 ? 0 : -1;
}

// Sends one echo request through the given interface. Returns 0 when it was answered, 1 when it
// was not or ping could not be started, and -1 for arguments it refuses.
int custom_ping(const char *address, int deadlineSeconds, const char *iface)
{
    if (deadlineSeconds == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "custom_ping: Null deadline");
        return -1;
    }
    if (iface == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "custom_ping: Null interface");
        return -1;
    }
    if (address == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "custom_ping: Null target");
        return -1;
    }
    // Only an address goes to ping: a host text starting with '-' would be
    // read as an option.
    if (!isValidIpAddress(address)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "custom_ping: not an address: %s", address);
        return -1;
    }
    const std::string deadline = std::to_string(deadlineSeconds);
    // The array points into deadline, which must therefore outlive the popen2 call. With "-c 1"
    // one request is sent, and "-w" bounds the whole run, so the reading loop below ends even when
    // nothing answers.
    const char *argv[] = {"ping", "-I", iface, "-w", deadline.c_str(), "-c", "1", address, nullptr};
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ping -I %s -w %d -c 1 %s", iface, deadlineSeconds, address);
    int out = -1;
    int error = 0;
    const pid_t child = popen2(argv, nullptr, &out, &error);
    if (child <= 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "popen failed: %s", std::strerror(error != 0 ? error : errno));
        // The pipe may be open although no child was started, so it is closed here.
        if (out >= 0) {
            close(out);
        }
        return 1;
    }
    FILE *output = fdopen(out, "r");
    bool answered = false;
    if (output != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, output) != nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", line);
            // The verdict comes from ping's summary line, such as "1 packets transmitted, 1
            // received"; with no answer it says "0 received", which does not match.
            if (std::strstr(line, "1 received") != nullptr) {
                answered = true;
                break;
            }
        }
        // fclose also closes out. Only when fdopen failed is the descriptor still this function's
        // to close.
        std::fclose(output);
    } else {
        close(out);
    }
    int status = 0;
    // Collects the child so that no zombie stays behind. Its status does not affect the result.
    waitpid(child, &status, 0);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               answered ? "The target %s responded to the ping.\n" : "The target %s did not respond to the ping.\n",
               address);
    return answered ? 0 : 1;
}

// Tests whether a TCP connection can be made and closes it again: 0 means reached, -1 not. No
// descriptor is handed out. The address must be dotted IPv4 text, as no name is resolved here.
int open_socket(const char *address, int port, const char *iface, int seconds)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "open %s:%d over %s", address, port, iface);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Socket creation failed: %s", std::strerror(errno));
        return -1;
    }
    // Closes the socket on every return that follows, success included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    // Must come before connect, or the connection could be routed over another interface.
    if (!bindToInterface(fd, iface)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Binding to interface failed: %s", std::strerror(errno));
        return -1;
    }
    struct sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid address/ Address not supported: %s", address);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking, so connect returns at once with EINPROGRESS and the wait is limited by poll,
    // not by the system's much longer connect timeout.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Connection failed: %s", std::strerror(errno));
        return -1;
    }
    struct pollfd wait {
        fd, POLLOUT, 0
    };
    // poll takes milliseconds: 5 seconds become 5000.
    const int ready = poll(&wait, 1, seconds * 1000);
    if (ready == 0) {
        std::fprintf(stderr, "Connection timed out\n");
        return -1;
    }
    if (ready < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Select error: %s", std::strerror(errno));
        return -1;
    }
    // A socket also turns writable when its connection fails, so readiness alone proves nothing.
    // SO_ERROR holds the outcome: 0 when connected, else a code such as ECONNREFUSED.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Connection failed: %s", std::strerror(pending != 0 ? pending : errno));
        return -1;
    }
    fcntl(fd, F_SETFL, flags);
    return 0;
}

// Makes one NTP exchange over the interface. Returns 0 for a well-formed server answer, 1 for an
// answer that is too short or of the wrong kind, and -1 when no exchange took place. The time in
// the answer is not used.
int cli_ntp(const char *iface, const char *address)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Trying: interface = %s, server = %s\n", iface, address);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ntp:socket");
        return -1;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    // Limits recvfrom to 5 seconds. UDP reports no loss, so without it a missing answer would
    // block the caller for good.
    struct timeval limit {
        5, 0
    };
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ntp:setsockopt");
        return -1;
    }
    if (!bindToInterface(fd, iface)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "setsockopt SO_BINDTODEVICE: %s", std::strerror(errno));
        return -1;
    }
    struct sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(kNtpPort);
    if (inet_pton(AF_INET, address, &server.sin_addr) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ERROR, no such host %s", address);
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ntp:Resolved IP: %s\n", address);
    uint8_t packet[48] = {};
    packet[0] = 0x1B; // leap indicator 0, version 3, client
    struct timespec now {};
    board_clockRealtime(&now);
    // The sum is kept to 32 bits, as in the packet, and wraps to 0 at Unix second 2085978496.
    const uint32_t seconds = static_cast<uint32_t>(now.tv_sec) + kNtpEpochOffset;
    // Turns nanoseconds into parts of 2^32 per second: 500000000 ns give 2147483648, half the
    // range. The 64-bit cast comes before the shift, which would overflow a narrower type.
    const uint32_t fraction = static_cast<uint32_t>((static_cast<uint64_t>(now.tv_nsec) << 32) / 1000000000u);
    const uint32_t stamp[2] = {htonl(seconds), htonl(fraction)};
    // Bytes 40 to 47 are the transmit timestamp, seconds first and both words in network order.
    std::memcpy(packet + 40, stamp, sizeof stamp);
    if (sendto(fd, packet, sizeof packet, 0, reinterpret_cast<struct sockaddr *>(&server), sizeof server) < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendto: %s", std::strerror(errno));
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ntp: recvfrom");
    uint8_t answer[48] = {};
    const ssize_t got = recvfrom(fd, answer, sizeof answer, 0, nullptr, nullptr);
    if (got < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "recvfrom: %s", std::strerror(errno));
        return -1;
    }
    // 48 bytes is the NTP header without extensions. The buffer has the same size, so a longer
    // datagram is cut to 48 and still passes.
    if (got < 48) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ntp:ERROR, received packet is too short: %d", static_cast<int>(got));
        return 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Validate packet size OK.");
    // The low three bits are the mode and the next three the version: 0x24 gives mode 4 and
    // version 4, which is accepted, while a client packet's 0x1B gives mode 3 and is refused.
    const int mode = answer[0] & 7;
    const int version = (answer[0] >> 3) & 7;
    if (mode == 4 && (version == 3 || version == 4)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ntp:Validate mode %d and version number %d\n", mode, version);
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
               "ntp:ERROR, invalid mode %d (should be 4) and version number %d (should be 3 or 4)\n", mode, version);
    return 1;
}

// Tries the configured servers in turn until one answers, with a temporary route to each over the
// Wi-Fi gateway. A server that does not resolve, or a missing gateway, moves on to the next.
// Returns 0 on the first success, else 1, also for an empty list.
int try_reach_ntp_server()
{
    for (const std::string &server : hostList(kNtpSettingsFile, "ntp_servers", kDefaultNtpServers)) {
        char address[64] = {};
        if (resolve_over_wifi(server.c_str(), address, sizeof address) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "resolve: %s", server.c_str());
            continue;
        }
        char gateway[VTLUTILS_IPV4_TEXT_SIZE] = {};
        if (retrieveDefGateway(nullptr, gateway, "wlan0") != 0) {
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s, IP = %s", server.c_str(), address);
        // The mask limits the route to this one host. The removal repeats the same arguments and
        // runs before the answer is looked at, so the route goes after a failed exchange too.
        checkRouteAndAdd(address, gateway, "255.255.255.255", "wlan0", 322, 3);
        const int answer = cli_ntp("wlan0", address);
        checkRouteAndDel(address, gateway, "255.255.255.255", "wlan0", 322, 3);
        if (answer == 0) {
            return 0;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ntp:Failed to get time from NTP server on all interfaces");
    return 1;
}

// Returns 1 as soon as one probe succeeds, else 0. An offline wlan0 or a broker name that does not
// resolve ends it at once. A failed ping decides nothing, as hosts may ignore echo requests, so
// NTP and then the web hosts are tried. It blocks the caller while the probes wait.
int are_wlan_and_ntp_operational(const mainBroker_s *broker)
{
    char own[KITCORE_ADDRESS_SIZE] = {};
    if (broker == nullptr || is_interface_online_and_active("wlan0", own) != 0) {
        return 0;
    }
    char address[64] = {};
    if (resolve_over_wifi(broker->server_address, address, sizeof address) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to retrieve host ip url[%s]", broker->server_address);
        return 0;
    }
    if (custom_ping(address, 5, "wlan0") == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ping host [%s] successful", address);
        return 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed to ping host [%s]", address);
    if (try_reach_ntp_server() == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NTP request succeed");
        return 1;
    }
    for (const std::string &host : hostList(kWebSettingsFile, "web_hosts", kDefaultWebHosts)) {
        char web[64] = {};
        if (resolve_over_wifi(host.c_str(), web, sizeof web) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to retrieve host ip url[%s]", broker->server_address);
            // A name that does not resolve ends the search, whereas a failed connection goes on to
            // the next host.
            return 0;
        }
        const bool reached = open_socket(web, 80, "wlan0", 5) == 0;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Connect to %s:%d %s", web, 80, reached ? "Succeeded" : "Failed");
        if (reached) {
            return 1;
        }
    }
    return 0;
}

// Meant to be called repeatedly: it returns at once unless the link runs over rmnet_data0, no
// return was queued yet and the check time has come. Then it probes Wi-Fi and, if that works,
// queues a reconnection to wlan0 instead of switching here.
void MQTTCom_ReturnToWiFiIfPossible(cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    if (data == nullptr || conf == nullptr || conf->broker == nullptr) {
        return;
    }
    if (conf->broker->server_mqtt_supported_interfaces < MQTT_SUPPORTED_INTERFACES_WIFI_ONLY ||
        data->returnedToWifi != 0 || std::strcmp(data->iface, "rmnet_data0") != 0 || !cloudlinkd_wifiCheckDue(data)) {
        return;
    }
    if (are_wlan_and_ntp_operational(conf->broker) == 0) {
        // Postpones the next probe; without this each later call would run the slow probes again.
        mqtt_set_next_wifi_check(data, conf);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WiFi is back, reconnect to wlan0");
    std::snprintf(data->nextIface, sizeof data->nextIface, "%s", "wlan0");
    // When the request cannot be queued, returnedToWifi stays 0 and the check time is not moved,
    // so the next call probes and tries again.
    if (cloudlinkd_queueReconnection(data, "wlan0", TYPE_RECONNECTION_TO_WIFI_REQUEST) != 0) {
        return;
    }
    data->returnedToWifi = 1;
}
