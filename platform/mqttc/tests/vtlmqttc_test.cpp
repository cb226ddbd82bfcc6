#include "BrokerStandIn.h"
#include "ChildProcess.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <glob.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

using namespace paneltest;
using namespace std::chrono_literals;

namespace {

struct Received {
    std::string topic;
    std::vector<uint8_t> payload;
};

// What the program's callback received.
struct Inbox {
    std::mutex m;
    std::vector<Received> messages;
    std::function<void(const Received &)> onArrival; // runs in the client's thread

    void clear()
    {
        std::lock_guard<std::mutex> lock(m);
        messages.clear();
    }
    size_t countOn(const std::string &topic)
    {
        std::lock_guard<std::mutex> lock(m);
        size_t n = 0;
        for (auto &r : messages) {
            n += r.topic == topic ? 1 : 0;
        }
        return n;
    }
    bool waitFor(const std::string &topic, size_t n, std::chrono::milliseconds timeout = 30s)
    {
        return waitUntil([&] { return countOn(topic) >= n; }, timeout, 5ms);
    }
};

Inbox g_inbox;

int onMessage(void *, char *topicName, int topicLen, MQTTAsync_message *message)
{
    Received r;
    r.topic = topicLen > 0 ? std::string(topicName, static_cast<size_t>(topicLen)) : std::string(topicName);
    const auto *p = static_cast<const uint8_t *>(message->payload);
    r.payload.assign(p, p + message->payloadlen);
    if (g_inbox.onArrival) {
        g_inbox.onArrival(r);
    }
    {
        std::lock_guard<std::mutex> lock(g_inbox.m);
        g_inbox.messages.push_back(r);
    }
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    return 1;
}

class Mqttc : public ::testing::Test {
  protected:
    void TearDown() override
    {
        mqttc_disconnect();
        g_inbox.onArrival = nullptr;
        g_inbox.clear();
    }

    TempBoardRoot board;
    MosquittoBroker broker;
};

} // namespace

TEST_F(Mqttc, RecordReachesAPlainSubscriberAsTheCommonLayout)
{
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "RADIOD", onMessage), 0);
    ChildProcess sub("/usr/bin/mosquitto_sub", {"-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t",
                                                "Process/RF_MANAGER", "-C", "1", "-N", "-q", "1", "-i", "rawsub"});
    ASSERT_TRUE(broker.waitForLog("rawsub 1 Process/RF_MANAGER")) << broker.log();

    const uint8_t data[2] = {0x5A, 0xC3};
    ASSERT_EQ(vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_RF_MANAGER), 2, "RADIOD", 35, TOPIC_RF_MANAGER, data), 0);
    ASSERT_TRUE(sub.wait(30s));
    EXPECT_EQ(sub.exitCode(), 0);
    const std::string expected("RADIOD\0\0"       // sender, NUL-filled
                               "\x23\x00\x00\x00" // command 35, alignment
                               "\x0A\x00\x00\x00" // topic id 10
                               "\x02\x00\x00\x00" // data length 2
                               "\x5A\xC3",        // data
                               22);
    EXPECT_EQ(sub.output(), expected);
}

TEST_F(Mqttc, SenderIsCutToSevenCharactersAndMayBeEmpty)
{
    SpySubscriber spy;
    spy.subscribe("Process/MSME");
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "SECURIT", onMessage), 0);
    struct Case {
        const char *sender;
        const char *expectedSender;
        uint32_t length;
    } cases[] = {
        {"SECURITY_MANAGER", "SECURIT", 3},
        {"PERIPHD", "PERIPHD", 1},
        {"", "", 0},
        {nullptr, "", 2},
    };
    const uint8_t data[3] = {1, 2, 3};
    for (const Case &c : cases) {
        ASSERT_EQ(vtlmqttc_messagePublish("Process/MSME", c.length, c.sender, 7, TOPIC_MSME, c.length ? data : nullptr),
                  0);
    }
    ASSERT_TRUE(spy.waitForCount(4));
    auto records = spy.records();
    for (size_t i = 0; i < 4; ++i) {
        const Case &c = cases[i];
        const SpyRecord &r = records[i];
        SCOPED_TRACE(c.expectedSender);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.rawSize, VTL_MQTTPAYLOAD_HEADER_SIZE + c.length);
        std::vector<uint8_t> senderField(r.raw.begin(), r.raw.begin() + 8);
        std::vector<uint8_t> expectedField(8, 0);
        memcpy(expectedField.data(), c.expectedSender, strlen(c.expectedSender));
        EXPECT_EQ(senderField, expectedField);
        EXPECT_EQ(r.command, 7);
        EXPECT_EQ(r.topicId, static_cast<uint32_t>(TOPIC_MSME));
        EXPECT_EQ(r.data, std::vector<uint8_t>(data, data + c.length));
    }
}

