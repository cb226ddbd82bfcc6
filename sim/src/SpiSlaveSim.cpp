/*
 * Plays the slave of an SPI link, and the GPIO lines beside it, for a driver in the same process.
 * A transfer made through ioctl() crosses a socket pair to the slave's thread, which stores the
 * bytes and answers with as many. Line edges seen by set() become queued events, and an eventfd
 * wakes the thread for them. When chip select rises, the thread cuts the stored bytes into frames,
 * prepares the reply and raises the request line if it has something to send. mutex_ guards the
 * state both sides use; interrupt handlers run only after it is released, because they may call
 * back into the line methods, which lock it.
 */
#include "SpiSlaveSim.h"

#include "Framer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

// The frame's layout is radiod's own (Framer.h); the CRC is computed here
// anew, so that a wrong one on either side shows.
constexpr uint8_t kStx = FRAMER_STX;
constexpr uint8_t kEtx = FRAMER_ETX;
constexpr size_t kOverhead = FRAMER_OVERHEAD;
// Bounds a single transfer as well as a frame, and sizes the stack buffers on both ends of the
// socket pair.
constexpr size_t kFrameMax = FRAMER_FRAME_MAX;

// CRC-16/UMTS (polynomial 0x8005, initial 0, no reflection), bit by bit.
uint16_t crc16Umts(const uint8_t *data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        // Each byte enters at the top, so the highest bit is divided out first. A lone 0x01 gives
        // 0x0100, seven shifts make it 0x8000, and the eighth shifts that bit out and leaves
        // 0x8005.
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        }
    }
    return crc;
}

} // namespace

std::vector<uint8_t> SpiSlaveSim::frame(uint8_t type, const std::vector<uint8_t> &header,
                                        const std::vector<uint8_t> &payload)
{
    // The length counts the whole frame: 1 + 2 + 1 + 4 bytes before the payload and 2 + 1 after
    // it, so kOverhead has to be 11 to match. A payload of 300 bytes gives 311, sent as 0x01 0x37.
    const size_t n = kOverhead + payload.size();
    std::vector<uint8_t> f{kStx, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), type};
    // A short header is filled up with zeros; bytes past the fourth are ignored.
    for (size_t i = 0; i < 4; ++i) {
        f.push_back(i < header.size() ? header[i] : 0);
    }
    f.insert(f.end(), payload.begin(), payload.end());
    // The CRC covers everything from STX to the last payload byte, so it is taken before the
    // trailer is appended.
    const uint16_t crc = crc16Umts(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(kEtx);
    return f;
}

SpiSlaveSim::SpiSlaveSim()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error(std::string("SpiSlaveSim: socketpair: ") + std::strerror(errno));
    }
    masterEnd_ = ends[0];
    slaveEnd_ = ends[1];
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        throw std::runtime_error(std::string("SpiSlaveSim: eventfd: ") + std::strerror(errno));
    }
    levels_[board::kRadioSpiChipSelectLine] = 1;
    levels_[board::kRadioSpiSlaveReadyLine] = 1; // not ready until the slave has started
    // The thread polls both descriptors, so they exist before it starts; the board gets this
    // object last, when there is a thread to answer transfers.
    thread_ = std::thread([this] { run(); });
    previousPorts_ = board::setSpiPorts(this);
    previousLines_ = board::setGpioLines(this);
}

SpiSlaveSim::~SpiSlaveSim()
{
    // Taken down in reverse: first the board stops routing calls here, then the thread ends, and
    // only then are the descriptors it polls closed.
    board::setSpiPorts(previousPorts_);
    board::setGpioLines(previousLines_);
    post(Event::Stop);
    thread_.join();
    ::close(masterEnd_);
    ::close(slaveEnd_);
    ::close(wake_);
}

void SpiSlaveSim::scriptReplies(std::vector<Reply> replies)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces whatever is left of an earlier script.
    replies_.assign(replies.begin(), replies.end());
}

