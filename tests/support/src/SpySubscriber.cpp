/*
 * Connects a test to an MQTT broker as a client that records the messages it receives and lets the
 * test wait for them. The mosquitto network thread calls the C callbacks, which pass their data to
 * the object given as context; its handlers store it under mutex_ and notify changed_. The test's
 * threads read the same state under that mutex, or sleep on changed_ until a predicate holds.
 * Subscribing, unsubscribing and publishing go through request(), which turns the library's
 * asynchronous acknowledgements into blocking calls.
 */
#include "SpySubscriber.h"

#include "boardenv.h"
#include "common_vtl.h"

#include <algorithm>
#include <atomic>
#include <mosquitto.h>
#include <stdexcept>
#include <unistd.h>

namespace paneltest {

namespace {

constexpr auto kAckLimit = std::chrono::seconds(10);
constexpr int kFailure = -1;
// Stands for kAckLimit passing without an answer. Being distinct from kFailure, it lets an
// exception's text tell a silent broker (-11) from a refused subscription (-1).
constexpr int kNoAnswer = -11;

std::atomic<int> g_spyCounter{0};

mosquitto *client(void *handle)
{
    return static_cast<mosquitto *>(handle);
}

// The library frees the message once this callback returns, so onMessage() has to copy what it
// keeps. A payloadlen of zero or less becomes size 0, so the cast cannot turn a negative length
// into a huge one.
extern "C" void spyMessage(mosquitto *, void *context, const mosquitto_message *m)
{
    if (m && m->topic) {
        static_cast<SpySubscriber *>(context)->onMessage(m->topic, m->payload,
                                                         m->payloadlen > 0 ? static_cast<size_t>(m->payloadlen) : 0);
    }
}

extern "C" void spyConnect(mosquitto *, void *context, int rc)
{
    static_cast<SpySubscriber *>(context)->onConnect(rc);
}

extern "C" void spyDisconnect(mosquitto *, void *context, int)
{
    static_cast<SpySubscriber *>(context)->onDisconnect();
}

extern "C" void spyPublished(mosquitto *, void *context, int mid)
{
    static_cast<SpySubscriber *>(context)->onAnswer(mid, 0);
}

extern "C" void spySubscribed(mosquitto *, void *context, int mid, int count, const int *granted)
{
    // A refused subscription is granted QoS 0x80.
    bool refused = count < 1 || !granted || granted[0] == 0x80;
    static_cast<SpySubscriber *>(context)->onAnswer(mid, refused ? kFailure : 0);
}

extern "C" void spyUnsubscribed(mosquitto *, void *context, int mid)
{
    static_cast<SpySubscriber *>(context)->onAnswer(mid, 0);
}

} // namespace

SpySubscriber::SpySubscriber(int port, const std::string &host, const std::string &clientId)
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    std::string h = host.empty() ? std::string(boardenv_brokerHost()) : host;
    int p = port > 0 ? port : boardenv_brokerPort();
    // A broker drops an existing client when another connects under the same id. The process id
    // separates parallel test programs and the counter separates spies within one: process 812
    // names its first two "spy812_0" and "spy812_1".
    clientId_ = clientId.empty() ? "spy" + std::to_string(getpid()) + "_" + std::to_string(g_spyCounter++) : clientId;
    std::string where = h + ":" + std::to_string(p);
    mosquitto *m = mosquitto_new(clientId_.c_str(), true, this);
    if (!m) {
        throw std::runtime_error("SpySubscriber: cannot create a client for " + where);
    }
    handle_ = m;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(m, 0);
    mosquitto_reconnect_delay_set(m, 1, 2, false);
    mosquitto_connect_callback_set(m, spyConnect);
    mosquitto_disconnect_callback_set(m, spyDisconnect);
    mosquitto_message_callback_set(m, spyMessage);
    mosquitto_publish_callback_set(m, spyPublished);
    mosquitto_subscribe_callback_set(m, spySubscribed);
    mosquitto_unsubscribe_callback_set(m, spyUnsubscribed);
    int rc = mosquitto_connect(m, h.c_str(), p, 20);
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_loop_start(m);
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        std::unique_lock<std::mutex> lock(mutex_);
        // mosquitto_connect() does not wait for the broker's verdict, which reaches onConnect() on
        // the thread just started. If it came before this wait, answeredConnect_ is already true
        // and the wait ends at once. A refusal gives a nonzero connectResult_ and so takes the
        // failure path below.
        rc = changed_.wait_for(lock, kAckLimit, [&] { return answeredConnect_; }) ? connectResult_ : kNoAnswer;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        // A constructor that throws gets no destructor call, so the client must be torn down here.
        // The disconnect comes first because loop_stop without force waits for the network thread
        // to end.
        mosquitto_disconnect(m);
        mosquitto_loop_stop(m, false);
        mosquitto_destroy(m);
        handle_ = nullptr;
        throw std::runtime_error("SpySubscriber: cannot connect to " + where + ": " + std::to_string(rc));
    }
}

