// Name resolution: the c-ares wrapper the programs resolve their servers with,
// the own one-query DNS client, the chain over both and the system resolver,
// and the writer of the permanent DNS file.

#include "ares_dns_reply.h"
#include "boardenv.h"
#include "shmem.h"
#include "logging_vtl.h"
#include "vtlutils_dns.h"
#include "vtlutils_net.h"

#include <ares.h>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- c-ares library ---------------------------------------------------------

// Programs resolve from several threads; ares_library_init itself is not
// thread-safe, so the flag and the call share one lock.
std::mutex g_aresMutex;
// Read and written only with g_aresMutex held. It turns true only after ares_library_init has
// succeeded, so a failed start is tried again by the next lookup.
bool g_aresInitialised = false;

// A missing and an empty text count the same, so callers may pass either for "no interface", "no
// server" or "no tag".
bool isEmpty(const char *text)
{
    return text == nullptr || text[0] == '\0';
}

// ---- nslookup_ares ------------------------------------------------------------

constexpr int kAresTimeoutMs[ARES_MAX_RETRY] = {5000, 1000, 5000};
// Upper bound of one ppoll round. ares_timeout returns the smaller of this cap and the time left
// to the channel's next time-out, so the cap only counts when c-ares has nothing due earlier.
constexpr time_t kAresWaitCapSeconds = 20;
// Beyond the servers' time-outs, for the rounds of one lookup.
constexpr int kAresRoundSlackMs = 500;

// Carries the caller's buffer into the c-ares callback and the completion back to the wait loop.
// It must stay alive until the channel is destroyed, because cancelling an open query still runs
// the callback.
struct LookupOutput {
    char *address;
    size_t size;
    bool done; // the lookup's callback has run, with or without an address
};

// Completion of the host lookup: the first IPv4 address of the answer.
void onHostResolved(void *arg, int status, int timeouts, struct hostent *host)
{
    // Set before the status is looked at, so a failed or cancelled lookup also ends the wait loop
    // of nslookup_ares.
    if (arg != nullptr) {
        static_cast<LookupOutput *>(arg)->done = true;
    }
    // A failure leaves the buffer alone: nslookup_ares cleared it before the attempt and reads the
    // empty text as "not found".
    if (status != ARES_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "DNS server could not find the host, status [%s], internal timeouts [%d]",
                   ares_strerror(status), timeouts);
        return;
    }
    const LookupOutput *output = static_cast<const LookupOutput *>(arg);
    if (output == nullptr || output->address == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid parameter");
        return;
    }
    // Cleared even on success, so an answer without a usable IPv4 address ends as an empty text
    // and counts as unresolved.
    memset(output->address, 0, output->size);
    if (host != nullptr && host->h_addrtype == AF_INET && host->h_length == 4 && host->h_addr_list != nullptr &&
        host->h_addr_list[0] != nullptr) {
        inet_ntop(AF_INET, host->h_addr_list[0], output->address, static_cast<socklen_t>(output->size));
    }
}

// One round of waiting for a channel: true when some of its sockets were
// ready (and processed), false on a time-out, an error or nothing to wait for.
bool waitAres(ares_channel channel)
{
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    // The result is one bit mask holding the read and write interest of all the sockets; the two
    // macros below pick out the bits of socket i.
    const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        const bool readable = ARES_GETSOCK_READABLE(bits, i);
        const bool writable = ARES_GETSOCK_WRITABLE(bits, i);
        // The sockets fill the array from index 0 without gaps, so the first one with no interest
        // ends the list.
        if (!readable && !writable) {
            break;
        }
        fds[count].fd = sockets[i];
        fds[count].events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
        fds[count].revents = 0;
        ++count;
    }
    if (count == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "no events to wait for");
        return false;
    }

    timeval cap{kAresWaitCapSeconds, 0};
    timeval next{};
    const timeval *wait = ares_timeout(channel, &cap, &next);
    timespec timeout{wait->tv_sec, static_cast<long>(wait->tv_usec) * 1000};
    // Only the seconds are raised and the fraction stays: 0.4 s becomes 1.4 s. A round without
    // traffic therefore lasts at least a second, and c-ares learns of a nearly due time-out that
    // much later.
    if (timeout.tv_sec == 0) {
        timeout.tv_sec = 1;
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "make ppoll to wait at least 1 second");
    }

    const int ready = ppoll(fds, count, &timeout, nullptr);
    if (ready > 0) {
        for (nfds_t i = 0; i < count; ++i) {
            const short revents = fds[i].revents;
            if (revents == 0) {
                continue;
            }
            // An error or hang-up is read, so c-ares sees it.
            const bool read = (revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool write = (revents & POLLOUT) != 0;
            // ARES_SOCKET_BAD stands for "nothing to do in this direction". c-ares may run
            // onHostResolved from inside this call, so the lookup can be complete when the round
            // returns.
            ares_process_fd(channel, read ? fds[i].fd : ARES_SOCKET_BAD, write ? fds[i].fd : ARES_SOCKET_BAD);
        }
        return true;
    }
    if (ready == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "ppoll timeout");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "poll error");
    }
    // c-ares acts on expired queries only inside its processing calls: there it asks again, turns
    // to the next server or gives up through the callback. Without this call a silent server would
    // never be left.
    ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // its time-outs
    return false;
}

