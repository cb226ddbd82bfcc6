// System-log records that several programs write; see vtlutils_syslog.h.

#include "security_vtl.h"
#include "logging_vtl.h"
#include "vtlutils_syslog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Categories and rate-limit keys of the logging library.
constexpr int kCategorySecurity = 1;
constexpr int kCategoryPanic = 6;
constexpr int kCategoryNetwork = 14;
// Limit keys are numbered apart from the categories, and both are plain ints:
// limited_log_system_event takes the key first, then the category.
constexpr int kLimitArm = 11;
constexpr int kLimitDisarm = 12;
constexpr int kLimitPanic = 8;

// Record sizes with their terminator.
constexpr size_t kSecurityRecord = 200;
constexpr size_t kSocketRecord = 200;
// An overlong server name pushes the interface and the result, which come last, out of the record.
constexpr size_t kHttpRecord = 230;
constexpr size_t kHttpResult = 50;

// Passing a null pointer to %s is undefined, so optional texts go through here first.
const char *orEmpty(const char *text)
{
    return text != nullptr ? text : "";
}

// Records are cut to their buffer on purpose.
__attribute__((format(printf, 3, 4))) void formatRecord(char *out, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf terminates within size, so a cut record is still a valid string.
    vsnprintf(out, size, format, args);
    va_end(args);
}

} // namespace

extern "C" {

void writeSecurityCmdToSystemLog(uint32_t command, uint32_t partition, const char *media)
{
    char text[kSecurityRecord];
    formatRecord(text, sizeof text, "Command:=%s, Partition:=%s, Media:=%s", stringFromSec_cmd(command),
                 stringFromSec_partition(partition), orEmpty(media));
    switch (command) {
    // The three arming commands share one limit key, as the two disarming ones below share theirs.
    case SEC_CMD_ARM_PARTITION:
    case SEC_CMD_ARM_PARTITION_IMMEDIATE:
    case SEC_CMD_FORCE_ARM_PARTITION:
        limited_log_system_event(kLimitArm, kCategorySecurity, text);
        break;
    case SEC_CMD_DISARM_PARTITION:
    case SEC_CMD_DISARM:
        limited_log_system_event(kLimitDisarm, kCategorySecurity, text);
        break;
    default:
        LOG_system_event(kCategorySecurity, text);
        break;
    }
}

void writeSecurityEventToSystemLog(uint32_t command, uint32_t partition, const char *media)
{
    char text[kSecurityRecord];
    formatRecord(text, sizeof text, "SECURITY EVENT: Type [ %s ] Partition [ %s ] Media [ %s ]",
                 stringFromSec_cmd(command), stringFromSec_partition(partition), orEmpty(media));
    // Both must match: a panic event for another partition is logged as an ordinary security
    // event, without the limit.
    if (command == SEC_PANIC_EVENT && partition == PARTITION_PANIC) {
        limited_log_system_event(kLimitPanic, kCategoryPanic, text);
    } else {
        LOG_system_event(kCategorySecurity, text);
    }
}

// Call it while the socket is still connected, so before close() for a CLOSE record, or the peer
// can no longer be read. The name lookup may wait on DNS.
int vtlutils_sysLogSocketPrinter(int socket, bool opened)
{
    struct sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    char address[INET6_ADDRSTRLEN] = "0.0.0.0";
    int port = 0;
    char name[NI_MAXHOST] = "NONAME";
    if (getpeername(socket, reinterpret_cast<struct sockaddr *>(&peer), &length) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "getpeername(%d): %s", socket, strerror(errno));
    } else if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) {
        // Declared outside the branches because raw points into one of them until inet_ntop has
        // run.
        struct sockaddr_in in {};
        struct sockaddr_in6 in6 {};
        const void *raw;
        if (peer.ss_family == AF_INET) {
            memcpy(&in, &peer, sizeof in);
            // Ports arrive in network byte order: without ntohs, 443 would read as 47873 on a
            // little-endian machine.
            port = ntohs(in.sin_port);
            raw = &in.sin_addr;
        } else {
            memcpy(&in6, &peer, sizeof in6);
            port = ntohs(in6.sin6_port);
            raw = &in6.sin6_addr;
        }
        if (inet_ntop(peer.ss_family, raw, address, sizeof address) == nullptr) {
            snprintf(address, sizeof address, "0.0.0.0");
        }
        // NI_NAMEREQD makes the lookup fail when there is no name, instead of returning the
        // address as text.
        if (getnameinfo(reinterpret_cast<const struct sockaddr *>(&peer), length, name, sizeof name, nullptr, 0,
                        NI_NAMEREQD) != 0) {
            snprintf(name, sizeof name, "NONAME");
        }
    }
    char text[kSocketRecord];
    // The name comes last because it can be far longer than the record; a cut then spares the
    // address and port.
    formatRecord(text, sizeof text, "SOCKET %s: Server [ %s ] Port [ %d ] Name [ %s ]", opened ? "OPEN" : "CLOSE",
                 address, port, name);
    LOG_system_event(kCategoryNetwork, text);
    return 0;
}

int vtlutils_sysLogHTTPSPrinter(const char *action, const char *server, const char *interface, int result)
{
    char resultText[kHttpResult];
    // One result carries two kinds of code: 404 is logged as "HTTP Status Code (404)", 28 as "CURL
    // (28)". Negative values also count as CURL codes.
    if (result > 99) {
        formatRecord(resultText, sizeof resultText, "HTTP Status Code (%d)", result);
    } else {
        formatRecord(resultText, sizeof resultText, "CURL (%d)", result);
    }
    const char *iface = interface != nullptr && interface[0] != '\0' ? interface : "<auto>";
    char text[kHttpRecord];
    formatRecord(text, sizeof text, "HTTP: Action [ %s ] Server [ %s ] Iface [ %s ] Result [ %s ]", orEmpty(action),
                 orEmpty(server), iface, resultText);
    // Passes on the logger's result, whereas the socket printer returns 0 regardless.
    return LOG_system_event(kCategoryNetwork, text);
}

} // extern "C"
