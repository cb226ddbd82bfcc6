#include "vtlmqttc.h"

#include "boardenv.h"
#include "common_vtl.h"
#include "logging_vtl.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kQos = 1;
constexpr int kConnectTimeoutS = 10;
constexpr auto kConnectWait = std::chrono::seconds(kConnectTimeoutS);
constexpr auto kAckWait = std::chrono::seconds(10);
constexpr auto kDisconnectWait = std::chrono::seconds(2);
constexpr auto kReleaseWait = std::chrono::seconds(5);
constexpr int kDisconnectTimeoutMs = 1000;
// Many threads publish at once; paho holds the surplus in its command queue
// rather than refusing it.
constexpr int kMaxInflight = 65535;
// What a program publishes while its connection is down is kept, in order,
// and sent after the reconnect; past this many records a publish is refused
// (and logged as lost with its topic).
constexpr int kMaxBuffered = 4096;
constexpr int kKeepAliveS = 20;
constexpr int kMinRetryS = 1;
constexpr int kMaxRetryS = 5;

struct Session;

// One request to paho whose answer somebody may wait for. A waiter that gave
// up (time-out) is freed by the callback when the answer comes, or with the
// session when it never comes.
struct Waiter {
    Session *session = nullptr;
    bool done = false;
    bool abandoned = false;
    int code = 0;
    std::string topic; // subscriptions: remembered on success
};

struct Session {
    MQTTAsync handle = nullptr;
    std::string clientId;
    std::mutex m;
    std::condition_variable cv;
    std::set<Waiter *> pending;
    std::vector<std::string> topics; // subscribed, in order: subscribed again after a reconnect
    bool closing = false;
    std::vector<std::thread::id> callbackThreads; // paho's threads, seen running our callbacks

    ~Session()
    {
        for (Waiter *w : pending) {
            delete w;
        }
    }

    bool onCallbackThread()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::find(callbackThreads.begin(), callbackThreads.end(), std::this_thread::get_id()) !=
               callbackThreads.end();
    }

    void noteCallbackThread()
    {
        std::lock_guard<std::mutex> lock(m);
        if (std::find(callbackThreads.begin(), callbackThreads.end(), std::this_thread::get_id()) ==
            callbackThreads.end()) {
            callbackThreads.push_back(std::this_thread::get_id());
        }
    }

    Waiter *newWaiter(const std::string &topic = std::string())
    {
        auto *w = new Waiter;
        w->session = this;
        w->topic = topic;
        std::lock_guard<std::mutex> lock(m);
        pending.insert(w);
        return w;
    }

    // The request was never accepted by paho: no callback will come.
    void dropWaiter(Waiter *w)
    {
        std::lock_guard<std::mutex> lock(m);
        pending.erase(w);
        delete w;
    }

    enum class Outcome { answered, timedOut, closed };

    // Waits for the answer (its paho code in *code); gives up at the time
    // limit, or when the session closes unless ignoreClosing.
    Outcome wait(Waiter *w, std::chrono::steady_clock::duration limit, int *code, bool ignoreClosing = false)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, limit, [&] { return w->done || (closing && !ignoreClosing); });
        if (w->done) {
            *code = w->code;
            pending.erase(w);
            delete w;
            return Outcome::answered;
        }
        w->abandoned = true;
        return closing ? Outcome::closed : Outcome::timedOut;
    }

    void complete(Waiter *w, int code)
    {
        std::lock_guard<std::mutex> lock(m);
        if (code == 0 && !w->topic.empty() && std::find(topics.begin(), topics.end(), w->topic) == topics.end()) {
            topics.push_back(w->topic);
        }
        if (w->abandoned) {
            pending.erase(w);
            delete w;
            return;
        }
        w->done = true;
        w->code = code;
        cv.notify_all();
    }
};

struct Global {
    std::mutex opMutex;  // one connect or disconnect at a time
    std::mutex ptrMutex; // guards session
    std::shared_ptr<Session> session;
};

// Never destroyed: paho's threads may still call in while the process exits.
Global &global()
{
    static Global *g = new Global;
    return *g;
}

std::shared_ptr<Session> currentSession()
{
    Global &g = global();
    std::lock_guard<std::mutex> lock(g.ptrMutex);
    return g.session;
}