bool hasSockets(ares_channel channel)
{
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    // Only the mask matters here: zero means that c-ares waits for no socket, so another round
    // could bring no answer.
    return ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM) != 0;
}

// A server text as a c-ares list node; false (logged) when it is no IPv4 text.
bool toServerNode(const char *text, ares_addr_node *node)
{
    // Also sets the node's next pointer to null, which ends the list when only one server is used.
    memset(node, 0, sizeof *node);
    node->family = AF_INET;
    errno = 0;
    const int parsed = inet_pton(AF_INET, text, &node->addr.addr4);
    if (parsed != 1) {
        if (parsed == 0) {
            errno = EINVAL; // inet_pton leaves errno alone for a bad text
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid address family %s", strerror(errno));
        return false;
    }
    return true;
}

// ---- NgetHostByName ---------------------------------------------------------

constexpr int kReplyTimeoutSeconds = 20;
// More than a UDP datagram over IPv4 can carry, so recvfrom cannot cut a reply short.
constexpr size_t kReplyBufferSize = 65536;
constexpr size_t kQueryBufferSize = 512;

// The query identifier: random, so that a reply cannot be forged by guessing it.
uint16_t queryId()
{
    uint16_t id = 0;
    // Anything but both bytes counts as a failure. The fallback mixes the steady clock with the
    // process number and keeps the low 16 bits, so a query can still be sent when the kernel gives
    // no random bytes.
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        id = static_cast<uint16_t>(static_cast<uint64_t>(now) ^ static_cast<uint64_t>(getpid()));
    }
    return id;
}

// Only the queried server's port 53 may answer.
bool fromServer(const sockaddr_in &from, socklen_t fromLength, const sockaddr_in &server)
{
    // Address and port are compared as they stand, since both structures hold them in network byte
    // order.
    return fromLength == sizeof from && from.sin_family == AF_INET && from.sin_addr.s_addr == server.sin_addr.s_addr &&
           from.sin_port == server.sin_port;
}

// The identifier is the first field of a DNS message, high byte first: 0x12 0x34 gives 0x1234. The
// caller must have checked that at least two bytes arrived.
uint16_t replyId(const uint8_t *reply)
{
    return static_cast<uint16_t>((reply[0] << 8) | reply[1]);
}

// Waits for the reply to query id from server: other datagrams are ignored
// until the deadline. Returns its length, or 0 (logged) when none came.
size_t receiveReply(int fd, const sockaddr_in &server, uint16_t id, std::vector<uint8_t> &buffer)
{
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole wait. The time left is worked out anew in each round, so stray
    // datagrams or signals cannot prolong it.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kReplyTimeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        // Must end the wait before the socket option is set: a receive time-out of zero means to
        // wait without limit.
        if (left <= 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "recvfrom failed [%s]", strerror(EAGAIN));
            return 0;
        }
        // Splits the microseconds into whole seconds and rest: 1500000 left gives 1 s and 500000
        // us.
        timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "setsockopt failed [%s]", strerror(errno));
            return 0;
        }
        sockaddr_in from{};
        // Set again in each round, because recvfrom overwrites it with the length of the sender's
        // address and fromServer compares that length.
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "recvfrom failed [%s]", strerror(errno));
            return 0;
        }
        if (!fromServer(from, fromLength, server)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "ignored a datagram that is not from the name server");
            continue;
        }
        // The length test comes first, so replyId never reads bytes left in the buffer by an
        // earlier datagram.
        if (static_cast<size_t>(n) < VTLUTILS_DNS_HEADER_SIZE || replyId(buffer.data()) != id) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "ignored a datagram that is no reply to the query");
            continue;
        }
        return static_cast<size_t>(n);
    }
}

