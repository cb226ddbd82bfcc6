// The radio chip of the simulated board, on a pseudo-terminal.
#include "RadioChipSim.h"

#include "PtyLink.h"
#include "boardenv.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

constexpr uint8_t kDelimiter = 0x43;
// Delimiter, a byte fixed at 3, type, container, object, then the payload length, low byte first.
constexpr size_t kHeader = 7;
// A longer length is taken by handleBytes() as proof that the delimiter was a stray byte.
constexpr size_t kPayloadMax = 256;
// Link frame types.
constexpr uint8_t kFrameStatus = 0;
constexpr uint8_t kFrameGet = 3;
// Used both ways: the panel sets an object with it, and the chip sends its objects and events in
// it.
constexpr uint8_t kFrameSet = 4;
constexpr uint8_t kContainerEvents = 4;
constexpr uint8_t kPowerUpEvent = 23;

} // namespace

// Highest bit first, starting from 0xFFFF, polynomial 0x8005, with no final inversion. No data
// gives 0xFFFF; the single byte 0xFF leaves 0x00FF, which eight plain shifts turn into 0xFF00.
// frame() and handleBytes() both run it over header and payload.
uint16_t RadioChipSim::crc16(const uint8_t *data, size_t length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        }
    }
    return crc;
}

// Builds the payload of a received radio message: 23 bytes of header, then the message. Bytes 4 to
// 16 stay zero. The length field is one byte, so a message must not exceed 255 bytes.
std::vector<uint8_t> RadioChipSim::receiveObject(uint8_t modemKind, const std::vector<uint8_t> &message,
                                                 uint32_t serial, uint8_t rfId, uint8_t deviceType)
{
    constexpr size_t kHeader = 23;
    std::vector<uint8_t> p(kHeader + message.size(), 0);
    p[0] = modemKind;
    p[1] = static_cast<uint8_t>(message.size());
    // A negative value in one byte, stored as 256 - 60 = 196.
    p[2] = static_cast<uint8_t>(-60); // RSSI
    p[3] = 200;                       // LQI
    for (size_t i = 0; i < sizeof serial; ++i) {
        // Serial 0x01020304 is stored as 04 03 02 01 in bytes 17 to 20.
        p[17 + i] = static_cast<uint8_t>(serial >> (8 * i)); // little-endian, as the chip sends it
    }
    p[21] = rfId;
    p[22] = deviceType;
    std::copy(message.begin(), message.end(), p.begin() + kHeader);
    return p;
}

// Wraps a payload in the layout that handleBytes() takes apart. The length goes low byte first, so
// 300 bytes give 0x2C, 0x01. The checksum covers everything before it and also goes low byte
// first.
std::vector<uint8_t> RadioChipSim::frame(uint8_t type, uint8_t container, uint8_t object,
                                         const std::vector<uint8_t> &payload)
{
    // Sized once, then filled: the optimiser sees every bound.
    constexpr size_t kHead = 7;
    std::vector<uint8_t> out(kHead + payload.size() + 2, 0);
    out[0] = kDelimiter;
    out[1] = 3;
    out[2] = type;
    out[3] = container;
    out[4] = object;
    out[5] = static_cast<uint8_t>(payload.size() & 0xFF);
    out[6] = static_cast<uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), out.begin() + kHead);
    const uint16_t crc = crc16(out.data(), kHead + payload.size());
    out[kHead + payload.size()] = static_cast<uint8_t>(crc & 0xFF);
    out[kHead + payload.size() + 1] = static_cast<uint8_t>(crc >> 8);
    return out;
}

// What the chip answers to a get of object 0.0 until a test sets something else. The bytes not
// filled here stay zero.
std::vector<uint8_t> RadioChipSim::defaultVersionRecord()
{
    std::vector<uint8_t> record(30, 0);
    record[0] = 1;
    record[1] = 2;
    record[2] = 3;
    const uint64_t stamp = 1700000000;
    // Copied as it lies in memory, so bytes 6 to 13 have the host's byte order.
    std::memcpy(record.data() + 6, &stamp, sizeof stamp);
    const char name[] = "CC1352P7";
    // The eight characters go in without their terminating zero, to bytes 14 to 21.
    std::memcpy(record.data() + 14, name, sizeof name - 1);
    record[29] = 0x0B;
    return record;
}