TEST_F(Mqttc, TopicIdsFromTheEndMarkerOnNameTopicEnd)
{
    SpySubscriber spy;
    spy.subscribe("Topic/End");
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "UPKEEPD", onMessage), 0);
    EXPECT_STREQ(vtl_getTopicName(45), "Process/POWER_MANAGER_MIREL_TOPIC");
    const uint32_t ids[] = {46, 47, 1000, 0xFFFFFFFFu};
    for (uint32_t id : ids) {
        EXPECT_STREQ(vtl_getTopicName(id), "Topic/End") << id;
        ASSERT_EQ(vtlmqttc_messagePublish(vtl_getTopicName(id), 0, "UPKEEPD", 1, id, nullptr), 0);
    }
    ASSERT_TRUE(spy.waitForCount(4));
    auto records = spy.records();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].topic, "Topic/End");
        EXPECT_EQ(records[i].topicId, ids[i]);
    }
}

TEST_F(Mqttc, CallbackGetsSubscribedTopicsOnlyUntilUnsubscribed)
{
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "FRONTD", onMessage), 0);
    ASSERT_EQ(vtlmqttc_topicSubscribe("Process/FRONTD_TOPIC"), 0);
    ASSERT_EQ(vtlmqttc_topicSubscribe("Multicast/SECURITY_UPDATE_STATE"), 0);
    SpySubscriber peer;
    ASSERT_TRUE(peer.publishRecord("Process/FRONTD_TOPIC", "SERIALD", 4, TOPIC_FRONTD_TOPIC, {9}));
    ASSERT_TRUE(peer.publishRecord("Process/DEVICE_MANAGER", "SERIALD", 4, TOPIC_DEVICE_MANAGER, {9}));
    ASSERT_TRUE(peer.publishRecord("Multicast/SECURITY_UPDATE_STATE", "SECURIT", 1, 12, {}));
    ASSERT_TRUE(g_inbox.waitFor("Multicast/SECURITY_UPDATE_STATE", 1));
    ASSERT_TRUE(g_inbox.waitFor("Process/FRONTD_TOPIC", 1));
    EXPECT_EQ(g_inbox.countOn("Process/DEVICE_MANAGER"), 0u);
    {
        std::lock_guard<std::mutex> lock(g_inbox.m);
        vtl_payload_view view{};
        ASSERT_TRUE(vtl_decodePayload(g_inbox.messages[0].payload.data(), g_inbox.messages[0].payload.size(), &view));
        EXPECT_STREQ(view.sender, "SERIALD");
        EXPECT_EQ(view.command, 4);
    }

    ASSERT_EQ(vtlmqttc_topicUnSubscribe("Process/FRONTD_TOPIC"), 0);
    ASSERT_TRUE(peer.publishRecord("Process/FRONTD_TOPIC", "SERIALD", 5, TOPIC_FRONTD_TOPIC, {}));
    // Published after it, by the same peer: once it arrived, the other would have.
    ASSERT_TRUE(peer.publishRecord("Multicast/SECURITY_UPDATE_STATE", "SECURIT", 2, 12, {}));
    ASSERT_TRUE(g_inbox.waitFor("Multicast/SECURITY_UPDATE_STATE", 2));
    EXPECT_EQ(g_inbox.countOn("Process/FRONTD_TOPIC"), 1u);
}