// Logs the records of a reply and leaves the last address answer in addressOut.
void reportReply(const vtlutils_dnsReply_s &reply, char *addressOut, size_t size)
{
    char address[VTLUTILS_DNS_ADDRESS_SIZE];
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "answer Records: [%d]", static_cast<int>(reply.answersKept));
    // Runs to answersKept, the number of entries to read from the array, and not to answerCount,
    // which NgetHostByName logs. Each address that fits overwrites the one before: of two address
    // records the second is handed back. With none, addressOut keeps what the caller put there.
    for (uint32_t i = 0; i < reply.answersKept; ++i) {
        const vtlutils_dnsRecord_s &record = reply.answers[i];
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "name: [%s] ", record.name);
        if (vtlutils_dnsRecordAddress(&record, address)) {
            // A cut address would name another host: only a whole one is written.
            if (strlen(address) < size) {
                snprintf(addressOut, size, "%s", address);
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "address [%s] does not fit the output", address);
            }
            VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "found ipv4 address:[%s] [%s]", address, record.name);
        } else if (record.type == VTLUTILS_DNS_TYPE_CNAME) {
            VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "alias name:[%.400s]", reinterpret_cast<const char *>(record.data));
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "authorities records:[%d]", static_cast<int>(reply.authoritiesKept));
    for (uint32_t i = 0; i < reply.authoritiesKept; ++i) {
        const vtlutils_dnsRecord_s &record = reply.authorities[i];
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Name : %s ", record.name);
        if (record.type == VTLUTILS_DNS_TYPE_NS) {
            VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "has nameserver : %.400s", reinterpret_cast<const char *>(record.data));
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "additional Records: [%d]", static_cast<int>(reply.additionalsKept));
    for (uint32_t i = 0; i < reply.additionalsKept; ++i) {
        const vtlutils_dnsRecord_s &record = reply.additionals[i];
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Name : %s ", record.name);
        if (vtlutils_dnsRecordAddress(&record, address)) {
            VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "has IPv4 address : %s", address);
        }
    }
}

// Owns the socket of NgetHostByName and closes it on every return after its creation. Copying is
// deleted because a second owner would close the same number again, which might by then belong to
// another thread's file.
class SocketCloser {
  public:
    explicit SocketCloser(int fd) : fd_(fd) {}
    ~SocketCloser() { close(fd_); }
    SocketCloser(const SocketCloser &) = delete;
    SocketCloser &operator=(const SocketCloser &) = delete;

  private:
    int fd_;
};

// ---- System resolver ----------------------------------------------------------

// The first IPv4 address of host from the system resolver (thread-safe form).
bool systemLookup(const char *host, char *addressOut, size_t size)
{
    std::vector<char> work(2048);
    hostent entry{};
    hostent *result = nullptr;
    int error = 0;
    int rc;
    // ERANGE means that the work buffer was too small. It doubles from 2048 to at most 65536
    // bytes, and the call is made once more with the largest size; if that is still too small, the
    // non-zero rc makes the lookup fail below.
    while ((rc = gethostbyname_r(host, &entry, work.data(), work.size(), &result, &error)) == ERANGE &&
           work.size() < 65536) {
        work.resize(work.size() * 2);
    }
    // An unknown host can come back with rc 0 and a null result, so both are tested. The entry's
    // pointers lead into work, which is why the address is converted before this function returns.
    if (rc != 0 || result == nullptr || result->h_addrtype != AF_INET || result->h_length != 4 ||
        result->h_addr_list == nullptr || result->h_addr_list[0] == nullptr) {
        return false;
    }
    return inet_ntop(AF_INET, result->h_addr_list[0], addressOut, static_cast<socklen_t>(size)) != nullptr;
}