// Once the delegated constructor has returned, the object counts as constructed. If a subscribe()
// here throws, the destructor therefore still runs and stops the network thread.
SpySubscriber::SpySubscriber(int port, const std::string &host, const std::vector<std::string> &topics)
    : SpySubscriber(port, host)
{
    for (const std::string &t : topics) {
        subscribe(t);
    }
}

SpySubscriber::~SpySubscriber()
{
    if (!handle_) {
        return;
    }
    // Disconnecting lets the network thread finish, and loop_stop joins it. Only after that may
    // the client be destroyed, since until then a callback could still use it and this object.
    mosquitto_disconnect(client(handle_));
    mosquitto_loop_stop(client(handle_), false);
    mosquitto_destroy(client(handle_));
}

// Runs send, which stores the message id of its request, then sleeps until onAnswer() files a
// result under that id. It returns 0 on success, the library's own error if the sending failed,
// kFailure for a refused subscription, or kNoAnswer after kAckLimit. It must not run on the
// network thread, which delivers the answer it waits for.
int SpySubscriber::request(const std::function<int(int *)> &send)
{
    int mid = 0;
    // Held across the send, so that the answer (on the network thread) is
    // noted after we start waiting for it.
    std::unique_lock<std::mutex> lock(mutex_);
    int rc = send(&mid);
    if (rc != MOSQ_ERR_SUCCESS) {
        return rc;
    }
    answers_.erase(mid); // an old answer under a message id now used again
    if (!changed_.wait_for(lock, kAckLimit, [&] { return answers_.count(mid) > 0; })) {
        return kNoAnswer;
    }
    int code = answers_[mid];
    answers_.erase(mid);
    return code;
}

void SpySubscriber::subscribe(const std::string &topic)
{
    int rc = request([&](int *mid) { return mosquitto_subscribe(client(handle_), mid, topic.c_str(), 1); });
    if (rc != 0) {
        throw std::runtime_error("SpySubscriber: subscribe " + topic + " failed: " + std::to_string(rc));
    }
    // The topic is remembered only after the broker granted it, and once even if subscribed twice,
    // so that onConnect() renews each topic a single time.
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(topics_.begin(), topics_.end(), topic) == topics_.end()) {
        topics_.push_back(topic);
    }
}

// The topic leaves topics_ before the request goes out; otherwise a reconnect in between would
// subscribe to it again. The result of the request is ignored, so a failure is not reported to the
// caller.
void SpySubscriber::unsubscribe(const std::string &topic)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        topics_.erase(std::remove(topics_.begin(), topics_.end(), topic), topics_.end());
    }
    request([&](int *mid) { return mosquitto_unsubscribe(client(handle_), mid, topic.c_str()); });
}

// Publishes at QoS 1, not retained, so true means that the broker acknowledged the message, not
// that a subscriber has received it.
bool SpySubscriber::publishRaw(const std::string &topic, const std::vector<uint8_t> &payload)
{
    return request([&](int *mid) {
               return mosquitto_publish(client(handle_), mid, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.empty() ? nullptr : payload.data(), 1, false);
           }) == 0;
}

bool SpySubscriber::publishRecord(const std::string &topic, const char *sender, uint16_t command, uint32_t topicId,
                                  const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> record(VTL_MQTTPAYLOAD_HEADER_SIZE + data.size());
    vtl_encodePayload(record.data(), record.size(), sender, command, topicId, data.data(),
                      static_cast<uint32_t>(data.size()));
    return publishRaw(topic, record);
}

