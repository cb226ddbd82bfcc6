// The service tool's end of the service UART.
#include "ServicePortSim.h"

#include "BoardPlace.h"
#include "PtyLink.h"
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

// The slave end stays open here too, because on Linux reading a master whose slave has no opener
// fails. The thread starts last, as it reads from master_.
ServicePortSim::ServicePortSim(const std::string &uartPath)
{
    const PtyLink link = openLinkedPty(uartPath, "service port");
    master_ = link.master;
    slave_ = link.slave;
    slaveName_ = link.slaveName;
    linkPath_ = link.linkPath;
    thread_ = std::thread([this] { run(); });
}

// The thread is joined before the descriptors are closed, so run() does not poll a closed one. It
// sees the flag after its current wait, at most about 50 ms.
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

// Collects what the board sends until stop_ is set. The lock is not held during the poll and the
// read, so callers can look at received_ meanwhile. The buffer grows until clear().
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

// Goes on after a partial write from the first byte not yet taken. When the port is full it waits
// up to 50 ms for room and tries again. On false, part of the bytes may already have gone out.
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

// Puts 0xAF before the text and CR LF after it, the three extra bytes reserved below: "ab" goes
// out as AF 61 62 0D 0A.
bool ServicePortSim::writeLine(const std::string &text)
{
    // Built with reserve and push_back: GCC 12 at -O2 warns falsely on an
    // insert into a vector made from a brace list.
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() + 3);
    bytes.push_back(0xAF);
    for (const char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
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

// The predicate gets everything received since the last clear(), and runs with the mutex held. It
// must not call received(), frames() or clear(), which lock it again; framesOf() takes no lock and
// can be used.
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
    // The shortest frame has 12 bytes: a length of 1 plus the 11 bytes that the length does not
    // count.
    while (at + 12 <= bytes.size()) {
        if (bytes[at] != 0x7E) {
            ++at;
            continue;
        }
        const size_t length = static_cast<size_t>(bytes[at + 1]) << 8 | bytes[at + 2];
        const size_t total = length + 11;
        // Marks and length have to fit; the sum is not compared. On a mismatch the search moves on
        // by one byte, so a stray 0x7E does not hide a frame behind it. A frame still incomplete
        // at the end is left out until more bytes are in.
        if (length < 1 || at + total > bytes.size() || bytes[at + total - 1] != 0x7B) {
            ++at;
            continue;
        }
        out.emplace_back(bytes.begin() + at, bytes.begin() + at + total);
        at += total;
    }
    return out;
}

// The length field counts the command and the payload, so two payload bytes give length 3 and a
// frame of 14 bytes. It has 16 bits, so the payload must not exceed 65534 bytes.
std::vector<uint8_t> toolFrame(uint8_t flags, uint16_t sequence, uint8_t protocol, uint8_t command,
                               const std::vector<uint8_t> &payload)
{
    const uint8_t head[] = {0x7E,
                            static_cast<uint8_t>((payload.size() + 1) >> 8),
                            static_cast<uint8_t>(payload.size() + 1),
                            flags,
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence),
                            static_cast<uint8_t>(0x10 + protocol),
                            0x0A,
                            command};
    std::vector<uint8_t> frame;
    frame.reserve(sizeof head + payload.size() + 3);
    frame.assign(head, head + sizeof head);
    for (const uint8_t b : payload) {
        frame.push_back(b);
    }
    // The sum starts at 0xFFFF, leaves out the leading 0x7E and keeps its low 16 bits. Flags 0,
    // sequence 1, protocol 0, command 5 and no payload add up to 0x21, giving 0x10020 and the
    // bytes 00 20.
    uint32_t sum = 0xFFFF;
    for (size_t i = 1; i < frame.size(); ++i) {
        sum += frame[i];
    }
    frame.push_back(static_cast<uint8_t>(sum >> 8));
    frame.push_back(static_cast<uint8_t>(sum));
    frame.push_back(0x7B);
    return frame;
}

bool installSerialdPlugins(const std::string &maintenanceFolder, const std::string &benchLibrary, std::string *error)
{
    const std::string lib = boardenv::path("/customapps/lib");
    if (!boardenv::makeFolders(lib, 0755)) {
        if (error != nullptr) {
            *error = "mkdir " + lib + ": " + std::strerror(errno);
        }
        return false;
    }
    const std::string libraries = boardenv::path(kBoardLibraryFolder);
    bool done = placeBoardFile(benchLibrary, lib + "/libbenchcmd.so", libraries, error);
    for (const char *label : {"cp", "ip", "rbp", "ap", "udp", "mp", "afp"}) {
        const std::string name = std::string("libmaint_") + label + ".so";
        // The call stands before "&& done" so that the remaining files are still placed after one
        // has failed; the other way round would skip them.
        done = placeBoardFile(maintenanceFolder + "/" + name, lib + "/" + name, libraries, error) && done;
    }
    return done;
}

} // namespace sim