// ---- Permanent DNS file --------------------------------------------------------

constexpr size_t kPermanentDnsMinLength = 7; // shorter texts are no server
constexpr int kResultOk = 0;
constexpr int kResultNoSharedMemory = 2;
constexpr int kResultWriteFailed = 8;

// A server text must not be able to add lines or options to the file.
bool isPlainServerText(const char *text, size_t length)
{
    // Accepts 0x21 to 0x7E only. A line feed (0x0A) would start a new line in the file and a blank
    // would start another word; bytes from 0x80 up are refused as well. An empty text passes, so
    // the minimum length is the caller's check.
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c >= 0x7F) {
            return false;
        }
    }
    return true;
}

// write may take only part of the data, so the loop goes on from the bytes already done, and an
// interrupted call is repeated. Empty content succeeds without a write.
bool writeAll(int fd, const std::string &content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// ---- c-ares library ---------------------------------------------------------

int ares_global_library_init(const char *tag)
{
    // Gives 1 when the library is ready, whether started now or earlier, and 0 when it could not
    // be started. Repeated calls are cheap, so nslookup_ares makes one at the start of each
    // lookup. The tag appears in the log only.
    std::lock_guard<std::mutex> lock(g_aresMutex);
    if (g_aresInitialised) {
        return 1;
    }
    const int status = ares_library_init(ARES_LIB_INIT_ALL);
    if (status != ARES_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ares_library_init: %s", ares_strerror(status));
        return 0;
    }
    g_aresInitialised = true;
    if (!isEmpty(tag)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s ares_library_init(): successful", tag);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ares_library_init(): successful");
    }
    return 1;
}

// Calls to the start function are not counted: one call here ends the library for all threads.
// Lookups do not hold the lock while they run, so call it only when none is in progress. A later
// lookup starts the library again.
void ares_global_library_deinit(void)
{
    std::lock_guard<std::mutex> lock(g_aresMutex);
    if (g_aresInitialised) {
        ares_library_cleanup();
        g_aresInitialised = false;
    }
}

// ---- Resolvers ------------------------------------------------------------

