/*
 * A listener on the test broker with its own client (libmosquitto's
 * threaded client, as under the broker-client stand-in: a record wakes it at
 * once, and it connects as soon as the broker answers). It
 * subscribes to topics (wildcards allowed) and decodes every payload as the
 * common message record; records it cannot decode are kept with valid false.
 * It reconnects by itself after a broker restart and subscribes again.
 *
 * It can also publish raw payloads or records, as a peer process would.
 * Constructor and subscribe() throw std::runtime_error on failure.
 */
#ifndef PANEL_TEST_SPY_SUBSCRIBER_H
#define PANEL_TEST_SPY_SUBSCRIBER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace paneltest {

struct SpyRecord {
    std::string topic;
    bool valid = false; // the payload is a whole common record
    std::string sender; // up to the NUL
    uint16_t command = 0;
    uint32_t topicId = 0;
    uint32_t length = 0;       // the record's data length field
    std::vector<uint8_t> data; // the `length` data bytes
    size_t rawSize = 0;        // size of the whole payload
    std::vector<uint8_t> raw;  // the whole payload
    std::chrono::steady_clock::time_point at; // when the spy received it

    std::string dataText() const { return std::string(data.begin(), data.end()); }
};

class SpySubscriber {
  public:
    /* Connects to host:port (default: the board environment's broker). */
    explicit SpySubscriber(int port = -1, const std::string &host = std::string(),
                           const std::string &clientId = std::string());
    SpySubscriber(int port, const std::string &host, const std::vector<std::string> &topics);
    ~SpySubscriber();
    SpySubscriber(const SpySubscriber &) = delete;
    SpySubscriber &operator=(const SpySubscriber &) = delete;

    /* Subscribes (QoS 1) and waits for the broker's acknowledgement. */
    void subscribe(const std::string &topic);
    void unsubscribe(const std::string &topic);

    /* Publishes (QoS 1) and waits until the broker has it; true on success. */
    bool publishRaw(const std::string &topic, const std::vector<uint8_t> &payload);
    bool publishRecord(const std::string &topic, const char *sender, uint16_t command, uint32_t topicId,
                       const std::vector<uint8_t> &data = {});

    /* A copy of everything received so far, in arrival order. */
    std::vector<SpyRecord> records() const;
    std::vector<SpyRecord> recordsOn(const std::string &topic) const;
    size_t count() const;
    void clear();

    /* Waits until pred(records) holds (checked at each record); false at the
     * time limit. */
    bool waitFor(const std::function<bool(const std::vector<SpyRecord> &)> &pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    /* Waits for a record from sender (a marker a test publishes after what
     * it awaits, from the same client, so it arrives after it); before gets
     * the records that came before it, and the spy starts empty again. False
     * when no such record came in time (before then holds everything). */
    bool takeUntilSender(const std::string &sender, std::vector<SpyRecord> &before,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

    bool connected() const;
    const std::string &clientId() const { return clientId_; }

    /* Internal (the client's callbacks). */
    void onMessage(const char *topic, const void *payload, size_t size);
    void onConnect(int result);
    void onDisconnect();
    void onAnswer(int mid, int code);

  private:
    /* Sends one request through send (libmosquitto's result; sets the
     * message id) and waits for the broker's answer: 0, or a failure code. */
    int request(const std::function<int(int *)> &send);

    void *handle_ = nullptr;
    std::string clientId_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_; // a record, an answer, a connection change
    std::vector<SpyRecord> records_;
    std::vector<std::string> topics_;
    std::map<int, int> answers_; // by message id: answers not yet taken
    bool connected_ = false;
    int connectResult_ = -1; // until the first answer to the connection
    bool answeredConnect_ = false;
};

} // namespace paneltest

#endif