TEST_F(Mqttc, CallbackMaySubscribeAndPublishWithoutBlocking)
{
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "PERIPHD", onMessage), 0);
    ASSERT_EQ(vtlmqttc_topicSubscribe("Process/DEVICE_MANAGER"), 0);
    std::atomic<int> subscribeResult{-1};
    std::atomic<long> subscribeMs{-1};
    g_inbox.onArrival = [&](const Received &r) {
        if (r.topic != "Process/DEVICE_MANAGER") {
            return;
        }
        auto start = std::chrono::steady_clock::now();
        subscribeResult = vtlmqttc_topicSubscribe("Process/SERIALD");
        subscribeMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        vtlmqttc_messagePublish("Process/SERIALD", 0, "PERIPHD", 3, TOPIC_SERIALD, nullptr);
    };
    SpySubscriber peer;
    ASSERT_TRUE(peer.publishRecord("Process/DEVICE_MANAGER", "RADIOD", 1, TOPIC_DEVICE_MANAGER));
    // Its own message comes back once the subscription made in the callback stands.
    ASSERT_TRUE(g_inbox.waitFor("Process/SERIALD", 1));
    EXPECT_EQ(subscribeResult.load(), 0);
    EXPECT_LT(subscribeMs.load(), 5000) << "no wait for an answer that cannot come";
}

TEST_F(Mqttc, ARecordPublishedInTheCallbackLeavesWhileTheCallbackStillWorks)
{
    // As paho's sending thread does: a program announces work, then does it
    // in the callback (a transfer), and the announcement is already out.
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "FILESTO", onMessage), 0);
    ASSERT_EQ(vtlmqttc_topicSubscribe("Process/FILESTORED"), 0);
    SpySubscriber peer;
    peer.subscribe("Process/FRONTD_TOPIC");
    std::atomic<bool> seenInside{false};
    g_inbox.onArrival = [&](const Received &r) {
        if (r.topic == "Process/FILESTORED") {
            vtlmqttc_messagePublish("Process/FRONTD_TOPIC", 0, "FILESTO", 0, TOPIC_FRONTD_TOPIC, nullptr);
            seenInside = peer.waitForCount(1, 10s);
        }
    };
    ASSERT_TRUE(peer.publishRecord("Process/FILESTORED", "UPKEEPD", 1, TOPIC_FILESTORED));
    ASSERT_TRUE(g_inbox.waitFor("Process/FILESTORED", 1));
    EXPECT_TRUE(seenInside.load());
}

TEST_F(Mqttc, RefusedConnectionFailsClearlyAndALaterCallSucceeds)
{
    broker.stop();
    auto start = std::chrono::steady_clock::now();
    int rc = mqttc_connect("127.0.0.1", 1883, "MESSENG", onMessage);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(rc, VTL_MQTT_FAILURE); // paho's -1: nobody listens
    EXPECT_EQ(mqttc_isConnected(), 0);
    EXPECT_EQ(vtlmqttc_messagePublish("Process/MSME", 0, "MESSENG", 1, TOPIC_MSME, nullptr), VTL_MQTT_DISCONNECTED);
    EXPECT_EQ(vtlmqttc_topicSubscribe("Process/MSME"), VTL_MQTT_DISCONNECTED);
    mqttc_disconnect();

    broker.start();
    SpySubscriber spy;
    spy.subscribe("Process/MSME");
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "MESSENG", onMessage), 0);
    EXPECT_EQ(mqttc_isConnected(), 1);
    EXPECT_EQ(vtlmqttc_messagePublish("Process/MSME", 0, "MESSENG", 1, TOPIC_MSME, nullptr), 0);
    EXPECT_TRUE(spy.waitForCount(1));
    // The failed attempt left nothing behind that connects on its own.
    EXPECT_EQ(broker.countInLog(" as MESSENG"), 1) << broker.log();
}