void SpiSlaveSim::request(std::vector<uint8_t> bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(bytes));
    }
    // The slave's thread decides when the line may rise; the poke makes it look even if no
    // transfer is under way.
    post(Event::Poke);
}

void SpiSlaveSim::setSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Posts no event: a request held back during silence goes out at the next request() or closed
    // window, and a ready signal suppressed meanwhile is not made up for.
    silent_ = silent;
}

void SpiSlaveSim::setTransfersFail(bool fail)
{
    std::lock_guard<std::mutex> lock(mutex_);
    transfersFail_ = fail;
}

void SpiSlaveSim::setSpeedLimitHz(uint32_t hz)
{
    std::lock_guard<std::mutex> lock(mutex_);
    speedLimitHz_ = hz;
}

std::vector<std::vector<uint8_t>> SpiSlaveSim::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool SpiSlaveSim::waitReceived(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts all frames since construction, as received_ is never emptied, so a test waits for a
    // running total.
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

std::chrono::milliseconds SpiSlaveSim::lastResetPulse() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastResetPulse_;
}

int SpiSlaveSim::resetReleases() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resetReleases_;
}

uint32_t SpiSlaveSim::mode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

uint8_t SpiSlaveSim::bitsPerWord() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bits_;
}

// ---- the board's SPI ports ---------------------------------------------------------------

std::string SpiSlaveSim::devicePath(uint32_t port)
{
    return port == board::kRadioSpiPort ? kDevicePath : "";
}

int SpiSlaveSim::open(const std::string &path)
{
    if (path != kDevicePath) {
        errno = ENOENT;
        return -1;
    }
    // A duplicate lets the driver close its descriptor while masterEnd_ stays open for the next
    // open().
    return fcntl(masterEnd_, F_DUPFD_CLOEXEC, 0);
}

int SpiSlaveSim::ioctl(int fd, unsigned long request, void *argument)
{
    if (request == SPI_IOC_MESSAGE(1)) {
        const auto *message = static_cast<const struct spi_ioc_transfer *>(argument);
        const uint32_t length = message->len;
        bool fail = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Copied so that the lock is free during the exchange below: the slave's thread needs
            // it to answer, and holding it across recv() would block both for good.
            fail = transfersFail_;
        }
        if (fail) {
            errno = EIO;
            return -1;
        }
        // A transfer of no bytes would get no answer from serveTransfer() and leave recv()
        // waiting.
        if (length == 0 || length > kFrameMax) {
            errno = EINVAL;
            return -1;
        }
        const auto *transmit = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(message->tx_buf));
        auto *receive = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(message->rx_buf));
        if (send(fd, transmit, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
            return -1;
        }
        uint8_t answer[kFrameMax];
        // The sockets keep record boundaries, so one receive yields the answer to exactly one
        // transfer.
        const ssize_t got = recv(fd, answer, sizeof answer, 0);
        if (got != static_cast<ssize_t>(length)) {
            errno = EIO;
            return -1;
        }
        std::memcpy(receive, answer, length);
        return static_cast<int>(length);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (request == SPI_IOC_WR_MODE32) {
        mode_ = *static_cast<uint32_t *>(argument);
    } else if (request == SPI_IOC_WR_BITS_PER_WORD) {
        bits_ = *static_cast<uint8_t *>(argument);
    } else if (request == SPI_IOC_WR_MAX_SPEED_HZ) {
        // Kept as set; the limit applies only on reading back. With 10 MHz set and a limit of 5
        // MHz the driver reads 5 MHz, and 10 MHz again once the limit is 0.
        speedHz_ = *static_cast<uint32_t *>(argument);
    } else if (request == SPI_IOC_RD_MAX_SPEED_HZ) {
        *static_cast<uint32_t *>(argument) = speedLimitHz_ != 0 && speedHz_ > speedLimitHz_ ? speedLimitHz_ : speedHz_;
    } else {
        errno = ENOTTY;
        return -1;
    }
    return 0;
}