int mapPahoCode(int rc)
{
    if (rc == MQTTASYNC_SUCCESS) {
        return VTL_NO_ERROR;
    }
    if (rc <= MQTTASYNC_FAILURE && rc >= MQTTASYNC_BAD_PROTOCOL) {
        return VTL_MQTT_BASE - rc;
    }
    return VTL_MQTT_FAILURE;
}

extern "C" void onRequestSuccess(void *context, MQTTAsync_successData *response)
{
    auto *w = static_cast<Waiter *>(context);
    Session *s = w->session;
    s->noteCallbackThread();
    int code = 0;
    // A subscription the broker refused comes back with granted QoS 0x80.
    if (response && !w->topic.empty() && response->alt.qos == 0x80) {
        code = MQTTASYNC_FAILURE;
    }
    s->complete(w, code);
}

extern "C" void onRequestFailure(void *context, MQTTAsync_failureData *response)
{
    auto *w = static_cast<Waiter *>(context);
    w->session->noteCallbackThread();
    int code = response ? response->code : MQTTASYNC_FAILURE;
    if (code == MQTTASYNC_SUCCESS) {
        code = MQTTASYNC_FAILURE;
    }
    w->session->complete(w, code);
}

extern "C" void onResubscribeFailure(void *context, MQTTAsync_failureData *response)
{
    auto *s = static_cast<Session *>(context);
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: subscribing again after a reconnect failed: %d", s->clientId.c_str(),
               response ? response->code : MQTTASYNC_FAILURE);
}

extern "C" void onConnectionLost(void *context, char *cause)
{
    auto *s = static_cast<Session *>(context);
    s->noteCallbackThread();
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "client %s: connection to the broker lost (%s); reconnecting", s->clientId.c_str(),
               cause ? cause : "no cause");
}

// Runs on every connection, the first one and each automatic reconnect. The
// session is clean, so the broker forgot our subscriptions: make them again.
extern "C" void onConnected(void *context, char *cause)
{
    auto *s = static_cast<Session *>(context);
    s->noteCallbackThread();
    std::vector<std::string> topics;
    {
        std::lock_guard<std::mutex> lock(s->m);
        topics = s->topics;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "client %s connected to the broker (%s), %zu topics to subscribe again",
               s->clientId.c_str(), cause ? cause : "connect", topics.size());
    if (topics.empty()) {
        return;
    }
    std::vector<char *> names;
    std::vector<int> qos(topics.size(), kQos);
    for (std::string &t : topics) {
        names.push_back(&t[0]);
    }
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    opts.onFailure = onResubscribeFailure;
    opts.context = s;
    int rc = MQTTAsync_subscribeMany(s->handle, static_cast<int>(names.size()), names.data(), qos.data(), &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: subscribing again after a reconnect failed: %d", s->clientId.c_str(),
                   rc);
    }
}

// Used when the program gives no callback: paho needs one.
extern "C" int dropMessage(void *, char *topicName, int, MQTTAsync_message *message)
{
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    return 1;
}

// Ends a session that is no longer reachable through global().
void closeSession(std::shared_ptr<Session> s)
{
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->closing = true;
        s->cv.notify_all();
    }
    if (s->onCallbackThread()) {
        // Called from a message callback (for example an exit hook run there):
        // paho cannot be destroyed from its own thread. Ask for the disconnect
        // and leave the client to the process's end.
        MQTTAsync_disconnectOptions opts = MQTTAsync_disconnectOptions_initializer;
        opts.timeout = 0;
        MQTTAsync_disconnect(s->handle, &opts);
        new std::shared_ptr<Session>(std::move(s)); // deliberately kept
        return;
    }
    // Publishers and waiters in other threads hold the session for a moment.
    auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
    while (s.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (s.use_count() > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s still in use; left open", s->clientId.c_str());
        new std::shared_ptr<Session>(std::move(s)); // deliberately kept
        return;
    }
    if (MQTTAsync_isConnected(s->handle)) {
        Waiter *w = s->newWaiter();
        MQTTAsync_disconnectOptions opts = MQTTAsync_disconnectOptions_initializer;
        opts.timeout = kDisconnectTimeoutMs;
        opts.onSuccess = onRequestSuccess;
        opts.onFailure = onRequestFailure;
        opts.context = w;
        if (MQTTAsync_disconnect(s->handle, &opts) == MQTTASYNC_SUCCESS) {
            int code = 0;
            s->wait(w, kDisconnectWait, &code, true);
        } else {
            s->dropWaiter(w);
        }
    }
    MQTTAsync_destroy(&s->handle);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "client %s disconnected", s->clientId.c_str());
}

