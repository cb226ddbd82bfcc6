/*
 * A scripted DNS server for tests: it answers UDP queries on port 53 of an
 * address (in netns_run's namespace: loopback addresses or the address of
 * "rmnet_data0", NetNamespace.h) with the datagrams its script makes of each
 * query, and keeps the queries it was asked. The wire-format helpers build
 * replies; answering(), silent() and noSuchName() are the common scripts.
 *
 *   paneltest::dns::DnsServer server(netns::kAddress, paneltest::dns::answering("192.0.2.13"));
 */
#ifndef PANEL_TEST_DNS_TEST_SERVER_H
#define PANEL_TEST_DNS_TEST_SERVER_H

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace paneltest::dns {

using Bytes = std::vector<uint8_t>;

// The protocol's numbers, written out here so that the server does not
// share code with the resolvers it answers.
constexpr uint16_t kPort = 53;
constexpr size_t kHeaderSize = 12;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;

// ---- Wire format of the test servers -------------------------------------------

inline void put16(Bytes &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// A name as labels, each with its length, and the closing zero; a final dot
// makes no difference.
inline Bytes name(const std::string &text)
{
    Bytes out;
    size_t start = 0;
    while (start < text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos) {
            dot = text.size();
        }
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

inline Bytes pointer(uint16_t offset)
{
    return {static_cast<uint8_t>(0xC0 | (offset >> 8)), static_cast<uint8_t>(offset & 0xFF)};
}

inline Bytes ipv4(const std::string &text)
{
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    const auto *p = reinterpret_cast<const uint8_t *>(&a);
    return Bytes(p, p + 4);
}

struct Record {
    Bytes owner;
    uint16_t type;
    Bytes data;
};

inline Record addressRecord(const Bytes &owner, const std::string &address)
{
    return {owner, kTypeA, ipv4(address)};
}

inline void appendRecord(Bytes &out, const Record &r)
{
    out.insert(out.end(), r.owner.begin(), r.owner.end());
    put16(out, r.type);
    put16(out, kClassIn);
    put16(out, 0);
    put16(out, 60); // TTL
    put16(out, static_cast<uint16_t>(r.data.size()));
    out.insert(out.end(), r.data.begin(), r.data.end());
}

// A reply: header, the question as asked, then the three sections.
inline Bytes message(uint16_t id, uint16_t flags, const Bytes &question, const std::vector<Record> &answers,
                     const std::vector<Record> &authorities = {}, const std::vector<Record> &additionals = {})
{
    Bytes out;
    put16(out, id);
    put16(out, flags);
    put16(out, question.empty() ? 0 : 1);
    put16(out, static_cast<uint16_t>(answers.size()));
    put16(out, static_cast<uint16_t>(authorities.size()));
    put16(out, static_cast<uint16_t>(additionals.size()));
    out.insert(out.end(), question.begin(), question.end());
    for (const auto *section : {&answers, &authorities, &additionals}) {
        for (const Record &r : *section) {
            appendRecord(out, r);
        }
    }
    return out;
}

constexpr uint16_t kReplyFlags = 0x8180; // response, recursion desired and available
constexpr uint16_t kNxDomain = 0x8183;
constexpr uint16_t kQuestionName = 12; // offset of the question's name

// ---- A scripted DNS server -----------------------------------------------------------

struct Query {
    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t questions = 0;
    uint16_t otherCounts = 0; // answers + authorities + additionals
    std::string name;
    uint16_t type = 0;
    uint16_t qclass = 0;
    Bytes question; // name, type and class as asked
    uint16_t fromPort = 0;
    std::string device; // the interface the asking socket is bound to
};

// Where a datagram of the script leaves from.
enum class Via { Server, OtherPort, OtherAddress };

struct Datagram {
    Via via;
    Bytes bytes;
};

using Script = std::function<std::vector<Datagram>(const Query &)>;

// The interface a UDP socket of this process with that local port is bound
// to: the asking socket lives in this process, so it can be looked at.
inline std::string deviceOfLocalPort(uint16_t port)
{
    std::string device;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return "?";
    }
    while (dirent *entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (fd <= 2 || getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) {
            continue;
        }
        char name[IFNAMSIZ] = "";
        socklen_t nameLength = sizeof name;
        if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &nameLength) == 0) {
            device.assign(name, strnlen(name, nameLength));
        }
    }
    closedir(dir);
    return device;
}

