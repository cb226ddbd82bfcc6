#include "vtlmqttc.h"

#include "boardenv.h"
#include "common_vtl.h"
#include "logging_vtl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <mosquitto.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/select.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// The connection has a network thread of ours that sleeps in select() on the
// broker's socket and a wake-up pipe: a record the broker writes reaches the
// callback at once, however long the client was idle. libmosquitto runs
// without a thread of its own, so a publishing thread writes its record to
// the socket itself: the record leaves without waking another thread first.
// The network thread reads what comes (acknowledgements, records), writes
// what a publisher could not finish, keeps the connection alive and
// reconnects. It hands a record to the program's callback once libmosquitto
// has returned from its read, not from libmosquitto's own callback: a record
// the program publishes from its callback then leaves at once, as paho's
// sending thread sends it while the callback still works (a callback may
// run a long transfer after announcing it).
// The records handed to the callback are paho's MQTTAsync_message, allocated
// with paho's allocator, so that the programs free them as paho's own.

namespace {

constexpr int kQos = 1;
constexpr auto kConnectWait = std::chrono::seconds(10);
constexpr auto kAckWait = std::chrono::seconds(10);
constexpr auto kFlushWait = std::chrono::seconds(1);
constexpr auto kReleaseWait = std::chrono::seconds(5);
// What a program publishes while its connection is down is kept, in order,
// and sent after the reconnect; past this many unacknowledged records a
// publish is refused (and logged as lost with its topic).
constexpr size_t kMaxBuffered = 4096;
constexpr int kKeepAliveS = 20;
constexpr unsigned kMinRetryS = 1;
constexpr unsigned kMaxRetryS = 5;
// A broker that answers and refuses (a CONNACK other than 0: not ready,
// overloaded, an identifier or login it does not take) is asked again
// further apart, doubling up to this: twelve programs do not hammer it, and
// each is served within this bound once it accepts them again.
constexpr unsigned kMaxRefusedRetryS = 30;
constexpr int kSubscriptionRefused = 0x80; // a SUBACK's granted code

// Paho's result codes: callers and logs know the client's failures by them.
constexpr int kPahoSuccess = 0;
constexpr int kPahoFailure = -1;
constexpr int kPahoDisconnected = -3;
constexpr int kPahoBadUtf8 = -5;
constexpr int kPahoMaxBuffered = -12;

int pahoCodeOf(int mosqRc)
{
    switch (mosqRc) {
    case MOSQ_ERR_SUCCESS:
        return kPahoSuccess;
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
        return kPahoDisconnected;
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_INVAL:
        return kPahoBadUtf8;
    default:
        return kPahoFailure;
    }
}

int mapPahoCode(int rc)
{
    if (rc == kPahoSuccess) {
        return VTL_NO_ERROR;
    }
    if (rc <= kPahoFailure && rc >= -14) {
        return VTL_MQTT_BASE - rc;
    }
    return VTL_MQTT_FAILURE;
}

void libraryInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mosquitto_lib_init();
        // Paho sets up its allocator with its first client and tears it down
        // with its last: one client that never connects, kept for the
        // process's life, keeps MQTTAsync_malloc and MQTTAsync_free working.
        static MQTTAsync allocatorHolder = nullptr;
        MQTTAsync_create(&allocatorHolder, "tcp://127.0.0.1:1", "allocator", MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    });
}

// One subscribe or unsubscribe whose acknowledgement somebody may wait for.
struct Request {
    bool done = false;
    bool abandoned = false;
    int code = 0;
    std::vector<std::string> topics; // a subscription's, in the order of its answer's granted codes
};

