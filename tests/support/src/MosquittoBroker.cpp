#include "MosquittoBroker.h"

#include "TestUtil.h"
#include "Unprivileged.h"
#include "boardenv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace paneltest {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr auto kStartLimit = std::chrono::seconds(30); // generous: a busy machine
constexpr auto kStopLimit = std::chrono::seconds(15);
// A SIGTERM that comes before the broker's loop runs is lost to it (it runs
// on): another follows at this pace until it ends, within kStopLimit.
constexpr auto kTermAgain = std::chrono::milliseconds(500);
constexpr int kBoardPort = 1883;
// The client of the broker's own socket that asks whether it answers; its
// lines are no part of log().
constexpr char kProbeId[] = "panel-broker-probe";
// That socket's name in the broker's folder, where the broker runs: it binds
// the name there, so no length of the temporary folder's path is too long for
// a socket address (the probe connects through the folder: connectSocket).
constexpr char kSocketName[] = "broker.sock";

// An MQTT 3.1.1 CONNECT with a clean session and no keep-alive.
std::string connectPacket()
{
    const std::string id = kProbeId;
    std::string body = std::string("\0\4MQTT\4\2\0\0", 10);
    body += static_cast<char>(id.size() >> 8);
    body += static_cast<char>(id.size() & 0xff);
    body += id;
    return std::string(1, '\x10') + static_cast<char>(body.size()) + body;
}

sockaddr_in loopback(const std::string &host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

} // namespace

int freeLoopbackPort()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        sockaddr_in a = loopback("127.0.0.1", 0);
        socklen_t len = sizeof a;
        int port = -1;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
        }
        close(fd);
        if (port > 0 && port != kBoardPort) {
            return port;
        }
    }
    throw std::runtime_error("no free loopback port");
}

bool acceptsConnections(const std::string &host, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in a = loopback(host, port);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

MosquittoBroker::MosquittoBroker(bool setEnvironment) : MosquittoBroker(setEnvironment, std::string()) {}

MosquittoBroker::MosquittoBroker(bool setEnvironment, const std::string &listenerLines, BrokerStore store)
    : listenerLines_(listenerLines)
{
    const std::string pattern = (fs::temp_directory_path() / "panel-broker-XXXXXX").string();
    std::string templ = pattern;
    if (!mkdtemp(&templ[0])) {
        throw std::runtime_error("MosquittoBroker: cannot create a temporary folder: mkdtemp " + pattern + ": " +
                                 strerror(errno));
    }
    dir_ = templ;
    storeDir_ = dir_;
    if (store == BrokerStore::Memory) {
        // A fresh name (0700): nothing another user made or linked there first.
        const std::string pattern = "/dev/shm/panel-broker-store-XXXXXX";
        std::string memory = pattern;
        if (!mkdtemp(&memory[0])) {
            const std::string error = strerror(errno);
            std::error_code ec;
            fs::remove_all(dir_, ec);
            throw std::runtime_error("MosquittoBroker: cannot create a store folder in /dev/shm: mkdtemp " + pattern +
                                     ": " + error);
        }
        storeDir_ = memory;
    }
    configPath_ = dir_ + "/mosquitto.conf";
    logPath_ = dir_ + "/mosquitto.log";
    socketPath_ = dir_ + "/" + kSocketName;
    // Another process may take the free port before the broker binds it: then
    // the broker exits at once and another port is tried.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        port_ = freeLoopbackPort();
        writeConfig();
        started = launch();
    }
    if (!started) {
        std::string text = log();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::remove_all(storeDir_, ec);
        throw std::runtime_error("MosquittoBroker: the broker did not start: " + text);
    }
    removal_ = std::make_unique<ExitCleanup>([this] {
        stop();
        removeTree(dir_);
        removeTree(storeDir_);
    });
    if (setEnvironment) {
        env_ = std::make_unique<ScopedEnv>(
            ScopedEnv::Values{{BOARDENV_BROKER_HOST_VAR, host_}, {BOARDENV_BROKER_PORT_VAR, std::to_string(port_)}});
    }
}

MosquittoBroker::~MosquittoBroker()
{
    removal_.reset(); // stops the broker and removes its folder
    env_.reset();
}

