#include "BrokerStandIn.h"

#include "TestUtil.h"
#include "boardenv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace paneltest {

namespace {

constexpr int kFirstUnprivileged = 1024;

sockaddr_in loopbackAt(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The first port the kernel gives to automatic binds.
int firstAutomaticPort()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return in >> low ? low : kFirstUnprivileged;
}

// A whole MQTT packet: its fixed header (type, remaining length) and body.
bool wholePacket(const std::vector<uint8_t> &in)
{
    size_t length = 0;
    size_t scale = 1;
    for (size_t i = 1; i < in.size() && i <= 4; ++i) {
        length += (in[i] & 0x7fu) * scale;
        scale *= 128;
        if ((in[i] & 0x80u) == 0) {
            return in.size() >= i + 1 + length;
        }
    }
    return false;
}

} // namespace

int handOverPort()
{
    const int automatic = firstAutomaticPort();
    // Too few below the range to pick from at random without meeting
    // another run's pick.
    if (automatic - kFirstUnprivileged < 1000) {
        return freeLoopbackPort();
    }
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> below(kFirstUnprivileged, automatic - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = below(pick);
        if (port == BOARDENV_DEFAULT_BROKER_PORT) {
            continue;
        }
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        const sockaddr_in a = loopbackAt(port);
        const bool free = bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        if (free) {
            return port;
        }
    }
    throw std::runtime_error("no free loopback port below the automatic ones");
}

std::unique_ptr<MosquittoBroker> brokerOnPort(int port)
{
    return std::make_unique<MosquittoBroker>(false, "listener " + std::to_string(port) + " 127.0.0.1");
}

BrokerStandIn::BrokerStandIn(Mode mode, int port, uint8_t connackCode) : mode_(mode), code_(connackCode)
{
    port_ = port > 0 ? port : handOverPort();
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    const sockaddr_in a = loopbackAt(port_);
    int pipeFds[2] = {-1, -1};
    // Reused: an earlier listener's connections may linger (TIME_WAIT), and
    // the sockets it takes (which inherit it) then do not keep the real
    // broker from binding the port while they are still held.
    if (listenFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listenFd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 || listen(listenFd_, 64) != 0 ||
        pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const std::string error = std::strerror(errno);
        if (listenFd_ >= 0) {
            close(listenFd_);
        }
        throw std::runtime_error("BrokerStandIn: cannot listen on 127.0.0.1:" + std::to_string(port_) + ": " + error);
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    thread_ = std::thread([this] { run(); });
}

BrokerStandIn::~BrokerStandIn()
{
    stop();
    for (const Peer &p : peers_) {
        close(p.fd);
    }
    for (int fd : {listenFd_, wakeRead_, wakeWrite_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

size_t BrokerStandIn::connections() const
{
    std::lock_guard<std::mutex> lock(m_);
    return connections_;
}

size_t BrokerStandIn::refusals() const
{
    std::lock_guard<std::mutex> lock(m_);
    return refusals_;
}

bool BrokerStandIn::waitForConnections(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= n; });
}

bool BrokerStandIn::waitForRefusals(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, timeout, [&] { return refusals_ >= n; });
}

std::unique_ptr<MosquittoBroker> BrokerStandIn::replaceWithBroker()
{
    stop();
    close(listenFd_);
    listenFd_ = -1;
    std::unique_ptr<MosquittoBroker> broker = brokerOnPort(port_);
    for (const Peer &p : peers_) {
        close(p.fd);
    }
    peers_.clear();
    return broker;
}

void BrokerStandIn::stop()
{
    if (thread_.joinable()) {
        const char byte = 0;
        if (write(wakeWrite_, &byte, 1) < 0) {
            // A full pipe already holds a wake-up.
        }
        thread_.join();
    }
}

void BrokerStandIn::run()
{
    for (;;) {
        std::vector<pollfd> waitFor{{wakeRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        // Held sockets are not read: a silent broker reads nothing either.
        if (mode_ == Mode::Refuse) {
            for (const Peer &p : peers_) {
                waitFor.push_back({p.fd, POLLIN, 0});
            }
        }
        if (poll(waitFor.data(), waitFor.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (waitFor[0].revents != 0) {
            return;
        }
        if ((waitFor[1].revents & POLLIN) != 0) {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                peers_.push_back({fd, {}, false});
                std::lock_guard<std::mutex> lock(m_);
                ++connections_;
                changed_.notify_all();
            }
        }
        // Those polled, in the order of peers_ before any accept above.
        for (size_t i = 2; i < waitFor.size(); ++i) {
            if (waitFor[i].revents != 0) {
                serve(waitFor[i].fd);
            }
        }
    }
}

// Reads what a refused client sent: its CONNECT is answered once whole, and
// its socket closed once the client closed its end.
void BrokerStandIn::serve(int fd)
{
    auto it = std::find_if(peers_.begin(), peers_.end(), [fd](const Peer &p) { return p.fd == fd; });
    if (it == peers_.end()) {
        return;
    }
    uint8_t bytes[512];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        close(fd);
        peers_.erase(it);
        return;
    }
    if (it->answered) {
        return;
    }
    it->in.insert(it->in.end(), bytes, bytes + n);
    if (!wholePacket(it->in)) {
        return;
    }
    // CONNACK: no session present, the refusal's code.
    const uint8_t connack[4] = {0x20, 0x02, 0x00, code_};
    if (send(fd, connack, sizeof connack, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof connack)) {
        it->answered = true;
        std::lock_guard<std::mutex> lock(m_);
        ++refusals_;
        changed_.notify_all();
    }
}

} // namespace paneltest