int64_t monotonicMs()
{
    // libmosquitto's own clock (CLOCK_MONOTONIC), finer.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Session {
    mosquitto *mosq = nullptr;
    std::string clientId;
    vtlmqttc_messageArrived callback = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::map<int, Request> requests;       // by message id
    std::map<int, std::vector<int>> early; // answers (granted codes) that came before their request was noted
    // Asked for and not unsubscribed, in order: noted before a subscribe is
    // sent and subscribed at every connection, so that one lost with its
    // connection (or never sent, as none was up) is made at the next;
    // forgotten when the broker refuses it.
    std::vector<std::string> topics;
    bool connected = false;      // a CONNACK of 0 came, and the connection is not lost since
    uint64_t connections = 0;    // CONNACKs of 0 so far: tells a waiter that its connection went
    int connectResult = INT_MIN; // the first CONNACK's code, or a connection failure
    bool everConnected = false;  // a CONNACK of 0 came on this session
    bool startFailed = false;    // mqttc_connect reported a failure and left the client trying
    bool closing = false;
    size_t unacknowledged = 0; // QoS 1 records published and not yet acknowledged
    // Refusals since the last connection (network thread only): the first
    // is logged, the last sets the wait before the next try.
    unsigned refusals = 0;
    bool lastRefused = false;
    unsigned refusedRetryS = kMinRetryS;
    std::thread::id loopThread;
    // Records read and not yet handed to the callback (network thread only).
    std::vector<std::pair<char *, MQTTAsync_message *>> arrived;

    // When libmosquitto last read and last wrote, stamped just after each
    // read and each call or callback that writes (a publish, a subscribe, a
    // QoS 1 record's acknowledgement, a connection): its keep-alive check
    // (a ping when either is a keep-alive old) has work a keep-alive after
    // the older of the two, and the network thread sleeps until then (a
    // second more: its clock counts whole seconds).
    std::atomic<int64_t> lastOutMs{0};
    std::atomic<int64_t> lastInMs{0};

    std::thread network;
    std::atomic<bool> stopping{false};
    int wakeRead = -1;
    int wakeWrite = -1;

    ~Session()
    {
        if (mosq) {
            mosquitto_destroy(mosq);
        }
        for (int fd : {wakeRead, wakeWrite}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    void wake()
    {
        const char byte = 0;
        // A full pipe already holds a wake-up.
        if (write(wakeWrite, &byte, 1) < 0) {
        }
    }

    // What libmosquitto could not write at once (the socket full, a record
    // queued inside a callback, the connection not yet up) is the network
    // thread's to write.
    void handOverUnwritten()
    {
        noteOut();
        if (mosquitto_want_write(mosq)) {
            wake();
        }
    }

    void noteOut() { lastOutMs = monotonicMs(); }
    void noteIn() { lastInMs = monotonicMs(); }
    void noteInAndOut()
    {
        noteIn();
        noteOut();
    }
    // Milliseconds until libmosquitto's keep-alive check has work (0: now).
    int keepAliveDueInMs() const
    {
        constexpr int64_t kAfterMs = (kKeepAliveS + 1) * 1000;
        const int64_t due = std::min(lastOutMs.load(), lastInMs.load()) + kAfterMs;
        return static_cast<int>(std::clamp<int64_t>(due - monotonicMs(), 0, kAfterMs));
    }

    bool isClosing()
    {
        std::lock_guard<std::mutex> lock(m);
        return closing;
    }

    bool onLoopThread()
    {
        std::lock_guard<std::mutex> lock(m);
        return loopThread == std::this_thread::get_id();
    }

    void noteLoopThread()
    {
        std::lock_guard<std::mutex> lock(m);
        loopThread = std::this_thread::get_id();
    }

    // Under m.
    void forget(const std::string &topic)
    {
        topics.erase(std::remove(topics.begin(), topics.end(), topic), topics.end());
    }

    // Under m: a request's answer (a subscription's granted codes, none for an
    // unsubscription): its refused topics are forgotten and returned, and
    // the result is 0 or paho's failure.
    int takeAnswer(const std::vector<std::string> &asked, const std::vector<int> &granted,
                   std::vector<std::string> &refused)
    {
        for (size_t i = 0; i < asked.size(); ++i) {
            if (i >= granted.size() || granted[i] == kSubscriptionRefused) {
                forget(asked[i]);
                refused.push_back(asked[i]);
            }
        }
        return refused.empty() ? kPahoSuccess : kPahoFailure;
    }

    // The answer for message id mid.
    void acknowledge(int mid, std::vector<int> granted)
    {
        std::vector<std::string> refused;
        {
            std::lock_guard<std::mutex> lock(m);
            auto it = requests.find(mid);
            if (it == requests.end()) {
                early[mid] = std::move(granted);
                return;
            }
            Request &r = it->second;
            const int code = takeAnswer(r.topics, granted, refused);
            if (!r.abandoned) {
                // The waiter says what came of it.
                r.done = true;
                r.code = code;
                cv.notify_all();
                return;
            }
            requests.erase(it);
        }
        for (const std::string &topic : refused) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: the broker refused the subscription to %s", clientId.c_str(),
                       topic.c_str());
        }
    }
};