void SpySubscriber::onMessage(const char *topic, const void *payload, size_t size)
{
    // The record is built completely before the lock is taken, so copying and decoding do not hold
    // up threads that read records_.
    SpyRecord r;
    r.at = std::chrono::steady_clock::now();
    r.topic = topic;
    r.rawSize = size;
    const auto *bytes = static_cast<const uint8_t *>(payload);
    if (size > 0) {
        r.raw.assign(bytes, bytes + size);
    }
    vtl_payload_view view{};
    // A payload that does not decode is still recorded, with its raw bytes but without the decoded
    // fields, so a test can also examine malformed messages.
    if (vtl_decodePayload(payload, size, &view)) {
        r.valid = true;
        r.sender = view.sender;
        r.command = view.command;
        r.topicId = view.topicId;
        r.length = view.length;
        r.data.assign(view.data, view.data + view.length);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(r));
    changed_.notify_all();
}

// A clean session after a broker restart: subscribe again (nobody waits for
// these answers; onAnswer drops them).
void SpySubscriber::onConnect(int result)
{
    std::vector<std::string> topics;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first answer belongs to the waiting constructor. Later calls come from the
        // library's automatic reconnects and go on to renew the subscriptions.
        bool first = !answeredConnect_;
        answeredConnect_ = true;
        connected_ = result == 0;
        if (first) {
            connectResult_ = result;
            changed_.notify_all();
            return;
        }
        // A copy, so that the library is called below without holding mutex_, which onAnswer()
        // also needs.
        topics = topics_;
        changed_.notify_all();
    }
    for (const std::string &t : topics) {
        mosquitto_subscribe(client(handle_), nullptr, t.c_str(), 1);
    }
}

void SpySubscriber::onDisconnect()
{
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
    changed_.notify_all();
}

void SpySubscriber::onAnswer(int mid, int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[mid] = code;
    // Answers nobody took (subscriptions made again after a restart) stay
    // few: drop the oldest beyond a bound.
    while (answers_.size() > 1024) {
        answers_.erase(answers_.begin());
    }
    changed_.notify_all();
}

std::vector<SpyRecord> SpySubscriber::records() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

// Compares the topic a message was published on, not the filter it matched: a message on "a/b"
// received through "a/#" is found under "a/b".
std::vector<SpyRecord> SpySubscriber::recordsOn(const std::string &topic) const
{
    std::vector<SpyRecord> out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SpyRecord &r : records_) {
        if (r.topic == topic) {
            out.push_back(r);
        }
    }
    return out;
}

size_t SpySubscriber::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

void SpySubscriber::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

// Tests pred at once and again after each notification, so records that arrived earlier count too.
// pred runs with mutex_ held and must not call this object's locking methods, such as count(), or
// it would deadlock.
bool SpySubscriber::waitFor(const std::function<bool(const std::vector<SpyRecord> &)> &pred,
                            std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(records_); });
}

// Waits for a record from sender, which serves as an end marker, and hands over what arrived ahead
// of it. With records A, B, marker, C, before becomes A, B; the marker and C are discarded. If no
// marker is there after the timeout, before gets all records and the result is false. Either way
// the next wait starts from an empty list.
bool SpySubscriber::takeUntilSender(const std::string &sender, std::vector<SpyRecord> &before,
                                    std::chrono::milliseconds timeout)
{
    const auto isMarker = [&sender](const SpyRecord &r) { return r.sender == sender; };
    const bool found = waitFor(
        [&](const std::vector<SpyRecord> &all) { return std::any_of(all.begin(), all.end(), isMarker); }, timeout);
    std::lock_guard<std::mutex> lock(mutex_);
    before.assign(records_.begin(), std::find_if(records_.begin(), records_.end(), isMarker));
    records_.clear();
    return found;
}

// Counts the records held since the last clear() or takeUntilSender(), not just new ones; n = 0
// succeeds immediately.
bool SpySubscriber::waitForCount(size_t n, std::chrono::milliseconds timeout) const
{
    return waitFor([n](const std::vector<SpyRecord> &r) { return r.size() >= n; }, timeout);
}

bool SpySubscriber::connected() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

} // namespace paneltest