// Opens the terminal, sets the standing answers and then starts the chip's thread. Throws when the
// terminal cannot be made.
RadioChipSim::RadioChipSim(const std::string &uartPath)
{
    // The writes below wait in slices (the master is non-blocking).
    const PtyLink link = openLinkedPty(uartPath, "radio chip");
    master_ = link.master;
    slave_ = link.slave;
    linkPath_ = link.linkPath;
    callLogPath_ = boardenv::path("/sim/zepboard.calls");
    struct stat st {};
    // Starts at the present end of the call log, so resets logged before this chip existed are not
    // counted.
    callLogOffset_ = stat(callLogPath_.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
    // Sets of other objects get status 0 from nextAnswer() unless a test says otherwise.
    alwaysSet(0, 1, ChipAnswer::withStatus(1));
    alwaysSet(0, 2, ChipAnswer::withStatus(1));
    alwaysSet(0, 3, ChipAnswer::withStatus(1));
    alwaysGet(0, 0, ChipAnswer::withObject(defaultVersionRecord()));
    // Started last, because run() uses the descriptors, the log offset and the answers from its
    // first turn.
    thread_ = std::thread([this] { run(); });
}

// Ends both threads before anything they use goes away. The order matters: writes are abandoned
// first, since either thread may be waiting in one, then the hook's thread is joined, then the
// chip's.
RadioChipSim::~RadioChipSim()
{
    abandon_.store(true);
    {
        std::lock_guard<std::mutex> lock(hookMutex_);
        // Set under the lock, so the hook's thread cannot miss it between testing its condition
        // and going to sleep.
        hookStop_ = true;
    }
    hookChanged_.notify_all();
    if (hookThread_.joinable()) {
        // A hook that is running finishes first; transmits still queued are dropped.
        hookThread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    unlink(linkPath_.c_str());
    // Closed after both joins; a descriptor closed earlier could be reused while a thread still
    // reads or writes it.
    close(master_);
    close(slave_);
}

void RadioChipSim::setTransmitHook(TransmitHook hook)
{
    std::lock_guard<std::mutex> lock(hookMutex_);
    hook_ = std::move(hook);
    // The thread starts with the first hook and then stays until the destructor. Later calls just
    // swap the hook; an empty one stops further transmits from being queued.
    if (hook_ && !hookThread_.joinable()) {
        hookThread_ = std::thread([this] { runHook(); });
    }
}

// Runs the hook on a thread of its own, so a hook that waits does not keep the chip from answering
// the panel.
void RadioChipSim::runHook()
{
    std::unique_lock<std::mutex> lock(hookMutex_);
    for (;;) {
        hookChanged_.wait(lock, [this] { return hookStop_ || !transmits_.empty(); });
        if (hookStop_) {
            return;
        }
        const ChipFrame transmit = transmits_.front();
        transmits_.pop_front();
        // Frame and hook are copied and the lock released before the call. The hook may then call
        // setTransmitHook() itself, and handleBytes() can go on queueing.
        const TransmitHook hook = hook_;
        lock.unlock();
        if (hook) {
            hook(*this, transmit);
        }
        lock.lock();
    }
}

namespace {
constexpr uint16_t kTxWaitForAck = 0x0001;
constexpr uint8_t kEventsContainer = 4;
constexpr uint8_t kTxMessageAcked = 0;
} // namespace

// Empty when the payload ends with the header or before it.
std::vector<uint8_t> RadioChipSim::transmittedMessage(const ChipFrame &transmit)
{
    return transmit.payload.size() > kTxHeaderSize
               ? std::vector<uint8_t>(transmit.payload.begin() + kTxHeaderSize, transmit.payload.end())
               : std::vector<uint8_t>();
}

// Sends the event that a transmit was acknowledged, for a hook to call. It returns false and sends
// nothing when the payload is too short or its flags do not ask for an acknowledgement.
bool RadioChipSim::acknowledge(const ChipFrame &transmit)
{
    const std::vector<uint8_t> &p = transmit.payload;
    if (p.size() < kTxHeaderSize || ((p[kTxFlagsAt] | p[kTxFlagsAt + 1] << 8) & kTxWaitForAck) == 0) {
        return false;
    }
    // Repeats the transmit's destination, device and token, so that the panel can tell which
    // message the event belongs to.
    const std::vector<uint8_t> event = {p[kTxDestinationAt],     p[kTxDestinationAt + 1], p[kTxDestinationAt + 2],
                                        p[kTxDestinationAt + 3], p[kTxDeviceIdAt],        p[kTxDeviceTypeAt],
                                        p[kTxTokenAt],           p[kTxTokenAt + 1]};
    return sendObject(kEventsContainer, kTxMessageAcked, event);
}

// Adds to the answers already waiting and does not replace them. Each is used once, before the
// standing answer.
void RadioChipSim::scriptSet(uint8_t container, uint8_t object, std::vector<ChipAnswer> answers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto &queue = setScript_[{container, object}];
    queue.insert(queue.end(), answers.begin(), answers.end());
}

void RadioChipSim::scriptGet(uint8_t container, uint8_t object, std::vector<ChipAnswer> answers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto &queue = getScript_[{container, object}];
    queue.insert(queue.end(), answers.begin(), answers.end());
}

// Replaces the standing answer for the object, including one set by the constructor. It is used
// whenever no scripted answer is left.
void RadioChipSim::alwaysSet(uint8_t container, uint8_t object, ChipAnswer answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    setAlways_[{container, object}] = std::move(answer);
}

void RadioChipSim::alwaysGet(uint8_t container, uint8_t object, ChipAnswer answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    getAlways_[{container, object}] = std::move(answer);
}

void RadioChipSim::setPowerUpOnReset(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    powerUpOnReset_ = on;
}

// The lock is held for the whole of the bytes, so frames from the chip's thread, the hook and a
// test cannot mix on the line. It is not mutex_, so a write that waits does not block a test
// reading the counters.
bool RadioChipSim::write(const std::vector<uint8_t> &bytes)
{
    std::lock_guard<std::mutex> lock(writeMutex_);
    size_t done = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (done < bytes.size()) {
        if (abandon_.load()) {
            return false; // told to stop: no write waits any more
        }
        // Counted from the last byte taken, not from the start: a slow reader is waited for, an
        // absent one is not.
        if (std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(kNoReaderMs)) {
            return false; // nobody reads the UART
        }
        // Waits for room in slices, so that a stop is never stuck behind a
        // UART nobody reads.
        struct pollfd room {
            master_, POLLOUT, 0
        };
        const int ready = ::poll(&room, 1, 100);
        if (abandon_.load()) {
            return false;
        }
        if (ready <= 0) {
            // No room in this slice, or an interrupted poll; the checks at the top decide whether
            // to go on.
            continue;
        }
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EAGAIN) {
            ::usleep(1000); // full: the reader will make room, or a stop abandons the write
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // A write may take part of the bytes; the next turn goes on from here.
        done += static_cast<size_t>(n);
        lastProgress = std::chrono::steady_clock::now();
    }
    return true;
}

// Counts the object only once it is written whole. The chip's answers, raw bytes and bad-checksum
// frames do not pass through here, so sentObjects() leaves them out.
bool RadioChipSim::sendObject(uint8_t container, uint8_t object, const std::vector<uint8_t> &payload, uint8_t type)
{
    if (!write(frame(type, container, object, payload))) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++sent_[{container, object}];
    return true;
}

size_t RadioChipSim::sentObjects(uint8_t container, uint8_t object) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sent_.find({container, object});
    return it == sent_.end() ? 0 : it->second;
}

bool RadioChipSim::sendWithBadCrc(uint8_t container, uint8_t object, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> bytes = frame(kFrameSet, container, object, payload);
    // Turns over every bit of the checksum's high byte and leaves the rest alone, so the frame is
    // sure to fail the check.
    bytes.back() ^= 0xFF;
    return write(bytes);
}

bool RadioChipSim::sendRaw(const std::vector<uint8_t> &bytes)
{
    return write(bytes);
}

// Returns a copy, since the chip's thread may add frames at any time.
std::vector<ChipFrame> RadioChipSim::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<ChipFrame> RadioChipSim::received(uint8_t container, uint8_t object) const
{
    std::vector<ChipFrame> out;
    for (const ChipFrame &f : received()) {
        if (f.container == container && f.object == object) {
            out.push_back(f);
        }
    }
    return out;
}

// Tests the condition at once and again after each change. It runs with mutex_ held, so it must
// not call received() or another method that locks, or the thread would block on itself.
bool RadioChipSim::waitFor(const std::function<bool(const std::vector<ChipFrame> &)> &pred,
                           std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(received_); });
}