struct Global {
    std::mutex opMutex;  // one connect or disconnect at a time
    std::mutex ptrMutex; // guards session
    std::shared_ptr<Session> session;
};

// Never destroyed: the network thread may still call in while the process exits.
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

char *pahoCopy(const void *bytes, size_t size, bool terminate)
{
    auto *out = static_cast<char *>(MQTTAsync_malloc(size + (terminate ? 1 : 0)));
    if (!out) {
        return nullptr;
    }
    if (size > 0) {
        std::memcpy(out, bytes, size);
    }
    if (terminate) {
        out[size] = '\0';
    }
    return out;
}

extern "C" void onMessage(mosquitto *, void *context, const mosquitto_message *in)
{
    auto *s = static_cast<Session *>(context);
    if (in != nullptr && in->qos > 0) {
        s->noteOut(); // libmosquitto has just acknowledged it
    }
    if (!s->callback || !in || !in->topic || in->payloadlen < 0) {
        return;
    }
    auto *msg = static_cast<MQTTAsync_message *>(MQTTAsync_malloc(sizeof(MQTTAsync_message)));
    char *topic = pahoCopy(in->topic, std::strlen(in->topic), true);
    void *payload = in->payloadlen > 0 ? pahoCopy(in->payload, static_cast<size_t>(in->payloadlen), false) : nullptr;
    if (!msg || !topic || (in->payloadlen > 0 && !payload)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: no memory for a record on %s (%d bytes); dropped",
                   s->clientId.c_str(), in->topic, in->payloadlen);
        MQTTAsync_free(msg);
        MQTTAsync_free(topic);
        MQTTAsync_free(payload);
        return;
    }
    *msg = MQTTAsync_message_initializer;
    msg->payload = payload;
    msg->payloadlen = in->payloadlen;
    msg->qos = in->qos;
    msg->retained = in->retain ? 1 : 0;
    msg->msgid = in->mid;
    s->arrived.emplace_back(topic, msg);
}

// The records the last read brought, to the program's callback, outside
// libmosquitto's own callback.
void handOverArrived(Session &s)
{
    std::vector<std::pair<char *, MQTTAsync_message *>> records;
    records.swap(s.arrived);
    for (auto &[topic, msg] : records) {
        const std::string name = topic;
        if (s.callback(&s, topic, 0, msg) == 0) {
            // Paho would offer it again; every program here takes what it is given.
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "client %s: the record on %s was not taken", s.clientId.c_str(),
                       name.c_str());
        }
    }
}