// A program started while the broker is down (its restart, the first
// seconds of a power cycle) hears of the failure, goes on, and is served once
// the broker is there: its client tries again by itself, subscribes what it
// was asked for meanwhile and says so; what it was asked to publish
// meanwhile was refused and is not sent later.
TEST_F(Mqttc, AClientStartedWhileTheBrokerIsDownConnectsOnceItIsThere)
{
    broker.stop();
    vtllog::Capture capture;
    EXPECT_EQ(mqttc_connect("127.0.0.1", 1883, "FILESTO", onMessage), VTL_MQTT_FAILURE);
    EXPECT_EQ(mqttc_isConnected(), 0);
    EXPECT_EQ(mqttc_hasClient(), 1);
    EXPECT_EQ(vtlmqttc_topicSubscribe("Process/FILESTORED"), VTL_MQTT_DISCONNECTED);
    EXPECT_EQ(vtlmqttc_topicSubscribe("Process/ALL"), VTL_MQTT_DISCONNECTED);
    EXPECT_EQ(vtlmqttc_messagePublish("Process/MSME", 0, "FILESTO", 7, TOPIC_MSME, nullptr), VTL_MQTT_DISCONNECTED);

    broker.start();
    SpySubscriber spy;
    spy.subscribe("Process/MSME");
    // Tries 1 to 5 s apart: connected within a few seconds of the broker's return.
    ASSERT_TRUE(waitUntil([] { return mqttc_isConnected() == 1; }, 15s, 10ms)) << broker.log();
    ASSERT_TRUE(waitUntil([&] {
        return broker.countInLog("FILESTO 1 Process/FILESTORED") >= 1 && broker.countInLog("FILESTO 1 Process/ALL") >= 1;
    })) << broker.log();
    EXPECT_TRUE(capture.contains("client FILESTO connected to the broker (first connection after a failed start)"));

    SpySubscriber peer;
    ASSERT_TRUE(peer.publishRecord("Process/FILESTORED", "UPKEEPD", 1, TOPIC_FILESTORED));
    ASSERT_TRUE(peer.publishRecord("Process/ALL", "UPKEEPD", 1, TOPIC_ALL));
    EXPECT_TRUE(g_inbox.waitFor("Process/FILESTORED", 1));
    EXPECT_TRUE(g_inbox.waitFor("Process/ALL", 1));
    ASSERT_EQ(vtlmqttc_messagePublish("Process/MSME", 0, "FILESTO", 8, TOPIC_MSME, nullptr), 0);
    ASSERT_TRUE(spy.waitForCount(1));
    // The refused record would have left first.
    const std::vector<SpyRecord> sent = spy.records();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 8);
}

TEST_F(Mqttc, SubscriptionsComeBackAfterTheBrokerRestarts)
{
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "SERIALD", onMessage), 0);
    ASSERT_EQ(vtlmqttc_topicSubscribe("Process/SERIALD"), 0);
    ASSERT_EQ(vtlmqttc_topicSubscribe("Multicast/SIRENS_TOPIC"), 0);
    ASSERT_EQ(vtlmqttc_topicSubscribe("Process/MDL"), 0);
    ASSERT_EQ(vtlmqttc_topicUnSubscribe("Process/MDL"), 0);

    broker.stop();
    ASSERT_TRUE(waitUntil([] { return mqttc_isConnected() == 0; }, 10s, 10ms));
    // Published in the gap: kept, and sent in order after the reconnect.
    for (uint16_t command = 11; command <= 13; ++command) {
        EXPECT_EQ(vtlmqttc_messagePublish("Process/SERIALD", 0, "SERIALD", command, TOPIC_SERIALD, nullptr), 0);
    }

    broker.start();
    auto resubscribed = [&] {
        return broker.countInLog("SERIALD 1 Process/SERIALD") >= 2 &&
               broker.countInLog("SERIALD 1 Multicast/SIRENS_TOPIC") >= 2;
    };
    ASSERT_TRUE(waitUntil(resubscribed, 10s, 10ms)) << broker.log();
    EXPECT_EQ(mqttc_isConnected(), 1);
    // The kept records are still on their way when the subscriptions show
    // in the broker's log.
    EXPECT_TRUE(g_inbox.waitFor("Process/SERIALD", 3));
    SpySubscriber peer;
    ASSERT_TRUE(peer.publishRecord("Process/MDL", "MDL_VTL", 1, TOPIC_MDL));
    ASSERT_TRUE(peer.publishRecord("Multicast/SIRENS_TOPIC", "PERIPHD", 1, TOPIC_MULTICAST_SIRENS_TOPIC));
    ASSERT_TRUE(peer.publishRecord("Process/SERIALD", "FILEXFE", 1, TOPIC_SERIALD));
    // The three kept records, in order among themselves, and the peer's.
    EXPECT_TRUE(g_inbox.waitFor("Process/SERIALD", 4));
    {
        std::map<std::string, std::vector<uint16_t>> commandsOf; // by sender
        std::lock_guard<std::mutex> lock(g_inbox.m);
        for (const Received &r : g_inbox.messages) {
            vtl_payload_view view{};
            if (r.topic == "Process/SERIALD" && vtl_decodePayload(r.payload.data(), r.payload.size(), &view)) {
                commandsOf[view.sender].push_back(view.command);
            }
        }
        EXPECT_EQ(commandsOf["SERIALD"], (std::vector<uint16_t>{11, 12, 13}));
        EXPECT_EQ(commandsOf["FILEXFE"], std::vector<uint16_t>{1});
    }
    EXPECT_TRUE(g_inbox.waitFor("Multicast/SIRENS_TOPIC", 1));
    EXPECT_EQ(g_inbox.countOn("Process/MDL"), 0u);
    EXPECT_EQ(vtlmqttc_messagePublish("Process/SERIALD", 0, "SERIALD", 2, TOPIC_SERIALD, nullptr), 0);
    EXPECT_TRUE(g_inbox.waitFor("Process/SERIALD", 5));
}