int nslookup_ares(const char *host, const char *interfaceName, const char *primaryDns, const char *secondaryDns,
                  char *addressOut, size_t addressSize)
{
    // Comes before the argument checks, so even a call with bad arguments starts the library.
    if (!ares_global_library_init(nullptr)) {
        return -1;
    }
    if (isEmpty(primaryDns) && isEmpty(secondaryDns)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "bad arguments: no dns");
        return -1;
    }
    if (isEmpty(host) || addressOut == nullptr || addressSize < VTLUTILS_DNS_ADDRESS_SIZE) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Bad arguments");
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "p_ns[%s] s_ns[%s]", primaryDns != nullptr ? primaryDns : "null",
               secondaryDns != nullptr ? secondaryDns : "null");

    // The list: the primary, the secondary, or the primary then the secondary.
    ares_addr_node servers[2];
    int serverCount = 0;
    // serverCount is also the next free slot. A primary that cannot be parsed leaves slot 0 to the
    // secondary: the count is then 1 and the lookup runs as with a single server.
    for (const char *text : {primaryDns, secondaryDns}) {
        if (!isEmpty(text) && toServerNode(text, &servers[serverCount])) {
            ++serverCount;
        }
    }
    if (serverCount == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No valid dns servers provided");
        return -1;
    }
    if (serverCount == 2) {
        servers[0].next = &servers[1];
    }
    const bool twoServers = serverCount == 2;
    const bool bound = !isEmpty(interfaceName);

    bool found = false;
    // Each attempt uses a new channel and its own time-out of 5, 1 and 5 seconds. A channel that
    // cannot be set up uses up its attempt. The buffer is cleared each time, as its first
    // character decides whether the loop goes on.
    for (int attempt = 0; attempt < ARES_MAX_RETRY && !found; ++attempt) {
        memset(addressOut, 0, addressSize);
        ares_options options{};
        options.timeout = kAresTimeoutMs[attempt];
        ares_channel channel = nullptr;
        // ARES_OPT_TIMEOUTMS makes c-ares take options.timeout as milliseconds; the other fields
        // are ignored without their flags.
        int status = ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS);
        if (status != ARES_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ares_init_options error: %s", ares_strerror(status));
            continue;
        }
        // Must precede the query, since c-ares binds its sockets to the device when it opens them.
        if (bound) {
            ares_set_local_dev(channel, interfaceName);
        }
        // Replaces the servers that the channel took from the system's configuration, so only the
        // caller's servers are asked.
        status = ares_set_servers(channel, servers);
        if (status != ARES_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ares_set_servers error: %s", ares_strerror(status));
            ares_destroy(channel);
            continue;
        }
        LookupOutput output{addressOut, addressSize, false};
        // The callback may run before this call returns, for instance when the host is already a
        // numeric address. output.done is then set and the wait loop is skipped.
        ares_gethostbyname(channel, host, AF_INET, onHostResolved, &output);
        // A lookup may need several rounds (a truncated answer is asked
        // again over TCP: connect, send, read): the attempt waits until its
        // callback has run, at most the time-out of each of its servers.
        using Clock = std::chrono::steady_clock;
        // With two servers the first attempt may last 5000 * 2 + 500 = 10500 ms; with one server
        // the second may last 1000 + 500 = 1500 ms. The deadline is tested between rounds only, so
        // the last ppoll may run past it.
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(kAresTimeoutMs[attempt] * serverCount + kAresRoundSlackMs);
        bool announcedSecondary = false;
        while (!output.done && Clock::now() < deadline) {
            const bool progressed = waitAres(channel);
            // A primary that stays silent for its time-out has handed the
            // query to the secondary: wait for that one too.
            if (!progressed && twoServers && !output.done && !announcedSecondary) {
                // Grants one more round after the first idle one, even when no socket is open at
                // that moment. From then on an idle round ends the attempt as soon as the channel
                // has no sockets.
                announcedSecondary = true;
                VTLLOG_EXT(
                    VTLLOG_LEVEL_WARNING,
                    "First dns server failed to resolve, waiting for the second dns server! (internal attempt %d)",
                    attempt + 1);
            } else if (!progressed && !hasSockets(channel)) {
                break; // nothing left to wait for
            }
        }
        if (twoServers && addressOut[0] == '\0') {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Second dns server failed to resolve, (internal attempt %d)", attempt + 1);
        }
        // Runs the callback of a query still open, with an error status that leaves the address
        // untouched. This has to happen while output is in scope, hence before the end of the
        // attempt.
        ares_cancel(channel);
        ares_destroy(channel);
        // Judged by the text and not by output.done, which is also set by a failed lookup.
        found = addressOut[0] != '\0';
    }

    if (!found) {
        if (bound) {
            vtllog_printf_mqtt_transmission(
                VTLLOG_LEVEL_TRANSMISSION, "NETWORK: fail to retrieve host ip url[%s], iface[%s]", host, interfaceName);
        } else {
            vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "NETWORK: fail to retrieve host ip url[%s]",
                                            host);
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Could not resolve [%s] ", host);
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Resolved [%s]", host);
    return 0;
}

// Repeats the whole of nslookup_ares until it succeeds; zero or negative tries count as one. Each
// try has its own inner attempts, so the longest wait grows with tries. Failures from bad
// arguments are repeated too. No buffer size is passed on, so addressOut must have the size
// nslookup_ares assumes by default.
int nslookup_ares_n(const char *host, const char *interfaceName, const char *primaryDns, const char *secondaryDns,
                    char *addressOut, int unused, int tries)
{
    (void)unused;
    int result = -1;
    for (int i = 0; i < (tries > 1 ? tries : 1); ++i) {
        result = nslookup_ares(host, interfaceName, primaryDns, secondaryDns, addressOut);
        if (result == 0) {
            break;
        }
    }
    return result;
}