extern "C" void onConnect(mosquitto *mosq, void *context, int rc)
{
    auto *s = static_cast<Session *>(context);
    s->noteLoopThread();
    s->noteOut(); // what waited for the connection is written with it
    std::vector<std::string> topics;
    bool first = false;
    bool late = false;
    {
        std::lock_guard<std::mutex> lock(s->m);
        first = !s->everConnected;
        late = first && s->startFailed;
        if (s->connectResult == INT_MIN) {
            s->connectResult = rc;
        }
        s->connected = rc == 0;
        s->everConnected = s->everConnected || rc == 0;
        if (rc == 0) {
            ++s->connections;
            // Under the lock a subscribe notes its topic under: one noted
            // after this is sent by its caller on this connection.
            topics = s->topics;
        }
        s->cv.notify_all();
    }
    if (rc != 0) {
        // The broker is there and will be asked again, further apart
        // (networkLoop): said once until the connection that ends it.
        s->lastRefused = true;
        if (s->refusals++ == 0) {
            std::string reason = mosquitto_connack_string(rc);
            if (!reason.empty() && reason.back() == '.') {
                reason.pop_back();
            }
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "client %s: the broker refused the connection: %s; asking again, at most %u s apart, "
                       "until it connects",
                       s->clientId.c_str(), reason.c_str(), kMaxRefusedRetryS);
        }
        return;
    }
    const unsigned refusals = std::exchange(s->refusals, 0);
    s->refusedRetryS = kMinRetryS;
    const std::string refusedBefore =
        refusals == 0 ? std::string() : "; refused " + std::to_string(refusals) + " times before";
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "client %s connected to the broker (%s%s), %zu topics to subscribe%s",
               s->clientId.c_str(),
               late    ? "first connection after a failed start"
               : first ? "connect"
                       : "automatic reconnect",
               refusedBefore.c_str(), topics.size(), first ? "" : " again");
    if (topics.empty()) {
        return;
    }
    // Our session lives on at the broker, but a broker restarted without
    // its store forgot it: subscribe again either way.
    std::vector<char *> names;
    for (std::string &t : topics) {
        names.push_back(&t[0]);
    }
    int mid = 0;
    int mrc = mosquitto_subscribe_multiple(mosq, &mid, static_cast<int>(names.size()), names.data(), kQos, 0, nullptr);
    if (mrc == MOSQ_ERR_SUCCESS) {
        // Nobody waits for its answer (which comes on this thread, after
        // us); a topic it refuses is forgotten.
        std::lock_guard<std::mutex> lock(s->m);
        Request &r = s->requests[mid];
        r.abandoned = true;
        r.topics = std::move(topics);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: subscribing again after a reconnect failed: %s", s->clientId.c_str(),
                   mosquitto_strerror(mrc));
    }
}

extern "C" void onDisconnect(mosquitto *, void *context, int rc)
{
    auto *s = static_cast<Session *>(context);
    bool wasUp = false;
    {
        std::lock_guard<std::mutex> lock(s->m);
        wasUp = s->connected;
        s->connected = false;
        if (s->connectResult == INT_MIN) {
            s->connectResult = -1;
        }
        // What nobody waits for any more will not be answered on another
        // connection; a waiter stops waiting (its topics stay noted).
        for (auto it = s->requests.begin(); it != s->requests.end();) {
            it = it->second.abandoned ? s->requests.erase(it) : std::next(it);
        }
        s->cv.notify_all();
    }
    if (rc != 0 && wasUp) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "client %s: connection to the broker lost (%s); reconnecting",
                   s->clientId.c_str(), mosquitto_strerror(rc));
    }
}

extern "C" void onPublish(mosquitto *, void *context, int)
{
    auto *s = static_cast<Session *>(context);
    std::lock_guard<std::mutex> lock(s->m);
    if (s->unacknowledged > 0) {
        --s->unacknowledged;
    }
    s->cv.notify_all();
}

extern "C" void onSubscribe(mosquitto *, void *context, int mid, int count, const int *granted)
{
    // A subscription the broker refused comes back with granted QoS 0x80.
    std::vector<int> codes;
    if (granted != nullptr && count > 0) {
        codes.assign(granted, granted + count);
    }
    static_cast<Session *>(context)->acknowledge(mid, std::move(codes));
}

extern "C" void onUnsubscribe(mosquitto *, void *context, int mid)
{
    static_cast<Session *>(context)->acknowledge(mid, {});
}

void drainWakeUps(Session &s)
{
    char bytes[64];
    while (read(s.wakeRead, bytes, sizeof bytes) > 0) {
    }
}

// Waits out a reconnect delay; false when stopped meanwhile. Wake-ups of
// publishers do not shorten it.
bool waitBeforeReconnect(Session &s, unsigned seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!s.stopping) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s.wakeRead, &readable);
        timeval limit{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        if (select(s.wakeRead + 1, &readable, nullptr, nullptr, &limit) > 0) {
            drainWakeUps(s);
        }
    }
    return false;
}