TEST_F(Mqttc, ConcurrentPublishesAllArriveInOrderPerThread)
{
    SpySubscriber spy;
    spy.subscribe("Process/MSME");
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "PERIPHD", onMessage), 0);
    constexpr int kThreads = 8;
    constexpr int kEach = 250;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kEach; ++i) {
                uint8_t data[3] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i & 0xFF),
                                   static_cast<uint8_t>(i >> 8)};
                if (vtlmqttc_messagePublish("Process/MSME", 3, "PERIPHD", 100, TOPIC_MSME, data) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(spy.waitForCount(kThreads * kEach, 20s)) << spy.count();
    std::map<int, int> next;
    for (const SpyRecord &r : spy.records()) {
        ASSERT_TRUE(r.valid);
        ASSERT_EQ(r.data.size(), 3u);
        int t = r.data[0];
        int i = r.data[1] | (r.data[2] << 8);
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
    EXPECT_EQ(spy.count(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(Mqttc, ConnectsToTheBoardBrokerWhateverTheCallerNames)
{
    ASSERT_EQ(mqttc_connect("192.0.2.1", 1, "CELLNET", onMessage), 0);
    EXPECT_TRUE(broker.waitForLog(" as CELLNET"));
    // A second call reconnects.
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "CELLNET", onMessage), 0);
    EXPECT_EQ(mqttc_isConnected(), 1);
    ASSERT_EQ(vtlmqttc_topicSubscribe("Process/LTE_NET_TOPIC"), 0);
    EXPECT_EQ(vtlmqttc_messagePublish("Process/LTE_NET_TOPIC", 0, "CELLNET", 1, TOPIC_LTE_NET_TOPIC, nullptr), 0);
    EXPECT_TRUE(g_inbox.waitFor("Process/LTE_NET_TOPIC", 1));
    mqttc_disconnect();
    mqttc_disconnect();
    EXPECT_EQ(mqttc_isConnected(), 0);
}

namespace {

// How often the client's own threads (all but the calling one) woke.
long otherThreadsSleeps()
{
    return threadSleeps() - statusValue("/proc/thread-self/status", "voluntary_ctxt_switches:");
}

} // namespace

// A connected client with nothing to do sleeps: its network thread wakes for
// the broker's records and the keep-alive, not on a clock of its own.
TEST_F(Mqttc, AnIdleClientSleepsUntilTheBrokerWritesOrTheKeepAliveIsDue)
{
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "FRONTD", onMessage), 0);
    ASSERT_EQ(vtlmqttc_topicSubscribe("Process/FRONTD_TOPIC"), 0);
    EXPECT_EQ(vtlmqttc_messagePublish("Process/FRONTD_TOPIC", 0, "FRONTD", 1, TOPIC_FRONTD_TOPIC, nullptr), 0);
    ASSERT_TRUE(g_inbox.waitFor("Process/FRONTD_TOPIC", 1));
    // The acknowledgements read: on a busy machine that takes a while, so
    // the client's threads are watched until they stayed asleep half a second.
    long seen = otherThreadsSleeps();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::this_thread::sleep_for(500ms);
            const long now = otherThreadsSleeps();
            return std::exchange(seen, now) == now;
        },
        30s));
    const long before = otherThreadsSleeps();
    std::this_thread::sleep_for(3s);
    EXPECT_LE(otherThreadsSleeps() - before, 1) << "woke while idle";
    // And it still answers at once.
    EXPECT_EQ(vtlmqttc_messagePublish("Process/FRONTD_TOPIC", 0, "FRONTD", 2, TOPIC_FRONTD_TOPIC, nullptr), 0);
    EXPECT_TRUE(g_inbox.waitFor("Process/FRONTD_TOPIC", 2));
}