int SpiSlaveSim::close(int fd)
{
    // The qualifier matters: a plain close(fd) here would call this method again.
    return ::close(fd);
}

// ---- the board's GPIO lines ------------------------------------------------------------

void SpiSlaveSim::set(uint32_t line, int level)
{
    Event event = Event::Poke;
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a change of level counts as an edge. A line not set before reads as 0, so the first
        // high on the reset line starts a pulse.
        const int was = levels_[line];
        levels_[line] = level;
        if (line == board::kRadioSpiResetLine && level && !was) {
            resetRaised_ = std::chrono::steady_clock::now();
            levels_[board::kRadioSpiSlaveReadyLine] = 1; // held in reset
        } else if (line == board::kRadioSpiResetLine && !level && was) {
            lastResetPulse_ =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - resetRaised_);
            ++resetReleases_;
            event = Event::ResetReleased;
            // Chip select is active low, so its rise, handled next, ends a window.
            notify = true;
        } else if (line == board::kRadioSpiChipSelectLine && level && !was) {
            event = Event::WindowClosed;
            notify = true;
        }
    }
    // post() takes the mutex itself, so it is called after the block has released it.
    if (notify) {
        post(event);
    }
}

int SpiSlaveSim::get(uint32_t line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_[line];
}

int SpiSlaveSim::registerInterrupt(uint32_t line, void (*handler)(void))
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Registering enables the line and forgets an interrupt kept from before.
    interrupts_[line] = Interrupt{handler, true, false};
    return 0;
}

void SpiSlaveSim::enableInterrupt(uint32_t line, bool enabled)
{
    void (*deliver)(void) = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Interrupt &it = interrupts_[line];
        it.enabled = enabled;
        // The latch is one flag: several edges while disabled give a single call, made on the
        // enabling thread.
        if (enabled && it.pending) {
            it.pending = false;
            deliver = it.handler;
        }
    }
    if (deliver != nullptr) {
        deliver();
    }
}

// ---- the slave's thread ------------------------------------------------------------------

void SpiSlaveSim::post(Event event)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Queued before the wake-up is written; the other way round, the thread could find the
        // queue empty and sleep with the event still in it.
        events_.push_back(event);
    }
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
}

void SpiSlaveSim::run()
{
    for (;;) {
        struct pollfd fds[2] = {{slaveEnd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            serveTransfer();
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(wake_, &count, sizeof count);
            // One read of the eventfd takes the sum of several posts, so the queue is drained
            // until empty rather than once per wake-up.
            for (;;) {
                Event event;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (events_.empty()) {
                        break;
                    }
                    event = events_.front();
                    events_.pop_front();
                    if (event == Event::ResetReleased && !silent_) {
                        levels_[board::kRadioSpiSlaveReadyLine] = 0;
                        fire(board::kRadioSpiSlaveReadyLine);
                    } else if (event == Event::WindowClosed) {
                        closeWindow();
                    } else if (event == Event::Poke) {
                        raiseRequestIfIdle();
                    }
                }
                if (event == Event::Stop) {
                    return;
                }
                // Handlers run on this thread with the mutex free. They must not make a transfer
                // themselves: ioctl() would wait for an answer that only this thread gives.
                deliverFired();
            }
        }
    }
}

void SpiSlaveSim::serveTransfer()
{
    uint8_t in[kFrameMax];
    const ssize_t n = recv(slaveEnd_, in, sizeof in, 0);
    if (n <= 0) {
        return;
    }
    uint8_t out[kFrameMax] = {};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the answer is sent, so window_ is complete by the time the driver's
        // ioctl() returns and it can raise chip select.
        window_.insert(window_.end(), in, in + n);
        // Each clocked byte uses up one of out_. With an 11-byte ack waiting, a transfer of 4 gets
        // its first 4 bytes and one of 10 gets the other 7, then three zeros.
        for (ssize_t i = 0; i < n && !out_.empty(); ++i) {
            out[i] = out_.front();
            out_.pop_front();
        }
    }
    (void)send(slaveEnd_, out, static_cast<size_t>(n), MSG_NOSIGNAL);
}