// The network thread: reads, writes what is left to write, keeps the
// connection alive (libmosquitto's keep-alive and its time-outs) and, after a
// lost connection, reconnects 1 to 5 s apart (doubling), after a refused one
// 1 to 30 s apart (doubling), until stopped or disconnected on purpose.
void networkLoop(Session *s)
{
    pthread_setname_np(pthread_self(), "mqttcNetwork"); // one per connection: a name tells it in a thread list
    s->noteLoopThread();
    unsigned delay = kMinRetryS;
    while (!s->stopping) {
        const int sock = mosquitto_socket(s->mosq);
        if (sock < 0) {
            if (std::exchange(s->lastRefused, false)) {
                delay = s->refusedRetryS;
                s->refusedRetryS = std::min(s->refusedRetryS * 2, kMaxRefusedRetryS);
            }
            if (s->isClosing() || !waitBeforeReconnect(*s, delay)) {
                break;
            }
            delay = mosquitto_reconnect(s->mosq) == MOSQ_ERR_SUCCESS ? kMinRetryS : std::min(delay * 2, kMaxRetryS);
            s->noteInAndOut();
            continue;
        }
        fd_set readable;
        fd_set writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_SET(sock, &readable);
        FD_SET(s->wakeRead, &readable);
        if (mosquitto_want_write(s->mosq)) {
            FD_SET(sock, &writable);
        }
        // Asleep until the broker writes, a publisher wakes us or the
        // keep-alive is due: an idle client wakes once a keep-alive.
        const int dueMs = s->keepAliveDueInMs();
        timeval until{dueMs / 1000, static_cast<suseconds_t>(dueMs % 1000) * 1000};
        const int ready = select(std::max(sock, s->wakeRead) + 1, &readable, &writable, nullptr, &until);
        if (ready > 0 && FD_ISSET(s->wakeRead, &readable)) {
            drainWakeUps(*s);
        }
        // On a failure libmosquitto closes the socket and calls onDisconnect;
        // the next pass reconnects.
        int rc = MOSQ_ERR_SUCCESS;
        if (ready > 0 && FD_ISSET(sock, &readable)) {
            rc = mosquitto_loop_read(s->mosq, 1);
            s->noteIn();
            handOverArrived(*s);
        }
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(s->mosq)) {
            rc = mosquitto_loop_write(s->mosq, 1);
            s->noteOut();
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            // Past the due time libmosquitto's own check has acted (a ping,
            // or the end of a connection whose ping went unanswered) and
            // stamped both times anew.
            const bool due = s->keepAliveDueInMs() == 0;
            mosquitto_loop_misc(s->mosq);
            if (due) {
                s->noteInAndOut();
            }
        }
    }
}