void disconnectLocked()
{
    Global &g = global();
    std::shared_ptr<Session> s;
    {
        std::lock_guard<std::mutex> lock(g.ptrMutex);
        s.swap(g.session);
    }
    if (s) {
        closeSession(std::move(s));
    }
}

// Options that bring the answer of a request to its waiter.
MQTTAsync_responseOptions answerTo(Waiter *w)
{
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    opts.onSuccess = onRequestSuccess;
    opts.onFailure = onRequestFailure;
    opts.context = w;
    return opts;
}

// The result of a request paho took with result rc: a refused request drops
// its waiter. Otherwise waits for the answer, except in paho's own thread (a
// message callback that subscribes): there the answer could never arrive
// while we wait, so the request stands and 0 is returned.
int awaitAnswer(Session &s, Waiter *w, int rc, const char *what, const char *topic)
{
    if (rc != MQTTASYNC_SUCCESS) {
        s.dropWaiter(w);
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s %s failed: %d", what, topic, rc);
        return mapPahoCode(rc);
    }
    if (s.onCallbackThread()) {
        std::lock_guard<std::mutex> lock(s.m);
        w->abandoned = true;
        return VTL_NO_ERROR;
    }
    int code = 0;
    Session::Outcome outcome = s.wait(w, kAckWait, &code);
    if (outcome != Session::Outcome::answered) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s %s: no answer from the broker", what, topic);
        return outcome == Session::Outcome::closed ? VTL_MQTT_DISCONNECTED : VTL_TIMEOUT;
    }
    if (code != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s %s failed: %d", what, topic, code);
    }
    return mapPahoCode(code);
}

} // namespace

extern "C" {

int mqttc_connect(const char *host, int port, const char *clientId, vtlmqttc_messageArrived callback)
{
    if (!clientId) {
        return VTL_NULL_POINTER;
    }
    Global &g = global();
    std::lock_guard<std::mutex> op(g.opMutex);
    disconnectLocked();

    // The board environment decides where the broker is, whatever the caller says.
    std::string brokerHost = boardenv_brokerHost();
    int brokerPort = boardenv_brokerPort();
    if (host && (brokerHost != host || brokerPort != port)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "broker %s:%d requested; this board's broker is %s:%d", host, port,
                   brokerHost.c_str(), brokerPort);
    }
    std::string uri = "tcp://";
    uri += brokerHost.find(':') != std::string::npos ? "[" + brokerHost + "]" : brokerHost;
    uri += ":" + std::to_string(brokerPort);

    auto s = std::make_shared<Session>();
    s->clientId = clientId;
    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    create.sendWhileDisconnected = 1;
    create.maxBufferedMessages = kMaxBuffered;
    create.MQTTVersion = MQTTVERSION_3_1_1;
    int rc =
        MQTTAsync_createWithOptions(&s->handle, uri.c_str(), clientId, MQTTCLIENT_PERSISTENCE_NONE, nullptr, &create);
    if (rc != MQTTASYNC_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: cannot create the broker client: %d", clientId, rc);
        return mapPahoCode(rc);
    }
    MQTTAsync_setCallbacks(s->handle, s.get(), onConnectionLost, callback ? callback : dropMessage, nullptr);
    MQTTAsync_setConnected(s->handle, s.get(), onConnected);

    Waiter *w = s->newWaiter();
    MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer;
    opts.keepAliveInterval = kKeepAliveS;
    // A session of its own at the broker: subscriptions and QoS 1 records
    // for this client outlive a lost connection (and, with a persistent
    // broker, its restart), so a record published while we were away waits.
    opts.cleansession = 0;
    opts.maxInflight = kMaxInflight;
    opts.connectTimeout = kConnectTimeoutS;
    opts.MQTTVersion = MQTTVERSION_3_1_1;
    opts.automaticReconnect = 1;
    opts.minRetryInterval = kMinRetryS;
    opts.maxRetryInterval = kMaxRetryS;
    opts.onSuccess = onRequestSuccess;
    opts.onFailure = onRequestFailure;
    opts.context = w;
    rc = MQTTAsync_connect(s->handle, &opts);
    int code = rc;
    if (rc != MQTTASYNC_SUCCESS) {
        s->dropWaiter(w);
    } else if (s->wait(w, kConnectWait, &code) != Session::Outcome::answered) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: no answer from the broker at %s", clientId, uri.c_str());
        MQTTAsync_destroy(&s->handle);
        return VTL_TIMEOUT;
    }
    if (code != MQTTASYNC_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: connection to the broker at %s failed: %d", clientId, uri.c_str(),
                   code);
        // A failed client is dropped, so that paho does not keep retrying behind
        // the caller's back and a later call starts clean.
        MQTTAsync_destroy(&s->handle);
        return mapPahoCode(code);
    }
    std::lock_guard<std::mutex> lock(g.ptrMutex);
    g.session = std::move(s);
    return VTL_NO_ERROR;
}