// Counts all frames since the last clearReceived(), not those since this call, so earlier ones can
// satisfy it at once.
bool RadioChipSim::waitForFrames(uint8_t container, uint8_t object, size_t n, std::chrono::milliseconds timeout) const
{
    return waitFor(
        [&](const std::vector<ChipFrame> &frames) {
            size_t count = 0;
            for (const ChipFrame &f : frames) {
                count += f.container == container && f.object == object ? 1 : 0;
            }
            return count >= n;
        },
        timeout);
}

// Clears the frames alone; the counters and the stored files stay.
void RadioChipSim::clearReceived()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

size_t RadioChipSim::discardedBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return discarded_;
}

size_t RadioChipSim::badCrcFrames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return badCrc_;
}

size_t RadioChipSim::resetReleases() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resetReleases_;
}

// The caller holds mutex_. Scripted answers go first, then the standing one: with A and B scripted
// and C standing, four requests get A, B, C, C. With neither, a get stays unanswered and a set
// gets status 0.
ChipAnswer RadioChipSim::nextAnswer(std::map<std::pair<uint8_t, uint8_t>, std::deque<ChipAnswer>> &script,
                                    const std::map<std::pair<uint8_t, uint8_t>, ChipAnswer> &always, uint8_t container,
                                    uint8_t object, bool isGet)
{
    auto scripted = script.find({container, object});
    if (scripted != script.end() && !scripted->second.empty()) {
        ChipAnswer a = scripted->second.front();
        scripted->second.pop_front();
        return a;
    }
    auto fixed = always.find({container, object});
    if (fixed != always.end()) {
        return fixed->second;
    }
    return isGet ? ChipAnswer::silence() : ChipAnswer::withStatus(0);
}