bool startNetwork(Session &s)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    s.wakeRead = pipeFds[0];
    s.wakeWrite = pipeFds[1];
    try {
        s.network = std::thread(networkLoop, &s);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void stopNetwork(Session &s)
{
    s.stopping = true;
    if (s.network.joinable()) {
        s.wake();
        s.network.join();
    }
}

// Ends a session that is no longer reachable through global().
void closeSession(std::shared_ptr<Session> s)
{
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->closing = true;
        s->cv.notify_all();
    }
    if (s->onLoopThread()) {
        // Called from a message callback (for example an exit hook run there):
        // the network thread cannot be joined from itself. Ask for the
        // disconnect and leave the client to the process's end.
        mosquitto_disconnect(s->mosq);
        s->handOverUnwritten();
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
    {
        // What was published last reaches the broker before we leave.
        std::unique_lock<std::mutex> lock(s->m);
        s->cv.wait_for(lock, kFlushWait, [&] { return !s->connected || s->unacknowledged == 0; });
    }
    mosquitto_disconnect(s->mosq);
    stopNetwork(*s);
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

// Sends a subscribe or unsubscribe through send (which returns libmosquitto's
// result and sets the message id) and waits for the broker's answer, except
// on the network thread (a message callback that subscribes): there the
// answer could never arrive while we wait, so the request stands and 0 is
// returned. A subscribe is sent only on a connection the broker has taken
// (CONNACK 0): before it (the broker away, a connection whose CONNECT waits
// for its answer) the topic is noted and subscribed at the connection, and
// a wait on a connection that goes ends with it.
template <typename Send> int request(Session &s, const char *what, const char *topic, bool subscribing, Send send)
{
    uint64_t connection = 0;
    bool live = false;
    {
        // Under the lock the connection takes the noted topics under: one
        // that comes after this check subscribes this topic too.
        std::lock_guard<std::mutex> lock(s.m);
        if (subscribing && std::find(s.topics.begin(), s.topics.end(), topic) == s.topics.end()) {
            s.topics.push_back(topic);
        }
        live = s.connected;
        connection = s.connections;
    }
    if (subscribing && !live) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s %s: not connected; subscribed once the connection comes", what, topic);
        return VTL_MQTT_DISCONNECTED;
    }
    int mid = 0;
    int rc = send(&mid);
    s.handOverUnwritten();
    if (rc == MOSQ_ERR_NO_CONN && subscribing) {
        // Lost since the check: noted, for the next connection.
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s %s: not connected; subscribed once the connection comes", what, topic);
        return VTL_MQTT_DISCONNECTED;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s %s failed: %s", what, topic, mosquitto_strerror(rc));
        return mapPahoCode(pahoCodeOf(rc));
    }
    bool onLoop = s.onLoopThread();
    std::vector<std::string> refused;
    std::unique_lock<std::mutex> lock(s.m);
    Request &r = s.requests[mid];
    if (subscribing) {
        r.topics = {topic};
    }
    auto early = s.early.find(mid);
    if (early != s.early.end()) {
        const int code = s.takeAnswer(r.topics, early->second, refused);
        s.early.erase(early);
        s.requests.erase(mid);
        lock.unlock();
        if (code != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s %s failed: refused by the broker", what, topic);
        }
        return mapPahoCode(code);
    }
    if (onLoop) {
        r.abandoned = true;
        return VTL_NO_ERROR;
    }
    // An unsubscribe may go out on a connection still waiting for its
    // CONNACK: that one is waited for until its answer or the time-out.
    const auto gone = [&] { return live && (!s.connected || s.connections != connection); };
    s.cv.wait_for(lock, kAckWait, [&] { return s.requests[mid].done || s.closing || gone(); });
    Request &answered = s.requests[mid];
    if (!answered.done) {
        answered.abandoned = true;
        if (s.closing || gone()) {
            const bool closing = s.closing;
            lock.unlock();
            if (!closing && subscribing) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                           "%s %s: the connection went before the answer; subscribed again at the next one", what,
                           topic);
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s %s: the connection went before the answer", what, topic);
            }
            return VTL_MQTT_DISCONNECTED;
        }
        lock.unlock();
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s %s: no answer from the broker", what, topic);
        return VTL_TIMEOUT;
    }
    int code = answered.code;
    s.requests.erase(mid);
    lock.unlock();
    if (code != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s %s failed: refused by the broker", what, topic);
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
    libraryInit();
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

    auto s = std::make_shared<Session>();
    s->clientId = clientId;
    s->callback = callback;
    // A session of its own at the broker (not clean): subscriptions and QoS 1
    // records for this client outlive a lost connection (and, with a
    // persistent broker, its restart), so a record published while we were
    // away waits.
    s->mosq = mosquitto_new(clientId, false, s.get());
    if (!s->mosq) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: cannot create the broker client: %s", clientId,
                   std::strerror(errno));
        return VTL_MQTT_FAILURE;
    }
    mosquitto_int_option(s->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Many threads publish at once: no limit on records in flight.
    mosquitto_max_inflight_messages_set(s->mosq, 0);
    mosquitto_connect_callback_set(s->mosq, onConnect);
    mosquitto_disconnect_callback_set(s->mosq, onDisconnect);
    mosquitto_publish_callback_set(s->mosq, onPublish);
    mosquitto_message_callback_set(s->mosq, onMessage);
    mosquitto_subscribe_callback_set(s->mosq, onSubscribe);
    mosquitto_unsubscribe_callback_set(s->mosq, onUnsubscribe);

    std::string where = brokerHost + ":" + std::to_string(brokerPort);
    int rc = mosquitto_connect(s->mosq, brokerHost.c_str(), brokerPort, kKeepAliveS);
    s->noteInAndOut();
    if (rc != MOSQ_ERR_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: connection to the broker at %s failed: %s", clientId, where.c_str(),
                   rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
        // Arguments libmosquitto refuses stay refused; a broker that is not
        // there yet is tried again.
        if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_NOMEM) {
            return VTL_MQTT_FAILURE;
        }
        s->startFailed = true; // before the network thread: its first try comes a second later
    }
    if (!startNetwork(*s)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: cannot start the network thread: %s", clientId,
                   std::strerror(errno));
        stopNetwork(*s);
        return VTL_MQTT_FAILURE;
    }
    int result = kPahoFailure;
    if (rc == MOSQ_ERR_SUCCESS) {
        s->handOverUnwritten();
        std::unique_lock<std::mutex> lock(s->m);
        s->cv.wait_for(lock, kConnectWait, [&] { return s->connectResult != INT_MIN; });
        result = s->connectResult;
        // Under the lock the connection takes: a connection that comes after
        // this is the late one of a failed start.
        s->startFailed = result != 0;
    }
    if (result == INT_MIN) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: no answer from the broker at %s", clientId, where.c_str());
    }
    if (result != 0) {
        // The broker is not there, not ready or refuses (a restart, the
        // first seconds of a power cycle): the caller hears of the failure,
        // and the client goes on trying (1 to 5 s apart, a refusing broker
        // further apart), so that a program that goes on after a failed
        // start, with nobody who calls again, is served once the broker
        // takes it. What is subscribed meanwhile is subscribed at that
        // connection; a publish meanwhile is refused (51), not kept.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "client %s: trying the broker at %s again in the background", clientId,
                   where.c_str());
        std::lock_guard<std::mutex> lock(g.ptrMutex);
        g.session = std::move(s);
        return result == INT_MIN ? VTL_TIMEOUT : VTL_MQTT_FAILURE;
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
    if (!s) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(s->m);
    return s->connected ? 1 : 0;
}