void mqttc_disconnect(void)
{
    Global &g = global();
    std::lock_guard<std::mutex> op(g.opMutex);
    disconnectLocked();
}

int mqttc_isConnected(void)
{
    std::shared_ptr<Session> s = currentSession();
    return s && MQTTAsync_isConnected(s->handle) ? 1 : 0;
}

int vtlmqttc_messagePublish(const char *topic, uint32_t length, const char *sender, uint16_t command, uint32_t topicId,
                            const void *data)
{
    if (!topic || (length > 0 && !data)) {
        return VTL_NULL_POINTER;
    }
    if (length > static_cast<uint32_t>(INT_MAX) - VTL_MQTTPAYLOAD_HEADER_SIZE) {
        return VTL_INVALID_PARAMETER;
    }
    std::shared_ptr<Session> s = currentSession();
    if (!s) {
        return VTL_MQTT_DISCONNECTED;
    }
    std::vector<uint8_t> record(VTL_MQTTPAYLOAD_HEADER_SIZE + static_cast<size_t>(length));
    size_t size = vtl_encodePayload(record.data(), record.size(), sender, command, topicId, data, length);
    if (size == 0) {
        return VTL_WRONG_SIZE;
    }
    MQTTAsync_message msg = MQTTAsync_message_initializer;
    msg.payload = record.data(); // paho copies it
    msg.payloadlen = static_cast<int>(size);
    msg.qos = kQos;
    msg.retained = 0;
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    int rc = MQTTAsync_sendMessage(s->handle, topic, &msg, &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "publish on %s (command %u, %u bytes) failed: %d%s", topic, command, length, rc,
                   rc == MQTTASYNC_MAX_BUFFERED_MESSAGES ? " (lost: the broker is away and the buffer full)" : "");
    }
    return mapPahoCode(rc);
}

int vtlmqttc_topicSubscribe(const char *topic)
{
    if (!topic) {
        return VTL_NULL_POINTER;
    }
    std::shared_ptr<Session> s = currentSession();
    if (!s) {
        return VTL_MQTT_DISCONNECTED;
    }
    Waiter *w = s->newWaiter(topic);
    MQTTAsync_responseOptions opts = answerTo(w);
    int rc = MQTTAsync_subscribe(s->handle, topic, kQos, &opts);
    return awaitAnswer(*s, w, rc, "subscribe", topic);
}

int vtlmqttc_topicUnSubscribe(const char *topic)
{
    if (!topic) {
        return VTL_NULL_POINTER;
    }
    std::shared_ptr<Session> s = currentSession();
    if (!s) {
        return VTL_MQTT_DISCONNECTED;
    }
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->topics.erase(std::remove(s->topics.begin(), s->topics.end(), topic), s->topics.end());
    }
    Waiter *w = s->newWaiter();
    MQTTAsync_responseOptions opts = answerTo(w);
    int rc = MQTTAsync_unsubscribe(s->handle, topic, &opts);
    return awaitAnswer(*s, w, rc, "unsubscribe", topic);
}

} // extern "C"
