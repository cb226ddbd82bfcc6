// radiod's side of the queues with periphd, scripted by a test.
#include "RadioPeer.h"

#include "boardenv.h"
#include "common_vtl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <time.h>

namespace sim {
namespace {

mqd_t openQueue(const char *name, int flags, long messages, long size)
{
    const mqd_t queue = boardenv::openQueue(name, flags, messages, size);
    if (queue == static_cast<mqd_t>(-1)) {
        throw std::runtime_error(std::string("radio peer: cannot open ") + name + ": " + strerror(errno));
    }
    return queue;
}

// The mq_timed calls take an absolute CLOCK_REALTIME time, not a duration, and reject nanoseconds
// of a full second or more, hence the carry: 50 ms added to 980,000,000 ns gives 1,030,000,000,
// which becomes one second more and 30,000,000 ns.
struct timespec realtimeIn(long ms)
{
    struct timespec at {};
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_nsec += ms * 1000000L;
    at.tv_sec += at.tv_nsec / 1000000000L;
    at.tv_nsec %= 1000000000L;
    return at;
}

} // namespace

RadioPeer::RadioPeer()
{
    toPeriphd_ = openQueue(DEV_MQTT_QUEUE_NAME, O_WRONLY, DEV_MQTT_QUEUE_MESSAGES, DEV_MQTT_QUEUE_MESSAGE_SIZE);
    try {
        fromPeriphd_ = openQueue(RF_MQTT_QUEUE_NAME, O_RDONLY, RF_MQTT_QUEUE_MESSAGES, RF_MQTT_QUEUE_MESSAGE_SIZE);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the queue already open is closed
        // here.
        mq_close(toPeriphd_);
        throw;
    }
    thread_ = std::thread([this] { run(); });
}

RadioPeer::~RadioPeer()
{
    // The thread must be joined before the descriptors go, or its receive could run on a closed
    // one.
    stop();
    mq_close(toPeriphd_);
    mq_close(fromPeriphd_);
}

void RadioPeer::stop()
{
    stop_ = true;
    // Joinable only until the first join, so the destructor may call this again after a test did.
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool RadioPeer::send(uint16_t command, const void *data, uint32_t length, const std::string &sender)
{
    uint8_t record[DEV_MQTT_QUEUE_MESSAGE_SIZE] = {};
    // The length is checked before encoding; a record that is too long or that the encoder refuses
    // with 0 never reaches the queue.
    if (length > DEV_MQTT_QUEUE_DATA_MAX ||
        vtl_encodePayload(record, sizeof record, sender.c_str(), command, TOPIC_DEVICE_MANAGER, data, length) == 0) {
        return false;
    }
    const struct timespec deadline = realtimeIn(10);
    // A queue still full after 10 ms makes this false, and the record is not sent.
    return mq_timedsend(toPeriphd_, reinterpret_cast<const char *>(record), DEV_MQTT_QUEUE_SEND_SIZE(length), 0,
                        &deadline) == 0;
}

bool RadioPeer::sendRadioMessage(const mdl_ovar_msg_type &message)
{
    return send(RADIOD_DEV_CMD_RF_MESSAGE, &message, sizeof message);
}

bool RadioPeer::sendEvent(const std::vector<uint8_t> &event)
{
    return send(RADIOD_DEV_CMD_RF_EVENT, event.data(), static_cast<uint32_t>(event.size()));
}

bool RadioPeer::sendTamper(uint8_t tamperId, bool open)
{
    return send(open ? RADIOD_DEV_CMD_TAMPER_OPEN : RADIOD_DEV_CMD_TAMPER_CLOSE, &tamperId, 1);
}

std::vector<PeerRecord> RadioPeer::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool RadioPeer::waitFor(const std::function<bool(const std::vector<PeerRecord> &)> &pred,
                        std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // pred is tried before the first wait, so records already there count. It runs with mutex_
    // held and must not call received() or clearReceived(), which would deadlock.
    return changed_.wait_for(lock, timeout, [&] { return pred(received_); });
}

void RadioPeer::clearReceived()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

void RadioPeer::run()
{
    pthread_setname_np(pthread_self(), "radioPeer"); // a name tells it in a thread list
    uint8_t buffer[RF_MQTT_QUEUE_MESSAGE_SIZE];
    while (!stop_) {
        // A short deadline, so that the destructor is not kept waiting.
        const struct timespec deadline = realtimeIn(50);
        const ssize_t n =
            mq_timedreceive(fromPeriphd_, reinterpret_cast<char *>(buffer), sizeof buffer, nullptr, &deadline);
        // A timeout lands here too; going round again is what lets the loop see stop_.
        if (n < 0) {
            continue;
        }
        vtl_payload_view view{};
        PeerRecord record;
        record.size = static_cast<size_t>(n);
        // A record that does not decode is still kept, with only its size set, so it counts for
        // waitFor and received.
        if (vtl_decodePayload(buffer, static_cast<size_t>(n), &view)) {
            record.sender = view.sender;
            record.command = view.command;
            record.topicId = view.topicId;
            record.data.assign(view.data, view.data + view.length);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(std::move(record));
        }
        changed_.notify_all();
    }
}

} // namespace sim