int mqttc_hasClient(void)
{
    std::shared_ptr<Session> s = currentSession();
    return s && !s->stopping ? 1 : 0;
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
    {
        std::lock_guard<std::mutex> lock(s->m);
        if (!s->everConnected) {
            // A client that never connected has no session at the broker to
            // carry the record: refused, and not sent later behind the
            // caller's back.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "publish on %s (command %u, %u bytes) failed: not connected yet", topic,
                       command, length);
            return VTL_MQTT_DISCONNECTED;
        }
        if (!s->connected && s->unacknowledged >= kMaxBuffered) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "publish on %s (command %u, %u bytes) failed: %d (lost: the broker is away and the buffer full)",
                       topic, command, length, kPahoMaxBuffered);
            return mapPahoCode(kPahoMaxBuffered);
        }
        ++s->unacknowledged;
    }
    int rc = mosquitto_publish(s->mosq, nullptr, topic, static_cast<int>(size), record.data(), kQos, false);
    s->handOverUnwritten();
    // While the connection is down the record is queued (QoS 1) and sent
    // after the reconnect, in order: that is a success for the caller.
    if (rc == MOSQ_ERR_NO_CONN) {
        rc = MOSQ_ERR_SUCCESS;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        {
            std::lock_guard<std::mutex> lock(s->m);
            --s->unacknowledged;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "publish on %s (command %u, %u bytes) failed: %s", topic, command, length,
                   mosquitto_strerror(rc));
    }
    return mapPahoCode(pahoCodeOf(rc));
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
    return request(*s, "subscribe", topic, true,
                   [&](int *mid) { return mosquitto_subscribe(s->mosq, mid, topic, kQos); });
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
    return request(*s, "unsubscribe", topic, false,
                   [&](int *mid) { return mosquitto_unsubscribe(s->mosq, mid, topic); });
}

} // extern "C"