// Sends one query over UDP and waits for one matching reply, without sending again. Nothing is
// returned: every failure is logged and leaves addressOut as it was, so a caller has to empty it
// first to tell success from failure, as nslookup_vtl does.
void NgetHostByName(const char *host, int queryType, const char *dnsServer, size_t dnsServerLength, char *addressOut,
                    size_t size)
{
    if (host == nullptr || dnsServer == nullptr || dnsServerLength == 0 || addressOut == nullptr || size == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "bad arguments");
        return;
    }
    uint8_t query[kQueryBufferSize];
    const uint16_t id = queryId();
    // strnlen looks at no more than one character beyond the limit, so an overlong host is noticed
    // without reading it to its end. It gives length 0, the same value that marks a query that
    // could not be built.
    const size_t queryLength =
        strnlen(host, VTLUTILS_DNS_MAX_HOST_LENGTH + 1) > VTLUTILS_DNS_MAX_HOST_LENGTH
            ? 0
            : vtlutils_dnsBuildQuery(id, host, static_cast<uint16_t>(queryType), query, sizeof query);
    if (queryLength == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "invalid hostname");
        return;
    }
    // Copied up to the given length or the first zero byte, so dnsServer need not be terminated,
    // while inet_pton and the log get a terminated text.
    const std::string server(dnsServer, strnlen(dnsServer, dnsServerLength));
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "resolving [%s] using name server[%s]", host, server.c_str());

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(VTLUTILS_DNS_PORT);
    if (inet_pton(AF_INET, server.c_str(), &to.sin_addr) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "invalid name server [%s]", server.c_str());
        return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "socket failed [%s]", strerror(errno));
        return;
    }
    SocketCloser closer(fd);
    if (sendto(fd, query, queryLength, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendto failed [%s]", strerror(errno));
        return;
    }
    std::vector<uint8_t> buffer(kReplyBufferSize);
    // The address just sent to is also the only sender accepted. A length of 0 has already been
    // logged by receiveReply.
    const size_t length = receiveReply(fd, to, id, buffer);
    if (length == 0) {
        return;
    }

    // make_unique zeroes the structure, so the counts logged below are defined even when parsing
    // stopped early. They are written before the result is tested, to show in the log what a
    // malformed reply announced.
    auto reply = std::make_unique<vtlutils_dnsReply_s>();
    const bool parsed = vtlutils_dnsParseReply(buffer.data(), length, reply.get());
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "The response contains: ");
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "[%d] Questions.", reply->questionCount);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "[%d] Answers.", reply->answerCount);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "[%d] Authoritative Servers.", reply->authorityCount);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "[%d] Additional records.\n\n", reply->additionalCount);
    if (!parsed) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "malformed reply from name server[%s]", server.c_str());
        return;
    }
    reportReply(*reply, addressOut, size);
}

// Tries the primary, the secondary and then the system resolver, and stops at the first address.
// The server texts may be empty but not null: an empty one is refused by NgetHostByName and the
// next is tried. Two silent servers cost up to 20 s each, so the system resolver may start only
// after 40 s.
int nslookup_vtl(const char *host, const char *primaryDns, const char *secondaryDns, char *addressOut, size_t size)
{
    if (host == nullptr || primaryDns == nullptr || secondaryDns == nullptr || addressOut == nullptr || size == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "bad arguments");
        return -1;
    }
    // NgetHostByName reports success only through this buffer; without the clearing, an old text
    // would pass for an answer.
    addressOut[0] = '\0';
    for (const char *server : {primaryDns, secondaryDns}) {
        NgetHostByName(host, VTLUTILS_DNS_TYPE_A, server, strlen(server), addressOut, size);
        if (addressOut[0] != '\0') {
            return 0;
        }
    }
    if (!systemLookup(host, addressOut, size)) {
        // Keeps the rule that a failed lookup leaves an empty text.
        addressOut[0] = '\0';
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "gethostbyname");
        return -1;
    }
    return 0;
}

