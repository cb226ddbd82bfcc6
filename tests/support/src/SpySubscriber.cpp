#include "SpySubscriber.h"

#include "TestUtil.h"
#include "boardenv.h"
#include "common_vtl.h"

#include <MQTTAsync.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace paneltest {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kAckLimit = std::chrono::seconds(10);

std::atomic<int> g_spyCounter{0};

// The answer of one request; shared with paho's callback, which may come
// after the caller gave up.
struct Answer {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int code = 0;
};

extern "C" void answerSuccess(void *context, MQTTAsync_successData *response)
{
    auto *p = static_cast<std::shared_ptr<Answer> *>(context);
    {
        std::lock_guard<std::mutex> lock((*p)->m);
        (*p)->done = true;
        // A refused subscription is granted QoS 0x80.
        (*p)->code = response && response->alt.qos == 0x80 ? MQTTASYNC_FAILURE : 0;
        (*p)->cv.notify_all();
    }
    delete p;
}

extern "C" void answerSuccessPlain(void *context, MQTTAsync_successData *)
{
    auto *p = static_cast<std::shared_ptr<Answer> *>(context);
    {
        std::lock_guard<std::mutex> lock((*p)->m);
        (*p)->done = true;
        (*p)->code = 0;
        (*p)->cv.notify_all();
    }
    delete p;
}

extern "C" void answerFailure(void *context, MQTTAsync_failureData *response)
{
    auto *p = static_cast<std::shared_ptr<Answer> *>(context);
    {
        std::lock_guard<std::mutex> lock((*p)->m);
        (*p)->done = true;
        (*p)->code = response && response->code != 0 ? response->code : MQTTASYNC_FAILURE;
        (*p)->cv.notify_all();
    }
    delete p;
}

// Runs one request and waits for its answer: 0, or paho's code.
template <class Call> int request(Call call, bool subscription)
{
    auto answer = std::make_shared<Answer>();
    auto *context = new std::shared_ptr<Answer>(answer);
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    opts.onSuccess = subscription ? answerSuccess : answerSuccessPlain;
    opts.onFailure = answerFailure;
    opts.context = context;
    int rc = call(&opts);
    if (rc != MQTTASYNC_SUCCESS) {
        delete context;
        return rc;
    }
    std::unique_lock<std::mutex> lock(answer->m);
    if (!answer->cv.wait_for(lock, kAckLimit, [&] { return answer->done; })) {
        return MQTTASYNC_OPERATION_INCOMPLETE;
    }
    return answer->code;
}

extern "C" int spyMessageArrived(void *context, char *topicName, int topicLen, MQTTAsync_message *message)
{
    std::string topic = topicLen > 0 ? std::string(topicName, static_cast<size_t>(topicLen)) : std::string(topicName);
    static_cast<SpySubscriber *>(context)->onMessage(topic.c_str(), message->payload,
                                                     static_cast<size_t>(message->payloadlen));
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    return 1;
}

extern "C" void spyConnected(void *context, char *)
{
    static_cast<SpySubscriber *>(context)->onConnected();
}

extern "C" void spyConnectionLost(void *, char *) {}

} // namespace

SpySubscriber::SpySubscriber(int port, const std::string &host, const std::string &clientId)
{
    std::string h = host.empty() ? std::string(boardenv_brokerHost()) : host;
    int p = port > 0 ? port : boardenv_brokerPort();
    clientId_ = clientId.empty() ? "spy" + std::to_string(getpid()) + "_" + std::to_string(g_spyCounter++) : clientId;
    std::string uri = "tcp://" + h + ":" + std::to_string(p);
    MQTTAsync handle = nullptr;
    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    create.MQTTVersion = MQTTVERSION_3_1_1;
    create.maxBufferedMessages = 100000;
    if (MQTTAsync_createWithOptions(&handle, uri.c_str(), clientId_.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                    &create) != MQTTASYNC_SUCCESS) {
        throw std::runtime_error("SpySubscriber: cannot create a client for " + uri);
    }
    handle_ = handle;
    MQTTAsync_setCallbacks(handle, this, spyConnectionLost, spyMessageArrived, nullptr);
    MQTTAsync_setConnected(handle, this, spyConnected);

    auto answer = std::make_shared<Answer>();
    auto *context = new std::shared_ptr<Answer>(answer);
    MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer;
    opts.cleansession = 1;
    opts.keepAliveInterval = 20;
    opts.maxInflight = 65535;
    opts.MQTTVersion = MQTTVERSION_3_1_1;
    opts.automaticReconnect = 1;
    opts.minRetryInterval = 1;
    opts.maxRetryInterval = 2;
    opts.connectTimeout = 5;
    opts.onSuccess = answerSuccessPlain;
    opts.onFailure = answerFailure;
    opts.context = context;
    int rc = MQTTAsync_connect(handle, &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        delete context;
    } else {
        std::unique_lock<std::mutex> lock(answer->m);
        rc = answer->cv.wait_for(lock, kAckLimit, [&] { return answer->done; }) ? answer->code
                                                                                : MQTTASYNC_OPERATION_INCOMPLETE;
    }
    if (rc != MQTTASYNC_SUCCESS) {
        MQTTAsync_destroy(&handle);
        handle_ = nullptr;
        throw std::runtime_error("SpySubscriber: cannot connect to " + uri + ": " + std::to_string(rc));
    }
}