// The address a server's stranger sends from: 127.0.1.x for 127.0.0.x.
inline std::string strangerOf(const std::string &address)
{
    const std::string loopback = "127.0.0.";
    return address.rfind(loopback, 0) == 0 ? "127.0.1." + address.substr(loopback.size()) : "127.0.1.1";
}

class DnsServer {
  public:
    DnsServer(const std::string &address, Script script) : script_(std::move(script))
    {
        server_ = bound(address, kPort);
        otherPort_ = bound(address, 5353);
        otherAddress_ = bound(strangerOf(address), kPort);
        if (pipe(stop_) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~DnsServer()
    {
        if (write(stop_[1], "x", 1) != 1) {
            ADD_FAILURE() << "cannot stop the DNS server";
        }
        thread_.join();
        for (int fd : {server_, otherPort_, otherAddress_, stop_[0], stop_[1]}) {
            close(fd);
        }
    }
    DnsServer(const DnsServer &) = delete;
    DnsServer &operator=(const DnsServer &) = delete;

    std::vector<Query> queries() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queries_;
    }

  private:
    static int bound(const std::string &address, uint16_t port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ADD_FAILURE() << "bind " << address << ":" << port << ": " << strerror(errno);
        }
        return fd;
    }

    static bool parse(const uint8_t *data, size_t n, Query &q)
    {
        if (n < kHeaderSize) {
            return false;
        }
        q.id = static_cast<uint16_t>(data[0] << 8 | data[1]);
        q.flags = static_cast<uint16_t>(data[2] << 8 | data[3]);
        q.questions = static_cast<uint16_t>(data[4] << 8 | data[5]);
        q.otherCounts =
            static_cast<uint16_t>((data[6] << 8 | data[7]) + (data[8] << 8 | data[9]) + (data[10] << 8 | data[11]));
        size_t pos = kHeaderSize;
        while (pos < n && data[pos] != 0) {
            const size_t label = data[pos];
            if (pos + 1 + label > n) {
                return false;
            }
            q.name += (q.name.empty() ? "" : ".") + std::string(reinterpret_cast<const char *>(data + pos + 1), label);
            pos += 1 + label;
        }
        if (pos + 5 > n) {
            return false;
        }
        q.type = static_cast<uint16_t>(data[pos + 1] << 8 | data[pos + 2]);
        q.qclass = static_cast<uint16_t>(data[pos + 3] << 8 | data[pos + 4]);
        q.question.assign(data + kHeaderSize, data + pos + 5);
        return true;
    }

    void run()
    {
        for (;;) {
            pollfd fds[2] = {{server_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
                return;
            }
            uint8_t buffer[1500];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n =
                recvfrom(server_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
            Query q;
            if (n <= 0 || !parse(buffer, static_cast<size_t>(n), q)) {
                continue;
            }
            q.fromPort = ntohs(from.sin_port);
            q.device = deviceOfLocalPort(q.fromPort);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                queries_.push_back(q);
            }
            for (const Datagram &d : script_(q)) {
                const int via = d.via == Via::Server ? server_ : d.via == Via::OtherPort ? otherPort_ : otherAddress_;
                sendto(via, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
            }
        }
    }

    Script script_;
    int server_ = -1, otherPort_ = -1, otherAddress_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Query> queries_;
};

// Scripts.
inline Script answering(const std::string &address)
{
    return [address](const Query &q) {
        return std::vector<Datagram>{
            {Via::Server, message(q.id, kReplyFlags, q.question, {addressRecord(pointer(kQuestionName), address)})}};
    };
}

inline Script silent()
{
    return [](const Query &) { return std::vector<Datagram>{}; };
}

inline Script noSuchName()
{
    return [](const Query &q) {
        return std::vector<Datagram>{{Via::Server, message(q.id, kNxDomain, q.question, {})}};
    };
}

} // namespace paneltest::dns

#endif