TEST(MqttcWithoutConnection, RefusesBadArgumentsAndAnswersDisconnected)
{
    const uint8_t byte = 1;
    EXPECT_EQ(vtlmqttc_messagePublish(nullptr, 1, "X", 1, 0, &byte), VTL_NULL_POINTER);
    EXPECT_EQ(vtlmqttc_messagePublish("Process/ALL", 1, "X", 1, 0, nullptr), VTL_NULL_POINTER);
    EXPECT_EQ(vtlmqttc_topicSubscribe(nullptr), VTL_NULL_POINTER);
    EXPECT_EQ(vtlmqttc_topicUnSubscribe(nullptr), VTL_NULL_POINTER);
    EXPECT_EQ(mqttc_connect("127.0.0.1", 1883, nullptr, onMessage), VTL_NULL_POINTER);
    EXPECT_EQ(vtlmqttc_messagePublish("Process/ALL", 1, "X", 1, 0, &byte), VTL_MQTT_DISCONNECTED);
    EXPECT_EQ(vtlmqttc_topicSubscribe("Process/ALL"), VTL_MQTT_DISCONNECTED);
    EXPECT_EQ(vtlmqttc_topicUnSubscribe("Process/ALL"), VTL_MQTT_DISCONNECTED);
    EXPECT_EQ(mqttc_isConnected(), 0);
    mqttc_disconnect();
}

namespace {

// A client pointed at a port of the case's own (BrokerStandIn.h), where a
// stand-in answers for a while in the broker's place and a real broker, its
// store empty, comes after it.
class MqttcBeforeTheBroker : public ::testing::Test {
  protected:
    void TearDown() override
    {
        mqttc_disconnect();
        g_inbox.clear();
    }

    // Each subscribe while the broker has not taken the client answers 51
    // at once: no wait for an answer that cannot come.
    static void expectNoted(const std::vector<std::string> &topics)
    {
        for (const std::string &topic : topics) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(vtlmqttc_topicSubscribe(topic.c_str()), VTL_MQTT_DISCONNECTED) << topic;
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            EXPECT_LT(took.count(), 5000) << topic << ": waited for an answer";
        }
    }

    // The client's subscriptions stand at the broker, and a record a peer
    // publishes on each topic reaches the client's callback.
    static ::testing::AssertionResult served(MosquittoBroker &broker, const std::string &client,
                                             const std::vector<std::string> &topics)
    {
        for (const std::string &topic : topics) {
            if (!broker.waitForLog(client + " 1 " + topic)) {
                return ::testing::AssertionFailure() << "not subscribed: " << topic << "\n" << broker.log();
            }
        }
        SpySubscriber peer(broker.port(), broker.host());
        for (const std::string &topic : topics) {
            if (!peer.publishRecord(topic, "UPKEEPD", 1, TOPIC_ALL)) {
                return ::testing::AssertionFailure() << "not published: " << topic;
            }
        }
        for (const std::string &topic : topics) {
            if (!g_inbox.waitFor(topic, 1)) {
                return ::testing::AssertionFailure() << "no record on " << topic;
            }
        }
        return ::testing::AssertionSuccess();
    }

    TempBoardRoot board;
    const int port = handOverPort();
    ScopedEnv env{ScopedEnv::Values{{BOARDENV_BROKER_HOST_VAR, std::string("127.0.0.1")},
                                    {BOARDENV_BROKER_PORT_VAR, std::to_string(port)}}};
};

class MqttcRefusingBroker : public MqttcBeforeTheBroker {};
class MqttcSilentBroker : public MqttcBeforeTheBroker {};

} // namespace

