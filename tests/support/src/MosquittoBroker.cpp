#include "MosquittoBroker.h"

#include "TestUtil.h"
#include "boardenv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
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
constexpr int kBoardPort = 1883;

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
      << listenerLines_ << (listenerLines_.empty() || listenerLines_.back() == '\n' ? "" : "\n")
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

bool MosquittoBroker::launch()
{
    // The log is kept across restarts: this start's line is one more.
    const int runningBefore = countInLog(" running");
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // The broker must not outlive a crashed test.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (logFd < 0 || nullFd < 0) {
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
        // Ours is up once it says so: a connection alone could reach another
        // run's broker that took the port first (ours then exits).
        if (countInLog(" running") > runningBefore && acceptsConnections(host_, port_)) {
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

void MosquittoBroker::stop()
{
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    auto reaped = [&] {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        return r == pid_ || (r < 0 && errno != EINTR);
    };
    if (!waitUntil(reaped, kStopLimit, kPoll)) {
        ::kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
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
    return readFile(logPath_);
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