void SpiSlaveSim::closeWindow()
{
    // Must precede takeFrame(), which fills out_ for the next window.
    out_.clear(); // what the master did not read of this window is gone
    partial_.insert(partial_.end(), window_.begin(), window_.end());
    window_.clear();
    for (;;) {
        size_t start = 0;
        while (start < partial_.size() && partial_[start] != kStx) {
            ++start; // a read's zeros, or noise
        }
        partial_.erase(partial_.begin(), partial_.begin() + static_cast<long>(start));
        // STX and both length bytes are needed before the size is known; a shorter rest stays for
        // the next window.
        if (partial_.size() < 3) {
            break;
        }
        const size_t n = static_cast<size_t>(partial_[1] << 8 | partial_[2]);
        // An impossible length means this STX was no frame start: only that byte is dropped and
        // the search goes on behind it. The lower bound also ensures that takeFrame() finds a type
        // byte.
        if (n < kOverhead || n > kFrameMax) {
            partial_.erase(partial_.begin());
            continue;
        }
        if (partial_.size() < n) {
            break;
        }
        // Cut by length alone; the CRC and end byte are recorded as they came.
        const std::vector<uint8_t> f(partial_.begin(), partial_.begin() + static_cast<long>(n));
        partial_.erase(partial_.begin(), partial_.begin() + static_cast<long>(n));
        takeFrame(f);
    }
    raiseRequestIfIdle();
    if (!silent_) {
        fire(board::kRadioSpiSlaveReadyLine); // the window was taken
    }
}

void SpiSlaveSim::takeFrame(const std::vector<uint8_t> &f)
{
    received_.push_back(f);
    // The mutex is still held, so a waiter returns only after the reply to this frame has been
    // queued.
    changed_.notify_all();
    const uint8_t type = f[3];
    if (type == FRAMER_TYPE_READ) {
        // A read without a raised request finds nothing and clocks out zeros.
        if (requestInFlight_ && !pending_.empty()) {
            out_.insert(out_.end(), pending_.front().begin(), pending_.front().end());
            pending_.pop_front();
        }
        levels_[board::kRadioSpiSlaveRequestLine] = 0;
    } else if (type == FRAMER_TYPE_ACK || type == FRAMER_TYPE_NACK) {
        // Either answer ends the request. The frame left pending_ when it was read, so a nack does
        // not send it again.
        requestInFlight_ = false;
    } else {
        Reply reply{SpiSlaveSim::frame(FRAMER_TYPE_ACK, {}, {}), {}};
        if (!replies_.empty()) {
            reply = replies_.front();
            replies_.pop_front();
        }
        out_.insert(out_.end(), reply.answer.begin(), reply.answer.end());
        pending_.insert(pending_.end(), reply.then.begin(), reply.then.end());
    }
}

// Keeps one request open at a time. After a reply with two frames to follow, the line stays low
// until the window that reads the answer has closed; the first frame's request then rises, and the
// second waits for the master's ack or nack of the first.
void SpiSlaveSim::raiseRequestIfIdle()
{
    if (requestInFlight_ || !out_.empty() || pending_.empty() || silent_) {
        return;
    }
    requestInFlight_ = true;
    levels_[board::kRadioSpiSlaveRequestLine] = 1;
    fire(board::kRadioSpiSlaveRequestLine);
}

void SpiSlaveSim::fire(uint32_t line)
{
    auto it = interrupts_.find(line);
    if (it == interrupts_.end() || it->second.handler == nullptr) {
        return;
    }
    if (it->second.enabled) {
        fired_.push_back(it->second.handler);
    } else {
        it->second.pending = true;
    }
}

void SpiSlaveSim::deliverFired()
{
    std::vector<void (*)(void)> handlers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping empties the list under the lock, so a handler is called once for each time it
        // was fired.
        handlers.swap(fired_);
    }
    for (void (*handler)(void) : handlers) {
        handler();
    }
}

} // namespace sim