// A broker that answers and refuses ("server unavailable") is asked again,
// further apart, however the client met it: at a start while nothing
// listened, at a start it refused, or after a connection it had taken. The
// refusal is said once, and so is the connection that ends it; what was
// subscribed before and meanwhile works at that connection.
TEST_F(MqttcRefusingBroker, TheClientAsksAgainAndSaysTheRefusalOnce)
{
    enum class Start { NothingListens, Refused, ConnectedBefore };
    struct Case {
        const char *what;
        Start start;
        const char *connection; // the line of the connection that ends the refusals
    };
    const Case cases[] = {
        {"started while nothing listened", Start::NothingListens, "(first connection after a failed start; refused "},
        {"started while refused", Start::Refused, "(first connection after a failed start; refused "},
        {"connected before", Start::ConnectedBefore, "(automatic reconnect; refused "},
    };
    // A row ends at its first failed assertion; the next one still runs.
    const auto run = [&](const Case &c) {
        vtllog::Capture capture;
        std::vector<std::string> topics = {"Process/FILESTORED", "Multicast/DIALER_MULTICAST_TOPIC"};
        std::optional<BrokerStandIn> refusing;
        if (c.start == Start::ConnectedBefore) {
            std::unique_ptr<MosquittoBroker> before = brokerOnPort(port);
            ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "FILESTO", onMessage), 0);
            ASSERT_EQ(vtlmqttc_topicSubscribe("Process/ALL"), 0);
            topics.push_back("Process/ALL");
            before.reset(); // its store goes with it
            ASSERT_TRUE(waitUntil([] { return mqttc_isConnected() == 0; }, 30s, 10ms));
        } else {
            if (c.start == Start::Refused) {
                refusing.emplace(BrokerStandIn::Mode::Refuse, port);
            }
            EXPECT_EQ(mqttc_connect("127.0.0.1", 1883, "FILESTO", onMessage), VTL_MQTT_FAILURE);
            EXPECT_EQ(mqttc_hasClient(), 1);
        }
        if (!refusing) {
            refusing.emplace(BrokerStandIn::Mode::Refuse, port);
        }
        expectNoted({"Process/FILESTORED", "Multicast/DIALER_MULTICAST_TOPIC"});
        // Refused more than once, said once.
        ASSERT_TRUE(refusing->waitForRefusals(2, 30s)) << capture.count("refused");
        std::unique_ptr<MosquittoBroker> broker = refusing->replaceWithBroker();
        refusing.reset();
        EXPECT_TRUE(served(*broker, "FILESTO", topics));
        EXPECT_EQ(capture.count("client FILESTO: the broker refused the connection: Connection Refused: broker "
                                "unavailable; asking again, at most 30 s apart"),
                  1u);
        EXPECT_EQ(capture.count("refused the connection"), 1u);
        EXPECT_EQ(capture.count("client FILESTO connected to the broker " + std::string(c.connection)), 1u);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
        mqttc_disconnect();
        g_inbox.clear();
    }
}