void MosquittoBroker::writeConfig()
{
    std::ofstream c(configPath_, std::ios::trunc);
    c << "listener " << port_ << " " << host_ << "\n"
      << listenerLines_
      << (listenerLines_.empty() || listenerLines_.back() == '\n' ? "" : "\n")
      // Its own socket in its own folder, plain whatever the port takes: it
      // answers there once its loop runs (answersAsBroker).
      << "listener 0 " << kSocketName << "\n"
      << "allow_anonymous true\n"
      // Sessions and their queued records survive a restart of the broker,
      // as on the board: a record published in the gap reaches a subscriber
      // that is not back yet.
      << "persistence true\n"
      << "persistence_location " << storeDir_
      << "/\n"
      // Stay root: dropping privileges would also drop the parent-death signal.
      << "user root\n"
      << "log_dest stderr\n"
      << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
      << "log_type subscribe\nlog_type unsubscribe\n"
      << "connection_messages true\n"
      // Tests burst thousands of QoS 1 messages at one subscriber.
      << "max_queued_messages 1000000\n"
      << "set_tcp_nodelay true\n";
}

bool MosquittoBroker::answersAsBroker(std::chrono::steady_clock::time_point deadline) const
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const std::string hello = connectPacket();
    bool answered = false;
    if (boardenv::connectSocket(fd, socketPath_.c_str()) == 0 &&
        send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) {
        // CONNACK: 0x20, length 2, flags, return code 0. A broker that has
        // bound its socket but not yet run its loop answers once it runs.
        unsigned char reply[4];
        size_t got = 0;
        while (got < sizeof reply && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(kPoll.count()));
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (ready > 0) {
                // 0 also when the broker ended: its end closes the socket.
                const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<size_t>(n);
            }
        }
        answered = got == sizeof reply && reply[0] == 0x20 && reply[1] == 2 && reply[3] == 0;
        if (answered) {
            const char disconnect[2] = {'\xe0', 0};
            send(fd, disconnect, sizeof disconnect, MSG_NOSIGNAL);
        }
    }
    close(fd);
    return answered;
}

bool MosquittoBroker::launch()
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // A server every local user reaches holds none of the test
        // program's capabilities.
        if (dropEveryCapabilityBeforeExec() != 0) {
            _exit(126);
        }
        // The broker must not outlive a crashed test.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Its socket's name is taken in its folder (kSocketName).
        if (logFd < 0 || nullFd < 0 || chdir(dir_.c_str()) != 0) {
            _exit(127);
        }
        dup2(nullFd, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        execl(kBrokerPath, "mosquitto", "-c", configPath_.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    pid_ = pid;
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        // Ours is up once it answers as a broker on its own socket, which
        // no other run's broker has: it has bound the port too (else it
        // exits), and its loop runs, so a SIGTERM from now on stops it. A
        // port that takes a connection says neither.
        if (answersAsBroker(deadline)) {
            return true;
        }
        std::this_thread::sleep_for(kPoll);
    }
    stop();
    return false;
}

void MosquittoBroker::start()
{
    if (running()) {
        return;
    }
    // The old listening socket may linger a moment: retry the same port.
    if (!waitUntil([this] { return launch(); }, kStartLimit, std::chrono::milliseconds(50))) {
        throw std::runtime_error("MosquittoBroker: restart on port " + std::to_string(port_) + " failed: " + log());
    }
}

bool MosquittoBroker::stop()
{
    if (pid_ <= 0) {
        return true;
    }
    int status = 0;
    bool reapedOne = false;
    auto reaped = [&] {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        reapedOne = r == pid_;
        return reapedOne || (r < 0 && errno != EINTR);
    };
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ::kill(pid_, SIGTERM);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ended = waitUntil(reaped,
                          std::max(std::chrono::milliseconds(0), std::min<std::chrono::milliseconds>(kTermAgain, left)),
                          kPoll);
    }
    if (!ended) {
        ::kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    // Its own end: the store saved, its socket removed.
    return ended && reapedOne && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void MosquittoBroker::kill()
{
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string MosquittoBroker::log() const
{
    // Without the lines of the starts' own client (its connection, its end).
    std::istringstream in(readFile(logPath_));
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.find(kSocketName) == std::string::npos && line.find(kProbeId) == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}

bool MosquittoBroker::waitForLog(const std::string &text, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return log().find(text) != std::string::npos; }, timeout, kPoll);
}

int MosquittoBroker::countInLog(const std::string &text) const
{
    if (text.empty()) {
        return 0;
    }
    std::string l = log();
    int n = 0;
    for (size_t pos = l.find(text); pos != std::string::npos; pos = l.find(text, pos + text.size())) {
        ++n;
    }
    return n;
}

std::map<std::string, std::string> MosquittoBroker::environment() const
{
    return {{BOARDENV_BROKER_HOST_VAR, host_}, {BOARDENV_BROKER_PORT_VAR, std::to_string(port_)}};
}

} // namespace paneltest
