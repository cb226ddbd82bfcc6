// The service tool's end of the service UART.
#include "ServicePortSim.h"

#include "boardenv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace sim {

ServicePortSim::ServicePortSim(const std::string &uartPath)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error("service port: no pseudo-terminal");
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        throw std::runtime_error("service port: no slave name");
    }
    slaveName_ = name;
    // Held open, so the master never reads a hang-up while the panel is not
    // running; raw from the start.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios tty {};
    if (slave_ < 0 || tcgetattr(slave_, &tty) != 0) {
        throw std::runtime_error("service port: slave cannot be opened");
    }
    cfmakeraw(&tty);
    tcsetattr(slave_, TCSANOW, &tty);
    linkPath_ = boardenv::path(uartPath);
    boardenv::makeFolders(linkPath_.substr(0, linkPath_.rfind('/')), 0755);
    unlink(linkPath_.c_str());
    if (symlink(name, linkPath_.c_str()) != 0) {
        throw std::runtime_error("service port: cannot link " + linkPath_ + ": " + std::strerror(errno));
    }
    thread_ = std::thread([this] { run(); });
}

ServicePortSim::~ServicePortSim()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    thread_.join();
    unlink(linkPath_.c_str());
    close(slave_);
    close(master_);
}

void ServicePortSim::run()
{
    uint8_t buffer[1024];
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) {
                return;
            }
        }
        struct pollfd in {
            master_, POLLIN, 0
        };
        if (poll(&in, 1, 50) <= 0) {
            continue;
        }
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.insert(received_.end(), buffer, buffer + n);
            changed_.notify_all();
        }
    }
}

bool ServicePortSim::write(const std::vector<uint8_t> &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + at, bytes.size() - at);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                struct pollfd out {
                    master_, POLLOUT, 0
                };
                poll(&out, 1, 50);
                continue;
            }
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

bool ServicePortSim::writeLine(const std::string &text)
{
    std::vector<uint8_t> bytes{0xAF};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
    return write(bytes);
}

std::vector<uint8_t> ServicePortSim::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void ServicePortSim::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

bool ServicePortSim::waitFor(const std::function<bool(const std::vector<uint8_t> &)> &pred,
                             std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred(received_); });
}

std::vector<std::vector<uint8_t>> ServicePortSim::frames() const
{
    return framesOf(received());
}

std::vector<std::vector<uint8_t>> ServicePortSim::framesOf(const std::vector<uint8_t> &bytes)
{
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    while (at + 12 <= bytes.size()) {
        if (bytes[at] != 0x7E) {
            ++at;
            continue;
        }
        const size_t length = static_cast<size_t>(bytes[at + 1]) << 8 | bytes[at + 2];
        const size_t total = length + 11;
        if (length < 1 || at + total > bytes.size() || bytes[at + total - 1] != 0x7B) {
            ++at;
            continue;
        }
        out.emplace_back(bytes.begin() + at, bytes.begin() + at + total);
        at += total;
    }
    return out;
}

std::vector<uint8_t> toolFrame(uint8_t flags, uint16_t sequence, uint8_t protocol, uint8_t command,
                               const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> frame{0x7E,
                               static_cast<uint8_t>((payload.size() + 1) >> 8),
                               static_cast<uint8_t>(payload.size() + 1),
                               flags,
                               static_cast<uint8_t>(sequence >> 8),
                               static_cast<uint8_t>(sequence),
                               static_cast<uint8_t>(0x10 + protocol),
                               0x0A,
                               command};
    frame.insert(frame.end(), payload.begin(), payload.end());
    uint32_t sum = 0xFFFF;
    for (size_t i = 1; i < frame.size(); ++i) {
        sum += frame[i];
    }
    frame.push_back(static_cast<uint8_t>(sum >> 8));
    frame.push_back(static_cast<uint8_t>(sum));
    frame.push_back(0x7B);
    return frame;
}

} // namespace sim