// A topic the broker refuses (granted 0x80) is not subscribed again at the
// next connection, whether it was refused when asked for or at the
// connection that made it after a subscribe while away.
TEST(MqttcDeniedTopic, IsNotSubscribedAgain)
{
    TempBoardRoot board;
    // Mosquitto's own plug-in of access rules: it refuses subscriptions to
    // "Denied/#" and lets everything else through.
    glob_t found{};
    ASSERT_EQ(glob("/usr/lib/*/mosquitto_dynamic_security.so", 0, nullptr, &found), 0) << "no mosquitto plug-in";
    const std::string plugin = found.gl_pathv[0];
    globfree(&found);
    ScratchFolder folder("mqttc-denied");
    const std::string rules = folder.path + "/dynamic-security.json";
    {
        std::ofstream out(rules);
        out << R"({"defaultACLAccess": {"publishClientSend": true, "publishClientReceive": true,
                   "subscribe": true, "unsubscribe": true},
                   "clients": [], "groups": [{"groupname": "anonymous", "roles": [{"rolename": "denied"}]}],
                   "roles": [{"rolename": "denied", "acls": [{"acltype": "subscribePattern", "topic": "Denied/#",
                                                             "priority": 0, "allow": false}]}],
                   "anonymousGroup": "anonymous"})";
    }
    MosquittoBroker broker(true, "plugin " + plugin + "\nplugin_opt_config_file " + rules);
    vtllog::Capture capture;
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "SERIALD", onMessage), 0);
    ASSERT_EQ(vtlmqttc_topicSubscribe("Process/SERIALD"), 0);
    EXPECT_EQ(vtlmqttc_topicSubscribe("Denied/ONE"), VTL_MQTT_FAILURE);

    broker.stop();
    ASSERT_TRUE(waitUntil([] { return mqttc_isConnected() == 0; }, 30s, 10ms));
    EXPECT_EQ(vtlmqttc_topicSubscribe("Denied/TWO"), VTL_MQTT_DISCONNECTED);
    broker.start();
    EXPECT_TRUE(waitUntil([&] { return capture.contains("the broker refused the subscription to Denied/TWO"); }))
        << broker.log();
    EXPECT_TRUE(capture.contains("(automatic reconnect), 2 topics to subscribe again"));

    broker.stop();
    ASSERT_TRUE(waitUntil([] { return mqttc_isConnected() == 0; }, 30s, 10ms));
    broker.start();
    EXPECT_TRUE(waitUntil([&] { return capture.contains("(automatic reconnect), 1 topics to subscribe again"); }))
        << broker.log();
    mqttc_disconnect();
}

// A client started while the broker takes connections and answers nothing
// (a slow broker whose store went with a power cycle) for about 45 s: its
// first connection's CONNECT waits for an answer until the keep-alive (20 s)
// ends it, and so does the next one's. Each subscribe meanwhile returns at
// once, and every topic works once a real broker with an empty store has
// taken the port. About 45 s of real time (the client's keep-alive runs on
// the kernel's clock): the only case that waits out the keep-alive.
TEST_F(MqttcSilentBroker, SubscriptionsAskedForWhileNoConnectionIsAnsweredAllWork)
{
    BrokerStandIn silent(BrokerStandIn::Mode::Hold, port);
    EXPECT_EQ(mqttc_connect("127.0.0.1", 1883, "FILESTO", onMessage), VTL_TIMEOUT);
    EXPECT_EQ(mqttc_hasClient(), 1);
    // The first connection's CONNECT still waits for its answer.
    EXPECT_EQ(silent.connections(), 1u);
    expectNoted({"Process/FILESTORED", "Multicast/DIALER_MULTICAST_TOPIC"});
    // The keep-alive ended it; the next connection waits too.
    ASSERT_TRUE(silent.waitForConnections(2, 60s));
    expectNoted({"Process/ALL"});
    ASSERT_TRUE(silent.waitForConnections(3, 60s));
    expectNoted({"Multicast/WIFI_SYSLOG_APPENDER_STATE"});

    std::unique_ptr<MosquittoBroker> broker = silent.replaceWithBroker();
    EXPECT_TRUE(served(*broker, "FILESTO",
                       {"Process/FILESTORED", "Multicast/DIALER_MULTICAST_TOPIC", "Process/ALL",
                        "Multicast/WIFI_SYSLOG_APPENDER_STATE"}));
}

// The same on a reconnect: a client that was connected meets a broker that
// takes its connection and answers nothing; a subscribe then returns at
// once, and the topic works, with the earlier one, once a broker with an
// empty store has the port.
TEST_F(MqttcSilentBroker, ASubscribeWhileAReconnectWaitsForItsAnswerWorksAtTheNextConnection)
{
    std::unique_ptr<MosquittoBroker> before = brokerOnPort(port);
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "SERIALD", onMessage), 0);
    ASSERT_EQ(vtlmqttc_topicSubscribe("Process/SERIALD"), 0);
    before.reset();
    BrokerStandIn silent(BrokerStandIn::Mode::Hold, port);
    ASSERT_TRUE(silent.waitForConnections(1));
    expectNoted({"Multicast/SIRENS_TOPIC"});

    std::unique_ptr<MosquittoBroker> broker = silent.replaceWithBroker();
    EXPECT_TRUE(served(*broker, "SERIALD", {"Process/SERIALD", "Multicast/SIRENS_TOPIC"}));
}