// An absent file and an empty one both come back empty; hasStoredFile() tells them apart.
std::vector<uint8_t> RadioChipSim::storedFile(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = store_.find(name);
    return it != store_.end() ? it->second : std::vector<uint8_t>();
}

bool RadioChipSim::hasStoredFile(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.count(name) != 0;
}

// Chooses the answer under the lock and sends it after the lock is gone, because the write may
// wait for the panel. The file store changes whatever the answer is, so a scripted refusal does
// not keep a chunk out.
void RadioChipSim::answer(const ChipFrame &f)
{
    ChipAnswer a;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The file store: 5.0 deletes, 5.1 writes a chunk (name, 0, length,
        // u32 offset, data).
        if (f.type == kFrameSet && f.container == 5 && f.payload.size() >= 4) {
            const std::string name(f.payload.begin(), f.payload.begin() + 4);
            if (f.object == 0) {
                store_.erase(name);
            } else if (f.object == 1 && f.payload.size() >= 10) {
                const size_t length = f.payload[5];
                // Low byte first: 0, 1, 0, 0 is offset 256.
                const size_t offset = static_cast<size_t>(f.payload[6]) | static_cast<size_t>(f.payload[7]) << 8 |
                                      static_cast<size_t>(f.payload[8]) << 16 | static_cast<size_t>(f.payload[9]) << 24;
                std::vector<uint8_t> &file = store_[name];
                // The data must be as long as it claims and end within 16 MiB, so a wild offset
                // cannot make the file huge. A chunk of 200 at offset 200 gives a file of 400
                // bytes, with zeros wherever nothing was written yet.
                if (f.payload.size() >= 10 + length && offset + length <= (1u << 24)) {
                    if (file.size() < offset + length) {
                        file.resize(offset + length);
                    }
                    std::copy(f.payload.begin() + 10, f.payload.begin() + 10 + static_cast<long>(length),
                              file.begin() + static_cast<long>(offset));
                }
            }
        }
        if (f.type == kFrameSet) {
            a = nextAnswer(setScript_, setAlways_, f.container, f.object, false);
        } else if (f.type == kFrameGet) {
            a = nextAnswer(getScript_, getAlways_, f.container, f.object, true);
        } else {
            // Frames of other types get no answer, though received() has them.
            return;
        }
    }
    switch (a.kind) {
    case ChipAnswer::Kind::Status:
        write(frame(kFrameStatus, f.container, f.object, {static_cast<uint8_t>(a.status)}));
        break;
    case ChipAnswer::Kind::Object:
        write(frame(kFrameSet, f.container, f.object, a.object));
        break;
    case ChipAnswer::Kind::Silence:
        break;
    }
}