// Hands back a numeric address without a lookup and gives any other name to the system resolver;
// neither c-ares nor the one-query client takes part. There is no size argument: addressOut must
// hold VTLUTILS_DNS_ADDRESS_SIZE bytes. The result is 0 for success, 2 for a null argument and 5
// for an unresolved name.
int vtlutils_resolve_hostname(const char *name, char *addressOut)
{
    constexpr int kResultNull = 2;
    constexpr int kResultUnresolved = 5;
    if (name == nullptr || addressOut == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to continue with NULL pointer.");
        return kResultNull;
    }
    int parts[4];
    if (is_valid_ip(name, &parts[0], &parts[1], &parts[2], &parts[3])) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received valid IPv4 %s -> %d.%d.%d.%d.", name, parts[0], parts[1], parts[2],
                   parts[3]);
        // Copied as it is; a text padded with zeros beyond the output is
        // written as its four numbers rather than cut.
        if (strlen(name) < VTLUTILS_DNS_ADDRESS_SIZE) {
            snprintf(addressOut, VTLUTILS_DNS_ADDRESS_SIZE, "%s", name);
        } else {
            snprintf(addressOut, VTLUTILS_DNS_ADDRESS_SIZE, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
        }
        return kResultOk;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "Received host name %s.", name);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type fixed, getaddrinfo lists an address once and not again for each type.
    // Only the first entry is used.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &found);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to resolve %s: %d.", name, rc);
        return kResultUnresolved;
    }
    bool copied = false;
    if (found != nullptr && found->ai_addr != nullptr && found->ai_family == AF_INET) {
        sockaddr_in address{};
        // Copied into a proper sockaddr_in, so that the generic address is not read through a
        // pointer of another type.
        memcpy(&address, found->ai_addr, sizeof address);
        copied = inet_ntop(AF_INET, &address.sin_addr, addressOut, VTLUTILS_DNS_ADDRESS_SIZE) != nullptr;
    }
    // The address lies inside this list, so the list is released only after the text has been
    // made, and on the failing path too.
    freeaddrinfo(found);
    if (!copied) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "There is an error on resolving %s.", name);
        return kResultUnresolved;
    }
    return kResultOk;
}

// ---- Permanent DNS file --------------------------------------------------------

int write_permanent_dns(void)
{
    // Rebuilds the whole file from the shared memory at each call; nothing of the old content is
    // kept. When no server text is usable, an empty file takes its place.
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot access shared memory");
        return kResultNoSharedMemory;
    }
    const auto &dns = shm->noDBParameters._dnsServers;
    // This order is the order of the lines in the file: Ethernet, Wi-Fi, then LTE, each with entry
    // 0 before entry 1.
    const char *const servers[] = {dns[NODB_DNS_ETH][0],  dns[NODB_DNS_ETH][1], dns[NODB_DNS_WIFI][0],
                                   dns[NODB_DNS_WIFI][1], dns[NODB_DNS_LTE][0], dns[NODB_DNS_LTE][1]};
    std::string content;
    for (const char *text : servers) {
        // Bounded by the field size, so a field filled to its last byte without a terminator is
        // not read beyond its end. An unset entry has length 0 and falls under the minimum.
        const size_t length = strnlen(text, NODB_DNS_SERVER_SIZE);
        if (length < kPermanentDnsMinLength) {
            continue;
        }
        if (!isPlainServerText(text, length)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "DNS server text with a blank or control character skipped");
            continue;
        }
        content += "nameserver ";
        content.append(text, length);
        content += '\n';
    }

    // Replaced whole: the resolver never reads a half-written list, and two
    // writers at once leave one whole list.
    const std::string path = boardenv::path(VTLUTILS_PERMANENT_DNS_PATH);
    // Lies in the same folder as the target, because rename can replace a file in one step only
    // within one file system. mkostemp fills in the X characters, so two writers get different
    // names.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot open [%s] file: %s", VTLUTILS_PERMANENT_DNS_PATH, strerror(errno));
        return kResultOk;
    }
    // mkostemp creates the file for its owner only; fchmod lets other users read it, whatever the
    // umask. The data is flushed before the rename, so that a power cut does not leave the final
    // name on a file without its content.
    const bool written = fchmod(fd, 0644) == 0 && writeAll(fd, content) && fsync(fd) == 0;
    // Done whether or not writing succeeded, so the descriptor is not lost; its result counts
    // because a late write error may show only here.
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        // Removes the temporary file, so failed calls do not pile up copies. The previous list
        // stays in place, since the rename did not happen.
        unlink(temporary.c_str());
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error writing to [%s] file.", VTLUTILS_PERMANENT_DNS_PATH);
        return kResultWriteFailed;
    }
    return kResultOk;
}
