// The gate between the broker client and a program's callback, in this
// process: records go in as the broker client hands them over (paho's
// message and topic, which the receiver frees).
#include "program_gate.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// paho's allocator lives while one of its clients does.
void keepPahoAllocator()
{
    static MQTTAsync holder = nullptr;
    if (holder == nullptr) {
        MQTTAsync_create(&holder, "tcp://127.0.0.1:1", "gate-test", MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    }
}

struct Arrival {
    char *topic;
    MQTTAsync_message *message;
};

// A common record on "Process/UNITTEST_MDL" from "PEER" with text as data;
// shortBy cuts bytes off the end (a record that lies about its length).
Arrival arrival(uint16_t command, const std::string &text, size_t shortBy = 0)
{
    keepPahoAllocator();
    std::vector<uint8_t> bytes(VTL_MQTTPAYLOAD_HEADER_SIZE + text.size());
    vtl_encodePayload(bytes.data(), bytes.size(), "PEER", command, TOPIC_UNITTEST_MDL, text.data(),
                      static_cast<uint32_t>(text.size()));
    bytes.resize(bytes.size() - shortBy);
    const char *name = vtl_getTopicName(TOPIC_UNITTEST_MDL);
    Arrival a{static_cast<char *>(MQTTAsync_malloc(std::strlen(name) + 1)),
              static_cast<MQTTAsync_message *>(MQTTAsync_malloc(sizeof(MQTTAsync_message)))};
    std::memcpy(a.topic, name, std::strlen(name) + 1);
    *a.message = MQTTAsync_message_initializer;
    a.message->payload = MQTTAsync_malloc(bytes.size());
    std::memcpy(a.message->payload, bytes.data(), bytes.size());
    a.message->payloadlen = static_cast<int>(bytes.size());
    return a;
}

std::vector<std::string> g_handled;  // the data of each record the program got
std::vector<std::string> g_notTaken; // "data: why" of each record it never got
program::RecordGate *g_gate = nullptr;
std::string g_arriveWhileHandling; // data of a record that arrives while the first is handled

void onRecord(const program::Received &message)
{
    g_handled.emplace_back(reinterpret_cast<const char *>(message.record.data), message.record.length);
    if (!g_arriveWhileHandling.empty()) {
        // The broker thread hands a record over meanwhile.
        const Arrival late = arrival(1, g_arriveWhileHandling);
        g_arriveWhileHandling.clear();
        std::thread([late] { g_gate->arrive(nullptr, late.topic, 0, late.message); }).join();
    }
}

void onNotTaken(const program::Received &message, const char *why)
{
    g_notTaken.push_back(std::string(reinterpret_cast<const char *>(message.record.data), message.record.length) +
                         ": " + why);
}

class Gate : public ::testing::Test {
  protected:
    void SetUp() override
    {
        g_handled.clear();
        g_notTaken.clear();
        g_gate = &gate;
        gate.setProgram(program::brokerCallback<onRecord>, onNotTaken);
    }
    void TearDown() override { g_gate = nullptr; }
    void arrive(uint16_t command, const std::string &text, size_t shortBy = 0)
    {
        const Arrival a = arrival(command, text, shortBy);
        EXPECT_EQ(gate.arrive(nullptr, a.topic, 0, a.message), 1);
    }

    program::RecordGate gate{3};
};

TEST_F(Gate, KeepsRecordsUntilTheProgramTakesThemThenHandsThemOverInArrivalOrder)
{
    arrive(1, "a");
    arrive(1, "b");
    EXPECT_TRUE(g_handled.empty());
    EXPECT_FALSE(gate.taking());

    // One arrives while the kept ones are handed over: it comes after them.
    g_arriveWhileHandling = "c";
    gate.take();
    EXPECT_EQ(g_handled, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(gate.taking());

    arrive(1, "d"); // from now on as they come
    gate.take();    // a second call changes nothing
    EXPECT_EQ(g_handled, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(g_notTaken.empty());
}

TEST_F(Gate, ARecordTheProgramNeverGetsIsLoggedWithTopicCommandAndSender)
{
    vtllog::Capture log;
    arrive(7, "one");
    arrive(8, "two");
    arrive(9, "three");
    arrive(10, "four"); // one more than the gate keeps
    EXPECT_TRUE(log.contains("Record not taken (too many records before the program was ready): "
                             "Process/UNITTEST_MDL, command 10, sender PEER, 4 data bytes"));
    arrive(1, "lies", 2); // shorter than its header says: no command to name
    EXPECT_TRUE(log.contains("Process/UNITTEST_MDL, 22 bytes, shorter than its header says"));

    // The program stops before it took them: each kept one is named, and so
    // is one that still arrives.
    gate.close("the program stopped");
    arrive(11, "late");
    EXPECT_TRUE(g_handled.empty());
    for (const char *line : {"(the program stopped): Process/UNITTEST_MDL, command 7, sender PEER",
                             "(the program stopped): Process/UNITTEST_MDL, command 9, sender PEER",
                             "(the program stopped): Process/UNITTEST_MDL, command 11, sender PEER"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    EXPECT_EQ(g_notTaken, (std::vector<std::string>{"four: too many records before the program was ready",
                                                    "one: the program stopped", "two: the program stopped",
                                                    "three: the program stopped", "late: the program stopped"}));
    gate.take(); // too late: nothing is handed over
    EXPECT_TRUE(g_handled.empty());
}

} // namespace