// Takes every complete frame out of input_ and leaves a partial one for the next read. Only the
// chip's thread touches input_, so mutex_ guards just the counters and the received frames.
void RadioChipSim::handleBytes()
{
    for (;;) {
        size_t start = 0;
        // Bytes before a delimiter cannot start a frame; they are counted and dropped.
        while (start < input_.size() && input_[start] != kDelimiter) {
            ++start;
        }
        if (start > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            discarded_ += start;
            input_.erase(input_.begin(), input_.begin() + static_cast<long>(start));
        }
        if (input_.size() < kHeader) {
            return;
        }
        const size_t length = static_cast<size_t>(input_[5]) | static_cast<size_t>(input_[6]) << 8;
        // Such a length would leave the chip waiting for bytes that may never come. Only the
        // delimiter is dropped, so a real frame that starts among the following bytes is still
        // found.
        if (length > kPayloadMax) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++discarded_;
            input_.erase(input_.begin());
            continue;
        }
        // A payload of 3 needs 7 + 3 + 2 = 12 bytes before the frame can be checked.
        if (input_.size() < kHeader + length + 2) {
            return;
        }
        const uint16_t carried = static_cast<uint16_t>(input_[kHeader + length] | input_[kHeader + length + 1] << 8);
        ChipFrame f;
        f.type = input_[2];
        f.container = input_[3];
        f.object = input_[4];
        f.payload.assign(input_.begin() + kHeader, input_.begin() + static_cast<long>(kHeader + length));
        f.at = std::chrono::steady_clock::now();
        const bool good = crc16(input_.data(), kHeader + length) == carried;
        // The frame leaves the buffer before the verdict is used, so a bad one is gone too and
        // cannot be read again.
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(kHeader + length + 2));
        // A damaged frame is counted but neither recorded nor answered; the panel sees silence.
        if (!good) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++badCrc_;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before it is answered, so whoever has seen the answer also finds the frame
            // in received().
            received_.push_back(f);
        }
        changed_.notify_all();
        answer(f);
        // Set 1.1 is a transmit. It is queued after the answer was written, so an event sent by
        // the hook follows the chip's own answer.
        if (f.type == kFrameSet && f.container == 1 && f.object == 1) {
            std::lock_guard<std::mutex> lock(hookMutex_);
            if (hook_) {
                transmits_.push_back(f);
                hookChanged_.notify_all();
            }
        }
    }
}

// Reads what was added to the call log since the last look and acts on each release of the chip's
// reset line. A log that does not exist yet is no error.
void RadioChipSim::followResetLine()
{
    std::ifstream log(callLogPath_);
    if (!log) {
        return;
    }
    log.seekg(callLogOffset_);
    std::string line;
    while (std::getline(log, line)) {
        // The end was reached without a newline. The offset stays at the line's start, so the
        // whole line is read again once it is complete.
        if (log.eof()) {
            break; // a line still being written: read it next time
        }
        // One more for the newline that getline removes.
        callLogOffset_ += static_cast<long>(line.size()) + 1;
        if (line.rfind("reset_rf1\t0\t", 0) != 0) {
            continue;
        }
        bool powerUp;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++resetReleases_;
            powerUp = powerUpOnReset_;
        }
        changed_.notify_all();
        if (powerUp) {
            // Sent after the lock is released, since sendObject() takes mutex_ itself.
            sendObject(kContainerEvents, kPowerUpEvent, {});
        }
    }
}

// One thread serves both the UART and the reset line. The 10 ms poll bounds how late it notices a
// reset or stop_ while the line is idle.
void RadioChipSim::run()
{
    uint8_t buffer[512];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) {
                return;
            }
        }
        struct pollfd waitFor {
            master_, POLLIN, 0
        };
        const int ready = poll(&waitFor, 1, 10);
        if (ready > 0 && (waitFor.revents & POLLIN) != 0) {
            // The master is non-blocking, so a read may bring nothing; that is passed over and the
            // next turn tries again.
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                input_.insert(input_.end(), buffer, buffer + n);
                handleBytes();
            }
        }
        followResetLine();
    }
}

} // namespace sim