SpySubscriber::SpySubscriber(int port, const std::string &host, const std::vector<std::string> &topics)
    : SpySubscriber(port, host)
{
    for (const std::string &t : topics) {
        subscribe(t);
    }
}

SpySubscriber::~SpySubscriber()
{
    MQTTAsync handle = handle_;
    if (!handle) {
        return;
    }
    if (MQTTAsync_isConnected(handle)) {
        MQTTAsync_disconnectOptions opts = MQTTAsync_disconnectOptions_initializer;
        opts.timeout = 500;
        request(
            [&](MQTTAsync_responseOptions *r) {
                opts.onSuccess = r->onSuccess;
                opts.onFailure = r->onFailure;
                opts.context = r->context;
                return MQTTAsync_disconnect(handle, &opts);
            },
            false);
    }
    MQTTAsync_destroy(&handle);
}

void SpySubscriber::subscribe(const std::string &topic)
{
    int rc =
        request([&](MQTTAsync_responseOptions *o) { return MQTTAsync_subscribe(handle_, topic.c_str(), 1, o); }, true);
    if (rc != MQTTASYNC_SUCCESS) {
        throw std::runtime_error("SpySubscriber: subscribe " + topic + " failed: " + std::to_string(rc));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(topics_.begin(), topics_.end(), topic) == topics_.end()) {
        topics_.push_back(topic);
    }
}

void SpySubscriber::unsubscribe(const std::string &topic)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        topics_.erase(std::remove(topics_.begin(), topics_.end(), topic), topics_.end());
    }
    request([&](MQTTAsync_responseOptions *o) { return MQTTAsync_unsubscribe(handle_, topic.c_str(), o); }, false);
}

bool SpySubscriber::publishRaw(const std::string &topic, const std::vector<uint8_t> &payload)
{
    return request(
               [&](MQTTAsync_responseOptions *o) {
                   return MQTTAsync_send(handle_, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.empty() ? nullptr : payload.data(), 1, 0, o);
               },
               false) == MQTTASYNC_SUCCESS;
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
    SpyRecord r;
    r.topic = topic;
    r.rawSize = size;
    const auto *bytes = static_cast<const uint8_t *>(payload);
    if (size > 0) {
        r.raw.assign(bytes, bytes + size);
    }
    vtl_payload_view view{};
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
}

// A clean session after a broker restart: subscribe again.
void SpySubscriber::onConnected()
{
    std::vector<std::string> topics;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        topics = topics_;
    }
    for (const std::string &t : topics) {
        MQTTAsync_subscribe(handle_, t.c_str(), 1, nullptr);
    }
}

std::vector<SpyRecord> SpySubscriber::records() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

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

bool SpySubscriber::waitFor(const std::function<bool(const std::vector<SpyRecord> &)> &pred,
                            std::chrono::milliseconds timeout) const
{
    auto holds = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return pred(records_);
    };
    return waitUntil(holds, timeout, kPoll);
}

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

bool SpySubscriber::waitForCount(size_t n, std::chrono::milliseconds timeout) const
{
    return waitFor([n](const std::vector<SpyRecord> &r) { return r.size() >= n; }, timeout);
}

bool SpySubscriber::connected() const
{
    return handle_ && MQTTAsync_isConnected(handle_);
}

} // namespace paneltest
